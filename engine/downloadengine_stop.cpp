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
#include "httpjob.h"
#include "sessionmeta.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <QVariant>

#include <memory>

namespace {

// How long the GUI thread waits for a killed merge or transcode process.
constexpr int kPauseMergeWaitMs = 30000;
constexpr int kStopMergeWaitMs = 2000;

} // namespace

void DownloadEngine::pauseTask(qint64 id)
{
    DownloadTask *task = tasks.value(id, nullptr);
    if (!task) {
        pauseStoredTask(id);
        return;
    }

    if (task->isTorrent) {
        pauseTorrentTask(task);
        return;
    }

    if (!DownloadTask::isRunningStatus(task->status))
        return;
    // Its file has its final name, synced, and its completion is told at the end of this turn:
    // the download is done, and the pause comes too late for it.
    if (completionPending(id))
        return;
    HttpJob *job = liveJob(id);
    if (!job)
        return;

    // A start that waited for an earlier stop is given up: the task rests.
    job->waitingStart = HttpJob::WaitingStart::None;
    stopTaskTransfers(*job, true);
    setTaskStatus(task, DownloadTask::Paused);
    // A receiver of the state change may have taken the task out already.
    job = liveJob(id);
    if (!job || job->task != task)
        return;
    // The process handlers see the Paused status and leave the files alone.
    killMergeProcess(*job, kPauseMergeWaitMs);

    // A run whose ranges only waited (on a retry timer, for a connection) has no transfer
    // whose end would close the pause: it ends here through the same road (sidecar written,
    // task released). A running probe was told to end; its completion sees the Paused status.
    settleRun(*job, false, QString());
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
        cancelTorrentTask(task);
        return;
    }

    HttpJob *job = liveJob(id);
    if (!job)
        return;
    stopTaskTransfers(*job);
    if (job->outstanding() == 0 && job->runActive) {
        // Only waits were left: nothing will report, and the files stay.
        job->runActive = false;
        job->stopping = false;
    }
    setTaskStatus(task, DownloadTask::Cancelled);
    // A running probe was told to end; its completion sees the Cancelled status.
    job = liveJob(id);
    if (job && job->task == task)
        killMergeProcess(*job, kStopMergeWaitMs);
}

bool DownloadEngine::nameUsedByOtherTask(const QString &folder, const QString &name, qint64 taskId) const
{
    if (liveTaskUsesName(folder, name, taskId))
        return true;
    if (Database *db = database()) {
        const QList<qint64> ids = db->taskIdsSavingTo(folder, name);
        for (qint64 other : ids) {
            if (other != taskId)
                return true;
        }
    }
    return false;
}

bool DownloadEngine::deleteTaskFiles(const DownloadTask *task, bool withTarget)
{
    if (!task)
        return false;
    // Without a name the paths would point next to the folder, not into it.
    if (task->filename.isEmpty())
        return false;
    const QString target = task->fullPath();
    const QString meta = sessionMetaPath(*task);
    // No durable step or note of the task writes from here on.
    retireSidecar(task->id);
    // Only the task the sidecar names owns the partial files beside it.
    const bool own = readSessionMetaId(meta) == task->id;
    if (own) {
        QFile::remove(target + QStringLiteral(".part"));
        if (!task->tempVideoPath.isEmpty())
            QFile::remove(task->tempVideoPath);
        if (!task->tempAudioPath.isEmpty())
            QFile::remove(task->tempAudioPath);
        removeSidecar(task->id, meta);
    }
    if (withTarget && !nameUsedByOtherTask(task->savePath, task->filename, task->id))
        QFile::remove(target);
    return own;
}

void DownloadEngine::removeStoredTaskFiles(qint64 id, bool deleteFiles)
{
    // A parked task deletes its own files when its transfers have ended.
    if (anyJob(id))
        return;
    Database *db = database();
    if (!db)
        return;
    const QVariantMap row = db->loadTaskFiles(id);
    if (row.isEmpty() || row.value(QStringLiteral("is_torrent")).toBool())
        return;
    const int status = row.value(QStringLiteral("status")).toInt();
    // Clearing finished rows touches no file unless asked to.
    if (status == DownloadTask::Completed && !deleteFiles)
        return;
    DownloadTask stored;
    stored.id = id;
    stored.filename = DownloadTask::storedFilename(row.value(QStringLiteral("filename")).toString());
    stored.savePath = row.value(QStringLiteral("save_path")).toString();
    stored.status = status;
    stored.isVideoDownload = row.value(QStringLiteral("is_video_download")).toBool();
    stored.tempVideoPath = row.value(QStringLiteral("temp_video_path")).toString();
    stored.tempAudioPath = row.value(QStringLiteral("temp_audio_path")).toString();
    deleteTaskFiles(&stored, deleteFiles);
    // A merge output a pause left behind goes too.
    if (stored.isVideoDownload && !stored.filename.isEmpty())
        removeMergeOutputs(&stored);
}

void DownloadEngine::removeTask(qint64 id, bool deleteFiles)
{
    forgetStoredTorrentInfo(id);
    DownloadTask *task = tasks.value(id, nullptr);
    if (!task && deleteFiles && torrent && !anyJob(id)) {
        // A stored torrent's data goes through its own torrent, which knows its files: it is
        // taken into the session (not started) and removed from there.
        Database *db = database();
        if (db && db->loadTaskFiles(id).value(QStringLiteral("is_torrent")).toBool()) {
            liveOrAdopted(id);
            // Also one whose adoption failed is live now, and goes the live way.
            task = tasks.value(id, nullptr);
        }
    }
    HttpJob *job = task ? liveJob(id) : nullptr;
    if (!task || !job) {
        removeStoredTaskFiles(id, deleteFiles);
        emit taskRemoved(id);
        return;
    }
    tasks.remove(id);
    liveNames.remove(id);

    if (task->isTorrent) {
        removeTorrentTask(task, deleteFiles);
        freeTask(id);
        emit taskRemoved(id);
        return;
    }

    // Retry waits and queued ranges are dropped too: nothing would ever end them.
    job->waitingStart = HttpJob::WaitingStart::None;
    stopTaskTransfers(*job);
    job->parked = true; // out of the live table from here on
    setTaskStatus(task, DownloadTask::Cancelled);
    job = anyJob(id);
    if (!job || job->task != task)
        return;
    killMergeProcess(*job, kStopMergeWaitMs);
    // Nothing of a merge stays: neither its output nor one waiting for verification.
    if (task->isVideoDownload)
        removeMergeOutputs(task);

    if (job->unreported() >= 1) {
        // Freed, with its partial files, when its last transfer has ended; the finished file
        // is never touched on that road.
        emit taskRemoved(id);
        return;
    }

    deleteTaskFiles(task, deleteFiles);
    freeTask(id);
    emit taskRemoved(id);
}

void DownloadEngine::releaseTask(qint64 id)
{
    DownloadTask *task = tasks.value(id, nullptr);
    HttpJob *job = task ? liveJob(id) : nullptr;
    if (!task || !job)
        return;
    // A start waits for this task's transfers; it keeps the task.
    if (job->waitingStart != HttpJob::WaitingStart::None)
        return;

    if (task->isTorrent && !releaseTorrentTask(task))
        return;

    if (job->outstanding() >= 1 || job->unreported() >= 1) {
        cancelTask(id);
        // A receiver of the cancellation may have dropped the task already.
        job = liveJob(id);
        if (!job || job->task != task || tasks.value(id, nullptr) != task)
            return;
        if (job->unreported() >= 1) {
            tasks.remove(id);
            liveNames.remove(id);
            job->parked = true;
            return;
        }
        // Only retry waits or queued ranges were left, and the cancellation ended them: no
        // transfer will report, so the task is freed now.
    }
    freeTask(id);
}
