// Resume data and kept metadata of torrent tasks, on the GUI thread: libtorrent's answers kept
// in the task and its row, the metadata of a large torrent kept once beside the row (written on
// a hand-over thread as the torrent joins), and where metadata read out of the session came
// from.

#include "downloadengine.h"

#include "database.h"
#include "torrentsession.h"

#include <libtorrent/error_code.hpp>
#include <libtorrent/write_resume_data.hpp>

#include <QDebug>
#include <QTimer>

#include <utility>

namespace torrentdetail {

QByteArray infoHashText(const lt::info_hash_t &hashes)
{
    if (hashes.has_v1())
        return QByteArray(reinterpret_cast<const char *>(hashes.v1.data()), qsizetype(hashes.v1.size())).toHex();
    if (hashes.has_v2())
        return QByteArray(reinterpret_cast<const char *>(hashes.v2.data()), qsizetype(hashes.v2.size())).toHex();
    return {};
}

bool keepTorrentInfo(Database *db, qint64 id, const lt::torrent_info &ti, bool checkKept)
{
    if (!db || !ti.is_valid() || ti.info_section().size() < kSeparateInfoBytes)
        return false;
    const QByteArray hash = infoHashText(ti.info_hashes());
    if (hash.isEmpty())
        return false;
    const auto section = ti.info_section();
    const QByteArray bytes = QByteArray::fromRawData(section.data(), qsizetype(section.size()));
    // A kept copy under the right name may still be damaged (a reading refuses it): once a run
    // it is compared with the good metadata in hand, and replaced when it differs.
    return db->keepTorrentInfo(id, hash, bytes, checkKept);
}

std::shared_ptr<lt::torrent_info> keptTorrentInfo(Database *db, qint64 id, const lt::info_hash_t &hashes)
{
    if (!db || !(hashes.has_v1() || hashes.has_v2()) || db->torrentInfoHash(id) != infoHashText(hashes))
        return nullptr;
    return parseKeptTorrentInfo(id, db->loadTorrentInfo(id), hashes);
}

std::shared_ptr<lt::torrent_info> parseKeptTorrentInfo(qint64 id, const QByteArray &info, const lt::info_hash_t &hashes)
{
    if (info.isEmpty())
        return nullptr;
    // Read as a torrent file whose only entry is the info dictionary.
    const QByteArray file = QByteArrayLiteral("d4:info") + info + QByteArrayLiteral("e");
    lt::error_code ec;
    auto ti = std::make_shared<lt::torrent_info>(lt::span<const char>(file.constData(), file.size()), ec, lt::from_span);
    if (ec || !ti->is_valid() || !sameTorrent(ti->info_hashes(), hashes)) {
        qWarning().noquote() << "[Torrent] The kept metadata of task" << id << "is not its torrent's";
        return nullptr;
    }
    return ti;
}

// What names the kept copy of a torrent's metadata in the cache of stored metadata.
QByteArray keptSource(const lt::info_hash_t &hashes)
{
    return QByteArrayLiteral("kept:") + infoHashText(hashes);
}

// What names a task's .torrent file, as it is now, in the cache of stored metadata.
QByteArray fileSource(const DownloadTask &task)
{
    const QByteArray stamp = torrentFileStamp(normaliseSource(task.url));
    return stamp.isEmpty() ? QByteArray() : QByteArrayLiteral("file:") + stamp;
}

// Resume data that holds every piece of the files its priorities want (pad and empty files
// aside). Without the torrent's metadata there is nothing to tell: true.
bool resumeHoldsWantedPieces(const lt::add_torrent_params &params)
{
    if (!params.ti || !params.ti->is_valid())
        return true;
    if (params.flags & lt::torrent_flags::seed_mode)
        return true;
    try {
        const auto &choice = params.file_priorities;
        return holdsWantedPieces(params.ti->files(), params.have_pieces, [&choice](int index) {
            return std::size_t(index) >= choice.size() || choice[std::size_t(index)] != lt::dont_download;
        });
    } catch (...) {
        return false;
    }
}

} // namespace torrentdetail

using namespace torrentdetail;

QString TorrentOps::resumeDataText(const lt::add_torrent_params &params)
{
    const std::vector<char> buffer = lt::write_resume_data_buf(params);
    return QString::fromLatin1(QByteArray(buffer.data(), qsizetype(buffer.size())).toBase64());
}

void TorrentOps::storeResumeData(DownloadEngine &engine, const lt::torrent_handle &handle, lt::add_torrent_params params)
{
    const qint64 id = taskIdForHandle(engine, handle);
    DownloadTask *task = id > 0 ? engine.tasks.value(id, nullptr) : nullptr;
    if (!task)
        return;
    Database *db = engine.database();
    // Metadata of 100,000 files is megabytes: written once, not with every save. Its file
    // choice is the row's own (which a start prefers to the resume data's) and is not written
    // twice either.
    // A finishing torrent goes on once the data holds every piece it wants (an answer to an
    // earlier request may not); without it, it asks again.
    TorrentJob *tj = engine.torrentJob(id);
    const bool finishing = tj && tj->phase == TorrentJob::Phase::AwaitingData;
    const bool holdsWanted = finishing && resumeHoldsWantedPieces(params);
    const bool checkKept = tj && !std::exchange(tj->keptInfoChecked, true);
    // What is kept is written anew: a reading of the kept copy is not used again.
    engine.storedInfoCache().drop(id);
    // While the metadata is still being written as the torrent joined, this save carries it.
    if (params.ti && engine.keepingTorrentInfo.count(id) == 0 && keepTorrentInfo(db, id, *params.ti, checkKept)) {
        if (task->filePriorities.size() == params.ti->num_files())
            params.file_priorities.clear();
        params.ti.reset();
    }
    task->resumeData = resumeDataText(params);
    if (db)
        db->saveTask(task);
    if (!finishing || engine.tasks.value(id, nullptr) != task || engine.torrentJob(id) != tj)
        return;
    if (holdsWanted) {
        // The answer does not wait for libtorrent's writes: the files are synced once it has
        // written all it holds (a file may not even exist before), which its cache_flushed_alert
        // tells.
        tj->phase = TorrentJob::Phase::Flushing;
        try {
            handle.flush_cache();
        } catch (...) {
            tj->phase = TorrentJob::Phase::Settled;
        }
        return;
    }
    try {
        handle.save_resume_data(lt::torrent_handle::save_info_dict);
    } catch (...) {
        tj->phase = TorrentJob::Phase::Settled;
    }
}

void TorrentOps::keepInfoElsewhere(DownloadEngine &engine, qint64 id, std::shared_ptr<const lt::torrent_info> ti,
                                   bool checkKept)
{
    Database *db = engine.database();
    const QString file = db ? db->fileName() : QString();
    if (file.isEmpty() || !engine.torrent) {
        keepTorrentInfo(db, id, *ti, checkKept);
        return;
    }
    if (!ti->is_valid() || ti->info_section().size() < kSeparateInfoBytes)
        return;
    const QByteArray hash = infoHashText(ti->info_hashes());
    if (hash.isEmpty())
        return;
    engine.keepingTorrentInfo.insert(id);
    // Begun once this turn has ended: a row saved in this turn (the task's, as it starts) does
    // not wait for this write of megabytes. The metadata is not even copied on this thread:
    // megabytes take tens of milliseconds on a busy machine, and the info section never changes
    // once read (a rename in the session changes the file list only).
    QTimer::singleShot(0, &engine, [&engine, id, file, hash, checkKept, ti = std::move(ti)] {
        if (!engine.torrent) {
            engine.keepingTorrentInfo.erase(id);
            return;
        }
        engine.torrent->handOvers.start([life = engine.m_lifeline, id, file, hash, checkKept, ti] {
            const auto section = ti->info_section();
            const QByteArray info = QByteArray::fromRawData(section.data(), qsizetype(section.size()));
            const bool kept = Database::keepTorrentInfoAside(file, id, hash, info, checkKept);
            life->post([id, kept](DownloadEngine *engine) {
                engine->keepingTorrentInfo.erase(id);
                if (!kept)
                    qWarning().noquote() << "[Torrent] Could not keep the metadata of task" << id << "beside its row";
            });
        });
    });
}
