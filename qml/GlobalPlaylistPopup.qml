import QtQuick
import QtQuick.Layouts
import QtQuick.Window

// The "Playlist Detected" notice in the bottom-right corner of the screen: shown when a
// playlist link is copied, it offers to import it and goes by itself after 10 seconds. The
// main window holds one, sets `detectedUrl` and shows it (or calls refreshPopup while shown).
Window {
    id: root

    property string detectedUrl: ""
    property real scaleFactor: host && host.scaleFactor ? host.scaleFactor : 1.0
    // How long the notice stays without a new link, in milliseconds.
    property int dismissInterval: 10000

    // The controller, the clipboard watcher and the main window; the tests put recorders here.
    property var app: App
    property var clipboard: Clipboard
    property var host: (typeof mainWindow !== "undefined" && mainWindow) ? mainWindow : null

    readonly property bool mirrored: app.language !== "en"
    readonly property alias dismissTimer: dismissTimer

    function refreshPopup() {
        fadeOut.stop()
        dismissTimer.restart()
        fadeIn.restart()
    }

    function closePopup() {
        clipboard.clearLastSeen()
        dismissTimer.stop()
        fadeIn.stop()
        fadeOut.restart()
    }

    function importPlaylist() {
        const url = detectedUrl
        fadeIn.stop()
        fadeOut.stop()
        root.hide()
        clipboard.clearLastSeen()
        if (host) {
            if (typeof host.bringToFront === "function") {
                host.bringToFront()
            } else {
                host.show()
                host.raise()
                host.requestActivate()
            }
            host.openPlaylistImport(url)
        }
    }

    title: qsTr("Playlist Detected")
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    transientParent: null
    color: "transparent"
    visible: false
    opacity: 0
    width: Math.round(340 * scaleFactor)
    height: Math.round(130 * scaleFactor)

    Component.onCompleted: {
        const area = root.screen
        root.x = area.virtualX + area.width - root.width - 24
        root.y = area.virtualY + area.height - root.height - 60
    }

    onVisibleChanged: {
        if (visible) {
            root.refreshPopup()
        } else {
            dismissTimer.stop()
            fadeIn.stop()
            root.opacity = 0
            clipboard.clearLastSeen()
        }
    }

    Timer {
        id: dismissTimer
        interval: root.dismissInterval
        repeat: false
        onTriggered: root.closePopup()
    }

    NumberAnimation {
        id: fadeIn
        target: root
        property: "opacity"
        to: 1
        duration: 250
        easing.type: Easing.OutQuad
    }

    SequentialAnimation {
        id: fadeOut
        NumberAnimation {
            target: root
            property: "opacity"
            to: 0
            duration: 200
            easing.type: Easing.InQuad
        }
        ScriptAction { script: root.hide() }
    }

    Rectangle {
        id: card
        anchors.fill: parent
        radius: 14
        color: Theme.background
        border.width: 1
        border.color: Theme.border
        focus: true
        LayoutMirroring.enabled: root.mirrored
        LayoutMirroring.childrenInherit: true

        Keys.onEscapePressed: root.closePopup()

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 12
            spacing: 10

            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                Rectangle {
                    Layout.preferredWidth: 34
                    Layout.preferredHeight: 34
                    radius: 17
                    color: Theme.alpha(Theme.accent, 0.15)
                    Text {
                        anchors.centerIn: parent
                        text: "📋"
                        font.pixelSize: 16
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        Layout.fillWidth: true
                        text: qsTr("Playlist Detected")
                        textFormat: Text.PlainText
                        font.family: Theme.uiFont
                        font.pixelSize: 13
                        font.bold: true
                        color: Theme.textPrimary
                        horizontalAlignment: Text.AlignLeft
                        elide: Text.ElideRight
                    }
                    Text {
                        Layout.fillWidth: true
                        text: qsTr("A YouTube playlist link was copied.")
                        textFormat: Text.PlainText
                        font.family: Theme.uiFont
                        font.pixelSize: 11
                        color: Theme.textSecondary
                        horizontalAlignment: Text.AlignLeft
                        elide: Text.ElideRight
                    }
                }
                Rectangle {
                    objectName: "popupCloseButton"
                    Layout.alignment: Qt.AlignTop
                    Layout.preferredWidth: 22
                    Layout.preferredHeight: 22
                    radius: 11
                    color: closeMouse.containsMouse ? Theme.surfaceHover : "transparent"
                    Text {
                        anchors.centerIn: parent
                        text: "✕"
                        font.pixelSize: 11
                        color: Theme.textSecondary
                    }
                    MouseArea {
                        id: closeMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.closePopup()
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                ActionButton {
                    objectName: "importButton"
                    Layout.fillWidth: true
                    label: qsTr("Import Playlist")
                    primary: true
                    implicitHeight: 32
                    onClicked: root.importPlaylist()
                }
                ActionButton {
                    objectName: "ignoreButton"
                    Layout.fillWidth: true
                    label: qsTr("Ignore")
                    implicitHeight: 32
                    onClicked: root.closePopup()
                }
            }
        }
    }
}
