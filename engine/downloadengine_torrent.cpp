// Torrents: the libtorrent session (creation, teardown, upload cap, seeding switch, resume data
// at shutdown), torrent tasks (intake without duplicates, the parameters that add a task's
// torrent, attaching, renaming, files and priorities, recheck) and the torrent branches of
// start, adoption, pause, cancel, removal and release. The per-tick alert and status handling
// is in downloadengine_torrentalerts.cpp.

#include "downloadengine.h"

#include "database.h"
#include "engineowner.h"
#include "httpjob.h"
#include "torrentsession.h"

#include <libtorrent/address.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/socket.hpp>
#include <libtorrent/write_resume_data.hpp>

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>
#include <climits>
#include <exception>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>

namespace torrentdetail {

bool sameTorrent(const lt::info_hash_t &a, const lt::info_hash_t &b)
{
    if (a.has_v1() && b.has_v1() && a.v1 == b.v1)
        return true;
    return a.has_v2() && b.has_v2() && a.v2 == b.v2;
}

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

bool isMagnet(const QString &source)
{
    return source.startsWith(QLatin1String("magnet:"), Qt::CaseInsensitive);
}

QString normaliseSource(const QString &source)
{
    QString text = source;
    // libtorrent reads only the lower-case scheme.
    if (isMagnet(text))
        return QStringLiteral("magnet:") + text.mid(7);
    if (text.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        // QUrl lower-cases the scheme, so "FILE:///x" names the same file as "/x".
        text = QUrl(text).toLocalFile();
    }
    return QDir::toNativeSeparators(text);
}

std::optional<QByteArray> readTorrentFile(const QString &path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // libtorrent refuses larger buffers; such a file is not read at all.
    if (file.size() < 1 || file.size() > kMaxTorrentFileBytes)
        return std::nullopt;
    QByteArray bytes = file.read(kMaxTorrentFileBytes + 1);
    if (bytes.isEmpty() || bytes.size() > kMaxTorrentFileBytes || bytes.at(0) != 'd')
        return std::nullopt;
    return bytes;
}

namespace {

// Readings of .torrent files kept for the add that follows (see keepParsedTorrentFile).
struct KeptReading {
    QByteArray stamp;
    std::shared_ptr<lt::torrent_info> ti;
};
constexpr std::size_t kMaxKeptReadings = 2;
std::mutex keptReadingsMutex;
std::vector<KeptReading> keptReadings; // oldest first

} // namespace

QByteArray torrentFileStamp(const QString &path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile())
        return {};
    return info.absoluteFilePath().toUtf8() + '\n' + QByteArray::number(info.size()) + '\n'
        + QByteArray::number(info.lastModified().toMSecsSinceEpoch());
}

void keepParsedTorrentFile(const QByteArray &stamp, std::shared_ptr<lt::torrent_info> ti)
{
    if (stamp.isEmpty() || !ti)
        return;
    const std::lock_guard<std::mutex> lock(keptReadingsMutex);
    std::erase_if(keptReadings, [&stamp](const KeptReading &kept) { return kept.stamp == stamp; });
    if (keptReadings.size() >= kMaxKeptReadings)
        keptReadings.erase(keptReadings.begin());
    keptReadings.push_back(KeptReading{stamp, std::move(ti)});
}

std::optional<lt::info_hash_t> torrentFileHashes(const QString &path, std::string *name, bool keep)
{
    const QByteArray stamp = torrentFileStamp(path);
    {
        const std::lock_guard<std::mutex> lock(keptReadingsMutex);
        for (const KeptReading &kept : keptReadings) {
            if (kept.stamp != stamp)
                continue;
            if (name)
                *name = kept.ti->name();
            return kept.ti->info_hashes();
        }
    }
    const std::shared_ptr<lt::torrent_info> ti = loadTorrentFile(path);
    if (!ti)
        return std::nullopt;
    if (keep)
        keepParsedTorrentFile(stamp, ti);
    if (name)
        *name = ti->name();
    return ti->info_hashes();
}

std::shared_ptr<lt::torrent_info> loadTorrentFile(const QString &path)
{
    {
        const QByteArray stamp = torrentFileStamp(path);
        const std::lock_guard<std::mutex> lock(keptReadingsMutex);
        for (auto it = keptReadings.begin(); it != keptReadings.end(); ++it) {
            if (it->stamp != stamp)
                continue;
            std::shared_ptr<lt::torrent_info> ti = std::move(it->ti);
            keptReadings.erase(it);
            return ti;
        }
    }
    const std::optional<QByteArray> bytes = readTorrentFile(path);
    if (!bytes)
        return nullptr;
    try {
        lt::error_code ec;
        auto ti = std::make_shared<lt::torrent_info>(lt::span<const char>(bytes->constData(), bytes->size()), ec,
                                                     lt::from_span);
        if (ec)
            return nullptr;
        return ti;
    } catch (...) {
        return nullptr;
    }
}

QString singleFileName(const QString &oldName, const QString &newName)
{
    const qsizetype dot = oldName.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot >= 0 ? oldName.mid(dot) : QString();
    if (extension.isEmpty() || newName.endsWith(extension, Qt::CaseInsensitive))
        return newName;
    return newName + extension;
}

namespace {

// `path` with every bidirectional control replaced by `replacement` (removed when it is empty)
// in each of its components; a component that held nothing else becomes "_".
QString pathWithoutBidiControls(const QString &path, const QString &replacement)
{
    QStringList parts = path.split(QLatin1Char('/'));
    for (QString &part : parts) {
        QString cleaned;
        for (const QChar c : std::as_const(part)) {
            if (DownloadTask::isBidiControl(c))
                cleaned += replacement;
            else
                cleaned += c;
        }
        part = cleaned.isEmpty() && !part.isEmpty() ? QStringLiteral("_") : cleaned;
    }
    return parts.join(QLatin1Char('/'));
}

} // namespace

namespace {

// `path` with " (n)" before the suffix of its last component, as a folder's names are made unique.
QString numberedPath(const QString &path, int n)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = path.left(slash + 1);
    const QFileInfo name(path.mid(slash + 1));
    const QString suffix = name.suffix().isEmpty() ? QString() : QLatin1Char('.') + name.suffix();
    return QStringLiteral("%1%2 (%3)%4").arg(folder, name.completeBaseName(), QString::number(n), suffix);
}

} // namespace

namespace {

// Whether a UTF-8 path holds a bidirectional control (see DownloadTask::isBidiControl): U+061C,
// U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069.
bool holdsBidiControl(const std::string &path)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(path.data());
    const std::size_t size = path.size();
    for (std::size_t k = 0; k + 1 < size; ++k) {
        if (bytes[k] == 0xD8 && bytes[k + 1] == 0x9C)
            return true;
        if (bytes[k] != 0xE2 || k + 2 >= size)
            continue;
        const unsigned char second = bytes[k + 1];
        const unsigned char third = bytes[k + 2];
        if (second == 0x80 && (third == 0x8E || third == 0x8F || (third >= 0xAA && third <= 0xAE)))
            return true;
        if (second == 0x81 && third >= 0xA6 && third <= 0xA9)
            return true;
    }
    return false;
}

} // namespace

bool keepsItsPaths(const lt::torrent_info &ti, const QString &fileName)
{
    if (!fileName.isEmpty() && fileName != QString::fromStdString(ti.name()))
        return false;
    const lt::file_storage &fs = ti.files();
    for (const lt::file_index_t i : fs.file_range()) {
        if (!fs.pad_file_at(i) && holdsBidiControl(fs.file_path(i)))
            return false;
    }
    return true;
}

std::vector<RenamedFile> renamedFiles(const lt::torrent_info &ti, const QString &fileName)
{
    std::vector<RenamedFile> result;
    const lt::file_storage &fs = ti.files();
    const QString oldName = QString::fromStdString(ti.name());
    int realFiles = 0;
    for (const lt::file_index_t i : fs.file_range())
        realFiles += fs.pad_file_at(i) ? 0 : 1;
    const QString prefix = oldName + QLatin1Char('/');
    // Each file's path under the task's name, and whether taking the characters that reorder
    // text on screen out of it (they never reach a name on disk) changed it below the top
    // folder (which all the files share).
    std::vector<bool> cleaned;
    const auto belowTop = [realFiles](const QString &path) {
        return realFiles > 1 ? path.mid(path.indexOf(QLatin1Char('/')) + 1) : path;
    };
    for (const lt::file_index_t i : fs.file_range()) {
        if (fs.pad_file_at(i))
            continue;
        RenamedFile entry;
        entry.index = static_cast<int>(i);
        entry.size = fs.file_size(i);
        const QString path = QString::fromStdString(fs.file_path(i));
        if (fileName.isEmpty() || fileName == oldName)
            entry.path = path;
        else if (realFiles <= 1)
            entry.path = singleFileName(DownloadTask::withoutBidiControls(oldName), fileName);
        else if (path.startsWith(prefix))
            entry.path = fileName + QLatin1Char('/') + path.mid(prefix.size());
        else
            entry.path = path;
        const QString clean = pathWithoutBidiControls(entry.path, QString());
        cleaned.push_back(belowTop(clean) != belowTop(entry.path));
        entry.path = clean;
        result.push_back(entry);
    }
    // No two files may end as one (compared as the disk does, case and all): the files whose
    // names were left as they are keep them, in the torrent's order; a file whose cleaned name
    // is already taken gets " (n)" before its suffix.
    QSet<QString> taken;
    std::vector<bool> placed(result.size(), false);
    for (std::size_t k = 0; k < result.size(); ++k) {
        if (!cleaned[k] && !taken.contains(result[k].path)) {
            taken.insert(result[k].path);
            placed[k] = true;
        }
    }
    for (std::size_t k = 0; k < result.size(); ++k) {
        if (placed[k])
            continue;
        const QString wanted = result[k].path;
        QString candidate = wanted;
        for (int n = 1; taken.contains(candidate); ++n)
            candidate = numberedPath(wanted, n);
        result[k].path = candidate;
        taken.insert(candidate);
    }
    return result;
}

bool placeholderTaskName(const QString &name)
{
    return name.isEmpty() || name == QLatin1String("Magnet Torrent") || name == QLatin1String("Retrieving metadata...");
}

void fitChoice(DownloadTask &task, const lt::torrent_info &ti)
{
    QList<int> &choice = task.filePriorities;
    if (choice.isEmpty())
        return;
    const lt::file_storage &fs = ti.files();
    choice.resize(fs.num_files(), 4); // libtorrent's default priority
    for (const lt::file_index_t i : fs.file_range()) {
        if (fs.pad_file_at(i))
            choice[static_cast<int>(i)] = 0;
    }
}

// The choice skips every file (a choice that was never made wants them all).
bool nothingSelected(const DownloadTask &task)
{
    return !task.filePriorities.isEmpty()
        && std::all_of(task.filePriorities.cbegin(), task.filePriorities.cend(), [](int p) { return p == 0; });
}

bool holdsWantedPieces(const lt::file_storage &fs, const lt::typed_bitfield<lt::piece_index_t> &have,
                       const std::function<bool(int)> &wanted)
{
    for (const lt::file_index_t i : fs.file_range()) {
        if (fs.pad_file_at(i) || fs.file_size(i) <= 0 || !wanted(static_cast<int>(i)))
            continue;
        const lt::piece_index_t first = fs.map_file(i, 0, 0).piece;
        const lt::piece_index_t last = fs.map_file(i, fs.file_size(i) - 1, 0).piece;
        for (lt::piece_index_t p = first; p <= last; ++p) {
            if (p >= have.end_index() || !have[p])
                return false;
        }
    }
    return true;
}

// The private folder a held magnet of task `id` fetches its metadata into, beside `saveDir`.
QString holdFolderFor(const QString &saveDir, qint64 id)
{
    return QDir(saveDir).filePath(QStringLiteral(".tovaro-metadata-%1").arg(id));
}

// Removes a hold folder when it holds nothing but empty files and folders (what libtorrent
// creates for a torrent's empty files before any piece is fetched); a folder with data stays.
void removeHoldFolder(const QString &folder)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (it.fileInfo().isSymLink() || it.fileInfo().size() > 0) {
            qWarning().noquote() << "[Torrent] Keeping a metadata folder that holds data:" << folder;
            return;
        }
    }
    QDir(folder).removeRecursively();
}

} // namespace torrentdetail

using namespace torrentdetail;

namespace {

constexpr int kDisplaySegments = 8;
constexpr int kDisplaySegmentUnits = 15;
constexpr int kDefaultPriority = 4;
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

// A task's file choice as libtorrent takes it.
std::vector<lt::download_priority_t> priorityVector(const QList<int> &choice)
{
    std::vector<lt::download_priority_t> priorities;
    priorities.reserve(std::size_t(choice.size()));
    for (const int p : choice)
        priorities.push_back(lt::download_priority_t(std::uint8_t(std::clamp(p, 0, 7))));
    return priorities;
}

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

} // namespace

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

namespace {

QString hexOf(const lt::info_hash_t &hashes)
{
    const std::string bytes = hashes.has_v1() ? hashes.v1.to_string() : hashes.get_best().to_string();
    return QString::fromLatin1(QByteArray(bytes.data(), qsizetype(bytes.size())).toHex());
}

// The info-hashes of a source, when they can be known. With `keep` the reading of a .torrent
// file is kept for the add that follows (see keepParsedTorrentFile).
std::optional<lt::info_hash_t> sourceHashes(const QString &source, std::string *name, bool keep = false)
{
    try {
        if (isMagnet(source)) {
            lt::error_code ec;
            const lt::add_torrent_params params = lt::parse_magnet_uri(source.toStdString(), ec);
            if (ec)
                return std::nullopt;
            if (name)
                *name = params.name;
            return params.info_hashes;
        }
        return torrentFileHashes(source, name, keep);
    } catch (...) {
        return std::nullopt;
    }
}

void addDisplaySegments(DownloadTask *task)
{
    for (int k = 0; k < kDisplaySegments; ++k) {
        auto *segment = new Segment;
        segment->start = qint64(k) * kDisplaySegmentUnits;
        segment->end = segment->start + kDisplaySegmentUnits - 1;
        task->segments.append(segment);
    }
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

// Reset of a duplicate whose data is missing: the next attachment rechecks what is on disk.
void resetDuplicate(DownloadTask *task)
{
    task->status = DownloadTask::Resuming;
    task->downloadedBytes = 0;
    task->uploadedBytes = 0;
    task->completedAt = QDateTime();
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

// ---- TorrentOps: the helpers that name libtorrent types ----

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
    const bool finishing = tj && tj->finishing == TorrentJob::Finishing::AwaitingData;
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
        engine.syncFinishedTorrent(task, *tj);
        return;
    }
    try {
        handle.save_resume_data(lt::torrent_handle::save_info_dict);
    } catch (...) {
        tj->finishing = TorrentJob::Finishing::None;
    }
}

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
        if (!(it->handle == handle) && !(noHandle && sameTorrent(it->hashes, hashes)))
            continue;
        if (event == PendingEvent::Removed) {
            qWarning().noquote() << "[TORRENT REMOVE] torrent_removed_alert received for task" << it->taskId;
            if (it->awaitDelete)
                return true; // the deletion of its files is still running
        }
        removeHoldFolder(it->holdFolder);
        pending.erase(it);
        return true;
    }
    return false;
}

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
    tj.storedCurrent = task->status == DownloadTask::Completed && facts.fromResumeData && !facts.completionToCheck;
    engine.applyTorrentRenaming(task, tj);
    const bool recheck = task->status == DownloadTask::Resuming || facts.progressToCheck;
    if (recheck)
        qDebug().noquote() << "[TORRENT VERIFY] Recheck Triggered: YES (missing resume data with progress) in" << op;
    tj.confirmCompletion = facts.completionToCheck;
    if (HttpJob *job = engine.liveJob(id); job && engine.torrentNeedsLook(id, *job))
        engine.torrent->attention.insert(id);
    if (facts.completionToCheck)
        qDebug().noquote() << "[TORRENT VERIFY] Recheck Triggered: YES (finished torrent, resume data short of it) in"
                           << op;
    applyTorrentState(handle, run && !facts.completionToCheck, recheck);
    return QString();
}

void TorrentOps::choiceSent(DownloadEngine &engine, qint64 id, TorrentJob &tj)
{
    ++tj.choicesApplying;
    tj.storedCurrent = false;
    tj.choiceChangedMs = engine.watchdogNowMs();
    engine.torrent->attention.insert(id);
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
        created->session.start([pack, notify] {
            auto session = std::make_unique<lt::session>(lt::session_params(pack));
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

// ---- torrent tasks ----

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
    tj.finishing = TorrentJob::Finishing::None;
    tj.renamedTo.reset();
}

qint64 DownloadEngine::addTorrentTask(const QString &sourceText, const QString &saveDir, bool start,
                                      const QList<int> &filePriorities, bool sequential, bool forceFresh,
                                      bool *outCreated)
{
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
        const EngineOwner *o = owner();
        return o && o->verifyTorrentFilesExist(task->url, task->savePath, task->filename, task->filePriorities);
    };
    // A live duplicate whose data is gone: reset, saved, its torrent checked again.
    auto resetLive = [this](DownloadTask *task) {
        resetDuplicate(task);
        if (Database *db = database())
            db->saveTask(task);
        HttpJob *job = liveJob(task->id);
        if (!job)
            return;
        TorrentJob &tj = torrentJobOf(*job);
        if (tj.attached && tj.handle.is_valid()) {
            TorrentOps::applyTorrentState(tj.handle, torrentShouldRun(task), true);
            return;
        }
        detachTorrent(tj);
        if (torrent)
            attachTorrent(task, torrentShouldRun(task), "addTorrentTask");
    };

    // A live duplicate is the answer; its data checked first.
    auto reuseLive = [&](DownloadTask *task, const char *matchedBy) {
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
            const QList<qint64> ids = tasks.keys();
            for (qint64 id : ids) {
                DownloadTask *task = tasks.value(id, nullptr);
                if (!task || !task->isTorrent)
                    continue;
                const TorrentJob *tj = torrentJob(id);
                std::optional<lt::info_hash_t> theirs;
                if (tj && tj->attached && tj->handle.is_valid()) {
                    try {
                        theirs = tj->handle.info_hashes();
                    } catch (...) {
                    }
                } else {
                    theirs = sourceHashes(normaliseSource(task->url), nullptr);
                }
                if (!theirs || !sameTorrent(*theirs, *hashes))
                    continue;
                return reuseLive(task, "info_hash");
            }
        }
        // A live task of the same source.
        {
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
                if (!live && !anyJob(storedId))
                    loaded.reset(db->loadTask(storedId));
                DownloadTask *task = live ? live : loaded.get();
                if (task && task->isTorrent) {
                    const QString statusText = task->statusString();
                    const bool present = filesPresent(task);
                    if (!present) {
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
                    if (loaded)
                        adoptTask(loaded.release());
                    return storedId;
                }
            }
        }
    } else if (torrent && torrent->session && hashes) {
        // The torrent leaves the session (files kept); its old task rests.
        const auto letGo = [this](qint64 oldId) {
            if (TorrentJob *tj = torrentJob(oldId))
                detachTorrent(*tj);
            DownloadTask *old = tasks.value(oldId, nullptr);
            if (!old)
                return;
            old->speedBps = 0;
            old->uploadSpeedBps = 0;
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
            const qint64 oldId = TorrentOps::taskIdForHandle(*this, handle);
            TorrentOps::removeFromSession(*this, handle, false);
            if (oldId > 0)
                letGo(oldId);
        }
        // A task whose torrent is still being added lets it go the same way: the fresh task
        // joins once the torrent left behind is gone.
        const std::vector<TorrentSession::Join> joins = torrent->joins;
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

    QString name = QString::fromStdString(torrentName);
    if (magnet) {
        if (name.isEmpty())
            name = QStringLiteral("Magnet Torrent");
    } else if (name.isEmpty()) {
        name = QFileInfo(source).completeBaseName();
        if (name.isEmpty())
            name = QStringLiteral("Local Torrent");
    }
    name = DownloadTask::sanitizeFilename(name);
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
    tasks.insert(id, task);
    auto record = std::make_unique<HttpJob>(task);
    torrentJobOf(*record).uniqueName = forceFresh;
    jobs[id] = std::move(record);
    emit taskAdded(id);
    if (outCreated)
        *outCreated = true;
    if (start)
        startTask(id);
    return id;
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
    // again. It joins paused, so that it asks no peer for a piece before the check (which the
    // progress tick asks for, see TorrentJob::confirmCompletion).
    const bool completionToCheck = task->status == DownloadTask::Completed && fromResumeData
        && !resumeHoldsWantedPieces(params);
    if (completionToCheck)
        params.flags |= lt::torrent_flags::paused;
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

    TorrentJob::Joining facts;
    facts.fromResumeData = fromResumeData;
    facts.progressToCheck = progressToCheck;
    facts.completionToCheck = completionToCheck;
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
            torrent->fileReads.start([life = m_lifeline, session, ticket, params = std::move(params)]() mutable {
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
            const lt::torrent_handle handle = tj.handle;
            if (!tj.held)
                TorrentOps::endWriteStop(handle);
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
        const TorrentJob *tj = tasks.value(id, nullptr) == task ? torrentJob(id) : nullptr;
        if (!tj || !tj->confirmCompletion || task->status != DownloadTask::Completed)
            return;
        qInfo().noquote() << "[DownloadEngine] task" << id << "wants pieces it does not have; downloading again";
        task->completedAt = QDateTime();
        setTaskStatus(task, DownloadTask::Downloading);
    };
    reopenUnconfirmed();
    if (tasks.value(id, nullptr) != task)
        return;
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
        QTimer::singleShot(0, this, [handle] { TorrentOps::applyTorrentState(handle, true, false); });
        return;
    }
    attachTorrent(task, true, "resumeTask");
    reopenUnconfirmed();
}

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
    return tasks.value(id, nullptr) == task && task->status != DownloadTask::Failed;
}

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
        if (current && current->attached && current->handle == handle && torrentShouldRun(now))
            return;
        try {
            if (!handle.is_valid())
                return;
            handle.unset_flags(lt::torrent_flags::auto_managed);
            handle.pause();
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
        if (torrent)
            TorrentOps::removeFromSession(*this, tj->handle, false);
        detachTorrent(*tj);
        removeHoldFolder(std::exchange(tj->holdFolder, QString()));
    }
    setTaskStatus(task, DownloadTask::Cancelled);
}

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

    task->status = DownloadTask::Cancelled;
    task->speedBps = 0;
    task->uploadSpeedBps = 0;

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

void DownloadEngine::deleteOwnTorrentFile(const DownloadTask *task) const
{
    const QString path = normaliseSource(task->url);
    if (!path.endsWith(QLatin1String(".torrent"), Qt::CaseInsensitive))
        return;
    const EngineOwner *o = owner();
    if (!o)
        return;
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty() || !loadTorrentFile(canonical))
        return;
    const QStringList folders = o->torrentFileFolders();
    for (const QString &folder : folders) {
        const QString root = QFileInfo(folder).canonicalFilePath();
        if (root.isEmpty())
            continue;
        if (canonical.startsWith(root + QLatin1Char('/'))) {
            QFile::remove(canonical);
            return;
        }
    }
}

bool DownloadEngine::releaseTorrentTask(DownloadTask *task)
{
    const qint64 id = task->id;
    if (task->status != DownloadTask::Completed)
        return true;
    const EngineOwner *o = owner();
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

// ---- files, priorities, recheck, peers ----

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
        engine.torrent->fileReads.start([life = engine.m_lifeline, id, file, hash, checkKept, ti] {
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

// A task's files listed on a helper thread, with the metadata parsed there (and where it was
// read from) for the cache of stored metadata.
struct ListedTorrentFiles {
    TorrentFileTable table;
    QByteArray source;
    std::shared_ptr<lt::torrent_info> parsed;
};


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

bool DownloadEngine::recheckTorrent(qint64 taskId)
{
    const DownloadTask *task = tasks.value(taskId, nullptr);
    const TorrentJob *tj = task && task->isTorrent && torrent ? torrentJob(taskId) : nullptr;
    if (!tj || !tj->attached || !tj->handle.is_valid())
        return false;
    TorrentOps::applyTorrentState(tj->handle, true, true);
    return true;
}

bool DownloadEngine::connectTorrentPeer(qint64 taskId, const QString &host, int port)
{
    const TorrentJob *tj = torrent ? torrentJob(taskId) : nullptr;
    if (!tj || !tj->attached || !tj->handle.is_valid() || port < 1 || port > 65535)
        return false;
    try {
        lt::error_code ec;
        const lt::address address = lt::make_address(host.toStdString(), ec);
        if (ec)
            return false;
        tj->handle.connect_peer(lt::tcp::endpoint(address, std::uint16_t(port)));
        return true;
    } catch (...) {
        return false;
    }
}

bool DownloadEngine::torrentFilesExist(const QString &source, const QString &saveFolder, const QString &fileName,
                                       const QList<int> &filePriorities)
{
    if (source.isEmpty() || !QFileInfo(saveFolder).isDir())
        return false;
    const QDir folder(saveFolder);
    const bool targetExists = QFileInfo::exists(folder.filePath(fileName));
    if (isMagnet(source))
        return targetExists;
    const std::shared_ptr<lt::torrent_info> ti = loadTorrentFile(normaliseSource(source));
    if (!ti)
        return targetExists;
    try {
        for (const RenamedFile &file : renamedFiles(*ti, fileName)) {
            if (filePriorities.value(file.index, kDefaultPriority) == 0)
                continue; // skipped: never written
            const QFileInfo info(folder.filePath(file.path));
            if (!info.isFile())
                return false;
            // libtorrent creates empty files as they are; any other file holds data.
            if (file.size > 0 && info.size() < 1)
                return false;
        }
        return true;
    } catch (...) {
        return targetExists;
    }
}
