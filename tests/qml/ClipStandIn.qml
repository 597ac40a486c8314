import QtQml

// Stands in for the clipper ("Clip"): the same signals, every call recorded in `calls`
// ([name, arguments...]), the answers set by the tests. Nothing runs.
QtObject {
    property var calls: []
    property bool busy: false
    property string saveDir: "/tmp/tovaro-clips"
    // What the folder picker answers; null: cancelled (the current folder comes back).
    property var chosenFolder: null

    signal infoReady(var info)
    signal infoFailed(string message)
    signal clipProgress(real percent, string line)
    signal clipFinished(string filePath)
    signal clipFailed(string message)
    signal logLine(string line)

    function record(name, args) {
        const entry = [name]
        for (let i = 0; i < args.length; ++i)
            entry.push(args[i])
        calls = calls.concat([entry])
    }
    function callsNamed(name) { return calls.filter(c => c[0] === name) }
    function reset() { calls = []; busy = false; chosenFolder = null }

    function clipSaveDir() { record("clipSaveDir", arguments); return saveDir }
    function fetchInfo(url) { record("fetchInfo", arguments) }
    function clip(url, start, end, maxHeight, title, outDir) { record("clip", arguments) }
    function cancel() { record("cancel", arguments) }
    function openInFolder(path) { record("openInFolder", arguments) }
    function openFile(path) { record("openFile", arguments) }
    function browseForFolder(current) {
        record("browseForFolder", arguments)
        return chosenFolder === null ? current : chosenFolder
    }
}
