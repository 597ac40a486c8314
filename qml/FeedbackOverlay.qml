import QtQuick
import QtQuick.Controls

// The form that sends feedback or, after a crash, the crash report.
// Phases: 0 form, 1 sending, 2 done.
ServiceOverlay {
    id: root
    objectName: "feedbackOverlay"

    property bool crashMode: false
    property int phase: 0
    property string resultMsg: ""
    property bool resultOk: false
    readonly property string trimmedText: textArea.text.trim()

    function openForFeedback() { root._open(false) }
    function openForCrash() { root._open(true) }

    function _open(crash) {
        root.crashMode = crash
        root.phase = 0
        root.resultMsg = ""
        root.resultOk = false
        textArea.text = ""
        root.showOverlay()
    }

    function hide() { root.visible = false }

    function cancel() {
        if (root.crashMode && root.phase !== 2)
            root.app.dismissCrashReport()
        root.hide()
    }

    function send() {
        if (root.phase !== 0 || root.trimmedText === "")
            return
        root.phase = 1
        root.app.submitFeedback(root.trimmedText, root.crashMode)
    }

    cardMaxWidth: 540
    keyboardTarget: textArea
    Keys.onEscapePressed: (event) => {
        event.accepted = true
        root.hide()
    }

    Connections {
        target: root.app
        ignoreUnknownSignals: true
        function onFeedbackResult(ok, message) {
            if (!root.visible || root.phase !== 1)
                return
            root.resultOk = ok
            root.resultMsg = message
            root.phase = 2
        }
    }

    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        text: root.crashMode ? "🛠️" : "💬"
        textFormat: Text.PlainText
        font.pixelSize: 32
    }

    Text {
        objectName: "feedbackTitle"
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        text: root.crashMode ? "Report a crash" : "Send feedback"
        textFormat: Text.PlainText
        font.family: Theme.uiFont
        font.pixelSize: 18
        font.bold: true
        color: Theme.textPrimary
    }

    Text {
        width: parent.width
        visible: root.phase !== 2
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        lineHeight: 1.3
        text: root.crashMode
              ? "Tovaro closed unexpectedly. Tell us what you were doing — your note plus the version, OS and last log will be sent to the developer."
              : "Found a bug or have a suggestion? Describe it below and it'll be sent straight to the developer. No browser, no account needed."
        textFormat: Text.PlainText
        font.family: Theme.uiFont
        font.pixelSize: 12
        color: Theme.textSecondary
    }

    // After a failed send the note stays, to send again later or copy elsewhere.
    ScrollView {
        width: parent.width
        height: 150
        visible: root.phase === 0 || (root.phase === 2 && !root.resultOk)
        TextArea {
            id: textArea
            objectName: "feedbackText"
            wrapMode: TextEdit.Wrap
            selectByMouse: true
            textFormat: TextEdit.PlainText
            placeholderText: root.crashMode ? "e.g. It crashed while merging a video download…"
                                            : "Describe the problem or your suggestion…"
            font.family: Theme.uiFont
            font.pixelSize: 12
            color: Theme.textPrimary
            placeholderTextColor: Theme.textMuted
            // Tab leaves the text for the buttons instead of typing a tab.
            Keys.onTabPressed: (event) => {
                event.accepted = true
                if (sendButton.enabled)
                    sendButton.forceActiveFocus(Qt.TabFocusReason)
                else
                    cancelButton.forceActiveFocus(Qt.TabFocusReason)
            }
            Keys.onBacktabPressed: (event) => {
                event.accepted = true
                cancelButton.forceActiveFocus(Qt.BacktabFocusReason)
            }
            background: Rectangle {
                radius: 8
                color: Theme.surface
                border.width: textArea.activeFocus ? 2 : 1
                border.color: textArea.activeFocus ? Theme.accent : Theme.border
            }
            FieldRightClickMenu {}
        }
    }

    Text {
        objectName: "feedbackSending"
        width: parent.width
        visible: root.phase === 1
        horizontalAlignment: Text.AlignHCenter
        text: qsTr("Sending…")
        textFormat: Text.PlainText
        font.family: Theme.uiFont
        font.pixelSize: 13
        color: Theme.textSecondary
    }

    Text {
        objectName: "feedbackResultText"
        width: parent.width
        visible: root.phase === 2
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        text: root.resultMsg
        textFormat: Text.PlainText
        font.family: Theme.uiFont
        font.pixelSize: 13
        color: root.resultOk ? Theme.success : Theme.danger
    }

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 12
        ActionButton {
            id: cancelButton
            objectName: "feedbackCancel"
            label: root.phase === 2 ? qsTr("Close") : qsTr("Cancel")
            onClicked: root.cancel()
        }
        ActionButton {
            id: sendButton
            objectName: "feedbackSend"
            primary: true
            visible: root.phase !== 2
            enabled: root.phase === 0 && root.trimmedText !== ""
            label: qsTr("Send feedback")
            onClicked: root.send()
        }
    }
}
