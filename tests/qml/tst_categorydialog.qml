import QtQuick
import QtTest
import "qrc:/qml"

// The category dialog: custom dates (real calendar dates only, white space and short forms
// accepted, local midnight in a time zone away from UTC), the presets against a set "now", the
// bounds only for Clear All, the summary lines, and Escape, Cancel and ✕ never calling back.
Item {
    id: root
    width: 900
    height: 700

    Component {
        id: dialogComponent
        CategoryConfirmDialog {}
    }

    TestCase {
        name: "CategoryDialog"
        when: windowShown

        property var received: null

        function makeDialog(mode) {
            const dialog = createTemporaryObject(dialogComponent, root)
            received = null
            dialog.showDialog(mode, function(home, queue, torrent, fromMs, toMs) {
                received = [home, queue, torrent, fromMs, toMs]
            })
            tryCompare(dialog, "opacity", 1)
            return dialog
        }

        // The runner's time zone is Pacific/Auckland (UTC+13 in March, daylight saving).
        function test_parseDate_data() {
            return [
                { tag: "plain", text: "2024-03-05", end: false, ms: Date.UTC(2024, 2, 4, 11, 0, 0, 0) },
                { tag: "spaces and short forms", text: " 2024-3-5 ", end: false, ms: Date.UTC(2024, 2, 4, 11, 0, 0, 0) },
                { tag: "end of day", text: "2024-3-5", end: true, ms: Date.UTC(2024, 2, 5, 10, 59, 59, 999) },
                { tag: "leap day", text: "2024-02-29", end: false, ms: Date.UTC(2024, 1, 28, 11, 0, 0, 0) },
                { tag: "30 February", text: "2024-02-30", end: false, ms: 0 },
                { tag: "29 February of a common year", text: "2023-02-29", end: true, ms: 0 },
                { tag: "month 13", text: "2024-13-01", end: false, ms: 0 },
                { tag: "day 0", text: "2024-01-00", end: false, ms: 0 },
                { tag: "blank", text: "   ", end: false, ms: 0 },
                { tag: "other order", text: "05-03-2024", end: false, ms: 0 },
                { tag: "trailing text", text: "2024-03-05x", end: false, ms: 0 }
            ]
        }
        function test_parseDate(data) {
            const dialog = makeDialog("clearAll")
            compare(dialog.parseDate(data.text, data.end), data.ms)
        }

        function test_presets_data() {
            const now = 1710000000000
            const day = 86400000
            return [
                { tag: "all", mode: "clearAll", preset: "all", from: "", to: "", range: [0, 0], line: "All time" },
                { tag: "24h", mode: "clearAll", preset: "24h", from: "", to: "", range: [now - day, 0], line: "Last 24 hours" },
                { tag: "7d", mode: "clearAll", preset: "7d", from: "", to: "", range: [now - 7 * day, 0], line: "Last 7 days" },
                { tag: "30d", mode: "clearAll", preset: "30d", from: "", to: "", range: [now - 30 * day, 0], line: "Last 30 days" },
                { tag: "custom both", mode: "clearAll", preset: "custom", from: " 2024-3-5 ", to: "2024-03-06",
                  range: [Date.UTC(2024, 2, 4, 11), Date.UTC(2024, 2, 6, 10, 59, 59, 999)], line: "From 2024-3-5 to 2024-03-06" },
                { tag: "custom from only", mode: "clearAll", preset: "custom", from: "2024-03-05", to: "",
                  range: [Date.UTC(2024, 2, 4, 11), 0], line: "From 2024-03-05 to now" },
                { tag: "custom rejected from", mode: "clearAll", preset: "custom", from: "2024-02-30", to: "2024-03-06",
                  range: [0, Date.UTC(2024, 2, 6, 10, 59, 59, 999)], line: "From the beginning to 2024-03-06" },
                { tag: "custom both blank", mode: "clearAll", preset: "custom", from: "", to: "", range: [0, 0], line: "All time" },
                { tag: "not Clear All", mode: "clearCompleted", preset: "24h", from: "", to: "", range: [0, 0], line: "" }
            ]
        }
        function test_presets(data) {
            const dialog = makeDialog(data.mode)
            dialog.now = function() { return 1710000000000 }
            dialog.queueSelected = true
            dialog.datePreset = data.preset
            dialog.fromText = data.from
            dialog.toText = data.to
            if (data.line.length > 0)
                compare(dialog.timeLine, data.line)
            compare(findChild(dialog, "timeRange").visible, data.mode === "clearAll")
            dialog.currentStep = 2
            compare(findChild(dialog, "timeLine").visible, data.mode === "clearAll")
            mouseClick(findChild(dialog, "confirmButton"))
            compare(received, [false, true, false, data.range[0], data.range[1]])
            tryCompare(dialog, "visible", false)
        }

        function test_textsByMode_data() {
            return [
                { tag: "stop", mode: "stop", title: "Stop Downloads", line: "This action will stop the selected downloads:",
                  all: "all downloads everywhere (HOME, QUEUE, and TORRENT)" },
                // A clear removes what the list has loaded, and says so.
                { tag: "clearAll", mode: "clearAll", title: "Clear Downloads", line: "This action will remove the listed downloads:",
                  all: "all listed downloads (HOME, QUEUE, and TORRENT)" },
                { tag: "clearCompleted", mode: "clearCompleted", title: "Clear Completed Downloads",
                  line: "This action will clear completed items of the listed downloads:",
                  all: "all listed downloads (HOME, QUEUE, and TORRENT)" },
                { tag: "clearError", mode: "clearError", title: "Clear Error Downloads",
                  line: "This action will clear error items of the listed downloads:",
                  all: "all listed downloads (HOME, QUEUE, and TORRENT)" },
                { tag: "other", mode: "other", title: "Confirmation Required", line: "This action will  the selected downloads:",
                  all: "all downloads everywhere (HOME, QUEUE, and TORRENT)" }
            ]
        }
        function test_textsByMode(data) {
            const dialog = makeDialog(data.mode)
            compare(dialog.titleText, data.title)
            compare(dialog.confirmationLine, data.line)
            compare(dialog.targetLine, data.all)
            dialog.homeSelected = true
            dialog.torrentSelected = true
            compare(dialog.targetLine, "HOME + TORRENT")
        }

        // The steps: Next always allowed, Back keeps the choice, a new opening starts afresh.
        function test_stepsAndReset() {
            const dialog = makeDialog("clearAll")
            mouseClick(findChild(dialog, "homeCard"))
            mouseClick(findChild(dialog, "chip_custom"))
            compare(dialog.datePreset, "custom")
            verify(findChild(dialog, "fromField").visible)
            dialog.fromText = "2024-01-01"
            mouseClick(findChild(dialog, "nextButton"))
            compare(dialog.currentStep, 2)
            verify(findChild(dialog, "stepConfirm").visible)
            mouseClick(findChild(dialog, "backButton"))
            compare(dialog.currentStep, 1)
            verify(dialog.homeSelected)
            compare(dialog.fromText, "2024-01-01")
            dialog.dismiss()
            tryCompare(dialog, "visible", false)
            dialog.showDialog("clearAll", null)
            compare(dialog.currentStep, 1)
            verify(!dialog.homeSelected)
            compare(dialog.datePreset, "all")
            compare(dialog.fromText, "")
            // Confirm without a callback does nothing more than close.
            dialog.currentStep = 2
            mouseClick(findChild(dialog, "confirmButton"))
            tryCompare(dialog, "visible", false)
        }

        function test_dismissNeverCallsBack_data() {
            return [
                { tag: "Escape, step 1", step: 1, how: "escape" },
                { tag: "Escape, step 2", step: 2, how: "escape" },
                { tag: "Cancel", step: 1, how: "cancelButton" },
                { tag: "close button", step: 2, how: "dialogClose" }
            ]
        }
        function test_dismissNeverCallsBack(data) {
            const dialog = makeDialog("stop")
            dialog.homeSelected = true
            dialog.currentStep = data.step
            if (data.how === "escape") {
                dialog.forceActiveFocus()
                keyClick(Qt.Key_Escape)
            } else {
                mouseClick(findChild(dialog, data.how))
            }
            tryCompare(dialog, "visible", false)
            compare(dialog.onConfirmCallback, null)
            wait(50)
            compare(received, null)
        }
    }
}
