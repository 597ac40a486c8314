// tovaro-startup-state: writes the state of a returning user for the start-up benchmark into
// the folders the environment names (HOME, XDG_*): the settings store with the usage pledge
// accepted and this build already run, and a database with N tasks written through the store,
// mostly finished, every tenth paused, none running.
//
//   tovaro-startup-state N

#include "appcontroller.h"
#include "apppaths.h"
#include "database.h"
#include "downloadtask.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    tovaro::setApplicationNames();
    bool ok = false;
    const qint64 count = argc == 2 ? QByteArray(argv[1]).toLongLong(&ok) : -1;
    if (!ok || count < 0) {
        std::fprintf(stderr, "usage: tovaro-startup-state N\n");
        return 2;
    }

    {
        QSettings settings;
        settings.setValue(QStringLiteral("app/pledgeAccepted"), true);
        settings.setValue(QStringLiteral("app/firstLaunchPermissionsTriggered"), true);
        settings.setValue(QStringLiteral("startup/defaultApplied"), true);
        settings.setValue(QStringLiteral("meta/lastRunBuild"), AppController::currentBuild());
        settings.setValue(tovaro::legacyMigrationMarkerKey(), true);
        settings.setValue(QStringLiteral("stats/totalDownloadsCount"), int(count));
    }

    Database db;
    if (!db.open()) {
        std::fprintf(stderr, "cannot open the database\n");
        return 1;
    }
    const QString folder = QDir(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation))
                               .filePath(QStringLiteral("Tovaro/Downloads"));
    QDir().mkpath(folder);
    const QDateTime start = QDateTime::currentDateTime().addDays(-400);
    db.beginTransaction();
    for (qint64 id = 1; id <= count; ++id) {
        DownloadTask task;
        task.id = id;
        task.url = QStringLiteral("https://files.example.net/archive/%1/file-%1.zip?token=abc%1").arg(id);
        task.filename = QStringLiteral("file-%1.zip").arg(id);
        task.savePath = folder;
        task.totalBytes = 1048576 + id * 1000;
        task.createdAt = start.addSecs(id * 60);
        if (id % 10 == 0) {
            task.status = DownloadTask::Paused;
            task.downloadedBytes = task.totalBytes / 2;
            task.cookies = QStringLiteral("session=%1; theme=dark").arg(id);
            task.headersJson = QStringLiteral(R"({"Referer":"https://files.example.net/"})");
        } else {
            task.status = DownloadTask::Completed;
            task.downloadedBytes = task.totalBytes;
            task.completedAt = task.createdAt.addSecs(30);
        }
        db.saveTask(&task);
    }
    if (!db.commitTransaction())
        return 1;
    db.close();
    return 0;
}
