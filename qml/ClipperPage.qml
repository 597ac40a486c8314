import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The Clip page: paste a link, load the video's details, choose a start, an end and a quality
// (or MP3), and download only that segment. Everything goes through `Clip`; the page keeps no
// state beyond what it shows.
//
// While a clip runs its progress and Cancel stay on the page even when a new load has hidden
// the video's sections or failed; a clip that ends meanwhile shows its result until the next
// load starts.
Item {
    id: page

    property string videoTitle: ""
    property real videoDuration: 0
    // The video's details are loaded: the video, range and action sections show.
    property bool loaded: false
    // Picture heights offered; replaced by the video's own list when it has one.
    property var qualities: [1080, 720, 480, 360]
    // The chosen height; 0 is MP3.
    property int quality: 1080
    // A clip runs.
    property bool working: false
    // The last clip finished.
    property bool done: false
    property string clipPath: ""
    property string saveDir: ""

    // What the page shows besides: the details being fetched, the texts, the bar.
    property bool loading: false
    property string errorText: ""
    property string statusText: ""
    property real progress: 0
    property bool indeterminate: false
    property string thumbnail: ""
    property string uploader: ""
    // Scroll the action area into view as it grows: set when a clip starts, cleared when it ends.
    property bool revealActions: false

    readonly property real s: (typeof mainWindow !== "undefined" && mainWindow) ? mainWindow.scaleFactor : 1.0
    readonly property real clipLength: parseTc(endField.text) - parseTc(startField.text)
    // A clip ended while a new load had hidden the video's sections: its result shows once
    // that load has failed, until the next load starts.
    property bool endedWhileHidden: false
    // The action area: with the video's sections, and on its own while a clip runs or shows
    // the result it reached with those sections hidden.
    readonly property bool actionsShown: loaded || working || (endedWhileHidden && done && !loading)

    // Seconds as m:ss below an hour and h:mm:ss from an hour on, rounded down; "0:00" for a
    // missing, zero or negative value.
    function fmt(seconds) {
        const value = Number(seconds)
        if (!value || !isFinite(value) || value <= 0)
            return "0:00"
        const total = Math.floor(value)
        const hours = Math.floor(total / 3600)
        const minutes = Math.floor((total % 3600) / 60)
        const secs = total % 60
        const ss = (secs < 10 ? "0" : "") + secs
        if (hours > 0)
            return hours + ":" + (minutes < 10 ? "0" : "") + minutes + ":" + ss
        return minutes + ":" + ss
    }

    // A time code in seconds: the parts between ":" folded as value × 60 + part, an empty
    // part counting 0; NaN when a part does not read as a number.
    function parseTc(text) {
        const trimmed = String(text === undefined || text === null ? "" : text).trim()
        if (trimmed.length === 0)
            return 0
        return trimmed.split(":").reduce((value, part) => value * 60 + (part.length === 0 ? 0 : parseFloat(part)), 0)
    }

    // Puts the link into the field and loads its details when it is not empty.
    function loadUrl(url) {
        linkField.text = url === undefined || url === null ? "" : String(url)
        if (linkField.text.length > 0)
            load()
    }

    function load() {
        errorText = ""
        statusText = ""
        loaded = false
        loading = true
        endedWhileHidden = false
        Clip.fetchInfo(linkField.text)
    }

    function startClip() {
        errorText = ""
        // A text that is no number compares false and goes on: the controller rejects it.
        if (parseTc(endField.text) <= parseTc(startField.text)) {
            errorText = qsTr("End time must be after the start time.")
            return
        }
        working = true
        done = false
        indeterminate = false
        progress = 0
        statusText = qsTr("Starting…")
        Clip.clip(linkField.text, startField.text, endField.text, quality, videoTitle, saveDir)
        // The progress appears below the buttons: keep it in view while it lays out.
        revealActions = true
        Qt.callLater(showActions)
    }

    function showActions() {
        if (!actionCard.visible)
            return
        const bottom = actionCard.y + actionCard.height + column.y + 28
        if (bottom > flick.contentY + flick.height)
            flick.contentY = Math.min(bottom - flick.height, Math.max(0, flick.contentHeight - flick.height))
    }

    // The error shows in the link card, which may be scrolled away: bring it into view.
    function showError() {
        if (errorText.length === 0)
            return
        const top = errorLine.mapToItem(column, 0, 0).y + column.y - 12
        if (top < flick.contentY)
            flick.contentY = Math.max(0, top)
        else if (top + errorLine.height + 24 > flick.contentY + flick.height)
            flick.contentY = Math.max(0, top + errorLine.height + 24 - flick.height)
    }
    onErrorTextChanged: Qt.callLater(showError)

    function browse() {
        saveDir = Clip.browseForFolder(saveDir)
    }

    Component.onCompleted: {
        if (saveDir.length === 0)
            saveDir = Clip.clipSaveDir()
    }
    onVisibleChanged: if (visible && !loaded) linkField.forceActiveFocus()

    Connections {
        target: Clip
        function onInfoReady(info) {
            page.loading = false
            const details = info || {}
            const title = details.title ? String(details.title) : ""
            page.videoTitle = title.length > 0 ? title : qsTr("Untitled video")
            page.videoDuration = Number(details.duration) || 0
            page.thumbnail = details.thumbnail ? String(details.thumbnail) : ""
            page.uploader = details.uploader ? String(details.uploader) : ""
            startField.text = "0:00"
            endField.text = page.fmt(page.videoDuration)
            const offered = details.qualities
            if (offered && offered.length > 0) {
                const heights = []
                for (let i = 0; i < offered.length; ++i)
                    heights.push(Number(offered[i]))
                page.qualities = heights
                page.quality = heights[0]
            }
            page.done = false
            page.progress = 0
            page.loaded = true
        }
        function onInfoFailed(message) {
            page.loading = false
            page.loaded = false
            page.errorText = message
        }
        function onClipProgress(percent, line) {
            if (percent >= 99.5) {
                page.indeterminate = true
                page.statusText = qsTr("Converting…")
            } else {
                page.indeterminate = false
                page.progress = percent / 100
                page.statusText = qsTr("Downloading clip… ") + Math.round(percent) + "%"
            }
        }
        function onClipFinished(filePath) {
            page.working = false
            page.revealActions = false
            page.indeterminate = false
            page.progress = 1
            page.statusText = ""
            page.clipPath = filePath
            page.done = true
            page.endedWhileHidden = !page.loaded
        }
        function onClipFailed(message) {
            page.working = false
            page.revealActions = false
            page.indeterminate = false
            page.done = false
            page.statusText = ""
            page.errorText = message
        }
    }

    component Card: Rectangle {
        id: card
        default property alias body: cardColumn.data
        Layout.fillWidth: true
        implicitHeight: cardColumn.implicitHeight + 36
        radius: 14
        color: Theme.surface
        border.width: 1
        border.color: Theme.border
        GlassCardBackground { radius: 14 }
        ColumnLayout {
            id: cardColumn
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 18 }
            spacing: 12
        }
    }

    component SectionLabel: Text {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        font.family: Theme.uiFont
        font.pixelSize: 10 * page.s
        font.bold: true
        font.letterSpacing: 1.2
        color: Theme.textMuted
        horizontalAlignment: Text.AlignLeft
    }

    component Field: TextField {
        id: field
        color: Theme.textPrimary
        placeholderTextColor: Theme.textMuted
        selectionColor: Theme.accent
        selectedTextColor: Theme.accentText
        font.family: Theme.uiFont
        font.pixelSize: 13 * page.s
        selectByMouse: true
        leftPadding: 12
        rightPadding: 12
        implicitHeight: 38 * page.s
        background: Rectangle {
            radius: 9
            color: Theme.background
            border.width: field.activeFocus ? 2 : 1
            border.color: field.activeFocus ? Theme.accent : Theme.border
        }
        FieldRightClickMenu {}
    }

    component Chip: Rectangle {
        id: chip
        property string label: ""
        property bool current: false
        signal picked()
        implicitWidth: Math.max(58 * page.s, chipText.implicitWidth + 24)
        implicitHeight: 32 * page.s
        radius: height / 2
        color: current ? Theme.accent : (chipMouse.containsMouse ? Theme.surfaceHover : Theme.background)
        border.width: 1
        border.color: current ? Theme.accent : Theme.border
        Behavior on color { ColorAnimation { duration: 120 } }
        Accessible.role: Accessible.RadioButton
        Accessible.name: label
        Accessible.checked: current
        Text {
            id: chipText
            anchors.centerIn: parent
            text: chip.label
            textFormat: Text.PlainText
            font.family: Theme.uiFont
            font.pixelSize: 12 * page.s
            font.bold: true
            color: chip.current ? Theme.accentText : Theme.textSecondary
        }
        MouseArea {
            id: chipMouse
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: chip.picked()
        }
    }

    Flickable {
        id: flick
        objectName: "clipScroll"
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: column.implicitHeight + 56
        onContentHeightChanged: if (page.revealActions) page.showActions()
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: flick.contentHeight > flick.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }

        ColumnLayout {
            id: column
            width: Math.min(760 * page.s, flick.width - 48)
            x: (flick.width - width) / 2
            y: 28
            spacing: 18

            // 1. Header.
            RowLayout {
                Layout.fillWidth: true
                spacing: 14
                Rectangle {
                    Layout.preferredWidth: 46 * page.s
                    Layout.preferredHeight: 46 * page.s
                    radius: 12
                    color: Theme.alpha(Theme.accent, 0.14)
                    Text {
                        anchors.centerIn: parent
                        text: "✂"
                        textFormat: Text.PlainText
                        font.pixelSize: 22 * page.s
                        color: Theme.accent
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 3
                    Text {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignLeft
                        text: qsTr("Clip a video")
                        textFormat: Text.PlainText
                        font.family: Theme.uiFont
                        font.pixelSize: 22 * page.s
                        font.bold: true
                        color: Theme.textPrimary
                    }
                    Text {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignLeft
                        text: qsTr("Paste a link, choose a start and end, and download only that segment.")
                        textFormat: Text.PlainText
                        font.family: Theme.uiFont
                        font.pixelSize: 12 * page.s
                        color: Theme.textSecondary
                        wrapMode: Text.WordWrap
                    }
                }
            }

            // 2. The link.
            Card {
                objectName: "linkCard"
                SectionLabel { text: qsTr("VIDEO LINK") }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    Field {
                        id: linkField
                        objectName: "linkField"
                        Layout.fillWidth: true
                        placeholderText: qsTr("Paste a YouTube link…")
                        onAccepted: page.load()
                    }
                    ActionButton {
                        id: loadButton
                        objectName: "loadButton"
                        Layout.preferredHeight: 38 * page.s
                        label: qsTr("Load video")
                        primary: true
                        enabled: linkField.text.length > 0 && !page.loading
                        onClicked: page.load()
                    }
                }
                RowLayout {
                    objectName: "loadingRow"
                    visible: page.loading
                    spacing: 8
                    // A turning three-quarter ring.
                    Canvas {
                        id: spinner
                        objectName: "loadingSpinner"
                        Layout.preferredWidth: 18
                        Layout.preferredHeight: 18
                        property color ringColor: Theme.accent
                        onRingColorChanged: requestPaint()
                        onPaint: {
                            const ctx = getContext("2d")
                            ctx.reset()
                            ctx.lineWidth = 2.5
                            ctx.lineCap = "round"
                            ctx.strokeStyle = ringColor
                            ctx.beginPath()
                            ctx.arc(width / 2, height / 2, width / 2 - 2, 0, Math.PI * 1.5)
                            ctx.stroke()
                        }
                        RotationAnimator on rotation {
                            running: page.loading && page.visible
                            from: 0
                            to: 360
                            duration: 900
                            loops: Animation.Infinite
                        }
                    }
                    Text {
                        text: qsTr("Fetching video details…")
                        textFormat: Text.PlainText
                        font.family: Theme.uiFont
                        font.pixelSize: 12 * page.s
                        color: Theme.textSecondary
                    }
                }
                Text {
                    id: errorLine
                    objectName: "errorText"
                    Layout.fillWidth: true
                    visible: page.errorText.length > 0
                    horizontalAlignment: Text.AlignLeft
                    text: page.errorText
                    textFormat: Text.PlainText
                    font.family: Theme.uiFont
                    font.pixelSize: 12 * page.s
                    color: Theme.danger
                    wrapMode: Text.Wrap
                }
            }

            // 3. The video.
            Card {
                objectName: "videoCard"
                visible: page.loaded
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 16
                    Rectangle {
                        Layout.preferredWidth: 150
                        Layout.preferredHeight: 84
                        Layout.alignment: Qt.AlignTop
                        radius: 8
                        color: Theme.background
                        border.width: 1
                        border.color: Theme.border
                        clip: true
                        Image {
                            objectName: "thumbnail"
                            anchors.fill: parent
                            source: page.thumbnail
                            fillMode: Image.PreserveAspectCrop
                            asynchronous: true
                            cache: true
                        }
                        Rectangle {
                            anchors { right: parent.right; bottom: parent.bottom; margins: 5 }
                            width: lengthText.implicitWidth + 10
                            height: lengthText.implicitHeight + 4
                            radius: 4
                            color: Qt.rgba(0, 0, 0, 0.72)
                            Text {
                                id: lengthText
                                objectName: "thumbnailLength"
                                anchors.centerIn: parent
                                text: page.fmt(page.videoDuration)
                                textFormat: Text.PlainText
                                font.family: Theme.uiFont
                                font.pixelSize: 10
                                font.bold: true
                                color: "#FFFFFF"
                            }
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignTop
                        spacing: 6
                        Text {
                            objectName: "titleText"
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignLeft
                            text: page.videoTitle
                            textFormat: Text.PlainText
                            font.family: Theme.uiFont
                            font.pixelSize: 14 * page.s
                            font.bold: true
                            color: Theme.textPrimary
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                        }
                        Text {
                            objectName: "uploaderText"
                            Layout.fillWidth: true
                            visible: page.uploader.length > 0
                            horizontalAlignment: Text.AlignLeft
                            text: page.uploader
                            textFormat: Text.PlainText
                            font.family: Theme.uiFont
                            font.pixelSize: 12 * page.s
                            color: Theme.textSecondary
                            elide: Text.ElideRight
                        }
                        Rectangle {
                            Layout.topMargin: 2
                            implicitWidth: durationBadge.implicitWidth + 16
                            implicitHeight: durationBadge.implicitHeight + 8
                            radius: 6
                            color: Theme.alpha(Theme.accent, 0.12)
                            Text {
                                id: durationBadge
                                objectName: "durationBadge"
                                anchors.centerIn: parent
                                text: qsTr("Duration ") + page.fmt(page.videoDuration)
                                textFormat: Text.PlainText
                                font.family: Theme.uiFont
                                font.pixelSize: 11 * page.s
                                font.bold: true
                                color: Theme.accent
                            }
                        }
                    }
                }
            }

            // 4. The range and the quality.
            Card {
                objectName: "rangeCard"
                visible: page.loaded
                SectionLabel { text: qsTr("CLIP RANGE") }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 14
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        spacing: 6
                        Text {
                            text: qsTr("Start")
                            textFormat: Text.PlainText
                            font.family: Theme.uiFont
                            font.pixelSize: 12 * page.s
                            font.bold: true
                            color: Theme.textSecondary
                        }
                        Field {
                            id: startField
                            objectName: "startField"
                            Layout.fillWidth: true
                            text: "0:00"
                            horizontalAlignment: TextInput.AlignHCenter
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        spacing: 6
                        Text {
                            text: qsTr("End")
                            textFormat: Text.PlainText
                            font.family: Theme.uiFont
                            font.pixelSize: 12 * page.s
                            font.bold: true
                            color: Theme.textSecondary
                        }
                        Field {
                            id: endField
                            objectName: "endField"
                            Layout.fillWidth: true
                            text: "0:00"
                            horizontalAlignment: TextInput.AlignHCenter
                        }
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    Text {
                        text: qsTr("Quality")
                        textFormat: Text.PlainText
                        font.family: Theme.uiFont
                        font.pixelSize: 12 * page.s
                        font.bold: true
                        color: Theme.textSecondary
                    }
                    Item { Layout.fillWidth: true }
                    Text {
                        objectName: "clipLengthText"
                        text: page.clipLength > 0 ? qsTr("Clip length ") + page.fmt(page.clipLength) : ""
                        textFormat: Text.PlainText
                        font.family: Theme.uiFont
                        font.pixelSize: 12 * page.s
                        color: Theme.accent
                    }
                }
                Flow {
                    objectName: "qualityChips"
                    Layout.fillWidth: true
                    spacing: 8
                    Repeater {
                        model: page.qualities
                        Chip {
                            required property var modelData
                            objectName: "chip" + modelData
                            label: modelData + "p"
                            current: page.quality === Number(modelData)
                            onPicked: page.quality = Number(modelData)
                        }
                    }
                    Chip {
                        objectName: "chip0"
                        label: qsTr("MP3")
                        current: page.quality === 0
                        onPicked: page.quality = 0
                    }
                }
            }

            // 5. The actions, and 6. the progress of a running clip.
            Card {
                id: actionCard
                objectName: "actionCard"
                visible: page.actionsShown
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    Text {
                        objectName: "saveLine"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignLeft
                        // The folder reads left to right inside a right-to-left line; the saved
                        // line takes its direction from its words, not from its leading mark.
                        text: page.done ? "\u2068" + qsTr("✓ Clip saved") + "\u2069"
                                        : qsTr("Saves to: ") + "\u2066" + page.saveDir + "\u2069"
                        textFormat: Text.PlainText
                        font.family: Theme.uiFont
                        font.pixelSize: 12 * page.s
                        font.bold: page.done
                        color: page.done ? Theme.success : Theme.textSecondary
                        elide: Text.ElideMiddle
                    }
                    ActionButton {
                        objectName: "browseButton"
                        visible: !page.working && !page.done && page.loaded
                        label: qsTr("Browse…")
                        onClicked: page.browse()
                    }
                    ActionButton {
                        objectName: "cancelButton"
                        visible: page.working
                        label: qsTr("Cancel")
                        onClicked: Clip.cancel()
                    }
                    ActionButton {
                        objectName: "openFileButton"
                        visible: page.done
                        label: qsTr("Open file")
                        onClicked: Clip.openFile(page.clipPath)
                    }
                    ActionButton {
                        objectName: "showInFolderButton"
                        visible: page.done
                        label: qsTr("Show in folder")
                        onClicked: Clip.openInFolder(page.clipPath)
                    }
                    ActionButton {
                        id: clipButton
                        objectName: "clipActionButton"
                        // Without the video's sections there is nothing to clip again.
                        visible: page.loaded || page.working
                        primary: true
                        enabled: !page.working
                        label: page.working ? (page.indeterminate ? qsTr("Converting…") : qsTr("Clipping…"))
                                            : (page.done ? qsTr("Clip again") : qsTr("Clip & download"))
                        onClicked: page.startClip()
                    }
                }

                ColumnLayout {
                    objectName: "progressArea"
                    Layout.fillWidth: true
                    visible: page.working
                    spacing: 8
                    Rectangle {
                        id: track
                        objectName: "progressTrack"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 4
                        radius: 2
                        color: Theme.alpha(Theme.accent, 0.16)
                        clip: true
                        Rectangle {
                            objectName: "progressFill"
                            visible: !page.indeterminate
                            anchors { left: parent.left; top: parent.top; bottom: parent.bottom }
                            radius: 2
                            color: Theme.accent
                            width: track.width * Math.max(0, Math.min(1, page.progress))
                            Behavior on width { NumberAnimation { duration: 120; easing.type: Easing.OutCubic } }
                        }
                        Rectangle {
                            id: slider
                            objectName: "progressSlider"
                            visible: page.indeterminate
                            height: parent.height
                            width: track.width * 0.35
                            radius: 2
                            color: Theme.accent
                            SequentialAnimation on x {
                                running: page.indeterminate && page.working && page.visible
                                loops: Animation.Infinite
                                NumberAnimation { from: 0; to: track.width - slider.width; duration: 850; easing.type: Easing.InOutQuad }
                                NumberAnimation { from: track.width - slider.width; to: 0; duration: 850; easing.type: Easing.InOutQuad }
                            }
                        }
                    }
                    Text {
                        objectName: "statusText"
                        Layout.fillWidth: true
                        visible: page.statusText.length > 0
                        horizontalAlignment: Text.AlignLeft
                        text: page.statusText
                        textFormat: Text.PlainText
                        font.family: Theme.uiFont
                        font.pixelSize: 12 * page.s
                        color: Theme.textSecondary
                    }
                }
            }
        }
    }
}
