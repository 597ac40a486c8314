// tovaro-listmemory-bench: whether the main window gives memory back. Loads Main.qml with the
// real controller in a private home (usage pledge accepted), lists 50 stored tasks (35 direct
// downloads, 10 torrents, 5 queue tasks), then:
//   - resets the task list (a chosen sort, the one notification that still rebuilds every
//     view) --resets times (default 1000);
//   - runs --downloads downloads (default 1000, --size bytes each, default 16 KiB) started at
//     once from a loopback test server, one after another, each with its progress window, as
//     the program opens them.
// For each phase it prints resident memory, live QObjects and the JavaScript heap after a
// collection, after the first 10 rounds and after all of them, and the growth in between.
//
//   tovaro-listmemory-bench [--resets N] [--downloads M] [--size BYTES] [--torrents on|off]

#include "appcontroller.h"
#include "apppaths.h"
#include "benchstats.h"
#include "clipboardmonitor.h"
#include "database.h"
#include "downloadengine.h"
#include "downloadtask.h"
#include "enginecounts.h"
#include "tasklistmodel.h"
#include "testhttpserver.h"
#include "testutil.h"
#include "thememanager.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>

namespace {

using bench::print;
using bench::rssMiB;

// Fills a private home with stored tasks, brings up the QML window over them, and then repeats two
// kinds of work: re-sorting the list and running downloads one after another. In both phases a
// snapshot at round 10 serves as the baseline, after first-use costs, and a second one at the end
// is compared with it. There is no app.exec(): events are processed just while main() pumps them,
// here for a given time or in the wait for a download, so timers, painting and network traffic
// depend on those calls.
void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// One measurement: resident memory in MiB, the number of live QObjects, and the JavaScript heap in
// bytes.
struct Snapshot {
    double rss = 0;
    qint64 objects = 0;
    qint64 jsHeap = 0;
};

// The order matters: the heap call collects garbage first, so the object count and the resident
// memory are read after that garbage is gone.
Snapshot snapshot(QQmlEngine &engine)
{
    Snapshot s;
    s.jsHeap = enginecounts::jsHeapAfterGc(&engine);
    s.objects = enginecounts::liveObjects();
    s.rss = rssMiB();
    return s;
}

// Prints both measurements of a phase. The early one must have been taken at round 10, as the
// labels say so; a phase therefore needs at least 10 rounds for a meaningful growth figure. Heap
// bytes are printed as KiB.
void report(const char *phase, const Snapshot &early, const Snapshot &late, int rounds)
{
    const QByteArray p(phase);
    print((p + " rss mib after 10").constData(), early.rss);
    print((p + " rss mib after " + QByteArray::number(rounds)).constData(), late.rss);
    print((p + " rss growth mib").constData(), late.rss - early.rss);
    print((p + " live objects after 10").constData(), double(early.objects));
    print((p + " live objects after " + QByteArray::number(rounds)).constData(), double(late.objects));
    print((p + " js heap kib after 10").constData(), double(early.jsHeap) / 1024.0);
    print((p + " js heap kib after " + QByteArray::number(rounds)).constData(), double(late.jsHeap) / 1024.0);
}

} // namespace

int main(int argc, char **argv)
{
    int resets = 1000;
    int downloads = 1000;
    qint64 size = 16 * 1024;
    bool torrents = true;
    for (int i = 1; i < argc; ++i) {
        // The value is consumed by the ++i in the branch. An option at the end without its value
        // fails the i + 1 test and falls through to the usage text.
        if (std::strcmp(argv[i], "--resets") == 0 && i + 1 < argc)
            resets = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--downloads") == 0 && i + 1 < argc)
            downloads = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc)
            size = std::atoll(argv[++i]);
        else if (std::strcmp(argv[i], "--torrents") == 0 && i + 1 < argc)
            torrents = std::strcmp(argv[++i], "off") != 0;
        else {
            std::fprintf(stderr, "usage: tovaro-listmemory-bench [--resets N] [--downloads M] [--size BYTES] "
                                 "[--torrents on|off]\n");
            return 2;
        }
    }

    // Declared before everything that stores files in it, so it is destroyed, and its directory
    // removed, last.
    QTemporaryDir home;
    if (!bench::usePrivateHome(home))
        return 1;
    // Must be set before the QApplication is built, which loads the platform plugin. A platform
    // chosen by the caller is kept; otherwise no display is needed.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    enginecounts::install();
    QApplication app(argc, argv);
    tovaro::setApplicationNames();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    // Both settings are written before the controller is created, so that it starts with them in
    // place.
    QSettings().setValue(QStringLiteral("app/pledgeAccepted"), true);
    QSettings().setValue(QStringLiteral("engine/torrentSupportEnabled"), torrents);

    // Declared after app, so it is destroyed first. The theme and the controller are children of
    // app and thus outlive the QML that refers to them.
    QQmlApplicationEngine qml;
    auto *theme = new ThemeManager(&app);
    auto *controller = new AppController(&app);
    TaskListModel *list = controller->taskModel();
    Database *db = controller->database();
    if (!list || !db)
        return 1;
    for (qint64 id = 1; id <= 50; ++id) {
        DownloadTask task;
        task.id = id;
        task.status = DownloadTask::Completed;
        task.filename = QStringLiteral("file-%1.bin").arg(id);
        task.url = QStringLiteral("https://files.example.net/") + task.filename;
        task.savePath = home.path();
        // Ids 5, 10 to 50 become the 10 torrents, and 3, 13, 23, 33 and 43 the 5 queue tasks. No
        // id is both, which leaves 35 direct downloads.
        task.isTorrent = id % 5 == 0;
        task.queueId = id % 10 == 3 ? 1 : 0;
        task.totalBytes = task.downloadedBytes = 1000 * id;
        // Creation times rise with the id and lie in the past: task 1 is 99 s old and task 50 is
        // 50 s old, finished 40 s ago.
        task.createdAt = QDateTime::currentDateTime().addSecs(id - 100);
        task.completedAt = task.createdAt.addSecs(10);
        db->saveTask(&task);
    }

    // The context properties are set before the load, so the bindings in Main.qml find these names
    // when first evaluated.
    qml.rootContext()->setContextProperty(QStringLiteral("Theme"), theme);
    qml.rootContext()->setContextProperty(QStringLiteral("App"), controller);
    qml.rootContext()->setContextProperty(QStringLiteral("TaskModel"), list);
    qml.rootContext()->setContextProperty(QStringLiteral("Clipboard"), controller->clipboardMonitor());
    controller->performStartupCleanup();
    qml.load(QUrl(QStringLiteral("qrc:/qml/Main.qml")));
    // A qrc URL loads synchronously, so an empty list here means that Main.qml failed to load.
    if (qml.rootObjects().isEmpty())
        return 1;
    controller->afterQmlLoaded();
    // Lets work that follows the load run before the starting figures are taken.
    settle(1500);
    print("rows", list->count());
    print("rss mib at start", rssMiB());

    if (resets > 0) {
        Snapshot early;
        for (int i = 1; i <= resets; ++i) {
            // Alternates between two orders (odd rounds by name, even rounds default), so no round
            // asks for the order that the previous one set.
            list->sortBy(i % 2 ? QStringLiteral("name") : QStringLiteral("default"), false);
            settle(5);
            if (i == 10) {
                // Painted once more (icons draw themselves on their first frame).
                settle(500);
                early = snapshot(qml);
            }
        }
        // Gives the last round's events time to run, so the final snapshot does not count work
        // still pending.
        settle(300);
        report("resets", early, snapshot(qml), resets);
    }

    if (downloads > 0) {
        TestHttpServer server;
        if (!server.start())
            return 1;
        TestHttpServer::Resource resource;
        resource.content = testutil::generatedBytes(0, size, 3);
        resource.contentType = "application/octet-stream";
        QTemporaryDir folder;
        DownloadEngine *engine = controller->engine();
        qint64 waitingFor = -1;
        bool finished = false;
        // The success flag is ignored: a task that ends in failure also ends the wait. Signals for
        // other ids are passed over.
        QObject::connect(engine, &DownloadEngine::taskFinished, &app, [&](qlonglong id, bool) {
            if (id == waitingFor)
                finished = true;
        });
        Snapshot early;
        QElapsedTimer all;
        all.start();
        for (int i = 1; i <= downloads; ++i) {
            // A path of its own per round, such as /f/7.bin, keeps URLs and file names distinct
            // while the content stays the same.
            const QByteArray path = "/f/" + QByteArray::number(i) + ".bin";
            server.setResource(path, resource);
            // Cleared before the download is added. The id is known once addDownload() has
            // returned, so the finish is recognised when its signal arrives in the event loop
            // below.
            finished = false;
            waitingFor = controller->addDownload(server.url(path).toString(), QString(), folder.path(), true);
            if (waitingFor < 1)
                return 1;
            QElapsedTimer wait;
            // A download that has not finished after 60 s ends the whole run with 1, since later
            // figures would include its leftovers.
            wait.start();
            while (!finished && wait.elapsed() < 60000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (!finished) {
                std::fprintf(stderr, "tovaro-listmemory-bench: download %d did not finish\n", i);
                return 1;
            }
            // Lets what follows a finish run before the next download starts. This time is part of
            // "downloads s": 1000 rounds add at least 20 s.
            settle(20);
            if (i == 10)
                early = snapshot(qml);
        }
        settle(500);
        report("downloads", early, snapshot(qml), downloads);
        // The total also covers the settling pauses and both snapshots, so it is not a pure
        // transfer time.
        print("downloads s", double(all.elapsed()) / 1000.0);
    }
    return 0;
}
