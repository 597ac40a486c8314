import QtQuick

// Stands in for the torrent import dialog: records what it was opened with.
Item {
    property string torrentPathOrMagnet: ""
    property bool forceFresh: false
    property var opened: []
    property bool isOpen: false
    signal closed()

    function open() {
        opened = opened.concat([torrentPathOrMagnet])
        isOpen = true
    }
    function close() {
        if (!isOpen)
            return
        isOpen = false
        closed()
    }
}
