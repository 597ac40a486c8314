#include "torrenttestutil.h"

#include "downloadengine.h"
#include "testutil.h"

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTest>
#include <QUrl>

#include <iterator>
#include <sstream>

namespace lt = libtorrent;

namespace enginetest {

namespace {

QString hexOf(const std::string &bytes)
{
    return QString::fromLatin1(QByteArray(bytes.data(), qsizetype(bytes.size())).toHex());
}

QString withName(QString magnet, const QString &displayName)
{
    if (!displayName.isEmpty())
        magnet += QStringLiteral("&dn=") + QString::fromLatin1(QUrl::toPercentEncoding(displayName));
    return magnet;
}

} // namespace

QString MadeTorrent::magnetV1(const QString &displayName) const
{
    return withName(QStringLiteral("magnet:?xt=urn:btih:") + hexOf(hashes.v1.to_string()), displayName);
}

QString MadeTorrent::magnetHybrid(const QString &displayName) const
{
    return withName(QStringLiteral("magnet:?xt=urn:btih:") + hexOf(hashes.v1.to_string())
                        + QStringLiteral("&xt=urn:btmh:1220") + hexOf(hashes.v2.to_string()),
                    displayName);
}

QByteArray MadeTorrent::content(const QString &path) const
{
    QFile file(QDir(sourceFolder).filePath(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

MadeTorrent makeTorrent(const QString &sourceFolder, const QString &torrentPath, const QString &rootName,
                        const QList<std::pair<QString, qint64>> &files, int pieceSize,
                        const QList<QString> &trackers)
{
    MadeTorrent made;
    made.sourceFolder = sourceFolder;
    made.torrentPath = torrentPath;
    lt::file_storage fs;
    const bool single = files.size() == 1;
    for (const auto &[path, size] : files) {
        const QString inside = single ? path : rootName + QLatin1Char('/') + path;
        const QString full = QDir(sourceFolder).filePath(inside);
        QDir().mkpath(QFileInfo(full).absolutePath());
        QFile file(full);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        std::vector<quint32> words(std::size_t((size + 3) / 4));
        QRandomGenerator::global()->fillRange(words.data(), qsizetype(words.size()));
        file.write(reinterpret_cast<const char *>(words.data()), size);
        file.close();
        fs.add_file(inside.toStdString(), size);
        made.files.append(inside);
    }
    lt::create_torrent ct(fs, pieceSize);
    int tier = 0;
    for (const QString &tracker : trackers)
        ct.add_tracker(tracker.toStdString(), tier++);
    lt::set_piece_hashes(ct, sourceFolder.toStdString());
    std::vector<char> buffer;
    lt::bencode(std::back_inserter(buffer), ct.generate());
    QFile out(torrentPath);
    out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    out.write(buffer.data(), qsizetype(buffer.size()));
    out.close();
    const lt::torrent_info ti(lt::span<const char>(buffer.data(), qsizetype(buffer.size())), lt::from_span);
    made.hashes = ti.info_hashes();
    made.name = QString::fromStdString(ti.name());
    return made;
}

TorrentSeeder::TorrentSeeder()
{
    lt::settings_pack pack;
    pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
    pack.set_bool(lt::settings_pack::enable_dht, false);
    pack.set_bool(lt::settings_pack::enable_lsd, false);
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
    pack.set_bool(lt::settings_pack::enable_incoming_utp, false);
    pack.set_bool(lt::settings_pack::enable_outgoing_utp, false);
    pack.set_int(lt::settings_pack::alert_mask, 0);
    m_session = std::make_unique<lt::session>(lt::session_params(pack));
}

TorrentSeeder::~TorrentSeeder() = default;

void TorrentSeeder::seed(const MadeTorrent &torrent)
{
    lt::add_torrent_params params;
    params.ti = std::make_shared<lt::torrent_info>(torrent.torrentPath.toStdString());
    params.save_path = torrent.sourceFolder.toStdString();
    params.flags |= lt::torrent_flags::seed_mode;
    params.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
    m_session->add_torrent(std::move(params));
}

MadeTorrent TorrentSeeder::seedNew(const QString &folder, const QString &name, int files, qint64 baseSize)
{
    QList<std::pair<QString, qint64>> list;
    for (int i = 0; i < files; ++i)
        list.append({files == 1 ? name + QStringLiteral(".bin") : QStringLiteral("f%1.bin").arg(i), baseSize + i * 7});
    const QDir dir(folder);
    const MadeTorrent made = makeTorrent(dir.filePath(QStringLiteral("src-") + name),
                                         dir.filePath(name + QStringLiteral(".torrent")), name, list);
    seed(made);
    return made;
}

int TorrentSeeder::port() const
{
    return m_session->listen_port();
}

bool TorrentSeeder::connectTo(DownloadEngine &engine, qint64 taskId) const
{
    // The task takes its handle once its torrent has joined the session.
    return QTest::qWaitFor([&] { return engine.connectTorrentPeer(taskId, QStringLiteral("127.0.0.1"), port()); },
                           testutil::kEventTimeoutMs);
}

qint64 TorrentSeeder::uploaded(const MadeTorrent &torrent) const
{
    const lt::torrent_handle handle = m_session->find_torrent(torrent.hashes.get_best());
    return handle.is_valid() ? handle.status().total_payload_upload : -1;
}

} // namespace enginetest
