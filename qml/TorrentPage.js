.pragma library
.import "TorrentTree.js" as TorrentTree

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
// locale-aware name. Each row: isFolder, name, path, depth, size (bytes), selected (a folder:
// any file below it), index (the file's index in the torrent, -1 for a folder), parent (the
// position of its folder's row, -1 at the top) and file (its position in `files`, -1 for a
// folder).
function buildFileTree(files) {
    const root = TorrentTree.buildFolderNodes(files)

    const rows = []
    function flatten(folder, depth, parent) {
        const subs = folder.folders.slice().sort((a, b) => a.name < b.name ? -1 : a.name > b.name ? 1 : 0)
        for (let n = 0; n < subs.length; ++n) {
            const sub = subs[n]
            const position = rows.length
            rows.push({ isFolder: true, name: sub.name, path: sub.path, depth: depth, size: 0, selected: false,
                        index: -1, parent: parent, file: -1 })
            flatten(sub, depth + 1, position)
        }
        const own = folder.files.map(node => node.position)
        own.sort((a, b) => String(files[a].name).localeCompare(String(files[b].name)))
        for (let f = 0; f < own.length; ++f) {
            const file = files[own[f]]
            rows.push({ isFolder: false, name: String(file.name), path: String(file.path), depth: depth,
                        size: Number(file.size) || 0, selected: file.selected === true, index: Number(file.index),
                        parent: parent, file: own[f] })
        }
    }
    flatten(root, 0, -1)

    // Children follow their folder: one pass from the end sums every folder.
    for (let r = rows.length - 1; r >= 0; --r) {
        const parent = rows[r].parent
        if (parent >= 0) {
            rows[parent].size += rows[r].size
            rows[parent].selected = rows[parent].selected || rows[r].selected
        }
    }
    return rows
}

// Whether the tree built from `previous` still fits `files`: the same paths and the same
// selection, in the same order. Progress alone never rebuilds the tree.
function sameStructure(previous, files) {
    if (!previous || previous.length !== files.length)
        return false
    for (let i = 0; i < files.length; ++i) {
        if (previous[i].path !== files[i].path || previous[i].selected !== (files[i].selected === true))
            return false
    }
    return true
}

// What `sameStructure` compares later.
function structureOf(files) {
    const result = []
    for (let i = 0; i < files.length; ++i)
        result.push({ path: files[i].path, selected: files[i].selected === true })
    return result
}

// The progress (0..1) of every row: a file's own, a folder's the size-weighted mean of its
// files (0 for an empty folder).
function rowProgress(rows, files) {
    // Typed arrays: dense from the start (growing a plain array by 10,000 pushes costs more
    // than the whole pass).
    const count = rows.length
    const done = new Float64Array(count)
    const total = new Float64Array(count)
    const result = new Float64Array(count)
    for (let r = count - 1; r >= 0; --r) {
        const row = rows[r]
        if (row.isFolder) {
            result[r] = total[r] > 0 ? done[r] / total[r] : 0
        } else {
            const file = files[row.file]
            const progress = file ? (Number(file.progress) || 0) : 0
            result[r] = progress
            done[r] = row.size * progress
            total[r] = row.size
        }
        if (row.parent >= 0) {
            done[row.parent] += done[r]
            total[row.parent] += total[r]
        }
    }
    return result
}

// The torrent file indices a folder's check box changes: the files below the folder's full
// path, so that "A/extras" never touches "B/extras".
function folderFileIndices(files, folderPath) {
    const prefix = String(folderPath) + "/"
    const result = []
    for (let i = 0; i < files.length; ++i) {
        if (String(files[i].path).startsWith(prefix))
            result.push(Number(files[i].index))
    }
    return result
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
// file's trackers from `details(path)`; a web link is not fetched for them.
function taskTrackers(url, details) {
    const text = String(url)
    const lower = text.toLowerCase()
    if (lower.startsWith("magnet:"))
        return magnetTrackers(text)
    if (text.length === 0 || lower.startsWith("http://") || lower.startsWith("https://"))
        return []
    const info = details(text)
    const list = info && info.trackers ? info.trackers : []
    const result = []
    for (let i = 0; i < list.length; ++i)
        result.push(String(list[i]))
    return result
}
