#pragma once

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>

#include "transferpacer.h"

#include <curl/curl.h>

class DownloadWorker;

// libcurl's lock callbacks for the shared DNS, TLS-session and connection caches: one static
// mutex per lock-data kind 0 to 7, taken exclusively whatever the access kind.
extern "C" void share_lock(CURL *handle, curl_lock_data data, curl_lock_access access, void *userData);
extern "C" void share_unlock(CURL *handle, curl_lock_data data, void *userData);

// The transfer thread: one libcurl multi loop that runs every segment transfer. Workers come
// in through addWorker()/removeWorker() from any thread; each added worker ends exactly once
// with DownloadWorker::onFinished, followed by workerFinished (except for workers still
// running or still waiting to start when the thread stops, and workers added after it stopped:
// those end with "thread stopped" and no signal).
class DownloadMultiThread : public QThread
{
    Q_OBJECT
public:
    explicit DownloadMultiThread(QObject *parent = nullptr);
    // Stops the loop, joins the thread, then frees the multi and share handles.
    ~DownloadMultiThread() override;

    void addWorker(DownloadWorker *worker);
    void removeWorker(DownloadWorker *worker);
    void requestStop();

signals:
    // `run` is the worker's run (DownloadWorker::run()).
    void workerFinished(qlonglong taskId, int segmentIndex, bool success, QString error, quint64 run);

protected:
    void run() override;

private:
    struct RemoveRequest {
        DownloadWorker *worker;
        quint64 serial; // a worker is matched by its serial, never dereferenced unless active
    };

    void processPending();
    // Unpauses the transfers the pacer hands back (their waiting chunk is delivered at once).
    void resumePaced();
    void checkCompleted();
    // A transfer whose handle has left the multi handle ends with libcurl's result.
    void endTransfer(DownloadWorker *worker, CURL *handle, CURLcode result);
    void finishWorker(DownloadWorker *worker, bool success, const QString &error, int curlCode);
    // A multi handle that keeps failing: every running transfer ends with a network failure.
    void failActiveTransfers(const QString &error);

    CURLM *multiHandle = nullptr;
    CURLSH *shareHandle = nullptr;
    QMutex mutex;
    QList<DownloadWorker *> pendingAdd;
    QList<RemoveRequest> pendingRemove;
    QHash<CURL *, DownloadWorker *> activeTransfers;
    QHash<quint64, CURL *> activeSerials;
    // Keeps the speed limits: the workers ask it for every chunk (transfer thread only).
    TransferPacer pacer;
    bool threadStop = false;
    bool loopEnded = false; // run() has ended every worker it had; guarded by `mutex`
    int performFailures = 0; // consecutive curl_multi_perform failures (transfer thread only)
};
