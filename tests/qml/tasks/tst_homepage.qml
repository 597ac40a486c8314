import QtQuick
import QtTest
import "qrc:/qml"

// The HOME page over the real task list and a fixture database: which rows show a card
// (torrents and queue tasks never; the three filters; search ignoring case), the empty state
// only for a list with no rows at all, the sort menu, the context menu's items per status word,
// and paging that keeps asking while every new row is hidden.
Item {
    id: root
    width: 1200
    height: 760

    // What the page asks of the main window.
    QtObject {
        id: fakeWindow
        property real scaleFactor: 1.0
        property bool visible: true
        property int visibility: 2
        property var opened: []
        function openProgressWindow(id) { opened = opened.concat([Number(id)]) }
    }

    TestCase {
        name: "HomePage"
        when: windowShown

        // Stored statuses: 0 Queued, 1 Preparing, 2 Downloading, 3 Paused, 4 Reconnecting,
        // 7 Completed, 8 Failed, 9 Cancelled.
        readonly property var fixture: [
            { id: 1, name: "file.zip", status: 7 },
            { id: 2, name: "movie.mkv", status: 8 },
            { id: 3, name: "notes.txt", status: 0 },
            { id: 4, name: "setup.exe", status: 3 },
            { id: 5, name: "old.iso", status: 9 },
            { id: 6, name: "linux.iso", status: 7, isTorrent: true },
            { id: 7, name: "queued.bin", status: 3, queueId: 1 },
            { id: 8, name: "Report.PDF", status: 7 },
            { id: 9, name: "zipped-queue.zip", status: 7, queueId: 2 }
        ]

        function initTestCase() {
            for (let i = 0; i < fixture.length; ++i)
                TestSupport.storeTask(fixture[i])
        }

        function makeArea(ids) {
            TestSupport.listTasks(ids)
            const component = Qt.createComponent("qrc:/qml/TaskArea.qml")
            compare(component.status, Component.Ready, component.errorString())
            const area = createTemporaryObject(component, root, { width: root.width, height: root.height, window: fakeWindow })
            fakeWindow.opened = []
            return area
        }

        function shownIds(area) {
            const list = area.list
            list.forceLayout()
            const ids = []
            for (let i = 0; i < list.count; ++i) {
                list.positionViewAtIndex(i, ListView.Contain)
                const item = list.itemAtIndex(i)
                if (item)
                    ids.push(Number(item.taskId))
            }
            return ids.sort((a, b) => a - b)
        }

        function rowOf(area, id) {
            const list = area.list
            list.forceLayout()
            for (let i = 0; i < list.count; ++i) {
                const item = list.itemAtIndex(i)
                if (item && Number(item.taskId) === id)
                    return findChild(item, "taskRow")
            }
            return null
        }

        function test_filterAndSearch_data() {
            return [
                { tag: "All", pill: "filterAll", search: "", ids: [1, 2, 3, 4, 5, 8] },
                { tag: "Active: Failed, Queued, Paused, Cancelled", pill: "filterActive", search: "", ids: [2, 3, 4, 5] },
                { tag: "Completed", pill: "filterCompleted", search: "", ids: [1, 8] },
                { tag: "ZIP matches file.zip", pill: "filterAll", search: "ZIP", ids: [1] },
                { tag: "pdf, completed", pill: "filterCompleted", search: "pdf", ids: [8] },
                { tag: "zip, active", pill: "filterActive", search: "zip", ids: [] },
                { tag: "a torrent's name", pill: "filterAll", search: "linux", ids: [] },
                { tag: "a queue task's name", pill: "filterAll", search: "queued", ids: [] }
            ]
        }
        function test_filterAndSearch(data) {
            const area = makeArea([1, 2, 3, 4, 5, 6, 7, 8, 9])
            tryCompare(area.rows, "sourceCount", 9, TestSupport.eventTimeoutMs)
            mouseClick(findChild(area, data.pill))
            const field = findChild(area, "searchField")
            field.text = data.search
            compare(area.searchText, data.search)
            compare(shownIds(area), data.ids)
            // Hidden rows have no delegate at all.
            compare(area.list.count, data.ids.length)
            // The empty state belongs to a list with no rows at all.
            verify(!findChild(area, "emptyState").visible)
            if (data.search.length > 0) {
                verify(findChild(area, "searchClear").visible)
                mouseClick(findChild(area, "searchClear"))
                compare(area.searchText, "")
            }
        }

        // The speed column holds the widest speed texts whole, in both looks, both languages
        // and at the window's scales.
        function test_speedColumnFitsWidestSpeed_data() {
            return [
                { tag: "classic, English, 1.15", glass: false, language: "en", scale: 1.15 },
                { tag: "glass, English, 1.15", glass: true, language: "en", scale: 1.15 },
                { tag: "classic, Arabic, 1.6", glass: false, language: "ar", scale: 1.6 },
                { tag: "glass, Arabic, 1.0", glass: true, language: "ar", scale: 1.0 }
            ]
        }
        function test_speedColumnFitsWidestSpeed(data) {
            const glass = Theme.realGlass
            Theme.realGlass = data.glass
            App.language = data.language
            fakeWindow.scaleFactor = data.scale
            const area = makeArea([1])
            const component = Qt.createComponent("qrc:/qml/TaskRow.qml")
            compare(component.status, Component.Ready, component.errorString())
            const cut = []
            for (const speed of ["1023.9 KB/s", "913.2 KB/s", "999.99 MB/s"]) {
                const row = createTemporaryObject(component, root, {
                    width: root.width, height: 60, window: fakeWindow, speedColumnWidth: area.speedColumnWidth,
                    rowName: "a.zip", rowSpeed: speed, rowStatus: "Downloading" })
                const pill = findChild(row, "speedPill")
                const text = pill.children[0]
                if (!pill.visible || text.text !== "↓ " + speed || text.truncated)
                    cut.push(speed)
                row.destroy()
            }
            Theme.realGlass = glass
            App.language = "en"
            fakeWindow.scaleFactor = 1.0
            compare(cut, [])
        }

        // The time-left caption and the size pills stay whole at the scale of a maximised window
        // on a large screen, in both languages and both looks.
        function test_captionsAndSizesWholeAtLargeScale_data() {
            return [
                { tag: "classic, Arabic, 2.1", glass: false, language: "ar", scale: 2.1 },
                { tag: "glass, English, 2.1", glass: true, language: "en", scale: 2.1 },
                { tag: "glass, Arabic, 1.6", glass: true, language: "ar", scale: 1.6 }
            ]
        }
        function test_captionsAndSizesWholeAtLargeScale(data) {
            const glass = Theme.realGlass
            Theme.realGlass = data.glass
            App.language = data.language
            fakeWindow.scaleFactor = data.scale
            const area = makeArea([1])
            const caption = findChild(area, "timeLeftCaption")
            verify(!caption.truncated)
            compare(caption.fontInfo.pixelSize, caption.font.pixelSize)
            const component = Qt.createComponent("qrc:/qml/TaskRow.qml")
            compare(component.status, Component.Ready, component.errorString())
            const row = createTemporaryObject(component, root, {
                width: root.width * 1.6, height: 60, window: fakeWindow, sizeColumnWidth: area.sizeColumnWidth,
                timeLeftColumnWidth: area.timeLeftColumnWidth, rowName: "a.zip", rowSize: "1023.9 MB",
                rowStatus: "Paused" })
            const sizeText = findChild(row, "sizePill").children[0]
            verify(!sizeText.truncated, sizeText.text)
            Theme.realGlass = glass
            App.language = "en"
            fakeWindow.scaleFactor = 1.0
        }

        // Nothing listed while finished tasks are stored: the list pages them in rather than
        // saying that there are no downloads.
        function test_emptyListingPagesIn() {
            const area = makeArea([])
            tryVerify(() => TaskModel.count() > 0, TestSupport.eventTimeoutMs)
            verify(!findChild(area, "emptyState").visible)
            tryVerify(() => shownIds(area).indexOf(1) >= 0, TestSupport.eventTimeoutMs)
            // Only torrents and queue tasks listed: no card, and still no empty state.
            TestSupport.listTasks([6, 7, 9])
            verify(!findChild(area, "emptyState").visible)
            tryVerify(() => area.rows.sourceCount >= 3, TestSupport.eventTimeoutMs)
            verify(!findChild(area, "emptyState").visible)
        }

        function test_sortMenu() {
            const area = makeArea([1, 2, 3, 4, 5, 8])
            // Pages go to older tasks only: 6 and 9 stay out.
            tryCompare(area.list, "count", 6, TestSupport.eventTimeoutMs)
            mouseClick(findChild(area, "sortButton"))
            tryCompare(area.sortMenu, "opened", true, TestSupport.eventTimeoutMs)
            const nameItem = area.sortMenu.itemAt(1)
            compare(nameItem.text, "Name (A–Z)")
            verify(area.sortMenu.itemAt(0).bold)
            mouseClick(nameItem)
            compare(area.sortLabel, "Name (A–Z)")
            compare(findChild(area, "sortLabelText").text, "Name (A–Z)")
            tryVerify(() => String(area.list.itemAtIndex(0).name) === "file.zip", TestSupport.eventTimeoutMs)
            const names = []
            for (let i = 0; i < area.list.count; ++i)
                names.push(String(area.list.itemAtIndex(i).name))
            compare(names, ["file.zip", "movie.mkv", "notes.txt", "old.iso", "Report.PDF", "setup.exe"])
            verify(area.sortMenu.itemAt(1).bold)
            verify(!area.sortMenu.itemAt(0).bold)
        }

        // The context menu per status word (the queue and re-download items follow the
        // controller's commands; the link refresh waits for its dialog).
        function test_menuByStatus_data() {
            return [
                { tag: "Queued", id: 3, show: false, resume: true, pause: false, queue: false, openFile: false },
                { tag: "Paused", id: 4, show: true, resume: true, pause: false, queue: true, openFile: false },
                { tag: "Completed", id: 1, show: false, resume: false, pause: false, queue: false, openFile: true },
                { tag: "Failed", id: 2, show: false, resume: false, pause: false, queue: true, openFile: false },
                { tag: "Cancelled", id: 5, show: false, resume: false, pause: false, queue: true, openFile: false },
                { tag: "Downloading", id: 12, show: true, resume: false, pause: true, queue: false, openFile: false },
                { tag: "Reconnecting", id: 14, show: true, resume: false, pause: true, queue: false, openFile: false },
                { tag: "Preparing", id: 11, show: false, resume: false, pause: false, queue: false, openFile: false }
            ]
        }
        function test_menuByStatus(data) {
            TestSupport.storeTask({ id: 11, name: "preparing.bin", status: 1 })
            TestSupport.storeTask({ id: 12, name: "downloading.bin", status: 2 })
            TestSupport.storeTask({ id: 14, name: "reconnecting.bin", status: 4 })
            const area = makeArea([data.id])
            tryVerify(() => rowOf(area, data.id) !== null, TestSupport.eventTimeoutMs)
            const row = rowOf(area, data.id)
            compare(row.rowStatus, data.tag)
            mouseClick(findChild(row, "taskCard"), 100, 20, Qt.RightButton)
            const menu = area.contextMenu
            tryCompare(menu, "opened", true, TestSupport.eventTimeoutMs)
            compare(Number(menu.task.id), data.id)
            compare(findChild(menu.contentItem, "menuShowProgress").enabled, data.show)
            compare(findChild(menu.contentItem, "menuResume").enabled, data.resume)
            compare(findChild(menu.contentItem, "menuPause").enabled, data.pause)
            compare(findChild(menu.contentItem, "menuQueue").enabled, data.queue && typeof App.queueTask === "function")
            compare(findChild(menu.contentItem, "menuOpenFile").enabled, data.openFile)
            verify(findChild(menu.contentItem, "menuOpenFolder").enabled)
            verify(findChild(menu.contentItem, "menuCopyUrl").enabled)
            verify(findChild(menu.contentItem, "menuDelete").enabled)
            // The row's own buttons: pause only while active, the document button dimmed
            // unless completed, the speed limit usable with a status text.
            compare(findChild(row, "pauseButton").Accessible.name, data.pause ? "Pause download" : "Resume download")
            compare(findChild(row, "documentButton").Accessible.name, data.openFile ? "Open file" : "Show download details")
            verify(findChild(row, "speedLimitButton").enabled)
            if (data.show) {
                mouseClick(findChild(menu.contentItem, "menuShowProgress"))
                compare(fakeWindow.opened, [data.id])
            } else {
                menu.close()
            }
        }

        // The delete button removes the task at once through the controller.
        function test_deleteButton() {
            TestSupport.storeTask({ id: 30, name: "delete-me.bin", status: 7 })
            const area = makeArea([30, 1])
            tryVerify(() => rowOf(area, 30) !== null, TestSupport.eventTimeoutMs)
            mouseClick(findChild(rowOf(area, 30), "deleteButton"))
            tryVerify(() => rowOf(area, 30) === null, TestSupport.eventTimeoutMs)
            compare(Object.keys(TaskModel.taskDetails(30)).length, 0)
            verify(rowOf(area, 1) !== null)
        }

        // The speed-limit submenu opens from its opener, marks the current limit and closes
        // the whole menu when chosen.
        function test_speedSubmenu() {
            const area = makeArea([4])
            tryVerify(() => rowOf(area, 4) !== null, TestSupport.eventTimeoutMs)
            const row = rowOf(area, 4)
            mouseClick(findChild(row, "taskCard"), 100, 20, Qt.RightButton)
            tryCompare(area.contextMenu, "opened", true, TestSupport.eventTimeoutMs)
            const opener = findChild(area.contextMenu.contentItem, "menuSpeedLimit")
            mouseMove(opener, 20, 10)
            tryCompare(area.speedMenu, "opened", true, TestSupport.eventTimeoutMs)
            compare(findChild(area.speedMenu.contentItem, "limit0").text, "No Limit   ✓")
            compare(findChild(area.speedMenu.contentItem, "limit512").text, "512 KB/s")
            mouseClick(findChild(area.speedMenu.contentItem, "limit1024"))
            tryCompare(area.contextMenu, "opened", false, TestSupport.eventTimeoutMs)
            tryCompare(area.speedMenu, "opened", false, TestSupport.eventTimeoutMs)
        }
    }
}
