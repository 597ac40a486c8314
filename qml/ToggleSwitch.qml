import QtQuick

// A controlled on/off switch: it never changes `checked` itself. A click, Return, Enter or Space
// emits `toggled` with the negated state; the owner writes the setting, whose binding then
// moves the knob. Under right-to-left mirroring the checked knob sits at the left.
Item {
    id: root

    property bool checked: false
    property string accessibleName: ""
    readonly property bool mirrored: LayoutMirroring.enabled

    signal toggled(bool value)

    function activate() {
        if (root.enabled)
            root.toggled(!root.checked)
    }

    implicitWidth: 46
    implicitHeight: 26
    opacity: enabled ? 1.0 : 0.5
    activeFocusOnTab: true

    Accessible.role: Accessible.CheckBox
    Accessible.name: accessibleName
    Accessible.checkable: true
    Accessible.checked: checked
    Accessible.focusable: true
    Accessible.onPressAction: root.activate()
    Accessible.onToggleAction: root.activate()

    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            event.accepted = true
            if (!event.isAutoRepeat)
                root.activate()
        }
    }

    onCheckedChanged: squish.restart()

    Rectangle {
        id: track
        anchors.fill: parent
        radius: height / 2
        color: root.checked ? Theme.accent : Theme.surfaceHover
        border.width: 1
        border.color: root.checked ? Theme.accent : Theme.border
        Behavior on color { ColorAnimation { duration: 140 } }
        Behavior on border.color { ColorAnimation { duration: 140 } }
    }

    Rectangle {
        anchors.fill: parent
        anchors.margins: -4
        radius: height / 2
        color: "transparent"
        border.width: 2
        border.color: Theme.accent
        visible: root.activeFocus
    }

    Rectangle {
        id: knob
        objectName: "knob"
        height: root.height - 6
        width: height
        radius: height / 2
        y: 3
        // At the right end exactly when `checked` differs from the mirroring.
        x: root.checked !== root.mirrored ? root.width - width - 3 : 3
        color: "#FFFFFF"
        border.width: 1
        border.color: Qt.rgba(0, 0, 0, 0.12)
        transform: Scale {
            id: knobScale
            origin.x: knob.width / 2
            origin.y: knob.height / 2
        }
        Behavior on x { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }
    }

    SequentialAnimation {
        id: squish
        ParallelAnimation {
            NumberAnimation { target: knobScale; property: "xScale"; to: 1.35; duration: 90; easing.type: Easing.OutQuad }
            NumberAnimation { target: knobScale; property: "yScale"; to: 0.88; duration: 90; easing.type: Easing.OutQuad }
        }
        ParallelAnimation {
            NumberAnimation { target: knobScale; property: "xScale"; to: 1.0; duration: 160; easing.type: Easing.OutBack }
            NumberAnimation { target: knobScale; property: "yScale"; to: 1.0; duration: 160; easing.type: Easing.OutBack }
        }
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: root.activate()
    }
}
