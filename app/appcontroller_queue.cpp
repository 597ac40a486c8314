// AppController: the download queue: the runner's passes and switches, the limit, the queue
// page's rows and its edits of membership and order, and the queue records of the database.

#include "appcontroller.h"

#include "database.h"
#include "downloadengine.h"
#include "downloadtask.h"
#include "queueedits.h"
#include "queuerunner.h"
#include "tasklistmodel.h"

#include <QSettings>
#include <QTimer>

namespace {

// The timer is the fallback. Most changes to the queue call processQueue() themselves and do not
// wait the 20 seconds.
constexpr int kQueuePassIntervalMs = 20000;

// The stored value is the queue's on/off state: queueActive() reads it back, and no member holds a
// copy here.
const QString queueActiveKey = QStringLiteral("queue/queueActive");
const QString maxSimultaneousKey = QStringLiteral("queue/maxSimultaneousDownloads");

} // namespace

void AppController::createQueueRunner()
{
    // The engine is dereferenced here, so it must have been created before this call.
    m_queueRunner = new orchestration::QueueRunner(*m_engine);
    // A database that did not open is passed on as null, so the runner works without one.
    m_queueRunner->setDatabase(m_databaseOpened ? m_database : nullptr);
    m_queueTimer = new QTimer(this);
    m_queueTimer->setInterval(kQueuePassIntervalMs);
    connect(m_queueTimer, &QTimer::timeout, this, &AppController::processQueue);
    m_queueTimer->start();
    createScheduler();
}

bool AppController::queueActive() const
{
    return setting(queueActiveKey, false).toBool();
}

int AppController::maxSimultaneousDownloads() const
{
    return setting(maxSimultaneousKey, 2).toInt();
}

bool AppController::queueRunnerBusy() const
{
    return m_queueRunner && m_queueRunner->busy();
}

QString AppController::activeQueueFolder() const
{
    return m_queueRunner ? m_queueRunner->activeFolder() : QString();
}

QSet<qint64> AppController::pausedByQueue() const
{
    return m_queueRunner ? m_queueRunner->pausedByQueue() : QSet<qint64>();
}

void AppController::processQueue()
{
    // These checks let any caller ask for a pass at any time: nothing happens while the queue is
    // off, and no pass starts inside one that is still running.
    if (!m_queueRunner || !queueActive() || m_queueRunner->busy())
        return;
    // The limit is read at each pass, so a change takes effect from the next one.
    m_queueRunner->process(maxSimultaneousDownloads());
}

void AppController::startQueue(int queueId)
{
    // Every caller passes 0: all queues are started alike.
    Q_UNUSED(queueId);
    // Must be written before processQueue(), which reads it and would return at once if the queue
    // were still off.
    QSettings().setValue(queueActiveKey, true);
    emit queueActiveChanged();
    if (m_queueRunner)
        m_queueRunner->requeuePaused();
    processQueue();
    emit tasksChanged();
}

void AppController::startFolder(const QString &folderName)
{
    if (folderName.isEmpty())
        return;
    QSettings().setValue(queueActiveKey, true);
    emit queueActiveChanged();
    // The folder is chosen before the pass below, so that pass already knows it.
    if (m_queueRunner)
        m_queueRunner->chooseFolder(folderName);
    emit tasksChanged();
    processQueue();
}

void AppController::stopQueue(int queueId)
{
    Q_UNUSED(queueId);
    setQueueActive(false);
}

void AppController::setQueueActive(bool active)
{
    // Written first because processQueue() at the end depends on it: after switching off, that
    // call returns without a pass.
    QSettings().setValue(queueActiveKey, active);
    emit queueActiveChanged();
    if (m_queueRunner) {
        if (active)
            m_queueRunner->switchedOn();
        else
            m_queueRunner->switchedOff();
    }
    processQueue();
    emit tasksChanged();
}

void AppController::setMaxSimultaneousDownloads(int limit)
{
    QSettings settings;
    if (settings.value(maxSimultaneousKey, 2).toInt() == limit)
        return;
    settings.setValue(maxSimultaneousKey, limit);
    // Writes the limit to permanent storage now instead of leaving it to the settings object's
    // later write.
    settings.sync();
    emit maxSimultaneousDownloadsChanged();
    // With a raised limit, further tasks can start now rather than at the next timer tick.
    processQueue();
    emit tasksChanged();
}

QVariantList AppController::getQueuedDownloads(int limit)
{
    if (!m_engine)
        return {};
    // Runs before the rows are built so that they carry any newly found series. This read can
    // therefore write to the database, though at most once in five seconds.
    detectAndApplySeriesGrouping();
    return orchestration::queuedDownloadRows(*m_engine, m_database, limit);
}

QVariantList AppController::getQueueTasks(int queueId)
{
    if (!m_engine)
        return {};
    detectAndApplySeriesGrouping();
    return orchestration::queueTaskRows(*m_engine, queueId);
}

void AppController::moveTaskInQueue(qlonglong taskId, int direction)
{
    // An edit that the helper reports as not done sends no signal.
    if (!m_engine || !orchestration::moveTaskInQueue(*m_engine, m_database, taskId, direction))
        return;
    emit tasksChanged();
}

// Removing and adding the id again makes the model take the row anew. With `exists` false, only
// the removal happens.
void AppController::reannounceRow(qint64 id, bool exists)
{
    if (!m_taskModel)
        return;
    m_taskModel->onTaskRemoved(id);
    if (exists)
        m_taskModel->onTaskAdded(id);
}

void AppController::removeFromQueue(qlonglong id)
{
    bool found = false;
    if (m_engine)
        found = orchestration::removeFromQueue(*m_engine, m_database, id);
    // The runner drops its record of the task before the pass below, so that pass does not act on
    // an id that has left the queue.
    if (found && m_queueRunner)
        m_queueRunner->forget(id);
    // Out of the queue the task is a Paused direct download: its row comes back for HOME.
    reannounceRow(id, found);
    emit tasksChanged();
    processQueue();
}

void AppController::clearQueue()
{
    if (!m_engine || !m_database || !m_queueRunner)
        return;
    const QList<qint64> ids = m_queueRunner->clear();
    // The tasks outlive the clearing, so their rows are announced again rather than just removed.
    for (const qint64 id : ids)
        reannounceRow(id, true);
    emit tasksChanged();
}

void AppController::removeFolderFromQueue(const QString &folderName)
{
    if (folderName.isEmpty() || !m_engine)
        return;
    // The ids are gathered into a list of their own first, so removing tasks does not disturb the
    // loop.
    const QList<qint64> ids = orchestration::groupQueueIds(*m_engine, m_database, folderName);
    for (const qint64 id : ids) {
        // Forgotten before the removal, so the runner does not hold the id of a task that is gone.
        if (m_queueRunner)
            m_queueRunner->forget(id);
        m_engine->removeTask(id, false);
    }
    emit tasksChanged();
    processQueue();
}

void AppController::pauseFolder(const QString &folderName)
{
    if (folderName.isEmpty() || !m_queueRunner)
        return;
    m_queueRunner->pauseGroup(folderName);
    emit tasksChanged();
    // Gives tasks outside the paused group a chance to start at once.
    processQueue();
}

void AppController::removeFolderHistory(const QString &folderName)
{
    if (folderName.isEmpty() || !m_engine)
        return;
    const QList<qint64> ids = orchestration::groupHistoryIds(*m_engine, m_database, folderName);
    for (const qint64 id : ids) {
        // A finished task may still be known to the runner, so the same order applies as in
        // removeFolderFromQueue(): forget first, then remove.
        if (m_queueRunner)
            m_queueRunner->forget(id);
        m_engine->removeTask(id, false);
    }
    emit tasksChanged();
}

bool AppController::saveQueue(int id, const QVariantMap &settings)
{
    return m_database && m_database->saveQueue(id, settings);
}

bool AppController::createQueue(const QString &name)
{
    return m_database && m_database->createQueue(name);
}

bool AppController::deleteQueue(int id)
{
    // The live tasks are touched only after the database has deleted the queue, so a failed
    // deletion leaves them where they were.
    if (!m_database || !m_database->deleteQueue(id))
        return false;
    if (m_engine) {
        // Live tasks still carry the deleted queue's id in memory. Moving them to queue 1 keeps
        // them in the rows that getQueueTasks() asks for by queue id.
        for (DownloadTask *task : m_engine->liveTasks()) {
            if (task->queueId == id)
                task->queueId = 1;
        }
    }
    return true;
}

QVariantList AppController::getFolderStatistics()
{
    return m_database ? m_database->getFolderStatistics() : QVariantList();
}
