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
                if (item && item.shown)
                    ids.push(Number(item.taskId))
            }
            return ids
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
            // Every finished task of the database arrives in the end.
            tryVerify(() => TaskModel.count() === 90, 10000)
            area.list.positionViewAtEnd()
            tryVerify(() => shownIds(area).indexOf(1901) >= 0)
            // At the end with nothing more to read the list stays as it is.
            const count = TaskModel.count()
            wait(300)
            compare(TaskModel.count(), count)
        }
    }
}
