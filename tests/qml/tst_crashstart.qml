import QtQuick
import QtTest

// A start after a crash: the downloads the restore resumes get their progress windows only once
// the crash prompt, and the report form after it, are gone; until then nothing covers them.
Item {
    id: root
    width: 200
    height: 200

    TestCase {
        name: "StartAfterACrash"
        when: windowShown

        function initTestCase() {
            TestSupport.startAfterACrash()
            verify(App.hasPendingCrash)
        }

        function init() {
            TaskModel.reset()
            TaskModel.details = ({ 5: { id: 5, name: "film.mkv", status: "Downloading", queueId: 0 },
                                   6: { id: 6, name: "song.mp3", status: "Completed", queueId: 0 },
                                   7: { id: 7, name: "queued.iso", status: "Downloading", queueId: 2 } })
            App.pledgeAccepted = true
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

        function closeProgressWindows(win) {
            for (const id in win._progressWindows)
                win._progressWindows[id].close()
        }

        function test_progressWindowsWaitForThePrompt_data() {
            // "Not now" dismisses the pending crash: last.
            return [ { tag: "report sent" }, { tag: "not now" } ]
        }
        function test_progressWindowsWaitForThePrompt(data) {
            const win = makeWindow()
            const crash = findChild(win.contentItem, "crashReportOverlay")
            const feedback = findChild(win.contentItem, "feedbackOverlay")
            // The restore resumed two downloads (one finished at once) and a queued one before
            // the prompt is up.
            App.taskStarted(5)
            App.downloadCompleted(6, "song.mp3", "/srv/song.mp3")
            App.taskStarted(7)
            compare(Object.keys(win._progressWindows).length, 0)
            tryVerify(() => crash.visible, TestSupport.eventTimeoutMs)
            compare(Object.keys(win._progressWindows).length, 0)

            if (data.tag === "not now") {
                mouseClick(findChild(crash, "crashNotNow"))
            } else {
                mouseClick(findChild(crash, "crashSend"))
                verify(feedback.visible)
                compare(Object.keys(win._progressWindows).length, 0)
                feedback.hide()
            }
            verify(!crash.visible)
            // Then they open as a start does: not for the queue manager's task.
            tryVerify(() => win._progressWindows[5] !== undefined && win._progressWindows[6] !== undefined, TestSupport.eventTimeoutMs)
            compare(win._progressWindows[7], undefined)
            closeProgressWindows(win)

            // Later starts open at once.
            App.taskStarted(5)
            verify(win._progressWindows[5] !== undefined)
            closeProgressWindows(win)
        }
    }
}
