// Calls through which the owner reports the outcome of work it does for a task.

#include "downloadengine.h"

bool DownloadEngine::failLiveTask(qint64 id, const QString &message)
{
    DownloadTask *task = taskById(id);
    if (!task)
        return false;
    failTask(task, message);
    return true;
}
