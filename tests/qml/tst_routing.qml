import QtQuick
import QtTest
import "qrc:/qml/Routing.js" as Routing

// Torrent routing: the decision table, and the main window opening the import dialog for a
// routed link and for dropped files one after another.
Item {
    id: root
    width: 200
    height: 200

    TestCase {
        name: "Routing"
        when: windowShown

        property var window: null

        function test_decision_data() {
            return [
                { tag: "magnet named .iso", text: "magnet:?xt=urn:btih:0123456789abcdef&dn=ubuntu.iso", action: "import" },
                { tag: "magnet in capitals", text: "MAGNET:?xt=urn:btih:ABC", action: "import" },
                { tag: "web .torrent, other case", text: "https://x/a.TORRENT?x=1", action: "download" },
                { tag: "web .torrent with fragment", text: "http://x/b.torrent#top", action: "download" },
                { tag: "video", text: "https://x/clip.mp4", action: "none" },
                { tag: "local video", text: "/home/u/clip.mp4", action: "none" },
                { tag: "zip query before .torrent", text: "https://x/a.zip?next=/x.torrent", action: "none" },
                { tag: "html fragment before .torrent", text: "https://x/page.html#/x.torrent", action: "none" },
                { tag: "local .torrent", text: "/home/u/Some Film.torrent", action: "import" },
                { tag: "file link .torrent", text: "file:///home/u/a.torrent", action: "import" },
                { tag: "not a torrent", text: "https://x/a.torrent.part", action: "none" },
                { tag: "empty", text: "", action: "none" }
            ]
        }

        function test_decision(data) {
            const route = Routing.torrentRoute(data.text)
            compare(route.action, data.action)
            if (data.action !== "none")
                compare(route.link, data.text) // handed on exactly as given
        }

        function test_droppedPaths() {
            compare(Routing.droppedTorrentPaths(["file:///tmp/a.torrent", "file:///tmp/b%20c.TORRENT", "file:///tmp/x.txt",
                                                 "https://x/y.torrent", "file://localhost/srv/d.torrent"]),
                    ["/tmp/a.torrent", "/tmp/b c.TORRENT", "/srv/d.torrent"])
            verify(Routing.dragHasTorrent(["file:///tmp/x.txt", "file:///tmp/A.Torrent"]))
            verify(!Routing.dragHasTorrent(["file:///tmp/x.txt"]))
        }

        function test_youtubePlaylists_data() {
            return [
                { tag: "watch with list", url: "https://www.youtube.com/watch?v=a&list=PL1", playlist: true },
                { tag: "short link", url: "https://youtu.be/a?list=PL1", playlist: true },
                { tag: "no list", url: "https://www.youtube.com/watch?v=a", playlist: false },
                { tag: "other host", url: "https://example.com/?u=youtube.com&list=1", playlist: false }
            ]
        }

        function test_youtubePlaylists(data) {
            compare(Routing.isYoutubePlaylist(data.url), data.playlist)
        }

        function makeWindow() {
            const component = Qt.createComponent("qrc:/qml/Main.qml")
            compare(component.status, Component.Ready, component.errorString())
            const win = createTemporaryObject(component, root)
            win.torrentImportDialogSource = Qt.resolvedUrl("ImportDialogStandIn.qml")
            return win
        }

        function importDialog(win) {
            return findChild(win.contentItem, "torrentImportDialogLoader").item
        }

        function test_localTorrentOpensTheImportDialogAndSwitchesSupportOn() {
            App.torrentSupportEnabled = false
            const win = makeWindow()
            win.currentPage = 1
            compare(win.handleShowTorrentImportDialog("/tmp/Some Film.TORRENT"), "import")
            compare(App.torrentSupportEnabled, true)
            compare(win.currentPage, 3)
            tryVerify(() => importDialog(win) !== null && importDialog(win).isOpen, TestSupport.eventTimeoutMs)
            const dialog = importDialog(win)
            compare(dialog.torrentPathOrMagnet, "/tmp/Some Film.TORRENT")
            compare(dialog.forceFresh, true)

            // A link that is no torrent changes nothing.
            win.currentPage = 1
            compare(win.handleShowTorrentImportDialog("https://x/clip.mp4"), "none")
            compare(win.currentPage, 1)
        }

        function test_droppedFilesOpenTheDialogOneAfterAnother() {
            const win = makeWindow()
            verify(win.acceptDroppedUrls(["file:///tmp/one.torrent", "file:///tmp/notes.txt",
                                          "file:///tmp/two.torrent", "file:///tmp/three.torrent"]))
            compare(win.currentPage, 3)
            tryVerify(() => importDialog(win) !== null && importDialog(win).isOpen, TestSupport.eventTimeoutMs)
            compare(importDialog(win).torrentPathOrMagnet, "/tmp/one.torrent")
            compare(win.droppedTorrentQueue, ["/tmp/two.torrent", "/tmp/three.torrent"])

            importDialog(win).close()
            tryVerify(() => importDialog(win) !== null && importDialog(win).isOpen
                            && importDialog(win).torrentPathOrMagnet === "/tmp/two.torrent", TestSupport.eventTimeoutMs)
            compare(win.droppedTorrentQueue, ["/tmp/three.torrent"])
            importDialog(win).close()
            tryVerify(() => importDialog(win) !== null && importDialog(win).isOpen
                            && importDialog(win).torrentPathOrMagnet === "/tmp/three.torrent", TestSupport.eventTimeoutMs)
            compare(win.droppedTorrentQueue, [])
            importDialog(win).close()
            tryVerify(() => importDialog(win) === null, TestSupport.eventTimeoutMs)

            verify(!win.acceptDroppedUrls(["file:///tmp/notes.txt"]))
        }

        function test_stopAllClosesTheImportDialog() {
            const win = makeWindow()
            win.handleShowTorrentImportDialog("magnet:?xt=urn:btih:abc")
            tryVerify(() => importDialog(win) !== null && importDialog(win).isOpen, TestSupport.eventTimeoutMs)
            App.stopAllConfirmed(true, true, true)
            tryVerify(() => importDialog(win) === null, TestSupport.eventTimeoutMs)
        }
    }
}
