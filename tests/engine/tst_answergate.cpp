// Answers that must not reach a finished file, through the real engine and the loopback HTTP
// server: answers longer or shorter than they announce, ranges answered with another range,
// and mirrors that serve another version of the file behind one link.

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

namespace {

using enginetest::finishedEvent;

constexpr qint64 kMiB = 1024 * 1024;
constexpr int kTimeoutMs = 120000;
// Retries back off in units of this many milliseconds instead of seconds.
constexpr int kRetryUnitMs = 5;

const QString kKeepsChanging = QStringLiteral("The file keeps changing on the server; the download was stopped.");
const QString kMoreBytes = QStringLiteral("The server sent more bytes than the range it announced.");
const QString kWrongRange = QStringLiteral("The server answered with a range other than the one requested.");

enum Framing { Length, Chunked, CloseDelimited };

} // namespace

class TestAnswerGate : public QObject, public enginetest::EngineFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void answersOfAnotherLength_data();
    void answersOfAnotherLength();
    void wrongRanges_data();
    void wrongRanges();
    void mirrorsOfOneLink_data();
    void mirrorsOfOneLink();
    void recordedPlaceGone();

private:
    qint64 start(const QByteArray &path, const QString &name, int connections);

    std::unique_ptr<TestHttpServer> server;
};

void TestAnswerGate::initTestCase()
{
    DownloadEngine::setRetryBaseIntervalMs(kRetryUnitMs);
}

void TestAnswerGate::init()
{
    QVERIFY(setUpEngine());
    server = std::make_unique<TestHttpServer>();
    QVERIFY(server->start());
}

void TestAnswerGate::cleanup()
{
    tearDownEngine();
    server.reset();
}

qint64 TestAnswerGate::start(const QByteArray &path, const QString &name, int connections)
{
    engine->defaultConnections = connections;
    return engine->addTask(server->url(path).toString(), name, dir->path());
}

// ---- answers longer or shorter than announced ----

void TestAnswerGate::answersOfAnotherLength_data()
{
    QTest::addColumn<int>("framing");
    QTest::addColumn<qint64>("delta");
    QTest::addColumn<int>("status");      // the answers that carry the wrong length
    QTest::addColumn<int>("connections");
    QTest::addColumn<QString>("failure"); // empty: Completed with the file's bytes

    const char *framings[] = {"Content-Length", "chunked", "close-delimited"};
    for (const int framing : {Length, Chunked, CloseDelimited}) {
        for (const qint64 delta : {qint64(1), qint64(1000), qint64(-1000)}) {
            // A server that ignores ranges: every GET gets the whole file, of another size than
            // its HEAD announced.
            for (const int connections : {1, 16})
                QTest::addRow("200 %s, %+lld bytes, %d connections", framings[framing], qlonglong(delta), connections)
                    << framing << delta << 200 << connections << kKeepsChanging;
            // Ranged answers whose body is not the range they announce; whole-file answers are
            // right, so a shorter one ends up asked for whole.
            QTest::addRow("206 %s, %+lld bytes", framings[framing], qlonglong(delta))
                << framing << delta << 206 << 8 << (delta > 0 ? kMoreBytes : QString());
        }
    }
    QTest::newRow("200 of the right size to the first of 8 ranges: kept")
        << int(Length) << qint64(0) << 200 << 8 << QString();
}

void TestAnswerGate::answersOfAnotherLength()
{
    QFETCH(int, framing);
    QFETCH(qint64, delta);
    QFETCH(int, status);
    QFETCH(int, connections);
    QFETCH(QString, failure);

    const qint64 size = delta == 0 ? 12 * kMiB : 4 * kMiB;
    TestHttpServer::Resource r;
    r.generatedSize = size;
    r.seed = 63;
    r.chunked = framing == Chunked;
    r.noContentLength = framing == CloseDelimited;
    // HEAD announces the file's size, whatever the framing of the GET answers.
    r.staleHeadTimes = -1;
    r.staleHeadSize = size;
    r.bodyLengthDelta = delta;
    r.bodyLengthDeltaOn = status;
    if (status == 200) {
        r.wholeForFirstRange = delta == 0;
        r.honourRanges = delta == 0;
    }
    server->setResource("/f.bin", r);

    const qint64 id = start("/f.bin", QStringLiteral("f.bin"), connections);
    const bool ok = waitFinished(id);
    const auto row = stored(id);
    QVERIFY(row);
    const QString target = dir->filePath(QStringLiteral("f.bin"));
    if (failure.isEmpty()) {
        QVERIFY2(ok, qPrintable(row->errorMessage));
        QCOMPARE(row->status, int(DownloadTask::Completed));
        QCOMPARE(QFileInfo(target).size(), size);
        QCOMPARE(testutil::fileSha256(target), testutil::generatedSha256(size, 63));
        if (delta == 0) {
            // The whole answer fed the first range and was cut at its end; no range was asked again.
            QCOMPARE(server->requests("/f.bin").first().method, QByteArray("HEAD"));
            int gets = 0;
            for (const auto &rec : server->requests("/f.bin"))
                gets += rec.method == "GET" ? 1 : 0;
            QCOMPARE(gets, 8);
        }
        return;
    }
    QVERIFY(!ok);
    QCOMPARE(row->status, int(DownloadTask::Failed));
    QCOMPARE(row->errorMessage, failure);
    QVERIFY(!QFileInfo::exists(target));
}

// ---- ranges answered with another range ----

void TestAnswerGate::wrongRanges_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("connections");
    QTest::addColumn<bool>("wholeGetsRight");

    const struct {
        const char *name;
        TestHttpServer::ContentRangeFault fault;
    } faults[] = {
        {"Content-Range start +1", TestHttpServer::ContentRangeFault::WrongStart},
        {"Content-Range start -1", TestHttpServer::ContentRangeFault::StartBefore},
        {"multipart answer", TestHttpServer::ContentRangeFault::Multipart},
    };
    for (const auto &f : faults) {
        for (const int connections : {1, 8}) {
            for (const bool wholeGetsRight : {true, false})
                QTest::addRow("%s, %d connections, whole-file GET %s", f.name, connections,
                              wholeGetsRight ? "right" : "answered wrongly too")
                    << int(f.fault) << connections << wholeGetsRight;
        }
    }
}

void TestAnswerGate::wrongRanges()
{
    QFETCH(int, fault);
    QFETCH(int, connections);
    QFETCH(bool, wholeGetsRight);

    const qint64 size = 12 * kMiB;
    TestHttpServer::Resource r;
    r.generatedSize = size;
    r.seed = 64;
    r.contentRangeFault = TestHttpServer::ContentRangeFault(fault);
    r.faultyWholeGets = !wholeGetsRight;
    // One connection: its first answer breaks off, so that the range asked next starts past
    // byte 0, where an answer one byte early shows.
    if (connections == 1) {
        r.closeAfterBytes = 65536;
        r.closeTimes = 1;
    }
    server->setResource("/r.bin", r);

    const qint64 id = start("/r.bin", QStringLiteral("r.bin"), connections);
    const bool ok = waitFinished(id);
    const auto row = stored(id);
    QVERIFY(row);
    // Refused answers wait and end: no storm of requests.
    const int requests = server->requestCount("/r.bin");
    QVERIFY2(requests <= 40, qPrintable(QString::number(requests)));
    const QString target = dir->filePath(QStringLiteral("r.bin"));
    if (wholeGetsRight) {
        QVERIFY2(ok, qPrintable(row->errorMessage));
        QCOMPARE(row->status, int(DownloadTask::Completed));
        QCOMPARE(testutil::fileSha256(target), testutil::generatedSha256(size, 64));
        // The file came whole, in one answer to a request without a Range header.
        const auto records = server->requests("/r.bin");
        QVERIFY(!records.last().hasHeader("Range"));
        QCOMPARE(records.last().status, 200);
        return;
    }
    QVERIFY(!ok);
    QCOMPARE(row->status, int(DownloadTask::Failed));
    QCOMPARE(row->errorMessage, kWrongRange);
    QVERIFY(!QFileInfo::exists(target));
}

// ---- mirrors behind one link ----

namespace {

enum Mirror { Current, CurrentNoValidators, Stale, OtherFile };
constexpr quint64 kCurrentSeed = 71;
constexpr quint64 kStaleSeed = 70;
constexpr quint64 kOtherSeed = 72;
const QByteArray kEtag = "\"v1\"";
const QByteArray kDated = "Tue, 08 Dec 2026 10:00:00 GMT";

quint64 seedOf(int mirror)
{
    return mirror == Stale ? kStaleSeed : mirror == OtherFile ? kOtherSeed : kCurrentSeed;
}

} // namespace

void TestAnswerGate::mirrorsOfOneLink_data()
{
    QTest::addColumn<QList<int>>("mirrors"); // in the balancer's turn
    QTest::addColumn<int>("connections");
    QTest::addColumn<int>("resume"); // 0: one run; 1: after a resume; 2: the same of a partial
                                     // whose sidecar recorded no source
    QTest::addColumn<bool>("mustComplete");

    const struct {
        const char *name;
        QList<int> mirrors;
        bool mustComplete;
    } setups[] = {
        {"current + stale", {Current, Stale}, false},
        {"stale + current", {Stale, Current}, false},
        {"current + another file of the same size", {Current, OtherFile}, false},
        {"another file of the same size + current", {OtherFile, Current}, false},
        {"stale only", {Stale}, false},
        {"current mirrors", {Current, Current}, true},
        {"current mirrors without validators", {CurrentNoValidators, CurrentNoValidators}, true},
    };
    for (const auto &setup : setups) {
        const char *roads[] = {"one run", "after a resume", "after a resume without a recorded source"};
        for (const int connections : {1, 8}) {
            for (const int resume : {0, 1, 2}) {
                // Without a recorded source nothing tells validator-less current mirrors from
                // stale ones: such a partial is never completed from them.
                const bool must = setup.mustComplete && !(resume == 2 && setup.mirrors.first() == CurrentNoValidators);
                QTest::addRow("%s, %d connections, %s", setup.name, connections, roads[resume])
                    << setup.mirrors << connections << resume << must;
            }
        }
    }
}

void TestAnswerGate::mirrorsOfOneLink()
{
    QFETCH(QList<int>, mirrors);
    QFETCH(int, connections);
    QFETCH(int, resume);
    QFETCH(bool, mustComplete);

    const qint64 size = 12 * kMiB;
    // The link redirects over four hops to a balancer, which answers HEAD itself with the
    // current version's validators and sends every GET to its mirrors in turn.
    TestHttpServer::Resource balancer;
    balancer.generatedSize = size;
    balancer.seed = kCurrentSeed;
    balancer.etag = kEtag;
    balancer.lastModified = kDated;
    for (int k = 0; k < mirrors.size(); ++k) {
        const QByteArray path = "/mirror" + QByteArray::number(k) + ".bin";
        TestHttpServer::Resource m;
        m.generatedSize = size;
        m.seed = seedOf(mirrors.at(k));
        if (mirrors.at(k) == Current) {
            m.etag = kEtag;
            m.lastModified = kDated;
        } else if (mirrors.at(k) == OtherFile) {
            m.etag = "\"other\"";
            m.lastModified = "Wed, 09 Dec 2026 10:00:00 GMT";
        } else {
            // No validators, and If-Range is not looked at.
            m.honourIfRange = false;
        }
        server->setResource(path, m);
        balancer.balanceTo.append(path);
    }
    server->setResource("/balancer.bin", balancer);
    for (int hop = 0; hop < 4; ++hop) {
        TestHttpServer::Resource r;
        r.redirectTo = hop == 3 ? QByteArray("/balancer.bin") : "/hop" + QByteArray::number(hop + 1);
        server->setResource("/hop" + QByteArray::number(hop), r);
    }

    qint64 id = 0;
    quint64 partialSeed = kCurrentSeed;
    if (!resume) {
        id = start("/hop0", QStringLiteral("m.bin"), connections);
    } else {
        // A paused download with half of each range on disk, fetched from the first mirror by
        // an earlier run, which the sidecar records; or one of the current version that
        // recorded no source.
        const int first = resume == 1 ? mirrors.first() : int(Current);
        partialSeed = seedOf(first);
        DownloadTask task;
        task.id = engine->allocateTaskId();
        task.url = server->url("/balancer.bin").toString();
        task.originalUrl = server->url("/hop0").toString();
        task.filename = QStringLiteral("m.bin");
        task.savePath = dir->path();
        task.status = DownloadTask::Paused;
        task.totalBytes = size;
        task.supportsRanges = true;
        task.segmentCount = connections;
        task.httpValidator = QString::fromLatin1(kEtag);
        task.httpLastModified = QString::fromLatin1(kDated);
        if (resume == 1) {
            task.httpSource = server->url("/mirror0.bin").toString();
            task.httpSourceTied = first == Current;
        }
        QFile part(task.fullPath() + QStringLiteral(".part"));
        QVERIFY(part.open(QIODevice::WriteOnly | QIODevice::Truncate) && part.resize(size));
        const int ranges = connections == 1 ? 1 : 8;
        const qint64 chunk = size / ranges;
        for (int k = 0; k < ranges; ++k) {
            auto *segment = new Segment;
            segment->start = k * chunk;
            segment->end = k == ranges - 1 ? size - 1 : (k + 1) * chunk - 1;
            segment->downloaded = chunk / 2;
            task.segments.append(segment);
            part.seek(segment->start);
            part.write(testutil::generatedBytes(segment->start, chunk / 2, partialSeed));
        }
        part.close();
        task.downloadedBytes = ranges * (chunk / 2);
        owner->store(task);
        QVERIFY(saveSessionMeta(task, {}));
        id = task.id;
        engine->defaultConnections = connections;
        engine->resumeTask(id);
    }

    const int status = waitRest(id);
    const auto row = stored(id);
    QVERIFY(row);
    const QString target = dir->filePath(QStringLiteral("m.bin"));
    if (status != DownloadTask::Completed) {
        QVERIFY2(!mustComplete, qPrintable(row->errorMessage));
        QVERIFY(status == DownloadTask::Failed || status == DownloadTask::Paused);
        QVERIFY(!row->errorMessage.isEmpty());
        QVERIFY(!QFileInfo::exists(target));
        return;
    }
    // One version, whole: the one the partial was fetched from when there was one.
    const QByteArray hash = testutil::fileSha256(target);
    if (resume != 0 || mustComplete) {
        QCOMPARE(hash, testutil::generatedSha256(size, partialSeed));
    } else {
        QVERIFY2(hash == testutil::generatedSha256(size, kCurrentSeed) || hash == testutil::generatedSha256(size, kStaleSeed)
                     || hash == testutil::generatedSha256(size, kOtherSeed),
                 "bytes of two versions");
    }
}

// A resumed download whose recorded place has gone (a signed location that expired) goes
// through the link again instead of failing, and still keeps to one version.
void TestAnswerGate::recordedPlaceGone()
{
    const qint64 size = 12 * kMiB;
    TestHttpServer::Resource current;
    current.generatedSize = size;
    current.seed = kCurrentSeed;
    current.etag = kEtag;
    server->setResource("/current.bin", current);
    TestHttpServer::Resource stale;
    stale.generatedSize = size;
    stale.seed = kStaleSeed;
    stale.honourIfRange = false;
    server->setResource("/stale.bin", stale);
    TestHttpServer::Resource gone;
    gone.fixedStatus = 410;
    server->setResource("/signed.bin", gone);
    TestHttpServer::Resource balancer = current;
    balancer.balanceTo = {"/stale.bin", "/current.bin"};
    server->setResource("/balancer.bin", balancer);

    DownloadTask task;
    task.id = engine->allocateTaskId();
    task.url = server->url("/balancer.bin").toString();
    task.filename = QStringLiteral("g.bin");
    task.savePath = dir->path();
    task.status = DownloadTask::Paused;
    task.totalBytes = size;
    task.supportsRanges = true;
    task.httpValidator = QString::fromLatin1(kEtag);
    task.httpSource = server->url("/signed.bin").toString();
    task.httpSourceTied = true;
    QFile part(task.fullPath() + QStringLiteral(".part"));
    QVERIFY(part.open(QIODevice::WriteOnly | QIODevice::Truncate) && part.resize(size));
    const qint64 chunk = size / 8;
    for (int k = 0; k < 8; ++k) {
        auto *segment = new Segment;
        segment->start = k * chunk;
        segment->end = k == 7 ? size - 1 : (k + 1) * chunk - 1;
        segment->downloaded = chunk / 2;
        task.segments.append(segment);
        part.seek(segment->start);
        part.write(testutil::generatedBytes(segment->start, chunk / 2, kCurrentSeed));
    }
    part.close();
    task.downloadedBytes = 8 * (chunk / 2);
    owner->store(task);
    QVERIFY(saveSessionMeta(task, {}));
    engine->resumeTask(task.id);

    QCOMPARE(waitRest(task.id), int(DownloadTask::Completed));
    QVERIFY(server->requestCount("/signed.bin") >= 1);
    QCOMPARE(testutil::fileSha256(dir->filePath(QStringLiteral("g.bin"))), testutil::generatedSha256(size, kCurrentSeed));
}

QTEST_GUILESS_MAIN(TestAnswerGate)
#include "tst_answergate.moc"
