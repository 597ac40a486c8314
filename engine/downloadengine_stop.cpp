// Taking tasks out of their running state or out of memory: pause, cancel, remove, release.
//
// A stop is asynchronous: the workers are told to stop and end on the transfer thread; the
// last one to end hands the task to segment completion, which writes the sidecar, frees
// parked tasks and releases paused ones.

#include "downloadengine.h"

#include "database.h"
#include "downloadmultithread.h"
#include "downloadworker.h"
#include "engineowner.h"
#include "sessionmeta.h"

#include <QDebug>
#include <QFile>
#include <QTimer>

#include <memory>

namespace {

// How long the GUI thread waits for a killed merge or transcode process.
constexpr int kPauseMergeWaitMs = 30000;
constexpr int kStopMergeWaitMs = 2000;

void removeIfSet(const QString &path)
{
    if (!path.isEmpty())
        QFile::remove(path);
}

} // namespace

int DownloadEngine::runningSegments(qint64 id) const
{
    const auto outstanding = outstandingSegments.constFind(id);
    if (outstanding == outstandingSegments.constEnd())
        return 0;
    return *outstanding - int(pendingSegments.value(id).size()) - int(retryTimers.value(id).size());
}

void DownloadEngine::pauseTask(qint64 id)
{
    DownloadTask *task = tasks.value(id, nullptr);
    if (!task) {
        pauseStoredTask(id);
        return;
    }

    if (task->isTorrent) {
        task->speedBps = 0;
        task->uploadSpeedBps = 0;
        setTaskStatus(task, DownloadTask::Paused);
        // The torrent itself (auto-management off, pause, resume-data request) is paused one
        // event-loop turn later once torrent support exists.
        return;
    }

    if (!DownloadTask::isRunningStatus(task->status))
        return;

    stopRequested.insert(id, true);
    setTaskStatus(task, DownloadTask::Paused);
    // A receiver of the state change may have taken the task out already.
    if (tasks.value(id, nullptr) != task)
        return;

    // Ranges waiting on a retry timer or for a connection report no end of their own.
    const bool waiting = !retryTimers.value(id).isEmpty() || !pendingSegments.value(id).isEmpty();
    dropRetryTimers(id, task);
    killMergeProcess(id, kPauseMergeWaitMs);

    // A running probe sees the Paused status when it completes.
    if (probeThreads.contains(id))
        return;

    const QList<DownloadWorker *> list = workers.value(id);
    for (DownloadWorker *worker : list) {
        worker->requestPause();
        transferThread->removeWorker(worker);
    }

    // When the segments only waited, no transfer is left whose end would close the pause: it
    // ends here through the same road (sidecar written, task released).
    if (waiting && runningSegments(id) <= 0)
        finishSegmentDirectly(id, -1, false);
}

void DownloadEngine::pauseStoredTask(qint64 id)
{
    Database *db = database();
    if (!db)
        return;
    const std::unique_ptr<DownloadTask> stored(db->loadTask(id));
    if (!stored)
        return;
    // A finished download stays finished.
    if (DownloadTask::isFinishedStatus(stored->status))
        return;
    stored->status = DownloadTask::Paused;
    db->saveTask(stored.get());
    emit taskStateChanged(id);
}

void DownloadEngine::cancelTask(qint64 id)
{
    DownloadTask *task = tasks.value(id, nullptr);
    if (!task)
        return;

    if (task->isTorrent) {
        task->speedBps = 0;
        task->uploadSpeedBps = 0;
        setTaskStatus(task, DownloadTask::Cancelled);
        // Leaving the torrent session (files kept) comes with torrent support.
        return;
    }

    stopTaskTransfers(id);
    dropRetryTimers(id, task);
    setTaskStatus(task, DownloadTask::Cancelled);
    // A running probe is left to finish; its completion sees the Cancelled status.
    killMergeProcess(id, kStopMergeWaitMs);
}

void DownloadEngine::deleteTaskFiles(const DownloadTask *task, bool withTarget)
{
    // Without a name the paths would point next to the folder, not into it.
    if (!task->filename.isEmpty()) {
        const QString target = task->fullPath();
        QFile::remove(sessionMetaPath(*task));
        QFile::remove(target + QStringLiteral(".part"));
        if (withTarget)
            QFile::remove(target);
    }
    removeIfSet(task->tempVideoPath);
    removeIfSet(task->tempAudioPath);
}

void DownloadEngine::removeTask(qint64 id, bool deleteFiles)
{
    DownloadTask *task = tasks.take(id);
    if (!task) {
        emit taskRemoved(id);
        return;
    }

    if (task->isTorrent) {
        // Taking the torrent out of the session (with its data when deleteFiles) comes with
        // torrent support; until then the task only leaves the engine.
        task->status = DownloadTask::Cancelled;
        task->speedBps = 0;
        task->uploadSpeedBps = 0;
        forgetTask(id);
        task->deleteLater();
        emit taskRemoved(id);
        return;
    }

    // Retry waits are counted off too: nothing would ever end them.
    stopTaskTransfers(id);
    dropRetryTimers(id, task);
    setTaskStatus(task, DownloadTask::Cancelled);
    killMergeProcess(id, kStopMergeWaitMs);

    if (runningSegments(id) >= 1) {
        // Freed, with its partial files, when its last transfer has ended; the finished file
        // is never touched on that road.
        pendingRemovals.insert(id, task);
        emit taskRemoved(id);
        return;
    }

    deleteTaskFiles(task, deleteFiles);
    forgetTask(id);
    task->clearSegments();
    task->deleteLater();
    emit taskRemoved(id);
}

void DownloadEngine::releaseTask(qint64 id)
{
    DownloadTask *task = tasks.value(id, nullptr);
    if (!task)
        return;

    if (task->isTorrent && task->status == DownloadTask::Completed) {
        const EngineOwner *o = owner();
        if (!o || !o->disableSeeding()) {
            qDebug().noquote() << "[releaseTask] Seeding enabled, keeping Completed torrent active in memory:" << id;
            return;
        }
        // Pausing the torrent's handle comes with torrent support.
        qWarning().noquote() << "[releaseTask] Seeding disabled, pausing Completed torrent before release:" << id;
    }

    if (outstandingSegments.value(id) >= 1) {
        cancelTask(id);
        // A receiver of the cancellation may have dropped the task already.
        if (tasks.value(id, nullptr) != task)
            return;
        tasks.remove(id);
        filePriorities.remove(id);
        if (runningSegments(id) >= 1) {
            pendingRemovals.insert(id, task);
            return;
        }
        // Only retry waits or queued ranges were left, and the cancellation ended them: no
        // transfer will report, so the task is freed now.
    } else {
        tasks.remove(id);
    }

    forgetTask(id);
    task->clearSegments();
    task->deleteLater();
}
