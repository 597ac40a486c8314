import QtQuick
import QtQuick.Layouts

// A card of a scrolling page (settings, queue): a rounded surface with the glass background,
// as wide as the column that holds it, its children laid out in a column under an optional
// title.
Rectangle {
    id: card
    default property alias body: cardColumn.data
    property string title: ""
    property alias spacing: cardColumn.spacing
    readonly property real s: (typeof mainWindow !== "undefined" && mainWindow) ? mainWindow.scaleFactor : 1.0
    width: parent ? parent.width : 0
    implicitHeight: cardColumn.implicitHeight + 32
    radius: 12
    color: Theme.surface
    border.width: 1
    border.color: Theme.border
    GlassCardBackground { radius: 12 }
    ColumnLayout {
        id: cardColumn
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
        spacing: 12
        Text {
            Layout.fillWidth: true
            visible: card.title.length > 0
            text: card.title
            textFormat: Text.PlainText
            // On the layout's side (mirrored in Arabic), whatever the text's language.
            horizontalAlignment: Text.AlignLeft
            font.family: Theme.uiFont
            font.pixelSize: 14 * card.s
            font.bold: true
            color: Theme.textPrimary
            wrapMode: Text.WordWrap
        }
    }
}
