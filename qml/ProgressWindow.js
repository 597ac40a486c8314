.pragma library

// The texts and rules the two progress-window looks share.

// The window's status word for the details' "status": the torrent words read as the ordinary
// ones; a missing word reads "Queued".
function displayStatus(word) {
    if (word === undefined || word === null || String(word).length === 0)
        return "Queued"
    const text = String(word)
    switch (text) {
    case "DOWNLOADING":
    case "READY":
        return "Downloading"
    case "PAUSED":
    case "IMPORTED":
        return "Paused"
    case "COMPLETED":
        return "Completed"
    }
    return text
}

// Completed, failed and cancelled tasks do not change any more: their window stops polling.
function isFinal(status) {
    return status === "Completed" || status === "Failed" || status === "Cancelled"
}

// The percentage over the bar: whole at 0 and at 99.995 and above, else with one decimal.
function percentText(progress) {
    const p = Math.max(0, Math.min(1, Number(progress) || 0)) * 100
    if (p <= 0 || p >= 99.995)
        return Math.round(p) + "%"
    return p.toFixed(1) + "%"
}

// The average speed: "—", whole bytes, KiB with one decimal or MiB with two.
function averageSpeedText(bytesPerSecond) {
    const v = Number(bytesPerSecond) || 0
    if (v <= 0)
        return "—"
    if (v < 1024)
        return Math.floor(v) + " B/s"
    if (v < 1024 * 1024)
        return (v / 1024).toFixed(1) + " KB/s"
    return (v / (1024 * 1024)).toFixed(2) + " MB/s"
}

// A name for the tray menu: cut to 22 characters and "..." when longer than 25.
function shortName(name) {
    const text = String(name || "")
    return text.length > 25 ? text.substring(0, 22) + "..." : text
}

// Whether cell `i` (from 1) of `n` of the connection strip is lit.
function cellLit(i, n, progress, downloading) {
    return downloading && i / n <= Math.max(Number(progress) || 0, 0.06)
}
