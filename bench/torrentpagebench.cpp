// tovaro-torrentpage-bench: the torrent page over a torrent of many files while it downloads.
// Loads Main.qml with the real controller in a private home (usage pledge accepted, torrent
// session on loopback), makes a torrent of --files files (default 100,000; 1 KiB each, in
// folders of 100), seeds it from a libtorrent session of its own and downloads it at --rate
// KiB/s (default 64, so that it is still downloading at the end). The torrent is v1 alone:
// a hybrid one of that many files holds more items than libtorrent decodes by default. Then:
//   - page closed: --closed-seconds (default 60) on the HOME page;
//   - page open: the torrent page with the torrent selected and its files tab shown; the time of
//     the first build of the file tree, then --seconds (default 600) of the page's refreshes;
//   - page left: back on the HOME page for 10 seconds.
// It prints one "name value" line per figure: resident memory in each phase (at each minute of
// the open page, its largest and its growth), the GUI thread's longest block (the largest gap
// of a 5 ms timer) in each phase after the first build, the page's own refresh (median and
// worst), a JavaScript collection in each phase, and the bytes downloaded meanwhile.
//
//   tovaro-torrentpage-bench [--files N] [--seconds S] [--closed-seconds C] [--rate KIB]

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

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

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

} // namespace

int main(int argc, char **argv)
{
    int fileCount = 100000;
    int seconds = 600;
    int closedSeconds = 60;
    int rateKiB = 64;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--files") == 0 && i + 1 < argc)
            fileCount = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--closed-seconds") == 0 && i + 1 < argc)
            closedSeconds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--rate") == 0 && i + 1 < argc)
            rateKiB = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: tovaro-torrentpage-bench [--files N] [--seconds S] [--closed-seconds C] "
                                 "[--rate KIB]\n");
            return 2;
        }
    }

    QTemporaryDir home;
    if (!bench::usePrivateHome(home))
        return 1;
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    qputenv("TOVARO_TORRENT_LOOPBACK_ONLY", "1");
    QApplication app(argc, argv);
    tovaro::setApplicationNames();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QSettings().setValue(QStringLiteral("app/pledgeAccepted"), true);
    QSettings().setValue(QStringLiteral("engine/torrentSupportEnabled"), true);

    // The torrent: 1 KiB files, 100 to a folder, 100 folders to a season.
    QElapsedTimer making;
    making.start();
    QList<std::pair<QString, qint64>> files;
    files.reserve(fileCount);
    for (int i = 0; i < fileCount; ++i)
        files.append({QStringLiteral("Season %1/Disc %2/Track %3.flac").arg(i / 10000).arg(i / 100 % 100).arg(i), 1024});
    const QDir work(home.path());
    const QString torrentPath = work.filePath(QStringLiteral("Large.torrent"));
    const enginetest::MadeTorrent torrent =
        makeV1Torrent(work.filePath(QStringLiteral("src")), torrentPath, QStringLiteral("Large"), files);
    enginetest::TorrentSeeder seeder;
    seeder.seed(torrent);
    print("files", fileCount);
    print("torrent made s", double(making.elapsed()) / 1000.0);

    QQmlApplicationEngine qml;
    auto *theme = new ThemeManager(&app);
    auto *controller = new AppController(&app);
    TaskListModel *list = controller->taskModel();
    DownloadEngine *engine = controller->engine();
    if (!list || !engine)
        return 1;
    qml.rootContext()->setContextProperty(QStringLiteral("Theme"), theme);
    qml.rootContext()->setContextProperty(QStringLiteral("App"), controller);
    qml.rootContext()->setContextProperty(QStringLiteral("TaskModel"), list);
    qml.rootContext()->setContextProperty(QStringLiteral("Clipboard"), controller->clipboardMonitor());
    controller->performStartupCleanup();
    qml.load(QUrl(QStringLiteral("qrc:/qml/Main.qml")));
    if (qml.rootObjects().isEmpty())
        return 1;
    QObject *window = qml.rootObjects().constFirst();
    controller->afterQmlLoaded();
    bench::spin(1500);

    const QString saveDir = work.filePath(QStringLiteral("downloads"));
    QDir().mkpath(saveDir);
    QVariantList every;
    for (int i = 0; i < fileCount; ++i)
        every.append(i); // a v1 torrent has no pad files: every index is a file
    const qint64 id = controller->startTorrentDownload(torrentPath, saveDir, every, false);
    if (id < 1) {
        std::fprintf(stderr, "tovaro-torrentpage-bench: the torrent was not added (%lld)\n", id);
        return 1;
    }
    list->setTaskSpeedLimit(id, rateKiB);
    if (!seeder.connectTo(*engine, id)) {
        std::fprintf(stderr, "tovaro-torrentpage-bench: could not reach the seed\n");
        return 1;
    }
    const auto downloaded = [&] {
        const DownloadTask *task = engine->taskById(id);
        return task ? task->downloadedBytes : 0;
    };
    if (!bench::spinUntil([&] { return downloaded() > 0; }, 120000)) {
        std::fprintf(stderr, "tovaro-torrentpage-bench: nothing was downloaded\n");
        return 1;
    }

    // Page closed.
    const qint64 closedStart = downloaded();
    std::vector<double> closed;
    double closedBlock = 0;
    {
        bench::BlockWatch watch;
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

    // Page open: the torrent selected, its files tab shown.
    window->setProperty("currentPage", 3);
    QObject *page = nullptr;
    if (!bench::spinUntil([&] { return (page = findByName(window, "torrentPage")) && page->property("visible").toBool(); },
                          30000)) {
        std::fprintf(stderr, "tovaro-torrentpage-bench: no torrent page\n");
        return 1;
    }
    page->setProperty("detailsTab", 0);
    QElapsedTimer build;
    build.start();
    QMetaObject::invokeMethod(page, "selectTask", Q_ARG(QVariant, QVariant(double(id))));
    if (!bench::spinUntil([&] { return page->property("fileCount").toInt() > 0; }, 120000)) {
        std::fprintf(stderr, "tovaro-torrentpage-bench: the files tab stayed empty\n");
        return 1;
    }
    print("first build ms", bench::msSince(build));
    print("first build tree ms", page->property("fileTreeBuildMs").toDouble());
    print("rows", page->property("fileRows").toList().size());
    bench::spin(2000); // the first frames of the tree
    collecting.restart();
    qml.collectGarbage();
    print("page open js collection ms", bench::msSince(collecting));

    const qint64 openStart = downloaded();
    std::vector<double> open;
    double openBlock = 0;
    bench::Stats refreshes;
    {
        bench::BlockWatch watch;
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
    return 0;
}
