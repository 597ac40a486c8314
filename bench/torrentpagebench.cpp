// tovaro-torrentpage-bench: a torrent of many files imported, started, shown and ticked.
// Loads Main.qml with the real controller in a private home (usage pledge accepted, torrent
// session on loopback), makes a torrent of --files files (default 100,000; 1 KiB each, in
// folders of 100), seeds it from a libtorrent session of its own, and opens it as a user does:
// through the import window (the main window's route for a .torrent file), which reads it and
// lists its files; its "Start Download" adds the torrent and shows the torrent page. It then
// downloads at --rate KiB/s (default 64, so that it is still downloading at the end). The
// torrent is v1 alone: a hybrid one of that many files holds more items than libtorrent decodes
// by default. Then:
//   - page closed: --closed-seconds (default 60) on the HOME page;
//   - page open: the torrent page with the torrent selected and its files tab shown; the time of
//     the first build of the file tree, then --seconds (default 600) of the page's refreshes;
//   - page left: back on the HOME page for 10 seconds;
//   - the torrent paused, and the program ended (its resume data saved).
// With --restarted (over the --home of such a run) it starts the program again over that home,
// shows the paused torrent (out of libtorrent) on the torrent page and ticks its files on and
// off, --ticks times (default 20).
// It prints one "name value" line per figure: the GUI thread's longest block (the largest gap of
// a 5 ms timer) while importing, starting, showing the page and ticking, resident memory in each
// phase (at each minute of the open page, its largest and its growth), the page's own refresh
// (median and worst), a JavaScript collection in each phase, and the bytes downloaded meanwhile.
//
//   tovaro-torrentpage-bench [--files N] [--seconds S] [--closed-seconds C] [--rate KIB]
//                            [--home DIR] [--restarted] [--ticks T]

#include "appcontroller.h"
#include "apppaths.h"
#include "benchstats.h"
#include "clipboardmonitor.h"
#include "downloadengine.h"
#include "downloadtask.h"
#include "tasklistmodel.h"
#include "thememanager.h"
#include "torrenttestutil.h"

#include <QApplication>
#include <QDir>
#include <QJSValue>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/torrent_info.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace lt = libtorrent;

namespace {

using bench::print;
using bench::rssMiB;

QObject *findByName(QObject *root, const char *name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == QLatin1String(name))
        return root;
    return root->findChild<QObject *>(QLatin1String(name));
}

// Runs the event loop for `seconds`, sampling resident memory every `sampleSeconds`.
std::vector<double> runSampling(int seconds, int sampleSeconds)
{
    std::vector<double> samples;
    QElapsedTimer clock;
    clock.start();
    qint64 next = 0;
    while (clock.elapsed() < qint64(seconds) * 1000) {
        if (clock.elapsed() >= next) {
            samples.push_back(rssMiB());
            next += qint64(sampleSeconds) * 1000;
        }
        bench::spin(200);
    }
    samples.push_back(rssMiB());
    return samples;
}

// A v1 torrent of `files` (random bytes, under the root folder `rootName` of `sourceFolder`),
// as the engine tests' maker makes them; v1 alone, because a hybrid torrent of 100,000 files
// holds more items than libtorrent decodes by default.
enginetest::MadeTorrent makeV1Torrent(const QString &sourceFolder, const QString &torrentPath, const QString &rootName,
                                      const QList<std::pair<QString, qint64>> &files)
{
    enginetest::MadeTorrent made;
    made.sourceFolder = sourceFolder;
    made.torrentPath = torrentPath;
    lt::file_storage fs;
    for (const auto &[path, size] : files) {
        const QString inside = rootName + QLatin1Char('/') + path;
        const QString full = QDir(sourceFolder).filePath(inside);
        QDir().mkpath(QFileInfo(full).absolutePath());
        QFile file(full);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return made;
        std::vector<quint32> words(std::size_t((size + 3) / 4));
        QRandomGenerator::global()->fillRange(words.data(), qsizetype(words.size()));
        file.write(reinterpret_cast<const char *>(words.data()), size);
        fs.add_file(inside.toStdString(), size);
        made.files.append(inside);
    }
    lt::create_torrent ct(fs, 16384, lt::create_torrent::v1_only);
    lt::set_piece_hashes(ct, sourceFolder.toStdString());
    std::vector<char> buffer;
    lt::bencode(std::back_inserter(buffer), ct.generate());
    QFile out(torrentPath);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return made;
    out.write(buffer.data(), qsizetype(buffer.size()));
    out.close();
    const lt::torrent_info ti(lt::span<const char>(buffer.data(), qsizetype(buffer.size())), lt::from_span);
    made.hashes = ti.info_hashes();
    made.name = QString::fromStdString(ti.name());
    return made;
}

// Points HOME at `path` (made when missing) as bench::usePrivateHome does with a temporary one.
bool useHome(const QString &path)
{
    if (!QDir().mkpath(path))
        return false;
    qputenv("HOME", QFileInfo(path).absoluteFilePath().toUtf8());
    for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        qunsetenv(name);
    qputenv("DM_HEADLESS_TEST", "1");
    return true;
}

// The main window over the real controller, as `main` makes it.
struct Program {
    QQmlApplicationEngine qml;
    AppController *controller = nullptr;
    TaskListModel *list = nullptr;
    DownloadEngine *engine = nullptr;
    QObject *window = nullptr;

    bool load(QApplication &app)
    {
        auto *theme = new ThemeManager(&app);
        controller = new AppController(&app);
        list = controller->taskModel();
        engine = controller->engine();
        if (!list || !engine)
            return false;
        qml.rootContext()->setContextProperty(QStringLiteral("Theme"), theme);
        qml.rootContext()->setContextProperty(QStringLiteral("App"), controller);
        qml.rootContext()->setContextProperty(QStringLiteral("TaskModel"), list);
        qml.rootContext()->setContextProperty(QStringLiteral("Clipboard"), controller->clipboardMonitor());
        controller->performStartupCleanup();
        qml.load(QUrl(QStringLiteral("qrc:/qml/Main.qml")));
        if (qml.rootObjects().isEmpty())
            return false;
        window = qml.rootObjects().constFirst();
        controller->afterQmlLoaded();
        bench::spin(1500);
        return true;
    }

    // The torrent page, shown.
    QObject *torrentPage()
    {
        window->setProperty("currentPage", 3);
        QObject *page = nullptr;
        if (!bench::spinUntil([&] { return (page = findByName(window, "torrentPage")) && page->property("visible").toBool(); },
                              30000))
            return nullptr;
        return page;
    }

    // The torrent page with task `id` selected on its files tab, once the tab lists its files;
    // prints the time to that and the tree's own share, named after `phase`. Null on failure.
    QObject *showFiles(qint64 id, const std::string &phase)
    {
        QElapsedTimer build;
        build.start();
        QObject *page = torrentPage();
        if (!page)
            return nullptr;
        page->setProperty("detailsTab", 0);
        QMetaObject::invokeMethod(page, "selectTask", Q_ARG(QVariant, QVariant(double(id))));
        if (!bench::spinUntil([&] { return page->property("fileCount").toInt() > 0; }, 120000))
            return nullptr;
        print((phase + "page show to first build ms").c_str(), bench::msSince(build));
        print((phase + "first build tree ms").c_str(), page->property("fileTreeBuildMs").toDouble());
        return page;
    }
};

int fail(const char *what)
{
    std::fprintf(stderr, "tovaro-torrentpage-bench: %s\n", what);
    return 1;
}

// The second run: the program started again over the first run's home; the paused torrent (out
// of libtorrent) shown on the torrent page and its files ticked off and on.
int restarted(QApplication &app, const QString &homePath, int ticks)
{
    QFile idFile(QDir(homePath).filePath(QStringLiteral("bench-task-id")));
    if (!idFile.open(QIODevice::ReadOnly))
        return fail("no task of a first run in the home");
    const qint64 id = idFile.readAll().trimmed().toLongLong();
    Program program;
    if (!program.load(app))
        return 1;
    // A paused torrent out of libtorrent is not among the engine's live tasks either (its files'
    // progress is read from its stored data, so that no longer tells).
    const auto inLibtorrent = [&] { return program.engine->taskById(id) ? 1 : 0; };
    print("restart torrent in libtorrent", inLibtorrent());
    QObject *page = nullptr;
    double showBlock = 0;
    {
        bench::BlockWatch watch;
        bench::spin(50); // the watch's first tick: a block right away is measured from it
        page = program.showFiles(id, "restart ");
        if (!page)
            return fail("the torrent page did not list the paused torrent's files");
        bench::spin(2000);
        showBlock = watch.worst();
    }
    print("restart page show gui block max ms", showBlock);

    // A click on a file's box: off, then on again, a file further down each time.
    bench::Stats clicks;
    double firstClick = 0;
    double tickBlock = 0;
    {
        bench::BlockWatch watch;
        bench::spin(50); // the watch's first tick: a block right away is measured from it
        for (int k = 0; k < ticks; ++k) {
            const int index = (k / 2) * 997 % std::max(1, page->property("fileCount").toInt());
            QElapsedTimer one;
            one.start();
            QMetaObject::invokeMethod(page, "setFileChecked", Q_ARG(QVariant, QVariant(index)),
                                      Q_ARG(QVariant, QVariant(k % 2 == 1)));
            const double ms = bench::msSince(one);
            if (k == 0)
                firstClick = ms;
            else
                clicks.add(ms);
            bench::spin(300);
        }
        tickBlock = watch.worst();
    }
    print("restart tick first ms", firstClick);
    print("restart tick median ms", clicks.median());
    print("restart tick worst ms", clicks.worst());
    print("restart tick gui block max ms", tickBlock);
    print("restart torrent in libtorrent after ticks", inLibtorrent());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    int fileCount = 100000;
    int seconds = 600;
    int closedSeconds = 60;
    int rateKiB = 64;
    int ticks = 20;
    QString homePath;
    bool secondRun = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--files") == 0 && i + 1 < argc)
            fileCount = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--closed-seconds") == 0 && i + 1 < argc)
            closedSeconds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--rate") == 0 && i + 1 < argc)
            rateKiB = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--ticks") == 0 && i + 1 < argc)
            ticks = std::max(2, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--home") == 0 && i + 1 < argc)
            homePath = QString::fromLocal8Bit(argv[++i]);
        else if (std::strcmp(argv[i], "--restarted") == 0)
            secondRun = true;
        else {
            std::fprintf(stderr, "usage: tovaro-torrentpage-bench [--files N] [--seconds S] [--closed-seconds C] "
                                 "[--rate KIB] [--home DIR] [--restarted] [--ticks T]\n");
            return 2;
        }
    }
    if (secondRun && homePath.isEmpty()) {
        std::fprintf(stderr, "tovaro-torrentpage-bench: --restarted needs the --home of a first run\n");
        return 2;
    }

    QTemporaryDir temporaryHome;
    if (homePath.isEmpty()) {
        if (!bench::usePrivateHome(temporaryHome))
            return 1;
        homePath = temporaryHome.path();
    } else if (!useHome(homePath)) {
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    qputenv("TOVARO_TORRENT_LOOPBACK_ONLY", "1");
    QApplication app(argc, argv);
    tovaro::setApplicationNames();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QSettings().setValue(QStringLiteral("app/pledgeAccepted"), true);
    QSettings().setValue(QStringLiteral("engine/torrentSupportEnabled"), true);
    if (secondRun)
        return restarted(app, homePath, ticks);

    // The torrent: 1 KiB files, 100 to a folder, 100 folders to a season.
    QElapsedTimer making;
    making.start();
    QList<std::pair<QString, qint64>> files;
    files.reserve(fileCount);
    for (int i = 0; i < fileCount; ++i)
        files.append({QStringLiteral("Season %1/Disc %2/Track %3.flac").arg(i / 10000).arg(i / 100 % 100).arg(i), 1024});
    const QDir work(homePath);
    const QString torrentPath = work.filePath(QStringLiteral("Large.torrent"));
    const enginetest::MadeTorrent torrent =
        makeV1Torrent(work.filePath(QStringLiteral("src")), torrentPath, QStringLiteral("Large"), files);
    enginetest::TorrentSeeder seeder;
    seeder.seed(torrent);
    print("files", fileCount);
    print("torrent file mib", double(QFileInfo(torrentPath).size()) / 1048576.0);
    print("torrent made s", double(making.elapsed()) / 1000.0);
    // The seed stands for a peer elsewhere: its 100,000 new files are on the disk before the
    // program starts, rather than written back while the program is measured.
    ::sync();

    Program program;
    if (!program.load(app))
        return 1;
    QObject *window = program.window;
    AppController *controller = program.controller;
    TaskListModel *list = program.list;
    DownloadEngine *engine = program.engine;
    QQmlApplicationEngine &qml = program.qml;

    // Import: the main window's route for a .torrent file opens the import window, which reads
    // the file and builds its tree (a large one on a helper thread) and lists its files: the time
    // until its rows are shown.
    QObject *dialog = nullptr;
    {
        bench::BlockWatch watch;
        bench::spin(50); // the watch's first tick: a block right away is measured from it
        QElapsedTimer importing;
        importing.start();
        QMetaObject::invokeMethod(window, "handleShowTorrentImportDialog", Q_ARG(QVariant, QVariant(torrentPath)));
        if (!bench::spinUntil(
                [&] {
                    return (dialog = findByName(window, "torrentImportDialog"))
                        && dialog->property("torrentName").toString() == torrent.name
                        && !dialog->property("isLoadingMetadata").toBool()
                        && dialog->property("visibleRows").value<QJSValue>().property(QStringLiteral("length")).toInt() > 0;
                },
                120000))
            return fail("the import window did not show the torrent");
        print("import ms", bench::msSince(importing));
        bench::spin(1000); // the window's first frames over the list
        print("import gui block max ms", watch.worst());
    }

    // Start: "Start Download" with every file ticked; the window closes onto the torrent page,
    // which takes the new download and builds its file tree.
    const auto torrentTaskId = [&] {
        for (const DownloadTask *task : engine->liveTasks()) {
            if (task->isTorrent)
                return task->id;
        }
        return qint64(0);
    };
    qint64 id = 0;
    {
        bench::BlockWatch watch;
        bench::spin(50); // the watch's first tick: a block right away is measured from it
        QElapsedTimer starting;
        starting.start();
        QMetaObject::invokeMethod(dialog, "startDownload", Q_ARG(QVariant, QVariant(false)));
        print("start call ms", bench::msSince(starting));
        id = torrentTaskId();
        if (id < 1)
            return fail("the torrent was not added");
        list->setTaskSpeedLimit(id, rateKiB);
        if (!seeder.connectTo(*engine, id))
            return fail("could not reach the seed");
        if (!bench::spinUntil([&] { return engine->taskById(id) && engine->taskById(id)->downloadedBytes > 0; }, 120000))
            return fail("nothing was downloaded");
        print("start to first bytes ms", bench::msSince(starting));
        bench::spin(3000); // the first ticks of the download, the page's first build
        print("start gui block max ms", watch.worst());
    }
    const auto downloaded = [&] {
        const DownloadTask *task = engine->taskById(id);
        return task ? task->downloadedBytes : 0;
    };
    window->setProperty("currentPage", 0);
    bench::spin(2000);

    // Page closed.
    const qint64 closedStart = downloaded();
    std::vector<double> closed;
    double closedBlock = 0;
    {
        bench::BlockWatch watch;
        bench::spin(50); // the watch's first tick: a block right away is measured from it
        closed = runSampling(closedSeconds, 10);
        closedBlock = watch.worst();
    }
    QElapsedTimer collecting;
    collecting.start();
    qml.collectGarbage();
    print("page closed js collection ms", bench::msSince(collecting));
    const double closedRss = *std::max_element(closed.begin(), closed.end());
    print("page closed rss mib", closedRss);
    print("page closed gui block max ms", closedBlock);
    print("page closed downloaded kib", double(downloaded() - closedStart) / 1024.0);

    // Page open: the torrent selected, its files tab shown (the page shows the torrent it last
    // showed as it opens).
    QObject *page = nullptr;
    {
        bench::BlockWatch watch;
        bench::spin(50); // the watch's first tick: a block right away is measured from it
        page = program.showFiles(id, "");
        if (!page)
            return fail("the torrent page did not list the torrent's files");
        // The length alone: turning the rows into a list here would block the GUI thread itself.
        print("rows", page->property("fileRows").value<QJSValue>().property(QStringLiteral("length")).toInt());
        bench::spin(2000); // the first frames of the tree
        print("page show gui block max ms", watch.worst());
    }
    collecting.restart();
    qml.collectGarbage();
    print("page open js collection ms", bench::msSince(collecting));

    const qint64 openStart = downloaded();
    std::vector<double> open;
    double openBlock = 0;
    bench::Stats refreshes;
    {
        bench::BlockWatch watch;
        bench::spin(50); // the watch's first tick: a block right away is measured from it
        // The page's own refresh (details, and the progress of the files in view), timed at the
        // same pace as its timer calls it.
        QTimer refresh;
        refresh.setInterval(500);
        QObject::connect(&refresh, &QTimer::timeout, page, [&] {
            QElapsedTimer one;
            one.start();
            QMetaObject::invokeMethod(page, "refreshDetails");
            refreshes.add(bench::msSince(one));
        });
        refresh.start();
        open = runSampling(seconds, 60);
        openBlock = watch.worst();
    }
    for (std::size_t minute = 0; minute < open.size(); ++minute)
        print(QByteArray("page open rss mib at ").append(QByteArray::number(qulonglong(minute * 60))).append(" s").constData(),
              open[minute]);
    const double openRss = *std::max_element(open.begin(), open.end());
    print("page open rss mib max", openRss);
    print("page open rss growth mib", open.back() - open.front());
    print("page open gui block max ms", openBlock);
    print("page refresh median ms", refreshes.median());
    print("page refresh worst ms", refreshes.worst());
    print("page open downloaded kib", double(downloaded() - openStart) / 1024.0);
    print("page open rss / page closed", openRss / closedRss);

    // Page left.
    window->setProperty("currentPage", 0);
    bench::spin(10000);
    print("page left rss mib", rssMiB());
    print("page left rss / page closed", rssMiB() / closedRss);
    const DownloadTask *task = engine->taskById(id);
    print("still downloading", task && task->status == DownloadTask::Downloading ? 1 : 0);

    // Paused, for the second run: the program ends with its resume data stored.
    list->pauseTask(id);
    if (!bench::spinUntil([&] { return !engine->taskById(id) || engine->taskById(id)->status == DownloadTask::Paused; },
                          30000))
        return fail("the torrent did not pause");
    bench::spin(3000);
    QFile idFile(work.filePath(QStringLiteral("bench-task-id")));
    if (!idFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    idFile.write(QByteArray::number(id));
    Q_UNUSED(controller);
    return 0;
}
