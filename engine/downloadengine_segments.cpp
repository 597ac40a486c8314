// Segment scheduling: the task's unfinished ranges become workers on the transfer thread, no
// more at once than the host's range-connection cap allows, the rest wait in a queue; and the
// workers' progress reaches the task.

#include "downloadengine.h"

#include "downloadmultithread.h"
#include "downloadworker.h"
#include "httpjob.h"

#include <QDebug>

#include <algorithm>

namespace {

// A range still has bytes to fetch; an open-ended one (end 0 or less) always counts.
bool isUnfinished(const Segment &segment)
{
    return segment.end <= 0 || segment.downloaded <= segment.end - segment.start;
}

} // namespace

qint64 DownloadEngine::expectedStreamSize(const DownloadTask *task, const Segment *segment)
{
    if (task->totalBytes < 1)
        return -1;
    // The stream ends where its last range ends.
    const Segment *last = nullptr;
    for (const Segment *candidate : task->segments) {
        if (candidate->isAudio == segment->isAudio)
            last = candidate;
    }
    return last && last->end >= 1 ? last->end + 1 : -1;
}

void DownloadEngine::launchSegments(DownloadTask *task)
{
    if (!task)
        return;
    const qint64 id = task->id;
    HttpJob *job = liveJob(id);
    if (!job)
        return;
    job->stopping = false;
    emit taskStateChanged(id);
    emit taskUpdated(id);
    // A receiver may have taken the task out meanwhile.
    if (liveJob(id) != job)
        return;

    QList<int> unfinished;
    for (int i = 0; i < task->segments.size(); ++i) {
        if (isUnfinished(*task->segments.at(i)))
            unfinished.append(i);
    }
    if (unfinished.isEmpty()) {
        finalizeTask(task);
        return;
    }

    const int count = int(unfinished.size());
    const int cap = job->rangeCap > 0 ? job->rangeCap : count;
    const int running = std::max(1, std::min(count, cap));

    // A new run: what an earlier one left (its reported workers) goes; its late reports are
    // told apart by their run.
    job->run = ++lastRun;
    job->runActive = true;
    // The run's files are opened before its transfers write, so their syncs see every
    // write-back error of the run.
    openRunFiles(*job);
    job->countsFromDisk = false;
    job->notedCounts.clear();
    job->steppedCounts.clear();
    job->queued.clear();
    job->transfers.erase(std::remove_if(job->transfers.begin(), job->transfers.end(),
                                        [](const HttpJob::Transfer &t) { return t.reported; }),
                         job->transfers.end());
    // Where the streams' answers come from, as recorded; bytes that came from no recorded place
    // keep an unproven one from being taken on.
    for (const bool audio : {false, true}) {
        job->streamSources[audio ? 1 : 0].reset();
        const std::shared_ptr<StreamSource> source = job->streamSource(audio);
        bool bytes = false;
        for (const Segment *segment : std::as_const(task->segments))
            bytes = bytes || (segment->isAudio == audio && segment->downloaded > 0);
        source->setForeignBytes(source->place().isEmpty() && bytes);
    }
    task->activeSegments.store(running);

    if (running < count)
        qInfo().noquote() << "[DownloadEngine] task" << id << "launching" << running << "of" << count
                          << "segments (range-connection cap" << cap << ")";

    for (int k = 0; k < count; ++k) {
        if (k < running)
            launchOneSegment(*job, unfinished.at(k));
        else
            job->queued.append(unfinished.at(k));
    }
}

void DownloadEngine::launchOneSegment(HttpJob &job, int segIdx)
{
    DownloadTask *task = job.task;
    const Segment *segment = task->segments.at(segIdx);
    // A stream whose answers came from one place through redirects asks it first.
    const std::shared_ptr<StreamSource> streamSource = job.streamSource(segment->isAudio);
    const QString place = streamSource->place();
    const QString source = !place.isEmpty() ? place : segment->isAudio ? task->audioUrl : task->url;
    QString target;
    if (segment->isAudio)
        target = task->tempAudioPath;
    else if (!task->isVideoDownload)
        target = task->fullPath() + QLatin1String(".part");
    else
        target = task->tempVideoPath;
    const QString origin = task->originalUrl.isEmpty() ? task->url : task->originalUrl;

    auto *worker = new DownloadWorker(task->id, segIdx, source, target, segment->start + segment->downloaded,
                                      segment->end, task->cookies, task->headersJson, &speedLimit,
                                      int(task->segments.size()), &task->activeSegments, &task->speedLimitBps,
                                      nullptr, segment->downloaded, &task->fileMutex,
                                      segment->isAudio ? task->audioHttpValidator : task->httpValidator, origin);
    worker->setRun(job.run);
    worker->setMayCreateFile(false);
    worker->setExpectedTotal(expectedStreamSize(task, segment));
    worker->setLastModified(segment->isAudio ? task->audioHttpLastModified : task->httpLastModified);
    worker->setResumable(task->supportsRanges);
    worker->setStreamSource(streamSource);
    // A place whose answers never carried the validator could not match If-Range.
    if (!place.isEmpty() && !streamSource->tied())
        worker->setIfRangeEnabled(false);
    // A stream fetched in one piece from byte 0 asks for the whole file: a server that
    // ignores or garbles ranges still answers that right.
    if (!task->supportsRanges && segment->start == 0 && segment->downloaded == 0) {
        int ofStream = 0;
        for (const Segment *other : std::as_const(task->segments))
            ofStream += other->isAudio == segment->isAudio ? 1 : 0;
        worker->setWholeFileFromStart(ofStream == 1);
    }
    connect(worker, &DownloadWorker::progress, this, &DownloadEngine::onWorkerProgress, Qt::QueuedConnection);
    connect(worker, &DownloadWorker::diskFull, this, &DownloadEngine::onDiskFull, Qt::QueuedConnection);
    // Only the newest worker of a range is kept: it holds the range's durable bytes.
    job.transfers.erase(std::remove_if(job.transfers.begin(), job.transfers.end(),
                                       [segIdx](const HttpJob::Transfer &t) {
                                           return t.reported && t.worker->segmentIndex == segIdx;
                                       }),
                        job.transfers.end());
    HttpJob::Transfer transfer;
    transfer.worker.reset(worker);
    transfer.run = job.run;
    job.transfers.push_back(std::move(transfer));
    transferThread->addWorker(worker);
}

void DownloadEngine::launchPendingSegments(HttpJob &job)
{
    DownloadTask *task = job.task;
    if (job.queued.isEmpty() || job.parked || job.stopping || task->status == DownloadTask::Paused
        || task->status == DownloadTask::Cancelled)
        return;

    const int cap = job.rangeCap > 0 ? job.rangeCap : int(task->segments.size());
    while (!job.queued.isEmpty()) {
        if (job.running() + int(job.retries.size()) >= cap)
            return;
        const int index = job.queued.takeFirst();
        if (index >= 0 && index < task->segments.size() && isUnfinished(*task->segments.at(index))) {
            task->activeSegments.fetch_add(1);
            launchOneSegment(job, index);
        }
    }
}

void DownloadEngine::onWorkerProgress(qlonglong taskId, int segIdx, qlonglong bytes, double bps, quint64 run)
{
    Q_UNUSED(bps); // speeds come from the progress tick
    HttpJob *job = liveJob(taskId);
    // A report of an earlier run changes nothing of the current one.
    if (!job || run != job->run)
        return;
    DownloadTask *task = job->task;
    if (segIdx < 0 || segIdx >= task->segments.size())
        return;

    Segment *segment = task->segments.at(segIdx);
    const qint64 previous = segment->downloaded;
    segment->downloaded = bytes;
    job->syncStreamSources();
    if (bytes > previous)
        job->otherSourceRefusals.remove(segIdx);
    segment->noteProgress();
    // The last reports of a stopping run move no status (a waiting start shows Preparing).
    if (job->stopping)
        return;

    const int status = task->status;
    if ((bytes >= 1 && (status == DownloadTask::Preparing || status == DownloadTask::Resuming))
        || (status == DownloadTask::Reconnecting && bytes > previous))
        setTaskStatus(task, DownloadTask::Downloading);
}
