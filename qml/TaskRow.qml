import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import "TaskColumns.js" as Columns

// One task of the HOME list as a card: file-type icon and name, size, progress, speed, time
// left, status and five action buttons. A right click asks the page for the task's context
// menu; a double click opens the progress window of a running or paused task, or the file of a
// completed one.
Item {
    id: row

    // Bound by the list from the task list's roles.
    property var rowTaskId: 0
    property string rowName: ""
    property string rowUrl: ""
    property string rowSize: ""
    property real rowProgress: 0
    property string rowSpeed: ""
    property string rowStatus: ""
    property string rowTimeLeft: ""
    // Why a failed or paused task stopped (empty otherwise).
    property string rowReason: ""
    property var rowSpeedLimit: 0
    property bool isAlternate: false
    property bool rowIsTorrent: false
    // The width of the speed column (the page measures it for the widest speed text).
    property real speedColumnWidth: Columns.speed
    // The widths of the time-left and size columns (the page fits them to their texts).
    property real timeLeftColumnWidth: Columns.timeLeft
    property real sizeColumnWidth: Columns.size
    // The screen's pixel density for the buttons' icons (0: each icon reads its screen).
    property real pixelRatio: 0

    // Set by the list while the card waits to be shown again for another task: its values jump.
    property bool reused: false

    // The main window (progress windows, scale); the page's own when not set.
    property var window: (typeof mainWindow !== "undefined") ? mainWindow : null
    // Whether endless animations may run (the window can be seen).
    property bool animate: true
    // The clock that steps the glows' pulse (a StepClock); none: no pulse.
    property var pulseClock: null
    // Whether the card (with its glow) can be seen in the list it scrolls in. A list keeps
    // cards ready beyond its visible area; their glows hold still, as nobody sees them move and
    // every step of the pulse would redraw the window. A card outside a list counts as seen.
    readonly property var _list: parent && parent.ListView ? parent.ListView.view : null
    readonly property real _glowReach: 8
    property bool inView: _list === null
                          || (parent.y + y + height + _glowReach > _list.contentY
                              && parent.y + y - _glowReach < _list.contentY + _list.height)

    readonly property bool isActive: rowStatus === "Downloading" || rowStatus === "Reconnecting"
    readonly property bool isCompleted: rowStatus === "Completed"
    readonly property bool isFailed: rowStatus === "Failed"
    readonly property bool busy: rowStatus === "Downloading" || rowStatus === "Reconnecting" || rowStatus === "Preparing"
                                 || rowStatus === "Resuming" || rowStatus === "Merging"
    readonly property bool limited: Number(rowSpeedLimit) > 0
    readonly property real s: window && window.scaleFactor ? window.scaleFactor : 1.0
    readonly property bool glass: Theme.realGlass

    readonly property color statusColor: isCompleted ? Theme.success
                                       : isFailed ? Theme.danger
                                       : rowStatus === "Paused" ? Theme.textMuted
                                       : rowStatus === "Preparing" ? "#9B59B6"
                                       : Theme.accent
    readonly property color outlineColor: busy ? Theme.outlineColor : Theme.outlineColorForStatus(rowStatus)
    readonly property string statusText: {
        const language = App.language // re-read on a change of language
        if (rowStatus === "Reconnecting")
            return App.trans("Reconnecting...")
        if (rowStatus === "Merging")
            return App.trans("Merging") + (rowTimeLeft.length > 0 ? " (" + rowTimeLeft + ")" : "")
        return App.trans(rowStatus)
    }
    readonly property string reasonText: {
        const language = App.language // re-read on a change of language
        return rowReason.length > 0 ? App.trans(rowReason) : ""
    }
    readonly property string percentText: Math.round(Math.max(0, Math.min(1, rowProgress)) * 100) + "%"

    // The page opens the context menu at (x, y) of this row.
    signal contextMenuRequested(real x, real y)

    // The file-type glyph by the name's ending.
    function iconFor(name) {
        const lower = String(name).toLowerCase()
        if (lower.endsWith(".zip") || lower.endsWith(".rar") || lower.endsWith(".tar.gz"))
            return "📦"
        if (lower.endsWith(".mp4") || lower.endsWith(".mkv") || lower.endsWith(".avi"))
            return "🎥"
        if (lower.endsWith(".exe") || lower.endsWith(".msi") || lower.endsWith(".dmg"))
            return "⚙️"
        return "📄"
    }

    // The five buttons' actions, also used by the context menu and the double click.
    function togglePause() {
        if (isActive) {
            TaskModel.pauseTask(rowTaskId)
        } else {
            TaskModel.resumeTask(rowTaskId)
            openProgress()
        }
    }
    function toggleSpeedLimit() {
        if (limited)
            TaskModel.setTaskSpeedLimit(rowTaskId, 0)
        else
            TaskModel.setTaskSpeedLimit(rowTaskId, App.speedLimitKBps > 0 ? App.speedLimitKBps : 1024)
    }
    function openDocument() {
        if (isCompleted)
            TaskModel.openFile(rowTaskId)
        else
            openProgress()
    }
    function openProgress() {
        if (window && typeof window.openProgressWindow === "function")
            window.openProgressWindow(rowTaskId)
    }
    function deleteTask() {
        App.deleteTask(rowTaskId)
    }

    implicitHeight: Theme.realGlass ? 62 : 60

    component RowButton: Rectangle {
        id: button
        property string iconKind: ""
        property string accessibleName: ""
        property string tip: ""
        property bool marked: false
        property bool danger: false
        property real iconOpacity: 1.0
        readonly property bool hovered: buttonMouse.containsMouse
        signal activated()

        width: 28
        height: 28
        radius: 7
        opacity: enabled ? 1.0 : 0.4
        color: marked ? Theme.alpha(Theme.accent, 0.18)
             : hovered ? (danger ? Theme.alpha(Theme.danger, 0.16) : Theme.surfaceHover)
             : (row.glass ? Qt.rgba(1, 1, 1, Theme.isDark ? 0.05 : 0.35) : "transparent")
        border.width: 1
        border.color: marked ? Theme.accent : hovered ? (danger ? Theme.danger : Theme.border) : Theme.alpha(Theme.border, 0.6)
        Accessible.role: Accessible.Button
        Accessible.name: accessibleName
        Accessible.onPressAction: if (button.enabled) button.activated()

        LineIcon {
            anchors.centerIn: parent
            width: 14
            height: 14
            lineWidth: 1.5
            pixelRatio: row.pixelRatio
            opacity: button.iconOpacity
            kind: button.iconKind
            color: button.marked ? Theme.accent
                 : button.danger && button.hovered ? Theme.danger
                 : button.hovered ? Theme.textPrimary : Theme.textSecondary
        }
        MouseArea {
            id: buttonMouse
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: button.activated()
        }
        ToolTip.visible: tip.length > 0 && buttonMouse.containsMouse
        ToolTip.delay: 400
        ToolTip.text: tip
    }

    component Pill: Rectangle {
        property alias text: pillText.text
        property color textColor: Theme.textSecondary
        height: 22
        width: Math.min(pillText.implicitWidth + 16, parent ? parent.width : 200)
        radius: 11
        color: row.glass ? Qt.rgba(1, 1, 1, Theme.isDark ? 0.06 : 0.4) : Theme.alpha(Theme.textPrimary, Theme.isDark ? 0.06 : 0.05)
        border.width: 1
        border.color: Theme.alpha(Theme.border, 0.8)
        Text {
            id: pillText
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width - 10)
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            textFormat: Text.PlainText
            font.family: Theme.uiFont
            font.pixelSize: 11 * row.s
            color: parent.textColor
        }
    }

    // The glow around a running, completed or failed card (outline switched on).
    Loader {
        id: glow
        objectName: "cardGlow"
        anchors.fill: card
        active: Theme.outlineEnabled && (row.isActive || row.isCompleted || row.isFailed)
        source: "RowGlow.qml"
        onLoaded: {
            item.radius = Qt.binding(() => card.radius)
            item.color = Qt.binding(() => row.outlineColor)
            item.clock = Qt.binding(() => row.pulseClock)
            item.pulsing = Qt.binding(() => !row.isCompleted && row.animate && row.inView)
            item.fast = Qt.binding(() => row.isFailed)
        }
    }

    Rectangle {
        id: card
        objectName: "taskCard"
        anchors.fill: parent
        radius: 12
        color: row.glass ? Theme.glassSurface
                         : (cardHover.hovered ? Theme.surfaceHover : Theme.surface)
        border.width: Theme.outlineEnabled ? (row.busy ? 2 : 1.5) : 1
        border.color: Theme.outlineEnabled ? row.outlineColor : Theme.border

        GlassCardBackground {
            radius: card.radius
        }
        // Alternate rows, the hover in the glass theme and a completed glass card's tint.
        Rectangle {
            anchors.fill: parent
            anchors.margins: card.border.width
            radius: card.radius - card.border.width
            color: row.glass && row.isCompleted ? Theme.alpha(Theme.success, Theme.isDark ? 0.12 : 0.10)
                 : row.glass && cardHover.hovered ? Qt.rgba(1, 1, 1, Theme.isDark ? 0.05 : 0.18)
                 : row.isAlternate ? Theme.alpha(Theme.textPrimary, 0.018) : "transparent"
        }

        HoverHandler {
            id: cardHover
        }

        // Right click: the context menu; double click: progress window or file. The buttons
        // above take their own clicks.
        MouseArea {
            id: cardMouse
            anchors.fill: parent
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            onClicked: (mouse) => {
                if (mouse.button === Qt.RightButton)
                    row.contextMenuRequested(mouse.x, mouse.y)
            }
            onDoubleClicked: (mouse) => {
                if (mouse.button !== Qt.LeftButton)
                    return
                if (row.rowStatus === "Downloading" || row.rowStatus === "Paused" || row.rowStatus === "Reconnecting")
                    row.openProgress()
                else if (row.isCompleted)
                    TaskModel.openFile(row.rowTaskId)
            }
        }

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: Columns.cardPadding
            anchors.rightMargin: Columns.cardPadding
            spacing: Columns.spacing

            // 1. Icon and name.
            Item {
                Layout.fillWidth: true
                Layout.preferredWidth: Columns.name
                Layout.minimumWidth: 60
                Layout.fillHeight: true
                Text {
                    id: fileIcon
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.left: parent.left
                    width: 24
                    horizontalAlignment: Text.AlignHCenter
                    text: row.iconFor(row.rowName)
                    textFormat: Text.PlainText
                    font.pixelSize: 17
                }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.left: fileIcon.right
                    anchors.leftMargin: 8
                    anchors.right: parent.right
                    Text {
                        objectName: "nameText"
                        width: parent.width
                        text: row.rowName
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        horizontalAlignment: Text.AlignLeft
                        font.family: Theme.uiFont
                        font.pixelSize: 13 * row.s
                        font.bold: true
                        color: Theme.textPrimary
                    }
                    // Why the task stopped, under its name; whole in a tooltip when cut.
                    Text {
                        id: reasonLabel
                        objectName: "reasonText"
                        width: parent.width
                        visible: text.length > 0
                        text: row.reasonText
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        horizontalAlignment: Text.AlignLeft
                        font.family: Theme.uiFont
                        font.pixelSize: 10 * row.s
                        color: row.statusColor
                        HoverHandler {
                            id: reasonHover
                        }
                        ToolTip.visible: reasonLabel.truncated && reasonHover.hovered
                        ToolTip.delay: 300
                        ToolTip.text: reasonLabel.text
                    }
                }
            }

            // 2. Size.
            Item {
                Layout.preferredWidth: row.sizeColumnWidth
                Layout.fillHeight: true
                Pill {
                    objectName: "sizePill"
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.left: parent.left
                    text: row.rowSize
                }
            }

            // 3. Progress bar and percentage.
            Item {
                Layout.preferredWidth: Columns.progress
                Layout.fillHeight: true
                Rectangle {
                    id: track
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.left: parent.left
                    anchors.right: percent.left
                    anchors.rightMargin: 8
                    height: 6
                    radius: 3
                    color: Theme.alpha(Theme.textPrimary, Theme.isDark ? 0.10 : 0.08)
                    Rectangle {
                        objectName: "progressFill"
                        anchors.left: parent.left
                        anchors.verticalCenter: parent.verticalCenter
                        height: parent.height
                        radius: parent.radius
                        width: parent.width * Math.max(0, Math.min(1, row.rowProgress))
                        color: row.statusColor
                        // Out of sight the bar jumps: no animation frames for nobody.
                        Behavior on width { enabled: row.animate && !row.reused; NumberAnimation { duration: 150 } }
                    }
                }
                Text {
                    id: percent
                    objectName: "percentText"
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.right: parent.right
                    width: 38
                    horizontalAlignment: Text.AlignRight
                    text: row.percentText
                    textFormat: Text.PlainText
                    font.family: Theme.uiFont
                    font.pixelSize: 11 * row.s
                    font.bold: true
                    color: Theme.textSecondary
                }
            }

            // 4. Speed.
            Item {
                Layout.preferredWidth: row.speedColumnWidth
                Layout.fillHeight: true
                Pill {
                    objectName: "speedPill"
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.left: parent.left
                    visible: !row.isCompleted && row.rowStatus !== "Paused"
                    text: "↓ " + row.rowSpeed
                    textColor: row.isActive ? Theme.accent : Theme.textSecondary
                }
            }

            // 5. Time left.
            Text {
                objectName: "timeLeftText"
                Layout.preferredWidth: row.timeLeftColumnWidth
                text: row.isCompleted || row.rowStatus === "Paused" ? "" : row.rowTimeLeft
                textFormat: Text.PlainText
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignLeft
                font.family: Theme.uiFont
                font.pixelSize: 11 * row.s
                color: Theme.textSecondary
            }

            // 6. Status.
            Text {
                id: statusLabel
                objectName: "statusText"
                Layout.preferredWidth: Columns.status
                text: row.statusText
                textFormat: Text.PlainText
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignLeft
                font.family: Theme.uiFont
                font.pixelSize: 11 * row.s
                font.bold: true
                color: row.statusColor
                HoverHandler {
                    id: statusHover
                }
                ToolTip.visible: statusLabel.truncated && statusHover.hovered
                ToolTip.delay: 300
                ToolTip.text: statusLabel.text
            }

            // 7. Actions.
            Row {
                Layout.preferredWidth: Columns.actions
                Layout.alignment: Qt.AlignVCenter
                spacing: (Columns.actions - 5 * 28) / 4

                RowButton {
                    objectName: "pauseButton"
                    iconKind: row.isActive ? "pause" : "play"
                    accessibleName: row.isActive ? qsTr("Pause download") : qsTr("Resume download")
                    onActivated: row.togglePause()
                }
                RowButton {
                    objectName: "speedLimitButton"
                    enabled: row.rowStatus.length > 0
                    marked: row.limited
                    iconKind: row.limited ? "gauge-limited" : "gauge"
                    accessibleName: row.limited ? qsTr("Remove speed limit") : qsTr("Limit download speed")
                    tip: row.limited ? qsTr("Speed limited to %1 KB/s — click to remove").arg(row.rowSpeedLimit)
                                     : qsTr("Limit download speed — click to apply")
                    onActivated: row.toggleSpeedLimit()
                }
                RowButton {
                    objectName: "documentButton"
                    iconKind: "document"
                    iconOpacity: row.isCompleted ? 1.0 : 0.45
                    accessibleName: row.isCompleted ? qsTr("Open file") : qsTr("Show download details")
                    onActivated: row.openDocument()
                }
                RowButton {
                    objectName: "folderButton"
                    iconKind: "folder"
                    accessibleName: qsTr("Open containing folder")
                    onActivated: TaskModel.openFolder(row.rowTaskId)
                }
                RowButton {
                    objectName: "deleteButton"
                    iconKind: "trash"
                    danger: true
                    accessibleName: qsTr("Delete download")
                    onActivated: row.deleteTask()
                }
            }
        }
    }
}
