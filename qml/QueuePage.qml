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
    // The folders of the last rebuild by name, for the folder buttons.
    property var currentFolders: ({})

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
        const grouped = Logic.getGroupedList(Logic.rowsOfTab(queuedList, currentTab))
        const folders = {}
        for (let i = 0; i < grouped.length; ++i) {
            if (grouped[i].isFolder)
                folders[grouped[i].name] = grouped[i]
        }
        currentFolders = folders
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

    function folderFiles(name) {
        const folder = currentFolders[name]
        return folder ? folder.files : []
    }
    function startFolder(name) {
        lastQueueAction = "STARTED"
        app.startFolder(name)
    }
    function pauseFolder(name) {
        lastQueueAction = "PAUSED"
        const files = folderFiles(name)
        for (let i = 0; i < files.length; ++i) {
            if (Logic.isActiveStatus(files[i].status))
                TaskModel.pauseTask(files[i].id)
        }
    }
    function stopFolder(name) {
        lastQueueAction = "STOPPED"
        const files = folderFiles(name)
        for (let i = 0; i < files.length; ++i)
            TaskModel.pauseTask(files[i].id)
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

    // ---- pieces ----

    component Caption: Text {
        textFormat: Text.PlainText
        font.family: Theme.uiFont
        font.pixelSize: 11 * page.s
        color: Theme.textSecondary
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignLeft
    }

    component Heading: Text {
        textFormat: Text.PlainText
        font.family: Theme.uiFont
        font.pixelSize: 13 * page.s
        font.bold: true
        color: Theme.textPrimary
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignLeft
    }

    component Badge: Rectangle {
        id: badge
        property string label: ""
        property color tint: Theme.textSecondary
        implicitWidth: badgeText.implicitWidth + 16
        implicitHeight: 22
        radius: 11
        color: Theme.alpha(tint, 0.14)
        border.width: 1
        border.color: Theme.alpha(tint, 0.45)
        Text {
            id: badgeText
            anchors.centerIn: parent
            text: badge.label
            textFormat: Text.PlainText
            font.family: Theme.uiFont
            font.pixelSize: 10 * page.s
            font.bold: true
            color: badge.tint
        }
    }

    component Bar: Rectangle {
        id: bar
        property real value: 0
        property color tint: Theme.accent
        implicitHeight: 6
        radius: 3
        color: Theme.alpha(Theme.textSecondary, 0.15)
        Rectangle {
            x: page.rightToLeft ? bar.width - width : 0
            width: bar.width * Math.max(0, Math.min(1, bar.value))
            height: bar.height
            radius: bar.radius
            color: bar.tint
        }
    }

    component IconButton: Rectangle {
        id: button
        property string iconKind: ""
        property real iconRotation: 0
        property string tip: ""
        property bool danger: false
        readonly property bool hovered: buttonMouse.containsMouse
        signal activated()
        implicitWidth: 28
        implicitHeight: 28
        radius: 7
        opacity: enabled ? 1.0 : 0.35
        color: hovered ? (danger ? Theme.alpha(Theme.danger, 0.16) : Theme.surfaceHover) : "transparent"
        border.width: 1
        border.color: hovered ? (danger ? Theme.danger : Theme.border) : Theme.alpha(Theme.border, 0.6)
        Accessible.role: Accessible.Button
        Accessible.name: tip
        Accessible.onPressAction: if (button.enabled) button.activated()
        LineIcon {
            anchors.centerIn: parent
            width: 14
            height: 14
            lineWidth: 1.5
            rotation: button.iconRotation
            kind: button.iconKind
            color: button.danger ? Theme.danger : (button.hovered ? Theme.textPrimary : Theme.textSecondary)
        }
        MouseArea {
            id: buttonMouse
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: button.activated()
        }
        ToolTip.visible: tip.length > 0 && buttonMouse.containsMouse
        ToolTip.delay: 400
        ToolTip.text: tip
    }

    component Segment: Rectangle {
        id: segment
        property string label: ""
        property bool current: false
        signal picked()
        implicitWidth: segmentText.implicitWidth + 28
        implicitHeight: 30
        radius: 8
        color: current ? Theme.accent : (segmentMouse.containsMouse ? Theme.surfaceHover : "transparent")
        Text {
            id: segmentText
            anchors.centerIn: parent
            text: segment.label
            textFormat: Text.PlainText
            font.family: Theme.uiFont
            font.pixelSize: 11 * page.s
            font.bold: true
            color: segment.current ? Theme.accentText : Theme.textSecondary
        }
        MouseArea {
            id: segmentMouse
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: segment.picked()
        }
    }

    component TimeField: TextField {
        implicitWidth: 90
        implicitHeight: 34
        maximumLength: 5
        validator: RegularExpressionValidator { regularExpression: /[0-9:]*/ }
        horizontalAlignment: TextInput.AlignHCenter
        font.family: Theme.uiFont
        font.pixelSize: 13
        font.bold: true
        color: Theme.textPrimary
        selectByMouse: true
        background: Rectangle {
            radius: 8
            color: Theme.background
            border.width: 1
            border.color: parent.activeFocus ? Theme.accent : Theme.border
        }
    }

    component Card: Rectangle {
        id: card
        default property alias body: cardColumn.data
        width: column.width
        implicitHeight: cardColumn.implicitHeight + 32
        radius: 12
        color: Theme.surface
        border.width: 1
        border.color: Theme.border
        GlassCardBackground { radius: 12 }
        ColumnLayout {
            id: cardColumn
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
            spacing: 12
        }
    }

    // A time on the scheduling card: title, description, the field and AM/PM.
    component TimeRow: RowLayout {
        id: timeRow
        property string title: ""
        property string description: ""
        property alias field: timeInput
        property string ampm: "PM"
        signal ampmPicked(string value)
        signal edited()
        signal returnPressed()
        Layout.fillWidth: true
        spacing: 12
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 3
            Heading { Layout.fillWidth: true; text: timeRow.title }
            Caption { Layout.fillWidth: true; text: timeRow.description; wrapMode: Text.WordWrap }
        }
        TimeField {
            id: timeInput
            onTextEdited: timeRow.edited()
            onAccepted: timeRow.returnPressed()
        }
        Row {
            spacing: 4
            Segment { objectName: "amButton"; label: "AM"; current: timeRow.ampm === "AM"; onPicked: timeRow.ampmPicked("AM") }
            Segment { objectName: "pmButton"; label: "PM"; current: timeRow.ampm === "PM"; onPicked: timeRow.ampmPicked("PM") }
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
                    Caption {
                        Layout.fillWidth: true
                        text: qsTr("Organize scheduled downloads and control how queued tasks are processed.")
                        wrapMode: Text.WordWrap
                    }
                }
                Badge {
                    objectName: "queueStatusBadge"
                    label: qsTr(page.statusText)
                    tint: page.statusText === "DOWNLOADING" || page.statusText === "COMPLETED" ? Theme.success
                        : page.statusText === "STOPPED" ? Theme.danger : Theme.textSecondary
                }
            }

            // 2. Scheduling
            Card {
                id: schedCard
                objectName: "schedCard"
                property bool expanded: false
                property bool pEnabled: false
                property string pAmpm: "PM"
                property int pPostAction: 0
                property bool pStopEnabled: false
                property string pStopAmpm: "PM"
                property bool pDirty: false
                readonly property alias startField: startRow.field
                readonly property alias stopField: stopRow.field

                function loadFromApp() {
                    pEnabled = page.app.scheduleEnabled === true
                    const start = Logic.load12h(page.app.scheduleTime, "20:00")
                    startRow.field.text = start.text
                    pAmpm = start.ampm
                    pStopEnabled = page.app.scheduleStopEnabled === true
                    const stop = Logic.load12h(page.app.scheduleStopTime, "23:00")
                    stopRow.field.text = stop.text
                    pStopAmpm = stop.ampm
                    pPostAction = Number(page.app.queuePostAction) || 0
                    pDirty = false
                }

                function applyNow() {
                    const start = Logic.normalize12h(startRow.field.text, pAmpm)
                    const stop = start.length > 0 ? Logic.normalize12h(stopRow.field.text, pStopAmpm) : ""
                    if (start.length === 0 || stop.length === 0) {
                        page.app.showNotification(qsTr("Invalid Time"), qsTr("Use H:MM, e.g. 3:15. Hour 1-12, minutes 0-59."))
                        return false
                    }
                    const enabled = pEnabled
                    const stopEnabled = pStopEnabled
                    const postAction = pPostAction
                    page.app.scheduleTime = start
                    page.app.scheduleEnabled = enabled
                    page.app.scheduleStopTime = stop
                    page.app.scheduleStopEnabled = stopEnabled
                    page.app.queuePostAction = postAction
                    loadFromApp()
                    const text = (pEnabled ? qsTr("Auto-start at %1 %2. ").arg(startRow.field.text).arg(pAmpm) : qsTr("Auto-start off. "))
                               + (pStopEnabled ? qsTr("Auto-stop at %1 %2.").arg(stopRow.field.text).arg(pStopAmpm) : qsTr("Auto-stop off."))
                    page.app.showNotification(qsTr("Schedule Saved"), text)
                    return true
                }

                readonly property string summary: !pEnabled && !pStopEnabled
                    ? qsTr("Auto-start, auto-stop and post-queue actions — tap to configure.")
                    : (pEnabled ? qsTr("Start %1 %2").arg(startRow.field.text).arg(pAmpm) : qsTr("Auto-start off"))
                      + "    ·    "
                      + (pStopEnabled ? qsTr("Stop %1 %2").arg(stopRow.field.text).arg(pStopAmpm) : qsTr("Auto-stop off"))

                Component.onCompleted: loadFromApp()

                // Header row: clicking it expands or collapses the card.
                Item {
                    Layout.fillWidth: true
                    implicitHeight: headerRow.implicitHeight
                    RowLayout {
                        id: headerRow
                        anchors { left: parent.left; right: parent.right }
                        spacing: 12
                        Text {
                            text: "⏰"
                            textFormat: Text.PlainText
                            font.pixelSize: 20 * page.s
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Heading { Layout.fillWidth: true; text: qsTr("Scheduling & Automation") }
                            Caption { objectName: "scheduleSummary"; Layout.fillWidth: true; text: schedCard.summary }
                        }
                        LineIcon {
                            Layout.preferredWidth: 12
                            Layout.preferredHeight: 12
                            kind: "chevron"
                            color: Theme.textSecondary
                            rotation: schedCard.expanded ? 180 : 0
                        }
                    }
                    MouseArea {
                        objectName: "schedHeader"
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: schedCard.expanded = !schedCard.expanded
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    visible: schedCard.expanded
                    spacing: 14

                    Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: Theme.border }

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 12
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 3
                            Heading { Layout.fillWidth: true; text: qsTr("Auto-Start Schedule") }
                            Caption {
                                Layout.fillWidth: true
                                wrapMode: Text.WordWrap
                                text: schedCard.pEnabled ? qsTr("Queue starts daily at %1 %2").arg(startRow.field.text).arg(schedCard.pAmpm)
                                                         : qsTr("Start the download queue automatically at a set time.")
                            }
                        }
                        ToggleSwitch {
                            objectName: "startSwitch"
                            checked: schedCard.pEnabled
                            accessibleName: qsTr("Auto-Start Schedule")
                            onToggled: (value) => { schedCard.pEnabled = value; schedCard.pDirty = true }
                        }
                    }

                    TimeRow {
                        id: startRow
                        objectName: "startRow"
                        visible: schedCard.pEnabled
                        title: qsTr("Start Time")
                        description: qsTr("Set the daily start time for the auto-start schedule.")
                        ampm: schedCard.pAmpm
                        onAmpmPicked: (value) => { schedCard.pAmpm = value; schedCard.pDirty = true }
                        onEdited: schedCard.pDirty = true
                        onReturnPressed: schedCard.applyNow()
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 12
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 3
                            Heading { Layout.fillWidth: true; text: qsTr("Auto-Stop Schedule") }
                            Caption {
                                Layout.fillWidth: true
                                wrapMode: Text.WordWrap
                                text: schedCard.pStopEnabled ? qsTr("Downloads pause daily at %1 %2 (resumable).").arg(stopRow.field.text).arg(schedCard.pStopAmpm)
                                                             : qsTr("Pause running downloads automatically at a set time.")
                            }
                        }
                        ToggleSwitch {
                            objectName: "stopSwitch"
                            checked: schedCard.pStopEnabled
                            accessibleName: qsTr("Auto-Stop Schedule")
                            onToggled: (value) => { schedCard.pStopEnabled = value; schedCard.pDirty = true }
                        }
                    }

                    TimeRow {
                        id: stopRow
                        objectName: "stopRow"
                        visible: schedCard.pStopEnabled
                        title: qsTr("Stop Time")
                        description: qsTr("Set the daily time to pause all active downloads.")
                        ampm: schedCard.pStopAmpm
                        onAmpmPicked: (value) => { schedCard.pStopAmpm = value; schedCard.pDirty = true }
                        onEdited: schedCard.pDirty = true
                        onReturnPressed: schedCard.applyNow()
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        visible: schedCard.pEnabled
                        spacing: 12
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 3
                            Heading { Layout.fillWidth: true; text: qsTr("After Queue Completion") }
                            Caption { Layout.fillWidth: true; wrapMode: Text.WordWrap; text: qsTr("Choose action to perform when queue finishes.") }
                        }
                        SettingsComboBox {
                            id: postActionCombo
                            objectName: "postActionCombo"
                            model: [qsTr("Do Nothing"), qsTr("Shutdown PC"), qsTr("Sleep PC"), qsTr("Hibernate PC"), qsTr("Quit Application")]
                            currentIndex: schedCard.pPostAction
                            onActivated: (index) => {
                                schedCard.pPostAction = index
                                schedCard.pDirty = true
                                currentIndex = Qt.binding(() => schedCard.pPostAction)
                            }
                        }
                    }

                    // Shown while either time is on, and while a switch-off waits to be applied.
                    ActionButton {
                        objectName: "applySchedule"
                        Layout.alignment: Qt.AlignRight
                        visible: schedCard.pEnabled || schedCard.pStopEnabled || schedCard.pDirty
                        enabled: schedCard.pDirty
                        primary: true
                        label: qsTr("Apply")
                        onClicked: schedCard.applyNow()
                    }
                }
            }

            // 3. Queue panel
            Card {
                objectName: "queuePanel"
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    Heading { text: qsTr("Concurrent") }
                    SettingsComboBox {
                        id: concurrencyCombo
                        objectName: "concurrencyCombo"
                        implicitWidth: 140
                        model: ["1", "2", "3", "4", "5", qsTr("Unlimited")]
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
                Heading { Layout.fillWidth: true; text: qsTr("Queue Downloads"); font.pixelSize: 16 * page.s }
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
                        Segment { objectName: "activeTab"; label: qsTr("ACTIVE"); current: page.currentTab === 0; onPicked: page.setTab(0) }
                        Segment { objectName: "downloadedTab"; label: qsTr("DOWNLOADED"); current: page.currentTab === 1; onPicked: page.setTab(1) }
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
                            item.rowIndex = Qt.binding(() => cell.index)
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
            Heading {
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
                                Heading { Layout.fillWidth: true; text: String(playlistRow.modelData.name) }
                                Heading { text: Math.round(playlistRow.percent) + "%"; color: Theme.accent }
                            }
                            Bar { Layout.fillWidth: true; value: playlistRow.percent / 100 }
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 16
                                Caption { text: qsTr("Downloaded:") + " " + playlistRow.modelData.completed + " / " + playlistRow.modelData.total }
                                Caption { text: qsTr("Remaining:") + " " + playlistRow.modelData.remaining }
                                Caption {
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
        Rectangle {
            id: folderCard
            objectName: "folderCard"
            property var row: ({})
            property int rowIndex: 0
            readonly property var live: page.liveById["f" + row.name] || row
            readonly property string status: live.status || ""
            readonly property real progress: Number(live.progress) || 0
            implicitHeight: folderColumn.implicitHeight + 20
            radius: 10
            color: folderMouse.containsMouse ? Theme.surfaceHover : Theme.surface
            border.width: 1
            border.color: Theme.alpha(page.toneColor(Logic.statusTone(status, false)), 0.45)

            MouseArea {
                id: folderMouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: page.toggleFolder(folderCard.row.name)
            }

            ColumnLayout {
                id: folderColumn
                anchors { left: parent.left; right: parent.right; top: parent.top; margins: 10 }
                spacing: 6
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    LineIcon {
                        Layout.preferredWidth: 12
                        Layout.preferredHeight: 12
                        kind: "chevron"
                        color: Theme.textSecondary
                        rotation: folderCard.row.expanded ? 0 : (page.rightToLeft ? 90 : -90)
                    }
                    LineIcon {
                        Layout.preferredWidth: 16
                        Layout.preferredHeight: 16
                        kind: "folder"
                        color: Theme.accent
                    }
                    Heading { objectName: "folderName"; Layout.fillWidth: true; text: String(folderCard.row.name) }
                    Badge {
                        objectName: "filesBadge"
                        label: folderCard.live.completedCount + " / " + folderCard.live.totalCount + " " + qsTr("files")
                        tint: Theme.accent
                    }
                    Heading { text: Math.round(folderCard.progress * 100) + "%" }
                    Badge {
                        objectName: "folderStatus"
                        label: qsTr(folderCard.status)
                        tint: page.toneColor(Logic.statusTone(folderCard.status, false))
                    }
                    Row {
                        spacing: 4
                        visible: page.currentTab === 0
                        IconButton { objectName: "folderStart"; iconKind: "play"; tip: qsTr("Start"); onActivated: page.startFolder(folderCard.row.name) }
                        IconButton { objectName: "folderPause"; iconKind: "pause"; tip: qsTr("Pause"); onActivated: page.pauseFolder(folderCard.row.name) }
                        IconButton { objectName: "folderStop"; iconKind: "square"; tip: qsTr("Stop"); onActivated: page.stopFolder(folderCard.row.name) }
                        IconButton { objectName: "folderRemove"; iconKind: "trash"; danger: true; tip: qsTr("Remove"); onActivated: page.askRemoveFolder(folderCard.row.name) }
                    }
                    IconButton {
                        objectName: "folderRemoveHistory"
                        visible: page.currentTab === 1
                        iconKind: "trash"
                        danger: true
                        tip: qsTr("Remove")
                        onActivated: page.askRemoveFolderHistory(folderCard.row.name)
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    Bar {
                        Layout.fillWidth: true
                        value: folderCard.progress
                        tint: page.toneColor(Logic.statusTone(folderCard.status, false))
                    }
                    Caption { text: page.app.humanSize(Number(folderCard.live.totalBytes) || 0) }
                    Caption {
                        objectName: "folderSpeed"
                        visible: folderCard.status === "Downloading" && Number(folderCard.live.speedBps) > 0
                        text: page.app.humanSpeed(Number(folderCard.live.speedBps) || 0)
                        color: Theme.success
                    }
                }
            }
        }
    }

    Component {
        id: taskCardComponent
        Item {
            id: taskCell
            property var row: ({})
            property int rowIndex: 0
            readonly property var live: page.liveById["t" + row.id] || row
            readonly property string status: live.status || ""
            readonly property real progress: Number(live.progress) || 0
            readonly property bool sub: row.isSubItem === true
            readonly property string shownName: sub ? Logic.getSubItemDisplayName(live.name, row.folderName) : String(live.name)
            readonly property bool firstRow: sub ? row.subIndex === 0 : rowIndex === 0
            readonly property bool lastRow: sub ? row.subIndex === row.subCount - 1 : rowIndex === page.queueRows.length - 1
            implicitHeight: taskCard.implicitHeight

            Rectangle {
                id: taskCard
                objectName: "taskCard"
                anchors { left: parent.left; right: parent.right; leftMargin: taskCell.sub ? 24 : 0 }
                implicitHeight: (page.currentTab === 0 ? activeColumn.implicitHeight : doneRow.implicitHeight) + 20
                height: implicitHeight
                radius: 10
                color: taskMouse.containsMouse ? Theme.surfaceHover : Theme.surface
                border.width: 1
                border.color: Theme.border

                MouseArea {
                    id: taskMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    acceptedButtons: Qt.LeftButton | Qt.RightButton
                    onClicked: (mouse) => {
                        if (mouse.button === Qt.RightButton)
                            page.openTaskMenu(taskCell.row, taskCard, mouse.x, mouse.y)
                    }
                    onDoubleClicked: (mouse) => {
                        if (mouse.button === Qt.LeftButton)
                            page.activateRow(taskCell.row.id)
                    }
                }

                // ACTIVE tab
                ColumnLayout {
                    id: activeColumn
                    visible: page.currentTab === 0
                    anchors { left: parent.left; right: parent.right; top: parent.top; margins: 10 }
                    spacing: 6
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        Badge {
                            objectName: "numberBadge"
                            label: taskCell.sub ? String(taskCell.row.subIndex + 1) : "#" + (taskCell.rowIndex + 1)
                            tint: Theme.textSecondary
                        }
                        Heading { objectName: "taskName"; Layout.fillWidth: true; text: taskCell.shownName }
                        Heading { objectName: "taskPercent"; text: Math.round(taskCell.progress * 100) + "%" }
                        Badge {
                            objectName: "taskStatus"
                            label: qsTr(taskCell.status)
                            tint: page.toneColor(Logic.statusTone(taskCell.status, true))
                        }
                        IconButton {
                            objectName: "moveUp"
                            iconKind: "arrow-down"
                            iconRotation: 180
                            enabled: !taskCell.firstRow
                            tip: qsTr("Move Up")
                            onActivated: page.app.moveTaskInQueue(taskCell.row.id, -1)
                        }
                        IconButton {
                            objectName: "moveDown"
                            iconKind: "arrow-down"
                            enabled: !taskCell.lastRow
                            tip: qsTr("Move Down")
                            onActivated: page.app.moveTaskInQueue(taskCell.row.id, 1)
                        }
                        IconButton {
                            objectName: "pauseResume"
                            iconKind: taskCell.status === "Paused" ? "play" : "pause"
                            tip: taskCell.status === "Paused" ? qsTr("Resume") : qsTr("Pause")
                            onActivated: page.togglePause(taskCell.row.id, taskCell.status)
                        }
                        IconButton {
                            objectName: "removeFromQueue"
                            iconKind: "cross"
                            danger: true
                            tip: qsTr("Remove from Queue")
                            onActivated: page.removeTask(taskCell.row.id, taskCell.live.name,
                                                         qsTr(" has been removed from the Queue Manager."))
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 12
                        Bar {
                            Layout.fillWidth: true
                            value: taskCell.progress
                            tint: page.toneColor(Logic.statusTone(taskCell.status, true))
                        }
                        Caption { objectName: "taskSize"; text: String(taskCell.live.size || "") }
                        Caption {
                            objectName: "taskSpeed"
                            visible: taskCell.status === "Downloading" && String(taskCell.live.speed || "").length > 0
                            text: String(taskCell.live.speed || "")
                            color: Theme.success
                        }
                        Caption {
                            objectName: "taskEta"
                            visible: text.length > 0
                            text: String(taskCell.live.eta || "")
                        }
                    }
                }

                // DOWNLOADED tab
                RowLayout {
                    id: doneRow
                    visible: page.currentTab === 1
                    anchors { left: parent.left; right: parent.right; top: parent.top; margins: 10 }
                    spacing: 10
                    LineIcon {
                        Layout.preferredWidth: 14
                        Layout.preferredHeight: 14
                        kind: "tick"
                        color: Theme.success
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Heading { Layout.fillWidth: true; text: taskCell.shownName }
                        RowLayout {
                            spacing: 12
                            Caption { text: String(taskCell.row.size || "") }
                            Caption {
                                visible: String(taskCell.row.completedAt || "").length > 0
                                // Isolated, so that the date keeps its order in right-to-left text.
                                text: qsTr("Completed:") + " \u2066" + taskCell.row.completedAt + "\u2069"
                            }
                        }
                    }
                    IconButton { objectName: "openFile"; iconKind: "document"; tip: qsTr("Open File"); onActivated: page.app.openFileNative(taskCell.row.filePath) }
                    IconButton { objectName: "showInFolder"; iconKind: "folder"; tip: qsTr("Open Folder"); onActivated: page.app.showInFolder(taskCell.row.filePath) }
                    IconButton { objectName: "removeHistory"; iconKind: "trash"; danger: true; tip: qsTr("Remove"); onActivated: page.askRemoveHistory(taskCell.row.id) }
                }
            }
        }
    }

    // ---- the context menu and the properties card ----

    GlassMenu {
        id: contextMenu
        objectName: "queueContextMenu"
        property var task: ({ id: 0, name: "", url: "", status: "", size: "", filePath: "" })
        readonly property string status: task.status || ""
        implicitWidth: 260

        GlassMenuItem {
            objectName: "menuShowProgress"
            text: qsTr("📊  Show Progress Window")
            enabled: Logic.menuEnabled("progress", contextMenu.status)
            onTriggered: page.openProgress(contextMenu.task.id)
        }
        GlassMenuItem {
            objectName: "menuResume"
            text: qsTr("▶  Start / Resume")
            enabled: Logic.menuEnabled("resume", contextMenu.status)
            onTriggered: {
                TaskModel.resumeTask(contextMenu.task.id)
                page.openProgress(contextMenu.task.id)
            }
        }
        GlassMenuItem {
            objectName: "menuPause"
            text: qsTr("⏸  Pause")
            enabled: Logic.menuEnabled("pause", contextMenu.status)
            onTriggered: TaskModel.pauseTask(contextMenu.task.id)
        }
        GlassSeparator {}
        GlassMenuItem {
            objectName: "menuOpenFile"
            text: qsTr("↗  Open File")
            enabled: Logic.menuEnabled("openFile", contextMenu.status)
            onTriggered: TaskModel.openFile(contextMenu.task.id)
        }
        GlassMenuItem {
            objectName: "menuOpenFolder"
            text: qsTr("📁  Open Folder")
            onTriggered: TaskModel.openFolder(contextMenu.task.id)
        }
        GlassMenuItem {
            objectName: "menuCopyUrl"
            text: qsTr("🔗  Copy URL")
            enabled: Logic.menuEnabled("copyUrl", contextMenu.status, page.currentTab, contextMenu.task.url)
            onTriggered: Clipboard.setText(contextMenu.task.url)
        }
        GlassSeparator {}
        GlassMenuItem {
            objectName: "menuProperties"
            text: qsTr("⚙️  Properties")
            onTriggered: page.showProperties(contextMenu.task)
        }
        GlassMenuItem {
            objectName: "menuRemove"
            text: qsTr("❌  Remove from Queue")
            danger: true
            enabled: Logic.menuEnabled("remove", contextMenu.status, page.currentTab)
            onTriggered: page.removeTask(contextMenu.task.id, contextMenu.task.name, qsTr(" has been removed."))
        }
        GlassMenuItem {
            objectName: "menuDeleteHistory"
            text: qsTr("🗑  Delete Task History")
            danger: true
            onTriggered: {
                const id = contextMenu.task.id
                page.ask(qsTr("Delete History?"),
                         qsTr("Are you sure you want to remove this item from history? The file on disk will not be deleted."),
                         function() { page.app.deleteTask(id) })
            }
        }
    }

    Popup {
        id: propertiesDialog
        objectName: "propertiesDialog"
        property var lines: []
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(520, (parent ? parent.width : 520) - 40)
        modal: true
        dim: true
        padding: 20
        background: Rectangle {
            radius: 14
            color: Theme.realGlass ? Theme.glassSurface : (Theme.isDark ? Qt.rgba(0.10, 0.10, 0.10, 0.97) : Qt.rgba(1, 1, 1, 0.98))
            border.width: 1
            border.color: Theme.border
        }
        contentItem: ColumnLayout {
            spacing: 8
            Heading { Layout.fillWidth: true; text: qsTr("Download Properties"); font.pixelSize: 16 * page.s }
            Repeater {
                model: propertiesDialog.lines
                delegate: Text {
                    required property var modelData
                    Layout.fillWidth: true
                    text: modelData
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAnywhere
                    font.family: Theme.uiFont
                    font.pixelSize: 12 * page.s
                    color: Theme.textPrimary
                    horizontalAlignment: Text.AlignLeft
                }
            }
            ActionButton {
                objectName: "propertiesClose"
                Layout.alignment: Qt.AlignRight
                label: qsTr("Close")
                onClicked: propertiesDialog.close()
            }
        }
    }
}
