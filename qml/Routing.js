.pragma library

// Decisions of the main window about links, kept free of side effects.

// Endings that mark a link as some other kind of file, even when ".torrent" appears in it.
var blockedEndings = [".zip", ".rar", ".7z", ".exe", ".msi", ".iso", ".mp4", ".mkv", ".mp3", ".pdf",
                      ".png", ".jpg", ".jpeg", ".gif", ".bmp", ".html", ".htm", ".txt", ".json", ".xml"]

function endsWithOrHolds(lower, ending) {
    return lower.endsWith(ending) || lower.indexOf(ending + "?") >= 0 || lower.indexOf(ending + "#") >= 0
}

// What to do with a torrent file path, .torrent link or magnet link:
//   { action: "none" }                 not a torrent, or a link to another kind of file;
//   { action: "download", link: ... }  an http(s) link to a .torrent file, fetched like any file;
//   { action: "import", link: ... }    opened in the torrent import dialog.
// The link is handed on exactly as given; only the tests look at the lower-cased text. A
// magnet link is never blocked by an ending: its name may well end in ".iso".
function torrentRoute(text) {
    const original = text === undefined || text === null ? "" : String(text)
    const lower = original.toLowerCase()
    const magnet = lower.startsWith("magnet:")
    const torrent = magnet || endsWithOrHolds(lower, ".torrent")
    if (!torrent)
        return { action: "none", link: original }
    if (!magnet && blockedEndings.some(ending => endsWithOrHolds(lower, ending)))
        return { action: "none", link: original }
    if (!magnet && (lower.startsWith("http://") || lower.startsWith("https://")))
        return { action: "download", link: original }
    return { action: "import", link: original }
}

// The local paths of the dropped links that name .torrent files, in their order.
function droppedTorrentPaths(urls) {
    const paths = []
    for (let i = 0; i < urls.length; ++i) {
        const text = String(urls[i])
        if (!text.toLowerCase().startsWith("file:"))
            continue
        let path = text.replace(/^file:\/\/(localhost)?/i, "").replace(/^file:/i, "")
        try {
            path = decodeURIComponent(path)
        } catch (e) {
            continue
        }
        if (path.toLowerCase().endsWith(".torrent"))
            paths.push(path)
    }
    return paths
}

// Whether a drag carries at least one link whose name ends in ".torrent".
function dragHasTorrent(urls) {
    for (let i = 0; i < urls.length; ++i) {
        if (String(urls[i]).toLowerCase().endsWith(".torrent"))
            return true
    }
    return false
}

// A YouTube playlist link: "list=" on the YouTube site or its short-link host.
function isYoutubePlaylist(url) {
    const lower = String(url).toLowerCase()
    if (lower.indexOf("list=") < 0)
        return false
    const match = lower.match(/^[a-z][a-z0-9+.-]*:\/\/([^\/?#]+)/)
    if (!match)
        return false
    const host = match[1].replace(/^.*@/, "").replace(/:\d+$/, "")
    return host === "youtube.com" || host.endsWith(".youtube.com") || host === "youtu.be"
}

// One channel (0 red, 1 green, 2 blue) of a "#rrggbb" text as 0..1; 0.5 for a text that is
// shorter than 7 characters, does not start with "#" or is not hexadecimal there.
function colorChannel(text, index) {
    const value = text === undefined || text === null ? "" : String(text)
    if (value.length < 7 || value.charAt(0) !== "#")
        return 0.5
    const pair = value.substr(1 + 2 * index, 2)
    if (!/^[0-9a-fA-F]{2}$/.test(pair))
        return 0.5
    return parseInt(pair, 16) / 255
}

// The window's interface scale: the smaller of the width and height ratios to 95 % of the
// reference size, but at least 1.15 at the reference size; a window kept smaller than that by
// a small screen takes a floor smaller in the same measure.
function scaleFor(width, height, refWidth, refHeight) {
    const fit = Math.min(1, width / refWidth, height / refHeight)
    return Math.max(1.15 * fit, Math.min(width / (refWidth * 0.95), height / (refHeight * 0.95)))
}
