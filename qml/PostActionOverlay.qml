import QtQuick

// Covers the window while a power action counts down after the queue has finished: which
// action will run, the seconds left, and Cancel. It only displays the count; the controller
// runs the action on its own timer.
ServiceOverlay {
    id: root
    objectName: "postActionOverlay"

    // "shutdown", "sleep" or "hibernate".
    property string action: ""
    property int secondsLeft: 0
    // One step of the count, in milliseconds.
    property int tickInterval: 1000
    readonly property string leadIn: root.action === "sleep" ? "Sleeping in"
                                   : root.action === "hibernate" ? "Hibernating in" : "Shutting down in"

    function show(action, seconds) {
        root.action = action === undefined || action === null ? "" : String(action)
        root.secondsLeft = seconds > 0 ? seconds : 8
        root.showOverlay()
        countdown.restart()
    }

    function hide() {
        countdown.stop()
        root.visible = false
    }

    function cancel() {
        if (root.app)
            root.app.cancelPostQueueAction()
        root.hide()
    }

    z: 300000
    dimColor: root.dark ? Qt.rgba(0, 0, 0, 0.45) : Qt.rgba(1, 1, 1, 0.45)
    Keys.onReleased: (event) => {
        if (event.key === Qt.Key_Escape && root.visible) {
            event.accepted = true
            root.cancel()
        }
    }

    Timer {
        id: countdown
        objectName: "postActionCountdown"
        interval: root.tickInterval
        repeat: true
        onTriggered: {
            if (root.secondsLeft > 0)
                root.secondsLeft -= 1
            if (root.secondsLeft <= 0)
                stop()
        }
    }

    Connections {
        target: root.app
        ignoreUnknownSignals: true
        function onPostActionPending(action, countdownSeconds) { root.show(action, countdownSeconds) }
        function onPostActionCancelled() { root.hide() }
    }

    // The power symbol "⏻", drawn: not every font carries it.
    LineIcon {
        objectName: "postActionSymbol"
        anchors.horizontalCenter: parent.horizontalCenter
        width: 40
        height: 40
        kind: "power"
        lineWidth: 2.4
        color: Theme.accent
    }

    Text {
        objectName: "postActionTitle"
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        text: qsTr("Queue finished")
        textFormat: Text.PlainText
        font.family: Theme.uiFont
        font.pixelSize: 18
        font.bold: true
        color: Theme.textPrimary
    }

    Text {
        objectName: "postActionCountdownText"
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        text: qsTr(root.leadIn) + " " + root.secondsLeft + " " + qsTr("seconds")
        textFormat: Text.PlainText
        font.family: Theme.uiFont
        font.pixelSize: 14
        color: Theme.textPrimary
    }

    Text {
        objectName: "postActionHint"
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        text: qsTr("Press Cancel to keep your computer on.")
        textFormat: Text.PlainText
        font.family: Theme.uiFont
        font.pixelSize: 12
        color: Theme.textSecondary
    }

    ActionButton {
        objectName: "postActionCancel"
        anchors.horizontalCenter: parent.horizontalCenter
        label: qsTr("Cancel")
        onClicked: root.cancel()
    }
}
