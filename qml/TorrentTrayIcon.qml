import Qt.labs.platform as Platform

// The second tray icon, shown while torrents are active: a click, a double click or its one
// menu item brings the main window to the front.
Platform.SystemTrayIcon {
    id: tray

    property var window: null

    visible: true
    icon.source: App.getTorrentTrayIconUrl()
    tooltip: TaskModel.activeTorrentTooltip()
    onActivated: (reason) => {
        if (reason === Platform.SystemTrayIcon.Trigger || reason === Platform.SystemTrayIcon.DoubleClick)
            tray.window.bringToFront()
    }
    menu: Platform.Menu {
        Platform.MenuItem {
            text: qsTr("Show Tovaro")
            onTriggered: tray.window.bringToFront()
        }
    }
}
