.pragma library

// File trees of a torrent's file list, built in one pass over the files and sorted once.
//
// Input: an array of file entries, each with "path" (components joined by "/"), "index" (the
// file's index in the torrent) and optionally "name" and "size"; other keys are ignored.
//
//   buildFolderNodes(files) -> root node
//       The folder trie. Every folder node: { isFolder: true, name, path, depth, parent,
//       folders: [folder nodes, first-seen order], folderByName: { name: node }, files: [file
//       nodes, input order], fileIndices: [indices of every file below, at any depth, input
//       order] }; the root has name "", path "", depth -1 and parent null. A file node:
//       { isFolder: false, index, name (the path's last component), path, depth (the number
//       of "/" in the path), size (the entry's, "" without one), end, entry (the input
//       entry), position (the entry's place in `files`) }. Linear in the files and their folders.
//       folderNodesSteps(files) is the same build in slices (see runSteps below).
//
//   buildImportTree(files) -> tree { rows, fileCount }; importTreeSteps(files) is the same build
//       in slices (see runSteps below).
//       The import dialog's rows, in display order: every proper leading part of a path is a
//       folder row { isFolder: true, path, name, depth, childIndices, filesCount }, every file its
//       file node (above) as its row. Siblings are ordered by a
//       locale-aware comparison of their names (a folder before a file of the same name), and
//       every folder is followed by its contents, so the order is that of comparing whole
//       paths component by component. Each row also carries "end": the position in rows just
//       after its own subtree. Siblings that already arrive in order are not sorted again.
//
//   visibleRows(tree, collapsed) -> rows
//       tree.rows without the contents of every folder whose path is a key of `collapsed`
//       (the collapsed folders themselves stay); linear in the rows kept, no sorting.
//
//   folderState(row, selectedMask) -> 0 none, 1 some, 2 all
//       How many of a folder row's files are selected; selectedMask[index] is true for a
//       selected file index (an array or an object).
//
//   maskOf(indices) -> object with a true entry per index; indicesOf(files, mask) -> the
//       indices of `files` whose mask entry is true, in file order.

function compareNames(a, b) {
    if (a === b)
        return 0
    const c = a.localeCompare(b)
    if (c !== 0)
        return c
    return a < b ? -1 : 1
}

function newFolder(parent, name) {
    return { isFolder: true, name: name, path: parent.depth < 0 ? name : parent.path + "/" + name,
             depth: parent.depth + 1, parent: parent, folders: [], folderByName: Object.create(null),
             files: [], fileIndices: [] }
}

// The folder trie's state while files are added to it, a run of files at a time.
function newFolderTrie() {
    return { root: { isFolder: true, name: "", path: "", depth: -1, parent: null, folders: [],
                     folderByName: Object.create(null), files: [], fileIndices: [] },
             byPath: Object.create(null), lastDir: null, node: null }
}

function addTrieFiles(trie, files, from, to) {
    const root = trie.root
    // Folders by path: consecutive files of one folder (the usual order) cost one lookup.
    const byPath = trie.byPath
    let lastDir = trie.lastDir
    let node = trie.node === null ? root : trie.node
    for (let i = from; i < to; ++i) {
        const entry = files[i]
        const path = entry.path === undefined || entry.path === null ? "" : String(entry.path)
        const slash = path.lastIndexOf("/")
        const dir = slash < 0 ? null : path.substring(0, slash)
        if (dir !== lastDir) {
            lastDir = dir
            if (dir === null) {
                node = root
            } else {
                node = byPath[dir]
                if (node === undefined) {
                    const parts = dir.split("/")
                    node = root
                    for (let k = 0; k < parts.length; ++k) {
                        let child = node.folderByName[parts[k]]
                        if (child === undefined) {
                            child = newFolder(node, parts[k])
                            node.folderByName[parts[k]] = child
                            node.folders.push(child)
                        }
                        node = child
                    }
                    byPath[dir] = node
                }
            }
        }
        for (let folder = node; folder !== null; folder = folder.parent)
            folder.fileIndices.push(entry.index)
        node.files.push({ isFolder: false, index: entry.index, name: path.substring(slash + 1), path: path,
                          depth: node.depth + 1, size: entry.size === undefined ? "" : entry.size, end: 0,
                          entry: entry, position: i })
    }
    trie.lastDir = lastDir
    trie.node = node
}

// Files added to the trie between two yields of a sliced build.
var sliceFiles = 512

function* folderNodesSteps(files) {
    const trie = newFolderTrie()
    const count = files ? files.length : 0
    for (let i = 0; i < count; i += sliceFiles) {
        addTrieFiles(trie, files, i, Math.min(count, i + sliceFiles))
        yield
    }
    return trie.root
}

function buildFolderNodes(files) {
    return finishSteps(folderNodesSteps(files))
}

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

// Siblings of one folder: folders and files in one list, by name; a folder first on a tie.
function compareSiblings(a, b) {
    if (a.name !== b.name) {
        const c = a.name.localeCompare(b.name)
        if (c !== 0)
            return c
    }
    if (a.isFolder !== b.isFolder)
        return a.isFolder ? -1 : 1
    return compareNames(a.path, b.path)
}

function orderSiblings(node) {
    const items = node.folders.length === 0 ? node.files.slice() : node.folders.concat(node.files)
    let sorted = true
    for (let i = 1; i < items.length && sorted; ++i)
        sorted = compareSiblings(items[i - 1], items[i]) <= 0
    if (!sorted)
        items.sort(compareSiblings)
    return items
}

// Appends the rows of one folder's items up to the first folder among them (whose own rows come
// next); returns the position after the last item appended.
function appendItemRows(items, from, rows) {
    for (let i = from; i < items.length; ++i) {
        const item = items[i]
        if (item.isFolder)
            return i
        // File nodes are the rows themselves.
        rows.push(item)
        item.end = rows.length
    }
    return items.length
}

function* importTreeSteps(files) {
    const root = yield* folderNodesSteps(files)
    const rows = []
    // Depth first without recursion: every frame is a folder's ordered items, the next one to
    // place and the folder's row, whose end is known once its items are placed.
    const stack = [{ items: orderSiblings(root), next: 0, row: null }]
    while (stack.length > 0) {
        const frame = stack[stack.length - 1]
        frame.next = appendItemRows(frame.items, frame.next, rows)
        if (frame.next >= frame.items.length) {
            stack.pop()
            if (frame.row !== null)
                frame.row.end = rows.length
            continue
        }
        const item = frame.items[frame.next++]
        const row = { isFolder: true, path: item.path, name: item.name, depth: item.depth,
                      childIndices: item.fileIndices, filesCount: item.fileIndices.length, end: 0 }
        rows.push(row)
        stack.push({ items: orderSiblings(item), next: 0, row: row })
        yield
    }
    return { rows: rows, fileCount: root.fileIndices.length }
}

function buildImportTree(files) {
    return finishSteps(importTreeSteps(files))
}

function visibleRows(tree, collapsed) {
    const rows = tree ? tree.rows : []
    const out = []
    const hasCollapsed = collapsed && Object.keys(collapsed).length > 0
    let i = 0
    while (i < rows.length) {
        const row = rows[i]
        out.push(row)
        i = hasCollapsed && row.isFolder && collapsed[row.path] === true ? row.end : i + 1
    }
    return out
}

function folderState(row, selectedMask) {
    const indices = row.childIndices
    let selected = 0
    for (let i = 0; i < indices.length; ++i) {
        if (selectedMask[indices[i]] === true)
            ++selected
    }
    if (selected === 0)
        return 0
    return selected === indices.length ? 2 : 1
}

function maskOf(indices) {
    const mask = Object.create(null)
    if (indices) {
        for (let i = 0; i < indices.length; ++i)
            mask[indices[i]] = true
    }
    return mask
}

function indicesOf(files, mask) {
    const out = []
    const count = files ? files.length : 0
    for (let i = 0; i < count; ++i) {
        if (mask[files[i].index] === true)
            out.push(files[i].index)
    }
    return out
}
