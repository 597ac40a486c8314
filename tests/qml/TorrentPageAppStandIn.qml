import QtQml

// Stands in for the controller where the torrent page is tested alone: the page's properties,
// recorded calls ([name, arguments...]) and answers the tests set.
QtObject {
    property var calls: []
    property bool disableSeeding: false
    property int maxActiveTorrents: 1
    property bool scheduleEnabled: true
    property string scheduleTime: "20:00"
    property int speedLimitKBps: 0
    // getTorrentFiles and torrentFileTree answer by task id; getTorrentDetails and torrentFileTrackers by path.
    property var files: ({})
    // torrentFileProgress answers by task id (file index -> progress; no entry: nothing moves),
    // torrentSizeIfNothingSelected by task id (no entry: -1).
    property var progress: ({})
    property var unselectedSizes: ({})
    property var details: ({})
    property var trackers: ({})
    property string browseAnswer: ""
    // trans answers from this table (the key itself when it is not there).
    property var table: ({})

    // torrentFileTree answers null (still being built) for the task ids set true here.
    property var reading: ({})

    signal tasksChanged()
    signal torrentFileTreeReady(real taskId)

    function record(name, args) {
        const entry = [name]
        for (let i = 0; i < args.length; ++i)
            entry.push(args[i])
        calls = calls.concat([entry])
    }
    function callsNamed(name) { return calls.filter(c => c[0] === name) }
    function reset() { calls = [] }

    function getTorrentFiles(id) { record("getTorrentFiles", arguments); return files[id] !== undefined ? files[id] : [] }
    // The same answers as the controller's tree, built by its own code; null (and
    // torrentFileTreeReady later, sent by the test) while the id is in `reading`.
    function torrentFileTree(id) {
        record("torrentFileTree", arguments)
        if (reading[id] === true)
            return null
        const list = files[id] !== undefined ? files[id] : []
        return TestSupport.torrentFileTree({
            index: list.map(f => f.index), path: list.map(f => f.path), size: list.map(f => f.size),
            priority: list.map(f => f.priority !== undefined ? f.priority : (f.selected ? 4 : 0)),
            progress: list.map(f => f.progress !== undefined ? f.progress : 0) })
    }
    function setTorrentFilePriority(id, index, priority) { record("setTorrentFilePriority", arguments) }
    function setTorrentFilePriorities(id, indexes, priority) {
        record("setTorrentFilePriorities", [id, Array.from(indexes), priority])
    }
    function torrentFileProgress(id, indexes) {
        record("torrentFileProgress", [id, Array.from(indexes)])
        const table = progress[id]
        return table === undefined ? [] : Array.from(indexes).map(i => table[i] !== undefined ? table[i] : 0)
    }
    function releaseUnusedMemory() { record("releaseUnusedMemory", arguments) }
    function torrentSizeIfNothingSelected(id) {
        return unselectedSizes[id] !== undefined ? unselectedSizes[id] : -1
    }
    function getTorrentDetails(path) {
        record("getTorrentDetails", arguments)
        return details[path] !== undefined ? details[path] : ({ name: "INVALID_TORRENT_CONTENT", totalSize: "Unknown", tree: TestSupport.importTree({}) })
    }
    function torrentFileTrackers(path) {
        record("torrentFileTrackers", arguments)
        return trackers[path] !== undefined ? trackers[path] : []
    }
    function addDownload(link) { record("addDownload", arguments); return -1 }
    function browseForFile(title, filter) { record("browseForFile", arguments); return browseAnswer }
    function forceRecheck(id) { record("forceRecheck", arguments) }
    function deleteTask(id, deleteFiles) { record("deleteTask", arguments) }
    function trans(text) { return table[text] !== undefined ? table[text] : text }
    function humanSize(bytes) { return String(bytes) + " B" }
    function humanSpeed(bps) { return String(bps) + " B/s" }
    function totalTorrentDownloadSpeed() { return 0 }
    function totalTorrentUploadSpeed() { return 0 }
}
