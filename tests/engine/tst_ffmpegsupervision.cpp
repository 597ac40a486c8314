// ffmpeg supervision: where ffmpeg is looked for, the registry of running ffmpeg children,
// reaping the ones a previous run left behind (and only those), and the stall watchdog.

#include "downloadengine.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <climits>
#include <limits>
#include <memory>

namespace {

QString registryText()
{
    bool ok = false;
    const QByteArray data = testutil::readFile(mergePidFilePath(), &ok);
    return ok ? QString::fromUtf8(data) : QStringLiteral("<missing>");
}

bool makeExecutable(const QString &path)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    if (!testutil::writeFile(path, "#!/bin/sh\nexit 0\n"))
        return false;
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// An ffmpeg that runs until it is killed.
std::unique_ptr<QProcess> startEndlessFfmpeg()
{
    auto process = std::make_unique<QProcess>();
    process->setProgram(QStringLiteral("ffmpeg"));
    process->setArguments({QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                           QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("sine=frequency=440"), QStringLiteral("-f"), QStringLiteral("null"),
                           QStringLiteral("-")});
    process->start();
    return process;
}

std::unique_ptr<QProcess> startSleep()
{
    auto process = std::make_unique<QProcess>();
    process->start(QStringLiteral("sleep"), {QStringLiteral("600")});
    return process;
}

bool ffmpegAvailable()
{
    return !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty();
}

void stop(QProcess &process)
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(testutil::kEventTimeoutMs);
    }
}

} // namespace

class TestFfmpegSupervision : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void lookupOrder_data();
    void lookupOrder();
    void lookupSearchPath();
    void resolveCaches();

    void registryLines();
    void registryIgnoresBadIds();
    void reapKillsOnlyOurOrphan();
    void constructorReaps();
    void pidHooksFollowTheProcess();
    void pidHooksOnFailedStart();
    void childListedBeforeItsStartedSignal();

    void stallInterval_data();
    void stallInterval();
    void watchdogKillsStalledProcess();
    void watchdogDiesWithProcess();
};

void TestFfmpegSupervision::init()
{
    QFile::remove(mergePidFilePath());
}

void TestFfmpegSupervision::lookupOrder_data()
{
    QTest::addColumn<QStringList>("present"); // relative to the temporary root
    QTest::addColumn<QString>("expected");

    const QString appTools = QStringLiteral("app/tools/ffmpeg");
    const QString appFolder = QStringLiteral("app/ffmpeg");
    const QString dataTools = QStringLiteral("data/tools/ffmpeg");
    QTest::newRow("app tools first") << QStringList{appTools, appFolder, dataTools} << appTools;
    QTest::newRow("app folder next") << QStringList{appFolder, dataTools} << appFolder;
    QTest::newRow("data tools last") << QStringList{dataTools} << dataTools;
}

void TestFfmpegSupervision::lookupOrder()
{
    QFETCH(QStringList, present);
    QFETCH(QString, expected);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    for (const QString &relative : present)
        QVERIFY(makeExecutable(root.filePath(relative)));

    bool found = false;
    const QString path = findFfmpeg(root.filePath(QStringLiteral("app")), root.filePath(QStringLiteral("data")), &found);
    QVERIFY(found);
    QCOMPARE(path, QDir::toNativeSeparators(root.filePath(expected)));
}

void TestFfmpegSupervision::lookupSearchPath()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString app = root.filePath(QStringLiteral("app"));
    const QString data = root.filePath(QStringLiteral("data"));
    bool found = false;

    if (ffmpegAvailable()) {
        QCOMPARE(findFfmpeg(app, data, &found), QStringLiteral("ffmpeg"));
        QVERIFY(found);
    }

    const QByteArray savedPath = qgetenv("PATH");

    // One that starts but is slow to answer "-version" (a busy machine) is still there.
    const QString sleepProgram = QStandardPaths::findExecutable(QStringLiteral("sleep"));
    QVERIFY(!sleepProgram.isEmpty());
    const QString slowBin = root.filePath(QStringLiteral("slow-bin"));
    const QString slowFfmpeg = slowBin + QStringLiteral("/ffmpeg");
    QVERIFY(QDir().mkpath(slowBin));
    QVERIFY(testutil::writeFile(slowFfmpeg, "#!/bin/sh\nexec " + sleepProgram.toLocal8Bit() + " 60\n"));
    QVERIFY(QFile::setPermissions(slowFfmpeg, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("PATH", slowBin.toLocal8Bit());
    found = false;
    const QString slow = findFfmpeg(app, data, &found);
    qputenv("PATH", savedPath);
    QVERIFY(found);
    QCOMPARE(slow, QStringLiteral("ffmpeg"));

    // Nothing anywhere: the absent copy in the data folder, reported as not found.
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("empty-bin"))));
    qputenv("PATH", root.filePath(QStringLiteral("empty-bin")).toLocal8Bit());
    const QString missing = findFfmpeg(app, data, &found);
    qputenv("PATH", savedPath);
    QVERIFY(!found);
    QCOMPARE(missing, QDir::toNativeSeparators(data + QStringLiteral("/tools/ffmpeg")));
    QVERIFY(!QFileInfo::exists(missing));
}

void TestFfmpegSupervision::resolveCaches()
{
    if (!ffmpegAvailable())
        QSKIP("ffmpeg is not installed");
    // No copy next to the test binary or in the (private) data folder: the search path.
    const QString first = resolveFfmpegPath();
    QCOMPARE(first, QStringLiteral("ffmpeg"));
    // Once found, the answer holds for the run, even when the search path changes.
    const QByteArray savedPath = qgetenv("PATH");
    qputenv("PATH", QByteArray("/nonexistent"));
    const QString second = resolveFfmpegPath();
    qputenv("PATH", savedPath);
    QCOMPARE(second, first);
}

void TestFfmpegSupervision::registryLines()
{
    DownloadEngine::registerMergePid(123);
    DownloadEngine::registerMergePid(456);
    QVERIFY(testutil::writeFile(mergePidFilePath(), (registryText() + QStringLiteral("not-a-pid\n")).toUtf8()));

    // Each line starts with the id; the start time follows when the process exists.
    QStringList lines = registryText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0).section(QLatin1Char(' '), 0, 0), QStringLiteral("123"));
    QCOMPARE(lines.at(1).section(QLatin1Char(' '), 0, 0), QStringLiteral("456"));

    DownloadEngine::unregisterMergePid(123);
    lines = registryText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0).section(QLatin1Char(' '), 0, 0), QStringLiteral("456"));
    QCOMPARE(lines.at(1), QStringLiteral("not-a-pid"));

    DownloadEngine::unregisterMergePid(456);
    QCOMPARE(registryText(), QStringLiteral("not-a-pid\n"));

    // A line that is no number survives every unregister; the reaping skips it and deletes
    // the file.
    DownloadEngine::unregisterMergePid(1);
    QCOMPARE(registryText(), QStringLiteral("not-a-pid\n"));
    DownloadEngine::reapOrphanedMergeProcesses();
    QVERIFY(!QFileInfo::exists(mergePidFilePath()));

    // An emptied registry stays as an empty file.
    DownloadEngine::registerMergePid(789);
    DownloadEngine::unregisterMergePid(789);
    QCOMPARE(registryText(), QString());
}

void TestFfmpegSupervision::registryIgnoresBadIds()
{
    DownloadEngine::registerMergePid(0);
    DownloadEngine::registerMergePid(-4);
    QVERIFY(!QFileInfo::exists(mergePidFilePath()));
    DownloadEngine::unregisterMergePid(0); // no file: nothing happens
    QVERIFY(!QFileInfo::exists(mergePidFilePath()));
    DownloadEngine::reapOrphanedMergeProcesses(); // no file: nothing happens
    QVERIFY(!QFileInfo::exists(mergePidFilePath()));
}

void TestFfmpegSupervision::reapKillsOnlyOurOrphan()
{
    if (!ffmpegAvailable())
        QSKIP("ffmpeg is not installed");

    std::unique_ptr<QProcess> orphan = startEndlessFfmpeg();
    std::unique_ptr<QProcess> other = startEndlessFfmpeg();
    std::unique_ptr<QProcess> shell = startSleep();
    QVERIFY(orphan->waitForStarted(testutil::kEventTimeoutMs));
    QVERIFY(other->waitForStarted(testutil::kEventTimeoutMs));
    QVERIFY(shell->waitForStarted(testutil::kEventTimeoutMs));

    DownloadEngine::registerMergePid(orphan->processId());
    DownloadEngine::registerMergePid(shell->processId()); // the id now names another program
    const QString lines = registryText();
    // An ffmpeg whose id was recycled: same command, another start time.
    const QString recycled = QStringLiteral("%1 1\n").arg(other->processId());
    // An ffmpeg listed without a start time cannot be told apart from a recycled id.
    const QString bare = QStringLiteral("%1\n").arg(other->processId());
    QVERIFY(testutil::writeFile(mergePidFilePath(), (lines + recycled + bare + QStringLiteral("junk\n")).toUtf8()));

    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(QStringLiteral("[DownloadEngine] Reaping orphaned ffmpeg PID %1 left by a previous "
                                                   "abrupt exit.")
                                        .arg(orphan->processId())));
    DownloadEngine::reapOrphanedMergeProcesses();

    QVERIFY(orphan->waitForFinished(testutil::kEventTimeoutMs));
    QCOMPARE(orphan->exitStatus(), QProcess::CrashExit);
    QVERIFY(!other->waitForFinished(300));
    QCOMPARE(other->state(), QProcess::Running);
    QCOMPARE(shell->state(), QProcess::Running);
    QVERIFY(!QFileInfo::exists(mergePidFilePath()));

    stop(*other);
    stop(*shell);
}

void TestFfmpegSupervision::constructorReaps()
{
    if (!ffmpegAvailable())
        QSKIP("ffmpeg is not installed");
    std::unique_ptr<QProcess> orphan = startEndlessFfmpeg();
    QVERIFY(orphan->waitForStarted(testutil::kEventTimeoutMs));
    DownloadEngine::registerMergePid(orphan->processId());

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Reaping orphaned ffmpeg PID")));
    {
        DownloadEngine engine;
    }
    QVERIFY(orphan->waitForFinished(testutil::kEventTimeoutMs));
    QCOMPARE(orphan->exitStatus(), QProcess::CrashExit);
    QVERIFY(!QFileInfo::exists(mergePidFilePath()));
}

void TestFfmpegSupervision::pidHooksFollowTheProcess()
{
    if (!ffmpegAvailable())
        QSKIP("ffmpeg is not installed");
    QProcess process;
    DownloadEngine::attachMergePidHooks(&process);
    process.setProgram(QStringLiteral("ffmpeg"));
    process.setArguments({QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                          QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine"),
                          QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    process.start();
    QVERIFY(process.waitForStarted(testutil::kEventTimeoutMs));
    const QString pid = QString::number(process.processId());
    QTRY_VERIFY_WITH_TIMEOUT(registryText().startsWith(pid + QLatin1Char(' ')), testutil::kEventTimeoutMs);

    // What was recorded is enough for a later run to recognise this very process.
    const QString recorded = registryText();
    process.kill();
    QVERIFY(process.waitForFinished(testutil::kEventTimeoutMs));
    QCOMPARE(registryText(), QString());

    // A crash reports both the error and the end; the second finds nothing left to remove.
    QVERIFY(testutil::writeFile(mergePidFilePath(), recorded.toUtf8()));
    DownloadEngine::reapOrphanedMergeProcesses(); // the process is gone: nothing to kill
    QVERIFY(!QFileInfo::exists(mergePidFilePath()));
}

void TestFfmpegSupervision::pidHooksOnFailedStart()
{
    QProcess process;
    DownloadEngine::attachMergePidHooks(&process);
    process.start(QStringLiteral("/nonexistent/ffmpeg"), {QStringLiteral("-version")});
    QVERIFY(!process.waitForStarted(5000));
    QVERIFY(!QFileInfo::exists(mergePidFilePath()));
}

void TestFfmpegSupervision::childListedBeforeItsStartedSignal()
{
    if (!ffmpegAvailable())
        QSKIP("ffmpeg is not installed");
    QProcess process;
    QSignalSpy started(&process, &QProcess::started);
    DownloadEngine::startRegisteredFfmpeg(
        &process, QStringLiteral("ffmpeg"),
        {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"),
         QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine"), QStringLiteral("-f"),
         QStringLiteral("null"), QStringLiteral("-")});
    const qint64 pid = process.processId();
    QVERIFY(pid > 0);
    // No event loop has run: the started signal has not come, the child is listed already.
    QVERIFY(started.isEmpty());
    QVERIFY2(registryText().startsWith(QString::number(pid) + QLatin1Char(' ')), qPrintable(registryText()));

    // Killed before that signal: removed when it ends, and listed only once meanwhile.
    process.kill();
    QVERIFY(process.waitForFinished(testutil::kEventTimeoutMs));
    QCOMPARE(registryText(), QString());
}

void TestFfmpegSupervision::stallInterval_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<int>("expectedMs");

    QTest::newRow("nothing") << qint64(0) << 600000;
    QTest::newRow("negative") << qint64(-5) << 600000;
    QTest::newRow("10 MB video + 2 MB audio") << qint64(10 * 1024 * 1024 + 2 * 1024 * 1024) << 600000;
    QTest::newRow("100 MiB") << qint64(100) * 1024 * 1024 << (2048 + 30) * 1000;
    QTest::newRow("1 GiB") << qint64(1073741824) << (20971 + 30) * 1000;
    // Past what a 32-bit millisecond timer holds: clamped, never wrapped to a tiny or
    // negative interval.
    const int clamped = INT_MAX - INT_MAX % 1000;
    QTest::newRow("1 TiB") << (qint64(1) << 40) << clamped;
    QTest::newRow("largest size") << std::numeric_limits<qint64>::max() << clamped;
}

void TestFfmpegSupervision::stallInterval()
{
    QFETCH(qint64, bytes);
    QFETCH(int, expectedMs);
    QCOMPARE(ffmpegStallIntervalMs(bytes), expectedMs);
}

void TestFfmpegSupervision::watchdogKillsStalledProcess()
{
    if (!ffmpegAvailable())
        QSKIP("ffmpeg is not installed");
    std::unique_ptr<QProcess> process = startEndlessFfmpeg();
    QVERIFY(process->waitForStarted(testutil::kEventTimeoutMs));
    QTest::ignoreMessage(QtWarningMsg, "[DownloadEngine] FFmpeg merge stalled! Force-terminating process.");
    DownloadEngine::armStallWatchdog(process.get(), 50,
                                     QStringLiteral("[DownloadEngine] FFmpeg merge stalled! Force-terminating process."));
    QTRY_COMPARE_WITH_TIMEOUT(process->state(), QProcess::NotRunning, testutil::kEventTimeoutMs);
    QCOMPARE(process->exitStatus(), QProcess::CrashExit);

    // A process that ended in time is left alone: its watchdog fires and logs nothing. A
    // timer armed after it with a longer interval fires after it.
    QProcess quick;
    quick.start(QStringLiteral("true"), {});
    QVERIFY(quick.waitForFinished(testutil::kEventTimeoutMs));
    QTest::failOnWarning("unexpected");
    DownloadEngine::armStallWatchdog(&quick, 10, QStringLiteral("unexpected"));
    bool later = false;
    QTimer::singleShot(100, Qt::PreciseTimer, this, [&later] { later = true; });
    QTRY_VERIFY_WITH_TIMEOUT(later, testutil::kEventTimeoutMs);
    QCOMPARE(quick.exitStatus(), QProcess::NormalExit);
}

void TestFfmpegSupervision::watchdogDiesWithProcess()
{
    auto process = std::make_unique<QProcess>();
    process->start(QStringLiteral("sleep"), {QStringLiteral("600")});
    QVERIFY(process->waitForStarted(testutil::kEventTimeoutMs));
    QTest::failOnWarning("unexpected");
    DownloadEngine::armStallWatchdog(process.get(), 50, QStringLiteral("unexpected"));
    stop(*process);
    process.reset();
    // The timer had the process as its context: deleting the process dropped it. A timer
    // armed now with a longer interval fires after the watchdog would have (which would have
    // touched the deleted process: AddressSanitizer reports that).
    bool later = false;
    QTimer::singleShot(200, Qt::PreciseTimer, this, [&later] { later = true; });
    QTRY_VERIFY_WITH_TIMEOUT(later, testutil::kEventTimeoutMs);
}

QTEST_GUILESS_MAIN(TestFfmpegSupervision)
#include "tst_ffmpegsupervision.moc"
