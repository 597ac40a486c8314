#pragma once
// The engine's private record of one live (or parked) task: everything it keeps for the task
// besides the task object itself. Owned by the engine through a unique pointer; freed only
// when no transfer of the task is still to report, or by the engine's destructor once the
// transfer thread has been joined.

#include "downloadtask.h"
#include "downloadworker.h"
#include "durableio.h"
#include "streamsource.h"

#include <QByteArray>
#include <QDir>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

struct TorrentJob;

// Frees a task's torrent state where its type is complete (the torrent sources).
struct TorrentJobDeleter {
    void operator()(TorrentJob *job) const;
};

// A stopped task that must not be set going by the end of its stopped run: Paused and
// Cancelled come from the stop itself, Queued from the owner afterwards (the engine sets
// Queued only on a task it has just created), which hands the task back to its queue.
inline bool restsAfterStop(int status)
{
    return status == DownloadTask::Paused || status == DownloadTask::Cancelled || status == DownloadTask::Queued;
}

// Two folder paths of tasks name the same folder (compared as written, cleaned; links are
// not followed).
inline bool samePath(const QString &a, const QString &b)
{
    return QDir::cleanPath(a) == QDir::cleanPath(b);
}

struct HttpJob {
    explicit HttpJob(DownloadTask *t)
        : task(t)
    {
    }

    // The task object; the engine deletes it when it frees the record.
    DownloadTask *task;
    // Removed or released while transfers still had to report: no longer in the live table.
    bool parked = false;

    // The current run: every launch of the task's segments is a new one. Reports of another
    // run only let their worker go.
    quint64 run = 0;
    // The current run has been launched and has not ended yet.
    bool runActive = false;

    struct Transfer {
        std::unique_ptr<DownloadWorker> worker;
        quint64 run = 0;
        bool reported = false;
    };
    // Workers that have not reported yet (of any run), and the newest reported worker of each
    // range of the current run (its durable bytes are what the sidecar records).
    std::vector<Transfer> transfers;
    // Ranges of the current run waiting for a connection, in launch order.
    QList<int> queued;
    struct RetryWait {
        std::unique_ptr<QTimer> timer;
        int segment = 0;
    };
    // Armed retries of the current run.
    std::vector<RetryWait> retries;

    // The host's range-connection cap (0: none) and how often a ranged request got the whole
    // file.
    int rangeCap = 0;
    int rangeOverflows = 0;
    // Answers refused for carrying another range than the one asked for, while the task is
    // live (a restart keeps the count: it is what ends a server that never answers right).
    int wrongRangeAnswers = 0;
    // Ranged answers refused for lacking the ETag the task holds, while the task is live.
    int unverifiedAnswers = 0;
    // Per range, where its last answer broke off short of the end it announced, and that end:
    // an answer that breaks off at the same byte again counts as a wrong answer.
    QHash<int, QPair<qint64, qint64>> cutShort;

    // Where each stream's answers come from (main, audio), shared with the stream's workers;
    // made anew from the task's fields at every launch. And, per range, the answers refused in
    // a row for coming from another source.
    std::shared_ptr<StreamSource> streamSources[2];
    QHash<int, int> otherSourceRefusals;

    std::shared_ptr<StreamSource> streamSource(bool audio)
    {
        std::shared_ptr<StreamSource> &s = streamSources[audio ? 1 : 0];
        if (!s)
            s = std::make_shared<StreamSource>(audio ? task->audioHttpSource : task->httpSource,
                                               audio ? task->audioHttpSourceTied : task->httpSourceTied);
        return s;
    }
    // The task's fields take what the workers recorded (for the sidecar): the place, and the
    // validators learned from the answers when the task had none or a whole answer set them.
    void syncStreamSources()
    {
        if (streamSources[0]) {
            task->httpSource = streamSources[0]->place();
            task->httpSourceTied = streamSources[0]->tied();
            takeLearned(*streamSources[0], task->httpValidator, task->httpLastModified);
        }
        if (streamSources[1]) {
            task->audioHttpSource = streamSources[1]->place();
            task->audioHttpSourceTied = streamSources[1]->tied();
            takeLearned(*streamSources[1], task->audioHttpValidator, task->audioHttpLastModified);
        }
    }
    static void takeLearned(const StreamSource &source, QString &validator, QString &lastModified)
    {
        const QString learned = source.validator();
        const QString learnedDate = source.lastModified();
        if (source.versionTaken() || !learned.isEmpty() || !learnedDate.isEmpty()) {
            validator = learned;
            lastModified = learnedDate;
        }
    }
    // Forgets where the streams came from (a fresh start, a new link).
    void forgetStreamSources()
    {
        for (std::shared_ptr<StreamSource> &s : streamSources) {
            if (s)
                s->reset();
            s.reset();
        }
        otherSourceRefusals.clear();
        task->httpSource.clear();
        task->httpSourceTied = false;
        task->audioHttpSource.clear();
        task->audioHttpSourceTied = false;
    }

    // A stop is in progress (pause, cancel, removal, or a decision of segment completion).
    bool stopping = false;
    // Start the download again once the current run has ended.
    bool restartAfterRun = false;
    // The server ignored ranges: restart from zero as one stream once the run has ended.
    bool restartSingleStream = false;
    // A hard failure keeps the partial files.
    bool hardFailKeep = false;
    // Restarts from zero because the file changed on the server, during this live task.
    int sourceRestarts = 0;
    // A place reached through redirects refused (with `relinkStatus`): the link the user gave
    // is probed again once the run has ended (relinkAfterRun), and that probe is running
    // (relinking). relinkedAt: the task's bytes when it last did; a place that refuses again
    // before the download has moved on is not a reason to ask once more.
    bool relinkAfterRun = false;
    bool relinking = false;
    int relinkStatus = 0;
    qint64 relinkedAt = -1;
    // Bytes the task's transfers that have reported wrote, since the task became live.
    qint64 fetchedBytes = 0;
    // Fresh stream links are being fetched after a failure.
    bool reextracting = false;

    // The probe of the task, from its start on the probe threads until it has ended (true while
    // it is queued or runs), and its token (answers of an earlier probe carry another one).
    struct ProbeRun {
        std::shared_ptr<const std::atomic<bool>> ended;
        explicit operator bool() const { return ended && !ended->load(std::memory_order_acquire); }
    };
    ProbeRun probe;
    quint64 probeToken = 0;
    // Raised by a stop of the task: the running probe ends at once instead of asking on.
    std::shared_ptr<std::atomic<bool>> probeCancel;
    // The running probe follows a link refresh.
    bool reprobing = false;
    // The stored ranges came with one validator for two streams (an older sidecar): the
    // servers are asked before they continue, and the probe gives each stream its own.
    bool validatorUnattributed = false;

    // The running merge or transcode, and the transcode's temporary output.
    QProcess *merge = nullptr;
    QString transcodeOutput;
    // The task's current video merge (0: none) and whether its output is being verified.
    // A stop lets both go: a result of that merge no longer matches.
    quint64 mergeGeneration = 0;
    bool verifying = false;

    // The progress tick's byte total and the watchdog's, at their previous pass, and when the
    // tick took its total (the watchdog clock's milliseconds).
    std::optional<qint64> lastTickBytes;
    qint64 lastTickMs = 0;
    // The seconds the shown speed was measured over (smoothed as its bytes are).
    double speedSeconds = 0;
    std::optional<qint64> stallBytes;

    // A torrent task's handle and torrent bookkeeping; null until first needed.
    std::unique_ptr<TorrentJob, TorrentJobDeleter> torrent;

    // A start or resume that waits for the transfers of a stop to end (or for the parked
    // record to be freed).
    enum class WaitingStart { None, Start, Resume };
    WaitingStart waitingStart = WaitingStart::None;

    // Durability. The data files of the current run, opened before its transfers write; its
    // durable steps sync them.
    std::vector<std::shared_ptr<const SyncFile>> runFiles;
    // The mount holding them (empty when unknown or when they lie on different mounts).
    QByteArray mountId;
    // The counts of the last note and of the last durable step handed over.
    QList<qint64> notedCounts;
    QList<qint64> steppedCounts;
    // Made by addTask in this process and not started into a layout yet: no file of the task
    // (sidecar, part file) can be on disk, so none is looked for.
    bool nothingOnDisk = false;
    // A second file of the task may be on disk: false from the fresh sidecar that removed it
    // until this process hands over a note of its own.
    bool noteMayExist = true;
    // The segments were read from the sidecar on disk and have not been launched since: the
    // next launch may continue from the second file's counts.
    bool countsFromDisk = false;
    // The sync that confirms the second file's counts before a resume launches, and the
    // counts it would confirm.
    quint64 confirmToken = 0;
    QList<qint64> confirmCounts;

    // Transfers still to report, of any run.
    int unreported() const
    {
        int n = 0;
        for (const Transfer &t : transfers)
            n += t.reported ? 0 : 1;
        return n;
    }
    // Transfers of the current run still to report.
    int running() const
    {
        int n = 0;
        for (const Transfer &t : transfers)
            n += (!t.reported && t.run == run) ? 1 : 0;
        return n;
    }
    // What the current run still waits for: running transfers, queued ranges, armed retries.
    int outstanding() const { return running() + int(queued.size()) + int(retries.size()); }

    // The newest worker of the current run for a range, or null.
    DownloadWorker *newest(int segment) const
    {
        for (auto it = transfers.crbegin(); it != transfers.crend(); ++it) {
            if (it->run == run && it->worker->segmentIndex == segment)
                return it->worker.get();
        }
        return nullptr;
    }
};
