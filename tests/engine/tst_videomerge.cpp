// Video tasks at their end: the two streams merged by real ffmpeg (streams generated here and
// served by the test server), the merge arguments and progress, the verification of the
// merged file, retries with another quality after a failed verification, stops and removals
// in the middle of a merge or a verification, and ffmpeg that is missing or cannot start.

#include "downloadengine.h"
#include "downloadtask.h"
#include "enginetestutil.h"
#include "platform.h"
#include "testhttpserver.h"
#include "testowner.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Takes a DownloadEngine through the last stage of a video task and checks what remains: the
// stored row, the events its owner recorded and the files in the download directory. The media are
// made once; each test row then gets its own engine and server, and the settings that outlive an
// engine are put back afterwards. A task starts either from a page, whose formats the owner
// supplies, or from direct stream links. Where timing matters, a shell script takes ffmpeg's place
// and marker files steer it: hold a run before the task starts, wait until it is reached, act on
// the engine, then release it. The number of verification threads, read through the class below,
// tells when a check has ended.
class DownloadEngineTestAccess
{
public:
    // The cast to int lets the tests compare the count with plain literals, since QCOMPARE wants
    // both sides to have the same type.
    static int verifyThreads(const DownloadEngine *engine) { return int(engine->verifyThreads.size()); }
};

namespace {

using Access = DownloadEngineTestAccess;
using enginetest::files;
using enginetest::finishedEvent;
using enginetest::runFfmpeg;

constexpr int kTimeoutMs = testutil::kEventTimeoutMs;
// Tasks added with this address get their stream links from owner->formats, which point at the
// local test server.
const QString kPage = QStringLiteral("https://www.youtube.com/watch?v=merge");

// ffmpeg's listing of a file's streams.
QString listing(const QString &path)
{
    // ffmpeg exits with an error when it is given an input and no output, but it prints the
    // streams before that. The result of runFfmpeg is therefore ignored and just the messages are
    // used.
    QString messages;
    runFfmpeg({QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-i"), path}, &messages);
    return messages;
}

} // namespace

// QObject must stay the first base, as moc requires. The engine, owner and dir used in the tests
// come from EngineFixture. Each slot ending in _data fills the table for the slot of the same
// name, which then runs once for each row.
class TestVideoMerge : public QObject, public enginetest::EngineFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void mergeArguments_data();
    void mergeArguments();
    void mergeProgress_data();
    void mergeProgress();
    void failureText_data();
    void failureText();
    void verifyMergedFile_data();
    void verifyMergedFile();

    void mergesEndToEnd_data();
    void mergesEndToEnd();
    void failedVerificationsTryOtherFormats();
    void failedVerificationWithoutPageFails();
    void removeDuringMerge_data();
    void removeDuringMerge();
    void pauseDuringVerification_data();
    void pauseDuringVerification();
    void verificationOutOfTime_data();
    void verificationOutOfTime();
    void ffmpegUnusable_data();
    void ffmpegUnusable();
    void expiredLinksThenOtherQuality_data();
    void expiredLinksThenOtherQuality();

private:
    // Media made once for the whole run.
    QString media(const QString &name) const { return mediaDir.filePath(name); }
    // Serves a media file at `path`.
    QString serve(const QByteArray &path, const QString &mediaName);
    // A video task with direct stream links (no page to resolve from), started.
    qint64 startDirectVideoTask(const QString &name, const QString &videoMedia, const QString &audioMedia);
    // Wraps the raw pointer from the owner, so the caller's variable owns the row. The tests read
    // results here rather than from the engine's live task, because the stored row is what a later
    // session would start from.
    std::unique_ptr<DownloadTask> stored(qint64 id) { return std::unique_ptr<DownloadTask>(owner->stored(id)); }

    // The fake ffmpeg: a script that runs the real one, and holds a step of a chosen run until
    // released. Steps: "merge", "check" (the stream listing), "decode".
    void useGatedFfmpeg();
    // Creates a marker such as merge.hold.1. Runs are counted from 1 for each step separately, and
    // the script looks for the marker just once, as the run begins, so it must exist before that
    // run starts.
    void hold(const QString &step, int run) { testutil::writeFile(gateDir.filePath(QStringLiteral("%1.hold.%2").arg(step).arg(run)), "1"); }
    // Creates the marker that a held run polls for. A release made before the run starts counts as
    // well, since the script tests for the file before it sleeps.
    void release(const QString &step, int run) { testutil::writeFile(gateDir.filePath(QStringLiteral("%1.go.%2").arg(step).arg(run)), "1"); }
    // The script writes the started marker before it waits and before the real ffmpeg runs. True
    // therefore means that the run has begun, not that it has produced anything.
    bool reached(const QString &step, int run) const
    {
        return QFileInfo::exists(gateDir.filePath(QStringLiteral("%1.started.%2").arg(step).arg(run)));
    }

    QTemporaryDir mediaDir;
    // Holds the fake ffmpeg itself beside the hold, go and started markers, and the unusable
    // programs of ffmpegUnusable.
    QTemporaryDir gateDir;
    // Made anew by init, so request counts and resources start empty for each row and a URL from
    // an earlier row is of no use.
    std::unique_ptr<TestHttpServer> server;
};

// A failure here keeps Qt from running the tests at all, so an ffmpeg without one of the encoders
// shows up as one clear failure instead of many odd ones.
void TestVideoMerge::initTestCase()
{
    QVERIFY(mediaDir.isValid());
    const QString lavfi = QStringLiteral("lavfi");
    const auto make = [&](const QString &source, const QStringList &codec, const QString &name) {
        QStringList arguments{QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-v"),
                              QStringLiteral("error"),        QStringLiteral("-y"),      QStringLiteral("-f"),
                              lavfi,                          QStringLiteral("-i"),      source};
        // ffmpeg applies options to the next file named, so the codec options must stand after the
        // input and before the output name.
        arguments << codec << media(name);
        QString messages;
        if (!runFfmpeg(arguments, &messages))
            qWarning().noquote() << "could not make" << name << messages;
        // The verdict is the file and not the exit code: QFileInfo gives size 0 for a file that
        // does not exist, so a missing output and an empty one both count as failures.
        return QFileInfo(media(name)).size() > 0;
    };
    const QString picture = QStringLiteral("testsrc=duration=2:size=160x120:rate=25");
    const QString tone = QStringLiteral("sine=frequency=440:duration=2");
    // The pixel format is named because testsrc produces RGB, from which libx264 would choose
    // 4:4:4 rather than the common 4:2:0.
    const QStringList h264{QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-pix_fmt"),
                           QStringLiteral("yuv420p")};
    QVERIFY(make(picture, h264, QStringLiteral("h264.mp4")));
    QVERIFY(make(tone, {QStringLiteral("-c:a"), QStringLiteral("aac")}, QStringLiteral("aac.m4a")));
    QVERIFY(make(picture,
                 {QStringLiteral("-c:v"), QStringLiteral("libvpx-vp9"), QStringLiteral("-deadline"),
                  QStringLiteral("realtime"), QStringLiteral("-cpu-used"), QStringLiteral("8")},
                 QStringLiteral("vp9.webm")));
    QVERIFY(make(tone, {QStringLiteral("-c:a"), QStringLiteral("libopus")}, QStringLiteral("opus.webm")));
    // Several MiB of each: noise keeps lossless H.264 large; PCM audio is large by nature.
    QVERIFY(make(QStringLiteral("testsrc=duration=2:size=320x240:rate=25"),
                 {QStringLiteral("-vf"), QStringLiteral("noise=alls=40:allf=t"), QStringLiteral("-c:v"),
                  QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                  QStringLiteral("-qp"), QStringLiteral("0"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")},
                 QStringLiteral("big.mp4")));
    // Eight seconds at 48000 samples, two channels and two bytes a sample are 8 * 48000 * 2 * 2 =
    // 1536000 bytes, above the 1048576 checked below.
    QVERIFY(make(QStringLiteral("sine=frequency=440:duration=8"),
                 {QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-ar"), QStringLiteral("48000"),
                  QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")},
                 QStringLiteral("big.wav")));
    // The row that expects streams fetched in ranges depends on these sizes. An encoder that made
    // the picture smaller would fail here, where the cause is plain, and not in that row.
    QVERIFY(QFileInfo(media(QStringLiteral("big.mp4"))).size() > 2 * 1048576);
    QVERIFY(QFileInfo(media(QStringLiteral("big.wav"))).size() > 1048576);

    // A good merged file, and one cut before its index (which an MP4 keeps at its end).
    QVERIFY(runFfmpeg({QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"),
                       media(QStringLiteral("h264.mp4")), QStringLiteral("-i"), media(QStringLiteral("aac.m4a")),
                       QStringLiteral("-c"), QStringLiteral("copy"), media(QStringLiteral("merged.mp4"))}));
    const QByteArray merged = testutil::readFile(media(QStringLiteral("merged.mp4")));
    QVERIFY(testutil::writeFile(media(QStringLiteral("truncated.mp4")), merged.left(merged.size() / 2)));
    // 17 bytes repeated 500 times make 8500 bytes of text, so the file is refused for what it
    // contains and not for being empty.
    QVERIFY(testutil::writeFile(media(QStringLiteral("garbage.bin")), QByteArray("not a media file\n").repeated(500)));
    QVERIFY(gateDir.isValid());
}

// Runs before each data row, not just before each test function, so no row sees tasks, requests or
// markers of the one before.
void TestVideoMerge::init()
{
    QVERIFY(setUpEngine());
    server = std::make_unique<TestHttpServer>();
    QVERIFY(server->start());
    // Old markers would shift the numbering: with merge.started.1 still there, the first merge of
    // the next test would count as run 2 and a hold on run 1 would miss it.
    for (const QString &name : files(gateDir.path()))
        QFile::remove(gateDir.filePath(name));
}

// Qt calls this after a failed test too, so a script is let go even when the test stopped before
// its own release.
void TestVideoMerge::cleanup()
{
    // The holds end, so that no fake ffmpeg waits beyond its test.
    for (const QString &step : {QStringLiteral("merge"), QStringLiteral("check"), QStringLiteral("decode")}) {
        // The highest run a test holds is 2, so four leaves room. A go file for a run that does
        // not happen has no effect, and init clears it away.
        for (int run = 1; run <= 4; ++run)
            release(step, run);
    }
    tearDownEngine();
    // The server goes after the engine, whose downloads may still be reading from it until the
    // teardown.
    server.reset();
    // The program override and the verification limits do not belong to an engine object, so
    // without these two calls the next test's new engine would still work under them. Zeros lift
    // the short limits: verificationOutOfTime resumes its task under the same three zeros and
    // completes.
    setFfmpegProgramOverride(QString());
    DownloadEngine::setVerificationLimits(0, 0, 0);
}

void TestVideoMerge::cleanupTestCase()
{
    setFfmpegProgramOverride(QString());
}

// Loads the whole file into the resource, so later changes to the media file are not seen by the
// server. The returned URL holds for the current test's server alone.
QString TestVideoMerge::serve(const QByteArray &path, const QString &mediaName)
{
    TestHttpServer::Resource resource;
    resource.content = testutil::readFile(media(mediaName));
    server->setResource(path, resource);
    return server->url(path).toString();
}

// Fills in by hand what a page resolution would have supplied. The codec names are the same
// whatever media are passed: a picture given as the sound is still announced as AAC, gets through
// download and merge, and is found out by the verification. Serves both media at fixed paths, so a
// test can have one such task at a time.
qint64 TestVideoMerge::startDirectVideoTask(const QString &name, const QString &videoMedia, const QString &audioMedia)
{
    const QString videoUrl = serve("/video", videoMedia);
    const QString audioUrl = serve("/audio", audioMedia);
    const qint64 id = engine->addTask(videoUrl, name, dir->path(), false);
    DownloadTask *task = engine->taskById(id);
    // These fields must be set between addTask and startTask, because the start has to find a
    // video task with two streams and not a plain download of one file.
    task->isVideoDownload = true;
    task->audioUrl = audioUrl;
    task->audioCodec = QStringLiteral("aac");
    task->setProperty("videoCodec", QStringLiteral("avc1.64000d"));
    // For clip.mp4 the two streams go to clip.mp4.video and clip.mp4.audio, beside the place of
    // the finished file and apart from it.
    task->tempVideoPath = task->fullPath() + QStringLiteral(".video");
    task->tempAudioPath = task->fullPath() + QStringLiteral(".audio");
    task->videoFormatId = QStringLiteral("720p");
    // The edits above were made on the live task, so the row is stored again to bring it into line
    // before the start.
    owner->store(*task);
    engine->startTask(id);
    return id;
}

// Tells the three steps apart by their arguments: -y appears in the merge, -frames:v in the decode
// of the first frame, and a call with neither is the stream listing. The run number is the first
// one without a started marker, which relies on runs of one step starting one after another. Call
// this before the task starts.
void TestVideoMerge::useGatedFfmpeg()
{
    // The absolute path goes into the script, which is itself named ffmpeg; with a bare name, the
    // script could end up calling itself if its directory were searched.
    const QString real = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    QVERIFY(!real.isEmpty());
    const QString script = gateDir.filePath(QStringLiteral("ffmpeg"));
    // The started marker is made before the hold is looked for, so a waiting test can see a run
    // that is held. The final exec replaces the shell with ffmpeg in the same process: signals,
    // output and exit code then pass between the engine and the real program with no shell in the
    // middle. The two-argument arg() fills both places in one pass, so a %2 in the directory's
    // path would stay as it is.
    const QString text = QStringLiteral(
                             "#!/bin/sh\n"
                             "gates='%1'\n"
                             "step=check\n"
                             "for a in \"$@\"; do\n"
                             "  case \"$a\" in -y) step=merge ;; -frames:v) step=decode ;; esac\n"
                             "done\n"
                             "n=1\n"
                             "while [ -e \"$gates/$step.started.$n\" ]; do n=$((n + 1)); done\n"
                             ": > \"$gates/$step.started.$n\"\n"
                             "if [ -e \"$gates/$step.hold.$n\" ]; then\n"
                             "  while [ ! -e \"$gates/$step.go.$n\" ]; do sleep 0.02; done\n"
                             "fi\n"
                             "exec '%2' \"$@\"\n")
                             .arg(gateDir.path(), real);
    QVERIFY(testutil::writeFile(script, text.toUtf8()));
    // The script is started as a program in its own right and needs the execute bit;
    // ffmpegUnusable shows what happens without it.
    QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    setFfmpegProgramOverride(script);
}

// ---- pure pieces ----

void TestVideoMerge::mergeArguments_data()
{
    QTest::addColumn<bool>("webm");
    QTest::addColumn<QString>("videoCodec");
    QTest::addColumn<QString>("audioCodec");
    QTest::addColumn<QStringList>("codecs");

    const QStringList copyBoth{QStringLiteral("-c:v"), QStringLiteral("copy"), QStringLiteral("-c:a"),
                               QStringLiteral("copy")};
    // Moves the index of an MP4 to its front, so that a player can begin before it has read the
    // whole file. The WebM rows do without it.
    const QStringList faststart{QStringLiteral("-movflags"), QStringLiteral("+faststart")};
    // The re-encoding rows use the platform's own list. Comparing that list with literals first
    // makes a change in it show up by itself, and not as a puzzling mismatch in two rows.
    const QStringList h264 = platform::h264EncodeArguments();
    QCOMPARE(h264, (QStringList{QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                                QStringLiteral("veryfast"), QStringLiteral("-b:v"), QStringLiteral("6M")}));

    QTest::newRow("h264 + aac into mp4") << false << QStringLiteral("avc1.64001F") << QStringLiteral("aac")
                                         << copyBoth + faststart;
    // In the MP4 rows, the sound is copied just for the name aac, in small letters or capitals.
    // The other names, and an empty one, lead to an encode.
    QTest::newRow("AAC in capitals is copied") << false << QStringLiteral("h264") << QStringLiteral("AAC")
                                               << copyBoth + faststart;
    QTest::newRow("other MPEG-4 audio is encoded")
        << false << QStringLiteral("h264") << QStringLiteral("mp4a.40.2")
        << QStringList{QStringLiteral("-c:v"), QStringLiteral("copy"), QStringLiteral("-c:a"), QStringLiteral("aac")}
            + faststart;
    // For the picture it is the other way round: the rows name vp9 and av01 as codecs to
    // re-encode, with case ignored, and anything else is copied.
    QTest::newRow("vp9 into mp4 is re-encoded")
        << false << QStringLiteral("VP9") << QStringLiteral("opus")
        << h264 + QStringList{QStringLiteral("-c:a"), QStringLiteral("aac")} + faststart;
    QTest::newRow("av01 into mp4 is re-encoded") << false << QStringLiteral("av01.0.05M.08") << QStringLiteral("aac")
                                                 << h264 + QStringList{QStringLiteral("-c:a"), QStringLiteral("copy")}
            + faststart;
    // The two streams differ when nothing is known: the picture is copied, but the sound is
    // encoded to AAC, as the expected list shows.
    QTest::newRow("no codec known is copied") << false << QString() << QString()
                                              << QStringList{QStringLiteral("-c:v"), QStringLiteral("copy"),
                                                             QStringLiteral("-c:a"), QStringLiteral("aac")}
            + faststart;
    QTest::newRow("opus into webm is copied") << true << QStringLiteral("vp9") << QStringLiteral("Opus") << copyBoth;
    // Into WebM the picture is copied, and sound that is not Opus is encoded to it. No row asks
    // for a picture encode here; a picture unfit for WebM changes the target instead, as
    // mergesEndToEnd checks.
    QTest::newRow("vorbis into webm becomes opus")
        << true << QStringLiteral("vp8") << QStringLiteral("vorbis")
        << QStringList{QStringLiteral("-c:v"), QStringLiteral("copy"), QStringLiteral("-c:a"),
                       QStringLiteral("libopus")};
}

void TestVideoMerge::mergeArguments()
{
    QFETCH(bool, webm);
    QFETCH(QString, videoCodec);
    QFETCH(QString, audioCodec);
    QFETCH(QStringList, codecs);
    // The order carries meaning: the picture is the first input and the sound the second, and the
    // codec options sit just before the output they apply to. The level flag puts tags such as
    // [info] and [error] in front of the messages, the form that failureText feeds back in.
    const QStringList expected = QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"),
                                             QStringLiteral("-loglevel"),    QStringLiteral("level+info"),
                                             QStringLiteral("-y"),           QStringLiteral("-i"),
                                             QStringLiteral("/d/v"),         QStringLiteral("-i"),
                                             QStringLiteral("/d/a")}
        + codecs + QStringList{QStringLiteral("/d/out")};
    QCOMPARE(DownloadEngine::mergeArguments(QStringLiteral("/d/v"), QStringLiteral("/d/a"), QStringLiteral("/d/out"),
                                            webm, videoCodec, audioCodec),
             expected);
}

void TestVideoMerge::mergeProgress_data()
{
    // The reads are pieces of ffmpeg's output as they might arrive, and each has one expected
    // percentage. The value -1 stands for no progress known yet.
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QVariant>("duration");
    QTest::addColumn<QList<int>>("percents"); // after each read

    const QVariant three = 180.0;
    // 90.5 of 180 seconds is 50.3 percent, shown as 50. Taking the first time, 10 seconds, would
    // give 6.
    QTest::newRow("the last time counts")
        << QList<QByteArray>{"[info] frame=  1 time=00:00:10.00 bitrate=1\r[info] frame= 9 time=00:01:30.50 bitrate=2"}
        << three << QList<int>{50};
    QTest::newRow("not a time") << QList<QByteArray>{"[info] frame=  1 size=0kB time=N/A bitrate=N/A speed=N/A"}
                                << three << QList<int>{-1};
    // 240 of 180 seconds would be 133 percent; the value stops at 99, so a merge that is still
    // running does not look finished.
    QTest::newRow("past the duration") << QList<QByteArray>{"time=00:04:00.00 bitrate="} << three << QList<int>{99};
    // The first piece ends inside the time and changes nothing. The second completes it, 18 of 180
    // seconds or 10 percent, and the third brings 162 seconds or 90 percent.
    QTest::newRow("a line split across reads")
        << QList<QByteArray>{"frame= 5 time=00:00:", "18.00 bitrate=", " frame= 9 time=00:02:42.00 speed=1x"}
        << three << QList<int>{-1, 10, 90};
    // Without a length to divide by, or with a length of zero, the percentage stays at -1 even
    // though the time itself can be read.
    QTest::newRow("no duration") << QList<QByteArray>{"time=00:01:30.50 bitrate="} << QVariant() << QList<int>{-1};
    QTest::newRow("zero duration") << QList<QByteArray>{"time=00:01:30.50 bitrate="} << QVariant(0.0)
                                   << QList<int>{-1};
    // A time just below zero gives 0. A negative percentage would be mistaken for the -1 that
    // means unknown.
    QTest::newRow("before the start") << QList<QByteArray>{"time=-00:00:00.07 bitrate="} << three << QList<int>{0};
    // 1 of 200 seconds is exactly 0.5 percent, which becomes 1.
    QTest::newRow("halves round up") << QList<QByteArray>{"time=00:00:01.00 bitrate="} << QVariant(200.0)
                                     << QList<int>{1};
}

void TestVideoMerge::mergeProgress()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QVariant, duration);
    QFETCH(QList<int>, percents);

    // The task is not started; the test plays ffmpeg's part itself by feeding text to the parser
    // and handing the seconds to the engine.
    const qint64 id = engine->addTask(QStringLiteral("http://127.0.0.1:9/v"), QStringLiteral("v.mp4"), dir->path(),
                                      false);
    DownloadTask *task = engine->taskById(id);
    // An invalid variant leaves the property unset, so the row without a duration differs from the
    // row with a duration of zero.
    if (duration.isValid())
        task->setProperty("duration", duration);
    // The spy starts after the task is set up, so signals from adding it are not counted.
    QSignalSpy updates(engine, &DownloadEngine::taskUpdated);
    QByteArray messages;
    int previous = task->mergePercent;
    int expectedUpdates = 0;
    for (int i = 0; i < reads.size(); ++i) {
        messages += reads.at(i);
        // The parser gets the whole text gathered so far, not the newest piece, which is how a
        // time cut in two is still found. With no usable time it returns nothing and the engine is
        // not called.
        if (const std::optional<double> seconds = DownloadEngine::mergeProgressSeconds(messages))
            engine->updateMergeProgress(id, *seconds);
        QCOMPARE(task->mergePercent, percents.at(i));
        if (percents.at(i) != previous)
            ++expectedUpdates;
        previous = percents.at(i);
    }
    // An update is due for each change of the percentage and not for each read: the split line
    // goes from -1 to -1, 10 and 90 in three reads, which makes two signals.
    QCOMPARE(updates.size(), expectedUpdates);
    // A task that is not live: nothing.
    engine->updateMergeProgress(id + 100, 10);
}

void TestVideoMerge::failureText_data()
{
    QTest::addColumn<QByteArray>("messages");
    QTest::addColumn<QString>("text");

    // Three rules in one row: lines tagged info are dropped, the component's own prefix before the
    // tag goes as well, and the remaining lines are joined with a semicolon.
    QTest::newRow("error lines, not the listing")
        << QByteArray("[info] Input #0, mov,mp4, from 'v':\n[info]   Stream #0:0: Video: h264\n"
                      "[mov,mp4 @ 0x5] [error] moov atom not found\n[error] /d/a: Invalid data found\n")
        << QStringLiteral("moov atom not found; /d/a: Invalid data found");
    QTest::newRow("fatal") << QByteArray("[info] x\n[fatal] Conversion failed!\n") << QStringLiteral("Conversion failed!");
    // With no error or fatal tag to go by, the whole text is used with its outer spaces trimmed,
    // so that a failure still says something.
    QTest::newRow("no tagged line") << QByteArray("  something went wrong  ") << QStringLiteral("something went wrong");
    // The limit of 100 characters applies to the text after the tag: 150 letters go in and 100
    // come out.
    QTest::newRow("long text is cut") << QByteArray("[error] ") + QByteArray(150, 'x')
                                      << QString(100, QLatin1Char('x'));
}

void TestVideoMerge::failureText()
{
    QFETCH(QByteArray, messages);
    QFETCH(QString, text);
    QCOMPARE(DownloadEngine::mergeFailureText(messages), text);
}

void TestVideoMerge::verifyMergedFile_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message");

    // The message stays empty on success. When one kind of stream is found, the message names the
    // absent one; when neither is found, one common message covers all causes.
    QTest::newRow("video and audio") << QStringLiteral("merged.mp4") << true << QString();
    QTest::newRow("video only") << QStringLiteral("h264.mp4") << false << QStringLiteral("Missing audio stream");
    QTest::newRow("audio only") << QStringLiteral("aac.m4a") << false << QStringLiteral("Missing video stream");
    QTest::newRow("garbage") << QStringLiteral("garbage.bin") << false
                             << QStringLiteral("No audio or video stream found");
    // Without its index an MP4 cannot be opened, so ffmpeg lists no streams and the result is the
    // same as for a file of plain text.
    QTest::newRow("truncated mp4") << QStringLiteral("truncated.mp4") << false
                                   << QStringLiteral("No audio or video stream found");
    QTest::newRow("missing file") << QStringLiteral("nothing.mp4") << false
                                  << QStringLiteral("No audio or video stream found");
}

// Calls the static check directly, with no task or thread around it, so the result can be read as
// soon as the call returns.
void TestVideoMerge::verifyMergedFile()
{
    QFETCH(QString, file);
    QFETCH(bool, ok);
    QFETCH(QString, message);
    DownloadEngine::VerificationResult result;
    DownloadEngine::verifyMergedFile(QStringLiteral("ffmpeg"), media(file), result);
    QCOMPARE(result.ok, ok);
    QCOMPARE(result.message, message);
}

// ---- end to end ----

void TestVideoMerge::mergesEndToEnd_data()
{
    QTest::addColumn<QString>("videoMedia");
    QTest::addColumn<QString>("audioMedia");
    QTest::addColumn<QString>("videoCodec");
    QTest::addColumn<QString>("audioCodec");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("finalName");
    QTest::addColumn<QStringList>("streams"); // in ffmpeg's listing of the result

    // Most rows end as this pair whatever went in, because the target is MP4 or becomes MP4.
    const QStringList h264Aac{QStringLiteral("Video: h264"), QStringLiteral("Audio: aac")};
    QTest::newRow("h264 + aac into mp4") << QStringLiteral("h264.mp4") << QStringLiteral("aac.m4a")
                                         << QStringLiteral("avc1.64000d") << QStringLiteral("aac")
                                         << QStringLiteral("clip.mp4") << QStringLiteral("clip.mp4") << h264Aac;
    QTest::newRow("vp9 + opus into mp4") << QStringLiteral("vp9.webm") << QStringLiteral("opus.webm")
                                         << QStringLiteral("vp9") << QStringLiteral("opus")
                                         << QStringLiteral("clip.mp4") << QStringLiteral("clip.mp4") << h264Aac;
    QTest::newRow("vp9 + opus into webm") << QStringLiteral("vp9.webm") << QStringLiteral("opus.webm")
                                          << QStringLiteral("vp9") << QStringLiteral("opus")
                                          << QStringLiteral("clip.webm") << QStringLiteral("clip.webm")
                                          << QStringList{QStringLiteral("Video: vp9"), QStringLiteral("Audio: opus")};
    // WebM does not allow H.264, so the file is finished as MP4 under a changed name and its Opus
    // sound becomes AAC. The capital suffix shows that the extension is matched without regard to
    // case.
    QTest::newRow("h264 for a webm target") << QStringLiteral("h264.mp4") << QStringLiteral("opus.webm")
                                            << QStringLiteral("avc1.64000d") << QStringLiteral("opus")
                                            << QStringLiteral("clip.WEBM") << QStringLiteral("clip.mp4") << h264Aac;
    // The same change of target without a codec name to go by: that the picture is H.264 has to be
    // learned from the downloaded stream.
    QTest::newRow("webm target, codec from the file")
        << QStringLiteral("h264.mp4") << QStringLiteral("opus.webm") << QString() << QStringLiteral("opus")
        << QStringLiteral("clip.webm") << QStringLiteral("clip.mp4") << h264Aac;
    QTest::newRow("several MiB, split") << QStringLiteral("big.mp4") << QStringLiteral("big.wav")
                                        << QStringLiteral("avc1.f4001e") << QStringLiteral("pcm_s16le")
                                        << QStringLiteral("big.mp4") << QStringLiteral("big.mp4") << h264Aac;
}

void TestVideoMerge::mergesEndToEnd()
{
    QFETCH(QString, videoMedia);
    QFETCH(QString, audioMedia);
    QFETCH(QString, videoCodec);
    QFETCH(QString, audioCodec);
    QFETCH(QString, name);
    QFETCH(QString, finalName);
    QFETCH(QStringList, streams);

    // With a page task the links arrive through the resolver, so the whole path from resolution to
    // the final name is covered here.
    owner->resolver = TestOwner::Resolver::NextTurn;
    owner->formats = {{QStringLiteral("720p"), serve("/v720", videoMedia), serve("/a720", audioMedia), videoCodec,
                       audioCodec}};
    // The length of the generated pictures; without a duration there would be no percentage, as
    // mergeProgress shows. The big row's sound lasts eight seconds and so runs past it, where the
    // cap at 99 matters.
    owner->duration = 2;
    QList<int> percents;
    // Keeps the percentages seen while the status is Merging, leaving out repeats. The null check
    // is for a signal about a task the engine no longer holds.
    connect(engine, &DownloadEngine::taskUpdated, this, [this, &percents](qlonglong taskId) {
        const DownloadTask *task = engine->taskById(taskId);
        if (task && task->status == DownloadTask::Merging && (percents.isEmpty() || percents.last() != task->mergePercent))
            percents << task->mergePercent;
    });

    const qint64 id = engine->addTask(kPage, name, dir->path(), true);
    QVERIFY(waitFinished(id, kTimeoutMs));
    // Exactly one success and no failure: a task that reported both, or reported twice, would be
    // caught here.
    QCOMPARE(owner->count(finishedEvent(id, true)), 1);
    QCOMPARE(owner->count(finishedEvent(id, false)), 0);
    // One resolution means the first attempt was good. A retry after a failed check would have
    // reached the same final state with a higher count.
    QCOMPARE(owner->resolutionsApplied, 1);

    // The percentage is expected back at -1 once the merge is over, so a finished task does not go
    // on showing merge progress.
    const auto row = stored(id);
    QCOMPARE(row->status, int(DownloadTask::Completed));
    QCOMPARE(row->filename, finalName);
    QVERIFY(row->errorMessage.isEmpty());
    QCOMPARE(row->mergePercent, -1);
    // Only the merged file is left: no stream file, sidecar or merge output.
    QCOMPARE(files(dir->path()).join(QLatin1Char('|')), finalName);
    const QString result = listing(dir->filePath(finalName));
    for (const QString &stream : streams)
        QVERIFY2(result.contains(stream), qPrintable(result));
    // The percentage rose while merging and never reached 100.
    QVERIFY(!percents.isEmpty());
    // -1 is allowed because the task can already be Merging before ffmpeg has reported its first
    // time.
    for (int percent : std::as_const(percents))
        QVERIFY(percent >= -1 && percent <= 99);

    if (videoMedia == QLatin1String("big.mp4")) {
        // Both streams were fetched in ranges.
        QVERIFY(server->requestCount("/v720", "GET") >= 4);
        QVERIFY(server->requestCount("/a720", "GET") >= 4);
    }
}

// One task works its way down the list: 1080p first, then 720p, 480p and 360p, each fetched,
// merged and rejected. The limit of three retries ends it there, with 240p still untried, so the
// test also shows that the count and not the end of the list stops it.
void TestVideoMerge::failedVerificationsTryOtherFormats()
{
    // Every quality's "audio" is a picture only: each merged file lacks its sound.
    owner->resolver = TestOwner::Resolver::NextTurn;
    const QString video = serve("/v", QStringLiteral("h264.mp4"));
    // The sound is announced as AAC although it is the picture file, so the fault comes to light
    // in the verification and not earlier.
    for (const char *quality : {"1080p", "720p", "480p", "360p", "240p"})
        owner->formats.append({QString::fromLatin1(quality), video, video, QStringLiteral("h264"), QStringLiteral("aac")});

    // A snapshot of the task at the moment new links are asked for. It is copied inside the signal
    // because the engine changes the task again as soon as the answer is applied.
    struct Request {
        QString url;
        int segments = 0;
        int retries = 0;
        bool streamsLeft = false;
    };
    QList<Request> requests;
    connect(engine, &DownloadEngine::requestResolveYoutubeTask, this, [this, &requests](qlonglong taskId) {
        const DownloadTask *task = engine->taskById(taskId);
        requests.append({task->url, int(task->segments.size()), task->property("auto_retry_count").toInt(),
                         QFileInfo::exists(task->tempVideoPath) || QFileInfo::exists(task->tempAudioPath)});
    });

    const qint64 id = engine->addTask(kPage, QStringLiteral("clip.mp4"), dir->path(), true);
    QVERIFY(!waitFinished(id, kTimeoutMs));
    // Four merges were rejected, but the owner hears of a single failure, after the last.
    QCOMPARE(owner->count(finishedEvent(id, false)), 1);
    QCOMPARE(requests.size(), 4); // the first resolution and three retries
    // Before each request the old quality must be gone: no segments and no stream files, or its
    // bytes could end up in the next one. The address is still the page, since a retry has to
    // resolve from there, and the counter reads 0, 1, 2, 3.
    for (int i = 0; i < requests.size(); ++i) {
        QCOMPARE(requests.at(i).url, kPage);
        QCOMPARE(requests.at(i).segments, 0);
        QCOMPARE(requests.at(i).retries, i);
        QVERIFY(!requests.at(i).streamsLeft);
    }
    const auto row = stored(id);
    QCOMPARE(row->status, int(DownloadTask::Failed));
    QCOMPARE(row->errorMessage, QStringLiteral("Verification failed: Missing audio stream"));
    // The fourth entry of the list, which matches the first attempt plus three retries.
    QCOMPARE(row->videoFormatId, QStringLiteral("360p"));
    QCOMPARE(enginetest::fileList(dir->path()), QString());
    // Each retry showed why.
    QVERIFY(owner->events.contains(QStringLiteral("state %1 Preparing").arg(id)));
}

// Gets the same verdict as the test above, but here it is final at once: no resolution is
// requested, and the streams go with the rejected output.
void TestVideoMerge::failedVerificationWithoutPageFails()
{
    // Direct stream links have no page to fetch another quality from.
    const qint64 id = startDirectVideoTask(QStringLiteral("clip.mp4"), QStringLiteral("h264.mp4"),
                                           QStringLiteral("h264.mp4"));
    QVERIFY(!waitFinished(id, kTimeoutMs));
    QCOMPARE(owner->count(finishedEvent(id, false)), 1);
    QCOMPARE(owner->count(QStringLiteral("resolve %1").arg(id)), 0);
    const auto row = stored(id);
    QCOMPARE(row->errorMessage, QStringLiteral("Verification failed: Missing audio stream"));
    QCOMPARE(enginetest::fileList(dir->path()), QString());
}

// ---- stops in the middle ----

void TestVideoMerge::removeDuringMerge_data()
{
    // The step says where the script is held while the task is removed; the flag adds a pause and
    // a release of the live task before the removal.
    QTest::addColumn<QString>("step");
    QTest::addColumn<bool>("pausedAndReleased");
    QTest::newRow("merging") << QStringLiteral("merge") << false;
    QTest::newRow("verifying") << QStringLiteral("check") << false;
    // The pause keeps the output; the removal of the stored task does not.
    QTest::newRow("paused while verifying, released") << QStringLiteral("check") << true;
}

// Removes the task while its ffmpeg is held, then lets the process go. The late end must neither
// bring a file back nor report a result for a task that no longer exists.
void TestVideoMerge::removeDuringMerge()
{
    QFETCH(QString, step);
    QFETCH(bool, pausedAndReleased);
    useGatedFfmpeg();
    hold(step, 1);
    const qint64 id = startDirectVideoTask(QStringLiteral("clip.mp4"), QStringLiteral("h264.mp4"),
                                           QStringLiteral("aac.m4a"));
    QTRY_VERIFY_WITH_TIMEOUT(reached(step, 1), kTimeoutMs);
    QCOMPARE(engine->taskById(id)->status, int(DownloadTask::Merging));
    // The merge writes to a name of its own, clip.mp4.dmmux.mp4, so an output that has not been
    // checked cannot be taken for the finished file.
    if (step == QLatin1String("check"))
        QVERIFY(QFileInfo::exists(dir->filePath(QStringLiteral("clip.mp4.dmmux.mp4"))));
    // The check must have ended before releaseTask drops the live task. After that the removal has
    // just the stored row to learn from which files belong to the task.
    if (pausedAndReleased) {
        engine->pauseTask(id);
        release(step, 1);
        QTRY_COMPARE_WITH_TIMEOUT(Access::verifyThreads(engine), 0, kTimeoutMs);
        engine->releaseTask(id);
        QVERIFY(!engine->taskById(id));
        QVERIFY(QFileInfo::exists(dir->filePath(QStringLiteral("clip.mp4.dmmux.mp4"))));
    }

    engine->removeTask(id, false);
    // Looked at before the script is released: the files go with the removal itself and do not
    // wait for the process to end.
    QCOMPARE(enginetest::fileList(dir->path()), QString());
    release(step, 1);
    QTRY_COMPARE_WITH_TIMEOUT(Access::verifyThreads(engine), 0, kTimeoutMs);
    // Lets the event loop deliver what the ended thread may have queued. Without it, the checks
    // below could pass merely because a late result had not been handled yet.
    QTest::qWait(0);
    QCOMPARE(enginetest::fileList(dir->path()), QString());
    QCOMPARE(owner->count(finishedEvent(id, true)), 0);
    QCOMPARE(owner->count(finishedEvent(id, false)), 0);
}

void TestVideoMerge::pauseDuringVerification_data()
{
    QTest::addColumn<bool>("resumeFirst");
    QTest::newRow("result while paused") << false;
    QTest::newRow("result during the next merge") << true;
}

// A result that arrives after the pause belongs to an attempt that is over. It must not finish the
// task, neither while the task is paused nor while a newer merge of it is being checked.
void TestVideoMerge::pauseDuringVerification()
{
    QFETCH(bool, resumeFirst);
    // The first-frame decode is held: one that runs past its time limit passes, so a slow
    // machine cannot turn a held verification into a failed one.
    const QString kDecode = QStringLiteral("decode");
    useGatedFfmpeg();
    hold(kDecode, 1);
    const qint64 id = startDirectVideoTask(QStringLiteral("clip.mp4"), QStringLiteral("h264.mp4"),
                                           QStringLiteral("aac.m4a"));
    QTRY_VERIFY_WITH_TIMEOUT(reached(kDecode, 1), kTimeoutMs);
    DownloadTask *task = engine->taskById(id);
    const QString output = dir->filePath(QStringLiteral("clip.mp4.dmmux.mp4"));

    // The pause takes effect at once although the decode is still held, so it does not wait for
    // the verification thread, which is left to end by itself.
    engine->pauseTask(id);
    QCOMPARE(task->status, int(DownloadTask::Paused));

    if (resumeFirst) {
        // The next merge's verification waits too; the first one's result arrives meanwhile.
        hold(kDecode, 2);
        engine->resumeTask(id);
        QTRY_VERIFY_WITH_TIMEOUT(reached(kDecode, 2), kTimeoutMs);
        QCOMPARE(task->status, int(DownloadTask::Merging));
        release(kDecode, 1);
        // Two verifications are alive at this point. A count of one means the first has ended,
        // because the second is still held.
        QTRY_COMPARE_WITH_TIMEOUT(Access::verifyThreads(engine), 1, kTimeoutMs);
        QTest::qWait(0);
        QCOMPARE(task->status, int(DownloadTask::Merging));
        // This output belongs to the second merge. A stale result that was acted on would have
        // renamed or deleted it under the running check.
        QVERIFY(QFileInfo::exists(output));
        QCOMPARE(owner->count(finishedEvent(id, true)), 0);
        release(kDecode, 2);
    } else {
        release(kDecode, 1);
        QTRY_COMPARE_WITH_TIMEOUT(Access::verifyThreads(engine), 0, kTimeoutMs);
        QTest::qWait(0);
        // Nothing changed: the output and the streams wait for the next attempt.
        QCOMPARE(task->status, int(DownloadTask::Paused));
        QVERIFY(QFileInfo::exists(output));
        QVERIFY(QFileInfo::exists(task->tempVideoPath));
        QVERIFY(QFileInfo::exists(task->tempAudioPath));
        QCOMPARE(owner->count(finishedEvent(id, true)), 0);
        // Resuming after the stale result starts a new attempt, whose decode is run 2 and is not
        // held in this row.
        engine->resumeTask(id);
    }
    QVERIFY(waitFinished(id, kTimeoutMs));
    QCOMPARE(owner->count(finishedEvent(id, true)), 1);
    QCOMPARE(owner->count(finishedEvent(id, false)), 0);
    // One file, whichever order the results came in: the streams and the merge output have gone.
    QCOMPARE(enginetest::fileList(dir->path()), QStringLiteral("clip.mp4"));
}

void TestVideoMerge::verificationOutOfTime_data()
{
    QTest::addColumn<QStringList>("held"); // checks that never end in time: "check 1", "decode 1", ...
    QTest::addColumn<QString>("audioMedia");
    // The first limits of the listing and the decode, and the re-check's. A held check runs out
    // of its short limit at once; the others have plenty.
    QTest::addColumn<QList<int>>("limits");
    QTest::addColumn<QString>("message"); // empty: completes

    // A held script does not go on by itself, so the short limit runs out on a fast machine as
    // surely as on a slow one. Steps that are not held get the long limit, so a slow machine does
    // not fail them.
    const int plenty = 120000;
    const int shortLimit = 300;
    // Run 1 of the listing is held and runs out of time. Run 2, under the third limit, is free to
    // finish and finds a good file, so the task completes.
    QTest::newRow("listing out of time once") << QStringList{QStringLiteral("check 1")} << QStringLiteral("aac.m4a")
                                              << QList<int>{shortLimit, plenty, plenty} << QString();
    QTest::newRow("decode out of time once") << QStringList{QStringLiteral("decode 1")} << QStringLiteral("aac.m4a")
                                             << QList<int>{plenty, shortLimit, plenty} << QString();
    // The re-check finds a file without sound: a verdict, which deletes.
    QTest::newRow("listing out of time, then no sound")
        << QStringList{QStringLiteral("check 1")} << QStringLiteral("h264.mp4")
        << QList<int>{shortLimit, plenty, plenty} << QStringLiteral("Verification failed: Missing audio stream");
    // No verdict at all: nothing is deleted, and a resume checks again.
    QTest::newRow("listing out of time twice")
        << QStringList{QStringLiteral("check 1"), QStringLiteral("check 2")} << QStringLiteral("aac.m4a")
        << QList<int>{shortLimit, plenty, 1000}
        << QStringLiteral("The merged file could not be checked in time; nothing was deleted. Resume the download to "
                          "check it again.");
}

// Separates two outcomes that look alike: a check that gave a verdict, after which a bad file is
// deleted, and a check that ran out of time, which says nothing about the file and so deletes
// nothing.
void TestVideoMerge::verificationOutOfTime()
{
    QFETCH(QStringList, held);
    QFETCH(QString, audioMedia);
    QFETCH(QList<int>, limits);
    QFETCH(QString, message);
    useGatedFfmpeg();
    // An entry such as "check 2" is split at the space into the step and the number of its run.
    for (const QString &check : held)
        hold(check.section(QLatin1Char(' '), 0, 0), check.section(QLatin1Char(' '), 1).toInt());
    // Set before the task starts, because its first verification may begin soon after.
    DownloadEngine::setVerificationLimits(limits.at(0), limits.at(1), limits.at(2));

    const qint64 id = startDirectVideoTask(QStringLiteral("clip.mp4"), QStringLiteral("h264.mp4"), audioMedia);
    const bool completed = waitFinished(id, kTimeoutMs);
    QCOMPARE(completed, message.isEmpty());
    // The check that ran out of time was run again.
    const QString first = held.first().section(QLatin1Char(' '), 0, 0);
    QVERIFY(reached(first, 2));
    const auto row = stored(id);
    const QString output = dir->filePath(QStringLiteral("clip.mp4.dmmux.mp4"));
    if (completed) {
        QCOMPARE(enginetest::fileList(dir->path()), QStringLiteral("clip.mp4"));
        return;
    }
    QCOMPARE(row->errorMessage, message);
    // The rows that complete have returned above. Of the two left, one held check means that the
    // second check reached a verdict, and two held checks mean that neither did.
    if (held.size() == 1) {
        // A verdict: the file that does not play and its streams are gone.
        QCOMPARE(enginetest::fileList(dir->path()), QString());
        return;
    }
    QVERIFY(QFileInfo::exists(output));
    QVERIFY(QFileInfo::exists(row->tempVideoPath));
    QVERIFY(QFileInfo::exists(row->tempAudioPath));
    // The sidecar stays with the streams, so that a resume can tell they are already complete.
    QVERIFY(QFileInfo::exists(row->fullPath() + QStringLiteral(".part.meta")));
    // The final name stays free as long as the file has not passed its check.
    QVERIFY(!QFileInfo::exists(row->fullPath()));

    // A resume merges and checks again from the kept streams, fetching nothing.
    QVERIFY(engine->waitForDiskIdle(kTimeoutMs));
    // Taken before the resume and compared after it: an equal count shows that no stream was
    // requested again.
    const int requests = server->requestCount();
    // The resume must not run under the limits that have just run out. Its listing is run 3, for
    // which there is no hold.
    DownloadEngine::setVerificationLimits(0, 0, 0);
    engine->resumeTask(id);
    // The failure reported earlier is still among the recorded events, so the test waits for the
    // success by its own name.
    QTRY_COMPARE_WITH_TIMEOUT(owner->count(finishedEvent(id, true)), 1, kTimeoutMs);
    QCOMPARE(server->requestCount(), requests);
    QCOMPARE(enginetest::fileList(dir->path()), QStringLiteral("clip.mp4"));
}

// ---- ffmpeg that cannot be used ----

void TestVideoMerge::ffmpegUnusable_data()
{
    // The two programs differ in how they fail: one path does not exist, while the other names a
    // file that is there but may not be executed.
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing") << QStringLiteral("missing/ffmpeg")
                             << QStringLiteral("FFmpeg executable not found. Merging failed.");
    // Just the beginning of this message is given, since what follows is the system's own error
    // text and differs between machines.
    QTest::newRow("cannot start") << QStringLiteral("not-executable/ffmpeg") << QStringLiteral("FFmpeg error: ");
}

// The downloads succeed and the merge cannot begin. Unlike a rejected merge, this says nothing
// against the streams, so they must survive.
void TestVideoMerge::ffmpegUnusable()
{
    QFETCH(QString, program);
    QFETCH(QString, message);
    const QString path = gateDir.filePath(program);
    if (program.startsWith(QLatin1String("not-executable"))) {
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        // A script that would work if it could be started, so the missing execute permission is
        // the one reason for the failure.
        QVERIFY(testutil::writeFile(path, "#!/bin/sh\nexit 0\n"));
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    }
    setFfmpegProgramOverride(path);

    const qint64 id = startDirectVideoTask(QStringLiteral("clip.mp4"), QStringLiteral("h264.mp4"),
                                           QStringLiteral("aac.m4a"));
    QVERIFY(!waitFinished(id, kTimeoutMs));
    QTest::qWait(50); // a second report would follow at once
    QCOMPARE(owner->count(finishedEvent(id, false)), 1);
    const auto row = stored(id);
    QCOMPARE(row->status, int(DownloadTask::Failed));
    QVERIFY2(row->errorMessage.startsWith(message), qPrintable(row->errorMessage));
    // The streams stay for a later attempt; no merge output is left.
    QVERIFY(QFileInfo::exists(row->tempVideoPath));
    QVERIFY(QFileInfo::exists(row->tempAudioPath));
    QVERIFY(!QFileInfo::exists(row->fullPath() + QStringLiteral(".dmmux.mp4")));
}

// ---- link refresh and quality fallback ----

void TestVideoMerge::expiredLinksThenOtherQuality_data()
{
    QTest::addColumn<int>("resolver");
    QTest::newRow("answer one turn later") << int(TestOwner::Resolver::NextTurn);
    // The fallback's answer arrives while the sound is still being fetched.
    QTest::newRow("answer inside the signal") << int(TestOwner::Resolver::InsideSignal);
}

// The picture of 1080p is refused, so the engine asks for new links three times and then changes
// to 720p. The two steps treat the sound differently: new links to the same quality can continue
// it, while another quality has to start afresh.
void TestVideoMerge::expiredLinksThenOtherQuality()
{
    QFETCH(int, resolver);
    // The best quality's picture link always answers 403; its sound is slow but fine.
    TestHttpServer::Resource expired;
    expired.fixedStatus = 403;
    // Each refusal takes a while, so the sound has bytes to keep across the refreshes.
    expired.responseDelayMs = 500;
    server->setResource("/v1080", expired);
    TestHttpServer::Resource slowSound;
    slowSound.content = testutil::readFile(media(QStringLiteral("big.wav")));
    // Slow enough that the sound is still on its way when the last refusal arrives; a finished
    // sound would leave nothing to carry from one refresh to the next.
    slowSound.rateLimit = 96 * 1024;
    server->setResource("/a1080", slowSound);
    owner->resolver = TestOwner::Resolver(resolver);
    // The refreshes get the same refused link again, because the owner's list does not change. It
    // takes the second entry to get past it.
    owner->formats = {{QStringLiteral("1080p"), server->url("/v1080").toString(), server->url("/a1080").toString(),
                       QStringLiteral("h264"), QStringLiteral("pcm_s16le")},
                      {QStringLiteral("720p"), serve("/v720", QStringLiteral("h264.mp4")),
                       serve("/a720", QStringLiteral("aac.m4a")), QStringLiteral("h264"), QStringLiteral("aac")}};
    QList<qint64> soundKept; // bytes of the sound on disk at each request for new links
    connect(engine, &DownloadEngine::requestResolveYoutubeTask, this, [this, &soundKept](qlonglong taskId) {
        const DownloadTask *task = engine->taskById(taskId);
        qint64 sound = 0;
        // Adds up the progress of the sound's segments alone, as the picture has none to count.
        for (const Segment *segment : task->segments)
            sound += segment->isAudio ? segment->downloaded : 0;
        soundKept << sound;
    });

    const qint64 id = engine->addTask(kPage, QStringLiteral("clip.mp4"), dir->path(), true);
    QVERIFY(waitFinished(id, kTimeoutMs));
    QCOMPARE(owner->count(finishedEvent(id, true)), 1);
    QCOMPARE(owner->count(finishedEvent(id, false)), 0);
    // The first resolution, three link refreshes, then the fallback.
    QCOMPARE(soundKept.size(), 5);
    // At the first request the links are not known yet, so nothing can have been fetched.
    QCOMPARE(soundKept.first(), 0);
    // The refreshes kept what the sound had fetched; the fallback let it go.
    QVERIFY(soundKept.at(3) > 0);
    // Entries 1 to 3 are the refreshes. The amount may stand still between two of them but must
    // not shrink, which would mean that the sound had begun again.
    QVERIFY(soundKept.at(1) <= soundKept.at(2) && soundKept.at(2) <= soundKept.at(3));
    // The kept bytes are PCM from 1080p and cannot be continued with the AAC of 720p, so they must
    // be gone before the new links are applied.
    QCOMPARE(soundKept.last(), 0);
    const auto row = stored(id);
    QCOMPARE(row->videoFormatId, QStringLiteral("720p"));
    QCOMPARE(enginetest::fileList(dir->path()), QStringLiteral("clip.mp4"));
    QVERIFY(listing(dir->filePath(QStringLiteral("clip.mp4"))).contains(QStringLiteral("Audio: aac")));
}

// Runs the tests with an event loop but without a GUI. The moc file has to be included at the end
// because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestVideoMerge)
#include "tst_videomerge.moc"
