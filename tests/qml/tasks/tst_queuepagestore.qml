import QtQuick
import QtTest
import "qrc:/qml"

// The queue page over the real controller and its database: the stored queue's rows on both
// tabs in the order the queue runs them, moving rows, paging in completed rows, a task taken
// out of the queue, and clearing the queue.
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

        // Each case starts from an empty queue (the rows stay, out of the queue).
        function cleanup() {
            App.clearQueue()
        }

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
            compare(ids(page), [300, 301])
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

        // The loaded card of list row `index`.
        function card(page, index) {
            page.list.forceLayout()
            const cell = page.list.itemAtIndex(index)
            verify(cell !== null && cell.item !== null, "row " + index)
            return cell.item
        }

        // Each row's badge and name: "#" and its place for an entry, its place in the folder for
        // a file, the folder's name for a folder.
        function shownRows(page) {
            const shown = []
            for (let i = 0; i < page.queueRows.length; ++i) {
                const row = card(page, i)
                if (page.queueRows[i].isFolder)
                    shown.push(findChild(row, "folderName").text)
                else
                    shown.push(findChild(row, "numberBadge").label + " " + findChild(row, "taskName").text)
            }
            return shown
        }

        // The order in which the queue runs its unfinished tasks.
        function runOrder() {
            return App.getQueuedDownloads(0).filter(r => r.status !== "Completed").map(r => Number(r.id))
        }

        function press(page, index, name) {
            const button = findChild(card(page, index), name)
            verify(button !== null && button.enabled, name)
            waitForRendering(page)
            mouseClick(button)
        }

        // Three downloads kept for later, as the add-download window adds them: listed and
        // numbered in the order they will run; an arrow moves the row and the run order.
        function test_rowsInRunOrder() {
            App.pledgeAccepted = true
            const added = []
            for (const name of ["q1.bin", "q2.bin", "q3.bin"]) {
                const id = App.addDownload("http://127.0.0.1:9/" + name, name, TestSupport.scratchFolder(), false, "", "", "")
                verify(id > 0, name)
                App.setTaskQueue(id, 1)
                added.push(id)
            }
            const page = makePage()
            compare(ids(page), added)
            compare(shownRows(page), ["#1 q1.bin", "#2 q2.bin", "#3 q3.bin"])
            verify(!findChild(card(page, 0), "moveUp").enabled)
            verify(!findChild(card(page, 2), "moveDown").enabled)

            press(page, 0, "moveDown")
            tryVerify(() => ids(page)[0] === added[1], TestSupport.eventTimeoutMs)
            compare(shownRows(page), ["#1 q2.bin", "#2 q1.bin", "#3 q3.bin"])
            compare(runOrder(), [added[1], added[0], added[2]])
            press(page, 2, "moveUp")
            tryVerify(() => ids(page)[1] === added[2], TestSupport.eventTimeoutMs)
            compare(shownRows(page), ["#1 q2.bin", "#2 q3.bin", "#3 q1.bin"])
            compare(runOrder(), [added[1], added[2], added[0]])
        }

        // A folder stands at its first file's place and counts as one entry; a row moves past it
        // as a whole, a file moves within it.
        function test_folderInRunOrder() {
            const stored = [{ id: 510, name: "single-a.bin", queueOrder: 0 },
                            { id: 511, name: "Course Lesson 1.bin", queueOrder: 1, playlistName: "Course" },
                            { id: 512, name: "single-b.bin", queueOrder: 2 },
                            { id: 513, name: "Course Lesson 2.bin", queueOrder: 3, playlistName: "Course" }]
            for (const task of stored)
                TestSupport.storeTask(Object.assign({ status: 0, queueId: 1 }, task))
            const page = makePage()
            page.toggleFolder("Course")
            compare(shownRows(page), ["#1 single-a.bin", "Course", "1 Lesson 1.bin", "2 Lesson 2.bin", "#3 single-b.bin"])
            compare(runOrder(), [510, 511, 512, 513])

            press(page, 4, "moveUp")
            tryVerify(() => ids(page)[1] === 512, TestSupport.eventTimeoutMs)
            compare(shownRows(page), ["#1 single-a.bin", "#2 single-b.bin", "Course", "1 Lesson 1.bin", "2 Lesson 2.bin"])
            compare(runOrder(), [510, 512, 511, 513])
            press(page, 3, "moveDown")
            tryVerify(() => shownRows(page)[3] === "1 Lesson 2.bin", TestSupport.eventTimeoutMs)
            compare(runOrder(), [510, 512, 513, 511])
            verify(!findChild(card(page, 4), "moveDown").enabled)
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
