// A second start of the real program while the single-instance lock is held: its command line
// goes as one line through the hand-off channel beside the lock (here served by this test, or by
// the real program), whoever holds the browsers' loopback port, and when nobody takes it the
// program waits for the lock and then runs itself. A magnet link the desktop opens reaches the
// running instance the same way.

#include "appcontroller.h"
#include "apppaths.h"
#include "apptestutil.h"
#include "registryintegration.h"
#include "singleinstance.h"
#include "socketowner.h"
#include "testutil.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>
#include <QThread>

#include <cstdio>
#include <memory>

#include <signal.h>

namespace {

// Holds the single-instance lock the way a running instance does.
std::unique_ptr<QLockFile> holdInstanceLock()
{
    if (!tovaro::preparePrivateFolder())
        return nullptr;
    auto lock = std::make_unique<QLockFile>(tovaro::instanceLockPath());
    lock->setStaleLockTime(30000);
    if (!lock->tryLock(0))
        return nullptr;
    return lock;
}

// Listens on the hand-off channel the way the instance holding the lock does.
bool listenOnChannel(QLocalServer &server)
{
    QLocalServer::removeServer(tovaro::instanceChannelPath());
    return server.listen(tovaro::instanceChannelPath());
}

// Accepts one connection and reads one line; answers `reply`, `answerAfterMs` later.
QByteArray serveOneLine(QLocalServer &server, const QByteArray &reply, int timeoutMs = testutil::kEventTimeoutMs,
                        int answerAfterMs = 0)
{
    if (!server.waitForNewConnection(timeoutMs))
        return {};
    std::unique_ptr<QLocalSocket> socket(server.nextPendingConnection());
    QByteArray line;
    while (!line.contains('\n') && socket->waitForReadyRead(testutil::kEventTimeoutMs))
        line += socket->readAll();
    QThread::msleep(ulong(answerAfterMs));
    socket->write(reply);
    socket->waitForBytesWritten(testutil::kEventTimeoutMs);
    socket->disconnectFromServer();
    return line;
}

// One exchange with the channel from this thread: what came back once it closed or after a line.
QByteArray exchange(const QByteArray &bytes)
{
    QLocalSocket socket;
    QByteArray received;
    bool closed = false;
    QObject::connect(&socket, &QLocalSocket::readyRead, [&] { received += socket.readAll(); });
    QObject::connect(&socket, &QLocalSocket::disconnected, [&] { closed = true; });
    socket.connectToServer(tovaro::instanceChannelPath());
    if (!socket.waitForConnected(testutil::kEventTimeoutMs))
        return "not connected";
    socket.write(bytes);
    QDeadlineTimer deadline(testutil::kEventTimeoutMs);
    while (!closed && !received.contains('\n') && !deadline.hasExpired())
        QTest::qWait(10);
    return received;
}

// Started again with this variable set, the test program plays the running instance: it holds
// the lock, serves the channel as the program does, and prints "ready", then "args" and each
// command line it takes, on lines of their own.
constexpr char kPlayInstance[] = "TOVARO_TEST_PLAY_INSTANCE";

int playInstance(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    tovaro::setApplicationNames();
    const auto lock = holdInstanceLock();
    if (!lock)
        return 2;
    tovaro::InstanceChannel channel;
    if (!channel.listen(tovaro::instanceChannelPath()))
        return 3;
    QObject::connect(&channel, &tovaro::InstanceChannel::argumentsReceived, [](const QStringList &args) {
        std::printf("args %s\n", args.join(QLatin1Char(' ')).toUtf8().constData());
        std::fflush(stdout);
    });
    channel.serve();
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

} // namespace

class HandOffTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { apptest::prepareProcess(); }
    void init() { apptest::clearState(); }

    void commandLineReachesTheRunningInstance_data();
    void commandLineReachesTheRunningInstance();
    void withoutAnAnswerItWaitsForTheLockAndRuns();
    void aBusyInstanceGetsTheLineOnce();
    void stoppedInstanceTakesTheLinkWhenItAnswers();
    void channelTakesOnlyCommandLinesOfThisUser();
    void argumentsArriveOnceAtASlowReceiver();
    void linkReachesTheRunningProgramWhoeverHoldsThePort();
    void magnetOpenedByTheDesktopReachesTheRunningInstance();
};

void HandOffTest::commandLineReachesTheRunningInstance_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("no arguments") << QStringList() << QByteArray(R"({"cmd":"show"})");
    QTest::newRow("flag and magnet, in order")
        << QStringList{QStringLiteral("--tray"), QStringLiteral("magnet:?xt=urn:btih:0123")}
        << QByteArray(R"({"args":["--tray","magnet:?xt=urn:btih:0123"],"cmd":"args"})");
    QTest::newRow("flag in other case") << QStringList{QStringLiteral("--TRAY")}
                                        << QByteArray(R"({"args":["--TRAY"],"cmd":"args"})");
    QTest::newRow("non-ASCII path") << QStringList{QStringLiteral("/tmp/\u00fcber n\u00e4me.torrent")}
                                    << QStringLiteral(R"({"args":["/tmp/\u00fcber n\u00e4me.torrent"],"cmd":"args"})").toUtf8();
}

void HandOffTest::commandLineReachesTheRunningInstance()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, expected);
    const auto lock = holdInstanceLock();
    QVERIFY(lock);
    QLocalServer server;
    QVERIFY(listenOnChannel(server));

    apptest::Program second(QStringLiteral(TOVARO_PROGRAM));
    second.start(arguments);
    const QByteArray line = serveOneLine(server, "{\"ok\":true}\n");
    QVERIFY(second.waitForFinished(testutil::kEventTimeoutMs));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(line.endsWith('\n'));
    QCOMPARE(line.count('\n'), 1);
    QCOMPARE(QJsonDocument::fromJson(line).object(), QJsonDocument::fromJson(expected).object());
    // The second process created nothing of a running instance.
    QVERIFY(!QFileInfo::exists(tovaro::sessionLockPath()));
}

void HandOffTest::withoutAnAnswerItWaitsForTheLockAndRuns()
{
    auto lock = holdInstanceLock();
    QVERIFY(lock);
    QLocalServer server;
    QVERIFY(listenOnChannel(server));

    apptest::Program second(QStringLiteral(TOVARO_PROGRAM));
    second.environment().insert(QStringLiteral("TOVARO_PRINT_STARTUP_MS"), QStringLiteral("1"));
    second.start({QStringLiteral("https://example.invalid/file.zip")});

    // An answer without the quoted ok counts as no answer: every attempt reconnects.
    for (int attempt = 1; attempt <= 25; ++attempt)
        QVERIFY2(!serveOneLine(server, "busy\n").isEmpty(), qPrintable(QString::number(attempt)));
    QVERIFY(!server.waitForNewConnection(1500));
    QVERIFY(second.isRunning()); // waiting for the lock

    server.close();
    lock.reset(); // the running instance ends
    QVERIFY(second.waitForFinished(testutil::kEventTimeoutMs));
    QCOMPARE(second.exitCode(), 0);
    bool isNumber = false;
    second.standardOutput().trimmed().toLongLong(&isNumber);
    QVERIFY2(isNumber, second.standardOutput().constData());
}

void HandOffTest::aBusyInstanceGetsTheLineOnce()
{
    // The running instance has the line but answers only 1.5 s later (busy loading its
    // windows): the second instance waits on that connection and sends nothing again.
    auto lock = holdInstanceLock();
    QVERIFY(lock);
    QLocalServer server;
    QVERIFY(listenOnChannel(server));
    apptest::Program second(QStringLiteral(TOVARO_PROGRAM));
    second.start({QStringLiteral("magnet:?xt=urn:btih:0123")});

    QCOMPARE(serveOneLine(server, "{\"ok\":true}\n", testutil::kEventTimeoutMs, 1500),
             QByteArray(R"({"args":["magnet:?xt=urn:btih:0123"],"cmd":"args"})" "\n"));
    QVERIFY(!server.waitForNewConnection(0)); // no second attempt while it waited
    QVERIFY(second.waitForFinished(testutil::kEventTimeoutMs));
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(!server.waitForNewConnection(200));
}

void HandOffTest::stoppedInstanceTakesTheLinkWhenItAnswers()
{
    // The running instance is stopped (SIGSTOP): its channel still takes the line, but nothing
    // answers. The second start tells so within the hand-off's time, sends the line once, and
    // says that the link may still arrive; it does once the instance runs again.
    apptest::Program instance(QCoreApplication::applicationFilePath());
    instance.environment().insert(QLatin1String(kPlayInstance), QStringLiteral("1"));
    instance.start();
    QTRY_VERIFY_WITH_TIMEOUT(instance.standardOutput().contains("ready\n"), testutil::kEventTimeoutMs);
    ::kill(pid_t(instance.pid()), SIGSTOP);
    const auto resume = qScopeGuard([&instance] { ::kill(pid_t(instance.pid()), SIGCONT); });

    const QString magnet = QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567");
    apptest::Program second(QStringLiteral(TOVARO_PROGRAM));
    QElapsedTimer elapsed;
    elapsed.start();
    second.start({magnet});
    QVERIFY(second.waitForFinished(testutil::kEventTimeoutMs));
    // About 25 attempts of at most about a second: 25 s, and the start of a program besides.
    QVERIFY2(elapsed.elapsed() < 45000, qPrintable(QString::number(elapsed.elapsed())));
    QCOMPARE(second.exitCode(), 1);
    const QByteArray told = "Tovaro is already running for this user and has not answered yet; the link was passed "
                            "to it and may still arrive if it answers later.";
    QVERIFY2(second.standardError().contains(told), second.standardError().constData());

    ::kill(pid_t(instance.pid()), SIGCONT);
    const QByteArray arrived = "args " + magnet.toUtf8() + '\n';
    QTRY_VERIFY_WITH_TIMEOUT(instance.standardOutput().contains(arrived), testutil::kEventTimeoutMs);
    QTest::qWait(1000); // nothing may arrive a second time
    QCOMPARE(instance.standardOutput().count("args "), 1);
}

void HandOffTest::channelTakesOnlyCommandLinesOfThisUser()
{
    const auto lock = holdInstanceLock();
    QVERIFY(lock);
    // A socket file left behind by an instance that ended does not keep the next one off.
    {
        QFile leftover(tovaro::instanceChannelPath());
        QVERIFY(leftover.open(QIODevice::WriteOnly));
    }
    tovaro::InstanceChannel channel;
    QVERIFY(channel.listen(tovaro::instanceChannelPath()));
    // Only this user reaches it: the folder and the socket are closed to everyone else.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    QCOMPARE(QFileInfo(tovaro::privateFolder()).permissions() & others, QFileDevice::Permissions());
    QCOMPARE(QFileInfo(tovaro::instanceChannelPath()).permissions() & others, QFileDevice::Permissions());
    QSignalSpy shown(&channel, &tovaro::InstanceChannel::showRequested);
    QSignalSpy arguments(&channel, &tovaro::InstanceChannel::argumentsReceived);
    channel.serve();

    QCOMPARE(exchange("{\"cmd\":\"show\"}\n"), QByteArray("{\"ok\":true}\n"));
    QCOMPARE(shown.count(), 1);
    QCOMPARE(exchange("{\"cmd\":\"args\",\"args\":[\"magnet:?xt=urn:btih:0123\",7]}\n"), QByteArray("{\"ok\":true}\n"));
    QCOMPARE(arguments.count(), 1);
    QCOMPARE(arguments.at(0).at(0).toStringList(), (QStringList{QStringLiteral("magnet:?xt=urn:btih:0123"), QString()}));
    // A download offered as on the browsers' port is answered and not taken; an HTTP request is
    // cut off unanswered.
    QVERIFY(!exchange("{\"url\":\"https://files.example/a.zip\"}\n").isEmpty());
    QCOMPARE(exchange("GET /show HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), QByteArray());
    QCOMPARE(shown.count(), 1);
    QCOMPARE(arguments.count(), 1);
}

void HandOffTest::argumentsArriveOnceAtASlowReceiver()
{
    // This process plays the running instance: it holds the lock and serves the channel to a
    // controller, as the program does.
    const auto lock = holdInstanceLock();
    QVERIFY(lock);
    const std::unique_ptr<AppController> controller = apptest::makeController();
    controller->setPledgeAccepted(true);
    tovaro::InstanceChannel channel;
    QVERIFY(channel.listen(tovaro::instanceChannelPath()));
    // A receiver slower than the second instance's shortest wait for its answer (400 ms).
    QList<QStringList> received;
    connect(&channel, &tovaro::InstanceChannel::argumentsReceived, this, [&received](const QStringList &args) {
        received << args;
        QThread::msleep(600);
    });
    connect(&channel, &tovaro::InstanceChannel::argumentsReceived, controller.get(), &AppController::onArgumentsReceived);
    QSignalSpy shown(controller.get(), &AppController::showRequested);
    channel.serve();

    apptest::Program second(QStringLiteral(TOVARO_PROGRAM));
    second.start({QStringLiteral("https://files.example/c/archive.zip")});
    QTRY_VERIFY_WITH_TIMEOUT(!second.isRunning(), testutil::kEventTimeoutMs);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(received, (QList<QStringList>{{QStringLiteral("https://files.example/c/archive.zip")}}));
    // A link is not a custom link: the window comes forward, once.
    QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, testutil::kEventTimeoutMs);
    QTest::qWait(1000); // nothing may arrive a second time
    QCOMPARE(received.size(), 1);
    QCOMPARE(shown.count(), 1);
}

void HandOffTest::linkReachesTheRunningProgramWhoeverHoldsThePort()
{
    // A second desktop user's program holds the browsers' port: this user's second start still
    // hands its magnet link to this user's running program, and the port gets nothing.
    if (platform::currentUserId() != 0)
        QSKIP("needs root to run a listener as another user");
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        QSKIP("setpriv is missing");
    const quint16 port = [] {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }();
    // Answers every connection with the quoted ok, and reports what it received.
    const QString script = QStringLiteral(R"(
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(64)
print("ready", flush=True)
while True:
    c, _ = s.accept()
    c.settimeout(2)
    total = 0
    try:
        c.sendall(b'{"ok":true}\n')
        while True:
            d = c.recv(4096)
            if not d:
                break
            total += len(d)
    except OSError:
        pass
    c.close()
    print("connection", total, flush=True)
)");
    QProcess other;
    other.start(setpriv, {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                          QStringLiteral("--clear-groups"), QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"),
                          script, QString::number(port)});
    QVERIFY(other.waitForStarted(testutil::kEventTimeoutMs));
    QVERIFY(other.waitForReadyRead(testutil::kEventTimeoutMs));
    QCOMPARE(other.readLine().trimmed(), QByteArray("ready"));
    QCOMPARE(platform::listenerOwner(port), std::optional<quint32>(65534));

    apptest::Program first(QStringLiteral(TOVARO_PROGRAM));
    first.environment().insert(QStringLiteral("TOVARO_INTERCEPT_PORT"), QString::number(port));
    first.start();
    QVERIFY(first.waitForLog(QStringLiteral("[Startup] Main window created")));

    const QString magnet = QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=lesson");
    apptest::Program second(QStringLiteral(TOVARO_PROGRAM));
    second.environment().insert(QStringLiteral("TOVARO_INTERCEPT_PORT"), QString::number(port));
    second.start({magnet});
    QVERIFY(second.waitForFinished(testutil::kEventTimeoutMs));
    QVERIFY2(second.exitCode() == 0, second.standardError().constData());
    // The first program has it: it waits there for the usage pledge, as a link of its own would.
    QVERIFY(first.waitForLog(QStringLiteral("Holding a link until the usage pledge is accepted: magnet:")));
    QVERIFY(first.isRunning());
    QCOMPARE(apptest::logText().count(QStringLiteral("[Startup] Main window created")), 1);

    first.terminate();
    QVERIFY(first.waitForFinished(testutil::kEventTimeoutMs));
    other.kill();
    other.waitForFinished(testutil::kEventTimeoutMs);
    const QByteArray reports = other.readAllStandardOutput();
    QVERIFY2(!reports.contains("connection"), reports.constData());
}

// The program registered as the handler of magnet links in this test's private home: the
// desktop's opener (gio) starts it with the link, and it hands the link to the running instance.
void HandOffTest::magnetOpenedByTheDesktopReachesTheRunningInstance()
{
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    QVERIFY2(!gio.isEmpty(), "gio (libglib2.0-bin) is missing");
    RegistryIntegration registry;
    registry.setProgramPath(QStringLiteral(TOVARO_PROGRAM));
    QVERIFY(!registry.isTorrentAssociated());
    QVERIFY2(registry.registerTorrentAssociation(), qPrintable(registry.lastError()));
    QVERIFY(registry.isTorrentAssociated());

    const auto lock = holdInstanceLock();
    QVERIFY(lock);
    QLocalServer server;
    QVERIFY(listenOnChannel(server));
    const QString magnet = QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=a%20b");
    QProcess opener;
    opener.start(gio, {QStringLiteral("open"), magnet});
    const QByteArray line = serveOneLine(server, "{\"ok\":true}\n", testutil::kEventTimeoutMs);
    QVERIFY(opener.waitForFinished(testutil::kEventTimeoutMs));
    QCOMPARE(QJsonDocument::fromJson(line).object(),
             (QJsonObject{{QStringLiteral("cmd"), QStringLiteral("args")}, {QStringLiteral("args"), QJsonArray{magnet}}}));
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(kPlayInstance))
        return playInstance(argc, argv);
    QCoreApplication app(argc, argv);
    HandOffTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_handoff.moc"
