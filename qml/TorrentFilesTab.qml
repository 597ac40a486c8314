import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "TorrentPage.js" as Torrents

// The files tab of the torrent page's details panel: "Select All", "Deselect All", the total
// size and the file tree with a check box, an icon, the name, the progress and the size of
// every row; the waiting or empty text without files.
ColumnLayout {
    id: tab
    spacing: 4

    // The torrent page: its selected task, file list, tree rows and file commands.
    property var page: null
    readonly property alias fileTree: fileTree

    RowLayout {
        Layout.fillWidth: true
        visible: page.fileCount > 0
        spacing: 6
        ActionButton {
            objectName: "selectAllFiles"
            implicitHeight: 26
            label: qsTr("Select All")
            onClicked: page.setAllFiles(4)
        }
        ActionButton {
            objectName: "deselectAllFiles"
            implicitHeight: 26
            label: qsTr("Deselect All")
            onClicked: page.setAllFiles(0)
        }
        Item { Layout.fillWidth: true }
        TorrentCaption {
            text: qsTr("Total Size: ") + Torrents.ltr(page.selectedTask && page.selectedTask.size ? page.selectedTask.size : "")
        }
    }
    ListView {
        id: fileTree
        objectName: "fileTree"
        Layout.fillWidth: true
        Layout.fillHeight: true
        visible: page.fileCount > 0
        clip: true
        // A count: each delegate in view reads its row from the page's columns.
        model: page.fileRows.length
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        // The rows brought into view get their progress at once, not at the next refresh.
        onMovementEnded: page.refreshFileProgress()
        delegate: Item {
            id: fileRow
            required property int index
            readonly property var row: page.row(index) || ({ isFolder: false, name: "", depth: 0, size: 0, index: -1 })
            readonly property real progress: page.progressRevision >= 0 && page.fileRowProgress
                                             && index < page.fileRowProgress.length ? page.fileRowProgress[index] : 0
            // 0 empty, 1 some files below a folder, 2 checked.
            readonly property int boxState: page.selectionRevision >= 0 ? page.rowState(index) : 0
            width: fileTree.width
            height: 30
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: fileRow.row.depth * 16
                anchors.rightMargin: 8
                spacing: 6
                Rectangle {
                    objectName: "fileCheckBox"
                    Layout.preferredWidth: 16
                    Layout.preferredHeight: 16
                    width: 16
                    height: 16
                    radius: 4
                    color: fileRow.boxState === 2 ? Theme.accent
                                                  : fileRow.boxState === 1 ? Theme.alpha(Theme.accent, 0.35) : "transparent"
                    border.width: 1
                    border.color: fileRow.boxState !== 0 ? Theme.accent : Theme.textMuted
                    Text {
                        objectName: "fileCheckMark"
                        anchors.centerIn: parent
                        // A folder with some of its files ticked shows a dash.
                        text: fileRow.boxState === 1 ? "–" : "✓"
                        visible: fileRow.boxState !== 0
                        font.pixelSize: 11
                        font.bold: true
                        color: Theme.accentText
                    }
                    MouseArea {
                        anchors.fill: parent
                        anchors.margins: -4
                        cursorShape: Qt.PointingHandCursor
                        onClicked: fileRow.row.isFolder ? page.toggleFolder(fileRow.index)
                                                              : page.setFileChecked(fileRow.row.index, fileRow.boxState !== 2)
                    }
                }
                Text {
                    text: Torrents.fileIcon(fileRow.row.name, fileRow.row.isFolder)
                    font.pixelSize: 13
                }
                Text {
                    objectName: "fileName"
                    Layout.fillWidth: true
                    // Next to its check box and icon in either direction.
                    horizontalAlignment: Text.AlignLeft
                    text: fileRow.row.name
                    textFormat: Text.PlainText
                    font.family: Theme.uiFont
                    font.pixelSize: 11 * page.s
                    font.bold: fileRow.row.isFolder
                    color: Theme.textPrimary
                    elide: Text.ElideRight
                }
                Row {
                    id: barBox
                    spacing: 6
                    visible: !fileRow.row.isFolder && fileRow.boxState === 2 && fileRow.progress > 0
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 36
                        height: 4
                        radius: 2
                        color: Theme.alpha(Theme.textMuted, 0.25)
                        Rectangle {
                            width: parent.width * Math.min(1, fileRow.progress)
                            height: parent.height
                            radius: 2
                            color: Theme.accent
                        }
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: Torrents.ltr(Math.round(fileRow.progress * 100) + "%")
                        font.pixelSize: 10 * page.s
                        color: Theme.textSecondary
                    }
                }
                Text {
                    id: sizeText
                    text: Torrents.formatSize(fileRow.row.size)
                    textFormat: Text.PlainText
                    font.family: Theme.uiFont
                    font.pixelSize: 10 * page.s
                    color: Theme.textMuted
                }
            }
        }
    }
    Column {
        objectName: "noFiles"
        Layout.fillWidth: true
        Layout.fillHeight: true
        visible: page.fileCount === 0
        spacing: 6
        readonly property bool waiting: page.selectedTask !== null
                                        && (String(page.selectedTask.url).toLowerCase().startsWith("magnet:")
                                            || page.selectedTask.status === "READY")
        readonly property bool magnet: page.selectedTask !== null
                                       && String(page.selectedTask.url).toLowerCase().startsWith("magnet:")
        Item { width: 1; height: 16 }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "🌀"
            font.pixelSize: 26
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: parent.waiting ? qsTr("Retrieving torrent metadata... Please wait.") : qsTr("No files found.")
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.family: Theme.uiFont
            font.pixelSize: 12 * page.s
            font.bold: true
            color: Theme.textPrimary
        }
        TorrentCaption {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            elide: Text.ElideNone
            text: parent.magnet ? qsTr("Connecting to peers to download metadata block...")
                                : qsTr("This torrent contains no downloadable files.")
            color: Theme.textMuted
        }
    }
}
