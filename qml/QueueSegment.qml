import QtQuick

// One choice of a segmented switch (the list's tabs, AM and PM).
Rectangle {
    id: segment
    property string label: ""
    property bool current: false
    readonly property real s: (typeof mainWindow !== "undefined" && mainWindow) ? mainWindow.scaleFactor : 1.0
    signal picked()
    implicitWidth: segmentText.implicitWidth + 28
    implicitHeight: 30
    radius: 8
    color: current ? Theme.accent : (segmentMouse.containsMouse ? Theme.surfaceHover : "transparent")
    Text {
        id: segmentText
        anchors.centerIn: parent
        text: segment.label
        textFormat: Text.PlainText
        font.family: Theme.uiFont
        font.pixelSize: 11 * segment.s
        font.bold: true
        color: segment.current ? Theme.accentText : Theme.textSecondary
    }
    MouseArea {
        id: segmentMouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: segment.picked()
    }
}
