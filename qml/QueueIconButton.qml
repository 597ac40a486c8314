import QtQuick
import QtQuick.Controls

// A small square button with a line icon and a tooltip, for the rows of the queue list.
Rectangle {
    id: button
    property string iconKind: ""
    property real iconRotation: 0
    property string tip: ""
    property bool danger: false
    readonly property bool hovered: buttonMouse.containsMouse
    signal activated()
    implicitWidth: 28
    implicitHeight: 28
    radius: 7
    opacity: enabled ? 1.0 : 0.35
    color: hovered ? (danger ? Theme.alpha(Theme.danger, 0.16) : Theme.surfaceHover) : "transparent"
    border.width: 1
    border.color: hovered ? (danger ? Theme.danger : Theme.border) : Theme.alpha(Theme.border, 0.6)
    Accessible.role: Accessible.Button
    Accessible.name: tip
    Accessible.onPressAction: if (button.enabled) button.activated()
    LineIcon {
        anchors.centerIn: parent
        width: 14
        height: 14
        lineWidth: 1.5
        rotation: button.iconRotation
        kind: button.iconKind
        color: button.danger ? Theme.danger : (button.hovered ? Theme.textPrimary : Theme.textSecondary)
    }
    MouseArea {
        id: buttonMouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.activated()
    }
    ToolTip.visible: tip.length > 0 && buttonMouse.containsMouse
    ToolTip.delay: 400
    ToolTip.text: tip
}
