import QtQuick
import QtTest
import "qrc:/qml"

// The torrent import dialog over a real torrent of BENCH_FILES files (default 10,000) in nested
// folders, read by the real controller: a collapse, and the whole load. Run by
// bench/torrentdialog.sh with the QML test runner; each benchmark_ prints msecs per iteration.
Item {
    id: root
    width: 900
    height: 700

    Component { id: dialogComponent; TorrentImportDialog {} }

    TestCase {
        name: "TorrentTreeBench"
        when: windowShown

        property string torrentPath: ""
        property var dialog: null
        property int fileTotal: 0

        function initTestCase() {
            const count = Number(TestSupport.environment("BENCH_FILES") || 10000)
            const list = []
            // Files of a season pack: 10 seasons of discs of 100 files, with subtitles beside.
            for (let i = 0; i < count; ++i) {
                const disc = Math.floor(i / 100)
                const name = (i % 5 === 4) ? "Subtitles/Episode " + i + ".srt" : "Episode " + i + ".mkv"
                list.push(["Season " + (disc % 10) + "/Disc " + disc + "/" + name, 64 + (i % 7)])
            }
            const started = Date.now()
            torrentPath = TestSupport.makeTorrent("bench.torrent", "Series", list)
            console.log("made the torrent of", count, "files in", Date.now() - started, "ms")
            // A large file is read on a helper thread: the controller announces it once read, and
            // the dialog reads it again then, as the main window has it do.
            dialog = createTemporaryObject(dialogComponent, root)
            App.showTorrentImportDialog.connect(path => {
                if (dialog && path === dialog.torrentPathOrMagnet)
                    dialog.reload()
            })
            dialog.torrentPathOrMagnet = torrentPath
            tryVerify(() => dialog.fileCount === count, 120000)
            fileTotal = count
        }

        // A collapse and an expansion of one folder (the first season's).
        function benchmark_collapse() {
            dialog.toggleCollapsed(1)
            dialog.toggleCollapsed(1)
        }

        // Details from the controller (read again and the tree built on a helper thread if large),
        // selection and rows.
        function benchmark_dialogLoad() {
            dialog.torrentPathOrMagnet = ""
            dialog.torrentPathOrMagnet = torrentPath
            tryVerify(() => dialog.fileCount === fileTotal && dialog.visibleRows.length > 0, 120000)
            compare(dialog.selectedCount, fileTotal)
        }
    }
}
