// The clipper with the real tools: Debian's yt-dlp and ffmpeg cut clips out of a 30 s
// h264/aac video made at test time and served on loopback by the in-tree test server. Its
// picture tells the second it shows (the luma of second n is 16 + 7n), so a clip's first and
// last frames tell where it really starts and ends.

#include "clipcontroller.h"
#include "clipsandbox.h"
#include "testhttpserver.h"
#include "testutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

constexpr int kClipWaitMs = 180000;
const QString kYtDlp = u"/usr/bin/yt-dlp"_s;

struct Probe
{
    QStringList codecs; // "video:h264", "audio:aac", …
    double duration = -1;
};

Probe ffprobe(const QString &path)
{
    QProcess process;
    process.start(u"ffprobe"_s, {u"-v"_s, u"error"_s, u"-show_entries"_s, u"format=duration:stream=codec_type,codec_name"_s,
                                 u"-of"_s, u"json"_s, path});
    Probe probe;
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return probe;
    const QJsonObject root = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    for (const QJsonValue &stream : root.value(u"streams"_s).toArray()) {
        const QJsonObject s = stream.toObject();
        probe.codecs << s.value(u"codec_type"_s).toString() + u':' + s.value(u"codec_name"_s).toString();
    }
    probe.codecs.sort();
    probe.duration = root.value(u"format"_s).toObject().value(u"duration"_s).toString().toDouble();
    return probe;
}

// One shown frame of a video: its time in the file and the second of the source its
// picture shows (luma 16 + 7 per second).
struct Frame
{
    double time = -1;
    double second = -1;
};

// Every shown frame of a video file, read by ffprobe's signalstats; empty when it cannot be read.
QList<Frame> framesOf(const QString &path, const QString &scratch)
{
    // The filter graph names the file: give it one without characters the graph would parse.
    const QString plain = scratch + u"/frames-probe.mp4"_s;
    QFile::remove(plain);
    if (!QFile::copy(path, plain))
        return {};
    QProcess process;
    process.start(u"ffprobe"_s, {u"-v"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s, u"movie="_s + plain + u",signalstats"_s,
                                 u"-show_entries"_s, u"frame=pts_time:frame_tags=lavfi.signalstats.YAVG"_s, u"-of"_s,
                                 u"csv=p=0"_s});
    QList<Frame> frames;
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        return frames;
    for (const QByteArray &line : process.readAllStandardOutput().trimmed().split('\n')) {
        const QList<QByteArray> fields = line.split(',');
        if (fields.size() == 2)
            frames.append({fields.at(0).toDouble(), (fields.at(1).toDouble() - 16.0) / 7.0});
    }
    return frames;
}

// Whether a clip starts on second `from` of the source and shows it up to second `through`
// included, running on for at most a quarter of a second (a cut without re-encoding ends on
// whole packets).
QString cutProblem(const QList<Frame> &frames, double from, double through)
{
    if (frames.isEmpty())
        return u"no frames"_s;
    const Frame &first = frames.first();
    if (first.time > 0.05 || std::abs(first.second - from) > 0.3)
        return u"first frame at %1 s shows second %2"_s.arg(first.time).arg(first.second);
    const double length = through + 1 - from;
    Frame lastInside;
    for (const Frame &frame : frames) {
        if (frame.time < length - 0.02)
            lastInside = frame;
        if (frame.second < from - 0.3 || frame.second > through + 1.3)
            return u"frame at %1 s shows second %2"_s.arg(frame.time).arg(frame.second);
    }
    if (lastInside.time < length - 0.1 || std::abs(lastInside.second - through) > 0.3)
        return u"last frame before %1 s is at %2 s and shows second %3"_s.arg(length).arg(lastInside.time).arg(lastInside.second);
    if (frames.last().time > length + 0.25)
        return u"runs on to %1 s"_s.arg(frames.last().time);
    return QString();
}

// Live processes whose command line mentions `text`, by program name ("ffmpeg", "python3", …).
QStringList processesMentioning(const QString &text)
{
    const QByteArray needle = QFile::encodeName(text);
    QStringList found;
    const QStringList entries = QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric || pid == QCoreApplication::applicationPid())
            continue;
        bool ok = false;
        const QByteArray commandLine = testutil::readFile(u"/proc/%1/cmdline"_s.arg(entry), &ok);
        if (!ok || !commandLine.contains(needle) || processGone(pid))
            continue;
        found << QFileInfo(QFile::decodeName(commandLine.left(commandLine.indexOf('\0')))).fileName();
    }
    found.sort();
    return found;
}

} // namespace

class TestClipRealTools : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    TestHttpServer m_server;
    QUrl m_link;

    QString app() const { return m_root.path() + u"/app"_s; }

    // A controller of this world and how its clips ended.
    struct Clipper
    {
        explicit Clipper(const TestClipRealTools &test)
            : finished(&controller, &ClipController::clipFinished)
            , failed(&controller, &ClipController::clipFailed)
        {
            test.attach(controller);
        }
        // Clips from the test's video and waits for the end: true when it finished.
        bool clip(const QUrl &link, const QString &start, const QString &end, int maxHeight, const QString &out)
        {
            const qsizetype ended = finished.count() + failed.count();
            const qsizetype done = finished.count();
            controller.clip(link.toString(), start, end, maxHeight, u"Talk"_s, out);
            return QTest::qWaitFor([&] { return finished.count() + failed.count() > ended; }, kClipWaitMs)
                && finished.count() > done;
        }
        QString lastFailure() const { return failed.isEmpty() ? QString() : failed.last().at(0).toString(); }
        QString lastFinished() const { return finished.isEmpty() ? QString() : finished.last().at(0).toString(); }

        ClipController controller;
        QSignalSpy finished;
        QSignalSpy failed;
    };

    void attach(ClipController &controller) const
    {
        controller.setExecutableFolder(app());
        controller.setDataFolder(m_root.path() + u"/data"_s);
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(u"TovaroClipTests"_s);
        QCoreApplication::setApplicationName(u"cliprealtools"_s);
        if (!QFileInfo(kYtDlp).isExecutable() || QStandardPaths::findExecutable(u"ffmpeg"_s).isEmpty()
            || QStandardPaths::findExecutable(u"ffprobe"_s).isEmpty()) {
            QSKIP("needs Debian's yt-dlp, ffmpeg and ffprobe (scripts/install-deps.sh)");
        }
        // Loopback only: no proxy may take the requests of yt-dlp or ffmpeg elsewhere.
        for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
            qunsetenv(name);
        qputenv("no_proxy", "127.0.0.1,localhost");
        QVERIFY(m_root.isValid());

        // The tool under its packaged name in the executable's tools folder, whatever PATH holds.
        QVERIFY(QDir().mkpath(app() + u"/tools"_s));
        QVERIFY(QFile::link(kYtDlp, app() + u"/tools/yt-dlp"_s));

        // 30 s, 25 fps, a keyframe every second, h264 and aac, index at the front; second n is
        // a flat grey of luma 16 + 7n.
        const QString video = m_root.path() + u"/talk.mp4"_s;
        QProcess ffmpeg;
        ffmpeg.start(u"ffmpeg"_s, {u"-nostdin"_s, u"-v"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                                   u"color=c=black:size=160x120:rate=25:duration=30,format=yuv420p,"
                                   "geq=lum=16+7*floor(T):cb=128:cr=128"_s,
                                   u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=440:duration=30"_s, u"-c:v"_s,
                                   u"libx264"_s, u"-crf"_s, u"10"_s, u"-g"_s, u"25"_s, u"-keyint_min"_s, u"25"_s,
                                   u"-pix_fmt"_s, u"yuv420p"_s, u"-c:a"_s, u"aac"_s, u"-movflags"_s, u"+faststart"_s,
                                   u"-shortest"_s, video});
        QVERIFY(ffmpeg.waitForFinished(120000));
        QCOMPARE(ffmpeg.exitCode(), 0);
        const Probe source = ffprobe(video);
        QCOMPARE(source.codecs, (QStringList{u"audio:aac"_s, u"video:h264"_s}));
        const QString sourceProblem = cutProblem(framesOf(video, m_root.path()), 0, 29);
        QVERIFY2(sourceProblem.isEmpty(), qPrintable(sourceProblem));

        QVERIFY(m_server.start());
        TestHttpServer::Resource resource;
        resource.content = testutil::readFile(video);
        resource.contentType = "video/mp4";
        m_server.setResource("/talk.mp4", resource);
        m_link = m_server.url("/talk.mp4");
        resource.rateLimit = 12 * 1024; // about 30 s for the whole file
        m_server.setResource("/slow/talk.mp4", resource);
    }

    // 0:05-0:08 as an MP4 (h264 + aac), then as an MP3 of the same title and range beside
    // it: the MP4 stays as it was, both last about 3 s, nothing else is left in the folder.
    void videoThenMp3OfTheSameRange()
    {
        Clipper clipper(*this);
        const QString out = m_root.path() + u"/clips"_s;

        QVERIFY2(clipper.clip(m_link, u"0:05"_s, u"0:08"_s, -1, out), qPrintable(clipper.lastFailure()));
        const QString mp4 = out + u"/Talk [clip 0.05-0.08].mp4"_s;
        QCOMPARE(clipper.lastFinished(), mp4);
        const Probe video = ffprobe(mp4);
        QCOMPARE(video.codecs, (QStringList{u"audio:aac"_s, u"video:h264"_s}));
        QVERIFY2(std::abs(video.duration - 3.0) <= 0.5, qPrintable(QString::number(video.duration)));
        // It starts on second 5 and shows seconds 5 to 7 whole.
        const QString cut = cutProblem(framesOf(mp4, m_root.path()), 5, 7);
        QVERIFY2(cut.isEmpty(), qPrintable(cut));
        const QByteArray mp4Sha = testutil::fileSha256(mp4);

        QVERIFY2(clipper.clip(m_link, u"0:05"_s, u"0:08"_s, 0, out), qPrintable(clipper.lastFailure()));
        const QString mp3 = out + u"/Talk [clip 0.05-0.08].mp3"_s;
        QCOMPARE(clipper.lastFinished(), mp3);
        const Probe audio = ffprobe(mp3);
        QCOMPARE(audio.codecs, QStringList{u"audio:mp3"_s});
        QVERIFY2(std::abs(audio.duration - 3.0) <= 0.5, qPrintable(QString::number(audio.duration)));

        QCOMPARE(testutil::fileSha256(mp4), mp4Sha);
        QCOMPARE(folderEntries(out), (QStringList{u"Talk [clip 0.05-0.08].mp3"_s, u"Talk [clip 0.05-0.08].mp4"_s}));
        QVERIFY(m_server.requestCount("/talk.mp4") > 0);
    }

    // A range past the end of the 30 s video (whose length the information fetch of a direct
    // file does not tell): yt-dlp makes a file in which nothing plays, which is refused and
    // removed. A range that runs past the end is cut where the video ends.
    void rangeBeyondTheEnd()
    {
        Clipper clipper(*this);
        const QString out = m_root.path() + u"/beyond"_s;

        QVERIFY(!clipper.clip(m_link, u"0:40"_s, u"0:45"_s, -1, out));
        QCOMPARE(clipper.lastFailure(), u"The clip came out empty (nothing in it plays), so it was not saved."_s);
        QCOMPARE(folderEntries(out), QStringList());

        QVERIFY2(clipper.clip(m_link, u"0:27"_s, u"0:45"_s, -1, out), qPrintable(clipper.lastFailure()));
        const QString cut = cutProblem(framesOf(clipper.lastFinished(), m_root.path()), 27, 29);
        QVERIFY2(cut.isEmpty(), qPrintable(cut));
        QCOMPARE(folderEntries(out), QStringList{u"Talk [clip 0.27-0.45].mp4"_s});
    }

    // Cancel while yt-dlp's ffmpeg is reading: both end, and the clip's folder goes with them.
    void cancelStopsTheRealFfmpeg()
    {
        ClipController controller;
        attach(controller);
        QSignalSpy failed(&controller, &ClipController::clipFailed);
        QSignalSpy finished(&controller, &ClipController::clipFinished);
        const QString out = m_root.path() + u"/cancelled"_s;
        controller.clip(m_server.url("/slow/talk.mp4").toString(), u"0:01"_s, u"0:19"_s, -1, u"Talk"_s, out);
        QTRY_VERIFY_WITH_TIMEOUT(processesMentioning(out).contains(u"ffmpeg"_s), kClipWaitMs);
        QVERIFY(processesMentioning(out).size() >= 2); // yt-dlp (under its interpreter) and ffmpeg

        controller.cancel();
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, kClipWaitMs);
        QCOMPARE(failed.at(0).at(0).toString(), u"Clip cancelled."_s);
        QTRY_COMPARE_WITH_TIMEOUT(processesMentioning(out), QStringList(), kClipWaitMs);
        QCOMPARE(folderEntries(out), QStringList());
        QCOMPARE(finished.count(), 0);
    }

    // A direct file has a title and a page address but no heights.
    void informationOfADirectFile()
    {
        ClipController controller;
        attach(controller);
        QSignalSpy ready(&controller, &ClipController::infoReady);
        QSignalSpy failed(&controller, &ClipController::infoFailed);
        controller.fetchInfo(m_link.toString());
        QVERIFY(QTest::qWaitFor([&] { return ready.count() + failed.count() >= 1; }, kClipWaitMs));
        QVERIFY2(failed.isEmpty(), qPrintable(failed.isEmpty() ? QString() : failed.at(0).at(0).toString()));
        const QVariantMap info = ready.at(0).at(0).toMap();
        QCOMPARE(info.value(u"title"_s).toString(), u"talk"_s);
        QCOMPARE(info.value(u"url"_s).toString(), m_link.toString());
        QCOMPARE(info.value(u"qualities"_s).toList(), QVariantList());
    }
};

QTEST_MAIN(TestClipRealTools)
#include "tst_cliprealtools.moc"
