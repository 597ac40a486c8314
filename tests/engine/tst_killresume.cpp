// A download driver (tovaro-fetch, the real engine in its own process) killed with SIGKILL at
// the worst moments, then resumed by the next start: in the middle of writing its sidecar,
// while ffmpeg merges a video's streams, and while ffmpeg transcodes audio to MP3. The next
// start reaps the orphaned ffmpeg, the download completes with the right content, and nothing
// but the finished file is left in the folder.

#include "enginetestutil.h"
#include "testhttpserver.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

using enginetest::files;
using enginetest::runFfmpeg;

constexpr qint64 kMiB = 1024 * 1024;
constexpr int kTimeoutMs = 180000;

// The process runs and is not a zombie.
bool running(qint64 pid)
{
    const QByteArray stat = testutil::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && stat.size() > close + 2 && stat.at(close + 2) != 'Z';
}

} // namespace

class TestKillResume : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void killedWhileWritingItsSidecar();
    void killedWhileFfmpegRuns_data();
    void killedWhileFfmpegRuns();

private:
    QString fetchProgram() const { return qEnvironmentVariable("TOVARO_FETCH"); }
    // Starts the driver with the state folder and `arguments`.
    bool start(QProcess &process, const QStringList &arguments);
    // Runs the driver's resume to its end; true when it completed with `target`.
    bool resumeToEnd(const QString &link, const QString &target);
    // ffmpeg of the driver (found first, in its application data folder): runs the real one,
    // except that the first merge or transcode waits for ever.
    void installHeldFfmpeg();

    QTemporaryDir mediaDir;
    std::unique_ptr<QTemporaryDir> state;
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<QTemporaryDir> gates;
    std::unique_ptr<TestHttpServer> server;
};

void TestKillResume::initTestCase()
{
    if (fetchProgram().isEmpty() || !QFileInfo(fetchProgram()).isExecutable())
        QSKIP("TOVARO_FETCH does not name the tovaro-fetch program");
    QVERIFY(mediaDir.isValid());
    const auto media = [&](const QString &name) { return mediaDir.filePath(name); };
    QVERIFY(runFfmpeg({QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                       QStringLiteral("lavfi"), QStringLiteral("-i"),
                       QStringLiteral("testsrc=duration=2:size=160x120:rate=25"), QStringLiteral("-c:v"),
                       QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                       media(QStringLiteral("video.mp4"))}));
    QVERIFY(runFfmpeg({QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                       QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440:duration=2"),
                       QStringLiteral("-c:a"), QStringLiteral("aac"), media(QStringLiteral("audio.m4a"))}));
}

void TestKillResume::init()
{
    state = std::make_unique<QTemporaryDir>();
    folder = std::make_unique<QTemporaryDir>();
    gates = std::make_unique<QTemporaryDir>();
    QVERIFY(state->isValid() && folder->isValid() && gates->isValid());
    server = std::make_unique<TestHttpServer>();
    QVERIFY(server->start());
}

void TestKillResume::cleanup()
{
    server.reset();
    // No held ffmpeg outlives its test.
    for (const QString &name : files(gates->path())) {
        if (name.contains(QLatin1String(".started."))) {
            const qint64 pid = testutil::readFile(gates->filePath(name)).trimmed().toLongLong();
            if (pid > 0 && running(pid))
                ::kill(pid_t(pid), SIGKILL);
        }
    }
    gates.reset();
    folder.reset();
    state.reset();
}

bool TestKillResume::start(QProcess &process, const QStringList &arguments)
{
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(fetchProgram(), QStringList{QStringLiteral("--state"), state->path()} + arguments);
    return process.waitForStarted(testutil::kEventTimeoutMs);
}

bool TestKillResume::resumeToEnd(const QString &link, const QString &target)
{
    QProcess resume;
    if (!start(resume, {QStringLiteral("--resume"), link, folder->path()}) || !resume.waitForFinished(kTimeoutMs))
        return false;
    const QString lastLine =
        QString::fromLocal8Bit(resume.readAllStandardOutput()).trimmed().section(QLatin1Char('\n'), -1);
    if (resume.exitStatus() != QProcess::NormalExit || resume.exitCode() != 0 || lastLine != target) {
        qWarning() << "the resume ended with" << resume.exitCode() << lastLine;
        return false;
    }
    return true;
}

void TestKillResume::installHeldFfmpeg()
{
    const QString real = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    QVERIFY(!real.isEmpty());
    // tovaro-fetch's application data folder is "<state>/tovaro-fetch".
    const QString script = state->filePath(QStringLiteral("tovaro-fetch/tools/ffmpeg"));
    const QString text = QStringLiteral(
                             "#!/bin/sh\n"
                             "gates='%1'\n"
                             "step=check\n"
                             "for a in \"$@\"; do\n"
                             "  case \"$a\" in -y) step=work ;; esac\n"
                             "done\n"
                             "n=1\n"
                             "while [ -e \"$gates/$step.started.$n\" ]; do n=$((n + 1)); done\n"
                             "echo $$ > \"$gates/$step.started.$n\"\n"
                             "if [ \"$step\" = work ] && [ \"$n\" = 1 ]; then\n"
                             "  while :; do sleep 0.05; done\n"
                             "fi\n"
                             "exec '%2' \"$@\"\n")
                             .arg(gates->path(), real);
    QVERIFY(testutil::writeFile(script, text.toUtf8()));
    QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

void TestKillResume::killedWhileWritingItsSidecar()
{
    const qint64 size = 8 * kMiB;
    TestHttpServer::Resource r;
    r.generatedSize = size;
    r.seed = 61;
    r.etag = "\"held-1\"";
    r.rateLimit = 512 * 1024;
    server->setResource("/file.bin", r);
    const QString link = server->url("/file.bin").toString();
    const QString target = folder->filePath(QStringLiteral("file.bin"));

    // The first sidecar write with progress stops between its temporary copy and the rename,
    // and the process is killed right there.
    QProcess fetch;
    QVERIFY(start(fetch, {QStringLiteral("--hold-sidecar-write"), link, folder->path()}));
    QVERIFY(QTest::qWaitFor([&] { return fetch.canReadLine() || fetch.state() == QProcess::NotRunning; },
                            kTimeoutMs));
    QCOMPARE(fetch.readLine().trimmed(), QByteArray("sidecar write held"));
    fetch.kill();
    QVERIFY(fetch.waitForFinished(testutil::kEventTimeoutMs));
    QCOMPARE(fetch.exitStatus(), QProcess::CrashExit);
    static const QRegularExpression leftover(QStringLiteral("^file\\.bin\\.part\\.meta\\.[A-Za-z0-9]{6}$"));
    QVERIFY2(!files(folder->path()).filter(leftover).isEmpty(), qPrintable(files(folder->path()).join(u' ')));

    server->updateResource("/file.bin", [](TestHttpServer::Resource &res) { res.rateLimit = 0; });
    QVERIFY(resumeToEnd(link, target));
    QCOMPARE(testutil::fileSha256(target), testutil::generatedSha256(size, 61));
    QCOMPARE(enginetest::fileList(folder->path()), QStringLiteral("file.bin"));
}

void TestKillResume::killedWhileFfmpegRuns_data()
{
    QTest::addColumn<bool>("merge"); // else an MP3 transcode
    QTest::newRow("merge") << true;
    QTest::newRow("transcode") << false;
}

void TestKillResume::killedWhileFfmpegRuns()
{
    QFETCH(bool, merge);
    installHeldFfmpeg();
    const auto serve = [&](const QByteArray &path, const QString &media) {
        TestHttpServer::Resource r;
        r.content = testutil::readFile(mediaDir.filePath(media));
        r.etag = "\"" + path.mid(1) + "-1\"";
        server->setResource(path, r);
        return server->url(path).toString();
    };
    QString link;
    QStringList arguments;
    QString name;
    if (merge) {
        name = QStringLiteral("clip.mp4");
        link = serve("/clip.mp4", QStringLiteral("video.mp4"));
        arguments << QStringLiteral("--audio") << serve("/clip.m4a", QStringLiteral("audio.m4a")) + QStringLiteral("|codec=aac");
    } else {
        // AAC behind an ".mp3" name: the download is converted.
        name = QStringLiteral("song.mp3");
        link = serve("/song.mp3", QStringLiteral("audio.m4a"));
    }
    const QString target = folder->filePath(name);

    QProcess fetch;
    QVERIFY(start(fetch, arguments + QStringList{link, folder->path()}));
    const QString started = gates->filePath(QStringLiteral("work.started.1"));
    QVERIFY(QTest::qWaitFor(
        [&] { return testutil::readFile(started).endsWith('\n') || fetch.state() == QProcess::NotRunning; },
        kTimeoutMs));
    QVERIFY2(fetch.state() == QProcess::Running, "the driver ended before its ffmpeg was held");
    const qint64 orphan = testutil::readFile(started).trimmed().toLongLong();
    QVERIFY(orphan > 0);
    // Killed once the driver has recorded its ffmpeg (the record is what the next start reaps).
    const QString registry = state->filePath(QStringLiteral("tovaro-fetch/ffmpeg_merge_pids.txt"));
    QVERIFY(QTest::qWaitFor(
        [&] {
            return testutil::readFile(registry).startsWith(QByteArray::number(orphan) + ' ')
                || fetch.state() == QProcess::NotRunning;
        },
        kTimeoutMs));
    QVERIFY2(fetch.state() == QProcess::Running, "the driver ended before it recorded its ffmpeg");
    fetch.kill();
    QVERIFY(fetch.waitForFinished(testutil::kEventTimeoutMs));
    QVERIFY(running(orphan));

    // The next start kills the orphan, and the resume finishes the work.
    QVERIFY(resumeToEnd(link, target));
    QTRY_VERIFY_WITH_TIMEOUT(!running(orphan), kTimeoutMs);
    QVERIFY(QFileInfo::exists(gates->filePath(QStringLiteral("work.started.2"))));
    QString listing;
    runFfmpeg({QStringLiteral("-hide_banner"), QStringLiteral("-i"), target}, &listing);
    if (merge) {
        QVERIFY2(listing.contains(QLatin1String("Video: h264")) && listing.contains(QLatin1String("Audio: aac")),
                 qPrintable(listing));
    } else {
        QVERIFY2(listing.contains(QLatin1String("Audio: mp3")), qPrintable(listing));
    }
    QCOMPARE(enginetest::fileList(folder->path()), name);
}

QTEST_GUILESS_MAIN(TestKillResume)
#include "tst_killresume.moc"
