#pragma once
// The task list's record of one row and its own status numbering.

#include <QDateTime>
#include <QString>
#include <QtGlobal>

class DownloadTask;

// The list's numbering of task states. It is not DownloadTask::Status: the numbers differ
// (7 is Resuming here and Completed there); displayStatusOf() translates. A record may hold
// a number outside 0..9 (a cached record read back from a number).
enum class DisplayStatus : int {
    Queued = 0,
    Downloading = 1,
    Paused = 2,
    Completed = 3,
    Failed = 4,
    Cancelled = 5,
    Preparing = 6,
    Resuming = 7,
    Reconnecting = 8,
    Merging = 9,
};

// DownloadTask::Status -> DisplayStatus; a value outside 0..9 gives Paused.
DisplayStatus displayStatusOf(int taskStatus);
// DisplayStatus -> DownloadTask::Status, the other way; a number outside 0..9 (shown as
// Paused) gives Paused.
int taskStatusOf(DisplayStatus status);
// Downloading, Preparing, Resuming, Reconnecting or Merging.
bool isActiveStatus(DisplayStatus status);
// Completed, Failed or Cancelled.
bool isFinishedStatus(DisplayStatus status);
// The default order's group: 0 running and queued, 1 paused, 2 finished (and any number
// outside 0..9).
int defaultOrderRank(DisplayStatus status);
// A status word read back (exact match) into the number it shows; any other text is Paused.
DisplayStatus displayStatusFromWord(const QString &word);

// One row's record: built from the live task, taken from the list's cache or read from the
// stored row. A record whose id is 0 stands for a task that no source knows.
struct TaskMetadata {
    qint64 id = 0;
    QString name;
    qint64 totalBytes = 0;
    qint64 downloadedBytes = 0;
    DisplayStatus status = DisplayStatus::Queued;
    QString url;
    QString savePath;
    bool isTorrent = false;
    int seeders = 0;
    int leechers = 0;
    qint64 uploadedBytes = 0;
    double speed = 0;       // bytes per second
    double uploadSpeed = 0; // bytes per second
    qint64 etaSeconds = -1;
    qint64 queueId = 0;
    int queueOrder = 0;
    QString playlistId;
    QString playlistName;
    QDateTime createdAt;
    QDateTime completedAt;
    QString errorMessage;
    bool isVideoDownload = false;
    int mergePercent = -1;
    // A torrent whose file choice skips every file: its byte figures count the wanted files
    // only, so they no longer tell whether it holds data.
    bool skipsEveryFile = false;

    // The record of a live task.
    static TaskMetadata fromTask(const DownloadTask &task);

    // The progress of the list row and of the details: 1.0 when Completed; mergePercent / 100
    // while Merging with a known percentage; otherwise downloaded / total (not clamped), 0.0
    // without a size. A merge that has not told its share yet thus keeps the finished
    // transfer's share (its empty time left tells the windows that the merge's share is unknown).
    double listProgress() const;
    // downloaded / total when total > 0, else 0.0 (what the counters average).
    double ratio() const;
    // "42%" while Merging with a known percentage; the time left while Downloading with a
    // known one; otherwise empty.
    QString timeLeftText() const;
    // The status word of the list row. `seeding` tells whether a completed torrent seeds
    // (the owner exists and does not disable seeding).
    QString statusText(bool seeding) const;
    // The status word of the details map (a downloading video always "Downloading", a
    // completed torrent always "COMPLETED").
    QString detailsStatusWord() const;
    // "NO SEEDING" for a completed torrent while seeding is disabled, else the upload speed.
    QString uploadSpeedText(bool seedingDisabled) const;
    // Why the task stopped, shown beside its status: the error text of a failed or paused
    // task (a full disk, a link that changed); empty for any other status.
    QString reasonText() const;
};
