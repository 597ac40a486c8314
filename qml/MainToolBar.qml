import QtQuick
import QtQuick.Layouts

// The main window's toolbar: Add URL, the page buttons with their "NEW" badges, the global
// actions and the Settings page button.
Item {
    id: toolbar

    required property var window

    height: 56

    component PageButton: Rectangle {
        id: button
        property string label: ""
        property string iconKind: ""
        property int page: 0
        // The what's-new key whose badge this button carries ("" for none).
        property string featureKey: ""
        readonly property bool selected: toolbar.window.currentPage === page
        readonly property bool hovered: pageMouse.containsMouse
        readonly property bool badge: featureKey.length > 0 && App.newFeatures.indexOf(featureKey) >= 0
        signal activated()

        implicitWidth: pageRow.implicitWidth + 24
        implicitHeight: 36
        radius: 9
        color: selected ? (Theme.isDark ? "#101B2B" : "#EBF5FF") : (hovered ? Theme.surfaceHover : Theme.surface)
        border.width: Theme.outlineEnabled && (selected || hovered) ? 2 : 1
        border.color: Theme.outlineEnabled ? ((selected || hovered) ? Theme.outlineColor : Theme.border)
                                           : (selected ? Theme.accent : Theme.border)
        Accessible.role: Accessible.Button
        Accessible.name: label

        Row {
            id: pageRow
            anchors.centerIn: parent
            spacing: 6
            LineIcon {
                anchors.verticalCenter: parent.verticalCenter
                width: 15
                height: 15
                visible: button.iconKind.length > 0
                kind: button.iconKind
                color: button.selected ? Theme.accent : Theme.textSecondary
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: button.label
                textFormat: Text.PlainText
                font.family: Theme.uiFont
                font.pixelSize: 12
                font.bold: true
                color: button.selected ? Theme.accent : Theme.textSecondary
            }
        }

        Rectangle {
            objectName: "newBadge"
            visible: button.badge
            anchors { top: parent.top; right: parent.right; topMargin: -5; rightMargin: -6 }
            height: 13
            width: badgeText.implicitWidth + 8
            radius: 6.5
            color: "#22C55E"
            Text {
                id: badgeText
                anchors.centerIn: parent
                text: qsTr("NEW")
                textFormat: Text.PlainText
                font.family: Theme.uiFont
                font.pixelSize: 8
                font.bold: true
                color: "#FFFFFF"
            }
        }

        MouseArea {
            id: pageMouse
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: {
                if (button.badge)
                    App.markFeatureSeen(button.featureKey)
                button.activated()
            }
        }
    }

    // A window kept below the reference width by a small screen, too narrow for every caption,
    // shows the four actions as icons.
    // (The width every item takes with its caption, margins and spacing included.)
    readonly property real _fullWidth: addButton.Layout.preferredWidth + 1 + homeButton.implicitWidth
                                       + queueButton.implicitWidth + (App.torrentSupportEnabled ? torrentButton.implicitWidth : 0)
                                       + clipButton.implicitWidth + settingsButton.implicitWidth
                                       + stopAllButton.fullWidth + clearAllButton.fullWidth
                                       + clearCompletedButton.fullWidth + clearErrorButton.fullWidth
                                       + (App.torrentSupportEnabled ? 11 : 10) * toolbarRow.spacing + 32
    readonly property bool compactActions: toolbar.window.width < toolbar.window.refWidth && _fullWidth > width

    RowLayout {
        id: toolbarRow
        anchors { fill: parent; leftMargin: 16; rightMargin: 16 }
        spacing: 8

        Rectangle {
            id: addButton
            objectName: "addUrlButton"
            Layout.preferredHeight: 36
            Layout.preferredWidth: addRow.implicitWidth + 28
            radius: 9
            color: addMouse.containsMouse ? Theme.accentHover : Theme.accent
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Add URL")
            Row {
                id: addRow
                anchors.centerIn: parent
                spacing: 6
                LineIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 14
                    height: 14
                    lineWidth: 2
                    kind: "plus"
                    color: Theme.accentText
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Add URL")
                    textFormat: Text.PlainText
                    font.family: Theme.uiFont
                    font.pixelSize: 12
                    font.bold: true
                    color: Theme.accentText
                }
            }
            MouseArea {
                id: addMouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: toolbar.window.openAddDialog()
            }
        }

        Rectangle {
            Layout.preferredWidth: 1
            Layout.preferredHeight: 18
            color: Theme.isDark ? "#333333" : "#D1D5DB"
        }

        PageButton {
            id: homeButton
            objectName: "homeButton"
            label: qsTr("HOME")
            iconKind: "tray"
            page: 0
            onActivated: toolbar.window.currentPage = 0
        }
        PageButton {
            id: queueButton
            objectName: "queueButton"
            label: qsTr("Queue Manager")
            iconKind: "calendar"
            page: 2
            featureKey: "stop-schedule"
            onActivated: toolbar.window.currentPage = 2
        }
        PageButton {
            id: torrentButton
            objectName: "torrentButton"
            visible: App.torrentSupportEnabled
            label: qsTr("Torrent")
            iconKind: "magnet"
            page: 3
            featureKey: "torrent-queue"
            onActivated: toolbar.window.currentPage = 3
        }
        PageButton {
            id: clipButton
            objectName: "clipButton"
            label: qsTr("Clip")
            iconKind: "scissors"
            page: 4
            featureKey: "clip"
            onActivated: toolbar.window.openClipPage("")
        }

        Item { Layout.fillWidth: true }

        NavActionButton {
            id: stopAllButton
            objectName: "stopAllButton"
            compact: toolbar.compactActions
            label: qsTr("Stop All")
            onClicked: toolbar.window.runGlobalAction("stop")
            LineIcon { width: 14; height: 14; kind: "square"; color: stopAllButton.hovered ? Theme.accent : Theme.textSecondary }
        }
        NavActionButton {
            id: clearAllButton
            objectName: "clearAllButton"
            compact: toolbar.compactActions
            label: qsTr("Clear All")
            onClicked: toolbar.window.runGlobalAction("clearAll")
            LineIcon { width: 14; height: 14; kind: "trash"; color: clearAllButton.hovered ? Theme.accent : Theme.textSecondary }
        }
        NavActionButton {
            id: clearCompletedButton
            objectName: "clearCompletedButton"
            compact: toolbar.compactActions
            label: qsTr("Clear Completed")
            onClicked: toolbar.window.runGlobalAction("clearCompleted")
            LineIcon { width: 14; height: 14; kind: "tick"; color: clearCompletedButton.hovered ? Theme.accent : Theme.textSecondary }
        }
        NavActionButton {
            id: clearErrorButton
            objectName: "clearErrorButton"
            compact: toolbar.compactActions
            label: qsTr("Clear Error")
            onClicked: toolbar.window.runGlobalAction("clearError")
            LineIcon { width: 14; height: 14; kind: "cross"; color: clearErrorButton.hovered ? Theme.accent : Theme.textSecondary }
        }

        PageButton {
            id: settingsButton
            objectName: "settingsButton"
            label: qsTr("Settings")
            iconKind: "gear"
            page: 1
            onActivated: toolbar.window.currentPage = 1
        }
    }
}
