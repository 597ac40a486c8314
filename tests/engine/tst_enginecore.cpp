// The engine's core: task ids, adding and adopting tasks, the starts that end before any
// transfer begins, cancelling and releasing idle tasks, the video-link predicates and the
// quality fallback, and a shutdown that never leaves a thread touching a dead engine.

#include "downloadengine.h"
#include "enginetestutil.h"
#include "downloadtask.h"
#include "sessionmeta.h"
#include "testhttpserver.h"
#include "testowner.h"
#include "testutil.h"
#include "urlprobe.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <limits>
#include <memory>

namespace {

using enginetest::makeSegment;

// Several tests put the page into originalUrl and the stream link into url. The two differ, so a
// comparison of url afterwards shows whether a call went back to the page or kept the stream.
const QString kWatchPage = QStringLiteral("https://www.youtube.com/watch?v=abc123");
const QString kStreamUrl = QStringLiteral("https://rr1.googlevideo.com/videoplayback?id=1&sig=x");

} // namespace

// QObject is the first base because moc requires it. The other base supplies `engine`, `owner` and
// `dir`, which the tests use directly. Qt Test calls the private slots in the order they are
// declared, and a slot named with the suffix _data fills the table for the slot of the same name.
// Tests record what the engine tells its owner through owner->events and check that list in order.
class TestEngineCore : public QObject, public enginetest::EngineFixture
{
    Q_OBJECT

private slots:
    // Qt Test runs this pair around each test function and around each row of a data table, so no
    // row sees ids, events or stored rows that an earlier row made through the fixture.
    void init();
    void cleanup();

    void taskIds_data();
    void taskIds();
    void adoptRaisesNextId();
    void noIdLeft_data();
    void noIdLeft();
    void idsWithoutOwner();
    void addTaskFields_data();
    void addTaskFields();
    void adoptTask();
    void adoptRefusesSecondObject();
    void workInFlightLeftAlone_data();
    void workInFlightLeftAlone();
    void adoptedRunningRowStarts();
    void corruptVideoTaskFailsOnce_data();
    void corruptVideoTaskFailsOnce();
    void torrentWithoutSession();
    void reresolveVideoPage_data();
    void reresolveVideoPage();
    void cancelIdleTask();
    void releaseIdleTask();
    void releaseCompletedTorrent_data();
    void releaseCompletedTorrent();
    void speedLimit();

    void videoUrlPredicates_data();
    void videoUrlPredicates();
    void dmHeaderValue_data();
    void dmHeaderValue();
    void reextractUrl_data();
    void reextractUrl();
    void qualityFallbackRefused_data();
    void qualityFallbackRefused();
    void qualityFallback();

    void probeWrapper();
    void lifelineAfterShutdown();
    void shutdownAbortsRunningProbe();
    void destroyWithLiveTasks();
    void repeatedLifecycles();

private:
    // The returned pointer belongs to the engine. It dangles once the task is released or the
    // engine is destroyed, so tests that go that far watch it through a QPointer.
    DownloadTask *addIdle(const QString &url, const QString &name = QStringLiteral("file.bin"));
    // Stores a task row built by `edit` (id, status and links are set by the caller).
    void storeTask(const std::function<void(DownloadTask &)> &edit);

};

void TestEngineCore::init()
{
    // A failure here makes Qt Test skip the test function, so the tests can use the fixture's
    // pointers without checking them.
    QVERIFY(setUpEngine());
}

void TestEngineCore::cleanup()
{
    // Some tests destroy the engine themselves and set `engine` to null, so the teardown has to
    // cope with finding no engine.
    tearDownEngine();
}

DownloadTask *TestEngineCore::addIdle(const QString &url, const QString &name)
{
    // The last argument keeps the task from starting: it stays Queued, with no probe or stream
    // resolution running. Tests can then set its fields by hand without racing against work in the
    // background.
    const qint64 id = engine->addTask(url, name, dir->path(), false);
    return engine->taskById(id);
}

void TestEngineCore::storeTask(const std::function<void(DownloadTask &)> &edit)
{
    // The defaults are set before `edit` runs, so a caller can replace them, as adoptTask() does
    // with the file name. The object lives only for this call. What remains is the owner's row,
    // which owner->stored() later returns as a separate object.
    DownloadTask task;
    task.savePath = dir->path();
    task.filename = QStringLiteral("stored.bin");
    edit(task);
    owner->store(task);
}

void TestEngineCore::taskIds_data()
{
    QTest::addColumn<qint64>("storedMax");
    QTest::addColumn<qint64>("counter");
    QTest::addColumn<qint64>("expectedId");
    QTest::addColumn<qint64>("expectedNext");

    // The expected id is the larger of the counter and the highest stored id plus one. With 41
    // stored and the counter at 5 that is 42, and the counter moves on to 43. With the counter at
    // 50 it is 50, then 51.
    QTest::newRow("empty table") << qint64(0) << qint64(1) << qint64(1) << qint64(2);
    QTest::newRow("stored ids above the counter") << qint64(41) << qint64(5) << qint64(42) << qint64(43);
    QTest::newRow("counter above stored ids") << qint64(41) << qint64(50) << qint64(50) << qint64(51);
}

void TestEngineCore::taskIds()
{
    QFETCH(qint64, storedMax);
    QFETCH(qint64, counter);
    QFETCH(qint64, expectedId);
    QFETCH(qint64, expectedNext);

    // A storedMax of 0 stands for an empty table, so no row is written for it.
    if (storedMax > 0)
        storeTask([&](DownloadTask &t) { t.id = storedMax; });
    engine->nextTaskId = counter;

    const qint64 id = engine->addTask(QStringLiteral("http://127.0.0.1:1/a.bin"), QString(), dir->path(), false);
    QCOMPARE(id, expectedId);
    QCOMPARE(engine->nextTaskId, expectedNext);
    // A second task never reuses the id, even though the first one is not stored.
    QCOMPARE(engine->addTask(QStringLiteral("http://127.0.0.1:1/b.bin"), QString(), dir->path(), false),
             expectedNext);
    // allocateTaskId() uses up an id as addTask() does. In the second row the two tasks take 42
    // and 43, so this call has to return 44.
    QCOMPARE(engine->allocateTaskId(), expectedNext + 1);
}

void TestEngineCore::adoptRaisesNextId()
{
    // Adopting only ever lifts the counter to the adopted id plus one. Id 3 would need 4, which is
    // below 10, so the counter stays. Id 100 needs 101, so the counter jumps there and the next
    // added task gets 101.
    engine->nextTaskId = 10;
    auto *low = new DownloadTask;
    low->id = 3;
    // adoptTask() takes over the object, which is why nothing in this test deletes it.
    QVERIFY(engine->adoptTask(low));
    QCOMPARE(engine->nextTaskId, qint64(10));

    auto *high = new DownloadTask;
    high->id = 100;
    QVERIFY(engine->adoptTask(high));
    QCOMPARE(engine->nextTaskId, qint64(101));
    QCOMPARE(engine->addTask(QStringLiteral("http://127.0.0.1:1/x"), QString(), dir->path(), false), qint64(101));
}

void TestEngineCore::noIdLeft_data()
{
    QTest::addColumn<QString>("where"); // where the largest 64-bit id is taken

    QTest::newRow("stored row") << QStringLiteral("stored");
    QTest::newRow("adopted task") << QStringLiteral("adopted");
    QTest::newRow("handed out by the counter") << QStringLiteral("counter");
}

// The largest 64-bit id leaves no id: a new task is refused, never given a wrapped id or a
// counter id that a stored row may already have.
void TestEngineCore::noIdLeft()
{
    QFETCH(QString, where);
    constexpr qint64 kLargest = std::numeric_limits<qint64>::max();
    const QString url = QStringLiteral("http://127.0.0.1:1/a.bin");

    if (where == QLatin1String("stored")) {
        // One more than this id does not fit in 64 bits, so the usual step of taking the highest
        // stored id plus one would overflow here.
        storeTask([&](DownloadTask &t) { t.id = kLargest; });
    } else if (where == QLatin1String("adopted")) {
        auto *task = new DownloadTask;
        task->id = kLargest;
        task->status = DownloadTask::Paused;
        QVERIFY(engine->adoptTask(task));
    } else {
        // The counter may still hand out the largest id itself, once. Only the call after that
        // finds nothing left.
        engine->nextTaskId = kLargest;
        QCOMPARE(engine->addTask(url, QString(), dir->path(), false), kLargest);
    }
    // These are taken after the set-up because two of the three cases already have a live task and
    // an event by now. The refused calls must add nothing to either.
    const int live = engine->liveTasks().size();
    const int events = owner->events.size();

    QCOMPARE(engine->addTask(url, QString(), dir->path(), false), qint64(-1));
    QCOMPARE(engine->allocateTaskId(), qint64(-1));
    QCOMPARE(engine->liveTasks().size(), live);
    QCOMPARE(owner->events.size(), events);
    // A counter that had wrapped around would be negative, and later ids would be negative with
    // it.
    QVERIFY(engine->nextTaskId >= 1);
}

void TestEngineCore::idsWithoutOwner()
{
    // Without an owner there is no database: the counter alone decides, and a stored task
    // cannot be loaded.
    storeTask([](DownloadTask &t) { t.id = 77; t.status = DownloadTask::Paused; });
    // This second engine has no owner, while row 77 sits with the fixture's owner. If the engine
    // could see that row, the next id would be 78 and not 7, and the start and resume below would
    // bring task 77 to life.
    DownloadEngine orphan;
    orphan.nextTaskId = 7;
    QCOMPARE(orphan.addTask(QStringLiteral("http://127.0.0.1:1/a"), QString(), dir->path(), false), qint64(7));
    QCOMPARE(orphan.nextTaskId, qint64(8));
    orphan.startTask(77);
    orphan.resumeTask(77);
    QVERIFY(!orphan.taskById(77));
    // With no owner to ask, the engine answers that seeding is disabled.
    QVERIFY(orphan.disableSeeding());
}

void TestEngineCore::addTaskFields_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("expected");

    // The name comes from the path alone and is percent-decoded. The query and the fragment are
    // left out, so a token in the link does not end up in a file name on disk.
    QTest::newRow("decoded last path part, no query")
        << QStringLiteral("http://127.0.0.1:1/files/My%20Report.pdf?token=secret#top") << QString()
        << QStringLiteral("My Report.pdf");
    QTest::newRow("given name wins") << QStringLiteral("http://127.0.0.1:1/files/a.zip")
                                     << QStringLiteral("chosen.zip") << QStringLiteral("chosen.zip");
    // The expected name is computed with the same sanitiser. The row therefore pins that addTask()
    // applies it to a given name, and not what the sanitiser makes of each character.
    QTest::newRow("given name sanitised") << QStringLiteral("http://127.0.0.1:1/a.zip")
                                          << QStringLiteral("bad:name?.txt")
                                          << DownloadTask::sanitizeFilename(QStringLiteral("bad:name?.txt"));
    // With no last path part there is nothing to name the file after, and a fixed default is used.
    QTest::newRow("path ends in a slash") << QStringLiteral("http://127.0.0.1:1/folder/") << QString()
                                          << QStringLiteral("download.bin");
    QTest::newRow("no path") << QStringLiteral("http://127.0.0.1:1") << QString() << QStringLiteral("download.bin");
}

void TestEngineCore::addTaskFields()
{
    QFETCH(QString, url);
    QFETCH(QString, fileName);
    QFETCH(QString, expected);

    // Set before adding because the new task takes its segmentCount from this value at that
    // moment.
    engine->defaultConnections = 4;
    // None of these three folders exists yet. addTask() has to create the whole chain, which the
    // isDir() check below confirms.
    const QString saveDir = dir->filePath(QStringLiteral("deep/er/folder"));
    const qint64 id = engine->addTask(url, fileName, saveDir, false, QStringLiteral("a=b"),
                                      QStringLiteral("{\"Referer\":\"x\"}"), true);
    DownloadTask *task = engine->taskById(id);
    QVERIFY(task);
    QCOMPARE(task->filename, expected);
    QCOMPARE(task->url, url);
    QCOMPARE(task->originalUrl, url);
    QCOMPARE(task->savePath, saveDir);
    QCOMPARE(task->cookies, QStringLiteral("a=b"));
    QCOMPARE(task->headersJson, QStringLiteral("{\"Referer\":\"x\"}"));
    QVERIFY(task->transientFetch);
    QCOMPARE(task->segmentCount, 4);
    QCOMPARE(task->status, int(DownloadTask::Queued));
    QCOMPARE(task->parent(), engine);
    QVERIFY(QFileInfo(saveDir).isDir());
    QCOMPARE(engine->liveTasks(), QList<DownloadTask *>{task});
    // The list is compared as a whole, so an extra event, such as a state change from a task that
    // should stay idle, would fail here too.
    QCOMPARE(owner->events, QStringList{QStringLiteral("added %1").arg(id)});
    // Nothing is written to the database by adding.
    std::unique_ptr<DownloadTask> stored(owner->stored(id));
    QVERIFY(!stored);
}

void TestEngineCore::adoptTask()
{
    // A paused download with a part file and its sidecar, as a previous run left it.
    const QString partPath = dir->filePath(QStringLiteral("movie.bin.part"));
    // The part file is as long as the 4000 bytes named in the sidecar and in the row, so all three
    // describe the same download.
    QVERIFY(testutil::writeFile(partPath, QByteArray(4000, 'x')));
    {
        // This object serves only to write the sidecar through the free saveSessionMeta(). The
        // inner scope ends it before the row is stored, so its segments can reach the engine only
        // by way of the file.
        DownloadTask fixture;
        fixture.id = 12;
        fixture.savePath = dir->path();
        fixture.filename = QStringLiteral("movie.bin");
        fixture.totalBytes = 4000;
        fixture.httpValidator = QStringLiteral("\"v1\"");
        // The segments hold 1500 and 700 bytes. Their sum is the 2200 expected in downloadedBytes
        // after adoption.
        fixture.segments << makeSegment(0, 1999, 1500) << makeSegment(2000, 3999, 700);
        QVERIFY(saveSessionMeta(fixture, {}));
    }
    // The row repeats the size and the validator but sets neither segments nor a downloaded count.
    // What the checks find of those must therefore have been read from the sidecar during
    // adoption.
    storeTask([](DownloadTask &t) {
        t.id = 12;
        t.filename = QStringLiteral("movie.bin");
        t.url = QStringLiteral("http://127.0.0.1:1/movie.bin");
        t.status = DownloadTask::Paused;
        t.totalBytes = 4000;
        t.httpValidator = QStringLiteral("\"v1\"");
    });

    // owner->stored() builds a new object that the caller owns. Elsewhere a unique_ptr holds it,
    // but here adoptTask() takes it over and the engine becomes its parent.
    DownloadTask *task = owner->stored(12);
    QVERIFY(task);
    QVERIFY(engine->adoptTask(task));
    QCOMPARE(engine->taskById(12), task);
    QCOMPARE(task->parent(), engine);
    QCOMPARE(task->status, int(DownloadTask::Paused));
    QCOMPARE(task->segments.size(), 2);
    QCOMPARE(task->segments.at(1)->downloaded, qint64(700));
    QCOMPARE(task->downloadedBytes, qint64(2200));
    QCOMPARE(owner->events, QStringList{QStringLiteral("added 12")});

    // Adopting the same object again changes nothing.
    QVERIFY(engine->adoptTask(task));
    QCOMPARE(owner->events.size(), 1);

    // The sidecar writer records what the task holds (no worker has run for it), once the
    // I/O thread has synced its part file.
    task->segments.at(0)->downloaded = 1600;
    engine->saveSessionMeta(task);
    // Without this wait the load below could run before the I/O thread has finished and find the
    // old count of 1500.
    QVERIFY(engine->waitForDiskIdle(testutil::kEventTimeoutMs));
    // Dropping the segments in memory makes sure that the 1600 compared below comes from the file
    // and not from the value set by hand.
    task->clearSegments();
    QVERIFY(engine->loadSessionMeta(task));
    QCOMPARE(task->segments.at(0)->downloaded, qint64(1600));
    QVERIFY(!engine->loadSessionMeta(nullptr));
    QVERIFY(!engine->adoptTask(nullptr));
}

void TestEngineCore::adoptRefusesSecondObject()
{
    DownloadTask *live = addIdle(QStringLiteral("http://127.0.0.1:1/a.bin"));
    const qint64 id = live->id;
    // Removes the "added" event of the first task, so that the refused adoption can be checked
    // against an empty list.
    owner->events.clear();

    // The QPointer turns null when the object is deleted, which is the only way to see here that
    // the engine disposes of a refused task. The caller must not use or delete it after the call,
    // even though adoptTask() returned false.
    QPointer<DownloadTask> second = new DownloadTask;
    second->id = id;
    QVERIFY(!engine->adoptTask(second));
    QCOMPARE(engine->taskById(id), live);
    QVERIFY(owner->events.isEmpty());
    // The engine took the object and discards it.
    QTRY_VERIFY_WITH_TIMEOUT(second.isNull(), testutil::kEventTimeoutMs);
}

void TestEngineCore::workInFlightLeftAlone_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("video");
    QTest::addColumn<bool>("viaResume");

    // Six statuses, two kinds of work and two entry points make 24 rows. Failed is in the list
    // because the status must not decide: as long as work is in flight, a start or resume has to
    // leave the task alone, even when the status looks startable.
    const QList<int> statuses{DownloadTask::Preparing, DownloadTask::Downloading, DownloadTask::Reconnecting,
                              DownloadTask::Resuming, DownloadTask::Merging, DownloadTask::Failed};
    for (int status : statuses) {
        for (bool video : {false, true}) {
            QTest::addRow("%s, status %d, startTask", video ? "stream resolution" : "probe", status)
                << status << video << false;
            QTest::addRow("%s, status %d, resumeTask", video ? "stream resolution" : "probe", status)
                << status << video << true;
        }
    }
}

void TestEngineCore::workInFlightLeftAlone()
{
    QFETCH(int, status);
    QFETCH(bool, video);
    QFETCH(bool, viaResume);

    // Work of the task in flight: a probe that gets no answer, or a stream resolution.
    TestHttpServer server;
    QVERIFY(server.start());
    TestHttpServer::Resource silent;
    silent.generatedSize = 1000;
    // The answer is held back for a minute, so the probe is still waiting when the second start or
    // resume arrives.
    silent.responseDelayMs = 60000;
    server.setResource("/a.bin", silent);
    DownloadTask *task = addIdle(video ? kWatchPage : server.url("/a.bin").toString());
    const qint64 id = task->id;
    engine->startTask(id);
    QCOMPARE(task->status, int(DownloadTask::Preparing));
    if (video) {
        QVERIFY(owner->events.contains(QStringLiteral("resolve %1").arg(id)));
        // Marks the resolution as still running on the owner's side. Unlike the probe, this work
        // is not the engine's own, so the test has to keep it open by hand.
        owner->resolving.insert(id);
        // A second start that went ahead would put the page back into url, as reresolveVideoPage()
        // shows. With the stream link in place, the comparison below would notice that.
        task->url = kStreamUrl;
    } else {
        // Waits until the request has reached the server. Otherwise the count of one at the end
        // could not tell a first request that was still on its way from a second one.
        QTRY_VERIFY_WITH_TIMEOUT(server.requestCount("/a.bin") >= 1, testutil::kEventTimeoutMs);
    }
    // Written straight into the field, which raises no event, so that each status can be combined
    // with work that is really running.
    task->status = status;
    owner->events.clear();

    if (viaResume)
        engine->resumeTask(id);
    else
        engine->startTask(id);
    QVERIFY(owner->events.isEmpty());
    QCOMPARE(task->status, status);
    if (video)
        QCOMPARE(task->url, kStreamUrl);
    // The probe's first request must remain the only one. For a video the server is never used,
    // because the task points at the page.
    QCOMPARE(server.requestCount("/a.bin"), video ? 0 : 1);
    owner->resolving.clear();
}

void TestEngineCore::adoptedRunningRowStarts()
{
    // A row stored while running (the program ended meanwhile) has nothing in flight once
    // adopted: a start goes ahead whatever status it holds.
    DownloadTask row;
    row.id = 7;
    row.url = QStringLiteral("http://127.0.0.1:1/a.bin");
    row.filename = QStringLiteral("a.bin");
    row.savePath = dir->path();
    row.status = DownloadTask::Downloading;
    owner->store(row);
    // The engine does not hold task 7 yet. startTask() has it loaded from the owner's row, adopts
    // it and then starts it, so a stored id is enough for a start.
    engine->startTask(7);
    DownloadTask *task = engine->taskById(7);
    QVERIFY(task);
    // The row said Downloading, so Preparing can only come from this start. The check runs before
    // the event loop turns, so the outcome of the probe to port 1 has not been handled yet.
    QCOMPARE(task->status, int(DownloadTask::Preparing));
}

void TestEngineCore::corruptVideoTaskFailsOnce_data()
{
    QTest::addColumn<bool>("viaResume");
    QTest::newRow("startTask") << false;
    QTest::newRow("resumeTask") << true;
}

void TestEngineCore::corruptVideoTaskFailsOnce()
{
    QFETCH(bool, viaResume);

    // This task is marked as a video, but its link and its original link are both a plain file and
    // it has no audio link. There is no page to fetch new streams from, so it can only fail.
    storeTask([](DownloadTask &t) {
        t.id = 21;
        t.url = QStringLiteral("http://127.0.0.1:1/video.mp4");
        t.originalUrl = QStringLiteral("http://127.0.0.1:1/video.mp4");
        t.isVideoDownload = true;
        t.status = DownloadTask::Paused;
    });
    // A video task whose link is still the page waits for its streams: it is not corrupt.
    storeTask([](DownloadTask &t) {
        t.id = 22;
        t.url = kWatchPage;
        t.originalUrl = kWatchPage;
        t.isVideoDownload = true;
        t.status = DownloadTask::Paused;
    });

    // Both tasks go through the same call, and eventsOf() then separates their events by id. The
    // failure of 21 must not keep 22 from starting.
    for (qint64 id : {21, 22}) {
        if (viaResume)
            engine->resumeTask(id);
        else
            engine->startTask(id);
    }

    // The order matters: the task is adopted, the state changes, the owner is told to update, and
    // the finish comes last. The exact list also proves that the failure is reported once.
    QCOMPARE(owner->eventsOf(21), (QStringList{QStringLiteral("added 21"), QStringLiteral("state 21 Failed"),
                                               QStringLiteral("updated 21"), QStringLiteral("finished 21 false")}));
    // Released by the owner after taskFinished; the stored row carries the failure.
    QVERIFY(!engine->taskById(21));
    std::unique_ptr<DownloadTask> row(owner->stored(21));
    QVERIFY(row);
    QCOMPARE(row->status, int(DownloadTask::Failed));
    QCOMPARE(row->errorMessage, QStringLiteral("Task metadata is corrupted: missing audio URL."));

    QCOMPARE(owner->eventsOf(22), (QStringList{QStringLiteral("added 22"), QStringLiteral("state 22 Preparing"),
                                               QStringLiteral("updated 22"), QStringLiteral("resolve 22")}));
}

void TestEngineCore::torrentWithoutSession()
{
    const QString magnet = QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567");
    // Two equal tasks are needed because start and resume behave differently here and a failed
    // start changes the task. Number 31 is used for the start and 32 for the resume.
    storeTask([&](DownloadTask &t) {
        t.id = 31;
        t.url = magnet;
        t.isTorrent = true;
        t.status = DownloadTask::Paused;
    });
    storeTask([&](DownloadTask &t) {
        t.id = 32;
        t.url = magnet;
        t.isTorrent = true;
        t.status = DownloadTask::Paused;
    });

    // An explicit start has to tell the user why nothing happens, so it fails the task with a
    // message. The resume further down leaves its task Paused instead.
    engine->startTask(31);
    QCOMPARE(owner->eventsOf(31), (QStringList{QStringLiteral("added 31"), QStringLiteral("state 31 Failed"),
                                               QStringLiteral("updated 31"), QStringLiteral("finished 31 false")}));
    std::unique_ptr<DownloadTask> row(owner->stored(31));
    QCOMPARE(row->status, int(DownloadTask::Failed));
    QCOMPARE(row->errorMessage, QStringLiteral("Torrent Support is Disabled. Enable it in Settings."));

    // Resuming without a session changes nothing (the task is adopted, no more).
    engine->resumeTask(32);
    QCOMPARE(owner->eventsOf(32), QStringList{QStringLiteral("added 32")});
    QVERIFY(engine->taskById(32));
    QCOMPARE(engine->taskById(32)->status, int(DownloadTask::Paused));
}

void TestEngineCore::reresolveVideoPage_data()
{
    QTest::addColumn<bool>("viaResume");
    QTest::addColumn<QString>("originalUrl");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("headersJson");
    QTest::addColumn<bool>("resolved");
    QTest::addColumn<QString>("expectedUrl");
    QTest::addColumn<bool>("expectResolve");

    const QString tiktok = QStringLiteral("https://www.tiktok.com/@someone/video/42");
    // The page link travels inside the task's headers under a private key. Where it holds a usable
    // page, it takes precedence over the original link.
    const QString pageHeader = QStringLiteral("{\"__dm_page_url\":\"%1\"}").arg(tiktok);
    const QString playlist = QStringLiteral("https://www.youtube.com/playlist?list=PL1");
    const QString reel = QStringLiteral("https://www.instagram.com/reel/xyz");
    const QString cdn = QStringLiteral("https://cdn.example.net/v.mp4");

    for (bool viaResume : {false, true}) {
        const char *how = viaResume ? "resume" : "start";
        // The stream link in url is replaced by the page, and the owner is asked to resolve it
        // again, because nothing marks these streams as fresh.
        QTest::addRow("%s: page as original link", how)
            << viaResume << kWatchPage << kStreamUrl << QString() << false << kWatchPage << true;
        // Both links point to a plain file, so only the header can supply the page.
        QTest::addRow("%s: page header wins", how)
            << viaResume << cdn << cdn << pageHeader << false << tiktok << true;
        QTest::addRow("%s: header that is no page is ignored", how)
            << viaResume << kWatchPage << kStreamUrl << QStringLiteral("{\"__dm_page_url\":\"https://example.com/\"}")
            << false << kWatchPage << true;
        // A playlist is a platform link but not a watch page, so it does not count as a page to
        // extract from. The task still returns to it, because the original link is the best one
        // left.
        QTest::addRow("%s: playlist page falls back to the original link", how)
            << viaResume << playlist << kStreamUrl << QString() << false << playlist << true;
        QTest::addRow("%s: platform link without an original keeps its link", how)
            << viaResume << QString() << reel << QString() << false << reel << true;
        // The dm_resolved mark says that the owner has just delivered the streams. Without it the
        // start would go back to the page, and resolving would never lead to a download.
        QTest::addRow("%s: fresh streams are downloaded", how)
            << viaResume << kWatchPage << kStreamUrl << QString() << true << kStreamUrl << false;
    }
}

void TestEngineCore::reresolveVideoPage()
{
    QFETCH(bool, viaResume);
    QFETCH(QString, originalUrl);
    QFETCH(QString, url);
    QFETCH(QString, headersJson);
    QFETCH(bool, resolved);
    QFETCH(QString, expectedUrl);
    QFETCH(bool, expectResolve);

    DownloadTask *task = addIdle(url);
    // addTask() copies the link into originalUrl, so the value of the row has to be set
    // afterwards.
    task->originalUrl = originalUrl;
    task->headersJson = headersJson;
    task->status = DownloadTask::Paused;
    if (resolved)
        task->setProperty("dm_resolved", true);
    const qint64 id = task->id;
    owner->events.clear();

    if (viaResume)
        engine->resumeTask(id);
    else
        engine->startTask(id);

    QCOMPARE(task->url, expectedUrl);
    // The mark is good for one start only. If it stayed set, a later start would use stream links
    // that may have expired by then.
    QVERIFY(!task->property("dm_resolved").toBool());
    if (expectResolve) {
        QCOMPARE(owner->events, (QStringList{QStringLiteral("state %1 Preparing").arg(id),
                                             QStringLiteral("updated %1").arg(id), QStringLiteral("resolve %1").arg(id)}));
        QCOMPARE(task->status, int(DownloadTask::Preparing));
        // The owner saved the row with the page as its link.
        std::unique_ptr<DownloadTask> row(owner->stored(id));
        QVERIFY(row);
        QCOMPARE(row->url, expectedUrl);
    } else {
        // Only the absence of a resolve event is checked, because the start goes on to the normal
        // download path and raises events of its own.
        QVERIFY(!owner->events.contains(QStringLiteral("resolve %1").arg(id)));
    }
}

void TestEngineCore::cancelIdleTask()
{
    DownloadTask *task = addIdle(QStringLiteral("http://127.0.0.1:1/a.bin"));
    const qint64 id = task->id;
    QPointer<DownloadTask> guard = task;
    owner->events.clear();

    // Cancelling reports the state and an update but no "finished" event. The task stays in the
    // live list at first, so code further up the call that still holds the pointer can go on using
    // it.
    engine->cancelTask(id);
    QCOMPARE(owner->events, (QStringList{QStringLiteral("state %1 Cancelled").arg(id),
                                         QStringLiteral("updated %1").arg(id)}));
    // Still live until the owner releases it one event-loop turn later.
    QCOMPARE(engine->taskById(id), task);
    QTRY_VERIFY_WITH_TIMEOUT(!engine->taskById(id), testutil::kEventTimeoutMs);
    // Leaving the live list and deleting the object are separate steps, so each gets its own wait.
    QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), testutil::kEventTimeoutMs);
    std::unique_ptr<DownloadTask> row(owner->stored(id));
    QVERIFY(row);
    QCOMPARE(row->status, int(DownloadTask::Cancelled));

    // The task now exists only as a row. Cancelling it again, or cancelling an id that never
    // existed, must neither load it nor raise an event.
    owner->events.clear();
    engine->cancelTask(id);
    engine->cancelTask(9999);
    QVERIFY(owner->events.isEmpty());
}

void TestEngineCore::releaseIdleTask()
{
    DownloadTask *task = addIdle(QStringLiteral("http://127.0.0.1:1/a.bin"));
    const qint64 id = task->id;
    // addTask() writes no row, so this one is stored by hand. Without it the resume at the end
    // would find nothing to load.
    owner->store(*task);
    task->segments << makeSegment(0, 99, 10);
    QPointer<DownloadTask> guard = task;
    owner->events.clear();

    // Release takes the task out of the live list at once and without an event. The object itself
    // is deleted later, from the event loop, hence the wait on the guard.
    engine->releaseTask(id);
    QVERIFY(!engine->taskById(id));
    QVERIFY(engine->liveTasks().isEmpty());
    QVERIFY(owner->events.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), testutil::kEventTimeoutMs);
    std::unique_ptr<DownloadTask> row(owner->stored(id));
    QVERIFY(row);

    // Released tasks come back through a start.
    engine->releaseTask(id);
    engine->releaseTask(9999);
    QVERIFY(owner->events.isEmpty());
    // The "added" event comes first because the engine has to adopt a new object from the stored
    // row before it can resume it.
    engine->resumeTask(id);
    QVERIFY(engine->taskById(id));
    QCOMPARE(owner->events.first(), QStringLiteral("added %1").arg(id));
}

void TestEngineCore::releaseCompletedTorrent_data()
{
    QTest::addColumn<bool>("seedingDisabled");
    QTest::addColumn<bool>("staysLive");
    QTest::addColumn<QString>("shown");
    // A completed torrent may still be uploading, so releasing it must not end the seeding. Only
    // when the owner has disabled seeding is it treated like a finished download and dropped.
    QTest::newRow("seeding allowed") << false << true << QStringLiteral("SEEDING");
    QTest::newRow("seeding disabled") << true << false << QStringLiteral("COMPLETED");
}

void TestEngineCore::releaseCompletedTorrent()
{
    QFETCH(bool, seedingDisabled);
    QFETCH(bool, staysLive);
    QFETCH(QString, shown);

    owner->seedingDisabled = seedingDisabled;
    auto *task = new DownloadTask;
    task->id = 40;
    task->isTorrent = true;
    task->status = DownloadTask::Completed;
    task->url = QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567");
    QVERIFY(engine->adoptTask(task));
    QCOMPARE(engine->disableSeeding(), seedingDisabled);
    // The stored status is Completed in both rows. Only the text shown depends on whether seeding
    // is allowed.
    QCOMPARE(task->statusString(), shown);

    engine->releaseTask(40);
    QCOMPARE(engine->taskById(40) != nullptr, staysLive);
}

void TestEngineCore::speedLimit()
{
    engine->setSpeedLimit(1000);
    QCOMPARE(engine->speedLimitBps(), qint64(1000));
    // A negative limit is stored as 0 and not as given.
    engine->setSpeedLimit(-5);
    QCOMPARE(engine->speedLimitBps(), qint64(0));
}

void TestEngineCore::videoUrlPredicates_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("watch");
    QTest::addColumn<bool>("platform");

    QTest::newRow("watch page") << QStringLiteral("https://www.youtube.com/watch?v=x") << true << true;
    // Scheme and host are compared without regard to case. The path is not, as the row with the
    // capital WATCH shows.
    QTest::newRow("short link, upper case") << QStringLiteral("HTTPS://YOUTU.BE/abc") << true << true;
    QTest::newRow("shorts") << QStringLiteral("https://m.youtube.com/shorts/abc") << true << true;
    // The one row where the two answers differ: a playlist belongs to the platform but is not a
    // single video that can be extracted.
    QTest::newRow("playlist") << QStringLiteral("https://www.youtube.com/playlist?list=PL1") << false << true;
    QTest::newRow("facebook page") << QStringLiteral("https://www.facebook.com/some/page") << true << true;
    QTest::newRow("facebook video short link") << QStringLiteral("https://fb.watch/xyz") << true << true;
    QTest::newRow("facebook short host") << QStringLiteral("https://fb.com/v/1") << true << true;
    QTest::newRow("instagram") << QStringLiteral("https://www.Instagram.com/reel/1") << true << true;
    QTest::newRow("tiktok") << QStringLiteral("https://www.tiktok.com/@a/video/1") << true << true;
    // This row and the next ones name a platform somewhere other than in the host. The link has to
    // be parsed, because a plain search for the name would accept all of them.
    QTest::newRow("host only mentioned") << QStringLiteral("https://example.com/?ref=facebook.com") << false << false;
    QTest::newRow("query naming a platform host")
        << QStringLiteral("https://files.example.com/v.mp4?ref=www.tiktok.com") << false << false;
    // A host must equal the platform's name or end in a dot followed by it. Comparing only the
    // ending would let this one through.
    QTest::newRow("host name ending like a platform") << QStringLiteral("https://notyoutube.com/watch?v=x") << false
                                                      << false;
    QTest::newRow("platform host in the path") << QStringLiteral("https://example.com/youtube.com/watch?v=x") << false
                                               << false;
    QTest::newRow("watch page without www") << QStringLiteral("http://youtube.com/watch?v=x") << true << true;
    QTest::newRow("shorts, upper-case host") << QStringLiteral("https://WWW.YOUTUBE.COM/shorts/abc") << true << true;
    QTest::newRow("watch path in capitals") << QStringLiteral("https://www.youtube.com/WATCH?v=x") << false << false;
    QTest::newRow("reel") << QStringLiteral("https://www.instagram.com/reel/Cx1/") << true << true;
    // The short host needs a video id in its path. The bare slash names no video.
    QTest::newRow("short link without a path") << QStringLiteral("https://youtu.be/") << false << false;
    QTest::newRow("no scheme") << QStringLiteral("www.youtube.com/watch?v=x") << false << false;
    QTest::newRow("other scheme") << QStringLiteral("ftp://www.youtube.com/watch?v=x") << false << false;
    QTest::newRow("plain file") << QStringLiteral("https://example.com/video.mp4") << false << false;
    QTest::newRow("youtube home") << QStringLiteral("https://www.youtube.com/") << false << false;
    QTest::newRow("empty") << QString() << false << false;
}

void TestEngineCore::videoUrlPredicates()
{
    QFETCH(QString, url);
    QFETCH(bool, watch);
    QFETCH(bool, platform);
    // Despite its name, this predicate also accepts the Facebook, Instagram and TikTok pages in
    // the table.
    QCOMPARE(DownloadEngine::isYoutubeWatchUrl(url), watch);
    QCOMPARE(isVideoPlatformUrl(url), platform);
}

void TestEngineCore::dmHeaderValue_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("string value") << QStringLiteral("{\"__dm_page_url\":\"p\",\"a\":1}") << QStringLiteral("p");
    // A value of another type is not converted to text: the number 5 gives an empty string, just
    // like a missing key.
    QTest::newRow("not a string") << QStringLiteral("{\"__dm_page_url\":5}") << QString();
    QTest::newRow("missing key") << QStringLiteral("{\"a\":\"b\"}") << QString();
    // The key appears here as an element of an array. Only an object has keys, so the result is
    // empty and not an error.
    QTest::newRow("array") << QStringLiteral("[\"__dm_page_url\"]") << QString();
    QTest::newRow("not json") << QStringLiteral("__dm_page_url=p") << QString();
}

void TestEngineCore::dmHeaderValue()
{
    QFETCH(QString, json);
    QFETCH(QString, expected);
    QCOMPARE(DownloadEngine::dmHeaderValue(json, QStringLiteral("__dm_page_url")), expected);
}

void TestEngineCore::reextractUrl_data()
{
    QTest::addColumn<QString>("headersJson");
    QTest::addColumn<QString>("originalUrl");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("isTorrent");
    QTest::addColumn<QString>("reextract");
    QTest::addColumn<bool>("isYoutube");

    const QString fbPage = QStringLiteral("https://www.facebook.com/watch/?v=9");
    const QString header = QStringLiteral("{\"__dm_page_url\":\"%1\"}").arg(fbPage);
    // Both the header and the original link are usable pages here, so the row fixes which of them
    // wins.
    QTest::newRow("page header preferred") << header << kWatchPage << kStreamUrl << false << fbPage << true;
    QTest::newRow("original page") << QString() << kWatchPage << kStreamUrl << false << kWatchPage << true;
    QTest::newRow("page header only") << header << QStringLiteral("https://cdn.example/v.mp4")
                                      << QStringLiteral("https://cdn.example/v.mp4") << false << fbPage << true;
    // The two answers part here: the task counts as a platform download, yet there is no page from
    // which new streams could be extracted.
    QTest::newRow("playlist original, no page") << QString() << QStringLiteral("https://youtube.com/playlist?list=1")
                                                << kStreamUrl << false << QString() << true;
    // The link in url is a valid page, but the extraction page is taken only from the header or
    // the original link. The result is therefore empty.
    QTest::newRow("platform link only") << QString() << QString() << QStringLiteral("https://tiktok.com/@a/video/1")
                                        << false << QString() << true;
    QTest::newRow("plain download") << QString() << QStringLiteral("https://example.com/a.zip")
                                    << QStringLiteral("https://example.com/a.zip") << false << QString() << false;
    // youtubeReextractUrl() does not look at the torrent flag and still returns the page. The
    // other two checks do look at it and refuse, so callers must not rely on the link alone.
    QTest::newRow("torrent") << QString() << kWatchPage << kWatchPage << true << kWatchPage << false;
}

void TestEngineCore::reextractUrl()
{
    QFETCH(QString, headersJson);
    QFETCH(QString, originalUrl);
    QFETCH(QString, url);
    QFETCH(bool, isTorrent);
    QFETCH(QString, reextract);
    QFETCH(bool, isYoutube);

    DownloadTask task;
    task.headersJson = headersJson;
    task.originalUrl = originalUrl;
    task.url = url;
    task.isTorrent = isTorrent;
    QCOMPARE(DownloadEngine::youtubeReextractUrl(&task), reextract);
    QCOMPARE(DownloadEngine::taskIsYoutube(&task), isYoutube);
    QCOMPARE(engine->isYoutubeReextractable(&task), !isTorrent && !reextract.isEmpty());
    QCOMPARE(DownloadEngine::youtubeReextractUrl(nullptr), QString());
    QVERIFY(!DownloadEngine::taskIsYoutube(nullptr));
}

void TestEngineCore::qualityFallbackRefused_data()
{
    QTest::addColumn<QString>("originalUrl");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<int>("retries");
    QTest::addColumn<int>("failedCount");
    QTest::addColumn<QString>("quality");

    // Each row breaks one condition and keeps the others favourable, so a refusal can be traced to
    // that condition. The limits are three fallbacks made or five qualities excluded, and reaching
    // either one is enough.
    QTest::newRow("no page to extract from") << QStringLiteral("https://cdn.example/v.mp4") << true << 0 << 0
                                             << QStringLiteral("1080p");
    QTest::newRow("preference off") << kWatchPage << false << 0 << 0 << QStringLiteral("1080p");
    QTest::newRow("three fallbacks made") << kWatchPage << true << 3 << 0 << QStringLiteral("1080p");
    QTest::newRow("five qualities excluded") << kWatchPage << true << 0 << 5 << QStringLiteral("1080p");
    QTest::newRow("no quality label") << kWatchPage << true << 0 << 0 << QString();
}

void TestEngineCore::qualityFallbackRefused()
{
    QFETCH(QString, originalUrl);
    QFETCH(bool, allowed);
    QFETCH(int, retries);
    QFETCH(int, failedCount);
    QFETCH(QString, quality);

    owner->qualityFallbackAllowed = allowed;
    DownloadTask *task = addIdle(kStreamUrl, QStringLiteral("clip.mp4"));
    task->originalUrl = originalUrl;
    task->videoFormatId = quality;
    // The task is made to look like a download in progress with 50 of 100 bytes. A refusal that
    // had already begun to reset it would show in the checks below.
    task->status = DownloadTask::Downloading;
    task->totalBytes = 100;
    task->segments << makeSegment(0, 99, 50);
    QStringList failed;
    for (int i = 0; i < failedCount; ++i)
        failed << QStringLiteral("q%1").arg(i);
    task->setProperty("failed_formats", failed);
    task->setProperty("auto_retry_count", retries);
    const QString part = task->fullPath() + QStringLiteral(".part");
    QVERIFY(testutil::writeFile(part, "data"));
    owner->events.clear();

    // A refusal must have no side effects: no event, no counter raised, no quality added, and the
    // segments, link and part file kept. The caller can then still deal with the task as it was.
    QVERIFY(!engine->tryQualityFallback(task));
    QVERIFY(owner->events.isEmpty());
    QCOMPARE(task->property("failed_formats").toStringList(), failed);
    QCOMPARE(task->property("auto_retry_count").toInt(), retries);
    QCOMPARE(task->segments.size(), 1);
    QCOMPARE(task->url, kStreamUrl);
    QVERIFY(QFile::exists(part));

    // Nor without an owner, whatever the task.
    DownloadEngine orphan;
    // Gives the task a page to extract from, so that in the first row the missing page is no
    // longer a reason to refuse.
    task->originalUrl = kWatchPage;
    QVERIFY(!orphan.tryQualityFallback(task));
    QVERIFY(!engine->tryQualityFallback(nullptr));
}

void TestEngineCore::qualityFallback()
{
    DownloadTask *task = addIdle(kStreamUrl, QStringLiteral("clip.mp4"));
    const qint64 id = task->id;
    task->originalUrl = kWatchPage;
    task->videoFormatId = QStringLiteral("1080p");
    task->status = DownloadTask::Downloading;
    task->totalBytes = 1000;
    task->downloadedBytes = 400;
    task->tempVideoPath = dir->filePath(QStringLiteral("clip.video.tmp"));
    task->tempAudioPath = dir->filePath(QStringLiteral("clip.audio.tmp"));
    // The two segments hold 200 bytes each, which matches the downloadedBytes of 400 set above.
    task->segments << makeSegment(0, 499, 200) << makeSegment(500, 999, 200);
    // The current quality is already in the excluded list and one fallback has been used, so the
    // checks can tell the list and the counter apart.
    task->setProperty("failed_formats", QStringList{QStringLiteral("1080p")});
    task->setProperty("auto_retry_count", 1);
    task->setProperty("dm_reextract_count", 2);
    const QStringList files{task->fullPath() + QStringLiteral(".part"), task->fullPath() + QStringLiteral(".part.meta"),
                            task->tempVideoPath, task->tempAudioPath};
    for (const QString &file : files)
        QVERIFY(testutil::writeFile(file, "x"));
    // Must come after the loop, which fills the .part.meta file with a single byte. This call
    // replaces that with a real sidecar written from the segments set above.
    QVERIFY(saveSessionMeta(*task, {})); // the partial files are the task's own
    owner->events.clear();

    QVERIFY(engine->tryQualityFallback(task));
    // An already excluded quality is not listed twice, but the attempt counts.
    QCOMPARE(task->property("failed_formats").toStringList(), QStringList{QStringLiteral("1080p")});
    QCOMPARE(task->property("auto_retry_count").toInt(), 2);
    // The count of renewed extractions starts again at zero, because those attempts belonged to
    // the quality that is being given up.
    QCOMPARE(task->property("dm_reextract_count").toInt(), 0);
    QVERIFY(task->property("dm_fallback_pending").toBool());
    QCOMPARE(task->url, kWatchPage);
    QCOMPARE(task->status, int(DownloadTask::Preparing));
    QCOMPARE(task->errorMessage,
             QStringLiteral("Couldn't fetch the selected quality reliably \u2014 trying a different quality\u2026"));
    QVERIFY(task->segments.isEmpty());
    // The old size and progress describe the abandoned file. Another quality has a different
    // length, so keeping them would leave the new download with wrong ranges.
    QCOMPARE(task->totalBytes, qint64(0));
    QCOMPARE(task->downloadedBytes, qint64(0));
    for (const QString &file : files)
        QVERIFY2(!QFile::exists(file), qPrintable(file));
    QCOMPARE(owner->events, (QStringList{QStringLiteral("state %1 Preparing").arg(id),
                                         QStringLiteral("updated %1").arg(id), QStringLiteral("resolve %1").arg(id)}));

    // A new quality is added; the third fallback is the last one.
    task->videoFormatId = QStringLiteral("720p");
    // The counter goes from 2 to 3 here, and the third call is refused for that reason alone: the
    // page is still set and only two qualities are excluded.
    QVERIFY(engine->tryQualityFallback(task));
    QCOMPARE(task->property("failed_formats").toStringList(),
             (QStringList{QStringLiteral("1080p"), QStringLiteral("720p")}));
    QCOMPARE(task->property("auto_retry_count").toInt(), 3);
    QVERIFY(!engine->tryQualityFallback(task));
}

void TestEngineCore::probeWrapper()
{
    TestHttpServer server;
    QVERIFY(server.start());
    server.setGenerated("/f.bin", 1000);
    // The call returns the finished result, so there is nothing to wait for. It also works without
    // any task in the engine.
    const ProbeResult result = engine->probeUrl(server.url("/f.bin").toString(), QString(), QString());
    QCOMPARE(result.totalBytes, qint64(1000));
    QVERIFY(result.supportsRanges);
}

void TestEngineCore::lifelineAfterShutdown()
{
    // The shared pointer keeps the lifeline valid after the engine is gone. That lets another
    // thread ask whether the engine still exists without touching the engine itself.
    const std::shared_ptr<EngineLifeline> life = engine->lifeline();
    QVERIFY(!life->shuttingDown.load());

    DownloadEngine *seen = nullptr;
    QVERIFY(life->post([&seen](DownloadEngine *e) { seen = e; }));
    QVERIFY(!seen); // queued, not run inline
    QTRY_COMPARE_WITH_TIMEOUT(seen, engine, testutil::kEventTimeoutMs);

    // Posted but not yet delivered when the engine goes: dropped with it.
    bool ranLate = false;
    // A return value of true means only that the call was queued. It does not promise that the
    // call will run.
    QVERIFY(life->post([&ranLate](DownloadEngine *) { ranLate = true; }));
    // The owner holds the engine, so destruction goes through it. The fixture's own pointer is
    // then cleared, so that the teardown does not use a dead engine.
    owner->destroyEngine();
    engine = nullptr;
    QVERIFY(life->shuttingDown.load(std::memory_order_acquire));
    // From here on post() reports false, which tells the calling thread that its result has
    // nowhere to go.
    QVERIFY(!life->post([&ranLate](DownloadEngine *) { ranLate = true; }));
    // Queued calls run in the order they were posted: once a later one has run, the dropped
    // one would have run already.
    bool marker = false;
    QMetaObject::invokeMethod(this, [&marker] { marker = true; }, Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(marker, testutil::kEventTimeoutMs);
    QVERIFY(!ranLate);
}

void TestEngineCore::shutdownAbortsRunningProbe()
{
    TestHttpServer server;
    QVERIFY(server.start());
    TestHttpServer::Resource slow;
    slow.content = QByteArray(100, 'x');
    slow.responseDelayMs = 600000;
    server.setResource("/slow", slow);
    const QString url = server.url("/slow").toString();
    // The requests' own limit is far beyond the wait: only the abort can end the probe here.
    setProbeRequestTimeoutMs(600000);
    // The limit is a global setting. The guard puts it back even when a failed check leaves the
    // function early, so later tests do not inherit the long limit.
    const auto restoreLimit = qScopeGuard([] { setProbeRequestTimeoutMs(0); });

    // A thread that holds only the lifeline, as probe threads do.
    ProbeResult result;
    // A value that no probe of this resource would return. Finding -1 at the end proves that the
    // aborted probe wrote its own result.
    result.totalBytes = 12345;
    // The lifeline is captured by value, which keeps the flag alive for as long as the thread
    // runs. The result is captured by reference, so this function may read it only after wait()
    // has returned.
    std::unique_ptr<QThread> thread(QThread::create([life = engine->lifeline(), url, &result] {
        result = probeUrl(url, QString(), QString(), &life->shuttingDown);
    }));
    thread->start();
    // The engine may go only once the request is on its way. Otherwise the probe might see the
    // flag before it connects, and the abort of a running request would go untested.
    QTRY_VERIFY_WITH_TIMEOUT(server.requestCount("/slow") >= 1, testutil::kEventTimeoutMs);

    owner->destroyEngine();
    engine = nullptr;
    // The server would answer only after ten minutes, so a thread that ends within this wait was
    // stopped by the shutdown flag.
    QVERIFY(thread->wait(testutil::kEventTimeoutMs));
    QCOMPARE(result.totalBytes, qint64(-1));
}

void TestEngineCore::destroyWithLiveTasks()
{
    addIdle(QStringLiteral("http://127.0.0.1:1/a.bin"));
    DownloadTask *running = addIdle(QStringLiteral("http://127.0.0.1:1/b.bin"), QStringLiteral("b.bin"));
    // Only the status says that this task is running, with no transfer behind it. The shutdown has
    // to cope with that, and with a torrent task that has no session.
    running->status = DownloadTask::Downloading;
    auto *torrent = new DownloadTask;
    torrent->id = 90;
    torrent->isTorrent = true;
    torrent->status = DownloadTask::Downloading;
    QVERIFY(engine->adoptTask(torrent));
    QPointer<DownloadTask> guard = running;
    const qint64 runningId = running->id;

    owner->destroyEngine();
    engine = nullptr;
    // Checked without waiting, because the task must be gone when the destructor returns. A
    // deletion left to the event loop would be too late here.
    QVERIFY(guard.isNull());
    // The owner saw nothing of the shutdown: no row was written for the cancellations.
    std::unique_ptr<DownloadTask> row(owner->stored(runningId));
    QVERIFY(!row);
}

void TestEngineCore::repeatedLifecycles()
{
    // Each engine starts and joins its transfer thread and pairs libcurl's global set-up and
    // clean-up; engines may also overlap.
    DownloadEngine outer;
    // A thread that was not joined or a clean-up that was not paired may go unnoticed once, so the
    // cycle is repeated.
    for (int i = 0; i < 20; ++i) {
        DownloadEngine inner;
        inner.addTask(QStringLiteral("http://127.0.0.1:1/a.bin"), QString(), dir->path(), false);
    }
    // The outer engine has lived through all the inner ones. The probe shows that their clean-up
    // did not take libcurl away from it: it ends normally and reports -1, because nothing is
    // expected to listen on port 1.
    const ProbeResult result = outer.probeUrl(QStringLiteral("http://127.0.0.1:1/a.bin"), QString(), QString());
    QCOMPARE(result.totalBytes, qint64(-1));
}

// This main creates a QCoreApplication, which provides the event loop for the queued calls and
// timed waits without needing a display. The moc output is included below it because the Q_OBJECT
// class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestEngineCore)
#include "tst_enginecore.moc"
