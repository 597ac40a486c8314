// The engine's core: construction and shutdown, the live task table and its ids, adding,
// adopting, starting and resuming tasks.

#include "downloadengine.h"

#include "database.h"
#include "downloadmultithread.h"
#include "downloadworker.h"
#include "durableio.h"
#include "engineowner.h"
#include "httpjob.h"
#include "sessionmeta.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QMutexLocker>
#include <QProcess>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <limits>

namespace {

constexpr int kProgressIntervalMs = 250;
constexpr int kGcIntervalMs = 300000;
constexpr int kThreadShutdownWaitMs = 10000;
// URL probes running at once; the others wait for a free thread (a batch of thousands of links
// would otherwise start a thread for each).
constexpr int kProbeThreads = 16;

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

    durableIo = std::make_unique<DurableIo>();
    // Not a child: a probe that outlives the engine's wait keeps it.
    probePool = new QThreadPool;
    probePool->setMaxThreadCount(kProbeThreads);
    transferThread = new DownloadMultiThread(this);
    transferThread->start(QThread::InheritPriority);
    connect(transferThread, &DownloadMultiThread::workerFinished, this, &DownloadEngine::onWorkerFinished);

    progressTimer->setInterval(kProgressIntervalMs);
    connect(progressTimer, &QTimer::timeout, this, &DownloadEngine::onTickProgress);
    progressTimer->start();

    gcTimer->setInterval(kGcIntervalMs);
    connect(gcTimer, &QTimer::timeout, this, &DownloadEngine::onGcTick);
    gcTimer->start();

    // The index of live names follows every announced change, before any other receiver hears of it.
    connect(this, &DownloadEngine::taskAdded, this, &DownloadEngine::noteLiveName);
    connect(this, &DownloadEngine::taskUpdated, this, &DownloadEngine::noteLiveName);
    connect(this, &DownloadEngine::taskStateChanged, this, &DownloadEngine::noteLiveName);

    // A torrent whose status changes (here or by the owner) is looked at by the next tick.
    connect(this, &DownloadEngine::taskStateChanged, this, &DownloadEngine::lookAtTorrent);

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

    // The owner (and its connections) may be gone already; the rows go to its database.
    savingAtShutdown = true;
    persistAllTorrentResumeData(3000);
    savingAtShutdown = false;

    // Nobody saves these cancellations: the owner's connections are gone by now.
    const QList<qint64> ids = tasks.keys();
    for (qint64 id : ids) {
        const DownloadTask *task = tasks.value(id);
        if (task && !task->isTorrent)
            cancelTask(id);
    }

    // The session is paused and shut down (its destructor waits for libtorrent's threads).
    torrent.reset();

    transferThread->requestStop();
    transferThread->wait();
    // What was handed to the I/O thread is written (a sync under way is waited for); nothing
    // reaches the engine from there any more.
    durableIo.reset();

    // Nothing reports any more: the records go with their workers and retry timers.
    // Probes not begun never run; the running ones abort at their next callback.
    probePool->clear();
    const bool probeStillRunning = !probePool->waitForDone(kThreadShutdownWaitMs);
    // A probe still inside libcurl keeps its thread, and the pool with it.
    if (!probeStillRunning)
        delete probePool;
    probePool = nullptr;
    for (const QPointer<QThread> &thread : std::as_const(verifyThreads)) {
        if (thread && thread->isRunning())
            thread->wait(kThreadShutdownWaitMs);
    }

    QList<DownloadTask *> objects;
    for (const auto &entry : jobs) {
        if (entry.second->parked)
            objects.append(entry.second->task);
    }
    jobs.clear();
    qDeleteAll(objects);
    qDeleteAll(tasks);
    tasks.clear();
    liveNames.clear();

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
    if (const EngineOwner *o = owner()) {
        Database *db = o->database();
        if (db != lastDatabase.data())
            lastDatabase = db;
        return db;
    }
    return savingAtShutdown ? lastDatabase.data() : nullptr;
}

DownloadTask *DownloadEngine::taskById(qint64 id) const
{
    return tasks.value(id, nullptr);
}

QList<DownloadTask *> DownloadEngine::liveTasks() const
{
    return tasks.values();
}

bool DownloadEngine::liveTaskUsesName(const QString &folder, const QString &name, qint64 exceptId) const
{
    for (const qint64 id : liveNames.idsNamed(folder, name)) {
        const DownloadTask *task = tasks.value(id, nullptr);
        if (id != exceptId && task && task->filename == name && samePath(task->savePath, folder))
            return true;
    }
    return false;
}

bool DownloadEngine::storedTaskUsesName(const QString &folder, const QString &name, qint64 taskId) const
{
    Database *db = database();
    if (!db)
        return false;
    bool ok = false;
    const QList<qint64> ids = db->unfinishedTaskIdsNamed(folder, name, &ok);
    if (!ok)
        qWarning().noquote() << "[DownloadEngine] The names of stored downloads could not be read; only files "
                                "and live tasks are checked.";
    // A live task's own name is newer than its stored row: the rows of live tasks are left out.
    for (const qint64 id : ids) {
        if (id != taskId && !tasks.contains(id))
            return true;
    }
    return false;
}

void DownloadEngine::noteLiveName(qint64 id)
{
    if (const DownloadTask *task = tasks.value(id, nullptr))
        liveNames.set(id, task->savePath, task->filename);
}

qint64 DownloadEngine::allocateTaskId()
{
    if (idCounterSpent && nextTaskId == std::numeric_limits<qint64>::max()) {
        qWarning().noquote() << "[DownloadEngine] No task id is left: the largest 64-bit id is taken.";
        return -1;
    }
    qint64 candidate = std::max<qint64>(nextTaskId, 1);
    if (Database *db = database()) {
        const qint64 stored = db->getNextTaskId();
        // The store has no id left: any id of the counter could replace a stored row.
        if (stored < 1) {
            qWarning().noquote() << "[DownloadEngine] No task id is left in the database.";
            return -1;
        }
        candidate = std::max(candidate, stored);
    }
    raiseIdCounterPast(candidate);
    return candidate;
}

void DownloadEngine::raiseIdCounterPast(qint64 id)
{
    if (id == std::numeric_limits<qint64>::max()) {
        // One more would wrap to a negative id; from here on no id is left.
        nextTaskId = id;
        idCounterSpent = true;
        qWarning().noquote() << "[DownloadEngine] The largest task id is taken; no new task can get an id.";
        return;
    }
    if (id >= nextTaskId)
        nextTaskId = id + 1;
}

qint64 DownloadEngine::addTask(const QString &url, const QString &fileName, const QString &saveDir, bool autoStart,
                               const QString &cookies, const QString &headersJson, bool transientFetch)
{
    const qint64 newId = allocateTaskId();
    if (newId < 1)
        return -1;
    auto *task = new DownloadTask(this);
    task->id = newId;
    task->url = url;
    task->originalUrl = url;

    QString name = fileName;
    if (name.isEmpty())
        name = QUrl(url, QUrl::TolerantMode).path(QUrl::FullyDecoded).section(QLatin1Char('/'), -1);
    task->filename = DownloadTask::sanitizeFilename(name);

    task->savePath = saveDir;
    task->setCookies(cookies);
    task->setHeadersJson(headersJson);
    task->transientFetch = transientFetch;
    task->segmentCount = defaultConnections;
    task->status = DownloadTask::Queued;

    if (!saveDir.isEmpty())
        QDir().mkpath(saveDir);

    const qint64 id = task->id;
    tasks.insert(id, task);
    jobs[id] = std::make_unique<HttpJob>(task);
    jobs[id]->nothingOnDisk = true;
    transferTaskIds.insert(id);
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
    const bool parked = !live && jobs.count(id) > 0;
    if (id < 1 || live || parked) {
        // Two objects for one id would leave one of them unreachable with shared bookkeeping.
        qWarning().noquote() << "[DownloadEngine] Refusing to adopt task" << id
                             << (live ? "(already live)" : parked ? "(still being removed)" : "(invalid id)");
        task->setParent(this);
        task->deleteLater();
        return false;
    }

    task->setParent(this);
    // The connection count is not stored with a task: one taken in has today's setting.
    task->segmentCount = defaultConnections;
    tasks.insert(id, task);
    jobs[id] = std::make_unique<HttpJob>(task);
    raiseIdCounterPast(id);

    loadSessionMeta(task);
    if (!task->isTorrent)
        transferTaskIds.insert(id);
    emit taskAdded(id);

    if (task->isVideoDownload && task->audioUrl.isEmpty() && !isYoutubeWatchUrl(task->url)) {
        qWarning().noquote() << "[DownloadEngine] Task" << id
                             << "is corrupted on adopt: isVideoDownload is true, but audioUrl is empty.";
        failTaskMissingAudioUrl(task);
        return false;
    }

    if (task->isTorrent)
        return adoptTorrentTask(task);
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

HttpJob *DownloadEngine::anyJob(qint64 id) const
{
    const auto it = jobs.find(id);
    return it == jobs.end() ? nullptr : it->second.get();
}

HttpJob *DownloadEngine::liveJob(qint64 id) const
{
    HttpJob *job = anyJob(id);
    return job && !job->parked ? job : nullptr;
}

qint64 DownloadEngine::bytesFetched(qint64 id) const
{
    const HttpJob *job = liveJob(id);
    if (!job)
        return 0;
    qint64 bytes = job->fetchedBytes;
    for (const HttpJob::Transfer &transfer : job->transfers) {
        if (!transfer.reported)
            bytes += transfer.worker->writtenThisRun();
    }
    return bytes;
}

bool DownloadEngine::workInFlight(const HttpJob &job) const
{
    if (job.unreported() > 0 || !job.queued.isEmpty() || !job.retries.empty() || job.probe || job.merge
        || job.verifying || job.reextracting || job.confirmToken != 0)
        return true;
    const EngineOwner *o = owner();
    return o && o->isResolvingStream(job.task->id);
}

void DownloadEngine::startTask(qint64 id)
{
    startOrResume(id, false);
}

void DownloadEngine::resumeTask(qint64 id)
{
    startOrResume(id, true);
}

void DownloadEngine::startOrResume(qint64 id, bool resume)
{
    const HttpJob::WaitingStart kind = resume ? HttpJob::WaitingStart::Resume : HttpJob::WaitingStart::Start;
    if (HttpJob *parked = anyJob(id); parked && parked->parked) {
        // Its transfers are still ending; the stored row is taken up once they have.
        if (parked->waitingStart == HttpJob::WaitingStart::None)
            parked->waitingStart = kind;
        return;
    }
    DownloadTask *task = liveOrAdopted(id);
    if (!task)
        return;

    if (task->isTorrent) {
        startTorrentTask(task, resume);
        return;
    }

    HttpJob *job = liveJob(id);
    if (!job)
        return;
    if (job->waitingStart != HttpJob::WaitingStart::None)
        return; // a start already waits
    if (workInFlight(*job)) {
        // A quality fallback asked for new streams while its transfers were still running,
        // and the answer is here before they have ended: it runs once the last has reported.
        if (task->property("dm_fallback_pending").toBool() && job->runActive) {
            job->waitingStart = kind;
            return;
        }
        // The transfers (or the probe) of a pause or cancel are still ending (the owner may
        // have queued the task again since): the start runs once the last has reported.
        // Anything else in flight is a start already on its way.
        const bool ending = restsAfterStop(task->status)
            && (job->unreported() > 0 || job->probe || job->confirmToken != 0) && job->queued.isEmpty()
            && job->retries.empty() && !job->merge;
        if (!ending)
            return;
        job->waitingStart = kind;
        setTaskStatus(task, DownloadTask::Preparing);
        return;
    }
    if (resume && task->status == DownloadTask::Completed)
        return;
    if (reresolveIfNeeded(task))
        return;
    beginDownload(task);
}

void DownloadEngine::runWaitingStart(qint64 id, bool resume)
{
    if (resume)
        resumeTask(id);
    else
        startTask(id);
}

void DownloadEngine::setSpeedLimit(qint64 bytesPerSecond)
{
    speedLimit.store(std::max<qint64>(bytesPerSecond, 0), std::memory_order_relaxed);
}

void DownloadEngine::setTaskStatus(DownloadTask *task, int status)
{
    const qint64 id = task->id;
    setStatusQuietly(task, status);
    emit taskStateChanged(id);
    emit taskUpdated(id);
}

void DownloadEngine::setStatusQuietly(DownloadTask *task, int status)
{
    if (task->status != status) {
        qInfo().noquote() << "[DownloadEngine] task" << task->id << statusName(task->status) << "->"
                          << statusName(status);
        task->status = status;
    }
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

void DownloadEngine::killMergeProcess(HttpJob &job, int waitMs)
{
    // A verification under way is let go: its result no longer matches the task.
    job.mergeGeneration = 0;
    job.verifying = false;
    QProcess *process = job.merge;
    if (!process)
        return;
    job.merge = nullptr;
    process->kill();
    process->waitForFinished(waitMs);
    process->deleteLater();
    // A cut transcode leaves nothing half-written behind.
    if (!job.transcodeOutput.isEmpty()) {
        QFile::remove(job.transcodeOutput);
        job.transcodeOutput.clear();
    }
}

void DownloadEngine::freeTask(qint64 id)
{
    const auto it = jobs.find(id);
    if (it == jobs.end())
        return;
    std::unique_ptr<HttpJob> job = std::move(it->second);
    jobs.erase(it);
    Q_ASSERT(job->unreported() == 0);
    DownloadTask *task = job->task;
    const HttpJob::WaitingStart waiting = job->parked ? job->waitingStart : HttpJob::WaitingStart::None;
    job.reset();
    if (tasks.value(id, nullptr) == task) {
        tasks.remove(id);
        liveNames.remove(id);
    }
    task->clearSegments();
    task->deleteLater();
    // A last durable step of the task still completes.
    durableIo->release(id);
    if (waiting != HttpJob::WaitingStart::None)
        runWaitingStart(id, waiting == HttpJob::WaitingStart::Resume);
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
    if (HttpJob *job = anyJob(task->id); job && job->task == task)
        requestDurableStep(*job, true);
}

bool DownloadEngine::loadSessionMeta(DownloadTask *task)
{
    bool unattributed = false;
    if (!task || !::loadSessionMeta(*task, &unattributed))
        return false;
    if (HttpJob *job = anyJob(task->id); job && job->task == task) {
        job->countsFromDisk = true;
        job->validatorUnattributed = unattributed;
    }
    return true;
}
