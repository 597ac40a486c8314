#pragma once
// What the download engine asks of the object that owns it. The engine keeps no pointer to
// its owner: it casts its QObject parent to this interface whenever it needs one of these
// answers, and skips the step when the cast gives nothing (no owner, or an owner that is
// being destroyed). The application controller implements it; tests bring their own.

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class Database;

class EngineOwner
{
public:
    virtual ~EngineOwner() = default;

    // The task database, or null while there is none.
    virtual Database *database() const = 0;

    // Completed torrents stop seeding (they leave memory when released).
    virtual bool disableSeeding() const = 0;

    // A video task whose chosen quality keeps failing may switch to another quality.
    virtual bool allowQualityFallback() const = 0;

    // `fileName` unchanged when neither a file in `folder` nor a live task of that folder uses
    // it, otherwise the first free "name (n).ext".
    virtual QString getUniqueFilename(const QString &fileName, const QString &folder) const = 0;

    // Whether the data of a torrent (magnet link or .torrent path) is still present in
    // `saveFolder`; files with priority 0 in `filePriorities` (by file index) are not asked
    // for. No side effects.
    virtual bool verifyTorrentFilesExist(const QString &source, const QString &saveFolder, const QString &fileName,
                                         const QList<int> &filePriorities) const = 0;

    // The folders where the program keeps .torrent files of its own (the torrents category
    // folder, the torrent preview cache). Removing a torrent task with its files deletes the
    // task's .torrent only when it lies in one of them; an owner that names none keeps every
    // .torrent.
    virtual QStringList torrentFileFolders() const { return {}; }

    // A torrent task that rests with no file selected has a file wanted again and would run:
    // true when the owner holds it back instead (its limit of running torrents is reached), in
    // which case the owner has queued it and set its status. False lets it run.
    virtual bool holdTorrentOverLimit(qint64 taskId)
    {
        Q_UNUSED(taskId);
        return false;
    }

    // The user has to supply a fresh link for the task. The engine has already set the task's
    // status and `errorMessage`. The controller answers by emitting its requestUrlRefresh
    // signal; nothing is returned to the engine.
    virtual void askUrlRefresh(qint64 taskId, const QString &currentUrl, const QString &errorMessage) = 0;

    // A stream-resolution process (the media extractor run for a video task) is running for
    // the task.
    virtual bool isResolvingStream(qint64 taskId) const = 0;

    // Downloads that have just completed (their status is Completed), before any of them is
    // announced: the owner stores them durably, together, so that none is shown finished
    // before its row is on disk. What the owner does not take here it stores on the signals.
    virtual void storeCompletions(const QList<qint64> &taskIds) { Q_UNUSED(taskIds); }
};
