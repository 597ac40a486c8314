import QtQuick

// The soft glow around a task card, 7 pixels beyond it with rounded corners, as a picture drawn
// once per colour (the program's "glow" images) and stretched to the card: still at 0.45, or
// pulsing (opacity 0.3 to 0.6 and back, 2000 ms each way; `fast`: 0.25 to 0.65, 1000 ms each
// way, both eased in and out). The pulse
// follows a StepClock (`clock`, stepped a few times a second), so that the glows of every card
// change in the same frames; a glow that pulses counts itself among the clock's users so that
// the clock runs only while one does.
Item {
    id: root

    property real radius: 12
    property color color: "white"
    property bool pulsing: true
    property bool fast: false
    property var clock: null

    readonly property real glowRadius: 7
    readonly property real spread: 0.15
    readonly property real cornerRadius: radius + glowRadius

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

    opacity: _pulses ? pulseOpacity(clock.time) : 0.45

    BorderImage {
        // The picture reaches GLOW + CORNER beyond the card; its borders hold the whole ramp.
        readonly property int edge: Math.ceil((1 - root.spread) * (1 - root.spread) * root.glowRadius
                                              + 2 * root.cornerRadius)
        anchors.fill: parent
        anchors.margins: -(root.glowRadius + root.cornerRadius)
        border { left: edge; right: edge; top: edge; bottom: edge }
        smooth: true
        source: "image://glow/" + String(root.color).substring(1) + "/" + root.glowRadius + "/" + root.cornerRadius
                + "/" + root.spread
    }

    on_PulsesChanged: _recount()
    onClockChanged: _recount()
    Component.onCompleted: _recount()
    Component.onDestruction: {
        if (_countedIn)
            _countedIn.users -= 1
        _countedIn = null
    }
}
