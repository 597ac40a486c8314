#pragma once
// What the controller does to existing tasks and around a finished one: stopping chosen
// categories, downloading a task again, queue membership, the statistics of a finished
// download and the test whether a queue has finished.

#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>

class Database;
class DownloadEngine;
class DownloadTask;

namespace orchestration {

// The categories of the stop actions and of the task list: a torrent; a task in a queue (queue
// id 1 or more); every other task (home).
enum class TaskCategory { Home = 0, Queue = 1, Torrent = 2 };
TaskCategory categoryOf(const DownloadTask &task);

// Running (Preparing, Downloading, Reconnecting, Resuming, Merging), or a seeding torrent.
bool isActiveForStop(const DownloadTask &task);

// Pauses (and saves) every live active task of the chosen categories, then the stored running
// rows of the same kinds. The flags are taken as given (the caller applies "none means all").
// The ids of the stored rows the store paused itself (tasks not running in the engine).
QList<qint64> pauseCategories(DownloadEngine &engine, Database *db, bool home, bool queue, bool torrent);

// What a successful download adds to "stats/totalBytesDownloaded": its size when known (1 or
// more), else the bytes it received; never below 0.
qint64 statisticsBytes(const DownloadTask &task);

// Queued, Preparing, Downloading, Reconnecting, Resuming or Merging: a task a queue's end
// (and the power actions after it) must wait for.
bool isUnfinishedForQueueEnd(int status);

// The queue `queueId` has finished: no live task of it is still unfinished (above), and no
// stored unfinished queue row of any queue is Queued while its task is not live.
bool queueFinished(const DownloadEngine &engine, Database *db, qint64 queueId);

// A post-queue power action may run now: no download of any kind runs (Preparing,
// Downloading, Reconnecting, Resuming or Merging: a direct one, one of any queue, a torrent),
// and, while the queue is switched on, no task of it waits as Queued (live or stored).
bool powerActionMayRun(const DownloadEngine &engine, Database *db, bool queueOn);

// Some live task is Downloading or Queued.
bool anyLiveDownloadingOrQueued(const DownloadEngine &engine);

// Sums of the live torrents' download / upload speeds, cut to whole bytes per second.
qint64 totalTorrentDownloadSpeed(const DownloadEngine &engine);
qint64 totalTorrentUploadSpeed(const DownloadEngine &engine);

// Downloading a task again from scratch, up to its start: the task found live or adopted from
// the database (null when there is none), cancelled, its own files deleted through the engine
// (the partial files only when its sidecar names it; the finished file unless another task
// saves there), a new free name given by `uniqueName` (the task itself still holds the old
// one), and its progress reset to a Queued task without segments. The caller saves and starts it.
using UniqueNameFn = std::function<QString(const QString &fileName, const QString &folder)>;
DownloadTask *prepareRedownload(DownloadEngine &engine, Database *db, qint64 id, const UniqueNameFn &uniqueName);

// The outcome of an edit that may hit a live task or only its stored row.
enum class EditResult { NotFound, Unchanged, Live, Stored };

// Puts a task into a queue (0 takes it out): a live task in memory and saved, else the stored
// row. A task that was in no queue joins at the end, after every waiting task.
EditResult setTaskQueue(DownloadEngine &engine, Database *db, qint64 id, qint64 queueId);

// A Paused, Failed or Cancelled task becomes Queued in queue 1 (its queue order kept); any
// other status is Unchanged.
EditResult queueTask(DownloadEngine &engine, Database *db, qint64 id);

} // namespace orchestration
