import QtQuick
import QtQuick.Controls

// The drop-down of the settings page: bold text, a turning chevron, an accent outline while
// focused, hovered or open, and a rounded list that fades in.
//
// With `translateEntries` the model holds the English texts and the box shows them translated:
// the model stays the same object when the language changes, so the entry in force stays shown
// (a model rebuilt with translated texts would put the box back on its first entry).
ComboBox {
    id: control

    property bool translateEntries: false

    implicitHeight: 38
    implicitWidth: 200
    leftPadding: 14
    rightPadding: 34
    font.family: Theme.uiFont
    font.pixelSize: 13
    font.bold: true
    displayText: control.translateEntries ? qsTr(control.currentText) : control.currentText

    contentItem: Text {
        text: control.displayText
        textFormat: Text.PlainText
        font: control.font
        color: Theme.textPrimary
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: Text.AlignLeft
        elide: Text.ElideRight
    }

    indicator: LineIcon {
        x: control.mirrored ? 12 : control.width - width - 12
        y: (control.height - height) / 2
        width: 12
        height: 12
        kind: "chevron"
        color: Theme.textSecondary
        rotation: control.popup.visible ? 180 : 0
        Behavior on rotation { NumberAnimation { duration: 150 } }
    }

    background: Rectangle {
        radius: 10
        color: control.pressed ? Theme.surfaceHover : Theme.background
        border.width: 1
        border.color: control.activeFocus || control.hovered || control.popup.visible ? Theme.accent : Theme.border
    }

    delegate: ItemDelegate {
        id: entry
        required property int index
        required property var modelData
        width: ListView.view ? ListView.view.width : control.width
        height: 36
        highlighted: control.highlightedIndex === index
        contentItem: Text {
            text: control.translateEntries ? qsTr(entry.modelData) : entry.modelData
            textFormat: Text.PlainText
            font.family: Theme.uiFont
            font.pixelSize: 13
            font.bold: control.currentIndex === entry.index
            color: Theme.textPrimary
            verticalAlignment: Text.AlignVCenter
            horizontalAlignment: Text.AlignLeft
            elide: Text.ElideRight
        }
        background: Rectangle {
            radius: 8
            color: control.currentIndex === entry.index ? Theme.alpha(Theme.accent, 0.12)
                 : (entry.highlighted || entry.hovered) ? Theme.surfaceHover : "transparent"
        }
    }

    popup: Popup {
        y: control.height + 4
        width: control.width
        implicitHeight: contentItem.implicitHeight + 12
        padding: 6

        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: control.popup.visible ? control.delegateModel : null
            currentIndex: control.highlightedIndex
        }

        background: Rectangle {
            radius: 13
            color: Theme.realGlass ? Theme.glassSurface : (Theme.isDark ? Qt.rgba(0.10, 0.10, 0.10, 0.97) : Qt.rgba(1, 1, 1, 0.98))
            border.width: Theme.realGlass ? 1 : 1
            border.color: Theme.border
        }

        enter: Transition {
            NumberAnimation { property: "opacity"; from: 0.0; to: 1.0; duration: 120 }
            NumberAnimation { property: "scale"; from: 0.96; to: 1.0; duration: 120 }
        }
    }
}
