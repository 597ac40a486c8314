// One version per file, wherever the answers come from: a place that starts redirecting to a
// stale mirror, a mirror whose bytes were written before the sidecar named it, validators the
// server sends with GET only, mirrors that alternate behind one address, mirrors of another
// file or of a shorter one, and a strong ETag that is new on every answer. Each runs with one
// and with eight connections, in one run and after a kill (or a restart) and a resume, through
// the real engine and the loopback HTTP server; every row ends in the same check.

#include "downloadengine.h"
#include "downloadtask.h"
#include "enginetestutil.h"
#include "platform.h"
#include "sessionmeta.h"
#include "testhttpserver.h"
#include "testowner.h"
#include "testutil.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <memory>

namespace {

constexpr qint64 kKiB = 1024;
constexpr qint64 kMiB = 1024 * kKiB;
constexpr qint64 kSize = 12 * kMiB;
constexpr int kTimeoutMs = 120000;
// Retries back off in units of this many milliseconds instead of seconds.
constexpr int kRetryUnitMs = 5;

constexpr quint64 kV0 = 70; // a stale version
constexpr quint64 kV1 = 71; // the version the link announces
constexpr quint64 kV2 = 72; // the next version, or another file of the same size
const QByteArray kEtag1 = "\"v1\"";
const QByteArray kDated1 = "Tue, 08 Dec 2026 10:00:00 GMT";

enum Scenario {
    PlaceMovesToStale,   // the place answers its first GET, then redirects every GET to a stale mirror
    UnrecordedMirror,    // a stale mirror's bytes are on disk, the sidecar does not name it
    ValidatorsOnGetOnly, // HEAD carries no validator; the file changes to v2
    AlternatingMirrors,  // v0 without validators and v1 answer in turn behind one address
    OtherFileAndShorter, // mirrors of another file (own ETag, honours If-Range) and of a shorter one
    EtagPerAnswer,       // a strong ETag new on every answer over the same bytes
};

enum Road { OneRun, AfterKill };


// A file of the version `seed` with the validators given (none when empty); `ifRange` false:
// If-Range is not looked at.
TestHttpServer::Resource version(quint64 seed, const QByteArray &etag = {}, const QByteArray &dated = {},
                                 bool ifRange = true, qint64 size = kSize)
{
    TestHttpServer::Resource r;
    r.generatedSize = size;
    r.seed = seed;
    r.etag = etag;
    r.lastModified = dated;
    r.honourIfRange = ifRange;
    return r;
}

} // namespace

Q_DECLARE_METATYPE(Scenario)
Q_DECLARE_METATYPE(Road)

class TestOneVersion : public QObject, public enginetest::EngineFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void oneVersionPerFile_data();
    void oneVersionPerFile();

private:
    std::unique_ptr<DownloadTask> stored(qint64 id) { return std::unique_ptr<DownloadTask>(owner->stored(id)); }
    // A paused download of `size` bytes as a killed run leaves it: `ranges` ranges, each with
    // its first half on disk in the version `seed`, fetched from `place` (recorded in the
    // sidecar) under the validators given; the stored row points at `url`.
    qint64 storePartial(const QString &url, int ranges, quint64 seed, const QByteArray &etag,
                        const QByteArray &dated, const QString &place, bool tied);
    // The balancer of `paths` behind `link`: it answers HEAD with the first version's
    // validators and sends each GET to the next path.
    void balance(const QByteArray &link, const QList<QByteArray> &paths);

    std::unique_ptr<TestHttpServer> server;
};

void TestOneVersion::initTestCase()
{
    DownloadEngine::setRetryBaseIntervalMs(kRetryUnitMs);
}

void TestOneVersion::init()
{
    QVERIFY(setUpEngine());
    server = std::make_unique<TestHttpServer>();
    QVERIFY(server->start());
}

void TestOneVersion::cleanup()
{
    tearDownEngine();
    server.reset();
    platform::setMountIdSource({});
    platform::setLocalBlockDeviceSource({});
}

qint64 TestOneVersion::storePartial(const QString &url, int ranges, quint64 seed, const QByteArray &etag,
                                    const QByteArray &dated, const QString &place, bool tied)
{
    DownloadTask task;
    task.id = engine->allocateTaskId();
    task.url = url;
    task.filename = QStringLiteral("f.bin");
    task.savePath = dir->path();
    task.status = DownloadTask::Paused;
    task.totalBytes = kSize;
    task.supportsRanges = true;
    task.segmentCount = ranges;
    task.httpValidator = QString::fromLatin1(!etag.isEmpty() ? etag : dated);
    task.httpLastModified = QString::fromLatin1(dated);
    task.httpSource = place;
    task.httpSourceTied = tied;
    QFile part(task.fullPath() + QStringLiteral(".part"));
    if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate) || !part.resize(kSize))
        return 0;
    const qint64 chunk = kSize / ranges;
    for (int k = 0; k < ranges; ++k) {
        Segment *segment = enginetest::makeSegment(k * chunk, k == ranges - 1 ? kSize - 1 : (k + 1) * chunk - 1,
                                                   chunk / 2);
        task.segments.append(segment);
        part.seek(segment->start);
        part.write(testutil::generatedBytes(segment->start, chunk / 2, seed));
    }
    part.close();
    task.downloadedBytes = ranges * (chunk / 2);
    owner->store(task);
    return saveSessionMeta(task, {}) ? task.id : 0;
}

void TestOneVersion::balance(const QByteArray &link, const QList<QByteArray> &paths)
{
    TestHttpServer::Resource r = version(kV1, kEtag1, kDated1);
    r.balanceTo = paths;
    server->setResource(link, r);
}

void TestOneVersion::oneVersionPerFile_data()
{
    QTest::addColumn<Scenario>("scenario");
    QTest::addColumn<int>("connections");
    QTest::addColumn<Road>("road");
    QTest::addColumn<bool>("mustComplete");

    const struct {
        const char *name;
        Scenario scenario;
        bool oneRun;         // the road exists in one run
        bool completesInOne; // a download of one run must complete
        bool completesAfter; // and one after a kill and a resume
    } setups[] = {
        {"place redirects to a stale mirror", PlaceMovesToStale, true, false, false},
        {"stale mirror's bytes unrecorded in the sidecar", UnrecordedMirror, false, false, false},
        {"validators on GET only, file changed", ValidatorsOnGetOnly, true, true, false},
        {"v0 and v1 in turn behind one address", AlternatingMirrors, true, true, true},
        {"mirrors of another file and of a shorter one", OtherFileAndShorter, true, false, false},
        {"a new ETag on every answer", EtagPerAnswer, true, true, false},
    };
    for (const auto &setup : setups) {
        for (const int connections : {1, 8}) {
            for (const Road road : {OneRun, AfterKill}) {
                if (road == OneRun && !setup.oneRun)
                    continue;
                bool must = road == OneRun ? setup.completesInOne : setup.completesAfter;
                // Eight connections to mirrors that serve the file and others that fail: the
                // place serves every range.
                if (setup.scenario == OtherFileAndShorter && connections == 8 && road == OneRun)
                    must = true;
                QTest::addRow("%s, %d connection%s, %s", setup.name, connections, connections == 1 ? "" : "s",
                              road == OneRun ? "one run" : "after a kill and resume")
                    << setup.scenario << connections << road << must;
            }
        }
    }
}

void TestOneVersion::oneVersionPerFile()
{
    QFETCH(Scenario, scenario);
    QFETCH(int, connections);
    QFETCH(Road, road);
    QFETCH(bool, mustComplete);

    engine->defaultConnections = connections;
    const int ranges = connections == 1 ? 1 : 8;
    const bool resumed = road == AfterKill;
    QList<testutil::GeneratedVersion> served;
    qint64 id = 0;

    switch (scenario) {
    case PlaceMovesToStale: {
        // The link redirects to its place, which answers HEAD and (in one run) its first GET,
        // then sends every GET on to the stale mirror.
        TestHttpServer::Resource link;
        link.redirectTo = "/place.bin";
        server->setResource("/link.bin", link);
        // Its only validator is a Last-Modified date, which a range need not carry.
        TestHttpServer::Resource place = version(kV1, {}, kDated1);
        place.redirectTo = "/stale.bin";
        place.servedGetsBeforeRedirect = resumed ? 0 : 1;
        server->setResource("/place.bin", place);
        server->setResource("/stale.bin", version(kV0, {}, {}, false));
        served = {{kSize, kV1}, {kSize, kV0}};
        if (resumed) {
            const QString placeUrl = server->url("/place.bin").toString();
            id = storePartial(placeUrl, ranges, kV1, {}, kDated1, placeUrl, true);
        } else {
            id = engine->addTask(server->url("/link.bin").toString(), QStringLiteral("f.bin"), dir->path());
        }
        break;
    }
    case UnrecordedMirror: {
        // A killed run: the stale mirror became the place and its bytes reached the file and
        // the second file of counts, which names it; the sidecar was last written before.
        if (platform::bootId().isEmpty())
            QSKIP("no boot id on this machine");
        platform::setMountIdSource([](const QString &) { return QByteArray("mount-1"); });
        platform::setLocalBlockDeviceSource([](const QString &) { return true; });
        server->setResource("/current.bin", version(kV1, kEtag1, kDated1));
        server->setResource("/stale.bin", version(kV0, {}, {}, false));
        balance("/balancer.bin", {"/current.bin", "/stale.bin"});
        served = {{kSize, kV1}, {kSize, kV0}};
        id = storePartial(server->url("/balancer.bin").toString(), ranges, kV0, kEtag1, kDated1, QString(), false);
        QVERIFY(id > 0);
        std::unique_ptr<DownloadTask> task = stored(id);
        QVERIFY(task);
        QVERIFY(loadSessionMeta(*task));
        QList<qint64> written;
        for (Segment *segment : std::as_const(task->segments)) {
            written.append(segment->downloaded);
            segment->downloaded = 0;
        }
        QVERIFY(saveSessionMeta(*task, {}));
        task->httpSource = server->url("/stale.bin").toString();
        QVERIFY(testutil::writeFile(writtenNotePath(*task),
                                    writtenNoteJson(*task, written, platform::bootId(), "mount-1")));
        break;
    }
    case ValidatorsOnGetOnly: {
        TestHttpServer::Resource r = version(kV1, kEtag1, {}, false);
        r.validatorsOnGetOnly = true;
        // Every first answer stops after 512 KiB, sent over half a second (and, in one run,
        // breaks at 600 KiB).
        r.rateLimit = 1024 * kKiB;
        r.stallAfterBytes = 512 * kKiB;
        r.stallTimes = ranges;
        if (!resumed) {
            r.closeAfterBytes = 600 * kKiB;
            r.closeTimes = ranges;
        }
        server->setResource("/f.bin", r);
        served = {{kSize, kV1}, {kSize, kV2}};
        id = engine->addTask(server->url("/f.bin").toString(), QStringLiteral("f.bin"), dir->path());
        QTRY_COMPARE_WITH_TIMEOUT(server->stalledResponses(), ranges, kTimeoutMs);
        const QString sidecar = dir->filePath(QStringLiteral("f.bin.part.meta"));
        if (resumed) {
            // The bytes before the stall are in the sidecar; then the program goes, the file
            // changes, and the next program resumes the download.
            QTRY_VERIFY_WITH_TIMEOUT(enginetest::recordedBytes(sidecar, "downloaded") >= ranges * 256 * kKiB,
                                     kTimeoutMs);
            owner->destroyEngine();
            const QJsonObject meta = QJsonDocument::fromJson(testutil::readFile(sidecar)).object();
            QCOMPARE(meta.value(QLatin1String("httpValidator")).toString(), QString::fromLatin1(kEtag1));
        }
        server->updateResource("/f.bin", [](TestHttpServer::Resource &res) {
            res.seed = kV2;
            res.etag = "\"v2\"";
            res.stallAfterBytes = -1;
            res.rateLimit = 0;
        });
        server->releaseStalls();
        if (resumed) {
            engine = owner->createEngine();
            engine->defaultConnections = connections;
            engine->resumeTask(id);
        }
        break;
    }
    case AlternatingMirrors: {
        server->setResource("/v0.bin", version(kV0, {}, {}, false));
        server->setResource("/v1.bin", version(kV1, kEtag1, kDated1));
        TestHttpServer::Resource proxy = version(kV1, kEtag1, kDated1);
        proxy.serveInTurn = {"/v0.bin", "/v1.bin"};
        server->setResource("/f.bin", proxy);
        served = {{kSize, kV1}, {kSize, kV0}};
        const QString url = server->url("/f.bin").toString();
        id = resumed ? storePartial(url, ranges, kV1, kEtag1, kDated1, QString(), false)
                     : engine->addTask(url, QStringLiteral("f.bin"), dir->path());
        break;
    }
    case OtherFileAndShorter: {
        server->setResource("/current.bin", version(kV1, kEtag1, kDated1));
        server->setResource("/other.bin", version(kV2, "\"other\"", "Wed, 09 Dec 2026 10:00:00 GMT"));
        server->setResource("/short.bin", version(kV0, {}, {}, true, kSize / 2));
        balance("/balancer.bin", {"/current.bin", "/other.bin", "/short.bin"});
        served = {{kSize, kV1}, {kSize, kV2}, {kSize / 2, kV0}};
        const QString url = server->url("/balancer.bin").toString();
        id = resumed ? storePartial(url, ranges, kV1, kEtag1, kDated1, server->url("/current.bin").toString(), true)
                     : engine->addTask(url, QStringLiteral("f.bin"), dir->path());
        break;
    }
    case EtagPerAnswer: {
        TestHttpServer::Resource r = version(kV1);
        r.etagPerAnswer = true;
        server->setResource("/f.bin", r);
        served = {{kSize, kV1}};
        const QString url = server->url("/f.bin").toString();
        id = resumed ? storePartial(url, ranges, kV1, "\"e0\"", QByteArray(), QString(), false)
                     : engine->addTask(url, QStringLiteral("f.bin"), dir->path());
        break;
    }
    }
    QVERIFY(id > 0);
    if (resumed && scenario != ValidatorsOnGetOnly)
        engine->resumeTask(id);

    // The one check of every row: a Completed file is byte-equal to one version the server
    // served; a download that did not complete leaves no file under its name.
    const int status = waitRest(id, kTimeoutMs);
    const auto row = stored(id);
    QVERIFY(row);
    const QString target = dir->filePath(QStringLiteral("f.bin"));
    if (status != DownloadTask::Completed) {
        QVERIFY2(!mustComplete, qPrintable(QStringLiteral("status %1: %2").arg(status).arg(row->errorMessage)));
        QVERIFY(status == DownloadTask::Failed || status == DownloadTask::Paused);
        QVERIFY(!QFileInfo::exists(target));
        return;
    }
    QVERIFY2(testutil::isOneOf(target, served), "the file holds bytes of more than one version");
}

QTEST_GUILESS_MAIN(TestOneVersion)
#include "tst_oneversion.moc"
