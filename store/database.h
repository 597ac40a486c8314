#pragma once

#include "listsearch.h"

#include "foldernameindex.h"

#include <QHash>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class DownloadTask;
class QSqlQuery;
class QTimer;
class StoreWorker;

// The one SQLite database of Tovaro: tasks, queues, schedules and history.
//
// It works on the process's default connection, which one Database object owns at a time:
// from its open() until its close() or destruction. While one object owns it, another
// object's open() fails with a warning, and an object that does not own it never closes it.
// Every entry point runs on the thread the object lives on (asserted), the GUI thread.
class Database : public QObject
{
    Q_OBJECT
public:
    // What the last open() did with the files.
    enum class OpenOutcome {
        NotOpened,      // open() returned false
        Opened,         // the database file was opened (or created on a first start)
        RestoredBackup, // the database was damaged: it was quarantined and the backup restored
        StartedFresh,   // the database was damaged: it was quarantined and an empty one created
        NewerVersion,   // open() returned false: the file comes from a newer version; nothing was written
    };
    Q_ENUM(OpenOutcome)

    explicit Database(QObject *parent = nullptr);
    // Closes the connection when this object owns it.
    ~Database() override;

signals:
    // Task rows could not be written and wait in memory; `cause` says why, in words for the
    // user (a full disk, a disk or file that cannot be written, a list that is not open).
    // Emitted when rows start to wait and again when the cause changes.
    void rowsWaiting(const QString &cause);
    // Every row that waited was written and committed.
    void waitingRowsWritten();

public:

    // ---- file lifecycle, schema and migrations (database.cpp, database_schema.cpp) ----

    // Finds or adopts "downloads.db" in the application data folder, opens it, checks its
    // health (quarantining a damaged file and restoring the backup), applies the connection
    // settings and creates or migrates the schema. False when no usable database is open:
    // also when another object owns the connection, when a damaged database could be neither
    // restored nor replaced without losing a file, and when the fixed queues are missing.
    // Opening again with the same object starts over.
    bool open();
    // Starts the health check of the stored database file on a thread of its own, so that
    // the next open() of the same file waits for its answer instead of checking while the
    // program waits. Does nothing when there is no stored file (or a check was started).
    static void checkStoredFileAhead();
    OpenOutcome lastOpenOutcome() const { return m_outcome; }
    // Why the last open() returned false, in words for the user (empty after a successful open).
    QString openError() const { return m_openError; }
    // Where open() keeps the database: "downloads.db" in the application data folder.
    static QString databasePath();
    // The schema version this build writes, and the one stored in the open file (-1 when it
    // cannot be read).
    static int latestSchemaVersion();
    int storedSchemaVersion();
    // Moves the database a newer version wrote (with its log, shared memory and backup) aside
    // under "downloads.db.newer-<time>", so that the next open() starts a new list. False when
    // a file could not be moved; everything moved then goes back.
    bool setAsideNewerFile();
    // True when the main connection is open on a healthy or freshly created database.
    bool ensureHealthyOrRecover(const QString &path);
    // Writes the compacted copy "downloads.db.bak"; a failed copy keeps the previous one.
    void backupNow();
    // The same on the store's worker thread, returning at once (at once here when there is no
    // worker). A copy asked for while one is written follows it; close() waits for it.
    void backUpInBackground();
    // Backup copy, full checkpoint, close, and the connection is free for another object. The
    // connection stays registered. Does nothing on an object that does not own the connection.
    void close();
    // Compacts the file and releases memory.
    void shrinkMemory();
    // Checkpoints the write-ahead log without waiting for readers, writers or the store's worker
    // thread (the checkpoint is left out while the worker runs) and releases memory.
    void flushWal();
    // Test seam: `probe` runs on the store's worker thread as it begins a step of its work,
    // while that step's lock is held (it may block to keep the worker there). Empty: none.
    enum class WorkerStep { Checkpoint, Backup };
    static void setWorkerProbe(std::function<void(WorkerStep)> probe);
    // How long the commit of a transaction waits for the disk. Deferred: the commit returns once
    // SQLite has written it, without syncing the disk; the store's worker syncs the log at the
    // latest deferredSyncBound() later (sooner with the next ordinary commit or checkpoint), and
    // a power cut before then loses it whole (never part of it). For writes that only refresh
    // what can be found again, such as a torrent's periodic resume data. Without a worker thread
    // a deferred transaction commits like a full one.
    enum class Sync { Full, Deferred };
    bool beginTransaction(Sync sync = Sync::Full);
    bool inTransaction() const { return m_inTransaction; }
    // The open transaction holds a write that must survive a power cut (a finished download's
    // state): its commit syncs the log before it returns, even when it was begun Deferred. Rows
    // that had waited for space and are written inside a deferred transaction ask it themselves.
    void syncAtCommit();
    // On failure the transaction is rolled back.
    bool commitTransaction();
    // The longest a deferred commit waits for the sync that makes it durable: 30 s. Tests
    // shorten it; it applies to the deferred commits that follow.
    static constexpr int kDeferredSyncBoundMs = 30000;
    void setDeferredSyncBound(int ms);
    // Commits made on the connection since it was opened (each statement outside a transaction
    // is one), and of those the ones that waited for the disk (synced).
    quint64 commitCount() const { return m_commits; }
    quint64 syncedCommitCount() const { return m_syncedCommits; }
    // Creates missing tables, runs the pending migrations and makes sure the fixed queues
    // exist. True when every table could be created and the fixed queues 0, 1 and 2 exist.
    bool createSchema();
    // True when the database `db` is open on holds this program's tables (tasks, history, queues,
    // schedules, schema version) and a schema version this program knows (1 to the latest).
    static bool holdsOurSchema(const QSqlDatabase &db);

    // ---- task rows and sealed fields (database_tasks.cpp) ----
    // Cookies and request-header JSON are stored sealed (see secretsealer.h).

    // Writes the whole row of `task` (insert or replace by id). Nothing for a null task or a
    // transient fetch. A row its queue refuses is stored in the direct queue (0) instead. A row
    // that cannot be written (a full disk, an I/O error) waits in memory and is written as soon
    // as the store takes rows again: at the next save, on a retry every few seconds, at the
    // latest by close(); loadTask() and loadTaskMetadata() answer with it meanwhile.
    void saveTask(const DownloadTask *task);
    // The metadata of a task's torrent (its bencoded info dictionary), kept beside the task's
    // row so that the resume data saved while the torrent runs need not carry it every time.
    // `infoHash` names the torrent it belongs to (hex text); a save replaces what the task had,
    // deleteTask() removes it. False when it could not be written.
    bool saveTorrentInfo(qint64 id, const QByteArray &infoHash, const QByteArray &info);
    // Saves it unless it is kept under `infoHash` already (and, with `checkKept`, equal to
    // `info`: a kept copy may be damaged). True when it is kept.
    bool keepTorrentInfo(qint64 id, const QByteArray &infoHash, const QByteArray &info, bool checkKept);
    // The hash saved with the task's torrent metadata; empty when none is kept.
    QByteArray torrentInfoHash(qint64 id);
    // The task's torrent metadata; empty when none is kept.
    QByteArray loadTorrentInfo(qint64 id);
    // The same read through a connection of the calling thread's own to the database file
    // `file` (the write-ahead log lets it read beside the main connection), when it is kept for
    // the torrent `infoHash`: for a helper thread, so that megabytes are not read on this one.
    static QByteArray readTorrentInfoAside(const QString &file, qint64 id, const QByteArray &infoHash);
    // keepTorrentInfo through a connection of the calling thread's own to `file`: for a helper
    // thread, so that megabytes are not written on this one. The commit is not waited for on the
    // disk: the log keeps the order of commits, so what relies on the metadata and is written
    // after it never survives a power cut without it, and the next synced commit makes it
    // durable. True when it is kept.
    static bool keepTorrentInfoAside(const QString &file, qint64 id, const QByteArray &infoHash, const QByteArray &info,
                                     bool checkKept);
    // Task rows waiting to be written, and why they wait (empty while none waits).
    int pendingRowCount() const;
    QString pendingRowsCause() const { return m_waitingCause; }
    // Words the cause of the waiting rows again, in the language now in use, and tells it
    // (rowsWaiting) when the words changed. Nothing while no row waits.
    void retellWaitingCause();
    // Writes the waiting rows now. True when none is left waiting.
    bool writePendingRows();
    // A new task without parent filled from the stored row (the caller owns it), or null.
    DownloadTask *loadTask(qint64 id);
    // The raw row keyed by column name (TaskRowMap), secrets unsealed; empty when no row.
    QVariantMap loadTaskMetadata(qint64 id);
    // What the task list shows of each of `ids`, read in a few queries: the raw values keyed by
    // column name of "id", "url", "filename", "save_path", "total_bytes", "downloaded", "status",
    // "created_at", "completed_at", "error", "queue_id", "queue_order", "is_torrent", "seeders",
    // "leechers", "uploaded_bytes", "playlist_id" and "playlist_name" (nothing sealed is read).
    // An id without a row is left out; the order is the store's.
    QList<QVariantMap> loadListRows(const QList<qint64> &ids, bool *ok = nullptr);
    // Where a stored task keeps its files, without unsealing anything (database_taskfiles.cpp):
    // "filename", "save_path", "status", "is_torrent", "is_video_download", "temp_video_path"
    // and "temp_audio_path"; empty when there is no row.
    QVariantMap loadTaskFiles(qint64 id);
    // Ids of the stored tasks that save under `fileName` in `folder`.
    QList<qint64> taskIdsSavingTo(const QString &folder, const QString &fileName);
    // Deletes the row and, in the same transaction, the history rows with its url or with its
    // file name and folder.
    void deleteTask(qint64 id);
    void addHistory(const QString &url, const QString &videoId, const QString &filename, const QString &savePath);
    // One more than the largest stored id; 1 for an empty table or a failed query; -1 (with a
    // warning) when the largest stored id is the largest 64-bit number.
    qint64 getNextTaskId();
    // The id lists and getUniqueSavePaths() set `*ok` (when given) false when the query failed,
    // so an empty list can be told from a failure.
    // Finished tasks (status 7 or above), highest id first; a negative limit means no limit.
    QList<qint64> loadCompletedIds(int limit, int offset, bool *ok = nullptr);
    // Unfinished tasks (status below 7), highest id first; a limit of 0 or less means all.
    QList<qint64> loadActiveIds(int limit, bool *ok = nullptr);
    // Every stored task, in no particular order (read from an index, not the table).
    QList<qint64> loadAllTaskIds(bool *ok = nullptr);
    // Tasks stored in a running status (1, 2, 4, 5, 6), highest id first. Reads one column.
    QList<qint64> loadRunningIds(bool *ok = nullptr);
    // Tasks stored as Failed, highest id first, waiting rows included. Reads one column.
    QList<qint64> loadFailedIds(bool *ok = nullptr);
    QList<qint64> loadAllQueueTaskIds(bool *ok = nullptr);
    // Tasks of a queue (queue id above 0) stored as Queued, highest id first. Reads one column.
    QList<qint64> loadWaitingQueueIds(bool *ok = nullptr);
    QList<qint64> loadSeedingTorrentIds(bool *ok = nullptr);
    // The same, a page at a time: at most `limit` ids above `afterId`, lowest first (read along
    // the id key, so a page of a long history costs a fraction of the whole query).
    QList<qint64> loadSeedingTorrentIds(qint64 afterId, int limit, bool *ok = nullptr);
    // Torrent tasks stored as Queued (waiting in the torrent queue), lowest id first.
    QList<qint64> loadQueuedTorrentIds(bool *ok = nullptr);
    // The file names (as loadTask() cleans them) of the unfinished tasks whose save folder is
    // `folder` (both compared after QDir::cleanPath), leaving out the tasks in `excludedIds`.
    // Reads two columns of the unfinished rows once; later calls answer from memory, kept up to
    // date by saveTask() and deleteTask(). Empty, with `*ok` false, when the query failed.
    QStringList unfinishedFileNamesInFolder(const QString &folder, const QSet<qint64> &excludedIds = {},
                                            bool *ok = nullptr);
    // The stored unfinished tasks that save as `name` in `folder` (compared as above), from the
    // same memory: one look-up, however many tasks the folder has.
    QList<qint64> unfinishedTaskIdsNamed(const QString &folder, const QString &name, bool *ok = nullptr);
    // The id of a task whose url or original url equals the trimmed text, or -1.
    qint64 findTaskIdByUrl(const QString &url);
    // Stored running tasks (status 1, 2, 4, 5, 6) of the chosen kinds become Paused. The ids of
    // the rows it changed.
    QList<qint64> pauseActiveTasks(bool direct, bool queued, bool torrents);
    void updateTaskPlaylist(qint64 id, const QString &playlistId, const QString &playlistName);
    // Sets each listed task's queue_order to its position, in one transaction.
    void reorderQueueTasks(const QList<qint64> &ids);
    void updateTaskPlaylistGroup(const QList<qint64> &ids, const QString &playlistId, const QString &playlistName);

    // ---- queues, schedules and list views (database_queues.cpp) ----
    // Results are maps in lower camel case (QueueSettings, ScheduleRecord, QueueRow,
    // ActiveQueueRow, FolderStatisticsRow); a missing record is an empty map.

    // Every queue but the direct pseudo-queue 0, by id.
    QVariantList getQueues();
    QVariantMap getQueueSettings(int id);
    // Overwrites all ten value columns from the map (a missing key writes its empty value).
    bool saveQueue(int id, const QVariantMap &settings);
    bool createQueue(const QString &name);
    // Deletes a queue and moves its tasks to queue 1, in one transaction. The fixed queues 0
    // and 1 are refused.
    bool deleteQueue(int id);

    QVariantList getSchedules();
    QVariantMap getSchedule(int id);
    void saveSchedule(int id, const QVariantMap &settings);
    void createSchedule(const QVariantMap &settings);
    void deleteSchedule(int id);
    void toggleSchedule(int id, bool enabled);
    void updateScheduleLastRun(int id, const QString &lastRun);

    // Completed tasks of the queues, newest completion first; limit > 0 applies limit and offset.
    QVariantList loadCompletedQueue(int limit, int offset);
    // Unfinished tasks of the queues by queue order, then id; limit > 0 caps the rows.
    QVariantList loadActiveQueue(int limit);
    // Id and file name of the unfinished tasks of the queues that have no playlist group, by
    // queue order, then id: the rows loadActiveQueue(-1) gives with an empty "playlistName".
    QList<QPair<qint64, QString>> loadUngroupedActiveQueueNames();
    // Task counts per save-folder display name, ordered by name.
    QVariantList getFolderStatistics();
    QStringList getUniqueSavePaths(bool *ok = nullptr);

    // ---- queue rows in bulk (database_queuerows.cpp) ----
    // Every read of the queues' rows (this part, loadActiveQueue, loadCompletedQueue and the
    // queue id lists) answers with the rows that wait to be written in place of the table's:
    // a task whose row waits shows and runs like any other.

    // An unfinished task of the queues, with only what a pass of the queue runner weighs.
    struct QueuePassRow {
        qint64 id = 0;
        QString playlistName;
        int queueOrder = 0;
        int status = 0;
    };
    // The unfinished tasks of the queues (queue id above 0, status below 7), in no particular
    // order. Reads four columns only: nothing is unsealed.
    QList<QueuePassRow> loadQueuePassRows(bool *ok = nullptr);
    // An unfinished task of the queues as the queue page lists it.
    struct ActiveQueueRecord {
        qint64 id = 0;
        int queueOrder = 0;
        QString filename;
        qint64 totalBytes = 0;
        qint64 downloadedBytes = 0;
        int status = 0;
        QString savePath;
        QString playlistId;
        QString playlistName;
        QString url;
    };
    // The rows of loadActiveQueue(-1) (same order), as plain records.
    QList<ActiveQueueRecord> loadActiveQueueRecords();
    // The queue order a task put into the queue now takes to stand after every waiting one:
    // one more than the largest queue order of the unfinished tasks of the queues, 0 when there
    // is none (or the query failed, with `*ok` false).
    int nextQueueOrder(bool *ok = nullptr);
    // Takes the listed stored tasks off their queue: queue id 0, and an unfinished one Paused.
    // Returns the ids whose row exists. The caller holds the transaction.
    QList<qint64> takeStoredTasksOffQueues(const QList<qint64> &ids);

    // ---- searching the list's history (database_listsearch.cpp) ----
    // A search of the stored tasks, every status, by the description the list's pages filter
    // their rows with.
    struct HistorySearch {
        ListSearch search;
        qint64 belowId = 0;   // only ids below it; 0 or less: no bound
        int limit = 50;       // at most this many ids; 0 or less: no limit
    };
    struct HistoryMatches {
        QList<qint64> ids;    // highest id first
        bool complete = false; // no further match below the last id (or no id and none at all)
        bool ok = false;      // the query ran
    };
    // The file the connection works on; empty when this object owns no open connection.
    QString fileName() const;
    // Runs `search` over the database file `file` with a read-only connection of its own, opened
    // and closed on the calling thread: any thread may call it, also while the connection of the
    // Database object writes. Reads the rows newest first and stops at the limit.
    static HistoryMatches searchHistory(const QString &file, const HistorySearch &search);

private:
    // keepTorrentInfo on the connection `db`; with `replace`, saveTorrentInfo.
    static bool keepTorrentInfoOn(QSqlDatabase &db, qint64 id, const QByteArray &infoHash, const QByteArray &info,
                                  bool checkKept, bool replace);
    // ---- lifecycle and schema members ----

    // Asserts that the caller runs on the thread that owns the connection.
    void assertConnectionThread() const;
    bool ownsConnection() const;
    void releaseConnection();
    bool quarantineAndRestore(const QString &path);
    // The opening itself; open() wraps it to keep what went wrong.
    bool openFile();
    // Keeps why open() fails: what is wrong with the folder or the file on disk when something
    // is (a folder in the way, a read-only or full disk), else `cause`.
    void noteOpenError(const QString &cause);
    // True when the open connection can write the file; else keeps why not (noteOpenError).
    bool connectionWritable();
    // True when the open file's stored schema is newer than this build's (then closed, unwritten).
    bool refuseNewerSchema();
    // Closes the main connection without SQLite's checkpoint on close, so a damaged file and
    // its write-ahead log are left exactly as they were.
    void closeWithoutCheckpoint();
    bool runMigration(int number, const std::function<void(QSqlQuery &)> &body);
    // The same for a body that can fail: false from it rolls the migration back.
    bool runCheckedMigration(int number, const std::function<bool()> &body);
    void execMigrationStep(bool &ok, QSqlQuery &query, const QString &statement);
    void migrateForeignKeys();
    // The migration that seals the cookie and header texts older versions stored in the clear,
    // then rewrites the file's old pages and the backup copy that still hold them.
    bool sealStoredSecrets();
    void insertFixedQueues();

    // Starts the worker that checkpoints the write-ahead log and writes the periodic backup on a
    // thread of its own (see database.cpp); stopped before the connection closes.
    void startWorker(const QString &path);
    void stopWorker();
    // True, with the copy's name, when a backup copy may be written now.
    bool backupCopyWanted(QString *backup) const;
    // One column (a fixed name of the table) of a task's torrent_metadata row; null without one.
    QVariant torrentMetadataColumn(qint64 id, const QString &column);

    // The process's default connection, driver "QSQLITE"; valid only while this object owns it.
    QSqlDatabase m_db;
    std::unique_ptr<StoreWorker> m_worker;
    OpenOutcome m_outcome = OpenOutcome::NotOpened;
    QString m_openError;
    // The answer of the health check started ahead, taken by open() for its file.
    struct AheadAnswer {
        bool taken = false;
        bool passed = false;
        QSqlError error;
    };
    AheadAnswer m_aheadCheck;
    // What a quarantine during the running open() did (NotOpened: no quarantine).
    OpenOutcome m_recovery = OpenOutcome::NotOpened;
    // The database file was there before the last open() (it was not made by it).
    bool m_fileWasThere = false;

    // ---- task-row, queue and list members ----
    // A task row as saveTask() writes it: the values of every column in the order of the
    // statement, and what the unfinished-name cache keeps of it.
    struct StoredRow {
        qint64 id = 0;
        int status = 0;
        QString folder;
        QString name;
        QVariantList values;
    };
    static StoredRow storedRowOf(const DownloadTask *task);
    // The stored values of the row of task `id`, in column order: the waiting row when there is
    // one, else the table's. False when neither exists.
    bool storedRowValues(qint64 id, QVariantList *values);
    // One INSERT OR REPLACE of the whole row.
    bool writeRowValues(const QVariantList &values, QSqlError *error);
    // Writes the row; a row its queue refuses is stored (and kept in `row`) as a direct download.
    bool writeStoredRow(StoredRow &row, QSqlError *error, bool logFailure);
    // Every waiting row was committed: the notice of a full disk may come again.
    void settleWaitingRows(int written);
    // Waiting rows were written inside the caller's transaction: settled when it commits.
    int m_waitingRowsInTransaction = 0;
    // Keeps `rows` waiting in memory (a waiting row of the same task is newer and wins) and arms
    // the retry; announces the cause when rows start to wait or it changes (rowsWaiting).
    void keepPending(const QList<StoredRow> &rows, const QSqlError &error);
    // Why a row that failed with `error` cannot be written, in words for the user.
    QString unwritableCause(const QSqlError &error) const;
    // Rows saveTask() could not write, by task id, written by writePendingRows().
    QHash<qint64, StoredRow> m_pendingRows;
    // The statements run for every download (a row written or read, a history row), prepared
    // once per open connection: parsing them anew took a large share of the store's time.
    enum class Statement {
        WriteTaskRow,
        UpdateTaskRow,
        UpdateTaskStatus,
        UpdateTaskUrl,
        UpdateTaskPlace,
        SaveRowPoint,
        ReleaseRowPoint,
        UndoRowPoint,
        ReadTaskRow,
        AddHistory,
        LargestTaskId,
        Count
    };
    // The statement ready to bind and run, or nullptr (its error in `error`, when given).
    QSqlQuery *prepared(Statement which, const QString &sql, QSqlError *error = nullptr);
    // Lets the prepared statements go; called before the connection closes.
    void dropPreparedStatements();
    std::array<std::unique_ptr<QSqlQuery>, size_t(Statement::Count)> m_prepared;
    // What the reads of the queues' rows weigh of a waiting row.
    struct WaitingRow {
        qint64 id = 0;
        qint64 queueId = 0;
        int status = 0;
        int queueOrder = 0;
        QString filename;
        QString savePath;
        qint64 totalBytes = 0;
        qint64 downloadedBytes = 0;
        QString completedAt;
        QString playlistId;
        QString playlistName;
        QString url;
        // In a queue and below Completed.
        bool unfinishedInQueue() const { return queueId > 0 && status < 7; }
    };
    QList<WaitingRow> waitingRows() const;
    // Lays the waiting rows over `rows` read from the table (the waiting ones are newer): the
    // table's row of a task whose row waits is left out, and each waiting row `take` accepts
    // comes in as `make` builds it. The caller sorts the result again when it has an order.
    template<typename Row, typename IdOf, typename Take, typename Make>
    void overlayWaitingRows(QList<Row> &rows, IdOf idOf, Take take, Make make) const
    {
        if (m_pendingRows.isEmpty())
            return;
        rows.removeIf([&](const Row &row) { return m_pendingRows.contains(idOf(row)); });
        for (const WaitingRow &waiting : waitingRows()) {
            if (take(waiting))
                rows.append(make(waiting));
        }
    }
    // The error of the commit that just failed, with SQLite's result code.
    QSqlError failedCommitError() const;
    // Rows written inside the transaction of beginTransaction(): lost again if it does not commit.
    QHash<qint64, StoredRow> m_rowsInTransaction;
    bool m_inTransaction = false;
    // The open transaction was begun with Sync::Deferred: the connection syncs again after it.
    bool m_deferredSync = false;
    // The open deferred transaction's commit syncs the log (syncAtCommit()).
    bool m_syncAtCommit = false;
    int m_deferredSyncBoundMs = kDeferredSyncBoundMs;
    quint64 m_commits = 0;
    quint64 m_syncedCommits = 0;
    bool m_diskSyncFull = true;
    static int countCommit(void *self);
    // Syncs the write-ahead log to the disk now, on this thread. False when that failed.
    bool syncLog();
    void setDiskSync(bool full);
    // The cause rowsWaiting() told, kept until every waiting row is written, and the primary
    // SQLite result code it was told for (a failure with the same code is not looked into again).
    QString m_waitingCause;
    int m_waitingCode = 0;
    // The refusal the cause was worded for.
    QSqlError m_waitingError;
    QTimer *m_retryTimer = nullptr;
    static constexpr int kPendingRetryMs = 5000;
    static constexpr int kSqliteFull = 13;
public:
    // Whether SQLite's error says the disk is full.
    static bool isDiskFull(const QSqlError &error);
private:
    // The save folder (cleaned) and the file name (cleaned as loadTask() cleans it) of every
    // stored unfinished task, by id, for unfinishedFileNamesInFolder(): read once, then kept by
    // saveTask() and deleteTask(); dropped (read again when asked) whenever a write it does not
    // follow may have changed the rows: a failed commit, a close or an open.
    std::optional<FolderNameIndex> m_unfinishedNames;
    // Reads the unfinished names when they are not in memory; false when the query failed.
    bool readUnfinishedNames();
    // A row was saved (written or waiting): its entry follows (an unfinished task in, a finished
    // one out).
    void noteWrittenTask(const StoredRow &row);
};
