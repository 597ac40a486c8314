// Crash consistency: the download driver (tovaro-fetch, the real engine in its own process)
// is killed with SIGKILL twice while it downloads, each time once the server has sent a set
// number of bytes, and is then resumed from what it left on disk. The finished file must be
// exactly the served one: the sidecar never claims bytes that did not reach the disk, and the
// bytes written before a kill are trusted only in the same boot.

#include "enginetestutil.h"
#include "platform.h"
#include "testhttpserver.h"
#include "testutil.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr int kTimeoutMs = 180000;

} // namespace

class TestCrashResume : public QObject
{
    Q_OBJECT

private slots:
    void killedTwiceThenResumed();

private:
    QString fetchProgram() const { return qEnvironmentVariable("TOVARO_FETCH"); }
    // Starts the driver; `resume` takes up the stored task.
    bool start(QProcess &process, const QStringList &arguments);
};

bool TestCrashResume::start(QProcess &process, const QStringList &arguments)
{
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(fetchProgram(), arguments);
    return process.waitForStarted(testutil::kEventTimeoutMs);
}

void TestCrashResume::killedTwiceThenResumed()
{
    if (fetchProgram().isEmpty() || !QFileInfo(fetchProgram()).isExecutable())
        QSKIP("TOVARO_FETCH does not name the tovaro-fetch program");

    TestHttpServer server;
    QVERIFY(server.start());
    const qint64 size = 16 * kMiB;
    TestHttpServer::Resource r;
    r.generatedSize = size;
    r.seed = 41;
    r.etag = "\"crash-1\"";
    r.rateLimit = 512 * 1024; // per connection: eight ranges take a few seconds
    server.setResource("/crash.bin", r);
    const QString url = server.url("/crash.bin").toString();

    QTemporaryDir state;
    QTemporaryDir folder;
    QVERIFY(state.isValid() && folder.isValid());
    const QStringList fresh{QStringLiteral("--state"), state.path(), url, folder.path()};
    const QStringList resume{QStringLiteral("--state"), state.path(), QStringLiteral("--resume"), url, folder.path()};

    // Killed at set byte counts of the server: 4 MiB into the first run, 5 MiB into the second.
    const QList<qint64> killAfter{4 * kMiB, 5 * kMiB};
    for (int round = 0; round < killAfter.size(); ++round) {
        QProcess fetch;
        QVERIFY(start(fetch, round == 0 ? fresh : resume));
        const qint64 sentBefore = server.bodyBytesSent();
        const bool reached = QTest::qWaitFor(
            [&] {
                return server.bodyBytesSent() - sentBefore >= killAfter.at(round)
                    || fetch.state() == QProcess::NotRunning;
            },
            kTimeoutMs);
        QVERIFY2(reached && fetch.state() == QProcess::Running,
                 qPrintable(QStringLiteral("round %1 ended before its kill").arg(round)));
        fetch.kill(); // SIGKILL
        QVERIFY(fetch.waitForFinished(testutil::kEventTimeoutMs));
        QCOMPARE(fetch.exitStatus(), QProcess::CrashExit);
        QVERIFY(!QFileInfo::exists(folder.filePath(QStringLiteral("crash.bin"))));
    }

    QProcess last;
    server.updateResource("/crash.bin", [](TestHttpServer::Resource &res) { res.rateLimit = 0; });
    QVERIFY(start(last, resume));
    QVERIFY(last.waitForFinished(kTimeoutMs));
    QCOMPARE(last.exitStatus(), QProcess::NormalExit);
    QCOMPARE(last.exitCode(), 0);
    const QString target = folder.filePath(QStringLiteral("crash.bin"));
    QCOMPARE(testutil::fileSha256(target), testutil::generatedSha256(size, 41));
    QCOMPARE(enginetest::joinedNames(QDir(folder.path()).entryList(QDir::Files)), QStringLiteral("crash.bin"));
    // The resumes continued: far less than three whole files went over the wire. Where the
    // same-boot resume works (a local disk with unique mount ids), each continued from the
    // bytes written before its kill, not only from the synced ones.
    const bool sameBoot = !platform::bootId().isEmpty() && !platform::mountId(folder.path()).isEmpty()
        && platform::onLocalBlockDevice(folder.path());
    const qint64 limit = sameBoot ? size + size / 2 : 2 * size;
    QVERIFY2(server.bodyBytesSent() < limit,
             qPrintable(QStringLiteral("%1 bytes served for %2").arg(server.bodyBytesSent()).arg(size)));
}

QTEST_GUILESS_MAIN(TestCrashResume)
#include "tst_crashresume.moc"
