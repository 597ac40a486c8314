import QtQuick
import QtTest
import "qrc:/qml"

// Scenes of the torrent page in the real main window with the real task list, for screenshots
// on an X display (run by torrentpage.sh): a multi-file torrent selected with its file tree, a
// paused one and a magnet waiting for its metadata; English and Arabic (right to left), classic
// and glass. For each scene it writes "<SHOT_DIR>/<scene>.ready" and waits for "<scene>.done".
Item {
    id: root
    width: 200
    height: 200

    TestCase {
        name: "TorrentPageShots"
        when: windowShown

        readonly property string shotDir: TestSupport.environment("SHOT_DIR")

        function scene(name) {
            verify(TestSupport.writeFile(shotDir + "/" + name + ".ready", ""))
            tryVerify(() => TestSupport.fileExists(shotDir + "/" + name + ".done"), 60000, "no screenshot of " + name)
        }

        function run(language, glass, save) {
            App.language = language
            Theme.realGlass = glass
            const component = Qt.createComponent("qrc:/qml/Main.qml")
            compare(component.status, Component.Ready, component.errorString())
            const win = component.createObject(null)
            const screen = TestSupport.environment("SHOT_SCREEN").split("x").map(Number)
            win.width = screen.length === 2 ? screen[0] : 1240
            win.height = screen.length === 2 ? screen[1] : 760
            win.show()
            if (screen.length === 2)
                win.toggleMaximize()
            win.currentPage = 3
            tryVerify(() => findChild(win.contentItem, "torrentPage") !== null, 10000)
            const page = findChild(win.contentItem, "torrentPage")
            tryVerify(() => page.visible, 10000)
            wait(1200) // the page's selection snap first
            page.selectTask(root.seriesId)
            page.detailsTab = 0
            tryVerify(() => page.fileCount > 0, 20000)
            wait(1500)
            scene(language + "-" + (glass ? "glass" : "classic"))
            page.detailsTab = 1
            wait(500)
            scene(language + "-" + (glass ? "glass" : "classic") + "-network")
            win.destroy()
            wait(300)
        }

        function test_scenes() {
            App.pledgeAccepted = true
            TestSupport.windowCreated()
            App.maxActiveTorrents = 0
            const save = TestSupport.scratchFolder() + "/save"
            const series = TestSupport.makeTorrent("series.torrent", "Night Sky Series",
                [["Season 1/Episode 01 - Arrival.mkv", 160000], ["Season 1/Episode 02 - The Long Road Home.mkv", 152000],
                 ["Season 1/Subtitles/Episode 01.srt", 2000], ["Season 2/Episode 01.mkv", 48000],
                 ["Artwork/poster.jpg", 9000], ["README.txt", 800]],
                ["http://127.0.0.1:9/announce"])
            const other = TestSupport.makeTorrent("album.torrent", "Quiet Album", [["01 Dawn.mp3", 40000], ["02 Dusk.mp3", 42000]])
            // One episode left out: its folder shows the partial box.
            root.seriesId = App.startTorrentDownload(series, save, [0, 2, 4, 8, 10], false, true)
            verify(root.seriesId > 0)
            const paused = App.startTorrentDownload(other, save, [0, 2], false, true, false)
            verify(paused > 0)
            // Nothing selected: its card says so, with the album's size.
            App.setTorrentFilePriorities(paused, [0, 1, 2, 3], 0)
            App.startTorrentDownload("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=Night+Sky", save, [], false,
                                     true, false)
            for (const language of ["en", "ar"]) {
                run(language, false, save)
                run(language, true, save)
            }
            App.language = "en"
            Theme.realGlass = false
        }
    }
    property real seriesId: -1
}
