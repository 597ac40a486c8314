import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window

// The playlist import window: lists the videos of one playlist the extractor answered with,
// lets the user pick videos, a quality and a folder, and hands the choice to the controller as
// one queued playlist group, to start now or later. The main window holds one for the whole
// run and calls openPlaylist(metadata, url); closing it by any way empties it again.
Window {
    id: root

    property string playlistTitle: ""
    property string playlistId: ""
    property string playlistUrl: ""
    property real estimatedTotalSize: 0
    property string playlistThumbnailUrl: ""
    property real scaleFactor: host && host.screen ? host.screen.devicePixelRatio : 1.0
    property string customSaveDir: app.lastPlaylistSaveDir
    property string searchText: ""
    property var currentMetadata: null
    property string currentUrl: ""
    // Selected rows, kept in step with the list.
    property int selectedCount: 0

    // The controller and the main window this window talks to; the tests put recorders here.
    property var app: App
    property var host: (typeof mainWindow !== "undefined" && mainWindow) ? mainWindow : null

    readonly property bool mirrored: app.language !== "en"
    readonly property var qualities: ["Best Available", "1080p", "720p", "480p", "Highest Quality Audio", "MP3"]
    readonly property alias videoModel: videoModel
    readonly property alias videoList: videoList
    readonly property real megabyte: 1024 * 1024

    // The video id of a watch, short, embed or user link; "" unless it is exactly 11 letters,
    // digits, "-" or "_" (it becomes part of the thumbnail address).
    function videoIdOf(link) {
        const match = String(link === undefined || link === null ? "" : link)
            .match(/(?:youtu\.be\/|v\/|u\/\w+\/|embed\/|watch\?v=|&v=)([^#&?]*)/)
        if (!match)
            return ""
        return /^[A-Za-z0-9_-]{11}$/.test(match[1]) ? match[1] : ""
    }

    // Average bytes of one video of the quality.
    function averageSize(quality) {
        switch (quality) {
        case "1080p": return 150 * megabyte
        case "720p": return 80 * megabyte
        case "480p": return 40 * megabyte
        case "MP3":
        case "Highest Quality Audio": return 15 * megabyte
        default: return 100 * megabyte
        }
    }

    // A row's estimate: the average spread by 0.80 to 1.29 from a hash of the title, whole
    // megabytes; 0 for an empty title.
    function rowEstimate(title, quality) {
        const text = String(title === undefined || title === null ? "" : title)
        if (text.length === 0)
            return 0
        let hash = 0
        for (let i = 0; i < text.length; ++i)
            hash = text.charCodeAt(i) + ((hash | 0) << 5) - hash
        const factor = 0.8 + (Math.abs(hash) % 50) / 100
        return Math.round(averageSize(quality) / megabyte * factor) * megabyte
    }

    function recalculateEstimate() {
        estimatedTotalSize = selectedCount * averageSize(qualityBox.currentText)
    }

    function rowMatches(title) {
        if (searchText.trim().length === 0)
            return true
        return String(title).toLowerCase().indexOf(searchText.toLowerCase()) >= 0
    }

    function openPlaylist(metadata, url) {
        try {
            const area = root.screen
            root.x = area.virtualX + Math.max(0, (area.width - root.width) / 2)
            root.y = area.virtualY + Math.max(0, (area.height - root.height) / 2)
            const reply = metadata ? metadata : ({})
            const link = url === undefined || url === null ? "" : String(url)
            playlistUrl = link
            playlistId = reply.id ? String(reply.id) : ""
            playlistTitle = reply.title ? String(reply.title) : "YouTube Playlist"
            customSaveDir = app.lastPlaylistSaveDir
            currentMetadata = reply
            currentUrl = link
            const entries = Array.isArray(reply.entries) ? reply.entries : []
            const first = entries.length > 0 ? entries[0] : null
            const id = first && first.url ? videoIdOf(first.url) : ""
            playlistThumbnailUrl = id ? app.videoThumbnailUrl(id) : ""
            loadPlaylistEntries(entries)
        } catch (e) {
            console.error("[PlaylistImportDialog] openPlaylist failed: " + e.message + ", line: " + e.lineNumber)
        }
    }

    function loadPlaylistEntries(entries) {
        try {
            const rows = []
            for (let i = 0; i < entries.length; ++i) {
                const entry = entries[i]
                if (entry === null || entry === undefined)
                    continue
                const title = entry.title ? String(entry.title) : "Video " + (i + 1)
                rows.push({ title: title, url: entry.url ? String(entry.url) : "", selected: true })
            }
            if (rows.length === 0) {
                app.showNotification(qsTr("Empty Playlist"), qsTr("No videos were found in this playlist."))
                root.hide()
                return
            }
            videoModel.clear()
            videoModel.append(rows)
            selectedCount = rows.length
            recalculateEstimate()
            root.show()
            root.raise()
            root.requestActivate()
            videoList.currentIndex = 0
            videoList.positionViewAtBeginning()
            videoList.forceActiveFocus()
        } catch (e) {
            console.error("[PlaylistImportDialog] loadPlaylistEntries failed: " + e.message)
        }
    }

    function setSelected(index, selected) {
        if (index < 0 || index >= videoModel.count || videoModel.get(index).selected === selected)
            return
        videoModel.setProperty(index, "selected", selected)
        selectedCount += selected ? 1 : -1
        recalculateEstimate()
    }

    function toggleRow(index) {
        if (index >= 0 && index < videoModel.count)
            setSelected(index, !videoModel.get(index).selected)
    }

    // Every row, also those the search hides.
    function selectAll(selected) {
        for (let i = 0; i < videoModel.count; ++i)
            videoModel.setProperty(i, "selected", selected)
        selectedCount = selected ? videoModel.count : 0
        recalculateEstimate()
    }

    function browse() {
        const chosen = app.browseForFolder(customSaveDir, root)
        if (chosen)
            customSaveDir = chosen
    }

    function commitDownloads(autoStart) {
        const videos = []
        let any = false
        for (let i = 0; i < videoModel.count; ++i) {
            const row = videoModel.get(i)
            videos.push({ title: row.title, url: row.url, selected: row.selected })
            any = any || row.selected
        }
        if (!any) {
            app.showNotification(qsTr("Nothing Selected"), qsTr("Select at least one video to download."))
            return
        }
        const quality = qualityBox.currentText
        const audioOnly = quality === "MP3" || quality === "Highest Quality Audio"
        const videoQuality = audioOnly ? "" : quality
        const audioFormat = quality === "MP3" ? "MP3" : "Highest Quality Audio"
        app.lastPlaylistSaveDir = customSaveDir
        app.addPlaylistDownloads(playlistId, playlistTitle, videos, videoQuality, audioFormat, autoStart, customSaveDir)
        if (host)
            host.currentPage = 2
        root.close()
    }

    title: qsTr("Playlist Import Wizard")
    flags: Qt.Window | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    color: "transparent"
    visible: false
    width: 650
    height: 570
    minimumWidth: 650
    maximumWidth: 650
    minimumHeight: 570
    maximumHeight: 570

    Component.onCompleted: app.applyWindowDecorations(root)

    onVisibleChanged: {
        app.setPlaylistWizardOpen(visible)
        if (visible)
            return
        videoModel.clear()
        selectedCount = 0
        playlistThumbnailUrl = ""
        playlistTitle = ""
        playlistId = ""
        playlistUrl = ""
        searchText = ""
        currentUrl = ""
        estimatedTotalSize = 0
        currentMetadata = null
        searchField.text = ""
    }

    Connections {
        target: Theme
        function onThemeChanged() { root.app.applyWindowDecorations(root) }
    }

    ListModel { id: videoModel }

    component Card: Rectangle {
        radius: 10
        color: Theme.surface
        border.width: 1
        border.color: Theme.border
    }

    component PlainText: Text {
        textFormat: Text.PlainText
        font.family: Theme.uiFont
        font.pixelSize: 12
        color: Theme.textPrimary
        horizontalAlignment: Text.AlignLeft
        verticalAlignment: Text.AlignVCenter
    }

    Rectangle {
        id: frame
        anchors.fill: parent
        radius: 14
        color: Theme.background
        border.width: 1
        border.color: Theme.border
        clip: true
        LayoutMirroring.enabled: root.mirrored
        LayoutMirroring.childrenInherit: true

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 1
            spacing: 0

            // Title bar: dragging it moves the window.
            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: 50
                MouseArea {
                    anchors.fill: parent
                    onPressed: root.startSystemMove()
                }
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 10
                    spacing: 10
                    Image {
                        Layout.preferredWidth: 22
                        Layout.preferredHeight: 22
                        source: "qrc:/resources/appicon.png"
                        sourceSize: Qt.size(44, 44)
                        fillMode: Image.PreserveAspectFit
                    }
                    PlainText {
                        Layout.fillWidth: true
                        text: qsTr("Playlist Import Wizard")
                        font.pixelSize: Math.round(13 * Math.max(1.0, Math.min(root.scaleFactor, 1.3)))
                        font.bold: true
                        elide: Text.ElideRight
                    }
                    Rectangle {
                        objectName: "closeButton"
                        Layout.preferredWidth: 28
                        Layout.preferredHeight: 28
                        radius: 6
                        color: closeMouse.containsMouse ? Theme.alpha(Theme.danger, 0.85) : "transparent"
                        Text {
                            anchors.centerIn: parent
                            text: "✕"
                            font.pixelSize: 13
                            color: closeMouse.containsMouse ? "#FFFFFF" : Theme.textSecondary
                        }
                        MouseArea {
                            id: closeMouse
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: root.close()
                        }
                    }
                }
                Rectangle {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: 1
                    color: Theme.border
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.margins: 14
                spacing: 10

                // The playlist: thumbnail, title, count and estimate.
                Card {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 62
                    RowLayout {
                        anchors.fill: parent
                        anchors.margins: 12
                        spacing: 12
                        Item {
                            Layout.preferredWidth: 68
                            Layout.preferredHeight: 38
                            Image {
                                id: thumbnail
                                objectName: "thumbnail"
                                anchors.fill: parent
                                visible: root.playlistThumbnailUrl.length > 0
                                source: root.playlistThumbnailUrl
                                fillMode: Image.PreserveAspectCrop
                                cache: false
                                asynchronous: true
                                clip: true
                            }
                            Rectangle {
                                objectName: "playBadge"
                                visible: !thumbnail.visible
                                anchors.centerIn: parent
                                width: 38
                                height: 38
                                radius: 19
                                color: Theme.alpha(Theme.accent, 0.15)
                                Text {
                                    anchors.centerIn: parent
                                    text: "▶"
                                    font.pixelSize: 15
                                    color: Theme.accent
                                }
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 3
                            PlainText {
                                objectName: "playlistTitleText"
                                Layout.fillWidth: true
                                text: root.playlistTitle
                                font.pixelSize: 14
                                font.bold: true
                                elide: Text.ElideRight
                            }
                            RowLayout {
                                spacing: 14
                                PlainText {
                                    objectName: "countText"
                                    text: videoModel.count + " " + qsTr("Videos")
                                    color: Theme.textSecondary
                                }
                                PlainText {
                                    objectName: "estimateText"
                                    text: qsTr("Estimated Size:") + " \u2066" + root.app.humanSize(root.estimatedTotalSize) + "\u2069"
                                    color: Theme.textSecondary
                                }
                            }
                        }
                    }
                }

                // The save folder.
                Card {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 48
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 12
                        anchors.rightMargin: 8
                        spacing: 8
                        PlainText { text: "📂"; font.pixelSize: 14 }
                        PlainText {
                            text: qsTr("Save Folder:")
                            font.bold: true
                        }
                        Rectangle {
                            Layout.fillWidth: true
                            Layout.preferredHeight: 32
                            radius: 7
                            color: Theme.controlBg
                            border.width: 1
                            border.color: folderField.activeFocus ? Theme.accent : Theme.controlBorder
                            TextField {
                                id: folderField
                                objectName: "folderField"
                                anchors.fill: parent
                                anchors.leftMargin: 4
                                anchors.rightMargin: 4
                                text: root.customSaveDir
                                onTextEdited: root.customSaveDir = text
                                color: Theme.textPrimary
                                selectByMouse: true
                                font.family: Theme.uiFont
                                font.pixelSize: 12
                                horizontalAlignment: TextInput.AlignLeft
                                background: Item {}
                                FieldRightClickMenu {}
                            }
                        }
                        ActionButton {
                            objectName: "browseButton"
                            label: qsTr("Browse")
                            implicitHeight: 32
                            onClicked: root.browse()
                        }
                    }
                }

                // Selection and quality.
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    ActionButton {
                        objectName: "selectAllButton"
                        label: qsTr("Select All")
                        implicitHeight: 32
                        onClicked: root.selectAll(true)
                    }
                    ActionButton {
                        objectName: "deselectAllButton"
                        label: qsTr("Deselect All")
                        implicitHeight: 32
                        onClicked: root.selectAll(false)
                    }
                    Item { Layout.fillWidth: true }
                    PlainText {
                        text: qsTr("Quality:")
                        font.bold: true
                    }
                    SettingsComboBox {
                        id: qualityBox
                        objectName: "qualityBox"
                        implicitWidth: 190
                        implicitHeight: 34
                        model: root.qualities
                        currentIndex: 0
                        onCurrentTextChanged: root.recalculateEstimate()
                    }
                }

                // Search.
                Card {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 40
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 12
                        anchors.rightMargin: 8
                        spacing: 6
                        PlainText { text: "🔍"; font.pixelSize: 13 }
                        TextField {
                            id: searchField
                            objectName: "searchField"
                            Layout.fillWidth: true
                            placeholderText: qsTr("Search videos in playlist...")
                            placeholderTextColor: Theme.textMuted
                            onTextChanged: root.searchText = text
                            color: Theme.textPrimary
                            selectByMouse: true
                            font.family: Theme.uiFont
                            font.pixelSize: 12
                            horizontalAlignment: TextInput.AlignLeft
                            background: Item {}
                            FieldRightClickMenu {}
                        }
                        Rectangle {
                            objectName: "clearSearchButton"
                            visible: searchField.text.length > 0
                            Layout.preferredWidth: 22
                            Layout.preferredHeight: 22
                            radius: 11
                            color: clearMouse.containsMouse ? Theme.surfaceHover : "transparent"
                            Text {
                                anchors.centerIn: parent
                                text: "✕"
                                font.pixelSize: 11
                                color: Theme.textSecondary
                            }
                            MouseArea {
                                id: clearMouse
                                anchors.fill: parent
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                onClicked: searchField.text = ""
                            }
                        }
                    }
                }

                // The videos.
                Card {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    ListView {
                        id: videoList
                        objectName: "videoList"
                        anchors.fill: parent
                        anchors.margins: 4
                        clip: true
                        model: videoModel
                        focus: true
                        keyNavigationEnabled: true
                        boundsBehavior: Flickable.StopAtBounds
                        ScrollBar.vertical: ScrollBar { objectName: "listScrollBar" }

                        Keys.onPressed: (event) => {
                            if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                                event.accepted = true
                                root.toggleRow(videoList.currentIndex)
                            }
                        }

                        delegate: Rectangle {
                            id: row
                            required property int index
                            required property string title
                            required property bool selected
                            readonly property bool shown: root.rowMatches(title)
                            objectName: "videoRow" + index
                            width: ListView.view ? ListView.view.width - 12 : 0
                            x: root.mirrored ? 12 : 0
                            height: shown ? 72 : 0
                            visible: shown
                            radius: 8
                            color: ListView.isCurrentItem ? Theme.alpha(Theme.accent, 0.10)
                                 : rowMouse.containsMouse ? Theme.surfaceHover : "transparent"

                            MouseArea {
                                id: rowMouse
                                anchors.fill: parent
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                onClicked: {
                                    videoList.currentIndex = row.index
                                    videoList.forceActiveFocus()
                                    root.toggleRow(row.index)
                                }
                            }

                            RowLayout {
                                anchors.fill: parent
                                anchors.leftMargin: 12
                                anchors.rightMargin: 12
                                spacing: 12
                                Rectangle {
                                    objectName: "checkMark"
                                    Layout.preferredWidth: 22
                                    Layout.preferredHeight: 22
                                    radius: 11
                                    color: row.selected ? Theme.accent : "transparent"
                                    border.width: row.selected ? 0 : 2
                                    border.color: Theme.border
                                    Text {
                                        anchors.centerIn: parent
                                        text: row.selected ? "✓" : ""
                                        font.pixelSize: 12
                                        font.bold: true
                                        color: Theme.accentText
                                    }
                                }
                                PlainText {
                                    text: "#" + (row.index + 1)
                                    color: Theme.textMuted
                                    Layout.preferredWidth: 40
                                }
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 4
                                    PlainText {
                                        objectName: "rowTitle"
                                        Layout.fillWidth: true
                                        text: row.title
                                        font.pixelSize: 13
                                        font.bold: row.selected
                                        elide: Text.ElideRight
                                    }
                                    PlainText {
                                        objectName: "rowSize"
                                        text: "💾  ~ " + root.app.humanSize(root.rowEstimate(row.title, qualityBox.currentText))
                                        color: Theme.textSecondary
                                        font.pixelSize: 11
                                    }
                                }
                            }
                        }
                    }
                }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Item { Layout.fillWidth: true }
                    ActionButton {
                        objectName: "cancelButton"
                        label: qsTr("Cancel")
                        onClicked: root.close()
                    }
                    ActionButton {
                        objectName: "laterButton"
                        label: qsTr("Download Later")
                        onClicked: root.commitDownloads(false)
                    }
                    ActionButton {
                        objectName: "nowButton"
                        label: qsTr("Download Now")
                        primary: true
                        onClicked: root.commitDownloads(true)
                    }
                }
            }
        }
    }
}
