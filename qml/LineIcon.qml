import QtQuick

// The small line drawings of the toolbar, the window controls and the status bar, drawn once per
// kind, colour, line width and size by the program's "lineicon" images and shared by every item
// that shows the same one: "plus", "tray" (a down arrow into a tray), "calendar", "gear", "magnet",
// "scissors", "square", "trash", "tick" and "cross" (in a circle), "minimize", "maximize",
// "restore", "close", "chevron" (pointing down); for the task rows and progress windows "pause"
// and "play" (filled), "gauge" and "gauge-limited" (needle right or left), "document", "folder",
// "arrow-down" and "tray-send" (an arrow into the menu bar); "power" (the power symbol, which
// not every font carries).
Item {
    id: root

    property string kind: "plus"
    property color color: Theme.textSecondary
    property real lineWidth: 1.6

    // The screen's pixel density; 0: read from the item's own screen. A list of many icons
    // passes its own: each item that reads its screen follows every change of the screen, and
    // letting go of one walks all the screen's connections.
    property real pixelRatio: 0

    // Drawn square, at the screen's pixel density, centred in the item.
    readonly property int side: Math.ceil(Math.min(width, height)
                                          * (pixelRatio > 0 ? pixelRatio : Screen.devicePixelRatio))

    implicitWidth: 16
    implicitHeight: 16

    Image {
        anchors.fill: parent
        fillMode: Image.PreserveAspectFit
        smooth: true
        sourceSize: Qt.size(root.side, root.side)
        source: root.side > 0 ? "image://lineicon/" + root.kind + "/" + String(root.color).substring(1) + "/"
                                + root.lineWidth : ""
    }
}
