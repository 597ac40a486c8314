#pragma once
// The resume sidecar of an HTTP task: a compact JSON object next to the download (the task's
// full path plus ".part.meta") that records the segments and the bytes of each known to be
// on disk, so a download continues after a pause, a crash or a restart.

#include <QHash>
#include <QString>

#include <optional>

class DownloadTask;

// The task's full path plus ".part.meta".
QString sessionMetaPath(const DownloadTask &task);

// Writes the task's sidecar atomically (the previous one is replaced in one step).
// `durableBytes` maps a segment index to the bytes its worker has written and synced; a
// segment listed there records min(that, its `downloaded`), any other its `downloaded`
// (never below 0). False when the file could not be written; the old sidecar then stays.
bool saveSessionMeta(const DownloadTask &task, const QHash<int, qint64> &durableBytes);

// Reads the task's sidecar into it: totals, validator, stream fields and the segments, each
// clamped to what its file on disk can hold. The sidecar is ignored (false, task unchanged)
// when it is missing, unreadable or not a JSON object, when its "id" is not the task's, when
// one of the fields the task row also stores (audio URL, the two stream paths, the video and
// torrent flags) differs from the task's, or when a segment's range is malformed.
bool loadSessionMeta(DownloadTask &task);

// The "id" recorded in the sidecar at `path`: no value when the file cannot be read or is
// not a JSON object; 0 when "id" is missing or neither a number nor a numeric text.
std::optional<qint64> readSessionMetaId(const QString &path);
