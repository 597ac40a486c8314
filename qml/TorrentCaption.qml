import QtQuick

// A line of secondary text on the torrent page; it starts at the reading start of its space
// (the right in Arabic), whatever script it is written in.
Text {
    readonly property real s: (typeof mainWindow !== "undefined" && mainWindow && mainWindow.scaleFactor)
                              ? mainWindow.scaleFactor : 1.0
    horizontalAlignment: Text.AlignLeft
    textFormat: Text.PlainText
    font.family: Theme.uiFont
    font.pixelSize: 11 * s
    color: Theme.textSecondary
    elide: Text.ElideRight
}
