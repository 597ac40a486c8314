// AppController: the engine's owner questions, the handlers of the engine's signals, the
// notifications and the stop of every task.

#include "appcontroller.h"

#include "apppaths.h"
#include "database.h"
#include "downloadengine.h"
#include "downloadtask.h"
#include "startupsweep.h"
#include "trayicon.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

namespace {

constexpr int kResolveKillWaitMs = 30000;
constexpr qint64 kPreviewCacheMaxAgeSeconds = 7200;

bool samePath(const QString &a, const QString &b)
{
    return QDir::cleanPath(a) == QDir::cleanPath(b);
}

} // namespace

QString AppController::getUniqueFilename(const QString &fileName, const QString &folder) const
{
    const QDir dir(folder);
    const auto taken = [&](const QString &name) {
        const QFileInfo file(dir.filePath(name));
        if (file.exists() || file.isSymLink())
            return true;
        if (m_engine) {
            for (const DownloadTask *task : m_engine->liveTasks()) {
                if (task->filename == name && samePath(task->savePath, folder))
                    return true;
            }
        }
        return false;
    };
    if (!taken(fileName))
        return fileName;
    const QFileInfo info(fileName);
    const QString base = info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    for (int n = 1; n <= 9999; ++n) {
        const QString candidate = QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(suffix);
        if (!taken(candidate))
            return candidate;
    }
    return QStringLiteral("%1 (%2)%3").arg(base).arg(QDateTime::currentMSecsSinceEpoch()).arg(suffix);
}

bool AppController::verifyTorrentFilesExist(const QString &source, const QString &saveFolder,
                                            const QString &fileName) const
{
    // The file-by-file check of a parsed .torrent comes with the torrent session; until then
    // every source is answered by its named file, as an unreadable .torrent is.
    if (source.isEmpty() || !QFileInfo(saveFolder).isDir())
        return false;
    return QFileInfo::exists(QDir(saveFolder).filePath(fileName));
}

void AppController::askUrlRefresh(qint64 taskId, const QString &currentUrl, const QString &errorMessage)
{
    emit requestUrlRefresh(taskId, currentUrl, errorMessage);
}

bool AppController::isResolvingStream(qint64 taskId) const
{
    const QProcess *process = m_resolveProcesses.value(taskId, nullptr);
    return process && process->state() != QProcess::NotRunning;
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

void AppController::stopAll()
{
    if (m_engine) {
        for (const DownloadTask *task : m_engine->liveTasks()) {
            const bool seeding = task->isTorrent && task->status == DownloadTask::Completed;
            if (!DownloadTask::isRunningStatus(task->status) && !seeding)
                continue;
            const qint64 id = task->id;
            m_engine->pauseTask(id);
            // A receiver of the state change may have released the task already.
            if (const DownloadTask *live = m_engine->taskById(id); live && m_database)
                m_database->saveTask(live);
        }
    }
    if (m_database)
        m_database->pauseActiveTasks(true, true, true);
    emit stopAllConfirmed(true, true, true);
    emit tasksChanged();
}

void AppController::onTaskFinished(qlonglong taskId, bool success)
{
    DownloadTask *task = m_engine ? m_engine->taskById(taskId) : nullptr;
    if (!task)
        return;
    if (m_database)
        m_database->saveTask(task);
    if (success)
        countFinishedDownload(task->totalBytes >= 1 ? task->totalBytes : task->downloadedBytes);
    m_engine->releaseTask(taskId);
}

void AppController::onEngineTaskStateChanged(qlonglong taskId)
{
    if (DownloadTask *task = m_engine ? m_engine->taskById(taskId) : nullptr) {
        if (m_database)
            m_database->saveTask(task);
        const int status = task->status;
        if (status == DownloadTask::Downloading && !task->transientFetch && !task->isTorrent && !task->isQueueBackground)
            emit taskStarted(taskId);
        if (status == DownloadTask::Paused) {
            if (QProcess *process = m_resolveProcesses.take(taskId)) {
                process->disconnect(this);
                if (process->state() != QProcess::NotRunning) {
                    process->kill();
                    process->waitForFinished(kResolveKillWaitMs);
                }
                process->deleteLater();
            }
        }
        if (status == DownloadTask::Cancelled) {
            // One turn later, and only while the task is still cancelled: a task downloaded
            // again in the meantime must stay.
            QTimer::singleShot(0, this, [this, taskId] {
                const DownloadTask *live = m_engine ? m_engine->taskById(taskId) : nullptr;
                if (live && live->status == DownloadTask::Cancelled)
                    m_engine->releaseTask(taskId);
            });
        }
    }
    emit tasksChanged();
}

void AppController::onEngineTaskRemoved(qlonglong taskId)
{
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
    Q_UNUSED(taskId);
    Q_UNUSED(success);
    if (m_database)
        m_database->flushWal();
}
