// The transfer thread's life: started and stopped with transfers in flight, removal of
// workers that already ended, and many workers sharing one loop.

#include "downloadmultithread.h"
#include "downloadworker.h"
#include "testhttpserver.h"
#include "testutil.h"

#include <QFileInfo>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <vector>

using Resource = TestHttpServer::Resource;

namespace {

class FinishCounter : public QObject
{
    Q_OBJECT
public:
    QList<QPair<int, bool>> finishes;
    QStringList errors;
public slots:
    void onFinished(qlonglong, int seg, bool ok, const QString &error)
    {
        finishes.append({seg, ok});
        errors.append(error);
    }
};

} // namespace

class TestMultiThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void stopWithTransfersInFlight_data();
    void stopWithTransfersInFlight();
    void removeAfterEndTouchesNothing();

private:
    std::unique_ptr<DownloadWorker> worker(int seg, const QUrl &url, const QString &path, qint64 start = 0,
                                           qint64 end = 0)
    {
        return std::make_unique<DownloadWorker>(7, seg, url.toString(), path, start, end, QString(), QString(),
                                                &globalLimit, 1, &active, nullptr, nullptr, 0, &fileMutex);
    }

    TestHttpServer server;
    std::atomic<qint64> globalLimit{0};
    std::atomic<int> active{0};
    QMutex fileMutex;
};

void TestMultiThread::initTestCase()
{
    QCOMPARE(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK);
    QVERIFY(server.start());
    Resource stall;
    stall.generatedSize = 1024 * 1024;
    stall.stallAfterBytes = 1000;
    stall.stallMs = -1;
    stall.stallTimes = -1;
    server.setResource("/stall.bin", stall);
}

void TestMultiThread::cleanupTestCase()
{
    server.releaseStalls();
    server.stop();
    curl_global_cleanup();
}

void TestMultiThread::stopWithTransfersInFlight_data()
{
    QTest::addColumn<bool>("waitUntilRunning");
    QTest::newRow("all transfers running") << true;
    QTest::newRow("stop at any moment") << false;
}

void TestMultiThread::stopWithTransfersInFlight()
{
    QFETCH(bool, waitUntilRunning);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    for (int round = 0; round < 15; ++round) {
        // The previous round's connections close on the server's side in their own time:
        // until they have, their stalls would still count.
        QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, testutil::kEventTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(server.stalledResponses(), 0, testutil::kEventTimeoutMs);
        server.resetCounters();
        active = 0;
        FinishCounter counter;
        std::vector<std::unique_ptr<DownloadWorker>> workers;
        auto thread = std::make_unique<DownloadMultiThread>();
        connect(thread.get(), &DownloadMultiThread::workerFinished, &counter, &FinishCounter::onFinished);
        thread->start();
        for (int i = 0; i < 3; ++i) {
            workers.push_back(worker(i, server.url("/stall.bin"),
                                     dir.filePath(QStringLiteral("stall-%1-%2").arg(round).arg(i))));
            active.fetch_add(1);
            thread->addWorker(workers.back().get());
        }
        if (waitUntilRunning) {
            QTRY_COMPARE_WITH_TIMEOUT(server.stalledResponses(), 3, testutil::kEventTimeoutMs);
            QCOMPARE(server.requestCount("/stall.bin"), 3);
        }
        thread->requestStop();
        QVERIFY(thread->wait(testutil::kEventTimeoutMs)); // must never hang
        // A worker handed over after the stop has nobody to run it: it ends at once.
        workers.push_back(worker(3, server.url("/stall.bin"), dir.filePath(QStringLiteral("late-%1").arg(round))));
        active.fetch_add(1);
        thread->addWorker(workers.back().get());
        QCOMPARE(workers.back()->failureReason(), DownloadWorker::FailureReason::Stopped);
        thread.reset();

        QCoreApplication::processEvents();
        // Running transfers and those not yet started ended without a signal; each ended
        // exactly once.
        QVERIFY(counter.finishes.isEmpty());
        QCOMPARE(active.load(), 0);
        for (const auto &w : workers)
            QCOMPARE(w->failureReason(), DownloadWorker::FailureReason::Stopped);
    }
    server.releaseStalls();
}

void TestMultiThread::removeAfterEndTouchesNothing()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Resource r;
    r.generatedSize = 40000;
    server.setResource("/small.bin", r);
    Resource slow;
    slow.generatedSize = 200000;
    slow.rateLimit = 100000;
    server.setResource("/slow.bin", slow);

    active = 0;
    FinishCounter counter;
    DownloadMultiThread thread;
    connect(&thread, &DownloadMultiThread::workerFinished, &counter, &FinishCounter::onFinished);
    thread.start();

    auto first = worker(0, server.url("/small.bin"), dir.filePath(QStringLiteral("a")));
    active.fetch_add(1);
    thread.addWorker(first.get());
    QTRY_COMPARE_WITH_TIMEOUT(counter.finishes.size(), 1, testutil::kEventTimeoutMs);
    QVERIFY(counter.finishes.first().second);

    // The engine may stop a task whose worker has just ended and free the worker at once:
    // the thread must neither touch it nor cancel another worker in its place.
    thread.removeWorker(first.get());
    first.reset();
    auto second = worker(1, server.url("/slow.bin"), dir.filePath(QStringLiteral("b")));
    active.fetch_add(1);
    thread.addWorker(second.get());
    QTRY_COMPARE_WITH_TIMEOUT(counter.finishes.size(), 2, testutil::kEventTimeoutMs);
    QCOMPARE(counter.finishes.last(), qMakePair(1, true));
    QCOMPARE(testutil::fileSha256(dir.filePath(QStringLiteral("b"))), testutil::generatedSha256(200000));
    QCOMPARE(active.load(), 0);
}

QTEST_GUILESS_MAIN(TestMultiThread)
#include "tst_multithread.moc"
