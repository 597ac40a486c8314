// AppController: the commands the task list, the queue page and the torrent page call on
// existing tasks: delete, download again, stop, queue membership, speed totals.

#include "appcontroller.h"

#include "database.h"
#include "downloadengine.h"
#include "downloadtask.h"
#include "tasklistmodel.h"
#include "taskcommands.h"

void AppController::deleteTask(qlonglong id, bool deleteFiles)
{
    // The engine announces the removal of any id, live or not; the stored row goes on that
    // signal (onEngineTaskRemoved), and so do the files of a task that is not live.
    if (m_engine)
        m_engine->removeTask(id, deleteFiles);
    if (m_taskModel)
        m_taskModel->onTaskRemoved(id);
    emit tasksChanged();
}

void AppController::redownloadTask(qlonglong id)
{
    if (!m_engine)
        return;
    const auto uniqueName = [this](const QString &fileName, const QString &folder) {
        return getUniqueFilename(fileName, folder);
    };
    DownloadTask *task = orchestration::prepareRedownload(*m_engine, m_database, id, uniqueName);
    if (!task)
        return;
    if (m_database)
        m_database->saveTask(task);
    if (m_taskModel)
        m_taskModel->onTaskAdded(id);
    // The cancellation's release, one turn later, passes over a task that is no longer Cancelled.
    m_engine->startTask(id);
    emit tasksChanged();
}

QString AppController::humanSize(qlonglong bytes) const
{
    return DownloadTask::humanSize(bytes);
}

QString AppController::humanSpeed(qlonglong bps) const
{
    return DownloadTask::humanSpeed(double(bps));
}

qlonglong AppController::totalTorrentDownloadSpeed() const
{
    return m_engine ? orchestration::totalTorrentDownloadSpeed(*m_engine) : 0;
}

qlonglong AppController::totalTorrentUploadSpeed() const
{
    return m_engine ? orchestration::totalTorrentUploadSpeed(*m_engine) : 0;
}

void AppController::stopAll()
{
    stopTasks(true, true, true);
}

void AppController::stopCategories(bool stopHome, bool stopQueue, bool stopTorrent)
{
    if (!stopHome && !stopQueue && !stopTorrent)
        stopHome = stopQueue = stopTorrent = true;
    stopTasks(stopHome, stopQueue, stopTorrent);
}

void AppController::stopTasks(bool home, bool queue, bool torrent)
{
    // Stopping the queue category switches the queue off first, so no pass starts its tasks again.
    if (queue)
        setQueueActive(false);
    // Links of a batch still being added become rows first, so that the stop reaches them too
    // (else they would be added and started after it). Direct downloads waiting for their turn
    // stay where the stop leaves them (paused), and a later run of theirs is the user's own.
    if (home) {
        addWaitingLinksNow();
        for (const qint64 id : m_startGate.dropWaiting())
            m_batchTelling.leave(id);
    }
    QList<qint64> storedPaused;
    if (m_engine)
        storedPaused = orchestration::pauseCategories(*m_engine, m_database, home, queue, torrent);
    else if (m_database)
        storedPaused = m_database->pauseActiveTasks(home, queue, torrent);
    // The rows the store paused without the engine (downloads of a batch waiting for their turn,
    // rows stored running) are shown as stored: the list takes each record afresh.
    for (const qint64 id : std::as_const(storedPaused)) {
        m_batchTelling.leave(id);
        if (m_taskModel)
            m_taskModel->onTaskStateChanged(id);
    }
    emit stopAllConfirmed(home, queue, torrent);
    emit tasksChanged();
}

void AppController::setTaskQueue(qlonglong taskId, int queueId)
{
    if (!m_engine)
        return;
    if (orchestration::setTaskQueue(*m_engine, m_database, taskId, queueId) == orchestration::EditResult::NotFound)
        return;
    // The list's record of the task follows (its category changed).
    if (m_taskModel)
        m_taskModel->onTaskStateChanged(taskId);
    emit tasksChanged();
}

void AppController::queueTask(qlonglong id)
{
    if (!m_engine)
        return;
    switch (orchestration::queueTask(*m_engine, m_database, id)) {
    case orchestration::EditResult::NotFound:
    case orchestration::EditResult::Unchanged:
        return;
    case orchestration::EditResult::Live:
        // A live task's new status is announced as the engine announces its own changes.
        emit m_engine->taskStateChanged(id);
        emit m_engine->taskUpdated(id);
        break;
    case orchestration::EditResult::Stored:
        if (m_taskModel)
            m_taskModel->onTaskStateChanged(id);
        break;
    }
    emit tasksChanged();
    processQueue();
}

QVariantList AppController::loadQueues() const
{
    return m_database ? m_database->getQueues() : QVariantList();
}
