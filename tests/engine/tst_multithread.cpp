// The transfer thread's life: started and stopped with transfers in flight, removal of
// workers that already ended, and many workers sharing one loop under a speed limit.

#include "downloadmultithread.h"
#include "downloadworker.h"
#include "testhttpserver.h"
#include "testutil.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>

#include <curl/curl.h>

#include <algorithm>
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
    QList<qint64> finishedAtMs; // by the clock below
    QElapsedTimer clock;
public slots:
    void onFinished(qlonglong, int seg, bool ok, const QString &error)
    {
        finishes.append({seg, ok});
        errors.append(error);
        finishedAtMs.append(clock.isValid() ? clock.elapsed() : -1);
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
    void limitedDownload_data();
    void limitedDownload();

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

void TestMultiThread::limitedDownload_data()
{
    QTest::addColumn<int>("connections");
    QTest::addColumn<bool>("taskLimit"); // the limit is the task's own, not the global one
    QTest::newRow("16 connections, global limit") << 16 << false;
    QTest::newRow("1 connection, task limit") << 1 << true;
}

void TestMultiThread::limitedDownload()
{
    QFETCH(int, connections);
    QFETCH(bool, taskLimit);

    constexpr qint64 size = 4 * 1024 * 1024;
    constexpr qint64 rate = 1024 * 1024;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Resource r;
    r.generatedSize = size;
    r.seed = 12;
    // Every answer waits before its body until all connections have joined: the turns are
    // compared from there, not from when the first of them happened to connect.
    r.stallAfterBytes = 0;
    r.stallMs = -1;
    r.stallTimes = -1;
    server.setResource("/limited.bin", r);
    server.releaseStalls();
    QTRY_COMPARE_WITH_TIMEOUT(server.stalledResponses(), 0, testutil::kEventTimeoutMs);
    server.resetCounters();
    const QString path = dir.filePath(QStringLiteral("limited.bin"));

    std::atomic<qint64> taskSpeed{taskLimit ? rate : 0};
    globalLimit = taskLimit ? 0 : rate;
    active = 0;
    FinishCounter counter;
    DownloadMultiThread thread;
    connect(&thread, &DownloadMultiThread::workerFinished, &counter, &FinishCounter::onFinished);
    thread.start();
    std::vector<std::unique_ptr<DownloadWorker>> workers;
    const qint64 range = size / connections;
    for (int k = 0; k < connections; ++k) {
        const qint64 first = k * range;
        const qint64 last = k == connections - 1 ? size - 1 : first + range - 1;
        workers.push_back(std::make_unique<DownloadWorker>(7, k, server.url("/limited.bin").toString(), path, first,
                                                           last, QString(), QString(), &globalLimit, connections,
                                                           &active, &taskSpeed, nullptr, 0, &fileMutex));
        active.fetch_add(1);
        thread.addWorker(workers.back().get());
    }
    QTRY_COMPARE_WITH_TIMEOUT(server.stalledResponses(), connections, testutil::kEventTimeoutMs);
    QCOMPARE(server.requestCount("/limited.bin", "GET"), connections);
    QVERIFY(counter.finishes.isEmpty());
    counter.clock.start();
    server.releaseStalls();
    QTRY_COMPARE_WITH_TIMEOUT(counter.finishes.size(), connections, 4 * testutil::kEventTimeoutMs);
    const qint64 elapsed = counter.clock.elapsed();
    globalLimit = 0;
    for (const auto &finish : std::as_const(counter.finishes))
        QVERIFY2(finish.second, qPrintable(counter.errors.join(QLatin1Char(';'))));
    QCOMPARE(testutil::fileSha256(path), testutil::generatedSha256(size, 12));

    // Never faster than the limit: one chunk may be taken on credit at the start and one in
    // debt at the end.
    const qint64 chunk = 64 * 1024;
    QVERIFY2(elapsed >= (size - 2 * chunk) * 1000 / rate, qPrintable(QString::number(elapsed)));
    // The connections took turns: equal ranges ended close together, none long before the
    // rest for want of being read.
    const qint64 firstEnd = *std::min_element(counter.finishedAtMs.cbegin(), counter.finishedAtMs.cend());
    QVERIFY2(firstEnd * 2 >= elapsed, qPrintable(QStringLiteral("%1 of %2 ms").arg(firstEnd).arg(elapsed)));
    QCOMPARE(active.load(), 0);
}

QTEST_GUILESS_MAIN(TestMultiThread)
#include "tst_multithread.moc"
