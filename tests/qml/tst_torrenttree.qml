import QtQuick
import QtTest
import "qrc:/qml/TorrentTree.js" as TorrentTree

// The file-tree library: row order and columns, the sliced build, collapsing, the selection.
TestCase {
    name: "TorrentTree"

    // The tree of files as the controller builds it: index i, size i + 1 bytes.
    function treeOf(paths) {
        return TorrentTree.importTree(TestSupport.importTree({ index: paths.map((p, i) => i), path: paths,
                                                               size: paths.map((p, i) => i + 1) }))
    }
    function summary(tree, positions) {
        const out = []
        const count = positions ? positions.length : tree.rowCount
        for (let k = 0; k < count; ++k) {
            const r = positions ? positions[k] : k
            out.push((tree.isFolder[r] ? "D " : "F ") + TorrentTree.rowPath(tree, r) + "@" + tree.depth[r])
        }
        return out
    }
    // Every column of the tree as plain lists.
    function columns(tree) {
        const out = { rowCount: tree.rowCount, fileCount: tree.fileCount, indexCount: tree.indexCount, names: tree.names }
        for (const key of ["isFolder", "depth", "parent", "end", "files", "index", "size", "nameEnd"])
            out[key] = Array.from(tree[key])
        return out
    }
    function rowOf(tree, path) {
        for (let r = 0; r < tree.rowCount; ++r) {
            if (TorrentTree.rowPath(tree, r) === path)
                return r
        }
        fail("no row " + path)
    }

    function test_order_data() {
        return [
            { tag: "nested and root files", paths: ["A/x", "A/B/y", "z"],
              rows: ["D A@0", "D A/B@1", "F A/B/y@2", "F A/x@1", "F z@0"] },
            { tag: "siblings by name, folders and files mixed",
              paths: ["R/c.txt", "R/a/1", "R/d/2", "R/b.txt"],
              rows: ["D R@0", "D R/a@1", "F R/a/1@2", "F R/b.txt@1", "F R/c.txt@1", "D R/d@1", "F R/d/2@2"] },
            { tag: "already in order", paths: ["S/a", "S/b", "S/c/d"],
              rows: ["D S@0", "F S/a@1", "F S/b@1", "D S/c@1", "F S/c/d@2"] },
            { tag: "a folder before a file of the same name", paths: ["T", "T/u"],
              rows: ["D T@0", "F T/u@1", "F T@0"] },
            { tag: "top-level files between folders", paths: ["readme", "D 1/a", "notes", "D 2/S/c", "D 1/b"],
              rows: ["D D 1@0", "F D 1/a@1", "F D 1/b@1", "D D 2@0", "D D 2/S@1", "F D 2/S/c@2", "F notes@0", "F readme@0"] },
            { tag: "single file", paths: ["movie.mkv"], rows: ["F movie.mkv@0"] },
            { tag: "no files", paths: [], rows: [] }
        ]
    }

    function test_order(data) {
        const tree = treeOf(data.paths)
        compare(summary(tree), data.rows)
        compare(tree.fileCount, data.paths.length)
    }

    function test_rowColumns() {
        const tree = TorrentTree.importTree(TestSupport.importTree({ index: [7, 2, 4], path: ["A/x", "A/B/y", "z"],
                                                                     size: [1000, 20, 3] }))
        compare(summary(tree), ["D A@0", "D A/B@1", "F A/B/y@2", "F A/x@1", "F z@0"])
        const c = columns(tree)
        compare(c.isFolder, [1, 1, 0, 0, 0])
        compare(c.parent, [-1, 0, 1, 0, -1])
        compare(c.end, [4, 3, 3, 4, 5])
        compare(c.files, [2, 1, 1, 1, 1])
        compare(c.index, [-1, -1, 2, 7, 4])
        compare(c.size, [1020, 20, 20, 1000, 3])
        compare([c.rowCount, c.fileCount, c.indexCount], [5, 3, 8])
        compare([0, 1, 2, 3, 4].map(r => TorrentTree.rowName(tree, r)), ["A", "B", "y", "x", "z"])
    }

    function test_collapse() {
        const tree = treeOf(["A/x", "A/B/y", "z", "A/B/w"])
        const collapsed = new Uint8Array(tree.rowCount)
        compare(summary(tree, TorrentTree.visibleRows(tree, collapsed)), summary(tree))
        collapsed[rowOf(tree, "A")] = 1
        compare(summary(tree, TorrentTree.visibleRows(tree, collapsed)), ["D A@0", "F z@0"])
        // A collapsed folder inside a collapsed one stays hidden with it.
        collapsed[rowOf(tree, "A/B")] = 1
        compare(summary(tree, TorrentTree.visibleRows(tree, collapsed)), ["D A@0", "F z@0"])
        collapsed[rowOf(tree, "A")] = 0
        compare(summary(tree, TorrentTree.visibleRows(tree, collapsed)), ["D A@0", "D A/B@1", "F A/x@1", "F z@0"])
        // A mark on a file row hides nothing.
        collapsed.fill(0)
        collapsed[rowOf(tree, "z")] = 1
        compare(TorrentTree.visibleRows(tree, collapsed).length, tree.rowCount)
    }

    // Clicks on boxes from nothing selected: the states of A, A/B and the files, and the
    // selected indices, after each.
    function test_selection_data() {
        return [
            { tag: "one file: its folder partly", clicks: ["A/x"], states: [1, 0, 0, 2, 0], selected: [0] },
            { tag: "a nested file: both folders partly", clicks: ["A/B/y"], states: [1, 2, 2, 0, 0], selected: [1] },
            { tag: "a folder: all of it", clicks: ["A"], states: [2, 2, 2, 2, 0], selected: [0, 1] },
            { tag: "a partly selected folder selects all", clicks: ["A/x", "A"], states: [2, 2, 2, 2, 0], selected: [0, 1] },
            { tag: "a full folder deselects all", clicks: ["z", "A", "A"], states: [0, 0, 0, 0, 2], selected: [2] },
            { tag: "a file twice", clicks: ["z", "z"], states: [0, 0, 0, 0, 0], selected: [] }
        ]
    }

    function test_selection(data) {
        const tree = treeOf(["A/x", "A/B/y", "z"])
        const all = TorrentTree.newSelection(tree, true)
        compare([all.count, TorrentTree.selectedIndices(all)], [3, [0, 1, 2]])
        const selection = TorrentTree.newSelection(tree, false)
        for (const path of data.clicks)
            TorrentTree.toggleRow(tree, selection, rowOf(tree, path))
        compare([0, 1, 2, 3, 4].map(r => TorrentTree.rowState(tree, selection, r)), data.states)
        compare(TorrentTree.selectedIndices(selection), data.selected)
        compare(selection.count, data.selected.length)
        TorrentTree.selectAll(tree, selection, true)
        compare([0, 1, 2, 3, 4].map(r => TorrentTree.rowState(tree, selection, r)), [2, 2, 2, 2, 2])
        compare(TorrentTree.selectedIndices(selection), [0, 1, 2])
    }
}
