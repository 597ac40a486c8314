// Downloads from link to finished file through the real engine and a real HTTP server on
// 127.0.0.1, each checked byte for byte: the split sizes, unknown sizes and servers without
// ranges, recovery from dropped connections and error streaks, hosts that ignore or cap ranges,
// files that change behind their link, hard answers, web pages, name clashes, a full disk and
// a download from nginx over several connections.

#include "downloadengine.h"
#include "downloadworker.h"
#include "enginetestutil.h"
#include "downloadtask.h"
#include "nginxfixture.h"
#include "sessionmeta.h"
#include "testhttpserver.h"
#include "testowner.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

using enginetest::finishedEvent;

constexpr qint64 kKiB = 1024;
constexpr qint64 kMiB = 1024 * 1024;
constexpr int kTimeoutMs = 120000;
// Retries back off in units of this many milliseconds instead of seconds.
constexpr int kRetryUnitMs = 5;

bool exists(const QString &path)
{
    return QFileInfo::exists(path);
}

} // namespace

class TestDownloadRoad : public QObject, public enginetest::EngineFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void splitSizes_data();
    void splitSizes();
    void unknownSize();
    void serverWithoutRanges();
    void recoversFromFaults_data();
    void recoversFromFaults();
    void hostCapsRangeConnections();
    void ignoresRangesOnResume();
    void fileChangedDuringDownload();
    void fileChangedBeforeResume();
    void lengthDiffersFromProbe_data();
    void lengthDiffersFromProbe();
    void versionChangeOnRangedAnswers_data();
    void versionChangeOnRangedAnswers();
    void slowServerWithoutRanges_data();
    void slowServerWithoutRanges();
    void hardAnswers_data();
    void hardAnswers();
    void refusedAnswersEndTheTask_data();
    void refusedAnswersEndTheTask();
    void unusableRedirectsFailAtOnce_data();
    void unusableRedirectsFailAtOnce();
    void shortAnswers_data();
    void shortAnswers();
    void unwritablePartKeepsData();
    void videoPlatformAsksForFreshLinks_data();
    void videoPlatformAsksForFreshLinks();
    void webPage_data();
    void webPage();
    void sameNameTwice();
    void fullDisk_data();
    void fullDisk();
    void nginxUsesSeveralConnections();
    void retryBackOff_data();
    void retryBackOff();

private:
    // Adds and starts a download of `path` into the test folder; returns its id.
    qint64 start(const QByteArray &path, const QString &name);
    // Waits for the task's taskFinished and returns its success.
    bool waitFinished(qint64 id);
    // The stored row of the task (the owner saves it on every state change).
    std::unique_ptr<DownloadTask> stored(qint64 id);
    // A paused download of `size` bytes of stream `seed` at `path`: `ranges` equal ranges of
    // which the first `done` bytes each are on disk, as a stored row, a part file and a
    // sidecar with `validator`.
    qint64 storePartial(const QByteArray &path, const QString &name, qint64 size, quint64 seed, int ranges,
                        qint64 done, const QByteArray &validator, const QByteArray &lastModified = QByteArray());

    std::unique_ptr<TestHttpServer> server;
};

void TestDownloadRoad::initTestCase()
{
    DownloadEngine::setRetryBaseIntervalMs(kRetryUnitMs);
}

void TestDownloadRoad::init()
{
    QVERIFY(setUpEngine());
    server = std::make_unique<TestHttpServer>();
    QVERIFY(server->start());
}

void TestDownloadRoad::cleanup()
{
    tearDownEngine();
    server.reset();
}

qint64 TestDownloadRoad::start(const QByteArray &path, const QString &name)
{
    return engine->addTask(server->url(path).toString(), name, dir->path());
}

bool TestDownloadRoad::waitFinished(qint64 id)
{
    const QString yes = finishedEvent(id, true);
    const QString no = finishedEvent(id, false);
    const bool ended =
        QTest::qWaitFor([&] { return owner->events.contains(yes) || owner->events.contains(no); }, kTimeoutMs);
    if (!ended)
        qWarning() << "task" << id << "did not finish; events:" << owner->eventsOf(id);
    return owner->events.contains(yes);
}

std::unique_ptr<DownloadTask> TestDownloadRoad::stored(qint64 id)
{
    return std::unique_ptr<DownloadTask>(owner->stored(id));
}

qint64 TestDownloadRoad::storePartial(const QByteArray &path, const QString &name, qint64 size, quint64 seed,
                                      int ranges, qint64 done, const QByteArray &validator,
                                      const QByteArray &lastModified)
{
    DownloadTask task;
    task.id = engine->allocateTaskId();
    task.url = server->url(path).toString();
    task.originalUrl = task.url;
    task.filename = name;
    task.savePath = dir->path();
    task.status = DownloadTask::Paused;
    task.totalBytes = size;
    task.supportsRanges = true;
    task.httpValidator = QString::fromLatin1(validator);
    task.httpLastModified = QString::fromLatin1(lastModified);

    QFile part(task.fullPath() + QStringLiteral(".part"));
    if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate) || !part.resize(size))
        return 0;
    const qint64 chunk = size / ranges;
    for (int k = 0; k < ranges; ++k) {
        auto *segment = new Segment;
        segment->start = k * chunk;
        segment->end = k == ranges - 1 ? size - 1 : (k + 1) * chunk - 1;
        segment->downloaded = done;
        task.segments.append(segment);
        part.seek(segment->start);
        part.write(testutil::generatedBytes(segment->start, done, seed));
    }
    part.close();
    task.downloadedBytes = ranges * done;
    owner->store(task);
    if (!saveSessionMeta(task, {}))
        return 0;
    return task.id;
}

// ---- whole downloads ----

void TestDownloadRoad::splitSizes_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("ranges");

    QTest::newRow("7 bytes") << qint64(7) << 1;
    QTest::newRow("just under 1 MiB") << 1 * kMiB - 1 << 1;
    QTest::newRow("10 MiB") << 10 * kMiB << 4;
    QTest::newRow("10 MiB + 1") << 10 * kMiB + 1 << 8;
    QTest::newRow("100 MiB") << 100 * kMiB << 8;
    QTest::newRow("100 MiB + 1") << 100 * kMiB + 1 << 16;
}

void TestDownloadRoad::splitSizes()
{
    QFETCH(qint64, size);
    QFETCH(int, ranges);

    TestHttpServer::Resource r;
    r.generatedSize = size;
    r.seed = 7;
    r.etag = "\"s1\"";
    server->setResource("/data.bin", r);

    // Connections per download at its highest: the size alone sets the count.
    engine->defaultConnections = DownloadEngine::kMaxRanges;
    const qint64 id = start("/data.bin", QStringLiteral("data.bin"));
    QVERIFY(waitFinished(id));

    const QString target = dir->filePath(QStringLiteral("data.bin"));
    QCOMPARE(QFileInfo(target).size(), size);
    QCOMPARE(testutil::fileSha256(target), testutil::generatedSha256(size, 7));
    QVERIFY(!exists(target + QStringLiteral(".part")));
    QVERIFY(!exists(target + QStringLiteral(".part.meta")));
    // One request per range, none repeated.
    QCOMPARE(server->requestCount("/data.bin", "GET"), ranges);

    const auto row = stored(id);
    QVERIFY(row);
    QCOMPARE(row->status, int(DownloadTask::Completed));
    QCOMPARE(row->downloadedBytes, size);
    QCOMPARE(row->totalBytes, size);
    QVERIFY(row->completedAt.isValid());
}

void TestDownloadRoad::unknownSize()
{
    // No length anywhere and no ranges either: the size is learnt from what arrives.
    TestHttpServer::Resource r;
    r.generatedSize = 3 * kMiB + 123;
    r.seed = 3;
    r.noContentLength = true;
    r.honourRanges = false;
    r.acceptRanges = TestHttpServer::AcceptRanges::Absent;
    server->setResource("/stream", r);

    const qint64 id = start("/stream", QStringLiteral("stream.dat"));
    QVERIFY(waitFinished(id));
    const QString target = dir->filePath(QStringLiteral("stream.dat"));
    QCOMPARE(testutil::fileSha256(target), testutil::generatedSha256(r.generatedSize, 3));
    const auto row = stored(id);
    QCOMPARE(row->totalBytes, r.generatedSize);
    QCOMPARE(row->downloadedBytes, r.generatedSize);
}

void TestDownloadRoad::serverWithoutRanges()
{
    TestHttpServer::Resource r;
    r.generatedSize = 12 * kMiB;
    r.seed = 4;
    r.honourRanges = false;
    r.acceptRanges = TestHttpServer::AcceptRanges::None;
    server->setResource("/whole.bin", r);

    const qint64 id = start("/whole.bin", QStringLiteral("whole.bin"));
    QVERIFY(waitFinished(id));
    QCOMPARE(testutil::fileSha256(dir->filePath(QStringLiteral("whole.bin"))), testutil::generatedSha256(12 * kMiB, 4));
    QCOMPARE(server->requestCount("/whole.bin", "GET"), 1);
}

void TestDownloadRoad::recoversFromFaults_data()
{
    QTest::addColumn<int>("failTimes");
    QTest::addColumn<int>("failStatus");

    QTest::newRow("dropped connections") << 0 << 0;
    QTest::newRow("then a 503 streak") << 5 << 503;
    QTest::newRow("then a 429 streak") << 3 << 429;
    QTest::newRow("then a 500 streak") << 2 << 500;
}

void TestDownloadRoad::recoversFromFaults()
{
    QFETCH(int, failTimes);
    QFETCH(int, failStatus);

    // Every range's first answer breaks off after 300 KiB; while they are held at 256 KiB the
    // server turns to answering errors for a while.
    const qint64 size = 10 * kMiB + 1;
    TestHttpServer::Resource r;
    r.generatedSize = size;
    r.seed = 11;
    r.etag = "\"r1\"";
    r.stallAfterBytes = 256 * kKiB;
    r.stallTimes = 8;
    r.closeAfterBytes = 300 * kKiB;
    r.closeTimes = 8;
    server->setResource("/flaky.bin", r);

    const qint64 id = start("/flaky.bin", QStringLiteral("flaky.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(server->stalledResponses(), 8, kTimeoutMs);
    server->updateResource("/flaky.bin", [&](TestHttpServer::Resource &res) {
        res.stallAfterBytes = -1;
        res.closeAfterBytes = -1;
        res.failTimes = failTimes;
        res.failStatus = failStatus == 0 ? 503 : failStatus;
    });
    server->releaseStalls();

    QVERIFY(waitFinished(id));
    QCOMPARE(testutil::fileSha256(dir->filePath(QStringLiteral("flaky.bin"))), testutil::generatedSha256(size, 11));
    // Eight first answers, one retry for each break, one more for each error answer.
    QCOMPARE(server->requestCount("/flaky.bin", "GET"), 8 + 8 + failTimes);
    // Retries continue where the data stopped, and only for the file they have parts of.
    for (const TestHttpServer::RequestRecord &rec : server->requests("/flaky.bin")) {
        if (rec.method == "GET")
            QCOMPARE(rec.header("If-Range"), QByteArray("\"r1\""));
    }
    QVERIFY(owner->urlRefreshRequests.isEmpty());
}

void TestDownloadRoad::hostCapsRangeConnections()
{
    // Beyond two ranged answers at once the host sends the whole file instead.
    const qint64 size = 10 * kMiB + 1;
    TestHttpServer::Resource r;
    r.generatedSize = size;
    r.seed = 12;
    r.etag = "\"c1\"";
    r.maxConcurrentRanged = 2;
    r.rateLimit = 8 * kMiB;
    server->setResource("/capped.bin", r);

    const qint64 id = start("/capped.bin", QStringLiteral("capped.bin"));
    QVERIFY(waitFinished(id));
    QCOMPARE(testutil::fileSha256(dir->filePath(QStringLiteral("capped.bin"))), testutil::generatedSha256(size, 12));
    int wholeAnswers = 0;
    for (const TestHttpServer::RequestRecord &rec : server->requests("/capped.bin")) {
        if (rec.method == "GET" && rec.status == 200)
            ++wholeAnswers;
    }
    QVERIFY(wholeAnswers >= 1);
}

void TestDownloadRoad::ignoresRangesOnResume()
{
    // The same file (same validator), but the server now ignores ranges: the partial cannot be
    // continued, so the download starts over as one stream and still ends as the right file.
    const qint64 size = 4 * kMiB;
    const qint64 id = storePartial("/same.bin", QStringLiteral("same.bin"), size, 21, 4, 300 * kKiB, "\"v1\"");
    QVERIFY(id > 0);
    TestHttpServer::Resource r;
    r.generatedSize = size;
    r.seed = 21;
    r.etag = "\"v1\"";
    r.honourRanges = false;
    server->setResource("/same.bin", r);

    engine->resumeTask(id);
    QVERIFY(waitFinished(id));
    QCOMPARE(testutil::fileSha256(dir->filePath(QStringLiteral("same.bin"))), testutil::generatedSha256(size, 21));
    QVERIFY(owner->urlRefreshRequests.isEmpty());
    // The last attempt was one request from byte 0.
    const QList<TestHttpServer::RequestRecord> gets = server->requests("/same.bin");
    QVERIFY(!gets.isEmpty());
    QCOMPARE(gets.last().status, 200);
}

void TestDownloadRoad::fileChangedDuringDownload()
{
    // While the ranges are under way the file is replaced (new content, new validator) and
    // the connections break: the ranges asked for again must not mix the two versions.
    const qint64 size = 4 * kMiB;
    TestHttpServer::Resource r;
    r.generatedSize = size;
    r.seed = 31;
    r.etag = "\"old\"";
    r.stallAfterBytes = 256 * kKiB;
    r.stallTimes = 4;
    r.closeAfterBytes = 300 * kKiB;
    r.closeTimes = 4;
    server->setResource("/moving.bin", r);

    const qint64 id = start("/moving.bin", QStringLiteral("moving.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(server->stalledResponses(), 4, kTimeoutMs);
    server->updateResource("/moving.bin", [](TestHttpServer::Resource &res) {
        res.seed = 32;
        res.etag = "\"new\"";
        res.stallAfterBytes = -1;
        res.closeAfterBytes = -1;
    });
    server->releaseStalls();

    QVERIFY(waitFinished(id));
    QCOMPARE(testutil::fileSha256(dir->filePath(QStringLiteral("moving.bin"))), testutil::generatedSha256(size, 32));
    // Started over with a second look at the server, and again in ranges: the server never
    // stopped offering them.
    QCOMPARE(server->requestCount("/moving.bin", "HEAD"), 2);
    const QList<TestHttpServer::RequestRecord> all = server->requests("/moving.bin");
    qsizetype secondProbe = -1;
    for (qsizetype k = 0; k < all.size(); ++k) {
        if (all.at(k).method == "HEAD")
            secondProbe = k;
    }
    int rangedAfter = 0;
    for (qsizetype k = secondProbe + 1; k < all.size(); ++k) {
        if (all.at(k).method == "GET" && all.at(k).status == 206)
            ++rangedAfter;
    }
    QCOMPARE(rangedAfter, 4);
    QVERIFY(owner->urlRefreshRequests.isEmpty());
}

void TestDownloadRoad::fileChangedBeforeResume()
{
    // The partial belongs to the old version: it is kept and the user is asked for a link.
    const qint64 size = 4 * kMiB;
    const qint64 id = storePartial("/gone.bin", QStringLiteral("gone.bin"), size, 41, 4, 200 * kKiB, "\"v1\"");
    QVERIFY(id > 0);
    const QString part = dir->filePath(QStringLiteral("gone.bin.part"));
    const QByteArray before = testutil::fileSha256(part);
    TestHttpServer::Resource r;
    r.generatedSize = size;
    r.seed = 42;
    r.etag = "\"v2\"";
    server->setResource("/gone.bin", r);

    engine->resumeTask(id);
    QTRY_COMPARE_WITH_TIMEOUT(owner->urlRefreshRequests.size(), 1, kTimeoutMs);
    // Released from memory once its transfers have ended; the stored row says Paused.
    QTRY_VERIFY_WITH_TIMEOUT(!engine->taskById(id), kTimeoutMs);
    const auto row = stored(id);
    QCOMPARE(row->status, int(DownloadTask::Paused));
    QCOMPARE(row->errorMessage,
             QStringLiteral("The download link may have changed. Refresh it to continue from where it stopped."));
    QCOMPARE(owner->urlRefreshRequests.first().taskId, id);
    QCOMPARE(testutil::fileSha256(part), before);
    QVERIFY(exists(part + QStringLiteral(".meta")));
    QVERIFY(!owner->events.contains(finishedEvent(id, false)));
    QVERIFY(!owner->events.contains(finishedEvent(id, true)));
}

void TestDownloadRoad::lengthDiffersFromProbe_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("ranges");
    QTest::addColumn<bool>("withLength");
    QTest::addColumn<int>("staleHeads");
    QTest::addColumn<int>("heads");

    // The probe is told 1000 bytes; the file the GET brings has `size` bytes. A server
    // without ranges answers every request with the whole file from byte 0.
    QTest::newRow("200, larger length") << 4 * kMiB << false << true << 1 << 2;
    QTest::newRow("200, no length, longer body") << 4 * kMiB << false << false << 1 << 2;
    QTest::newRow("200, smaller length") << qint64(600) << false << true << 1 << 2;
    QTest::newRow("200, no length, shorter body") << qint64(600) << false << false << 1 << 2;
    QTest::newRow("200, same length") << qint64(1000) << false << true << 0 << 1;
    QTest::newRow("206, other Content-Range total") << 4 * kMiB << true << true << 1 << 2;
    // A server whose HEAD never tells the GET's length: a clear failure, never a short file.
    QTest::newRow("200, the probe always told another length") << 4 * kMiB << false << true << -1 << 4;
}

void TestDownloadRoad::lengthDiffersFromProbe()
{
    QFETCH(qint64, size);
    QFETCH(bool, ranges);
    QFETCH(bool, withLength);
    QFETCH(int, staleHeads);
    QFETCH(int, heads);

    TestHttpServer::Resource r;
    r.generatedSize = size;
    r.seed = 45;
    r.honourRanges = ranges;
    r.acceptRanges = ranges ? TestHttpServer::AcceptRanges::Bytes : TestHttpServer::AcceptRanges::None;
    r.noContentLength = !withLength;
    r.staleHeadTimes = staleHeads;
    r.staleHeadSize = 1000;
    server->setResource("/grown.bin", r);

    const qint64 id = start("/grown.bin", QStringLiteral("grown.bin"));
    const bool ok = waitFinished(id);
    const QString target = dir->filePath(QStringLiteral("grown.bin"));
    const auto row = stored(id);
    QVERIFY(row);
    QCOMPARE(server->requestCount("/grown.bin", "HEAD"), heads);
    if (staleHeads < 0) {
        QVERIFY(!ok);
        QCOMPARE(row->status, int(DownloadTask::Failed));
        QCOMPARE(row->errorMessage, QStringLiteral("The file keeps changing on the server; the download was stopped."));
        QVERIFY(!exists(target));
        return;
    }
    QVERIFY(ok);
    QCOMPARE(row->status, int(DownloadTask::Completed));
    QCOMPARE(QFileInfo(target).size(), size);
    QCOMPARE(testutil::fileSha256(target), testutil::generatedSha256(size, 45));
    QCOMPARE(row->downloadedBytes, size);
    QCOMPARE(row->totalBytes, size);
}

void TestDownloadRoad::versionChangeOnRangedAnswers_data()
{
    QTest::addColumn<QByteArray>("etagBefore");
    QTest::addColumn<QByteArray>("etagAfter");
    QTest::addColumn<QByteArray>("datedBefore");
    QTest::addColumn<QByteArray>("datedAfter");
    QTest::addColumn<bool>("resume");
    QTest::addColumn<bool>("etagOnHeadOnly");

    // The server never looks at If-Range: every retry and every resumed range is answered
    // 206, carrying the validator of the file it holds now.
    const QByteArray monday = "Mon, 07 Dec 2026 10:00:00 GMT";
    const QByteArray tuesday = "Tue, 08 Dec 2026 10:00:00 GMT";
    for (const bool resume : {true, false}) {
        const char *when = resume ? "after a resume" : "within one run";
        QTest::addRow("weak ETag changed, %s", when)
            << QByteArray("W/\"A\"") << QByteArray("W/\"B\"") << QByteArray() << QByteArray() << resume << false;
        QTest::addRow("strong ETag changed, %s", when)
            << QByteArray("\"A\"") << QByteArray("\"B\"") << QByteArray() << QByteArray() << resume << false;
        QTest::addRow("Last-Modified changed, %s", when)
            << QByteArray() << QByteArray() << monday << tuesday << resume << false;
        QTest::addRow("validator unchanged, %s", when)
            << QByteArray("\"A\"") << QByteArray("\"A\"") << monday << monday << resume << false;
        // The ETag comes only with HEAD: the ranged answers carry the Last-Modified alone.
        QTest::addRow("ETag on HEAD only, Last-Modified changed, %s", when)
            << QByteArray("\"A\"") << QByteArray("\"A\"") << monday << tuesday << resume << true;
    }
}

void TestDownloadRoad::versionChangeOnRangedAnswers()
{
    QFETCH(QByteArray, etagBefore);
    QFETCH(QByteArray, etagAfter);
    QFETCH(QByteArray, datedBefore);
    QFETCH(QByteArray, datedAfter);
    QFETCH(bool, resume);
    QFETCH(bool, etagOnHeadOnly);

    const qint64 size = 4 * kMiB;
    const bool changed = etagBefore != etagAfter || datedBefore != datedAfter;
    const quint64 oldSeed = 71;
    const quint64 newSeed = changed ? 72 : oldSeed;
    const QString target = dir->filePath(QStringLiteral("v.bin"));
    const QString part = target + QStringLiteral(".part");

    TestHttpServer::Resource r;
    r.generatedSize = size;
    r.honourIfRange = false;
    r.etagOnHeadOnly = etagOnHeadOnly;
    qint64 id = 0;
    QByteArray partBefore;
    if (resume) {
        // What the task holds: the validator its probe kept for the old version.
        const QByteArray held = !etagBefore.isEmpty() && !etagBefore.startsWith("W/") ? etagBefore
            : !datedBefore.isEmpty()                                                    ? datedBefore
                                                                                        : etagBefore;
        // Beside an ETag, the probe kept the Last-Modified it saw too.
        const QByteArray heldDate = held == datedBefore ? QByteArray() : datedBefore;
        id = storePartial("/v.bin", QStringLiteral("v.bin"), size, oldSeed, 4, 300 * kKiB, held, heldDate);
        QVERIFY(id > 0);
        partBefore = testutil::fileSha256(part);
        r.seed = newSeed;
        r.etag = etagAfter;
        r.lastModified = datedAfter;
        server->setResource("/v.bin", r);
        engine->resumeTask(id);
    } else {
        // Every range's first answer stops at 256 KiB and breaks at 300 KiB; the file is
        // replaced while they wait, so every retry meets the new version.
        r.seed = oldSeed;
        r.etag = etagBefore;
        r.lastModified = datedBefore;
        r.stallAfterBytes = 256 * kKiB;
        r.stallTimes = 4;
        r.closeAfterBytes = 300 * kKiB;
        r.closeTimes = 4;
        server->setResource("/v.bin", r);
        id = start("/v.bin", QStringLiteral("v.bin"));
        if (etagOnHeadOnly) {
            // Ranges without the ETag the HEAD showed are not kept: after a few the file is
            // asked for whole, in one answer, and comes unchanged.
            QVERIFY(QTest::qWaitFor(
                [&] {
                    server->releaseStalls();
                    return owner->events.contains(finishedEvent(id, true))
                        || owner->events.contains(finishedEvent(id, false));
                },
                kTimeoutMs));
            QVERIFY(waitFinished(id));
            QCOMPARE(testutil::fileSha256(target), testutil::generatedSha256(size, oldSeed));
            QVERIFY(!server->requests("/v.bin").last().hasHeader("Range"));
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(server->stalledResponses(), 4, kTimeoutMs);
        server->updateResource("/v.bin", [&](TestHttpServer::Resource &res) {
            res.seed = newSeed;
            res.etag = etagAfter;
            res.lastModified = datedAfter;
        });
        server->releaseStalls();
    }

    if (!changed) {
        QVERIFY(waitFinished(id));
        QCOMPARE(testutil::fileSha256(target), testutil::generatedSha256(size, oldSeed));
        QCOMPARE(server->requestCount("/v.bin", "HEAD"), resume ? 0 : 1);
        QVERIFY(owner->urlRefreshRequests.isEmpty());
        return;
    }
    if (resume) {
        // The partial of the old version stays as it was, waiting for a fresh link.
        QTRY_COMPARE_WITH_TIMEOUT(owner->urlRefreshRequests.size(), 1, kTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!engine->taskById(id), kTimeoutMs);
        const auto row = stored(id);
        QCOMPARE(row->status, int(DownloadTask::Paused));
        QCOMPARE(row->errorMessage,
                 QStringLiteral("The download link may have changed. Refresh it to continue from where it stopped."));
        QCOMPARE(testutil::fileSha256(part), partBefore);
        QVERIFY(exists(part + QStringLiteral(".meta")));
        QVERIFY(!exists(target));
        QVERIFY(!owner->events.contains(finishedEvent(id, true)));
        return;
    }
    // Within one run the download starts over from zero, asking the server again: the file
    // is the new version whole, never a mix of the two.
    QVERIFY(waitFinished(id));
    QCOMPARE(testutil::fileSha256(target), testutil::generatedSha256(size, newSeed));
    QCOMPARE(server->requestCount("/v.bin", "HEAD"), 2);
    QVERIFY(owner->urlRefreshRequests.isEmpty());
}

void TestDownloadRoad::slowServerWithoutRanges_data()
{
    QTest::addColumn<qint64>("stallAfter");

    // 1500 bytes at 300 B/s, far below the low-speed limit, in a 2 s window.
    QTest::newRow("dripping") << qint64(-1);
    // Nothing more after 600 bytes.
    QTest::newRow("falls silent") << qint64(600);
}

void TestDownloadRoad::slowServerWithoutRanges()
{
    QFETCH(qint64, stallAfter);

    DownloadWorker::setLowSpeedWindowSeconds(2);
    const auto restoreWindow = qScopeGuard([] { DownloadWorker::setLowSpeedWindowSeconds(30); });
    const qint64 size = 1500;
    TestHttpServer::Resource r;
    r.generatedSize = size;
    r.seed = 81;
    r.honourRanges = false;
    r.acceptRanges = TestHttpServer::AcceptRanges::None;
    r.rateLimit = 300;
    r.stallAfterBytes = stallAfter;
    r.stallMs = -1;
    server->setResource("/slow.bin", r);

    const qint64 id = start("/slow.bin", QStringLiteral("slow.bin"));
    const bool ok = waitFinished(id);
    const QString target = dir->filePath(QStringLiteral("slow.bin"));
    // One request: a stream that cannot resume is never started over for its pace.
    QCOMPARE(server->requestCount("/slow.bin", "GET"), 1);
    if (stallAfter < 0) {
        QVERIFY(ok);
        QCOMPARE(testutil::fileSha256(target), testutil::generatedSha256(size, 81));
        return;
    }
    QVERIFY(!ok);
    const auto row = stored(id);
    QCOMPARE(row->status, int(DownloadTask::Failed));
    QCOMPARE(row->errorMessage, QStringLiteral("The server stopped sending data for 2 seconds, and this download "
                                               "cannot continue from where it stopped."));
    QVERIFY(!exists(target));
    QVERIFY(!exists(target + QStringLiteral(".part")));
    server->releaseStalls();
}

// ---- answers that end or pause a resumed download ----

void TestDownloadRoad::hardAnswers_data()
{
    QTest::addColumn<int>("ranges");
    QTest::addColumn<int>("fixedStatus");
    QTest::addColumn<int>("failTimes");
    QTest::addColumn<int>("endStatus");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("filesKept");
    QTest::addColumn<bool>("refreshAsked");
    QTest::addColumn<int>("retries");

    const QString expired = QStringLiteral(
        "Download link is no longer valid (HTTP %1) \u2014 it may have expired. Re-add the download to refresh it.");
    // A request the server refuses ends the task at once; what was downloaded stays.
    QTest::newRow("400") << 2 << 400 << 0 << int(DownloadTask::Failed)
                         << QStringLiteral("The server refused the request (HTTP 400).") << true << false << 0;
    QTest::newRow("403") << 2 << 403 << 0 << int(DownloadTask::Failed) << expired.arg(403) << true << true << 0;
    QTest::newRow("404") << 2 << 404 << 0 << int(DownloadTask::Failed) << QStringLiteral("Source not found (HTTP 404).")
                         << false << false << 0;
    QTest::newRow("410") << 2 << 410 << 0 << int(DownloadTask::Failed) << expired.arg(410) << true << true << 0;
    QTest::newRow("416 on resume")
        << 2 << 416 << 0 << int(DownloadTask::Paused)
        << QStringLiteral("The download link may have changed. Refresh it to continue from where it stopped.") << true
        << true << 0;
    QTest::newRow("429 twice") << 2 << 0 << 2 << int(DownloadTask::Completed) << QString() << false << false << 2;
    QTest::newRow("503 twice") << 2 << 0 << 2 << int(DownloadTask::Completed) << QString() << false << false << 2;
    // With a single range the answer that ends it is also the task's last transfer.
    QTest::newRow("404, one range") << 1 << 404 << 0 << int(DownloadTask::Failed)
                                    << QStringLiteral("Source not found (HTTP 404).") << false << false << 0;
    QTest::newRow("403, one range") << 1 << 403 << 0 << int(DownloadTask::Failed) << expired.arg(403) << true << true
                                    << 0;
    QTest::newRow("416 on resume, one range")
        << 1 << 416 << 0 << int(DownloadTask::Paused)
        << QStringLiteral("The download link may have changed. Refresh it to continue from where it stopped.") << true
        << true << 0;
}

void TestDownloadRoad::hardAnswers()
{
    QFETCH(int, ranges);
    QFETCH(int, fixedStatus);
    QFETCH(int, failTimes);
    QFETCH(int, endStatus);
    QFETCH(QString, message);
    QFETCH(bool, filesKept);
    QFETCH(bool, refreshAsked);
    QFETCH(int, retries);

    const qint64 size = 2 * kMiB;
    const qint64 id = storePartial("/f.bin", QStringLiteral("f.bin"), size, 51, ranges, 256 * kKiB, "\"h1\"");
    QVERIFY(id > 0);
    TestHttpServer::Resource r;
    r.generatedSize = size;
    r.seed = 51;
    r.etag = "\"h1\"";
    r.fixedStatus = fixedStatus;
    r.failTimes = failTimes;
    r.failStatus = QByteArray(QTest::currentDataTag()).startsWith("429") ? 429 : 503;
    server->setResource("/f.bin", r);

    engine->resumeTask(id);
    if (endStatus == DownloadTask::Paused)
        QTRY_VERIFY_WITH_TIMEOUT(!engine->taskById(id), kTimeoutMs);
    else
        QCOMPARE(waitFinished(id), endStatus == DownloadTask::Completed);

    const auto row = stored(id);
    QVERIFY(row);
    QCOMPARE(row->status, endStatus);
    const QString target = dir->filePath(QStringLiteral("f.bin"));
    if (endStatus == DownloadTask::Completed) {
        QCOMPARE(testutil::fileSha256(target), testutil::generatedSha256(size, 51));
    } else {
        QCOMPARE(row->errorMessage, message);
        QCOMPARE(exists(target + QStringLiteral(".part")), filesKept);
        QCOMPARE(exists(target + QStringLiteral(".part.meta")), filesKept);
        QVERIFY(!exists(target));
    }
    QCOMPARE(owner->urlRefreshRequests.size(), refreshAsked ? 1 : 0);
    const int requests = server->requestCount("/f.bin", "GET");
    if (fixedStatus != 0) {
        // An answer that ends the task is never asked again. The first range's answer may
        // cancel the others before their requests go out, so each range asks at most once.
        QVERIFY2(requests >= 1 && requests <= ranges, qPrintable(QString::number(requests)));
    } else {
        // Each range asked once, plus one request per retry.
        QCOMPARE(requests, ranges + retries);
    }
    QCOMPARE(owner->count(finishedEvent(id, false)), endStatus == DownloadTask::Failed ? 1 : 0);
}

void TestDownloadRoad::refusedAnswersEndTheTask_data()
{
    QTest::addColumn<int>("rangedStatus");
    QTest::addColumn<bool>("honourRanges");
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<QString>("message");

    // The probe sees a plain file with ranges; the ranged answers are not the file's bytes.
    QTest::newRow("203 with the whole file") << 203 << true << QByteArray() << QStringLiteral("HTTP 203");
    QTest::newRow("204") << 204 << true << QByteArray() << QStringLiteral("HTTP 204");
    QTest::newRow("206 gzip") << 0 << true << QByteArray("gzip") << QStringLiteral("sent the file encoded (gzip)");
    QTest::newRow("200 gzip") << 0 << false << QByteArray("gzip") << QStringLiteral("sent the file encoded (gzip)");
}

void TestDownloadRoad::refusedAnswersEndTheTask()
{
    QFETCH(int, rangedStatus);
    QFETCH(bool, honourRanges);
    QFETCH(QByteArray, encoding);
    QFETCH(QString, message);

    const qint64 size = 2 * kMiB;
    TestHttpServer::Resource r;
    r.generatedSize = size;
    r.seed = 53;
    r.etag = "\"r1\"";
    r.rangedStatus = rangedStatus;
    r.honourRanges = honourRanges;
    if (!encoding.isEmpty())
        r.extraHeaders.append({QByteArray("Content-Encoding"), encoding});
    server->setResource("/r.bin", r);

    const qint64 id = start("/r.bin", QStringLiteral("r.bin"));
    QVERIFY(!waitFinished(id));
    const auto row = stored(id);
    QCOMPARE(row->status, int(DownloadTask::Failed));
    QVERIFY2(row->errorMessage.contains(message), qPrintable(row->errorMessage));
    QVERIFY(!exists(dir->filePath(QStringLiteral("r.bin"))));
    // Such an answer is not asked for again: at most one request per range.
    QVERIFY(server->requestCount("/r.bin", "GET") <= 4);
}

void TestDownloadRoad::unusableRedirectsFailAtOnce_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<bool>("omitLocation");
    QTest::addColumn<QString>("message");

    QTest::newRow("302 with an empty Location") << 302 << QByteArray() << false
                                                << QStringLiteral("HTTP 302 redirect without a location");
    QTest::newRow("300 without Location") << 300 << QByteArray() << true
                                          << QStringLiteral("HTTP 300 redirect without a location");
    QTest::newRow("302 to http:host") << 302 << QByteArray("http:host") << false
                                      << QStringLiteral("HTTP 302 redirect to an unusable location \"http:host\"");
    QTest::newRow("404 with a body") << 404 << QByteArray() << false << QStringLiteral("Source not found (HTTP 404).");
}

void TestDownloadRoad::unusableRedirectsFailAtOnce()
{
    QFETCH(int, status);
    QFETCH(QByteArray, location);
    QFETCH(bool, omitLocation);
    QFETCH(QString, message);

    TestHttpServer::Resource r;
    r.content = QByteArray("<html>the answer's own body, not the file</html>");
    if (status == 404) {
        r.fixedStatus = 404;
    } else {
        r.badRedirectStatus = status;
        r.badLocation = location;
        r.omitLocation = omitLocation;
    }
    server->setResource("/nowhere", r);

    const qint64 id = start("/nowhere", QStringLiteral("nowhere.bin"));
    QVERIFY(!waitFinished(id));
    const auto row = stored(id);
    QCOMPARE(row->status, int(DownloadTask::Failed));
    QVERIFY2(row->errorMessage.contains(message), qPrintable(row->errorMessage));
    // The size stays unknown: an answer that was not the file never gives its length.
    QVERIFY2(row->totalBytes < 1, qPrintable(QString::number(row->totalBytes)));
    // No retry: the probe's three requests at most and one transfer.
    QVERIFY(server->requestCount("/nowhere", "GET") <= 3);
}

void TestDownloadRoad::shortAnswers_data()
{
    QTest::addColumn<qint64>("maxAnswer");
    QTest::addColumn<bool>("completes");

    QTest::newRow("256 KiB answers") << 256 * kKiB << true;
    QTest::newRow("1-byte answers") << qint64(1) << false;
}

void TestDownloadRoad::shortAnswers()
{
    QFETCH(qint64, maxAnswer);
    QFETCH(bool, completes);

    // Every ranged answer is an honest 206 carrying less than was asked for.
    const qint64 size = 8 * kMiB;
    TestHttpServer::Resource r;
    r.generatedSize = size;
    r.seed = 57;
    r.etag = "\"p1\"";
    r.maxRangeAnswer = maxAnswer;
    server->setResource("/p.bin", r);

    const qint64 id = start("/p.bin", QStringLiteral("p.bin"));
    QCOMPARE(waitFinished(id), completes);
    // Such an answer is progress, never a failure: no retry, no back-off.
    QVERIFY2(!owner->eventsOf(id).contains(QStringLiteral("state %1 Reconnecting").arg(id)),
             qPrintable(owner->eventsOf(id).join(QLatin1Char('|'))));
    const auto row = stored(id);
    if (completes) {
        QCOMPARE(testutil::fileSha256(dir->filePath(QStringLiteral("p.bin"))), testutil::generatedSha256(size, 57));
        // The probe's one request, then one per answer.
        QCOMPARE(server->requestCount("/p.bin", "GET"), int(size / maxAnswer));
        return;
    }
    QCOMPARE(row->status, int(DownloadTask::Failed));
    QVERIFY2(row->errorMessage.contains(QStringLiteral("pieces too small")), qPrintable(row->errorMessage));
    // A bounded number of requests per range, not hours of them.
    QVERIFY(server->requestCount("/p.bin", "GET") <= 4 * DownloadWorker::kMaxTinyAnswers);
}

void TestDownloadRoad::unwritablePartKeepsData()
{
    // The part file cannot be opened for writing (a folder took its place): no retry mends
    // that, the task fails naming the cause, and the sidecar stays for a later resume.
    const qint64 size = 2 * kMiB;
    const qint64 id = storePartial("/w.bin", QStringLiteral("w.bin"), size, 61, 2, 128 * kKiB, "\"w1\"");
    QVERIFY(id > 0);
    const QString part = dir->filePath(QStringLiteral("w.bin.part"));
    QVERIFY(QFile::remove(part));
    QVERIFY(QDir().mkdir(part));
    server->setGenerated("/w.bin", size, 61);

    engine->resumeTask(id);
    QVERIFY(!waitFinished(id));
    const auto row = stored(id);
    QCOMPARE(row->status, int(DownloadTask::Failed));
    QVERIFY2(row->errorMessage.startsWith(QStringLiteral("Cannot write the downloaded file")),
             qPrintable(row->errorMessage));
    QVERIFY(QFileInfo(part).isDir());
    QVERIFY(exists(part + QStringLiteral(".meta")));
    QCOMPARE(server->requestCount("/w.bin"), 0);
}

void TestDownloadRoad::videoPlatformAsksForFreshLinks_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QString>("message");

    // A failing range is retried five times before new stream links are asked for.
    QTest::newRow("503 keeps failing") << 503 << 6 << QStringLiteral("Connection lost \u2014 refreshing source\u2026");
    // An expired link asks at once.
    QTest::newRow("403") << 403 << 1 << QStringLiteral("Source link expired \u2014 refreshing\u2026");
}

void TestDownloadRoad::videoPlatformAsksForFreshLinks()
{
    QFETCH(int, status);
    QFETCH(int, requests);
    QFETCH(QString, message);

    const QString page = QStringLiteral("https://www.youtube.com/watch?v=abc123");
    TestHttpServer::Resource r;
    r.fixedStatus = status;
    server->setResource("/stream", r);
    const QString headers = QStringLiteral("{\"__dm_page_url\":\"%1\"}").arg(page);
    const qint64 id = engine->addTask(server->url("/stream").toString(), QStringLiteral("clip.m4a"), dir->path(),
                                      false, QString(), headers);
    DownloadTask *task = engine->taskById(id);
    // Stream links fresh from resolution: downloaded, not resolved again.
    task->setProperty("dm_resolved", true);
    engine->startTask(id);

    QTRY_VERIFY_WITH_TIMEOUT(owner->events.contains(QStringLiteral("resolve %1").arg(id)), kTimeoutMs);
    QCOMPARE(task->status, int(DownloadTask::Preparing));
    QCOMPARE(task->errorMessage, message);
    QCOMPARE(task->url, page);
    QCOMPARE(task->property("dm_reextract_count").toInt(), 1);
    int transfers = 0;
    for (const TestHttpServer::RequestRecord &rec : server->requests("/stream")) {
        // The probe's own requests ask for byte 0 only.
        if (rec.method == "GET" && rec.header("Range") != "bytes=0-0")
            ++transfers;
    }
    QCOMPARE(transfers, requests);
    QVERIFY(owner->urlRefreshRequests.isEmpty());
    QVERIFY(!owner->events.contains(finishedEvent(id, false)));
}

void TestDownloadRoad::webPage_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("paused");

    QTest::newRow("expected a document") << QStringLiteral("report.pdf") << true;
    QTest::newRow("name says little") << QStringLiteral("file.bin") << false;
}

void TestDownloadRoad::webPage()
{
    QFETCH(QString, name);
    QFETCH(bool, paused);

    const QByteArray html = "<!doctype html><html><body>Sign in to continue</body></html>\n";
    server->setContent("/get", html, "text/html; charset=utf-8");

    const qint64 id = start("/get", name);
    const QString target = dir->filePath(name);
    if (paused) {
        QTRY_COMPARE_WITH_TIMEOUT(owner->urlRefreshRequests.size(), 1, kTimeoutMs);
        QCOMPARE(engine->taskById(id)->status, int(DownloadTask::Paused));
        QVERIFY(!exists(target));
        QVERIFY(!exists(target + QStringLiteral(".part")));
        QCOMPARE(server->requestCount("/get", "GET"), 0);
    } else {
        QVERIFY(waitFinished(id));
        QCOMPARE(testutil::readFile(target), html);
        QCOMPARE(owner->events.filter(QStringLiteral("warning %1").arg(id)).size(), 1);
    }
}

void TestDownloadRoad::sameNameTwice()
{
    // Two different files that both call themselves setup.exe, downloaded into one folder at
    // the same time: each ends in its own file with its own bytes.
    const qint64 size = 3 * kMiB;
    TestHttpServer::Resource a;
    a.generatedSize = size;
    a.seed = 71;
    a.rateLimit = 4 * kMiB;
    TestHttpServer::Resource b = a;
    b.seed = 72;
    server->setResource("/a/setup.exe", a);
    server->setResource("/b/setup.exe", b);

    const qint64 first = start("/a/setup.exe", QStringLiteral("setup.exe"));
    const qint64 second = start("/b/setup.exe", QStringLiteral("setup.exe"));
    QVERIFY(waitFinished(first));
    QVERIFY(waitFinished(second));

    const auto rowA = stored(first);
    const auto rowB = stored(second);
    QCOMPARE(QSet<QString>({rowA->filename, rowB->filename}),
             QSet<QString>({QStringLiteral("setup.exe"), QStringLiteral("setup (1).exe")}));
    QCOMPARE(testutil::fileSha256(rowA->fullPath()), testutil::generatedSha256(size, 71));
    QCOMPARE(testutil::fileSha256(rowB->fullPath()), testutil::generatedSha256(size, 72));
    const QStringList names = QDir(dir->path()).entryList(QDir::Files);
    QVERIFY2(names.size() == 2, qPrintable(enginetest::joinedNames(names)));
}

void TestDownloadRoad::fullDisk_data()
{
    QTest::addColumn<bool>("sizeKnown");

    // The space is reserved when the part file is made: the download fails before a byte.
    QTest::newRow("known size: fails up front") << true;
    // A download of unknown size fills the disk halfway: what arrived stays for a resume.
    QTest::newRow("unknown size: fills up halfway") << false;
}

void TestDownloadRoad::fullDisk()
{
    QFETCH(bool, sizeKnown);
    testutil::ScopedTmpfs volume(3 * kMiB);
    if (!volume.isMounted())
        QSKIP(qPrintable(QStringLiteral("needs root to mount a small tmpfs: ") + volume.errorString()));

    const qint64 size = 8 * kMiB;
    TestHttpServer::Resource r;
    r.generatedSize = size;
    r.seed = 81;
    if (!sizeKnown) {
        r.noContentLength = true;
        r.honourRanges = false;
        r.acceptRanges = TestHttpServer::AcceptRanges::Absent;
    }
    server->setResource("/big.bin", r);
    const qint64 id = engine->addTask(server->url("/big.bin").toString(), QStringLiteral("big.bin"), volume.path());
    QVERIFY(!waitFinished(id));

    const auto row = stored(id);
    QCOMPARE(row->status, int(DownloadTask::Failed));
    QCOMPARE(row->errorMessage, QStringLiteral("Not enough disk space"));
    QCOMPARE(owner->count(finishedEvent(id, false)), 1);
    const QString target = QDir(volume.path()).filePath(QStringLiteral("big.bin"));
    QVERIFY(!exists(target));
    if (sizeKnown) {
        // Nothing was fetched and nothing is left behind.
        QCOMPARE(server->requestCount("/big.bin", "GET"), 0);
        QCOMPARE(enginetest::joinedNames(QDir(volume.path()).entryList(QDir::Files | QDir::Hidden)), QString());
        return;
    }
    // The partial and its sidecar stay; no retries against a full disk.
    QVERIFY(exists(target + QStringLiteral(".part")));
    QVERIFY(exists(target + QStringLiteral(".part.meta")));
    QVERIFY(QFileInfo(target + QStringLiteral(".part")).size() > kMiB);
    int transfers = 0;
    for (const TestHttpServer::RequestRecord &record : server->requests("/big.bin"))
        transfers += record.method == "GET" && !record.hasHeader("Range") ? 1 : 0;
    QCOMPARE(transfers, 1);
}

void TestDownloadRoad::nginxUsesSeveralConnections()
{
    if (!NginxFixture::isAvailable())
        QSKIP("nginx is not installed");
    QTemporaryDir served;
    QVERIFY(served.isValid());
    const qint64 size = 10 * kMiB + 1;
    QVERIFY(testutil::writeGeneratedFile(served.filePath(QStringLiteral("big.bin")), size, 91));

    NginxFixture nginx(served.path(), 2 * kMiB);
    QVERIFY2(nginx.start(), qPrintable(nginx.errorString()));
    const QUrl url = nginx.url(NginxFixture::Location::Limited, QStringLiteral("big.bin"));
    const qint64 id = engine->addTask(url.toString(), QStringLiteral("big.bin"), dir->path());
    QVERIFY(waitFinished(id));

    QCOMPARE(testutil::fileSha256(dir->filePath(QStringLiteral("big.bin"))), testutil::generatedSha256(size, 91));
    // Eight ranges, each over a connection of its own at the per-connection rate.
    QTRY_VERIFY_WITH_TIMEOUT(nginx.distinctConnections("/limited/big.bin") >= 8, testutil::kEventTimeoutMs);
    int ranged = 0;
    for (const NginxFixture::AccessEntry &entry : nginx.accessLog("/limited/big.bin")) {
        if (entry.method == "GET" && entry.status == 206)
            ++ranged;
    }
    QCOMPARE(ranged, 8);
}

void TestDownloadRoad::retryBackOff_data()
{
    QTest::addColumn<int>("retryCount");
    QTest::addColumn<int>("seconds");

    QTest::newRow("first") << 0 << 1;
    QTest::newRow("second") << 1 << 2;
    QTest::newRow("third") << 2 << 4;
    QTest::newRow("fifth") << 4 << 16;
    QTest::newRow("sixth") << 5 << 30;
    QTest::newRow("much later") << 40 << 30;
}

void TestDownloadRoad::retryBackOff()
{
    QFETCH(int, retryCount);
    QFETCH(int, seconds);
    DownloadEngine::setRetryBaseIntervalMs(1000);
    QCOMPARE(DownloadEngine::retryDelayMs(retryCount), seconds * 1000);
    DownloadEngine::setRetryBaseIntervalMs(kRetryUnitMs);
}

QTEST_GUILESS_MAIN(TestDownloadRoad)
#include "tst_downloadroad.moc"
