import QtQuick
import QtTest

// The main window's queue-completion toasts and the post-action countdown overlay, driven by
// the controller's signals.
Item {
    id: root
    width: 200
    height: 200

    SignalSpy { id: cancelledSpy; target: App; signalName: "postActionCancelled" }

    TestCase {
        name: "QueueOverlays"
        when: windowShown

        function init() {
            App.pledgeAccepted = true
            App.language = "en"
            cancelledSpy.clear()
        }

        function makeWindow() {
            const component = Qt.createComponent("qrc:/qml/Main.qml")
            compare(component.status, Component.Ready, component.errorString())
            const win = createTemporaryObject(component, root)
            // The overlays and secondary windows come right after the first frame.
            tryVerify(() => win.hostedReady, TestSupport.eventTimeoutMs)
            win.quitApplication = () => {}
            return win
        }

        function overlayOf(win) {
            const overlay = findChild(win.contentItem, "postActionOverlay")
            verify(overlay !== null)
            return overlay
        }

        function countdownText(overlay) {
            return findChild(overlay, "postActionCountdownText").text
        }

        function test_countdown_data() {
            return [
                { tag: "sleep, 8", action: "sleep", seconds: 8, shown: 8, phrase: "Sleeping in" },
                { tag: "shutdown, 3", action: "shutdown", seconds: 3, shown: 3, phrase: "Shutting down in" },
                { tag: "hibernate, 0 shows 8", action: "hibernate", seconds: 0, shown: 8, phrase: "Hibernating in" },
                { tag: "unknown word, -2 shows 8", action: "reboot", seconds: -2, shown: 8, phrase: "Shutting down in" },
            ]
        }

        function test_countdown(data) {
            const win = makeWindow()
            const overlay = overlayOf(win)
            verify(!overlay.visible)
            overlay.tickInterval = 20
            App.postActionPending(data.action, data.seconds)
            verify(overlay.visible)
            verify(overlay.activeFocus)
            compare(overlay.action, data.action)
            compare(countdownText(overlay), data.phrase + " " + data.shown + " seconds")

            // It counts down to 0 and stays up showing 0: the action runs on the controller's timer.
            tryCompare(overlay, "secondsLeft", 0, TestSupport.eventTimeoutMs)
            verify(!findChild(overlay, "postActionCountdown").running)
            wait(60)
            compare(overlay.secondsLeft, 0)
            verify(overlay.visible)
            compare(countdownText(overlay), data.phrase + " 0 seconds")
        }

        function test_secondPendingStartsAfresh() {
            const win = makeWindow()
            const overlay = overlayOf(win)
            overlay.tickInterval = 20
            App.postActionPending("sleep", 8)
            tryVerify(() => overlay.secondsLeft <= 5, TestSupport.eventTimeoutMs)
            // The controller replaces a pending action: the old one is cancelled first.
            overlay.tickInterval = 60000
            App.postActionCancelled()
            verify(!overlay.visible)
            App.postActionPending("hibernate", 8)
            verify(overlay.visible)
            compare(overlay.secondsLeft, 8)
            compare(countdownText(overlay), "Hibernating in 8 seconds")
            verify(findChild(overlay, "postActionCountdown").running)
        }

        function test_cancelAndEscape_data() {
            return [ { tag: "Cancel button", escape: false }, { tag: "Escape", escape: true } ]
        }

        function test_cancelAndEscape(data) {
            const win = makeWindow()
            const overlay = overlayOf(win)
            App.postActionPending("shutdown", 8)
            verify(overlay.visible)
            waitForRendering(win.contentItem)
            if (data.escape) {
                keyPress(Qt.Key_Escape)
                verify(overlay.visible) // it acts on the release
                keyRelease(Qt.Key_Escape)
            } else {
                mouseClick(findChild(overlay, "postActionCancel"))
            }
            verify(!overlay.visible)
            verify(!findChild(overlay, "postActionCountdown").running)
            // Nothing was pending in the controller: it emits nothing.
            compare(cancelledSpy.count, 0)
        }

        // The countdown comes up over the About card and takes the keyboard from it: Escape
        // cancels the countdown, the card stays until the next Escape.
        function test_escapeOverAbout() {
            const win = makeWindow()
            const overlay = overlayOf(win)
            const about = findChild(win.contentItem, "aboutDialog")
            verify(about !== null)
            about.open()
            verify(about.visible)
            App.postActionPending("sleep", 8)
            verify(overlay.visible)
            compare(win.topOverlay, overlay)
            tryVerify(() => overlay.activeFocus, TestSupport.eventTimeoutMs)
            waitForRendering(win.contentItem)
            keyPress(Qt.Key_Escape)
            keyRelease(Qt.Key_Escape)
            verify(!overlay.visible)
            verify(!findChild(overlay, "postActionCountdown").running)
            verify(about.visible)
            compare(win.topOverlay, about)
            tryVerify(() => about.activeFocus, TestSupport.eventTimeoutMs)
            keyPress(Qt.Key_Escape)
            keyRelease(Qt.Key_Escape)
            verify(!about.visible)
        }

        function test_threeToastsInARow() {
            const win = makeWindow()
            const toast = findChild(win, "queueCompletionToast")
            verify(toast !== null)
            verify(!toast.visible)
            compare(toast.fade, 0)
            toast.dismissInterval = 150
            const shown = []
            toast.visibleChanged.connect(() => { if (toast.visible) shown.push(toast.filename) })

            App.queueTaskCompleted(1, "one.bin", "/tmp/q/one.bin")
            App.queueTaskCompleted(2, "two.bin", "/tmp/q/two.bin")
            App.queueTaskCompleted(3, "three.bin", "/tmp/q/three.bin")
            verify(toast.visible)
            compare(toast.filename, "one.bin")
            compare(toast.filePath, "/tmp/q/one.bin")
            compare(findChild(toast.contentItem, "queueToastFile").text, "one.bin")
            compare(findChild(toast.contentItem, "queueToastTitle").text, "Queue Download Completed")

            // The window's `visible` may read false a moment before the toast says it closed:
            // the end is the close the main window hears of.
            tryVerify(() => shown.length === 3 && !toast.visible && !win._queueToastBusy, TestSupport.eventTimeoutMs)
            compare(shown, ["one.bin", "two.bin", "three.bin"])
            compare(win._queueToastPending.length, 0)
            compare(toast.width, Math.round(440 * toast.scaleFactor))
            compare(toast.height, Math.round(60 * toast.scaleFactor))
        }

        // The program may sit in the tray with its window hidden: the toasts still come, one
        // after the other, and none holds back the ones after it.
        function test_toastsWhileTheWindowIsHidden() {
            const win = makeWindow()
            const toast = findChild(win, "queueCompletionToast")
            toast.dismissInterval = 150
            win.visible = false
            App.queueTaskCompleted(5, "tray.bin", "/tmp/q/tray.bin")
            verify(toast.visible)
            compare(toast.filename, "tray.bin")
            tryVerify(() => !toast.visible && !win._queueToastBusy, TestSupport.eventTimeoutMs)
            App.queueTaskCompleted(6, "later.bin", "/tmp/q/later.bin")
            verify(toast.visible)
            compare(toast.filename, "later.bin")
            tryVerify(() => !toast.visible && !win._queueToastBusy, TestSupport.eventTimeoutMs)
            compare(win._queueToastPending.length, 0)
        }

        function test_toastRowFollowsTheLanguage_data() {
            return [ { tag: "en", language: "en", rightToLeft: false }, { tag: "ar", language: "ar", rightToLeft: true } ]
        }

        function test_toastRowFollowsTheLanguage(data) {
            App.language = data.language
            const win = makeWindow()
            const toast = findChild(win, "queueCompletionToast")
            App.queueTaskCompleted(4, "clip.mp4", "/tmp/q/clip.mp4")
            verify(toast.visible)
            waitForRendering(toast.contentItem)
            const card = findChild(toast.contentItem, "queueToastCard")
            const dot = findChild(card, "queueToastDot")
            const open = findChild(card, "queueToastOpenFile")
            const dotX = dot.mapToItem(card, 0, 0).x
            const openX = open.mapToItem(card, 0, 0).x
            compare(dotX > card.width / 2, data.rightToLeft)
            compare(openX < card.width / 2, data.rightToLeft)
            toast.dismiss()
            tryVerify(() => !toast.visible, TestSupport.eventTimeoutMs)
        }
    }
}
