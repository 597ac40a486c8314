/*
 * Puts download tasks in front of the controller under test and reads back what became of them. A
 * compact description is filled into a task and saved through the controller's database; a live
 * task is then loaded from that row into the engine. The list model and the stored row can
 * afterwards be compared with it, and links meant for the desktop are collected instead of opened.
 */
#include "tasktestutil.h"

#include "appcontroller.h"
#include "apppaths.h"
#include "database.h"
#include "downloadengine.h"
#include "downloadtask.h"
#include "tasklistmodel.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>

namespace tasktest {

namespace {

const char *const sinkSchemes[] = {"http", "https", "file"};

void fillTask(DownloadTask &task, const NewTask &fields)
{
    task.id = fields.id;
    task.url = fields.url.isEmpty() ? QStringLiteral("http://127.0.0.1:9/file-%1.bin").arg(fields.id) : fields.url;
    task.originalUrl = task.url;
    task.filename = fields.name.isEmpty() ? QStringLiteral("file-%1.bin").arg(fields.id) : fields.name;
    task.savePath = fields.folder.isEmpty() ? QDir(tovaro::downloadsRoot()).filePath(QStringLiteral("Downloads"))
                                          : fields.folder;
    task.status = fields.status;
    task.queueId = fields.queueId;
    task.isTorrent = fields.torrent;
    task.queueOrder = fields.queueOrder;
    task.playlistName = fields.group;
    task.createdAt = QDateTime::currentDateTime();
}

} // namespace

void store(AppController *controller, const NewTask &fields)
{
    DownloadTask task;
    fillTask(task, fields);
    controller->database()->saveTask(&task);
}

// The row is saved as Paused whatever state is asked for, and the wanted one is set on the
// engine's own object afterwards. For a Downloading task the database therefore still says Paused.
// Gives null when the engine does not take the task.
DownloadTask *live(AppController *controller, const NewTask &fields)
{
    NewTask paused = fields;
    paused.status = DownloadTask::Paused;
    store(controller, paused);
    if (!controller->engine()->adoptTask(controller->database()->loadTask(fields.id)))
        return nullptr;
    DownloadTask *task = controller->engine()->taskById(fields.id);
    if (task)
        task->status = fields.status;
    return task;
}

std::unique_ptr<DownloadTask> stored(AppController *controller, qint64 id)
{
    return std::unique_ptr<DownloadTask>(controller->database()->loadTask(id));
}

QList<qint64> rows(const TaskListModel *list)
{
    QList<qint64> ids;
    for (int row = 0; row < list->rowCount(); ++row)
        ids << list->data(list->index(row), TaskListModel::TaskIdRole).toLongLong();
    return ids;
}

// URL handlers are global to the process: a second sink would replace the first, and destroying
// either removes the handlers.
UrlSink::UrlSink()
{
    for (const char *scheme : sinkSchemes)
        QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "open");
}

UrlSink::~UrlSink()
{
    for (const char *scheme : sinkSchemes)
        QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
}

} // namespace tasktest
