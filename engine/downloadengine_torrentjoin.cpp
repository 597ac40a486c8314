// A torrent task joining the session, on the GUI thread: the parameters built from its resume
// data or its source, the add (a torrent of many files is handed to libtorrent's thread from a
// hand-over thread and joins when its add_torrent_alert comes), what changed meanwhile,
// renaming to the task's name, and the wait for the same torrent of another task to leave.

#include "downloadengine.h"

#include "database.h"
#include "httpjob.h"
#include "torrentsession.h"

#include <libtorrent/error_code.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/read_resume_data.hpp>

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

using namespace torrentdetail;

namespace {

// Whether anything of a torrent is on disk: the task's name in its folder (the torrent renamed
// to it), or one of the torrent's files as the torrent names them. Without metadata only the
// task's name can be looked for.
bool torrentDataOnDisk(const DownloadTask &task, const std::shared_ptr<const lt::torrent_info> &info)
{
    const QDir folder(task.savePath);
    if (!task.filename.isEmpty() && QFileInfo::exists(folder.filePath(task.filename)))
        return true;
    if (!info)
        return false;
    const lt::file_storage &files = info->files();
    for (const lt::file_index_t index : files.file_range()) {
        if (!files.pad_file_at(index) && QFileInfo::exists(folder.filePath(QString::fromStdString(files.file_path(index)))))
            return true;
    }
    return false;
}

// The parameters that add a task's torrent to the session. Metadata the task's files were
// listed from out of the session is taken from `cache` instead of being parsed again.
lt::add_torrent_params addParamsFor(const DownloadTask &task, Database *db, StoredInfoCache &cache, bool &fromResumeData)
{
    lt::add_torrent_params params;
    fromResumeData = false;
    if (!task.resumeData.isEmpty()) {
        const QByteArray raw = QByteArray::fromBase64(task.resumeData.toLatin1());
        lt::error_code ec;
        lt::add_torrent_params restored = lt::read_resume_data(lt::span<const char>(raw.constData(), raw.size()), ec);
        if (ec) {
            qWarning().noquote() << "[Torrent ResumeData] Failed to read resume data:"
                                 << QString::fromStdString(ec.message());
        } else {
            params = std::move(restored);
            fromResumeData = true;
        }
    }

    const bool magnet = isMagnet(task.url);
    if (fromResumeData) {
        if (!params.ti)
            params.ti = cache.take(task.id, keptSource(params.info_hashes));
        if (!params.ti)
            params.ti = keptTorrentInfo(db, task.id, params.info_hashes);
        if (!magnet && !params.ti)
            params.ti = cache.take(task.id, fileSource(task));
        if (!magnet && !params.ti) {
            if (std::shared_ptr<lt::torrent_info> ti = loadTorrentFile(normaliseSource(task.url)))
                params.ti = std::move(ti);
        }
    } else if (magnet) {
        try {
            lt::error_code ec;
            lt::parse_magnet_uri(task.url.toStdString(), params, ec);
            if (ec)
                throw lt::system_error(ec);
        } catch (const std::exception &e) {
            qWarning().noquote() << "[Torrent] Failed to parse magnet URI for task" << task.id << ":" << e.what();
        } catch (...) {
            qWarning().noquote() << "[Torrent] Failed to parse magnet URI for task" << task.id << ":"
                                 << "(unknown error)";
        }
    } else {
        if (std::shared_ptr<lt::torrent_info> ti = cache.take(task.id, fileSource(task)))
            params.ti = std::move(ti);
        else if (std::shared_ptr<lt::torrent_info> read = loadTorrentFile(normaliseSource(task.url)))
            params.ti = std::move(read);
        else
            qWarning().noquote() << "[Torrent] Failed to load .torrent for task" << task.id << ":"
                                 << "Not a bencoded torrent file";
    }

    params.save_path = task.savePath.toStdString();
    params.flags &= ~lt::torrent_flags::auto_managed;
    // A hold (below) is never carried over from resume data written while it lasted.
    params.flags &= ~lt::torrent_flags::upload_mode;
    if (task.sequential)
        params.flags |= lt::torrent_flags::sequential_download;
    else
        params.flags &= ~lt::torrent_flags::sequential_download;

    // The task's file choice is the newest (it is stored with every change); without one the
    // resume data's; otherwise every file.
    if (task.filePriorities.isEmpty() && fromResumeData && !params.file_priorities.empty())
        return params;
    params.file_priorities.clear();
    // libtorrent applies the piece priorities of resume data after the file priorities: those
    // written under an older choice would keep the pieces of a file ticked since at 0 (the
    // torrent then counts as finished without them). The choice alone decides.
    params.piece_priorities.clear();
    if (!task.filePriorities.isEmpty()) {
        params.file_priorities = priorityVector(task.filePriorities);
    } else {
        const int count = params.ti ? params.ti->num_files() : 4;
        params.file_priorities.assign(std::size_t(count), lt::download_priority_t(std::uint8_t(kDefaultPriority)));
    }
    return params;
}

} // namespace

namespace {
// The type of a join's ticket in a torrent's user data: never made, only its pointer compared.
struct JoinTicket;
} // namespace

lt::client_data_t TorrentOps::joinTicketData(quint64 ticket)
{
    return lt::client_data_t(reinterpret_cast<JoinTicket *>(quintptr(ticket)));
}

quint64 TorrentOps::joinTicketOf(const lt::client_data_t &data)
{
    return quint64(reinterpret_cast<quintptr>(data.get<JoinTicket>()));
}

bool TorrentOps::stillLeaving(const DownloadEngine &engine, const lt::info_hash_t &hashes)
{
    const TorrentSession *ts = engine.torrent.get();
    if (!ts)
        return false;
    const bool removing = std::any_of(ts->pendingRemovals.cbegin(), ts->pendingRemovals.cend(),
                                      [&](const TorrentSession::PendingRemoval &pending) {
                                          return sameTorrent(pending.hashes, hashes);
                                      });
    return removing || std::any_of(ts->joins.cbegin(), ts->joins.cend(), [&](const TorrentSession::Join &join) {
        if (!sameTorrent(join.hashes, hashes))
            return false;
        const TorrentJob *tj = engine.torrentJob(join.taskId);
        return !tj || !tj->joining || tj->joining->ticket != join.ticket;
    });
}

QString TorrentOps::joinedSession(DownloadEngine &engine, DownloadTask *task, TorrentJob &tj,
                                  const lt::torrent_handle &handle, const TorrentJob::Joining &facts, bool run,
                                  const char *op)
{
    const qint64 id = task->id;
    // libtorrent hands back the torrent it already has: another task may hold it.
    const qint64 holder = taskIdForHandle(engine, handle);
    if (holder > 0 && holder != id)
        return QStringLiteral("Failed to load torrent: another task already holds this torrent.");
    tj.handle = handle;
    tj.attached = true;
    engine.torrent->handleTasks[handle] = id;
    tj.metadataApplied = false;
    const bool checkAsked = tj.phase == TorrentJob::Phase::CheckAsked;
    tj.storedCurrent = task->status == DownloadTask::Completed && facts.fromResumeData
        && tj.phase == TorrentJob::Phase::Settled;
    engine.applyTorrentRenaming(task, tj);
    if (checkAsked && task->status == DownloadTask::Completed)
        qDebug().noquote() << "[TORRENT VERIFY] Recheck Triggered: YES (finished torrent, resume data short of it) in"
                           << op;
    else if (tj.phase == TorrentJob::Phase::CheckAsked || tj.phase == TorrentJob::Phase::Checking)
        qDebug().noquote() << "[TORRENT VERIFY] Recheck Triggered: YES (missing resume data with progress) in" << op;
    if (HttpJob *job = engine.liveJob(id); job && engine.torrentNeedsLook(id, *job))
        engine.torrent->attention.insert(id);
    // A check asked for is issued by the per-torrent step, which then runs the torrent.
    applyTorrentState(handle, run && !checkAsked, false);
    return QString();
}

void TorrentOps::onTorrentJoined(DownloadEngine &engine, quint64 ticket, const lt::torrent_handle &handle,
                                 const QString &error)
{
    TorrentSession *torrent = engine.torrent.get();
    if (!torrent)
        return;
    auto found = std::find_if(torrent->joins.begin(), torrent->joins.end(),
                              [ticket](const TorrentSession::Join &join) { return join.ticket == ticket; });
    if (found == torrent->joins.end())
        return; // added in one call, or by an earlier session
    const TorrentSession::Join join = *found;
    torrent->joins.erase(found);
    DownloadTask *task = engine.tasks.value(join.taskId, nullptr);
    TorrentJob *tj = task ? engine.torrentJob(join.taskId) : nullptr;
    if (!tj || !tj->joining || tj->joining->ticket != ticket) {
        // The task left, or was reset, while its torrent was being added: the torrent leaves too,
        // and a task waiting for the same torrent joins once it has gone.
        if (error.isEmpty() && handle.is_valid() && taskIdForHandle(engine, handle) < 1) {
            TorrentSession::PendingRemoval pending;
            pending.taskId = join.taskId;
            pending.hashes = join.hashes;
            pending.handle = handle;
            torrent->pendingRemovals.push_back(pending);
            removeFromSession(engine, handle, false);
        } else {
            engine.attachAfterRemovals();
        }
        return;
    }
    const TorrentJob::Joining facts = *std::exchange(tj->joining, std::nullopt);
    QString failure = error.isEmpty() ? QString() : QStringLiteral("Failed to load torrent: ") + error;
    try {
        if (failure.isEmpty())
            failure = joinedSession(engine, task, *tj, handle, facts, engine.torrentShouldRun(task), "joined");
        // What changed while it was being added.
        if (failure.isEmpty() && task->sequential != facts.sequential) {
            if (task->sequential)
                handle.set_flags(lt::torrent_flags::sequential_download);
            else
                handle.unset_flags(lt::torrent_flags::sequential_download);
        }
        if (failure.isEmpty() && task->filePriorities != facts.choice && !task->filePriorities.isEmpty()) {
            handle.prioritize_files(priorityVector(task->filePriorities));
            choiceSent(engine, join.taskId, *tj);
        }
    } catch (const std::exception &e) {
        failure = QStringLiteral("Failed to load torrent: ") + QString::fromLocal8Bit(e.what());
    }
    if (!failure.isEmpty()) {
        qWarning().noquote() << "[DownloadEngine] ERROR: task" << join.taskId << "could not join the session:" << failure;
        engine.failAttachment(task, *tj, failure);
    }
    emit engine.taskUpdated(join.taskId);
}

void TorrentJobDeleter::operator()(TorrentJob *job) const
{
    delete job;
}

TorrentJob *DownloadEngine::torrentJob(qint64 id) const
{
    HttpJob *job = liveJob(id);
    return job ? job->torrent.get() : nullptr;
}

TorrentJob &DownloadEngine::torrentJobOf(HttpJob &job)
{
    if (!job.torrent)
        job.torrent.reset(new TorrentJob);
    return *job.torrent;
}

void DownloadEngine::detachTorrent(TorrentJob &tj)
{
    if (torrent && tj.attached) {
        const auto found = torrent->handleTasks.find(tj.handle);
        const HttpJob *holder = found != torrent->handleTasks.end() ? anyJob(found->second) : nullptr;
        if (holder && holder->torrent.get() == &tj)
            torrent->handleTasks.erase(found);
    }
    tj.handle = lt::torrent_handle();
    tj.attached = false;
    tj.joining.reset();
    tj.held = false;
    tj.choicesApplying = 0;
    tj.storedCurrent = false;
    tj.magnetSeenMs.reset();
    tj.phase = TorrentJob::Phase::Settled;
    tj.renamedTo.reset();
}

void DownloadEngine::attachTorrent(DownloadTask *task, bool run, const char *op)
{
    const qint64 id = task->id;
    HttpJob *job = liveJob(id);
    if (!job || !torrent)
        return;
    TorrentJob &tj = torrentJobOf(*job);
    // Being added already: it joins as the task then is.
    if (tj.joining)
        return;
    bool fromResumeData = false;
    lt::add_torrent_params params = addParamsFor(*task, database(), storedInfoCache(), fromResumeData);
    // In the session libtorrent holds the metadata.
    storedInfoCache().drop(id);
    // Progress without resume data is checked against the disk, but only when something of the
    // torrent is there: a torrent whose files were never created has nothing to check.
    const bool progressToCheck = task->downloadedBytes >= 1 && !fromResumeData && torrentDataOnDisk(*task, params.ti);
    // A finished torrent whose resume data was saved before its last pieces came (or before a
    // file was unticked) is checked against the disk before it runs: nothing it has is fetched
    // again.
    const bool completionToCheck = task->status == DownloadTask::Completed && fromResumeData
        && !resumeHoldsWantedPieces(params);
    // Checked as it joins (see TorrentJob::Phase): a task whose check a stop cut short, a reset
    // duplicate, and the two above. Without resume data libtorrent checks whatever is on disk
    // as the torrent joins; with it, the check waits until libtorrent has read it, and the
    // torrent joins paused, so that it asks no peer for a piece before the check.
    TorrentJob::Phase phase = TorrentJob::Phase::Settled;
    if (task->status == DownloadTask::Resuming || task->checkPending || progressToCheck || completionToCheck)
        phase = fromResumeData ? TorrentJob::Phase::CheckAsked : TorrentJob::Phase::Checking;
    if (phase == TorrentJob::Phase::CheckAsked)
        params.flags |= lt::torrent_flags::paused;
    // A check asked for and not finished (a quit or a kill cut it short) starts again from the
    // first piece: the resume data written while it ran holds the pieces checked so far, which
    // libtorrent would take as had and go on from. Its file choice stays.
    if (task->checkPending && fromResumeData) {
        params.have_pieces.clear();
        params.verified_pieces.clear();
        params.flags &= ~lt::torrent_flags::seed_mode;
    }
    // What was just read is what is stored: nothing to save again until something changes.
    if (fromResumeData)
        params.flags &= ~lt::torrent_flags::need_save_resume;
    // The last save of its resume data at shutdown needs the database after the owner is gone.
    database();

    // The same torrent of another task is still leaving the session (its files may still be
    // being deleted): this one joins once that is confirmed.
    const lt::info_hash_t hashes = params.ti ? params.ti->info_hashes() : params.info_hashes;
    if (TorrentOps::stillLeaving(*this, hashes)) {
        qWarning().noquote() << "[TORRENT SESSION] Torrent is pending removal; task" << id
                             << "is added once the removal is confirmed.";
        tj.awaitingRemoval = hashes;
        return;
    }
    tj.awaitingRemoval.reset();

    if (params.ti) {
        fitChoice(*task, *params.ti);
        // A large torrent's metadata is written as it joins, not with its first resume data.
        TorrentOps::keepInfoElsewhere(*this, id, params.ti, !std::exchange(tj.keptInfoChecked, true));
    }
    // A magnet without metadata is held (see TorrentJob::held) until its name is chosen.
    tj.held = isMagnet(task->url) && !params.ti;
    if (tj.held) {
        tj.holdFolder = holdFolderFor(task->savePath, id);
        params.save_path = tj.holdFolder.toStdString();
        params.flags |= lt::torrent_flags::upload_mode;
    } else if (!tj.holdFolder.isEmpty() || QFileInfo::exists(holdFolderFor(task->savePath, id))) {
        // Left by an earlier run that ended while the torrent was held.
        removeHoldFolder(holdFolderFor(task->savePath, id));
        tj.holdFolder.clear();
    }

    tj.phase = phase;
    TorrentJob::Joining facts;
    facts.fromResumeData = fromResumeData;
    QString failure;
    try {
        lt::session *session = torrent->session.get();
        if (!session)
            throw std::runtime_error("the torrent session could not be started");
        if (params.ti && params.ti->num_files() >= filesJoinedAside) {
            // Added on libtorrent's thread, stopped until it has joined (see TorrentJob::joining).
            facts.ticket = ++torrent->lastJoinTicket;
            facts.choice = task->filePriorities;
            facts.sequential = task->sequential;
            const quint64 ticket = facts.ticket;
            params.flags |= lt::torrent_flags::paused;
            params.userdata = TorrentOps::joinTicketData(ticket);
            torrent->joins.push_back({ticket, id, hashes});
            tj.joining = std::move(facts);
            // Even handing it over copies the metadata, which for 100,000 files takes a while.
            // The pool is emptied before the session goes.
            torrent->handOvers.start([life = m_lifeline, session, ticket, params = std::move(params)]() mutable {
                try {
                    session->async_add_torrent(std::move(params));
                } catch (const std::exception &e) {
                    life->post([ticket, error = QString::fromLocal8Bit(e.what())](DownloadEngine *engine) {
                        TorrentOps::onTorrentJoined(*engine, ticket, lt::torrent_handle(), error);
                    });
                }
            });
            return;
        }
        const lt::torrent_handle handle = session->add_torrent(std::move(params));
        failure = TorrentOps::joinedSession(*this, task, tj, handle, facts, run, op);
    } catch (const std::exception &e) {
        qWarning().noquote() << "[DownloadEngine] ERROR: Failed to add torrent in" << QString::fromLatin1(op)
                                    + QLatin1Char(':')
                             << e.what();
        failure = QStringLiteral("Failed to load torrent: ") + QString::fromLocal8Bit(e.what());
    } catch (...) {
        qWarning().noquote() << "[DownloadEngine] ERROR: Failed to add torrent in" << op << "(unknown exception)";
        failure = QStringLiteral("Failed to load torrent: Unknown error.");
    }
    if (!failure.isEmpty())
        failAttachment(task, tj, failure);
}

void DownloadEngine::failAttachment(DownloadTask *task, TorrentJob &tj, const QString &failure)
{
    detachTorrent(tj);
    task->speedBps = 0;
    task->uploadSpeedBps = 0;
    failTask(task, failure);
}

void DownloadEngine::applyTorrentRenaming(DownloadTask *task, TorrentJob &tj)
{
    if (!tj.handle.is_valid())
        return;
    std::shared_ptr<const lt::torrent_info> ti;
    try {
        ti = tj.handle.torrent_file();
    } catch (...) {
        return;
    }
    if (!ti)
        return;
    const QString oldName = QString::fromStdString(ti->name());
    const QString newName = task->filename;
    // A placeholder is no name to keep: the metadata step names the task first.
    if (placeholderTaskName(newName) || tj.renamedTo == newName)
        return;
    // The torrent's own name and paths without anything to clean (as most are): nothing moves,
    // and 100,000 paths are not worked out for that.
    if (keepsItsPaths(*ti, newName)) {
        tj.renamedTo = newName;
        return;
    }
    const std::vector<RenamedFile> files = renamedFiles(*ti, newName);
    const lt::file_storage &fs = ti->files();
    try {
        bool logged = false;
        for (const RenamedFile &file : files) {
            const lt::file_index_t index(file.index);
            if (QString::fromStdString(fs.file_path(index)) == file.path)
                continue;
            if (!std::exchange(logged, true))
                qWarning().noquote() << "[TORRENT RENAME] Renaming torrent files from" << oldName << "to" << newName;
            tj.storedCurrent = false;
            tj.handle.rename_file(index, file.path.toStdString());
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << "[TORRENT RENAME] Failed:" << e.what();
        return;
    }
    if (files.size() == 1)
        task->filename = files.front().path;
    tj.renamedTo = task->filename;
}

void DownloadEngine::attachAfterRemovals()
{
    if (!torrent)
        return;
    // Receivers of the signals of an attachment may change the live table.
    const QList<qint64> ids = tasks.keys();
    for (qint64 id : ids) {
        DownloadTask *task = tasks.value(id, nullptr);
        TorrentJob *tj = task && task->isTorrent ? torrentJob(id) : nullptr;
        if (!tj || tj->attached || !tj->awaitingRemoval || !torrent)
            continue;
        if (TorrentOps::stillLeaving(*this, *tj->awaitingRemoval))
            continue;
        tj->awaitingRemoval.reset();
        attachTorrent(task, torrentShouldRun(task), "afterRemoval");
    }
}
