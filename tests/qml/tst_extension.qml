import QtQuick
import QtTest
import "qrc:/qml"

// The extension prompt: what it shows with and without the port, what each button and Escape
// do (against a recording controller), and when the main window shows and hides it.
Item {
    id: root
    width: 900
    height: 700

    property int clicksBehind: 0

    MouseArea {
        anchors.fill: parent
        onClicked: root.clicksBehind++
    }

    // Records what the prompt asks of the controller.
    Component {
        id: recorderComponent
        QtObject {
            property bool ipcBindFailed: false
            property bool storeInstalledPromptDismissed: false
            property var aboutLinks: ({ chromeExtension: "https://store.example/chrome", firefoxAddon: "" })
            property var calls: []
            function openExternalUrl(url) { calls = calls.concat(["open " + url]) }
            function openSafariExtensionSettings() { calls = calls.concat(["safari"]) }
        }
    }

    Component {
        id: overlayComponent
        ExtensionOverlay {}
    }

    TestCase {
        name: "ExtensionOverlay"
        when: windowShown

        function init() {
            root.clicksBehind = 0
        }

        function makeOverlay(bindFailed) {
            const recorder = createTemporaryObject(recorderComponent, root)
            recorder.ipcBindFailed = bindFailed
            const overlay = createTemporaryObject(overlayComponent, root, { app: recorder })
            verify(!overlay.visible)
            overlay.show()
            verify(overlay.visible)
            tryVerify(() => overlay.activeFocus, TestSupport.eventTimeoutMs)
            return overlay
        }

        function test_content_data() {
            return [
                { tag: "port failed", bindFailed: true, icon: "⚠️", title: "Browser Integration Unavailable",
                  message: "Port 17832 is already in use, so the browser extension can't reach the app. Please close any other copy of Tovaro and restart.",
                  first: "Ok", installButtons: false },
                { tag: "no extension", bindFailed: false, icon: "🧩", title: "Browser Extension Required",
                  message: "To improve video downloads and link interception, install the browser extension",
                  first: "Not Now", installButtons: true }
            ]
        }

        function test_content(data) {
            const overlay = makeOverlay(data.bindFailed)
            compare(findChild(overlay, "extensionIcon").text, data.icon)
            compare(findChild(overlay, "extensionTitle").text, data.title)
            compare(findChild(overlay, "extensionMessage").text, data.message)
            compare(findChild(overlay, "extensionFirstButton").label, data.first)
            compare(findChild(overlay, "extensionChromeButton").visible, data.installButtons)
            compare(findChild(overlay, "extensionFirefoxButton").visible, data.installButtons)
            // No Safari here.
            verify(!findChild(overlay, "extensionSafariButton").visible)
            const card = findChild(overlay, "extensionCard")
            compare(card.width, 500)
        }

        function test_buttons_data() {
            return [
                { tag: "not now", button: "extensionFirstButton", bindFailed: false, calls: [], dismissed: true },
                { tag: "ok", button: "extensionFirstButton", bindFailed: true, calls: [], dismissed: true },
                { tag: "chrome", button: "extensionChromeButton", bindFailed: false,
                  calls: ["open https://store.example/chrome"], dismissed: true },
                // No address in this build: the prompt still goes away for good.
                { tag: "firefox without address", button: "extensionFirefoxButton", bindFailed: false,
                  calls: [], dismissed: true },
                { tag: "safari", button: "extensionSafariButton", bindFailed: false, safari: true,
                  calls: ["safari"], dismissed: false }
            ]
        }

        function test_buttons(data) {
            const overlay = makeOverlay(data.bindFailed)
            if (data.safari)
                overlay.safariAvailable = true
            const button = findChild(overlay, data.button)
            verify(button.visible)
            mouseClick(button)
            verify(!overlay.visible)
            compare(overlay.app.calls, data.calls)
            compare(overlay.app.storeInstalledPromptDismissed, data.dismissed)
        }

        function test_escapeDismissesAndClicksStayInside() {
            const overlay = makeOverlay(false)
            mouseClick(root, 5, 5)
            mouseClick(findChild(overlay, "extensionMessage"))
            compare(root.clicksBehind, 0)
            verify(overlay.visible)
            keyPress(Qt.Key_Escape)
            verify(overlay.visible) // on release
            keyRelease(Qt.Key_Escape)
            verify(!overlay.visible)
            verify(overlay.app.storeInstalledPromptDismissed)
            compare(overlay.app.calls, [])
        }
    }

    TestCase {
        name: "StartupChoice"
        when: windowShown

        function makeWindow() {
            const component = Qt.createComponent("qrc:/qml/Main.qml")
            compare(component.status, Component.Ready, component.errorString())
            const win = createTemporaryObject(component, root)
            // The overlays and secondary windows come right after the first frame.
            tryVerify(() => win.hostedReady, TestSupport.eventTimeoutMs)
            win.quitApplication = () => {}
            return win
        }

        function init() {
            // One controller serves the whole file: forget what an earlier case detected.
            App.refreshExtensionStatus()
        }

        function cleanup() {
            TestSupport.setSetting("extension/storeInstalledPromptDismissed", true)
        }

        function test_shownAfterStartAndGoneWhenAnExtensionShowsUp() {
            App.pledgeAccepted = true
            App.storeInstalledPromptDismissed = false
            const win = makeWindow()
            const overlay = findChild(win.contentItem, "extensionOverlay")
            verify(overlay)
            // The start-up choice shows it, never earlier; on a slow machine the choice may
            // already have been made while the window's hosts were still being made.
            compare(overlay.visible, !win.startupOverlayPending)
            tryVerify(() => !win.startupOverlayPending, TestSupport.eventTimeoutMs)
            verify(overlay.visible)
            verify(win.blurWanted)
            // The first request of the extension takes the prompt away.
            TestSupport.extensionDetected("gebjhfcloiakmpndgebjhfcloiakmpnd")
            verify(!overlay.visible)
            verify(!App.storeInstalledPromptDismissed)
        }

        function test_dismissedStaysAway() {
            App.pledgeAccepted = true
            App.storeInstalledPromptDismissed = true
            const win = makeWindow()
            const overlay = findChild(win.contentItem, "extensionOverlay")
            tryVerify(() => !win.startupOverlayPending, TestSupport.eventTimeoutMs)
            wait(50)
            verify(!overlay.visible)
        }

        function test_waitsForThePledge() {
            App.pledgeAccepted = false
            App.storeInstalledPromptDismissed = false
            const win = makeWindow()
            const overlay = findChild(win.contentItem, "extensionOverlay")
            tryVerify(() => !win.startupOverlayPending, TestSupport.eventTimeoutMs)
            verify(!overlay.visible)
            App.pledgeAccepted = true
            verify(overlay.visible)
        }
    }
}
