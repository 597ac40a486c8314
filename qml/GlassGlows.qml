import QtQuick
import QtQuick.Shapes as Shapes
import Qt5Compat.GraphicalEffects

// The three soft glows behind the content in the glass theme. Over a plain rectangle each is a
// radial gradient drawn once into a cached texture (again only when its colour or size
// changes); on a rounded card (`radius`) each is the card's outline filled with the gradient.
// The drift moves them a few times a second, in whole pixels, so a resting window draws only a
// handful of frames per second instead of one per screen refresh.
Item {
    id: root

    // The corner radius of the card the glows fill, cut to its rounded shape; 0: they fill a
    // plain rectangle, each from a texture drawn once. A card's glows are drawn straight into
    // the window with its own gradient fill: no texture or layer of their own to keep, so that
    // many such windows cost little and leave nothing behind when they close.
    property real radius: 0
    // Whether the glows drift (the window can be seen).
    property bool drifting: true
    // Milliseconds between two drift steps.
    property int stepInterval: 250
    // A StepClock of the window to drift on (shared with its other slow motions, so that they
    // change in the same frames); without one the glows keep a timer of their own.
    property var stepClock: null
    // Drift time in milliseconds, advanced only while drifting.
    property real ownClock: 0
    readonly property real clock: stepClock ? stepClock.time : ownClock
    readonly property bool _usesStepClock: stepClock !== null && drifting && visible
    property var _countedIn: null
    on_UsesStepClockChanged: {
        if (_countedIn)
            _countedIn.users -= 1
        _countedIn = _usesStepClock ? stepClock : null
        if (_countedIn)
            _countedIn.users += 1
    }
    Component.onDestruction: {
        if (_countedIn)
            _countedIn.users -= 1
        _countedIn = null
    }

    readonly property real side: Math.min(width, height)
    readonly property bool dark: Theme.isDark

    // Keyframes of one coordinate: the value is a * width + b * height + c * diameter; each
    // entry is reached after `ms` milliseconds of in-out sine easing from the previous one.
    readonly property var paths: [
        { size: 1.3,
          start: [[0, 0, -0.2], [0, 0, -0.2]],
          x: [[0, 0, -0.05, 32000], [0, 0, -0.35, 35000], [0, 0, -0.2, 30000]],
          y: [[0, 0, -0.35, 33000], [0, 0, -0.05, 31000], [0, 0, -0.2, 32000]] },
        { size: 1.2,
          start: [[1, 0, -0.8], [0, 1, -0.8]],
          x: [[1, 0, -0.95, 36000], [1, 0, -0.65, 33000], [1, 0, -0.8, 35000]],
          y: [[0, 1, -0.65, 34000], [0, 1, -0.95, 38000], [0, 1, -0.8, 36000]] },
        { size: 1.0,
          start: [[0.5, 0, -0.5], [0, 0, -0.1]],
          x: [[0.25, 0, -0.5, 42000], [0.75, 0, -0.5, 39000], [0.5, 0, -0.5, 40000]],
          y: [[0, 0, -0.3, 38000], [0, 0, 0.1, 42000], [0, 0, -0.1, 40000]] }
    ]

    readonly property var wallpaperColors: ({
        "fluid": ["#2b1f4d", "#141f36", "#411d31"], "sunset": ["#f39c12", "#d35400", "#c0392b"],
        "sahara": ["#f4a261", "#e76f51", "#2a9d8f"], "forest": ["#11998e", "#38ef7d", "#0a3d30"],
        "nordic": ["#4facfe", "#00f2fe", "#1b2d3d"], "nord": ["#88c0d0", "#81a1c1", "#5e81ac"],
        "cherry": ["#e91e63", "#880e4f", "#3b0922"], "nebula": ["#da70d6", "#8a2be2", "#0f0c1b"],
        "indigo": ["#3f51b5", "#1a237e", "#0d1b2a"], "catppuccin": ["#cba6f7", "#89b4fa", "#f5c2e7"],
        "coal": ["#434343", "#222222", "#0d0d0d"], "citrus": ["#f5af19", "#f12711", "#380d00"],
        "aurora": ["#02aab0", "#00cdac", "#003a40"], "oceanic": ["#a8ff78", "#78ffd6", "#0f2027"],
        "lavender": ["#9c27b0", "#673ab7", "#2e1544"], "sakura": ["#ffb7b2", "#ffc6ff", "#5e3e4a"],
        "monochrome": ["#2c3e50", "#1a252f", "#111111"]
    })

    // The colour of glow `index` (0 to 2) for the current look.
    function glowColor(index) {
        const style = Theme.realGlassStyle
        if (style === "glass") {
            const fixed = ["#2b1f4d", "#141f36", "#411d31"][index]
            return Theme.alpha(fixed, [0.45, 0.40, 0.35][index])
        }
        if (style === "gstyle") {
            const row = wallpaperColors[Theme.gstyleWallpaper] || wallpaperColors["fluid"]
            const alphas = dark ? [0.18, 0.15, 0.12] : [0.10, 0.08, 0.06]
            return Theme.alpha(row[index], alphas[index])
        }
        const accent = Theme.accent
        const hue = Math.max(0, accent.hsvHue)
        const sat = accent.hsvSaturation
        const val = accent.hsvValue
        const alphas = dark ? [0.18, 0.15, 0.12] : [0.12, 0.10, 0.08]
        if (index === 0)
            return Qt.hsva(hue, 0.65 * sat, 0.85 * val, alphas[0])
        if (index === 1)
            return Qt.hsva((hue + 0.08) % 1, 0.60 * sat, 0.80 * val, alphas[1])
        return Qt.hsva((hue - 0.08 + 1) % 1, 0.70 * sat, 0.90 * val, alphas[2])
    }

    function valueOf(point, diameter) {
        return point[0] * width + point[1] * height + point[2] * diameter
    }

    // The eased position of one coordinate at drift time t.
    function coordinate(start, frames, diameter, t) {
        let total = 0
        for (let i = 0; i < frames.length; ++i)
            total += frames[i][3]
        let local = t % total
        let from = valueOf(start, diameter)
        for (let i = 0; i < frames.length; ++i) {
            const to = valueOf(frames[i], diameter)
            if (local < frames[i][3]) {
                const p = local / frames[i][3]
                return from + (to - from) * (1 - Math.cos(Math.PI * p)) / 2
            }
            local -= frames[i][3]
            from = to
        }
        return from
    }

    visible: Theme.realGlass

    Timer {
        interval: root.stepInterval
        repeat: true
        running: root.visible && root.drifting && !root.stepClock
        onTriggered: root.ownClock += interval
    }

    // A glow on the rounded card: the card's outline filled with the glow's gradient.
    component CardGlow: Shapes.ShapePath {
        id: glowPath
        required property int index
        readonly property var path: root.paths[index]
        readonly property real diameter: Math.round(path.size * root.side)
        readonly property color tint: root.glowColor(index)
        readonly property real r: Math.min(root.radius, root.width / 2, root.height / 2)
        strokeWidth: -1
        strokeColor: "transparent"
        fillGradient: Shapes.RadialGradient {
            centerX: Math.round(root.coordinate(glowPath.path.start[0], glowPath.path.x, glowPath.diameter, root.clock))
                     + glowPath.diameter / 2
            centerY: Math.round(root.coordinate(glowPath.path.start[1], glowPath.path.y, glowPath.diameter, root.clock))
                     + glowPath.diameter / 2
            centerRadius: glowPath.diameter / 2
            focalX: centerX
            focalY: centerY
            focalRadius: 0
            GradientStop { position: 0.0; color: glowPath.tint }
            GradientStop { position: 1.0; color: Qt.rgba(glowPath.tint.r, glowPath.tint.g, glowPath.tint.b, 0) }
        }
        startX: r
        startY: 0
        PathLine { x: root.width - glowPath.r; y: 0 }
        PathArc { x: root.width; y: glowPath.r; radiusX: glowPath.r; radiusY: glowPath.r }
        PathLine { x: root.width; y: root.height - glowPath.r }
        PathArc { x: root.width - glowPath.r; y: root.height; radiusX: glowPath.r; radiusY: glowPath.r }
        PathLine { x: glowPath.r; y: root.height }
        PathArc { x: 0; y: root.height - glowPath.r; radiusX: glowPath.r; radiusY: glowPath.r }
        PathLine { x: 0; y: glowPath.r }
        PathArc { x: glowPath.r; y: 0; radiusX: glowPath.r; radiusY: glowPath.r }
    }

    // Made only for a card, so that the glows of a plain rectangle follow no outline.
    Loader {
        anchors.fill: parent
        active: root.radius > 0
        sourceComponent: Shapes.Shape {
            CardGlow { index: 0 }
            CardGlow { index: 1 }
            CardGlow { index: 2 }
        }
    }

    Repeater {
        model: root.radius > 0 ? 0 : 3
        delegate: RadialGradient {
            id: glow
            required property int index
            readonly property var path: root.paths[index]
            readonly property real diameter: Math.round(path.size * root.side)
            readonly property color tint: root.glowColor(index)
            width: diameter
            height: diameter
            x: Math.round(root.coordinate(path.start[0], path.x, diameter, root.clock))
            y: Math.round(root.coordinate(path.start[1], path.y, diameter, root.clock))
            cached: true
            horizontalRadius: diameter / 2
            verticalRadius: diameter / 2
            gradient: Gradient {
                GradientStop { position: 0.0; color: glow.tint }
                GradientStop { position: 1.0; color: Qt.rgba(glow.tint.r, glow.tint.g, glow.tint.b, 0) }
            }
        }
    }
}
