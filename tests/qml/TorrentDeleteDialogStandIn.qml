import QtQuick

// Stands in for the torrent delete dialog: remembers what it was opened for.
Item {
    property real targetTaskId: -1
    property int openCount: 0
    signal removed(real taskId)
    function open() { openCount += 1 }
}
