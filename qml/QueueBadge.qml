import QtQuick
import QtQuick.Layouts

// A rounded label tinted with one colour: the queue's state, a status, a count. The box takes
// its size from the text's metrics, which grow with the window's scale and differ between
// English and Arabic, so the text never touches its border; a row gives it room rather than
// squeezing it. An unusually long label (a video task's error text) ends in an ellipsis.
Rectangle {
    id: badge
    property string label: ""
    property color tint: Theme.textSecondary
    readonly property real s: (typeof mainWindow !== "undefined" && mainWindow) ? mainWindow.scaleFactor : 1.0
    readonly property real padX: Math.round(8 * s)
    readonly property real padY: Math.round(3 * s)
    readonly property real maxTextWidth: 240 * s
    // The drawn label, for tests and for a look at its size against the box.
    readonly property alias labelItem: badgeText
    implicitWidth: Math.ceil(Math.min(badgeText.implicitWidth, maxTextWidth)) + 2 * padX
    implicitHeight: Math.max(22, Math.ceil(badgeText.implicitHeight) + 2 * padY)
    Layout.minimumWidth: implicitWidth
    Layout.minimumHeight: implicitHeight
    radius: height / 2
    color: Theme.alpha(tint, 0.14)
    border.width: 1
    border.color: Theme.alpha(tint, 0.45)
    Text {
        id: badgeText
        anchors.centerIn: parent
        width: Math.min(implicitWidth, badge.maxTextWidth)
        text: badge.label
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.family: Theme.uiFont
        font.pixelSize: 10 * badge.s
        font.bold: true
        color: badge.tint
    }
}
