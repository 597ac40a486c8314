import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import "Routing.js" as Routing

// The add-download window: the user confirms the link, the folder and the name of a new
// download and starts it now or keeps it for later. The main window makes one per link and
// calls open(queueIndex). One link: the window only asks for the start (`requestStart`) and the
// main window adds and places the task. Several links: the window adds them itself.
Window {
    id: root

    property string urlText: ""
    property string audioUrlText: ""
    property string filenameText: ""
    property string filenameBase: ""
    property string filenameExt: ""
    property string pathText: app.defaultSaveDir
    property bool rememberAsDefault: false
    property real sizeHint: -1
    property string cookies: ""
    property string headers: ""
    property var queuesList: []
    property int selectedQueueId: 1
    property bool isMultiMode: false
    property bool isManualAdd: false

    // The controller and the main window this window talks to; the tests put recorders here.
    property var app: App
    property var host: (typeof mainWindow !== "undefined" && mainWindow) ? mainWindow : null

    readonly property bool mirrored: app.language !== "en"
    // The folder the download will go to. The default folder (or one inside the product folder)
    // means sorting by type: the name's category folder, following the name. Several links are
    // each sorted by their own name: then the product folder that holds the category folders.
    // `pathText` stays the folder the user chose.
    readonly property string shownFolder: {
        const single = app.resolveSavePath(nameToSave(), pathText, false)
        if (!isMultiMode)
            return single
        const archives = app.resolveSavePath("a.zip", pathText, false)
        if (archives === app.resolveSavePath("a.mp3", pathText, false))
            return archives
        const cut = archives.lastIndexOf("/")
        return cut > 0 ? archives.substring(0, cut) : archives
    }

    signal requestStart(bool autoStart)
    // The window went out of sight for good (commit, cancel, close, Escape).
    signal closed()

    // "photo.JPG" -> ["photo", ".JPG"]; ".hidden" and "README" keep no extension.
    function splitName(name) {
        const text = name === undefined || name === null ? "" : String(name)
        const dot = text.lastIndexOf(".")
        if (dot >= 1)
            return [text.substring(0, dot), text.substring(dot)]
        return [text, ""]
    }

    function fullFilename() { return filenameBase + filenameExt }

    // The name the single link is saved under: the name field, or when it is blank the name the
    // controller gives the link (as `addDownload` does with an empty name).
    function nameToSave() {
        const name = fullFilename()
        if (name.trim().length > 0 || urlText.trim().length === 0)
            return name
        return app.suggestFilename(urlText.trim())
    }

    // The link the name field was last filled from. While the field is blank or still holds
    // that suggestion, a new link brings its own name (a typed link shows its file name, and
    // with it its folder); a name given by the browser or by the user stays.
    property string _nameLink: ""
    function followLinkName() {
        const link = urlText.trim()
        if (link === _nameLink)
            return
        const current = fullFilename()
        if (current.length === 0 || (_nameLink.length > 0 && current === app.suggestFilename(_nameLink)))
            setName(link.length > 0 ? app.suggestFilename(link) : "")
        _nameLink = link
    }

    // 1024-based, at most two decimals, no trailing zeros; "Unknown" below 0.
    function sizeText(bytes) {
        const value = Number(bytes)
        if (isNaN(value) || value < 0)
            return qsTr("Unknown")
        if (value === 0)
            return "0 B"
        const units = ["B", "KB", "MB", "GB", "TB"]
        const index = Math.max(0, Math.min(units.length - 1, Math.floor(Math.log(value) / Math.log(1024))))
        const scaled = value / Math.pow(1024, index)
        return String(Math.round(scaled * 100) / 100) + " " + units[index]
    }

    // The links of a text: pieces between line breaks and white space that start with one of
    // the four schemes (letter case significant), in order.
    function parseUrls(text) {
        const pieces = String(text === undefined || text === null ? "" : text).split(/[\r\n\s]+/)
        const links = []
        for (let i = 0; i < pieces.length; ++i) {
            const piece = pieces[i].trim()
            if (piece.startsWith("http://") || piece.startsWith("https://") || piece.startsWith("magnet:")
                    || piece.startsWith("ftp://"))
                links.push(piece)
        }
        return links
    }

    // The line breaks of a pasted text: \r, \n and the Unicode line and paragraph separators.
    readonly property var lineBreaks: /[\r\n\u2028\u2029]+/

    function nonBlankLines(text) {
        return String(text).split(lineBreaks).map(line => line.trim()).filter(line => line.length > 0)
    }

    // What the single-link field takes. A link never holds a line break: a text of several lines
    // (a pasted list) moves to the multiple-links view, one line stays here without its breaks.
    // False when the text went to the multiple-links view.
    function takeLinkText(text) {
        const value = String(text === undefined || text === null ? "" : text)
        if (!lineBreaks.test(value)) {
            urlText = value
            return true
        }
        const lines = nonBlankLines(value)
        if (lines.length > 1) {
            linksArea.text = lines.join("\n")
            urlText = ""
            urlField.text = ""
            showMultiple(true)
            linksArea.cursorPosition = linksArea.length
            return false
        }
        urlText = lines.length > 0 ? lines[0] : ""
        urlField.text = urlText
        return true
    }
    onUrlTextChanged: {
        if (urlField.text !== urlText)
            urlField.text = urlText
        if (!isMultiMode)
            followLinkName()
    }

    function open(defaultQueueIndex) {
        const lines = nonBlankLines(urlText)
        if (lines.length > 1) {
            isMultiMode = true
            linksArea.text = urlText
        } else {
            isMultiMode = false
            linksArea.text = ""
        }
        const area = root.screen
        root.x = area.virtualX + Math.max(0, (area.width - root.width) / 2)
        root.y = area.virtualY + Math.max(0, (area.height - root.height) / 2)
        root.show()
        root.raise()
        root.requestActivate()
        focusLinkInput()
        // One turn later the name field takes the focus once, so that its bound text is
        // painted at once, and gives it back.
        Qt.callLater(function() {
            if (!root.visible)
                return
            nameField.forceActiveFocus()
            root.focusLinkInput()
        })

        const queues = app.loadQueues()
        queuesList = queues ? queues : []
        const index = (defaultQueueIndex >= 0 && defaultQueueIndex < queuesList.length) ? defaultQueueIndex : 0
        selectedQueueId = queuesList.length > 0 ? Number(queuesList[index].id) : 1
    }

    function focusLinkInput() {
        if (isMultiMode) {
            linksArea.forceActiveFocus()
        } else {
            urlField.forceActiveFocus()
            urlField.selectAll()
        }
    }

    // The picker opens in front of this window, at the folder it shows. Choosing that folder
    // again changes nothing (it may be the category folder of the default folder).
    function browse() {
        const chosen = app.browseForFolder(shownFolder, root)
        if (!chosen || chosen === shownFolder)
            return
        pathText = chosen
        if (chosen !== app.defaultSaveDir)
            rememberAsDefault = true
    }

    function commit(autoStart) {
        if (rememberAsDefault && pathText.length > 0)
            app.defaultSaveDir = pathText
        if (isMultiMode) {
            const links = parseUrls(linksArea.text)
            if (links.length === 0)
                return
            // The controller adds them a slice at a time, so that the windows keep answering; the
            // main window opens the last one's progress window once it is in (linksAdded).
            app.addDownloads(links, pathText, autoStart, cookies, headers, autoStart ? 0 : selectedQueueId)
            app.showNotification(qsTr("Downloads Added"),
                                 qsTr("Successfully added %1 download links.").arg(links.length))
            dismiss()
            return
        }
        if (!takeLinkText(urlText))
            return
        if (urlText.trim().length === 0)
            return
        if (Routing.isYoutubePlaylist(urlText)) {
            if (host && typeof host.openPlaylistImport === "function")
                host.openPlaylistImport(urlText)
            dismiss()
            return
        }
        requestStart(autoStart)
        dismiss()
    }

    function dismiss() { root.visible = false }

    function showMultiple(multi) {
        isMultiMode = multi
        if (multi)
            linksArea.forceActiveFocus()
        else
            urlField.forceActiveFocus()
    }

    function setName(name) {
        filenameText = name
        const parts = splitName(name)
        filenameBase = parts[0]
        filenameExt = parts[1]
    }

    onFilenameTextChanged: {
        const parts = splitName(filenameText)
        filenameBase = parts[0]
        filenameExt = parts[1]
    }
    // Once: a window system may report the hiding more than once.
    property bool _closedSent: false
    onVisibleChanged: {
        if (!visible && !_closedSent) {
            _closedSent = true
            root.closed()
        }
    }

    title: qsTr("Tovaro - ADD DOWNLOAD")
    flags: Qt.Window | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    color: "transparent"
    visible: false
    width: 600
    minimumWidth: 480
    maximumWidth: 1000
    height: layout.implicitHeight + 2
    minimumHeight: height
    maximumHeight: height

    Component.onCompleted: app.applyWindowDecorations(root)

    Connections {
        target: Theme
        function onThemeChanged() { root.app.applyWindowDecorations(root) }
    }

    component FieldLabel: Text {
        textFormat: Text.PlainText
        font.family: Theme.uiFont
        font.pixelSize: 12
        font.bold: true
        color: Theme.textSecondary
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignLeft
    }

    component FieldFace: Rectangle {
        property bool focused: false
        radius: 8
        color: Theme.controlBg
        border.width: 1
        border.color: focused ? Theme.accent : Theme.controlBorder
    }

    // The focus ring of the window's own controls (the buttons draw theirs).
    component FocusRing: Rectangle {
        property Item target: parent
        objectName: "focusRing"
        anchors.fill: parent
        anchors.margins: -3
        radius: 10
        color: "transparent"
        border.width: 2
        border.color: Theme.accent
        visible: target.activeFocus
    }

    // A view tab: Tab reaches it, Space, Return and Enter choose it.
    component TabButton: Rectangle {
        id: tab
        property string label: ""
        property bool current: false
        signal clicked()
        implicitWidth: tabText.implicitWidth + 28
        implicitHeight: 30
        radius: 8
        color: current ? Theme.alpha(Theme.accent, 0.15) : (tabMouse.containsMouse ? Theme.surfaceHover : "transparent")
        border.width: current ? 1 : 0
        border.color: Theme.accent
        activeFocusOnTab: true
        Accessible.role: Accessible.PageTab
        Accessible.name: label
        Accessible.focusable: true
        Accessible.onPressAction: tab.clicked()
        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                event.accepted = true
                if (!event.isAutoRepeat)
                    tab.clicked()
            }
        }
        FocusRing {}
        Text {
            id: tabText
            anchors.centerIn: parent
            text: tab.label
            textFormat: Text.PlainText
            font.family: Theme.uiFont
            font.pixelSize: 12
            font.bold: tab.current
            color: tab.current ? Theme.accent : Theme.textSecondary
        }
        MouseArea {
            id: tabMouse
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: tab.clicked()
        }
    }

    Rectangle {
        id: frame
        objectName: "addDialogFrame"
        anchors.fill: parent
        radius: 14
        color: Theme.background
        border.width: 1
        border.color: Theme.border
        focus: true
        LayoutMirroring.enabled: root.mirrored
        LayoutMirroring.childrenInherit: true

        // The window's keys: Return and Enter start the download, Escape closes. The links
        // area keeps Return and Enter for its new lines, so they never reach this handler.
        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Escape) {
                event.accepted = true
                root.dismiss()
            } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                event.accepted = true
                root.commit(true)
            }
        }

        ColumnLayout {
            id: layout
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 1
            spacing: 0

            // Title bar: dragging it moves the window.
            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: 40
                MouseArea {
                    anchors.fill: parent
                    onPressed: root.startSystemMove()
                }
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 14
                    anchors.rightMargin: 8
                    spacing: 8
                    Image {
                        Layout.preferredWidth: 18
                        Layout.preferredHeight: 18
                        source: "qrc:/resources/appicon.png"
                        sourceSize: Qt.size(36, 36)
                        fillMode: Image.PreserveAspectFit
                    }
                    Text {
                        Layout.fillWidth: true
                        text: qsTr("Tovaro - ADD DOWNLOAD")
                        textFormat: Text.PlainText
                        font.family: Theme.uiFont
                        font.pixelSize: 12
                        font.bold: true
                        color: Theme.textPrimary
                        horizontalAlignment: Text.AlignLeft
                        elide: Text.ElideRight
                    }
                    Rectangle {
                        objectName: "closeButton"
                        Layout.preferredWidth: 26
                        Layout.preferredHeight: 26
                        radius: 6
                        color: closeMouse.containsMouse ? Theme.alpha(Theme.danger, 0.85) : "transparent"
                        Text {
                            anchors.centerIn: parent
                            text: "✕"
                            font.pixelSize: 12
                            color: closeMouse.containsMouse ? "#FFFFFF" : Theme.textSecondary
                        }
                        MouseArea {
                            id: closeMouse
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: root.dismiss()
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
                Layout.margins: 18
                spacing: 10

                RowLayout {
                    visible: root.isManualAdd
                    spacing: 6
                    TabButton {
                        objectName: "singleTab"
                        label: qsTr("Single Link")
                        current: !root.isMultiMode
                        onClicked: root.showMultiple(false)
                    }
                    TabButton {
                        objectName: "multipleTab"
                        label: qsTr("Multiple Links")
                        current: root.isMultiMode
                        onClicked: root.showMultiple(true)
                    }
                }

                FieldLabel {
                    text: root.isMultiMode ? qsTr("Download URLs (One per line)") : qsTr("Download URL")
                }

                FieldFace {
                    visible: !root.isMultiMode
                    Layout.fillWidth: true
                    Layout.preferredHeight: 36
                    focused: urlField.activeFocus
                    TextField {
                        id: urlField
                        objectName: "urlField"
                        anchors.fill: parent
                        anchors.leftMargin: 4
                        anchors.rightMargin: 4
                        // Kept equal to `urlText` both ways (`takeLinkText` may refuse what was typed).
                        Component.onCompleted: text = root.urlText
                        // A paste arrives whole (a long link, or a list that moves to the
                        // multiple-links view), never cut at the field's usual 32,767 characters.
                        maximumLength: 2147483647
                        onTextChanged: if (text !== root.urlText) root.takeLinkText(text)
                        placeholderText: "https://..."
                        placeholderTextColor: Theme.textMuted
                        color: Theme.textPrimary
                        selectByMouse: true
                        font.family: Theme.uiFont
                        font.pixelSize: 13
                        horizontalAlignment: TextInput.AlignLeft
                        background: Item {}
                        FieldRightClickMenu { objectName: "urlFieldMenu"; offerClear: true }
                    }
                }

                FieldFace {
                    visible: root.isMultiMode
                    Layout.fillWidth: true
                    Layout.preferredHeight: 96
                    focused: linksArea.activeFocus
                    ScrollView {
                        anchors.fill: parent
                        anchors.margins: 2
                        TextArea {
                            id: linksArea
                            objectName: "linksArea"
                            wrapMode: TextEdit.NoWrap
                            placeholderText: qsTr("Paste one link per line:\nhttps://example.com/file1.zip\nhttps://example.com/file2.zip")
                            placeholderTextColor: Theme.textMuted
                            color: Theme.textPrimary
                            selectByMouse: true
                            font.family: Theme.uiFont
                            font.pixelSize: 13
                            horizontalAlignment: TextEdit.AlignLeft
                            background: Item {}
                            FieldRightClickMenu {}
                        }
                    }
                }

                FieldLabel { text: qsTr("Save Path") }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    FieldFace {
                        Layout.fillWidth: true
                        Layout.preferredHeight: 36
                        Text {
                            objectName: "pathLabel"
                            anchors.fill: parent
                            anchors.leftMargin: 10
                            anchors.rightMargin: 10
                            verticalAlignment: Text.AlignVCenter
                            horizontalAlignment: Text.AlignLeft
                            text: root.shownFolder
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            font.family: Theme.uiFont
                            font.pixelSize: 13
                            color: Theme.textPrimary
                        }
                    }
                    ActionButton {
                        objectName: "browseButton"
                        label: "\uD83D\uDCC1 " + qsTr("Browse...")
                        Layout.preferredHeight: 36
                        onClicked: root.browse()
                    }
                }

                // "Always download to this folder": a click or Space toggles it, Tab reaches it.
                Item {
                    id: rememberRow
                    objectName: "rememberRow"
                    implicitWidth: rememberContent.implicitWidth
                    implicitHeight: rememberContent.implicitHeight
                    activeFocusOnTab: true
                    Accessible.role: Accessible.CheckBox
                    Accessible.name: rememberText.text
                    Accessible.checkable: true
                    Accessible.checked: root.rememberAsDefault
                    Accessible.focusable: true
                    Accessible.onToggleAction: root.rememberAsDefault = !root.rememberAsDefault
                    Accessible.onPressAction: root.rememberAsDefault = !root.rememberAsDefault
                    Keys.onPressed: (event) => {
                        if (event.key === Qt.Key_Space) {
                            event.accepted = true
                            if (!event.isAutoRepeat)
                                root.rememberAsDefault = !root.rememberAsDefault
                        }
                    }
                    FocusRing { radius: 6 }
                    TapHandler {
                        onTapped: root.rememberAsDefault = !root.rememberAsDefault
                    }
                    Row {
                        id: rememberContent
                        spacing: 8
                        Rectangle {
                            id: rememberBox
                            objectName: "rememberBox"
                            width: 16
                            height: 16
                            radius: 4
                            anchors.verticalCenter: parent.verticalCenter
                            color: root.rememberAsDefault ? Theme.accent : "transparent"
                            border.width: 1
                            border.color: root.rememberAsDefault ? Theme.accent : Theme.controlBorder
                            LineIcon {
                                anchors.centerIn: parent
                                width: 12
                                height: 12
                                kind: "tick"
                                color: "#FFFFFF"
                                visible: root.rememberAsDefault
                            }
                        }
                        Text {
                            id: rememberText
                            anchors.verticalCenter: parent.verticalCenter
                            text: qsTr("Always download to this folder")
                            textFormat: Text.PlainText
                            font.family: Theme.uiFont
                            font.pixelSize: 12
                            color: Theme.textSecondary
                        }
                    }
                }

                FieldLabel {
                    visible: !root.isMultiMode
                    text: qsTr("Filename")
                }

                // The name field and the extension pill. Placed by anchors: a row layout that
                // the multiple-links view hid once no longer moved its field aside when the pill
                // came (the pill stayed at no width over the field's end).
                Item {
                    id: nameRow
                    visible: !root.isMultiMode
                    Layout.fillWidth: true
                    Layout.preferredHeight: 36
                    FieldFace {
                        anchors.left: parent.left
                        anchors.right: extensionPill.left
                        anchors.rightMargin: extensionPill.width > 0 ? 8 : 0
                        height: parent.height
                        focused: nameField.activeFocus
                        TextField {
                            id: nameField
                            objectName: "nameField"
                            anchors.fill: parent
                            anchors.leftMargin: 4
                            anchors.rightMargin: 4
                            text: root.filenameBase
                            onTextEdited: root.filenameBase = text
                            placeholderText: qsTr("file")
                            placeholderTextColor: Theme.textMuted
                            color: Theme.textPrimary
                            selectByMouse: true
                            font.family: Theme.uiFont
                            font.pixelSize: 13
                            horizontalAlignment: TextInput.AlignLeft
                            background: Item {}
                            FieldRightClickMenu {}
                        }
                    }
                    Rectangle {
                        id: extensionPill
                        objectName: "extensionPill"
                        // Always in the row (the name may change while the window is open), of no
                        // width while there is no extension.
                        readonly property bool shown: root.filenameExt.length > 0
                        visible: true
                        opacity: shown ? 1 : 0
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        height: 28
                        width: shown ? extText.implicitWidth + 18 : 0
                        radius: 14
                        color: Theme.alpha(Theme.accent, 0.15)
                        border.width: 1
                        border.color: Theme.alpha(Theme.accent, 0.5)
                        Text {
                            id: extText
                            anchors.centerIn: parent
                            text: root.filenameExt
                            textFormat: Text.PlainText
                            font.family: Theme.uiFont
                            font.pixelSize: 12
                            font.bold: true
                            color: Theme.accent
                        }
                    }
                }

                RowLayout {
                    visible: !root.isMultiMode
                    spacing: 6
                    Text {
                        text: qsTr("File Size") + ":"
                        textFormat: Text.PlainText
                        font.family: Theme.uiFont
                        font.pixelSize: 12
                        font.bold: true
                        color: Theme.textSecondary
                    }
                    Text {
                        objectName: "sizeLabel"
                        text: root.sizeText(root.sizeHint)
                        textFormat: Text.PlainText
                        font.family: Theme.uiFont
                        font.pixelSize: 12
                        color: Theme.textPrimary
                    }
                }

                RowLayout {
                    Layout.fillWidth: true
                    Layout.topMargin: 6
                    spacing: 8
                    Item { Layout.fillWidth: true }
                    ActionButton {
                        objectName: "laterButton"
                        label: qsTr("Download Later")
                        onClicked: root.commit(false)
                    }
                    ActionButton {
                        objectName: "startButton"
                        label: qsTr("Start Download")
                        primary: true
                        onClicked: root.commit(true)
                    }
                    ActionButton {
                        objectName: "cancelButton"
                        label: qsTr("Cancel")
                        onClicked: root.dismiss()
                    }
                }
            }
        }
    }
}
