import QtQuick
import QtQuick.Window

// The main window's status bar: the version badge (amber while an update waits) and the ready
// light.
Item {
    id: statusBar

    required property var window
    readonly property bool glass: Theme.realGlass
    readonly property bool animate: window.visible && window.visibility !== Window.Minimized
    readonly property bool updatePending: App.updatePending === true

    height: 28

    Rectangle {
        anchors.fill: parent
        visible: !statusBar.glass
        color: Theme.sidebar
        radius: 16
        Rectangle {
            anchors { left: parent.left; right: parent.right; top: parent.top }
            height: parent.radius
            color: parent.color
        }
    }

    Rectangle {
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 1
        color: Theme.border
    }

    Rectangle {
        id: versionBadge
        objectName: "versionBadge"
        anchors { left: parent.left; leftMargin: 16; verticalCenter: parent.verticalCenter }
        height: 18
        width: versionText.implicitWidth + 14
        radius: 5
        color: statusBar.updatePending ? Qt.rgba(0.96, 0.65, 0.14, 0.18) : "transparent"
        border.width: statusBar.updatePending ? 1 : 0
        border.color: "#F5A623"

        Rectangle {
            anchors.fill: parent
            anchors.margins: -3
            radius: parent.radius + 3
            visible: statusBar.updatePending
            color: "transparent"
            border.width: 1.5
            border.color: "#F5A623"
            SequentialAnimation on opacity {
                running: statusBar.updatePending && statusBar.animate
                loops: Animation.Infinite
                NumberAnimation { from: 0.25; to: 1.0; duration: 900 }
                NumberAnimation { from: 1.0; to: 0.25; duration: 900 }
            }
        }

        Text {
            id: versionText
            anchors.centerIn: parent
            text: "V " + App.appVersion + (statusBar.updatePending ? "  •" : "")
            textFormat: Text.PlainText
            font.family: Theme.uiFont
            font.pixelSize: 11
            font.bold: true
            color: statusBar.updatePending ? "#F5A623" : Theme.accent
        }

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: statusBar.window.openAboutDialog()
        }
    }

    Row {
        anchors { right: parent.right; rightMargin: 16; verticalCenter: parent.verticalCenter }
        spacing: 8

        Rectangle {
            id: readyDot
            objectName: "readyDot"
            anchors.verticalCenter: parent.verticalCenter
            width: 8
            height: 8
            radius: 4
            color: Theme.success
            // The light pulses while downloads run (1.0 to 0.4 and back, 1200 ms each way), on
            // the window's activity clock; at rest it stays lit, so an idle window draws no frames.
            readonly property var clock: statusBar.window.activityClock ? statusBar.window.activityClock : null
            readonly property bool pulsing: statusBar.window.activeTaskCount > 0 && statusBar.animate && clock !== null
            opacity: {
                if (!pulsing)
                    return 1.0
                const phase = (clock.time % 2400) / 1200
                return 1.0 - 0.6 * (phase < 1 ? phase : 2 - phase)
            }
        }

        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("System Ready")
            textFormat: Text.PlainText
            font.family: Theme.uiFont
            font.pixelSize: 11
            color: Theme.textSecondary
        }
    }
}
