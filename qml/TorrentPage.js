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

// The files of `table` (columns as App.torrentFileTable gives them: "index", "path", "size",
// "priority", "progress", one entry per file) as plain arrays, read once; fileColumnsSteps(table)
// is the same reading in slices (TorrentTree.runSteps).
function fileColumns(table) {
    return TorrentTree.finishSteps(fileColumnsSteps(table))
}

// Copies entries from..to-1 of the lists of `t` into `out` (element by element: a list from
// the controller is read an entry at a time, never copied whole).
function copyColumns(t, out, from, to) {
    const path = t.path
    for (let i = from; i < to; ++i)
        out.path[i] = String(path[i])
    const column = (values, target, fallback) => {
        for (let i = from; i < to; ++i) {
            const value = values ? Number(values[i]) : NaN
            target[i] = isNaN(value) ? fallback : value
        }
    }
    column(t.index, out.index, -1)
    column(t.size, out.size, 0)
    column(t.priority, out.priority, 4)
    column(t.progress, out.progress, 0)
}

function* fileColumnsSteps(table) {
    const t = table || {}
    const count = t.path ? t.path.length : 0
    const out = { count: count, path: new Array(count), index: new Float64Array(count), size: new Float64Array(count),
                  priority: new Float64Array(count), progress: new Float64Array(count) }
    for (let i = 0; i < count; i += TorrentTree.sliceFiles) {
        copyColumns(t, out, i, Math.min(count, i + TorrentTree.sliceFiles))
        yield
    }
    return out
}

// The rows of a torrent's file tree, depth first: in every folder its sub-folders by name
// (plain text order), each followed by its contents one level deeper, then its files by
// locale-aware name. Each row: isFolder, name, path (a folder's only; see rowPath), depth,
// size (bytes), index (the file's index in the torrent, -1 for a folder), parent (the position
// of its folder's row, -1 at the top), file (its position in `files`, -1 for a folder), end
// (the position just after its subtree) and count (the files below a folder; 1 for a file).
// Built once per torrent, from the columns of fileColumns; fileTreeSteps(files) is the same build
// in slices (TorrentTree.runSteps), which a large torrent's page spreads over several turns of
// the event loop.
function buildFileTree(files) {
    return TorrentTree.finishSteps(fileTreeSteps(files))
}

// Adds the files from..to-1 to the folder trie of fileTreeSteps.
function addFileTreeFiles(trie, files, from, to) {
    const root = trie.root
    // Folders by path; consecutive files of one folder (the usual order) cost one lookup.
    const byPath = trie.byPath
    let lastDir = trie.lastDir
    let node = trie.node
    for (let i = from; i < to; ++i) {
        const path = files.path[i]
        const slash = path.lastIndexOf("/")
        const dir = slash < 0 ? null : path.substring(0, slash)
        if (dir !== lastDir) {
            lastDir = dir
            node = dir === null ? root : byPath[dir]
            if (node === undefined) {
                const parts = dir.split("/")
                node = root
                for (let k = 0; k < parts.length; ++k) {
                    let child = node.byName[parts[k]]
                    if (child === undefined) {
                        child = { name: parts[k], path: node === root ? parts[k] : node.path + "/" + parts[k],
                                  folders: [], byName: Object.create(null), files: [] }
                        node.byName[parts[k]] = child
                        node.folders.push(child)
                    }
                    node = child
                }
                byPath[dir] = node
            }
        }
        node.files.push(i)
    }
    trie.lastDir = lastDir
    trie.node = node
}

// Appends a folder's own files, sorted by name through dense arrays: no object per file beyond
// its row.
function appendFileRows(rows, files, folder, depth, parent) {
    const own = folder.files
    const names = new Array(own.length)
    const order = new Array(own.length)
    for (let f = 0; f < own.length; ++f) {
        const path = files.path[own[f]]
        names[f] = path.substring(path.lastIndexOf("/") + 1)
        order[f] = f
    }
    order.sort((a, b) => names[a].localeCompare(names[b]))
    for (let f = 0; f < order.length; ++f) {
        const i = own[order[f]]
        rows.push({ isFolder: false, name: names[order[f]], depth: depth, size: files.size[i], index: files.index[i],
                    parent: parent, file: i, end: rows.length + 1, count: 1 })
    }
}

function subFolders(folder) {
    return folder.folders.slice().sort((a, b) => a.name < b.name ? -1 : a.name > b.name ? 1 : 0)
}

// Sums every folder's size and count over rows from..to-1 going backwards (children follow
// their folder).
function sumFolderRows(rows, from, to) {
    for (let r = from - 1; r >= to; --r) {
        const parent = rows[r].parent
        if (parent >= 0) {
            rows[parent].size += rows[r].size
            rows[parent].count += rows[r].count
        }
    }
}

function* fileTreeSteps(files) {
    const root = { name: "", path: "", folders: [], byName: Object.create(null), files: [] }
    const trie = { root: root, byPath: Object.create(null), lastDir: null, node: root }
    for (let i = 0; i < files.count; i += TorrentTree.sliceFiles) {
        addFileTreeFiles(trie, files, i, Math.min(files.count, i + TorrentTree.sliceFiles))
        yield
    }

    // Depth first without recursion: every frame is a folder's sorted sub-folders, the next one
    // to place, the folder itself, its depth and its row's position. A folder's own files follow
    // its sub-folders' rows.
    const rows = []
    const stack = [{ subs: subFolders(root), next: 0, folder: root, depth: 0, position: -1 }]
    while (stack.length > 0) {
        const frame = stack[stack.length - 1]
        if (frame.next < frame.subs.length) {
            const sub = frame.subs[frame.next++]
            const position = rows.length
            rows.push({ isFolder: true, name: sub.name, path: sub.path, depth: frame.depth, size: 0, index: -1,
                        parent: frame.position, file: -1, end: 0, count: 0 })
            stack.push({ subs: subFolders(sub), next: 0, folder: sub, depth: frame.depth + 1, position: position })
            continue
        }
        appendFileRows(rows, files, frame.folder, frame.depth, frame.position)
        stack.pop()
        if (frame.position >= 0)
            rows[frame.position].end = rows.length
        yield
    }

    for (let r = rows.length; r > 0; r -= TorrentTree.sliceFiles) {
        sumFolderRows(rows, r, Math.max(0, r - TorrentTree.sliceFiles))
        yield
    }
    return rows
}

// The selected files of every row: 1 or 0 for a file (its priority is not 0), the count of
// selected files below it for a folder.
function rowSelection(rows, files) {
    const selected = new Int32Array(rows.length)
    countSelected(rows, files, selected, rows.length, 0)
    return selected
}

// rowSelection's pass over the rows from-1 down to `to` (children follow their folder).
function countSelected(rows, files, selected, from, to) {
    for (let r = from - 1; r >= to; --r) {
        const row = rows[r]
        if (!row.isFolder)
            selected[r] = files.priority[row.file] !== 0 ? 1 : 0
        if (row.parent >= 0)
            selected[row.parent] += selected[r]
    }
}

// Everything the page keeps of a torrent's file table, read and built in slices: { files (of
// fileColumns), rows (of buildFileTree), selection (of rowSelection), progress and done (of
// rowProgress), rowOfIndex (the row of every file index, -1 for none) }.
function* fileTableSteps(table) {
    const files = yield* fileColumnsSteps(table)
    const rows = yield* fileTreeSteps(files)
    const count = rows.length
    const step = TorrentTree.sliceFiles
    const selection = new Int32Array(count)
    const progress = new Float64Array(count)
    const done = new Float64Array(count)
    let maxIndex = -1
    for (let r = count; r > 0; r -= step) {
        countSelected(rows, files, selection, r, Math.max(0, r - step))
        sumProgress(rows, files, progress, done, r, Math.max(0, r - step))
        maxIndex = Math.max(maxIndex, maxFileIndex(rows, Math.max(0, r - step), r))
        yield
    }
    const rowOfIndex = new Int32Array(maxIndex + 1).fill(-1)
    for (let r = 0; r < count; r += step) {
        indexRows(rows, rowOfIndex, r, Math.min(count, r + step))
        yield
    }
    return { files: files, rows: rows, selection: selection, progress: progress, done: done, rowOfIndex: rowOfIndex }
}

function maxFileIndex(rows, from, to) {
    let max = -1
    for (let r = from; r < to; ++r)
        max = Math.max(max, rows[r].index)
    return max
}

function indexRows(rows, rowOfIndex, from, to) {
    for (let r = from; r < to; ++r) {
        if (!rows[r].isFolder)
            rowOfIndex[rows[r].index] = r
    }
}

// The path inside the torrent of the row at `position` (a file's is not kept in its row: a
// large torrent's paths would stay in memory twice).
function rowPath(rows, position) {
    const row = rows[position]
    if (!row)
        return ""
    if (row.isFolder)
        return row.path
    return row.parent >= 0 ? rows[row.parent].path + "/" + row.name : row.name
}

// A row's box: 0 empty, 1 some files below it (a folder), 2 checked.
function rowState(row, selectedCount) {
    if (selectedCount <= 0)
        return 0
    return selectedCount >= row.count ? 2 : 1
}

// Marks the files of `positions` (file rows) selected or not, keeping every folder's count;
// true when anything changed.
function setRowsSelected(rows, selection, positions, selected) {
    const value = selected ? 1 : 0
    let changed = false
    for (let i = 0; i < positions.length; ++i) {
        const r = positions[i]
        const delta = value - selection[r]
        if (delta === 0)
            continue
        changed = true
        for (let p = r; p >= 0; p = rows[p].parent)
            selection[p] += delta
    }
    return changed
}

// The file rows of the subtree at `position` (the row itself for a file).
function fileRowsUnder(rows, position) {
    const result = []
    const row = rows[position]
    if (!row)
        return result
    for (let r = position; r < row.end; ++r) {
        if (!rows[r].isFolder)
            result.push(r)
    }
    return result
}

// The progress (0..1) of every row and its downloaded share in bytes (size × progress, summed
// for a folder): a file's own, a folder's the size-weighted mean of its files (0 for an empty
// folder).
function rowProgress(rows, files) {
    // Typed arrays: dense from the start (growing a plain array by 10,000 pushes costs more
    // than the whole pass).
    const count = rows.length
    const done = new Float64Array(count)
    const result = new Float64Array(count)
    sumProgress(rows, files, result, done, count, 0)
    return { progress: result, done: done }
}

// rowProgress's pass over the rows from-1 down to `to` (children follow their folder).
function sumProgress(rows, files, result, done, from, to) {
    for (let r = from - 1; r >= to; --r) {
        const row = rows[r]
        if (row.isFolder) {
            result[r] = row.size > 0 ? done[r] / row.size : 0
        } else {
            const progress = files.progress[row.file] || 0
            result[r] = progress
            done[r] = row.size * progress
        }
        if (row.parent >= 0)
            done[row.parent] += done[r]
    }
}

// New progress of some file rows, carried into their folders; true when anything changed.
function updateRowProgress(rows, progress, done, positions, values) {
    let changed = false
    for (let i = 0; i < positions.length; ++i) {
        const r = positions[i]
        const value = Number(values[i]) || 0
        if (progress[r] === value)
            continue
        changed = true
        const delta = rows[r].size * value - done[r]
        progress[r] = value
        done[r] += delta
        for (let p = rows[r].parent; p >= 0; p = rows[p].parent) {
            done[p] += delta
            progress[p] = rows[p].size > 0 ? done[p] / rows[p].size : 0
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
