import QtQuick
import QtTest
import "qrc:/qml"

// Bursts of new tasks at the top of the HOME list over the real task list: the cards pushed out
// of view are shown again for the rows that come in, so the list makes a bounded number of cards
// however many rows arrive, and each card shows its own task at once (no value, and no
// progress bar sliding, left from the task it showed before).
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
        name: "HomeBursts"
        when: windowShown

        // The cards in view: [{ slot, row }] by list index.
        function cardsInView(list) {
            list.forceLayout()
            const found = []
            for (let i = 0; i < list.count; ++i) {
                const slot = list.itemAtIndex(i)
                if (slot && slot.visible && slot.y + slot.height > list.contentY && slot.y < list.contentY + list.height)
                    found.push({ slot: slot, row: findChild(slot, "taskRow") })
            }
            return found
        }

        function test_burstsRebindCards() {
            // 30 finished tasks listed, then 12 bursts of 25 new running tasks, each on top.
            const listed = []
            for (let id = 30; id > 0; --id)
                listed.push(TestSupport.storeTask({ id: id, name: "old-" + id + ".bin", status: 7 }))
            TestSupport.listTasks(listed)
            const component = Qt.createComponent("qrc:/qml/TaskArea.qml")
            compare(component.status, Component.Ready, component.errorString())
            const area = createTemporaryObject(component, root,
                                               { width: root.width, height: root.height, window: fakeWindow, animate: true })
            const list = area.list
            tryVerify(() => list.count === listed.length, TestSupport.eventTimeoutMs)

            const cards = new Set()
            let next = 1000
            for (let burst = 0; burst < 12; ++burst) {
                const first = next
                for (let k = 0; k < 25; ++k, ++next) {
                    // Queued with a part done; each task its own share.
                    TestSupport.storeTask({ id: next, name: "new-" + next + ".bin", status: 1, totalBytes: 1000,
                                            downloadedBytes: (next * 37) % 1000 })
                    TaskModel.onTaskAdded(next)
                }
                tryVerify(() => list.count === listed.length + next - 1000, TestSupport.eventTimeoutMs)
                list.positionViewAtBeginning()
                const inView = cardsInView(list)
                verify(inView.length > 5, "cards in view after burst " + burst)
                for (const card of inView) {
                    cards.add(card.slot)
                    const id = Number(card.slot.taskId)
                    verify(id >= first, "the newest burst is on top")
                    compare(card.row.rowName, "new-" + id + ".bin")
                    compare(findChild(card.row, "nameText").text, "new-" + id + ".bin")
                    const share = ((id * 37) % 1000) / 1000
                    compare(findChild(card.row, "percentText").text, Math.round(share * 100) + "%")
                    const fill = findChild(card.row, "progressFill")
                    fuzzyCompare(fill.width, fill.parent.width * share, 0.5,
                                 "task " + id + "'s bar shows its own progress at once")
                }
            }
            // Twelve screens of new rows came in; the cards in view over all of them are about
            // what the list holds at once: the rows in view and the rows it keeps ready beyond them.
            const perScreen = cardsInView(list).length
            verify(cards.size <= 5 * perScreen, cards.size + " cards for " + perScreen + " rows in view")
        }

        // Rows coming in above the first one leave nothing of the list moving once they stop: no
        // current row whose highlight glides after it, a frame at a time, down a long list.
        function test_burstsLeaveNothingMoving() {
            const listed = []
            for (let id = 20; id > 0; --id)
                listed.push(TestSupport.storeTask({ id: id, name: "old-" + id + ".bin", status: 7 }))
            TestSupport.listTasks(listed)
            const component = Qt.createComponent("qrc:/qml/TaskArea.qml")
            compare(component.status, Component.Ready, component.errorString())
            const area = createTemporaryObject(component, root,
                                               { width: root.width, height: root.height, window: fakeWindow, animate: true })
            const list = area.list
            tryVerify(() => list.count === listed.length, TestSupport.eventTimeoutMs)
            for (let next = 2000; next < 2200; ++next) {
                TestSupport.storeTask({ id: next, name: "new-" + next + ".bin", status: 7 })
                TaskModel.onTaskAdded(next)
                if (next % 50 === 49)
                    tryVerify(() => list.count === listed.length + next - 1999, TestSupport.eventTimeoutMs)
            }
            compare(list.currentIndex, -1, "no current row")
            verify(list.highlightItem === null, "no highlight")
            // Whatever the list holds stays where it is while nothing changes.
            const places = () => {
                list.forceLayout()
                const found = []
                for (let i = 0; i < list.contentItem.children.length; ++i) {
                    const c = list.contentItem.children[i]
                    found.push(c.taskId + "@" + c.y + (c.visible ? "" : "h"))
                }
                return found
            }
            // Once the list has taken the last rows in (a coalesced re-sort, a page), nothing moves.
            let before = places()
            tryVerify(() => {
                const now = places()
                const settled = JSON.stringify(now) === JSON.stringify(before)
                before = now
                return settled
            }, TestSupport.eventTimeoutMs, "the list settles")
            wait(300)
            compare(places(), before)
        }
    }
}
