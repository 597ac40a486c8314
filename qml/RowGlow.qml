import QtQuick
import Qt5Compat.GraphicalEffects

// The soft glow around a task card: still at 0.45, or pulsing (opacity 0.3 to 0.6 and back,
// 2000 ms each way; `fast`: 0.25 to 0.65, 1000 ms each way, both eased in and out). The pulse
// follows a StepClock (`clock`, stepped a few times a second), so that the glows of every card
// change in the same frames; a glow that pulses counts itself among the clock's users so that
// the clock runs only while one does.
RectangularGlow {
    id: root

    property real radius: 12
    property bool pulsing: true
    property bool fast: false
    property var clock: null

    readonly property bool _pulses: pulsing && clock !== null
    property var _countedIn: null

    function _recount() {
        const wanted = _pulses ? clock : null
        if (wanted === _countedIn)
            return
        if (_countedIn)
            _countedIn.users -= 1
        if (wanted)
            wanted.users += 1
        _countedIn = wanted
    }

    // Eased opacity at `time` ms of the pulse.
    function pulseOpacity(time) {
        const low = fast ? 0.25 : 0.3
        const high = fast ? 0.65 : 0.6
        const half = fast ? 1000 : 2000
        const phase = (time % (2 * half)) / half
        const rising = phase < 1 ? phase : 2 - phase
        return low + (high - low) * (1 - Math.cos(Math.PI * rising)) / 2
    }

    glowRadius: 7
    spread: 0.15
    cornerRadius: radius + glowRadius
    opacity: _pulses ? pulseOpacity(clock.time) : 0.45

    on_PulsesChanged: _recount()
    onClockChanged: _recount()
    Component.onCompleted: _recount()
    Component.onDestruction: {
        if (_countedIn)
            _countedIn.users -= 1
        _countedIn = null
    }
}
