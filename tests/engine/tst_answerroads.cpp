// Roads a download takes when the server's answers end it or put its link in doubt, through
// the real engine and the loopback HTTP server: a signed place the link led to that expires,
// answers that break off at the same byte every time, and a resume on a server without ranges.
// Each runs with one and with eight connections, in one run and resumed from a partial left
// on disk; whatever the road, a Completed file is byte-equal to one version the server served.

#include "downloadengine.h"
#include "downloadtask.h"
#include "enginetestutil.h"
#include "sessionmeta.h"
#include "testhttpserver.h"
#include "testowner.h"
#include "testutil.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <tuple>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kKiB = 1024;
constexpr int kTimeoutMs = 120000;
// Retries back off in units of this many milliseconds instead of seconds.
constexpr int kRetryUnitMs = 5;

} // namespace

class TestAnswerRoads : public QObject, public enginetest::EngineFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void signedPlaceExpires_data();
    void signedPlaceExpires();
    void answersCutShort_data();
    void answersCutShort();
    void resumeWithoutRanges_data();
    void resumeWithoutRanges();

private:
    // A stored task as a killed run leaves it: `ranges` ranges of a file of `size` bytes (an
    // unknown size when `size` is negative: one open-ended range of `have` bytes), each half
    // on disk with the bytes of `seed`, its sidecar beside it. Returns its id.
    qint64 storePartial(const QString &url, const QString &originalUrl, const QString &name, qint64 size,
                        qint64 have, int ranges, quint64 seed, const QString &validator, int status);
    // A Completed task's file holds exactly one of the versions (the seeds) the server served.
    void checkOneVersion(qint64 id, const QString &name, qint64 size, const QList<quint64> &seeds);

    std::unique_ptr<TestHttpServer> server;
};

void TestAnswerRoads::initTestCase()
{
    DownloadEngine::setRetryBaseIntervalMs(kRetryUnitMs);
}

void TestAnswerRoads::init()
{
    QVERIFY(setUpEngine());
    server = std::make_unique<TestHttpServer>();
    QVERIFY(server->start());
}

void TestAnswerRoads::cleanup()
{
    tearDownEngine();
    server.reset();
}

qint64 TestAnswerRoads::storePartial(const QString &url, const QString &originalUrl, const QString &name, qint64 size,
                                     qint64 have, int ranges, quint64 seed, const QString &validator, int status)
{
    DownloadTask task;
    task.id = engine->allocateTaskId();
    task.url = url;
    task.originalUrl = originalUrl;
    task.filename = name;
    task.savePath = dir->path();
    task.status = status;
    task.totalBytes = size < 0 ? -1 : size;
    task.supportsRanges = true;
    task.segmentCount = ranges;
    task.httpValidator = validator;
    QFile part(task.fullPath() + QStringLiteral(".part"));
    if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate) || !part.resize(size < 0 ? have : size))
        return -1;
    if (size < 0) {
        task.segments.append(enginetest::makeSegment(0, 0, have));
        part.write(testutil::generatedBytes(0, have, seed));
    } else {
        const qint64 chunk = size / ranges;
        for (int k = 0; k < ranges; ++k) {
            const qint64 start = k * chunk;
            const qint64 end = k == ranges - 1 ? size - 1 : (k + 1) * chunk - 1;
            task.segments.append(enginetest::makeSegment(start, end, chunk / 2));
            part.seek(start);
            part.write(testutil::generatedBytes(start, chunk / 2, seed));
        }
    }
    part.close();
    for (const Segment *segment : std::as_const(task.segments))
        task.downloadedBytes += segment->downloaded;
    owner->store(task);
    if (!saveSessionMeta(task, {}))
        return -1;
    return task.id;
}

void TestAnswerRoads::checkOneVersion(qint64 id, const QString &name, qint64 size, const QList<quint64> &seeds)
{
    const auto row = stored(id);
    QVERIFY(row);
    QCOMPARE(row->status, int(DownloadTask::Completed));
    const QString target = dir->filePath(name);
    QCOMPARE(QFileInfo(target).size(), size);
    QList<testutil::GeneratedVersion> served;
    for (const quint64 seed : seeds)
        served.append({size, seed});
    QVERIFY2(testutil::isOneOf(target, served), "the file is not one version the server served");
    QCOMPARE(enginetest::fileList(dir->path()), name);
}

// ---- a signed place that expires ----

void TestAnswerRoads::signedPlaceExpires_data()
{
    QTest::addColumn<int>("connections");
    QTest::addColumn<bool>("resumed");
    QTest::addColumn<bool>("changed"); // the link leads to another version once the first place expired

    for (const int connections : {1, 8}) {
        for (const bool resumed : {false, true}) {
            for (const bool changed : {false, true})
                QTest::addRow("%d connections, %s, %s", connections, resumed ? "resumed from a partial" : "one run",
                              changed ? "the link then leads to another version" : "the same version")
                    << connections << resumed << changed;
        }
    }
}

void TestAnswerRoads::signedPlaceExpires()
{
    QFETCH(int, connections);
    QFETCH(bool, resumed);
    QFETCH(bool, changed);

    // The link redirects every request to a new signature of a place; a signature is refused
    // once its answers have sent 3 MiB, and the places answer at most 1 MiB per request: the
    // file takes several signatures, whatever the number of connections.
    const qint64 size = 12 * kMiB;
    for (const auto &[path, seed, etag] : {std::tuple<QByteArray, quint64, QByteArray>{"/v1.bin", 81, "\"v1\""},
                                           std::tuple<QByteArray, quint64, QByteArray>{"/v2.bin", 82, "\"v2\""}}) {
        TestHttpServer::Resource r;
        r.generatedSize = size;
        r.seed = seed;
        r.etag = etag;
        r.signatureBytes = 3 * kMiB;
        r.maxRangeAnswer = 1 * kMiB;
        server->setResource(path, r);
    }
    TestHttpServer::Resource link;
    if (changed)
        link.signTo = resumed ? QList<QByteArray>{"/v2.bin"} : QList<QByteArray>{"/v1.bin", "/v2.bin"};
    else
        link.signTo = {"/v1.bin"};
    server->setResource("/link.bin", link);
    const QString linkUrl = server->url("/link.bin").toString();

    qint64 id = 0;
    engine->defaultConnections = connections;
    if (!resumed) {
        id = engine->addTask(linkUrl, QStringLiteral("s.bin"), dir->path());
    } else {
        // The place a killed run was fetching from: its signature is no longer accepted.
        id = storePartial(server->url("/v1.bin").toString(), linkUrl, QStringLiteral("s.bin"), size, 0,
                          connections == 1 ? 1 : 8, 81, QStringLiteral("\"v1\""), DownloadTask::Paused);
        QVERIFY(id > 0);
        engine->resumeTask(id);
    }

    const int status = waitRest(id);
    const auto row = stored(id);
    QVERIFY(row);
    if (!changed) {
        QVERIFY2(status == DownloadTask::Completed, qPrintable(row->errorMessage));
        checkOneVersion(id, QStringLiteral("s.bin"), size, {81});
        QVERIFY(owner->urlRefreshRequests.isEmpty());
        // The link was asked again each time a signature was spent, not the spent place.
        QVERIFY(server->requestCount("/link.bin") >= (resumed ? 1 : 2));
        return;
    }
    // The link now leads to another version: the expired link's road, the partial kept for a
    // fresh link.
    QCOMPARE(status, int(DownloadTask::Failed));
    QCOMPARE(row->errorMessage, QStringLiteral("Download link is no longer valid (HTTP 403) \u2014 it may have expired. "
                                               "Re-add the download to refresh it."));
    QCOMPARE(owner->urlRefreshRequests.size(), 1);
    QVERIFY(!QFileInfo::exists(dir->filePath(QStringLiteral("s.bin"))));
    QVERIFY(QFileInfo::exists(dir->filePath(QStringLiteral("s.bin.part"))));
    // Not a byte of the other version was asked for.
    for (const TestHttpServer::RequestRecord &record : server->requests("/v2.bin"))
        QCOMPARE(record.method, QByteArray("HEAD"));
}

// ---- answers that break off at the same byte ----

void TestAnswerRoads::answersCutShort_data()
{
    QTest::addColumn<int>("connections");
    QTest::addColumn<bool>("resumed");
    QTest::addColumn<int>("cutOn"); // 206: ranged answers only; 0: the whole file's too

    for (const int connections : {1, 8}) {
        for (const bool resumed : {false, true}) {
            for (const int cutOn : {206, 0})
                QTest::addRow("%d connections, %s, %s", connections, resumed ? "resumed from a partial" : "one run",
                              cutOn ? "ranged answers cut" : "every answer cut")
                    << connections << resumed << cutOn;
        }
    }
}

void TestAnswerRoads::answersCutShort()
{
    QFETCH(int, connections);
    QFETCH(bool, resumed);
    QFETCH(int, cutOn);

    // Every answer stops five bytes before the end it announced and the connection closes.
    const qint64 size = 12 * kMiB;
    TestHttpServer::Resource r;
    r.generatedSize = size;
    r.seed = 83;
    r.etag = "\"c1\"";
    r.cutShortBy = 5;
    r.cutShortOn = cutOn;
    server->setResource("/c.bin", r);

    qint64 id = 0;
    engine->defaultConnections = connections;
    if (!resumed) {
        id = engine->addTask(server->url("/c.bin").toString(), QStringLiteral("c.bin"), dir->path());
    } else {
        id = storePartial(server->url("/c.bin").toString(), server->url("/c.bin").toString(), QStringLiteral("c.bin"),
                          size, 0, connections == 1 ? 1 : 8, 83, QStringLiteral("\"c1\""), DownloadTask::Paused);
        QVERIFY(id > 0);
        engine->resumeTask(id);
    }

    const int status = waitRest(id);
    const auto row = stored(id);
    QVERIFY(row);
    // Never endless: a few answers cut the same way end the ranged road.
    const int requests = server->requestCount("/c.bin", "GET");
    QVERIFY2(requests <= 40, qPrintable(QString::number(requests)));
    if (cutOn == 206) {
        // The whole file, asked for in one piece, comes right.
        QVERIFY2(status == DownloadTask::Completed, qPrintable(row->errorMessage));
        checkOneVersion(id, QStringLiteral("c.bin"), size, {83});
        QVERIFY(!server->requests("/c.bin").constLast().hasHeader("Range"));
        return;
    }
    QCOMPARE(status, int(DownloadTask::Failed));
    QCOMPARE(row->errorMessage,
             QStringLiteral("The server keeps closing the connection 5 bytes before the end of the file."));
    QVERIFY(!QFileInfo::exists(dir->filePath(QStringLiteral("c.bin"))));
}

// ---- a resume on a server without ranges ----

void TestAnswerRoads::resumeWithoutRanges_data()
{
    QTest::addColumn<int>("connections");
    QTest::addColumn<bool>("resumed"); // false: paused and resumed in one run

    for (const int connections : {1, 8}) {
        for (const bool resumed : {false, true})
            QTest::addRow("%d connections, %s", connections,
                          resumed ? "resumed from a partial that failed" : "paused and resumed")
                << connections << resumed;
    }
}

void TestAnswerRoads::resumeWithoutRanges()
{
    QFETCH(int, connections);
    QFETCH(bool, resumed);

    // No size, no ranges (nothing announced, every Range ignored), no validators.
    const qint64 size = 4 * kMiB;
    TestHttpServer::Resource r;
    r.generatedSize = size;
    r.seed = 84;
    r.noContentLength = true;
    r.honourRanges = false;
    r.acceptRanges = TestHttpServer::AcceptRanges::Absent;
    server->setResource("/n.bin", r);
    const QString url = server->url("/n.bin").toString();

    qint64 id = 0;
    engine->defaultConnections = connections;
    if (resumed) {
        // What a download stopped by a full disk leaves: bytes of the one open-ended stream.
        id = storePartial(url, url, QStringLiteral("n.bin"), -1, 1 * kMiB + 17, 1, 84, QString(),
                          DownloadTask::Failed);
        QVERIFY(id > 0);
    } else {
        server->updateResource("/n.bin", [](TestHttpServer::Resource &res) { res.rateLimit = 512 * kKiB; });
        id = engine->addTask(url, QStringLiteral("n.bin"), dir->path());
        QVERIFY(QTest::qWaitFor(
            [&] {
                const DownloadTask *task = engine->taskById(id);
                return !task || task->downloadedBytes >= 256 * kKiB;
            },
            kTimeoutMs));
        QVERIFY(engine->taskById(id));
        engine->pauseTask(id);
        QVERIFY(QTest::qWaitFor([&] { return !engine->taskById(id); }, kTimeoutMs));
        QVERIFY(QFileInfo::exists(dir->filePath(QStringLiteral("n.bin.part"))));
        server->updateResource("/n.bin", [](TestHttpServer::Resource &res) { res.rateLimit = 0; });
    }
    engine->resumeTask(id);

    const int status = waitRest(id);
    const auto row = stored(id);
    QVERIFY(row);
    QVERIFY2(status == DownloadTask::Completed, qPrintable(row->errorMessage));
    checkOneVersion(id, QStringLiteral("n.bin"), size, {84});
    // Nothing put the link in doubt: no fresh link was asked for.
    QVERIFY(owner->urlRefreshRequests.isEmpty());
}

QTEST_GUILESS_MAIN(TestAnswerRoads)
#include "tst_answerroads.moc"
