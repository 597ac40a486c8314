import QtQuick

// The small line drawings of the toolbar, the window controls and the status bar, painted once
// per size or colour: "plus", "tray" (a down arrow into a tray), "calendar", "gear", "magnet",
// "scissors", "square", "trash", "tick" and "cross" (in a circle), "minimize", "maximize",
// "restore", "close", "chevron" (pointing down); for the task rows and progress windows "pause"
// and "play" (filled), "gauge" and "gauge-limited" (needle right or left), "document", "folder",
// "arrow-down" and "tray-send" (an arrow into the menu bar); "power" (the power symbol, which
// not every font carries).
Canvas {
    id: root

    property string kind: "plus"
    property color color: Theme.textSecondary
    property real lineWidth: 1.6

    implicitWidth: 16
    implicitHeight: 16
    antialiasing: true

    onKindChanged: requestPaint()
    onColorChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        const w = width, h = height, s = Math.min(w, h)
        if (s <= 0)
            return
        ctx.save()
        ctx.translate((w - s) / 2, (h - s) / 2)
        ctx.scale(s / 16, s / 16)
        ctx.strokeStyle = root.color
        ctx.fillStyle = root.color
        ctx.lineWidth = root.lineWidth * 16 / s
        ctx.lineCap = "round"
        ctx.lineJoin = "round"
        ctx.beginPath()
        let filled = false
        switch (root.kind) {
        case "plus":
            ctx.moveTo(8, 3); ctx.lineTo(8, 13)
            ctx.moveTo(3, 8); ctx.lineTo(13, 8)
            break
        case "tray":
            ctx.moveTo(8, 2); ctx.lineTo(8, 10)
            ctx.moveTo(4.5, 6.5); ctx.lineTo(8, 10); ctx.lineTo(11.5, 6.5)
            ctx.moveTo(2, 10); ctx.lineTo(2, 14); ctx.lineTo(14, 14); ctx.lineTo(14, 10)
            break
        case "calendar":
            ctx.rect(2, 3.5, 12, 10.5)
            ctx.moveTo(2, 7); ctx.lineTo(14, 7)
            ctx.moveTo(5, 2); ctx.lineTo(5, 5)
            ctx.moveTo(11, 2); ctx.lineTo(11, 5)
            break
        case "gear":
            for (let i = 0; i < 8; ++i) {
                const a = i * Math.PI / 4
                ctx.moveTo(8 + Math.cos(a) * 4.6, 8 + Math.sin(a) * 4.6)
                ctx.lineTo(8 + Math.cos(a) * 6.6, 8 + Math.sin(a) * 6.6)
            }
            ctx.moveTo(12.4, 8)
            ctx.arc(8, 8, 4.4, 0, 2 * Math.PI)
            ctx.moveTo(10, 8)
            ctx.arc(8, 8, 2, 0, 2 * Math.PI)
            break
        case "magnet":
            ctx.moveTo(3.5, 2.5); ctx.lineTo(3.5, 8.5)
            ctx.arc(8, 8.5, 4.5, Math.PI, 0, true)
            ctx.lineTo(12.5, 2.5)
            ctx.moveTo(3.5, 5); ctx.lineTo(6, 5)
            ctx.moveTo(10, 5); ctx.lineTo(12.5, 5)
            ctx.moveTo(6, 2.5); ctx.lineTo(6, 8.5)
            ctx.arc(8, 8.5, 2, Math.PI, 0, true)
            ctx.lineTo(10, 2.5)
            break
        case "scissors":
            ctx.moveTo(6.5, 11.5)
            ctx.arc(4.5, 11.5, 2, 0, 2 * Math.PI)
            ctx.moveTo(13.5, 11.5)
            ctx.arc(11.5, 11.5, 2, 0, 2 * Math.PI)
            ctx.moveTo(6, 10); ctx.lineTo(12, 2)
            ctx.moveTo(10, 10); ctx.lineTo(4, 2)
            break
        case "square":
            ctx.rect(3.5, 3.5, 9, 9)
            break
        case "trash":
            ctx.moveTo(2.5, 4.5); ctx.lineTo(13.5, 4.5)
            ctx.moveTo(6, 4.5); ctx.lineTo(6, 2.5); ctx.lineTo(10, 2.5); ctx.lineTo(10, 4.5)
            ctx.moveTo(4, 4.5); ctx.lineTo(4.8, 14); ctx.lineTo(11.2, 14); ctx.lineTo(12, 4.5)
            ctx.moveTo(6.8, 7); ctx.lineTo(6.8, 11.5)
            ctx.moveTo(9.2, 7); ctx.lineTo(9.2, 11.5)
            break
        case "tick":
            ctx.moveTo(14.5, 8)
            ctx.arc(8, 8, 6.5, 0, 2 * Math.PI)
            ctx.moveTo(5, 8.2); ctx.lineTo(7.2, 10.4); ctx.lineTo(11, 5.8)
            break
        case "cross":
            ctx.moveTo(14.5, 8)
            ctx.arc(8, 8, 6.5, 0, 2 * Math.PI)
            ctx.moveTo(5.6, 5.6); ctx.lineTo(10.4, 10.4)
            ctx.moveTo(10.4, 5.6); ctx.lineTo(5.6, 10.4)
            break
        case "chevron":
            ctx.moveTo(3.5, 6); ctx.lineTo(8, 10.5); ctx.lineTo(12.5, 6)
            break
        case "minimize":
            ctx.moveTo(3, 8); ctx.lineTo(13, 8)
            break
        case "maximize":
            ctx.rect(3, 3, 10, 10)
            break
        case "restore":
            ctx.rect(3, 5.5, 7.5, 7.5)
            ctx.moveTo(5.5, 5.5); ctx.lineTo(5.5, 3); ctx.lineTo(13, 3); ctx.lineTo(13, 10.5); ctx.lineTo(10.5, 10.5)
            break
        case "close":
            ctx.moveTo(3.5, 3.5); ctx.lineTo(12.5, 12.5)
            ctx.moveTo(12.5, 3.5); ctx.lineTo(3.5, 12.5)
            break
        case "pause":
            ctx.rect(4, 3, 2.6, 10)
            ctx.rect(9.4, 3, 2.6, 10)
            filled = true
            break
        case "play":
            ctx.moveTo(4.5, 2.8); ctx.lineTo(13, 8); ctx.lineTo(4.5, 13.2)
            ctx.closePath()
            filled = true
            break
        case "gauge":
        case "gauge-limited":
            ctx.moveTo(2, 11.5)
            ctx.arc(8, 11.5, 6, Math.PI, 0, false)
            ctx.moveTo(8, 11.5)
            if (root.kind === "gauge")
                ctx.lineTo(12, 7.2)
            else
                ctx.lineTo(4, 7.2)
            ctx.moveTo(9, 11.5)
            ctx.arc(8, 11.5, 1, 0, 2 * Math.PI)
            break
        case "document":
            ctx.moveTo(3.5, 1.8); ctx.lineTo(9.5, 1.8); ctx.lineTo(12.5, 4.8); ctx.lineTo(12.5, 14.2)
            ctx.lineTo(3.5, 14.2); ctx.closePath()
            ctx.moveTo(9.5, 1.8); ctx.lineTo(9.5, 4.8); ctx.lineTo(12.5, 4.8)
            ctx.moveTo(5.8, 8.2); ctx.lineTo(10.2, 8.2)
            ctx.moveTo(5.8, 10.8); ctx.lineTo(10.2, 10.8)
            break
        case "folder":
            ctx.moveTo(1.8, 4); ctx.lineTo(6, 4); ctx.lineTo(7.4, 5.6); ctx.lineTo(14.2, 5.6)
            ctx.lineTo(14.2, 13.2); ctx.lineTo(1.8, 13.2); ctx.closePath()
            ctx.moveTo(1.8, 7.6); ctx.lineTo(14.2, 7.6)
            break
        case "arrow-down":
            ctx.moveTo(8, 2.5); ctx.lineTo(8, 13)
            ctx.moveTo(3.5, 8.5); ctx.lineTo(8, 13); ctx.lineTo(12.5, 8.5)
            break
        case "tray-send":
            ctx.moveTo(2, 3); ctx.lineTo(14, 3)
            ctx.moveTo(8, 14); ctx.lineTo(8, 6)
            ctx.moveTo(4.5, 9.5); ctx.lineTo(8, 6); ctx.lineTo(11.5, 9.5)
            break
        case "power":
            ctx.arc(8, 8.8, 5.6, -Math.PI / 2 + 0.75, 1.5 * Math.PI - 0.75, false)
            ctx.moveTo(8, 1.6); ctx.lineTo(8, 8)
            break
        }
        ctx.stroke()
        if (filled)
            ctx.fill()
        ctx.restore()
    }
}
