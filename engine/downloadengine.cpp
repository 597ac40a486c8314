// The engine's core: construction and shutdown, the live task table and its ids, adding,
// adopting, starting and resuming tasks.

#include "downloadengine.h"

#include "database.h"
#include "downloadmultithread.h"
#include "downloadworker.h"
#include "engineowner.h"
#include "sessionmeta.h"

#include <QDebug>
#include <QDir>
#include <QMetaObject>
#include <QMutexLocker>
#include <QProcess>
#include <QTimer>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>

namespace {

constexpr int kProgressIntervalMs = 250;
constexpr int kGcIntervalMs = 300000;
constexpr int kThreadShutdownWaitMs = 10000;

const char *statusName(int status)
{
    static const char *const names[] = {"Queued",    "Preparing", "Downloading", "Paused",  "Reconnecting",
                                        "Resuming",  "Merging",   "Completed",   "Failed",  "Cancelled"};
    return status >= 0 && status <= DownloadTask::Cancelled ? names[status] : "?";
}

} // namespace

bool EngineLifeline::post(std::function<void(DownloadEngine *)> fn)
{
    QMutexLocker lock(&mutex);
    DownloadEngine *target = engine;
    if (!target || shuttingDown.load(std::memory_order_acquire))
        return false;
    // Posted while the lock is held: the engine's destructor takes the same lock before it
    // lets go, and a destroyed object's posted events are discarded with it.
    return QMetaObject::invokeMethod(
        target, [target, fn = std::move(fn)] { fn(target); }, Qt::QueuedConnection);
}

DownloadEngine::DownloadEngine(QObject *parent)
    : QObject(parent)
    , m_lifeline(std::make_shared<EngineLifeline>())
{
    m_lifeline->engine = this;

    progressTimer = new QTimer(this);
    gcTimer = new QTimer(this);

    curl_global_init(CURL_GLOBAL_ALL);

    transferThread = new DownloadMultiThread(this);
    transferThread->start(QThread::InheritPriority);
    connect(transferThread, &DownloadMultiThread::workerFinished, this, &DownloadEngine::onWorkerFinished);

    progressTimer->setInterval(kProgressIntervalMs);
    connect(progressTimer, &QTimer::timeout, this, &DownloadEngine::onTickProgress);
    progressTimer->start();

    gcTimer->setInterval(kGcIntervalMs);
    connect(gcTimer, &QTimer::timeout, this, &DownloadEngine::onGcTick);
    gcTimer->start();

    reapOrphanedMergeProcesses();
}

DownloadEngine::~DownloadEngine()
{
    {
        QMutexLocker lock(&m_lifeline->mutex);
        m_lifeline->shuttingDown.store(true, std::memory_order_release);
        m_lifeline->engine = nullptr;
    }
    progressTimer->stop();
    gcTimer->stop();

    // Nobody saves these cancellations: the owner's connections are gone by now.
    const QList<qint64> ids = tasks.keys();
    for (qint64 id : ids) {
        const DownloadTask *task = tasks.value(id);
        if (task && !task->isTorrent)
            cancelTask(id);
    }

    transferThread->requestStop();
    transferThread->wait();

    for (const QList<DownloadWorker *> &list : std::as_const(workers))
        qDeleteAll(list);
    workers.clear();
    // Workers of released tasks may still wait for their deferred deletion; their easy
    // handles must go before libcurl's global state does.
    qDeleteAll(findChildren<DownloadWorker *>(Qt::FindDirectChildrenOnly));

    for (const QList<QTimer *> &list : std::as_const(retryTimers)) {
        for (QTimer *timer : list) {
            timer->stop();
            delete timer;
        }
    }
    retryTimers.clear();

    bool probeStillRunning = false;
    for (const QPointer<QThread> &thread : std::as_const(probeThreads)) {
        if (thread && thread->isRunning() && !thread->wait(kThreadShutdownWaitMs))
            probeStillRunning = true;
    }
    for (const QPointer<QThread> &thread : std::as_const(verifyThreads)) {
        if (thread && thread->isRunning())
            thread->wait(kThreadShutdownWaitMs);
    }

    qDeleteAll(pendingRemovals);
    pendingRemovals.clear();
    qDeleteAll(tasks);
    tasks.clear();

    // The multi and share handles go before libcurl's global state.
    delete transferThread;
    transferThread = nullptr;

    // A probe that outlived its wait may still be inside libcurl; it keeps the global state.
    if (!probeStillRunning)
        curl_global_cleanup();
}

bool DownloadEngine::disableSeeding() const
{
    const EngineOwner *o = owner();
    return o ? o->disableSeeding() : true;
}

EngineOwner *DownloadEngine::owner() const
{
    return dynamic_cast<EngineOwner *>(parent());
}

Database *DownloadEngine::database() const
{
    const EngineOwner *o = owner();
    return o ? o->database() : nullptr;
}

DownloadTask *DownloadEngine::taskById(qint64 id) const
{
    return tasks.value(id, nullptr);
}

QList<DownloadTask *> DownloadEngine::liveTasks() const
{
    return tasks.values();
}

qint64 DownloadEngine::allocateTaskId()
{
    qint64 candidate = std::max<qint64>(nextTaskId, 1);
    if (Database *db = database())
        candidate = std::max(candidate, db->getNextTaskId());
    nextTaskId = candidate + 1;
    return candidate;
}

qint64 DownloadEngine::addTask(const QString &url, const QString &fileName, const QString &saveDir, bool autoStart,
                               const QString &cookies, const QString &headersJson, bool transientFetch)
{
    auto *task = new DownloadTask(this);
    task->id = allocateTaskId();
    task->url = url;
    task->originalUrl = url;

    QString name = fileName;
    if (name.isEmpty())
        name = QUrl(url, QUrl::TolerantMode).path(QUrl::FullyDecoded).section(QLatin1Char('/'), -1);
    task->filename = DownloadTask::sanitizeFilename(name);

    task->savePath = saveDir;
    task->cookies = cookies;
    task->headersJson = headersJson;
    task->transientFetch = transientFetch;
    task->segmentCount = defaultConnections;
    task->status = DownloadTask::Queued;

    if (!saveDir.isEmpty())
        QDir().mkpath(saveDir);

    const qint64 id = task->id;
    tasks.insert(id, task);
    emit taskAdded(id);

    if (autoStart)
        startTask(id);
    return id;
}

bool DownloadEngine::adoptTask(DownloadTask *task)
{
    if (!task)
        return false;
    const qint64 id = task->id;
    DownloadTask *live = tasks.value(id, nullptr);
    if (live == task)
        return true;
    if (id < 1 || live) {
        // Two objects for one id would leave one of them unreachable with shared bookkeeping.
        qWarning().noquote() << "[DownloadEngine] Refusing to adopt task" << id
                             << (live ? "(already live)" : "(invalid id)");
        task->setParent(this);
        task->deleteLater();
        return false;
    }

    task->setParent(this);
    tasks.insert(id, task);
    if (id >= nextTaskId)
        nextTaskId = id + 1;

    loadSessionMeta(task);
    emit taskAdded(id);

    if (task->isVideoDownload && task->audioUrl.isEmpty() && !isYoutubeWatchUrl(task->url)) {
        qWarning().noquote() << "[DownloadEngine] Task" << id
                             << "is corrupted on adopt: isVideoDownload is true, but audioUrl is empty.";
        failTaskMissingAudioUrl(task);
        return false;
    }

    // A torrent task is attached to the session here once torrent support exists; without a
    // session it stays as it is.
    return true;
}

DownloadTask *DownloadEngine::liveOrAdopted(qint64 id)
{
    if (DownloadTask *task = tasks.value(id, nullptr))
        return task;
    Database *db = database();
    if (!db)
        return nullptr;
    DownloadTask *loaded = db->loadTask(id);
    if (!loaded)
        return nullptr;
    if (!adoptTask(loaded))
        return nullptr;
    // A receiver of taskAdded may already have released it again.
    return tasks.value(id, nullptr);
}

bool DownloadEngine::reresolveIfNeeded(DownloadTask *task)
{
    if (!taskIsYoutube(task))
        return false;
    if (task->property("dm_resolved").toBool()) {
        // Fresh stream links: download them now; the next start resolves again.
        task->setProperty("dm_resolved", false);
        return false;
    }
    const QString page = youtubeReextractUrl(task);
    if (!page.isEmpty())
        task->url = page;
    else if (!task->originalUrl.isEmpty())
        task->url = task->originalUrl;
    const qint64 id = task->id;
    setTaskStatus(task, DownloadTask::Preparing);
    emit requestResolveYoutubeTask(id);
    return true;
}

void DownloadEngine::startTask(qint64 id)
{
    DownloadTask *task = liveOrAdopted(id);
    if (!task)
        return;
    if (task->status == DownloadTask::Downloading)
        return;

    if (!task->isTorrent) {
        if (reresolveIfNeeded(task))
            return;
        beginDownload(task);
        return;
    }

    if (!torrentSessionActive()) {
        failTask(task, QStringLiteral("Torrent Support is Disabled. Enable it in Settings."));
        return;
    }
}

void DownloadEngine::resumeTask(qint64 id)
{
    DownloadTask *task = liveOrAdopted(id);
    if (!task)
        return;

    if (!task->isTorrent) {
        // A running task is already on its way; a second start beside it would race it.
        if (DownloadTask::isRunningStatus(task->status))
            return;
        if (reresolveIfNeeded(task))
            return;
        switch (task->status) {
        case DownloadTask::Queued:
        case DownloadTask::Paused:
        case DownloadTask::Failed:
        case DownloadTask::Cancelled:
            if (outstandingSegments.value(id) >= 1) {
                // Workers of a pause are still winding down; the last one to end restarts it.
                restartAfterProbe.insert(id, true);
                return;
            }
            beginDownload(task);
            return;
        default:
            return;
        }
    }

    if (!torrentSessionActive())
        return;
}

void DownloadEngine::setSpeedLimit(qint64 bytesPerSecond)
{
    speedLimit.store(std::max<qint64>(bytesPerSecond, 0), std::memory_order_relaxed);
}

void DownloadEngine::setTaskStatus(DownloadTask *task, int status)
{
    const qint64 id = task->id;
    if (task->status != status) {
        qInfo().noquote() << "[DownloadEngine] task" << id << statusName(task->status) << "->" << statusName(status);
        task->status = status;
    }
    emit taskStateChanged(id);
    emit taskUpdated(id);
}

void DownloadEngine::failTask(DownloadTask *task, const QString &message)
{
    const qint64 id = task->id;
    task->errorMessage = message;
    setTaskStatus(task, DownloadTask::Failed);
    emit taskFinished(id, false);
}

void DownloadEngine::failTaskMissingAudioUrl(DownloadTask *task)
{
    failTask(task, QStringLiteral("Task metadata is corrupted: missing audio URL."));
}

void DownloadEngine::dropRetryTimers(qint64 id, DownloadTask *task)
{
    const QList<QTimer *> timers = retryTimers.take(id);
    for (QTimer *timer : timers) {
        timer->stop();
        timer->deleteLater();
        outstandingSegments.insert(id, std::max(outstandingSegments.value(id) - 1, 0));
        if (task)
            task->activeSegments.fetch_sub(1);
    }
}

void DownloadEngine::killMergeProcess(qint64 id, int waitMs)
{
    QProcess *process = mergeProcesses.take(id);
    if (!process)
        return;
    process->kill();
    process->waitForFinished(waitMs);
    process->deleteLater();
}

void DownloadEngine::forgetTask(qint64 id)
{
    const QList<DownloadWorker *> finished = workers.take(id);
    for (DownloadWorker *worker : finished)
        worker->deleteLater();
    const QList<QTimer *> timers = retryTimers.take(id);
    for (QTimer *timer : timers) {
        timer->stop();
        timer->deleteLater();
    }
    outstandingSegments.remove(id);
    stopRequested.remove(id);
    restartAfterProbe.remove(id);
    restartSingleStream.remove(id);
    lastTickBytes.remove(id);
    rangeCap.remove(id);
    pendingSegments.remove(id);
    rangeOverflows.remove(id);
    filePriorities.remove(id);
    stallBytes.remove(id);
    magnetSeenMs.remove(id);
}

// ---- URL probe and resume sidecar ----

ProbeResult DownloadEngine::probeUrl(const QString &url, const QString &cookies, const QString &headersJson,
                                     const QString &originUrl) const
{
    // Held for the whole call, so the abort flag outlives an engine destroyed meanwhile.
    const std::shared_ptr<EngineLifeline> life = m_lifeline;
    return ::probeUrl(url, cookies, headersJson, &life->shuttingDown, originUrl);
}

void DownloadEngine::saveSessionMeta(DownloadTask *task)
{
    if (!task)
        return;
    // The worker listed last for a segment counts: it is the newest run of that range.
    QHash<int, qint64> durable;
    const QList<DownloadWorker *> list = workers.value(task->id);
    for (const DownloadWorker *worker : list)
        durable.insert(worker->segmentIndex, worker->durableBytes.load(std::memory_order_acquire));
    ::saveSessionMeta(*task, durable);
}

bool DownloadEngine::loadSessionMeta(DownloadTask *task)
{
    return task && ::loadSessionMeta(*task);
}
