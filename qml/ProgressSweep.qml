import QtQuick

// The busy state of a progress bar whose share is not known: a short piece of the bar that
// sweeps from end to end and back while `running`. Fills its track.
Item {
    id: sweep

    property bool running: false
    property color color: Theme.accent
    property real radius: height / 2

    clip: true

    Rectangle {
        id: piece
        objectName: "sweepPiece"
        width: sweep.width * 0.3
        height: sweep.height
        radius: sweep.radius
        color: sweep.color
        SequentialAnimation on x {
            running: sweep.running && sweep.visible
            loops: Animation.Infinite
            NumberAnimation { from: 0; to: sweep.width - piece.width; duration: 900; easing.type: Easing.InOutQuad }
            NumberAnimation { from: sweep.width - piece.width; to: 0; duration: 900; easing.type: Easing.InOutQuad }
        }
    }
}
