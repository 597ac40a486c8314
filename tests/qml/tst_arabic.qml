import QtQuick
import QtTest

// The main window in Arabic: switched while it is open (every text follows at once) and started
// in Arabic. The texts of the translation table show translated, raw words on screen pass the
// translation too, and the list's column captions fit their columns in both languages.
Item {
    id: root
    width: 200
    height: 200

    TestCase {
        name: "Arabic"
        when: windowShown

        function init() {
            App.pledgeAccepted = true
            App.language = "en"
        }

        function cleanup() {
            App.language = "en"
            App.postQueueAction = 0
            App.maxActiveTorrents = 1
            App.maxSimultaneousDownloads = 2
            App.queuePostAction = 0
        }

        function makeWindow() {
            const component = Qt.createComponent("qrc:/qml/Main.qml")
            compare(component.status, Component.Ready, component.errorString())
            const win = createTemporaryObject(component, root)
            // The overlays and secondary windows come right after the first frame.
            tryVerify(() => win.hostedReady, 20000)
            win.quitApplication = () => {}
            // The settings and queue pages are made after the first frame, or at once when shown.
            win.currentPage = 1
            win.currentPage = 2
            win.currentPage = 0
            return win
        }

        function item(win, name) {
            const found = findChild(win.contentItem, name)
            verify(found !== null, name)
            return found
        }

        // Each text in the language of the moment: App.trans gives the table's text then.
        function checkTexts(win, arabic) {
            const expect = (english) => {
                const text = App.trans(english)
                if (arabic)
                    verify(text !== english, english)
                return text
            }
            compare(item(win, "browserIntegrationCard").title, expect("Browser Integration"))
            compare(item(win, "installExtensionButton").label, expect("Install Extension"))
            compare(item(win, "queueStatusBadge").label, expect("PAUSED"))
            compare(item(win, "crashTitle").text, expect("Tovaro closed unexpectedly"))
            compare(item(win, "crashSend").label, expect("Send report"))
            compare(item(win, "postActionCancel").label, expect("Cancel"))
            // The power-off row says what happens: the 8-second countdown, then the power call.
            compare(item(win, "postQueueDescription").text,
                    expect("Automatically power down the PC once the whole queue is done (after an 8-second countdown)."))
            const dialog = win.spawnAddDialog({ isManualAdd: true, urlText: "", filenameText: "", sizeHint: -1,
                                                cookies: "", headers: "" }, 0)
            compare(findChild(dialog.contentItem, "nameField").placeholderText, expect("file"))
            dialog.close()
        }

        function checkCaptionsFit(win) {
            for (const name of ["nameCaption", "sizeCaption", "progressCaption", "speedCaption", "timeLeftCaption",
                                "statusCaption", "actionsCaption"]) {
                // Whole, and not shrunk to fit.
                const caption = item(win, name)
                verify(!caption.truncated, name + ": " + caption.text)
                verify(caption.fontInfo.pixelSize >= Math.floor(caption.font.pixelSize), name + ": " + caption.text)
            }
        }

        function test_switchedWhileOpen() {
            const win = makeWindow()
            waitForRendering(win.contentItem)
            checkTexts(win, false)
            checkCaptionsFit(win)
            App.language = "ar"
            checkTexts(win, true)
            waitForRendering(win.contentItem)
            checkCaptionsFit(win)
        }

        // Every drop-down of the settings and queue pages shows the value in force, in the
        // language of the moment, after a switch either way (the values are not the first entries).
        function test_boxesKeepTheirValueThroughSwitches() {
            App.postQueueAction = 2
            App.maxActiveTorrents = 3
            App.maxSimultaneousDownloads = 9999
            App.queuePostAction = 3
            const win = makeWindow()
            const boxes = [
                { name: "postQueueCombo", index: 2, text: "Sleep Mode" },
                { name: "maxTorrentsCombo", index: 2, text: "3" },
                { name: "concurrencyCombo", index: 5, text: "Unlimited" },
                { name: "postActionCombo", index: 3, text: "Hibernate PC" },
            ]
            const check = (arabic) => {
                for (const box of boxes) {
                    const combo = item(win, box.name)
                    compare(combo.currentIndex, box.index, box.name)
                    compare(combo.displayText, App.trans(box.text), box.name)
                    if (arabic && box.text !== "3")
                        verify(combo.displayText !== box.text, box.name)
                }
            }
            check(false)
            App.language = "ar"
            check(true)
            App.language = "en"
            check(false)
            App.language = "ar"
            check(true)
        }

        function test_startedInArabic() {
            App.language = "ar"
            const win = makeWindow()
            waitForRendering(win.contentItem)
            checkTexts(win, true)
            checkCaptionsFit(win)
            win.toggleMaximize()
            waitForRendering(win.contentItem)
            checkCaptionsFit(win)
            win.toggleMaximize()
        }
    }
}
