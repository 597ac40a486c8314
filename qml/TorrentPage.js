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
// "priority", "progress", one entry per file) as plain arrays, read once, in slices
// (TorrentTree.runSteps): fileColumnsSteps(table).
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
// locale-aware name. The tree is kept as columns, one entry per row, so that the script heap
// holds a few arrays whatever the torrent's size:
//   length    the number of rows
//   isFolder  1 for a folder, 0 for a file
//   depth     0 at the top
//   size      bytes (a folder's: its files')
//   index     the file's index in the torrent, -1 for a folder
//   parent    the position of its folder's row, -1 at the top
//   file      its position in `files`, -1 for a folder
//   end       the position just after its subtree
//   count     the files below a folder; 1 for a file
//   names     every row's name, one after the other; nameEnd[r] is where row r's ends
// treeRow(tree, r) gives one row as an object, rowName and rowPath its name and path.
// Built once per torrent by fileTreeSteps(files) (files as fileColumnsSteps reads them), in slices
// (TorrentTree.runSteps) that a large torrent's page spreads over several turns of the event loop.
function newTree(count) {
    return { length: count, isFolder: new Uint8Array(count), depth: new Int32Array(count),
             size: new Float64Array(count), index: new Int32Array(count), parent: new Int32Array(count),
             file: new Int32Array(count), end: new Int32Array(count), count: new Int32Array(count),
             names: "", nameEnd: new Int32Array(count) }
}

// A tree without rows.
function emptyTree() {
    return newTree(0)
}

function rowName(tree, r) {
    return tree.names.substring(r > 0 ? tree.nameEnd[r - 1] : 0, tree.nameEnd[r])
}

// The row at `r` as an object (for the rows in view); null outside the tree.
function treeRow(tree, r) {
    if (!tree || r < 0 || r >= tree.length)
        return null
    return { isFolder: tree.isFolder[r] === 1, name: rowName(tree, r), depth: tree.depth[r], size: tree.size[r],
             index: tree.index[r], parent: tree.parent[r], file: tree.file[r], end: tree.end[r], count: tree.count[r] }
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
                        child = { name: parts[k], folders: [], byName: Object.create(null), files: [] }
                        node.byName[parts[k]] = child
                        node.folders.push(child)
                        ++trie.folderCount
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

// The build's place in the tree's columns: the next row and the names so far.
function placeRow(build, isFolder, name, depth, size, index, parent, file) {
    const tree = build.tree
    const r = build.next++
    tree.isFolder[r] = isFolder ? 1 : 0
    tree.depth[r] = depth
    tree.size[r] = size
    tree.index[r] = index
    tree.parent[r] = parent
    tree.file[r] = file
    tree.end[r] = r + 1
    tree.count[r] = isFolder ? 0 : 1
    build.names.push(name)
    build.nameLength += name.length
    tree.nameEnd[r] = build.nameLength
    return r
}

// Places a folder's own files, sorted by name through dense arrays.
function placeFileRows(build, files, folder, depth, parent) {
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
        placeRow(build, false, names[order[f]], depth, files.size[i], files.index[i], parent, i)
    }
}

function subFolders(folder) {
    return folder.folders.slice().sort((a, b) => a.name < b.name ? -1 : a.name > b.name ? 1 : 0)
}

// Sums every folder's size and count over rows from-1 down to `to` (children follow their
// folder).
function sumFolderRows(tree, from, to) {
    for (let r = from - 1; r >= to; --r) {
        const parent = tree.parent[r]
        if (parent >= 0) {
            tree.size[parent] += tree.size[r]
            tree.count[parent] += tree.count[r]
        }
    }
}

function* fileTreeSteps(files) {
    const root = { name: "", folders: [], byName: Object.create(null), files: [] }
    const trie = { root: root, byPath: Object.create(null), lastDir: null, node: root, folderCount: 0 }
    for (let i = 0; i < files.count; i += TorrentTree.sliceFiles) {
        addFileTreeFiles(trie, files, i, Math.min(files.count, i + TorrentTree.sliceFiles))
        yield
    }

    // Depth first without recursion: every frame is a folder's sorted sub-folders, the next one
    // to place, the folder itself, its depth and its row's position. A folder's own files follow
    // its sub-folders' rows.
    const tree = newTree(files.count + trie.folderCount)
    const build = { tree: tree, next: 0, names: [], nameLength: 0 }
    const stack = [{ subs: subFolders(root), next: 0, folder: root, depth: 0, position: -1 }]
    while (stack.length > 0) {
        const frame = stack[stack.length - 1]
        if (frame.next < frame.subs.length) {
            const sub = frame.subs[frame.next++]
            const position = placeRow(build, true, sub.name, frame.depth, 0, -1, frame.position, -1)
            stack.push({ subs: subFolders(sub), next: 0, folder: sub, depth: frame.depth + 1, position: position })
            continue
        }
        placeFileRows(build, files, frame.folder, frame.depth, frame.position)
        stack.pop()
        if (frame.position >= 0)
            tree.end[frame.position] = build.next
        yield
    }
    tree.names = build.names.join("")

    for (let r = tree.length; r > 0; r -= TorrentTree.sliceFiles) {
        sumFolderRows(tree, r, Math.max(0, r - TorrentTree.sliceFiles))
        yield
    }
    return tree
}

// The selected files of rows from-1 down to `to`: 1 or 0 for a file (its priority is not 0),
// the count of selected files below it for a folder (children follow their folder).
function countSelected(tree, files, selected, from, to) {
    for (let r = from - 1; r >= to; --r) {
        if (tree.isFolder[r] === 0)
            selected[r] = files.priority[tree.file[r]] !== 0 ? 1 : 0
        if (tree.parent[r] >= 0)
            selected[tree.parent[r]] += selected[r]
    }
}

// Everything the page keeps of a torrent's file table, read and built in slices: { files (of
// fileColumnsSteps), rows (the tree of fileTreeSteps), selection (of countSelected), progress and done
// (of sumProgress), rowOfIndex (the row of every file index, -1 for none) }.
function* fileTableSteps(table) {
    const files = yield* fileColumnsSteps(table)
    const tree = yield* fileTreeSteps(files)
    const count = tree.length
    const step = TorrentTree.sliceFiles
    const selection = new Int32Array(count)
    const progress = new Float64Array(count)
    const done = new Float64Array(count)
    let maxIndex = -1
    for (let r = count; r > 0; r -= step) {
        countSelected(tree, files, selection, r, Math.max(0, r - step))
        sumProgress(tree, files, progress, done, r, Math.max(0, r - step))
        yield
    }
    for (let r = 0; r < count; ++r)
        maxIndex = Math.max(maxIndex, tree.index[r])
    const rowOfIndex = new Int32Array(maxIndex + 1).fill(-1)
    for (let r = 0; r < count; ++r) {
        if (tree.isFolder[r] === 0)
            rowOfIndex[tree.index[r]] = r
    }
    return { files: files, rows: tree, selection: selection, progress: progress, done: done, rowOfIndex: rowOfIndex }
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

// The progress (0..1) of rows from-1 down to `to` and their downloaded share in bytes (size ×
// progress, summed for a folder): a file's own, a folder's the size-weighted mean of its files
// (0 for an empty folder). Children follow their folder.
function sumProgress(tree, files, result, done, from, to) {
    for (let r = from - 1; r >= to; --r) {
        if (tree.isFolder[r] === 1) {
            result[r] = tree.size[r] > 0 ? done[r] / tree.size[r] : 0
        } else {
            const progress = files.progress[tree.file[r]] || 0
            result[r] = progress
            done[r] = tree.size[r] * progress
        }
        if (tree.parent[r] >= 0)
            done[tree.parent[r]] += done[r]
    }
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
