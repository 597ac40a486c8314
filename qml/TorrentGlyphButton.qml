import QtQuick

// A toolbar button of the torrent page with a glyph for its icon.
TorrentToolButton {
    id: tool
    property string icon: ""
    Text {
        width: 14
        height: 14
        text: tool.icon
        font.pixelSize: 12
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: tool.hovered ? Theme.accent : Theme.textSecondary
    }
}
