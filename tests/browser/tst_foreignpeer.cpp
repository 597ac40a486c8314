// Peers of another user, made with setpriv as uid 65534: they are refused by the server in
// both forms, the bridge never writes to their listener, and two ends of that same user
// talk as usual. Needs root; elsewhere the whole test is skipped.

#include "browsertestutil.h"
#include "interceptprotocol.h"
#include "nativehost.h"
#include "socketowner.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <cstring>

using namespace browsertest;

namespace {

constexpr quint32 kOtherUser = 65534;

QStringList asOtherUser(const QStringList &command)
{
    return QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                       QStringLiteral("--")}
        + command;
}

QByteArray frame(const QByteArray &message)
{
    const quint32 length = quint32(message.size());
    char prefix[4];
    std::memcpy(prefix, &length, 4);
    return QByteArray(prefix, 4) + message;
}

// A listener in Python: binds 127.0.0.1:PORT, prints "ready", waits DELAY seconds, then
// accepts connections for SECONDS or until one sends a whole line, which it answers with
// {"ok":true}. After each connection it prints how many connections and bytes it had.
const char kListener[] = R"(
import os, socket, sys, time
port, delay, seconds = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
s = socket.socket()
s.bind(('127.0.0.1', port))
s.listen(16)
print('ready', flush=True)
time.sleep(delay)
s.settimeout(0.1)
end = time.time() + seconds
connections = 0
data = b''
def report():
    # One write per line: the test kills the listener at any moment, and a line written in
    # pieces (unbuffered output) could be cut short.
    os.write(1, ('connections %d bytes %d\n' % (connections, len(data))).encode())
while time.time() < end:
    try:
        c, _ = s.accept()
    except socket.timeout:
        continue
    connections += 1
    c.settimeout(2)
    try:
        while not data.endswith(b'\n'):
            chunk = c.recv(65536)
            if not chunk:
                break
            data += chunk
        if data.endswith(b'\n'):
            c.sendall(b'{"ok":true}\n')
            time.sleep(0.2)
            c.close()
            break
    except OSError:
        pass
    c.close()
    report()
report()
)";

} // namespace

class TestForeignPeer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void serverRefusesBothForms();
    void bridgeNeverWritesToAnotherUser();
    void sameUserOnBothEnds();

private:
    bool startListener(QProcess &listener, quint16 port, double delay, double seconds, bool otherUser);
};

void TestForeignPeer::initTestCase()
{
    quietLogs();
    if (::geteuid() != 0)
        QSKIP("needs root to run peers as another user");
    QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty());
    QVERIFY(QFile::exists(QStringLiteral("/usr/bin/python3")));
}

bool TestForeignPeer::startListener(QProcess &listener, quint16 port, double delay, double seconds, bool otherUser)
{
    const QStringList python{QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"), QString::fromLatin1(kListener),
                             QString::number(port), QString::number(delay), QString::number(seconds)};
    if (otherUser)
        listener.start(QStringLiteral("setpriv"), asOtherUser(python));
    else
        listener.start(python.first(), python.mid(1));
    return listener.waitForStarted(testutil::kEventTimeoutMs)
        && QTest::qWaitFor([&listener] { return listener.canReadLine() || listener.state() == QProcess::NotRunning; },
                           testutil::kEventTimeoutMs)
        && listener.readLine().trimmed() == "ready";
}

void TestForeignPeer::serverRefusesBothForms()
{
    NativeHost host;
    SignalLog log(&host);
    QVERIFY(host.start(0));
    const QString url = QStringLiteral("http://127.0.0.1:%1/show").arg(host.port());

    // curl as another user, with a trusted origin: aborted before a byte is answered.
    QProcess curl;
    curl.start(QStringLiteral("setpriv"),
               asOtherUser({QStringLiteral("curl"), QStringLiteral("-sS"), QStringLiteral("-H"),
                            QStringLiteral("Origin: moz-extension://x"), url}));
    QVERIFY(waitForProcess(curl));
    QVERIFY(curl.exitCode() != 0);
    QCOMPARE(curl.readAllStandardOutput(), QByteArray());

    // A line-form client as another user.
    // The refusal may come before its line is even sent: a reset then counts as nothing received.
    const char lineClient[] = "import socket, sys\n"
                              "c = socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
                              "c.settimeout(5)\n"
                              "try:\n    c.sendall(b'{\"cmd\":\"show\"}\\n')\n    data = c.recv(100)\n"
                              "except OSError:\n    data = b''\n"
                              "print(len(data))\n";
    QProcess client;
    client.start(QStringLiteral("setpriv"), asOtherUser({QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"),
                                                          QString::fromLatin1(lineClient), QString::number(host.port())}));
    QVERIFY(waitForProcess(client));
    QCOMPARE(client.readAllStandardOutput().trimmed(), QByteArray("0"));

    QVERIFY(log.entries.isEmpty());
    QCOMPARE(host.server()->connectionCount(), 0);
    // Ours still pass.
    QCOMPARE(parseAnswer(httpExchange(host.port(), "GET /show HTTP/1.1\r\nOrigin: moz-extension://x\r\n\r\n")).status, 200);
    QCOMPARE(log.entries, QStringList{QStringLiteral("show")});
}

void TestForeignPeer::bridgeNeverWritesToAnotherUser()
{
    // Another user listens on the port; the bridge counts it absent, starts the application
    // beside it (here one that ends at once) and, when nobody of ours comes up, tells the
    // browser so (after a wait shortened here from its 30 s).
    const quint16 port = testutil::freeLoopbackPort();
    QProcess listener;
    QVERIFY(startListener(listener, port, 0, 25, true));
    QCOMPARE(platform::listenerOwner(port), std::optional<quint32>(kOtherUser));

    QTemporaryDir folder;
    const QString bridge = folder.filePath(QStringLiteral("tovaro-bridge"));
    QVERIFY(QFile::copy(bridgePath(), bridge));
    const QString application = folder.filePath(QStringLiteral("tovaro"));
    QVERIFY(testutil::writeFile(application, "#!/bin/sh\ntouch \"$(dirname \"$0\")/started\"\n"));
    QVERIFY(QFile::setPermissions(application, QFile::permissions(application) | QFileDevice::ExeOwner));

    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TOVARO_INTERCEPT_PORT"), QString::number(port));
    environment.insert(QStringLiteral("TOVARO_BRIDGE_WAIT_MS"), QStringLiteral("3000"));
    run.setProcessEnvironment(environment);
    run.start(bridge, {QStringLiteral("chrome-extension://") + QLatin1String(intercept::kStoreExtensionId) + QLatin1Char('/')});
    QVERIFY(run.waitForStarted());
    run.write(frame(R"({"url":"https://h/secret.zip","cookies":"session=private"})"));
    run.closeWriteChannel();
    QVERIFY(waitForProcess(run, 40000));
    QCOMPARE(run.exitCode(), 0);
    QCOMPARE(run.readAllStandardOutput().mid(4), QByteArray(R"({"status":"error","error":"Tovaro did not answer"})"));
    QVERIFY(QFile::exists(folder.filePath(QStringLiteral("started"))));

    listener.kill();
    QVERIFY(waitForProcess(listener));
    const QList<QByteArray> report = listener.readAllStandardOutput().trimmed().split('\n');
    QVERIFY2(report.size() > 1, report.join('|').constData()); // it was connected to
    QVERIFY2(report.last().endsWith(" bytes 0"), report.join('|').constData());
}

void TestForeignPeer::sameUserOnBothEnds()
{
    // Listener and bridge both as uid 65534; the listener accepts only after 500 ms, so the
    // bridge checks the listening socket, never its own connection's server end.
    const quint16 port = testutil::freeLoopbackPort();
    QProcess listener;
    QVERIFY(startListener(listener, port, 0.5, 15, true));
    // The other user must be able to run the bridge: a copy in a folder anyone may enter.
    QTemporaryDir folder(QStringLiteral("/tmp/tovaro-foreign-XXXXXX"));
    QVERIFY(folder.isValid());
    QVERIFY(QFile::setPermissions(folder.path(), QFile::permissions(folder.path()) | QFileDevice::ExeOther
                                                     | QFileDevice::ReadOther));
    const QString bridge = folder.filePath(QStringLiteral("tovaro-bridge"));
    QVERIFY(QFile::copy(bridgePath(), bridge));
    QVERIFY(QFile::setPermissions(bridge, QFile::permissions(bridge) | QFileDevice::ExeOther | QFileDevice::ReadOther));

    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TOVARO_INTERCEPT_PORT"), QString::number(port));
    environment.insert(QStringLiteral("HOME"), QStringLiteral("/"));
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    run.setProcessEnvironment(environment);
    run.setWorkingDirectory(QStringLiteral("/"));
    run.start(QStringLiteral("setpriv"),
              asOtherUser({bridge, QStringLiteral("chrome-extension://") + QLatin1String(intercept::kStoreExtensionId)
                                              + QLatin1Char('/')}));
    QVERIFY(run.waitForStarted());
    const QByteArray message = R"({"cmd":"args","args":["magnet:?xt=urn:btih:1"]})";
    run.write(frame(message));
    run.closeWriteChannel();
    QVERIFY(waitForProcess(run, 40000));
    QCOMPARE(run.exitCode(), 0);
    QCOMPARE(run.readAllStandardOutput().mid(4), QByteArray("{\"ok\":true}"));

    QVERIFY(waitForProcess(listener, 30000));
    const QByteArray report = listener.readAllStandardOutput().trimmed().split('\n').last();
    QVERIFY2(report.startsWith("connections 1 bytes "), report.constData());
    QVERIFY(report.mid(report.lastIndexOf(' ') + 1).toInt() > message.size());
}

QTEST_GUILESS_MAIN(TestForeignPeer)
#include "tst_foreignpeer.moc"
