import QtQuick
import QtTest
import "qrc:/qml"

// The torrent delete dialog (its choice never outlives an opening) and the torrent page's tool
// button.
Item {
    id: root
    width: 800
    height: 600

    Component { id: standInComponent; TorrentAppStandIn {} }
    Component { id: deleteComponent; TorrentDeleteDialog {} }
    Component {
        id: buttonComponent
        TorrentToolButton {
            label: "Start"
            Rectangle { objectName: "icon"; anchors.fill: parent }
        }
    }
    QtObject {
        id: host
        property real width: 800
        property real height: 600
        property real scaleFactor: 1.0
    }

    TestCase {
        name: "TorrentDelete"
        when: windowShown

        SignalSpy { id: removedSpy; signalName: "removed" }

        function test_removeOrCancel_data() {
            return [
                { tag: "remove with files", tick: "label", button: "removeButton", calls: [["deleteTask", 5, true]], removed: 1 },
                { tag: "remove, files kept", tick: "", button: "removeButton", calls: [["deleteTask", 5, false]], removed: 1 },
                { tag: "cancel", tick: "box", button: "cancelButton", calls: [], removed: 0 }
            ]
        }

        function test_removeOrCancel(data) {
            const app = createTemporaryObject(standInComponent, root)
            const dialog = createTemporaryObject(deleteComponent, root, { app: app, host: host })
            removedSpy.clear()
            removedSpy.target = dialog
            // A choice left from an earlier opening is gone when it opens again.
            dialog.deleteFiles = true
            dialog.targetTaskId = 5
            dialog.open()
            tryVerify(() => dialog.opened, TestSupport.eventTimeoutMs)
            compare(dialog.deleteFiles, false)
            const option = findChild(dialog.contentItem, "deleteFilesOption")
            compare(findChild(dialog.contentItem, "deleteFilesBox").mark, "")
            if (data.tick === "label")
                mouseClick(option, option.width - 20, option.height / 2)
            else if (data.tick === "box")
                mouseClick(findChild(dialog.contentItem, "deleteFilesBox"))
            compare(dialog.deleteFiles, data.tick !== "")
            compare(findChild(dialog.contentItem, "deleteFilesBox").mark, data.tick !== "" ? "✓" : "")

            mouseClick(findChild(dialog.contentItem, data.button))
            tryVerify(() => !dialog.visible, TestSupport.eventTimeoutMs)
            compare(app.calls, data.calls)
            compare(removedSpy.count, data.removed)
            if (data.removed > 0)
                compare(removedSpy.signalArguments[0][0], 5)

            dialog.open()
            tryVerify(() => dialog.opened, TestSupport.eventTimeoutMs)
            compare(dialog.deleteFiles, false)
            compare(findChild(dialog.contentItem, "deleteFilesBox").mark, "")
        }

        // In Arabic the buttons and the box take the mirrored places.
        function test_rightToLeft() {
            const app = createTemporaryObject(standInComponent, root, { language: "ar" })
            const dialog = createTemporaryObject(deleteComponent, root, { app: app, host: host })
            dialog.open()
            tryVerify(() => dialog.opened, TestSupport.eventTimeoutMs)
            const remove = findChild(dialog.contentItem, "removeButton")
            const cancel = findChild(dialog.contentItem, "cancelButton")
            tryVerify(() => remove.mapToItem(dialog.contentItem, 0, 0).x < cancel.mapToItem(dialog.contentItem, 0, 0).x, TestSupport.eventTimeoutMs)
            const box = findChild(dialog.contentItem, "deleteFilesBox")
            verify(box.mapToItem(dialog.contentItem, 0, 0).x > dialog.contentItem.width / 2)
        }
    }

    TestCase {
        name: "TorrentToolButton"
        when: windowShown

        SignalSpy { id: clickSpy; signalName: "clicked" }

        function test_clicksOnlyWhenEnabled() {
            const button = createTemporaryObject(buttonComponent, root)
            clickSpy.clear()
            clickSpy.target = button
            compare(button.height, 36)
            compare(findChild(button, "icon").width, 14)
            verify(button.width > 26 + 14)
            mouseMove(button, button.width / 2, button.height / 2)
            tryVerify(() => button.hovered, TestSupport.eventTimeoutMs)
            mouseClick(button)
            compare(clickSpy.count, 1)

            button.enabled = false
            compare(button.opacity, 0.4)
            verify(!button.hovered)
            mouseClick(button)
            compare(clickSpy.count, 1)
        }
    }
}
