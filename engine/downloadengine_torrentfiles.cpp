// The files of torrent tasks, on the GUI thread: the files tab's listing and progress (a large
// torrent's listing, and the progress of one in the session, read on a thread of file reads),
// the metadata of tasks out of the session parsed once in a run, and the file choice kept with
// the task and applied to its torrent (and applied again when libtorrent holds another).

#include "downloadengine.h"

#include "database.h"
#include "engineowner.h"
#include "httpjob.h"
#include "torrentsession.h"

#include <libtorrent/error_code.hpp>
#include <libtorrent/read_resume_data.hpp>

#include <QDebug>
#include <QTimer>
#include <QVariantMap>

#include <algorithm>

using namespace torrentdetail;

std::shared_ptr<const lt::torrent_info> StoredInfoCache::find(qint64 id, const QByteArray &source) const
{
    const auto found = m_entries.find(id);
    return found != m_entries.end() && found->second.source == source ? found->second.ti : nullptr;
}

std::shared_ptr<lt::torrent_info> StoredInfoCache::take(qint64 id, const QByteArray &source)
{
    const auto found = m_entries.find(id);
    if (found == m_entries.end() || found->second.source != source)
        return nullptr;
    std::shared_ptr<lt::torrent_info> ti = std::move(found->second.ti);
    drop(id);
    // Still read elsewhere: the session gets a copy of its own.
    if (ti && ti.use_count() > 1)
        ti = std::make_shared<lt::torrent_info>(*ti);
    return ti;
}

void StoredInfoCache::insert(qint64 id, const QByteArray &source, std::shared_ptr<lt::torrent_info> ti)
{
    constexpr std::size_t kMaxEntries = 4;
    drop(id);
    if (source.isEmpty() || !ti)
        return;
    if (m_order.size() >= kMaxEntries)
        drop(m_order.front());
    m_entries[id] = Entry{source, std::move(ti)};
    m_order.push_back(id);
}

void StoredInfoCache::drop(qint64 id)
{
    m_entries.erase(id);
    std::erase(m_order, id);
}

void DownloadEngine::StoredInfoCacheDeleter::operator()(StoredInfoCache *cache) const
{
    delete cache;
}

StoredInfoCache &DownloadEngine::storedInfoCache() const
{
    if (!storedInfos)
        storedInfos.reset(new StoredInfoCache);
    return *storedInfos;
}

void DownloadEngine::forgetStoredTorrentInfo(qint64 id)
{
    if (storedInfos)
        storedInfos->drop(id);
    forgetPreparedFiles(id);
}

void DownloadEngine::forgetPreparedFiles(qint64 id)
{
    if (preparedFiles.taskId == id)
        preparedFiles = PreparedFiles();
    // A listing under way is dropped as it comes back; the page asks again once what changed
    // has been applied.
    if (preparingTorrentFiles.erase(id) > 0)
        QMetaObject::invokeMethod(this, [this, id] { emit torrentFilesPrepared(id); }, Qt::QueuedConnection);
}

namespace {

// What a task keeps of its torrent while it is out of the session: the metadata (its resume
// data's, else its .torrent file's) and, from the resume data, the choice and the pieces it had.
struct StoredTorrent {
    std::shared_ptr<const lt::torrent_info> ti;
    std::vector<lt::download_priority_t> priorities;
    lt::typed_bitfield<lt::piece_index_t> have;
};

// The metadata the cache holds for `source`, else read by `read` and kept there.
template<typename Read>
std::shared_ptr<const lt::torrent_info> cachedInfo(StoredInfoCache &cache, qint64 id, const QByteArray &source, Read read)
{
    if (source.isEmpty())
        return nullptr;
    if (std::shared_ptr<const lt::torrent_info> known = cache.find(id, source))
        return known;
    std::shared_ptr<lt::torrent_info> ti = read();
    if (!ti || !ti->is_valid())
        return nullptr;
    cache.insert(id, source, ti);
    return ti;
}

// What a task stored of its torrent: the resume data's choice and pieces, and the metadata of
// the resume data, else `kept(hashes)` (the copy beside the row, named by the resume data),
// else `file()` (the task's .torrent file).
template<typename Task, typename Kept, typename File>
StoredTorrent readStoredTorrent(const Task &task, Kept kept, File file)
{
    StoredTorrent stored;
    try {
        if (!task.resumeData.isEmpty()) {
            const QByteArray raw = QByteArray::fromBase64(task.resumeData.toLatin1());
            lt::error_code ec;
            lt::add_torrent_params params = lt::read_resume_data(lt::span<const char>(raw.constData(), raw.size()), ec);
            if (!ec) {
                if (params.ti)
                    stored.ti = std::move(params.ti);
                else
                    stored.ti = kept(params.info_hashes);
                stored.priorities = std::move(params.file_priorities);
                stored.have = std::move(params.have_pieces);
            }
        }
        if (!stored.ti && !isMagnet(task.url))
            stored.ti = file();
        if (stored.ti && !stored.ti->is_valid())
            stored.ti.reset();
    } catch (...) {
        stored = StoredTorrent();
    }
    return stored;
}

// A large torrent's metadata is parsed once in a run (`cache`), not at every look at its files.
StoredTorrent storedTorrent(const DownloadTask &task, Database *db, StoredInfoCache &cache)
{
    return readStoredTorrent(
        task,
        [&](const lt::info_hash_t &hashes) {
            return cachedInfo(cache, task.id, keptSource(hashes), [&] { return keptTorrentInfo(db, task.id, hashes); });
        },
        [&] { return cachedInfo(cache, task.id, fileSource(task), [&] { return loadTorrentFile(normaliseSource(task.url)); }); });
}

// The bytes of every file that lie in pieces the stored torrent had.
std::vector<std::int64_t> storedFileProgress(const StoredTorrent &stored)
{
    const lt::file_storage &fs = stored.ti->files();
    std::vector<std::int64_t> done(std::size_t(fs.num_files()), 0);
    const std::int64_t pieceLength = fs.piece_length();
    if (stored.have.size() != fs.num_pieces() || pieceLength < 1)
        return done;
    for (const lt::file_index_t i : fs.file_range()) {
        const std::int64_t start = fs.file_offset(i);
        const std::int64_t end = start + fs.file_size(i);
        std::int64_t bytes = 0;
        for (std::int64_t piece = start / pieceLength; piece * pieceLength < end && piece < fs.num_pieces(); ++piece) {
            if (!stored.have.get_bit(lt::piece_index_t(static_cast<int>(piece))))
                continue;
            bytes += std::min(end, (piece + 1) * pieceLength) - std::max(start, piece * pieceLength);
        }
        done[std::size_t(static_cast<int>(i))] = bytes;
    }
    return done;
}

// The whole choice of a task out of the session: its own, else its resume data's, else every
// file; one entry per file, pads skipped.
template<typename Task>
QList<int> storedChoice(const Task &task, const StoredTorrent &stored)
{
    QList<int> choice = task.filePriorities;
    if (choice.isEmpty()) {
        for (const lt::download_priority_t p : stored.priorities)
            choice << int(std::uint8_t(p));
    }
    const lt::file_storage &fs = stored.ti->files();
    choice.resize(fs.num_files(), kDefaultPriority);
    for (const lt::file_index_t i : fs.file_range()) {
        if (fs.pad_file_at(i))
            choice[static_cast<int>(i)] = 0;
    }
    return choice;
}

void addTableRow(TorrentFileTable &table, int index, const QString &path, qint64 size, int priority, std::int64_t done)
{
    table.index.append(index);
    table.path.append(path);
    table.size.append(qreal(size));
    table.priority.append(priority);
    qreal fraction = 0.0;
    if (size == 0)
        fraction = 1.0;
    else if (done > 0)
        fraction = std::min(1.0, double(done) / double(size));
    table.progress.append(fraction);
}

// The files of a task out of the session, from what it stored.
template<typename Task>
TorrentFileTable storedFileTable(const Task &task, const StoredTorrent &stored)
{
    TorrentFileTable table;
    const QList<int> choice = storedChoice(task, stored);
    const std::vector<std::int64_t> progress = storedFileProgress(stored);
    const std::vector<RenamedFile> files = renamedFiles(*stored.ti, task.filename);
    table.reserve(qsizetype(files.size()));
    for (const RenamedFile &file : files)
        addTableRow(table, file.index, file.path, file.size, choice.value(file.index, kDefaultPriority),
                    progress[std::size_t(file.index)]);
    return table;
}

// The files of a task in the session, from its handle (whose calls may come from any thread):
// `priorities` is the task's choice, which libtorrent applies a moment after a change.
TorrentFileTable handleFileTable(const lt::torrent_handle &handle, QList<int> priorities)
{
    TorrentFileTable table;
    const std::shared_ptr<const lt::torrent_info> ti = handle.torrent_file();
    if (!ti)
        return table; // a magnet still fetching its metadata
    if (priorities.size() != ti->num_files()) {
        priorities.clear();
        for (const lt::download_priority_t p : handle.get_file_priorities())
            priorities << int(std::uint8_t(p));
    }
    const std::vector<std::int64_t> progress = handle.file_progress(lt::torrent_handle::piece_granularity);
    const lt::file_storage &fs = ti->files();
    table.reserve(fs.num_files());
    for (const lt::file_index_t i : fs.file_range()) {
        if (fs.pad_file_at(i))
            continue; // never on disk
        const int index = static_cast<int>(i);
        addTableRow(table, index, QString::fromStdString(fs.file_path(i)), fs.file_size(i),
                    priorities.value(index, kDefaultPriority), std::size_t(index) < progress.size() ? progress[std::size_t(index)] : 0);
    }
    return table;
}

// What the listing of a task's stored files reads of the task, copied for a helper thread.
struct TaskFields {
    qint64 id = 0;
    QString url;
    QString filename;
    QString resumeData;
    QList<int> filePriorities;
};

// A torrent of up to this many files is listed on the engine's thread when asked; a larger one
// on a helper thread first (see prepareTorrentFiles).
constexpr int kFilesListedAtOnce = 2000;

} // namespace

// A task's files listed on a helper thread, with the metadata parsed there (and where it was
// read from) for the cache of stored metadata.
struct ListedTorrentFiles {
    TorrentFileTable table;
    QByteArray source;
    std::shared_ptr<lt::torrent_info> parsed;
};

void TorrentOps::chooseAgain(DownloadEngine &engine, DownloadTask *task, TorrentJob &tj, int lacking)
{
    const qint64 id = task->id;
    const lt::torrent_handle handle = tj.handle;
    try {
        const std::shared_ptr<const lt::torrent_info> ti = handle.torrent_file();
        if (!ti)
            return;
        const QString file = QString::fromStdString(ti->files().file_path(lt::file_index_t(lacking)));
        if (task->filePriorities.size() != ti->num_files()) {
            // Its choice is the one its resume data gave libtorrent: there is none to hand over.
            qWarning().noquote() << "[DownloadEngine] task" << id << "is finished for libtorrent without the pieces of"
                                 << file << "; it waits";
            tj.choiceChangedMs = engine.watchdogNowMs();
            return;
        }
        qWarning().noquote() << "[DownloadEngine] task" << id << "is finished for libtorrent without the pieces of"
                             << file << "that its choice wants; handing libtorrent the choice again";
        handle.prioritize_files(priorityVector(task->filePriorities));
        choiceSent(engine, id, tj);
        // A finished torrent may have been paused for seeding being off.
        applyTorrentState(handle, engine.torrentShouldRun(task), false);
    } catch (const std::exception &e) {
        qWarning().noquote() << "[Torrent] Could not hand task" << id << "its choice again:" << e.what();
    }
}

void TorrentOps::choiceSent(DownloadEngine &engine, qint64 id, TorrentJob &tj)
{
    ++tj.choicesApplying;
    tj.storedCurrent = false;
    tj.choiceChangedMs = engine.watchdogNowMs();
    engine.torrent->attention.insert(id);
}

const DownloadTask *DownloadEngine::torrentTaskForFiles(qint64 taskId, std::unique_ptr<DownloadTask> &loaded) const
{
    if (const DownloadTask *live = tasks.value(taskId, nullptr))
        return live->isTorrent ? live : nullptr;
    Database *db = database();
    if (!db)
        return nullptr;
    loaded.reset(db->loadTask(taskId));
    return loaded && loaded->isTorrent ? loaded.get() : nullptr;
}

TorrentFileTable DownloadEngine::torrentFileTable(qint64 taskId) const
{
    if (preparedFiles.taskId == taskId) {
        // Listed on a helper thread just now.
        TorrentFileTable table = std::move(preparedFiles.table);
        preparedFiles = PreparedFiles();
        return table;
    }
    std::unique_ptr<DownloadTask> loaded;
    const DownloadTask *task = torrentTaskForFiles(taskId, loaded);
    if (!task)
        return {};
    const TorrentJob *tj = loaded ? nullptr : torrentJob(taskId);
    try {
        if (tj && tj->attached) {
            if (!torrent || !tj->handle.is_valid())
                return {};
            return handleFileTable(tj->handle, task->filePriorities);
        }
        // Out of the session (paused, or from an earlier run): the stored torrent and choice.
        const StoredTorrent stored = storedTorrent(*task, database(), storedInfoCache());
        return stored.ti ? storedFileTable(*task, stored) : TorrentFileTable();
    } catch (const std::exception &e) {
        qWarning().noquote() << "[Torrent] Could not list the files of task" << taskId << ":" << e.what();
    }
    return {};
}

bool DownloadEngine::prepareTorrentFiles(qint64 taskId)
{
    if (preparedFiles.taskId == taskId)
        return true;
    std::unique_ptr<DownloadTask> loaded;
    const DownloadTask *task = torrentTaskForFiles(taskId, loaded);
    if (!task || !torrent)
        return true;
    if (preparingTorrentFiles.count(taskId) > 0)
        return false;
    const TorrentJob *tj = loaded ? nullptr : torrentJob(taskId);
    if (tj && tj->attached) {
        if (task->filePriorities.size() <= kFilesListedAtOnce || !tj->handle.is_valid())
            return true;
        TorrentOps::listFilesElsewhere(*this, taskId, [handle = tj->handle, priorities = task->filePriorities] {
            return ListedTorrentFiles{handleFileTable(handle, priorities), {}, nullptr};
        });
        return false;
    }
    // Out of the session: what storedTorrent reads, the metadata parsed there when the cache
    // lacks it (the copy kept beside the row, named by the resume data, else the .torrent file).
    QByteArray source;
    QString keptFile; // the database the kept copy is read from there
    lt::info_hash_t hashes;
    std::shared_ptr<const lt::torrent_info> known;
    try {
        if (!task->resumeData.isEmpty()) {
            const QByteArray raw = QByteArray::fromBase64(task->resumeData.toLatin1());
            lt::error_code ec;
            const lt::add_torrent_params params = lt::read_resume_data(lt::span<const char>(raw.constData(), raw.size()), ec);
            if (!ec && params.ti)
                return params.ti->num_files() <= kFilesListedAtOnce ? true : (known = params.ti, false);
            Database *db = database();
            if (!ec && db && (params.info_hashes.has_v1() || params.info_hashes.has_v2())
                && db->torrentInfoHash(taskId) == infoHashText(params.info_hashes)) {
                hashes = params.info_hashes;
                source = keptSource(hashes);
                known = storedInfoCache().find(taskId, source);
                if (!known)
                    keptFile = db->fileName();
            }
        }
        if (!known && keptFile.isEmpty()) {
            if (isMagnet(task->url))
                return true;
            source = fileSource(*task);
            if (source.isEmpty())
                return true;
            known = storedInfoCache().find(taskId, source);
        }
    } catch (const std::exception &) {
        return true; // the table reads what it can
    }
    if (known && known->num_files() <= kFilesListedAtOnce)
        return true;
    const QString path = known || !keptFile.isEmpty() ? QString() : normaliseSource(task->url);
    TorrentOps::listFilesElsewhere(*this, taskId, [copy = TaskFields{task->id, task->url, task->filename, task->resumeData, task->filePriorities},
                                                   source, keptFile, hashes, path, known] {
        std::shared_ptr<lt::torrent_info> parsed;
        if (!known && !keptFile.isEmpty())
            parsed = parseKeptTorrentInfo(copy.id, Database::readTorrentInfoAside(keptFile, copy.id, infoHashText(hashes)), hashes);
        else if (!known)
            parsed = loadTorrentFile(path);
        if (parsed && !parsed->is_valid())
            parsed.reset();
        const std::shared_ptr<const lt::torrent_info> ti = known ? known : parsed;
        const auto given = [&](const auto &...) { return ti; };
        const StoredTorrent stored = readStoredTorrent(copy, given, given);
        return ListedTorrentFiles{stored.ti ? storedFileTable(copy, stored) : TorrentFileTable(), source, std::move(parsed)};
    });
    return false;
}

void TorrentOps::listFilesElsewhere(DownloadEngine &engine, qint64 taskId, std::function<ListedTorrentFiles()> list)
{
    engine.preparingTorrentFiles.insert(taskId);
    engine.torrent->fileReads.start([life = engine.m_lifeline, taskId, list = std::move(list)] {
        ListedTorrentFiles listed;
        try {
            listed = list();
        } catch (const std::exception &) {
            listed = ListedTorrentFiles(); // the table reads what it can when asked
        }
        life->post([taskId, listed = std::move(listed)](DownloadEngine *engine) mutable {
            if (engine->preparingTorrentFiles.erase(taskId) == 0)
                return; // forgotten meanwhile (removed, joined, its choice changed)
            const TorrentJob *tj = engine->torrentJob(taskId);
            if (listed.parsed && !(tj && tj->attached))
                engine->storedInfoCache().insert(taskId, listed.source, std::move(listed.parsed));
            engine->preparedFiles = DownloadEngine::PreparedFiles{taskId, std::move(listed.table)};
            emit engine->torrentFilesPrepared(taskId);
        });
    });
}

QVariantList DownloadEngine::getTorrentFiles(qint64 taskId) const
{
    const TorrentFileTable table = torrentFileTable(taskId);
    QVariantList result;
    result.reserve(table.index.size());
    for (qsizetype k = 0; k < table.index.size(); ++k) {
        const QString &path = table.path.at(k);
        const int priority = table.priority.at(k);
        QVariantMap entry;
        entry.insert(QStringLiteral("index"), table.index.at(k));
        entry.insert(QStringLiteral("path"), path);
        entry.insert(QStringLiteral("name"), path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
        entry.insert(QStringLiteral("size"), qint64(table.size.at(k)));
        entry.insert(QStringLiteral("priority"), priority);
        entry.insert(QStringLiteral("selected"), priority != 0);
        entry.insert(QStringLiteral("progress"), table.progress.at(k));
        result.append(entry);
    }
    return result;
}

qint64 DownloadEngine::torrentSizeIfNothingSelected(qint64 taskId) const
{
    std::unique_ptr<DownloadTask> loaded;
    const DownloadTask *task = torrentTaskForFiles(taskId, loaded);
    if (!task || !nothingSelected(*task))
        return -1;
    try {
        std::shared_ptr<const lt::torrent_info> ti;
        const TorrentJob *tj = loaded ? nullptr : torrentJob(taskId);
        if (tj && tj->attached && torrent && tj->handle.is_valid())
            ti = tj->handle.torrent_file();
        else
            ti = storedTorrent(*task, database(), storedInfoCache()).ti;
        if (!ti)
            return -1;
        const lt::file_storage &fs = ti->files();
        qint64 bytes = 0;
        for (const lt::file_index_t i : fs.file_range()) {
            if (!fs.pad_file_at(i))
                bytes += fs.file_size(i);
        }
        return bytes;
    } catch (...) {
        return -1;
    }
}

QList<qreal> DownloadEngine::torrentFileProgress(qint64 taskId, const QList<int> &fileIndexes) const
{
    QList<qreal> result;
    if (!torrent)
        return result;
    const DownloadTask *task = tasks.value(taskId, nullptr);
    const TorrentJob *tj = task && task->isTorrent ? torrentJob(taskId) : nullptr;
    if (!tj || !tj->attached || !tj->handle.is_valid()) {
        // Out of the session (a finished torrent released, one paused or from an earlier run):
        // what its stored resume data holds, not the figures last read while it ran.
        std::unique_ptr<DownloadTask> loaded;
        const DownloadTask *stored = torrentTaskForFiles(taskId, loaded);
        if (!stored)
            return result;
        TorrentSession::StoredProgress &kept = torrent->storedProgress;
        if (kept.taskId != taskId || kept.resumeData != stored->resumeData) {
            kept = TorrentSession::StoredProgress();
            const StoredTorrent parsed = storedTorrent(*stored, database(), storedInfoCache());
            if (!parsed.ti)
                return result;
            kept.bytes = storedFileProgress(parsed);
            const lt::file_storage &fs = parsed.ti->files();
            for (const lt::file_index_t i : fs.file_range())
                kept.sizes.push_back(fs.file_size(i));
            kept.taskId = taskId;
            kept.resumeData = stored->resumeData;
        }
        result.reserve(fileIndexes.size());
        for (const int index : fileIndexes) {
            const bool known = index >= 0 && std::size_t(index) < kept.sizes.size();
            const std::int64_t size = known ? kept.sizes[std::size_t(index)] : 0;
            result.append(!known ? 0.0
                                 : size == 0 ? 1.0
                                             : std::min(1.0, double(kept.bytes[std::size_t(index)]) / double(size)));
        }
        return result;
    }
    TorrentJob::FileProgress &seen = tj->fileProgress;
    try {
        if (!(seen.handle == tj->handle))
            seen = TorrentJob::FileProgress{tj->handle, nullptr, {}, false};
        if (!seen.info)
            seen.info = tj->handle.torrent_file();
        if (!seen.info)
            return result;
        if (seen.bytes.empty()) {
            // The first reading waits for libtorrent's thread (as the tab opens).
            seen.bytes = tj->handle.file_progress(lt::torrent_handle::piece_granularity);
        } else if (!seen.reading) {
            // Later ones answer with the figures last read and have fresh ones read on the
            // helper thread for the next: libtorrent's thread can be busy for hundreds of
            // milliseconds with a large torrent on a loaded machine.
            seen.reading = true;
            torrent->fileReads.start([life = m_lifeline, taskId, handle = tj->handle] {
                std::vector<std::int64_t> bytes;
                try {
                    bytes = handle.file_progress(lt::torrent_handle::piece_granularity);
                } catch (const std::exception &) {
                    // The torrent has left the session: nothing to show.
                }
                life->post([taskId, handle, bytes = std::move(bytes)](DownloadEngine *engine) {
                    const TorrentJob *job = engine->torrentJob(taskId);
                    if (!job || !(job->fileProgress.handle == handle))
                        return;
                    job->fileProgress.reading = false;
                    if (!bytes.empty())
                        job->fileProgress.bytes = bytes;
                });
            });
        }
        const lt::file_storage &fs = seen.info->files();
        const std::vector<std::int64_t> &progress = seen.bytes;
        result.reserve(fileIndexes.size());
        for (const int index : fileIndexes) {
            if (index < 0 || index >= fs.num_files() || std::size_t(index) >= progress.size()) {
                result.append(0.0);
                continue;
            }
            const std::int64_t size = fs.file_size(lt::file_index_t(index));
            result.append(size == 0 ? 1.0 : std::min(1.0, double(progress[std::size_t(index)]) / double(size)));
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << "[Torrent] Could not read the file progress of task" << taskId << ":" << e.what();
        result.clear();
    }
    return result;
}

void DownloadEngine::setTorrentFilePriority(qint64 taskId, int fileIndex, int priority)
{
    setTorrentFilePriorities(taskId, QList<int>{fileIndex}, priority);
}

void DownloadEngine::setTorrentFilePriorities(qint64 taskId, const QList<int> &fileIndexes, int priority)
{
    forgetPreparedFiles(taskId);
    DownloadTask *task = tasks.value(taskId, nullptr);
    if (task && !task->isTorrent)
        return;
    TorrentJob *tj = task ? torrentJob(taskId) : nullptr;
    if (!tj || !tj->attached) {
        setStoredTorrentChoice(taskId, task, fileIndexes, priority);
        return;
    }
    if (!torrent || !tj->handle.is_valid())
        return;
    const int wanted = std::clamp(priority, 0, 7);
    try {
        const std::shared_ptr<const lt::torrent_info> ti = tj->handle.torrent_file();
        if (!ti)
            return;
        // The choice is the task's, kept whole (pads included) and stored with the task.
        QList<int> &choice = task->filePriorities;
        if (choice.size() != ti->num_files()) {
            choice.clear();
            for (const lt::download_priority_t p : tj->handle.get_file_priorities())
                choice << int(std::uint8_t(p));
            if (choice.isEmpty())
                choice = QList<int>(ti->num_files(), kDefaultPriority);
            fitChoice(*task, *ti);
        }
        const lt::file_storage &fs = ti->files();
        int changed = 0;
        int lastIndex = -1;
        for (const int index : fileIndexes) {
            if (index < 0 || index >= ti->num_files() || fs.pad_file_at(lt::file_index_t(index)))
                continue; // out of range, or a pad: never on disk, never wanted
            choice[index] = wanted;
            ++changed;
            lastIndex = index;
        }
        if (changed == 0)
            return;
        if (changed == 1) {
            // One file at a time: the session queues a change made while an earlier one is
            // still being applied, where writing back the whole list read a moment ago would
            // undo it.
            tj->handle.file_priority(lt::file_index_t(lastIndex), lt::download_priority_t(std::uint8_t(wanted)));
        } else {
            // Many at once (a folder, every file): the task's whole choice, which holds every
            // earlier change, in one call.
            tj->handle.prioritize_files(priorityVector(choice));
        }
        TorrentOps::choiceSent(*this, taskId, *tj);
    } catch (const std::exception &e) {
        qWarning().noquote() << "[Torrent] Could not set a file priority of task" << taskId << ":" << e.what();
        return;
    }
    // A page's "Select All" changes every file in one turn: the choice is saved and acted on
    // once, when the turn ends.
    if (tj->choiceSettling)
        return;
    tj->choiceSettling = true;
    QTimer::singleShot(0, this, [this, taskId, task] { settleTorrentChoice(taskId, task); });
}

void DownloadEngine::setStoredTorrentChoice(qint64 taskId, DownloadTask *live, const QList<int> &fileIndexes,
                                            int priority)
{
    // Out of the session: the choice is fitted to the stored torrent and stored with the task;
    // the next start adds the torrent with it.
    std::unique_ptr<DownloadTask> loaded;
    DownloadTask *task = live;
    if (!task) {
        Database *db = database();
        if (!db)
            return;
        loaded.reset(db->loadTask(taskId));
        task = loaded.get();
    }
    if (!task || !task->isTorrent)
        return;
    const StoredTorrent stored = storedTorrent(*task, database(), storedInfoCache());
    if (!stored.ti)
        return;
    QList<int> choice = storedChoice(*task, stored);
    const lt::file_storage &fs = stored.ti->files();
    const int wanted = std::clamp(priority, 0, 7);
    bool changed = false;
    for (const int index : fileIndexes) {
        if (index < 0 || index >= fs.num_files() || fs.pad_file_at(lt::file_index_t(index)))
            continue;
        changed = changed || choice.at(index) != wanted || task->filePriorities.size() != choice.size();
        choice[index] = wanted;
    }
    if (!changed)
        return;
    task->filePriorities = choice;
    if (Database *db = database())
        db->saveTask(task);
}

void DownloadEngine::settleTorrentChoice(qint64 taskId, DownloadTask *task)
{
    if (tasks.value(taskId, nullptr) != task)
        return;
    TorrentJob *tj = torrentJob(taskId);
    if (!tj)
        return;
    tj->choiceSettling = false;
    if (Database *db = database())
        db->saveTask(task);
    if (!torrent || !tj->attached || !tj->handle.is_valid())
        return;
    if (nothingSelected(*task)) {
        // Nothing to download: it rests, and is not finished.
        if (task->status == DownloadTask::Downloading || task->status == DownloadTask::Resuming)
            idleWithoutSelection(task);
        return;
    }
    if (tj->idleWithoutSelection && task->status == DownloadTask::Paused) {
        // A file is wanted again: it runs, from a fresh start of the handle so that it looks
        // for peers again, unless the owner's limit of running torrents makes it wait.
        tj->idleWithoutSelection = false;
        if (EngineOwner *o = owner(); o && o->holdTorrentOverLimit(taskId))
            return;
        const lt::torrent_handle handle = tj->handle;
        setTaskStatus(task, DownloadTask::Downloading);
        try {
            handle.pause();
        } catch (...) {
        }
        TorrentOps::applyTorrentState(handle, true, false);
    }
}

void DownloadEngine::idleWithoutSelection(DownloadTask *task)
{
    qInfo().noquote() << "[DownloadEngine] task" << task->id << "has no file selected; it rests";
    pauseTorrentTask(task);
    if (TorrentJob *tj = tasks.value(task->id, nullptr) == task ? torrentJob(task->id) : nullptr)
        tj->idleWithoutSelection = true;
}
