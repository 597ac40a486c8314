import QtQuick
import QtTest
import "qrc:/qml"

// The confirmation dialog: which function each button runs, and how often.
Item {
    id: root
    width: 800
    height: 600

    Component {
        id: dialogComponent
        GlassConfirmDialog {}
    }

    TestCase {
        name: "GlassConfirm"
        when: windowShown

        property int confirmed: 0
        property int cancelled: 0

        function init() {
            confirmed = 0
            cancelled = 0
        }

        function makeDialog() {
            return createTemporaryObject(dialogComponent, root)
        }

        // Clicks a button of the dialog once its row has been laid out.
        function clickButton(dialog, name) {
            waitForRendering(dialog)
            mouseClick(findChild(dialog, name))
        }

        function test_cancelAfterAskRunsNothing() {
            const dialog = makeDialog()
            // An earlier question's cancel function must not survive into ask().
            dialog.askWithCancel("Old", "old", "#DC3545", "Yes", "No", () => confirmed++, () => cancelled++)
            dialog.ask("Title", "Message", "#DC3545", "Delete", () => confirmed++)
            verify(dialog.visible)
            compare(findChild(dialog, "confirmTitle").text, "Title")
            compare(dialog.cancelLabel, "Cancel")
            clickButton(dialog, "confirmCancel")
            verify(!dialog.visible)
            compare(confirmed, 0)
            compare(cancelled, 0)
        }

        function test_cancelAfterAskWithCancelRunsTheCancelFunction() {
            const dialog = makeDialog()
            dialog.askWithCancel("Title", "Message", "#007BFF", "Apply", "Later", () => confirmed++, () => cancelled++)
            compare(dialog.cancelLabel, "Later")
            clickButton(dialog, "confirmCancel")
            verify(!dialog.visible)
            compare(cancelled, 1)
            compare(confirmed, 0)
            compare(dialog.cancelFn, null)
        }

        function test_confirmRunsTheConfirmFunctionOnce() {
            const dialog = makeDialog()
            dialog.askWithCancel("Title", "Message", "#007BFF", "Apply", "Later", () => confirmed++, () => cancelled++)
            const button = findChild(dialog, "confirmConfirm")
            clickButton(dialog, "confirmConfirm")
            mouseClick(button) // hidden now
            button.forceActiveFocus()
            keyClick(Qt.Key_Return)
            compare(confirmed, 1)
            compare(cancelled, 0)
            verify(!dialog.visible)
        }

        function test_escapeCancels() {
            const dialog = makeDialog()
            dialog.askWithCancel("Title", "Message", "#007BFF", "Apply", "Later", () => confirmed++, () => cancelled++)
            keyClick(Qt.Key_Escape)
            compare(cancelled, 1)
            compare(confirmed, 0)
        }

        function test_outlineFollowsTheAccentText_data() {
            return [
                { tag: "red", color: "#DC3545", expected: [0xDC / 255 * 0.7, 0x35 / 255 * 0.7, 0x45 / 255 * 0.7] },
                { tag: "name", color: "red", expected: [0.35, 0.35, 0.35] },
                { tag: "short", color: "#abc", expected: [0.35, 0.35, 0.35] },
                { tag: "not hex", color: "#zz3545", expected: [0.35, 0x35 / 255 * 0.7, 0x45 / 255 * 0.7] }
            ]
        }

        function test_outlineFollowsTheAccentText(data) {
            const dialog = makeDialog()
            dialog.ask("T", "M", data.color, "OK", null)
            const outline = dialog.outlineColor
            fuzzyCompare(outline.r, data.expected[0], 0.01)
            fuzzyCompare(outline.g, data.expected[1], 0.01)
            fuzzyCompare(outline.b, data.expected[2], 0.01)
            fuzzyCompare(outline.a, 0.55, 0.01)
        }
    }
}
