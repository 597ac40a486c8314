#pragma once

#include "downloadtask.h"
#include "foldernameindex.h"
#include "urlprobe.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariantList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

class Database;

// The files of a torrent task as columns (pads left out), in the torrent's order: the file's
// index in the torrent, its path inside the torrent, its size, its priority and its progress.
struct TorrentFileTable {
    QList<int> index;
    QStringList path;
    QList<qreal> size;
    QList<int> priority;
    QList<qreal> progress;

    void reserve(qsizetype n)
    {
        index.reserve(n);
        path.reserve(n);
        size.reserve(n);
        priority.reserve(n);
        progress.reserve(n);
    }
};

class DownloadEngine;
class DownloadMultiThread;
class DownloadWorker;
class DurableIo;
class EngineOwner;
class QProcess;
class QThreadPool;
class QTimer;
class StoredInfoCache;
class TorrentSession;
struct HttpJob;
struct TorrentJob;
struct TorrentOps;

// ---- video link predicates (downloadengine_video.cpp) ----

// The link names a video page of one of the supported platforms, or a YouTube playlist page:
// http or https, a platform host (or one under it), and for YouTube a watch, shorts or
// playlist page or a short link with a path.
bool isVideoPlatformUrl(const QString &url);

// ---- ffmpeg location and process supervision (downloadengine_ffmpeg.cpp) ----

// The ffmpeg program to start: "ffmpeg" (found on the search path) or a full path. Callers
// treat it as found when it equals "ffmpeg" or names an existing file. A found result is
// cached for the rest of the run; a missing ffmpeg gives the (absent) copy in the
// application data folder, and every later call searches again.
QString resolveFfmpegPath();
// Tests: resolveFfmpegPath answers `program` (whether or not it exists) instead of looking;
// an empty text restores the lookup (and its cache).
void setFfmpegProgramOverride(const QString &program);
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

    // ---- core: live table, ids, add/adopt/start/resume (downloadengine.cpp) ----

    // The live task of that id, or null.
    DownloadTask *taskById(qint64 id) const;
    // Every live task, in no fixed order.
    QList<DownloadTask *> liveTasks() const;
    // A live task other than `exceptId` saves as `name` in `folder` (folders compared after
    // QDir::cleanPath): one look-up in the index of live names, however many tasks are live.
    bool liveTaskUsesName(const QString &folder, const QString &name, qint64 exceptId = 0) const;

    // A new task id: the larger of nextTaskId and one more than the largest stored id;
    // nextTaskId is raised past it. -1 (with a warning) when no id is left: the largest 64-bit
    // id has been handed out or adopted, or the database holds it.
    qint64 allocateTaskId();

    // Creates a live HTTP task (Queued, not saved) and returns its id; starts it when
    // autoStart. An empty fileName takes the last component of the link's decoded path.
    // -1, and nothing is created, when no task id is left.
    qint64 addTask(const QString &url, const QString &fileName, const QString &saveDir, bool autoStart = true,
                   const QString &cookies = QString(), const QString &headersJson = QString(),
                   bool transientFetch = false);

    // Takes a task loaded from the database into the live table; the engine owns it from
    // here on (also when the result is false). Emits taskAdded. A corrupt video task (no audio
    // link, not waiting for its streams) is failed at once. True when the task is live and
    // was not failed here; false for null, for an id that is already live with another object
    // or still parked for removal (the given object is discarded) and for a task failed on
    // adoption.
    bool adoptTask(DownloadTask *task);

    // Start or continue a task; a task that is not live is loaded and adopted first (nothing
    // without a database or a stored row). Nothing happens while work of the task is in
    // flight (transfers, a probe, a merge, a stream resolution); resumeTask also leaves a
    // Completed task alone. While the transfers of a pause or cancel are still ending, the
    // start waits: the task shows Preparing at once and the start runs when the last transfer
    // has reported (a second start meanwhile does nothing). An id still parked for removal is
    // started, from its stored row, once it has been freed. A video-platform task without
    // fresh stream links is handed to stream resolution (requestResolveYoutubeTask).
    void startTask(qint64 id);
    void resumeTask(qint64 id);

    // Ends a live task that failed outside the engine (its stream resolution): Failed with
    // `message`; taskStateChanged, taskUpdated and taskFinished(id, false) follow, as for a
    // failed download. False, changing nothing, when the task is not live.
    bool failLiveTask(qint64 id, const QString &message);

    // Bytes the transfers of a live HTTP task have written to its files since the task became
    // live in this engine: what this process fetched for it. 0 for a task that is not live.
    qint64 bytesFetched(qint64 id) const;

    // Global download limit in bytes per second, 0 = none (negative counts as 0).
    void setSpeedLimit(qint64 bytesPerSecond);
    qint64 speedLimitBps() const { return speedLimit.load(std::memory_order_relaxed); }

    // What threads that may outlive the engine hold instead of the engine itself.
    std::shared_ptr<EngineLifeline> lifeline() const { return m_lifeline; }

    // The live task table; read directly by the task list and the controller.
    QHash<qint64, DownloadTask *> tasks;
    // Next task id; the controller raises it past the ids it hands out itself.
    qint64 nextTaskId = 1;
    // The connection count ("Connections per Download", 1 to 16): copied into segmentCount of
    // every task made by addTask or adopted, where it bounds the split of its download.
    int defaultConnections = 8;

    // ---- URL probe (urlprobe.h) ----

    // What the server says about `url` before a download is split: size, ranges, final link,
    // proposed name, validator, content type. Callable from any thread; aborts when the engine
    // shuts down. Cookies and custom headers go only to the origin of `originUrl` (`url` when
    // empty). A thread that may outlive the engine calls the free probeUrl() with the abort
    // flag of lifeline() instead.
    ProbeResult probeUrl(const QString &url, const QString &cookies, const QString &headersJson,
                         const QString &originUrl = QString()) const;

    // ---- resume sidecar (sessionmeta.h) and durability (downloadengine_durable.cpp) ----

    // Makes the live task's progress durable without waiting: each segment's count is read
    // from its worker (what the transfer has handed to the file), and the engine's I/O thread
    // syncs the task's data files and then writes the ".part.meta" with those counts, replaced
    // in one step. A task that is not live: nothing.
    void saveSessionMeta(DownloadTask *task);
    // Reads the task's ".part.meta" into the task; false (task unchanged) when there is no
    // usable sidecar for it.
    bool loadSessionMeta(DownloadTask *task);
    // Tests: true once the I/O thread has nothing waiting or running (within `timeoutMs`).
    bool waitForDiskIdle(int timeoutMs);

    // ---- ffmpeg location and process supervision (downloadengine_ffmpeg.cpp) ----

    // Append / remove a running ffmpeg child in the PID registry (ids below 1 are ignored).
    // Each line holds the id and the process's start time, so a recycled id is never taken
    // for our child.
    static void registerMergePid(qint64 pid);
    static void unregisterMergePid(qint64 pid);
    // Kills the ffmpeg processes a previous run left behind (listed in the registry, still
    // ffmpeg, same start time) and deletes the registry. Run by the constructor.
    static void reapOrphanedMergeProcesses();
    // Connects the registry hooks to an ffmpeg process that is about to be started: listed
    // once started, removed when it ends or fails.
    static void attachMergePidHooks(QProcess *process);
    // Starts `program` in `process` (read-write) with the registry hooks, and lists the child
    // as soon as start() has made it, before the started signal.
    static void startRegisteredFfmpeg(QProcess *process, const QString &program, const QStringList &arguments);
    // Kills `process` with `warning` logged when it still runs after `intervalMs`; the timer
    // dies with the process object.
    static void armStallWatchdog(QProcess *process, int intervalMs, const QString &warning);

    // ---- video link predicates and quality fallback (downloadengine_video.cpp) ----

    // The text value of one key of a header JSON object; empty when missing or not a string.
    static QString dmHeaderValue(const QString &headersJson, const QString &key);
    // The link names a video page of one of the supported platforms (as isVideoPlatformUrl,
    // without YouTube playlist pages).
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

    // ---- download road: start, split and scheduling (downloadengine_start.cpp, downloadengine_segments.cpp) ----

    // Creates `path` (or empties an existing regular file; a link there is never followed) and,
    // when `size` is above 0, sizes it to `size` bytes, so that every range can be written at
    // its offset at once. False when the file cannot be made or sized, with the system's
    // error in `error` (when given).
    // The space is reserved on the disk where the file system can (a full disk fails here,
    // not halfway through the download); elsewhere the file is only sized. On a disk without
    // room for it (ENOSPC, EDQUOT) the file just made is deleted.
    static bool preallocateFile(const QString &path, qint64 size, int *error = nullptr);
    // The task's error text when `path` could not be made for the system's `error`: a full disk
    // says so, a folder that cannot be written is named with the cause, anything else is
    // `fallback` with the system's text.
    static QString fileCreationFailure(const QString &path, int error, const QString &fallback);

    // The byte ranges of one stream of `size` bytes (-1: unknown). With ranges and a size of
    // at least 1 MiB: 4 ranges, 8 above 10 MiB, 16 above 100 MiB, but never more than
    // `maxRanges` (at least 1), each of size / count bytes, the last taking the remainder.
    // Otherwise one range from byte 0, open-ended (`end` 0) when the size is unknown or 1.
    static constexpr int kMaxRanges = 16;
    static QList<Segment> splitStream(qint64 size, bool supportsRanges, bool isAudio = false,
                                      int maxRanges = kMaxRanges);

    // `name` when nothing else in `folder` uses it, otherwise the first free "base (n).ext".
    // Used means: a file of that name exists there, another live task or another stored
    // unfinished task saves under it there, or another download's ".part" / ".part.meta" of
    // that name lies there. Task `taskId` itself (live, stored, its own partial files) never
    // counts.
    QString makeUniqueFileName(const QString &name, const QString &folder, qint64 taskId) const;

    // ---- download road: completion, retry and finalisation (downloadengine_completion.cpp, downloadengine_finalize.cpp) ----

    // Turns a task whose ranges are all written into a finished one: a torrent completes at
    // once, a video task's two streams are merged by ffmpeg and verified, a name ending in
    // ".mp3" whose data is not MP3 yet is transcoded by ffmpeg, any other download is checked
    // against its byte counts, flushed to stable storage and renamed from its ".part" file
    // onto its name. Ends Completed or Failed with taskFinished (merge and transcode later,
    // from their handlers; a merged file that fails verification asks for another quality).
    void finalizeTask(DownloadTask *task);

    // Retry back-off of a failing segment: retry n + 1 waits min(2^n, 30) base intervals
    // (1, 2, 4, 8, 16, then 30 s with the default base of 1000 ms). Tests shorten the base.
    static void setRetryBaseIntervalMs(int ms);
    static int retryBaseIntervalMs();
    static int retryDelayMs(int retryCount);

    // ---- video merge and verification (downloadengine_merge.cpp) ----

    // ffmpeg's arguments for merging the `video` and `audio` stream files into `output` (all
    // three in native form). Into WebM the video is copied and the audio copied when it is
    // Opus, else encoded to Opus. Into MP4, VP8, VP9 and AV1 video (by `videoCodec`) is
    // re-encoded to H.264 with the platform's encoder arguments and any other video copied;
    // AAC audio is copied and any other encoded to AAC.
    static QStringList mergeArguments(const QString &video, const QString &audio, const QString &output, bool webm,
                                      const QString &videoCodec, const QString &audioCodec);
    // A codec text of the VP8, VP9 or AV1 family.
    static bool isVpOrAv1Codec(const QString &codec);
    // The position after the last "time=" in ffmpeg's messages so far, in seconds; nothing
    // when there is none yet, when it is not a time ("N/A") or when it is still cut short.
    static std::optional<double> mergeProgressSeconds(const QByteArray &messages);
    // The text a failed ffmpeg run is reported with: its lines tagged as errors or fatal
    // errors, without the tags, at most 100 characters; when it has none, the first 100
    // characters of its messages. Trimmed.
    static QString mergeFailureText(const QByteArray &messages);
    // The merge percentage of a live task from the position ffmpeg has reached and the task's
    // "duration" (nothing without one): 0 to 99; taskUpdated when it changed.
    void updateMergeProgress(qint64 taskId, double seconds);

    // What a verification thread found; written by the thread, read after it has finished.
    struct VerificationResult {
        bool ok = false;
        // No verdict: a check ran out of time also when it was run again with a longer limit
        // (the machine is too busy to tell), so nothing may be deleted on this answer.
        bool undecided = false;
        QString message;
    };
    // Body of a verification thread: the merged file at `output` lists a video and an audio
    // stream and its first video frame decodes. A check that runs out of time (listing 5 s,
    // decode 15 s) is not a verdict on the file: both are run again with the longer limit of
    // the re-check (30 s); a decode that is still not done then passes, a listing that is not
    // leaves the result undecided. Runs ffmpeg processes of its own and touches nothing else
    // but `result`.
    static void verifyMergedFile(const QString &ffmpeg, const QString &output, VerificationResult &result);
    // Tests: the limits of the listing, of the decode and of the re-check, in milliseconds;
    // 0 or less restores that limit's default.
    static void setVerificationLimits(int listingMs, int decodeMs, int recheckMs);

    // ---- stop and removal; progress tick and watchdogs (downloadengine_stop.cpp, downloadengine_tick.cpp) ----

    // Pauses a running task: Paused at once; its transfers wind down, and when the last one
    // has ended the sidecar is written and the task leaves memory one event-loop turn later.
    // A live task that is not running is left alone. A task that is not live has its stored
    // row set to Paused when the row is unfinished (a finished download stays as it is).
    void pauseTask(qint64 id);
    // Stops a live task's transfers and marks it Cancelled (the owner releases it one
    // event-loop turn later). Ids that are not live: nothing.
    void cancelTask(qint64 id);
    // Takes a task out of the engine, stops it and announces taskRemoved (the owner deletes the
    // stored row; also for an id that is not live). Its partial files are deleted, the finished
    // file only with `deleteFiles`; a task whose transfers are still ending is freed, with its
    // partial files, when the last one has ended. For a stored HTTP task that is not live the
    // row's partial and stream files are deleted the same way (a Completed row without
    // `deleteFiles` touches no file). Every delete goes through deleteTaskFiles().
    void removeTask(qint64 id, bool deleteFiles);

    // Deletes the task's partial files (".part" or the two stream files) and its sidecar, but
    // only when the sidecar beside them names this task: another download's partial of the
    // same name, or a ".part" without any sidecar, is never touched. With `withTarget` the
    // finished file goes too, unless another task, live or stored, saves under that name in
    // that folder. True when the partial files were the task's own and are gone.
    bool deleteTaskFiles(const DownloadTask *task, bool withTarget);
    // Drops a live task from memory; its stored row stays. A task whose segments are still
    // outstanding is cancelled (with the signals of a cancellation) and parked until the last
    // transfer ends; otherwise nothing is emitted.
    void releaseTask(qint64 id);

    // Speed and time left of one progress tick, from the byte totals of the previous and this
    // tick, the speed shown until now, the size (0 or less: unknown), the seconds that passed
    // between the two ticks (250 ms when the thread keeps up; a busy one delays them) and the
    // seconds the shown speed was measured over. Bytes and seconds are both smoothed
    // 0.75 / 0.25 and the speed is their ratio: with ticks a quarter second apart that is the
    // shown speed smoothed 0.75 / 0.25 with the tick's own rate, and ticks that come unevenly
    // weigh by their time. The speed is never below 0; the time left is -1 when unknown.
    struct TickRates {
        double speedBps = 0;
        qint64 etaSeconds = -1;
        double seconds = 0.25; // what the speed was measured over, for the next tick
    };
    static TickRates tickRates(qint64 previousTotal, qint64 newTotal, double shownSpeedBps, qint64 totalBytes,
                               double seconds = 0.25, double shownSeconds = 0.25);

    // Intervals of the progress tick (250 ms) and of the stall watchdog (300000 ms; a task is
    // failed at the second pass that finds it unchanged). 0 or less stops the timer.
    void setProgressTickInterval(int ms);
    void setWatchdogInterval(int ms);
    // The clock the watchdogs and the progress tick's speeds time with, in milliseconds; a
    // monotonic clock unless replaced (an empty function restores it).
    void setWatchdogClock(std::function<qint64()> clock);
    // Bytes left on the volume of a folder, for the naming of a torrent's disk errors; the
    // volume's own figure unless replaced (an empty function restores it).
    void setVolumeSpaceProbe(std::function<qint64(const QString &)> probe);

    // ---- torrents (downloadengine_torrent*.cpp) ----

    // Creates the torrent session (true) or tears it down (false); nothing when it already is
    // in the asked state. Teardown saves resume data (500 ms), pauses the session, turns the
    // running torrent tasks Paused (rows saved, signals emitted) and forgets every handle and
    // every pending removal. Torrent tasks join a new session only when started, resumed or
    // adopted.
    void setTorrentSupportEnabled(bool enabled);
    bool torrentSupportEnabled() const;
    // The user's upload limit (bytes per second, 0 or less: none) and the switch that lifts it
    // while no torrent task is Downloading; both re-apply the upload cap.
    void setTorrentUploadLimit(qint64 bytesPerSecond);
    void setTorrentUploadBoostSeeding(bool boost);
    // Applies the upload cap rule to the session (also run at the end of every tick).
    void updateTorrentUploadRate();
    // Every live Completed torrent task with a handle is stopped / runs again (seeding off and
    // on); statuses stay.
    void pauseAllCompletedTorrents();
    void resumeAllCompletedTorrents();
    // Whether a torrent task's handle should run: not for Queued, Paused, Failed, Cancelled;
    // a Completed one while seeding is allowed (always without an owner); any running status.
    bool torrentShouldRun(const DownloadTask *task) const;
    // Asks every torrent with metadata for resume data and waits up to `timeoutMs` for the
    // answers (each kept in the task's resumeData, its row saved).
    void persistAllTorrentResumeData(int timeoutMs);

    // Adds a torrent task for a magnet link or a .torrent path (a "file:" URL is taken as its
    // local path). `filePriorities` are in the torrent's file order (4 download, 0 skip; empty:
    // all). Without `forceFresh` an existing task of the same torrent (by info-hash, by source,
    // or stored with that source) is returned with `outCreated` false, reset and rechecked when
    // the owner finds its files missing. With `forceFresh` the torrent leaves the session (files
    // kept; a running old task turns Paused) and a new task gets a name unique in `saveDir`.
    // A new task is Queued, not saved, announced with taskAdded and started when `start`; the
    // priorities are its file choice. While the same torrent of a removed task is still leaving
    // the session, the new task joins the session once that is confirmed.
    qint64 addTorrentTask(const QString &source, const QString &saveDir, bool start, const QList<int> &filePriorities,
                          bool sequential, bool forceFresh, bool *outCreated = nullptr);
    // The files of a torrent task as maps with "index", "path", "name", "size", "priority",
    // "selected", "progress"; pad files are left out ("index" is the file's real index). A task
    // in the session lists its handle's files; a task out of it (paused, or stored by an earlier
    // run) lists them from its stored torrent (resume data, else its .torrent file) with its
    // stored choice and the pieces its resume data holds, without joining the session. Empty
    // for an unknown task, or while a magnet has no metadata.
    QVariantList getTorrentFiles(qint64 taskId) const;
    // The same as columns, one entry per file: what a page builds a tree of many files from
    // without a map per file.
    TorrentFileTable torrentFileTable(qint64 taskId) const;
    // Readies a torrent task's files to be listed without parsing on this thread: true when
    // torrentFileTable can answer at once (a task in the session, its metadata parsed already
    // in this run, a magnet without it, no session). Otherwise a helper thread parses the
    // task's kept metadata or its .torrent file, and torrentFilesPrepared(taskId) follows once
    // it is done, also when it failed (the table then reads what it can).
    bool prepareTorrentFiles(qint64 taskId);
    // The progress (0..1) of the given files of a torrent task in the session, in the order
    // asked, from one reading of its handle (1 for an empty file, 0 for an index out of range).
    // Empty when the task has no handle or no metadata: nothing moves then.
    QList<qreal> torrentFileProgress(qint64 taskId, const QList<int> &fileIndexes) const;
    // The size of the whole torrent (pads left out) when the task's choice skips every file;
    // -1 when a file is chosen or the torrent's files are not known.
    qint64 torrentSizeIfNothingSelected(qint64 taskId) const;
    // Sets one file's priority (0 skip ... 7; 4 default); an index out of range does nothing.
    // The choice is the task's and is stored with it, also for a task out of the session (the
    // next start adds the torrent with it). A choice that skips every file rests a running
    // torrent (Paused, not finished); wanting a file again lets it run.
    void setTorrentFilePriority(qint64 taskId, int fileIndex, int priority);
    // The same for many files at once (a folder, every file), applied and stored once.
    void setTorrentFilePriorities(qint64 taskId, const QList<int> &fileIndexes, int priority);
    // Asks for a full check of a live torrent task's data and lets it run (auto-management off).
    // The check is issued once libtorrent has read the torrent's resume data (a torrent still
    // being added takes it as it joins); until it has ended, nothing of the torrent counts as
    // finished. False (nothing done) when the task has neither a valid handle nor a torrent
    // being added.
    bool recheckTorrent(qint64 taskId);
    // Whether a torrent task's data lies in `saveFolder`: a magnet gives whether
    // `saveFolder`/`fileName` exists; for a .torrent that reads and parses, every file but the
    // pad files and the files `filePriorities` skips (priority 0 at their index) must be where
    // renaming to `fileName` put it, with at least 1 byte unless it is empty in the torrent;
    // otherwise `saveFolder`/`fileName` must exist. The answer behind the owner's
    // verifyTorrentFilesExist.
    static bool torrentFilesExist(const QString &source, const QString &saveFolder, const QString &fileName,
                                  const QList<int> &filePriorities = {});

    // The display segments of a torrent task for `progress` (0 ... 1): segment k of n holds
    // its whole length once (k + 1) / n <= progress, nothing while k / n >= progress, and the
    // part in between (truncated).
    static void fillTorrentSegments(DownloadTask *task, double progress);

    // Tests and the benchmark: before the session exists, listen on 127.0.0.1 only, with DHT,
    // local discovery, UPnP, NAT-PMP and uTP off.
    void setTorrentLoopbackOnly(bool loopbackOnly);
    // Torrents of at least this many files join the session on libtorrent's thread, so that
    // the GUI thread does not wait while libtorrent takes them in (2000; tests lower it).
    void setFilesJoinedAside(int files) { filesJoinedAside = std::max(files, 1); }
    // The session's listening port; 0 without a session.
    int torrentListenPort() const;
    // Connects a live torrent task's torrent to a peer. False without a valid handle or address.
    bool connectTorrentPeer(qint64 taskId, const QString &host, int port);

signals:
    void taskAdded(qlonglong taskId);
    // See prepareTorrentFiles.
    void torrentFilesPrepared(qlonglong taskId);
    void taskUpdated(qlonglong taskId);
    void taskFinished(qlonglong taskId, bool success);
    void taskRemoved(qlonglong taskId);
    void taskStateChanged(qlonglong taskId);
    void requestResolveYoutubeTask(qlonglong taskId);
    void downloadWarning(qlonglong taskId, const QString &message);

private slots:
    // Reports of the workers; each carries the run it belongs to.
    void onWorkerProgress(qlonglong taskId, int segIdx, qlonglong bytes, double bps, quint64 run);
    void onWorkerFinished(qlonglong taskId, int segIdx, bool ok, const QString &err, quint64 run);
    void onTickProgress();
    void onGcTick();

private:
    // ---- core helpers ----

    // Raises nextTaskId past an id handed out or adopted; the largest 64-bit id leaves no
    // id for later tasks.
    void raiseIdCounterPast(qint64 id);
    EngineOwner *owner() const;
    // The owner's database. During the engine's last save of the torrents' resume data, when
    // the owner is already gone (the engine's destructor runs inside the owner's QObject
    // destructor, where the cast gives nothing), the database it last had, if that still exists.
    Database *database() const;
    mutable QPointer<Database> lastDatabase;
    bool savingAtShutdown = false;
    // Sets the status, logs the change, emits taskStateChanged then taskUpdated.
    void setTaskStatus(DownloadTask *task, int status);
    // The same without the signals (the caller emits them).
    void setStatusQuietly(DownloadTask *task, int status);
    // Failed with `message`; emits taskStateChanged, taskUpdated, taskFinished(id, false).
    void failTask(DownloadTask *task, const QString &message);
    void failTaskMissingAudioUrl(DownloadTask *task);
    // The live task, or the stored one loaded and adopted; null when neither (or when the
    // adoption failed it).
    DownloadTask *liveOrAdopted(qint64 id);
    // Video-platform handling shared by startTask and resumeTask: true when the task was
    // handed to stream resolution (the caller stops).
    bool reresolveIfNeeded(DownloadTask *task);
    // The shared body of startTask and resumeTask.
    void startOrResume(qint64 id, bool resume);
    // A start that waited for the end of the task's transfers (or for its parked record to
    // be freed) runs now.
    void runWaitingStart(qint64 id, bool resume);
    // Kills the task's merge or transcode process, waiting up to `waitMs` for it; the
    // transcode's temporary output goes with it, and a verification under way is let go.
    void killMergeProcess(HttpJob &job, int waitMs);
    // Frees the record and the task object (which leaves the live table); a start that waited
    // for it runs afterwards. Only for a record with no transfer still to report.
    void freeTask(qint64 id);

    // ---- the per-task records ----

    // The record of a live task; null for an id that is not live (or only parked).
    HttpJob *liveJob(qint64 id) const;
    // The record of the id, live or parked; null when there is none.
    HttpJob *anyJob(qint64 id) const;
    // Work of the task is in flight: transfers (of any run), queued ranges, armed retries, a
    // probe, a merge, a stream resolution.
    bool workInFlight(const HttpJob &job) const;

    // ---- download road: start, split and scheduling (private) ----

    // Starts the HTTP side of a task: complete on disk, resume, probe, or direct fetch.
    void beginDownload(DownloadTask *task);
    // Probe thread body: probes the link (and the audio link on a second thread at the same
    // time) and posts both results to onProbeFinished through `life`. Touches no task.
    static void probeTaskUrls(const std::shared_ptr<EngineLifeline> &life, qint64 taskId, quint64 token,
                              const QString &url, const QString &audioUrl, const QString &cookies,
                              const QString &headersJson, const QString &originUrl,
                              const std::shared_ptr<std::atomic<bool>> &cancel);
    // The probe's answer, on the engine's thread: web page check, naming, resume check, part
    // files, split, launch. An answer to an earlier probe (another token) is dropped.
    void onProbeFinished(qint64 taskId, quint64 token, const ProbeResult &main, const ProbeResult &audio);
    // Gives a task with a weak name (empty, "download.bin", no dot) the name the probe
    // suggests: its Content-Disposition name, the last part of the final link, or a suffix
    // from the content type.
    static void nameFromProbe(DownloadTask *task, const ProbeResult &main);
    // makeUniqueFileName's test of one candidate: a file of the folder or another live or stored
    // unfinished task has it. Looks at this one name only, never at the whole folder.
    bool isFileNameTaken(const QString &folder, qint64 taskId, const QString &name) const;
    // Another task, live or stored, saves under `name` in `folder`.
    bool nameUsedByOtherTask(const QString &folder, const QString &name, qint64 taskId) const;
    // A stored unfinished task that is not live saves as `name` in `folder`.
    bool storedTaskUsesName(const QString &folder, const QString &name, qint64 taskId) const;
    // The names of the live tasks by folder. Kept by the engine's own signals (every change of a
    // live task's name or folder is announced with one) and where the live table loses a task;
    // an entry is checked against the task itself when looked up, so one left behind by a change
    // not yet announced never counts.
    FolderNameIndex liveNames;
    void noteLiveName(qint64 id);

    // Launches the task's unfinished segments as a new run (as many as the range-connection
    // cap allows, the others queued), or finalises the task when none is left.
    void launchSegments(DownloadTask *task);
    // Creates and starts the worker of one segment in the current run; changes no count.
    void launchOneSegment(HttpJob &job, int segIdx);
    // Launches queued segments of the task while the cap allows.
    void launchPendingSegments(HttpJob &job);
    // The size of the stream a segment belongs to, as its worker checks an answer against;
    // -1 when unknown.
    static qint64 expectedStreamSize(const DownloadTask *task, const Segment *segment);

    // Tests look into the per-task records.
    friend class DownloadEngineTestAccess;

    // ---- durability (downloadengine_durable.cpp) ----

    // Each segment's count read from its worker of the current run (the bytes the transfer
    // handed to the file), or the segment's own count without one.
    QList<qint64> writtenCounts(const HttpJob &job) const;
    // Hands the I/O thread a durable step of the task's current run (sync, then sidecar);
    // unless `always`, only when a count moved since the last one.
    void requestDurableStep(HttpJob &job, bool always);
    // Hands the I/O thread the task's "written" note when a count moved since the last one.
    void noteWrittenCounts(HttpJob &job);
    // Opens the current run's data files for its durable steps and names their mount.
    void openRunFiles(HttpJob &job);
    // The files the task's segments write, each once, in segment order.
    static QStringList dataFilePaths(const DownloadTask &task);
    // No step or note of the task's runs so far writes from now on; returns when none is
    // writing. Every delete or replacement of a sidecar comes after it.
    void retireSidecar(qint64 id);
    // Deletes the sidecar at `sidecarPath` and its second file (unless the task's record knows
    // there is none).
    void removeSidecar(qint64 id, const QString &sidecarPath);
    // Writes the sidecar of a new layout (or of none) on this thread, without a sync; the
    // second file goes. No transfer of the layout has written yet.
    void writeFreshSidecar(DownloadTask *task);
    // Launches ranges read from the sidecar; when the second file of this boot holds more,
    // one sync on the I/O thread confirms those bytes first.
    void continueStoredRanges(DownloadTask *task);
    // The second file's counts when they may be trusted: same boot, same mount, a local disk,
    // the layout of the task's segments; each at least the segment's count. Nothing when they
    // may not, or add nothing.
    std::optional<QList<qint64>> sameBootCounts(const DownloadTask &task) const;
    // The answer of the confirming sync.
    void onSameBootSync(qint64 taskId, quint64 token, bool synced);

    // ---- download road: completion, retry and finalisation (private) ----

    // A new worker for one segment after a failure (a complete segment, or an index that no
    // longer exists, ends at once instead).
    void retrySegment(HttpJob &job, int index);
    void onRetryTimer(qint64 taskId, QTimer *timer);
    // A worker of the task ran out of disk space: the task fails once its transfers stopped;
    // its partial stays.
    void onDiskFull(qlonglong taskId);
    // Asks for fresh stream links after a failure: counts the request, shows `message`, stops
    // the transfers; the task's last segment end hands it to stream resolution.
    void startReextraction(HttpJob &job, const QString &message);
    // Marks the task as stopping, forgets what was waiting to start (queued ranges, armed
    // retries) and asks each of its running workers to end.
    void stopTaskTransfers(HttpJob &job, bool pause = false);
    // Recovery decision for one failed transfer.
    enum class FailureStep {
        Recovering, // retried or re-queued: the segment is outstanding again
        Stopping,   // the task is being stopped; it ends when its last transfer has reported
        Unrecovered // nothing mends it
    };
    FailureStep handleSegmentFailure(HttpJob &job, int index, const DownloadWorker *worker);
    // When nothing of the current run is outstanding any more, the run ends.
    void settleRun(HttpJob &job, bool ok, const QString &err);
    // The end of the task's current run.
    void endTaskSegments(HttpJob &job, bool ok, bool stopped, const QString &err);
    // A parked task whose last transfer has reported: its files (checked) and object go.
    void discardParkedTask(qint64 id);
    // The file on the server is no longer the one the partial holds: a resumed partial pauses
    // for a fresh link, any other download starts again from zero.
    void fileChangedOnServer(HttpJob &job);
    // Pauses a resumed partial whose source changed and asks for a fresh link; files stay.
    void pauseForChangedSource(HttpJob &job);
    // Stops the task and discards its data; when its transfers have ended it starts again
    // from a new probe (with `withoutRanges`, as one stream).
    void restartFromZero(HttpJob &job, bool withoutRanges);
    // Stops the task; it fails with `message` once its transfers have ended. Its partial files
    // are deleted then, unless `keepFiles`.
    void hardFail(HttpJob &job, const QString &message, bool keepFiles);
    // A place reached through redirects refused the download (HTTP `status`: 401, 403, 410):
    // the task stops, keeping its data, and once its transfers have ended the link the user
    // gave is probed afresh; the download continues from where that leads when it holds the
    // same version, and fails as an expired link otherwise.
    void askLinkAgain(HttpJob &job, long status);

    // Finalisation pieces the merge road shares.
    // POSIX rename: an existing target is replaced in one step.
    static bool renameReplacing(const QString &source, const QString &target);
    // Flushes a finished file to stable storage; false (logged) when it cannot be opened or
    // the sync fails.
    static bool flushFileDurably(const QString &path);
    // Completed: time stamp, byte count and sidecar dropped. A torrent is announced at once.
    // A direct download waits for the end of the event-loop turn: the completions that arrived
    // meanwhile are stored together by the owner, then each gets the three signals.
    void completeTask(DownloadTask *task);
    void announceCompletions();
    // Direct downloads whose data is in place and whose completion is not yet announced, with
    // the status each had then; the task keeps that status (and its segments) until the
    // announcement.
    QList<std::pair<qint64, int>> completionsToAnnounce;
    // The task's file has its final name and its completion waits for the end of the turn.
    bool completionPending(qint64 id) const;
    // The folders whose renames onto a final name become durable, once each, before those
    // completions are announced.
    QStringList foldersToSync;
    void syncFolderBeforeAnnouncing(const QString &folder);
    // Failed with `message`; the part file stays, and its sidecar stays without ranges, so
    // that the next start probes afresh and can still tell the partial is this task's.
    void failFinalize(DownloadTask *task, const QString &partPath, const QString &message);
    // The byte counts and the part file agree with a finished download (an unknown size is
    // taken from the received bytes); otherwise the task is failed and false returned.
    bool checkFinishedData(DownloadTask *task, const QString &partPath);
    // Durable flush, rename onto `fileName` in the task's folder (which becomes its name),
    // `notice` (when not empty) as a warning, completion; or the failure when the rename fails.
    void moveIntoPlace(DownloadTask *task, const QString &partPath, const QString &fileName,
                       const QString &notice = QString());
    // Everything of a finished task's own that may still lie beside its file at `fullPath`:
    // sidecar, second file, the copies of either a killed write left, transcode and merge
    // leftovers. Nothing when the sidecar there names another task.
    void removeFinishedLeftovers(const DownloadTask *task, const QString &fullPath);
    // The MP3 transcode of a checked part file, and its process handlers.
    void startTranscode(DownloadTask *task, const QString &partPath);
    void onTranscodeError(qint64 id, const QString &stagingPath, const QString &outputPath, QProcess *process);
    void onTranscodeFinished(qint64 id, const QString &partPath, const QString &stagingPath,
                             const QString &outputPath, const QString &targetPath, QProcess *process,
                             int exitCode, bool crashed);

    // ---- video merge and verification (private) ----

    // One merge of a video task: what its process handlers and its verification share.
    struct MergeRun;
    // The video road of finalizeTask: both streams into one file beside the target.
    void startMerge(DownloadTask *task);
    // A WebM target whose video cannot go into WebM is renamed to a free MP4 name; its sidecar
    // follows the name. True when the container is WebM after all.
    bool keepWebmTarget(DownloadTask *task, const QString &ffmpeg);
    void parseMergeProgress(const std::shared_ptr<MergeRun> &merge);
    void onMergeProcessError(const std::shared_ptr<MergeRun> &merge, int error);
    void onMergeFailed(const std::shared_ptr<MergeRun> &merge, const QString &reason);
    void onMergeFinished(const std::shared_ptr<MergeRun> &merge, int exitCode, bool crashed);
    void onVerificationFinished(const std::shared_ptr<MergeRun> &merge,
                                const std::shared_ptr<VerificationResult> &result, QThread *thread);
    // A verified file goes onto the target name; the task completes (or fails when the rename
    // does).
    void publishMergedFile(DownloadTask *task, const MergeRun &merge);
    // A file that failed verification: another quality is asked for, or the task fails.
    void retryAfterVerification(DownloadTask *task, const MergeRun &merge, const QString &message);
    // Deletes both merge outputs a task can have (".webm" and ".mp4"), of the task or of the
    // target at `fullPath`.
    static void removeMergeOutputs(const DownloadTask *task);
    static void removeMergeOutputsOf(const QString &fullPath);
    // The task is live, Merging, and `generation` is its current merge.
    bool isCurrentMerge(qint64 id, quint64 generation) const;
    // No merge or verification of the task runs (a finished one's output may be deleted).
    bool mergeIdle(qint64 id) const;

    // ---- stop and removal; progress tick and watchdogs (private) ----

    // pauseTask of a task that is not live: the stored row.
    void pauseStoredTask(qint64 id);
    // removeTask of a task that is not live: the stored row's files.
    void removeStoredTaskFiles(qint64 id, bool deleteFiles);
    // The progress step of one task that is not a torrent.
    void tickHttpTask(HttpJob &job, bool sidecarDue, qint64 nowMs);
    // Now, on the watchdog clock.
    qint64 watchdogNowMs() const;

    // The largest 64-bit id has been handed out or adopted.
    bool idCounterSpent = false;

    // Ticks since start (the first tick sees 1); phases are taken from it.
    int tickCount = 0;
    // The last torrent a pass stepped for a reported change when the pass's time ran out before
    // every reported one had its turn (0: none left over); the next pass begins after it.
    qint64 lastReportedStep = 0;
    // At most this many reported torrents are stepped in one pass (0: only the pass's time
    // bounds them); tests shrink the pass with it.
    int reportedStepLimit = 0;
    std::function<qint64()> watchdogClock;

    // ---- torrents (private; downloadengine_torrent*.cpp) ----

    // Helpers whose signatures name libtorrent types (torrentsession.h).
    friend struct TorrentOps;
    struct TorrentSessionDeleter {
        void operator()(TorrentSession *session) const;
    };
    struct StoredInfoCacheDeleter {
        void operator()(StoredInfoCache *cache) const;
    };

    // The torrent branches of start/resume, adoption, pause, cancel, removal and release.
    void startTorrentTask(DownloadTask *task, bool resume);
    // False when attaching the adopted task failed it.
    bool adoptTorrentTask(DownloadTask *task);
    void pauseTorrentTask(DownloadTask *task);
    void cancelTorrentTask(DownloadTask *task);
    void removeTorrentTask(DownloadTask *task, bool deleteFiles);
    // False when a Completed torrent stays live because it seeds.
    bool releaseTorrentTask(DownloadTask *task);
    // The task's torrent state, created with its first use; null for an id without a record.
    TorrentJob *torrentJob(qint64 id) const;
    TorrentJob &torrentJobOf(HttpJob &job);
    // Adds the task's torrent to the session and runs or stops it; a failure fails the task.
    // `op` names the caller in the log.
    void attachTorrent(DownloadTask *task, bool run, const char *op);
    // The torrent could not join the session: the task fails with `failure`.
    void failAttachment(DownloadTask *task, TorrentJob &tj, const QString &failure);
    int filesJoinedAside = 2000;
    // The task's handle is forgotten (its torrent is not touched).
    void detachTorrent(TorrentJob &tj);
    // Renames the torrent's files to the task's name (once the torrent has metadata).
    void applyTorrentRenaming(DownloadTask *task, TorrentJob &tj);
    // A held magnet whose name is chosen moves to the task's folder and fetches its pieces.
    void releaseTorrentHold(DownloadTask *task, TorrentJob &tj);
    // After the file choice changed in a turn: the row saved; a choice that skips every file
    // rests a running torrent, one that wants a file again lets a resting one run.
    void settleTorrentChoice(qint64 taskId, DownloadTask *task);
    // A torrent task (live, else loaded into `loaded`) whose files are asked for; null for none.
    const DownloadTask *torrentTaskForFiles(qint64 taskId, std::unique_ptr<DownloadTask> &loaded) const;
    // A file choice of a task out of the session (`live`, else loaded), stored with it.
    void setStoredTorrentChoice(qint64 taskId, DownloadTask *live, const QList<int> &fileIndexes, int priority);
    // Pauses a torrent whose choice skips every file (it is not finished).
    void idleWithoutSelection(DownloadTask *task);
    // Adds the torrents that waited for the removal of the same torrent, once it is confirmed.
    void attachAfterRemovals();
    // The ".torrent" named by a removed task's source is deleted only when it is one of the
    // program's own (in a folder the owner names) and parses as a torrent.
    void deleteOwnTorrentFile(const DownloadTask *task) const;
    // The per-torrent step of the progress tick for one task (`tick` 0: outside the tick,
    // no periodic steps).
    void tickTorrentTask(HttpJob &job, int tick);
    // The owner's seeding switch; within the tick's pass (`tick` above 0) read once per pass.
    bool seedingDisabledInTick(int tick);
    std::optional<bool> tickSeedingDisabled;
    // Pops and handles the session's alerts; the tick's pass also asks for fresh statuses.
    void torrentAlertPass(bool fromTick);
    // Whether the tick's pass steps a torrent task: not at all (no torrent in the session, or
    // a quiet one libtorrent reported no change for), as a watched one (every tick), or for the
    // change libtorrent reported (within the pass's time for those).
    enum class TorrentStep { None, Watched, Reported };
    TorrentStep torrentStepFor(qint64 id, const HttpJob &job) const;
    // Whether a torrent task stays on the tick's list of torrents to look at (running, a
    // changed choice or a completion in hand, or a reported change to take).
    bool torrentNeedsLook(qint64 id, const HttpJob &job) const;
    // Puts a torrent task on that list (the next tick drops it when it needs no look).
    void lookAtTorrent(qint64 id);
    // The torrents of that list the tick's pass steps; those needing no look leave the list.
    std::vector<qint64> torrentsToStep();
    // Before the tick's task pass: the statuses of the watched torrents among `ids` the posted
    // update did not report, read in one call instead of one call per torrent in the pass.
    void readMissingTorrentStatuses(const std::vector<qint64> &ids);
    // After the tick's task pass: re-applies the upload cap and drops the statuses of torrents
    // that left.
    void finishTorrentTick();
    // An error libtorrent reported for a torrent: the system's error number (0 for one of
    // libtorrent's own), its text, and the file it concerns (when there is one).
    struct TorrentDiskError {
        int code = 0;
        QString cause;
        QString file;
        // Reported for one file's read or write (else for the torrent as a whole).
        bool fileAlert = false;
    };
    // Stops a running torrent task that met an error: its handle stopped, the task Failed with
    // the error's text, its row saved.
    void onTorrentError(qint64 id, const TorrentDiskError &error);
    // The text a task fails with: "Not enough disk space" when the disk is full (said so, or
    // a file error while the folder's volume has nothing left), else the error with its file.
    QString torrentErrorText(const DownloadTask &task, const TorrentDiskError &error) const;
    bool volumeFull(const QString &folder) const;
    std::function<qint64(const QString &)> volumeSpaceProbe;
    // The finishing of a torrent (see TorrentJob::Phase): its wanted files are synced on threads
    // of their own; the answer completes the task when it is still running and finished.
    void syncFinishedTorrent(DownloadTask *task, TorrentJob &tj);
    void onFinishedTorrentSynced(qint64 id, quint64 token, int error, const QString &failedFile);
    // A released Completed torrent leaves the session (its files kept), so that a later start
    // adds it afresh with the choice stored meanwhile.
    void takeTorrentOutOfSession(qint64 id, TorrentJob &tj);
    // libtorrent's alert notification: posts one queued alert pass at a time.
    std::function<void()> alertNotifier(const std::shared_ptr<std::atomic<bool>> &posted) const;

    std::unique_ptr<TorrentSession, TorrentSessionDeleter> torrent;
    // The metadata of torrent tasks out of the session, parsed once in a run (see StoredInfoCache).
    mutable std::unique_ptr<StoredInfoCache, StoredInfoCacheDeleter> storedInfos;
    StoredInfoCache &storedInfoCache() const;
    // A removed task's metadata read out of the session goes.
    void forgetStoredTorrentInfo(qint64 id);
    qint64 torrentUploadLimit = 0;
    bool boostSeeding = false;
    int appliedUploadCap = 0;
    bool torrentLoopbackOnly = false;

    // ---- core members ----

    // One record per live or parked task: its transfers, queued ranges, retry timers, probe,
    // merge process, flags and counters. A parked task (removed or released while transfers
    // still had to report) is no longer in `tasks`; its record goes when the last has.
    std::unordered_map<qint64, std::unique_ptr<HttpJob>> jobs;
    // The live tasks that are not torrents, which the progress tick visits each time (it
    // visits a torrent only when that needs a look): an id joins with the task's record, and
    // the tick drops it once the record is gone or parked.
    std::set<qint64> transferTaskIds;
    // Torrent tasks whose files a helper thread is listing (see prepareTorrentFiles), and the
    // last listing, kept until torrentFileTable hands it out.
    struct PreparedFiles {
        qint64 taskId = -1;
        TorrentFileTable table;
    };
    std::set<qint64> preparingTorrentFiles;
    // Torrent tasks whose metadata a helper thread is writing beside their row as they join.
    std::set<qint64> keepingTorrentInfo;
    mutable PreparedFiles preparedFiles;
    // Drops a listing of task `id` made or under way: something it lists changed.
    void forgetPreparedFiles(qint64 id);
    // Runs and probes are numbered across all tasks, so a late report is never taken for one
    // of a later run, also under a reused id.
    quint64 lastRun = 0;
    quint64 lastProbeToken = 0;
    // Merges are numbered the same way: a result of an earlier merge never lands on a later one.
    quint64 lastMergeGeneration = 0;
    // Verification threads are not children of the engine (a thread object must never be
    // destroyed while it runs); each deletes itself when it has finished.
    QList<QPointer<QThread>> verifyThreads;

    std::atomic<qint64> speedLimit{0};
    std::shared_ptr<EngineLifeline> m_lifeline;

    QTimer *progressTimer = nullptr;
    QTimer *gcTimer = nullptr;
    // The threads URL probes run on.
    QThreadPool *probePool = nullptr;
    DownloadMultiThread *transferThread = nullptr;
    // Syncs, sidecars and notes, on threads of their own.
    std::unique_ptr<DurableIo> durableIo;
    quint64 lastConfirmToken = 0;
};
