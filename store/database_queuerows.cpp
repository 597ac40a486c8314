// Queue rows in bulk, without unsealing or sealing anything: the rows a pass of the queue
// runner weighs (it runs after every state change of every task, so it reads only the four
// columns it needs and sorts them itself), the queue page's unfinished rows as plain records,
// the place a task newly put into the queue takes, and the rows a clear of the queue takes off
// it. The rows that wait to be written count as they were saved.

#include "database.h"
#include "downloadtask.h"

#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <limits>
#include <utility>

QList<Database::QueuePassRow> Database::loadQueuePassRows(bool *ok)
{
    assertConnectionThread();
    QList<QueuePassRow> rows;
    if (ok)
        *ok = false;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral(
            "SELECT id, playlist_name, queue_order, status FROM tasks WHERE queue_id > 0 AND status < 7")))
        return rows;
    while (query.next()) {
        QueuePassRow row;
        row.id = query.value(0).toLongLong();
        row.playlistName = query.value(1).toString();
        row.queueOrder = query.value(2).toInt();
        row.status = query.value(3).toInt();
        rows.append(std::move(row));
    }
    overlayWaitingRows(
        rows, [](const QueuePassRow &row) { return row.id; },
        [](const WaitingRow &row) { return row.unfinishedInQueue(); },
        [](const WaitingRow &row) { return QueuePassRow{row.id, row.playlistName, row.queueOrder, row.status}; });
    if (ok)
        *ok = true;
    return rows;
}

QList<Database::ActiveQueueRecord> Database::loadActiveQueueRecords()
{
    assertConnectionThread();
    QList<ActiveQueueRecord> rows;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT id, queue_order, filename, total_bytes, downloaded, status, save_path, "
                                   "playlist_id, playlist_name, url "
                                   "FROM tasks WHERE queue_id > 0 AND status < 7 ORDER BY queue_order ASC, id ASC")))
        return rows;
    while (query.next()) {
        ActiveQueueRecord row;
        row.id = query.value(0).toLongLong();
        row.queueOrder = query.value(1).toInt();
        row.filename = query.value(2).toString();
        row.totalBytes = query.value(3).toLongLong();
        row.downloadedBytes = query.value(4).toLongLong();
        row.status = query.value(5).toInt();
        row.savePath = query.value(6).toString();
        row.playlistId = query.value(7).toString();
        row.playlistName = query.value(8).toString();
        row.url = query.value(9).toString();
        rows.append(std::move(row));
    }
    if (!m_pendingRows.isEmpty()) {
        overlayWaitingRows(
            rows, [](const ActiveQueueRecord &row) { return row.id; },
            [](const WaitingRow &row) { return row.unfinishedInQueue(); },
            [](const WaitingRow &row) {
                return ActiveQueueRecord{row.id,     row.queueOrder, row.filename,   row.totalBytes,   row.downloadedBytes,
                                         row.status, row.savePath,   row.playlistId, row.playlistName, row.url};
            });
        std::sort(rows.begin(), rows.end(), [](const ActiveQueueRecord &a, const ActiveQueueRecord &b) {
            return a.queueOrder != b.queueOrder ? a.queueOrder < b.queueOrder : a.id < b.id;
        });
    }
    return rows;
}

int Database::nextQueueOrder(bool *ok)
{
    assertConnectionThread();
    if (ok)
        *ok = false;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT MAX(queue_order) FROM tasks WHERE queue_id > 0 AND status < 7"))
        || !query.next())
        return 0;
    if (ok)
        *ok = true;
    // No unfinished queued row: MAX gives NULL.
    qint64 largest = query.value(0).isNull() ? -1 : query.value(0).toLongLong();
    for (const WaitingRow &row : waitingRows()) {
        if (row.unfinishedInQueue())
            largest = std::max<qint64>(largest, row.queueOrder);
    }
    return int(std::clamp<qint64>(largest + 1, 0, std::numeric_limits<int>::max()));
}

QList<qint64> Database::takeStoredTasksOffQueues(const QList<qint64> &ids)
{
    assertConnectionThread();
    QList<qint64> taken;
    QSqlQuery query(m_db);
    if (!query.prepare(QStringLiteral("UPDATE tasks SET queue_id = 0, "
                                      "status = CASE WHEN status < ? THEN ? ELSE status END WHERE id = ?")))
        return taken;
    for (const qint64 id : ids) {
        query.bindValue(0, int(DownloadTask::Completed));
        query.bindValue(1, int(DownloadTask::Paused));
        query.bindValue(2, id);
        if (query.exec() && query.numRowsAffected() == 1)
            taken << id;
    }
    return taken;
}
