// The real program's way out: a termination signal is a clean quit (no "session.lock" left,
// the database closed with its backup), and a second signal ends it at once without the lock.
// A clean quit that cannot remove the lock is not taken for a crash at the next start.

#include "apppaths.h"
#include "apptestutil.h"
#include "testutil.h"
#include "unwritabledisk.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>

#include <signal.h>
#include <sys/mount.h>

namespace {

const char kCrashNoticed[] = "[AppController] The previous run ended unexpectedly";

} // namespace

class ShutdownTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { apptest::prepareProcess(); }
    void init() { apptest::clearState(); }

    void terminationSignalQuitsCleanly_data();
    void terminationSignalQuitsCleanly();
    void secondSignalEndsAtOnceWithoutTheLock();
    void killLeavesTheLockForTheCrashGuard();
    void cleanQuitFromAReadOnlyFolderIsNoCrash();
};

void ShutdownTest::terminationSignalQuitsCleanly_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void ShutdownTest::terminationSignalQuitsCleanly()
{
    QFETCH(int, signalNumber);
    const QDir data(tovaro::dataFolder());
    apptest::Program program(QStringLiteral(TOVARO_PROGRAM));
    program.start();
    QVERIFY(program.waitForLog(QStringLiteral("[Startup] Main window created")));
    QVERIFY(QFileInfo::exists(tovaro::sessionLockPath()));
    QVERIFY(QFileInfo::exists(data.filePath(QStringLiteral("downloads.db-wal"))));

    ::kill(pid_t(program.pid()), signalNumber);
    QVERIFY(program.waitForFinished(testutil::kEventTimeoutMs));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(tovaro::sessionLockPath()));
    // The database was closed: its log folded in and its backup written.
    QVERIFY(!QFileInfo::exists(data.filePath(QStringLiteral("downloads.db-wal"))));
    QVERIFY(QFileInfo(data.filePath(QStringLiteral("downloads.db.bak"))).size() > 0);
    QVERIFY(apptest::logText().contains(QStringLiteral("[Startup] Termination signal received; quitting")));
    QVERIFY(!QFileInfo::exists(tovaro::instanceLockPath()));
}

void ShutdownTest::secondSignalEndsAtOnceWithoutTheLock()
{
    apptest::Program program(QStringLiteral(TOVARO_PROGRAM));
    program.start();
    QVERIFY(program.waitForLog(QStringLiteral("[Startup] Main window created")));
    // Both arrive before the event loop can act on the first.
    ::kill(pid_t(program.pid()), SIGSTOP);
    ::kill(pid_t(program.pid()), SIGTERM);
    ::kill(pid_t(program.pid()), SIGINT);
    ::kill(pid_t(program.pid()), SIGCONT);
    QVERIFY(program.waitForFinished(testutil::kEventTimeoutMs));
    QCOMPARE(program.exitStatus(), QProcess::CrashExit); // ended by the signal's default action
    QVERIFY(!QFileInfo::exists(tovaro::sessionLockPath()));
}

void ShutdownTest::killLeavesTheLockForTheCrashGuard()
{
    apptest::Program program(QStringLiteral(TOVARO_PROGRAM));
    program.start();
    QVERIFY(program.waitForLog(QStringLiteral("[Startup] Main window created")));
    ::kill(pid_t(program.pid()), SIGKILL);
    QVERIFY(program.waitForFinished(testutil::kEventTimeoutMs));
    QVERIFY(QFileInfo::exists(tovaro::sessionLockPath()));

    // The next run starts normally (the dead process's instance lock is stale) and rewrites it.
    apptest::Program next(QStringLiteral(TOVARO_PROGRAM));
    next.environment().insert(QStringLiteral("TOVARO_PRINT_STARTUP_MS"), QStringLiteral("1"));
    next.start();
    QVERIFY(next.waitForFinished(testutil::kEventTimeoutMs));
    QCOMPARE(next.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(tovaro::sessionLockPath()));
    QVERIFY(apptest::logText().contains(QLatin1String(kCrashNoticed)));
}

// The data folder turns read-only while the program runs: its quit cannot remove "session.lock".
// The next start does not take that quit for a crash; a crash of that next run still counts.
void ShutdownTest::cleanQuitFromAReadOnlyFolderIsNoCrash()
{
    TOVARO_RUN_AS_OWN_ENTRY();
    const QString folder = tovaro::dataFolder();
    apptest::Program program(QStringLiteral(TOVARO_PROGRAM));
    program.start();
    QVERIFY(program.waitForLog(QStringLiteral("[Startup] Main window created")));
    QString error;
    if (!testutil::bindReadOnly(folder, &error))
        QSKIP(qPrintable(error));
    auto writable = qScopeGuard([&folder] { ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH); });

    program.terminate();
    QVERIFY(program.waitForFinished(testutil::kEventTimeoutMs));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY(QFileInfo::exists(tovaro::sessionLockPath()));
    writable.dismiss();
    QCOMPARE(::umount2(QFile::encodeName(folder).constData(), MNT_DETACH), 0);

    // The program's own restart.
    apptest::Program next(QStringLiteral(TOVARO_PROGRAM));
    next.start();
    QVERIFY(next.waitForLog(QStringLiteral("[Startup] Main window created")));
    QVERIFY2(!apptest::logText().contains(QLatin1String(kCrashNoticed)), qPrintable(apptest::logText()));
    ::kill(pid_t(next.pid()), SIGKILL);
    QVERIFY(next.waitForFinished(testutil::kEventTimeoutMs));

    apptest::Program afterCrash(QStringLiteral(TOVARO_PROGRAM));
    afterCrash.start();
    QVERIFY(afterCrash.waitForLog(QStringLiteral("[Startup] Main window created")));
    QVERIFY(apptest::logText().contains(QLatin1String(kCrashNoticed)));
    afterCrash.terminate();
    QVERIFY(afterCrash.waitForFinished(testutil::kEventTimeoutMs));
    QVERIFY(!QFileInfo::exists(tovaro::sessionLockPath()));
}

QTEST_GUILESS_MAIN(ShutdownTest)
#include "tst_shutdown.moc"
