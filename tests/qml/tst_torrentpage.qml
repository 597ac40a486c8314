import QtQuick
import QtQuick.Controls
import QtTest
import "qrc:/qml"
import "qrc:/qml/TorrentPage.js" as Torrents

// The torrent page alone, against recording stand-ins of the controller, the task list, the
// clipboard watcher and the main window.
Item {
    id: root
    width: 1200
    height: 640

    Component { id: appComponent; TorrentPageAppStandIn {} }
    Component { id: listComponent; TorrentTaskListStandIn {} }
    Component {
        id: clipboardComponent
        QtObject {
            property string link: ""
            property var copied: []
            function currentUrl() { return link }
            function setText(text) { copied = copied.concat([text]) }
        }
    }
    Component {
        id: windowComponent
        QtObject {
            property real scaleFactor: 1.15
            property real width: 1200
            property var droppedTorrentQueue: []
            property var opened: []
            property var imports: []
            function openProgressWindow(id) { opened = opened.concat([id]) }
            function handleShowTorrentImportDialog(link) { imports = imports.concat([link]) }
        }
    }
    Component { id: loaderComponent; QtObject { property bool active: false } }

    property var page: null
    property var app: null
    property var list: null
    property var clipboard: null
    property var host: null
    property var importLoader: null

    property var benchmarkRows: null

    TestCase {
        id: pageTest
        name: "TorrentPage"
        when: windowShown

        function init() {
            root.app = appComponent.createObject(root)
            root.list = listComponent.createObject(root)
            root.clipboard = clipboardComponent.createObject(root)
            root.host = windowComponent.createObject(root)
            root.importLoader = loaderComponent.createObject(root)
            const component = Qt.createComponent("qrc:/qml/TorrentPage.qml")
            compare(component.status, Component.Ready, component.errorString())
            root.page = component.createObject(root, {
                width: root.width, height: root.height,
                app: root.app, taskModel: root.list, clipboard: root.clipboard, window: root.host,
                confirmDialog: null, importDialogLoader: root.importLoader
            })
            verify(root.page)
        }

        function cleanup() {
            for (const name of ["page", "app", "list", "clipboard", "host", "importLoader"]) {
                if (root[name])
                    root[name].destroy()
                root[name] = null
            }
        }

        function file(index, path, size, selected, progress) {
            const parts = path.split("/")
            return { index: index, path: path, name: parts[parts.length - 1], size: size, priority: selected ? 4 : 0,
                     selected: selected, progress: progress === undefined ? 0 : progress }
        }

        function showTask(id, files, extra) {
            const details = { id: id, name: "Task " + id, status: "DOWNLOADING", url: "", size: "3 MB" }
            for (const key in extra)
                details[key] = extra[key]
            const table = root.list.details
            table[id] = details
            root.list.details = table
            const answers = root.app.files
            answers[id] = files
            root.app.files = answers
            root.page.selectTask(id)
        }

        // The page's rows as objects, each with its path.
        function rows() {
            const result = []
            for (let i = 0; i < root.page.fileRows.length; ++i) {
                const row = root.page.row(i)
                row.path = root.page.rowPath(i)
                result.push(row)
            }
            return result
        }

        function rowSummary() {
            return rows().map(r => r.path + "@" + r.depth)
        }

        // ---- the library ----

        function test_formatSize_data() {
            return [
                { tag: "zero", bytes: 0, text: "0 B" },
                { tag: "negative", bytes: -5, text: "0 B" },
                { tag: "bytes", bytes: 1023, text: "1023 B" },
                { tag: "one KB", bytes: 1024, text: "1 KB" },
                { tag: "one decimal", bytes: 1536, text: "1.5 KB" },
                { tag: "rounded to .0 dropped", bytes: 1024 * 1024 - 1, text: "1024 KB" },
                { tag: "MB", bytes: 5.25 * 1024 * 1024, text: "5.3 MB" },
                { tag: "GB", bytes: 3 * 1024 * 1024 * 1024, text: "3 GB" },
                { tag: "TB stays the last unit", bytes: 2048 * Math.pow(1024, 4), text: "2048 TB" }
            ]
        }
        function test_formatSize(data) {
            compare(Torrents.formatSize(data.bytes), data.text)
        }

        function test_tree_data() {
            return [
                { tag: "mixed root", paths: ["A/x", "A/B/y", "z"],
                  rows: ["A@0", "A/B@1", "A/B/y@2", "A/x@1", "z@0"] },
                { tag: "one top folder", paths: ["Show/e2.mkv", "Show/extras/b.txt", "Show/e1.mkv"],
                  rows: ["Show@0", "Show/extras@1", "Show/extras/b.txt@2", "Show/e1.mkv@1", "Show/e2.mkv@1"] },
                { tag: "single file", paths: ["movie.mp4"], rows: ["movie.mp4@0"] },
                { tag: "folders in plain text order, then files", paths: ["r/c", "r/a/1", "r/B/2", "r/b"],
                  rows: ["r@0", "r/B@1", "r/B/2@2", "r/a@1", "r/a/1@2", "r/b@1", "r/c@1"] },
                { tag: "empty", paths: [], rows: [] }
            ]
        }
        function test_tree(data) {
            showTask(3, data.paths.map((p, i) => file(i, p, 100, i % 2 === 0)))
            compare(rowSummary(), data.rows)
            compare(root.page.fileCount, data.paths.length)
            if (data.rows.length === 0)
                return
            // Each level indents the row by 16 pixels.
            waitForRendering(root.page)
            const tree = root.page.fileTree
            for (let i = 0; i < Math.min(tree.count, 4); ++i) {
                tree.currentIndex = i
                const row = tree.currentItem
                verify(row)
                compare(row.children[0].anchors.leftMargin, root.page.row(i).depth * 16)
            }
        }

        function test_folderRows() {
            showTask(4, [file(0, "T/a.bin", 300, true, 1.0), file(1, "T/sub/b.bin", 100, false, 0), file(2, "T/sub/c.bin", 0, false)])
            const rows = pageTest.rows()
            compare(rows[0].path, "T")
            compare(rows[0].size, 400)
            compare(rows[0].count, 3)
            compare(root.page.rowState(0), 1)   // some of its files are ticked
            compare(rows[1].path, "T/sub")
            compare(root.page.rowState(1), 0)
            compare(root.page.rowState(rows.findIndex(r => r.path === "T/a.bin")), 2)
            compare(root.page.fileRowProgress[0], 0.75)   // size-weighted
            compare(root.page.fileRowProgress[1], 0)
        }

        // A folder's box shows whether none, some or all of its files are ticked, and follows
        // the boxes below it.
        function test_folderBoxStates() {
            showTask(8, [file(0, "T/a.bin", 10, true), file(1, "T/b.bin", 10, false), file(2, "T/c.bin", 10, false)])
            waitForRendering(root.page)
            const tree = root.page.fileTree
            const boxOf = (position) => {
                tree.currentIndex = position
                return findChild(tree.currentItem, "fileCheckBox")
            }
            const markOf = (position) => {
                tree.currentIndex = position
                const mark = findChild(tree.currentItem, "fileCheckMark")
                return mark.visible ? mark.text : ""
            }
            compare(markOf(0), "–")                 // 1 of 3: partly
            mouseClick(boxOf(2))                    // b.bin ticked
            compare(markOf(0), "–")
            mouseClick(boxOf(3))                    // c.bin ticked: all
            compare(markOf(0), "✓")
            root.app.reset()
            mouseClick(boxOf(0))                    // the folder: all unticked
            compare(markOf(0), "")
            compare(markOf(1), "")
            compare(root.app.callsNamed("setTorrentFilePriorities"), [["setTorrentFilePriorities", 8, [0, 1, 2], 0]])
            mouseClick(boxOf(1))                    // a.bin: partly again; a partly ticked folder ticks all
            compare(markOf(0), "–")
            mouseClick(boxOf(0))
            compare(markOf(0), "✓")
            compare(root.app.callsNamed("setTorrentFilePriorities")[1], ["setTorrentFilePriorities", 8, [0, 1, 2], 4])
            // Nothing was read again for any of it.
            compare(root.app.callsNamed("torrentFileTree").length, 0)
        }

        // A folder's box changes the files below its full path only.
        function test_folderBoxByPath_data() {
            return [
                { tag: "checked folder unchecks", selected: true, folder: "A/extras", priority: 0, indices: [0, 3] },
                { tag: "unchecked folder checks", selected: false, folder: "B/extras", priority: 4, indices: [1] },
                { tag: "top folder", selected: true, folder: "A", priority: 0, indices: [0, 2, 3] }
            ]
        }
        function test_folderBoxByPath(data) {
            showTask(5, [file(0, "A/extras/1.txt", 10, data.selected), file(1, "B/extras/2.txt", 10, data.selected),
                         file(2, "A/3.txt", 10, data.selected), file(3, "A/extras/deeper/4.txt", 10, data.selected)])
            const position = rows().findIndex(r => r.path === data.folder)
            verify(position >= 0)
            root.app.reset()
            waitForRendering(root.page)
            const tree = root.page.fileTree
            tree.positionViewAtIndex(position, ListView.Beginning)
            tree.currentIndex = position
            const box = findChild(tree.currentItem, "fileCheckBox")
            verify(box)
            mouseClick(box)
            const single = root.app.callsNamed("setTorrentFilePriority")
            const many = root.app.callsNamed("setTorrentFilePriorities")
            const changed = single.map(c => c[2]).concat(many.length > 0 ? many[0][2] : [])
            compare(changed.sort(), data.indices)
            verify(single.every(c => c[1] === 5 && c[3] === data.priority))
            verify(many.every(c => c[1] === 5 && c[3] === data.priority))
            // The tree follows at once, without reading the list again.
            compare(root.page.rowState(position), data.priority === 4 ? 2 : 0)
            compare(root.app.callsNamed("torrentFileTree").length, 0)
        }

        function test_fileBoxAndSelectAll() {
            showTask(6, [file(0, "a.bin", 1, true), file(2, "b.bin", 1, false)])
            root.app.reset()
            waitForRendering(root.page)
            const tree = root.page.fileTree
            tree.currentIndex = 1
            mouseClick(findChild(tree.currentItem, "fileCheckBox"))
            compare(root.app.callsNamed("setTorrentFilePriority"), [["setTorrentFilePriority", 6, 2, 4]])
            root.app.reset()
            mouseClick(findChild(root.page, "deselectAllFiles"))
            compare(root.app.callsNamed("setTorrentFilePriorities"), [["setTorrentFilePriorities", 6, [0, 2], 0]])
            compare(root.page.rowState(0), 0)
            compare(root.page.rowState(1), 0)
            mouseClick(findChild(root.page, "selectAllFiles"))
            compare(root.app.callsNamed("setTorrentFilePriorities")[1], ["setTorrentFilePriorities", 6, [0, 2], 4])
            compare(root.page.rowState(1), 2)
        }

        // A card whose choice skips every file says so, with the whole torrent's size.
        function test_nothingSelectedCard_data() {
            return [
                { tag: "nothing selected", total: 0, unselected: 4928307, progress: "Nothing selected",
                  peers: "Peers: \u20660 / 0  \u2022  4928307 B\u2069", size: "4928307 B" },
                { tag: "a file selected", total: 1048576, unselected: 4928307, progress: "\u206625%\u2069",
                  peers: "Peers: \u20660 / 0  \u2022  262144 B / 1 MB\u2069", size: "1 MB" },
                { tag: "metadata not there yet", total: 0, unselected: -1, progress: "\u20660%\u2069",
                  peers: "Peers: \u20660 / 0  \u2022  0 B / 0 B\u2069", size: "0 B" }
            ]
        }
        function test_nothingSelectedCard(data) {
            root.app.unselectedSizes = { 41: data.unselected }
            root.list.addRow({ taskId: 41, status: "PAUSED", total: data.total, size: data.total > 0 ? "1 MB" : "0 B",
                               downloaded: data.total > 0 ? 262144 : 0, progress: data.total > 0 ? 0.25 : 0 })
            waitForRendering(root.page)
            const list = root.page.torrentList
            compare(findChild(list, "cardProgress").text, data.progress)
            compare(findChild(list, "peerLine").text, data.peers)
            compare(findChild(list, "cardSize").text, data.size)
        }

        // Right to left: the tree's names stand next to their check boxes and icons, the peer line
        // keeps its numbers and units in order, and the status words come from the table.
        function test_rightToLeft() {
            root.page.LayoutMirroring.enabled = true
            root.page.LayoutMirroring.childrenInherit = true
            root.app.table = { "DOWNLOADING": "جاري التحميل" }
            root.list.addRow({ taskId: 31, name: "Night Sky", status: "DOWNLOADING", seeders: 3, leechers: 12,
                               downloaded: 2048, size: "364.7 KB" })
            showTask(31, [file(0, "Night Sky/Episode 01.mkv", 1000, true), file(2, "Night Sky/notes.txt", 10, true)])
            waitForRendering(root.page)

            const badge = findChild(root.page.torrentList, "statusBadge")
            compare(badge.text, "جاري التحميل")
            compare(findChild(root.page, "detailsStatus").text, "Status: جاري التحميل")
            compare(findChild(root.page.torrentList, "peerLine").text, "Peers: \u20663 / 12  \u2022  2048 B / 364.7 KB\u2069")

            const tree = root.page.fileTree
            tree.currentIndex = 1
            // The box is at the row's right end, and the name starts there too (a Latin name
            // would otherwise sit at the far left).
            const name = findChild(tree.currentItem, "fileName")
            const box = findChild(tree.currentItem, "fileCheckBox")
            verify(box.mapToItem(tree.currentItem, 0, 0).x > tree.currentItem.width / 2)
            compare(name.effectiveHorizontalAlignment, Text.AlignRight)
        }

        // The tree is built once per torrent; the 500 ms refresh reads only the progress of the
        // files shown, in one call, and leaving the files tab drops the tree.
        function test_refreshKeepsTree() {
            showTask(7, [file(0, "d/a", 100, true, 0.1), file(1, "d/b", 100, true, 0.2)])
            const rows = root.page.fileRows
            compare(root.app.callsNamed("torrentFileTree").length, 1)
            root.app.progress = { 7: { 0: 0.5, 1: 0.7 } }
            root.page.refreshDetails()
            verify(root.page.fileRows === rows)
            compare(root.app.callsNamed("torrentFileTree").length, 1)
            compare(root.app.callsNamed("torrentFileProgress"), [["torrentFileProgress", 7, [0, 1]]])
            compare(root.page.fileRowProgress[1], 0.5)
            fuzzyCompare(root.page.fileRowProgress[0], 0.6, 1e-9)   // the folder follows
            // Without a handle nothing moves: the progress stays.
            root.app.progress = {}
            root.page.refreshDetails()
            compare(root.page.fileRowProgress[1], 0.5)
            // Another tab, and back: built again.
            root.page.detailsTab = 1
            compare(root.page.fileRows.length, 0)
            compare(root.page.fileRowProgress, null)
            root.page.detailsTab = 0
            compare(root.app.callsNamed("torrentFileTree").length, 2)
            compare(root.page.fileRows.length, 3)
            // Another torrent: its own tree.
            showTask(9, [file(0, "x", 100, true)])
            compare(pageTest.rows().map(r => r.path), ["x"])
        }

        // A tree the controller builds off the GUI thread (a large torrent's) shows once it is
        // ready, and only while its torrent is still shown on the files tab.
        function test_filesWaitForTheirTree() {
            const files = [file(0, "d/a", 100, true), file(1, "d/b", 100, false)]
            root.app.reading = { 6: true }
            showTask(6, files)
            root.page.refreshDetails()   // a refresh meanwhile asks nothing again
            compare(root.app.callsNamed("torrentFileTree").length, 1)
            compare(root.page.fileRows.length, 0)
            root.app.reading = {}
            root.app.torrentFileTreeReady(5)   // another task's
            compare(root.app.callsNamed("torrentFileTree").length, 1)
            root.app.torrentFileTreeReady(6)
            compare(root.app.callsNamed("torrentFileTree").length, 2)
            compare(pageTest.rows().map(r => r.path), ["d", "d/a", "d/b"])
            compare([0, 1, 2].map(r => root.page.rowState(r)), [1, 2, 0])
            // Another tab, or another torrent, while it is built: nothing of it is taken.
            root.page.detailsTab = 1
            root.app.reading = { 6: true }
            root.page.detailsTab = 0
            root.page.detailsTab = 1
            root.app.reading = {}
            root.app.torrentFileTreeReady(6)
            compare(root.page.fileRows.length, 0)
            root.app.reading = { 6: true }
            root.page.detailsTab = 0
            showTask(4, [file(0, "other/one", 100, true)])
            root.app.reading = {}
            root.app.torrentFileTreeReady(6)
            compare(pageTest.rows().map(r => r.path), ["other", "other/one"])
            compare(root.page.fileCount, 1)
        }

        // Of a large torrent only the rows in view (and a screen's worth around them) are asked for.
        function test_progressOfTheRowsShown() {
            const files = []
            for (let i = 0; i < 5000; ++i)
                files.push(file(i, "Big/part " + String(i).padStart(5, "0") + ".bin", 1000, true))
            showTask(12, files)
            compare(root.page.fileRows.length, 5001)
            root.app.reset()
            root.app.progress = { 12: { 2000: 0.5 } }
            root.page.refreshDetails()
            let asked = root.app.callsNamed("torrentFileProgress")
            compare(asked.length, 1)
            verify(asked[0][2].length < 100, asked[0][2].length + " files asked for")
            verify(asked[0][2].indexOf(0) >= 0)
            waitForRendering(root.page)
            const tree = root.page.fileTree
            tree.positionViewAtIndex(2001, ListView.Center)
            root.app.reset()
            root.page.refreshDetails()
            asked = root.app.callsNamed("torrentFileProgress")
            verify(asked[0][2].indexOf(2000) >= 0)
            verify(asked[0][2].length < 100)
            compare(root.page.fileRowProgress[2001], 0.5)
            tryVerify(() => {
                tree.currentIndex = 2001
                return findChild(tree.currentItem, "fileName").text === "part 02000.bin"
            })
            // Leaving the page drops the large tree and gives its memory back.
            root.app.reset()
            root.page.visible = false
            compare(root.page.fileRows.length, 0)
            compare(root.page.fileCount, 0)
            compare(root.app.callsNamed("releaseUnusedMemory").length, 1)
            root.page.visible = true
            compare(root.page.fileRows.length, 5001)
        }

        // ---- queue popup ----

        function test_startTime_data() {
            return [
                { tag: "7:05 padded", typed: "7:05", stored: "07:05" },
                { tag: "23:59", typed: "23:59", stored: "23:59" },
                { tag: "0:00", typed: "0:00", stored: "00:00" },
                { tag: "24:00 reverts", typed: "24:00", stored: "20:00" },
                { tag: "7:5 reverts", typed: "7:5", stored: "20:00" },
                { tag: "12:60 reverts", typed: "12:60", stored: "20:00" },
                { tag: "text reverts", typed: "soon", stored: "20:00" },
                { tag: "empty reverts", typed: "", stored: "20:00" }
            ]
        }
        function test_startTime(data) {
            root.app.scheduleTime = "20:00"
            root.page.queuePopup.open()
            tryCompare(root.page.queuePopup, "opened", true, TestSupport.eventTimeoutMs)
            const field = root.page.startTimeField
            compare(field.text, "20:00")
            field.forceActiveFocus()
            field.selectAll()
            if (data.typed.length > 0)
                keyClick(data.typed.charAt(0))
            for (let i = 1; i < data.typed.length; ++i)
                keyClick(data.typed.charAt(i))
            if (data.typed.length === 0)
                keyClick(Qt.Key_Delete)
            keyClick(Qt.Key_Return)
            compare(root.app.scheduleTime, data.stored)
            compare(field.text, data.stored)
        }

        function test_queueLimits() {
            root.app.maxActiveTorrents = 0
            root.page.queuePopup.open()
            tryCompare(root.page.queuePopup, "opened", true, TestSupport.eventTimeoutMs)
            const limitSwitch = findChild(root.page.queuePopup.contentItem, "limitSwitch")
            mouseClick(limitSwitch)
            compare(root.app.maxActiveTorrents, 2)
            const up = findChild(root.page.queuePopup.contentItem, "limitUp")
            const down = findChild(root.page.queuePopup.contentItem, "limitDown")
            waitForRendering(root.page)
            for (let i = 0; i < 12; ++i)
                mouseClick(up)
            compare(root.app.maxActiveTorrents, 10)
            for (let i = 0; i < 12; ++i)
                mouseClick(down)
            compare(root.app.maxActiveTorrents, 1)
            mouseClick(limitSwitch)
            compare(root.app.maxActiveTorrents, 0)
            verify(!down.visible)
        }

        // ---- selection ----

        function test_selectionSnap() {
            for (const id of [5, 7, 9])
                root.list.details[id] = { id: id, name: "T" + id, status: "DOWNLOADING", url: "" }
            root.list.downloadingTorrentId = 5
            root.page.snapSelection()
            compare(root.page.selectedTaskId, 5)
            root.page.selectTask(7)          // the user's choice stays while 5 keeps downloading
            root.page.snapSelection()
            compare(root.page.selectedTaskId, 7)
            root.list.downloadingTorrentId = -1
            root.page.snapSelection()
            compare(root.page.selectedTaskId, 7)
            root.list.downloadingTorrentId = 9   // another one starts: it takes the panel once
            root.page.snapSelection()
            compare(root.page.selectedTaskId, 9)
            root.page.selectTask(7)
            root.page.snapSelection()
            compare(root.page.selectedTaskId, 7)
            // A task removed elsewhere clears the panel at the next details refresh.
            root.list.details = {}
            tryCompare(root.page, "selectedTaskId", -1, TestSupport.eventTimeoutMs)
            compare(root.page.selectedTask, null)
        }

        function test_listFilter() {
            root.list.addRow({ taskId: 1, name: "Ubuntu ISO", status: "DOWNLOADING", statusCode: 2 })
            root.list.addRow({ taskId: 2, name: "Debian", status: "SEEDING", statusCode: 7 })
            root.list.addRow({ taskId: 3, name: "plain.zip", isTorrent: false, status: "Completed", statusCode: 7 })
            waitForRendering(root.page)
            const list = root.page.torrentList
            // Rows that are not shown have no delegate at all.
            const shown = () => {
                const ids = []
                for (let i = 0; i < list.count; ++i) {
                    list.currentIndex = i
                    ids.push(list.currentItem.taskId)
                }
                return ids
            }
            compare(shown(), [1, 2])
            root.page.filterMode = 1
            compare(shown(), [1])
            root.page.filterMode = 2
            compare(shown(), [2])
            root.page.filterMode = 0
            root.page.searchQuery = "ubu"
            compare(shown(), [1])
            verify(!findChild(root.page, "torrentEmptyState").visible)
        }

        // The per-task limit: read as a whole number (else 0) and shown for the selected task.
        function test_speedLimitField_data() {
            return [
                { tag: "number", typed: "250", kbps: 250 },
                { tag: "decimals cut", typed: "12.7", kbps: 12 },
                { tag: "negative", typed: "-5", kbps: 0 },
                { tag: "text", typed: "fast", kbps: 0 }
            ]
        }
        function test_speedLimitField(data) {
            root.list.addRow({ taskId: 21, name: "one", speedLimit: 0 })
            root.list.addRow({ taskId: 22, name: "two", speedLimit: 64 })
            showTask(21, [])
            showTask(22, [])
            const field = root.page.speedLimitField
            tryCompare(field, "text", "64", TestSupport.eventTimeoutMs)
            showTask(21, [])
            tryCompare(field, "text", "0", TestSupport.eventTimeoutMs)
            field.forceActiveFocus()
            field.selectAll()
            for (let i = 0; i < data.typed.length; ++i)
                keyClick(data.typed.charAt(i))
            keyClick(Qt.Key_Return)
            compare(root.list.callsNamed("setTaskSpeedLimit"), [["setTaskSpeedLimit", 21, data.kbps]])
            compare(field.text, String(data.kbps))
            root.list.setProperty(1, "speedLimit", 32)
            showTask(22, [])
            tryCompare(field, "text", "32", TestSupport.eventTimeoutMs)
        }

        // ---- removing ----

        function test_removeClearsSelection() {
            root.page.deleteDialogSource = Qt.resolvedUrl("TorrentDeleteDialogStandIn.qml")
            showTask(11, [])
            showTask(12, [])
            mouseClick(findChild(root.page, "removeButton"))
            const dialog = root.page.deleteDialogLoader.item
            verify(dialog)
            compare(dialog.targetTaskId, 12)
            compare(dialog.openCount, 1)
            dialog.removed(11)                       // another task: the panel stays
            compare(root.page.selectedTaskId, 12)
            dialog.removed(12)
            compare(root.page.selectedTaskId, -1)
            compare(root.page.selectedTask, null)
        }

        function test_menuRules_data() {
            return [
                { tag: "downloading", status: "DOWNLOADING", url: "magnet:?xt=x",
                  enabled: { progress: true, resume: false, pause: true, openFile: false, copyLink: true, recheck: false, stop: true, properties: true } },
                { tag: "paused", status: "PAUSED", url: "",
                  enabled: { progress: true, resume: true, pause: false, openFile: false, copyLink: false, recheck: true, stop: false, properties: true } },
                { tag: "seeding", status: "SEEDING", url: "/t/a.torrent",
                  enabled: { progress: true, resume: false, pause: true, openFile: true, copyLink: true, recheck: true, stop: false, properties: true } },
                { tag: "completed", status: "COMPLETED", url: "/t/a.torrent",
                  enabled: { progress: false, resume: false, pause: false, openFile: true, copyLink: true, recheck: true, stop: false, properties: true } }
            ]
        }
        function test_menuRules(data) {
            for (const item in data.enabled)
                compare(Torrents.menuEnabled(item, data.status, data.url), data.enabled[item], item)
        }

        function test_seedingPill() {
            const pill = findChild(root.page, "seedingPill")
            compare(pill.label, "SEEDING ON")
            mouseClick(pill)
            verify(root.app.disableSeeding)
            compare(pill.label, "SEEDING OFF")
        }

        // ---- adding ----

        function test_dropThreeFiles() {
            const urls = ["file:///home/u/My%20Show%20S01.torrent", "file:///home/u/b.torrent", "file:///home/u/c.TORRENT",
                          "file:///home/u/notes.txt"]
            verify(root.page.dropUrls(urls))
            compare(root.app.callsNamed("addDownload"), [["addDownload", "/home/u/My Show S01.torrent"]])
            compare(root.host.droppedTorrentQueue, ["/home/u/b.torrent", "/home/u/c.TORRENT"])
            // While the import dialog is open every dropped file waits.
            root.importLoader.active = true
            verify(root.page.dropUrls(["file:///home/u/d.torrent"]))
            compare(root.app.callsNamed("addDownload").length, 1)
            compare(root.host.droppedTorrentQueue, ["/home/u/b.torrent", "/home/u/c.TORRENT", "/home/u/d.torrent"])
            verify(!root.page.dropUrls(["file:///home/u/notes.txt"]))
        }

        function test_paste_data() {
            return [
                { tag: "web link from the watcher", link: "https://example.org/x.torrent", system: "ignored", text: "https://example.org/x.torrent" },
                { tag: "magnet through the field's own paste", link: "", system: "magnet:?xt=urn:btih:abc&dn=x", text: "magnet:?xt=urn:btih:abc&dn=x" }
            ]
        }
        function test_paste(data) {
            Clipboard.setText(data.system)
            root.clipboard.link = data.link
            root.page.openMagnetDialog()
            tryCompare(root.page.magnetDialog, "opened", true, TestSupport.eventTimeoutMs)
            compare(root.page.magnetField.text, data.link.endsWith(".torrent") ? data.link : "")
            root.page.magnetField.text = ""
            mouseClick(findChild(root.page.magnetDialog.contentItem, "magnetPaste"))
            compare(root.page.magnetField.text, data.text)
            mouseClick(findChild(root.page.magnetDialog.contentItem, "addTorrentButton"))
            compare(root.app.callsNamed("addDownload"), [["addDownload", data.text]])
            tryCompare(root.page.magnetDialog, "visible", false, TestSupport.eventTimeoutMs)
            compare(root.page.magnetField.text, "")
        }

        function test_magnetDialogRefusesEmpty() {
            root.clipboard.link = "https://example.org/page.html"
            root.page.openMagnetDialog()
            tryCompare(root.page.magnetDialog, "opened", true, TestSupport.eventTimeoutMs)
            compare(root.page.magnetField.text, "")      // not a .torrent link: no prefill
            root.page.magnetField.text = "   "
            mouseClick(findChild(root.page.magnetDialog.contentItem, "addTorrentButton"))
            compare(root.app.callsNamed("addDownload").length, 0)
            verify(root.page.magnetDialog.visible)
            keyClick(Qt.Key_Escape)
            tryCompare(root.page.magnetDialog, "visible", false, TestSupport.eventTimeoutMs)
            compare(root.page.magnetField.text, "")
        }

        // ---- network tab ----

        function test_trackersCard_data() {
            return [
                { tag: "magnet", url: "magnet:?xt=urn:btih:abc&tr=udp%3A%2F%2Ft1.example%3A80%2Fannounce&dn=x&tr.1=http://t2.example/a",
                  trackers: ["udp://t1.example:80/announce", "http://t2.example/a"], reads: 0 },
                { tag: "torrent file", url: "/srv/t/a.torrent", trackers: ["udp://one.example:6969/announce"], reads: 1 },
                { tag: "magnet without trackers", url: "magnet:?xt=urn:btih:abc", trackers: [], reads: 0 },
                { tag: "web link is not fetched", url: "https://example.org/a.torrent", trackers: [], reads: 0 },
                { tag: "unreadable file", url: "/srv/t/gone.torrent", trackers: [], reads: 1 }
            ]
        }
        function test_trackersCard(data) {
            root.app.trackers = { "/srv/t/a.torrent": ["udp://one.example:6969/announce"] }
            showTask(8, [], { url: data.url })
            root.page.detailsTab = 1
            root.page.refreshDetails()
            root.page.refreshDetails()
            compare(root.page.selectedTrackers, data.trackers)
            compare(root.app.callsNamed("torrentFileTrackers").length, data.reads)
            // The import dialog's details call (it watches a file that is not ready, and opens
            // the dialog when the watch ends) is never made by selecting a row.
            compare(root.app.callsNamed("getTorrentDetails").length, 0)
            const card = findChild(root.page, "trackersCard")
            compare(card.visible, data.trackers.length > 0)
        }
    }

    // The details refresh of a torrent of 10,000 files while only its progress moves (the
    // every-500-ms refresh of the page). The page and its tree are made before the measuring.
    TestCase {
        name: "TorrentPageRefresh"
        when: windowShown

        function init() {
            pageTest.init()
            const files = []
            for (let i = 0; i < 10000; ++i)
                files.push(pageTest.file(i, "Big/d" + (i % 50) + "/s" + (i % 7) + "/file" + i + ".bin", 1000 + i, i % 3 !== 0, (i % 10) / 10))
            pageTest.showTask(9, files)
            tryCompare(root.page, "fileCount", 10000)
            compare(root.page.fileRows.length, 1 + 50 + 350 + 10000)
            root.benchmarkRows = root.page.fileRows
        }

        function cleanup() {
            verify(root.page.fileRows === root.benchmarkRows)   // the tree was not rebuilt
            root.benchmarkRows = null
            pageTest.cleanup()
        }

        function benchmark_detailsRefresh() {
            root.page.refreshDetails()
        }
    }
}
