import QtQuick

// A clock for the window's slow endless motions (the cards' pulsing glows, the glass glows'
// drift): it advances `step` milliseconds at a time, only while `active` and while at least one
// user counts itself in `users`. Motions that share one clock change in the same frames, and
// each step redraws the whole window once.
Item {
    id: clock

    property int step: 500
    property bool active: true
    property int users: 0
    property real time: 0

    visible: false

    Timer {
        objectName: "stepTimer"
        interval: clock.step
        repeat: true
        running: clock.active && clock.users > 0
        onTriggered: clock.time += interval
    }
}
