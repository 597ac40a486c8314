import QtQuick
import QtTest
import "qrc:/qml"
import "qrc:/qml/TorrentTree.js" as TorrentTree

// The torrent import dialog over real torrent files read by the real controller (the calls that
// would add a torrent are recorded), and inside the main window.
Item {
    id: root
    width: 800
    height: 600

    Component { id: standInComponent; TorrentAppStandIn {} }
    Component { id: dialogComponent; TorrentImportDialog {} }
    QtObject {
        id: host
        property real width: 800
        property real height: 600
        property real scaleFactor: 1.0
        property int currentPage: 0
    }

    TestCase {
        name: "TorrentImport"
        when: windowShown

        property var app: null
        readonly property var mixedDetails: ({
            name: "Mix", totalSize: "6 B", trackers: [],
            tree: TestSupport.importTree({ index: [0, 1, 2], path: ["A/x", "A/B/y", "z"], size: [1, 2, 3] })
        })

        function init() {
            host.currentPage = 0
        }

        function openDialog(path, details, properties) {
            app = createTemporaryObject(standInComponent, root,
                                        { details: details === undefined ? null : details,
                                          defaultSaveDir: TestSupport.scratchFolder() })
            const dialog = createTemporaryObject(dialogComponent, root,
                                                 Object.assign({ app: app, host: host }, properties || {}))
            dialog.torrentPathOrMagnet = path
            dialog.open()
            tryVerify(() => dialog.opened, TestSupport.eventTimeoutMs)
            return dialog
        }
        function child(dialog, name) { return findChild(dialog.contentItem, name) }
        // The rows in view, as the list shows them.
        function rows(dialog) {
            const tree = dialog.fileTree
            return Array.from(dialog.visibleRows, r => (tree.isFolder[r] ? "D " : "F ") + TorrentTree.rowName(tree, r) + "@" + tree.depth[r])
        }
        function rowItem(dialog, path) {
            tryVerify(() => child(dialog, "row:" + path) !== null, TestSupport.eventTimeoutMs, "no row " + path)
            return child(dialog, "row:" + path)
        }
        function mark(dialog, path) { return findChild(rowItem(dialog, path), "checkBox").mark }
        function clickBox(dialog, path) { mouseClick(findChild(rowItem(dialog, path), "checkBox")) }
        function badge(dialog) { return child(dialog, "stateBadge").text }

        function test_treeOrderCollapseAndTriState() {
            const dialog = openDialog("/tmp/mix.torrent", mixedDetails)
            compare(rows(dialog), ["D A@0", "D B@1", "F y@2", "F x@1", "F z@0"])
            compare([mark(dialog, "A"), mark(dialog, "A/B"), mark(dialog, "z")], ["✓", "✓", "✓"])
            compare(findChild(rowItem(dialog, "A/B/y"), "sizeText").text, App.humanSize(2))
            compare(child(dialog, "selectionCount").text, "3 / 3 Selected")
            compare(badge(dialog), "IMPORTED")

            // Only A/x of A's files: A is partly selected, A/B not at all.
            mouseClick(child(dialog, "deselectAllLink"))
            compare(dialog.selectedIndices(), [])
            clickBox(dialog, "A/x")
            compare(dialog.selectedIndices(), [0])
            compare([mark(dialog, "A"), mark(dialog, "A/B"), mark(dialog, "A/x"), mark(dialog, "z")], ["−", "", "✓", ""])
            compare(badge(dialog), "READY TO DOWNLOAD")
            // A partly selected folder's box selects all of it, a full one's deselects all.
            clickBox(dialog, "A")
            compare(dialog.selectedIndices(), [0, 1])
            compare(mark(dialog, "A"), "✓")
            clickBox(dialog, "A")
            compare(dialog.selectedIndices(), [])
            compare(badge(dialog), "CONFIGURING")
            // A click on a file row toggles the file.
            mouseClick(rowItem(dialog, "z"))
            compare(dialog.selectedIndices(), [2])

            // A click on a folder row collapses it and keeps the selection.
            mouseClick(rowItem(dialog, "A"))
            compare(rows(dialog), ["D A@0", "F z@0"])
            compare(findChild(rowItem(dialog, "A"), "arrow").text, "▶")
            compare(dialog.selectedIndices(), [2])
            mouseClick(rowItem(dialog, "A"))
            compare(rows(dialog), ["D A@0", "D B@1", "F y@2", "F x@1", "F z@0"])
            compare(findChild(rowItem(dialog, "A"), "arrow").text, "▼")
            mouseClick(rowItem(dialog, "A/B"))
            compare(rows(dialog), ["D A@0", "D B@1", "F x@1", "F z@0"])

            mouseClick(child(dialog, "selectAllLink"))
            compare(dialog.selectedIndices(), [0, 1, 2])
        }

        function test_realTorrentStartsOrQueues_data() {
            return [
                { tag: "start", button: "startButton", sequential: false, extra: [] },
                { tag: "queue, sequential", button: "queueButton", sequential: true, extra: [true, true] }
            ]
        }

        function test_realTorrentStartsOrQueues(data) {
            const path = TestSupport.makeTorrent("show.torrent", "Show",
                                                 [["A/x.mkv", 40000], ["A/B/y.srt", 1000], ["z.txt", 20000], ["C/w.bin", 5000]],
                                                 ["http://127.0.0.1:9/announce", "udp://127.0.0.1:9/announce"])
            const dialog = openDialog(path)
            compare(child(dialog, "nameLine").text, "Show (64.5 KB)")
            compare(rows(dialog), ["D Show@0", "D A@1", "D B@2", "F y.srt@3", "F x.mkv@2", "D C@1", "F w.bin@2", "F z.txt@1"])
            compare(child(dialog, "trackerCount").text, "2")
            // Every real file is selected by its own index; the pad files between them have
            // indices too, so the real ones are not 0 .. 3.
            const indices = Array.from(dialog.fileTree.index).filter(i => i >= 0).sort((a, b) => a - b)
            compare(dialog.selectedIndices(), indices)
            verify(Math.max.apply(null, indices) > 3, JSON.stringify(indices))
            compare(findChild(rowItem(dialog, "Show/z.txt"), "checkBox").mark, "✓")

            if (data.sequential)
                mouseClick(child(dialog, "sequentialSwitch"))
            compare(badge(dialog), data.sequential ? "READY TO DOWNLOAD" : "IMPORTED")
            mouseClick(child(dialog, data.button))
            compare(app.callsNamed("startChosenTorrentDownload"),
                    [["startChosenTorrentDownload", path, TestSupport.scratchFolder(), indices, data.sequential, false].concat(data.extra)])
            tryVerify(() => !dialog.visible, TestSupport.eventTimeoutMs)
            compare(host.currentPage, 3)
        }

        function test_withoutFiles_data() {
            return [
                { tag: "magnet", path: "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=a.iso",
                  name: "Retrieving metadata... (Unknown)", text: "Magnet link detected.\nFiles will be resolved after starting download.",
                  failure: false, canStart: true },
                { tag: "missing file", path: "missing.torrent", name: "Invalid torrent file", failure: true, canStart: false },
                { tag: "web page saved as .torrent", path: "page.torrent", content: "<html><body>Please log in</body></html>",
                  name: "Invalid torrent file", failure: true, canStart: false },
                { tag: "empty file", path: "empty.torrent", content: "", name: "Preparing torrent file... (Unknown)",
                  text: "No files found.", failure: false, canStart: false },
                { tag: "no files", path: "/tmp/none.torrent", details: { name: "Nothing", totalSize: "0 B", tree: TestSupport.importTree({}) },
                  name: "Nothing (0 B)", text: "No files found.", failure: false, canStart: false }
            ]
        }

        function test_withoutFiles(data) {
            let path = data.path
            if (!path.startsWith("magnet:") && !path.startsWith("/")) {
                path = TestSupport.scratchFolder() + "/" + path
                if (data.content !== undefined)
                    verify(TestSupport.writeFile(path, data.content))
            }
            const dialog = openDialog(path, data.details)
            compare(child(dialog, "nameLine").text, data.name)
            const empty = child(dialog, "emptyText")
            verify(empty.visible)
            if (data.failure) {
                compare(badge(dialog), "INVALID")
                compare(empty.text, "Failed to parse torrent file.\nThe downloaded file is invalid, corrupt, or is a webpage instead of a torrent.\nVerify that the download link is correct and doesn't require login.")
                compare(Qt.colorEqual(empty.color, Theme.danger), true)
            } else {
                compare(empty.text, data.text)
            }
            compare(dialog.selectedIndices(), [])
            compare(child(dialog, "startButton").enabled, data.canStart)
            compare(child(dialog, "queueButton").enabled, data.canStart)
            mouseClick(child(dialog, "startButton"))
            compare(app.callsNamed("startChosenTorrentDownload").length, data.canStart ? 1 : 0)
        }

        function test_saveFolderAndNothingSelected() {
            const dialog = openDialog("/tmp/mix.torrent", mixedDetails)
            // Browse sets the folder without leaving the loaded state.
            app.folderAnswer = TestSupport.scratchFolder()
            mouseClick(child(dialog, "browseButton"))
            compare(app.callsNamed("browseForFolder"), [["browseForFolder", TestSupport.scratchFolder()]])
            compare(badge(dialog), "IMPORTED")

            // A folder that does not exist, typed: red, and nothing can start.
            const field = child(dialog, "saveField")
            field.forceActiveFocus()
            field.selectAll()
            keyClick(Qt.Key_Delete)
            for (const ch of "/nonexistent")
                keyClick(ch)
            compare(dialog.savePath, "/nonexistent")
            verify(child(dialog, "invalidPathText").visible)
            verify(!child(dialog, "startButton").enabled)
            compare(badge(dialog), "CONFIGURING")
            field.selectAll()
            keyClick(Qt.Key_Delete)
            for (const ch of TestSupport.scratchFolder())
                keyClick(ch)
            verify(!child(dialog, "invalidPathText").visible)
            compare(badge(dialog), "READY TO DOWNLOAD")

            // Nothing selected: nothing to start either.
            mouseClick(child(dialog, "deselectAllLink"))
            verify(!child(dialog, "startButton").enabled)
            verify(!child(dialog, "queueButton").enabled)
            compare(badge(dialog), "CONFIGURING")
            compare(child(dialog, "selectionCount").text, "0 / 3 Selected")

            // A new load starts over in the default folder with everything selected.
            dialog.torrentPathOrMagnet = "/tmp/other.torrent"
            compare(dialog.savePath, TestSupport.scratchFolder())
            compare(dialog.selectedIndices(), [0, 1, 2])
            compare(badge(dialog), "IMPORTED")
        }

        // With the default folder the files go to its Torrents folder, and that is the folder
        // shown, browsed from and handed on; a folder of the user's own stays as it is (above).
        function test_shownFolderIsTheTorrentsFolder() {
            // The category folders are made when the pledge is accepted, as at a start.
            App.pledgeAccepted = false
            App.pledgeAccepted = true
            const dialog = openDialog("/tmp/mix.torrent", mixedDetails)
            app.defaultSaveDir = App.defaultSaveDir
            dialog.torrentPathOrMagnet = "/tmp/mix-default.torrent"
            const torrents = App.resolveSavePath("", App.defaultSaveDir, true)
            verify(torrents.endsWith("/Torrents"), torrents)
            compare(dialog.savePath, torrents)
            compare(child(dialog, "saveField").text, torrents)
            // Where the controller puts the files of the folder shown: that same folder.
            compare(App.resolveSavePath("", dialog.savePath, true), torrents)
            verify(dialog.isSavePathValid)
            app.folderAnswer = ""
            mouseClick(child(dialog, "browseButton"))
            compare(app.callsNamed("browseForFolder"), [["browseForFolder", torrents]])
            mouseClick(child(dialog, "startButton"))
            const starts = app.callsNamed("startChosenTorrentDownload")
            compare(starts.length, 1)
            compare(starts[0][2], torrents)
        }

        function test_centredAndMovedByItsHeader() {
            const dialog = openDialog("/tmp/mix.torrent", mixedDetails)
            compare([dialog.width, dialog.height], [560, 480])
            const centre = [Math.round((dialog.parent.width - 560) / 2), Math.round((dialog.parent.height - 480) / 2)]
            compare([dialog.x, dialog.y], centre)
            // Pointer positions on the overlay, which stays put while the dialog moves.
            const overlay = dialog.parent
            const start = child(dialog, "header").mapToItem(overlay, 200, 30)
            mousePress(overlay, start.x, start.y)
            for (let step = 1; step <= 5; ++step)
                mouseMove(overlay, start.x + 8 * step, start.y + 5 * step)
            mouseRelease(overlay, start.x + 40, start.y + 25)
            compare([dialog.x, dialog.y], [centre[0] + 40, centre[1] + 25])
            dialog.close()
            tryVerify(() => !dialog.visible, TestSupport.eventTimeoutMs)
            dialog.open()
            tryVerify(() => dialog.opened, TestSupport.eventTimeoutMs)
            compare([dialog.x, dialog.y], centre)
        }

        // Arabic: the dialog mirrors its own content (the overlay does not inherit the window's).
        function test_rightToLeft() {
            const dialog = openDialog("/tmp/mix.torrent", mixedDetails)
            verify(!dialog.contentItem.LayoutMirroring.enabled)
            app.language = "ar"
            verify(dialog.contentItem.LayoutMirroring.enabled)
            mouseClick(rowItem(dialog, "A"))
            compare(findChild(rowItem(dialog, "A"), "arrow").text, "◀")
            const box = findChild(rowItem(dialog, "A"), "checkBox")
            const row = rowItem(dialog, "A")
            verify(box.mapToItem(row, 0, 0).x > row.width / 2, "the box sits at the right")
        }

        // The main window hands the same path again once the file is ready: it is read afresh.
        function test_samePathTwiceInTheMainWindow() {
            const made = TestSupport.makeTorrent("late-source.torrent", "Late", [["a.bin", 3000], ["b.bin", 4000]])
            const path = TestSupport.scratchFolder() + "/late.torrent"
            verify(TestSupport.writeFile(path, ""))
            const component = Qt.createComponent("qrc:/qml/Main.qml")
            compare(component.status, Component.Ready, component.errorString())
            const win = createTemporaryObject(component, root)
            compare(win.handleShowTorrentImportDialog(path), "import")
            const loader = findChild(win.contentItem, "torrentImportDialogLoader")
            tryVerify(() => loader.item !== null && loader.item.opened, TestSupport.eventTimeoutMs)
            const dialog = loader.item
            compare(dialog.torrentName, "Preparing torrent file...")
            compare(dialog.fileCount, 0)
            compare(dialog.forceFresh, true)

            verify(TestSupport.copyFile(made, path))
            compare(win.handleShowTorrentImportDialog(path), "import")
            compare(loader.item, dialog)
            compare(dialog.torrentName, "Late")
            compare(rows(dialog), ["D Late@0", "F a.bin@1", "F b.bin@1"])
            verify(dialog.opened)

            // Cancel closes it and the window unloads it.
            mouseClick(findChild(dialog.contentItem, "cancelButton"))
            tryVerify(() => loader.item === null, TestSupport.eventTimeoutMs)
        }
    }
}
