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
    property var torrentFiles: []
    property int detailsTab: 0
    property real lastDownloadingId: -1
    property int filterMode: 0
    property string searchQuery: ""
    // The selected task's per-task limit in KB/s, from its list row.
    property real selectedSpeedLimit: 0
    // The selected torrent's own announce addresses, read once per task.
    property var selectedTrackers: []
    property string _trackersKey: ""

    // The file tree: rows rebuilt only when the paths or the selection change, their progress
    // on every refresh.
    property var fileRows: []
    property var fileRowProgress: []
    property var _fileStructure: null

    property string downSpeedText: "0 B/s"
    property string upSpeedText: "0 B/s"

    readonly property alias torrentList: torrentList
    readonly property alias fileTree: fileTree
    readonly property alias contextMenu: contextMenu
    readonly property alias queuePopup: queuePopup
    readonly property alias magnetDialog: magnetDialog
    readonly property alias magnetField: magnetDialog.field
    readonly property alias startTimeField: queuePopup.startTimeField
    readonly property alias speedLimitField: speedLimitField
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
        applyFiles([])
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
        selectedTrackers = Torrents.taskTrackers(details.url, function(path) { return page.app.getTorrentDetails(path) })
    }

    function refreshFiles() {
        if (selectedTaskId >= 0 && detailsTab === 0 && visible)
            applyFiles(app.getTorrentFiles(selectedTaskId))
        else
            applyFiles([])
    }

    function applyFiles(files) {
        const list = files ? files : []
        if (!Torrents.sameStructure(_fileStructure, list)) {
            _fileStructure = Torrents.structureOf(list)
            fileRows = Torrents.buildFileTree(list)
        }
        torrentFiles = list
        fileRowProgress = Torrents.rowProgress(fileRows, list)
    }

    function setFileChecked(index, checked) {
        app.setTorrentFilePriority(selectedTaskId, index, checked ? 4 : 0)
        refreshFiles()
    }

    // A folder's box covers the files below its full path.
    function toggleFolder(row) {
        const priority = row.selected ? 0 : 4
        const indices = Torrents.folderFileIndices(torrentFiles, row.path)
        for (let i = 0; i < indices.length; ++i)
            app.setTorrentFilePriority(selectedTaskId, indices[i], priority)
        refreshFiles()
    }

    function setAllFiles(priority) {
        for (let i = 0; i < torrentFiles.length; ++i)
            app.setTorrentFilePriority(selectedTaskId, Number(torrentFiles[i].index), priority)
        refreshFiles()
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
        const lines = [qsTr("Name: ") + task.name, qsTr("Size: ") + task.size, qsTr("Status: ") + task.status,
                       qsTr("Save Path: ") + task.savePath,
                       qsTr("Peers: ") + task.seeders + " / " + task.leechers]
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

    // ---- building blocks ----

    // A toolbar button with a glyph for its icon.
    component PageToolButton: TorrentToolButton {
        id: tool
        property string icon: ""
        Text {
            width: 14
            height: 14
            text: tool.icon
            font.pixelSize: 12
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: tool.hovered ? Theme.accent : Theme.textSecondary
        }
    }

    // A rounded pill with a caption; `active` fills it with `tint`.
    component Pill: Rectangle {
        id: pill
        property string label: ""
        property color tint: Theme.accent
        property bool active: false
        property string tip: ""
        signal clicked()
        implicitWidth: pillText.implicitWidth + 24
        implicitHeight: 30
        radius: 15
        color: active ? Theme.alpha(tint, 0.16) : (pillMouse.containsMouse ? Theme.surfaceHover : Theme.surface)
        border.width: 1
        border.color: active ? Theme.alpha(tint, 0.6) : Theme.border
        Accessible.role: Accessible.Button
        Accessible.name: label
        Text {
            id: pillText
            anchors.centerIn: parent
            text: pill.label
            textFormat: Text.PlainText
            font.family: Theme.uiFont
            font.pixelSize: 11 * page.s
            font.bold: true
            color: pill.active ? pill.tint : Theme.textSecondary
        }
        MouseArea {
            id: pillMouse
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: pill.clicked()
        }
        ToolTip.visible: tip.length > 0 && pillMouse.containsMouse
        ToolTip.delay: 600
        ToolTip.text: tip
    }

    // A small label-and-value card of the details panel.
    component InfoCard: Rectangle {
        id: card
        property string caption: ""
        property string value: ""
        implicitHeight: 52
        radius: 10
        color: Theme.surface
        border.width: 1
        border.color: Theme.border
        Column {
            anchors.fill: parent
            anchors.margins: 8
            spacing: 2
            Text {
                width: parent.width
                text: card.caption
                textFormat: Text.PlainText
                font.family: Theme.uiFont
                font.pixelSize: 9 * page.s
                font.bold: true
                color: Theme.textMuted
                elide: Text.ElideRight
            }
            Text {
                width: parent.width
                text: card.value
                textFormat: Text.PlainText
                font.family: Theme.uiFont
                font.pixelSize: 13 * page.s
                font.bold: true
                color: Theme.textPrimary
                elide: Text.ElideRight
            }
        }
    }

    component Caption: Text {
        textFormat: Text.PlainText
        font.family: Theme.uiFont
        font.pixelSize: 11 * page.s
        color: Theme.textSecondary
        elide: Text.ElideRight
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
                Caption {
                    width: parent.width
                    text: qsTr("Monitor torrent transfers, peers, progress, and file activity in real time.")
                    color: Theme.textMuted
                }
            }
            Pill {
                id: seedingPill
                objectName: "seedingPill"
                active: true
                tint: page.app.disableSeeding ? Theme.danger : Theme.success
                label: page.app.disableSeeding ? qsTr("SEEDING OFF") : qsTr("SEEDING ON")
                tip: page.app.disableSeeding ? qsTr("Seeding is disabled. Click to enable background seeding.")
                                             : qsTr("Seeding is active. Click to disable seeding and save bandwidth.")
                onClicked: page.app.disableSeeding = !page.app.disableSeeding
            }
            Pill {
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
            PageToolButton {
                objectName: "startButton"
                icon: "▶"
                label: qsTr("Start")
                enabled: page.selectedTaskId >= 0
                onClicked: page.startTask(page.selectedTaskId)
            }
            PageToolButton {
                objectName: "stopButton"
                icon: "⏸"
                label: qsTr("Stop")
                enabled: page.selectedTaskId >= 0
                onClicked: page.taskModel.pauseTask(page.selectedTaskId)
            }
            PageToolButton {
                objectName: "refreshButton"
                icon: "⟳"
                label: qsTr("Refresh")
                onClicked: page.app.tasksChanged()
            }
            PageToolButton {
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
            PageToolButton {
                objectName: "addFileButton"
                icon: "+"
                label: qsTr("Add File")
                onClicked: page.addFromFile()
            }
            PageToolButton {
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
                    Pill {
                        objectName: "filterAll"
                        Layout.minimumWidth: implicitWidth
                        label: qsTr("All")
                        active: page.filterMode === 0
                        onClicked: page.filterMode = 0
                    }
                    Pill {
                        objectName: "filterActive"
                        Layout.minimumWidth: implicitWidth
                        label: qsTr("Active")
                        active: page.filterMode === 1
                        onClicked: page.filterMode = 1
                    }
                    Pill {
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
                            readonly property bool selected: Number(taskId) === page.selectedTaskId
                            readonly property bool finished: status === "COMPLETED" || status === "SEEDING"
                            readonly property var task: ({ id: Number(taskId), name: name, url: url, status: status,
                                                           size: size, savePath: savePath, seeders: seeders,
                                                           leechers: leechers, speedLimit: Number(speedLimit) })

                            width: torrentList.width
                            height: 108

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
                                            implicitWidth: badgeText.implicitWidth + 14
                                            implicitHeight: 20
                                            radius: 6
                                            color: Theme.alpha(rowItem.finished ? Theme.success : Theme.accent, 0.15)
                                            Text {
                                                id: badgeText
                                                anchors.centerIn: parent
                                                text: rowItem.status
                                                textFormat: Text.PlainText
                                                font.family: Theme.uiFont
                                                font.pixelSize: 9 * page.s
                                                font.bold: true
                                                color: rowItem.finished ? Theme.success : Theme.accent
                                            }
                                        }
                                        Text {
                                            text: Math.round(rowItem.progress * 100) + "%"
                                            textFormat: Text.PlainText
                                            font.family: Theme.uiFont
                                            font.pixelSize: 12 * page.s
                                            font.bold: true
                                            color: Theme.textPrimary
                                        }
                                    }
                                    Caption {
                                        Layout.fillWidth: true
                                        text: qsTr("Peers: ") + rowItem.seeders + " / " + rowItem.leechers + "  •  "
                                              + page.app.humanSize(rowItem.downloaded) + " / " + rowItem.size
                                    }
                                    RowLayout {
                                        Layout.fillWidth: true
                                        spacing: 12
                                        Caption {
                                            visible: rowItem.status === "DOWNLOADING"
                                            text: rowItem.speed
                                            color: Theme.accent
                                        }
                                        Caption {
                                            visible: rowItem.status === "DOWNLOADING" && rowItem.timeLeft !== "—" && rowItem.timeLeft !== ""
                                            text: qsTr("ETA: ") + rowItem.timeLeft
                                        }
                                        Item { Layout.fillWidth: true }
                                        Caption { text: rowItem.size }
                                    }
                                    Rectangle {
                                        Layout.fillWidth: true
                                        Layout.preferredHeight: 5
                                        radius: 3
                                        color: Theme.alpha(Theme.textMuted, 0.2)
                                        Rectangle {
                                            width: parent.width * Math.max(0, Math.min(1, rowItem.progress))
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

            // Details panel.
            Rectangle {
                id: detailsPanel
                objectName: "detailsPanel"
                Layout.preferredWidth: (page.window ? page.window.width : page.width) * 0.38
                Layout.fillHeight: true
                radius: 14
                color: Theme.alpha(Theme.surface, 0.6)
                border.width: 1
                border.color: Theme.border

                Column {
                    objectName: "noSelection"
                    anchors.centerIn: parent
                    width: parent.width - 40
                    spacing: 8
                    visible: page.selectedTask === null
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "🌀"
                        font.pixelSize: 34
                    }
                    Text {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: qsTr("Torrent Details")
                        textFormat: Text.PlainText
                        font.family: Theme.uiFont
                        font.pixelSize: 15 * page.s
                        font.bold: true
                        color: Theme.textPrimary
                    }
                    Caption {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.WordWrap
                        elide: Text.ElideNone
                        text: qsTr("Select a torrent job from the left panel to monitor active seeds, DHT networking, UPnP configurations, and sequential stream toggle.")
                        color: Theme.textMuted
                    }
                }

                ColumnLayout {
                    id: selectionDetails
                    objectName: "selectionDetails"
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 6
                    visible: page.selectedTask !== null
                    readonly property var task: page.selectedTask ? page.selectedTask : ({})

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 6
                        Caption { text: qsTr("Download Location:") }
                        Caption {
                            Layout.fillWidth: true
                            text: selectionDetails.task.savePath !== undefined ? String(selectionDetails.task.savePath) : ""
                            elide: Text.ElideMiddle
                            color: Theme.textPrimary
                        }
                        PageToolButton {
                            implicitHeight: 26
                            icon: "📁"
                            label: qsTr("Open Folder")
                            onClicked: page.taskModel.openFolder(page.selectedTaskId)
                        }
                    }
                    Text {
                        objectName: "detailsName"
                        Layout.fillWidth: true
                        text: selectionDetails.task.name !== undefined ? String(selectionDetails.task.name) : ""
                        textFormat: Text.PlainText
                        font.family: Theme.uiFont
                        font.pixelSize: 14 * page.s
                        font.bold: true
                        color: Theme.textPrimary
                        elide: Text.ElideMiddle
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 6
                        Caption {
                            objectName: "detailsStatus"
                            text: qsTr("Status: ") + (selectionDetails.task.status !== undefined ? selectionDetails.task.status : "")
                        }
                        Item { Layout.fillWidth: true }
                        Caption { text: qsTr("Speed Limit (KB/s):") }
                        TextField {
                            id: speedLimitField
                            objectName: "speedLimitField"
                            Layout.preferredWidth: 96
                            Layout.preferredHeight: 26
                            text: String(page.selectedSpeedLimit)
                            placeholderText: "0 (" + qsTr("unlimited") + ")"
                            placeholderTextColor: Theme.textMuted
                            color: Theme.textPrimary
                            font.family: Theme.uiFont
                            font.pixelSize: 11 * page.s
                            inputMethodHints: Qt.ImhDigitsOnly
                            onEditingFinished: page.commitSpeedLimit(text)
                            background: Rectangle {
                                radius: 6
                                color: Theme.surface
                                border.width: 1
                                border.color: speedLimitField.activeFocus ? Theme.accent : Theme.border
                            }
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 6
                        readonly property string status: selectionDetails.task.status !== undefined ? selectionDetails.task.status : ""
                        ActionButton {
                            objectName: "resumeButton"
                            visible: parent.status === "PAUSED" || parent.status === "IMPORTED"
                            implicitHeight: 30
                            primary: true
                            label: qsTr("Resume")
                            onClicked: page.resumeSelected()
                        }
                        ActionButton {
                            objectName: "pauseButton"
                            visible: !(parent.status === "PAUSED" || parent.status === "IMPORTED")
                            implicitHeight: 30
                            label: qsTr("Pause")
                            onClicked: page.pauseSelected()
                        }
                        ActionButton {
                            implicitHeight: 30
                            label: qsTr("Open Folder")
                            onClicked: page.taskModel.openFolder(page.selectedTaskId)
                        }
                        ActionButton {
                            objectName: "removeButton"
                            implicitHeight: 30
                            danger: true
                            label: qsTr("Remove")
                            onClicked: page.openDeleteDialog(page.selectedTaskId)
                        }
                        Item { Layout.fillWidth: true }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        InfoCard {
                            Layout.fillWidth: true
                            caption: qsTr("DOWNLOAD SPEED")
                            value: page.selectedTask && page.selectedTask.speed ? page.selectedTask.speed : "0 B/s"
                        }
                        InfoCard {
                            Layout.fillWidth: true
                            caption: qsTr("UPLOAD SPEED")
                            value: page.selectedTask && page.selectedTask.uploadSpeed ? page.selectedTask.uploadSpeed : "0 B/s"
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 6
                        Pill {
                            objectName: "filesTab"
                            Layout.minimumWidth: implicitWidth
                            label: qsTr("Torrent File Content")
                            active: page.detailsTab === 0
                            onClicked: page.detailsTab = 0
                        }
                        Pill {
                            objectName: "networkTabButton"
                            Layout.minimumWidth: implicitWidth
                            label: qsTr("Network")
                            active: page.detailsTab === 1
                            onClicked: page.detailsTab = 1
                        }
                        Item { Layout.fillWidth: true }
                    }

                    // Files tab.
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        visible: page.detailsTab === 0
                        spacing: 4
                        RowLayout {
                            Layout.fillWidth: true
                            visible: page.torrentFiles.length > 0
                            spacing: 6
                            ActionButton {
                                objectName: "selectAllFiles"
                                implicitHeight: 26
                                label: qsTr("Select All")
                                onClicked: page.setAllFiles(4)
                            }
                            ActionButton {
                                objectName: "deselectAllFiles"
                                implicitHeight: 26
                                label: qsTr("Deselect All")
                                onClicked: page.setAllFiles(0)
                            }
                            Item { Layout.fillWidth: true }
                            Caption {
                                text: qsTr("Total Size: ") + (page.selectedTask && page.selectedTask.size ? page.selectedTask.size : "")
                            }
                        }
                        ListView {
                            id: fileTree
                            objectName: "fileTree"
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            visible: page.torrentFiles.length > 0
                            clip: true
                            model: page.fileRows
                            boundsBehavior: Flickable.StopAtBounds
                            ScrollBar.vertical: ScrollBar {}
                            delegate: Item {
                                id: fileRow
                                required property var modelData
                                required property int index
                                readonly property real progress: page.fileRowProgress[index] !== undefined ? page.fileRowProgress[index] : 0
                                width: fileTree.width
                                height: 30
                                RowLayout {
                                    anchors.fill: parent
                                    anchors.leftMargin: fileRow.modelData.depth * 16
                                    anchors.rightMargin: 8
                                    spacing: 6
                                    Rectangle {
                                        objectName: "fileCheckBox"
                                        Layout.preferredWidth: 16
                                        Layout.preferredHeight: 16
                                        width: 16
                                        height: 16
                                        radius: 4
                                        color: fileRow.modelData.selected ? Theme.accent : "transparent"
                                        border.width: 1
                                        border.color: fileRow.modelData.selected ? Theme.accent : Theme.textMuted
                                        Text {
                                            anchors.centerIn: parent
                                            text: "✓"
                                            visible: fileRow.modelData.selected
                                            font.pixelSize: 11
                                            font.bold: true
                                            color: Theme.accentText
                                        }
                                        MouseArea {
                                            anchors.fill: parent
                                            anchors.margins: -4
                                            cursorShape: Qt.PointingHandCursor
                                            onClicked: fileRow.modelData.isFolder ? page.toggleFolder(fileRow.modelData)
                                                                                  : page.setFileChecked(fileRow.modelData.index, !fileRow.modelData.selected)
                                        }
                                    }
                                    Text {
                                        text: Torrents.fileIcon(fileRow.modelData.name, fileRow.modelData.isFolder)
                                        font.pixelSize: 13
                                    }
                                    Text {
                                        Layout.fillWidth: true
                                        text: fileRow.modelData.name
                                        textFormat: Text.PlainText
                                        font.family: Theme.uiFont
                                        font.pixelSize: 11 * page.s
                                        font.bold: fileRow.modelData.isFolder
                                        color: Theme.textPrimary
                                        elide: Text.ElideRight
                                    }
                                    Row {
                                        id: barBox
                                        spacing: 6
                                        visible: !fileRow.modelData.isFolder && fileRow.modelData.selected && fileRow.progress > 0
                                        Rectangle {
                                            anchors.verticalCenter: parent.verticalCenter
                                            width: 36
                                            height: 4
                                            radius: 2
                                            color: Theme.alpha(Theme.textMuted, 0.25)
                                            Rectangle {
                                                width: parent.width * Math.min(1, fileRow.progress)
                                                height: parent.height
                                                radius: 2
                                                color: Theme.accent
                                            }
                                        }
                                        Text {
                                            anchors.verticalCenter: parent.verticalCenter
                                            text: Math.round(fileRow.progress * 100) + "%"
                                            font.pixelSize: 10 * page.s
                                            color: Theme.textSecondary
                                        }
                                    }
                                    Text {
                                        id: sizeText
                                        text: Torrents.formatSize(fileRow.modelData.size)
                                        textFormat: Text.PlainText
                                        font.family: Theme.uiFont
                                        font.pixelSize: 10 * page.s
                                        color: Theme.textMuted
                                    }
                                }
                            }
                        }
                        Column {
                            objectName: "noFiles"
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            visible: page.torrentFiles.length === 0
                            spacing: 6
                            readonly property bool waiting: page.selectedTask !== null
                                                            && (String(page.selectedTask.url).toLowerCase().startsWith("magnet:")
                                                                || page.selectedTask.status === "READY")
                            readonly property bool magnet: page.selectedTask !== null
                                                           && String(page.selectedTask.url).toLowerCase().startsWith("magnet:")
                            Item { width: 1; height: 16 }
                            Text {
                                anchors.horizontalCenter: parent.horizontalCenter
                                text: "🌀"
                                font.pixelSize: 26
                            }
                            Text {
                                width: parent.width
                                horizontalAlignment: Text.AlignHCenter
                                text: parent.waiting ? qsTr("Retrieving torrent metadata... Please wait.") : qsTr("No files found.")
                                textFormat: Text.PlainText
                                wrapMode: Text.WordWrap
                                font.family: Theme.uiFont
                                font.pixelSize: 12 * page.s
                                font.bold: true
                                color: Theme.textPrimary
                            }
                            Caption {
                                width: parent.width
                                horizontalAlignment: Text.AlignHCenter
                                wrapMode: Text.WordWrap
                                elide: Text.ElideNone
                                text: parent.magnet ? qsTr("Connecting to peers to download metadata block...")
                                                    : qsTr("This torrent contains no downloadable files.")
                                color: Theme.textMuted
                            }
                        }
                    }

                    // Network tab.
                    Flickable {
                        objectName: "networkTab"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        visible: page.detailsTab === 1
                        clip: true
                        contentHeight: networkColumn.implicitHeight
                        boundsBehavior: Flickable.StopAtBounds
                        ScrollBar.vertical: ScrollBar {}
                        Column {
                            id: networkColumn
                            width: parent.width
                            spacing: 8
                            readonly property var task: page.selectedTask
                            readonly property int seeds: task && task.seeders !== undefined ? Number(task.seeders) : 0
                            readonly property int peers: task && task.leechers !== undefined ? Number(task.leechers) : 0
                            GridLayout {
                                width: parent.width
                                columns: width > 500 ? 2 : 1
                                columnSpacing: 8
                                rowSpacing: 8
                                InfoCard {
                                    Layout.fillWidth: true
                                    caption: qsTr("Seeds")
                                    value: networkColumn.seeds + qsTr(" connected")
                                }
                                InfoCard {
                                    Layout.fillWidth: true
                                    caption: qsTr("Peers")
                                    value: networkColumn.peers + qsTr(" connected")
                                }
                                InfoCard {
                                    Layout.fillWidth: true
                                    caption: qsTr("Connections")
                                    value: networkColumn.task ? (networkColumn.seeds + networkColumn.peers) + qsTr(" active / 50 max")
                                                              : "0" + qsTr(" active")
                                }
                                InfoCard {
                                    Layout.fillWidth: true
                                    caption: qsTr("Download Speed")
                                    value: networkColumn.task && networkColumn.task.speed ? networkColumn.task.speed : "0 B/s"
                                }
                                InfoCard {
                                    Layout.fillWidth: true
                                    caption: qsTr("Upload Speed")
                                    value: (networkColumn.task && networkColumn.task.uploadSpeed ? networkColumn.task.uploadSpeed : "0 B/s")
                                           + qsTr(" (Total: ") + (networkColumn.task && networkColumn.task.uploaded ? networkColumn.task.uploaded : "0 B") + ")"
                                }
                            }
                            Rectangle {
                                objectName: "trackersCard"
                                width: parent.width
                                visible: page.selectedTrackers.length > 0
                                height: trackersColumn.implicitHeight + 20
                                radius: 10
                                color: Theme.surface
                                border.width: 1
                                border.color: Theme.border
                                Column {
                                    id: trackersColumn
                                    anchors.fill: parent
                                    anchors.margins: 10
                                    spacing: 4
                                    Text {
                                        text: qsTr("Trackers Status")
                                        textFormat: Text.PlainText
                                        font.family: Theme.uiFont
                                        font.pixelSize: 11 * page.s
                                        font.bold: true
                                        color: Theme.textPrimary
                                    }
                                    Repeater {
                                        objectName: "trackerRows"
                                        model: page.selectedTrackers
                                        Caption {
                                            required property string modelData
                                            width: trackersColumn.width
                                            text: modelData
                                            elide: Text.ElideMiddle
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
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
        target: deleteDialogLoader.item
        ignoreUnknownSignals: true
        function onRemoved(taskId) { page.onTorrentRemoved(taskId) }
    }

    TorrentQueuePopup {
        id: queuePopup
        page: page
        parent: queuePill
    }

    // ---- context menu ----

    GlassMenu {
        id: contextMenu
        objectName: "torrentContextMenu"
        // The row the menu was opened for.
        property var task: ({ id: -1, name: "", url: "", status: "", size: "", savePath: "", seeders: 0, leechers: 0, speedLimit: 0 })
        implicitWidth: 260
        function can(item) { return Torrents.menuEnabled(item, task.status, task.url) }

        GlassMenuItem {
            text: qsTr("📊  Show Progress Window")
            enabled: contextMenu.can("progress")
            onTriggered: if (page.window && typeof page.window.openProgressWindow === "function") page.window.openProgressWindow(contextMenu.task.id)
        }
        GlassMenuItem {
            text: qsTr("▶  Resume")
            enabled: contextMenu.can("resume")
            onTriggered: page.taskModel.resumeTask(contextMenu.task.id)
        }
        GlassMenuItem {
            text: qsTr("⏸  Pause")
            enabled: contextMenu.can("pause")
            onTriggered: page.taskModel.pauseTask(contextMenu.task.id)
        }
        GlassSeparator {}
        GlassMenuItem {
            text: qsTr("↗  Open File")
            enabled: contextMenu.can("openFile")
            onTriggered: page.taskModel.openFile(contextMenu.task.id)
        }
        GlassMenuItem {
            text: qsTr("📁  Open Folder")
            onTriggered: page.taskModel.openFolder(contextMenu.task.id)
        }
        GlassMenuItem {
            text: qsTr("🔗  Copy Magnet/URL")
            enabled: contextMenu.can("copyLink")
            onTriggered: page.clipboard.setText(contextMenu.task.url)
        }
        GlassSeparator {}
        GlassMenuItem {
            text: qsTr("🔍  Force Recheck")
            enabled: contextMenu.can("recheck")
            onTriggered: page.app.forceRecheck(contextMenu.task.id)
        }
        GlassMenuItem {
            text: qsTr("⚙️  Properties")
            onTriggered: page.showProperties(contextMenu.task)
        }
        GlassMenuItem {
            text: qsTr("🔁  Redownload")
            onTriggered: if (page.window && typeof page.window.handleShowTorrentImportDialog === "function") page.window.handleShowTorrentImportDialog(contextMenu.task.url)
        }
        GlassMenuItem {
            text: qsTr("⏹  Stop")
            enabled: contextMenu.can("stop")
            onTriggered: page.taskModel.pauseTask(contextMenu.task.id)
        }
        GlassMenuItem {
            text: Number(contextMenu.task.speedLimit) > 0
                  ? qsTr("⚡  Speed: ") + contextMenu.task.speedLimit + qsTr(" KB/s — tap off")
                  : qsTr("⚡  Set Speed Limit")
            onTriggered: page.toggleRowSpeedLimit(contextMenu.task)
        }
        GlassSeparator {}
        GlassMenuItem {
            text: qsTr("🗑  Remove Torrent")
            danger: true
            onTriggered: page.openDeleteDialog(contextMenu.task.id)
        }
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
            Caption {
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("Release to open the Import Torrent dialog")
            }
        }
    }
}
