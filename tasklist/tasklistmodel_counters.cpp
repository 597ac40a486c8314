// Counters, the window title and the tray texts: each a full pass over the rows, reading each
// row's record (the live task, or the facts kept beside the row).

#include "tasklistmodel.h"

#include "downloadtask.h"

#include <cmath>

namespace {

// Count and sum of ratios of the rows a predicate selects.
struct Tally {
    int count = 0;
    double sum = 0;
    double average() const { return count > 0 ? sum / count : 0.0; }
};

bool isPausedPartial(DisplayStatus status, double ratio)
{
    return status == DisplayStatus::Paused && ratio > 0.0 && ratio < 1.0;
}

// Rounded half away from zero. Texts are filled in one arg() call: a name may hold "%1".
qint64 roundedPercent(double percent)
{
    return std::llround(percent);
}

} // namespace

int TaskListModel::completedCount(bool excludeTorrents) const
{
    int n = 0;
    forEachRow([&](const RowFacts &f) {
        if (!(excludeTorrents && f.isTorrent) && f.status == DisplayStatus::Completed)
            ++n;
        return true;
    });
    return n;
}

int TaskListModel::activeCount(bool excludeTorrents) const
{
    int n = 0;
    forEachRow([&](const RowFacts &f) {
        if (!(excludeTorrents && f.isTorrent) && isActiveStatus(f.status))
            ++n;
        return true;
    });
    return n;
}

double TaskListModel::activeAverageProgress(bool excludeTorrents) const
{
    Tally t;
    forEachRow([&](const RowFacts &f) {
        if (!(excludeTorrents && f.isTorrent) && isActiveStatus(f.status)) {
            ++t.count;
            t.sum += f.ratio();
        }
        return true;
    });
    return t.average();
}

int TaskListModel::pausedCount(bool excludeTorrents) const
{
    int n = 0;
    forEachRow([&](const RowFacts &f) {
        if (!(excludeTorrents && f.isTorrent) && isPausedPartial(f.status, f.ratio()))
            ++n;
        return true;
    });
    return n;
}

double TaskListModel::pausedAverageProgress(bool excludeTorrents) const
{
    Tally t;
    forEachRow([&](const RowFacts &f) {
        const double ratio = f.ratio();
        if (!(excludeTorrents && f.isTorrent) && isPausedPartial(f.status, ratio)) {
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
    forEachRow([&](const RowFacts &f) {
        if (f.isTorrent)
            ++n;
        return true;
    });
    return n;
}

int TaskListModel::torrentActiveCount() const
{
    int n = 0;
    forEachRow([&](const RowFacts &f) {
        if (f.isTorrent && isActiveStatus(f.status))
            ++n;
        return true;
    });
    return n;
}

int TaskListModel::torrentPausedCount() const
{
    int n = 0;
    forEachRow([&](const RowFacts &f) {
        if (f.isTorrent && isPausedPartial(f.status, f.ratio()))
            ++n;
        return true;
    });
    return n;
}

int TaskListModel::categoryActiveCount(int category) const
{
    if (category < HomeCategory || category > TorrentCategory)
        return 0;
    int n = 0;
    forEachRow([&](const RowFacts &f) {
        if (f.inCategory(category) && isActiveStatus(f.status))
            ++n;
        return true;
    });
    return n;
}

double TaskListModel::categoryActiveProgress(int category) const
{
    if (category < HomeCategory || category > TorrentCategory)
        return 0.0;
    Tally t;
    forEachRow([&](const RowFacts &f) {
        if (f.inCategory(category) && isActiveStatus(f.status)) {
            ++t.count;
            t.sum += f.ratio();
        }
        return true;
    });
    return t.average();
}

int TaskListModel::categoryPausedCount(int category) const
{
    if (category < HomeCategory || category > TorrentCategory)
        return 0;
    int n = 0;
    forEachRow([&](const RowFacts &f) {
        if (f.inCategory(category) && (f.status == DisplayStatus::Queued || f.status == DisplayStatus::Paused))
            ++n;
        return true;
    });
    return n;
}

double TaskListModel::categoryPausedProgress(int category) const
{
    if (category < HomeCategory || category > TorrentCategory)
        return 0.0;
    Tally t;
    forEachRow([&](const RowFacts &f) {
        if (f.inCategory(category) && (f.status == DisplayStatus::Queued || f.status == DisplayStatus::Paused)) {
            ++t.count;
            t.sum += f.ratio();
        }
        return true;
    });
    return t.average();
}

QString TaskListModel::getDynamicTitle(bool excludeTorrents) const
{
    const QString home = QStringLiteral("Tovaro — HOME");
    Tally active;
    Tally paused;
    QString lastActiveName;
    forEachRow([&](const RowFacts &f) {
        if (f.id == 0 || (excludeTorrents && f.isTorrent))
            return true;
        const double ratio = f.ratio();
        if (isActiveStatus(f.status)) {
            ++active.count;
            active.sum += ratio;
            lastActiveName = f.name;
        } else if (isPausedPartial(f.status, ratio)) {
            ++paused.count;
            paused.sum += ratio;
        }
        return true;
    });
    if (active.count > 0) {
        const qint64 percent = roundedPercent(active.sum / active.count * 100.0);
        if (active.count == 1)
            return QStringLiteral("Downloading %1 • %2%").arg(lastActiveName, QString::number(percent));
        return QStringLiteral("Downloading • %1%").arg(percent);
    }
    if (paused.count > 0)
        return QStringLiteral("%1 • %2%").arg(home, QString::number(roundedPercent(paused.sum / paused.count * 100.0)));
    return home;
}

QString TaskListModel::activeTorrentTooltip() const
{
    QString text = QStringLiteral("Downloading Torrent...");
    forEachRow([&](const RowFacts &f) {
        if (!f.isTorrent || !isActiveStatus(f.status))
            return true;
        QString name = f.name;
        if (name.size() > 25)
            name = name.left(22) + QStringLiteral("...");
        const qint64 percent =
            f.totalBytes >= 1 ? roundedPercent(double(f.downloadedBytes) * 100.0 / double(f.totalBytes)) : 0;
        const QString eta = f.etaSeconds < 0 ? QStringLiteral("Unknown") : DownloadTask::humanEta(f.etaSeconds);
        text = QStringLiteral("%1\nProgress: %2%\nETA: %3").arg(name, QString::number(percent), eta);
        return false;
    });
    return text;
}

qint64 TaskListModel::activeDownloadingTorrentId() const
{
    qint64 found = -1;
    forEachRow([&](const RowFacts &f) {
        if (f.isTorrent && f.status == DisplayStatus::Downloading) {
            found = f.id;
            return false;
        }
        return true;
    });
    return found;
}

qint64 TaskListModel::activeDownloadingTaskId() const
{
    qint64 found = -1;
    forEachRow([&](const RowFacts &f) {
        if (isActiveStatus(f.status)) {
            found = f.id;
            return false;
        }
        return true;
    });
    return found;
}
