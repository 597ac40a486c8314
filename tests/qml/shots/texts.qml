import QtQuick
import QtTest
import "qrc:/qml"

// Scenes of the texts that tell why and what, for screenshots on an X display (run by
// texts.sh): the HOME list with a failed and a paused download and their reasons under the
// column captions, the failed download's progress window, the HOME list emptied by the clears,
// the list-not-saved notice and question with a long cause, and the torrent import window's
// folder, in English and Arabic (right to left), classic and glass. The main window fills the
// screen (maximised). For each scene it writes "<SHOT_DIR>/<scene>.ready" and waits for
// "<scene>.done".
Item {
    id: root
    width: 200
    height: 200
    property string torrentFile: ""

    TestCase {
        name: "TextShots"
        when: windowShown

        readonly property string shotDir: TestSupport.environment("SHOT_DIR")

        function scene(name) {
            verify(TestSupport.writeFile(shotDir + "/" + name + ".ready", ""))
            tryVerify(() => TestSupport.fileExists(shotDir + "/" + name + ".done"), 60000, "no screenshot of " + name)
        }

        function run(language, glass, base) {
            App.language = language
            Theme.realGlass = glass
            const tag = language + "-" + (glass ? "glass" : "classic")
            TestSupport.storeTask({ id: base + 1, name: "holiday-video-2024.mkv", status: 8, totalBytes: 52428800,
                                    downloadedBytes: 20552089, error: "Not enough disk space" })
            TestSupport.storeTask({ id: base + 2, name: "installer-setup.exe", status: 3, totalBytes: 10485760,
                                    downloadedBytes: 4194304,
                                    error: "The download link may have changed. Refresh it to continue from where it stopped." })
            TestSupport.storeTask({ id: base + 3, name: "report.pdf", status: 7 })
            TestSupport.storeTask({ id: base + 4, name: "linux.iso", status: 7, isTorrent: true })
            TestSupport.listTasks([base + 1, base + 2, base + 3, base + 4])
            const component = Qt.createComponent("qrc:/qml/Main.qml")
            compare(component.status, Component.Ready, component.errorString())
            const win = component.createObject(null)
            win.show()
            tryVerify(() => win.hostedReady, 20000)
            if (TestSupport.environment("SHOT_MAXIMIZE") === "1")
                win.toggleMaximize()
            wait(1000)
            scene("home-" + tag)

            const progress = win.openProgressWindow(base + 1)
            wait(1000)
            scene("progress-" + tag)
            progress.destroy()

            App.showNotification(qsTr("Download list not saved"),
                                 qsTr("The download list cannot be saved. %1 It is saved as soon as it can be written.")
                                     .arg("The file \u202A/home/someone/.local/share/Tovaro/a rather long folder name/downloads.db\u202C cannot be written: Read-only file system."))
            App.quitNeedsConfirmation(1, "The file \u202A/home/someone/.local/share/Tovaro/a rather long folder name/downloads.db\u202C cannot be written: Read-only file system.")
            wait(1000)
            scene("notsaved-" + tag)
            findChild(win.contentItem, "glassConfirm").dismiss()

            win.handleShowTorrentImportDialog(root.torrentFile)
            const loader = findChild(win.contentItem, "torrentImportDialogLoader")
            tryVerify(() => loader.item !== null && loader.item.opened, 10000)
            wait(800)
            scene("import-" + tag)
            loader.item.close()
            wait(300)

            win.currentPage = 0
            TaskModel.clearCategories(true, false, false, true)
            TaskModel.clearErrorCategories(true, false, false)
            TaskModel.clearCategories(true, false, false, false)
            wait(1000)
            scene("empty-" + tag)
            TaskModel.clearCategories(false, false, true, false)
            win.destroy()
            wait(300)
        }

        function test_scenes() {
            App.pledgeAccepted = true
            App.defaultSaveDir = TestSupport.scratchFolder() + "/Downloads/Tovaro/Torrents"
            TestSupport.windowCreated()
            root.torrentFile = TestSupport.makeTorrent("album.torrent", "Quiet Album",
                                                       [["01 Dawn.mp3", 40000], ["02 Dusk.mp3", 42000]])
            let base = 100
            for (const language of ["en", "ar"]) {
                run(language, false, base)
                run(language, true, base + 10)
                base += 20
            }
            App.language = "en"
            Theme.realGlass = false
        }
    }
}
