import QtQuick

// The toolbar button of the torrent page: the caller's 14 x 14 icon (the default content) and a
// bold label side by side in a rounded box. The pointer colours it (callers colour their icon
// from `hovered`), a press shrinks it a little; disabled it is faint and takes no clicks.
Rectangle {
    id: root

    property string label: ""
    readonly property bool hovered: enabled && mouse.containsMouse
    default property alias iconContent: iconSlot.data

    signal clicked()

    implicitWidth: content.implicitWidth + 26
    implicitHeight: 36
    radius: 9
    opacity: enabled ? 1.0 : 0.4
    color: hovered ? Theme.surfaceHover : Theme.surface
    border.width: 1
    border.color: hovered ? Theme.accent : Theme.border
    scale: mouse.pressed ? 0.96 : 1.0

    Behavior on scale { NumberAnimation { duration: 80 } }
    Behavior on color { ColorAnimation { duration: 100 } }

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: if (root.enabled) root.clicked()

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 7
        Item {
            id: iconSlot
            width: 14
            height: 14
            anchors.verticalCenter: parent.verticalCenter
            visible: children.length > 0
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.label
            textFormat: Text.PlainText
            font.family: Theme.uiFont
            font.pixelSize: 12
            font.bold: true
            color: root.hovered ? Theme.accent : Theme.textPrimary
        }
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        enabled: root.enabled
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
}
