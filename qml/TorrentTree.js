.pragma library

// The import dialog's file tree of a torrent, kept as columns: a tree of any size is a handful of
// typed arrays and one string, never a script object per file or folder, so that the garbage
// collector has next to nothing to walk.
//
// Input: the file columns, one entry per file in the torrent's order (lists, or the controller's
// sequences, read an entry at a time): { index: [the file's index in the torrent], path: [its
// components joined by "/"], size: [bytes] }.
//
//   buildImportTree(files) -> tree; importTreeSteps(files) is the same build in slices (see
//       runSteps below).
//       The rows in display order: every proper leading part of a path is a folder row, every
//       file a file row. Siblings are ordered by a locale-aware comparison of their names (a
//       folder before a file of the same name), and every folder is followed by its contents, so
//       the order is that of comparing whole paths component by component. Siblings that already
//       arrive in order are not sorted again. The tree: { rowCount, fileCount, indexCount (the
//       largest file index + 1) } and a column per row property, by row position:
//         isFolder (Uint8Array), depth (0 at the top), parent (the folder's row, -1 at the top),
//         end (the position just after the row's subtree), files (the files below a folder, 1
//         for a file), index (the file's index, -1 for a folder), size (bytes; a folder's sums
//         its files'), and the names: one string `names` with row r's name from nameStart[r] to
//         nameStart[r + 1] (rowName, rowPath).
//
//   visibleRows(tree, collapsed) -> Int32Array of row positions
//       The rows without the contents of every folder row r with collapsed[r] set (the collapsed
//       folders themselves stay); linear in the rows kept.
//
//   A selection of files: newSelection(tree, all) -> { byIndex (1 per selected file index),
//       rows (the selected files of every row: 1 or 0 for a file, the count below a folder),
//       count }. rowState(tree, selection, r) -> 0 none, 1 some, 2 all of the row's files;
//       setRowSelected(tree, selection, r, on) selects a row's files (a folder's all) and
//       carries the counts up to its folders; toggleRow selects a row's files unless all are,
//       which it deselects; selectAll(tree, selection, on); selectedIndices(selection) -> the
//       selected file indices, ascending (the torrent's file order).

// Files read, or rows placed or summed, between two yields of a sliced build.
var sliceFiles = 512

// Sliced builds. A "...Steps" generator does a build in short runs, yielding between them, so
// that a large tree can be spread over several turns of the event loop; the one-pass functions
// run the same generator to its end, so both give the same tree.
//
//   runSteps(steps, deadline) -> { done, value }
//       Runs `steps` until it returns (done true, value its result) or Date.now() has reached
//       `deadline` (done false; call again to go on). At least one run is done per call.
//   finishSteps(steps) -> the generator's result, run in one go.

function runSteps(steps, deadline) {
    for (;;) {
        const next = steps.next()
        if (next.done || Date.now() >= deadline)
            return next
    }
}

function finishSteps(steps) {
    let next = steps.next()
    while (!next.done)
        next = steps.next()
    return next.value
}

// The build's state while the files are read: every file's name, folder, index and size, and
// the folders (id 0 is the top) with their names, parents and children by name.
function newReading(count) {
    return { count: count, names: new Array(count), folderOf: new Int32Array(count), index: new Int32Array(count),
             size: new Float64Array(count), maxIndex: -1,
             folderName: [""], folderParent: [-1], folderByName: [Object.create(null)],
             folderByPath: Object.create(null), lastDir: null, folder: 0 }
}

function readFiles(reading, files, from, to) {
    const paths = files.path
    const indexes = files.index
    const sizes = files.size
    // Consecutive files of one folder (the usual order) cost one lookup.
    let lastDir = reading.lastDir
    let folder = reading.folder
    for (let i = from; i < to; ++i) {
        const value = paths[i]
        const path = value === undefined || value === null ? "" : String(value)
        const slash = path.lastIndexOf("/")
        // The folder of the file before, compared in place.
        const sameDir = lastDir === null ? slash < 0 : slash === lastDir.length && path.startsWith(lastDir)
        if (!sameDir) {
            const dir = slash < 0 ? null : path.substring(0, slash)
            lastDir = dir
            folder = dir === null ? 0 : reading.folderByPath[dir]
            if (folder === undefined) {
                const parts = dir.split("/")
                folder = 0
                for (let k = 0; k < parts.length; ++k) {
                    let child = reading.folderByName[folder][parts[k]]
                    if (child === undefined) {
                        child = reading.folderName.length
                        reading.folderName.push(parts[k])
                        reading.folderParent.push(folder)
                        reading.folderByName.push(Object.create(null))
                        reading.folderByName[folder][parts[k]] = child
                    }
                    folder = child
                }
                reading.folderByPath[dir] = folder
            }
        }
        reading.folderOf[i] = folder
        reading.names[i] = path.substring(slash + 1)
        const index = indexes ? Number(indexes[i]) : i
        reading.index[i] = isNaN(index) ? -1 : index
        if (index > reading.maxIndex)
            reading.maxIndex = index
        const size = sizes ? Number(sizes[i]) : 0
        reading.size[i] = isNaN(size) ? 0 : size
    }
    reading.lastDir = lastDir
    reading.folder = folder
}

// Members grouped by their owner (a counting sort, stable): the members of owner o are
// list[start[o]] .. list[start[o + 1] - 1].
function groupBy(ownerOf, from, count, owners) {
    const start = new Int32Array(owners + 1)
    for (let i = from; i < count; ++i)
        ++start[ownerOf[i] + 1]
    for (let o = 0; o < owners; ++o)
        start[o + 1] += start[o]
    const fill = start.slice(0, owners)
    const list = new Int32Array(count - from)
    for (let i = from; i < count; ++i)
        list[fill[ownerOf[i]]++] = i
    return { start: start, list: list }
}

// A folder's items: its folders as -(id + 1), then its files as their positions; ordered by
// name, a folder first on a tie; names that compare equal but differ fall back to plain text
// order (the tie-break of their whole paths, as siblings share the rest).
function orderedItems(reading, folders, files, id) {
    const items = []
    for (let k = folders.start[id]; k < folders.start[id + 1]; ++k)
        items.push(-(folders.list[k] + 1))
    for (let k = files.start[id]; k < files.start[id + 1]; ++k)
        items.push(files.list[k])
    const names = reading.names
    const folderName = reading.folderName
    const compare = (a, b) => {
        const na = a < 0 ? folderName[-a - 1] : names[a]
        const nb = b < 0 ? folderName[-b - 1] : names[b]
        if (na !== nb) {
            const c = na.localeCompare(nb)
            if (c !== 0)
                return c
        }
        if ((a < 0) !== (b < 0))
            return a < 0 ? -1 : 1
        return na < nb ? -1 : na > nb ? 1 : 0
    }
    let sorted = true
    for (let i = 1; i < items.length && sorted; ++i)
        sorted = compare(items[i - 1], items[i]) <= 0
    if (!sorted)
        items.sort(compare)
    return items
}

function* importTreeSteps(files) {
    const count = files && files.path ? files.path.length : 0
    const reading = newReading(count)
    for (let i = 0; i < count; i += sliceFiles) {
        readFiles(reading, files, i, Math.min(count, i + sliceFiles))
        yield
    }
    const folderCount = reading.folderName.length
    const folders = groupBy(reading.folderParent, 1, folderCount, folderCount)
    const filesOf = groupBy(reading.folderOf, 0, count, folderCount)
    yield

    const rowCount = count + folderCount - 1
    const tree = { rowCount: rowCount, fileCount: count, indexCount: reading.maxIndex + 1,
                   isFolder: new Uint8Array(rowCount), depth: new Int32Array(rowCount), parent: new Int32Array(rowCount),
                   end: new Int32Array(rowCount), files: new Int32Array(rowCount), index: new Int32Array(rowCount),
                   size: new Float64Array(rowCount), names: "", nameStart: new Int32Array(rowCount + 1) }
    // The names in row order, joined once at the end.
    const rowNames = new Array(rowCount)
    let rows = 0
    // Depth first without recursion: every frame is a folder's ordered items, the next one to
    // place, the folder's row (whose end is known once its items are placed) and their depth.
    const stack = [{ items: orderedItems(reading, folders, filesOf, 0), next: 0, row: -1, depth: 0 }]
    while (stack.length > 0) {
        const frame = stack[stack.length - 1]
        const items = frame.items
        // Files up to the next folder, whose own rows come next.
        while (frame.next < items.length && items[frame.next] >= 0) {
            const file = items[frame.next++]
            tree.depth[rows] = frame.depth
            tree.parent[rows] = frame.row
            tree.end[rows] = rows + 1
            tree.files[rows] = 1
            tree.index[rows] = reading.index[file]
            tree.size[rows] = reading.size[file]
            rowNames[rows] = reading.names[file]
            ++rows
        }
        if (frame.next >= items.length) {
            stack.pop()
            if (frame.row >= 0)
                tree.end[frame.row] = rows
            continue
        }
        const id = -items[frame.next++] - 1
        tree.isFolder[rows] = 1
        tree.depth[rows] = frame.depth
        tree.parent[rows] = frame.row
        tree.index[rows] = -1
        rowNames[rows] = reading.folderName[id]
        stack.push({ items: orderedItems(reading, folders, filesOf, id), next: 0, row: rows, depth: frame.depth + 1 })
        ++rows
        yield
    }

    // Every folder's files and size, going backwards (a folder's rows follow it).
    for (let r = rowCount; r > 0; r -= sliceFiles) {
        for (let q = r - 1; q >= Math.max(0, r - sliceFiles); --q) {
            const parent = tree.parent[q]
            if (parent >= 0) {
                tree.files[parent] += tree.files[q]
                tree.size[parent] += tree.size[q]
            }
        }
        yield
    }
    yield
    let offset = 0
    for (let r = 0; r < rowCount; ++r) {
        tree.nameStart[r] = offset
        offset += rowNames[r].length
    }
    tree.nameStart[rowCount] = offset
    tree.names = rowNames.join("")
    return tree
}

function buildImportTree(files) {
    return finishSteps(importTreeSteps(files))
}

function rowName(tree, r) {
    return tree.names.substring(tree.nameStart[r], tree.nameStart[r + 1])
}

// The row's path inside the torrent: its folders' names and its own, joined by "/".
function rowPath(tree, r) {
    const parts = []
    for (let q = r; q >= 0; q = tree.parent[q])
        parts.push(rowName(tree, q))
    return parts.reverse().join("/")
}

function visibleRows(tree, collapsed) {
    const out = new Int32Array(tree.rowCount)
    let kept = 0
    let r = 0
    while (r < tree.rowCount) {
        out[kept++] = r
        r = collapsed && collapsed[r] === 1 && tree.isFolder[r] === 1 ? tree.end[r] : r + 1
    }
    return out.subarray(0, kept)
}

function newSelection(tree, all) {
    const selection = { byIndex: new Uint8Array(Math.max(0, tree.indexCount)), rows: new Int32Array(tree.rowCount), count: 0 }
    selectAll(tree, selection, all)
    return selection
}

function selectAll(tree, selection, on) {
    selection.byIndex.fill(0)
    for (let r = 0; r < tree.rowCount; ++r) {
        selection.rows[r] = on ? tree.files[r] : 0
        if (on && tree.isFolder[r] === 0)
            selection.byIndex[tree.index[r]] = 1
    }
    selection.count = on ? tree.fileCount : 0
}

function rowState(tree, selection, r) {
    const selected = selection.rows[r]
    if (selected === 0)
        return 0
    return selected === tree.files[r] ? 2 : 1
}

function setRowSelected(tree, selection, r, on) {
    const before = selection.rows[r]
    const end = tree.end[r]
    for (let q = r; q < end; ++q) {
        selection.rows[q] = on ? tree.files[q] : 0
        if (tree.isFolder[q] === 0)
            selection.byIndex[tree.index[q]] = on ? 1 : 0
    }
    const change = selection.rows[r] - before
    for (let p = tree.parent[r]; p >= 0; p = tree.parent[p])
        selection.rows[p] += change
    selection.count += change
}

function toggleRow(tree, selection, r) {
    setRowSelected(tree, selection, r, rowState(tree, selection, r) !== 2)
}

function selectedIndices(selection) {
    const out = []
    const byIndex = selection.byIndex
    for (let i = 0; i < byIndex.length; ++i) {
        if (byIndex[i] === 1)
            out.push(i)
    }
    return out
}
