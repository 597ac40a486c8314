// Processes, loopback listeners and private folders as the kernel reports them: real sockets,
// a real child process, real folders.

#include "childprocess.h"
#include "processes.h"
#include "socketowner.h"
#include "testutil.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

// The checks compare the platform functions with what the kernel shows for real objects, so some
// rows depend on the machine: those that need IPv6 or root are skipped where these are absent.
class ProcessesTest : public QObject
{
    Q_OBJECT

private slots:
    void listenerOwner_data();
    void listenerOwner();
    void runningProcesses();
    void uptimeGrows();
    void privateFolder_data();
    void privateFolder();
    void privateFolderOfAnotherUserIsRefused();
    void childrenGetOnlyTheirChannels_data();
    void childrenGetOnlyTheirChannels();
    void preparedChildThatCannotStart();
};

void ProcessesTest::listenerOwner_data()
{
    QTest::addColumn<QList<QHostAddress>>("listeners");
    QTest::addColumn<bool>("found");
    QTest::newRow("127.0.0.1") << QList<QHostAddress>{QHostAddress(QHostAddress::LocalHost)} << true;
    QTest::newRow("any IPv4") << QList<QHostAddress>{QHostAddress(QHostAddress::AnyIPv4)} << true;
    // A socket for both families is an IPv6 socket that also takes IPv4 connections, so it has to
    // count as a listener for 127.0.0.1.
    QTest::newRow("any, both families") << QList<QHostAddress>{QHostAddress(QHostAddress::Any)} << true;
    QTest::newRow("::1 only") << QList<QHostAddress>{QHostAddress(QHostAddress::LocalHostIPv6)} << false;
    QTest::newRow("127.0.0.1 and ::1")
        << QList<QHostAddress>{QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)} << true;
    QTest::newRow("nobody") << QList<QHostAddress>{} << false;
}

void ProcessesTest::listenerOwner()
{
    QFETCH(QList<QHostAddress>, listeners);
    QFETCH(bool, found);
    QTcpServer probe;
    // Port 0 lets the kernel choose a free port. The number has to be known beforehand because one
    // row opens two listeners on the same port.
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();

    std::vector<std::unique_ptr<QTcpServer>> servers;
    for (const QHostAddress &address : listeners) {
        servers.push_back(std::make_unique<QTcpServer>());
        if (!servers.back()->listen(address, port)) {
            // Only a failure on a pure IPv4 address counts against the test. The address for both
            // families reports neither protocol, so it is skipped along with ::1.
            if (address.protocol() != QAbstractSocket::IPv4Protocol)
                QSKIP("no IPv6 on this machine");
            QFAIL(qPrintable(servers.back()->errorString()));
        }
    }
    // An established connection on the port is no listener.
    QTcpSocket client;
    if (found) {
        client.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(client.waitForConnected(testutil::kEventTimeoutMs));
    }
    QCOMPARE(platform::listenerOwner(port), found ? std::optional<quint32>(platform::currentUserId()) : std::nullopt);
}

void ProcessesTest::runningProcesses()
{
    const qint64 self = QCoreApplication::applicationPid();
    QVERIFY(platform::processRunning(self));
    QCOMPARE(platform::processProgramName(self), QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    // To kill(), 0 means the caller's own process group and a negative number some other group. A
    // check that passed these on could answer yes for something that is no process id.
    QVERIFY(!platform::processRunning(0));
    QVERIFY(!platform::processRunning(-5));

    // A child that has ended but is not reaped yet has ended.
    const pid_t child = ::fork();
    // _exit() leaves at once. A normal exit would run the exit handlers and flush the output
    // buffers that the child has copied from the test.
    if (child == 0)
        ::_exit(0);
    QVERIFY(child > 0);
    QDeadlineTimer deadline(testutil::kEventTimeoutMs);
    bool zombie = false;
    while (!deadline.hasExpired() && !zombie) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
        // The state letter follows the program name in parentheses, as in `1234 (name) Z 1200`, so
        // the closing bracket belongs to the search text. Z means ended but not yet reaped.
        zombie = stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z ");
        if (!zombie)
            QThread::msleep(10);
    }
    QVERIFY(zombie);
    // The process id still exists in this state and accepts signals, so finding the id is not
    // enough to call the process running.
    QVERIFY(!platform::processRunning(child));
    int status = 0;
    // Collects the child, after which its entry under /proc is gone too.
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(!platform::processRunning(child));
    QVERIFY(platform::processProgramName(child).isEmpty());
}

void ProcessesTest::uptimeGrows()
{
    const qint64 first = platform::processUptimeMs();
    QVERIFY(first >= 0);
    // An hour is far more than the test needs, yet low enough to expose a mix-up with the uptime
    // of a machine that has been up for longer.
    QVERIFY(first < 3600 * 1000);
    QThread::msleep(50);
    // Sleeps 50 ms but asks for 40, which leaves room for a clock that counts in coarse steps.
    QVERIFY(platform::processUptimeMs() >= first + 40);
}

void ProcessesTest::privateFolder_data()
{
    QTest::addColumn<QString>("setup"); // what stands at the path beforehand
    QTest::addColumn<bool>("accepted");
    QTest::newRow("missing, with missing parents") << "missing" << true;
    QTest::newRow("open folder of ours") << "open" << true;
    QTest::newRow("link to a folder of ours") << "link" << false;
    QTest::newRow("regular file") << "file" << false;
    QTest::newRow("relative path") << "relative" << false;
}

void ProcessesTest::privateFolder()
{
    QFETCH(QString, setup);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The "missing" row leaves it at this: neither the folder nor its parents a and b exist.
    QString path = dir.filePath(QStringLiteral("a/b/private"));
    if (setup == QLatin1String("open")) {
        QVERIFY(QDir().mkpath(path));
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0755) == 0);
    } else if (setup == QLatin1String("link")) {
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("real"))));
        // The target is already private and ours, so the link itself is the one thing left to
        // refuse.
        QVERIFY(::chmod(QFile::encodeName(dir.filePath(QStringLiteral("real"))).constData(), 0700) == 0);
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("a/b"))));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("real")), path));
    } else if (setup == QLatin1String("file")) {
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("a/b"))));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (setup == QLatin1String("relative")) {
        path = QStringLiteral("relative/private");
    }
    QString error;
    QCOMPARE(platform::ensurePrivateFolder(path, &error), accepted);
    // An error text is expected exactly when the folder is refused, and none may be left behind on
    // success.
    QCOMPARE(error.isEmpty(), accepted);
    if (accepted) {
        struct stat info{};
        // lstat() does not follow links, so the mode compared is that of the entry at `path`
        // itself.
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0700));
    }
}

void ProcessesTest::privateFolderOfAnotherUserIsRefused()
{
    if (platform::currentUserId() != 0)
        QSKIP("needs root to give a folder to another user");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("theirs"));
    QVERIFY(QDir().mkpath(path));
    // The mode is already right, which leaves the owner as the reason for the refusal.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0700) == 0);
    QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
    QString error;
    QVERIFY(!platform::ensurePrivateFolder(path, &error));
    // The message has to name the owner's id, so that whoever reads it can see whose folder is in
    // the way.
    QVERIFY(error.contains(QStringLiteral("65534")));
}

namespace {

// The text of a link under /proc ("socket:[123]", a path).
QString linkText(const QString &link)
{
    // readlink() adds no terminating zero and returns the length, or -1 on failure, which becomes
    // an empty text here.
    char target[4096] = {};
    const ssize_t length = ::readlink(QFile::encodeName(link).constData(), target, sizeof(target) - 1);
    return QString::fromLocal8Bit(target, length > 0 ? length : 0);
}

// What a process holds open above the standard three: the targets of its descriptors.
QStringList descriptorTargets(qint64 pid)
{
    QStringList targets;
    const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
    // QDir::System is needed because links such as `socket:[123]` point to no existing path. QDir
    // treats them as broken links and would leave them out.
    for (const QString &fd : QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (fd.toInt() > 2)
            targets << linkText(folder + QLatin1Char('/') + fd);
    }
    return targets;
}

} // namespace

// Descriptors opened without close-on-exec, as libraries open theirs (a socket, a file), and
// nothing marked since: a prepared child, attached or detached, holds none of them.
void ProcessesTest::childrenGetOnlyTheirChannels_data()
{
    QTest::addColumn<bool>("detached");
    QTest::newRow("attached") << false;
    QTest::newRow("detached") << true;
}

void ProcessesTest::childrenGetOnlyTheirChannels()
{
    QFETCH(bool, detached);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("held-open"));
    QVERIFY(testutil::writeFile(path, "x"));
    // Plain open() and socket() calls, because QFile and the Qt sockets would set close-on-exec
    // themselves and leave nothing to test.
    const int file = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    // Checks that both calls worked, and that the numbers lie above the standard three, which
    // descriptorTargets() ignores.
    QVERIFY(file > 2 && socket > 2);
    const auto closeBoth = qScopeGuard([&] {
        ::close(file);
        ::close(socket);
    });
    // The link text names the open object, not the descriptor number. An inherited copy shows the
    // same text in the child, so the two processes can be compared by it.
    const QString socketTarget = linkText(QStringLiteral("/proc/self/fd/%1").arg(socket));
    const QString fileTarget = linkText(QStringLiteral("/proc/self/fd/%1").arg(file));
    QVERIFY(socketTarget.startsWith(QLatin1String("socket:")));

    QProcess attached;
    qint64 child = 0;
    if (detached) {
        QVERIFY(platform::startDetachedChild(QStringLiteral("sleep"), {QStringLiteral("60")}, &child));
    } else {
        // Has to come before start(), since it sets up how the child will be launched.
        platform::prepareChildProcess(&attached);
        attached.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(attached.waitForStarted(testutil::kEventTimeoutMs));
        child = attached.processId();
    }
    QVERIFY(child > 0);
    // Until exec the child is a copy of the test, with the test's name and all its descriptors.
    // Close-on-exec takes effect at exec, so looking before the name has changed to "sleep" would
    // find descriptors that are about to go.
    QVERIFY(QTest::qWaitFor([&] { return platform::processProgramName(child) == QLatin1String("sleep"); },
                            testutil::kEventTimeoutMs));
    // Read while the child is alive: once it is killed, its descriptors are gone from /proc.
    const QStringList held = descriptorTargets(child);
    ::kill(pid_t(child), SIGKILL);
    // The attached child is reaped through its QProcess, which would otherwise be destroyed with
    // the process still attached. The detached one has no such object here.
    if (!detached)
        attached.waitForFinished(testutil::kEventTimeoutMs);
    QVERIFY2(!held.contains(socketTarget) && !held.contains(fileTarget), qPrintable(held.join(QLatin1Char(' '))));
}

// Marking, not closing, leaves Qt its report of a program that cannot start.
void ProcessesTest::preparedChildThatCannotStart()
{
    // Runs both with and without a process group of its own, as the failure report must survive
    // either setup.
    for (const bool ownGroup : {false, true}) {
        QProcess process;
        platform::prepareChildProcess(&process, ownGroup);
        QSignalSpy errors(&process, &QProcess::errorOccurred);
        process.start(QStringLiteral("/nonexistent/tovaro-no-such-program"), {});
        QVERIFY(!process.waitForStarted(testutil::kEventTimeoutMs));
        // FailedToStart sets a program that never ran apart from one that started and then
        // crashed.
        QCOMPARE(process.error(), QProcess::FailedToStart);
        // One failed start has to give one signal, even though waitForStarted() has reported the
        // failure as well.
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, testutil::kEventTimeoutMs);
    }
}

QTEST_GUILESS_MAIN(ProcessesTest)
#include "tst_processes.moc"
