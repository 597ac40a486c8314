import QtQuick
import QtQuick.Controls

// The main window, as small as it can be until the full one replaces it: one window, shown
// unless the program was started hidden, that restores interrupted downloads once its root
// object is complete.
ApplicationWindow {
    id: mainWindow

    width: 960
    height: 640
    minimumWidth: 560
    minimumHeight: 380
    visible: !App.startHidden
    title: qsTr("Tovaro")
    color: "#16181d"

    Component.onCompleted: {
        if (App.hasPreviousUnfinishedDownloads())
            App.restorePreviousDownloads()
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
            color: "#1f2229"

            Label {
                anchors { left: parent.left; leftMargin: 24; verticalCenter: parent.verticalCenter }
                text: qsTr("Tovaro")
                color: "#f2f3f5"
                font.pixelSize: 24
                font.bold: true
            }

            Label {
                anchors { right: parent.right; rightMargin: 24; verticalCenter: parent.verticalCenter }
                text: qsTr("Version %1 (build %2)").arg(App.appVersion).arg(App.appBuild)
                color: "#9aa0ab"
                font.pixelSize: 14
            }
        }

        Column {
            anchors { left: parent.left; right: parent.right; top: header.bottom; margins: 24 }
            spacing: 12

            Label {
                width: parent.width
                horizontalAlignment: Text.AlignLeft
                text: qsTr("Downloaded so far")
                color: "#9aa0ab"
                font.pixelSize: 14
            }

            Label {
                width: parent.width
                horizontalAlignment: Text.AlignLeft
                text: qsTr("%1 in %n file(s)", "", App.totalDownloadedCount).arg(App.totalDownloadedText)
                color: "#f2f3f5"
                font.pixelSize: 28
            }
        }
    }
}
