import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "TorrentTree.js" as TorrentTree

// The modal dialog that shows a torrent file or magnet link before it is added: the files in a
// folder tree to pick from, the save folder and sequential download; "Start Download" adds the
// torrent at once, "Queue" puts it in the torrent queue. Setting `torrentPathOrMagnet` reads the
// details once; `reload()` reads them again for the same path (the controller announces a file
// again once it is ready). The main window loads it on demand, sets the path and opens it.
Popup {
    id: root
    objectName: "torrentImportDialog"

    // The controller and the main window; the tests put stand-ins here.
    property var app: App
    property var host: (typeof mainWindow !== "undefined" && mainWindow) ? mainWindow : null

    property string torrentPathOrMagnet: ""
    // Shown as the folder the files go to: with the default folder that is its Torrents folder.
    property string savePath: defaultTorrentFolder()
    property bool sequential: false
    property bool forceFresh: false
    readonly property bool isMagnet: torrentPathOrMagnet.toLowerCase().startsWith("magnet:")
    property string torrentName: "Retrieving metadata..."
    property string torrentSize: ""
    // Set with the tree, before anything reads it (a binding could lag behind it).
    property int fileCount: 0
    property var torrentTrackers: []
    // "IMPORTED", "CONFIGURING" or "READY_TO_DOWNLOAD".
    property string importState: "IMPORTED"
    property bool isLoadingMetadata: false
    property int selectedCount: 0
    readonly property bool isSavePathValid: app.validateSavePath(savePath)

    readonly property bool isInvalid: torrentName === "INVALID_TORRENT_CONTENT" && fileCount === 0
    readonly property bool hasSomethingToDownload: isMagnet || (fileCount > 0 && selectedCount > 0)
    readonly property bool canStart: isSavePathValid && hasSomethingToDownload
    readonly property bool rightToLeft: app.language !== "en"
    readonly property real scaleFactor: host && host.scaleFactor ? host.scaleFactor : 1.0

    // The sorted rows of every file and folder as columns (the controller's tree of the files),
    // the selection (TorrentTree's, by file index and by row), the collapsed folders (1 by row
    // position) and the positions of the rows in view. The rows read them by position; `revision`
    // tells them that the selection or the collapsed folders changed.
    property var fileTree: TorrentTree.importTree(null)
    property var _selection: TorrentTree.newSelection(fileTree, true)
    property var _collapsed: new Uint8Array(0)
    property var visibleRows: new Int32Array(0)
    property int revision: 0

    // Where a torrent added with the default folder is saved (the controller sorts it into the
    // Torrents folder); a default folder of the user's own is kept as it is.
    function defaultTorrentFolder() {
        return String(app.resolveSavePath("", app.defaultSaveDir, true))
    }

    // Reads the details of the current path and selects every file.
    function reload() {
        if (torrentPathOrMagnet.length === 0)
            return
        isLoadingMetadata = true
        importState = "IMPORTED"
        const info = app.getTorrentDetails(torrentPathOrMagnet) || {}
        const name = info.name === undefined || info.name === null ? "" : String(info.name)
        torrentName = name.length > 0 ? name : qsTr("Unknown Torrent")
        torrentSize = info.totalSize === undefined || info.totalSize === null ? "" : String(info.totalSize)
        useTree(TorrentTree.importTree(info.tree))
        torrentTrackers = info.trackers ? info.trackers : []
        savePath = defaultTorrentFolder()
        isLoadingMetadata = false
        updateRows()
    }

    function updateRows() {
        if (!isLoadingMetadata)
            visibleRows = TorrentTree.visibleRows(fileTree, _collapsed)
        ++revision
    }

    function updateSelection() {
        selectedCount = _selection.count
        ++revision
    }

    // The selected file indices in the torrent's file order.
    function selectedIndices() {
        return TorrentTree.selectedIndices(_selection)
    }

    // The choice as the controller takes it: one byte per file index, 1 for a selected file.
    function chosenFiles() {
        return _selection.byIndex.buffer
    }

    // 0 none, 1 some, 2 all of the files of the row at `position`.
    function rowState(position) {
        return TorrentTree.rowState(fileTree, _selection, position)
    }

    // A file row's box selects or deselects the file; a folder's selects all its files unless
    // all are selected, which it deselects.
    function toggleRow(position) {
        if (position < 0 || position >= fileTree.rowCount)
            return
        TorrentTree.toggleRow(fileTree, _selection, position)
        updateSelection()
        handleUserAction()
    }

    function setAllSelected(on) {
        TorrentTree.selectAll(fileTree, _selection, on)
        updateSelection()
        handleUserAction()
    }

    function selectAll() {
        setAllSelected(true)
    }

    function deselectAll() {
        setAllSelected(false)
    }

    function toggleCollapsed(position) {
        if (position < 0 || position >= _collapsed.length || fileTree.isFolder[position] !== 1)
            return
        _collapsed[position] = _collapsed[position] === 1 ? 0 : 1
        updateRows()
    }

    function handleUserAction() {
        if (!isLoadingMetadata && importState === "IMPORTED")
            importState = "CONFIGURING"
        updateState()
    }

    function updateState() {
        if (isLoadingMetadata || importState === "IMPORTED")
            return
        importState = isSavePathValid && hasSomethingToDownload ? "READY_TO_DOWNLOAD" : "CONFIGURING"
    }

    function startDownload(queueIt) {
        if (!canStart)
            return
        const chosen = chosenFiles()
        if (queueIt)
            app.startChosenTorrentDownload(torrentPathOrMagnet, savePath, chosen, sequential, forceFresh, true, true)
        else
            app.startChosenTorrentDownload(torrentPathOrMagnet, savePath, chosen, sequential, forceFresh)
        close()
        if (host)
            host.currentPage = 3
    }

    function browse() {
        const folder = app.browseForFolder(savePath)
        if (folder && String(folder).length > 0)
            savePath = String(folder)
    }

    // The marker names of the details, as the user reads them.
    function shownName(name) {
        switch (name) {
        case "Retrieving metadata...": return qsTr("Retrieving metadata...")
        case "Preparing torrent file...": return qsTr("Preparing torrent file...")
        case "Waiting for download completion...": return qsTr("Waiting for download completion...")
        }
        return name
    }

    function shownSize(size) {
        return size === "Unknown" ? qsTr("Unknown") : size
    }

    onTorrentPathOrMagnetChanged: reload()
    // Takes the tree of new details: every row shown, every file selected.
    function useTree(tree) {
        // No row reads the new columns through an old position.
        visibleRows = new Int32Array(0)
        fileTree = tree
        fileCount = tree.fileCount
        _selection = TorrentTree.newSelection(tree, true)
        _collapsed = new Uint8Array(tree.rowCount)
        updateRows()
        updateSelection()
    }

    parent: Overlay.overlay
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: 0
    // 560 by 480 at the window's own size; the caps grow with the scale of its texts, so a
    // maximised window on a large screen shows the same content, not a cut one.
    readonly property real sizeScale: Math.max(1, scaleFactor / 1.15)
    width: Math.max(200, Math.min((host ? host.width : (parent ? parent.width : 600)) - 40, Math.round(560 * sizeScale)))
    height: Math.max(200, Math.min((host ? host.height : (parent ? parent.height : 520)) - 40, Math.round(480 * sizeScale)))

    onAboutToShow: {
        if (parent) {
            x = Math.round((parent.width - width) / 2)
            y = Math.round((parent.height - height) / 2)
        }
    }

    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.45) }

    background: Rectangle {
        radius: 14
        color: Theme.background
        border.width: 1
        border.color: Theme.border
        GlassCardBackground { radius: 14 }
    }

    // The line height of the 12-pixel texts at the window's scale: the rows take theirs from it.
    FontMetrics {
        id: rowMetrics
        font.family: Theme.uiFont
        font.pixelSize: 12 * root.scaleFactor
        font.bold: true
    }

    component SmallText: Text {
        textFormat: Text.PlainText
        font.family: Theme.uiFont
        font.pixelSize: 12 * root.scaleFactor
        color: Theme.textSecondary
    }

    component LinkText: Text {
        id: link
        signal clicked()
        textFormat: Text.PlainText
        font.family: Theme.uiFont
        font.pixelSize: 12 * root.scaleFactor
        font.bold: true
        font.underline: linkMouse.containsMouse
        color: Theme.accent
        MouseArea {
            id: linkMouse
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: link.clicked()
        }
    }

    contentItem: Item {
        LayoutMirroring.enabled: root.rightToLeft
        LayoutMirroring.childrenInherit: true

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 1
            spacing: 0

            // Header: dragging it moves the dialog.
            Item {
                objectName: "header"
                Layout.fillWidth: true
                Layout.preferredHeight: Math.max(70, Math.ceil(headerLines.implicitHeight) + 24)

                MouseArea {
                    id: dragArea
                    property point pressPoint: Qt.point(0, 0)
                    anchors.fill: parent
                    cursorShape: Qt.SizeAllCursor
                    onPressed: (mouse) => { pressPoint = Qt.point(mouse.x, mouse.y) }
                    onPositionChanged: (mouse) => {
                        if (!pressed)
                            return
                        root.x += mouse.x - pressPoint.x
                        root.y += mouse.y - pressPoint.y
                    }
                }

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 18
                    anchors.rightMargin: 18
                    spacing: 12

                    Rectangle {
                        Layout.preferredWidth: 38
                        Layout.preferredHeight: 38
                        radius: 10
                        color: Theme.alpha(Theme.accent, 0.15)
                        LineIcon {
                            anchors.centerIn: parent
                            width: 20
                            height: 20
                            kind: root.isMagnet ? "magnet" : "arrow-down"
                            color: Theme.accent
                        }
                    }

                    ColumnLayout {
                        id: headerLines
                        Layout.fillWidth: true
                        spacing: 4
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 8
                            Text {
                                objectName: "dialogTitle"
                                Layout.fillWidth: true
                                text: qsTr("Import BitTorrent Download")
                                textFormat: Text.PlainText
                                font.family: Theme.uiFont
                                font.pixelSize: 15 * root.scaleFactor
                                font.bold: true
                                color: Theme.textPrimary
                                horizontalAlignment: Text.AlignLeft
                                elide: Text.ElideRight
                            }
                            Rectangle {
                                objectName: "stateBadge"
                                readonly property color tone: root.isInvalid ? Theme.danger
                                                            : root.importState === "READY_TO_DOWNLOAD" ? Theme.success
                                                            : root.importState === "CONFIGURING" ? Theme.warning : Theme.accent
                                readonly property string text: badgeText.text
                                Layout.preferredHeight: Math.max(22, Math.ceil(badgeText.implicitHeight) + 6)
                                Layout.preferredWidth: badgeText.implicitWidth + 16
                                radius: 11
                                color: Theme.alpha(tone, 0.16)
                                border.width: 1
                                border.color: Theme.alpha(tone, 0.5)
                                Text {
                                    id: badgeText
                                    anchors.centerIn: parent
                                    text: root.isInvalid ? qsTr("INVALID")
                                        : root.importState === "READY_TO_DOWNLOAD" ? qsTr("READY TO DOWNLOAD")
                                        : root.importState === "CONFIGURING" ? qsTr("CONFIGURING") : qsTr("IMPORTED")
                                    textFormat: Text.PlainText
                                    font.family: Theme.uiFont
                                    font.pixelSize: 10 * root.scaleFactor
                                    font.bold: true
                                    color: parent.tone
                                }
                            }
                        }
                        Text {
                            objectName: "nameLine"
                            Layout.fillWidth: true
                            // An invalid file has no name or size to show: the line says what it is.
                            text: root.isInvalid ? qsTr("Invalid torrent file")
                                                 : root.shownName(root.torrentName) + " (" + root.shownSize(root.torrentSize) + ")"
                            textFormat: Text.PlainText
                            font.family: Theme.uiFont
                            font.pixelSize: 12 * root.scaleFactor
                            color: Theme.textSecondary
                            horizontalAlignment: Text.AlignLeft
                            elide: Text.ElideMiddle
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
                Layout.margins: 16
                spacing: 10

                // Save row.
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    SmallText {
                        text: qsTr("Save To:")
                        color: Theme.textPrimary
                        font.bold: true
                    }
                    Rectangle {
                        objectName: "saveFieldBox"
                        Layout.fillWidth: true
                        Layout.preferredHeight: Math.max(34, Math.ceil(saveField.contentHeight) + 14)
                        radius: 8
                        color: Theme.controlBg
                        border.width: root.isSavePathValid && !saveField.activeFocus ? 1 : 2
                        border.color: !root.isSavePathValid ? Theme.danger
                                    : saveField.activeFocus ? Theme.accent : Theme.controlBorder
                        TextField {
                            id: saveField
                            objectName: "saveField"
                            anchors.fill: parent
                            anchors.leftMargin: 4
                            anchors.rightMargin: 4
                            text: root.savePath
                            color: Theme.textPrimary
                            selectByMouse: true
                            font.family: Theme.uiFont
                            font.pixelSize: 12 * root.scaleFactor
                            horizontalAlignment: TextInput.AlignLeft
                            // A path reads left to right, also in a mirrored window.
                            LayoutMirroring.enabled: false
                            background: Item {}
                            onTextEdited: {
                                root.savePath = text
                                root.handleUserAction()
                            }
                            // Shown, not edited, the folder reads from its start (a field
                            // scrolls to its cursor, which a new text puts at the end).
                            onTextChanged: if (!activeFocus) cursorPosition = 0
                            onActiveFocusChanged: if (!activeFocus) cursorPosition = 0
                            FieldRightClickMenu {}
                        }
                    }
                    ActionButton {
                        objectName: "browseButton"
                        label: qsTr("Browse")
                        implicitHeight: 34
                        onClicked: root.browse()
                    }
                }
                SmallText {
                    objectName: "invalidPathText"
                    Layout.fillWidth: true
                    visible: !root.isSavePathValid
                    text: qsTr("Invalid download path or directory is not writable.")
                    color: Theme.danger
                    horizontalAlignment: Text.AlignLeft
                    elide: Text.ElideRight
                }

                // Options row.
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    SmallText {
                        text: qsTr("Sequential Download:")
                        color: Theme.textPrimary
                    }
                    ToggleSwitch {
                        objectName: "sequentialSwitch"
                        checked: root.sequential
                        accessibleName: qsTr("Download in sequential order")
                        onToggled: (value) => {
                            root.sequential = value
                            root.handleUserAction()
                        }
                    }
                    Item { Layout.fillWidth: true }
                    SmallText {
                        visible: root.torrentTrackers.length > 0
                        text: qsTr("Trackers:")
                    }
                    SmallText {
                        objectName: "trackerCount"
                        visible: root.torrentTrackers.length > 0
                        text: String(root.torrentTrackers.length)
                        color: Theme.textPrimary
                        font.bold: true
                    }
                }

                // Files panel.
                Rectangle {
                    objectName: "filesPanel"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    radius: 10
                    color: Theme.realGlass ? Qt.rgba(1, 1, 1, 0.04) : Theme.surface
                    border.width: 1
                    border.color: Theme.border
                    clip: true

                    Text {
                        objectName: "emptyText"
                        anchors.centerIn: parent
                        width: parent.width - 32
                        visible: root.fileCount === 0
                        text: root.isInvalid
                              ? qsTr("Failed to parse torrent file.\nThe downloaded file is invalid, corrupt, or is a webpage instead of a torrent.\nVerify that the download link is correct and doesn't require login.")
                              : root.isMagnet ? qsTr("Magnet link detected.\nFiles will be resolved after starting download.")
                                              : qsTr("No files found.")
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        horizontalAlignment: Text.AlignHCenter
                        font.family: Theme.uiFont
                        font.pixelSize: 12 * root.scaleFactor
                        color: root.isInvalid ? Theme.danger : Theme.textSecondary
                    }

                    ColumnLayout {
                        anchors.fill: parent
                        anchors.margins: 1
                        spacing: 0
                        visible: root.fileCount > 0

                        RowLayout {
                            Layout.fillWidth: true
                            Layout.preferredHeight: Math.max(34, Math.ceil(rowMetrics.height) + 12)
                            Layout.leftMargin: 12
                            Layout.rightMargin: 12
                            spacing: 8
                            SmallText {
                                Layout.fillWidth: true
                                text: qsTr("Torrent Files List")
                                color: Theme.textPrimary
                                font.bold: true
                                horizontalAlignment: Text.AlignLeft
                                elide: Text.ElideRight
                            }
                            LinkText {
                                objectName: "selectAllLink"
                                text: qsTr("Select All")
                                onClicked: root.selectAll()
                            }
                            SmallText { text: "|"; color: Theme.textMuted }
                            LinkText {
                                objectName: "deselectAllLink"
                                text: qsTr("Deselect All")
                                onClicked: root.deselectAll()
                            }
                            SmallText { text: "|"; color: Theme.textMuted }
                            SmallText {
                                objectName: "selectionCount"
                                text: root.selectedCount + " / " + root.fileCount + " " + qsTr("Selected")
                            }
                        }
                        Rectangle {
                            Layout.fillWidth: true
                            Layout.preferredHeight: 1
                            color: Theme.border
                        }

                        ListView {
                            id: treeView
                            objectName: "treeView"
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            clip: true
                            boundsBehavior: Flickable.StopAtBounds
                            // A count: every row reads its columns by position, so no
                            // list of rows is ever made.
                            model: root.visibleRows.length
                            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

                            delegate: Rectangle {
                                id: row
                                required property int index
                                readonly property var tree: root.fileTree
                                readonly property int position: index < root.visibleRows.length ? root.visibleRows[index] : -1
                                readonly property bool isFolder: position >= 0 && tree.isFolder[position] === 1
                                readonly property int depth: position >= 0 ? tree.depth[position] : 0
                                readonly property string name: position >= 0 ? TorrentTree.rowName(tree, position) : ""
                                readonly property bool collapsed: root.revision >= 0 && isFolder && root._collapsed[position] === 1
                                readonly property int checkState: root.revision >= 0 && position >= 0 ? root.rowState(position) : 0
                                objectName: "row:" + (position >= 0 ? TorrentTree.rowPath(tree, position) : "")
                                width: ListView.view.width
                                height: Math.max(36, Math.ceil(rowMetrics.height) + 12)
                                color: rowMouse.containsMouse ? Theme.surfaceHover
                                     : index % 2 === 1 ? Theme.alpha(Theme.textPrimary, 0.03) : "transparent"

                                MouseArea {
                                    id: rowMouse
                                    anchors.fill: parent
                                    hoverEnabled: true
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: {
                                        if (row.isFolder)
                                            root.toggleCollapsed(row.position)
                                        else
                                            root.toggleRow(row.position)
                                    }
                                }

                                RowLayout {
                                    anchors.fill: parent
                                    anchors.leftMargin: 10 + 16 * row.depth
                                    anchors.rightMargin: 12
                                    spacing: 6

                                    Text {
                                        objectName: "arrow"
                                        Layout.preferredWidth: 14
                                        text: !row.isFolder ? "" : !row.collapsed ? "▼" : root.rightToLeft ? "◀" : "▶"
                                        textFormat: Text.PlainText
                                        font.pixelSize: 10 * root.scaleFactor
                                        color: Theme.textSecondary
                                        horizontalAlignment: Text.AlignHCenter
                                    }
                                    Rectangle {
                                        objectName: "checkBox"
                                        readonly property string mark: row.checkState === 2 ? "✓" : row.checkState === 1 ? "−" : ""
                                        Layout.preferredWidth: 18
                                        Layout.preferredHeight: 18
                                        radius: 5
                                        color: row.checkState > 0 ? Theme.accent : "transparent"
                                        border.width: row.checkState > 0 ? 0 : 1
                                        border.color: Theme.controlBorder
                                        Text {
                                            anchors.centerIn: parent
                                            text: parent.mark
                                            textFormat: Text.PlainText
                                            font.pixelSize: 12
                                            font.bold: true
                                            color: "#FFFFFF"
                                        }
                                        MouseArea {
                                            anchors.fill: parent
                                            anchors.margins: -4
                                            cursorShape: Qt.PointingHandCursor
                                            onClicked: root.toggleRow(row.position)
                                        }
                                    }
                                    LineIcon {
                                        Layout.preferredWidth: 16
                                        Layout.preferredHeight: 16
                                        kind: row.isFolder ? "folder" : "document"
                                        color: row.isFolder ? Theme.warning : Theme.textSecondary
                                    }
                                    Text {
                                        Layout.fillWidth: true
                                        text: row.name
                                        textFormat: Text.PlainText
                                        font.family: Theme.uiFont
                                        font.pixelSize: 12 * root.scaleFactor
                                        font.bold: row.isFolder
                                        color: Theme.textPrimary
                                        horizontalAlignment: Text.AlignLeft
                                        elide: Text.ElideRight
                                    }
                                    Text {
                                        objectName: "sizeText"
                                        visible: !row.isFolder
                                        text: row.isFolder || row.position < 0 ? "" : root.app.humanSize(row.tree.size[row.position])
                                        textFormat: Text.PlainText
                                        font.family: Theme.uiFont
                                        font.pixelSize: 11 * root.scaleFactor
                                        color: Theme.textSecondary
                                    }
                                }
                            }
                        }
                    }
                }

                // Buttons.
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    ActionButton {
                        objectName: "cancelButton"
                        label: qsTr("Cancel")
                        onClicked: root.close()
                    }
                    Item { Layout.fillWidth: true }
                    ActionButton {
                        objectName: "queueButton"
                        label: qsTr("Queue")
                        enabled: root.canStart
                        onClicked: root.startDownload(true)
                    }
                    ActionButton {
                        objectName: "startButton"
                        label: qsTr("Start Download")
                        primary: true
                        enabled: root.canStart
                        onClicked: root.startDownload(false)
                    }
                }
            }
        }
    }
}
