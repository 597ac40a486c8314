#pragma once
// The download queue runner: which queued tasks transfer. While the queue is on it runs one
// group (one playlist name) at a time, starts that group's waiting tasks in queue order up to
// the simultaneous-download limit and pauses the running tasks of every other group, keeping
// their ids so they run again on their group's turn or when the queue is switched on again.
// GUI thread only. The on/off state and the limit live in the caller's settings; this object
// keeps the in-memory state (the busy flag, the chosen group, the ids it paused).

#include <QList>
#include <QSet>
#include <QString>
#include <QtGlobal>

#include <optional>

class Database;
class DownloadEngine;

namespace orchestration {

// One task of a pass's pool.
struct QueueEntry {
    qint64 id = 0;
    QString group;  // the playlist name; empty and missing are the same group
    int queueOrder = 0;
    int status = 0; // DownloadTask::Status
    bool live = false;
};

// Queue order ascending, ties by id ascending.
void sortQueueEntries(QList<QueueEntry> &entries);

class QueueRunner
{
public:
    explicit QueueRunner(DownloadEngine &engine);

    // The database is optional: without it only the live tasks count.
    void setDatabase(Database *db) { m_db = db; }

    // One pass with the stored limit (below 1 means 9999). The caller has checked that the
    // queue is on. A call made while a pass (or an edit below) runs is dropped. The group that
    // runs is the chosen folder's, else the first entry's; when the user paused every task of
    // that group, the group of the first entry that can run takes the turn and keeps it until
    // it is done or paused by the user, or until the user starts a task of that first group by
    // hand.
    void process(int storedLimit);

    // Forgets the chosen group (and the group that took the turn) and turns every Paused queue
    // task, live or stored, back to Queued.
    void requeuePaused();
    // Makes `folder` the running group (forgetting the group that took the turn) and turns its
    // Failed or Paused live tasks and its Paused stored rows back to Queued.
    void chooseFolder(const QString &folder);
    // Switching on: the tasks this runner paused (by rotation or at a switch-off) become Queued
    // and the set is emptied; one that has finished (Completed, Failed, Cancelled) since, or
    // whose row is gone, keeps its status.
    void switchedOn();
    // Switching off: every running queue task is paused and remembered; the tasks already
    // waiting for their group's turn stay remembered, so switching on requeues them too.
    void switchedOff();

    // Takes every task out of the queue (running ones paused, unfinished ones left Paused;
    // rows, history and files kept) with the busy flag held throughout, so no pass starts a
    // waiting task of the queue meanwhile. The ids taken out are forgotten and returned.
    QList<qint64> clear();

    // Pauses every unfinished queued task of `group` (running ones through the engine, waiting
    // ones, live or stored, set Paused and saved) with the busy flag held throughout, so no pass
    // starts one of them meanwhile; none of them stays one this runner paused, so no later pass
    // resumes them.
    void pauseGroup(const QString &group);

    // A task left the queue: it is no longer one this runner paused.
    void forget(qint64 id) { m_pausedByQueue.remove(id); }

    bool busy() const { return m_busy; }
    QString activeFolder() const { return m_activeFolder; }
    const QSet<qint64> &pausedByQueue() const { return m_pausedByQueue; }

private:
    // Sets a live task's status (announced with the engine's signals) and saves it.
    void setLiveStatus(qint64 id, int status);
    // Loads a stored task, gives it `status`, saves it; false when there is no such row.
    bool setStoredStatus(qint64 id, int status);
    QList<QueueEntry> buildPool() const;

    DownloadEngine &m_engine;
    Database *m_db = nullptr;
    bool m_busy = false;
    QString m_activeFolder;
    // The group that took the turn from a group the user paused; empty is the group of the
    // tasks without a playlist name, hence the optional.
    std::optional<QString> m_standInGroup;
    QSet<qint64> m_pausedByQueue;
};

} // namespace orchestration
