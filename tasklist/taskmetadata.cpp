/*
 * Turns a download task into a plain record and derives from it the status, progress and texts
 * shown for a task. DisplayStatus is the list's own set of states: displayStatusOf and
 * taskStatusOf translate to and from the engine's numbers, and displayStatusFromWord reads it back
 * from text. TaskMetadata::fromTask copies a live task's fields once, and the other methods
 * compute from that copy alone, so a record does not follow later changes of the task. The status
 * words come from one shared helper, with the row's special cases handled before it is called.
 */
#include "taskmetadata.h"

#include "downloadtask.h"

#include <QHash>

#include <algorithm>

DisplayStatus displayStatusOf(int taskStatus)
{
    switch (taskStatus) {
    case DownloadTask::Queued:
        return DisplayStatus::Queued;
    case DownloadTask::Preparing:
        return DisplayStatus::Preparing;
    case DownloadTask::Downloading:
        return DisplayStatus::Downloading;
    case DownloadTask::Paused:
        return DisplayStatus::Paused;
    case DownloadTask::Reconnecting:
        return DisplayStatus::Reconnecting;
    case DownloadTask::Resuming:
        return DisplayStatus::Resuming;
    case DownloadTask::Merging:
        return DisplayStatus::Merging;
    case DownloadTask::Completed:
        return DisplayStatus::Completed;
    case DownloadTask::Failed:
        return DisplayStatus::Failed;
    case DownloadTask::Cancelled:
        return DisplayStatus::Cancelled;
    // A number outside the known states is shown as Paused, which counts as neither active nor
    // finished.
    default:
        return DisplayStatus::Paused;
    }
}

// Finds the inverse by trying the task states in order, so the mapping is written down once, in
// displayStatusOf. This needs Queued and Cancelled to stay the lowest and highest task states, and
// each number between them to have a case there: one without a case would read as Paused and could
// be returned for it.
int taskStatusOf(DisplayStatus status)
{
    for (int taskStatus = DownloadTask::Queued; taskStatus <= DownloadTask::Cancelled; ++taskStatus) {
        if (displayStatusOf(taskStatus) == status)
            return taskStatus;
    }
    return DownloadTask::Paused;
}

// Means that work is going on. Queued is left out, although defaultOrderRank puts it in the same
// group as the running states.
bool isActiveStatus(DisplayStatus status)
{
    switch (status) {
    case DisplayStatus::Downloading:
    case DisplayStatus::Preparing:
    case DisplayStatus::Resuming:
    case DisplayStatus::Reconnecting:
    case DisplayStatus::Merging:
        return true;
    default:
        return false;
    }
}

bool isFinishedStatus(DisplayStatus status)
{
    return status == DisplayStatus::Completed || status == DisplayStatus::Failed
        || status == DisplayStatus::Cancelled;
}

// A lower rank means an earlier group. Queued shares rank 0 with the running states, so a task
// keeps its rank when it starts; Completed, Failed and Cancelled fall to rank 2.
int defaultOrderRank(DisplayStatus status)
{
    switch (status) {
    case DisplayStatus::Queued:
    case DisplayStatus::Downloading:
    case DisplayStatus::Preparing:
    case DisplayStatus::Resuming:
    case DisplayStatus::Reconnecting:
    case DisplayStatus::Merging:
        return 0;
    case DisplayStatus::Paused:
        return 1;
    default:
        return 2;
    }
}

DisplayStatus displayStatusFromWord(const QString &word)
{
    // Holds both the plain words and the torrent words, matched with exact case. Several words
    // share a state, so a round trip can lose detail: a Preparing torrent is worded "READY", which
    // reads back as Queued.
    static const QHash<QString, DisplayStatus> words{
        {QStringLiteral("Queued"), DisplayStatus::Queued},
        {QStringLiteral("READY"), DisplayStatus::Queued},
        {QStringLiteral("Downloading"), DisplayStatus::Downloading},
        {QStringLiteral("DOWNLOADING"), DisplayStatus::Downloading},
        {QStringLiteral("Paused"), DisplayStatus::Paused},
        {QStringLiteral("PAUSED"), DisplayStatus::Paused},
        {QStringLiteral("IMPORTED"), DisplayStatus::Paused},
        {QStringLiteral("Completed"), DisplayStatus::Completed},
        {QStringLiteral("COMPLETED"), DisplayStatus::Completed},
        {QStringLiteral("SEEDING"), DisplayStatus::Completed},
        {QStringLiteral("Failed"), DisplayStatus::Failed},
        {QStringLiteral("Cancelled"), DisplayStatus::Cancelled},
        {QStringLiteral("Preparing"), DisplayStatus::Preparing},
        {QStringLiteral("Resuming"), DisplayStatus::Resuming},
        {QStringLiteral("Reconnecting"), DisplayStatus::Reconnecting},
        {QStringLiteral("Merging"), DisplayStatus::Merging},
    };
    // An unknown or empty word becomes Paused, so it cannot make a task look active.
    return words.value(word, DisplayStatus::Paused);
}

TaskMetadata TaskMetadata::fromTask(const DownloadTask &task)
{
    TaskMetadata record;
    record.id = task.id;
    record.name = task.filename;
    record.totalBytes = task.totalBytes;
    record.downloadedBytes = task.downloadedBytes;
    record.status = displayStatusOf(task.status);
    record.url = task.url;
    record.savePath = task.savePath;
    record.isTorrent = task.isTorrent;
    // Peers are counted only while the torrent is connected (downloading, or completed and
    // seeding); a stopped torrent keeps the figures of its last run, which are no longer true.
    const bool connected = !task.isTorrent || task.status == DownloadTask::Downloading
        || task.status == DownloadTask::Completed;
    // A paused torrent that last saw 12 seeders is recorded with 0. For tasks that are not
    // torrents the figures are copied unchanged.
    record.seeders = connected ? task.seeders : 0;
    record.leechers = connected ? task.leechers : 0;
    record.uploadedBytes = task.uploadedBytes;
    record.speed = task.speedBps;
    record.uploadSpeed = task.uploadSpeedBps;
    record.etaSeconds = task.etaSeconds;
    record.queueId = task.queueId;
    record.queueOrder = task.queueOrder;
    record.playlistId = task.playlistId;
    record.playlistName = task.playlistName;
    record.createdAt = task.createdAt;
    record.completedAt = task.completedAt;
    record.errorMessage = task.errorMessage;
    record.isVideoDownload = task.isVideoDownload;
    record.mergePercent = task.mergePercent;
    // The check for an empty list is needed because all_of is true for an empty range: a torrent
    // without a priority list would otherwise count as skipping its files. Priorities 0, 0 set the
    // flag, and 0, 1 do not.
    record.skipsEveryFile = task.isTorrent && !task.filePriorities.isEmpty()
        && std::all_of(task.filePriorities.cbegin(), task.filePriorities.cend(), [](int p) { return p == 0; });
    return record;
}

// The fraction for the progress display, in which status comes before bytes: a completed task is
// at 1.0 even when its size was never known.
double TaskMetadata::listProgress() const
{
    if (status == DisplayStatus::Completed)
        return 1.0;
    // During a merge the bar follows the merge, not the bytes: a merge percentage of 40 gives 0.4.
    // A negative figure means none is available, and the byte ratio is used instead.
    if (status == DisplayStatus::Merging && mergePercent >= 0)
        return mergePercent / 100.0;
    if (totalBytes < 1)
        return 0.0;
    return double(downloadedBytes) / double(totalBytes);
}

// Bytes alone, whatever the status: a completed task with total 0 gives 0.0 here but 1.0 in
// listProgress().
double TaskMetadata::ratio() const
{
    return totalBytes > 0 ? double(downloadedBytes) / double(totalBytes) : 0.0;
}

QString TaskMetadata::timeLeftText() const
{
    // A merge has no time estimate, so its percentage, such as "40%", takes the place of the
    // remaining time.
    if (status == DisplayStatus::Merging && mergePercent >= 0)
        return QString::number(mergePercent) + QLatin1Char('%');
    if (status == DisplayStatus::Downloading && etaSeconds >= 0)
        return DownloadTask::humanEta(etaSeconds);
    // Empty for the other states, and for a download whose estimate is negative.
    return QString();
}

namespace {

// The torrent word of a stopped torrent: "IMPORTED" only while it surely holds no data: nothing
// of its wanted files downloaded, nothing uploaded, and a choice that wants a file (with every
// file skipped the wanted figures are 0 whatever it holds).
QString stoppedTorrentWord(const TaskMetadata &record)
{
    // All three conditions are needed: 0 bytes downloaded with 5 uploaded gives "PAUSED", because
    // data must have been held to be uploaded.
    const bool holdsNothing = record.downloadedBytes == 0 && record.uploadedBytes == 0 && !record.skipsEveryFile;
    return holdsNothing ? QStringLiteral("IMPORTED") : QStringLiteral("PAUSED");
}

// The words the row and the details share; they differ for a downloading video with an error
// text and for a completed torrent, which the callers handle first.
QString commonStatusWord(const TaskMetadata &record)
{
    // Torrents use a smaller set of words: the waiting and transitional states share "READY", and
    // the stopped ones go through stoppedTorrentWord.
    if (record.isTorrent) {
        switch (record.status) {
        case DisplayStatus::Queued:
        case DisplayStatus::Preparing:
        case DisplayStatus::Resuming:
        case DisplayStatus::Reconnecting:
        case DisplayStatus::Merging:
            return QStringLiteral("READY");
        case DisplayStatus::Downloading:
            return QStringLiteral("DOWNLOADING");
        case DisplayStatus::Paused:
        case DisplayStatus::Failed:
        case DisplayStatus::Cancelled:
            // A failed torrent gets no word of its own here; its error text is available through
            // reasonText().
            return stoppedTorrentWord(record);
        case DisplayStatus::Completed:
            return QStringLiteral("COMPLETED");
        }
        // Reached only by a value outside the listed states. The switch has no default label, so a
        // compiler can warn when a new state is not handled.
        return QStringLiteral("PAUSED");
    }
    switch (record.status) {
    case DisplayStatus::Queued:
        return QStringLiteral("Queued");
    case DisplayStatus::Downloading:
        return QStringLiteral("Downloading");
    case DisplayStatus::Paused:
        return QStringLiteral("Paused");
    case DisplayStatus::Completed:
        return QStringLiteral("Completed");
    case DisplayStatus::Failed:
        return QStringLiteral("Failed");
    case DisplayStatus::Cancelled:
        return QStringLiteral("Cancelled");
    case DisplayStatus::Preparing:
        return QStringLiteral("Preparing");
    case DisplayStatus::Resuming:
        return QStringLiteral("Resuming");
    case DisplayStatus::Reconnecting:
        return QStringLiteral("Reconnecting");
    case DisplayStatus::Merging:
        return QStringLiteral("Merging");
    }
    return QStringLiteral("Paused");
}

} // namespace

// The word for the list row. The caller decides whether a completed torrent counts as seeding,
// since the record does not hold that.
QString TaskMetadata::statusText(bool seeding) const
{
    if (isTorrent && status == DisplayStatus::Completed)
        return seeding ? QStringLiteral("SEEDING") : QStringLiteral("COMPLETED");
    // While a video downloads, a non-empty error text replaces the word, so the row can show a
    // message without leaving the Downloading state.
    if (!isTorrent && status == DisplayStatus::Downloading && isVideoDownload && !errorMessage.isEmpty())
        return errorMessage;
    return commonStatusWord(*this);
}

// Without the special cases of statusText(), so the result is a fixed status word and never a
// message.
QString TaskMetadata::detailsStatusWord() const
{
    return commonStatusWord(*this);
}

QString TaskMetadata::uploadSpeedText(bool seedingDisabled) const
{
    // The notice replaces the speed for completed torrents only; one that is still downloading
    // shows its upload speed even with seeding disabled.
    if (seedingDisabled && isTorrent && status == DisplayStatus::Completed)
        return QStringLiteral("NO SEEDING");
    return DownloadTask::humanSpeed(uploadSpeed);
}

QString TaskMetadata::reasonText() const
{
    // An error text may still be in the record in another state, such as a running video's
    // message; it is reported as a reason only when the task has stopped as Failed or Paused.
    if (status == DisplayStatus::Failed || status == DisplayStatus::Paused)
        return errorMessage;
    return QString();
}
