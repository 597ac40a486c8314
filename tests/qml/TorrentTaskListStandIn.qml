import QtQml
import QtQml.Models

// Stands in for the task list under the torrent page: rows appended by the tests (every role
// the page reads), recorded calls ([name, arguments...]) and settable answers.
ListModel {
    property var calls: []
    // Task details by id; an id without an entry is gone (no "id").
    property var details: ({})
    property real downloadingTorrentId: -1

    function record(name, args) {
        const entry = [name]
        for (let i = 0; i < args.length; ++i)
            entry.push(args[i])
        calls = calls.concat([entry])
    }
    function callsNamed(name) { return calls.filter(c => c[0] === name) }
    function reset() { calls = [] }

    // A row with the page's roles; `fields` overrides the defaults.
    function addRow(fields) {
        const row = { taskId: 1, name: "torrent", isTorrent: true, status: "PAUSED", statusCode: 3, seeders: 0, leechers: 0,
                      downloaded: 0, size: "1 MB", total: 1048576, progress: 0.0, speed: "0 B/s", timeLeft: "—", url: "",
                      savePath: "/srv/torrents", speedLimit: 0 }
        for (const key in fields)
            row[key] = fields[key]
        append(row)
    }

    function taskDetails(id) { record("taskDetails", arguments); return details[id] !== undefined ? details[id] : ({}) }
    function activeDownloadingTorrentId() { record("activeDownloadingTorrentId", arguments); return downloadingTorrentId }
    function pauseTask(id) { record("pauseTask", arguments) }
    function resumeTask(id) { record("resumeTask", arguments) }
    function openFile(id) { record("openFile", arguments) }
    function openFolder(id) { record("openFolder", arguments) }
    function setTaskSpeedLimit(id, kbps) { record("setTaskSpeedLimit", arguments) }
    function pauseAllTorrents() { record("pauseAllTorrents", arguments) }
}
