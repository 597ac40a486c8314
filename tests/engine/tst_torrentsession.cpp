// The torrent session's life and settings (upload cap and boost seeding read back from the
// session), which torrent tasks run, the display segments, the dead-magnet watchdog on an
// injected clock, and the file check behind the owner's verifyTorrentFilesExist.

#include "childprocess.h"
#include "downloadengine.h"
#include "enginetestutil.h"
#include "httpjob.h"
#include "processes.h"
#include "testhttpserver.h"
#include "testowner.h"
#include "testutil.h"
#include "torrentsession.h"
#include "torrenttestutil.h"

#include <libtorrent/settings_pack.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QTest>

#include <QProcess>

#include <atomic>
#include <memory>

#include <signal.h>
#include <unistd.h>

// Checks the engine's torrent session by switching it on and off, reading its live settings back
// and comparing them with table rows. Private engine state is reached through static accessors,
// and the timed parts run by calling the progress tick by hand, because the fixture switches the
// engine's own tick timer off. Each test row gets a fresh engine, owner and folder, and the
// session is limited to loopback before a test turns torrent support on. Some tests need no
// session at all: they call the engine's run rule, segment filling and file check directly. The
// last test starts real child processes and compares their open sockets with this program's
// through /proc, so it needs Linux.
class DownloadEngineTestAccess
{
public:
    // Follows the torrent part and its session without a check, so torrent support must be on when
    // this is called. The pack is a copy: read it again after each change.
    static lt::settings_pack settings(const DownloadEngine *engine) { return engine->torrent->session->get_settings(); }
    static const lt::session *session(const DownloadEngine *engine)
    {
        // Null stands for torrent support being off. The pointer also serves as an identity, to
        // tell a kept session from a new one.
        return engine->torrent ? engine->torrent->session.get() : nullptr;
    }
    static void tick(DownloadEngine *engine) { engine->onTickProgress(); }
};

using Access = DownloadEngineTestAccess;

namespace {

using enginetest::EngineFixture;
using enginetest::finishedEvent;
using enginetest::MadeTorrent;

constexpr int kTimeoutMs = testutil::kEventTimeoutMs;

// The sockets a process holds open above the standard three ("socket:[inode]").
QStringList socketsOf(qint64 pid)
{
    // Two processes that share a socket through an inherited descriptor show the same inode here,
    // whatever descriptor number each one uses.
    QStringList sockets;
    const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
    // QDir::System is needed because the entries are links whose targets, such as "socket:[123]",
    // are not real paths. QDir leaves such dangling links out otherwise.
    const QStringList fds = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &fd : fds) {
        // A name that is not a number converts to 0 and is skipped as well.
        if (fd.toInt() <= 2)
            continue;
        char target[256] = {};
        // readlink writes no terminating zero, so the text is built from the returned length. A
        // descriptor closed since the listing gives -1, which becomes an empty text and is passed
        // over.
        const ssize_t length = ::readlink(QFile::encodeName(folder + QLatin1Char('/') + fd).constData(), target,
                                          sizeof(target) - 1);
        const QString text = QString::fromLocal8Bit(target, length > 0 ? length : 0);
        if (text.startsWith(QLatin1String("socket:")))
            sockets << text;
    }
    sockets.sort();
    return sockets;
}

// The sockets of `child` that are also open in this process.
QString sharedSockets(qint64 child, const QStringList &ours)
{
    // The child must still be running here. Once it is gone its /proc folder lists nothing, and
    // the empty result would look like a child that shares no socket.
    QStringList shared;
    for (const QString &socket : socketsOf(child)) {
        if (ours.contains(socket))
            shared << socket;
    }
    // An empty string means nothing is shared; otherwise a failing comparison prints the very
    // sockets that leaked.
    return shared.join(QLatin1Char(' '));
}

} // namespace

// Qt Test calls the private slots by name: a slot ending in _data fills the rows for the test of
// the same name, and init and cleanup run around every row.
class TorrentSessionTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sessionSwitching();
    void shippedSettings();
    void uploadCap_data();
    void uploadCap();
    void shouldRun_data();
    void shouldRun();
    void displaySegments_data();
    void displaySegments();
    void deadMagnetWatchdog();
    void fileCheck_data();
    void fileCheck();
    void childrenHoldNoSocketOfTheProgram_data();
    void childrenHoldNoSocketOfTheProgram();

private:
    EngineFixture f;
};

// The loopback setting has to come before any setTorrentSupportEnabled(true), since it decides the
// settings the session is made with.
void TorrentSessionTest::init()
{
    QVERIFY(f.setUpEngine());
    f.engine->setTorrentLoopbackOnly(true);
    // The tests drive the tick themselves.
    f.engine->setProgressTickInterval(0);
}

// Qt Test runs this after a failed row too, so a check that returns early still gets its engine
// torn down.
void TorrentSessionTest::cleanup()
{
    f.tearDownEngine();
}

// Walks through off, on, on again and off. Switching to the state the engine is already in must
// change nothing, and with the session gone the queries must answer with empty values.
void TorrentSessionTest::sessionSwitching()
{
    QVERIFY(!f.engine->torrentSupportEnabled());
    QCOMPARE(f.engine->torrentListenPort(), 0);
    f.engine->setTorrentSupportEnabled(false); // no session: nothing
    f.engine->setTorrentSupportEnabled(true);
    const lt::session *first = Access::session(f.engine);
    QVERIFY(first);
    // Enabling twice must keep the running session; a replaced one would show up as a different
    // pointer.
    f.engine->setTorrentSupportEnabled(true);
    QCOMPARE(Access::session(f.engine), first);
    QVERIFY(f.engine->torrentListenPort() > 0);
    f.engine->setTorrentSupportEnabled(false);
    QVERIFY(!Access::session(f.engine));
    QCOMPARE(f.engine->torrentListenPort(), 0);
    // No session exists and this test adds no task, so both calls must cope with the lack of
    // either.
    QVERIFY(f.engine->getTorrentFiles(1).isEmpty());
    QVERIFY(!f.engine->recheckTorrent(1));
}

void TorrentSessionTest::shippedSettings()
{
    // Read from the settings the session is made with (a session with them would go online).
    const lt::settings_pack pack = TorrentOps::sessionSettings(1000, false);
    QCOMPARE(pack.get_int(lt::settings_pack::alert_mask), 91);
    QCOMPARE(pack.get_int(lt::settings_pack::connections_limit), 500);
    QCOMPARE(pack.get_int(lt::settings_pack::active_limit), 16);
    QCOMPARE(pack.get_bool(lt::settings_pack::enable_dht), true);
    QCOMPARE(pack.get_bool(lt::settings_pack::enable_lsd), true);
    // Port 0 lets the system pick a free port, so the real one is known only from the running
    // session.
    QCOMPARE(pack.get_str(lt::settings_pack::listen_interfaces), std::string("0.0.0.0:0,[::]:0"));
    QCOMPARE(pack.get_int(lt::settings_pack::send_buffer_watermark), 524288);
    QCOMPARE(pack.get_int(lt::settings_pack::peer_timeout), 120);
    QCOMPARE(pack.get_int(lt::settings_pack::upload_rate_limit), 1000);
    QCOMPARE(pack.get_int(lt::settings_pack::choking_algorithm), int(lt::settings_pack::rate_based_choker));
    QCOMPARE(pack.get_bool(lt::settings_pack::no_recheck_incomplete_resume), false);
    const lt::settings_pack local = TorrentOps::sessionSettings(0, true);
    QCOMPARE(local.get_str(lt::settings_pack::listen_interfaces), std::string("127.0.0.1:0"));
    QCOMPARE(local.get_bool(lt::settings_pack::enable_dht), false);
    QCOMPARE(local.get_bool(lt::settings_pack::enable_outgoing_utp), false);
    // In libtorrent a rate limit of 0 means no limit.
    QCOMPARE(local.get_int(lt::settings_pack::upload_rate_limit), 0);

    // The session runs with them.
    f.engine->setTorrentUploadLimit(2048);
    // The limit was set while no session existed, so the engine has to keep it and hand it to the
    // session made here.
    f.engine->setTorrentSupportEnabled(true);
    const lt::settings_pack live = Access::settings(f.engine);
    QCOMPARE(live.get_int(lt::settings_pack::upload_rate_limit), 2048);
    QCOMPARE(live.get_int(lt::settings_pack::send_buffer_watermark_factor), 150);
    // Off although the shipped settings turn it on, because init() asked for loopback only.
    QCOMPARE(live.get_bool(lt::settings_pack::enable_dht), false);
}

// Each row gives the wanted limit, the boost switch and whether a torrent is downloading, then the
// three values the session must report.
void TorrentSessionTest::uploadCap_data()
{
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<bool>("boost");
    QTest::addColumn<bool>("downloading");
    QTest::addColumn<int>("cap");
    QTest::addColumn<int>("choker");
    QTest::addColumn<int>("unchokeSlots");

    // Kept as int because a value streamed into a row must have exactly its column's type; the
    // qint64(...) casts below are there for the same reason.
    const int rate = lt::settings_pack::rate_based_choker;
    const int fixed = lt::settings_pack::fixed_slots_choker;
    // -2: the session's own default is left untouched.
    QTest::newRow("no limit") << qint64(0) << false << true << 0 << -2 << -2;
    // With no limit there is no cap to lift, so boost leaves the choker and the slots alone.
    QTest::newRow("no limit, boost") << qint64(0) << true << false << 0 << -2 << -2;
    QTest::newRow("100 KB/s, downloading") << qint64(102400) << false << true << 102400 << rate << -2;
    QTest::newRow("100 KB/s, idle") << qint64(102400) << false << false << 102400 << rate << -2;
    // Boost gives way while a torrent downloads: the cap stays at 102400.
    QTest::newRow("100 KB/s, boost, downloading") << qint64(102400) << true << true << 102400 << rate << -2;
    // With nothing downloading, boost lifts the cap to 0, which is unlimited, and uses fixed slots
    // with -1, which is also unlimited.
    QTest::newRow("100 KB/s, boost, idle") << qint64(102400) << true << false << 0 << fixed << -1;
    // libtorrent takes an int, so the limit is held at the largest one. Cutting 5000000000 to 32
    // bits would give 705032704 instead.
    QTest::newRow("above the int range") << qint64(5000000000) << false << false << 2147483647 << rate << -2;
}

void TorrentSessionTest::uploadCap()
{
    QFETCH(qint64, limit);
    QFETCH(bool, boost);
    QFETCH(bool, downloading);
    QFETCH(int, cap);
    QFETCH(int, choker);
    QFETCH(int, unchokeSlots);

    f.engine->setTorrentSupportEnabled(true);
    // Read before boost and limit are set, so that rows marked -2 are compared with this session's
    // untouched values.
    const lt::settings_pack defaults = Access::settings(f.engine);
    // A task that downloads without a peer.
    const QString torrentPath = f.dir->filePath(QStringLiteral("cap.torrent"));
    enginetest::makeTorrent(f.dir->filePath(QStringLiteral("src")), torrentPath, QString(),
                            {{QStringLiteral("cap.bin"), 20000}});
    const qint64 id = f.engine->addTorrentTask(torrentPath, f.dir->filePath(QStringLiteral("dl")), downloading, {},
                                               false, false, nullptr);
    // The third argument of addTorrentTask decides whether the task starts; this makes sure the
    // row really has, or lacks, a downloading torrent.
    QCOMPARE(f.engine->taskById(id)->status, int(downloading ? DownloadTask::Downloading : DownloadTask::Queued));

    f.engine->setTorrentUploadBoostSeeding(boost);
    f.engine->setTorrentUploadLimit(limit); // applied at once
    // No tick has run since the setters, so these values come from the setters alone.
    const lt::settings_pack pack = Access::settings(f.engine);
    QCOMPARE(pack.get_int(lt::settings_pack::upload_rate_limit), cap);
    QCOMPARE(pack.get_int(lt::settings_pack::choking_algorithm),
             choker == -2 ? defaults.get_int(lt::settings_pack::choking_algorithm) : choker);
    QCOMPARE(pack.get_int(lt::settings_pack::unchoke_slots_limit),
             unchokeSlots == -2 ? defaults.get_int(lt::settings_pack::unchoke_slots_limit) : unchokeSlots);

    // The last downloading torrent pausing drops the cap within one tick under boost seeding.
    if (downloading && boost && limit > 0) {
        // Only the row "100 KB/s, boost, downloading" gets here. Its cap of 102400 must become 0
        // and its slots -1 after a single tick, without either setter being called again.
        f.engine->pauseTask(id);
        Access::tick(f.engine);
        QCOMPARE(Access::settings(f.engine).get_int(lt::settings_pack::upload_rate_limit), 0);
        QCOMPARE(Access::settings(f.engine).get_int(lt::settings_pack::unchoke_slots_limit), -1);
    }
}

// The two downloading states are tested with seeding disabled and the stopped ones with seeding
// allowed, so the flag is shown to matter for Completed alone.
void TorrentSessionTest::shouldRun_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("seedingDisabled");
    QTest::addColumn<bool>("run");
    QTest::newRow("Queued") << int(DownloadTask::Queued) << false << false;
    QTest::newRow("Paused") << int(DownloadTask::Paused) << false << false;
    QTest::newRow("Failed") << int(DownloadTask::Failed) << false << false;
    QTest::newRow("Cancelled") << int(DownloadTask::Cancelled) << false << false;
    QTest::newRow("Downloading") << int(DownloadTask::Downloading) << true << true;
    QTest::newRow("Resuming") << int(DownloadTask::Resuming) << true << true;
    QTest::newRow("Completed, seeding allowed") << int(DownloadTask::Completed) << false << true;
    QTest::newRow("Completed, seeding disabled") << int(DownloadTask::Completed) << true << false;
}

void TorrentSessionTest::shouldRun()
{
    QFETCH(int, status);
    QFETCH(bool, seedingDisabled);
    QFETCH(bool, run);
    // The engine learns about seeding from its owner, so the flag is set there and not on the
    // task.
    f.owner->seedingDisabled = seedingDisabled;
    // The task lives on the stack and is unknown to the engine: the answer must come from the
    // fields set here and the owner's flag.
    DownloadTask task;
    task.isTorrent = true;
    task.status = status;
    QCOMPARE(f.engine->torrentShouldRun(&task), run);
    QVERIFY(!f.engine->torrentShouldRun(nullptr));
}

void TorrentSessionTest::displaySegments_data()
{
    QTest::addColumn<double>("progress");
    QTest::addColumn<QList<qint64>>("filled");
    QTest::newRow("nothing") << 0.0 << QList<qint64>{0, 0, 0, 0, 0, 0, 0, 0};
    QTest::newRow("37.5 %") << 0.375 << QList<qint64>{15, 15, 15, 0, 0, 0, 0, 0};
    QTest::newRow("43.75 %") << 0.4375 << QList<qint64>{15, 15, 15, 7, 0, 0, 0, 0};
    QTest::newRow("99 %") << 0.99 << QList<qint64>{15, 15, 15, 15, 15, 15, 15, 13};
    QTest::newRow("all") << 1.0 << QList<qint64>{15, 15, 15, 15, 15, 15, 15, 15};
}

void TorrentSessionTest::displaySegments()
{
    QFETCH(double, progress);
    QFETCH(QList<qint64>, filled);
    DownloadTask task;
    // Segment ends are inclusive: the first covers 0 to 14 and the last 105 to 119, 15 bytes each.
    for (int k = 0; k < 8; ++k)
        task.segments.append(enginetest::makeSegment(k * 15, k * 15 + 14, 3));
    DownloadEngine::fillTorrentSegments(&task, progress);
    QList<qint64> actual;
    for (const Segment *segment : std::as_const(task.segments))
        actual << segment->downloaded;
    QCOMPARE(actual, filled);
    task.clearSegments();
}

// The limit is 120000 ms without metadata, counted from the first tick that sees the magnet
// downloading. The test stops one millisecond short of it twice, with a pause between, and then
// steps onto it.
void TorrentSessionTest::deadMagnetWatchdog()
{
    // The lambda holds its own share of the clock, since the engine keeps calling it until
    // cleanup() runs, after this function's locals are gone.
    auto now = std::make_shared<std::atomic<qint64>>(1000000);
    f.engine->setWatchdogClock([now] { return now->load(); });
    f.engine->setTorrentSupportEnabled(true);
    // Nobody has this torrent.
    const QString magnet = QStringLiteral("magnet:?xt=urn:btih:") + QString(40, QLatin1Char('7'));
    const qint64 id = f.engine->addTorrentTask(magnet, f.dir->path(), true, {}, false, false, nullptr);
    QCOMPARE(f.engine->taskById(id)->filename, QStringLiteral("Magnet Torrent"));

    // Timing starts at 1000000. The next tick, at 1119999, is 119999 ms later, so the task must
    // still be downloading.
    Access::tick(f.engine); // first seen without metadata
    *now += 119999;
    Access::tick(f.engine);
    QCOMPARE(f.engine->taskById(id)->status, int(DownloadTask::Downloading));

    // A pause clears the timing; after a resume the magnet gets a fresh 120 s.
    f.engine->pauseTask(id);
    // This tick has to see the task paused, because that is when the old timing is dropped.
    // Without it the tick at 1239998 would count 239998 ms and fail the magnet too early.
    Access::tick(f.engine);
    f.engine->resumeTask(id);
    QTest::qWait(20); // the deferred resume
    // The fresh timing starts here at 1119999. At 1239998 the magnet is still alive, and at
    // 1239999, exactly 120000 ms on, it fails, so the limit itself counts as expired.
    Access::tick(f.engine);
    *now += 119999;
    Access::tick(f.engine);
    QCOMPARE(f.engine->taskById(id)->status, int(DownloadTask::Downloading));
    *now += 1;
    Access::tick(f.engine);

    QVERIFY(f.owner->events.contains(finishedEvent(id, false)));
    // The failure is read from the owner's stored row, so the test also proves that status and
    // message were saved. The caller owns the returned task.
    const std::unique_ptr<DownloadTask> row(f.owner->stored(id));
    QCOMPARE(row->status, int(DownloadTask::Failed));
    QCOMPARE(row->errorMessage, QStringLiteral("Could not fetch torrent metadata — the magnet may be dead or have no "
                                               "seeders. Resume to retry."));
}

// Each row names the files put on disk, which of them are left empty, and which the task skips.
// Only files the task wants can make the check fail.
void TorrentSessionTest::fileCheck_data()
{
    QTest::addColumn<QString>("taskName");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("empty");
    QTest::addColumn<QStringList>("skipped"); // priority 0 in the task's choice
    QTest::addColumn<bool>("expected");

    // The torrent "album": a.bin (30000), b.bin (10000), z.txt (0 bytes); a pad between files.
    const QStringList all = {QStringLiteral("a.bin"), QStringLiteral("b.bin"), QStringLiteral("z.txt")};
    const QStringList none;
    QTest::newRow("all there") << "album" << all << none << none << true;
    // The root folder on disk carries the task's name, so the check has to look there and not
    // under the torrent's own name.
    QTest::newRow("renamed root") << "Best Of" << all << none << none << true;
    QTest::newRow("one missing") << "album" << QStringList{QStringLiteral("a.bin"), QStringLiteral("z.txt")} << none
                                 << none << false;
    // b.bin exists but holds nothing, while the torrent gives it 10000 bytes.
    QTest::newRow("a file with data found empty") << "album" << all << QStringList{QStringLiteral("b.bin")} << none
                                                  << false;
    // A file of zero length still has to exist, although it has no data to miss.
    QTest::newRow("the empty file missing") << "album" << QStringList{QStringLiteral("a.bin"), QStringLiteral("b.bin")}
                                            << none << none << false;
    QTest::newRow("a skipped file missing") << "album" << QStringList{QStringLiteral("a.bin"), QStringLiteral("z.txt")}
                                            << none << QStringList{QStringLiteral("b.bin")} << true;
    QTest::newRow("a wanted file missing beside a skipped one")
        << "album" << QStringList{QStringLiteral("z.txt")} << none << QStringList{QStringLiteral("b.bin")} << false;
}

void TorrentSessionTest::fileCheck()
{
    QFETCH(QString, taskName);
    QFETCH(QStringList, present);
    QFETCH(QStringList, empty);
    QFETCH(QStringList, skipped);
    QFETCH(bool, expected);

    const QString torrentPath = f.dir->filePath(QStringLiteral("album.torrent"));
    // The source files go to "src", apart from "save", so that only the files the row lists are
    // found by the check.
    const MadeTorrent made = enginetest::makeTorrent(
        f.dir->filePath(QStringLiteral("src")), torrentPath, QStringLiteral("album"),
        {{QStringLiteral("a.bin"), 30000}, {QStringLiteral("b.bin"), 10000}, {QStringLiteral("z.txt"), 0}});
    const QString save = f.dir->filePath(QStringLiteral("save"));
    const QDir root(QDir(save).filePath(taskName));
    QVERIFY(root.mkpath(QStringLiteral(".")));
    for (const QString &name : present) {
        QFile file(root.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // One byte is enough, although the torrent declares 30000 and 10000: the check tells empty
        // from not empty and does not compare sizes. z.txt stays empty because that is its proper
        // length.
        if (!empty.contains(name) && name != QLatin1String("z.txt"))
            file.write("x");
    }
    // The task's choice, by file index (pads included).
    QList<int> priorities;
    // The indexes are taken from the written torrent itself, because pad files hold places in the
    // list too. A pad matches no skipped name and gets 4 like a wanted file; with b.bin skipped,
    // its entry alone is 0.
    const lt::torrent_info info(torrentPath.toStdString());
    for (const lt::file_index_t i : info.files().file_range())
        priorities << (skipped.contains(QString::fromStdString(std::string(info.files().file_name(i)))) ? 0 : 4);
    QCOMPARE(DownloadEngine::torrentFilesExist(torrentPath, save, taskName, priorities), expected);
    // The owner answers with the same check.
    QCOMPARE(f.owner->verifyTorrentFilesExist(QUrl::fromLocalFile(torrentPath).toString(), save, taskName, priorities),
             expected);

    // A single-file torrent renamed to a name without its extension.
    const QString singlePath = f.dir->filePath(QStringLiteral("single.torrent"));
    enginetest::makeTorrent(f.dir->filePath(QStringLiteral("src1")), singlePath, QString(),
                            {{QStringLiteral("song.mp3"), 5000}});
    QFile song(QDir(save).filePath(QStringLiteral("Tune.mp3")));
    QVERIFY(song.open(QIODevice::WriteOnly));
    song.write("x");
    // Closed first, because a byte still in QFile's buffer would leave the file empty on disk and
    // the check would fail it.
    song.close();
    // The task name "Tune" lacks the extension, so the check must find "Tune.mp3" with the help of
    // the torrent's own file name, song.mp3. The full name must work as well.
    QVERIFY(DownloadEngine::torrentFilesExist(singlePath, save, QStringLiteral("Tune")));
    QVERIFY(DownloadEngine::torrentFilesExist(singlePath, save, QStringLiteral("Tune.mp3")));
    QVERIFY(!DownloadEngine::torrentFilesExist(singlePath, save, QStringLiteral("Other")));

    // Fallbacks: a magnet, a source that is gone, a folder that is not there, no source.
    QCOMPARE(DownloadEngine::torrentFilesExist(QStringLiteral("magnet:?xt=urn:btih:") + QString(40, QLatin1Char('1')),
                                               save, taskName),
             true);
    // Neither this source nor the magnet above can list its files, so there is nothing to compare;
    // the folder save/taskName does exist by now.
    QCOMPARE(DownloadEngine::torrentFilesExist(f.dir->filePath(QStringLiteral("gone.torrent")), save, taskName), true);
    QVERIFY(!DownloadEngine::torrentFilesExist(torrentPath, f.dir->filePath(QStringLiteral("nowhere")), taskName));
    // Without a source the answer is false, even though the task's folder is there.
    QVERIFY(!DownloadEngine::torrentFilesExist(QString(), save, taskName));
    Q_UNUSED(made);
}

void TorrentSessionTest::childrenHoldNoSocketOfTheProgram_data()
{
    QTest::addColumn<bool>("torrents");
    QTest::addColumn<bool>("detached");
    // A peer connection libtorrent took on its own thread, with no tick since; and the
    // connections of a running HTTP download with torrent support off. Each beside a child that
    // runs beside the program (the converter's own start) and one that outlives it.
    QTest::newRow("torrent peer without a tick, attached") << true << false;
    QTest::newRow("torrent peer without a tick, detached") << true << true;
    QTest::newRow("HTTP download, torrents off, attached") << false << false;
    QTest::newRow("HTTP download, torrents off, detached") << false << true;
}

// Opens a connection in this process, starts a child, and looks for any of this process's sockets
// among the child's descriptors. A child that kept one would hold the connection or port open
// after the program had closed it.
void TorrentSessionTest::childrenHoldNoSocketOfTheProgram()
{
    QFETCH(bool, torrents);
    QFETCH(bool, detached);
    // Started only in the HTTP rows. It runs inside this process, so its sockets count among our
    // own too.
    TestHttpServer server;
    qint64 id = 0; // the HTTP download
    QTcpServer peer; // a peer that takes the connection and never answers
    if (torrents) {
        f.engine->setTorrentSupportEnabled(true);
        QVERIFY(QTest::qWaitFor([&] { return f.engine->torrentListenPort() > 0; }, kTimeoutMs));
        // Port 0 picks a free port, which the magnet then names in x.pe. A loopback session has
        // DHT off, so the peer has to be given directly.
        QVERIFY(peer.listen(QHostAddress::LocalHost, 0));
        // libtorrent connects to it on its own thread; no tick runs here.
        const QString magnet = QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&x.pe=127.0.0.1:%1")
                                   .arg(peer.serverPort());
        QVERIFY(f.engine->addTorrentTask(magnet, f.dir->path(), true, {}, false, false) > 0);
        // A pending connection proves that libtorrent's end is open as well, so there is a socket
        // for the child to inherit.
        QVERIFY(QTest::qWaitFor([&] { return peer.hasPendingConnections(); }, kTimeoutMs));
    } else {
        f.engine->setTorrentSupportEnabled(false);
        QVERIFY(server.start());
        TestHttpServer::Resource r;
        r.generatedSize = 64 * 1024 * 1024;
        r.rateLimit = 64 * 1024; // runs far longer than the test
        server.setResource("/big.bin", r);
        // Counted before the download starts. Its connection then adds two sockets, the client's
        // end and the server's, which is why the wait asks for before + 2.
        const qsizetype before = socketsOf(::getpid()).size();
        id = f.engine->addTask(server.url("/big.bin").toString(), QStringLiteral("big.bin"), f.dir->path());
        QVERIFY(id > 0);
        QVERIFY(QTest::qWaitFor(
            [&] {
                const DownloadTask *task = f.engine->taskById(id);
                return task && task->status == int(DownloadTask::Downloading)
                       && socketsOf(::getpid()).size() >= before + 2;
            },
            kTimeoutMs));
    }

    QProcess attached;
    qint64 child = 0;
    if (detached) {
        QVERIFY(platform::startDetachedChild(QStringLiteral("sleep"), {QStringLiteral("60")}, &child));
    } else {
        // "sleep" takes the place of the converter: what is tested is how the child is started,
        // and it must live long enough to be inspected.
        DownloadEngine::startRegisteredFfmpeg(&attached, QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(attached.waitForStarted(kTimeoutMs));
        child = attached.processId();
    }
    QVERIFY(child > 0);
    // What it holds once it runs its program.
    QVERIFY(QTest::qWaitFor([&] { return platform::processProgramName(child) == QLatin1String("sleep"); }, kTimeoutMs));
    // Read only after the child shows the name "sleep". Between fork and exec it still holds
    // copies of our descriptors, and those marked close-on-exec go away only at exec.
    const QStringList ours = socketsOf(::getpid());
    const QString shares = sharedSockets(child, ours);
    ::kill(pid_t(child), SIGKILL);
    // Waiting collects the killed child, so QProcess is not destroyed while it still counts as
    // running.
    if (!detached)
        attached.waitForFinished(kTimeoutMs);
    if (id > 0)
        f.engine->pauseTask(id); // before its server goes
    // The checks come last because a failing one returns at once, which would leave the child and
    // the download running. An empty list of our own sockets would make the comparison below pass
    // without proving anything.
    QVERIFY(!ours.isEmpty());
    QCOMPARE(shares, QString());
}

// Runs the tests under a QCoreApplication, whose event loop the waits need, without a display.
QTEST_GUILESS_MAIN(TorrentSessionTest)
#include "tst_torrentsession.moc"
