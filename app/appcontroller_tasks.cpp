// AppController: the engine's owner questions, the completion of finished tasks and the
// handlers of the engine's other signals, and the notifications.

#include "appcontroller.h"

#include "apppaths.h"
#include "database.h"
#include "downloadengine.h"
#include "downloadtask.h"
#include "extractor.h"
#include "extractorrunner.h"
#include "intake.h"
#include "startupsweep.h"
#include "taskcommands.h"
#include "tasklistmodel.h"
#include "torrentparse.h"
#include "trayicon.h"
#include "videopages.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QVariantMap>

#include <algorithm>
#include <utility>

namespace {

constexpr qint64 kPreviewCacheMaxAgeSeconds = 7200;
// While downloads keep finishing, the log is copied into the database at most this often.
constexpr int kWalFlushIntervalMs = 1000;

// A direct download's move between running states, whose row may wait for the others of the
// same quarter second. The queue's tasks are left out: the queue runner reads their rows.
bool savedWithOthers(const DownloadTask &task)
{
    return !task.isTorrent && task.queueId <= 0 && task.status != DownloadTask::Merging
        && DownloadTask::isRunningStatus(task.status);
}

// A finished or cancelled task keeps its row in the list after it leaves the engine: its live
// record (dates included) is cached with the final status.
void cacheFinalRecord(TaskListModel *list, qint64 id, DisplayStatus status)
{
    if (!list)
        return;
    TaskMetadata record = list->getTaskMetadata(id);
    if (record.id == 0)
        return;
    record.status = status;
    list->cacheMetadata(id, record);
}

} // namespace

QString AppController::getUniqueFilename(const QString &fileName, const QString &folder) const
{
    const QDir dir(folder);
    const auto taken = [&](const QString &name) {
        const QFileInfo file(dir.filePath(name));
        if (file.exists() || file.isSymLink())
            return true;
        return m_engine && m_engine->liveTaskUsesName(folder, name);
    };
    if (!taken(fileName))
        return fileName;
    const QFileInfo info(fileName);
    const QString base = info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    for (int n = 1; n <= 9999; ++n) {
        const QString candidate = QStringLiteral("%1 (%2)%3").arg(base, QString::number(n), suffix);
        if (!taken(candidate))
            return candidate;
    }
    return QStringLiteral("%1 (%2)%3").arg(base, QString::number(QDateTime::currentMSecsSinceEpoch()), suffix);
}

bool AppController::verifyTorrentFilesExist(const QString &source, const QString &saveFolder,
                                            const QString &fileName, const QList<int> &filePriorities) const
{
    return DownloadEngine::torrentFilesExist(source, saveFolder, fileName, filePriorities);
}

void AppController::askUrlRefresh(qint64 taskId, const QString &currentUrl, const QString &errorMessage)
{
    emit requestUrlRefresh(taskId, currentUrl, errorMessage);
}

bool AppController::isResolvingStream(qint64 taskId) const
{
    const quint64 job = m_resolveProcesses.value(taskId, 0);
    return job != 0 && m_extractorRunner && m_extractorRunner->isRunning(job);
}

QStringList AppController::torrentFolders() const
{
    QStringList folders;
    const QString root = tovaro::downloadsRoot();
    if (!root.isEmpty())
        folders << QDir(root).filePath(QStringLiteral("Torrents"));
    const QString cache = tovaro::torrentPreviewCacheFolder();
    if (!cache.isEmpty())
        folders << cache;
    return folders;
}

void AppController::sweepTorrentPreviewCache()
{
    const QString cache = tovaro::torrentPreviewCacheFolder();
    if (cache.isEmpty())
        return;
    tovaro::sweep::removeFilesOlderThan(cache, kPreviewCacheMaxAgeSeconds, QDateTime::currentDateTime());
}

void AppController::showNotification(const QString &title, const QString &message)
{
    emit notificationRequested(title, message);
    if (m_trayIcon)
        m_trayIcon->showMessage(title, message);
}

void AppController::setQuitHandler(std::function<void()> quit)
{
    m_quit = quit ? std::move(quit) : std::function<void()>([] { QCoreApplication::quit(); });
}

void AppController::onTaskFinished(qlonglong taskId, bool success)
{
    // Asked of every finish, as flushWalAfterFinish asks it: both get the same answer.
    const bool quiet = m_batchTelling.finishedQuietly(taskId);
    DownloadTask *task = m_engine ? m_engine->taskById(taskId) : nullptr;
    if (!task)
        return;

    // A fetched .torrent file (removed, never saved) and a download that is really a torrent
    // (renamed, imported and removed) go to the torrent front.
    if (finishTorrentFile(taskId, success))
        return;

    // The finished row and the history row of a download reach the disk in one synced commit,
    // before the user is told (storeCompletions() made it already for the completions of the
    // engine's turn).
    if (!m_storedCompletions.remove(taskId)) {
        const bool withHistory = success && !task->isTorrent && m_database;
        const bool together = withHistory && !m_database->inTransaction() && m_database->beginTransaction();
        if (m_database)
            m_database->saveTask(task);
        if (withHistory)
            m_database->addHistory(task->url, orchestration::historyVideoId(task->url), task->filename,
                                   task->savePath);
        if (together)
            m_database->commitTransaction();
    }
    if (success) {
        if (!task->isTorrent) {
            const QString name = task->filename;
            const QString path = task->fullPath();
            if (!reportFalseTorrentFile(*task)) {
                emit downloadCompleted(taskId, name, path);
                if (quiet) {
                    m_batchTelling.completed(name);
                    gatherBatchCompletions();
                } else {
                    showNotification(tr("Download Completed"), name);
                }
            }
            if (downloadSubtitles()) {
                // Subtitles of a video page land next to the file, named after it.
                QString page = orchestration::headersObject(task->headersJson)
                                   .value(QStringLiteral("__dm_page_url"))
                                   .toString();
                if (!isYoutubeWatchPage(page))
                    page = isYoutubeWatchPage(task->originalUrl) ? task->originalUrl : QString();
                if (!page.isEmpty()) {
                    QString outBase = path;
                    const qsizetype dot = outBase.lastIndexOf(QLatin1Char('.'));
                    const qsizetype separator =
                        std::max(outBase.lastIndexOf(QLatin1Char('/')), outBase.lastIndexOf(QLatin1Char('\\')));
                    if (dot > separator)
                        outBase.truncate(dot);
                    const QString language = subtitleLanguage();
                    qInfo().noquote() << "[AppController] DM-011: fetching subtitles for task" << taskId << "lang"
                                      << language << "page" << page;
                    fetchSubtitles(page, language, outBase, task->cookies);
                }
            }
            // A receiver may have removed the task meanwhile.
            task = m_engine->taskById(taskId);
            if (!task)
                return;
        }
        if (task->queueId >= 1) {
            emit queueTaskCompleted(taskId, task->filename, task->fullPath());
            task = m_engine->taskById(taskId);
            if (!task)
                return;
        }
        // While the start gate runs downloads (a batch, or those a restart resumes), the counts
        // are written with the others of the gathering, not once per file.
        countFinishedDownload(orchestration::statisticsBytes(*task),
                              quiet || m_startGate.busy());
    }

    const qint64 queueId = task->queueId;
    emit tasksChanged();
    processQueue();
    processTorrentQueue();

    // The end of the task's queue: a merge or a retry still running keeps it open.
    if (m_database && orchestration::queueFinished(*m_engine, m_database, queueId)) {
        const QVariantMap settings = m_database->getQueueSettings(int(queueId));
        if (!settings.isEmpty()) {
            // While task rows wait to be written the window asks instead, and the program goes on.
            if (settings.value(QStringLiteral("closeApp")).toBool() && mayLeave(WayOut::Quit)) {
                qInfo().noquote() << "[AppController] Queue" << queueId << "finished; closing the application";
                m_quit();
                return;
            }
            const int action = settings.value(QStringLiteral("postAction")).toInt();
            if (action >= 1)
                triggerQueuePostAction(action, queueId);
        }
    }
    // The global post-queue action, armed by addDownload, fires once nothing downloads or
    // waits (downloads of a batch waiting for their turn are not live yet).
    if (m_postActionArmed && !orchestration::anyLiveDownloadingOrQueued(*m_engine) && !m_startGate.busy()) {
        m_postActionArmed = false;
        triggerPostQueueAction();
    }

    task = m_engine->taskById(taskId);
    if (!task)
        return;
    cacheFinalRecord(m_taskModel, taskId, displayStatusFromWord(task->statusString()));
    m_engine->releaseTask(taskId);
}

void AppController::storeCompletions(const QList<qint64> &taskIds)
{
    if (!m_database || !m_engine)
        return;
    // Rows and history rows of every completion of the engine's turn, in one synced commit.
    // A fetched .torrent file, or a download that proves to be a torrent, goes the torrent
    // front's way on its taskFinished instead.
    const bool together = !m_database->inTransaction() && m_database->beginTransaction();
    QList<qint64> stored;
    for (const qint64 id : taskIds) {
        const DownloadTask *task = m_engine->taskById(id);
        if (!task || task->status != DownloadTask::Completed || task->transientFetch || task->isTorrent)
            continue;
        if (torrentSupportEnabled() && isTorrentFileOnDisk(task->fullPath()))
            continue;
        m_database->saveTask(task);
        m_database->addHistory(task->url, orchestration::historyVideoId(task->url), task->filename, task->savePath);
        stored.append(id);
    }
    if (together && !m_database->commitTransaction())
        return; // each is stored again on its own signals
    for (const qint64 id : std::as_const(stored)) {
        m_storedCompletions.insert(id);
        m_storedRunning.remove(id);
        m_unsavedRunningStates.remove(id);
    }
}

void AppController::onEngineTaskStateChanged(qlonglong taskId)
{
    if (DownloadTask *task = m_engine ? m_engine->taskById(taskId) : nullptr) {
        const int status = task->status;
        if (m_database && status == DownloadTask::Completed && m_storedCompletions.contains(taskId)) {
            // Stored with the others of its turn, before this announcement.
        } else if (m_database) {
            // Only a move from a running state already stored waits: the first running state of
            // a start is stored at once (the row of a new download may not exist before it).
            const bool runningMove = savedWithOthers(*task) && m_storedRunning.contains(taskId);
            if (savedWithOthers(*task))
                m_storedRunning.insert(taskId);
            else
                m_storedRunning.remove(taskId);
            if (runningMove) {
                m_unsavedRunningStates.insert(taskId);
                if (!m_runningStateTimer) {
                    m_runningStateTimer = new QTimer(this);
                    m_runningStateTimer->setSingleShot(true);
                    m_runningStateTimer->setInterval(250);
                    connect(m_runningStateTimer, &QTimer::timeout, this, &AppController::saveRunningStates);
                }
                if (!m_runningStateTimer->isActive())
                    m_runningStateTimer->start();
            } else {
                m_unsavedRunningStates.remove(taskId);
                m_database->saveTask(task);
            }
        }
        if (status == DownloadTask::Downloading && !task->transientFetch && !task->isTorrent && !task->isQueueBackground
            && !m_batchTelling.isQuiet(taskId))
            emit taskStarted(taskId);
        if (status == DownloadTask::Paused) {
            // Its stream resolution is cut loose: the extractor is killed, its reply never
            // applied.
            if (const quint64 job = m_resolveProcesses.take(taskId); job != 0 && m_extractorRunner)
                m_extractorRunner->cancel(job);
        }
        if (status == DownloadTask::Cancelled) {
            // One turn later, and only while the task is still cancelled: a task downloaded
            // again in the meantime must stay. The list's record is cached right before the
            // release: the taskUpdated that follows this state change drops any record cached
            // now.
            QTimer::singleShot(0, this, [this, taskId] {
                const DownloadTask *live = m_engine ? m_engine->taskById(taskId) : nullptr;
                if (!live || live->status != DownloadTask::Cancelled)
                    return;
                cacheFinalRecord(m_taskModel, taskId, DisplayStatus::Cancelled);
                m_engine->releaseTask(taskId);
            });
        }
    }
    noteGatedState(taskId);
    emit tasksChanged();
    processQueue();
}

void AppController::saveRunningStates()
{
    const QSet<qint64> ids = std::exchange(m_unsavedRunningStates, {});
    if (!m_database || !m_engine || ids.isEmpty())
        return;
    // Moves between running states only: a power cut may lose the last quarter second of them
    // (never a finished download, which is saved at once with a synced commit).
    const bool inTransaction = m_database->beginTransaction(Database::Sync::Deferred);
    for (const qint64 id : ids) {
        const DownloadTask *task = m_engine->taskById(id);
        if (task && savedWithOthers(*task))
            m_database->saveTask(task);
    }
    if (inTransaction && !m_database->commitTransaction())
        qWarning().noquote() << "[AppController] The running states of" << ids.size() << "downloads were not saved.";
}

void AppController::onEngineTaskRemoved(qlonglong taskId)
{
    m_batchTelling.removed(taskId);
    m_storedRunning.remove(taskId);
    m_unsavedRunningStates.remove(taskId);
    m_startGate.forget(taskId);
    if (m_startGate.release(taskId))
        startWaitingDownloadsSoon();
    if (m_database)
        m_database->deleteTask(taskId);
    emit tasksChanged();
    emit taskRemoved(taskId);
}

void AppController::onEngineTaskUpdated(qlonglong taskId)
{
    Q_UNUSED(taskId);
    emit tasksChanged();
}

void AppController::onDownloadWarning(qlonglong taskId, const QString &message)
{
    Q_UNUSED(taskId);
    showNotification(tr("Heads up"), message);
}

void AppController::flushWalAfterFinish(qlonglong taskId, bool success)
{
    Q_UNUSED(success);
    // The log of a batch's downloads is copied into the database once per gathering of their
    // finishes (their rows are already synced in the log), not after every file.
    if (m_batchTelling.finishedQuietly(taskId)) {
        m_batchTelling.checkpointWithTelling();
        gatherBatchCompletions();
        return;
    }
    if (!m_database)
        return;
    // Other downloads finishing together share one checkpoint: each would copy and sync the
    // same pages of the log again.
    if (!m_walFlushTimer) {
        m_walFlushTimer = new QTimer(this);
        m_walFlushTimer->setSingleShot(true);
        m_walFlushTimer->setInterval(kWalFlushIntervalMs);
        connect(m_walFlushTimer, &QTimer::timeout, this, [this] {
            if (m_database)
                m_database->flushWal();
        });
    }
    if (!m_walFlushTimer->isActive())
        m_walFlushTimer->start();
}
