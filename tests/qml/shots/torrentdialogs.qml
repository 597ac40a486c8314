import QtQuick
import QtTest
import "qrc:/qml"
import "qrc:/qml/TorrentTree.js" as TorrentTree

// Scenes of the torrent dialogs in the real main window, for screenshots on an X display (run by
// torrentdialogs.sh): for each scene it writes "<SHOT_DIR>/<scene>.ready" and waits for
// "<scene>.done". English first, then Arabic (right to left) in a new window.
Item {
    id: root
    width: 200
    height: 200

    Component { id: deleteComponent; TorrentDeleteDialog {} }
    Component {
        id: toolbarComponent
        Rectangle {
            color: Theme.background
            width: 560
            height: 60
            LayoutMirroring.enabled: App.language !== "en"
            LayoutMirroring.childrenInherit: true
            Row {
                anchors.centerIn: parent
                spacing: 8
                TorrentToolButton { label: qsTr("Start"); LineIcon { anchors.fill: parent; kind: "play"; color: parent.parent.hovered ? Theme.accent : Theme.textSecondary } }
                TorrentToolButton { label: qsTr("Stop"); LineIcon { anchors.fill: parent; kind: "pause" } }
                TorrentToolButton { label: qsTr("Refresh"); enabled: false; LineIcon { anchors.fill: parent; kind: "gauge" } }
                TorrentToolButton { label: qsTr("Add File"); LineIcon { anchors.fill: parent; kind: "plus" } }
            }
        }
    }

    TestCase {
        name: "TorrentDialogShots"
        when: windowShown

        readonly property string shotDir: TestSupport.environment("SHOT_DIR")

        function scene(name) {
            verify(TestSupport.writeFile(shotDir + "/" + name + ".ready", ""))
            tryVerify(() => TestSupport.fileExists(shotDir + "/" + name + ".done"), 60000, "no screenshot of " + name)
        }

        // The position of the dialog's row of `path`.
        function rowOf(dialog, path) {
            for (let r = 0; r < dialog.fileTree.rowCount; ++r) {
                if (TorrentTree.rowPath(dialog.fileTree, r) === path)
                    return r
            }
            fail("no row " + path)
        }

        function makeWindow() {
            const component = Qt.createComponent("qrc:/qml/Main.qml")
            compare(component.status, Component.Ready, component.errorString())
            const win = component.createObject(null)
            const screen = TestSupport.environment("SHOT_SCREEN").split("x").map(Number)
            win.width = screen.length === 2 ? screen[0] : 1100
            win.height = screen.length === 2 ? screen[1] : 720
            win.show()
            if (screen.length === 2)
                win.toggleMaximize()
            wait(1500)
            return win
        }

        function run(language) {
            App.language = language
            const win = makeWindow()
            const torrent = TestSupport.makeTorrent("series-" + language + ".torrent", "Night Sky Series",
                [["Season 1/Episode 01 - Arrival.mkv", 60000], ["Season 1/Episode 02 - The Long Road Home.mkv", 52000],
                 ["Season 1/Subtitles/Episode 01.srt", 2000], ["Season 2/Episode 01.mkv", 48000],
                 ["Season 2/Extras/Behind the scenes.mp4", 30000], ["Artwork/poster.jpg", 9000], ["README.txt", 800]],
                ["http://127.0.0.1:9/announce", "udp://127.0.0.1:9/announce"])
            compare(win.handleShowTorrentImportDialog(torrent), "import")
            const loader = findChild(win.contentItem, "torrentImportDialogLoader")
            tryVerify(() => loader.item !== null && loader.item.opened, TestSupport.eventTimeoutMs)
            const dialog = loader.item
            wait(500)
            scene(language + "-import")

            // A collapsed folder, a partly selected one and a folder typed that does not exist.
            dialog.toggleCollapsed(rowOf(dialog, "Night Sky Series/Season 2"))
            dialog.toggleRow(rowOf(dialog, "Night Sky Series/Season 1/Subtitles/Episode 01.srt"))
            dialog.savePath = "/nonexistent/folder"
            dialog.handleUserAction()
            wait(300)
            scene(language + "-import-edited")
            dialog.close()
            tryVerify(() => loader.item === null, TestSupport.eventTimeoutMs)

            const page = TestSupport.scratchFolder() + "/page-" + language + ".torrent"
            verify(TestSupport.writeFile(page, "<html><body>Please log in</body></html>"))
            win.handleShowTorrentImportDialog(page)
            tryVerify(() => loader.item !== null && loader.item.opened, TestSupport.eventTimeoutMs)
            wait(300)
            scene(language + "-import-invalid")
            loader.item.close()
            tryVerify(() => loader.item === null, TestSupport.eventTimeoutMs)

            win.handleShowTorrentImportDialog("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=Night+Sky")
            tryVerify(() => loader.item !== null && loader.item.opened, TestSupport.eventTimeoutMs)
            wait(300)
            scene(language + "-import-magnet")
            loader.item.close()
            tryVerify(() => loader.item === null, TestSupport.eventTimeoutMs)

            const remove = deleteComponent.createObject(win.contentItem, { targetTaskId: 3 })
            remove.open()
            tryVerify(() => remove.opened, TestSupport.eventTimeoutMs)
            remove.deleteFiles = true
            const bar = toolbarComponent.createObject(win.contentItem, { x: 40, y: 40 })
            wait(300)
            scene(language + "-delete")
            remove.close()
            bar.destroy()
            win.destroy()
            wait(300)
        }

        function test_scenes() {
            App.pledgeAccepted = true
            run("en")
            run("ar")
            App.language = "en"
        }
    }
}
