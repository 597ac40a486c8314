// The torrent half of the progress tick: the alert pass (also run, queued, as soon as
// libtorrent announces new alerts) and the per-torrent step that copies each torrent's status
// into its task: status mapping, sizes and rates, display segments, completion, metadata
// arrival, seeding control, periodic resume data and the dead-magnet watchdog.
//
// Alerts are copied into plain events before anything is emitted: a receiver may call back
// into the engine (which may pop alerts or tear the session down), and no alert pointer is
// kept across that.

#include "downloadengine.h"

#include "database.h"
#include "engineowner.h"
#include "httpjob.h"
#include "torrentsession.h"

#include <libtorrent/alert_types.hpp>
#include <libtorrent/storage_defs.hpp>
#include <libtorrent/torrent_flags.hpp>

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <utility>

using torrentdetail::isChecking;
using torrentdetail::kStepStatusFlags;
using torrentdetail::stillFinished;

namespace {

// A folder's volume with less than this left counts as full: a disk error there reads as such.
constexpr qint64 kNoSpaceLeftBytes = 1024 * 1024;
// A running magnet without metadata is failed after this long.
constexpr qint64 kDeadMagnetMs = 120000;
// A changed file choice that libtorrent has not confirmed after this long is taken as applied
// (a confirmation lost with a full alert queue must not keep a torrent from completing).
constexpr qint64 kChoiceSettleMs = 30000;
// A finished or seeding torrent's resume data is asked again at most this often.
constexpr qint64 kSeedingResumeMs = 30000;

struct AlertEvent {
    enum Kind {
        States,
        Removed,
        Deleted,
        DeleteFailed,
        Metadata,
        StateChanged,
        Error,
        FileError,
        ResumeData,
        ResumeFailed,
        Finished,
        Moved,
        MoveFailed,
        ChoiceApplied,
        Joined,
        Checked,
        Flushed
    };
    Kind kind = States;
    lt::torrent_handle handle;
    lt::info_hash_t hashes;
    QString text;
    QString detail;
    // Of Error and FileError: the system's error number (0 for libtorrent's own errors) and
    // the file it concerns, when there is one.
    int code = 0;
    QString file;
    std::vector<lt::torrent_status> statuses;
    // Of ResumeData.
    lt::add_torrent_params params;
    // Of Joined: the join's ticket (see TorrentJob::joining).
    quint64 ticket = 0;
};

// The system's error number behind a libtorrent error code; 0 for an error of libtorrent itself.
int systemErrorNumber(const lt::error_code &ec)
{
    if (ec.category() == boost::system::generic_category() || ec.category() == boost::system::system_category())
        return ec.value();
    return 0;
}

// An error alert's figures: its message, the alert's own (which names the torrent and the
// file as well), the system's error number and the file.
template <typename ErrorAlert>
void fillError(AlertEvent &event, AlertEvent::Kind kind, const ErrorAlert &alert)
{
    event.kind = kind;
    event.handle = alert.handle;
    event.text = QString::fromStdString(alert.error.message());
    event.detail = QString::fromStdString(alert.message());
    event.code = systemErrorNumber(alert.error);
    event.file = QString::fromUtf8(alert.filename());
}

std::vector<AlertEvent> eventsOf(const std::vector<lt::alert *> &alerts)
{
    std::vector<AlertEvent> events;
    for (lt::alert *a : alerts) {
        AlertEvent event;
        if (auto *su = lt::alert_cast<lt::state_update_alert>(a)) {
            event.kind = AlertEvent::States;
            event.statuses = su->status;
        } else if (auto *rm = lt::alert_cast<lt::torrent_removed_alert>(a)) {
            event.kind = AlertEvent::Removed;
            event.handle = rm->handle;
            event.hashes = rm->info_hashes;
        } else if (auto *dl = lt::alert_cast<lt::torrent_deleted_alert>(a)) {
            event.kind = AlertEvent::Deleted;
            event.handle = dl->handle;
            event.hashes = dl->info_hashes;
        } else if (auto *df = lt::alert_cast<lt::torrent_delete_failed_alert>(a)) {
            event.kind = AlertEvent::DeleteFailed;
            event.handle = df->handle;
            event.hashes = df->info_hashes;
            event.text = QString::fromStdString(df->message());
        } else if (lt::alert_cast<lt::metadata_received_alert>(a)) {
            event.kind = AlertEvent::Metadata;
        } else if (lt::alert_cast<lt::state_changed_alert>(a)) {
            event.kind = AlertEvent::StateChanged;
        } else if (auto *te = lt::alert_cast<lt::torrent_error_alert>(a)) {
            fillError(event, AlertEvent::Error, *te);
        } else if (auto *fe = lt::alert_cast<lt::file_error_alert>(a)) {
            // A failed read or write of one file. libtorrent stops a torrent for most of them
            // (and posts a torrent error as well), but for a full or read-only disk it only
            // stops asking for pieces and goes on as if nothing were wrong.
            fillError(event, AlertEvent::FileError, *fe);
        } else if (auto *rd = lt::alert_cast<lt::save_resume_data_alert>(a)) {
            event.kind = AlertEvent::ResumeData;
            event.handle = rd->handle;
            event.params = std::move(rd->params);
        } else if (auto *rf = lt::alert_cast<lt::save_resume_data_failed_alert>(a)) {
            event.kind = AlertEvent::ResumeFailed;
            event.handle = rf->handle;
            event.text = QString::fromStdString(rf->message());
        } else if (auto *tf = lt::alert_cast<lt::torrent_finished_alert>(a)) {
            event.kind = AlertEvent::Finished;
            event.handle = tf->handle;
        } else if (auto *tc = lt::alert_cast<lt::torrent_checked_alert>(a)) {
            // libtorrent has read the resume data, or checked the files.
            event.kind = AlertEvent::Checked;
            event.handle = tc->handle;
        } else if (auto *cf = lt::alert_cast<lt::cache_flushed_alert>(a)) {
            // libtorrent has written what it held of the torrent.
            event.kind = AlertEvent::Flushed;
            event.handle = cf->handle;
        } else if (auto *fp = lt::alert_cast<lt::file_prio_alert>(a)) {
            event.kind = AlertEvent::ChoiceApplied;
            event.handle = fp->handle;
        } else if (auto *added = lt::alert_cast<lt::add_torrent_alert>(a)) {
            // Only the torrents handed over with a ticket are waited for.
            event.ticket = TorrentOps::joinTicketOf(added->params.userdata);
            if (event.ticket == 0)
                continue;
            event.kind = AlertEvent::Joined;
            event.handle = added->handle;
            if (added->error)
                event.text = QString::fromStdString(added->error.message());
        } else if (auto *sm = lt::alert_cast<lt::storage_moved_alert>(a)) {
            event.kind = AlertEvent::Moved;
            event.handle = sm->handle;
        } else if (auto *sf = lt::alert_cast<lt::storage_moved_failed_alert>(a)) {
            event.kind = AlertEvent::MoveFailed;
            event.handle = sf->handle;
            event.text = QString::fromStdString(sf->message());
        } else {
            continue;
        }
        events.push_back(std::move(event));
    }
    return events;
}

// A fresh status of the torrent says it wants pieces it does not have: not finished, and not
// checking its files (a check tells nothing yet).
bool freshlyWantsMore(const lt::torrent_handle &handle)
{
    try {
        const lt::torrent_status now = handle.status(lt::status_flags_t{});
        return now.has_metadata && !now.is_finished && !isChecking(now.state);
    } catch (...) {
        return false;
    }
}

// A fresh status of the torrent still carries an error: a resume since the alert was posted
// has cleared it (libtorrent posts one alert per failed write, some taken only after the resume).
bool stillInError(const lt::torrent_handle &handle)
{
    try {
        return bool(handle.status(lt::status_flags_t{}).errc);
    } catch (...) {
        return false;
    }
}

// The same for a failed write libtorrent answered by only uploading from then on (a resume
// since the alert was posted has ended that).
bool stillWriteStopped(const lt::torrent_handle &handle)
{
    try {
        return bool(handle.flags() & lt::torrent_flags::upload_mode);
    } catch (...) {
        return false;
    }
}

// A finished status completes a task only for a choice that wants a file, and only once the
// pieces libtorrent holds cover every file of the task's choice: libtorrent applies a changed
// choice a moment later (a status of a choice that wanted nothing reports 0 bytes wanted), and
// its own idea of what is wanted is not taken for the task's. The first wanted file whose
// pieces libtorrent lacks; -1 when it holds them all (a choice of empty files alone at once);
// nothing when that cannot be told (no file wanted, no metadata).
std::optional<int> fileTheChoiceLacks(const DownloadTask &task, const lt::torrent_handle &handle)
{
    if (torrentdetail::nothingSelected(task))
        return std::nullopt;
    try {
        const std::shared_ptr<const lt::torrent_info> ti = handle.torrent_file();
        if (!ti)
            return std::nullopt;
        const lt::file_storage &fs = ti->files();
        // A task without a choice of its own runs with the one its resume data gave libtorrent.
        const QList<int> &choice = task.filePriorities;
        const bool own = choice.size() == fs.num_files();
        const std::vector<lt::download_priority_t> given = own ? std::vector<lt::download_priority_t>()
                                                               : handle.get_file_priorities();
        const lt::torrent_status pieces = handle.status(lt::torrent_handle::query_pieces);
        return torrentdetail::wantedFileLacking(fs, pieces.pieces, [&](int index) {
            if (own)
                return choice.at(index) > 0;
            return std::size_t(index) >= given.size() || given[std::size_t(index)] != lt::dont_download;
        });
    } catch (...) {
        return std::nullopt;
    }
}

// What the list and the progress windows show of a torrent task.
struct TaskFigures {
    int status = 0;
    qint64 totalBytes = 0;
    qint64 downloadedBytes = 0;
    qint64 uploadedBytes = 0;
    double speedBps = 0;
    double uploadSpeedBps = 0;
    qint64 etaSeconds = -1;
    int seeders = 0;
    int leechers = 0;
    qint64 segmentBytes = 0;
    bool operator==(const TaskFigures &) const = default;
};

TaskFigures figuresOf(const DownloadTask &task)
{
    TaskFigures f;
    f.status = task.status;
    f.totalBytes = task.totalBytes;
    f.downloadedBytes = task.downloadedBytes;
    f.uploadedBytes = task.uploadedBytes;
    f.speedBps = task.speedBps;
    f.uploadSpeedBps = task.uploadSpeedBps;
    f.etaSeconds = task.etaSeconds;
    f.seeders = task.seeders;
    f.leechers = task.leechers;
    for (const Segment *segment : task.segments)
        f.segmentBytes += segment->downloaded;
    return f;
}

// The magnet watchdog times tasks in these statuses.
bool watchedForMetadata(int status)
{
    return status == DownloadTask::Preparing || status == DownloadTask::Downloading
        || status == DownloadTask::Reconnecting || status == DownloadTask::Resuming;
}

} // namespace

void DownloadEngine::torrentAlertPass(bool fromTick)
{
    if (!torrent)
        return;
    std::vector<AlertEvent> events;
    try {
        lt::session *session = torrent->session.get();
        if (!session)
            return;
        if (fromTick)
            session->post_torrent_updates(kStepStatusFlags);
        std::vector<lt::alert *> alerts;
        session->pop_alerts(&alerts);
        // libtorrent opens its sockets without close-on-exec; every child process marks what
        // it inherited before its program runs (childprocess.h), so nothing is marked here.
        events = eventsOf(alerts);
    } catch (const std::exception &e) {
        qWarning().noquote() << "[Torrent Alert] Could not read the alerts:" << e.what();
        return;
    }
    if (events.empty())
        return;

    // One transaction for the rows written while the alerts are handled, begun with the first.
    // Resume data alone is refreshed every few seconds while a torrent downloads and is found
    // again by a check of the files: its commit does not wait for the disk, which under a busy
    // disk would hold this thread for hundreds of milliseconds (the store syncs it within its
    // bound). A failure, and the resume data of a torrent that has just completed, are
    // committed with a sync.
    Database *db = database();
    bool began = false;
    bool inTransaction = false;
    const bool resumeDataOnly = std::none_of(events.begin(), events.end(), [](const AlertEvent &event) {
        return event.kind == AlertEvent::Error || event.kind == AlertEvent::FileError;
    });
    auto beginBatch = [&] {
        if (began || !db)
            return;
        began = true;
        inTransaction = db->beginTransaction(resumeDataOnly ? Database::Sync::Deferred : Database::Sync::Full);
        if (!inTransaction)
            qWarning().noquote() << "[Progress] Could not begin batch transaction — writes may be slower";
    };

    // What an error event tells of the failed write: the system's cause (else libtorrent's
    // whole message), its number and the file.
    const auto diskErrorOf = [](const AlertEvent &failed) {
        TorrentDiskError error;
        error.code = failed.code;
        error.cause = failed.text.isEmpty() ? failed.detail : failed.text;
        error.file = failed.file;
        return error;
    };
    // Torrents stepped once the alerts are handled: finished ones, and those whose check moves.
    QList<qint64> stepNow;
    bool removals = false;
    for (AlertEvent &event : events) {
        if (!torrent)
            break; // torn down by a receiver
        switch (event.kind) {
        case AlertEvent::States:
            for (lt::torrent_status &status : event.statuses) {
                const qint64 id = TorrentOps::taskIdForHandle(*this, status.handle);
                // A status taken while a changed choice is being applied is not kept.
                const TorrentJob *tj = id > 0 ? torrentJob(id) : nullptr;
                if (tj && tj->choicesApplying == 0) {
                    torrent->statuses[id] = std::move(status);
                    torrent->attention.insert(id);
                }
            }
            break;
        case AlertEvent::ChoiceApplied: {
            const qint64 id = TorrentOps::taskIdForHandle(*this, event.handle);
            if (TorrentJob *tj = id > 0 ? torrentJob(id) : nullptr; tj && tj->choicesApplying > 0) {
                --tj->choicesApplying;
                // Statuses popped before the change was applied tell of the old choice; the
                // next step reads a fresh one (libtorrent may report no further change).
                torrent->statuses.erase(id);
                tj->stepDue = true;
                torrent->attention.insert(id);
            }
            break;
        }
        case AlertEvent::Joined:
            TorrentOps::onTorrentJoined(*this, event.ticket, event.handle, event.text);
            break;
        case AlertEvent::Checked: {
            // A check asked for can be issued now, one under way may have ended: the torrent is
            // stepped at once.
            const qint64 id = TorrentOps::taskIdForHandle(*this, event.handle);
            const TorrentJob *tj = id > 0 ? torrentJob(id) : nullptr;
            if (tj && (tj->phase == TorrentJob::Phase::CheckAsked || tj->phase == TorrentJob::Phase::Checking))
                stepNow.append(id);
            break;
        }
        case AlertEvent::Flushed: {
            const qint64 id = TorrentOps::taskIdForHandle(*this, event.handle);
            DownloadTask *task = id > 0 ? tasks.value(id, nullptr) : nullptr;
            TorrentJob *tj = task ? torrentJob(id) : nullptr;
            if (tj && tj->phase == TorrentJob::Phase::Flushing)
                syncFinishedTorrent(task, *tj);
            break;
        }
        case AlertEvent::Removed:
            removals = true;
            if (TorrentOps::forgetPendingRemoval(*this, event.handle, event.hashes, TorrentOps::PendingEvent::Removed)
                && torrent->session) {
                qWarning().noquote() << "[TORRENT SESSION] Current torrent count (after deletion alert):"
                                     << torrent->session->get_torrents().size();
            }
            break;
        case AlertEvent::Deleted:
            removals = true;
            TorrentOps::forgetPendingRemoval(*this, event.handle, event.hashes, TorrentOps::PendingEvent::Deleted);
            break;
        case AlertEvent::DeleteFailed:
            removals = true;
            qWarning().noquote() << "[Torrent Alert] torrent_delete_failed_alert received:" << event.text;
            TorrentOps::forgetPendingRemoval(*this, event.handle, event.hashes, TorrentOps::PendingEvent::Deleted);
            break;
        case AlertEvent::Moved: {
            // A held magnet has moved to its task's folder: its private folder goes.
            const qint64 id = TorrentOps::taskIdForHandle(*this, event.handle);
            if (TorrentJob *tj = id > 0 ? torrentJob(id) : nullptr; tj && !tj->held)
                torrentdetail::removeHoldFolder(std::exchange(tj->holdFolder, QString()));
            break;
        }
        case AlertEvent::MoveFailed:
            // The torrent goes on in its metadata folder; nothing is lost.
            qWarning().noquote() << "[Torrent Alert] storage_moved_failed_alert received:" << event.text;
            break;
        case AlertEvent::Metadata:
            qWarning().noquote() << "[Torrent Alert] metadata_received_alert received";
            break;
        case AlertEvent::StateChanged:
            qWarning().noquote() << "[Torrent Alert] state_changed_alert received";
            break;
        case AlertEvent::Error: {
            qWarning().noquote() << "[Torrent Alert] torrent_error_alert received:" << event.detail;
            const qint64 id = TorrentOps::taskIdForHandle(*this, event.handle);
            DownloadTask *task = id > 0 ? tasks.value(id, nullptr) : nullptr;
            if (!task || task->status == DownloadTask::Completed || task->status == DownloadTask::Failed
                || !stillInError(event.handle))
                break;
            beginBatch();
            onTorrentError(id, diskErrorOf(event));
            break;
        }
        case AlertEvent::FileError: {
            qWarning().noquote() << "[Torrent Alert] file_error_alert received:" << event.detail;
            const qint64 id = TorrentOps::taskIdForHandle(*this, event.handle);
            const TorrentJob *tj = id > 0 ? torrentJob(id) : nullptr;
            DownloadTask *task = tj ? tasks.value(id, nullptr) : nullptr;
            if (!task || task->status == DownloadTask::Completed || task->status == DownloadTask::Failed
                || !(stillInError(event.handle) || (!tj->held && stillWriteStopped(event.handle))))
                break;
            beginBatch();
            TorrentDiskError error = diskErrorOf(event);
            error.fileAlert = true;
            onTorrentError(id, error);
            break;
        }
        case AlertEvent::ResumeData: {
            qWarning().noquote() << "[Torrent Alert] save_resume_data_alert received";
            beginBatch();
            const qint64 id = TorrentOps::taskIdForHandle(*this, event.handle);
            TorrentJob *tj = id > 0 ? torrentJob(id) : nullptr;
            // The answers a finishing torrent waits for are stored durably.
            const bool completion = tj && (std::exchange(tj->syncNextResume, false)
                                           || tj->phase == TorrentJob::Phase::AwaitingData);
            TorrentOps::storeResumeData(*this, event.handle, std::move(event.params));
            if (completion && inTransaction && db)
                db->syncAtCommit();
            break;
        }
        case AlertEvent::ResumeFailed: {
            qWarning().noquote() << "[Torrent Alert] save_resume_data_failed_alert received:" << event.text;
            // A finishing torrent asks again at its next step.
            const qint64 id = TorrentOps::taskIdForHandle(*this, event.handle);
            if (TorrentJob *tj = id > 0 ? torrentJob(id) : nullptr; tj && tj->phase == TorrentJob::Phase::AwaitingData)
                tj->phase = TorrentJob::Phase::Settled;
            break;
        }
        case AlertEvent::Finished: {
            qWarning().noquote() << "[Torrent Alert] torrent_finished_alert received";
            const EngineOwner *o = owner();
            // Only while it is still finished: a choice made since may want more.
            const qint64 finishedId = TorrentOps::taskIdForHandle(*this, event.handle);
            const TorrentJob *finishedJob = finishedId > 0 ? torrentJob(finishedId) : nullptr;
            const bool applying = finishedJob && finishedJob->choicesApplying > 0;
            if (event.handle.is_valid() && o && o->disableSeeding() && !applying && stillFinished(event.handle)) {
                TorrentOps::applyTorrentState(event.handle, false, false);
                qWarning().noquote() << "[Torrent Alert] Seeding disabled, pausing finished torrent handle.";
            }
            if (finishedId > 0)
                stepNow.append(finishedId);
            break;
        }
        }
    }

    if (inTransaction && !db->commitTransaction())
        qWarning().noquote() << "[Progress] Batch transaction commit failed — some task states may not be persisted";

    if (removals)
        attachAfterRemovals();

    // Such a torrent is taken up with a fresh status, not one posted before it finished or its
    // check moved; outside the tick it is taken up at once.
    for (qint64 id : std::as_const(stepNow)) {
        if (torrent)
            torrent->statuses.erase(id);
        lookAtTorrent(id);
    }
    if (fromTick || stepNow.isEmpty())
        return;
    for (qint64 id : std::as_const(stepNow)) {
        HttpJob *job = liveJob(id);
        if (job && tasks.value(id, nullptr) == job->task && job->task->isTorrent)
            tickTorrentTask(*job, 0);
    }
}

void DownloadEngine::setVolumeSpaceProbe(std::function<qint64(const QString &)> probe)
{
    volumeSpaceProbe = std::move(probe);
}

bool DownloadEngine::volumeFull(const QString &folder) const
{
    // A folder removed meanwhile is asked of the nearest one that is still there.
    QString path = QFileInfo(folder).absoluteFilePath();
    while (!path.isEmpty() && !QFileInfo(path).isDir()) {
        const QString parent = QFileInfo(path).absolutePath();
        if (parent == path)
            break;
        path = parent;
    }
    qint64 available = -1;
    if (volumeSpaceProbe) {
        available = volumeSpaceProbe(path);
    } else {
        const QStorageInfo volume(path);
        if (volume.isValid())
            available = volume.bytesAvailable();
    }
    return available >= 0 && available < kNoSpaceLeftBytes;
}

QString DownloadEngine::torrentErrorText(const DownloadTask &task, const TorrentDiskError &error) const
{
    // A full disk reaches libtorrent in several forms (no space, a fault on its memory map of
    // the file): each reads as what it is whenever the folder's volume has nothing left.
    if (error.code == ENOSPC || error.code == EDQUOT || (error.code != 0 && volumeFull(task.savePath)))
        return tr("Not enough disk space");
    // libtorrent names a file by its whole path, and a few other sources of error by a word.
    if (!error.file.isEmpty() && QFileInfo(error.file).isAbsolute())
        return QStringLiteral("Torrent error: %1: %2").arg(QDir::toNativeSeparators(error.file), error.cause);
    return QStringLiteral("Torrent error: %1").arg(error.cause);
}

void DownloadEngine::onTorrentError(qint64 id, const TorrentDiskError &error)
{
    DownloadTask *task = tasks.value(id, nullptr);
    TorrentJob *tj = task ? torrentJob(id) : nullptr;
    if (!tj || !tj->attached || task->status == DownloadTask::Completed || task->status == DownloadTask::Failed)
        return;
    task->errorMessage = torrentErrorText(*task, error);
    qWarning().noquote() << "[DownloadEngine] task" << id << "stopped:" << task->errorMessage;
    // libtorrent stops a torrent for most errors itself, but goes on uploading after a failed
    // write to a full or read-only disk: the torrent is stopped here in every case.
    TorrentOps::applyTorrentState(tj->handle, false, false);
    task->speedBps = 0;
    task->uploadSpeedBps = 0;
    task->etaSeconds = -1;
    setTaskStatus(task, DownloadTask::Failed);
    if (tasks.value(id, nullptr) == task) {
        if (Database *db = database())
            db->saveTask(task);
    }
}

bool DownloadEngine::seedingDisabledInTick(int tick)
{
    const EngineOwner *o = owner();
    if (!o)
        return false;
    if (tick <= 0)
        return o->disableSeeding();
    if (!tickSeedingDisabled)
        tickSeedingDisabled = o->disableSeeding();
    return *tickSeedingDisabled;
}

void DownloadEngine::tickTorrentTask(HttpJob &job, int tick)
{
    if (!torrent)
        return;
    DownloadTask *task = job.task;
    const qint64 id = task->id;
    TorrentJob *tj = job.torrent.get();
    if (!tj || !tj->attached || !tj->handle.is_valid())
        return;
    tj->stepDue = false;
    // Receivers of the signals below may release or remove the task, or detach it.
    auto stillHere = [this, id, task, &job, tj] {
        return tasks.value(id, nullptr) == task && liveJob(id) == &job && job.torrent.get() == tj && tj->attached;
    };
    const lt::torrent_handle handle = tj->handle;
    // A torrent that is not running is announced only when a figure shown of it changed: a
    // long history reports thousands of them as they join, each with nothing new to show.
    const TaskFigures before = figuresOf(*task);

    lt::torrent_status st;
    try {
        const auto found = torrent->statuses.find(id);
        if (found != torrent->statuses.end()) {
            st = std::move(found->second);
            torrent->statuses.erase(found);
        } else {
            st = handle.status(kStepStatusFlags);
        }

        // The download limit matters only while it downloads (reading it is a round trip to
        // libtorrent's thread).
        if (DownloadTask::isRunningStatus(task->status)) {
            const qint64 limit = task->speedLimitBps.load(std::memory_order_relaxed);
            const int wanted = limit > 0 ? int(std::min<qint64>(limit, INT_MAX)) : -1;
            if (tj->limitHandle != handle) {
                tj->downloadLimit = handle.download_limit();
                tj->limitHandle = handle;
            }
            const int current = tj->downloadLimit;
            if (wanted == -1 ? current > 0 : current != wanted) {
                handle.set_download_limit(wanted);
                tj->downloadLimit = wanted;
            }
        }

        if (tick > 0) {
            const bool busy = st.state == lt::torrent_status::checking_files || st.state == lt::torrent_status::downloading;
            // A torrent with skipped files ends finished, not seeding; both keep what changed
            // (a quiet one is stepped only when libtorrent reports a change).
            const bool done = st.state == lt::torrent_status::seeding || st.state == lt::torrent_status::finished;
            if (tj->storedCurrent
                && ((!done && st.state != lt::torrent_status::checking_resume_data) || st.total_payload_upload > 0
                    || st.total_payload_download > 0))
                tj->storedCurrent = false;
            const qint64 now = watchdogNowMs();
            const bool resumeDue = !tj->resumeAskedMs || now - *tj->resumeAskedMs >= kSeedingResumeMs;
            // Not while libtorrent applies a changed choice: the data would hold the old one, and
            // the next save would wait its turn; the step after the change is applied saves it.
            if ((tick % 8 == 0 && busy)
                || (done && st.has_metadata && st.need_save_resume && resumeDue && !tj->storedCurrent
                    && tj->choicesApplying == 0)) {
                handle.save_resume_data(lt::torrent_handle::save_info_dict);
                tj->resumeAskedMs = now;
            }
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << "[Torrent Tick] Could not read the status of task" << id << ":" << e.what();
        return;
    }

    // The dead-magnet watchdog.
    if (watchedForMetadata(task->status) && !st.has_metadata) {
        const qint64 now = watchdogNowMs();
        if (!tj->magnetSeenMs || *tj->magnetSeenMs == 0) {
            tj->magnetSeenMs = now;
        } else if (now - *tj->magnetSeenMs >= kDeadMagnetMs) {
            qWarning().noquote() << "[DownloadEngine] Dead-magnet watchdog: task" << id << "received no metadata in"
                                 << kDeadMagnetMs / 1000 << "s — failing it.";
            tj->magnetSeenMs.reset();
            TorrentOps::applyTorrentState(handle, false, false);
            task->speedBps = 0;
            task->uploadSpeedBps = 0;
            failTask(task, tr("Could not fetch torrent metadata — the magnet may be dead or have no seeders. "
                              "Resume to retry."));
            return;
        }
    } else {
        tj->magnetSeenMs.reset();
    }

    // Metadata arrival, once per task.
    if (st.has_metadata && !tj->metadataApplied) {
        std::shared_ptr<const lt::torrent_info> ti;
        try {
            ti = handle.torrent_file();
        } catch (...) {
        }
        if (ti) {
            tj->metadataApplied = true;
            torrentdetail::fitChoice(*task, *ti);
            const bool placeholder = torrentdetail::placeholderTaskName(task->filename);
            if (task->totalBytes <= 0 || placeholder || tj->held) {
                if (placeholder) {
                    QString name = DownloadTask::sanitizeFilename(QString::fromStdString(ti->name()));
                    // A fresh copy must not land on the data of the task it was copied from.
                    // The name is asked before the task bears it, and nothing of this torrent
                    // is in the folder yet (it was held): it is unique among what others hold.
                    if (const EngineOwner *o = owner(); o && tj->uniqueName)
                        name = o->getUniqueFilename(name, task->savePath);
                    task->filename = name;
                }
                applyTorrentRenaming(task, *tj);
                releaseTorrentHold(task, *tj);
                task->totalBytes = st.total_wanted;
                qDebug().noquote() << "[Torrent Log] Metadata Loaded:" << task->filename << "(ID:" << id << ")";
                emit taskStateChanged(id);
                if (!stillHere())
                    return;
                emit taskUpdated(id);
                if (!stillHere())
                    return;
                if (Database *db = database())
                    db->saveTask(task);
            }
        }
    }

    // A check asked for or under way (see TorrentJob::Phase) is shown as libtorrent's own is;
    // once it has ended, the rest of the step takes the fresh status it ended on.
    if (TorrentOps::checkUnderWay(*this, task, *tj, st) || isChecking(st.state)) {
        // Only a running task shows the check; a paused, queued or finished one keeps its
        // status, and an error reported this tick stays.
        if (DownloadTask::isRunningStatus(task->status) && task->status != DownloadTask::Resuming) {
            task->status = DownloadTask::Resuming;
            emit taskStateChanged(id);
            if (!stillHere())
                return;
        }
        if (st.total_wanted > 0)
            task->totalBytes = st.total_wanted;
        task->speedBps = 0;
        task->uploadSpeedBps = 0;
        task->etaSeconds = -1;
        emit taskUpdated(id);
        return;
    }

    if (task->status == DownloadTask::Resuming) {
        task->status = DownloadTask::Downloading;
        emit taskStateChanged(id);
        if (!stillHere())
            return;
    }

    // A choice that skips every file leaves nothing to download: the torrent rests.
    if (task->status == DownloadTask::Downloading && st.has_metadata && torrentdetail::nothingSelected(*task)) {
        idleWithoutSelection(task);
        if (!stillHere())
            return;
    }
    // While libtorrent applies a changed choice (for at most kChoiceSettleMs) whether the
    // torrent is finished is not taken from its status.
    if (tj->choicesApplying > 0 && watchdogNowMs() - tj->choiceChangedMs >= kChoiceSettleMs)
        tj->choicesApplying = 0;
    const bool choiceApplied = tj->choicesApplying == 0;
    // A finished torrent whose choice now wants more downloads again: confirmed on a fresh
    // status, so that one posted before it finished does not turn it back. libtorrent looks for
    // peers again only after a pause and resume of the handle.
    if (task->status == DownloadTask::Completed && choiceApplied && st.has_metadata && !st.is_finished
        && !torrentdetail::nothingSelected(*task) && freshlyWantsMore(handle)) {
        qInfo().noquote() << "[DownloadEngine] task" << id << "wants more files; downloading again";
        task->completedAt = QDateTime();
        try {
            handle.pause();
        } catch (...) {
        }
        // It downloads again like any torrent started: within the owner's limit of running
        // torrents, or queued (by the owner, which sets its status) with its handle paused.
        if (EngineOwner *o = owner(); o && o->holdTorrentOverLimit(id)) {
            TorrentOps::applyTorrentState(handle, false, false);
            return;
        }
        task->status = DownloadTask::Downloading;
        TorrentOps::applyTorrentState(handle, true, false);
        emit taskStateChanged(id);
        if (!stillHere())
            return;
    }

    if (task->status == DownloadTask::Downloading || task->status == DownloadTask::Completed) {
        // Both of the wanted files: bytes of skipped files (pieces shared with a wanted one)
        // are no progress.
        task->totalBytes = st.total_wanted;
        task->downloadedBytes = st.total_wanted_done;
        // The torrent's own bytes coming in, not the peers' protocol chatter; a finished
        // torrent only seeds, whatever a peer still sends it.
        task->speedBps = task->status == DownloadTask::Completed ? 0 : st.download_payload_rate;
        task->uploadedBytes = st.total_payload_upload;
        task->seeders = st.num_seeds;
        task->leechers = st.num_peers;
        task->uploadSpeedBps = st.upload_rate;

        const EngineOwner *o = owner();
        if (task->status == DownloadTask::Completed && o) {
            const bool disabled = seedingDisabledInTick(tick);
            const bool paused = bool(st.flags & lt::torrent_flags::paused);
            try {
                if (disabled && !paused)
                    handle.pause();
                else if (!disabled && paused)
                    handle.resume();
            } catch (...) {
            }
        }

        fillTorrentSegments(task, st.progress);

        task->etaSeconds = (task->totalBytes > task->downloadedBytes && task->speedBps > 0)
            ? qint64(double(task->totalBytes - task->downloadedBytes) / task->speedBps)
            : -1;

        const bool finishedByLibtorrent = st.is_finished && task->status != DownloadTask::Completed
            && choiceApplied && tj->phase == TorrentJob::Phase::Settled;
        const std::optional<int> lacking = finishedByLibtorrent ? fileTheChoiceLacks(*task, handle) : std::nullopt;
        if (lacking == -1) {
            // Completed once its resume data is stored and its files are synced.
            qInfo().noquote() << "[DownloadEngine] task" << id << "torrent finished; keeping what it has";
            tj->phase = TorrentJob::Phase::AwaitingData;
            try {
                handle.save_resume_data(lt::torrent_handle::save_info_dict);
                tj->resumeAskedMs = watchdogNowMs();
                // What it has is kept durably: the answer commits with a sync.
                tj->syncNextResume = true;
            } catch (...) {
                tj->phase = TorrentJob::Phase::Settled;
            }
        } else if (lacking && (tj->choiceChangedMs == 0 || watchdogNowMs() - tj->choiceChangedMs >= kChoiceSettleMs)) {
            // Finished by a choice other than the task's: not more often than a settling choice
            // is waited for (0: the choice never changed).
            TorrentOps::chooseAgain(*this, task, *tj, *lacking);
        } else if (!st.is_finished
                   && (tj->phase == TorrentJob::Phase::AwaitingData || tj->phase == TorrentJob::Phase::Flushing)) {
            tj->phase = TorrentJob::Phase::Settled;
        }
    } else {
        task->speedBps = 0;
        task->uploadSpeedBps = 0;
        task->etaSeconds = -1;
        if (st.has_metadata) {
            task->totalBytes = st.total_wanted;
            task->downloadedBytes = st.total_wanted_done;
        }
    }
    if (DownloadTask::isRunningStatus(task->status) || !(figuresOf(*task) == before))
        emit taskUpdated(id);
}

void DownloadEngine::fillTorrentSegments(DownloadTask *task, double progress)
{
    const qsizetype n = task->segments.size();
    for (qsizetype k = 0; k < n; ++k) {
        Segment *segment = task->segments.at(k);
        const qint64 length = segment->end - segment->start + 1;
        if (double(k + 1) / double(n) <= progress)
            segment->downloaded = length;
        else if (double(k) / double(n) >= progress)
            segment->downloaded = 0;
        else
            segment->downloaded = qint64((progress - double(k) / double(n)) * double(n) * double(length));
    }
}

DownloadEngine::TorrentStep DownloadEngine::torrentStepFor(qint64 id, const HttpJob &job) const
{
    TorrentJob *tj = job.torrent.get();
    if (!torrent || !tj || !tj->attached)
        return TorrentStep::None;
    // The magnet watchdog times a running torrent only: a stop (pause, queue) ends its timing,
    // also when the torrent is not stepped.
    if (!watchedForMetadata(job.task->status))
        tj->magnetSeenMs.reset();
    // A running torrent is watched (rates, the magnet watchdog), as is one whose file choice
    // libtorrent is applying or whose completion is being confirmed; any other (seeding,
    // paused, queued, failed) only when libtorrent reports that it changed, or once when its
    // changed choice has been applied.
    if (DownloadTask::isRunningStatus(job.task->status) || tj->choicesApplying > 0 || tj->choiceSettling
        || tj->phase == TorrentJob::Phase::CheckAsked)
        return TorrentStep::Watched;
    return tj->stepDue || torrent->statuses.count(id) ? TorrentStep::Reported : TorrentStep::None;
}

bool DownloadEngine::torrentNeedsLook(qint64 id, const HttpJob &job) const
{
    const TorrentJob *tj = job.torrent.get();
    if (!torrent || !job.task->isTorrent)
        return false;
    // A running torrent stays even while it is out of the session (it counts for the upload
    // cap, and a stop must still end its magnet timing).
    if (DownloadTask::isRunningStatus(job.task->status))
        return true;
    return tj && tj->attached
        && (tj->choicesApplying > 0 || tj->choiceSettling || tj->phase == TorrentJob::Phase::CheckAsked
            || tj->stepDue || torrent->statuses.count(id));
}

void DownloadEngine::lookAtTorrent(qint64 id)
{
    if (!torrent)
        return;
    const HttpJob *job = liveJob(id);
    if (job && job->task->isTorrent)
        torrent->attention.insert(id);
}

std::vector<qint64> DownloadEngine::torrentsToStep()
{
    std::vector<qint64> ids;
    if (!torrent)
        return ids;
    for (auto it = torrent->attention.begin(); it != torrent->attention.end();) {
        const HttpJob *job = liveJob(*it);
        const bool live = job && tasks.value(*it, nullptr) == job->task;
        // Asked of every one on the list: it also ends the magnet timing of a stopped one.
        const TorrentStep step = live ? torrentStepFor(*it, *job) : TorrentStep::None;
        if (!live || !torrentNeedsLook(*it, *job)) {
            it = torrent->attention.erase(it);
            continue;
        }
        if (step != TorrentStep::None)
            ids.push_back(*it);
        ++it;
    }
    return ids;
}

void DownloadEngine::readMissingTorrentStatuses(const std::vector<qint64> &candidates)
{
    if (!torrent || !torrent->session)
        return;
    // Each handle's status() is a round trip to libtorrent's thread: the watched torrents the
    // posted update did not report are read in one call. The others are not read at all.
    std::vector<qint64> ids;
    std::vector<lt::torrent_status> missing;
    for (const qint64 id : candidates) {
        const HttpJob *job = liveJob(id);
        if (!job || !job->task->isTorrent || torrent->statuses.count(id))
            continue;
        // One whose changed choice has just been applied is read here too (it is stepped
        // once, within the pass's time for reported ones).
        const TorrentStep step = torrentStepFor(id, *job);
        if (step == TorrentStep::None || (step == TorrentStep::Reported && !job->torrent->stepDue))
            continue;
        const TorrentJob *tj = job->torrent.get();
        if (tasks.value(id, nullptr) != job->task || !tj->handle.is_valid())
            continue;
        ids.push_back(id);
        missing.emplace_back().handle = tj->handle;
    }
    if (missing.size() < 2)
        return;
    try {
        torrent->session->refresh_torrent_status(&missing, kStepStatusFlags);
    } catch (const std::exception &e) {
        qWarning().noquote() << "[Torrent Tick] Could not read the torrents' statuses:" << e.what();
        return;
    }
    // A torrent gone from the session meanwhile is left as it was (no info hash): its step
    // asks on its own.
    for (size_t i = 0; i < missing.size(); ++i) {
        if (missing[i].info_hashes.has_v1() || missing[i].info_hashes.has_v2())
            torrent->statuses.emplace(ids[i], std::move(missing[i]));
    }
}

void DownloadEngine::finishTorrentTick()
{
    updateTorrentUploadRate();
    // Statuses of torrents that left the session or the table are not kept; those the pass had
    // no time for are stepped by the next tick (unless a newer one replaces them).
    if (!torrent)
        return;
    for (auto it = torrent->statuses.begin(); it != torrent->statuses.end();) {
        const HttpJob *job = liveJob(it->first);
        const TorrentJob *tj = job && tasks.value(it->first, nullptr) == job->task ? job->torrent.get() : nullptr;
        if (tj && tj->attached)
            ++it;
        else
            it = torrent->statuses.erase(it);
    }
}

void DownloadEngine::releaseTorrentHold(DownloadTask *task, TorrentJob &tj)
{
    if (!tj.held)
        return;
    tj.held = false;
    try {
        // Only the torrent's empty files are in the metadata folder; a file of the same name
        // already in the task's folder is kept as it is.
        tj.handle.move_storage(task->savePath.toStdString(), lt::move_flags_t::dont_replace);
        tj.handle.unset_flags(lt::torrent_flags::upload_mode);
    } catch (const std::exception &e) {
        qWarning().noquote() << "[Torrent] Could not release the held torrent of task" << task->id << ":" << e.what();
    }
}
