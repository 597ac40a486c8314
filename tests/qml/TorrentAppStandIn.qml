import QtQml

// Stands between the torrent dialogs and the real controller: the details, the folder check
// and the language come from the controller (or from `details` when set); the calls that would
// add or remove a torrent, and the folder picker, are only recorded ([name, arguments...]).
QtObject {
    property var calls: []
    property var details: null
    property string folderAnswer: ""
    property string language: App.language
    property string defaultSaveDir: App.defaultSaveDir

    function record(name, args) {
        const entry = [name]
        for (let i = 0; i < args.length; ++i)
            entry.push(args[i])
        calls = calls.concat([entry])
    }
    function callsNamed(name) { return calls.filter(c => c[0] === name) }

    function getTorrentDetails(pathOrMagnet) {
        record("getTorrentDetails", arguments)
        return details !== null ? details : App.getTorrentDetails(pathOrMagnet)
    }
    function humanSize(bytes) { return App.humanSize(bytes) }
    function validateSavePath(path) { return App.validateSavePath(path) }
    function resolveSavePath(name, folder, isTorrent) { return App.resolveSavePath(name, folder, isTorrent) }
    function browseForFolder(start) { record("browseForFolder", arguments); return folderAnswer }
    // The choice is recorded as the indices of the chosen files.
    function startChosenTorrentDownload() {
        const args = Array.from(arguments)
        const chosen = new Uint8Array(args[2])
        args[2] = []
        chosen.forEach((wanted, index) => { if (wanted) args[2].push(index) })
        record("startChosenTorrentDownload", args)
        return 7
    }
    function deleteTask(id, deleteFiles) { record("deleteTask", arguments) }
}
