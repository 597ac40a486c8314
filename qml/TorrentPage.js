.pragma library

// The torrent page's decisions, kept free of side effects: the file tree of a torrent task,
// sizes, the daily start time, the list filter, the context menu's rules and the trackers.

// Bytes in base 1024 with "B", "KB", "MB", "GB", "TB": at most one decimal, no trailing ".0".
function formatSize(bytes) {
    let value = Number(bytes)
    if (!isFinite(value) || value <= 0)
        return "0 B"
    const units = ["B", "KB", "MB", "GB", "TB"]
    let unit = 0
    while (value >= 1024 && unit < units.length - 1) {
        value /= 1024
        ++unit
    }
    let text = (Math.round(value * 10) / 10).toFixed(1)
    if (text.endsWith(".0"))
        text = text.slice(0, -2)
    return text + " " + units[unit]
}

// The icon of a tree row.
function fileIcon(name, isFolder) {
    if (isFolder)
        return "📁"
    const lower = String(name).toLowerCase()
    if (lower.endsWith(".mp4") || lower.endsWith(".mkv") || lower.endsWith(".avi"))
        return "🎬"
    if (lower.endsWith(".zip") || lower.endsWith(".rar") || lower.endsWith(".tar.gz"))
        return "📦"
    return "📄"
}

// The rows of a torrent's file tree, depth first: in every folder its sub-folders by name
// (plain text order), each followed by its contents one level deeper, then its files by
// locale-aware name, as the controller builds them (App.torrentFileTree). The tree is kept as
// columns, one entry per row, so that the script heap holds a few arrays whatever the torrent's
// size:
//   length    the number of rows
//   isFolder  1 for a folder, 0 for a file
//   depth     0 at the top
//   size      bytes (a folder's: its files')
//   index     the file's index in the torrent, -1 for a folder
//   parent    the position of its folder's row, -1 at the top
//   end       the position just after its subtree
//   count     the files below a folder; 1 for a file
//   names     every row's name, one after the other; nameEnd[r] is where row r's ends
// treeRow(tree, r) gives one row as an object, rowName and rowPath its name and path.
function treeOf(built) {
    if (!built || !(built.length > 0))
        return emptyTree()
    return { length: built.length, isFolder: new Uint8Array(built.isFolder), depth: new Int32Array(built.depth),
             size: new Float64Array(built.size), index: new Int32Array(built.index),
             parent: new Int32Array(built.parent), end: new Int32Array(built.end), count: new Int32Array(built.count),
             names: String(built.names), nameEnd: new Int32Array(built.nameEnd) }
}

// A tree without rows.
function emptyTree() {
    return { length: 0, isFolder: new Uint8Array(0), depth: new Int32Array(0), size: new Float64Array(0),
             index: new Int32Array(0), parent: new Int32Array(0), end: new Int32Array(0), count: new Int32Array(0),
             names: "", nameEnd: new Int32Array(0) }
}

function rowName(tree, r) {
    return tree.names.substring(r > 0 ? tree.nameEnd[r - 1] : 0, tree.nameEnd[r])
}

// The row at `r` as an object (for the rows in view); null outside the tree.
function treeRow(tree, r) {
    if (!tree || r < 0 || r >= tree.length)
        return null
    return { isFolder: tree.isFolder[r] === 1, name: rowName(tree, r), depth: tree.depth[r], size: tree.size[r],
             index: tree.index[r], parent: tree.parent[r], end: tree.end[r], count: tree.count[r] }
}

// The path inside the torrent of the row at `position` (kept as names only: a large torrent's
// paths would stay in memory twice).
function rowPath(tree, position) {
    if (!tree || position < 0 || position >= tree.length)
        return ""
    let path = rowName(tree, position)
    for (let p = tree.parent[position]; p >= 0; p = tree.parent[p])
        path = rowName(tree, p) + "/" + path
    return path
}

// A row's box: 0 empty, 1 some files below it (a folder), 2 checked.
function rowState(tree, position, selectedCount) {
    if (selectedCount <= 0)
        return 0
    return selectedCount >= tree.count[position] ? 2 : 1
}

// Marks the files of `positions` (file rows) selected or not, keeping every folder's count;
// true when anything changed.
function setRowsSelected(tree, selection, positions, selected) {
    const value = selected ? 1 : 0
    let changed = false
    for (let i = 0; i < positions.length; ++i) {
        const r = positions[i]
        const delta = value - selection[r]
        if (delta === 0)
            continue
        changed = true
        for (let p = r; p >= 0; p = tree.parent[p])
            selection[p] += delta
    }
    return changed
}

// The file rows of the subtree at `position` (the row itself for a file).
function fileRowsUnder(tree, position) {
    const result = []
    if (!tree || position < 0 || position >= tree.length)
        return result
    for (let r = position; r < tree.end[position]; ++r) {
        if (tree.isFolder[r] === 0)
            result.push(r)
    }
    return result
}

// New progress of some file rows, carried into their folders; true when anything changed.
function updateRowProgress(tree, progress, done, positions, values) {
    let changed = false
    for (let i = 0; i < positions.length; ++i) {
        const r = positions[i]
        const value = Number(values[i]) || 0
        if (progress[r] === value)
            continue
        changed = true
        const delta = tree.size[r] * value - done[r]
        progress[r] = value
        done[r] += delta
        for (let p = tree.parent[r]; p >= 0; p = tree.parent[p]) {
            done[p] += delta
            progress[p] = tree.size[p] > 0 ? done[p] / tree.size[p] : 0
        }
    }
    return changed
}

// A daily start time typed as H:MM or HH:MM between 0:00 and 23:59, written back zero-padded
// ("7:05" gives "07:05"); an empty text for anything else.
function normalizeStartTime(text) {
    const match = String(text).trim().match(/^(\d{1,2}):(\d{2})$/)
    if (!match)
        return ""
    const hours = Number(match[1])
    const minutes = Number(match[2])
    if (hours > 23 || minutes > 59)
        return ""
    return (hours < 10 ? "0" : "") + hours + ":" + match[2]
}

// The per-task limit typed in KB/s: a whole number, 0 for anything unreadable or negative.
function parseSpeedLimit(text) {
    const value = parseInt(String(text).trim(), 10)
    return isNaN(value) || value < 0 ? 0 : value
}

// The queue limit after "+" (up to 10) or "−" (down to 1).
function steppedLimit(current, step) {
    const value = Number(current) + step
    if (step > 0)
        return Number(current) < 10 ? value : Number(current)
    return Number(current) > 1 ? value : Number(current)
}

// The context menu's items and the statuses that enable them (absent: always enabled).
var menuStatuses = {
    progress: ["DOWNLOADING", "PAUSED", "IMPORTED", "READY", "SEEDING"],
    resume: ["PAUSED", "IMPORTED"],
    pause: ["DOWNLOADING", "READY", "SEEDING"],
    openFile: ["COMPLETED", "SEEDING"],
    recheck: ["PAUSED", "COMPLETED", "SEEDING", "IMPORTED"],
    stop: ["DOWNLOADING", "READY"]
}

function menuEnabled(item, status, url) {
    if (item === "copyLink")
        return String(url).length > 0
    const statuses = menuStatuses[item]
    return statuses === undefined || statuses.indexOf(status) >= 0
}

// The clipboard's link when it names a .torrent file, else an empty text.
function magnetPrefill(link) {
    const lower = String(link).toLowerCase()
    return lower.endsWith(".torrent") || lower.indexOf(".torrent?") >= 0 ? String(link) : ""
}

// The "tr" (and "tr.N") announce addresses of a magnet link, in order.
function magnetTrackers(link) {
    const text = String(link)
    const query = text.indexOf("?")
    if (!text.toLowerCase().startsWith("magnet:") || query < 0)
        return []
    const result = []
    const pairs = text.slice(query + 1).split("&")
    for (let i = 0; i < pairs.length; ++i) {
        const eq = pairs[i].indexOf("=")
        if (eq < 0)
            continue
        const key = pairs[i].slice(0, eq).toLowerCase()
        if (key !== "tr" && !/^tr\.\d+$/.test(key))
            continue
        let value = pairs[i].slice(eq + 1)
        try {
            value = decodeURIComponent(value)
        } catch (e) {
            // kept as written
        }
        if (value.length > 0)
            result.push(value)
    }
    return result
}

// A torrent task's own announce addresses: a magnet link's "tr" parameters, a local .torrent
// file's from `readTrackers(path)` (a reader that only reads: selecting a row must never start
// anything); a web link is not fetched for them.
function taskTrackers(url, readTrackers) {
    const text = String(url)
    const lower = text.toLowerCase()
    if (lower.startsWith("magnet:"))
        return magnetTrackers(text)
    if (text.length === 0 || lower.startsWith("http://") || lower.startsWith("https://"))
        return []
    const list = readTrackers(text) || []
    const result = []
    for (let i = 0; i < list.length; ++i)
        result.push(String(list[i]))
    return result
}

// Text that mixes numbers, units and separators ("0 / 0  •  12 KB / 3 MB"), kept in left-to-right
// order inside a line of either direction (a left-to-right isolate).
function ltr(text) {
    return "\u2066" + String(text) + "\u2069"
}

// The card's peer line: seeders, leechers and the sizes, one left-to-right run after its label.
function peerLine(label, seeders, leechers, downloaded, size) {
    return label + ltr(seeders + " / " + leechers + "  \u2022  " + downloaded + " / " + size)
}
