// Interleavings and ownership: starts and resumes that meet transfers still ending, stale
// reports of an earlier run, deletes that must only touch the task's own files, resumes of a
// file that changed size, the memory held by many failed connections, Retry-After, and the
// removal of stored tasks.

#include "downloadengine.h"
#include "downloadtask.h"
#include "downloadworker.h"
#include "enginetestutil.h"
#include "httpjob.h"
#include "sessionmeta.h"
#include "testhttpserver.h"
#include "testowner.h"
#include "testutil.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <memory>

// Reaches the engine's per-task record.
class DownloadEngineTestAccess
{
public:
    // Workers the engine still holds for the task (live or parked).
    static int workers(const DownloadEngine *engine, qint64 id);
    // Bytes of write buffers the workers that have ended still hold.
    static qint64 bufferBytes(const DownloadEngine *engine, qint64 id);
    // The engine keeps a record for the id (live or parked).
    static bool tracked(const DownloadEngine *engine, qint64 id);
    // The current run of the task; 0 when none was launched.
    static quint64 run(const DownloadEngine *engine, qint64 id);
    // A progress report of a worker of run `run`.
    static void progress(DownloadEngine *engine, qint64 id, int segIdx, qint64 bytes, quint64 run);
    // The file changed on the server: the download starts over once its transfers have ended.
    static void restartFromZero(DownloadEngine *engine, qint64 id);
};

using Access = DownloadEngineTestAccess;

namespace {

using enginetest::finishedEvent;

constexpr qint64 kKiB = 1024;
constexpr qint64 kMiB = 1024 * 1024;
constexpr int kTimeoutMs = 120000;

bool exists(const QString &path)
{
    return QFileInfo::exists(path);
}

QString stateEvent(qint64 id, const char *status)
{
    return QStringLiteral("state %1 %2").arg(id).arg(QLatin1String(status));
}

qint64 segmentSum(const DownloadTask *task)
{
    qint64 sum = 0;
    for (const Segment *segment : task->segments)
        sum += segment->downloaded;
    return sum;
}

// A sidecar naming task `id` beside `fullPath`.
bool writeSidecar(const QString &fullPath, qint64 id)
{
    QJsonObject object;
    object.insert(QLatin1String("id"), id);
    return testutil::writeFile(fullPath + QStringLiteral(".part.meta"), QJsonDocument(object).toJson());
}

} // namespace

class TestHardening : public QObject, public enginetest::EngineFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startWhileEnding_data();
    void startWhileEnding();
    void requeueWhileEnding_data();
    void requeueWhileEnding();
    void staleProgressOfEarlierRun();
    void removeSameNamedQueuedTask();
    void foreignPartFile();
    void linksAtTheNames_data();
    void linksAtTheNames();
    void linkPlantedWhilePaused_data();
    void linkPlantedWhilePaused();
    void unwritableFolder_data();
    void unwritableFolder();
    void fileCreationFailureText_data();
    void fileCreationFailureText();
    void resumeChecksSize_data();
    void resumeChecksSize();
    void videoResumeContinues();
    void manyDroppedConnections();
    void retryAfterSetsDelay();
    void restartWritesNoSidecarMeanwhile();
    void removeStoredTask_data();
    void removeStoredTask();

private:
    std::unique_ptr<TestHttpServer> server;

    // Ends once the task has finished either way; true for a success.
    std::unique_ptr<DownloadTask> stored(qint64 id) { return std::unique_ptr<DownloadTask>(owner->stored(id)); }
    // A download of `path` that has fetched at least `bytes`; the task or null.
    DownloadTask *startRunning(const QByteArray &path, const QString &name, qint64 bytes);
    // A download of `path` that runs until its answers stall; the task or null.
    DownloadTask *startStalled(const QByteArray &path, const QString &name, int ranges);
    // Lets every answer flow from now on.
    void unstall(const QByteArray &path);
    // Pauses a running download and waits until it has left memory with its partial stored.
    bool pauseAndRelease(qint64 id);
    // Answers stream resolution of video-platform tasks as the controller does: stream links
    // on the test server, then resumeTask.
    void answerResolution();
    int resolutions = 0;
};

void TestHardening::init()
{
    QVERIFY(setUpEngine());
    server = std::make_unique<TestHttpServer>();
    QVERIFY(server->start());
    DownloadEngine::setRetryBaseIntervalMs(5);
    resolutions = 0;
}

void TestHardening::cleanup()
{
    tearDownEngine();
    server.reset();
    DownloadEngine::setRetryBaseIntervalMs(1000);
}

DownloadTask *TestHardening::startStalled(const QByteArray &path, const QString &name, int ranges)
{
    const qint64 id = engine->addTask(server->url(path).toString(), name, dir->path());
    const bool stalled = QTest::qWaitFor([&] { return server->stalledResponses() >= ranges; }, kTimeoutMs);
    return stalled ? engine->taskById(id) : nullptr;
}

DownloadTask *TestHardening::startRunning(const QByteArray &path, const QString &name, qint64 bytes)
{
    const qint64 id = engine->addTask(server->url(path).toString(), name, dir->path());
    DownloadTask *task = nullptr;
    const bool running = QTest::qWaitFor(
        [&] {
            task = engine->taskById(id);
            return task && segmentSum(task) >= bytes;
        },
        kTimeoutMs);
    return running ? task : nullptr;
}

void TestHardening::unstall(const QByteArray &path)
{
    server->updateResource(path, [](TestHttpServer::Resource &r) { r.stallAfterBytes = -1; });
    server->releaseStalls();
}

bool TestHardening::pauseAndRelease(qint64 id)
{
    engine->pauseTask(id);
    return QTest::qWaitFor([&] { return !engine->taskById(id) && !Access::tracked(engine, id); }, kTimeoutMs);
}

void TestHardening::answerResolution()
{
    connect(engine, &DownloadEngine::requestResolveYoutubeTask, this, [this](qlonglong id) {
        ++resolutions;
        // The extractor answers later, as a process would.
        QTimer::singleShot(0, this, [this, id] {
            DownloadTask *task = engine->taskById(id);
            if (!task)
                return;
            task->isVideoDownload = true;
            task->url = server->url("/video.mp4").toString();
            task->audioUrl = server->url("/audio.m4a").toString();
            task->tempVideoPath = dir->filePath(QStringLiteral("clip.mp4.video"));
            task->tempAudioPath = dir->filePath(QStringLiteral("clip.mp4.audio"));
            task->setProperty("dm_resolved", true);
            task->status = DownloadTask::Queued;
            owner->store(*task);
            engine->resumeTask(id);
        });
    });
}

// ---- a start or resume that meets the task in between ----

void TestHardening::startWhileEnding_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<bool>("viaResume");

    const QStringList situations{QStringLiteral("paused while ending"), QStringLiteral("cancelled while ending"),
                                 QStringLiteral("reconnecting"),        QStringLiteral("resuming"),
                                 QStringLiteral("parked for removal"),  QStringLiteral("video task")};
    for (const QString &situation : situations) {
        QTest::addRow("%s, startTask", qPrintable(situation)) << situation << false;
        QTest::addRow("%s, resumeTask", qPrintable(situation)) << situation << true;
    }
}

void TestHardening::startWhileEnding()
{
    QFETCH(QString, situation);
    QFETCH(bool, viaResume);
    const auto again = [&](qint64 id) {
        if (viaResume)
            engine->resumeTask(id);
        else
            engine->startTask(id);
    };

    const qint64 size = 4 * kMiB;
    TestHttpServer::Resource r;
    r.generatedSize = size;
    r.seed = 21;
    r.etag = "\"w1\"";
    r.stallAfterBytes = 96 * kKiB;
    r.stallTimes = -1;

    if (situation == QLatin1String("video task")) {
        answerResolution();
        TestHttpServer::Resource video = r;
        video.generatedSize = 2 * kMiB;
        video.seed = 22;
        TestHttpServer::Resource audio = r;
        audio.generatedSize = kMiB + 5;
        audio.seed = 23;
        server->setResource("/video.mp4", video);
        server->setResource("/audio.m4a", audio);

        const qint64 id = engine->addTask(QStringLiteral("https://www.youtube.com/watch?v=abc"),
                                          QStringLiteral("clip.mp4"), dir->path(), false);
        engine->startTask(id);
        QCOMPARE(engine->taskById(id)->status, int(DownloadTask::Preparing));
        QTRY_COMPARE_WITH_TIMEOUT(server->stalledResponses(), 8, kTimeoutMs);
        QCOMPARE(resolutions, 1);

        engine->pauseTask(id);
        again(id);
        // The start waits for the paused transfers, and shows at once.
        QCOMPARE(engine->taskById(id)->status, int(DownloadTask::Preparing));
        QCOMPARE(owner->eventsOf(id).constLast(), QStringLiteral("updated %1").arg(id));
        QCOMPARE(resolutions, 1);
        engine->startTask(id); // a second start meanwhile does nothing
        unstall("/video.mp4");
        unstall("/audio.m4a");

        QVERIFY(!waitFinished(id)); // the streams are no media: the merge fails and they stay
        QCOMPARE(resolutions, 2);
        const auto row = stored(id);
        QVERIFY2(row->errorMessage.startsWith(QStringLiteral("FFmpeg merging failed with exit code")),
                 qPrintable(row->errorMessage));
        QCOMPARE(testutil::fileSha256(row->tempVideoPath), testutil::generatedSha256(video.generatedSize, 22));
        QCOMPARE(testutil::fileSha256(row->tempAudioPath), testutil::generatedSha256(audio.generatedSize, 23));
        QTRY_VERIFY_WITH_TIMEOUT(!Access::tracked(engine, id), kTimeoutMs);
        return;
    }

    if (situation == QLatin1String("reconnecting")) {
        // Every first answer breaks; the retries wait long enough to be met.
        r.stallAfterBytes = -1;
        r.closeAfterBytes = 64 * kKiB;
        r.closeTimes = 4;
        DownloadEngine::setRetryBaseIntervalMs(1500);
    }
    server->setResource("/f.bin", r);

    qint64 id = 0;
    if (situation == QLatin1String("reconnecting")) {
        id = engine->addTask(server->url("/f.bin").toString(), QStringLiteral("f.bin"), dir->path());
        QTRY_COMPARE_WITH_TIMEOUT(server->requestCount("/f.bin", "GET"), 4, kTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(engine->taskById(id)->status, int(DownloadTask::Reconnecting), kTimeoutMs);
        const int requests = server->requestCount("/f.bin", "GET");
        again(id);
        QCOMPARE(engine->taskById(id)->status, int(DownloadTask::Reconnecting));
        QTest::qWait(50); // no request may follow
        QCOMPARE(server->requestCount("/f.bin", "GET"), requests);
    } else if (situation == QLatin1String("resuming")) {
        DownloadTask *task = startStalled("/f.bin", QStringLiteral("f.bin"), 4);
        QVERIFY(task);
        id = task->id;
        QVERIFY(pauseAndRelease(id));
        // The resume asks nothing first; its answers wait before their first byte.
        server->updateResource("/f.bin", [](TestHttpServer::Resource &res) { res.stallAfterBytes = 0; });
        server->resetCounters();
        engine->resumeTask(id);
        QCOMPARE(engine->taskById(id)->status, int(DownloadTask::Resuming));
        QTRY_COMPARE_WITH_TIMEOUT(server->stalledResponses(), 4, kTimeoutMs);
        again(id);
        QCOMPARE(engine->taskById(id)->status, int(DownloadTask::Resuming));
        QTest::qWait(50); // no request may follow
        QCOMPARE(server->requestCount("/f.bin", "GET"), 4);
        unstall("/f.bin");
    } else {
        DownloadTask *task = startStalled("/f.bin", QStringLiteral("f.bin"), 4);
        QVERIFY(task);
        id = task->id;
        if (situation == QLatin1String("paused while ending"))
            engine->pauseTask(id);
        else if (situation == QLatin1String("cancelled while ending"))
            engine->cancelTask(id);
        else
            engine->releaseTask(id); // cancelled and parked until its transfers end

        again(id);
        if (situation == QLatin1String("parked for removal")) {
            QVERIFY(!engine->taskById(id));
        } else {
            QCOMPARE(engine->taskById(id)->status, int(DownloadTask::Preparing));
            QCOMPARE(owner->eventsOf(id).mid(owner->eventsOf(id).size() - 2),
                     QStringList({stateEvent(id, "Preparing"), QStringLiteral("updated %1").arg(id)}));
        }
        again(id); // a second start meanwhile does nothing
        engine->releaseTask(id); // a waiting start is left alone
        unstall("/f.bin");
    }

    QVERIFY(waitFinished(id));
    QCOMPARE(testutil::fileSha256(dir->filePath(QStringLiteral("f.bin"))), testutil::generatedSha256(size, 21));
    QCOMPARE(owner->count(finishedEvent(id, true)), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!Access::tracked(engine, id), kTimeoutMs);
    QCOMPARE(enginetest::joinedNames(QDir(dir->path()).entryList(QDir::Files)), QStringLiteral("f.bin"));
}

void TestHardening::requeueWhileEnding_data()
{
    QTest::addColumn<bool>("resumedAtOnce");
    QTest::newRow("resumed while the pause ends") << true;
    QTest::newRow("resumed after the pause ended") << false;
}

void TestHardening::requeueWhileEnding()
{
    // The owner queues a paused task again (status Queued, set on the task as a queue does)
    // before the transfers of the pause have reported: their late end must not set it Paused.
    QFETCH(bool, resumedAtOnce);
    const qint64 size = 2 * kMiB;
    TestHttpServer::Resource r;
    r.generatedSize = size;
    r.seed = 31;
    r.etag = "\"q1\"";
    r.stallAfterBytes = 96 * kKiB;
    r.stallTimes = -1;
    server->setResource("/q.bin", r);

    DownloadTask *task = startStalled("/q.bin", QStringLiteral("q.bin"), 4);
    QVERIFY(task);
    const qint64 id = task->id;
    engine->pauseTask(id);
    task->status = DownloadTask::Queued;
    owner->store(*task);
    emit engine->taskStateChanged(id);
    const QString queued = stateEvent(id, "Queued");
    QCOMPARE(owner->count(queued), 1);

    if (resumedAtOnce) {
        engine->resumeTask(id);
        QCOMPARE(task->status, int(DownloadTask::Preparing)); // waits for the ending run
        unstall("/q.bin");
    } else {
        unstall("/q.bin");
        // The end of the paused run announces the task as it stands: still queued, still live.
        QTRY_COMPARE_WITH_TIMEOUT(owner->count(queued), 2, kTimeoutMs);
        QCOMPARE(owner->count(stateEvent(id, "Paused")), 1); // the pause's own, nothing later
        QTest::qWait(0); // a release would come one turn later
        QCOMPARE(engine->taskById(id), task);
        QCOMPARE(task->status, int(DownloadTask::Queued));
        QCOMPARE(stored(id)->status, int(DownloadTask::Queued));
        engine->resumeTask(id);
    }

    QVERIFY(waitFinished(id));
    QCOMPARE(testutil::fileSha256(dir->filePath(QStringLiteral("q.bin"))), testutil::generatedSha256(size, 31));
    QCOMPARE(owner->count(stateEvent(id, "Paused")), 1);
}

void TestHardening::staleProgressOfEarlierRun()
{
    TestHttpServer::Resource r;
    r.generatedSize = 4 * kMiB;
    r.seed = 24;
    r.etag = "\"s1\"";
    r.stallAfterBytes = 64 * kKiB;
    r.stallTimes = -1;
    server->setResource("/s.bin", r);
    DownloadTask *task = startStalled("/s.bin", QStringLiteral("s.bin"), 4);
    QVERIFY(task);
    const qint64 id = task->id;
    const quint64 firstRun = Access::run(engine, id);
    QVERIFY(firstRun > 0);

    engine->pauseTask(id);
    engine->resumeTask(id);
    QTRY_VERIFY_WITH_TIMEOUT(Access::run(engine, id) != firstRun && server->stalledResponses() >= 4, kTimeoutMs);
    const qint64 before = task->segments.at(2)->downloaded;

    Access::progress(engine, id, 2, 3 * kMiB - 1, firstRun);
    QCOMPARE(task->segments.at(2)->downloaded, before);

    unstall("/s.bin");
    QVERIFY(waitFinished(id));
    QCOMPARE(testutil::fileSha256(dir->filePath(QStringLiteral("s.bin"))), testutil::generatedSha256(4 * kMiB, 24));
}

// ---- deletes touch only the task's own files ----

void TestHardening::removeSameNamedQueuedTask()
{
    TestHttpServer::Resource r;
    r.generatedSize = 2 * kMiB;
    r.seed = 25;
    r.stallAfterBytes = 64 * kKiB;
    r.stallTimes = -1;
    server->setResource("/a/same.bin", r);
    DownloadTask *running = startStalled("/a/same.bin", QStringLiteral("same.bin"), 4);
    QVERIFY(running);
    const QString part = running->fullPath() + QStringLiteral(".part");
    QVERIFY(exists(part));
    QVERIFY(exists(part + QStringLiteral(".meta")));

    // A second download of another link under the same name, queued and never started.
    const qint64 queued =
        engine->addTask(server->url("/b/same.bin").toString(), QStringLiteral("same.bin"), dir->path(), false);
    engine->removeTask(queued, false);
    QVERIFY(exists(part));
    QVERIFY(exists(part + QStringLiteral(".meta")));
    engine->removeTask(queued, true); // not live any more: the stored road
    QVERIFY(exists(part));

    unstall("/a/same.bin");
    QVERIFY(waitFinished(running->id));
    QCOMPARE(testutil::fileSha256(dir->filePath(QStringLiteral("same.bin"))), testutil::generatedSha256(2 * kMiB, 25));
}

void TestHardening::foreignPartFile()
{
    // Another program's partial download, named as partial downloads often are.
    const QString foreign = dir->filePath(QStringLiteral("f.bin.part"));
    QVERIFY(testutil::writeFile(foreign, "not ours"));
    server->setGenerated("/f.bin", 3 * kMiB, 26);

    const qint64 never = engine->addTask(server->url("/f.bin").toString(), QStringLiteral("f.bin"), dir->path(), false);
    engine->removeTask(never, true);
    QCOMPARE(testutil::readFile(foreign), QByteArray("not ours"));

    const qint64 id = engine->addTask(server->url("/f.bin").toString(), QStringLiteral("f.bin"), dir->path());
    QVERIFY(waitFinished(id));
    QCOMPARE(stored(id)->filename, QStringLiteral("f (1).bin"));
    QCOMPARE(testutil::fileSha256(dir->filePath(QStringLiteral("f (1).bin"))), testutil::generatedSha256(3 * kMiB, 26));
    QCOMPARE(testutil::readFile(foreign), QByteArray("not ours"));
}

// ---- links planted in the download folder ----

namespace {

// What a planted link points to, outside the download folder.
enum class LinkTarget { Nothing, File, Folder };

// Makes the link's target in `outside` (its path is returned) as the row says.
QString makeLinkTarget(const QTemporaryDir &outside, LinkTarget target)
{
    switch (target) {
    case LinkTarget::Nothing:
        return outside.filePath(QStringLiteral("victim"));
    case LinkTarget::File: {
        const QString path = outside.filePath(QStringLiteral("victim"));
        testutil::writeFile(path, "victim's own bytes\n");
        return path;
    }
    case LinkTarget::Folder: {
        const QString path = outside.filePath(QStringLiteral("victim"));
        QDir().mkpath(path);
        return path;
    }
    }
    return QString();
}

// Everything under `folder`, with sizes: what a write through a link would change.
QString treeOf(const QString &folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        entries << QStringLiteral("%1:%2")
                       .arg(QDir(folder).relativeFilePath(it.filePath()))
                       .arg(info.isFile() ? info.size() : -1);
    }
    entries.sort();
    return entries.join(QLatin1Char('|'));
}

} // namespace

void TestHardening::linksAtTheNames_data()
{
    QTest::addColumn<int>("target");
    QTest::addColumn<QString>("suffix");

    const QList<std::pair<const char *, LinkTarget>> targets{
        {"dangling link", LinkTarget::Nothing},
        {"link to a file", LinkTarget::File},
        {"link to a folder", LinkTarget::Folder}};
    for (const auto &[label, target] : targets) {
        for (const char *suffix : {"", ".part", ".part.meta"})
            QTest::addRow("%s at f.bin%s", label, suffix) << int(target) << QString::fromLatin1(suffix);
    }
}

void TestHardening::linksAtTheNames()
{
    QFETCH(int, target);
    QFETCH(QString, suffix);

    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    const QString victim = makeLinkTarget(outside, LinkTarget(target));
    const QString before = treeOf(outside.path());
    const QString link = dir->filePath(QStringLiteral("f.bin") + suffix);
    QVERIFY(QFile::link(victim, link));

    server->setGenerated("/f.bin", 3 * kMiB, 31);
    const qint64 id = engine->addTask(server->url("/f.bin").toString(), QStringLiteral("f.bin"), dir->path());
    QVERIFY(waitFinished(id));

    // The name with the link is taken: the download went to a free one.
    const auto row = stored(id);
    QCOMPARE(row->filename, QStringLiteral("f (1).bin"));
    QCOMPARE(testutil::fileSha256(dir->filePath(row->filename)), testutil::generatedSha256(3 * kMiB, 31));
    // Nothing was written where the link points, and the link is as it was.
    QCOMPARE(treeOf(outside.path()), before);
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QFileInfo(link).symLinkTarget(), victim);
    const QDir::Filters everything = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    QCOMPARE(enginetest::joinedNames(QDir(dir->path()).entryList(everything, QDir::Name)),
             QStringLiteral("f (1).bin|f.bin") + suffix);
}

void TestHardening::linkPlantedWhilePaused_data()
{
    QTest::addColumn<int>("target");
    QTest::newRow("dangling link") << int(LinkTarget::Nothing);
    QTest::newRow("link to a file") << int(LinkTarget::File);
}

void TestHardening::linkPlantedWhilePaused()
{
    QFETCH(int, target);

    TestHttpServer::Resource r;
    r.generatedSize = 4 * kMiB;
    r.seed = 32;
    r.rateLimit = 256 * kKiB;
    server->setResource("/p.bin", r);
    DownloadTask *task = startRunning("/p.bin", QStringLiteral("p.bin"), 256 * kKiB);
    QVERIFY(task);
    const qint64 id = task->id;
    QVERIFY(pauseAndRelease(id));

    // The partial is swapped for a link while the download rests.
    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    const QString victim = makeLinkTarget(outside, LinkTarget(target));
    const QString before = treeOf(outside.path());
    const QString part = dir->filePath(QStringLiteral("p.bin.part"));
    QVERIFY(QFile::remove(part));
    QVERIFY(QFile::link(victim, part));

    server->updateResource("/p.bin", [](TestHttpServer::Resource &res) { res.rateLimit = 0; });
    engine->resumeTask(id);
    QVERIFY(waitFinished(id));
    QCOMPARE(treeOf(outside.path()), before);
    // The link was not the partial: the download started over into a file of its own.
    QCOMPARE(enginetest::fileList(dir->path()), QStringLiteral("p.bin"));
    QVERIFY(!QFileInfo(dir->filePath(QStringLiteral("p.bin"))).isSymLink());
    QCOMPARE(testutil::fileSha256(dir->filePath(QStringLiteral("p.bin"))), testutil::generatedSha256(4 * kMiB, 32));
}

// ---- a folder that cannot be written ----

void TestHardening::unwritableFolder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("cause");

    // The tests run as root, whom permissions do not stop: these folders stop root too.
    QTest::newRow("file in the path") << QStringLiteral("<dir>/blocker/sub")
                                      << QStringLiteral("a part of its path is not a folder");
    if (QFileInfo(QStringLiteral("/sys")).isDir())
        QTest::newRow("kernel folder") << QStringLiteral("/sys") << QStringLiteral("permission denied");
}

void TestHardening::unwritableFolder()
{
    QFETCH(QString, folder);
    QFETCH(QString, cause);

    QVERIFY(testutil::writeFile(dir->filePath(QStringLiteral("blocker")), "x"));
    folder.replace(QStringLiteral("<dir>"), dir->path());
    server->setGenerated("/u.bin", 64 * kKiB, 33);
    const qint64 id = engine->addTask(server->url("/u.bin").toString(), QStringLiteral("u.bin"), folder);
    QVERIFY(!waitFinished(id));
    QCOMPARE(stored(id)->errorMessage,
             QStringLiteral("The folder %1 cannot be written: %2").arg(QDir::toNativeSeparators(folder), cause));
}

void TestHardening::fileCreationFailureText_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("text");

    const QString folder = QDir::toNativeSeparators(QStringLiteral("/data/Downloads"));
    const auto unwritable = [&](const char *cause) {
        return QStringLiteral("The folder %1 cannot be written: %2").arg(folder, QLatin1String(cause));
    };
    QTest::newRow("EACCES") << EACCES << unwritable("permission denied");
    QTest::newRow("EPERM") << EPERM << unwritable("permission denied");
    QTest::newRow("EROFS") << EROFS << unwritable("the disk is read-only");
    QTest::newRow("ENOENT") << ENOENT << unwritable("it does not exist");
    QTest::newRow("ENOTDIR") << ENOTDIR << unwritable("a part of its path is not a folder");
    // A full disk keeps its own message.
    QTest::newRow("ENOSPC") << ENOSPC << QStringLiteral("Not enough disk space");
    QTest::newRow("EDQUOT") << EDQUOT << QStringLiteral("Not enough disk space");
    // Anything else says what failed and the system's reason.
    const auto other = [](int error) {
        return QStringLiteral("Cannot preallocate download file: ") + QString::fromLocal8Bit(std::strerror(error));
    };
    QTest::newRow("ELOOP") << ELOOP << other(ELOOP);
    QTest::newRow("EIO") << EIO << other(EIO);
}

void TestHardening::fileCreationFailureText()
{
    QFETCH(int, error);
    QFETCH(QString, text);
    QCOMPARE(DownloadEngine::fileCreationFailure(QStringLiteral("/data/Downloads/f.bin.part"), error,
                                                 QStringLiteral("Cannot preallocate download file")),
             text);
}

// ---- a resume checks the size of what it continues ----

void TestHardening::resumeChecksSize_data()
{
    QTest::addColumn<qint64>("newSize");
    QTest::addColumn<bool>("continues");

    QTest::newRow("same size") << 4 * kMiB << true;
    QTest::newRow("grew") << 4 * kMiB + 4096 << false;
    QTest::newRow("shrank") << 4 * kMiB - 4096 << false;
}

void TestHardening::resumeChecksSize()
{
    QFETCH(qint64, newSize);
    QFETCH(bool, continues);

    // No validator at all: only the size can tell that the file is another one.
    TestHttpServer::Resource r;
    r.generatedSize = 4 * kMiB;
    r.seed = 27;
    r.rateLimit = 256 * kKiB;
    server->setResource("/g.bin", r);
    DownloadTask *task = startRunning("/g.bin", QStringLiteral("g.bin"), 512 * kKiB);
    QVERIFY(task);
    const qint64 id = task->id;
    QVERIFY(pauseAndRelease(id));

    server->updateResource("/g.bin", [newSize](TestHttpServer::Resource &res) {
        res.generatedSize = newSize;
        res.rateLimit = 0;
    });
    engine->resumeTask(id);
    const QString target = dir->filePath(QStringLiteral("g.bin"));
    if (continues) {
        QVERIFY(waitFinished(id));
        QCOMPARE(testutil::fileSha256(target), testutil::generatedSha256(newSize, 27));
        return;
    }
    // The source-changed road: the resumed partial waits for a fresh link and stays.
    QTRY_COMPARE_WITH_TIMEOUT(owner->urlRefreshRequests.size(), 1, kTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(!Access::tracked(engine, id), kTimeoutMs);
    const auto row = stored(id);
    QCOMPARE(row->status, int(DownloadTask::Paused));
    QCOMPARE(row->errorMessage,
             QStringLiteral("The download link may have changed. Refresh it to continue from where it stopped."));
    QVERIFY(!exists(target));
    QVERIFY(exists(target + QStringLiteral(".part")));
    QVERIFY(exists(target + QStringLiteral(".part.meta")));
    QVERIFY(!owner->events.contains(finishedEvent(id, true)));
}

void TestHardening::videoResumeContinues()
{
    // Two streams of different sizes: each range is checked against its own stream.
    TestHttpServer::Resource video;
    video.generatedSize = 3 * kMiB;
    video.seed = 28;
    video.rateLimit = 128 * kKiB;
    TestHttpServer::Resource audio = video;
    audio.generatedSize = kMiB + 333;
    audio.seed = 29;
    server->setResource("/video.mp4", video);
    server->setResource("/audio.m4a", audio);

    const qint64 id = engine->addTask(server->url("/video.mp4").toString(), QStringLiteral("clip.mp4"), dir->path(),
                                      false);
    DownloadTask *task = engine->taskById(id);
    task->isVideoDownload = true;
    task->audioUrl = server->url("/audio.m4a").toString();
    task->tempVideoPath = dir->filePath(QStringLiteral("clip.mp4.video"));
    task->tempAudioPath = dir->filePath(QStringLiteral("clip.mp4.audio"));
    owner->store(*task);
    engine->startTask(id);
    QTRY_VERIFY_WITH_TIMEOUT(segmentSum(task) >= 512 * kKiB, kTimeoutMs);
    QVERIFY(pauseAndRelease(id));

    for (const char *path : {"/video.mp4", "/audio.m4a"})
        server->updateResource(path, [](TestHttpServer::Resource &res) { res.rateLimit = 0; });
    engine->resumeTask(id);
    QCOMPARE(engine->taskById(id)->status, int(DownloadTask::Resuming));
    QVERIFY(!waitFinished(id));
    const auto row = stored(id);
    // The streams are no media: the merge fails and they stay.
    QVERIFY2(row->errorMessage.startsWith(QStringLiteral("FFmpeg merging failed with exit code")),
             qPrintable(row->errorMessage));
    QVERIFY(owner->urlRefreshRequests.isEmpty());
    QCOMPARE(testutil::fileSha256(row->tempVideoPath), testutil::generatedSha256(video.generatedSize, 28));
    QCOMPARE(testutil::fileSha256(row->tempAudioPath), testutil::generatedSha256(audio.generatedSize, 29));
}

// ---- memory on a flaky link ----

void TestHardening::manyDroppedConnections()
{
    const qint64 size = 8 * kMiB;
    TestHttpServer::Resource r;
    r.generatedSize = size;
    r.seed = 30;
    r.etag = "\"m1\"";
    r.closeAfterBytes = 128 * kKiB;
    r.closeTimes = -1;
    server->setResource("/flaky.bin", r);

    const qint64 id = engine->addTask(server->url("/flaky.bin").toString(), QStringLiteral("flaky.bin"), dir->path());
    int mostWorkers = 0;
    qint64 mostBuffered = 0;
    connect(engine, &DownloadEngine::taskUpdated, this, [&](qlonglong updated) {
        if (updated != id)
            return;
        mostWorkers = std::max(mostWorkers, Access::workers(engine, id));
        mostBuffered = std::max(mostBuffered, Access::bufferBytes(engine, id));
    });
    QVERIFY(waitFinished(id));
    QCOMPARE(testutil::fileSha256(dir->filePath(QStringLiteral("flaky.bin"))), testutil::generatedSha256(size, 30));
    QVERIFY(server->requestCount("/flaky.bin", "GET") >= 60);
    // One worker per range at most, and an ended one holds no write buffer.
    QVERIFY2(mostWorkers <= 4, qPrintable(QString::number(mostWorkers)));
    QCOMPARE(mostBuffered, qint64(0));
}

// ---- Retry-After ----

void TestHardening::retryAfterSetsDelay()
{
    TestHttpServer::Resource r;
    r.generatedSize = 100 * kKiB;
    r.seed = 31;
    // The probe's HEAD is answered; the first GET and its retry are told to come back later.
    r.failTimes = 2;
    r.failMethod = "GET";
    r.failStatus = 503;
    r.retryAfterSeconds = 1;
    server->setResource("/busy.bin", r);

    const qint64 id = engine->addTask(server->url("/busy.bin").toString(), QStringLiteral("busy.bin"), dir->path());
    QVERIFY(waitFinished(id));
    QCOMPARE(testutil::fileSha256(dir->filePath(QStringLiteral("busy.bin"))), testutil::generatedSha256(r.size(), 31));
    QList<qint64> gets;
    for (const TestHttpServer::RequestRecord &record : server->requests("/busy.bin")) {
        if (record.method == "GET" && !record.header("Range").startsWith("bytes=0-0"))
            gets.append(record.receivedMs);
    }
    QVERIFY(gets.size() >= 3);
    // The server asked for a second between tries; the back-off alone would wait 5 ms.
    for (int k = 1; k < gets.size(); ++k)
        QVERIFY2(gets.at(k) - gets.at(k - 1) >= 900, qPrintable(QString::number(gets.at(k) - gets.at(k - 1))));
}

// ---- a restart from zero leaves no sidecar until the new run has one ----

void TestHardening::restartWritesNoSidecarMeanwhile()
{
    engine->setProgressTickInterval(0);
    TestHttpServer::Resource r;
    r.generatedSize = 4 * kMiB;
    r.seed = 33;
    r.etag = "\"z1\"";
    r.stallAfterBytes = 64 * kKiB;
    r.stallTimes = 4;
    server->setResource("/z.bin", r);
    DownloadTask *task = startStalled("/z.bin", QStringLiteral("z.bin"), 4);
    QVERIFY(task);
    const qint64 id = task->id;
    const QString meta = task->fullPath() + QStringLiteral(".part.meta");
    QVERIFY(exists(meta));

    Access::restartFromZero(engine, id);
    QVERIFY(!exists(meta));
    QVERIFY(!exists(task->fullPath() + QStringLiteral(".part")));
    // The stopped transfers have not reported yet; the tick's once-a-second write finds
    // nothing to record.
    for (int i = 0; i < 8; ++i)
        QVERIFY(QMetaObject::invokeMethod(engine, "onTickProgress", Qt::DirectConnection));
    QVERIFY(!exists(meta));

    server->releaseStalls();
    QVERIFY(waitFinished(id));
    QCOMPARE(testutil::fileSha256(dir->filePath(QStringLiteral("z.bin"))), testutil::generatedSha256(4 * kMiB, 33));
}

// ---- removal of stored tasks ----

void TestHardening::removeStoredTask_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("deleteFiles");
    QTest::addColumn<bool>("otherTaskSameName");
    QTest::addColumn<bool>("partialGoes");
    QTest::addColumn<bool>("targetGoes");

    QTest::newRow("paused") << int(DownloadTask::Paused) << false << false << true << false;
    QTest::newRow("failed, with files") << int(DownloadTask::Failed) << true << false << true << true;
    QTest::newRow("completed") << int(DownloadTask::Completed) << false << false << false << false;
    QTest::newRow("completed, with files") << int(DownloadTask::Completed) << true << false << true << true;
    QTest::newRow("completed, with files, name shared")
        << int(DownloadTask::Completed) << true << true << true << false;
}

void TestHardening::removeStoredTask()
{
    QFETCH(int, status);
    QFETCH(bool, deleteFiles);
    QFETCH(bool, otherTaskSameName);
    QFETCH(bool, partialGoes);
    QFETCH(bool, targetGoes);

    DownloadTask task;
    task.id = engine->allocateTaskId();
    task.url = QStringLiteral("http://127.0.0.1:9/r.bin");
    task.filename = QStringLiteral("r.bin");
    task.savePath = dir->path();
    task.status = status;
    owner->store(task);
    const QString target = task.fullPath();
    QVERIFY(testutil::writeFile(target, "final"));
    QVERIFY(testutil::writeFile(target + QStringLiteral(".part"), "partial"));
    QVERIFY(writeSidecar(target, task.id));
    if (otherTaskSameName) {
        DownloadTask other;
        other.id = engine->allocateTaskId();
        other.url = QStringLiteral("http://127.0.0.1:9/other/r.bin");
        other.filename = task.filename;
        other.savePath = task.savePath;
        other.status = DownloadTask::Completed;
        owner->store(other);
    }

    engine->removeTask(task.id, deleteFiles);
    QCOMPARE(owner->count(QStringLiteral("removed %1").arg(task.id)), 1);
    QCOMPARE(!exists(target + QStringLiteral(".part")), partialGoes);
    QCOMPARE(!exists(target + QStringLiteral(".part.meta")), partialGoes);
    QCOMPARE(!exists(target), targetGoes);
    QVERIFY(!stored(task.id));

    // A sidecar of another task under the same name keeps every file of it.
    if (partialGoes) {
        DownloadTask next;
        next.id = engine->allocateTaskId();
        next.url = task.url;
        next.filename = task.filename;
        next.savePath = task.savePath;
        next.status = DownloadTask::Paused;
        owner->store(next);
        QVERIFY(testutil::writeFile(target + QStringLiteral(".part"), "someone else's"));
        QVERIFY(writeSidecar(target, next.id + 1000));
        engine->removeTask(next.id, true);
        QVERIFY(exists(target + QStringLiteral(".part")));
        QVERIFY(exists(target + QStringLiteral(".part.meta")));
    }
}

QTEST_GUILESS_MAIN(TestHardening)
#include "tst_hardening.moc"

// ---- access to the per-task record ----

int DownloadEngineTestAccess::workers(const DownloadEngine *engine, qint64 id)
{
    const HttpJob *job = engine->anyJob(id);
    return job ? int(job->transfers.size()) : 0;
}

qint64 DownloadEngineTestAccess::bufferBytes(const DownloadEngine *engine, qint64 id)
{
    qint64 sum = 0;
    if (const HttpJob *job = engine->anyJob(id)) {
        // A running worker's buffer belongs to the transfer thread.
        for (const HttpJob::Transfer &transfer : job->transfers)
            sum += transfer.reported ? transfer.worker->writeBuffer.capacity() : 0;
    }
    return sum;
}

bool DownloadEngineTestAccess::tracked(const DownloadEngine *engine, qint64 id)
{
    return engine->anyJob(id) != nullptr;
}

quint64 DownloadEngineTestAccess::run(const DownloadEngine *engine, qint64 id)
{
    const HttpJob *job = engine->anyJob(id);
    return job ? job->run : 0;
}

void DownloadEngineTestAccess::restartFromZero(DownloadEngine *engine, qint64 id)
{
    engine->restartFromZero(*engine->liveJob(id), false);
}

void DownloadEngineTestAccess::progress(DownloadEngine *engine, qint64 id, int segIdx, qint64 bytes, quint64 run)
{
    engine->onWorkerProgress(id, segIdx, bytes, 0.0, run);
}
