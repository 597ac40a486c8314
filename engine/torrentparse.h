#pragma once
// Reading a .torrent file without a session: what the front of the program shows and checks
// before a torrent becomes a task. Thread-safe (no shared state), so an import may run it on a
// worker thread. No libtorrent type leaves the engine.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

struct ParsedTorrentFile {
    int index = 0;    // the file's index in the torrent (pads counted)
    QString path;     // relative, "/" between components; several files begin with the root
    QString name;     // the last component
    qint64 size = 0;
    bool pad = false; // alignment padding of a hybrid torrent, never written to disk
};

struct ParsedTorrent {
    enum class Result {
        Ok,
        Unreadable,  // missing, empty or not openable
        TooLarge,    // over the parser's buffer limit (10,000,000 bytes); not read
        NotBencoded, // does not start with a dictionary
        Invalid,     // the parser refused it
    };
    Result result = Result::Unreadable;
    QString name;
    QList<ParsedTorrentFile> files; // every file, pads included, in the torrent's order
    QStringList trackers;           // announce URLs in order
    bool hasV1 = false;
    bool hasV2 = false;
    QString infoHashV1; // hex; empty without a v1 hash
    QString infoHashV2; // hex (32 bytes); empty without a v2 hash
    QString error;      // the parser's own message when it refused the bytes

    bool ok() const { return result == Result::Ok; }
    // The sum of the real files' sizes.
    qint64 totalSize() const;
    // The number of files in the torrent, pads included (the length of a priority list).
    int fileCount() const { return int(files.size()); }
    // No info-hash at all, or only zeros.
    bool infoHashMissing() const;
};

// Parses the bytes of a .torrent file.
ParsedTorrent parseTorrentBytes(const QByteArray &bytes);
// Reads (at most 10,000,000 bytes) and parses a .torrent file.
ParsedTorrent parseTorrentFile(const QString &path);
// As parseTorrentFile, and the reading is kept for the engine's next add of that file while it is
// unchanged, which then does not parse it again (a couple of files are kept at a time).
ParsedTorrent parseTorrentFileForAdd(const QString &path);
// Whether a file on disk is a torrent: its first byte is read first, and only a file that
// starts with a dictionary and is not over the parser's limit is read whole and parsed.
bool isTorrentFileOnDisk(const QString &path);
