import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "QueuePage.js" as Logic

// A folder row of the queue list: the files of one playlist, their summed progress and size,
// and buttons for all of them. A click expands or collapses the folder.
Rectangle {
    id: folderCard
    objectName: "folderCard"
    // The queue page whose rows, per-refresh values and actions the card uses.
    required property Item queuePage
    property var row: ({})
    readonly property var live: queuePage.liveById["f" + row.name] || row
    readonly property string status: live.status || ""
    readonly property real progress: Number(live.progress) || 0
    implicitHeight: folderColumn.implicitHeight + 20
    radius: 10
    color: folderMouse.containsMouse ? Theme.surfaceHover : Theme.surface
    border.width: 1
    border.color: Theme.alpha(queuePage.toneColor(Logic.statusTone(status, false)), 0.45)

    MouseArea {
        id: folderMouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: queuePage.toggleFolder(folderCard.row.name)
    }

    ColumnLayout {
        id: folderColumn
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 10 }
        spacing: 6
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            LineIcon {
                Layout.preferredWidth: 12
                Layout.preferredHeight: 12
                kind: "chevron"
                color: Theme.textSecondary
                rotation: folderCard.row.expanded ? 0 : (queuePage.rightToLeft ? 90 : -90)
            }
            LineIcon {
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
                kind: "folder"
                color: Theme.accent
            }
            QueueHeading { objectName: "folderName"; Layout.fillWidth: true; text: String(folderCard.row.name) }
            QueueBadge {
                objectName: "filesBadge"
                label: folderCard.live.completedCount + " / " + folderCard.live.totalCount + " " + qsTr("files")
                tint: Theme.accent
            }
            QueueHeading { text: Math.round(folderCard.progress * 100) + "%" }
            QueueBadge {
                objectName: "folderStatus"
                label: qsTr(folderCard.status)
                tint: queuePage.toneColor(Logic.statusTone(folderCard.status, false))
            }
            Row {
                spacing: 4
                visible: queuePage.currentTab === 0
                QueueIconButton { objectName: "folderStart"; iconKind: "play"; tip: qsTr("Start"); onActivated: queuePage.startFolder(folderCard.row.name) }
                QueueIconButton { objectName: "folderPause"; iconKind: "pause"; tip: qsTr("Pause"); onActivated: queuePage.pauseFolder(folderCard.row.name) }
                QueueIconButton { objectName: "folderStop"; iconKind: "square"; tip: qsTr("Stop"); onActivated: queuePage.stopFolder(folderCard.row.name) }
                QueueIconButton { objectName: "folderRemove"; iconKind: "trash"; danger: true; tip: qsTr("Remove"); onActivated: queuePage.askRemoveFolder(folderCard.row.name) }
            }
            QueueIconButton {
                objectName: "folderRemoveHistory"
                visible: queuePage.currentTab === 1
                iconKind: "trash"
                danger: true
                tip: qsTr("Remove")
                onActivated: queuePage.askRemoveFolderHistory(folderCard.row.name)
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            QueueBar {
                Layout.fillWidth: true
                value: folderCard.progress
                tint: queuePage.toneColor(Logic.statusTone(folderCard.status, false))
            }
            QueueCaption { text: queuePage.app.humanSize(Number(folderCard.live.totalBytes) || 0) }
            QueueCaption {
                objectName: "folderSpeed"
                visible: folderCard.status === "Downloading" && Number(folderCard.live.speedBps) > 0
                text: queuePage.app.humanSpeed(Number(folderCard.live.speedBps) || 0)
                color: Theme.success
            }
        }
    }
}
