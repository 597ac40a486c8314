import QtQuick
import QtQuick.Window

// The main window's own title bar: logo, the H/Q/T status pills, the restart and theme pills
// and the window controls. Pressing on empty space moves the window; a double click maximises
// or restores it.
Item {
    id: bar

    required property var window
    readonly property real s: window.scaleFactor
    readonly property bool glass: Theme.realGlass
    // Endless animations run only while the window can be seen.
    readonly property bool animate: window.visible && window.visibility !== Window.Minimized

    height: 50

    component StatusPill: Rectangle {
        id: pill
        property string letter: ""
        property int activeCount: 0
        property int pausedCount: 0
        property real activeProgress: 0
        property real pausedProgress: 0
        readonly property int level: activeCount > 0 ? 2 : (pausedCount > 0 ? 1 : 0)
        readonly property color tone: level === 2 ? Theme.accent : level === 1 ? Theme.warning : Theme.border

        height: 22 * bar.s
        width: pillRow.implicitWidth + 8 * bar.s
        radius: 6 * bar.s
        color: level === 0 ? Theme.surfaceHover : Theme.alpha(tone, 0.12)
        border.width: 1
        border.color: tone
        Behavior on color { ColorAnimation { duration: 150 } }
        Behavior on border.color { ColorAnimation { duration: 150 } }

        Row {
            id: pillRow
            anchors.centerIn: parent
            spacing: 5 * bar.s
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 14 * bar.s
                height: 14 * bar.s
                radius: 3 * bar.s
                color: pill.tone
                Behavior on color { ColorAnimation { duration: 150 } }
                Text {
                    anchors.centerIn: parent
                    text: pill.letter
                    textFormat: Text.PlainText
                    font.family: Theme.uiFont
                    font.pixelSize: 9 * bar.s
                    font.bold: true
                    color: pill.level === 0 ? Theme.textSecondary : "#FFFFFF"
                }
            }
            Text {
                objectName: "pillText"
                anchors.verticalCenter: parent.verticalCenter
                text: pill.level === 2 ? qsTr("ACTIVE") + " " + Math.round(pill.activeProgress * 100) + "%"
                    : pill.level === 1 ? (pill.pausedProgress > 0 ? qsTr("PAUSED") + " " + Math.round(pill.pausedProgress * 100) + "%"
                                                                 : qsTr("PAUSED"))
                    : qsTr("IDLE")
                textFormat: Text.PlainText
                font.family: Theme.uiFont
                font.pixelSize: 9 * bar.s
                font.bold: true
                color: pill.level === 0 ? Theme.textMuted : pill.tone
                Behavior on color { ColorAnimation { duration: 150 } }
            }
        }
    }

    component ClassicControl: Rectangle {
        id: control
        property string kind: ""
        objectName: "windowButton:" + kind
        property string name: ""
        property bool closeButton: false
        signal activated()
        width: 34
        height: 34
        radius: 6
        color: controlMouse.containsMouse ? (closeButton ? "#E81123" : Theme.surfaceHover) : "transparent"
        Accessible.role: Accessible.Button
        Accessible.name: name
        Accessible.onPressAction: control.activated()
        LineIcon {
            anchors.centerIn: parent
            width: 12
            height: 12
            lineWidth: 1.3
            kind: control.kind
            color: control.closeButton && controlMouse.containsMouse ? "#FFFFFF" : Theme.textSecondary
        }
        MouseArea {
            id: controlMouse
            anchors.fill: parent
            hoverEnabled: true
            onClicked: control.activated()
        }
    }

    component GlassControl: Rectangle {
        id: light
        property string kind: ""
        objectName: "windowButton:" + kind
        property string name: ""
        property color base
        property color hover
        property color down
        property bool showGlyph: false
        signal activated()
        width: 16
        height: 16
        radius: 8
        color: lightMouse.pressed ? down : lightMouse.containsMouse ? hover : base
        Accessible.role: Accessible.Button
        Accessible.name: name
        Accessible.onPressAction: light.activated()
        LineIcon {
            anchors.centerIn: parent
            width: 8
            height: 8
            lineWidth: 2.4
            kind: light.kind
            color: Qt.rgba(0, 0, 0, 0.55)
            visible: light.showGlyph
        }
        MouseArea {
            id: lightMouse
            anchors.fill: parent
            hoverEnabled: true
            onClicked: light.activated()
        }
    }

    // The classic fill, with rounded top corners.
    Rectangle {
        anchors.fill: parent
        visible: !bar.glass
        color: Theme.background
        radius: 16
        Rectangle {
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: parent.radius
            color: parent.color
        }
    }

    // Empty space: a drag moves the window (leaving the maximised state first), a double
    // click maximises or restores.
    MouseArea {
        id: dragArea
        property point pressPoint
        property bool moving: false
        anchors.fill: parent
        onPressed: (mouse) => {
            pressPoint = Qt.point(mouse.x, mouse.y)
            moving = false
        }
        onPositionChanged: (mouse) => {
            if (moving || !pressed)
                return
            if (Math.abs(mouse.x - pressPoint.x) + Math.abs(mouse.y - pressPoint.y) < 4)
                return
            moving = true
            if (bar.window.isMaximized)
                bar.window.toggleMaximize()
            bar.window.startSystemMove()
        }
        onDoubleClicked: bar.window.toggleMaximize()
    }

    Row {
        anchors { left: parent.left; leftMargin: 16; verticalCenter: parent.verticalCenter }
        spacing: 14

        Row {
            id: logo
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8 * bar.s
            Image {
                anchors.verticalCenter: parent.verticalCenter
                width: 32 * bar.s
                height: 32 * bar.s
                sourceSize: Qt.size(64, 64)
                fillMode: Image.PreserveAspectFit
                smooth: true
                source: Theme.isDark ? "qrc:/resources/window_logo_dark.png" : "qrc:/resources/window_logo_light.png"
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Tovaro"
                textFormat: Text.PlainText
                font.family: Theme.uiFont
                font.pixelSize: 18 * bar.s
                font.bold: true
                color: Theme.textPrimary
            }
        }

        StatusPill {
            objectName: "homePill"
            anchors.verticalCenter: parent.verticalCenter
            letter: "H"
            activeCount: bar.window.homeActiveCount
            pausedCount: bar.window.homePausedCount
            activeProgress: bar.window.homeActiveProgress
            pausedProgress: bar.window.homePausedProgress
        }
        StatusPill {
            objectName: "queuePill"
            anchors.verticalCenter: parent.verticalCenter
            letter: "Q"
            activeCount: bar.window.queueActiveCount
            pausedCount: bar.window.queuePausedCount
            activeProgress: bar.window.queueActiveProgress
            pausedProgress: bar.window.queuePausedProgress
        }
        StatusPill {
            objectName: "torrentPill"
            anchors.verticalCenter: parent.verticalCenter
            visible: App.torrentSupportEnabled
            letter: "T"
            activeCount: bar.window.torrentActiveCount
            pausedCount: bar.window.torrentPausedCount
            activeProgress: bar.window.torrentActiveProgress
            pausedProgress: bar.window.torrentPausedProgress
        }
    }

    Row {
        anchors { right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
        spacing: 10

        // A downloaded update waits for the restart that installs it.
        Rectangle {
            id: restartPill
            anchors.verticalCenter: parent.verticalCenter
            visible: App.isUpdateRestartPending === true
            width: 110 * bar.s
            height: 28 * bar.s
            radius: 8 * bar.s
            color: Qt.rgba(0.95, 0.27, 0.27, Theme.isDark ? 0.15 : 0.10)
            border.width: 1
            border.color: "#e74c3c"
            Rectangle {
                anchors.fill: parent
                anchors.margins: -3
                radius: parent.radius + 3
                color: "transparent"
                border.width: 1.5
                border.color: "#e74c3c"
                SequentialAnimation on opacity {
                    running: restartPill.visible && bar.animate
                    loops: Animation.Infinite
                    NumberAnimation { from: 0.2; to: 1.0; duration: 800 }
                    NumberAnimation { from: 1.0; to: 0.2; duration: 800 }
                }
            }
            Text {
                anchors.centerIn: parent
                text: "🔄 " + qsTr("Restart Now")
                textFormat: Text.PlainText
                font.family: Theme.uiFont
                font.pixelSize: 11 * bar.s
                font.bold: true
                color: "#e74c3c"
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: App.installAndRestart()
            }
        }

        Rectangle {
            id: themePill
            objectName: "themePill"
            anchors.verticalCenter: parent.verticalCenter
            width: 86
            height: 28
            radius: 14
            color: themeMouse.containsMouse ? Theme.surfaceHover : Theme.surface
            border.width: 1
            border.color: Theme.border
            Accessible.role: Accessible.Button
            Accessible.name: themeText.text
            Text {
                id: themeText
                anchors.centerIn: parent
                text: Theme.isDark ? "☾ " + qsTr("Dark") : "☀ " + qsTr("Light")
                textFormat: Text.PlainText
                font.family: Theme.uiFont
                font.pixelSize: 12
                font.bold: true
                color: Theme.textSecondary
            }
            MouseArea {
                id: themeMouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: Theme.toggle()
            }
        }

        Row {
            visible: !bar.glass
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            ClassicControl {
                kind: "minimize"
                name: qsTr("Minimize")
                onActivated: bar.window.showMinimized()
            }
            ClassicControl {
                kind: bar.window.isMaximized ? "restore" : "maximize"
                name: bar.window.isMaximized ? qsTr("Restore") : qsTr("Maximize")
                onActivated: bar.window.toggleMaximize()
            }
            ClassicControl {
                kind: "close"
                name: qsTr("Close")
                closeButton: true
                onActivated: bar.window.close()
            }
        }

        Item {
            visible: bar.glass
            anchors.verticalCenter: parent.verticalCenter
            width: lights.implicitWidth + 8
            height: 28
            MouseArea {
                id: lightsHover
                anchors.fill: parent
                hoverEnabled: true
                acceptedButtons: Qt.NoButton
            }
            Row {
                id: lights
                anchors.centerIn: parent
                spacing: 8
                GlassControl {
                    kind: "minimize"
                    name: qsTr("Minimize")
                    base: "#FFBD2E"; hover: "#FFCC3C"; down: "#C18E22"
                    showGlyph: lightsHover.containsMouse
                    onActivated: bar.window.showMinimized()
                }
                GlassControl {
                    kind: bar.window.isMaximized ? "restore" : "maximize"
                    name: bar.window.isMaximized ? qsTr("Restore") : qsTr("Maximize")
                    base: "#27C93F"; hover: "#32DC4E"; down: "#1D972D"
                    showGlyph: lightsHover.containsMouse
                    onActivated: bar.window.toggleMaximize()
                }
                GlassControl {
                    kind: "close"
                    name: qsTr("Close")
                    base: "#FF5F56"; hover: "#FF6E66"; down: "#BF4942"
                    showGlyph: lightsHover.containsMouse
                    onActivated: bar.window.close()
                }
            }
        }
    }

    // While a task is active: an accent line along the bottom edge with a shimmer crossing it.
    Item {
        id: activeLine
        objectName: "activeLine"
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: 2
        visible: bar.window.activeTaskCount > 0
        clip: true
        Rectangle {
            anchors.fill: parent
            color: Theme.accent
            opacity: 0.85
        }
        Rectangle {
            id: shimmer
            objectName: "activeShimmer"
            width: 160
            height: parent.height
            color: "#FFFFFF"
            opacity: 0.35
            // Crosses the line every 1800 ms, stepped by the window's activity clock.
            readonly property var clock: bar.window.activityClock ? bar.window.activityClock : null
            x: activeLine.visible && bar.animate && clock !== null
               ? -width + (activeLine.width + width) * (clock.time % 1800) / 1800
               : -width
        }
    }
}
