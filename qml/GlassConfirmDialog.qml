import QtQuick
import "Routing.js" as Routing

// The confirmation dialog every page of the main window uses (the window's `glassConfirm`):
// a card over a click-swallowing backdrop with a cancel and a confirm button.
//   ask(title, message, color, confirmLabel, fn)
//   askWithCancel(title, message, color, confirmLabel, cancelLabel, confirmFn, cancelFn)
//   dismiss()
FocusScope {
    id: root

    property string title: ""
    property string message: ""
    property string accentColor: "#DC3545"
    property string confirmLabel: qsTr("Confirm")
    property string cancelLabel: qsTr("Cancel")
    property var pendingFn: null
    property var cancelFn: null
    // Whether this dialog may take the keyboard when it is shown: the main window clears it
    // while an overlay lies above this one, and calls takeKeyboard when this one comes to the
    // top.
    property bool keyboardAllowed: true

    readonly property bool dark: Theme.isDark
    readonly property real scaleFactor: (typeof mainWindow !== "undefined" && mainWindow) ? mainWindow.scaleFactor : 1.0
    readonly property color outlineColor: Qt.rgba(Routing.colorChannel(accentColor, 0) * 0.7,
                                                   Routing.colorChannel(accentColor, 1) * 0.7,
                                                   Routing.colorChannel(accentColor, 2) * 0.7, 0.55)

    function ask(title, message, color, confirmLabel, fn) {
        root.title = title
        root.message = message
        root.accentColor = color
        root.confirmLabel = confirmLabel
        root.pendingFn = fn === undefined ? null : fn
        root.cancelLabel = qsTr("Cancel")
        root.cancelFn = null
        root._appear()
    }

    function askWithCancel(title, message, color, confirmLabel, cancelLabel, confirmFn, cancelFn) {
        root.title = title
        root.message = message
        root.accentColor = color
        root.confirmLabel = confirmLabel
        root.cancelLabel = cancelLabel
        root.pendingFn = confirmFn === undefined ? null : confirmFn
        root.cancelFn = cancelFn === undefined ? null : cancelFn
        root._appear()
    }

    function dismiss() {
        root.visible = false
        root.cancelFn = null
    }

    // Cancel: the cancel function is taken before dismiss() forgets it, then run.
    function cancel() {
        const fn = root.cancelFn
        root.pendingFn = null
        root.dismiss()
        if (typeof fn === "function")
            fn()
    }

    // Confirm: runs the confirm function once.
    function confirm() {
        const fn = root.pendingFn
        root.pendingFn = null
        root.dismiss()
        if (typeof fn === "function")
            fn()
    }

    function takeKeyboard() { cancelButton.forceActiveFocus() }

    function _appear() {
        root.visible = true
        appear.restart()
        if (root.keyboardAllowed)
            root.takeKeyboard()
    }

    anchors.fill: parent
    visible: false

    Keys.onEscapePressed: (event) => {
        event.accepted = true
        root.cancel()
    }

    // The backdrop swallows every click.
    Rectangle {
        anchors.fill: parent
        color: root.dark ? Qt.rgba(0, 0, 0, 0.25) : Qt.rgba(1, 1, 1, 0.15)
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.AllButtons
            onWheel: (wheel) => { wheel.accepted = true }
        }
    }

    Rectangle {
        id: card
        objectName: "confirmCard"
        anchors.centerIn: parent
        width: 400
        height: content.implicitHeight + 52
        radius: 20
        color: root.dark ? Qt.rgba(0.06, 0.11, 0.18, 0.65) : Qt.rgba(0.95, 0.97, 1.0, 0.65)
        border.width: 1.5
        border.color: root.outlineColor

        NumberAnimation {
            id: appear
            target: card
            property: "scale"
            from: 0.88
            to: 1.0
            duration: 220
            easing.type: Easing.OutBack
        }

        // The highlight along the top edge.
        Rectangle {
            anchors { left: parent.left; right: parent.right; top: parent.top; leftMargin: 20; rightMargin: 20; topMargin: 1 }
            height: 1
            color: root.dark ? "#22FFFFFF" : "#55FFFFFF"
        }

        Column {
            id: content
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 28 }
            anchors.topMargin: 26
            spacing: 14

            Item {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 44
                height: 44
                Rectangle {
                    anchors.centerIn: parent
                    width: 40
                    height: 40
                    radius: 20
                    color: Qt.rgba(Routing.colorChannel(root.accentColor, 0), Routing.colorChannel(root.accentColor, 1),
                                   Routing.colorChannel(root.accentColor, 2), 34 / 255)
                    border.width: 1.5
                    border.color: root.accentColor
                }
                Text {
                    anchors.centerIn: parent
                    text: "!"
                    textFormat: Text.PlainText
                    font.family: Theme.uiFont
                    font.pixelSize: 22
                    font.bold: true
                    color: root.accentColor
                }
            }

            Text {
                objectName: "confirmTitle"
                width: parent.width
                text: root.title
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                font.family: Theme.uiFont
                font.pixelSize: 16 * root.scaleFactor
                font.bold: true
                color: Theme.textPrimary
            }

            Text {
                objectName: "confirmMessage"
                width: parent.width
                text: root.message
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                lineHeight: 1.4
                font.family: Theme.uiFont
                font.pixelSize: 12 * root.scaleFactor
                color: Theme.textSecondary
            }

            Row {
                width: parent.width
                spacing: 12

                Rectangle {
                    id: cancelButton
                    objectName: "confirmCancel"
                    width: (parent.width - parent.spacing) / 2
                    height: 40
                    radius: 10
                    activeFocusOnTab: true
                    color: cancelMouse.containsMouse ? Theme.surfaceHover : Theme.surface
                    border.width: activeFocus ? 2 : 1
                    border.color: activeFocus ? Theme.accent : Theme.border
                    Accessible.role: Accessible.Button
                    Accessible.name: root.cancelLabel
                    Accessible.onPressAction: root.cancel()
                    Keys.onPressed: (event) => {
                        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                            event.accepted = true
                            root.cancel()
                        }
                    }
                    Text {
                        anchors.centerIn: parent
                        width: parent.width - 12
                        horizontalAlignment: Text.AlignHCenter
                        elide: Text.ElideRight
                        text: root.cancelLabel
                        textFormat: Text.PlainText
                        font.family: Theme.uiFont
                        font.pixelSize: 13
                        font.bold: true
                        color: Theme.textSecondary
                    }
                    MouseArea {
                        id: cancelMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.cancel()
                    }
                }

                Rectangle {
                    id: confirmButton
                    objectName: "confirmConfirm"
                    width: (parent.width - parent.spacing) / 2
                    height: 40
                    radius: 10
                    activeFocusOnTab: true
                    color: confirmMouse.containsMouse ? Qt.darker(root.accentColor, 1.15) : root.accentColor
                    Accessible.role: Accessible.Button
                    Accessible.name: root.confirmLabel
                    Accessible.onPressAction: root.confirm()
                    Keys.onPressed: (event) => {
                        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                            event.accepted = true
                            root.confirm()
                        }
                    }
                    Text {
                        anchors.centerIn: parent
                        width: parent.width - 12
                        horizontalAlignment: Text.AlignHCenter
                        elide: Text.ElideRight
                        text: root.confirmLabel
                        textFormat: Text.PlainText
                        font.family: Theme.uiFont
                        font.pixelSize: 13
                        font.bold: true
                        color: "#FFFFFF"
                    }
                    Rectangle {
                        anchors.fill: parent
                        anchors.margins: 3
                        radius: 7
                        color: "transparent"
                        border.width: 2
                        border.color: "#FFFFFF"
                        visible: confirmButton.activeFocus
                    }
                    MouseArea {
                        id: confirmMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.confirm()
                    }
                }
            }
        }
    }
}
