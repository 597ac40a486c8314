import QtQuick
import QtTest
import "qrc:/qml"

// Scenes of the add-download window, the torrent import window, the settings page's power-off
// row and the queue page's badge, for screenshots on an X display (run by windows.sh), in
// English and Arabic (right to left), classic and glass. For each scene it writes
// "<SHOT_DIR>/<scene>.ready" and waits for "<scene>.done".
Item {
    id: root
    width: 200
    height: 200

    TestCase {
        name: "WindowShots"
        when: windowShown

        readonly property string shotDir: TestSupport.environment("SHOT_DIR")

        function scene(name) {
            verify(TestSupport.writeFile(shotDir + "/" + name + ".ready", ""))
            tryVerify(() => TestSupport.fileExists(shotDir + "/" + name + ".done"), 60000, "no screenshot of " + name)
        }

        function run(language, glass) {
            App.language = language
            Theme.realGlass = glass
            const tag = language + "-" + (glass ? "glass" : "classic")
            const component = Qt.createComponent("qrc:/qml/Main.qml")
            compare(component.status, Component.Ready, component.errorString())
            const win = component.createObject(null)
            win.show()
            tryVerify(() => win.hostedReady, 20000)

            // The add-download window: a typed link, the folder box focused from the keyboard.
            const add = win.spawnAddDialog({ isManualAdd: true, urlText: "", filenameText: "", sizeHint: -1,
                                             cookies: "", headers: "" }, 0)
            const field = findChild(add.contentItem, "urlField")
            field.forceActiveFocus()
            field.insert(0, "http://127.0.0.1:9/tool-setup.exe")
            findChild(add.contentItem, "rememberRow").forceActiveFocus()
            wait(600)
            scene("add-" + tag)
            // A pasted list: the multiple-links view.
            add.showMultiple(false)
            Clipboard.setText("http://127.0.0.1:9/holiday-photo-045.jpg\nhttp://127.0.0.1:9/holiday-photo-046.jpg\nhttp://127.0.0.1:9/holiday-photo-047.jpg\n")
            field.forceActiveFocus()
            field.selectAll()
            field.paste()
            wait(600)
            scene("addlist-" + tag)
            add.dismiss()

            // The torrent import window: the Torrents folder, then an invalid file.
            win.handleShowTorrentImportDialog(root.torrentFile)
            const loader = findChild(win.contentItem, "torrentImportDialogLoader")
            tryVerify(() => loader.item !== null && loader.item.opened, 10000)
            wait(800)
            scene("import-" + tag)
            loader.item.torrentPathOrMagnet = root.invalidFile
            wait(800)
            scene("importinvalid-" + tag)
            loader.item.close()
            wait(500)

            // The settings page at its power-off row.
            win.currentPage = 1
            wait(800)
            tryVerify(() => findChild(win.contentItem, "postQueueDescription") !== null, 10000)
            const row = findChild(win.contentItem, "postQueueDescription")
            const scroll = findChild(win.contentItem, "settingsScroll")
            const flick = scroll && scroll.contentItem && scroll.contentItem.contentY !== undefined ? scroll.contentItem : scroll
            if (flick && flick.contentY !== undefined)
                flick.contentY = Math.max(0, row.mapToItem(flick.contentItem, 0, 0).y - 200)
            wait(600)
            scene("settings-" + tag)

            // The queue page with the queue running.
            win.currentPage = 2
            wait(800)
            scene("queue-" + tag)
            win.destroy()
            wait(300)
        }

        function test_scenes() {
            App.pledgeAccepted = true
            TestSupport.windowCreated()
            root.torrentFile = TestSupport.makeTorrent("album.torrent", "Quiet Album",
                                                       [["01 Dawn.mp3", 40000], ["02 Dusk.mp3", 42000]])
            root.invalidFile = TestSupport.scratchFolder() + "/page.torrent"
            verify(TestSupport.writeFile(root.invalidFile, "<html><body>Please log in</body></html>"))
            for (const language of ["en", "ar"]) {
                run(language, false)
                run(language, true)
            }
            App.language = "en"
            Theme.realGlass = false
        }
    }
    property string torrentFile: ""
    property string invalidFile: ""
}
