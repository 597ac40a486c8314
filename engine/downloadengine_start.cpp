// The HTTP start of a task: already complete on disk, resume of the stored ranges, a probe of
// the server first, or the direct fetch of a helper file; the probe's completion (web pages
// served instead of files, naming, whether a stored partial may be continued, the part files)
// and the split of a stream into ranges.

#include "downloadengine.h"

#include "database.h"
#include "engineowner.h"
#include "httpheaders.h"
#include "httpjob.h"
#include "nofollow.h"
#include "platform.h"
#include "sessionmeta.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QMimeType>
#include <QThread>
#include <QThreadPool>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include <unistd.h>

namespace {

constexpr qint64 kMiB = 1048576;
// Streams below this size are fetched as one range: a split would make ranges of a few bytes
// (and one ending at byte 0, which the transfer takes as open-ended).
constexpr qint64 kSplitMinimum = kMiB;
constexpr qint64 kEightRangesAbove = 10 * kMiB;
constexpr qint64 kSixteenRangesAbove = 100 * kMiB;

const char kReprobeOnResume[] = "dm_reprobe_on_resume";
const char kResumingPartial[] = "dm_resuming_partial";
const char kForceNoRanges[] = "dm_force_no_ranges";

QString partPathOf(const DownloadTask *task)
{
    return task->fullPath() + QLatin1String(".part");
}

// Something of ours is at the name: a link there is never a file of ours, whatever it points to.
bool fileExists(const QString &path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.exists() && !info.isSymLink();
}

// The files a stored resume can continue from are all there.
bool resumablePartialExists(const DownloadTask *task)
{
    if (task->isVideoDownload)
        return fileExists(task->tempVideoPath) && (task->audioUrl.isEmpty() || fileExists(task->tempAudioPath));
    return fileExists(partPathOf(task));
}

// Some downloaded data of the task is on disk.
bool anyPartialExists(const DownloadTask *task)
{
    if (task->isVideoDownload)
        return fileExists(task->tempVideoPath) || fileExists(task->tempAudioPath);
    return fileExists(partPathOf(task));
}

bool isWeakName(const QString &name)
{
    return name.isEmpty() || name == QLatin1String("download.bin") || !name.contains(QLatin1Char('.'));
}

// The text after the last dot, or empty.
QString suffixOf(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 ? name.mid(dot + 1) : QString();
}

// A stored validator and a probed one speak for the same version of the file (a side that
// has none cannot tell otherwise).
bool sameVersion(const QString &stored, const QString &probed)
{
    return stored.isEmpty() || probed.isEmpty() || stored == probed;
}

// The link without query, fragment or user info, for the log.
QString loggableUrl(const QString &url)
{
    return QUrl(url).toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

} // namespace

// ---- the split ----

QList<Segment> DownloadEngine::splitStream(qint64 size, bool supportsRanges, bool isAudio, int maxRanges)
{
    QList<Segment> result;
    int count = 4;
    if (size > kSixteenRangesAbove)
        count = 16;
    else if (size > kEightRangesAbove)
        count = 8;
    count = std::min(count, std::clamp(maxRanges, 1, kMaxRanges));
    if (supportsRanges && size >= kSplitMinimum && count > 1) {
        const qint64 chunk = size / count;
        for (int k = 0; k < count; ++k) {
            Segment segment;
            segment.start = qint64(k) * chunk;
            segment.end = k == count - 1 ? size - 1 : qint64(k + 1) * chunk - 1;
            segment.isAudio = isAudio;
            result.append(segment);
        }
        return result;
    }
    Segment segment;
    segment.start = 0;
    segment.end = std::max<qint64>(size, 1) - 1;
    segment.isAudio = isAudio;
    result.append(segment);
    return result;
}

bool DownloadEngine::preallocateFile(const QString &path, qint64 size, int *error)
{
    const auto fail = [error](int code) {
        if (error)
            *error = code;
        return false;
    };
    if (error)
        *error = 0;
    // A file of ours that is already there is emptied; a link or a pipe planted at the name is
    // never opened, and nothing is written through it.
    const int fd = platform::createRegularFile(path, platform::ExistingFile::Truncate);
    if (fd < 0)
        return fail(errno);
    if (size <= 0) {
        ::close(fd);
        return true;
    }
    int code = 0;
    switch (platform::reserveFileSpace(fd, size)) {
    case platform::Reservation::Reserved:
        break;
    case platform::Reservation::NoSpace:
        code = ENOSPC;
        break;
    case platform::Reservation::Unsupported:
        if (::ftruncate(fd, off_t(size)) != 0)
            code = errno;
        break;
    case platform::Reservation::Failed:
        code = errno != 0 ? errno : EIO;
        break;
    }
    ::close(fd);
    if (code == ENOSPC || code == EDQUOT) {
        // The download would fill the disk halfway: it fails now, leaving nothing behind.
        QFile::remove(path);
    }
    return code == 0 || fail(code);
}

QString DownloadEngine::fileCreationFailure(const QString &path, int error, const QString &fallback)
{
    if (error == ENOSPC || error == EDQUOT)
        return tr("Not enough disk space");
    QString cause;
    switch (error) {
    case EACCES:
    case EPERM:
        cause = tr("permission denied");
        break;
    case EROFS:
        cause = tr("the disk is read-only");
        break;
    case ENOENT:
        cause = tr("it does not exist");
        break;
    case ENOTDIR:
        cause = tr("a part of its path is not a folder");
        break;
    default:
        break;
    }
    const QString folder = QDir::toNativeSeparators(QFileInfo(path).absolutePath());
    if (!cause.isEmpty())
        return tr("The folder %1 cannot be written: %2").arg(folder, cause);
    if (error == 0)
        return fallback;
    return QStringLiteral("%1: %2").arg(fallback, QString::fromLocal8Bit(std::strerror(error)));
}

// ---- naming ----

void DownloadEngine::nameFromProbe(DownloadTask *task, const ProbeResult &main)
{
    if (isWeakName(task->filename) && !main.fileName.isEmpty())
        task->filename = DownloadTask::sanitizeFilename(main.fileName);

    if (isWeakName(task->filename) && !main.effectiveUrl.isEmpty()) {
        // The last segment as it was encoded, decoded once.
        const QString path = QUrl(main.effectiveUrl).path(QUrl::FullyEncoded);
        const QString last = decodePercentEncodedName(path.split(QLatin1Char('/'), Qt::KeepEmptyParts).constLast());
        if (last.contains(QLatin1Char('.')))
            task->filename = DownloadTask::sanitizeFilename(last);
    }

    // "download.bin" already has a suffix; only a name without one gets the content type's.
    if (task->filename.isEmpty() || !task->filename.contains(QLatin1Char('.'))) {
        const QString type = main.contentType.trimmed().section(QLatin1Char(';'), 0, 0).trimmed().toLower();
        if (!type.isEmpty()) {
            const QMimeType mime = QMimeDatabase().mimeTypeForName(type);
            if (mime.isValid() && !mime.preferredSuffix().isEmpty()) {
                const QString base = task->filename.isEmpty() ? QStringLiteral("download") : task->filename;
                task->filename = base + QLatin1Char('.') + mime.preferredSuffix();
            }
        }
    }
}

bool DownloadEngine::isFileNameTaken(const QString &folder, qint64 taskId, const QString &name) const
{
    const QDir dir(folder);
    // Anything at the name counts, a link that points nowhere included: a file made there
    // would be made wherever the link points.
    if (platform::entryExists(dir.filePath(name)))
        return true;
    if (liveTaskUsesName(folder, name, taskId) || storedTaskUsesName(folder, name, taskId))
        return true;

    // Partial files of another download: two downloads must never share one. A part file of
    // ours always has our sidecar beside it; one without any sidecar belongs to someone else
    // (other programs name their partial downloads so too). A sidecar that is a link is
    // nobody's: it is never read, and the name is taken.
    const QString part = dir.filePath(name + QLatin1String(".part"));
    const QString meta = part + QLatin1String(".meta");
    if (platform::entryExists(meta)) {
        const std::optional<qint64> owner = readSessionMetaId(meta);
        return !owner || *owner != taskId;
    }
    return platform::entryExists(part);
}

QString DownloadEngine::makeUniqueFileName(const QString &name, const QString &folder, qint64 taskId) const
{
    if (!isFileNameTaken(folder, taskId, name))
        return name;

    const QFileInfo info(name);
    const QString base = info.completeBaseName();
    const QString ext = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    for (qint64 n = 1;; ++n) {
        const QString candidate = QStringLiteral("%1 (%2)%3").arg(base, QString::number(n), ext);
        if (!isFileNameTaken(folder, taskId, candidate))
            return candidate;
    }
}

// ---- the start ----

void DownloadEngine::beginDownload(DownloadTask *task)
{
    if (!task)
        return;
    const qint64 id = task->id;

    HttpJob *job = liveJob(id);
    if (!job)
        return;
    // A probe is running: its completion starts the task again.
    if (job->probe) {
        job->restartAfterRun = true;
        return;
    }
    // A new run measures its speed from its own first tick: bytes kept from before are none.
    job->lastTickBytes.reset();
    // Why an earlier run stopped (a full disk, a link that changed) no longer holds; a video's
    // text tells its stream's state and stays.
    if (!task->isVideoDownload)
        task->errorMessage.clear();

    if (task->isVideoDownload && task->audioUrl.isEmpty()) {
        qWarning().noquote() << "[DownloadEngine] Blocked beginDownload for task" << id << "due to missing audio URL.";
        failTaskMissingAudioUrl(task);
        return;
    }

    // A helper fetch (a .torrent file): one stream from byte 0, no probe.
    if (task->transientFetch) {
        setTaskStatus(task, DownloadTask::Downloading);
        task->clearSegments();
        task->segments.append(new Segment);
        task->totalBytes = -1;
        task->downloadedBytes = 0;
        task->supportsRanges = false;
        // The sidecar first, then the file it speaks for.
        writeFreshSidecar(task);
        int error = 0;
        if (!preallocateFile(partPathOf(task), 0, &error)) {
            failTask(task, fileCreationFailure(partPathOf(task), error,
                                               QStringLiteral("Cannot preallocate download file")));
            return;
        }
        launchSegments(task);
        return;
    }

    if (!task->isVideoDownload && !task->isTorrent && task->totalBytes > 0) {
        const QFileInfo target(task->fullPath());
        // A link at the name is not the download, whatever it points to.
        if (!fileExists(partPathOf(task)) && fileExists(task->fullPath()) && target.size() == task->totalBytes) {
            qInfo().noquote() << "[DownloadEngine] PL-A: task" << id << "already complete on disk (size"
                              << task->totalBytes << "); adopting without re-download.";
            task->clearSegments();
            task->downloadedBytes = task->totalBytes;
            if (!task->completedAt.isValid())
                task->completedAt = QDateTime::currentDateTime();
            removeFinishedLeftovers(task, task->fullPath());
            setTaskStatus(task, DownloadTask::Completed);
            emit taskFinished(id, true);
            return;
        }
    }

    if (task->segments.isEmpty() && !job->nothingOnDisk)
        loadSessionMeta(task);

    // After a link refresh the server is asked first whether the stored partial still fits.
    if (task->property(kReprobeOnResume).toBool()) {
        task->setProperty(kReprobeOnResume, QVariant());
        job->reprobing = true;
    }

    if (!task->segments.isEmpty() && task->supportsRanges) {
        const bool partial = resumablePartialExists(task);
        if (!partial) {
            task->clearSegments();
        } else if (!job->reprobing && !job->validatorUnattributed && !job->relinking) {
            setTaskStatus(task, DownloadTask::Resuming);
            task->setProperty(kResumingPartial, task->downloadedBytes >= 1 ? QVariant(true) : QVariant());
            continueStoredRanges(task);
            return;
        }
        // Otherwise the probe's answer decides whether the stored ranges may continue.
    }

    const QString origin = task->originalUrl.isEmpty() ? task->url : task->originalUrl;
    const quint64 token = ++lastProbeToken;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    job->probe = HttpJob::ProbeRun{ended};
    job->probeToken = token;
    job->probeCancel = cancel;
    probePool->start([life = m_lifeline, id, token, url = task->url, audioUrl = task->audioUrl,
                      cookies = task->cookies, headersJson = task->headersJson, origin, cancel, ended] {
        probeTaskUrls(life, id, token, url, audioUrl, cookies, headersJson, origin, cancel);
        ended->store(true, std::memory_order_release);
    });
    setTaskStatus(task, DownloadTask::Preparing);
}

void DownloadEngine::probeTaskUrls(const std::shared_ptr<EngineLifeline> &life, qint64 taskId, quint64 token,
                                   const QString &url, const QString &audioUrl, const QString &cookies,
                                   const QString &headersJson, const QString &originUrl,
                                   const std::shared_ptr<std::atomic<bool>> &cancel)
{
    const std::atomic<bool> *abortFlag = &life->shuttingDown;
    const std::atomic<bool> *cancelFlag = cancel.get();
    ProbeResult audio;
    std::unique_ptr<QThread> audioThread;
    if (!audioUrl.isEmpty()) {
        audioThread.reset(QThread::create([&audio, abortFlag, cancelFlag, audioUrl, cookies, headersJson, originUrl] {
            audio = ::probeUrl(audioUrl, cookies, headersJson, abortFlag, originUrl, cancelFlag);
        }));
        audioThread->start();
    }
    const ProbeResult main = ::probeUrl(url, cookies, headersJson, abortFlag, originUrl, cancelFlag);
    if (audioThread) {
        audioThread->wait();
        audioThread.reset();
    }
    life->post([taskId, token, main, audio](DownloadEngine *engine) {
        engine->onProbeFinished(taskId, token, main, audio);
    });
}

void DownloadEngine::onProbeFinished(qint64 taskId, quint64 token, const ProbeResult &main, const ProbeResult &audio)
{
    HttpJob *job = liveJob(taskId);
    // The answer of a probe of an earlier start, or of a task that has gone meanwhile.
    if (!job || job->probeToken != token)
        return;
    job->probe = {};
    job->probeToken = 0;
    job->probeCancel.reset();
    const bool reprobe = std::exchange(job->reprobing, false);
    const bool relink = std::exchange(job->relinking, false);
    const bool restart = std::exchange(job->restartAfterRun, false);
    DownloadTask *task = job->task;
    const qint64 id = taskId;

    // A start waited for this probe of a stopped task: the answer is dropped, the start runs.
    if (job->waitingStart != HttpJob::WaitingStart::None) {
        const bool resume = job->waitingStart == HttpJob::WaitingStart::Resume;
        job->waitingStart = HttpJob::WaitingStart::None;
        if (reprobe)
            task->setProperty(kReprobeOnResume, true);
        runWaitingStart(id, resume);
        return;
    }
    if (task->status == DownloadTask::Cancelled)
        return;
    if (task->status == DownloadTask::Paused || task->status == DownloadTask::Queued) {
        // The answer is dropped; a later start asks again, as a re-probe when this was one.
        if (reprobe)
            task->setProperty(kReprobeOnResume, true);
        if (restart) {
            beginDownload(task);
        } else if (task->status == DownloadTask::Queued) {
            // Queued again since the pause: the queue may resume it from now on.
            setTaskStatus(task, DownloadTask::Queued);
        }
        return;
    }

    // A refreshed link may lead to other servers than the one the stream came from.
    if (reprobe || relink)
        job->forgetStreamSources();
    // Where the link ended up becomes the task's link, within the redirect rules the probe
    // followed; the link the task came with stays the origin its cookies belong to.
    if (!main.effectiveUrl.isEmpty() && main.effectiveUrl != task->url) {
        if (redirectAllowed(QUrl(task->url), QUrl(main.effectiveUrl))) {
            if (task->originalUrl.isEmpty())
                task->originalUrl = task->url;
            task->url = main.effectiveUrl;
        } else {
            qWarning().noquote() << "[DownloadEngine] task" << id << "ignoring final link"
                                 << loggableUrl(main.effectiveUrl) << "- not a redirect we follow";
        }
    }
    if (!task->audioUrl.isEmpty() && !audio.effectiveUrl.isEmpty() && audio.effectiveUrl != task->audioUrl) {
        if (redirectAllowed(QUrl(task->audioUrl), QUrl(audio.effectiveUrl)))
            task->audioUrl = audio.effectiveUrl;
    }
    // The validators the stored partial was fetched under stay on the task until the partial
    // is continued or discarded. Each stream keeps its own server's: the other server would
    // not know it.
    const QString probedValidator = main.validator;
    const QString probedAudioValidator = task->audioUrl.isEmpty() ? QString() : audio.validator;
    const QString probedLastModified = main.lastModified;
    const QString probedAudioLastModified = task->audioUrl.isEmpty() ? QString() : audio.lastModified;
    const bool unattributed = std::exchange(job->validatorUnattributed, false);

    const qint64 mainSize = main.totalBytes;
    bool mainRanges = main.supportsRanges;
    const qint64 audioSize = audio.totalBytes;
    bool audioRanges = audio.supportsRanges;
    const bool forcedNoRanges = task->property(kForceNoRanges).toBool();
    if (forcedNoRanges) {
        task->setProperty(kForceNoRanges, QVariant());
        mainRanges = false;
        audioRanges = false;
    }
    const bool hasAudio = !task->audioUrl.isEmpty();
    const bool audioSized = audioSize >= 1 && hasAudio;
    const qint64 combinedSize = std::max<qint64>(mainSize, 0) + (audioSized ? audioSize : 0);

    // Set once the name is final and unique; a task with stored ranges keeps its name (its
    // partial lives under it) until the partial is discarded.
    bool named = false;
    if (!task->isVideoDownload) {
        const QString type = main.contentType.toLower();
        const QString name = task->filename.toLower();
        if (type.startsWith(QLatin1String("text/html")) && !name.endsWith(QLatin1String(".htm"))
            && !name.endsWith(QLatin1String(".html"))) {
            const QString suffix = suffixOf(name);
            if (!suffix.isEmpty() && suffix != QLatin1String("txt") && suffix != QLatin1String("bin")) {
                qWarning().noquote() << "[DownloadEngine] task" << id
                                     << "resolved to a web page instead of the expected file (" << task->filename
                                     << ") — requesting URL refresh instead of saving HTML.";
                task->speedBps = 0;
                task->errorMessage =
                    tr("This link returned a web page, not the file. Refresh the link to download the real file.");
                setTaskStatus(task, DownloadTask::Paused);
                if (EngineOwner *o = owner())
                    o->askUrlRefresh(id, task->url, task->errorMessage);
                return;
            }
            qWarning().noquote() << "[DownloadEngine] Download looks like a web page, not a file, for task" << id
                                 << "url:" << loggableUrl(task->url) << "content-type:" << main.contentType;
            emit downloadWarning(id, tr("This link looks like a web page, not a file. If the download isn't what "
                                        "you expected, open the link in your browser."));
        }

        if (task->segments.isEmpty()) {
            nameFromProbe(task, main);
            if (task->downloadedBytes == 0) {
                task->filename = makeUniqueFileName(task->filename, task->savePath, id);
                noteLiveName(id);
                named = true;
            }
        }
    }

    // Continue the stored partial when the server still offers the same file in ranges.
    bool versionAgrees = false;
    if (!task->segments.isEmpty()) {
        const bool rangesOk = mainRanges && task->supportsRanges && (!task->isVideoDownload || audioRanges || !hasAudio);
        const qint64 compareSize = audioSized ? combinedSize : std::max<qint64>(mainSize, 0);
        const bool sizeOk = compareSize < 1 || compareSize == task->totalBytes;
        // A validator recorded for both streams at once was the video stream's, or the audio
        // stream's when the video had none.
        const bool validatorOk = unattributed
            ? sameVersion(task->httpValidator, !probedValidator.isEmpty() ? probedValidator : probedAudioValidator)
            : sameVersion(task->httpValidator, probedValidator)
                && sameVersion(task->audioHttpValidator, probedAudioValidator);
        const bool datesOk = sameVersion(task->httpLastModified, probedLastModified)
            && sameVersion(task->audioHttpLastModified, probedAudioLastModified);
        // The link asked again for an expired place continues only where it shows every
        // validator the partial was fetched under.
        const bool heldShown = !relink
            || ((task->httpValidator.isEmpty() || task->httpValidator == probedValidator)
                && (task->httpLastModified.isEmpty() || task->httpLastModified == probedLastModified));
        versionAgrees = sizeOk && validatorOk && datesOk;
        if (rangesOk && versionAgrees && heldShown) {
            // A probe that shows no validator cannot tell the version (a server may send its
            // validators with GET only): the partial keeps the ones it was fetched under.
            // A validator recorded for both streams at once belongs to the stream that shows it.
            const auto keep = [unattributed](QString &held, const QString &probed) {
                if (!probed.isEmpty() || unattributed)
                    held = probed;
            };
            keep(task->httpValidator, probedValidator);
            keep(task->audioHttpValidator, probedAudioValidator);
            keep(task->httpLastModified, probedLastModified);
            keep(task->audioHttpLastModified, probedAudioLastModified);
            emit taskUpdated(id);
            continueStoredRanges(task);
            return;
        }
    }

    // The place the link led to refused, and the link no longer leads to the version of the
    // partial: the link has expired, and a fresh one continues the partial.
    if (relink && !task->segments.isEmpty()) {
        const QString message = QStringLiteral("Download link is no longer valid (HTTP %1) \u2014 it may have expired. "
                                               "Re-add the download to refresh it.")
                                    .arg(job->relinkStatus);
        qWarning().noquote() << "[DownloadEngine] task" << id << "cannot continue:" << message;
        task->speedBps = 0;
        task->errorMessage = message;
        if (EngineOwner *o = owner())
            o->askUrlRefresh(id, task->url, message);
        if (liveJob(id) == job && job->task == task)
            failTask(task, message);
        return;
    }

    if (!task->segments.isEmpty() && anyPartialExists(task) && task->downloadedBytes >= 1 && !forcedNoRanges) {
        if (!task->supportsRanges || (!mainRanges && versionAgrees)) {
            // Without ranges the partial could never be continued: start over.
            qInfo().noquote() << "[DownloadEngine] task" << id
                              << "was paused on a server without range support — restarting from zero.";
        } else if (reprobe) {
            qInfo().noquote() << "[DownloadEngine] task" << id
                              << "no longer matches its partial after a link refresh — restarting from zero.";
        } else if (!taskIsYoutube(task)) {
            qWarning().noquote() << "[DownloadEngine] task" << id
                                 << "has progress but cannot resume (source changed) — preserving partial and "
                                    "requesting URL refresh.";
            task->speedBps = 0;
            task->errorMessage = tr("The download link may have changed. Refresh it to continue from where it stopped.");
            setTaskStatus(task, DownloadTask::Paused);
            if (EngineOwner *o = owner())
                o->askUrlRefresh(id, task->url, task->errorMessage);
            return;
        }
    }

    // A fresh start: our partial goes (only ours: the sidecar beside it must name this task).
    if (!job->nothingOnDisk)
        deleteTaskFiles(task, false);
    task->clearSegments();
    task->downloadedBytes = 0;
    task->setProperty(kResumingPartial, QVariant());
    if (!task->isVideoDownload && !named) {
        // Nothing of ours is left under the old name; the new one must not meet anyone else's.
        nameFromProbe(task, main);
        task->filename = makeUniqueFileName(task->filename, task->savePath, id);
        noteLiveName(id);
    }

    task->totalBytes = combinedSize >= 1 ? combinedSize : -1;
    task->supportsRanges = mainRanges;
    task->httpValidator = probedValidator;
    task->audioHttpValidator = probedAudioValidator;
    task->httpLastModified = probedLastModified;
    task->audioHttpLastModified = probedAudioLastModified;
    job->forgetStreamSources();

    const QList<Segment> mainSplit = splitStream(mainSize, mainRanges, false, task->segmentCount);
    for (const Segment &segment : mainSplit)
        task->segments.append(new Segment(segment));
    if (hasAudio) {
        const QList<Segment> audioSplit = splitStream(audioSize, audioRanges, true, task->segmentCount);
        for (const Segment &segment : audioSplit)
            task->segments.append(new Segment(segment));
    }

    // The sidecar comes first: a part file of ours never exists without it, so a delete can
    // always tell ours from someone else's.
    writeFreshSidecar(task);

    int error = 0;
    QString failure;
    QString failedPath;
    QStringList made;
    if (task->isVideoDownload) {
        if (!preallocateFile(task->tempVideoPath, mainSize >= 1 ? mainSize : 0, &error)) {
            failure = QStringLiteral("Cannot preallocate temporary video file");
            failedPath = task->tempVideoPath;
        } else {
            made << task->tempVideoPath;
        }
        if (failure.isEmpty() && hasAudio
            && !preallocateFile(task->tempAudioPath, audioSize >= 1 ? audioSize : 0, &error)) {
            failure = QStringLiteral("Cannot preallocate temporary audio file");
            failedPath = task->tempAudioPath;
        }
    } else if (!preallocateFile(partPathOf(task), std::max<qint64>(task->totalBytes, 0), &error)) {
        failure = QStringLiteral("Cannot preallocate download file");
        failedPath = partPathOf(task);
    }
    if (!failure.isEmpty()) {
        if (error == ENOSPC || error == EDQUOT) {
            // Nothing is left behind: not the files just made, not the sidecar.
            for (const QString &path : std::as_const(made))
                QFile::remove(path);
            removeSidecar(id, sessionMetaPath(*task));
            task->clearSegments();
        }
        failTask(task, fileCreationFailure(failedPath, error, failure));
        return;
    }

    emit taskUpdated(id);
    if (liveJob(id) == job && job->task == task)
        launchSegments(task);
}
