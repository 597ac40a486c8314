import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "TorrentPage.js" as Torrents

// The network tab of the torrent page's details panel: seeds, peers, connections, speeds and
// the selected torrent's own trackers.
Flickable {
    objectName: "networkTab"

    // The torrent page: its selected task and that task's trackers.
    property var page: null

    clip: true
    contentHeight: networkColumn.implicitHeight
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}
    Column {
        id: networkColumn
        width: parent.width
        spacing: 8
        readonly property var task: page.selectedTask
        readonly property int seeds: task && task.seeders !== undefined ? Number(task.seeders) : 0
        readonly property int peers: task && task.leechers !== undefined ? Number(task.leechers) : 0
        GridLayout {
            width: parent.width
            columns: width > 500 ? 2 : 1
            columnSpacing: 8
            rowSpacing: 8
            TorrentInfoCard {
                Layout.fillWidth: true
                caption: qsTr("Seeds")
                value: networkColumn.seeds + qsTr(" connected")
            }
            TorrentInfoCard {
                Layout.fillWidth: true
                caption: qsTr("Peers")
                value: networkColumn.peers + qsTr(" connected")
            }
            TorrentInfoCard {
                Layout.fillWidth: true
                caption: qsTr("Connections")
                value: networkColumn.task ? (networkColumn.seeds + networkColumn.peers) + qsTr(" active / 50 max")
                                          : "0" + qsTr(" active")
            }
            TorrentInfoCard {
                Layout.fillWidth: true
                caption: qsTr("Download Speed")
                value: networkColumn.task && networkColumn.task.speed ? networkColumn.task.speed : "0 B/s"
            }
            TorrentInfoCard {
                Layout.fillWidth: true
                caption: qsTr("Upload Speed")
                value: Torrents.ltr(networkColumn.task && networkColumn.task.uploadSpeed ? networkColumn.task.uploadSpeed : "0 B/s")
                       + qsTr(" (Total: ") + Torrents.ltr(networkColumn.task && networkColumn.task.uploaded ? networkColumn.task.uploaded : "0 B") + ")"
            }
        }
        Rectangle {
            objectName: "trackersCard"
            width: parent.width
            visible: page.selectedTrackers.length > 0
            height: trackersColumn.implicitHeight + 20
            radius: 10
            color: Theme.surface
            border.width: 1
            border.color: Theme.border
            Column {
                id: trackersColumn
                anchors.fill: parent
                anchors.margins: 10
                spacing: 4
                Text {
                    text: qsTr("Trackers Status")
                    textFormat: Text.PlainText
                    font.family: Theme.uiFont
                    font.pixelSize: 11 * page.s
                    font.bold: true
                    color: Theme.textPrimary
                }
                Repeater {
                    objectName: "trackerRows"
                    model: page.selectedTrackers
                    TorrentCaption {
                        required property string modelData
                        width: trackersColumn.width
                        text: modelData
                        elide: Text.ElideMiddle
                    }
                }
            }
        }
    }
}
