import QtQuick
import Qt5Compat.GraphicalEffects

// The soft glow around a task card: still, or pulsing (opacity 0.3 to 0.6 and back, 2000 ms
// each way; `fast`: 0.25 to 0.65, 1000 ms each way).
RectangularGlow {
    id: root

    property real radius: 12
    property bool pulsing: true
    property bool fast: false

    glowRadius: 7
    spread: 0.15
    cornerRadius: radius + glowRadius
    // Still at 0.45 while not pulsing.
    onPulsingChanged: if (!pulsing) opacity = 0.45
    Component.onCompleted: if (!pulsing) opacity = 0.45

    SequentialAnimation on opacity {
        running: root.pulsing
        loops: Animation.Infinite
        NumberAnimation {
            from: root.fast ? 0.25 : 0.3
            to: root.fast ? 0.65 : 0.6
            duration: root.fast ? 1000 : 2000
            easing.type: Easing.InOutSine
        }
        NumberAnimation {
            from: root.fast ? 0.65 : 0.6
            to: root.fast ? 0.25 : 0.3
            duration: root.fast ? 1000 : 2000
            easing.type: Easing.InOutSine
        }
    }
}
