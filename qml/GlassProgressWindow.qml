import QtQuick
import QtQuick.Layouts
import QtQuick.Window
import "ProgressWindow.js" as Progress

// The progress window of one download in the glass look: a frosted card with a slowly drifting
// glow behind its content, coloured dots for the window buttons, a green bar, a grid of
// statistics tiles and a strip of the download's connections.
ProgressWindowBase {
    id: win

    readonly property real s: scaleFactor
    readonly property color green: Theme.success
    readonly property color barColor: status === "Paused" ? Theme.textMuted : green
    readonly property color statusColor: status === "Failed" ? Theme.danger
                                       : status === "Paused" ? Theme.textMuted
                                       : status === "Downloading" || status === "Completed" ? green
                                       : Theme.accent
    // Cells of the connection strip: one per segment, 16 while there are none.
    readonly property int connectionCount: Math.max(1, segmentsList.length)
    readonly property int cellCount: segmentsList.length > 0 ? segmentsList.length : 16

    card: cardRect
    cardHeight: cardRect.height

    component Dot: Rectangle {
        id: dot
        property string iconKind: ""
        property string name: ""
        property color base
        signal activated()
        width: 16
        height: 16
        radius: 8
        color: dotMouse.pressed ? Qt.darker(base, 1.25) : dotMouse.containsMouse ? Qt.lighter(base, 1.08) : base
        Accessible.role: Accessible.Button
        Accessible.name: name
        Accessible.onPressAction: dot.activated()
        LineIcon {
            anchors.centerIn: parent
            width: 8
            height: 8
            lineWidth: 2.2
            kind: dot.iconKind
            color: Qt.rgba(0, 0, 0, 0.55)
            visible: dotsHover.hovered
        }
        MouseArea {
            id: dotMouse
            anchors.fill: parent
            hoverEnabled: true
            onClicked: dot.activated()
        }
    }

    component InfoText: Text {
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.family: Theme.uiFont
        font.pixelSize: 12 * win.s
        color: Theme.textSecondary
    }

    component Tile: Rectangle {
        property string caption: ""
        property string value: ""
        height: 48
        radius: 10
        color: Qt.rgba(1, 1, 1, Theme.isDark ? 0.05 : 0.35)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, Theme.isDark ? 0.08 : 0.5)
        Column {
            anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; leftMargin: 12; rightMargin: 12 }
            spacing: 2
            InfoText {
                width: parent.width
                horizontalAlignment: Text.AlignLeft
                text: parent.parent.caption
                font.pixelSize: 10 * win.s
                font.capitalization: Font.AllUppercase
                font.letterSpacing: 0.4
                color: Theme.textMuted
            }
            InfoText {
                width: parent.width
                horizontalAlignment: Text.AlignLeft
                text: parent.parent.value
                font.pixelSize: 13 * win.s
                font.bold: true
                color: Theme.textPrimary
            }
        }
    }

    Rectangle {
        id: cardRect
        objectName: "progressCard"
        width: parent.width
        height: (win.showDetails ? 600 : 230) + statusBlock.height - 36
        radius: 18
        color: Theme.glassSurface
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, Theme.isDark ? 0.14 : 0.55)
        LayoutMirroring.enabled: App.language !== "en"
        LayoutMirroring.childrenInherit: true
        Behavior on height { NumberAnimation { duration: 250; easing.type: Easing.OutCubic } }

        // The drifting glow and the frosted face, cut to the card's rounded shape.
        GlassGlows {
            anchors.fill: parent
            radius: cardRect.radius
            drifting: win.seen
        }
        GlassCardBackground {
            radius: cardRect.radius
        }

        // The top 50 pixels move the window.
        MouseArea {
            anchors { left: parent.left; right: parent.right; top: parent.top }
            height: 50
            onPressed: win.startSystemMove()
        }

        // 1. Header: the three dots and the logo.
        Item {
            id: dotsArea
            anchors { left: parent.left; leftMargin: 14; top: parent.top; topMargin: 14 }
            width: dots.implicitWidth + 6
            height: 22
            HoverHandler {
                id: dotsHover
            }
            Row {
                id: dots
                anchors.centerIn: parent
                spacing: 8
                Dot {
                    objectName: "closeButton"
                    iconKind: "close"
                    name: qsTr("Close")
                    base: "#FF5F56"
                    onActivated: win.close()
                }
                Dot {
                    objectName: "minimizeButton"
                    iconKind: "minimize"
                    name: qsTr("Minimize")
                    base: "#FFBD2E"
                    onActivated: win.showMinimized()
                }
                Dot {
                    objectName: "trayButton"
                    iconKind: "tray-send"
                    name: qsTr("Send to System Tray")
                    base: "#27C93F"
                    onActivated: win.sendToTray()
                }
            }
        }
        Row {
            anchors { right: parent.right; rightMargin: 16; top: parent.top; topMargin: 13 }
            spacing: 6
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Tovaro"
                textFormat: Text.PlainText
                font.family: Theme.uiFont
                font.pixelSize: 12
                font.bold: true
                color: Theme.textSecondary
            }
            Image {
                anchors.verticalCenter: parent.verticalCenter
                width: 20
                height: 20
                sourceSize: Qt.size(40, 40)
                fillMode: Image.PreserveAspectFit
                smooth: true
                source: Theme.isDark ? "qrc:/resources/window_logo_dark.png" : "qrc:/resources/window_logo_light.png"
            }
        }

        Column {
            anchors { left: parent.left; right: parent.right; top: parent.top; topMargin: 46; leftMargin: 18; rightMargin: 18 }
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
                height: Math.max(36, Math.ceil(statusLabel.implicitHeight) * 2)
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
                    anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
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
            }

            // 4. The progress bar with its percentage, readable on both sides of the fill edge.
            Rectangle {
                id: track
                objectName: "progressTrack"
                width: parent.width
                height: 20
                radius: 10
                color: Qt.rgba(1, 1, 1, Theme.isDark ? 0.08 : 0.4)
                border.width: 1
                border.color: Qt.rgba(1, 1, 1, Theme.isDark ? 0.06 : 0.5)
                Rectangle {
                    id: fill
                    objectName: "progressFill"
                    anchors { left: parent.left; top: parent.top; bottom: parent.bottom }
                    width: track.width * Math.max(0, Math.min(1, win.progress))
                    visible: width >= track.radius && !win.mergeBusy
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
                    width: fill.visible ? fill.width : 0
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
                    label: win.showDetails ? qsTr("Hide Details") : qsTr("Show Details")
                    onClicked: win.showDetails = !win.showDetails
                }
                Item { Layout.fillWidth: true }
                ActionButton {
                    id: pauseButton
                    objectName: "pauseButton"
                    visible: !win.finalStatus
                    implicitWidth: pauseCaption.implicitWidth + 48
                    label: ""
                    Accessible.name: win.status === "Paused" ? qsTr("Resume") : qsTr("Pause")
                    onClicked: win.togglePause()
                    Row {
                        anchors.centerIn: parent
                        spacing: 7
                        LineIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 11
                            height: 11
                            kind: win.status === "Paused" ? "play" : "pause"
                            color: Theme.textPrimary
                        }
                        Text {
                            id: pauseCaption
                            objectName: "pauseCaption"
                            anchors.verticalCenter: parent.verticalCenter
                            text: win.status === "Paused" ? qsTr("Resume") : qsTr("Pause")
                            textFormat: Text.PlainText
                            font.family: Theme.uiFont
                            font.pixelSize: 12
                            font.bold: true
                            color: Theme.textPrimary
                        }
                    }
                }
                ActionButton {
                    objectName: "openFileButton"
                    visible: win.status === "Completed"
                    label: qsTr("Open File")
                    primary: true
                    onClicked: win.openFile()
                }
                ActionButton {
                    objectName: "openFolderButton"
                    visible: win.status === "Completed"
                    label: qsTr("Open Folder")
                    onClicked: win.openFolder()
                }
                ActionButton {
                    objectName: "cancelButton"
                    label: win.status === "Completed" ? qsTr("Close") : qsTr("Cancel")
                    onClicked: win.cancelOrClose()
                }
            }
        }

        // 6. Statistics tiles, the connection strip and the badges, made the first time the
        // details are shown (most windows never show them).
        Loader {
            anchors { left: parent.left; right: parent.right; top: parent.top; topMargin: 232; leftMargin: 18; rightMargin: 18 }
            height: 350
            active: win.detailsMade
            sourceComponent: Item {
                objectName: "detailsPanel"
                // Faded in when made, as when shown again.
                property bool made: false
                opacity: made && win.showDetails ? 1 : 0
                Component.onCompleted: made = true
                visible: opacity > 0
                Behavior on opacity { NumberAnimation { duration: 250 } }

                Column {
                    anchors.fill: parent
                    spacing: 12

                    GridLayout {
                        width: parent.width
                        columns: 2
                        rowSpacing: 8
                        columnSpacing: 8
                        // Eight tiles made once; every poll changes only their texts.
                        Repeater {
                            model: [qsTr("Current Speed"), qsTr("Average Speed"), qsTr("Downloaded Size"), qsTr("File Size"),
                                    qsTr("Remaining Size"), qsTr("Time Remaining"), qsTr("Parts"), qsTr("Threads")]
                            Tile {
                                required property string modelData
                                required property int index
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                caption: modelData
                                value: win.statValues[index]
                            }
                        }
                    }

                    Column {
                        width: parent.width
                        spacing: 8
                        InfoText {
                            objectName: "connectionHeading"
                            width: parent.width
                            horizontalAlignment: Text.AlignLeft
                            text: qsTr("DOWNLOAD THREAD STREAM") + "   (" + win.connectionCount + " " + qsTr("CONNECTIONS") + ")"
                            font.pixelSize: 10 * win.s
                            font.bold: true
                            font.letterSpacing: 0.6
                            color: Theme.textMuted
                        }
                        Row {
                            id: cells
                            width: parent.width
                            spacing: 3
                            Repeater {
                                model: win.cellCount
                                Rectangle {
                                    required property int index
                                    readonly property bool lit: Progress.cellLit(index + 1, win.cellCount, win.progress,
                                                                                 win.status === "Downloading")
                                    width: (cells.width - (win.cellCount - 1) * cells.spacing) / win.cellCount
                                    height: 10
                                    radius: 3
                                    color: lit ? win.green : Qt.rgba(1, 1, 1, Theme.isDark ? 0.08 : 0.4)
                                    Behavior on color { enabled: win.visible; ColorAnimation { duration: 250 } }
                                }
                            }
                        }
                    }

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
                                color: Theme.alpha(win.green, 0.14)
                                border.width: 1
                                border.color: Theme.alpha(win.green, 0.4)
                                Text {
                                    id: badgeText
                                    anchors.centerIn: parent
                                    text: parent.modelData
                                    textFormat: Text.PlainText
                                    font.family: Theme.uiFont
                                    font.pixelSize: 10 * win.s
                                    font.bold: true
                                    color: win.green
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
