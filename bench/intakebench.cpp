// tovaro-intake-bench: new downloads through the real application controller over a large
// database (made by tovaro-tasklist-state in the application data folder the environment
// names).
//
//   tovaro-intake-bench [--later N] [--started M] [--size BYTES]
//
// Builds the controller headless (usage pledge accepted), runs the deferred start-up, then
// measures, printing one "name value" line per figure on standard output:
//   - N links through addDownload kept for later (default 1000): median and worst call;
//   - M downloads started at once from a loopback test server (default 50, one after another,
//     BYTES each, default 1 MiB): the addDownload call, the time from the call to Downloading,
//     and the GUI thread's time from the task's completion to its release (the controller's
//     completion pipeline and the database flush);
//   - the engine's unique-name check in the folder with the most stored unfinished tasks;
//   - a batch of L links kept for later through the add window's Multiple Links (--links L,
//     default 0): the time until every row is in the list and the GUI thread's longest block
//     meanwhile;
//   - the longest time the GUI thread was blocked during all of it (a 5 ms timer's largest gap).
// Before those, the seeding torrents of the history joining the engine (how long, the GUI
// thread's CPU time and longest block) and, with --idle SECONDS, the program at rest after
// they joined: the cores the whole process (libtorrent's threads too) and the GUI thread use.
// With torrent support on, the join counts only once every seeding torrent is Completed in the
// session with the whole of its data, and after the rest a few of them are fetched from the
// program by a loopback peer and compared with their files: the history's torrents really seed.

#include "appcontroller.h"
#include "apppaths.h"
#include "benchstats.h"
#include "database.h"
#include "downloadengine.h"
#include "downloadtask.h"
#include "tasklistmodel.h"
#include "testhttpserver.h"
#include "testutil.h"

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_status.hpp>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using bench::BlockWatch;
using bench::msSince;
using bench::spinUntil;
using bench::print;
using bench::Stats;

// CPU time of the whole process (every thread) in milliseconds.
double processCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Whether a seeding torrent of the history is in the program's session, Completed, with the
// whole of its (one-file) data.
bool seedsWholly(const DownloadEngine &engine, qint64 id)
{
    const DownloadTask *task = engine.taskById(id);
    if (!task || task->status != DownloadTask::Completed)
        return false;
    const QList<qreal> progress = engine.torrentFileProgress(id, {0});
    return progress.size() == 1 && progress.front() >= 1.0;
}

// Fetches the given seeding torrents from the program with a libtorrent peer of its own on
// loopback (by magnet, metadata included) and compares what came with the program's files.
// The number fetched whole and equal.
int fetchFromProgram(DownloadEngine &engine, const QList<qint64> &ids, const QString &folder)
{
    namespace lt = libtorrent;
    lt::settings_pack pack;
    pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
    pack.set_bool(lt::settings_pack::enable_dht, false);
    pack.set_bool(lt::settings_pack::enable_lsd, false);
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
    pack.set_bool(lt::settings_pack::enable_incoming_utp, false);
    pack.set_bool(lt::settings_pack::enable_outgoing_utp, false);
    pack.set_int(lt::settings_pack::alert_mask, 0);
    lt::session peer{lt::session_params(pack)};
    const lt::tcp::endpoint program(lt::make_address_v4("127.0.0.1"), std::uint16_t(engine.torrentListenPort()));
    std::vector<std::pair<qint64, lt::torrent_handle>> handles;
    for (const qint64 id : ids) {
        const DownloadTask *task = engine.taskById(id);
        if (!task)
            continue;
        lt::error_code ec;
        lt::add_torrent_params params = lt::parse_magnet_uri(task->url.toStdString(), ec);
        if (ec)
            continue;
        params.save_path = QDir(folder).filePath(QString::number(id)).toStdString();
        params.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
        const lt::torrent_handle handle = peer.add_torrent(std::move(params));
        handle.connect_peer(program);
        handles.emplace_back(id, handle);
    }
    spinUntil([&] {
        return std::all_of(handles.begin(), handles.end(), [](const auto &entry) {
            return entry.second.status(lt::status_flags_t{}).is_seeding;
        });
    }, testutil::kEventTimeoutMs);
    int equal = 0;
    for (const auto &[id, handle] : handles) {
        const DownloadTask *task = engine.taskById(id);
        if (!task || !handle.status(lt::status_flags_t{}).is_seeding)
            continue;
        QFile mine(QDir(QDir(folder).filePath(QString::number(id))).filePath(task->filename));
        QFile theirs(QDir(task->savePath).filePath(task->filename));
        if (mine.open(QIODevice::ReadOnly) && theirs.open(QIODevice::ReadOnly) && mine.readAll() == theirs.readAll())
            ++equal;
    }
    return equal;
}

// The add window's Multiple Links, "Download Later" into queue 1: one call with the list.
void addLinkBatch(AppController &controller, const QStringList &links, const QString &folder)
{
    controller.addDownloads(links, folder, false, QString(), QString(), 1);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("DM_HEADLESS_TEST", "1");
    QCoreApplication app(argc, argv);
    tovaro::setApplicationNames();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("New downloads through the controller over a large database."));
    const QCommandLineOption laterOption(QStringLiteral("later"), QStringLiteral("Links kept for later."),
                                         QStringLiteral("N"), QStringLiteral("1000"));
    const QCommandLineOption startedOption(QStringLiteral("started"), QStringLiteral("Downloads started at once."),
                                           QStringLiteral("M"), QStringLiteral("50"));
    const QCommandLineOption sizeOption(QStringLiteral("size"), QStringLiteral("Bytes of each started download."),
                                        QStringLiteral("BYTES"), QStringLiteral("1048576"));
    const QCommandLineOption idleOption(QStringLiteral("idle"), QStringLiteral("Seconds at rest measured after the join."),
                                        QStringLiteral("SECONDS"), QStringLiteral("0"));
    const QCommandLineOption torrentsOption(QStringLiteral("torrents"), QStringLiteral("Torrent support, on or off."),
                                            QStringLiteral("on|off"), QStringLiteral("on"));
    const QCommandLineOption linksOption(QStringLiteral("links"), QStringLiteral("Links of one Multiple Links batch."),
                                         QStringLiteral("L"), QStringLiteral("0"));
    parser.addOptions({laterOption, startedOption, sizeOption, torrentsOption, idleOption, linksOption});
    parser.addHelpOption();
    parser.process(app);
    const int later = parser.value(laterOption).toInt();
    const int started = parser.value(startedOption).toInt();
    const qint64 size = parser.value(sizeOption).toLongLong();
    const int batchLinks = parser.value(linksOption).toInt();

    QSettings().setValue(QStringLiteral("app/pledgeAccepted"), true);
    const bool torrents = parser.value(torrentsOption) != QLatin1String("off");
    // Switched on once the engine is told to keep its session on loopback.
    QSettings().setValue(QStringLiteral("engine/torrentSupportEnabled"), false);
    print("torrent support on", torrents ? 1 : 0);
    QElapsedTimer timer;
    timer.start();
    AppController controller;
    if (!controller.databaseOpened()) {
        std::fprintf(stderr, "tovaro-intake-bench: no database\n");
        return 1;
    }
    controller.engine()->setTorrentLoopbackOnly(true);
    controller.setTorrentSupportEnabled(torrents);
    print("controller construction ms", msSince(timer));
    timer.restart();
    const double cpuBefore = bench::threadCpuMs();
    controller.afterQmlLoaded();
    print("deferred start-up ms", msSince(timer));
    print("deferred start-up GUI thread cpu ms", bench::threadCpuMs() - cpuBefore);
    print("list rows at start", controller.taskModel()->rowCount());

    BlockWatch watch;
    DownloadEngine *engine = controller.engine();

    // The seeding torrents join the engine a slice per event-loop turn after the start-up.
    const QList<qint64> seedingIds = controller.database()->loadSeedingTorrentIds();
    {
        const qsizetype seeding = seedingIds.size();
        timer.restart();
        const double cpu = bench::threadCpuMs();
        BlockWatch adoption;
        if (!spinUntil([&] { return engine->tasks.size() >= seeding; }, 600000)) {
            std::fprintf(stderr, "tovaro-intake-bench: the seeding torrents did not all join\n");
            return 1;
        }
        print("seeding torrents", double(seeding));
        print("seeding torrents joined ms", msSince(timer));
        print("seeding torrents GUI thread cpu ms", bench::threadCpuMs() - cpu);
        print("seeding torrents GUI thread longest block ms", adoption.worst());
    }
    if (torrents) {
        // Each joined torrent checks its resume data against its file before it seeds. Looked
        // at for at most 2 ms a turn (each look waits for libtorrent's thread), so that the
        // looking does not block the GUI thread; those found seeding are not looked at again.
        QList<qint64> waiting = seedingIds;
        const bool all = spinUntil([&] {
            QElapsedTimer turn;
            turn.start();
            while (!waiting.isEmpty() && turn.elapsed() < 2 && seedsWholly(*engine, waiting.back()))
                waiting.removeLast();
            return waiting.isEmpty();
        }, testutil::kEventTimeoutMs);
        print("seeding torrents seeding whole", double(seedingIds.size() - waiting.size()));
        print("seeding torrents seeding whole after ms", msSince(timer));
        if (!all) {
            std::fprintf(stderr, "tovaro-intake-bench: %lld seeding torrents do not seed (task %lld first)\n",
                         static_cast<long long>(waiting.size()), static_cast<long long>(waiting.back()));
            return 1;
        }
    }

    // At rest over the history: a few seconds for libtorrent to settle after the join, then the
    // CPU time of the whole process and of the GUI thread over the given wall time, in cores.
    if (const int idle = parser.value(idleOption).toInt(); idle > 0) {
        spinUntil([] { return false; }, 5000);
        const double processCpu = processCpuMs();
        const double guiCpu = bench::threadCpuMs();
        BlockWatch rest;
        timer.restart();
        spinUntil([] { return false; }, idle * 1000);
        const double wall = msSince(timer);
        print("live tasks at rest", double(engine->tasks.size()));
        print("idle core use", (processCpuMs() - processCpu) / wall);
        print("idle GUI thread core use", (bench::threadCpuMs() - guiCpu) / wall);
        print("idle GUI thread longest block ms", rest.worst());
    }

    // A few of the seeding torrents fetched from the program: first, middle and last.
    if (torrents && !seedingIds.isEmpty()) {
        const QList<qint64> sample{seedingIds.front(), seedingIds.at(seedingIds.size() / 2), seedingIds.back()};
        QTemporaryDir peerFolder;
        const int fetched = fetchFromProgram(*engine, sample, peerFolder.path());
        print("seeding torrents fetched whole from the program", fetched);
        if (fetched != int(sample.size())) {
            std::fprintf(stderr, "tovaro-intake-bench: only %d of %lld seeding torrents could be fetched\n", fetched,
                         static_cast<long long>(sample.size()));
            return 1;
        }
    }

    // Links kept for later, as the add-download window's "Download Later" adds them.
    Stats laterCalls;
    for (int i = 0; i < later; ++i) {
        const QString url = QStringLiteral("https://files.example.com/pub/%1/archive-%2.zip").arg(i % 37).arg(i);
        timer.restart();
        const qint64 id = controller.addDownload(url, QString(), QString(), false);
        laterCalls.add(msSince(timer));
        if (id < 1) {
            std::fprintf(stderr, "tovaro-intake-bench: addDownload refused\n");
            return 1;
        }
        QCoreApplication::processEvents();
    }
    print("addDownload later median ms", laterCalls.median());
    print("addDownload later worst ms", laterCalls.worst());
    spinUntil([] { return false; }, 200); // the list's coalesced sort of the new rows
    print("list rows after the links", controller.taskModel()->rowCount());
    print("GUI thread longest block so far ms", watch.worst());

    // One batch of links kept for later, as the add window's Multiple Links hands them over.
    if (batchLinks > 0) {
        QStringList links;
        links.reserve(batchLinks);
        for (int i = 0; i < batchLinks; ++i)
            links << QStringLiteral("https://files.example.com/batch/%1/part-%2.bin").arg(i % 41).arg(i);
        QTemporaryDir batchFolder;
        TaskListModel *model = controller.taskModel();
        const int rowsBefore = model->rowCount();
        QCoreApplication::processEvents();
        BlockWatch batchWatch;
        spinUntil([] { return false; }, 50); // the watch's first ticks
        timer.restart();
        addLinkBatch(controller, links, batchFolder.path());
        const bool all = spinUntil([&] { return model->rowCount() >= rowsBefore + batchLinks; }, 1200000);
        print("batch links", batchLinks);
        print("batch time to all rows ms", msSince(timer));
        print("batch GUI thread longest block ms", batchWatch.worst());
        if (!all) {
            std::fprintf(stderr, "tovaro-intake-bench: %d of %d batch rows listed\n", model->rowCount() - rowsBefore,
                         batchLinks);
            return 1;
        }
    }

    // Downloads started at once from loopback, one after another.
    TestHttpServer server;
    if (!server.start()) {
        std::fprintf(stderr, "tovaro-intake-bench: no test server\n");
        return 1;
    }
    QTemporaryDir folder;
    QHash<qint64, qint64> downloadingAt;
    QHash<qint64, qint64> completedAt;
    QHash<qint64, double> completionMs;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(engine, &DownloadEngine::taskStateChanged, &app, [&](qlonglong id) {
        const DownloadTask *task = engine->taskById(id);
        if (!task)
            return;
        if (task->status == DownloadTask::Downloading && !downloadingAt.contains(id))
            downloadingAt.insert(id, clock.nsecsElapsed());
        if (task->status == DownloadTask::Completed)
            completedAt.insert(id, clock.nsecsElapsed());
    });
    // Connected after the controller's handlers: runs when they are done.
    QObject::connect(engine, &DownloadEngine::taskFinished, &app, [&](qlonglong id, bool) {
        if (completedAt.contains(id))
            completionMs.insert(id, double(clock.nsecsElapsed() - completedAt.value(id)) / 1e6);
    });

    Stats startCalls;
    Stats toDownloading;
    Stats completion;
    int failed = 0;
    for (int i = 0; i < started; ++i) {
        const QByteArray path = QByteArrayLiteral("/file-") + QByteArray::number(i) + QByteArrayLiteral(".bin");
        server.setGenerated(path, size, quint64(i + 1));
        const qint64 calledAt = clock.nsecsElapsed();
        timer.restart();
        const qint64 id = controller.addDownload(server.url(path).toString(), QString(), folder.path(), true);
        startCalls.add(msSince(timer));
        const bool done = spinUntil([&] { return !engine->taskById(id); }, 120000);
        if (!done || !completionMs.contains(id)) {
            ++failed;
            continue;
        }
        if (downloadingAt.contains(id))
            toDownloading.add(double(downloadingAt.value(id) - calledAt) / 1e6);
        completion.add(completionMs.value(id));
    }
    print("addDownload started median ms", startCalls.median());
    print("addDownload started worst ms", startCalls.worst());
    print("call to Downloading median ms", toDownloading.median());
    print("call to Downloading worst ms", toDownloading.worst());
    print("completion to release median ms", completion.median());
    print("completion to release worst ms", completion.worst());
    print("started downloads not completed", failed);

    // The engine's unique-name check, in the folder with the most stored unfinished tasks.
    Database *db = controller.database();
    QString busiest;
    qsizetype most = -1;
    for (const QString &path : db->getUniqueSavePaths()) {
        const qsizetype n = db->unfinishedFileNamesInFolder(path).size();
        if (n > most) {
            most = n;
            busiest = path;
        }
    }
    Stats uniqueName;
    for (int i = 0; i < 21; ++i) {
        timer.restart();
        (void)engine->makeUniqueFileName(QStringLiteral("report.pdf"), busiest, 0);
        uniqueName.add(msSince(timer));
    }
    print("unfinished tasks in the busiest folder", double(most));
    print("unique-name check median ms", uniqueName.median());
    print("unique-name check worst ms", uniqueName.worst());

    print("GUI thread longest block ms", watch.worst());
    return failed == 0 ? 0 : 1;
}
