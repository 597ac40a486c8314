import QtQuick
import QtQuick.Window

// Announces one finished queue download: a small frameless window near the screen corner with
// buttons to open the file or its folder. The main window queues the announcements and shows
// the next one when this one reports `closed()`.
Window {
    id: toast

    property string filename: ""
    property string filePath: ""
    readonly property real scaleFactor: (typeof mainWindow !== "undefined" && mainWindow) ? mainWindow.scaleFactor : 1.0
    // How long a toast stays up, in milliseconds.
    property int dismissInterval: 5000
    property real _restY: 0
    // The toast fades by its content: not every window system can fade a window.
    property real fade: 0

    signal closed()

    function show(filename, filePath) {
        toast.filename = filename === undefined || filename === null ? "" : String(filename)
        toast.filePath = filePath === undefined || filePath === null ? "" : String(filePath)
        const area = toast.screen
        toast.x = area.virtualX + area.width - toast.width - 24
        if (Qt.platform.os === "osx") {
            toast._restY = area.virtualY + 40
            slideY.from = toast._restY - 20
        } else {
            toast._restY = area.virtualY + area.height - toast.height - 60
            slideY.from = toast._restY + 20
        }
        slideY.to = toast._restY
        fadeOut.stop()
        // Its own top-level window: the window that made it may be hidden in the tray, and a
        // window whose transient parent is hidden waits for that parent before it shows.
        toast.transientParent = null
        toast.visible = true
        dismissTimer.restart()
        slideIn.restart()
    }

    function dismiss() {
        slideIn.stop()
        fadeOut.restart()
    }

    title: qsTr("Queue Notification")
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.WindowDoesNotAcceptFocus
    transientParent: null
    color: "transparent"
    visible: false
    width: Math.round(440 * scaleFactor)
    height: Math.round(60 * scaleFactor)
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height

    onVisibleChanged: {
        if (!visible) {
            dismissTimer.stop()
            toast.closed()
        }
    }

    Timer {
        id: dismissTimer
        interval: toast.dismissInterval
        onTriggered: toast.dismiss()
    }

    ParallelAnimation {
        id: slideIn
        NumberAnimation { id: slideY; target: toast; property: "y"; duration: 300; easing.type: Easing.OutCubic }
        NumberAnimation { target: toast; property: "fade"; to: 1.0; duration: 300; easing.type: Easing.OutCubic }
    }

    SequentialAnimation {
        id: fadeOut
        NumberAnimation { target: toast; property: "fade"; to: 0.0; duration: 200; easing.type: Easing.InQuad }
        ScriptAction { script: toast.visible = false }
    }

    component ToastButton: Rectangle {
        id: button
        property string label: ""
        signal clicked()
        height: 26 * toast.scaleFactor
        width: caption.implicitWidth + 20 * toast.scaleFactor
        radius: 6
        color: area.containsMouse ? Theme.accent : "transparent"
        border.width: 1
        border.color: Theme.accent

        Text {
            id: caption
            anchors.centerIn: parent
            text: button.label
            textFormat: Text.PlainText
            font.family: Theme.uiFont
            font.pixelSize: 9 * toast.scaleFactor
            font.bold: true
            font.letterSpacing: 0.5
            color: area.containsMouse ? "#FFFFFF" : Theme.accent
        }

        MouseArea {
            id: area
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: button.clicked()
        }
    }

    Rectangle {
        id: card
        objectName: "queueToastCard"
        anchors.fill: parent
        radius: 12
        opacity: toast.fade
        color: Theme.surface
        border.width: 1
        border.color: Theme.border
        LayoutMirroring.enabled: App.language !== "en"
        LayoutMirroring.childrenInherit: true

        GlassCardBackground { radius: 12 }

        Rectangle {
            id: dot
            objectName: "queueToastDot"
            anchors { left: parent.left; leftMargin: 16; verticalCenter: parent.verticalCenter }
            width: 8
            height: 8
            radius: 4
            color: Theme.accent
            SequentialAnimation on opacity {
                running: toast.visible
                loops: Animation.Infinite
                NumberAnimation { from: 1.0; to: 0.4; duration: 1000; easing.type: Easing.InOutQuad }
                NumberAnimation { from: 0.4; to: 1.0; duration: 1000; easing.type: Easing.InOutQuad }
            }
        }

        Column {
            anchors { left: dot.right; leftMargin: 12; right: buttons.left; rightMargin: 12; verticalCenter: parent.verticalCenter }
            spacing: 2

            Text {
                objectName: "queueToastTitle"
                width: parent.width
                text: qsTr("Queue Download Completed")
                textFormat: Text.PlainText
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignLeft
                font.family: Theme.uiFont
                font.pixelSize: 12 * toast.scaleFactor
                font.bold: true
                color: Theme.textPrimary
            }

            Text {
                objectName: "queueToastFile"
                width: parent.width
                text: toast.filename
                textFormat: Text.PlainText
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignLeft
                font.family: Theme.uiFont
                font.pixelSize: 11 * toast.scaleFactor
                color: Theme.textSecondary
            }
        }

        Row {
            id: buttons
            anchors { right: parent.right; rightMargin: 16; verticalCenter: parent.verticalCenter }
            spacing: 8

            ToastButton {
                objectName: "queueToastOpenFile"
                label: qsTr("OPEN FILE")
                onClicked: {
                    App.openFileNative(toast.filePath)
                    toast.dismiss()
                }
            }
            ToastButton {
                objectName: "queueToastOpenFolder"
                label: qsTr("OPEN FOLDER")
                onClicked: {
                    App.showInFolder(toast.filePath)
                    toast.dismiss()
                }
            }
        }
    }
}
