.pragma library

// The queue page's pure logic: the 12-hour time fields, the folders of the queue list and their
// flattened rows, the per-refresh values the rows read, and the queue's status badge.

// Statuses that count as work still going on in a folder.
var activeStatuses = ["Downloading", "Queued", "Preparing", "Reconnecting", "Resuming", "Merging"]
var runningStatuses = ["Downloading", "Preparing", "Reconnecting", "Resuming", "Merging"]

function isActiveStatus(status) {
    return activeStatuses.indexOf(status) >= 0
}

function pad2(n) {
    return (n < 10 ? "0" : "") + n
}

function wholeNumber(text) {
    var trimmed = String(text === undefined || text === null ? "" : text).trim()
    return /^\d{1,2}$/.test(trimmed) ? parseInt(trimmed, 10) : NaN
}

// A stored "HH:mm" in 12-hour form: { text: "h:mm", ampm: "AM" | "PM" }. An empty value takes
// the fallback; an unreadable hour takes the fallback's hour, an unreadable minute 0.
function load12h(value, fallback) {
    var stored = String(value === undefined || value === null ? "" : value).trim()
    if (stored.length === 0)
        stored = String(fallback)
    var parts = stored.split(":")
    var hour = wholeNumber(parts[0])
    if (isNaN(hour) || hour > 23) {
        hour = wholeNumber(String(fallback).split(":")[0])
        if (isNaN(hour) || hour > 23)
            hour = 0
    }
    var minute = parts.length > 1 ? wholeNumber(parts[1]) : NaN
    if (isNaN(minute) || minute > 59)
        minute = 0
    var shown = hour % 12
    return { text: (shown === 0 ? 12 : shown) + ":" + pad2(minute), ampm: hour < 12 ? "AM" : "PM" }
}

// A field's "h:mm" with its AM/PM as "HH:mm", or an empty text when the field is invalid: one
// or two digits, ":", one or two digits, hour 1 to 12, minute 0 to 59.
function normalize12h(text, ampm) {
    var match = /^(\d{1,2}):(\d{1,2})$/.exec(String(text === undefined || text === null ? "" : text).trim())
    if (!match)
        return ""
    var hour = parseInt(match[1], 10)
    var minute = parseInt(match[2], 10)
    if (hour < 1 || hour > 12 || minute < 0 || minute > 59)
        return ""
    var hour24 = (hour % 12) + (ampm === "PM" ? 12 : 0)
    return pad2(hour24) + ":" + pad2(minute)
}

// A folder's status from its files' statuses.
function folderStatus(files) {
    var statuses = files.map(function(f) { return f.status })
    if (statuses.some(function(s) { return runningStatuses.indexOf(s) >= 0 }))
        return "Downloading"
    if (statuses.indexOf("Queued") >= 0)
        return "Queued"
    if (statuses.length > 0 && statuses.every(function(s) { return s === "Completed" }))
        return "Completed"
    if (statuses.indexOf("Paused") >= 0)
        return "Paused"
    if (statuses.indexOf("Failed") >= 0)
        return "Failed"
    return "Paused"
}

// Byte counts and speeds as numbers; missing or unknown (negative) ones count 0.
function amount(value) {
    var n = Number(value)
    return isFinite(n) && n > 0 ? n : 0
}

// A folder of `files`; with `keepOrder` its files stay in the order given, else by id.
function makeFolder(name, files, keepOrder) {
    if (!keepOrder)
        files.sort(function(a, b) { return Number(a.id) - Number(b.id) })
    var folder = {
        isFolder: true, name: name, playlistId: files.length > 0 ? files[0].playlistId : "", files: files,
        totalBytes: 0, downloadedBytes: 0, speedBps: 0, activeCount: 0, completedCount: 0,
        totalCount: files.length, progress: 0, status: ""
    }
    for (var i = 0; i < files.length; ++i) {
        var f = files[i]
        folder.totalBytes += amount(f.totalBytes)
        folder.downloadedBytes += amount(f.downloadedBytes)
        folder.speedBps += amount(f.speedBps)
        if (isActiveStatus(f.status))
            folder.activeCount += 1
        if (f.status === "Completed")
            folder.completedCount += 1
    }
    folder.progress = folder.totalBytes > 0 ? folder.downloadedBytes / folder.totalBytes : 0
    folder.status = folderStatus(files)
    return folder
}

// The queue rows grouped: one folder per non-empty "playlistName", the other rows single.
// With `runOrder` (the unfinished rows, given in the order the queue runs them: queue order,
// then id) the entries keep that order, a folder at its first file's place and its files in
// their order; otherwise newest entry first, a folder counting with its largest id, its files
// by id.
function getGroupedList(rows, runOrder) {
    var folders = {}
    var order = []
    var entries = []
    for (var i = 0; i < rows.length; ++i) {
        var row = rows[i]
        var name = row.playlistName ? String(row.playlistName) : ""
        if (name.length === 0) {
            entries.push({ key: Number(row.id), entry: row })
            continue
        }
        if (!folders.hasOwnProperty(name)) {
            folders[name] = []
            order.push(name)
            entries.push({ key: 0, folder: name })
        }
        folders[name].push(row)
    }
    for (var j = 0; j < entries.length; ++j) {
        var e = entries[j]
        if (e.folder === undefined)
            continue
        e.entry = makeFolder(e.folder, folders[e.folder], runOrder === true)
        for (var k = 0; k < e.entry.files.length; ++k)
            e.key = Math.max(e.key, Number(e.entry.files[k].id))
    }
    if (runOrder !== true)
        entries.sort(function(a, b) { return b.key - a.key })
    return entries.map(function(e) { return e.entry })
}

// The rows of one tab: 0 everything not "Completed", 1 the "Completed" rows.
function rowsOfTab(rows, tab) {
    return rows.filter(function(r) { return tab === 1 ? r.status === "Completed" : r.status !== "Completed" })
}

function copyOf(row) {
    var copy = {}
    for (var key in row)
        copy[key] = row[key]
    return copy
}

// The flattened list: each folder row followed, when expanded, by its files as sub-items; each
// single row with isSubItem false. A top-level row carries its entry's place in the list
// (`entryIndex`, from 0) and the number of entries (`entryCount`).
function flatten(grouped, expandedFolders) {
    var out = []
    for (var i = 0; i < grouped.length; ++i) {
        var entry = grouped[i]
        if (!entry.isFolder) {
            var single = copyOf(entry)
            single.isFolder = false
            single.isSubItem = false
            single.entryIndex = i
            single.entryCount = grouped.length
            out.push(single)
            continue
        }
        var expanded = expandedFolders[entry.name] === true
        var folderRow = copyOf(entry)
        folderRow.expanded = expanded
        folderRow.entryIndex = i
        folderRow.entryCount = grouped.length
        out.push(folderRow)
        if (!expanded)
            continue
        for (var j = 0; j < entry.files.length; ++j) {
            var sub = copyOf(entry.files[j])
            sub.isFolder = false
            sub.isSubItem = true
            sub.folderName = entry.name
            sub.subIndex = j
            sub.subCount = entry.files.length
            out.push(sub)
        }
    }
    return out
}

// The key under which a row's values are kept in the per-refresh map.
function liveKey(row) {
    return row.isFolder ? "f" + row.name : "t" + row.id
}

// The values that change between refreshes without changing the list's structure. Besides
// progress and status, the texts that move with a download (size, speed, time left) and a
// folder's speed, so that a progress-only refresh shows them too.
function buildLive(flat) {
    var live = {}
    for (var i = 0; i < flat.length; ++i) {
        var r = flat[i]
        if (r.isFolder) {
            live[liveKey(r)] = {
                progress: r.progress, status: r.status, completedCount: r.completedCount, totalCount: r.totalCount,
                downloadedBytes: r.downloadedBytes, totalBytes: r.totalBytes, speedBps: r.speedBps
            }
        } else {
            live[liveKey(r)] = {
                progress: Number(r.progress) || 0, status: r.status, downloadedBytes: r.downloadedBytes,
                speedBps: r.speedBps, name: r.name, size: r.size, speed: r.speed, eta: r.eta
            }
        }
    }
    return live
}

// The text that describes the structure of a flattened list.
function structKey(flat) {
    var key = ""
    for (var i = 0; i < flat.length; ++i) {
        var r = flat[i]
        if (r.isFolder)
            key += "F" + r.name + (r.expanded ? "+" : "-") + "|"
        else
            key += (r.isSubItem ? "S" : "I") + r.id + "|"
    }
    return key
}

// A sub-item's name: the part after its folder's name (compared case-insensitively), trimmed
// and stripped of leading white space, "-", "_", "#" and "."; the whole name when that leaves
// nothing or the name does not start with the folder's name.
function getSubItemDisplayName(name, folderName) {
    var full = String(name === undefined || name === null ? "" : name)
    var folder = String(folderName === undefined || folderName === null ? "" : folderName)
    if (folder.length === 0 || full.toLowerCase().indexOf(folder.toLowerCase()) !== 0)
        return full
    var rest = full.substring(folder.length).trim().replace(/^[\s\-_#.]+/, "")
    return rest.length > 0 ? rest : full
}

// The queue's status word; the badge shows it translated.
function queueStatusText(rows, queueActive, lastQueueAction) {
    if (!rows || rows.length === 0)
        return "PAUSED"
    if (rows.every(function(r) { return r.status === "Completed" }))
        return "COMPLETED"
    if (!queueActive)
        return lastQueueAction === "STOPPED" ? "STOPPED" : "PAUSED"
    return "DOWNLOADING"
}

// The number of completed rows among the queue rows.
function completedCount(rows) {
    return rows.filter(function(r) { return r.status === "Completed" }).length
}

// The concurrency combo: entries "1" to "5" and "Unlimited" (index 5); 9999 or more, 0 or less
// (and anything past 5) show "Unlimited", which stages 9999.
function concurrencyIndex(value) {
    var n = Number(value)
    return n >= 1 && n <= 5 ? n - 1 : 5
}

function concurrencyValue(index) {
    return index >= 0 && index <= 4 ? index + 1 : 9999
}

// The colour family of a status: "success", "accent", "amber", "danger", "violet" (task
// badges only) or "neutral".
function statusTone(status, isTask) {
    switch (status) {
    case "Downloading": return "success"
    case "Queued": return "accent"
    case "Paused": return "amber"
    case "Failed": return "danger"
    case "Preparing": return isTask ? "violet" : "neutral"
    }
    return "neutral"
}

// Whether a context-menu entry applies to a row of this status.
function menuEnabled(entry, status, tab, url) {
    switch (entry) {
    case "progress": return ["Downloading", "Paused", "Reconnecting", "Preparing"].indexOf(status) >= 0
    case "resume": return ["Paused", "Queued", "Failed"].indexOf(status) >= 0
    case "pause": return ["Downloading", "Reconnecting", "Preparing"].indexOf(status) >= 0
    case "openFile": return status === "Completed"
    case "copyUrl": return String(url === undefined || url === null ? "" : url).length > 0
    case "remove": return tab === 0
    }
    return true
}
