/*
 * Edits tasks and answers questions about them, whether they are live in the engine or exist only
 * as database rows. An edit looks for the live task first, because its state in memory is the
 * current one, and falls back to the stored row. The finish and power tests work the same way:
 * live tasks are judged by their own status, and a stored waiting row counts only when its task is
 * not live. No state is kept here between calls.
 */
#include "taskcommands.h"

#include "database.h"
#include "downloadengine.h"
#include "downloadtask.h"
#include "intake.h"
#include "queueedits.h"

#include <QList>

#include <algorithm>
#include <memory>

namespace orchestration {

TaskCategory categoryOf(const DownloadTask &task)
{
    // Tested before the queue id, so a torrent with queue id 1 is still Torrent, and stopping only
    // the queue leaves it running.
    if (task.isTorrent)
        return TaskCategory::Torrent;
    return task.queueId >= 1 ? TaskCategory::Queue : TaskCategory::Home;
}

bool isActiveForStop(const DownloadTask &task)
{
    return DownloadTask::isRunningStatus(task.status) || (task.isTorrent && task.status == DownloadTask::Completed);
}

QList<qint64> pauseCategories(DownloadEngine &engine, Database *db, bool home, bool queue, bool torrent)
{
    // The ids are gathered before anything is paused, because receivers of a pause may release
    // tasks and change the live list during the walk.
    QList<qint64> chosen;
    for (const DownloadTask *task : engine.liveTasks()) {
        if (!isActiveForStop(*task))
            continue;
        const TaskCategory category = categoryOf(*task);
        if ((category == TaskCategory::Home && home) || (category == TaskCategory::Queue && queue)
            || (category == TaskCategory::Torrent && torrent))
            chosen << task->id;
    }
    for (const qint64 id : std::as_const(chosen)) {
        engine.pauseTask(id);
        // A receiver of the state change may have released the task already.
        if (const DownloadTask *live = engine.taskById(id); live && db)
            db->saveTask(live);
    }
    // Runs after the live tasks are saved, so the store sees their new status and is left with the
    // rows the engine was not running.
    return db ? db->pauseActiveTasks(home, queue, torrent) : QList<qint64>();
}

qint64 statisticsBytes(const DownloadTask &task)
{
    if (task.totalBytes > 0)
        return task.totalBytes;
    // With an unknown size, 500 received bytes count as 500, and a negative count becomes 0 so
    // that it cannot lower the total.
    return std::max<qint64>(task.downloadedBytes, 0);
}

bool isUnfinishedForQueueEnd(int status)
{
    return status == DownloadTask::Queued || DownloadTask::isRunningStatus(status);
}

bool queueFinished(const DownloadEngine &engine, Database *db, qint64 queueId)
{
    for (const DownloadTask *task : engine.liveTasks()) {
        if (task->queueId == queueId && isUnfinishedForQueueEnd(task->status))
            return false;
    }
    if (!db)
        return true;
    // The stored unfinished queue rows that are Queued: one column, not the queue page's rows.
    const QList<qint64> waiting = db->loadWaitingQueueIds();
    // These ids carry no queue number, so a waiting row of another queue also gives false. A live
    // task is skipped even if its row still says Queued, since the loop above has already judged
    // its current status.
    for (const qint64 id : waiting) {
        if (!engine.taskById(id))
            return false;
    }
    return true;
}

bool powerActionMayRun(const DownloadEngine &engine, Database *db, bool queueOn)
{
    for (const DownloadTask *task : engine.liveTasks()) {
        if (DownloadTask::isRunningStatus(task->status))
            return false;
        // Waiting tasks matter only while the queue can still start them. A Queued task with queue
        // id 0 does not hold the action back, but a running one did so above.
        if (queueOn && task->queueId > 0 && task->status == DownloadTask::Queued)
            return false;
    }
    if (!queueOn || !db)
        return true;
    // A stored waiting row counts unless its task is live (then its live status was looked at).
    const QList<qint64> waiting = db->loadWaitingQueueIds();
    return std::none_of(waiting.cbegin(), waiting.cend(), [&engine](qint64 id) { return !engine.taskById(id); });
}

bool anyLiveDownloadingOrQueued(const DownloadEngine &engine)
{
    for (const DownloadTask *task : engine.liveTasks()) {
        // Narrower than isRunningStatus: a task that is Preparing or Merging does not count here.
        if (task->status == DownloadTask::Downloading || task->status == DownloadTask::Queued)
            return true;
    }
    return false;
}

qint64 totalTorrentDownloadSpeed(const DownloadEngine &engine)
{
    // Fractions are kept until the return and cut once: speeds of 1.6 and 1.6 give 3, where
    // cutting each first would give 2.
    double sum = 0;
    for (const DownloadTask *task : engine.liveTasks()) {
        if (task->isTorrent)
            sum += task->speedBps;
    }
    return qint64(sum);
}

qint64 totalTorrentUploadSpeed(const DownloadEngine &engine)
{
    double sum = 0;
    for (const DownloadTask *task : engine.liveTasks()) {
        if (task->isTorrent)
            sum += task->uploadSpeedBps;
    }
    return qint64(sum);
}

DownloadTask *prepareRedownload(DownloadEngine &engine, Database *db, qint64 id, const UniqueNameFn &uniqueName)
{
    if (!liveOrAdoptedTask(engine, db, id))
        return nullptr;
    engine.cancelTask(id);
    // Looked up again because cancelling may have released the task, which would leave an earlier
    // pointer dangling.
    DownloadTask *task = engine.taskById(id);
    if (!task)
        return nullptr;
    // Only the files this task owns: another download's partial of the same name, or a file
    // another task saves under, stays.
    engine.deleteTaskFiles(task, true);
    // Renamed only after the deletion, which has to work on the files under the old name.
    if (uniqueName)
        task->filename = uniqueName(task->filename, task->savePath);
    // What the last attempt learned is dropped with its progress: size, range support and segments
    // are found anew, and -1 marks the remaining time as unknown. Only memory changes here; the
    // row keeps its old values until the caller saves.
    task->totalBytes = 0;
    task->downloadedBytes = 0;
    task->supportsRanges = true;
    task->audioPhase = false;
    task->speedBps = 0;
    task->etaSeconds = -1;
    task->errorMessage.clear();
    task->status = DownloadTask::Queued;
    task->clearSegments();
    return task;
}

EditResult setTaskQueue(DownloadEngine &engine, Database *db, qint64 id, qint64 queueId)
{
    const auto place = [&](DownloadTask &task) {
        // Must read the old queue id before it is overwritten below. Going from 0 to 2 gives a new
        // place at the end; going from 1 to 2, or out to 0, keeps the order number.
        if (task.queueId <= 0 && queueId > 0)
            task.queueOrder = nextQueueOrder(engine, db);
        task.queueId = queueId;
    };
    if (DownloadTask *task = engine.taskById(id)) {
        place(*task);
        if (db)
            db->saveTask(task);
        return EditResult::Live;
    }
    if (!db)
        return EditResult::NotFound;
    // The loaded task is a separate object owned here; it is edited, written back and freed on
    // return.
    const std::unique_ptr<DownloadTask> stored(db->loadTask(id));
    if (!stored)
        return EditResult::NotFound;
    place(*stored);
    db->saveTask(stored.get());
    return EditResult::Stored;
}

EditResult queueTask(DownloadEngine &engine, Database *db, qint64 id)
{
    // Running, Completed and already Queued tasks are refused, and then nothing is saved. Accepted
    // ones only change status and queue; no transfer is started here.
    const auto queueable = [](int status) {
        return status == DownloadTask::Paused || status == DownloadTask::Failed || status == DownloadTask::Cancelled;
    };
    if (DownloadTask *task = engine.taskById(id)) {
        if (!queueable(task->status))
            return EditResult::Unchanged;
        task->status = DownloadTask::Queued;
        task->queueId = 1;
        if (db)
            db->saveTask(task);
        return EditResult::Live;
    }
    if (!db)
        return EditResult::NotFound;
    const std::unique_ptr<DownloadTask> stored(db->loadTask(id));
    if (!stored)
        return EditResult::NotFound;
    if (!queueable(stored->status))
        return EditResult::Unchanged;
    stored->status = DownloadTask::Queued;
    stored->queueId = 1;
    db->saveTask(stored.get());
    return EditResult::Stored;
}

} // namespace orchestration
