// AppController: the start-up clean-up before Main.qml loads, and the restore of the downloads
// an unclean end interrupted.

#include "appcontroller.h"

#include "database.h"
#include "downloadengine.h"
#include "downloadtask.h"
#include "startupsweep.h"

#include <QDebug>
#include <QList>
#include <QVariantMap>

#include <algorithm>
#include <utility>

void AppController::performStartupCleanup()
{
    m_previousUnfinishedIds.clear();
    m_previousDirectIds.clear();
    m_interruptedChecks.clear();
    sweepTorrentPreviewCache();

    // The files of a task are deleted only when the task is known not to exist: that needs
    // the database as it was (not restored or started afresh in this run) and every id.
    bool idsComplete = m_database && m_database->lastOpenOutcome() == Database::OpenOutcome::Opened;
    const auto noteQuery = [&idsComplete](bool ok) { idsComplete = idsComplete && ok; };
    bool ok = false;
    if (m_database) {
        const QList<qint64> running = m_database->loadRunningIds();
        m_previousUnfinishedIds = QSet<qint64>(running.cbegin(), running.cend());
        // A torrent stored as Resuming, or with a check asked for and not finished, was being
        // checked (a recheck the user asked for, or the check of a duplicate whose data had
        // gone) when the run ended.
        for (const qint64 id : running) {
            const QVariantMap row = m_database->loadTaskMetadata(id);
            const bool torrent = row.value(QStringLiteral("is_torrent")).toBool();
            if (torrent
                && (row.value(QStringLiteral("status")).toInt() == DownloadTask::Resuming
                    || row.value(QStringLiteral("check_pending")).toBool()))
                m_interruptedChecks.insert(id);
            if (!torrent)
                m_previousDirectIds.insert(id);
        }

        m_database->pauseActiveTasks(true, true, true);
        if (m_engine) {
            for (const DownloadTask *task : m_engine->liveTasks()) {
                if (DownloadTask::isRunningStatus(task->status))
                    m_engine->pauseTask(task->id);
            }
        }
    }

    QStringList storedFolders;
    if (m_database) {
        storedFolders = m_database->getUniqueSavePaths(&ok);
        noteQuery(ok);
    }
    const QStringList folders = tovaro::sweep::sweepFolders(defaultSaveDir(), storedFolders);

    QSet<qint64> knownIds;
    if (m_database && idsComplete) {
        // Every stored id in one query (a long history holds a hundred thousand).
        const QList<qint64> ids = m_database->loadAllTaskIds(&ok);
        noteQuery(ok);
        knownIds = QSet<qint64>(ids.cbegin(), ids.cend());
    }

    if (!idsComplete) {
        qInfo().noquote() << "[Startup Cleanup] The stored tasks are not completely known in this run;"
                          << "partial downloads are left alone";
        return;
    }
    for (const QString &folder : folders)
        tovaro::sweep::sweepSaveFolder(folder, knownIds);
}

bool AppController::hasPreviousUnfinishedDownloads() const
{
    return !m_previousUnfinishedIds.isEmpty();
}

void AppController::restorePreviousDownloads()
{
    const QSet<qint64> ids = std::exchange(m_previousUnfinishedIds, {});
    const QSet<qint64> direct = std::exchange(m_previousDirectIds, {});
    const QSet<qint64> checks = std::exchange(m_interruptedChecks, {});
    if (m_engine) {
        // Direct downloads go on a few at a time, oldest first; torrents at once (the session
        // bounds its own work).
        QList<qint64> ordered(ids.cbegin(), ids.cend());
        std::sort(ordered.begin(), ordered.end());
        // More than the gate runs at once are resumed as a started batch is: only the last
        // opens a progress window, and the others' completions are told together.
        QList<qint64> gated;
        for (const qint64 id : std::as_const(ordered)) {
            if (direct.contains(id)) {
                m_startGate.wait(id, true);
                gated.append(id);
            } else {
                m_engine->resumeTask(id);
            }
        }
        if (gated.size() > orchestration::StartGate::kAtOnce) {
            for (qsizetype i = 0; i + 1 < gated.size(); ++i)
                m_batchTelling.quiet(gated.at(i));
        }
        startWaitingDownloads();
        // A check that a quit interrupted runs again from the start.
        for (const qint64 id : checks)
            forceRecheck(id);
    }
    processQueue();
    processTorrentQueue();
    emit tasksChanged();
}
