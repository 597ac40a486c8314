import QtQml
import QtQml.Models

// Stands in for the task list where the tests drive it by hand: an empty list model whose every
// call is recorded in `calls` ([name, arguments...]); the answers are set by the tests.
ListModel {
    property var calls: []
    property string dynamicTitle: "Tovaro — HOME"
    // Per category 0, 1, 2.
    property var activeCounts: [0, 0, 0]
    property var activeProgress: [0, 0, 0]
    property var pausedCounts: [0, 0, 0]
    property var pausedProgress: [0, 0, 0]
    property int active: 0
    property real downloadingId: -1
    // Task details by id.
    property var details: ({})
    property string torrentTooltip: "Downloading Torrent..."
    // Segments by id.
    property var segments: ({})

    function record(name, args) {
        const entry = [name]
        for (let i = 0; i < args.length; ++i)
            entry.push(args[i])
        calls = calls.concat([entry])
    }
    function callsNamed(name) { return calls.filter(c => c[0] === name) }
    function reset() { calls = [] }

    function getDynamicTitle(excludeTorrents) { record("getDynamicTitle", arguments); return dynamicTitle }
    function categoryActiveCount(c) { record("categoryActiveCount", arguments); return activeCounts[c] }
    function categoryActiveProgress(c) { record("categoryActiveProgress", arguments); return activeProgress[c] }
    function categoryPausedCount(c) { record("categoryPausedCount", arguments); return pausedCounts[c] }
    function categoryPausedProgress(c) { record("categoryPausedProgress", arguments); return pausedProgress[c] }
    function activeCount(excludeTorrents) { record("activeCount", arguments); return active }
    function activeDownloadingTaskId() { record("activeDownloadingTaskId", arguments); return downloadingId }
    function taskDetails(id) { record("taskDetails", arguments); return details[id] !== undefined ? details[id] : ({ id: id }) }
    function activeTorrentTooltip() { record("activeTorrentTooltip", arguments); return torrentTooltip }
    function clearCategories() { record("clearCategories", arguments) }
    function clearErrorCategories() { record("clearErrorCategories", arguments) }
    function taskSegments(id) { record("taskSegments", arguments); return segments[id] !== undefined ? segments[id] : [] }
    function pauseTask(id) { record("pauseTask", arguments) }
    function resumeTask(id) { record("resumeTask", arguments) }
    function openFile(id) { record("openFile", arguments) }
    function openFolder(id) { record("openFolder", arguments) }
    function setTaskSpeedLimit(id, kbps) { record("setTaskSpeedLimit", arguments) }
    function sortBy(key, descending) { record("sortBy", arguments) }
    function loadMoreCompleted() { record("loadMoreCompleted", arguments); return false }
    // The history search finds nothing more, answering from the event loop.
    signal historySearchFinished(int serial, int added, bool complete)
    property int searchSerial: 0
    function searchHistory(text, filterMode, more) {
        record("searchHistory", arguments)
        const serial = ++searchSerial
        Qt.callLater(() => historySearchFinished(serial, 0, true))
        return serial
    }
}
