// The end of a segment transfer: a stop or a success is counted off; a failure is retried
// with back-off, re-queued behind a host's range-connection cap, turned into a restart or a
// pause for a fresh link, or ends the task; the last segment of a task hands it on.

#include "downloadengine.h"

#include "downloadmultithread.h"
#include "downloadworker.h"
#include "engineowner.h"
#include "httpheaders.h"
#include "httpjob.h"
#include "sessionmeta.h"

#include <QDebug>
#include <QFile>
#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <climits>
#include <utility>

namespace {

std::atomic<int> retryBaseMs{1000};

// A file that keeps changing on the server (or a server whose validator changes with every
// answer) would otherwise be restarted for ever.
constexpr int kMaxSourceRestarts = 3;
// The retry count of a video-platform segment after which it asks for fresh stream links.
constexpr int kReextractAfterRetries = 4;
constexpr int kMaxReextractions = 2;
// Answers with a wrong range after which the task asks for the whole file in one piece, and
// after which a whole-file request answered so ends the task.
constexpr int kMaxWrongRangeAnswers = 3;
// Answers in a row from another source than the rest of a stream after which a range's
// version is checked as if the file had changed.
constexpr int kMaxOtherSourceAnswers = 3;
// Ranged answers without the ETag the task holds after which the file is asked for whole.
constexpr int kMaxUnverifiedAnswers = 3;

// Answers that say the request itself is wrong: asking again cannot help.
bool isPermanentHttpStatus(long status)
{
    return status == 400 || status == 405 || status == 411 || status == 413 || status == 414 || status == 431;
}

bool isExpiredLinkStatus(long status)
{
    return status == 401 || status == 403 || status == 404 || status == 410;
}

// The bytes the task's ranges hold now (the progress tick sums them into downloadedBytes).
qint64 bytesInRanges(const DownloadTask *task)
{
    qint64 sum = 0;
    for (const Segment *segment : std::as_const(task->segments))
        sum += segment->downloaded;
    return sum;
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

void DownloadEngine::stopTaskTransfers(HttpJob &job, bool pause)
{
    job.stopping = true;
    // A running probe ends now; its answer is dropped and a later start asks afresh.
    if (job.probeCancel)
        job.probeCancel->store(true, std::memory_order_release);
    // Neither a queued range nor an armed retry would ever report its end.
    job.queued.clear();
    for (HttpJob::RetryWait &wait : job.retries) {
        wait.timer->stop();
        wait.timer.release()->deleteLater();
        job.task->activeSegments.fetch_sub(1);
    }
    job.retries.clear();
    for (HttpJob::Transfer &transfer : job.transfers) {
        if (transfer.reported)
            continue;
        if (pause)
            transfer.worker->requestPause();
        else
            transfer.worker->requestStop();
        transferThread->removeWorker(transfer.worker.get());
    }
}

void DownloadEngine::startReextraction(HttpJob &job, const QString &message)
{
    DownloadTask *task = job.task;
    task->setProperty("dm_reextract_count", task->property("dm_reextract_count").toInt() + 1);
    job.reextracting = true;
    task->errorMessage = message;
    stopTaskTransfers(job);
    setTaskStatus(task, DownloadTask::Reconnecting);
}

void DownloadEngine::onWorkerFinished(qlonglong taskId, int segIdx, bool ok, const QString &err, quint64 run)
{
    HttpJob *job = anyJob(taskId);
    if (!job)
        return;
    auto found = std::find_if(job->transfers.begin(), job->transfers.end(), [&](const HttpJob::Transfer &t) {
        return !t.reported && t.run == run && t.worker->segmentIndex == segIdx;
    });
    if (found == job->transfers.end())
        return;
    found->reported = true;
    job->fetchedBytes += found->worker->writtenThisRun();

    if (job->parked) {
        job->transfers.erase(found);
        if (job->unreported() == 0)
            discardParkedTask(taskId);
        return;
    }
    if (run != job->run) {
        // A late report of an earlier run only lets its worker go.
        job->transfers.erase(found);
        return;
    }

    DownloadTask *task = job->task;
    job->syncStreamSources();
    const DownloadWorker *worker = found->worker.get();
    const bool stopped = job->stopping || worker->failureReason() == DownloadWorker::FailureReason::Stopped;
    if (!ok && !stopped) {
        const FailureStep step = handleSegmentFailure(*job, segIdx, worker);
        // Receivers of the signals emitted meanwhile may have taken the task out.
        job = liveJob(taskId);
        if (!job || job->task != task || step == FailureStep::Recovering)
            return;
        if (step == FailureStep::Unrecovered) {
            if (job->outstanding() == 0) {
                endTaskSegments(*job, false, false, err);
                return;
            }
            // A failure nothing mends while other ranges still run: the task stops and ends
            // paused once they have reported.
            stopTaskTransfers(*job);
        }
    }
    if (ok)
        launchPendingSegments(*job);
    settleRun(*job, ok, err);
}

void DownloadEngine::settleRun(HttpJob &job, bool ok, const QString &err)
{
    if (!job.runActive || job.outstanding() > 0)
        return;
    endTaskSegments(job, ok, job.stopping, err);
}

DownloadEngine::FailureStep DownloadEngine::handleSegmentFailure(HttpJob &job, int index, const DownloadWorker *worker)
{
    DownloadTask *task = job.task;
    const qint64 id = task->id;

    const long status = worker ? worker->httpStatus : 0;
    const bool ignored = worker && worker->rangeNotHonored;
    using Reason = DownloadWorker::FailureReason;
    const Reason reason = worker ? worker->failureReason() : Reason::Network;

    // A write that failed for want of space before the worker could say so itself.
    if (reason == Reason::DiskFull) {
        onDiskFull(id);
        HttpJob *again = liveJob(id);
        if (!again || again->task != task || again->stopping)
            return FailureStep::Stopping;
    }

    // An answer from another server than the rest of the stream: the range is asked again
    // where the rest came from; when it keeps coming from elsewhere, the version check decides.
    if (reason == Reason::OtherSource && !task->isTorrent) {
        const int refusals = job.otherSourceRefusals.value(index) + 1;
        job.otherSourceRefusals.insert(index, refusals);
        if (refusals > kMaxOtherSourceAnswers) {
            qWarning().noquote() << "[DownloadEngine] task" << id << "seg" << index << refusals
                                 << "answers in a row came from another server than the rest of the file.";
            fileChangedOnServer(job);
            return FailureStep::Stopping;
        }
    }

    // Only the place can say that the file changed: an answer from elsewhere was refused above.
    if (!task->isTorrent && worker && reason != Reason::OtherSource) {
        // If-Range carried our validator and the server sent the whole file with another one
        // (or none): the file behind the link is no longer the one we have parts of.
        if (worker->sentIfRange() && worker->wholeFileAnswer() && !worker->validatorMatched()) {
            qWarning().noquote() << "[DownloadEngine] task" << id << "seg" << index
                                 << "the server sent a different version of the file.";
            // Again after a restart, with no partial of an earlier run at stake: the server
            // answers each request with a version of its own, and only one answer for the
            // whole file gives one version.
            const bool partialAtStake =
                task->property("dm_resuming_partial").toBool() && task->downloadedBytes > 0;
            if (job.sourceRestarts >= 1 && !partialAtStake) {
                qWarning().noquote() << "[DownloadEngine] task" << id
                                     << "the server's version changes between answers \u2014 downloading the "
                                        "whole file as one stream.";
                restartFromZero(job, true);
                return FailureStep::Stopping;
            }
            fileChangedOnServer(job);
            return FailureStep::Stopping;
        }
        // The file on the server is another version, or has another size, than the one the
        // ranges were cut from.
        if (reason == Reason::SourceChanged) {
            qWarning().noquote() << "[DownloadEngine] task" << id << "seg" << index
                                 << "the file on the server changed (" << worker->failureText() << ").";
            fileChangedOnServer(job);
            return FailureStep::Stopping;
        }
        // A range the file no longer holds: it shrank or was replaced.
        if (status == 416 && (worker->rangeStart > 0 || worker->rangeEnd > 0)) {
            qWarning().noquote() << "[DownloadEngine] task" << id << "seg" << index
                                 << "HTTP 416 for a range of the file \u2014 the file changed on the server.";
            fileChangedOnServer(job);
            return FailureStep::Stopping;
        }
    }

    // An answer that broke off short of its announced end at the same byte as the range's
    // previous one: the server cuts it so every time, and it is a wrong answer, not a lost
    // connection.
    bool cutAgain = false;
    if (reason == Reason::Network && !task->isTorrent && worker && worker->cutShortAt() >= 0) {
        const QPair<qint64, qint64> cut(worker->cutShortAt(), worker->cutShortEnd());
        cutAgain = job.cutShort.value(index, QPair<qint64, qint64>(-1, -1)) == cut;
        job.cutShort.insert(index, cut);
    }

    // Answers the server keeps giving wrong are counted, and retried after the back-off like any
    // failure of the segment; after a few the file is asked for whole, in one answer, and when
    // that is answered so too, the task ends.
    const auto countWrongAnswer = [&](int &answers, int limit, const QString &failure, const char *what) {
        if (++answers < limit)
            return false;
        if (worker->asksWholeFile()) {
            hardFail(job, failure, false);
            return true;
        }
        qWarning().noquote() << "[DownloadEngine] task" << id << "seg" << index << answers << what
                             << "\u2014 downloading the whole file as one stream.";
        restartFromZero(job, true);
        return true;
    };
    // A range other than the one asked for, or cut short at the same byte again.
    if ((reason == Reason::WrongRange || cutAgain) && !task->isTorrent && worker
        && countWrongAnswer(job.wrongRangeAnswers, kMaxWrongRangeAnswers,
                            cutAgain ? QStringLiteral("The server keeps closing the connection %1 bytes before "
                                                      "the end of the file.")
                                           .arg(worker->cutShortEnd() - worker->cutShortAt())
                                     : QStringLiteral("%1.").arg(worker->failureText()),
                            "answers with a range other than the one requested"))
        return FailureStep::Stopping;
    // A range without the ETag the task holds may be of any version.
    if (reason == Reason::Unverified && !task->isTorrent && worker
        && countWrongAnswer(job.unverifiedAnswers, kMaxUnverifiedAnswers,
                            QStringLiteral("%1.").arg(worker->failureText()),
                            "ranges answered without the file's ETag"))
        return FailureStep::Stopping;

    // A place recorded for the stream that now refuses: later attempts go through the link
    // again (a signed location may have expired), and bytes from elsewhere must carry the
    // validator.
    bool askedPlace = false;
    if (worker && !task->isTorrent && reason == Reason::HttpStatus) {
        const bool audio = index >= 0 && index < task->segments.size() && task->segments.at(index)->isAudio;
        // The worker asked a recorded place rather than the stream's link.
        if (worker->url != (audio ? task->audioUrl : task->url)) {
            qWarning().noquote() << "[DownloadEngine] task" << id << "seg" << index << "HTTP" << status
                                 << "from the server the stream came from \u2014 asking through the link again.";
            const std::shared_ptr<StreamSource> source = job.streamSource(audio);
            if (source->place() == worker->url) {
                source->reset();
                source->setForeignBytes(true);
                job.syncStreamSources();
            }
            askedPlace = true;
        }
    }

    if (ignored && !task->isTorrent) {
        const int count = int(task->segments.size());
        const int cap = job.rangeCap > 0 ? job.rangeCap : count;
        const int overflow = job.rangeOverflows;
        job.rangeOverflows = overflow + 1;

        if (task->supportsRanges && count >= 2 && cap >= 2 && overflow < count * 4 + 8) {
            const int newCap = std::min(cap, std::max(job.running() + int(job.retries.size()), 1));
            job.rangeCap = newCap;
            qWarning().noquote() << "[DownloadEngine] task" << id << "seg" << index
                                 << "HTTP 200 on a concurrent ranged request \u2014 host caps range connections;"
                                 << "throttling to" << newCap << "and re-queuing (progress kept). overflow#"
                                 << overflow + 1;
            job.queued.append(index);
            if (task->status != DownloadTask::Downloading) {
                task->status = DownloadTask::Downloading;
                emit taskStateChanged(id);
            }
            emit taskUpdated(id);
            if (HttpJob *again = liveJob(id); again && again->task == task)
                launchPendingSegments(*again);
            return FailureStep::Recovering;
        }

        // A validator that still matches says the file is the same one: the server merely
        // ignores ranges, and starting over as one stream gives the right file.
        const bool sameFile = worker && worker->sentIfRange() && worker->validatorMatched();
        // Only an answer that puts the link in doubt asks for a fresh one: it does not show the
        // validator the task holds, or announces another size. Otherwise the server merely
        // ignores ranges (a server the probe could not ask, one without validators or size),
        // and the partial starts over as one stream like any other download from it.
        bool inDoubt = true;
        if (worker && index >= 0 && index < task->segments.size()) {
            const Segment *segment = task->segments.at(index);
            const QString held = segment->isAudio ? task->audioHttpValidator : task->httpValidator;
            const qint64 expected = expectedStreamSize(task, segment);
            const bool otherSize = expected >= 1 && worker->announcedLength() >= 0 && worker->announcedLength() != expected;
            inDoubt = (!held.isEmpty() && !worker->validatorMatched()) || otherSize;
        }
        if (!sameFile && inDoubt && task->property("dm_resuming_partial").toBool() && task->downloadedBytes > 0
            && !taskIsYoutube(task)) {
            qWarning().noquote() << "[DownloadEngine] task" << id
                                 << "got HTTP 200 while resuming a partial \u2014 source changed; preserving partial "
                                    "and requesting URL refresh.";
            pauseForChangedSource(job);
            return FailureStep::Stopping;
        }
        qWarning().noquote() << "[DownloadEngine] task" << id
                             << "HTTP 200 on a ranged request at concurrency<=1 \u2014 server does not honor ranges; "
                                "restarting single-stream from zero.";
        restartFromZero(job, true);
        return FailureStep::Stopping;
    }

    // Failures that no retry can mend end the task at once. What was downloaded stays: the
    // same request may succeed later (a folder made writable, a certificate renewed, a server
    // mended), and a resume continues from it. A download that has nothing yet keeps no empty
    // file, unless the folder itself is the trouble.
    QString cause;
    bool keepFiles = false;
    for (const Segment *segment : std::as_const(task->segments))
        keepFiles = keepFiles || segment->downloaded > 0;
    const QString detail = worker ? worker->failureText() : QString();
    switch (reason) {
    case Reason::LocalFile:
        cause = QStringLiteral("Cannot write the downloaded file (%1). Check that the download folder exists and "
                               "is writable.")
                    .arg(detail);
        keepFiles = true;
        break;
    case Reason::TlsVerification:
        cause = QStringLiteral("Secure connection failed: the server's certificate could not be verified (%1).")
                    .arg(detail);
        break;
    case Reason::BadUrl:
        cause = QStringLiteral("The link is not valid or uses an unsupported protocol (%1).").arg(detail);
        break;
    case Reason::TinyAnswers:
        cause = QStringLiteral("The server sends the file in pieces too small to finish the download (%1).")
                    .arg(detail);
        break;
    case Reason::BadRedirect:
        cause = QStringLiteral("The server redirected the download to no usable location (%1).").arg(detail);
        break;
    case Reason::TooManyRedirects:
        cause = QStringLiteral("The link redirects too many times (%1).").arg(detail);
        break;
    case Reason::RefusedAnswer:
        // The same request gets the same kind of answer: asking again would not help.
        cause = QStringLiteral("%1.").arg(detail);
        break;
    case Reason::Stalled:
        // Only a transfer that cannot resume ends so; another attempt would start from byte 0
        // and keeps nothing of this one.
        cause = QStringLiteral("The server stopped sending data for %1 seconds, and this download cannot continue "
                               "from where it stopped.")
                    .arg(DownloadWorker::lowSpeedWindowSeconds());
        keepFiles = false;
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
    if (!cause.isEmpty() && !askedPlace) {
        hardFail(job, cause, keepFiles);
        return FailureStep::Stopping;
    }

    if (!askedPlace && isExpiredLinkStatus(status) && !job.reextracting && !task->property("dm_hardfail").toBool()) {
        const int reextractCount = task->property("dm_reextract_count").toInt();
        if (status != 404 && isYoutubeReextractable(task) && reextractCount <= kMaxReextractions) {
            startReextraction(job, QStringLiteral("Source link expired \u2014 refreshing\u2026"));
            return FailureStep::Stopping;
        }
        // A place the link led to (a signed location that expires) refuses: the link itself is
        // asked again, once for each stretch of progress.
        if (status != 404 && worker && !task->isVideoDownload && !task->originalUrl.isEmpty()
            && worker->url != task->originalUrl && bytesInRanges(task) > job.relinkedAt && !taskIsYoutube(task)) {
            askLinkAgain(job, status);
            return FailureStep::Stopping;
        }
        stopTaskTransfers(job);
        if (tryQualityFallback(task))
            return FailureStep::Stopping;
        // An expired link of a download that cannot fetch a fresh one keeps its data, so that
        // a refreshed link continues from it; a missing file has nothing to continue.
        const bool expired = status != 404;
        const QString message = expired
            ? QStringLiteral("Download link is no longer valid (HTTP %1) \u2014 it may have expired. Re-add the "
                             "download to refresh it.")
                  .arg(status)
            : QStringLiteral("Source not found (HTTP 404).");
        const QString url = task->url;
        hardFail(job, message, expired && !isYoutubeReextractable(task));
        if (expired) {
            if (EngineOwner *o = owner())
                o->askUrlRefresh(id, url, message);
        }
        return FailureStep::Stopping;
    }

    if (index < 0 || index >= task->segments.size())
        return FailureStep::Unrecovered;

    Segment *segment = task->segments.at(index);
    const int retries = segment->retryCount;
    if (!(isYoutubeReextractable(task) && retries > kReextractAfterRetries)) {
        segment->noteRetryScheduled();
        int delayMs = retryDelayMs(retries);
        // A busy server says when to come back.
        if (worker && (status == 429 || status == 503) && worker->retryAfterSeconds() >= 0)
            delayMs = int(std::min<qint64>(worker->retryAfterSeconds() * 1000, kLongestRetryAfterMs));
        task->activeSegments.fetch_add(1);
        auto *timer = new QTimer;
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(delayMs);
        connect(timer, &QTimer::timeout, this, [this, timer, id] { onRetryTimer(id, timer); });
        HttpJob::RetryWait wait;
        wait.timer.reset(timer);
        wait.segment = index;
        job.retries.push_back(std::move(wait));
        timer->start();
        setTaskStatus(task, DownloadTask::Reconnecting);
        return FailureStep::Recovering;
    }

    const int reextractCount = task->property("dm_reextract_count").toInt();
    if (reextractCount <= kMaxReextractions && !job.reextracting) {
        startReextraction(job, QStringLiteral("Connection lost \u2014 refreshing source\u2026"));
        return FailureStep::Stopping;
    }
    if (tryQualityFallback(task)) {
        if (HttpJob *again = liveJob(id); again && again->task == task)
            stopTaskTransfers(*again);
        return FailureStep::Stopping;
    }
    return FailureStep::Unrecovered;
}

void DownloadEngine::fileChangedOnServer(HttpJob &job)
{
    DownloadTask *task = job.task;
    if (task->property("dm_resuming_partial").toBool() && task->downloadedBytes > 0 && !taskIsYoutube(task)) {
        pauseForChangedSource(job);
        return;
    }
    if (job.sourceRestarts >= kMaxSourceRestarts) {
        hardFail(job, QStringLiteral("The file keeps changing on the server; the download was stopped."), false);
        return;
    }
    ++job.sourceRestarts;
    qWarning().noquote() << "[DownloadEngine] task" << task->id
                         << "the file changed on the server \u2014 restarting from zero.";
    restartFromZero(job, false);
}

void DownloadEngine::pauseForChangedSource(HttpJob &job)
{
    DownloadTask *task = job.task;
    const qint64 id = task->id;
    task->setProperty("dm_resuming_partial", QVariant());
    stopTaskTransfers(job);
    task->speedBps = 0;
    task->errorMessage = tr("The download link may have changed. Refresh it to continue from where it stopped.");
    const QString url = task->url;
    const QString message = task->errorMessage;
    setTaskStatus(task, DownloadTask::Paused);
    if (EngineOwner *o = owner())
        o->askUrlRefresh(id, url, message);
}

void DownloadEngine::restartFromZero(HttpJob &job, bool withoutRanges)
{
    DownloadTask *task = job.task;
    stopTaskTransfers(job);
    job.restartSingleStream = true;
    if (withoutRanges)
        task->setProperty("dm_force_no_ranges", true);
    task->setProperty("dm_resuming_partial", QVariant());
    job.rangeCap = 0;
    job.rangeOverflows = 0;
    job.cutShort.clear();
    job.forgetStreamSources();
    deleteTaskFiles(task, false);
    task->clearSegments();
    task->totalBytes = 0;
    task->downloadedBytes = 0;
    task->httpValidator.clear();
    task->audioHttpValidator.clear();
    task->httpLastModified.clear();
    task->audioHttpLastModified.clear();
    setTaskStatus(task, DownloadTask::Reconnecting);
}

void DownloadEngine::askLinkAgain(HttpJob &job, long status)
{
    DownloadTask *task = job.task;
    qWarning().noquote() << "[DownloadEngine] task" << task->id << "HTTP" << status
                         << "from the place the link led to \u2014 asking the link again.";
    job.relinkAfterRun = true;
    job.relinkStatus = int(status);
    job.relinkedAt = bytesInRanges(task);
    stopTaskTransfers(job);
    setTaskStatus(task, DownloadTask::Reconnecting);
}

void DownloadEngine::hardFail(HttpJob &job, const QString &message, bool keepFiles)
{
    DownloadTask *task = job.task;
    task->setProperty("dm_hardfail", true);
    if (keepFiles)
        job.hardFailKeep = true;
    task->errorMessage = message;
    qWarning().noquote() << "[DownloadEngine] task" << task->id << "cannot continue:" << message;
    stopTaskTransfers(job);
    setTaskStatus(task, task->status);
}

void DownloadEngine::endTaskSegments(HttpJob &job, bool ok, bool stopped, const QString &err)
{
    DownloadTask *task = job.task;
    const qint64 id = task->id;
    job.runActive = false;
    job.stopping = false;
    job.queued.clear();
    job.rangeCap = 0;
    job.rangeOverflows = 0;

    // A start waited for this run to end: the run changes nothing and the start runs now.
    if (job.waitingStart != HttpJob::WaitingStart::None) {
        const bool resume = job.waitingStart == HttpJob::WaitingStart::Resume;
        job.waitingStart = HttpJob::WaitingStart::None;
        job.restartAfterRun = false;
        job.restartSingleStream = false;
        job.relinkAfterRun = false;
        job.reextracting = false;
        task->setProperty("dm_fallback_pending", false);
        task->setProperty("dm_hardfail", false);
        task->setProperty("dm_diskfull", false);
        job.hardFailKeep = false;
        runWaitingStart(id, resume);
        return;
    }

    int finishedWorkers = 0;
    const DownloadWorker *single = nullptr;
    for (const HttpJob::Transfer &transfer : job.transfers) {
        if (transfer.run == job.run) {
            ++finishedWorkers;
            single = transfer.worker.get();
        }
    }
    if (task->totalBytes < 1 && finishedWorkers == 1 && single->contentLength > 0)
        task->totalBytes = single->contentLength + single->initialBytes;

    enum class End { Finalize, Restart, Fail, FallbackPending, Reextract, HardFail, SingleStream, Relink, Pause };
    End end = End::Pause;
    const bool relink = std::exchange(job.relinkAfterRun, false);
    bool keepFiles = false;
    if (!stopped) {
        if (!ok)
            end = End::Fail;
        else if (std::exchange(job.restartSingleStream, false) || std::exchange(job.restartAfterRun, false))
            end = End::Restart;
        else
            end = End::Finalize;
    } else if (task->property("dm_fallback_pending").toBool()) {
        end = End::FallbackPending;
    } else if (std::exchange(job.reextracting, false)) {
        end = End::Reextract;
    } else if (task->property("dm_hardfail").toBool()) {
        end = End::HardFail;
        keepFiles = std::exchange(job.hardFailKeep, false);
    } else if (std::exchange(job.restartSingleStream, false)) {
        end = End::SingleStream;
    } else if (relink && !restsAfterStop(task->status)) {
        end = End::Relink;
    }

    // A stopped run asks for one last durable step (it completes even after the task has
    // been released): its files are synced and the sidecar records what its workers wrote.
    switch (end) {
    case End::Reextract:
        for (Segment *segment : std::as_const(task->segments)) {
            segment->retryCount = 0;
            segment->retryCheckpoint = segment->downloaded;
        }
        requestDurableStep(job, true);
        break;
    case End::Fail:
        requestDurableStep(job, true);
        break;
    case End::HardFail:
        if (keepFiles)
            requestDurableStep(job, true);
        break;
    case End::Relink:
    case End::Pause:
        if (task->status != DownloadTask::Cancelled)
            requestDurableStep(job, true);
        break;
    default:
        break;
    }
    // The step holds the run's files open as long as it needs them.
    job.runFiles.clear();

    switch (end) {
    case End::Fail:
        failTask(task, err);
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
        if (!keepFiles)
            deleteTaskFiles(task, false);
        task->speedBps = 0;
        failTask(task, task->errorMessage);
        return;
    case End::SingleStream:
        beginDownload(task);
        return;
    case End::Relink:
        task->url = task->originalUrl;
        job.relinking = true;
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
    const bool restart = std::exchange(job.restartAfterRun, false);
    // The owner queued the task again while this run was ending: that status is newer than
    // the stop's and stays; the task stays live for the queue to resume it.
    setTaskStatus(task, task->status == DownloadTask::Queued ? DownloadTask::Queued : DownloadTask::Paused);
    if (restart) {
        if (tasks.value(id, nullptr) == task)
            beginDownload(task);
        return;
    }
    QTimer::singleShot(0, this, [this, id, task] {
        // Only a task that is still resting: a resume in the meantime keeps it.
        const HttpJob *j = liveJob(id);
        if (j && j->task == task && task->status == DownloadTask::Paused && !workInFlight(*j))
            releaseTask(id);
    });
}

void DownloadEngine::discardParkedTask(qint64 id)
{
    HttpJob *job = anyJob(id);
    if (!job)
        return;
    DownloadTask *task = job->task;
    if (task->status == DownloadTask::Completed) {
        if (readSessionMetaId(sessionMetaPath(*task)) == task->id)
            removeSidecar(id, sessionMetaPath(*task));
    } else {
        deleteTaskFiles(task, false);
    }
    freeTask(id);
}

void DownloadEngine::retrySegment(HttpJob &job, int index)
{
    DownloadTask *task = job.task;
    const qint64 id = task->id;
    if (index < 0 || index >= task->segments.size()) {
        settleRun(job, false, QString());
        return;
    }
    Segment *segment = task->segments.at(index);
    if (segment->end >= 1 && segment->end < segment->start + segment->downloaded) {
        launchPendingSegments(job);
        settleRun(job, true, QString());
        return;
    }

    if (!task->supportsRanges && segment->downloaded > 0) {
        qWarning().noquote() << "[DownloadEngine] Retry without range support \u2014 restarting segment" << index
                             << "for task" << id << "from offset" << segment->start << "(discarding"
                             << segment->downloaded << "unresumable bytes)";
        segment->downloaded = 0;
    }
    // The new attempt continues from what the previous one handed to the file.
    if (const DownloadWorker *previous = job.newest(index)) {
        const qint64 written = previous->writtenCount();
        if (written < segment->downloaded)
            segment->downloaded = std::max<qint64>(written, 0);
    }
    qDebug().noquote() << "[DownloadEngine] Auto-retrying segment" << index << "for task" << id << "from byte"
                       << segment->start + segment->downloaded;

    task->activeSegments.fetch_add(1);
    launchOneSegment(job, index);
    setTaskStatus(task, DownloadTask::Reconnecting);
}

void DownloadEngine::onRetryTimer(qint64 taskId, QTimer *timer)
{
    HttpJob *job = liveJob(taskId);
    if (!job)
        return;
    const auto found = std::find_if(job->retries.begin(), job->retries.end(),
                                    [timer](const HttpJob::RetryWait &w) { return w.timer.get() == timer; });
    if (found == job->retries.end())
        return;
    const int index = found->segment;
    found->timer.release()->deleteLater();
    job->retries.erase(found);
    job->task->activeSegments.fetch_sub(1);

    const int status = job->task->status;
    if (job->stopping || status == DownloadTask::Paused || status == DownloadTask::Cancelled) {
        settleRun(*job, false, QString());
        return;
    }
    retrySegment(*job, index);
}

void DownloadEngine::onDiskFull(qlonglong taskId)
{
    HttpJob *job = liveJob(taskId);
    if (!job)
        return;
    DownloadTask *task = job->task;
    if (task->status == DownloadTask::Paused || task->status == DownloadTask::Cancelled
        || task->property("dm_diskfull").toBool())
        return;
    task->setProperty("dm_diskfull", true);
    qWarning().noquote() << "[DownloadEngine] task" << taskId << "ran out of disk space; stopping.";
    // What was written stays, as after other local-file errors: a resume with room continues.
    hardFail(*job, tr("Not enough disk space"), true);
    if (HttpJob *again = liveJob(taskId); again && again->task == task)
        setTaskStatus(task, DownloadTask::Reconnecting);
}
