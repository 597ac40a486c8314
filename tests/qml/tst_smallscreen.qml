import QtQuick
import QtQuick.Window
import QtTest

// The main window on a screen smaller than its reference size (1024 x 600 here): it keeps to the
// screen's available area, maximised or not, in either look and language, and the toolbar's
// last button and the window buttons stay in view.
Item {
    id: root
    width: 200
    height: 200

    TestCase {
        name: "SmallScreen"
        when: windowShown

        function init() {
            App.pledgeAccepted = true
        }

        function cleanup() {
            App.language = "en"
            Theme.realGlass = false
        }

        function makeWindow() {
            const component = Qt.createComponent("qrc:/qml/Main.qml")
            compare(component.status, Component.Ready, component.errorString())
            const win = createTemporaryObject(component, root)
            tryVerify(() => win.hostedReady, TestSupport.eventTimeoutMs)
            win.quitApplication = () => {}
            return win
        }

        // The item is shown and lies whole inside the window.
        function checkInView(win, name) {
            const found = findChild(win.contentItem, name)
            verify(found !== null, name)
            verify(found.visible, name)
            const at = found.mapToItem(win.contentItem, 0, 0)
            verify(at.x >= -0.5 && at.y >= -0.5 && at.x + found.width <= win.width + 0.5
                   && at.y + found.height <= win.height + 0.5,
                   name + " at " + at.x + "," + at.y + " size " + found.width + "x" + found.height
                   + " in " + win.width + "x" + win.height)
        }

        function checkControls(win, glass) {
            waitForRendering(win.contentItem)
            for (const name of ["addUrlButton", "settingsButton", "clearErrorButton", "themePill",
                                "windowButton:minimize", "windowButton:close",
                                win.isMaximized ? "windowButton:restore" : "windowButton:maximize"]) {
                // Each look has its own set of window buttons; the shown one counts.
                if (name.startsWith("windowButton:")) {
                    const all = []
                    const walk = (item) => {
                        if (item.objectName === name)
                            all.push(item)
                        for (let i = 0; i < item.children.length; ++i)
                            walk(item.children[i])
                    }
                    walk(win.contentItem)
                    const shown = all.filter(item => item.visible && item.parent.visible
                                                     && (item.parent.parent ? item.parent.parent.visible : true))
                    compare(shown.length, 1, name)
                    const at = shown[0].mapToItem(win.contentItem, 0, 0)
                    verify(at.x >= 0 && at.x + shown[0].width <= win.width + 0.5, name + " at " + at.x)
                    continue
                }
                checkInView(win, name)
            }
        }

        function test_fitsTheScreen_data() {
            return [
                { tag: "classic, English", glass: false, language: "en" },
                { tag: "glass, Arabic", glass: true, language: "ar" }
            ]
        }
        function test_fitsTheScreen(data) {
            Theme.realGlass = data.glass
            App.language = data.language
            const win = makeWindow()
            const screenWidth = win.screen.desktopAvailableWidth
            const screenHeight = win.screen.desktopAvailableHeight
            compare([screenWidth, screenHeight], [1024, 600])
            compare([win.width, win.height], [1024, 600])
            compare([win.maximumWidth, win.maximumHeight], [1024, 600])
            verify(win.scaleFactor < 1.15, String(win.scaleFactor))
            checkControls(win, data.glass)

            win.toggleMaximize()
            verify(win.isMaximized)
            compare([win.width, win.height], [1024, 600])
            checkControls(win, data.glass)
            win.toggleMaximize()
            verify(!win.isMaximized)
            compare([win.width, win.height], [1024, 600])
        }
    }
}
