import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The two-step confirmation behind Stop All and the three Clears: step 1 chooses the
// categories (HOME, QUEUE, TORRENT; none means all) and, for Clear All, a time window by the
// date each download was added; step 2 asks "Are you sure?" with a summary. Confirm hands the
// choice to the opener's callback as callback(home, queue, torrent, fromMs, toMs); Cancel, ✕ and
// Escape close the dialog without calling it.
//   showDialog(mode, callback)   mode: "stop", "clearAll", "clearCompleted" or "clearError"
//   dismiss()
FocusScope {
    id: root

    property string mode: "stop"
    property int currentStep: 1
    property bool homeSelected: false
    property bool queueSelected: false
    property bool torrentSelected: false
    property var onConfirmCallback: null
    // Whether this dialog may take the keyboard when it is shown: the main window clears it
    // while an overlay lies above this one, and calls takeKeyboard when this one comes to the
    // top.
    property bool keyboardAllowed: true
    // "all", "24h", "7d", "30d" or "custom".
    property string datePreset: "all"
    readonly property bool showDateRange: mode === "clearAll"
    property alias fromText: fromField.text
    property alias toText: toField.text
    // The moment Confirm is pressed, in milliseconds since the epoch (tests set their own).
    property var now: function() { return Date.now() }

    readonly property real scaleFactor: (typeof mainWindow !== "undefined" && mainWindow) ? mainWindow.scaleFactor : 1.0
    readonly property int dayMs: 86400000
    readonly property var presets: [
        { key: "all", label: qsTr("All time") },
        { key: "24h", label: qsTr("Last 24h") },
        { key: "7d", label: qsTr("Last 7 days") },
        { key: "30d", label: qsTr("Last 30 days") },
        { key: "custom", label: qsTr("Custom") }
    ]

    readonly property string titleText: mode === "stop" ? qsTr("Stop Downloads")
                                      : mode === "clearAll" ? qsTr("Clear Downloads")
                                      : mode === "clearCompleted" ? qsTr("Clear Completed Downloads")
                                      : mode === "clearError" ? qsTr("Clear Error Downloads")
                                      : qsTr("Confirmation Required")
    // A stop reaches every running download, stored or not; a clear removes the downloads the
    // list has loaded (older ones come in as the list pages on), and its texts say so.
    readonly property bool clearsListed: mode === "clearAll" || mode === "clearCompleted" || mode === "clearError"
    readonly property string confirmationLine: (clearsListed ? qsTr("This action will %1 the listed downloads:")
                                                             : qsTr("This action will %1 the selected downloads:")).arg(
                                                   mode === "stop" ? qsTr("stop")
                                                 : mode === "clearAll" ? qsTr("remove")
                                                 : mode === "clearCompleted" ? qsTr("clear completed items of")
                                                 : mode === "clearError" ? qsTr("clear error items of")
                                                 : "")
    readonly property string targetLine: {
        const language = App.language
        const names = []
        if (homeSelected)
            names.push(qsTr("HOME"))
        if (queueSelected)
            names.push(qsTr("QUEUE"))
        if (torrentSelected)
            names.push(qsTr("TORRENT"))
        if (names.length > 0)
            return names.join(" + ")
        return clearsListed ? qsTr("all listed downloads (HOME, QUEUE, and TORRENT)")
                            : qsTr("all downloads everywhere (HOME, QUEUE, and TORRENT)")
    }
    readonly property string timeLine: {
        switch (datePreset) {
        case "24h": return qsTr("Last 24 hours")
        case "7d": return qsTr("Last 7 days")
        case "30d": return qsTr("Last 30 days")
        case "custom": {
            const from = parseDate(fromText, false)
            const to = parseDate(toText, true)
            if (from === 0 && to === 0)
                return qsTr("All time")
            return qsTr("From %1 to %2").arg(from === 0 ? qsTr("the beginning") : fromText.trim())
                                        .arg(to === 0 ? qsTr("now") : toText.trim())
        }
        }
        return qsTr("All time")
    }

    // A custom date "YYYY-MM-DD" (white space around it allowed, one or two digits for month
    // and day) as milliseconds of its first (or, with endOfDay, its last) moment in local time;
    // 0 for a blank text or a date that does not exist.
    function parseDate(text, endOfDay) {
        const match = /^\s*(\d{4})-(\d{1,2})-(\d{1,2})\s*$/.exec(String(text))
        if (!match)
            return 0
        const year = Number(match[1]), month = Number(match[2]) - 1, day = Number(match[3])
        const date = endOfDay ? new Date(year, month, day, 23, 59, 59, 999) : new Date(year, month, day, 0, 0, 0, 0)
        if (date.getFullYear() !== year || date.getMonth() !== month || date.getDate() !== day)
            return 0
        return date.getTime()
    }

    // The window handed to the callback: [fromMs, toMs], 0 for an open side.
    function timeWindow() {
        if (mode !== "clearAll")
            return [0, 0]
        const nowMs = now()
        switch (datePreset) {
        case "24h": return [nowMs - dayMs, 0]
        case "7d": return [nowMs - 7 * dayMs, 0]
        case "30d": return [nowMs - 30 * dayMs, 0]
        case "custom": return [parseDate(fromText, false), parseDate(toText, true)]
        }
        return [0, 0]
    }

    function reset() {
        currentStep = 1
        homeSelected = false
        queueSelected = false
        torrentSelected = false
        datePreset = "all"
        fromField.text = ""
        toField.text = ""
    }

    function showDialog(dialogMode, callback) {
        fadeOut.stop()
        mode = dialogMode
        onConfirmCallback = callback === undefined ? null : callback
        if (visible)
            reset()
        else
            visible = true
        fadeIn.restart()
        if (root.keyboardAllowed)
            root.takeKeyboard()
    }

    function takeKeyboard() { root.forceActiveFocus() }

    function dismiss() {
        onConfirmCallback = null
        fadeIn.stop()
        if (visible)
            fadeOut.restart()
    }

    function confirm() {
        const callback = onConfirmCallback
        const range = timeWindow()
        const home = homeSelected, queue = queueSelected, torrent = torrentSelected
        dismiss()
        if (typeof callback === "function")
            callback(home, queue, torrent, range[0], range[1])
    }

    anchors.fill: parent
    visible: false
    opacity: 0
    LayoutMirroring.enabled: App.language !== "en"
    LayoutMirroring.childrenInherit: true

    onVisibleChanged: if (visible) reset()

    Keys.onEscapePressed: (event) => {
        event.accepted = true
        root.dismiss()
    }

    NumberAnimation {
        id: fadeIn
        target: root
        property: "opacity"
        to: 1
        duration: 200
        easing.type: Easing.OutCubic
    }
    SequentialAnimation {
        id: fadeOut
        NumberAnimation { target: root; property: "opacity"; to: 0; duration: 200; easing.type: Easing.InCubic }
        PropertyAction { target: root; property: "visible"; value: false }
    }

    component CategoryCard: Rectangle {
        id: category
        property string title: ""
        property string subtitle: ""
        property bool selected: false
        signal toggled()
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        implicitHeight: 78
        radius: 12
        activeFocusOnTab: true
        color: selected ? Theme.alpha(Theme.accent, Theme.isDark ? 0.16 : 0.10)
             : categoryMouse.containsMouse ? Theme.surfaceHover : (Theme.realGlass ? Qt.rgba(1, 1, 1, 0.05) : Theme.surface)
        border.width: selected || activeFocus ? 2 : 1
        border.color: selected || activeFocus ? Theme.accent : Theme.border
        Accessible.role: Accessible.CheckBox
        Accessible.name: title
        Accessible.checked: selected
        Accessible.onPressAction: category.toggled()
        Keys.onSpacePressed: category.toggled()
        Behavior on color { ColorAnimation { duration: 120 } }
        Column {
            anchors.centerIn: parent
            width: parent.width - 16
            spacing: 4
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: category.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.family: Theme.uiFont
                font.pixelSize: 13 * root.scaleFactor
                font.bold: true
                color: category.selected ? Theme.accent : Theme.textPrimary
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: category.subtitle
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.family: Theme.uiFont
                font.pixelSize: 10 * root.scaleFactor
                color: Theme.textSecondary
            }
        }
        Rectangle {
            anchors { top: parent.top; right: parent.right; margins: 7 }
            width: 18
            height: 18
            radius: 9
            visible: category.selected
            color: Theme.accent
            Text {
                anchors.centerIn: parent
                text: "✓"
                textFormat: Text.PlainText
                font.pixelSize: 11
                font.bold: true
                color: Theme.accentText
            }
        }
        MouseArea {
            id: categoryMouse
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: category.toggled()
        }
    }

    component Chip: Rectangle {
        id: chip
        property string label: ""
        property string key: ""
        readonly property bool selected: root.datePreset === key
        width: chipText.implicitWidth + 22
        height: 28
        radius: 14
        color: selected ? Theme.accent : chipMouse.containsMouse ? Theme.surfaceHover : "transparent"
        border.width: selected ? 0 : 1
        border.color: Theme.border
        Accessible.role: Accessible.RadioButton
        Accessible.name: label
        Accessible.checked: selected
        Accessible.onPressAction: root.datePreset = chip.key
        Text {
            id: chipText
            anchors.centerIn: parent
            text: chip.label
            textFormat: Text.PlainText
            font.family: Theme.uiFont
            font.pixelSize: 11 * root.scaleFactor
            font.bold: chip.selected
            color: chip.selected ? Theme.accentText : Theme.textSecondary
        }
        MouseArea {
            id: chipMouse
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: root.datePreset = chip.key
        }
    }

    component DateField: TextField {
        id: field
        property string caption: ""
        Layout.fillWidth: true
        Layout.preferredHeight: 34
        placeholderText: "YYYY-MM-DD"
        placeholderTextColor: Theme.textMuted
        color: Theme.textPrimary
        selectionColor: Theme.accent
        selectedTextColor: Theme.accentText
        font.family: Theme.uiFont
        font.pixelSize: 12 * root.scaleFactor
        leftPadding: 10
        horizontalAlignment: Text.AlignLeft
        inputMethodHints: Qt.ImhDate
        Accessible.name: caption
        background: Rectangle {
            radius: 8
            color: Theme.realGlass ? Qt.rgba(1, 1, 1, Theme.isDark ? 0.05 : 0.35) : Theme.surface
            border.width: field.activeFocus ? 2 : 1
            border.color: field.activeFocus ? Theme.accent : Theme.border
        }
        FieldRightClickMenu {}
    }

    component Paragraph: Text {
        width: parent ? parent.width : 0
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignLeft
        font.family: Theme.uiFont
        font.pixelSize: 12 * root.scaleFactor
        color: Theme.textSecondary
    }

    // The scrim takes every pointer event.
    Rectangle {
        anchors.fill: parent
        color: Theme.isDark ? Qt.rgba(0, 0, 0, 0.45) : Qt.rgba(0, 0, 0, 0.25)
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.AllButtons
            onWheel: (wheel) => { wheel.accepted = true }
        }
    }

    Rectangle {
        id: card
        objectName: "categoryCard"
        anchors.centerIn: parent
        width: Math.min(parent.width - 40, 520)
        height: content.implicitHeight + 44
        radius: 18
        color: Theme.realGlass ? Theme.glassSurface : Theme.surface
        border.width: 1
        border.color: Theme.border
        scale: 0.96 + 0.04 * root.opacity

        GlassCardBackground {
            radius: card.radius
        }

        ColumnLayout {
            id: content
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 22 }
            spacing: 14

            // Header.
            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                Image {
                    Layout.preferredWidth: 26
                    Layout.preferredHeight: 26
                    sourceSize: Qt.size(52, 52)
                    fillMode: Image.PreserveAspectFit
                    smooth: true
                    source: "qrc:/resources/appicon.png"
                }
                Text {
                    objectName: "dialogTitle"
                    Layout.fillWidth: true
                    text: root.titleText
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    horizontalAlignment: Text.AlignLeft
                    font.family: Theme.uiFont
                    font.pixelSize: 16 * root.scaleFactor
                    font.bold: true
                    color: Theme.textPrimary
                }
                Rectangle {
                    objectName: "dialogClose"
                    Layout.preferredWidth: 28
                    Layout.preferredHeight: 28
                    radius: 14
                    color: closeMouse.containsMouse ? Theme.surfaceHover : "transparent"
                    Accessible.role: Accessible.Button
                    Accessible.name: qsTr("Close")
                    Accessible.onPressAction: root.dismiss()
                    Text {
                        anchors.centerIn: parent
                        text: "✕"
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        color: Theme.textSecondary
                    }
                    MouseArea {
                        id: closeMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.dismiss()
                    }
                }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                color: Theme.border
                opacity: 0.7
            }

            // Step 1: categories and, for Clear All, the time range.
            ColumnLayout {
                objectName: "stepSelect"
                Layout.fillWidth: true
                visible: root.currentStep === 1
                spacing: 12

                Paragraph {
                    Layout.fillWidth: true
                    text: qsTr("Select which download categories you want to target:")
                    color: Theme.textPrimary
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    CategoryCard {
                        objectName: "homeCard"
                        title: qsTr("HOME")
                        subtitle: qsTr("Direct Downloads")
                        selected: root.homeSelected
                        onToggled: root.homeSelected = !root.homeSelected
                    }
                    CategoryCard {
                        objectName: "queueCard"
                        title: qsTr("QUEUE")
                        subtitle: qsTr("Scheduled Tasks")
                        selected: root.queueSelected
                        onToggled: root.queueSelected = !root.queueSelected
                    }
                    CategoryCard {
                        objectName: "torrentCard"
                        title: qsTr("TORRENT")
                        subtitle: qsTr("P2P Transfers")
                        selected: root.torrentSelected
                        onToggled: root.torrentSelected = !root.torrentSelected
                    }
                }
                Paragraph {
                    Layout.fillWidth: true
                    text: qsTr("💡 Leaving all options unselected will default to target all categories.")
                    font.pixelSize: 11 * root.scaleFactor
                    color: Theme.textMuted
                }

                ColumnLayout {
                    objectName: "timeRange"
                    Layout.fillWidth: true
                    visible: root.showDateRange
                    spacing: 10
                    Paragraph {
                        Layout.fillWidth: true
                        text: qsTr("Time range (optional):")
                        font.bold: true
                        color: Theme.textPrimary
                    }
                    Flow {
                        Layout.fillWidth: true
                        spacing: 6
                        Repeater {
                            model: root.presets
                            Chip {
                                required property var modelData
                                objectName: "chip_" + modelData.key
                                label: modelData.label
                                key: modelData.key
                            }
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        visible: root.datePreset === "custom"
                        spacing: 8
                        Text {
                            text: qsTr("From")
                            textFormat: Text.PlainText
                            font.family: Theme.uiFont
                            font.pixelSize: 12 * root.scaleFactor
                            color: Theme.textSecondary
                        }
                        DateField {
                            id: fromField
                            objectName: "fromField"
                            caption: qsTr("From")
                        }
                        Text {
                            text: qsTr("To")
                            textFormat: Text.PlainText
                            font.family: Theme.uiFont
                            font.pixelSize: 12 * root.scaleFactor
                            color: Theme.textSecondary
                        }
                        DateField {
                            id: toField
                            objectName: "toField"
                            caption: qsTr("To")
                        }
                    }
                    Paragraph {
                        Layout.fillWidth: true
                        visible: root.datePreset === "custom"
                        text: qsTr("Leave a field empty for no limit on that side. Filters by the date each download was added.")
                        font.pixelSize: 11 * root.scaleFactor
                        color: Theme.textMuted
                    }
                }

                RowLayout {
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    spacing: 10
                    Item { Layout.fillWidth: true }
                    ActionButton {
                        objectName: "cancelButton"
                        label: qsTr("Cancel")
                        onClicked: root.dismiss()
                    }
                    ActionButton {
                        objectName: "nextButton"
                        label: qsTr("Next")
                        primary: true
                        onClicked: root.currentStep = 2
                    }
                }
            }

            // Step 2: the summary and the confirmation.
            ColumnLayout {
                objectName: "stepConfirm"
                Layout.fillWidth: true
                visible: root.currentStep === 2
                spacing: 12

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    Text {
                        text: "⚠️"
                        textFormat: Text.PlainText
                        font.pixelSize: 24
                    }
                    Column {
                        Layout.fillWidth: true
                        spacing: 3
                        Paragraph {
                            text: qsTr("Are you sure?")
                            font.pixelSize: 15 * root.scaleFactor
                            font.bold: true
                            color: Theme.textPrimary
                        }
                        Paragraph {
                            objectName: "confirmationLine"
                            text: root.confirmationLine
                        }
                    }
                }
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: summary.implicitHeight + 20
                    radius: 10
                    color: Theme.alpha(Theme.accent, Theme.isDark ? 0.10 : 0.07)
                    border.width: 1
                    border.color: Theme.alpha(Theme.accent, 0.35)
                    Column {
                        id: summary
                        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 12 }
                        spacing: 6
                        Paragraph {
                            objectName: "targetLine"
                            text: "🎯 " + root.targetLine
                            font.bold: true
                            color: Theme.textPrimary
                        }
                        Paragraph {
                            objectName: "timeLine"
                            visible: root.showDateRange
                            text: "🕒 " + root.timeLine
                            color: Theme.textPrimary
                        }
                    }
                }
                Paragraph {
                    Layout.fillWidth: true
                    text: qsTr("Please confirm if you want to proceed. This operation cannot be undone.")
                    font.pixelSize: 11 * root.scaleFactor
                    color: Theme.textMuted
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    spacing: 10
                    Item { Layout.fillWidth: true }
                    ActionButton {
                        objectName: "backButton"
                        label: qsTr("Back")
                        onClicked: root.currentStep = 1
                    }
                    ActionButton {
                        objectName: "confirmButton"
                        label: qsTr("Confirm")
                        danger: root.mode !== "stop"
                        primary: root.mode === "stop"
                        onClicked: root.confirm()
                    }
                }
            }
        }
    }
}
