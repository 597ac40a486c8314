import QtQuick

// A small label-and-value card of the torrent page's details panel. Both lines start at the
// reading start of the card (the right in Arabic), whatever script the value is written in.
Rectangle {
    id: card
    property string caption: ""
    property string value: ""
    readonly property real s: (typeof mainWindow !== "undefined" && mainWindow && mainWindow.scaleFactor)
                              ? mainWindow.scaleFactor : 1.0
    implicitHeight: Math.max(52, Math.ceil(lines.implicitHeight) + 16)
    radius: 10
    color: Theme.surface
    border.width: 1
    border.color: Theme.border
    Column {
        id: lines
        anchors.fill: parent
        anchors.margins: 8
        spacing: 2
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignLeft
            text: card.caption
            textFormat: Text.PlainText
            font.family: Theme.uiFont
            font.pixelSize: 9 * card.s
            font.bold: true
            color: Theme.textMuted
            elide: Text.ElideRight
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignLeft
            text: card.value
            textFormat: Text.PlainText
            font.family: Theme.uiFont
            font.pixelSize: 13 * card.s
            font.bold: true
            color: Theme.textPrimary
            elide: Text.ElideRight
        }
    }
}
