import QtQuick

// A line of secondary text on the queue page.
Text {
    readonly property real s: (typeof mainWindow !== "undefined" && mainWindow) ? mainWindow.scaleFactor : 1.0
    textFormat: Text.PlainText
    font.family: Theme.uiFont
    font.pixelSize: 11 * s
    color: Theme.textSecondary
    elide: Text.ElideRight
    horizontalAlignment: Text.AlignLeft
}
