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
            // The overlays and secondary windows come right after the first frame.
            tryVerify(() => win.hostedReady, 20000)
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

        // The update announced under the crash prompt and the report form: it opens at its place
        // in the stack without the keyboard, so the typed report stays in the form and no key
        // presses its button; it takes the keyboard (not its button) once it is the top.
        function test_onlyTheTopOverlayTakesTheKeyboard() {
            const win = makeWindow()
            waitForRendering(win.contentItem)
            const about = overlay(win, "aboutDialog")
            const update = overlay(win, "updateOverlay")
            const crash = overlay(win, "crashReportOverlay")
            const feedback = overlay(win, "feedbackOverlay")
            const updateButton = findChild(update, "updateStart")

            crash.show()
            verify(findChild(crash, "crashSend").activeFocus)
            App.updateAvailable("1.4.0", 2026120101, "https://127.0.0.1:9/a.zip", "")
            verify(update.visible)
            compare(win.topOverlay, crash)
            verify(findChild(crash, "crashSend").activeFocus)
            verify(!update.activeFocus)

            // Space on the prompt's button opens the report form; typing goes into it.
            keyClick(Qt.Key_Space)
            verify(feedback.visible)
            verify(feedback.crashMode)
            const text = findChild(feedback, "feedbackText")
            verify(text.activeFocus)
            keyClick(Qt.Key_A)
            App.updateAvailable("1.4.0", 2026120101, "https://127.0.0.1:9/a.zip", "")
            keyClick(Qt.Key_Space)
            keyClick(Qt.Key_B)
            compare(text.text, "a b")
            compare(update.phase, 0)
            compare(update.errorMsg, "")

            // The form goes: the update is the top and holds the keyboard, but no button does.
            keyClick(Qt.Key_Escape)
            verify(!feedback.visible)
            compare(win.topOverlay, update)
            verify(update.activeFocus)
            verify(!updateButton.activeFocus)
            keyClick(Qt.Key_Space)
            compare(update.phase, 0)
            keyClick(Qt.Key_Escape)
            verify(!update.visible)

            // Over the About card the update takes the keyboard, and gives it back when it goes.
            about.open()
            verify(findChild(about, "aboutMainButton").activeFocus)
            App.updateAvailable("1.4.0", 2026120101, "https://127.0.0.1:9/a.zip", "")
            verify(update.activeFocus)
            verify(!findChild(about, "aboutMainButton").activeFocus)
            update.hide()
            verify(findChild(about, "aboutMainButton").activeFocus)
            about.hide()
        }

        // Overlays wanted before the window has made them (its first frame not drawn yet) are made
        // on the spot, each at its own place in the stack whatever order they come in: the About
        // card made after the update lies under it and waits for the keyboard.
        function test_overlaysMadeOnTheSpotKeepTheirPlace() {
            const component = Qt.createComponent("qrc:/qml/Main.qml")
            compare(component.status, Component.Ready, component.errorString())
            const win = createTemporaryObject(component, root)
            win.quitApplication = () => {}
            compare(findChild(win.contentItem, "updateOverlay"), null)
            compare(findChild(win.contentItem, "aboutDialog"), null)

            App.updateAvailable("1.4.0", 2026120101, "https://127.0.0.1:9/a.zip", "")
            const update = overlay(win, "updateOverlay")
            verify(update.visible)
            compare(win.topOverlay, update)
            win.openAboutDialog()
            const about = overlay(win, "aboutDialog")
            verify(about.visible)
            compare(win.topOverlay, update)
            verify(update.activeFocus)
            verify(!findChild(about, "aboutMainButton").activeFocus)

            update.hide()
            compare(win.topOverlay, about)
            verify(findChild(about, "aboutMainButton").activeFocus)
            about.hide()
            tryVerify(() => win.hostedReady, 20000)
        }

        // Stop All closes the playlist import window and the copied-playlist notice too.
        function test_stopAllClosesThePlaylistWindows() {
            const win = makeWindow()
            const importWindow = findChild(win, "playlistImportDialog")
            const notice = findChild(win, "playlistPopup")
            verify(importWindow !== null && notice !== null)
            importWindow.show()
            notice.show()
            verify(importWindow.visible && notice.visible)
            App.stopAllConfirmed(true, false, false)
            verify(!importWindow.visible)
            verify(!notice.visible)
        }
    }
}
