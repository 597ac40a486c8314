import QtQuick
import QtQuick.Layouts

// A settings row with a title and a description on one side and a switch on the other. When the
// switch takes the keyboard focus, the page holding the row scrolls it into view.
RowLayout {
    id: row
    property string title: ""
    property string description: ""
    property alias checked: rowSwitch.checked
    property alias accessibleName: rowSwitch.accessibleName
    property alias toggleSwitch: rowSwitch
    property alias badge: badgeSlot.data
    readonly property real s: (typeof mainWindow !== "undefined" && mainWindow) ? mainWindow.scaleFactor : 1.0
    signal toggled(bool value)

    // The nearest enclosing item that scrolls its children into view (the settings page).
    function showInPage() {
        for (let item = row.parent; item; item = item.parent) {
            if (typeof item.ensureVisible === "function") {
                item.ensureVisible(row)
                return
            }
        }
    }

    Layout.fillWidth: true
    spacing: 16
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 3
        // As wide as the column, so that the switch stays at the far side when there is no
        // description to widen it.
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Text {
                text: row.title
                textFormat: Text.PlainText
                font.family: Theme.uiFont
                font.pixelSize: 13 * row.s
                font.bold: true
                color: Theme.textPrimary
            }
            Item {
                id: badgeSlot
                implicitWidth: childrenRect.width
                implicitHeight: childrenRect.height
            }
            Item { Layout.fillWidth: true }
        }
        SettingsDescription {
            visible: text.length > 0
            text: row.description
        }
    }
    ToggleSwitch {
        id: rowSwitch
        Layout.alignment: Qt.AlignVCenter
        onToggled: (value) => row.toggled(value)
        onActiveFocusChanged: if (activeFocus) row.showInPage()
    }
}
