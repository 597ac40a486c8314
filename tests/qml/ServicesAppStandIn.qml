import QtQml

// Stands in for the controller's update and reporting side: every call is recorded in `calls`
// ([name, arguments...]), state is set by the tests and the signals are emitted by them.
QtObject {
    property var calls: []
    property string appVersion: "1.3.4"
    property string appBuild: "2026103101"
    property bool updatePending: false
    property bool isUpdateRestartPending: false
    property bool updatePaused: false
    property bool hasPendingCrash: false
    property bool isExtensionInstalledOnDisk: false
    property bool isLegacyExtensionInstalledOnDisk: false
    property var aboutLinks: ({ website: "https://example.test/site", releases: "https://example.test/releases",
                                chromeExtension: "https://example.test/chrome", firefoxAddon: "https://example.test/firefox",
                                privacyPolicy: "https://example.test/privacy" })

    signal updateAvailable(string version, int build, string downloadUrl, string notes)
    signal updateCheckFinished(bool updateFound)
    signal updateCheckFailed()
    signal updateDownloadProgress(int percent)
    signal updateDownloadFinished(bool ok, string error)
    signal feedbackResult(bool success, string message)

    function record(name, args) {
        const entry = [name]
        for (let i = 0; i < args.length; ++i)
            entry.push(args[i])
        calls = calls.concat([entry])
    }
    function callsNamed(name) { return calls.filter(c => c[0] === name) }
    function reset() { calls = [] }

    // The real controller of the test setup translates, so the tests read its texts.
    function trans(text) { return (typeof App !== "undefined" && App) ? App.trans(text) : text }
    function checkForUpdates(silent) { record("checkForUpdates", arguments) }
    function deferUpdate(version) { record("deferUpdate", arguments) }
    function downloadAndInstallUpdate(url) { record("downloadAndInstallUpdate", arguments) }
    function pauseUpdateDownload() { record("pauseUpdateDownload", arguments); updatePaused = true }
    function resumeUpdateDownload() { record("resumeUpdateDownload", arguments); updatePaused = false }
    function cancelUpdateDownload() { record("cancelUpdateDownload", arguments) }
    function installAndRestart() { record("installAndRestart", arguments) }
    function dismissCrashReport() { record("dismissCrashReport", arguments) }
    function submitFeedback(text, isCrash) { record("submitFeedback", arguments) }
    function openExternalUrl(url) { record("openExternalUrl", arguments) }
    function refreshExtensionStatus() { record("refreshExtensionStatus", arguments) }
}
