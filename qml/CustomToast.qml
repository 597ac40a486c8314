import QtQuick
import QtQuick.Window

// The in-app notification: a small frameless window at the bottom right of the screen (top
// right on macOS), created hidden and faded out. A second `show` while one is up replaces the
// texts and starts the dismiss time again. A notice shown with `hold` stays until `release` or
// the user closes it: a later notification shows for its time, then the held notice comes back.
Window {
    id: toast

    // How long a toast stays up, in milliseconds.
    property int dismissInterval: 4000
    property string titleText: ""
    property string messageText: ""
    readonly property real scaleFactor: (typeof mainWindow !== "undefined" && mainWindow) ? mainWindow.scaleFactor : 1.0
    property real _restY: 0
    // The toast fades by its content: not every window system can fade a window.
    property real fade: 0

    function show(title, message) {
        toast.titleText = title === undefined || title === null ? "" : String(title)
        toast.messageText = message === undefined || message === null ? "" : String(message)
        toast._place()
        slideY.from = Qt.platform.os === "osx" ? toast._restY - 20 : toast._restY + 20
        fadeOut.stop()
        toast.visible = true
        dismissTimer.restart()
        slideIn.restart()
    }

    // Its place on the screen for its present size: the bottom edge stays where it was when
    // the texts make it taller or shorter.
    function _place() {
        const area = toast.screen
        toast.x = area.virtualX + area.width - toast.width - 24
        if (Qt.platform.os === "osx")
            toast._restY = area.virtualY + 40
        else
            toast._restY = area.virtualY + area.height - toast.height - 60
        slideY.to = toast._restY
        if (toast.visible && !slideIn.running)
            toast.y = toast._restY
    }
    onHeightChanged: if (visible) _place()

    function dismiss() {
        slideIn.stop()
        fadeOut.restart()
    }

    // The notice that stays: {title, message}, or null.
    property var _held: null

    function hold(title, message) {
        toast._held = { title: String(title), message: String(message) }
        toast.show(title, message)
    }

    function release() {
        const held = toast._held
        if (!held)
            return
        toast._held = null
        if (toast.visible && toast.titleText === held.title && toast.messageText === held.message)
            toast.dismiss()
    }

    function _showsHeld() {
        return toast._held !== null && toast.titleText === toast._held.title && toast.messageText === toast._held.message
    }

    function _timeUp() {
        if (toast._held === null)
            toast.dismiss()
        else if (!toast._showsHeld())
            toast.show(toast._held.title, toast._held.message)
    }

    title: qsTr("Notification")
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.WindowDoesNotAcceptFocus
    transientParent: null
    color: "transparent"
    visible: false
    width: 380 * scaleFactor
    // Tall enough for its texts: a long title and message wrap inside the card. Its height has
    // no bounds of their own: a bound held from the shorter texts would keep it from growing.
    height: Math.max(60 * scaleFactor, Math.ceil(texts.implicitHeight) + 24 * scaleFactor)
    minimumWidth: width
    maximumWidth: width

    onVisibleChanged: if (!visible) dismissTimer.stop()

    Timer {
        id: dismissTimer
        interval: toast.dismissInterval
        onTriggered: toast._timeUp()
    }

    ParallelAnimation {
        id: slideIn
        NumberAnimation { id: slideY; target: toast; property: "y"; duration: 300; easing.type: Easing.OutCubic }
        NumberAnimation { target: toast; property: "fade"; to: 1.0; duration: 300; easing.type: Easing.OutCubic }
    }

    SequentialAnimation {
        id: fadeOut
        NumberAnimation { target: toast; property: "fade"; to: 0.0; duration: 200; easing.type: Easing.InQuad }
        ScriptAction { script: toast.visible = false }
    }

    Rectangle {
        id: card
        anchors.fill: parent
        radius: 12
        opacity: toast.fade
        color: Theme.surface
        border.width: 1
        border.color: Theme.border
        LayoutMirroring.enabled: App.language !== "en"
        LayoutMirroring.childrenInherit: true

        GlassCardBackground { radius: 12 }

        Rectangle {
            id: dot
            objectName: "toastDot"
            anchors { left: parent.left; leftMargin: 16; verticalCenter: parent.verticalCenter }
            width: 8
            height: 8
            radius: 4
            color: Theme.accent
            // 1.0 to 0.4 and back, 1000 ms each way (eased in and out), stepped four times a
            // second: a toast stays up through a long batch, and a motion in every frame the
            // screen could show would redraw its window all the while.
            opacity: {
                const phase = (dotClock.time % 2000) / 1000
                const t = phase < 1 ? phase : 2 - phase
                const eased = t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t)
                return 1.0 - 0.6 * eased
            }
            StepClock {
                id: dotClock
                step: 250
                users: 1
                active: toast.visible
            }
        }

        Column {
            id: texts
            anchors { left: dot.right; leftMargin: 12; right: dismissPill.left; rightMargin: 12; verticalCenter: parent.verticalCenter }
            spacing: 2

            Text {
                objectName: "toastTitle"
                width: parent.width
                text: toast.titleText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignLeft
                font.family: Theme.uiFont
                font.pixelSize: 12 * toast.scaleFactor
                font.bold: true
                color: Theme.textPrimary
            }

            Text {
                objectName: "toastMessage"
                width: parent.width
                text: toast.messageText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 10
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignLeft
                visible: text.length > 0
                font.family: Theme.uiFont
                font.pixelSize: 11 * toast.scaleFactor
                color: Theme.textSecondary
            }
        }

        Rectangle {
            id: dismissPill
            anchors { right: parent.right; rightMargin: 16; verticalCenter: parent.verticalCenter }
            height: 26
            width: dismissText.implicitWidth + 20
            radius: 6
            color: dismissMouse.containsMouse ? Theme.accent : "transparent"
            border.width: 1
            border.color: Theme.accent

            Text {
                id: dismissText
                anchors.centerIn: parent
                text: qsTr("DISMISS")
                textFormat: Text.PlainText
                font.family: Theme.uiFont
                font.pixelSize: 9 * toast.scaleFactor
                font.bold: true
                font.letterSpacing: 0.5
                color: dismissMouse.containsMouse ? "#FFFFFF" : Theme.accent
            }

            MouseArea {
                id: dismissMouse
                objectName: "toastDismiss"
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                // Closed by the user: a held notice goes as well.
                onClicked: {
                    toast._held = null
                    toast.dismiss()
                }
            }
        }
    }
}
