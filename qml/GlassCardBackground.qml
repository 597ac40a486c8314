import QtQuick

// The frosted face of a card in the glass theme. Declare it as the card's first child: it
// fills the card above its fill and below its content, and shows only in the glass theme.
Item {
    id: root

    property real radius: 12
    readonly property real strength: Theme.realGlassStyle === "dark_clear" ? 0.9 : 1.0
    readonly property bool dark: Theme.isDark

    anchors.fill: parent
    visible: Theme.realGlass

    Rectangle {
        anchors.fill: parent
        radius: root.radius
        gradient: Gradient {
            GradientStop { position: 0.0; color: Qt.rgba(1, 1, 1, (root.dark ? 0.15 : 0.30) * root.strength) }
            GradientStop { position: 1.0; color: Qt.rgba(1, 1, 1, 0) }
        }

        Rectangle {
            anchors.fill: parent
            anchors.margins: 1
            radius: Math.max(0, root.radius - 1)
            color: Qt.rgba(1, 1, 1, (root.dark ? 0.03 : 0.12) * root.strength)
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: root.radius
        gradient: Gradient {
            GradientStop { position: 0.0; color: Qt.rgba(1, 1, 1, (root.dark ? 0.07 : 0.22) * root.strength) }
            GradientStop { position: 0.4; color: Qt.rgba(1, 1, 1, 0) }
            GradientStop { position: 1.0; color: Qt.rgba(1, 1, 1, 0) }
        }
    }
}
