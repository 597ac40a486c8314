#pragma once

#include "taskmetadata.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <vector>

class Database;
class DownloadEngine;
class DownloadTask;
class QThread;
class QTimer;
class TaskListOwner;

// The list behind the HOME page, the counters and the progress windows: the ordered task ids,
// and for each a record from the live task, the list's cache or the stored row.
//
// Rows change only inside model notifications: a task announced by taskAdded waits in a pending
// list (not counted by rowCount) until the coalesced re-sort inserts it; a removed task leaves
// at once. Progress updates are folded into one dataChanged per row per 90 ms, state changes
// and additions into one re-sort per 90 ms, which says what changed with rowsInserted,
// rowsMoved and dataChanged. Only a chosen sort (sortBy) and new initial ids reset the model.
//
// The owner (database, seeding preference, removal, opening files) is the QObject parent when
// it implements TaskListOwner. Everything runs on the GUI thread.
class TaskListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        TaskIdRole = Qt::UserRole + 1, // 257
        NameRole,
        SizeRole,
        ProgressRole,
        SpeedRole,
        StatusRole, // 262
        TimeLeftRole,
        UrlRole,
        SavePathRole,
        DownloadedRole,
        TotalRole,
        SpeedLimitRole, // 268
        IsTorrentRole,
        SeedersRole,
        LeechersRole,
        UploadSpeedRole,
        UploadedRole,
        QueueIdRole, // 274
        // The record's status as a DownloadTask::Status number: what the pages' search and
        // filter test (ListSearch), as the stored history's search tests the stored status.
        StatusCodeRole, // 275
        // Why a failed or paused task stopped (TaskMetadata::reasonText).
        ReasonRole, // 276
    };

    // The category numbers of the counters and clears.
    enum Category { HomeCategory = 0, QueueCategory = 1, TorrentCategory = 2 };

    // Above this many cached records the next insert empties the cache.
    static constexpr int MetadataCacheLimit = 10000;
    // Finished tasks per page of loadMoreCompleted.
    static constexpr int CompletedPageSize = 50;
    // The coalescing window of updates and sorts.
    static constexpr int CoalesceIntervalMs = 90;
    // New rows landing in more separate places than this are shown by one reset of the list.
    static constexpr int MaxInsertRuns = 8;

    TaskListModel(DownloadEngine *engine, QObject *parent = nullptr);
    ~TaskListModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;
    Q_INVOKABLE int count() const;

    // Replaces the rows with `ids` (in this order, duplicates kept) and sorts at once. Tasks
    // waiting for the next sort are dropped with the old rows.
    Q_INVOKABLE void setInitialIds(const QList<qint64> &ids);
    // Inserts the next page of finished tasks from the database in their sorted places. True
    // when the page added at least one row; false (and no notification) otherwise. The HOME list asks again while
    // it stays at its end after a page that added rows.
    Q_INVOKABLE bool loadMoreCompleted();
    // Until the next setInitialIds, loadMoreCompleted adds nothing: the owner lists the first
    // rows itself shortly, and a page read before that would only be replaced.
    void holdPagesUntilListed() { pagesHeld = true; }
    // Sorts at once (a model reset) by "status", "name", "size", any other key by creation
    // date, or the default order for "" and "default".
    Q_INVOKABLE void sortBy(const QString &key, bool descending);

    // The record of a task: the live task, else the cached record, else the stored row (then
    // cached); the record with id 0 when no source knows the id.
    TaskMetadata getTaskMetadata(qint64 id) const;
    // Caches `record` under `id`, replacing an earlier one; the cache is emptied first when it
    // holds more than MetadataCacheLimit records.
    void cacheMetadata(qint64 id, const TaskMetadata &record) const;

    // ---- details, segments, actions and clears (tasklistmodel_actions.cpp) ----

    // The details map of a task; empty for a task no source knows.
    Q_INVOKABLE QVariantMap taskDetails(qint64 id) const;
    // One map per segment of a live task ("index", "start", "end", "downloaded", "total",
    // "progress"); empty for a task that is not live.
    Q_INVOKABLE QVariantList taskSegments(qint64 id) const;
    // Caches the record a details map or a stored-row map describes (either key spelling).
    Q_INVOKABLE void cacheMetadata(qint64 id, const QVariantMap &map);
    Q_INVOKABLE void pauseTask(qint64 id);
    Q_INVOKABLE void resumeTask(qint64 id);
    // Removes the task through the owner (files kept), or through the engine without one.
    Q_INVOKABLE void removeTask(qint64 id);
    // Per-task limit in KB/s of a live task (0: none; a negative limit counts as 0).
    Q_INVOKABLE void setTaskSpeedLimit(qint64 id, qint64 kbps);
    Q_INVOKABLE void openFile(qint64 id);
    Q_INVOKABLE void openFolder(qint64 id);
    // Pauses every live torrent that is not Paused, Failed or Cancelled (seeding ones too).
    Q_INVOKABLE void pauseAllTorrents();
    Q_INVOKABLE void clearCompleted();
    Q_INVOKABLE void clearError();
    // Removes the listed tasks of the chosen categories (none chosen: all three), only the
    // completed ones with `onlyCompleted`, only those whose creation time (else completion
    // time) lies in [fromMs, toMs] when a bound is 1 or more; files are kept.
    Q_INVOKABLE void clearCategories(bool clearHome, bool clearQueue, bool clearTorrent, bool onlyCompleted,
                                     qint64 fromMs = 0, qint64 toMs = 0);
    Q_INVOKABLE void clearErrorCategories(bool clearHome, bool clearQueue, bool clearTorrent);

    // ---- counters, window title and tray texts (tasklistmodel_counters.cpp) ----

    Q_INVOKABLE int completedCount(bool excludeTorrents = false) const;
    Q_INVOKABLE int activeCount(bool excludeTorrents = false) const;
    Q_INVOKABLE double activeAverageProgress(bool excludeTorrents = false) const;
    Q_INVOKABLE int pausedCount(bool excludeTorrents = false) const;
    Q_INVOKABLE double pausedAverageProgress(bool excludeTorrents = false) const;
    Q_INVOKABLE int torrentCount() const;
    Q_INVOKABLE int torrentActiveCount() const;
    Q_INVOKABLE int torrentPausedCount() const;
    Q_INVOKABLE int categoryActiveCount(int category) const;
    Q_INVOKABLE double categoryActiveProgress(int category) const;
    Q_INVOKABLE int categoryPausedCount(int category) const;
    Q_INVOKABLE double categoryPausedProgress(int category) const;
    Q_INVOKABLE QString getDynamicTitle(bool excludeTorrents = false) const;
    Q_INVOKABLE QString activeTorrentTooltip() const;
    Q_INVOKABLE qint64 activeDownloadingTorrentId() const;
    Q_INVOKABLE qint64 activeDownloadingTaskId() const;

    // ---- the history search (tasklistmodel_search.cpp) ----

    // Looks through the whole stored history, on a helper thread, for the direct downloads (no
    // torrent, no queue) whose name holds `text` (letter case ignored; empty: any name) and that
    // `filterMode` keeps (0 every status, 1 all but Completed, 2 Completed), tested as the HOME
    // page's filter tests its rows (ListSearch), a page at a time (CompletedPageSize matches,
    // newest first). The matches not listed yet join the list in their sorted places; nothing
    // else of the history is read into it. With `more`, the next page of the same search (older
    // than its pages so far); otherwise, or for another text or filter, the search starts from
    // the newest task. Returns the search's number; historySearchFinished(number, added,
    // complete) follows, once, from the event loop. The answer of a search that a newer one
    // replaced is dropped unseen.
    Q_INVOKABLE int searchHistory(const QString &text, int filterMode, bool more = false);

signals:
    // `added`: rows the page brought into the list; `complete`: no stored match is left
    // beyond the pages answered (or there is no database to search).
    void historySearchFinished(int serial, int added, bool complete);

public slots:
    void onTaskAdded(qint64 id);
    void onTaskRemoved(qint64 id);
    void onTaskStateChanged(qint64 id);

private slots:
    void onTaskUpdated(qint64 id);
    void flushPendingUpdates();
    void triggerCoalescedSort();

private:
    // The coalesced re-sort: pending rows inserted, rows moved into the sort order.
    void applySort();
    // Starts a coalescing timer that is not running, while the thread has an event loop.
    void arm(QTimer *timer);

    // What the walks over the whole list (counters, sorts, clears, paging offset) need of a
    // row's record, kept beside each row so that a walk reads arrays instead of looking every
    // record up again. Kept facts stay valid while the record they were taken from would still
    // be the answer: they are dropped whenever the record's cache entry is dropped or replaced,
    // but not by the cache's wholesale clear (the stored row they were read from is unchanged).
    // Records of live tasks are never kept: a walk reads the live task each time. Rows whose
    // task may be live are marked (a task becomes live with taskAdded; a signal for it drops
    // the kept facts, after which the next walk looks again), so that a walk looks up only
    // those in the engine.
    struct RowFacts {
        QString name;
        qint64 id = 0;
        qint64 downloadedBytes = 0;
        qint64 totalBytes = 0;
        qint64 queueId = 0;
        qint64 etaSeconds = -1;
        qint64 createdMs = 0;   // meaningful only with hasCreated
        qint64 completedMs = 0; // meaningful only with hasCompleted
        DisplayStatus status = DisplayStatus::Queued;
        bool isTorrent = false;
        bool hasCreated = false;
        bool hasCompleted = false;

        // A live task's dates as milliseconds since the epoch, converted again only when a
        // date changes: a local date's conversion asks the C library's time zone, which looks
        // at its file every time, and a walk reads every live task.
        struct EpochDate {
            QDateTime seen;
            qint64 ms = 0;
            // `date` in ms since the epoch (0 when invalid), converted only when it changed.
            qint64 of(const QDateTime &date)
            {
                if (seen != date) {
                    seen = date;
                    ms = date.isValid() ? date.toMSecsSinceEpoch() : 0;
                }
                return ms;
            }
        };
        struct EpochDates {
            EpochDate created;
            EpochDate completed;
        };

        static RowFacts of(const TaskMetadata &record);
        static RowFacts ofTask(const DownloadTask &task, EpochDates &dates);
    };

    // The part of the facts the counters read, small so that a walk over many rows stays in
    // the cache; it also holds the state of the kept facts.
    struct RowKey {
        enum Kind : quint8 { Home, Queue, Torrent, Elsewhere }; // Elsewhere: a queue id below 0
        qint64 downloadedBytes = 0;
        qint64 totalBytes = 0;
        DisplayStatus status = DisplayStatus::Queued;
        Kind kind = Home;
        bool known = false;     // the record's id is not 0
        bool valid = false;     // rowFacts[row] and this key are kept
        bool mayBeLive = false; // the row's task may be live in the engine

        static RowKey of(const RowFacts &facts);
        static RowKey ofTask(const DownloadTask &task);
        bool isTorrent() const { return kind == Torrent; }
        double ratio() const { return totalBytes > 0 ? double(downloadedBytes) / double(totalBytes) : 0.0; }
        // The counters' categories: 0 home, 1 queue, 2 torrent; any other number: none.
        bool inCategory(int category) const { return category >= Home && category <= Torrent && kind == category; }
    };

    // ---- owner and records ----
    TaskListOwner *owner() const;
    Database *database() const;
    // Completed torrents seed: the owner exists and allows it.
    bool torrentsSeed() const;
    DownloadTask *liveTask(qint64 id) const;
    // The stored row as a record (cached), or the record with id 0.
    TaskMetadata recordFromDatabase(qint64 id) const;
    // The record of a stored row (Database::loadTaskMetadata or loadListRows).
    static TaskMetadata recordOfRow(const QVariantMap &row);
    // The records of the rows whose facts are not kept (and that are neither live nor cached),
    // read at once into the cache, so that a sort does not read them one query each.
    void prefetchRecords() const;
    // Drops the id's cached record and the facts kept for its rows.
    void dropCachedRecord(qint64 id) const;
    void invalidateFacts(qint64 id) const;

    // The facts of row `row` (live task, kept facts, or a lookup that is then kept).
    const RowFacts &factsAt(qsizetype row, RowFacts &scratch) const;
    // The key of row `row`, the same way.
    const RowKey &keyAt(qsizetype row, RowFacts &scratchFacts, RowKey &scratchKey) const;
    // Calls fn(facts) for every row in order; fn returns false to stop the walk.
    template<typename Fn>
    void forEachRow(Fn fn) const
    {
        RowFacts scratch;
        const qsizetype n = rows.size();
        for (qsizetype row = 0; row < n; ++row) {
            if (!fn(factsAt(row, scratch)))
                return;
        }
    }
    // Calls fn(row, key) for every row in order; fn returns false to stop the walk.
    template<typename Fn>
    void forEachKey(Fn fn) const
    {
        RowFacts scratchFacts;
        RowKey scratchKey;
        const qsizetype n = rows.size();
        for (qsizetype row = 0; row < n; ++row) {
            if (!fn(row, keyAt(row, scratchFacts, scratchKey)))
                return;
        }
    }
    // The record id of row `row` (the facts' id).
    qint64 recordIdAt(qsizetype row) const;

    // ---- rows ----
    bool isRow(qint64 id) const { return rowMultiplicity.contains(id); }
    void appendRow(qint64 id);
    void removeRowAt(qsizetype row);
    void clearRows();
    // The reset around taking in the pending rows and sorting; `change` runs first inside it.
    template<typename Change>
    void resetAround(Change change);
    void sortRowsInPlace();
    // The sort order of the rows: position i is to hold the row now at order[i]. Fetches every
    // row's facts and keeps them beside the rows.
    std::vector<size_t> sortedOrder();
    // Brings every row to its sorted place with rowsMoved, each row that is out of order moved
    // once.
    void reorderByMoves();
    // reorderByMoves, then inserts `ids` where the sorted order puts them (one rowsInserted
    // per run of new rows that stand together).
    void insertAndReorder(const QList<qint64> &ids);
    // Moves the row at `from` to stand before the row now at `to` (rowsMoved).
    void moveRow(qsizetype from, qsizetype to);
    // One removal of the clears: through the owner, else through the engine.
    void removeForClear(qint64 id);
    // Removes every listed task (once) whose facts pred accepts, chosen before any removal;
    // then the tasks of `beyondRows` that are not rows (pages not loaded yet), by their records.
    template<typename Pred>
    void clearWhere(Pred pred, const QList<qint64> &beyondRows = {});
    // The clears' category rule: a torrent by `torrent`, a task with a queue id below 1 by
    // `home`, the rest by `queue`; none chosen means all three.
    static bool clearChoiceSelects(bool home, bool queue, bool torrent, const RowFacts &facts);
    // The stored failed tasks (empty without a database).
    QList<qint64> storedFailedIds() const;

    QPointer<DownloadEngine> engine;
    QList<qint64> rows;
    // Facts and keys kept for rows[i] (same length as rows), and the ids that have valid ones.
    mutable std::vector<RowFacts> rowFacts;
    mutable std::vector<RowKey> rowKeys;
    mutable QSet<qint64> factsKept;
    // How many times each id is a row (the initial ids may repeat one).
    QHash<qint64, int> rowMultiplicity;
    // Ids announced by taskAdded that the next reset takes in.
    QList<qint64> pendingRows;
    QSet<qint64> pendingSet;
    QString sortKey;
    bool sortDescending = false;
    mutable QHash<qint64, TaskMetadata> metadataCache;
    QSet<qint64> pendingUpdates;
    QTimer *updateTimer = nullptr;
    QTimer *sortTimer = nullptr;
    // The smallest finished id a page has reached: finished rows below it were listed as
    // unfinished and finished since, so the database's pages have not passed them yet.
    qint64 pagedFloor = 0;
    bool pagesHeld = false;
    mutable QHash<qint64, RowFacts::EpochDates> liveDates;

    // The history search: the running search's number, text, filter, the smallest id its pages
    // answered (0 before the first) and whether its matches are exhausted; the helper threads
    // still running (waited for when the list goes).
    void takeHistoryMatches(int serial, const QList<qint64> &ids, bool complete);
    int historySerial = 0;
    QString historyText;
    int historyFilter = 0;
    qint64 historyFloor = 0;
    bool historyComplete = false;
    QSet<QThread *> historyThreads;
};
