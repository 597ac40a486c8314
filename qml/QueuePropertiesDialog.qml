import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The properties of a queued task, one line each, in a card over the window.
Popup {
    id: propertiesDialog
    property var lines: []
    readonly property real s: (typeof mainWindow !== "undefined" && mainWindow) ? mainWindow.scaleFactor : 1.0
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(520, (parent ? parent.width : 520) - 40)
    modal: true
    dim: true
    padding: 20
    background: Rectangle {
        radius: 14
        color: Theme.realGlass ? Theme.glassSurface : (Theme.isDark ? Qt.rgba(0.10, 0.10, 0.10, 0.97) : Qt.rgba(1, 1, 1, 0.98))
        border.width: 1
        border.color: Theme.border
    }
    contentItem: ColumnLayout {
        spacing: 8
        QueueHeading { Layout.fillWidth: true; text: qsTr("Download Properties"); font.pixelSize: 16 * propertiesDialog.s }
        Repeater {
            model: propertiesDialog.lines
            delegate: Text {
                required property var modelData
                Layout.fillWidth: true
                text: modelData
                textFormat: Text.PlainText
                wrapMode: Text.WrapAnywhere
                font.family: Theme.uiFont
                font.pixelSize: 12 * propertiesDialog.s
                color: Theme.textPrimary
                horizontalAlignment: Text.AlignLeft
            }
        }
        ActionButton {
            objectName: "propertiesClose"
            Layout.alignment: Qt.AlignRight
            label: qsTr("Close")
            onClicked: propertiesDialog.close()
        }
    }
}
