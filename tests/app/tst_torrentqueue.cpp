// Torrents through the real controller against a seeding libtorrent session on 127.0.0.1: the
// start of a confirmed torrent (priorities, queueing, paused), the torrent queue's limit, the
// forced recheck with and without a torrent in the session, and the file check on a really
// downloaded hybrid with pad files. A task only gets data once the test connects it to the
// seeder, so "still downloading" holds as long as a test needs it.

#include "appcontroller.h"
#include "apptestutil.h"
#include "database.h"
#include "downloadengine.h"
#include "downloadtask.h"
#include "tasklistmodel.h"
#include "testutil.h"
#include "torrenttestutil.h"

#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/torrent_info.hpp>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

// Every index of the test torrents (pads included; indices past the end are ignored).
QVariantList everyFile()
{
    QVariantList indices;
    for (int i = 0; i < 10; ++i)
        indices << i;
    return indices;
}

// The stored resume data of a torrent task holds every piece of the files it wants.
bool storedResumeHoldsChoice(Database *db, qint64 id)
{
    const std::unique_ptr<DownloadTask> row(db->loadTask(id));
    if (!row || row->resumeData.isEmpty())
        return false;
    const QByteArray raw = QByteArray::fromBase64(row->resumeData.toLatin1());
    lt::error_code ec;
    const lt::add_torrent_params params = lt::read_resume_data(lt::span<const char>(raw.constData(), raw.size()), ec);
    if (ec || !params.ti)
        return false;
    const lt::file_storage &fs = params.ti->files();
    for (const lt::file_index_t i : fs.file_range()) {
        const int index = static_cast<int>(i);
        if (fs.pad_file_at(i) || fs.file_size(i) == 0 || row->filePriorities.value(index, 4) == 0)
            continue;
        const lt::piece_index_t last = fs.map_file(i, fs.file_size(i) - 1, 0).piece;
        for (lt::piece_index_t p = fs.map_file(i, 0, 0).piece; p <= last; ++p) {
            if (p >= params.have_pieces.end_index() || !params.have_pieces[p])
                return false;
        }
    }
    return true;
}

} // namespace

class TorrentQueueTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void limitOneQueuesTheSecondUntilTheFirstCompletes();
    void limitZeroStartsEveryQueuedTorrent();
    void raisingTheLimitStartsTheWaitingOnes();
    void pausedAndExistingTorrentsStayAsTheyAre();
    void fileWantedAgainWaitsForTheLimit();
    void selectedIndicesGivePriorities();
    void recheckWithAndWithoutATorrentInTheSession();
    void fileCheckOnADownloadedHybrid();
    void choicesAndLimitHoldAcrossARestart_data();
    void choicesAndLimitHoldAcrossARestart();
    void recheckHashesTheData_data();
    void recheckHashesTheData();
    void checkCutShortMidwayIsHashedWhole_data();
    void checkCutShortMidwayIsHashedWhole();
    void manyFilesFinishWithoutFailing();
    void finishedWithASkippedFileStaysFinishedAcrossQuits();
    void completionKeptWhateverTheEnd_data();
    void completionKeptWhateverTheEnd();

private:
    enginetest::MadeTorrent make(const QString &name, int files = 1);
    int status(qint64 id) const;
    bool connectSeeder(qint64 id);
    // Quits and starts again on the same database and settings: the start-up clean-up, then
    // the main window's restore and the deferred start-up (in the program's order, or the
    // deferred start-up first).
    void restart(bool restoreFirst = true);
    // Ends the program as a kill does: the database files as they are now come back in place
    // of what the controller's end writes.
    void killController();

    std::unique_ptr<enginetest::PacedHashing> m_pacedHashing;
    std::unique_ptr<AppController> m_controller;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<enginetest::TorrentSeeder> m_seeder;
    QString m_save;
};

void TorrentQueueTest::initTestCase()
{
    apptest::prepareProcess();
    // Every session of these tests hashes on a disk whose pace a test may slow.
    m_pacedHashing = std::make_unique<enginetest::PacedHashing>(0);
}

void TorrentQueueTest::init()
{
    apptest::clearState();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_save = QDir(m_dir->path()).filePath(QStringLiteral("save"));
    QVERIFY(QDir().mkpath(m_save));
    m_seeder = std::make_unique<enginetest::TorrentSeeder>();
    m_controller = apptest::makeController();
    m_controller->setPledgeAccepted(true);
    QVERIFY(m_controller->engine()->torrentSupportEnabled());
}

void TorrentQueueTest::cleanup()
{
    m_pacedHashing->setPace(0);
    m_controller.reset();
    m_seeder.reset();
    m_dir.reset();
}

enginetest::MadeTorrent TorrentQueueTest::make(const QString &name, int files)
{
    return m_seeder->seedNew(m_dir->path(), name, files, 40000);
}

int TorrentQueueTest::status(qint64 id) const
{
    const DownloadTask *task = m_controller->engine()->taskById(id);
    return task ? task->status : -1;
}

bool TorrentQueueTest::connectSeeder(qint64 id)
{
    return m_seeder->connectTo(*m_controller->engine(), id);
}

void TorrentQueueTest::restart(bool restoreFirst)
{
    m_controller.reset();
    m_controller = apptest::makeController();
    m_controller->performStartupCleanup();
    if (!restoreFirst)
        m_controller->afterQmlLoaded();
    if (m_controller->hasPreviousUnfinishedDownloads())
        m_controller->restorePreviousDownloads();
    if (restoreFirst)
        m_controller->afterQmlLoaded();
}

void TorrentQueueTest::killController()
{
    const QDir data(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    const QDir kept(m_dir->filePath(QStringLiteral("killed")));
    QDir(kept.path()).removeRecursively();
    QVERIFY(QDir().mkpath(kept.path()));
    // The shared-memory index is rebuilt from the log.
    const QStringList dbFiles{QStringLiteral("downloads.db"), QStringLiteral("downloads.db-wal")};
    for (const QString &name : dbFiles) {
        if (QFileInfo::exists(data.filePath(name)))
            QVERIFY(QFile::copy(data.filePath(name), kept.filePath(name)));
    }
    m_controller.reset();
    QFile::remove(data.filePath(QStringLiteral("downloads.db-shm")));
    for (const QString &name : dbFiles) {
        QFile::remove(data.filePath(name));
        if (QFileInfo::exists(kept.filePath(name)))
            QVERIFY(QFile::copy(kept.filePath(name), data.filePath(name)));
    }
}

void TorrentQueueTest::limitOneQueuesTheSecondUntilTheFirstCompletes()
{
    m_controller->setMaxActiveTorrents(1);
    const enginetest::MadeTorrent a = make(QStringLiteral("a"));
    const enginetest::MadeTorrent b = make(QStringLiteral("b"));
    const qint64 first = m_controller->startTorrentDownload(a.torrentPath, m_save, everyFile(), false);
    QVERIFY(first > 0);
    TORRENT_TRY_VERIFY(*m_controller->engine(), first, DownloadTask::isRunningStatus(status(first)));
    const qint64 second = m_controller->startTorrentDownload(b.torrentPath, m_save, everyFile(), false);
    QVERIFY(second > first);
    QCOMPARE(status(second), int(DownloadTask::Queued));
    QCOMPARE(m_controller->queuedTorrents(), QSet<qint64>{second});
    m_controller->processTorrentQueue();
    QCOMPARE(status(second), int(DownloadTask::Queued));

    QVERIFY(connectSeeder(first));
    TORRENT_TRY_VERIFY(*m_controller->engine(), first, status(first) == int(DownloadTask::Completed));
    // The seeding torrent no longer counts; the waiting one starts.
    TORRENT_TRY_VERIFY(*m_controller->engine(), second, DownloadTask::isRunningStatus(status(second)));
    QVERIFY(m_controller->queuedTorrents().isEmpty());
    QVERIFY(connectSeeder(second));
    TORRENT_TRY_VERIFY(*m_controller->engine(), second, status(second) == int(DownloadTask::Completed));
    QCOMPARE(QFile(QDir(m_save).filePath(QStringLiteral("b.bin"))).size(), qint64(40000));

    // The same torrent again (even asked to queue) is the same task, unchanged.
    QCOMPARE(m_controller->startTorrentDownload(a.magnetHybrid(), m_save, everyFile(), false, false, true, true), first);
    QCOMPARE(status(first), int(DownloadTask::Completed));
    QVERIFY(m_controller->queuedTorrents().isEmpty());
}

void TorrentQueueTest::limitZeroStartsEveryQueuedTorrent()
{
    m_controller->setMaxActiveTorrents(0);
    const qint64 x = m_controller->startTorrentDownload(make(QStringLiteral("x")).torrentPath, m_save, everyFile(), false,
                                                        false, true, true);
    const qint64 y = m_controller->startTorrentDownload(make(QStringLiteral("y")).torrentPath, m_save, everyFile(), false,
                                                        false, true, true);
    QCOMPARE(status(x), int(DownloadTask::Queued));
    QCOMPARE(status(y), int(DownloadTask::Queued));
    QCOMPARE(m_controller->queuedTorrents().size(), 2);
    m_controller->processTorrentQueue();
    QVERIFY(m_controller->queuedTorrents().isEmpty());
    TORRENT_TRY_VERIFY(*m_controller->engine(), x, DownloadTask::isRunningStatus(status(x)));
    TORRENT_TRY_VERIFY(*m_controller->engine(), y, DownloadTask::isRunningStatus(status(y)));
}

void TorrentQueueTest::raisingTheLimitStartsTheWaitingOnes()
{
    m_controller->setMaxActiveTorrents(1);
    const qint64 first = m_controller->startTorrentDownload(make(QStringLiteral("p")).torrentPath, m_save, everyFile(), false);
    TORRENT_TRY_VERIFY(*m_controller->engine(), first, DownloadTask::isRunningStatus(status(first)));
    const qint64 q = m_controller->startTorrentDownload(make(QStringLiteral("q")).torrentPath, m_save, everyFile(), false);
    const qint64 r = m_controller->startTorrentDownload(make(QStringLiteral("r")).torrentPath, m_save, everyFile(), false);
    QCOMPARE(status(q), int(DownloadTask::Queued));
    QCOMPARE(status(r), int(DownloadTask::Queued));

    // Raised to 2: one slot, the lowest id takes it.
    m_controller->setMaxActiveTorrents(2);
    QVERIFY(DownloadTask::isRunningStatus(status(q)) || status(q) == DownloadTask::Preparing);
    QCOMPARE(status(r), int(DownloadTask::Queued));
    QCOMPARE(m_controller->queuedTorrents(), QSet<qint64>{r});
    // Lowering never pauses; raising to 3 starts the rest.
    m_controller->setMaxActiveTorrents(1);
    QVERIFY(status(q) != DownloadTask::Paused && status(q) != DownloadTask::Queued);
    m_controller->setMaxActiveTorrents(3);
    QVERIFY(status(r) != DownloadTask::Queued);
    QVERIFY(m_controller->queuedTorrents().isEmpty());
}

void TorrentQueueTest::pausedAndExistingTorrentsStayAsTheyAre()
{
    m_controller->setMaxActiveTorrents(1);
    const enginetest::MadeTorrent a = make(QStringLiteral("a"));
    const qint64 paused = m_controller->startTorrentDownload(a.torrentPath, m_save, everyFile(), false, false, false, false);
    QVERIFY(paused > 0);
    QCOMPARE(status(paused), int(DownloadTask::Paused));
    m_controller->processTorrentQueue();
    QCOMPARE(status(paused), int(DownloadTask::Paused));
    QVERIFY(m_controller->queuedTorrents().isEmpty());


    // Refusals: support off gives 0; no pledge gives -1.
    m_controller->setTorrentSupportEnabled(false);
    QVERIFY(!m_controller->engine()->torrentSupportEnabled());
    QCOMPARE(m_controller->startTorrentDownload(a.torrentPath, m_save, everyFile(), false), qlonglong(0));
    m_controller->setPledgeAccepted(false);
    QCOMPARE(m_controller->startTorrentDownload(a.torrentPath, m_save, everyFile(), false), qlonglong(-1));
}

void TorrentQueueTest::fileWantedAgainWaitsForTheLimit()
{
    // Started with no file selected: it rests.
    m_controller->setMaxActiveTorrents(0);
    const enginetest::MadeTorrent idle = make(QStringLiteral("idle"));
    const qint64 resting = m_controller->startTorrentDownload(idle.torrentPath, m_save, {}, false);
    QVERIFY(resting > 0);
    TORRENT_TRY_VERIFY(*m_controller->engine(), resting, status(resting) == int(DownloadTask::Paused));
    // Another downloads, as many as the limit allows.
    m_controller->setMaxActiveTorrents(1);
    const qint64 running = m_controller->startTorrentDownload(make(QStringLiteral("run")).torrentPath, m_save,
                                                              everyFile(), false);
    TORRENT_TRY_VERIFY(*m_controller->engine(), running, DownloadTask::isRunningStatus(status(running)));

    // Its file ticked again on the torrent page: it waits for a place.
    m_controller->setTorrentFilePriority(resting, 0, 4);
    TORRENT_TRY_VERIFY(*m_controller->engine(), resting, status(resting) != DownloadTask::Paused);
    QCOMPARE(status(resting), int(DownloadTask::Queued));
    QCOMPARE(m_controller->queuedTorrents(), QSet<qint64>{resting});

    // The place comes free: it downloads the ticked file.
    QVERIFY(connectSeeder(running));
    TORRENT_TRY_VERIFY(*m_controller->engine(), running, status(running) == int(DownloadTask::Completed));
    TORRENT_TRY_VERIFY(*m_controller->engine(), resting, DownloadTask::isRunningStatus(status(resting)));
    TORRENT_TRY_VERIFY(*m_controller->engine(), resting, (connectSeeder(resting), status(resting) == DownloadTask::Completed));
    QCOMPARE(QFile(QDir(m_save).filePath(QStringLiteral("idle.bin"))).size(), qint64(40000));
}

void TorrentQueueTest::selectedIndicesGivePriorities()
{
    const enginetest::MadeTorrent three = make(QStringLiteral("three"), 3);
    m_controller->setMaxActiveTorrents(0);
    const qint64 id = m_controller->startTorrentDownload(three.torrentPath, m_save, {QVariant(0), QVariant(7)}, false);
    QVERIFY(id > 0);
    const auto priorities = [&](qint64 task) {
        QList<int> list;
        for (const QVariant &file : m_controller->engine()->getTorrentFiles(task))
            list << file.toMap().value(QStringLiteral("priority")).toInt();
        return list;
    };
    TORRENT_TRY_VERIFY(*m_controller->engine(), id, priorities(id) == (QList<int>{4, 0, 0}));

    // The import window's form: a byte per file index (pads between the three files at 1 and
    // 3); any non-zero byte wants the file, and bytes past the last file are ignored.
    const enginetest::MadeTorrent other = make(QStringLiteral("chosen"), 3);
    const qint64 chosen = m_controller->startChosenTorrentDownload(
        other.torrentPath, m_save, QByteArray("\x00\x00\x05\x00\x01\x01", 6), false);
    QVERIFY(chosen > 0);
    TORRENT_TRY_VERIFY(*m_controller->engine(), chosen, priorities(chosen) == (QList<int>{0, 4, 4}));
}

void TorrentQueueTest::recheckWithAndWithoutATorrentInTheSession()
{
    m_controller->setMaxActiveTorrents(1);
    // Without a torrent in the session (never started): reset and started, not left Resuming.
    const enginetest::MadeTorrent a = make(QStringLiteral("a"));
    const qint64 id = m_controller->startTorrentDownload(a.torrentPath, m_save, everyFile(), false, false, false, false);
    QCOMPARE(status(id), int(DownloadTask::Paused));
    QSignalSpy states(m_controller->engine(), &DownloadEngine::taskStateChanged);
    m_controller->forceRecheck(id);
    QVERIFY(!states.isEmpty());
    QVERIFY(status(id) != DownloadTask::Paused);
    QVERIFY(connectSeeder(id));
    TORRENT_TRY_VERIFY(*m_controller->engine(), id, status(id) == int(DownloadTask::Completed));

    // With one: Resuming while the data is checked, then complete again with nothing fetched.
    const qint64 sent = m_seeder->uploaded(a);
    m_controller->forceRecheck(id);
    QCOMPARE(status(id), int(DownloadTask::Resuming));
    TORRENT_TRY_VERIFY(*m_controller->engine(), id, status(id) == int(DownloadTask::Completed));
    QCOMPARE(m_seeder->uploaded(a), sent);

    // Unknown ids and tasks that are not torrents are ignored.
    QSignalSpy refreshes(m_controller.get(), &AppController::tasksChanged);
    states.clear();
    m_controller->forceRecheck(987654);
    const qint64 plain = m_controller->engine()->addTask(QStringLiteral("http://127.0.0.1:9/a.bin"), QString(), m_save,
                                                         false, QString(), QString(), false);
    m_controller->forceRecheck(plain);
    QCOMPARE(status(plain), int(DownloadTask::Queued));
    QVERIFY(states.isEmpty());
    QVERIFY(refreshes.isEmpty());
    QCOMPARE(status(id), int(DownloadTask::Completed));
}

void TorrentQueueTest::fileCheckOnADownloadedHybrid()
{
    m_controller->setMaxActiveTorrents(0);
    const enginetest::MadeTorrent hybrid = make(QStringLiteral("Hybrid"), 3);
    const qint64 id = m_controller->startTorrentDownload(hybrid.torrentPath, m_save, everyFile(), false);
    QVERIFY(connectSeeder(id));
    TORRENT_TRY_VERIFY(*m_controller->engine(), id, status(id) == int(DownloadTask::Completed));
    const QString name = m_controller->engine()->taskById(id)->filename;
    QVERIFY(m_controller->verifyTorrentFilesExist(hybrid.torrentPath, m_save, name, {}));
    QFile one(QDir(m_save).filePath(name + QStringLiteral("/f1.bin")));
    QVERIFY(one.exists());
    QVERIFY(one.resize(0));
    QVERIFY(!m_controller->verifyTorrentFilesExist(hybrid.torrentPath, m_save, name, {}));
}

void TorrentQueueTest::choicesAndLimitHoldAcrossARestart_data()
{
    QTest::addColumn<bool>("restoreFirst");
    QTest::newRow("window's restore first") << true;
    QTest::newRow("deferred start-up first") << false;
}

void TorrentQueueTest::choicesAndLimitHoldAcrossARestart()
{
    QFETCH(bool, restoreFirst);
    m_controller->setMaxActiveTorrents(1);
    const enginetest::MadeTorrent a = make(QStringLiteral("A"));
    const enginetest::MadeTorrent b = make(QStringLiteral("B"), 3);
    const enginetest::MadeTorrent c = make(QStringLiteral("C"), 3);
    const qint64 first = m_controller->startTorrentDownload(a.torrentPath, m_save, everyFile(), false);
    TORRENT_TRY_VERIFY(*m_controller->engine(), first, DownloadTask::isRunningStatus(status(first)));
    // "Start Download" with the middle file unticked: it waits for the slot. The files of the
    // test torrents are f0, a pad, f1, a pad, f2.
    const qint64 waiting = m_controller->startTorrentDownload(b.torrentPath, m_save, {0, 4}, false);
    QCOMPARE(status(waiting), int(DownloadTask::Queued));
    // Added paused with the same choice.
    const qint64 resting =
        m_controller->startTorrentDownload(c.torrentPath, m_save, {0, 4}, false, false, false, false);
    QCOMPARE(status(resting), int(DownloadTask::Paused));

    restart(restoreFirst);
    // The restored torrent holds the one slot: the waiting one still waits.
    QCOMPARE(status(first), int(DownloadTask::Downloading));
    QCOMPARE(status(waiting), int(DownloadTask::Queued));
    QCOMPARE(m_controller->queuedTorrents(), QSet<qint64>{waiting});
    m_controller->onSchedulerTick();
    QCOMPARE(status(waiting), int(DownloadTask::Queued));
    QCOMPARE(m_controller->activeTorrentCount(), 1);

    // The seed is offered until each has finished (one offered while a torrent still checks its
    // resume data may be turned away).
    TORRENT_TRY_VERIFY(*m_controller->engine(), first, (connectSeeder(first), status(first) == DownloadTask::Completed));
    TORRENT_TRY_VERIFY(*m_controller->engine(), waiting, DownloadTask::isRunningStatus(status(waiting)));
    m_controller->engine()->resumeTask(resting);
    for (const qint64 id : {waiting, resting})
        TORRENT_TRY_VERIFY(*m_controller->engine(), id, (connectSeeder(id), status(id) == DownloadTask::Completed));
    // The unticked file was never fetched: it is not on disk, and it is still unticked.
    for (const auto &[id, made] : {std::pair{waiting, b}, std::pair{resting, c}}) {
        const QDir root(QDir(m_save).filePath(made.name));
        QCOMPARE(QFile(root.filePath(QStringLiteral("f0.bin"))).size(), qint64(40000));
        QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("f1.bin"))));
        QCOMPARE(QFile(root.filePath(QStringLiteral("f2.bin"))).size(), qint64(40014));
        const QVariantList files = m_controller->getTorrentFiles(id);
        QCOMPARE(files.size(), 3);
        QCOMPARE(files.at(1).toMap().value(QStringLiteral("selected")).toBool(), false);
    }
}

void TorrentQueueTest::recheckHashesTheData_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<QString>("disk");
    const QStringList roads{QStringLiteral("right after a start"), QStringLiteral("cut short by a quit"),
                            QStringLiteral("while it joins aside")};
    for (const QString &road : roads) {
        for (const QString &disk : {QStringLiteral("a damaged piece"), QStringLiteral("intact")})
            QTest::addRow("%s, %s", qPrintable(road), qPrintable(disk)) << road << disk;
    }
    // Its stored resume data holds every piece, but a wanted file never reached the disk (its
    // length set, its bytes not written), which libtorrent cannot tell without a check.
    QTest::newRow("right after a start, a file never written") << roads.first() << "a file never written";
}

// A check the user asks for hashes the data on disk before the torrent is Completed again,
// however soon after the torrent joins the session it is asked for: right after a start (libtorrent
// still reading the resume data), at the start after a quit that cut a check short, or while a
// torrent of many files is still being added on libtorrent's thread.
void TorrentQueueTest::recheckHashesTheData()
{
    QFETCH(QString, road);
    QFETCH(QString, disk);
    m_controller->setMaxActiveTorrents(0);
    const enginetest::MadeTorrent made = make(QStringLiteral("Checked"), 3);
    const qint64 id = m_controller->startTorrentDownload(made.torrentPath, m_save, everyFile(), false);
    TORRENT_TRY_VERIFY(*m_controller->engine(), id, (connectSeeder(id), status(id) == DownloadTask::Completed));
    const QStringList files{QStringLiteral("f0.bin"), QStringLiteral("f1.bin"), QStringLiteral("f2.bin")};
    const auto path = [&](const QString &file) { return QDir(m_save).filePath(QStringLiteral("Checked/") + file); };
    const auto whole = [&] {
        for (const QString &file : files) {
            QFile data(path(file));
            if (!data.open(QIODevice::ReadOnly) || data.readAll() != made.content(QStringLiteral("Checked/") + file))
                return false;
        }
        return true;
    };
    TORRENT_TRY_VERIFY(*m_controller->engine(), id, whole());

    if (road == QLatin1String("cut short by a quit")) {
        // Asked for, then the program ends before it is done.
        m_controller->forceRecheck(id);
        QCOMPARE(status(id), int(DownloadTask::Resuming));
        m_controller.reset();
    } else {
        // Stopped, so that a start adds it to the session again.
        m_controller->engine()->pauseTask(id);
        QCOMPARE(status(id), int(DownloadTask::Paused));
        restart();
        QVERIFY(!m_controller->engine()->taskById(id));
    }
    if (disk == QLatin1String("a damaged piece")) {
        QFile file(path(QStringLiteral("f1.bin")));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(100));
        QCOMPARE(file.write(QByteArray(300, 'x')), qint64(300));
    } else if (disk == QLatin1String("a file never written")) {
        QFile file(path(QStringLiteral("f1.bin")));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QCOMPARE(file.write(QByteArray(int(file.size()), '\0')), file.size());
    }
    const qint64 sent = m_seeder->uploaded(made);

    if (road == QLatin1String("cut short by a quit")) {
        restart();
    } else {
        if (road == QLatin1String("while it joins aside"))
            m_controller->engine()->setFilesJoinedAside(1);
        // The user's start, and the check asked for in the same turn.
        m_controller->engine()->resumeTask(id);
        m_controller->forceRecheck(id);
    }
    QCOMPARE(status(id), int(DownloadTask::Resuming));
    // Never Completed over data that differs from the torrent's.
    QStringList completedOver;
    QObject::connect(m_controller->engine(), &DownloadEngine::taskStateChanged, m_controller.get(), [&](qlonglong changed) {
        if (changed == id && status(id) == DownloadTask::Completed && !whole())
            completedOver << QStringLiteral("Completed over data that differs");
    });
    // The seed is offered until the torrent has finished (one offered during the check may be
    // turned away).
    TORRENT_TRY_VERIFY(*m_controller->engine(), id, (connectSeeder(id), status(id) == DownloadTask::Completed));
    QVERIFY2(completedOver.isEmpty(), qPrintable(completedOver.join(QLatin1Char(','))));
    QVERIFY(whole());
    // What the check found missing was fetched again; intact data was not.
    if (disk == QLatin1String("intact"))
        QCOMPARE(m_seeder->uploaded(made), sent);
    else
        QVERIFY(m_seeder->uploaded(made) > sent);
}

void TorrentQueueTest::checkCutShortMidwayIsHashedWhole_data()
{
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("disk");
    for (const char *end : {"window close", "SIGTERM", "kill -9"}) {
        for (const char *disk : {"damaged before the quit point", "damaged after it", "intact"})
            QTest::addRow("%s, %s", end, disk) << QString::fromLatin1(end) << QString::fromLatin1(disk);
    }
}

// A check the user asked for that the end of the program cut short midway (libtorrent has
// checked part of the torrent and its resume data, saved meanwhile, marks those pieces had) is
// done again over all of the data at the next start, whatever ended the program: damage in the
// part checked before the end is found as well as damage in the rest, and intact data is not
// fetched again.
void TorrentQueueTest::checkCutShortMidwayIsHashedWhole()
{
    QFETCH(QString, end);
    QFETCH(QString, disk);
    constexpr int kPieces = 384;
    constexpr int kPieceBytes = 16384;
    m_controller->setMaxActiveTorrents(0);
    const enginetest::MadeTorrent made = m_seeder->seedNew(m_dir->path(), QStringLiteral("Cut"), 1,
                                                           qint64(kPieces) * kPieceBytes);
    const QString path = QDir(m_save).filePath(QStringLiteral("Cut.bin"));
    const auto whole = [&] {
        QFile data(path);
        return data.open(QIODevice::ReadOnly) && data.readAll() == made.content(QStringLiteral("Cut.bin"));
    };
    const qint64 id = m_controller->startTorrentDownload(made.torrentPath, m_save, everyFile(), false);
    QString why;
    QVERIFY2(m_seeder->offerUntilCompleted(*m_controller->engine(), id, &why), qPrintable(why));
    QVERIFY(whole());

    // The pieces the stored resume data marks had.
    QList<bool> marked;
    const auto storedHad = [&]() -> int {
        marked.clear();
        const std::unique_ptr<DownloadTask> row(m_controller->database()->loadTask(id));
        if (!row || row->resumeData.isEmpty())
            return -1;
        const QByteArray raw = QByteArray::fromBase64(row->resumeData.toLatin1());
        lt::error_code ec;
        const lt::add_torrent_params params = lt::read_resume_data(lt::span<const char>(raw.constData(), raw.size()), ec);
        if (ec)
            return -1;
        for (int piece = 0; piece < kPieces; ++piece)
            marked << (piece < params.have_pieces.size() && params.have_pieces[lt::piece_index_t(piece)]);
        return int(marked.count(true));
    };
    TORRENT_TRY_VERIFY(*m_controller->engine(), id, storedHad() == kPieces);

    // A slow disk: the check lasts long enough for libtorrent to save its resume data while it
    // runs; once that save is stored, hashing all but stops, so the end comes midway.
    m_pacedHashing->setPace(20000);
    m_controller->forceRecheck(id);
    QCOMPARE(status(id), int(DownloadTask::Resuming));
    QVERIFY2(enginetest::waitUnlessFailed(*m_controller->engine(), id, [&] {
        const int had = storedHad();
        return had > 0 && had < kPieces;
    }, &why), qPrintable(why));
    m_pacedHashing->setPace(1000000);
    // Damage among the pieces checked before the end (the middle one of those marked had), or
    // in the last piece the check had not reached.
    const QList<qsizetype> checked = [&] {
        QList<qsizetype> pieces;
        for (qsizetype piece = 0; piece < marked.size(); ++piece) {
            if (marked.at(piece))
                pieces << piece;
        }
        return pieces;
    }();
    const qsizetype unchecked = marked.lastIndexOf(false);
    QVERIFY(!checked.isEmpty() && unchecked > checked.last());

    if (end == QLatin1String("window close")) {
        bool quitAsked = false;
        m_controller->setQuitHandler([&quitAsked] { quitAsked = true; });
        m_controller->requestQuit();
        if (!quitAsked)
            m_controller->quitNow();
        QVERIFY(quitAsked);
        m_controller.reset();
    } else if (end == QLatin1String("SIGTERM")) {
        // What the program does between the signal and its end.
        m_controller->addWaitingLinksNow();
        m_controller.reset();
    } else {
        killController();
        if (QTest::currentTestFailed())
            return;
    }
    const qsizetype damagedPiece = disk == QLatin1String("damaged before the quit point") ? checked.at(checked.size() / 2)
        : disk == QLatin1String("damaged after it")                                    ? unchecked
                                                                                       : -1;
    if (damagedPiece >= 0) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(qint64(damagedPiece) * kPieceBytes + 100));
        QCOMPARE(file.write(QByteArray(300, 'x')), qint64(300));
    }
    const qint64 sent = m_seeder->uploaded(made);

    m_pacedHashing->setPace(0);
    restart();
    QCOMPARE(status(id), int(DownloadTask::Resuming));
    QStringList completedOver;
    QObject::connect(m_controller->engine(), &DownloadEngine::taskStateChanged, m_controller.get(), [&](qlonglong changed) {
        if (changed == id && status(id) == DownloadTask::Completed && !whole())
            completedOver << QStringLiteral("Completed over data that differs");
    });
    QVERIFY2(m_seeder->offerUntilCompleted(*m_controller->engine(), id, &why), qPrintable(why));
    QVERIFY2(completedOver.isEmpty(), qPrintable(completedOver.join(QLatin1Char(','))));
    QVERIFY(whole());
    if (damagedPiece < 0)
        QCOMPARE(m_seeder->uploaded(made), sent);
    else
        QVERIFY(m_seeder->uploaded(made) > sent);
    // Checked whole, the check is no longer pending in the stored row.
    TORRENT_TRY_VERIFY(*m_controller->engine(), id, !std::unique_ptr<DownloadTask>(m_controller->database()->loadTask(id))->checkPending);
}

// Torrents of many small files, some of them skipped, finish one after another: each is
// Completed with its wanted files in place, and none fails as it finishes (the files are synced
// only once libtorrent has written them; a skipped file it never created is not looked for).
void TorrentQueueTest::manyFilesFinishWithoutFailing()
{
    m_controller->setMaxActiveTorrents(0);
    constexpr int kFiles = 48;
    for (int round = 0; round < 3; ++round) {
        const QString name = QStringLiteral("Many%1").arg(round);
        const enginetest::MadeTorrent made = m_seeder->seedNew(m_dir->path(), name, kFiles, 3000);
        // Every third file skipped (the torrent's indices count the pads between the files).
        const auto skipped = [](int i) { return i % 3 == 1; };
        QVariantList chosen;
        const lt::torrent_info info(made.torrentPath.toStdString());
        for (const lt::file_index_t index : info.files().file_range()) {
            const QString file = QString::fromStdString(std::string(info.files().file_name(index)));
            bool numbered = false;
            const int i = file.mid(1, file.size() - 5).toInt(&numbered);
            if (!info.files().pad_file_at(index) && numbered && !skipped(i))
                chosen << static_cast<int>(index);
        }
        QCOMPARE(chosen.size(), kFiles - kFiles / 3);
        const qint64 id = m_controller->startTorrentDownload(made.torrentPath, m_save, chosen, false);
        QVERIFY(id > 0);
        QString why;
        QVERIFY2(m_seeder->offerUntilCompleted(*m_controller->engine(), id, &why), qPrintable(why));
        for (int i = 0; i < kFiles; ++i) {
            const QString file = name + QStringLiteral("/f%1.bin").arg(i);
            QFile data(QDir(m_save).filePath(file));
            if (skipped(i))
                QVERIFY2(!data.exists(), qPrintable(file));
            else
                QVERIFY2(data.open(QIODevice::ReadOnly) && data.readAll() == made.content(file), qPrintable(file));
        }
    }
}

void TorrentQueueTest::finishedWithASkippedFileStaysFinishedAcrossQuits()
{
    m_controller->setMaxActiveTorrents(0);
    const enginetest::MadeTorrent x = make(QStringLiteral("X"), 3);
    const enginetest::MadeTorrent y = make(QStringLiteral("Y"), 3);
    // f1 unticked (the files are f0, a pad, f1, a pad, f2).
    const qint64 first = m_controller->startTorrentDownload(x.torrentPath, m_save, {0, 4}, false);
    const qint64 second = m_controller->startTorrentDownload(y.torrentPath, m_save, {0, 4}, false);
    QVERIFY(first > 0 && second > first);
    const QList<std::pair<qint64, enginetest::MadeTorrent>> both{{first, x}, {second, y}};
    const auto storedResume = [&](qint64 id) {
        return std::unique_ptr<DownloadTask>(m_controller->database()->loadTask(id))->resumeData;
    };
    // Resume data is kept while they wait for a peer, with nothing of them yet.
    for (const auto &[id, made] : both)
        TORRENT_TRY_VERIFY(*m_controller->engine(), id, !storedResume(id).isEmpty());
    const QString early = storedResume(second);
    for (const auto &[id, made] : both)
        TORRENT_TRY_VERIFY(*m_controller->engine(), id, (connectSeeder(id), status(id) == DownloadTask::Completed));
    // A torrent with a skipped file ends finished, not seeding: its completion is kept at once.
    for (const auto &[id, made] : both) {
        TORRENT_TRY_VERIFY(*m_controller->engine(), id, storedResumeHoldsChoice(m_controller->database(), id));
        const DownloadTask *task = m_controller->engine()->taskById(id);
        QCOMPARE(task->totalBytes, qint64(40000 + 40014));
        QCOMPARE(task->downloadedBytes, task->totalBytes);
    }
    const qint64 sentX = m_seeder->uploaded(x);
    const qint64 sentY = m_seeder->uploaded(y);

    // The quit's own save reaches the database (here the only copy of the first one's data).
    {
        const std::unique_ptr<DownloadTask> row(m_controller->database()->loadTask(first));
        row->resumeData.clear();
        m_controller->database()->saveTask(row.get());
    }
    m_controller.reset();
    m_controller = apptest::makeController();
    QVERIFY(storedResumeHoldsChoice(m_controller->database(), first));

    // The second comes back with the resume data of before its pieces came (as after a kill).
    {
        const std::unique_ptr<DownloadTask> row(m_controller->database()->loadTask(second));
        row->resumeData = early;
        m_controller->database()->saveTask(row.get());
    }

    // Started again under a limit of one: finished, they count for nothing, ask for no piece
    // and stay Completed.
    m_controller->setMaxActiveTorrents(1);
    QStringList states;
    QObject::connect(m_controller->engine(), &DownloadEngine::taskStateChanged, m_controller.get(), [&](qlonglong id) {
        states << QStringLiteral("%1 %2").arg(id).arg(status(id));
    });
    m_controller->performStartupCleanup();
    if (m_controller->hasPreviousUnfinishedDownloads())
        m_controller->restorePreviousDownloads();
    m_controller->afterQmlLoaded();
    // The files are listed from the stored torrent before it joins the session: wait for it to
    // join as well.
    const auto wantedDone = [&](qint64 id) {
        if (!m_controller->engine()->taskById(id))
            return false;
        const QVariantList files = m_controller->getTorrentFiles(id);
        return files.size() == 3 && files.at(0).toMap().value(QStringLiteral("progress")).toDouble() == 1.0
            && files.at(2).toMap().value(QStringLiteral("progress")).toDouble() == 1.0;
    };
    for (const auto &[id, made] : both) {
        TORRENT_TRY_VERIFY(*m_controller->engine(), id, wantedDone(id));
        QCOMPARE(status(id), int(DownloadTask::Completed));
    }
    // A third takes the one place, and downloads while the seed is offered to all three.
    const enginetest::MadeTorrent z = make(QStringLiteral("Z"));
    const qint64 third = m_controller->startTorrentDownload(z.torrentPath, m_save, everyFile(), false);
    TORRENT_TRY_VERIFY(*m_controller->engine(), third, DownloadTask::isRunningStatus(status(third)));
    QCOMPARE(m_controller->activeTorrentCount(), 1);
    QVERIFY(connectSeeder(first));
    QVERIFY(connectSeeder(second));
    TORRENT_TRY_VERIFY(*m_controller->engine(), third, (connectSeeder(third), status(third) == DownloadTask::Completed));
    for (const auto &[id, made] : both) {
        QCOMPARE(status(id), int(DownloadTask::Completed));
        QVERIFY(m_controller->engine()->taskById(id)->completedAt.isValid());
        QVERIFY(!QFileInfo::exists(QDir(m_save).filePath(made.name + QStringLiteral("/f1.bin"))));
        QVERIFY2(!states.contains(QStringLiteral("%1 %2").arg(id).arg(int(DownloadTask::Downloading))),
                 qPrintable(states.join(QLatin1Char(','))));
    }
    QCOMPARE(m_seeder->uploaded(x), sentX);
    QCOMPARE(m_seeder->uploaded(y), sentY);

    // Ticking the skipped file again starts it within the limit: while another holds the place
    // it waits, then it fetches that file alone.
    const qint64 holder = m_controller->startTorrentDownload(make(QStringLiteral("W")).torrentPath, m_save,
                                                             everyFile(), false);
    TORRENT_TRY_VERIFY(*m_controller->engine(), holder, DownloadTask::isRunningStatus(status(holder)));
    m_controller->setTorrentFilePriority(first, 2, 4);
    TORRENT_TRY_VERIFY(*m_controller->engine(), first, status(first) == int(DownloadTask::Queued));
    QCOMPARE(m_controller->activeTorrentCount(), 1);
    TORRENT_TRY_VERIFY(*m_controller->engine(), holder, (connectSeeder(holder), status(holder) == DownloadTask::Completed));
    TORRENT_TRY_VERIFY(*m_controller->engine(), first, (connectSeeder(first), status(first) == DownloadTask::Completed));
    QCOMPARE(QFile(QDir(m_save).filePath(QStringLiteral("X/f1.bin"))).size(), qint64(40007));
    // The card's two figures are of the same files.
    const DownloadTask *task = m_controller->engine()->taskById(first);
    QCOMPARE(task->totalBytes, qint64(40000 + 40007 + 40014));
    TORRENT_TRY_VERIFY(*m_controller->engine(), first, m_controller->engine()->taskById(first)->downloadedBytes == task->totalBytes);
}

void TorrentQueueTest::completionKeptWhateverTheEnd_data()
{
    QTest::addColumn<bool>("seeding");
    QTest::addColumn<bool>("killed");
    QTest::addColumn<bool>("tickedAfter");
    for (const bool seeding : {true, false}) {
        for (const bool killed : {false, true}) {
            for (const bool tickedAfter : {false, true}) {
                QTest::addRow("%s, %s%s", seeding ? "seeding" : "seeding off", killed ? "killed" : "quit",
                              tickedAfter ? ", skipped file ticked after" : "")
                    << seeding << killed << tickedAfter;
            }
        }
    }
}

// A torrent with a skipped file completes: whether it seeds or is released at once, and however
// the program ends (its quit, or a kill, which leaves the database as it was), every wanted piece
// is stored with the Completed row, and it comes back Completed with its files as they were.
// The skipped file ticked on the torrent page after that and started: it is fetched, and the
// torrent completes again only once it is all there, its files at 100 % and no speed left.
void TorrentQueueTest::completionKeptWhateverTheEnd()
{
    QFETCH(bool, seeding);
    QFETCH(bool, killed);
    QFETCH(bool, tickedAfter);
    m_controller->setMaxActiveTorrents(0);
    m_controller->setDisableSeeding(!seeding);
    const enginetest::MadeTorrent made = make(QStringLiteral("S"), 3);
    // f1 unticked (the files are f0, a pad, f1, a pad, f2).
    const qint64 id = m_controller->startTorrentDownload(made.torrentPath, m_save, {0, 4}, false);
    QVERIFY(id > 0);
    const auto offer = [&] {
        m_controller->engine()->connectTorrentPeer(id, QStringLiteral("127.0.0.1"), m_seeder->port());
    };
    const auto storedStatus = [&] {
        const std::unique_ptr<DownloadTask> row(m_controller->database()->loadTask(id));
        return row ? row->status : -1;
    };
    // As it is announced, the Completed row holds every wanted piece.
    int finishedCount = 0;
    bool heldAtFinish = false;
    QObject::connect(m_controller->engine(), &DownloadEngine::taskFinished, m_controller.get(),
                     [&](qlonglong finished, bool ok) {
                         if (finished != id || !ok)
                             return;
                         ++finishedCount;
                         heldAtFinish = storedStatus() == DownloadTask::Completed
                             && storedResumeHoldsChoice(m_controller->database(), id);
                     });
    TORRENT_TRY_VERIFY(*m_controller->engine(), id, (offer(), finishedCount > 0));
    QVERIFY(heldAtFinish);
    // Released at once when it does not seed.
    QCOMPARE(m_controller->engine()->taskById(id) != nullptr, seeding);

    if (killed) {
        // What a kill leaves: the files as they are now, without the quit's saves.
        killController();
        if (QTest::currentTestFailed())
            return;
    }
    restart();
    QCOMPARE(storedStatus(), int(DownloadTask::Completed));
    QVERIFY(storedResumeHoldsChoice(m_controller->database(), id));

    const QDir root(QDir(m_save).filePath(made.name));
    const auto sameBytes = [&](const QString &name) {
        QFile file(root.filePath(name));
        return file.open(QIODevice::ReadOnly) && file.readAll() == made.content(made.name + QLatin1Char('/') + name);
    };
    QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("f1.bin"))));
    QVERIFY(sameBytes(QStringLiteral("f0.bin")));
    QVERIFY(sameBytes(QStringLiteral("f2.bin")));
    if (!tickedAfter)
        return;

    // The page's tick of f1 and the list's Start.
    m_controller->setTorrentFilePriority(id, 2, 4);
    TORRENT_TRY_VERIFY(*m_controller->engine(), id, m_controller->getTorrentFiles(id).value(1).toMap().value(QStringLiteral("selected")).toBool());
    QList<int> seen;
    QObject::connect(m_controller->engine(), &DownloadEngine::taskStateChanged, m_controller.get(), [&](qlonglong changed) {
        if (changed == id)
            seen << status(id);
    });
    finishedCount = 0;
    QObject::connect(m_controller->engine(), &DownloadEngine::taskFinished, m_controller.get(),
                     [&](qlonglong finished, bool ok) {
                         if (finished == id && ok)
                             ++finishedCount;
                     });
    m_controller->taskModel()->resumeTask(id);
    // It leaves Completed as it starts, before a piece of f1 can come (libtorrent may reach
    // the seed again on its own through the peers its resume data names).
    TORRENT_TRY_VERIFY(*m_controller->engine(), id, seen.contains(int(DownloadTask::Downloading)));
    QCOMPARE(finishedCount, 0);
    // The files tab reads the progress while it downloads.
    m_controller->torrentFileProgress(id, {0, 2, 4});
    TORRENT_TRY_VERIFY(*m_controller->engine(), id, (offer(), finishedCount > 0));
    QVERIFY(sameBytes(QStringLiteral("f1.bin")));
    QCOMPARE(storedStatus(), int(DownloadTask::Completed));
    QVERIFY(storedResumeHoldsChoice(m_controller->database(), id));
    QCOMPARE(m_controller->engine()->taskById(id) != nullptr, seeding);
    // The files tab at 100 % (the list of files and the progress it polls), and the row
    // without a download speed.
    const auto filesDone = [&] {
        const QList<qreal> polled = m_controller->torrentFileProgress(id, {0, 2, 4});
        if (polled != QList<qreal>{1.0, 1.0, 1.0})
            return false;
        const QVariantList files = m_controller->getTorrentFiles(id);
        return files.size() == 3 && std::all_of(files.cbegin(), files.cend(), [](const QVariant &file) {
                   return file.toMap().value(QStringLiteral("progress")).toDouble() == 1.0;
               });
    };
    TORRENT_TRY_VERIFY(*m_controller->engine(), id, filesDone());
    QCOMPARE(m_controller->taskModel()->getTaskMetadata(id).speed, 0.0);
}

QTEST_GUILESS_MAIN(TorrentQueueTest)
#include "tst_torrentqueue.moc"
