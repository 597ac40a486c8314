// Segment workers on a real transfer thread against the loopback test server (and once
// against nginx): where the bytes land, what a worker counts, how it ends and why.

#include "downloadmultithread.h"
#include "downloadworker.h"
#include "httpheaders.h"
#include "nginxfixture.h"
#include "testhttpserver.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <vector>

#include <sys/stat.h>

using Resource = TestHttpServer::Resource;
using Reason = DownloadWorker::FailureReason;

namespace {

// Drives DownloadWorker objects through a real DownloadMultiThread and compares four views of the
// same transfer: the bytes on disk, the worker's own counters, the queued signals and the requests
// the server logged. A typical test sets up a resource, builds a worker with makeWorker(), hands
// it over with add() and spins the event loop in waitFinished() until a Recorder has the result.
// Worker getters are mostly read after the finish has arrived. The limits, the active counter and
// the file mutex are fixture members lent to the workers by address, so cleanup() joins the thread
// before it frees anything else.
constexpr qint64 MiB = 1024 * 1024;
constexpr int kWaitMs = testutil::kEventTimeoutMs;

// Receives the transfer thread's and the workers' signals on the test thread (queued), in
// the order they were emitted.
class Recorder : public QObject
{
    Q_OBJECT
public:
    // One workerFinished signal, without its leading id argument: the tests tell workers apart by
    // segment number alone.
    struct Finish {
        int seg = -1;
        bool ok = false;
        QString error;
    };
    // In order of arrival. The multi-worker tests wait on its size, the others look up one
    // segment.
    QList<Finish> finishes;
    // Last reported byte count per segment. value() gives 0 for a segment that has not reported,
    // so a check against 0 passes both for "reported zero" and for "no report at all".
    QHash<int, qlonglong> lastProgress;
    // Both kinds of signal in one list, so that a test can check their order, such as no progress
    // after the finish.
    QStringList events;
    // A count and not a flag, so that a test can require exactly one report per failure.
    int diskFulls = 0;

    // Returns the first finish of a segment, or null while there is none. A retry therefore needs
    // a new segment number: under the old one, a wait would end at once on the earlier result. The
    // pointer goes into the list, so a later finish may invalidate it.
    const Finish *finishOf(int seg) const
    {
        for (const Finish &f : finishes)
            if (f.seg == seg)
                return &f;
        return nullptr;
    }

public slots:
    void onFinished(qlonglong, int seg, bool ok, const QString &error)
    {
        finishes.append({seg, ok, error});
        events.append(QStringLiteral("finished %1").arg(seg));
    }
    void onProgress(qlonglong, int seg, qlonglong bytes, double)
    {
        lastProgress[seg] = bytes;
        events.append(QStringLiteral("progress %1 %2").arg(seg).arg(bytes));
    }
    void onDiskFull(qlonglong) { ++diskFulls; }
};

// Gives an empty array when the file can't be opened or the seek fails, and fewer bytes than asked
// for at the end of the file. Both make a comparison with the expected bytes fail, so callers need
// no separate check.
QByteArray readSlice(const QString &path, qint64 offset, qint64 length)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(offset))
        return {};
    return f.read(length);
}

// A resource described by size and seed alone. The test later rebuilds the expected bytes from the
// same seed, so the two seeds must match.
Resource generated(qint64 size, quint64 seed = 1)
{
    Resource r;
    r.generatedSize = size;
    r.seed = seed;
    return r;
}

// The text libcurl has for a transfer ended by its callback. Asking the library keeps the tests
// independent of the wording in the installed version.
QString abortText()
{
    return QString::fromLocal8Bit(curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK));
}

} // namespace

// Qt Test runs init() and cleanup() around each data row, not just each function, so every row
// starts with its own thread, recorder and folder. The server and libcurl's global state live for
// the whole run.
class TestWorker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void rangeWrittenAtOffset_data();
    void rangeWrittenAtOffset();
    void parallelRangesIntoOneFile();
    void droppedConnectionResumes();
    void wholeFileAnswers_data();
    void wholeFileAnswers();
    void wrongContentRange_data();
    void wrongContentRange();
    void onlyCheckedAnswersReachTheFile_data();
    void onlyCheckedAnswersReachTheFile();
    void shortAnswersContinueAtOnce_data();
    void shortAnswersContinueAtOnce();
    void httpErrors_data();
    void httpErrors();
    void redirectCredentials_data();
    void redirectCredentials();
    void redirectFailures_data();
    void redirectFailures();
    void localFileErrors_data();
    void localFileErrors();
    void removedBeforeStart();
    void pauseAndStop_data();
    void pauseAndStop();
    void capShares_data();
    void capShares();
    void capsFollowChanges();
    void capsNeverTripLowSpeedAbort_data();
    void capsNeverTripLowSpeedAbort();
    void diskFullCountsOnlyWrittenBytes_data();
    void diskFullCountsOnlyWrittenBytes();
    void realNginx();

private:
    DownloadWorker *makeWorker(int seg, const QUrl &url, const QString &path, qint64 start, qint64 end,
                               qint64 initial = 0, const QString &validator = QString(),
                               const QString &cookies = QString(), const QString &headers = QString());
    // Counts the worker as active before the thread can see it. Tests expect the counter back at 0
    // when a worker has finished, so counting it afterwards could let a fast finish take it below
    // zero for a moment.
    void add(DownloadWorker *w)
    {
        active.fetch_add(1);
        thread->addWorker(w);
    }
    // qWaitFor() keeps processing events while it waits. The recorder's slots are queued to this
    // thread, so a plain blocking wait would not see the finish arrive.
    bool waitFinished(int seg, int timeoutMs = kWaitMs)
    {
        return QTest::qWaitFor([&] { return rec->finishOf(seg) != nullptr; }, timeoutMs);
    }
    QString path(const QString &name) const { return dir->filePath(name); }

    // Limits in bytes per second, 0 for no limit. They are atomic because capsFollowChanges()
    // changes them while the transfer thread is running.
    std::atomic<qint64> globalLimit{0};
    std::atomic<qint64> taskLimit{0};
    // Number of running workers, by which a limit is divided. add() raises it, and tests also set
    // it directly to stand for other workers.
    std::atomic<int> active{0};
    // One mutex for all workers of a test, as several of them may write to the same file.
    QMutex fileMutex;
    TestHttpServer server;
    // Members are destroyed in reverse order, so the thread, declared after this, goes first even
    // if cleanup() did not run.
    std::vector<std::unique_ptr<DownloadWorker>> workers; // outlive the thread
    std::unique_ptr<DownloadMultiThread> thread;
    std::unique_ptr<Recorder> rec;
    std::unique_ptr<QTemporaryDir> dir;
};

// The global libcurl setup comes before the server and any transfer thread starts, since
// curl_global_init() is not thread-safe in every libcurl version.
void TestWorker::initTestCase()
{
    QCOMPARE(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK);
    QVERIFY(server.start());
}

void TestWorker::cleanupTestCase()
{
    server.stop();
    curl_global_cleanup();
}

// Builds the state for one data row. The signal is connected before the thread starts, so no
// finish can be missed.
void TestWorker::init()
{
    globalLimit = 0;
    taskLimit = 0;
    active = 0;
    rec = std::make_unique<Recorder>();
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    thread = std::make_unique<DownloadMultiThread>();
    connect(thread.get(), &DownloadMultiThread::workerFinished, rec.get(), &Recorder::onFinished);
    thread->start();
    // Rows of one test reuse the same path and compare request counts with exact numbers, so
    // requests from an earlier row must not be counted.
    server.resetCounters();
}

// The order matters: the thread uses the workers, and the workers' signals go to the recorder.
// Joining first means nothing is running when those two are freed, and the folder goes after the
// last possible write.
void TestWorker::cleanup()
{
    thread.reset(); // joins; transfers still running end with "thread stopped"
    workers.clear();
    rec.reset();
    dir.reset();
    // The window is a static setting shared by all workers. Without this, the 2 seconds set by
    // capsNeverTripLowSpeedAbort() would carry over to the tests after it.
    DownloadWorker::setLowSpeedWindowSeconds(30);
}

// Builds a worker wired to the fixture's shared limits and counter, but doesn't start it. The
// fixture keeps ownership, and the returned pointer is valid until cleanup(). `initial` is what
// earlier runs already stored: it is added to the reported count but doesn't move `start`.
DownloadWorker *TestWorker::makeWorker(int seg, const QUrl &url, const QString &filePath, qint64 start, qint64 end,
                                       qint64 initial, const QString &validator, const QString &cookies,
                                       const QString &headers)
{
    auto w = std::make_unique<DownloadWorker>(1, seg, url.toString(), filePath, start, end, cookies, headers,
                                              &globalLimit, 1, &active, &taskLimit, nullptr, initial, &fileMutex,
                                              validator);
    // Progress and disk-full come from the worker itself, while the finish comes from the thread
    // object connected in init(). These connections must exist before add(), or early progress
    // would be lost.
    connect(w.get(), &DownloadWorker::progress, rec.get(), &Recorder::onProgress);
    connect(w.get(), &DownloadWorker::diskFull, rec.get(), &Recorder::onDiskFull);
    workers.push_back(std::move(w));
    return workers.back().get();
}

// ---------------------------------------------------------------------------------------

void TestWorker::rangeWrittenAtOffset_data()
{
    // An `end` of 0 means up to the end of the file. The Range header follows from start and end:
    // MiB + 17 is 1048593 and 5 * MiB / 2 is 2621440, both inclusive.
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("end");
    QTest::addColumn<qint64>("initial");
    QTest::addColumn<QByteArray>("rangeHeader");

    QTest::newRow("closed range in the middle") << 3 * MiB << MiB + 17 << 5 * MiB / 2 << 0LL
                                                << QByteArray("bytes=1048593-2621440");
    QTest::newRow("open-ended tail") << 3 * MiB << 2 * MiB + 5 << 0LL << 0LL << QByteArray("bytes=2097157-");
    QTest::newRow("whole file, no range") << 300000LL << 0LL << 0LL << 0LL << QByteArray();
    // `start` is already the point to resume from: with 500 bytes counted earlier, the request
    // still begins at 1500, not 2000. The run writes 8500 bytes and the range's count ends at
    // 9000.
    QTest::newRow("resumed range") << 20000LL << 1500LL << 9999LL << 500LL << QByteArray("bytes=1500-9999");
    // First and last byte are the same, which is a range of one byte. It catches an off-by-one in
    // a length taken from inclusive bounds.
    QTest::newRow("last byte only") << 1000LL << 999LL << 999LL << 0LL << QByteArray("bytes=999-999");
}

// Runs one range against a well-behaved server, then checks the file, the counters, the signals
// and the request against each other.
void TestWorker::rangeWrittenAtOffset()
{
    QFETCH(qint64, size);
    QFETCH(qint64, start);
    QFETCH(qint64, end);
    QFETCH(qint64, initial);
    QFETCH(QByteArray, rangeHeader);

    server.setResource("/range.bin", generated(size, 7));
    const QString part = path(QStringLiteral("range.bin.part"));
    DownloadWorker *w = makeWorker(0, server.url("/range.bin"), part, start, end, initial);
    add(w);
    QVERIFY(waitFinished(0));

    const Recorder::Finish *f = rec->finishOf(0);
    QVERIFY2(f->ok, qPrintable(f->error));
    QVERIFY(f->error.isEmpty());
    QCOMPARE(w->failureReason(), Reason::None);

    // Turns the 0 for "open" into a real last byte. In the open-ended row that is 3145727, so the
    // length is 3145727 - 2097157 + 1 = 1048571.
    const qint64 last = end > 0 ? end : size - 1;
    const qint64 length = last - start + 1;
    // The file must end right after the range's last byte: it is neither extended to the full
    // download size nor cut shorter.
    QCOMPARE(QFileInfo(part).size(), last + 1); // nothing before `start` was written
    QCOMPARE(readSlice(part, start, length), testutil::generatedBytes(start, length, 7));
    if (start > 0)
        QCOMPARE(readSlice(part, 0, start), QByteArray(int(start), '\0'));

    // Counted bytes, the range's count and the last progress agree with what is on disk.
    QCOMPARE(w->writtenThisRun(), length);
    // The range's count includes what earlier runs stored, while writtenThisRun() leaves it out.
    QCOMPARE(w->writtenCount(), initial + length);
    QCOMPARE(rec->lastProgress.value(0), initial + length);
    // No progress may arrive after the finish, or a receiver could overwrite the final state with
    // an older count.
    QCOMPARE(rec->events.last(), QStringLiteral("finished 0"));
    // Read without waiting: the worker must have left the counter by the time its finish is
    // delivered.
    QCOMPARE(active.load(), 0);

    const auto requests = server.requests("/range.bin");
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().header("Range"), rangeHeader);
    // No validator was given to the worker, so there is nothing to make the range conditional on.
    QVERIFY(!requests.first().hasHeader("If-Range"));
}

// Eight workers write neighbouring ranges of one file at the same time, and a hash of the whole
// file shows any gap, overlap or misplaced write.
void TestWorker::parallelRangesIntoOneFile()
{
    const qint64 size = 8 * MiB + 123;
    server.setResource("/parallel.bin", generated(size, 3));
    const QString part = path(QStringLiteral("parallel.bin.part"));
    const int count = 8;
    // The division leaves a remainder which the last range takes: 8388731 / 8 is 1048591 with 3
    // left over, so the last worker fetches 1048594 bytes.
    const qint64 chunk = size / count;
    for (int i = 0; i < count; ++i) {
        const qint64 s = i * chunk;
        const qint64 e = i == count - 1 ? size - 1 : s + chunk - 1;
        add(makeWorker(i, server.url("/parallel.bin"), part, s, e));
    }
    // Waits for the number of finishes, as the workers may end in any order.
    QVERIFY(QTest::qWaitFor([&] { return rec->finishes.size() == count; }, kWaitMs));
    for (const Recorder::Finish &f : std::as_const(rec->finishes))
        QVERIFY2(f.ok, qPrintable(f.error));
    QCOMPARE(testutil::fileSha256(part), testutil::generatedSha256(size, 3));
    QCOMPARE(active.load(), 0);
}

// The server closes the connection partway, and a second worker continues from the count the first
// one reported. This only gives a correct file if that count matches the bytes on disk.
void TestWorker::droppedConnectionResumes()
{
    const qint64 size = 3 * MiB;
    const qint64 cut = 3 * MiB / 2 + 3;
    Resource r = generated(size, 13);
    r.closeAfterBytes = cut;
    // Just the first answer is cut short, so the retry can run to its end.
    r.closeTimes = 1;
    server.setResource("/drop.bin", r);
    const QString part = path(QStringLiteral("drop.part"));
    const qint64 start = 1000;

    DownloadWorker *w = makeWorker(0, server.url("/drop.bin"), part, start, size - 1);
    add(w);
    QVERIFY(waitFinished(0));
    QVERIFY(!rec->finishOf(0)->ok);
    QCOMPARE(w->failureReason(), Reason::Network);
    // Every byte that arrived before the close is on disk and counted, nothing more.
    QCOMPARE(w->writtenThisRun(), cut);
    QCOMPARE(rec->lastProgress.value(0), cut);
    QCOMPARE(w->writtenCount(), cut);

    // The retry begins at 1000 + 1572867 = 1573867 and carries 1572867 as its initial count. The
    // 1571861 bytes still to come bring the last progress to 3144728, the length of the whole
    // range. Segment 1 keeps its finish apart from the failed one.
    DownloadWorker *retry = makeWorker(1, server.url("/drop.bin"), part, start + cut, size - 1, cut);
    add(retry);
    QVERIFY(waitFinished(1));
    QVERIFY2(rec->finishOf(1)->ok, qPrintable(rec->finishOf(1)->error));
    QCOMPARE(readSlice(part, start, size - start), testutil::generatedBytes(start, size - start, 13));
    QCOMPARE(rec->lastProgress.value(1), size - start);
}

// Which 200 answers to a range request are acceptable. One is usable when the range starts at byte
// 0, since its first bytes are the wanted ones, unless the validator shows that the file has
// changed. Past byte 0 it is refused even if the file is the same.
void TestWorker::wholeFileAnswers_data()
{
    QTest::addColumn<bool>("honourRanges");
    QTest::addColumn<QByteArray>("serverEtag");
    QTest::addColumn<QByteArray>("serverLastModified");
    QTest::addColumn<QString>("validator");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<bool>("expectOk");
    QTest::addColumn<bool>("expectWhole");
    QTest::addColumn<bool>("expectMatched");
    QTest::addColumn<QByteArray>("expectIfRange");

    const QByteArray v1("\"v1\"");
    const QByteArray v2("\"v2\"");
    const QByteArray date("Wed, 21 Oct 2015 07:28:00 GMT");
    const QString v1s = QString::fromLatin1(v1);

    QTest::newRow("ranges ignored, range past byte 0") << false << QByteArray() << QByteArray() << QString()
                                                        << 1000LL << false << true << false << QByteArray();
    QTest::newRow("ranges ignored, range from byte 0") << false << QByteArray() << QByteArray() << QString() << 0LL
                                                        << true << true << false << QByteArray();
    QTest::newRow("ranges ignored, same file, from 0") << false << v1 << QByteArray() << v1s << 0LL << true << true
                                                        << true << v1;
    QTest::newRow("ranges ignored, same file, past 0") << false << v1 << QByteArray() << v1s << 1000LL << false
                                                        << true << true << v1;
    // Here the server does support ranges but answers 200 because If-Range no longer matches. Even
    // from byte 0 the body belongs to another version and must not be mixed with what is stored.
    QTest::newRow("file changed, from byte 0") << true << v2 << QByteArray() << v1s << 0LL << false << true << false
                                                << v1;
    QTest::newRow("file changed, past byte 0") << true << v2 << QByteArray() << v1s << 1000LL << false << true
                                                << false << v1;
    QTest::newRow("same file, honoured") << true << v1 << QByteArray() << v1s << 1000LL << true << false << false
                                          << v1;
    QTest::newRow("last-modified validator") << true << QByteArray() << date << QString::fromLatin1(date) << 1000LL
                                              << true << false << false << date;
    // If-Range needs a strong validator, so a weak ETag is left out of the request. The range
    // itself is still asked for and honoured.
    QTest::newRow("weak validator is not sent") << true << QByteArray("W/\"v1\"") << QByteArray()
                                                 << QStringLiteral("W/\"v1\"") << 1000LL << true << false << false
                                                 << QByteArray();
}

// Asks for 1000 bytes of a 5000-byte file. In the accepted whole-file rows the range is 0 to 999,
// and those bytes are compared.
void TestWorker::wholeFileAnswers()
{
    QFETCH(bool, honourRanges);
    QFETCH(QByteArray, serverEtag);
    QFETCH(QByteArray, serverLastModified);
    QFETCH(QString, validator);
    QFETCH(qint64, start);
    QFETCH(bool, expectOk);
    QFETCH(bool, expectWhole);
    QFETCH(bool, expectMatched);
    QFETCH(QByteArray, expectIfRange);

    Resource r = generated(5000, 2);
    r.honourRanges = honourRanges;
    r.etag = serverEtag;
    r.lastModified = serverLastModified;
    server.setResource("/whole.bin", r);
    const QString part = path(QStringLiteral("whole.bin.part"));
    const qint64 end = start + 999;
    DownloadWorker *w = makeWorker(0, server.url("/whole.bin"), part, start, end, 0, validator);
    add(w);
    QVERIFY(waitFinished(0));

    const Recorder::Finish *f = rec->finishOf(0);
    QCOMPARE(f->ok, expectOk);
    QCOMPARE(w->wholeFileAnswer(), expectWhole);
    // The worker's own view of whether it sent If-Range must agree with the header the server
    // received in the next check.
    QCOMPARE(w->sentIfRange(), !expectIfRange.isEmpty());
    QCOMPARE(server.requests("/whole.bin").first().header("If-Range"), expectIfRange);
    if (expectWhole)
        QCOMPARE(w->validatorMatched(), expectMatched);
    if (expectOk) {
        QCOMPARE(readSlice(part, start, 1000), testutil::generatedBytes(start, 1000, 2));
        QVERIFY(!w->rangeNotHonored);
    } else {
        // The refused body never reaches the file; the engine is told why.
        QCOMPARE(QFileInfo(part).size(), 0);
        QCOMPARE(w->writtenThisRun(), 0);
        QVERIFY(w->rangeNotHonored);
        QCOMPARE(w->httpStatus, 200L);
        QCOMPARE(w->failureReason(), Reason::RangeNotHonored);
        QCOMPARE(rec->lastProgress.value(0), 0);
    }
}

// Each row is a 206 whose Content-Range doesn't confirm the requested start. A 206 status alone
// doesn't prove that the body belongs at that offset.
void TestWorker::wrongContentRange_data()
{
    QTest::addColumn<int>("fault");
    QTest::newRow("start one past the request") << int(TestHttpServer::ContentRangeFault::WrongStart);
    QTest::newRow("no Content-Range") << int(TestHttpServer::ContentRangeFault::Missing);
    QTest::newRow("start one before the request") << int(TestHttpServer::ContentRangeFault::StartBefore);
    QTest::newRow("multipart answer") << int(TestHttpServer::ContentRangeFault::Multipart);
}

// Asks for bytes 2000 to 2999 and expects a refusal before the first write.
void TestWorker::wrongContentRange()
{
    QFETCH(int, fault);
    Resource r = generated(5000, 4);
    // The fault travels through the data table as an int and is turned back into the enum here.
    r.contentRangeFault = TestHttpServer::ContentRangeFault(fault);
    server.setResource("/cr.bin", r);
    const QString part = path(QStringLiteral("cr.bin.part"));
    DownloadWorker *w = makeWorker(0, server.url("/cr.bin"), part, 2000, 2999);
    add(w);
    QVERIFY(waitFinished(0));
    QVERIFY(!rec->finishOf(0)->ok);
    QCOMPARE(w->httpStatus, 206L);
    // Not a server that ignores ranges: the answer is counted as a wrong range.
    QVERIFY(!w->rangeNotHonored);
    QCOMPARE(w->failureReason(), Reason::WrongRange);
    // QFileInfo gives size 0 for a missing file too, so this accepts both an empty file and none.
    QCOMPARE(QFileInfo(part).size(), 0);
}

// Answers that look like success but can't be stored as they are: other 2xx statuses, and encoded
// bodies whose bytes and offsets are not those of the file.
void TestWorker::onlyCheckedAnswersReachTheFile_data()
{
    QTest::addColumn<int>("rangedStatus"); // 0: the server answers the range itself
    QTest::addColumn<bool>("honourRanges");
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<bool>("expectOk");
    QTest::addColumn<QString>("expectText");

    // Success statuses other than 200 and 206, each with the whole file (204: nothing).
    for (const int status : {201, 202, 203, 204, 226, 299}) {
        // Both starts are tried because a 200 from byte 0 may be used. These statuses get no such
        // exception.
        for (const qint64 start : {qint64(0), qint64(1000)}) {
            QTest::addRow("HTTP %d, range from byte %lld", status, qlonglong(start))
                << status << true << QByteArray() << start << false << QStringLiteral("HTTP %1").arg(status);
        }
    }
    // No encoding is asked for: an encoded body is never stored as the file's bytes.
    const QString encoded = QStringLiteral("sent the file encoded");
    QTest::newRow("206 gzip") << 0 << true << QByteArray("gzip") << qint64(1000) << false << encoded;
    QTest::newRow("206 br") << 0 << true << QByteArray("br") << qint64(1000) << false << encoded;
    QTest::newRow("200 gzip") << 0 << false << QByteArray("gzip") << qint64(0) << false << encoded;
    // "identity" means that no encoding was applied, so having the header is no reason to refuse.
    // It is tested with a 200 and a 206.
    QTest::newRow("200 identity") << 0 << false << QByteArray("identity") << qint64(0) << true << QString();
    QTest::newRow("206 identity") << 0 << true << QByteArray("identity") << qint64(1000) << true << QString();
}

void TestWorker::onlyCheckedAnswersReachTheFile()
{
    QFETCH(int, rangedStatus);
    QFETCH(bool, honourRanges);
    QFETCH(QByteArray, encoding);
    QFETCH(qint64, start);
    QFETCH(bool, expectOk);
    QFETCH(QString, expectText);

    const qint64 size = 5000;
    Resource r = generated(size, 9);
    r.rangedStatus = rangedStatus;
    r.honourRanges = honourRanges;
    // The server's ETag equals the validator given to the worker, and the expected total below
    // equals the real size. A refusal can then come only from the status or the encoding, not from
    // a changed file.
    r.etag = "\"e1\"";
    if (!encoding.isEmpty())
        r.extraHeaders.append({QByteArray("Content-Encoding"), encoding});
    server.setResource("/answer.bin", r);
    const QString part = path(QStringLiteral("answer.bin.part"));
    DownloadWorker *w = makeWorker(0, server.url("/answer.bin"), part, start, start + 999, 0,
                                   QStringLiteral("\"e1\""));
    w->setExpectedTotal(size);
    add(w);
    QVERIFY(waitFinished(0));

    const Recorder::Finish *f = rec->finishOf(0);
    QCOMPARE(f->ok, expectOk);
    if (expectOk) {
        QCOMPARE(readSlice(part, start, 1000), testutil::generatedBytes(start, 1000, 9));
        return;
    }
    // Nothing of the refused answer is on disk or counted, and the reason names it.
    QCOMPARE(w->failureReason(), Reason::RefusedAnswer);
    QVERIFY2(w->failureText().contains(expectText), qPrintable(w->failureText()));
    QCOMPARE(QFileInfo(part).size(), 0);
    QCOMPARE(w->writtenThisRun(), 0);
    QCOMPARE(rec->lastProgress.value(0), 0);
}

// A server may answer a range with less than was asked for. 1 MiB in 64 KiB pieces takes 16
// requests. In 100000-byte pieces it takes 11: ten full ones and a last one of 48576.
void TestWorker::shortAnswersContinueAtOnce_data()
{
    QTest::addColumn<qint64>("maxAnswer");
    QTest::addColumn<qint64>("end"); // 0: open-ended
    QTest::addColumn<bool>("expectOk");
    QTest::addColumn<int>("expectRequests");

    // 1 MiB asked for from byte 1000, answered in honest pieces.
    QTest::newRow("64 KiB answers, closed range") << 64 * 1024LL << 1000 + MiB - 1 << true << 16;
    QTest::newRow("64 KiB answers, open-ended range") << 64 * 1024LL << 0LL << true << 16;
    QTest::newRow("100000-byte answers, last one shorter") << 100000LL << 1000 + MiB - 1 << true << 11;
    // Tiny pieces: the worker gives up after a bounded number of them.
    QTest::newRow("1-byte answers") << 1LL << 1000 + MiB - 1 << false << DownloadWorker::kMaxTinyAnswers;
    // One byte under 16 KiB still counts as tiny, while the 64 KiB answers above may go on for as
    // long as the range needs.
    QTest::newRow("16 KiB - 1 answers") << 16 * 1024LL - 1 << 1000 + MiB - 1 << false
                                        << DownloadWorker::kMaxTinyAnswers;
}

// One worker has to put the whole range together by itself, so many requests lead to a single
// finish.
void TestWorker::shortAnswersContinueAtOnce()
{
    QFETCH(qint64, maxAnswer);
    QFETCH(qint64, end);
    QFETCH(bool, expectOk);
    QFETCH(int, expectRequests);

    const qint64 size = 1000 + MiB;
    Resource r = generated(size, 12);
    r.maxRangeAnswer = maxAnswer;
    r.etag = "\"s1\"";
    server.setResource("/short.bin", r);
    const QString part = path(QStringLiteral("short.bin.part"));
    DownloadWorker *w = makeWorker(0, server.url("/short.bin"), part, 1000, end, 0, QStringLiteral("\"s1\""));
    w->setExpectedTotal(size);
    add(w);
    QVERIFY(waitFinished(0));
    QCOMPARE(rec->finishes.size(), 1);
    QCOMPARE(rec->finishOf(0)->ok, expectOk);
    const auto requests = server.requests("/short.bin");
    QCOMPARE(requests.size(), expectRequests);
    // Each request asks for the rest of the range, from where the previous answer stopped,
    // on the same connection.
    qint64 next = 1000;
    for (const TestHttpServer::RequestRecord &req : requests) {
        // An open range stays open in the follow-up requests: "bytes=1000-" is followed by
        // "bytes=66536-" with 64 KiB answers.
        const QByteArray tail = end > 0 ? QByteArray::number(end) : QByteArray();
        QCOMPARE(req.header("Range"), "bytes=" + QByteArray::number(next) + '-' + tail);
        // Reconnecting for each piece would make short answers very slow, so the connection must
        // be reused.
        QCOMPARE(req.connectionId, requests.first().connectionId);
        // Follows the server's side of the exchange. With 100000-byte answers the offsets run
        // 1000, 101000 and so on to 1001000, where just 48576 bytes are left and `next` ends at
        // the file size.
        next += std::min(maxAnswer, size - next);
    }
    // After the loop `next` is the first byte not served, so this holds for the failing rows too:
    // the tiny answers received before giving up stay on disk and are counted.
    const qint64 written = next - 1000;
    QCOMPARE(w->writtenThisRun(), written);
    QCOMPARE(readSlice(part, 1000, written), testutil::generatedBytes(1000, written, 12));
    if (!expectOk) {
        QCOMPARE(w->failureReason(), Reason::TinyAnswers);
        QVERIFY2(w->failureText().contains(QStringLiteral("in a row")), qPrintable(w->failureText()));
    }
}

// A retryAfter of -1 means that no such header was sent, and the worker must report the same
// value.
void TestWorker::httpErrors_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("transient");
    QTest::addColumn<int>("retryAfter");

    QTest::newRow("404") << 404 << false << -1;
    QTest::newRow("403") << 403 << false << -1;
    QTest::newRow("416") << 416 << false << -1;
    QTest::newRow("503 with Retry-After") << 503 << true << 7;
    QTest::newRow("429 with Retry-After") << 429 << true << 3;
    QTest::newRow("503 without Retry-After") << 503 << true << -1;
}

// HTTP errors end the worker with the status and any Retry-After for the engine to act on. The
// error page must not be written into the file.
void TestWorker::httpErrors()
{
    QFETCH(int, status);
    QFETCH(bool, transient);
    QFETCH(int, retryAfter);

    Resource r = generated(5000, 5);
    // The transient rows fail just the first request. A worker that retried by itself would get
    // the file and succeed, so the failed finish also shows that retrying is left to the engine.
    if (transient) {
        r.failTimes = 1;
        r.failStatus = status;
        r.retryAfterSeconds = retryAfter;
    } else {
        r.fixedStatus = status;
    }
    server.setResource("/err.bin", r);
    const QString part = path(QStringLiteral("err.bin.part"));
    DownloadWorker *w = makeWorker(0, server.url("/err.bin"), part, 1000, 1999);
    add(w);
    QVERIFY(waitFinished(0));
    QVERIFY(!rec->finishOf(0)->ok);
    QCOMPARE(w->failureReason(), Reason::HttpStatus);
    QCOMPARE(w->httpStatus, long(status));
    QCOMPARE(w->retryAfterSeconds(), qint64(retryAfter));
    // An HTTP error, 416 included, says nothing about whether the server ignores ranges, so this
    // flag must stay clear.
    QVERIFY(!w->rangeNotHonored);
    QCOMPARE(QFileInfo(part).size(), 0);
}

// Cookies and custom headers may follow a redirect within the same origin but not to another host,
// where they would hand a login to a stranger.
void TestWorker::redirectCredentials_data()
{
    QTest::addColumn<bool>("crossHost");
    QTest::newRow("same origin") << false;
    QTest::newRow("another host") << true;
}

// Follows one redirect and compares the headers the server saw on both hops.
void TestWorker::redirectCredentials()
{
    QFETCH(bool, crossHost);

    server.setResource("/target.bin", generated(70000, 6));
    Resource hop;
    // The redirect carries a body of its own, so that there is something which could wrongly end
    // up in the file.
    hop.content = QByteArray("<html>moved</html>");
    // The cross-host row reaches the same test server under the name "localhost". It counts as
    // another host for the worker, yet both requests are logged in one place.
    hop.redirectTo = crossHost ? server.urlBytes("/target.bin", "localhost") : QByteArray("/target.bin");
    server.setResource("/start", hop);

    // The headers are passed as one JSON object. The "__dm_page_url" entry is for internal use and
    // must not go out as a header.
    const QString headers = QString::fromUtf8(R"({"User-Agent":"WorkerTest/1","Referer":"http://ref.test/page","X-Token":"t0ken","__dm_page_url":"http://x/"})");
    const QString part = path(QStringLiteral("target.bin.part"));
    DownloadWorker *w = makeWorker(0, server.url("/start"), part, 0, 0, 0, QString(), QStringLiteral("sid=42"),
                                   headers);
    add(w);
    QVERIFY(waitFinished(0));
    QVERIFY2(rec->finishOf(0)->ok, qPrintable(rec->finishOf(0)->error));
    QCOMPARE(w->redirectCount(), 1);
    // The redirect's own body never reaches the file.
    QCOMPARE(testutil::fileSha256(part), testutil::generatedSha256(70000, 6));

    const auto first = server.requests("/start");
    const auto second = server.requests("/target.bin");
    QCOMPARE(first.size(), 1);
    QCOMPARE(second.size(), 1);
    QCOMPARE(first.first().header("Cookie"), QByteArray("sid=42"));
    QCOMPARE(first.first().header("X-Token"), QByteArray("t0ken"));
    QCOMPARE(second.first().header("Cookie"), crossHost ? QByteArray() : QByteArray("sid=42"));
    QCOMPARE(second.first().header("X-Token"), crossHost ? QByteArray() : QByteArray("t0ken"));
    // The user agent and referer go everywhere, as a browser's would.
    QCOMPARE(second.first().header("User-Agent"), QByteArray("WorkerTest/1"));
    QCOMPARE(second.first().header("Referer"), QByteArray("http://ref.test/page"));
    // This is checked on the second request, the one made after the redirect.
    QVERIFY(!second.first().hasHeader("__dm_page_url"));
}

// For the loop, the first request is followed by kMaxRedirects more before the worker gives up,
// hence the + 1. A redirect to ftp is refused after the single HTTP request that delivered it.
void TestWorker::redirectFailures_data()
{
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<int>("reason");
    QTest::addColumn<int>("requests");

    QTest::newRow("to another protocol") << QByteArray("ftp://127.0.0.1/file.bin") << int(Reason::BadUrl) << 1;
    QTest::newRow("loop") << QByteArray("/loop") << int(Reason::TooManyRedirects) << kMaxRedirects + 1;
}

// The resource is served at "/loop", so the row with that location redirects to itself.
void TestWorker::redirectFailures()
{
    QFETCH(QByteArray, location);
    QFETCH(int, reason);
    QFETCH(int, requests);

    Resource hop;
    hop.redirectTo = location;
    server.setResource("/loop", hop);
    const QString part = path(QStringLiteral("loop.part"));
    DownloadWorker *w = makeWorker(0, server.url("/loop"), part, 0, 0);
    add(w);
    QVERIFY(waitFinished(0));
    QVERIFY(!rec->finishOf(0)->ok);
    QCOMPARE(int(w->failureReason()), reason);
    QCOMPARE(server.requestCount("/loop"), requests);
    QCOMPARE(QFileInfo(part).size(), 0);
}

// Cases where the part file can't or mustn't be opened. Links are refused even when their target
// could be written, because a write through one would land outside the download folder.
void TestWorker::localFileErrors_data()
{
    QTest::addColumn<QString>("relativePath");
    // What is put at the path first: a link ("dangling", "file", "folder": where it points) or
    // a pipe; nothing when empty.
    QTest::addColumn<QString>("planted");
    QTest::newRow("missing folder") << QStringLiteral("no/such/folder/file.part") << QString();
    QTest::newRow("a file where the folder should be") << QStringLiteral("blocker/file.part") << QString();
    QTest::newRow("dangling link") << QStringLiteral("file.part") << QStringLiteral("dangling");
    QTest::newRow("link to a file") << QStringLiteral("file.part") << QStringLiteral("file");
    QTest::newRow("link to a folder") << QStringLiteral("file.part") << QStringLiteral("folder");
    QTest::newRow("pipe") << QStringLiteral("file.part") << QStringLiteral("pipe");
}

// Plants an obstacle at the part file's path and expects the worker to fail before it contacts the
// server, leaving whatever the obstacle points to untouched.
void TestWorker::localFileErrors()
{
    QFETCH(QString, relativePath);
    QFETCH(QString, planted);
    // A plain file named "blocker" makes "blocker/file.part" a path whose parent is not a folder.
    QVERIFY(testutil::writeFile(path(QStringLiteral("blocker")), "x"));
    // Link targets live in a separate folder, so listing it afterwards shows whether anything was
    // created through a link.
    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    const QString victim = outside.filePath(QStringLiteral("victim"));
    // For "dangling" nothing is created here. The link then points to a missing file, which an
    // ordinary open for writing would create.
    if (planted == QLatin1String("file"))
        QVERIFY(testutil::writeFile(victim, "victim"));
    else if (planted == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(victim));
    // Opening a pipe for writing normally blocks until someone reads from it, which would stall
    // the transfer thread and all its workers. The finish arriving in time shows that this doesn't
    // happen.
    if (planted == QLatin1String("pipe"))
        QCOMPARE(::mkfifo(QFile::encodeName(path(relativePath)).constData(), 0600), 0);
    else if (!planted.isEmpty())
        QVERIFY(QFile::link(victim, path(relativePath)));

    server.setResource("/local.bin", generated(1000));
    DownloadWorker *w = makeWorker(0, server.url("/local.bin"), path(relativePath), 0, 0);
    add(w);
    QVERIFY(waitFinished(0));
    QCOMPARE(rec->finishOf(0)->ok, false);
    // The signal carries this one text for all of these cases. The real cause is told by
    // failureReason() in the next check.
    QCOMPARE(rec->finishOf(0)->error, QStringLiteral("Failed to initialize CURL easy handle"));
    QCOMPARE(w->failureReason(), Reason::LocalFile);
    // The local file comes first: no request is sent for data that would have nowhere to go.
    QCOMPARE(server.requestCount("/local.bin"), 0);
    QCOMPARE(active.load(), 0);
    // Nothing was made or written where a link points.
    QCOMPARE(QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(QLatin1Char('|')),
             planted == QLatin1String("file") || planted == QLatin1String("folder") ? QStringLiteral("victim")
                                                                                     : QString());
    if (planted == QLatin1String("file"))
        QCOMPARE(testutil::readFile(victim), QByteArray("victim"));
}

// Covers a worker that is removed before its transfer began. It must still report a finish and
// leave the active counter, or the engine would wait for it forever.
void TestWorker::removedBeforeStart()
{
    // A thread that has not started yet takes both lists in one go.
    thread.reset();
    thread = std::make_unique<DownloadMultiThread>();
    // The connection made in init() went away with the old thread object, so the new one needs its
    // own.
    connect(thread.get(), &DownloadMultiThread::workerFinished, rec.get(), &Recorder::onFinished);
    server.setResource("/never.bin", generated(1000));
    const QString part = path(QStringLiteral("never.part"));
    DownloadWorker *w = makeWorker(3, server.url("/never.bin"), part, 0, 0);
    add(w);
    thread->removeWorker(w);
    thread->start();
    QVERIFY(waitFinished(3));
    QCOMPARE(rec->finishOf(3)->ok, false);
    QCOMPARE(rec->finishOf(3)->error, QStringLiteral("paused"));
    QCOMPARE(w->failureReason(), Reason::Stopped);
    // The part file must not even be created for a worker that never ran.
    QVERIFY(!QFileInfo::exists(part));
    QCOMPARE(server.requestCount("/never.bin"), 0);
    QCOMPARE(active.load(), 0);
}

// Two ways to end a running transfer: pausing together with removal from the thread, and the stop
// flag alone, which the transfer has to notice by itself.
void TestWorker::pauseAndStop_data()
{
    QTest::addColumn<bool>("pause");
    QTest::addColumn<bool>("remove");
    QTest::newRow("pause and remove") << true << true;
    QTest::newRow("stop flag alone") << false << false;
}

// Interrupts a transfer in the middle and checks that the count is exact, since a resume starts
// from it.
void TestWorker::pauseAndStop()
{
    QFETCH(bool, pause);
    QFETCH(bool, remove);

    Resource r = generated(4 * MiB, 8);
    // At 200 KiB/s the 4 MiB would take about 20 seconds, so the transfer is certainly still
    // running when it is interrupted.
    r.rateLimit = 200 * 1024;
    server.setResource("/slow.bin", r);
    const QString part = path(QStringLiteral("slow.part"));
    const qint64 start = 100000;
    const qint64 initial = 4000;
    DownloadWorker *w = makeWorker(0, server.url("/slow.bin"), part, start, 4 * MiB - 1, initial);
    add(w);
    // Waits until progress is above the initial 4000, that is until new bytes have been counted.
    // Interrupting earlier could leave nothing to compare.
    QVERIFY(QTest::qWaitFor([&] { return rec->lastProgress.value(0) > initial; }, kWaitMs));
    if (pause)
        w->requestPause();
    else
        w->requestStop();
    if (remove)
        thread->removeWorker(w);
    QVERIFY(waitFinished(0));

    const Recorder::Finish *f = rec->finishOf(0);
    QVERIFY(!f->ok);
    // With removal there are two valid texts, depending on whether the thread handles the removal
    // or the transfer's callback sees the flag first.
    QVERIFY2(f->error == QStringLiteral("paused") || f->error == abortText(), qPrintable(f->error));
    // Without removal the callback is the one thing that ends the transfer, so the text must be
    // libcurl's.
    if (!remove)
        QCOMPARE(f->error, abortText());
    QCOMPARE(w->failureReason(), Reason::Stopped);

    // Exactly the bytes in the file are counted and reported.
    const qint64 written = w->writtenThisRun();
    QVERIFY(written > 0);
    // The file ends exactly at the last counted byte. A longer file would mean uncounted data, a
    // shorter one a hole after resuming.
    QCOMPARE(QFileInfo(part).size(), start + written);
    QCOMPARE(readSlice(part, start, written), testutil::generatedBytes(start, written, 8));
    QCOMPARE(rec->lastProgress.value(0), initial + written);
    QCOMPARE(w->writtenCount(), initial + written);
    QCOMPARE(active.load(), 0);
}

// The lower of the limits that are set, divided by the running workers. 1000 and 400 over four
// workers give 400 / 4 = 100, and a limit of 0 is left out of the comparison.
void TestWorker::capShares_data()
{
    QTest::addColumn<qint64>("global");
    QTest::addColumn<qint64>("task");
    QTest::addColumn<int>("divisor");
    QTest::addColumn<qint64>("cap");

    QTest::newRow("no limit") << 0LL << 0LL << 4 << 0LL;
    QTest::newRow("global over four workers") << 1000LL << 0LL << 4 << 250LL;
    QTest::newRow("task limit is lower") << 1000LL << 400LL << 4 << 100LL;
    QTest::newRow("global limit is lower") << 300LL << 4000LL << 3 << 100LL;
    QTest::newRow("task limit alone") << 0LL << 900LL << 3 << 300LL;
    // 3 / 8 rounds down to 0, which would mean "no limit". The share is raised to 1 so that a very
    // small limit stays a limit.
    QTest::newRow("limit below worker count") << 3LL << 0LL << 8 << 1LL;
    // Guards the division: a divisor of 0 is treated as 1.
    QTest::newRow("no running worker counts as one") << 1000LL << 0LL << 0 << 1000LL;
}

// Both functions are static and depend on their arguments alone, so this needs no transfer.
void TestWorker::capShares()
{
    QFETCH(qint64, global);
    QFETCH(qint64, task);
    QFETCH(int, divisor);
    QFETCH(qint64, cap);
    QCOMPARE(DownloadWorker::perWorkerCap(global, task, divisor), cap);
    // The low-speed abort stays at 1 KiB/s only while a capped worker can exceed it easily.
    const long low = DownloadWorker::lowSpeedLimitFor(cap);
    if (cap == 0)
        QCOMPARE(low, DownloadWorker::kLowSpeedLimit);
    else
        QVERIFY(low == 0 || low * 4 <= cap);
}

// Changes the limits and the worker count during one transfer and waits for the worker to pick up
// each change without a restart.
void TestWorker::capsFollowChanges()
{
    Resource r = generated(2 * MiB, 9);
    // At 50 KiB/s the 2 MiB last about 40 seconds, long enough for all the changes below.
    r.rateLimit = 50 * 1024;
    server.setResource("/capped.bin", r);
    globalLimit = 1000;
    active = 3; // three other workers of the task run (counted by the engine)
    DownloadWorker *w = makeWorker(0, server.url("/capped.bin"), path(QStringLiteral("capped.part")), 0, 0);
    add(w); // four running workers now
    // The share is 1000 / 4 = 250. The new value shows up with some delay, so these checks poll
    // until it does.
    QTRY_COMPARE_WITH_TIMEOUT(w->currentRecvLimit(), 250LL, kWaitMs);
    // At 250 B/s the worker can't reach the usual low-speed limit, so the abort must already be
    // off when the cap is in place.
    QCOMPARE(w->currentLowSpeedLimit(), 0L);

    // The task limit is now the lower one: 400 / 4 = 100.
    taskLimit = 400;
    QTRY_COMPARE_WITH_TIMEOUT(w->currentRecvLimit(), 100LL, kWaitMs);

    active.fetch_sub(3); // the others ended: this worker alone shares the limits
    // With one worker left the divisor is 1, so it gets the full 400. The task limit still
    // applies, not the global 1000.
    QTRY_COMPARE_WITH_TIMEOUT(w->currentRecvLimit(), 400LL, kWaitMs);

    globalLimit = 0;
    taskLimit = 0;
    QTRY_COMPARE_WITH_TIMEOUT(w->currentRecvLimit(), 0LL, kWaitMs);
    // Lifting the cap must also bring back the low-speed abort, or a stalled transfer would no
    // longer be noticed.
    QTRY_COMPARE_WITH_TIMEOUT(w->currentLowSpeedLimit(), DownloadWorker::kLowSpeedLimit, kWaitMs);
    // Stops the slow transfer instead of waiting for its end, which would take far longer than the
    // test needs.
    w->requestStop();
    QVERIFY(waitFinished(0));
}

// The link runs at the same 600 B/s in both rows, below the usual limit of 1 KiB/s. With a cap of
// 700 this speed is to be expected and the transfer must finish. Without a cap it counts as
// stalled.
void TestWorker::capsNeverTripLowSpeedAbort_data()
{
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<bool>("expectOk");
    QTest::newRow("capped below the low-speed limit") << 700LL << true;
    QTest::newRow("uncapped and slower than the limit") << 0LL << false;
}

// Uses real time: the transfer has to last longer than the low-speed window for the abort to have
// a chance to fire.
void TestWorker::capsNeverTripLowSpeedAbort()
{
    QFETCH(qint64, cap);
    QFETCH(bool, expectOk);

    // A 2 s window and a link at 600 B/s: the transfer lasts about 5 s.
    DownloadWorker::setLowSpeedWindowSeconds(2);
    Resource r = generated(3000, 10);
    r.rateLimit = 600;
    server.setResource("/trickle.bin", r);
    // Set before the worker is added, so that the cap holds from the start of the transfer.
    globalLimit = cap;
    const QString part = path(QStringLiteral("trickle.part"));
    DownloadWorker *w = makeWorker(0, server.url("/trickle.bin"), part, 0, 0);
    add(w);
    QVERIFY(waitFinished(0));
    const Recorder::Finish *f = rec->finishOf(0);
    QCOMPARE(f->ok, expectOk);
    if (expectOk) {
        QCOMPARE(testutil::fileSha256(part), testutil::generatedSha256(3000, 10));
    } else {
        // libcurl reports a low-speed abort as a timeout, and the worker passes that on as a
        // network failure, not as a stop.
        QCOMPARE(f->error, QString::fromLocal8Bit(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)));
        QCOMPARE(w->failureReason(), Reason::Network);
    }
}

// The filler leaves about 1 MiB free for a 2 MiB range, and about 512 KiB for a 600 KiB answer.
void TestWorker::diskFullCountsOnlyWrittenBytes_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("openEnded");
    QTest::addColumn<qint64>("filler");

    // A 4 MiB disk: the range outgrows what is free mid-transfer; the small open-ended answer
    // arrives whole and its last buffered bytes find no room.
    QTest::newRow("closed range") << 2 * MiB << false << 3 * MiB;
    QTest::newRow("open-ended small answer") << 600 * 1024LL << true << 7 * MiB / 2;
}

// Fills a small disk during a transfer, checks that the count covers just what was stored, then
// frees space and resumes from that count.
void TestWorker::diskFullCountsOnlyWrittenBytes()
{
    QFETCH(qint64, size);
    QFETCH(bool, openEnded);
    QFETCH(qint64, filler);

    // Mounting a tmpfs may not be possible on the machine, in which case the test is skipped and
    // not failed.
    testutil::ScopedTmpfs disk(4 * MiB);
    if (!disk.isMounted())
        QSKIP(qPrintable(disk.errorString()));

    server.setResource("/big.bin", generated(size, 11));
    const QString fillerPath = disk.path() + QStringLiteral("/filler");
    QVERIFY(testutil::writeGeneratedFile(fillerPath, filler));
    const QString part = disk.path() + QStringLiteral("/big.part");

    DownloadWorker *w = makeWorker(0, server.url("/big.bin"), part, 0, openEnded ? 0 : size - 1);
    add(w);
    QVERIFY(waitFinished(0));
    QVERIFY(!rec->finishOf(0)->ok);
    QCOMPARE(w->failureReason(), Reason::DiskFull);
    // The disk-full signal is separate from the finish and may be delivered after it, so it is
    // waited for.
    QTRY_COMPARE_WITH_TIMEOUT(rec->diskFulls, 1, testutil::kEventTimeoutMs);

    // What was counted is exactly what reached the disk, no hole for a retry to skip.
    const qint64 written = w->writtenThisRun();
    QVERIFY(written > 0);
    // Some bytes fit and some did not. Equal to size would mean that the disk never filled, and
    // the test would prove nothing.
    QVERIFY(written < size);
    QCOMPARE(QFileInfo(part).size(), written);
    QCOMPARE(rec->lastProgress.value(0), written);
    QCOMPARE(w->writtenCount(), written);
    QCOMPARE(readSlice(part, 0, written), testutil::generatedBytes(0, written, 11));

    // Space freed, the retry continues from the counted bytes to a correct file.
    QVERIFY(QFile::remove(fillerPath));
    // The range begins at byte 0, so the counted bytes are both the new start and the initial
    // count. An open-ended range stays open in the retry.
    DownloadWorker *retry = makeWorker(1, server.url("/big.bin"), part, written, openEnded ? 0 : size - 1, written);
    add(retry);
    QVERIFY(waitFinished(1));
    QVERIFY2(rec->finishOf(1)->ok, qPrintable(rec->finishOf(1)->error));
    QCOMPARE(testutil::fileSha256(part), testutil::generatedSha256(size, 11));
    // The earlier bytes are included, so the count reaches the full size although the retry
    // fetched just the rest.
    QCOMPARE(retry->writtenCount(), size);
    thread.reset(); // nothing may hold the file when the tmpfs goes
}

// Repeats the basic case against a server that shares no code with the test server, so a
// misreading of HTTP common to worker and test server would show up here.
void TestWorker::realNginx()
{
    if (!NginxFixture::isAvailable())
        QSKIP("nginx is not installed");
    QTemporaryDir served;
    QVERIFY(served.isValid());
    const qint64 size = 3 * MiB + 77;
    QVERIFY(testutil::writeGeneratedFile(served.filePath(QStringLiteral("n.bin")), size, 12));
    NginxFixture nginx(served.path());
    QVERIFY2(nginx.start(), qPrintable(nginx.errorString()));

    const QString part = path(QStringLiteral("n.part"));
    const QUrl url = nginx.url(NginxFixture::Location::Plain, QStringLiteral("n.bin"));
    // The size is odd: the first worker takes 1572902 bytes and the second 1572903, which together
    // make 3145805.
    const qint64 half = size / 2;
    add(makeWorker(0, url, part, 0, half - 1));
    add(makeWorker(1, url, part, half, size - 1));
    QVERIFY(QTest::qWaitFor([&] { return rec->finishes.size() == 2; }, kWaitMs));
    QVERIFY2(rec->finishOf(0)->ok, qPrintable(rec->finishOf(0)->error));
    QVERIFY2(rec->finishOf(1)->ok, qPrintable(rec->finishOf(1)->error));
    QCOMPARE(testutil::fileSha256(part), testutil::generatedSha256(size, 12));
    // Two log entries for two workers: each range was fetched with a single request.
    QCOMPARE(nginx.accessLog("/plain/n.bin").size(), 2);
}

// Runs the tests with a QCoreApplication, which provides the event loop for queued signals without
// needing a display. The include below it is required because classes with Q_OBJECT are defined in
// this source file.
QTEST_GUILESS_MAIN(TestWorker)
#include "tst_worker.moc"
