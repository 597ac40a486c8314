import QtQuick
import QtTest
import "qrc:/qml"
import "qrc:/qml/QueuePage.js" as Logic

// The queue page against a stand-in of the controller's queue side: the 12-hour times, folders
// and their status, the queue's badge, the refresh that keeps the rows, paging in completed
// rows, the scheduling card, and the buttons' calls.
Item {
    id: root
    width: 1000
    height: 900

    // The main window's scale as the queue page's parts read it (1 unless a test sets it).
    Item { id: mainWindow; property real scaleFactor: 1.0 }

    Component { id: appComponent; QueueAppStandIn {} }
    Component { id: hostComponent; HostRecorder {} }
    Component { id: confirmComponent; GlassConfirmDialog { anchors.fill: parent; z: 10 } }
    Component {
        id: pageComponent
        QueuePage {
            width: 1000
            height: 900
        }
    }

    TestCase {
        name: "QueuePage"
        when: windowShown

        property var app: null
        property var confirm: null

        function init() {
            app = createTemporaryObject(appComponent, root)
            confirm = createTemporaryObject(confirmComponent, root)
            TaskModel.reset()
        }

        function cleanup() {
            mainWindow.scaleFactor = 1.0
            App.language = "en"
        }

        function row(id, status, fields) {
            return Object.assign({
                id: id, name: "file-" + id + ".bin", size: "1.0 KB", status: status,
                progress: status === "Completed" ? 1.0 : 0.25, isQueued: status === "Queued",
                speed: "", eta: "", completedAt: status === "Completed" ? "2026-01-02 10:00" : "",
                filePath: "/srv/downloads/file-" + id + ".bin", totalBytes: 1000,
                downloadedBytes: status === "Completed" ? 1000 : 250, speedBps: 0,
                statusCode: 0, playlistId: "", playlistName: "", url: "https://files.example.net/" + id
            }, fields || {})
        }

        function makePage() {
            const page = createTemporaryObject(pageComponent, root, { app: app, confirm: confirm, host: null })
            verify(page !== null)
            return page
        }

        function item(parent, name) {
            const found = findChild(parent, name)
            verify(found !== null, name)
            return found
        }

        function clickItem(page, name) {
            const target = item(page, name)
            waitForRendering(page)
            verify(target.visible, name)
            mouseClick(target)
        }

        // The loaded card of list row `index`.
        function card(page, index) {
            page.list.forceLayout()
            const cell = page.list.itemAtIndex(index)
            verify(cell !== null && cell.item !== null, "row " + index)
            return cell.item
        }

        // ---- the pure functions ----

        function test_normalize12h_data() {
            return [
                { tag: "3:5 PM", text: "3:5", ampm: "PM", result: "15:05" },
                { tag: "3:15 AM", text: "3:15", ampm: "AM", result: "03:15" },
                { tag: "blanks around", text: " 7:05 ", ampm: "AM", result: "07:05" },
                { tag: "12:00 AM is midnight", text: "12:00", ampm: "AM", result: "00:00" },
                { tag: "12:30 PM is noon", text: "12:30", ampm: "PM", result: "12:30" },
                { tag: "11:59 PM", text: "11:59", ampm: "PM", result: "23:59" },
                { tag: "hour 13", text: "13:00", ampm: "PM", result: "" },
                { tag: "minute 75", text: "3:75", ampm: "PM", result: "" },
                { tag: "hour 0", text: "0:30", ampm: "AM", result: "" },
                { tag: "minute 60", text: "1:60", ampm: "AM", result: "" },
                { tag: "no minutes", text: "3:", ampm: "PM", result: "" },
                { tag: "no colon", text: "315", ampm: "PM", result: "" },
                { tag: "three digits", text: "003:15", ampm: "PM", result: "" },
                { tag: "empty", text: "", ampm: "PM", result: "" }
            ]
        }
        function test_normalize12h(data) {
            compare(Logic.normalize12h(data.text, data.ampm), data.result)
        }

        function test_load12h_data() {
            return [
                { tag: "00:30", value: "00:30", fallback: "20:00", text: "12:30", ampm: "AM" },
                { tag: "12:00", value: "12:00", fallback: "20:00", text: "12:00", ampm: "PM" },
                { tag: "20:00", value: "20:00", fallback: "20:00", text: "8:00", ampm: "PM" },
                { tag: "7:5", value: "7:5", fallback: "20:00", text: "7:05", ampm: "AM" },
                { tag: "empty takes the fallback", value: "", fallback: "23:00", text: "11:00", ampm: "PM" },
                { tag: "unreadable hour", value: "xx:15", fallback: "20:00", text: "8:15", ampm: "PM" },
                { tag: "hour 25", value: "25:10", fallback: "23:00", text: "11:10", ampm: "PM" },
                { tag: "unreadable minute", value: "09:yy", fallback: "20:00", text: "9:00", ampm: "AM" }
            ]
        }
        function test_load12h(data) {
            const loaded = Logic.load12h(data.value, data.fallback)
            compare(loaded.text, data.text)
            compare(loaded.ampm, data.ampm)
        }

        function test_folderStatus_data() {
            return [
                { tag: "two Paused, one Completed", statuses: ["Paused", "Paused", "Completed"], status: "Paused" },
                { tag: "one Failed, two Completed", statuses: ["Failed", "Completed", "Completed"], status: "Failed" },
                { tag: "all Completed", statuses: ["Completed", "Completed"], status: "Completed" },
                { tag: "Merging beats Queued", statuses: ["Queued", "Merging", "Paused"], status: "Downloading" },
                { tag: "Reconnecting", statuses: ["Reconnecting", "Completed"], status: "Downloading" },
                { tag: "Queued beats Paused", statuses: ["Paused", "Queued", "Failed"], status: "Queued" },
                { tag: "Paused beats Failed", statuses: ["Failed", "Paused"], status: "Paused" },
                { tag: "only Cancelled", statuses: ["Cancelled"], status: "Paused" }
            ]
        }
        function test_folderStatus(data) {
            const rows = data.statuses.map((s, i) => row(i + 1, s, { playlistName: "Series" }))
            const grouped = Logic.getGroupedList(rows)
            compare(grouped.length, 1)
            compare(grouped[0].status, data.status)
        }

        function test_queueStatusText_data() {
            const paused = [row(1, "Paused")]
            const done = [row(1, "Completed"), row(2, "Completed")]
            return [
                { tag: "empty queue", rows: [], active: true, last: "STARTED", text: "PAUSED" },
                { tag: "all completed, queue off", rows: done, active: false, last: "STOPPED", text: "COMPLETED" },
                { tag: "off after Stop", rows: paused, active: false, last: "STOPPED", text: "STOPPED" },
                { tag: "off after Pause", rows: paused, active: false, last: "PAUSED", text: "PAUSED" },
                { tag: "off after Start", rows: paused, active: false, last: "STARTED", text: "PAUSED" },
                { tag: "on", rows: paused.concat(done), active: true, last: "STOPPED", text: "DOWNLOADING" }
            ]
        }
        function test_queueStatusText(data) {
            compare(Logic.queueStatusText(data.rows, data.active, data.last), data.text)
        }

        function test_subItemName_data() {
            return [
                { tag: "prefix stripped", name: "My Show - 01.mp4", folder: "My Show", shown: "01.mp4" },
                { tag: "case-insensitive", name: "my show_#02 .mkv", folder: "My Show", shown: "02 .mkv" },
                { tag: "dots and blanks", name: "Album . . track.mp3", folder: "Album", shown: "track.mp3" },
                { tag: "nothing left", name: "Album -_", folder: "Album", shown: "Album -_" },
                { tag: "equal to the folder", name: "Album", folder: "Album", shown: "Album" },
                { tag: "another prefix", name: "Other 03.mp4", folder: "Album", shown: "Other 03.mp4" }
            ]
        }
        function test_subItemName(data) {
            compare(Logic.getSubItemDisplayName(data.name, data.folder), data.shown)
        }

        function test_groupingOrderAndSums() {
            const rows = [
                row(3, "Downloading", { playlistName: "B", totalBytes: 1000, downloadedBytes: 500, speedBps: 100 }),
                row(9, "Queued"),
                row(5, "Completed", { playlistName: "B", totalBytes: 3000, downloadedBytes: 3000 }),
                row(1, "Paused", { playlistName: "B", totalBytes: -1, downloadedBytes: 0 }),
                row(4, "Paused", { playlistName: "A" }),
                row(12, "Queued", { playlistName: "A", speedBps: undefined })
            ]
            // The downloaded tab: newest first, a folder by its largest id: A (12), the single
            // row 9, B (5), files by id.
            const grouped = Logic.getGroupedList(rows.map(r => Object.assign({}, r)))
            compare(grouped.map(e => e.isFolder ? e.name : e.id), ["A", 9, "B"])
            // The active tab: the rows' own order (the order the queue runs them), a folder at
            // its first file's place with its files in their order.
            const running = Logic.getGroupedList(rows.map(r => Object.assign({}, r)), true)
            compare(running.map(e => e.isFolder ? e.name : e.id), ["B", 9, "A"])
            compare(running[0].files.map(f => f.id), [3, 5, 1])
            compare(running[2].files.map(f => f.id), [4, 12])
            const b = grouped[2]
            compare(b.files.map(f => f.id), [1, 3, 5])
            compare(b.totalBytes, 4000)
            compare(b.downloadedBytes, 3500)
            compare(b.speedBps, 100)
            compare(b.activeCount, 1)
            compare(b.completedCount, 1)
            compare(b.totalCount, 3)
            compare(b.progress, 3500 / 4000)
            compare(b.status, "Downloading")
            compare(grouped[0].speedBps, 0)
            compare(grouped[0].activeCount, 1)
        }

        // ---- the page ----

        function test_emptyQueue() {
            const page = makePage()
            compare(page.statusText, "PAUSED")
            compare(item(page, "queueStatusBadge").label, "PAUSED")
            compare(item(page, "emptyHeading").text, "No Active Downloads")
            verify(item(page, "emptyState").visible)
            page.setTab(1)
            compare(item(page, "emptyHeading").text, "No Completed Downloads")
            compare(item(page, "emptyHint").text, "Completed downloads in the queue will appear here.")
        }

        function test_queueButtonsAndBadge() {
            app.unfinished = [row(1, "Paused"), row(2, "Queued")]
            const page = makePage()
            compare(page.statusText, "PAUSED")
            clickItem(page, "startQueueButton")
            compare(app.callsNamed("startQueue"), [["startQueue", 0]])
            compare(page.statusText, "DOWNLOADING")
            clickItem(page, "stopQueueButton")
            compare(app.callsNamed("stopQueue"), [["stopQueue", 1]])
            compare(page.statusText, "STOPPED")
            clickItem(page, "pauseQueueButton")
            compare(app.callsNamed("setQueueActive"), [["setQueueActive", false]])
            compare(page.statusText, "PAUSED")

            // Clear asks first; only Yes clears.
            clickItem(page, "clearQueueButton")
            verify(confirm.visible)
            compare(confirm.title, "Clear all queued items?")
            clickItem(confirm, "confirmCancel")
            compare(app.callsNamed("clearQueue").length, 0)
            clickItem(page, "clearQueueButton")
            clickItem(confirm, "confirmConfirm")
            compare(app.callsNamed("clearQueue").length, 1)
        }

        function test_rowsTabsAndTaskButtons() {
            app.unfinished = [row(7, "Downloading", { speed: "2.0 KB/s", eta: "5s" }), row(4, "Paused")]
            app.completed = [row(2, "Completed")]
            const page = makePage()
            // In the order the queue runs them (the controller's order), not by id.
            compare(page.queueRows.map(r => r.id), [7, 4])
            const first = card(page, 0)
            compare(item(first, "numberBadge").label, "#1")
            compare(item(first, "taskStatus").label, "Downloading")
            compare(item(first, "taskSpeed").text, "2.0 KB/s")
            verify(item(first, "taskSpeed").visible)
            compare(item(first, "taskEta").text, "5s")
            verify(!item(first, "moveUp").enabled)
            verify(item(first, "moveDown").enabled)
            const second = card(page, 1)
            verify(!item(second, "moveDown").enabled)
            verify(!item(second, "taskSpeed").visible)

            waitForRendering(page)
            mouseClick(item(first, "moveDown"))
            mouseClick(item(second, "moveUp"))
            compare(app.callsNamed("moveTaskInQueue"), [["moveTaskInQueue", 7, 1], ["moveTaskInQueue", 4, -1]])
            mouseClick(item(first, "pauseResume"))
            mouseClick(item(second, "pauseResume"))
            compare(TaskModel.callsNamed("pauseTask"), [["pauseTask", 7]])
            compare(TaskModel.callsNamed("resumeTask"), [["resumeTask", 4]])
            mouseClick(item(second, "removeFromQueue"))
            compare(app.callsNamed("removeFromQueue"), [["removeFromQueue", 4]])
            compare(app.callsNamed("showNotification"),
                    [["showNotification", "Removed From Queue", "file-4.bin has been removed from the Queue Manager."]])

            page.setTab(1)
            compare(page.queueRows.map(r => r.id), [2])
            const done = card(page, 0)
            waitForRendering(page)
            mouseClick(item(done, "openFile"))
            mouseClick(item(done, "showInFolder"))
            compare(app.callsNamed("openFileNative"), [["openFileNative", "/srv/downloads/file-2.bin"]])
            compare(app.callsNamed("showInFolder"), [["showInFolder", "/srv/downloads/file-2.bin"]])
            mouseClick(item(done, "removeHistory"))
            compare(confirm.title, "Remove from History?")
            clickItem(confirm, "confirmConfirm")
            compare(app.callsNamed("deleteTask"), [["deleteTask", 2]])
        }

        // Every badge of the page holds its whole label inside its border, in both languages and
        // at the scale of a 1200 x 720 window and of one maximised on a 2560 x 1440 screen: the
        // task and folder statuses, the files count and the queue's own state, beside a name
        // too long for its row.
        function test_badgesHoldTheirLabels_data() {
            return [
                { tag: "English, 1200 x 720", language: "en", scale: 1.15 },
                { tag: "English, 2560 x 1440", language: "en", scale: 2.05 },
                { tag: "Arabic, 1200 x 720", language: "ar", scale: 1.15 },
                { tag: "Arabic, 2560 x 1440", language: "ar", scale: 2.05 }
            ]
        }
        function test_badgesHoldTheirLabels(data) {
            App.language = data.language
            mainWindow.scaleFactor = data.scale
            const longName = "Full lecture recording of the spring term seminar, part three, with questions.bin"
            const statuses = ["Downloading", "Queued", "Paused", "Failed", "Preparing", "Reconnecting",
                              "Resuming", "Merging", "Cancelled"]
            const folders = ["Downloading", "Queued", "Paused", "Failed"]
            app.unfinished = statuses.map((s, i) => row(i + 1, s, { name: longName }))
                .concat(folders.map((s, i) => row(20 + i, s, { playlistName: "Series " + s })))
            app.queueActive = true
            const page = makePage()
            const holds = (badge, what) => {
                const text = badge.labelItem
                verify(text.text.length > 0, what)
                verify(text.implicitWidth <= badge.width - 2 * badge.border.width,
                       what + ": " + text.implicitWidth + " wide in " + badge.width)
                verify(text.implicitHeight <= badge.height - 2 * badge.border.width,
                       what + ": " + text.implicitHeight + " high in " + badge.height)
            }
            waitForRendering(page)
            for (let i = 0; i < page.queueRows.length; ++i) {
                page.list.positionViewAtIndex(i, ListView.Contain)
                const cell = card(page, i)
                const r = page.queueRows[i]
                if (r.isFolder) {
                    holds(item(cell, "folderStatus"), r.name)
                    holds(item(cell, "filesBadge"), r.name + " files")
                } else {
                    holds(item(cell, "taskStatus"), r.status)
                    holds(item(cell, "numberBadge"), r.status + " number")
                }
            }
            compare(page.queueRows.length, statuses.length + folders.length)
            for (const state of ["DOWNLOADING", "STOPPED", "PAUSED"]) {
                if (state !== "DOWNLOADING") {
                    app.queueActive = false
                    page.lastQueueAction = state
                }
                compare(page.statusText, state)
                holds(item(page, "queueStatusBadge"), state)
            }
            app.unfinished = []
            app.completed = [row(2, "Completed")]
            page.refreshQueue()
            compare(page.statusText, "COMPLETED")
            holds(item(page, "queueStatusBadge"), "COMPLETED")
        }

        function openMenuOn(page, index) {
            const target = card(page, index)
            waitForRendering(page)
            mouseClick(target, 30, 10, Qt.RightButton)
            tryVerify(() => page.contextMenu.opened, TestSupport.eventTimeoutMs)
            return page.contextMenu
        }

        function test_doubleClickAndMenuActions() {
            app.unfinished = [row(4, "Paused")]
            app.completed = [row(2, "Completed")]
            const host = createTemporaryObject(hostComponent, root)
            const page = createTemporaryObject(pageComponent, root, { app: app, confirm: confirm, host: host })
            waitForRendering(page)
            mouseDoubleClickSequence(card(page, 0), 300, 10)
            compare(host.calls, [["openProgressWindow", 4]])

            let menu = openMenuOn(page, 0)
            mouseClick(item(menu.contentItem, "menuResume"))
            compare(TaskModel.callsNamed("resumeTask"), [["resumeTask", 4]])
            compare(host.calls.length, 2)

            menu = openMenuOn(page, 0)
            mouseClick(item(menu.contentItem, "menuProperties"))
            const dialog = findChild(page, "propertiesDialog")
            tryVerify(() => dialog.opened, TestSupport.eventTimeoutMs)
            compare(dialog.lines, ["Name: file-4.bin", "Size: \u20661.0 KB\u2069", "Status: Paused",
                                   "Save Path: /srv/downloads/file-4.bin", "URL: https://files.example.net/4"])
            dialog.close()
            tryVerify(() => !dialog.visible, TestSupport.eventTimeoutMs)

            menu = openMenuOn(page, 0)
            mouseClick(item(menu.contentItem, "menuRemove"))
            compare(app.callsNamed("removeFromQueue"), [["removeFromQueue", 4]])
            compare(app.callsNamed("showNotification"), [["showNotification", "Removed From Queue", "file-4.bin has been removed."]])

            menu = openMenuOn(page, 0)
            mouseClick(item(menu.contentItem, "menuDeleteHistory"))
            compare(confirm.title, "Delete History?")
            clickItem(confirm, "confirmConfirm")
            compare(app.callsNamed("deleteTask"), [["deleteTask", 4]])

            page.setTab(1)
            waitForRendering(page)
            mouseDoubleClickSequence(card(page, 0), 300, 10)
            compare(TaskModel.callsNamed("openFile"), [["openFile", 2]])
            compare(host.calls.length, 2)
        }

        function test_playlistProgress() {
            const page = makePage()
            const panel = item(page, "playlistPanel")
            verify(!panel.visible)
            app.playlists = [{ id: "p1", name: "Mix", total: 4, completed: 1, remaining: 2, failed: 1, progress: 25 },
                             { id: "p2", name: "Talks", total: 2, completed: 2, remaining: 0, failed: 0, progress: 100 }]
            app.tasksChanged()
            tryVerify(() => panel.visible, TestSupport.eventTimeoutMs)
            const view = item(page, "playlistList")
            compare(view.count, 2)
            view.forceLayout()
            const mix = item(view.itemAtIndex(0), "failedCount")
            compare(mix.text, "Failed: 1")
            verify(mix.font.bold)
            compare(mix.color, Theme.danger)
            verify(!item(view.itemAtIndex(1), "failedCount").font.bold)
        }

        function test_foldersExpandAndAct() {
            app.unfinished = [
                row(10, "Downloading", { playlistName: "Show", name: "Show - 01.mp4" }),
                row(11, "Paused", { playlistName: "Show", name: "Show - 02.mp4" }),
                row(12, "Queued", { playlistName: "Show", name: "Show - 03.mp4" })
            ]
            const page = makePage()
            compare(page.queueRows.length, 1)
            const folder = card(page, 0)
            compare(item(folder, "filesBadge").label, "0 / 3 files")
            compare(item(folder, "folderStatus").label, "Downloading")

            page.toggleFolder("Show")
            compare(page.queueRows.map(r => r.isFolder ? "F" : r.id), ["F", 10, 11, 12])
            const sub = card(page, 1)
            compare(item(sub, "numberBadge").label, "1")
            compare(item(sub, "taskName").text, "01.mp4")
            verify(!item(sub, "moveUp").enabled)
            verify(!item(card(page, 3), "moveDown").enabled)
            verify(item(card(page, 2), "moveDown").enabled)

            // Pause and stop each pause the whole folder in one call of the controller.
            waitForRendering(page)
            mouseClick(item(card(page, 0), "folderPause"))
            compare(app.callsNamed("pauseFolder"), [["pauseFolder", "Show"]])
            compare(page.statusText, "PAUSED")
            mouseClick(item(card(page, 0), "folderStop"))
            compare(app.callsNamed("pauseFolder"), [["pauseFolder", "Show"], ["pauseFolder", "Show"]])
            compare(TaskModel.callsNamed("pauseTask").length, 0)
            compare(page.statusText, "STOPPED")
            mouseClick(item(card(page, 0), "folderStart"))
            compare(app.callsNamed("startFolder"), [["startFolder", "Show"]])
            mouseClick(item(card(page, 0), "folderRemove"))
            compare(confirm.title, "Remove Folder items?")
            clickItem(confirm, "confirmConfirm")
            compare(app.callsNamed("removeFolderFromQueue"), [["removeFolderFromQueue", "Show"]])
        }

        function test_progressOnlyRefreshKeepsRows() {
            const many = []
            for (let i = 1; i <= 30; ++i)
                many.push(row(i, "Downloading", { downloadedBytes: 100, progress: 0.1 }))
            app.unfinished = many
            const page = makePage()
            const rows = page.queueRows
            compare(rows.length, 30)
            waitForRendering(page)
            page.list.contentY = 1400
            const cell = card(page, 22)
            compare(item(cell, "taskPercent").text, "10%")

            // Progress moves: the same rows, the same place, the new values shown.
            app.unfinished = many.map(r => Object.assign({}, r, { progress: 0.5, downloadedBytes: 500, speed: "9.0 KB/s" }))
            app.tasksChanged()
            tryVerify(() => page.liveById["t26"].progress === 0.5, TestSupport.eventTimeoutMs)
            verify(page.queueRows === rows, "the rows were rebuilt")
            compare(page.list.contentY, 1400)
            compare(item(cell, "taskPercent").text, "50%")
            compare(item(cell, "taskSpeed").text, "9.0 KB/s")

            // A new row changes the structure.
            app.unfinished = app.unfinished.concat([row(31, "Queued")])
            app.tasksChanged()
            tryVerify(() => page.queueRows !== rows, TestSupport.eventTimeoutMs)
            compare(page.queueRows.length, 31)
        }

        function test_tasksChangedFoldedIntoOneRefresh() {
            const page = makePage()
            app.reset()
            for (let i = 0; i < 5; ++i)
                app.tasksChanged()
            compare(app.callsNamed("getQueuedDownloads").length, 0)
            tryVerify(() => app.callsNamed("getQueuedDownloads").length === 1, TestSupport.eventTimeoutMs)
            wait(50)
            compare(app.callsNamed("getQueuedDownloads").length, 1)
            compare(app.callsNamed("getPlaylistsProgress").length, 1)
        }

        function test_loadMoreCompleted() {
            const pool = []
            for (let i = 1; i <= 130; ++i)
                pool.push(row(1000 - i, "Completed"))
            app.completed = pool
            const page = makePage()
            compare(app.callsNamed("getQueuedDownloads"), [["getQueuedDownloads", 50]])
            page.setTab(1)
            compare(page.queueRows.length, 50)
            waitForRendering(page)

            // The end of the list asks for 50 more each time, keeping the place.
            const limits = [100, 150]
            for (let i = 0; i < limits.length; ++i) {
                page.list.positionViewAtEnd()
                tryCompare(page, "completedLimit", limits[i], TestSupport.eventTimeoutMs)
                compare(app.callsNamed("getQueuedDownloads").pop(), ["getQueuedDownloads", limits[i]])
                verify(page.list.contentY > 0)
            }
            compare(page.queueRows.length, 130)
            // The last answer was not full: nothing more to ask for.
            page.list.positionViewAtEnd()
            wait(50)
            compare(page.completedLimit, 150)

            // The ACTIVE tab never asks.
            app.unfinished = pool.map(r => Object.assign({}, r, { status: "Paused" }))
            page.completedLimit = 50
            page.setTab(0)
            page.refreshQueue()
            waitForRendering(page)
            page.list.positionViewAtEnd()
            wait(50)
            compare(page.completedLimit, 50)
        }

        function test_scheduleLoadsIn12Hours() {
            app.scheduleEnabled = true
            app.scheduleTime = "00:30"
            app.scheduleStopEnabled = true
            app.scheduleStopTime = "12:00"
            app.queuePostAction = 3
            const page = makePage()
            const sched = page.schedCard
            compare(sched.startField.text, "12:30")
            compare(sched.pAmpm, "AM")
            compare(sched.stopField.text, "12:00")
            compare(sched.pStopAmpm, "PM")
            compare(sched.pPostAction, 3)
            verify(!sched.pDirty)
            compare(item(page, "scheduleSummary").text, "Start 12:30 AM    ·    Stop 12:00 PM")
            // A change made elsewhere reloads the card while nothing is staged.
            app.scheduleTime = "21:45"
            compare(sched.startField.text, "9:45")
            compare(sched.pAmpm, "PM")
        }

        function test_scheduleApply_data() {
            return [
                { tag: "3:5 PM", start: "3:5", ampm: "PM", stop: "11:00", saved: true, time: "15:05" },
                { tag: "start 13:00", start: "13:00", ampm: "PM", stop: "11:00", saved: false },
                { tag: "start 3:75", start: "3:75", ampm: "PM", stop: "11:00", saved: false },
                { tag: "stop invalid while its switch is off", start: "3:15", ampm: "AM", stop: "99", saved: false }
            ]
        }
        function test_scheduleApply(data) {
            const page = makePage()
            const sched = page.schedCard
            clickItem(page, "schedHeader")
            verify(sched.expanded)
            clickItem(page, "startSwitch")
            verify(sched.pEnabled && sched.pDirty)
            sched.startField.text = data.start
            sched.pAmpm = data.ampm
            sched.stopField.text = data.stop
            app.reset()
            clickItem(page, "applySchedule")
            const notes = app.callsNamed("showNotification")
            compare(notes.length, 1)
            if (!data.saved) {
                compare(notes[0], ["showNotification", "Invalid Time", "Use H:MM, e.g. 3:15. Hour 1-12, minutes 0-59."])
                compare(app.writes, [])
                verify(sched.pDirty)
                return
            }
            compare(app.writes, [["scheduleTime", data.time], ["scheduleEnabled", true]])
            compare(app.scheduleStopTime, "23:00")
            verify(!sched.pDirty)
            compare(sched.startField.text, "3:05")
            compare(notes[0], ["showNotification", "Schedule Saved", "Auto-start at 3:05 PM. Auto-stop off."])
        }

        function test_switchingTheScheduleOffCanBeApplied() {
            app.scheduleEnabled = true
            const page = makePage()
            const sched = page.schedCard
            clickItem(page, "schedHeader")
            clickItem(page, "startSwitch")
            verify(!sched.pEnabled)
            // Neither time is on, yet the switch-off waits for Apply.
            verify(item(page, "applySchedule").visible)
            clickItem(page, "applySchedule")
            compare(app.scheduleEnabled, false)
            verify(!item(page, "applySchedule").visible)
            compare(item(page, "scheduleSummary").text, "Auto-start, auto-stop and post-queue actions — tap to configure.")
        }

        function test_concurrency_data() {
            return [
                { tag: "2", stored: 2, index: 1 },
                { tag: "5", stored: 5, index: 4 },
                { tag: "9999", stored: 9999, index: 5 },
                { tag: "0", stored: 0, index: 5 }
            ]
        }
        function test_concurrency(data) {
            app.maxSimultaneousDownloads = data.stored
            const page = makePage()
            const combo = item(page, "concurrencyCombo")
            compare(combo.currentIndex, data.index)
            verify(!item(page, "applyConcurrency").visible)
            // Staging a choice shows Apply, which writes it.
            const choice = data.index === 5 ? 2 : 5
            combo.activated(choice)
            compare(page.pendingMaxSim, Logic.concurrencyValue(choice))
            verify(item(page, "applyConcurrency").visible)
            compare(app.maxSimultaneousDownloads, data.stored)
            clickItem(page, "applyConcurrency")
            compare(app.maxSimultaneousDownloads, Logic.concurrencyValue(choice))
            verify(!item(page, "applyConcurrency").visible)
        }

        function test_contextMenu_data() {
            return [
                { tag: "Paused", status: "Paused", enabled: ["menuShowProgress", "menuResume", "menuRemove"] },
                { tag: "Downloading", status: "Downloading", enabled: ["menuShowProgress", "menuPause", "menuRemove"] },
                { tag: "Queued", status: "Queued", enabled: ["menuResume", "menuRemove"] },
                { tag: "Failed", status: "Failed", enabled: ["menuResume", "menuRemove"] },
                { tag: "Completed", status: "Completed", enabled: ["menuOpenFile"] }
            ]
        }
        function test_contextMenu(data) {
            if (data.status === "Completed")
                app.completed = [row(5, data.status)]
            else
                app.unfinished = [row(5, data.status)]
            const page = makePage()
            if (data.status === "Completed")
                page.setTab(1)
            const target = card(page, 0)
            waitForRendering(page)
            mouseClick(target, 20, 10, Qt.RightButton)
            const menu = page.contextMenu
            tryVerify(() => menu.opened, TestSupport.eventTimeoutMs)
            const optional = ["menuShowProgress", "menuResume", "menuPause", "menuOpenFile", "menuRemove"]
            for (let i = 0; i < optional.length; ++i)
                compare(item(menu.contentItem, optional[i]).enabled, data.enabled.indexOf(optional[i]) >= 0, optional[i])
            verify(item(menu.contentItem, "menuCopyUrl").enabled)
            verify(item(menu.contentItem, "menuProperties").enabled)
            menu.close()
        }
    }
}
