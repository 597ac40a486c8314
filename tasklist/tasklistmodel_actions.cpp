// Per-task queries and commands of the list: details, segments, the map form of the cache
// insert, pause / resume / remove, the per-task speed limit, opening, and the clears.

#include "tasklistmodel.h"

#include "childprocess.h"
#include "database.h"
#include "downloadengine.h"
#include "downloadtask.h"
#include "tasklistowner.h"

#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <initializer_list>
#include <limits>

namespace {

// The desktop's opener, started by Qt: this process's descriptors are marked just before.
void openWithDesktop(const QUrl &url)
{
    // The marking covers what is open at that moment, so nothing that opens a file or socket
    // belongs between these two calls.
    platform::prepareForChildStartedElsewhere();
    QDesktopServices::openUrl(url);
}

// The quality label of the details: resolution words in the name first, then the suffix.
QString qualityLabel(const QString &name, const QString &suffix)
{
    // Lower-casing lets "Demo.1080P.mkv" match. The tests run from the highest resolution down and
    // the first hit wins, so a name with both "4K" and "1080p" is labelled "4K Ultra HD", and a
    // hit here keeps the suffix groups from being consulted.
    const QString lower = name.toLower();
    auto has = [&](const char *word) { return lower.contains(QLatin1String(word)); };
    if (has("2160p") || has("4k"))
        return QStringLiteral("4K Ultra HD");
    if (has("1440p") || has("2k"))
        return QStringLiteral("2K Quad HD");
    if (has("1080p"))
        return QStringLiteral("1080p Full HD");
    if (has("720p"))
        return QStringLiteral("720p HD");
    if (has("480p"))
        return QStringLiteral("480p SD");
    if (has("360p"))
        return QStringLiteral("360p SD");
    if (has("240p"))
        return QStringLiteral("240p");
    if (has("144p"))
        return QStringLiteral("144p");

    // A group refers to its suffix array and does not copy it. The arrays live as long as the
    // static table because each row is initialised as an aggregate; a constructor added here would
    // leave the lists pointing at dead temporaries.
    struct Group {
        std::initializer_list<const char *> suffixes;
        const char *label;
    };
    // The entries are upper case because taskDetails passes an upper-cased suffix and the
    // comparison is exact; a lower-case entry would never match. A name such as "a.tar.gz" arrives
    // as "GZ".
    static const Group groups[] = {
        {{"ZIP", "RAR", "7Z", "GZ", "TAR"}, "Compressed Archive"},
        {{"EXE", "MSI", "BAT", "CMD"}, "Executable Program"},
        {{"PDF", "DOC", "DOCX", "XLS", "XLSX", "PPT", "PPTX", "TXT"}, "Document"},
        {{"MP3", "M4A", "WAV", "FLAC", "AAC"}, "Audio File"},
        {{"MP4", "MKV", "AVI", "MOV", "WEBM"}, "Video File"},
        {{"PNG", "JPG", "JPEG", "GIF", "WEBP", "BMP"}, "Image File"},
        {{"ISO", "IMG"}, "Disk Image"},
    };
    for (const Group &group : groups) {
        for (const char *s : group.suffixes) {
            if (suffix == QLatin1String(s))
                return QString::fromLatin1(group.label);
        }
    }
    // An empty suffix equals no entry, so a name without one ends here too.
    return QStringLiteral("N/A");
}

// The first key of the pair that the map holds.
QVariant firstOf(const QVariantMap &map, const char *key, const char *otherKey = nullptr)
{
    // Presence decides, not content: a first key that holds an invalid value is returned as it is
    // and hides the second. The callers test isValid(), so the field then keeps its default.
    auto it = map.constFind(QString::fromLatin1(key));
    if (it != map.constEnd())
        return *it;
    if (otherKey) {
        it = map.constFind(QString::fromLatin1(otherKey));
        if (it != map.constEnd())
            return *it;
    }
    return QVariant();
}

// Tells an absent key from one that is present with an empty or invalid value, which readDate in
// cacheMetadata needs.
bool holds(const QVariantMap &map, const char *key)
{
    return map.contains(QString::fromLatin1(key));
}

// Text that is not an ISO date gives an invalid QDateTime rather than an error.
QDateTime isoDate(const QVariant &value)
{
    return QDateTime::fromString(value.toString(), Qt::ISODate);
}

} // namespace

// Builds the details from one metadata record, so the figures and the texts made from them agree
// with each other. The live task is consulted for a single flag and may be absent.
QVariantMap TaskListModel::taskDetails(qint64 id) const
{
    const TaskMetadata record = getTaskMetadata(id);
    // An id of 0 marks a record that was not found; the caller gets an empty map and not a map of
    // defaults.
    if (record.id == 0)
        return QVariantMap();

    const DownloadTask *live = liveTask(id);
    const QString suffix = QFileInfo(record.name).suffix().toUpper();
    TaskListOwner *o = owner();

    QVariantMap details;
    details.insert(QStringLiteral("id"), QVariant::fromValue<qint64>(record.id));
    details.insert(QStringLiteral("name"), record.name);
    details.insert(QStringLiteral("size"), DownloadTask::humanSize(record.totalBytes));
    // A fraction, where 1.0 is complete, not a percentage.
    details.insert(QStringLiteral("progress"), record.listProgress());
    details.insert(QStringLiteral("speed"), DownloadTask::humanSpeed(record.speed));
    // This word does not tell seeding apart: a completed torrent reads "COMPLETED" here, while
    // statusText() can give "SEEDING" for it.
    details.insert(QStringLiteral("status"), record.detailsStatusWord());
    details.insert(QStringLiteral("timeLeft"), record.timeLeftText());
    details.insert(QStringLiteral("url"), record.url);
    details.insert(QStringLiteral("savePath"), record.savePath);
    details.insert(QStringLiteral("downloaded"), DownloadTask::humanSize(record.downloadedBytes));
    details.insert(QStringLiteral("totalBytes"), QVariant::fromValue<qint64>(record.totalBytes));
    details.insert(QStringLiteral("downloadedBytes"), QVariant::fromValue<qint64>(record.downloadedBytes));
    details.insert(QStringLiteral("errorMessage"), record.errorMessage);
    details.insert(QStringLiteral("reason"), record.reasonText());
    details.insert(QStringLiteral("playlistName"), record.playlistName);
    details.insert(QStringLiteral("playlistId"), record.playlistId);
    details.insert(QStringLiteral("queueId"), QVariant::fromValue<qint64>(record.queueId));
    details.insert(QStringLiteral("queueOrder"), record.queueOrder);
    // Clamped because the total can be smaller than what has arrived: with a total of 0 and 500
    // bytes downloaded the difference is -500, shown as size 0.
    details.insert(QStringLiteral("remaining"),
                   DownloadTask::humanSize(std::max<qint64>(0, record.totalBytes - record.downloadedBytes)));
    // The flag is taken from the live task, so a task that has none reports false.
    details.insert(QStringLiteral("isQueueBackground"), live ? live->isQueueBackground : false);
    details.insert(QStringLiteral("isTorrent"), record.isTorrent);
    details.insert(QStringLiteral("seeders"), record.seeders);
    details.insert(QStringLiteral("leechers"), record.leechers);
    // Without an owner seeding counts as allowed, and the measured speed is shown instead of "NO
    // SEEDING".
    details.insert(QStringLiteral("uploadSpeed"), record.uploadSpeedText(o && o->disableSeeding()));
    details.insert(QStringLiteral("uploaded"), DownloadTask::humanSize(record.uploadedBytes));
    details.insert(QStringLiteral("format"), suffix.isEmpty() ? QStringLiteral("UNKNOWN") : suffix);
    details.insert(QStringLiteral("quality"), qualityLabel(record.name, suffix));
    return details;
}

// Describes the byte ranges of a live task. A task that is not live gives an empty list, the same
// answer as a live task without segments.
QVariantList TaskListModel::taskSegments(qint64 id) const
{
    QVariantList list;
    const DownloadTask *task = liveTask(id);
    if (!task)
        return list;
    for (qsizetype i = 0; i < task->segments.size(); ++i) {
        const Segment *segment = task->segments.at(i);
        // A null entry is skipped but still uses up its number, so "index" is the position in the
        // task's own list and may have gaps.
        if (!segment)
            continue;
        // The end is inclusive: bytes 0 to 1023 make 1024.
        const qint64 length = segment->end - segment->start + 1;
        QVariantMap map;
        map.insert(QStringLiteral("index"), int(i));
        map.insert(QStringLiteral("start"), QVariant::fromValue<qint64>(segment->start));
        map.insert(QStringLiteral("end"), QVariant::fromValue<qint64>(segment->end));
        map.insert(QStringLiteral("downloaded"), QVariant::fromValue<qint64>(segment->downloaded));
        map.insert(QStringLiteral("total"), QVariant::fromValue<qint64>(length));
        // The test keeps the division away from a length of zero or less: start 0 with end -1
        // gives length 0 and progress 0.0.
        map.insert(QStringLiteral("progress"),
                   segment->end < segment->start ? 0.0 : double(segment->downloaded) / double(length));
        list.append(map);
    }
    return list;
}

// Translates a loosely typed map into a TaskMetadata and hands it to the overload that takes one.
// A key the map lacks leaves the record's default in place, so a partial map is accepted.
void TaskListModel::cacheMetadata(qint64 id, const QVariantMap &map)
{
    TaskMetadata record;
    record.id = id;
    if (holds(map, "id"))
        record.id = map.value(QStringLiteral("id")).toLongLong();
    if (const QVariant v = firstOf(map, "url"); v.isValid())
        record.url = v.toString();
    // From here on most fields have two accepted spellings; when both are present the one named
    // first wins.
    if (const QVariant v = firstOf(map, "filename", "name"); v.isValid())
        record.name = v.toString();
    if (const QVariant v = firstOf(map, "savePath", "save_path"); v.isValid())
        record.savePath = v.toString();
    if (const QVariant v = firstOf(map, "totalBytes", "total_bytes"); v.isValid())
        record.totalBytes = v.toLongLong();
    if (const QVariant v = firstOf(map, "downloadedBytes", "downloaded"); v.isValid())
        record.downloadedBytes = v.toLongLong();
    // Text goes through the word table, where an unknown word becomes Paused. A number is taken as
    // a DisplayStatus value, not as a DownloadTask status, so a caller holding the latter must
    // convert it with displayStatusOf first.
    if (const QVariant v = firstOf(map, "status"); v.isValid()) {
        if (v.typeId() == QMetaType::QString)
            record.status = displayStatusFromWord(v.toString());
        else
            record.status = DisplayStatus(v.toInt());
    }
    if (const QVariant v = firstOf(map, "errorMessage", "error"); v.isValid())
        record.errorMessage = v.toString();
    if (const QVariant v = firstOf(map, "queueId", "queue_id"); v.isValid())
        record.queueId = v.toLongLong();
    if (const QVariant v = firstOf(map, "queueOrder", "queue_order"); v.isValid())
        record.queueOrder = v.toInt();
    if (const QVariant v = firstOf(map, "isTorrent", "is_torrent"); v.isValid())
        record.isTorrent = v.toBool();
    if (const QVariant v = firstOf(map, "seeders"); v.isValid())
        record.seeders = v.toInt();
    if (const QVariant v = firstOf(map, "leechers"); v.isValid())
        record.leechers = v.toInt();
    if (const QVariant v = firstOf(map, "uploadedBytes", "uploaded_bytes"); v.isValid())
        record.uploadedBytes = v.toLongLong();
    if (const QVariant v = firstOf(map, "playlistId", "playlist_id"); v.isValid())
        record.playlistId = v.toString();
    if (const QVariant v = firstOf(map, "playlistName", "playlist_name"); v.isValid())
        record.playlistName = v.toString();
    // The camel-case date may be a date-time already; the stored-row spelling is always text.
    auto readDate = [&](const char *key, const char *rowKey) {
        // The first key wins by being present: if its value cannot be read the date stays invalid,
        // and the row spelling is not tried.
        if (holds(map, key)) {
            const QVariant v = map.value(QString::fromLatin1(key));
            return v.typeId() == QMetaType::QDateTime ? v.toDateTime() : isoDate(v);
        }
        if (holds(map, rowKey))
            return isoDate(map.value(QString::fromLatin1(rowKey)));
        return QDateTime();
    };
    record.createdAt = readDate("createdAt", "created_at");
    record.completedAt = readDate("completedAt", "completed_at");
    // The typed record selects the other overload, so this is not a recursive call.
    cacheMetadata(id, record);
}

void TaskListModel::pauseTask(qint64 id)
{
    if (!engine)
        return;
    // The engine leaves a download that waits in memory (Queued, nothing running) as it is;
    // the user's pause must hold all the same, or the queue starts it at its next pass. The
    // state change is announced like the engine's own, and its receiver saves the row.
    if (DownloadTask *task = liveTask(id); task && !task->isTorrent && task->status == DownloadTask::Queued) {
        qInfo().noquote() << "[TaskListModel] task" << id << "Queued -> Paused (paused while waiting)";
        // The state is changed before the signals go out, so a receiver that reads the task during
        // the emit already finds it Paused.
        task->status = DownloadTask::Paused;
        emit engine->taskStateChanged(id);
        emit engine->taskUpdated(id);
        return;
    }
    // Running tasks, waiting torrents and ids without a live task take this way.
    engine->pauseTask(id);
}

void TaskListModel::resumeTask(qint64 id)
{
    if (!engine)
        return;
    // Cleared ahead of the engine call, so that anything running during the resume already sees a
    // task that is no longer a queue background one.
    if (DownloadTask *task = liveTask(id))
        task->isQueueBackground = false;
    engine->resumeTask(id);
}

// The owner's way also takes the task out of the list and the database; the engine call is the
// fallback when no owner answers. Both pass false, so the finished file stays on disk.
void TaskListModel::removeTask(qint64 id)
{
    if (TaskListOwner *o = owner())
        o->deleteTask(id, false);
    else if (engine)
        engine->removeTask(id, false);
}

// Changes the limit of a live task and refreshes its rows. An id without a live task is ignored:
// nothing is kept for later.
void TaskListModel::setTaskSpeedLimit(qint64 id, qint64 kbps)
{
    DownloadTask *task = liveTask(id);
    if (!task)
        return;
    // The largest value whose product with 1024 still fits in 64 bits, so the multiplication below
    // cannot overflow.
    constexpr qint64 maxKbps = std::numeric_limits<qint64>::max() / 1024;
    // 512 is stored as 524288, and a negative value as 0.
    task->speedLimitBps.store(std::clamp<qint64>(kbps, 0, maxKbps) * 1024);
    // Walks through the rows holding this id, continuing after each match. With no such row the
    // limit is still set and no change is announced.
    for (qsizetype row = rows.indexOf(id); row >= 0; row = rows.indexOf(id, row + 1)) {
        const QModelIndex at = index(int(row));
        emit dataChanged(at, at, {SpeedLimitRole});
    }
}

void TaskListModel::openFile(qint64 id)
{
    const TaskMetadata record = getTaskMetadata(id);
    if (record.id == 0) {
        qWarning() << "[TaskListModel::openFile] Task not found for id:" << id;
        return;
    }
    // filePath() only joins the two parts and does not look at the disk; a name that is itself an
    // absolute path is returned unchanged.
    const QString path = QDir(record.savePath).filePath(record.name);
    qWarning() << "[TaskListModel::openFile] id:" << id << "filename:" << record.name << "savePath:"
               << record.savePath << "path:" << path << "exists:" << QFileInfo::exists(path);
    // Whether the file exists was logged but does not decide anything here: a missing file is
    // handed on to the opener as well.
    if (TaskListOwner *o = owner())
        o->openFileNative(path);
    else
        openWithDesktop(QUrl::fromLocalFile(path));
}

void TaskListModel::openFolder(qint64 id)
{
    const TaskMetadata record = getTaskMetadata(id);
    if (record.id == 0) {
        qWarning() << "[TaskListModel::openFolder] Task not found for id:" << id;
        return;
    }
    const QString path = QDir(record.savePath).filePath(record.name);
    qWarning() << "[TaskListModel::openFolder] id:" << id << "filename:" << record.name << "savePath:"
               << record.savePath << "path:" << path << "exists:" << QFileInfo::exists(path);
    // The owner receives the path of the file, so that it can be shown in its folder; the fallback
    // can only open the folder that contains it.
    if (TaskListOwner *o = owner())
        o->showInFolder(path);
    else
        openWithDesktop(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

// Pauses torrents in two steps, first collecting ids and then pausing, because a pause may change
// the engine's task table while it is being iterated.
void TaskListModel::pauseAllTorrents()
{
    if (!engine)
        return;
    QList<qint64> ids;
    for (auto it = engine->tasks.cbegin(); it != engine->tasks.cend(); ++it) {
        const DownloadTask *task = it.value();
        if (!task || !task->isTorrent)
            continue;
        // Completed is not in this test, so a finished torrent that may still be seeding is sent
        // to the engine too, as is a queued one.
        if (task->status == DownloadTask::Paused || task->status == DownloadTask::Failed
            || task->status == DownloadTask::Cancelled)
            continue;
        ids.append(it.key());
    }
    for (qint64 id : std::as_const(ids)) {
        // Tested again for each id, since code run by one pause could end the engine before the
        // next.
        if (engine)
            engine->pauseTask(id);
    }
}

// ---- clears ----

void TaskListModel::removeForClear(qint64 id)
{
    // Same order of preference as removeTask: the owner first, then the engine, with the files
    // kept.
    if (TaskListOwner *o = owner())
        o->deleteTask(id, false);
    else if (engine)
        engine->removeTask(id, false);
}

// The common path of the clears: pick ids by the predicate, first from the rows and then from the
// extra ids, and remove them at the end. Removing during the pass would alter the rows being
// walked.
template<typename Pred>
void TaskListModel::clearWhere(Pred pred, const QList<qint64> &beyondRows)
{
    // The ids are chosen on a snapshot of the rows, in row order, before the first removal.
    QList<qint64> chosen;
    // Guards against choosing an id twice, whether it comes from two rows or from a repeated entry
    // in beyondRows.
    QSet<qint64> seen;
    forEachRow([&](const RowFacts &f) {
        if (f.id != 0 && pred(f) && !seen.contains(f.id)) {
            seen.insert(f.id);
            chosen.append(f.id);
        }
        return true;
    });
    for (qint64 id : beyondRows) {
        // An id that has a row was already judged by that row. If the store still calls task 7
        // failed but its row says Paused, the row counts and the task is kept.
        if (seen.contains(id) || isRow(id))
            continue;
        // The extra id is only a candidate: its record is fetched and put to the same predicate,
        // and a record that is not found, with id 0, is dropped.
        const RowFacts f = RowFacts::of(getTaskMetadata(id));
        if (f.id != 0 && pred(f)) {
            seen.insert(id);
            chosen.append(id);
        }
    }
    for (qint64 id : std::as_const(chosen))
        removeForClear(id);
}

void TaskListModel::clearCompleted()
{
    clearWhere([](const RowFacts &f) { return f.status == DisplayStatus::Completed; });
}

// Failed tasks are cleared also from the pages of the list not loaded yet: the user cannot
// see them, and would find them (with their windows) after the clear.
QList<qint64> TaskListModel::storedFailedIds() const
{
    Database *db = database();
    // Without a database the clear is limited to the loaded rows.
    return db ? db->loadFailedIds() : QList<qint64>();
}

void TaskListModel::clearError()
{
    // The stored ids are collected before clearWhere starts, so the query sees the state before
    // the first removal.
    clearWhere([](const RowFacts &f) { return f.status == DisplayStatus::Failed; }, storedFailedIds());
}

namespace {

// The categories a clear chose; none chosen means all three.
struct CategoryChoice {
    bool home;
    bool queue;
    bool torrent;

    // With (false, false, false) all three fields become true; with (false, true, false) only
    // queue does. The fields therefore never end up all false.
    CategoryChoice(bool h, bool q, bool t)
    {
        const bool none = !h && !q && !t;
        home = h || none;
        queue = q || none;
        torrent = t || none;
    }
};

} // namespace

// The torrent test comes first, so a torrent with queue id 3 belongs to the torrent category and
// not to the queue. For other tasks a queue id below 1 means home.
bool TaskListModel::clearChoiceSelects(bool home, bool queue, bool torrent, const RowFacts &f)
{
    const CategoryChoice choice(home, queue, torrent);
    if (f.isTorrent)
        return choice.torrent;
    if (f.queueId < 1)
        return choice.home;
    return choice.queue;
}

// A task must pass the status, category and date tests in turn. The lambda may capture the
// arguments by reference because clearWhere uses it before returning.
void TaskListModel::clearCategories(bool clearHome, bool clearQueue, bool clearTorrent, bool onlyCompleted,
                                    qint64 fromMs, qint64 toMs)
{
    clearWhere([&](const RowFacts &f) {
        if (onlyCompleted && f.status != DisplayStatus::Completed)
            return false;
        if (!clearChoiceSelects(clearHome, clearQueue, clearTorrent, f))
            return false;
        // A bound below 1 is open. With both open no date is needed, so undated tasks can be
        // selected here but not once a bound is set.
        if (fromMs < 1 && toMs < 1)
            return true;
        // The creation date is preferred, and the completion date stands in when it is missing.
        qint64 t = 0;
        if (f.hasCreated)
            t = f.createdMs;
        else if (f.hasCompleted)
            t = f.completedMs;
        else
            return false; // no date: kept
        // Both bounds are inclusive: from 1000 to 2000 selects times 1000 and 2000, and from 1000
        // with an upper bound of 0 selects 1000 and later.
        return (fromMs < 1 || t >= fromMs) && (toMs < 1 || t <= toMs);
    });
}

void TaskListModel::clearErrorCategories(bool clearHome, bool clearQueue, bool clearTorrent)
{
    // The category choice narrows both the rows and the stored ids, since clearWhere applies this
    // predicate to both.
    clearWhere(
        [&](const RowFacts &f) {
            return f.status == DisplayStatus::Failed && clearChoiceSelects(clearHome, clearQueue, clearTorrent, f);
        },
        storedFailedIds());
}
