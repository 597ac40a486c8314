import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "TorrentPage.js" as Torrents

// The torrent page's details panel: the selected torrent's folder, name, status and speed
// limit, its commands and speeds, and the tabs of its files and its network.
Rectangle {
    id: panel
    objectName: "detailsPanel"

    // The torrent page: its selection, its controller and task list, its scale.
    property var page: null
    readonly property alias fileTree: filesTab.fileTree
    readonly property alias speedLimitField: speedLimitField

    radius: 14
    color: Theme.alpha(Theme.surface, 0.6)
    border.width: 1
    border.color: Theme.border

    Column {
        objectName: "noSelection"
        anchors.centerIn: parent
        width: parent.width - 40
        spacing: 8
        visible: page.selectedTask === null
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "🌀"
            font.pixelSize: 34
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("Torrent Details")
            textFormat: Text.PlainText
            font.family: Theme.uiFont
            font.pixelSize: 15 * page.s
            font.bold: true
            color: Theme.textPrimary
        }
        TorrentCaption {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            elide: Text.ElideNone
            text: qsTr("Select a torrent job from the left panel to monitor active seeds, DHT networking, UPnP configurations, and sequential stream toggle.")
            color: Theme.textMuted
        }
    }

    ColumnLayout {
        id: selectionDetails
        objectName: "selectionDetails"
        anchors.fill: parent
        anchors.margins: 12
        spacing: 6
        visible: page.selectedTask !== null
        readonly property var task: page.selectedTask ? page.selectedTask : ({})

        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            TorrentCaption { text: qsTr("Download Location:") }
            TorrentCaption {
                Layout.fillWidth: true
                text: selectionDetails.task.savePath !== undefined ? String(selectionDetails.task.savePath) : ""
                elide: Text.ElideMiddle
                color: Theme.textPrimary
            }
            TorrentGlyphButton {
                implicitHeight: 26
                icon: "📁"
                label: qsTr("Open Folder")
                onClicked: page.taskModel.openFolder(page.selectedTaskId)
            }
        }
        Text {
            objectName: "detailsName"
            Layout.fillWidth: true
            text: selectionDetails.task.name !== undefined ? String(selectionDetails.task.name) : ""
            textFormat: Text.PlainText
            font.family: Theme.uiFont
            font.pixelSize: 14 * page.s
            font.bold: true
            color: Theme.textPrimary
            elide: Text.ElideMiddle
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            TorrentCaption {
                objectName: "detailsStatus"
                text: qsTr("Status: ") + (selectionDetails.task.status !== undefined ? page.app.trans(selectionDetails.task.status) : "")
            }
            Item { Layout.fillWidth: true }
            TorrentCaption { text: qsTr("Speed Limit (KB/s):") }
            TextField {
                id: speedLimitField
                objectName: "speedLimitField"
                Layout.preferredWidth: Math.round(84 * page.s)
                // The scaled digits and a little air above and below them.
                Layout.preferredHeight: Math.max(26, Math.ceil(contentHeight) + topPadding + bottomPadding)
                topPadding: 4
                bottomPadding: 4
                text: String(page.selectedSpeedLimit)
                placeholderText: "0 (" + qsTr("unlimited") + ")"
                placeholderTextColor: Theme.textMuted
                color: Theme.textPrimary
                font.family: Theme.uiFont
                font.pixelSize: 11 * page.s
                inputMethodHints: Qt.ImhDigitsOnly
                onEditingFinished: page.commitSpeedLimit(text)
                background: Rectangle {
                    radius: 6
                    color: Theme.surface
                    border.width: 1
                    border.color: speedLimitField.activeFocus ? Theme.accent : Theme.border
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            readonly property string status: selectionDetails.task.status !== undefined ? selectionDetails.task.status : ""
            ActionButton {
                objectName: "resumeButton"
                visible: parent.status === "PAUSED" || parent.status === "IMPORTED"
                implicitHeight: 30
                primary: true
                label: qsTr("Resume")
                onClicked: page.resumeSelected()
            }
            ActionButton {
                objectName: "pauseButton"
                visible: !(parent.status === "PAUSED" || parent.status === "IMPORTED")
                implicitHeight: 30
                label: qsTr("Pause")
                onClicked: page.pauseSelected()
            }
            ActionButton {
                implicitHeight: 30
                label: qsTr("Open Folder")
                onClicked: page.taskModel.openFolder(page.selectedTaskId)
            }
            ActionButton {
                objectName: "removeButton"
                implicitHeight: 30
                danger: true
                label: qsTr("Remove")
                onClicked: page.openDeleteDialog(page.selectedTaskId)
            }
            Item { Layout.fillWidth: true }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            TorrentInfoCard {
                Layout.fillWidth: true
                caption: qsTr("DOWNLOAD SPEED")
                value: page.selectedTask && page.selectedTask.speed ? page.selectedTask.speed : "0 B/s"
            }
            TorrentInfoCard {
                Layout.fillWidth: true
                caption: qsTr("UPLOAD SPEED")
                value: page.selectedTask && page.selectedTask.uploadSpeed ? page.selectedTask.uploadSpeed : "0 B/s"
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            TorrentPill {
                objectName: "filesTab"
                Layout.minimumWidth: implicitWidth
                label: qsTr("Torrent File Content")
                active: page.detailsTab === 0
                onClicked: page.detailsTab = 0
            }
            TorrentPill {
                objectName: "networkTabButton"
                Layout.minimumWidth: implicitWidth
                label: qsTr("Network")
                active: page.detailsTab === 1
                onClicked: page.detailsTab = 1
            }
            Item { Layout.fillWidth: true }
        }

        TorrentFilesTab {
            id: filesTab
            page: panel.page
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: panel.page.detailsTab === 0
        }

        TorrentNetworkTab {
            page: panel.page
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: panel.page.detailsTab === 1
        }
    }
}
