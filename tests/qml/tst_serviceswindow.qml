import QtQuick
import QtTest

// How the main window hosts the About card and the update, crash and feedback overlays.
Item {
    id: root
    width: 200
    height: 200

    TestCase {
        name: "ServicesInWindow"
        when: windowShown

        function init() {
            App.pledgeAccepted = true
        }

        function makeWindow() {
            const component = Qt.createComponent("qrc:/qml/Main.qml")
            compare(component.status, Component.Ready, component.errorString())
            const win = createTemporaryObject(component, root)
            win.quitApplication = () => {}
            return win
        }

        function overlay(win, name) {
            const item = findChild(win.contentItem, name)
            verify(item !== null, name)
            return item
        }

        // The announcement opens the overlay only once the pledge is accepted.
        function test_updateAvailableNeedsThePledge() {
            App.pledgeAccepted = false
            const win = makeWindow()
            const update = overlay(win, "updateOverlay")
            App.updateAvailable("1.4.0", 2026120101, "https://127.0.0.1:9/a.zip", "<i>notes</i>")
            verify(!update.visible)
            App.pledgeAccepted = true
            App.updateAvailable("1.4.0", 2026120101, "https://127.0.0.1:9/a.zip", "<i>notes</i>")
            verify(update.visible)
            compare(update.notes, "<i>notes</i>")
            verify(win.blurWanted)
            // While a download runs, a later announcement does not reset the overlay.
            update.phase = 1
            update.pct = 30
            App.updateAvailable("1.4.1", 2026120201, "https://127.0.0.1:9/b.zip", "")
            compare(update.phase, 1)
            compare(update.newVersion, "1.4.0")
            compare(update.pct, 30)
            update.hide()
            App.updateAvailable("1.4.1", 2026120201, "https://127.0.0.1:9/b.zip", "")
            verify(update.visible)
            compare(update.phase, 0)
            compare(update.newVersion, "1.4.1")
            update.hide()
            verify(!win.blurWanted)
        }

        function test_badgeAboutAndFeedback() {
            const win = makeWindow()
            waitForRendering(win.contentItem)
            mouseClick(findChild(win.contentItem, "versionBadge"))
            const about = overlay(win, "aboutDialog")
            verify(about.visible)
            verify(win.blurWanted)
            waitForRendering(win.contentItem)
            mouseClick(findChild(about, "aboutLink_feedback"))
            verify(!about.visible)
            const feedback = overlay(win, "feedbackOverlay")
            verify(feedback.visible)
            verify(!feedback.crashMode)
            feedback.hide()

            const crash = overlay(win, "crashReportOverlay")
            crash.show()
            verify(crash.visible)
            crash.reportRequested()
            verify(feedback.visible)
            verify(feedback.crashMode)
            // The headless controller has no pending crash: the start-up choice shows nothing.
            crash.visible = false
            feedback.hide()
            verify(!win.startupOverlayChoice())
        }
    }
}
