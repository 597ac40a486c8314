// Video pages through the controller: the extractor's jobs and their signals, downloads from
// resolved stream links, and the stream resolution of video tasks on the real engine. The
// extractor is the stand-in of the orchestration tests at the data-location candidate of the
// private home; every stream it offers lives on the in-tree test server.

#include "appcontroller.h"
#include "apptestutil.h"
#include "database.h"
#include "downloadengine.h"
#include "downloadtask.h"
#include "extractor.h"
#include "extractorrunner.h"
#include "extractorstub.h"
#include "tasktestutil.h"
#include "testhttpserver.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

#include <sys/types.h>

namespace {

// Stem of most page links here. The text after "v=" names the reply the stub gives: either one it
// knows itself, such as "canned" or "hang", or one a case has stored beforehand with writeReply().
const QString kPage = QStringLiteral("https://www.youtube.com/watch?v=");

// What the task looked like when the reply was applied (before the engine took it back).
struct Applied {
    // Set with the first snapshot and checked before each later one, so the values stay those of
    // the first applied reply. The cases wait on it before they compare the other fields.
    bool seen = false;
    QString url;
    QString audioUrl;
    QString filename;
    QString videoFormatId;
    bool isVideoDownload = false;
    // The -1 here and in `segments` means "not recorded", so an expected 0 cannot pass by accident
    // when no reply was applied.
    qint64 downloadedBytes = -1;
    qsizetype segments = -1;
    bool reprobe = false;
    // Whether the ".part" file was on disk at the moment of the snapshot. Asking later would be
    // too late, since the engine goes on working with the task.
    bool partKept = false;
    QVariant duration;
    QVariant videoCodec;
};

// Signal 0 delivers nothing and just asks whether the process can be signalled. The test for a
// positive id is needed: kill() takes 0 as the caller's own process group and negative numbers as
// other groups, and hangPid() gives 0 when there is no file. A child that has ended but is not yet
// reaped still counts as alive, so callers poll for the end.
bool processAlive(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

// Real ffmpeg; its messages (where a file's streams are listed) in `messages`.
bool runFfmpeg(const QStringList &arguments, QString *messages = nullptr)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), arguments);
    // False both when ffmpeg cannot be started and when two minutes pass. The messages are read
    // either way, so that a failed check can print them.
    const bool done = process.waitForFinished(120000);
    if (messages)
        *messages = QString::fromUtf8(process.readAllStandardError());
    // The exit code has a meaning after a normal exit alone, so the exit status is tested before
    // it.
    return done && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, with init() and cleanup() around
// each case and each data row. Controller, folders and the snapshot are new every time; the server
// is shared. A typical resolution case stores a reply with writeReply(), makes a paused task with
// videoTask(), calls watchApply(), starts the task in the engine, waits for m_applied.seen and
// compares the snapshot.
class VideoTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // The extractor's jobs
    void extractionAnswersWithItsSignals_data();
    void extractionAnswersWithItsSignals();
    void updateAndSubtitlesAnswer();
    void aStubThatCannotStartEndsEveryJob();
    void automaticUpdateRunsOncePerWeek();
    void subtitlesFollowAFinishedVideoPage();

    // Downloads from resolved links
    void resolvedStreamsBecomeADownload();

    // Stream resolution
    void theWantedFormatIsChosen_data();
    void theWantedFormatIsChosen();
    void theSuffixFollowsTheStream_data();
    void theSuffixFollowsTheStream();
    void newLinksNeverMixWithOldData_data();
    void newLinksNeverMixWithOldData();
    void aFailedResolutionFailsTheTask_data();
    void aFailedResolutionFailsTheTask();
    void pauseStopsTheExtractor();
    void onlyTheLatestRequestIsApplied();
    void aLateReplyNeverRestartsATask();
    void aResolvedTaskDownloadsItsStream();
    void separateStreamsEndAsOneMergedFile();
    void aQueuedTaskThatCannotResolveLetsTheNextStart();

private:
    // Where the stub's files are found: the stored replies, its call log calls.log and the process
    // id in hang.pid.
    QString dataFolder() const { return m_controller->extractorRunner()->dataFolder(); }
    // Cases take away this file's execute permission or delete it to make the extractor fail;
    // init() puts it back for the next one.
    QString stubPath() const { return dataFolder() + QStringLiteral("/tools/extractor"); }
    // Writes the stub's answer for the page "…?v=<name>".
    void writeReply(const QString &name, const QJsonObject &reply);
    static QJsonObject format(const QString &quality, const QString &videoUrl, const QString &audioUrl = QString(),
                              const QString &ext = QStringLiteral("mp4"), const QString &videoCodec = QString());
    // A paused task of the page, live in the engine, saved in the folder of the test.
    DownloadTask *videoTask(qint64 id, const QString &page, const QString &name = QStringLiteral("clip.mp4"));
    // Records the task as the reply left it.
    void watchApply(qint64 id);
    // Process id left by the stub on the page "hang", or 0 as long as there is none to read.
    qint64 hangPid() const;

    std::unique_ptr<AppController> m_controller;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QTemporaryDir> m_appFolder;
    TestHttpServer m_server;
    // Filled by the connection of watchApply() and emptied by init().
    Applied m_applied;
};

void VideoTest::initTestCase()
{
    apptest::prepareProcess();
    QVERIFY(m_server.start());
    // Four small streams, /f0 to /f3. A format at position i of a reply gets the address /f<i>, so
    // the address a task ends up with tells which format was chosen.
    for (int i = 0; i < 4; ++i)
        m_server.setGenerated(QByteArray("/f") + QByteArray::number(i), 40000, quint64(i + 1));
    // The stream for cases that let a download run to its end; its 300000 bytes are what they
    // compare the finished file with.
    m_server.setGenerated(QByteArrayLiteral("/full.bin"), 300000, 9);
}

void VideoTest::init()
{
    // Comes before the controller is made, so that the new controller starts from the cleared
    // state.
    apptest::clearState();
    m_dir = std::make_unique<QTemporaryDir>();
    m_appFolder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid() && m_appFolder->isValid());
    m_controller = apptest::makeController();
    // Without the pledge startVideoDownload() adds no task, as resolvedStreamsBecomeADownload()
    // shows.
    m_controller->setPledgeAccepted(true);
    // The program's own folder holds the real extractor: the stand-in is found instead.
    m_controller->extractorRunner()->setApplicationFolder(m_appFolder->path());
    // Installed anew for each case, because some cases remove the stub or make it impossible to
    // run.
    QVERIFY(extractorstub::install(stubPath()));
    // A `seen` left over from the case before would end the next wait at once, with the old
    // values.
    m_applied = Applied();
}

void VideoTest::cleanup()
{
    // The controller goes first, while the folders its tasks write to still exist. The order of
    // the members does not give this, since one VideoTest object lives through all cases.
    m_controller.reset();
    m_dir.reset();
    m_appFolder.reset();
}

// The reply is one line of JSON in "<name>.json" in the data folder, replacing an earlier one of
// that name. A QVERIFY that fails in here leaves this helper alone: the failure is recorded, but
// the calling case runs on.
void VideoTest::writeReply(const QString &name, const QJsonObject &reply)
{
    QFile file(dataFolder() + QLatin1Char('/') + name + QStringLiteral(".json"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n');
}

// Builds one entry for the "formats" array of a reply. Links left out are written as empty
// strings, not omitted. An entry without an audio link stands for a single stream, and the task is
// then expected to lose isVideoDownload. The audio codec is the same in all entries, even in those
// without an audio link.
QJsonObject VideoTest::format(const QString &quality, const QString &videoUrl, const QString &audioUrl,
                              const QString &ext, const QString &videoCodec)
{
    return QJsonObject{{QStringLiteral("quality"), quality},     {QStringLiteral("video_url"), videoUrl},
                       {QStringLiteral("audio_url"), audioUrl},  {QStringLiteral("audio_codec"), QStringLiteral("mp4a.40.2")},
                       {QStringLiteral("video_codec"), videoCodec}, {QStringLiteral("ext"), ext}};
}

// Both `url` and `originalUrl` start as the page; applying a reply puts the stream link into
// `url`. The result may be null, so callers verify it before use. Wanted format, kept bytes and
// the like are set by the caller before it starts the task.
DownloadTask *VideoTest::videoTask(qint64 id, const QString &page, const QString &name)
{
    tasktest::NewTask fields;
    fields.id = id;
    fields.url = page;
    fields.name = name;
    fields.folder = m_dir->path();
    DownloadTask *task = tasktest::live(m_controller.get(), fields);
    if (task)
        task->originalUrl = page;
    return task;
}

// Call this before the step that leads to the reply, or the moment is missed. The controller is
// both sender and context, so the connection ends when cleanup() destroys it.
void VideoTest::watchApply(qint64 id)
{
    connect(m_controller.get(), &AppController::tasksChanged, m_controller.get(), [this, id] {
        // Looked up by id at each signal instead of keeping a pointer, so a task the engine has
        // dropped is simply skipped.
        const DownloadTask *task = m_controller->engine()->taskById(id);
        // Queued together with "dm_resolved" is the short state between the applied reply and the
        // engine's next step. Afterwards the engine changes status, bytes and segments itself, and
        // the values the cases compare would be lost.
        if (!task || m_applied.seen || task->status != DownloadTask::Queued || !task->property("dm_resolved").toBool())
            return;
        m_applied.seen = true;
        m_applied.url = task->url;
        m_applied.audioUrl = task->audioUrl;
        m_applied.filename = task->filename;
        m_applied.videoFormatId = task->videoFormatId;
        m_applied.isVideoDownload = task->isVideoDownload;
        m_applied.downloadedBytes = task->downloadedBytes;
        m_applied.segments = task->segments.size();
        m_applied.reprobe = task->property("dm_reprobe_on_resume").toBool();
        m_applied.partKept = QFile::exists(task->fullPath() + QStringLiteral(".part"));
        // Dynamic properties are kept as QVariant, so one that was never set stays invalid instead
        // of turning into 0 or an empty text.
        m_applied.duration = task->property("duration");
        m_applied.videoCodec = task->property("videoCodec");
    });
}

qint64 VideoTest::hangPid() const
{
    QFile file(dataFolder() + QStringLiteral("/hang.pid"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // An empty file, or one without a number, gives 0 as well, so waiting for a value above 0 also
    // covers a file that exists but is not yet written.
    return file.readAll().trimmed().toLongLong();
}

// ---- the extractor's jobs ------------------------------------------------------------------------

void VideoTest::extractionAnswersWithItsSignals_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("expected"); // the metadata's "url", or the error text

    QTest::newRow("canned") << kPage + QStringLiteral("canned") << true
                            << QStringLiteral("https://www.youtube.com/watch?v=canned");
    // Blanks around the link are expected to be cut, and the link without them is what the
    // metadata must carry as its "url".
    QTest::newRow("url filled in") << QStringLiteral("  https://youtu.be/x?v=nourl ") << true
                                   << QStringLiteral("https://youtu.be/x?v=nourl");
    QTest::newRow("failure text") << kPage + QStringLiteral("fail") << false << QStringLiteral("Video unavailable");
    // When the error in the reply is not a text, a general message takes its place.
    QTest::newRow("error not a text") << kPage + QStringLiteral("error5") << false << QStringLiteral("Extraction failed.");
    QTest::newRow("not JSON") << kPage + QStringLiteral("garbage") << false
                              << QStringLiteral("Failed to parse extractor output.");
    QTest::newRow("crash") << kPage + QStringLiteral("crash") << false << QStringLiteral("Extractor process crashed.");
    QTest::newRow("file only") << kPage + QStringLiteral("fileonly") << true << kPage + QStringLiteral("fileonly");
    // The name "canned" would be answered on an accepted host, so the host alone accounts for the
    // refusal.
    QTest::newRow("other host") << QStringLiteral("https://example.com/watch?v=canned") << false
                                << QStringLiteral("Unsupported or invalid URL.");
    // Apart from the dash this is the link of the first row. A program that gets such an argument
    // could read it as an option, so it has to be refused before any process is started.
    QTest::newRow("leading dash") << QStringLiteral("-https://www.youtube.com/watch?v=canned") << false
                                  << QStringLiteral("Unsupported or invalid URL.");
}

void VideoTest::extractionAnswersWithItsSignals()
{
    QFETCH(QString, url);
    QFETCH(bool, ok);
    QFETCH(QString, expected);

    // The spies exist before the call because the start signal is expected during the call itself,
    // with no event loop in between. It is expected once for refused links too.
    QSignalSpy started(m_controller.get(), &AppController::videoExtractionStarted);
    QSignalSpy completed(m_controller.get(), &AppController::videoExtractionCompleted);
    QSignalSpy failed(m_controller.get(), &AppController::videoExtractionFailed);
    m_controller->startVideoExtraction(url, QStringLiteral("a=b"));
    QCOMPARE(started.count(), 1);
    // Waiting for the sum ends at the first answer of either kind. The next check then tells which
    // one it was, so a wrong answer fails at once instead of running into the time limit.
    QTRY_COMPARE_WITH_TIMEOUT(completed.count() + failed.count(), 1, testutil::kEventTimeoutMs);
    QCOMPARE(completed.count(), ok ? 1 : 0);
    if (ok)
        QCOMPARE(completed.first().first().toMap().value(QStringLiteral("url")).toString(), expected);
    else
        QCOMPARE(failed.first().first().toString(), expected);
    // The link test keeps the extractor from ever seeing a refused link.
    if (expected == QStringLiteral("Unsupported or invalid URL."))
        QVERIFY(!QFile::exists(dataFolder() + QStringLiteral("/calls.log")));
    // However the job ended, no output file may stay behind in the data folder.
    QCOMPARE(QDir(dataFolder()).entryList({QStringLiteral("extractor_output_*")}, QDir::Files), QStringList());
}

void VideoTest::updateAndSubtitlesAnswer()
{
    QSignalSpy updated(m_controller.get(), &AppController::ytDlpUpdateCompleted);
    m_controller->updateYtDlp();
    QTRY_COMPARE_WITH_TIMEOUT(updated.count(), 1, testutil::kEventTimeoutMs);
    QCOMPARE(updated.first().at(0).toBool(), true);
    QCOMPARE(updated.first().at(1).toString(), QStringLiteral("yt-dlp 2023.03.04 is installed"));

    QSignalSpy subtitles(m_controller.get(), &AppController::subtitlesDownloaded);
    const QString base = m_dir->filePath(QStringLiteral("clip"));
    m_controller->fetchSubtitles(kPage + QStringLiteral("subs"), QStringLiteral("en,ar"), base);
    QTRY_COMPARE_WITH_TIMEOUT(subtitles.count(), 1, testutil::kEventTimeoutMs);
    QCOMPARE(subtitles.first().at(0).toBool(), true);
    // The empty second entry belongs to the expected list: a result with just the one file name
    // would not be equal.
    QCOMPARE(subtitles.first().at(1).toStringList(), (QStringList{base + QStringLiteral(".en.vtt"), QString()}));
    QCOMPARE(subtitles.first().at(2).toString(), QString());

    // Cleared so that the count of 1 below belongs to the second request. That count is compared
    // right after the call, so a refused link has to be answered before fetchSubtitles() returns.
    subtitles.clear();
    m_controller->fetchSubtitles(QStringLiteral("file:///etc/passwd"), QStringLiteral("en"), base);
    QCOMPARE(subtitles.count(), 1);
    QCOMPARE(subtitles.first().at(0).toBool(), false);
    QCOMPARE(subtitles.first().at(1).toStringList(), QStringList());
    QCOMPARE(subtitles.first().at(2).toString(), QStringLiteral("Unsupported or invalid URL."));
}

void VideoTest::aStubThatCannotStartEndsEveryJob()
{
    // The stub stays in place but may not be executed, so it is found and then fails to start.
    // That differs from a missing stub, which has its own error text in
    // aFailedResolutionFailsTheTask().
    QVERIFY(QFile::setPermissions(stubPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));

    QSignalSpy failed(m_controller.get(), &AppController::videoExtractionFailed);
    QSignalSpy updated(m_controller.get(), &AppController::ytDlpUpdateCompleted);
    QSignalSpy subtitles(m_controller.get(), &AppController::subtitlesDownloaded);
    m_controller->startVideoExtraction(kPage + QStringLiteral("canned"));
    m_controller->updateYtDlp();
    m_controller->fetchSubtitles(kPage + QStringLiteral("subs"), QStringLiteral("en"), m_dir->filePath(QStringLiteral("x")));
    // The three jobs run side by side and may end in any order, so the wait is for their sum; the
    // texts are compared afterwards, signal by signal. A failed start is reported with the same
    // words as a crash.
    QTRY_COMPARE_WITH_TIMEOUT(failed.count() + updated.count() + subtitles.count(), 3, testutil::kEventTimeoutMs);
    QCOMPARE(failed.first().first().toString(), QStringLiteral("Extractor process crashed."));
    QCOMPARE(updated.first().at(0).toBool(), false);
    QCOMPARE(updated.first().at(1).toString(), QStringLiteral("Extractor process crashed."));
    QCOMPARE(subtitles.first().at(2).toString(), QStringLiteral("Subtitle process crashed."));
    // Each reported once.
    QTest::qWait(100);
    QCOMPARE(failed.count() + updated.count() + subtitles.count(), 3);
    // A job that ended without ever starting must also leave the runner's count.
    QCOMPARE(m_controller->extractorRunner()->runningJobs(), 0);
}

void VideoTest::automaticUpdateRunsOncePerWeek()
{
    // A fixed clock makes both sides of the limit exact to the millisecond; with the real time the
    // first check could slip over it.
    const qint64 now = 1800000000000;
    m_controller->extractorRunner()->setClock([now] { return now; });
    const QString key = extractorLastUpdateKey();
    QSignalSpy updated(m_controller.get(), &AppController::ytDlpUpdateCompleted);

    // One millisecond short of the interval: now minus the stored time is the interval less 1, so
    // nothing may start and the stored time must stay as it is.
    QSettings().setValue(key, now - ExtractorAutoUpdateIntervalMs + 1);
    m_controller->autoUpdateYtDlpIfDue();
    QCOMPARE(m_controller->extractorRunner()->runningJobs(), 0);
    QCOMPARE(QSettings().value(key).toLongLong(), now - ExtractorAutoUpdateIntervalMs + 1);

    // Exactly one interval has passed, which already counts as due.
    QSettings().setValue(key, now - ExtractorAutoUpdateIntervalMs);
    m_controller->autoUpdateYtDlpIfDue();
    // Compared before the event loop runs again, so the time is stored when the update starts and
    // not when it succeeds.
    QCOMPARE(QSettings().value(key).toLongLong(), now);
    QTRY_COMPARE_WITH_TIMEOUT(updated.count(), 1, testutil::kEventTimeoutMs);
    QVERIFY(updated.first().at(0).toBool());

    // Stamped now: the next call waits another week.
    m_controller->autoUpdateYtDlpIfDue();
    QCOMPARE(m_controller->extractorRunner()->runningJobs(), 0);
}

void VideoTest::subtitlesFollowAFinishedVideoPage()
{
    m_controller->setDownloadSubtitles(true);
    m_controller->setSubtitleLanguage(QStringLiteral("ar"));
    // Two dots in the name show that the last suffix alone is cut: "My clip.v2.mp4" gives the base
    // "My clip.v2", not "My clip".
    DownloadTask *task = videoTask(41, kPage + QStringLiteral("subs"), QStringLiteral("My clip.v2.mp4"));
    QVERIFY(task);
    QSignalSpy subtitles(m_controller.get(), &AppController::subtitlesDownloaded);
    // The engine's word that the video is done.
    emit m_controller->engine()->taskFinished(41, true);
    QTRY_COMPARE_WITH_TIMEOUT(subtitles.count(), 1, testutil::kEventTimeoutMs);
    // The stub names an ".en.vtt" file although "ar" was asked for, so the language cannot be
    // checked here; the call log below does that.
    QCOMPARE(subtitles.first().at(1).toStringList().value(0),
             m_dir->filePath(QStringLiteral("My clip.v2")) + QStringLiteral(".en.vtt"));
    QFile log(dataFolder() + QStringLiteral("/calls.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    // The whole log is compared, so besides the arguments this proves that the extractor was
    // called once and for nothing else.
    QCOMPARE(QString::fromUtf8(log.readAll()).trimmed(),
             QStringLiteral("--subs %1 ar %2").arg(kPage + QStringLiteral("subs"), m_dir->filePath(QStringLiteral("My clip.v2"))));
}

// ---- downloads from resolved links -------------------------------------------------------------

void VideoTest::resolvedStreamsBecomeADownload()
{
    DownloadEngine *engine = m_controller->engine();
    const QString video = m_server.url("/f0").toString();
    const QString audio = m_server.url("/f1").toString();

    m_controller->setPledgeAccepted(false);
    m_controller->startVideoDownload(QStringLiteral("Clip"), video, audio, QStringLiteral("mp4"), m_dir->path(), QString());
    // Without the pledge the call must leave the engine without a task.
    QCOMPARE(engine->liveTasks().size(), 0);
    m_controller->setPledgeAccepted(true);

    // A title naming other folders stays a name in the chosen folder, without the characters
    // that reorder text on screen; the codec rides on the audio link.
    m_controller->startVideoDownload(QStringLiteral("  ../../ev\u202Eil\u2067  "), video, audio + QStringLiteral("|codec=opus"),
                                     QStringLiteral("webm"), m_dir->path(), QStringLiteral("k=v"));
    QCOMPARE(engine->liveTasks().size(), 1);
    const DownloadTask *task = engine->liveTasks().first();
    // The name check alone would miss a task that was placed in another folder, so the folder is
    // compared too.
    QCOMPARE(QFileInfo(task->fullPath()).absolutePath(), QFileInfo(m_dir->path()).absoluteFilePath());
    QCOMPARE(task->filename, QStringLiteral("evil.webm"));
    QCOMPARE(task->url, video);
    // The part from "|" on is cut from the link and read as the codec; left on, it would be
    // requested from the server.
    QCOMPARE(task->audioUrl, audio);
    QCOMPARE(task->audioCodec, QStringLiteral("opus"));
    QVERIFY(task->isVideoDownload);
    // With two streams each one gets its own temporary file next to the final name, so that they
    // cannot write over each other.
    QCOMPARE(task->tempVideoPath, task->fullPath() + QStringLiteral(".video"));
    QCOMPARE(task->tempAudioPath, task->fullPath() + QStringLiteral(".audio"));
    // The task is in the database right after the call, before any of its data has to arrive.
    QVERIFY(tasktest::stored(m_controller.get(), task->id));

    // One stream: an ordinary download named after the title, or "video".
    m_controller->startVideoDownload(QStringLiteral("   "), m_server.url("/full.bin").toString(), QString(),
                                     QStringLiteral("mp4"), m_dir->path(), QString());
    // A title of blanks leaves nothing to name the file after, hence "video". The size is compared
    // as soon as this name exists, so the file has to be complete when it appears under it.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_dir->filePath(QStringLiteral("video.mp4"))), testutil::kEventTimeoutMs);
    QCOMPARE(QFileInfo(m_dir->filePath(QStringLiteral("video.mp4"))).size(), qint64(300000));
}

// ---- stream resolution -------------------------------------------------------------------------

void VideoTest::theWantedFormatIsChosen_data()
{
    // "labels" are the qualities offered, in order, and "chosen" is the index of the expected one.
    // "failed" holds labels the task has already tried in vain.
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QString>("videoFormat");
    QTest::addColumn<QString>("audioFormat");
    QTest::addColumn<bool>("videoDownload");
    QTest::addColumn<QStringList>("failed");
    QTest::addColumn<int>("chosen");

    const QStringList three{QStringLiteral("1080p"), QStringLiteral("720p"), QStringLiteral("Highest Quality Audio")};
    QTest::newRow("exact label") << three << "720p" << "" << true << QStringList() << 1;
    // The wanted 720p is among the failed labels, so the choice falls to 1080p at index 0 instead
    // of trying the same stream again.
    QTest::newRow("failed label skipped") << three << "720p" << "" << true << QStringList{QStringLiteral("720p")} << 0;
    // The sound label comes first and must be passed over, since a picture is wanted: index 1, the
    // 480p.
    QTest::newRow("best available") << QStringList{QStringLiteral("Highest Quality Audio"), QStringLiteral("480p")} << "Best Available" << "" << true
                                    << QStringList() << 1;
    // Neither label looks like a picture height and neither equals the wanted one, so the first
    // format is taken rather than failing the task.
    QTest::newRow("no picture label") << QStringList{QStringLiteral("hd"), QStringLiteral("sd")} << "1080p" << "" << true << QStringList() << 0;
    QTest::newRow("audio: nothing fits") << QStringList{QStringLiteral("x"), QStringLiteral("y")} << "" << "" << false << QStringList() << 0;
    // For a task that is no video download the sound label wins over the picture before it.
    QTest::newRow("audio label") << QStringList{QStringLiteral("720p"), QStringLiteral("Highest Quality Audio")} << "" << "" << false << QStringList()
                                 << 1;
    // A wanted audio format goes before the wanted 1080p, even with the video flag set. Both
    // "audio mp3" and "MP3" fit when case is ignored, and the earlier one, index 1, is taken
    // although the later one matches exactly.
    QTest::newRow("mp3 in lower case") << QStringList{QStringLiteral("1080p"), QStringLiteral("audio mp3"), QStringLiteral("MP3")} << "1080p" << "MP3" << true
                                       << QStringList() << 1;
}

void VideoTest::theWantedFormatIsChosen()
{
    QFETCH(QStringList, labels);
    QFETCH(QString, videoFormat);
    QFETCH(QString, audioFormat);
    QFETCH(bool, videoDownload);
    QFETCH(QStringList, failed);
    QFETCH(int, chosen);

    QJsonArray formats;
    // The position in "labels" becomes the number in the address, which is how the check further
    // down reads the choice back.
    for (int i = 0; i < labels.size(); ++i)
        formats.append(format(labels[i], m_server.url("/f" + QByteArray::number(i)).toString()));
    writeReply(QStringLiteral("replyChoice"),
               {{QStringLiteral("success"), true}, {QStringLiteral("formats"), formats}, {QStringLiteral("duration"), 12.5}});

    DownloadTask *task = videoTask(7, kPage + QStringLiteral("replyChoice"));
    QVERIFY(task);
    // All of this has to be set before startTask(), because the choice is made from the task's
    // fields and its "failed_formats" property.
    task->videoFormatId = videoFormat;
    task->audioFormatId = audioFormat;
    task->isVideoDownload = videoDownload;
    task->setProperty("failed_formats", failed);
    watchApply(7);
    m_controller->engine()->startTask(7);
    QTRY_VERIFY_WITH_TIMEOUT(m_applied.seen, testutil::kEventTimeoutMs);
    QCOMPARE(m_applied.url, m_server.url("/f" + QByteArray::number(chosen)).toString());
    QCOMPARE(m_applied.duration.toDouble(), 12.5);
    // The replies of this case carry no audio link, so the task becomes a plain download even in
    // the rows that set the flag.
    QVERIFY(!m_applied.isVideoDownload);
    // Saved as applied.
    QCOMPARE(tasktest::stored(m_controller.get(), 7)->url.isEmpty(), false);
}

void VideoTest::theSuffixFollowsTheStream_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<bool>("audio");
    QTest::addColumn<qint64>("downloaded");
    QTest::addColumn<QString>("existing");
    QTest::addColumn<QString>("expected");

    const QString yt = kPage + QStringLiteral("replySuffix");
    // This page also ends in "replySuffix", so the same stored reply serves both hosts and a
    // different result comes from the page alone.
    const QString fb = QStringLiteral("https://www.facebook.com/watch/?v=replySuffix");
    // The extension is used in lower case.
    QTest::newRow("format's ext") << yt << "MKV" << "avc1" << false << qint64(0) << "" << "clip.mkv";
    // The codec outweighs the reply's "mp4" here: a vp09 stream is saved as webm. The next row
    // expects the same for av01.
    QTest::newRow("vp9 on a video page") << yt << "mp4" << "vp09.00.40" << true << qint64(0) << "" << "clip.webm";
    QTest::newRow("av1 on a video page") << yt << "mp4" << "av01.0.08M" << true << qint64(0) << "" << "clip.webm";
    // On this host the codec does not change the suffix, and the reply's own "mkv" is taken.
    QTest::newRow("vp9 on a facebook page") << fb << "mkv" << "vp9" << true << qint64(0) << "" << "clip.mkv";
    // An extension with path characters must not get into the file name, where it could lead out
    // of the folder; the task keeps the suffix it had.
    QTest::newRow("hostile ext") << yt << "x/../../c" << "avc1" << false << qint64(0) << "" << "clip.mp4";
    QTest::newRow("ext with a space") << yt << "mp4 " << "avc1" << false << qint64(0) << "" << "clip.mp4";
    // The new suffix leads to a name that already exists, so a number is added instead of writing
    // over that file.
    QTest::newRow("taken name") << yt << "webm" << "" << false << qint64(0) << "clip.webm" << "clip (1).webm";
    // Codec and extension both ask for webm, yet the name stays. The data files are named after
    // the task's file, so a new name would cut the task off from the 100 bytes it has.
    QTest::newRow("bytes kept") << yt << "webm" << "vp9" << true << qint64(100) << "" << "clip.mp4";
}

void VideoTest::theSuffixFollowsTheStream()
{
    QFETCH(QString, page);
    QFETCH(QString, ext);
    QFETCH(QString, codec);
    QFETCH(bool, audio);
    QFETCH(qint64, downloaded);
    QFETCH(QString, existing);
    QFETCH(QString, expected);

    if (!existing.isEmpty()) {
        // Opening for writing is enough to create the file; it is closed at the end of this block,
        // before the task starts.
        QFile file(m_dir->filePath(existing));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const QString audioUrl = audio ? m_server.url("/f1").toString() : QString();
    writeReply(QStringLiteral("replySuffix"),
               {{QStringLiteral("success"), true},
                {QStringLiteral("formats"), QJsonArray{format(QStringLiteral("720p"), m_server.url("/f0").toString(), audioUrl, ext, codec)}}});
    DownloadTask *task = videoTask(8, page);
    QVERIFY(task);
    task->videoFormatId = QStringLiteral("720p");
    task->isVideoDownload = true;
    task->downloadedBytes = downloaded;
    watchApply(8);
    m_controller->engine()->startTask(8);
    QTRY_VERIFY_WITH_TIMEOUT(m_applied.seen, testutil::kEventTimeoutMs);
    QCOMPARE(m_applied.filename, expected);
    // A separate audio link is what makes the task a two-stream download. Without one the flag is
    // dropped, although the case set it before the start.
    QCOMPARE(m_applied.isVideoDownload, audio);
    QCOMPARE(m_applied.audioUrl, audioUrl);
    QCOMPARE(m_applied.videoCodec.toString(), codec);
    if (audio)
        QCOMPARE(m_applied.videoFormatId, QStringLiteral("720p"));
}

void VideoTest::newLinksNeverMixWithOldData_data()
{
    QTest::addColumn<QString>("wanted");
    QTest::addColumn<QString>("offered");
    QTest::addColumn<bool>("kept");

    // "Best Available" names no fixed quality, so the bytes on disk cannot be matched to the new
    // stream, and they are given up even though the reply may offer the same one again.
    QTest::newRow("best available starts again") << "Best Available" << "1080p" << false;
    QTest::newRow("another quality starts again") << "720p" << "1080p" << false;
    // The one row in which wanted and offered label agree, so the earlier bytes may be continued.
    QTest::newRow("the same quality continues") << "1080p" << "1080p" << true;
}

void VideoTest::newLinksNeverMixWithOldData()
{
    QFETCH(QString, wanted);
    QFETCH(QString, offered);
    QFETCH(bool, kept);

    writeReply(QStringLiteral("replyAgain"),
               {{QStringLiteral("success"), true}, {QStringLiteral("formats"), QJsonArray{format(offered, m_server.url("/f0").toString())}}});
    DownloadTask *task = videoTask(9, kPage + QStringLiteral("replyAgain"));
    QVERIFY(task);
    task->videoFormatId = wanted;
    task->isVideoDownload = true;
    task->setProperty("dm_reextract_count", 1);
    // One segment over the whole stream: `end` is the last byte, so 39999 goes with a total of
    // 40000, and 100 bytes of it are done. With the counters and the two files below, the task
    // looks as if it had been interrupted early on.
    auto *segment = new Segment;
    segment->end = 39999;
    segment->downloaded = 100;
    task->segments.append(segment);
    task->totalBytes = 40000;
    task->downloadedBytes = 100;
    for (const QString &suffix : {QStringLiteral(".part"), QStringLiteral(".part.meta")}) {
        QFile file(task->fullPath() + suffix);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("earlier stream");
    }
    // Qt Test fails a case when an announced message does not come, so this also checks that the
    // warning is given. It has to be announced before the task starts.
    if (!kept)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Re-extract selected a different format")));
    watchApply(9);
    m_controller->engine()->startTask(9);
    QTRY_VERIFY_WITH_TIMEOUT(m_applied.seen, testutil::kEventTimeoutMs);
    // Kept and dropped go together. For 1080p wanted and offered: a new probe is due, the ".part"
    // file is there, 100 bytes and 1 segment remain. For 720p wanted and 1080p offered: no probe,
    // no file, 0 bytes and 0 segments. A mixture would join bytes of two different streams in one
    // file.
    QCOMPARE(m_applied.reprobe, kept);
    QCOMPARE(m_applied.partKept, kept);
    QCOMPARE(m_applied.downloadedBytes, qint64(kept ? 100 : 0));
    QCOMPARE(m_applied.segments, qsizetype(kept ? 1 : 0));
}

void VideoTest::aFailedResolutionFailsTheTask_data()
{
    QTest::addColumn<QString>("page");
    // Names the preparation the case makes before the start; empty where the page alone brings
    // about the failure.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("expected");

    QTest::newRow("crash") << kPage + QStringLiteral("crash") << "" << "Extractor process crashed.";
    QTest::newRow("not JSON") << kPage + QStringLiteral("garbage") << "" << "Failed to parse extractor output.";
    // Valid JSON, but not an object, which counts as unreadable just like text that is no JSON at
    // all.
    QTest::newRow("an array") << kPage + QStringLiteral("array") << "" << "Failed to parse extractor output.";
    QTest::newRow("failure text") << kPage + QStringLiteral("fail") << "" << "Video unavailable";
    QTest::newRow("error not a text") << kPage + QStringLiteral("error5") << "" << "Extraction failed.";
    QTest::newRow("only unusable formats") << kPage + QStringLiteral("replyBad") << "bad formats" << "No suitable formats found.";
    QTest::newRow("hang") << kPage + QStringLiteral("hang") << "short limit" << "Extraction took too long. Please try again.";
    // The last two rows differ in where the failure happens: here the stub is found and cannot be
    // started, below there is no stub to find.
    QTest::newRow("not executable") << kPage + QStringLiteral("canned") << "not executable" << "Extractor process crashed.";
    QTest::newRow("no extractor") << kPage + QStringLiteral("canned") << "no extractor" << "extractor not found.";
}

void VideoTest::aFailedResolutionFailsTheTask()
{
    QFETCH(QString, page);
    QFETCH(QString, setup);
    QFETCH(QString, expected);

    if (setup == QStringLiteral("bad formats")) {
        // Each of the three formats is refused for a reason of its own: the first has a video link
        // to a local file, the second a good video link but an ftp audio link, and the third is
        // usable but listed as failed further down. If any one of them were accepted, the task
        // would not fail.
        writeReply(QStringLiteral("replyBad"),
                   {{QStringLiteral("success"), true},
                    {QStringLiteral("formats"), QJsonArray{format(QStringLiteral("720p"), QStringLiteral("file:///etc/passwd")),
                                           format(QStringLiteral("480p"), m_server.url("/f0").toString(),
                                                  QStringLiteral("ftp://127.0.0.1/a")),
                                           format(QStringLiteral("360p"), m_server.url("/f0").toString())}}});
    } else if (setup == QStringLiteral("short limit")) {
        // Short enough not to hold up the run, yet the stub must get to write its process id
        // within it, because the end of the case reads that id.
        m_controller->extractorRunner()->setTimeoutMs(300);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("exceeded 120s backstop for task 11")));
    } else if (setup == QStringLiteral("not executable")) {
        QVERIFY(QFile::setPermissions(stubPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    } else if (setup == QStringLiteral("no extractor")) {
        QVERIFY(QFile::remove(stubPath()));
    }

    DownloadTask *task = videoTask(11, page);
    QVERIFY(task);
    task->videoFormatId = QStringLiteral("1080p");
    task->isVideoDownload = true;
    if (setup == QStringLiteral("bad formats"))
        task->setProperty("failed_formats", QStringList{QStringLiteral("360p")});
    // Connected before the start, so that a failure reported from within startTask() is counted
    // too.
    QSignalSpy finished(m_controller->engine(), &DownloadEngine::taskFinished);
    m_controller->engine()->startTask(11);

    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, testutil::kEventTimeoutMs);
    QCOMPARE(finished.first().at(0).toLongLong(), qint64(11));
    QCOMPARE(finished.first().at(1).toBool(), false);
    // Saved as failed, with the text.
    const auto row = tasktest::stored(m_controller.get(), 11);
    QVERIFY(row);
    QCOMPARE(row->status, int(DownloadTask::Failed));
    QCOMPARE(row->errorMessage, expected);
    // The engine may have let go of the failed task by now; the stored row checked above is what
    // must exist, and the live object is compared just when there is one.
    if (const DownloadTask *live = m_controller->engine()->taskById(11))
        QCOMPARE(live->errorMessage, expected);
    // A mark left behind here would make the task look as if it were still waiting for its stream.
    QVERIFY(!m_controller->isResolvingStream(11));
    if (setup == QStringLiteral("short limit")) {
        const qint64 pid = hangPid();
        QVERIFY(pid > 0);
        // Giving up on the reply is not enough: the hanging process itself has to be ended, or it
        // would stay behind.
        QTRY_VERIFY_WITH_TIMEOUT(!processAlive(pid), testutil::kEventTimeoutMs);
        // The killed process's end changes nothing more.
        QTest::qWait(200);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(tasktest::stored(m_controller.get(), 11)->errorMessage, expected);
    }
}

void VideoTest::pauseStopsTheExtractor()
{
    QVERIFY(videoTask(12, kPage + QStringLiteral("hang")));
    QSignalSpy finished(m_controller->engine(), &DownloadEngine::taskFinished);
    m_controller->engine()->startTask(12);
    // The id shows that the stub is really running. Pausing earlier could pass without any process
    // to stop.
    QTRY_VERIFY_WITH_TIMEOUT(hangPid() > 0, testutil::kEventTimeoutMs);
    const qint64 pid = hangPid();
    QVERIFY(m_controller->isResolvingStream(12));

    m_controller->engine()->pauseTask(12);
    QTRY_VERIFY_WITH_TIMEOUT(!processAlive(pid), testutil::kEventTimeoutMs);
    QVERIFY(!m_controller->isResolvingStream(12));
    QTest::qWait(200); // the killed process's end changes nothing
    const DownloadTask *task = m_controller->engine()->taskById(12);
    QVERIFY(task);
    QCOMPARE(task->status, int(DownloadTask::Paused));
    // A pause is neither success nor failure, so the killed extractor must not be reported as the
    // end of the task.
    QCOMPARE(finished.count(), 0);
}

void VideoTest::onlyTheLatestRequestIsApplied()
{
    writeReply(QStringLiteral("replyLatest"),
               {{QStringLiteral("success"), true}, {QStringLiteral("formats"), QJsonArray{format(QStringLiteral("720p"), m_server.url("/f2").toString())}}});
    DownloadTask *task = videoTask(13, kPage + QStringLiteral("hang"));
    QVERIFY(task);
    m_controller->engine()->startTask(13);
    QTRY_VERIFY_WITH_TIMEOUT(hangPid() > 0, testutil::kEventTimeoutMs);
    const qint64 pid = hangPid();

    // The engine asks again for the same task while the first extractor still runs.
    task->originalUrl = kPage + QStringLiteral("replyLatest");
    task->url = task->originalUrl;
    watchApply(13);
    // Emitted directly in the engine's place, since the task is already being resolved and its
    // state is not changed here.
    emit m_controller->engine()->requestResolveYoutubeTask(13);
    QTRY_VERIFY_WITH_TIMEOUT(m_applied.seen, testutil::kEventTimeoutMs);
    QCOMPARE(m_applied.url, m_server.url("/f2").toString());
    // The extractor of the replaced request must be ended as well, not just ignored.
    QTRY_VERIFY_WITH_TIMEOUT(!processAlive(pid), testutil::kEventTimeoutMs);
}

void VideoTest::aLateReplyNeverRestartsATask()
{
    writeReply(QStringLiteral("replyLate"),
               {{QStringLiteral("success"), true}, {QStringLiteral("formats"), QJsonArray{format(QStringLiteral("720p"), m_server.url("/f0").toString())}}});
    QVERIFY(videoTask(14, kPage + QStringLiteral("replyLate")));
    watchApply(14);
    m_controller->engine()->startTask(14);
    // True straight after startTask(), before any event is handled, so the cancel below really
    // meets a resolution in progress.
    QVERIFY(m_controller->isResolvingStream(14));
    // Cancelled before the reply can arrive (it comes through the event loop).
    m_controller->engine()->cancelTask(14);
    QTRY_VERIFY_WITH_TIMEOUT(!m_controller->isResolvingStream(14), testutil::kEventTimeoutMs);
    QTest::qWait(200); // the late reply is not applied
    QVERIFY(!m_applied.seen);
    const auto row = tasktest::stored(m_controller.get(), 14);
    QVERIFY(row);
    QCOMPARE(row->status, int(DownloadTask::Cancelled));
    // The page is still the stored link. Had the reply been applied and saved, the stream's
    // address would stand here.
    QCOMPARE(row->url, kPage + QStringLiteral("replyLate"));
}

void VideoTest::aResolvedTaskDownloadsItsStream()
{
    writeReply(QStringLiteral("replyFull"),
               {{QStringLiteral("success"), true},
                {QStringLiteral("formats"), QJsonArray{format(QStringLiteral("Best"), m_server.url("/full.bin").toString(), QString(),
                                              QStringLiteral("bin"))}}});
    DownloadTask *task = videoTask(15, kPage + QStringLiteral("replyFull"));
    QVERIFY(task);
    QSignalSpy finished(m_controller->engine(), &DownloadEngine::taskFinished);
    m_controller->engine()->startTask(15);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, testutil::kEventTimeoutMs);
    QCOMPARE(finished.first().at(1).toBool(), true);
    const QString path = m_dir->filePath(QStringLiteral("clip.bin"));
    QCOMPARE(QFileInfo(path).size(), qint64(300000));
    QCOMPARE(tasktest::stored(m_controller.get(), 15)->status, int(DownloadTask::Completed));
}

void VideoTest::separateStreamsEndAsOneMergedFile()
{
    // A picture without sound and a sound without picture, made here by real ffmpeg.
    QTemporaryDir media;
    QVERIFY(media.isValid());
    // The list ends in "-i", so the description of the generated source has to be the next
    // argument; "-f lavfi" makes ffmpeg read it as a filter and not as a file name. At level
    // "error" the messages stay empty unless something goes wrong.
    const QStringList quiet{QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-v"),
                            QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                            QStringLiteral("-i")};
    const QString picture = media.filePath(QStringLiteral("picture.mp4"));
    const QString sound = media.filePath(QStringLiteral("sound.m4a"));
    QString messages;
    QVERIFY2(runFfmpeg(quiet + QStringList{QStringLiteral("testsrc=duration=2:size=160x120:rate=25"), QStringLiteral("-c:v"),
                                           QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), picture},
                       &messages),
             qPrintable(messages));
    QVERIFY2(runFfmpeg(quiet + QStringList{QStringLiteral("sine=frequency=440:duration=2"), QStringLiteral("-c:a"),
                                           QStringLiteral("aac"), sound},
                       &messages),
             qPrintable(messages));
    TestHttpServer::Resource resource;
    // Checked for content before it is served, because an empty file would otherwise show up much
    // later as a puzzling failure of the merge.
    resource.content = testutil::readFile(picture);
    QVERIFY(!resource.content.isEmpty());
    m_server.setResource(QByteArrayLiteral("/picture.mp4"), resource);
    resource.content = testutil::readFile(sound);
    QVERIFY(!resource.content.isEmpty());
    m_server.setResource(QByteArrayLiteral("/sound.m4a"), resource);

    // The avc1 codec and the extension "mp4" keep the suffix of the task, so the merged file is
    // expected under the unchanged name "clip.mp4".
    writeReply(QStringLiteral("replyMerge"),
               {{QStringLiteral("success"), true},
                {QStringLiteral("formats"), QJsonArray{format(QStringLiteral("720p"), m_server.url("/picture.mp4").toString(),
                                                              m_server.url("/sound.m4a").toString(), QStringLiteral("mp4"),
                                                              QStringLiteral("avc1.64000d"))}}});
    DownloadTask *task = videoTask(16, kPage + QStringLiteral("replyMerge"), QStringLiteral("clip.mp4"));
    QVERIFY(task);
    task->videoFormatId = QStringLiteral("720p");
    task->isVideoDownload = true;
    QSignalSpy finished(m_controller->engine(), &DownloadEngine::taskFinished);
    m_controller->engine()->startTask(16);
    // Longer than the usual limit, since two downloads and the merge must be through before the
    // signal comes.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 120000);
    QCOMPARE(finished.first().at(0).toLongLong(), qint64(16));
    QCOMPARE(finished.first().at(1).toBool(), true);

    const auto row = tasktest::stored(m_controller.get(), 16);
    QVERIFY(row);
    QCOMPARE(row->status, int(DownloadTask::Completed));
    const QString path = m_dir->filePath(QStringLiteral("clip.mp4"));
    QCOMPARE(row->fullPath(), path);
    // One file of both streams; the parts it was made of are gone.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("clip.mp4")});
    // The result is ignored on purpose: without an output file ffmpeg ends with an error, but it
    // lists the streams of its input first. No "-v error" is given here, as that would suppress
    // the list.
    runFfmpeg({QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-i"), path}, &messages);
    const auto streams = [&](const QString &kind) {
        // Counts the lines of the form "Stream #0:<number>…: Video: " for the given kind. One of
        // each is required, so a file that lacks a stream or has one twice fails.
        return messages.count(QRegularExpression(QStringLiteral("Stream #0:\\d+.*: %1: ").arg(kind)));
    };
    QVERIFY2(streams(QStringLiteral("Video")) == 1 && streams(QStringLiteral("Audio")) == 1, qPrintable(messages));
}

void VideoTest::aQueuedTaskThatCannotResolveLetsTheNextStart()
{
    // The first task in the queue is to fail while it is being resolved, before it has any data.
    QVERIFY(QFile::setPermissions(stubPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    tasktest::NewTask fields;
    fields.id = 21;
    // Both tasks are put into the database as queued and are not started by the case; the queue
    // has to pick them up. The same `fields` serve twice: status, queue and folder carry over, and
    // id, order, link and name are replaced for the second.
    fields.status = DownloadTask::Queued;
    fields.queueId = 1;
    fields.queueOrder = 0;
    fields.url = kPage + QStringLiteral("canned");
    fields.name = QStringLiteral("clip.mp4");
    fields.folder = m_dir->path();
    tasktest::store(m_controller.get(), fields);
    fields.id = 22;
    fields.queueOrder = 1;
    fields.url = m_server.url("/full.bin").toString();
    fields.name = QStringLiteral("next.bin");
    tasktest::store(m_controller.get(), fields);

    // What the video task was when the next one left the queue.
    int videoWhenNextLeft = -1;
    // Declared after the variable the lambda refers to, so it is destroyed first and the
    // connection is gone before that variable is.
    QObject watch; // the connection ends with the case
    connect(m_controller->engine(), &DownloadEngine::taskStateChanged, &watch, [&] {
        const DownloadTask *next = m_controller->engine()->taskById(22);
        // Taken once, at the first state signal that finds the second task in the engine and no
        // longer queued.
        if (videoWhenNextLeft != -1 || !next || next->status == DownloadTask::Queued)
            return;
        const DownloadTask *video = m_controller->engine()->taskById(21);
        videoWhenNextLeft = video ? video->status : -2;
    });
    QSignalSpy finished(m_controller->engine(), &DownloadEngine::taskFinished);
    // With one place, the second task can start only when the first has given its place back. The
    // limit is set before the queue is switched on, so that it holds from the first start.
    QSettings().setValue(QStringLiteral("queue/maxSimultaneousDownloads"), 1);
    m_controller->setQueueActive(true);

    // Both tasks end, and the signals must come in queue order: 21 failed, then 22 succeeded. If
    // the failure kept the place occupied, the second signal would never come and the wait would
    // run out.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, testutil::kEventTimeoutMs);
    QCOMPARE(finished.at(0).at(0).toLongLong(), qint64(21));
    QCOMPARE(finished.at(0).at(1).toBool(), false);
    QCOMPARE(finished.at(1).at(0).toLongLong(), qint64(22));
    QCOMPARE(finished.at(1).at(1).toBool(), true);
    // The order of the ends would look the same if both had run at once. This shows that the video
    // task had already failed when the next one started.
    QCOMPARE(videoWhenNextLeft, int(DownloadTask::Failed));

    const auto video = tasktest::stored(m_controller.get(), 21);
    QVERIFY(video);
    QCOMPARE(video->status, int(DownloadTask::Failed));
    QCOMPARE(video->errorMessage, QStringLiteral("Extractor process crashed."));
    QVERIFY(!m_controller->isResolvingStream(21));
    // Polled rather than compared once, since the row may be written a little after the finish
    // signal.
    QTRY_COMPARE_WITH_TIMEOUT(tasktest::stored(m_controller.get(), 22)->status, int(DownloadTask::Completed), testutil::kEventTimeoutMs);
    QCOMPARE(QFileInfo(m_dir->filePath(QStringLiteral("next.bin"))).size(), qint64(300000));
}

// Supplies main() for this test. The .moc file has to follow because the class with Q_OBJECT is
// defined in a source file and not in a header.
QTEST_MAIN(VideoTest)
#include "tst_video.moc"
