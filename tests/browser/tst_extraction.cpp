// The media-extraction service of "/extract" with a stand-in extractor script: the cache and
// its clock, cookies in the key, three running and 32 parked, clients that leave, replies
// through output files, the time limit and the ways a process fails.

#include "browsertestutil.h"
#include "interceptserver.h"
#include "nativehost.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

#include <memory>
#include <vector>

using namespace browsertest;

namespace {

// Drives a NativeHost over loopback connections and compares its answers with what the stub script
// did. init() gives each test its own host, data folder and hand-moved clock; extractRequest()
// builds the bytes, and httpExchange() or a RawClient carries them to the port. The stub leaves
// traces in the data folder, such as runs.log and the pid and outfile notes, and the tests read
// them to learn whether and how it ran. cleanup() destroys the host before it looks for leftover
// output files.
const QByteArray kOrigin = "moz-extension://3f1c9a2e-firefox";

// Content-Length is taken from the encoded JSON, so it counts UTF-8 bytes and not characters. When
// no cookies are passed, the field is still sent, as an empty string.
QByteArray extractRequest(const QString &url, const QString &cookies = QString())
{
    QJsonObject body;
    body.insert(QLatin1String("url"), url);
    body.insert(QLatin1String("cookies"), cookies);
    const QByteArray json = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return "POST /extract HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + kOrigin
        + "\r\nContent-Length: " + QByteArray::number(json.size()) + "\r\n\r\n" + json;
}

// The first path part picks how the stub behaves and the second is an id that shows up in its file
// names: "wait/1" is let go by release-1, "hang/h" leaves pid-h. The prefix has to match the one
// isValidUrl accepts in useProgram().
QString page(const char *path)
{
    return QStringLiteral("https://video.test/") + QLatin1String(path);
}

} // namespace

// Qt Test calls the private slots by itself: init() and cleanup() run around each test function,
// and again for each data row.
class TestExtraction : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void cacheLivesThreeHundredSeconds();
    void cookiesAndSpacesInTheKey();
    void failuresAreRelayedNotCached();
    void refusedAndMissing_data();
    void refusedAndMissing();
    void threeRunThirtyTwoWaitThenBusy();
    void leavingClientEndsItsProcess();
    void repliesThroughOwnFiles();
    void timeLimit();
    void failedToStart();
    void extractionConnectionsStay();

private:
    void useProgram(const QString &program, const QStringList &arguments);
    QByteArray exchange(const QByteArray &bytes);
    int runs(const QString &kindAndId = QString()) const;
    QString dataFile(const QString &name) const { return data->filePath(name); }

    std::unique_ptr<NativeHost> host;
    std::unique_ptr<QTemporaryDir> data;
    quint16 port = 0;
    // Milliseconds, as the service's clock callback returns them. It stands still unless a test
    // adds to it, so time really spent on a run does not age the cache.
    qint64 clock = 0;
    QString script;
};

void TestExtraction::initTestCase()
{
    quietLogs();
    script = sourceDir() + QStringLiteral("/tests/browser/stub-extractor.sh");
    // A failure here stops the whole run, instead of letting each test fail later with a less
    // clear message.
    QVERIFY2(QFile::exists(script), qPrintable(script));
}

void TestExtraction::init()
{
    data = std::make_unique<QTemporaryDir>();
    QVERIFY(data->isValid());
    host = std::make_unique<NativeHost>();
    // The script is an argument of the shell, so it needs no execute permission of its own.
    useProgram(QStringLiteral("/bin/sh"), {script});
    QVERIFY(host->start(0));
    port = host->port();
    clock = 1000000;
    // The callback reads the member at each call, so a test moves the service's time just by
    // adding to clock.
    host->server()->extractionService()->setClock([this] { return clock; });
}

void TestExtraction::cleanup()
{
    // The check below relies on this order: destroying the host is what must end running
    // extractors and remove their output files, while the folder still exists to be listed.
    host.reset();
    // Every process has ended and every output file is gone.
    const QStringList left = QDir(data->path()).entryList({QStringLiteral("extractor_output_*")}, QDir::Files);
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
    data.reset();
}

// May be called again in the middle of a test; requests sent afterwards use the new program. The
// callbacks hold copies of their values, so they stay valid after this returns and do not touch
// the data member.
void TestExtraction::useProgram(const QString &program, const QStringList &arguments)
{
    ExtractorAccess access;
    // The path is handed over without a check that it exists, which lets the tests pass on missing
    // and unrunnable programs.
    access.locate = [program, arguments] { return ExtractorProgram{program, arguments}; };
    access.isValidUrl = [](const QString &url) {
        // Outer blanks are allowed and inner spaces are not, so a padded link gets past this check
        // and the service's own trimming can be tested.
        const QString trimmed = url.trimmed();
        return trimmed.startsWith(QLatin1String("https://video.test/")) && !trimmed.contains(QLatin1Char(' '));
    };
    const QString dir = data->path();
    access.dataDir = [dir] { return dir; };
    host->setExtractorAccess(access);
}

QByteArray TestExtraction::exchange(const QByteArray &bytes)
{
    return parseAnswer(httpExchange(port, bytes)).body;
}

// Counts the stub's log lines, one per run, each starting with kind and id followed by a space.
// With no argument all runs count.
int TestExtraction::runs(const QString &kindAndId) const
{
    const QByteArray log = testutil::readFile(dataFile(QStringLiteral("runs.log")));
    int count = 0;
    for (const QByteArray &line : log.split('\n')) {
        // The added space ends the id, so "ok/p3" does not also count "ok/p30". The empty piece
        // after the last newline is skipped.
        if (!line.isEmpty() && (kindAndId.isEmpty() || line.startsWith(kindAndId.toUtf8() + ' ')))
            ++count;
    }
    return count;
}

// Both replies have the same text, so only the run count tells a cached answer from a new run. The
// clock goes from 1000000 to 1300999, which is still a hit, and then to 1301000, which is a miss:
// age counts in whole seconds and 300 is still fresh.
void TestExtraction::cacheLivesThreeHundredSeconds()
{
    const QByteArray first = exchange(extractRequest(page("ok/a"), QStringLiteral("sid=1")));
    QCOMPARE(first, QByteArray("{\"success\":true,\"url\":\"https://video.test/ok/a\",\"cookies\":\"sid=1\"}\n"));
    QCOMPARE(runs(), 1);
    clock += 300999; // 300 whole seconds
    QCOMPARE(exchange(extractRequest(page("ok/a"), QStringLiteral("sid=1"))), first);
    QCOMPARE(runs(), 1);
    clock += 1; // 301
    QCOMPARE(exchange(extractRequest(page("ok/a"), QStringLiteral("sid=1"))), first);
    QCOMPARE(runs(), 2);
}

void TestExtraction::cookiesAndSpacesInTheKey()
{
    exchange(extractRequest(page("ok/b"), QStringLiteral("sid=alice")));
    QCOMPARE(runs(), 1);
    // Another session's cookies never get this reply.
    const QByteArray bob = exchange(extractRequest(page("ok/b"), QStringLiteral("sid=bob")));
    QVERIFY(bob.contains("sid=bob"));
    QCOMPARE(runs(), 2);
    // The link is trimmed before it is passed and used as the key.
    const QByteArray spaced = exchange(extractRequest(QStringLiteral("  ") + page("ok/b") + QStringLiteral(" \t"),
                                                      QStringLiteral("sid=alice")));
    // The stub echoes the link it was given, so this shows the trimmed form reached it; the
    // unchanged count below shows the entry made for alice was found.
    QVERIFY(spaced.contains("\"url\":\"https://video.test/ok/b\""));
    QCOMPARE(runs(), 2);
}

void TestExtraction::failuresAreRelayedNotCached()
{
    const QByteArray failure = "{\"success\":false,\"error\":\"no video here\"}\n";
    QCOMPARE(exchange(extractRequest(page("fail/c"))), failure);
    QCOMPARE(exchange(extractRequest(page("fail/c"))), failure);
    // Two equal requests gave two runs, so the first failure was not kept.
    QCOMPARE(runs(), 2);
    // Here the service's own message replaces the stub's output. It has no newline at the end,
    // unlike the failure above, which is passed on byte for byte.
    QCOMPARE(exchange(extractRequest(page("text/c"))), QByteArray(R"({"success":false,"error":"extractor gave no reply."})"));
    QCOMPARE(host->server()->extractionService()->cachedExtractions(), 0);
}

void TestExtraction::refusedAndMissing_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("program");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("unsupported link") << QStringLiteral("https://elsewhere.test/ok/x") << QStringLiteral("/bin/sh") << 400
                                      << QByteArray(R"({"success":false,"error":"invalid or unsupported URL"})");
    // A missing program is reported in the body under status 200, while a refused link gets 400.
    QTest::newRow("no extractor") << page("ok/x") << QStringLiteral("/nonexistent/extractor") << 200
                                  << QByteArray(R"({"success":false,"error":"extractor not found."})");
}

void TestExtraction::refusedAndMissing()
{
    QFETCH(QString, url);
    QFETCH(QString, program);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    useProgram(program, {script});
    const HttpAnswer answer = parseAnswer(httpExchange(port, extractRequest(url)));
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.body, body);
    // Error answers must carry this header too, or the browser would keep the body from the
    // extension's script.
    QCOMPARE(answer.header("Access-Control-Allow-Origin"), kOrigin);
    QCOMPARE(runs(), 0);
}

// Clients 0 to 2 run, 3 repeats wait/1, and 4 to 34 ask for ok/p0 to ok/p30, so 1 + 31 = 32 are
// parked. Client 34 then leaves and client 35 takes its place with ok/late. The index checks below
// depend on this order.
void TestExtraction::threeRunThirtyTwoWaitThenBusy()
{
    ExtractionService *service = host->server()->extractionService();
    std::vector<std::unique_ptr<RawClient>> clients;
    auto ask = [&](const QString &url) {
        // Held by pointer, so a client keeps its address when the vector grows.
        clients.push_back(std::make_unique<RawClient>(port));
        RawClient &c = *clients.back();
        if (!c.waitConnected())
            return false;
        c.send(extractRequest(url));
        return true;
    };
    for (const char *id : {"wait/1", "wait/2", "wait/3"})
        QVERIFY(ask(page(id)));
    // All three places must be taken before more is sent, or a later request could start at once
    // instead of being parked.
    QTRY_COMPARE_WITH_TIMEOUT(service->runningExtractions(), 3, testutil::kEventTimeoutMs);
    // The first parked request asks for a link that is running: once that run is cached, it
    // is answered from the cache.
    QVERIFY(ask(page("wait/1")));
    for (int i = 0; i < 31; ++i)
        QVERIFY(ask(page("ok/p%1").replace(QLatin1String("%1"), QString::number(i))));
    // The queue must be full before the next request, or that one would be parked rather than
    // refused.
    QTRY_COMPARE_WITH_TIMEOUT(service->pendingExtractions(), 32, testutil::kEventTimeoutMs);

    const QByteArray busy = R"({"success":false,"error":"extractor busy, please retry","retryable":true})";
    // Sent outside the clients vector, so the refused request does not shift the indexes.
    const HttpAnswer refused = parseAnswer(httpExchange(port, extractRequest(page("ok/late"))));
    QCOMPARE(refused.status, 503);
    QCOMPARE(refused.body, busy);

    // Parked clients that left are dropped before the count is taken.
    clients.back()->socket.abort();
    QTRY_VERIFY_WITH_TIMEOUT(!clients.back()->socket.isOpen(), testutil::kEventTimeoutMs);
    QVERIFY(ask(page("ok/late"))); // parked now, answered below

    // The run of wait/1 ends first; the parked request for the same link is answered from the
    // cache at once, without a run of its own.
    QVERIFY(testutil::writeFile(dataFile(QStringLiteral("release-1")), "go"));
    // Releases 2 and 3 are not written yet, so two places are still held while clients 0 and 3 get
    // their answers.
    QVERIFY(clients[0]->waitClosed(30000));
    QVERIFY(clients[3]->waitClosed(30000));
    for (const char *id : {"2", "3"})
        QVERIFY(testutil::writeFile(dataFile(QStringLiteral("release-") + QLatin1String(id)), "go"));
    for (std::size_t i = 0; i < clients.size(); ++i) {
        // With 36 clients this is index 34, the one that asked for ok/p30.
        if (i == clients.size() - 2)
            continue; // the one that left
        QVERIFY2(clients[i]->waitClosed(30000), qPrintable(QString::number(i)));
        const HttpAnswer answer = parseAnswer(clients[i]->received);
        QCOMPARE(answer.status, 200);
        QVERIFY(answer.body.contains("\"success\":true"));
    }
    QCOMPARE(parseAnswer(clients[3]->received).body, parseAnswer(clients[0]->received).body);
    QCOMPARE(runs(QStringLiteral("wait/1")), 1);
    QCOMPARE(runs(QStringLiteral("ok/p30")), 0); // its client left before it was started
    // The three wait runs, ok/p0 to ok/p29, and ok/late: 34 in all. The repeated wait/1 and the
    // refused request add none.
    QCOMPARE(runs(), 3 + 30 + 1);
    QCOMPARE(service->runningExtractions(), 0);
    QCOMPARE(service->pendingExtractions(), 0);
}

void TestExtraction::leavingClientEndsItsProcess()
{
    ExtractionService *service = host->server()->extractionService();
    RawClient client(port);
    QVERIFY(client.waitConnected());
    client.send(extractRequest(page("hang/h")));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dataFile(QStringLiteral("pid-h"))), testutil::kEventTimeoutMs);
    // The file can exist before the pid is written into it, so existence alone is not enough.
    QTRY_VERIFY_WITH_TIMEOUT(!testutil::readFile(dataFile(QStringLiteral("pid-h"))).trimmed().isEmpty(), testutil::kEventTimeoutMs);
    const pid_t pid = testutil::readFile(dataFile(QStringLiteral("pid-h"))).trimmed().toInt();
    const QString outputFile = QString::fromUtf8(testutil::readFile(dataFile(QStringLiteral("outfile-h"))).trimmed());
    // toInt() gives 0 for unreadable text, and kill() with pid 0 would address the test's own
    // process group and succeed.
    QVERIFY(pid > 0);
    QVERIFY(QFile::exists(outputFile));
    QCOMPARE(service->runningExtractions(), 1);

    client.socket.abort();
    QTRY_COMPARE_WITH_TIMEOUT(service->runningExtractions(), 0, testutil::kEventTimeoutMs);
    // Signal 0 delivers nothing and only asks whether the process exists. An ended child that has
    // not been waited for still counts as existing, so this also needs the host to collect it.
    QTRY_VERIFY_WITH_TIMEOUT(::kill(pid, 0) != 0, testutil::kEventTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(outputFile), testutil::kEventTimeoutMs);
    QCOMPARE(service->cachedExtractions(), 0);
}

// Both requests are sent before either answer is awaited, so the runs can overlap and a shared
// output name would mix up the replies. The stub notes the path it was given in outfile-1 and
// outfile-2.
void TestExtraction::repliesThroughOwnFiles()
{
    RawClient one(port);
    RawClient two(port);
    QVERIFY(one.waitConnected() && two.waitConnected());
    one.send(extractRequest(page("file/1")));
    two.send(extractRequest(page("file/2")));
    QVERIFY(one.waitClosed(30000));
    QVERIFY(two.waitClosed(30000));
    QCOMPARE(parseAnswer(one.received).body, QByteArray(R"({"success":true,"via":"file","id":"1"})"));
    QCOMPARE(parseAnswer(two.received).body, QByteArray(R"({"success":true,"via":"file","id":"2"})"));
    const QString first = QString::fromUtf8(testutil::readFile(dataFile(QStringLiteral("outfile-1"))).trimmed());
    const QString second = QString::fromUtf8(testutil::readFile(dataFile(QStringLiteral("outfile-2"))).trimmed());
    QVERIFY(!first.isEmpty() && first != second);
    QCOMPARE(QFileInfo(first).absolutePath(), QFileInfo(dataFile(QStringLiteral("x"))).absolutePath());
    QVERIFY(!QFile::exists(first) && !QFile::exists(second));
    QVERIFY(!QFile::exists(dataFile(QStringLiteral("extractor_output.json"))));
}

void TestExtraction::timeLimit()
{
    // The limit follows real time: the test's clock stands still here and the run is still ended.
    host->server()->extractionService()->setTimeLimit(300);
    // Must come before the request. Qt Test also fails the test if the expected message does not
    // appear.
    QTest::ignoreMessage(QtWarningMsg, "[InterceptServer] Extractor timed out; killing process.");
    const HttpAnswer answer = parseAnswer(httpExchange(port, extractRequest(page("hang/t"))));
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.body, QByteArray(R"({"success":false,"error":"extractor timed out."})"));
    QCOMPARE(host->server()->extractionService()->runningExtractions(), 0);
}

void TestExtraction::failedToStart()
{
    // A program that exists but cannot be run.
    const QString notExecutable = dataFile(QStringLiteral("extractor"));
    QVERIFY(testutil::writeFile(notExecutable, "#!/bin/sh\n"));
    // Without any execute bit the start fails even for root. The file does exist, so the answer
    // differs from "extractor not found."
    QVERIFY(QFile::setPermissions(notExecutable, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    useProgram(notExecutable, {});
    const HttpAnswer answer = parseAnswer(httpExchange(port, extractRequest(page("ok/s"))));
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.body, QByteArray(R"({"success":false,"error":"extractor failed to start."})"));
    QCOMPARE(host->server()->extractionService()->runningExtractions(), 0);
    // The next request is served normally.
    useProgram(QStringLiteral("/bin/sh"), {script});
    // The same link now succeeds, so the failed start was not cached and did not keep its place.
    QVERIFY(exchange(extractRequest(page("ok/s"))).contains("\"success\":true"));
}

void TestExtraction::extractionConnectionsStay()
{
    // Connections waiting for the service are neither evicted nor timed out: with room for
    // three and three waiting, a fourth waits, unread, and the waiting ones outlive the request
    // time limit until the service answers them; then the fourth is served.
    InterceptServer::Limits limits;
    limits.maxConnections = 3;
    // Far below the 1500 ms extraction limit, so a waiting connection wrongly held to it would
    // close before its answer came.
    limits.httpRequestMs = 200;
    host->server()->setLimits(limits);
    host->server()->extractionService()->setTimeLimit(1500);
    // Each call accounts for one message, and three extractors will time out.
    QTest::ignoreMessage(QtWarningMsg, "[InterceptServer] Extractor timed out; killing process.");
    QTest::ignoreMessage(QtWarningMsg, "[InterceptServer] Extractor timed out; killing process.");
    QTest::ignoreMessage(QtWarningMsg, "[InterceptServer] Extractor timed out; killing process.");
    std::vector<std::unique_ptr<RawClient>> waiting;
    for (const char *id : {"hang/e1", "hang/e2", "hang/e3"}) {
        waiting.push_back(std::make_unique<RawClient>(port));
        QVERIFY(waiting.back()->waitConnected());
        waiting.back()->send(extractRequest(page(id)));
    }
    // Once three extractions run, all three connection places are known to be in use.
    QTRY_COMPARE_WITH_TIMEOUT(host->server()->extractionService()->runningExtractions(), 3, testutil::kEventTimeoutMs);
    RawClient fourth(port);
    // The system completes the connection on the listening socket by itself, so this succeeds
    // although the server's count stays at 3.
    QVERIFY(fourth.waitConnected());
    fourth.send("GET /ping HTTP/1.1\r\n\r\n");
    QTest::qWait(100);
    QVERIFY(fourth.received.isEmpty() && !fourth.closed);
    QCOMPARE(host->server()->connectionCount(), 3);
    for (const auto &client : waiting) {
        QVERIFY(client->waitClosed(30000));
        QCOMPARE(parseAnswer(client->received).body, QByteArray(R"({"success":false,"error":"extractor timed out."})"));
    }
    QVERIFY(fourth.waitClosed(30000));
    // The request has no Origin header, so a refusal is the expected answer; it shows that the
    // fourth connection was finally read.
    QCOMPARE(parseAnswer(fourth.received).body, QByteArray(R"({"error":"forbidden origin"})"));
}

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestExtraction)
#include "tst_extraction.moc"
