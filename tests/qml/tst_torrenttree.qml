import QtQuick
import QtTest
import "qrc:/qml/TorrentTree.js" as TorrentTree

// The file-tree library: row order, folders and their files, collapsing, folder states.
TestCase {
    name: "TorrentTree"

    function files(paths) {
        return paths.map((p, i) => ({ index: i, path: p, name: p.split("/").pop(), size: i + " B" }))
    }
    function summary(rows) {
        return rows.map(r => (r.isFolder ? "D " : "F ") + r.path + "@" + r.depth)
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
            { tag: "single file", paths: ["movie.mkv"], rows: ["F movie.mkv@0"] },
            { tag: "no files", paths: [], rows: [] }
        ]
    }

    function test_order(data) {
        const tree = TorrentTree.buildImportTree(files(data.paths))
        compare(summary(tree.rows), data.rows)
        compare(tree.fileCount, data.paths.length)
        // In slices, one run each (a deadline already passed): the same rows and subtree ends.
        const steps = TorrentTree.importTreeSteps(files(data.paths))
        let next = TorrentTree.runSteps(steps, 0)
        while (!next.done)
            next = TorrentTree.runSteps(steps, 0)
        compare(summary(next.value.rows), data.rows)
        compare(next.value.rows.map(r => r.end), tree.rows.map(r => r.end))
        compare(next.value.fileCount, data.paths.length)
    }

    function test_rowsCarryTheirFiles() {
        const list = [{ index: 7, path: "A/x", name: "x", size: "1 KB" }, { index: 2, path: "A/B/y", name: "y", size: "2 B" },
                      { index: 4, path: "z", name: "z", size: "3 B" }]
        const rows = TorrentTree.buildImportTree(list).rows
        compare(rows[0].childIndices, [7, 2])
        compare(rows[0].filesCount, 2)
        compare(rows[1].childIndices, [2])
        compare(rows[1].name, "B")
        compare([rows[2].index, rows[2].name, rows[2].size], [2, "y", "2 B"])
        compare([rows[3].index, rows[3].size], [7, "1 KB"])
        verify(rows[4].childIndices === undefined)
    }

    function test_collapse() {
        const tree = TorrentTree.buildImportTree(files(["A/x", "A/B/y", "z", "A/B/w"]))
        compare(summary(TorrentTree.visibleRows(tree, {})), summary(tree.rows))
        compare(summary(TorrentTree.visibleRows(tree, { "A": true })), ["D A@0", "F z@0"])
        compare(summary(TorrentTree.visibleRows(tree, { "A/B": true })), ["D A@0", "D A/B@1", "F A/x@1", "F z@0"])
        // A collapsed folder inside a collapsed one stays hidden with it.
        compare(summary(TorrentTree.visibleRows(tree, { "A": true, "A/B": true })), ["D A@0", "F z@0"])
        // A key that names a file or nothing hides nothing.
        compare(TorrentTree.visibleRows(tree, { "z": true, "Q": true }).length, tree.rows.length)
    }

    function test_folderState_data() {
        return [
            { tag: "none", selected: [2], state: 0 },
            { tag: "some", selected: [0], state: 1 },
            { tag: "all", selected: [0, 1, 2], state: 2 }
        ]
    }

    function test_folderState(data) {
        const rows = TorrentTree.buildImportTree(files(["A/x", "A/B/y", "z"])).rows
        compare(TorrentTree.folderState(rows[0], TorrentTree.maskOf(data.selected)), data.state)
        compare(TorrentTree.indicesOf(files(["A/x", "A/B/y", "z"]), TorrentTree.maskOf(data.selected)), data.selected)
    }

    function test_folderNodes() {
        const root = TorrentTree.buildFolderNodes(files(["A/x", "A/B/y", "z"]))
        compare(root.folders.length, 1)
        compare(root.files.map(f => f.name), ["z"])
        const a = root.folderByName["A"]
        compare([a.path, a.depth, a.fileIndices], ["A", 0, [0, 1]])
        compare(a.folders[0].path, "A/B")
        compare(a.files[0].entry.index, 0)
    }
}
