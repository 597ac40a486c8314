#pragma once
// An owner for the engine in tests. It answers the engine's questions from plain fields and
// reacts to the engine's signals the way the application controller does: it saves the task
// row on every state change, releases a finished task after taskFinished and a cancelled one
// one event-loop turn later (when it is still cancelled then), and deletes the row on
// taskRemoved. It records every signal. When switched on, it also answers stream
// resolutions (requestResolveYoutubeTask) from a table of formats, as the controller applies
// an extractor's reply.

#include "database.h"
#include "downloadengine.h"
#include "engineowner.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

class TestOwner : public QObject, public EngineOwner
{
    Q_OBJECT
public:
    // Opens a real database in the application data folder (tests run in a private home).
    explicit TestOwner(QObject *parent = nullptr);
    ~TestOwner() override;

    bool databaseOpen() const { return m_dbOpen; }
    // Creates the engine as a child and connects to it. One engine per owner.
    DownloadEngine *createEngine();
    DownloadEngine *engine() const { return m_engine; }
    // Deletes the engine now (its destructor runs while this owner is still alive).
    void destroyEngine();

    // Saves `task` (which the caller keeps) as a stored row.
    void store(const DownloadTask &task);
    // The stored row of `id` as a fresh object, or null; the caller deletes it.
    DownloadTask *stored(qint64 id);

    // EngineOwner
    Database *database() const override { return m_db; }
    bool disableSeeding() const override { return seedingDisabled; }
    bool allowQualityFallback() const override { return qualityFallbackAllowed; }
    QString getUniqueFilename(const QString &fileName, const QString &folder) const override;
    bool verifyTorrentFilesExist(const QString &source, const QString &saveFolder, const QString &fileName,
                                 const QList<int> &filePriorities) const override;
    QStringList torrentFileFolders() const override { return torrentFolders; }
    void askUrlRefresh(qint64 taskId, const QString &currentUrl, const QString &errorMessage) override;
    bool isResolvingStream(qint64 taskId) const override
    {
        return resolving.contains(taskId) || pendingResolutions.contains(taskId);
    }

    bool seedingDisabled = false;
    bool qualityFallbackAllowed = true;
    QSet<qint64> resolving;
    // The program's own .torrent folders, as the test names them.
    QStringList torrentFolders;

    struct UrlRefresh {
        qint64 taskId = 0;
        QString currentUrl;
        QString errorMessage;
    };
    QList<UrlRefresh> urlRefreshRequests;

    // ---- the stand-in for stream resolution ----

    // One format of the extractor's reply.
    struct StreamFormat {
        QString quality;    // "1080p", "720p", "Audio only", ...
        QString videoUrl;   // "video_url"
        QString audioUrl;   // "audio_url"; empty: one stream
        QString videoCodec; // "video_codec"
        QString audioCodec; // "audio_codec"
    };
    enum class Resolver {
        Off,          // requests are only recorded
        InsideSignal, // the answer is applied inside the signal
        NextTurn,     // one event-loop turn later; isResolvingStream is true meanwhile
    };
    Resolver resolver = Resolver::Off;
    // The reply: formats in array order, and its "duration" (none when 0 or less).
    QList<StreamFormat> formats;
    double duration = 0;
    // Resolutions applied (a task that was paused meanwhile, or is gone, is not counted).
    int resolutionsApplied = 0;
    // Tasks whose answer is still to come.
    QSet<qint64> pendingResolutions;

    // Every engine signal in arrival order: "added 5", "updated 5", "state 5 Preparing",
    // "finished 5 true", "removed 5", "resolve 5", "warning 5 <message>".
    QStringList events;
    // The events of one task only.
    QStringList eventsOf(qint64 id) const;
    int count(const QString &event) const { return int(events.count(event)); }

private:
    void onResolveRequested(qint64 id);
    // The controller's apply step on the live task.
    void applyResolution(qint64 id);
    void onTaskFinished(qint64 id, bool success);
    void onTaskRemoved(qint64 id);
    void onTaskStateChanged(qint64 id);

    Database *m_db = nullptr;
    bool m_dbOpen = false;
    QPointer<DownloadEngine> m_engine;
};
