import QtQuick

// The dialog button: a caption on a plain, a primary (accent) or a danger fill. It takes the
// keyboard focus with Tab and acts on Return, Enter and Space as on a click.
Rectangle {
    id: root

    property string label: ""
    property bool primary: false
    property bool danger: false
    readonly property bool hovered: mouse.containsMouse
    readonly property bool pressed: mouse.pressed

    signal clicked()

    function activate() {
        if (root.enabled)
            root.clicked()
    }

    implicitWidth: caption.implicitWidth + 30
    implicitHeight: 34
    radius: 8
    activeFocusOnTab: true
    opacity: enabled ? 1.0 : 0.5
    color: primary ? (hovered ? Theme.accentHover : Theme.accent)
                   : danger ? (hovered ? Qt.darker(Theme.danger, 1.1) : Theme.danger)
                            : (hovered ? Theme.surfaceHover : Theme.surface)
    border.width: primary || danger ? 0 : 1
    border.color: Theme.border
    scale: pressed ? 0.96 : 1.0

    Behavior on color { ColorAnimation { duration: 100 } }
    Behavior on scale { NumberAnimation { duration: 80 } }

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.focusable: true
    Accessible.onPressAction: root.activate()

    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            event.accepted = true
            if (!event.isAutoRepeat)
                root.activate()
        }
    }

    Text {
        id: caption
        anchors.centerIn: parent
        text: root.label
        textFormat: Text.PlainText
        font.family: Theme.uiFont
        font.pixelSize: 12
        font.bold: true
        color: root.primary || root.danger ? "#FFFFFF" : Theme.textPrimary
    }

    // The focus ring, inside the button's own shape.
    Rectangle {
        anchors.fill: parent
        anchors.margins: 2
        radius: Math.max(0, root.radius - 2)
        color: "transparent"
        border.width: 2
        border.color: root.primary || root.danger ? "#FFFFFF" : Theme.accent
        visible: root.activeFocus
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.activate()
    }
}
