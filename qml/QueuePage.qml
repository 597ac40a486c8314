import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "QueuePage.js" as Logic

// The queue manager: the queue's state, the daily auto-start and auto-stop with the action after
// the queue, the number of simultaneous queue downloads, the queue's four buttons, and the
// queued tasks in two tabs (unfinished and downloaded), grouped into folders by playlist, then
// the progress of the playlists.
//
// The rows of the list are rebuilt only when the list's structure changes; every refresh
// replaces the per-row values (`liveById`) the rows read, so progress moves without the list
// being rebuilt.
FocusScope {
    id: page

    // The controller, the main window and its confirmation dialog; tests put stand-ins here.
    property var app: App
    property var host: (typeof mainWindow !== "undefined" && mainWindow) ? mainWindow : null
    property var confirm: (typeof glassConfirm !== "undefined" && glassConfirm) ? glassConfirm : null
    // The queue new downloads are offered by default (an index into the add-download window's
    // queues): the main download queue.
    property int activeQueueIndex: 0

    property var queuedList: []
    property var playlistsList: []
    // 0 ACTIVE (rows not "Completed"), 1 DOWNLOADED (rows "Completed").
    property int currentTab: 0
    property var expandedFolders: ({})
    property int completedLimit: 50
    property var queueRows: []
    property var liveById: ({})
    property string queueStructKey: ""
    property int pendingMaxSim: app.maxSimultaneousDownloads
    property string lastQueueAction: "PAUSED"

    readonly property real s: host && host.scaleFactor ? host.scaleFactor : 1.0
    // Right to left exactly when the main window mirrors its layout.
    readonly property bool rightToLeft: App.language === "ar"
    readonly property string statusText: Logic.queueStatusText(queuedList, app.queueActive === true, lastQueueAction)
    readonly property alias list: queueList
    readonly property alias scroll: flick
    readonly property alias schedCard: schedCard
    readonly property alias contextMenu: contextMenu
    property bool _refreshPending: false

    function toneColor(tone) {
        switch (tone) {
        case "success": return Theme.success
        case "accent": return Theme.accent
        case "amber": return Theme.activeAmber
        case "danger": return Theme.danger
        case "violet": return "#9B59B6"
        }
        return Theme.textSecondary
    }

    // ---- refresh and rebuild ----

    function refreshQueue() {
        _refreshPending = false
        queuedList = app.getQueuedDownloads(completedLimit)
        playlistsList = app.getPlaylistsProgress()
        rebuildQueue(false)
    }

    // Many task changes in one event-loop turn give one refresh.
    function scheduleRefresh() {
        if (_refreshPending)
            return
        _refreshPending = true
        Qt.callLater(page.refreshQueue)
    }

    function rebuildQueue(toTop) {
        // The ACTIVE tab in the order the queue runs; the DOWNLOADED tab newest first.
        const grouped = Logic.getGroupedList(Logic.rowsOfTab(queuedList, currentTab), currentTab === 0)
        const flat = Logic.flatten(grouped, expandedFolders)
        liveById = Logic.buildLive(flat)
        const key = Logic.structKey(flat)
        if (key === queueStructKey)
            return
        const keepY = queueList.contentY
        queueStructKey = key
        queueRows = flat
        queueList.forceLayout()
        const maxY = Math.max(0, queueList.contentHeight - queueList.height)
        queueList.contentY = toTop ? 0 : Math.max(0, Math.min(maxY, keepY))
    }

    function setTab(tab) {
        if (currentTab === tab)
            return
        currentTab = tab
        rebuildQueue(true)
    }

    function toggleFolder(name) {
        const expanded = Object.assign({}, expandedFolders)
        expanded[name] = !(expanded[name] === true)
        expandedFolders = expanded
        rebuildQueue(false)
    }

    // The end of the DOWNLOADED list asks for 50 more completed rows while the last answer was
    // full.
    function loadMoreCompleted() {
        if (currentTab !== 1 || Logic.completedCount(queuedList) < completedLimit)
            return false
        completedLimit += 50
        refreshQueue()
        return true
    }

    function _checkListEnd() {
        if (queueList.atYEnd && queueList.contentHeight > queueList.height + 1)
            loadMoreCompleted()
    }

    // ---- queue buttons ----

    function startQueue() {
        lastQueueAction = "STARTED"
        app.startQueue(0)
    }
    function pauseQueue() {
        lastQueueAction = "PAUSED"
        app.setQueueActive(false)
    }
    function stopQueue() {
        lastQueueAction = "STOPPED"
        app.stopQueue(1)
    }
    function askClearQueue() {
        ask(qsTr("Clear all queued items?"),
            qsTr("Are you sure you want to clear the download queue? This will remove the queue state from all items, leaving download records and history intact."),
            function() { page.app.clearQueue() })
    }
    function applyConcurrency() {
        app.maxSimultaneousDownloads = pendingMaxSim
    }

    function ask(title, text, onYes) {
        if (confirm)
            confirm.askWithCancel(title, text, String(Theme.danger), qsTr("Yes"), qsTr("No"), onYes, null)
    }

    // ---- folders ----

    function startFolder(name) {
        lastQueueAction = "STARTED"
        app.startFolder(name)
    }
    // Pause and stop both pause every file of the folder, running or waiting, in one step of
    // the controller: paused one by one, each pause would let the queue start the next file.
    function pauseFolder(name) {
        lastQueueAction = "PAUSED"
        app.pauseFolder(name)
    }
    function stopFolder(name) {
        lastQueueAction = "STOPPED"
        app.pauseFolder(name)
    }
    function askRemoveFolder(name) {
        ask(qsTr("Remove Folder items?"), qsTr("Are you sure you want to remove all items in this folder from the queue?"),
            function() { page.app.removeFolderFromQueue(name) })
    }
    function askRemoveFolderHistory(name) {
        ask(qsTr("Remove Folder history?"),
            qsTr("Are you sure you want to remove all items in this folder from history? Files on disk will not be deleted."),
            function() { page.app.removeFolderHistory(name) })
    }

    // ---- tasks ----

    function openProgress(id) {
        if (host && typeof host.openProgressWindow === "function")
            host.openProgressWindow(id)
    }
    function togglePause(id, status) {
        if (status === "Paused")
            TaskModel.resumeTask(id)
        else
            TaskModel.pauseTask(id)
    }
    function removeTask(id, name, message) {
        app.removeFromQueue(id)
        app.showNotification(qsTr("Removed From Queue"), name + message)
    }
    function askRemoveHistory(id) {
        ask(qsTr("Remove from History?"),
            qsTr("Are you sure you want to remove this item from history? The file on disk will not be deleted."),
            function() { page.app.deleteTask(id) })
    }
    function activateRow(id) {
        if (currentTab === 0)
            openProgress(id)
        else
            TaskModel.openFile(id)
    }
    // The row's values as they are now: the row merged with its per-refresh values.
    function currentTask(row) {
        const live = liveById["t" + row.id]
        const task = Object.assign({}, row)
        if (live)
            Object.assign(task, live)
        return task
    }
    function openTaskMenu(row, item, x, y) {
        contextMenu.task = currentTask(row)
        if (item)
            contextMenu.popup(item, x, y)
        else
            contextMenu.popup()
    }
    function showProperties(task) {
        propertiesDialog.lines = [
            qsTr("Name: ") + task.name, qsTr("Size: ") + "\u2066" + task.size + "\u2069", qsTr("Status: ") + task.status,
            qsTr("Save Path: ") + task.filePath, qsTr("URL: ") + task.url
        ]
        propertiesDialog.open()
    }

    // ---- scrolling ----

    function scrollBy(delta) {
        flick.contentY = Math.max(0, Math.min(Math.max(0, flick.contentHeight - flick.height), flick.contentY + delta))
    }

    onVisibleChanged: if (visible) flick.forceActiveFocus()
    Component.onCompleted: refreshQueue()

    Connections {
        target: page.app
        ignoreUnknownSignals: true
        // The engine reports every running task on each tick: the hidden page waits for its turn.
        function onTasksChanged() {
            if (page.visible)
                page.scheduleRefresh()
        }
        function onScheduleChanged() {
            if (!schedCard.pDirty)
                schedCard.loadFromApp()
        }
        function onMaxSimultaneousDownloadsChanged() { page.pendingMaxSim = page.app.maxSimultaneousDownloads }
    }
    Connections {
        target: page.host
        ignoreUnknownSignals: true
        function onCurrentPageChanged() {
            if (page.host.currentPage === 2)
                page.refreshQueue()
        }
    }

    // ---- the page ----

    Flickable {
        id: flick
        objectName: "queueScroll"
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: column.implicitHeight + 48
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.StopAtBounds
        activeFocusOnTab: true
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        Keys.onPressed: (event) => {
            const pageStep = Math.max(40, flick.height - 40)
            if (event.key === Qt.Key_Up)
                page.scrollBy(-80)
            else if (event.key === Qt.Key_Down)
                page.scrollBy(80)
            else if (event.key === Qt.Key_PageUp)
                page.scrollBy(-pageStep)
            else if (event.key === Qt.Key_PageDown)
                page.scrollBy(pageStep)
            else if (event.key === Qt.Key_Home)
                flick.contentY = 0
            else if (event.key === Qt.Key_End)
                flick.contentY = Math.max(0, flick.contentHeight - flick.height)
            else
                return
            event.accepted = true
        }

        Column {
            id: column
            x: 24
            y: 24
            width: flick.width - 48
            spacing: 20

            // 1. Header
            RowLayout {
                width: column.width
                spacing: 16
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    Text {
                        Layout.fillWidth: true
                        text: qsTr("Queue Manager")
                        textFormat: Text.PlainText
                        font.family: Theme.uiFont
                        font.pixelSize: 24 * page.s
                        font.bold: true
                        color: Theme.textPrimary
                        horizontalAlignment: Text.AlignLeft
                    }
                    QueueCaption {
                        Layout.fillWidth: true
                        text: qsTr("Organize scheduled downloads and control how queued tasks are processed.")
                        wrapMode: Text.WordWrap
                    }
                }
                QueueBadge {
                    objectName: "queueStatusBadge"
                    label: qsTr(page.statusText)
                    tint: page.statusText === "DOWNLOADING" || page.statusText === "COMPLETED" ? Theme.success
                        : page.statusText === "STOPPED" ? Theme.danger : Theme.textSecondary
                }
            }

            // 2. Scheduling
            QueueScheduleCard {
                id: schedCard
                objectName: "schedCard"
                app: page.app
            }

            // 3. Queue panel
            PageCard {
                objectName: "queuePanel"
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    QueueHeading { text: qsTr("Concurrent") }
                    SettingsComboBox {
                        id: concurrencyCombo
                        objectName: "concurrencyCombo"
                        implicitWidth: 140
                        translateEntries: true
                        model: ["1", "2", "3", "4", "5", QT_TR_NOOP("Unlimited")]
                        currentIndex: Logic.concurrencyIndex(page.pendingMaxSim)
                        onActivated: (index) => {
                            page.pendingMaxSim = Logic.concurrencyValue(index)
                            currentIndex = Qt.binding(() => Logic.concurrencyIndex(page.pendingMaxSim))
                        }
                    }
                    ActionButton {
                        objectName: "applyConcurrency"
                        visible: page.pendingMaxSim !== page.app.maxSimultaneousDownloads
                        primary: true
                        label: qsTr("Apply")
                        onClicked: page.applyConcurrency()
                    }
                    Item { Layout.fillWidth: true }
                }
                Flow {
                    Layout.fillWidth: true
                    spacing: 10
                    ActionButton { objectName: "startQueueButton"; primary: true; label: "▶  " + qsTr("Start Queue"); onClicked: page.startQueue() }
                    ActionButton { objectName: "pauseQueueButton"; label: qsTr("Pause Queue"); onClicked: page.pauseQueue() }
                    ActionButton { objectName: "stopQueueButton"; label: qsTr("Stop Queue"); onClicked: page.stopQueue() }
                    ActionButton { objectName: "clearQueueButton"; danger: true; label: qsTr("Clear Queue"); onClicked: page.askClearQueue() }
                }
            }

            // 4. Tabs
            RowLayout {
                width: column.width
                spacing: 12
                QueueHeading { Layout.fillWidth: true; text: qsTr("Queue Downloads"); font.pixelSize: 16 * page.s }
                Rectangle {
                    implicitWidth: tabRow.implicitWidth + 8
                    implicitHeight: tabRow.implicitHeight + 8
                    radius: 10
                    color: Theme.surface
                    border.width: 1
                    border.color: Theme.border
                    Row {
                        id: tabRow
                        anchors.centerIn: parent
                        spacing: 2
                        QueueSegment { objectName: "activeTab"; label: qsTr("ACTIVE"); current: page.currentTab === 0; onPicked: page.setTab(0) }
                        QueueSegment { objectName: "downloadedTab"; label: qsTr("DOWNLOADED"); current: page.currentTab === 1; onPicked: page.setTab(1) }
                    }
                }
            }

            // 5. The list
            Rectangle {
                width: column.width
                height: Math.max(300, Math.min(500, queueList.contentHeight + 16))
                radius: 12
                color: Theme.alpha(Theme.surface, 0.6)
                border.width: 1
                border.color: Theme.border

                ListView {
                    id: queueList
                    objectName: "queueList"
                    anchors.fill: parent
                    anchors.margins: 8
                    clip: true
                    spacing: 6
                    model: page.queueRows
                    boundsBehavior: Flickable.StopAtBounds
                    // No current row: no highlight gliding after it as rows come in above.
                    currentIndex: -1
                    highlightFollowsCurrentItem: false
                    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                    onAtYEndChanged: if (atYEnd) page._checkListEnd()
                    delegate: Loader {
                        id: cell
                        required property var modelData
                        required property int index
                        width: ListView.view ? ListView.view.width - 10 : 0
                        height: item ? item.implicitHeight : 0
                        sourceComponent: modelData.isFolder ? folderCardComponent : taskCardComponent
                        onLoaded: {
                            item.row = Qt.binding(() => cell.modelData)
                        }
                    }
                }

                Column {
                    objectName: "emptyState"
                    anchors.centerIn: parent
                    width: Math.min(parent.width - 40, 420)
                    spacing: 8
                    visible: page.queueRows.length === 0
                    Text {
                        objectName: "emptyHeading"
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: page.currentTab === 0 ? qsTr("No Active Downloads") : qsTr("No Completed Downloads")
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        font.family: Theme.uiFont
                        font.pixelSize: 16 * page.s
                        font.bold: true
                        color: Theme.textPrimary
                    }
                    Text {
                        objectName: "emptyHint"
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: page.currentTab === 0 ? qsTr("Add tasks using 'Download Later' or manually queue paused downloads.")
                                                    : qsTr("Completed downloads in the queue will appear here.")
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        font.family: Theme.uiFont
                        font.pixelSize: 12 * page.s
                        color: Theme.textSecondary
                    }
                }
            }

            // 6. Playlists
            QueueHeading {
                width: column.width
                visible: page.playlistsList.length > 0
                text: qsTr("Playlist Progress Tracking")
                font.pixelSize: 16 * page.s
            }
            Rectangle {
                objectName: "playlistPanel"
                width: column.width
                visible: page.playlistsList.length > 0
                height: Math.max(81, Math.min(320, playlistView.contentHeight + 16))
                radius: 12
                color: Theme.alpha(Theme.surface, 0.6)
                border.width: 1
                border.color: Theme.border
                ListView {
                    id: playlistView
                    objectName: "playlistList"
                    anchors.fill: parent
                    anchors.margins: 8
                    clip: true
                    spacing: 6
                    model: page.playlistsList
                    boundsBehavior: Flickable.StopAtBounds
                    delegate: Rectangle {
                        id: playlistRow
                        required property var modelData
                        width: ListView.view ? ListView.view.width : 0
                        implicitHeight: playlistColumn.implicitHeight + 20
                        height: implicitHeight
                        radius: 10
                        color: Theme.surface
                        border.width: 1
                        border.color: Theme.border
                        readonly property real percent: Number(modelData.progress) || 0
                        ColumnLayout {
                            id: playlistColumn
                            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 10 }
                            spacing: 6
                            RowLayout {
                                Layout.fillWidth: true
                                QueueHeading { Layout.fillWidth: true; text: String(playlistRow.modelData.name) }
                                QueueHeading { text: Math.round(playlistRow.percent) + "%"; color: Theme.accent }
                            }
                            QueueBar { Layout.fillWidth: true; value: playlistRow.percent / 100 }
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 16
                                QueueCaption { text: qsTr("Downloaded:") + " " + playlistRow.modelData.completed + " / " + playlistRow.modelData.total }
                                QueueCaption { text: qsTr("Remaining:") + " " + playlistRow.modelData.remaining }
                                QueueCaption {
                                    objectName: "failedCount"
                                    readonly property bool bad: Number(playlistRow.modelData.failed) > 0
                                    text: qsTr("Failed:") + " " + playlistRow.modelData.failed
                                    color: bad ? Theme.danger : Theme.textSecondary
                                    font.bold: bad
                                }
                                Item { Layout.fillWidth: true }
                            }
                        }
                    }
                }
            }
        }
    }

    // ---- list rows ----

    Component {
        id: folderCardComponent
        QueueFolderCard { queuePage: page }
    }

    Component {
        id: taskCardComponent
        QueueTaskCard { queuePage: page }
    }

    // ---- the context menu and the properties card ----

    QueueTaskMenu {
        id: contextMenu
        objectName: "queueContextMenu"
        queuePage: page
    }

    QueuePropertiesDialog {
        id: propertiesDialog
        objectName: "propertiesDialog"
    }
}
