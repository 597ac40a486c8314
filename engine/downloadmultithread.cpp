#include "downloadmultithread.h"

#include "downloadworker.h"

#include <QDebug>
#include <QMutexLocker>
#include <QSet>

#include <algorithm>
#include <chrono>

namespace {

QMutex shareMutexes[8];
// Consecutive failures of curl_multi_perform after which the running transfers are ended.
constexpr int kMaxPerformFailures = 3;
// Longest wait of the loop; a wake-up (new work, a stop) ends it at once.
constexpr int kIdleWaitMs = 1000;

qint64 steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

extern "C" void share_lock(CURL *, curl_lock_data data, curl_lock_access, void *)
{
    const int kind = int(data);
    if (kind >= 0 && kind < 8)
        shareMutexes[kind].lock();
}

extern "C" void share_unlock(CURL *, curl_lock_data data, void *)
{
    const int kind = int(data);
    if (kind >= 0 && kind < 8)
        shareMutexes[kind].unlock();
}

DownloadMultiThread::DownloadMultiThread(QObject *parent)
    : QThread(parent)
{
    multiHandle = curl_multi_init();
    shareHandle = curl_share_init();
    if (shareHandle) {
        curl_share_setopt(shareHandle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(shareHandle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(shareHandle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(shareHandle, CURLSHOPT_LOCKFUNC, share_lock);
        curl_share_setopt(shareHandle, CURLSHOPT_UNLOCKFUNC, share_unlock);
    }
}

DownloadMultiThread::~DownloadMultiThread()
{
    {
        QMutexLocker locker(&mutex);
        threadStop = true;
    }
    if (multiHandle)
        curl_multi_wakeup(multiHandle);
    wait();
    if (multiHandle)
        curl_multi_cleanup(multiHandle);
    multiHandle = nullptr;
    if (shareHandle)
        curl_share_cleanup(shareHandle);
    shareHandle = nullptr;
}

void DownloadMultiThread::addWorker(DownloadWorker *worker)
{
    if (!worker)
        return;
    {
        QMutexLocker locker(&mutex);
        if (!loopEnded) {
            pendingAdd.append(worker);
            locker.unlock();
            if (multiHandle)
                curl_multi_wakeup(multiHandle);
            return;
        }
    }
    // The loop is gone: nothing will run it, so it ends here like the transfers it left.
    worker->onFinished(false, QStringLiteral("thread stopped"));
}

void DownloadMultiThread::removeWorker(DownloadWorker *worker)
{
    if (!worker)
        return;
    {
        QMutexLocker locker(&mutex);
        pendingRemove.append(RemoveRequest{worker, worker->serial()});
    }
    if (multiHandle)
        curl_multi_wakeup(multiHandle);
}

void DownloadMultiThread::requestStop()
{
    {
        QMutexLocker locker(&mutex);
        threadStop = true;
    }
    if (multiHandle)
        curl_multi_wakeup(multiHandle);
}

void DownloadMultiThread::run()
{
    if (!multiHandle) {
        qWarning().noquote() << "[DownloadMultiThread] No libcurl multi handle; transfers cannot run.";
        requestStop(); // every worker ends at once, as after a stop
    }
    for (;;) {
        QList<DownloadWorker *> notStarted;
        bool stop = false;
        {
            QMutexLocker locker(&mutex);
            stop = threadStop;
            if (stop) {
                // Workers still waiting to be picked up end with the running ones; any
                // added from now on end at once in addWorker().
                loopEnded = true;
                notStarted.swap(pendingAdd);
                pendingRemove.clear();
            }
        }
        if (stop) {
            for (auto it = activeTransfers.constBegin(); it != activeTransfers.constEnd(); ++it) {
                curl_multi_remove_handle(multiHandle, it.key());
                it.value()->onFinished(false, QStringLiteral("thread stopped"));
            }
            activeTransfers.clear();
            activeSerials.clear();
            for (DownloadWorker *worker : std::as_const(notStarted))
                worker->onFinished(false, QStringLiteral("thread stopped"));
            return;
        }

        processPending();
        resumePaced();

        int running = 0;
        const CURLMcode code = curl_multi_perform(multiHandle, &running);
        if (code != CURLM_OK) {
            qWarning().noquote() << "[DownloadMultiThread] curl_multi_perform failed:" << int(code);
            // A failure that persists would spin here for ever: the transfers end instead,
            // and their tasks retry with new handles.
            if (++performFailures >= kMaxPerformFailures) {
                performFailures = 0;
                failActiveTransfers(QStringLiteral("curl_multi_perform failed: %1")
                                        .arg(QString::fromLatin1(curl_multi_strerror(code))));
            }
            msleep(100);
            continue;
        }
        performFailures = 0;
        checkCompleted();
        // libcurl says how long it can wait (its time-outs, the next speed-capped read);
        // without transfers the loop sleeps until a wake-up.
        long timeoutMs = -1;
        curl_multi_timeout(multiHandle, &timeoutMs);
        int wait = timeoutMs < 0 ? kIdleWaitMs : int(std::min<long>(timeoutMs, kIdleWaitMs));
        // Transfers waiting for the speed limit go on as soon as their credit is there.
        const qint64 pacedMs = pacer.msUntilRelease(steadyMs());
        if (pacedMs >= 0)
            wait = int(std::min<qint64>(wait, pacedMs));
        curl_multi_poll(multiHandle, nullptr, 0, wait, nullptr);
    }
}

void DownloadMultiThread::resumePaced()
{
    const QList<quint64> ready = pacer.release(steadyMs());
    for (const quint64 serial : ready) {
        CURL *handle = activeSerials.value(serial, nullptr);
        DownloadWorker *worker = handle ? activeTransfers.value(handle, nullptr) : nullptr;
        if (!worker)
            continue;
        // libcurl hands the chunk it kept to the write callback right here; when that refuses
        // it (a complete range, a failed write), the transfer ends as it would have then.
        const CURLcode result = curl_easy_pause(handle, CURLPAUSE_CONT);
        if (result == CURLE_OK)
            continue;
        curl_multi_remove_handle(multiHandle, handle);
        endTransfer(worker, handle, result);
    }
}

void DownloadMultiThread::endTransfer(DownloadWorker *worker, CURL *handle, CURLcode result)
{
    activeTransfers.remove(handle);
    activeSerials.remove(worker->serial());
    QString error;
    const bool success = worker->transferSucceeded(result, &error);
    finishWorker(worker, success, success ? QString() : error, int(result));
}

void DownloadMultiThread::failActiveTransfers(const QString &error)
{
    const QList<CURL *> handles = activeTransfers.keys();
    for (CURL *handle : handles) {
        DownloadWorker *worker = activeTransfers.take(handle);
        activeSerials.remove(worker->serial());
        curl_multi_remove_handle(multiHandle, handle);
        finishWorker(worker, false, error, int(CURLE_RECV_ERROR));
    }
}

void DownloadMultiThread::finishWorker(DownloadWorker *worker, bool success, const QString &error, int curlCode)
{
    if (worker->onFinished(success, error, curlCode) || !success) {
        emit workerFinished(worker->taskId, worker->segmentIndex, success, error, worker->run());
        return;
    }
    emit workerFinished(worker->taskId, worker->segmentIndex, false,
                        QString::fromLocal8Bit(curl_easy_strerror(CURLE_WRITE_ERROR)), worker->run());
}

void DownloadMultiThread::processPending()
{
    QList<DownloadWorker *> toAdd;
    QList<RemoveRequest> toRemove;
    {
        QMutexLocker locker(&mutex);
        toAdd.swap(pendingAdd);
        toRemove.swap(pendingRemove);
    }
    if (toAdd.isEmpty() && toRemove.isEmpty())
        return;

    // A worker removed before it was ever added ends as paused without opening anything.
    // Workers are matched by serial: a removed worker that already ended may be gone.
    QSet<quint64> removedSerials;
    for (const RemoveRequest &r : std::as_const(toRemove))
        removedSerials.insert(r.serial);
    QSet<quint64> cancelledBeforeStart;
    for (auto it = toAdd.begin(); it != toAdd.end();) {
        DownloadWorker *worker = *it;
        if (removedSerials.contains(worker->serial())) {
            cancelledBeforeStart.insert(worker->serial());
            worker->onFinished(false, QStringLiteral("cancelled"));
            emit workerFinished(worker->taskId, worker->segmentIndex, false, QStringLiteral("paused"), worker->run());
            it = toAdd.erase(it);
        } else {
            ++it;
        }
    }

    for (const RemoveRequest &r : std::as_const(toRemove)) {
        if (cancelledBeforeStart.contains(r.serial))
            continue;
        const auto found = activeSerials.find(r.serial);
        if (found == activeSerials.end())
            continue; // already finished (and possibly deleted): nothing to do
        CURL *handle = found.value();
        DownloadWorker *worker = activeTransfers.value(handle);
        activeSerials.erase(found);
        activeTransfers.remove(handle);
        curl_multi_remove_handle(multiHandle, handle);
        if (worker) {
            worker->onFinished(false, QStringLiteral("cancelled"));
            emit workerFinished(worker->taskId, worker->segmentIndex, false, QStringLiteral("paused"), worker->run());
        }
    }

    for (DownloadWorker *worker : std::as_const(toAdd)) {
        worker->setPacer(&pacer);
        if (worker->setupCurl(shareHandle) && worker->curl
            && curl_multi_add_handle(multiHandle, worker->curl) == CURLM_OK) {
            activeTransfers.insert(worker->curl, worker);
            activeSerials.insert(worker->serial(), worker->curl);
            continue;
        }
        const QString error = QStringLiteral("Failed to initialize CURL easy handle");
        finishWorker(worker, false, error, int(CURLE_FAILED_INIT));
    }
}

void DownloadMultiThread::checkCompleted()
{
    int queued = 0;
    while (CURLMsg *msg = curl_multi_info_read(multiHandle, &queued)) {
        if (msg->msg != CURLMSG_DONE)
            continue;
        CURL *handle = msg->easy_handle;
        const CURLcode result = msg->data.result;
        DownloadWorker *worker = activeTransfers.value(handle);
        if (!worker)
            continue;
        curl_multi_remove_handle(multiHandle, handle);
        // The same transfer asks again (a redirect followed, the rest of a short answer).
        const auto addAgain = [&] {
            if (curl_multi_add_handle(multiHandle, handle) == CURLM_OK)
                return;
            activeTransfers.remove(handle);
            activeSerials.remove(worker->serial());
            finishWorker(worker, false, QStringLiteral("Failed to initialize CURL easy handle"), int(CURLE_FAILED_INIT));
        };

        switch (worker->followRedirect(result)) {
        case DownloadWorker::RedirectStep::Followed:
            addAgain();
            continue;
        case DownloadWorker::RedirectStep::Refused:
            activeTransfers.remove(handle);
            activeSerials.remove(worker->serial());
            finishWorker(worker, false, worker->failureText(), int(result));
            continue;
        case DownloadWorker::RedirectStep::None:
            break;
        }

        // A short but honest answer: the rest of the range is asked for at once.
        if (worker->continueAfterShortAnswer(result)) {
            addAgain();
            continue;
        }
        endTransfer(worker, handle, result);
    }
}
