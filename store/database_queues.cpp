// Queues, stored schedules and the list views of the queue page.
#include "database.h"

#include "downloadtask.h"
#include "transactionguard.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

namespace {

// The column order is a contract with queueSettingsRow(), which reads positions 0 to 10 by number:
// a column put in the middle here shifts all that follow it there. The text stops before any
// WHERE, so that getQueues() and getQueueSettings() can each append their own condition. It is
// built once, on the first call.
const QString &queueColumnsSql()
{
    static const QString sql = QStringLiteral(
        "SELECT id, name, is_sync, start_time, start_enabled, stop_time, stop_enabled, days, retries, post_action, "
        "close_app FROM queues");
    return sql;
}

// The same arrangement as for queues: scheduleRow() reads these columns by position, 0 to 7, and
// the callers append a WHERE or an ORDER BY.
const QString &scheduleColumnsSql()
{
    static const QString sql =
        QStringLiteral("SELECT id, name, action, trigger_type, trigger_time, trigger_days, enabled, last_run FROM schedules");
    return sql;
}

// The current row of a queueColumnsSql() query as QueueSettings.
QVariantMap queueSettingsRow(const QSqlQuery &query)
{
    // The keys are those saveQueue() reads, so a map from here can be edited and handed back; the
    // id is the exception, as saveQueue() takes it as its own argument. A stored flag counts as
    // true for any value other than 0, and NULL reads as false.
    return QVariantMap{
        {QStringLiteral("id"), query.value(0).toInt()},
        {QStringLiteral("name"), query.value(1).toString()},
        {QStringLiteral("isSync"), query.value(2).toLongLong() != 0},
        {QStringLiteral("startTime"), query.value(3).toString()},
        {QStringLiteral("startEnabled"), query.value(4).toLongLong() != 0},
        {QStringLiteral("stopTime"), query.value(5).toString()},
        {QStringLiteral("stopEnabled"), query.value(6).toLongLong() != 0},
        {QStringLiteral("days"), query.value(7).toString()},
        {QStringLiteral("retries"), query.value(8).toInt()},
        {QStringLiteral("postAction"), query.value(9).toInt()},
        {QStringLiteral("closeApp"), query.value(10).toLongLong() != 0},
    };
}

// The current row of a scheduleColumnsSql() query as a ScheduleRecord.
QVariantMap scheduleRow(const QSqlQuery &query)
{
    // lastRun is there for reading. bindScheduleValues() leaves it out, so saving an edited copy
    // of this map does not touch the stored last run.
    return QVariantMap{
        {QStringLiteral("id"), query.value(0).toInt()},
        {QStringLiteral("name"), query.value(1).toString()},
        {QStringLiteral("action"), query.value(2).toString()},
        {QStringLiteral("triggerType"), query.value(3).toString()},
        {QStringLiteral("triggerTime"), query.value(4).toString()},
        {QStringLiteral("triggerDays"), query.value(5).toString()},
        {QStringLiteral("enabled"), query.value(6).toLongLong() != 0},
        {QStringLiteral("lastRun"), query.value(7).toString()},
    };
}

// Gives the 0 or 1 the flag columns store. A key that is not in the map yields an invalid
// QVariant, which converts to false and so to 0.
int flag(const QVariantMap &settings, const QString &key)
{
    return settings.value(key).toBool() ? 1 : 0;
}

// Binds the six value columns of a schedule, in the order of the statements below.
void bindScheduleValues(QSqlQuery &query, const QVariantMap &settings)
{
    // Binding is positional, so these calls must keep the order name, action, trigger_type,
    // trigger_time, trigger_days, enabled of both statements that use them. The map has to be
    // complete: a missing key is still bound and does not mean "leave this column alone".
    query.addBindValue(settings.value(QStringLiteral("name")).toString());
    query.addBindValue(settings.value(QStringLiteral("action")).toString());
    query.addBindValue(settings.value(QStringLiteral("triggerType")).toString());
    query.addBindValue(settings.value(QStringLiteral("triggerTime")).toString());
    query.addBindValue(settings.value(QStringLiteral("triggerDays")).toString());
    query.addBindValue(flag(settings, QStringLiteral("enabled")));
}

// Runs a prepared statement; on failure logs `what` with the error text.
bool execLogged(QSqlQuery &query, const char *what)
{
    // The result lets deleteQueue() stop halfway and saveQueue() and createQueue() report a
    // failure; the schedule methods drop it, so for them the log line is the sole trace of a
    // failed statement.
    if (query.exec())
        return true;
    qWarning().noquote() << what << query.lastError().text();
    return false;
}

// "yyyy-MM-dd hh:mm" of a stored ISO 8601 date, or an empty text.
QString completionText(const QString &stored)
{
    // An empty or unreadable text gives an invalid QDateTime and so an empty result instead of an
    // error. Seconds are dropped: a stored time of 14:07:09 is shown as 14:07. This text is
    // therefore too coarse to sort by, which is why loadCompletedQueue() keeps the stored one
    // beside it.
    const QDateTime when = QDateTime::fromString(stored, Qt::ISODate);
    return when.isValid() ? when.toString(QStringLiteral("yyyy-MM-dd hh:mm")) : QString();
}

// The name a save folder is listed under: its last component, else the whole path, else
// "Default".
QString folderDisplayName(const QString &savePath)
{
    // QFileInfo takes what follows the last slash: "/data/Videos" gives "Videos", while
    // "/data/Videos/" gives nothing and is listed by its whole path.
    const QString last = QFileInfo(savePath).fileName();
    if (!last.isEmpty())
        return last;
    if (!savePath.isEmpty())
        return savePath;
    return QStringLiteral("Default");
}

} // namespace

// Queue 0, which holds the direct downloads, is left out by the id > 0 condition; the other fixed
// queues are listed along with the user's. A failed query gives the same empty list as a table
// without such queues.
QVariantList Database::getQueues()
{
    assertConnectionThread();
    QVariantList queues;
    QSqlQuery query(m_db);
    if (!query.exec(queueColumnsSql() + QStringLiteral(" WHERE id > 0 ORDER BY id")))
        return queues;
    while (query.next())
        queues.append(queueSettingsRow(query));
    return queues;
}

QVariantMap Database::getQueueSettings(int id)
{
    assertConnectionThread();
    QSqlQuery query(m_db);
    if (!query.prepare(queueColumnsSql() + QStringLiteral(" WHERE id = ?")))
        return {};
    query.addBindValue(id);
    // An unknown id and a failed query both end in an empty map. A queue that was found has at
    // least its id in the map, so isEmpty() tells the two outcomes apart.
    if (!query.exec() || !query.next())
        return {};
    return queueSettingsRow(query);
}

// Writes all ten value columns at once, so the caller passes the full settings and not just the
// changed ones. True means that the statement ran: an id without a row changes nothing and still
// gives true. The name column is UNIQUE, so taking the name of another queue fails and gives
// false.
bool Database::saveQueue(int id, const QVariantMap &settings)
{
    assertConnectionThread();
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral(
        "UPDATE queues SET name = ?, is_sync = ?, start_time = ?, start_enabled = ?, stop_time = ?, stop_enabled = ?, "
        "days = ?, retries = ?, post_action = ?, close_app = ? WHERE id = ?"));
    query.addBindValue(settings.value(QStringLiteral("name")).toString());
    query.addBindValue(flag(settings, QStringLiteral("isSync")));
    query.addBindValue(settings.value(QStringLiteral("startTime")).toString());
    query.addBindValue(flag(settings, QStringLiteral("startEnabled")));
    query.addBindValue(settings.value(QStringLiteral("stopTime")).toString());
    query.addBindValue(flag(settings, QStringLiteral("stopEnabled")));
    query.addBindValue(settings.value(QStringLiteral("days")).toString());
    query.addBindValue(settings.value(QStringLiteral("retries")).toInt());
    query.addBindValue(settings.value(QStringLiteral("postAction")).toInt());
    query.addBindValue(flag(settings, QStringLiteral("closeApp")));
    // The id belongs to the WHERE clause at the end of the statement and so must be bound after
    // the ten values.
    query.addBindValue(id);
    return execLogged(query, "[Database] saveQueue failed:");
}

bool Database::createQueue(const QString &name)
{
    assertConnectionThread();
    QSqlQuery query(m_db);
    // The columns not named here take the defaults of the table, for example 5 retries and both
    // the start and the stop time switched off. A name already in use breaks the UNIQUE
    // constraint, which is logged and returned as false.
    query.prepare(QStringLiteral("INSERT INTO queues (name, is_sync) VALUES (?, 0)"));
    query.addBindValue(name);
    return execLogged(query, "[Database] createQueue failed:");
}

bool Database::deleteQueue(int id)
{
    assertConnectionThread();
    // Queue 0 holds every direct download and queue 1 is the default of the tasks' queue
    // column: deleting either would move or orphan tasks that were never in the queue.
    if (id == 0 || id == 1) {
        qWarning().noquote() << "[Database] deleteQueue: the fixed queue" << id << "cannot be deleted";
        return false;
    }
    // Removing the queue and moving its tasks must succeed or fail together, or tasks could be
    // left pointing at a queue that is gone. Each return before commit() leaves it to the guard to
    // undo what was done.
    TransactionGuard transaction(m_db);
    if (!transaction.isActive()) {
        qWarning().noquote() << "[Database] deleteQueue: could not begin transaction:" << m_db.lastError().text();
        return false;
    }
    QSqlQuery remove(m_db);
    remove.prepare(QStringLiteral("DELETE FROM queues WHERE id = ?"));
    remove.addBindValue(id);
    if (!execLogged(remove, "[Database] deleteQueue failed to delete queue:"))
        return false;
    // Where the tasks table refers to queues with ON DELETE SET DEFAULT and foreign keys are
    // enforced, the delete above has already put the tasks into queue 1 and this finds none. In a
    // table without that reference, as before migration 5, this statement does the moving.
    QSqlQuery move(m_db);
    move.prepare(QStringLiteral("UPDATE tasks SET queue_id = 1 WHERE queue_id = ?"));
    move.addBindValue(id);
    if (!execLogged(move, "[Database] deleteQueue failed to update tasks:"))
        return false;
    if (!transaction.commit()) {
        qWarning().noquote() << "[Database] deleteQueue commit failed:" << m_db.lastError().text();
        return false;
    }
    return true;
}

QVariantList Database::getSchedules()
{
    assertConnectionThread();
    QVariantList schedules;
    QSqlQuery query(m_db);
    if (!query.exec(scheduleColumnsSql() + QStringLiteral(" ORDER BY id"))) {
        qWarning().noquote() << "[Database] getSchedules failed:" << query.lastError().text();
        return schedules;
    }
    while (query.next())
        schedules.append(scheduleRow(query));
    return schedules;
}

QVariantMap Database::getSchedule(int id)
{
    assertConnectionThread();
    QSqlQuery query(m_db);
    if (!query.prepare(scheduleColumnsSql() + QStringLiteral(" WHERE id = ?")))
        return {};
    query.addBindValue(id);
    // As in getQueueSettings(), an unknown id and a failed query both give an empty map.
    if (!query.exec() || !query.next())
        return {};
    return scheduleRow(query);
}

// last_run is not part of the statement, so editing a schedule keeps the record of when it last
// ran.
void Database::saveSchedule(int id, const QVariantMap &settings)
{
    assertConnectionThread();
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("UPDATE schedules SET name = ?, action = ?, trigger_type = ?, trigger_time = ?, "
                                 "trigger_days = ?, enabled = ? WHERE id = ?"));
    bindScheduleValues(query, settings);
    // Seventh value, for the WHERE clause, after the six that bindScheduleValues() has bound.
    query.addBindValue(id);
    execLogged(query, "[Database] saveSchedule failed:");
}

// last_run stays NULL in the new row until updateScheduleLastRun() fills it, and scheduleRow()
// gives that as an empty text. The id is chosen by SQLite and not returned, so a caller that needs
// it has to read the schedules again.
void Database::createSchedule(const QVariantMap &settings)
{
    assertConnectionThread();
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("INSERT INTO schedules (name, action, trigger_type, trigger_time, trigger_days, "
                                 "enabled) VALUES (?, ?, ?, ?, ?, ?)"));
    bindScheduleValues(query, settings);
    execLogged(query, "[Database] createSchedule failed:");
}

void Database::deleteSchedule(int id)
{
    assertConnectionThread();
    QSqlQuery query(m_db);
    // An id that is not in the table deletes nothing and is not logged as a failure.
    query.prepare(QStringLiteral("DELETE FROM schedules WHERE id = ?"));
    query.addBindValue(id);
    execLogged(query, "[Database] deleteSchedule failed:");
}

// Sets the state it is given and does not flip the stored one, so a second call with the same
// value changes nothing. It writes this one column, so the caller needs no full settings map.
void Database::toggleSchedule(int id, bool enabled)
{
    assertConnectionThread();
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("UPDATE schedules SET enabled = ? WHERE id = ?"));
    query.addBindValue(enabled ? 1 : 0);
    query.addBindValue(id);
    execLogged(query, "[Database] toggleSchedule failed:");
}

// The text is stored as it comes, with no check of its format; its form is a matter between the
// caller and whoever reads lastRun back.
void Database::updateScheduleLastRun(int id, const QString &lastRun)
{
    assertConnectionThread();
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("UPDATE schedules SET last_run = ? WHERE id = ?"));
    query.addBindValue(lastRun);
    query.addBindValue(id);
    execLogged(query, "[Database] updateScheduleLastRun failed:");
}

namespace {

// A completed task of the queues as the queue page lists it (QueueRow).
QVariantMap completedQueueRow(qint64 id, const QString &filename, qint64 totalBytes, const QString &completedAt,
                              const QString &savePath, const QString &playlistId, const QString &playlistName,
                              const QString &url)
{
    // Used both for rows read from the table and for waiting rows, so the two look the same on the
    // page. Progress and downloadedBytes are derived from the row being complete, not from the
    // stored count of downloaded bytes. With an empty save path, filePath is the bare file name.
    return QVariantMap{
        {QStringLiteral("id"), QVariant::fromValue<qint64>(id)},
        {QStringLiteral("name"), filename},
        {QStringLiteral("size"), DownloadTask::humanSize(totalBytes)},
        {QStringLiteral("status"), QStringLiteral("Completed")},
        {QStringLiteral("progress"), 1.0},
        {QStringLiteral("isQueued"), false},
        {QStringLiteral("speed"), QString()},
        {QStringLiteral("eta"), QString()},
        {QStringLiteral("completedAt"), completionText(completedAt)},
        {QStringLiteral("filePath"), savePath.isEmpty() ? filename : QDir(savePath).filePath(filename)},
        {QStringLiteral("totalBytes"), QVariant::fromValue<qint64>(totalBytes)},
        {QStringLiteral("downloadedBytes"), QVariant::fromValue<qint64>(totalBytes)},
        {QStringLiteral("speedBps"), 0},
        {QStringLiteral("statusCode"), int(DownloadTask::Completed)},
        {QStringLiteral("playlistId"), playlistId},
        {QStringLiteral("playlistName"), playlistName},
        {QStringLiteral("url"), url},
    };
}

} // namespace

// Gives one page of the completed tasks, newest first. A limit of 0 or less asks for all of them,
// and the offset is then not used.
QVariantList Database::loadCompletedQueue(int limit, int offset)
{
    assertConnectionThread();
    // A completed row read from the table, with the stored completion time it is ordered by.
    struct Completed {
        qint64 id = 0;
        // The text as stored, with its seconds; the map holds only the shortened form, by which
        // tasks finished in the same minute could not be told apart when sorting.
        QString completedAt;
        QVariantMap row;
    };
    QList<Completed> rows;
    // Waiting rows may take the place of rows of the page: the table is then read from the
    // start, far enough to make up for them, and the page is cut out after they are laid over it.
    const int waiting = int(m_pendingRows.size());
    // The 7 in the statement and DownloadTask::Completed in the overlay below must mean the same
    // status, or table rows and waiting rows would be chosen by different rules.
    QString sql = QStringLiteral(
        "SELECT id, filename, total_bytes, status, completed_at, save_path, playlist_id, playlist_name, url "
        "FROM tasks WHERE queue_id > 0 AND status = 7 ORDER BY completed_at DESC");
    if (limit > 0)
        sql += QStringLiteral(" LIMIT ? OFFSET ?");
    QSqlQuery query(m_db);
    if (!query.prepare(sql))
        return {};
    if (limit > 0) {
        // With limit 20, offset 40 and 3 waiting rows this reads 40 + 20 + 3 = 63 rows from the
        // start. Even if all 3 displace a row, 60 are left, enough to cut out places 40 to 59.
        // With nothing waiting the database does the paging itself, with LIMIT 20 OFFSET 40.
        query.addBindValue(waiting > 0 ? offset + limit + waiting : limit);
        query.addBindValue(waiting > 0 ? 0 : offset);
    }
    if (!query.exec())
        return {};
    while (query.next()) {
        const qint64 id = query.value(0).toLongLong();
        const QString completedAt = query.value(4).toString();
        rows.append({id, completedAt,
                     completedQueueRow(id, query.value(1).toString(), query.value(2).toLongLong(), completedAt,
                                       query.value(5).toString(), query.value(6).toString(),
                                       query.value(7).toString(), query.value(8).toString())});
    }
    if (waiting > 0) {
        // The three functions give the id by which rows are matched, tell whether a waiting row
        // belongs to this list, and build its entry. The second must agree with the WHERE clause
        // above.
        overlayWaitingRows(
            rows, [](const Completed &row) { return row.id; },
            [](const WaitingRow &row) { return row.queueId > 0 && row.status == DownloadTask::Completed; },
            [](const WaitingRow &row) {
                return Completed{row.id, row.completedAt,
                                 completedQueueRow(row.id, row.filename, row.totalBytes, row.completedAt,
                                                   row.savePath, row.playlistId, row.playlistName, row.url)};
            });
        // Repeats the ORDER BY of the query, since the overlay can bring in rows from outside that
        // order. Comparing the texts orders them by time as long as they share one ISO form; an
        // empty text comes last. Being stable, the sort leaves rows with equal times in the order
        // they had.
        std::stable_sort(rows.begin(), rows.end(),
                         [](const Completed &a, const Completed &b) { return a.completedAt > b.completedAt; });
        // The rows start at place 0 here, so the offset is applied now. An offset past the end
        // gives an empty page.
        if (limit > 0)
            rows = rows.mid(offset, limit);
    }
    QVariantList result;
    result.reserve(rows.size());
    for (Completed &row : rows)
        result.append(std::move(row.row));
    return result;
}

QVariantList Database::loadActiveQueue(int limit)
{
    QVariantList rows;
    // The records come with the waiting rows laid over them and in queue order, and the thread
    // check is made there too. The limit is applied to that finished list, so it shortens the
    // result but not the read.
    const QList<ActiveQueueRecord> records = loadActiveQueueRecords();
    rows.reserve(limit > 0 ? std::min<qsizetype>(limit, records.size()) : records.size());
    for (const ActiveQueueRecord &record : records) {
        if (limit > 0 && rows.size() >= limit)
            break;
        rows.append(QVariantMap{
            {QStringLiteral("id"), QVariant::fromValue<qint64>(record.id)},
            {QStringLiteral("name"), record.filename},
            {QStringLiteral("totalBytes"), QVariant::fromValue<qint64>(record.totalBytes)},
            {QStringLiteral("downloadedBytes"), QVariant::fromValue<qint64>(record.downloadedBytes)},
            {QStringLiteral("statusCode"), record.status},
            {QStringLiteral("savePath"), record.savePath},
            {QStringLiteral("queueOrder"), record.queueOrder},
            {QStringLiteral("playlistId"), record.playlistId},
            {QStringLiteral("playlistName"), record.playlistName},
            {QStringLiteral("url"), record.url},
        });
    }
    return rows;
}

QList<QPair<qint64, QString>> Database::loadUngroupedActiveQueueNames()
{
    assertConnectionThread();
    QList<QPair<qint64, QString>> rows;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    // Both tests of the playlist name are needed, because in SQL a NULL never equals ''. The id
    // settles the order between tasks with the same queue_order.
    if (!query.exec(QStringLiteral("SELECT id, filename FROM tasks WHERE queue_id > 0 AND status < 7 "
                                   "AND (playlist_name IS NULL OR playlist_name = '') ORDER BY queue_order ASC, id ASC")))
        return rows;
    while (query.next())
        rows.append({query.value(0).toLongLong(), query.value(1).toString()});
    return rows;
}

// Counts the tasks of all queues, direct downloads included. SQL groups by the full path, and the
// groups are then merged by display name: 3 of 5 completed in "/a/Videos" and 1 of 2 in
// "/b/Videos" become one row "Videos" with 4 of 7.
QVariantList Database::getFolderStatistics()
{
    assertConnectionThread();
    QVariantList rows;
    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral(
            "SELECT save_path, COUNT(*), SUM(CASE WHEN status = 7 THEN 1 ELSE 0 END) FROM tasks GROUP BY save_path")))
        return rows;
    struct Counts {
        int completed = 0;
        int total = 0;
    };
    // QString's ordering compares UTF-16 code units, case-sensitively.
    QMap<QString, Counts> byName;
    while (query.next()) {
        // The first use of a name creates its counts as zeros, and later folders of the same name
        // add to them.
        Counts &counts = byName[folderDisplayName(query.value(0).toString())];
        counts.total += query.value(1).toInt();
        counts.completed += query.value(2).toInt();
    }
    // QMap iterates in key order, so the rows come out sorted by name, with "Zoo" before "apps".
    for (auto it = byName.cbegin(); it != byName.cend(); ++it) {
        rows.append(QVariantMap{
            {QStringLiteral("name"), it.key()},
            {QStringLiteral("completed"), it->completed},
            {QStringLiteral("total"), it->total},
        });
    }
    return rows;
}

// An empty list can mean no tasks or a failed query; `ok`, which may be null, tells which. The
// paths are given as stored, so two spellings of one folder count as two.
QStringList Database::getUniqueSavePaths(bool *ok)
{
    assertConnectionThread();
    QStringList paths;
    QSqlQuery query(m_db);
    const bool ran = query.exec(QStringLiteral("SELECT DISTINCT save_path FROM tasks"));
    if (ok)
        *ok = ran;
    if (!ran)
        return paths;
    while (query.next())
        paths.append(query.value(0).toString());
    return paths;
}
