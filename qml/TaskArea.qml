import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Tovaro.Tasks
import "TaskColumns.js" as Columns

// The HOME page: title and filter pills, search field and sort menu, the column captions and
// the task list. The list shows only the direct downloads (no torrent, no queue) that match the
// search and the filter: its model holds just those rows, so no delegate is made for the rest.
// Scrolling to the end pages older finished tasks in, and so does a list left empty or short
// (after a clear, or when every row of a page is hidden).
FocusScope {
    id: area

    // 0 All, 1 Active (anything but "Completed"), 2 Completed.
    property int filterMode: 0
    property string searchText: ""
    // The caption of the chosen sort.
    property string sortLabel: qsTr("Default Order")
    readonly property int rowH: Theme.realGlass ? 62 : 60

    // The main window (scale, progress windows, the link-refresh dialog).
    property var window: (typeof mainWindow !== "undefined") ? mainWindow : null
    readonly property real s: window && window.scaleFactor ? window.scaleFactor : 1.0
    // Endless animations (the cards' glow) run only while the window can be seen.
    readonly property bool animate: window ? (window.visible === true && window.visibility !== Window.Minimized) : true
    // The cards' pulsing glows step on the main window's clock (their own one without a main
    // window), all in the same frames.
    readonly property var pulseClock: window && window.stepClock ? window.stepClock : ownClock
    StepClock {
        id: ownClock
        active: area.animate
    }
    readonly property alias list: taskList
    readonly property alias contextMenu: contextMenu
    readonly property alias speedMenu: speedMenu
    readonly property alias sortMenu: sortMenu

    // The sort menu: caption, key and direction handed to the task list.
    readonly property var sortChoices: [
        { label: qsTr("Default Order"), key: "default", descending: false },
        { label: qsTr("Name (A–Z)"), key: "name", descending: false },
        { label: qsTr("Size (Largest)"), key: "size", descending: true },
        { label: qsTr("Date Added"), key: "date", descending: true },
        { label: qsTr("Status"), key: "status", descending: false }
    ]

    function chooseSort(index) {
        const choice = sortChoices[index]
        TaskModel.sortBy(choice.key, choice.descending)
        sortLabel = choice.label
    }

    // The speed column fits the widest speed texts whole in the cards' font.
    readonly property real speedColumnWidth: Math.max(Columns.speed,
                                                      Math.ceil(Math.max(kbMetrics.advanceWidth, mbMetrics.advanceWidth)) + 18)
    TextMetrics { id: kbMetrics; font.family: Theme.uiFont; font.pixelSize: 11 * area.s; text: "↓ 1023.9 KB/s" }
    TextMetrics { id: mbMetrics; font.family: Theme.uiFont; font.pixelSize: 11 * area.s; text: "↓ 999.99 MB/s" }
    // The size column holds the widest size text whole in its pill.
    readonly property real sizeColumnWidth: Math.max(Columns.size, Math.ceil(sizeMetrics.advanceWidth) + 18)
    TextMetrics { id: sizeMetrics; font.family: Theme.uiFont; font.pixelSize: 11 * area.s; text: "1023.9 MB" }
    // The time-left column holds its caption whole in the header's font, in either language.
    readonly property real timeLeftColumnWidth: {
        const language = App.language
        const caption = qsTr("Time Left")
        const spacing = language === "ar" ? 0 : 0.6 * caption.length
        return Math.max(Columns.timeLeft, Math.ceil(timeLeftMetrics.advanceWidth + spacing) + 2)
    }
    TextMetrics {
        id: timeLeftMetrics
        font.family: Theme.uiFont
        font.pixelSize: 10 * area.s
        font.bold: true
        text: qsTr("Time Left").toUpperCase()
    }

    // The rows of the list: the task list's direct downloads, filtered and searched.
    readonly property alias rows: homeRows
    TaskFilterModel {
        id: homeRows
        source: TaskModel
        kind: TaskFilterModel.HomeTasks
        filterMode: area.filterMode
        searchText: area.searchText
    }

    // A search or a status filter narrows the list. It reads no page of the history: the task
    // list looks through the whole stored history for the matches (on a helper thread), and
    // they join the list a page at a time, so an old task is found without the history being
    // read into the list.
    readonly property bool narrowed: searchText.length > 0 || filterMode !== 0
    // The history search of the current search and filter: its number, whether its answer is
    // awaited, and whether every stored match has joined the list.
    property int _historySerial: 0
    property bool historySearching: false
    property bool _historyComplete: false
    readonly property bool _canSearchHistory: typeof TaskModel.searchHistory === "function"

    function _searchHistory(more) {
        if (!area.narrowed || !_canSearchHistory) {
            historySearching = false
            return
        }
        historySearching = true
        _historySerial = TaskModel.searchHistory(area.searchText, area.filterMode, more === true)
    }
    // Typing asks once the text rests for a moment; the no-match text waits for the answer.
    Timer {
        id: historyDelay
        interval: 150
        onTriggered: area._searchHistory(false)
    }
    function _narrowingChanged() {
        _historyComplete = false
        // Read afresh: this runs before the binding of `narrowed` may have followed the change.
        if ((area.searchText.length > 0 || area.filterMode !== 0) && _canSearchHistory) {
            historySearching = true
            historyDelay.restart()
        } else {
            historyDelay.stop()
            historySearching = false
            _historySerial = 0
        }
    }
    onSearchTextChanged: _narrowingChanged()
    onFilterModeChanged: _narrowingChanged()
    Connections {
        target: TaskModel
        ignoreUnknownSignals: true
        function onHistorySearchFinished(serial, added, complete) {
            if (serial !== area._historySerial)
                return
            area.historySearching = false
            area._historyComplete = complete
            Qt.callLater(area._afterPage)
        }
    }

    // Paging: one page of finished tasks whenever the list reaches its end, and whenever rows
    // taken away (a clear, a deletion) or a new listing leave it empty or at its end. After a
    // page whose rows are all hidden (torrents, queue tasks), or that leaves the list shorter
    // than its view, the list asks again; a page that added nothing, or that added rows that
    // show in a list that can scroll, ends the run (staying at the end asks nothing more).
    // A narrowed list asks the history search for its next page of matches instead, in the same
    // cases, until the search has none left.
    // Every stored finished task has been paged in (until the list is listed anew).
    property bool pagedToEnd: false
    function requestMoreCompleted() {
        // A list not laid out yet (no height) sits at its end without being seen there.
        if (taskList.height <= 0 || area.narrowed)
            return
        const shownBefore = homeRows.count
        const paged = TaskModel.loadMoreCompleted() === true
        area.pagedToEnd = !paged
        if (!paged)
            return
        taskList.forceLayout()
        const addedShown = homeRows.count !== shownBefore
        if (addedShown ? taskList.contentHeight < taskList.height : true)
            Qt.callLater(area._afterPage)
    }
    function _afterPage() {
        if (taskList.height <= 0)
            return
        taskList.forceLayout()
        if (area.narrowed) {
            if (!area.historySearching && !area._historyComplete && area._historySerial !== 0
                    && (taskList.count === 0 || taskList.atEnd))
                area._searchHistory(true)
        } else if (taskList.count === 0 || taskList.atEnd) {
            requestMoreCompleted()
        }
    }

    // The list rebuilds itself from its top when the task list is sorted (all rows go and come
    // again); the view keeps its place: the first card in view stays where it was.
    property var _anchor: null
    function _saveAnchor() {
        _anchor = null
        if (taskList.count === 0 || taskList.contentY <= taskList.originY + 0.5)
            return
        const index = taskList.indexAt(taskList.width / 2, taskList.contentY + 0.5)
        const item = index >= 0 ? taskList.itemAtIndex(index) : null
        if (item)
            _anchor = { index: index, offset: taskList.contentY - item.y }
    }
    function _restoreAnchor() {
        const anchor = _anchor
        _anchor = null
        if (!anchor || taskList.count === 0)
            return
        taskList.positionViewAtIndex(Math.min(anchor.index, taskList.count - 1), ListView.Beginning)
        const maxY = taskList.originY + Math.max(0, taskList.contentHeight - taskList.height)
        taskList.contentY = Math.min(taskList.contentY + anchor.offset, maxY)
    }

    function _attachRows() {
        if (taskList.model !== homeRows)
            taskList.model = homeRows
    }

    // Keyboard scrolling, clamped to the content.
    function scrollBy(delta) {
        const maxY = taskList.originY + Math.max(0, taskList.contentHeight - taskList.height)
        taskList.contentY = Math.max(taskList.originY, Math.min(maxY, taskList.contentY + delta))
    }

    // The context menu of one task; `task` holds the row's values at the moment it opens.
    function openTaskMenu(task, item, x, y) {
        contextMenu.task = task
        speedMenu.close()
        if (item)
            contextMenu.popup(item, x, y)
        else
            contextMenu.popup()
    }

    // The list takes the keyboard focus whenever the page is chosen again; at start it only
    // holds the page's own focus, so an overlay shown at start (the pledge) keeps the keyboard.
    Connections {
        target: area.window
        ignoreUnknownSignals: true
        function onCurrentPageChanged() {
            if (area.window.currentPage === 0)
                taskList.forceActiveFocus()
        }
    }

    Connections {
        target: homeRows
        // Every row goes (a search that matches nothing, the last rows deleted): the list lets
        // go of its rows first, so that a card it is still making for one of them is dropped
        // while that row exists, and takes the rows up again once they are gone.
        function onAboutToEmpty() {
            taskList.model = null
            Qt.callLater(area._attachRows)
        }
        // A search or filter takes rows away (not only the last ones): the list lets go of its
        // rows, and of the cards it is still making, before, and takes the new rows up after;
        // otherwise a card it was making for a row past the new end would be named later, when
        // that row no longer exists.
        function onRowsAboutToBeDropped() { taskList.model = null }
        function onRowsDropped() { area._attachRows() }
        function onRebuildStarted() {
            area._saveAnchor()
            // A new listing may leave stored tasks to page in again.
            area.pagedToEnd = false
        }
        function onRebuildFinished() {
            area._restoreAnchor()
            // A new listing may have dropped the matches that joined: the search starts over.
            if (area.narrowed)
                area._narrowingChanged()
            Qt.callLater(area._afterPage)
        }
    }
    Connections {
        target: TaskModel
        ignoreUnknownSignals: true
        // Rows taken away (a clear, a deletion) may leave the list short: the next page comes.
        function onRowsRemoved() { Qt.callLater(area._afterPage) }
    }

    component FilterPill: Rectangle {
        id: pill
        property string label: ""
        property int mode: 0
        readonly property bool selected: area.filterMode === mode
        width: pillText.implicitWidth + 28
        height: 30
        radius: 15
        color: selected ? Theme.accent : (pillMouse.containsMouse ? Theme.surfaceHover : "transparent")
        border.width: selected ? 0 : 1
        border.color: Theme.border
        Accessible.role: Accessible.Button
        Accessible.name: label
        Accessible.onPressAction: area.filterMode = pill.mode
        Behavior on color { ColorAnimation { duration: 120 } }
        Text {
            id: pillText
            anchors.centerIn: parent
            text: pill.label
            textFormat: Text.PlainText
            font.family: Theme.uiFont
            font.pixelSize: 12 * area.s
            font.bold: true
            color: pill.selected ? Theme.accentText : Theme.textSecondary
        }
        MouseArea {
            id: pillMouse
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: area.filterMode = pill.mode
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: 18
        spacing: 0

        // 1. Title and filter pills.
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: Columns.sideMargin
            Layout.rightMargin: Columns.scrollBarSideMargin
            spacing: 16

            Column {
                Layout.fillWidth: true
                spacing: 4
                Text {
                    objectName: "pageTitle"
                    width: parent.width
                    text: qsTr("HOME")
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignLeft
                    font.family: Theme.uiFont
                    font.pixelSize: 22 * area.s
                    font.bold: true
                    color: Theme.textPrimary
                }
                Text {
                    width: parent.width
                    text: qsTr("Manage and monitor all direct downloads started immediately by the user.")
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignLeft
                    elide: Text.ElideRight
                    font.family: Theme.uiFont
                    font.pixelSize: 12 * area.s
                    color: Theme.textSecondary
                }
            }

            Rectangle {
                Layout.alignment: Qt.AlignVCenter
                implicitWidth: pills.implicitWidth + 8
                implicitHeight: 38
                radius: 19
                color: Theme.realGlass ? Qt.rgba(1, 1, 1, Theme.isDark ? 0.05 : 0.3) : Theme.surface
                border.width: 1
                border.color: Theme.border
                Row {
                    id: pills
                    anchors.centerIn: parent
                    spacing: 4
                    FilterPill { objectName: "filterAll"; label: qsTr("All"); mode: 0 }
                    FilterPill { objectName: "filterActive"; label: qsTr("Active"); mode: 1 }
                    FilterPill { objectName: "filterCompleted"; label: qsTr("Completed"); mode: 2 }
                }
            }
        }

        // 2. Search and sort.
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 14
            Layout.leftMargin: Columns.sideMargin
            Layout.rightMargin: Columns.scrollBarSideMargin
            spacing: 10

            TextField {
                id: searchField
                objectName: "searchField"
                Layout.fillWidth: true
                Layout.preferredHeight: 36
                placeholderText: qsTr("Search download items by name...")
                placeholderTextColor: Theme.textMuted
                color: Theme.textPrimary
                selectionColor: Theme.accent
                selectedTextColor: Theme.accentText
                font.family: Theme.uiFont
                font.pixelSize: 12 * area.s
                // The magnifier and the clear button swap sides in a mirrored layout; the
                // paddings do not follow by themselves.
                readonly property bool mirrored: LayoutMirroring.enabled
                leftPadding: mirrored ? (clearButton.visible ? 34 : 12) : 36
                rightPadding: mirrored ? 36 : (clearButton.visible ? 34 : 12)
                horizontalAlignment: Text.AlignLeft
                Accessible.name: qsTr("Search downloads by name")
                onTextChanged: area.searchText = text
                background: Rectangle {
                    radius: 10
                    color: Theme.realGlass ? Qt.rgba(1, 1, 1, Theme.isDark ? 0.05 : 0.35) : Theme.surface
                    border.width: searchField.activeFocus ? 2 : 1
                    border.color: searchField.activeFocus ? Theme.accent : Theme.border
                }
                // The magnifier.
                Item {
                    anchors { left: parent.left; leftMargin: 12; verticalCenter: parent.verticalCenter }
                    width: 14
                    height: 14
                    Rectangle {
                        x: 0; y: 0
                        width: 10; height: 10; radius: 5
                        color: "transparent"
                        border.width: 1.6
                        border.color: Theme.textMuted
                    }
                    Rectangle {
                        x: 8.5; y: 8
                        width: 6; height: 1.8; radius: 1
                        rotation: 45
                        transformOrigin: Item.Left
                        color: Theme.textMuted
                    }
                }
                FieldRightClickMenu {}
                Rectangle {
                    id: clearButton
                    objectName: "searchClear"
                    anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
                    width: 22
                    height: 22
                    radius: 11
                    visible: searchField.text.length > 0
                    color: clearMouse.containsMouse ? Theme.surfaceHover : "transparent"
                    Accessible.role: Accessible.Button
                    Accessible.name: qsTr("Clear search")
                    Text {
                        anchors.centerIn: parent
                        text: "✕"
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        color: Theme.textSecondary
                    }
                    MouseArea {
                        id: clearMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: {
                            searchField.clear()
                            searchField.forceActiveFocus()
                        }
                    }
                }
            }

            Rectangle {
                id: sortButton
                objectName: "sortButton"
                Layout.preferredHeight: 36
                Layout.preferredWidth: sortRow.implicitWidth + 24
                radius: 10
                color: sortMouse.containsMouse || sortMenu.visible ? Theme.surfaceHover
                     : (Theme.realGlass ? Qt.rgba(1, 1, 1, Theme.isDark ? 0.05 : 0.35) : Theme.surface)
                border.width: 1
                border.color: sortMenu.visible ? Theme.accent : Theme.border
                Accessible.role: Accessible.Button
                Accessible.name: qsTr("Sort by:") + " " + area.sortLabel
                Row {
                    id: sortRow
                    anchors.centerIn: parent
                    spacing: 6
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Sort by:")
                        textFormat: Text.PlainText
                        font.family: Theme.uiFont
                        font.pixelSize: 12 * area.s
                        color: Theme.textMuted
                    }
                    Text {
                        objectName: "sortLabelText"
                        anchors.verticalCenter: parent.verticalCenter
                        text: area.sortLabel
                        textFormat: Text.PlainText
                        font.family: Theme.uiFont
                        font.pixelSize: 12 * area.s
                        font.bold: true
                        color: Theme.textPrimary
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "▾"
                        textFormat: Text.PlainText
                        font.pixelSize: 12 * area.s
                        color: Theme.textSecondary
                    }
                }
                MouseArea {
                    id: sortMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        const mirrored = sortButton.LayoutMirroring.enabled
                        sortMenu.popup(sortButton, mirrored ? sortButton.width - sortMenu.width : 0, sortButton.height + 4)
                    }
                }

                GlassMenu {
                    id: sortMenu
                    objectName: "sortMenu"
                    implicitWidth: 200
                    Repeater {
                        model: area.sortChoices
                        GlassMenuItem {
                            required property var modelData
                            required property int index
                            implicitWidth: 192
                            text: modelData.label
                            bold: modelData.label === area.sortLabel
                            onTriggered: area.chooseSort(index)
                        }
                    }
                }
            }
        }

        // 3. Column captions.
        TaskHeader {
            speedColumnWidth: area.speedColumnWidth
            timeLeftColumnWidth: area.timeLeftColumnWidth
            sizeColumnWidth: area.sizeColumnWidth
            Layout.fillWidth: true
            Layout.topMargin: 14
            Layout.preferredHeight: 30
        }

        // 4. The list, or the empty state when the task list has no rows at all.
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            // When the page has nothing to show and no page brings any: the task list has no
            // rows at all, or only rows of other pages (torrents, queues) once every stored
            // finished task has been paged in, and no search or filter narrows the list.
            EmptyState {
                objectName: "emptyState"
                anchors.fill: parent
                visible: homeRows.sourceCount === 0 || (homeRows.count === 0 && !area.narrowed && area.pagedToEnd)
            }

            // A search or a filter that leaves nothing to show.
            Text {
                objectName: "noMatchText"
                anchors.centerIn: parent
                width: Math.min(parent.width - 40, 420)
                visible: area.narrowed && homeRows.count === 0 && homeRows.sourceCount > 0 && !area.historySearching
                horizontalAlignment: Text.AlignHCenter
                text: area.searchText.length > 0 ? qsTr("No downloads match your search.")
                                                 : qsTr("No downloads match this filter.")
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                font.family: Theme.uiFont
                font.pixelSize: 14 * area.s
                color: Theme.textSecondary
            }

            ListView {
                id: taskList
                objectName: "taskList"
                anchors.fill: parent
                anchors.topMargin: 4
                visible: count > 0
                clip: true
                focus: true
                activeFocusOnTab: true
                model: homeRows
                cacheBuffer: 16 * (area.rowH + 6)
                // Rows that scroll or are pushed out are kept and shown again for the rows that
                // come in: a burst of new tasks at the top of the list rebinds cards instead of
                // making new ones.
                reuseItems: true
                boundsBehavior: Flickable.StopAtBounds
                bottomMargin: 10
                // No current row: the list draws no highlight, and a current row's highlight
                // would glide after its row, a frame at a time, as rows come in above it (for
                // minutes after a large batch).
                currentIndex: -1
                highlightFollowsCurrentItem: false

                property bool _laidOut: false
                onHeightChanged: {
                    // The first real height: the rows already there count as the first page.
                    if (!_laidOut && height > 0) {
                        _laidOut = true
                        Qt.callLater(area._afterPage)
                    }
                }
                // At its end: the last row in view (the bottom margin is not waited for; the
                // view's own scrolling to its end stops short of it).
                readonly property bool atEnd: contentY + height >= originY + contentHeight - 1
                // Asked once the model's change is over: the view reaches its end also while
                // rows go and come.
                onAtEndChanged: if (atEnd) Qt.callLater(area._afterPage)

                Keys.onPressed: (event) => {
                    switch (event.key) {
                    case Qt.Key_Up: area.scrollBy(-80); break
                    case Qt.Key_Down: area.scrollBy(80); break
                    case Qt.Key_PageUp: area.scrollBy(-Math.max(40, taskList.height - 40)); break
                    case Qt.Key_PageDown: area.scrollBy(Math.max(40, taskList.height - 40)); break
                    case Qt.Key_Home: taskList.positionViewAtBeginning(); break
                    case Qt.Key_End: taskList.positionViewAtEnd(); break
                    default: return
                    }
                    event.accepted = true
                }

                ScrollBar.vertical: ScrollBar {
                    objectName: "taskScrollBar"
                    policy: ScrollBar.AsNeeded
                    // On the right; a mirrored layout puts it on the left.
                    anchors.right: parent ? parent.right : undefined
                    anchors.rightMargin: 8
                }

                delegate: Item {
                    id: slot
                    required property int index
                    required property var taskId
                    required property string name
                    required property string size
                    required property real progress
                    required property string speed
                    required property string status
                    required property string timeLeft
                    required property string reason
                    required property string url
                    required property var speedLimit
                    required property bool isTorrent

                    width: ListView.view ? ListView.view.width : 0
                    height: area.rowH + 6
                    // A card shown again for another task takes that task's progress at once.
                    ListView.onPooled: taskRow.reused = true
                    ListView.onReused: Qt.callLater(() => { taskRow.reused = false })

                    TaskRow {
                        id: taskRow
                        objectName: "taskRow"
                        anchors.fill: parent
                        anchors.topMargin: 3
                        anchors.bottomMargin: 3
                        anchors.leftMargin: Columns.cardInset
                        anchors.rightMargin: Columns.cardScrollBarInset
                        window: area.window
                        animate: area.animate
                        pulseClock: area.pulseClock
                        speedColumnWidth: area.speedColumnWidth
                        timeLeftColumnWidth: area.timeLeftColumnWidth
                        sizeColumnWidth: area.sizeColumnWidth
                        pixelRatio: area.Screen.devicePixelRatio
                        rowTaskId: slot.taskId
                        rowName: slot.name
                        rowUrl: slot.url
                        rowSize: slot.size
                        rowProgress: slot.progress
                        rowSpeed: slot.speed
                        rowStatus: slot.status
                        rowTimeLeft: slot.timeLeft
                        rowReason: slot.reason
                        rowSpeedLimit: slot.speedLimit
                        isAlternate: slot.index % 2 === 1
                        rowIsTorrent: slot.isTorrent
                        onContextMenuRequested: (x, y) => area.openTaskMenu({
                                id: slot.taskId, name: slot.name, url: slot.url, status: slot.status,
                                isTorrent: slot.isTorrent, speedLimit: Number(slot.speedLimit)
                            }, taskRow, x, y)
                    }
                }
            }
        }
    }

    // The menu item that opens the speed-limit submenu: it stays open when clicked, and the
    // submenu follows the pointer (open 180 ms after it arrives, closed 250 ms after it left
    // both the opener and the submenu).
    component SubmenuOpener: Item {
        id: opener
        property string text: ""
        readonly property bool hovered: openerMouse.containsMouse
        readonly property real scale_: area.s
        implicitWidth: 232
        implicitHeight: 36
        width: parent ? parent.width : implicitWidth
        Rectangle {
            anchors.fill: parent
            anchors.margins: 4
            radius: 8
            visible: opener.hovered || speedMenu.visible
            color: Theme.surfaceHover
        }
        Text {
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            text: opener.text
            textFormat: Text.PlainText
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
            horizontalAlignment: Text.AlignLeft
            font.family: Theme.uiFont
            font.pixelSize: 12 * opener.scale_
            color: Theme.textPrimary
        }
        MouseArea {
            id: openerMouse
            anchors.fill: parent
            hoverEnabled: true
            onContainsMouseChanged: {
                if (containsMouse) {
                    submenuCloseTimer.stop()
                    submenuOpenTimer.restart()
                } else {
                    submenuOpenTimer.stop()
                    submenuCloseTimer.restart()
                }
            }
            onClicked: area.openSpeedMenu()
        }
    }

    function openSpeedMenu() {
        if (!contextMenu.visible)
            return
        submenuCloseTimer.stop()
        const opener = speedOpener
        const windowWidth = opener.Window.width > 0 ? opener.Window.width : (window ? window.width : 0)
        const openerStart = opener.mapToItem(null, 0, 0).x
        const openerEnd = opener.mapToItem(null, opener.width, 0).x
        const needed = speedMenu.width + 10
        // To the right of the opener when it fits, else to its left (mirrored: the other way).
        const mirrored = area.LayoutMirroring.enabled
        const right = mirrored ? openerStart < needed : windowWidth - openerEnd >= needed
        speedMenu.popup(opener, right ? opener.width + 4 : -speedMenu.width - 4, -6)
    }

    function _submenuHovered() {
        if (speedOpener.hovered)
            return true
        for (let i = 0; i < speedMenu.count; ++i) {
            const item = speedMenu.itemAt(i)
            if (item && item.hovered)
                return true
        }
        return false
    }

    Timer {
        id: submenuOpenTimer
        interval: 180
        onTriggered: if (contextMenu.visible && speedOpener.hovered) area.openSpeedMenu()
    }
    Timer {
        id: submenuCloseTimer
        interval: 250
        onTriggered: if (!area._submenuHovered()) speedMenu.close()
    }

    GlassMenu {
        id: contextMenu
        objectName: "taskContextMenu"
        // The task the menu was opened for: id, name, url, status, isTorrent, speedLimit.
        property var task: ({ id: 0, name: "", url: "", status: "", isTorrent: false, speedLimit: 0 })
        readonly property string status: task.status
        readonly property var refreshDialog: (typeof refreshUrlDialog !== "undefined" && refreshUrlDialog
                                              && typeof refreshUrlDialog.openDialog === "function") ? refreshUrlDialog : null

        implicitWidth: 250
        onClosed: {
            submenuOpenTimer.stop()
            submenuCloseTimer.stop()
            speedMenu.close()
        }

        GlassMenuItem {
            objectName: "menuShowProgress"
            text: qsTr("📊  Show Progress Window")
            enabled: ["Downloading", "Paused", "Reconnecting"].indexOf(contextMenu.status) >= 0
            onTriggered: if (area.window) area.window.openProgressWindow(contextMenu.task.id)
        }
        GlassMenuItem {
            objectName: "menuResume"
            text: qsTr("▶  Start / Resume")
            enabled: contextMenu.status === "Paused" || contextMenu.status === "Queued"
            onTriggered: {
                TaskModel.resumeTask(contextMenu.task.id)
                if (area.window)
                    area.window.openProgressWindow(contextMenu.task.id)
            }
        }
        GlassMenuItem {
            objectName: "menuPause"
            text: qsTr("⏸  Pause")
            enabled: contextMenu.status === "Downloading" || contextMenu.status === "Reconnecting"
            onTriggered: TaskModel.pauseTask(contextMenu.task.id)
        }
        GlassMenuItem {
            objectName: "menuRefreshUrl"
            text: qsTr("🔄  Refresh URL")
            enabled: contextMenu.refreshDialog !== null && !contextMenu.task.isTorrent
                     && ["Paused", "Failed", "Cancelled"].indexOf(contextMenu.status) >= 0
            onTriggered: contextMenu.refreshDialog.openDialog(contextMenu.task.id, contextMenu.task.name, contextMenu.task.url, "")
        }
        GlassMenuItem {
            objectName: "menuQueue"
            text: qsTr("📥  Add to Queue")
            enabled: typeof App.queueTask === "function" && ["Paused", "Failed", "Cancelled"].indexOf(contextMenu.status) >= 0
            onTriggered: App.queueTask(contextMenu.task.id)
        }
        GlassSeparator {}
        GlassMenuItem {
            objectName: "menuOpenFile"
            text: qsTr("↗  Open File")
            enabled: contextMenu.status === "Completed"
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
            enabled: String(contextMenu.task.url).length > 0
            onTriggered: Clipboard.setText(contextMenu.task.url)
        }
        GlassSeparator {}
        SubmenuOpener {
            id: speedOpener
            objectName: "menuSpeedLimit"
            text: qsTr("⚡  Set Speed Limit  ›")
        }
        GlassSeparator {}
        GlassMenuItem {
            objectName: "menuRedownload"
            text: qsTr("🔄  Re-download")
            enabled: typeof App.redownloadTask === "function"
            onTriggered: App.redownloadTask(contextMenu.task.id)
        }
        GlassMenuItem {
            objectName: "menuDelete"
            text: qsTr("🗑  Delete Task")
            danger: true
            onTriggered: App.deleteTask(contextMenu.task.id)
        }
    }

    GlassMenu {
        id: speedMenu
        objectName: "speedLimitMenu"
        modal: false
        implicitWidth: 170
        closePolicy: Popup.CloseOnEscape

        component LimitItem: GlassMenuItem {
            property int limit: 0
            property string caption: ""
            implicitWidth: 162
            text: caption + (Number(contextMenu.task.speedLimit) === limit ? "   ✓" : "")
            onTriggered: {
                TaskModel.setTaskSpeedLimit(contextMenu.task.id, limit)
                contextMenu.close()
            }
            onHoveredChanged: if (!hovered) submenuCloseTimer.restart()
        }

        LimitItem { objectName: "limit0"; caption: qsTr("No Limit"); limit: 0 }
        GlassSeparator {}
        LimitItem { objectName: "limit512"; caption: qsTr("512 KB/s"); limit: 512 }
        LimitItem { objectName: "limit1024"; caption: qsTr("1 MB/s"); limit: 1024 }
        LimitItem { objectName: "limit2048"; caption: qsTr("2 MB/s"); limit: 2048 }
        LimitItem { objectName: "limit5120"; caption: qsTr("5 MB/s"); limit: 5120 }
    }
}
