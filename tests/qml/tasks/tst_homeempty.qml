import QtQuick
import QtTest
import "qrc:/qml"

// HOME emptied by the clears while torrents and queue tasks stay in the task list: the page says
// that there are no downloads, in both looks, rather than showing a blank list; a search that
// matches nothing still says so instead.
Item {
    id: root
    width: 1200
    height: 760

    QtObject {
        id: fakeWindow
        property real scaleFactor: 1.0
        property bool visible: true
        property int visibility: 2
        function openProgressWindow(id) {}
    }

    TestCase {
        name: "HomeEmpty"
        when: windowShown

        function looks_data() {
            return [{ tag: "classic", glass: false }, { tag: "glass", glass: true }]
        }

        function test_clearsLeaveTheEmptyState_data() { return looks_data() }
        function test_clearsLeaveTheEmptyState(data) {
            const base = data.glass ? 100 : 200
            // HOME: one completed, one failed; a torrent and a queue task stay.
            TestSupport.storeTask({ id: base + 1, name: "done.zip", status: 7 })
            TestSupport.storeTask({ id: base + 2, name: "broken.iso", status: 8 })
            TestSupport.storeTask({ id: base + 3, name: "linux.iso", status: 7, isTorrent: true })
            TestSupport.storeTask({ id: base + 4, name: "later.bin", status: 3, queueId: 1 })
            const glass = Theme.realGlass
            Theme.realGlass = data.glass
            TestSupport.listTasks([base + 1, base + 2, base + 3, base + 4])
            const component = Qt.createComponent("qrc:/qml/TaskArea.qml")
            compare(component.status, Component.Ready, component.errorString())
            const area = createTemporaryObject(component, root, { width: root.width, height: root.height, window: fakeWindow })
            const empty = findChild(area, "emptyState")
            tryCompare(area.list, "count", 2, TestSupport.eventTimeoutMs)
            verify(!empty.visible)

            // Clear Completed, then Clear Error, of HOME only.
            TaskModel.clearCategories(true, false, false, true)
            tryCompare(area.list, "count", 1, TestSupport.eventTimeoutMs)
            verify(!empty.visible)
            TaskModel.clearErrorCategories(true, false, false)
            tryCompare(area.list, "count", 0, TestSupport.eventTimeoutMs)
            verify(area.rows.sourceCount >= 2)
            tryVerify(() => empty.visible, TestSupport.eventTimeoutMs)
            compare(findChild(empty, "emptyHeading").text, "No downloads yet")

            // A search that matches nothing tells that instead.
            findChild(area, "searchField").text = "nothing like it"
            verify(!empty.visible)
            findChild(area, "searchField").text = ""
            tryVerify(() => empty.visible, TestSupport.eventTimeoutMs)
            const shots = TestSupport.environment("SHOT_DIR")
            if (shots.length > 0)
                grabImage(area).save(shots + "/home-empty-" + data.tag + ".png")
            Theme.realGlass = glass
            // The torrent and the queue task go too, for the next case.
            TaskModel.clearCategories(false, true, true, false)
        }
    }
}
