import QtQuick
import "QueuePage.js" as Logic

// The context menu of a task row of the queue list: each entry enabled by the task's status.
GlassMenu {
    id: contextMenu
    // The queue page whose actions the entries call.
    required property Item queuePage
    // The task the menu was opened on, with its values of that moment.
    property var task: ({ id: 0, name: "", url: "", status: "", size: "", filePath: "" })
    readonly property string status: task.status || ""
    implicitWidth: 260

    GlassMenuItem {
        objectName: "menuShowProgress"
        text: qsTr("📊  Show Progress Window")
        enabled: Logic.menuEnabled("progress", contextMenu.status)
        onTriggered: queuePage.openProgress(contextMenu.task.id)
    }
    GlassMenuItem {
        objectName: "menuResume"
        text: qsTr("▶  Start / Resume")
        enabled: Logic.menuEnabled("resume", contextMenu.status)
        onTriggered: {
            TaskModel.resumeTask(contextMenu.task.id)
            queuePage.openProgress(contextMenu.task.id)
        }
    }
    GlassMenuItem {
        objectName: "menuPause"
        text: qsTr("⏸  Pause")
        enabled: Logic.menuEnabled("pause", contextMenu.status)
        onTriggered: TaskModel.pauseTask(contextMenu.task.id)
    }
    GlassSeparator {}
    GlassMenuItem {
        objectName: "menuOpenFile"
        text: qsTr("↗  Open File")
        enabled: Logic.menuEnabled("openFile", contextMenu.status)
        onTriggered: TaskModel.openFile(contextMenu.task.id)
    }
    GlassMenuItem {
        objectName: "menuOpenFolder"
        text: qsTr("📁  Open Folder")
        onTriggered: TaskModel.openFolder(contextMenu.task.id)
    }
    GlassMenuItem {
        objectName: "menuCopyUrl"
        text: qsTr("🔗  Copy URL")
        enabled: Logic.menuEnabled("copyUrl", contextMenu.status, queuePage.currentTab, contextMenu.task.url)
        onTriggered: Clipboard.setText(contextMenu.task.url)
    }
    GlassSeparator {}
    GlassMenuItem {
        objectName: "menuProperties"
        text: qsTr("⚙️  Properties")
        onTriggered: queuePage.showProperties(contextMenu.task)
    }
    GlassMenuItem {
        objectName: "menuRemove"
        text: qsTr("❌  Remove from Queue")
        danger: true
        enabled: Logic.menuEnabled("remove", contextMenu.status, queuePage.currentTab)
        onTriggered: queuePage.removeTask(contextMenu.task.id, contextMenu.task.name, qsTr(" has been removed."))
    }
    GlassMenuItem {
        objectName: "menuDeleteHistory"
        text: qsTr("🗑  Delete Task History")
        danger: true
        onTriggered: {
            const id = contextMenu.task.id
            queuePage.ask(qsTr("Delete History?"),
                     qsTr("Are you sure you want to remove this item from history? The file on disk will not be deleted."),
                     function() { queuePage.app.deleteTask(id) })
        }
    }
}
