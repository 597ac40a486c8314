#pragma once

#include "downloadtask.h"
#include "urlprobe.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

class Database;
class DownloadEngine;
class DownloadMultiThread;
class DownloadWorker;
class EngineOwner;
class QProcess;
class QTimer;

// ---- video link predicates (downloadengine_video.cpp) ----

// The text names a video page of one of the supported platforms, or a YouTube playlist page.
// A case-insensitive substring test on the whole text, not a parse of the host.
bool isVideoPlatformUrl(const QString &url);

// ---- ffmpeg location and process supervision (downloadengine_ffmpeg.cpp) ----

// The ffmpeg program to start: "ffmpeg" (found on the search path) or a full path. Callers
// treat it as found when it equals "ffmpeg" or names an existing file. A found result is
// cached for the rest of the run; a missing ffmpeg gives the (absent) copy in the
// application data folder, and every later call searches again.
QString resolveFfmpegPath();
// The uncached lookup behind resolveFfmpegPath: `appDir` + "/tools/ffmpeg", `appDir` +
// "/ffmpeg", `dataDir` + "/tools/ffmpeg", then "ffmpeg -version" on the search path (up to
// 1000 ms). `found` tells whether the result can be started.
QString findFfmpeg(const QString &appDir, const QString &dataDir, bool *found);
// "ffmpeg_merge_pids.txt" in the application data folder (the folder is created).
QString mergePidFilePath();
// Single-shot interval of the stall watchdog for `byteCount` bytes of input: 51200 bytes per
// second, at least 570 s, plus 30 s; computed in 64 bits and clamped to what QTimer accepts.
int ffmpegStallIntervalMs(qint64 byteCount);

// What the engine shares with threads that may outlive it (URL probes, file verification).
// A thread keeps the shared pointer; the engine lets go of it in its destructor. The abort
// flag stays readable as long as the thread holds the pointer, and results reach the engine
// only through post(), which does nothing once the engine has begun to shut down.
class EngineLifeline
{
public:
    // Set once, first thing in the engine's destructor (release order); transfers of a
    // thread read it with acquire order and abort.
    std::atomic<bool> shuttingDown{false};

    // Runs `fn` on the engine's thread with the engine, queued. False (and `fn` is dropped)
    // when the engine is shutting down or gone.
    bool post(std::function<void(DownloadEngine *)> fn);

private:
    friend class DownloadEngine;
    QMutex mutex;
    DownloadEngine *engine = nullptr;
};

// Owns the live tasks and moves every HTTP byte of them; reports through its signals.
// Lives on the GUI thread; the transfers run on its transfer thread.
class DownloadEngine : public QObject, public SeedingPolicy
{
    Q_OBJECT
public:
    explicit DownloadEngine(QObject *parent = nullptr);
    ~DownloadEngine() override;

    // Completed torrents stop seeding: the owner's preference; true without an owner.
    bool disableSeeding() const override;

    // ---- core: live table, ids, add/adopt/start/resume, cancel/release (downloadengine.cpp) ----

    // The live task of that id, or null.
    DownloadTask *taskById(qint64 id) const;
    // Every live task, in no fixed order.
    QList<DownloadTask *> liveTasks() const;

    // A new task id: the larger of nextTaskId and one more than the largest stored id;
    // nextTaskId is raised past it.
    qint64 allocateTaskId();

    // Creates a live HTTP task (Queued, not saved) and returns its id; starts it when
    // autoStart. An empty fileName takes the last component of the link's decoded path.
    qint64 addTask(const QString &url, const QString &fileName, const QString &saveDir, bool autoStart = true,
                   const QString &cookies = QString(), const QString &headersJson = QString(),
                   bool transientFetch = false);

    // Takes a task loaded from the database into the live table; the engine owns it from
    // here on (also when the result is false). Emits taskAdded. A corrupt video task (no audio
    // link, not waiting for its streams) is failed at once. True when the task is live and
    // was not failed here; false for null, for an id that is already live with another object
    // (the given object is discarded) and for a task failed on adoption.
    bool adoptTask(DownloadTask *task);

    // Start or continue a task; a task that is not live is loaded and adopted first (nothing
    // without a database or a stored row). A running task is left alone (startTask only
    // tests for Downloading; resumeTask for every running status). A video-platform task
    // without fresh stream links is handed to stream resolution (requestResolveYoutubeTask).
    void startTask(qint64 id);
    void resumeTask(qint64 id);

    // Stops a live task's transfers and marks it Cancelled (the owner releases it one
    // event-loop turn later). Ids that are not live: nothing.
    void cancelTask(qint64 id);
    // Drops a live task from memory; its stored row stays. A task whose segments are still
    // outstanding is cancelled (with the signals of a cancellation) and parked until the last
    // one ends; otherwise nothing is emitted.
    void releaseTask(qint64 id);

    // Global download limit in bytes per second, 0 = none (negative counts as 0).
    void setSpeedLimit(qint64 bytesPerSecond);
    qint64 speedLimitBps() const { return speedLimit.load(std::memory_order_relaxed); }

    // What threads that may outlive the engine hold instead of the engine itself.
    std::shared_ptr<EngineLifeline> lifeline() const { return m_lifeline; }

    // The live task table; read directly by the task list and the controller.
    QHash<qint64, DownloadTask *> tasks;
    // Next task id; the controller raises it past the ids it hands out itself.
    qint64 nextTaskId = 1;
    // Copied into segmentCount of every task made by addTask.
    int defaultConnections = 8;

    // ---- URL probe (urlprobe.h) ----

    // What the server says about `url` before a download is split: size, ranges, final link,
    // proposed name, validator, content type. Callable from any thread; aborts when the engine
    // shuts down. Cookies and custom headers go only to the origin of `originUrl` (`url` when
    // empty). A thread that may outlive the engine calls the free probeUrl() with the abort
    // flag of lifeline() instead.
    ProbeResult probeUrl(const QString &url, const QString &cookies, const QString &headersJson,
                         const QString &originUrl = QString()) const;

    // ---- resume sidecar (sessionmeta.h) ----

    // Writes the task's ".part.meta" atomically; each segment records only the bytes its
    // worker has written and synced.
    void saveSessionMeta(DownloadTask *task);
    // Reads the task's ".part.meta" into the task; false (task unchanged) when there is no
    // usable sidecar for it.
    bool loadSessionMeta(DownloadTask *task);

    // ---- ffmpeg location and process supervision (downloadengine_ffmpeg.cpp) ----

    // Append / remove a running ffmpeg child in the PID registry (ids below 1 are ignored).
    // Each line holds the id and the process's start time, so a recycled id is never taken
    // for our child.
    static void registerMergePid(qint64 pid);
    static void unregisterMergePid(qint64 pid);
    // Kills the ffmpeg processes a previous run left behind (listed in the registry, still
    // ffmpeg, same start time) and deletes the registry. Run by the constructor.
    static void reapOrphanedMergeProcesses();
    // Connects the registry hooks to an ffmpeg process that is about to be started.
    static void attachMergePidHooks(QProcess *process);
    // Kills `process` with `warning` logged when it still runs after `intervalMs`; the timer
    // dies with the process object.
    static void armStallWatchdog(QProcess *process, int intervalMs, const QString &warning);

    // ---- video link predicates and quality fallback (downloadengine_video.cpp) ----

    // The text value of one key of a header JSON object; empty when missing or not a string.
    static QString dmHeaderValue(const QString &headersJson, const QString &key);
    // The text names a video page of one of the supported platforms.
    static bool isYoutubeWatchUrl(const QString &url);
    // The page to extract the task's streams from again, or empty.
    static QString youtubeReextractUrl(const DownloadTask *task);
    // The task is a video-platform task (not a torrent).
    static bool taskIsYoutube(const DownloadTask *task);
    // The task's streams can be fetched again from its page.
    bool isYoutubeReextractable(const DownloadTask *task) const;
    // Excludes the task's failing quality, discards its partial data and asks for a new
    // resolution. True when it did; false (nothing changed) when no fallback is possible.
    bool tryQualityFallback(DownloadTask *task);

signals:
    void taskAdded(qlonglong taskId);
    void taskUpdated(qlonglong taskId);
    void taskFinished(qlonglong taskId, bool success);
    void taskRemoved(qlonglong taskId);
    void taskStateChanged(qlonglong taskId);
    void requestResolveYoutubeTask(qlonglong taskId);
    void downloadWarning(qlonglong taskId, const QString &message);

private slots:
    void onWorkerProgress(qlonglong taskId, int segIdx, qlonglong bytes, double bps);
    void onWorkerFinished(qlonglong taskId, int segIdx, bool ok, const QString &err);
    void onTickProgress();
    void onGcTick();

private:
    // ---- core helpers ----

    EngineOwner *owner() const;
    Database *database() const;
    // Sets the status, logs the change, emits taskStateChanged then taskUpdated.
    void setTaskStatus(DownloadTask *task, int status);
    // Failed with `message`; emits taskStateChanged, taskUpdated, taskFinished(id, false).
    void failTask(DownloadTask *task, const QString &message);
    void failTaskMissingAudioUrl(DownloadTask *task);
    // The live task, or the stored one loaded and adopted; null when neither (or when the
    // adoption failed it).
    DownloadTask *liveOrAdopted(qint64 id);
    // Video-platform handling shared by startTask and resumeTask: true when the task was
    // handed to stream resolution (the caller stops).
    bool reresolveIfNeeded(DownloadTask *task);
    // Stops and deletes the task's retry timers, counting their segments off.
    void dropRetryTimers(qint64 id, DownloadTask *task);
    // Kills the task's merge process, waiting up to `waitMs` for it.
    void killMergeProcess(qint64 id, int waitMs);
    // Deletes the task's workers and drops the id from every per-task table.
    void forgetTask(qint64 id);
    // The torrent session exists (torrent support switched on).
    bool torrentSessionActive() const { return false; }

    // ---- download start (filled by the download road) ----

    // Starts the HTTP side of a task: complete on disk, resume, probe, or direct fetch.
    void beginDownload(DownloadTask *task);

    // ---- core members ----

    QHash<qint64, DownloadTask *> pendingRemovals;
    QHash<qint64, QList<DownloadWorker *>> workers;
    QHash<qint64, int> outstandingSegments;
    QHash<qint64, bool> stopRequested;
    // Probe and verification threads are not children of the engine (a thread object must
    // never be destroyed while it runs); each deletes itself when it has finished.
    QHash<qint64, QPointer<QThread>> probeThreads;
    QList<QPointer<QThread>> verifyThreads;
    QHash<qint64, bool> restartAfterProbe;
    QHash<qint64, bool> restartSingleStream;
    QHash<qint64, qint64> stallBytes;
    QHash<qint64, qint64> magnetSeenMs;
    QHash<qint64, qint64> lastTickBytes;
    QHash<qint64, QList<QTimer *>> retryTimers;
    QHash<qint64, int> rangeCap;
    QHash<qint64, QList<int>> pendingSegments;
    QHash<qint64, int> rangeOverflows;
    QHash<qint64, QList<int>> filePriorities;
    QHash<qint64, QProcess *> mergeProcesses;
    QSet<qint64> reextracting;

    std::atomic<qint64> speedLimit{0};
    std::shared_ptr<EngineLifeline> m_lifeline;

    QTimer *progressTimer = nullptr;
    QTimer *gcTimer = nullptr;
    DownloadMultiThread *transferThread = nullptr;
};
