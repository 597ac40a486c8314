#pragma once
// The engine's disk I/O off the transfer and GUI threads.
//
// One sync thread makes tasks durable, one step at a time: a step syncs the task's data files
// once and then writes the task's sidecar (replaced in one step, itself synced), whose counts
// the GUI thread took before handing the step over, so they never claim bytes the sync did not
// cover. Steps of one task are coalesced: a step handed over while an earlier one still waits
// replaces it. A second thread writes each task's "written" note (no sync), so it never waits
// behind a sync.
//
// Every step and note carries the run of the task it belongs to. retire() ends the task's
// sidecar for every run so far (its files are about to be deleted or replaced): a step or note
// of such a run writes nothing from then on (not even a temporary copy beside the sidecar),
// and retire() returns only when no copy is being made or renamed into place; a copy that is
// still being synced is removed with the temporaries beside the sidecar, or by its step
// afterwards. Neither thread touches a task or worker object: a step holds only
// paths, bytes and shared open descriptors, which stay open until its sync has returned.

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

// An open descriptor of one data file, shared by the steps that sync it: the file stays open
// until the last of them lets go. Opened read-only, and before the transfers of a run write,
// so that its sync reports any write-back error of the run.
class SyncFile
{
public:
    // Null when the file cannot be opened (it is never created).
    static std::shared_ptr<const SyncFile> open(const QString &path);
    ~SyncFile();
    SyncFile(const SyncFile &) = delete;
    SyncFile &operator=(const SyncFile &) = delete;

    int fd() const { return descriptor; }
    const QString &path() const { return filePath; }

private:
    SyncFile(int fd, const QString &path)
        : descriptor(fd)
        , filePath(path)
    {
    }
    int descriptor;
    QString filePath;
};

class DurableIo
{
public:
    DurableIo();
    // Finishes every step and note handed over (a sync that blocks is waited for), then joins
    // both threads.
    ~DurableIo();
    DurableIo(const DurableIo &) = delete;
    DurableIo &operator=(const DurableIo &) = delete;

    struct Step {
        qint64 taskId = 0;
        quint64 run = 0;
        // Synced first, in order; a file missing here (null) fails the step.
        std::vector<std::shared_ptr<const SyncFile>> files;
        // Written after a successful sync; an empty path makes a sync-only step.
        QString sidecarPath;
        QByteArray sidecar;
        // The task's "written" note: deleted when a sync fails, and the run writes no more of them.
        QString notePath;
        // Called on the sync thread when the step has ended (true: every file synced), and
        // with false for a step that was replaced or dropped before it ran.
        std::function<void(bool synced)> done;
    };
    // Queues a durable step; it replaces a step of the same task that has not started yet.
    void submit(Step step);
    // Queues a sync-only step that is never replaced (a confirmation the caller waits for).
    void confirm(Step step);
    // Queues the task's note (no sync); it replaces a note of the task that waits.
    void note(qint64 taskId, quint64 run, const QString &path, const QByteArray &content);

    // Steps and notes of runs below `firstValidRun` write nothing from now on. Returns when no
    // write of the task's files is under way. For an untracked task (not live in the engine)
    // only an existing record of it is touched.
    void retire(qint64 taskId, quint64 firstValidRun, bool tracked);
    // The engine let go of the task: its record goes once its last step and note have ended.
    void release(qint64 taskId);

    // Tests: true once nothing waits or runs (within `timeoutMs`).
    bool waitIdle(int timeoutMs);

private:
    struct Note {
        quint64 run = 0;
        QString path;
        QByteArray content;
    };
    struct Lane {
        // Held while a copy of a file of the task is made, renamed into place or deleted here;
        // retire() takes it, so a retired run's write is either done or never happens.
        std::mutex fileMutex;
        quint64 floor = 0;      // guarded by fileMutex
        quint64 noteBarrier = 0; // notes of runs up to this one write nothing; fileMutex

        // Guarded by DurableIo::mutex.
        std::unique_ptr<Step> pendingStep;
        std::unique_ptr<Note> pendingNote;
        bool stepQueued = false;
        bool noteQueued = false;
        int confirmsQueued = 0;
        int busy = 0; // steps and notes running on the threads
        bool released = false;
    };
    struct SyncWork {
        qint64 taskId = 0;
        std::unique_ptr<Step> confirmation; // null: the task's pending step
    };

    void syncLoop();
    void noteLoop();
    void runStep(Lane &lane, Step &step);
    void writeNote(Lane &lane, const Note &note);
    std::shared_ptr<Lane> laneFor(qint64 taskId); // under mutex
    void settle(qint64 taskId);                     // under mutex: drop an idle released lane
    bool idle() const;                              // under mutex

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idleChanged;
    std::unordered_map<qint64, std::shared_ptr<Lane>> lanes;
    std::deque<SyncWork> syncQueue;
    std::deque<qint64> noteQueue;
    bool stopping = false;
    std::thread syncThread;
    std::thread noteThread;
};
