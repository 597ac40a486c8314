// The start of a download: the split into ranges, the naming of the file (web pages, weak
// names, unique names), resuming a stored partial with and without asking the server, and the
// scheduling of ranges under a host's range-connection cap.

#include "downloadengine.h"
#include "enginetestutil.h"
#include "httpjob.h"
#include "downloadtask.h"
#include "sessionmeta.h"
#include "testhttpserver.h"
#include "testowner.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

// Reaches the engine's scheduling tables and its progress slot.
class DownloadEngineTestAccess
{
public:
    // The live job is used without a null check, so the task must already be known to the engine.
    // rangeCapScheduling() calls this between adding the task unstarted and startTask(), so the
    // cap holds from the first range on.
    static void setRangeCap(DownloadEngine *engine, qint64 id, int cap) { engine->liveJob(id)->rangeCap = cap; }
    // An id without a job gives the same empty list as a job with nothing queued. The list is
    // returned by value, so later scheduling does not change what a test holds.
    static QList<int> pending(const DownloadEngine *engine, qint64 id)
    {
        const HttpJob *job = engine->anyJob(id);
        return job ? job->queued : QList<int>();
    }
    // -1 stands for "no job, or no active run" and so differs from 0, an active run with nothing
    // left to do.
    static int outstanding(const DownloadEngine *engine, qint64 id)
    {
        const HttpJob *job = engine->anyJob(id);
        return job && job->runActive ? job->outstanding() : -1;
    }
    // False also when the job itself is gone, so a test that waits for the probe to end accepts
    // either outcome.
    static bool probing(const DownloadEngine *engine, qint64 id)
    {
        const HttpJob *job = engine->anyJob(id);
        return job && job->probe;
    }
    // A progress report of a worker of the task's current run.
    static void progress(DownloadEngine *engine, qint64 id, int segIdx, qint64 bytes)
    {
        // The job's own run number is passed, so the engine sees the report as coming from the
        // current run. An id without a job still makes the call, with run 0, which
        // progressReport() uses for its unknown task.
        const HttpJob *job = engine->anyJob(id);
        engine->onWorkerProgress(id, segIdx, bytes, 0.0, job ? job->run : 0);
    }
};

namespace {

using enginetest::removeDatabaseFiles;
using enginetest::finishedEvent;

// Typed qint64, so products such as 200 * kMiB are computed in 64 bits and have the type that the
// qint64 test columns demand; QTest checks the type of each value streamed into a row.
constexpr qint64 kMiB = 1048576;
constexpr int kTimeoutMs = testutil::kEventTimeoutMs;

// Gives the text under which the owner records a status change, for example "state 7 Paused" for
// id 7. The status must be spelled exactly as in the event, since the tests look for the whole
// string.
QString stateEvent(qint64 id, const char *status)
{
    return QStringLiteral("state %1 %2").arg(id).arg(QLatin1String(status));
}

// "bytes=a-b" of a request, or empty.
QByteArray rangeOf(const TestHttpServer::RequestRecord &record)
{
    return record.header("Range");
}

// Keeps the server's order and leaves out HEAD requests, so for a probe done with HEAD the result
// holds just the requests that fetch data. A probe that falls back to GET would be counted here
// too.
QList<TestHttpServer::RequestRecord> gets(const TestHttpServer &server, const QByteArray &path)
{
    QList<TestHttpServer::RequestRecord> result;
    for (const TestHttpServer::RequestRecord &record : server.requests(path)) {
        if (record.method == "GET")
            result.append(record);
    }
    return result;
}

// A stored Paused download with its part file and sidecar: `done` bytes of each of the
// ranges [start, end] are on disk (the generated stream `seed`).
struct Fixture
{
    qint64 id = 0;
    QString name;
    QString folder;
    QString url;
    qint64 size = 0;
    // Stored in the row as what was learnt about the server earlier; resumeWithoutRangeSupport()
    // turns it off to get a restart from byte 0.
    bool supportsRanges = true;
    // The entity tag as the server sends it, quotes included; resumeWithoutProbe() expects the
    // very same text back in If-Range.
    QString validator;
    // Tests work out the expected requests from this list after write(), so write() leaves it
    // unchanged.
    QList<Segment> segments;
    // Selects the generated stream on disk. Giving the server another seed makes kept old bytes
    // show up as a wrong hash in the finished file.
    quint64 seed = 1;

    // Writes the database row, then the part file, then the sidecar, and returns false as soon as
    // a file step fails. The engine already exists by then but does not know the task; it meets it
    // through the stored row once a test resumes or adopts it.
    bool write(TestOwner &owner) const
    {
        DownloadTask task;
        task.id = id;
        task.url = url;
        task.originalUrl = url;
        task.filename = name;
        task.savePath = folder;
        task.status = DownloadTask::Paused;
        task.totalBytes = size;
        task.supportsRanges = supportsRanges;
        task.httpValidator = validator;
        qint64 done = 0;
        for (const Segment &segment : segments) {
            // The task gets its own copies on the heap, so nothing done to them alters the
            // fixture's list.
            task.segments.append(new Segment(segment));
            done += segment.downloaded;
        }
        // The total has to agree with the ranges, so it is summed instead of being set by the
        // test. For halfDoneQuarters() it is 4 * 524288 = 2097152 bytes.
        task.downloadedBytes = done;
        owner.store(task);

        QFile part(task.fullPath() + QStringLiteral(".part"));
        // The part file gets its full final size at once, as the engine's own preallocation does
        // (see rangeCapScheduling()). Its length therefore tells nothing about progress; only the
        // ranges do.
        if (!part.open(QIODevice::WriteOnly) || !part.resize(size))
            return false;
        for (const Segment &segment : segments) {
            if (!part.seek(segment.start))
                return false;
            // The bytes are generated for their absolute offset in the file, not from the start of
            // the stream, so they join up with what the server later sends for the rest of the
            // range.
            const QByteArray bytes = testutil::generatedBytes(segment.start, segment.downloaded, seed);
            if (part.write(bytes) != bytes.size())
                return false;
        }
        // Closing flushes the buffered bytes, so the part file is complete on disk before the
        // sidecar describes it and before the engine opens it.
        part.close();
        return saveSessionMeta(task, {});
    }
};

// `end` is inclusive, as in an HTTP Range header: a range holds end - start + 1 bytes, and the
// next missing byte is start + downloaded. The retry fields keep their defaults.
Segment range(qint64 start, qint64 end, qint64 downloaded = 0)
{
    Segment segment;
    segment.start = start;
    segment.end = end;
    segment.downloaded = downloaded;
    return segment;
}

// Four 1 MiB ranges of a 4 MiB file, the first half of each on disk.
QList<Segment> halfDoneQuarters()
{
    QList<Segment> result;
    // For k = 1 this gives start 1048576, end 2097151 and 524288 bytes done, so that range has to
    // go on at byte 1572864.
    for (int k = 0; k < 4; ++k)
        result.append(range(k * kMiB, (k + 1) * kMiB - 1, kMiB / 2));
    return result;
}

} // namespace

// QTest calls init() before and cleanup() after every data row, so each row has its own directory,
// server, database and engine, and no row depends on the order in which they run.
class TestDownloadStart : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void split_data();
    void split();
    void splitUnderConnectionCount_data();
    void splitUnderConnectionCount();
    void connectionCountBoundsDownload_data();
    void connectionCountBoundsDownload();
    void uniqueName_data();
    void uniqueName();
    void probeOutcome_data();
    void probeOutcome();
    void percentSignsInLinkNames_data();
    void percentSignsInLinkNames();
    void progressReport_data();
    void progressReport();
    void rangeCapScheduling_data();
    void rangeCapScheduling();
    void resumeWithoutProbe();
    void reprobeAfterRefresh_data();
    void reprobeAfterRefresh();
    void resumeWithoutRangeSupport();
    void alreadyCompleteOnDisk();
    void transientFetchSkipsProbe();
    void pausedWhileProbing_data();
    void pausedWhileProbing();
    void pauseEndsBusyProbeWait_data();
    void pauseEndsBusyProbeWait();

private:
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<TestHttpServer> server;
    std::unique_ptr<TestOwner> owner;
    // Created through the owner and not deleted here. It is valid from init() until the owner is
    // reset in cleanup().
    DownloadEngine *engine = nullptr;
};

void TestDownloadStart::init()
{
    // Must come before the owner opens the database. The tests store rows under fixed ids such as
    // 41 or 500, and rows left by an earlier test would otherwise be found again.
    removeDatabaseFiles();
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    server = std::make_unique<TestHttpServer>();
    // The server has to be listening before any test builds a link with server->url(), which
    // points at this running instance.
    QVERIFY(server->start());
    owner = std::make_unique<TestOwner>();
    QVERIFY(owner->databaseOpen());
    engine = owner->createEngine();
}

void TestDownloadStart::cleanup()
{
    // The owner goes first, while the server and the directory still exist, because the engine
    // made through it talks to the one and writes into the other. The engine pointer is then only
    // cleared.
    owner.reset();
    engine = nullptr;
    server.reset();
    dir.reset();
}

// ---- the split ----

void TestDownloadStart::split_data()
{
    // The rows sit on both sides of each size limit: below 1 MiB one range, from 1 MiB to 10 MiB
    // four, above that up to 100 MiB eight, and beyond that sixteen. A limit moved by a single
    // byte makes a row fail.
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("ranges");
    QTest::addColumn<int>("count");
    QTest::addColumn<qint64>("chunk");   // length of every range but the last
    QTest::addColumn<qint64>("lastEnd"); // `end` of the last range

    QTest::newRow("10 MiB: 4") << 10 * kMiB << true << 4 << 2621440LL << 10 * kMiB - 1;
    // 10485761 / 8 is 1310720 with 1 byte over. The first seven ranges have exactly that length
    // and the last one takes the extra byte, ending at 10485760.
    QTest::newRow("10 MiB + 1: 8") << 10 * kMiB + 1 << true << 8 << 1310720LL << 10 * kMiB;
    QTest::newRow("100 MiB: 8") << 100 * kMiB << true << 8 << 13107200LL << 100 * kMiB - 1;
    QTest::newRow("100 MiB + 1: 16") << 100 * kMiB + 1 << true << 16 << 6553600LL << 100 * kMiB;
    QTest::newRow("1 MiB: 4") << kMiB << true << 4 << 262144LL << kMiB - 1;
    // With a single range there is no range before the last, so split() never looks at the chunk
    // column and 0 is just a filler.
    QTest::newRow("just under 1 MiB: one") << kMiB - 1 << true << 1 << 0LL << kMiB - 2;
    QTest::newRow("7 bytes: one") << 7LL << true << 1 << 0LL << 6LL;
    // The inclusive end of a one-byte file is 1 - 1 = 0, the same value that an empty file and an
    // unknown size get. An `end` of 0 therefore does not tell these three cases apart.
    QTest::newRow("1 byte: open-ended") << 1LL << true << 1 << 0LL << 0LL;
    QTest::newRow("empty: open-ended") << 0LL << true << 1 << 0LL << 0LL;
    QTest::newRow("unknown size: open-ended") << -1LL << true << 1 << 0LL << 0LL;
    QTest::newRow("no ranges 5000: one") << 5000LL << false << 1 << 0LL << 4999LL;
    // Without range support the size no longer matters for the count: even 200 MiB, which would
    // otherwise give sixteen ranges, stays one range with its real end.
    QTest::newRow("no ranges 200 MiB: one") << 200 * kMiB << false << 1 << 0LL << 200 * kMiB - 1;
    QTest::newRow("no ranges, unknown: open-ended") << -1LL << false << 1 << 0LL << 0LL;
}

void TestDownloadStart::split()
{
    QFETCH(qint64, size);
    QFETCH(bool, ranges);
    QFETCH(int, count);
    QFETCH(qint64, chunk);
    QFETCH(qint64, lastEnd);

    // The audio flag must only be carried into the segments; the same boundaries are expected for
    // both values.
    for (const bool audio : {false, true}) {
        const QList<Segment> segments = DownloadEngine::splitStream(size, ranges, audio);
        // A wrong count ends the test here, before the loop indexes the list up to `count`.
        QCOMPARE(segments.size(), count);
        qint64 next = 0;
        for (int k = 0; k < count; ++k) {
            const Segment &segment = segments.at(k);
            // `next` is one past the previous inclusive end, so this comparison rules out both
            // gaps and overlaps, and makes the first range start at 0.
            QCOMPARE(segment.start, next);
            QCOMPARE(segment.downloaded, 0);
            QCOMPARE(segment.retryCount, 0);
            QCOMPARE(segment.retryCheckpoint, 0);
            QCOMPARE(segment.isAudio, audio);
            if (k < count - 1)
                QCOMPARE(segment.end - segment.start + 1, chunk);
            next = segment.end + 1;
        }
        // The last range is checked by its end instead of its length, because it absorbs the
        // remainder of the division and may be open-ended.
        QCOMPARE(segments.constLast().end, lastEnd);
    }
}

void TestDownloadStart::splitUnderConnectionCount_data()
{
    QTest::addColumn<int>("connections");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("count");

    const struct {
        const char *name;
        qint64 size;
        int bySize; // what the size alone gives
    } sizes[] = {
        {"1 MiB", kMiB, 4},
        {"10 MiB + 1", 10 * kMiB + 1, 8},
        {"100 MiB + 1", 100 * kMiB + 1, 16},
        {"7 bytes", 7, 1},
    };
    // 0 and 40 lie outside the accepted 1 to 16 and must act like 1 and 16; the other values are
    // used as given.
    for (const int connections : {1, 2, 3, 8, 16, 0, 40}) {
        for (const auto &size : sizes) {
            const int bounded = std::clamp(connections, 1, 16);
            // The count is the smaller of what the size gives and the bounded connections. 3
            // connections at 1 MiB give min(4, 3) = 3 ranges, while 16 at 10 MiB + 1 stay at 8,
            // because the setting can lower the split but not raise it.
            QTest::addRow("%d connections, %s", connections, size.name)
                << connections << size.size << std::min(size.bySize, bounded);
        }
    }
}

void TestDownloadStart::splitUnderConnectionCount()
{
    QFETCH(int, connections);
    QFETCH(qint64, size);
    QFETCH(int, count);

    const QList<Segment> segments = DownloadEngine::splitStream(size, true, false, connections);
    QCOMPARE(segments.size(), count);
    // Contiguous ranges of size / count bytes, the last taking the remainder.
    qint64 next = 0;
    for (int k = 0; k < count; ++k) {
        const Segment &segment = segments.at(k);
        QCOMPARE(segment.start, next);
        // The integer quotient drops the remainder. 1 MiB over 3 connections gives 1048576 / 3 =
        // 349525 bytes for the first two ranges, and the last covers 699050 to 1048575, which is
        // 349526 bytes.
        if (k < count - 1)
            QCOMPARE(segment.end - segment.start + 1, size / count);
        next = segment.end + 1;
    }
    QCOMPARE(segments.constLast().end, size - 1);
}

void TestDownloadStart::connectionCountBoundsDownload_data()
{
    QTest::addColumn<int>("connections");
    QTest::addColumn<int>("ranges");
    QTest::newRow("one") << 1 << 1;
    QTest::newRow("three") << 3 << 3;
    // 12 MiB gives eight ranges by size, so a setting of 16 changes nothing and eight requests are
    // expected.
    QTest::newRow("more than the size gives") << 16 << 8;
}

void TestDownloadStart::connectionCountBoundsDownload()
{
    QFETCH(int, connections);
    QFETCH(int, ranges);

    const qint64 size = 12 * kMiB; // eight ranges by its size
    server->setGenerated("/count.bin", size, 6);
    // Set before addTask(), which starts the download by itself here; a later change could miss
    // the split.
    engine->defaultConnections = connections;
    const qint64 id = engine->addTask(server->url("/count.bin").toString(), QStringLiteral("count.bin"), dir->path());
    QVERIFY(id > 0);
    QTRY_VERIFY_WITH_TIMEOUT(owner->events.contains(finishedEvent(id, true)), kTimeoutMs);
    QCOMPARE(testutil::fileSha256(QDir(dir->path()).filePath(QStringLiteral("count.bin"))),
             testutil::generatedSha256(size, 6));

    // Connections are counted apart from requests, since one connection may carry several requests
    // in turn. The number of GETs must match the ranges exactly, while the number of connections
    // only has an upper bound.
    QSet<int> connectionIds;
    for (const TestHttpServer::RequestRecord &record : gets(*server, "/count.bin"))
        connectionIds.insert(record.connectionId);
    QCOMPARE(gets(*server, "/count.bin").size(), ranges);
    QVERIFY2(connectionIds.size() <= connections, qPrintable(QString::number(connectionIds.size())));
    // Checks the overlap in time as well: even with few connections recorded in total, no more
    // answers than allowed may have been under way together.
    QVERIFY(server->peakConcurrentResponses("/count.bin") <= connections);
}

// ---- unique names ----

void TestDownloadStart::uniqueName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("asStoredTask"); // asked for the stored task instead of the live one
    QTest::addColumn<QString>("expected");

    QTest::newRow("free") << QStringLiteral("free.zip") << false << QStringLiteral("free.zip");
    // Two different things occupy the names: a live task holds "a.zip" and a file holds "a
    // (1).zip". The search has to test its own candidates too, and so ends at (2).
    QTest::newRow("live task, then a file on disk") << QStringLiteral("a.zip") << false << QStringLiteral("a (2).zip");
    // The number goes before the last dot only, so "tar" stays in the base name and the file keeps
    // its final suffix.
    QTest::newRow("double suffix") << QStringLiteral("archive.tar.gz") << false << QStringLiteral("archive.tar (1).gz");
    QTest::newRow("no suffix") << QStringLiteral("README") << false << QStringLiteral("README (1)");
    QTest::newRow("stored unfinished task") << QStringLiteral("stored.iso") << false << QStringLiteral("stored (1).iso");
    // A completed task no longer reserves its name. No file "done.iso" exists in the folder
    // either, so the name is free.
    QTest::newRow("stored finished task") << QStringLiteral("done.iso") << false << QStringLiteral("done.iso");
    QTest::newRow("another download's partial") << QStringLiteral("setup.exe") << false
                                                << QStringLiteral("setup (1).exe");
    QTest::newRow("a part file without sidecar") << QStringLiteral("lone.bin") << false
                                                 << QStringLiteral("lone (1).bin");
    QTest::newRow("a sidecar without part file") << QStringLiteral("meta.bin") << false
                                                 << QStringLiteral("meta (1).bin");
    // The sidecar carries the id of the asking task, so its own part file and sidecar do not count
    // as taken. The "setup.exe" row has the same files under a different id and must move on.
    QTest::newRow("own partial files") << QStringLiteral("mine.zip") << false << QStringLiteral("mine.zip");
    QTest::newRow("task in another folder") << QStringLiteral("elsewhere.zip") << false
                                            << QStringLiteral("elsewhere.zip");
    // Here the question comes from task 500 itself, whose stored row would otherwise block its own
    // name, as it does for the live task further up.
    QTest::newRow("own stored row") << QStringLiteral("stored.iso") << true << QStringLiteral("stored.iso");
    // Stored rows count under the name loading gives them, in the folder however written.
    QTest::newRow("stored name as loaded") << QStringLiteral("spaced.iso") << false << QStringLiteral("spaced (1).iso");
    QTest::newRow("stored folder written otherwise") << QStringLiteral("slash.iso") << false
                                                     << QStringLiteral("slash (1).iso");
    // The stored row of a live task is older than its live name.
    QTest::newRow("stored row of a live task") << QStringLiteral("renamed.iso") << false
                                               << QStringLiteral("renamed.iso");
    // Percent signs and digits of the name are kept as they are, never filled in.
    QTest::newRow("%0 in the name") << QStringLiteral("a%0Db.txt") << false << QStringLiteral("a%0Db (1).txt");
    QTest::newRow("%1 and %9 in the name") << QStringLiteral("%1 (%9)%2.txt") << false
                                           << QStringLiteral("%1 (%9)%2 (1).txt");
    QTest::newRow("%9 in the suffix") << QStringLiteral("x.%9") << false << QStringLiteral("x (1).%9");
}

void TestDownloadStart::uniqueName()
{
    QFETCH(QString, name);
    QFETCH(bool, asStoredTask);
    QFETCH(QString, expected);

    const QString folder = dir->path();
    const QDir d(folder);
    const QString elsewhere = d.filePath(QStringLiteral("other"));
    QVERIFY(QDir().mkpath(elsewhere));

    QVERIFY(testutil::writeFile(d.filePath(QStringLiteral("a (1).zip")), "x"));
    QVERIFY(testutil::writeFile(d.filePath(QStringLiteral("archive.tar.gz")), "x"));
    QVERIFY(testutil::writeFile(d.filePath(QStringLiteral("README")), "x"));
    QVERIFY(testutil::writeFile(d.filePath(QStringLiteral("lone.bin.part")), "x"));
    // Written by hand with an id that no task here has. The sidecar alone, without a part file, is
    // enough to occupy the name.
    QVERIFY(testutil::writeFile(d.filePath(QStringLiteral("meta.bin.part.meta")), R"({"id":777})"));
    for (const char *taken : {"a%0Db.txt", "%1 (%9)%2.txt", "x.%9"})
        QVERIFY(testutil::writeFile(d.filePath(QString::fromLatin1(taken)), "x"));

    const QString url = QStringLiteral("http://127.0.0.1:1/f");
    // Added without starting, so the task is live and holds its name while nothing ever connects
    // to the link. Its id is needed again below to store an older row for it.
    const qint64 liveA = engine->addTask(url, QStringLiteral("a.zip"), folder, false);
    engine->addTask(url, QStringLiteral("elsewhere.zip"), elsewhere, false);
    // The task on whose behalf most rows ask; its id also goes into the sidecar of "mine.zip".
    const qint64 self = engine->addTask(url, QStringLiteral("mine.zip"), folder, false);

    // One object serves for several rows: each store() writes it as it stands at that moment. A
    // field changed for one row therefore has to be set back before the next, as is done with the
    // status and the folder.
    DownloadTask stored;
    stored.id = 500;
    stored.url = url;
    stored.filename = QStringLiteral("stored.iso");
    stored.savePath = folder;
    stored.status = DownloadTask::Paused;
    owner->store(stored);
    stored.id = 501;
    stored.filename = QStringLiteral("done.iso");
    stored.status = DownloadTask::Completed;
    owner->store(stored);
    stored.status = DownloadTask::Paused;
    stored.id = 502;
    // The trailing dot, space and ideographic space are dropped when the row is loaded, so this
    // row occupies "spaced.iso" although the database holds a different text.
    stored.filename = QStringLiteral("spaced.iso. \u3000");
    owner->store(stored);
    stored.id = 503;
    stored.filename = QStringLiteral("slash.iso");
    // Names the same folder in another spelling. Comparing the paths as plain text would miss it
    // and hand out "slash.iso" twice.
    stored.savePath = folder + QStringLiteral("/./");
    owner->store(stored);
    stored.savePath = folder;
    // The live task "a.zip" was stored under another name earlier.
    stored.id = liveA;
    // The engine holds this task under "a.zip", which counts; the older stored name must not block
    // "renamed.iso".
    stored.filename = QStringLiteral("renamed.iso");
    owner->store(stored);

    // Another download's partial (its sidecar names it), and this task's own.
    DownloadTask other;
    // This id has no database row and no live task, so the sidecar is the only sign of whose
    // partial it is.
    other.id = 999;
    other.filename = QStringLiteral("setup.exe");
    other.savePath = folder;
    QVERIFY(testutil::writeFile(other.fullPath() + QStringLiteral(".part"), "x"));
    QVERIFY(saveSessionMeta(other, {}));
    DownloadTask own;
    own.id = self;
    own.filename = QStringLiteral("mine.zip");
    own.savePath = folder;
    QVERIFY(testutil::writeFile(own.fullPath() + QStringLiteral(".part"), "x"));
    QVERIFY(saveSessionMeta(own, {}));

    // Id 500 exists only as a stored row, whereas `self` is live in the engine; the call has to
    // recognise the asker in both forms.
    QCOMPARE(engine->makeUniqueFileName(name, folder, asStoredTask ? 500 : self), expected);
}

// ---- what the probe's answer does to a new download ----

void TestDownloadStart::probeOutcome_data()
{
    // Each row serves one answer and states what becomes of the task: stopped for a new link,
    // started with a warning, or started quietly, and under which name.
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QString>("taskName"); // empty: taken from the link
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("disposition");
    QTest::addColumn<QByteArray>("redirectTo"); // the link given to the task redirects here
    QTest::addColumn<bool>("paused");
    QTest::addColumn<bool>("warned");
    QTest::addColumn<QString>("expectedName");

    const QByteArray html = "text/html; charset=utf-8";
    const QByteArray binary = "application/octet-stream";
    // A name that promises another kind of file makes an HTML answer suspect, so the task is
    // paused and a new link is asked for. The next row has the same answer, but its name expects a
    // page.
    QTest::newRow("web page for a named file") << QByteArray("/get") << QStringLiteral("report.pdf") << html
                                               << QByteArray() << QByteArray() << true << false
                                               << QStringLiteral("report.pdf");
    QTest::newRow("web page for a page") << QByteArray("/get") << QStringLiteral("page.html") << html << QByteArray()
                                         << QByteArray() << false << false << QStringLiteral("page.html");
    // "download.bin" says nothing about the content, so the page is not held to contradict it: the
    // download runs under that name, with a warning.
    QTest::newRow("web page for download.bin") << QByteArray("/get") << QStringLiteral("download.bin") << html
                                               << QByteArray() << QByteArray() << false << true
                                               << QStringLiteral("download.bin");
    // A name without a suffix takes one from the content type and becomes "x.html", again with a
    // warning.
    QTest::newRow("web page for a name without suffix") << QByteArray("/get") << QStringLiteral("x") << html
                                                        << QByteArray() << QByteArray() << false << true
                                                        << QStringLiteral("x.html");
    QTest::newRow("disposition names a weak name") << QByteArray("/get") << QStringLiteral("download.bin") << binary
                                                   << QByteArray("attachment; filename=\"a.zip\"") << QByteArray()
                                                   << false << false << QStringLiteral("a.zip");
    // Only a weak name gives way to the server's. One with a real suffix of its own stays, even
    // when a disposition is sent.
    QTest::newRow("disposition leaves a good name") << QByteArray("/get") << QStringLiteral("mine.iso") << binary
                                                    << QByteArray("attachment; filename=\"a.zip\"") << QByteArray()
                                                    << false << false << QStringLiteral("mine.iso");
    QTest::newRow("name from the final link") << QByteArray("/files/b.tar.gz") << QStringLiteral("download.bin")
                                              << binary << QByteArray() << QByteArray() << false << false
                                              << QStringLiteral("b.tar.gz");
    // Unlike the bare "x" in the next row, this name already has a suffix, so the content type
    // neither replaces nor extends it.
    QTest::newRow("content type leaves download.bin") << QByteArray("/get") << QStringLiteral("download.bin")
                                                      << QByteArray("application/pdf") << QByteArray() << QByteArray()
                                                      << false << false << QStringLiteral("download.bin");
    // The parameter after the semicolon must be ignored when the type is mapped to a suffix.
    QTest::newRow("content type gives a suffix") << QByteArray("/get") << QStringLiteral("x")
                                                 << QByteArray("application/pdf; q=1") << QByteArray() << QByteArray()
                                                 << false << false << QStringLiteral("x.pdf");
    // With no name given, the last path part of the redirect's target names the file, not the
    // "/go" that the task was added with; its %20 becomes a space.
    QTest::newRow("redirect names the file") << QByteArray("/dl/c%20d.iso") << QString() << binary << QByteArray()
                                             << QByteArray("/go") << false << false << QStringLiteral("c d.iso");
    QTest::newRow("disposition with a right-to-left override")
        << QByteArray("/get") << QStringLiteral("download.bin") << binary
        << QByteArray("attachment; filename*=UTF-8''invoice%E2%80%AEtxt.exe") << QByteArray() << false << false
        << QStringLiteral("invoicetxt.exe");
}

void TestDownloadStart::probeOutcome()
{
    QFETCH(QByteArray, path);
    QFETCH(QString, taskName);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, disposition);
    QFETCH(QByteArray, redirectTo);
    QFETCH(bool, paused);
    QFETCH(bool, warned);
    QFETCH(QString, expectedName);

    TestHttpServer::Resource resource;
    // 3000 bytes are below the 1 MiB limit for splitting, so each started row is fetched as one
    // range.
    resource.content = testutil::generatedBytes(0, 3000, 7);
    resource.contentType = contentType;
    resource.contentDisposition = disposition;
    server->setResource(path, resource);
    QByteArray linkPath = path;
    if (!redirectTo.isEmpty()) {
        TestHttpServer::Resource redirect;
        redirect.redirectTo = server->urlBytes(path);
        server->setResource(redirectTo, redirect);
        linkPath = redirectTo;
    }
    const QString link = server->url(linkPath).toString();

    const qint64 id = engine->addTask(link, taskName, dir->path());
    const QString downloading = stateEvent(id, "Downloading");
    const QString pausedState = stateEvent(id, "Paused");
    // Waits for whichever state comes first, so both kinds of row leave the wait as soon as the
    // probe has been judged.
    QTRY_VERIFY_WITH_TIMEOUT(owner->events.contains(downloading) || owner->events.contains(pausedState), kTimeoutMs);

    // stored() hands over a task read from the database, which the caller owns. Looking at the row
    // instead of the live task also proves that the new name was saved.
    std::unique_ptr<DownloadTask> row(owner->stored(id));
    QVERIFY(row);
    QCOMPARE(row->filename, expectedName);
    // The space after the id matters: without it, a warning for task 12 would match task 1.
    const bool warning = std::any_of(owner->events.cbegin(), owner->events.cend(), [id](const QString &event) {
        return event.startsWith(QStringLiteral("warning %1 ").arg(id));
    });
    QCOMPARE(warning, warned);

    if (paused) {
        QCOMPARE(row->status, int(DownloadTask::Paused));
        const QString text =
            QStringLiteral("This link returned a web page, not the file. Refresh the link to download the real file.");
        QCOMPARE(row->errorMessage, text);
        // The request to the user and the stored error carry the same text, and the request is
        // made just once.
        QCOMPARE(owner->urlRefreshRequests.size(), 1);
        QCOMPARE(owner->urlRefreshRequests.at(0).taskId, id);
        QCOMPARE(owner->urlRefreshRequests.at(0).errorMessage, text);
        // Nothing was made on disk.
        QCOMPARE(enginetest::joinedNames(QDir(dir->path()).entryList(QDir::Files)), QString());
        return;
    }
    QVERIFY(owner->urlRefreshRequests.isEmpty());
    // A started row must not have passed through Paused on its way, not even briefly.
    QVERIFY(!owner->events.contains(pausedState));
    if (!redirectTo.isEmpty()) {
        // The final link is downloaded from; the link the task came with stays its origin.
        QCOMPARE(row->url, QString::fromUtf8(server->urlBytes(path)));
        QCOMPARE(row->originalUrl, link);
    }
    QTRY_VERIFY_WITH_TIMEOUT(owner->events.contains(finishedEvent(id, true)), kTimeoutMs);
    QCOMPARE(testutil::fileSha256(QDir(dir->path()).filePath(expectedName)), testutil::sha256(resource.content));
}

// The name taken from the final link is decoded once: "%25" is a percent sign, and no
// sequence becomes a control character or bytes that are not UTF-8.
void TestDownloadStart::percentSignsInLinkNames_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QString>("expectedName");
    // Decoding "100%25%20done.pdf" once gives "100% done.pdf": %25 turns into the sign and %20
    // into a space, each independently.
    QTest::newRow("%25%20") << QByteArray("/n/100%25%20done.pdf") << QStringLiteral("100% done.pdf");
    QTest::newRow("%25 before letters") << QByteArray("/n/50%25off.zip") << QStringLiteral("50%off.zip");
    // "%2525" decodes to "%25" and must stop there; a second pass would turn it into a bare "%".
    QTest::newRow("%2525") << QByteArray("/n/50%2525off.zip") << QStringLiteral("50%25off.zip");
    QTest::newRow("UTF-8") << QByteArray("/n/%E2%82%AC%20caf%C3%A9.txt") << QStringLiteral("€ café.txt");
    // %0D would become a carriage return inside a file name, so the three characters stay as they
    // were written in the link.
    QTest::newRow("control character stays encoded") << QByteArray("/n/a%0Db.pdf") << QStringLiteral("a%0Db.pdf");
    // The byte FF never occurs in valid UTF-8. Keeping its encoded form avoids a replacement
    // character in the name.
    QTest::newRow("byte that is not UTF-8") << QByteArray("/n/bad%FFname.bin") << QStringLiteral("bad%FFname.bin");
    QTest::newRow("right-to-left override dropped") << QByteArray("/n/invoice%E2%80%AEtxt.exe")
                                                    << QStringLiteral("invoicetxt.exe");
    // The invisible direction marks are removed rather than kept encoded, including the one
    // between the dot and "exe", so the real suffix is plain to see.
    QTest::newRow("isolates dropped") << QByteArray("/n/a%E2%81%A6b%E2%81%A9.%D8%9Cexe") << QStringLiteral("ab.exe");
}

void TestDownloadStart::percentSignsInLinkNames()
{
    QFETCH(QByteArray, path);
    QFETCH(QString, expectedName);

    TestHttpServer::Resource resource;
    resource.content = testutil::generatedBytes(0, 2000, 11);
    resource.contentType = "application/octet-stream";
    server->setResource(path, resource);
    // The task is given a weak name on purpose, so that the name from the link replaces it, as the
    // probeOutcome() rows show.
    const qint64 id = engine->addTask(QString::fromUtf8(server->urlBytes(path)), QStringLiteral("download.bin"),
                                      dir->path());
    QTRY_VERIFY_WITH_TIMEOUT(owner->events.contains(finishedEvent(id, true)), kTimeoutMs);
    std::unique_ptr<DownloadTask> row(owner->stored(id));
    QVERIFY(row);
    QCOMPARE(row->filename, expectedName);
    QCOMPARE(testutil::fileSha256(QDir(dir->path()).filePath(expectedName)), testutil::sha256(resource.content));
}

// ---- progress reports ----

void TestDownloadStart::progressReport_data()
{
    // The rows set up one segment and a task status, send a single report, and state which status
    // and retry count must follow.
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("before");
    QTest::addColumn<qint64>("reported");
    QTest::addColumn<int>("retryCount");
    QTest::addColumn<qint64>("checkpoint");
    QTest::addColumn<int>("expectedStatus");
    QTest::addColumn<int>("expectedRetryCount");

    const int preparing = DownloadTask::Preparing;
    const int resuming = DownloadTask::Resuming;
    const int reconnecting = DownloadTask::Reconnecting;
    const int downloading = DownloadTask::Downloading;
    const int paused = DownloadTask::Paused;
    QTest::newRow("preparing, first bytes") << preparing << 0LL << 1LL << 0 << 0LL << downloading << 0;
    // A report of zero bytes is no sign of arriving data, so the task stays Preparing until at
    // least one byte has come.
    QTest::newRow("preparing, nothing yet") << preparing << 0LL << 0LL << 0 << 0LL << preparing << 0;
    // For a resuming task any report is enough, even one that repeats the 4096 bytes already on
    // disk.
    QTest::newRow("resuming, first report") << resuming << 4096LL << 4096LL << 0 << 0LL << downloading << 0;
    // A reconnecting task needs real growth: a report of the same 4096 bytes changes nothing,
    // while 4097 in the next row turns it back to Downloading. One new byte does not clear the
    // retry count, though.
    QTest::newRow("reconnecting, no growth") << reconnecting << 4096LL << 4096LL << 1 << 4096LL << reconnecting << 1;
    QTest::newRow("reconnecting, growth") << reconnecting << 4096LL << 4097LL << 1 << 4096LL << downloading << 1;
    // A report that comes in after a pause still updates the byte count, but must not bring the
    // task back to Downloading.
    QTest::newRow("paused stays paused") << paused << 0LL << 100LL << 0 << 0LL << paused << 0;
    // The reported 3 MiB less the checkpoint at 0.5 MiB leaves 2.5 MiB of progress, enough to
    // forget the two retries. In the next row 2 - 0.5 = 1.5 MiB is not enough, and the count stays
    // at 2.
    QTest::newRow("3 MiB past the checkpoint resets retries")
        << downloading << 0LL << 3 * kMiB << 2 << kMiB / 2 << downloading << 0;
    QTest::newRow("1.5 MiB past the checkpoint keeps them")
        << downloading << 0LL << 2 * kMiB << 2 << kMiB / 2 << downloading << 2;
}

void TestDownloadStart::progressReport()
{
    QFETCH(int, status);
    QFETCH(qint64, before);
    QFETCH(qint64, reported);
    QFETCH(int, retryCount);
    QFETCH(qint64, checkpoint);
    QFETCH(int, expectedStatus);
    QFETCH(int, expectedRetryCount);

    // The task is added without starting, so no worker exists and the reports below are the only
    // ones it gets.
    const qint64 id = engine->addTask(QStringLiteral("http://127.0.0.1:1/f.bin"), QString(), dir->path(), false);
    DownloadTask *task = engine->taskById(id);
    QVERIFY(task);
    // The live task is edited directly to set up the row. It has this one segment only, so index 1
    // below is out of range.
    task->segments.append(new Segment(range(0, 10 * kMiB, before)));
    task->segments.constFirst()->retryCount = retryCount;
    task->segments.constFirst()->retryCheckpoint = checkpoint;
    task->status = status;
    // Drops the events that adding the task caused, because the list is later compared as a whole.
    owner->events.clear();

    DownloadEngineTestAccess::progress(engine, id, 0, reported);
    DownloadEngineTestAccess::progress(engine, id, 1, reported); // no such segment: ignored
    DownloadEngineTestAccess::progress(engine, id + 1, 0, reported); // no such task: ignored

    QCOMPARE(task->segments.constFirst()->downloaded, reported);
    QCOMPARE(task->status, expectedStatus);
    QCOMPARE(task->segments.constFirst()->retryCount, expectedRetryCount);
    // In these rows a change always leads to Downloading and is announced by a state event
    // followed by one update. An unchanged status must produce no event at all, although the byte
    // count may have moved.
    const QStringList expectedEvents = expectedStatus != status
        ? QStringList{stateEvent(id, "Downloading"), QStringLiteral("updated %1").arg(id)}
        : QStringList();
    QCOMPARE(owner->events, expectedEvents);
}

// ---- scheduling under the range-connection cap ----

void TestDownloadStart::rangeCapScheduling_data()
{
    QTest::addColumn<int>("cap"); // 0: none

    QTest::newRow("no cap: all eight at once") << 0;
    QTest::newRow("cap 2 of 8") << 2;
}

// Holding back every body freezes the download at the moment when all allowed ranges are running,
// so that its counters, queue and requests can be compared exactly. Then the bodies are released
// and the rest has to follow.
void TestDownloadStart::rangeCapScheduling()
{
    QFETCH(int, cap);

    const qint64 size = 12 * kMiB; // eight ranges
    TestHttpServer::Resource resource;
    resource.generatedSize = size;
    resource.seed = 3;
    resource.etag = "\"c1\"";
    resource.stallAfterBytes = 0; // every answer waits before its body
    resource.stallTimes = -1;
    server->setResource("/big.bin", resource);

    // Added unstarted so that the cap can be set on the job first; with an immediate start all
    // eight ranges could be under way before that.
    const qint64 id = engine->addTask(server->url("/big.bin").toString(), QString(), dir->path(), false);
    if (cap > 0)
        DownloadEngineTestAccess::setRangeCap(engine, id, cap);
    engine->startTask(id);
    DownloadTask *task = engine->taskById(id);
    QVERIFY(task);

    const int running = cap > 0 ? cap : 8;
    // Once this many answers are stalled, no range can end and free a place, so the numbers
    // checked below do not move.
    QTRY_COMPARE_WITH_TIMEOUT(server->stalledResponses(), running, kTimeoutMs);
    QCOMPARE(task->segments.size(), 8);
    QCOMPARE(task->totalBytes, size);
    QCOMPARE(task->httpValidator, QStringLiteral("\"c1\""));
    QCOMPARE(QFileInfo(task->fullPath() + QStringLiteral(".part")).size(), size); // preallocated
    // No body byte has arrived: the task is still Preparing.
    QCOMPARE(task->status, int(DownloadTask::Preparing));

    QCOMPARE(gets(*server, "/big.bin").size(), running);
    QCOMPARE(task->activeSegments.load(), running);
    // Running and queued ranges both count as outstanding: under a cap of 2 that is 2 + 6, without
    // a cap 8 + 0.
    QCOMPARE(DownloadEngineTestAccess::outstanding(engine, id), 8);
    QList<int> queued;
    // With a cap of 2 the queue is 2 to 7 in ascending order; without one the loop adds nothing
    // and the queue must be empty.
    for (int k = running; k < 8; ++k)
        queued.append(k);
    QCOMPARE(DownloadEngineTestAccess::pending(engine, id), queued);
    // The ranges asked for first are the first ones.
    QSet<QByteArray> firstRanges;
    QSet<QByteArray> expectedFirst;
    for (const TestHttpServer::RequestRecord &record : gets(*server, "/big.bin"))
        firstRanges.insert(rangeOf(record));
    // 12 MiB over eight ranges is 1572864 bytes each, so a cap of 2 expects "bytes=0-1572863" and
    // "bytes=1572864-3145727". Sets are compared because parallel requests may reach the server in
    // either order.
    for (int k = 0; k < running; ++k) {
        const Segment *segment = task->segments.at(k);
        expectedFirst.insert(QByteArray("bytes=") + QByteArray::number(segment->start) + '-'
                             + QByteArray::number(segment->end));
    }
    QCOMPARE(firstRanges, expectedFirst);

    // Bodies flow: the first bytes turn the task Downloading; every end starts one queued range.
    server->updateResource("/big.bin", [](TestHttpServer::Resource &r) { r.stallAfterBytes = -1; });
    // The stall is switched off before this release. Ranges taken from the queue afterwards would
    // otherwise stall as well, with nothing left to release them.
    server->releaseStalls();
    QTRY_VERIFY_WITH_TIMEOUT(owner->events.contains(finishedEvent(id, true)), kTimeoutMs);

    const QStringList events = owner->eventsOf(id);
    // The first Downloading must come after the last Preparing, so the task never falls back. A
    // missing Downloading yields -1 and fails too.
    QVERIFY(events.indexOf(stateEvent(id, "Downloading")) > events.lastIndexOf(stateEvent(id, "Preparing")));
    QCOMPARE(gets(*server, "/big.bin").size(), 8);
    // The peak must equal the cap, not just stay below it: as ranges end, queued ones take their
    // places without ever exceeding the limit.
    QCOMPARE(server->peakConcurrentResponses("/big.bin"), running);
    for (const TestHttpServer::RequestRecord &record : gets(*server, "/big.bin"))
        QCOMPARE(record.status, 206);
    QCOMPARE(testutil::fileSha256(QDir(dir->path()).filePath(QStringLiteral("big.bin"))),
             testutil::generatedSha256(size, 3));
}

// ---- resuming a stored partial ----

void TestDownloadStart::resumeWithoutProbe()
{
    // The task exists only in the database and on disk; resumeTask() has to bring it into the
    // engine, after which taskById() finds it.
    Fixture fixture;
    fixture.id = 41;
    fixture.name = QStringLiteral("resume.bin");
    fixture.folder = dir->path();
    fixture.url = server->url("/resume.bin").toString();
    fixture.size = 4 * kMiB;
    fixture.validator = QStringLiteral("\"r1\"");
    fixture.segments = halfDoneQuarters();
    QVERIFY(fixture.write(*owner));

    TestHttpServer::Resource resource;
    resource.generatedSize = fixture.size;
    resource.etag = "\"r1\"";
    resource.stallAfterBytes = 0;
    resource.stallTimes = -1;
    server->setResource("/resume.bin", resource);

    engine->resumeTask(fixture.id);
    DownloadTask *task = engine->taskById(fixture.id);
    QVERIFY(task);
    // All four ranges are held before their first byte, so the status is seen while it is still
    // Resuming.
    QTRY_COMPARE_WITH_TIMEOUT(server->stalledResponses(), 4, kTimeoutMs);
    QCOMPARE(task->status, int(DownloadTask::Resuming));
    QCOMPARE(task->property("dm_resuming_partial").toBool(), true);

    // The server was not asked first; each range continues where its bytes end, guarded by
    // the stored validator.
    QCOMPARE(server->requestCount("/resume.bin", "HEAD"), 0);
    QSet<QByteArray> asked;
    for (const TestHttpServer::RequestRecord &record : gets(*server, "/resume.bin")) {
        asked.insert(rangeOf(record));
        QCOMPARE(record.header("If-Range"), QByteArray("\"r1\""));
    }
    // For the second range 1048576 + 524288 gives "bytes=1572864-2097151". Its end stays that of
    // the original split; only the start moves.
    QSet<QByteArray> expected;
    for (const Segment &segment : std::as_const(fixture.segments))
        expected.insert(QByteArray("bytes=") + QByteArray::number(segment.start + segment.downloaded) + '-'
                        + QByteArray::number(segment.end));
    QCOMPARE(asked, expected);

    server->updateResource("/resume.bin", [](TestHttpServer::Resource &r) { r.stallAfterBytes = -1; });
    server->releaseStalls();
    QTRY_VERIFY_WITH_TIMEOUT(owner->events.contains(finishedEvent(fixture.id, true)), kTimeoutMs);
    const QStringList events = owner->eventsOf(fixture.id);
    QVERIFY(!events.contains(stateEvent(fixture.id, "Preparing")));
    QVERIFY(events.indexOf(stateEvent(fixture.id, "Downloading")) > events.indexOf(stateEvent(fixture.id, "Resuming")));
    QCOMPARE(testutil::fileSha256(QDir(dir->path()).filePath(fixture.name)), testutil::generatedSha256(fixture.size));
    // The server sent just the missing half, 2097152 bytes, so nothing already on disk was fetched
    // again.
    QCOMPARE(server->bodyBytesSent(), fixture.size / 2);
}

void TestDownloadStart::reprobeAfterRefresh_data()
{
    QTest::addColumn<QByteArray>("etag");
    QTest::addColumn<qint64>("serverSize");
    QTest::addColumn<quint64>("serverSeed");
    QTest::addColumn<bool>("continued");

    QTest::newRow("same validator: continued") << QByteArray("\"v1\"") << 4 * kMiB << quint64(1) << true;
    // The partial keeps the validator it was fetched under; the server no longer shows it
    // (If-Range gets the whole file), so nothing tells that the file is still that version.
    QTest::newRow("no validator now: from zero") << QByteArray() << 4 * kMiB << quint64(1) << false;
    QTest::newRow("validator changed: from zero") << QByteArray("\"v2\"") << 4 * kMiB << quint64(2) << false;
    // The validator is the same, yet the size alone is reason enough to give up the partial.
    QTest::newRow("size changed: from zero") << QByteArray("\"v1\"") << 5 * kMiB << quint64(2) << false;
}

void TestDownloadStart::reprobeAfterRefresh()
{
    QFETCH(QByteArray, etag);
    QFETCH(qint64, serverSize);
    QFETCH(quint64, serverSeed);
    QFETCH(bool, continued);

    Fixture fixture;
    fixture.id = 42;
    fixture.name = QStringLiteral("refreshed.bin");
    fixture.folder = dir->path();
    fixture.url = server->url("/refreshed.bin").toString();
    fixture.size = 4 * kMiB;
    fixture.validator = QStringLiteral("\"v1\"");
    fixture.segments = halfDoneQuarters();
    QVERIFY(fixture.write(*owner));

    TestHttpServer::Resource resource;
    resource.generatedSize = serverSize;
    resource.seed = serverSeed;
    resource.etag = etag;
    server->setResource("/refreshed.bin", resource);

    // A fresh link was supplied: the task is resumed with the re-probe mark.
    DownloadTask *loaded = owner->stored(fixture.id);
    QVERIFY(loaded);
    loaded->setProperty("dm_reprobe_on_resume", true);
    // The engine takes over the loaded task, which is not deleted here. It must be adopted before
    // the resume: the mark is set on this object, and resumeWithoutProbe() shows that a plain
    // stored row is resumed without any HEAD.
    QVERIFY(engine->adoptTask(loaded));
    engine->resumeTask(fixture.id);

    QTRY_VERIFY_WITH_TIMEOUT(owner->events.contains(finishedEvent(fixture.id, true)), kTimeoutMs);
    QVERIFY(owner->urlRefreshRequests.isEmpty());
    QVERIFY(server->requestCount("/refreshed.bin", "HEAD") >= 1);
    QCOMPARE(testutil::fileSha256(QDir(dir->path()).filePath(fixture.name)),
             testutil::generatedSha256(serverSize, serverSeed));

    // Only the start offsets are collected, which tells continued ranges from fresh ones: the
    // halves on disk lead to 524288, 1572864 and so on, while a new split begins at 0.
    QSet<qint64> starts;
    for (const TestHttpServer::RequestRecord &record : gets(*server, "/refreshed.bin")) {
        const QByteArray value = rangeOf(record);
        // For "bytes=1572864-2097151", cutting off six characters and splitting at the dash leaves
        // 1572864. Requests without a Range header are passed over.
        if (value.startsWith("bytes="))
            starts.insert(value.mid(6).split('-').value(0).toLongLong());
    }
    QSet<qint64> expected;
    // A probe that shows no validator says nothing against the partial: its ranges are asked
    // for first.
    if (continued || etag.isEmpty()) {
        for (const Segment &segment : std::as_const(fixture.segments))
            expected.insert(segment.start + segment.downloaded);
    }
    // A fresh 5 MiB split starts at 0, 1310720, 2621440 and 3932160. In the row without a
    // validator both groups are expected, eight starts in all, because the partial is tried first
    // and dropped when the whole file comes back.
    if (!continued) {
        for (const Segment &segment : DownloadEngine::splitStream(serverSize, true))
            expected.insert(segment.start);
    }
    QCOMPARE(starts, expected);
}

void TestDownloadStart::resumeWithoutRangeSupport()
{
    // Paused one-stream download from a server that offers no ranges: it starts over from byte
    // 0 instead of asking for a new link.
    Fixture fixture;
    fixture.id = 43;
    fixture.name = QStringLiteral("noranges.bin");
    fixture.folder = dir->path();
    fixture.url = server->url("/noranges.bin").toString();
    fixture.size = 3 * kMiB;
    fixture.supportsRanges = false;
    // One third of the single range is on disk, made from the fixture's default seed.
    fixture.segments = {range(0, fixture.size - 1, kMiB)};
    QVERIFY(fixture.write(*owner));

    TestHttpServer::Resource resource;
    resource.generatedSize = fixture.size;
    resource.seed = 5; // what is on disk is from before, and is not kept
    // The server ignores Range headers and does not advertise them either, so a request for the
    // missing part could not be answered with just that part.
    resource.honourRanges = false;
    resource.acceptRanges = TestHttpServer::AcceptRanges::None;
    server->setResource("/noranges.bin", resource);

    engine->resumeTask(fixture.id);
    QTRY_VERIFY_WITH_TIMEOUT(owner->events.contains(finishedEvent(fixture.id, true)), kTimeoutMs);
    QVERIFY(owner->urlRefreshRequests.isEmpty());
    QVERIFY(!owner->eventsOf(fixture.id).contains(stateEvent(fixture.id, "Paused")));
    // The hash belongs to seed 5 throughout, so a single byte kept from the old partial would fail
    // here.
    QCOMPARE(testutil::fileSha256(QDir(dir->path()).filePath(fixture.name)), testutil::generatedSha256(fixture.size, 5));
}

// ---- the other starts ----

void TestDownloadStart::alreadyCompleteOnDisk()
{
    DownloadTask stored;
    stored.id = 44;
    stored.url = server->url("/done.bin").toString();
    stored.filename = QStringLiteral("done.bin");
    stored.savePath = dir->path();
    stored.status = DownloadTask::Paused;
    // The stored size matches the file written below under its final name, while the row still
    // says Paused and records no downloaded bytes.
    stored.totalBytes = 5000;
    owner->store(stored);
    const QByteArray content = testutil::generatedBytes(0, 5000, 9);
    QVERIFY(testutil::writeFile(stored.fullPath(), content));
    QVERIFY(saveSessionMeta(stored, {}));

    engine->resumeTask(stored.id);
    // Checked without waiting: the finish has to be reported before resumeTask() returns, as there
    // is nothing to fetch.
    QVERIFY(owner->events.contains(finishedEvent(stored.id, true)));
    QCOMPARE(server->requestCount(), 0);
    // The leftover sidecar has to go, since a sidecar alone would keep the name occupied, as
    // uniqueName() shows.
    QVERIFY(!QFileInfo::exists(sessionMetaPath(stored)));
    QCOMPARE(testutil::fileSha256(stored.fullPath()), testutil::sha256(content));
    std::unique_ptr<DownloadTask> row(owner->stored(stored.id));
    QVERIFY(row);
    QCOMPARE(row->status, int(DownloadTask::Completed));
    // The byte count was never stored, so the engine must have filled it in when it completed the
    // task.
    QCOMPARE(row->downloadedBytes, 5000);
    QVERIFY(row->completedAt.isValid());
}

void TestDownloadStart::transientFetchSkipsProbe()
{
    const QByteArray content = testutil::generatedBytes(0, 70000, 4);
    server->setContent("/meta.torrent", content, "application/x-bittorrent");

    // The final argument makes this a transient fetch. Unlike the tasks added without it, it must
    // go straight to a plain GET, with no HEAD and no Preparing state.
    const qint64 id = engine->addTask(server->url("/meta.torrent").toString(), QString(), dir->path(), true,
                                      QString(), QString(), true);
    QTRY_VERIFY_WITH_TIMEOUT(owner->events.contains(finishedEvent(id, true)), kTimeoutMs);
    QCOMPARE(server->requestCount("/meta.torrent", "HEAD"), 0);
    const QList<TestHttpServer::RequestRecord> fetched = gets(*server, "/meta.torrent");
    // A single request without a Range header: with no probe, there is no known size to split by.
    QCOMPARE(fetched.size(), 1);
    QVERIFY(!fetched.at(0).hasHeader("Range"));
    QVERIFY(!owner->eventsOf(id).contains(stateEvent(id, "Preparing")));
    QCOMPARE(testutil::fileSha256(QDir(dir->path()).filePath(QStringLiteral("meta.torrent"))),
             testutil::sha256(content));
}

void TestDownloadStart::pausedWhileProbing_data()
{
    QTest::addColumn<bool>("resumed");

    QTest::newRow("paused: the answer is dropped") << false;
    QTest::newRow("paused and resumed: asked again") << true;
}

void TestDownloadStart::pausedWhileProbing()
{
    QFETCH(bool, resumed);

    // HEAD is refused, so the probe asks with a small GET, whose answer waits until released.
    TestHttpServer::Resource resource;
    resource.generatedSize = 2 * kMiB;
    resource.seed = 6;
    // Refusing HEAD forces the probe into its GET, which is the request that can be held: its body
    // is stalled, and the test can act while the probe is certainly still open.
    resource.headNotAllowed = true;
    resource.stallAfterBytes = 0;
    // Only the first answer stalls, so after a resume the second probe and the download itself run
    // through.
    resource.stallTimes = 1;
    server->setResource("/slow.bin", resource);

    const qint64 id = engine->addTask(server->url("/slow.bin").toString(), QString(), dir->path());
    QTRY_COMPARE_WITH_TIMEOUT(server->stalledResponses(), 1, kTimeoutMs);
    QVERIFY(DownloadEngineTestAccess::probing(engine, id));
    engine->pauseTask(id);
    if (resumed)
        engine->resumeTask(id);
    // A resume waits for the probe and shows at once.
    QCOMPARE(engine->taskById(id)->status, int(resumed ? DownloadTask::Preparing : DownloadTask::Paused));
    // Released only after the pause and the resume, so the old answer arrives at a task whose
    // state has moved on.
    server->releaseStalls();

    if (!resumed) {
        // Waits until the late answer has been dealt with; checking the status earlier would prove
        // nothing about what that answer does.
        QTRY_VERIFY_WITH_TIMEOUT(!DownloadEngineTestAccess::probing(engine, id), kTimeoutMs);
        QCOMPARE(engine->taskById(id)->status, int(DownloadTask::Paused));
        QCOMPARE(server->requestCount("/slow.bin", "HEAD"), 1);
        QVERIFY(!QFileInfo::exists(QDir(dir->path()).filePath(QStringLiteral("slow.bin.part"))));
        QVERIFY(owner->urlRefreshRequests.isEmpty());
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(owner->events.contains(finishedEvent(id, true)), kTimeoutMs);
    // The resumed task starts its probe over from HEAD instead of using the answer that was asked
    // for before the pause.
    QCOMPARE(server->requestCount("/slow.bin", "HEAD"), 2);
    QCOMPARE(testutil::fileSha256(QDir(dir->path()).filePath(QStringLiteral("slow.bin"))),
             testutil::generatedSha256(2 * kMiB, 6));
}

void TestDownloadStart::pauseEndsBusyProbeWait_data()
{
    QTest::addColumn<bool>("resumed");

    QTest::newRow("paused") << false;
    QTest::newRow("paused and resumed") << true;
}

void TestDownloadStart::pauseEndsBusyProbeWait()
{
    QFETCH(bool, resumed);

    // The first HEAD is answered "busy, come back later" with the longest wait the probe
    // honours (30 s); a probe that sat it out would outlast this test's limit by far.
    TestHttpServer::Resource resource;
    resource.generatedSize = 2 * kMiB;
    resource.seed = 8;
    // Just one request is refused, and only a HEAD, so the second probe gets a normal answer.
    resource.failTimes = 1;
    resource.failStatus = 503;
    resource.retryAfterSeconds = 600;
    resource.failMethod = "HEAD";
    server->setResource("/busy.bin", resource);
    // Half of the 30 s wait: a probe that ends, or a download that completes, within this limit
    // cannot have sat the wait out.
    constexpr int kWellBelowTheWaitMs = 15000;

    const qint64 id = engine->addTask(server->url("/busy.bin").toString(), QString(), dir->path());
    QTRY_COMPARE_WITH_TIMEOUT(server->requestCount("/busy.bin", "HEAD"), 1, kTimeoutMs);
    QVERIFY(DownloadEngineTestAccess::probing(engine, id));
    engine->pauseTask(id);
    if (!resumed) {
        // The pause ends the wait: the probe is gone, and it asked nothing more.
        QTRY_VERIFY_WITH_TIMEOUT(!DownloadEngineTestAccess::probing(engine, id), kWellBelowTheWaitMs);
        QCOMPARE(engine->taskById(id)->status, int(DownloadTask::Paused));
        // Counts requests of every method, so a GET sent in place of the refused HEAD would be
        // noticed as well.
        QCOMPARE(server->requestCount("/busy.bin"), 1);
        return;
    }
    // A resume probes afresh at once and the download goes on.
    engine->resumeTask(id);
    QTRY_VERIFY_WITH_TIMEOUT(owner->events.contains(finishedEvent(id, true)), kWellBelowTheWaitMs);
    // One HEAD was turned away as busy and one came from the resume; the ended probe must not add
    // a third.
    QCOMPARE(server->requestCount("/busy.bin", "HEAD"), 2);
    QCOMPARE(testutil::fileSha256(QDir(dir->path()).filePath(QStringLiteral("busy.bin"))),
             testutil::generatedSha256(2 * kMiB, 8));
}

// Runs the tests under a QCoreApplication, whose event loop is enough for network and timers
// without a display. The moc include after it is needed because the Q_OBJECT class is declared in
// a source file.
QTEST_GUILESS_MAIN(TestDownloadStart)
#include "tst_downloadstart.moc"
