import QtQuick
import QtTest
import "qrc:/qml"

// Scenes of a progress window with its details shown, for screenshots on an X display (run by
// progresswindow.sh), in English and Arabic (right to left), classic and glass. For each scene it
// writes "<SHOT_DIR>/<scene>.ready" and waits for "<scene>.done".
Item {
    id: root
    width: 200
    height: 200

    TestCase {
        name: "ProgressWindowShots"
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
            TaskModel.details = ({ 1: { name: "holiday-video.mp4", status: "Downloading", progress: 0.42,
                                        size: "120.0 MB", downloaded: "50.4 MB", speed: "2.5 MB/s",
                                        timeLeft: "28s", remaining: "69.6 MB", downloadedBytes: 52848230,
                                        isTorrent: false, isQueueBackground: false, queueId: 0,
                                        format: "MP4", quality: "1080p" } })
            const component = Qt.createComponent("qrc:/qml/Main.qml")
            compare(component.status, Component.Ready, component.errorString())
            const win = component.createObject(null)
            win.show()
            const w = win.openProgressWindow(1)
            verify(w !== null)
            tryCompare(w, "visible", true, 10000)
            w.x = 40
            w.y = 40
            w.showDetails = true
            wait(900)
            scene("details-" + tag)
            w.showDetails = false
            wait(700)
            w.showDetails = true
            wait(900)
            scene("detailsagain-" + tag)
            w.destroy()
            win.destroy()
            wait(300)
        }

        function test_scenes() {
            App.pledgeAccepted = true
            for (const language of ["en", "ar"]) {
                run(language, false)
                run(language, true)
            }
            App.language = "en"
            Theme.realGlass = false
        }
    }
}
