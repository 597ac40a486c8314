import QtQuick
import QtQuick.Layouts

// The wrapped secondary text under a settings title.
Text {
    readonly property real s: (typeof mainWindow !== "undefined" && mainWindow) ? mainWindow.scaleFactor : 1.0
    Layout.fillWidth: true
    textFormat: Text.PlainText
    font.family: Theme.uiFont
    font.pixelSize: 11 * s
    color: Theme.textSecondary
    wrapMode: Text.WordWrap
    horizontalAlignment: Text.AlignLeft
}
