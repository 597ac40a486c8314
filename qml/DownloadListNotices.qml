import QtQuick

// What the window tells about the download list itself: a list that cannot be opened (the
// downloads of this run are then not kept), a list written by a newer version, task rows that
// cannot be written now (a full disk, a disk that became read-only), and a quit that would lose
// them; the last two name their cause.
Item {
    id: notices
    visible: false

    // The window's confirmation dialog (askWithCancel) and a function that gives the toast.
    property var confirm: null
    property var toast: null

    // A path reads left to right also inside Arabic text.
    function leftToRight(text) { return "\u202A" + text + "\u202C" }

    function tellListProblem() {
        const problem = App.downloadListProblem
        if (!App.pledgeAccepted || !problem || !problem.file)
            return
        if (problem.newerVersion) {
            notices.confirm.askWithCancel(
                qsTr("Download List From a Newer Version"),
                qsTr("The download list %1 was written by a newer version of Tovaro. This version leaves it unchanged: quit and use the newer version, or start a new list (the file is kept aside).")
                    .arg(notices.leftToRight(problem.file)),
                Theme.accent, qsTr("Start a New List"), qsTr("Quit"),
                function() { App.startNewDownloadList() },
                function() { App.quitNow() })
            return
        }
        notices.confirm.askWithCancel(
            qsTr("Download List Cannot Be Opened"),
            qsTr("The download list %1 cannot be opened. %2 Downloads of this session will not be kept in the list after Tovaro quits.").arg(notices.leftToRight(problem.file)).arg(problem.cause),
            Theme.danger, qsTr("Quit"), qsTr("Continue Anyway"),
            function() { App.quitNow() }, null)
    }

    function showNotSavedNotice() {
        const toast = notices.toast ? notices.toast() : null
        if (!toast)
            return
        if (App.listNotSavedCause !== "")
            toast.hold(qsTr("Download list not saved"),
                       qsTr("The download list cannot be saved. %1 It is saved as soon as it can be written.")
                           .arg(App.listNotSavedCause))
        else
            toast.release()
    }

    Component.onCompleted: Qt.callLater(notices.tellListProblem)

    Connections {
        target: App
        function onPledgeAcceptedChanged() { Qt.callLater(notices.tellListProblem) }
        function onDownloadListProblemChanged() { Qt.callLater(notices.tellListProblem) }
        function onListNotSavedCauseChanged() { notices.showNotSavedNotice() }
        function onQuitNeedsConfirmation(rows, cause) {
            const message = rows === 1
                ? qsTr("%1 One entry of the download list is not saved yet and is lost if Tovaro quits now. Try again, or quit anyway.")
                      .arg(cause)
                : qsTr("%1 %2 entries of the download list are not saved yet and are lost if Tovaro quits now. Try again, or quit anyway.")
                      .arg(cause).arg(rows)
            notices.confirm.askWithCancel(
                qsTr("Download List Not Saved"),
                message,
                Theme.danger, qsTr("Quit Anyway"), qsTr("Try Again"),
                function() { App.quitNow() },
                function() { App.tryLeavingAgain() })
        }
    }
}
