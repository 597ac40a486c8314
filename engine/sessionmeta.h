#pragma once
// The resume sidecar of an HTTP task: a compact JSON object next to the download (the task's
// full path plus ".part.meta") that records the segments and the bytes of each known to be
// on disk, so a download continues after a pause, a crash or a restart.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

class DownloadTask;

// The task's full path plus ".part.meta".
QString sessionMetaPath(const DownloadTask &task);

// The sidecar's content: the task's fields and segment layout, each segment recording
// `counts[i]` bytes as "downloaded" (its `downloaded` where `counts` has no entry; never
// below 0).
QByteArray sessionMetaJson(const DownloadTask &task, const QList<qint64> &counts);

// Writes the task's sidecar atomically (the previous one is replaced in one step) and synced.
// `durableBytes` maps a segment index to bytes known to be on disk; a segment listed there
// records min(that, its `downloaded`), any other its `downloaded` (never below 0). False when
// the file could not be written; the old sidecar then stays.
bool saveSessionMeta(const DownloadTask &task, const QHash<int, qint64> &durableBytes);

// The second file beside the sidecar (the task's full path plus ".part.written"): per segment
// the bytes the transfer had handed to the system ("written", which a process that is killed
// does not lose), with the machine's boot id and the mount holding the data files, so that a
// resume in the same boot can continue from them once a sync has confirmed them.
QString writtenNotePath(const DownloadTask &task);
// The second file that goes with the sidecar at `sidecarPath`.
QString writtenNotePathOf(const QString &sidecarPath);
QByteArray writtenNoteJson(const DownloadTask &task, const QList<qint64> &written, const QByteArray &bootId,
                           const QByteArray &mountId);
struct WrittenNote {
    QByteArray bootId;
    QByteArray mountId;
    QList<qint64> written; // one per segment of the task
};
// The task's second file, when it parses, names the task and matches the task's segment
// layout (count, and each segment's start, end and stream); nothing otherwise.
std::optional<WrittenNote> readWrittenNote(const DownloadTask &task);

// Reads the task's sidecar into it: totals, validator, stream fields and the segments, each
// clamped to what its file on disk can hold. The sidecar is ignored (false, task unchanged)
// when it is missing, unreadable or not a JSON object, when its "id" is not the task's, when
// one of the fields the task row also stores (audio URL, the two stream paths, the video and
// torrent flags) differs from the task's, or when a segment's range is malformed.
// `validatorUnattributed` (when given) tells a sidecar of a task with two streams that was
// written with a single validator: it may belong to either stream.
bool loadSessionMeta(DownloadTask &task, bool *validatorUnattributed = nullptr);

// The "id" recorded in the sidecar at `path`: no value when the file cannot be read or is
// not a JSON object; 0 when "id" is missing or neither a number nor a numeric text.
std::optional<qint64> readSessionMetaId(const QString &path);
