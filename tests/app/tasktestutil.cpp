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

void fillTask(DownloadTask &task, const Spec &spec)
{
    task.id = spec.id;
    task.url = spec.url.isEmpty() ? QStringLiteral("http://127.0.0.1:9/file-%1.bin").arg(spec.id) : spec.url;
    task.originalUrl = task.url;
    task.filename = spec.name.isEmpty() ? QStringLiteral("file-%1.bin").arg(spec.id) : spec.name;
    task.savePath = spec.folder.isEmpty() ? QDir(tovaro::downloadsRoot()).filePath(QStringLiteral("Downloads"))
                                          : spec.folder;
    task.status = spec.status;
    task.queueId = spec.queueId;
    task.isTorrent = spec.torrent;
    task.queueOrder = spec.queueOrder;
    task.playlistName = spec.group;
    task.createdAt = QDateTime::currentDateTime();
}

} // namespace

void store(AppController *controller, const Spec &spec)
{
    DownloadTask task;
    fillTask(task, spec);
    controller->database()->saveTask(&task);
}

DownloadTask *live(AppController *controller, const Spec &spec)
{
    Spec paused = spec;
    paused.status = DownloadTask::Paused;
    store(controller, paused);
    if (!controller->engine()->adoptTask(controller->database()->loadTask(spec.id)))
        return nullptr;
    DownloadTask *task = controller->engine()->taskById(spec.id);
    if (task)
        task->status = spec.status;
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
