// Counters, the window title and the tray texts: each a full pass over the rows, reading each
// row's record (the live task, or the key kept beside the row). Texts are filled in with one
// arg() call: a name may itself hold "%1".

#include "tasklistmodel.h"

#include "downloadtask.h"

#include <cmath>

namespace {

// Count and sum of ratios of the rows a predicate selects.
struct Tally {
    // Raised together with sum for each selected row; average() is right only while the two stay
    // in step.
    int count = 0;
    double sum = 0;
    // An empty selection gives 0.0 instead of a division by zero.
    double average() const { return count > 0 ? sum / count : 0.0; }
};

// Both limits are strict: a paused row at 0.0 or at 1.0 is not partial and stays out of the paused
// figures that use this test.
bool isPausedPartial(DisplayStatus status, double ratio)
{
    return status == DisplayStatus::Paused && ratio > 0.0 && ratio < 1.0;
}

// Rounded half away from zero.
qint64 roundedPercent(double percent)
{
    // 99.5 becomes 100, so a title can read 100% shortly before the work is done.
    return std::llround(percent);
}

} // namespace

int TaskListModel::completedCount(bool excludeTorrents) const
{
    int n = 0;
    forEachKey([&](qsizetype, const RowKey &k) {
        // The flag only removes torrents from the count; when it is false, torrents and other
        // tasks are counted alike.
        if (!(excludeTorrents && k.isTorrent()) && k.status == DisplayStatus::Completed)
            ++n;
        // Returning true asks for the next row; the searches further down return false to stop at
        // a match.
        return true;
    });
    return n;
}

int TaskListModel::activeCount(bool excludeTorrents) const
{
    int n = 0;
    forEachKey([&](qsizetype, const RowKey &k) {
        // Queued is not an active status, so waiting tasks are left out.
        if (!(excludeTorrents && k.isTorrent()) && isActiveStatus(k.status))
            ++n;
        return true;
    });
    return n;
}

// The mean of the ratios, not weighted by size: a large task at 0.2 and a small one at 0.8 give
// 0.5. The selection must match activeCount, as the two figures describe the same rows.
double TaskListModel::activeAverageProgress(bool excludeTorrents) const
{
    Tally t;
    forEachKey([&](qsizetype, const RowKey &k) {
        if (!(excludeTorrents && k.isTorrent()) && isActiveStatus(k.status)) {
            ++t.count;
            t.sum += k.ratio();
        }
        return true;
    });
    return t.average();
}

// Counts partly downloaded paused rows; a task paused before its first byte is not among them.
int TaskListModel::pausedCount(bool excludeTorrents) const
{
    int n = 0;
    forEachKey([&](qsizetype, const RowKey &k) {
        if (!(excludeTorrents && k.isTorrent()) && isPausedPartial(k.status, k.ratio()))
            ++n;
        return true;
    });
    return n;
}

double TaskListModel::pausedAverageProgress(bool excludeTorrents) const
{
    Tally t;
    forEachKey([&](qsizetype, const RowKey &k) {
        // Read once, so the value that passes the test is the value added to the sum.
        const double ratio = k.ratio();
        if (!(excludeTorrents && k.isTorrent()) && isPausedPartial(k.status, ratio)) {
            ++t.count;
            t.sum += ratio;
        }
        return true;
    });
    return t.average();
}

int TaskListModel::torrentCount() const
{
    int n = 0;
    forEachKey([&](qsizetype, const RowKey &k) {
        if (k.isTorrent())
            ++n;
        return true;
    });
    return n;
}

int TaskListModel::torrentActiveCount() const
{
    int n = 0;
    forEachKey([&](qsizetype, const RowKey &k) {
        // The same active test as activeCount, restricted to torrents.
        if (k.isTorrent() && isActiveStatus(k.status))
            ++n;
        return true;
    });
    return n;
}

int TaskListModel::torrentPausedCount() const
{
    int n = 0;
    forEachKey([&](qsizetype, const RowKey &k) {
        if (k.isTorrent() && isPausedPartial(k.status, k.ratio()))
            ++n;
        return true;
    });
    return n;
}

int TaskListModel::categoryActiveCount(int category) const
{
    // A number outside the range from HomeCategory to TorrentCategory gives 0. The check relies on
    // these two being the lowest and highest categories.
    if (category < HomeCategory || category > TorrentCategory)
        return 0;
    int n = 0;
    forEachKey([&](qsizetype, const RowKey &k) {
        if (k.inCategory(category) && isActiveStatus(k.status))
            ++n;
        return true;
    });
    return n;
}

// Averages over the rows categoryActiveCount counts; with none, or with an unknown category, it is
// 0.0.
double TaskListModel::categoryActiveProgress(int category) const
{
    if (category < HomeCategory || category > TorrentCategory)
        return 0.0;
    Tally t;
    forEachKey([&](qsizetype, const RowKey &k) {
        if (k.inCategory(category) && isActiveStatus(k.status)) {
            ++t.count;
            t.sum += k.ratio();
        }
        return true;
    });
    return t.average();
}

// Wider than pausedCount: queued tasks count as well, and the ratio does not matter.
int TaskListModel::categoryPausedCount(int category) const
{
    if (category < HomeCategory || category > TorrentCategory)
        return 0;
    int n = 0;
    forEachKey([&](qsizetype, const RowKey &k) {
        if (k.inCategory(category) && (k.status == DisplayStatus::Queued || k.status == DisplayStatus::Paused))
            ++n;
        return true;
    });
    return n;
}

// Uses the selection of categoryPausedCount, so a change to one must be made in both. Tasks not
// begun pull the mean down: ratios 0.0 and 0.5 give 0.25.
double TaskListModel::categoryPausedProgress(int category) const
{
    if (category < HomeCategory || category > TorrentCategory)
        return 0.0;
    Tally t;
    forEachKey([&](qsizetype, const RowKey &k) {
        if (k.inCategory(category) && (k.status == DisplayStatus::Queued || k.status == DisplayStatus::Paused)) {
            ++t.count;
            t.sum += k.ratio();
        }
        return true;
    });
    return t.average();
}

// Gathers the active and paused tallies in one pass and then picks the text: active tasks win over
// paused ones, and with neither the plain home title remains.
QString TaskListModel::getDynamicTitle(bool excludeTorrents) const
{
    const QString home = QStringLiteral("Tovaro — HOME");
    Tally active;
    Tally paused;
    qsizetype lastActiveRow = -1;
    forEachKey([&](qsizetype row, const RowKey &k) {
        // A row whose record is not known has no usable status or ratio, so it adds to neither
        // tally.
        if (!k.known || (excludeTorrents && k.isTorrent()))
            return true;
        const double ratio = k.ratio();
        if (isActiveStatus(k.status)) {
            ++active.count;
            active.sum += ratio;
            // Overwritten by each active row. It is read only when the count is 1, and then it is
            // the row that was counted.
            lastActiveRow = row;
        } else if (isPausedPartial(k.status, ratio)) {
            ++paused.count;
            paused.sum += ratio;
        }
        return true;
    });
    if (active.count > 0) {
        // Ratios 0.25 and 0.50 have the mean 0.375, which is 37.5 percent and shown as 38.
        const qint64 percent = roundedPercent(active.sum / active.count * 100.0);
        if (active.count > 1)
            return QStringLiteral("Downloading • %1%").arg(percent);
        RowFacts scratch;
        const QString name = factsAt(lastActiveRow, scratch).name;
        return QStringLiteral("Downloading %1 • %2%").arg(name, QString::number(percent));
    }
    if (paused.count > 0)
        return QStringLiteral("%1 • %2%").arg(home, QString::number(roundedPercent(paused.sum / paused.count * 100.0)));
    return home;
}

// Describes the first active torrent in row order. The pass compares keys alone, and the full
// facts are fetched just for the row it stops at.
QString TaskListModel::activeTorrentTooltip() const
{
    qsizetype found = -1;
    forEachKey([&](qsizetype row, const RowKey &k) {
        if (!k.isTorrent() || !isActiveStatus(k.status))
            return true;
        found = row;
        return false;
    });
    if (found < 0)
        return QStringLiteral("Downloading Torrent...");

    // Must outlive f, which may refer to it.
    RowFacts scratch;
    const RowFacts &f = factsAt(found, scratch);
    QString name = f.name;
    // 25 characters are kept as they are; a name of 26 becomes 22 plus three dots, 25 again.
    if (name.size() > 25)
        name = name.left(22) + QStringLiteral("...");
    // With no known total the division is skipped and 0 is shown.
    const qint64 percent =
        f.totalBytes >= 1 ? roundedPercent(double(f.downloadedBytes) * 100.0 / double(f.totalBytes)) : 0;
    // A negative figure stands for no estimate.
    const QString eta = f.etaSeconds < 0 ? QStringLiteral("Unknown") : DownloadTask::humanEta(f.etaSeconds);
    return QStringLiteral("%1\nProgress: %2%\nETA: %3").arg(name, QString::number(percent), eta);
}

// Stricter than the tooltip's test: a torrent that is still Preparing has a tooltip but gives -1
// here.
qint64 TaskListModel::activeDownloadingTorrentId() const
{
    qsizetype found = -1;
    forEachKey([&](qsizetype row, const RowKey &k) {
        if (k.isTorrent() && k.status == DisplayStatus::Downloading) {
            found = row;
            return false;
        }
        return true;
    });
    return found < 0 ? -1 : recordIdAt(found);
}

// Takes the first active row of either kind, torrents included, in row order; -1 means there is
// none.
qint64 TaskListModel::activeDownloadingTaskId() const
{
    qsizetype found = -1;
    forEachKey([&](qsizetype row, const RowKey &k) {
        if (isActiveStatus(k.status)) {
            found = row;
            return false;
        }
        return true;
    });
    return found < 0 ? -1 : recordIdAt(found);
}
