#pragma once
// Torrents for the engine tests: made at test time from random files (libtorrent's defaults give
// v1+v2 hybrids with pad files between files), and a seeding libtorrent session on 127.0.0.1
// (no discovery, TCP only) in the test process.

#include <libtorrent/info_hash.hpp>
#include <libtorrent/session.hpp>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTest>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

class DownloadEngine;

namespace enginetest {

struct MadeTorrent {
    // The .torrent file, the torrent's name, its info-hashes.
    QString torrentPath;
    QString name;
    libtorrent::info_hash_t hashes;
    // The folder the files were made in (the seed's save path) and their paths inside it.
    QString sourceFolder;
    QList<QString> files;

    // Magnet links: the v1 hash alone, or both hashes; with "dn" when `name` is given.
    QString magnetV1(const QString &displayName = QString()) const;
    QString magnetHybrid(const QString &displayName = QString()) const;
    // The bytes of one made file (path inside the source folder).
    QByteArray content(const QString &path) const;
};

// Writes random files (path inside the torrent, size) under `sourceFolder` and their torrent to
// `torrentPath`. One file: a single-file torrent named after it; several: a torrent whose root
// folder is `rootName`. `pieceSize` 0 lets libtorrent choose. `trackers` are announce URLs.
MadeTorrent makeTorrent(const QString &sourceFolder, const QString &torrentPath, const QString &rootName,
                        const QList<std::pair<QString, qint64>> &files, int pieceSize = 16384,
                        const QList<QString> &trackers = {});

class TorrentSeeder
{
public:
    TorrentSeeder();
    ~TorrentSeeder();
    // Seeds `torrent` from its source folder (no hash check).
    void seed(const MadeTorrent &torrent);
    // Makes and seeds torrent `name` in `folder` ("src-<name>" for its files, "<name>.torrent"):
    // one file "<name>.bin", or `files` files "f<i>.bin" under a root folder `name`, file i
    // holding `baseSize` + 7 i random bytes.
    MadeTorrent seedNew(const QString &folder, const QString &name, int files, qint64 baseSize);
    int port() const;
    // Connects task `taskId` of `engine` to this seed, trying (up to the shared event time-out)
    // while the torrent is still being added to the engine's session; false at once when the
    // task has failed.
    bool connectTo(DownloadEngine &engine, qint64 taskId) const;
    // Offers this seed to task `taskId` until `done` holds (the shared event time-out); ends at
    // once when the task fails. `why` then says the task's status and error.
    bool offerUntil(DownloadEngine &engine, qint64 taskId, const std::function<bool()> &done, QString *why) const;
    bool offerUntilCompleted(DownloadEngine &engine, qint64 taskId, QString *why) const;
    // Bytes of payload the seed has sent for `torrent` so far.
    qint64 uploaded(const MadeTorrent &torrent) const;

private:
    std::unique_ptr<libtorrent::session> m_session;
};

// Waits (the shared event time-out) until `done` holds; ends at once when task `taskId` of
// `engine` fails, and `why` then says its status and error (or that the time ran out).
bool waitUnlessFailed(const DownloadEngine &engine, qint64 taskId, const std::function<bool()> &done, QString *why);

// A test's wait for `expression` while torrent task `taskId` of `engine` runs: it fails the test
// at once when the task fails, with the task's status and error.
#define TORRENT_TRY_VERIFY(engine, taskId, expression)                                                       \
    do {                                                                                                    \
        QString torrentWaitWhy;                                                                             \
        QVERIFY2(enginetest::waitUnlessFailed((engine), (taskId), [&] { return bool(expression); }, &torrentWaitWhy), \
                 qPrintable(QStringLiteral("%1 (waiting for %2)").arg(torrentWaitWhy, QStringLiteral(#expression)))); \
    } while (false)

// Paces the hashing of the torrent sessions the engines make while this lives (libtorrent's
// disk with each piece's hash answered one pace after the one before at the earliest), so that
// a check of a few hundred pieces lasts long enough to be cut short on any machine.
class PacedHashing
{
public:
    explicit PacedHashing(int pieceMicroseconds);
    ~PacedHashing();
    void setPace(int pieceMicroseconds);

private:
    std::shared_ptr<std::atomic<int>> m_pace;
};

} // namespace enginetest
