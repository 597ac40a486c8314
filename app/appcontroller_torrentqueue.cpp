// AppController: torrents into the engine. The torrent settings handed to the engine, the start
// of a torrent the user confirmed, the torrent queue (how many download at once) and the forced
// recheck.

#include "appcontroller.h"

#include "database.h"
#include "downloadengine.h"
#include "downloadtask.h"

#include <QDebug>

#include <QSet>

#include <algorithm>
#include <utility>

namespace {

// These statuses occupy one of the maxActiveTorrents places. Any other, such as Queued or Paused,
// leaves the place free, so a new status for a running torrent must be added here or the limit
// will be exceeded.
bool isActiveTorrentStatus(int status)
{
    return status == DownloadTask::Preparing || status == DownloadTask::Downloading
           || status == DownloadTask::Reconnecting || status == DownloadTask::Resuming
           || status == DownloadTask::Merging;
}

} // namespace

void AppController::connectTorrentFront()
{
    if (!m_engine)
        return;
    // Tests and benchmarks run torrents on loopback only (no discovery, no outside traffic): the
    // headless test mode always, the full program when the test-only environment variable
    // "TOVARO_TORRENT_LOOPBACK_ONLY" is set (any value). Users keep the session's defaults.
    if (m_headless || qEnvironmentVariableIsSet("TOVARO_TORRENT_LOOPBACK_ONLY"))
        m_engine->setTorrentLoopbackOnly(true);
    // The current values are pushed once by hand, since the signals connected below report only
    // later changes.
    applyTorrentSettings();
    connect(this, &AppController::torrentSupportEnabledChanged, this, &AppController::applyTorrentSettings);
    connect(this, &AppController::torrentUploadLimitEnabledChanged, this, &AppController::applyTorrentSettings);
    connect(this, &AppController::torrentUploadLimitKBpsChanged, this, &AppController::applyTorrentSettings);
    connect(this, &AppController::torrentUploadBoostSeedingChanged, this, &AppController::applyTorrentSettings);
    connect(this, &AppController::disableSeedingChanged, this, [this] {
        if (!m_engine)
            return;
        if (disableSeeding())
            m_engine->pauseAllCompletedTorrents();
        else
            m_engine->resumeAllCompletedTorrents();
    });
    // A raised limit can start waiting torrents at once. A lowered one stops nothing:
    // processTorrentQueue just starts no more until enough have ended.
    connect(this, &AppController::maxActiveTorrentsChanged, this, &AppController::processTorrentQueue);
}

void AppController::applyTorrentSettings()
{
    if (!m_engine)
        return;
    // The setting is in KB/s and the engine gets bytes, so 500 becomes 512000. Widening to qint64
    // before multiplying avoids an int overflow, which would begin at 2097152 KB/s.
    m_engine->setTorrentUploadLimit(torrentUploadLimitEnabled() ? qint64(torrentUploadLimitKBps()) * 1024 : 0);
    m_engine->setTorrentUploadBoostSeeding(torrentUploadBoostSeeding());
    m_engine->setTorrentSupportEnabled(torrentSupportEnabled());
}

qlonglong AppController::startTorrentDownload(const QString &torrentPathOrMagnet, const QString &savePath,
                                              const QVariantList &selectedFileIndices, bool sequential,
                                              bool forceFresh, bool autoStart, bool queueIt)
{
    // Marks the listed files with 4 and leaves the others at 0. With three files and the indices
    // 0, 2 and 7 the result is 4, 0, 4; an index out of range or not a number is skipped.
    const auto choose = [&selectedFileIndices](QList<int> &priorities) {
        for (const QVariant &value : selectedFileIndices) {
            bool ok = false;
            const int index = value.toInt(&ok);
            if (ok && index >= 0 && index < priorities.size())
                priorities[index] = 4;
        }
    };
    return startConfirmedTorrent(torrentPathOrMagnet, savePath, choose, sequential, forceFresh, autoStart, queueIt);
}

qlonglong AppController::startChosenTorrentDownload(const QString &torrentPathOrMagnet, const QString &savePath,
                                                    const QByteArray &chosenFiles, bool sequential, bool forceFresh,
                                                    bool autoStart, bool queueIt)
{
    // Takes one byte per file, where any value but zero means chosen. Only the shorter length is
    // walked, so files beyond the end of chosenFiles stay at 0.
    const auto choose = [&chosenFiles](QList<int> &priorities) {
        const qsizetype count = std::min(priorities.size(), chosenFiles.size());
        for (qsizetype index = 0; index < count; ++index) {
            if (chosenFiles.at(index) != 0)
                priorities[index] = 4;
        }
    };
    return startConfirmedTorrent(torrentPathOrMagnet, savePath, choose, sequential, forceFresh, autoStart, queueIt);
}

qlonglong AppController::startConfirmedTorrent(const QString &torrentPathOrMagnet, const QString &savePath,
                                               const std::function<void(QList<int> &)> &choose, bool sequential,
                                               bool forceFresh, bool autoStart, bool queueIt)
{
    // The caller can tell the refusals apart: -1 for a pledge not accepted, 0 for torrent support
    // switched off or no engine. Otherwise the engine's id is returned.
    if (!pledgeAccepted())
        return -1;
    if (!torrentSupportEnabled() || !m_engine)
        return 0;
    const QString c = cleanTorrentPathOrMagnet(torrentPathOrMagnet);

    QList<int> priorities;
    // A magnet link has no file list yet, so its priorities stay empty and choose is never called;
    // the same holds for a file without a summary.
    if (!c.startsWith(QLatin1String("magnet:"), Qt::CaseInsensitive)) {
        // Read once with the import dialog's details.
        if (const TorrentSummary *summary = torrentSummary(c)) {
            priorities = QList<int>(summary->fileCount, 0);
            choose(priorities);
        }
    }

    const QString saveDir = resolveSavePath(QString(), savePath, true);
    const int limit = maxActiveTorrents();
    // An explicit wish to queue wins even without autoStart. Otherwise a torrent waits only if it
    // would start now and the places are taken: with a limit of 3 and 3 active it is queued, with
    // a limit of 0 it never is.
    const bool queued = queueIt || (autoStart && limit > 0 && activeTorrentCount() >= limit);
    bool created = false;
    const qint64 id = m_engine->addTorrentTask(c, saveDir, autoStart && !queued, priorities, sequential, forceFresh,
                                               &created);
    // Without created the id may belong to a task that was there before, so its status and its
    // queue entry are left alone.
    if (DownloadTask *task = created ? m_engine->taskById(id) : nullptr) {
        const int before = task->status;
        if (queued) {
            task->status = DownloadTask::Queued;
            m_queuedTorrents.insert(id);
        } else if (!autoStart) {
            task->status = DownloadTask::Paused;
        }
        if (m_database)
            m_database->saveTask(task);
        // Signals go out after the save and only if the status differs from the one addTorrentTask
        // gave.
        if (task->status != before) {
            emit m_engine->taskStateChanged(id);
            emit m_engine->taskUpdated(id);
        }
        qDebug().noquote() << "[Torrent Log] Torrent Added:" << task->filename << "(ID:" << id << ")"
                           << (queued ? "[queued]" : "");
    }
    emit tasksChanged();
    return id;
}

int AppController::activeTorrentCount() const
{
    if (!m_engine)
        return 0;
    int count = 0;
    for (const DownloadTask *task : m_engine->liveTasks()) {
        if (task->isTorrent && isActiveTorrentStatus(task->status))
            ++count;
    }
    return count;
}

bool AppController::holdTorrentOverLimit(qint64 taskId)
{
    DownloadTask *task = m_engine ? m_engine->taskById(taskId) : nullptr;
    const int limit = maxActiveTorrents();
    // True tells the caller that the torrent now waits and must not be started. A limit below 1
    // means no limit, so nothing is held back then.
    if (!task || !task->isTorrent || limit < 1 || activeTorrentCount() < limit)
        return false;
    // It waits for a free place like a torrent started over the limit.
    m_queuedTorrents.insert(taskId);
    setTorrentStatus(task, DownloadTask::Queued);
    return true;
}

void AppController::setTorrentStatus(DownloadTask *task, int status)
{
    // The id is copied because a receiver of the first signal may drop the task, after which the
    // pointer must not be read. Callers must pass a live task and have an engine.
    const qint64 id = task->id;
    task->status = status;
    if (m_database)
        m_database->saveTask(task);
    emit m_engine->taskStateChanged(id);
    emit m_engine->taskUpdated(id);
    emit tasksChanged();
}

void AppController::processTorrentQueue()
{
    if (!m_engine)
        return;
    const int limit = maxActiveTorrents();
    if (limit < 1) {
        if (m_queuedTorrents.isEmpty())
            return;
        // The set is emptied before the first start, so a nested call during startTask finds
        // nothing left to start twice.
        const QSet<qint64> ids = std::exchange(m_queuedTorrents, {});
        QList<qint64> sorted(ids.cbegin(), ids.cend());
        std::sort(sorted.begin(), sorted.end());
        for (const qint64 id : std::as_const(sorted)) {
            const DownloadTask *task = m_engine->taskById(id);
            if (task && task->status == DownloadTask::Queued)
                m_engine->startTask(id);
        }
        emit tasksChanged();
        return;
    }
    // Counting the running torrents walks every live task: only when one is waiting.
    if (m_queuedTorrents.isEmpty())
        return;
    const int active = activeTorrentCount();
    if (active >= limit)
        return;
    QList<qint64> candidates;
    // The status is checked along with the set, so a torrent that was paused or started by other
    // means since it was queued is passed over.
    for (const DownloadTask *task : m_engine->liveTasks()) {
        if (task->isTorrent && task->status == DownloadTask::Queued && m_queuedTorrents.contains(task->id))
            candidates << task->id;
    }
    // Lower ids go first, which gives a fixed order whatever the order of the live list.
    std::sort(candidates.begin(), candidates.end());
    int started = 0;
    for (const qint64 id : std::as_const(candidates)) {
        // The active count is taken once, and started stands for those launched since. With a
        // limit of 3 and 1 active, two candidates are started and the rest stay in the set.
        if (started >= limit - active)
            break;
        m_queuedTorrents.remove(id);
        m_engine->startTask(id);
        ++started;
    }
    if (started > 0)
        emit tasksChanged();
}

void AppController::forceRecheck(qlonglong id)
{
    DownloadTask *task = m_engine ? m_engine->taskById(id) : nullptr;
    if (!task || !task->isTorrent)
        return;
    if (m_engine->recheckTorrent(id)) {
        // A receiver may have dropped the task meanwhile.
        task = m_engine->taskById(id);
        if (task)
            setTorrentStatus(task, DownloadTask::Resuming);
        return;
    }
    // No handle: the torrent is added again without resume data and checked from scratch.
    // Started at once, so that it is not left Resuming (active) with nothing running.
    task->downloadedBytes = 0;
    // Old resume data would let the engine trust pieces without reading them, so it is dropped
    // along with the byte count before the start.
    task->resumeData.clear();
    task->checkPending = true;
    task->status = DownloadTask::Queued;
    if (m_database)
        m_database->saveTask(task);
    m_engine->startTask(id);
    // From here on only the id is used, because startTask may already have led a receiver to
    // remove the task.
    emit m_engine->taskUpdated(id);
    emit tasksChanged();
}
