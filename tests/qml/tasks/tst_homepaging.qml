import QtQuick
import QtTest
import "qrc:/qml"

// Paging on the HOME page over the real task list: a first page made only of queue tasks (all
// hidden) keeps the list asking until HOME rows come, and a list at its end with nothing more
// to read stays as it is.
Item {
    id: root
    width: 1200
    height: 760

    TestCase {
        name: "HomePaging"
        when: windowShown

        function shownIds(area) {
            const list = area.list
            list.forceLayout()
            const ids = []
            for (let i = 0; i < list.count; ++i) {
                const item = list.itemAtIndex(i)
                if (item)
                    ids.push(Number(item.taskId))
            }
            return ids
        }

        // As at start-up, each case lists the newest finished tasks of the database, and its
        // pages reach down to the older ones of every case.

        // A list whose rows fill the view is not at its end: nothing is asked, also not while
        // the view rebuilds itself after a reset.
        function test_fullListAsksNothing() {
            const ids = []
            for (let id = 1200; id > 1000; --id)
                ids.push(TestSupport.storeTask({ id: id, name: "home-" + id + ".bin", status: 7 }))
            TestSupport.listTasks(ids.slice(0, 50))
            const component = Qt.createComponent("qrc:/qml/TaskArea.qml")
            compare(component.status, Component.Ready, component.errorString())
            const area = createTemporaryObject(component, root, { width: root.width, height: root.height })
            tryVerify(() => area.list.contentHeight > area.list.height)
            wait(300)
            compare(TaskModel.count(), 50)
            // A sort resets the list: still nothing asked.
            TaskModel.sortBy("name", false)
            wait(300)
            compare(TaskModel.count(), 50)
            // At the end: one page.
            area.list.positionViewAtEnd()
            tryVerify(() => TaskModel.count() === 100)
            TaskModel.sortBy("default", false)
        }

        // A first page made only of queue tasks: the list keeps asking until HOME rows come.
        function test_pagingPastHiddenRows() {
            const queueIds = []
            for (let id = 2060; id > 2000; --id)
                queueIds.push(TestSupport.storeTask({ id: id, name: "queued-" + id + ".bin", status: 7, queueId: 1 }))
            for (let id = 1930; id > 1900; --id)
                TestSupport.storeTask({ id: id, name: "home-" + id + ".bin", status: 7 })
            TestSupport.listTasks(queueIds.slice(0, 50))
            const component = Qt.createComponent("qrc:/qml/TaskArea.qml")
            compare(component.status, Component.Ready, component.errorString())
            const area = createTemporaryObject(component, root, { width: root.width, height: root.height })
            tryVerify(() => shownIds(area).indexOf(1930) >= 0, 10000)
            // Scrolled to the end until nothing more comes, the list holds every HOME task.
            let count = -1
            while (count !== TaskModel.count()) {
                count = TaskModel.count()
                area.list.positionViewAtEnd()
                wait(300)
            }
            const seen = {}
            for (let i = 0; i < area.list.count; i += 8) {
                area.list.positionViewAtIndex(i, ListView.Beginning)
                const ids = shownIds(area)
                for (let k = 0; k < ids.length; ++k)
                    seen[ids[k]] = true
            }
            for (let id = 1901; id <= 1930; ++id)
                verify(seen[id], "task " + id + " shown")
            for (let id = 2001; id <= 2060; ++id)
                verify(!seen[id], "queue task " + id + " hidden")
        }

        // A clear removes the listed tasks; the ones stored beyond the list come in after it,
        // so the page never says there are no downloads while some are left.
        function test_clearPagesInWhatIsLeft() {
            const ids = []
            for (let id = 3121; id > 3000; --id)
                ids.push(TestSupport.storeTask({ id: id, name: "done-" + id + ".bin", status: 7 }))
            TestSupport.listTasks(ids.slice(0, 50))
            const component = Qt.createComponent("qrc:/qml/TaskArea.qml")
            compare(component.status, Component.Ready, component.errorString())
            const area = createTemporaryObject(component, root, { width: root.width, height: root.height })
            tryVerify(() => area.list.count > 0)
            // Clear Completed, no category chosen: the fifty listed rows go.
            TaskModel.clearCategories(false, false, false, true)
            tryVerify(() => shownIds(area).indexOf(3071) >= 0, 10000)
            verify(!findChild(area, "emptyState").visible)
            verify(shownIds(area).indexOf(3121) < 0)
            TaskModel.clearCategories(false, false, false, true)
            tryVerify(() => shownIds(area).indexOf(3001) >= 0, 10000)
            verify(!findChild(area, "emptyState").visible)
            // The last of them, so the other cases see none of these.
            TaskModel.clearCategories(false, false, false, true)
            tryVerify(() => shownIds(area).indexOf(3001) < 0, 10000)
        }
    }
}
