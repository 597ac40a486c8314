.pragma library
.import "TorrentPage.js" as Torrents

// The import dialog's file tree of a torrent, kept as columns: a tree of any size is a handful of
// typed arrays and one string, never a script object per file or folder, so that the garbage
// collector has next to nothing to walk.
//
//   importTree(built) -> tree
//       The tree the controller builds of a torrent's files (the details' "tree", a large one on
//       a helper thread) read into typed arrays. The rows in display order: every proper leading
//       part of a path is a folder row, every file a file row. Siblings are ordered by a
//       locale-aware comparison of their names (a folder before a file of the same name), and
//       every folder is followed by its contents, so the order is that of comparing whole paths
//       component by component. The tree: { rowCount, fileCount, indexCount (the largest file
//       index + 1) } and a column per row property, by row position:
//         isFolder (Uint8Array), depth (0 at the top), parent (the folder's row, -1 at the top),
//         end (the position just after the row's subtree), files (the files below a folder, 1
//         for a file), index (the file's index, -1 for a folder), size (bytes; a folder's sums
//         its files'), and the names: one string `names` with row r's name ending at
//         nameEnd[r], where row r + 1's begins (rowName, rowPath).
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

function importTree(built) {
    // The page's reading of the same columns, under the names this library uses.
    const read = Torrents.treeOf(built)
    return { rowCount: read.length, fileCount: read.length > 0 ? Number(built.files) : 0,
             indexCount: read.length > 0 ? built.rowOfIndex.byteLength >> 2 : 0, isFolder: read.isFolder,
             depth: read.depth, parent: read.parent, end: read.end, files: read.count, index: read.index,
             size: read.size, names: read.names, nameEnd: read.nameEnd }
}

function rowName(tree, r) {
    return Torrents.rowName(tree, r)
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
