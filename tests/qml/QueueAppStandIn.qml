import QtQml

// Stands in for the controller's queue side on the queue page: the rows and playlists it answers
// are set by the tests, every call is recorded in `calls` ([name, arguments...]) and every write
// of a schedule property in `writes` ([name, value]); sizes and speeds are formatted by the
// real controller.
QtObject {
    id: standIn

    property var calls: []
    property var writes: []
    // The unfinished rows, and the pool of completed rows a limit takes its first rows from.
    property var unfinished: []
    property var completed: []
    property var playlists: []

    property bool queueActive: false
    property int maxSimultaneousDownloads: 2
    property bool scheduleEnabled: false
    property string scheduleTime: "20:00"
    property bool scheduleStopEnabled: false
    property string scheduleStopTime: "23:00"
    property int queuePostAction: 0

    signal tasksChanged()
    signal scheduleChanged()

    onScheduleTimeChanged: { wrote("scheduleTime", scheduleTime); scheduleChanged() }
    onScheduleEnabledChanged: { wrote("scheduleEnabled", scheduleEnabled); scheduleChanged() }
    onScheduleStopTimeChanged: { wrote("scheduleStopTime", scheduleStopTime); scheduleChanged() }
    onScheduleStopEnabledChanged: { wrote("scheduleStopEnabled", scheduleStopEnabled); scheduleChanged() }
    onQueuePostActionChanged: wrote("queuePostAction", queuePostAction)
    onMaxSimultaneousDownloadsChanged: wrote("maxSimultaneousDownloads", maxSimultaneousDownloads)

    function wrote(name, value) { writes = writes.concat([[name, value]]) }
    function record(name, args) {
        const entry = [name]
        for (let i = 0; i < args.length; ++i)
            entry.push(args[i])
        calls = calls.concat([entry])
    }
    function callsNamed(name) { return calls.filter(c => c[0] === name) }
    function reset() { calls = []; writes = [] }

    function getQueuedDownloads(limit) {
        record("getQueuedDownloads", arguments)
        const done = limit > 0 ? completed.slice(0, limit) : completed
        return unfinished.concat(done)
    }
    function getPlaylistsProgress() { record("getPlaylistsProgress", arguments); return playlists }
    function humanSize(bytes) { return App.humanSize(bytes) }
    function humanSpeed(bps) { return App.humanSpeed(bps) }
    function startQueue(queueId) { record("startQueue", arguments); queueActive = true }
    function setQueueActive(active) { record("setQueueActive", arguments); queueActive = active }
    function stopQueue(queueId) { record("stopQueue", arguments); queueActive = false }
    function clearQueue() { record("clearQueue", arguments) }
    function startFolder(name) { record("startFolder", arguments); queueActive = true }
    function removeFolderFromQueue(name) { record("removeFolderFromQueue", arguments) }
    function pauseFolder(name) { record("pauseFolder", arguments) }
    function removeFolderHistory(name) { record("removeFolderHistory", arguments) }
    function moveTaskInQueue(id, direction) { record("moveTaskInQueue", arguments) }
    function removeFromQueue(id) { record("removeFromQueue", arguments) }
    function deleteTask(id) { record("deleteTask", arguments) }
    function openFileNative(path) { record("openFileNative", arguments) }
    function showInFolder(path) { record("showInFolder", arguments) }
    function showNotification(title, text) { record("showNotification", arguments) }
}
