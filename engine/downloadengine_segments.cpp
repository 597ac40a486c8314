// Segment scheduling: the task's unfinished ranges become workers on the transfer thread, no
// more at once than the host's range-connection cap allows, the rest wait in a queue; and the
// workers' progress reaches the task.

#include "downloadengine.h"

#include "downloadmultithread.h"
#include "downloadworker.h"

#include <QDebug>

#include <algorithm>

namespace {

// A range still has bytes to fetch; an open-ended one (end 0 or less) always counts.
bool isUnfinished(const Segment &segment)
{
    return segment.end <= 0 || segment.downloaded <= segment.end - segment.start;
}

} // namespace

void DownloadEngine::launchSegments(DownloadTask *task)
{
    if (!task)
        return;
    const qint64 id = task->id;
    stopRequested.insert(id, false);
    emit taskStateChanged(id);
    emit taskUpdated(id);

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
    const int cap = rangeCap.value(id, count);
    const int running = std::max(1, std::min(count, cap));

    // Workers of an earlier run stay children of the engine; the list starts anew.
    workers[id].clear();
    pendingSegments.remove(id);
    outstandingSegments.insert(id, count);
    task->activeSegments.store(running);

    if (running < count)
        qInfo().noquote() << "[DownloadEngine] task" << id << "launching" << running << "of" << count
                          << "segments (range-connection cap" << cap << ")";

    for (int k = 0; k < count; ++k) {
        if (k < running)
            launchOneSegment(task, unfinished.at(k));
        else
            pendingSegments[id].append(unfinished.at(k));
    }
    const auto queue = pendingSegments.constFind(id);
    if (queue != pendingSegments.constEnd() && queue->isEmpty())
        pendingSegments.remove(id);
}

void DownloadEngine::launchOneSegment(DownloadTask *task, int segIdx)
{
    const Segment *segment = task->segments.at(segIdx);
    const QString source = segment->isAudio ? task->audioUrl : task->url;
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
                                      int(task->segments.size()), &task->activeSegments, &task->speedLimitBps, this,
                                      segment->downloaded, &task->fileMutex, task->httpValidator, origin);
    connect(worker, &DownloadWorker::progress, this, &DownloadEngine::onWorkerProgress, Qt::QueuedConnection);
    connect(worker, &DownloadWorker::diskFull, this, &DownloadEngine::onDiskFull, Qt::QueuedConnection);
    workers[task->id].append(worker);
    transferThread->addWorker(worker);
}

void DownloadEngine::launchPendingSegments(qint64 taskId)
{
    if (!pendingSegments.contains(taskId))
        return;
    DownloadTask *task = tasks.value(taskId, nullptr);
    if (!task || stopRequested.value(taskId) || task->status == DownloadTask::Paused
        || task->status == DownloadTask::Cancelled)
        return;

    const int cap = rangeCap.value(taskId, int(task->segments.size()));
    QList<int> &queue = pendingSegments[taskId];
    while (!queue.isEmpty()) {
        const int running = outstandingSegments.value(taskId) - int(queue.size());
        if (running >= cap)
            return;
        const int index = queue.takeFirst();
        if (index >= 0 && index < task->segments.size() && isUnfinished(*task->segments.at(index))) {
            task->activeSegments.fetch_add(1);
            launchOneSegment(task, index);
        } else {
            outstandingSegments.insert(taskId, std::max(outstandingSegments.value(taskId) - 1, 0));
        }
    }
    pendingSegments.remove(taskId);
}

void DownloadEngine::onWorkerProgress(qlonglong taskId, int segIdx, qlonglong bytes, double bps)
{
    Q_UNUSED(bps); // speeds come from the progress tick
    DownloadTask *task = tasks.value(taskId, nullptr);
    if (!task || segIdx < 0 || segIdx >= task->segments.size())
        return;

    Segment *segment = task->segments.at(segIdx);
    const qint64 previous = segment->downloaded;
    segment->downloaded = bytes;
    segment->noteProgress();

    const int status = task->status;
    if ((bytes >= 1 && (status == DownloadTask::Preparing || status == DownloadTask::Resuming))
        || (status == DownloadTask::Reconnecting && bytes > previous))
        setTaskStatus(task, DownloadTask::Downloading);
}
