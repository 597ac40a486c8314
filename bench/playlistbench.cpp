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
//     N + M queued rows, in milliseconds.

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

namespace {

using bench::msSince;
using bench::print;

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("HOME", home.path().toUtf8());
    for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        qunsetenv(name);
    qputenv("DM_HEADLESS_TEST", "1");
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
    controller.addPlaylistDownloads(QStringLiteral("PLbench"), QStringLiteral("Bench list"), videos,
                                    QStringLiteral("720p"), QString(), false, home.path());
    print("addPlaylistDownloads ms", msSince(timer));

    // The store's list query alone, the grouping's first step.
    timer.restart();
    const qsizetype rows = db->loadActiveQueue(-1).size();
    print("loadActiveQueue ms", msSince(timer));
    print("queued rows", double(rows));

    timer.restart();
    controller.detectAndApplySeriesGrouping();
    print("detectAndApplySeriesGrouping ms", msSince(timer));
    return 0;
}
