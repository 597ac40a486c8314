#include "queuerunner.h"

#include "database.h"
#include "downloadengine.h"
#include "downloadtask.h"
#include "queueedits.h"

#include <QVariantMap>

#include <algorithm>
#include <memory>
#include <utility>

namespace orchestration {

namespace {

constexpr int kUnlimited = 9999;

// Holds the busy flag for an edit or a pass: the engine's state-change signals reach the
// controller synchronously, and the passes they ask for are dropped meanwhile.
class BusyGuard
{
public:
    explicit BusyGuard(bool &flag) : m_flag(flag) { m_flag = true; }
    ~BusyGuard() { m_flag = false; }
    BusyGuard(const BusyGuard &) = delete;
    BusyGuard &operator=(const BusyGuard &) = delete;

private:
    bool &m_flag;
};

bool isFinished(int status)
{
    return status == DownloadTask::Completed || status == DownloadTask::Failed || status == DownloadTask::Cancelled;
}

} // namespace

void sortQueueEntries(QList<QueueEntry> &entries)
{
    std::sort(entries.begin(), entries.end(), [](const QueueEntry &a, const QueueEntry &b) {
        if (a.queueOrder != b.queueOrder)
            return a.queueOrder < b.queueOrder;
        return a.id < b.id;
    });
}

QueueRunner::QueueRunner(DownloadEngine &engine) : m_engine(engine) {}

QList<QueueEntry> QueueRunner::buildPool() const
{
    QList<QueueEntry> pool;
    // Every live id, whatever its status: the stale row of a live finished task is not pooled.
    QSet<qint64> live;
    // The live table itself, not a copy of it: a pass runs after every state change.
    for (const DownloadTask *task : std::as_const(m_engine.tasks)) {
        live.insert(task->id);
        if (task->queueId <= 0 || isFinished(task->status))
            continue;
        pool.append({task->id, task->playlistName, task->queueOrder, task->status, true});
    }
    if (m_db) {
        const QList<Database::QueuePassRow> rows = m_db->loadQueuePassRows();
        pool.reserve(pool.size() + rows.size());
        for (const Database::QueuePassRow &row : rows) {
            if (!live.contains(row.id))
                pool.append({row.id, row.playlistName, row.queueOrder, row.status, false});
        }
    }
    return pool;
}

void QueueRunner::process(int storedLimit)
{
    if (m_busy)
        return;
    const BusyGuard guard(m_busy);
    const int limit = storedLimit < 1 ? kUnlimited : storedLimit;

    QList<QueueEntry> pool = buildPool();
    if (pool.isEmpty()) {
        m_standInGroup.reset();
        return;
    }
    sortQueueEntries(pool);

    const auto canRun = [this](const QueueEntry &e) {
        return e.status != DownloadTask::Paused || m_pausedByQueue.contains(e.id);
    };
    const auto groupHas = [&pool](const QString &group, const auto &test) {
        return std::any_of(pool.cbegin(), pool.cend(), [&](const QueueEntry &e) { return e.group == group && test(e); });
    };
    const auto isRunning = [](const QueueEntry &e) { return DownloadTask::isRunningStatus(e.status); };
    const bool folderPresent = !m_activeFolder.isEmpty()
        && std::any_of(pool.cbegin(), pool.cend(), [this](const QueueEntry &e) { return e.group == m_activeFolder; });
    if (!folderPresent)
        m_activeFolder.clear();
    const QString first = folderPresent ? m_activeFolder : pool.first().group;

    // A group whose every entry the user paused has nothing to run: the turn passes to the group
    // of the first entry that can run, so the queue never idles while an entry waits. That
    // group keeps the turn until it is done or the user paused it as well: a task put into the
    // queue meanwhile (it waits at the end) or requeued does not take it back, only a task of
    // the group ahead that the user starts by hand does. The chosen folder keeps its name
    // meanwhile.
    QString current = first;
    if (m_standInGroup && *m_standInGroup != first && groupHas(*m_standInGroup, canRun)
        && !groupHas(first, isRunning)) {
        current = *m_standInGroup;
    } else if (groupHas(first, canRun)) {
        m_standInGroup.reset();
    } else if (const auto runnable = std::find_if(pool.cbegin(), pool.cend(), canRun); runnable != pool.cend()) {
        current = runnable->group;
        m_standInGroup = current;
    } else {
        m_standInGroup.reset();
    }

    // The other groups' running tasks wait for their turn.
    for (const QueueEntry &entry : std::as_const(pool)) {
        if (entry.group == current || !DownloadTask::isRunningStatus(entry.status))
            continue;
        if (m_engine.taskById(entry.id)) {
            m_engine.pauseTask(entry.id);
            m_pausedByQueue.insert(entry.id);
        } else if (!entry.live && setStoredStatus(entry.id, DownloadTask::Paused)) {
            m_pausedByQueue.insert(entry.id);
        }
    }

    int running = 0;
    for (const QueueEntry &entry : std::as_const(pool)) {
        if (entry.group == current && DownloadTask::isRunningStatus(entry.status))
            ++running;
    }

    for (const QueueEntry &entry : std::as_const(pool)) {
        if (running >= limit)
            break;
        if (entry.group != current || DownloadTask::isRunningStatus(entry.status))
            continue;
        if (entry.status != DownloadTask::Queued && !m_pausedByQueue.contains(entry.id))
            continue;
        m_pausedByQueue.remove(entry.id);
        if (entry.live)
            m_engine.resumeTask(entry.id);
        else
            m_engine.startTask(entry.id);
        ++running;
    }
}

void QueueRunner::setLiveStatus(qint64 id, int status)
{
    DownloadTask *task = m_engine.taskById(id);
    if (!task)
        return;
    task->status = status;
    if (m_db)
        m_db->saveTask(task);
    emit m_engine.taskStateChanged(id);
    emit m_engine.taskUpdated(id);
}

bool QueueRunner::setStoredStatus(qint64 id, int status)
{
    if (!m_db)
        return false;
    const std::unique_ptr<DownloadTask> task(m_db->loadTask(id));
    if (!task)
        return false;
    task->status = status;
    m_db->saveTask(task.get());
    return true;
}

void QueueRunner::requeuePaused()
{
    const BusyGuard guard(m_busy);
    m_activeFolder.clear();
    m_standInGroup.reset();
    QList<qint64> ids;
    for (const DownloadTask *task : m_engine.liveTasks()) {
        if (task->queueId > 0 && task->status == DownloadTask::Paused)
            ids << task->id;
    }
    for (const qint64 id : std::as_const(ids))
        setLiveStatus(id, DownloadTask::Queued);
    if (!m_db)
        return;
    const QVariantList rows = m_db->loadActiveQueue(-1);
    for (const QVariant &value : rows) {
        const QVariantMap row = value.toMap();
        const qint64 id = row.value(QStringLiteral("id")).toLongLong();
        if (row.value(QStringLiteral("statusCode")).toInt() == DownloadTask::Paused && !m_engine.taskById(id))
            setStoredStatus(id, DownloadTask::Queued);
    }
}

void QueueRunner::chooseFolder(const QString &folder)
{
    const BusyGuard guard(m_busy);
    m_activeFolder = folder;
    m_standInGroup.reset();
    QSet<qint64> seen;
    QList<qint64> ids;
    for (const DownloadTask *task : m_engine.liveTasks()) {
        if (task->playlistName != folder)
            continue;
        seen.insert(task->id);
        if (task->status == DownloadTask::Failed || task->status == DownloadTask::Paused)
            ids << task->id;
    }
    for (const qint64 id : std::as_const(ids))
        setLiveStatus(id, DownloadTask::Queued);
    if (!m_db)
        return;
    const QVariantList rows = m_db->loadActiveQueue(-1);
    for (const QVariant &value : rows) {
        const QVariantMap row = value.toMap();
        const qint64 id = row.value(QStringLiteral("id")).toLongLong();
        if (row.value(QStringLiteral("playlistName")).toString() != folder || seen.contains(id))
            continue;
        if (row.value(QStringLiteral("statusCode")).toInt() == DownloadTask::Paused)
            setStoredStatus(id, DownloadTask::Queued);
    }
}

void QueueRunner::switchedOn()
{
    const BusyGuard guard(m_busy);
    QList<qint64> ids;
    for (const DownloadTask *task : m_engine.liveTasks()) {
        if (task->queueId > 0 && task->status == DownloadTask::Paused && m_pausedByQueue.contains(task->id))
            ids << task->id;
    }
    for (const qint64 id : std::as_const(ids)) {
        m_pausedByQueue.remove(id);
        setLiveStatus(id, DownloadTask::Queued);
    }
    if (m_db) {
        const QSet<qint64> rest = std::exchange(m_pausedByQueue, {});
        for (const qint64 id : rest) {
            // A remembered task that is live but no longer Paused (the user started it, or it
            // finished) keeps its status.
            if (m_engine.taskById(id))
                continue;
            // So does one that finished and left memory since (the user resumed it by hand):
            // requeued it would download again. A row that is gone stays gone.
            const std::unique_ptr<DownloadTask> task(m_db->loadTask(id));
            if (!task || isFinished(task->status))
                continue;
            task->status = DownloadTask::Queued;
            m_db->saveTask(task.get());
        }
    }
    m_pausedByQueue.clear();
}

QList<qint64> QueueRunner::clear()
{
    // No pass may run while the queue is taken apart: every pause below reports its state
    // change at once, and a pass then would start the next waiting tasks of the queue.
    const BusyGuard guard(m_busy);
    const QList<qint64> ids = clearQueue(m_engine, m_db);
    for (const qint64 id : ids)
        m_pausedByQueue.remove(id);
    return ids;
}

void QueueRunner::pauseGroup(const QString &group)
{
    // Every pause below reports its state change at once; a pass then would start the group's
    // next waiting task (or resume one it remembered) while the group is being paused.
    const BusyGuard guard(m_busy);
    const QList<qint64> ids = groupQueueIds(m_engine, m_db, group);
    for (const qint64 id : ids)
        m_pausedByQueue.remove(id);
    for (const qint64 id : ids) {
        if (const DownloadTask *task = m_engine.taskById(id)) {
            if (DownloadTask::isRunningStatus(task->status)) {
                m_engine.pauseTask(id);
                // A receiver of the state change may have released the task already.
                if (const DownloadTask *paused = m_engine.taskById(id); paused && m_db)
                    m_db->saveTask(paused);
            } else if (task->status == DownloadTask::Queued) {
                setLiveStatus(id, DownloadTask::Paused);
            }
            continue;
        }
        if (!m_db)
            continue;
        const std::unique_ptr<DownloadTask> stored(m_db->loadTask(id));
        if (stored && !isFinished(stored->status) && stored->status != DownloadTask::Paused) {
            stored->status = DownloadTask::Paused;
            m_db->saveTask(stored.get());
        }
    }
}

void QueueRunner::switchedOff()
{
    const BusyGuard guard(m_busy);
    QList<qint64> ids;
    for (const DownloadTask *task : m_engine.liveTasks()) {
        if (task->queueId > 0 && DownloadTask::isRunningStatus(task->status))
            ids << task->id;
    }
    for (const qint64 id : std::as_const(ids)) {
        m_pausedByQueue.insert(id);
        m_engine.pauseTask(id);
        // A receiver of the state change may have released the task already.
        if (const DownloadTask *task = m_engine.taskById(id); task && m_db)
            m_db->saveTask(task);
    }
}

} // namespace orchestration
