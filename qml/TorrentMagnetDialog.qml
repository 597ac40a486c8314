import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The torrent page's dialog for a magnet link or a .torrent web link, above the window's
// content: a card at most 500 pixels wide, moved by its top 52 pixels and kept inside the
// window. Escape, a click on the backdrop, "Cancel" and "✕" close it and clear the field.
Popup {
    id: magnetDialog
    objectName: "magnetDialog"

    // The torrent page: its controller, its scale and its mirroring.
    property var page: null
    readonly property real s: page ? page.s : 1.0
    readonly property alias field: magnetField

    parent: Overlay.overlay
    modal: true
    dim: true
    width: Math.min(500, (parent ? parent.width : 540) - 40)
    x: ((parent ? parent.width : width) - width) / 2
    y: ((parent ? parent.height : height) - height) / 2
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onClosed: magnetField.text = ""

    // A line of the popup's text.
    component Caption: Text {
        textFormat: Text.PlainText
        font.family: Theme.uiFont
        font.pixelSize: 11 * magnetDialog.s
        color: Theme.textSecondary
        elide: Text.ElideRight
    }
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.45) }
    background: Rectangle {
        radius: 16
        color: Theme.realGlass ? Theme.glassSurface : Theme.background
        border.width: 1
        border.color: Theme.border
    }
    contentItem: Item {
        implicitHeight: magnetColumn.implicitHeight + 36
        LayoutMirroring.enabled: magnetDialog.page ? magnetDialog.page.LayoutMirroring.enabled : false
        LayoutMirroring.childrenInherit: true

        // The card moves by its top 52 pixels and stays inside the window.
        MouseArea {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            height: 52
            property point grab: Qt.point(0, 0)
            cursorShape: Qt.SizeAllCursor
            onPressed: (mouse) => { grab = mapToItem(null, mouse.x, mouse.y) }
            onPositionChanged: (mouse) => {
                const at = mapToItem(null, mouse.x, mouse.y)
                const host = magnetDialog.parent
                magnetDialog.x = Math.max(0, Math.min(host.width - magnetDialog.width, magnetDialog.x + at.x - grab.x))
                magnetDialog.y = Math.max(0, Math.min(host.height - magnetDialog.height, magnetDialog.y + at.y - grab.y))
                grab = at
            }
        }

        ColumnLayout {
            id: magnetColumn
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 18
            spacing: 12
            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                Rectangle {
                    implicitWidth: 34
                    implicitHeight: 34
                    radius: 10
                    color: Theme.alpha(Theme.accent, 0.15)
                    Text { anchors.centerIn: parent; text: "🧲"; font.pixelSize: 16 }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 0
                    Text {
                        Layout.fillWidth: true
                        text: qsTr("Add Magnet or Torrent Link")
                        textFormat: Text.PlainText
                        font.family: Theme.uiFont
                        font.pixelSize: 14 * magnetDialog.s
                        font.bold: true
                        color: Theme.textPrimary
                    }
                    Caption { Layout.fillWidth: true; text: qsTr("Paste a magnet: link or .torrent URL below"); color: Theme.textMuted }
                }
                Text {
                    text: "✕"
                    font.pixelSize: 14
                    color: Theme.textSecondary
                    MouseArea { anchors.fill: parent; anchors.margins: -6; onClicked: magnetDialog.close() }
                }
            }
            TextField {
                id: magnetField
                objectName: "magnetField"
                Layout.fillWidth: true
                Layout.preferredHeight: 38
                placeholderText: "magnet:?xt=urn:btih:..." + qsTr("  or  ") + "https://example.com/file.torrent"
                placeholderTextColor: Theme.textMuted
                color: Theme.textPrimary
                selectionColor: Theme.accent
                selectedTextColor: Theme.accentText
                font.family: Theme.uiFont
                font.pixelSize: 12 * magnetDialog.s
                horizontalAlignment: Text.AlignLeft
                readonly property bool rtl: LayoutMirroring.enabled
                leftPadding: rtl ? 70 : 12
                rightPadding: rtl ? 12 : 70
                onAccepted: magnetDialog.page.addMagnetLink()
                background: Rectangle {
                    radius: 10
                    color: Theme.surface
                    border.width: magnetField.activeFocus ? 2 : 1
                    border.color: magnetField.activeFocus ? Theme.accent : Theme.border
                }
                FieldRightClickMenu {}
                ActionButton {
                    objectName: "magnetPaste"
                    anchors.right: parent.right
                    anchors.rightMargin: 5
                    anchors.verticalCenter: parent.verticalCenter
                    implicitHeight: 28
                    visible: magnetField.text.length === 0
                    label: qsTr("Paste")
                    onClicked: magnetDialog.page.pasteIntoMagnetField()
                }
                Text {
                    objectName: "magnetClear"
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    visible: magnetField.text.length > 0
                    text: "✕"
                    font.pixelSize: 12
                    color: Theme.textSecondary
                    MouseArea { anchors.fill: parent; anchors.margins: -6; onClicked: magnetField.text = "" }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Item { Layout.fillWidth: true }
                ActionButton {
                    label: qsTr("Cancel")
                    onClicked: magnetDialog.close()
                }
                ActionButton {
                    objectName: "addTorrentButton"
                    primary: true
                    label: qsTr("Add Torrent")
                    opacity: magnetField.text.trim().length > 0 ? 1.0 : 0.5
                    onClicked: magnetDialog.page.addMagnetLink()
                }
            }
        }
    }
}
