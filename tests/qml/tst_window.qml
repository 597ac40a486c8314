import QtQuick
import QtQuick.Window
import QtTest

// The main window: maximise and restore, the interface scale, closing with and without a
// tray, the tray monitor, the statistics poll and the controller's signals.
Item {
    id: root
    width: 200
    height: 200

    Component {
        id: trayComponent
        TrayStandIn {}
    }

    Component {
        id: stubWindowComponent
        Window {
            property int closes: 0
            onClosing: closes++
        }
    }

    TestCase {
        name: "MainWindow"
        when: windowShown

        property int quits: 0

        function init() {
            quits = 0
            TaskModel.reset()
            TaskModel.downloadingId = -1
            TaskModel.details = ({})
            App.pledgeAccepted = true
        }

        function makeWindow() {
            const component = Qt.createComponent("qrc:/qml/Main.qml")
            compare(component.status, Component.Ready, component.errorString())
            const win = createTemporaryObject(component, root)
            // The overlays and secondary windows come right after the first frame.
            tryVerify(() => win.hostedReady, TestSupport.eventTimeoutMs)
            win.quitApplication = () => quits++
            return win
        }

        function test_maximiseRoundTripAndScale() {
            const win = makeWindow()
            verify(win.visible)
            compare(win.width, 1200)
            compare(win.height, 720)
            compare(win.scaleFactor, 1.15)
            tryCompare(win, "title", TaskModel.dynamicTitle, TestSupport.eventTimeoutMs)
            win.x = 40
            win.y = 30

            win.toggleMaximize()
            verify(win.isMaximized)
            compare(win.width, win.screen.desktopAvailableWidth)
            compare(win.height, win.screen.desktopAvailableHeight)
            if (win.screen.desktopAvailableWidth === 1920 && win.screen.desktopAvailableHeight === 1080)
                fuzzyCompare(win.scaleFactor, 1.579, 0.001)

            win.toggleMaximize()
            verify(!win.isMaximized)
            compare(Qt.rect(win.x, win.y, win.width, win.height), Qt.rect(40, 30, 1200, 720))
            compare(win.minimumWidth, 1200)
            compare(win.maximumHeight, 720)
        }

        function test_closeWithoutTrayQuits() {
            const win = makeWindow()
            verify(!win.trayAvailable)
            win.close()
            compare(quits, 1)
            // The quit may ask first: the window stays up until the program ends.
            verify(win.visible)
        }

        function test_closeWithTrayHides() {
            const win = makeWindow()
            const tray = createTemporaryObject(trayComponent, root)
            win.trayHost = tray
            verify(win.trayAvailable)
            win.close()
            verify(!win.visible)
            compare(quits, 0)
            compare(tray.callsNamed("onWindowHidden").length, 1)

            // Without close-to-tray the close quits all the same.
            win.show()
            App.closeToTray = false
            win.close()
            compare(quits, 1)
            App.closeToTray = true
        }

        function test_trayMonitor() {
            const win = makeWindow()
            const tray = createTemporaryObject(trayComponent, root)
            win.trayHost = tray
            TaskModel.details = ({ 5: { name: "file.bin", progress: 0.426 } })
            TaskModel.downloadingId = 5
            tryVerify(() => tray.callsNamed("setTrayToolTip").length > 0, TestSupport.eventTimeoutMs)
            compare(tray.callsNamed("setTrayToolTip")[0][1], "file.bin - 43%")
            compare(tray.callsNamed("setTrayIcon")[0][1], "download")

            // A change of look during a download keeps the download icon.
            tray.calls = []
            Theme.toggle()
            Theme.toggle()
            const icons = tray.callsNamed("setTrayIcon")
            verify(icons.length >= 2)
            verify(icons.every(c => c[1] === "download"))

            // The download ends: "Tovaro" and "appicon" once, not on every tick.
            TaskModel.downloadingId = -1
            tryVerify(() => tray.calls.some(c => c[0] === "setTrayToolTip" && c[1] === "Tovaro"), TestSupport.eventTimeoutMs)
            wait(2500) // two more ticks
            compare(tray.calls.filter(c => c[0] === "setTrayToolTip" && c[1] === "Tovaro").length, 1)
            compare(tray.calls.filter(c => c[0] === "setTrayIcon" && c[1] === "appicon").length, 1)

            tray.calls = []
            Theme.toggle()
            Theme.toggle()
            verify(tray.callsNamed("setTrayIcon").every(c => c[1] === "appicon"))
        }

        // The torrent tray icon is the controller's, shown while torrents are active with the
        // list's torrent tooltip, hidden after (the picture a real tray shows is checked by the
        // real program's tray run, tests/e2e/real.sh).
        function test_torrentTrayFollowsActiveTorrents() {
            const win = makeWindow()
            const tray = createTemporaryObject(trayComponent, root)
            win.trayHost = tray
            TaskModel.torrentTooltip = "Torrent: 1 active"
            TaskModel.activeCounts = [0, 0, 1]
            tryVerify(() => tray.callsNamed("setTorrentTrayShown").length === 1, TestSupport.eventTimeoutMs)
            compare(tray.callsNamed("setTorrentTrayShown")[0][1], true)
            compare(tray.callsNamed("setTorrentTrayToolTip")[0][1], "Torrent: 1 active")
            TaskModel.activeCounts = [0, 0, 0]
            tryVerify(() => tray.callsNamed("setTorrentTrayShown").length === 2, TestSupport.eventTimeoutMs)
            compare(tray.callsNamed("setTorrentTrayShown")[1][1], false)
            TaskModel.torrentTooltip = "Downloading Torrent..."
        }

        function test_statisticsFillThePills() {
            TaskModel.activeCounts = [2, 0, 0]
            TaskModel.activeProgress = [0.5, 0, 0]
            TaskModel.pausedCounts = [0, 3, 0]
            TaskModel.pausedProgress = [0, 0.25, 0]
            TaskModel.active = 2
            TaskModel.dynamicTitle = "Downloading • 50%"
            const win = makeWindow()
            tryCompare(win, "title", "Downloading • 50%", TestSupport.eventTimeoutMs)
            compare(win.homeActiveCount, 2)
            compare(win.queuePausedCount, 3)
            compare(findChild(findChild(win.contentItem, "homePill"), "pillText").text, "ACTIVE 50%")
            compare(findChild(findChild(win.contentItem, "queuePill"), "pillText").text, "PAUSED 25%")
            compare(findChild(findChild(win.contentItem, "torrentPill"), "pillText").text, "IDLE")
            verify(findChild(win.contentItem, "activeLine").visible)
            TaskModel.activeCounts = [0, 0, 0]
            TaskModel.pausedCounts = [0, 0, 0]
            TaskModel.active = 0
            TaskModel.dynamicTitle = "Tovaro — HOME"
        }

        // While downloads run, the title bar's shimmer and the status bar's light move a few
        // steps a second, together: the window draws a few frames a second for them, not one per
        // refresh of the screen, however long the downloads last.
        function test_activityDrawsFewFrames() {
            TaskModel.activeCounts = [2, 0, 0]
            TaskModel.active = 2
            const win = makeWindow()
            const shimmer = findChild(win.contentItem, "activeShimmer")
            const dot = findChild(win.contentItem, "readyDot")
            tryVerify(() => findChild(win.contentItem, "activeLine").visible, TestSupport.eventTimeoutMs)
            const places = new Set()
            const shades = new Set()
            let frames = 0
            const count = () => { ++frames; places.add(shimmer.x); shades.add(dot.opacity) }
            win.frameSwapped.connect(count)
            const started = Date.now()
            tryVerify(() => places.size >= 3 && shades.size >= 3, TestSupport.eventTimeoutMs, "the shimmer and the light move")
            wait(2000)
            const seconds = (Date.now() - started) / 1000
            win.frameSwapped.disconnect(count)
            // Four steps a second, and the frames of the window's other changes (its pages made
            // after the first frame, the counters read once a second); not sixty.
            verify(frames <= 10 * seconds + 5, frames + " frames in " + seconds + " s")
            TaskModel.activeCounts = [0, 0, 0]
            TaskModel.active = 0
            tryCompare(dot, "opacity", 1.0, TestSupport.eventTimeoutMs)
        }

        // The four global actions go through the category dialog; Confirm calls the list (or
        // the controller) with the choice, Escape calls nothing.
        function test_globalActions_data() {
            return [
                { tag: "Clear All", mode: "clearAll", call: "clearCategories", args: [true, false, false, false, 1000, 0] },
                { tag: "Clear Completed", mode: "clearCompleted", call: "clearCategories", args: [true, false, false, true] },
                { tag: "Clear Error", mode: "clearError", call: "clearErrorCategories", args: [true, false, false] }
            ]
        }
        function test_globalActions(data) {
            const win = makeWindow()
            const dialog = findChild(win.contentItem, "categoryConfirmDialog")
            dialog.now = function() { return 1000 + 86400000 }
            win.runGlobalAction(data.mode)
            tryCompare(dialog, "opacity", 1, TestSupport.eventTimeoutMs)
            verify(win.blurWanted)
            dialog.homeSelected = true
            dialog.datePreset = "24h"
            dialog.confirm()
            const calls = TaskModel.callsNamed(data.call)
            compare(calls.length, 1)
            compare(calls[0].slice(1), data.args)

            TaskModel.reset()
            win.runGlobalAction(data.mode)
            tryCompare(dialog, "opacity", 1, TestSupport.eventTimeoutMs)
            dialog.forceActiveFocus()
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false, TestSupport.eventTimeoutMs)
            compare(TaskModel.callsNamed(data.call).length, 0)
        }

        function test_controllerSignals() {
            const win = makeWindow()
            win.showMinimized()
            tryCompare(win, "visibility", Window.Minimized, TestSupport.eventTimeoutMs)
            App.showRequested()
            tryVerify(() => win.visibility !== Window.Minimized && win.visible, TestSupport.eventTimeoutMs)

            const toast = findChild(win, "customToast")
            verify(toast !== null)
            App.showNotification("Heads up", "Disk nearly full")
            verify(toast.visible)
            compare(toast.titleText, "Heads up")

            const stub = createTemporaryObject(stubWindowComponent, root)
            stub.show()
            win._progressWindows = ({ 7: stub })
            App.stopAllConfirmed(false, true, false)
            compare(stub.closes, 1)
            compare(Object.keys(win._progressWindows).length, 0)
        }
    }
}
