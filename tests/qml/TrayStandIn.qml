import QtQml

// Stands in for the controller's tray side: a tray exists, and every call is recorded before
// it is passed on to the real controller.
QtObject {
    property bool trayAvailable: true
    property var calls: []

    function record(entry) { calls = calls.concat([entry]) }
    function callsNamed(name) { return calls.filter(c => c[0] === name) }

    function setTrayToolTip(text) { record(["setTrayToolTip", text]); App.setTrayToolTip(text) }
    function setTrayIcon(name) { record(["setTrayIcon", name]); App.setTrayIcon(name) }
    function onWindowHidden() { record(["onWindowHidden"]); App.onWindowHidden() }
    function setTorrentTrayShown(shown) { record(["setTorrentTrayShown", shown]); App.setTorrentTrayShown(shown) }
    function setTorrentTrayToolTip(text) { record(["setTorrentTrayToolTip", text]); App.setTorrentTrayToolTip(text) }
}
