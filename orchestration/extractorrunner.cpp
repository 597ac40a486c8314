/*
 * Runs the extractor as a child process per job and hands each caller one typed result. start()
 * refuses bad jobs at once; otherwise it files a record under a new id, and the process signals
 * and the time limit find that record by id. Whoever takes the record out of the job map owns it
 * and settles the job: onFinished(), the queued report of a failed start, or cancel(), which
 * reports nothing. resultOf() turns output into a result and deliver() makes the call.
 */
#include "extractorrunner.h"

#include "childprocess.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonValue>
#include <QMetaObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QSettings>
#include <QTimer>

#include <memory>
#include <utility>

// The job map holds this as a raw pointer once start() has released it, so every take() from the
// map must put it back into a unique_ptr.
struct ExtractorRunner::JobRecord
{
    Job kind = Job::UrlExtraction;
    QString url;        // the trimmed link handed to the extractor; empty for the update
    QString outputFile; // the job's own output file; empty when it has none
    // Null once a handler has taken the process over; the record may still be in the map then.
    QProcess *process = nullptr;
    QPointer<QObject> context;
    // A QPointer is null both when no context was given and when the context has died; this flag
    // tells the two apart.
    bool hasContext = false;
    Callback done;
    bool timedOut = false;
};

namespace {

// Gives each job its own output file name, so jobs running side by side do not overwrite each
// other's answer.
QString randomToken()
{
    return QString::number(QRandomGenerator::system()->generate64(), 16);
}

} // namespace

ExtractorRunner::ExtractorRunner(QObject *parent)
    : QObject(parent)
{
}

ExtractorRunner::~ExtractorRunner()
{
    // Running jobs are cut loose as by cancel(): killed, their output files removed once they
    // have ended. Wait for each, so that no extractor outlives the runner.
    const QList<quint64> running = jobs.keys();
    // The ids were copied beforehand because cancel() takes entries out of the map.
    for (quint64 id : running)
        cancel(id);
    // Cancelled processes remain children until they are deleted, so this also reaches jobs
    // cancelled earlier. Each wait is bounded at 5 seconds.
    for (QProcess *process : findChildren<QProcess *>(Qt::FindDirectChildrenOnly)) {
        if (process->state() != QProcess::NotRunning)
            process->waitForFinished(5000);
    }
}

quint64 ExtractorRunner::extractUrl(const QString &url, const QString &cookies, const QObject *context, Callback done)
{
    return start(Job::UrlExtraction, url, {url.trimmed()}, &cookies, context, std::move(done));
}

quint64 ExtractorRunner::resolveStreams(const QString &pageUrl, const QString &cookies, const QObject *context,
                                        Callback done)
{
    return start(Job::StreamResolution, pageUrl, {pageUrl.trimmed()}, &cookies, context, std::move(done));
}

quint64 ExtractorRunner::update(const QObject *context, Callback done)
{
    // The update has no link to test and passes no cookies.
    return start(Job::Update, QString(), {QStringLiteral("--update")}, nullptr, context, std::move(done));
}

quint64 ExtractorRunner::fetchSubtitles(const QString &pageUrl, const QString &langs, const QString &outBase,
                                        const QString &cookies, const QObject *context, Callback done)
{
    return start(Job::Subtitles, pageUrl, {QStringLiteral("--subs"), pageUrl.trimmed(), langs, outBase}, &cookies,
                 context, std::move(done));
}

// A refused job gets its callback before this returns 0, so a caller must be ready for the result
// before it knows an id. A started job gets a non-blocking start and its result arrives later.
quint64 ExtractorRunner::start(Job kind, const QString &url, const QStringList &jobArguments, const QString *cookies,
                               const QObject *context, Callback done)
{
    auto job = std::make_unique<JobRecord>();
    job->kind = kind;
    job->url = url.trimmed();
    // The cast only satisfies QPointer; the context is watched, not changed.
    job->context = const_cast<QObject *>(context);
    job->hasContext = context != nullptr;
    job->done = std::move(done);

    if (kind != Job::Update && !isValidVideoUrl(url)) {
        ExtractorResult result;
        result.outcome = ExtractorResult::Outcome::InvalidUrl;
        result.error = tr("Unsupported or invalid URL.");
        deliver(*job, result);
        return 0;
    }
    // Looked up anew for each job, so an extractor put in place while the program runs is found by
    // the next one.
    const ExtractorCommand extractor = command();
    if (extractor.isMissing()) {
        qWarning().noquote() << "[Extractor] No extractor program at" << extractor.program;
        ExtractorResult result;
        result.outcome = ExtractorResult::Outcome::NotFound;
        result.error = tr("extractor not found.");
        deliver(*job, result);
        return 0;
    }

    const QString appFolder = applicationFolder();
    const QString data = dataFolder();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Values inherited from this program's own environment must not reach a job that sets none
    // itself.
    environment.remove(QStringLiteral("EXTRACTOR_COOKIES"));
    environment.remove(QStringLiteral("EXTRACTOR_OUTPUT_FILE"));
    environment.insert(QStringLiteral("EXTRACTOR_DATA_DIR"), data);
    // The application folder comes first, so programs looked up by name are found there before
    // those elsewhere.
    environment.insert(QStringLiteral("PATH"), appFolder + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    // A null pointer leaves the variable out; an empty cookie text still sets it, to an empty
    // value.
    if (cookies)
        environment.insert(QStringLiteral("EXTRACTOR_COOKIES"), *cookies);
    if ((kind == Job::UrlExtraction || kind == Job::StreamResolution) && !data.isEmpty()) {
        job->outputFile = data + QStringLiteral("/extractor_output_") + randomToken() + QStringLiteral(".json");
        environment.insert(QStringLiteral("EXTRACTOR_OUTPUT_FILE"), job->outputFile);
    }

    auto *process = new QProcess(this);
    platform::prepareChildProcess(process);
    process->setProcessEnvironment(environment);
    process->setWorkingDirectory(appFolder);
    // With no input to read, the extractor cannot block waiting for an answer, and its error text
    // stays out of the JSON read later.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    job->process = process;

    // The handlers capture the id, not the record, so a signal arriving after the job was settled
    // finds nothing in the map.
    const quint64 id = nextJobId++;
    connect(process, &QProcess::finished, this,
            [this, id](int, QProcess::ExitStatus status) { onFinished(id, status); });
    connect(process, &QProcess::errorOccurred, this, [this, id](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            onStartFailed(id);
    });
    // The timer dies with the process, so it never fires for a process already released.
    QTimer::singleShot(timeoutMs, Qt::CoarseTimer, process, [this, id] { onTimeLimit(id); });
    // Filed before the start because a failed start can be signalled from within start(), and
    // onStartFailed() needs the record.
    jobs.insert(id, job.release());
    process->start(extractor.program, extractor.arguments + jobArguments, QIODevice::ReadWrite);
    return id;
}

void ExtractorRunner::onFinished(quint64 id, int exitStatus)
{
    std::unique_ptr<JobRecord> job(jobs.take(id));
    if (!job || !job->process)
        return;
    QProcess *process = std::exchange(job->process, nullptr);
    process->disconnect(this);
    // Read before the process is given up for deletion, which discards its buffers.
    const QByteArray output = process->readAllStandardOutput();
    process->deleteLater();

    // The result comes before the file is removed, since resultOf() may read the answer from it.
    // Delivery comes last: the job has left the map by then, and the callback may start or cancel
    // others.
    const ExtractorResult result = resultOf(*job, exitStatus == QProcess::CrashExit, output);
    if (!job->outputFile.isEmpty())
        QFile::remove(job->outputFile);
    deliver(*job, result);
}

void ExtractorRunner::onStartFailed(quint64 id)
{
    // The record is looked up but left in the map, so cancel() still finds the job until the
    // queued report runs.
    JobRecord *job = jobs.value(id);
    if (!job || !job->process)
        return;
    QProcess *process = std::exchange(job->process, nullptr);
    qWarning().noquote() << "[Extractor] The extractor failed to start:" << process->errorString();
    process->disconnect(this);
    process->deleteLater();
    if (!job->outputFile.isEmpty())
        QFile::remove(job->outputFile);
    // Reported from the event loop, as every started job is; a cancel() before then wins.
    QMetaObject::invokeMethod(
        this,
        [this, id] {
            // Null when cancel() came first. The report passes the crash flag, so a failed start
            // reaches the caller with the outcome Crashed.
            std::unique_ptr<JobRecord> failed(jobs.take(id));
            if (failed)
                deliver(*failed, resultOf(*failed, true, QByteArray()));
        },
        Qt::QueuedConnection);
}

void ExtractorRunner::onTimeLimit(quint64 id)
{
    JobRecord *job = jobs.value(id);
    // A process that has already ended is left to its finished signal and not marked as timed out.
    if (!job || !job->process || job->process->state() == QProcess::NotRunning)
        return;
    qWarning().noquote() << "[Extractor] The extractor ran longer than" << timeoutMs << "ms; killing it.";
    // Nothing is delivered here: the kill makes the process finish as a crash, and onFinished()
    // reports it with this mark copied into the result.
    job->timedOut = true;
    job->process->kill();
}

// The checks run from crash to unreadable output to a reported failure to success, and the first
// that applies sets the outcome. The exit code plays no part: a process that exits normally with a
// non-zero code is judged by its reply.
ExtractorResult ExtractorRunner::resultOf(const JobRecord &job, bool crashed, const QByteArray &output) const
{
    ExtractorResult result;
    result.timedOut = job.timedOut;
    if (crashed) {
        result.outcome = ExtractorResult::Outcome::Crashed;
        result.error = job.kind == Job::Subtitles ? tr("Subtitle process crashed.") : tr("Extractor process crashed.");
        return result;
    }

    QByteArray text = output;
    if (job.kind == Job::UrlExtraction) {
        // An extractor that cannot use its standard output answers through the job's file.
        text = text.trimmed();
        // The file is used only when standard output is blank; other output that does not parse
        // stays Unparsable.
        if (text.isEmpty() && !job.outputFile.isEmpty()) {
            QFile file(job.outputFile);
            if (file.open(QIODevice::ReadOnly))
                text = file.readAll();
        }
    }

    const std::optional<ExtractorReply> reply = parseExtractorReply(text);
    if (!reply) {
        result.outcome = ExtractorResult::Outcome::Unparsable;
        switch (job.kind) {
        case Job::Update: result.error = tr("Failed to parse update output."); break;
        case Job::Subtitles: result.error = tr("Failed to parse subtitle output."); break;
        default: result.error = tr("Failed to parse extractor output."); break;
        }
        return result;
    }
    // Set before the success test, so a Failed result carries the full reply as well.
    result.reply = *reply;

    if (!reply->success()) {
        result.outcome = ExtractorResult::Outcome::Failed;
        result.error = reply->error();
        if (result.error.isEmpty()) {
            switch (job.kind) {
            case Job::Update: result.error = tr("Update failed."); break;
            case Job::Subtitles: result.error = tr("Subtitle download failed."); break;
            default: result.error = tr("Extraction failed."); break;
            }
        }
        return result;
    }

    result.outcome = ExtractorResult::Outcome::Succeeded;
    switch (job.kind) {
    case Job::UrlExtraction: {
        result.metadata = reply->toVariantMap();
        const QJsonValue url = reply->object.value(QLatin1String("url"));
        // A successful extraction thus has a non-empty "url" in its metadata, falling back to the
        // trimmed link of the job.
        if (!url.isString() || url.toString().isEmpty())
            result.metadata.insert(QStringLiteral("url"), job.url);
        break;
    }
    case Job::Update:
        result.message = reply->message().isEmpty() ? tr("Successfully updated!") : reply->message();
        break;
    case Job::Subtitles:
        result.files = reply->files();
        break;
    // Nothing is copied out; formats and duration are read from result.reply.
    case Job::StreamResolution:
        break;
    }
    return result;
}

void ExtractorRunner::deliver(JobRecord &job, const ExtractorResult &result)
{
    // The callback may refer to its context, so it is dropped once that object is gone.
    if (job.hasContext && job.context.isNull())
        return;
    if (job.done)
        job.done(result);
}

bool ExtractorRunner::cancel(quint64 jobId)
{
    std::unique_ptr<JobRecord> job(jobs.take(jobId));
    if (!job)
        return false;
    // Without a process the start has failed and its report is still queued; with the record
    // taken, that report finds nothing. In both cases the callback is destroyed uncalled.
    if (job->process)
        release(std::exchange(job->process, nullptr), job->outputFile);
    else if (!job->outputFile.isEmpty())
        QFile::remove(job->outputFile);
    return true;
}

void ExtractorRunner::release(QProcess *process, const QString &outputFile)
{
    process->disconnect(this);
    // Both values are captured by copy, because the job record is gone before the process ends.
    auto cleanUp = [process, outputFile] {
        if (!outputFile.isEmpty())
            QFile::remove(outputFile);
        process->deleteLater();
    };
    if (process->state() == QProcess::NotRunning) {
        cleanUp();
        return;
    }
    // A process that never started ends with a failed start instead of finished.
    connect(process, &QProcess::finished, process, cleanUp);
    // Other errors, such as the crash caused by the kill, are followed by finished; cleaning up
    // for them here would do the work twice.
    connect(process, &QProcess::errorOccurred, process, [cleanUp](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            cleanUp();
    });
    process->kill();
}

bool ExtractorRunner::isRunning(quint64 jobId) const
{
    // Also true for a failed start whose report is still queued.
    return jobs.contains(jobId);
}

int ExtractorRunner::runningJobs() const
{
    return int(jobs.size());
}

bool ExtractorRunner::claimAutoUpdate()
{
    const qint64 nowMs = now ? now() : QDateTime::currentMSecsSinceEpoch();
    QSettings settings;
    const qint64 last = settings.value(extractorLastUpdateKey(), 0).toLongLong();
    if (!isExtractorUpdateDue(nowMs, last))
        return false;
    // Stored when the update is claimed, not when it succeeds: a second call right after gets
    // false, and a failed update is not tried again before the interval has passed. The caller
    // starts the update itself.
    settings.setValue(extractorLastUpdateKey(), nowMs);
    qInfo().noquote() << QStringLiteral(
        "[AppController] Auto yt-dlp freshness check (>=7 days since last) \u2014 updating in background.");
    return true;
}

QString ExtractorRunner::applicationFolder() const
{
    return applicationFolderOverride.isEmpty() ? QCoreApplication::applicationDirPath() : applicationFolderOverride;
}

QString ExtractorRunner::dataFolder() const
{
    if (dataFolderOverride.isEmpty())
        return extractorDataDir();
    // Created on every call, as extractorDataDir() does for the usual folder.
    QDir().mkpath(dataFolderOverride);
    return dataFolderOverride;
}

ExtractorCommand ExtractorRunner::command() const
{
    return locateExtractorIn(applicationFolder(), dataFolder());
}
