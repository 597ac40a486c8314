import QtQuick
import QtTest
import "qrc:/qml"

// The playlist import window and the copied-playlist notice: building the list from an
// extractor reply, the thumbnail's video id, search and selection, the quality mapping of the
// commit, the notice's life cycle, and their places in the main window.
Item {
    id: root
    width: 200
    height: 200

    Component { id: recorderComponent; AppRecorder {} }
    Component { id: hostComponent; HostRecorder {} }
    Component { id: dialogComponent; PlaylistImportDialog {} }
    Component { id: popupComponent; GlobalPlaylistPopup {} }

    SignalSpy { id: toastSpy; target: App; signalName: "notificationRequested" }

    readonly property real mb: 1024 * 1024

    TestCase {
        name: "PlaylistImport"
        when: windowShown

        property var app: null
        property var host: null

        function init() {
            App.pledgeAccepted = true
            App.autoDetectPlaylist = true
            TestSupport.setSetting("ui/videoThumbnailBase", "http://127.0.0.1:9/vi")
            app = createTemporaryObject(recorderComponent, root)
            app.lastPlaylistSaveDir = "/srv/playlists"
            host = createTemporaryObject(hostComponent, root)
            toastSpy.clear()
        }

        function entry(title, id) {
            const e = { url: "https://www.youtube.com/watch?v=" + (id || "abcdefghijk") }
            if (title !== undefined)
                e.title = title
            return e
        }

        function makeDialog() {
            const dialog = createTemporaryObject(dialogComponent, root, { app: app, host: host })
            verify(dialog)
            return dialog
        }

        function openDialog(metadata, url) {
            const dialog = makeDialog()
            dialog.openPlaylist(metadata, url === undefined ? "https://www.youtube.com/playlist?list=PL1" : url)
            if (dialog.videoModel.count > 0) {
                tryVerify(() => dialog.visible && dialog.active, TestSupport.eventTimeoutMs)
                waitForRendering(dialog.contentItem)
            }
            return dialog
        }

        function titles(dialog) {
            const list = []
            for (let i = 0; i < dialog.videoModel.count; ++i)
                list.push(dialog.videoModel.get(i).title)
            return list
        }

        function row(dialog, index) { return findChild(dialog.videoList, "videoRow" + index) }

        function test_opening_data() {
            return [
                { tag: "titles", reply: { id: "PL1", title: "Sea Songs", entries: [entry("A"), entry(), entry("")] },
                  title: "Sea Songs", rows: ["A", "Video 2", "Video 3"] },
                { tag: "no title", reply: { id: "PL1", entries: [entry("A")] }, title: "YouTube Playlist", rows: ["A"] },
                { tag: "empty title", reply: { title: "", entries: [entry("A")] }, title: "YouTube Playlist", rows: ["A"] },
                { tag: "nulls between", reply: { title: "T", entries: [null, entry("B"), null, entry()] },
                  title: "T", rows: ["B", "Video 4"] },
                { tag: "only nulls", reply: { title: "T", entries: [null, null] }, title: "", rows: [] },
                { tag: "no entries", reply: { title: "T", entries: [] }, title: "", rows: [] },
                { tag: "entries missing", reply: { title: "T" }, title: "", rows: [] }
            ]
        }
        function test_opening(data) {
            const dialog = openDialog(data.reply, "https://www.youtube.com/playlist?list=PL1")
            compare(titles(dialog), data.rows)
            if (data.rows.length === 0) {
                verify(!dialog.visible)
                compare(app.callsNamed("showNotification"),
                        [["showNotification", "Empty Playlist", "No videos were found in this playlist."]])
                compare(app.callsNamed("setPlaylistWizardOpen").length, 0)
                return
            }
            verify(dialog.visible)
            compare(dialog.width, 650)
            compare(dialog.height, 570)
            compare(dialog.playlistTitle, data.title)
            compare(findChild(dialog.contentItem, "playlistTitleText").text, data.title)
            compare(dialog.playlistId, data.reply.id ? data.reply.id : "")
            compare(dialog.playlistUrl, "https://www.youtube.com/playlist?list=PL1")
            compare(dialog.currentUrl, "https://www.youtube.com/playlist?list=PL1")
            compare(dialog.customSaveDir, "/srv/playlists")
            compare(findChild(dialog.contentItem, "countText").text, data.rows.length + " Videos")
            // Every row selected; Best Available counts 100 MB each.
            compare(dialog.selectedCount, data.rows.length)
            compare(dialog.estimatedTotalSize, data.rows.length * 100 * mb)
            compare(findChild(dialog.contentItem, "estimateText").text,
                    "Estimated Size: \u2066" + App.humanSize(data.rows.length * 100 * mb) + "\u2069")
            compare(dialog.videoList.currentIndex, 0)
            verify(dialog.videoList.activeFocus)
            compare(app.callsNamed("setPlaylistWizardOpen"), [["setPlaylistWizardOpen", true]])
            compare(app.callsNamed("showNotification").length, 0)
        }

        function test_thumbnail_data() {
            return [
                { tag: "watch", url: "https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=PL1", id: "dQw4w9WgXcQ" },
                { tag: "short link", url: "https://youtu.be/a-b_c1234Z9?t=3", id: "a-b_c1234Z9" },
                { tag: "embed", url: "https://www.youtube.com/embed/AAAAAAAAAAA#x", id: "AAAAAAAAAAA" },
                { tag: "second parameter", url: "https://www.youtube.com/watch?feature=x&v=BBBBBBBBBBB", id: "BBBBBBBBBBB" },
                { tag: "ten characters", url: "https://www.youtube.com/watch?v=0123456789", id: "" },
                { tag: "twelve characters", url: "https://www.youtube.com/watch?v=0123456789ab", id: "" },
                { tag: "quote and angle", url: "https://www.youtube.com/watch?v=abc'de<ghij", id: "" },
                { tag: "slash inside", url: "https://www.youtube.com/watch?v=abcde/ghijk", id: "" },
                { tag: "no id", url: "https://www.youtube.com/playlist?list=PL1", id: "" },
                { tag: "no link", url: "", id: "" }
            ]
        }
        function test_thumbnail(data) {
            const dialog = openDialog({ title: "T", entries: [{ url: data.url, title: "One" }, entry("Two")] })
            const expected = data.id ? "http://127.0.0.1:9/vi/" + data.id + "/mqdefault.jpg" : ""
            compare(dialog.playlistThumbnailUrl, expected)
            compare(findChild(dialog.contentItem, "thumbnail").visible, expected.length > 0)
            compare(findChild(dialog.contentItem, "playBadge").visible, expected.length === 0)
            // The controller refuses an id that does not fit as well.
            compare(App.videoThumbnailUrl("abc'de<ghij"), "")
            compare(App.videoThumbnailUrl("dQw4w9WgXcQ"), "http://127.0.0.1:9/vi/dQw4w9WgXcQ/mqdefault.jpg")
        }

        function test_rowEstimate_data() {
            // hash("A") = 65 -> 0.95; hash("AB") = 66 + (65 << 5) - 65 = 2081 -> 1.11.
            return [
                { tag: "A best", title: "A", quality: "Best Available", bytes: 95 * mb },
                { tag: "AB best", title: "AB", quality: "Best Available", bytes: 111 * mb },
                { tag: "A 1080p", title: "A", quality: "1080p", bytes: 143 * mb },
                { tag: "A 720p", title: "A", quality: "720p", bytes: 76 * mb },
                { tag: "AB 480p", title: "AB", quality: "480p", bytes: 44 * mb },
                { tag: "A MP3", title: "A", quality: "MP3", bytes: 14 * mb },
                { tag: "AB audio", title: "AB", quality: "Highest Quality Audio", bytes: 17 * mb },
                { tag: "empty", title: "", quality: "720p", bytes: 0 },
                { tag: "long title", title: "x".repeat(400), quality: "Best Available", bytes: -1 }
            ]
        }
        function test_rowEstimate(data) {
            const dialog = makeDialog()
            const bytes = dialog.rowEstimate(data.title, data.quality)
            if (data.bytes >= 0) {
                compare(bytes, data.bytes)
            } else {
                // The factor stays within 0.80 .. 1.29 whatever the hash grows to.
                verify(bytes >= 80 * mb && bytes <= 129 * mb, String(bytes / mb))
            }
        }

        function test_rowsQualityAndKeys() {
            const dialog = openDialog({ title: "T", entries: [entry("A"), entry("AB"), entry("Sea")] })
            compare(findChild(row(dialog, 0), "rowSize").text, "💾  ~ " + App.humanSize(95 * mb))

            // A click toggles the row and makes it current.
            mouseClick(row(dialog, 1))
            compare(dialog.videoModel.get(1).selected, false)
            compare(dialog.videoList.currentIndex, 1)
            compare(findChild(row(dialog, 1), "rowTitle").font.bold, false)
            compare(dialog.estimatedTotalSize, 2 * 100 * mb)

            // Space, Return and Enter toggle the current row.
            keyClick(Qt.Key_Space)
            compare(dialog.videoModel.get(1).selected, true)
            keyClick(Qt.Key_Return)
            compare(dialog.videoModel.get(1).selected, false)
            keyClick(Qt.Key_Down)
            compare(dialog.videoList.currentIndex, 2)
            keyClick(Qt.Key_Enter)
            compare(dialog.videoModel.get(2).selected, false)
            compare(dialog.selectedCount, 1)

            // A quality choice recalculates the estimate and the rows' figures.
            const box = findChild(dialog.contentItem, "qualityBox")
            compare(box.currentText, "Best Available")
            compare(box.model, ["Best Available", "1080p", "720p", "480p", "Highest Quality Audio", "MP3"])
            box.currentIndex = 2
            compare(dialog.estimatedTotalSize, 80 * mb)
            compare(findChild(row(dialog, 0), "rowSize").text, "💾  ~ " + App.humanSize(76 * mb))
            findChild(dialog.contentItem, "selectAllButton").clicked()
            compare(dialog.selectedCount, 3)
            compare(dialog.estimatedTotalSize, 3 * 80 * mb)
        }

        function test_search() {
            const dialog = openDialog({ title: "T", entries: [entry("Deep Sea"), entry("Mountains"), entry("DEEP river")] })
            const field = findChild(dialog.contentItem, "searchField")
            const clear = findChild(dialog.contentItem, "clearSearchButton")
            verify(!clear.visible)

            // Spaces alone hide nothing.
            field.text = "   "
            compare(dialog.searchText, "   ")
            for (let i = 0; i < 3; ++i)
                compare(row(dialog, i).height, 72)
            verify(clear.visible)

            // Letter case does not matter; the text is not trimmed for the match.
            field.text = "dEEp"
            compare([row(dialog, 0).visible, row(dialog, 1).visible, row(dialog, 2).visible], [true, false, true])
            compare(row(dialog, 1).height, 0)
            field.text = " river"
            compare([row(dialog, 0).visible, row(dialog, 1).visible, row(dialog, 2).visible], [false, false, true])

            waitForRendering(dialog.contentItem)
            mouseClick(clear)
            compare(field.text, "")
            compare(dialog.searchText, "")
            compare([row(dialog, 0).visible, row(dialog, 1).visible, row(dialog, 2).visible], [true, true, true])
        }

        function test_deselectAllUnderSearch() {
            const dialog = openDialog({ title: "T", entries: [entry("Deep Sea"), entry("Mountains")] })
            findChild(dialog.contentItem, "searchField").text = "deep"
            mouseClick(findChild(dialog.contentItem, "deselectAllButton"))
            compare(dialog.videoModel.get(0).selected, false)
            compare(dialog.videoModel.get(1).selected, false)
            compare(dialog.estimatedTotalSize, 0)

            mouseClick(findChild(dialog.contentItem, "laterButton"))
            verify(dialog.visible)
            compare(app.callsNamed("showNotification"),
                    [["showNotification", "Nothing Selected", "Select at least one video to download."]])
            compare(app.callsNamed("addPlaylistDownloads").length, 0)
            compare(host.currentPage, 0)
        }

        function test_commit_data() {
            return [
                { tag: "best later", index: 0, button: "laterButton", video: "Best Available", audio: "Highest Quality Audio" },
                { tag: "1080p now", index: 1, button: "nowButton", video: "1080p", audio: "Highest Quality Audio" },
                { tag: "720p later", index: 2, button: "laterButton", video: "720p", audio: "Highest Quality Audio" },
                { tag: "480p now", index: 3, button: "nowButton", video: "480p", audio: "Highest Quality Audio" },
                { tag: "audio now", index: 4, button: "nowButton", video: "", audio: "Highest Quality Audio" },
                { tag: "mp3 later", index: 5, button: "laterButton", video: "", audio: "MP3" }
            ]
        }
        function test_commit(data) {
            const dialog = openDialog({ id: "PL9", title: "Sea Songs",
                                        entries: [entry("One", "AAAAAAAAAAA"), entry("Two", "BBBBBBBBBBB"),
                                                  entry("One", "CCCCCCCCCCC")] })
            findChild(dialog.contentItem, "qualityBox").currentIndex = data.index
            dialog.setSelected(1, false)
            const folder = findChild(dialog.contentItem, "folderField")
            folder.forceActiveFocus()
            folder.selectAll()
            keyClick("/")
            keyClick("q")
            compare(dialog.customSaveDir, "/q")
            mouseClick(findChild(dialog.contentItem, data.button))

            const calls = app.callsNamed("addPlaylistDownloads")
            compare(calls.length, 1)
            const c = calls[0]
            compare(c[1], "PL9")
            compare(c[2], "Sea Songs")
            // Every row in list order, selected or not; duplicates are kept.
            compare(c[3], [
                { title: "One", url: "https://www.youtube.com/watch?v=AAAAAAAAAAA", selected: true },
                { title: "Two", url: "https://www.youtube.com/watch?v=BBBBBBBBBBB", selected: false },
                { title: "One", url: "https://www.youtube.com/watch?v=CCCCCCCCCCC", selected: true }
            ])
            compare(c[4], data.video)
            compare(c[5], data.audio)
            compare(c[6], data.button === "nowButton")
            compare(c[7], "/q")
            compare(app.lastPlaylistSaveDir, "/q")
            compare(host.currentPage, 2)

            // Closed and emptied (the window reports the change of visibility a turn later).
            verify(!dialog.visible)
            tryCompare(dialog.videoModel, "count", 0, TestSupport.eventTimeoutMs)
            compare(app.callsNamed("setPlaylistWizardOpen"), [["setPlaylistWizardOpen", true], ["setPlaylistWizardOpen", false]])
            compare([dialog.playlistTitle, dialog.playlistId, dialog.playlistUrl, dialog.currentUrl,
                     dialog.playlistThumbnailUrl, dialog.searchText], ["", "", "", "", "", ""])
            compare(dialog.estimatedTotalSize, 0)
            compare(dialog.currentMetadata, null)
        }

        function test_folderAndClosing() {
            const dialog = openDialog({ id: "PL1", title: "T", entries: [entry("A")] })
            const field = findChild(dialog.contentItem, "folderField")
            compare(field.text, "/srv/playlists")

            // A cancelled picker keeps the folder, a chosen one replaces it.
            mouseClick(findChild(dialog.contentItem, "browseButton"))
            compare(app.callsNamed("browseForFolder"), [["browseForFolder", "/srv/playlists", dialog]])
            compare(dialog.customSaveDir, "/srv/playlists")
            app.folderAnswer = "/srv/other"
            mouseClick(findChild(dialog.contentItem, "browseButton"))
            compare(dialog.customSaveDir, "/srv/other")
            compare(field.text, "/srv/other")

            findChild(dialog.contentItem, "searchField").text = "zzz"
            mouseClick(findChild(dialog.contentItem, "closeButton"))
            verify(!dialog.visible)
            tryCompare(dialog.videoModel, "count", 0, TestSupport.eventTimeoutMs)
            compare(findChild(dialog.contentItem, "searchField").text, "")
            compare(app.callsNamed("addPlaylistDownloads").length, 0)
            compare(app.callsNamed("setPlaylistWizardOpen"), [["setPlaylistWizardOpen", true], ["setPlaylistWizardOpen", false]])

            // Reopened with another list: nothing of the first one is left.
            dialog.openPlaylist({ title: "Second", entries: [entry("X"), entry("Y")] }, "")
            tryVerify(() => dialog.visible, TestSupport.eventTimeoutMs)
            compare(titles(dialog), ["X", "Y"])
            compare(dialog.playlistId, "")
            compare(dialog.customSaveDir, "/srv/playlists")
            mouseClick(findChild(dialog.contentItem, "cancelButton"))
            verify(!dialog.visible)
        }

        // ---- the copied-playlist notice ----

        function makePopup(props) {
            const popup = createTemporaryObject(popupComponent, root,
                                                Object.assign({ app: app, clipboard: host, host: host }, props || {}))
            verify(popup)
            return popup
        }

        function test_popupImportsTheNewerLink() {
            const popup = makePopup()
            compare(popup.width, 340)
            compare(popup.height, 130)
            compare(popup.x, popup.screen.virtualX + popup.screen.width - 340 - 24)
            compare(popup.y, popup.screen.virtualY + popup.screen.height - 130 - 60)
            verify(!popup.visible)
            compare(popup.opacity, 0)

            popup.detectedUrl = "https://www.youtube.com/playlist?list=PL1"
            popup.show()
            tryVerify(() => popup.dismissTimer.running, TestSupport.eventTimeoutMs)
            compare(popup.dismissTimer.interval, 10000)
            tryCompare(popup, "opacity", 1, TestSupport.eventTimeoutMs)

            // A second link while shown: the timer starts again and the newer link is imported.
            popup.dismissTimer.stop()
            popup.detectedUrl = "https://www.youtube.com/playlist?list=PL2"
            popup.refreshPopup()
            verify(popup.dismissTimer.running)
            verify(popup.visible)
            waitForRendering(popup.contentItem)
            mouseClick(findChild(popup.contentItem, "importButton"))
            verify(!popup.visible)
            tryVerify(() => host.calls.length === 4, TestSupport.eventTimeoutMs)
            verify(!popup.dismissTimer.running)
            // The watcher forgets the link at once and again when the hide is reported.
            compare(host.calls.map(c => c[0]), ["clearLastSeen", "bringToFront", "openPlaylistImport", "clearLastSeen"])
            compare(host.callsNamed("openPlaylistImport"), [["openPlaylistImport", "https://www.youtube.com/playlist?list=PL2"]])
        }

        function test_popupCloses_data() {
            return [
                { tag: "escape", how: "escape" },
                { tag: "close button", how: "popupCloseButton" },
                { tag: "ignore", how: "ignoreButton" },
                { tag: "timer", how: "timer" }
            ]
        }
        function test_popupCloses(data) {
            const popup = makePopup({ dismissInterval: data.how === "timer" ? 200 : 600000 })
            popup.detectedUrl = "https://www.youtube.com/playlist?list=PL1"
            popup.show()
            if (data.how !== "timer") {
                tryCompare(popup, "opacity", 1, TestSupport.eventTimeoutMs)
                waitForRendering(popup.contentItem)
            }
            if (data.how === "escape") {
                popup.requestActivate()
                tryVerify(() => popup.active, TestSupport.eventTimeoutMs)
                keyClick(Qt.Key_Escape)
            } else if (data.how !== "timer") {
                mouseClick(findChild(popup.contentItem, data.how))
            }
            // Faded out, then hidden; the watcher forgets the link on the close and on the hide.
            tryVerify(() => !popup.visible, TestSupport.eventTimeoutMs)
            tryVerify(() => host.calls.length === 2, TestSupport.eventTimeoutMs)
            compare(popup.opacity, 0)
            compare(host.calls.map(c => c[0]), ["clearLastSeen", "clearLastSeen"])
            compare(host.callsNamed("openPlaylistImport").length, 0)

            // Shown again, it fades in again.
            popup.dismissInterval = 600000
            popup.show()
            tryCompare(popup, "opacity", 1, TestSupport.eventTimeoutMs)
            verify(popup.dismissTimer.running)
        }

        // ---- in the main window ----

        function test_mainWindowFlow() {
            const component = Qt.createComponent("qrc:/qml/Main.qml")
            compare(component.status, Component.Ready, component.errorString())
            const win = createTemporaryObject(component, root)
            // The overlays and secondary windows come right after the first frame.
            tryVerify(() => win.hostedReady, TestSupport.eventTimeoutMs)
            win.quitApplication = () => {}
            const dialog = findChild(win, "playlistImportDialog")
            const popup = findChild(win, "playlistPopup")
            verify(dialog && popup)
            verify(!dialog.visible && !popup.visible)

            // A playlist answer opens the window with the reply's link; anything else does not.
            App.videoExtractionCompleted({ is_playlist: false, title: "One video", entries: [entry("A")] })
            verify(!dialog.visible)
            App.videoExtractionCompleted({ is_playlist: true, id: "PL5", title: "Five",
                                           url: "https://www.youtube.com/playlist?list=PL5",
                                           entries: [entry("A"), entry("B")] })
            tryVerify(() => dialog.visible, TestSupport.eventTimeoutMs)
            compare(titles(dialog), ["A", "B"])
            compare(dialog.playlistUrl, "https://www.youtube.com/playlist?list=PL5")
            compare(dialog.playlistId, "PL5")
            waitForRendering(dialog.contentItem)
            mouseClick(findChild(dialog.contentItem, "cancelButton"))
            verify(!dialog.visible)

            // The import of a link the extractor refuses: the notice, then the failure.
            toastSpy.clear()
            win.openPlaylistImport("https://example.com/playlist?list=PL1")
            compare(dialog.playlistUrl, "https://example.com/playlist?list=PL1")
            tryCompare(toastSpy, "count", 2, TestSupport.eventTimeoutMs)
            compare(toastSpy.signalArguments[0][0], "Playlist Intercepted")
            compare(toastSpy.signalArguments[0][1], "Extracting playlist metadata...")
            compare(toastSpy.signalArguments[1][0], "Extraction Failed")
            compare(toastSpy.signalArguments[1][1], "Unsupported or invalid URL.")
            // An intercepted playlist goes the same way.
            toastSpy.clear()
            App.playlistIntercepted("https://example.com/list?list=PL2", "a=b")
            tryCompare(toastSpy, "count", 2, TestSupport.eventTimeoutMs)
            compare(toastSpy.signalArguments[1][0], "Extraction Failed")

            // Copied links: only a playlist on the video site while detection is on.
            Clipboard.urlCopied("https://example.com/watch?list=PL1")
            verify(!popup.visible)
            App.autoDetectPlaylist = false
            Clipboard.urlCopied("https://www.youtube.com/playlist?list=PL1")
            verify(!popup.visible)
            App.autoDetectPlaylist = true
            Clipboard.urlCopied("https://www.youtube.com/playlist?list=PL1")
            tryVerify(() => popup.visible && popup.dismissTimer.running, TestSupport.eventTimeoutMs)
            compare(popup.detectedUrl, "https://www.youtube.com/playlist?list=PL1")
            popup.dismissTimer.stop()
            Clipboard.urlCopied("https://youtu.be/abc?list=PL2")
            compare(popup.detectedUrl, "https://youtu.be/abc?list=PL2")
            verify(popup.dismissTimer.running)
            popup.closePopup()
            tryVerify(() => !popup.visible, TestSupport.eventTimeoutMs)
        }
    }
}
