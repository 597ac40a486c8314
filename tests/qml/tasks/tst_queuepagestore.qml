import QtQuick
import QtTest
import "qrc:/qml"

// The queue page over the real controller and its database: the stored queue's rows on both
// tabs, paging in completed rows, a task taken out of the queue, and clearing the queue.
Item {
    id: root
    width: 1100
    height: 900

    Component { id: confirmComponent; GlassConfirmDialog { anchors.fill: parent; z: 10 } }
    Component {
        id: pageComponent
        QueuePage {
            width: 1100
            height: 900
        }
    }

    TestCase {
        name: "QueuePageOverTheStore"
        when: windowShown

        function storeQueue(unfinished, completedCount, firstCompletedId) {
            for (let i = 0; i < unfinished.length; ++i)
                TestSupport.storeTask(Object.assign({ queueId: 1, totalBytes: 4000, downloadedBytes: 1000 }, unfinished[i]))
            for (let i = 0; i < completedCount; ++i)
                TestSupport.storeTask({ id: firstCompletedId + i, name: "done-" + (firstCompletedId + i) + ".bin", status: 7, queueId: 1 })
        }

        function makePage(confirm) {
            const page = createTemporaryObject(pageComponent, root, { confirm: confirm || null, host: null })
            verify(page !== null)
            waitForRendering(page)
            return page
        }

        function ids(page) {
            return page.queueRows.map(r => Number(r.id))
        }

        function test_pagingAndRemoval() {
            storeQueue([{ id: 300, name: "paused.bin", status: 3 }, { id: 301, name: "second.bin", status: 3 }],
                       120, 1000)
            const page = makePage()
            compare(ids(page), [301, 300])
            compare(page.queueRows[0].status, "Paused")
            compare(page.queueRows[0].progress, 0.25)
            compare(page.statusText, "PAUSED")

            // The DOWNLOADED tab: the 50 most recently completed, then 50 more at each end.
            page.setTab(1)
            compare(page.queueRows.length, 50)
            compare(Number(page.queueRows[0].id), 1119)
            page.list.positionViewAtEnd()
            tryVerify(() => page.queueRows.length === 100, TestSupport.eventTimeoutMs)
            page.list.positionViewAtEnd()
            tryVerify(() => page.queueRows.length === 120, TestSupport.eventTimeoutMs)
            compare(page.completedLimit, 150)
            compare(Number(page.queueRows[119].id), 1000)

            // Taken out of the queue: the row goes at the next refresh.
            page.setTab(0)
            App.removeFromQueue(301)
            tryVerify(() => ids(page).length === 1, TestSupport.eventTimeoutMs)
            compare(ids(page), [300])
        }

        function test_clearQueueKeepsTheRecords() {
            storeQueue([{ id: 400, name: "waiting.bin", status: 0 }], 3, 2000)
            const confirm = createTemporaryObject(confirmComponent, root)
            const page = makePage(confirm)
            verify(ids(page).indexOf(400) >= 0)
            mouseClick(findChild(page, "clearQueueButton"))
            verify(confirm.visible)
            waitForRendering(confirm)
            mouseClick(findChild(confirm, "confirmConfirm"))
            tryVerify(() => page.queueRows.length === 0, TestSupport.eventTimeoutMs)
            compare(findChild(page, "emptyHeading").text, "No Active Downloads")
            page.setTab(1)
            compare(page.queueRows.length, 0)
            compare(page.statusText, "PAUSED")
            // The tasks are still there, out of the queue.
            compare(TaskModel.taskDetails(400).status, "Paused")
            compare(TaskModel.taskDetails(2001).status, "Completed")
        }
    }
}
