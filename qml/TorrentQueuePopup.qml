import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The torrent page's queue popup: the limit of active torrents and the daily auto-start time.
// Placed under its parent (the queue pill), at the pill's end; Escape or a press outside closes it.
Popup {
    id: popup
    objectName: "queuePopup"

    // The torrent page: its controller, its scale and its mirroring.
    property var page: null
    readonly property real s: page ? page.s : 1.0
    readonly property alias startTimeField: startTimeField

    y: parent ? parent.height + 6 : 0
    x: popup.rtl || !parent ? 0 : parent.width - width
    width: 300
    margins: 8
    padding: 14
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
    readonly property bool rtl: page ? page.LayoutMirroring.enabled : false
    onOpened: startTimeField.text = popup.page.app.scheduleTime

    // A line of the popup's text.
    component Caption: Text {
        textFormat: Text.PlainText
        font.family: Theme.uiFont
        font.pixelSize: 11 * popup.s
        color: Theme.textSecondary
        elide: Text.ElideRight
    }
    background: Rectangle {
        radius: 14
        color: Theme.realGlass ? Theme.glassSurface : Theme.surface
        border.width: 1
        border.color: Theme.border
    }
    contentItem: ColumnLayout {
        LayoutMirroring.enabled: popup.rtl
        LayoutMirroring.childrenInherit: true
        spacing: 8
        Text {
            text: qsTr("Torrent Queue")
            textFormat: Text.PlainText
            font.family: Theme.uiFont
            font.pixelSize: 13 * popup.s
            font.bold: true
            color: Theme.textPrimary
        }
        RowLayout {
            Layout.fillWidth: true
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                Caption { text: qsTr("Limit active torrents"); color: Theme.textPrimary }
                Caption { text: qsTr("Extra torrents wait their turn"); color: Theme.textMuted; font.pixelSize: 10 * popup.s }
            }
            ToggleSwitch {
                objectName: "limitSwitch"
                accessibleName: qsTr("Limit active torrents")
                checked: popup.page.app.maxActiveTorrents > 0
                onToggled: (value) => popup.page.setQueueLimited(value)
            }
        }
        RowLayout {
            Layout.fillWidth: true
            visible: popup.page.app.maxActiveTorrents > 0
            Caption { Layout.fillWidth: true; text: qsTr("Max at a time"); color: Theme.textPrimary }
            ActionButton {
                objectName: "limitDown"
                implicitWidth: 30
                implicitHeight: 26
                label: "−"
                onClicked: popup.page.stepQueueLimit(-1)
            }
            Text {
                objectName: "limitValue"
                Layout.preferredWidth: 24
                horizontalAlignment: Text.AlignHCenter
                text: popup.page.app.maxActiveTorrents
                font.pixelSize: 13 * popup.s
                font.bold: true
                color: Theme.textPrimary
            }
            ActionButton {
                objectName: "limitUp"
                implicitWidth: 30
                implicitHeight: 26
                label: "+"
                onClicked: popup.page.stepQueueLimit(1)
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.border
        }
        RowLayout {
            Layout.fillWidth: true
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                Caption { text: qsTr("Auto-start at a set time"); color: Theme.textPrimary }
                Caption { text: qsTr("Starts queued torrents daily"); color: Theme.textMuted; font.pixelSize: 10 * popup.s }
            }
            ToggleSwitch {
                objectName: "scheduleSwitch"
                accessibleName: qsTr("Auto-start at a set time")
                checked: popup.page.app.scheduleEnabled
                onToggled: (value) => popup.page.app.scheduleEnabled = value
            }
        }
        RowLayout {
            Layout.fillWidth: true
            visible: popup.page.app.scheduleEnabled
            Caption { Layout.fillWidth: true; text: qsTr("Start time"); color: Theme.textPrimary }
            TextField {
                id: startTimeField
                objectName: "startTimeField"
                Layout.preferredWidth: 80
                Layout.preferredHeight: 28
                placeholderText: "20:00"
                placeholderTextColor: Theme.textMuted
                color: Theme.textPrimary
                font.family: Theme.uiFont
                font.pixelSize: 12 * popup.s
                horizontalAlignment: Text.AlignHCenter
                onEditingFinished: popup.page.commitStartTime(text)
                background: Rectangle {
                    radius: 6
                    color: Theme.background
                    border.width: 1
                    border.color: startTimeField.activeFocus ? Theme.accent : Theme.border
                }
            }
        }
    }
}
