/*
 * Builds the rows the queue page shows and edits which tasks are queued and in what order. A task
 * can exist twice, as a live object in the engine and as a row in the database, so the functions
 * look for the live one and turn to the row when there is none. Membership is the queue id: above
 * 0 the task counts as queued, and an edit sets it to 0 to take the task out. Pausing and
 * signalling can run other code that releases tasks, so the edits carry ids across those calls and
 * look the task up again afterwards.
 */
#include "queueedits.h"

#include "database.h"
#include "downloadengine.h"
#include "downloadtask.h"

#include <QDir>
#include <QHash>
#include <QSet>
#include <QVariantMap>

#include <algorithm>
#include <limits>
#include <memory>

namespace orchestration {

namespace {

// A total of 0 or less, as for a size not known yet, gives 0.0 instead of a division by zero; 50
// of 200 gives 0.25.
double progressOf(qint64 done, qint64 total)
{
    return total >= 1 ? double(done) / double(total) : 0.0;
}

} // namespace

QString queueStatusWord(int status)
{
    switch (status) {
    case DownloadTask::Queued:
        return QStringLiteral("Queued");
    case DownloadTask::Preparing:
        return QStringLiteral("Preparing");
    case DownloadTask::Downloading:
        return QStringLiteral("Downloading");
    case DownloadTask::Reconnecting:
        return QStringLiteral("Reconnecting");
    case DownloadTask::Resuming:
        return QStringLiteral("Resuming");
    case DownloadTask::Merging:
        return QStringLiteral("Merging");
    case DownloadTask::Completed:
        return QStringLiteral("Completed");
    case DownloadTask::Failed:
        return QStringLiteral("Failed");
    case DownloadTask::Cancelled:
        return QStringLiteral("Cancelled");
    default:
        return QStringLiteral("Paused");
    }
}

QVariantList queuedDownloadRows(const DownloadEngine &engine, Database *db, int limit)
{
    QVariantList result;
    if (!db)
        return result;
    const QList<Database::ActiveQueueRecord> rows = db->loadActiveQueueRecords();
    result.reserve(rows.size());
    // Most rows share their folder: its QDir is made once per run of equal folders.
    QString dirPath;
    // The first QDir belongs to the empty path, so a row with an empty folder matches dirPath and
    // uses this one without a rebuild.
    QDir dir(dirPath);
    for (const Database::ActiveQueueRecord &row : rows) {
        const qint64 id = row.id;
        qint64 total = row.totalBytes;
        qint64 done = row.downloadedBytes;
        int status = row.status;
        QString folder = row.savePath;
        QString name = row.filename;
        double speed = 0;
        // -1 stands for no estimate; a row without a live task keeps it and so shows an empty eta.
        qint64 eta = -1;
        // The live object is ahead of its row while a download runs, so its numbers, status, name
        // and folder replace the stored ones. The url and the playlist fields are still taken from
        // the row.
        if (const DownloadTask *task = engine.taskById(id)) {
            total = task->totalBytes;
            done = task->downloadedBytes;
            status = task->status;
            speed = task->speedBps;
            eta = task->etaSeconds;
            name = task->filename;
            folder = task->savePath;
        }
        QVariantMap out;
        out.insert(QStringLiteral("id"), id);
        out.insert(QStringLiteral("name"), name);
        out.insert(QStringLiteral("size"), DownloadTask::humanSize(total));
        out.insert(QStringLiteral("status"), queueStatusWord(status));
        out.insert(QStringLiteral("progress"), progressOf(done, total));
        out.insert(QStringLiteral("isQueued"), status == DownloadTask::Queued);
        out.insert(QStringLiteral("speed"), DownloadTask::humanSpeed(speed));
        // The estimate is shown in the Downloading state alone; in another state a leftover value
        // from the live task is hidden.
        out.insert(QStringLiteral("eta"), status == DownloadTask::Downloading && eta >= 0 ? DownloadTask::humanEta(eta)
                                                                                          : QString());
        out.insert(QStringLiteral("completedAt"), QString());
        if (folder != dirPath) {
            dirPath = folder;
            dir = QDir(folder);
        }
        out.insert(QStringLiteral("filePath"), dir.filePath(name));
        out.insert(QStringLiteral("totalBytes"), total);
        out.insert(QStringLiteral("downloadedBytes"), done);
        out.insert(QStringLiteral("speedBps"), speed);
        out.insert(QStringLiteral("statusCode"), status);
        out.insert(QStringLiteral("playlistId"), row.playlistId);
        out.insert(QStringLiteral("playlistName"), row.playlistName);
        out.insert(QStringLiteral("url"), row.url);
        result.append(out);
    }
    // The completed rows are appended as the database returns them, with no live values laid over
    // them.
    result += db->loadCompletedQueue(limit, 0);
    return result;
}

int nextQueueOrder(const DownloadEngine &engine, Database *db)
{
    // Starts from the stored answer and is raised past the live tasks: with 5 from the database
    // and a live unfinished task at order 7, the result is 8.
    int next = db ? db->nextQueueOrder() : 0;
    // A live task's order may be newer than its row.
    for (const DownloadTask *task : engine.liveTasks()) {
        // The comparison with Completed relies on the order of the status values: those below it
        // count as unfinished. At the largest int the order is reused rather than overflowed, and
        // the id then decides between equal orders where rows are sorted.
        if (task->queueId > 0 && task->status < DownloadTask::Completed && task->queueOrder >= next)
            next = task->queueOrder < std::numeric_limits<int>::max() ? task->queueOrder + 1 : task->queueOrder;
    }
    return next;
}

QVariantList queueTaskRows(const DownloadEngine &engine, qint64 queueId)
{
    QList<const DownloadTask *> tasks;
    for (const DownloadTask *task : engine.liveTasks()) {
        if (task->queueId == queueId)
            tasks << task;
    }
    // The id as last key gives equal orders a fixed sequence, which std::sort alone does not
    // promise. Only Completed sinks to the end: a Completed task at order 0, a Failed one at 1 and
    // a Queued one at 2 come out as Failed, Queued, Completed.
    std::sort(tasks.begin(), tasks.end(), [](const DownloadTask *a, const DownloadTask *b) {
        const bool aDone = a->status == DownloadTask::Completed;
        const bool bDone = b->status == DownloadTask::Completed;
        if (aDone != bDone)
            return !aDone;
        if (a->queueOrder != b->queueOrder)
            return a->queueOrder < b->queueOrder;
        return a->id < b->id;
    });
    QVariantList result;
    for (const DownloadTask *task : std::as_const(tasks)) {
        QVariantMap out;
        out.insert(QStringLiteral("id"), task->id);
        out.insert(QStringLiteral("name"), task->filename);
        out.insert(QStringLiteral("size"), DownloadTask::humanSize(task->totalBytes));
        out.insert(QStringLiteral("status"), task->statusString());
        out.insert(QStringLiteral("progress"), progressOf(task->downloadedBytes, task->totalBytes));
        out.insert(QStringLiteral("totalBytes"), task->totalBytes);
        out.insert(QStringLiteral("downloadedBytes"), task->downloadedBytes);
        out.insert(QStringLiteral("speedBps"), task->speedBps);
        out.insert(QStringLiteral("statusCode"), task->status);
        out.insert(QStringLiteral("playlistId"), task->playlistId);
        out.insert(QStringLiteral("playlistName"), task->playlistName);
        result.append(out);
    }
    return result;
}

// Folds the stored listing into entries, swaps two places and flattens the entries into the new
// order. With rows 1 (group A), 2 (no group), 3 (group A) the entries are [1, 3] and [2]: moving 2
// by -1 gives 2, 1, 3, and moving 1 by +1 gives 3, 1, 2.
bool moveTaskInQueue(DownloadEngine &engine, Database *db, qint64 taskId, int direction)
{
    if (!db)
        return false;
    // The entries as the queue page lists them: a task without a group on its own, a group at
    // its first task's place with its tasks in their order.
    struct Entry
    {
        QString group;
        QList<qint64> ids;
    };
    QList<Entry> entries;
    // Maps a group to its index in entries. An index survives the growth of the list, where a
    // pointer or reference might not, and it stays right because the swaps come after the last
    // lookup.
    QHash<QString, qsizetype> entryOfGroup;
    QList<qint64> before;
    const QVariantList rows = db->loadActiveQueue(-1);
    before.reserve(rows.size());
    for (const QVariant &value : rows) {
        const QVariantMap row = value.toMap();
        const qint64 id = row.value(QStringLiteral("id")).toLongLong();
        const QString group = row.value(QStringLiteral("playlistName")).toString();
        before << id;
        if (group.isEmpty()) {
            entries.append({QString(), {id}});
        } else if (const auto it = entryOfGroup.constFind(group); it != entryOfGroup.cend()) {
            entries[*it].ids << id;
        } else {
            entryOfGroup.insert(group, entries.size());
            entries.append({group, {id}});
        }
    }

    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [taskId](const Entry &e) { return e.ids.contains(taskId); });
    if (found == entries.end())
        return false;
    if (!found->group.isEmpty()) {
        // A file of a group moves among the group's files.
        const qsizetype position = found->ids.indexOf(taskId);
        // The sum is checked as a 64-bit value before it is narrowed to an index, so a step past
        // either end is refused and nothing is written.
        const qint64 target = qint64(position) + direction;
        if (target < 0 || target >= found->ids.size())
            return false;
        found->ids.swapItemsAt(position, qsizetype(target));
    } else {
        const qsizetype position = found - entries.begin();
        const qint64 target = qint64(position) + direction;
        if (target < 0 || target >= entries.size())
            return false;
        entries.swapItemsAt(position, qsizetype(target));
    }

    QList<qint64> ids;
    ids.reserve(before.size());
    for (const Entry &entry : std::as_const(entries))
        ids << entry.ids;
    // A direction of 0 ends here when each group's tasks already stand side by side; the database
    // is then left alone.
    if (ids == before)
        return false;
    db->reorderQueueTasks(ids);
    // Live tasks take their place in the whole listing, counted from 0. With their old order,
    // queueTaskRows and nextQueueOrder would go on using the sequence from before the move.
    for (qsizetype i = 0; i < ids.size(); ++i) {
        if (DownloadTask *task = engine.taskById(ids.at(i)))
            task->queueOrder = int(i);
    }
    return true;
}

bool removeFromQueue(DownloadEngine &engine, Database *db, qint64 id)
{
    if (DownloadTask *task = engine.taskById(id)) {
        // A running task has to be stopped by the engine, while a Queued one only needs its status
        // changed and announced. A live task in another state keeps its status and just loses its
        // queue id.
        if (DownloadTask::isRunningStatus(task->status)) {
            engine.pauseTask(id);
        } else if (task->status == DownloadTask::Queued) {
            task->status = DownloadTask::Paused;
            emit engine.taskStateChanged(id);
            emit engine.taskUpdated(id);
        }
        // A receiver of the state change may have released the task already.
        if (DownloadTask *live = engine.taskById(id)) {
            live->queueId = 0;
            if (db)
                db->saveTask(live);
            return true;
        }
    }
    // Reached when no live task was found, or when it was released during the signals above; the
    // stored row is then edited instead.
    if (!db)
        return false;
    // The loaded task is a temporary object owned here; it never joins the engine and is freed on
    // return.
    const std::unique_ptr<DownloadTask> stored(db->loadTask(id));
    if (!stored)
        return false;
    stored->queueId = 0;
    stored->status = DownloadTask::Paused;
    db->saveTask(stored.get());
    return true;
}

QList<qint64> clearQueue(DownloadEngine &engine, Database *db)
{
    QList<qint64> taken;
    // Without a database nothing is touched, not even the running tasks.
    if (!db)
        return taken;
    // The ids are gathered before the first pause, because a pause can set off receivers that
    // release live tasks, and a kept pointer could then dangle.
    QList<qint64> running;
    for (const DownloadTask *task : engine.liveTasks()) {
        if (task->queueId > 0 && DownloadTask::isRunningStatus(task->status))
            running << task->id;
    }
    for (const qint64 id : std::as_const(running))
        engine.pauseTask(id);

    // Read after the pauses. Live queued tasks the database did not list are added behind its ids,
    // each id once.
    QList<qint64> ids = db->loadAllQueueTaskIds();
    QSet<qint64> listed(ids.cbegin(), ids.cend());
    for (const DownloadTask *task : engine.liveTasks()) {
        if (task->queueId > 0 && !listed.contains(task->id)) {
            listed.insert(task->id);
            ids << task->id;
        }
    }

    QList<qint64> liveQueued; // live tasks whose status this clear changes
    QList<qint64> stored;     // the rest: only their rows change
    db->beginTransaction();
    for (const qint64 id : std::as_const(ids)) {
        DownloadTask *task = engine.taskById(id);
        if (!task) {
            stored << id;
            continue;
        }
        task->queueId = 0;
        if (task->status == DownloadTask::Queued) {
            // Tasks that were running are no longer so after the pauses above, so only waiting
            // ones need the change here. Their signals are held back until the transaction is
            // over.
            task->status = DownloadTask::Paused;
            liveQueued << id;
        }
        db->saveTask(task);
        taken << id;
    }
    // Tasks without a live object are handled in one call inside the same transaction; it returns
    // the ids it did take, which may be fewer than were passed.
    const QList<qint64> storedTaken = db->takeStoredTasksOffQueues(stored);
    db->commitTransaction();
    // Every id taken, in the order listed.
    QSet<qint64> wasTaken(taken.cbegin(), taken.cend());
    wasTaken.unite(QSet<qint64>(storedTaken.cbegin(), storedTaken.cend()));
    taken.clear();
    for (const qint64 id : std::as_const(ids)) {
        if (wasTaken.contains(id))
            taken << id;
    }
    // Announced after the commit, so a receiver that reads the database finds the cleared queue,
    // and one that releases a task cannot disturb the loop above.
    for (const qint64 id : std::as_const(liveQueued)) {
        emit engine.taskStateChanged(id);
        emit engine.taskUpdated(id);
    }
    return taken;
}

QList<qint64> groupQueueIds(const DownloadEngine &engine, Database *db, const QString &group)
{
    QList<qint64> ids;
    // Keeps a task that is both live and stored from being listed twice. An empty group name
    // matches the tasks that belong to no group.
    QSet<qint64> listed;
    for (const DownloadTask *task : engine.liveTasks()) {
        if (task->playlistName == group && task->queueId > 0) {
            ids << task->id;
            listed.insert(task->id);
        }
    }
    if (!db)
        return ids;
    const QVariantList rows = db->loadActiveQueue(-1);
    for (const QVariant &value : rows) {
        const QVariantMap row = value.toMap();
        const qint64 id = row.value(QStringLiteral("id")).toLongLong();
        if (row.value(QStringLiteral("playlistName")).toString() == group && !listed.contains(id)) {
            ids << id;
            listed.insert(id);
        }
    }
    return ids;
}

QList<qint64> groupHistoryIds(const DownloadEngine &engine, Database *db, const QString &group)
{
    QList<qint64> ids;
    QSet<qint64> listed;
    for (const DownloadTask *task : engine.liveTasks()) {
        // No test of queue id or status here, unlike groupQueueIds, so a live task already taken
        // out of the queue still counts as history.
        if (task->playlistName == group) {
            ids << task->id;
            listed.insert(task->id);
        }
    }
    if (!db)
        return ids;
    const QVariantList rows = db->loadCompletedQueue(-1, 0);
    for (const QVariant &value : rows) {
        const QVariantMap row = value.toMap();
        const qint64 id = row.value(QStringLiteral("id")).toLongLong();
        // With live task 4 and completed rows 4 and 9 in the group, the result is 4, 9.
        if (row.value(QStringLiteral("playlistName")).toString() == group && !listed.contains(id)) {
            ids << id;
            listed.insert(id);
        }
    }
    return ids;
}

} // namespace orchestration
