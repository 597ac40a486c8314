// Seeded random interleavings of the engine's public operations (start, resume, pause,
// cancel, release, remove, speed limits) with engine restarts, over a few downloads whose
// connections break now and then, one of them a video merged by ffmpeg. At the end every
// download that was not removed is taken up until it completes: each file must be exactly the
// served one, and the folder must hold the finished files and nothing else.

#include "database.h"
#include "downloadengine.h"
#include "downloadtask.h"
#include "enginetestutil.h"
#include "testhttpserver.h"
#include "testowner.h"
#include "testutil.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QTest>

#include <memory>

namespace {

using enginetest::streamHash;

constexpr qint64 kMiB = 1024 * 1024;
constexpr int kTimeoutMs = 240000;
constexpr int kOperations = 40;

// One download of the run.
struct Download {
    qint64 id = 0;
    QString name;
    bool video = false;
    qint64 size = 0; // a plain download's generated size
    quint64 seed = 0;
    bool removed = false;
    // Removed without its files after it had completed: its file stays.
    bool fileStays = false;
};

} // namespace

class TestInterleavings : public QObject, public enginetest::EngineFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void randomOperations_data();
    void randomOperations();

private:
    // Destroys the engine as a quit or a crash would leave the tasks, and starts a new one as
    // the application does: rows left running are marked Paused.
    void restartEngine();
    DownloadTask *live(qint64 id) const { return engine->taskById(id); }
    int storedStatus(qint64 id);
    // Resumes every download that rests until all have completed.
    bool completeAll(const QList<Download> &downloads);

    QTemporaryDir mediaDir;
    std::unique_ptr<TestHttpServer> server;
};

void TestInterleavings::initTestCase()
{
    QVERIFY(mediaDir.isValid());
    QVERIFY(enginetest::makeNoiseVideo(mediaDir.filePath(QStringLiteral("v.mp4"))));
    QVERIFY(enginetest::makeNoiseAudio(mediaDir.filePath(QStringLiteral("a.m4a"))));
    DownloadEngine::setRetryBaseIntervalMs(50);
}

void TestInterleavings::init()
{
    QVERIFY(setUpEngine());
    server = std::make_unique<TestHttpServer>();
    QVERIFY(server->start());
}

void TestInterleavings::cleanup()
{
    tearDownEngine();
    server.reset();
}

void TestInterleavings::restartEngine()
{
    owner->destroyEngine();
    owner->database()->pauseActiveTasks(true, true, true);
    engine = owner->createEngine();
}

int TestInterleavings::storedStatus(qint64 id)
{
    const std::unique_ptr<DownloadTask> row(owner->stored(id));
    return row ? row->status : -1;
}

bool TestInterleavings::completeAll(const QList<Download> &downloads)
{
    engine->setSpeedLimit(0);
    const auto done = [&] {
        bool all = true;
        for (const Download &d : downloads) {
            if (d.removed)
                continue;
            const DownloadTask *task = live(d.id);
            const int status = task ? task->status : storedStatus(d.id);
            if (status == DownloadTask::Completed)
                continue;
            all = false;
            // A download that rests (or failed) is taken up; one under way is left to go on.
            if (!task || status == DownloadTask::Paused || status == DownloadTask::Failed
                || status == DownloadTask::Cancelled || status == DownloadTask::Queued)
                engine->resumeTask(d.id);
        }
        return all;
    };
    return QTest::qWaitFor(done, kTimeoutMs);
}

void TestInterleavings::randomOperations_data()
{
    QTest::addColumn<quint32>("seed");
    for (quint32 seed : {1u, 2u, 3u, 4u})
        QTest::addRow("seed %u", seed) << seed;
}

void TestInterleavings::randomOperations()
{
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);

    // Three plain downloads with ranges that break now and then, and a video of two streams.
    QList<Download> downloads;
    for (int k = 0; k < 3; ++k) {
        Download d;
        d.name = QStringLiteral("file%1.bin").arg(k);
        d.size = qint64(1 + k) * kMiB + random.bounded(65536);
        d.seed = seed * 10 + quint64(k);
        TestHttpServer::Resource r;
        r.generatedSize = d.size;
        r.seed = d.seed;
        r.etag = QByteArray("\"f") + QByteArray::number(k) + '"';
        r.rateLimit = 768 * 1024;
        r.closeAfterBytes = 200 * 1024;
        r.closeTimes = 3;
        const QByteArray path = "/" + d.name.toLatin1();
        server->setResource(path, r);
        d.id = engine->addTask(server->url(path).toString(), QString(), dir->path(), false);
        downloads.append(d);
    }
    {
        Download d;
        d.name = QStringLiteral("clip.mp4");
        d.video = true;
        for (const auto &[path, file] : {std::pair{QByteArray("/clip.mp4"), QStringLiteral("v.mp4")},
                                         std::pair{QByteArray("/clip.m4a"), QStringLiteral("a.m4a")}}) {
            TestHttpServer::Resource r;
            r.content = testutil::readFile(mediaDir.filePath(file));
            r.etag = "\"" + path.mid(1) + "\"";
            r.rateLimit = 768 * 1024;
            server->setResource(path, r);
        }
        d.id = engine->addTask(server->url("/clip.mp4").toString(), QString(), dir->path(), false);
        DownloadTask *task = live(d.id);
        task->isVideoDownload = true;
        task->audioUrl = server->url("/clip.m4a").toString();
        task->audioCodec = QStringLiteral("aac");
        task->tempVideoPath = task->fullPath() + QStringLiteral(".video");
        task->tempAudioPath = task->fullPath() + QStringLiteral(".audio");
        downloads.append(d);
    }
    for (const Download &d : std::as_const(downloads))
        owner->store(*live(d.id));

    QStringList log;
    for (int step = 0; step < kOperations; ++step) {
        Download &d = downloads[int(random.bounded(quint32(downloads.size())))];
        const int roll = int(random.bounded(100u));
        QString op;
        if (d.removed) {
            op = QStringLiteral("wait");
        } else if (roll < 18) {
            op = QStringLiteral("start");
            engine->startTask(d.id);
        } else if (roll < 34) {
            op = QStringLiteral("resume");
            engine->resumeTask(d.id);
        } else if (roll < 54) {
            op = QStringLiteral("pause");
            engine->pauseTask(d.id);
        } else if (roll < 61) {
            op = QStringLiteral("cancel");
            engine->cancelTask(d.id);
        } else if (roll < 68) {
            op = QStringLiteral("release");
            engine->releaseTask(d.id);
        } else if (roll < 71) {
            const bool withFiles = random.bounded(2u) == 1;
            op = withFiles ? QStringLiteral("remove with files") : QStringLiteral("remove");
            const DownloadTask *task = live(d.id);
            const bool completed = (task ? task->status : storedStatus(d.id)) == DownloadTask::Completed;
            d.fileStays = completed && !withFiles;
            d.removed = true;
            engine->removeTask(d.id, withFiles);
        } else if (roll < 81) {
            const qint64 limit = random.bounded(2u) == 1 ? 0 : qint64(256 + random.bounded(1024u)) * 1024;
            op = QStringLiteral("limit %1").arg(limit);
            engine->setSpeedLimit(limit);
        } else if (roll < 88) {
            op = QStringLiteral("restart engine");
            restartEngine();
        } else {
            op = QStringLiteral("wait");
        }
        log << QStringLiteral("%1 %2").arg(op, d.name);
        QTest::qWait(int(random.bounded(250u)));
    }

    // The end: everything not removed completes, at full speed and without breaks.
    for (const Download &d : std::as_const(downloads)) {
        server->updateResource("/" + d.name.toLatin1(), [](TestHttpServer::Resource &r) {
            r.rateLimit = 0;
            r.closeAfterBytes = -1;
        });
    }
    server->updateResource("/clip.m4a", [](TestHttpServer::Resource &r) { r.rateLimit = 0; });
    QVERIFY2(completeAll(downloads), qPrintable(log.join(QLatin1String(", "))));

    QStringList expected;
    for (const Download &d : std::as_const(downloads)) {
        const QString target = dir->filePath(d.name);
        if (d.removed) {
            if (d.fileStays)
                expected << d.name;
            continue;
        }
        expected << d.name;
        if (d.video) {
            QCOMPARE(streamHash(target, "v"), streamHash(mediaDir.filePath(QStringLiteral("v.mp4")), "v"));
            QCOMPARE(streamHash(target, "a"), streamHash(mediaDir.filePath(QStringLiteral("a.m4a")), "a"));
        } else {
            QVERIFY2(testutil::fileSha256(target) == testutil::generatedSha256(d.size, d.seed),
                     qPrintable(d.name + QLatin1String(": ") + log.join(QLatin1String(", "))));
        }
    }
    expected.sort();
    // Nothing else stays, also once the engine has written all it was going to.
    QVERIFY(engine->waitForDiskIdle(kTimeoutMs));
    owner->destroyEngine();
    engine = nullptr;
    const QStringList present = QDir(dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    QVERIFY2(present == expected, qPrintable(present.join(u' ') + QLatin1String(" after ") + log.join(QLatin1String(", "))));
}

QTEST_GUILESS_MAIN(TestInterleavings)
#include "tst_interleavings.moc"
