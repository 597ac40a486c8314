import QtQuick
import QtQuick.Controls

// The title-bar action button of the main window (Stop All, Clear All, ...): an icon the caller
// places before the caption, drawn in the two colours `hovered` tells. It takes no focus.
// `compact` (a window too narrow for every caption) shows the icon alone, the caption as a tip.
Rectangle {
    id: root

    property string label: ""
    property bool compact: false
    // The width with its caption, compact or not.
    readonly property real fullWidth: iconSlot.implicitWidth + content.spacing + caption.implicitWidth + 24
    readonly property bool hovered: mouse.containsMouse
    default property alias iconContent: iconSlot.data

    signal clicked()

    implicitWidth: root.compact ? iconSlot.implicitWidth + 22 : fullWidth
    ToolTip.visible: compact && hovered
    ToolTip.delay: 300
    ToolTip.text: label
    implicitHeight: 36
    radius: 9
    color: hovered ? Theme.surfaceHover : Theme.surface
    border.width: 1
    border.color: hovered ? Theme.accent : Theme.border
    scale: mouse.pressed ? 0.96 : 1.0

    Behavior on scale { NumberAnimation { duration: 80 } }

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: root.clicked()

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 6

        Item {
            id: iconSlot
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
            width: implicitWidth
            height: implicitHeight
            visible: children.length > 0
        }

        Text {
            id: caption
            anchors.verticalCenter: parent.verticalCenter
            visible: !root.compact
            text: root.label
            textFormat: Text.PlainText
            font.family: Theme.uiFont
            font.pixelSize: 12
            font.bold: true
            color: root.hovered ? Theme.accent : Theme.textSecondary
        }
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
}
