// Where a torrent comes from and what its choice wants, for any thread: magnet links and
// .torrent files read (a reading made on the import dialog's helper thread is kept for the add
// that follows), the file choice fitted to a torrent and compared with the pieces it holds, and
// the private folder a held magnet fetches its metadata into.

#include "torrentsession.h"

#include "downloadtask.h"

#include <libtorrent/error_code.hpp>

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <mutex>

namespace torrentdetail {

bool sameTorrent(const lt::info_hash_t &a, const lt::info_hash_t &b)
{
    if (a.has_v1() && b.has_v1() && a.v1 == b.v1)
        return true;
    return a.has_v2() && b.has_v2() && a.v2 == b.v2;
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

int wantedFileLacking(const lt::file_storage &fs, const lt::typed_bitfield<lt::piece_index_t> &have,
                      const std::function<bool(int)> &wanted)
{
    for (const lt::file_index_t i : fs.file_range()) {
        if (fs.pad_file_at(i) || fs.file_size(i) <= 0 || !wanted(static_cast<int>(i)))
            continue;
        const lt::piece_index_t first = fs.map_file(i, 0, 0).piece;
        const lt::piece_index_t last = fs.map_file(i, fs.file_size(i) - 1, 0).piece;
        for (lt::piece_index_t p = first; p <= last; ++p) {
            if (p >= have.end_index() || !have[p])
                return static_cast<int>(i);
        }
    }
    return -1;
}

bool holdsWantedPieces(const lt::file_storage &fs, const lt::typed_bitfield<lt::piece_index_t> &have,
                       const std::function<bool(int)> &wanted)
{
    return wantedFileLacking(fs, have, wanted) < 0;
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

std::vector<lt::download_priority_t> priorityVector(const QList<int> &choice)
{
    std::vector<lt::download_priority_t> priorities;
    priorities.reserve(std::size_t(choice.size()));
    for (const int p : choice)
        priorities.push_back(lt::download_priority_t(std::uint8_t(std::clamp(p, 0, 7))));
    return priorities;
}

} // namespace torrentdetail
