import QtQuick

// A thin progress bar (value 0 to 1) that fills from the start of the line, the right in Arabic.
Rectangle {
    id: bar
    property real value: 0
    property color tint: Theme.accent
    // Right to left exactly when the main window mirrors its layout.
    readonly property bool rightToLeft: App.language === "ar"
    implicitHeight: 6
    radius: 3
    color: Theme.alpha(Theme.textSecondary, 0.15)
    Rectangle {
        x: bar.rightToLeft ? bar.width - width : 0
        width: bar.width * Math.max(0, Math.min(1, bar.value))
        height: bar.height
        radius: bar.radius
        color: bar.tint
    }
}
