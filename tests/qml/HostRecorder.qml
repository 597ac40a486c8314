import QtQml

// Stands in for the main window's hooks an add-download window calls.
QtObject {
    property var calls: []
    function openProgressWindow(id) { calls = calls.concat([["openProgressWindow", id]]) }
    function openPlaylistImport(url) { calls = calls.concat([["openPlaylistImport", url]]) }
    function callsNamed(name) { return calls.filter(c => c[0] === name) }

    // The playlist windows' hooks: the page switch, bringing the window forward, and the
    // clipboard watcher's reset.
    property int currentPage: 0
    property real scaleFactor: 1.0
    function bringToFront() { calls = calls.concat([["bringToFront"]]) }
    function clearLastSeen() { calls = calls.concat([["clearLastSeen"]]) }
}
