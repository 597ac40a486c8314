import QtQuick

// The frame the About card and the update, crash and feedback overlays share: it fills the
// window, starts hidden, dims what lies behind, takes every pointer event outside its card and
// centres a rounded card whose content is this item's children. `app` is the controller ("App"
// in the program; tests hand in a stand-in).
FocusScope {
    id: root

    property var app: (typeof App !== "undefined") ? App : null
    property real cardMaxWidth: 460
    property int cardRadius: 20
    // The layer dimming the window behind the card.
    property color dimColor: root.dark ? Qt.rgba(0, 0, 0, 0.45) : Qt.rgba(0, 0, 0, 0.25)
    readonly property bool dark: Theme.isDark
    readonly property alias card: card
    default property alias content: column.data
    // Whether this overlay may take the keyboard when it is shown: the window that hosts
    // several clears it while another lies above this one, and gives the keyboard to the one
    // that comes to the top (takeKeyboard).
    property bool keyboardAllowed: true
    // The control that gets the keyboard; none: the overlay itself (Escape, Tab), no button.
    property Item keyboardTarget: null

    function takeKeyboard() {
        if (root.keyboardTarget)
            root.keyboardTarget.forceActiveFocus()
        else
            root.forceActiveFocus()
    }

    // Shows the overlay; it takes the keyboard only where it may.
    function showOverlay() {
        root.visible = true
        if (root.keyboardAllowed)
            root.takeKeyboard()
    }

    // Emitted for a click outside the card (only the About card acts on it).
    signal outsideClicked()

    anchors.fill: parent
    visible: false

    Rectangle {
        anchors.fill: parent
        color: root.dimColor
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.AllButtons
            onClicked: root.outsideClicked()
            onWheel: (wheel) => { wheel.accepted = true }
        }
    }

    Rectangle {
        id: card
        objectName: "overlayCard"
        anchors.centerIn: parent
        width: Math.min(root.width - 40, root.cardMaxWidth)
        height: column.implicitHeight + 56
        radius: root.cardRadius
        // Opaque: a card stacked over another one hides it.
        color: root.dark ? Qt.rgba(0.07, 0.11, 0.17, 1.0) : Qt.rgba(0.97, 0.98, 1.0, 1.0)
        border.width: 1
        border.color: Theme.border

        // A click on the card itself goes no further.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
        }

        Column {
            id: column
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 28 }
            spacing: 12
        }
    }
}
