import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "QueuePage.js" as Logic

// A task row of the queue list: on the ACTIVE tab its progress with buttons to move, pause and
// remove it, on the DOWNLOADED tab its file with buttons to open and forget it. A sub-item of
// an expanded folder is indented. Right click opens the page's menu, a double click the task.
Item {
    id: taskCell
    // The queue page whose rows, per-refresh values and actions the card uses.
    required property Item queuePage
    property var row: ({})
    readonly property var live: queuePage.liveById["t" + row.id] || row
    readonly property string status: live.status || ""
    readonly property real progress: Number(live.progress) || 0
    readonly property bool sub: row.isSubItem === true
    readonly property string shownName: sub ? Logic.getSubItemDisplayName(live.name, row.folderName) : String(live.name)
    // A file moves within its folder, a single row among the list's entries (a folder counting
    // as one), so an arrow moves the row where it is seen.
    readonly property bool firstRow: sub ? row.subIndex === 0 : row.entryIndex === 0
    readonly property bool lastRow: sub ? row.subIndex === row.subCount - 1 : row.entryIndex === row.entryCount - 1
    implicitHeight: taskCard.implicitHeight

    Rectangle {
        id: taskCard
        objectName: "taskCard"
        anchors { left: parent.left; right: parent.right; leftMargin: taskCell.sub ? 24 : 0 }
        implicitHeight: (queuePage.currentTab === 0 ? activeColumn.implicitHeight : doneRow.implicitHeight) + 20
        height: implicitHeight
        radius: 10
        color: taskMouse.containsMouse ? Theme.surfaceHover : Theme.surface
        border.width: 1
        border.color: Theme.border

        MouseArea {
            id: taskMouse
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            onClicked: (mouse) => {
                if (mouse.button === Qt.RightButton)
                    queuePage.openTaskMenu(taskCell.row, taskCard, mouse.x, mouse.y)
            }
            onDoubleClicked: (mouse) => {
                if (mouse.button === Qt.LeftButton)
                    queuePage.activateRow(taskCell.row.id)
            }
        }

        // ACTIVE tab
        ColumnLayout {
            id: activeColumn
            visible: queuePage.currentTab === 0
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 10 }
            spacing: 6
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                QueueBadge {
                    objectName: "numberBadge"
                    // The row's place in the order the queue runs.
                    label: taskCell.sub ? String(taskCell.row.subIndex + 1) : "#" + (taskCell.row.entryIndex + 1)
                    tint: Theme.textSecondary
                }
                QueueHeading { objectName: "taskName"; Layout.fillWidth: true; text: taskCell.shownName }
                QueueHeading { objectName: "taskPercent"; text: Math.round(taskCell.progress * 100) + "%" }
                QueueBadge {
                    objectName: "taskStatus"
                    label: qsTr(taskCell.status)
                    tint: queuePage.toneColor(Logic.statusTone(taskCell.status, true))
                }
                QueueIconButton {
                    objectName: "moveUp"
                    iconKind: "arrow-down"
                    iconRotation: 180
                    enabled: !taskCell.firstRow
                    tip: qsTr("Move Up")
                    onActivated: queuePage.app.moveTaskInQueue(taskCell.row.id, -1)
                }
                QueueIconButton {
                    objectName: "moveDown"
                    iconKind: "arrow-down"
                    enabled: !taskCell.lastRow
                    tip: qsTr("Move Down")
                    onActivated: queuePage.app.moveTaskInQueue(taskCell.row.id, 1)
                }
                QueueIconButton {
                    objectName: "pauseResume"
                    iconKind: taskCell.status === "Paused" ? "play" : "pause"
                    tip: taskCell.status === "Paused" ? qsTr("Resume") : qsTr("Pause")
                    onActivated: queuePage.togglePause(taskCell.row.id, taskCell.status)
                }
                QueueIconButton {
                    objectName: "removeFromQueue"
                    iconKind: "cross"
                    danger: true
                    tip: qsTr("Remove from Queue")
                    onActivated: queuePage.removeTask(taskCell.row.id, taskCell.live.name,
                                                 qsTr(" has been removed from the Queue Manager."))
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                QueueBar {
                    Layout.fillWidth: true
                    value: taskCell.progress
                    tint: queuePage.toneColor(Logic.statusTone(taskCell.status, true))
                }
                QueueCaption { objectName: "taskSize"; text: String(taskCell.live.size || "") }
                QueueCaption {
                    objectName: "taskSpeed"
                    visible: taskCell.status === "Downloading" && String(taskCell.live.speed || "").length > 0
                    text: String(taskCell.live.speed || "")
                    color: Theme.success
                }
                QueueCaption {
                    objectName: "taskEta"
                    visible: text.length > 0
                    text: String(taskCell.live.eta || "")
                }
            }
        }

        // DOWNLOADED tab
        RowLayout {
            id: doneRow
            visible: queuePage.currentTab === 1
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 10 }
            spacing: 10
            LineIcon {
                Layout.preferredWidth: 14
                Layout.preferredHeight: 14
                kind: "tick"
                color: Theme.success
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                QueueHeading { Layout.fillWidth: true; text: taskCell.shownName }
                RowLayout {
                    spacing: 12
                    QueueCaption { text: String(taskCell.row.size || "") }
                    QueueCaption {
                        visible: String(taskCell.row.completedAt || "").length > 0
                        // Isolated, so that the date keeps its order in right-to-left text.
                        text: qsTr("Completed:") + " \u2066" + taskCell.row.completedAt + "\u2069"
                    }
                }
            }
            QueueIconButton { objectName: "openFile"; iconKind: "document"; tip: qsTr("Open File"); onActivated: queuePage.app.openFileNative(taskCell.row.filePath) }
            QueueIconButton { objectName: "showInFolder"; iconKind: "folder"; tip: qsTr("Open Folder"); onActivated: queuePage.app.showInFolder(taskCell.row.filePath) }
            QueueIconButton { objectName: "removeHistory"; iconKind: "trash"; danger: true; tip: qsTr("Remove"); onActivated: queuePage.askRemoveHistory(taskCell.row.id) }
        }
    }
}
