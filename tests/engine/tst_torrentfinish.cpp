// How a torrent task ends Completed, against a real seeding libtorrent session on 127.0.0.1:
// a torrent of many files is Completed while the helper thread that hands torrents to
// libtorrent is held by another torrent joining, and a torrent libtorrent counts as finished
// without a file the task's choice wants is handed that choice again and fetches the file.

#include "downloadengine.h"
#include "enginetestutil.h"
#include "httpjob.h"
#include "testowner.h"
#include "testutil.h"
#include "torrentsession.h"
#include "torrenttestutil.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <memory>
#include <mutex>
#include <condition_variable>

class DownloadEngineTestAccess
{
public:
    static bool attached(const DownloadEngine *engine, qint64 id)
    {
        const TorrentJob *tj = engine->torrentJob(id);
        return tj && tj->attached && tj->handle.is_valid();
    }
    static bool joining(const DownloadEngine *engine, qint64 id)
    {
        const TorrentJob *tj = engine->torrentJob(id);
        return tj && tj->joining.has_value();
    }
    // The helper threads that hand torrents of many files to libtorrent's thread (and write
    // their metadata beside their rows).
    static QThreadPool &handOvers(DownloadEngine *engine) { return engine->torrent->handOvers; }
    static lt::torrent_handle handle(const DownloadEngine *engine, qint64 id) { return engine->torrentJob(id)->handle; }
};

using Access = DownloadEngineTestAccess;

namespace {

using enginetest::EngineFixture;
using enginetest::finishedEvent;
using enginetest::MadeTorrent;
using enginetest::TorrentSeeder;

constexpr int kTimeoutMs = testutil::kEventTimeoutMs;
// A finished torrent of a few hundred files is Completed well within this, however busy the
// machine: its files are synced, nothing else is waited for.
constexpr int kCompletionBoundMs = 30000;

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Holds every thread of a pool until it is opened.
class PoolGate
{
public:
    void close(QThreadPool &pool)
    {
        for (int k = 0; k < pool.maxThreadCount(); ++k) {
            pool.start([this] {
                std::unique_lock<std::mutex> lock(m_mutex);
                ++m_held;
                m_changed.notify_all();
                m_changed.wait(lock, [this] { return m_open; });
            });
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_held == pool.maxThreadCount(); });
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    ~PoolGate() { open(); }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_held = 0;
    bool m_open = false;
};

} // namespace

class TorrentFinishTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void manyFilesCompleteWhileAnotherJoins();
    void finishedWithoutAWantedFileTakesTheChoiceAgain();

private:
    MadeTorrent seeded(const QString &rootName, const QList<std::pair<QString, qint64>> &files);
    bool connect(qint64 id) { return seeder->connectTo(*f.engine, id); }
    bool finished(qint64 id) const { return f.owner->count(finishedEvent(id, true)) >= 1; }

    EngineFixture f;
    std::unique_ptr<TorrentSeeder> seeder;
    QString sourceDir;
    QString downloadDir;
    int made = 0;
};

void TorrentFinishTest::init()
{
    QVERIFY(f.setUpEngine());
    f.engine->setTorrentLoopbackOnly(true);
    f.engine->setProgressTickInterval(50);
    f.engine->setTorrentSupportEnabled(true);
    QVERIFY(f.engine->torrentSupportEnabled());
    seeder = std::make_unique<TorrentSeeder>();
    sourceDir = f.dir->filePath(QStringLiteral("source"));
    downloadDir = f.dir->filePath(QStringLiteral("downloads"));
    QDir().mkpath(sourceDir);
}

void TorrentFinishTest::cleanup()
{
    f.tearDownEngine();
    seeder.reset();
}

MadeTorrent TorrentFinishTest::seeded(const QString &rootName, const QList<std::pair<QString, qint64>> &files)
{
    const QString torrentPath = f.dir->filePath(QStringLiteral("t%1.torrent").arg(++made));
    MadeTorrent torrent = enginetest::makeTorrent(sourceDir, torrentPath, rootName, files);
    seeder->seed(torrent);
    return torrent;
}

// A finished torrent's files are synced on threads of their own: a torrent of many files is
// Completed while every thread that hands torrents to libtorrent is held by another joining.
void TorrentFinishTest::manyFilesCompleteWhileAnotherJoins()
{
    QList<std::pair<QString, qint64>> files;
    for (int i = 0; i < 400; ++i)
        files.append({QStringLiteral("d%1/f%2.bin").arg(i / 100).arg(i), 1024 + i});
    const MadeTorrent many = seeded(QStringLiteral("many"), files);
    const qint64 id = f.engine->addTorrentTask(many.torrentPath, downloadDir, true, {}, false, false, nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(Access::attached(f.engine, id), kTimeoutMs);

    // Another torrent is handed over while every hand-over thread is held.
    PoolGate gate;
    gate.close(Access::handOvers(f.engine));
    f.engine->setFilesJoinedAside(1);
    const MadeTorrent other = seeded(QStringLiteral("other"), {{QStringLiteral("a.bin"), 40000},
                                                              {QStringLiteral("b.bin"), 40000}});
    const qint64 joining = f.engine->addTorrentTask(other.torrentPath, downloadDir, true, {}, false, false, nullptr);
    QVERIFY(Access::joining(f.engine, joining));

    QVERIFY(connect(id));
    QTRY_VERIFY_WITH_TIMEOUT(Access::handle(f.engine, id).status(lt::status_flags_t{}).is_finished, kTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(finished(id), kCompletionBoundMs);
    QCOMPARE(f.engine->taskById(id)->status, int(DownloadTask::Completed));
    QVERIFY(Access::joining(f.engine, joining));
    const QDir root(QDir(downloadDir).filePath(QStringLiteral("many")));
    for (const int i : {0, 199, 399}) {
        const QString path = QStringLiteral("d%1/f%2.bin").arg(i / 100).arg(i);
        QCOMPARE(fileBytes(root.filePath(path)), many.content(QStringLiteral("many/") + path));
    }

    // Let go, the other joins and completes too.
    gate.open();
    QTRY_VERIFY_WITH_TIMEOUT(Access::attached(f.engine, joining), kTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT((connect(joining), finished(joining)), kTimeoutMs);
}

// libtorrent may hold a choice other than the task's (a change it never confirmed): counting the
// torrent finished without a file the task wants, it is handed the task's choice again.
void TorrentFinishTest::finishedWithoutAWantedFileTakesTheChoiceAgain()
{
    // The files are f0, a pad, f1, a pad, f2; the task wants all three.
    const MadeTorrent torrent = seeded(QStringLiteral("again"), {{QStringLiteral("f0.bin"), 40000},
                                                                 {QStringLiteral("f1.bin"), 40007},
                                                                 {QStringLiteral("f2.bin"), 40014}});
    const qint64 id = f.engine->addTorrentTask(torrent.torrentPath, downloadDir, true, {4, 0, 4, 0, 4}, false, false,
                                               nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(Access::attached(f.engine, id), kTimeoutMs);
    // libtorrent alone skips f1.
    const lt::torrent_handle handle = Access::handle(f.engine, id);
    handle.file_priority(lt::file_index_t(2), lt::dont_download);
    QTRY_COMPARE_WITH_TIMEOUT(handle.file_priority(lt::file_index_t(2)), lt::dont_download, kTimeoutMs);

    QVERIFY(connect(id));
    // Finished as libtorrent sees it once f0 and f2 are sent; handed the choice again, it
    // fetches f1 (a finished torrent lets its seed go: the seed is offered again).
    QTRY_VERIFY_WITH_TIMEOUT(seeder->uploaded(torrent) >= 80014, kTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT((connect(id), finished(id)), kCompletionBoundMs);
    const QDir root(QDir(downloadDir).filePath(QStringLiteral("again")));
    for (const QString &name : {QStringLiteral("f0.bin"), QStringLiteral("f1.bin"), QStringLiteral("f2.bin")})
        QCOMPARE(fileBytes(root.filePath(name)), torrent.content(QStringLiteral("again/") + name));
}

QTEST_GUILESS_MAIN(TorrentFinishTest)
#include "tst_torrentfinish.moc"
