// Video downloads whose two streams come from servers with validators of their own (ETag,
// Last-Modified, both or none), from the in-tree server and from nginx: a fresh download, a
// resume after a pause, and a resume after the download driver was killed. Each must end
// with one merged file whose video and audio are exactly the served streams, and nothing
// else in the folder; a resume continues the stored streams instead of fetching them again.

#include "downloadengine.h"
#include "downloadtask.h"
#include "enginetestutil.h"
#include "nginxfixture.h"
#include "testhttpserver.h"
#include "testowner.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

using enginetest::files;
using enginetest::finishedEvent;
using enginetest::recordedBytes;
using enginetest::streamHash;

// The upper limit of one wait for a download to progress, stop or finish. The waits return as soon
// as their condition holds, so the three minutes are spent only by a row that fails.
constexpr int kTimeoutMs = 180000;
// Per connection while the download is to be caught in the middle: both streams take a few
// seconds.
constexpr qint64 kSlowRate = 192 * 1024;

// These paths are also the keys by which checkContinued sorts the recorded requests into video and
// audio, so the two must differ.
const QByteArray kVideoPath = "/v/clip.mp4";
const QByteArray kAudioPath = "/a/clip.m4a";
// The same name as the last segment of kVideoPath. checkResult expects it to be the whole listing
// of the download folder.
const QString kTarget = QStringLiteral("clip.mp4");

// Where a stream is served from and what its answers carry (nginx always sends its own ETag
// and Last-Modified).
struct Source {
    // When set, serve ignores the two fields below and links to the file in nginx instead.
    bool nginx = false;
    // Holds the value with its double quotes, as HTTP writes an entity tag. Left empty for a
    // server that has none.
    QByteArray etag;
    QByteArray lastModified;
};

// Fresh rows are served at full speed. The other two start under the rate cap, so that the stop
// lands while bytes are still missing.
enum class Mode { Fresh, Paused, Killed };

} // namespace

// Lets the data tables carry these types through addColumn and QFETCH. The macro specializes a Qt
// template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Source)
Q_DECLARE_METATYPE(Mode)

class TestVideoStreams : public QObject, public enginetest::EngineFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test runs init and cleanup around each data row, so every row has its own engine and
    // server, while the media made by initTestCase is shared.
    void init();
    void cleanup();

    void validators_data();
    void validators();
    void singleValidatorSidecarResumes_data();
    void singleValidatorSidecarResumes();

private:
    // Empty when the variable is not set, in which case the killed rows are skipped.
    QString fetchProgram() const { return qEnvironmentVariable("TOVARO_FETCH"); }
    QString media(const QString &name) const { return mediaDir.filePath(name); }
    // Serves both streams as the sources say; `slow` caps every connection.
    bool serve(const Source &video, const Source &audio, bool slow);
    // Lifts the cap of the in-tree server (nginx's slow location stays slow).
    void speedUp();
    // The size of both source files together: the yardstick for "a fifth fetched" and for the
    // bytes a resume may still ask for.
    qint64 streamBytes() const
    {
        return QFileInfo(media(QStringLiteral("clip.mp4"))).size() + QFileInfo(media(QStringLiteral("clip.m4a"))).size();
    }
    // A video task of the two links, started in this process.
    qint64 startVideoTask();
    bool waitFinished(qint64 id);
    // Pauses the task once it has fetched a fifth, and waits until it has left memory.
    bool pauseMidway(qint64 id);
    // Verifies the finished file and the folder.
    void checkResult();
    // The stored streams were continued, not fetched again: since the request numbered
    // `first`, no request asked for a byte the sidecar claimed (`claims`, read when the run
    // before stopped), and the answers to them brought no more than the bytes it left missing.
    void checkContinued(qsizetype first, const QList<enginetest::RangeClaim> &claims);

    QTemporaryDir mediaDir;
    // Made anew for each row, so its request record holds nothing from an earlier one.
    std::unique_ptr<TestHttpServer> server;
    // Null unless serve needed it for the current row.
    std::unique_ptr<NginxFixture> nginx;
    // Both links are set by serve, which therefore has to run before startVideoTask or the start
    // of the fetch program.
    QString videoUrl;
    QString audioUrl;
};

void TestVideoStreams::initTestCase()
{
    QVERIFY(mediaDir.isValid());
    QVERIFY(enginetest::makeNoiseVideo(media(QStringLiteral("clip.mp4"))));
    QVERIFY(enginetest::makeNoiseAudio(media(QStringLiteral("clip.m4a"))));
    // The minimum sizes keep the capped download long enough to be caught. At 192 KiB a second, 2
    // MiB over a single connection takes more than ten seconds and 1 MiB more than five.
    QVERIFY(QFileInfo(media(QStringLiteral("clip.mp4"))).size() > 2 * 1048576);
    QVERIFY(QFileInfo(media(QStringLiteral("clip.m4a"))).size() > 1048576);
}

void TestVideoStreams::init()
{
    QVERIFY(setUpEngine());
    server = std::make_unique<TestHttpServer>();
    QVERIFY(server->start());
}

void TestVideoStreams::cleanup()
{
    // The engine goes first, while the servers its tasks connect to still exist.
    tearDownEngine();
    nginx.reset();
    server.reset();
}

bool TestVideoStreams::serve(const Source &video, const Source &audio, bool slow)
{
    if (video.nginx || audio.nginx) {
        // The slow rate is fixed when the fixture is made. Whether a link is capped is decided
        // later, by the location it points to.
        nginx = std::make_unique<NginxFixture>(mediaDir.path(), kSlowRate);
        if (!nginx->start())
            return false;
    }
    // Returns the link for one stream. For the in-tree server it also registers the resource under
    // `path`, so each source is prepared on its own and a row can mix the two servers.
    const auto link = [&](const Source &source, const QByteArray &path, const QString &file) {
        if (source.nginx)
            return nginx->url(slow ? NginxFixture::Location::Limited : NginxFixture::Location::Plain, file).toString();
        TestHttpServer::Resource r;
        r.content = testutil::readFile(media(file));
        r.contentType = file.endsWith(QLatin1String(".mp4")) ? "video/mp4" : "audio/mp4";
        r.etag = source.etag;
        r.lastModified = source.lastModified;
        // Zero means no cap, which is also what speedUp sets.
        r.rateLimit = slow ? kSlowRate : 0;
        server->setResource(path, r);
        return server->url(path).toString();
    };
    videoUrl = link(video, kVideoPath, QStringLiteral("clip.mp4"));
    audioUrl = link(audio, kAudioPath, QStringLiteral("clip.m4a"));
    return true;
}

void TestVideoStreams::speedUp()
{
    // Only the rate changes. Content and validators stay as they were, so the resume meets the
    // same resource the first run saw.
    for (const QByteArray &path : {kVideoPath, kAudioPath})
        server->updateResource(path, [](TestHttpServer::Resource &r) { r.rateLimit = 0; });
}

qint64 TestVideoStreams::startVideoTask()
{
    const qint64 id = engine->addTask(videoUrl, QString(), dir->path(), false);
    DownloadTask *task = engine->taskById(id);
    // The audio link and the two temporary paths are filled in between addTask and startTask, so
    // that the task starts as a video download with two streams. For clip.mp4 the temporary files
    // are clip.mp4.video and clip.mp4.audio.
    task->isVideoDownload = true;
    task->audioUrl = audioUrl;
    task->audioCodec = QStringLiteral("aac");
    task->tempVideoPath = task->fullPath() + QStringLiteral(".video");
    task->tempAudioPath = task->fullPath() + QStringLiteral(".audio");
    // Stores the fields set above. After a pause the engine no longer holds this object, so a
    // resume cannot rely on it.
    owner->store(*task);
    engine->startTask(id);
    return id;
}

bool TestVideoStreams::waitFinished(qint64 id)
{
    const QString yes = finishedEvent(id, true);
    const QString no = finishedEvent(id, false);
    // Waits for either outcome, so a failed download ends the wait at once instead of using up the
    // timeout.
    const bool ended =
        QTest::qWaitFor([&] { return owner->events.contains(yes) || owner->events.contains(no); }, kTimeoutMs);
    if (!ended || !owner->events.contains(yes)) {
        // The caller owns the returned row, which may be null; its error message tells why the
        // task did not complete.
        const std::unique_ptr<DownloadTask> row(owner->stored(id));
        qWarning() << "task" << id << "did not complete:" << (row ? row->errorMessage : QStringLiteral("no row"));
        return false;
    }
    return true;
}

bool TestVideoStreams::pauseMidway(qint64 id)
{
    // For streams of 2 MiB and 1 MiB this is 3145728 / 5 = 629145 bytes, counted over both streams
    // together.
    const qint64 fifth = streamBytes() / 5;
    const bool reached = QTest::qWaitFor(
        [&] {
            // The task is looked up again on each poll, because it can leave memory between two of
            // them. A missing task ends the wait and is reported below.
            const DownloadTask *task = engine->taskById(id);
            return !task || task->downloadedBytes >= fifth;
        },
        kTimeoutMs);
    const DownloadTask *task = engine->taskById(id);
    // Merging is ruled out although it may count as running: by then both streams are complete and
    // there would be nothing left to continue.
    if (!reached || !task || !DownloadTask::isRunningStatus(task->status) || task->status == DownloadTask::Merging) {
        qWarning() << "task" << id << "was not downloading at a fifth; events:" << owner->eventsOf(id);
        return false;
    }
    engine->pauseTask(id);
    // Left memory, and the stop's durable step is on disk, as it is by the time a user resumes.
    return QTest::qWaitFor([&] { return !engine->taskById(id); }, kTimeoutMs) && engine->waitForDiskIdle(kTimeoutMs);
}

void TestVideoStreams::checkResult()
{
    const QString target = dir->filePath(kTarget);
    // Compares the listing of the whole folder, so a leftover sidecar or temporary stream fails
    // here as well as a missing target.
    QCOMPARE(enginetest::fileList(dir->path()), kTarget);
    const QString video = streamHash(media(QStringLiteral("clip.mp4")), "v");
    const QString audio = streamHash(media(QStringLiteral("clip.m4a")), "a");
    // Without this, a hash that failed on both the source and the target would compare equal as
    // two empty strings.
    QVERIFY(!video.isEmpty() && !audio.isEmpty());
    QCOMPARE(streamHash(target, "v"), video);
    QCOMPARE(streamHash(target, "a"), audio);
}

void TestVideoStreams::checkContinued(qsizetype first, const QList<enginetest::RangeClaim> &claims)
{
    // With nothing claimed, fetching everything again would satisfy the checks below, so such a
    // run must not pass.
    QVERIFY(enginetest::claimedBytes(claims) > 0);
    const QList<TestHttpServer::RequestRecord> run = server->requests().mid(first);
    qint64 answered = 0;
    // Each stream is checked against its own claims, since the byte offsets of both files start at
    // zero and would be confused otherwise.
    for (const bool audio : {false, true}) {
        QList<TestHttpServer::RequestRecord> stream;
        for (const TestHttpServer::RequestRecord &record : run) {
            if (record.path == (audio ? kAudioPath : kVideoPath))
                stream.append(record);
        }
        // An empty result means no request touched a claimed byte. Comparing with an empty string
        // makes a failure print the returned text.
        QCOMPARE(enginetest::requestForClaimedBytes(stream, claims, audio), QString());
        for (const TestHttpServer::RequestRecord &record : stream)
            answered += record.bodyBytesSent;
    }
    // With 3000000 bytes in all and 700000 claimed, the answers may bring at most 2300000. A full
    // fetch of either stream on top of that goes over the limit.
    const qint64 missing = streamBytes() - enginetest::claimedBytes(claims);
    QVERIFY2(answered <= missing, qPrintable(QStringLiteral("%1 bytes answered for %2 missing").arg(answered).arg(missing)));
}

void TestVideoStreams::validators_data()
{
    QTest::addColumn<Source>("video");
    QTest::addColumn<Source>("audio");
    QTest::addColumn<Mode>("mode");

    // The two dates differ, so a validator of one stream cannot pass for that of the other. The
    // row with one ETag on both covers the opposite case.
    const QByteArray monday = "Mon, 06 Jan 2025 10:00:00 GMT";
    const QByteArray tuesday = "Tue, 07 Jan 2025 11:30:00 GMT";
    const Source none;
    const Source nginx{true, {}, {}};
    const struct {
        const char *name;
        Source video;
        Source audio;
    } cases[] = {
        {"no validators", none, none},
        {"ETag on the video", {false, "\"video-1\"", {}}, none},
        {"ETag on the audio", none, {false, "\"audio-1\"", {}}},
        {"one ETag on both", {false, "\"same\"", {}}, {false, "\"same\"", {}}},
        {"an ETag of its own on each", {false, "\"video-1\"", monday}, {false, "\"audio-1\"", tuesday}},
        {"Last-Modified on both", {false, {}, monday}, {false, {}, tuesday}},
        {"nginx serves both", nginx, nginx},
        {"nginx serves the video", nginx, none},
        {"nginx serves the audio", none, nginx},
    };
    const struct {
        const char *name;
        Mode mode;
    } modes[] = {{"fresh", Mode::Fresh}, {"paused", Mode::Paused}, {"killed", Mode::Killed}};
    // Nine server setups times three modes give 27 rows, named like "ETag on the video, paused".
    for (const auto &c : cases) {
        for (const auto &m : modes)
            QTest::addRow("%s, %s", c.name, m.name) << c.video << c.audio << m.mode;
    }
}

void TestVideoStreams::validators()
{
    QFETCH(Source, video);
    QFETCH(Source, audio);
    QFETCH(Mode, mode);
    if ((video.nginx || audio.nginx) && !NginxFixture::isAvailable())
        QSKIP("nginx is not installed");
    if (mode == Mode::Killed && (fetchProgram().isEmpty() || !QFileInfo(fetchProgram()).isExecutable()))
        QSKIP("TOVARO_FETCH does not name the tovaro-fetch program");
    QVERIFY2(serve(video, audio, mode != Mode::Fresh), nginx ? qPrintable(nginx->errorString()) : "");
    // Only the in-tree server records its requests. Rows with nginx are judged by the finished
    // file and the folder alone.
    const bool inTreeOnly = !video.nginx && !audio.nginx;
    const QString target = dir->filePath(kTarget);

    if (mode == Mode::Fresh) {
        QVERIFY(waitFinished(startVideoTask()));
    } else if (mode == Mode::Paused) {
        const qint64 id = startVideoTask();
        QVERIFY(pauseMidway(id));
        // The order matters: the cap is lifted after the stop, and the claims and the request
        // count are taken before the resume, which adds requests and changes what is stored.
        speedUp();
        const QList<enginetest::RangeClaim> claims = enginetest::sidecarClaims(target + QStringLiteral(".part.meta"));
        const qsizetype first = server->requests().size();
        engine->resumeTask(id);
        QVERIFY(waitFinished(id));
        if (inTreeOnly)
            checkContinued(first, claims);
    } else {
        // A folder of its own, so the program's state does not show up in the folder checkResult
        // lists. Both runs share it, which is how the second one can find the first.
        QTemporaryDir state;
        QVERIFY(state.isValid());
        QProcess fetch;
        fetch.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        fetch.start(fetchProgram(), {QStringLiteral("--state"), state.path(), QStringLiteral("--audio"),
                                     audioUrl + QStringLiteral("|codec=aac"), videoUrl, dir->path()});
        QVERIFY(fetch.waitForStarted(testutil::kEventTimeoutMs));
        const qint64 fifth = streamBytes() / 5;
        const bool reached = QTest::qWaitFor(
            [&] {
                // Progress of the other process is read from its sidecar on disk. The second
                // condition stops the wait early if the program ends by itself.
                return recordedBytes(target + QStringLiteral(".part.meta"), "downloaded") >= fifth
                    || fetch.state() == QProcess::NotRunning;
            },
            kTimeoutMs);
        QVERIFY2(reached && fetch.state() == QProcess::Running, "the download ended before its kill");
        // The program gets no chance to save anything more, so the resume has just what was
        // already on disk.
        fetch.kill();
        QVERIFY(fetch.waitForFinished(testutil::kEventTimeoutMs));
        // Confirms that the kill ended the program and that it had not exited by itself just
        // before.
        QCOMPARE(fetch.exitStatus(), QProcess::CrashExit);
        QVERIFY(!QFileInfo::exists(target));

        speedUp();
        // Read once the process is gone, so the sidecar can no longer change under the reader.
        const QList<enginetest::RangeClaim> claims = enginetest::sidecarClaims(target + QStringLiteral(".part.meta"));
        const qsizetype first = server->requests().size();
        QProcess resume;
        resume.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The audio link is not passed again; the second run is given only the state folder, the
        // video link and the target folder.
        resume.start(fetchProgram(),
                     {QStringLiteral("--state"), state.path(), QStringLiteral("--resume"), videoUrl, dir->path()});
        QVERIFY(resume.waitForStarted(testutil::kEventTimeoutMs));
        QVERIFY(resume.waitForFinished(kTimeoutMs));
        QCOMPARE(resume.exitStatus(), QProcess::NormalExit);
        QCOMPARE(resume.exitCode(), 0);
        // The last line of the output must be the path of the finished file. Trimming comes first,
        // because a trailing newline would make the last section empty.
        QCOMPARE(QString::fromLocal8Bit(resume.readAllStandardOutput()).trimmed().section(QLatin1Char('\n'), -1),
                 target);
        if (inTreeOnly)
            checkContinued(first, claims);
    }
    checkResult();
}

void TestVideoStreams::singleValidatorSidecarResumes_data()
{
    QTest::addColumn<Source>("video");
    QTest::addColumn<Source>("audio");
    QTest::addColumn<QByteArray>("recorded"); // the one validator an older sidecar kept

    // The recorded validator is the video's here and the audio's in the next row, so in each row
    // it fits just one of the two streams.
    QTest::newRow("the video's") << Source{false, "\"video-1\"", {}} << Source{false, "\"audio-1\"", {}}
                                 << QByteArray("\"video-1\"");
    QTest::newRow("the audio's (the video had none)")
        << Source{} << Source{false, "\"audio-1\"", {}} << QByteArray("\"audio-1\"");
}

void TestVideoStreams::singleValidatorSidecarResumes()
{
    QFETCH(Source, video);
    QFETCH(Source, audio);
    QFETCH(QByteArray, recorded);
    QVERIFY(serve(video, audio, true));
    const qint64 id = startVideoTask();
    QVERIFY(pauseMidway(id));

    // The sidecar as it was written before each stream kept its own validator.
    const QString sidecar = dir->filePath(kTarget + QStringLiteral(".part.meta"));
    QJsonObject object = QJsonDocument::fromJson(testutil::readFile(sidecar)).object();
    // Makes sure the sidecar has the key this test removes. A missing or unreadable sidecar gives
    // an empty object and fails here too.
    QVERIFY(object.contains(QStringLiteral("audioHttpValidator")));
    object.remove(QStringLiteral("audioHttpValidator"));
    object.insert(QStringLiteral("httpValidator"), QString::fromLatin1(recorded));
    // The rewrite is possible here because pauseMidway has waited for the task to leave memory and
    // for the disk to be idle.
    QVERIFY(testutil::writeFile(sidecar, QJsonDocument(object).toJson(QJsonDocument::Compact)));

    speedUp();
    // Only validators were edited, so the claims are still those of the paused run.
    const QList<enginetest::RangeClaim> claims = enginetest::sidecarClaims(sidecar);
    const qsizetype first = server->requests().size();
    engine->resumeTask(id);
    QVERIFY(waitFinished(id));
    checkContinued(first, claims);
    checkResult();
}

// Runs with a QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestVideoStreams)
#include "tst_videostreams.moc"
