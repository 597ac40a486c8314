// Durability of HTTP downloads. The transfer thread only writes and counts; the GUI thread
// reads each segment's count from its worker, builds the sidecar, and hands it with the task's
// data files to the I/O thread, which syncs the files and then writes the sidecar: a count
// becomes "downloaded" only through a sync. Between those steps a second file, written every
// tick without a sync, keeps the counts the transfers handed to the file system with the boot
// and the mount they were written in: a process that is killed loses none of those bytes, so
// a resume in the same boot continues from them once one sync has confirmed them.

#include "downloadengine.h"

#include "atomicfile.h"
#include "downloadworker.h"
#include "durableio.h"
#include "httpjob.h"
#include "platform.h"
#include "sessionmeta.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <utility>

namespace {

// The file a segment writes.
QString segmentFile(const DownloadTask &task, const Segment &segment)
{
    if (segment.isAudio)
        return task.tempAudioPath;
    if (task.isVideoDownload)
        return task.tempVideoPath;
    return task.fullPath() + QLatin1String(".part");
}

} // namespace

QStringList DownloadEngine::dataFilePaths(const DownloadTask &task)
{
    QStringList paths;
    for (const Segment *segment : task.segments) {
        const QString path = segmentFile(task, *segment);
        if (!path.isEmpty() && !paths.contains(path))
            paths.append(path);
    }
    return paths;
}

QList<qint64> DownloadEngine::writtenCounts(const HttpJob &job) const
{
    QList<qint64> counts;
    const DownloadTask *task = job.task;
    counts.reserve(task->segments.size());
    for (int i = 0; i < task->segments.size(); ++i) {
        const DownloadWorker *worker = job.newest(i);
        counts.append(worker ? worker->writtenCount() : task->segments.at(i)->downloaded);
    }
    return counts;
}

void DownloadEngine::openRunFiles(HttpJob &job)
{
    job.runFiles.clear();
    job.mountId.clear();
    const QStringList paths = dataFilePaths(*job.task);
    bool oneMount = true;
    for (int i = 0; i < paths.size(); ++i) {
        job.runFiles.push_back(SyncFile::open(paths.at(i)));
        const QByteArray mount = platform::mountId(paths.at(i));
        if (i == 0)
            job.mountId = mount;
        else
            oneMount = oneMount && mount == job.mountId;
    }
    if (!oneMount)
        job.mountId.clear();
}

void DownloadEngine::requestDurableStep(HttpJob &job, bool always)
{
    DownloadTask *task = job.task;
    QList<qint64> counts = writtenCounts(job);
    if (!always && counts == job.steppedCounts)
        return;
    job.steppedCounts = counts;
    // Read after the counts: the places and validators recorded beside them are those of
    // every byte counted (a worker records its answer's source before it writes).
    job.syncStreamSources();
    // A task that has not run in this process syncs the files it has.
    if (job.runFiles.empty())
        openRunFiles(job);

    DurableIo::Step step;
    step.taskId = task->id;
    step.run = job.run;
    step.files = job.runFiles;
    step.sidecarPath = sessionMetaPath(*task);
    step.sidecar = sessionMetaJson(*task, counts);
    step.notePath = writtenNotePath(*task);
    durableIo->submit(std::move(step));
}

void DownloadEngine::noteWrittenCounts(HttpJob &job)
{
    const QByteArray boot = platform::bootId();
    // A note that no resume could trust is not worth writing.
    if (boot.isEmpty() || job.mountId.isEmpty())
        return;
    QList<qint64> counts = writtenCounts(job);
    if (counts == job.notedCounts)
        return;
    job.syncStreamSources();
    DownloadTask *task = job.task;
    const QByteArray content = writtenNoteJson(*task, counts, boot, job.mountId);
    job.notedCounts = std::move(counts);
    job.noteMayExist = true;
    durableIo->note(task->id, job.run, writtenNotePath(*task), content);
}

void DownloadEngine::retireSidecar(qint64 id)
{
    // Runs launched from now on have higher numbers.
    durableIo->retire(id, lastRun + 1, anyJob(id) != nullptr);
    if (HttpJob *job = anyJob(id)) {
        job->notedCounts.clear();
        job->steppedCounts.clear();
    }
}

void DownloadEngine::removeSidecar(qint64 id, const QString &sidecarPath)
{
    retireSidecar(id);
    const QString notePath = writtenNotePathOf(sidecarPath);
    QFile::remove(sidecarPath);
    const HttpJob *job = anyJob(id);
    if (!job || job->noteMayExist || sessionMetaPath(*job->task) != sidecarPath)
        QFile::remove(notePath);
    // A process killed while it wrote either of them left the copy it was writing beside it.
    // A write of ours still under way renames nothing after the retirement above and removes
    // its own copy.
    removeTemporariesBeside({sidecarPath, notePath}, {QStringLiteral(".part.meta"), QStringLiteral(".part.written")});
}

void DownloadEngine::writeFreshSidecar(DownloadTask *task)
{
    const qint64 id = task->id;
    retireSidecar(id);
    HttpJob *job = anyJob(id);
    if (job && job->task != task)
        job = nullptr;
    if (!job || !job->nothingOnDisk)
        QFile::remove(writtenNotePath(*task));
    if (job) {
        job->countsFromDisk = false;
        job->noteMayExist = false;
        job->nothingOnDisk = false;
    }
    // Nothing of the layout is on disk yet: the sidecar only names the task and its ranges,
    // and the first durable step of its run syncs it.
    writeFileReplacing(sessionMetaPath(*task), sessionMetaJson(*task, {}), false);
}

bool DownloadEngine::waitForDiskIdle(int timeoutMs)
{
    return durableIo->waitIdle(timeoutMs);
}

std::optional<QList<qint64>> DownloadEngine::sameBootCounts(const DownloadTask &task) const
{
    const std::optional<WrittenNote> note = readWrittenNote(task);
    if (!note)
        return std::nullopt;
    const qint64 id = task.id;
    const auto refuse = [id](const char *why) {
        qInfo().noquote() << "[DownloadEngine] task" << id << "continues from its synced bytes:" << why;
        return std::nullopt;
    };
    const QByteArray boot = platform::bootId();
    if (boot.isEmpty() || note->bootId != boot)
        return refuse("the bytes written since were written before the machine restarted");
    const QStringList paths = dataFilePaths(task);
    for (const QString &path : paths) {
        const QByteArray mount = platform::mountId(path);
        if (mount.isEmpty() || mount != note->mountId)
            return refuse("the file's disk was mounted again since");
        if (!platform::onLocalBlockDevice(path))
            return refuse("the file is not on a local disk");
    }

    QList<qint64> counts;
    bool gained = false;
    QHash<QString, qint64> sizes;
    for (int i = 0; i < task.segments.size(); ++i) {
        const Segment *segment = task.segments.at(i);
        qint64 written = note->written.at(i);
        if (segment->end > 0)
            written = std::min(written, segment->end - segment->start + 1);
        const QString path = segmentFile(task, *segment);
        if (!sizes.contains(path))
            sizes.insert(path, QFileInfo(path).size());
        written = std::min(written, std::max<qint64>(sizes.value(path) - segment->start, 0));
        const qint64 count = std::max(written, segment->downloaded);
        gained = gained || count > segment->downloaded;
        counts.append(count);
    }
    if (!gained)
        return std::nullopt;
    return counts;
}

void DownloadEngine::continueStoredRanges(DownloadTask *task)
{
    HttpJob *job = liveJob(task->id);
    if (!job || job->task != task)
        return;
    if (std::exchange(job->countsFromDisk, false)) {
        if (std::optional<QList<qint64>> counts = sameBootCounts(*task)) {
            DurableIo::Step step;
            step.taskId = task->id;
            step.run = job->run;
            const QStringList paths = dataFilePaths(*task);
            bool opened = true;
            for (const QString &path : paths) {
                step.files.push_back(SyncFile::open(path));
                opened = opened && step.files.back();
            }
            if (opened) {
                const qint64 id = task->id;
                const quint64 token = ++lastConfirmToken;
                job->confirmToken = token;
                job->confirmCounts = *counts;
                step.done = [life = m_lifeline, id, token](bool synced) {
                    life->post([id, token, synced](DownloadEngine *engine) {
                        engine->onSameBootSync(id, token, synced);
                    });
                };
                durableIo->confirm(std::move(step));
                return;
            }
        }
    }
    launchSegments(task);
}

void DownloadEngine::onSameBootSync(qint64 taskId, quint64 token, bool synced)
{
    HttpJob *job = liveJob(taskId);
    // The answer for a start that has been given up, or for a task that has gone.
    if (!job || job->confirmToken != token)
        return;
    job->confirmToken = 0;
    const QList<qint64> counts = std::exchange(job->confirmCounts, {});
    DownloadTask *task = job->task;

    // A stop came meanwhile: the counts are read again by the next start.
    if (job->waitingStart != HttpJob::WaitingStart::None) {
        const bool resume = job->waitingStart == HttpJob::WaitingStart::Resume;
        job->waitingStart = HttpJob::WaitingStart::None;
        job->countsFromDisk = true;
        runWaitingStart(taskId, resume);
        return;
    }
    if (restsAfterStop(task->status)) {
        job->countsFromDisk = true;
        if (task->status == DownloadTask::Queued)
            setTaskStatus(task, DownloadTask::Queued); // the queue may resume it from now on
        return;
    }

    if (synced && counts.size() == task->segments.size()) {
        qint64 gained = 0;
        qint64 total = 0;
        for (int i = 0; i < counts.size(); ++i) {
            Segment *segment = task->segments.at(i);
            if (counts.at(i) > segment->downloaded) {
                gained += counts.at(i) - segment->downloaded;
                segment->downloaded = counts.at(i);
            }
            total += segment->downloaded;
        }
        task->downloadedBytes = total;
        // Bytes kept from before the restart are no speed: the run measures from its next tick.
        job->lastTickBytes.reset();
        // A start that continues stored ranges goes on as the resume of a partial.
        if (total >= 1 && task->status == DownloadTask::Resuming)
            task->setProperty("dm_resuming_partial", true);
        qInfo().noquote() << "[DownloadEngine] task" << taskId << "continues from" << gained
                          << "more bytes written before the restart (same boot, confirmed by a sync).";
        emit taskUpdated(taskId);
        // A receiver may have taken the task out meanwhile.
        if (liveJob(taskId) != job || job->task != task)
            return;
    }
    launchSegments(task);
}
