// Torrent tasks against a real seeding libtorrent session on 127.0.0.1, with torrents made at
// test time (v1+v2 hybrids with pad files): intake from a .torrent or a magnet link, resume
// data across an engine restart, duplicates, removal and re-adding, deleting files, fresh
// copies, file lists, priorities and renaming, torrent errors, metadata arrival, completion.

#include "database.h"
#include "downloadengine.h"
#include "enginetestutil.h"
#include "httpjob.h"
#include "platform.h"
#include "testowner.h"
#include "testutil.h"
#include "torrentparse.h"
#include "torrentsession.h"
#include "torrenttestutil.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QtEndian>
#include <QStringList>
#include <QSignalSpy>
#include <QTest>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/write_resume_data.hpp>
#include <libtorrent/torrent_info.hpp>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <unistd.h>

class DownloadEngineTestAccess
{
public:
    static int pendingRemovals(const DownloadEngine *engine)
    {
        return engine->torrent ? int(engine->torrent->pendingRemovals.size()) : -1;
    }
    static bool handlePaused(const DownloadEngine *engine, qint64 id)
    {
        return bool(engine->torrentJob(id)->handle.flags() & lt::torrent_flags::paused);
    }
    // libtorrent stopped writing the torrent and only uploads (after a failed write).
    static bool writeStopped(const DownloadEngine *engine, qint64 id)
    {
        return bool(engine->torrentJob(id)->handle.flags() & lt::torrent_flags::upload_mode);
    }
    static int downloadLimit(const DownloadEngine *engine, qint64 id)
    {
        return engine->torrentJob(id)->handle.download_limit();
    }
    // Handed to libtorrent's thread and not yet joined.
    static bool joining(const DownloadEngine *engine, qint64 id)
    {
        const TorrentJob *tj = engine->torrentJob(id);
        return tj && tj->joining.has_value();
    }
    static int joinsUnderWay(const DownloadEngine *engine)
    {
        return engine->torrent ? int(engine->torrent->joins.size()) : -1;
    }
    static bool attached(const DownloadEngine *engine, qint64 id)
    {
        const TorrentJob *tj = engine->torrentJob(id);
        return tj && tj->attached && tj->handle.is_valid();
    }
    // libtorrent itself counts the torrent finished (everything it wants is there).
    static bool handleFinished(const DownloadEngine *engine, qint64 id)
    {
        return engine->torrentJob(id)->handle.status(lt::status_flags_t{}).is_finished;
    }
    // libtorrent would have the torrent's resume data saved again.
    static bool handleWantsSave(const DownloadEngine *engine, qint64 id)
    {
        return engine->torrentJob(id)->handle.status(lt::status_flags_t{}).need_save_resume;
    }
    // The helper threads that hand torrents of many files to libtorrent's thread (and write
    // their metadata beside their rows).
    static QThreadPool &handOvers(DownloadEngine *engine) { return engine->torrent->handOvers; }
    static lt::torrent_handle handle(const DownloadEngine *engine, qint64 id) { return engine->torrentJob(id)->handle; }
    static void tick(DownloadEngine *engine) { engine->onTickProgress(); }
    // libtorrent reports a change of a torrent: its wanted bytes done are now `done`.
    static void report(DownloadEngine *engine, qint64 id, qint64 done)
    {
        lt::torrent_status status = engine->torrentJob(id)->handle.status();
        status.total_wanted_done = done;
        engine->torrent->statuses[id] = status;
        engine->torrent->attention.insert(id);
    }
    // Each pass steps at most `count` torrents for reported changes.
    static void limitReportedSteps(DownloadEngine *engine, int count) { engine->reportedStepLimit = count; }
    // An error libtorrent reports for the task's torrent, as the alert pass hands it on: the
    // system's error number, and the file when the error is one file's read or write.
    static void torrentError(DownloadEngine *engine, qint64 id, int code, const QString &file, bool fileAlert)
    {
        DownloadEngine::TorrentDiskError error;
        error.code = code;
        error.cause = QString::fromLocal8Bit(std::strerror(code));
        error.file = file;
        error.fileAlert = fileAlert;
        engine->onTorrentError(id, error);
    }
    // The task is on the tick's list of torrents to look at.
    static bool looked(const DownloadEngine *engine, qint64 id)
    {
        return engine->torrent && engine->torrent->attention.count(id) > 0;
    }
    // Runs the per-torrent step for a task with the given libtorrent state.
    static void stepWithState(DownloadEngine *engine, qint64 id, lt::torrent_status::state_t state)
    {
        HttpJob *job = engine->liveJob(id);
        lt::torrent_status status = engine->torrentJob(id)->handle.status();
        status.state = state;
        engine->torrent->statuses[id] = status;
        engine->tickTorrentTask(*job, 1);
    }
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

// Log lines, for the decisions the engine only logs.
QMutex logMutex;
QStringList logLines;
QtMessageHandler previousHandler = nullptr;

void captureLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker lock(&logMutex);
        logLines << message;
    }
    if (type != QtDebugMsg && previousHandler)
        previousHandler(type, context, message);
}

bool logged(const QString &text)
{
    QMutexLocker lock(&logMutex);
    for (const QString &line : std::as_const(logLines)) {
        if (line.contains(text))
            return true;
    }
    return false;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// 3,000 files of a byte with long names, 100 to a folder: metadata too large to go with every
// save of the resume data.
QList<std::pair<QString, qint64>> largeTorrentFiles()
{
    QList<std::pair<QString, qint64>> files;
    const QString longName(200, QLatin1Char('n'));
    for (int i = 0; i < 3000; ++i)
        files.append({QStringLiteral("d%1/%2-%3.bin").arg(i / 100).arg(longName).arg(i), 1});
    return files;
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

class TorrentTasksTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void downloadsFromSource_data();
    void downloadsFromSource();
    void multiFileHybrid();
    void prioritiesAtCreation();
    void largeTorrentMetadataKeptBesideRow();
    void importReadingServesTheAdd_data();
    void importReadingServesTheAdd();
    void damagedKeptMetadataIsReplaced_data();
    void damagedKeptMetadataIsReplaced();
    void resumeDataAcrossRestart_data();
    void resumeDataAcrossRestart();
    void duplicates_data();
    void duplicates();
    void storedDuplicate();
    void duplicateWithDataGone();
    void removalThenReAdd();
    void removeWithFiles_data();
    void removeWithFiles();
    void forceFresh();
    void supportOffThenOn();
    void pauseThenStartInOneTurn();
    void joiningTorrentTakesWhatChanged_data();
    void joiningTorrentTakesWhatChanged();
    void speedLimitFollowsTheTask();
    void checkingMapsOnlyRunningTasks_data();
    void checkingMapsOnlyRunningTasks();
    void torrentErrorThenResume();
    void diskErrorsStopTheTask_data();
    void diskErrorsStopTheTask();
    void torrentOnAFullDisk_data();
    void torrentOnAFullDisk();
    void completedOnlyOnceKeptOnDisk();
    void manyFilesCompleteWhileAnotherJoins();
    void finishedWithoutAWantedFileTakesTheChoiceAgain();
    void metadataAppliedOnce();
    void oversizedTorrentFile();
    void choiceKeptAcrossRestart_data();
    void choiceKeptAcrossRestart();
    void deselectAllThenSelectAgain();
    void magnetWithoutANameInAnEmptyFolder();
    void renamedPathsStayApart_data();
    void renamedPathsStayApart();
    void namesLoseBidiControls_data();
    void namesLoseBidiControls();
    void filesOutOfTheSession_data();
    void filesOutOfTheSession();
    void idleSeedingTorrentIsNotStepped();
    void reportedTorrentsTakeTurns();
    void seedingTorrentJoinsWithoutSavingAgain();
    void completionIsStoredWithASync();
    void shutdownSavesChangedTorrentsInOneCommit();

private:
    // A single-file or multi-file torrent made in the source folder and seeded.
    MadeTorrent seeded(const QString &rootName, const QList<std::pair<QString, qint64>> &files);
    qint64 add(const QString &source, bool start = true, const QList<int> &priorities = {}, bool forceFresh = false,
               bool *created = nullptr);
    bool connect(qint64 id) { return seeder->connectTo(*f.engine, id); }
    bool finished(qint64 id, int times = 1) const
    {
        return f.owner->count(finishedEvent(id, true)) >= times;
    }
    // Waits for the task's `times`-th good end, reconnecting the seeder meanwhile when asked.
    // A failed end stops the wait at once (a broken road shows in seconds, not at the time-out);
    // endOf() tells what the task ended with.
    bool waitFinished(qint64 id, int times = 1, bool reconnect = false, int timeoutMs = kTimeoutMs)
    {
        const int failedBefore = f.owner->count(finishedEvent(id, false));
        const bool ended = QTest::qWaitFor(
            [&] {
                if (reconnect)
                    connect(id);
                return finished(id, times) || f.owner->count(finishedEvent(id, false)) > failedBefore;
            },
            timeoutMs);
        return ended && finished(id, times);
    }
    QString endOf(qint64 id) const
    {
        const DownloadTask *task = f.engine->taskById(id);
        if (!task)
            return QStringLiteral("task %1 is not live").arg(id);
        return QStringLiteral("task %1 is %2: \"%3\"").arg(id).arg(task->statusString(), task->errorMessage);
    }
    // What lies in the download folder, hidden entries included.
    QStringList downloadEntries() const
    {
        return QDir(downloadDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    // The real (non-pad) file indexes of a torrent task, in order.
    QList<int> fileIndexes(qint64 id) const
    {
        QList<int> indexes;
        for (const QVariant &entry : f.engine->getTorrentFiles(id))
            indexes << entry.toMap().value(QStringLiteral("index")).toInt();
        return indexes;
    }
    bool fileSelected(qint64 id, int index) const
    {
        for (const QVariant &entry : f.engine->getTorrentFiles(id)) {
            if (entry.toMap().value(QStringLiteral("index")).toInt() == index)
                return entry.toMap().value(QStringLiteral("selected")).toBool();
        }
        return false;
    }
    int torrentTaskCount() const
    {
        int n = 0;
        for (const DownloadTask *task : f.engine->liveTasks())
            n += task->isTorrent ? 1 : 0;
        return n;
    }

    EngineFixture f;
    std::unique_ptr<TorrentSeeder> seeder;
    QString sourceDir;
    QString downloadDir;
    int made = 0;
};

void TorrentTasksTest::initTestCase()
{
    previousHandler = qInstallMessageHandler(captureLog);
}

void TorrentTasksTest::init()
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
    QMutexLocker lock(&logMutex);
    logLines.clear();
}

void TorrentTasksTest::cleanup()
{
    f.tearDownEngine();
    seeder.reset();
}

MadeTorrent TorrentTasksTest::seeded(const QString &rootName, const QList<std::pair<QString, qint64>> &files)
{
    const QString torrentPath = f.dir->filePath(QStringLiteral("t%1.torrent").arg(++made));
    MadeTorrent torrent = enginetest::makeTorrent(sourceDir, torrentPath, rootName, files);
    seeder->seed(torrent);
    return torrent;
}

qint64 TorrentTasksTest::add(const QString &source, bool start, const QList<int> &priorities, bool forceFresh,
                             bool *created)
{
    return f.engine->addTorrentTask(source, downloadDir, start, priorities, false, forceFresh, created);
}

void TorrentTasksTest::downloadsFromSource_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("finalName");

    QTest::newRow("torrent file") << "file" << "clip.mkv";
    QTest::newRow("file URL, upper-case scheme") << "fileurl" << "clip.mkv";
    QTest::newRow("magnet with a name") << "magnet-dn" << "Holiday.mkv";
    QTest::newRow("magnet without a name") << "magnet" << "clip.mkv";
    QTest::newRow("hybrid magnet, upper-case scheme") << "MAGNET" << "clip.mkv";
}

void TorrentTasksTest::downloadsFromSource()
{
    QFETCH(QString, kind);
    QFETCH(QString, finalName);
    const MadeTorrent torrent = seeded(QString(), {{QStringLiteral("clip.mkv"), 300000}});

    QString source = torrent.torrentPath;
    if (kind == QLatin1String("fileurl"))
        source = QStringLiteral("FILE://") + torrent.torrentPath;
    else if (kind == QLatin1String("magnet-dn"))
        source = torrent.magnetV1(QStringLiteral("Holiday"));
    else if (kind == QLatin1String("magnet"))
        source = torrent.magnetV1();
    else if (kind == QLatin1String("MAGNET"))
        source = QStringLiteral("MAGNET") + torrent.magnetHybrid().mid(6);

    bool created = false;
    const qint64 id = add(source, true, {}, false, &created);
    QVERIFY(id > 0);
    QVERIFY(created);
    DownloadTask *task = f.engine->taskById(id);
    QVERIFY(task && task->isTorrent);
    QCOMPARE(task->segments.size(), 8);
    if (kind == QLatin1String("magnet"))
        QCOMPARE(task->filename, QStringLiteral("Magnet Torrent"));
    if (kind == QLatin1String("file") || kind == QLatin1String("fileurl"))
        QCOMPARE(task->url, torrent.torrentPath);
    QCOMPARE(task->status, int(DownloadTask::Downloading));
    // The files tab's progress: read at once as it opens, then kept fresh by reads off the
    // GUI thread.
    const bool withMetadata = kind == QLatin1String("file") || kind == QLatin1String("fileurl");
    if (withMetadata)
        QCOMPARE(f.engine->torrentFileProgress(id, {0}), QList<qreal>{0.0});
    QVERIFY(connect(id));

    QVERIFY2(waitFinished(id), qPrintable(endOf(id)));
    if (withMetadata)
        TORRENT_TRY_VERIFY(*f.engine, id, f.engine->torrentFileProgress(id, {0}) == QList<qreal>{1.0});
    task = f.engine->taskById(id);
    QVERIFY(task); // seeding keeps it live
    QCOMPARE(task->status, int(DownloadTask::Completed));
    // Seeding, it receives nothing of its own: no download speed, whatever its peer still sends.
    QCOMPARE(task->speedBps, 0.0);
    QCOMPARE(task->etaSeconds, qint64(-1));
    QCOMPARE(task->filename, finalName);
    QCOMPARE(task->totalBytes, 300000);
    QCOMPARE(task->downloadedBytes, 300000);
    for (const Segment *segment : std::as_const(task->segments))
        QCOMPARE(segment->downloaded, 15);
    TORRENT_TRY_VERIFY(*f.engine, id, fileBytes(QDir(downloadDir).filePath(finalName)) == torrent.content(QStringLiteral("clip.mkv")));

    const std::unique_ptr<DownloadTask> row(f.owner->stored(id));
    QVERIFY(row);
    QCOMPARE(row->status, int(DownloadTask::Completed));
    QCOMPARE(row->filename, finalName);
}

void TorrentTasksTest::multiFileHybrid()
{
    const MadeTorrent torrent = seeded(QStringLiteral("pack"), {{QStringLiteral("a.bin"), 100000},
                                                                {QStringLiteral("sub/b.bin"), 50000},
                                                                {QStringLiteral("empty.txt"), 0},
                                                                {QStringLiteral("c.bin"), 20000}});
    const qint64 id = add(torrent.magnetHybrid(QStringLiteral("My Pack")));
    QVERIFY(f.engine->getTorrentFiles(id).isEmpty()); // no metadata yet
    QVERIFY(connect(id));
    QVERIFY2(waitFinished(id), qPrintable(endOf(id)));
    const DownloadTask *task = f.engine->taskById(id);
    QCOMPARE(task->filename, QStringLiteral("My Pack"));

    const QVariantList files = f.engine->getTorrentFiles(id);
    QCOMPARE(files.size(), 4); // the pad files are left out
    QList<int> indexes;
    for (const QVariant &entry : files) {
        const QVariantMap map = entry.toMap();
        indexes << map.value(QStringLiteral("index")).toInt();
        QVERIFY(!map.value(QStringLiteral("path")).toString().contains(QLatin1String(".pad")));
        QCOMPARE(map.value(QStringLiteral("priority")).toInt(), 4);
        QCOMPARE(map.value(QStringLiteral("selected")).toBool(), true);
        QCOMPARE(map.value(QStringLiteral("progress")).toDouble(), 1.0);
    }
    QVERIFY(indexes.last() > 3); // real indexes, pads counted
    QVariantMap b;
    for (const QVariant &entry : files) {
        if (entry.toMap().value(QStringLiteral("name")).toString() == QLatin1String("b.bin"))
            b = entry.toMap();
    }
    QCOMPARE(b.value(QStringLiteral("size")).toLongLong(), 50000);
    QCOMPARE(b.value(QStringLiteral("path")).toString(), QStringLiteral("My Pack/sub/b.bin"));

    // The root folder was renamed to the task's name; every file is there, the empty one too.
    const QDir root(QDir(downloadDir).filePath(QStringLiteral("My Pack")));
    TORRENT_TRY_VERIFY(*f.engine, id, fileBytes(root.filePath(QStringLiteral("sub/b.bin"))) == torrent.content(QStringLiteral("pack/sub/b.bin")));
    QCOMPARE(fileBytes(root.filePath(QStringLiteral("a.bin"))), torrent.content(QStringLiteral("pack/a.bin")));
    QVERIFY(QFileInfo(root.filePath(QStringLiteral("empty.txt"))).isFile());
    // The magnet was held until its files were named: nothing was ever written under the
    // torrent's own name, and its metadata folder has gone.
    QTRY_COMPARE_WITH_TIMEOUT(enginetest::joinedNames(downloadEntries()), QStringLiteral("My Pack"), kTimeoutMs);
    QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral(".pad"))));
    QVERIFY(f.owner->verifyTorrentFilesExist(task->url, task->savePath, task->filename, task->filePriorities));

    // Out-of-range priorities change nothing; a real one is applied.
    const int last = indexes.last();
    f.engine->setTorrentFilePriority(id, -1, 0);
    f.engine->setTorrentFilePriority(id, last + 1, 0);
    // Two changes in a row, the second made before the first is applied: both hold.
    f.engine->setTorrentFilePriority(id, indexes.first(), 0);
    f.engine->setTorrentFilePriority(id, indexes.at(1), 0);
    TORRENT_TRY_VERIFY(*f.engine, id, f.engine->getTorrentFiles(id).first().toMap().value(QStringLiteral("selected")).toBool() == false);
    TORRENT_TRY_VERIFY(*f.engine, id, f.engine->getTorrentFiles(id).at(1).toMap().value(QStringLiteral("selected")).toBool() == false);
    QCOMPARE(f.engine->getTorrentFiles(id).last().toMap().value(QStringLiteral("priority")).toInt(), 4);
}

void TorrentTasksTest::prioritiesAtCreation()
{
    const MadeTorrent torrent = seeded(QStringLiteral("set"), {{QStringLiteral("keep.bin"), 40000},
                                                               {QStringLiteral("skip.bin"), 40000}});
    // The .torrent's file order: keep.bin, a pad, skip.bin.
    const qint64 id = add(torrent.torrentPath, true, {4, 0, 0});
    QVERIFY(connect(id));
    QVERIFY2(waitFinished(id), qPrintable(endOf(id)));
    const DownloadTask *task = f.engine->taskById(id);
    QCOMPARE(task->totalBytes, 40000);
    const QDir root(QDir(downloadDir).filePath(QStringLiteral("set")));
    TORRENT_TRY_VERIFY(*f.engine, id, fileBytes(root.filePath(QStringLiteral("keep.bin"))) == torrent.content(QStringLiteral("set/keep.bin")));
    QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("skip.bin"))));
    const QVariantList files = f.engine->getTorrentFiles(id);
    QCOMPARE(files.size(), 2);
    QCOMPARE(files.at(1).toMap().value(QStringLiteral("selected")).toBool(), false);
}

// A torrent whose metadata is too large to be written with every save of its resume data: the
// metadata is kept once beside the row and the resume data goes without it (and without the
// choice, which the row keeps), yet after a restart the files are listed from the store and the
// torrent resumes complete with nothing fetched again; deleting the task drops the metadata.
void TorrentTasksTest::largeTorrentMetadataKeptBesideRow()
{
    const MadeTorrent torrent = seeded(QStringLiteral("Large"), largeTorrentFiles());
    const qint64 id = add(torrent.torrentPath);
    const QList<int> indexes = fileIndexes(id);
    QCOMPARE(indexes.size(), 3000);
    const int skipped = indexes.at(3);
    f.engine->setTorrentFilePriority(id, skipped, 0);
    QVERIFY(connect(id));
    QVERIFY2(waitFinished(id), qPrintable(endOf(id)));
    const qint64 sent = seeder->uploaded(torrent);

    f.owner->destroyEngine();
    std::unique_ptr<DownloadTask> row(f.owner->stored(id));
    QVERIFY(row);
    const QByteArray raw = QByteArray::fromBase64(row->resumeData.toLatin1());
    lt::error_code ec;
    const lt::add_torrent_params params = lt::read_resume_data(lt::span<const char>(raw.constData(), raw.size()), ec);
    QVERIFY(!ec);
    QVERIFY(!params.ti);
    QVERIFY(torrentdetail::sameTorrent(params.info_hashes, torrent.hashes));
    QVERIFY(!f.owner->database()->torrentInfoHash(id).isEmpty());
    QCOMPARE(row->filePriorities.value(skipped, -1), 0);

    f.engine = f.owner->createEngine();
    f.engine->setTorrentLoopbackOnly(true);
    f.engine->setProgressTickInterval(50);
    f.engine->setTorrentSupportEnabled(true);
    // The page readies the files first: the kept copy is parsed on a helper thread, once, and
    // the listing after it parses nothing (below, the copy goes bad and the listing holds).
    QSignalSpy prepared(f.engine, &DownloadEngine::torrentFilesPrepared);
    QVERIFY(!f.engine->prepareTorrentFiles(id));
    QVERIFY(!f.engine->prepareTorrentFiles(id)); // under way: no second reading
    QTRY_COMPARE_WITH_TIMEOUT(prepared.count(), 1, kTimeoutMs);
    QCOMPARE(prepared.at(0).at(0).toLongLong(), id);
    QVERIFY(f.engine->prepareTorrentFiles(id));
    QCOMPARE(f.engine->torrentFileTable(id).index, indexes);
    // Out of the session: from the store alone.
    QCOMPARE(fileIndexes(id), indexes);
    QVERIFY(!fileSelected(id, skipped));
    QVERIFY(fileSelected(id, indexes.at(4)));
    // The kept copy is read once in a run: the files listed and ticked after it went bad (and
    // the .torrent file away) are those of the metadata read first, and the start takes that
    // reading too.
    Database *db = f.owner->database();
    const QByteArray good = db->loadTorrentInfo(id);
    QVERIFY(db->saveTorrentInfo(id, db->torrentInfoHash(id), QByteArray(4096, 'g')));
    const QString away = torrent.torrentPath + QStringLiteral(".away");
    QVERIFY(QFile::rename(torrent.torrentPath, away));
    const auto comeBack = qScopeGuard([&] { QFile::rename(away, torrent.torrentPath); });
    f.engine->setTorrentFilePriority(id, indexes.at(5), 0);
    QCOMPARE(std::unique_ptr<DownloadTask>(f.owner->stored(id))->filePriorities.value(indexes.at(5), -1), 0);
    f.engine->setTorrentFilePriority(id, indexes.at(5), 4);
    QCOMPARE(std::unique_ptr<DownloadTask>(f.owner->stored(id))->filePriorities.value(indexes.at(5), -1), 4);
    QCOMPARE(fileIndexes(id), indexes);
    f.engine->resumeTask(id);
    TORRENT_TRY_VERIFY(*f.engine, id, Access::attached(f.engine, id));
    TORRENT_TRY_VERIFY(*f.engine, id, f.engine->taskById(id)->status == int(DownloadTask::Completed));
    QCOMPARE(f.engine->taskById(id)->downloadedBytes, 2999);
    QCOMPARE(seeder->uploaded(torrent), sent);
    // The bad copy is replaced as the torrent joins (on the helper thread).
    TORRENT_TRY_VERIFY(*f.engine, id, db->loadTorrentInfo(id) == good);
    // In the session, such a torrent's files are listed on the helper thread too.
    QVERIFY(!f.engine->prepareTorrentFiles(id));
    QTRY_COMPARE_WITH_TIMEOUT(prepared.count(), 2, kTimeoutMs);
    QVERIFY(f.engine->prepareTorrentFiles(id));
    QCOMPARE(f.engine->torrentFileTable(id).index, indexes);

    f.owner->database()->deleteTask(id);
    QVERIFY(f.owner->database()->torrentInfoHash(id).isEmpty());
}

void TorrentTasksTest::importReadingServesTheAdd_data()
{
    QTest::addColumn<bool>("rewritten");
    QTest::newRow("file unchanged") << false;
    QTest::newRow("file rewritten after the reading") << true;
}

// The import dialog's reading of a .torrent file serves the add that follows while the file is
// unchanged; a file written anew since is read again.
void TorrentTasksTest::importReadingServesTheAdd()
{
    QFETCH(bool, rewritten);
    const QString path = f.dir->filePath(QStringLiteral("import.torrent"));
    const MadeTorrent first = enginetest::makeTorrent(sourceDir, path, QStringLiteral("First"),
                                                      {{QStringLiteral("f.bin"), 3000}});
    QCOMPARE(parseTorrentFileForAdd(path).name, first.name);
    MadeTorrent expected = first;
    if (rewritten) {
        // Another torrent, of another size.
        expected = enginetest::makeTorrent(sourceDir, path, QStringLiteral("Second"),
                                           {{QStringLiteral("s.bin"), 5000}, {QStringLiteral("t.bin"), 1}});
        QCOMPARE(expected.name, QStringLiteral("Second"));
    }
    const qint64 id = add(path);
    QVERIFY(Access::attached(f.engine, id));
    QCOMPARE(f.engine->taskById(id)->filename, expected.name);
    QCOMPARE(fileIndexes(id).size(), expected.files.size());
}

void TorrentTasksTest::damagedKeptMetadataIsReplaced_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("a flipped byte") << "flip";
    QTest::newRow("another torrent's metadata") << "other";
    QTest::newRow("garbage") << "garbage";
}

// The kept copy of a large torrent's metadata is damaged under its right name: the torrent still
// completes from its .torrent file, and the copy is replaced by the good metadata.
void TorrentTasksTest::damagedKeptMetadataIsReplaced()
{
    QFETCH(QString, damage);
    const MadeTorrent torrent = seeded(QStringLiteral("Large"), largeTorrentFiles());
    const qint64 id = add(torrent.torrentPath);
    QVERIFY(connect(id));
    QVERIFY2(waitFinished(id), qPrintable(endOf(id)));
    f.owner->destroyEngine();

    Database *db = f.owner->database();
    const QByteArray hash = db->torrentInfoHash(id);
    const QByteArray good = db->loadTorrentInfo(id);
    QVERIFY(!hash.isEmpty());
    const std::shared_ptr<lt::torrent_info> ti = torrentdetail::loadTorrentFile(torrent.torrentPath);
    QCOMPARE(good, QByteArray(ti->info_section().data(), qsizetype(ti->info_section().size())));
    QByteArray bad;
    if (damage == QLatin1String("flip")) {
        bad = good;
        bad[bad.size() / 2] = char(bad.at(bad.size() / 2) ^ 0x20);
    } else if (damage == QLatin1String("other")) {
        const MadeTorrent other = enginetest::makeTorrent(sourceDir, f.dir->filePath(QStringLiteral("other.torrent")),
                                                          QStringLiteral("Other"), {{QStringLiteral("o.bin"), 5000}});
        const std::shared_ptr<lt::torrent_info> otherInfo = torrentdetail::loadTorrentFile(other.torrentPath);
        bad = QByteArray(otherInfo->info_section().data(), qsizetype(otherInfo->info_section().size()));
    } else if (damage == QLatin1String("garbage")) {
        bad = QByteArray(4096, 'g');
    }
    QVERIFY(db->saveTorrentInfo(id, hash, bad));

    f.engine = f.owner->createEngine();
    f.engine->setTorrentLoopbackOnly(true);
    f.engine->setProgressTickInterval(50);
    f.engine->setTorrentSupportEnabled(true);
    f.engine->resumeTask(id);
    TORRENT_TRY_VERIFY(*f.engine, id, Access::attached(f.engine, id));
    TORRENT_TRY_VERIFY(*f.engine, id, f.engine->taskById(id)->status == int(DownloadTask::Completed));
    TORRENT_TRY_VERIFY(*f.engine, id, db->loadTorrentInfo(id) == good);
    QCOMPARE(db->torrentInfoHash(id), hash);
}

void TorrentTasksTest::resumeDataAcrossRestart_data()
{
    QTest::addColumn<bool>("keepResumeData");
    QTest::addColumn<bool>("keepFiles");
    QTest::newRow("with resume data") << true << true;
    QTest::newRow("resume data lost") << false << true;
    // Progress on record, but nothing of it on disk: nothing to check.
    QTest::newRow("resume data lost, files gone") << false << false;
}

void TorrentTasksTest::resumeDataAcrossRestart()
{
    QFETCH(bool, keepResumeData);
    QFETCH(bool, keepFiles);
    const MadeTorrent torrent = seeded(QString(), {{QStringLiteral("movie.bin"), 400000}});
    const qint64 id = add(torrent.torrentPath);
    QVERIFY(connect(id));
    QVERIFY2(waitFinished(id), qPrintable(endOf(id)));
    const qint64 sent = seeder->uploaded(torrent);

    // The engine's end asks for resume data and saves the row.
    f.owner->destroyEngine();
    std::unique_ptr<DownloadTask> row(f.owner->stored(id));
    QVERIFY(row);
    QVERIFY(!row->resumeData.isEmpty());
    QCOMPARE(row->status, int(DownloadTask::Completed));
    if (!keepResumeData) {
        row->resumeData.clear();
        row->status = DownloadTask::Paused;
        f.owner->store(*row);
    }
    if (!keepFiles)
        QVERIFY(QFile::remove(QDir(downloadDir).filePath(QStringLiteral("movie.bin"))));

    {
        QMutexLocker lock(&logMutex);
        logLines.clear();
    }
    f.engine = f.owner->createEngine();
    f.engine->setTorrentLoopbackOnly(true);
    f.engine->setProgressTickInterval(50);
    f.engine->setTorrentSupportEnabled(true);
    f.engine->resumeTask(id);
    const DownloadTask *task = f.engine->taskById(id);
    QVERIFY(task);
    QVERIFY(Access::attached(f.engine, id));
    // Without resume data the bytes it had are checked; with it nothing is checked again.
    QCOMPARE(logged(QStringLiteral("Recheck Triggered: YES (missing resume data with progress)")),
             !keepResumeData && keepFiles);
    if (!keepFiles)
        return;
    if (!keepResumeData)
        QVERIFY2(waitFinished(id, 2), qPrintable(endOf(id)));
    TORRENT_TRY_VERIFY(*f.engine, id, f.engine->taskById(id)->status == int(DownloadTask::Completed));
    TORRENT_TRY_VERIFY(*f.engine, id, f.engine->taskById(id)->downloadedBytes == 400000);
    // Nothing was fetched again: no peer was connected, and the seed sent nothing more.
    QCOMPARE(seeder->uploaded(torrent), sent);
    QCOMPARE(fileBytes(QDir(downloadDir).filePath(QStringLiteral("movie.bin"))),
             torrent.content(QStringLiteral("movie.bin")));
}

void TorrentTasksTest::duplicates_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::newRow("the same magnet twice") << "v1" << "v1";
    QTest::newRow("hybrid torrent, then its v1 magnet") << "file" << "v1";
    QTest::newRow("v1 magnet, then the hybrid torrent") << "v1" << "file";
    QTest::newRow("hybrid magnet, then the torrent") << "hybrid" << "file";
    QTest::newRow("not started, then its v1 magnet") << "file-idle" << "v1";
}

void TorrentTasksTest::duplicates()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    const MadeTorrent torrent = seeded(QString(), {{QStringLiteral("dup.bin"), 100000}});
    auto sourceOf = [&](const QString &kind) {
        if (kind.startsWith(QLatin1String("file")))
            return torrent.torrentPath;
        return kind == QLatin1String("hybrid") ? torrent.magnetHybrid() : torrent.magnetV1();
    };
    const bool idle = first == QLatin1String("file-idle");
    const qint64 id = add(sourceOf(first), !idle);
    if (!idle) {
        QVERIFY(connect(id));
        QVERIFY2(waitFinished(id), qPrintable(endOf(id)));
    } else {
        // Its data is not there: the duplicate is reset and checked (and so started).
        QVERIFY(!f.owner->verifyTorrentFilesExist(torrent.torrentPath, downloadDir, QStringLiteral("dup.bin"), {}));
    }
    bool created = true;
    QCOMPARE(add(sourceOf(second), true, {}, false, &created), id);
    QVERIFY(!created);
    QCOMPARE(torrentTaskCount(), 1);
    if (idle)
        QCOMPARE(f.engine->taskById(id)->status, int(DownloadTask::Resuming));
    else
        QCOMPARE(f.engine->taskById(id)->status, int(DownloadTask::Completed));
}

void TorrentTasksTest::storedDuplicate()
{
    const MadeTorrent torrent = seeded(QString(), {{QStringLiteral("kept.bin"), 100000}});
    const qint64 id = add(torrent.magnetV1());
    QVERIFY(connect(id));
    QVERIFY2(waitFinished(id), qPrintable(endOf(id)));
    // Released from memory (seeding off); its row stays.
    f.owner->seedingDisabled = true;
    f.engine->releaseTask(id);
    QVERIFY(!f.engine->taskById(id));

    bool created = true;
    QCOMPARE(add(torrent.magnetV1(), true, {}, false, &created), id);
    QVERIFY(!created);
    const DownloadTask *task = f.engine->taskById(id);
    QVERIFY(task);
    QCOMPARE(task->status, int(DownloadTask::Completed));
    // The release took it out of the session: it joins again once libtorrent confirms that.
    TORRENT_TRY_VERIFY(*f.engine, id, Access::attached(f.engine, id));
    QCOMPARE(torrentTaskCount(), 1);
}

void TorrentTasksTest::duplicateWithDataGone()
{
    const MadeTorrent torrent = seeded(QString(), {{QStringLiteral("gone.bin"), 200000}});
    const qint64 id = add(torrent.magnetV1());
    QVERIFY(connect(id));
    QVERIFY2(waitFinished(id), qPrintable(endOf(id)));
    const QString target = QDir(downloadDir).filePath(QStringLiteral("gone.bin"));
    TORRENT_TRY_VERIFY(*f.engine, id, QFileInfo(target).size() == 200000);
    QVERIFY(QFile::remove(target));

    bool created = true;
    QCOMPARE(add(torrent.magnetV1(), true, {}, false, &created), id);
    QVERIFY(!created);
    QCOMPARE(torrentTaskCount(), 1);
    DownloadTask *task = f.engine->taskById(id);
    QCOMPARE(task->status, int(DownloadTask::Resuming));
    QCOMPARE(task->downloadedBytes, 0);
    const std::unique_ptr<DownloadTask> row(f.owner->stored(id));
    QCOMPARE(row->status, int(DownloadTask::Resuming));

    // The check finds nothing; the data comes again from the seed (offered until it has come: a
    // peer offered while the torrent is still being checked may be turned away).
    QVERIFY2(waitFinished(id, 2, true), qPrintable(endOf(id)));
    TORRENT_TRY_VERIFY(*f.engine, id, fileBytes(target) == torrent.content(QStringLiteral("gone.bin")));
    QCOMPARE(torrentTaskCount(), 1);
}

void TorrentTasksTest::removalThenReAdd()
{
    const MadeTorrent torrent = seeded(QString(), {{QStringLiteral("again.bin"), 100000}});
    const qint64 id = add(torrent.torrentPath);
    QVERIFY(connect(id));
    QVERIFY2(waitFinished(id), qPrintable(endOf(id)));

    f.engine->removeTask(id, false);
    QVERIFY(!f.engine->taskById(id));
    QVERIFY(f.owner->events.contains(QStringLiteral("removed %1").arg(id)));
    QCOMPARE(Access::pendingRemovals(f.engine), 1);
    // The hybrid's v1 magnet is the same torrent: a new task, which joins the session once the
    // removal is confirmed.
    bool created = false;
    const qint64 again = add(torrent.magnetV1(), true, {}, false, &created);
    QVERIFY(again > 0 && again != id);
    QVERIFY(created);
    QVERIFY(!Access::attached(f.engine, again));
    QCOMPARE(f.engine->taskById(again)->status, int(DownloadTask::Downloading));

    QTRY_COMPARE_WITH_TIMEOUT(Access::pendingRemovals(f.engine), 0, kTimeoutMs);
    TORRENT_TRY_VERIFY(*f.engine, again, Access::attached(f.engine, again));
    QVERIFY(connect(again));
    // The files were kept: the new task finds them complete.
    QVERIFY2(waitFinished(again), qPrintable(endOf(again)));
}

void TorrentTasksTest::removeWithFiles_data()
{
    QTest::addColumn<bool>("ownFolder");
    QTest::newRow(".torrent in the program's folder") << true;
    QTest::newRow(".torrent elsewhere") << false;
}

void TorrentTasksTest::removeWithFiles()
{
    QFETCH(bool, ownFolder);
    const MadeTorrent torrent = seeded(QStringLiteral("bundle"), {{QStringLiteral("x.bin"), 60000},
                                                                  {QStringLiteral("y.bin"), 30000}});
    const QString own = f.dir->filePath(QStringLiteral("own torrents"));
    QDir().mkpath(own);
    f.owner->torrentFolders = {own};
    const QString copy = QDir(ownFolder ? own : f.dir->filePath(QStringLiteral("elsewhere")))
                             .filePath(QStringLiteral("bundle.torrent"));
    QDir().mkpath(QFileInfo(copy).absolutePath());
    QVERIFY(QFile::copy(torrent.torrentPath, copy));

    const qint64 id = add(copy);
    QVERIFY(connect(id));
    QVERIFY2(waitFinished(id), qPrintable(endOf(id)));
    const QString data = QDir(downloadDir).filePath(QStringLiteral("bundle/x.bin"));
    TORRENT_TRY_VERIFY(*f.engine, id, QFileInfo(data).size() == 60000);

    f.engine->removeTask(id, true);
    QCOMPARE(QFileInfo::exists(copy), !ownFolder);
    // Added again at once: the new task waits for the deletion, which then has taken the data,
    // and only then joins the session.
    const qint64 again = add(torrent.torrentPath);
    QVERIFY(again > 0 && again != id);
    QVERIFY(!Access::attached(f.engine, again));
    QTRY_COMPARE_WITH_TIMEOUT(Access::pendingRemovals(f.engine), 0, kTimeoutMs);
    TORRENT_TRY_VERIFY(*f.engine, again, Access::attached(f.engine, again));
    QVERIFY(!QFileInfo::exists(data));
    QVERIFY(QFileInfo::exists(torrent.torrentPath));
}

void TorrentTasksTest::forceFresh()
{
    const MadeTorrent torrent = seeded(QString(), {{QStringLiteral("fresh.bin"), 150000}});
    // The old task runs without a peer.
    const qint64 oldId = add(torrent.torrentPath);
    QCOMPARE(f.engine->taskById(oldId)->status, int(DownloadTask::Downloading));
    QVERIFY(Access::attached(f.engine, oldId));

    bool created = false;
    const qint64 id = add(torrent.magnetV1(), true, {}, true, &created);
    QVERIFY(created);
    QVERIFY(id != oldId);
    const DownloadTask *old = f.engine->taskById(oldId);
    QCOMPARE(old->status, int(DownloadTask::Paused));
    QCOMPARE(old->speedBps, 0.0);
    QVERIFY(!Access::attached(f.engine, oldId));
    QVERIFY(f.owner->eventsOf(oldId).contains(QStringLiteral("state %1 Paused").arg(oldId)));

    // The new task has a name of its own; its data lands under it.
    QVERIFY(connect(id));
    QVERIFY2(waitFinished(id), qPrintable(endOf(id)));
    QCOMPARE(f.engine->taskById(id)->filename, QStringLiteral("fresh (1).bin"));
    TORRENT_TRY_VERIFY(*f.engine, id, fileBytes(QDir(downloadDir).filePath(QStringLiteral("fresh (1).bin"))) == torrent.content(QStringLiteral("fresh.bin")));

    // The old task cannot take the new one's torrent.
    f.engine->startTask(oldId);
    QVERIFY(f.owner->events.contains(finishedEvent(oldId, false)));
    const std::unique_ptr<DownloadTask> row(f.owner->stored(oldId));
    QCOMPARE(row->status, int(DownloadTask::Failed));
    QCOMPARE(row->errorMessage, QStringLiteral("Failed to load torrent: another task already holds this torrent."));
    QCOMPARE(f.engine->taskById(id)->status, int(DownloadTask::Completed));
    QVERIFY(Access::attached(f.engine, id));
}

void TorrentTasksTest::supportOffThenOn()
{
    const MadeTorrent torrent = seeded(QString(), {{QStringLiteral("off.bin"), 100000}});
    const MadeTorrent other = seeded(QString(), {{QStringLiteral("done.bin"), 50000}});
    const qint64 running = add(torrent.torrentPath);
    const qint64 seeding = add(other.torrentPath);
    QVERIFY(connect(seeding));
    QVERIFY2(waitFinished(seeding), qPrintable(endOf(seeding)));
    QCOMPARE(f.engine->taskById(running)->status, int(DownloadTask::Downloading));

    f.engine->setTorrentSupportEnabled(false);
    QVERIFY(!f.engine->torrentSupportEnabled());
    QCOMPARE(f.engine->taskById(running)->status, int(DownloadTask::Paused));
    QCOMPARE(f.engine->taskById(seeding)->status, int(DownloadTask::Completed));
    std::unique_ptr<DownloadTask> row(f.owner->stored(running));
    QCOMPARE(row->status, int(DownloadTask::Paused));
    f.engine->setTorrentSupportEnabled(false); // no session: nothing

    // Resuming without a session does nothing; starting fails.
    f.engine->resumeTask(running);
    QCOMPARE(f.engine->taskById(running)->status, int(DownloadTask::Paused));

    f.engine->setTorrentSupportEnabled(true);
    QTest::qWait(200); // the session's return starts nothing
    QCOMPARE(f.engine->taskById(running)->status, int(DownloadTask::Paused));
    QVERIFY(!Access::attached(f.engine, running));
    // Its files are listed from its .torrent file all the same.
    QCOMPARE(fileIndexes(running), QList<int>{0});

    f.engine->resumeTask(running);
    QVERIFY(Access::attached(f.engine, running));
    QVERIFY(connect(running));
    QVERIFY2(waitFinished(running), qPrintable(endOf(running)));
}

void TorrentTasksTest::pauseThenStartInOneTurn()
{
    const MadeTorrent torrent = seeded(QString(), {{QStringLiteral("turn.bin"), 100000}});
    const qint64 id = add(torrent.torrentPath);
    QVERIFY(!Access::handlePaused(f.engine, id));
    // The torrent's own pause comes one turn later; a start in between wins.
    f.engine->pauseTask(id);
    f.engine->startTask(id);
    QCOMPARE(f.engine->taskById(id)->status, int(DownloadTask::Downloading));
    QTest::qWait(100);
    QVERIFY(!Access::handlePaused(f.engine, id));
    QVERIFY(connect(id));
    QVERIFY2(waitFinished(id), qPrintable(endOf(id)));

    // A pause alone stops the torrent.
    const MadeTorrent other = seeded(QString(), {{QStringLiteral("rest.bin"), 100000}});
    const qint64 resting = add(other.torrentPath);
    f.engine->pauseTask(resting);
    TORRENT_TRY_VERIFY(*f.engine, resting, Access::handlePaused(f.engine, resting));
    QCOMPARE(f.engine->taskById(resting)->status, int(DownloadTask::Paused));
}

void TorrentTasksTest::joiningTorrentTakesWhatChanged_data()
{
    QTest::addColumn<QString>("meanwhile");
    QTest::newRow("nothing") << "nothing";
    QTest::newRow("paused") << "paused";
    QTest::newRow("a file unticked") << "unticked";
    QTest::newRow("removed, and added again at once") << "removed";
    QTest::newRow("added afresh") << "afresh";
}

// A torrent handed to libtorrent's thread joins as its task is by then; a task that left in
// between leaves its torrent behind only until that has joined.
void TorrentTasksTest::joiningTorrentTakesWhatChanged()
{
    QFETCH(QString, meanwhile);
    f.engine->setFilesJoinedAside(1);
    const MadeTorrent torrent = seeded(QStringLiteral("join"), {{QStringLiteral("a.bin"), 40000},
                                                                {QStringLiteral("b.bin"), 40000}});
    qint64 id = add(torrent.torrentPath);
    // Its alert is taken in a later turn.
    QVERIFY(Access::joining(f.engine, id));
    QVERIFY(!Access::attached(f.engine, id));
    bool bWanted = true;
    if (meanwhile == QLatin1String("paused")) {
        f.engine->pauseTask(id);
        TORRENT_TRY_VERIFY(*f.engine, id, Access::attached(f.engine, id));
        QVERIFY(Access::handlePaused(f.engine, id));
        QCOMPARE(f.engine->taskById(id)->status, int(DownloadTask::Paused));
        f.engine->startTask(id);
    } else if (meanwhile == QLatin1String("unticked")) {
        f.engine->setTorrentFilePriority(id, fileIndexes(id).at(1), 0);
        bWanted = false;
    } else if (meanwhile == QLatin1String("removed")) {
        f.engine->removeTask(id, false);
        id = add(torrent.torrentPath);
        QVERIFY(!Access::joining(f.engine, id)); // waits for the torrent left behind
    } else if (meanwhile == QLatin1String("afresh")) {
        const qint64 old = id;
        id = add(torrent.torrentPath, true, {}, true);
        QVERIFY(id != old);
        QCOMPARE(f.engine->taskById(old)->status, int(DownloadTask::Paused));
        QVERIFY(!Access::joining(f.engine, old));
        TORRENT_TRY_VERIFY(*f.engine, id, Access::attached(f.engine, id));
        QVERIFY(!Access::attached(f.engine, old));
    }
    QVERIFY(connect(id));
    QVERIFY2(waitFinished(id), qPrintable(endOf(id)));
    const QDir root(QDir(downloadDir).filePath(f.engine->taskById(id)->filename));
    TORRENT_TRY_VERIFY(*f.engine, id, fileBytes(root.filePath(QStringLiteral("a.bin"))) == torrent.content(QStringLiteral("join/a.bin")));
    if (bWanted)
        QCOMPARE(fileBytes(root.filePath(QStringLiteral("b.bin"))), torrent.content(QStringLiteral("join/b.bin")));
    else
        QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("b.bin"))));
    QCOMPARE(Access::joinsUnderWay(f.engine), 0);
    QTRY_COMPARE_WITH_TIMEOUT(Access::pendingRemovals(f.engine), 0, kTimeoutMs);
}

void TorrentTasksTest::speedLimitFollowsTheTask()
{
    const MadeTorrent torrent = seeded(QString(), {{QStringLiteral("limit.bin"), 100000}});
    const qint64 id = add(torrent.torrentPath);
    DownloadTask *task = f.engine->taskById(id);
    QVERIFY(task);
    task->speedLimitBps.store(300000);
    TORRENT_TRY_VERIFY(*f.engine, id, Access::downloadLimit(f.engine, id) == 300000);
    task->speedLimitBps.store(0);
    TORRENT_TRY_VERIFY(*f.engine, id, Access::downloadLimit(f.engine, id) <= 0);
    task->speedLimitBps.store(200000);
    TORRENT_TRY_VERIFY(*f.engine, id, Access::downloadLimit(f.engine, id) == 200000);

    // The torrent added again to a new session (a new handle, no limit of its own) gets it too.
    f.engine->setTorrentSupportEnabled(false);
    f.engine->setTorrentSupportEnabled(true);
    f.engine->resumeTask(id);
    QVERIFY(Access::attached(f.engine, id));
    TORRENT_TRY_VERIFY(*f.engine, id, Access::downloadLimit(f.engine, id) == 200000);
    f.engine->taskById(id)->speedLimitBps.store(0);
    TORRENT_TRY_VERIFY(*f.engine, id, Access::downloadLimit(f.engine, id) <= 0);
}

void TorrentTasksTest::checkingMapsOnlyRunningTasks_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");
    QTest::newRow("Downloading") << int(DownloadTask::Downloading) << int(DownloadTask::Resuming);
    QTest::newRow("Preparing") << int(DownloadTask::Preparing) << int(DownloadTask::Resuming);
    QTest::newRow("Paused") << int(DownloadTask::Paused) << int(DownloadTask::Paused);
    QTest::newRow("Queued") << int(DownloadTask::Queued) << int(DownloadTask::Queued);
    QTest::newRow("Completed") << int(DownloadTask::Completed) << int(DownloadTask::Completed);
    QTest::newRow("Failed") << int(DownloadTask::Failed) << int(DownloadTask::Failed);
}

void TorrentTasksTest::checkingMapsOnlyRunningTasks()
{
    QFETCH(int, before);
    QFETCH(int, after);
    f.engine->setProgressTickInterval(0);
    const MadeTorrent torrent = seeded(QString(), {{QStringLiteral("check.bin"), 50000}});
    const qint64 id = add(torrent.torrentPath);
    DownloadTask *task = f.engine->taskById(id);
    task->status = before;
    task->speedBps = 1000;
    Access::stepWithState(f.engine, id, lt::torrent_status::checking_files);
    QCOMPARE(task->status, after);
    QCOMPARE(task->speedBps, 0.0);
    QCOMPARE(task->etaSeconds, -1);
}

void TorrentTasksTest::torrentErrorThenResume()
{
    const MadeTorrent torrent = seeded(QString(), {{QStringLiteral("err.bin"), 100000}});
    // The save folder is a file: writing fails.
    const QString blocked = f.dir->filePath(QStringLiteral("blocked"));
    QFile file(blocked);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const qint64 id = f.engine->addTorrentTask(torrent.torrentPath, blocked, true, {}, false, false, nullptr);
    QVERIFY(connect(id));
    TORRENT_TRY_VERIFY(*f.engine, id, f.engine->taskById(id)->status == int(DownloadTask::Failed));
    const DownloadTask *task = f.engine->taskById(id);
    // The message names the file and the system's cause.
    QCOMPARE(task->errorMessage, QStringLiteral("Torrent error: %1: Not a directory")
                                     .arg(QDir(blocked).filePath(QStringLiteral("err.bin"))));
    QVERIFY(!f.owner->events.contains(finishedEvent(id, false)));
    std::unique_ptr<DownloadTask> row(f.owner->stored(id));
    QCOMPARE(row->status, int(DownloadTask::Failed));

    // The way is clear again: resuming restarts the torrent (its error cleared).
    QVERIFY(QFile::remove(blocked));
    QVERIFY(QDir().mkpath(blocked));
    f.engine->resumeTask(id);
    QCOMPARE(f.engine->taskById(id)->status, int(DownloadTask::Downloading));
    // The torrent may still be restarting when the seed is first offered (a busy machine): it is
    // offered again until the torrent has finished.
    QVERIFY2(waitFinished(id, 1, true), qPrintable(endOf(id)));
    TORRENT_TRY_VERIFY(*f.engine, id, fileBytes(QDir(blocked).filePath(QStringLiteral("err.bin"))) == torrent.content(QStringLiteral("err.bin")));
}

void TorrentTasksTest::diskErrorsStopTheTask_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("fileAlert");
    QTest::addColumn<qint64>("freeBytes");
    QTest::addColumn<QString>("message"); // "%1" stands for the file

    const qint64 room = qint64(1) << 30;
    // libtorrent answers a failed write to a full or read-only disk with a file error alone,
    // and goes on uploading.
    QTest::newRow("no space, file error") << ENOSPC << true << room << "Not enough disk space";
    QTest::newRow("read-only disk") << EROFS << true << room << "Torrent error: %1: Read-only file system";
    QTest::newRow("folder removed") << ENOENT << true << room << "Torrent error: %1: No such file or directory";
    // A write through libtorrent's memory map of a file that finds no page left faults.
    QTest::newRow("mapped write fault, volume full") << EFAULT << false << qint64(0) << "Not enough disk space";
    QTest::newRow("mapped write fault, room left") << EFAULT << false << room << "Torrent error: %1: Bad address";
    // libtorrent names no file for some errors.
    QTest::newRow("no file named, volume full") << EFAULT << false << qint64(0) << "Not enough disk space";
}

void TorrentTasksTest::diskErrorsStopTheTask()
{
    QFETCH(int, code);
    QFETCH(bool, fileAlert);
    QFETCH(qint64, freeBytes);
    QFETCH(QString, message);
    f.engine->setVolumeSpaceProbe([freeBytes](const QString &) { return freeBytes; });
    const MadeTorrent torrent = seeded(QString(), {{QStringLiteral("disk.bin"), 100000}});
    const qint64 id = add(torrent.torrentPath); // no peer: it stays Downloading
    QCOMPARE(f.engine->taskById(id)->status, int(DownloadTask::Downloading));
    QVERIFY(!Access::handlePaused(f.engine, id));

    const QString file = QDir(downloadDir).filePath(QStringLiteral("disk.bin"));
    Access::torrentError(f.engine, id, code, QTest::currentDataTag() == QByteArray("no file named, volume full") ? QString() : file,
                         fileAlert);
    const DownloadTask *task = f.engine->taskById(id);
    QCOMPARE(task->status, int(DownloadTask::Failed));
    QCOMPARE(task->errorMessage, message.contains(QLatin1String("%1")) ? message.arg(file) : message);
    QVERIFY(Access::handlePaused(f.engine, id));
    std::unique_ptr<DownloadTask> row(f.owner->stored(id));
    QCOMPARE(row->status, int(DownloadTask::Failed));
    QCOMPARE(row->errorMessage, task->errorMessage);

    // A second report of the same error changes nothing.
    const qsizetype states = f.owner->eventsOf(id).filter(QStringLiteral("state ")).size();
    Access::torrentError(f.engine, id, ENOSPC, file, true);
    QCOMPARE(f.engine->taskById(id)->errorMessage, row->errorMessage);
    QCOMPARE(f.owner->eventsOf(id).filter(QStringLiteral("state ")).size(), states);
}

void TorrentTasksTest::torrentOnAFullDisk_data()
{
    QTest::addColumn<bool>("allocated");
    // Pieces written through libtorrent's memory map of a file that finds no room: a fault of
    // the mapped write (a torrent error as well as file errors).
    QTest::newRow("pieces written") << false;
    // The whole file's room taken as it is first written (the resume data asks for it): no room
    // is a file error alone, after which libtorrent only stops writing and goes on uploading.
    QTest::newRow("file allocated") << true;
}

void TorrentTasksTest::torrentOnAFullDisk()
{
    TOVARO_RUN_AS_OWN_ENTRY();
    QFETCH(bool, allocated);
    testutil::ScopedTmpfs disk(1024 * 1024);
    if (!disk.isMounted())
        QSKIP(qPrintable(disk.errorString()));
    const MadeTorrent torrent = seeded(QString(), {{QStringLiteral("big.bin"), 4 * 1024 * 1024}});
    const qint64 id = f.engine->addTorrentTask(torrent.torrentPath, disk.path(), !allocated, {}, false, false, nullptr);
    if (allocated) {
        lt::add_torrent_params params;
        params.ti = torrentdetail::loadTorrentFile(torrent.torrentPath);
        params.info_hashes = params.ti->info_hashes();
        params.save_path = disk.path().toStdString();
        params.storage_mode = lt::storage_mode_allocate;
        f.engine->taskById(id)->resumeData = TorrentOps::resumeDataText(params);
        f.engine->startTask(id);
    }
    QVERIFY(connect(id));
    // The disk fills within the first megabyte: the task stops and says why, rather than
    // staying Downloading with nothing written.
    if (allocated) {
        QTRY_VERIFY_WITH_TIMEOUT(Access::writeStopped(f.engine, id), kTimeoutMs);
        TORRENT_TRY_VERIFY(*f.engine, id, f.engine->taskById(id)->status == int(DownloadTask::Failed));
    }
    TORRENT_TRY_VERIFY(*f.engine, id, f.engine->taskById(id)->status == int(DownloadTask::Failed));
    QCOMPARE(f.engine->taskById(id)->errorMessage, QStringLiteral("Not enough disk space"));
    QVERIFY(Access::handlePaused(f.engine, id));
    std::unique_ptr<DownloadTask> row(f.owner->stored(id));
    QCOMPARE(row->errorMessage, QStringLiteral("Not enough disk space"));
}

// A finished torrent is Completed only once what it has is kept: when Completed is announced
// (and its row stored), every wanted file has been synced and the stored resume data holds every
// wanted piece.
void TorrentTasksTest::completedOnlyOnceKeptOnDisk()
{
    // The files are f0, a pad, f1, a pad, f2; f1 is skipped.
    const MadeTorrent torrent = seeded(QStringLiteral("kept"), {{QStringLiteral("f0.bin"), 70000},
                                                                {QStringLiteral("f1.bin"), 50000},
                                                                {QStringLiteral("f2.bin"), 60000}});
    QMutex syncedMutex;
    QStringList synced;
    platform::setSyncHook([&](int fd) {
        const QString path = QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(fd)).symLinkTarget();
        QMutexLocker lock(&syncedMutex);
        synced << path;
        return true;
    });
    const qint64 id = add(torrent.torrentPath, true, {4, 0, 0, 0, 4});
    QStringList syncedAtCompletion;
    bool resumeHeldAll = false;
    QObject::connect(f.engine, &DownloadEngine::taskStateChanged, f.engine, [&](qlonglong changed) {
        const DownloadTask *task = f.engine->taskById(changed);
        if (changed != id || !task || task->status != DownloadTask::Completed || !syncedAtCompletion.isEmpty())
            return;
        {
            QMutexLocker lock(&syncedMutex);
            syncedAtCompletion = synced;
            syncedAtCompletion << QString(); // seen
        }
        std::unique_ptr<DownloadTask> row(f.owner->stored(id));
        const QByteArray raw = QByteArray::fromBase64(row->resumeData.toLatin1());
        lt::error_code ec;
        const lt::add_torrent_params params = lt::read_resume_data(lt::span<const char>(raw.constData(), raw.size()), ec);
        resumeHeldAll = !ec && params.have_pieces.size() > 0;
        std::shared_ptr<const lt::torrent_info> ti = params.ti;
        if (!ti)
            ti = torrentdetail::loadTorrentFile(torrent.torrentPath);
        const lt::file_storage &fs = ti->files();
        for (const lt::file_index_t i : {lt::file_index_t(0), lt::file_index_t(4)}) {
            const lt::piece_index_t last = fs.map_file(i, fs.file_size(i) - 1, 0).piece;
            for (lt::piece_index_t p = fs.map_file(i, 0, 0).piece; p <= last; ++p)
                resumeHeldAll = resumeHeldAll && p < params.have_pieces.end_index() && params.have_pieces[p];
        }
    });
    QVERIFY(connect(id));
    QVERIFY2(waitFinished(id), qPrintable(endOf(id)));
    platform::setSyncHook({});
    QVERIFY(!syncedAtCompletion.isEmpty());
    const QDir root(QDir(downloadDir).filePath(QStringLiteral("kept")));
    for (const QString &name : {QStringLiteral("f0.bin"), QStringLiteral("f2.bin")}) {
        QVERIFY2(syncedAtCompletion.contains(QFileInfo(root.filePath(name)).canonicalFilePath()),
                 qPrintable(syncedAtCompletion.join(QLatin1Char(','))));
        QCOMPARE(fileBytes(root.filePath(name)), torrent.content(QStringLiteral("kept/") + name));
    }
    QVERIFY(resumeHeldAll);
}

// A finished torrent's files are synced on threads of their own: a torrent of many files is
// Completed while every thread that hands torrents to libtorrent is held by another joining.
void TorrentTasksTest::manyFilesCompleteWhileAnotherJoins()
{
    QList<std::pair<QString, qint64>> files;
    for (int i = 0; i < 400; ++i)
        files.append({QStringLiteral("d%1/f%2.bin").arg(i / 100).arg(i), 1024 + i});
    const MadeTorrent many = seeded(QStringLiteral("many"), files);
    const qint64 id = add(many.torrentPath);
    TORRENT_TRY_VERIFY(*f.engine, id, Access::attached(f.engine, id));

    // Another torrent is handed over while every hand-over thread is held.
    PoolGate gate;
    gate.close(Access::handOvers(f.engine));
    f.engine->setFilesJoinedAside(1);
    const MadeTorrent other = seeded(QStringLiteral("other"), {{QStringLiteral("a.bin"), 40000},
                                                              {QStringLiteral("b.bin"), 40000}});
    const qint64 joining = add(other.torrentPath);
    QVERIFY(Access::joining(f.engine, joining));

    QVERIFY(connect(id));
    TORRENT_TRY_VERIFY(*f.engine, id, Access::handle(f.engine, id).status(lt::status_flags_t{}).is_finished);
    QVERIFY2(waitFinished(id, 1, false, kCompletionBoundMs), qPrintable(endOf(id)));
    QCOMPARE(f.engine->taskById(id)->status, int(DownloadTask::Completed));
    QVERIFY(Access::joining(f.engine, joining));
    const QDir root(QDir(downloadDir).filePath(QStringLiteral("many")));
    for (const int i : {0, 199, 399}) {
        const QString path = QStringLiteral("d%1/f%2.bin").arg(i / 100).arg(i);
        QCOMPARE(fileBytes(root.filePath(path)), many.content(QStringLiteral("many/") + path));
    }

    // Let go, the other joins and completes too.
    gate.open();
    TORRENT_TRY_VERIFY(*f.engine, joining, Access::attached(f.engine, joining));
    QVERIFY2(waitFinished(joining, 1, true), qPrintable(endOf(joining)));
}

// libtorrent may hold a choice other than the task's (a change it never confirmed): counting the
// torrent finished without a file the task wants, it is handed the task's choice again.
void TorrentTasksTest::finishedWithoutAWantedFileTakesTheChoiceAgain()
{
    // The files are f0, a pad, f1, a pad, f2; the task wants all three.
    const MadeTorrent torrent = seeded(QStringLiteral("again"), {{QStringLiteral("f0.bin"), 40000},
                                                                 {QStringLiteral("f1.bin"), 40007},
                                                                 {QStringLiteral("f2.bin"), 40014}});
    const qint64 id = add(torrent.torrentPath, true, {4, 0, 4, 0, 4});
    TORRENT_TRY_VERIFY(*f.engine, id, Access::attached(f.engine, id));
    // libtorrent alone skips f1.
    const lt::torrent_handle handle = Access::handle(f.engine, id);
    handle.file_priority(lt::file_index_t(2), lt::dont_download);
    TORRENT_TRY_VERIFY(*f.engine, id, handle.file_priority(lt::file_index_t(2)) == lt::dont_download);

    QVERIFY(connect(id));
    // Finished as libtorrent sees it once f0 and f2 are sent; handed the choice again, it
    // fetches f1 (a finished torrent lets its seed go: the seed is offered again).
    TORRENT_TRY_VERIFY(*f.engine, id, seeder->uploaded(torrent) >= 80014);
    QVERIFY2(waitFinished(id, 1, true, kCompletionBoundMs), qPrintable(endOf(id)));
    const QDir root(QDir(downloadDir).filePath(QStringLiteral("again")));
    for (const QString &name : {QStringLiteral("f0.bin"), QStringLiteral("f1.bin"), QStringLiteral("f2.bin")})
        QCOMPARE(fileBytes(root.filePath(name)), torrent.content(QStringLiteral("again/") + name));
}

void TorrentTasksTest::metadataAppliedOnce()
{
    const MadeTorrent torrent = seeded(QStringLiteral("none"), {{QStringLiteral("p.bin"), 40000},
                                                                {QStringLiteral("q.bin"), 40000}});
    // Every file deselected: the wanted size stays 0, and with nothing to download the torrent
    // rests; it is not finished.
    const qint64 id = add(torrent.magnetV1(), true, {0, 0, 0});
    QVERIFY(connect(id));
    TORRENT_TRY_VERIFY(*f.engine, id, f.engine->taskById(id)->filename == QStringLiteral("none"));
    TORRENT_TRY_VERIFY(*f.engine, id, f.engine->taskById(id)->status == int(DownloadTask::Paused));
    QVERIFY(!finished(id));
    QCOMPARE(f.engine->taskById(id)->totalBytes, 0);
    const qsizetype states = f.owner->eventsOf(id).filter(QStringLiteral("state ")).size();
    QTest::qWait(500); // ten ticks
    QCOMPARE(f.owner->eventsOf(id).filter(QStringLiteral("state ")).size(), states);
}

void TorrentTasksTest::oversizedTorrentFile()
{
    const QString path = f.dir->filePath(QStringLiteral("huge.torrent"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QByteArray bytes(10000001, 'x');
    bytes[0] = 'd';
    file.write(bytes);
    file.close();

    bool created = false;
    const qint64 id = add(path, true, {}, false, &created);
    QVERIFY(created);
    // Failed and released by the owner; its row tells.
    QVERIFY(f.owner->events.contains(finishedEvent(id, false)));
    const std::unique_ptr<DownloadTask> row(f.owner->stored(id));
    QVERIFY(row);
    QCOMPARE(row->filename, QStringLiteral("huge"));
    QCOMPARE(row->status, int(DownloadTask::Failed));
    QVERIFY2(row->errorMessage.startsWith(QLatin1String("Failed to load torrent: ")), qPrintable(row->errorMessage));
}

void TorrentTasksTest::choiceKeptAcrossRestart_data()
{
    QTest::addColumn<bool>("started");
    QTest::newRow("never started") << false;
    QTest::newRow("changed while paused") << true;
}

void TorrentTasksTest::choiceKeptAcrossRestart()
{
    QFETCH(bool, started);
    const MadeTorrent torrent = seeded(QStringLiteral("choice"), {{QStringLiteral("keep.bin"), 60000},
                                                                  {QStringLiteral("skip.bin"), 60000}});
    // The .torrent's file order: keep.bin, a pad, skip.bin, a pad.
    const qint64 id = add(torrent.torrentPath, started, started ? QList<int>{} : QList<int>{4, 0, 0});
    if (started) {
        // Unticked on the torrent page while it rests.
        f.engine->pauseTask(id);
        QCOMPARE(fileIndexes(id), (QList<int>{0, 2}));
        f.engine->setTorrentFilePriority(id, 2, 0);
        QVERIFY(!fileSelected(id, 2));
    } else {
        f.owner->store(*f.engine->taskById(id)); // as the controller stores a new task
    }
    const auto storedChoice = [&] { return std::unique_ptr<DownloadTask>(f.owner->stored(id))->filePriorities.mid(0, 3); };
    TORRENT_TRY_VERIFY(*f.engine, id, storedChoice() == (QList<int>{4, 0, 0}));

    // The next run takes the choice from the stored task.
    f.owner->destroyEngine();
    f.engine = f.owner->createEngine();
    f.engine->setTorrentLoopbackOnly(true);
    f.engine->setProgressTickInterval(50);
    f.engine->setTorrentSupportEnabled(true);
    f.engine->resumeTask(id);
    QVERIFY(Access::attached(f.engine, id));
    QVERIFY(!fileSelected(id, 2));
    QVERIFY(connect(id));
    QVERIFY2(waitFinished(id), qPrintable(endOf(id)));
    QCOMPARE(f.engine->taskById(id)->totalBytes, 60000);
    const QDir root(QDir(downloadDir).filePath(QStringLiteral("choice")));
    TORRENT_TRY_VERIFY(*f.engine, id, fileBytes(root.filePath(QStringLiteral("keep.bin"))) == torrent.content(QStringLiteral("choice/keep.bin")));
    QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("skip.bin"))));
}

void TorrentTasksTest::deselectAllThenSelectAgain()
{
    const MadeTorrent torrent = seeded(QStringLiteral("pair"), {{QStringLiteral("one.bin"), 200000},
                                                                {QStringLiteral("two.bin"), 200000}});
    const qint64 id = add(torrent.torrentPath); // downloading, no peer yet
    const QList<int> indexes = fileIndexes(id);
    QCOMPARE(indexes.size(), 2);

    // "Deselect All": nothing to download; it rests, and is not finished.
    for (int index : indexes)
        f.engine->setTorrentFilePriority(id, index, 0);
    TORRENT_TRY_VERIFY(*f.engine, id, f.engine->taskById(id)->status == int(DownloadTask::Paused));
    // libtorrent counts it finished; ticks go by (with whatever libtorrent reported meanwhile)
    // and it is still not announced.
    TORRENT_TRY_VERIFY(*f.engine, id, Access::handleFinished(f.engine, id));
    for (int i = 0; i < 5; ++i) {
        QTest::qWait(50);
        Access::tick(f.engine);
    }
    QCOMPARE(f.engine->taskById(id)->status, int(DownloadTask::Paused));
    QVERIFY(!finished(id));
    QCOMPARE(std::unique_ptr<DownloadTask>(f.owner->stored(id))->status, int(DownloadTask::Paused));

    // One file wanted again: it downloads, and completes with that file alone.
    f.engine->setTorrentFilePriority(id, indexes.first(), 4);
    TORRENT_TRY_VERIFY(*f.engine, id, f.engine->taskById(id)->status == int(DownloadTask::Downloading));
    QVERIFY2(waitFinished(id, 1, true), qPrintable(endOf(id)));
    const QDir root(QDir(downloadDir).filePath(QStringLiteral("pair")));
    TORRENT_TRY_VERIFY(*f.engine, id, fileBytes(root.filePath(QStringLiteral("one.bin"))) == torrent.content(QStringLiteral("pair/one.bin")));
    QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("two.bin"))));

    // The other file ticked after the completion: it downloads again (a seed still connected may
    // finish it at once) and completes again.
    const qsizetype seen = f.owner->eventsOf(id).size();
    f.engine->setTorrentFilePriority(id, indexes.last(), 4);
    TORRENT_TRY_VERIFY(*f.engine, id, f.owner->eventsOf(id).mid(seen).contains(QStringLiteral("state %1 Downloading").arg(id)));
    QVERIFY2(waitFinished(id, 2, true), qPrintable(endOf(id)));
    QCOMPARE(f.engine->taskById(id)->status, int(DownloadTask::Completed));
    TORRENT_TRY_VERIFY(*f.engine, id, fileBytes(root.filePath(QStringLiteral("two.bin"))) == torrent.content(QStringLiteral("pair/two.bin")));
}

void TorrentTasksTest::magnetWithoutANameInAnEmptyFolder()
{
    const MadeTorrent torrent = seeded(QStringLiteral("album"), {{QStringLiteral("a.bin"), 120000},
                                                                 {QStringLiteral("sub/b.bin"), 60000},
                                                                 {QStringLiteral("empty.txt"), 0}});
    // A fresh copy, as the import dialog adds it: its name is made unique once known.
    bool created = false;
    const qint64 id = add(torrent.magnetHybrid(), true, {}, true, &created);
    QVERIFY(created);
    QCOMPARE(f.engine->taskById(id)->filename, QStringLiteral("Magnet Torrent"));
    QVERIFY(connect(id));
    QVERIFY2(waitFinished(id), qPrintable(endOf(id)));
    // Nothing else is in the folder: the torrent keeps its own name.
    QCOMPARE(f.engine->taskById(id)->filename, QStringLiteral("album"));
    const QDir root(QDir(downloadDir).filePath(QStringLiteral("album")));
    TORRENT_TRY_VERIFY(*f.engine, id, fileBytes(root.filePath(QStringLiteral("sub/b.bin"))) == torrent.content(QStringLiteral("album/sub/b.bin")));
    QVERIFY(QFileInfo(root.filePath(QStringLiteral("empty.txt"))).isFile());
    QTRY_COMPARE_WITH_TIMEOUT(enginetest::joinedNames(downloadEntries()), QStringLiteral("album"), kTimeoutMs);

    // Removed with its files: no folder is left behind.
    f.engine->removeTask(id, true);
    QTRY_COMPARE_WITH_TIMEOUT(Access::pendingRemovals(f.engine), 0, kTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(enginetest::joinedNames(downloadEntries()), QString(), kTimeoutMs);
}

// libtorrent keeps U+061C and U+2066 to U+2069 in the paths of a torrent; the names on disk
// never carry them, whether the task renames the torrent's files or not.
void TorrentTasksTest::renamedPathsStayApart_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("taskName"); // empty: the torrent's own name, as a task shows it
    QTest::addColumn<QStringList>("paths"); // in the order of `files`, below the task's folder

    const QString rtl = QStringLiteral("a\u2067b.txt");
    const QString ab = QStringLiteral("ab.txt");
    const QString under = QStringLiteral("a_b.txt");
    const QString numbered = QStringLiteral("ab (1).txt");
    struct Order {
        const char *name;
        QStringList files;
        QStringList paths;
    };
    const QList<Order> orders = {
        {"control first", {rtl, ab, under}, {numbered, ab, under}},
        {"control between", {ab, rtl, under}, {ab, numbered, under}},
        {"control last", {under, ab, rtl}, {under, ab, numbered}},
        {"control alone", {rtl, under}, {ab, under}},
        {"no control", {ab, under}, {ab, under}},
        // Names that differ only in case are two files on disk.
        {"differs in case", {QStringLiteral("a\u2067B.txt"), ab}, {QStringLiteral("aB.txt"), ab}},
        // A cleaned name that is numbered finds the next free number.
        {"numbered name taken", {rtl, ab, numbered}, {QStringLiteral("ab (2).txt"), ab, numbered}},
    };
    const QList<std::pair<const char *, QString>> roots = {{"control in the folder", QStringLiteral("pa\u2067ck")},
                                                           {"plain folder", QStringLiteral("plain")}};
    const QList<std::pair<const char *, QString>> names = {{"folder as given", QString()},
                                                           {"folder renamed", QStringLiteral("Renamed")}};
    for (const Order &order : orders) {
        for (const auto &root : roots) {
            for (const auto &name : names) {
                const QString folder = name.second.isEmpty() ? DownloadTask::sanitizeFilename(root.second) : name.second;
                QStringList paths;
                for (const QString &path : order.paths)
                    paths << folder + QLatin1Char('/') + path;
                QTest::addRow("%s, %s, %s", order.name, root.first, name.first)
                    << root.second << order.files << name.second << paths;
            }
        }
    }
}

// Whatever the names and their order, every file keeps a path of its own, free of the
// characters that reorder text.
void TorrentTasksTest::renamedPathsStayApart()
{
    QFETCH(QString, root);
    QFETCH(QStringList, files);
    QFETCH(QString, taskName);
    QFETCH(QStringList, paths);

    // A torrent of the first version keeps its files in the order given (hybrids sort them).
    lt::file_storage fs;
    for (qsizetype i = 0; i < files.size(); ++i)
        fs.add_file((root + QLatin1Char('/') + files.at(i)).toStdString(), 1000 + i);
    lt::create_torrent made(fs, 16384, lt::create_torrent::v1_only);
    for (const lt::piece_index_t piece : fs.piece_range())
        made.set_hash(piece, lt::sha1_hash("twenty bytes of hash")); // never checked here
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), made.generate());
    const auto ti = std::make_shared<lt::torrent_info>(lt::span<const char>(bytes.data(), qsizetype(bytes.size())),
                                                       lt::from_span);
    for (qsizetype i = 0; i < files.size(); ++i)
        QCOMPARE(QString::fromStdString(ti->files().file_path(lt::file_index_t(int(i)))),
                 root + QLatin1Char('/') + files.at(i));
    const QString name = taskName.isEmpty() ? DownloadTask::sanitizeFilename(root) : taskName;
    QStringList got;
    for (const torrentdetail::RenamedFile &file : torrentdetail::renamedFiles(*ti, name))
        got << file.path;
    QCOMPARE(got, paths);
}

void TorrentTasksTest::namesLoseBidiControls_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("magnet");
    QTest::addColumn<QString>("taskName");
    QTest::addColumn<QStringList>("onDisk"); // the files, in the order of `files`

    QTest::newRow("one file") << QString() << QStringList{QStringLiteral("in\u2067voice\u2069.exe")} << false
                              << QStringLiteral("invoice.exe") << QStringList{QStringLiteral("invoice.exe")};
    QTest::newRow("several files, named by the magnet's metadata")
        << QStringLiteral("pa\u2066ck") << QStringList{QStringLiteral("a\u061C.bin"), QStringLiteral("su\u2068b/b.bin")}
        << true << QStringLiteral("pack") << QStringList{QStringLiteral("pack/a.bin"), QStringLiteral("pack/sub/b.bin")};
    QTest::newRow("only the files inside carry them")
        << QStringLiteral("plain") << QStringList{QStringLiteral("x\u2066y.bin"), QStringLiteral("z.bin")} << false
        << QStringLiteral("plain") << QStringList{QStringLiteral("plain/xy.bin"), QStringLiteral("plain/z.bin")};
    QTest::newRow("two files that would become one")
        << QStringLiteral("pk") << QStringList{QStringLiteral("a\u2066.bin"), QStringLiteral("a.bin")} << false
        << QStringLiteral("pk") << QStringList{QStringLiteral("pk/a (1).bin"), QStringLiteral("pk/a.bin")};
    QTest::newRow("three files that would become one, in a folder with a control")
        << QStringLiteral("pa\u2067ck")
        << QStringList{QStringLiteral("a\u2067b.txt"), QStringLiteral("ab.txt"), QStringLiteral("a_b.txt"),
                       QStringLiteral("c.bin"), QStringLiteral("d.bin"), QStringLiteral("e.bin")}
        << false << QStringLiteral("pack")
        << QStringList{QStringLiteral("pack/ab (1).txt"), QStringLiteral("pack/ab.txt"), QStringLiteral("pack/a_b.txt"),
                       QStringLiteral("pack/c.bin"), QStringLiteral("pack/d.bin"), QStringLiteral("pack/e.bin")};
}

void TorrentTasksTest::namesLoseBidiControls()
{
    QFETCH(QString, root);
    QFETCH(QStringList, files);
    QFETCH(bool, magnet);
    QFETCH(QString, taskName);
    QFETCH(QStringList, onDisk);

    QList<std::pair<QString, qint64>> made;
    for (qsizetype i = 0; i < files.size(); ++i)
        made.append({files.at(i), 40000 + 1000 * i});
    const MadeTorrent torrent = seeded(root, made);
    const qint64 id = add(magnet ? torrent.magnetHybrid() : torrent.torrentPath);
    QVERIFY(id > 0);
    QVERIFY(connect(id));
    QVERIFY2(waitFinished(id), qPrintable(endOf(id)));
    QCOMPARE(f.engine->taskById(id)->filename, taskName);
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString given = root.isEmpty() ? files.at(i) : root + QLatin1Char('/') + files.at(i);
        TORRENT_TRY_VERIFY(*f.engine, id, fileBytes(QDir(downloadDir).filePath(onDisk.at(i))) == torrent.content(given));
    }
    QStringList everything;
    QDirIterator it(downloadDir, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = QDir(downloadDir).relativeFilePath(it.next());
        if (QFileInfo(it.filePath()).isFile())
            everything << path;
    }
    everything.sort();
    QStringList expected = onDisk;
    expected.sort();
    QCOMPARE(everything, expected);
    QVERIFY(f.owner->verifyTorrentFilesExist(torrent.torrentPath, downloadDir, taskName, {}));
}

void TorrentTasksTest::filesOutOfTheSession_data()
{
    QTest::addColumn<bool>("magnet");
    QTest::newRow("torrent file") << false;
    QTest::newRow("magnet whose metadata arrived") << true;
}

// A torrent out of the session (from an earlier run, not started) lists its files from what is
// stored with it, and a file ticked there is stored and used by the next start.
void TorrentTasksTest::filesOutOfTheSession()
{
    QFETCH(bool, magnet);
    const MadeTorrent torrent = seeded(QStringLiteral("album"), {{QStringLiteral("a.bin"), 120000},
                                                                 {QStringLiteral("sub/b.bin"), 60000}});
    const qint64 id = add(magnet ? torrent.magnetHybrid() : torrent.torrentPath);
    QVERIFY(connect(id));
    QVERIFY2(waitFinished(id), qPrintable(endOf(id)));
    const QList<int> indexes = fileIndexes(id);
    QCOMPARE(indexes.size(), 2);
    f.owner->destroyEngine();
    {
        // Left paused by the earlier run.
        std::unique_ptr<DownloadTask> row(f.owner->stored(id));
        QVERIFY(row);
        QVERIFY(!row->resumeData.isEmpty());
        row->status = DownloadTask::Paused;
        f.owner->store(*row);
    }
    f.engine = f.owner->createEngine();
    f.engine->setTorrentLoopbackOnly(true);
    f.engine->setProgressTickInterval(50);
    f.engine->setTorrentSupportEnabled(true);

    const auto files = [&] {
        QList<QVariantMap> maps;
        for (const QVariant &entry : f.engine->getTorrentFiles(id))
            maps << entry.toMap();
        return maps;
    };
    // The resume data carries the metadata: nothing to read first.
    QVERIFY(f.engine->prepareTorrentFiles(id));
    QList<QVariantMap> listed = files();
    QCOMPARE(listed.size(), 2);
    QCOMPARE(listed.at(0).value(QStringLiteral("index")).toInt(), indexes.at(0));
    QCOMPARE(listed.at(0).value(QStringLiteral("path")).toString(), QStringLiteral("album/a.bin"));
    QCOMPARE(listed.at(1).value(QStringLiteral("path")).toString(), QStringLiteral("album/sub/b.bin"));
    QCOMPARE(listed.at(1).value(QStringLiteral("name")).toString(), QStringLiteral("b.bin"));
    QCOMPARE(listed.at(1).value(QStringLiteral("size")).toLongLong(), 60000);
    for (const QVariantMap &entry : listed) {
        QVERIFY(entry.value(QStringLiteral("selected")).toBool());
        // The resume data holds every piece.
        QCOMPARE(entry.value(QStringLiteral("progress")).toDouble(), 1.0);
    }
    // The files tab's progress is read from the same stored data; neither brought it into the
    // session, nor into the engine.
    QCOMPARE(f.engine->torrentFileProgress(id, indexes), (QList<qreal>{1.0, 1.0}));
    QVERIFY(!f.engine->taskById(id));

    // Unticked while it rests: the choice is stored, and still nothing joins the session.
    f.engine->setTorrentFilePriority(id, indexes.at(1), 0);
    QVERIFY(!f.engine->taskById(id));
    QCOMPARE(std::unique_ptr<DownloadTask>(f.owner->stored(id))->filePriorities.value(indexes.at(1), -1), 0);
    QCOMPARE(std::unique_ptr<DownloadTask>(f.owner->stored(id))->filePriorities.value(indexes.at(0), -1), 4);
    listed = files();
    QVERIFY(listed.at(0).value(QStringLiteral("selected")).toBool());
    QVERIFY(!listed.at(1).value(QStringLiteral("selected")).toBool());
    // A pad or an index out of range changes nothing.
    f.engine->setTorrentFilePriorities(id, {-1, indexes.at(0) + 1, 1000}, 0);
    QVERIFY(files().at(0).value(QStringLiteral("selected")).toBool());

    // The next start adds the torrent with that choice.
    f.engine->resumeTask(id);
    QVERIFY(Access::attached(f.engine, id));
    QVERIFY(fileSelected(id, indexes.at(0)));
    QVERIFY(!fileSelected(id, indexes.at(1)));
    QCOMPARE(f.engine->torrentFileProgress(id, indexes).size(), 2);
}

// When a pass has time for only some of the torrents reported as changed, the next pass goes on
// with the others: none is left with frozen figures however busy the first ones are.
void TorrentTasksTest::reportedTorrentsTakeTurns()
{
    QList<qint64> ids;
    for (int i = 0; i < 5; ++i) {
        const MadeTorrent torrent = seeded(QString(), {{QStringLiteral("turn%1.bin").arg(i), 20000}});
        const qint64 id = add(torrent.torrentPath);
        f.engine->pauseTask(id);
        ids << id;
    }
    for (const qint64 id : std::as_const(ids))
        TORRENT_TRY_VERIFY(*f.engine, id, Access::handlePaused(f.engine, id));
    // Only the test's ticks run; what libtorrent reported so far is taken first.
    f.engine->setProgressTickInterval(0);
    for (int i = 0; i < 3; ++i)
        Access::tick(f.engine);
    for (const qint64 id : std::as_const(ids))
        QCOMPARE(f.engine->taskById(id)->downloadedBytes, 0);

    // Every torrent changes at every tick; a pass has room for two.
    Access::limitReportedSteps(f.engine, 2);
    for (int tick = 1; tick <= 3; ++tick) {
        for (qsizetype i = 0; i < ids.size(); ++i)
            Access::report(f.engine, ids.at(i), 1000 * tick + i);
        Access::tick(f.engine);
    }
    for (const qint64 id : std::as_const(ids))
        QVERIFY2(f.engine->taskById(id)->downloadedBytes > 0, qPrintable(QString::number(id)));
}

void TorrentTasksTest::idleSeedingTorrentIsNotStepped()
{
    const MadeTorrent torrent = seeded(QString(), {{QStringLiteral("idle.bin"), 100000}});
    const qint64 id = add(torrent.torrentPath);
    QVERIFY(connect(id));
    QVERIFY2(waitFinished(id), qPrintable(endOf(id)));

    // Ticks by hand: once libtorrent has nothing new to report of it (the seeds part, the rates
    // fall to 0), a run of ticks passes with nothing announced of it. (That the tick also skips
    // reading its status is work spared, not anything shown; the benchmarks weigh it.)
    f.engine->setProgressTickInterval(0);
    const auto quietRun = [&](int ticks) {
        int quiet = 0;
        return QTest::qWaitFor(
            [&] {
                const qsizetype before = f.owner->eventsOf(id).size();
                Access::tick(f.engine);
                quiet = f.owner->eventsOf(id).size() == before ? quiet + 1 : 0;
                return quiet >= ticks;
            },
            kTimeoutMs);
    };
    QVERIFY(quietRun(40));
    QCOMPARE(f.engine->taskById(id)->status, int(DownloadTask::Completed));

    // A change libtorrent reports is still taken: damaged data found by a check is fetched
    // again.
    {
        QFile data(QDir(downloadDir).filePath(QStringLiteral("idle.bin")));
        QVERIFY(data.open(QIODevice::ReadWrite));
        QVERIFY(data.seek(100));
        QCOMPARE(data.write(QByteArray(300, 'x')), qint64(300));
    }
    QVERIFY(f.engine->recheckTorrent(id));
    QVERIFY(QTest::qWaitFor(
        [&] {
            Access::tick(f.engine);
            return f.engine->taskById(id)->status == DownloadTask::Downloading;
        },
        kTimeoutMs));
    QVERIFY(QTest::qWaitFor(
        [&] {
            Access::tick(f.engine);
            return connect(id) && finished(id, 2);
        },
        kTimeoutMs));
    QCOMPARE(fileBytes(QDir(downloadDir).filePath(QStringLiteral("idle.bin"))),
             torrent.content(QStringLiteral("idle.bin")));

    // Paused, then started again while quiet: it runs, and is looked at until it rests again.
    QVERIFY(quietRun(40));
    QVERIFY(!Access::looked(f.engine, id));
    f.engine->pauseTask(id);
    TORRENT_TRY_VERIFY(*f.engine, id, Access::handlePaused(f.engine, id));
    QVERIFY(quietRun(40));
    QVERIFY(!Access::looked(f.engine, id));
    f.engine->resumeTask(id);
    QVERIFY(Access::looked(f.engine, id));
    QVERIFY(QTest::qWaitFor(
        [&] {
            Access::tick(f.engine);
            return f.engine->taskById(id)->status == DownloadTask::Completed && !Access::handlePaused(f.engine, id);
        },
        kTimeoutMs));

    // A removed torrent leaves the list.
    f.engine->removeTask(id, false);
    Access::tick(f.engine);
    QVERIFY(!Access::looked(f.engine, id));
}

// The commits in the write-ahead log `wal` since it was last reset.
int commitsInLog(const QString &wal)
{
    const QByteArray bytes = testutil::readFile(wal);
    if (bytes.size() < 32)
        return 0;
    const auto word = [&bytes](qsizetype at) { return qFromBigEndian<quint32>(bytes.constData() + at); };
    const qsizetype pageSize = word(8);
    int commits = 0;
    for (qsizetype at = 32; pageSize > 0 && at + 24 + pageSize <= bytes.size(); at += 24 + pageSize) {
        if (word(at + 8) != word(16) || word(at + 12) != word(20))
            break; // a frame of an earlier round of the log
        commits += word(at + 4) != 0 ? 1 : 0;
    }
    return commits;
}

QTEST_GUILESS_MAIN(TorrentTasksTest)
void TorrentTasksTest::seedingTorrentJoinsWithoutSavingAgain()
{
    const MadeTorrent torrent =
        seeded(QStringLiteral("kept"), {{QStringLiteral("a.bin"), 100000}, {QStringLiteral("b.bin"), 60000}});
    const qint64 id = add(torrent.torrentPath);
    QVERIFY(connect(id));
    QVERIFY2(waitFinished(id), qPrintable(endOf(id)));
    const int last = fileIndexes(id).last();
    // The engine's end saves its resume data, with every piece.
    f.owner->destroyEngine();
    std::unique_ptr<DownloadTask> row(f.owner->stored(id));
    QVERIFY(row && !row->resumeData.isEmpty());
    QCOMPARE(row->status, int(DownloadTask::Completed));
    const QString stored = row->resumeData;
    const auto savesLogged = [] {
        QMutexLocker lock(&logMutex);
        return logLines.filter(QStringLiteral("save_resume_data_alert received")).size();
    };
    {
        QMutexLocker lock(&logMutex);
        logLines.clear();
    }

    // Joined again and ticked by hand: it seeds, libtorrent soon wishes its resume data saved
    // (a few seconds in), and the tick takes that up and has nothing more to look at.
    f.engine = f.owner->createEngine();
    f.engine->setTorrentLoopbackOnly(true);
    f.engine->setProgressTickInterval(0);
    f.engine->setTorrentSupportEnabled(true);
    f.engine->resumeTask(id);
    QVERIFY(Access::attached(f.engine, id));
    bool wished = false;
    int quiet = 0;
    QVERIFY(QTest::qWaitFor(
        [&] {
            Access::tick(f.engine);
            wished = wished || (Access::handleFinished(f.engine, id) && Access::handleWantsSave(f.engine, id));
            quiet = wished && !Access::looked(f.engine, id) ? quiet + 1 : 0;
            return quiet >= 20;
        },
        kTimeoutMs));
    QCOMPARE(f.engine->taskById(id)->status, int(DownloadTask::Completed));
    row.reset(f.owner->stored(id));
    QVERIFY(row);
    QCOMPARE(row->resumeData, stored);

    // A change is still saved: a file unticked reaches the stored resume data, with one save
    // (one asked for as it joined would have come first).
    const auto storedSkipsLast = [&] {
        const std::unique_ptr<DownloadTask> now(f.owner->stored(id));
        if (!now)
            return false;
        const QByteArray raw = QByteArray::fromBase64(now->resumeData.toLatin1());
        lt::error_code ec;
        const lt::add_torrent_params params =
            lt::read_resume_data(lt::span<const char>(raw.constData(), raw.size()), ec);
        return !ec && std::size_t(last) < params.file_priorities.size()
            && params.file_priorities[std::size_t(last)] == lt::dont_download;
    };
    f.engine->setTorrentFilePriority(id, last, 0);
    QVERIFY(QTest::qWaitFor(
        [&] {
            Access::tick(f.engine);
            return storedSkipsLast();
        },
        kTimeoutMs));
    QCOMPARE(savesLogged(), 1);
}


// The resume data of a torrent that has just completed is committed with a sync of the log, not
// left for the deferred sync: after a power cut its files are not checked whole again.
void TorrentTasksTest::completionIsStoredWithASync()
{
    std::atomic<int> guiLogSyncs{0};
    platform::setSyncHook([&guiLogSyncs, gui = std::this_thread::get_id()](int fd) {
        char target[4096] = {};
        const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
        const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
        if (n > 0 && QByteArray(target, int(n)).endsWith("downloads.db-wal") && std::this_thread::get_id() == gui)
            ++guiLogSyncs;
        return true;
    });
    const auto unhook = qScopeGuard([] { platform::setSyncHook({}); });

    const MadeTorrent torrent = seeded(QString(), {{QStringLiteral("whole.bin"), 600000}});
    const qint64 id = add(torrent.torrentPath);
    QVERIFY(id > 0);
    QVERIFY(connect(id));
    QVERIFY2(waitFinished(id), qPrintable(endOf(id)));
    const auto storedComplete = [&] {
        const std::unique_ptr<DownloadTask> row(f.owner->stored(id));
        if (!row || row->status != DownloadTask::Completed)
            return false;
        const QByteArray raw = QByteArray::fromBase64(row->resumeData.toLatin1());
        lt::error_code ec;
        const lt::add_torrent_params params =
            lt::read_resume_data(lt::span<const char>(raw.constData(), raw.size()), ec);
        return !ec && params.have_pieces.size() > 0 && params.have_pieces.all_set();
    };
    TORRENT_TRY_VERIFY(*f.engine, id, storedComplete());
    // The commit that stored it synced the log before it returned.
    QVERIFY(guiLogSyncs > 0);
}


// At the end the torrents whose resume data changed are saved in one commit (one sync), and a
// torrent whose stored data is still current is not asked again.
void TorrentTasksTest::shutdownSavesChangedTorrentsInOneCommit()
{
    const QString wal =
        QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false).databaseName() + QStringLiteral("-wal");
    // A finished torrent, joined again with its resume data stored.
    const MadeTorrent done = seeded(QStringLiteral("done"), {{QStringLiteral("d.bin"), 100000}});
    const qint64 seeding = add(done.torrentPath);
    QVERIFY(connect(seeding));
    QVERIFY2(waitFinished(seeding), qPrintable(endOf(seeding)));
    f.owner->destroyEngine();
    f.engine = f.owner->createEngine();
    f.engine->setTorrentLoopbackOnly(true);
    f.engine->setProgressTickInterval(0);
    f.engine->setTorrentSupportEnabled(true);
    f.engine->resumeTask(seeding);
    QVERIFY(Access::attached(f.engine, seeding));
    // Ticked until libtorrent has read its resume data and it seeds.
    QVERIFY(QTest::qWaitFor(
        [&] {
            Access::tick(f.engine);
            return Access::handleFinished(f.engine, seeding);
        },
        kTimeoutMs));

    // Three torrents that have not saved what they are since they were added.
    QList<qint64> fresh;
    for (int i = 0; i < 3; ++i) {
        const MadeTorrent torrent = seeded(QStringLiteral("fresh%1").arg(i), {{QStringLiteral("f.bin"), 50000}});
        fresh << add(torrent.torrentPath);
        QVERIFY(fresh.last() > 0);
    }
    const QString before = std::unique_ptr<DownloadTask>(f.owner->stored(seeding))->resumeData;
    const int commits = commitsInLog(wal);
    f.owner->destroyEngine();
    QCOMPARE(commitsInLog(wal) - commits, 1);
    for (const qint64 id : std::as_const(fresh)) {
        const std::unique_ptr<DownloadTask> row(f.owner->stored(id));
        QVERIFY(row && !row->resumeData.isEmpty());
    }
    QCOMPARE(std::unique_ptr<DownloadTask>(f.owner->stored(seeding))->resumeData, before);
}

#include "tst_torrenttasks.moc"
