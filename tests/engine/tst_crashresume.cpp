// Crash consistency: the download driver (tovaro-fetch, the real engine in its own process)
// is killed with SIGKILL twice while it downloads, each time once its sidecar claims a set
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

    // Killed once the driver's own sidecar claims set byte counts (what it has on disk, not
    // what the server pushed towards it): 4 MiB into the first run, 2 MiB more into the second.
    // Every resumed run must leave the claimed bytes alone and ask only for the rest.
    const QString sidecar = folder.filePath(QStringLiteral("crash.bin.part.meta"));
    QList<enginetest::RangeClaim> claims;
    QList<enginetest::RangeClaim> noted;
    for (int round = 0; round < 2; ++round) {
        QProcess fetch;
        const qsizetype firstRequest = server.requests().size();
        QVERIFY(start(fetch, round == 0 ? fresh : resume));
        const qint64 killAt = round == 0 ? 4 * kMiB : enginetest::claimedBytes(claims) + 2 * kMiB;
        const bool reached = QTest::qWaitFor(
            [&] {
                return enginetest::claimedBytes(enginetest::sidecarClaims(sidecar)) >= killAt
                    || fetch.state() == QProcess::NotRunning;
            },
            kTimeoutMs);
        QVERIFY2(reached && fetch.state() == QProcess::Running,
                 qPrintable(QStringLiteral("round %1 ended before its kill").arg(round)));
        fetch.kill(); // SIGKILL
        QVERIFY(fetch.waitForFinished(testutil::kEventTimeoutMs));
        QCOMPARE(fetch.exitStatus(), QProcess::CrashExit);
        QVERIFY(!QFileInfo::exists(folder.filePath(QStringLiteral("crash.bin"))));
        if (round > 0)
            QCOMPARE(enginetest::requestForClaimedBytes(server.requests().mid(firstRequest), claims, false), QString());
        claims = enginetest::sidecarClaims(sidecar);
        noted = enginetest::sidecarClaims(folder.filePath(QStringLiteral("crash.bin.part.written")), "written");
    }

    QProcess last;
    server.updateResource("/crash.bin", [](TestHttpServer::Resource &res) { res.rateLimit = 0; });
    const qsizetype firstRequest = server.requests().size();
    QVERIFY(start(last, resume));
    QVERIFY(last.waitForFinished(kTimeoutMs));
    QCOMPARE(last.exitStatus(), QProcess::NormalExit);
    QCOMPARE(last.exitCode(), 0);
    const QString target = folder.filePath(QStringLiteral("crash.bin"));
    QCOMPARE(testutil::fileSha256(target), testutil::generatedSha256(size, 41));
    QCOMPARE(enginetest::joinedNames(QDir(folder.path()).entryList(QDir::Files)), QStringLiteral("crash.bin"));

    // The last run continued: it asked for no claimed byte, and was served no more than the
    // bytes the sidecar left missing (the answers of its own requests, counted by the server).
    const QList<TestHttpServer::RequestRecord> lastRun = server.requests().mid(firstRequest);
    QCOMPARE(enginetest::requestForClaimedBytes(lastRun, claims, false), QString());
    qint64 served = 0;
    for (const TestHttpServer::RequestRecord &record : lastRun)
        served += record.bodyBytesSent;
    QVERIFY2(served <= size - enginetest::claimedBytes(claims),
             qPrintable(QStringLiteral("%1 bytes served for %2 missing").arg(served).arg(size - enginetest::claimedBytes(claims))));
    // Where the same-boot resume works (a local disk with unique mount ids), it continued from
    // the bytes written before the kill, not only from the synced ones.
    const bool sameBoot = !platform::bootId().isEmpty() && !platform::mountId(folder.path()).isEmpty()
        && platform::onLocalBlockDevice(folder.path());
    if (sameBoot && !noted.isEmpty())
        QCOMPARE(enginetest::requestForClaimedBytes(lastRun, noted, false), QString());
}

QTEST_GUILESS_MAIN(TestCrashResume)
#include "tst_crashresume.moc"
