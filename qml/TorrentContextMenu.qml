import QtQuick
import QtQuick.Controls
import "TorrentPage.js" as Torrents

// The context menu of a torrent row; items are enabled for the row's status.
GlassMenu {
    id: contextMenu
    objectName: "torrentContextMenu"

    // The torrent page: its controller, task list, clipboard, window and commands.
    property var page: null
    // The row the menu was opened for.
    property var task: ({ id: -1, name: "", url: "", status: "", size: "", savePath: "", seeders: 0, leechers: 0, speedLimit: 0 })
    implicitWidth: 260
    function can(item) { return Torrents.menuEnabled(item, task.status, task.url) }

    GlassMenuItem {
        text: qsTr("📊  Show Progress Window")
        enabled: contextMenu.can("progress")
        onTriggered: if (page.window && typeof page.window.openProgressWindow === "function") page.window.openProgressWindow(contextMenu.task.id)
    }
    GlassMenuItem {
        text: qsTr("▶  Resume")
        enabled: contextMenu.can("resume")
        onTriggered: page.taskModel.resumeTask(contextMenu.task.id)
    }
    GlassMenuItem {
        text: qsTr("⏸  Pause")
        enabled: contextMenu.can("pause")
        onTriggered: page.taskModel.pauseTask(contextMenu.task.id)
    }
    GlassSeparator {}
    GlassMenuItem {
        text: qsTr("↗  Open File")
        enabled: contextMenu.can("openFile")
        onTriggered: page.taskModel.openFile(contextMenu.task.id)
    }
    GlassMenuItem {
        text: qsTr("📁  Open Folder")
        onTriggered: page.taskModel.openFolder(contextMenu.task.id)
    }
    GlassMenuItem {
        text: qsTr("🔗  Copy Magnet/URL")
        enabled: contextMenu.can("copyLink")
        onTriggered: page.clipboard.setText(contextMenu.task.url)
    }
    GlassSeparator {}
    GlassMenuItem {
        text: qsTr("🔍  Force Recheck")
        enabled: contextMenu.can("recheck")
        onTriggered: page.app.forceRecheck(contextMenu.task.id)
    }
    GlassMenuItem {
        text: qsTr("⚙️  Properties")
        onTriggered: page.showProperties(contextMenu.task)
    }
    GlassMenuItem {
        text: qsTr("🔁  Redownload")
        onTriggered: if (page.window && typeof page.window.handleShowTorrentImportDialog === "function") page.window.handleShowTorrentImportDialog(contextMenu.task.url)
    }
    GlassMenuItem {
        text: qsTr("⏹  Stop")
        enabled: contextMenu.can("stop")
        onTriggered: page.taskModel.pauseTask(contextMenu.task.id)
    }
    GlassMenuItem {
        text: Number(contextMenu.task.speedLimit) > 0
              ? qsTr("⚡  Speed: ") + contextMenu.task.speedLimit + qsTr(" KB/s — tap off")
              : qsTr("⚡  Set Speed Limit")
        onTriggered: page.toggleRowSpeedLimit(contextMenu.task)
    }
    GlassSeparator {}
    GlassMenuItem {
        text: qsTr("🗑  Remove Torrent")
        danger: true
        onTriggered: page.openDeleteDialog(contextMenu.task.id)
    }
}
