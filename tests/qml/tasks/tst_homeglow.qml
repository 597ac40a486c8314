import QtQuick
import QtTest
import "qrc:/qml"

// The pulsing glow of failed cards on the HOME page over the real task list: the list keeps
// cards ready beyond its visible area, and only the glows of cards that can be seen pulse (each
// step of the pulse redraws the whole window), in both looks, wherever the list is scrolled.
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
        name: "HomeGlow"
        when: windowShown

        // 20 completed tasks (the newest, listed first) above 20 failed ones.
        readonly property int completed: 20
        readonly property int failed: 20
        property var ids: []

        function initTestCase() {
            const made = []
            for (let id = completed + failed; id > 0; --id)
                made.push(TestSupport.storeTask({ id: id, name: "file-" + id + ".zip", status: id > failed ? 7 : 8 }))
            ids = made
        }

        function makeArea() {
            TestSupport.listTasks(ids)
            const component = Qt.createComponent("qrc:/qml/TaskArea.qml")
            compare(component.status, Component.Ready, component.errorString())
            const area = createTemporaryObject(component, root, { width: root.width, height: root.height, window: fakeWindow })
            tryVerify(() => area.list.count === ids.length, TestSupport.eventTimeoutMs)
            area.list.forceLayout()
            return area
        }

        // The glows of the cards the list holds now: [{ failed, seen, glow }].
        function cards(area) {
            const list = area.list
            const found = []
            for (let i = 0; i < list.count; ++i) {
                const slot = list.itemAtIndex(i)
                if (!slot)
                    continue
                const row = findChild(slot, "taskRow")
                const loader = findChild(row, "cardGlow")
                found.push({
                    index: i,
                    failed: row.rowStatus === "Failed",
                    seen: slot.y + slot.height > list.contentY && slot.y < list.contentY + list.height,
                    glow: loader.item
                })
            }
            return found
        }

        // The glows held now against where their cards sit: `pulsing` failed cards pulse (-1:
        // every failed card seen, more than one), the others hold still, and the clock steps
        // only while one pulses.
        function checkGlows(area, where, pulsing) {
            const clock = area.pulseClock
            // Cards the list is still making settle first (until then a card cannot tell
            // where it sits).
            const seenFailed = () => cards(area).filter(c => c.failed && c.seen).length
            if (pulsing < 0) {
                verify(seenFailed() > 1, where)
                pulsing = seenFailed()
            }
            tryCompare(clock, "users", pulsing, TestSupport.eventTimeoutMs, where)
            const held = cards(area)
            compare(seenFailed(), pulsing, where)
            for (const c of held) {
                if (!c.failed)
                    continue
                verify(c.glow !== null, where + ": card " + c.index + " has no glow")
                compare(c.glow._pulses, c.seen, where + ": card " + c.index)
            }
            compare(findChild(clock, "stepTimer").running, pulsing > 0, where)

            // A step of the clock moves the glows seen and no other.
            const before = held.map(c => c.glow ? c.glow.opacity : -1)
            clock.time += 500
            for (let i = 0; i < held.length; ++i) {
                const c = held[i]
                if (c.failed)
                    compare(c.glow.opacity !== before[i], c.seen, where + ": card " + c.index)
            }
        }

        function test_onlyFailedCardsInViewPulse_data() {
            return [{ tag: "classic", glass: false }, { tag: "glass", glass: true }]
        }
        function test_onlyFailedCardsInViewPulse(data) {
            const glass = Theme.realGlass
            Theme.realGlass = data.glass
            try {
                const area = makeArea()
                const list = area.list
                verify(Theme.outlineEnabled)
                // The list fills its buffer beyond the view over a few frames: failed cards are
                // among the kept ones.
                tryVerify(() => cards(area).some(c => c.failed && !c.seen), TestSupport.eventTimeoutMs)
                checkGlows(area, "top, failed cards kept below the view", 0)

                list.contentY = list.itemAtIndex(completed).y - list.height + 12
                checkGlows(area, "the first failed card's edge in view", 1)

                list.positionViewAtEnd()
                checkGlows(area, "end, failed cards in view", -1)

                list.positionViewAtBeginning()
                checkGlows(area, "back at the top", 0)
            } finally {
                Theme.realGlass = glass
            }
        }
    }
}
