import QtQuick
import QtQuick.Window
import Tovaro.Desktop
import "ProgressWindow.js" as Progress

// What both progress-window looks do: a frameless floating window for one task that polls the
// task list every 500 ms until the task's status is final, pauses, resumes and opens the task,
// hides into a tray icon of its own (or, with no tray, just minimises), comes forward when its
// task completes, fades out when closed and leaves the main window's map when it goes.
//
// A look sets `card` (the item that fades) and `cardHeight`; the window follows its height.
Window {
    id: win

    property var taskId: 0
    property string filename: ""
    property string status: "Downloading"
    property string size: "size unknown"
    property string downloaded: "0 B"
    property real progress: 0.0
    property string speed: "0 KB/s"
    property string timeLeft: "unknown"
    property string remaining: "0 B"
    property string format: "UNKNOWN"
    property string quality: "N/A"
    property string playlistName: ""
    // Why a failed or paused task stopped (a full disk, a link that changed); empty otherwise.
    property string reason: ""
    property var segmentsList: []
    property bool showDetails: false
    // The details panel exists from the first time it is shown.
    readonly property bool detailsMade: showDetails || _detailsShownOnce
    property bool _detailsShownOnce: false
    onShowDetailsChanged: if (showDetails) _detailsShownOnce = true
    // The window sits in the tray as an icon of its own.
    property bool trayIconVisible: false
    property var startTime: null
    property real startBytes: 0
    property real averageSpeedVal: 0

    // The main window (its map of progress windows, completion hook and scale).
    property var host: (typeof mainWindow !== "undefined") ? mainWindow : null
    // Whether a tray can hold the window; without one, sending to the tray minimises.
    property bool trayAvailable: host && host.trayAvailable !== undefined ? host.trayAvailable === true
                                                                          : App.trayAvailable === true
    readonly property real scaleFactor: host && host.scaleFactor ? host.scaleFactor : 1.0
    // The clock of the average-speed measurement (milliseconds).
    property var clock: function() { return Date.now() }

    // Whether any part of the window can be seen (shown, on this workspace and not wholly
    // covered by other windows): the looks move only then.
    readonly property bool seen: sight.seen
    WindowSight {
        id: sight
        window: win
    }

    // Set by the look.
    property Item card: null
    property real cardHeight: 240

    readonly property bool finalStatus: Progress.isFinal(status)
    readonly property int percent: Math.round(Math.max(0, Math.min(1, progress)) * 100)
    // A merge that has not told its share yet: the bar shows a busy sweep and no percentage
    // (the transfer's own share would only say the merge has not begun).
    readonly property bool mergeBusy: status === "Merging" && timeLeft.length === 0
    readonly property string percentText: mergeBusy ? "" : Progress.percentText(progress)
    readonly property string averageSpeedText: Progress.averageSpeedText(averageSpeedVal)
    // A task with no time left to tell (finished, paused, not yet measured) shows the dash the
    // other missing figures show.
    readonly property string timeLeftText: timeLeft.length > 0 ? timeLeft : "—"
    readonly property string statusText: {
        const language = App.language
        let text = status === "Reconnecting" ? App.trans("Reconnecting...") : App.trans(status)
        if (status === "Merging" && timeLeft.length > 0)
            text += " (" + timeLeft + ")"
        return text
    }
    readonly property string reasonText: {
        const language = App.language
        return reason.length > 0 ? App.trans(reason) : ""
    }
    readonly property string trayToolTip: filename + " - " + percent + "%"
    // The values of the statistics, in the order both looks list them; the lists stay while
    // the values change, so their rows are made once.
    readonly property var statValues: [speed, averageSpeedText, downloaded, size, remaining, timeLeftText,
                                       String(segmentsList.length), String(segmentsList.length)]
    readonly property alias pollTimer: pollTimer
    property bool _closing: false
    property bool _decorated: false
    property bool _everShown: false

    // One poll of the task list.
    function refreshStats() {
        if (_closing)
            return
        const details = TaskModel.taskDetails(taskId)
        if (!details || Object.keys(details).length === 0) {
            closeWindow()
            return
        }
        const previous = status
        filename = details.name !== undefined ? String(details.name) : ""
        status = Progress.displayStatus(details.status)
        size = details.size !== undefined ? String(details.size) : ""
        downloaded = details.downloaded !== undefined ? String(details.downloaded) : ""
        progress = Number(details.progress) || 0
        speed = details.speed !== undefined ? String(details.speed) : ""
        timeLeft = details.timeLeft !== undefined ? String(details.timeLeft) : ""
        remaining = details.remaining !== undefined ? String(details.remaining) : "0 B"
        format = details.format !== undefined ? String(details.format) : "UNKNOWN"
        quality = details.quality !== undefined ? String(details.quality) : "N/A"
        playlistName = details.playlistName !== undefined ? String(details.playlistName) : ""
        reason = details.reason !== undefined ? String(details.reason) : ""

        if (status === "Downloading") {
            segmentsList = TaskModel.taskSegments(taskId)
            const bytes = Number(details.downloadedBytes) || 0
            const now = clock()
            if (startTime === null) {
                startTime = now
                startBytes = bytes
            } else {
                const seconds = (now - startTime) / 1000
                if (seconds > 0.5 && bytes > startBytes)
                    averageSpeedVal = (bytes - startBytes) / seconds
            }
        } else {
            startTime = null
        }

        if (status === "Completed" && previous !== "Completed")
            _completed()
    }

    function _completed() {
        if (host && typeof host.onProgressWindowCompleted === "function")
            host.onProgressWindowCompleted(taskId)
        trayIconVisible = false
        flags = flags | Qt.WindowStaysOnTopHint
        bringForward()
        Qt.callLater(function() {
            if (win._closing)
                return
            App.applyProgressWindowDecorations(win)
            win.show()
            win.raise()
            win.requestActivate()
        })
    }

    // Windowed, shown, raised and active.
    function bringForward() {
        visible = true
        if (visibility === Window.Minimized || visibility === Window.Hidden)
            showNormal()
        show()
        raise()
        requestActivate()
    }

    function restoreFromTray() {
        trayIconVisible = false
        bringForward()
    }

    // Into the tray (its own icon), or minimised when there is no tray.
    function sendToTray() {
        if (trayAvailable) {
            hide()
            trayIconVisible = true
        } else {
            showMinimized()
        }
    }

    function togglePause() {
        if (status === "Paused")
            TaskModel.resumeTask(taskId)
        else
            TaskModel.pauseTask(taskId)
        refreshStats()
    }

    function openFile() {
        TaskModel.openFile(taskId)
        closeWindow()
    }

    function openFolder() {
        TaskModel.openFolder(taskId)
        closeWindow()
    }

    // "Close" on a completed task; "Cancel" otherwise pauses the download (it is not cancelled).
    function cancelOrClose() {
        if (status !== "Completed")
            TaskModel.pauseTask(taskId)
        closeWindow()
    }

    // Closes the window; one that was never shown (no native window to close) goes at once.
    function closeWindow() {
        if (!_everShown) {
            _closing = true
            trayIconVisible = false
            _forget()
            win.destroy()
            return
        }
        close()
    }

    function _forget() {
        if (host && host._progressWindows && host._progressWindows[taskId] === win)
            delete host._progressWindows[taskId]
        // Held by the host until it is destroyed: a window nothing refers to may be collected
        // by the JavaScript engine, which tears its context down while its fade and its
        // handlers can still run.
        if (host && Array.isArray(host._closingProgressWindows) && host._closingProgressWindows.indexOf(win) < 0)
            host._closingProgressWindows.push(win)
    }

    title: "Tovaro — Progress"
    flags: Qt.Window | Qt.FramelessWindowHint
    color: "transparent"
    width: 540
    height: cardHeight
    minimumWidth: 540
    maximumWidth: 540

    Component.onCompleted: {
        if (screen) {
            x = screen.virtualX + Math.round((screen.width - width) / 2)
            y = screen.virtualY + Math.round((screen.height - height) / 2)
        }
        App.applyProgressWindowDecorations(win)
        refreshStats()
    }
    Component.onDestruction: {
        // What the window held goes back to the system once it is gone.
        if (typeof App.releaseMemorySoon === "function")
            App.releaseMemorySoon()
        trayIconVisible = false
        if (host && host._progressWindows && host._progressWindows[taskId] === win)
            delete host._progressWindows[taskId]
        if (host && Array.isArray(host._closingProgressWindows)) {
            const at = host._closingProgressWindows.indexOf(win)
            if (at >= 0)
                host._closingProgressWindows.splice(at, 1)
        }
    }

    onVisibleChanged: {
        if (visible)
            _everShown = true
        if (visible && !_decorated) {
            _decorated = true
            App.applyProgressWindowDecorations(win)
        }
    }

    // Minimised (by its own button or by the system): into the tray when there is one.
    onVisibilityChanged: (visibility) => {
        if (visibility === Window.Minimized && trayAvailable && !_closing) {
            hide()
            trayIconVisible = true
        }
    }

    // A visible window fades its card out first; the window goes when the fade ends.
    onClosing: (close) => {
        if (!_closing && visible && card && card.opacity >= 1) {
            close.accepted = false
            _closing = true
            _forget()
            fadeOut.start()
            return
        }
        _closing = true
        trayIconVisible = false
        _forget()
        win.destroy()
    }

    NumberAnimation {
        id: fadeOut
        target: win.card
        property: "opacity"
        to: 0
        duration: 200
        onFinished: {
            win.trayIconVisible = false
            win.destroy()
        }
    }

    Timer {
        id: pollTimer
        interval: 500
        repeat: true
        running: (win.visible || win.trayIconVisible) && !win.finalStatus && !win._closing
        onTriggered: win.refreshStats()
    }

    // A closing window answers nothing more.
    Connections {
        target: App
        enabled: !win._closing
        ignoreUnknownSignals: true
        function onDownloadCompleted(id, filename, fullPath) {
            if (String(id) === String(win.taskId))
                win.refreshStats()
        }
        function onTaskRemoved(id) {
            if (String(id) === String(win.taskId))
                win.closeWindow()
        }
    }

    Connections {
        target: Theme
        enabled: !win._closing
        function onThemeChanged() { App.applyProgressWindowDecorations(win) }
    }

    // The window's own tray icon, while it sits in the tray.
    Loader {
        active: win.trayIconVisible && win.trayAvailable
        source: "ProgressTrayIcon.qml"
        onLoaded: item.progressWindow = win
    }
}
