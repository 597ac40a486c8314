// Durability: the engine syncs its files on its I/O thread only; a sidecar never claims bytes
// that no sync covered; a resume in the same boot continues from the second file's counts,
// and only then; a durable step outlives the release of its task but writes nothing once its
// run has ended.

#include "downloadengine.h"
#include "downloadtask.h"
#include "enginetestutil.h"
#include "httpjob.h"
#include "platform.h"
#include "sessionmeta.h"
#include "testhttpserver.h"
#include "testowner.h"
#include "testutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>

// Reaches the engine's per-task record.
class DownloadEngineTestAccess
{
public:
    // The file changed on the server: the download starts over once its transfers have ended.
    static void restartFromZero(DownloadEngine *engine, qint64 id)
    {
        engine->restartFromZero(*engine->liveJob(id), false);
    }
    static bool tracked(const DownloadEngine *engine, qint64 id) { return engine->anyJob(id) != nullptr; }
};

using Access = DownloadEngineTestAccess;

namespace {

using enginetest::finishedEvent;
using enginetest::makeSegment;

constexpr qint64 kKiB = 1024;
constexpr qint64 kMiB = 1024 * 1024;
constexpr int kTimeoutMs = 120000;
const QString kSyncThread = QStringLiteral("tovaro-sync");

QString currentThreadName()
{
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return QString::fromLatin1(name);
}

QString pathOf(int fd)
{
    return QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(fd)).symLinkTarget();
}

bool exists(const QString &path)
{
    return QFileInfo::exists(path);
}

// Stands in the way of the syncs of the engine's sync thread (others pass untouched): holds
// them while closed, fails them on request, and checks that a held descriptor is still the
// same open file when it is let through.
class SyncGate
{
public:
    SyncGate()
    {
        platform::setSyncHook([this](int fd) { return pass(fd); });
    }
    ~SyncGate()
    {
        open();
        platform::setSyncHook({});
    }

    // Syncs from the `first`-th one on (counted from 0 since the gate was made) wait; held
    // ones before it go on.
    void holdFrom(int first)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            holdFromCount = first;
        }
        changed.notify_all();
    }
    void open()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            holdFromCount = INT_MAX;
        }
        changed.notify_all();
    }
    // The next `n` syncs fail.
    void failNext(int n)
    {
        std::lock_guard<std::mutex> lock(mutex);
        failing = n;
    }
    int held() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return waiting;
    }
    // Syncs of the sync thread that have begun since the gate was made.
    int begun() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return count;
    }
    QStringList errors() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return descriptorErrors;
    }

private:
    bool pass(int fd)
    {
        if (currentThreadName() != kSyncThread)
            return true;
        std::unique_lock<std::mutex> lock(mutex);
        const int number = count++;
        if (failing > 0) {
            --failing;
            return false;
        }
        if (number >= holdFromCount) {
            struct stat before {};
            const bool known = ::fstat(fd, &before) == 0;
            const QString path = pathOf(fd);
            ++waiting;
            changed.wait(lock, [&] { return number < holdFromCount; });
            --waiting;
            struct stat after {};
            if (!known || ::fcntl(fd, F_GETFD) == -1 || ::fstat(fd, &after) != 0 || after.st_ino != before.st_ino
                || after.st_dev != before.st_dev)
                descriptorErrors << QStringLiteral("descriptor %1 of %2 closed or reused while its sync waited")
                                        .arg(fd)
                                        .arg(path);
        }
        return true;
    }

    mutable std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    int holdFromCount = INT_MAX;
    int failing = 0;
    int waiting = 0;
    QStringList descriptorErrors;
};

QJsonObject readJson(const QString &path)
{
    return QJsonDocument::fromJson(testutil::readFile(path)).object();
}

// The "downloaded" (sidecar) or "written" (second file) count of each segment; empty when the
// file is missing.
QList<qint64> countsIn(const QString &path, const char *key)
{
    QList<qint64> counts;
    const QJsonArray segments = readJson(path).value(QLatin1String("segments")).toArray();
    for (const QJsonValue &value : segments)
        counts.append(value.toObject().value(QLatin1String(key)).toInteger());
    return counts;
}

qint64 sum(const QList<qint64> &values)
{
    qint64 total = 0;
    for (qint64 v : values)
        total += v;
    return total;
}

qint64 segmentSum(const DownloadTask *task)
{
    qint64 total = 0;
    for (const Segment *segment : task->segments)
        total += segment->downloaded;
    return total;
}

// The first byte of each ranged GET of `path`, in ascending order.
QList<qint64> rangeStarts(const TestHttpServer &server, const QByteArray &path)
{
    QList<qint64> starts;
    for (const TestHttpServer::RequestRecord &record : server.requests(path)) {
        const QByteArray range = record.header("Range");
        if (record.method != "GET" || !range.startsWith("bytes="))
            continue;
        starts.append(range.mid(6, range.indexOf('-') - 6).toLongLong());
    }
    std::sort(starts.begin(), starts.end());
    return starts;
}

// Every segment's recorded bytes in the part file are the served ones.
bool partHolds(const QString &partPath, const QList<qint64> &starts, const QList<qint64> &counts, quint64 seed)
{
    QFile part(partPath);
    if (!part.open(QIODevice::ReadOnly) || starts.size() != counts.size())
        return false;
    for (int i = 0; i < starts.size(); ++i) {
        if (!part.seek(starts.at(i)) || part.read(counts.at(i)) != testutil::generatedBytes(starts.at(i), counts.at(i), seed))
            return false;
    }
    return true;
}

} // namespace

class TestDurability : public QObject, public enginetest::EngineFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sameBootResume_data();
    void sameBootResume();
    void sameBootResumeOfChangedFile();
    void sidecarKeepsLoadedCountsUntilFirstStep();
    void heldStepOfEndedRunWritesNothing_data();
    void heldStepOfEndedRunWritesNothing();
    void heldStepLeavesNoCopyAfterTheEnd_data();
    void heldStepLeavesNoCopyAfterTheEnd();
    void stopWhileStepInFlight_data();
    void stopWhileStepInFlight();
    void failingSyncNeverAdvances();
    void failedFinalSyncCompletesNothing();
    void noSyncOnTransferOrGuiThread();

private:
    // Ends once the task has finished either way; true for a success.
    // A rate-capped download of 4 MiB in four ranges whose first durable step is held.
    qint64 startWithHeldStep();
    // What a process left of task 7 (4 MiB in four ranges, stored Paused): a sidecar with
    // `synced` bytes of each range and a part file holding the right first `written` bytes of
    // each (only the first `synced` when not `goodPastSynced`: the rest as a crash of the
    // machine leaves it). The task as stored, with its ranges; null when it cannot be written.
    std::unique_ptr<DownloadTask> leaveDownload(qint64 synced, qint64 written, bool goodPastSynced);
    QString target(const QString &name = QStringLiteral("f.bin")) const { return dir->filePath(name); }

    std::unique_ptr<TestHttpServer> server;
    std::unique_ptr<SyncGate> gate;
    static constexpr quint64 kSeed = 23;
};

void TestDurability::init()
{
    QVERIFY(setUpEngine());
    server = std::make_unique<TestHttpServer>();
    QVERIFY(server->start());
    gate = std::make_unique<SyncGate>();
    DownloadEngine::setRetryBaseIntervalMs(5);
    // The durable cadence is every fourth tick.
    engine->setProgressTickInterval(50);
}

void TestDurability::cleanup()
{
    if (gate)
        gate->open();
    // A test's own hook may refer to what the test has let go.
    platform::setSyncHook({});
    tearDownEngine();
    gate.reset();
    server.reset();
    platform::setBootIdSource({});
    platform::setMountIdSource({});
    platform::setLocalBlockDeviceSource({});
    platform::setSyncHook({});
    DownloadEngine::setRetryBaseIntervalMs(1000);
}

qint64 TestDurability::startWithHeldStep()
{
    TestHttpServer::Resource r;
    r.generatedSize = 4 * kMiB;
    r.seed = kSeed;
    r.etag = "\"h1\"";
    r.rateLimit = 256 * kKiB;
    server->setResource("/f.bin", r);
    gate->holdFrom(0);
    const qint64 id = engine->addTask(server->url("/f.bin").toString(), QStringLiteral("f.bin"), dir->path());
    if (!QTest::qWaitFor([&] { return gate->held() == 1; }, kTimeoutMs))
        return -1;
    return id;
}

// ---- the same-boot resume ----

void TestDurability::sameBootResume_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("fromWritten");

    QTest::newRow("same boot") << QString() << true;
    QTest::newRow("machine restarted") << QStringLiteral("boot") << false;
    QTest::newRow("disk mounted again") << QStringLiteral("mount") << false;
    QTest::newRow("not a local disk") << QStringLiteral("local") << false;
    QTest::newRow("confirming sync fails") << QStringLiteral("sync") << false;
    QTest::newRow("second file of another layout") << QStringLiteral("layout") << false;
    QTest::newRow("second file behind the sidecar") << QStringLiteral("behind") << false;
    QTest::newRow("sidecar of the older form") << QStringLiteral("none") << false;
}

// A download of four ranges left by a process that ended: the sidecar records 200000 synced
// bytes of each, the second file 700000 written ones. Where the second file is not trusted,
// the bytes past the synced counts are overwritten (as a crash of the machine would lose
// them), and only a resume from the synced counts gives the right file.
void TestDurability::sameBootResume()
{
    QFETCH(QString, change);
    QFETCH(bool, fromWritten);

    platform::setBootIdSource([] { return QByteArray("boot-A"); });
    platform::setMountIdSource([](const QString &) { return QByteArray("mount-1"); });
    platform::setLocalBlockDeviceSource([](const QString &) { return true; });

    const qint64 size = 4 * kMiB;
    const qint64 synced = 200000;
    const qint64 written = 700000;
    const QList<qint64> starts{0, kMiB, 2 * kMiB, 3 * kMiB};
    std::unique_ptr<DownloadTask> fixture = leaveDownload(synced, written, fromWritten);
    QVERIFY(fixture);

    QList<qint64> noted(4, written);
    if (change == QLatin1String("behind"))
        noted = QList<qint64>(4, synced / 2);
    if (change == QLatin1String("layout"))
        fixture->segments.at(1)->end -= 1;
    if (change != QLatin1String("none"))
        QVERIFY(testutil::writeFile(writtenNotePath(*fixture), writtenNoteJson(*fixture, noted, "boot-A", "mount-1")));

    if (change == QLatin1String("boot"))
        platform::setBootIdSource([] { return QByteArray("boot-B"); });
    else if (change == QLatin1String("mount"))
        platform::setMountIdSource([](const QString &) { return QByteArray("mount-2"); });
    else if (change == QLatin1String("local"))
        platform::setLocalBlockDeviceSource([](const QString &) { return false; });
    else if (change == QLatin1String("sync"))
        gate->failNext(1);

    engine->resumeTask(7);
    QVERIFY(waitFinished(7));
    QCOMPARE(testutil::fileSha256(target()), testutil::generatedSha256(size, kSeed));
    QList<qint64> expected;
    for (qint64 start : std::as_const(starts))
        expected << start + (fromWritten ? written : synced);
    QCOMPARE(rangeStarts(*server, "/f.bin"), expected);
    QVERIFY(!exists(writtenNotePath(*fixture)));
}

// Nothing was synced before the end, but the second file holds written bytes: the resume
// continues a partial, so a file that changed on the server pauses it for a fresh link and
// keeps the partial, as with synced bytes.
void TestDurability::sameBootResumeOfChangedFile()
{
    platform::setBootIdSource([] { return QByteArray("boot-A"); });
    platform::setMountIdSource([](const QString &) { return QByteArray("mount-1"); });
    platform::setLocalBlockDeviceSource([](const QString &) { return true; });
    std::unique_ptr<DownloadTask> fixture = leaveDownload(0, 300000, true);
    QVERIFY(fixture);
    QVERIFY(testutil::writeFile(writtenNotePath(*fixture),
                                writtenNoteJson(*fixture, QList<qint64>(4, 300000), "boot-A", "mount-1")));
    // The file on the server changed: another size, no validator.
    server->updateResource("/f.bin", [](TestHttpServer::Resource &res) {
        res.generatedSize = 4 * kMiB + 4096;
        res.etag.clear();
    });

    engine->resumeTask(7);
    QTRY_COMPARE_WITH_TIMEOUT(owner->urlRefreshRequests.size(), 1, kTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(!Access::tracked(engine, 7), kTimeoutMs);
    QVERIFY(exists(fixture->fullPath() + QStringLiteral(".part")));
    QVERIFY(exists(sessionMetaPath(*fixture)));
    QVERIFY(!owner->events.contains(finishedEvent(7, true)));
}

std::unique_ptr<DownloadTask> TestDurability::leaveDownload(qint64 synced, qint64 written, bool goodPastSynced)
{
    TestHttpServer::Resource r;
    r.generatedSize = 4 * kMiB;
    r.seed = kSeed;
    r.etag = "\"s1\"";
    server->setResource("/f.bin", r);

    auto fixture = std::make_unique<DownloadTask>();
    fixture->id = 7;
    fixture->url = server->url("/f.bin").toString();
    fixture->filename = QStringLiteral("f.bin");
    fixture->savePath = dir->path();
    fixture->status = DownloadTask::Paused;
    fixture->totalBytes = r.generatedSize;
    fixture->supportsRanges = true;
    fixture->httpValidator = QString::fromLatin1(r.etag);
    QByteArray part(int(r.generatedSize), '\0');
    for (int i = 0; i < 4; ++i) {
        const qint64 start = i * kMiB;
        fixture->segments << makeSegment(start, start + kMiB - 1, synced);
        part.replace(int(start), int(written), testutil::generatedBytes(start, written, kSeed));
        if (!goodPastSynced)
            part.replace(int(start + synced), int(written - synced), QByteArray(int(written - synced), '\xAB'));
    }
    owner->store(*fixture);
    if (!saveSessionMeta(*fixture, {}) || !testutil::writeFile(fixture->fullPath() + QStringLiteral(".part"), part))
        return nullptr;
    return fixture;
}

// Until the resumed run's first durable step has completed, its sidecar keeps the counts it
// was loaded with: a second kill in between continues from those (or, in the same boot, from
// the second file again).
void TestDurability::sidecarKeepsLoadedCountsUntilFirstStep()
{
    platform::setMountIdSource([](const QString &) { return QByteArray("mount-1"); });
    platform::setLocalBlockDeviceSource([](const QString &) { return true; });

    const qint64 size = 4 * kMiB;
    const qint64 synced = 100000;
    const qint64 written = 300000;
    TestHttpServer::Resource r;
    r.generatedSize = size;
    r.seed = kSeed;
    r.etag = "\"k1\"";
    r.rateLimit = 128 * kKiB;
    server->setResource("/f.bin", r);

    DownloadTask fixture;
    fixture.id = 9;
    fixture.url = server->url("/f.bin").toString();
    fixture.filename = QStringLiteral("f.bin");
    fixture.savePath = dir->path();
    fixture.status = DownloadTask::Paused;
    fixture.totalBytes = size;
    fixture.supportsRanges = true;
    fixture.httpValidator = QString::fromLatin1(r.etag);
    QByteArray part(int(size), '\0');
    for (int i = 0; i < 4; ++i) {
        fixture.segments << makeSegment(i * kMiB, (i + 1) * kMiB - 1, synced);
        part.replace(int(i * kMiB), int(written), testutil::generatedBytes(i * kMiB, written, kSeed));
    }
    owner->store(fixture);
    QVERIFY(saveSessionMeta(fixture, {}));
    QVERIFY(testutil::writeFile(fixture.fullPath() + QStringLiteral(".part"), part));
    QVERIFY(testutil::writeFile(writtenNotePath(fixture),
                                writtenNoteJson(fixture, QList<qint64>(4, written), platform::bootId(), "mount-1")));
    const QString meta = sessionMetaPath(fixture);
    const QString note = writtenNotePath(fixture);

    // While the confirming sync is held, the ticks touch neither file.
    gate->holdFrom(0);
    engine->resumeTask(9);
    QVERIFY(QTest::qWaitFor([&] { return gate->held() == 1; }, kTimeoutMs));
    const QString updated = QStringLiteral("updated 9");
    const int updates = owner->count(updated);
    QVERIFY(QTest::qWaitFor([&] { return owner->count(updated) >= updates + 8; }, kTimeoutMs));
    QCOMPARE(countsIn(note, "written"), QList<qint64>(4, written));
    QCOMPARE(countsIn(meta, "downloaded"), QList<qint64>(4, synced));
    QCOMPARE(server->requestCount("/f.bin", "GET"), 0);

    // The confirming sync goes on; the first durable step's sync is held.
    gate->holdFrom(1);
    QVERIFY(QTest::qWaitFor([&] { return gate->held() == 1 && server->requestCount("/f.bin", "GET") == 4; },
                            kTimeoutMs));
    DownloadTask *task = engine->taskById(9);
    QVERIFY(task);
    // The run continues from the written counts and writes its own notes past them ...
    QVERIFY(QTest::qWaitFor([&] { return sum(countsIn(note, "written")) > 4 * written + 64 * kKiB; }, kTimeoutMs));
    QVERIFY(segmentSum(task) > 4 * written);
    // ... while the sidecar still holds what it was loaded with.
    QCOMPARE(countsIn(meta, "downloaded"), QList<qint64>(4, synced));

    gate->open();
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QList<qint64> counts = countsIn(meta, "downloaded");
            return counts.size() == 4 && *std::min_element(counts.cbegin(), counts.cend()) > written;
        },
        kTimeoutMs));
    QVERIFY(partHolds(fixture.fullPath() + QStringLiteral(".part"), {0, kMiB, 2 * kMiB, 3 * kMiB},
                      countsIn(meta, "downloaded"), kSeed));
    QVERIFY(waitFinished(9));
    QCOMPARE(testutil::fileSha256(target()), testutil::generatedSha256(size, kSeed));
    QCOMPARE(rangeStarts(*server, "/f.bin"), (QList<qint64>{written, kMiB + written, 2 * kMiB + written,
                                                            3 * kMiB + written}));
}

// ---- steps of runs that ended ----

void TestDurability::heldStepOfEndedRunWritesNothing_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("restart from zero") << QStringLiteral("restart");
    QTest::newRow("completion") << QStringLiteral("complete");
    QTest::newRow("removal") << QStringLiteral("remove");
    QTest::newRow("downloaded again under a new name") << QStringLiteral("again");
}

void TestDurability::heldStepOfEndedRunWritesNothing()
{
    QFETCH(QString, action);

    const qint64 id = startWithHeldStep();
    QVERIFY(id >= 1);
    DownloadTask *task = engine->taskById(id);
    QVERIFY(task);
    const QString meta = target() + QStringLiteral(".part.meta");
    const QString note = target() + QStringLiteral(".part.written");
    QVERIFY(exists(meta)); // the fresh layout's, written before the part file

    QString finalName = QStringLiteral("f.bin");
    if (action == QLatin1String("restart")) {
        // The new run stalls at once: its sidecar records nothing, and the held step of the
        // old run must not bring its counts back.
        server->updateResource("/f.bin", [](TestHttpServer::Resource &res) {
            res.stallAfterBytes = 0;
            res.stallTimes = -1;
        });
        Access::restartFromZero(engine, id);
        QVERIFY(QTest::qWaitFor([&] { return server->stalledResponses() == 4; }, kTimeoutMs));
        gate->open();
        QVERIFY(engine->waitForDiskIdle(kTimeoutMs));
        QCOMPARE(countsIn(meta, "downloaded"), QList<qint64>(4, 0));
        server->updateResource("/f.bin", [](TestHttpServer::Resource &res) { res.stallAfterBytes = -1; });
        server->releaseStalls();
        QVERIFY(waitFinished(id));
    } else if (action == QLatin1String("complete")) {
        QVERIFY(waitFinished(id));
        gate->open();
        QVERIFY(engine->waitForDiskIdle(kTimeoutMs));
    } else if (action == QLatin1String("remove")) {
        engine->removeTask(id, false);
        QVERIFY(QTest::qWaitFor([&] { return !Access::tracked(engine, id); }, kTimeoutMs));
        gate->open();
        QVERIFY(engine->waitForDiskIdle(kTimeoutMs));
        QVERIFY(!exists(target() + QStringLiteral(".part")));
        QVERIFY(!exists(meta));
        QVERIFY(!exists(note));
        QCOMPARE(enginetest::joinedNames(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden)), QString());
        return;
    } else {
        // Downloading a task again: cancel, delete its files, a new name, progress reset,
        // start (which waits for the cancelled transfers to end).
        engine->cancelTask(id);
        QVERIFY(engine->deleteTaskFiles(task, true));
        finalName = QStringLiteral("f (1).bin");
        task->filename = finalName;
        task->clearSegments();
        task->totalBytes = 0;
        task->downloadedBytes = 0;
        engine->startTask(id);
        QVERIFY(waitFinished(id));
        gate->open();
        QVERIFY(engine->waitForDiskIdle(kTimeoutMs));
    }

    // The finished file is right and nothing of the held step's run is left.
    QCOMPARE(testutil::fileSha256(target(finalName)), testutil::generatedSha256(4 * kMiB, kSeed));
    QCOMPARE(enginetest::joinedNames(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden)), finalName);
    QVERIFY(gate->errors().isEmpty());
}

void TestDurability::heldStepLeavesNoCopyAfterTheEnd_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("left");
    QTest::newRow("completion") << QStringLiteral("complete") << QStringLiteral("f.bin");
    // The road of a failed attempt that deletes its files (a removal takes the same one).
    QTest::newRow("files deleted") << QStringLiteral("delete") << QString();
}

// A step whose data sync was under way when the task ended goes on afterwards: it must not
// make a copy of the sidecar beside the files the end has just cleaned up.
void TestDurability::heldStepLeavesNoCopyAfterTheEnd()
{
    QFETCH(QString, action);
    QFETCH(QString, left);

    const qint64 id = startWithHeldStep();
    QVERIFY(id >= 1);
    if (action == QLatin1String("complete")) {
        QVERIFY(waitFinished(id));
    } else {
        engine->removeTask(id, false);
        QVERIFY(QTest::qWaitFor([&] { return !Access::tracked(engine, id); }, kTimeoutMs));
    }
    QCOMPARE(enginetest::fileList(dir->path()), left);

    // The held data sync goes on; the next sync of the thread (a copy's) is held in its turn.
    gate->holdFrom(1);
    QVERIFY(QTest::qWaitFor([&] { return (gate->begun() >= 2 && gate->held() == 1) || engine->waitForDiskIdle(0); },
                            kTimeoutMs));
    QCOMPARE(enginetest::fileList(dir->path()), left);
    gate->open();
    QVERIFY(engine->waitForDiskIdle(kTimeoutMs));
    QCOMPARE(enginetest::fileList(dir->path()), left);
    QVERIFY(gate->errors().isEmpty());
}

void TestDurability::stopWhileStepInFlight_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("pause") << QStringLiteral("pause");
    QTest::newRow("cancel") << QStringLiteral("cancel");
    QTest::newRow("remove") << QStringLiteral("remove");
    QTest::newRow("engine shutdown") << QStringLiteral("shutdown");
}

// A sync is held while the task stops: its descriptor stays open until the sync returns, the
// task may be freed meanwhile, and shutdown waits for the I/O thread.
void TestDurability::stopWhileStepInFlight()
{
    QFETCH(QString, action);

    const qint64 id = startWithHeldStep();
    QVERIFY(id >= 1);
    const QString part = target() + QStringLiteral(".part");
    const QString meta = target() + QStringLiteral(".part.meta");
    const QList<qint64> starts{0, kMiB, 2 * kMiB, 3 * kMiB};

    if (action == QLatin1String("shutdown")) {
        std::atomic<bool> released{false};
        std::thread opener([&] {
            QThread::msleep(300);
            released = true;
            gate->open();
        });
        owner->destroyEngine();
        engine = nullptr;
        const bool waited = released.load();
        opener.join();
        QVERIFY2(waited, "the engine was gone before its I/O thread had finished");
        // The held step was finished: its sidecar speaks for bytes that are in the file.
        const QList<qint64> counts = countsIn(meta, "downloaded");
        QCOMPARE(counts.size(), 4);
        QVERIFY(sum(counts) > 0);
        QVERIFY(partHolds(part, starts, counts, kSeed));
        QVERIFY(gate->errors().isEmpty());
        return;
    }

    if (action == QLatin1String("pause"))
        engine->pauseTask(id);
    else if (action == QLatin1String("cancel"))
        engine->cancelTask(id);
    else
        engine->removeTask(id, false);
    // The task leaves memory while the step is still held.
    QVERIFY(QTest::qWaitFor([&] { return !engine->taskById(id) && !Access::tracked(engine, id); }, kTimeoutMs));
    QCOMPARE(gate->held(), 1);
    gate->open();
    QVERIFY(engine->waitForDiskIdle(kTimeoutMs));
    QVERIFY(gate->errors().isEmpty());

    if (action != QLatin1String("pause")) {
        QCOMPARE(enginetest::joinedNames(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden)), QString());
        return;
    }
    // The pause's last durable step completed after the release: the sidecar records bytes
    // that are in the file, and a resume continues from them.
    const QList<qint64> counts = countsIn(meta, "downloaded");
    QCOMPARE(counts.size(), 4);
    QVERIFY(sum(counts) > 0);
    QVERIFY(partHolds(part, starts, counts, kSeed));
    server->updateResource("/f.bin", [](TestHttpServer::Resource &res) { res.rateLimit = 0; });
    engine->resumeTask(id);
    QVERIFY(waitFinished(id));
    QCOMPARE(testutil::fileSha256(target()), testutil::generatedSha256(4 * kMiB, kSeed));
}

// Every sync of the I/O thread fails: no sidecar ever records a byte, the second file goes,
// and the download still ends right once syncs work again.
void TestDurability::failingSyncNeverAdvances()
{
    TestHttpServer::Resource r;
    r.generatedSize = 4 * kMiB;
    r.seed = kSeed;
    r.etag = "\"x1\"";
    r.rateLimit = 256 * kKiB;
    server->setResource("/f.bin", r);
    gate->failNext(INT_MAX);

    const qint64 id = engine->addTask(server->url("/f.bin").toString(), QStringLiteral("f.bin"), dir->path());
    DownloadTask *task = nullptr;
    QVERIFY(QTest::qWaitFor(
        [&] {
            task = engine->taskById(id);
            return task && segmentSum(task) > kMiB;
        },
        kTimeoutMs));
    const QString meta = sessionMetaPath(*task);
    const QString note = writtenNotePath(*task);
    QVERIFY(engine->waitForDiskIdle(kTimeoutMs));
    QCOMPARE(countsIn(meta, "downloaded"), QList<qint64>(4, 0));
    QVERIFY(!exists(note));

    engine->pauseTask(id);
    QVERIFY(QTest::qWaitFor([&] { return !Access::tracked(engine, id); }, kTimeoutMs));
    QVERIFY(engine->waitForDiskIdle(kTimeoutMs));
    QCOMPARE(countsIn(meta, "downloaded"), QList<qint64>(4, 0));
    QVERIFY(!exists(note));

    gate->failNext(0);
    server->updateResource("/f.bin", [](TestHttpServer::Resource &res) { res.rateLimit = 0; });
    engine->resumeTask(id);
    QVERIFY(waitFinished(id));
    QCOMPARE(testutil::fileSha256(target()), testutil::generatedSha256(4 * kMiB, kSeed));
}

// The sync before the final rename fails: the file keeps its partial name, the task fails,
// and the next start fetches it again rather than trust what the disk may have lost.
void TestDurability::failedFinalSyncCompletesNothing()
{
    server->setGenerated("/f.bin", 3 * kMiB, kSeed);
    QThread *gui = QCoreApplication::instance()->thread();
    // The hook owns what it reads: a sync may still run after the test function has returned.
    const auto failFinal = std::make_shared<std::atomic<bool>>(true);
    platform::setSyncHook([failFinal, gui](int fd) {
        return !(*failFinal && QThread::currentThread() == gui && pathOf(fd).endsWith(QLatin1String(".part")));
    });

    const qint64 id = engine->addTask(server->url("/f.bin").toString(), QStringLiteral("f.bin"), dir->path());
    QVERIFY(!waitFinished(id));
    const std::unique_ptr<DownloadTask> row(owner->stored(id));
    QCOMPARE(row->status, int(DownloadTask::Failed));
    QCOMPARE(row->errorMessage, QStringLiteral("Failed to finalize downloaded file."));
    QVERIFY(!exists(target()));
    QVERIFY(exists(target() + QStringLiteral(".part")));

    *failFinal = false;
    owner->events.clear();
    engine->resumeTask(id);
    QVERIFY(waitFinished(id));
    QCOMPARE(testutil::fileSha256(target()), testutil::generatedSha256(3 * kMiB, kSeed));
    QCOMPARE(server->requestCount("/f.bin", "GET"), 2 * 4);
}

// Syncs of the engine's files while downloading (a pause and a resume included) run on its
// I/O thread only; the GUI thread syncs the finished file before its rename, nothing else.
void TestDurability::noSyncOnTransferOrGuiThread()
{
    struct Sync {
        QString thread;
        bool gui = false;
        QString path;
        bool allWritten = false; // on the GUI thread: every byte of the task was written
    };
    // The hook owns what it records: a sync may still run after the test function has returned.
    struct Record {
        std::mutex mutex;
        QList<Sync> syncs;
        std::atomic<qint64> id{-1};
    };
    const auto record = std::make_shared<Record>();
    QThread *gui = QCoreApplication::instance()->thread();
    DownloadEngine *const watched = engine;
    platform::setSyncHook([record, gui, watched](int fd) {
        Sync sync;
        sync.thread = currentThreadName();
        sync.gui = QThread::currentThread() == gui;
        sync.path = pathOf(fd);
        if (sync.gui) {
            // The GUI thread's syncs run while the engine is alive (the hook goes before it).
            const DownloadTask *task = watched->taskById(record->id.load());
            sync.allWritten = task && task->totalBytes > 0 && segmentSum(task) == task->totalBytes;
        }
        std::lock_guard<std::mutex> lock(record->mutex);
        record->syncs.append(sync);
        return true;
    });
    QList<Sync> &syncs = record->syncs;
    std::mutex &mutex = record->mutex;

    TestHttpServer::Resource r;
    r.generatedSize = 4 * kMiB;
    r.seed = kSeed;
    r.etag = "\"t1\"";
    r.rateLimit = 512 * kKiB;
    server->setResource("/f.bin", r);
    const qint64 id = engine->addTask(server->url("/f.bin").toString(), QStringLiteral("f.bin"), dir->path());
    record->id = id;
    DownloadTask *task = nullptr;
    QVERIFY(QTest::qWaitFor(
        [&] {
            task = engine->taskById(id);
            return task && segmentSum(task) > kMiB;
        },
        kTimeoutMs));
    engine->pauseTask(id);
    QVERIFY(QTest::qWaitFor([&] { return !Access::tracked(engine, id); }, kTimeoutMs));
    engine->resumeTask(id);
    QVERIFY(waitFinished(id));
    QCOMPARE(testutil::fileSha256(target()), testutil::generatedSha256(4 * kMiB, kSeed));
    QVERIFY(engine->waitForDiskIdle(kTimeoutMs));
    platform::setSyncHook({});

    const QString folder = QDir(dir->path()).canonicalPath();
    int onIoThread = 0;
    int onGuiThread = 0;
    std::lock_guard<std::mutex> lock(mutex);
    for (const Sync &sync : std::as_const(syncs)) {
        if (!sync.path.startsWith(folder))
            continue; // the database's own commits are not the engine's files
        if (sync.thread == kSyncThread) {
            ++onIoThread;
            continue;
        }
        QVERIFY2(sync.gui, qPrintable(QStringLiteral("%1 synced on thread %2").arg(sync.path, sync.thread)));
        QVERIFY2(sync.allWritten, qPrintable(sync.path + QStringLiteral(" synced on the GUI thread while downloading")));
        ++onGuiThread;
    }
    QVERIFY(onIoThread >= 2);
    // The finished part file before its rename, and the folder after it.
    QCOMPARE(onGuiThread, 2);
}

QTEST_GUILESS_MAIN(TestDurability)
#include "tst_durability.moc"
