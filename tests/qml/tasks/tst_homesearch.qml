import QtQuick
import QtTest
import "qrc:/qml"

// A search or a status filter on the HOME page over the real task list and thousands of stored
// tasks: when nothing in the list matches, no page of the stored history is read, and the list
// says that nothing matches; the rows come back as the search is cleared.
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

        function makeArea() {
            TestSupport.listTasks(root.ids.slice(0, root.listed))
            const component = Qt.createComponent("qrc:/qml/TaskArea.qml")
            compare(component.status, Component.Ready, component.errorString())
            const area = createTemporaryObject(component, root, { width: root.width, height: root.height })
            tryVerify(() => area.list.count === root.listed, TestSupport.eventTimeoutMs)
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
            compare(settledCount(), root.listed)
            compare(area.list.count, 0)
            verify(noMatch.visible)
            compare(noMatch.text, data.text)
            verify(!findChild(area, "emptyState").visible)

            // Cleared: the listed rows show again, and the message goes.
            findChild(area, "searchField").text = ""
            area.filterMode = 0
            tryVerify(() => area.list.count === root.listed, TestSupport.eventTimeoutMs)
            verify(!noMatch.visible)
        }

        // A search whose one match leaves the list short of its view reads one page more; that
        // page brings no match and ends the run.
        function test_searchWithMatchesStopsAtAPageWithout() {
            const area = makeArea()
            findChild(area, "searchField").text = "stored-1300"
            compare(settledCount(), root.listed + 50)
            compare(area.list.count, 1)
            verify(!findChild(area, "noMatchText").visible)
        }
    }
}
