import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Tovaro.Desktop
import "Routing.js" as Routing

// The main window: one frameless window that draws its own title bar, toolbar, page stack and
// status bar, polls the task counters for its title, pills and tray, hides into the tray on
// close when it can, routes torrent links and dropped files, and hosts the usage pledge, the
// toast and the confirmation dialog the pages use.
//
// Pages of the stack (`currentPage`): 0 HOME, 1 settings, 2 queue manager, 3 torrent (loaded
// only while torrent support is on), 4 clip.
ApplicationWindow {
    id: mainWindow

    property int currentPage: 0
    property bool isMaximized: false
    property rect _restoreGeometry: Qt.rect(120, 80, 1200, 720)
    readonly property real refWidth: 1200
    readonly property real refHeight: 720
    readonly property real scaleFactor: Routing.scaleFor(width, height, refWidth, refHeight)
    // The size kept while not maximised: the reference size, or the screen's available area
    // where that is smaller, so that every control stays on a small screen.
    readonly property real fitWidth: Screen.desktopAvailableWidth > 0 ? Math.min(refWidth, Screen.desktopAvailableWidth) : refWidth
    readonly property real fitHeight: Screen.desktopAvailableHeight > 0 ? Math.min(refHeight, Screen.desktopAvailableHeight) : refHeight

    // Counters of the categories HOME (0), queue (1) and torrent (2), polled once a second.
    property int homeActiveCount: 0
    property int homePausedCount: 0
    property int queueActiveCount: 0
    property int queuePausedCount: 0
    property int torrentActiveCount: 0
    property int torrentPausedCount: 0
    property real homeActiveProgress: 0.0
    property real homePausedProgress: 0.0
    property real queueActiveProgress: 0.0
    property real queuePausedProgress: 0.0
    property real torrentActiveProgress: 0.0
    property real torrentPausedProgress: 0.0
    // Active tasks of every category; drives the title bar's activity line.
    property int activeTaskCount: 0

    // The open add-download windows and the open progress windows by task id.
    property var _addDialogs: []
    property var _progressWindows: ({})
    // Progress windows that are closing, held until they are destroyed.
    property var _closingProgressWindows: []
    // Torrent files waiting for the import dialog, in drop order.
    property var droppedTorrentQueue: []
    // The link the import dialog opens with as soon as it exists.
    property var _pendingImport: null

    // The controller's tray side: whether there is a tray, the tray's tooltip and icon, and
    // the note that the window went out of sight. Tests put a recording stand-in here.
    property var trayHost: App
    readonly property bool trayAvailable: trayHost.trayAvailable === true
    // What a close without a tray does.
    property var quitApplication: function() { App.requestQuit() }
    // The torrent page and the torrent import dialog, once their documents exist.
    property url torrentPageSource: "TorrentPage.qml"
    property url torrentImportDialogSource: "TorrentImportDialog.qml"

    // The tray monitor's state: the download the tray shows, and whether it showed one.
    property real _trayTaskId: -1
    property bool _trayShowsDownload: false

    // The overlays over the window's content, each made by its host (a Loader that gives it its
    // place in the stacking order). The top visible one (the highest z) holds the keyboard; one
    // shown under another waits, and takes the keyboard when it comes to the top.
    readonly property var keyboardOverlays: [aboutDialogHost, updateOverlayHost, crashReportOverlayHost,
                                             feedbackOverlayHost, glassConfirmHost, categoryConfirmDialogHost,
                                             extensionOverlayHost, pledgeOverlayHost, postActionOverlayHost]
    readonly property Item topOverlay: {
        let top = null
        let topZ = 0
        for (const host of keyboardOverlays) {
            const overlay = host.item
            if (overlay && overlay.visible && (top === null || host.z >= topZ)) {
                top = overlay
                topZ = host.z
            }
        }
        return top
    }
    onTopOverlayChanged: {
        if (topOverlay)
            topOverlay.takeKeyboard()
    }

    // The made document of `host` when it is shown.
    function shownIn(host) { return host.item !== null && host.item.visible === true }

    readonly property bool blurWanted: shownIn(glassConfirmHost) || shownIn(pledgeOverlayHost)
                                       || shownIn(categoryConfirmDialogHost) || shownIn(extensionOverlayHost)
                                       || shownIn(aboutDialogHost) || shownIn(updateOverlayHost)
                                       || shownIn(crashReportOverlayHost) || shownIn(feedbackOverlayHost)

    function toggleMaximize() {
        if (isMaximized) {
            isMaximized = false
            x = _restoreGeometry.x
            y = _restoreGeometry.y
            width = _restoreGeometry.width
            height = _restoreGeometry.height
        } else {
            _restoreGeometry = Qt.rect(x, y, width, height)
            isMaximized = true
            x = Screen.virtualX
            y = Screen.virtualY
            width = Screen.desktopAvailableWidth
            height = Screen.desktopAvailableHeight
        }
    }

    function askLanguageRestart() {
        glassConfirm.askWithCancel(qsTr("Language Changed"),
                                   qsTr("The new language will be applied after the app restarts. Restart now?"),
                                   Theme.accent, qsTr("Apply & Restart"), qsTr("Later"),
                                   function() { App.restartApp() }, null)
    }

    function bringToFront() {
        if (visibility === Window.Minimized || visibility === Window.Hidden)
            showNormal()
        show()
        raise()
        requestActivate()
    }

    function openClipPage(url) {
        currentPage = 4
        const page = ensureMade(clipperPageLoader)
        if (url && page)
            page.loadUrl(url)
        App.markFeatureSeen("clip")
    }

    // Whether any part of the main window can be seen (shown, on this workspace and not wholly
    // covered by other windows).
    WindowSight {
        id: mainSight
        window: mainWindow
    }
    // The clock of the slow endless motions (the glass glows' drift, the cards' pulse): they
    // step together, a few times a second, while the window can be seen.
    readonly property alias stepClock: stepClock
    StepClock {
        id: stepClock
        active: mainSight.seen
    }
    // The clock of the motions shown while downloads run (the title bar's shimmer, the status
    // bar's light): they step together four times a second rather than in every frame the
    // screen could show, so that a long batch redraws the window a few times a second for them.
    readonly property alias activityClock: activityClock
    StepClock {
        id: activityClock
        step: 250
        users: 1
        active: mainWindow.activeTaskCount > 0 && mainWindow.visible && mainWindow.visibility !== Window.Minimized
    }

    // The settings, queue and clip pages, the overlays and the secondary windows are made right
    // after the window's first frame, so the window shows without waiting for them (or at once
    // when one is wanted earlier).
    property bool _makePages: false
    onFrameSwapped: {
        if (_makePages)
            return
        _makePages = true
        // The progress window of the current look is compiled now, not at the first download.
        Qt.callLater(function() { mainWindow.progressWindowComponent(Theme.realGlass) })
    }
    onCurrentPageChanged: if (currentPage === 1 || currentPage === 2 || currentPage === 4) _makePages = true

    // Every overlay and secondary window has been made.
    readonly property bool hostedReady: [glassConfirmHost, categoryConfirmDialogHost, extensionOverlayHost,
                                         aboutDialogHost, updateOverlayHost, crashReportOverlayHost,
                                         feedbackOverlayHost, postActionOverlayHost, customToastHost,
                                         refreshUrlDialogHost, playlistImportDialogHost, playlistPopupHost,
                                         queueCompletionToastHost].every(host => host.status === Loader.Ready)

    // What `loader` makes (a page, an overlay, a window), made now when it is not there yet.
    function ensureMade(loader) {
        _makePages = true
        if (loader.status !== Loader.Ready)
            loader.asynchronous = false
        return loader.item
    }

    // The overlays after start-up (1200 ms after load, and when the pledge is accepted), unless
    // the download list cannot be used: a pending crash report first, else the extension prompt when the port failed or no
    // extension is known and the prompt was not dismissed.
    function chooseStartupOverlay() {
        if (!App.pledgeAccepted)
            return
        // A download list that cannot be used is told in its place.
        if (App.downloadListProblem && App.downloadListProblem.file)
            return
        if (App.hasPendingCrash === true) {
            mainWindow.startupOverlayChoice()
            return
        }
        if (App.ipcBindFailed || !(App.isExtensionInstalledOnDisk || App.isLegacyExtensionInstalledOnDisk
                                   || App.safariExtensionEnabled || App.storeInstalledPromptDismissed))
            ensureMade(extensionOverlayHost).show()
    }

    function openAboutDialog() { ensureMade(aboutDialogHost).open() }

    // The add-download windows: one per link, each destroyed when it closes.
    function addQueueIndex() {
        const page = schedulerPageLoader.item
        return page && typeof page.activeQueueIndex === "number" ? page.activeQueueIndex : 0
    }

    function openAddDialog() {
        const url = Clipboard.currentUrl()
        spawnAddDialog({
            isManualAdd: true,
            urlText: url,
            filenameText: url ? App.suggestFilename(url) : "",
            sizeHint: -1,
            cookies: "",
            headers: ""
        }, addQueueIndex())
    }

    function spawnAddDialog(props, queueIdx) {
        const dialog = addDialogComponent.createObject(null, props)
        if (!dialog) {
            console.warn("Failed to create Add Download window")
            return null
        }
        dialog.requestStart.connect(function(autoStart) {
            const id = App.addDownload(dialog.urlText, dialog.fullFilename(), dialog.pathText, autoStart,
                                       dialog.cookies, dialog.headers, dialog.audioUrlText)
            mainWindow.placeNewDownload(id, autoStart, dialog.selectedQueueId)
        })
        dialog.closed.connect(function() {
            mainWindow._addDialogs = mainWindow._addDialogs.filter(d => d !== dialog)
            dialog.destroy()
        })
        _addDialogs = _addDialogs.concat([dialog])
        dialog.open(queueIdx)
        return dialog
    }

    function placeNewDownload(newId, autoStart, queueId) {
        if (!(newId > 0))
            return
        if (autoStart) {
            App.setTaskQueue(newId, 0)
            if (typeof mainWindow.openProgressWindow === "function")
                mainWindow.openProgressWindow(newId)
        } else {
            App.setTaskQueue(newId, queueId)
            currentPage = 2
        }
    }

    // The global actions of the toolbar, each confirmed by the category dialog.
    function runGlobalAction(mode) {
        const actions = {
            "stop": function(home, queue, torrent) { App.stopCategories(home, queue, torrent) },
            "clearAll": function(home, queue, torrent, fromMs, toMs) {
                TaskModel.clearCategories(home, queue, torrent, false, fromMs, toMs)
            },
            "clearCompleted": function(home, queue, torrent) { TaskModel.clearCategories(home, queue, torrent, true) },
            "clearError": function(home, queue, torrent) { TaskModel.clearErrorCategories(home, queue, torrent) }
        }
        if (actions[mode])
            ensureMade(categoryConfirmDialogHost).showDialog(mode, actions[mode])
    }

    // The progress window of a task: the open one comes forward (and polls again), else a new
    // one in the look of the theme. Torrents get none, nor do tasks without details. A
    // completed task's window first closes the other completed ones. Returns the window.
    function openProgressWindow(taskId) {
        const details = TaskModel.taskDetails(taskId)
        if (!details || Object.keys(details).length === 0 || details.isTorrent === true)
            return null
        const existing = _progressWindows[taskId]
        if (existing) {
            if (existing.trayIconVisible === true)
                existing.trayIconVisible = false
            existing.show()
            existing.raise()
            existing.requestActivate()
            if (typeof existing.refreshStats === "function")
                existing.refreshStats()
            return existing
        }
        if (details.status === "Completed")
            _closeCompletedProgressWindows(taskId)
        const component = progressWindowComponent(Theme.realGlass)
        const window = component.status === Component.Ready ? component.createObject(null, { taskId: taskId }) : null
        if (!window) {
            console.error("Error creating progress window: " + component.errorString())
            return null
        }
        _progressWindows[taskId] = window
        window.show()
        return window
    }

    // The two progress-window documents, compiled once (right after the first frame) and kept.
    property var _progressComponents: ({})
    function progressWindowComponent(glass) {
        const file = glass ? "GlassProgressWindow.qml" : "DownloadProgressWindow.qml"
        if (!_progressComponents[file])
            _progressComponents[file] = Qt.createComponent(file)
        return _progressComponents[file]
    }

    // A progress window's task completed: the other completed windows go.
    function onProgressWindowCompleted(taskId) {
        _closeCompletedProgressWindows(taskId)
    }

    function _closeCompletedProgressWindows(exceptTaskId) {
        for (const id in _progressWindows) {
            const window = _progressWindows[id]
            if (window && String(id) !== String(exceptTaskId) && window.status === "Completed")
                window.close()
        }
    }

    // Tasks of the queue manager open no progress window by themselves.
    function _isQueueManagerTask(details) {
        return details && (details.isQueueBackground === true || Number(details.queueId) > 0)
    }

    function _onTaskStarted(taskId) {
        if (_holdProgressWindow(taskId))
            return
        if (!_isQueueManagerTask(TaskModel.taskDetails(taskId)))
            openProgressWindow(taskId)
    }

    // Progress windows wait while the crash prompt is due or open, and the crash report form
    // after it: the window of a download the restore resumed would cover the prompt's buttons.
    // They open when the prompt and the form are gone.
    readonly property bool holdProgressWindows: (App.hasPendingCrash === true && !_crashPromptClosed)
                                                || shownIn(crashReportOverlayHost)
                                                || (shownIn(feedbackOverlayHost) && feedbackOverlayHost.item.crashMode)
    property var _heldProgressWindows: []
    // One event-loop turn later: the prompt hides just before the report form shows.
    onHoldProgressWindowsChanged: if (!holdProgressWindows) Qt.callLater(_openHeldProgressWindows)
    function _openHeldProgressWindows() {
        if (holdProgressWindows)
            return
        const held = _heldProgressWindows
        _heldProgressWindows = []
        for (let i = 0; i < held.length; ++i)
            _onTaskStarted(held[i])
    }
    // True when the task's window waits.
    function _holdProgressWindow(taskId) {
        if (!holdProgressWindows)
            return false
        if (_heldProgressWindows.indexOf(taskId) < 0)
            _heldProgressWindows = _heldProgressWindows.concat([taskId])
        return true
    }

    // A finished download brings its window forward, unless the window sits in the tray.
    function _onDownloadCompleted(taskId) {
        // A link of a large batch opens no window of its own when it is done.
        if (typeof App.isQuietBatchTask === "function" && App.isQuietBatchTask(taskId))
            return
        if (_holdProgressWindow(taskId))
            return
        if (_isQueueManagerTask(TaskModel.taskDetails(taskId)))
            return
        const existing = _progressWindows[taskId]
        if (existing) {
            if (existing.trayIconVisible !== true) {
                existing.show()
                existing.raise()
                existing.requestActivate()
            }
            return
        }
        openProgressWindow(taskId)
    }

    // Torrent routing: a .torrent link on the web is downloaded like any file, a local
    // .torrent file or a magnet link opens the import dialog on the torrent page. Returns what
    // was done ("none", "download" or "import").
    function handleShowTorrentImportDialog(pathOrMagnet) {
        const route = Routing.torrentRoute(pathOrMagnet)
        if (route.action === "download") {
            if (typeof App.addDownload === "function")
                App.addDownload(route.link, "", "", true)
            return route.action
        }
        if (route.action !== "import")
            return route.action
        if (!App.torrentSupportEnabled)
            App.torrentSupportEnabled = true
        bringToFront()
        currentPage = 3
        if (_importDialogBusyWithAnother(route.link)) {
            // One import at a time: this one waits its turn with the dropped files.
            droppedTorrentQueue = droppedTorrentQueue.concat([route.link])
            return route.action
        }
        _pendingImport = route.link
        if (torrentImportDialogLoader.status === Loader.Ready)
            _openPendingImport()
        else
            torrentImportDialogLoader.active = true
        return route.action
    }

    // Whether the import dialog shows, or is being made for, another torrent than `link`. The
    // same link again (a file announced once more when it is ready) is read afresh instead.
    function _importDialogBusyWithAnother(link) {
        if (!torrentImportDialogLoader.active)
            return false
        if (_pendingImport !== null)
            return String(_pendingImport) !== String(link)
        const dialog = torrentImportDialogLoader.item
        return !!dialog && String(dialog.torrentPathOrMagnet) !== String(link)
    }

    function _openPendingImport() {
        const dialog = torrentImportDialogLoader.item
        if (!dialog || _pendingImport === null)
            return
        // The same path again (a file announced once more when it is ready) is read afresh.
        if (String(dialog.torrentPathOrMagnet) === String(_pendingImport) && typeof dialog.reload === "function")
            dialog.reload()
        else
            dialog.torrentPathOrMagnet = _pendingImport
        dialog.forceFresh = true
        _pendingImport = null
        dialog.open()
    }

    function _importDialogClosed() {
        torrentImportDialogLoader.active = false
        _pendingImport = null
        if (droppedTorrentQueue.length > 0)
            Qt.callLater(routeNextDroppedTorrent)
    }

    // Takes the first dropped file out of the queue and routes it; one that does not open the
    // dialog (nothing would ever close it) lets the next one go.
    function routeNextDroppedTorrent() {
        while (droppedTorrentQueue.length > 0) {
            const queue = droppedTorrentQueue.slice()
            const next = queue.shift()
            droppedTorrentQueue = queue
            if (handleShowTorrentImportDialog(next) === "import")
                return
        }
    }

    // A drop of links: the .torrent files among them wait for the import dialog in turn.
    function acceptDroppedUrls(urls) {
        const paths = Routing.droppedTorrentPaths(urls)
        if (paths.length === 0)
            return false
        currentPage = 3
        droppedTorrentQueue = droppedTorrentQueue.concat(paths)
        if (!torrentImportDialogLoader.active)
            routeNextDroppedTorrent()
        return true
    }

    // After a stop of all or some categories: every download window goes, the playlist
    // windows too.
    function closeDownloadWindows() {
        for (const id in _progressWindows) {
            const window = _progressWindows[id]
            if (window)
                window.close()
        }
        _progressWindows = ({})
        _heldProgressWindows = []
        const dialogs = _addDialogs
        _addDialogs = []
        for (let i = 0; i < dialogs.length; ++i) {
            if (dialogs[i])
                dialogs[i].close()
        }
        const importDialog = torrentImportDialogLoader.item
        if (importDialog && typeof importDialog.close === "function")
            importDialog.close()
        torrentImportDialogLoader.active = false
        _pendingImport = null
        if (playlistImportDialogHost.item)
            playlistImportDialogHost.item.close()
        if (playlistPopupHost.item)
            playlistPopupHost.item.hide()
    }

    function refreshStatistics() {
        title = TaskModel.getDynamicTitle(false)
        homeActiveCount = TaskModel.categoryActiveCount(0)
        homeActiveProgress = TaskModel.categoryActiveProgress(0)
        homePausedCount = TaskModel.categoryPausedCount(0)
        homePausedProgress = TaskModel.categoryPausedProgress(0)
        queueActiveCount = TaskModel.categoryActiveCount(1)
        queueActiveProgress = TaskModel.categoryActiveProgress(1)
        queuePausedCount = TaskModel.categoryPausedCount(1)
        queuePausedProgress = TaskModel.categoryPausedProgress(1)
        torrentActiveCount = TaskModel.categoryActiveCount(2)
        torrentActiveProgress = TaskModel.categoryActiveProgress(2)
        torrentPausedCount = TaskModel.categoryPausedCount(2)
        torrentPausedProgress = TaskModel.categoryPausedProgress(2)
        activeTaskCount = TaskModel.activeCount()
    }

    function refreshTray() {
        const id = TaskModel.activeDownloadingTaskId()
        if (id !== -1) {
            const details = TaskModel.taskDetails(id)
            if (details && Object.keys(details).length > 0) {
                _trayTaskId = id
                const progress = Math.round((Number(details.progress) || 0) * 100)
                trayHost.setTrayToolTip((details.name || "") + " - " + progress + "%")
                trayHost.setTrayIcon("download")
                _trayShowsDownload = true
            }
        } else if (_trayShowsDownload) {
            trayHost.setTrayToolTip("Tovaro")
            trayHost.setTrayIcon("appicon")
            _trayShowsDownload = false
            _trayTaskId = -1
        }
        if (torrentTrayShown)
            trayHost.setTorrentTrayToolTip(TaskModel.activeTorrentTooltip())
    }

    // Notes that the window went out of sight (hidden into the tray or minimised).
    function noteHidden() {
        trayHost.onWindowHidden()
    }

    width: fitWidth
    height: fitHeight
    minimumWidth: isMaximized ? Screen.desktopAvailableWidth : fitWidth
    maximumWidth: isMaximized ? Screen.desktopAvailableWidth : fitWidth
    minimumHeight: isMaximized ? Screen.desktopAvailableHeight : fitHeight
    maximumHeight: isMaximized ? Screen.desktopAvailableHeight : fitHeight
    flags: Qt.Window | Qt.FramelessWindowHint
    color: "transparent"
    background: Item {}
    visible: false
    title: qsTr("Tovaro - HOME")

    Component.onCompleted: {
        if (App.hasPreviousUnfinishedDownloads())
            App.restorePreviousDownloads()
        // Started hidden, the window stays out of sight while a tray can bring it back, and
        // starts minimised otherwise.
        if (!App.startHidden)
            mainWindow.show()
        else if (!mainWindow.trayAvailable)
            mainWindow.showMinimized()
        // Out of sight no frame comes: the pages are made once the event loop runs.
        if (App.startHidden)
            Qt.callLater(function() { mainWindow._makePages = true })
    }

    // The window never closes itself: it hides into the tray, or the program quits through the
    // one quit, which keeps the window up while it asks about rows that wait to be written.
    onClosing: (close) => {
        close.accepted = false
        if (App.closeToTray && mainWindow.trayAvailable) {
            mainWindow.hide()
            mainWindow.noteHidden()
        } else {
            mainWindow.quitApplication()
        }
    }

    onVisibilityChanged: (visibility) => {
        if (visibility === Window.Minimized)
            mainWindow.noteHidden()
    }

    Connections {
        target: App
        function onShowRequested() { mainWindow.bringToFront() }
        function onNotificationRequested(title, message) { mainWindow.ensureMade(customToastHost).show(title, message) }
        function onStopAllConfirmed(stopHome, stopQueue, stopTorrent) { mainWindow.closeDownloadWindows() }
        function onClipRequested(url) {
            // The controller holds a request until the pledge is accepted; nothing is fetched before.
            if (!App.pledgeAccepted)
                return
            mainWindow.bringToFront()
            mainWindow.openClipPage(url)
        }
    }

    // The start-up overlays and the extension prompt's way out once an extension shows up.
    Connections {
        target: App
        function onPledgeAcceptedChanged() {
            if (App.pledgeAccepted)
                mainWindow.chooseStartupOverlay()
        }
        function onSafariExtensionEnabledChanged() {
            if (App.safariExtensionEnabled && mainWindow.shownIn(extensionOverlayHost))
                extensionOverlayHost.item.hide()
        }
        function onIsExtensionInstalledOnDiskChanged() { mainWindow._hideExtensionOverlayWhenInstalled() }
        function onIsLegacyExtensionInstalledOnDiskChanged() { mainWindow._hideExtensionOverlayWhenInstalled() }
    }

    readonly property alias startupOverlayPending: startupOverlayTimer.running

    function _hideExtensionOverlayWhenInstalled() {
        if (shownIn(extensionOverlayHost) && (App.isExtensionInstalledOnDisk || App.isLegacyExtensionInstalledOnDisk))
            extensionOverlayHost.item.hide()
    }

    Timer {
        id: startupOverlayTimer
        objectName: "startupOverlayTimer"
        interval: 1200
        running: true
        onTriggered: mainWindow.chooseStartupOverlay()
    }

    // New downloads and link refreshes.
    Connections {
        target: App
        function onShowAddDialog(url, suggestedFilename, sizeHint, cookies, headersJson, audioUrl) {
            if (Routing.isYoutubePlaylist(url)) {
                mainWindow.openPlaylistImport(url, cookies)
                return
            }
            mainWindow.spawnAddDialog({
                isManualAdd: false,
                urlText: url,
                audioUrlText: audioUrl ? audioUrl : "",
                filenameText: suggestedFilename,
                sizeHint: sizeHint,
                cookies: cookies ? cookies : "",
                headers: headersJson ? headersJson : ""
            }, mainWindow.addQueueIndex())
        }
        function onRequestUrlRefresh(taskId, currentUrl, errorMessage) {
            const details = TaskModel.taskDetails(taskId)
            const name = details && details.name ? String(details.name) : ""
            refreshUrlDialog.openDialog(taskId, name, currentUrl, errorMessage)
        }
    }

    Component {
        id: addDialogComponent
        DownloadInfoDialog {}
    }

    // The link-refresh window as the window and the pages reach it: made at its first use.
    QtObject {
        id: refreshUrlDialog
        function openDialog(id, fn, curUrl, err) { mainWindow.ensureMade(refreshUrlDialogHost).openDialog(id, fn, curUrl, err) }
    }

    // Signals the controller gains with later work.
    Connections {
        target: App
        ignoreUnknownSignals: true
        function onTaskStarted(taskId) { mainWindow._onTaskStarted(taskId) }
        // A batch of the add window's Multiple Links is in: a started one shows its last link.
        function onLinksAdded(count, lastId, autoStart) {
            if (autoStart && lastId > 0)
                mainWindow.openProgressWindow(lastId)
        }
        function onDownloadCompleted(taskId, filename, fullPath) { mainWindow._onDownloadCompleted(taskId) }
        function onShowTorrentImportDialog(torrentPathOrMagnet) {
            mainWindow.handleShowTorrentImportDialog(torrentPathOrMagnet)
        }
    }

    // The tray icon follows every change of look.
    Connections {
        target: Theme
        function onThemeChanged() { mainWindow.trayHost.setTrayIcon(mainWindow._trayShowsDownload ? "download" : "appicon") }
        function onAppearanceChanged() { mainWindow.trayHost.setTrayIcon(mainWindow._trayShowsDownload ? "download" : "appicon") }
    }

    // The title and the status pills, while the window is visible (minimised included).
    Timer {
        id: statisticsTimer
        interval: 1000
        repeat: true
        triggeredOnStart: true
        running: mainWindow.visible
        onTriggered: mainWindow.refreshStatistics()
    }

    // The tray's tooltip and icon, always.
    Timer {
        id: trayMonitor
        interval: 1000
        repeat: true
        running: true
        onTriggered: mainWindow.refreshTray()
    }

    // The torrent tray icon, shown while torrents are active.
    readonly property bool torrentTrayShown: torrentActiveCount > 0
    onTorrentTrayShownChanged: {
        if (torrentTrayShown)
            trayHost.setTorrentTrayToolTip(TaskModel.activeTorrentTooltip())
        trayHost.setTorrentTrayShown(torrentTrayShown)
    }

    // The confirmation dialog as the window and the pages reach it: made at its first use.
    QtObject {
        id: glassConfirm
        function ask(title, message, color, confirmLabel, fn) {
            mainWindow.ensureMade(glassConfirmHost).ask(title, message, color, confirmLabel, fn)
        }
        function askWithCancel(title, message, color, confirmLabel, cancelLabel, confirmFn, cancelFn) {
            mainWindow.ensureMade(glassConfirmHost).askWithCancel(title, message, color, confirmLabel, cancelLabel,
                                                                  confirmFn, cancelFn)
        }
        function dismiss() {
            if (glassConfirmHost.item)
                glassConfirmHost.item.dismiss()
        }
    }

    Item {
        id: windowFrame
        anchors.fill: parent
        LayoutMirroring.enabled: App.language === "ar"
        LayoutMirroring.childrenInherit: true

        Rectangle {
            id: contentRoot
            anchors.fill: parent
            radius: 16
            color: Theme.background
            border.width: 1
            border.color: Theme.border
            clip: true

            // Loaded with the glass theme only.
            Loader {
                id: glows
                anchors.fill: parent
                anchors.margins: 1
                active: Theme.realGlass
                source: "GlassGlows.qml"
                onLoaded: {
                    item.drifting = Qt.binding(() => mainSight.seen)
                    item.stepClock = stepClock
                }
            }

            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 1
                spacing: 0

                TitleBar {
                    id: titleBar
                    Layout.fillWidth: true
                    Layout.preferredHeight: 50
                    window: mainWindow
                }

                MainToolBar {
                    id: toolBar
                    Layout.fillWidth: true
                    Layout.preferredHeight: 56
                    window: mainWindow
                }

                StackLayout {
                    id: pageStack
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    currentIndex: mainWindow.currentPage

                    // 0: the task list.
                    TaskArea {
                        id: homePage
                        objectName: "homePage"
                    }
                    // 1
                    Loader {
                        id: settingsPageLoader
                        active: mainWindow._makePages
                        asynchronous: mainWindow.currentPage !== 1
                        sourceComponent: Component {
                            SettingsPage {
                                objectName: "settingsPage"
                            }
                        }
                    }
                    // 2: the queue manager.
                    Loader {
                        id: schedulerPageLoader
                        active: mainWindow._makePages
                        asynchronous: mainWindow.currentPage !== 2
                        sourceComponent: Component {
                            QueuePage {
                                objectName: "queuePage"
                            }
                        }
                    }
                    // 3: the torrent page, only while torrent support is on.
                    Loader {
                        id: torrentPageLoader
                        active: App.torrentSupportEnabled
                        asynchronous: true
                        source: mainWindow.torrentPageSource
                    }
                    // 4
                    Loader {
                        id: clipperPageLoader
                        active: mainWindow._makePages
                        asynchronous: mainWindow.currentPage !== 4
                        sourceComponent: Component {
                            ClipperPage {
                                objectName: "clipperPage"
                            }
                        }
                    }
                }

                MainStatusBar {
                    id: statusBar
                    Layout.fillWidth: true
                    Layout.preferredHeight: 28
                    window: mainWindow
                }
            }
        }

        // The window's content, blurred behind the dialogs and the pledge.
        Loader {
            id: blurLayer
            anchors.fill: contentRoot
            z: 99998
            active: mainWindow.blurWanted && GraphicsInfo.api !== GraphicsInfo.Software
            source: "BlurLayer.qml"
            onLoaded: item.source = contentRoot
        }

        // The overlays, in their stacking order (the host's z).
        Loader {
            id: glassConfirmHost
            anchors.fill: parent
            z: 99999
            active: mainWindow._makePages
            asynchronous: true
            sourceComponent: Component {
                GlassConfirmDialog {
                    id: confirmDialog
                    objectName: "glassConfirm"
                    keyboardAllowed: mainWindow.topOverlay === confirmDialog
                }
            }
        }

        Loader {
            id: categoryConfirmDialogHost
            anchors.fill: parent
            z: 100000
            active: mainWindow._makePages
            asynchronous: true
            sourceComponent: Component {
                CategoryConfirmDialog {
                    id: categoryDialog
                    objectName: "categoryConfirmDialog"
                    keyboardAllowed: mainWindow.topOverlay === categoryDialog
                }
            }
        }

        Loader {
            id: extensionOverlayHost
            anchors.fill: parent
            z: 190000
            active: mainWindow._makePages
            asynchronous: true
            sourceComponent: Component {
                ExtensionOverlay {
                    id: extensionOverlay
                    objectName: "extensionOverlay"
                    keyboardAllowed: mainWindow.topOverlay === extensionOverlay
                }
            }
        }

        // Update and reporting overlays, lowest first: About card, update, crash prompt, feedback.
        Loader {
            id: aboutDialogHost
            anchors.fill: parent
            z: 99998.1
            active: mainWindow._makePages
            asynchronous: true
            sourceComponent: Component {
                AboutDialog {
                    id: aboutDialog
                    keyboardAllowed: mainWindow.topOverlay === aboutDialog
                    onFeedbackRequested: mainWindow.ensureMade(feedbackOverlayHost).openForFeedback()
                }
            }
        }
        Loader {
            id: updateOverlayHost
            anchors.fill: parent
            z: 99998.2
            active: mainWindow._makePages
            asynchronous: true
            sourceComponent: Component {
                UpdateOverlay {
                    id: updateOverlay
                    keyboardAllowed: mainWindow.topOverlay === updateOverlay
                }
            }
        }
        Loader {
            id: crashReportOverlayHost
            anchors.fill: parent
            z: 99998.3
            active: mainWindow._makePages
            asynchronous: true
            sourceComponent: Component {
                CrashReportOverlay {
                    id: crashReportOverlay
                    keyboardAllowed: mainWindow.topOverlay === crashReportOverlay
                    onReportRequested: mainWindow.ensureMade(feedbackOverlayHost).openForCrash()
                    onVisibleChanged: if (!visible) mainWindow._crashPromptClosed = true
                }
            }
        }
        Loader {
            id: feedbackOverlayHost
            anchors.fill: parent
            z: 99998.4
            active: mainWindow._makePages
            asynchronous: true
            sourceComponent: Component {
                FeedbackOverlay {
                    id: feedbackOverlay
                    keyboardAllowed: mainWindow.topOverlay === feedbackOverlay
                }
            }
        }

        // The usage pledge, over everything while it is not accepted (made with the window then).
        Loader {
            id: pledgeOverlayHost
            anchors.fill: parent
            z: 200000
            active: !App.pledgeAccepted
            focus: active
            sourceComponent: Component {
                PledgeOverlay {
                    objectName: "pledgeOverlay"
                    focus: true
                }
            }
        }

        DropArea {
            anchors.fill: parent
            // The torrent page, while shown, takes its drops itself (with its own overlay).
            enabled: !(mainWindow.currentPage === 3 && torrentPageLoader.status === Loader.Ready)
            keys: ["text/uri-list"]
            onEntered: (drag) => { drag.accepted = drag.hasUrls && Routing.dragHasTorrent(drag.urls) }
            onDropped: (drop) => {
                if (mainWindow.acceptDroppedUrls(drop.urls))
                    drop.acceptProposedAction()
            }
        }
    }

    // Update and reporting: the announcement only once the pledge is accepted, and the crash
    // step of the start-up overlay choice (chooseStartupOverlay).
    // hasPendingCrash does not change when the prompt is dismissed, hence the window's own mark.
    property bool _crashPromptClosed: false
    function startupOverlayChoice() {
        if (!App.pledgeAccepted)
            return false
        if (App.hasPendingCrash && !mainWindow._crashPromptClosed) {
            ensureMade(crashReportOverlayHost).show()
            return true
        }
        return false
    }
    Connections {
        target: App
        ignoreUnknownSignals: true
        // A later announcement (the six-hourly check) leaves a running download's overlay alone.
        function onUpdateAvailable(version, build, downloadUrl, notes) {
            if (!App.pledgeAccepted)
                return
            const updateOverlay = mainWindow.ensureMade(updateOverlayHost)
            if (!(updateOverlay.visible && updateOverlay.phase > 0))
                updateOverlay.show(version, build, downloadUrl, notes)
        }
    }

    Loader {
        id: torrentImportDialogLoader
        objectName: "torrentImportDialogLoader"
        active: false
        asynchronous: true
        source: mainWindow.torrentImportDialogSource
        onLoaded: mainWindow._openPendingImport()
    }

    Connections {
        target: torrentImportDialogLoader.item
        ignoreUnknownSignals: true
        function onClosed() { Qt.callLater(mainWindow._importDialogClosed) }
    }

    // Playlists: a playlist link (intercepted, pasted, or imported from the copied-link notice)
    // starts the extraction; its answer opens the import window.
    function openPlaylistImport(url, cookies) {
        App.showNotification(qsTr("Playlist Intercepted"), qsTr("Extracting playlist metadata..."))
        ensureMade(playlistImportDialogHost).playlistUrl = url
        App.startVideoExtraction(url, cookies ? cookies : "")
    }

    DownloadListNotices {
        confirm: glassConfirm
        toast: function() { return mainWindow.ensureMade(customToastHost) }
    }

    // The secondary windows, made after the first frame like the pages (or at their first use).
    Loader {
        id: customToastHost
        active: mainWindow._makePages
        asynchronous: true
        sourceComponent: Component {
            CustomToast {
                objectName: "customToast"
            }
        }
    }

    Loader {
        id: refreshUrlDialogHost
        active: mainWindow._makePages
        asynchronous: true
        sourceComponent: Component {
            RefreshUrlDialog {
                objectName: "refreshUrlDialog"
            }
        }
    }

    Loader {
        id: playlistImportDialogHost
        active: mainWindow._makePages
        asynchronous: true
        sourceComponent: Component {
            PlaylistImportDialog {
                objectName: "playlistImportDialog"
            }
        }
    }

    Loader {
        id: playlistPopupHost
        active: mainWindow._makePages
        asynchronous: true
        sourceComponent: Component {
            GlobalPlaylistPopup {
                objectName: "playlistPopup"
            }
        }
    }

    Connections {
        target: App
        function onPlaylistIntercepted(url, cookies) { mainWindow.openPlaylistImport(url, cookies) }
        function onVideoExtractionCompleted(metadata) {
            if (metadata && metadata.is_playlist === true)
                mainWindow.ensureMade(playlistImportDialogHost).openPlaylist(metadata, metadata.url ? String(metadata.url) : "")
        }
        function onVideoExtractionFailed(error) { App.showNotification(qsTr("Extraction Failed"), error) }
    }

    Connections {
        target: Clipboard
        function onUrlCopied(url) {
            if (!App.autoDetectPlaylist || !Routing.isYoutubePlaylist(url))
                return
            const playlistPopup = mainWindow.ensureMade(playlistPopupHost)
            playlistPopup.detectedUrl = url
            if (playlistPopup.visible)
                playlistPopup.refreshPopup()
            else
                playlistPopup.show()
        }
    }

    // Queue completion: one toast per finished queue download, first in first out, and the
    // countdown overlay of a post-queue power action (it wires itself to App).
    property var _queueToastPending: []
    property bool _queueToastBusy: false
    function _showNextQueueToast() {
        if (mainWindow._queueToastBusy || mainWindow._queueToastPending.length === 0)
            return
        const next = mainWindow._queueToastPending.shift()
        mainWindow._queueToastBusy = true
        ensureMade(queueCompletionToastHost).show(next.filename, next.filePath)
    }
    Loader {
        id: queueCompletionToastHost
        active: mainWindow._makePages
        asynchronous: true
        sourceComponent: Component {
            QueueCompletionToast {
                objectName: "queueCompletionToast"
                onClosed: {
                    mainWindow._queueToastBusy = false
                    Qt.callLater(mainWindow._showNextQueueToast)
                }
            }
        }
    }
    Connections {
        target: App
        ignoreUnknownSignals: true
        function onQueueTaskCompleted(taskId, filename, filePath) {
            mainWindow._queueToastPending.push({ "filename": filename, "filePath": filePath })
            mainWindow._showNextQueueToast()
        }
    }
    // Over every other overlay: the power action it counts down to concerns the whole machine.
    Loader {
        id: postActionOverlayHost
        anchors.fill: parent
        z: 300000
        active: mainWindow._makePages
        asynchronous: true
        sourceComponent: Component {
            PostActionOverlay {
                id: postActionOverlay
                keyboardAllowed: mainWindow.topOverlay === postActionOverlay
            }
        }
    }
}
