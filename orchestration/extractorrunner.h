#pragma once
// ExtractorRunner: runs the media extractor program (extractor.h) as child processes, one per
// job, and hands each job's outcome to the callback it was started with. It holds no state
// between jobs but the running processes and the time of the last automatic update (in the
// settings store); several jobs run side by side.
//
// Jobs and what their callback receives (ExtractorResult):
//   extractUrl       a page's metadata or playlist; on success `metadata` is the whole reply
//                    with "url" filled in. The reply may also come through the job's own
//                    output file ("EXTRACTOR_OUTPUT_FILE") when standard output is empty.
//   resolveStreams   the same command line; on success `reply` holds "formats" and
//                    "duration". Standard output only.
//   update           "--update"; on success `message`.
//   fetchSubtitles   "--subs LINK LANGS OUT_BASE"; on success `files`.
//
// Every job's link passes isValidVideoUrl and is handed over trimmed. A job that cannot start
// (invalid link, extractor missing) answers inside the call, which then returns 0; otherwise
// the call returns the job's id and the callback runs later from the event loop, exactly
// once, unless the job is cancelled or its context object is gone. A process that crashes,
// fails to start or outlives the time limit (120 s; killed) ends its job with the job's
// crash text. Every process is released by the runner once it has ended.
//
// Environment of every job: the system environment plus "EXTRACTOR_DATA_DIR" (the data
// folder), "PATH" with the application folder in front, "EXTRACTOR_COOKIES" (not for the
// update) and, for extractUrl and resolveStreams, "EXTRACTOR_OUTPUT_FILE": a name of its own
// in the data folder, read (extractUrl only) and deleted when the job ends. The working
// folder is the application folder; standard input and standard error are not used.

#include "extractor.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtGlobal>

#include <functional>

class QProcess;

struct ExtractorResult
{
    enum class Outcome {
        Succeeded,  // the reply said "success": true
        Failed,     // the reply said "success": false (or nothing)
        Crashed,    // crash exit, failed start, or killed at the time limit (see timedOut)
        Unparsable, // standard output (or the output file) was not one JSON object
        NotFound,   // no extractor program; nothing was started
        InvalidUrl, // the link failed isValidVideoUrl; nothing was started
    };

    Outcome outcome = Outcome::Failed;
    // Crashed because the time limit killed the process.
    bool timedOut = false;
    // The job's text for the user when it did not succeed (the reply's "error" or the job's
    // default text); empty on success.
    QString error;
    // The parsed reply (Succeeded and Failed).
    ExtractorReply reply;
    // extractUrl: the whole reply, "url" set to the requested link when it had none.
    QVariantMap metadata;
    // update: the reply's "message", or "Successfully updated!".
    QString message;
    // fetchSubtitles: the files written.
    QStringList files;

    bool ok() const { return outcome == Outcome::Succeeded; }
};

class ExtractorRunner : public QObject
{
    Q_OBJECT

public:
    using Callback = std::function<void(const ExtractorResult &)>;
    enum class Job { UrlExtraction, StreamResolution, Update, Subtitles };

    static constexpr int DefaultTimeoutMs = 120000;

    explicit ExtractorRunner(QObject *parent = nullptr);
    // Kills the processes still running; their callbacks are not called.
    ~ExtractorRunner() override;

    // Each returns the job's id (1 or more), or 0 when the callback already ran. `context`
    // (may be null) guards the callback: it is not called once the context is destroyed.
    quint64 extractUrl(const QString &url, const QString &cookies, const QObject *context, Callback done);
    quint64 resolveStreams(const QString &pageUrl, const QString &cookies, const QObject *context, Callback done);
    quint64 update(const QObject *context, Callback done);
    quint64 fetchSubtitles(const QString &pageUrl, const QString &langs, const QString &outBase, const QString &cookies,
                           const QObject *context, Callback done);

    // Cuts a job loose: its callback is never called, its process is killed when it still
    // runs and released when it has ended. False for an unknown or finished job.
    bool cancel(quint64 jobId);
    bool isRunning(quint64 jobId) const;
    int runningJobs() const;

    // The automatic update's bookkeeping: true when an update is due (isExtractorUpdateDue
    // on the clock and "tools/lastYtDlpUpdateCheck"); the time is then stored at once and the
    // caller runs update(). False, changing nothing, when the last run is under 7 days old.
    bool claimAutoUpdate();

    // ---- Injection points (the defaults are the application's) ----
    // The application folder; empty: QCoreApplication::applicationDirPath().
    void setApplicationFolder(const QString &folder) { applicationFolderOverride = folder; }
    // The data folder; empty: extractorDataDir().
    void setDataFolder(const QString &folder) { dataFolderOverride = folder; }
    // How long a process may run before it is killed.
    void setTimeoutMs(int milliseconds) { timeoutMs = milliseconds; }
    // Milliseconds since the epoch; empty: the system clock.
    void setClock(std::function<qint64()> clock) { now = std::move(clock); }

    QString applicationFolder() const;
    // The data folder, created.
    QString dataFolder() const;
    // The extractor found with the application and data folders above.
    ExtractorCommand command() const;

private:
    struct JobRecord;

    quint64 start(Job kind, const QString &url, const QStringList &jobArguments, const QString *cookies,
                  const QObject *context, Callback done);
    void onFinished(quint64 id, int exitStatus);
    void onStartFailed(quint64 id);
    void onTimeLimit(quint64 id);
    ExtractorResult resultOf(const JobRecord &job, bool crashed, const QByteArray &output) const;
    static void deliver(JobRecord &job, const ExtractorResult &result);
    // Detaches a process from the runner and lets it go: killed when still running, deleted
    // once it has ended, `outputFile` removed then.
    void release(QProcess *process, const QString &outputFile);

    QHash<quint64, JobRecord *> jobs;
    quint64 nextJobId = 1;

    QString applicationFolderOverride;
    QString dataFolderOverride;
    int timeoutMs = DefaultTimeoutMs;
    std::function<qint64()> now;
};
