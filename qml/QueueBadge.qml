import QtQuick

// A rounded label tinted with one colour: the queue's state, a status, a count.
Rectangle {
    id: badge
    property string label: ""
    property color tint: Theme.textSecondary
    readonly property real s: (typeof mainWindow !== "undefined" && mainWindow) ? mainWindow.scaleFactor : 1.0
    implicitWidth: badgeText.implicitWidth + 16
    implicitHeight: 22
    radius: 11
    color: Theme.alpha(tint, 0.14)
    border.width: 1
    border.color: Theme.alpha(tint, 0.45)
    Text {
        id: badgeText
        anchors.centerIn: parent
        text: badge.label
        textFormat: Text.PlainText
        font.family: Theme.uiFont
        font.pixelSize: 10 * badge.s
        font.bold: true
        color: badge.tint
    }
}
