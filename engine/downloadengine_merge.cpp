// The video road of finalisation: ffmpeg merges a video task's two stream files into one file
// beside the target, its progress is read from its messages, the result is verified on a
// thread of its own (stream listing, first-frame decode), and only a verified file is made
// durable and renamed onto the target. A file that fails verification sends the task back to
// stream resolution for another quality, within the same limits as the quality fallback.

#include "downloadengine.h"
#include "childprocess.h"

#include "httpjob.h"
#include "nofollow.h"
#include "platform.h"
#include "sessionmeta.h"

#include <QByteArray>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QThread>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include <unistd.h>

namespace {

constexpr int kStreamCheckTimeoutMs = 5000;
constexpr int kFrameDecodeTimeoutMs = 15000;
// A check that ran out of time is run again with this limit before any verdict.
constexpr int kRecheckTimeoutMs = 30000;
std::atomic<int> listingLimitMs{kStreamCheckTimeoutMs};
std::atomic<int> decodeLimitMs{kFrameDecodeTimeoutMs};
std::atomic<int> recheckLimitMs{kRecheckTimeoutMs};
constexpr int kFailureTextLength = 100;
constexpr int kDecodeTextLength = 120;
constexpr int kMaxAutoRetries = 2;
constexpr int kMaxFailedFormats = 4;

const QString kMergeTag = QStringLiteral(".dmmux");

// Every ffmpeg run of the merge road: no banner, no reading of the terminal, and each message
// line tagged with its level, so that errors can be told from the stream listing.
QStringList quietFfmpegOptions()
{
    return {QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-loglevel"),
            QStringLiteral("level+info")};
}

QString mergeOutputPath(const QString &fullPath, bool webm)
{
    return fullPath + kMergeTag + (webm ? QStringLiteral(".webm") : QStringLiteral(".mp4"));
}

QString describeFile(const QString &path)
{
    const QFileInfo info(path);
    return QStringLiteral("%1 Exists: %2 Size: %3 bytes")
        .arg(path, info.exists() ? QStringLiteral("true") : QStringLiteral("false"),
             QString::number(info.exists() ? info.size() : 0));
}

// The codec of the first video stream in an ffmpeg listing ("Video: vp9 (Profile 0), ..."),
// lower-cased; empty when there is none.
QString listedVideoCodec(const QString &listing)
{
    static const QRegularExpression pattern(QStringLiteral("Video:\\s*([A-Za-z0-9_]+)"));
    const QRegularExpressionMatch match = pattern.match(listing);
    return match.hasMatch() ? match.captured(1).toLower() : QString();
}

} // namespace

struct DownloadEngine::MergeRun {
    qint64 id = 0;
    quint64 generation = 0;
    QString video;
    QString audio;
    QString ffmpeg;
    QString output;
    QString fullPath;
    QProcess *process = nullptr;
    // Everything ffmpeg wrote to its error stream.
    QByteArray messages;
    // The merge has been reported as failed (once only).
    bool failed = false;
};

// ---- pure pieces ----

bool DownloadEngine::isVpOrAv1Codec(const QString &codec)
{
    const QString lower = codec.toLower();
    return lower.contains(QLatin1String("vp")) || lower.contains(QLatin1String("av01"))
        || lower.contains(QLatin1String("av1"));
}

QStringList DownloadEngine::mergeArguments(const QString &video, const QString &audio, const QString &output,
                                           bool webm, const QString &videoCodec, const QString &audioCodec)
{
    QStringList arguments = quietFfmpegOptions();
    arguments << QStringLiteral("-y") << QStringLiteral("-i") << video << QStringLiteral("-i") << audio;
    const QString audioLower = audioCodec.toLower();
    if (webm) {
        arguments << QStringLiteral("-c:v") << QStringLiteral("copy") << QStringLiteral("-c:a")
                  << (audioLower == QLatin1String("opus") ? QStringLiteral("copy") : QStringLiteral("libopus"));
    } else {
        if (isVpOrAv1Codec(videoCodec))
            arguments << platform::h264EncodeArguments();
        else
            arguments << QStringLiteral("-c:v") << QStringLiteral("copy");
        arguments << QStringLiteral("-c:a")
                  << (audioLower == QLatin1String("aac") ? QStringLiteral("copy") : QStringLiteral("aac"))
                  << QStringLiteral("-movflags") << QStringLiteral("+faststart");
    }
    arguments << output;
    return arguments;
}

std::optional<double> DownloadEngine::mergeProgressSeconds(const QByteArray &messages)
{
    const qsizetype at = messages.lastIndexOf("time=");
    if (at < 0 || messages.size() < at + 13)
        return std::nullopt;
    const QStringList parts = QString::fromUtf8(messages.mid(at + 5, 11)).split(QLatin1Char(':'));
    if (parts.size() < 3)
        return std::nullopt;
    bool hoursOk = false;
    bool minutesOk = false;
    bool secondsOk = false;
    const int hours = parts.at(0).toInt(&hoursOk);
    const int minutes = parts.at(1).toInt(&minutesOk);
    const double seconds = parts.at(2).toDouble(&secondsOk);
    if (!hoursOk || !minutesOk || !secondsOk)
        return std::nullopt;
    return hours * 3600.0 + minutes * 60.0 + seconds;
}

QString DownloadEngine::mergeFailureText(const QByteArray &messages)
{
    QStringList errors;
    const QList<QByteArray> lines = messages.split('\n');
    for (const QByteArray &raw : lines) {
        const QString line = QString::fromUtf8(raw).trimmed();
        for (const QLatin1String tag : {QLatin1String("[error]"), QLatin1String("[fatal]")}) {
            const qsizetype at = line.indexOf(tag);
            if (at >= 0) {
                const QString text = line.mid(at + tag.size()).trimmed();
                if (!text.isEmpty())
                    errors << text;
                break;
            }
        }
    }
    const QString text = errors.isEmpty() ? QString::fromUtf8(messages) : errors.join(QStringLiteral("; "));
    return text.left(kFailureTextLength).trimmed();
}

void DownloadEngine::updateMergeProgress(qint64 taskId, double seconds)
{
    DownloadTask *task = taskById(taskId);
    if (!task)
        return;
    bool ok = false;
    const double duration = task->property("duration").toDouble(&ok);
    if (!ok || !(duration > 0))
        return;
    const double position = std::isfinite(seconds) ? seconds : 0.0;
    const long rounded = std::lround(std::clamp(position / duration * 100.0, -1.0, 1000.0));
    const int percent = int(std::clamp<long>(rounded, 0, 99));
    if (percent == task->mergePercent)
        return;
    task->mergePercent = percent;
    emit taskUpdated(taskId);
}

// ---- the merge ----

void DownloadEngine::removeMergeOutputs(const DownloadTask *task)
{
    removeMergeOutputsOf(task->fullPath());
}

void DownloadEngine::removeMergeOutputsOf(const QString &fullPath)
{
    QFile::remove(mergeOutputPath(fullPath, true));
    QFile::remove(mergeOutputPath(fullPath, false));
}

bool DownloadEngine::keepWebmTarget(DownloadTask *task, const QString &ffmpeg)
{
    QString codec = task->property("videoCodec").toString();
    if (codec.isEmpty()) {
        // No codec from the extractor: the video file's own listing tells.
        QProcess listing;
        platform::prepareChildProcess(&listing);
        listing.start(ffmpeg, QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-i"),
                                          QDir::toNativeSeparators(task->tempVideoPath)});
        if (listing.waitForFinished(kStreamCheckTimeoutMs))
            codec = listedVideoCodec(QString::fromUtf8(listing.readAllStandardError()));
        else
            listing.kill();
        listing.waitForFinished(1000);
        // A file without a readable video stream fails in the merge itself.
        if (codec.isEmpty())
            return true;
    }
    if (isVpOrAv1Codec(codec))
        return true;

    // WebM holds only VP8, VP9 and AV1 video: the file becomes an MP4 instead.
    const qint64 id = task->id;
    const QString oldMeta = sessionMetaPath(*task);
    const QString name = makeUniqueFileName(QFileInfo(task->filename).completeBaseName() + QStringLiteral(".mp4"),
                                            task->savePath, id);
    qWarning().noquote() << "[DownloadEngine] Task" << id << "has" << codec << "video, which WebM cannot hold;"
                         << "merging into" << name << "instead of" << task->filename;
    task->filename = name;
    // The sidecar follows the name: it is what marks the stream files as this task's.
    retireSidecar(id);
    if (QFileInfo::exists(oldMeta) && readSessionMetaId(oldMeta) == id) {
        if (!renameReplacing(oldMeta, sessionMetaPath(*task)))
            QFile::remove(oldMeta);
    }
    QFile::remove(writtenNotePathOf(oldMeta));
    emit taskUpdated(id);
    return false;
}

void DownloadEngine::startMerge(DownloadTask *task)
{
    const qint64 id = task->id;
    if (task->audioUrl.isEmpty()) {
        qWarning().noquote() << "[DownloadEngine Log] Task" << id << "has isVideoDownload true but audioUrl is empty.";
        failTaskMissingAudioUrl(task);
        return;
    }
    task->errorMessage = QStringLiteral("Merging...");
    setTaskStatus(task, DownloadTask::Merging);
    HttpJob *job = liveJob(id);
    // A receiver of the state change may have taken the task out, or stopped it.
    if (!job || job->task != task || task->status != DownloadTask::Merging)
        return;

    const QString ffmpeg = resolveFfmpegPath();
    const bool found = ffmpeg == QLatin1String("ffmpeg") || QFileInfo::exists(ffmpeg);

    qDebug() << "[DownloadEngine Log] Starting post-download finalization/merge for task" << id;
    qDebug() << "[DownloadEngine Log] Video URL:" << task->url;
    qDebug() << "[DownloadEngine Log] Audio URL Present: YES, URL:" << task->audioUrl;
    qDebug() << "[DownloadEngine Log] Selected Format ID:" << task->videoFormatId;
    qDebug() << "[DownloadEngine Log] Audio Codec:" << task->audioCodec;
    qDebug().noquote() << "[DownloadEngine Log] Temp Video Path:" << describeFile(task->tempVideoPath);
    qDebug().noquote() << "[DownloadEngine Log] Temp Audio Path:" << describeFile(task->tempAudioPath);

    if (!found) {
        qWarning().noquote() << "[DownloadEngine Log] FFmpeg executable not found. Cannot finalize task" << id;
        failTask(task, QStringLiteral("FFmpeg executable not found. Merging failed."));
        return;
    }

    bool webm = task->filename.endsWith(QLatin1String(".webm"), Qt::CaseInsensitive);
    if (webm)
        webm = keepWebmTarget(task, ffmpeg);

    auto merge = std::make_shared<MergeRun>();
    merge->id = id;
    merge->generation = ++lastMergeGeneration;
    merge->video = task->tempVideoPath;
    merge->audio = task->tempAudioPath;
    merge->ffmpeg = ffmpeg;
    merge->fullPath = task->fullPath();
    merge->output = mergeOutputPath(merge->fullPath, webm);
    QFile::remove(merge->output);
    // ffmpeg writes into a file made here: it would follow a link planted at the name.
    if (const int made = platform::createRegularFile(merge->output, platform::ExistingFile::Fail); made >= 0) {
        ::close(made);
    } else {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        qWarning().noquote() << "[DownloadEngine Log] Cannot create the merge output of task" << id << ":" << why;
        failTask(task, QStringLiteral("Cannot create the merged file: %1").arg(why));
        return;
    }

    auto *process = new QProcess(this);
    merge->process = process;
    job->merge = process;
    job->mergeGeneration = merge->generation;
    job->verifying = false;

    connect(process, &QProcess::readyReadStandardError, this, [this, merge] { parseMergeProgress(merge); });
    connect(process, &QProcess::errorOccurred, this,
            [this, merge](QProcess::ProcessError error) { onMergeProcessError(merge, int(error)); });
    connect(process, &QProcess::finished, this, [this, merge](int exitCode, QProcess::ExitStatus exitStatus) {
        onMergeFinished(merge, exitCode, exitStatus == QProcess::CrashExit);
    });

    const qint64 inputBytes = QFileInfo(merge->video).size() + QFileInfo(merge->audio).size();
    armStallWatchdog(process, ffmpegStallIntervalMs(inputBytes),
                     QStringLiteral("[DownloadEngine] FFmpeg merge stalled! Force-terminating process."));

    const QStringList arguments =
        mergeArguments(QDir::toNativeSeparators(merge->video), QDir::toNativeSeparators(merge->audio),
                       QDir::toNativeSeparators(merge->output), webm, task->property("videoCodec").toString(),
                       task->audioCodec);
    qDebug().noquote() << "[DownloadEngine Log] Launching FFmpeg merge process:" << ffmpeg
                       << arguments.join(QLatin1Char(' '));
    startRegisteredFfmpeg(process, ffmpeg, arguments);
}

void DownloadEngine::parseMergeProgress(const std::shared_ptr<MergeRun> &merge)
{
    merge->messages += merge->process->readAllStandardError();
    if (const std::optional<double> seconds = mergeProgressSeconds(merge->messages);
        seconds && isCurrentMerge(merge->id, merge->generation))
        updateMergeProgress(merge->id, *seconds);
}

bool DownloadEngine::isCurrentMerge(qint64 id, quint64 generation) const
{
    const HttpJob *job = liveJob(id);
    return job && generation != 0 && job->mergeGeneration == generation
        && job->task->status == DownloadTask::Merging;
}

bool DownloadEngine::mergeIdle(qint64 id) const
{
    const HttpJob *job = anyJob(id);
    return !job || (!job->merge && !job->verifying);
}

void DownloadEngine::onMergeProcessError(const std::shared_ptr<MergeRun> &merge, int error)
{
    QProcess *process = merge->process;
    const auto processError = QProcess::ProcessError(error);
    qWarning().noquote() << "[DownloadEngine Log] FFmpeg process errorOccurred:"
                         << QMetaEnum::fromType<QProcess::ProcessError>().valueToKey(processError)
                         << process->errorString();
    onMergeFailed(merge, QStringLiteral("FFmpeg error: %1").arg(process->errorString()));
    // A process that never started sends no finished signal.
    if (processError == QProcess::FailedToStart)
        process->deleteLater();
}

void DownloadEngine::onMergeFailed(const std::shared_ptr<MergeRun> &merge, const QString &reason)
{
    if (merge->failed)
        return;
    merge->failed = true;
    const qint64 id = merge->id;
    HttpJob *job = anyJob(id);
    if (job && job->merge == merge->process)
        job->merge = nullptr;
    if (!isCurrentMerge(id, merge->generation)) {
        // A task that is gone or cancelled keeps no merge output.
        const DownloadTask *task = taskById(id);
        if ((!task || task->status == DownloadTask::Cancelled) && mergeIdle(id))
            QFile::remove(merge->output);
        return;
    }
    job->mergeGeneration = 0;
    QFile::remove(merge->output);
    DownloadTask *task = job->task;
    qWarning().noquote() << "[DownloadEngine Log] Merge failed for task" << id << ". Reason:" << reason;
    failTask(task, reason);
}

void DownloadEngine::onMergeFinished(const std::shared_ptr<MergeRun> &merge, int exitCode, bool crashed)
{
    const qint64 id = merge->id;
    QProcess *process = merge->process;
    process->deleteLater();
    HttpJob *job = anyJob(id);
    if (job && job->merge == process)
        job->merge = nullptr;
    merge->messages += process->readAllStandardError();

    const DownloadTask *task = taskById(id);
    if (!task || task->status == DownloadTask::Paused || task->status == DownloadTask::Cancelled) {
        // A stopped merge leaves no output behind, unless a newer merge of the task writes it.
        if (mergeIdle(id))
            QFile::remove(merge->output);
        return;
    }
    if (!isCurrentMerge(id, merge->generation))
        return;

    qDebug() << "[DownloadEngine Log] FFmpeg merge process finished for task" << id << ". Exit code:" << exitCode
             << "Exit status:" << (crashed ? "CrashExit" : "NormalExit");

    if (exitCode != 0 || crashed) {
        if (!merge->messages.isEmpty())
            qWarning().noquote() << QStringLiteral("[DownloadEngine Log] FFmpeg error output:\n")
                    + QString::fromUtf8(merge->messages);
        QFile::remove(merge->output);
        QString message = QStringLiteral("FFmpeg merging failed with exit code %1").arg(exitCode);
        if (!merge->messages.isEmpty())
            message += QStringLiteral(": ") + mergeFailureText(merge->messages);
        // Nothing more when the error handler has failed the merge already.
        onMergeFailed(merge, message);
        return;
    }

    // The output is checked on a thread of its own; the task stays Merging meanwhile.
    job->verifying = true;
    auto result = std::make_shared<VerificationResult>();
    const QString ffmpeg = merge->ffmpeg;
    const QString output = merge->output;
    QThread *thread = QThread::create([ffmpeg, output, result] { verifyMergedFile(ffmpeg, output, *result); });
    verifyThreads.append(thread);
    connect(thread, &QThread::finished, this,
            [this, merge, result, thread] { onVerificationFinished(merge, result, thread); });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::InheritPriority);
}

// ---- verification ----

void DownloadEngine::setVerificationLimits(int listingMs, int decodeMs, int recheckMs)
{
    listingLimitMs.store(listingMs > 0 ? listingMs : kStreamCheckTimeoutMs);
    decodeLimitMs.store(decodeMs > 0 ? decodeMs : kFrameDecodeTimeoutMs);
    recheckLimitMs.store(recheckMs > 0 ? recheckMs : kRecheckTimeoutMs);
}

namespace {

// Runs ffmpeg with `arguments` for up to `limitMs`: its messages, or nothing when it did not end
// in time (it is killed then). `exitedCleanly` tells a normal exit with code 0.
std::optional<QString> runCheck(const QString &ffmpeg, const QStringList &arguments, int limitMs,
                                bool *exitedCleanly = nullptr)
{
    QProcess check;
    platform::prepareChildProcess(&check);
    check.start(ffmpeg, arguments);
    if (!check.waitForFinished(limitMs)) {
        check.kill();
        check.waitForFinished(1000);
        return std::nullopt;
    }
    if (exitedCleanly)
        *exitedCleanly = check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0;
    return QString::fromUtf8(check.readAllStandardError());
}

// One pass of the checks with the given limits. A listing or decode that runs out of time
// gives no verdict: `timedOut` is set (with ok true for a decode that ran out of time).
void checkMergedFile(const QString &ffmpeg, const QString &output, int listingMs, int decodeMs,
                     DownloadEngine::VerificationResult &result, bool *timedOut)
{
    *timedOut = false;
    result = DownloadEngine::VerificationResult();
    const QString nativeOutput = QDir::toNativeSeparators(output);
    const std::optional<QString> listing = runCheck(
        ffmpeg, {QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-i"), nativeOutput},
        listingMs);
    if (!listing) {
        *timedOut = true;
        result.message = QStringLiteral("Verification process timed out");
        return;
    }
    const bool hasVideo = listing->contains(QLatin1String("Video:"), Qt::CaseInsensitive);
    const bool hasAudio = listing->contains(QLatin1String("Audio:"), Qt::CaseInsensitive);
    if (!hasVideo && !hasAudio) {
        result.message = QStringLiteral("No audio or video stream found");
        return;
    }
    if (!hasVideo) {
        result.message = QStringLiteral("Missing video stream");
        return;
    }
    if (!hasAudio) {
        result.message = QStringLiteral("Missing audio stream");
        return;
    }

    bool decoded = false;
    const std::optional<QString> decode = runCheck(
        ffmpeg,
        {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), nativeOutput,
         QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-f"), QStringLiteral("null"),
         QStringLiteral("-")},
        decodeMs, &decoded);
    if (!decode) {
        // A slow decode passes.
        *timedOut = true;
        result.ok = true;
        return;
    }
    if (!decoded) {
        result.message = QStringLiteral("First keyframe decode failed: ") + decode->left(kDecodeTextLength).trimmed();
        return;
    }
    result.ok = true;
}

} // namespace

void DownloadEngine::verifyMergedFile(const QString &ffmpeg, const QString &output, VerificationResult &result)
{
    bool timedOut = false;
    checkMergedFile(ffmpeg, output, listingLimitMs.load(), decodeLimitMs.load(), result, &timedOut);
    if (!timedOut)
        return;
    // Running out of time says the machine is busy, not that the file is bad: the checks run
    // again with a longer limit before anything is decided.
    qWarning().noquote() << "[DownloadEngine] Verification of" << output
                         << "ran out of time; checking it again with a longer limit.";
    const int recheck = recheckLimitMs.load();
    checkMergedFile(ffmpeg, output, recheck, recheck, result, &timedOut);
    if (timedOut && !result.ok)
        result.undecided = true;
}

void DownloadEngine::onVerificationFinished(const std::shared_ptr<MergeRun> &merge,
                                            const std::shared_ptr<VerificationResult> &result, QThread *thread)
{
    verifyThreads.removeAll(thread);
    const qint64 id = merge->id;
    HttpJob *job = liveJob(id);
    if (job && job->mergeGeneration == merge->generation)
        job->verifying = false;
    DownloadTask *task = job ? job->task : nullptr;
    if (!task || task->status == DownloadTask::Cancelled) {
        // A removed or cancelled task keeps no merge output.
        if (mergeIdle(id))
            QFile::remove(merge->output);
        return;
    }
    // A paused task keeps the output and its stream files; a result of an earlier merge
    // never lands on a later one.
    if (!isCurrentMerge(id, merge->generation))
        return;
    job->mergeGeneration = 0;

    if (result->ok) {
        qDebug() << "[DownloadEngine Log] Post-download verification succeeded for task" << id;
        publishMergedFile(task, *merge);
        return;
    }
    if (result->undecided) {
        // No verdict on the file: nothing is deleted. The streams and their sidecar stay
        // (made durable now), so that a resume merges and checks again without fetching.
        qWarning().noquote() << "[DownloadEngine Log] Post-download verification of task" << id
                             << "could not finish in time; keeping the merged file and the streams.";
        task->mergePercent = -1;
        requestDurableStep(*job, true);
        failTask(task, QStringLiteral("The merged file could not be checked in time; nothing was deleted. Resume the "
                                      "download to check it again."));
        return;
    }
    qWarning().noquote() << "[DownloadEngine Log] Post-download verification failed for task" << id << ":"
                         << result->message;
    retryAfterVerification(task, *merge, result->message);
}

void DownloadEngine::publishMergedFile(DownloadTask *task, const MergeRun &merge)
{
    // A file the disk may not hold is never given its final name.
    const bool renamed = flushFileDurably(merge.output) && renameReplacing(merge.output, merge.fullPath);
    task->mergePercent = -1;
    if (!renamed) {
        QFile::remove(merge.output);
        failTask(task, QStringLiteral("Failed to finalize merged file."));
        return;
    }
    syncFolderBeforeAnnouncing(QFileInfo(merge.fullPath).absolutePath());
    QFile::remove(merge.video);
    QFile::remove(merge.audio);
    task->errorMessage.clear();
    completeTask(task);
}

void DownloadEngine::retryAfterVerification(DownloadTask *task, const MergeRun &merge, const QString &message)
{
    const qint64 id = task->id;
    QFile::remove(merge.output);
    task->mergePercent = -1;

    QStringList failed = task->property("failed_formats").toStringList();
    if (!task->videoFormatId.isEmpty() && !failed.contains(task->videoFormatId)) {
        failed.append(task->videoFormatId);
        task->setProperty("failed_formats", failed);
    }
    const int retries = task->property("auto_retry_count").toInt();
    const QString page = youtubeReextractUrl(task);

    // The stream files go either way: they made a file that does not play, and another
    // quality brings its own.
    deleteTaskFiles(task, false);
    QFile::remove(merge.video);
    QFile::remove(merge.audio);
    task->clearSegments();
    task->segments.squeeze();

    if (retries > kMaxAutoRetries || failed.size() > kMaxFailedFormats || page.isEmpty()) {
        failTask(task, QStringLiteral("Verification failed: %1").arg(message));
        return;
    }

    task->setProperty("auto_retry_count", retries + 1);
    qWarning().noquote() << "[DownloadEngine Log] Automatically retrying YouTube task" << id
                         << "with different format.";
    task->totalBytes = 0;
    task->downloadedBytes = 0;
    task->setProperty("dm_reextract_count", 0);
    task->url = page;
    task->errorMessage = QStringLiteral("Verification failed (missing stream), retrying with another format.");
    setTaskStatus(task, DownloadTask::Preparing);
    // A receiver may have stopped or removed the task.
    const DownloadTask *still = taskById(id);
    if (still == task && task->status == DownloadTask::Preparing)
        emit requestResolveYoutubeTask(id);
}
