// The download driver of the benchmarks (tovaro-fetch) as a child process: the bytes it reports
// as fetched are those its own run fetched, also when it resumes a stored download, and a
// torrent its state folder already holds as completed ends the run at once with its path.

#include "enginetestutil.h"
#include "testhttpserver.h"
#include "testutil.h"
#include "torrenttestutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

using enginetest::recordedBytes;

constexpr qint64 kMiB = 1024 * 1024;
constexpr int kTimeoutMs = 180000;

} // namespace

class TestFetchDriver : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void resumeReportsItsOwnBytes();
    void completedTorrentEndsAtOnce();
    void linkAtThePartName();

private:
    QString fetchProgram() const { return qEnvironmentVariable("TOVARO_FETCH"); }
    // Runs the driver to its end (killing it after `timeoutMs`): exit code, standard output
    // and standard error.
    struct Run {
        bool ended = false;
        int exitCode = -1;
        QString out;
        QString err;
    };
    Run run(const QStringList &arguments, int timeoutMs = kTimeoutMs);
};

void TestFetchDriver::initTestCase()
{
    if (fetchProgram().isEmpty() || !QFileInfo(fetchProgram()).isExecutable())
        QSKIP("TOVARO_FETCH does not name the tovaro-fetch program");
}

TestFetchDriver::Run TestFetchDriver::run(const QStringList &arguments, int timeoutMs)
{
    Run result;
    QProcess process;
    process.start(fetchProgram(), arguments);
    if (!process.waitForStarted(testutil::kEventTimeoutMs))
        return result;
    result.ended = process.waitForFinished(timeoutMs);
    if (!result.ended) {
        process.kill();
        process.waitForFinished(testutil::kEventTimeoutMs);
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

void TestFetchDriver::resumeReportsItsOwnBytes()
{
    TestHttpServer server;
    QVERIFY(server.start());
    const qint64 size = 8 * kMiB;
    TestHttpServer::Resource r;
    r.generatedSize = size;
    r.seed = 71;
    r.etag = "\"own-1\"";
    r.rateLimit = 512 * 1024;
    server.setResource("/own.bin", r);
    const QString link = server.url("/own.bin").toString();
    QTemporaryDir state;
    QTemporaryDir folder;
    QVERIFY(state.isValid() && folder.isValid());

    // Killed once half the file is on disk for sure.
    QProcess first;
    first.start(fetchProgram(), {QStringLiteral("--state"), state.path(), link, folder.path()});
    QVERIFY(first.waitForStarted(testutil::kEventTimeoutMs));
    const QString sidecar = folder.filePath(QStringLiteral("own.bin.part.meta"));
    QVERIFY(QTest::qWaitFor(
        [&] { return recordedBytes(sidecar, "downloaded") >= size / 2 || first.state() == QProcess::NotRunning; }, kTimeoutMs));
    QVERIFY2(first.state() == QProcess::Running, "the download ended before its kill");
    first.kill();
    QVERIFY(first.waitForFinished(testutil::kEventTimeoutMs));

    server.updateResource("/own.bin", [](TestHttpServer::Resource &res) { res.rateLimit = 0; });
    const qint64 servedBefore = server.bodyBytesSent();
    const Run resume = run({QStringLiteral("--state"), state.path(), QStringLiteral("--resume"), link, folder.path()});
    QVERIFY(resume.ended);
    QCOMPARE(resume.exitCode, 0);
    QCOMPARE(testutil::fileSha256(folder.filePath(QStringLiteral("own.bin"))), testutil::generatedSha256(size, 71));
    static const QRegularExpression line(QStringLiteral("(\\d+) bytes fetched in this run"));
    const QRegularExpressionMatch match = line.match(resume.err);
    QVERIFY2(match.hasMatch(), qPrintable(resume.err));
    const qint64 fetched = match.captured(1).toLongLong();
    // What went over the wire in this run, at most, and less than the file: half was there.
    QVERIFY2(fetched > 0 && fetched <= server.bodyBytesSent() - servedBefore && fetched <= size / 2,
             qPrintable(QStringLiteral("%1 reported, %2 served").arg(fetched).arg(server.bodyBytesSent() - servedBefore)));
}

void TestFetchDriver::completedTorrentEndsAtOnce()
{
    QTemporaryDir work;
    QTemporaryDir state;
    QTemporaryDir folder;
    QVERIFY(work.isValid() && state.isValid() && folder.isValid());
    enginetest::TorrentSeeder seeder;
    const enginetest::MadeTorrent torrent = seeder.seedNew(work.path(), QStringLiteral("seeded"), 1, 2 * kMiB);
    const QStringList arguments{QStringLiteral("--state"), state.path(), QStringLiteral("--peer"),
                                QStringLiteral("127.0.0.1:%1").arg(seeder.port()), torrent.torrentPath, folder.path()};
    const QString target = folder.filePath(QStringLiteral("seeded.bin"));

    const Run first = run(arguments);
    QVERIFY(first.ended);
    QCOMPARE(first.exitCode, 0);
    QCOMPARE(first.out.section(QLatin1Char('\n'), -1), target);
    QCOMPARE(testutil::readFile(target), torrent.content(QStringLiteral("seeded.bin")));

    // The same torrent again: the state folder holds it as completed, nothing is to come.
    const Run again = run(arguments, 60000);
    QVERIFY2(again.ended, "the run did not end");
    QCOMPARE(again.exitCode, 0);
    QCOMPARE(again.out.section(QLatin1Char('\n'), -1), target);
    QVERIFY2(again.err.contains(QLatin1String(" 0 bytes fetched in this run")), qPrintable(again.err));
}

void TestFetchDriver::linkAtThePartName()
{
    TestHttpServer server;
    QVERIFY(server.start());
    server.setGenerated("/l.bin", 2 * kMiB, 72);
    QTemporaryDir state;
    QTemporaryDir folder;
    QTemporaryDir outside;
    QVERIFY(state.isValid() && folder.isValid() && outside.isValid());
    // A link that points nowhere yet, where the partial download would be made.
    const QString victim = outside.filePath(QStringLiteral("victim"));
    QVERIFY(QFile::link(victim, folder.filePath(QStringLiteral("l.bin.part"))));

    const Run fetched = run({QStringLiteral("--state"), state.path(), server.url("/l.bin").toString(), folder.path()});
    QVERIFY(fetched.ended);
    QCOMPARE(fetched.exitCode, 0);
    const QString target = folder.filePath(QStringLiteral("l (1).bin"));
    QCOMPARE(fetched.out.section(QLatin1Char('\n'), -1), target);
    QCOMPARE(testutil::fileSha256(target), testutil::generatedSha256(2 * kMiB, 72));
    QVERIFY(!QFileInfo::exists(victim));
    QCOMPARE(QFileInfo(folder.filePath(QStringLiteral("l.bin.part"))).symLinkTarget(), victim);
}

QTEST_GUILESS_MAIN(TestFetchDriver)
#include "tst_fetchdriver.moc"
