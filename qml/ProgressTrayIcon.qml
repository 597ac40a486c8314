import QtQml
import Qt.labs.platform as Platform
import "ProgressWindow.js" as Progress

// The tray icon of a progress window sent to the tray: a click or a double click brings the
// window back; its menu shows the download and pauses, resumes or closes it.
Platform.SystemTrayIcon {
    id: tray

    property var progressWindow: null
    readonly property var w: progressWindow

    // The image is given once the icon is complete (an image given before is taken up only when
    // the icon is first shown, so it would be shown without one, and Qt warns of that), and the
    // icon is shown after it.
    visible: false
    Component.onCompleted: {
        icon.source = App.getTrayIconUrl(true)
        visible = true
    }
    tooltip: w ? w.trayToolTip : ""
    onActivated: (reason) => {
        if (reason === Platform.SystemTrayIcon.Trigger || reason === Platform.SystemTrayIcon.DoubleClick)
            tray.w.restoreFromTray()
    }

    menu: Platform.Menu {
        Platform.MenuItem {
            enabled: false
            text: tray.w ? Progress.shortName(tray.w.filename) : ""
        }
        Platform.MenuItem {
            enabled: false
            text: tray.w ? qsTr("Progress: ") + tray.w.percent + "% (" + tray.w.downloaded + " / " + tray.w.size + ")" : ""
        }
        Platform.MenuItem {
            enabled: false
            text: tray.w ? qsTr("Speed: ") + tray.w.speed + " | " + qsTr("ETA: ") + tray.w.timeLeftText : ""
        }
        Platform.MenuSeparator {}
        Platform.MenuItem {
            text: qsTr("Open Progress Window")
            onTriggered: tray.w.restoreFromTray()
        }
        Platform.MenuItem {
            text: tray.w && tray.w.status === "Downloading" ? qsTr("Pause") : qsTr("Resume")
            onTriggered: {
                if (tray.w.status === "Downloading")
                    TaskModel.pauseTask(tray.w.taskId)
                else
                    TaskModel.resumeTask(tray.w.taskId)
            }
        }
        Platform.MenuItem {
            text: qsTr("Close Progress Window")
            onTriggered: tray.w.closeWindow()
        }
    }
}
