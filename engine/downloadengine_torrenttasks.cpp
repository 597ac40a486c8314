// Torrent tasks, on the GUI thread: intake without duplicates and the torrent branches of start,
// adoption, pause, cancel, removal and release; the recheck, peers and the check whether a task's
// files are on disk.

#include "downloadengine.h"

#include "database.h"
#include "engineowner.h"
#include "httpjob.h"
#include "torrentsession.h"

#include <libtorrent/address.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/socket.hpp>

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <utility>

using namespace torrentdetail;

namespace {

// The two constants span a fixed scale of 8 * 15 = 120 units, 0 to 119. It has nothing to do with
// the size of the torrent.
constexpr int kDisplaySegments = 8;
constexpr int kDisplaySegmentUnits = 15;

// The v1 hash is used when there is one, so a hybrid torrent is logged under its v1 hash and a
// v2-only torrent under the one get_best() picks. Either way the string holds 20 raw bytes that
// may include zeros, hence the explicit length; the result has 40 hex digits.
QString hexOf(const lt::info_hash_t &hashes)
{
    const std::string bytes = hashes.has_v1() ? hashes.v1.to_string() : hashes.get_best().to_string();
    return QString::fromLatin1(QByteArray(bytes.data(), qsizetype(bytes.size())).toHex());
}

// The info-hashes of a source, when they can be known. With `keep` the reading of a .torrent
// file is kept for the add that follows (see keepParsedTorrentFile).
std::optional<lt::info_hash_t> sourceHashes(const QString &source, std::string *name, bool keep = false)
{
    // Any exception becomes "hashes unknown", as does a magnet link that does not parse. Callers
    // then have only the source text left to find a duplicate by.
    try {
        if (isMagnet(source)) {
            lt::error_code ec;
            const lt::add_torrent_params params = lt::parse_magnet_uri(source.toStdString(), ec);
            if (ec)
                return std::nullopt;
            // Written only after a successful parse. A magnet link without a name yields an empty
            // string, so the caller has to bring its own fallback.
            if (name)
                *name = params.name;
            return params.info_hashes;
        }
        return torrentFileHashes(source, name, keep);
    } catch (...) {
        return std::nullopt;
    }
}

// Appends, so it must be given a task without segments. The ends are inclusive: k = 0 gives 0 to
// 14, k = 1 gives 15 to 29 and k = 7 gives 105 to 119.
void addDisplaySegments(DownloadTask *task)
{
    for (int k = 0; k < kDisplaySegments; ++k) {
        auto *segment = new Segment;
        segment->start = qint64(k) * kDisplaySegmentUnits;
        segment->end = segment->start + kDisplaySegmentUnits - 1;
        task->segments.append(segment);
    }
}

// Reset of a duplicate whose data is missing: the next attachment rechecks what is on disk.
void resetDuplicate(DownloadTask *task)
{
    // Resuming is one of the statuses startTorrentTask leaves alone, so a later start does not
    // turn it into Downloading. The fields are written directly, so the caller has to save the
    // task itself.
    task->status = DownloadTask::Resuming;
    task->downloadedBytes = 0;
    task->uploadedBytes = 0;
    task->completedAt = QDateTime();
}

} // namespace

// Answers whether a removal was pending for this torrent. True does not mean the entry is gone: an
// entry that still waits for its files to be deleted is matched but kept. False means no session
// or no matching entry.
bool TorrentOps::forgetPendingRemoval(DownloadEngine &engine, const lt::torrent_handle &handle,
                                      const lt::info_hash_t &hashes, PendingEvent event)
{
    TorrentSession *ts = engine.torrent.get();
    if (!ts)
        return false;
    auto &pending = ts->pendingRemovals;
    // A handle stays comparable after its torrent is gone; the info-hashes serve when the
    // alert carries no handle at all.
    const bool noHandle = handle == lt::torrent_handle();
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        // The hashes count only when the handle is empty. A handle that differs from the entry's
        // belongs to another torrent, even if both have the same hashes, for instance after the
        // torrent was added again.
        if (!(it->handle == handle) && !(noHandle && sameTorrent(it->hashes, hashes)))
            continue;
        // With awaitDelete set, the removed event is only the first half. The entry goes with a
        // later event of another kind; dropping it here would let a new task for the same torrent
        // join while the old files are still being deleted.
        if (event == PendingEvent::Removed) {
            qWarning().noquote() << "[TORRENT REMOVE] torrent_removed_alert received for task" << it->taskId;
            if (it->awaitDelete)
                return true; // the deletion of its files is still running
        }
        // The folder name lives in the entry, so it is used before the erase. The erase
        // invalidates the iterator, which is why the loop is left at once.
        removeHoldFolder(it->holdFolder);
        pending.erase(it);
        return true;
    }
    return false;
}

// Does nothing without a session or with an invalid handle, and logs exceptions instead of passing
// them on, so callers can go on to detach their record in any case. The removal is asynchronous: a
// caller that must wait for its confirmation puts an entry into pendingRemovals before calling.
void TorrentOps::removeFromSession(DownloadEngine &engine, const lt::torrent_handle &handle, bool deleteFiles)
{
    TorrentSession *ts = engine.torrent.get();
    if (!ts || !ts->session || !handle.is_valid())
        return;
    try {
        ts->session->remove_torrent(handle, deleteFiles ? lt::session::delete_files : lt::remove_flags_t{});
    } catch (const std::exception &e) {
        qWarning().noquote() << "[Torrent] Could not remove a torrent from the session:" << e.what();
    }
}

// Returns the id of the task that answers the request, old or new. Without forceFresh three
// searches run in turn, live tasks by info-hash, live tasks by source, then the database by
// source, and the first hit is returned. With forceFresh the same torrent is taken out of the
// session, its files kept, and a new task is made. The start flag, folder, priorities and
// sequential choice apply to a new task only; a duplicate keeps its own.
qint64 DownloadEngine::addTorrentTask(const QString &sourceText, const QString &saveDir, bool start,
                                      const QList<int> &filePriorities, bool sequential, bool forceFresh,
                                      bool *outCreated)
{
    // Cleared first so that each early return for a duplicate reports false; it turns true only
    // once a new task is registered.
    if (outCreated)
        *outCreated = false;
    const QString source = normaliseSource(sourceText);
    const bool magnet = isMagnet(source);
    std::string torrentName;
    // A .torrent file is read once: its reading serves the attachment too (the import dialog's
    // reading on a helper thread, when there is one, serves both).
    const std::optional<lt::info_hash_t> hashes = sourceHashes(source, &torrentName, true);

    // A torrent whose removal is not confirmed yet (its files may still be being deleted) is
    // added as a new task that joins the session once the removal is confirmed.
    if (torrent && torrent->session)
        qWarning().noquote() << "[TORRENT SESSION] Current torrent count (before adding):"
                             << torrent->session->get_torrents().size();

    // The owner's answer whether an existing task's data is still there.
    auto filesPresent = [this](const DownloadTask *task) {
        // Without an owner the answer is no, so the duplicate is treated as missing its data and
        // is reset.
        const EngineOwner *o = owner();
        return o && o->verifyTorrentFilesExist(task->url, task->savePath, task->filename, task->filePriorities);
    };
    // A live duplicate whose data is gone: reset, saved, its torrent checked again.
    auto resetLive = [this](DownloadTask *task) {
        resetDuplicate(task);
        if (Database *db = database())
            db->saveTask(task);
        // The reset is already saved at this point, so a task without a live job still keeps it.
        HttpJob *job = liveJob(task->id);
        if (!job)
            return;
        TorrentJob &tj = torrentJobOf(*job);
        // A torrent already in the session is checked in place instead of being added a second
        // time. Whether it should run is asked after the reset, so the answer rests on the new
        // status.
        if (tj.attached && tj.handle.is_valid()) {
            TorrentOps::askForCheck(*this, task->id, tj);
            TorrentOps::applyTorrentState(tj.handle, torrentShouldRun(task), false);
            return;
        }
        // The record has no usable handle. It is detached first so that the attachment starts from
        // a clean record; with torrent support off, the task simply stays reset.
        detachTorrent(tj);
        if (torrent)
            attachTorrent(task, torrentShouldRun(task), "addTorrentTask");
    };

    // A live duplicate is the answer; its data checked first.
    auto reuseLive = [&](DownloadTask *task, const char *matchedBy) {
        // A duplicate whose files are there is returned untouched: if it was paused, it stays
        // paused.
        const bool present = filesPresent(task);
        qDebug().noquote() << "[TORRENT VERIFY] Duplicate" << matchedBy
                           << "match in memory! Files Exist:" << (present ? "YES" : "NO");
        if (!present) {
            qDebug().noquote()
                << "[TORRENT VERIFY] Duplicate task in memory has missing files! Resetting and starting fresh.";
            resetLive(task);
        }
        return task->id;
    };

    if (!forceFresh) {
        // A live task of the same torrent (by the info-hashes of its torrent, or of its source
        // while it has none in the session).
        if (hashes) {
            // The loop runs over a copy of the ids and looks each task up again, so it holds no
            // iterator into the task map.
            const QList<qint64> ids = tasks.keys();
            for (qint64 id : ids) {
                DownloadTask *task = tasks.value(id, nullptr);
                if (!task || !task->isTorrent)
                    continue;
                const TorrentJob *tj = torrentJob(id);
                std::optional<lt::info_hash_t> theirs;
                // If the handle throws, this task's hashes stay unknown and it is passed over
                // here; the search by source below can still find it.
                if (tj && tj->attached && tj->handle.is_valid()) {
                    try {
                        theirs = tj->handle.info_hashes();
                    } catch (...) {
                    }
                } else {
                    // Without the keep flag: this reading only serves the comparison, and no
                    // attachment of that task follows from it. For a .torrent source it may mean
                    // reading the file again.
                    theirs = sourceHashes(normaliseSource(task->url), nullptr);
                }
                if (!theirs || !sameTorrent(*theirs, *hashes))
                    continue;
                return reuseLive(task, "info_hash");
            }
        }
        // A live task of the same source.
        {
            // This pass works without hashes, for instance when the .torrent file can no longer be
            // read. It compares exact text, which works because new tasks store their source in
            // normalised form.
            const QList<qint64> ids = tasks.keys();
            for (qint64 id : ids) {
                DownloadTask *task = tasks.value(id, nullptr);
                if (!task || !task->isTorrent || task->url != source)
                    continue;
                return reuseLive(task, "URL");
            }
        }
        // A stored task of the same source.
        if (Database *db = database()) {
            const qint64 storedId = db->findTaskIdByUrl(source);
            if (storedId > 0) {
                DownloadTask *live = tasks.value(storedId, nullptr);
                std::unique_ptr<DownloadTask> loaded;
                // Loaded only if no job record exists under that id, so one task never gets two
                // objects. If a record is there without a live task, nothing is loaded and the
                // code goes on to create a new task.
                if (!live && !anyJob(storedId))
                    loaded.reset(db->loadTask(storedId));
                DownloadTask *task = live ? live : loaded.get();
                if (task && task->isTorrent) {
                    // Taken before the reset below, so the log shows the status the task had when
                    // it was found.
                    const QString statusText = task->statusString();
                    const bool present = filesPresent(task);
                    if (!present) {
                        // A live task may have a torrent in the session that needs a new check. A
                        // task just loaded has none yet, so resetting and saving it is enough
                        // before it is adopted.
                        if (live) {
                            resetLive(live);
                        } else {
                            resetDuplicate(task);
                            db->saveTask(task);
                        }
                    }
                    qDebug().noquote() << "[TORRENT VERIFY] Files Exist:" << (present ? "YES" : "NO");
                    qDebug().noquote() << "[TORRENT VERIFY] Recheck Triggered:" << (present ? "NO" : "YES");
                    qDebug().noquote() << "[TORRENT VERIFY] Database Status:" << statusText;
                    qDebug().noquote() << "[TORRENT VERIFY] Actual Disk Status:"
                                       << (present ? "Complete/Valid" : "Missing/Invalid");
                    qDebug().noquote() << "[TORRENT VERIFY] Restored From Database: YES";
                    qDebug().noquote() << "[TORRENT VERIFY] Fresh Download Created: NO";
                    // Ownership passes to adoptTask here. A loaded task that is no torrent is
                    // never released and is freed with the unique_ptr.
                    if (loaded)
                        adoptTask(loaded.release());
                    return storedId;
                }
            }
        }
    } else if (torrent && torrent->session && hashes) {
        // The torrent leaves the session (files kept); its old task rests.
        const auto letGo = [this](qint64 oldId) {
            // Detached before the status changes, so a receiver of that change finds a record
            // without the old torrent.
            if (TorrentJob *tj = torrentJob(oldId))
                detachTorrent(*tj);
            DownloadTask *old = tasks.value(oldId, nullptr);
            if (!old)
                return;
            old->speedBps = 0;
            old->uploadSpeedBps = 0;
            // A status that does not count as running is kept, and the update is sent only because
            // the rates were set to zero.
            if (DownloadTask::isRunningStatus(old->status))
                setTaskStatus(old, DownloadTask::Paused);
            else
                emit taskUpdated(oldId);
        };
        std::vector<lt::torrent_handle> handles;
        try {
            handles = torrent->session->get_torrents();
        } catch (...) {
        }
        // The session is searched rather than the task list, so a matching torrent that belongs to
        // no task is removed too; its id is then not above 0 and there is no task to rest.
        for (const lt::torrent_handle &handle : handles) {
            lt::info_hash_t theirs;
            try {
                if (!handle.is_valid())
                    continue;
                theirs = handle.info_hashes();
            } catch (...) {
                continue;
            }
            if (!sameTorrent(theirs, *hashes))
                continue;
            qWarning().noquote() << "[TORRENT SESSION] Removing existing active handle before fresh download of duplicate.";
            // Asked before letGo detaches the record, while handle and task are still linked.
            const qint64 oldId = TorrentOps::taskIdForHandle(*this, handle);
            TorrentOps::removeFromSession(*this, handle, false);
            if (oldId > 0)
                letGo(oldId);
        }
        // A task whose torrent is still being added lets it go the same way: the fresh task
        // joins once the torrent left behind is gone.
        const std::vector<TorrentSession::Join> joins = torrent->joins;
        // The list was copied because detaching a task may change it. The ticket must match as
        // well: if a task's current join has ticket 5, an entry with ticket 4 is left over from an
        // earlier attempt and must not detach the newer one.
        for (const TorrentSession::Join &join : joins) {
            const TorrentJob *tj = sameTorrent(join.hashes, *hashes) ? torrentJob(join.taskId) : nullptr;
            if (tj && tj->joining && tj->joining->ticket == join.ticket)
                letGo(join.taskId);
        }
    }

    qDebug().noquote() << "[TORRENT VERIFY] Files Exist: NO";
    qDebug().noquote() << "[TORRENT VERIFY] Recheck Triggered: NO";
    qDebug().noquote() << "[TORRENT VERIFY] Database Status: None";
    qDebug().noquote() << "[TORRENT VERIFY] Actual Disk Status: Missing/Invalid";
    qDebug().noquote() << "[TORRENT VERIFY] Restored From Database: NO";
    qDebug().noquote() << "[TORRENT VERIFY] Fresh Download Created: YES";

    auto *task = new DownloadTask(this);
    task->id = allocateTaskId();
    task->url = source;
    task->originalUrl = source;
    task->isTorrent = true;

    // The name inside the torrent or magnet link comes first. For a nameless .torrent file the
    // file's own name follows, where "a.b.torrent" gives "a.b"; the fixed texts are the last
    // resort.
    QString name = QString::fromStdString(torrentName);
    if (magnet) {
        if (name.isEmpty())
            name = QStringLiteral("Magnet Torrent");
    } else if (name.isEmpty()) {
        name = QFileInfo(source).completeBaseName();
        if (name.isEmpty())
            name = QStringLiteral("Local Torrent");
    }
    // Sanitised before the uniqueness test, so the test is made on the name that is really used.
    name = DownloadTask::sanitizeFilename(name);
    // Only a forced task gets a new name, since the old task's files stay on disk and may be in
    // the same folder.
    if (forceFresh) {
        if (const EngineOwner *o = owner())
            name = o->getUniqueFilename(name, saveDir);
    }
    task->filename = name;
    task->savePath = saveDir;
    task->status = DownloadTask::Queued;
    task->sequential = sequential;
    task->filePriorities = filePriorities;
    if (!saveDir.isEmpty())
        QDir().mkpath(saveDir);
    addDisplaySegments(task);

    const qint64 id = task->id;
    // The task and its job record are both registered before taskAdded is emitted, because a
    // receiver may look the task up at once.
    tasks.insert(id, task);
    auto record = std::make_unique<HttpJob>(task);
    torrentJobOf(*record).uniqueName = forceFresh;
    jobs[id] = std::move(record);
    emit taskAdded(id);
    if (outCreated)
        *outCreated = true;
    // From the signal on, only the id is used: a receiver may already have removed the task, so
    // the pointer is not touched again.
    if (start)
        startTask(id);
    return id;
}

// Serves both start (resume false) and resume. A torrent already attached is only set running;
// otherwise attachTorrent brings it into the session. Without torrent support a start fails the
// task with a message, while a resume leaves it as it is. Each setTaskStatus can run receivers
// that drop, replace or attach the task, so the record is looked up again before it is used after
// one.
void DownloadEngine::startTorrentTask(DownloadTask *task, bool resume)
{
    const qint64 id = task->id;
    HttpJob *job = liveJob(id);
    if (!job)
        return;
    TorrentJob &tj = torrentJobOf(*job);

    if (!resume) {
        if (task->status == DownloadTask::Downloading)
            return;
        if (tj.attached) {
            if (!tj.handle.is_valid())
                return;
            // Copied because the status change below may let a receiver drop the record; after it,
            // only the copy is used.
            const lt::torrent_handle handle = tj.handle;
            if (!tj.held)
                TorrentOps::endWriteStop(handle);
            // Resuming and Completed survive a start: a Completed torrent started again stays
            // Completed, while a Paused one becomes Downloading.
            setTaskStatus(task, (task->status == DownloadTask::Resuming || task->status == DownloadTask::Completed)
                                    ? task->status
                                    : int(DownloadTask::Downloading));
            TorrentOps::applyTorrentState(handle, true, false);
            return;
        }
        if (!torrent) {
            failTask(task, QStringLiteral("Torrent Support is Disabled. Enable it in Settings."));
            return;
        }
        setTaskStatus(task, task->status == DownloadTask::Resuming ? task->status : int(DownloadTask::Downloading));
        // The pointer is only compared, not followed, until the task is known to be the same one.
        // A receiver that has already attached the torrent must not cause a second attachment.
        if (liveJob(id) && tasks.value(id, nullptr) == task && !torrentJob(id)->attached)
            attachTorrent(task, true, "startTask");
        return;
    }

    if (!torrent)
        return;
    // A finished torrent whose stored data lacks pieces its choice wants (a file ticked while it
    // was out of the session) downloads them when started: it is Completed again once they are
    // all there, not before.
    const auto reopenUnconfirmed = [this, id, task] {
        // Looks everything up again on each call because it runs twice: once for a check that was
        // already asked for, and once after attachTorrent, which may have asked for one.
        const TorrentJob *tj = tasks.value(id, nullptr) == task ? torrentJob(id) : nullptr;
        if (!tj || tj->phase != TorrentJob::Phase::CheckAsked || task->status != DownloadTask::Completed)
            return;
        qInfo().noquote() << "[DownloadEngine] task" << id << "wants pieces it does not have; downloading again";
        task->completedAt = QDateTime();
        setTaskStatus(task, DownloadTask::Downloading);
    };
    reopenUnconfirmed();
    if (tasks.value(id, nullptr) != task)
        return;
    // A Completed task that was not reopened above has all it wants, so it keeps its status and
    // goes back to sharing.
    setTaskStatus(task, task->status == DownloadTask::Completed ? task->status : int(DownloadTask::Downloading));
    // A receiver may have dropped the task, or attached it, meanwhile.
    TorrentJob *current = tasks.value(id, nullptr) == task ? torrentJob(id) : nullptr;
    if (!current)
        return;
    if (current->attached) {
        const lt::torrent_handle handle = current->handle;
        // The error is cleared now, the rest a turn later: an error alert posted before this
        // resume and taken meanwhile finds a status without error and is passed over.
        try {
            handle.clear_error();
        } catch (...) {
        }
        if (!current->held)
            TorrentOps::endWriteStop(handle);
        // The handle is captured by value, since the record may be gone by the next turn. With the
        // engine as context object, the call is dropped if the engine is destroyed first.
        QTimer::singleShot(0, this, [handle] { TorrentOps::applyTorrentState(handle, true, false); });
        return;
    }
    attachTorrent(task, true, "resumeTask");
    reopenUnconfirmed();
}

// True means the task can stay adopted, also when torrent support is off and it merely rests in
// the list. False means there is no live job, or the attachment made the task fail or disappear.
bool DownloadEngine::adoptTorrentTask(DownloadTask *task)
{
    const qint64 id = task->id;
    HttpJob *job = liveJob(id);
    if (!job)
        return false;
    // The display segments are not stored.
    if (task->segments.isEmpty())
        addDisplaySegments(task);
    TorrentJob &tj = torrentJobOf(*job);
    if (!torrent || tj.attached)
        return true;
    attachTorrent(task, torrentShouldRun(task), "adoptTask");
    // The lookup comes first: if a receiver removed the task during the attachment, its status
    // must not be read.
    return tasks.value(id, nullptr) == task && task->status != DownloadTask::Failed;
}

// The task changes at once, the torrent one event loop turn later. In between, a quick start can
// cancel the pause.
void DownloadEngine::pauseTorrentTask(DownloadTask *task)
{
    const qint64 id = task->id;
    if (TorrentJob *idle = torrentJob(id))
        idle->idleWithoutSelection = false;
    task->speedBps = 0;
    task->uploadSpeedBps = 0;
    setTaskStatus(task, DownloadTask::Paused);
    const TorrentJob *tj = tasks.value(id, nullptr) == task ? torrentJob(id) : nullptr;
    if (!tj || !tj->attached || !tj->handle.is_valid())
        return;
    const lt::torrent_handle handle = tj->handle;
    QTimer::singleShot(0, this, [this, id, handle] {
        // A start in the same turn wins over the pause.
        const DownloadTask *now = tasks.value(id, nullptr);
        const TorrentJob *current = now ? torrentJob(id) : nullptr;
        // Skips the pause only if the same torrent is still attached and its task should run
        // again. If the task is gone or has another handle, the old torrent is still paused.
        if (current && current->attached && current->handle == handle && torrentShouldRun(now))
            return;
        try {
            if (!handle.is_valid())
                return;
            // Must come before pause(): libtorrent may start an auto-managed torrent again by
            // itself when its queue allows.
            handle.unset_flags(lt::torrent_flags::auto_managed);
            handle.pause();
            // Asked for after the pause, so the saved state is that of the paused torrent. The
            // info dictionary is included so that a magnet task need not fetch its metadata again.
            // The result arrives later as an alert.
            handle.save_resume_data(lt::torrent_handle::save_info_dict);
        } catch (...) {
        }
    });
}

void DownloadEngine::cancelTorrentTask(DownloadTask *task)
{
    const qint64 id = task->id;
    task->speedBps = 0;
    task->uploadSpeedBps = 0;
    // The torrent leaves the session first: a receiver of the state change may start the task
    // again at once.
    if (TorrentJob *tj = torrentJob(id); tj && tj->attached) {
        // The handle is needed for the removal, so detaching comes second. The files stay on disk.
        if (torrent)
            TorrentOps::removeFromSession(*this, tj->handle, false);
        detachTorrent(*tj);
        // The exchange empties the field before the folder is deleted, so no later step finds the
        // name and handles the folder again.
        removeHoldFolder(std::exchange(tj->holdFolder, QString()));
    }
    setTaskStatus(task, DownloadTask::Cancelled);
}

// Works even if the task has no job record or no valid torrent: it is then only marked Cancelled,
// detached where there is a record, and its own .torrent file is dealt with.
void DownloadEngine::removeTorrentTask(DownloadTask *task, bool deleteFiles)
{
    const qint64 id = task->id;
    TorrentJob *tj = nullptr;
    if (HttpJob *job = anyJob(id))
        tj = job->torrent.get();
    const bool valid = tj && tj->attached && tj->handle.is_valid();

    if (torrent && torrent->session)
        qWarning().noquote() << "[TORRENT SESSION] Current torrent count (before deletion):"
                             << torrent->session->get_torrents().size();
    lt::info_hash_t hashes;
    QString hashText = QStringLiteral("unknown");
    // The hashes are read while the handle is still valid. If that fails they stay empty, and the
    // pending entry can still be matched by its handle.
    if (valid) {
        try {
            hashes = tj->handle.info_hashes();
            hashText = hexOf(hashes);
        } catch (...) {
        }
    }
    qWarning().noquote() << "[TORRENT REMOVE] InfoHash:" << hashText;
    qWarning().noquote() << "[TORRENT REMOVE] remove_torrent called (deleteFiles =" << (deleteFiles ? "true" : "false")
                         << ")";
    qWarning().noquote() << "[TORRENT REMOVE] waiting for torrent_removed_alert";

    // Written to the field rather than through setTaskStatus, so no receiver can step in and start
    // the task in the middle of its removal.
    task->status = DownloadTask::Cancelled;
    task->speedBps = 0;
    task->uploadSpeedBps = 0;

    // The entry is in the list before the session is asked, so the confirming alert finds it. It
    // takes over the hold folder, which forgetPendingRemoval deletes with the entry. With
    // deleteFiles true it also outlasts the first alert.
    if (torrent && valid) {
        TorrentSession::PendingRemoval pending;
        pending.taskId = id;
        pending.hashes = hashes;
        pending.handle = tj->handle;
        pending.awaitDelete = deleteFiles;
        pending.holdFolder = std::exchange(tj->holdFolder, QString());
        torrent->pendingRemovals.push_back(pending);
        TorrentOps::removeFromSession(*this, tj->handle, deleteFiles);
    }
    if (tj)
        detachTorrent(*tj);
    if (deleteFiles && !isMagnet(task->url))
        deleteOwnTorrentFile(task);
}

// Deletes the .torrent file only if it ends in .torrent, exists, can be read as a torrent and lies
// in or below one of the owner's folders for such files. A file the user opened from elsewhere
// stays.
void DownloadEngine::deleteOwnTorrentFile(const DownloadTask *task) const
{
    const QString path = normaliseSource(task->url);
    if (!path.endsWith(QLatin1String(".torrent"), Qt::CaseInsensitive))
        return;
    const EngineOwner *o = owner();
    if (!o)
        return;
    const QFileInfo info(path);
    // The canonical path resolves links and "..", so the folder test sees where the file really
    // is. It is empty if the file does not exist.
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty() || !loadTorrentFile(canonical))
        return;
    const QStringList folders = o->torrentFileFolders();
    for (const QString &folder : folders) {
        const QString root = QFileInfo(folder).canonicalFilePath();
        if (root.isEmpty())
            continue;
        // The added slash makes the match end at a folder boundary: root /data/tor must not match
        // /data/torrents/x.torrent.
        if (canonical.startsWith(root + QLatin1Char('/'))) {
            QFile::remove(canonical);
            return;
        }
    }
}

// Returns whether the task may leave memory. Only a Completed task is looked at: with seeding on
// it must stay, so the answer is false; with seeding off its torrent leaves the session first.
bool DownloadEngine::releaseTorrentTask(DownloadTask *task)
{
    const qint64 id = task->id;
    if (task->status != DownloadTask::Completed)
        return true;
    const EngineOwner *o = owner();
    // Without an owner the setting is unknown, and the torrent is kept as if seeding were on.
    if (!o || !o->disableSeeding()) {
        qDebug().noquote() << "[releaseTask] Seeding enabled, keeping Completed torrent active in memory:" << id;
        return false;
    }
    qWarning().noquote() << "[releaseTask] Seeding disabled, pausing Completed torrent before release:" << id;
    // Out of the session nothing moves: no rate is left on its row.
    task->speedBps = 0;
    task->uploadSpeedBps = 0;
    task->etaSeconds = -1;
    if (TorrentJob *tj = torrentJob(id); tj && tj->attached) {
        TorrentOps::applyTorrentState(tj->handle, false, false);
        takeTorrentOutOfSession(id, *tj);
    }
    return true;
}

// Removes the torrent but keeps its files. As in removeTorrentTask, the pending entry is made
// first and takes over the hold folder, so a later task for the same torrent can wait for the
// confirmation. The record is detached even when there is no session or valid handle.
void DownloadEngine::takeTorrentOutOfSession(qint64 id, TorrentJob &tj)
{
    if (torrent && tj.handle.is_valid()) {
        TorrentSession::PendingRemoval pending;
        pending.taskId = id;
        try {
            pending.hashes = tj.handle.info_hashes();
        } catch (...) {
        }
        pending.handle = tj.handle;
        pending.holdFolder = std::exchange(tj.holdFolder, QString());
        torrent->pendingRemovals.push_back(pending);
        TorrentOps::removeFromSession(*this, tj.handle, false);
    }
    detachTorrent(tj);
}

// Returns false when there is nothing to check: no such torrent task, torrent support off, or a
// torrent neither attached nor joining.
bool DownloadEngine::recheckTorrent(qint64 taskId)
{
    const DownloadTask *task = tasks.value(taskId, nullptr);
    TorrentJob *tj = task && task->isTorrent && torrent ? torrentJob(taskId) : nullptr;
    // A torrent still joining takes the check as it joins.
    if (!tj || !(tj->joining || (tj->attached && tj->handle.is_valid())))
        return false;
    TorrentOps::askForCheck(*this, taskId, *tj);
    // Set running whatever the task's status, because libtorrent does not check the files of a
    // paused torrent.
    if (tj->attached)
        TorrentOps::applyTorrentState(tj->handle, true, false);
    return true;
}

// True means only that libtorrent took the request, not that the peer answered. The port is
// checked before the cast to 16 bits, where 65537 would silently become 1.
bool DownloadEngine::connectTorrentPeer(qint64 taskId, const QString &host, int port)
{
    const TorrentJob *tj = torrent ? torrentJob(taskId) : nullptr;
    if (!tj || !tj->attached || !tj->handle.is_valid() || port < 1 || port > 65535)
        return false;
    try {
        lt::error_code ec;
        // Accepts a numeric IPv4 or IPv6 address only; a host name is not resolved and gives
        // false.
        const lt::address address = lt::make_address(host.toStdString(), ec);
        if (ec)
            return false;
        tj->handle.connect_peer(lt::tcp::endpoint(address, std::uint16_t(port)));
        return true;
    } catch (...) {
        return false;
    }
}

// Tests presence, not completeness: one byte of a large file is enough. Whether the data is right
// is left to the recheck.
bool DownloadEngine::torrentFilesExist(const QString &source, const QString &saveFolder, const QString &fileName,
                                       const QList<int> &filePriorities)
{
    if (source.isEmpty() || !QFileInfo(saveFolder).isDir())
        return false;
    const QDir folder(saveFolder);
    // The fallback answer when the file list is unknown: for a magnet link, an unreadable .torrent
    // file or an exception while going through the files.
    const bool targetExists = QFileInfo::exists(folder.filePath(fileName));
    if (isMagnet(source))
        return targetExists;
    const std::shared_ptr<lt::torrent_info> ti = loadTorrentFile(normaliseSource(source));
    if (!ti)
        return targetExists;
    try {
        for (const RenamedFile &file : renamedFiles(*ti, fileName)) {
            // Priorities go by file index, and a list that is too short means the default. With
            // {1, 0} and three files, file 1 is skipped and file 2 is expected on disk.
            if (filePriorities.value(file.index, kDefaultPriority) == 0)
                continue; // skipped: never written
            const QFileInfo info(folder.filePath(file.path));
            if (!info.isFile())
                return false;
            // libtorrent creates empty files as they are; any other file holds data.
            if (file.size > 0 && info.size() < 1)
                return false;
        }
        // Also reached when each file is skipped: nothing is wanted, so nothing is missing.
        return true;
    } catch (...) {
        return targetExists;
    }
}
