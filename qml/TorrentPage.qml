import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tovaro.Tasks
import "TorrentPage.js" as Torrents
import "Routing.js" as Routing

// The torrent page: every torrent of the task list with live progress, its filter and search,
// the seeding, queue and daily auto-start switches, torrents added from a file, a magnet link
// or a drop, and the details of one selected torrent with its file choices and network cards.
// Every change goes through the controller, the task list and the main window.
FocusScope {
    id: page
    objectName: "torrentPage"

    // What the page talks to; the tests put recorders here.
    property var app: App
    property var taskModel: TaskModel
    property var clipboard: Clipboard
    property var window: (typeof mainWindow !== "undefined" && mainWindow) ? mainWindow : null
    property var confirmDialog: (typeof glassConfirm !== "undefined") ? glassConfirm : null
    property var importDialogLoader: (typeof torrentImportDialogLoader !== "undefined") ? torrentImportDialogLoader : null
    property url deleteDialogSource: "TorrentDeleteDialog.qml"
    readonly property real s: window && window.scaleFactor ? window.scaleFactor : 1.0

    property real selectedTaskId: -1
    property var selectedTask: null
    property int detailsTab: 0
    property real lastDownloadingId: -1
    property int filterMode: 0
    property string searchQuery: ""
    // The selected task's per-task limit in KB/s, from its list row.
    property real selectedSpeedLimit: 0
    // The selected torrent's own announce addresses, read once per task.
    property var selectedTrackers: []
    property string _trackersKey: ""

    // The file tree of the selected torrent, taken once per torrent from the controller while
    // the files tab is shown and dropped when it is not: its rows as columns (see TorrentPage.js;
    // row(position) gives one as an object), the selected files of each row and the progress of
    // each row, of which the refresh reads only the files shown. The revisions tell the rows that
    // the arrays changed in place.
    property var fileRows: Torrents.emptyTree()
    property int fileCount: 0
    property var fileRowSelection: null
    property var fileRowProgress: null
    property var _fileRowDone: null
    property var _fileRowOfIndex: null
    property real _fileTaskId: -1
    property int selectionRevision: 0
    property int progressRevision: 0
    // How long the last tree took to come, in milliseconds.
    property real fileTreeBuildMs: 0
    // The task whose tree the controller builds off the GUI thread (a large torrent's), since when.
    property real _filesAwaited: -1
    property real _awaitStarted: 0

    property string downSpeedText: "0 B/s"
    property string upSpeedText: "0 B/s"

    readonly property alias torrentList: torrentList
    readonly property alias fileTree: detailsPanel.fileTree
    readonly property alias contextMenu: contextMenu
    readonly property alias queuePopup: queuePopup
    readonly property alias magnetDialog: magnetDialog
    readonly property alias magnetField: magnetDialog.field
    readonly property alias startTimeField: queuePopup.startTimeField
    readonly property alias speedLimitField: detailsPanel.speedLimitField
    readonly property alias dropOverlay: dropOverlay
    readonly property alias deleteDialogLoader: deleteDialogLoader

    // ---- selection and details ----

    function selectTask(id) {
        selectedTaskId = id
        refreshDetails()
    }

    function clearSelection() {
        selectedTaskId = -1
        selectedTask = null
        selectedTrackers = []
        _trackersKey = ""
        dropFiles()
    }

    function refreshDetails() {
        if (selectedTaskId < 0) {
            clearSelection()
            return
        }
        const details = taskModel.taskDetails(selectedTaskId)
        if (!details || details.id === undefined) {
            clearSelection()
            return
        }
        selectedTask = details
        refreshTrackers(details)
        refreshFiles()
    }

    function refreshTrackers(details) {
        const key = String(details.id) + "\n" + String(details.url)
        if (key === _trackersKey)
            return
        _trackersKey = key
        selectedTrackers = Torrents.taskTrackers(details.url, function(path) { return page.app.torrentFileTrackers(path) })
    }

    function refreshFiles() {
        if (selectedTaskId < 0 || detailsTab !== 0 || !visible) {
            dropFiles()
            return
        }
        if (_fileTaskId === selectedTaskId && fileRows.length > 0) {
            refreshFileProgress()
            return
        }
        if (_filesAwaited === selectedTaskId)
            return // still being built
        dropFiles()
        const started = Date.now()
        const tree = app.torrentFileTree(selectedTaskId)
        if (!tree) {
            _filesAwaited = selectedTaskId
            _awaitStarted = started
            return
        }
        takeFileTree(tree, started)
    }

    // The controller's tree of the selected torrent. Until a magnet's metadata is there it has
    // no rows, and it is asked for again at the next refresh.
    function takeFileTree(tree, started) {
        if (!(tree.length > 0))
            return
        fileRowSelection = new Int32Array(tree.selection)
        fileRowProgress = new Float64Array(tree.progress)
        _fileRowDone = new Float64Array(tree.done)
        _fileRowOfIndex = new Int32Array(tree.rowOfIndex)
        _fileTaskId = selectedTaskId
        fileCount = tree.files
        fileRows = Torrents.treeOf(tree)
        fileTreeBuildMs = Date.now() - started
    }

    function releaseMemory() {
        gc()
        if (typeof app.releaseUnusedMemory === "function")
            app.releaseUnusedMemory()
    }

    // Forgets the tree (and the wait for one); a large one's memory goes back at once.
    function dropFiles() {
        const large = fileRows.length > 1000
        _filesAwaited = -1
        _fileTaskId = -1
        if (fileRows.length === 0 && fileCount === 0)
            return
        fileRows = Torrents.emptyTree()
        fileCount = 0
        fileRowSelection = null
        fileRowProgress = null
        _fileRowDone = null
        _fileRowOfIndex = null
        if (large)
            releaseMemory()
    }

    // The progress of the files shown (and a screen's worth around them), read in one call.
    function refreshFileProgress() {
        if (fileRows.length === 0 || !fileTree)
            return
        const rowHeight = 30
        const first = Math.max(0, Math.floor((fileTree.contentY - fileTree.originY) / rowHeight) - 10)
        const last = Math.min(fileRows.length, first + Math.ceil(fileTree.height / rowHeight) + 20)
        const positions = []
        const indexes = []
        for (let r = first; r < last; ++r) {
            if (fileRows.isFolder[r] === 0) {
                positions.push(r)
                indexes.push(fileRows.index[r])
            }
        }
        if (indexes.length === 0)
            return
        const values = app.torrentFileProgress(selectedTaskId, indexes)
        if (!values || values.length !== indexes.length)
            return // nothing known of the files (a magnet without its metadata)
        if (Torrents.updateRowProgress(fileRows, fileRowProgress, _fileRowDone, positions, values))
            ++progressRevision
    }

    function rowPath(position) {
        return Torrents.rowPath(fileRows, position)
    }

    // The row at `position` as an object (isFolder, name, depth, size, index, parent, end,
    // count); null outside the tree.
    function row(position) {
        return Torrents.treeRow(fileRows, position)
    }

    // 0 empty, 1 some files below (a folder), 2 checked.
    function rowState(position) {
        return position >= 0 && position < fileRows.length && fileRowSelection
                ? Torrents.rowState(fileRows, position, fileRowSelection[position]) : 0
    }

    function setFilesSelected(positions, selected) {
        if (positions.length === 0)
            return
        const indexes = positions.map(r => fileRows.index[r])
        if (indexes.length === 1)
            app.setTorrentFilePriority(selectedTaskId, indexes[0], selected ? 4 : 0)
        else
            app.setTorrentFilePriorities(selectedTaskId, indexes, selected ? 4 : 0)
        if (Torrents.setRowsSelected(fileRows, fileRowSelection, positions, selected))
            ++selectionRevision
    }

    function setFileChecked(index, checked) {
        const position = _fileRowOfIndex && index < _fileRowOfIndex.length ? _fileRowOfIndex[index] : -1
        if (position >= 0)
            setFilesSelected([position], checked)
    }

    // A folder's box covers the files below its full path; a partly ticked folder ticks them all.
    function toggleFolder(position) {
        setFilesSelected(Torrents.fileRowsUnder(fileRows, position), rowState(position) !== 2)
    }

    function setAllFiles(priority) {
        const positions = []
        for (let r = 0; r < fileRows.length; ++r) {
            if (fileRows.isFolder[r] === 0)
                positions.push(r)
        }
        setFilesSelected(positions, priority !== 0)
    }

    // A torrent that starts downloading takes the details panel once.
    function snapSelection() {
        const id = Number(taskModel.activeDownloadingTorrentId())
        if (id !== -1 && (selectedTaskId === -1 || id !== lastDownloadingId))
            selectTask(id)
        lastDownloadingId = id
    }

    function refreshSpeeds() {
        downSpeedText = app.humanSpeed(app.totalTorrentDownloadSpeed())
        upSpeedText = app.humanSpeed(app.totalTorrentUploadSpeed())
    }

    // ---- commands ----

    function startTask(id) {
        if (window && typeof window.openProgressWindow === "function")
            window.openProgressWindow(id)
        taskModel.resumeTask(id)
    }

    function resumeSelected() {
        taskModel.resumeTask(selectedTaskId)
        if (window && typeof window.openProgressWindow === "function")
            window.openProgressWindow(selectedTaskId)
        refreshDetails()
    }

    function pauseSelected() {
        taskModel.pauseTask(selectedTaskId)
        refreshDetails()
    }

    function addFromFile() {
        const file = app.browseForFile(qsTr("Open Torrent File"), qsTr("Torrent Files (*.torrent)"))
        if (file)
            app.addDownload(file)
    }

    function commitStartTime(text) {
        const time = Torrents.normalizeStartTime(text)
        if (time.length > 0)
            app.scheduleTime = time
        queuePopup.startTimeField.text = app.scheduleTime
    }

    function commitSpeedLimit(text) {
        const kbps = Torrents.parseSpeedLimit(text)
        taskModel.setTaskSpeedLimit(selectedTaskId, kbps)
        selectedSpeedLimit = kbps
        // Shows the value as read (an unreadable text becomes 0) and follows the selection again.
        speedLimitField.text = Qt.binding(() => String(page.selectedSpeedLimit))
    }

    function setQueueLimited(on) {
        app.maxActiveTorrents = on ? 2 : 0
    }

    function stepQueueLimit(step) {
        app.maxActiveTorrents = Torrents.steppedLimit(app.maxActiveTorrents, step)
    }

    function openDeleteDialog(id) {
        deleteDialogLoader.active = true
        const dialog = deleteDialogLoader.item
        if (dialog) {
            dialog.targetTaskId = id
            dialog.open()
        } else if (confirmDialog) {
            confirmDialog.ask(qsTr("Remove Torrent"), qsTr("Are you sure you want to remove this torrent from Tovaro?"),
                              Theme.danger, qsTr("Remove"), function() {
                                  page.app.deleteTask(id, false)
                                  page.onTorrentRemoved(id)
                              })
        }
    }

    function onTorrentRemoved(id) {
        if (Number(id) === selectedTaskId)
            clearSelection()
    }

    function showProperties(task) {
        if (!confirmDialog)
            return
        const lines = [qsTr("Name: ") + task.name, qsTr("Size: ") + Torrents.ltr(task.size),
                       qsTr("Status: ") + app.trans(task.status), qsTr("Save Path: ") + task.savePath,
                       qsTr("Peers: ") + Torrents.ltr(task.seeders + " / " + task.leechers)]
        confirmDialog.ask(qsTr("Torrent Properties"), lines.join("\n"), Theme.accent, qsTr("Close"), null)
    }

    function toggleRowSpeedLimit(task) {
        if (Number(task.speedLimit) > 0)
            taskModel.setTaskSpeedLimit(task.id, 0)
        else
            taskModel.setTaskSpeedLimit(task.id, app.speedLimitKBps > 0 ? app.speedLimitKBps : 1024)
    }

    function openMagnetDialog() {
        magnetDialog.field.text = Torrents.magnetPrefill(clipboard.currentUrl())
        magnetDialog.open()
        magnetDialog.field.forceActiveFocus()
        magnetDialog.field.selectAll()
    }

    // "Paste": the clipboard's web link, else whatever the field itself pastes (a magnet link).
    function pasteIntoMagnetField() {
        const link = clipboard.currentUrl()
        if (link)
            magnetDialog.field.text = link
        else
            magnetDialog.field.paste()
    }

    function addMagnetLink() {
        const link = magnetDialog.field.text.trim()
        if (link.length === 0)
            return
        app.addDownload(link)
        magnetDialog.close()
    }

    // Dropped .torrent files wait in the main window's queue; the first goes at once unless the
    // import dialog is open (it takes the next one as it closes).
    function dropUrls(urls) {
        const paths = Routing.droppedTorrentPaths(urls)
        if (paths.length === 0 || !window)
            return false
        window.droppedTorrentQueue = window.droppedTorrentQueue.concat(paths)
        if (!(importDialogLoader && importDialogLoader.active)) {
            const queue = window.droppedTorrentQueue.slice()
            const next = queue.shift()
            window.droppedTorrentQueue = queue
            app.addDownload(next)
        }
        return true
    }

    onVisibleChanged: {
        refreshFiles()
        if (visible)
            torrentList.forceActiveFocus()
    }
    onDetailsTabChanged: refreshFiles()

    Timer {
        id: detailsTimer
        interval: 500
        repeat: true
        running: page.visible && page.selectedTaskId >= 0
        onTriggered: page.refreshDetails()
    }
    Timer {
        id: snapTimer
        interval: 1000
        repeat: true
        triggeredOnStart: true
        running: page.visible
        onTriggered: page.snapSelection()
    }
    Timer {
        interval: 1000
        repeat: true
        triggeredOnStart: true
        running: page.visible
        onTriggered: page.refreshSpeeds()
    }

    // ---- layout ----

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 10

        // Header: title, seeding and queue pills, the speed figure.
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            Column {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    width: parent.width
                    text: qsTr("TORRENT")
                    textFormat: Text.PlainText
                    font.family: Theme.uiFont
                    font.pixelSize: 20 * page.s
                    font.bold: true
                    color: Theme.textPrimary
                }
                TorrentCaption {
                    width: parent.width
                    text: qsTr("Monitor torrent transfers, peers, progress, and file activity in real time.")
                    color: Theme.textMuted
                }
            }
            TorrentPill {
                id: seedingPill
                objectName: "seedingPill"
                active: true
                tint: page.app.disableSeeding ? Theme.danger : Theme.success
                label: page.app.disableSeeding ? qsTr("SEEDING OFF") : qsTr("SEEDING ON")
                tip: page.app.disableSeeding ? qsTr("Seeding is disabled. Click to enable background seeding.")
                                             : qsTr("Seeding is active. Click to disable seeding and save bandwidth.")
                onClicked: page.app.disableSeeding = !page.app.disableSeeding
            }
            TorrentPill {
                id: queuePill
                objectName: "queuePill"
                active: queuePopup.visible
                label: qsTr("Queue") + (page.app.maxActiveTorrents > 0 ? " · " + page.app.maxActiveTorrents : "")
                tip: qsTr("Torrent queue & auto-start settings")
                onClicked: queuePopup.visible ? queuePopup.close() : queuePopup.open()
            }
            Text {
                objectName: "speedFigure"
                Layout.preferredWidth: 190 * page.s
                horizontalAlignment: Text.AlignRight
                text: "↓ " + page.downSpeedText + "   ↑ " + page.upSpeedText
                textFormat: Text.PlainText
                font.family: Theme.uiFont
                font.pixelSize: 12 * page.s
                font.bold: true
                color: Theme.textSecondary
                elide: Text.ElideLeft
            }
        }

        // Toolbar.
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            TorrentGlyphButton {
                objectName: "startButton"
                icon: "▶"
                label: qsTr("Start")
                enabled: page.selectedTaskId >= 0
                onClicked: page.startTask(page.selectedTaskId)
            }
            TorrentGlyphButton {
                objectName: "stopButton"
                icon: "⏸"
                label: qsTr("Stop")
                enabled: page.selectedTaskId >= 0
                onClicked: page.taskModel.pauseTask(page.selectedTaskId)
            }
            TorrentGlyphButton {
                objectName: "refreshButton"
                icon: "⟳"
                label: qsTr("Refresh")
                onClicked: page.app.tasksChanged()
            }
            TorrentGlyphButton {
                objectName: "stopAllButton"
                icon: "⏹"
                label: qsTr("Stop All")
                onClicked: page.taskModel.pauseAllTorrents()
            }
            Rectangle {
                Layout.preferredWidth: 1
                Layout.preferredHeight: 24
                color: Theme.border
            }
            TorrentGlyphButton {
                objectName: "addFileButton"
                icon: "+"
                label: qsTr("Add File")
                onClicked: page.addFromFile()
            }
            TorrentGlyphButton {
                objectName: "pasteMagnetButton"
                icon: "🧲"
                label: qsTr("Paste Magnet")
                onClicked: page.openMagnetDialog()
            }
            Item { Layout.fillWidth: true }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 12

            // Left column: filter, search and the torrent list.
            ColumnLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 8
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    TorrentPill {
                        objectName: "filterAll"
                        Layout.minimumWidth: implicitWidth
                        label: qsTr("All")
                        active: page.filterMode === 0
                        onClicked: page.filterMode = 0
                    }
                    TorrentPill {
                        objectName: "filterActive"
                        Layout.minimumWidth: implicitWidth
                        label: qsTr("Active")
                        active: page.filterMode === 1
                        onClicked: page.filterMode = 1
                    }
                    TorrentPill {
                        objectName: "filterCompleted"
                        Layout.minimumWidth: implicitWidth
                        label: qsTr("Completed")
                        active: page.filterMode === 2
                        onClicked: page.filterMode = 2
                    }
                    TextField {
                        id: searchField
                        objectName: "torrentSearchField"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 120
                        Layout.preferredHeight: 32
                        placeholderText: qsTr("Search torrents...")
                        placeholderTextColor: Theme.textMuted
                        color: Theme.textPrimary
                        selectionColor: Theme.accent
                        selectedTextColor: Theme.accentText
                        font.family: Theme.uiFont
                        font.pixelSize: 12 * page.s
                        horizontalAlignment: Text.AlignLeft
                        onTextChanged: page.searchQuery = text.toLowerCase()
                        background: Rectangle {
                            radius: 10
                            color: Theme.surface
                            border.width: searchField.activeFocus ? 2 : 1
                            border.color: searchField.activeFocus ? Theme.accent : Theme.border
                        }
                        FieldRightClickMenu {}
                    }
                }

                Item {
                    Layout.fillWidth: true
                    Layout.fillHeight: true

                    ListView {
                        id: torrentList
                        objectName: "torrentList"
                        anchors.fill: parent
                        clip: true
                        // Only the torrents that match the filter and the search have a delegate.
                        model: TaskFilterModel {
                            id: torrentRows
                            source: page.taskModel
                            kind: TaskFilterModel.Torrents
                            filterMode: page.filterMode
                            searchText: page.searchQuery
                        }
                        spacing: 0
                        focus: true
                        boundsBehavior: Flickable.StopAtBounds
                        // No current row: no highlight gliding after it as rows come in above.
                        currentIndex: -1
                        highlightFollowsCurrentItem: false
                        ScrollBar.vertical: ScrollBar {}

                        function scrollBy(dy) {
                            const top = originY
                            const bottom = Math.max(originY, originY + contentHeight - height)
                            contentY = Math.max(top, Math.min(bottom, contentY + dy))
                        }
                        Keys.onPressed: (event) => {
                            const step = Math.max(40, height - 40)
                            if (event.key === Qt.Key_Up) torrentList.scrollBy(-80)
                            else if (event.key === Qt.Key_Down) torrentList.scrollBy(80)
                            else if (event.key === Qt.Key_PageUp) torrentList.scrollBy(-step)
                            else if (event.key === Qt.Key_PageDown) torrentList.scrollBy(step)
                            else if (event.key === Qt.Key_Home) torrentList.positionViewAtBeginning()
                            else if (event.key === Qt.Key_End) torrentList.positionViewAtEnd()
                            else return
                            event.accepted = true
                        }

                        delegate: Item {
                            id: rowItem
                            required property var taskId
                            required property string name
                            required property bool isTorrent
                            required property string status
                            required property int seeders
                            required property int leechers
                            required property var downloaded
                            required property string size
                            required property real progress
                            required property string speed
                            required property string timeLeft
                            required property string url
                            required property string savePath
                            required property var speedLimit
                            required property var total
                            // The whole torrent's size while its choice skips every file (asked
                            // only while nothing is wanted, and again after a change of the choice
                            // on this page), else -1.
                            readonly property real unselectedSize: Number(total) === 0 && page.selectionRevision >= 0
                                                                   ? Number(page.app.torrentSizeIfNothingSelected(Number(taskId))) : -1
                            readonly property bool nothingSelected: unselectedSize >= 0
                            readonly property string sizeText: nothingSelected ? page.app.humanSize(unselectedSize) : size
                            readonly property bool selected: Number(taskId) === page.selectedTaskId
                            readonly property bool finished: status === "COMPLETED" || status === "SEEDING"
                            readonly property var task: ({ id: Number(taskId), name: name, url: url, status: status,
                                                           size: size, savePath: savePath, seeders: seeders,
                                                           leechers: leechers, speedLimit: Number(speedLimit) })

                            width: torrentList.width
                            // A card of at least 100 pixels and 8 of gap below it; taller when its
                            // scaled lines need more.
                            height: Math.max(100, Math.ceil(cardLines.implicitHeight) + 20) + 8

                            Binding {
                                when: rowItem.selected
                                target: page
                                property: "selectedSpeedLimit"
                                restoreMode: Binding.RestoreNone
                                value: Number(rowItem.speedLimit)
                            }

                            Rectangle {
                                objectName: "torrentCard"
                                anchors.fill: parent
                                anchors.bottomMargin: 8
                                radius: 12
                                color: rowItem.selected ? Theme.alpha(Theme.accent, 0.12)
                                                        : (cardMouse.containsMouse ? Theme.surfaceHover : Theme.surface)
                                border.width: rowItem.selected ? 2 : 1
                                border.color: rowItem.selected ? Theme.accent : Theme.border

                                ColumnLayout {
                                    id: cardLines
                                    anchors.fill: parent
                                    anchors.margins: 10
                                    spacing: 4
                                    RowLayout {
                                        Layout.fillWidth: true
                                        spacing: 8
                                        Text {
                                            Layout.fillWidth: true
                                            text: rowItem.name
                                            textFormat: Text.PlainText
                                            font.family: Theme.uiFont
                                            font.pixelSize: 13 * page.s
                                            font.bold: true
                                            color: Theme.textPrimary
                                            elide: Text.ElideMiddle
                                        }
                                        Rectangle {
                                            objectName: "statusBadgeBox"
                                            implicitWidth: badgeText.implicitWidth + 14
                                            implicitHeight: Math.max(20, Math.ceil(badgeText.implicitHeight) + 4)
                                            radius: 6
                                            color: Theme.alpha(rowItem.finished ? Theme.success : Theme.accent, 0.15)
                                            Text {
                                                id: badgeText
                                                anchors.centerIn: parent
                                                objectName: "statusBadge"
                                                text: page.app.trans(rowItem.status)
                                                textFormat: Text.PlainText
                                                font.family: Theme.uiFont
                                                font.pixelSize: 9 * page.s
                                                font.bold: true
                                                color: rowItem.finished ? Theme.success : Theme.accent
                                            }
                                        }
                                        Text {
                                            objectName: "cardProgress"
                                            text: rowItem.nothingSelected ? qsTr("Nothing selected")
                                                                          : Torrents.ltr(Math.round(rowItem.progress * 100) + "%")
                                            textFormat: Text.PlainText
                                            font.family: Theme.uiFont
                                            font.pixelSize: 12 * page.s
                                            font.bold: true
                                            color: Theme.textPrimary
                                        }
                                    }
                                    TorrentCaption {
                                        Layout.fillWidth: true
                                        objectName: "peerLine"
                                        text: rowItem.nothingSelected
                                              ? qsTr("Peers: ") + Torrents.ltr(rowItem.seeders + " / " + rowItem.leechers + "  \u2022  " + rowItem.sizeText)
                                              : Torrents.peerLine(qsTr("Peers: "), rowItem.seeders, rowItem.leechers,
                                                                  page.app.humanSize(rowItem.downloaded), rowItem.size)
                                    }
                                    RowLayout {
                                        Layout.fillWidth: true
                                        spacing: 12
                                        TorrentCaption {
                                            visible: rowItem.status === "DOWNLOADING"
                                            text: rowItem.speed
                                            color: Theme.accent
                                        }
                                        TorrentCaption {
                                            visible: rowItem.status === "DOWNLOADING" && rowItem.timeLeft !== "—" && rowItem.timeLeft !== ""
                                            text: qsTr("ETA: ") + Torrents.ltr(rowItem.timeLeft)
                                        }
                                        Item { Layout.fillWidth: true }
                                        TorrentCaption { objectName: "cardSize"; text: rowItem.sizeText }
                                    }
                                    Rectangle {
                                        Layout.fillWidth: true
                                        Layout.preferredHeight: 5
                                        radius: 3
                                        color: Theme.alpha(Theme.textMuted, 0.2)
                                        Rectangle {
                                            width: rowItem.nothingSelected ? 0 : parent.width * Math.max(0, Math.min(1, rowItem.progress))
                                            height: parent.height
                                            radius: 3
                                            color: rowItem.finished ? Theme.success : Theme.accent
                                        }
                                    }
                                }

                                MouseArea {
                                    id: cardMouse
                                    anchors.fill: parent
                                    hoverEnabled: true
                                    acceptedButtons: Qt.LeftButton | Qt.RightButton
                                    onClicked: (mouse) => {
                                        page.selectTask(Number(rowItem.taskId))
                                        if (mouse.button === Qt.RightButton) {
                                            contextMenu.task = rowItem.task
                                            contextMenu.popup()
                                        }
                                    }
                                    onDoubleClicked: (mouse) => {
                                        if (mouse.button !== Qt.LeftButton)
                                            return
                                        if (rowItem.finished)
                                            page.taskModel.openFile(Number(rowItem.taskId))
                                        else if (page.window && typeof page.window.openProgressWindow === "function")
                                            page.window.openProgressWindow(Number(rowItem.taskId))
                                    }
                                }
                            }
                        }
                    }

                    EmptyState {
                        objectName: "torrentEmptyState"
                        anchors.fill: parent
                        visible: torrentRows.sourceCount === 0
                    }
                }
            }

            TorrentDetailsPanel {
                id: detailsPanel
                page: page
                Layout.preferredWidth: (page.window ? page.window.width : page.width) * 0.38
                Layout.fillHeight: true
            }
        }
    }

    // The delete dialog of the torrent front, created the first time it is needed.
    Loader {
        id: deleteDialogLoader
        active: false
        source: page.deleteDialogSource
    }
    Connections {
        target: page.app
        ignoreUnknownSignals: true
        function onTorrentFileTreeReady(taskId) {
            if (taskId !== page._filesAwaited)
                return
            page._filesAwaited = -1
            // Only a large tree is built elsewhere. The garbage of the trees before it is
            // collected once before its columns arrive, not by the collections their arrival
            // would start one after another.
            gc()
            const tree = page.app.torrentFileTree(taskId)
            if (tree)
                page.takeFileTree(tree, page._awaitStarted)
        }
        // A large .torrent file's trackers, read on a helper thread.
        function onTorrentFileTrackersRead(path) {
            if (page.selectedTask === null)
                return
            page._trackersKey = ""
            page.refreshTrackers(page.selectedTask)
        }
    }
    Connections {
        target: deleteDialogLoader.item
        ignoreUnknownSignals: true
        function onRemoved(taskId) { page.onTorrentRemoved(taskId) }
    }

    TorrentQueuePopup {
        id: queuePopup
        page: page
        parent: queuePill
    }

    TorrentContextMenu {
        id: contextMenu
        page: page
    }

    TorrentMagnetDialog {
        id: magnetDialog
        page: page
    }

    // ---- drops ----

    DropArea {
        id: dropArea
        anchors.fill: parent
        keys: ["text/uri-list"]
        onEntered: (drag) => { drag.accepted = drag.hasUrls && Routing.dragHasTorrent(drag.urls) }
        onDropped: (drop) => {
            if (page.dropUrls(drop.urls))
                drop.acceptProposedAction()
        }
    }

    Rectangle {
        id: dropOverlay
        objectName: "dropOverlay"
        anchors.fill: parent
        anchors.margins: 8
        visible: dropArea.containsDrag
        radius: 16
        color: Theme.alpha(Theme.background, 0.92)
        border.width: 2
        border.color: Theme.accent
        Column {
            anchors.centerIn: parent
            spacing: 8
            Text { anchors.horizontalCenter: parent.horizontalCenter; text: "🌀"; font.pixelSize: 40 }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("Drop Torrent File Here")
                textFormat: Text.PlainText
                font.family: Theme.uiFont
                font.pixelSize: 18 * page.s
                font.bold: true
                color: Theme.textPrimary
            }
            TorrentCaption {
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("Release to open the Import Torrent dialog")
            }
        }
    }
}
