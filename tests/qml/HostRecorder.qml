import QtQml

// Stands in for the main window's hooks an add-download window calls.
QtObject {
    property var calls: []
    function openProgressWindow(id) { calls = calls.concat([["openProgressWindow", id]]) }
    function openPlaylistImport(url) { calls = calls.concat([["openPlaylistImport", url]]) }
    function callsNamed(name) { return calls.filter(c => c[0] === name) }
}
