import QtQuick
import QtQuick.Controls

// An item of a GlassMenu; a danger item is bold in the danger colour, a bold one (the current
// choice of a list) bold in the ordinary colour.
MenuItem {
    id: root

    property bool danger: false
    property bool bold: false
    readonly property real scaleFactor: (typeof mainWindow !== "undefined" && mainWindow) ? mainWindow.scaleFactor : 1.0

    implicitWidth: 232
    implicitHeight: 36
    leftPadding: 12
    rightPadding: 12

    contentItem: Text {
        text: root.text
        textFormat: Text.PlainText
        font.family: Theme.uiFont
        font.pixelSize: 12 * root.scaleFactor
        font.bold: root.danger || root.bold
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: Text.AlignLeft
        color: !root.enabled ? Theme.textMuted : root.danger ? Theme.danger : Theme.textPrimary
        opacity: root.enabled ? 1.0 : 0.5
    }

    background: Item {
        implicitWidth: 232
        implicitHeight: 36
        Rectangle {
            anchors.fill: parent
            anchors.margins: 4
            radius: 8
            visible: root.enabled && root.highlighted
            color: root.danger ? Theme.alpha(Theme.danger, 0.15) : Theme.surfaceHover
        }
    }
}
