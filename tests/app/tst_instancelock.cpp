// Two real program processes on the same data: a second one that cannot hand its link over is
// refused while the first holds the lock, and a restarted one waits for its predecessor however
// long it takes.

#include "apppaths.h"
#include "apptestutil.h"
#include "testutil.h"

#include <QStandardPaths>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSettings>
#include <QTest>

class InstanceLockTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { apptest::prepareProcess(); }
    void init() { apptest::clearState(); }

    void secondInstanceIsRefusedWhileTheFirstRuns();
    void restartWaitsForItsPredecessorWithoutLimit();
    void fullDataDiskIsNamedNotTakenForARunningInstance();
    void startMessagesFollowTheLanguage();
};

void InstanceLockTest::secondInstanceIsRefusedWhileTheFirstRuns()
{
    apptest::Program first(QStringLiteral(TOVARO_PROGRAM));
    first.start();
    QVERIFY(first.waitForLog(QStringLiteral("[Startup] Main window created")));
    // A lock held for an hour is still held: only a lock whose process has ended is stale.
    QFile lockFile(tovaro::instanceLockPath());
    QVERIFY(lockFile.open(QIODevice::ReadWrite));
    QVERIFY(lockFile.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    lockFile.close();
    // The first instance's channel is gone: nothing can be handed over.
    QVERIFY(QFile::remove(tovaro::instanceChannelPath()));

    apptest::Program second(QStringLiteral(TOVARO_PROGRAM));
    QElapsedTimer elapsed;
    elapsed.start();
    second.start({QStringLiteral("https://example.invalid/a.zip")});
    QVERIFY(second.waitForFinished(testutil::kEventTimeoutMs));
    QCOMPARE(second.exitCode(), 1);
    const QByteArray told = "Tovaro is already running for this user and did not answer; the link was not handed over.";
    QVERIFY2(second.standardError().contains(told), second.standardError().constData());
    QVERIFY(elapsed.elapsed() >= 15000); // it waited for the lock before giving up
    QVERIFY(apptest::logText().contains(QStringLiteral("[WARN] [Startup] ") + QString::fromLatin1(told)));
    QCOMPARE(apptest::logText().count(QStringLiteral("[Startup] Main window created")), 1);

    QVERIFY(first.isRunning());
    first.terminate();
    QVERIFY(first.waitForFinished(testutil::kEventTimeoutMs));
    QCOMPARE(first.exitCode(), 0);
}

void InstanceLockTest::restartWaitsForItsPredecessorWithoutLimit()
{
    apptest::Program old(QStringLiteral(TOVARO_PROGRAM));
    old.start();
    QVERIFY(old.waitForLog(QStringLiteral("[Startup] Main window created")));

    // A hand-off would be a fault: the restarted process must not talk to its predecessor (which
    // would take it and let it end).
    apptest::Program restarted(QStringLiteral(TOVARO_PROGRAM));
    restarted.environment().insert(QStringLiteral("TOVARO_RESTART_PID"), QString::number(old.pid()));
    restarted.environment().insert(QStringLiteral("TOVARO_PRINT_STARTUP_MS"), QStringLiteral("1"));
    restarted.start({QStringLiteral("--tray")});

    // The predecessor lives on for 20 s, beyond any lock wait.
    QVERIFY(!restarted.waitForFinished(20000));
    QVERIFY(old.isRunning());

    old.terminate();
    QVERIFY(old.waitForFinished(testutil::kEventTimeoutMs));
    QVERIFY(restarted.waitForFinished(testutil::kEventTimeoutMs));
    QCOMPARE(restarted.exitCode(), 0);
    bool isNumber = false;
    restarted.standardOutput().trimmed().toLongLong(&isNumber);
    QVERIFY2(isNumber, restarted.standardOutput().constData());
    QCOMPARE(apptest::logText().count(QStringLiteral("[Startup] Main window created")), 2);
}

// A start that cannot go on says so in the user's language, before anything that translates the
// rest of the program exists.
void InstanceLockTest::startMessagesFollowTheLanguage()
{
    QSettings().setValue(QStringLiteral("app/language"), QStringLiteral("ar"));
    QSettings().sync();
    // A file where the private folder belongs.
    const QString folder = tovaro::privateFolder();
    QVERIFY(QDir().mkpath(QFileInfo(folder).absolutePath()));
    QFile file(folder);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const auto removeFile = qScopeGuard([&folder] { QFile::remove(folder); });

    apptest::Program program(QStringLiteral(TOVARO_PROGRAM));
    program.start({QStringLiteral("magnet:?xt=urn:btih:0123")});
    QVERIFY(program.waitForFinished(testutil::kEventTimeoutMs));
    QCOMPARE(program.exitCode(), 1);
    const QString said = QString::fromLocal8Bit(program.standardError());
    QVERIFY2(said.startsWith(QStringLiteral("لا يمكن تشغيل Tovaro: لا يمكن استخدام المجلد %1: ").arg(folder)), qPrintable(said));
}

QTEST_GUILESS_MAIN(InstanceLockTest)
// A lock that cannot be made on a full disk is not another instance: the start names the
// folder and the cause.
void InstanceLockTest::fullDataDiskIsNamedNotTakenForARunningInstance()
{
    TOVARO_RUN_AS_OWN_ENTRY();
    testutil::ScopedTmpfs disk(1024 * 1024);
    if (!disk.isMounted())
        QSKIP(qPrintable(disk.errorString()));
    const QByteArray previous = qgetenv("XDG_DATA_HOME");
    const QString data = disk.path() + QStringLiteral("/data");
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    const QString folder = tovaro::privateFolder();
    qputenv("XDG_DATA_HOME", previous);
    QVERIFY(folder.startsWith(disk.path()));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QVERIFY(testutil::fillFreeSpace(disk.path() + QStringLiteral("/filler"), 0));

    apptest::Program program(QStringLiteral(TOVARO_PROGRAM));
    program.environment().insert(QStringLiteral("XDG_DATA_HOME"), data);
    program.start();
    QVERIFY(program.waitForFinished(testutil::kEventTimeoutMs));
    QCOMPARE(program.exitCode(), 1);
    const QString said = QString::fromLocal8Bit(program.standardError());
    QVERIFY2(said.contains(QStringLiteral("Tovaro cannot start: the folder %1 cannot be written: no space left on device.")
                               .arg(folder)),
             qPrintable(said));
    QVERIFY2(!said.contains(QStringLiteral("already running")), qPrintable(said));
}

#include "tst_instancelock.moc"
