import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "QueuePage.js" as Logic

// The queue page's scheduling card: the daily auto-start and auto-stop times and the action after
// the queue. Every control stages its value in the card; Apply checks both times and writes them
// to the controller. Collapsed until its header row is clicked.
PageCard {
    id: schedCard

    // The controller (or a test's stand-in) the schedule is read from and written to.
    required property var app

    property bool expanded: false
    property bool pEnabled: false
    property string pAmpm: "PM"
    property int pPostAction: 0
    property bool pStopEnabled: false
    property string pStopAmpm: "PM"
    property bool pDirty: false
    readonly property alias startField: startRow.field
    readonly property alias stopField: stopRow.field

    component TimeField: TextField {
        implicitWidth: 90
        implicitHeight: 34
        maximumLength: 5
        validator: RegularExpressionValidator { regularExpression: /[0-9:]*/ }
        horizontalAlignment: TextInput.AlignHCenter
        font.family: Theme.uiFont
        font.pixelSize: 13
        font.bold: true
        color: Theme.textPrimary
        selectByMouse: true
        background: Rectangle {
            radius: 8
            color: Theme.background
            border.width: 1
            border.color: parent.activeFocus ? Theme.accent : Theme.border
        }
    }

    // A time on the scheduling card: title, description, the field and AM/PM.
    component TimeRow: RowLayout {
        id: timeRow
        property string title: ""
        property string description: ""
        property alias field: timeInput
        property string ampm: "PM"
        signal ampmPicked(string value)
        signal edited()
        signal returnPressed()
        Layout.fillWidth: true
        spacing: 12
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 3
            QueueHeading { Layout.fillWidth: true; text: timeRow.title }
            QueueCaption { Layout.fillWidth: true; text: timeRow.description; wrapMode: Text.WordWrap }
        }
        TimeField {
            id: timeInput
            onTextEdited: timeRow.edited()
            onAccepted: timeRow.returnPressed()
        }
        Row {
            spacing: 4
            QueueSegment { objectName: "amButton"; label: "AM"; current: timeRow.ampm === "AM"; onPicked: timeRow.ampmPicked("AM") }
            QueueSegment { objectName: "pmButton"; label: "PM"; current: timeRow.ampm === "PM"; onPicked: timeRow.ampmPicked("PM") }
        }
    }

    function loadFromApp() {
        pEnabled = schedCard.app.scheduleEnabled === true
        const start = Logic.load12h(schedCard.app.scheduleTime, "20:00")
        startRow.field.text = start.text
        pAmpm = start.ampm
        pStopEnabled = schedCard.app.scheduleStopEnabled === true
        const stop = Logic.load12h(schedCard.app.scheduleStopTime, "23:00")
        stopRow.field.text = stop.text
        pStopAmpm = stop.ampm
        pPostAction = Number(schedCard.app.queuePostAction) || 0
        pDirty = false
    }

    function applyNow() {
        const start = Logic.normalize12h(startRow.field.text, pAmpm)
        const stop = start.length > 0 ? Logic.normalize12h(stopRow.field.text, pStopAmpm) : ""
        if (start.length === 0 || stop.length === 0) {
            schedCard.app.showNotification(qsTr("Invalid Time"), qsTr("Use H:MM, e.g. 3:15. Hour 1-12, minutes 0-59."))
            return false
        }
        const enabled = pEnabled
        const stopEnabled = pStopEnabled
        const postAction = pPostAction
        schedCard.app.scheduleTime = start
        schedCard.app.scheduleEnabled = enabled
        schedCard.app.scheduleStopTime = stop
        schedCard.app.scheduleStopEnabled = stopEnabled
        schedCard.app.queuePostAction = postAction
        loadFromApp()
        const text = (pEnabled ? qsTr("Auto-start at %1 %2. ").arg(startRow.field.text).arg(pAmpm) : qsTr("Auto-start off. "))
                   + (pStopEnabled ? qsTr("Auto-stop at %1 %2.").arg(stopRow.field.text).arg(pStopAmpm) : qsTr("Auto-stop off."))
        schedCard.app.showNotification(qsTr("Schedule Saved"), text)
        return true
    }

    readonly property string summary: !pEnabled && !pStopEnabled
        ? qsTr("Auto-start, auto-stop and post-queue actions — tap to configure.")
        : (pEnabled ? qsTr("Start %1 %2").arg(startRow.field.text).arg(pAmpm) : qsTr("Auto-start off"))
          + "    ·    "
          + (pStopEnabled ? qsTr("Stop %1 %2").arg(stopRow.field.text).arg(pStopAmpm) : qsTr("Auto-stop off"))

    Component.onCompleted: loadFromApp()

    // Header row: clicking it expands or collapses the card.
    Item {
        Layout.fillWidth: true
        implicitHeight: headerRow.implicitHeight
        RowLayout {
            id: headerRow
            anchors { left: parent.left; right: parent.right }
            spacing: 12
            Text {
                text: "⏰"
                textFormat: Text.PlainText
                font.pixelSize: 20 * schedCard.s
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                QueueHeading { Layout.fillWidth: true; text: qsTr("Scheduling & Automation") }
                QueueCaption { objectName: "scheduleSummary"; Layout.fillWidth: true; text: schedCard.summary }
            }
            LineIcon {
                Layout.preferredWidth: 12
                Layout.preferredHeight: 12
                kind: "chevron"
                color: Theme.textSecondary
                rotation: schedCard.expanded ? 180 : 0
            }
        }
        MouseArea {
            objectName: "schedHeader"
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: schedCard.expanded = !schedCard.expanded
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        visible: schedCard.expanded
        spacing: 14

        Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: Theme.border }

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 3
                QueueHeading { Layout.fillWidth: true; text: qsTr("Auto-Start Schedule") }
                QueueCaption {
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                    text: schedCard.pEnabled ? qsTr("Queue starts daily at %1 %2").arg(startRow.field.text).arg(schedCard.pAmpm)
                                             : qsTr("Start the download queue automatically at a set time.")
                }
            }
            ToggleSwitch {
                objectName: "startSwitch"
                checked: schedCard.pEnabled
                accessibleName: qsTr("Auto-Start Schedule")
                onToggled: (value) => { schedCard.pEnabled = value; schedCard.pDirty = true }
            }
        }

        TimeRow {
            id: startRow
            objectName: "startRow"
            visible: schedCard.pEnabled
            title: qsTr("Start Time")
            description: qsTr("Set the daily start time for the auto-start schedule.")
            ampm: schedCard.pAmpm
            onAmpmPicked: (value) => { schedCard.pAmpm = value; schedCard.pDirty = true }
            onEdited: schedCard.pDirty = true
            onReturnPressed: schedCard.applyNow()
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 3
                QueueHeading { Layout.fillWidth: true; text: qsTr("Auto-Stop Schedule") }
                QueueCaption {
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                    text: schedCard.pStopEnabled ? qsTr("Downloads pause daily at %1 %2 (resumable).").arg(stopRow.field.text).arg(schedCard.pStopAmpm)
                                                 : qsTr("Pause running downloads automatically at a set time.")
                }
            }
            ToggleSwitch {
                objectName: "stopSwitch"
                checked: schedCard.pStopEnabled
                accessibleName: qsTr("Auto-Stop Schedule")
                onToggled: (value) => { schedCard.pStopEnabled = value; schedCard.pDirty = true }
            }
        }

        TimeRow {
            id: stopRow
            objectName: "stopRow"
            visible: schedCard.pStopEnabled
            title: qsTr("Stop Time")
            description: qsTr("Set the daily time to pause all active downloads.")
            ampm: schedCard.pStopAmpm
            onAmpmPicked: (value) => { schedCard.pStopAmpm = value; schedCard.pDirty = true }
            onEdited: schedCard.pDirty = true
            onReturnPressed: schedCard.applyNow()
        }

        RowLayout {
            Layout.fillWidth: true
            visible: schedCard.pEnabled
            spacing: 12
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 3
                QueueHeading { Layout.fillWidth: true; text: qsTr("After Queue Completion") }
                QueueCaption { Layout.fillWidth: true; wrapMode: Text.WordWrap; text: qsTr("Choose action to perform when queue finishes.") }
            }
            SettingsComboBox {
                id: postActionCombo
                objectName: "postActionCombo"
                translateEntries: true
                model: [QT_TR_NOOP("Do Nothing"), QT_TR_NOOP("Shutdown PC"), QT_TR_NOOP("Sleep PC"), QT_TR_NOOP("Hibernate PC"),
                        QT_TR_NOOP("Quit Application")]
                currentIndex: schedCard.pPostAction
                onActivated: (index) => {
                    schedCard.pPostAction = index
                    schedCard.pDirty = true
                    currentIndex = Qt.binding(() => schedCard.pPostAction)
                }
            }
        }

        // Shown while either time is on, and while a switch-off waits to be applied.
        ActionButton {
            objectName: "applySchedule"
            Layout.alignment: Qt.AlignRight
            visible: schedCard.pEnabled || schedCard.pStopEnabled || schedCard.pDirty
            enabled: schedCard.pDirty
            primary: true
            label: qsTr("Apply")
            onClicked: schedCard.applyNow()
        }
    }
}
