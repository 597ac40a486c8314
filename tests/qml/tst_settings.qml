import QtQuick
import QtTest

// The settings page inside the main window: the custom colour, the wallpaper swatches, the
// torrent maximum, the playlist-detection question, the language pills and the MP4 badge.
Item {
    id: root
    width: 200
    height: 200

    TestCase {
        name: "SettingsPage"
        when: windowShown

        function init() {
            App.pledgeAccepted = true
            App.language = "en"
        }

        function openSettings() {
            const component = Qt.createComponent("qrc:/qml/Main.qml")
            compare(component.status, Component.Ready, component.errorString())
            const win = createTemporaryObject(component, root)
            // The overlays and secondary windows come right after the first frame.
            tryVerify(() => win.hostedReady, TestSupport.eventTimeoutMs)
            win.currentPage = 1
            const page = findChild(win.contentItem, "settingsPage")
            verify(page !== null)
            tryVerify(() => page.visible, TestSupport.eventTimeoutMs)
            return { window: win, page: page, confirm: findChild(win.contentItem, "glassConfirm") }
        }

        // Scrolls the page to the item once its layout has settled, then clicks it.
        function clickItem(context, name) {
            const item = findChild(context.page, name)
            verify(item !== null, name)
            click(context, item)
            return item
        }

        function click(context, item) {
            waitForRendering(context.window.contentItem)
            context.page.ensureVisible(item)
            waitForRendering(context.window.contentItem)
            mouseClick(item)
        }

        // Clicks a button of the confirmation dialog once it has been laid out.
        function answer(context, name) {
            waitForRendering(context.window.contentItem)
            mouseClick(findChild(context.confirm, name))
        }

        // What a choice in the drop-down's list does.
        function choose(combo, index) {
            combo.currentIndex = index
            combo.activated(index)
        }

        function test_shortCustomColourIsStoredLong() {
            Theme.realGlass = false
            Theme.setOutlineEnabled(true)
            const context = openSettings()
            const field = findChild(context.page, "customColorField")
            field.text = "  #abc "
            compare(findChild(context.page, "customColorPreview").color, "#aabbcc")
            clickItem(context, "applyColorButton")
            compare(String(TestSupport.setting("appearance/accentColor")), "#aabbcc")
            compare(Theme.outlineColorHex, "#aabbcc")

            // Only the preset equal to the stored colour is selected.
            verify(!findChild(context.page, "outline_#007BFF").selected)
            clickItem(context, "outline_#2ECC71")
            compare(String(TestSupport.setting("appearance/accentColor")), "#2ecc71")
            verify(findChild(context.page, "outline_#2ECC71").selected)
            compare(field.text, "#2ECC71")

            // Anything but "#" and 3 or 6 digits is ignored.
            field.text = "#12345"
            clickItem(context, "applyColorButton")
            compare(String(TestSupport.setting("appearance/accentColor")), "#2ecc71")
            compare(findChild(context.page, "customColorPreview").color, Qt.rgba(0, 0, 0, 0))
        }

        function test_oldWallpaperNameSelectsItsSwatch() {
            Theme.realGlass = true
            Theme.realGlassStyle = "gstyle"
            Theme.gstyleWallpaper = "oceanic"
            const context = openSettings()
            verify(findChild(context.page, "wallpaper_forest").selected)
            verify(!findChild(context.page, "wallpaper_fluid").selected)
            verify(!findChild(context.page, "style_normal").selected)

            clickItem(context, "wallpaper_cherry")
            compare(Theme.realGlassStyle, "gstyle")
            compare(Theme.gstyleWallpaper, "cherry")
            clickItem(context, "style_deep_blue")
            compare(Theme.realGlassStyle, "deep_blue")
            verify(!findChild(context.page, "wallpaper_cherry").selected)
            Theme.realGlass = false
        }

        function test_storedSevenTorrentsShowsUnlimited() {
            TestSupport.setSetting("torrent/maxActive", 7)
            App.torrentSupportEnabled = true
            const context = openSettings()
            const combo = findChild(context.page, "maxTorrentsCombo")
            compare(combo.currentText, "Unlimited")
            choose(combo, 2)
            compare(App.maxActiveTorrents, 3)
            choose(combo, 5)
            compare(Number(TestSupport.setting("torrent/maxActive")), 0)
            compare(combo.currentText, "Unlimited")
        }

        function test_postQueueActionCombo() {
            const context = openSettings()
            const combo = findChild(context.page, "postQueueCombo")
            compare(combo.currentText, "Do Nothing")
            choose(combo, 2)
            compare(Number(TestSupport.setting("engine/postQueueAction")), 2)
            compare(combo.currentText, "Sleep Mode")
            App.postQueueAction = 0
        }

        function test_playlistDetectionAsksOnce() {
            const context = openSettings()
            const row = findChild(context.page, "playlistRow")
            compare(App.autoDetectPlaylist, true)

            click(context, row.toggleSwitch)
            verify(context.confirm.visible)
            compare(findChild(context.confirm, "confirmTitle").text, "Disable Playlist Detection?")
            compare(App.autoDetectPlaylist, true)
            answer(context, "confirmCancel")
            verify(!context.confirm.visible)
            compare(App.autoDetectPlaylist, true)
            verify(row.toggleSwitch.checked)

            click(context, row.toggleSwitch)
            verify(context.confirm.visible)
            answer(context, "confirmConfirm")
            compare(App.autoDetectPlaylist, false)
            compare(App.playlistDisableConfirmed, true)
            verify(!row.toggleSwitch.checked)

            click(context, row.toggleSwitch)
            compare(App.autoDetectPlaylist, true)
            click(context, row.toggleSwitch)
            verify(!context.confirm.visible)
            compare(App.autoDetectPlaylist, false)
            App.autoDetectPlaylist = true
        }

        function test_languagePills() {
            compare(App.language, "en")
            const context = openSettings()
            clickItem(context, "language_en")
            verify(!context.confirm.visible)
            compare(App.language, "en")

            clickItem(context, "language_ar")
            compare(App.language, "ar")
            verify(context.confirm.visible)
            compare(findChild(context.confirm, "confirmTitle").text, App.trans("Language Changed"))
            answer(context, "confirmCancel")
            verify(!context.confirm.visible)
            App.language = "en"
        }

        function test_mp4BadgeCapturedOncePerRun() {
            TestSupport.removeSetting("ui/mp4BadgeSeen")
            const context = openSettings()
            compare(context.page.mp4ShowNew, true)
            compare(App.mp4BadgeSeen, true)
            context.window.currentPage = 0
            tryVerify(() => !context.page.visible, TestSupport.eventTimeoutMs)
            context.window.currentPage = 1
            tryVerify(() => context.page.visible, TestSupport.eventTimeoutMs)
            compare(context.page.mp4ShowNew, true)
            // On this platform the option itself is hidden.
            verify(!findChild(context.page, "mp4Row").visible)
            verify(findChild(context.page, "startupRow").title === "Start with system startup")
        }

        // Tab onto a switch: its row scrolls into view, in the appearance card as in the others.
        function test_focusedSwitchScrollsIntoView() {
            Theme.realGlass = false
            const context = openSettings()
            const flick = findChild(context.page, "settingsScroll")
            waitForRendering(context.window.contentItem)
            for (const name of ["torrentSupportRow", "outlineRow", "closeToTrayRow"]) {
                const row = findChild(context.page, name)
                row.toggleSwitch.forceActiveFocus()
                const top = row.mapToItem(flick.contentItem, 0, 0).y
                verify(top >= flick.contentY && top + row.height <= flick.contentY + flick.height,
                       name + " at " + top + ", view " + flick.contentY + "+" + flick.height)
            }
        }

        // The switch sits at the row's trailing edge with or without a description, in both
        // directions.
        function test_switchSitsAtTheTrailingEdge() {
            for (const language of ["en", "ar"]) {
                App.language = language
                const context = openSettings()
                waitForRendering(context.window.contentItem)
                for (const name of ["speedLimitRow", "closeToTrayRow"]) {
                    const row = findChild(context.page, name)
                    const column = row.parent
                    const knob = row.toggleSwitch
                    const left = knob.mapToItem(column, 0, 0).x
                    const at = language + " " + name + ": switch at " + left + " of " + column.width
                    if (language === "en")
                        fuzzyCompare(left + knob.width, column.width, 0.5, at)
                    else
                        fuzzyCompare(left, 0, 0.5, at)
                }
                context.window.destroy()
            }
            App.language = "en"
        }

        function test_speedLimitControlsFollowTheSwitch() {
            const context = openSettings()
            const box = findChild(context.page, "speedLimitBox")
            App.speedLimitKBps = 1024
            verify(!box.enabled)
            compare(box.value, 1024)
            const row = findChild(context.page, "speedLimitRow")
            click(context, row.toggleSwitch)
            compare(App.speedLimitEnabled, true)
            verify(box.enabled)
            App.speedLimitEnabled = false
            compare(App.speedLimitKBps, 1024)
        }
    }
}
