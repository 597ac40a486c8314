import QtQuick
import QtTest
import "qrc:/qml"

// A search or a status filter on the HOME page over the real task list and thousands of stored
// tasks: it finds a stored task however old, by a search of the whole history whose matches
// alone join the list (no page of the history is read into it), and says that nothing matches
// only when nothing stored does; the rows come back as the search is cleared.
Item {
    id: root
    width: 1200
    height: 760

    // The newest finished tasks listed, as at start-up; older ones wait in the database.
    readonly property int stored: 3000
    readonly property int listed: 50
    property var ids: []

    TestCase {
        name: "HomeSearch"
        when: windowShown

        function initTestCase() {
            const made = []
            for (let id = 10000 + root.stored; id > 10000; --id)
                made.push(TestSupport.storeTask({ id: id, name: "stored-" + id + ".bin", status: 7 }))
            root.ids = made
        }

        // The area over the newest `listed` tasks (the first page at start-up by default).
        function makeArea(listed) {
            const count = listed === undefined ? root.listed : listed
            TestSupport.listTasks(root.ids.slice(0, count))
            const component = Qt.createComponent("qrc:/qml/TaskArea.qml")
            compare(component.status, Component.Ready, component.errorString())
            const area = createTemporaryObject(component, root, { width: root.width, height: root.height })
            tryVerify(() => area.list.count === count, TestSupport.eventTimeoutMs)
            return area
        }

        // Waits until the list has been still for half a second (a page asked for in a row of
        // pages follows the one before within an event or two).
        function settledCount() {
            let count = -1
            while (count !== TaskModel.count()) {
                count = TaskModel.count()
                wait(500)
            }
            return count
        }

        function test_nothingMatchesReadsNoPage_data() {
            return [
                { tag: "search", search: "no-such-name", filter: 0, text: "No downloads match your search." },
                { tag: "search in Completed", search: "STORED-99999", filter: 2, text: "No downloads match your search." },
                { tag: "Active filter", search: "", filter: 1, text: "No downloads match this filter." }
            ]
        }
        function test_nothingMatchesReadsNoPage(data) {
            const area = makeArea()
            const noMatch = findChild(area, "noMatchText")
            verify(!noMatch.visible)
            compare(settledCount(), root.listed)

            findChild(area, "searchField").text = data.search
            area.filterMode = data.filter
            tryVerify(() => noMatch.visible, TestSupport.eventTimeoutMs)
            compare(settledCount(), root.listed)
            compare(area.list.count, 0)
            compare(noMatch.text, data.text)
            verify(!findChild(area, "emptyState").visible)

            // Cleared: the listed rows show again, and the message goes.
            findChild(area, "searchField").text = ""
            area.filterMode = 0
            tryVerify(() => area.list.count === root.listed, TestSupport.eventTimeoutMs)
            verify(!noMatch.visible)
        }

        // Typing a search that matches nothing while the list still makes the cards beyond its
        // view (and clearing it again) logs no warning of the list's delegates.
        function test_typingWhileCardsAreMadeLogsNothing() {
            failOnWarning(/DelegateModel/)
            const area = makeArea()
            const field = findChild(area, "searchField")
            for (let round = 0; round < 6; ++round) {
                field.text = ""
                wait(round * 5)
                field.text = "zq"
                wait(20)
            }
            field.text = ""
            tryVerify(() => area.list.count === root.listed, TestSupport.eventTimeoutMs)
        }

        // Typing a search letter by letter over a long list, each letter taking rows away while
        // the list still makes the cards beyond its view, down to one row and then none; clearing
        // it and typing again: no warning at all is logged, and the list ends as it began.
        function test_typingOverALongListLogsNothing() {
            failOnWarning(/./)
            const area = makeArea(root.stored)
            const field = findChild(area, "searchField")
            field.forceActiveFocus()
            const typed = "stored-12345x"
            for (let round = 0; round < 4; ++round) {
                for (const letter of typed) {
                    keyClick(letter)
                    wait(round * 3)
                }
                compare(area.rows.count, 0)
                field.selectAll()
                keyClick(Qt.Key_Delete)
                wait(round * 3)
                compare(area.rows.count, root.stored)
            }
            tryVerify(() => area.list.count === root.stored, TestSupport.eventTimeoutMs)
            waitForRendering(area)
        }

        // A search whose one match is listed already reads no page of the history.
        function test_searchWithAListedMatchReadsNoPage() {
            const area = makeArea()
            findChild(area, "searchField").text = "stored-1300"
            tryVerify(() => !area.historySearching, TestSupport.eventTimeoutMs)
            compare(settledCount(), root.listed)
            compare(area.list.count, 1)
            verify(!findChild(area, "noMatchText").visible)
        }

        // A stored task far past the listed rows is found; the list then holds the listed rows
        // and the matches only. The message waits for the search's answer.
        function test_searchFindsTheWholeHistory_data() {
            return [
                { tag: "the oldest task", search: "stored-10001.bin", filter: 0, found: [10001] },
                { tag: "letter case ignored", search: "STORED-10002", filter: 0, found: [10002] },
                { tag: "Completed filter", search: "stored-10003", filter: 2, found: [10003] },
                { tag: "Active filter finds failed tasks", search: "", filter: 1, found: [9002, 9001] },
                { tag: "search and Active filter", search: "failed-9001", filter: 1, found: [9001] },
                { tag: "a failed task under Completed", search: "failed-9001", filter: 2, found: [] },
                // Every stored task matches: the newest page of matches is listed already and
                // fills the view, so nothing joins.
                { tag: "every task matches", search: "STORED-1", filter: 0, found: null }
            ]
        }
        function test_searchFindsTheWholeHistory(data) {
            // Two failed tasks older than every other; made Completed again at the end.
            for (const id of [9001, 9002])
                TestSupport.storeTask({ id: id, name: "failed-" + id + ".bin", status: 8 })
            try {
                const area = makeArea()
                const noMatch = findChild(area, "noMatchText")
                findChild(area, "searchField").text = data.search
                area.filterMode = data.filter
                verify(area.historySearching || data.search === "" && data.filter === 0)
                verify(!noMatch.visible)
                tryVerify(() => !area.historySearching, TestSupport.eventTimeoutMs)
                const joined = settledCount() - root.listed
                if (data.found === null) {
                    compare(joined, 0)
                    verify(area.list.count > 0)
                    verify(!noMatch.visible)
                    return
                }
                compare(joined, data.found.length)
                compare(area.list.count, data.found.length)
                compare(noMatch.visible, data.found.length === 0)
                for (let i = 0; i < data.found.length; ++i)
                    compare(area.rows.data(area.rows.index(i, 0), 257), data.found[i])

                // Cleared: the listed rows and the ones that joined.
                findChild(area, "searchField").text = ""
                area.filterMode = 0
                tryVerify(() => area.list.count === root.listed + data.found.length, TestSupport.eventTimeoutMs)
            } finally {
                for (const id of [9001, 9002])
                    TestSupport.storeTask({ id: id, name: "failed-" + id + ".bin", status: 7 })
            }
        }
    }
}
