// A second start of the real program while the single-instance lock is held (here by this
// test): its command line goes to the listener as one line, only to a listener of the same
// user, and when nobody takes it the program waits for the lock and then runs itself. A magnet
// link the desktop opens reaches the running instance the same way.

#include "apppaths.h"
#include "apptestutil.h"
#include "processes.h"
#include "registryintegration.h"
#include "socketowner.h"
#include "testutil.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <memory>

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

// Accepts one connection and reads one line; answers `reply`, `answerAfterMs` later.
QByteArray serveOneLine(QTcpServer &server, const QByteArray &reply, int timeoutMs = testutil::kEventTimeoutMs,
                        int answerAfterMs = 0)
{
    if (!server.waitForNewConnection(timeoutMs))
        return {};
    std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
    QByteArray line;
    while (!line.contains('\n') && socket->waitForReadyRead(testutil::kEventTimeoutMs))
        line += socket->readAll();
    QThread::msleep(ulong(answerAfterMs));
    socket->write(reply);
    socket->waitForBytesWritten(testutil::kEventTimeoutMs);
    socket->disconnectFromHost();
    return line;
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
    void listenerOfAnotherUserGetsNothing();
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
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));

    apptest::Program second(QStringLiteral(TOVARO_PROGRAM));
    second.environment().insert(QStringLiteral("TOVARO_INTERCEPT_PORT"), QString::number(server.serverPort()));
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
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));

    apptest::Program second(QStringLiteral(TOVARO_PROGRAM));
    second.environment().insert(QStringLiteral("TOVARO_INTERCEPT_PORT"), QString::number(server.serverPort()));
    second.environment().insert(QStringLiteral("TOVARO_PRINT_STARTUP_MS"), QStringLiteral("1"));
    second.start({QStringLiteral("https://example.invalid/file.zip")});

    // An answer without the quoted ok counts as no answer: every attempt reconnects.
    for (int attempt = 1; attempt <= 25; ++attempt)
        QVERIFY2(!serveOneLine(server, "busy\n").isEmpty(), qPrintable(QString::number(attempt)));
    QVERIFY(!server.waitForNewConnection(1500));
    QVERIFY(second.isRunning()); // waiting for the lock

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
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    apptest::Program second(QStringLiteral(TOVARO_PROGRAM));
    second.environment().insert(QStringLiteral("TOVARO_INTERCEPT_PORT"), QString::number(server.serverPort()));
    second.start({QStringLiteral("magnet:?xt=urn:btih:0123")});

    QCOMPARE(serveOneLine(server, "{\"ok\":true}\n", testutil::kEventTimeoutMs, 1500),
             QByteArray(R"({"args":["magnet:?xt=urn:btih:0123"],"cmd":"args"})" "\n"));
    QVERIFY(!server.waitForNewConnection(0)); // no second attempt while it waited
    QVERIFY(second.waitForFinished(testutil::kEventTimeoutMs));
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(!server.waitForNewConnection(200));
}

void HandOffTest::listenerOfAnotherUserGetsNothing()
{
    if (platform::currentUserId() != 0)
        QSKIP("needs root to run a listener as another user");
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        QSKIP("setpriv is missing");

    auto lock = holdInstanceLock();
    QVERIFY(lock);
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
s.settimeout(30)
print("ready", flush=True)
conns = 0
total = 0
while True:
    try:
        c, _ = s.accept()
    except socket.timeout:
        break
    conns += 1
    c.settimeout(2)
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
    print(conns, total, flush=True)
)");
    QProcess listener;
    listener.start(setpriv, {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                             QStringLiteral("--clear-groups"), QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"),
                             script, QString::number(port)});
    QVERIFY(listener.waitForStarted(testutil::kEventTimeoutMs));
    QVERIFY(listener.waitForReadyRead(testutil::kEventTimeoutMs));
    QCOMPARE(listener.readLine().trimmed(), QByteArray("ready"));
    QCOMPARE(platform::listenerOwner(port), std::optional<quint32>(65534));

    apptest::Program second(QStringLiteral(TOVARO_PROGRAM));
    second.environment().insert(QStringLiteral("TOVARO_INTERCEPT_PORT"), QString::number(port));
    second.environment().insert(QStringLiteral("TOVARO_PRINT_STARTUP_MS"), QStringLiteral("1"));
    second.start({QStringLiteral("https://example.invalid/?token=secret")});
    QVERIFY(second.waitForLog(QStringLiteral("is not this user's"), 20000));
    // Every attempt connects and gives up without writing; then the lock is released.
    QByteArray reports;
    QTRY_VERIFY_WITH_TIMEOUT((reports += listener.readAllStandardOutput()).contains("\n25 "), testutil::kEventTimeoutMs);
    QVERIFY(second.isRunning());
    lock.reset();
    QVERIFY(second.waitForFinished(testutil::kEventTimeoutMs));
    QCOMPARE(second.exitCode(), 0); // it ran as the instance itself

    listener.kill();
    listener.waitForFinished(testutil::kEventTimeoutMs);
    reports += listener.readAllStandardOutput();
    const QList<QByteArray> lines = reports.trimmed().split('\n');
    QCOMPARE(lines.size(), 25); // one report per attempt
    for (const QByteArray &report : lines)
        QVERIFY2(report.endsWith(" 0"), report.constData()); // not one byte was sent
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
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const QString magnet = QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=a%20b");
    QProcess opener;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TOVARO_INTERCEPT_PORT"), QString::number(server.serverPort()));
    opener.setProcessEnvironment(environment);
    opener.start(gio, {QStringLiteral("open"), magnet});
    const QByteArray line = serveOneLine(server, "{\"ok\":true}\n", testutil::kEventTimeoutMs);
    QVERIFY(opener.waitForFinished(testutil::kEventTimeoutMs));
    QCOMPARE(QJsonDocument::fromJson(line).object(),
             (QJsonObject{{QStringLiteral("cmd"), QStringLiteral("args")}, {QStringLiteral("args"), QJsonArray{magnet}}}));
}

QTEST_GUILESS_MAIN(HandOffTest)
#include "tst_handoff.moc"
