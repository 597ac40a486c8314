// AppController: the front door of new downloads (intercepted links, arguments, addDownload),
// the link-refresh wait, and the names and folders of new files.

#include "appcontroller.h"

#include "apppaths.h"
#include "database.h"
#include "desktopactions.h"
#include "downloadengine.h"
#include "downloadtask.h"
#include "filenames.h"
#include "intake.h"
#include "queueedits.h"
#include "taskcommands.h"
#include "tasklistmodel.h"
#include "videopages.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonObject>
#include <QScopedValueRollback>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <limits>
#include <memory>

namespace {

// At most this many links wait for the pledge; beyond, the oldest are let go.
constexpr int kMaxHeldLinks = 64;
// How long one slice of addDownloads may hold the GUI thread. The window's list takes the
// slice's rows in afterwards, and a request to the browser port needs a few turns: with the
// main window open, 50 ms slices kept such answers just over 200 ms while 10,000 links went in.
constexpr int kLinkSliceMs = 25;
// A slice takes at least this many links however slow the machine, so a batch makes at most one
// commit per this many links (a link takes well under a millisecond, so the window still answers).
constexpr int kLeastLinksPerSlice = 20;

bool runsForRefreshWait(int status)
{
    return status == DownloadTask::Preparing || status == DownloadTask::Downloading
        || status == DownloadTask::Reconnecting || status == DownloadTask::Resuming;
}

QString jsonText(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

} // namespace

// ---- intercepted links and arguments ----

void AppController::onUrlIntercepted(const QString &url, const QString &filename, qlonglong sizeHint,
                                     const QString &cookies, const QString &headersJson, const QString &mediaType,
                                     const QString &audioUrl)
{
    if (!m_interceptFilter.accept(url)) {
        qDebug().noquote() << "[AppController] Ignoring duplicate intercept for URL:" << orchestration::loggableUrl(url);
        return;
    }
    if (!m_pledgeAccepted) {
        HeldLink held;
        held.values = {url, filename, sizeHint, cookies, headersJson, mediaType, audioUrl};
        holdLink(std::move(held));
        return;
    }
    takeIntercept(url, filename, sizeHint, cookies, headersJson, mediaType, audioUrl);
}

void AppController::takeIntercept(const QString &url, const QString &filename, qlonglong sizeHint,
                                  const QString &cookies, const QString &headersJson, const QString &mediaType,
                                  const QString &audioUrl)
{
    if (m_refreshWaitingTaskId >= 1) {
        const qint64 waiting = takeRefreshWait();
        qInfo().noquote() << "[AppController] Intercepted new URL for refresh task ID:" << waiting
                          << "New URL:" << orchestration::loggableUrl(url);
        if (applyFreshLink(waiting, url, cookies, headersJson, true) != FreshLink::TaskMissing)
            return;
        // The waiting task is gone: the link is an ordinary new download.
        qInfo().noquote() << "[AppController] Refresh task" << waiting << "no longer exists; handling the link as new";
    }

    if (checkAndHandleTorrent(url, filename, cookies, headersJson, mediaType))
        return;

    if (mediaType == QLatin1String("playlist")) {
        emit playlistIntercepted(url, cookies);
        return;
    }
    emit showAddDialog(url, normalizeAndSuggestFilename(url, filename, headersJson), sizeHint, cookies, headersJson,
                       audioUrl);
}

void AppController::onArgumentsReceived(const QStringList &args)
{
    QStringList shown;
    shown.reserve(args.size());
    for (const QString &argument : args)
        shown << orchestration::loggableUrl(argument);
    qDebug().noquote() << "[AppController] Single instance arguments received:" << shown;

    // "vodaridedovurir://" links go to the browser integration; magnet links and existing
    // ".torrent" files to the torrent import (torrent support switched on for them). Without a
    // handled argument the window comes to the front.
    bool handled = false;
    for (const QString &argument : args) {
        if (argument.startsWith(QLatin1String("vodaridedovurir://"), Qt::CaseInsensitive)) {
            handleCustomUrl(argument);
            handled = true;
            continue;
        }
        const QString cleaned = cleanTorrentPathOrMagnet(argument);
        if (cleaned.startsWith(QLatin1String("magnet:"), Qt::CaseInsensitive)
            || (cleaned.endsWith(QLatin1String(".torrent"), Qt::CaseInsensitive) && QFileInfo(cleaned).isFile())) {
            if (!m_pledgeAccepted) {
                HeldLink held;
                held.argument = argument;
                holdLink(std::move(held));
                handled = true;
                continue;
            }
            if (!torrentSupportEnabled())
                setTorrentSupportEnabled(true);
            safeEmitShowTorrentImportDialog(cleaned);
            handled = true;
        }
    }
    if (!handled)
        emit showRequested();
}

void AppController::onClipRequested(const QString &url)
{
    if (!m_pledgeAccepted) {
        HeldLink held;
        held.clip = url;
        holdLink(std::move(held));
        return;
    }
    emit clipRequested(url);
}

void AppController::holdLink(HeldLink link)
{
    const QString &shown = !link.argument.isEmpty() ? link.argument
                           : !link.clip.isEmpty()   ? link.clip
                                                    : link.values.url;
    qInfo().noquote() << "[AppController] Holding a link until the usage pledge is accepted:"
                      << orchestration::loggableUrl(shown);
    if (m_heldLinks.size() >= kMaxHeldLinks) {
        qWarning().noquote() << "[AppController] Too many links wait for the usage pledge; letting the oldest go";
        m_heldLinks.removeFirst();
    }
    m_heldLinks.append(std::move(link));
    // The window comes forward with the pledge.
    emit showRequested();
}

void AppController::offerHeldLinksSoon()
{
    if (m_heldLinks.isEmpty())
        return;
    QMetaObject::invokeMethod(this, &AppController::offerHeldLinks, Qt::QueuedConnection);
}

void AppController::offerHeldLinks()
{
    if (!m_pledgeAccepted || !m_qmlLoaded)
        return;
    const QList<HeldLink> held = std::exchange(m_heldLinks, {});
    for (const HeldLink &link : held) {
        if (!link.argument.isEmpty())
            onArgumentsReceived({link.argument});
        else if (!link.clip.isEmpty())
            emit clipRequested(link.clip);
        else
            takeIntercept(link.values.url, link.values.filename, link.values.sizeHint, link.values.cookies,
                          link.values.headersJson, link.values.mediaType, link.values.audioUrl);
    }
}

// ---- new downloads ----

qlonglong AppController::addDownload(const QString &url, const QString &filename, const QString &savePath,
                                     bool autoStart, const QString &cookies, const QString &headersJson,
                                     const QString &audioUrl)
{
    bool made = false;
    const qint64 id = makeDownload(url, filename, savePath, autoStart, cookies, headersJson, audioUrl, made);
    if (made)
        emit tasksChanged();
    return id;
}

qint64 AppController::makeDownload(const QString &url, const QString &filename, const QString &savePath,
                                   bool autoStart, const QString &cookies, const QString &headersJson,
                                   const QString &audioUrl, bool &made, BatchPlace *place)
{
    made = false;
    if (!m_pledgeAccepted || !m_engine)
        return -1;

    const orchestration::CodecSplit split = orchestration::splitCodecSuffix(url);
    const QString &link = split.link;

    if (m_refreshWaitingTaskId >= 1) {
        const qint64 waiting = takeRefreshWait();
        qInfo().noquote() << "[AppController] addDownload new URL for refresh task ID:" << waiting
                          << "New URL:" << orchestration::loggableUrl(link);
        if (applyFreshLink(waiting, link, cookies, headersJson, true) != FreshLink::TaskMissing)
            return waiting;
        qInfo().noquote() << "[AppController] Refresh task" << waiting << "no longer exists; adding the link as new";
    }

    // A link the torrent front takes (the import dialog or a background fetch) makes no task here.
    if (checkAndHandleTorrent(link, filename, cookies, headersJson, QString()))
        return -1;

    QString name = DownloadTask::sanitizeFilename(filename.isEmpty() ? suggestFilename(link) : filename);
    const QString folder = resolveSavePath(name, savePath, false);
    name = getUniqueFilename(name, folder);

    const QJsonObject headers = orchestration::headersObject(headersJson);
    QString pageUrl = jsonText(headers, "__dm_page_url");
    if (pageUrl.isEmpty())
        pageUrl = link;
    const QString quality = jsonText(headers, "__dm_quality");

    qint64 id = -1;
    if (orchestration::isVideoPageDownload(link, pageUrl, quality)) {
        // Stored; its stream links are asked for when it starts.
        id = m_engine->allocateTaskId();
        const auto task = orchestration::makeVideoPageTask(id, pageUrl, quality, name, folder, autoStart, cookies,
                                                           headersJson);
        if (task->queueId > 0)
            task->queueOrder = takeQueueOrder(place);
        placeInBatchQueue(*task, place);
        storeNewTask(*task);
        if (autoStart)
            m_engine->startTask(id);
    } else if (!autoStart || !audioUrl.isEmpty()) {
        id = m_engine->allocateTaskId();
        const auto task = orchestration::makeStoredTask(id, link, name, folder, cookies, headersJson, audioUrl);
        // Sent to the queue ("Download Later"): it waits behind the tasks already there.
        task->queueOrder = takeQueueOrder(place);
        placeInBatchQueue(*task, place);
        storeNewTask(*task);
        if (autoStart)
            m_engine->startTask(id);
    } else if (place && place->gated && !m_startGate.hasRoom()) {
        // A link of a batch beyond the downloads running at once: stored as a direct download
        // being prepared, started by the gate as earlier ones end. Stored so, a stop of the
        // direct downloads pauses it and a restart after an unclean end resumes it.
        id = m_engine->allocateTaskId();
        const auto task = orchestration::makeStoredTask(id, link, name, folder, cookies, headersJson, QString());
        task->queueId = 0;
        task->queueOrder = 0;
        task->status = DownloadTask::Preparing;
        place->placed = true;
        storeNewTask(*task);
        m_startGate.wait(id, false);
    } else {
        id = m_engine->addTask(link, name, folder, true, cookies, headersJson, false);
        if (place && place->gated && id > 0) {
            // Whatever the start has done meanwhile (a file already complete ends it at once).
            m_startGate.started(id);
            noteGatedState(id);
        }
        // The codec lives on the task only, never in its row: the row the start's state change
        // has just stored stays as it is (one disk sync less on the GUI thread per download).
        if (DownloadTask *task = m_engine->taskById(id))
            task->setProperty("videoCodec", split.codec);
    }

    m_postActionArmed = true;
    made = true;
    return id;
}

int AppController::takeQueueOrder(BatchPlace *place)
{
    if (!place)
        return orchestration::nextQueueOrder(*m_engine, m_database);
    // Read once a slice: every task of the slice stands behind the one before.
    if (place->nextOrder < 0)
        place->nextOrder = orchestration::nextQueueOrder(*m_engine, m_database);
    const int order = place->nextOrder;
    if (place->nextOrder < std::numeric_limits<int>::max())
        ++place->nextOrder;
    return order;
}

void AppController::placeInBatchQueue(DownloadTask &task, BatchPlace *place)
{
    // What setTaskQueue would do to the stored row, done before its first write.
    if (!place)
        return;
    if (task.queueId <= 0 && place->queueId > 0)
        task.queueOrder = takeQueueOrder(place);
    task.queueId = place->queueId;
    place->placed = true;
}

void AppController::addDownloads(const QStringList &links, const QString &savePath, bool autoStart,
                                 const QString &cookies, const QString &headersJson, int queueId)
{
    LinkBatch batch;
    batch.links = links;
    batch.savePath = savePath;
    batch.cookies = cookies;
    batch.headersJson = headersJson;
    batch.queueId = queueId;
    batch.autoStart = autoStart;
    m_linkBatches.append(std::move(batch));
    // The first slice at once: a short batch is in before the call returns. Asked from inside a
    // slice (a handler of its signals), the running slice takes the batch on.
    if (!m_linkSliceArmed && !m_inLinkSlice)
        addLinkSlice(kLinkSliceMs);
}

int AppController::linksWaitingToBeAdded() const
{
    qsizetype waiting = 0;
    for (const LinkBatch &batch : m_linkBatches)
        waiting += batch.links.size() - batch.next;
    return int(waiting);
}

void AppController::addWaitingLinksNow()
{
    if (!m_linkBatches.isEmpty() && !m_inLinkSlice)
        addLinkSlice(-1);
}

void AppController::addLinkSlice(int budgetMs)
{
    m_linkSliceArmed = false;
    if (m_linkBatches.isEmpty() || m_inLinkSlice)
        return;
    const QScopedValueRollback<bool> inSlice(m_inLinkSlice, true);
    QElapsedTimer spent;
    spent.start();
    // The rows of a slice but the batches' last go to the disk with the next synced commit (at
    // the latest the store's bound later); the last slice's commit waits for the disk.
    const bool inTransaction = m_database && m_database->beginTransaction(Database::Sync::Deferred);
    bool anyMade = false;
    bool announce = false;
    QList<LinkBatch> finished;
    BatchPlace place;
    int linksInSlice = 0;
    while (!m_linkBatches.isEmpty()
           && (budgetMs < 0 || linksInSlice < kLeastLinksPerSlice || spent.elapsed() < budgetMs)) {
        // The batch at the front is held by its place, never by a reference: a handler reached
        // from makeDownload may hand over another batch, and the list's storage moves with the
        // append. Only this slice takes batches out, so the front stays the same batch.
        if (m_linkBatches.first().next < m_linkBatches.first().links.size()) {
            const LinkBatch batch = m_linkBatches.first();
            const QString &link = batch.links.at(m_linkBatches.first().next++);
            ++linksInSlice;
            const QString name = getUniqueFilename(suggestFilename(link), batch.savePath);
            bool made = false;
            place.queueId = batch.queueId;
            place.placed = false;
            place.gated = batch.autoStart && batch.queueId <= 0;
            const qint64 id = makeDownload(link, name, batch.savePath, batch.autoStart, batch.cookies,
                                           batch.headersJson, QString(), made, &place);
            anyMade = anyMade || made;
            if (made && id > 0)
                m_batchTelling.quiet(id);
            if (place.placed) {
                announce = true;
            } else if (id > 0 && m_engine
                && orchestration::setTaskQueue(*m_engine, m_database, id, batch.queueId)
                    != orchestration::EditResult::NotFound) {
                announce = true;
                if (m_taskModel)
                    m_taskModel->onTaskStateChanged(id);
            }
            m_linkBatches.first().lastId = id;
        }
        if (m_linkBatches.first().next >= m_linkBatches.first().links.size()) {
            // The last link is shown as a single add is.
            m_batchTelling.leave(m_linkBatches.first().lastId);
            finished.append(m_linkBatches.takeFirst());
        }
    }
    if (inTransaction) {
        if (m_linkBatches.isEmpty())
            m_database->syncAtCommit();
        m_database->commitTransaction();
    }
    if (anyMade || announce)
        emit tasksChanged();
    for (const LinkBatch &batch : finished)
        emit linksAdded(int(batch.links.size()), batch.lastId, batch.autoStart);
    if (!m_linkBatches.isEmpty() && budgetMs >= 0) {
        m_linkSliceArmed = true;
        QTimer::singleShot(1, this, [this] { addLinkSlice(kLinkSliceMs); });
    }
}

void AppController::gatherBatchCompletions()
{
    if (!m_batchCompletionsTimer) {
        m_batchCompletionsTimer = new QTimer(this);
        m_batchCompletionsTimer->setSingleShot(true);
        connect(m_batchCompletionsTimer, &QTimer::timeout, this, &AppController::tellBatchCompletions);
    }
    if (!m_batchCompletionsTimer->isActive())
        m_batchCompletionsTimer->start(m_batchCompletionsMs);
}

void AppController::setBatchCompletionsWindow(int ms)
{
    m_batchCompletionsMs = std::max(0, ms);
    if (!m_batchCompletionsTimer)
        return;
    const int elapsed = m_batchCompletionsTimer->isActive()
        ? m_batchCompletionsTimer->interval() - m_batchCompletionsTimer->remainingTime()
        : 0;
    if (m_batchCompletionsTimer->isActive())
        m_batchCompletionsTimer->start(std::max(0, m_batchCompletionsMs - elapsed));
}

void AppController::tellBatchCompletions()
{
    const orchestration::BatchTelling::Telling telling = m_batchTelling.take();
    const bool counted = m_uncountedDownloads > 0;
    writeDownloadCounts();
    if (counted)
        emit downloadStatsChanged();
    if (telling.checkpoint && m_database)
        m_database->flushWal();
    const QStringList &names = telling.names;
    if (names.size() == 1)
        showNotification(tr("Download Completed"), names.constFirst());
    else if (names.size() > 1)
        showNotification(tr("Downloads Completed"),
                         tr("%1 downloads completed, the last: %2").arg(names.size()).arg(names.constLast()));
}

void AppController::noteGatedState(qint64 taskId)
{
    const DownloadTask *task = m_engine ? m_engine->taskById(taskId) : nullptr;
    // A quiet download paused or cancelled (by the user, or waiting for a fresh link) leaves its
    // batch: the run that follows is started by someone, and told as a single download is.
    if (task && (task->status == DownloadTask::Paused || task->status == DownloadTask::Cancelled))
        m_batchTelling.leave(taskId);
    if (m_startGate.isWaiting(taskId)) {
        // Started, paused or removed by someone else: its turn is no longer the gate's, and its
        // run no longer the batch's.
        m_startGate.forget(taskId);
        m_batchTelling.leave(taskId);
        return;
    }
    if (!m_startGate.isRunning(taskId))
        return;
    if (task && DownloadTask::isRunningStatus(task->status))
        return;
    m_startGate.release(taskId);
    startWaitingDownloadsSoon();
}

void AppController::startWaitingDownloadsSoon()
{
    if (m_startGateArmed || m_startGate.waitingCount() == 0)
        return;
    m_startGateArmed = true;
    QTimer::singleShot(0, this, &AppController::startWaitingDownloads);
}

void AppController::startWaitingDownloads()
{
    m_startGateArmed = false;
    if (!m_engine)
        return;
    while (const std::optional<orchestration::StartGate::Entry> next = m_startGate.takeNext()) {
        if (next->resume) {
            m_engine->resumeTask(next->id);
        } else {
            // Its row is stored as being prepared, a running state that a restart resumes: the
            // moves of its start are saved with the others' a moment later.
            m_storedRunning.insert(next->id);
            m_engine->startTask(next->id);
        }
        // Gone, or ended at once (already complete on disk, or failed): the place is free again.
        const DownloadTask *task = m_engine->taskById(next->id);
        if (!task || !DownloadTask::isRunningStatus(task->status))
            m_startGate.release(next->id);
    }
}

void AppController::storeNewTask(const DownloadTask &task)
{
    // The engine makes the folder of the tasks it creates; a stored task's folder is made here,
    // so that its later start finds it.
    if (!task.savePath.isEmpty())
        QDir().mkpath(task.savePath);
    if (m_database)
        m_database->saveTask(&task);
    if (m_taskModel)
        m_taskModel->onTaskAdded(task.id);
}

// ---- the link-refresh wait ----

void AppController::setRefreshWaitingTaskId(qlonglong taskId)
{
    if (taskId == m_refreshWaitingTaskId)
        return;
    m_refreshWaitingTaskId = taskId;
    emit refreshWaitingTaskIdChanged(taskId);
}

qint64 AppController::takeRefreshWait()
{
    const qint64 waiting = m_refreshWaitingTaskId;
    setRefreshWaitingTaskId(0);
    return waiting;
}

void AppController::setInterceptClock(std::function<qint64()> clock)
{
    m_interceptFilter.setClock(std::move(clock));
}

void AppController::startUrlRefreshWaiting(qlonglong taskId)
{
    // The stored copy is only read.
    std::unique_ptr<DownloadTask> stored;
    const DownloadTask *task = m_engine ? m_engine->taskById(taskId) : nullptr;
    if (!task && m_database) {
        stored.reset(m_database->loadTask(taskId));
        task = stored.get();
    }
    if (!task)
        return;
    const int status = task->status;
    const QString headersJson = task->headersJson;
    const QString url = task->url;
    const QString originalUrl = task->originalUrl;
    task = nullptr; // the pause may take a live task out of memory

    if (runsForRefreshWait(status) && m_engine)
        m_engine->pauseTask(taskId);
    setRefreshWaitingTaskId(taskId);

    QString page;
    if (!headersJson.isEmpty()) {
        const QJsonObject headers = orchestration::headersObject(headersJson);
        for (const char *key : {"__dm_page_url", "Referer", "referer"}) {
            page = jsonText(headers, key);
            if (!page.isEmpty())
                break;
        }
    }
    if (page.isEmpty())
        page = url;
    if (page.isEmpty())
        page = originalUrl;
    if (page.isEmpty())
        return;

    const QUrl parsed(page, QUrl::TolerantMode);
    const QString scheme = parsed.scheme();
    if (scheme == QLatin1String("https") || scheme == QLatin1String("http")) {
        qInfo().noquote() << "[AppController] Opening page URL for task refresh:" << orchestration::loggableUrl(page);
        desktop::openWebLink(parsed);
    } else {
        qWarning().noquote() << "[AppController] Blocked openUrl with unsafe scheme:" << scheme;
    }
}

void AppController::cancelUrlRefreshWaiting()
{
    if (m_refreshWaitingTaskId != 0)
        setRefreshWaitingTaskId(0);
}

void AppController::refreshTaskUrl(qlonglong taskId, const QString &newUrl)
{
    if (newUrl.isEmpty())
        return;
    applyFreshLink(taskId, newUrl, QString(), QString(), false);
}

AppController::FreshLink AppController::applyFreshLink(qint64 taskId, const QString &link, const QString &cookies,
                                                       const QString &headersJson, bool notify)
{
    if (!m_engine)
        return FreshLink::TaskMissing;
    if (!orchestration::prepareFreshLink(*m_engine, m_database, taskId, link, cookies, headersJson)) {
        if (!m_database || m_database->loadTaskFiles(taskId).isEmpty())
            return FreshLink::TaskMissing;
        // Stored, but its earlier record is still being taken out of memory.
        qWarning().noquote() << "[AppController] Task" << taskId << "could not take the fresh link now";
        return FreshLink::Unavailable;
    }
    emit m_engine->taskStateChanged(taskId);
    emit m_engine->taskUpdated(taskId);
    emit tasksChanged();
    m_engine->resumeTask(taskId);
    if (notify)
        emit notificationRequested(tr("Download URL Refreshed"), tr("The download has been resumed with the new URL."));
    return FreshLink::Applied;
}

// ---- names and folders ----

QString AppController::suggestFilename(const QString &url) const
{
    return orchestration::suggestFileName(url, QString(), QString());
}

QString AppController::normalizeAndSuggestFilename(const QString &url, const QString &filename,
                                                   const QString &headersJson) const
{
    return orchestration::suggestFileName(url, filename, headersJson);
}

QString AppController::getFilenameFromContentDisposition(const QString &headersJson) const
{
    return orchestration::fileNameFromHeaders(headersJson);
}

QString AppController::resolveSavePath(const QString &filename, const QString &customSavePath, bool isTorrent) const
{
    return orchestration::resolveSavePath(filename, customSavePath, isTorrent, tovaro::downloadsRoot(),
                                          defaultSaveDir());
}

bool AppController::validateSavePath(const QString &path) const
{
    return orchestration::validateSavePath(path);
}
