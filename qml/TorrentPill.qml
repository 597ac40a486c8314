import QtQuick
import QtQuick.Controls

// A rounded pill of the torrent page with a caption; `active` fills it with `tint`.
Rectangle {
    id: pill
    property string label: ""
    property color tint: Theme.accent
    property bool active: false
    property string tip: ""
    signal clicked()
    readonly property real s: (typeof mainWindow !== "undefined" && mainWindow && mainWindow.scaleFactor)
                              ? mainWindow.scaleFactor : 1.0
    implicitWidth: pillText.implicitWidth + 24
    implicitHeight: Math.max(30, Math.ceil(pillText.implicitHeight) + 8)
    radius: 15
    color: active ? Theme.alpha(tint, 0.16) : (pillMouse.containsMouse ? Theme.surfaceHover : Theme.surface)
    border.width: 1
    border.color: active ? Theme.alpha(tint, 0.6) : Theme.border
    Accessible.role: Accessible.Button
    Accessible.name: label
    Text {
        id: pillText
        anchors.centerIn: parent
        text: pill.label
        textFormat: Text.PlainText
        font.family: Theme.uiFont
        font.pixelSize: 11 * pill.s
        font.bold: true
        color: pill.active ? pill.tint : Theme.textSecondary
    }
    MouseArea {
        id: pillMouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: pill.clicked()
    }
    ToolTip.visible: tip.length > 0 && pillMouse.containsMouse
    ToolTip.delay: 600
    ToolTip.text: tip
}
