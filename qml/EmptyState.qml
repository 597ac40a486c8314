import QtQuick

// What the HOME list shows while the task list has no rows at all.
Item {
    id: root

    readonly property real s: (typeof mainWindow !== "undefined" && mainWindow) ? mainWindow.scaleFactor : 1.0

    Column {
        anchors.centerIn: parent
        width: 320
        spacing: 12

        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 72
            height: 72
            radius: 36
            color: Theme.alpha(Theme.accent, Theme.isDark ? 0.14 : 0.10)
            border.width: 1
            border.color: Theme.alpha(Theme.accent, 0.45)
            LineIcon {
                anchors.centerIn: parent
                width: 30
                height: 30
                lineWidth: 2.2
                kind: "arrow-down"
                color: Theme.accent
            }
        }

        Text {
            objectName: "emptyHeading"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("No downloads yet")
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.family: Theme.uiFont
            font.pixelSize: 16 * root.s
            font.bold: true
            color: Theme.textPrimary
        }

        Text {
            objectName: "emptyHint"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("Click \"+ Add URL\" to start a new download, or copy a link to your clipboard.")
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            lineHeight: 1.3
            font.family: Theme.uiFont
            font.pixelSize: 12 * root.s
            color: Theme.textSecondary
        }
    }
}
