// Pausing, cancelling, removing and releasing tasks; the 250 ms progress tick (speed, time
// left, the once-a-second sidecar) and the stall watchdog.
//
// The timers are stopped in init(): the tests drive the tick and the watchdog pass by pass,
// except where a test runs a timer to show that it drives its pass. Downloads come from a
// loopback test server whose rate cap keeps them running while they are stopped.

#include "downloadengine.h"
#include "enginetestutil.h"
#include "httpjob.h"
#include "downloadmultithread.h"
#include "downloadtask.h"
#include "sessionmeta.h"
#include "testhttpserver.h"
#include "testowner.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QMetaObject>
#include <QPointer>
#include <QSemaphore>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

// Reaches the engine's per-task bookkeeping.
class DownloadEngineTestAccess
{
public:
    // What the task's current run still waits for; -1 when no run is under way.
    static int outstanding(const DownloadEngine *engine, qint64 id)
    {
        const HttpJob *job = engine->anyJob(id);
        return job && job->runActive ? job->outstanding() : -1;
    }
    static int retryWaits(const DownloadEngine *engine, qint64 id)
    {
        const HttpJob *job = engine->anyJob(id);
        return job ? int(job->retries.size()) : 0;
    }
    static bool probing(const DownloadEngine *engine, qint64 id)
    {
        const HttpJob *job = engine->anyJob(id);
        return job && job->probe;
    }
    static int parked(const DownloadEngine *engine)
    {
        int n = 0;
        for (const auto &entry : engine->jobs)
            n += entry.second->parked ? 1 : 0;
        return n;
    }
    // Transfers of the task still to report.
    static int workerCount(const DownloadEngine *engine, qint64 id)
    {
        const HttpJob *job = engine->anyJob(id);
        return job ? job->unreported() : 0;
    }
    static DownloadMultiThread *transferThread(const DownloadEngine *engine) { return engine->transferThread; }
    // The first step of every stop: the workers are told to end.
    static void stopTransfers(DownloadEngine *engine, qint64 id) { engine->stopTaskTransfers(*engine->liveJob(id)); }
    // The engine still keeps a record for the id.
    static bool tracked(const DownloadEngine *engine, qint64 id) { return engine->anyJob(id) != nullptr; }
};

using Access = DownloadEngineTestAccess;

namespace {

using enginetest::removeDatabaseFiles;
using enginetest::finishedEvent;
using enginetest::makeSegment;

constexpr qint64 kMiB = 1048576;
constexpr int kTimeoutMs = testutil::kEventTimeoutMs;

QString statusWord(int status)
{
    return QString::fromLatin1(QMetaEnum::fromType<DownloadTask::Status>().valueToKey(status));
}

qint64 segmentSum(const DownloadTask *task)
{
    qint64 sum = 0;
    for (const Segment *segment : task->segments)
        sum += segment->downloaded;
    return sum;
}

struct RecordedRange {
    qint64 start = 0;
    qint64 end = 0;
    qint64 downloaded = 0;
};

QList<RecordedRange> sidecarRanges(const QString &path)
{
    QList<RecordedRange> result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return result;
    const QJsonObject sidecar = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonArray segments = sidecar.value(QLatin1String("segments")).toArray();
    for (const QJsonValue &value : segments) {
        const QJsonObject entry = value.toObject();
        result.append({entry.value(QLatin1String("start")).toInteger(), entry.value(QLatin1String("end")).toInteger(),
                       entry.value(QLatin1String("downloaded")).toInteger()});
    }
    return result;
}

// Every range the sidecar records as written holds the right bytes in the part file.
bool partMatchesSidecar(const QString &partPath, const QList<RecordedRange> &ranges, quint64 seed)
{
    QFile part(partPath);
    if (!part.open(QIODevice::ReadOnly))
        return false;
    for (const RecordedRange &range : ranges) {
        if (!part.seek(range.start)
            || part.read(range.downloaded) != testutil::generatedBytes(range.start, range.downloaded, seed))
            return false;
    }
    return true;
}

const QString kStalledText = QStringLiteral("Download stalled and was stopped automatically. Resume to retry.");

} // namespace

class TestStopAndTick : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // progress tick
    void tickRates_data();
    void tickRates();
    void tickActiveTask();
    void tickRestoredRanges();
    void sidecarEveryFourthTick();
    void tickSurvivesReceivers();

    // stall watchdog
    void watchdog_data();
    void watchdog();
    void watchdogNeedsTwoUnchangedPasses();
    void watchdogTimer();

    // stop and removal of tasks without transfers
    void pauseStoredRow_data();
    void pauseStoredRow();
    void pauseWithoutDatabase();
    void pauseLiveTask_data();
    void pauseLiveTask();
    void removeIdleTask_data();
    void removeIdleTask();
    void removeTaskNotLive();
    void removeTaskWithoutName();

    // running downloads
    void pauseRunningDownload();
    void pauseThenResumeAtOnce();
    void cancelRunningDownload_data();
    void cancelRunningDownload();
    void removeRunningDownload_data();
    void removeRunningDownload();
    void watchdogSparesProbe();
    void pauseDuringProbe();
    void stopWhileRetriesWait_data();
    void stopWhileRetriesWait();

private:
    // Adds a download of `path` from the test server and waits until it is Downloading with
    // at least `bytes` on disk.
    DownloadTask *startRunning(const QByteArray &path, qint64 bytes);
    bool waitFinished(qint64 id);
    DownloadTask *addLive(int status, const QString &name = QStringLiteral("file.bin"));
    void tick(int times = 1);
    void gcPass();
    QString path(const QString &name) const { return dir->filePath(name); }

    std::unique_ptr<TestOwner> owner;
    DownloadEngine *engine = nullptr;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<TestHttpServer> server;
    qint64 nowMs = 0;
};

void TestStopAndTick::init()
{
    removeDatabaseFiles();
    owner = std::make_unique<TestOwner>();
    QVERIFY(owner->databaseOpen());
    engine = owner->createEngine();
    engine->setProgressTickInterval(0);
    engine->setWatchdogInterval(0);
    // The ticks called here are a quarter second apart on the engine's clock.
    nowMs = 0;
    engine->setWatchdogClock([this] { return nowMs; });
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    server = std::make_unique<TestHttpServer>();
    QVERIFY(server->start());
}

void TestStopAndTick::cleanup()
{
    owner.reset();
    engine = nullptr;
    server.reset();
    dir.reset();
    DownloadEngine::setRetryBaseIntervalMs(1000);
    removeDatabaseFiles();
}

DownloadTask *TestStopAndTick::addLive(int status, const QString &name)
{
    const qint64 id = engine->addTask(QStringLiteral("http://127.0.0.1:1/") + name, name, dir->path(), false);
    DownloadTask *task = engine->taskById(id);
    task->status = status;
    return task;
}

DownloadTask *TestStopAndTick::startRunning(const QByteArray &path, qint64 bytes)
{
    const qint64 id = engine->addTask(server->url(path).toString(), QStringLiteral("big.bin"), dir->path());
    DownloadTask *task = nullptr;
    const bool running = QTest::qWaitFor(
        [&] {
            task = engine->taskById(id);
            return task && task->status == DownloadTask::Downloading && segmentSum(task) >= bytes;
        },
        kTimeoutMs);
    return running ? task : nullptr;
}

bool TestStopAndTick::waitFinished(qint64 id)
{
    const QString yes = finishedEvent(id, true);
    const QString no = finishedEvent(id, false);
    return QTest::qWaitFor([&] { return owner->events.contains(yes) || owner->events.contains(no); }, kTimeoutMs)
        && owner->events.contains(yes);
}

void TestStopAndTick::tick(int times)
{
    for (int i = 0; i < times; ++i) {
        nowMs += 250;
        QVERIFY(QMetaObject::invokeMethod(engine, "onTickProgress", Qt::DirectConnection));
    }
}

void TestStopAndTick::gcPass()
{
    QVERIFY(QMetaObject::invokeMethod(engine, "onGcTick", Qt::DirectConnection));
}

// ---- progress tick ----

void TestStopAndTick::tickRates_data()
{
    QTest::addColumn<qint64>("previous");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<double>("shown");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<double>("speed");
    QTest::addColumn<qint64>("eta");

    QTest::newRow("first tick measures nothing")
        << qint64(0) << qint64(0) << 0.0 << qint64(1000) << 0.25 << 0.0 << qint64(-1);
    QTest::newRow("from standstill: the sample itself")
        << qint64(0) << qint64(1000) << 0.0 << qint64(100000) << 0.25 << 4000.0 << qint64(24);
    QTest::newRow("smoothed 0.75 / 0.25") << qint64(1000) << qint64(3000) << 4000.0 << qint64(100000) << 0.25 << 5000.0
                                          << qint64(19);
    QTest::newRow("no new bytes decays") << qint64(3000) << qint64(3000) << 5000.0 << qint64(100000) << 0.25 << 3750.0
                                         << qint64(25);
    QTest::newRow("finished range") << qint64(99000) << qint64(100000) << 4000.0 << qint64(100000) << 0.25 << 4000.0
                                    << qint64(0);
    QTest::newRow("unknown size") << qint64(0) << qint64(1000) << 0.0 << qint64(0) << 0.25 << 4000.0 << qint64(-1);
    QTest::newRow("size -1") << qint64(0) << qint64(1000) << 500.0 << qint64(-1) << 0.25 << 1375.0 << qint64(-1);
    QTest::newRow("backwards from standstill") << qint64(1000) << qint64(0) << 0.0 << qint64(100000) << 0.25 << 0.0
                                               << qint64(-1);
    QTest::newRow("backwards, smoothed still positive")
        << qint64(3000) << qint64(2000) << 3750.0 << qint64(100000) << 0.25 << 1812.5 << qint64(54);
    QTest::newRow("backwards below zero shows 0")
        << qint64(2000) << qint64(0) << 1812.5 << qint64(100000) << 0.25 << 0.0 << qint64(-1);
    QTest::newRow("speed decayed to almost nothing")
        << qint64(0) << qint64(0) << 1e-300 << qint64(1000000000000000) << 0.25 << 0.75e-300 << qint64(-1);
    // A tick the busy thread delayed holds more than a quarter second's bytes: they are
    // divided by the time that really passed.
    QTest::newRow("delayed tick, from standstill")
        << qint64(0) << qint64(2000) << 0.0 << qint64(100000) << 2.0 << 1000.0 << qint64(98);
    // Bytes and seconds are smoothed alike: (0.75 * 1000 * 0.25 + 0.25 * 2000) / (0.75 * 0.25 + 0.25 * 0.5).
    QTest::newRow("delayed tick, smoothed")
        << qint64(0) << qint64(2000) << 1000.0 << qint64(100000) << 0.5 << 2200.0 << qint64(44);
}

void TestStopAndTick::tickRates()
{
    QFETCH(qint64, previous);
    QFETCH(qint64, now);
    QFETCH(double, shown);
    QFETCH(qint64, total);
    QFETCH(double, seconds);
    QFETCH(double, speed);
    QFETCH(qint64, eta);

    const DownloadEngine::TickRates rates = DownloadEngine::tickRates(previous, now, shown, total, seconds);
    QCOMPARE(rates.speedBps, speed);
    QCOMPARE(rates.etaSeconds, eta);
}

void TestStopAndTick::tickActiveTask()
{
    DownloadTask *task = addLive(DownloadTask::Downloading);
    const qint64 id = task->id;
    task->totalBytes = 100000;
    task->downloadedBytes = 777; // stale: the tick takes the segment sum
    task->segments << makeSegment(0, 49999, 0) << makeSegment(50000, 99999, 0);
    const QString updated = QStringLiteral("updated %1").arg(id);
    owner->events.clear();

    tick();
    QCOMPARE(task->downloadedBytes, qint64(0));
    QCOMPARE(task->speedBps, 0.0);
    QCOMPARE(task->etaSeconds, qint64(-1));
    QCOMPARE(owner->events, QStringList{updated});

    task->segments.at(0)->downloaded = 1000;
    tick();
    QCOMPARE(task->downloadedBytes, qint64(1000));
    QCOMPARE(task->speedBps, 4000.0);
    QCOMPARE(task->etaSeconds, qint64(24));

    task->segments.at(1)->downloaded = 2000;
    tick();
    QCOMPARE(task->speedBps, 5000.0);
    QCOMPARE(task->etaSeconds, qint64(19));
    QCOMPARE(owner->count(updated), 3);

    // A tick the busy thread delayed by a quarter second: its bytes came over half a second,
    // not a quarter, and weigh by their time: (0.75 * 5000 * 0.25 + 0.25 * 1250) / 0.3125.
    nowMs += 250;
    task->segments.at(1)->downloaded = 3250;
    tick();
    QCOMPARE(task->speedBps, 4000.0);

    // Paused: one last update showing no speed, then silence.
    task->status = DownloadTask::Paused;
    tick();
    QCOMPARE(task->speedBps, 0.0);
    QCOMPARE(task->etaSeconds, qint64(-1));
    QCOMPARE(owner->count(updated), 5);
    tick(3);
    QCOMPARE(owner->count(updated), 5);

    // Resumed: only bytes gained since the pause count.
    task->status = DownloadTask::Resuming;
    tick();
    QCOMPARE(task->speedBps, 0.0);
    task->segments.at(0)->downloaded = 1500;
    tick();
    QCOMPARE(task->speedBps, 2000.0);
    QCOMPARE(task->downloadedBytes, qint64(4750));

    // Released and adopted again: the new object's first tick measures nothing.
    engine->releaseTask(id);
    tick();
    auto *again = new DownloadTask;
    again->id = id;
    again->savePath = dir->path();
    again->filename = QStringLiteral("other.bin");
    again->status = DownloadTask::Downloading;
    again->segments << makeSegment(0, 99999, 9000);
    QVERIFY(engine->adoptTask(again));
    tick();
    QCOMPARE(again->downloadedBytes, qint64(9000));
    QCOMPARE(again->speedBps, 0.0);
}

void TestStopAndTick::tickRestoredRanges()
{
    // Ranges restored from a sidecar before the transfer starts.
    DownloadTask *task = addLive(DownloadTask::Queued);
    const qint64 id = task->id;
    task->totalBytes = 8000;
    task->segments << makeSegment(0, 3999, 1000) << makeSegment(4000, 7999, 2000);
    const QString updated = QStringLiteral("updated %1").arg(id);
    owner->events.clear();

    tick();
    QCOMPARE(task->downloadedBytes, qint64(3000));
    QCOMPARE(owner->events, QStringList{updated});
    tick(2);
    QCOMPARE(owner->events.size(), 1);

    // The transfer starts: the restored bytes are no burst of speed.
    task->status = DownloadTask::Downloading;
    tick();
    QCOMPARE(task->speedBps, 0.0);
    QCOMPARE(task->etaSeconds, qint64(-1));

    // A task back in Preparing with a speed left over shows it once as gone.
    task->status = DownloadTask::Preparing;
    task->speedBps = 1234;
    task->etaSeconds = 9;
    owner->events.clear();
    tick();
    QCOMPARE(task->speedBps, 0.0);
    QCOMPARE(task->etaSeconds, qint64(-1));
    QCOMPARE(owner->events, QStringList{updated});
    tick();
    QCOMPARE(owner->events.size(), 1);
}

void TestStopAndTick::sidecarEveryFourthTick()
{
    DownloadTask *active = addLive(DownloadTask::Downloading, QStringLiteral("active.bin"));
    active->totalBytes = 2000;
    active->segments << makeSegment(0, 999, 0) << makeSegment(1000, 1999, 0);
    DownloadTask *paused = addLive(DownloadTask::Paused, QStringLiteral("paused.bin"));
    paused->totalBytes = 2000;
    paused->segments << makeSegment(0, 1999, 500);
    const QString activeMeta = sessionMetaPath(*active);
    const QString pausedMeta = sessionMetaPath(*paused);
    // The sidecar follows a sync of the data file, written by the engine's I/O thread.
    QVERIFY(testutil::writeFile(active->fullPath() + QStringLiteral(".part"), QByteArray(2000, 'a')));
    QVERIFY(testutil::writeFile(paused->fullPath() + QStringLiteral(".part"), QByteArray(2000, 'p')));

    for (int n = 1; n <= 12; ++n) {
        active->segments.at(0)->downloaded = n * 10;
        active->segments.at(1)->downloaded = n;
        tick();
        QVERIFY(engine->waitForDiskIdle(kTimeoutMs));
        QCOMPARE(QFileInfo::exists(activeMeta), n % 4 == 0);
        if (n % 4 == 0) {
            const QList<RecordedRange> ranges = sidecarRanges(activeMeta);
            QCOMPARE(ranges.size(), 2);
            QCOMPARE(ranges.at(0).downloaded, qint64(n * 10));
            QCOMPARE(ranges.at(1).downloaded, qint64(n));
            QVERIFY(QFile::remove(activeMeta));
        }
        QVERIFY(!QFileInfo::exists(pausedMeta));
    }
}

void TestStopAndTick::tickSurvivesReceivers()
{
    // Receivers of the tick's signals may take tasks out and bring new ones in during the
    // pass: the pass goes on with the tasks that are still live and leaves the newcomers to
    // the next tick. A removed task's sidecar must not come back.
    QList<DownloadTask *> old;
    for (int i = 0; i < 4; ++i) {
        DownloadTask *task = addLive(DownloadTask::Downloading, QStringLiteral("old%1.bin").arg(i));
        task->segments << makeSegment(0, 999, 100 + i);
        old << task;
    }
    tick(3);

    const qint64 newcomerId = 500;
    bool struck = false;
    const QMetaObject::Connection strike = connect(engine, &DownloadEngine::taskUpdated, this, [&](qlonglong) {
        if (struck)
            return;
        struck = true;
        for (DownloadTask *task : engine->liveTasks())
            engine->removeTask(task->id, false);
        auto *newcomer = new DownloadTask;
        newcomer->id = newcomerId;
        newcomer->savePath = dir->path();
        newcomer->filename = QStringLiteral("new.bin");
        newcomer->status = DownloadTask::Downloading;
        newcomer->segments << makeSegment(0, 999, 300);
        QVERIFY(engine->adoptTask(newcomer));
    });

    QStringList metas;
    for (DownloadTask *task : old)
        metas << sessionMetaPath(*task);
    tick(); // the fourth tick: sidecars are due
    disconnect(strike);
    QVERIFY(struck);
    for (const QString &meta : metas)
        QVERIFY2(!QFileInfo::exists(meta), qPrintable(meta));
    DownloadTask *newcomer = engine->taskById(newcomerId);
    QVERIFY(newcomer);
    QCOMPARE(newcomer->downloadedBytes, qint64(0));
    QCOMPARE(engine->liveTasks().size(), 1);

    tick();
    QCOMPARE(newcomer->downloadedBytes, qint64(300));
}

// ---- stall watchdog ----

void TestStopAndTick::watchdog_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("resolving");
    QTest::addColumn<bool>("failed");

    QTest::newRow("Preparing") << int(DownloadTask::Preparing) << false << true;
    QTest::newRow("Reconnecting") << int(DownloadTask::Reconnecting) << false << true;
    QTest::newRow("Resuming") << int(DownloadTask::Resuming) << false << true;
    QTest::newRow("Preparing, stream resolution running") << int(DownloadTask::Preparing) << true << false;
    QTest::newRow("Reconnecting, stream resolution running") << int(DownloadTask::Reconnecting) << true << false;
    for (int status : {DownloadTask::Queued, DownloadTask::Downloading, DownloadTask::Paused, DownloadTask::Merging,
                       DownloadTask::Completed, DownloadTask::Failed, DownloadTask::Cancelled})
        QTest::newRow(qPrintable(statusWord(status))) << status << false << false;
}

void TestStopAndTick::watchdog()
{
    QFETCH(int, status);
    QFETCH(bool, resolving);
    QFETCH(bool, failed);

    DownloadTask *task = addLive(status);
    const qint64 id = task->id;
    task->downloadedBytes = 4096;
    QVERIFY(testutil::writeFile(task->fullPath() + QStringLiteral(".part"), QByteArray(4096, 'p')));
    QVERIFY(testutil::writeFile(sessionMetaPath(*task), QByteArray("{}")));
    // A second wedged task failed in the same pass; the owner releases both as they fail.
    DownloadTask *other = addLive(DownloadTask::Reconnecting, QStringLiteral("other.bin"));
    const qint64 otherId = other->id;
    if (resolving)
        owner->resolving.insert(id);
    owner->events.clear();

    gcPass();
    QCOMPARE(engine->taskById(id), task);
    QVERIFY(owner->eventsOf(id).isEmpty());

    gcPass();
    if (failed) {
        QCOMPARE(owner->eventsOf(id), (QStringList{QStringLiteral("state %1 Failed").arg(id),
                                                   QStringLiteral("updated %1").arg(id),
                                                   QStringLiteral("finished %1 false").arg(id)}));
        QVERIFY(!engine->taskById(id));
        std::unique_ptr<DownloadTask> row(owner->stored(id));
        QVERIFY(row);
        QCOMPARE(row->status, int(DownloadTask::Failed));
        QCOMPARE(row->errorMessage, kStalledText);
        // A resume continues from what is on disk.
        QVERIFY(QFileInfo::exists(path(QStringLiteral("file.bin.part"))));
        QVERIFY(QFileInfo::exists(path(QStringLiteral("file.bin.part.meta"))));
    } else {
        gcPass();
        gcPass();
        QVERIFY(owner->eventsOf(id).isEmpty());
        QCOMPARE(engine->taskById(id), task);
        QCOMPARE(task->status, status);
    }
    QVERIFY(!engine->taskById(otherId));
    QVERIFY(owner->eventsOf(otherId).contains(QStringLiteral("finished %1 false").arg(otherId)));
}

void TestStopAndTick::watchdogNeedsTwoUnchangedPasses()
{
    DownloadTask *task = addLive(DownloadTask::Resuming);
    const qint64 id = task->id;
    owner->events.clear();

    // Bytes moving between passes keep it alive.
    for (int pass = 1; pass <= 4; ++pass) {
        task->downloadedBytes = pass * 100;
        gcPass();
    }
    QVERIFY(owner->eventsOf(id).isEmpty());

    // While its stream is being resolved it is never failed, and afterwards it takes two
    // more unchanged passes.
    owner->resolving.insert(id);
    gcPass();
    gcPass();
    gcPass();
    QVERIFY(owner->eventsOf(id).isEmpty());
    owner->resolving.remove(id);
    gcPass();
    QVERIFY(owner->eventsOf(id).isEmpty());
    gcPass();
    QVERIFY(owner->eventsOf(id).contains(QStringLiteral("finished %1 false").arg(id)));

    // Left Preparing in between: the count starts again.
    DownloadTask *second = addLive(DownloadTask::Preparing, QStringLiteral("second.bin"));
    const qint64 secondId = second->id;
    owner->events.clear();
    gcPass();
    second->status = DownloadTask::Downloading;
    gcPass();
    second->status = DownloadTask::Preparing;
    gcPass();
    QVERIFY(owner->eventsOf(secondId).isEmpty());
    gcPass();
    QVERIFY(owner->eventsOf(secondId).contains(QStringLiteral("finished %1 false").arg(secondId)));
}

void TestStopAndTick::watchdogTimer()
{
    DownloadTask *task = addLive(DownloadTask::Reconnecting);
    const qint64 id = task->id;
    engine->setWatchdogInterval(50);
    QTRY_VERIFY_WITH_TIMEOUT(owner->eventsOf(id).contains(QStringLiteral("finished %1 false").arg(id)), testutil::kEventTimeoutMs);
    std::unique_ptr<DownloadTask> row(owner->stored(id));
    QVERIFY(row);
    QCOMPARE(row->errorMessage, kStalledText);
}

// ---- stop and removal of tasks without transfers ----

void TestStopAndTick::pauseStoredRow_data()
{
    QTest::addColumn<int>("status");
    for (int status = DownloadTask::Queued; status <= DownloadTask::Cancelled; ++status)
        QTest::newRow(qPrintable(statusWord(status))) << status;
}

void TestStopAndTick::pauseStoredRow()
{
    QFETCH(int, status);
    const bool unfinished = status < DownloadTask::Completed;
    {
        DownloadTask row;
        row.id = 31;
        row.url = QStringLiteral("http://127.0.0.1:1/stored.bin");
        row.savePath = dir->path();
        row.filename = QStringLiteral("stored.bin");
        row.status = status;
        row.downloadedBytes = 1234;
        row.errorMessage = QStringLiteral("earlier text");
        owner->store(row);
    }

    engine->pauseTask(31);
    std::unique_ptr<DownloadTask> row(owner->stored(31));
    QVERIFY(row);
    QCOMPARE(row->status, unfinished ? int(DownloadTask::Paused) : status);
    QCOMPARE(row->downloadedBytes, qint64(1234));
    QCOMPARE(row->errorMessage, QStringLiteral("earlier text"));
    QCOMPARE(owner->events, unfinished ? QStringList{QStringLiteral("state 31 -")} : QStringList());
    // The stored task was only rewritten, never taken in.
    QVERIFY(!engine->taskById(31));

    owner->events.clear();
    engine->pauseTask(32); // no such row
    QVERIFY(owner->events.isEmpty());
}

void TestStopAndTick::pauseWithoutDatabase()
{
    DownloadTask row;
    row.id = 40;
    row.status = DownloadTask::Downloading;
    owner->store(row);

    DownloadEngine orphan;
    QSignalSpy states(&orphan, &DownloadEngine::taskStateChanged);
    orphan.pauseTask(40);
    QCOMPARE(states.count(), 0);
    std::unique_ptr<DownloadTask> stored(owner->stored(40));
    QCOMPARE(stored->status, int(DownloadTask::Downloading));
}

void TestStopAndTick::pauseLiveTask_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("torrent");
    QTest::addColumn<bool>("paused");

    for (int status = DownloadTask::Queued; status <= DownloadTask::Cancelled; ++status) {
        const bool running = DownloadTask::isRunningStatus(status);
        QTest::addRow("http %s", qPrintable(statusWord(status))) << status << false << running;
    }
    QTest::newRow("torrent Downloading") << int(DownloadTask::Downloading) << true << true;
    QTest::newRow("torrent Completed") << int(DownloadTask::Completed) << true << true;
}

void TestStopAndTick::pauseLiveTask()
{
    QFETCH(int, status);
    QFETCH(bool, torrent);
    QFETCH(bool, paused);

    DownloadTask *task = addLive(status);
    const qint64 id = task->id;
    task->isTorrent = torrent;
    task->speedBps = 5000;
    task->uploadSpeedBps = 300;
    owner->events.clear();

    engine->pauseTask(id);
    // Nothing is in flight for this task: it stays live, Paused.
    QCOMPARE(engine->taskById(id), task);
    if (!paused) {
        QCOMPARE(task->status, status);
        QVERIFY(owner->events.isEmpty());
        return;
    }
    QCOMPARE(task->status, int(DownloadTask::Paused));
    QCOMPARE(owner->events,
             (QStringList{QStringLiteral("state %1 Paused").arg(id), QStringLiteral("updated %1").arg(id)}));
    if (torrent) {
        QCOMPARE(task->speedBps, 0.0);
        QCOMPARE(task->uploadSpeedBps, 0.0);
    }
    std::unique_ptr<DownloadTask> row(owner->stored(id));
    QCOMPARE(row->status, int(DownloadTask::Paused));

    // Paused again: nothing more.
    owner->events.clear();
    if (!torrent) {
        engine->pauseTask(id);
        QVERIFY(owner->events.isEmpty());
    }
}

void TestStopAndTick::removeIdleTask_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("deleteFiles");

    QTest::newRow("paused, files kept") << int(DownloadTask::Paused) << false;
    QTest::newRow("paused, files deleted") << int(DownloadTask::Paused) << true;
    QTest::newRow("completed, files kept") << int(DownloadTask::Completed) << false;
    QTest::newRow("completed, files deleted") << int(DownloadTask::Completed) << true;
    QTest::newRow("failed, files deleted") << int(DownloadTask::Failed) << true;
}

void TestStopAndTick::removeIdleTask()
{
    QFETCH(int, status);
    QFETCH(bool, deleteFiles);

    DownloadTask *task = addLive(status, QStringLiteral("video.mp4"));
    const qint64 id = task->id;
    task->tempVideoPath = path(QStringLiteral("video.mp4.video"));
    task->tempAudioPath = path(QStringLiteral("video.mp4.audio"));
    task->segments << makeSegment(0, 99, 10);
    owner->store(*task);
    const QStringList partial{path(QStringLiteral("video.mp4.part")), path(QStringLiteral("video.mp4.part.meta")),
                              task->tempVideoPath, task->tempAudioPath};
    const QString target = path(QStringLiteral("video.mp4"));
    const QString neighbour = path(QStringLiteral("video.mp4.bak"));
    for (const QString &file : partial + QStringList{target, neighbour})
        QVERIFY(testutil::writeFile(file, "data"));
    // The sidecar names the task: the partial files are its own.
    QVERIFY(saveSessionMeta(*task, {}));
    QPointer<DownloadTask> guard = task;
    owner->events.clear();

    engine->removeTask(id, deleteFiles);
    QVERIFY(!engine->taskById(id));
    // The task is out of the table before its state is announced.
    QCOMPARE(owner->events, (QStringList{QStringLiteral("state %1 -").arg(id), QStringLiteral("updated %1").arg(id),
                                         QStringLiteral("removed %1").arg(id)}));
    for (const QString &file : partial)
        QVERIFY2(!QFileInfo::exists(file), qPrintable(file));
    QCOMPARE(QFileInfo::exists(target), !deleteFiles);
    QVERIFY(QFileInfo::exists(neighbour));
    std::unique_ptr<DownloadTask> row(owner->stored(id));
    QVERIFY(!row);
    QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), kTimeoutMs);

    // Gone now: a second removal only announces it.
    owner->events.clear();
    engine->removeTask(id, true);
    QCOMPARE(owner->events, QStringList{QStringLiteral("removed %1").arg(id)});
}

void TestStopAndTick::removeTaskNotLive()
{
    DownloadTask row;
    row.id = 61;
    row.savePath = dir->path();
    row.filename = QStringLiteral("kept.bin");
    row.status = DownloadTask::Paused;
    owner->store(row);
    const QString target = path(QStringLiteral("kept.bin"));
    const QString part = target + QStringLiteral(".part");
    QVERIFY(testutil::writeFile(target, "data"));
    QVERIFY(testutil::writeFile(part, "data"));

    engine->removeTask(61, true);
    QCOMPARE(owner->events, QStringList{QStringLiteral("removed 61")});
    std::unique_ptr<DownloadTask> stored(owner->stored(61));
    QVERIFY(!stored);
    // The stored row's finished file goes; a part file without a sidecar naming the task is
    // not the task's.
    QVERIFY(!QFileInfo::exists(target));
    QVERIFY(QFileInfo::exists(part));
}

void TestStopAndTick::removeTaskWithoutName()
{
    // Without a file name the paths would name files beside the folder, not in it.
    DownloadTask *task = addLive(DownloadTask::Failed);
    task->filename.clear();
    const QString beside = dir->path() + QStringLiteral(".part");
    QVERIFY(testutil::writeFile(beside, "not ours"));
    engine->removeTask(task->id, true);
    QVERIFY(QFileInfo::exists(beside));
    QVERIFY(QFileInfo(dir->path()).isDir());
    QFile::remove(beside);
}

// ---- running downloads ----

void TestStopAndTick::pauseRunningDownload()
{
    TestHttpServer::Resource r;
    r.generatedSize = 4 * kMiB; // four ranges
    r.seed = 7;
    r.etag = "\"v1\"";
    r.rateLimit = 128 * 1024;
    server->setResource("/big.bin", r);
    engine->setProgressTickInterval(250);

    DownloadTask *task = startRunning("/big.bin", 256 * 1024);
    QVERIFY(task);
    const qint64 id = task->id;
    QCOMPARE(task->segments.size(), 4);
    const QString partPath = task->fullPath() + QStringLiteral(".part");
    const QString target = task->fullPath();
    const QString meta = sessionMetaPath(*task);
    owner->events.clear();

    engine->pauseTask(id);
    QCOMPARE(task->status, int(DownloadTask::Paused));
    QCOMPARE(owner->events,
             (QStringList{QStringLiteral("state %1 Paused").arg(id), QStringLiteral("updated %1").arg(id)}));

    // Released once every transfer has reported its end; nothing of it stays behind.
    QTRY_VERIFY_WITH_TIMEOUT(!engine->taskById(id), kTimeoutMs);
    QVERIFY(!Access::tracked(engine, id));
    QCOMPARE(Access::parked(engine), 0);
    QVERIFY(!owner->events.contains(finishedEvent(id, false)));
    std::unique_ptr<DownloadTask> row(owner->stored(id));
    QCOMPARE(row->status, int(DownloadTask::Paused));

    // The pause's last durable step completes after the release.
    QVERIFY(engine->waitForDiskIdle(kTimeoutMs));
    const QList<RecordedRange> ranges = sidecarRanges(meta);
    QCOMPARE(ranges.size(), 4);
    qint64 recorded = 0;
    for (const RecordedRange &range : ranges)
        recorded += range.downloaded;
    QVERIFY(recorded > 0);
    QVERIFY(recorded < r.generatedSize);
    QVERIFY(partMatchesSidecar(partPath, ranges, r.seed));

    // Resumed: each range continues where the sidecar says, and the file comes out right.
    server->updateResource("/big.bin", [](TestHttpServer::Resource &res) { res.rateLimit = 0; });
    server->resetCounters();
    owner->events.clear();
    engine->resumeTask(id);
    QVERIFY(waitFinished(id));
    QCOMPARE(testutil::fileSha256(target), testutil::generatedSha256(r.generatedSize, r.seed));
    QVERIFY(!QFileInfo::exists(meta));
    QSet<QByteArray> asked;
    for (const TestHttpServer::RequestRecord &request : server->requests("/big.bin")) {
        if (request.method == "GET")
            asked.insert(request.header("Range"));
    }
    for (const RecordedRange &range : ranges) {
        const QByteArray expected = "bytes=" + QByteArray::number(range.start + range.downloaded) + '-'
            + QByteArray::number(range.end);
        QVERIFY2(asked.contains(expected), expected.constData());
    }
}

void TestStopAndTick::pauseThenResumeAtOnce()
{
    // A resume while the paused transfers are still ending restarts the download at their end
    // instead of releasing it; the task shows at once that it is starting.
    TestHttpServer::Resource r;
    r.generatedSize = 2 * kMiB;
    r.seed = 9;
    r.rateLimit = 256 * 1024;
    server->setResource("/big.bin", r);

    DownloadTask *task = startRunning("/big.bin", 128 * 1024);
    QVERIFY(task);
    const qint64 id = task->id;
    const QString target = task->fullPath();
    owner->events.clear();
    engine->pauseTask(id);
    engine->resumeTask(id);
    QCOMPARE(task->status, int(DownloadTask::Preparing));
    server->updateResource("/big.bin", [](TestHttpServer::Resource &res) { res.rateLimit = 0; });

    QVERIFY(waitFinished(id));
    QCOMPARE(testutil::fileSha256(target), testutil::generatedSha256(r.generatedSize, r.seed));
    // It was never released and taken in again on the way.
    QVERIFY(owner->events.contains(QStringLiteral("state %1 Paused").arg(id)));
    QVERIFY(!owner->events.contains(QStringLiteral("added %1").arg(id)));
}

void TestStopAndTick::cancelRunningDownload_data()
{
    QTest::addColumn<bool>("transfersEndFirst");
    // The owner's release a turn later usually finds the transfers still ending; on a busy
    // machine they may all have reported before it.
    QTest::newRow("released while transfers end") << false;
    QTest::newRow("transfers ended before the release") << true;
}

void TestStopAndTick::cancelRunningDownload()
{
    QFETCH(bool, transfersEndFirst);
    TestHttpServer::Resource r;
    r.generatedSize = 4 * kMiB;
    r.rateLimit = 128 * 1024;
    server->setResource("/big.bin", r);

    DownloadTask *task = startRunning("/big.bin", 128 * 1024);
    QVERIFY(task);
    const qint64 id = task->id;
    const QString partPath = task->fullPath() + QStringLiteral(".part");
    const QString meta = sessionMetaPath(*task);
    QVERIFY(QFileInfo::exists(partPath));
    owner->events.clear();

    if (transfersEndFirst) {
        // Every transfer has ended and queued its report before the cancellation's state
        // change (and so the owner's release) is announced.
        const int running = Access::workerCount(engine, id);
        QVERIFY(running >= 1);
        QSemaphore ended;
        const QMetaObject::Connection counting =
            connect(Access::transferThread(engine), &DownloadMultiThread::workerFinished, engine,
                    [&ended](qlonglong, int, bool, const QString &) { ended.release(); }, Qt::DirectConnection);
        Access::stopTransfers(engine, id);
        QVERIFY(ended.tryAcquire(running, kTimeoutMs));
        disconnect(counting);
    }
    engine->cancelTask(id);
    QCOMPARE(task->status, int(DownloadTask::Cancelled));
    QCOMPARE(owner->events,
             (QStringList{QStringLiteral("state %1 Cancelled").arg(id), QStringLiteral("updated %1").arg(id)}));
    QCOMPARE(engine->taskById(id), task);

    // The owner releases it a turn later: parked until its transfers have ended, or at once
    // when they already have. Either way it leaves with its partial files.
    QTRY_VERIFY_WITH_TIMEOUT(!engine->taskById(id), kTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(Access::parked(engine), 0, kTimeoutMs);
    QVERIFY(!Access::tracked(engine, id));
    QVERIFY(!QFileInfo::exists(partPath));
    QVERIFY(!QFileInfo::exists(meta));
    std::unique_ptr<DownloadTask> row(owner->stored(id));
    QCOMPARE(row->status, int(DownloadTask::Cancelled));
    QVERIFY(!owner->events.contains(finishedEvent(id, false)));
}

void TestStopAndTick::removeRunningDownload_data()
{
    QTest::addColumn<bool>("deleteFiles");
    QTest::newRow("keep files") << false;
    QTest::newRow("delete files") << true;
}

void TestStopAndTick::removeRunningDownload()
{
    QFETCH(bool, deleteFiles);

    TestHttpServer::Resource r;
    r.generatedSize = 4 * kMiB;
    r.rateLimit = 128 * 1024;
    server->setResource("/big.bin", r);
    engine->setProgressTickInterval(250);

    DownloadTask *task = startRunning("/big.bin", 128 * 1024);
    QVERIFY(task);
    const qint64 id = task->id;
    const QString partPath = task->fullPath() + QStringLiteral(".part");
    const QString meta = sessionMetaPath(*task);
    // Whatever lies under the final name is not the running download's to delete.
    const QString target = task->fullPath();
    QVERIFY(testutil::writeFile(target, "someone else's"));
    QPointer<DownloadTask> guard = task;
    owner->events.clear();

    engine->removeTask(id, deleteFiles);
    QVERIFY(!engine->taskById(id));
    QCOMPARE(owner->events, (QStringList{QStringLiteral("state %1 -").arg(id), QStringLiteral("updated %1").arg(id),
                                         QStringLiteral("removed %1").arg(id)}));
    std::unique_ptr<DownloadTask> row(owner->stored(id));
    QVERIFY(!row);
    // Its transfers end on their own time; then it goes, with its partial files.
    QCOMPARE(Access::parked(engine), 1);
    QTRY_COMPARE_WITH_TIMEOUT(Access::parked(engine), 0, kTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), kTimeoutMs);
    QVERIFY(!Access::tracked(engine, id));
    QVERIFY(!QFileInfo::exists(partPath));
    QVERIFY(!QFileInfo::exists(meta));
    QCOMPARE(testutil::readFile(target), QByteArray("someone else's"));
    // Nothing more was announced for it, and no tick brought its sidecar back.
    tick(4);
    QVERIFY(!QFileInfo::exists(meta));
    QCOMPARE(owner->eventsOf(id).size(), 3);
}

void TestStopAndTick::watchdogSparesProbe()
{
    // The server takes its time to answer: the task waits in Preparing with its probe running.
    TestHttpServer::Resource r;
    r.generatedSize = 64 * 1024;
    r.responseDelayMs = 3000;
    server->setResource("/slow.bin", r);

    const qint64 id = engine->addTask(server->url("/slow.bin").toString(), QStringLiteral("slow.bin"), dir->path());
    DownloadTask *task = engine->taskById(id);
    QCOMPARE(task->status, int(DownloadTask::Preparing));
    QVERIFY(Access::probing(engine, id));
    gcPass();
    gcPass();
    gcPass();
    QCOMPARE(task->status, int(DownloadTask::Preparing));
    QVERIFY(!owner->events.contains(finishedEvent(id, false)));
    QVERIFY(waitFinished(id));
}

void TestStopAndTick::pauseDuringProbe()
{
    TestHttpServer::Resource r;
    r.generatedSize = 64 * 1024;
    r.seed = 5;
    r.responseDelayMs = 1500;
    server->setResource("/slow.bin", r);

    const qint64 id = engine->addTask(server->url("/slow.bin").toString(), QStringLiteral("slow.bin"), dir->path());
    DownloadTask *task = engine->taskById(id);
    QVERIFY(Access::probing(engine, id));
    engine->pauseTask(id);
    QCOMPARE(task->status, int(DownloadTask::Paused));

    // The probe's answer finds the task paused and starts nothing.
    QTRY_VERIFY_WITH_TIMEOUT(!Access::probing(engine, id), kTimeoutMs);
    QCOMPARE(engine->taskById(id), task);
    QCOMPARE(task->status, int(DownloadTask::Paused));
    QVERIFY(!QFileInfo::exists(task->fullPath() + QStringLiteral(".part")));

    server->updateResource("/slow.bin", [](TestHttpServer::Resource &res) { res.responseDelayMs = 0; });
    engine->resumeTask(id);
    QVERIFY(waitFinished(id));
    QCOMPARE(testutil::fileSha256(dir->filePath(QStringLiteral("slow.bin"))),
             testutil::generatedSha256(r.generatedSize, r.seed));
}

void TestStopAndTick::stopWhileRetriesWait_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("pause") << QStringLiteral("pause");
    QTest::newRow("remove") << QStringLiteral("remove");
    QTest::newRow("release") << QStringLiteral("release");
    QTest::newRow("cancel") << QStringLiteral("cancel");
}

void TestStopAndTick::stopWhileRetriesWait()
{
    QFETCH(QString, action);

    // Every answer breaks off after a few bytes and the retries wait long: soon every range
    // only waits on its retry timer and no transfer runs.
    DownloadEngine::setRetryBaseIntervalMs(600000);
    TestHttpServer::Resource r;
    r.generatedSize = 2 * kMiB;
    r.seed = 3;
    r.closeAfterBytes = 70000;
    r.closeTimes = -1;
    server->setResource("/flaky.bin", r);

    const qint64 id = engine->addTask(server->url("/flaky.bin").toString(), QStringLiteral("flaky.bin"), dir->path());
    QTRY_VERIFY_WITH_TIMEOUT(Access::retryWaits(engine, id) == 4 && Access::outstanding(engine, id) == 4, kTimeoutMs);
    DownloadTask *task = engine->taskById(id);
    QVERIFY(task);
    QCOMPARE(task->status, int(DownloadTask::Reconnecting));
    const QString partPath = task->fullPath() + QStringLiteral(".part");
    const QString meta = sessionMetaPath(*task);
    QPointer<DownloadTask> guard = task;

    // Work is in flight: the stall watchdog leaves it alone.
    gcPass();
    gcPass();
    QCOMPARE(task->status, int(DownloadTask::Reconnecting));
    owner->events.clear();

    if (action == QLatin1String("pause")) {
        engine->pauseTask(id);
        // Paused at once, and ended through the same road as any pause.
        QCOMPARE(owner->events.first(), QStringLiteral("state %1 Paused").arg(id));
        QTRY_VERIFY_WITH_TIMEOUT(!engine->taskById(id), kTimeoutMs);
        std::unique_ptr<DownloadTask> row(owner->stored(id));
        QCOMPARE(row->status, int(DownloadTask::Paused));
        QVERIFY(engine->waitForDiskIdle(kTimeoutMs));
        const QList<RecordedRange> ranges = sidecarRanges(meta);
        QCOMPARE(ranges.size(), 4);
        for (const RecordedRange &range : ranges)
            QVERIFY(range.downloaded > 0);
        QVERIFY(partMatchesSidecar(partPath, ranges, r.seed));
    } else if (action == QLatin1String("remove")) {
        engine->removeTask(id, false);
        QCOMPARE(owner->events.last(), QStringLiteral("removed %1").arg(id));
        QVERIFY(!QFileInfo::exists(partPath));
        QVERIFY(!QFileInfo::exists(meta));
    } else if (action == QLatin1String("release")) {
        engine->releaseTask(id);
        QVERIFY(!engine->taskById(id));
    } else {
        engine->cancelTask(id);
        QCOMPARE(task->status, int(DownloadTask::Cancelled));
        QTRY_VERIFY_WITH_TIMEOUT(!engine->taskById(id), kTimeoutMs);
    }

    // Nothing is left parked or waiting.
    QCOMPARE(Access::parked(engine), 0);
    QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), kTimeoutMs);
    QVERIFY(!Access::tracked(engine, id));

    if (action == QLatin1String("pause")) {
        // The pause is an ordinary one: a resume finishes the file.
        DownloadEngine::setRetryBaseIntervalMs(1000);
        server->updateResource("/flaky.bin", [](TestHttpServer::Resource &res) { res.closeAfterBytes = -1; });
        engine->resumeTask(id);
        QVERIFY(waitFinished(id));
        QCOMPARE(testutil::fileSha256(dir->filePath(QStringLiteral("flaky.bin"))),
                 testutil::generatedSha256(r.generatedSize, r.seed));
    }
}

QTEST_GUILESS_MAIN(TestStopAndTick)
#include "tst_stopandtick.moc"
