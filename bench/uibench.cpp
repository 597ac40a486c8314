// tovaro-uibench: what the program's windows cost, each beside a bare Qt Quick yardstick in the
// same run. Loads Main.qml with the real controller, theme, clipboard watcher, registry and
// clipper as the program does (the settings and the database come from the environment's home;
// bench/ui.sh writes them) and prints "name = value" lines on standard output.
//
//   tovaro-uibench start [--bare]
//       "first frame ms": process start to the window's first swapped frame. --bare: a bare
//       window of the same size with one Rectangle instead of the program.
//   tovaro-uibench cpu [--bare] [--minimised | --hidden] [--failed N] [--completed N]
//                      [--seeding N] [--downloads N] [--rate BYTES] [--no-window] [--settle S]
//                      [--seconds S] [--redraw HZ] [--filter N] [--scroll-end]
//                      [--covered-windows N] [--batch N [--size BYTES]]
//       "cpu cores": CPU seconds over wall seconds for S seconds after S seconds of rest, the
//       window shown, minimised, or hidden as in the tray. --failed/--completed store that many
//       failed and completed HOME tasks first (the failed ones older, so listed below the
//       completed ones); --filter picks the HOME filter pill N (0 All, 1 Active, 2 Completed);
//       --scroll-end scrolls the HOME list to its end; --seeding adds N torrents whose files
//       are all there, seeding to nobody (loopback only); --downloads keeps N downloads running from a
//       loopback server at --rate bytes per second each; --no-window runs the same without
//       Main.qml (the engine's own work); --redraw asks for HZ frames a second (what a frame
//       costs); --covered-windows opens the progress windows of the first N failed tasks
//       and raises the main window over them (they are out of sight, not hidden); --batch
//       first downloads N files of --size bytes (default 10240) from a loopback server as one
//       batch of links (the add window's Multiple Links: the last link's progress window
//       opens) and measures once every one is Completed. Also "ticks NAME" lines: the clock
//       ticks of the process's busiest threads during the measurement.
//   tovaro-uibench open [--rounds N]
//       Milliseconds to the first frame of: the add-download window after a click on "Add URL",
//       the same after a link from the browser, a progress window, and a bare window of the
//       add-download window's size (the yardstick); median and worst of N rounds each.
//   tovaro-uibench starts [--count N] [--size BYTES]
//       N downloads started one after another through the window's road from a loopback
//       server: call to Downloading (median, worst) and the GUI thread's longest block.
//   tovaro-uibench day [--count N] [--size BYTES]
//       N downloads completed through the window, each with its progress window closed and a
//       list reset: resident memory after the first 10 and at the end.
//   tovaro-uibench windows [--count N] [--completed M] [--after S]
//       N failed HOME tasks (beside M completed ones), each with its progress window open (as
//       after a batch in which N links failed), then closed by "Clear Error": resident memory
//       before (after the allocator gave back what it could), with the N windows shown, per
//       window, and S seconds (default 3) after the last window went. With N = 0: a fresh
//       start with the M rows that stay, the yardstick of what is left after closing.
//   tovaro-uibench merges [--good N] [--failing M] [--size BYTES] [--after S] [--fresh]
//       The real road of a batch the user watched: N plain downloads and M video pages, each
//       added through the add-download window's road (its progress window opens), from a
//       loopback server in a child process (`tovaro-uibench serve`). The video pages go through
//       the extractor stand-in of the tests and real ffmpeg, whose merge fails (the streams hold
//       no index). Once every download ended: "Clear Error" closes the failed ones' windows;
//       memory S seconds (default 100) later. --fresh: a start of the same state folder (the
//       rows that stay), the yardstick; memory after S seconds. Figures: "rss ... mib",
//       "pss ... mib", "heap in use ... mib" and "heap free ... mib" (the allocator's).
//       For diagnosis: BENCH_QUIET adds the links as one pasted batch (no progress windows);
//       BENCH_CLOSE_ALL also closes the last completed download's window before the wait;
//       BENCH_SMAPS=PATH copies /proc/self/smaps at each measurement to PATH.<when>, and the
//       allocator's own account of its free blocks by size (malloc_info) to PATH.malloc.<when>;
//       BENCH_FRESH_WINDOW opens, in the --fresh start, the progress window of the newest row;
//       BENCH_TRIM_AGAIN measures again after a trim, and after a garbage collection and a
//       trim (--fresh: after the latter only); BENCH_EXIT_AT_MEASURE ends the process at the
//       measurement without freeing anything, so that a heap profiler's "leaked" is what was
//       allocated then.
//   tovaro-uibench serve [--good N] [--failing M] [--size BYTES]
//       The loopback server of "merges": prints "port = P", serves until its parent ends.

#include "appcontroller.h"
#include "apppaths.h"
#include "benchstats.h"
#include "clipboardmonitor.h"
#include "clipcontroller.h"
#include "database.h"
#include "downloadengine.h"
#include "downloadtask.h"
#include "extractorrunner.h"
#include "extractorstub.h"
#include "startup.h"
#include "processes.h"
#include "registryintegration.h"
#include "tasklistmodel.h"
#include "testhttpserver.h"
#include "testutil.h"
#include "thememanager.h"
#include "torrenttestutil.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>

#include <malloc.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

namespace {

using bench::BlockWatch;
using bench::msSince;
using bench::spin;
using bench::spinUntil;
using bench::Stats;

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void out(const char *name, double value)
{
    std::printf("%s = %.3f\n", name, value);
    std::fflush(stdout);
}

// Clock ticks (user + system) of each thread of the process, by thread id, with its name.
QHash<QString, QPair<QString, qint64>> threadTicks()
{
    QHash<QString, QPair<QString, qint64>> ticks;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(tid + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        // After the name: state is field 3, utime 14 and stime 15 of the whole line.
        if (fields.size() < 13)
            continue;
        ticks.insert(tid, {QString::fromUtf8(line.mid(open + 1, close - open - 1)),
                           fields.at(11).toLongLong() + fields.at(12).toLongLong()});
    }
    return ticks;
}

// "ticks NAME/TID = n" for the threads that used a clock tick or more since `before`.
void outThreadTicks(const QHash<QString, QPair<QString, qint64>> &before)
{
    const auto after = threadTicks();
    QList<QPair<qint64, QString>> used;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const qint64 n = it.value().second - before.value(it.key()).second;
        if (n > 0)
            used.append({n, it.value().first + QLatin1Char('/') + it.key()});
    }
    std::sort(used.begin(), used.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (const auto &[n, name] : std::as_const(used))
        out(qPrintable(QStringLiteral("ticks ") + name), double(n));
}

void outSpread(const char *name, const Stats &stats)
{
    std::printf("%s median = %.3f\n%s worst = %.3f\n", name, stats.median(), name, stats.worst());
    std::fflush(stdout);
}

const char BareDialogQml[] = R"(
import QtQuick
Window {
    width: 600
    height: 420
    flags: Qt.Window | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    Rectangle { anchors.fill: parent; color: "#16181d" }
}
)";

// The program as main() builds it, on a QML engine of our own.
struct Program {
    QQmlApplicationEngine qml;
    ThemeManager *theme = nullptr;
    AppController *controller = nullptr;
    ClipController *clipper = nullptr;
    QQuickWindow *window = nullptr;

    void create(QApplication &app)
    {
        theme = new ThemeManager(&app);
        controller = new AppController(&app);
        clipper = new ClipController(&app);
        QGuiApplication::setLayoutDirection(controller->language() == QLatin1String("ar") ? Qt::RightToLeft
                                                                                           : Qt::LeftToRight);
        tovaro::publishToQml(&qml, theme, controller, clipper);
        controller->performStartupCleanup();
    }

    bool load()
    {
        QObject::connect(
            &qml, &QQmlApplicationEngine::objectCreated, controller,
            [this](QObject *object, const QUrl &) {
                if (object) {
                    // As the program does: the controller collects the engine's garbage and
                    // trims its caches on its timers and when windows close.
                    controller->afterQmlLoaded();
                    controller->setQmlEngine(&qml);
                }
            },
            Qt::QueuedConnection);
        qml.load(QUrl(QStringLiteral("qrc:/qml/Main.qml")));
        if (qml.rootObjects().isEmpty())
            return false;
        window = qobject_cast<QQuickWindow *>(qml.rootObjects().constFirst());
        return window != nullptr;
    }
};

// The first frame a window swaps after `start` (nanoseconds of `clock`); -1 on time-out.
double firstFrameMs(QQuickWindow *window, const QElapsedTimer &clock, qint64 start, int timeoutMs = 20000)
{
    qint64 at = -1;
    QMetaObject::Connection c = QObject::connect(window, &QQuickWindow::frameSwapped, window,
                                                 [&] { at = clock.nsecsElapsed(); }, Qt::DirectConnection);
    spinUntil([&] { return at >= 0; }, timeoutMs);
    QObject::disconnect(c);
    return at < 0 ? -1 : double(at - start) / 1e6;
}

QSet<QWindow *> topLevels()
{
    const QList<QWindow *> list = QGuiApplication::topLevelWindows();
    return QSet<QWindow *>(list.begin(), list.end());
}

// The top-level Qt Quick window that appeared since `before` and is shown.
QQuickWindow *newShownWindow(const QSet<QWindow *> &before)
{
    for (QWindow *w : QGuiApplication::topLevelWindows()) {
        if (!before.contains(w) && w->isVisible()) {
            if (auto *quick = qobject_cast<QQuickWindow *>(w))
                return quick;
        }
    }
    return nullptr;
}

// Stores failed and completed HOME tasks before the list is filled.
void storeRestingTasks(Database *db, int failed, int completed)
{
    const QString folder = QDir(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation))
                               .filePath(QStringLiteral("Tovaro/Downloads"));
    QDir().mkpath(folder);
    const QDateTime start = QDateTime::currentDateTime().addDays(-3);
    db->beginTransaction();
    for (int i = 0; i < failed + completed; ++i) {
        DownloadTask task;
        task.id = i + 1;
        task.url = QStringLiteral("https://files.example.net/pub/file-%1.zip").arg(i + 1);
        task.filename = QStringLiteral("file-%1.zip").arg(i + 1);
        task.savePath = folder;
        task.totalBytes = 10485760 + i;
        task.createdAt = start.addSecs(i * 60);
        if (i < failed) {
            task.status = DownloadTask::Failed;
            task.downloadedBytes = task.totalBytes / 3;
            task.errorMessage = QStringLiteral("Connection refused");
        } else {
            task.status = DownloadTask::Completed;
            task.downloadedBytes = task.totalBytes;
            task.completedAt = task.createdAt.addSecs(30);
        }
        db->saveTask(&task);
    }
    db->commitTransaction();
}

QString downloadFolder(const char *name)
{
    const QString folder = QDir(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation))
                               .filePath(QString::fromLatin1(name));
    QDir().mkpath(folder);
    return folder;
}

// One download through the window's road: the add-download window's addDownload and placing
// of the new task (its progress window opens when it starts).
qint64 startThroughWindow(Program &program, const QString &url, const QString &folder)
{
    const qint64 id = program.controller->addDownload(url, QString(), folder, true);
    if (id > 0)
        QMetaObject::invokeMethod(program.window, "placeNewDownload", Q_ARG(QVariant, QVariant(id)),
                                  Q_ARG(QVariant, QVariant(true)), Q_ARG(QVariant, QVariant(0)));
    return id;
}


// ---- the batch with failing merges ----

// The paths of the batch's server: plain files, and the two streams of each video page.
QByteArray goodPath(int i) { return "/good-" + QByteArray::number(i) + ".bin"; }
QByteArray videoPath(int i) { return "/video-" + QByteArray::number(i) + ".mp4"; }
QByteArray audioPath(int i) { return "/audio-" + QByteArray::number(i) + ".m4a"; }

// An MP4 stream cut before its index: a file type box and `bytes` of media data. ffmpeg reads
// it as MP4 and fails ("moov atom not found"), as with a stream the server cut short.
QByteArray streamWithoutIndex(qint64 bytes)
{
    auto box = [](quint32 size, const char *type) {
        QByteArray b;
        for (int shift = 24; shift >= 0; shift -= 8)
            b.append(char((size >> shift) & 0xff));
        return b + QByteArray(type, 4);
    };
    QByteArray data = box(24, "ftyp") + QByteArray("isom\0\0\x02\0isommp41", 16);
    data += box(quint32(bytes + 8), "mdat");
    QByteArray media(bytes, Qt::Uninitialized);
    testutil::fillGenerated(media.data(), 0, bytes, 7);
    return data + media;
}

// `tovaro-uibench serve`: the batch's server, in a process of its own so that its buffers are
// not counted in the program's memory. Ends with its parent.
int serveBatch(int argc, char **argv, int good, int failing, qint64 size)
{
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    QCoreApplication app(argc, argv);
    TestHttpServer server;
    for (int i = 0; i < good; ++i)
        server.setGenerated(goodPath(i), size, quint64(i + 1));
    TestHttpServer::Resource stream;
    stream.content = streamWithoutIndex(size / 2);
    for (int i = 0; i < failing; ++i) {
        server.setResource(videoPath(i), stream);
        server.setResource(audioPath(i), stream);
    }
    if (!server.start())
        return 1;
    std::printf("port = %d\n", server.url("/").port());
    std::fflush(stdout);
    return app.exec();
}

// The process's memory: resident, proportional (shared pages in part) and the allocator's.
struct Memory {
    double rss = 0;
    double swap = 0;
    double file = 0; // resident pages of mapped files (the libraries), which a busy machine drops
    double pss = 0;
    double pssAnon = 0;
    double heapInUse = 0;
    double heapFree = 0;
};

Memory memoryNow()
{
    Memory m;
    m.rss = bench::rssMiB();
    // A busy machine swaps some of the process out: that memory is still the process's.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmSwap:"))
                m.swap = line.mid(7).trimmed().split(' ').value(0).toDouble() / 1024.0;
            else if (line.startsWith("RssFile:"))
                m.file = line.mid(8).trimmed().split(' ').value(0).toDouble() / 1024.0;
        }
    }
    QFile rollup(QStringLiteral("/proc/self/smaps_rollup"));
    if (rollup.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : rollup.readAll().split('\n')) {
            const double mib = line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toDouble() / 1024.0;
            if (line.startsWith("Pss:"))
                m.pss = mib;
            else if (line.startsWith("Pss_Anon:"))
                m.pssAnon = mib;
        }
    }
#if defined(__GLIBC__)
    const struct mallinfo2 info = mallinfo2();
    m.heapInUse = double(info.uordblks + info.hblkhd) / 1048576.0;
    m.heapFree = double(info.fordblks) / 1048576.0;
#endif
    return m;
}

void outMemory(const char *when, const Memory &m)
{
    // Diagnosis: the mappings behind the figures, in BENCH_SMAPS.<when>.
    if (const QString keep = qEnvironmentVariable("BENCH_SMAPS"); !keep.isEmpty()) {
        const QString suffix = QString::fromLatin1(when).replace(QLatin1Char(' '), QLatin1Char('-'));
        QFile smaps(QStringLiteral("/proc/self/smaps"));
        QFile copy(keep + QLatin1Char('.') + suffix);
        if (smaps.open(QIODevice::ReadOnly) && copy.open(QIODevice::WriteOnly | QIODevice::Truncate))
            copy.write(smaps.readAll());
#if defined(__GLIBC__)
        // The allocator's free blocks by size, per arena.
        const QByteArray info = (keep + QLatin1String(".malloc.") + suffix).toLocal8Bit();
        if (FILE *f = std::fopen(info.constData(), "w")) {
            malloc_info(0, f);
            std::fclose(f);
        }
#endif
    }
    std::printf("held %s mib = %.3f\nheld anon %s mib = %.3f\nswap %s mib = %.3f\n", when, m.rss + m.swap, when,
                m.rss - m.file + m.swap, when, m.swap);
    std::printf("rss %s mib = %.3f\npss %s mib = %.3f\npss anon %s mib = %.3f\nheap in use %s mib = %.3f\n"
                "heap free %s mib = %.3f\n",
                when, m.rss, when, m.pss, when, m.pssAnon, when, m.heapInUse, when, m.heapFree);
    std::fflush(stdout);
}

// Diagnosis (BENCH_TRIM_AGAIN): memory once the script engine collected its garbage and the
// allocator gave back what it could.
void outMemoryAfterGcAndTrim(Program &program)
{
    program.qml.collectGarbage();
    spin(1000);
    program.controller->releaseUnusedMemory();
    spin(500);
    outMemory("after gc and trim", memoryNow());
}

int openProgressWindowCount(Program &program)
{
    return int(program.window->property("_progressWindows").toMap().size()
               + program.window->property("_closingProgressWindows").toList().size());
}

// `tovaro-uibench merges`.
int runBatchWithFailingMerges(Program &program, int good, int failing, qint64 size, int afterSeconds, bool fresh)
{
    TaskListModel *list = program.controller->taskModel();
    if (fresh) {
        // The rows that stayed, every page of them, as the batch's run held them.
        while (list->loadMoreCompleted()) {
        }
        // BENCH_FRESH_WINDOW, for diagnosis: the progress window of the newest completed row open,
        // as the batch's run keeps that of its last completed download.
        if (qEnvironmentVariableIsSet("BENCH_FRESH_WINDOW")) {
            qlonglong newest = 0;
            for (int row = 0; row < list->count(); ++row)
                newest = std::max(newest, list->data(list->index(row), TaskListModel::TaskIdRole).toLongLong());
            QMetaObject::invokeMethod(program.window, "openProgressWindow", Q_ARG(QVariant, QVariant(newest)));
            spin(3000);
            out("windows", openProgressWindowCount(program));
        }
        spin(afterSeconds * 1000);
        program.controller->releaseUnusedMemory();
        spin(1000);
        out("rows", list->count());
        outMemory("fresh", memoryNow());
        if (qEnvironmentVariableIsSet("BENCH_EXIT_AT_MEASURE"))
            std::_Exit(0);
        if (qEnvironmentVariableIsSet("BENCH_TRIM_AGAIN"))
            outMemoryAfterGcAndTrim(program);
        return 0;
    }

    // The server, in a process of its own.
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("serve"), QStringLiteral("--good"), QString::number(good), QStringLiteral("--failing"),
                  QString::number(failing), QStringLiteral("--size"), QString::number(size)});
    int port = 0;
    spinUntil([&] {
        while (server.canReadLine()) {
            const QByteArray line = server.readLine().trimmed();
            if (line.startsWith("port = "))
                port = line.mid(7).toInt();
        }
        return port > 0 || server.state() == QProcess::NotRunning;
    }, 30000);
    if (port <= 0) {
        std::fprintf(stderr, "tovaro-uibench: the server did not start\n");
        return 1;
    }
    const auto url = [port](const QByteArray &path) {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(QString::fromLatin1(path));
    };

    // The extractor stand-in answers each video page with its two streams.
    QTemporaryDir applicationFolder;
    ExtractorRunner *extractor = program.controller->extractorRunner();
    extractor->setApplicationFolder(applicationFolder.path());
    const QString data = extractor->dataFolder();
    if (!extractorstub::install(data + QStringLiteral("/tools/extractor"))) {
        std::fprintf(stderr, "tovaro-uibench: no extractor stand-in in %s\n", qPrintable(data));
        return 1;
    }
    const QString page = QStringLiteral("https://www.youtube.com/watch?v=replyClip%1");
    for (int i = 0; i < failing; ++i) {
        const QJsonObject format{{QStringLiteral("quality"), QStringLiteral("720p")},
                                 {QStringLiteral("video_url"), url(videoPath(i))},
                                 {QStringLiteral("audio_url"), url(audioPath(i))},
                                 {QStringLiteral("audio_codec"), QStringLiteral("mp4a.40.2")},
                                 {QStringLiteral("video_codec"), QStringLiteral("avc1.64001f")},
                                 {QStringLiteral("ext"), QStringLiteral("mp4")}};
        const QJsonObject reply{{QStringLiteral("success"), true},
                                {QStringLiteral("url"), page.arg(i)},
                                {QStringLiteral("title"), QStringLiteral("Clip %1").arg(i)},
                                {QStringLiteral("duration"), 12},
                                {QStringLiteral("formats"), QJsonArray{format}}};
        QFile file(data + QStringLiteral("/replyClip%1.json").arg(i));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n') <= 0) {
            std::fprintf(stderr, "tovaro-uibench: cannot write the extractor's replies\n");
            return 1;
        }
    }

    // The links one after another through the add-download window's road, the failing video
    // pages among the plain files. (BENCH_QUIET, for diagnosis: all in one pasted batch, which
    // opens no progress windows.)
    DownloadEngine *engine = program.controller->engine();
    QSet<qint64> pending;
    QSet<qint64> failedIds;
    int finished = 0;
    QObject::connect(engine, &DownloadEngine::taskFinished, program.controller, [&](qlonglong id, bool) {
        pending.remove(id);
        ++finished;
    });
    const QString folder = downloadFolder("bench-merges");
    const QString quality = QStringLiteral(R"({"__dm_quality":"720p"})");
    const bool quiet = qEnvironmentVariableIsSet("BENCH_QUIET");
    QStringList links;
    QElapsedTimer batch;
    batch.start();
    for (int g = 0, f = 0; g < good || f < failing;) {
        // Spread evenly: the failing pages among the plain files.
        const bool video = f < failing && (g >= good || qint64(f) * good <= qint64(g) * failing);
        const QString link = video ? page.arg(f++) : url(goodPath(g++));
        if (quiet) {
            links << link;
            continue;
        }
        const qint64 id = video ? program.controller->addDownload(link, QStringLiteral("clip-%1.mp4").arg(f - 1),
                                                                  folder, true, QString(), quality)
                                : program.controller->addDownload(link, QString(), folder, true);
        if (id < 1) {
            std::fprintf(stderr, "tovaro-uibench: a link was not taken\n");
            return 1;
        }
        if (video)
            failedIds.insert(id);
        pending.insert(id);
        QMetaObject::invokeMethod(program.window, "placeNewDownload", Q_ARG(QVariant, QVariant(id)),
                                  Q_ARG(QVariant, QVariant(true)), Q_ARG(QVariant, QVariant(0)));
        spin(50);
    }
    if (quiet) {
        program.controller->addDownloads(links, folder, true, QString(), quality, 0);
        if (!spinUntil([&] { return finished >= good + failing; }, 900000)) {
            std::fprintf(stderr, "tovaro-uibench: %d downloads did not end\n", good + failing - finished);
            return 1;
        }
    }
    if (!spinUntil([&] { return pending.isEmpty(); }, 900000)) {
        std::fprintf(stderr, "tovaro-uibench: %d downloads did not end\n", int(pending.size()));
        return 1;
    }
    out("batch seconds", double(batch.elapsed()) / 1000.0);
    int failedRows = 0, completedRows = 0;
    for (int row = 0; row < list->count(); ++row) {
        const QString status = list->taskDetails(list->data(list->index(row), TaskListModel::TaskIdRole).toLongLong())
                                   .value(QStringLiteral("status"))
                                   .toString();
        failedRows += status == QLatin1String("Failed") ? 1 : 0;
        completedRows += status == QLatin1String("Completed") ? 1 : 0;
    }
    out("failed rows", failedRows);
    out("completed rows", completedRows);
    spin(3000);
    out("windows", openProgressWindowCount(program));
    outMemory("with windows", memoryNow());

    // "Clear Error": the failed tasks go, and their windows with them.
    list->clearErrorCategories(true, false, false);
    const bool closed = spinUntil(
        [&] {
            const QVariantMap open = program.window->property("_progressWindows").toMap();
            for (auto it = open.begin(); it != open.end(); ++it) {
                if (failedIds.contains(it.key().toLongLong()))
                    return false;
            }
            return program.window->property("_closingProgressWindows").toList().isEmpty();
        },
        180000);
    if (!closed) {
        std::fprintf(stderr, "tovaro-uibench: the failed downloads' windows did not close\n");
        return 1;
    }
    // BENCH_CLOSE_ALL: the user also dismisses the last completed download's window.
    if (qEnvironmentVariableIsSet("BENCH_CLOSE_ALL")) {
        const QVariantMap open = program.window->property("_progressWindows").toMap();
        for (const QVariant &w : open) {
            if (auto *window = qobject_cast<QWindow *>(w.value<QObject *>()))
                window->close();
        }
        spinUntil([&] { return openProgressWindowCount(program) == 0; }, 30000);
    }
    spin(afterSeconds * 1000);
    out("rows", list->count());
    out("windows left", openProgressWindowCount(program));
    outMemory("after closing", memoryNow());
    // Diagnosis: what is allocated now is what a heap profiler reports as never freed.
    if (qEnvironmentVariableIsSet("BENCH_EXIT_AT_MEASURE")) {
        server.kill();
        server.waitForFinished(5000);
        std::_Exit(0);
    }
    if (qEnvironmentVariableIsSet("BENCH_TRIM_AGAIN")) {
        program.controller->releaseUnusedMemory();
        spin(500);
        outMemory("after trim", memoryNow());
        outMemoryAfterGcAndTrim(program);
    }
    server.kill();
    server.waitForFinished(5000);
    return 0;
}

int usage()
{
    std::fprintf(stderr, "usage: tovaro-uibench start|cpu|open|starts|day|windows|merges|serve [options] (see the source)\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    const QByteArray mode = argv[1];
    bool bare = false, minimised = false, hidden = false, noWindow = false;
    int settleSeconds = 3, seconds = 30, failed = 0, completed = 0, downloads = 0, rounds = 10, count = 50;
    int seeding = 0;
    int redrawHz = 0;
    int filter = -1;
    int coveredWindows = 0;
    int batchFiles = 0;
    int afterSeconds = -1;
    int good = 160, failing = 120;
    bool fresh = false;
    bool scrollEnd = false;
    qint64 rate = 262144, size = 1048576;
    for (int i = 2; i < argc; ++i) {
        const QByteArray a = argv[i];
        auto next = [&]() -> QByteArray { return i + 1 < argc ? QByteArray(argv[++i]) : QByteArray(); };
        if (a == "--bare")
            bare = true;
        else if (a == "--minimised")
            minimised = true;
        else if (a == "--hidden")
            hidden = true;
        else if (a == "--no-window")
            noWindow = true;
        else if (a == "--settle")
            settleSeconds = next().toInt();
        else if (a == "--seconds")
            seconds = next().toInt();
        else if (a == "--failed")
            failed = next().toInt();
        else if (a == "--completed")
            completed = next().toInt();
        else if (a == "--seeding")
            seeding = next().toInt();
        else if (a == "--downloads")
            downloads = next().toInt();
        else if (a == "--rate")
            rate = next().toLongLong();
        else if (a == "--rounds")
            rounds = next().toInt();
        else if (a == "--count")
            count = next().toInt();
        else if (a == "--size")
            size = next().toLongLong();
        else if (a == "--redraw")
            redrawHz = next().toInt();
        else if (a == "--filter")
            filter = next().toInt();
        else if (a == "--scroll-end")
            scrollEnd = true;
        else if (a == "--covered-windows")
            coveredWindows = next().toInt();
        else if (a == "--batch")
            batchFiles = next().toInt();
        else if (a == "--after")
            afterSeconds = next().toInt();
        else if (a == "--good")
            good = next().toInt();
        else if (a == "--failing")
            failing = next().toInt();
        else if (a == "--fresh")
            fresh = true;
        else
            return usage();
    }
    if (afterSeconds < 0)
        afterSeconds = mode == "merges" ? 100 : 3;
    if (mode == "serve")
        return serveBatch(argc, argv, good, failing, size);

    tovaro::chooseRenderLoop();
    tovaro::returnLargeBlocksWhenFreed();
    QApplication app(argc, argv);
    tovaro::setApplicationNames();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QElapsedTimer clock;
    clock.start();

    // The yardstick: a bare window of the program's size with one Rectangle.
    if (bare && (mode == "start" || mode == "cpu")) {
        QQmlApplicationEngine qml;
        qml.loadData(bench::bareWindowQml());
        auto *window = qml.rootObjects().isEmpty() ? nullptr
                                                   : qobject_cast<QQuickWindow *>(qml.rootObjects().constFirst());
        if (!window)
            return 1;
        if (firstFrameMs(window, clock, 0) < 0)
            return 1;
        out("first frame ms", double(platform::processUptimeMs()));
        if (mode == "cpu") {
            if (minimised)
                window->showMinimized();
            if (hidden)
                window->hide();
            spin(settleSeconds * 1000);
            const double cpu0 = cpuSeconds();
            QElapsedTimer wall;
            wall.start();
            spin(seconds * 1000);
            out("cpu cores", (cpuSeconds() - cpu0) / (double(wall.nsecsElapsed()) / 1e9));
        }
        return 0;
    }

    out("application ms", double(platform::processUptimeMs()));
    Program program;
    program.create(app);
    out("controller ms", double(platform::processUptimeMs()));
    if (!program.controller->databaseOpened()) {
        std::fprintf(stderr, "tovaro-uibench: no database\n");
        return 1;
    }

    std::unique_ptr<TestHttpServer> server;
    if (mode == "cpu" && batchFiles > 0 && size == 1048576)
        size = 10240;
    if (downloads > 0 || batchFiles > 0 || mode == "starts" || mode == "day") {
        server = std::make_unique<TestHttpServer>();
        if (!server->start()) {
            std::fprintf(stderr, "tovaro-uibench: no test server\n");
            return 1;
        }
    }

    if (mode == "cpu" && (failed > 0 || completed > 0))
        storeRestingTasks(program.controller->database(), failed, completed);
    if (mode == "windows")
        storeRestingTasks(program.controller->database(), count, completed);

    if (noWindow) {
        program.controller->afterQmlLoaded();
    } else {
        if (!program.load())
            return 1;
        out("main window created ms", double(platform::processUptimeMs()));
        const double ms = firstFrameMs(program.window, clock, 0, 60000);
        if (ms < 0)
            return 1;
        out("first frame ms", double(platform::processUptimeMs()));
    }

    if (mode == "start")
        return 0;

    if (mode == "cpu") {
        if (seeding > 0) {
            // Torrents made here with their files in place: each is checked and then seeds.
            const QString folder = downloadFolder("bench-seeding");
            for (int i = 0; i < seeding; ++i) {
                const QString name = QStringLiteral("seed-%1.bin").arg(i + 1);
                const enginetest::MadeTorrent made = enginetest::makeTorrent(
                    folder, QDir(folder).filePath(name + QStringLiteral(".torrent")), QString(),
                    {{name, 256 * 1024 + i}});
                program.controller->startTorrentDownload(made.torrentPath, folder, QVariantList{0}, false);
            }
            const bool seeded = spinUntil([&] {
                int n = 0;
                for (DownloadTask *task : program.controller->engine()->liveTasks())
                    n += task->isTorrent && task->status == DownloadTask::Completed ? 1 : 0;
                return n >= seeding;
            }, 60000);
            if (!seeded) {
                for (DownloadTask *task : program.controller->engine()->liveTasks())
                    std::fprintf(stderr, "tovaro-uibench: task %lld torrent %d status %d\n", task->id,
                                 int(task->isTorrent), int(task->status));
                std::fprintf(stderr, "tovaro-uibench: the torrents did not reach seeding\n");
                return 1;
            }
        }
        if (downloads > 0) {
            const QString folder = downloadFolder("bench-running");
            // Each download lasts well beyond the measurement at its rate.
            const qint64 bytes = rate * (settleSeconds + seconds) * 2 + 1048576;
            for (int i = 0; i < downloads; ++i) {
                const QByteArray path = "/running-" + QByteArray::number(i) + ".bin";
                TestHttpServer::Resource resource;
                resource.generatedSize = bytes;
                resource.seed = quint64(i + 1);
                // Per connection: the download's eight ranges share its rate.
                resource.rateLimit = std::max<qint64>(1024, rate / 8);
                server->setResource(path, resource);
                program.controller->addDownload(server->url(path).toString(), QString(), folder, true);
            }
        }
        if (batchFiles > 0) {
            // One batch of links, as the add window's Multiple Links hands it over, then the
            // state it leaves: every row Completed, the last link's progress window open.
            const QString folder = downloadFolder("bench-batch");
            QStringList links;
            for (int i = 0; i < batchFiles; ++i) {
                const QByteArray path = "/batch-" + QByteArray::number(i) + ".bin";
                server->setGenerated(path, size, quint64(i + 1));
                links.append(server->url(path).toString());
            }
            AppController *controller = program.controller;
            Database *db = controller->database();
            QElapsedTimer batchClock;
            batchClock.start();
            // The frames each window drew meanwhile (a window opened during the batch counts
            // from its first frame).
            QHash<QString, int> batchFrames;
            QList<QMetaObject::Connection> frameCounts;
            auto countFrames = [&](QQuickWindow *window) {
                frameCounts << QObject::connect(window, &QQuickWindow::frameSwapped, &app, [&batchFrames, window] {
                    ++batchFrames[QString::fromUtf8(window->metaObject()->className()).section(QLatin1Char('_'), 0, 0)];
                });
            };
            QSet<QWindow *> watched;
            auto watchWindows = [&] {
                for (QWindow *w : QGuiApplication::topLevelWindows()) {
                    if (auto *quick = qobject_cast<QQuickWindow *>(w); quick && !watched.contains(w)) {
                        watched.insert(w);
                        countFrames(quick);
                    }
                }
            };
            watchWindows();
            QTimer windowWatch;
            QObject::connect(&windowWatch, &QTimer::timeout, &app, watchWindows);
            windowWatch.start(200);
            controller->addDownloads(links, folder, true, QString(), QString(), 0);
            const bool done = spinUntil([&] {
                return controller->linksWaitingToBeAdded() == 0 && db->loadActiveIds(0).isEmpty()
                    && controller->engine()->liveTasks().isEmpty();
            }, 3600 * 1000);
            if (!done) {
                std::fprintf(stderr, "tovaro-uibench: the batch did not finish\n");
                return 1;
            }
            out("batch s", double(batchClock.elapsed()) / 1000.0);
            windowWatch.stop();
            for (const QMetaObject::Connection &connection : std::as_const(frameCounts))
                QObject::disconnect(connection);
            for (auto it = batchFrames.cbegin(); it != batchFrames.cend(); ++it)
                out(qPrintable(QStringLiteral("batch frames per second, ") + it.key()),
                    it.value() / (double(batchClock.elapsed()) / 1000.0));
            if (!noWindow)
                out("progress windows open", openProgressWindowCount(program));
        }
        if (!noWindow && (filter >= 0 || scrollEnd)) {
            QObject *home = program.window->findChild<QObject *>(QStringLiteral("homePage"));
            QQuickItem *list = program.window->findChild<QQuickItem *>(QStringLiteral("taskList"));
            if (!home || !list) {
                std::fprintf(stderr, "tovaro-uibench: no HOME list\n");
                return 1;
            }
            spin(500);
            if (filter >= 0)
                home->setProperty("filterMode", filter);
            if (scrollEnd) {
                spin(500);
                QMetaObject::invokeMethod(list, "positionViewAtEnd");
            }
        }
        if (!noWindow && coveredWindows > 0) {
            // The progress windows of failed tasks, left open behind the main window.
            for (qint64 id = 1; id <= std::min(coveredWindows, failed); ++id) {
                const qint64 start = clock.nsecsElapsed();
                QVariant result;
                QMetaObject::invokeMethod(program.window, "openProgressWindow", Q_RETURN_ARG(QVariant, result),
                                          Q_ARG(QVariant, QVariant(id)));
                auto *window = qobject_cast<QQuickWindow *>(result.value<QObject *>());
                if (!window || firstFrameMs(window, clock, start) < 0) {
                    std::fprintf(stderr, "tovaro-uibench: no progress window for task %lld\n", id);
                    return 1;
                }
            }
            program.window->raise();
            program.window->requestActivate();
            program.window->update();
        }
        if (!noWindow) {
            if (minimised)
                program.window->showMinimized();
            if (hidden) {
                // Every window out of sight: the started downloads' progress windows sent to
                // the tray, the main window closed into the tray.
                spinUntil([&] { return program.window->property("_progressWindows").toMap().size() >= downloads; },
                          30000);
                spin(500);
                // What "send to tray" does where there is a tray (Xvfb has none).
                const QVariantMap windows = program.window->property("_progressWindows").toMap();
                for (const QVariant &w : windows) {
                    if (auto *window = qobject_cast<QWindow *>(w.value<QObject *>())) {
                        window->hide();
                        window->setProperty("trayIconVisible", true);
                    }
                }
                program.window->hide();
                program.controller->onWindowHidden();
            }
        }
        spin(settleSeconds * 1000);
        for (QWindow *w : QGuiApplication::topLevelWindows())
            std::fprintf(stderr, "tovaro-uibench: window %p %s (%s) %s exposed %d %s\n", static_cast<void *>(w),
                         w->metaObject()->className(), qPrintable(w->title()), w->isVisible() ? "visible" : "hidden",
                         int(w->isExposed()), qPrintable(w->property("titleText").toString()));
        if (downloads > 0) {
            int running = 0;
            for (DownloadTask *task : program.controller->engine()->liveTasks())
                running += task->status == DownloadTask::Downloading ? 1 : 0;
            out("downloads running", running);
        }
        // Diagnosis: what one frame of the window costs, by asking for REDRAW frames a second.
        QTimer redraw;
        if (redrawHz > 0 && program.window) {
            QObject::connect(&redraw, &QTimer::timeout, program.window, &QQuickWindow::update);
            redraw.start(1000 / redrawHz);
        }
        int resets = 0, changes = 0, frames = 0;
        if (program.window)
            QObject::connect(program.window, &QQuickWindow::frameSwapped, &app, [&] { ++frames; },
                             Qt::DirectConnection);
        TaskListModel *list = program.controller->taskModel();
        QObject::connect(list, &QAbstractItemModel::modelReset, &app, [&] { ++resets; });
        QObject::connect(list, &QAbstractItemModel::dataChanged, &app, [&] { ++changes; });
        int others = 0;
        QObject::connect(list, &QAbstractItemModel::rowsInserted, &app, [&] { ++others; });
        QObject::connect(list, &QAbstractItemModel::rowsRemoved, &app, [&] { ++others; });
        QObject::connect(list, &QAbstractItemModel::rowsMoved, &app, [&] { ++others; });
        QObject::connect(list, &QAbstractItemModel::layoutChanged, &app, [&] { ++others; });
        // BENCH_WATCH_ITEMS, for diagnosis: the items of every visible window that move, resize
        // or fade during the measurement, with how often.
        QHash<QQuickItem *, int> itemChanges;
        if (qEnvironmentVariableIsSet("BENCH_WATCH_ITEMS")) {
            for (QWindow *w : QGuiApplication::topLevelWindows()) {
                auto *quick = qobject_cast<QQuickWindow *>(w);
                if (!quick || !quick->isVisible())
                    continue;
                QList<QQuickItem *> items{quick->contentItem()};
                for (qsizetype i = 0; i < items.size(); ++i)
                    items += items.at(i)->childItems();
                for (QQuickItem *item : items) {
                    auto count = [&itemChanges, item](int what) {
                        return [&itemChanges, item, what] { itemChanges[item] += what; };
                    };
                    QObject::connect(item, &QQuickItem::opacityChanged, &app, count(1));
                    QObject::connect(item, &QQuickItem::xChanged, &app, count(100));
                    QObject::connect(item, &QQuickItem::yChanged, &app, count(10000));
                    QObject::connect(item, &QQuickItem::yChanged, &app, [item] {
                        static int told = 0;
                        if (++told <= 20)
                            std::fprintf(stderr, "tovaro-uibench: y of %p now %g (index %s, name %s)\n", static_cast<void *>(item),
                                         item->y(), qPrintable(item->property("index").toString()),
                                         qPrintable(item->property("name").toString()));
                    });
                    QObject::connect(item, &QQuickItem::widthChanged, &app, count(1000000));
                    QObject::connect(item, &QQuickItem::heightChanged, &app, count(100000000));
                }
            }
        }
        const auto ticks0 = threadTicks();
        const double cpu0 = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        spin(seconds * 1000);
        out("cpu cores", (cpuSeconds() - cpu0) / (double(wall.nsecsElapsed()) / 1e9));
        out("main window frames per second", frames / (double(wall.nsecsElapsed()) / 1e9));
        out("list resets", resets);
        out("list row changes", changes);
        out("list inserts, removals and moves", others);
        outThreadTicks(ticks0);
        for (auto it = itemChanges.cbegin(); it != itemChanges.cend(); ++it) {
            QString path;
            for (QQuickItem *i = it.key(); i; i = i->parentItem())
                path += QStringLiteral(" < %1(%2)").arg(QString::fromUtf8(i->metaObject()->className()), i->objectName());
            // Counts by kind in decimal places: height, width, y, x, opacity (two digits each).
            std::fprintf(stderr, "tovaro-uibench: item changed %010d (now at %g,%g %gx%g visible %d index %s):%s\n", it.value(),
                         it.key()->x(), it.key()->y(), it.key()->width(), it.key()->height(), int(it.key()->isVisible()),
                         qPrintable(it.key()->property("index").toString()), qPrintable(path.left(600)));
        }
        return 0;
    }

    spin(settleSeconds * 1000);

    if (mode == "open") {
        QQuickItem *addButton = program.window->findChild<QQuickItem *>(QStringLiteral("addUrlButton"));
        if (!addButton)
            return 1;
        // A stored task for the progress window.
        const qint64 taskId = program.controller->addDownload(
            QStringLiteral("https://files.example.net/pub/progress.zip"), QString(), downloadFolder("bench-open"),
            false);
        if (taskId < 1)
            return 1;
        spin(300);

        // Opens a window by `action`, waits for its first frame, closes it and waits until it
        // is gone; returns the milliseconds to the first frame.
        auto measure = [&](const std::function<QObject *()> &action) -> double {
            const QSet<QWindow *> before = topLevels();
            const qint64 start = clock.nsecsElapsed();
            QObject *made = action();
            QQuickWindow *window = qobject_cast<QQuickWindow *>(made);
            if (!window)
                window = newShownWindow(before);
            if (!window) {
                std::fprintf(stderr, "tovaro-uibench: no window opened\n");
                return -1;
            }
            const double createdMs = double(clock.nsecsElapsed() - start) / 1e6;
            const double ms = firstFrameMs(window, clock, start);
            std::fprintf(stderr, "tovaro-uibench: %s made in %.1f ms, first frame at %.1f ms\n",
                         window->metaObject()->className(), createdMs, ms);
            QPointer<QQuickWindow> guard(window);
            window->close();
            spinUntil([&] { return guard.isNull() || !guard->isVisible(); }, 5000);
            spin(250);
            return ms;
        };

        for (int i = 0; i < 3; ++i) {
            QElapsedTimer t;
            t.start();
            (void)program.controller->clipboardMonitor()->currentUrl();
            std::fprintf(stderr, "tovaro-uibench: clipboard read in %.1f ms\n", msSince(t));
        }
        Stats click, intercept, progress, bareOpen;
        QQmlComponent bareDialog(&program.qml);
        bareDialog.setData(BareDialogQml, QUrl());
        for (int round = 0; round < rounds; ++round) {
            const QPointF centre = addButton->mapToScene(QPointF(addButton->width() / 2, addButton->height() / 2));
            click.add(measure([&]() -> QObject * {
                // A press and a release on the button, delivered as the window system's are.
                const QPointF global = program.window->mapToGlobal(centre);
                QMouseEvent press(QEvent::MouseButtonPress, centre, centre, global, Qt::LeftButton, Qt::LeftButton,
                                  Qt::NoModifier);
                QCoreApplication::sendEvent(program.window, &press);
                QMouseEvent release(QEvent::MouseButtonRelease, centre, centre, global, Qt::LeftButton, Qt::NoButton,
                                    Qt::NoModifier);
                QCoreApplication::sendEvent(program.window, &release);
                return nullptr;
            }));
            intercept.add(measure([&]() -> QObject * {
                program.controller->onUrlIntercepted(
                    QStringLiteral("https://files.example.net/pub/intercept-%1.zip").arg(round),
                    QStringLiteral("intercept-%1.zip").arg(round), 1048576, QString(), QString(), QString(), QString());
                return nullptr;
            }));
            progress.add(measure([&]() -> QObject * {
                QVariant result;
                QMetaObject::invokeMethod(program.window, "openProgressWindow", Q_RETURN_ARG(QVariant, result),
                                          Q_ARG(QVariant, QVariant(taskId)));
                return result.value<QObject *>();
            }));
            bareOpen.add(measure([&]() -> QObject * {
                QObject *window = bareDialog.create();
                if (auto *w = qobject_cast<QQuickWindow *>(window)) {
                    QObject::connect(w, &QWindow::visibleChanged, w, [w](bool visible) {
                        if (!visible)
                            w->deleteLater();
                    });
                    w->show();
                }
                return window;
            }));
        }
        outSpread("open add window ms", click);
        outSpread("open add window from browser ms", intercept);
        outSpread("open progress window ms", progress);
        outSpread("open bare window ms", bareOpen);
        return 0;
    }

    if (mode == "merges")
        return runBatchWithFailingMerges(program, good, failing, size, afterSeconds, fresh);

    if (mode == "windows") {
        TaskListModel *list = program.controller->taskModel();
        QList<qint64> ids;
        for (qint64 id = 1; id <= count; ++id)
            ids.append(id);
        // Every row in the list, as after the batch the user watched fail (Clear Error clears
        // the rows the list holds; stored rows of pages not yet shown stay).
        while (list->loadMoreCompleted()) {
        }
        spin(500);
        // What the program holds at rest once the allocator gave back what it could.
        program.controller->releaseUnusedMemory();
        spin(1000);
        const double before = bench::rssMiB();
        out("rss before mib", before);
        outMemory("before", memoryNow());
        Stats firstFrame;
        for (qint64 id : ids) {
            const qint64 start = clock.nsecsElapsed();
            QVariant result;
            QMetaObject::invokeMethod(program.window, "openProgressWindow", Q_RETURN_ARG(QVariant, result),
                                      Q_ARG(QVariant, QVariant(id)));
            auto *window = qobject_cast<QQuickWindow *>(result.value<QObject *>());
            if (!window) {
                std::fprintf(stderr, "tovaro-uibench: no progress window for task %lld\n", id);
                return 1;
            }
            firstFrame.add(firstFrameMs(window, clock, start));
        }
        spin(3000);
        const double open = bench::rssMiB();
        out("windows", count);
        out("rss with windows mib", open);
        out("rss per window mib", (open - before) / std::max(1, count));
        outSpread("first frame ms", firstFrame);
        // "Clear Error": the failed tasks go, and their windows with them.
        QElapsedTimer closing;
        closing.start();
        list->clearErrorCategories(true, false, false);
        const bool closed = spinUntil(
            [&] {
                return program.window->property("_progressWindows").toMap().isEmpty()
                    && program.window->property("_closingProgressWindows").toList().isEmpty();
            },
            180000);
        if (!closed) {
            std::fprintf(stderr, "tovaro-uibench: the progress windows did not close (%d open, %d closing, %d tasks)\n",
                         int(program.window->property("_progressWindows").toMap().size()),
                         int(program.window->property("_closingProgressWindows").toList().size()), list->count());
            return 1;
        }
        out("closing ms", msSince(closing));
        spin(afterSeconds * 1000);
        const double after = bench::rssMiB();
        out("rss after closing mib", after);
        outMemory("after closing", memoryNow());
        out("rss after closing above before mib", after - before);
        return 0;
    }

    if (mode == "starts" || mode == "day") {
        DownloadEngine *engine = program.controller->engine();
        const QString folder = downloadFolder(mode == "starts" ? "bench-starts" : "bench-day");
        QHash<qint64, qint64> downloadingAt;
        QObject::connect(engine, &DownloadEngine::taskStateChanged, &app, [&](qlonglong id) {
            const DownloadTask *task = engine->taskById(id);
            if (task && task->status == DownloadTask::Downloading && !downloadingAt.contains(id))
                downloadingAt.insert(id, clock.nsecsElapsed());
        });
        BlockWatch watch;
        Stats toDownloading;
        int notCompleted = 0;
        double rssAfter10 = 0;
        for (int i = 0; i < count; ++i) {
            const QByteArray path = "/file-" + QByteArray::number(i) + ".bin";
            server->setGenerated(path, size, quint64(i + 1));
            const qint64 calledAt = clock.nsecsElapsed();
            const qint64 id = startThroughWindow(program, server->url(path).toString(), folder);
            if (id < 1) {
                ++notCompleted;
                continue;
            }
            // Done when the engine released it and the list shows it completed.
            const bool done = spinUntil(
                [&] {
                    return !engine->taskById(id)
                        && program.controller->taskModel()->taskDetails(id).value(QStringLiteral("status")).toString()
                               == QLatin1String("Completed");
                },
                120000);
            if (!done)
                ++notCompleted;
            if (downloadingAt.contains(id))
                toDownloading.add(double(downloadingAt.value(id) - calledAt) / 1e6);
            if (mode == "day") {
                // The user closes the completed window; the list is reset (a sort).
                QVariant windows = program.window->property("_progressWindows");
                QObject *progressWindow = windows.toMap().value(QString::number(id)).value<QObject *>();
                if (auto *w = qobject_cast<QWindow *>(progressWindow)) {
                    QPointer<QWindow> guard(w);
                    w->close();
                    spinUntil([&] { return guard.isNull(); }, 5000);
                }
                program.controller->taskModel()->sortBy(QStringLiteral("default"), false);
                spin(20);
                if (i + 1 == 10) {
                    spin(500);
                    rssAfter10 = bench::rssMiB();
                    out("rss after 10 downloads mib", rssAfter10);
                }
                if ((i + 1) % 100 == 0)
                    std::fprintf(stderr, "%d downloads, %.1f MiB\n", i + 1, bench::rssMiB());
            }
        }
        if (mode == "starts") {
            outSpread("call to Downloading ms", toDownloading);
            out("GUI thread longest block ms", watch.worst());
        } else {
            spin(1000);
            out("downloads", count);
            out("rss at end mib", bench::rssMiB());
        }
        out("downloads not completed", notCompleted);
        return notCompleted == 0 ? 0 : 1;
    }
    return usage();
}
