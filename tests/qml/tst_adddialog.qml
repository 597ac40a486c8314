import QtQuick
import QtTest
import "qrc:/qml"

// The add-download window: the name split and the size text, the link parser, the views and
// their keys, the folder choice, the multiple-links commit, and its places in the main window.
Item {
    id: root
    width: 200
    height: 200

    Component { id: recorderComponent; AppRecorder {} }
    Component { id: hostComponent; HostRecorder {} }
    Component { id: dialogComponent; DownloadInfoDialog {} }

    SignalSpy { id: startSpy; signalName: "requestStart" }
    SignalSpy { id: closedSpy; signalName: "closed" }
    SignalSpy { id: toastSpy; target: App; signalName: "notificationRequested" }
    SignalSpy { id: addedSpy; target: App; signalName: "linksAdded" }

    TestCase {
        name: "AddDownload"
        when: windowShown

        property var app: null
        property var host: null

        function init() {
            App.pledgeAccepted = true
            app = createTemporaryObject(recorderComponent, root)
            host = createTemporaryObject(hostComponent, root)
            toastSpy.clear()
        }

        function makeDialog(props) {
            const all = Object.assign({ app: app, host: host }, props || {})
            const dialog = createTemporaryObject(dialogComponent, root, all)
            verify(dialog)
            startSpy.clear()
            startSpy.target = dialog
            closedSpy.clear()
            closedSpy.target = dialog
            return dialog
        }

        function openDialog(props, queueIndex) {
            const dialog = makeDialog(props)
            dialog.open(queueIndex === undefined ? 0 : queueIndex)
            tryVerify(() => dialog.visible && dialog.active, TestSupport.eventTimeoutMs)
            waitForRendering(dialog.contentItem)
            return dialog
        }

        function test_nameSplit_data() {
            return [
                { tag: "extension", name: "photo.JPG", base: "photo", ext: ".JPG" },
                { tag: "last dot", name: "archive.tar.gz", base: "archive.tar", ext: ".gz" },
                { tag: "leading dot", name: ".hidden", base: ".hidden", ext: "" },
                { tag: "no dot", name: "README", base: "README", ext: "" },
                { tag: "empty, no link", name: "", base: "", ext: "", link: "" }
            ]
        }
        function test_nameSplit(data) {
            const dialog = openDialog({ urlText: data.link === undefined ? "https://example.com/x" : data.link,
                                        filenameText: data.name })
            compare(dialog.filenameBase, data.base)
            compare(dialog.filenameExt, data.ext)
            compare(findChild(dialog.contentItem, "extensionPill").shown, data.ext.length > 0)
            const field = findChild(dialog.contentItem, "nameField")
            compare(field.text, data.base)
            // The user renames the file; the extension stays.
            field.forceActiveFocus()
            field.selectAll()
            keyClick(Qt.Key_N)
            keyClick(Qt.Key_E)
            keyClick(Qt.Key_W)
            compare(dialog.filenameBase, "new")
            compare(dialog.fullFilename(), "new" + data.ext)
        }

        function test_sizeText_data() {
            return [
                { tag: "unknown", size: -1, text: "Unknown" },
                { tag: "zero", size: 0, text: "0 B" },
                { tag: "bytes", size: 1023, text: "1023 B" },
                { tag: "one KB", size: 1024, text: "1 KB" },
                { tag: "fraction", size: 1536, text: "1.5 KB" },
                { tag: "two decimals", size: 1294139, text: "1.23 MB" },
                { tag: "GB", size: 5 * 1024 * 1024 * 1024, text: "5 GB" },
                { tag: "TB", size: 2.25 * Math.pow(1024, 4), text: "2.25 TB" },
                { tag: "past TB", size: 3 * Math.pow(1024, 5), text: "3072 TB" }
            ]
        }
        function test_sizeText(data) {
            const dialog = openDialog({ urlText: "https://example.com/x", sizeHint: data.size })
            compare(findChild(dialog.contentItem, "sizeLabel").text, data.text)
        }

        function test_parseUrls() {
            const dialog = makeDialog()
            compare(dialog.parseUrls("not a link\nhttp://a/1  https://b/2\r\n\n\tmagnet:?xt=urn:btih:x ftp://c/3\n"
                                     + "HTTP://upper/4 file.zip www.example.com"),
                    ["http://a/1", "https://b/2", "magnet:?xt=urn:btih:x", "ftp://c/3"])
            compare(dialog.parseUrls(""), [])
        }

        function test_openChoosesViewAndQueue() {
            let dialog = openDialog({ urlText: "https://example.com/a\n\n  https://example.com/b  \n" }, 99)
            verify(dialog.isMultiMode)
            compare(findChild(dialog.contentItem, "linksArea").text, dialog.urlText)
            verify(findChild(dialog.contentItem, "linksArea").activeFocus)
            const queues = App.loadQueues()
            verify(queues.length > 0)
            compare(dialog.selectedQueueId, Number(queues[0].id))
            compare(app.callsNamed("applyWindowDecorations").length, 1)
            dialog.close()

            dialog = openDialog({ urlText: "  https://example.com/one  \n\n" })
            verify(!dialog.isMultiMode)
            compare(findChild(dialog.contentItem, "linksArea").text, "")
            const field = findChild(dialog.contentItem, "urlField")
            tryVerify(() => field.activeFocus, TestSupport.eventTimeoutMs)
            compare(field.selectedText, field.text)
            // Tabs only in a manual window.
            verify(!findChild(dialog.contentItem, "multipleTab").visible)
            // The link field's menu ends with Clear.
            const menu = findChild(dialog.contentItem, "urlFieldMenu").menu
            const clear = menu.itemAt(menu.count - 1)
            compare(clear.objectName, "clearItem")
            verify(clear.enabled)
            clear.triggered()
            compare(field.text, "")
            compare(dialog.urlText, "")
            verify(!clear.enabled)
        }

        function test_returnInEachView() {
            // Single link: Return in the link field starts at once.
            let dialog = openDialog({ urlText: "https://example.com/a.bin", filenameText: "a.bin" })
            tryVerify(() => findChild(dialog.contentItem, "urlField").activeFocus, TestSupport.eventTimeoutMs)
            keyClick(Qt.Key_Return)
            compare(startSpy.count, 1)
            compare(startSpy.signalArguments[0][0], true)
            verify(!dialog.visible)
            compare(closedSpy.count, 1)

            // Multiple links: Return and Enter in the links area add lines.
            dialog = openDialog({ isManualAdd: true, urlText: "https://example.com/a.bin" })
            mouseClick(findChild(dialog.contentItem, "multipleTab"))
            verify(dialog.isMultiMode)
            const area = findChild(dialog.contentItem, "linksArea")
            verify(area.activeFocus)
            area.text = "https://example.com/1.bin"
            area.cursorPosition = area.length
            keyClick(Qt.Key_Return)
            keyClick(Qt.Key_Enter)
            compare(area.text, "https://example.com/1.bin\n\n")
            verify(dialog.visible)
            compare(app.callsNamed("addDownloads").length, 0)
            // Escape from the links area closes without adding anything.
            keyClick(Qt.Key_Escape)
            verify(!dialog.visible)
            compare(app.callsNamed("addDownloads").length, 0)
            compare(startSpy.count, 0)
        }

        function test_blankLinkDoesNothing() {
            const dialog = openDialog({ urlText: "   " })
            mouseClick(findChild(dialog.contentItem, "startButton"))
            mouseClick(findChild(dialog.contentItem, "laterButton"))
            verify(dialog.visible)
            compare(startSpy.count, 0)
            mouseClick(findChild(dialog.contentItem, "cancelButton"))
            verify(!dialog.visible)
            compare(startSpy.count, 0)
        }

        function test_playlistGoesToImport_data() {
            return [
                { tag: "short link", url: "https://youtu.be/abc?list=PL123", playlist: true },
                { tag: "site", url: "https://www.youtube.com/watch?v=abc&list=PL123", playlist: true },
                { tag: "other host", url: "https://example.com/watch?list=PL123", playlist: false },
                { tag: "no list", url: "https://youtu.be/abc", playlist: false }
            ]
        }
        function test_playlistGoesToImport(data) {
            const dialog = openDialog({ urlText: data.url })
            mouseClick(findChild(dialog.contentItem, "laterButton"))
            verify(!dialog.visible)
            compare(host.callsNamed("openPlaylistImport").length, data.playlist ? 1 : 0)
            compare(startSpy.count, data.playlist ? 0 : 1)
            if (!data.playlist)
                compare(startSpy.signalArguments[0][0], false)
        }

        function test_browseTicksTheBox() {
            const other = TestSupport.scratchFolder() + "/elsewhere"
            const dialog = openDialog({ urlText: "https://example.com/a.bin" })
            const box = findChild(dialog.contentItem, "rememberBox")

            app.folderAnswer = ""
            mouseClick(findChild(dialog.contentItem, "browseButton"))
            // In front of this window, at the folder it shows (the name's category folder).
            const asked = app.callsNamed("browseForFolder")[0]
            compare(asked[1], dialog.shownFolder)
            verify(asked[1] !== App.defaultSaveDir)
            compare(asked[2], dialog)
            compare(dialog.pathText, App.defaultSaveDir)
            verify(!dialog.rememberAsDefault)

            // The folder shown, chosen again, changes nothing.
            app.folderAnswer = dialog.shownFolder
            mouseClick(findChild(dialog.contentItem, "browseButton"))
            compare(dialog.pathText, App.defaultSaveDir)
            verify(!dialog.rememberAsDefault)

            app.folderAnswer = App.defaultSaveDir
            mouseClick(findChild(dialog.contentItem, "browseButton"))
            verify(!dialog.rememberAsDefault)

            app.folderAnswer = other
            mouseClick(findChild(dialog.contentItem, "browseButton"))
            compare(dialog.pathText, other)
            compare(findChild(dialog.contentItem, "pathLabel").text, other)
            verify(dialog.rememberAsDefault)
            mouseClick(box)
            verify(!dialog.rememberAsDefault)
            mouseClick(box)
            verify(dialog.rememberAsDefault)

            // The commit makes it the default folder.
            const before = App.defaultSaveDir
            mouseClick(findChild(dialog.contentItem, "startButton"))
            compare(startSpy.count, 1)
            compare(App.defaultSaveDir, other)
            App.defaultSaveDir = before
        }

        function test_multipleLinksCommit_data() {
            return [
                { tag: "later", autoStart: false, button: "laterButton" },
                { tag: "start", autoStart: true, button: "startButton" }
            ]
        }
        function test_multipleLinksCommit(data) {
            const one = "http://127.0.0.1:9/one-" + data.tag + ".bin"
            const two = "http://127.0.0.1:9/two-" + data.tag + ".bin"
            const dialog = openDialog({ isManualAdd: true, cookies: "a=1", headers: "{}",
                                        urlText: one + "\nnot a link\n" + two + "\n" })
            verify(dialog.isMultiMode)
            dialog.selectedQueueId = 1
            addedSpy.clear()
            mouseClick(findChild(dialog.contentItem, data.button))
            verify(!dialog.visible)

            // One call with the whole list; the controller adds them in order.
            const batches = app.callsNamed("addDownloads")
            compare(batches.length, 1)
            compare(batches[0][1].length, 2)
            compare(batches[0][1][0], one)
            compare(batches[0][1][1], two)
            compare(batches[0][2], dialog.pathText)
            compare(batches[0][3], data.autoStart)
            compare(batches[0][4], "a=1")
            compare(batches[0][5], "{}")
            compare(batches[0][6], data.autoStart ? 0 : 1)
            compare(app.callsNamed("addDownload").length, 0)
            tryCompare(addedSpy, "count", 1, TestSupport.eventTimeoutMs)
            compare(addedSpy.signalArguments[0][0], 2)
            const lastId = addedSpy.signalArguments[0][1]
            verify(lastId > 1)
            compare(addedSpy.signalArguments[0][2], data.autoStart)
            if (!data.autoStart) {
                // Both kept for later in the chosen queue, under the names their links suggest.
                const rows = App.getQueuedDownloads(1000).filter(r => r.url === one || r.url === two)
                compare(rows.map(r => r.name).sort(), ["one-later.bin", "two-later.bin"])
                compare(rows.map(r => r.id).sort(), [lastId - 1, lastId])
                for (const row of rows)
                    App.removeFromQueue(row.id)
            }
            const toast = app.callsNamed("showNotification")
            compare(toast.length, 1)
            compare(toast[0][1], "Downloads Added")
            compare(toast[0][2], "Successfully added 2 download links.")
        }

        // A link never holds a line break: a list pasted into the single-link field (or set
        // there by a program) moves to the multiple-links view, one line loses its breaks, and
        // what is committed carries no break. The Unicode line and paragraph separators
        // (U+2028, U+2029) break lines as \r and \n do.
        function test_linesInTheLinkField_data() {
            const list = "http://127.0.0.1:9/pic-1.jpg\nhttp://127.0.0.1:9/pic-2.jpg\r\n\nhttp://127.0.0.1:9/pic-3.jpg\n"
            const separated = "http://127.0.0.1:9/pic-1.jpg\u2028http://127.0.0.1:9/pic-2.jpg\u2029http://127.0.0.1:9/pic-3.jpg"
            return [
                { tag: "pasted list", how: "paste", text: list, links: 3 },
                { tag: "list set by a program", how: "set", text: list, links: 3 },
                { tag: "pasted line and break", how: "paste", text: "http://127.0.0.1:9/pic-1.jpg\n", link: "http://127.0.0.1:9/pic-1.jpg" },
                { tag: "blank lines around", how: "paste", text: "\r\n\n  http://127.0.0.1:9/pic-1.jpg \r\n", link: "http://127.0.0.1:9/pic-1.jpg" },
                { tag: "line set by a program", how: "set", text: "http://127.0.0.1:9/pic-1.jpg\r\n", link: "http://127.0.0.1:9/pic-1.jpg" },
                { tag: "breaks only", how: "paste", text: "\n\r\n", link: "" },
                { tag: "pasted list, line and paragraph separators", how: "paste", text: separated, links: 3 },
                { tag: "list set by a program, separators", how: "set", text: separated, links: 3 },
                { tag: "pasted line and line separator", how: "paste", text: "\u2028http://127.0.0.1:9/pic-1.jpg\u2028",
                  link: "http://127.0.0.1:9/pic-1.jpg" },
                { tag: "pasted line and paragraph separator", how: "paste", text: "http://127.0.0.1:9/pic-1.jpg\u2029\n",
                  link: "http://127.0.0.1:9/pic-1.jpg" },
                { tag: "separators only", how: "paste", text: "\u2029\u2028", link: "" }
            ]
        }
        function test_linesInTheLinkField(data) {
            const lineBreak = /[\r\n\u2028\u2029]/
            const dialog = openDialog({ isManualAdd: true, urlText: "" })
            const field = findChild(dialog.contentItem, "urlField")
            const area = findChild(dialog.contentItem, "linksArea")
            verify(!dialog.isMultiMode)
            if (data.how === "paste") {
                Clipboard.setText(data.text)
                field.forceActiveFocus()
                field.paste()
            } else {
                dialog.urlText = data.text
            }
            const multi = data.links !== undefined
            if (data.how === "paste") {
                compare(dialog.isMultiMode, multi)
                verify(!lineBreak.test(dialog.urlText), JSON.stringify(dialog.urlText))
                verify(!lineBreak.test(field.text), JSON.stringify(field.text))
                if (multi) {
                    compare(area.text.split("\n").length, data.links)
                    tryVerify(() => area.activeFocus, TestSupport.eventTimeoutMs)
                } else {
                    compare(dialog.urlText, data.link)
                }
            }
            mouseClick(findChild(dialog.contentItem, "laterButton"))
            if (multi && data.how === "set") {
                // The first press shows the lines as a list; the next adds them.
                verify(dialog.isMultiMode)
                verify(dialog.visible)
                compare(startSpy.count, 0)
                compare(area.text.split("\n").length, data.links)
                mouseClick(findChild(dialog.contentItem, "laterButton"))
            }
            if (multi) {
                verify(!dialog.visible)
                compare(startSpy.count, 0)
                const adds = app.callsNamed("addDownloads")
                compare(adds.length, 1)
                compare(adds[0][1].length, data.links)
                verify(adds[0][1].every(link => !lineBreak.test(link)))
                compare(adds[0][1][2], "http://127.0.0.1:9/pic-3.jpg")
            } else if (data.link.length > 0) {
                compare(startSpy.count, 1)
                compare(dialog.urlText, data.link)
            } else {
                compare(startSpy.count, 0)
                verify(dialog.visible)
            }
        }

        // A long paste reaches the window whole: ten thousand links all go to the multiple-links
        // view, the last one whole; one link longer than a text field's usual limit stays whole
        // in the link field and is the link the window starts.
        function test_longPasteKeptWhole_data() {
            const links = []
            for (let i = 1; i <= 10000; ++i)
                links.push("http://127.0.0.1:9/batch/q" + String(i).padStart(5, "0") + ".bin?n=" + i)
            return [
                { tag: "ten thousand links", text: links.join("\n") + "\n", links: links },
                { tag: "one link of 40,000 characters", text: "http://127.0.0.1:9/long.bin?q=" + "x".repeat(40000) }
            ]
        }
        function test_longPasteKeptWhole(data) {
            verify(data.text.length > 32767)
            const dialog = openDialog({ isManualAdd: true, urlText: "" })
            const field = findChild(dialog.contentItem, "urlField")
            const area = findChild(dialog.contentItem, "linksArea")
            Clipboard.setText(data.text)
            field.forceActiveFocus()
            field.paste()
            if (data.links) {
                verify(dialog.isMultiMode)
                compare(dialog.urlText, "")
                const parsed = dialog.parseUrls(area.text)
                compare(parsed.length, data.links.length)
                compare(parsed[0], data.links[0])
                compare(parsed[parsed.length - 1], data.links[data.links.length - 1])
                verify(parsed.every((link, i) => link === data.links[i]))
                return
            }
            verify(!dialog.isMultiMode)
            compare(field.text.length, data.text.length)
            compare(dialog.urlText, data.text)
            mouseClick(findChild(dialog.contentItem, "laterButton"))
            compare(startSpy.count, 1)
            compare(dialog.urlText, data.text)
        }

        // Tab reaches every control of a manual window, in reading order and round again, and
        // the focused one shows it; Space works the view tabs and the folder box.
        function test_tabReachesEveryControl() {
            const dialog = openDialog({ isManualAdd: true, urlText: "https://example.com/a.bin", filenameText: "a.bin" })
            const field = findChild(dialog.contentItem, "urlField")
            tryVerify(() => field.activeFocus, TestSupport.eventTimeoutMs)
            const order = ["urlField", "browseButton", "rememberRow", "nameField", "laterButton", "startButton",
                           "cancelButton", "singleTab", "multipleTab", "urlField"]
            for (let i = 1; i < order.length; ++i) {
                keyClick(Qt.Key_Tab)
                const focused = dialog.activeFocusItem
                compare(focused ? focused.objectName : "(none)", order[i])
                const ring = findChild(focused, "focusRing")
                if (ring)
                    verify(ring.visible, order[i])
            }
            keyClick(Qt.Key_Backtab)
            compare(dialog.activeFocusItem.objectName, "multipleTab")

            const remember = findChild(dialog.contentItem, "rememberRow")
            remember.forceActiveFocus()
            verify(findChild(remember, "focusRing").visible)
            keyClick(Qt.Key_Space)
            verify(dialog.rememberAsDefault)
            keyClick(Qt.Key_Space)
            verify(!dialog.rememberAsDefault)

            const multiple = findChild(dialog.contentItem, "multipleTab")
            multiple.forceActiveFocus()
            verify(findChild(multiple, "focusRing").visible)
            keyClick(Qt.Key_Space)
            verify(dialog.isMultiMode)
            verify(findChild(dialog.contentItem, "linksArea").activeFocus)
            const single = findChild(dialog.contentItem, "singleTab")
            single.forceActiveFocus()
            keyClick(Qt.Key_Return)
            verify(!dialog.isMultiMode)
            verify(dialog.visible)
            compare(startSpy.count, 0)
        }

        function test_multipleWithoutLinksStaysOpen() {
            const dialog = openDialog({ isManualAdd: true, urlText: "" })
            mouseClick(findChild(dialog.contentItem, "multipleTab"))
            findChild(dialog.contentItem, "linksArea").text = "nothing here\nwww.example.com"
            mouseClick(findChild(dialog.contentItem, "startButton"))
            verify(dialog.visible)
            compare(app.callsNamed("addDownloads").length, 0)
            compare(app.callsNamed("showNotification").length, 0)
        }
    }

    // The add-download windows in the main window.
    TestCase {
        name: "MainWindowAddDialogs"
        when: windowShown

        function init() {
            App.pledgeAccepted = true
            TaskModel.reset()
            toastSpy.clear()
        }

        function makeWindow() {
            const component = Qt.createComponent("qrc:/qml/Main.qml")
            compare(component.status, Component.Ready, component.errorString())
            const win = createTemporaryObject(component, root)
            // The overlays and secondary windows come right after the first frame.
            tryVerify(() => win.hostedReady, TestSupport.eventTimeoutMs)
            win.quitApplication = () => {}
            return win
        }

        // Started from the main window's add window: only the last link's progress window opens,
        // once the batch is in.
        function test_multipleLinksStartedShowTheLast() {
            const win = makeWindow()
            addedSpy.clear()
            const dialog = win.spawnAddDialog({ isManualAdd: true, filenameText: "", sizeHint: -1, cookies: "", headers: "",
                                                urlText: "http://127.0.0.1:9/first-shown.bin\nhttp://127.0.0.1:9/last-shown.bin" }, 0)
            verify(dialog.isMultiMode)
            dialog.commit(true)
            tryCompare(addedSpy, "count", 1, TestSupport.eventTimeoutMs)
            const lastId = addedSpy.signalArguments[0][1]
            tryVerify(() => win._progressWindows[lastId] !== undefined, TestSupport.eventTimeoutMs)
            verify(win._progressWindows[lastId - 1] === undefined)
            win._progressWindows[lastId].close()
        }

        function test_interceptedLinksOpenWindows() {
            const win = makeWindow()
            App.showAddDialog("http://127.0.0.1:9/a.mp4", "a.mp4", 2048, "c=1", "{\"Referer\":\"x\"}", "http://127.0.0.1:9/a.m4a")
            App.showAddDialog("http://127.0.0.1:9/b.zip", "b.zip", -1, "", "", "")
            compare(win._addDialogs.length, 2)
            const first = win._addDialogs[0]
            verify(first.visible)
            verify(!first.isManualAdd)
            compare(first.urlText, "http://127.0.0.1:9/a.mp4")
            compare(first.audioUrlText, "http://127.0.0.1:9/a.m4a")
            compare(first.filenameBase, "a")
            compare(first.filenameExt, ".mp4")
            compare(first.sizeHint, 2048)
            compare(first.cookies, "c=1")
            compare(first.headers, "{\"Referer\":\"x\"}")

            // A playlist link opens no window: it goes to the playlist import, whose extraction
            // fails at once here (the tests have no extractor).
            App.showAddDialog("https://www.youtube.com/watch?v=x&list=PL1", "x.mp4", -1, "", "", "")
            compare(win._addDialogs.length, 2)
            compare(toastSpy.count, 2)
            compare(toastSpy.signalArguments[0][0], "Playlist Intercepted")
            compare(toastSpy.signalArguments[1][0], "Extraction Failed")

            // Closing removes a window; a stop closes the rest.
            first.close()
            tryVerify(() => win._addDialogs.length === 1, TestSupport.eventTimeoutMs)
            const second = win._addDialogs[0]
            App.stopAllConfirmed(true, false, false)
            compare(win._addDialogs.length, 0)
            verify(!second.visible)
        }

        function test_singleLinkIsAddedAndPlaced() {
            const win = makeWindow()
            App.showAddDialog("http://127.0.0.1:9/later.bin", "later.bin", -1, "", "", "")
            const dialog = win._addDialogs[0]
            verify(win.currentPage !== 2)
            dialog.commit(false)
            tryVerify(() => win._addDialogs.length === 0, TestSupport.eventTimeoutMs)
            // Kept for later: the queue page is shown.
            compare(win.currentPage, 2)

            win.currentPage = 0
            win.placeNewDownload(0, false, 1)
            win.placeNewDownload(-1, true, 1)
            compare(win.currentPage, 0)
        }

        // The window shows the folder the download goes to: with the default folder, the name's
        // category folder, following the name; several links, the folder of the category
        // folders; a folder of the user's own, that folder. "Always download to this folder"
        // keeps the default folder the user chose.
        function test_shownFolderIsWhereTheDownloadGoes() {
            const win = makeWindow()
            const before = App.defaultSaveDir
            App.showAddDialog("http://127.0.0.1:9/setup-shown.bin", "setup-shown.bin", -1, "", "", "")
            const dialog = win._addDialogs[0]
            const label = findChild(dialog.contentItem, "pathLabel")
            const folderName = () => label.text.substring(label.text.lastIndexOf("/") + 1)
            const shown = label.text
            compare(dialog.pathText, before)
            compare(folderName(), "Programs")
            dialog.filenameText = "movie.mkv"
            compare(folderName(), "Videos")
            dialog.filenameText = "notes"
            compare(folderName(), "Downloads")
            dialog.filenameText = "setup-shown.bin"
            compare(label.text, shown)
            const productFolder = shown.substring(0, shown.lastIndexOf("/"))

            const box = findChild(dialog.contentItem, "rememberBox")
            waitForRendering(dialog.contentItem)
            mouseClick(box)
            verify(dialog.rememberAsDefault)
            dialog.commit(false)
            tryVerify(() => win._addDialogs.length === 0, TestSupport.eventTimeoutMs)
            compare(App.defaultSaveDir, before)
            const rows = App.getQueuedDownloads(0).filter(r => r.name === "setup-shown.bin")
            compare(rows.length, 1)
            compare(rows[0].filePath, shown + "/setup-shown.bin")
            App.removeFromQueue(rows[0].id)

            const several = win.spawnAddDialog({ isManualAdd: true, urlText: "http://127.0.0.1:9/a.zip\nhttp://127.0.0.1:9/b.mp3",
                                                 filenameText: "", sizeHint: -1, cookies: "", headers: "" }, 0)
            verify(several.isMultiMode)
            compare(findChild(several.contentItem, "pathLabel").text, productFolder)
            several.pathText = TestSupport.scratchFolder()
            compare(findChild(several.contentItem, "pathLabel").text, TestSupport.scratchFolder())
            several.showMultiple(false)
            several.filenameText = "movie.mkv"
            compare(findChild(several.contentItem, "pathLabel").text, TestSupport.scratchFolder())
            several.close()

            // A link typed into a manual window: the name, and with it the folder, follow the
            // link until the user names the file; a blank name shows (and gets) the link's name.
            const typed = win.spawnAddDialog({ isManualAdd: true, urlText: "", filenameText: "", sizeHint: -1,
                                               cookies: "", headers: "" }, 0)
            const typedLabel = findChild(typed.contentItem, "pathLabel")
            const typedFolder = () => typedLabel.text.substring(typedLabel.text.lastIndexOf("/") + 1)
            const urlField = findChild(typed.contentItem, "urlField")
            const nameField = findChild(typed.contentItem, "nameField")
            const typeInto = (field, text) => {
                field.forceActiveFocus()
                field.selectAll()
                keyClick(Qt.Key_Delete)
                for (const ch of text)
                    keyClick(ch)
            }
            compare(typedFolder(), "Downloads")
            typeInto(urlField, "http://127.0.0.1:9/tool-setup.exe")
            compare(typed.fullFilename(), "tool-setup.exe")
            compare(nameField.text, "tool-setup")
            compare(typedFolder(), "Programs")
            typeInto(urlField, "http://127.0.0.1:9/typed-report.pdf")
            compare(typed.fullFilename(), "typed-report.pdf")
            compare(typedFolder(), "Documents")
            // Named by the user: the name stays with another link.
            typeInto(nameField, "mine")
            typeInto(urlField, "http://127.0.0.1:9/typed-pack.zip")
            compare(typed.fullFilename(), "mine.pdf")
            compare(typedFolder(), "Documents")
            // A blank name: the link's own name decides, in the window and in the download.
            typeInto(nameField, "")
            compare(typed.fullFilename(), ".pdf")
            typed.filenameText = ""
            compare(typed.fullFilename(), "")
            compare(typedFolder(), "Compressed")
            const typedShown = typedLabel.text
            typed.commit(false)
            tryVerify(() => win._addDialogs.length === 0, TestSupport.eventTimeoutMs)
            const typedRows = App.getQueuedDownloads(0).filter(r => r.name === "typed-pack.zip")
            compare(typedRows.length, 1)
            compare(typedRows[0].filePath, typedShown + "/typed-pack.zip")
            App.removeFromQueue(typedRows[0].id)
        }

        // Back from the multiple-links view to one link: the name row lays the extension pill
        // out at its width, beside the name field.
        function test_extensionPillAfterTheList() {
            const win = makeWindow()
            const dialog = win.spawnAddDialog({ isManualAdd: true, urlText: "", filenameText: "", sizeHint: -1,
                                                cookies: "", headers: "" }, 0)
            const field = findChild(dialog.contentItem, "urlField")
            const pill = findChild(dialog.contentItem, "extensionPill")
            const nameFace = findChild(dialog.contentItem, "nameField").parent
            Clipboard.setText("http://127.0.0.1:9/a.zip\nhttp://127.0.0.1:9/b.zip\n")
            field.forceActiveFocus()
            field.paste()
            verify(dialog.isMultiMode)
            wait(300)
            dialog.showMultiple(false)
            Clipboard.setText("http://127.0.0.1:9/long.bin")
            field.forceActiveFocus()
            field.selectAll()
            field.paste()
            compare(dialog.filenameExt, ".bin")
            waitForRendering(dialog.contentItem)
            verify(pill.width > 20, "the pill has no width: " + pill.width)
            verify(nameFace.x + nameFace.width <= pill.x - 8)
            dialog.close()
        }

        function test_manualAddWindow() {
            const win = makeWindow()
            win.openAddDialog()
            compare(win._addDialogs.length, 1)
            const dialog = win._addDialogs[0]
            verify(dialog.isManualAdd)
            compare(dialog.sizeHint, -1)
            compare(dialog.cookies, "")
            dialog.close()
            tryVerify(() => win._addDialogs.length === 0, TestSupport.eventTimeoutMs)
        }

        function test_refreshRequestOpensTheDialog() {
            const win = makeWindow()
            TaskModel.details = ({ 77: { id: 77, name: "movie.mkv" } })
            App.requestUrlRefresh(77, "http://127.0.0.1:9/movie.mkv", "Link expired")
            const dialog = findChild(win, "refreshUrlDialog")
            verify(dialog.visible)
            compare(dialog.taskId, 77)
            compare(dialog.filename, "movie.mkv")
            compare(dialog.currentUrl, "http://127.0.0.1:9/movie.mkv")
            compare(dialog.errorText, "Link expired")
            dialog.dismiss()
            TaskModel.details = ({})
        }
    }
}
