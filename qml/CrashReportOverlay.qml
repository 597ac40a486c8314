import QtQuick

// The prompt after an unclean end: send a report (through the feedback form) or not now.
ServiceOverlay {
    id: root
    objectName: "crashReportOverlay"

    signal reportRequested()

    function show() { root.showOverlay() }

    function dismiss() {
        root.app.dismissCrashReport()
        root.visible = false
    }

    cardMaxWidth: 500
    keyboardTarget: sendButton
    Keys.onEscapePressed: (event) => {
        event.accepted = true
        root.dismiss()
    }

    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        text: "🛠️"
        textFormat: Text.PlainText
        font.pixelSize: 34
    }

    Text {
        objectName: "crashTitle"
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        text: qsTr("Tovaro closed unexpectedly")
        textFormat: Text.PlainText
        font.family: Theme.uiFont
        font.pixelSize: 18
        font.bold: true
        color: Theme.textPrimary
    }

    Text {
        objectName: "crashMessage"
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        lineHeight: 1.3
        text: qsTr("Sorry about that. Sending a quick report (version, OS and the last log) helps get it fixed. No personal data is included.")
        textFormat: Text.PlainText
        font.family: Theme.uiFont
        font.pixelSize: 12
        color: Theme.textSecondary
    }

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 12
        ActionButton {
            objectName: "crashNotNow"
            label: qsTr("Not now")
            onClicked: root.dismiss()
        }
        ActionButton {
            id: sendButton
            objectName: "crashSend"
            primary: true
            label: qsTr("Send report")
            onClicked: {
                root.visible = false
                root.reportRequested()
            }
        }
    }
}
