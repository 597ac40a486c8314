import QtQuick
import QtQuick.Window
import QtTest
import "qrc:/qml/ProgressWindow.js" as Progress

// The progress windows through the main window: one per task, none for a torrent, completed
// windows that do not pile up, the poll that closes a window whose task went, stops at a final
// status and starts again when the window is shown again, Cancel that pauses, the controller's
// signals, the percent and average-speed texts. Both looks run the same cases.
Item {
    id: root
    width: 200
    height: 200

    TestCase {
        name: "ProgressWindow"
        when: windowShown

        property var win: null

        function details(status, extra) {
            const d = { name: "video.mp4", status: status, progress: 0.25, size: "4.0 MB", downloaded: "1.0 MB",
                        speed: "512.0 KB/s", timeLeft: "6s", remaining: "3.0 MB", downloadedBytes: 1048576,
                        isTorrent: false, isQueueBackground: false, queueId: 0, format: "MP4", quality: "HD" }
            for (const key in extra)
                d[key] = extra[key]
            return d
        }

        function setDetails(id, value) {
            const all = TaskModel.details
            all[id] = value
            TaskModel.details = all
        }

        function init() {
            TaskModel.reset()
            TaskModel.details = ({})
            App.pledgeAccepted = true
            const component = Qt.createComponent("qrc:/qml/Main.qml")
            compare(component.status, Component.Ready, component.errorString())
            win = createTemporaryObject(component, root)
        }

        function cleanup() {
            const windows = win._progressWindows
            for (const id in windows) {
                if (windows[id])
                    windows[id].destroy()
            }
            win._progressWindows = ({})
            Theme.realGlass = false
            wait(0)
        }

        function looks_data() {
            return [{ tag: "classic", glass: false }, { tag: "glass", glass: true }]
        }

        function open(id) {
            const w = win.openProgressWindow(id)
            if (w) {
                tryCompare(w, "visible", true, TestSupport.eventTimeoutMs)
                wait(0) // the completion's second step, one turn later
                if (!w.finalStatus)
                    tryCompare(w.pollTimer, "running", true, TestSupport.eventTimeoutMs)
            }
            return w
        }

        function test_percentAndSpeedTexts_data() {
            return [
                { tag: "0", progress: 0, text: "0%" },
                { tag: "negative", progress: -0.2, text: "0%" },
                { tag: "0.5", progress: 0.5, text: "50.0%" },
                { tag: "0.123", progress: 0.1234, text: "12.3%" },
                { tag: "0.99994", progress: 0.99994, text: "100.0%" },
                { tag: "0.99996", progress: 0.99996, text: "100%" },
                { tag: "above 1", progress: 1.7, text: "100%" }
            ]
        }
        function test_percentAndSpeedTexts(data) {
            compare(Progress.percentText(data.progress), data.text)
            compare(Progress.averageSpeedText(0), "—")
            compare(Progress.averageSpeedText(1023.9), "1023 B/s")
            compare(Progress.averageSpeedText(1536), "1.5 KB/s")
            compare(Progress.averageSpeedText(3 * 1024 * 1024), "3.00 MB/s")
            compare(Progress.shortName("abcdefghijklmnopqrstuvwxyz"), "abcdefghijklmnopqrstuv...")
            compare(Progress.shortName("abcdefghijklmnopqrstuvwxy"), "abcdefghijklmnopqrstuvwxy")
        }

        function test_oneWindowPerTaskNoneForTorrents_data() { return looks_data() }
        function test_oneWindowPerTaskNoneForTorrents(data) {
            Theme.realGlass = data.glass
            setDetails(1, details("Downloading"))
            setDetails(2, details("Downloading", { isTorrent: true }))
            setDetails(3, ({}))
            const w = open(1)
            verify(w !== null)
            compare(String(w).indexOf(data.glass ? "GlassProgressWindow" : "DownloadProgressWindow"), 0)
            compare(w.title, "Tovaro — Progress")
            compare(w.width, 540)
            compare(win.openProgressWindow(1), w)
            compare(Object.keys(win._progressWindows).length, 1)
            compare(win.openProgressWindow(2), null)
            compare(win.openProgressWindow(3), null)
            compare(Object.keys(win._progressWindows).length, 1)
            compare(findChild(w.contentItem, "percentText").text, "25.0%")
            compare(findChild(w.contentItem, "statusText").text, "Downloading")
        }

        // Every item draws straight into the window: an offscreen layer or effect of a window's
        // own leaves drawing states behind in the context all windows share, and with many
        // windows open costs megabytes each.
        function test_drawsIntoNoLayer_data() { return looks_data() }
        function test_drawsIntoNoLayer(data) {
            Theme.realGlass = data.glass
            setDetails(1, details("Downloading"))
            const w = open(1)
            w.showDetails = true
            const layered = []
            let count = 0
            const walk = (item) => {
                count += 1
                const kind = String(item)
                if (item.layer.enabled || kind.indexOf("ShaderEffect") >= 0)
                    layered.push(kind + " " + item.objectName)
                for (let i = 0; i < item.children.length; ++i)
                    walk(item.children[i])
            }
            walk(w.contentItem)
            verify(count > 50, "the window's items: " + count)
            compare(layered, [])
        }

        // The details panel is made the first time it is shown: a window whose details are never
        // shown (most of a batch's) does not carry its tiles, rows and strip. Once made it stays,
        // fading out and in again.
        function test_detailsMadeWhenFirstShown_data() { return looks_data() }
        function test_detailsMadeWhenFirstShown(data) {
            Theme.realGlass = data.glass
            setDetails(1, details("Downloading"))
            const w = open(1)
            compare(findChild(w.contentItem, "detailsPanel"), null)
            w.showDetails = true
            tryVerify(() => findChild(w.contentItem, "detailsPanel") !== null, TestSupport.eventTimeoutMs)
            const panel = findChild(w.contentItem, "detailsPanel")
            tryCompare(panel, "opacity", 1, TestSupport.eventTimeoutMs)
            verify(panel.visible)
            w.showDetails = false
            tryCompare(panel, "visible", false, TestSupport.eventTimeoutMs)
            w.showDetails = true
            tryCompare(panel, "opacity", 1, TestSupport.eventTimeoutMs)
            compare(findChild(w.contentItem, "detailsPanel"), panel)
        }

        // A merge shows its own share when it is known, else a busy sweep without a percentage:
        // never "0%" beside a finished transfer.
        function test_mergeShowsItsShareOrBusy_data() { return looks_data() }
        function test_mergeShowsItsShareOrBusy(data) {
            Theme.realGlass = data.glass
            setDetails(15, details("Merging", { progress: 1.0, downloaded: "4.2 MB", size: "4.2 MB", timeLeft: "" }))
            const w = open(15)
            const percent = findChild(w.contentItem, "percentText")
            const sweep = findChild(w.contentItem, "mergeSweep")
            const fill = findChild(w.contentItem, "progressFill")
            verify(w.mergeBusy)
            compare(percent.text, "")
            verify(sweep.visible)
            // It sweeps once the window is known to be in sight.
            tryVerify(() => sweep.running, TestSupport.eventTimeoutMs)
            verify(!fill.visible)
            compare(findChild(w.contentItem, "statusText").text, "Merging")

            setDetails(15, details("Merging", { progress: 0.42, downloaded: "4.2 MB", size: "4.2 MB", timeLeft: "42%" }))
            w.refreshStats()
            verify(!w.mergeBusy)
            compare(percent.text, "42.0%")
            verify(!sweep.visible)
            tryVerify(() => fill.visible, TestSupport.eventTimeoutMs) // the glass fill shows once wider than its corners
            compare(findChild(w.contentItem, "statusText").text, "Merging (42%)")
        }

        // A task that is gone closes its window at the next poll.
        function test_emptyDetailsClose_data() { return looks_data() }
        function test_emptyDetailsClose(data) {
            Theme.realGlass = data.glass
            setDetails(4, details("Downloading"))
            const w = open(4)
            verify(w.pollTimer.running)
            const destroyed = signalSpy.createObject(root, { target: w, signalName: "closing" })
            setDetails(4, ({}))
            tryVerify(() => win._progressWindows[4] === undefined, TestSupport.eventTimeoutMs)
            tryCompare(destroyed, "count", 1, TestSupport.eventTimeoutMs)
        }

        // Failed, Cancelled and Completed stop the poll; the failed window keeps only Cancel.
        function test_finalStatusStopsPolling_data() {
            return [
                { tag: "classic Failed", glass: false, status: "Failed" },
                { tag: "classic Cancelled", glass: false, status: "Cancelled" },
                { tag: "glass Failed", glass: true, status: "Failed" },
                { tag: "glass Completed", glass: true, status: "Completed" }
            ]
        }
        function test_finalStatusStopsPolling(data) {
            Theme.realGlass = data.glass
            setDetails(5, details("Downloading"))
            const w = open(5)
            verify(w.pollTimer.running)
            // A finished task has neither speed nor time left: both read as a dash.
            setDetails(5, details(data.status, { progress: 0.4, speed: "—", timeLeft: "" }))
            tryCompare(w, "status", data.status, TestSupport.eventTimeoutMs)
            verify(!w.pollTimer.running)
            compare(findChild(w.contentItem, "speedText").text,
                    "Speed: \u2066—\u2069 — Time Left: \u2066—\u2069")
            compare(w.statValues[5], "—")
            verify(!findChild(w.contentItem, "detailsButton").visible)
            verify(!findChild(w.contentItem, "pauseButton").visible)
            verify(findChild(w.contentItem, "cancelButton").visible)
            compare(findChild(w.contentItem, "openFileButton").visible, data.status === "Completed")
            TaskModel.reset()
            wait(1200)
            compare(TaskModel.callsNamed("taskDetails").filter(c => c[1] === 5).length, 0)
        }

        // A failed or paused task tells why it stopped in place of its speed, in the window's
        // language; a running one shows its speed.
        function test_reasonOfAStop_data() {
            return [
                { tag: "classic Failed en", glass: false, status: "Failed", language: "en",
                  reason: "Not enough disk space", shown: "Not enough disk space" },
                { tag: "glass Failed ar", glass: true, status: "Failed", language: "ar",
                  reason: "Not enough disk space", shown: "لا توجد مساحة كافية على القرص" },
                { tag: "glass Paused en", glass: true, status: "Paused", language: "en",
                  reason: "The download link may have changed. Refresh it to continue from where it stopped.",
                  shown: "The download link may have changed. Refresh it to continue from where it stopped." },
                { tag: "classic Paused ar", glass: false, status: "Paused", language: "ar",
                  reason: "The download link may have changed. Refresh it to continue from where it stopped.",
                  shown: "ربما تغيّر رابط التحميل. حدّثه لمتابعة التحميل من حيث توقف." }
            ]
        }
        function test_reasonOfAStop(data) {
            Theme.realGlass = data.glass
            const previous = App.language
            App.language = data.language
            setDetails(8, details("Downloading"))
            const w = open(8)
            verify(findChild(w.contentItem, "speedText").visible)
            verify(!findChild(w.contentItem, "reasonText").visible)
            setDetails(8, details(data.status, { speed: "—", timeLeft: "", reason: data.reason,
                                                 errorMessage: data.reason }))
            tryCompare(w, "status", data.status, TestSupport.eventTimeoutMs)
            const line = findChild(w.contentItem, "reasonText")
            verify(line.visible)
            compare(line.text, data.shown)
            verify(!findChild(w.contentItem, "speedText").visible)
            App.language = previous
        }

        // Deviation: showing a window again polls again; one frozen at "Completed" follows a
        // download started again.
        function test_reshownWindowPollsAgain() {
            setDetails(6, details("Completed", { progress: 1 }))
            const w = open(6)
            verify(!w.pollTimer.running)
            setDetails(6, details("Downloading", { progress: 0.1 }))
            compare(win.openProgressWindow(6), w)
            compare(w.status, "Downloading")
            tryCompare(w.pollTimer, "running", true, TestSupport.eventTimeoutMs)
        }

        // "Cancel" pauses a running download and closes the window; "Close" of a completed one
        // only closes.
        function test_cancelPausesThenCloses_data() {
            return [
                { tag: "classic running", glass: false, status: "Downloading", pauses: 1 },
                { tag: "glass running", glass: true, status: "Paused", pauses: 1 },
                { tag: "classic completed", glass: false, status: "Completed", pauses: 0 }
            ]
        }
        function test_cancelPausesThenCloses(data) {
            Theme.realGlass = data.glass
            setDetails(7, details(data.status))
            const w = open(7)
            compare(findChild(w.contentItem, "cancelButton").label, data.status === "Completed" ? "Close" : "Cancel")
            const spy = signalSpy.createObject(root, { target: w, signalName: "closing" })
            mouseClick(findChild(w.contentItem, "cancelButton"))
            compare(TaskModel.callsNamed("pauseTask").length, data.pauses)
            if (data.pauses > 0)
                compare(TaskModel.callsNamed("pauseTask")[0][1], 7)
            compare(win._progressWindows[7], undefined)
            tryCompare(spy, "count", 1, TestSupport.eventTimeoutMs)
        }

        function test_pauseResumeAndOpen() {
            setDetails(8, details("Paused"))
            const w = open(8)
            const pause = findChild(w.contentItem, "pauseButton")
            compare(pause.label, "Resume")
            mouseClick(pause)
            compare(TaskModel.callsNamed("resumeTask").length, 1)
            setDetails(8, details("Downloading"))
            w.refreshStats()
            compare(pause.label, "Pause")
            mouseClick(pause)
            compare(TaskModel.callsNamed("pauseTask").length, 1)
            setDetails(8, details("Completed", { progress: 1 }))
            w.refreshStats()
            wait(0)
            mouseClick(findChild(w.contentItem, "openFolderButton"))
            compare(TaskModel.callsNamed("openFolder")[0][1], 8)
            compare(win._progressWindows[8], undefined)
        }

        // A second completed window closes the first; a running one stays. A window whose
        // task completes while it is open does the same.
        function test_completedWindowsDoNotPileUp() {
            setDetails(10, details("Completed", { progress: 1 }))
            setDetails(11, details("Downloading"))
            setDetails(12, details("Completed", { progress: 1 }))
            setDetails(13, details("Downloading"))
            const first = open(10)
            const running = open(11)
            const second = open(12)
            compare(win._progressWindows[10], undefined)
            compare(win._progressWindows[11], running)
            compare(win._progressWindows[12], second)

            const last = open(13)
            setDetails(13, details("Completed", { progress: 1 }))
            tryCompare(last, "status", "Completed", TestSupport.eventTimeoutMs)
            compare(win._progressWindows[12], undefined)
            compare(win._progressWindows[11], running)
            compare(win._progressWindows[13], last)
            verify(last.flags & Qt.WindowStaysOnTopHint)
        }

        // The average speed starts on the first downloading poll and restarts after a pause.
        function test_averageSpeed() {
            setDetails(14, details("Downloading", { downloadedBytes: 1000 }))
            const w = open(14)
            let now = 1000000
            w.clock = function() { return now }
            w.startTime = null
            w.refreshStats()
            now += 2000
            setDetails(14, details("Downloading", { downloadedBytes: 1000 + 4096 }))
            w.refreshStats()
            compare(w.averageSpeedVal, 2048)
            compare(w.averageSpeedText, "2.0 KB/s")
            setDetails(14, details("Paused", { downloadedBytes: 5096 }))
            w.refreshStats()
            compare(w.startTime, null)
        }

        // The controller's signals: a start or a finish opens a window for a HOME task only; a
        // finished task's window in the tray stays there; a stop closes every window.
        function test_controllerSignals() {
            if (typeof App.downloadCompleted !== "function")
                skip("The controller does not announce completions yet")
            setDetails(20, details("Downloading"))
            setDetails(21, details("Downloading", { queueId: 2 }))
            setDetails(22, details("Downloading", { isQueueBackground: true }))
            setDetails(23, details("Completed", { progress: 1 }))
            App.taskStarted(20)
            verify(win._progressWindows[20] !== undefined)
            App.taskStarted(21)
            App.taskStarted(22)
            App.downloadCompleted(21, "a", "/tmp/a")
            compare(Object.keys(win._progressWindows).length, 1)

            const w = win._progressWindows[20]
            w.hide()
            w.trayIconVisible = true
            App.downloadCompleted(20, "video.mp4", "/tmp/video.mp4")
            verify(!w.visible)
            w.trayIconVisible = false
            App.downloadCompleted(20, "video.mp4", "/tmp/video.mp4")
            verify(w.visible)

            App.downloadCompleted(23, "b", "/tmp/b")
            verify(win._progressWindows[23] !== undefined)
            App.stopAllConfirmed(true, true, true)
            compare(Object.keys(win._progressWindows).length, 0)
        }
    }

    Component {
        id: signalSpy
        SignalSpy {}
    }
}
