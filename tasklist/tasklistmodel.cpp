#include "tasklistmodel.h"

#include "database.h"
#include "downloadengine.h"
#include "downloadtask.h"
#include "tasklistowner.h"

#include <QThread>
#include <QTimer>

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

namespace {

constexpr qint64 NothingPaged = std::numeric_limits<qint64>::max();

QDateTime parseIsoDate(const QVariant &value)
{
    const QString text = value.toString();
    if (text.isEmpty())
        return QDateTime();
    return QDateTime::fromString(text, Qt::ISODate);
}

} // namespace

// ---- row facts ----

TaskListModel::RowFacts TaskListModel::RowFacts::of(const TaskMetadata &record)
{
    RowFacts facts;
    facts.name = record.name;
    facts.id = record.id;
    facts.downloadedBytes = record.downloadedBytes;
    facts.totalBytes = record.totalBytes;
    facts.queueId = record.queueId;
    facts.etaSeconds = record.etaSeconds;
    facts.hasCreated = record.createdAt.isValid();
    facts.createdMs = facts.hasCreated ? record.createdAt.toMSecsSinceEpoch() : 0;
    facts.hasCompleted = record.completedAt.isValid();
    facts.completedMs = facts.hasCompleted ? record.completedAt.toMSecsSinceEpoch() : 0;
    facts.status = record.status;
    facts.isTorrent = record.isTorrent;
    return facts;
}

TaskListModel::RowFacts TaskListModel::RowFacts::ofTask(const DownloadTask &task, EpochDates &dates)
{
    RowFacts facts;
    facts.name = task.filename;
    facts.id = task.id;
    facts.downloadedBytes = task.downloadedBytes;
    facts.totalBytes = task.totalBytes;
    facts.queueId = task.queueId;
    facts.etaSeconds = task.etaSeconds;
    facts.hasCreated = task.createdAt.isValid();
    facts.createdMs = dates.created.of(task.createdAt);
    facts.hasCompleted = task.completedAt.isValid();
    facts.completedMs = dates.completed.of(task.completedAt);
    facts.status = displayStatusOf(task.status);
    facts.isTorrent = task.isTorrent;
    return facts;
}

TaskListModel::RowKey TaskListModel::RowKey::of(const RowFacts &facts)
{
    RowKey key;
    key.downloadedBytes = facts.downloadedBytes;
    key.totalBytes = facts.totalBytes;
    key.status = facts.status;
    if (facts.isTorrent)
        key.kind = Torrent;
    else if (facts.queueId > 0)
        key.kind = Queue;
    else if (facts.queueId == 0)
        key.kind = Home;
    else
        key.kind = Elsewhere;
    key.known = facts.id != 0;
    return key;
}

TaskListModel::RowKey TaskListModel::RowKey::ofTask(const DownloadTask &task)
{
    RowKey key;
    key.downloadedBytes = task.downloadedBytes;
    key.totalBytes = task.totalBytes;
    key.status = displayStatusOf(task.status);
    if (task.isTorrent)
        key.kind = Torrent;
    else if (task.queueId > 0)
        key.kind = Queue;
    else if (task.queueId == 0)
        key.kind = Home;
    else
        key.kind = Elsewhere;
    key.known = task.id != 0;
    return key;
}

// ---- construction ----

TaskListModel::TaskListModel(DownloadEngine *engine, QObject *parent)
    : QAbstractListModel(parent)
    , engine(engine)
    , pagedFloor(NothingPaged)
{
    if (engine) {
        connect(engine, &DownloadEngine::taskAdded, this, &TaskListModel::onTaskAdded);
        connect(engine, &DownloadEngine::taskUpdated, this, &TaskListModel::onTaskUpdated);
        connect(engine, &DownloadEngine::taskRemoved, this, &TaskListModel::onTaskRemoved);
        connect(engine, &DownloadEngine::taskStateChanged, this, &TaskListModel::onTaskStateChanged);
    }
    updateTimer = new QTimer(this);
    updateTimer->setSingleShot(true);
    updateTimer->setInterval(CoalesceIntervalMs);
    connect(updateTimer, &QTimer::timeout, this, &TaskListModel::flushPendingUpdates);
    sortTimer = new QTimer(this);
    sortTimer->setSingleShot(true);
    sortTimer->setInterval(CoalesceIntervalMs);
    connect(sortTimer, &QTimer::timeout, this, &TaskListModel::applySort);
}

// ---- owner and records ----

TaskListOwner *TaskListModel::owner() const
{
    return dynamic_cast<TaskListOwner *>(parent());
}

Database *TaskListModel::database() const
{
    TaskListOwner *o = owner();
    return o ? o->database() : nullptr;
}

bool TaskListModel::torrentsSeed() const
{
    TaskListOwner *o = owner();
    return o && !o->disableSeeding();
}

DownloadTask *TaskListModel::liveTask(qint64 id) const
{
    if (!engine)
        return nullptr;
    return engine->tasks.value(id, nullptr);
}

TaskMetadata TaskListModel::getTaskMetadata(qint64 id) const
{
    if (const DownloadTask *task = liveTask(id))
        return TaskMetadata::fromTask(*task);
    const auto cached = metadataCache.constFind(id);
    if (cached != metadataCache.constEnd())
        return *cached;
    return recordFromDatabase(id);
}

TaskMetadata TaskListModel::recordFromDatabase(qint64 id) const
{
    Database *db = database();
    if (!db)
        return TaskMetadata();
    const QVariantMap row = db->loadTaskMetadata(id);
    if (row.isEmpty())
        return TaskMetadata();
    const TaskMetadata record = recordOfRow(row);
    cacheMetadata(id, record);
    return record;
}

TaskMetadata TaskListModel::recordOfRow(const QVariantMap &row)
{
    TaskMetadata record;
    record.id = row.value(QStringLiteral("id")).toLongLong();
    record.url = row.value(QStringLiteral("url")).toString();
    record.name = row.value(QStringLiteral("filename")).toString();
    record.savePath = row.value(QStringLiteral("save_path")).toString();
    record.totalBytes = row.value(QStringLiteral("total_bytes")).toLongLong();
    record.downloadedBytes = row.value(QStringLiteral("downloaded")).toLongLong();
    record.status = displayStatusOf(row.value(QStringLiteral("status")).toInt());
    record.createdAt = parseIsoDate(row.value(QStringLiteral("created_at")));
    record.completedAt = parseIsoDate(row.value(QStringLiteral("completed_at")));
    record.errorMessage = row.value(QStringLiteral("error")).toString();
    record.queueId = row.value(QStringLiteral("queue_id")).toLongLong();
    record.queueOrder = row.value(QStringLiteral("queue_order")).toInt();
    record.isTorrent = row.value(QStringLiteral("is_torrent")).toBool();
    record.seeders = row.value(QStringLiteral("seeders")).toInt();
    record.leechers = row.value(QStringLiteral("leechers")).toInt();
    record.uploadedBytes = row.value(QStringLiteral("uploaded_bytes")).toLongLong();
    record.playlistId = row.value(QStringLiteral("playlist_id")).toString();
    record.playlistName = row.value(QStringLiteral("playlist_name")).toString();
    return record;
}

void TaskListModel::prefetchRecords() const
{
    Database *db = database();
    if (!db)
        return;
    QList<qint64> wanted;
    for (qsizetype row = 0; row < rows.size() && wanted.size() < MetadataCacheLimit; ++row) {
        const qint64 id = rows.at(row);
        if (rowKeys[size_t(row)].valid || metadataCache.contains(id) || liveTask(id))
            continue;
        wanted.append(id);
    }
    // One row is read as any other.
    if (wanted.size() < 2)
        return;
    if (metadataCache.size() + wanted.size() > MetadataCacheLimit)
        metadataCache.clear();
    for (const QVariantMap &row : db->loadListRows(wanted)) {
        const TaskMetadata record = recordOfRow(row);
        cacheMetadata(record.id, record);
    }
}

void TaskListModel::cacheMetadata(qint64 id, const TaskMetadata &record) const
{
    if (metadataCache.size() > MetadataCacheLimit)
        metadataCache.clear();
    metadataCache.insert(id, record);
    // The facts kept for the id's rows were taken from the record this one replaces.
    invalidateFacts(id);
}

void TaskListModel::dropCachedRecord(qint64 id) const
{
    metadataCache.remove(id);
    invalidateFacts(id);
}

void TaskListModel::invalidateFacts(qint64 id) const
{
    if (!factsKept.remove(id))
        return;
    for (qsizetype row = rows.indexOf(id); row >= 0; row = rows.indexOf(id, row + 1))
        rowKeys[size_t(row)].valid = false;
}

const TaskListModel::RowFacts &TaskListModel::factsAt(qsizetype row, RowFacts &scratch) const
{
    RowKey &key = rowKeys[size_t(row)];
    if (key.valid && !key.mayBeLive)
        return rowFacts[size_t(row)];

    const qint64 id = rows.at(row);
    if (const DownloadTask *task = liveTask(id)) {
        key.mayBeLive = true;
        scratch = RowFacts::ofTask(*task, liveDates[id]);
        return scratch;
    }
    key.mayBeLive = false;
    if (key.valid)
        return rowFacts[size_t(row)];
    const TaskMetadata record = getTaskMetadata(id);
    if (record.id == 0) {
        // Nothing is known of the id; the next walk asks again.
        scratch = RowFacts::of(record);
        return scratch;
    }
    RowFacts &kept = rowFacts[size_t(row)];
    kept = RowFacts::of(record);
    key = RowKey::of(kept);
    key.valid = true;
    factsKept.insert(id);
    return kept;
}

const TaskListModel::RowKey &TaskListModel::keyAt(qsizetype row, RowFacts &scratchFacts, RowKey &scratchKey) const
{
    RowKey &kept = rowKeys[size_t(row)];
    if (kept.valid && !kept.mayBeLive)
        return kept;
    // A live task's key is read straight from it (its dates, which cost a time-zone
    // conversion each, are not needed here).
    if (const DownloadTask *task = liveTask(rows.at(row))) {
        kept.mayBeLive = true;
        scratchKey = RowKey::ofTask(*task);
        return scratchKey;
    }
    const RowFacts &facts = factsAt(row, scratchFacts);
    if (&facts != &scratchFacts)
        return rowKeys[size_t(row)];
    scratchKey = RowKey::of(facts);
    return scratchKey;
}

qint64 TaskListModel::recordIdAt(qsizetype row) const
{
    RowFacts scratch;
    return factsAt(row, scratch).id;
}

// ---- the model interface ----

int TaskListModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return int(rows.size());
}

int TaskListModel::count() const
{
    return int(rows.size());
}

QHash<int, QByteArray> TaskListModel::roleNames() const
{
    return {
        {TaskIdRole, "taskId"},
        {NameRole, "name"},
        {SizeRole, "size"},
        {ProgressRole, "progress"},
        {SpeedRole, "speed"},
        {StatusRole, "status"},
        {TimeLeftRole, "timeLeft"},
        {UrlRole, "url"},
        {SavePathRole, "savePath"},
        {DownloadedRole, "downloaded"},
        {TotalRole, "total"},
        {SpeedLimitRole, "speedLimit"},
        {IsTorrentRole, "isTorrent"},
        {SeedersRole, "seeders"},
        {LeechersRole, "leechers"},
        {UploadSpeedRole, "uploadSpeed"},
        {UploadedRole, "uploaded"},
        {QueueIdRole, "queueId"},
        {StatusCodeRole, "statusCode"},
        {ReasonRole, "reason"},
    };
}

QVariant TaskListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.model() != this || index.row() < 0 || index.column() < 0
        || index.row() >= rows.size())
        return QVariant();
    if (role < TaskIdRole || role > ReasonRole)
        return QVariant();

    const qint64 id = rows.at(index.row());
    if (role == SpeedLimitRole) {
        const DownloadTask *task = liveTask(id);
        return QVariant::fromValue<qint64>(task ? task->speedLimitBps.load() / 1024 : 0);
    }

    const TaskMetadata record = getTaskMetadata(id);
    switch (role) {
    case TaskIdRole:
        return QVariant::fromValue<qint64>(record.id);
    case NameRole:
        return record.name;
    case SizeRole:
        return DownloadTask::humanSize(record.totalBytes);
    case ProgressRole:
        return record.listProgress();
    case SpeedRole:
        return DownloadTask::humanSpeed(record.speed);
    case StatusRole:
        return record.statusText(torrentsSeed());
    case TimeLeftRole:
        return record.timeLeftText();
    case UrlRole:
        return record.url;
    case SavePathRole:
        return record.savePath;
    case DownloadedRole:
        return QVariant::fromValue<qint64>(record.downloadedBytes);
    case TotalRole:
        return QVariant::fromValue<qint64>(record.totalBytes);
    case IsTorrentRole:
        return record.isTorrent;
    case SeedersRole:
        return record.seeders;
    case LeechersRole:
        return record.leechers;
    case UploadSpeedRole: {
        TaskListOwner *o = owner();
        return record.uploadSpeedText(o && o->disableSeeding());
    }
    case UploadedRole:
        return QVariant::fromValue<qint64>(record.uploadedBytes);
    case QueueIdRole:
        return QVariant::fromValue<qint64>(record.queueId);
    case StatusCodeRole:
        return taskStatusOf(record.status);
    case ReasonRole:
        return record.reasonText();
    default:
        return QVariant();
    }
}

// ---- rows ----

void TaskListModel::appendRow(qint64 id)
{
    rows.append(id);
    rowFacts.emplace_back();
    rowKeys.emplace_back();
    ++rowMultiplicity[id];
}

void TaskListModel::removeRowAt(qsizetype row)
{
    const qint64 id = rows.at(row);
    beginRemoveRows(QModelIndex(), int(row), int(row));
    rows.removeAt(row);
    rowFacts.erase(rowFacts.begin() + row);
    rowKeys.erase(rowKeys.begin() + row);
    auto it = rowMultiplicity.find(id);
    if (it != rowMultiplicity.end() && --it.value() <= 0)
        rowMultiplicity.erase(it);
    endRemoveRows();
}

void TaskListModel::clearRows()
{
    rows.clear();
    rowFacts.clear();
    rowKeys.clear();
    rowMultiplicity.clear();
    factsKept.clear();
}

template<typename Change>
void TaskListModel::resetAround(Change change)
{
    beginResetModel();
    change();
    for (qint64 id : std::as_const(pendingRows))
        appendRow(id);
    pendingRows.clear();
    pendingSet.clear();
    sortRowsInPlace();
    endResetModel();
}

std::vector<size_t> TaskListModel::sortedOrder()
{
    const size_t n = size_t(rows.size());
    prefetchRecords();

    // Every row's facts, fetched once (a comparison's record lookups would give the same).
    // Facts of live tasks and unknown ids are put beside their rows too, marked not kept, so
    // that all of them move with the rows.
    {
        RowFacts scratch;
        for (size_t row = 0; row < n; ++row) {
            const RowFacts &facts = factsAt(qsizetype(row), scratch);
            if (&facts == &scratch) {
                RowKey &key = rowKeys[row];
                const bool mayBeLive = key.mayBeLive;
                rowFacts[row] = std::move(scratch);
                key = RowKey::of(rowFacts[row]);
                key.mayBeLive = mayBeLive;
            }
        }
    }
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i)
        order[i] = i;
    if (n < 2)
        return order;

    const bool defaultOrder = sortKey.isEmpty() || sortKey == QLatin1String("default");
    if (sortKey == QLatin1String("name")) {
        const bool descending = sortDescending;
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            const int c = QString::compare(rowFacts[a].name, rowFacts[b].name, Qt::CaseInsensitive);
            return descending ? c > 0 : c < 0;
        });
    } else {
        // A total order on (k1, k2, position) gives what a stable sort on (k1, k2) gives.
        struct Entry {
            qint64 k1;
            qint64 k2;
            size_t index;
        };
        std::vector<Entry> entries(n);
        for (size_t i = 0; i < n; ++i) {
            const RowFacts &f = rowFacts[i];
            qint64 k1 = 0;
            qint64 k2 = 0;
            if (defaultOrder) {
                // Groups by rank, newest id first; the direction is not consulted.
                k1 = defaultOrderRank(f.status);
                k2 = ~rows.at(qsizetype(i));
            } else if (sortKey == QLatin1String("status")) {
                k1 = int(f.status);
                if (sortDescending)
                    k1 = -k1;
            } else if (sortKey == QLatin1String("size")) {
                k1 = sortDescending ? ~f.totalBytes : f.totalBytes;
            } else {
                // Creation date; records without one are equal and before every dated one.
                if (sortDescending) {
                    k1 = f.hasCreated ? 0 : 1;
                    k2 = f.hasCreated ? ~f.createdMs : 0;
                } else {
                    k1 = f.hasCreated ? 1 : 0;
                    k2 = f.hasCreated ? f.createdMs : 0;
                }
            }
            entries[i] = Entry{k1, k2, i};
        }
        std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
            if (a.k1 != b.k1)
                return a.k1 < b.k1;
            if (a.k2 != b.k2)
                return a.k2 < b.k2;
            return a.index < b.index;
        });
        for (size_t i = 0; i < n; ++i)
            order[i] = entries[i].index;
    }
    return order;
}

void TaskListModel::sortRowsInPlace()
{
    const std::vector<size_t> order = sortedOrder();
    const size_t n = order.size();

    // Position i takes the row that was at order[i]: follow each cycle of the permutation.
    qint64 *ids = rows.data();
    std::vector<bool> placed(n, false);
    for (size_t i = 0; i < n; ++i) {
        if (placed[i] || order[i] == i) {
            placed[i] = true;
            continue;
        }
        const qint64 firstId = ids[i];
        RowFacts firstFacts = std::move(rowFacts[i]);
        const RowKey firstKey = rowKeys[i];
        size_t at = i;
        for (;;) {
            placed[at] = true;
            const size_t from = order[at];
            if (from == i) {
                ids[at] = firstId;
                rowFacts[at] = std::move(firstFacts);
                rowKeys[at] = firstKey;
                break;
            }
            ids[at] = ids[from];
            rowFacts[at] = std::move(rowFacts[from]);
            rowKeys[at] = rowKeys[from];
            at = from;
        }
    }
}

void TaskListModel::moveRow(qsizetype from, qsizetype to)
{
    if (to == from || to == from + 1)
        return;
    beginMoveRows(QModelIndex(), int(from), int(from), QModelIndex(), int(to));
    const qsizetype target = to > from ? to - 1 : to;
    rows.move(from, target);
    if (to > from) {
        std::rotate(rowFacts.begin() + from, rowFacts.begin() + from + 1, rowFacts.begin() + to);
        std::rotate(rowKeys.begin() + from, rowKeys.begin() + from + 1, rowKeys.begin() + to);
    } else {
        std::rotate(rowFacts.begin() + to, rowFacts.begin() + from, rowFacts.begin() + from + 1);
        std::rotate(rowKeys.begin() + to, rowKeys.begin() + from, rowKeys.begin() + from + 1);
    }
    endMoveRows();
}

void TaskListModel::reorderByMoves()
{
    const std::vector<size_t> order = sortedOrder();
    const size_t n = order.size();
    if (n < 2)
        return;

    // The rows of a longest increasing run of order[] keep their places; every other row is
    // moved once, to just after the row that precedes it in the sorted order.
    std::vector<size_t> tailIndex; // position in order[] of the smallest tail of each length
    std::vector<ptrdiff_t> previous(n, -1);
    for (size_t i = 0; i < n; ++i) {
        auto it = std::lower_bound(tailIndex.begin(), tailIndex.end(), order[i],
                                   [&](size_t at, size_t value) { return order[at] < value; });
        const size_t length = size_t(it - tailIndex.begin());
        previous[i] = length > 0 ? ptrdiff_t(tailIndex[length - 1]) : -1;
        if (it == tailIndex.end())
            tailIndex.push_back(i);
        else
            *it = i;
    }
    if (tailIndex.size() == n)
        return;
    std::vector<bool> stays(n, false);
    for (ptrdiff_t at = ptrdiff_t(tailIndex.back()); at >= 0; at = previous[size_t(at)])
        stays[size_t(at)] = true;

    // current[p]: the original index of the row now at position p.
    std::vector<size_t> current(n);
    for (size_t p = 0; p < n; ++p)
        current[p] = p;
    auto positionOf = [&](size_t original) {
        return qsizetype(std::find(current.begin(), current.end(), original) - current.begin());
    };
    for (size_t i = 0; i < n; ++i) {
        if (stays[i])
            continue;
        const qsizetype from = positionOf(order[i]);
        const qsizetype to = i == 0 ? 0 : positionOf(order[i - 1]) + 1;
        if (to == from || to == from + 1)
            continue;
        moveRow(from, to);
        const size_t moving = current[size_t(from)];
        current.erase(current.begin() + from);
        current.insert(current.begin() + (to > from ? to - 1 : to), moving);
    }
}

void TaskListModel::insertAndReorder(const QList<qint64> &ids)
{
    // The listed rows first, by moves (a state change may have moved a few of them).
    reorderByMoves();
    if (ids.isEmpty())
        return;

    // Then the new rows, each run of them inserted at once where the sorted order puts it.
    // They are put behind the rows for a moment, unannounced, only to be sorted with them; the
    // sort is stable, so the listed rows keep their order.
    const qsizetype listed = rows.size();
    for (qint64 id : ids) {
        rows.append(id);
        rowFacts.emplace_back();
        RowKey key;
        key.mayBeLive = true;
        rowKeys.push_back(key);
    }
    const std::vector<size_t> order = sortedOrder();
    std::vector<RowFacts> newFacts(rowFacts.begin() + listed, rowFacts.end());
    std::vector<RowKey> newKeys(rowKeys.begin() + listed, rowKeys.end());
    rows.resize(listed);
    rowFacts.resize(size_t(listed));
    rowKeys.resize(size_t(listed));

    const size_t n = order.size();
    // New rows scattered among the listed ones (a batch under a sort by name) would each be an
    // insertion of their own: past a few runs the list is laid out anew in one reset.
    qsizetype runs = 0;
    for (size_t i = 0; i < n; ++i) {
        if (qsizetype(order[i]) >= listed && (i == 0 || qsizetype(order[i - 1]) < listed))
            ++runs;
    }
    if (runs > MaxInsertRuns) {
        resetAround([&] {
            QList<qint64> allRows;
            std::vector<RowFacts> allFacts;
            std::vector<RowKey> allKeys;
            allRows.reserve(qsizetype(n));
            allFacts.reserve(n);
            allKeys.reserve(n);
            for (size_t k = 0; k < n; ++k) {
                const qsizetype from = qsizetype(order[k]);
                if (from < listed) {
                    allRows.append(rows.at(from));
                    allFacts.push_back(std::move(rowFacts[size_t(from)]));
                    allKeys.push_back(rowKeys[size_t(from)]);
                } else {
                    const size_t added = size_t(from - listed);
                    const qint64 id = ids.at(qsizetype(added));
                    allRows.append(id);
                    allFacts.push_back(std::move(newFacts[added]));
                    allKeys.push_back(newKeys[added]);
                    ++rowMultiplicity[id];
                }
            }
            rows = std::move(allRows);
            rowFacts = std::move(allFacts);
            rowKeys = std::move(allKeys);
        });
        return;
    }
    for (size_t i = 0; i < n;) {
        if (qsizetype(order[i]) < listed) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < n && qsizetype(order[end]) >= listed)
            ++end;
        // The run goes in as one block: the rows behind it move once, not once per new row.
        QList<qint64> runIds;
        std::vector<RowFacts> runFacts;
        std::vector<RowKey> runKeys;
        runIds.reserve(qsizetype(end - i));
        runFacts.reserve(end - i);
        runKeys.reserve(end - i);
        for (size_t k = i; k < end; ++k) {
            const size_t added = order[k] - size_t(listed);
            runIds.append(ids.at(qsizetype(added)));
            runFacts.push_back(std::move(newFacts[added]));
            runKeys.push_back(newKeys[added]);
        }
        beginInsertRows(QModelIndex(), int(i), int(end) - 1);
        rows.insert(qsizetype(i), runIds.size(), 0);
        std::copy(runIds.cbegin(), runIds.cend(), rows.begin() + qsizetype(i));
        rowFacts.insert(rowFacts.begin() + qsizetype(i), std::make_move_iterator(runFacts.begin()),
                        std::make_move_iterator(runFacts.end()));
        rowKeys.insert(rowKeys.begin() + qsizetype(i), runKeys.begin(), runKeys.end());
        for (qint64 id : std::as_const(runIds))
            ++rowMultiplicity[id];
        endInsertRows();
        i = end;
    }
}

void TaskListModel::applySort()
{
    const QList<qint64> added = std::exchange(pendingRows, QList<qint64>());
    pendingSet.clear();
    insertAndReorder(added);
}

void TaskListModel::sortBy(const QString &key, bool descending)
{
    sortKey = key;
    sortDescending = descending;
    sortTimer->stop();
    resetAround([] {});
}

void TaskListModel::setInitialIds(const QList<qint64> &ids)
{
    pagesHeld = false;
    resetAround([&] {
        clearRows();
        pendingRows.clear();
        for (qint64 id : ids)
            appendRow(id);
    });
    // The finished ids given here are the database's first page.
    pagedFloor = NothingPaged;
    forEachKey([&](qsizetype row, const RowKey &key) {
        if (key.known && isFinishedStatus(key.status))
            pagedFloor = std::min(pagedFloor, rows.at(row));
        return true;
    });
}

bool TaskListModel::loadMoreCompleted()
{
    Database *db = database();
    if (!db || pagesHeld)
        return false;

    // The offset: the finished rows the database's pages have reached. A listed task that
    // finished after the pages passed its id is not one of them (counting it would skip a
    // stored task), and a task listed twice counts once.
    auto finishedOffset = [this] {
        const bool repeats = rows.size() != rowMultiplicity.size();
        QSet<qint64> seen;
        int n = 0;
        forEachKey([&](qsizetype row, const RowKey &key) {
            const qint64 id = rows.at(row);
            if (key.known && isFinishedStatus(key.status) && id >= pagedFloor) {
                if (!repeats)
                    ++n;
                else if (!seen.contains(id)) {
                    seen.insert(id);
                    ++n;
                }
            }
            return true;
        });
        return n;
    };

    QList<qint64> added;
    QSet<qint64> addedSet;
    int offset = finishedOffset();
    for (;;) {
        const QList<qint64> page = db->loadCompletedIds(CompletedPageSize, offset);
        if (page.isEmpty())
            break;
        for (qint64 id : page) {
            if (isRow(id) || pendingSet.contains(id) || addedSet.contains(id))
                continue;
            added.append(id);
            addedSet.insert(id);
        }
        pagedFloor = std::min(pagedFloor, *std::min_element(page.cbegin(), page.cend()));
        if (!added.isEmpty())
            break;
        // Every task of the page was listed already (they finished while listed): the next
        // page, so that an empty answer really means the end.
        offset = std::max(finishedOffset(), offset + int(page.size()));
    }
    if (added.isEmpty())
        return false;
    // Tasks waiting for the coalesced re-sort come in with the page.
    added = std::exchange(pendingRows, QList<qint64>()) + added;
    pendingSet.clear();
    insertAndReorder(added);
    return true;
}

// ---- engine slots ----

void TaskListModel::onTaskAdded(qint64 id)
{
    if (isRow(id)) {
        // The task has become live: its rows read it from the engine from now on.
        for (qsizetype row = rows.indexOf(id); row >= 0; row = rows.indexOf(id, row + 1))
            rowKeys[size_t(row)].mayBeLive = true;
        return;
    }
    if (pendingSet.contains(id))
        return;
    if (const DownloadTask *task = liveTask(id); task && task->transientFetch)
        return;
    pendingRows.append(id);
    pendingSet.insert(id);
    triggerCoalescedSort();
}

void TaskListModel::onTaskUpdated(qint64 id)
{
    dropCachedRecord(id);
    if (!isRow(id))
        return;
    pendingUpdates.insert(id);
    arm(updateTimer);
}

void TaskListModel::onTaskStateChanged(qint64 id)
{
    dropCachedRecord(id);
    // The row's texts change with its state; its place may change with the re-sort.
    if (isRow(id)) {
        pendingUpdates.insert(id);
        arm(updateTimer);
    }
    triggerCoalescedSort();
}

void TaskListModel::onTaskRemoved(qint64 id)
{
    dropCachedRecord(id);
    liveDates.remove(id);
    if (pendingSet.remove(id))
        pendingRows.removeAll(id);
    while (isRow(id))
        removeRowAt(rows.indexOf(id));
}

void TaskListModel::triggerCoalescedSort()
{
    arm(sortTimer);
}

void TaskListModel::arm(QTimer *timer)
{
    // At quit the engine cancels its last transfers while the application object deletes its
    // children, after the event loop has gone: nothing would run the timer, and starting it
    // there only draws Qt's warning.
    if (timer->isActive() || !thread()->eventDispatcher())
        return;
    timer->start();
}

void TaskListModel::flushPendingUpdates()
{
    const QSet<qint64> ids = std::exchange(pendingUpdates, QSet<qint64>());
    if (ids.isEmpty())
        return;
    // The changed rows go out as runs of neighbours, one notification per run: a batch whose
    // rows stand together (added together, or moved together) is one notification, however
    // many rows it has.
    std::vector<int> changed;
    // A few ids are found by a scan each; many (a long history's seeding torrents report
    // together) by one pass over the rows, or the cost grows with rows times ids.
    if (ids.size() <= 8) {
        for (qint64 id : ids) {
            for (qsizetype row = rows.indexOf(id); row >= 0; row = rows.indexOf(id, row + 1))
                changed.push_back(int(row));
        }
        std::sort(changed.begin(), changed.end());
    } else {
        for (qsizetype row = 0; row < rows.size(); ++row) {
            if (ids.contains(rows.at(row)))
                changed.push_back(int(row));
        }
    }
    for (size_t i = 0; i < changed.size();) {
        size_t end = i + 1;
        while (end < changed.size() && changed[end] == changed[end - 1] + 1)
            ++end;
        emit dataChanged(index(changed[i]), index(changed[end - 1]));
        i = end;
    }
}
