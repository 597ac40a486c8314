// Reading a .torrent file with libtorrent's parser, outside any session.

#include "torrentparse.h"

#include "torrentsession.h"

#include <libtorrent/announce_entry.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/torrent_info.hpp>

#include <QFile>

#include <exception>
#include <memory>
#include <sstream>

namespace {

// The size is passed because a hash may contain zero bytes, which would end a C string early. Each
// byte gives two digits: 40 for a 20-byte v1 hash, 64 for a 32-byte v2 one.
QString hexOfBytes(const char *data, int size)
{
    return QString::fromLatin1(QByteArray(data, size).toHex());
}

} // namespace

// Pad files are filler between the real files and are left out: files of 100 and 50 bytes with a
// pad of 28 give 150.
qint64 ParsedTorrent::totalSize() const
{
    qint64 total = 0;
    for (const ParsedTorrentFile &file : files) {
        if (!file.pad)
            total += file.size;
    }
    return total;
}

// True only when neither hash is usable. A v1-only torrent has an empty v2 hash and is still not
// missing one.
bool ParsedTorrent::infoHashMissing() const
{
    const auto zero = [](const QString &hex) {
        return hex.isEmpty() || hex.count(QLatin1Char('0')) == hex.size();
    };
    return zero(infoHashV1) && zero(infoHashV2);
}

namespace {

// The bytes parsed; `keep` receives libtorrent's reading when they parse.
ParsedTorrent parseBytes(const QByteArray &bytes, std::shared_ptr<lt::torrent_info> *keep)
{
    ParsedTorrent parsed;
    // The tests before the parser are cheap and their order matters: at(0) below needs at least
    // one byte.
    if (bytes.isEmpty()) {
        parsed.result = ParsedTorrent::Result::Unreadable;
        return parsed;
    }
    if (bytes.size() > torrentdetail::kMaxTorrentFileBytes) {
        parsed.result = ParsedTorrent::Result::TooLarge;
        return parsed;
    }
    // A .torrent file is a bencoded dictionary, and those start with 'd'.
    if (bytes.at(0) != 'd') {
        parsed.result = ParsedTorrent::Result::NotBencoded;
        return parsed;
    }
    // The parser reports bad input through `ec`, but allocations and conversions in here can still
    // throw. Both ways end as Invalid, so callers need no handler of their own for them.
    try {
        lt::error_code ec;
        auto read = std::make_shared<lt::torrent_info>(lt::span<const char>(bytes.constData(), bytes.size()), ec,
                                                       lt::from_span);
        const lt::torrent_info &ti = *read;
        if (ec) {
            parsed.result = ParsedTorrent::Result::Invalid;
            parsed.error = QString::fromStdString(ec.message());
            return parsed;
        }
        parsed.name = QString::fromStdString(ti.name());
        const lt::file_storage &fs = ti.files();
        parsed.files.reserve(fs.num_files());
        for (const lt::file_index_t i : fs.file_range()) {
            ParsedTorrentFile file;
            file.index = static_cast<int>(i);
            file.path = QString::fromStdString(fs.file_path(i));
            file.name = QString::fromStdString(std::string(fs.file_name(i)));
            file.size = fs.file_size(i);
            file.pad = fs.pad_file_at(i);
            parsed.files.append(file);
        }
        for (const lt::announce_entry &tracker : ti.trackers())
            parsed.trackers.append(QString::fromStdString(tracker.url));
        const lt::info_hash_t hashes = ti.info_hashes();
        parsed.hasV1 = hashes.has_v1();
        parsed.hasV2 = hashes.has_v2();
        if (parsed.hasV1)
            parsed.infoHashV1 = hexOfBytes(hashes.v1.data(), int(hashes.v1.size()));
        if (parsed.hasV2)
            parsed.infoHashV2 = hexOfBytes(hashes.v2.data(), int(hashes.v2.size()));
        parsed.result = ParsedTorrent::Result::Ok;
        // Handed over last, when nothing can fail any more and `ti`, which refers to the same
        // object, is no longer used. A caller's pointer is therefore set only along with an Ok
        // result.
        if (keep)
            *keep = std::move(read);
    } catch (const std::exception &e) {
        // Starts afresh, so that names or files gathered before the exception do not come back
        // with an Invalid result.
        parsed = ParsedTorrent();
        parsed.result = ParsedTorrent::Result::Invalid;
        parsed.error = QString::fromUtf8(e.what());
    } catch (...) {
        parsed = ParsedTorrent();
        parsed.result = ParsedTorrent::Result::Invalid;
    }
    return parsed;
}

ParsedTorrent parseFile(const QString &path, std::shared_ptr<lt::torrent_info> *keep)
{
    ParsedTorrent parsed;
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly) || file.size() < 1)
        return parsed;
    if (file.size() > torrentdetail::kMaxTorrentFileBytes) {
        parsed.result = ParsedTorrent::Result::TooLarge;
        return parsed;
    }
    // Asks for one byte more than the limit. If the file has grown since the size test, that extra
    // byte makes parseBytes() answer TooLarge, and memory use stays bounded.
    const QByteArray bytes = file.read(torrentdetail::kMaxTorrentFileBytes + 1);
    return parseBytes(bytes, keep);
}

} // namespace

ParsedTorrent parseTorrentBytes(const QByteArray &bytes)
{
    return parseBytes(bytes, nullptr);
}

ParsedTorrent parseTorrentFile(const QString &path)
{
    return parseFile(path, nullptr);
}

ParsedTorrent parseTorrentFileForAdd(const QString &path)
{
    // Named as it was before the reading: a change meanwhile makes the add read it again.
    const QByteArray stamp = torrentdetail::torrentFileStamp(path);
    std::shared_ptr<lt::torrent_info> read;
    ParsedTorrent parsed = parseFile(path, &read);
    // Set only after a successful parse, so failed readings are not kept.
    if (read)
        torrentdetail::keepParsedTorrentFile(stamp, std::move(read));
    return parsed;
}

bool isTorrentFileOnDisk(const QString &path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return false;
    char first = 0;
    // Reading one byte turns away most other files before the full parse has to load anything.
    if (file.read(&first, 1) != 1 || first != 'd' || file.size() > torrentdetail::kMaxTorrentFileBytes)
        return false;
    // parseTorrentFile() opens the path again by itself, so this handle is no longer needed.
    file.close();
    return parseTorrentFile(path).ok();
}
