// The last stretch of a torrent task before it runs on or completes, on the GUI thread: a check
// of its data, issued once libtorrent has read the torrent's resume data and followed until
// libtorrent has finished it, and the finishing of a torrent libtorrent reports finished: its
// resume data stored, then its wanted files synced on threads of their own, before the
// task is Completed (see TorrentJob::Phase).

#include "downloadengine.h"

#include "database.h"
#include "engineowner.h"
#include "httpjob.h"
#include "platform.h"
#include "torrentsession.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

namespace torrentdetail {

bool isChecking(lt::torrent_status::state_t state)
{
    return state == lt::torrent_status::checking_files || state == lt::torrent_status::checking_resume_data;
}

bool stillFinished(const lt::torrent_handle &handle)
{
    try {
        const lt::torrent_status now = handle.status(lt::status_flags_t{});
        return now.is_finished && !isChecking(now.state);
    } catch (...) {
        return false;
    }
}

} // namespace torrentdetail

using torrentdetail::isChecking;
using torrentdetail::kStepStatusFlags;
using torrentdetail::stillFinished;

void TorrentOps::askForCheck(DownloadEngine &engine, qint64 id, TorrentJob &tj)
{
    tj.phase = TorrentJob::Phase::CheckAsked;
    // What is stored is checked again.
    tj.storedCurrent = false;
    // The check stays asked for, whatever ends the program, until libtorrent has hashed all of
    // the data.
    if (DownloadTask *task = engine.tasks.value(id, nullptr))
        storeCheckPending(engine, *task, true);
    engine.lookAtTorrent(id);
}

void TorrentOps::storeCheckPending(DownloadEngine &engine, DownloadTask &task, bool pending)
{
    if (task.checkPending == pending)
        return;
    task.checkPending = pending;
    if (Database *db = engine.database())
        db->saveTask(&task);
}

bool TorrentOps::checkUnderWay(DownloadEngine &engine, DownloadTask *task, TorrentJob &tj, lt::torrent_status &status)
{
    using Phase = TorrentJob::Phase;
    if (tj.phase != Phase::CheckAsked && tj.phase != Phase::Checking)
        return false;
    const lt::torrent_handle handle = tj.handle;
    try {
        // Statuses popped by the alert pass may have been posted before the check was issued:
        // only a fresh one tells where it stands.
        lt::torrent_status now = handle.status(kStepStatusFlags);
        if (tj.phase == Phase::Checking) {
            if (isChecking(now.state))
                return true;
            tj.phase = Phase::Settled;
            qInfo().noquote() << "[TORRENT VERIFY] Check of task" << task->id << "done";
            storeCheckPending(engine, *task, false);
            status = std::move(now);
            return false;
        }
        // libtorrent drops a check asked for while it reads the resume data, or of a torrent
        // whose metadata has not come yet.
        if (!now.has_metadata || now.state == lt::torrent_status::checking_resume_data)
            return true;
        applyTorrentState(handle, engine.torrentShouldRun(task), true);
        // Seen checking, the check is under way (it cannot have ended before this answer: its
        // end comes back from libtorrent's disk thread after it). Otherwise it was dropped and
        // is asked again at the next step.
        if (isChecking(handle.status(lt::status_flags_t{}).state)) {
            tj.phase = Phase::Checking;
            qInfo().noquote() << "[TORRENT VERIFY] Check of task" << task->id << "under way";
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << "[Torrent] Could not check the data of task" << task->id << ":" << e.what();
    }
    return true;
}

void DownloadEngine::syncFinishedTorrent(DownloadTask *task, TorrentJob &tj)
{
    const qint64 id = task->id;
    QStringList paths;
    try {
        const std::shared_ptr<const lt::torrent_info> ti = tj.handle.torrent_file();
        if (ti) {
            const lt::file_storage &fs = ti->files();
            const QList<int> &choice = task->filePriorities;
            // A file nothing of which libtorrent wants may never have been created: only the
            // files wanted by the choice it holds are synced (the task's, when it has none yet).
            const std::vector<lt::download_priority_t> held = tj.handle.get_file_priorities();
            const QDir folder(task->savePath);
            for (const lt::file_index_t i : fs.file_range()) {
                const int index = static_cast<int>(i);
                const bool wanted = held.size() == std::size_t(fs.num_files())
                    ? held[std::size_t(index)] != lt::dont_download
                    : choice.size() != fs.num_files() || choice.at(index) > 0;
                if (wanted && !fs.pad_file_at(i) && fs.file_size(i) > 0)
                    paths << folder.filePath(QString::fromStdString(fs.file_path(i)));
            }
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << "[Torrent] Could not list the files of task" << id << ":" << e.what();
    }
    tj.phase = TorrentJob::Phase::Syncing;
    const quint64 token = ++tj.finishingToken;
    // The files are split over the sync threads (a disk takes several syncs at once about as
    // fast as one); the last share to end answers for all, with the first failure.
    struct Shares {
        std::mutex mutex;
        int left = 0;
        int error = 0;
        QString failed;
    };
    const int count = int(std::clamp<qsizetype>(paths.size(), 1, TorrentSession::kCompletionSyncThreads));
    auto shares = std::make_shared<Shares>();
    shares->left = count;
    for (int share = 0; share < count; ++share) {
        torrent->completionSyncs.start([life = m_lifeline, id, token, paths, share, count, shares] {
            int error = 0;
            QString failed;
            for (qsizetype k = share; k < paths.size() && error == 0; k += count) {
                if (!platform::syncPath(paths.at(k))) {
                    error = errno != 0 ? errno : EIO;
                    failed = paths.at(k);
                }
            }
            const std::lock_guard<std::mutex> lock(shares->mutex);
            if (error != 0 && shares->error == 0) {
                shares->error = error;
                shares->failed = failed;
            }
            if (--shares->left > 0)
                return;
            life->post([id, token, error = shares->error, failed = shares->failed](DownloadEngine *engine) {
                engine->onFinishedTorrentSynced(id, token, error, failed);
            });
        });
    }
}

void DownloadEngine::onFinishedTorrentSynced(qint64 id, quint64 token, int error, const QString &failedFile)
{
    DownloadTask *task = tasks.value(id, nullptr);
    TorrentJob *tj = task ? torrentJob(id) : nullptr;
    if (!tj || tj->finishingToken != token || tj->phase != TorrentJob::Phase::Syncing)
        return;
    tj->phase = TorrentJob::Phase::Settled;
    if (!torrent || !tj->attached)
        return;
    if (error != 0) {
        TorrentDiskError failure;
        failure.code = error;
        failure.cause = QString::fromLocal8Bit(std::strerror(error));
        failure.file = failedFile;
        failure.fileAlert = true;
        onTorrentError(id, failure);
        return;
    }
    // Paused, or wanting more, meanwhile: the tick takes it up again when it runs and is finished.
    if (task->status != DownloadTask::Downloading || tj->choicesApplying > 0 || !stillFinished(tj->handle)) {
        lookAtTorrent(id);
        return;
    }
    task->completedAt = QDateTime::currentDateTime();
    qInfo().noquote() << "[DownloadEngine] task" << id << "torrent completed";
    // Nothing is left to download: the rate of the last pieces is not shown on.
    task->speedBps = 0;
    task->etaSeconds = -1;
    if (seedingDisabledInTick(0)) {
        task->uploadSpeedBps = 0;
        TorrentOps::applyTorrentState(tj->handle, false, false);
        qWarning().noquote() << "[Torrent Tick] Seeding disabled, pausing finished torrent.";
    }
    lookAtTorrent(id);
    setTaskStatus(task, DownloadTask::Completed);
    if (tasks.value(id, nullptr) == task)
        emit taskFinished(id, true);
}
