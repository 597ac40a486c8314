import QtQuick
import QtQuick.Controls

// The main window, as small as it can be until the full one replaces it: one window that
// restores interrupted downloads once its root object is complete. A start-hidden start keeps
// it hidden while a tray icon can bring it back, and shows it minimised otherwise.
ApplicationWindow {
    id: mainWindow

    width: 960
    height: 640
    minimumWidth: 560
    minimumHeight: 380
    visible: false
    title: qsTr("Tovaro")
    color: Theme.background

    function bringToFront() {
        if (mainWindow.visibility === Window.Minimized)
            mainWindow.showNormal()
        else
            mainWindow.show()
        mainWindow.raise()
        mainWindow.requestActivate()
    }

    Component.onCompleted: {
        if (App.hasPreviousUnfinishedDownloads())
            App.restorePreviousDownloads()
        if (!App.startHidden)
            mainWindow.show()
        else if (!App.trayAvailable)
            mainWindow.showMinimized()
    }

    Connections {
        target: App
        function onShowRequested() { mainWindow.bringToFront() }
    }

    Item {
        id: content
        anchors.fill: parent
        LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
        LayoutMirroring.childrenInherit: true

        Rectangle {
            id: header
            anchors { left: parent.left; right: parent.right; top: parent.top }
            height: 64
            color: Theme.sidebar

            Image {
                id: logo
                anchors { left: parent.left; leftMargin: 20; verticalCenter: parent.verticalCenter }
                width: 36
                height: 36
                sourceSize: Qt.size(72, 72)
                source: Theme.isDark ? "qrc:/resources/window_logo_dark.png" : "qrc:/resources/window_logo_light.png"
            }

            Label {
                anchors { left: logo.right; leftMargin: 12; verticalCenter: parent.verticalCenter }
                text: qsTr("Tovaro")
                textFormat: Text.PlainText
                color: Theme.textPrimary
                font.family: Theme.uiFont
                font.pixelSize: 24
                font.bold: true
            }

            Label {
                anchors { right: parent.right; rightMargin: 24; verticalCenter: parent.verticalCenter }
                text: "V " + App.appVersion + " (" + App.appBuild + ")"
                textFormat: Text.PlainText
                color: Theme.textSecondary
                font.family: Theme.uiFont
                font.pixelSize: 14
            }
        }

        Rectangle {
            anchors { left: parent.left; right: parent.right; top: header.bottom }
            height: 1
            color: Theme.border
        }

        Column {
            anchors { left: parent.left; right: parent.right; top: header.bottom; margins: 24 }
            spacing: 12

            Label {
                width: parent.width
                horizontalAlignment: Text.AlignLeft
                text: qsTr("Total Downloaded")
                textFormat: Text.PlainText
                color: Theme.textSecondary
                font.family: Theme.uiFont
                font.pixelSize: 14
            }

            Label {
                width: parent.width
                horizontalAlignment: Text.AlignLeft
                text: App.totalDownloadedText
                textFormat: Text.PlainText
                color: Theme.textPrimary
                font.family: Theme.uiFont
                font.pixelSize: 28
            }

            Label {
                width: parent.width
                horizontalAlignment: Text.AlignLeft
                text: qsTr("Downloads Completed") + ": " + App.totalDownloadedCount
                textFormat: Text.PlainText
                color: Theme.textSecondary
                font.family: Theme.uiFont
                font.pixelSize: 14
            }
        }

        Rectangle {
            id: statusBar
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: 32
            color: Theme.surface

            Rectangle {
                id: statusDot
                anchors { left: parent.left; leftMargin: 16; verticalCenter: parent.verticalCenter }
                width: 8
                height: 8
                radius: 4
                color: Theme.success
            }

            Label {
                anchors { left: statusDot.right; leftMargin: 8; verticalCenter: parent.verticalCenter }
                text: qsTr("Engine ready")
                textFormat: Text.PlainText
                color: Theme.textMuted
                font.family: Theme.uiFont
                font.pixelSize: 12
            }
        }
    }
}
