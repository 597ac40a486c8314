// The libtorrent session, on the GUI thread: made on a helper thread with the engine's settings,
// torn down when torrent support is switched off, the upload cap with its boost-seeding rule,
// completed torrents seeding or not, the one way a handle is run or stopped, the lookup of an
// alert's task, libtorrent's alert notification (called on its own thread, it only posts a
// queued pass) and the save of every torrent's resume data before the session ends.

#include "downloadengine.h"

#include "database.h"
#include "engineowner.h"
#include "httpjob.h"
#include "torrentsession.h"

#include <libtorrent/alert_types.hpp>
#include <libtorrent/session_params.hpp>

#include <QDebug>
#include <QElapsedTimer>

#include <algorithm>
#include <climits>
#include <future>
#include <mutex>
#include <set>

using namespace torrentdetail;

namespace {

constexpr int kTeardownResumeBudgetMs = 500;
constexpr int kAlertWaitMs = 100;
// Seconds without transfers after which libtorrent counts a torrent as inactive.
constexpr int kInactiveAfterSeconds = 5;

// The upload cap for a limit in bytes per second: 0 (none) below 1, at most INT_MAX.
int uploadCapFor(qint64 limit)
{
    if (limit < 1)
        return 0;
    return int(std::min<qint64>(limit, INT_MAX));
}

std::mutex sessionDiskMutex;
lt::disk_io_constructor_type sessionDisk;

} // namespace

void TorrentOps::setSessionDisk(lt::disk_io_constructor_type make)
{
    const std::lock_guard<std::mutex> lock(sessionDiskMutex);
    sessionDisk = std::move(make);
}

lt::settings_pack TorrentOps::sessionSettings(int initialCap, bool loopbackOnly)
{
    lt::settings_pack pack = lt::high_performance_seed();
    pack.set_int(lt::settings_pack::alert_mask, 91);
    pack.set_int(lt::settings_pack::connections_limit, 500);
    pack.set_int(lt::settings_pack::max_peerlist_size, 4000);
    pack.set_int(lt::settings_pack::active_downloads, 8);
    pack.set_int(lt::settings_pack::active_seeds, 4);
    pack.set_int(lt::settings_pack::active_limit, 16);
    pack.set_int(lt::settings_pack::active_checking, 8);
    pack.set_int(lt::settings_pack::stop_tracker_timeout, 1);
    pack.set_bool(lt::settings_pack::enable_dht, true);
    pack.set_bool(lt::settings_pack::enable_lsd, true);
    pack.set_int(lt::settings_pack::aio_threads, 8);
    pack.set_int(lt::settings_pack::checking_mem_usage, 2048);
    pack.set_int(lt::settings_pack::disk_io_write_mode, 0);
    pack.set_int(lt::settings_pack::disk_io_read_mode, 0);
    pack.set_int(lt::settings_pack::send_buffer_watermark, 524288);
    pack.set_int(lt::settings_pack::send_buffer_low_watermark, 16384);
    pack.set_int(lt::settings_pack::send_buffer_watermark_factor, 150);
    pack.set_int(lt::settings_pack::peer_turnover, 4);
    pack.set_int(lt::settings_pack::peer_turnover_cutoff, 90);
    // Kept off: libtorrent 2.0 then skips every check of files that came without usable
    // resume data, forced rechecks included, and such a torrent would fetch all its data again.
    pack.set_bool(lt::settings_pack::no_recheck_incomplete_resume, false);
    pack.set_int(lt::settings_pack::out_enc_policy, lt::settings_pack::pe_enabled);
    pack.set_int(lt::settings_pack::in_enc_policy, lt::settings_pack::pe_enabled);
    pack.set_int(lt::settings_pack::allowed_enc_level, lt::settings_pack::pe_both);
    pack.set_str(lt::settings_pack::listen_interfaces, "0.0.0.0:0,[::]:0");
    pack.set_int(lt::settings_pack::request_timeout, 60);
    pack.set_int(lt::settings_pack::peer_timeout, 120);
    // No torrent is auto-managed here (see applyTorrentState), so this only says how soon a
    // torrent without transfers counts as inactive, from when libtorrent stops stepping it
    // every second: thousands of seeding torrents joining at start would otherwise keep its
    // thread busy for the first minute.
    pack.set_int(lt::settings_pack::auto_manage_startup, kInactiveAfterSeconds);
    pack.set_int(lt::settings_pack::upload_rate_limit, initialCap);
    if (initialCap != 0)
        pack.set_int(lt::settings_pack::choking_algorithm, lt::settings_pack::rate_based_choker);
    if (loopbackOnly) {
        pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
        pack.set_bool(lt::settings_pack::enable_dht, false);
        pack.set_bool(lt::settings_pack::enable_lsd, false);
        pack.set_bool(lt::settings_pack::enable_upnp, false);
        pack.set_bool(lt::settings_pack::enable_natpmp, false);
        pack.set_bool(lt::settings_pack::enable_incoming_utp, false);
        pack.set_bool(lt::settings_pack::enable_outgoing_utp, false);
    }
    return pack;
}

qint64 TorrentOps::taskIdForHandle(const DownloadEngine &engine, const lt::torrent_handle &handle)
{
    const TorrentSession *ts = engine.torrent.get();
    if (!ts)
        return -1;
    const auto found = ts->handleTasks.find(handle);
    if (found == ts->handleTasks.end())
        return -1;
    const auto job = engine.jobs.find(found->second);
    if (job == engine.jobs.end() || job->second->parked)
        return -1;
    const TorrentJob *tj = job->second->torrent.get();
    return tj && tj->attached && tj->handle == handle ? found->second : -1;
}

// ---- SessionHolder ----

std::unique_ptr<lt::session> SessionHolder::make(const Maker &maker)
{
    try {
        return maker();
    } catch (const std::exception &e) {
        qWarning().noquote() << "[TORRENT SESSION] Could not create the session:" << e.what();
    } catch (...) {
        qWarning().noquote() << "[TORRENT SESSION] Could not create the session";
    }
    return nullptr;
}

void SessionHolder::start(Maker maker)
{
    m_session.reset();
    m_maker = std::move(maker);
    m_making = std::async(std::launch::async, [maker = m_maker] { return make(maker); });
}

lt::session *SessionHolder::get()
{
    if (m_making.valid()) {
        m_session = m_making.get();
        if (!m_session && m_maker)
            m_session = make(m_maker); // once more, here
        m_maker = nullptr;
    }
    return m_session.get();
}

void TorrentOps::applyTorrentState(const lt::torrent_handle &handle, bool run, bool recheck)
{
    if (!handle.is_valid())
        return;
    try {
        handle.unset_flags(lt::torrent_flags::auto_managed);
        if (recheck)
            handle.force_recheck();
        if (run) {
            // A torrent stopped by an error only restarts once the error is cleared.
            handle.clear_error();
            handle.resume();
        } else {
            handle.pause();
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << "[Torrent] Could not change a torrent's state:" << e.what();
    }
}

void TorrentOps::endWriteStop(const lt::torrent_handle &handle)
{
    // After a failed write to a full or read-only disk libtorrent only uploads; a start asks it
    // to write again (it stops once more when the disk still refuses).
    try {
        if (handle.is_valid())
            handle.unset_flags(lt::torrent_flags::upload_mode);
    } catch (...) {
    }
}

void DownloadEngine::TorrentSessionDeleter::operator()(TorrentSession *ts) const
{
    if (!ts)
        return;
    if (ts->session) {
        try {
            ts->session->set_alert_notify({});
            ts->session->pause();
        } catch (...) {
        }
    }
    // libtorrent's destructor waits for its threads to end.
    delete ts;
}

// ---- the session ----

bool DownloadEngine::torrentSupportEnabled() const
{
    return torrent != nullptr;
}

void DownloadEngine::setTorrentLoopbackOnly(bool loopbackOnly)
{
    torrentLoopbackOnly = loopbackOnly;
}

int DownloadEngine::torrentListenPort() const
{
    if (!torrent || !torrent->session)
        return 0;
    try {
        return torrent->session->listen_port();
    } catch (...) {
        return 0;
    }
}

void DownloadEngine::setTorrentSupportEnabled(bool enabled)
{
    if (enabled == (torrent != nullptr))
        return;
    if (enabled) {
        const int initialCap = uploadCapFor(torrentUploadLimit);
        std::unique_ptr<TorrentSession, TorrentSessionDeleter> created(new TorrentSession);
        // Made with its settings in place, so nothing starts with the defaults first, and
        // with the alert notification armed before anything can post an alert.
        const lt::settings_pack pack = TorrentOps::sessionSettings(initialCap, torrentLoopbackOnly);
        std::function<void()> notify = alertNotifier(created->notifyPosted);
        lt::session_params params(pack);
        {
            const std::lock_guard<std::mutex> lock(sessionDiskMutex);
            if (sessionDisk)
                params.disk_io_constructor = sessionDisk;
        }
        created->session.start([params = std::move(params), notify] {
            auto session = std::make_unique<lt::session>(params);
            session->set_alert_notify(notify);
            return session;
        });
        torrent = std::move(created);
        appliedUploadCap = initialCap;
        // A torrent left running meanwhile counts for the upload cap from now on.
        for (const DownloadTask *task : std::as_const(tasks)) {
            if (task->isTorrent && DownloadTask::isRunningStatus(task->status))
                torrent->attention.insert(task->id);
        }
        return;
    }

    persistAllTorrentResumeData(kTeardownResumeBudgetMs);
    if (!torrent)
        return;
    try {
        if (torrent->session)
            torrent->session->pause();
    } catch (...) {
    }
    // Receivers of the signals may change the live table: walk the ids of the start.
    const QList<qint64> ids = tasks.keys();
    for (qint64 id : ids) {
        DownloadTask *task = tasks.value(id, nullptr);
        if (!task || !task->isTorrent)
            continue;
        if (task->status != DownloadTask::Preparing && task->status != DownloadTask::Downloading
            && task->status != DownloadTask::Reconnecting && task->status != DownloadTask::Resuming)
            continue;
        task->status = DownloadTask::Paused;
        task->speedBps = 0;
        task->uploadSpeedBps = 0;
        if (Database *db = database())
            db->saveTask(task);
        emit taskStateChanged(id);
        emit taskUpdated(id);
    }
    for (auto &entry : jobs) {
        if (TorrentJob *tj = entry.second->torrent.get())
            detachTorrent(*tj);
    }
    // Pending removals and the statuses not yet used go with the session.
    torrent.reset();
}

std::function<void()> DownloadEngine::alertNotifier(const std::shared_ptr<std::atomic<bool>> &posted) const
{
    // Called on libtorrent's thread when its alert queue stops being empty: one queued pass
    // at a time, through the lifeline (nothing once the engine is shutting down).
    std::weak_ptr<EngineLifeline> life = m_lifeline;
    return [posted, life] {
        const std::shared_ptr<EngineLifeline> lifeline = life.lock();
        if (!lifeline || posted->exchange(true))
            return;
        if (!lifeline->post([posted](DownloadEngine *engine) {
                posted->store(false);
                engine->torrentAlertPass(false);
            }))
            posted->store(false);
    };
}

void DownloadEngine::setTorrentUploadLimit(qint64 bytesPerSecond)
{
    torrentUploadLimit = std::max<qint64>(bytesPerSecond, 0);
    updateTorrentUploadRate();
}

void DownloadEngine::setTorrentUploadBoostSeeding(bool boost)
{
    boostSeeding = boost;
    updateTorrentUploadRate();
}

void DownloadEngine::updateTorrentUploadRate()
{
    if (!torrent)
        return;
    // Every running torrent is on the tick's list of torrents to look at.
    bool downloading = false;
    for (const qint64 id : torrent->attention) {
        const DownloadTask *task = tasks.value(id, nullptr);
        if (task && task->isTorrent && task->status == DownloadTask::Downloading) {
            downloading = true;
            break;
        }
    }
    const int cap = (torrentUploadLimit < 1 || (boostSeeding && !downloading)) ? 0 : uploadCapFor(torrentUploadLimit);
    if (cap == appliedUploadCap)
        return;
    lt::settings_pack pack;
    pack.set_int(lt::settings_pack::upload_rate_limit, cap);
    if (cap != 0) {
        pack.set_int(lt::settings_pack::choking_algorithm, lt::settings_pack::rate_based_choker);
    } else {
        pack.set_int(lt::settings_pack::choking_algorithm, lt::settings_pack::fixed_slots_choker);
        pack.set_int(lt::settings_pack::unchoke_slots_limit, -1);
    }
    if (!torrent->session)
        return;
    try {
        torrent->session->apply_settings(std::move(pack));
    } catch (const std::exception &e) {
        qWarning().noquote() << "[TORRENT SESSION] Could not apply the upload cap:" << e.what();
        return;
    }
    appliedUploadCap = cap;
}

void DownloadEngine::pauseAllCompletedTorrents()
{
    for (const auto &entry : jobs) {
        const TorrentJob *tj = entry.second->torrent.get();
        if (tj && tj->attached && !entry.second->parked && entry.second->task->status == DownloadTask::Completed)
            TorrentOps::applyTorrentState(tj->handle, false, false);
    }
}

void DownloadEngine::resumeAllCompletedTorrents()
{
    for (const auto &entry : jobs) {
        const TorrentJob *tj = entry.second->torrent.get();
        if (tj && tj->attached && !entry.second->parked && entry.second->task->status == DownloadTask::Completed)
            TorrentOps::applyTorrentState(tj->handle, true, false);
    }
}

bool DownloadEngine::torrentShouldRun(const DownloadTask *task) const
{
    if (!task)
        return false;
    switch (task->status) {
    case DownloadTask::Queued:
    case DownloadTask::Paused:
    case DownloadTask::Failed:
    case DownloadTask::Cancelled:
        return false;
    case DownloadTask::Completed: {
        const EngineOwner *o = owner();
        return o ? !o->disableSeeding() : true;
    }
    default:
        return true;
    }
}

void DownloadEngine::persistAllTorrentResumeData(int timeoutMs)
{
    if (!torrent || !torrent->session)
        return;
    lt::session &session = *torrent->session.get();
    Database *db = database();
    // Every row saved here shares one transaction, and so one sync of the disk.
    bool began = false;
    bool inTransaction = false;
    // The torrents asked for their resume data here, until they answer.
    std::set<lt::torrent_handle> asked;

    // Takes up the answers among the alerts popped now (waiting up to `waitMs` for the first).
    const auto takeAnswers = [&](int waitMs) {
        if (waitMs > 0)
            session.wait_for_alert(lt::milliseconds(waitMs));
        std::vector<lt::alert *> alerts;
        session.pop_alerts(&alerts);
        // The data is taken out of the alerts before anything is saved: no alert pointer is
        // kept across a call that could pop alerts again.
        struct Answer {
            lt::torrent_handle handle;
            lt::info_hash_t hashes;
            lt::add_torrent_params params;
            enum Kind { Resume, Failed, Removed, Deleted } kind;
        };
        std::vector<Answer> answers;
        for (lt::alert *a : alerts) {
            if (auto *rd = lt::alert_cast<lt::save_resume_data_alert>(a))
                answers.push_back({rd->handle, {}, std::move(rd->params), Answer::Resume});
            else if (auto *rf = lt::alert_cast<lt::save_resume_data_failed_alert>(a))
                answers.push_back({rf->handle, {}, {}, Answer::Failed});
            else if (auto *rm = lt::alert_cast<lt::torrent_removed_alert>(a))
                answers.push_back({rm->handle, rm->info_hashes, {}, Answer::Removed});
            else if (auto *dl = lt::alert_cast<lt::torrent_deleted_alert>(a))
                answers.push_back({dl->handle, dl->info_hashes, {}, Answer::Deleted});
            else if (auto *df = lt::alert_cast<lt::torrent_delete_failed_alert>(a))
                answers.push_back({df->handle, df->info_hashes, {}, Answer::Deleted});
        }
        for (Answer &answer : answers) {
            switch (answer.kind) {
            case Answer::Resume:
                if (!began && db) {
                    began = true;
                    inTransaction = db->beginTransaction();
                }
                TorrentOps::storeResumeData(*this, answer.handle, std::move(answer.params));
                asked.erase(answer.handle);
                break;
            case Answer::Failed:
                asked.erase(answer.handle);
                break;
            case Answer::Removed:
                // Confirmations of removals are never lost, or the torrent could not be added
                // again in this run.
                TorrentOps::forgetPendingRemoval(*this, answer.handle, answer.hashes, TorrentOps::PendingEvent::Removed);
                break;
            case Answer::Deleted:
                TorrentOps::forgetPendingRemoval(*this, answer.handle, answer.hashes, TorrentOps::PendingEvent::Deleted);
                break;
            }
        }
    };

    // Answers already posted (to the progress tick's requests) are stored first, so that every
    // answer that follows is one asked for here.
    takeAnswers(0);
    // Only the torrents whose resume data changed since it was last saved, read in one query:
    // asking each torrent in turn would hold this thread for seconds with thousands seeding.
    std::vector<lt::torrent_status> changed;
    try {
        changed = session.get_torrent_status(
            [](const lt::torrent_status &st) { return st.has_metadata && st.need_save_resume; }, lt::status_flags_t{});
    } catch (...) {
    }
    takeAnswers(0);
    for (const lt::torrent_status &st : changed) {
        if (!torrent)
            break;
        const qint64 id = TorrentOps::taskIdForHandle(*this, st.handle);
        const TorrentJob *tj = id > 0 ? torrentJob(id) : nullptr;
        // A finished torrent joined with what is stored needs no save until it moves a byte.
        if (!tj || !tj->attached || !(tj->handle == st.handle) || tj->storedCurrent)
            continue;
        try {
            tj->handle.save_resume_data(lt::torrent_handle::save_info_dict);
            asked.insert(tj->handle);
        } catch (...) {
        }
    }

    QElapsedTimer clock;
    clock.start();
    while (!asked.empty() && clock.elapsed() < timeoutMs && torrent)
        takeAnswers(kAlertWaitMs);

    if (inTransaction && !db->commitTransaction())
        qWarning().noquote() << "[DownloadEngine] the resume data saved at shutdown could not be committed";
}
