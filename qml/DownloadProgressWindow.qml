import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window

// The progress window of one download in the classic look: a card in the theme's surface
// colour with round header buttons, the status lines, a pill-shaped progress bar, the buttons
// of the task's state and a table of statistics.
ProgressWindowBase {
    id: win

    readonly property real s: scaleFactor
    readonly property color barColor: status === "Paused" ? Theme.textMuted
                                    : status === "Completed" ? Theme.success
                                    : Theme.accent
    readonly property color statusColor: status === "Completed" ? Theme.success
                                       : status === "Failed" ? Theme.danger
                                       : status === "Paused" ? Theme.textMuted
                                       : Theme.accent

    card: cardRect
    cardHeight: cardRect.height

    component HeaderButton: Rectangle {
        id: headerButton
        property string iconKind: ""
        property string name: ""
        property string tip: ""
        property bool closeButton: false
        signal activated()
        width: 24
        height: 24
        radius: 12
        color: headerMouse.containsMouse ? (closeButton ? "#E81123" : Theme.surfaceHover) : Theme.alpha(Theme.textPrimary, 0.05)
        Accessible.role: Accessible.Button
        Accessible.name: name
        Accessible.onPressAction: headerButton.activated()
        LineIcon {
            anchors.centerIn: parent
            width: 11
            height: 11
            lineWidth: 1.5
            kind: headerButton.iconKind
            color: headerButton.closeButton && headerMouse.containsMouse ? "#FFFFFF" : Theme.textSecondary
        }
        MouseArea {
            id: headerMouse
            anchors.fill: parent
            hoverEnabled: true
            onClicked: headerButton.activated()
        }
        ToolTip.visible: tip.length > 0 && headerMouse.containsMouse
        ToolTip.delay: 400
        ToolTip.text: tip
    }

    component InfoText: Text {
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.family: Theme.uiFont
        font.pixelSize: 12 * win.s
        color: Theme.textSecondary
    }

    Rectangle {
        id: cardRect
        objectName: "progressCard"
        width: parent.width
        height: (win.showDetails ? 458 : 240) + statusBlock.height - 38
        radius: 16
        color: Theme.surface
        border.width: 1
        border.color: Theme.border
        clip: true
        LayoutMirroring.enabled: App.language !== "en"
        LayoutMirroring.childrenInherit: true
        Behavior on height { NumberAnimation { duration: 250; easing.type: Easing.OutCubic } }

        // The top 50 pixels move the window.
        MouseArea {
            anchors { left: parent.left; right: parent.right; top: parent.top }
            height: 50
            onPressed: win.startSystemMove()
        }

        // 1. Header: logo and the three window buttons.
        Row {
            anchors { left: parent.left; leftMargin: 16; top: parent.top; topMargin: 12 }
            spacing: 8
            Image {
                anchors.verticalCenter: parent.verticalCenter
                width: 22
                height: 22
                sourceSize: Qt.size(44, 44)
                fillMode: Image.PreserveAspectFit
                smooth: true
                source: Theme.isDark ? "qrc:/resources/window_logo_dark.png" : "qrc:/resources/window_logo_light.png"
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Tovaro"
                textFormat: Text.PlainText
                font.family: Theme.uiFont
                font.pixelSize: 13
                font.bold: true
                color: Theme.textPrimary
            }
        }
        Row {
            anchors { right: parent.right; rightMargin: 14; top: parent.top; topMargin: 11 }
            spacing: 8
            HeaderButton {
                objectName: "trayButton"
                iconKind: "tray-send"
                name: qsTr("Send to System Tray")
                tip: qsTr("Send to System Tray")
                onActivated: win.sendToTray()
            }
            HeaderButton {
                objectName: "minimizeButton"
                iconKind: "minimize"
                name: qsTr("Minimize")
                onActivated: win.showMinimized()
            }
            HeaderButton {
                objectName: "closeButton"
                iconKind: "close"
                name: qsTr("Close")
                closeButton: true
                onActivated: win.close()
            }
        }

        Column {
            id: top
            anchors { left: parent.left; right: parent.right; top: parent.top; topMargin: 48; leftMargin: 18; rightMargin: 18 }
            spacing: 10

            // 2. Icon and name (or folder and file of a playlist).
            Item {
                width: parent.width
                height: 38
                Image {
                    id: appIcon
                    anchors { left: parent.left; verticalCenter: parent.verticalCenter }
                    width: 34
                    height: 34
                    sourceSize: Qt.size(68, 68)
                    fillMode: Image.PreserveAspectFit
                    smooth: true
                    source: "qrc:/resources/appicon.png"
                }
                Column {
                    anchors { left: appIcon.right; leftMargin: 12; right: parent.right; verticalCenter: parent.verticalCenter }
                    spacing: 2
                    Text {
                        objectName: "nameText"
                        width: parent.width
                        visible: win.playlistName.length === 0
                        text: win.filename
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        horizontalAlignment: Text.AlignLeft
                        font.family: Theme.uiFont
                        font.pixelSize: 14 * win.s
                        font.bold: true
                        color: Theme.textPrimary
                    }
                    InfoText {
                        width: parent.width
                        visible: win.playlistName.length > 0
                        horizontalAlignment: Text.AlignLeft
                        text: qsTr("Folder:") + " " + win.playlistName
                        font.bold: true
                        color: Theme.textPrimary
                    }
                    InfoText {
                        width: parent.width
                        visible: win.playlistName.length > 0
                        horizontalAlignment: Text.AlignLeft
                        elide: Text.ElideMiddle
                        text: qsTr("File:") + " " + win.filename
                    }
                }
            }

            // 3. Status, size, speed and time left. Two lines of the window's scaled font:
            // at a large scale the block (and the card) grow rather than overlap its lines.
            Item {
                id: statusBlock
                width: parent.width
                height: Math.max(38, Math.ceil(statusLabel.implicitHeight) * 2)
                Item {
                    anchors { left: parent.left; top: parent.top }
                    width: parent.width * 0.55
                    height: statusLabel.implicitHeight
                    InfoText {
                        id: statusLabel
                        anchors.left: parent.left
                        text: qsTr("Status: ")
                    }
                    InfoText {
                        objectName: "statusText"
                        anchors { left: statusLabel.right; right: parent.right }
                        horizontalAlignment: Text.AlignLeft
                        text: win.statusText
                        font.bold: true
                        color: win.statusColor
                    }
                }
                InfoText {
                    objectName: "sizeText"
                    anchors { right: parent.right; top: parent.top }
                    width: parent.width * 0.45
                    horizontalAlignment: Text.AlignRight
                    // Figures with units read left to right inside an Arabic line.
                    text: qsTr("Size: ") + "\u2066" + win.downloaded + "\u2069" + qsTr(" of ") + "\u2066" + win.size + "\u2069"
                }
                InfoText {
                    objectName: "speedText"
                    visible: win.reasonText.length === 0
                    anchors { left: parent.left; bottom: parent.bottom }
                    width: parent.width - speedPill.width - 10
                    horizontalAlignment: Text.AlignLeft
                    text: qsTr("Speed: ") + "\u2066" + win.speed + "\u2069" + " — " + qsTr("Time Left: ") + "\u2066" + win.timeLeftText + "\u2069"
                }
                // A failed or paused task tells why it stopped in place of its speed.
                ProgressReasonText {
                    anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
                    s: win.s
                    text: win.reasonText
                    color: win.statusColor
                }
                Rectangle {
                    id: speedPill
                    objectName: "speedPill"
                    anchors { right: parent.right; bottom: parent.bottom; bottomMargin: -2 }
                    visible: ["Completed", "Paused", "Failed", "Cancelled"].indexOf(win.status) < 0
                    width: visible ? pillText.implicitWidth + 16 : 0
                    height: 20
                    radius: 10
                    color: Theme.alpha(Theme.accent, 0.14)
                    Text {
                        id: pillText
                        anchors.centerIn: parent
                        text: "↓ " + win.speed
                        textFormat: Text.PlainText
                        font.family: Theme.uiFont
                        font.pixelSize: 11 * win.s
                        font.bold: true
                        color: Theme.accent
                    }
                }
            }

            // 4. The progress bar with its percentage, readable on both sides of the fill edge.
            Rectangle {
                id: track
                objectName: "progressTrack"
                width: parent.width
                height: 20
                radius: 10
                color: Theme.alpha(Theme.textPrimary, Theme.isDark ? 0.09 : 0.07)
                Rectangle {
                    id: fill
                    objectName: "progressFill"
                    anchors { left: parent.left; top: parent.top; bottom: parent.bottom }
                    width: track.width * Math.max(0, Math.min(1, win.progress))
                    visible: !win.mergeBusy
                    radius: 10
                    color: win.barColor
                    // Out of sight (in the tray) the bar jumps: no animation frames for nobody.
                    Behavior on width { enabled: win.visible; NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }
                    Behavior on color { enabled: win.visible; ColorAnimation { duration: 250 } }
                }
                ProgressSweep {
                    objectName: "mergeSweep"
                    anchors.fill: parent
                    visible: win.mergeBusy
                    running: win.mergeBusy && win.seen
                    radius: 10
                    color: win.barColor
                }
                Text {
                    objectName: "percentText"
                    anchors.fill: parent
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    text: win.percentText
                    textFormat: Text.PlainText
                    font.family: Theme.uiFont
                    font.pixelSize: 11 * win.s
                    font.bold: true
                    color: Theme.textPrimary
                }
                Item {
                    anchors { left: parent.left; top: parent.top; bottom: parent.bottom }
                    width: fill.width
                    clip: true
                    Text {
                        x: -parent.x
                        width: track.width
                        height: track.height
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        text: win.percentText
                        textFormat: Text.PlainText
                        font.family: Theme.uiFont
                        font.pixelSize: 11 * win.s
                        font.bold: true
                        color: Theme.contrastText(win.barColor)
                    }
                }
            }

            // 5. The buttons of the task's state.
            RowLayout {
                width: parent.width
                height: 34
                spacing: 8
                ActionButton {
                    objectName: "detailsButton"
                    visible: !win.finalStatus
                    label: win.showDetails ? qsTr("Hide Details") : qsTr("See Details")
                    onClicked: win.showDetails = !win.showDetails
                }
                Item { Layout.fillWidth: true }
                ActionButton {
                    objectName: "pauseButton"
                    visible: !win.finalStatus
                    label: win.status === "Paused" ? qsTr("Resume") : qsTr("Pause")
                    primary: win.status === "Paused"
                    onClicked: win.togglePause()
                }
                ActionButton {
                    objectName: "openFolderButton"
                    visible: win.status === "Completed"
                    label: qsTr("Open Folder")
                    onClicked: win.openFolder()
                }
                ActionButton {
                    objectName: "openFileButton"
                    visible: win.status === "Completed"
                    label: qsTr("Open File")
                    primary: true
                    onClicked: win.openFile()
                }
                ActionButton {
                    objectName: "cancelButton"
                    label: win.status === "Completed" ? qsTr("Close") : qsTr("Cancel")
                    onClicked: win.cancelOrClose()
                }
            }
        }

        // 6. Statistics, made the first time the details are shown (most windows never show
        // them).
        Loader {
            anchors { left: parent.left; right: parent.right; top: parent.top; topMargin: 236; leftMargin: 18; rightMargin: 18 }
            height: 206
            active: win.detailsMade
            sourceComponent: Rectangle {
                objectName: "detailsPanel"
                radius: 12
                color: Theme.alpha(Theme.textPrimary, Theme.isDark ? 0.04 : 0.03)
                border.width: 1
                border.color: Theme.alpha(Theme.border, 0.8)
                // Faded in when made, as when shown again.
                property bool made: false
                opacity: made && win.showDetails ? 1 : 0
                Component.onCompleted: made = true
                visible: opacity > 0
                Behavior on opacity { NumberAnimation { duration: 250 } }

                Column {
                    anchors { fill: parent; margins: 12; topMargin: 8 }
                    spacing: 0
                    // Eight rows made once; every poll changes only their texts.
                    Repeater {
                        model: [qsTr("Current Speed"), qsTr("Average Speed"), qsTr("Downloaded Size"), qsTr("File Size"),
                                qsTr("Remaining Size"), qsTr("ETA"), qsTr("Segments"), qsTr("Threads")]
                        Item {
                            required property string modelData
                            required property int index
                            width: parent ? parent.width : 0
                            height: 19
                            InfoText {
                                anchors { left: parent.left; verticalCenter: parent.verticalCenter }
                                text: modelData
                                font.pixelSize: 11 * win.s
                                color: Theme.textMuted
                            }
                            InfoText {
                                anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                                text: win.statValues[index]
                                font.pixelSize: 11 * win.s
                                font.bold: true
                                color: Theme.textPrimary
                            }
                            Rectangle {
                                anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
                                height: 1
                                visible: index < 7
                                color: Theme.alpha(Theme.border, 0.5)
                            }
                        }
                    }
                    Item { width: 1; height: 8 }
                    Row {
                        spacing: 8
                        Repeater {
                            model: 2
                            Rectangle {
                                required property int index
                                readonly property string modelData: index === 0 ? qsTr("Format: ") + win.format
                                                                                : qsTr("Quality: ") + win.quality
                                width: badgeText.implicitWidth + 18
                                height: 22
                                radius: 11
                                color: Theme.alpha(Theme.accent, 0.12)
                                border.width: 1
                                border.color: Theme.alpha(Theme.accent, 0.35)
                                Text {
                                    id: badgeText
                                    anchors.centerIn: parent
                                    text: parent.modelData
                                    textFormat: Text.PlainText
                                    font.family: Theme.uiFont
                                    font.pixelSize: 10 * win.s
                                    font.bold: true
                                    color: Theme.accent
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
