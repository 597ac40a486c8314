// The end of a segment transfer: a stop or a success is counted off; a failure is retried
// with back-off, re-queued behind a host's range-connection cap, turned into a restart or a
// pause for a fresh link, or ends the task; the last segment of a task hands it on.

#include "downloadengine.h"

#include "downloadmultithread.h"
#include "downloadworker.h"
#include "engineowner.h"
#include "sessionmeta.h"

#include <QDebug>
#include <QFile>
#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <climits>

namespace {

std::atomic<int> retryBaseMs{1000};

// A file that keeps changing on the server (or a server whose validator changes with every
// answer) would otherwise be restarted for ever.
constexpr int kMaxSourceRestarts = 3;
// The retry count of a video-platform segment after which it asks for fresh stream links.
constexpr int kReextractAfterRetries = 4;
constexpr int kMaxReextractions = 2;

bool isStopText(const QString &err)
{
    return err == QLatin1String("stopped") || err == QLatin1String("paused");
}

// Answers that say the request itself is wrong: asking again cannot help.
bool isPermanentHttpStatus(long status)
{
    return status == 400 || status == 405 || status == 411 || status == 413 || status == 414 || status == 431;
}

bool isExpiredLinkStatus(long status)
{
    return status == 401 || status == 403 || status == 404 || status == 410;
}

} // namespace

void DownloadEngine::setRetryBaseIntervalMs(int ms)
{
    retryBaseMs.store(std::max(ms, 1), std::memory_order_relaxed);
}

int DownloadEngine::retryBaseIntervalMs()
{
    return retryBaseMs.load(std::memory_order_relaxed);
}

int DownloadEngine::retryDelayMs(int retryCount)
{
    const int exponent = std::clamp(retryCount, 0, 5);
    const qint64 units = std::min<qint64>(qint64(1) << exponent, 30);
    return int(std::min<qint64>(units * retryBaseIntervalMs(), INT_MAX));
}

void DownloadEngine::stopTaskTransfers(qint64 id)
{
    stopRequested.insert(id, true);
    const QList<DownloadWorker *> list = workers.value(id);
    for (DownloadWorker *worker : list) {
        worker->requestStop();
        transferThread->removeWorker(worker);
    }
}

void DownloadEngine::startReextraction(DownloadTask *task, const QString &message)
{
    task->setProperty("dm_reextract_count", task->property("dm_reextract_count").toInt() + 1);
    reextracting.insert(task->id);
    task->errorMessage = message;
    setTaskStatus(task, DownloadTask::Reconnecting);
    stopTaskTransfers(task->id);
}

int DownloadEngine::settleStoppingTask(qint64 id, DownloadTask *task)
{
    // Neither a queued range nor an armed retry would ever report its end.
    dropRetryTimers(id, task);
    const qsizetype queued = pendingSegments.take(id).size();
    const int left = std::max(outstandingSegments.value(id) - int(queued), 0);
    outstandingSegments.insert(id, left);
    return left;
}

void DownloadEngine::onWorkerFinished(qlonglong taskId, int segIdx, bool ok, const QString &err)
{
    if (!outstandingSegments.contains(taskId) && !tasks.contains(taskId) && !pendingRemovals.contains(taskId))
        return;
    const int outstanding = outstandingSegments.value(taskId, 1);
    int remaining = std::max(outstanding - 1, 0);
    outstandingSegments.insert(taskId, remaining);

    if (DownloadTask *removed = pendingRemovals.value(taskId, nullptr)) {
        const qsizetype queued = pendingSegments.take(taskId).size();
        remaining = std::max(remaining - int(queued), 0);
        outstandingSegments.insert(taskId, remaining);
        if (remaining > 0)
            return;
        pendingRemovals.remove(taskId);
        discardRemovedTask(taskId, removed);
        return;
    }

    DownloadTask *task = tasks.value(taskId, nullptr);
    if (!task)
        return;

    const bool stopText = isStopText(err);
    bool stopped = stopRequested.value(taskId, false);
    if (stopped || stopText) {
        // Queued ranges of a stopping task are never launched.
        const qsizetype queued = pendingSegments.take(taskId).size();
        if (queued > 0) {
            remaining = std::max(remaining - int(queued), 0);
            outstandingSegments.insert(taskId, remaining);
        }
    }

    if (!ok && !stopped && !stopText) {
        switch (handleSegmentFailure(task, segIdx, remaining)) {
        case FailureStep::Recovering:
            return;
        case FailureStep::Stopping:
            if (settleStoppingTask(taskId, task) > 0)
                return;
            endTaskSegments(task, false, true, err);
            return;
        case FailureStep::Unrecovered:
            break;
        }
    }

    if (ok && pendingSegments.contains(taskId)) {
        launchPendingSegments(taskId);
        remaining = outstandingSegments.value(taskId, 0);
    }
    if (remaining > 0) {
        if (ok || stopped || stopText)
            return;
        // A failure nothing mends while other ranges still run: the task stops and ends
        // paused once they have reported.
        stopTaskTransfers(taskId);
        if (settleStoppingTask(taskId, task) > 0)
            return;
        stopped = true;
    }
    endTaskSegments(task, ok, stopped || stopText, err);
}

DownloadEngine::FailureStep DownloadEngine::handleSegmentFailure(DownloadTask *task, int index, int remaining)
{
    const qint64 id = task->id;

    // The newest run of this range is the one whose end is being reported.
    DownloadWorker *worker = nullptr;
    const QList<DownloadWorker *> list = workers.value(id);
    for (auto it = list.crbegin(); it != list.crend(); ++it) {
        if ((*it)->segmentIndex == index) {
            worker = *it;
            break;
        }
    }
    const long status = worker ? worker->httpStatus : 0;
    const bool ignored = worker && worker->rangeNotHonored;
    using Reason = DownloadWorker::FailureReason;
    const Reason reason = worker ? worker->failureReason() : Reason::Network;

    // A write that failed for want of space before the worker could say so itself.
    if (reason == Reason::DiskFull) {
        onDiskFull(id);
        if (stopRequested.value(id))
            return FailureStep::Stopping;
    }

    if (!task->isTorrent && worker) {
        // If-Range carried our validator and the server sent the whole file with another one
        // (or none): the file behind the link is no longer the one we have parts of.
        if (worker->sentIfRange() && worker->wholeFileAnswer() && !worker->validatorMatched()) {
            qWarning().noquote() << "[DownloadEngine] task" << id << "seg" << index
                                 << "the server sent a different version of the file.";
            fileChangedOnServer(task);
            return FailureStep::Stopping;
        }
        // A range the file no longer holds: it shrank or was replaced.
        if (status == 416 && (worker->rangeStart > 0 || worker->rangeEnd > 0)) {
            qWarning().noquote() << "[DownloadEngine] task" << id << "seg" << index
                                 << "HTTP 416 for a range of the file \u2014 the file changed on the server.";
            fileChangedOnServer(task);
            return FailureStep::Stopping;
        }
    }

    if (ignored && !task->isTorrent) {
        const int count = int(task->segments.size());
        const int cap = rangeCap.value(id, count);
        const int overflow = rangeOverflows.value(id, 0);
        rangeOverflows.insert(id, overflow + 1);

        if (task->supportsRanges && count >= 2 && cap >= 2 && overflow < count * 4 + 8) {
            const int queued = int(pendingSegments.value(id).size());
            const int newCap = std::min(cap, std::max(remaining - queued, 1));
            rangeCap.insert(id, newCap);
            qWarning().noquote() << "[DownloadEngine] task" << id << "seg" << index
                                 << "HTTP 200 on a concurrent ranged request \u2014 host caps range connections;"
                                 << "throttling to" << newCap << "and re-queuing (progress kept). overflow#"
                                 << overflow + 1;
            QList<DownloadWorker *> &runs = workers[id];
            for (auto it = runs.begin(); it != runs.end();) {
                if ((*it)->segmentIndex == index) {
                    (*it)->deleteLater();
                    it = runs.erase(it);
                } else {
                    ++it;
                }
            }
            outstandingSegments.insert(id, outstandingSegments.value(id) + 1);
            pendingSegments[id].append(index);
            if (task->status != DownloadTask::Downloading) {
                task->status = DownloadTask::Downloading;
                emit taskStateChanged(id);
            }
            emit taskUpdated(id);
            launchPendingSegments(id);
            return FailureStep::Recovering;
        }

        // A validator that still matches says the file is the same one: the server merely
        // ignores ranges, and starting over as one stream gives the right file.
        const bool sameFile = worker && worker->sentIfRange() && worker->validatorMatched();
        if (!sameFile && task->property("dm_resuming_partial").toBool() && task->downloadedBytes > 0
            && !taskIsYoutube(task)) {
            qWarning().noquote() << "[DownloadEngine] task" << id
                                 << "got HTTP 200 while resuming a partial \u2014 source changed; preserving partial "
                                    "and requesting URL refresh.";
            pauseForChangedSource(task);
            return FailureStep::Stopping;
        }
        qWarning().noquote() << "[DownloadEngine] task" << id
                             << "HTTP 200 on a ranged request at concurrency<=1 \u2014 server does not honor ranges; "
                                "restarting single-stream from zero.";
        restartFromZero(task, true);
        return FailureStep::Stopping;
    }

    // Failures that no retry can mend.
    QString cause;
    bool localCause = false;
    const QString detail = worker ? worker->failureText() : QString();
    switch (reason) {
    case Reason::LocalFile:
        cause = QStringLiteral("Cannot write the downloaded file (%1). Check that the download folder exists and "
                               "is writable.")
                    .arg(detail);
        localCause = true;
        break;
    case Reason::TlsVerification:
        cause = QStringLiteral("Secure connection failed: the server's certificate could not be verified (%1).")
                    .arg(detail);
        break;
    case Reason::BadUrl:
        cause = QStringLiteral("The link is not valid or uses an unsupported protocol (%1).").arg(detail);
        break;
    case Reason::TooManyRedirects:
        cause = QStringLiteral("The link redirects too many times (%1).").arg(detail);
        break;
    case Reason::HttpStatus:
        if (isPermanentHttpStatus(status))
            cause = QStringLiteral("The server refused the request (HTTP %1).").arg(status);
        else if (status == 416)
            cause = QStringLiteral("The server cannot deliver this file (HTTP 416).");
        break;
    default:
        break;
    }
    if (!cause.isEmpty()) {
        hardFail(task, cause, localCause);
        return FailureStep::Stopping;
    }

    if (isExpiredLinkStatus(status) && !reextracting.contains(id) && !task->property("dm_hardfail").toBool()) {
        const int reextractCount = task->property("dm_reextract_count").toInt();
        if (status != 404 && isYoutubeReextractable(task) && reextractCount <= kMaxReextractions) {
            startReextraction(task, QStringLiteral("Source link expired \u2014 refreshing\u2026"));
            return FailureStep::Stopping;
        }
        if (tryQualityFallback(task)) {
            stopTaskTransfers(id);
            return FailureStep::Stopping;
        }
        // An expired link of a download that cannot fetch a fresh one keeps its data, so that
        // a refreshed link continues from it; a missing file has nothing to continue.
        const bool expired = status != 404;
        const QString message = expired
            ? QStringLiteral("Download link is no longer valid (HTTP %1) \u2014 it may have expired. Re-add the "
                             "download to refresh it.")
                  .arg(status)
            : QStringLiteral("Source not found (HTTP 404).");
        hardFail(task, message, expired && !isYoutubeReextractable(task));
        if (expired) {
            if (EngineOwner *o = owner())
                o->askUrlRefresh(id, task->url, task->errorMessage);
        }
        return FailureStep::Stopping;
    }

    if (index < 0 || index >= task->segments.size())
        return FailureStep::Unrecovered;

    Segment *segment = task->segments.at(index);
    const int retries = segment->retryCount;
    if (!(isYoutubeReextractable(task) && retries > kReextractAfterRetries)) {
        segment->noteRetryScheduled();
        setTaskStatus(task, DownloadTask::Reconnecting);
        outstandingSegments.insert(id, outstandingSegments.value(id) + 1);
        task->activeSegments.fetch_add(1);
        auto *timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setInterval(retryDelayMs(retries));
        retryTimers[id].append(timer);
        connect(timer, &QTimer::timeout, this, [this, timer, id, index] { onRetryTimer(timer, id, index); });
        timer->start();
        return FailureStep::Recovering;
    }

    const int reextractCount = task->property("dm_reextract_count").toInt();
    if (reextractCount <= kMaxReextractions && !reextracting.contains(id)) {
        startReextraction(task, QStringLiteral("Connection lost \u2014 refreshing source\u2026"));
        return FailureStep::Stopping;
    }
    if (tryQualityFallback(task)) {
        stopTaskTransfers(id);
        return FailureStep::Stopping;
    }
    return FailureStep::Unrecovered;
}

void DownloadEngine::fileChangedOnServer(DownloadTask *task)
{
    if (task->property("dm_resuming_partial").toBool() && task->downloadedBytes > 0 && !taskIsYoutube(task)) {
        pauseForChangedSource(task);
        return;
    }
    const int restarts = task->property("dm_source_restarts").toInt();
    if (restarts >= kMaxSourceRestarts) {
        hardFail(task, QStringLiteral("The file keeps changing on the server; the download was stopped."), false);
        return;
    }
    task->setProperty("dm_source_restarts", restarts + 1);
    qWarning().noquote() << "[DownloadEngine] task" << task->id
                         << "the file changed on the server \u2014 restarting from zero.";
    restartFromZero(task, false);
}

void DownloadEngine::pauseForChangedSource(DownloadTask *task)
{
    const qint64 id = task->id;
    task->setProperty("dm_resuming_partial", QVariant());
    stopTaskTransfers(id);
    task->speedBps = 0;
    task->errorMessage = tr("The download link may have changed. Refresh it to continue from where it stopped.");
    setTaskStatus(task, DownloadTask::Paused);
    if (EngineOwner *o = owner())
        o->askUrlRefresh(id, task->url, task->errorMessage);
}

void DownloadEngine::restartFromZero(DownloadTask *task, bool withoutRanges)
{
    const qint64 id = task->id;
    stopTaskTransfers(id);
    restartSingleStream.insert(id, true);
    if (withoutRanges)
        task->setProperty("dm_force_no_ranges", true);
    task->setProperty("dm_resuming_partial", QVariant());
    rangeCap.remove(id);
    rangeOverflows.remove(id);
    task->clearSegments();
    deleteTaskFiles(task, false);
    task->totalBytes = 0;
    task->downloadedBytes = 0;
    task->httpValidator.clear();
    setTaskStatus(task, DownloadTask::Reconnecting);
}

void DownloadEngine::hardFail(DownloadTask *task, const QString &message, bool keepFiles)
{
    const qint64 id = task->id;
    task->setProperty("dm_hardfail", true);
    if (keepFiles)
        task->setProperty("dm_hardfail_keep", true);
    task->errorMessage = message;
    qWarning().noquote() << "[DownloadEngine] task" << id << "cannot continue:" << message;
    setTaskStatus(task, task->status);
    stopTaskTransfers(id);
}

void DownloadEngine::endTaskSegments(DownloadTask *task, bool ok, bool stopped, const QString &err)
{
    const qint64 id = task->id;
    const QList<DownloadWorker *> finished = workers.value(id);
    if (task->totalBytes < 1 && finished.size() == 1 && finished.first()->contentLength > 0)
        task->totalBytes = finished.first()->contentLength + finished.first()->initialBytes;

    enum class End { Finalize, Restart, Fail, FallbackPending, Reextract, HardFail, SingleStream, Pause };
    End end = End::Pause;
    bool keepFiles = false;
    if (!stopped) {
        if (!ok)
            end = End::Fail;
        else if (restartSingleStream.take(id) || restartAfterProbe.take(id))
            end = End::Restart;
        else
            end = End::Finalize;
    } else if (task->property("dm_fallback_pending").toBool()) {
        end = End::FallbackPending;
    } else if (reextracting.remove(id)) {
        end = End::Reextract;
    } else if (task->property("dm_hardfail").toBool()) {
        end = End::HardFail;
        keepFiles = task->property("dm_hardfail_keep").toBool();
    } else if (restartSingleStream.take(id)) {
        end = End::SingleStream;
    }

    // The sidecar is written while the workers are still listed: it records what they synced.
    switch (end) {
    case End::Reextract:
        for (Segment *segment : std::as_const(task->segments)) {
            segment->retryCount = 0;
            segment->retryCheckpoint = segment->downloaded;
        }
        saveSessionMeta(task);
        break;
    case End::Fail:
        saveSessionMeta(task);
        break;
    case End::HardFail:
        if (keepFiles)
            saveSessionMeta(task);
        break;
    case End::Pause:
        if (task->status != DownloadTask::Cancelled)
            saveSessionMeta(task);
        break;
    default:
        break;
    }

    const QList<DownloadWorker *> ended = workers.take(id);
    for (DownloadWorker *worker : ended)
        worker->deleteLater();
    outstandingSegments.remove(id);
    rangeCap.remove(id);
    pendingSegments.remove(id);
    rangeOverflows.remove(id);

    switch (end) {
    case End::Fail:
        task->errorMessage = err;
        setTaskStatus(task, DownloadTask::Failed);
        emit taskFinished(id, false);
        return;
    case End::Restart:
        beginDownload(task);
        return;
    case End::Finalize:
        finalizeTask(task);
        return;
    case End::FallbackPending:
        // The quality fallback starts the task again itself.
        task->setProperty("dm_fallback_pending", false);
        return;
    case End::Reextract: {
        stopRequested.insert(id, false);
        task->url = youtubeReextractUrl(task);
        const QString quality = dmHeaderValue(task->headersJson, QStringLiteral("__dm_quality"));
        if (!quality.isEmpty() && task->videoFormatId.isEmpty())
            task->videoFormatId = quality;
        setTaskStatus(task, DownloadTask::Preparing);
        emit requestResolveYoutubeTask(id);
        return;
    }
    case End::HardFail:
        task->setProperty("dm_hardfail", false);
        task->setProperty("dm_diskfull", false);
        task->setProperty("dm_hardfail_keep", QVariant());
        if (!keepFiles)
            deleteTaskFiles(task, false);
        task->speedBps = 0;
        setTaskStatus(task, DownloadTask::Failed);
        emit taskFinished(id, false);
        return;
    case End::SingleStream:
        stopRequested.insert(id, false);
        beginDownload(task);
        return;
    case End::Pause:
        break;
    }

    // A cancelled task stays cancelled; its owner releases it. Its partial files go now, as
    // they do when that release comes first and parks it until this moment.
    if (task->status == DownloadTask::Cancelled) {
        deleteTaskFiles(task, false);
        return;
    }
    task->speedBps = 0;
    setTaskStatus(task, DownloadTask::Paused);
    if (restartAfterProbe.take(id)) {
        beginDownload(task);
        return;
    }
    QTimer::singleShot(0, this, [this, id] {
        // Only a task that is still resting: a resume in the meantime keeps it.
        const DownloadTask *t = tasks.value(id, nullptr);
        if (t && t->status == DownloadTask::Paused && outstandingSegments.value(id) < 1 && !probeThreads.value(id)
            && !mergeProcesses.contains(id))
            releaseTask(id);
    });
}

void DownloadEngine::discardRemovedTask(qint64 id, DownloadTask *task)
{
    if (task->status == DownloadTask::Completed)
        QFile::remove(sessionMetaPath(*task));
    else
        deleteTaskFiles(task, false);
    forgetTask(id);
    task->clearSegments();
    task->deleteLater();
}

void DownloadEngine::retrySegment(DownloadTask *task, int index)
{
    if (!task)
        return;
    const qint64 id = task->id;
    if (index < 0 || index >= task->segments.size()) {
        finishSegmentDirectly(id, index, false);
        return;
    }
    Segment *segment = task->segments.at(index);
    if (segment->end >= 1 && segment->end < segment->start + segment->downloaded) {
        finishSegmentDirectly(id, index, true);
        return;
    }

    setTaskStatus(task, DownloadTask::Reconnecting);
    if (!task->supportsRanges && segment->downloaded > 0) {
        qWarning().noquote() << "[DownloadEngine] Retry without range support \u2014 restarting segment" << index
                             << "for task" << id << "from offset" << segment->start << "(discarding"
                             << segment->downloaded << "unresumable bytes)";
        segment->downloaded = 0;
    }
    qDebug().noquote() << "[DownloadEngine] Auto-retrying segment" << index << "for task" << id << "from byte"
                       << segment->start + segment->downloaded;

    outstandingSegments.insert(id, outstandingSegments.value(id) + 1);
    task->activeSegments.fetch_add(1);
    launchOneSegment(task, index);
}

void DownloadEngine::finishSegmentDirectly(qint64 taskId, int index, bool ok)
{
    const auto it = outstandingSegments.constFind(taskId);
    outstandingSegments.insert(taskId, it == outstandingSegments.constEnd() ? 1 : *it + 1);
    onWorkerFinished(taskId, index, ok, ok ? QString() : QStringLiteral("stopped"));
}

void DownloadEngine::onRetryTimer(QTimer *timer, qint64 taskId, int index)
{
    const auto it = retryTimers.find(taskId);
    if (it != retryTimers.end()) {
        it->removeOne(timer);
        if (it->isEmpty())
            retryTimers.erase(it);
    }
    timer->deleteLater();

    DownloadTask *task = tasks.value(taskId, nullptr);
    if (!task)
        return;

    if (stopRequested.value(taskId) || task->status == DownloadTask::Paused
        || task->status == DownloadTask::Cancelled) {
        const int count = outstandingSegments.value(taskId, 1);
        outstandingSegments.insert(taskId, std::max(count - 1, 0));
        task->activeSegments.fetch_sub(1);
        if (count <= 1) {
            // The last thing the stopping task waited for: end it.
            stopRequested.insert(taskId, true);
            onWorkerFinished(taskId, index, false, QStringLiteral("aborted"));
        }
        return;
    }

    outstandingSegments.insert(taskId, std::max(outstandingSegments.value(taskId) - 1, 0));
    task->activeSegments.fetch_sub(1);
    retrySegment(task, index);
}

void DownloadEngine::onDiskFull(qlonglong taskId)
{
    DownloadTask *task = tasks.value(taskId, nullptr);
    if (!task || task->status == DownloadTask::Paused || task->status == DownloadTask::Cancelled
        || task->property("dm_diskfull").toBool())
        return;
    task->setProperty("dm_diskfull", true);
    task->setProperty("dm_hardfail", true);
    task->errorMessage = tr("Not enough disk space");
    qWarning().noquote() << "[DownloadEngine] task" << taskId << "ran out of disk space; stopping.";
    stopTaskTransfers(taskId);
    settleStoppingTask(taskId, task);
    setTaskStatus(task, DownloadTask::Reconnecting);
}
