import QtQuick

// A bold title on the queue page.
Text {
    readonly property real s: (typeof mainWindow !== "undefined" && mainWindow) ? mainWindow.scaleFactor : 1.0
    textFormat: Text.PlainText
    font.family: Theme.uiFont
    font.pixelSize: 13 * s
    font.bold: true
    color: Theme.textPrimary
    elide: Text.ElideRight
    horizontalAlignment: Text.AlignLeft
}
