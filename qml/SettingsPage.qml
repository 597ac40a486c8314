import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The settings page: one scrolling column of cards through which every preference is changed.
// Every control reads the bound property of `App` or `Theme` and writes it at once; the page
// keeps no settings of its own.
Item {
    id: page

    // Whether the MP4 option's "New" badge shows during this run; captured at the first show.
    property bool mp4ShowNew: false
    property bool _shownOnce: false
    property string registryResult: ""
    property bool registryOk: false

    readonly property real s: (typeof mainWindow !== "undefined" && mainWindow) ? mainWindow.scaleFactor : 1.0
    readonly property bool macOS: Qt.platform.os === "osx"
    readonly property bool windows: Qt.platform.os === "windows"
    readonly property bool hasRegistry: typeof Registry !== "undefined" && Registry !== null

    // The entry of the torrent maximum's list for a stored value: 0 to 4 for 1 to 5, else
    // "Unlimited".
    function torrentLimitIndex(value) {
        return value >= 1 && value <= 5 ? value - 1 : 5
    }

    function torrentLimitValue(index) {
        return index >= 0 && index <= 4 ? index + 1 : 0
    }

    function setPlaylistDetection(on) {
        if (on) {
            App.autoDetectPlaylist = true
            return
        }
        if (App.playlistDisableConfirmed) {
            App.autoDetectPlaylist = false
            return
        }
        glassConfirm.askWithCancel(qsTr("Disable Playlist Detection?"),
                                   qsTr("You will no longer receive automatic playlist import suggestions when copying playlist URLs."),
                                   Theme.accent, qsTr("Disable"), qsTr("Cancel"),
                                   function() {
                                       App.playlistDisableConfirmed = true
                                       App.autoDetectPlaylist = false
                                   }, null)
    }

    function chooseLanguage(code) {
        if (App.language === code)
            return
        App.language = code
        mainWindow.askLanguageRestart()
    }

    function askReset() {
        glassConfirm.askWithCancel(qsTr("Reset Application?"),
                                   qsTr("Are you sure you want to permanently reset the application? All settings, history, and databases will be deleted, and the app will restart."),
                                   "#DC3545", qsTr("Reset Now"), qsTr("Cancel"),
                                   function() { App.resetApp() }, null)
    }

    function chooseFolder() {
        const folder = App.browseForFolder(App.defaultSaveDir)
        if (folder && folder.length > 0)
            App.defaultSaveDir = folder
    }

    function repairRegistry() {
        if (!hasRegistry)
            return
        registryOk = Registry.installBrowserExtension()
        registryResult = registryOk ? qsTr("Extension successfully injected for all browsers!")
                                    : qsTr("Extension installation failed or aborted: ") + Registry.lastError()
    }

    // Scrolls so that `item` (inside the page) is in view.
    function ensureVisible(item) {
        if (!item)
            return
        const top = item.mapToItem(column, 0, 0).y + column.y
        const bottom = top + item.height
        if (top < flick.contentY + 8)
            flick.contentY = Math.max(0, top - 24)
        else if (bottom > flick.contentY + flick.height - 8)
            flick.contentY = Math.min(Math.max(0, flick.contentHeight - flick.height), bottom - flick.height + 24)
    }

    function scrollBy(delta) {
        flick.contentY = Math.max(0, Math.min(Math.max(0, flick.contentHeight - flick.height), flick.contentY + delta))
    }

    function _onShown() {
        flick.forceActiveFocus()
        if (!_shownOnce) {
            _shownOnce = true
            mp4ShowNew = !App.mp4BadgeSeen
            App.mp4BadgeSeen = true
        }
    }

    onVisibleChanged: if (visible) _onShown()
    Component.onCompleted: if (visible) _onShown()

    component Divider: Rectangle {
        Layout.fillWidth: true
        Layout.preferredHeight: 1
        color: Theme.border
    }

    component PresetButton: Rectangle {
        id: preset
        property string label: ""
        property bool current: false
        signal picked()
        implicitWidth: presetText.implicitWidth + 24
        implicitHeight: 30
        radius: 8
        color: current ? Theme.accent : (presetMouse.containsMouse ? Theme.surfaceHover : Theme.background)
        border.width: 1
        border.color: current ? Theme.accent : Theme.border
        Text {
            id: presetText
            anchors.centerIn: parent
            text: preset.label
            textFormat: Text.PlainText
            font.family: Theme.uiFont
            font.pixelSize: 12
            font.bold: true
            color: preset.current ? Theme.accentText : Theme.textSecondary
        }
        MouseArea {
            id: presetMouse
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: preset.picked()
        }
    }

    Flickable {
        id: flick
        objectName: "settingsScroll"
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: column.implicitHeight + 48
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.StopAtBounds
        flickDeceleration: 3000
        maximumFlickVelocity: 3500
        activeFocusOnTab: true

        Keys.onPressed: (event) => {
            const pageStep = Math.max(40, flick.height - 40)
            if (event.key === Qt.Key_Up)
                page.scrollBy(-80)
            else if (event.key === Qt.Key_Down)
                page.scrollBy(80)
            else if (event.key === Qt.Key_PageUp)
                page.scrollBy(-pageStep)
            else if (event.key === Qt.Key_PageDown)
                page.scrollBy(pageStep)
            else if (event.key === Qt.Key_Home)
                flick.contentY = 0
            else if (event.key === Qt.Key_End)
                flick.contentY = Math.max(0, flick.contentHeight - flick.height)
            else
                return
            event.accepted = true
        }

        Column {
            id: column
            x: 24
            y: 24
            width: flick.width - 48
            spacing: 24

            // 1. Title
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignLeft
                text: qsTr("Settings")
                textFormat: Text.PlainText
                font.family: Theme.uiFont
                font.pixelSize: 24 * page.s
                font.bold: true
                color: Theme.textPrimary
            }

            // 2. Statistics
            PageCard {
                objectName: "statisticsCard"
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 16
                    Rectangle {
                        Layout.preferredWidth: 48 * page.s
                        Layout.preferredHeight: 48 * page.s
                        radius: 10
                        color: Theme.alpha(Theme.accent, 0.12)
                        Text {
                            anchors.centerIn: parent
                            text: "📊"
                            textFormat: Text.PlainText
                            font.pixelSize: 22 * page.s
                        }
                    }
                    ColumnLayout {
                        spacing: 2
                        SettingsDescription { text: qsTr("Total Downloaded") }
                        Text {
                            text: App.totalDownloadedText
                            textFormat: Text.PlainText
                            font.family: Theme.uiFont
                            font.pixelSize: 22 * page.s
                            font.bold: true
                            color: Theme.accent
                        }
                    }
                    Rectangle {
                        Layout.preferredWidth: 1
                        Layout.preferredHeight: 40 * page.s
                        Layout.leftMargin: 12
                        Layout.rightMargin: 12
                        color: Theme.border
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        SettingsDescription { text: qsTr("Downloads Completed") }
                        Text {
                            text: String(App.totalDownloadedCount)
                            textFormat: Text.PlainText
                            font.family: Theme.uiFont
                            font.pixelSize: 22 * page.s
                            font.bold: true
                            color: Theme.accent
                        }
                    }
                }
            }

            // 3. Appearance
            SettingsAppearanceCard {
                objectName: "appearanceCard"
            }

            // 4. Default download folder
            PageCard {
                title: qsTr("Default Download Folder")
                SettingsDescription { text: qsTr("All downloads will be saved here unless configured otherwise.") }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    Rectangle {
                        Layout.fillWidth: true
                        Layout.preferredHeight: 36
                        radius: 8
                        color: Theme.background
                        border.width: 1
                        border.color: Theme.border
                        Text {
                            anchors { fill: parent; leftMargin: 12; rightMargin: 12 }
                            verticalAlignment: Text.AlignVCenter
                            horizontalAlignment: Text.AlignLeft
                            text: App.defaultSaveDir
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            font.family: Theme.uiFont
                            font.pixelSize: 12 * page.s
                            color: Theme.textPrimary
                        }
                    }
                    ActionButton {
                        label: qsTr("Change")
                        onClicked: page.chooseFolder()
                    }
                }
            }

            // 5. Connections per download
            PageCard {
                title: qsTr("Connections per Download")
                SettingsDescription { text: qsTr("Splitting a download into multiple simultaneous connections can significantly speed up the download process, but may stress your network connection. 8 is the recommended default.") }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 14
                    LayoutMirroring.enabled: false
                    LayoutMirroring.childrenInherit: true
                    Slider {
                        id: segmentSlider
                        objectName: "segmentSlider"
                        Layout.fillWidth: true
                        from: 1
                        to: 16
                        stepSize: 1
                        snapMode: Slider.SnapAlways
                        value: App.segmentCount
                        onMoved: App.segmentCount = Math.round(value)
                        background: Rectangle {
                            x: segmentSlider.leftPadding
                            y: segmentSlider.topPadding + segmentSlider.availableHeight / 2 - height / 2
                            width: segmentSlider.availableWidth
                            height: 4
                            radius: 2
                            color: Theme.surfaceHover
                            Rectangle {
                                width: segmentSlider.visualPosition * parent.width
                                height: parent.height
                                radius: 2
                                color: Theme.accent
                            }
                        }
                        handle: Rectangle {
                            x: segmentSlider.leftPadding + segmentSlider.visualPosition * (segmentSlider.availableWidth - width)
                            y: segmentSlider.topPadding + segmentSlider.availableHeight / 2 - height / 2
                            width: 18
                            height: 18
                            radius: 9
                            color: "#FFFFFF"
                            border.width: 2
                            border.color: Theme.accent
                        }
                    }
                    Rectangle {
                        Layout.preferredWidth: 48
                        Layout.preferredHeight: 32
                        radius: 8
                        color: Theme.background
                        border.width: 1
                        border.color: Theme.border
                        Text {
                            anchors.centerIn: parent
                            text: String(App.segmentCount)
                            textFormat: Text.PlainText
                            font.family: Theme.uiFont
                            font.pixelSize: 13
                            font.bold: true
                            color: Theme.textPrimary
                        }
                    }
                }
            }

            // 6. Speed limit
            PageCard {
                title: qsTr("Speed Limit")
                SettingsDescription { text: qsTr("Cap the total download speed across all connections. Toggling this applies instantly, even to downloads already running.") }
                SettingsSwitchRow {
                    objectName: "speedLimitRow"
                    title: qsTr("Limit download speed")
                    accessibleName: qsTr("Limit download speed")
                    checked: App.speedLimitEnabled
                    onToggled: (value) => { App.speedLimitEnabled = value }
                }
                SettingsSpinBox {
                    objectName: "speedLimitBox"
                    from: 0
                    to: 1024000
                    stepSize: 128
                    unit: qsTr("KB/s")
                    enabled: App.speedLimitEnabled
                    value: App.speedLimitKBps
                    onValueModified: App.speedLimitKBps = value
                }
                RowLayout {
                    visible: App.speedLimitEnabled
                    spacing: 8
                    Text {
                        text: qsTr("Quick Presets:")
                        textFormat: Text.PlainText
                        font.family: Theme.uiFont
                        font.pixelSize: 12 * page.s
                        color: Theme.textSecondary
                    }
                    Repeater {
                        model: [{ label: "512 KB", value: 512 }, { label: "1 MB", value: 1024 }, { label: "2 MB", value: 2048 },
                                { label: "5 MB", value: 5120 }, { label: "10 MB", value: 10240 }]
                        delegate: PresetButton {
                            required property var modelData
                            label: modelData.label
                            current: App.speedLimitKBps === modelData.value
                            onPicked: App.speedLimitKBps = modelData.value
                        }
                    }
                }
            }

            // 7. Torrent upload limit
            PageCard {
                title: qsTr("Torrent Upload Limit")
                RowLayout {
                    visible: App.torrentUploadBoostSeeding
                    Rectangle {
                        implicitWidth: smartText.implicitWidth + 12
                        implicitHeight: 18
                        radius: 5
                        color: Theme.alpha(Theme.accent, 0.15)
                        border.width: 1
                        border.color: Theme.accent
                        Text {
                            id: smartText
                            anchors.centerIn: parent
                            text: qsTr("SMART")
                            textFormat: Text.PlainText
                            font.family: Theme.uiFont
                            font.pixelSize: 9
                            font.bold: true
                            color: Theme.accent
                        }
                    }
                }
                SettingsDescription { text: qsTr("Cap the total upload speed of all torrents so seeding never starves your download or your connection. Applies instantly to live torrents.") }
                SettingsSwitchRow {
                    title: qsTr("Limit upload speed")
                    accessibleName: qsTr("Limit torrent upload speed")
                    checked: App.torrentUploadLimitEnabled
                    onToggled: (value) => { App.torrentUploadLimitEnabled = value }
                }
                SettingsSpinBox {
                    from: 0
                    to: 1024000
                    stepSize: 64
                    unit: qsTr("KB/s")
                    enabled: App.torrentUploadLimitEnabled
                    value: App.torrentUploadLimitKBps
                    onValueModified: App.torrentUploadLimitKBps = value
                }
                RowLayout {
                    visible: App.torrentUploadLimitEnabled
                    spacing: 8
                    Text {
                        text: qsTr("Quick Presets:")
                        textFormat: Text.PlainText
                        font.family: Theme.uiFont
                        font.pixelSize: 12 * page.s
                        color: Theme.textSecondary
                    }
                    Repeater {
                        model: [{ label: "50 KB", value: 50 }, { label: "128 KB", value: 128 }, { label: "256 KB", value: 256 },
                                { label: "512 KB", value: 512 }, { label: "1 MB", value: 1024 }]
                        delegate: PresetButton {
                            required property var modelData
                            label: modelData.label
                            current: App.torrentUploadLimitKBps === modelData.value
                            onPicked: App.torrentUploadLimitKBps = modelData.value
                        }
                    }
                }
                Divider {}
                SettingsSwitchRow {
                    title: qsTr("Boost upload while seeding")
                    description: qsTr("Hold the limit only while a torrent is still downloading (protects your download speed), then lift it to full speed once everything is just seeding — so you give back to the swarm without ever throttling your own downloads.")
                    accessibleName: qsTr("Boost seeding upload speed")
                    checked: App.torrentUploadBoostSeeding
                    onToggled: (value) => { App.torrentUploadBoostSeeding = value }
                }
            }

            // 8. General
            PageCard {
                objectName: "generalCard"
                title: qsTr("General")
                SettingsSwitchRow {
                    objectName: "startupRow"
                    title: page.macOS ? qsTr("Start with Mac startup") : page.windows ? qsTr("Start with Windows startup")
                                                                             : qsTr("Start with system startup")
                    description: page.macOS ? qsTr("Start automatically when you sign in to macOS.")
                               : page.windows ? qsTr("Start automatically (minimized to the tray) when you sign in to Windows.")
                                              : qsTr("Start automatically (minimized to the tray) when you sign in.")
                    accessibleName: qsTr("Run at startup")
                    checked: App.runAtStartup
                    onToggled: (value) => { App.runAtStartup = value }
                }
                Divider {}
                SettingsSwitchRow {
                    objectName: "closeToTrayRow"
                    title: qsTr("Close to system tray")
                    description: qsTr("Closing the window keeps the app running in the background instead of quitting.")
                    accessibleName: qsTr("Close to system tray")
                    checked: App.closeToTray
                    onToggled: (value) => { App.closeToTray = value }
                }
                Divider {}
                SettingsSwitchRow {
                    objectName: "playlistRow"
                    title: qsTr("Playlist Clipboard Detection")
                    description: qsTr("When a YouTube playlist link is copied to the clipboard, show a prompt to import it.")
                    accessibleName: qsTr("Auto-detect playlists")
                    checked: App.autoDetectPlaylist
                    onToggled: (value) => page.setPlaylistDetection(value)
                }
                Divider {}
                SettingsSwitchRow {
                    title: qsTr("Automatic Quality Fallback")
                    description: qsTr("If the chosen video quality keeps failing to download after all retries, automatically try a different available quality instead of failing the download.")
                    accessibleName: qsTr("Allow quality fallback")
                    checked: App.allowQualityFallback
                    onToggled: (value) => { App.allowQualityFallback = value }
                }
                Divider {}
                SettingsSwitchRow {
                    title: qsTr("Download Subtitles")
                    description: qsTr("When a YouTube video finishes, also save subtitle file(s) next to it as .srt. Use the language code(s) below, comma-separated (e.g. en, ar).")
                    accessibleName: qsTr("Download Subtitles")
                    checked: App.downloadSubtitles
                    onToggled: (value) => { App.downloadSubtitles = value }
                }
                RowLayout {
                    visible: App.downloadSubtitles
                    spacing: 10
                    Text {
                        text: qsTr("Language(s):")
                        textFormat: Text.PlainText
                        font.family: Theme.uiFont
                        font.pixelSize: 12 * page.s
                        color: Theme.textSecondary
                    }
                    TextField {
                        id: subtitleField
                        objectName: "subtitleField"
                        Layout.preferredWidth: 160
                        text: App.subtitleLanguage
                        color: Theme.textPrimary
                        font.family: Theme.uiFont
                        font.pixelSize: 13
                        selectByMouse: true
                        background: Rectangle {
                            radius: 8
                            color: Theme.background
                            border.width: 1
                            border.color: subtitleField.activeFocus ? Theme.accent : Theme.border
                        }
                        onEditingFinished: App.subtitleLanguage = text
                        FieldRightClickMenu {}
                    }
                }
                // Windows only.
                Divider { visible: page.windows }
                SettingsSwitchRow {
                    objectName: "mp4Row"
                    visible: page.windows
                    title: qsTr("Download videos as MP4")
                    description: qsTr("Saves videos from YouTube and social media as a real MP4 (H.264) that plays everywhere — including iPhone and WhatsApp. Social-media videos in VP9/AV1 are re-encoded so they're truly compatible. Turn off to keep the original WebM.")
                    accessibleName: qsTr("Download videos as MP4")
                    checked: App.youtubeForceMp4
                    onToggled: (value) => { App.youtubeForceMp4 = value }
                    badge: Rectangle {
                        visible: page.mp4ShowNew
                        width: newText.implicitWidth + 10
                        height: 16
                        radius: 8
                        color: "#22C55E"
                        Text {
                            id: newText
                            anchors.centerIn: parent
                            text: qsTr("New")
                            textFormat: Text.PlainText
                            font.pixelSize: 9
                            font.bold: true
                            color: "#FFFFFF"
                        }
                    }
                }
            }

            // 9. Language
            PageCard {
                title: qsTr("Language")
                SettingsDescription { text: qsTr("Select Application Language") }
                Row {
                    spacing: 12
                    Repeater {
                        model: [{ code: "en", label: "English" }, { code: "ar", label: "العربية" }]
                        delegate: Rectangle {
                            id: languagePill
                            required property var modelData
                            readonly property bool current: App.language === modelData.code
                            objectName: "language_" + modelData.code
                            width: 140 * page.s
                            height: 40 * page.s
                            radius: 10
                            color: current ? Theme.accent : (languageMouse.containsMouse ? Theme.surfaceHover : Theme.background)
                            border.width: 1
                            border.color: current ? Theme.accent : Theme.border
                            Accessible.role: Accessible.RadioButton
                            Accessible.name: modelData.label
                            Accessible.checked: current
                            Text {
                                anchors.centerIn: parent
                                text: languagePill.modelData.label
                                textFormat: Text.PlainText
                                font.family: Theme.uiFont
                                font.pixelSize: 13 * page.s
                                font.bold: true
                                color: languagePill.current ? Theme.accentText : Theme.textPrimary
                            }
                            MouseArea {
                                id: languageMouse
                                anchors.fill: parent
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                onClicked: page.chooseLanguage(languagePill.modelData.code)
                            }
                        }
                    }
                }
            }

            // 10. Queue & after downloads
            PageCard {
                title: qsTr("Queue & After Downloads")
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 16
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 3
                        Text {
                            text: qsTr("When all downloads finish")
                            textFormat: Text.PlainText
                            font.family: Theme.uiFont
                            font.pixelSize: 13 * page.s
                            font.bold: true
                            color: Theme.textPrimary
                        }
                        SettingsDescription {
                            objectName: "postQueueDescription"
                            text: qsTr("Automatically power down the PC once the whole queue is done (after an 8-second countdown).")
                        }
                    }
                    SettingsComboBox {
                        objectName: "postQueueCombo"
                        Layout.preferredWidth: 200
                        translateEntries: true
                        model: [QT_TR_NOOP("Do Nothing"), QT_TR_NOOP("Shutdown System"), QT_TR_NOOP("Sleep Mode")]
                        currentIndex: Math.max(0, Math.min(2, App.postQueueAction))
                        onActivated: (index) => {
                            App.postQueueAction = index
                            currentIndex = Qt.binding(() => Math.max(0, Math.min(2, App.postQueueAction)))
                        }
                    }
                }
            }

            // 11. BitTorrent support
            PageCard {
                objectName: "torrentCard"
                title: qsTr("BitTorrent Support")
                SettingsSwitchRow {
                    objectName: "torrentSupportRow"
                    title: qsTr("Enable Torrent Support")
                    description: qsTr("Enable high-fidelity BitTorrent downloading using libtorrent. Support .torrent files, magnet links, bandwidth controls, and background seeding.")
                    accessibleName: qsTr("Enable torrent support")
                    checked: App.torrentSupportEnabled
                    onToggled: (value) => { App.torrentSupportEnabled = value }
                }
                Divider { visible: App.torrentSupportEnabled }
                SettingsSwitchRow {
                    visible: App.torrentSupportEnabled
                    title: qsTr("Disable Seeding")
                    description: qsTr("Turn off seeding to save upload bandwidth. When active, torrent downloads stop seeding immediately upon completion.")
                    accessibleName: qsTr("Disable seeding after completion")
                    checked: App.disableSeeding
                    onToggled: (value) => { App.disableSeeding = value }
                }
                Divider { visible: App.torrentSupportEnabled }
                RowLayout {
                    visible: App.torrentSupportEnabled
                    Layout.fillWidth: true
                    spacing: 16
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 3
                        Text {
                            text: qsTr("Maximum Active Torrents")
                            textFormat: Text.PlainText
                            font.family: Theme.uiFont
                            font.pixelSize: 13 * page.s
                            font.bold: true
                            color: Theme.textPrimary
                        }
                        SettingsDescription { text: qsTr("Download torrents one after another. Extra torrents wait their turn and start automatically as active ones finish.") }
                    }
                    SettingsComboBox {
                        objectName: "maxTorrentsCombo"
                        Layout.preferredWidth: 160
                        translateEntries: true
                        model: ["1", "2", "3", "4", "5", QT_TR_NOOP("Unlimited")]
                        currentIndex: page.torrentLimitIndex(App.maxActiveTorrents)
                        onActivated: (index) => {
                            App.maxActiveTorrents = page.torrentLimitValue(index)
                            currentIndex = Qt.binding(() => page.torrentLimitIndex(App.maxActiveTorrents))
                        }
                    }
                }
            }

            // 12. Browser integration
            PageCard {
                objectName: "browserIntegrationCard"
                title: qsTr("Browser Integration")
                SettingsDescription { text: qsTr("Register this app in your system Registry so the Chrome or Edge extensions can automatically intercept downloads and pass them along.") }
                Flow {
                    Layout.fillWidth: true
                    spacing: 10
                    ActionButton {
                        objectName: "installExtensionButton"
                        label: qsTr("Install Extension")
                        primary: true
                        onClicked: App.openExternalUrl("https://chromewebstore.google.com/detail/gebjhfcloiakmpndgebjhfcloiakmpnd")
                    }
                    ActionButton {
                        visible: page.macOS
                        label: App.safariExtensionEnabled === true ? qsTr("Safari extension enabled ✓") : qsTr("Enable in Safari")
                        primary: App.safariExtensionEnabled !== true
                        onClicked: App.openSafariExtensionSettings()
                    }
                    ActionButton {
                        objectName: "registryRepairButton"
                        visible: page.hasRegistry
                        label: qsTr("Registry Repair Fix")
                        onClicked: page.repairRegistry()
                    }
                }
                Text {
                    Layout.fillWidth: true
                    visible: page.registryResult.length > 0
                    text: page.registryResult
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font.family: Theme.uiFont
                    font.pixelSize: 12 * page.s
                    color: page.registryOk ? "#28A745" : "#DC3545"
                }
                SettingsDescription { text: qsTr("💡 Important Note: 'Registry Repair Fix' is a fallback option used only if the extension does not automatically detect the application.") }
            }

            // 13. Danger zone
            PageCard {
                title: qsTr("Danger Zone")
                SettingsDescription { text: qsTr("Reset the application to its original factory state. This will permanently delete all download tasks, settings, categories, scheduling databases, and all application cache files. This action cannot be undone.") }
                ActionButton {
                    objectName: "resetButton"
                    label: qsTr("Reset Application")
                    danger: true
                    onClicked: page.askReset()
                }
            }

            // 14. Room below the last card's outline.
            Item {
                width: 1
                height: 12
            }
        }
    }
}
