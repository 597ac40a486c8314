// tovaro-playlist-bench: playlists through the real application controller over a large store.
//
//   tovaro-playlist-bench [--tasks N] [--entries M]
//
// Runs in a private temporary home of its own (never the user's data). Writes N queued tasks
// of the main queue into the store (default 10000; one in ten named as a part of one of seven series),
// builds the controller headless with the usage pledge accepted and prints, one "name value"
// line per figure:
//   - addPlaylistDownloads of M selected entries (default 1000) in milliseconds;
//   - the store's unfinished-queue query alone, and detectAndApplySeriesGrouping over the
//     N + M queued rows, in milliseconds;
// each as wall time and as the thread's CPU time (the wall time of a loaded machine counts the
// waits for a core as well).

#include "appcontroller.h"
#include "apppaths.h"
#include "benchstats.h"
#include "database.h"
#include "downloadtask.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QVariantList>
#include <QVariantMap>

#include <cstdio>
#include <ctime>

namespace {

using bench::msSince;
using bench::print;
using bench::threadCpuMs;

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    if (!bench::usePrivateHome(home))
        return 1;
    QCoreApplication app(argc, argv);
    tovaro::setApplicationNames();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Playlists through the controller over a large store."));
    const QCommandLineOption tasksOption(QStringLiteral("tasks"), QStringLiteral("Queued tasks in the store."),
                                         QStringLiteral("N"), QStringLiteral("10000"));
    const QCommandLineOption entriesOption(QStringLiteral("entries"), QStringLiteral("Playlist entries."),
                                           QStringLiteral("M"), QStringLiteral("1000"));
    parser.addOptions({tasksOption, entriesOption});
    parser.addHelpOption();
    parser.process(app);
    const int tasks = parser.value(tasksOption).toInt();
    const int entries = parser.value(entriesOption).toInt();

    QSettings().setValue(QStringLiteral("app/pledgeAccepted"), true);
    AppController controller;
    if (!controller.databaseOpened()) {
        std::fprintf(stderr, "tovaro-playlist-bench: no database\n");
        return 1;
    }
    Database *db = controller.database();
    const QString folder = QDir(home.path()).filePath(QStringLiteral("queued"));
    db->beginTransaction();
    for (int i = 1; i <= tasks; ++i) {
        DownloadTask task;
        task.id = i;
        task.url = QStringLiteral("https://www.youtube.com/watch?v=v%1").arg(i);
        task.originalUrl = task.url;
        task.filename = i % 10 == 0 ? QStringLiteral("Series %1 Part %2.mp4").arg(i % 7).arg(i)
                                    : QStringLiteral("Video %1.mp4").arg(i);
        task.savePath = folder;
        task.queueId = 1;
        task.queueOrder = i;
        task.status = DownloadTask::Queued;
        task.createdAt = QDateTime::currentDateTime();
        db->saveTask(&task);
    }
    db->commitTransaction();

    QVariantList videos;
    for (int i = 0; i < entries; ++i) {
        videos.append(QVariantMap{{QStringLiteral("url"), QStringLiteral("https://www.youtube.com/watch?v=p%1").arg(i)},
                                  {QStringLiteral("title"), QStringLiteral("Entry %1").arg(i % 50)},
                                  {QStringLiteral("selected"), true}});
    }
    QElapsedTimer timer;
    timer.start();
    double cpu = threadCpuMs();
    controller.addPlaylistDownloads(QStringLiteral("PLbench"), QStringLiteral("Bench list"), videos,
                                    QStringLiteral("720p"), QString(), false, home.path());
    print("addPlaylistDownloads ms", msSince(timer));
    print("addPlaylistDownloads cpu ms", threadCpuMs() - cpu);

    // The store's list query alone.
    timer.restart();
    cpu = threadCpuMs();
    const qsizetype rows = db->loadActiveQueue(-1).size();
    print("loadActiveQueue ms", msSince(timer));
    print("loadActiveQueue cpu ms", threadCpuMs() - cpu);
    print("queued rows", double(rows));

    timer.restart();
    cpu = threadCpuMs();
    controller.detectAndApplySeriesGrouping();
    print("detectAndApplySeriesGrouping ms", msSince(timer));
    print("detectAndApplySeriesGrouping cpu ms", threadCpuMs() - cpu);
    return 0;
}
