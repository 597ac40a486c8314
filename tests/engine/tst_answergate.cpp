// Answers that must not reach a finished file, through the real engine and the loopback HTTP
// server: answers longer or shorter than they announce, ranges answered with another range,
// and mirrors that serve another version of the file behind one link.

#include "downloadengine.h"
#include "downloadtask.h"
#include "enginetestutil.h"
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

private:
    qint64 start(const QByteArray &path, const QString &name, int connections);
    // Waits for the task's taskFinished; false when it failed or never ended.
    bool waitFinished(qint64 id);
    std::unique_ptr<DownloadTask> stored(qint64 id) { return std::unique_ptr<DownloadTask>(owner->stored(id)); }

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

bool TestAnswerGate::waitFinished(qint64 id)
{
    const QString yes = finishedEvent(id, true);
    const QString no = finishedEvent(id, false);
    const bool ended =
        QTest::qWaitFor([&] { return owner->events.contains(yes) || owner->events.contains(no); }, kTimeoutMs);
    if (!ended)
        qWarning() << "task" << id << "did not finish; events:" << owner->eventsOf(id);
    return owner->events.contains(yes);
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

QTEST_GUILESS_MAIN(TestAnswerGate)
#include "tst_answergate.moc"
