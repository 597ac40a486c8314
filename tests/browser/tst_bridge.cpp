// tovaro-bridge with canned native-messaging frames (a 4-byte length in this machine's order,
// then the message): the origin it puts in, the frames it refuses, what it relays, and the
// application it starts beside itself when nobody listens.

#include "browsertestutil.h"
#include "interceptprotocol.h"
#include "nativehost.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

#include <cstring>

using namespace browsertest;

namespace {

const QByteArray kStoreOrigin = QByteArray("chrome-extension://") + intercept::kStoreExtensionId + "/";

// Takes the length separately from the message so that a test can announce a size that does not
// match what follows.
QByteArray frame(const QByteArray &message, quint32 length)
{
    char prefix[4];
    std::memcpy(prefix, &length, 4);
    return QByteArray(prefix, 4) + message;
}

QByteArray frame(const QByteArray &message)
{
    return frame(message, quint32(message.size()));
}

// The reply frame's message, or a null array when the output is not exactly one frame.
QByteArray unframe(const QByteArray &output)
{
    if (output.size() < 4)
        return {};
    quint32 length = 0;
    std::memcpy(&length, output.constData(), 4);
    // Bytes after the frame are refused as well as missing ones. The 11 bytes of {"ok":true} need
    // an output of exactly 15.
    if (output.size() != qsizetype(length) + 4)
        return {};
    return output.mid(4);
}

// A plain listener that records the lines it gets and answers each; it can close the first
// connections without an answer, or never answer at all.
class LineListener : public QObject
{
public:
    // Listens on a free loopback port and handles its sockets in the test's event loop, so it
    // answers only while the test is processing events.
    LineListener()
    {
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                // Copied into the handler below, so each socket keeps its own number, counted from
                // 1, when later ones arrive.
                const int number = ++connections;
                connect(socket, &QTcpSocket::readyRead, this, [this, socket, number] {
                    // All connections append to the same buffer, so a message that is sent again
                    // shows up as a second copy.
                    received += socket->readAll();
                    // A line may arrive in pieces; the answer waits until its line feed is there.
                    if (!received.endsWith('\n'))
                        return;
                    // With closeUnanswered = 2, connections 1 and 2 are closed after their line
                    // and the third is answered.
                    if (number <= closeUnanswered)
                        socket->disconnectFromHost();
                    else if (answer)
                        socket->write("{\"ok\":\"listener\"}\n");
                });
            }
        });
    }
    QTcpServer server;
    QByteArray received;
    int connections = 0;
    int closeUnanswered = 0;
    bool answer = true;
};

// A copy of the bridge in a folder of its own, with the stand-in application beside it as
// "tovaro" (what the bridge starts when nobody listens).
struct BridgeBesideStub
{
    // Removes the folder with the copies and the log when the struct goes out of scope.
    QTemporaryDir folder;
    QString bridge;
    QString application;

    // Must succeed before the paths are used. The file names matter: the bridge looks for its
    // application under this name in its own folder.
    bool prepare()
    {
        bridge = folder.filePath(QStringLiteral("tovaro-bridge"));
        application = folder.filePath(QStringLiteral("tovaro"));
        return folder.isValid() && QFile::copy(bridgePath(), bridge) && QFile::copy(stubAppPath(), application);
    }
    QString logPath() const { return folder.filePath(QStringLiteral("stub.log")); }
    QByteArray log() const { return testutil::readFile(logPath()); }
    // The stand-in's process id from its log (0 before it wrote it).
    qint64 stubPid() const { return log().split('\n').value(0).mid(4).toLongLong(); }
};

// Continues the process before ending it, because a stopped process does not act on SIGTERM until
// it runs again. The test for a positive id matters: kill() with 0 would signal the test's own
// process group.
void stopStub(qint64 pid)
{
    if (pid > 0) {
        ::kill(pid_t(pid), SIGCONT);
        ::kill(pid_t(pid), SIGTERM);
    }
}

} // namespace

class TestBridge : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void relaysToTheApplication();
    void refusedFrames_data();
    void refusedFrames();
    void relaysObjects_data();
    void relaysObjects();
    void answersNonObjectsItself_data();
    void answersNonObjectsItself();
    void startsTheApplicationBesideIt();
    void applicationThatStallsAfterListening_data();
    void applicationThatStallsAfterListening();
    void stoppedApplicationAnswersWhenContinued();
    void resendsUntilAnswered();
    void noAnswer_data();
    void noAnswer();

private:
    QByteArray runBridge(const QString &program, quint16 port, const QByteArray &input, const QStringList &arguments,
                         int *exitCode, const QProcessEnvironment &extra = QProcessEnvironment());
};

void TestBridge::initTestCase()
{
    quietLogs();
    // A failure here skips all tests, rather than letting each one fail for want of the
    // executable.
    QVERIFY(QFile::exists(bridgePath()));
}

// Runs the bridge once with the input on its standard input and returns its raw standard output.
// If it does not start or does not end in time, a plain text is returned and exitCode keeps the
// caller's value; a crash sets it to -1. Callers start with -1, so none of these cases passes for
// an exit code of 0.
QByteArray TestBridge::runBridge(const QString &program, quint16 port, const QByteArray &input,
                                 const QStringList &arguments, int *exitCode, const QProcessEnvironment &extra)
{
    QProcess bridge;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TOVARO_INTERCEPT_PORT"), QString::number(port));
    // Applied last, so a test's own values win over the inherited environment.
    for (const QString &key : extra.keys())
        environment.insert(key, extra.value(key));
    bridge.setProcessEnvironment(environment);
    bridge.start(program, arguments);
    if (!bridge.waitForStarted(testutil::kEventTimeoutMs))
        return "not started";
    bridge.write(input);
    // The end of input is what shows the bridge that a frame is cut short; without it, the short
    // frames would leave it waiting for more.
    bridge.closeWriteChannel();
    // The listener may run in this process: wait with the event loop turning.
    if (!waitForProcess(bridge, 60000)) {
        // The process is killed and waited for, so that it is not still running when the QProcess
        // is destroyed.
        bridge.kill();
        bridge.waitForFinished();
        return "timed out";
    }
    *exitCode = bridge.exitStatus() == QProcess::NormalExit ? bridge.exitCode() : -1;
    return bridge.readAllStandardOutput();
}

void TestBridge::relaysToTheApplication()
{
    NativeHost host;
    SignalLog log(&host);
    // Port 0 lets the system choose; host.port() then tells the bridge where to connect.
    QVERIFY(host.start(0));
    int exitCode = -1;
    // Whatever origin the sender claims, the browser's argument replaces it.
    const QByteArray message = R"({"url":"https://files.example/a.zip","filename":"a.zip","origin":"chrome-extension://forged/"})";
    const QByteArray output = runBridge(bridgePath(), host.port(), frame(message), {QString::fromLatin1(kStoreOrigin)},
                                        &exitCode);
    QCOMPARE(exitCode, 0);
    QCOMPARE(unframe(output), QByteArray("{\"ok\":true}"));
    // Comparing the whole list also fixes the order, extension before link, and rules out further
    // signals. The id is the one from the argument, not the forged one.
    QCOMPARE(log.entries,
             (QStringList{QStringLiteral("extension:") + QLatin1String(intercept::kStoreExtensionId),
                          QStringLiteral("url:https://files.example/a.zip|a.zip|-1||||")}));
}

void TestBridge::refusedFrames_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::newRow("length 0") << frame(QByteArray(), 0);
    // One byte over the largest message that relaysObjects() expects to pass.
    QTest::newRow("length 1048577") << frame(QByteArray(1048577, '{'));
    // Announces 100 bytes where 20 follow before the input ends.
    QTest::newRow("short read") << frame("{\"url\":\"https://h/\"}", 100);
    // Half a length prefix. The size is given because the literal holds a zero byte, where the
    // array would otherwise end.
    QTest::newRow("short length") << QByteArray("\x05\x00", 2);
    QTest::newRow("nothing") << QByteArray();
}

void TestBridge::refusedFrames()
{
    QFETCH(QByteArray, input);
    LineListener listener;
    int exitCode = -1;
    // A refused frame gets no reply frame at all, yet the bridge still exits with 0.
    QCOMPARE(runBridge(bridgePath(), listener.server.serverPort(), input, {QString::fromLatin1(kStoreOrigin)}, &exitCode),
             QByteArray());
    QCOMPARE(exitCode, 0);
    QTest::qWait(20); // nothing may reach the listener
    QCOMPARE(listener.received, QByteArray());
}

void TestBridge::relaysObjects_data()
{
    // A JSON object reaches the application as one compact line.
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("relayed");
    // The text around the filler is 6 + 2 = 8 bytes, so the message is exactly 1048576 bytes, the
    // largest size accepted.
    const QByteArray big = R"({"a":")" + QByteArray(1048576 - 8, 'x') + R"("})";
    QTest::newRow("1048576 bytes") << big << QStringList{} << big;
    // Keys come out sorted, and no origin is added when the browser's argument is missing.
    QTest::newRow("object without an origin argument") << QByteArray(R"({"b":1,"a":2})") << QStringList{}
                                                       << QByteArray(R"({"a":2,"b":1})");
    QTest::newRow("object over several lines")
        << QByteArray("{\n  \"url\": \"https://h/x.zip\"\n}\n") << QStringList{QString::fromLatin1(kStoreOrigin)}
        << R"({"origin":")" + kStoreOrigin + R"(","url":"https://h/x.zip"})";
}

void TestBridge::relaysObjects()
{
    QFETCH(QByteArray, message);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, relayed);
    // Checks the row itself: a larger message would be refused for its size and say nothing about
    // relaying.
    QCOMPARE(message.size() <= 1048576, true);
    LineListener listener;
    int exitCode = -1;
    const QByteArray output = runBridge(bridgePath(), listener.server.serverPort(), frame(message), arguments, &exitCode);
    QCOMPARE(exitCode, 0);
    QCOMPARE(unframe(output), QByteArray("{\"ok\":\"listener\"}"));
    // Exact equality also shows that the line was sent once, since a second sending would be
    // appended.
    QCOMPARE(listener.received, relayed + "\n");
}

void TestBridge::answersNonObjectsItself_data()
{
    // Messages the application could only drop: the bridge answers them at once, without
    // contacting or starting the application.
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("listening");
    QTest::newRow("not json") << QByteArray("{not json") << true;
    QTest::newRow("plain text") << QByteArray("https://h/a.zip") << true;
    QTest::newRow("json array") << QByteArray(R"([{"url":"https://h/a.zip"}])") << true;
    QTest::newRow("json text") << QByteArray(R"("https://h/a.zip")") << true;
    // Each line is an object by itself, but the message as a whole is not one JSON document.
    QTest::newRow("two objects on two lines") << QByteArray("{\"cmd\":\"show\"}\n{\"url\":\"https://h/a.zip\"}") << true;
    // 1 + 1048575 bytes is just within the size limit, so this message is turned down for its
    // content and not for its length.
    QTest::newRow("1048576 bytes") << "{" + QByteArray(1048575, 'x') << true;
    QTest::newRow("nobody listening") << QByteArray("[1,2]") << false;
}

void TestBridge::answersNonObjectsItself()
{
    QFETCH(QByteArray, message);
    QFETCH(bool, listening);
    BridgeBesideStub rig;
    QVERIFY(rig.prepare());
    LineListener listener;
    const quint16 port = listening ? listener.server.serverPort() : testutil::freeLoopbackPort();
    QVERIFY(port != 0);
    QProcessEnvironment extra;
    // Ten minutes is far beyond the 60 s that runBridge() allows, so a bridge that waited for the
    // application would show up as "timed out".
    extra.insert(QStringLiteral("TOVARO_BRIDGE_WAIT_MS"), QStringLiteral("600000"));
    int exitCode = -1;
    const QByteArray output =
        runBridge(rig.bridge, port, frame(message), {QString::fromLatin1(kStoreOrigin)}, &exitCode, extra);
    QCOMPARE(exitCode, 0);
    QCOMPARE(unframe(output), QByteArray(R"({"status":"error","error":"the message is not a JSON object"})"));
    // A connection the bridge made would be waiting in the listener's queue by now.
    QVERIFY(!listener.server.waitForNewConnection(0));
    QCOMPARE(listener.connections, 0);
    QVERIFY(!QFile::exists(rig.logPath()));
}

void TestBridge::startsTheApplicationBesideIt()
{
    // A copy of the bridge with the stand-in application beside it, and nobody listening.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString bridge = folder.filePath(QStringLiteral("tovaro-bridge"));
    const QString application = folder.filePath(QStringLiteral("tovaro"));
    QVERIFY(QFile::copy(bridgePath(), bridge));
    QVERIFY(QFile::copy(stubAppPath(), application));
    const quint16 port = testutil::freeLoopbackPort();
    QVERIFY(port != 0);

    QProcessEnvironment extra;
    extra.insert(QStringLiteral("TOVARO_RESTART_PID"), QStringLiteral("4242"));
    int exitCode = -1;
    const QByteArray message = R"({"url":"https://files.example/b.iso","filename":"b.iso"})";
    const QByteArray output = runBridge(bridge, port, frame(message), {QString::fromLatin1(kStoreOrigin)}, &exitCode, extra);
    QCOMPARE(exitCode, 0);
    QCOMPARE(unframe(output), QByteArray("{\"ok\":true}"));

    const QString logPath = folder.filePath(QStringLiteral("stub.log"));
    // The application runs apart from the bridge and writes its log on its own time, so the log is
    // polled.
    QTRY_VERIFY_WITH_TIMEOUT(testutil::readFile(logPath).contains("url "), testutil::kEventTimeoutMs);
    const QList<QByteArray> lines = testutil::readFile(logPath).split('\n');
    // The first line is the word pid, a space and the number; mid(4) drops the first four
    // characters, so "pid 4711" gives 4711.
    const qint64 pid = lines.value(0).mid(4).toLongLong();
    auto stop = qScopeGuard([pid] {
        if (pid > 0)
            ::kill(pid_t(pid), SIGTERM);
    });
    QVERIFY(lines.contains("restart-pid unset"));
    QVERIFY(lines.contains("arguments 0"));
    QVERIFY(lines.contains("url https://files.example/b.iso"));
    QVERIFY(lines.contains("extension " + QByteArray(intercept::kStoreExtensionId)));
}

void TestBridge::applicationThatStallsAfterListening_data()
{
    QTest::addColumn<int>("stallMs");
    QTest::newRow("1.5 s") << 1500;
    QTest::newRow("3 s") << 3000;
}

void TestBridge::applicationThatStallsAfterListening()
{
    // Nobody listens; the application the bridge starts listens at once but takes a while
    // before it reads anything (as it does while its windows load). The link arrives, and the
    // browser hears success only after it did.
    QFETCH(int, stallMs);
    BridgeBesideStub rig;
    QVERIFY(rig.prepare());
    const quint16 port = testutil::freeLoopbackPort();
    QVERIFY(port != 0);
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("TOVARO_STUB_STALL_MS"), QString::number(stallMs));
    int exitCode = -1;
    const QByteArray message = R"({"url":"http://127.0.0.1:9/a.zip","filename":"a.zip"})";
    const QByteArray output =
        runBridge(rig.bridge, port, frame(message), {QString::fromLatin1(kStoreOrigin)}, &exitCode, extra);
    auto stop = qScopeGuard([&rig] { stopStub(rig.stubPid()); });
    QCOMPARE(exitCode, 0);
    QCOMPARE(unframe(output), QByteArray("{\"ok\":true}"));
    QTRY_VERIFY_WITH_TIMEOUT(rig.log().contains("url http://127.0.0.1:9/a.zip"), testutil::kEventTimeoutMs);
    // Shows that the stall took place, without which the test would prove nothing about waiting.
    QVERIFY(rig.log().contains("stalled " + QByteArray::number(stallMs)));
}

void TestBridge::stoppedApplicationAnswersWhenContinued()
{
    // The application runs but is stopped (SIGSTOP) for 3 s while the bridge hands it a link.
    BridgeBesideStub rig;
    QVERIFY(rig.prepare());
    const quint16 port = testutil::freeLoopbackPort();
    QVERIFY(port != 0);
    QProcess application;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TOVARO_INTERCEPT_PORT"), QString::number(port));
    application.setProcessEnvironment(environment);
    application.start(rig.application, {});
    QVERIFY(application.waitForStarted(testutil::kEventTimeoutMs));
    // Declared after the QProcess, so it runs before that is destroyed. stopStub() also continues
    // the process, which covers a test that fails while the application is stopped.
    auto stop = qScopeGuard([&application] {
        stopStub(application.processId());
        application.waitForFinished(testutil::kEventTimeoutMs);
    });
    // Stopping it earlier could leave the port closed, and the bridge would then find nobody
    // listening and start a second application.
    QTRY_VERIFY_WITH_TIMEOUT(rig.log().contains("listening"), testutil::kEventTimeoutMs);

    // The system still accepts connections for a stopped process, so the bridge can connect and
    // send but gets no answer yet.
    QVERIFY(::kill(pid_t(application.processId()), SIGSTOP) == 0);
    QProcess bridge;
    bridge.setProcessEnvironment(environment);
    bridge.start(rig.bridge, {QString::fromLatin1(kStoreOrigin)});
    QVERIFY(bridge.waitForStarted(testutil::kEventTimeoutMs));
    bridge.write(frame(R"({"url":"http://127.0.0.1:9/b.zip","filename":"b.zip"})"));
    bridge.closeWriteChannel();
    QTest::qWait(3000); // the application stays stopped this long
    QVERIFY(::kill(pid_t(application.processId()), SIGCONT) == 0);

    QVERIFY(waitForProcess(bridge, 60000));
    QCOMPARE(bridge.exitCode(), 0);
    QCOMPARE(unframe(bridge.readAllStandardOutput()), QByteArray("{\"ok\":true}"));
    QTRY_VERIFY_WITH_TIMEOUT(rig.log().contains("url http://127.0.0.1:9/b.zip"), testutil::kEventTimeoutMs);
}

void TestBridge::resendsUntilAnswered()
{
    // A connection that ends without an answer did not take the message: it is sent again.
    LineListener listener;
    listener.closeUnanswered = 2;
    int exitCode = -1;
    const QByteArray message = R"({"b":1})";
    const QByteArray output = runBridge(bridgePath(), listener.server.serverPort(), frame(message), {}, &exitCode);
    QCOMPARE(exitCode, 0);
    QCOMPARE(unframe(output), QByteArray("{\"ok\":\"listener\"}"));
    QCOMPARE(listener.connections, 3);
    // Three whole copies: two from the connections closed without an answer and one from the
    // connection that was answered. The message is already compact and has no origin added, so it
    // arrives unchanged.
    QCOMPARE(listener.received, message + "\n" + message + "\n" + message + "\n");
}

void TestBridge::noAnswer_data()
{
    QTest::addColumn<bool>("listening");
    QTest::newRow("the application does not come up") << false;
    QTest::newRow("the application listens but never answers") << true;
}

void TestBridge::noAnswer()
{
    // Told the truth, after the wait (shortened here from its 30 s).
    QFETCH(bool, listening);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString bridge = folder.filePath(QStringLiteral("tovaro-bridge"));
    QVERIFY(QFile::copy(bridgePath(), bridge));
    const QString application = folder.filePath(QStringLiteral("tovaro"));
    // A program that starts and ends at once without listening, so the bridge has something to
    // start but nobody to reach.
    QVERIFY(testutil::writeFile(application, "#!/bin/sh\nexit 0\n"));
    // Adds the execute bit to the permissions the file already has, so that the bridge can start
    // the script.
    QVERIFY(QFile::setPermissions(application, QFile::permissions(application) | QFileDevice::ExeOwner));
    LineListener listener;
    listener.answer = false;
    const quint16 port = listening ? listener.server.serverPort() : testutil::freeLoopbackPort();
    QVERIFY(port != 0);
    QProcessEnvironment extra;
    // Kept well under the 60 s of runBridge(), so that the bridge gives up first and its own reply
    // is what gets compared.
    extra.insert(QStringLiteral("TOVARO_BRIDGE_WAIT_MS"), QStringLiteral("2000"));
    int exitCode = -1;
    const QByteArray output =
        runBridge(bridge, port, frame(R"({"url":"http://127.0.0.1:9/c.zip"})"), {QString::fromLatin1(kStoreOrigin)},
                  &exitCode, extra);
    // Giving up is not an error exit: the browser learns of it from the reply frame.
    QCOMPARE(exitCode, 0);
    QCOMPARE(unframe(output), QByteArray(R"({"status":"error","error":"Tovaro did not answer"})"));
    // The link did reach the listener, so the failure lies in the missing answer. The line starts
    // with the origin because the keys are sorted.
    if (listening)
        QVERIFY(listener.received.startsWith("{\"origin\":"));
}

// Runs the tests with a QCoreApplication, which gives them an event loop without needing a
// display.
QTEST_GUILESS_MAIN(TestBridge)
#include "tst_bridge.moc"
