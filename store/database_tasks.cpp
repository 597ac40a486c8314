// Task rows: moving DownloadTask objects to and from the tasks table, the history rows, the
// id lists and the bulk row updates. Cookies and header JSON are sealed at rest.
#include "database.h"

#include "downloadtask.h"
#include "secretsealer.h"
#include "transactionguard.h"

#include <QDateTime>
#include <QDir>
#include <QTimer>
#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <functional>
#include <limits>
#include <utility>

namespace {

// The columns of a task row, in the order every statement of this file names them.
enum TaskColumn {
    // These values serve as positions in the SELECT result, in the INSERT placeholders and in
    // StoredRow::values. A column added or moved here has to be added or moved in the same way in
    // taskColumns() and in storedRowOf().
    ColId,
    ColUrl,
    ColFilename,
    ColSavePath,
    ColTotalBytes,
    ColDownloaded,
    ColStatus,
    ColCreatedAt,
    ColCompletedAt,
    ColError,
    ColVideoFormatId,
    ColAudioFormatId,
    ColQueueId,
    ColQueueOrder,
    ColIsTorrent,
    ColSeeders,
    ColLeechers,
    ColUploadedBytes,
    ColPlaylistId,
    ColPlaylistName,
    ColAudioUrl,
    ColIsVideoDownload,
    ColTempAudioPath,
    ColTempVideoPath,
    ColAudioCodec,
    ColResumeData,
    ColOriginalUrl,
    ColCookies,
    ColHeadersJson,
    ColSpeedLimitBps,
    ColFilePriorities,
    ColCheckPending,
    // One past the last column, so 32: the length that a complete list of row values must have.
    ColumnCount
};

// Gives the column names with index n naming TaskColumn n. The SQL texts are joined from this list
// and loadTaskMetadata() takes its map keys from it, so a name out of place would move values into
// another column.
const QStringList &taskColumns()
{
    static const QStringList columns{
        QStringLiteral("id"),
        QStringLiteral("url"),
        QStringLiteral("filename"),
        QStringLiteral("save_path"),
        QStringLiteral("total_bytes"),
        QStringLiteral("downloaded"),
        QStringLiteral("status"),
        QStringLiteral("created_at"),
        QStringLiteral("completed_at"),
        QStringLiteral("error"),
        QStringLiteral("video_format_id"),
        QStringLiteral("audio_format_id"),
        QStringLiteral("queue_id"),
        QStringLiteral("queue_order"),
        QStringLiteral("is_torrent"),
        QStringLiteral("seeders"),
        QStringLiteral("leechers"),
        QStringLiteral("uploaded_bytes"),
        QStringLiteral("playlist_id"),
        QStringLiteral("playlist_name"),
        QStringLiteral("audio_url"),
        QStringLiteral("is_video_download"),
        QStringLiteral("temp_audio_path"),
        QStringLiteral("temp_video_path"),
        QStringLiteral("audio_codec"),
        QStringLiteral("resume_data"),
        QStringLiteral("original_url"),
        QStringLiteral("cookies"),
        QStringLiteral("headers_json"),
        QStringLiteral("speed_limit_bps"),
        QStringLiteral("file_priorities"),
        QStringLiteral("check_pending"),
    };
    // This catches a missing or surplus name in debug builds. Two names that changed places keep
    // the count and pass unnoticed.
    Q_ASSERT(columns.size() == ColumnCount);
    return columns;
}

// The result columns come back in enum order, which is why storedRowValues() can copy them by
// position without asking for names.
const QString &selectTaskRowSql()
{
    static const QString sql =
        QStringLiteral("SELECT ") + taskColumns().join(QStringLiteral(", ")) + QStringLiteral(" FROM tasks WHERE id = ?");
    return sql;
}

// Takes a full row with the id first. writeRowValues() uses it once an update has found no row
// with that id; REPLACE would otherwise delete the stored row and insert it again, touching every
// index.
const QString &insertTaskRowSql()
{
    static const QString sql = [] {
        QStringList placeholders;
        // One question mark for each column name, so the two lists in the statement cannot differ
        // in length when a column is added.
        for (qsizetype i = 0; i < taskColumns().size(); ++i)
            placeholders.append(QStringLiteral("?"));
        return QStringLiteral("INSERT OR REPLACE INTO tasks (") + taskColumns().join(QStringLiteral(", "))
            + QStringLiteral(") VALUES (") + placeholders.join(QStringLiteral(", ")) + QStringLiteral(")");
    }();
    return sql;
}

// The columns an index of the tasks table holds (url, filename and folder, status).
bool indexedColumn(int column)
{
    // These four are left out of updateTaskRowSql() and written by separate guarded updates in
    // writeRowValues(). A column added to this test needs a guarded update there too, or its
    // changes would not reach rows that are already stored.
    return column == ColUrl || column == ColFilename || column == ColSavePath || column == ColStatus;
}

// A stored row's columns that no index holds, by id. An update names an indexed column only
// when its value changed: SQLite rewrites the entry of every index whose column an update
// names, and each such page is one more page of the database's log per commit.
const QString &updateTaskRowSql()
{
    static const QString sql = [] {
        // Of the 32 columns, the id and the four indexed ones drop out, which leaves 27
        // assignments. With the id of the WHERE clause the statement takes 28 values, and
        // writeRowValues() must collect them with the same test in the same order.
        QStringList sets;
        for (int column = 0; column < ColumnCount; ++column) {
            if (column != ColId && !indexedColumn(column))
                sets.append(taskColumns().at(column) + QStringLiteral(" = ?"));
        }
        return QStringLiteral("UPDATE tasks SET ") + sets.join(QStringLiteral(", ")) + QStringLiteral(" WHERE id = ?");
    }();
    return sql;
}

// Qt binds a null QString as SQL NULL; the NOT NULL text columns get an empty text instead.
QString notNull(const QString &text)
{
    // An empty literal is not null to Qt, so it is bound as '' and satisfies NOT NULL.
    return text.isNull() ? QStringLiteral("") : text;
}

// A torrent's file choice as stored: the priorities separated by commas ("4,0,4"); no choice
// is NULL. A stored text that does not read back whole gives no choice.
QVariant storedPriorities(const QList<int> &priorities)
{
    // A null of string type, so the value is bound as SQL NULL and parsedPriorities() later reads
    // it back as an empty list.
    if (priorities.isEmpty())
        return QVariant(QMetaType::fromType<QString>());
    // A torrent may have 100,000 files: written without a string per file.
    QString text;
    // Two characters per file, a digit and a comma, which is enough as long as the priorities have
    // one digit.
    text.reserve(priorities.size() * 2);
    for (int priority : priorities) {
        // The text is empty just before the first priority, so no comma leads the list and none
        // trails it.
        if (!text.isEmpty())
            text.append(QLatin1Char(','));
        // One digit is appended as a character. Other numbers, such as 12 or -1, take the slower
        // way through a temporary string and are still written in full.
        if (priority >= 0 && priority <= 9)
            text.append(QChar(u'0' + priority));
        else
            text.append(QString::number(priority));
    }
    return text;
}

// Reverses storedPriorities(). The list is taken whole or not at all, because dropping a single
// entry would shift the priorities after it onto other files.
QList<int> parsedPriorities(const QString &text)
{
    QList<int> priorities;
    if (text.isEmpty())
        return priorities;
    const QStringList parts = text.split(QLatin1Char(','));
    priorities.reserve(parts.size());
    for (const QString &part : parts) {
        bool ok = false;
        const int priority = part.toInt(&ok);
        // "4,0,4" gives three priorities, while "4,9,4" and "4,,4" both give an empty list: 9 is
        // out of the range 0 to 7, and an empty part is not a number.
        if (!ok || priority < 0 || priority > 7)
            return {};
        priorities << priority;
    }
    return priorities;
}

// Dates are stored as ISO 8601 local time without a zone suffix; an invalid date as ''.
QString storedDate(const QDateTime &dateTime)
{
    if (!dateTime.isValid())
        return QStringLiteral("");
    // The conversion to local time comes first because the ISO text of a UTC date would end in a
    // zone suffix. Milliseconds are not kept in this format.
    return notNull(dateTime.toLocalTime().toString(Qt::ISODate));
}

// Reads what storedDate() wrote. Text without a zone suffix is taken as local time, and empty,
// NULL or unreadable text gives an invalid date.
QDateTime parseStoredDate(const QVariant &value)
{
    const QString text = value.toString();
    if (text.isEmpty())
        return {};
    return QDateTime::fromString(text, Qt::ISODate);
}

// Maps a stored status outside the known range to Failed, so that a loaded task never carries a
// value its enum does not have.
int clampedStatus(const QVariant &value)
{
    // Compared in 64 bits before narrowing: 4294967296 cut down to an int would become 0 and pass
    // as a valid status.
    const qlonglong status = value.toLongLong();
    if (status < DownloadTask::Queued || status > DownloadTask::Cancelled)
        return DownloadTask::Failed;
    return static_cast<int>(status);
}

// The text to store for a sealed field: the sealed value, or, while the field is empty, the
// stored text that could not be unsealed when the task was loaded.
QString sealedForStorage(const QString &value, const QString &unreadableStored)
{
    // Without this, loading a task whose secret cannot be unsealed and saving it again would
    // overwrite the stored secret with an empty one. A new value that is not empty takes
    // precedence over the old sealed text.
    if (value.isEmpty() && !unreadableStored.isEmpty())
        return unreadableStored;
    return sealSecret(value);
}

// Runs a prepared id query; `*ok` (when given) tells whether it ran.
QList<qint64> idList(QSqlQuery &query, bool prepared, bool *ok)
{
    QList<qint64> ids;
    // Read once from start to end: no copy of the rows is kept for going back.
    query.setForwardOnly(true);
    // A query whose preparation failed is not executed. The flag lets callers tell a failed read
    // from a table with no matching rows, since both give an empty list.
    const bool ran = prepared && query.exec();
    if (ok)
        *ok = ran;
    if (!ran)
        return ids;
    while (query.next())
        ids.append(query.value(0).toLongLong());
    return ids;
}

} // namespace

// Takes a copy of the task as it is now, with its secrets already sealed. The row can therefore
// wait in memory or be written again later without the task object, whatever happens to that
// object in the meantime.
Database::StoredRow Database::storedRowOf(const DownloadTask *task)
{
    StoredRow row;
    row.id = task->id;
    row.status = task->status;
    // The folder and the name go to the index of unfinished file names, so they are brought to one
    // form: "/a/b/" and "/a/b" count as the same folder. The values below keep the paths as the
    // task has them.
    row.folder = QDir::cleanPath(notNull(task->savePath));
    row.name = DownloadTask::storedFilename(notNull(task->filename));
    QVariantList &values = row.values;
    values.reserve(ColumnCount);
    // From here on the order of the appends must be that of TaskColumn, since each value is bound
    // by its position alone.
    values << task->id;
    values << notNull(task->url);
    values << notNull(task->filename);
    values << notNull(task->savePath);
    values << task->totalBytes;
    values << task->downloadedBytes;
    values << task->status;
    values << storedDate(task->createdAt);
    values << storedDate(task->completedAt);
    // Texts appended without notNull() may be stored as SQL NULL when the string is null. They
    // read back as an empty text.
    values << task->errorMessage;
    values << task->videoFormatId;
    values << task->audioFormatId;
    values << task->queueId;
    values << task->queueOrder;
    values << (task->isTorrent ? 1 : 0);
    values << task->seeders;
    values << task->leechers;
    values << task->uploadedBytes;
    values << task->playlistId;
    values << task->playlistName;
    values << task->audioUrl;
    values << (task->isVideoDownload ? 1 : 0);
    values << task->tempAudioPath;
    values << task->tempVideoPath;
    values << task->audioCodec;
    values << task->resumeData;
    values << task->originalUrl;
    values << sealedForStorage(task->cookies, task->sealedCookiesFallback);
    values << sealedForStorage(task->headersJson, task->sealedHeadersFallback);
    values << static_cast<qint64>(task->speedLimitBps.load());
    values << storedPriorities(task->filePriorities);
    values << (task->checkPending ? 1 : 0);
    // Checks the number of values, not their order.
    Q_ASSERT(values.size() == ColumnCount);
    return row;
}

// Writes one complete row, given in TaskColumn order, and reports a failure through error, which
// must not be null. Inside a caller's transaction, success means the row is written there but not
// yet committed.
bool Database::writeRowValues(const QVariantList &values, QSqlError *error)
{
    // This error carries no SQLite code, so isDiskFull() says no to it and keepPending() records
    // code 0.
    if (!m_db.isOpen()) {
        *error = QSqlError(QString(), QStringLiteral("the download list is not open"), QSqlError::ConnectionError);
        return false;
    }
    // Runs one statement from the prepared set: binds by position, executes, then notes either the
    // error or the number of rows affected. Passing null for changed means the count does not
    // matter to the caller.
    const auto run = [this, error](Statement which, const QString &sql, const QVariantList &binds,
                                   int *changed) {
        QSqlQuery *query = prepared(which, sql, error);
        if (!query)
            return false;
        for (int i = 0; i < binds.size(); ++i)
            query->bindValue(i, binds.at(i));
        const bool done = query->exec();
        if (!done)
            *error = query->lastError();
        else if (changed)
            *changed = query->numRowsAffected();
        // Done after failures as well, so that the statement is no longer active when the
        // savepoint is released and can be bound again for the next row.
        query->finish();
        return done;
    };
    const QVariant id = values.at(ColId);

    // A stored row is updated in place, its indexed columns only where they changed; all of it
    // under one savepoint, so that a row is never left half written. A new row is inserted.
    if (!run(Statement::SaveRowPoint, QStringLiteral("SAVEPOINT write_task_row"), {}, nullptr))
        return false;
    // Collects the 27 unindexed values in column order and then the id, exactly as
    // updateTaskRowSql() numbers its placeholders.
    QVariantList rest;
    rest.reserve(values.size());
    for (int column = 0; column < ColumnCount; ++column) {
        if (column != ColId && !indexedColumn(column))
            rest.append(values.at(column));
    }
    rest.append(id);
    // SQLite counts the rows an UPDATE matched, even if their values stay the same. A count of 0
    // therefore means that no row has this id, not that nothing changed.
    int updated = 0;
    bool written = run(Statement::UpdateTaskRow, updateTaskRowSql(), rest, &updated);
    if (written && updated == 0) {
        written = run(Statement::WriteTaskRow, insertTaskRowSql(), values, nullptr);
    } else if (written) {
        const QVariant &status = values.at(ColStatus);
        const QVariant &url = values.at(ColUrl);
        const QVariant &filename = values.at(ColFilename);
        const QVariant &savePath = values.at(ColSavePath);
        // IS NOT compares NULL like any other value, where <> would give NULL and skip the row. A
        // stored status of 2 and a new one of 2 match no row, so the status index is left alone.
        // Matching no row still counts as success, and the first statement that fails stops the
        // ones after it.
        written = run(Statement::UpdateTaskStatus,
                      QStringLiteral("UPDATE tasks SET status = ? WHERE id = ? AND status IS NOT ?"),
                      {status, id, status}, nullptr)
            && run(Statement::UpdateTaskUrl, QStringLiteral("UPDATE tasks SET url = ? WHERE id = ? AND url IS NOT ?"),
                   {url, id, url}, nullptr)
            && run(Statement::UpdateTaskPlace,
                   QStringLiteral("UPDATE tasks SET filename = ?, save_path = ? WHERE id = ? "
                                  "AND (filename IS NOT ? OR save_path IS NOT ?)"),
                   {filename, savePath, id, filename, savePath}, nullptr);
    }
    // ROLLBACK TO undoes the changes made since the savepoint but leaves the savepoint itself in
    // place. The release below is needed after a failure too.
    if (!written)
        run(Statement::UndoRowPoint, QStringLiteral("ROLLBACK TO write_task_row"), {}, nullptr);
    // Outside a transaction the release is the commit; one that fails leaves nothing open.
    if (!run(Statement::ReleaseRowPoint, QStringLiteral("RELEASE write_task_row"), {}, nullptr)) {
        written = false;
        // Inside a caller's transaction the rollback is left to that caller, because it would also
        // throw away the work done before this row.
        if (!m_inTransaction)
            m_db.rollback();
    }
    return written;
}

// Tries the row as it is and then, if it belongs to a queue, once more without the queue. The row
// is changed just when the second attempt succeeds, so the caller then holds what was really
// stored.
bool Database::writeStoredRow(StoredRow &row, QSqlError *error, bool logFailure)
{
    if (writeRowValues(row.values, error))
        return true;
    if (logFailure)
        qWarning().noquote() << "[Database] save failed:" << error->text();
    // A row already outside any queue would be refused again for the same reason, so there is no
    // second attempt. A NULL queue id also reads as 0 here.
    if (row.values.at(ColQueueId).toLongLong() == 0)
        return false;
    // Typically the task's queue was deleted and the foreign key refuses the row: keep the
    // task by storing it as a direct download. The task object keeps its queue id.
    QVariantList direct = row.values;
    direct[ColQueueId] = qint64(0);
    // The second failure gets its own variable, so the caller still receives the first one, which
    // tells why the row was refused as saved.
    QSqlError directError;
    if (!writeRowValues(direct, &directError)) {
        if (logFailure)
            qWarning().noquote() << "[Database] save failed:" << directError.text();
        return false;
    }
    qWarning().noquote() << "[Database] re-homed task" << row.id << "to direct queue (0) after save rejection";
    // The caller may keep this row for a transaction that could still be undone. With queue 0 in
    // it, writing it again does not run into the same refusal.
    row.values = std::move(direct);
    return true;
}

// Stores the current state of a task. A row that cannot be written is not lost: it waits in
// m_pendingRows and is tried again by the timer or after the next save that succeeds. Tasks marked
// transientFetch are not stored.
void Database::saveTask(const DownloadTask *task)
{
    assertConnectionThread();
    if (!task || task->transientFetch)
        return;
    StoredRow row = storedRowOf(task);
    // This row is newer than one still waiting for the same task.
    m_pendingRows.remove(row.id);
    // Noted before the write, so that a task whose row has to wait still holds its file name
    // against other tasks.
    noteWrittenTask(row);
    QSqlError error;
    if (!writeStoredRow(row, &error, true)) {
        // An older copy from the same transaction must not remain beside the newer row that now
        // waits.
        m_rowsInTransaction.remove(row.id);
        keepPending({row}, error);
        return;
    }
    // The enclosing transaction can still be rolled back, so a copy is kept while its outcome is
    // open.
    if (m_inTransaction)
        m_rowsInTransaction.insert(row.id, row);
    // The store takes rows again: the ones that waited follow at once. They may hold finished
    // downloads, so a deferred transaction they join commits with a sync.
    if (!m_pendingRows.isEmpty()) {
        if (m_deferredSync)
            syncAtCommit();
        writePendingRows();
    }
}

// Writes the metadata without looking at what is stored, replacing any earlier row of the task.
bool Database::saveTorrentInfo(qint64 id, const QByteArray &infoHash, const QByteArray &info)
{
    assertConnectionThread();
    return keepTorrentInfoOn(m_db, id, infoHash, info, false, true);
}

// Skips the write when the stored row already fits. With checkKept the info bytes must be equal as
// well; without it an equal hash is enough.
bool Database::keepTorrentInfo(qint64 id, const QByteArray &infoHash, const QByteArray &info, bool checkKept)
{
    assertConnectionThread();
    return keepTorrentInfoOn(m_db, id, infoHash, info, checkKept, false);
}

// Works on the connection it is given and does not check the thread itself; the two methods above
// do that for m_db.
bool Database::keepTorrentInfoOn(QSqlDatabase &db, qint64 id, const QByteArray &infoHash, const QByteArray &info,
                                 bool checkKept, bool replace)
{
    QSqlQuery query(db);
    // Without checkKept the query selects NULL in place of the info, so a possibly large blob is
    // not read just to compare hashes. If this query cannot be prepared, the code goes on to write
    // the row.
    if (!replace && query.prepare(QStringLiteral("SELECT info_hash, %1 FROM torrent_metadata WHERE task_id = ?")
                                      .arg(checkKept ? QStringLiteral("info") : QStringLiteral("NULL")))) {
        query.addBindValue(id);
        if (query.exec() && query.next() && query.value(0).toString().toLatin1() == infoHash
            && (!checkKept || query.value(1).toByteArray() == info))
            return true;
        // Ends the read before the same query object is prepared for the write.
        query.finish();
    }
    if (!query.prepare(QStringLiteral("INSERT OR REPLACE INTO torrent_metadata (task_id, info_hash, info) "
                                      "VALUES (?, ?, ?)")))
        return false;
    query.addBindValue(id);
    // The hash is stored as text and turned back with toLatin1() when it is compared or loaded.
    query.addBindValue(QString::fromLatin1(infoHash));
    query.addBindValue(info);
    // Unlike a task row, metadata that fails to be written is not kept for another try. The caller
    // learns of it from the return value.
    if (!query.exec()) {
        qWarning().noquote() << "[Database] could not keep the torrent metadata of task" << id << ":"
                             << query.lastError().text();
        return false;
    }
    return true;
}

// The column name becomes part of the SQL text, since a placeholder can stand for a value but not
// for a name. Both callers pass a fixed name.
QVariant Database::torrentMetadataColumn(qint64 id, const QString &column)
{
    assertConnectionThread();
    QSqlQuery query(m_db);
    if (!query.prepare(QStringLiteral("SELECT %1 FROM torrent_metadata WHERE task_id = ?").arg(column)))
        return {};
    query.addBindValue(id);
    if (!query.exec() || !query.next())
        return {};
    // A missing row and a failed query both give an invalid value, which the two callers turn into
    // an empty byte array.
    return query.value(0);
}

QByteArray Database::torrentInfoHash(qint64 id)
{
    return torrentMetadataColumn(id, QStringLiteral("info_hash")).toString().toLatin1();
}

QByteArray Database::loadTorrentInfo(qint64 id)
{
    return torrentMetadataColumn(id, QStringLiteral("info")).toByteArray();
}

// Keeps the name index in step with a saved row. Until readUnfinishedNames() has built the index
// there is nothing to update, because the build reads the table and the waiting rows itself.
void Database::noteWrittenTask(const StoredRow &row)
{
    if (!m_unfinishedNames)
        return;
    // A task below Completed claims its file name in its folder; from Completed upwards the claim
    // is dropped. Setting it again on each save also covers a task that was renamed or moved.
    if (row.status < DownloadTask::Completed)
        m_unfinishedNames->set(row.id, row.folder, row.name);
    else
        m_unfinishedNames->remove(row.id);
}

// Gives callers plain typed copies of the rows that wait, so they can lay them over results read
// from the table. Cookies and headers are left out, and the completion date stays in its stored
// text form.
QList<Database::WaitingRow> Database::waitingRows() const
{
    QList<WaitingRow> rows;
    rows.reserve(m_pendingRows.size());
    for (const StoredRow &stored : m_pendingRows) {
        const QVariantList &values = stored.values;
        WaitingRow row;
        row.id = stored.id;
        row.queueId = values.at(ColQueueId).toLongLong();
        row.status = values.at(ColStatus).toInt();
        row.queueOrder = values.at(ColQueueOrder).toInt();
        row.filename = values.at(ColFilename).toString();
        row.savePath = values.at(ColSavePath).toString();
        row.totalBytes = values.at(ColTotalBytes).toLongLong();
        row.downloadedBytes = values.at(ColDownloaded).toLongLong();
        row.completedAt = values.at(ColCompletedAt).toString();
        row.playlistId = values.at(ColPlaylistId).toString();
        row.playlistName = values.at(ColPlaylistName).toString();
        row.url = values.at(ColUrl).toString();
        rows.append(std::move(row));
    }
    return rows;
}

int Database::pendingRowCount() const
{
    return int(m_pendingRows.size());
}

// Puts rows in the waiting set, sees that the retry timer runs, and announces the cause when it is
// new. Called with an empty list, it just reports a cause for rows that are already waiting.
void Database::keepPending(const QList<StoredRow> &rows, const QSqlError &error)
{
    for (const StoredRow &row : rows) {
        // An entry already present stays, as it may come from a later save than the row handed
        // back after a failed commit.
        if (!m_pendingRows.contains(row.id))
            m_pendingRows.insert(row.id, row);
    }
    if (m_pendingRows.isEmpty())
        return;
    // With the database closed a retry could not succeed, so the timer is neither created nor
    // started.
    if (m_db.isOpen()) {
        if (!m_retryTimer) {
            m_retryTimer = new QTimer(this);
            m_retryTimer->setInterval(kPendingRetryMs);
            connect(m_retryTimer, &QTimer::timeout, this, [this] {
                // A tick that falls into a running transaction is skipped, so the retry does not
                // mix its rows into it. The timer keeps running and tries again at its next tick.
                if (!m_inTransaction)
                    writePendingRows();
            });
        }
        // Starting a running timer would begin its interval anew, and frequent failed saves could
        // then put off the retry without end.
        if (!m_retryTimer->isActive())
            m_retryTimer->start();
    }
    bool ok = false;
    // The low byte is SQLite's primary result code. The extended write error 778, for example,
    // becomes 10, the general I/O error, so variants of one failure count as the same cause.
    const int code = error.nativeErrorCode().toInt(&ok) & 0xff;
    // While a notice stands, another failure with the same primary code is not announced again. An
    // error without a number goes on to the comparison of the texts below.
    if (!m_waitingCause.isEmpty() && ok && code == m_waitingCode)
        return;
    m_waitingCode = ok ? code : 0;
    // The error itself is kept, not just its wording, so that retellWaitingCause() can put it into
    // words again.
    m_waitingError = error;
    const QString cause = unwritableCause(error);
    // Two different codes may lead to the same text, and repeating that text would tell the
    // listener nothing new.
    if (cause == m_waitingCause)
        return;
    m_waitingCause = cause;
    qWarning().noquote() << "[Database] task rows wait in memory until they can be written:" << cause;
    emit rowsWaiting(cause);
}

// Words the kept error again and sends the signal when the text has changed. Does nothing when no
// cause is standing.
void Database::retellWaitingCause()
{
    if (m_waitingCause.isEmpty())
        return;
    const QString cause = unwritableCause(m_waitingError);
    if (cause.isEmpty() || cause == m_waitingCause)
        return;
    m_waitingCause = cause;
    emit rowsWaiting(cause);
}

// The low byte is compared so that extended codes are recognised too. An error without a numeric
// code is not taken for a full disk.
bool Database::isDiskFull(const QSqlError &error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok && (code & 0xff) == kSqliteFull;
}

// Tries to write the rows that wait and returns true when none was refused. Inside a caller's
// transaction the rows may still be undone, so their final settling is left for later.
bool Database::writePendingRows()
{
    assertConnectionThread();
    if (m_pendingRows.isEmpty())
        return true;
    if (!m_db.isOpen())
        return false;
    // In one transaction of their own (each row alone would wait for its own sync), unless the
    // caller holds one: then they join it and are kept until it commits.
    const bool own = !m_inTransaction && m_db.transaction();
    // These rows have left the waiting set but are not yet certain, so they are held here to be
    // put back if the commit fails.
    QList<StoredRow> written;
    QSqlError error;
    QSqlError fullError;
    for (auto it = m_pendingRows.begin(); it != m_pendingRows.end();) {
        // Works on a copy: storing the row may change its queue id, and a refused row must stay in
        // the waiting set as it was.
        StoredRow row = *it;
        QSqlError rowError;
        // Quiet: the failure was logged when the row was saved.
        if (!writeStoredRow(row, &rowError, false)) {
            // A full disk refuses the rows after it as well; a row refused for a cause of its own
            // (too big, a constraint) stays waiting without holding the others back.
            if (isDiskFull(rowError)) {
                fullError = rowError;
                // Ends the round at once. With five rows waiting and the third meeting a full
                // disk, the fourth and fifth are not tried.
                break;
            }
            error = rowError;
            // The row stays in the waiting set and the loop goes on with the next one. If several
            // rows are refused, the last error is the one reported.
            ++it;
            continue;
        }
        written.append(row);
        it = m_pendingRows.erase(it);
    }
    // After a full disk the commit is not attempted. The rows written earlier in this round are
    // rolled back and wait again, so in the example of five rows all five are still waiting.
    if (own && (fullError.isValid() || !m_db.commit())) {
        const QSqlError failure = fullError.isValid() ? fullError : failedCommitError();
        m_db.rollback();
        keepPending(written, failure);
        return false;
    }
    // The rows now share the fate of the caller's transaction, so copies are kept in the same way
    // as saveTask() keeps them.
    if (m_inTransaction) {
        for (const StoredRow &row : std::as_const(written))
            m_rowsInTransaction.insert(row.id, row);
    }
    // Reached when the rows were not in a transaction begun here, as that case has returned above.
    // The rows not yet written are still in the set, so just the cause is passed on.
    if (fullError.isValid()) {
        keepPending({}, fullError);
        return false;
    }
    // The disk took them: once they are committed, a full disk is news again.
    if (!m_inTransaction)
        settleWaitingRows(int(written.size()));
    else
        m_waitingRowsInTransaction += int(written.size());
    // Comes after the settling, which leaves the notice standing as long as rows remain. The cause
    // of the refused rows can then replace an older one.
    if (error.isValid()) {
        keepPending({}, error);
        return false;
    }
    return true;
}

// Closes a round of waiting after the rows are committed. The notice is withdrawn once no row
// waits.
void Database::settleWaitingRows(int written)
{
    if (written > 0)
        qInfo().noquote() << "[Database] wrote" << written << "task rows that had waited";
    if (!m_pendingRows.isEmpty()) {
        // The notice stays for the rows refused for a cause of their own.
        if (written > 0)
            qWarning().noquote() << "[Database]" << m_pendingRows.size() << "task rows still wait: they were refused";
        return;
    }
    // With the cause cleared, the next failure is announced even if it is the same one as before.
    m_waitingCause.clear();
    if (m_retryTimer)
        m_retryTimer->stop();
    emit waitingRowsWritten();
}

// Fetches a row in TaskColumn order for loadTask() and loadTaskMetadata(). It returns false for an
// unknown id as well as for a failed read, and then leaves the caller's list untouched.
bool Database::storedRowValues(qint64 id, QVariantList *values)
{
    // A row waiting to be written is the task as it was last saved.
    if (const auto pending = m_pendingRows.constFind(id); pending != m_pendingRows.cend()) {
        *values = pending->values;
        return true;
    }
    QSqlQuery *query = prepared(Statement::ReadTaskRow, selectTaskRowSql());
    if (!query)
        return false;
    query->bindValue(0, id);
    const bool found = query->exec() && query->next();
    if (found) {
        // The values are copied out here because the shared statement is reset below, after which
        // its result can no longer be read.
        values->clear();
        values->reserve(ColumnCount);
        for (int column = 0; column < ColumnCount; ++column)
            values->append(query->value(column));
    }
    // The statement holds no read of the file between uses.
    query->finish();
    return found;
}

// Returns a new object without a parent, so the caller owns it, or null when there is no row to
// load. The secrets are unsealed on the way.
DownloadTask *Database::loadTask(qint64 id)
{
    assertConnectionThread();
    QVariantList row;
    if (!storedRowValues(id, &row))
        return nullptr;
    const auto value = [&row](int column) { return row.at(column); };

    auto *task = new DownloadTask(nullptr);
    task->id = value(ColId).toLongLong();
    task->url = value(ColUrl).toString();
    // The same conversion is used for the name index, so a loaded task and its index entry agree
    // on the name.
    task->filename = DownloadTask::storedFilename(value(ColFilename).toString());
    task->savePath = value(ColSavePath).toString();
    task->totalBytes = value(ColTotalBytes).toLongLong();
    task->downloadedBytes = value(ColDownloaded).toLongLong();
    task->status = clampedStatus(value(ColStatus));
    task->createdAt = parseStoredDate(value(ColCreatedAt));
    task->completedAt = parseStoredDate(value(ColCompletedAt));
    task->errorMessage = value(ColError).toString();
    task->videoFormatId = value(ColVideoFormatId).toString();
    task->audioFormatId = value(ColAudioFormatId).toString();
    task->queueId = value(ColQueueId).toLongLong();
    task->queueOrder = value(ColQueueOrder).toInt();
    // Flags are stored as numbers; a value other than 0 counts as true, and NULL as false.
    task->isTorrent = value(ColIsTorrent).toLongLong() != 0;
    task->seeders = value(ColSeeders).toInt();
    task->leechers = value(ColLeechers).toInt();
    task->uploadedBytes = value(ColUploadedBytes).toLongLong();
    task->playlistId = value(ColPlaylistId).toString();
    task->playlistName = value(ColPlaylistName).toString();
    task->audioUrl = value(ColAudioUrl).toString();
    task->isVideoDownload = value(ColIsVideoDownload).toLongLong() != 0;
    task->tempAudioPath = value(ColTempAudioPath).toString();
    task->tempVideoPath = value(ColTempVideoPath).toString();
    task->audioCodec = value(ColAudioCodec).toString();
    task->resumeData = value(ColResumeData).toString();
    task->originalUrl = value(ColOriginalUrl).toString();

    const QString storedCookies = value(ColCookies).toString();
    bool unreadable = false;
    task->cookies = unsealSecret(storedCookies, &unreadable);
    // The sealed text is kept so that sealedForStorage() can write it back unchanged as long as
    // the task has no new cookies. The headers below are handled in the same way.
    if (unreadable)
        task->sealedCookiesFallback = storedCookies;
    const QString storedHeaders = value(ColHeadersJson).toString();
    task->headersJson = unsealSecret(storedHeaders, &unreadable);
    if (unreadable)
        task->sealedHeadersFallback = storedHeaders;

    task->speedLimitBps.store(value(ColSpeedLimitBps).toLongLong());
    // A stored text that is damaged gives an empty list, which means no file choice.
    task->filePriorities = parsedPriorities(value(ColFilePriorities).toString());
    task->checkPending = value(ColCheckPending).toLongLong() != 0;
    return task;
}

// Returns the row as a map from column name to value, or an empty map when there is none. Status
// and file name are given as stored, without the corrections that loadTask() makes.
QVariantMap Database::loadTaskMetadata(qint64 id)
{
    assertConnectionThread();
    QVariantMap row;
    QVariantList values;
    if (!storedRowValues(id, &values))
        return row;

    const QStringList &columns = taskColumns();
    for (int column = 0; column < ColumnCount; ++column) {
        const QVariant value = values.at(column);
        QVariant typed;
        // SQLite may return a column in another type than expected, or as NULL. Each value is
        // converted to one fixed type for its column, so NULL arrives as 0, false or an empty
        // text.
        switch (column) {
        case ColId:
        case ColTotalBytes:
        case ColDownloaded:
        case ColQueueId:
        case ColUploadedBytes:
        case ColSpeedLimitBps:
            typed = QVariant::fromValue<qlonglong>(value.toLongLong());
            break;
        case ColStatus:
        case ColQueueOrder:
        case ColSeeders:
        case ColLeechers:
        // This flag is handed out as an int, while is_torrent and check_pending below are handed
        // out as bool. Readers of the map see that difference.
        case ColIsVideoDownload:
            typed = QVariant::fromValue<int>(value.toInt());
            break;
        case ColIsTorrent:
        case ColCheckPending:
            typed = QVariant::fromValue<bool>(value.toLongLong() != 0);
            break;
        case ColCookies:
        case ColHeadersJson:
            // No flag is requested here, so the map does not tell whether a secret could be
            // unsealed.
            typed = QVariant::fromValue<QString>(unsealSecret(value.toString()));
            break;
        // The remaining columns are texts. Dates are among them and keep their stored form.
        default:
            typed = QVariant::fromValue<QString>(value.toString());
            break;
        }
        row.insert(columns.at(column), typed);
    }
    return row;
}

// Removes a task with its torrent metadata and its history rows in one transaction. The link, name
// and folder are read first, since the history rows are found by them and the task row is gone by
// then.
void Database::deleteTask(qint64 id)
{
    assertConnectionThread();
    QString url;
    QString filename;
    QString savePath;
    {
        // The inner block ends this query before the transaction begins. If the table has no such
        // row, the three texts stay empty and no history is deleted.
        QSqlQuery query(m_db);
        if (query.prepare(QStringLiteral("SELECT url, filename, save_path FROM tasks WHERE id = ?"))) {
            query.addBindValue(id);
            if (query.exec() && query.next()) {
                url = query.value(0).toString();
                filename = query.value(1).toString();
                savePath = query.value(2).toString();
            }
        }
    }

    // A row still waiting to be written must not bring the task back.
    m_pendingRows.remove(id);
    // The copy held for a running transaction is dropped for the same reason.
    m_rowsInTransaction.remove(id);

    // A return before commit() leaves the deletions uncommitted, so the task row is not removed
    // for good while its metadata or history stays behind.
    TransactionGuard transaction(m_db);
    if (!transaction.isActive()) {
        qWarning().noquote() << "[Database] deleteTask: could not begin transaction:" << m_db.lastError().text();
        return;
    }
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("DELETE FROM tasks WHERE id = ?"));
    query.addBindValue(id);
    if (!query.exec()) {
        qWarning().noquote() << "[Database] deleteTask (tasks) failed:" << query.lastError().text();
        return;
    }
    QSqlQuery metadata(m_db);
    metadata.prepare(QStringLiteral("DELETE FROM torrent_metadata WHERE task_id = ?"));
    metadata.addBindValue(id);
    if (!metadata.exec()) {
        qWarning().noquote() << "[Database] deleteTask (torrent metadata) failed:" << metadata.lastError().text();
        return;
    }

    // History rows of the task: those with its url, or with its file name in its folder. An
    // empty url or file name matches nothing, so unrelated rows that lack one are kept.
    QStringList conditions;
    // Filled in step with the conditions. A task with link and name gives "url = ? OR (filename =
    // ? AND save_path = ?)" and three values in that order.
    QVariantList values;
    if (!url.isEmpty()) {
        conditions.append(QStringLiteral("url = ?"));
        values.append(url);
    }
    if (!filename.isEmpty()) {
        conditions.append(QStringLiteral("(filename = ? AND save_path = ?)"));
        values.append(filename);
        // A comparison with NULL matches no row, so a missing folder is compared as ''.
        // addHistory() stores it in that form too.
        values.append(notNull(savePath));
    }
    // With neither link nor file name there is nothing to identify history rows by, and the
    // statement would end in an empty WHERE clause.
    if (!conditions.isEmpty()) {
        QSqlQuery history(m_db);
        history.prepare(QStringLiteral("DELETE FROM download_history WHERE ") + conditions.join(QStringLiteral(" OR ")));
        for (const QVariant &value : std::as_const(values))
            history.addBindValue(value);
        if (!history.exec()) {
            qWarning().noquote() << "[Database] deleteTask (history) failed:" << history.lastError().text();
            return;
        }
    }

    if (!transaction.commit()) {
        qWarning().noquote() << "[Database] deleteTask: commit failed, rolling back:" << m_db.lastError().text();
        return;
    }
    // Done after the commit: if the deletion fails, the task still exists and must keep its claim
    // on the file name.
    if (m_unfinishedNames)
        m_unfinishedNames->remove(id);
}

// Adds a history row stamped with the current time. A failure is logged and the entry is not kept
// for another try.
void Database::addHistory(const QString &url, const QString &videoId, const QString &filename, const QString &savePath)
{
    assertConnectionThread();
    QSqlError error;
    QSqlQuery *query = prepared(Statement::AddHistory,
                                QStringLiteral("INSERT INTO download_history (url, video_id, filename, save_path, "
                                               "completed_at) VALUES (?, ?, ?, ?, ?)"),
                                &error);
    if (!query) {
        qWarning().noquote() << "[Database] addHistory failed:" << error.text();
        return;
    }
    query->bindValue(0, notNull(url));
    // Bound without notNull(), so a null video id is stored as NULL, while link, name and folder
    // become an empty text.
    query->bindValue(1, videoId);
    query->bindValue(2, notNull(filename));
    query->bindValue(3, notNull(savePath));
    query->bindValue(4, storedDate(QDateTime::currentDateTime()));
    if (!query->exec())
        qWarning().noquote() << "[Database] addHistory failed:" << query->lastError().text();
    query->finish();
}

// Gives the id after the largest one stored, so gaps left by deleted tasks below it are not
// filled. Returns -1 when there is no higher id.
qint64 Database::getNextTaskId()
{
    assertConnectionThread();
    QSqlQuery *query = prepared(Statement::LargestTaskId, QStringLiteral("SELECT MAX(id) FROM tasks"));
    if (!query)
        return 1;
    const bool read = query->exec() && query->next();
    // Copied before finish(), which discards the result of the shared statement.
    const QVariant value = read ? query->value(0) : QVariant();
    query->finish();
    if (!read)
        return 1;
    // MAX over an empty table still yields one row, and that row holds NULL. The first task then
    // gets id 1.
    if (value.isNull())
        return 1;
    const qint64 largest = value.toLongLong();
    if (largest < 0)
        return 1;
    // One more would wrap to a negative id, and 1 may well be taken: a row saved under either
    // would replace another task's row.
    if (largest == std::numeric_limits<qint64>::max()) {
        qWarning().noquote() << "[Database] no task id is left: the largest stored id is" << largest;
        return -1;
    }
    return largest + 1;
}

// Reads the rows for the given ids in batches. They come in the order the database delivers them,
// not in that of ids, and an id without a row is simply absent. If a later batch fails, ok is
// false and the rows read so far are still returned.
QList<QVariantMap> Database::loadListRows(const QList<qint64> &ids, bool *ok)
{
    assertConnectionThread();
    // Cookies and headers are not among these columns, so filling a list does not involve
    // unsealing.
    static const QStringList columns = {
        QStringLiteral("id"),          QStringLiteral("url"),          QStringLiteral("filename"),
        QStringLiteral("save_path"),   QStringLiteral("total_bytes"),  QStringLiteral("downloaded"),
        QStringLiteral("status"),      QStringLiteral("created_at"),   QStringLiteral("completed_at"),
        QStringLiteral("error"),       QStringLiteral("queue_id"),     QStringLiteral("queue_order"),
        QStringLiteral("is_torrent"),  QStringLiteral("seeders"),      QStringLiteral("leechers"),
        QStringLiteral("uploaded_bytes"), QStringLiteral("playlist_id"), QStringLiteral("playlist_name"),
    };
    // Well below SQLite's limit on bound values.
    constexpr qsizetype kIdsPerQuery = 500;
    QList<QVariantMap> rows;
    rows.reserve(ids.size());
    bool ran = true;
    for (qsizetype from = 0; ran && from < ids.size(); from += kIdsPerQuery) {
        // For 1,200 ids the batches hold 500, 500 and 200. The last one is usually shorter, so the
        // statement is built for each batch with its own number of placeholders.
        const qsizetype count = std::min(kIdsPerQuery, ids.size() - from);
        QSqlQuery query(m_db);
        query.setForwardOnly(true);
        ran = query.prepare(QStringLiteral("SELECT ") + columns.join(QStringLiteral(", "))
                            + QStringLiteral(" FROM tasks WHERE id IN (")
                            + QStringList(count, QStringLiteral("?")).join(QLatin1Char(',')) + QLatin1Char(')'));
        if (!ran)
            break;
        for (qsizetype i = 0; i < count; ++i)
            query.addBindValue(ids.at(from + i));
        ran = query.exec();
        while (ran && query.next()) {
            QVariantMap row;
            // The values go into the map as the driver returns them, without the fixed types that
            // loadTaskMetadata() gives.
            for (qsizetype column = 0; column < columns.size(); ++column)
                row.insert(columns.at(column), query.value(int(column)));
            rows.append(row);
        }
    }
    if (ok)
        *ok = ran;
    return rows;
}

// Pages through tasks with status 7 or above, highest id first. Failed tasks, with status 8, are
// included.
QList<qint64> Database::loadCompletedIds(int limit, int offset, bool *ok)
{
    assertConnectionThread();
    QSqlQuery query(m_db);
    const bool prepared =
        query.prepare(QStringLiteral("SELECT id FROM tasks WHERE status >= 7 ORDER BY id DESC LIMIT ? OFFSET ?"));
    query.addBindValue(limit);
    query.addBindValue(offset);
    return idList(query, prepared, ok);
}

// Lists the tasks below status 7, highest id first. A limit below 1 means no limit.
QList<qint64> Database::loadActiveIds(int limit, bool *ok)
{
    assertConnectionThread();
    // "+id" keeps SQLite from walking the whole table in id order: the few unfinished ids are
    // read from the status index and sorted.
    QString sql = QStringLiteral("SELECT id FROM tasks WHERE status < 7 ORDER BY +id DESC");
    if (limit >= 1)
        sql += QStringLiteral(" LIMIT ?");
    QSqlQuery query(m_db);
    const bool prepared = query.prepare(sql);
    // The same test as above decides both the placeholder and its value, so the two have to change
    // together.
    if (limit >= 1)
        query.addBindValue(limit);
    return idList(query, prepared, ok);
}

// The statement has no ORDER BY, so callers cannot count on an order.
QList<qint64> Database::loadAllTaskIds(bool *ok)
{
    assertConnectionThread();
    QSqlQuery query(m_db);
    const bool prepared = query.prepare(QStringLiteral("SELECT id FROM tasks"));
    return idList(query, prepared, ok);
}

// The statuses are those that pauseActiveTasks() acts on. Queued tasks (0) and paused ones (3) are
// left out.
QList<qint64> Database::loadRunningIds(bool *ok)
{
    assertConnectionThread();
    QSqlQuery query(m_db);
    const bool prepared =
        query.prepare(QStringLiteral("SELECT id FROM tasks WHERE status IN (1, 2, 4, 5, 6) ORDER BY id DESC"));
    return idList(query, prepared, ok);
}

// The table alone can be out of date here: a task whose failure could not be saved yet is known
// just from its waiting row.
QList<qint64> Database::loadFailedIds(bool *ok)
{
    assertConnectionThread();
    QSqlQuery query(m_db);
    const bool prepared = query.prepare(QStringLiteral("SELECT id FROM tasks WHERE status = 8 ORDER BY id DESC"));
    QList<qint64> ids = idList(query, prepared, ok);
    if (!m_pendingRows.isEmpty()) {
        // The three functions tell how to get the id of a list entry, which waiting rows belong in
        // the list, and how to make an entry from such a row.
        overlayWaitingRows(
            ids, [](qint64 id) { return id; },
            [](const WaitingRow &row) { return row.status == DownloadTask::Failed; },
            [](const WaitingRow &row) { return row.id; });
        // Restores the order of the query, highest id first, after waiting rows have been laid
        // over it.
        std::sort(ids.begin(), ids.end(), std::greater<qint64>());
    }
    return ids;
}

QList<qint64> Database::loadAllQueueTaskIds(bool *ok)
{
    assertConnectionThread();
    QSqlQuery query(m_db);
    const bool prepared = query.prepare(QStringLiteral("SELECT id FROM tasks WHERE queue_id > 0"));
    QList<qint64> ids = idList(query, prepared, ok);
    // No sorting follows, because the query itself promises no order.
    overlayWaitingRows(
        ids, [](qint64 id) { return id; }, [](const WaitingRow &row) { return row.queueId > 0; },
        [](const WaitingRow &row) { return row.id; });
    return ids;
}

// Lists queue tasks that have not started: in a queue and with status 0. The conditions on the
// waiting rows below repeat those of the SQL and have to change with it.
QList<qint64> Database::loadWaitingQueueIds(bool *ok)
{
    assertConnectionThread();
    QSqlQuery query(m_db);
    const bool prepared =
        query.prepare(QStringLiteral("SELECT id FROM tasks WHERE queue_id > 0 AND status = 0 ORDER BY id DESC"));
    QList<qint64> ids = idList(query, prepared, ok);
    if (!m_pendingRows.isEmpty()) {
        overlayWaitingRows(
            ids, [](qint64 id) { return id; },
            [](const WaitingRow &row) { return row.queueId > 0 && row.status == DownloadTask::Queued; },
            [](const WaitingRow &row) { return row.id; });
        std::sort(ids.begin(), ids.end(), std::greater<qint64>());
    }
    return ids;
}

QList<qint64> Database::loadSeedingTorrentIds(bool *ok)
{
    assertConnectionThread();
    QSqlQuery query(m_db);
    const bool prepared = query.prepare(QStringLiteral("SELECT id FROM tasks WHERE is_torrent = 1 AND status = 7"));
    return idList(query, prepared, ok);
}

// Reads the finished torrents in pages by rising id. The last id of one page is passed as afterId
// for the next, so tasks removed in between do not shift the pages as an offset would.
QList<qint64> Database::loadSeedingTorrentIds(qint64 afterId, int limit, bool *ok)
{
    assertConnectionThread();
    QSqlQuery query(m_db);
    const bool prepared = query.prepare(QStringLiteral(
        "SELECT id FROM tasks WHERE id > ? AND is_torrent = 1 AND status = 7 ORDER BY id LIMIT ?"));
    if (prepared) {
        query.addBindValue(afterId);
        query.addBindValue(limit);
    }
    return idList(query, prepared, ok);
}

// Lowest id first, unlike most of the lists above.
QList<qint64> Database::loadQueuedTorrentIds(bool *ok)
{
    assertConnectionThread();
    QSqlQuery query(m_db);
    const bool prepared =
        query.prepare(QStringLiteral("SELECT id FROM tasks WHERE is_torrent = 1 AND status = 0 ORDER BY id"));
    return idList(query, prepared, ok);
}

// Builds the index of unfinished file names on first use; later calls return at once. From then on
// noteWrittenTask() and deleteTask() keep it current, so the table is not scanned for each
// question.
bool Database::readUnfinishedNames()
{
    if (m_unfinishedNames)
        return true;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    const bool ran = query.prepare(QStringLiteral("SELECT id, filename, save_path FROM tasks WHERE status < 7"))
        && query.exec();
    if (!ran)
        return false;
    // Filled as a local object first. If the query fails, the member stays unset and the next call
    // tries again.
    FolderNameIndex read;
    while (query.next())
        read.set(query.value(0).toLongLong(), query.value(2).toString(),
                 DownloadTask::storedFilename(query.value(1).toString()));
    m_unfinishedNames = std::move(read);
    // Waiting rows are newer than the table, so they are applied last: one may claim another name,
    // or give up its claim because its task has finished. The member must be set before this, as
    // noteWrittenTask() does nothing without it.
    for (const StoredRow &row : std::as_const(m_pendingRows))
        noteWrittenTask(row);
    return true;
}

// Lists the names that unfinished tasks claim in a folder, leaving out the tasks in excludedIds.
// An empty list is an answer just when ok is true.
QStringList Database::unfinishedFileNamesInFolder(const QString &folder, const QSet<qint64> &excludedIds, bool *ok)
{
    assertConnectionThread();
    const bool read = readUnfinishedNames();
    if (ok)
        *ok = read;
    return read ? m_unfinishedNames->namesIn(folder, excludedIds) : QStringList();
}

// The reverse question: which unfinished tasks claim this name in this folder. It is answered from
// the same index.
QList<qint64> Database::unfinishedTaskIdsNamed(const QString &folder, const QString &name, bool *ok)
{
    assertConnectionThread();
    const bool read = readUnfinishedNames();
    if (ok)
        *ok = read;
    return read ? m_unfinishedNames->idsNamed(folder, name) : QList<qint64>();
}

// Looks for a task by its current or its original link and returns -1 when none is found or the
// query fails. With several matches any one of them may be returned, as the statement sets no
// order.
qint64 Database::findTaskIdByUrl(const QString &url)
{
    assertConnectionThread();
    const QString wanted = url.trimmed();
    // A blank source names no task (rows stored without a link would all match it).
    if (wanted.isEmpty())
        return -1;
    QSqlQuery query(m_db);
    if (!query.prepare(QStringLiteral("SELECT id FROM tasks WHERE url = ? OR original_url = ? LIMIT 1")))
        return -1;
    query.addBindValue(wanted);
    query.addBindValue(wanted);
    if (!query.exec() || !query.next())
        return -1;
    return query.value(0).toLongLong();
}

// Pauses running tasks of the chosen groups and returns the ids of those it changed. The groups
// are joined with OR, so a torrent in a queue is paused when either torrents or queued is set.
QList<qint64> Database::pauseActiveTasks(bool direct, bool queued, bool torrents)
{
    assertConnectionThread();
    QList<qint64> paused;
    if (!m_db.isOpen())
        return paused;
    QStringList conditions;
    if (torrents)
        conditions.append(QStringLiteral("is_torrent = 1"));
    if (queued)
        conditions.append(QStringLiteral("queue_id > 0"));
    // Direct tasks are those outside the other two groups. The test for NULL is needed because
    // queue_id = 0 does not match a row without a queue id.
    if (direct)
        conditions.append(QStringLiteral("(is_torrent = 0 AND (queue_id IS NULL OR queue_id = 0))"));
    // With no group chosen the statement would contain empty parentheses, which is not valid SQL.
    if (conditions.isEmpty())
        return paused;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    // Changing the rows and reading their ids in one statement makes the list exactly the set of
    // paused tasks; a separate SELECT could not tell them from tasks that were paused before.
    if (!query.exec(QStringLiteral("UPDATE tasks SET status = 3 WHERE status IN (1, 2, 4, 5, 6) AND (")
                    + conditions.join(QStringLiteral(" OR ")) + QStringLiteral(") RETURNING id")))
        return paused;
    while (query.next())
        paused.append(query.value(0).toLongLong());
    return paused;
}

// Changes just the two playlist columns, without loading or rewriting the rest of the row. An id
// that is not stored changes nothing.
void Database::updateTaskPlaylist(qint64 id, const QString &playlistId, const QString &playlistName)
{
    assertConnectionThread();
    QSqlQuery query(m_db);
    if (!query.prepare(QStringLiteral("UPDATE tasks SET playlist_id = ?, playlist_name = ? WHERE id = ?")))
        return;
    query.addBindValue(playlistId);
    query.addBindValue(playlistName);
    query.addBindValue(id);
    query.exec();
}

// Each task gets its position in the list as its order: the ids 7, 3, 9 receive 0, 1, 2. Tasks not
// in the list keep the order they had.
void Database::reorderQueueTasks(const QList<qint64> &ids)
{
    assertConnectionThread();
    if (ids.isEmpty() || !m_db.isOpen())
        return;
    // One transaction for the whole list, so that a failure halfway does not leave old and new
    // positions mixed.
    TransactionGuard transaction(m_db);
    if (!transaction.isActive()) {
        qWarning().noquote() << "[Database] reorderQueueTasks: could not begin transaction:" << m_db.lastError().text();
        return;
    }
    QSqlQuery query(m_db);
    // Prepared once and bound anew for each id in the loop.
    query.prepare(QStringLiteral("UPDATE tasks SET queue_order = ? WHERE id = ?"));
    for (qsizetype i = 0; i < ids.size(); ++i) {
        query.bindValue(0, static_cast<int>(i));
        query.bindValue(1, ids.at(i));
        if (!query.exec()) {
            qWarning().noquote() << "[Database] reorderQueueTasks failed:" << query.lastError().text();
            return;
        }
    }
    if (!transaction.commit())
        qWarning().noquote() << "[Database] reorderQueueTasks: commit failed, rolling back:" << m_db.lastError().text();
}

// Gives a list of tasks the same playlist id and name. All of them change in one transaction, so a
// group is not left partly renamed.
void Database::updateTaskPlaylistGroup(const QList<qint64> &ids, const QString &playlistId, const QString &playlistName)
{
    assertConnectionThread();
    if (ids.isEmpty() || !m_db.isOpen())
        return;
    TransactionGuard transaction(m_db);
    if (!transaction.isActive()) {
        qWarning().noquote() << "[Database] updateTaskPlaylistGroup: could not begin transaction:"
                             << m_db.lastError().text();
        return;
    }
    QSqlQuery query(m_db);
    query.prepare(QStringLiteral("UPDATE tasks SET playlist_id = ?, playlist_name = ? WHERE id = ?"));
    for (const qint64 id : ids) {
        query.bindValue(0, playlistId);
        query.bindValue(1, playlistName);
        query.bindValue(2, id);
        if (!query.exec()) {
            qWarning().noquote() << "[Database] updateTaskPlaylistGroup failed:" << query.lastError().text();
            // Leaves before the commit, so the updates already made for earlier ids are not kept
            // either.
            return;
        }
    }
    if (!transaction.commit())
        qWarning().noquote() << "[Database] updateTaskPlaylistGroup: commit failed, rolling back:"
                             << m_db.lastError().text();
}
