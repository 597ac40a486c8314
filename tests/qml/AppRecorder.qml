import QtQml

// Stands between a window and the real controller: records the calls ([name, arguments...])
// and passes them on, except the folder picker, which answers `folderAnswer`.
QtObject {
    property var calls: []
    property string folderAnswer: ""
    property string language: App.language
    property string defaultSaveDir: App.defaultSaveDir
    readonly property var refreshWaitingTaskId: App.refreshWaitingTaskId
    onDefaultSaveDirChanged: if (App.defaultSaveDir !== defaultSaveDir) App.defaultSaveDir = defaultSaveDir

    function record(name, args) {
        const entry = [name]
        for (let i = 0; i < args.length; ++i)
            entry.push(args[i])
        calls = calls.concat([entry])
    }
    function callsNamed(name) { return calls.filter(c => c[0] === name) }
    function reset() { calls = [] }

    function loadQueues() { record("loadQueues", arguments); return App.loadQueues() }
    function suggestFilename(url) { record("suggestFilename", arguments); return App.suggestFilename(url) }
    function resolveSavePath(name, folder, isTorrent) { return App.resolveSavePath(name, folder, isTorrent) }
    function getUniqueFilename(name, folder) { record("getUniqueFilename", arguments); return App.getUniqueFilename(name, folder) }
    function addDownload(url, name, folder, autoStart, cookies, headers, audioUrl) {
        record("addDownload", arguments)
        return App.addDownload(url, name, folder, autoStart, cookies, headers, audioUrl)
    }
    function addDownloads(links, folder, autoStart, cookies, headers, queueId) {
        record("addDownloads", arguments)
        App.addDownloads(links, folder, autoStart, cookies, headers, queueId)
    }
    function setTaskQueue(id, queueId) { record("setTaskQueue", arguments); App.setTaskQueue(id, queueId) }
    function showNotification(title, text) { record("showNotification", arguments); App.showNotification(title, text) }
    function browseForFolder(start, window) { record("browseForFolder", arguments); return folderAnswer }
    function startUrlRefreshWaiting(id) { record("startUrlRefreshWaiting", arguments); App.startUrlRefreshWaiting(id) }
    function cancelUrlRefreshWaiting() { record("cancelUrlRefreshWaiting", arguments); App.cancelUrlRefreshWaiting() }
    function refreshTaskUrl(id, url) { record("refreshTaskUrl", arguments); App.refreshTaskUrl(id, url) }
    function applyWindowDecorations(window) { record("applyWindowDecorations", arguments); App.applyWindowDecorations(window) }

    // The playlist import window: the commit and the window flag are only recorded (the
    // tasks would start resolving video pages); the rest is passed on.
    property string lastPlaylistSaveDir: App.lastPlaylistSaveDir
    function addPlaylistDownloads(id, name, videos, videoQuality, audioFormat, autoStart, folder) {
        record("addPlaylistDownloads", arguments)
    }
    function setPlaylistWizardOpen(open) { record("setPlaylistWizardOpen", arguments) }
    function humanSize(bytes) { return App.humanSize(bytes) }
    function videoThumbnailUrl(id) { record("videoThumbnailUrl", arguments); return App.videoThumbnailUrl(id) }
}
