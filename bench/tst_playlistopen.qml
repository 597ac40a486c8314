import QtQuick
import QtTest
import "qrc:/qml"

// The playlist import window over a playlist of 1,000 videos: from openPlaylist until the list
// has been drawn (the benchmark function also hides the window again, emptying it, so that
// every round starts from a closed window). Each round's open-to-drawn time is printed too.
// Run it with the QML test runner of the build (see README.md):
//   tests/run-isolated.sh build/bin/tst_qml_shell -input bench/tst_playlistopen.qml
Item {
    id: root
    width: 200
    height: 200

    Component { id: dialogComponent; PlaylistImportDialog {} }

    TestCase {
        name: "PlaylistOpen"
        when: windowShown

        property var dialog: null
        property var metadata: null
        property var rounds: []

        function initTestCase() {
            // The thumbnail of the first video is asked of a closed port on loopback.
            TestSupport.setSetting("ui/videoThumbnailBase", "http://127.0.0.1:9/vi")
            const entries = []
            for (let i = 0; i < 1000; ++i)
                entries.push({ url: "https://www.youtube.com/watch?v=" + String(10000000000 + i), title: "Video title number " + i })
            metadata = { id: "PLbench", title: "Bench playlist", entries: entries }
            dialog = createTemporaryObject(dialogComponent, root)
        }

        function benchmark_openPlaylist() {
            const start = Date.now()
            dialog.openPlaylist(metadata, "https://www.youtube.com/playlist?list=PLbench")
            waitForRendering(dialog.contentItem)
            rounds.push(Date.now() - start)
            compare(dialog.videoModel.count, 1000)
            dialog.hide()
            tryCompare(dialog.videoModel, "count", 0, 5000)
        }

        function cleanupTestCase() {
            const sorted = rounds.slice().sort((a, b) => a - b)
            console.log("openPlaylist of 1000 entries until drawn, ms: rounds " + rounds.length + ", median "
                        + sorted[Math.floor(sorted.length / 2)] + ", worst " + sorted[sorted.length - 1])
        }
    }
}
