import QtQuick
import QtTest
import "qrc:/qml"

// The link-refresh dialog over the real controller: opening starts the wait and opens the
// download page, the end of the wait closes it, the manual view's keys and blank links, and
// the time-out.
Item {
    id: root
    width: 200
    height: 200

    Component { id: dialogComponent; RefreshUrlDialog {} }

    SignalSpy { id: toastSpy; target: App; signalName: "notificationRequested" }

    TestCase {
        name: "RefreshUrl"
        when: windowShown

        property int taskId: 0

        function init() {
            App.pledgeAccepted = true
            App.cancelUrlRefreshWaiting()
            TestSupport.clearOpenedLinks()
            toastSpy.clear()
            // A download kept for later: stored, not running.
            taskId = App.addDownload("http://127.0.0.1:9/old.bin?token=1", "old.bin", App.defaultSaveDir, false)
            verify(taskId > 0)
        }

        function openDialog() {
            const dialog = createTemporaryObject(dialogComponent, root)
            dialog.openDialog(taskId, "old.bin", "http://127.0.0.1:9/old.bin?token=1", "Link expired")
            tryVerify(() => dialog.visible && dialog.active, TestSupport.eventTimeoutMs)
            waitForRendering(dialog.contentItem)
            return dialog
        }

        function test_openingStartsTheWait() {
            const dialog = openDialog()
            compare(Number(App.refreshWaitingTaskId), taskId)
            compare(TestSupport.openedLinks(), ["http://127.0.0.1:9/old.bin?token=1"])
            verify(findChild(dialog.contentItem, "waitingView").visible)
            compare(dialog.height, 165)
            compare(dialog.width, 440)

            // Return in the waiting view does nothing; Escape ends the wait.
            keyClick(Qt.Key_Return)
            verify(dialog.visible)
            compare(Number(App.refreshWaitingTaskId), taskId)
            keyClick(Qt.Key_Escape)
            verify(!dialog.visible)
            compare(Number(App.refreshWaitingTaskId), 0)
        }

        function test_endOfTheWaitCloses() {
            const dialog = openDialog()
            App.cancelUrlRefreshWaiting()
            verify(!dialog.visible)

            // Reopened for another task: the wait moves, the dialog stays.
            const dialog2 = openDialog()
            const other = App.addDownload("http://127.0.0.1:9/other.bin", "other.bin", App.defaultSaveDir, false)
            dialog2.openDialog(other, "other.bin", "http://127.0.0.1:9/other.bin", "")
            compare(Number(App.refreshWaitingTaskId), other)
            verify(dialog2.visible)
            compare(dialog2.taskId, other)
            mouseClick(findChild(dialog2.contentItem, "waitCancelButton"))
            verify(!dialog2.visible)
            compare(Number(App.refreshWaitingTaskId), 0)
        }

        function test_manualView() {
            const dialog = openDialog()
            mouseClick(findChild(dialog.contentItem, "manualLink"))
            verify(dialog.showManual)
            compare(dialog.height, 210)
            const field = findChild(dialog.contentItem, "manualField")
            verify(field.activeFocus)

            // A blank link: Resume and Return do nothing.
            field.text = "   "
            mouseClick(findChild(dialog.contentItem, "resumeButton"))
            verify(dialog.visible)
            field.forceActiveFocus()
            keyClick(Qt.Key_Return)
            verify(dialog.visible)
            compare(Number(App.refreshWaitingTaskId), taskId)

            // Back to the waiting view and again to the manual one.
            mouseClick(findChild(dialog.contentItem, "autoLink"))
            verify(!dialog.showManual)
            compare(dialog.height, 165)
            mouseClick(findChild(dialog.contentItem, "manualLink"))

            // A link and Return: applied, the wait ended, the dialog closed.
            field.text = "  http://127.0.0.1:9/new.bin  "
            field.forceActiveFocus()
            keyClick(Qt.Key_Return)
            verify(!dialog.visible)
            compare(Number(App.refreshWaitingTaskId), 0)
        }

        function test_timeOut() {
            const dialog = createTemporaryObject(dialogComponent, root, { waitInterval: 200 })
            dialog.openDialog(taskId, "old.bin", "http://127.0.0.1:9/old.bin", "")
            compare(Number(App.refreshWaitingTaskId), taskId)
            tryVerify(() => !dialog.visible, TestSupport.eventTimeoutMs)
            compare(toastSpy.count, 1)
            compare(toastSpy.signalArguments[0][0], "Link Refresh Timed Out")
            compare(toastSpy.signalArguments[0][1], "No new download link was received in time. Please try again.")
            compare(Number(App.refreshWaitingTaskId), 0)
        }
    }
}
