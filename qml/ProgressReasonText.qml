import QtQuick
import QtQuick.Controls

// Why a failed or paused download stopped, in a progress window's status block (both looks), in
// place of its speed: one line in the status colour, the whole text in a tooltip when it is cut.
Text {
    id: reasonLine

    // The window's scale.
    property real s: 1

    objectName: "reasonText"
    visible: text.length > 0
    textFormat: Text.PlainText
    elide: Text.ElideRight
    horizontalAlignment: Text.AlignLeft
    font.family: Theme.uiFont
    font.pixelSize: 12 * s

    HoverHandler {
        id: reasonHover
    }
    ToolTip.visible: reasonLine.truncated && reasonHover.hovered
    ToolTip.delay: 300
    ToolTip.text: reasonLine.text
}
