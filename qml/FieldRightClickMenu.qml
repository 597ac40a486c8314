import QtQuick
import QtQuick.Controls

// Placed inside a text field, replaces the platform's context menu: a right click focuses the
// field and offers Cut, Copy, Paste and Select All (and Clear where `offerClear` is set).
// Left-button editing is left to the field.
Item {
    id: root

    readonly property Item field: parent
    readonly property alias menu: menu
    // Adds "Clear" after "Select All".
    property bool offerClear: false
    readonly property bool hasSelection: field !== null && field.selectedText !== undefined && field.selectedText.length > 0
    readonly property bool hasText: field !== null && field.text !== undefined && field.text.length > 0

    anchors.fill: parent

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.RightButton
        cursorShape: Qt.IBeamCursor
        onClicked: {
            if (!root.field)
                return
            root.field.forceActiveFocus()
            menu.popup()
        }
    }

    GlassMenu {
        id: menu
        // Back to the field for the next key press.
        onClosed: if (root.field) root.field.forceActiveFocus()

        GlassMenuItem {
            objectName: "cutItem"
            text: qsTr("Cut")
            enabled: root.hasSelection
            onTriggered: root.field.cut()
        }
        GlassMenuItem {
            objectName: "copyItem"
            text: qsTr("Copy")
            enabled: root.hasSelection
            onTriggered: root.field.copy()
        }
        GlassMenuItem {
            objectName: "pasteItem"
            text: qsTr("Paste")
            onTriggered: root.field.paste()
        }
        GlassSeparator {}
        GlassMenuItem {
            objectName: "selectAllItem"
            text: qsTr("Select All")
            enabled: root.hasText
            onTriggered: root.field.selectAll()
        }
    }

    Component {
        id: clearItem
        GlassMenuItem {
            objectName: "clearItem"
            text: qsTr("Clear")
            enabled: root.hasText
            onTriggered: root.field.clear()
        }
    }

    // Made as a child of this item (a menu is not an item, so it cannot be one's parent); the
    // menu then takes it into its list.
    Component.onCompleted: if (offerClear) menu.addItem(clearItem.createObject(root))
}
