import QtQuick
import QtTest
import "qrc:/qml"

// The About card and the update, crash and feedback overlays against a stand-in controller.
Item {
    id: root
    width: 900
    height: 700

    ServicesAppStandIn { id: standIn }

    Component { id: aboutComponent; AboutDialog { app: standIn } }
    Component { id: updateComponent; UpdateOverlay { app: standIn; installsInPlace: false } }
    Component { id: crashComponent; CrashReportOverlay { app: standIn } }
    Component { id: feedbackComponent; FeedbackOverlay { app: standIn } }

    TestCase {
        name: "ServiceOverlays"
        when: windowShown

        function init() {
            standIn.reset()
            standIn.updatePending = false
            standIn.isUpdateRestartPending = false
            standIn.updatePaused = false
            standIn.isExtensionInstalledOnDisk = false
            standIn.isLegacyExtensionInstalledOnDisk = false
        }

        function make(component) {
            return createTemporaryObject(component, root)
        }

        function click(item, name) {
            waitForRendering(item)
            const child = findChild(item, name)
            verify(child !== null, name)
            verify(child.visible, name + " visible")
            mouseClick(child)
        }

        // About: the main button's label and action, in order of precedence.
        function test_aboutMainButton_data() {
            return [
                { tag: "restart pending", restart: true, pending: true, label: "Restart Now", call: "installAndRestart", stays: false },
                { tag: "update pending", restart: false, pending: true, label: "Update Now", call: "checkForUpdates", stays: false },
                { tag: "nothing pending", restart: false, pending: false, label: "Check for updates", call: "checkForUpdates", stays: true }
            ]
        }
        function test_aboutMainButton(data) {
            const about = make(aboutComponent)
            standIn.isUpdateRestartPending = data.restart
            standIn.updatePending = data.pending
            about.open()
            const button = findChild(about, "aboutMainButton")
            compare(button.label, data.label)
            click(about, "aboutMainButton")
            compare(standIn.callsNamed(data.call).length, 1)
            if (data.call === "checkForUpdates")
                compare(standIn.callsNamed("checkForUpdates")[0][1], false)
            compare(about.visible, data.stays)
            if (data.stays)
                compare(about.checkStatus, "Checking…")
        }

        function test_aboutStatusAndLinks() {
            const about = make(aboutComponent)
            about.open()
            compare(findChild(about, "aboutVersion").text, "V 1.3.4  ·  Build 2026103101")
            compare(findChild(about, "aboutExtension").text, "🧩 Extension Not Ready")
            standIn.isLegacyExtensionInstalledOnDisk = true
            compare(findChild(about, "aboutExtension").text, "🧩 Extension Ready")
            verify(!findChild(about, "aboutStatus").visible)
            standIn.updateCheckFinished(true)
            compare(findChild(about, "aboutStatus").text, "A new version is available!")
            standIn.updateCheckFinished(false)
            compare(about.checkStatus, "You're up to date.")
            standIn.updateCheckFailed()
            compare(about.checkStatus, "Couldn't check for updates.")
            // open() clears the status.
            about.open()
            compare(about.checkStatus, "")

            click(about, "aboutLink_releases")
            click(about, "aboutLink_privacyPolicy")
            compare(standIn.callsNamed("openExternalUrl"), [["openExternalUrl", "https://example.test/releases"],
                                                        ["openExternalUrl", "https://example.test/privacy"]])
            click(about, "aboutExtensionRefresh")
            compare(standIn.callsNamed("refreshExtensionStatus").length, 1)

            let requested = 0
            about.feedbackRequested.connect(() => requested++)
            click(about, "aboutLink_feedback")
            compare(requested, 1)
            verify(!about.visible)
        }

        function test_aboutClosesOnOutsideClickAndEscape() {
            const about = make(aboutComponent)
            about.open()
            waitForRendering(about)
            mouseClick(about, 5, 5)
            verify(!about.visible)
            about.open()
            // A click on the card keeps it open.
            mouseClick(about.card, 5, about.card.height / 2)
            verify(about.visible)
            keyClick(Qt.Key_Escape)
            verify(!about.visible)
        }

        function test_updateMessageAndPlainNotes() {
            const overlay = make(updateComponent)
            overlay.show("1.4.0", 2026120101, "https://example.test/a.zip", "<b>bold</b> & <a href='x'>link</a>")
            compare(findChild(overlay, "updateMessage").text,
                    "A new version of Tovaro (1.4.0 Build 2026120101) is available. You're on V 1.3.4 (Build 2026103101).")
            const notes = findChild(overlay, "updateNotes")
            compare(notes.textFormat, Text.PlainText)
            compare(notes.text, "<b>bold</b> & <a href='x'>link</a>")
            overlay.show("1.4.0", 0, "https://example.test/a.zip")
            compare(overlay.notes, "")
            compare(findChild(overlay, "updateMessage").text,
                    "A new version of Tovaro (1.4.0) is available. You're on V 1.3.4 (Build 2026103101).")
        }

        // A download's end: success and "cancelled" hide the overlay, a failure returns to the
        // prompt with its text, and Update can be pressed again.
        function test_updateDownloadOutcomes_data() {
            return [
                { tag: "verified", ok: true, error: "", visible: false },
                { tag: "cancelled", ok: false, error: "cancelled", visible: false },
                { tag: "failed", ok: false, error: "Download failed. Please try again.", visible: true }
            ]
        }
        function test_updateDownloadOutcomes(data) {
            const overlay = make(updateComponent)
            overlay.show("1.4.0", 7, "https://example.test/a.zip", "notes")
            click(overlay, "updateStart")
            compare(overlay.phase, 1)
            compare(standIn.callsNamed("downloadAndInstallUpdate"), [["downloadAndInstallUpdate", "https://example.test/a.zip"]])
            standIn.updateDownloadProgress(42)
            compare(findChild(overlay, "updateProgressText").text, "Downloading… 42%")
            standIn.updateDownloadFinished(data.ok, data.error)
            compare(overlay.visible, data.visible)
            if (data.visible) {
                compare(overlay.phase, 0)
                const error = findChild(overlay, "updateError")
                compare(error.text, data.error)
                waitForRendering(overlay)
                verify(error.visible)
                click(overlay, "updateStart")
                compare(overlay.phase, 1)
                compare(overlay.errorMsg, "")
                compare(overlay.pct, 0)
            }
        }

        function test_updatePauseResumeCancelWhilePaused() {
            const overlay = make(updateComponent)
            overlay.show("1.4.0", 7, "https://example.test/a.zip", "")
            click(overlay, "updateStart")
            standIn.updateDownloadProgress(40)
            click(overlay, "updatePauseResume")
            compare(standIn.callsNamed("pauseUpdateDownload").length, 1)
            compare(findChild(overlay, "updatePauseResume").label, "Resume")
            compare(findChild(overlay, "updateProgressText").text, "Paused 40%")
            click(overlay, "updatePauseResume")
            compare(standIn.callsNamed("resumeUpdateDownload").length, 1)
            click(overlay, "updatePauseResume")
            click(overlay, "updateCancel")
            compare(standIn.callsNamed("cancelUpdateDownload").length, 1)
            // Escape does nothing while downloading.
            keyClick(Qt.Key_Escape)
            verify(overlay.visible)
            standIn.updateDownloadFinished(false, "cancelled")
            verify(!overlay.visible)
        }

        function test_updateLaterRecheckAndEscape() {
            const overlay = make(updateComponent)
            overlay.show("1.4.0", 7, "https://example.test/a.zip", "")
            click(overlay, "updateRecheck")
            compare(standIn.callsNamed("checkForUpdates"), [["checkForUpdates", false]])
            click(overlay, "updateLater")
            compare(standIn.callsNamed("deferUpdate"), [["deferUpdate", "1.4.0"]])
            verify(!overlay.visible)
            overlay.show("1.4.0", 7, "https://example.test/a.zip", "")
            // A click outside the card does nothing; Escape in the prompt hides it.
            mouseClick(overlay, 5, 5)
            verify(overlay.visible)
            keyClick(Qt.Key_Escape)
            verify(!overlay.visible)
        }

        // Where the platform installs in place: the installing animation, then the restart choice.
        function test_updateInstallPhases() {
            const overlay = make(updateComponent)
            overlay.installsInPlace = true
            overlay.show("1.4.0", 7, "https://example.test/a.zip", "")
            click(overlay, "updateStart")
            standIn.updateDownloadFinished(true, "")
            compare(overlay.phase, 2)
            verify(overlay.visible)
            compare(findChild(overlay, "updateTitle").text, "Installing update…")
            tryCompare(overlay, "phase", 3, TestSupport.eventTimeoutMs)
            compare(findChild(overlay, "updateTitle").text, "Restart Required")
            click(overlay, "updateRestartLater")
            verify(standIn.isUpdateRestartPending)
            verify(!overlay.visible)
            overlay.show("1.4.0", 7, "https://example.test/a.zip", "")
            overlay.phase = 3
            click(overlay, "updateRestart")
            compare(overlay.phase, 4)
            compare(standIn.callsNamed("installAndRestart").length, 1)
        }

        function test_crashPrompt() {
            const crash = make(crashComponent)
            let requested = 0
            crash.reportRequested.connect(() => requested++)
            crash.show()
            mouseClick(crash, 5, 5)
            verify(crash.visible)
            click(crash, "crashSend")
            compare(requested, 1)
            verify(!crash.visible)
            compare(standIn.callsNamed("dismissCrashReport").length, 0)
            crash.show()
            click(crash, "crashNotNow")
            verify(!crash.visible)
            compare(standIn.callsNamed("dismissCrashReport").length, 1)
            crash.show()
            keyClick(Qt.Key_Escape)
            verify(!crash.visible)
            compare(standIn.callsNamed("dismissCrashReport").length, 2)
        }

        function test_feedbackSendsTrimmedTextOnly() {
            const form = make(feedbackComponent)
            form.openForFeedback()
            compare(findChild(form, "feedbackTitle").text, "Send feedback")
            const send = findChild(form, "feedbackSend")
            verify(!send.enabled)
            keyClick(Qt.Key_Space)
            keyClick(Qt.Key_Space)
            compare(findChild(form, "feedbackText").text, "  ")
            verify(!send.enabled)
            click(form, "feedbackSend")
            compare(standIn.callsNamed("submitFeedback").length, 0)
            keyClick(Qt.Key_A)
            keyClick(Qt.Key_Space)
            verify(send.enabled)
            // Tab leaves the text for the send button (no tab typed), Return sends.
            keyClick(Qt.Key_Tab)
            verify(send.activeFocus)
            compare(findChild(form, "feedbackText").text, "  a ")
            keyClick(Qt.Key_Return)
            compare(standIn.callsNamed("submitFeedback"), [["submitFeedback", "a", false]])
            compare(form.phase, 1)
            verify(!send.enabled)
            standIn.feedbackResult(false, "Couldn't send. Please try again.")
            compare(form.phase, 2)
            compare(findChild(form, "feedbackResultText").text, "Couldn't send. Please try again.")
            verify(!send.visible)
            // The note stays in the form after a failure.
            verify(findChild(form, "feedbackText").visible)
            compare(findChild(form, "feedbackText").text, "  a ")
            compare(findChild(form, "feedbackCancel").label, "Close")
            click(form, "feedbackCancel")
            verify(!form.visible)
            compare(standIn.callsNamed("dismissCrashReport").length, 0)
        }

        function test_feedbackCrashMode() {
            const form = make(feedbackComponent)
            form.openForCrash()
            compare(findChild(form, "feedbackTitle").text, "Report a crash")
            // Escape only hides the form: the crash stays pending.
            keyClick(Qt.Key_Escape)
            verify(!form.visible)
            compare(standIn.callsNamed("dismissCrashReport").length, 0)
            // Cancel dismisses it.
            form.openForCrash()
            compare(findChild(form, "feedbackText").text, "")
            click(form, "feedbackCancel")
            verify(!form.visible)
            compare(standIn.callsNamed("dismissCrashReport").length, 1)
            // After a sent report, Close dismisses nothing more.
            form.openForCrash()
            keyClick(Qt.Key_X)
            click(form, "feedbackSend")
            compare(standIn.callsNamed("submitFeedback"), [["submitFeedback", "x", true]])
            standIn.feedbackResult(true, "Thanks! Your report was sent. 💙")
            verify(!findChild(form, "feedbackText").visible)
            click(form, "feedbackCancel")
            compare(standIn.callsNamed("dismissCrashReport").length, 1)
        }
    }
}
