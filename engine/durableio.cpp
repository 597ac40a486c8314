/*
 * Two background threads do slow disk work for tasks: one syncs data files and then replaces the
 * task's sidecar, the other writes small unsynced notes. Callers hand work over under `mutex`,
 * where a lane per task keeps the newest waiting step and note, while confirmations queue one by
 * one. Files are written, renamed and removed under the lane's own `fileMutex`, which is never
 * held together with `mutex`. Retiring runs raises the lane's floor under that lock, and each file
 * change by a step or note checks the floor first.
 */
#include "durableio.h"

#include "atomicfile.h"
#include "nofollow.h"
#include "platform.h"

#include <QDebug>
#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

// Returns null for an empty path or a failed open. A null entry in a step's file list counts as a
// failed sync there. A read-only descriptor is enough for syncing data, and it stays open until
// the last holder of the pointer lets go.
std::shared_ptr<const SyncFile> SyncFile::open(const QString &path)
{
    if (path.isEmpty())
        return nullptr;
    // A link at the name is not the task's file: its sync would say nothing about our bytes.
    const int fd = platform::openRegularFile(path, O_RDONLY);
    if (fd < 0)
        return nullptr;
    return std::shared_ptr<const SyncFile>(new SyncFile(fd, path));
}

SyncFile::~SyncFile()
{
    ::close(descriptor);
}

// The threads start in the body, once the other members are constructed, because the loops use the
// mutex and queues at once.
DurableIo::DurableIo()
{
    syncThread = std::thread([this] {
        // Linux limits a thread name to 15 characters; a longer one is rejected and the thread
        // keeps its old name.
        pthread_setname_np(pthread_self(), "tovaro-sync");
        syncLoop();
    });
    noteThread = std::thread([this] {
        pthread_setname_np(pthread_self(), "tovaro-notes");
        noteLoop();
    });
}

// Queued work is drained, not dropped: each loop ends only when its queue is empty. Callbacks can
// therefore still run during destruction, and what they use must outlive this object.
DurableIo::~DurableIo()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    syncThread.join();
    noteThread.join();
}

// The caller must hold `mutex`. A missing lane is created on demand.
std::shared_ptr<DurableIo::Lane> DurableIo::laneFor(qint64 taskId)
{
    std::shared_ptr<Lane> &lane = lanes[taskId];
    if (!lane)
        lane = std::make_shared<Lane>();
    return lane;
}

// Caller holds `mutex`. A lane goes only after release() and once nothing is queued, waiting or
// running, since erasing it also forgets its floor and note barrier.
void DurableIo::settle(qint64 taskId)
{
    const auto it = lanes.find(taskId);
    if (it == lanes.end())
        return;
    const Lane &lane = *it->second;
    if (lane.released && lane.busy == 0 && !lane.pendingStep && !lane.pendingNote && !lane.stepQueued
        && !lane.noteQueued && lane.confirmsQueued == 0)
        lanes.erase(it);
}

// Caller holds `mutex`. Waiting steps and notes need no check of their own, because each has an
// entry in a queue; `busy` covers work already taken out.
bool DurableIo::idle() const
{
    if (!syncQueue.empty() || !noteQueue.empty())
        return false;
    for (const auto &entry : lanes) {
        if (entry.second->busy > 0)
            return false;
    }
    return true;
}

// The newest step wins. If steps A, B and C arrive while the sync thread is occupied, one queue
// entry stands for the task, A and B get done(false), and C runs. That false means superseded, not
// that a sync failed.
void DurableIo::submit(Step step)
{
    std::unique_ptr<Step> replaced;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const std::shared_ptr<Lane> lane = laneFor(step.taskId);
        lane->released = false;
        replaced = std::move(lane->pendingStep);
        lane->pendingStep = std::make_unique<Step>(std::move(step));
        if (!lane->stepQueued) {
            lane->stepQueued = true;
            SyncWork work;
            // Read from the stored step, as `step` has been moved from.
            work.taskId = lane->pendingStep->taskId;
            syncQueue.push_back(std::move(work));
        }
    }
    // Both threads wait on `wake` with different conditions, so waking just one could pick the
    // wrong thread.
    wake.notify_all();
    if (replaced && replaced->done)
        replaced->done(false);
}

// Unlike a submitted step, a confirmation travels inside its own queue entry: later ones do not
// replace it and retire() does not drop it. The counter keeps the lane alive meanwhile.
void DurableIo::confirm(Step step)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        const std::shared_ptr<Lane> lane = laneFor(step.taskId);
        lane->released = false;
        ++lane->confirmsQueued;
        SyncWork work;
        work.taskId = step.taskId;
        work.confirmation = std::make_unique<Step>(std::move(step));
        syncQueue.push_back(std::move(work));
    }
    wake.notify_all();
}

// A note still waiting is overwritten, so only the latest content reaches the disk.
void DurableIo::note(qint64 taskId, quint64 run, const QString &path, const QByteArray &content)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        const std::shared_ptr<Lane> lane = laneFor(taskId);
        lane->released = false;
        lane->pendingNote = std::make_unique<Note>(Note{run, path, content});
        if (!lane->noteQueued) {
            lane->noteQueued = true;
            noteQueue.push_back(taskId);
        }
    }
    wake.notify_all();
}

// Runs below `firstValidRun` lose the right to change files. With 5, a waiting step of run 4 is
// dropped and gets done(false), while one of run 5 stays. `tracked` creates a lane when there is
// none, so that the floor is remembered for work handed over later.
void DurableIo::retire(qint64 taskId, quint64 firstValidRun, bool tracked)
{
    // Shared ownership keeps the lane valid below, even if a worker thread erases it from the map
    // once `mutex` is released.
    std::shared_ptr<Lane> lane;
    std::unique_ptr<Step> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = lanes.find(taskId);
        if (it != lanes.end())
            lane = it->second;
        else if (tracked)
            lane = laneFor(taskId);
        if (!lane)
            return;
        // A waiting step of a retired run would only be skipped later.
        if (lane->pendingStep && lane->pendingStep->run < firstValidRun)
            dropped = std::move(lane->pendingStep);
        if (lane->pendingNote && lane->pendingNote->run < firstValidRun)
            lane->pendingNote.reset();
    }
    {
        // Waits for a rename under way; none of the retired runs starts one afterwards.
        std::lock_guard<std::mutex> files(lane->fileMutex);
        // The floor only rises: a late call with 3 after one with 5 changes nothing.
        if (firstValidRun > lane->floor)
            lane->floor = firstValidRun;
    }
    if (dropped && dropped->done)
        dropped->done(false);
    std::lock_guard<std::mutex> lock(mutex);
    idleChanged.notify_all();
}

// The lane goes now if it is quiet, otherwise when its last work ends. Handing over new work for
// the task cancels the release.
void DurableIo::release(qint64 taskId)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = lanes.find(taskId);
    if (it == lanes.end())
        return;
    it->second->released = true;
    settle(taskId);
}

// Returns false on time-out. Work handed over during the wait also has to finish.
bool DurableIo::waitIdle(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex);
    return idleChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return idle(); });
}

void DurableIo::syncLoop()
{
    for (;;) {
        qint64 taskId = 0;
        std::shared_ptr<Lane> lane;
        std::unique_ptr<Step> step;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [this] { return stopping || !syncQueue.empty(); });
            if (syncQueue.empty())
                return; // stopping, and everything handed over has run
            SyncWork work = std::move(syncQueue.front());
            syncQueue.pop_front();
            taskId = work.taskId;
            lane = laneFor(taskId);
            if (work.confirmation) {
                --lane->confirmsQueued;
                step = std::move(work.confirmation);
            } else {
                lane->stepQueued = false;
                // Null when retire() dropped the step but left its queue entry; the turn then only
                // settles the lane.
                step = std::move(lane->pendingStep);
            }
            // Raised in the same locked section that empties the queue entry, so idle() and
            // settle() never see the work as gone before it has run.
            if (step)
                ++lane->busy;
        }
        if (step)
            runStep(*lane, *step); // calls the step's `done`
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (step)
                --lane->busy;
            settle(taskId);
            idleChanged.notify_all();
        }
    }
}

// Data is synced before the sidecar is replaced, so a sidecar never describes bytes that might
// still be lost. The callback reports the data sync alone: a sidecar that could not be written
// still gives true.
void DurableIo::runStep(Lane &lane, Step &step)
{
    bool synced = true;
    for (const std::shared_ptr<const SyncFile> &file : step.files) {
        if (!file) {
            // The remaining files are synced all the same.
            synced = false;
            continue;
        }
        if (!platform::dataSync(file->fd())) {
            const int error = errno;
            synced = false;
            qWarning().noquote() << "[DownloadEngine] task" << step.taskId << "sync of" << file->path()
                                 << "failed:" << QString::fromLocal8Bit(std::strerror(error));
        }
    }
    const std::function<void(bool)> done = std::move(step.done);
    step.done = nullptr;
    const auto finish = [&](bool ok) {
        if (done)
            done(ok);
    };

    if (!synced) {
        // No new counts; the note no longer speaks for this run's bytes either.
        {
            std::lock_guard<std::mutex> files(lane.fileMutex);
            // After a failed sync in run 7, notes of run 7 and earlier are refused, including one
            // already waiting; run 8 may write again.
            if (step.run > lane.noteBarrier)
                lane.noteBarrier = step.run;
            // A retired run leaves the file alone, as the path may now hold a newer run's note.
            if (!step.notePath.isEmpty() && step.run >= lane.floor)
                QFile::remove(step.notePath);
        }
        finish(false);
        return;
    }
    if (step.sidecarPath.isEmpty()) {
        finish(true);
        return;
    }
    {
        // A newer step of the task waits: it writes the sidecar instead.
        std::lock_guard<std::mutex> lock(mutex);
        if (lane.pendingStep && !lane.pendingStep->sidecarPath.isEmpty()) {
            finish(true);
            return;
        }
    }
    // The copy is made only for a run that has not been retired, and retire() waits while it
    // is being made: once a task's files have been deleted, no copy of its sidecar appears
    // beside them. Its sync runs outside the lock; a removal of the sidecar meanwhile deletes
    // the copy (the temporaries beside it go too), and the rename below then does nothing.
    QString error;
    QString temporary;
    int copy = -1;
    {
        std::lock_guard<std::mutex> files(lane.fileMutex);
        if (step.run < lane.floor) {
            finish(true);
            return;
        }
        temporary = writeTemporaryBeside(step.sidecarPath, step.sidecar, false, &error, &copy);
    }
    if (temporary.isEmpty()) {
        qWarning().noquote() << "[DownloadEngine] task" << step.taskId << "cannot write" << step.sidecarPath << ":"
                             << error;
        finish(true);
        return;
    }
    // Synced before the rename, so that a crash cannot leave the sidecar's name on a copy whose
    // content never reached the disk.
    const bool copySynced = platform::dataSync(copy);
    // Kept before close(), which may change errno.
    const int syncError = errno;
    ::close(copy);
    {
        std::lock_guard<std::mutex> files(lane.fileMutex);
        // The floor is checked again because retire() may have come during the unlocked sync. If
        // run 4 made the copy and the floor is now 5, the copy is deleted and the existing sidecar
        // stays untouched.
        if (copySynced && step.run >= lane.floor)
            replaceWithTemporary(temporary, step.sidecarPath);
        else
            QFile::remove(temporary);
    }
    if (!copySynced)
        qWarning().noquote() << "[DownloadEngine] task" << step.taskId << "cannot write" << step.sidecarPath << ":"
                             << QString::fromLocal8Bit(std::strerror(syncError));
    finish(true);
}

// Same pattern as syncLoop(), on its own thread so that a note does not wait behind a long sync.
void DurableIo::noteLoop()
{
    for (;;) {
        qint64 taskId = 0;
        std::shared_ptr<Lane> lane;
        std::unique_ptr<Note> note;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [this] { return stopping || !noteQueue.empty(); });
            if (noteQueue.empty())
                return;
            taskId = noteQueue.front();
            noteQueue.pop_front();
            lane = laneFor(taskId);
            lane->noteQueued = false;
            // Null when retire() discarded the note after it was queued.
            note = std::move(lane->pendingNote);
            if (note)
                ++lane->busy;
        }
        if (note)
            writeNote(*lane, *note);
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (note)
                --lane->busy;
            settle(taskId);
            idleChanged.notify_all();
        }
    }
}

void DurableIo::writeNote(Lane &lane, const Note &note)
{
    // Written whole under the lock (it is small and not synced): retire() waits for it, and a
    // retired run makes no copy at all.
    std::lock_guard<std::mutex> files(lane.fileMutex);
    // The two bounds differ: a floor of 5 still admits run 5, a barrier of 5 shuts it out.
    if (note.run < lane.floor || note.run <= lane.noteBarrier)
        return;
    const QString temporary = writeTemporaryBeside(note.path, note.content, false);
    if (!temporary.isEmpty())
        replaceWithTemporary(temporary, note.path);
}
