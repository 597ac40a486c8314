#pragma once

#include "downloadengine.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

// The file tree of a torrent (the torrent page's of a task, the import window's of a file), as
// columns with one entry per row, so that a torrent of 100,000 files reaches the script side as a
// few arrays rather than as a script object per file. Rows depth first, every folder followed by
// its contents one level deeper; siblings in the order of TorrentTreeOrder.
struct TorrentFileTree {
    int rows = 0;
    int files = 0;
    QByteArray isFolder;   // quint8: 1 for a folder
    QByteArray depth;      // qint32: 0 at the top
    QByteArray size;       // double: bytes (a folder's: its files')
    QByteArray index;      // qint32: the file's index in the torrent, -1 for a folder
    QByteArray parent;     // qint32: its folder's row, -1 at the top
    QByteArray end;        // qint32: the row just after its subtree
    QByteArray count;      // qint32: the files below a folder, 1 for a file
    QString names;         // every row's name, one after the other
    QByteArray nameEnd;    // qint32: where each row's name ends in `names`
    QByteArray selection;  // qint32: 1 or 0 for a file (chosen or skipped), the chosen files below a folder
    QByteArray progress;   // double: 0..1, a folder's weighted by its files' sizes
    QByteArray done;       // double: bytes done (size × progress), summed for a folder
    QByteArray rowOfIndex; // qint32: the row of every file index up to the largest, -1 for none
};

// The order of the rows among their siblings.
enum class TorrentTreeOrder {
    // The torrent page's: sub-folders by name (plain text order), then files by locale-aware name.
    FoldersFirst,
    // The import window's: folders and files together by locale-aware name, a folder before a
    // file of the same name, names that compare equal but differ by plain text order.
    ByName,
};

TorrentFileTree buildTorrentFileTree(const TorrentFileTable &table,
                                     TorrentTreeOrder order = TorrentTreeOrder::FoldersFirst);

// The tree for the page: "length", "files", "names" and the columns by their names above (each
// an array buffer the page reads through a typed array).
QVariantMap torrentFileTreeMap(const TorrentFileTree &tree);

// A table given as lists ("index", "path", "size", "priority", "progress"), as tests write one.
TorrentFileTable torrentFileTableFromMap(const QVariantMap &map);
