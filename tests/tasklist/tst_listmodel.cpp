// The list model itself: coalesced notifications, rows that change only inside notifications,
// the record lookup and the status words, the sorts, paging of finished tasks and the cache.
// A real engine and a real database; QAbstractItemModelTester watches every model.

#include "listowner.h"

#include "database.h"
#include "downloadengine.h"
#include "downloadtask.h"
#include "taskfiltermodel.h"
#include "tasklistmodel.h"
#include "testutil.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>
#include <QMutex>

#include <algorithm>
#include <memory>
#include <thread>

namespace {

// The pattern also catches files that SQLite keeps beside the database under the same name with a
// suffix. A missing folder gives an empty list, so the call does no harm before the first run.
void removeDatabaseFiles()
{
    const QDir folder(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    for (const QString &name : folder.entryList({QStringLiteral("downloads.db*")}, QDir::Files))
        QFile::remove(folder.filePath(name));
}

// Builds a list record without touching the database. Fields that are not passed keep the defaults
// of TaskMetadata, and without a date the record counts as undated, which the sort cases need.
TaskMetadata record(qint64 id, DisplayStatus status, const QString &name = QString(), qint64 total = 1000,
                    const QDateTime &created = QDateTime())
{
    TaskMetadata r;
    r.id = id;
    r.status = status;
    r.name = name.isEmpty() ? QStringLiteral("task-%1.bin").arg(id) : name;
    r.totalBytes = total;
    r.createdAt = created;
    return r;
}

// The base date of the sort cases, which add whole days to it.
const QDateTime kDay = QDateTime(QDate(2024, 5, 1), QTime(8, 0));

} // namespace

// Every case gets its own database, engine and model from init(), so ids can be reused from one
// case to the next. The cases call the model directly or emit the engine's signals by hand, then
// wait for timersIdle() before they look at rows and spies.
class TestListModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void updatesCoalesceIntoOneDataChanged();
    void speedLimitChangesOneRole();
    void addedTaskWaitsForTheResort();
    void scatteredNewRowsComeAsOneReset();
    void removedRowGoesAtOnce();
    void initialIdsKeepDuplicates();
    void recordPrecedence();
    void statusWords_data();
    void statusWords();
    void stoppedTorrentSaysWhatIsTrue_data();
    void stoppedTorrentSaysWhatIsTrue();
    void roles_data();
    void roles();
    void sorts_data();
    void sorts();
    void sortsAddedAndLiveRows();
    void pagingOverFinishedTasks();
    void pagingSkipsNoStoredTask();
    void pagingPastAListedPage();
    void pagingWithoutDatabase();
    void historySearch_data();
    void historySearch();
    void historySearchPages();
    void searchAnswersAlikeListedOrStored_data();
    void searchAnswersAlikeListedOrStored();
    void noTimerWithoutAnEventLoop();
    void cacheClearedAbove10000();
    void countersSurviveTheCacheClear();
    void countersFollowLiveTasks();

private:
    TaskListModel *model() const { return owner->model(); }
    DownloadEngine *engine() const { return owner->engine(); }
    void storeTask(qint64 id, int status, const QString &name = QString());
    DownloadTask *adopt(qint64 id);
    QList<qint64> rowIds() const;
    bool timersIdle() const;
    void storeSearchHistory();
    std::pair<int, bool> historyAnswer(QSignalSpy &spy, int serial);

    // Declared before the tester, so that it is destroyed after it: the tester watches the model
    // that the owner holds.
    std::unique_ptr<ListOwner> owner;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

void TestListModel::init()
{
    removeDatabaseFiles();
    owner = std::make_unique<ListOwner>();
    // When a check in init() fails, Qt Test does not run the case, so the cases can take an open
    // database for granted.
    QVERIFY(owner->databaseOpen());
    owner->createEngineAndModel();
    // The tester follows the model's signals through the whole case and fails it when a
    // notification does not match the rows, even where the case itself checks nothing.
    tester = std::make_unique<QAbstractItemModelTester>(model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
}

void TestListModel::cleanup()
{
    // The reverse of init(): the tester before its model, then the owner with the open database,
    // and the files only when nobody uses them any more.
    tester.reset();
    owner.reset();
    removeDatabaseFiles();
}

// Storing an id again replaces its row. The model is not told, which lets recordPrecedence()
// change a row behind the cache. The creation time comes from makeTask(), so a higher id is newer.
void TestListModel::storeTask(qint64 id, int status, const QString &name)
{
    owner->store(*makeTask(id, status, name));
}

// Turns a stored row into a live task of the engine. The row must exist first; a missing row or a
// refusal by the engine gives null. Callers then set fields on the returned task to imitate a
// running download, and must not use the pointer after releaseTask().
DownloadTask *TestListModel::adopt(qint64 id)
{
    DownloadTask *task = owner->database()->loadTask(id);
    if (!task || !engine()->adoptTask(task))
        return nullptr;
    return engine()->taskById(id);
}

// Reads the ids through data(), as a view would, so a duplicate row shows up twice and a pending
// row not at all.
QList<qint64> TestListModel::rowIds() const
{
    QList<qint64> ids;
    for (int row = 0; row < model()->rowCount(); ++row)
        ids << model()->data(model()->index(row), TaskListModel::TaskIdRole).toLongLong();
    return ids;
}

// Tells whether the model has delivered everything it had put off. This works because the model's
// timers are QTimer objects among its children; work delayed by any other means would go unnoticed
// here, and the waits built on it would end too early.
bool TestListModel::timersIdle() const
{
    for (const QTimer *timer : model()->findChildren<QTimer *>()) {
        if (timer->isActive())
            return false;
    }
    return true;
}

void TestListModel::updatesCoalesceIntoOneDataChanged()
{
    for (qint64 id = 1; id <= 3; ++id)
        storeTask(id, DownloadTask::Paused);
    model()->setInitialIds({3, 2, 1});
    // Lets the work started by the listing finish, so that the spies made below see only what the
    // case causes.
    QTRY_VERIFY_WITH_TIMEOUT(timersIdle(), testutil::kEventTimeoutMs);
    const int row = int(rowIds().indexOf(2));
    QVERIFY(row >= 0);

    QSignalSpy changed(model(), &QAbstractItemModel::dataChanged);
    QSignalSpy reset(model(), &QAbstractItemModel::modelReset);
    // The ten signals come without a turn of the event loop in between, so nothing may have been
    // sent at the next check, and afterwards one notification stands for all ten.
    for (int i = 0; i < 10; ++i)
        emit engine()->taskUpdated(2);
    QCOMPARE(changed.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, testutil::kEventTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(timersIdle(), testutil::kEventTimeoutMs);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed[0][0].value<QModelIndex>().row(), row);
    QCOMPARE(changed[0][1].value<QModelIndex>().row(), row);
    // An empty role list tells views that any role may have changed.
    QVERIFY(changed[0][2].value<QList<int>>().isEmpty());
    QCOMPARE(reset.count(), 0);

    // An update for an id that is not a row only drops its cached record.
    model()->cacheMetadata(99, record(99, DisplayStatus::Completed));
    QCOMPARE(model()->getTaskMetadata(99).id, 99);
    emit engine()->taskUpdated(99);
    // Id 0 is the answer for an unknown task. 99 is neither live nor stored, so only the cached
    // record could have answered, and the signal dropped it.
    QCOMPARE(model()->getTaskMetadata(99).id, 0);
    QVERIFY(timersIdle());
    QCOMPARE(changed.count(), 1);

    // Many rows reporting together (seeding torrents do): every row of each id once, a row
    // listed twice in both places, the others not.
    for (qint64 id = 4; id <= 30; ++id)
        storeTask(id, DownloadTask::Paused);
    // Gives 31 rows: ids 30 down to 1, and 7 a second time.
    QList<qint64> listed;
    for (qint64 id = 30; id >= 1; --id)
        listed << id;
    listed << 7;
    model()->setInitialIds(listed);
    QTRY_VERIFY_WITH_TIMEOUT(timersIdle(), testutil::kEventTimeoutMs);
    changed.clear();
    for (qint64 id = 5; id <= 20; ++id)
        emit engine()->taskUpdated(id);
    QTRY_VERIFY_WITH_TIMEOUT(timersIdle(), testutil::kEventTimeoutMs);
    QList<int> changedRows;
    // Ranges are spread out into single rows, so the comparison does not depend on how the model
    // splits them. A row reported twice would appear twice and fail it.
    for (const QList<QVariant> &signal : std::as_const(changed)) {
        for (int row = signal[0].value<QModelIndex>().row(); row <= signal[1].value<QModelIndex>().row(); ++row)
            changedRows << row;
    }
    std::sort(changedRows.begin(), changedRows.end());
    QList<int> expected;
    const QList<qint64> ids = rowIds();
    for (qsizetype row = 0; row < ids.size(); ++row) {
        if (ids[row] >= 5 && ids[row] <= 20)
            expected << int(row);
    }
    // Ids 5 to 20 are 16 tasks, and the second row of 7 makes 17.
    QCOMPARE(expected.size(), 17);
    QCOMPARE(changedRows, expected);
    // Neighbouring rows go out together: one notification per run of them, not one per row.
    qsizetype runs = 0;
    // A run starts at the first row and wherever a row does not follow its predecessor: rows 10,
    // 11, 12 and 20 would be two runs.
    for (qsizetype i = 0; i < expected.size(); ++i) {
        if (i == 0 || expected[i] != expected[i - 1] + 1)
            ++runs;
    }
    QVERIFY(runs <= 2);
    QCOMPARE(changed.count(), runs);
}

void TestListModel::speedLimitChangesOneRole()
{
    storeTask(1, DownloadTask::Paused);
    storeTask(2, DownloadTask::Paused);
    model()->setInitialIds({1, 2});
    // Only task 2 becomes live. Task 1 stays a stored row for the last check, where setting a
    // limit must do nothing.
    DownloadTask *task = adopt(2);
    QVERIFY(task);
    QTRY_VERIFY_WITH_TIMEOUT(timersIdle(), testutil::kEventTimeoutMs);
    const int row = int(rowIds().indexOf(2));

    QSignalSpy changed(model(), &QAbstractItemModel::dataChanged);
    model()->setTaskSpeedLimit(2, 512);
    // The list takes KB/s and the task holds bytes per second: 512 × 1024 = 524288.
    QCOMPARE(task->speedLimitBps.load(), qint64(524288));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed[0][0].value<QModelIndex>().row(), row);
    QCOMPARE(changed[0][1].value<QModelIndex>().row(), row);
    // Qt::UserRole is 256 and the model's roles start one above it, so 268 is the twelfth,
    // speedLimit. The literal pins the number itself, not just the enum name.
    QCOMPARE(changed[0][2].value<QList<int>>(), QList<int>{268});
    QCOMPARE(model()->data(model()->index(row), TaskListModel::SpeedLimitRole).toLongLong(), 512);

    // A limit that is not a whole number of KB/s shows truncated; a negative one removes it.
    task->speedLimitBps.store(1500);
    // 1500 / 1024 is about 1.46, which shows as 1.
    QCOMPARE(model()->data(model()->index(row), TaskListModel::SpeedLimitRole).toLongLong(), 1);
    model()->setTaskSpeedLimit(2, -5);
    QCOMPARE(task->speedLimitBps.load(), qint64(0));
    QCOMPARE(changed.count(), 2);

    // A task that is not live: nothing.
    model()->setTaskSpeedLimit(1, 512);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(model()->data(model()->index(int(rowIds().indexOf(1))), TaskListModel::SpeedLimitRole).toLongLong(), 0);
}

void TestListModel::addedTaskWaitsForTheResort()
{
    storeTask(1, DownloadTask::Completed);
    storeTask(2, DownloadTask::Paused);
    model()->setInitialIds({1, 2});
    QTRY_VERIFY_WITH_TIMEOUT(timersIdle(), testutil::kEventTimeoutMs);

    QSignalSpy inserted(model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(model(), &QAbstractItemModel::modelReset);
    QTemporaryDir dir;
    const qint64 id = engine()->addTask(QStringLiteral("http://127.0.0.1:9/new.bin"), QString(), dir.path(), false);
    // Ids 1 and 2 are taken by stored rows, so the engine has to number new tasks after them.
    QVERIFY(id > 2);
    // Announced twice (the controller's direct call as well): still one pending row.
    model()->onTaskAdded(id);
    // A fetch of a torrent file for the details is never listed.
    const qint64 fetch = engine()->addTask(QStringLiteral("http://127.0.0.1:9/x.torrent"), QString(), dir.path(),
                                           false, QString(), QString(), true);
    // Added and removed again before the reset: never shown.
    const qint64 gone = engine()->addTask(QStringLiteral("http://127.0.0.1:9/gone.bin"), QString(), dir.path(), false);
    // The removal comes while the row is still pending, so it has to take the id out of the
    // waiting batch as well as out of the rows.
    engine()->removeTask(gone, false);

    QSignalSpy moved(model(), &QAbstractItemModel::rowsMoved);
    // No event loop has run since the tasks were added, so both counts must still leave out the
    // pending row.
    QCOMPARE(model()->rowCount(), 2);
    QCOMPARE(model()->count(), 2);
    QVERIFY(!rowIds().contains(id));
    // One insertion, at the row's sorted place; nothing is moved or reset.
    QTRY_COMPARE_WITH_TIMEOUT(inserted.count(), 1, testutil::kEventTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(timersIdle(), testutil::kEventTimeoutMs);
    QCOMPARE(inserted.count(), 1);
    // Arguments 1 and 2 of rowsInserted are the first and last new row. Both are 0, as the new
    // task goes to the top.
    QCOMPARE(inserted[0][1].toInt(), 0);
    QCOMPARE(inserted[0][2].toInt(), 0);
    QCOMPARE(moved.count(), 0);
    QCOMPARE(reset.count(), 0);
    QCOMPARE(model()->rowCount(), 3);
    // Default order: running and queued first, then paused, then finished.
    QCOMPARE(rowIds(), (QList<qint64>{id, 2, 1}));
    QVERIFY(!rowIds().contains(fetch));
    QVERIFY(!rowIds().contains(gone));

    // A row that is already listed is not announced again.
    model()->onTaskAdded(1);
    // Checked without waiting: an id that is already listed must not even start a timer.
    QVERIFY(timersIdle());
}

// A batch of new rows that the sort puts between many listed ones (sorted by name) arrives as
// one reset, not one insertion per place; a batch that lands in one place stays one insertion.
void TestListModel::scatteredNewRowsComeAsOneReset()
{
    Database *db = owner->database();
    // One transaction for all ninety rows spares a commit for each.
    QVERIFY(db->beginTransaction());
    QList<qint64> listed;
    for (qint64 id = 1; id <= 40; ++id) {
        // The number is padded to three digits so that names sort in number order: name-001-a,
        // name-001-b, name-002-a and so on.
        storeTask(id, DownloadTask::Paused, QStringLiteral("name-%1-a.bin").arg(id, 3, 10, QLatin1Char('0')));
        listed << id;
    }
    // Id 41 becomes name-001-b and so belongs directly after id 1; each of the forty new rows has
    // a place of its own between two listed ones or at the end.
    for (qint64 id = 41; id <= 80; ++id)
        storeTask(id, DownloadTask::Paused, QStringLiteral("name-%1-b.bin").arg(id - 40, 3, 10, QLatin1Char('0')));
    for (qint64 id = 81; id <= 90; ++id)
        storeTask(id, DownloadTask::Paused, QStringLiteral("zz-%1.bin").arg(id));
    QVERIFY(db->commitTransaction());
    model()->setInitialIds(listed);
    model()->sortBy(QStringLiteral("name"), false);
    QTRY_VERIFY_WITH_TIMEOUT(timersIdle(), testutil::kEventTimeoutMs);

    QSignalSpy inserted(model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(model(), &QAbstractItemModel::modelReset);
    for (qint64 id = 41; id <= 80; ++id)
        model()->onTaskAdded(id);
    QTRY_VERIFY_WITH_TIMEOUT(timersIdle(), testutil::kEventTimeoutMs);
    // The sum rules out a reset that comes together with insertions; the next line says which of
    // the two it was.
    QCOMPARE(inserted.count() + reset.count(), 1);
    QCOMPARE(reset.count(), 1);
    const QList<qint64> ids = rowIds();
    QCOMPARE(ids.size(), 80);
    // Listed and new rows alternate: row 0 is id 1, row 1 is id 41, row 2 is id 2, and row 79 is
    // 39 + 41 = 80.
    for (qsizetype row = 0; row < 80; ++row)
        QCOMPARE(ids.at(row), row % 2 == 0 ? row / 2 + 1 : row / 2 + 41);

    // Ten more, all after the rest by name: one insertion at the end.
    inserted.clear();
    reset.clear();
    for (qint64 id = 81; id <= 90; ++id)
        model()->onTaskAdded(id);
    QTRY_VERIFY_WITH_TIMEOUT(timersIdle(), testutil::kEventTimeoutMs);
    QCOMPARE(reset.count(), 0);
    QCOMPARE(inserted.count(), 1);
    // Eighty rows were there before, so the ten new ones take rows 80 to 89.
    QCOMPARE(inserted[0][1].toInt(), 80);
    QCOMPARE(inserted[0][2].toInt(), 89);
}

void TestListModel::removedRowGoesAtOnce()
{
    for (qint64 id = 1; id <= 3; ++id)
        storeTask(id, DownloadTask::Paused);
    model()->setInitialIds({3, 2, 1});
    QTRY_VERIFY_WITH_TIMEOUT(timersIdle(), testutil::kEventTimeoutMs);

    QSignalSpy changed(model(), &QAbstractItemModel::dataChanged);
    QSignalSpy removed(model(), &QAbstractItemModel::rowsRemoved);
    // Leaves an update of task 2 pending when the task is removed. It must lapse with the row and
    // not reach whichever row moves into its place.
    emit engine()->taskUpdated(2);
    engine()->removeTask(2, false); // not live: only taskRemoved
    QCOMPARE(removed.count(), 1);
    // The rows are 3, 2, 1, so task 2 is at row 1. The count is checked without waiting, since a
    // removal is not put off.
    QCOMPARE(removed[0][1].toInt(), 1);
    QCOMPARE(removed[0][2].toInt(), 1);
    QCOMPARE(rowIds(), (QList<qint64>{3, 1}));
    QTRY_VERIFY_WITH_TIMEOUT(timersIdle(), testutil::kEventTimeoutMs);
    // Zero after the timers have run shows that the pending update was dropped and not just late.
    QCOMPARE(changed.count(), 0);
    // The controller's row went with it.
    QVERIFY(owner->database()->loadTaskMetadata(2).isEmpty());
}

void TestListModel::initialIdsKeepDuplicates()
{
    storeTask(1, DownloadTask::Completed);
    storeTask(2, DownloadTask::Completed);
    model()->setInitialIds({1, 2, 1});
    QCOMPARE(model()->rowCount(), 3);
    // All three rows are finished and sorted newest first, so task 2 leads and both rows of task 1
    // follow together.
    QCOMPARE(rowIds(), (QList<qint64>{2, 1, 1}));
    // A removal takes every row of the task.
    model()->onTaskRemoved(1);
    QCOMPARE(rowIds(), QList<qint64>{2});

    // Pending rows go with the rows they would have joined.
    QTemporaryDir dir;
    const qint64 id = engine()->addTask(QStringLiteral("http://127.0.0.1:9/a.bin"), QString(), dir.path(), false);
    // The new task is still waiting to be listed. Replacing the ids discards it, although the
    // engine goes on holding the task.
    model()->setInitialIds({2});
    QTRY_VERIFY_WITH_TIMEOUT(timersIdle(), testutil::kEventTimeoutMs);
    QCOMPARE(rowIds(), QList<qint64>{2});
    QVERIFY(!rowIds().contains(id));
    model()->setInitialIds({});
    QCOMPARE(model()->rowCount(), 0);
}

// Each source gets a file name of its own, so the name that comes back tells who answered: a live
// task first, then the cache, then the database.
void TestListModel::recordPrecedence()
{
    storeTask(1, DownloadTask::Paused, QStringLiteral("db.bin"));
    QCOMPARE(model()->getTaskMetadata(1).name, QStringLiteral("db.bin"));

    // A stored row is read once and then answered from the cache.
    storeTask(1, DownloadTask::Paused, QStringLiteral("db-changed.bin"));
    QCOMPARE(model()->getTaskMetadata(1).name, QStringLiteral("db.bin"));

    // A record given explicitly replaces the one that the earlier lookup had cached from the
    // database.
    model()->cacheMetadata(1, record(1, DisplayStatus::Failed, QStringLiteral("cache.bin")));
    QCOMPARE(model()->getTaskMetadata(1).name, QStringLiteral("cache.bin"));

    DownloadTask *task = adopt(1);
    QVERIFY(task);
    task->filename = QStringLiteral("live.bin");
    task->speedBps = 2048;
    // The live task wins and is read afresh on every call.
    QCOMPARE(model()->getTaskMetadata(1).name, QStringLiteral("live.bin"));
    QCOMPARE(model()->getTaskMetadata(1).speed, 2048.0);
    task->filename = QStringLiteral("live2.bin");
    QCOMPARE(model()->getTaskMetadata(1).name, QStringLiteral("live2.bin"));

    // Released without a signal: the cached record again, until a signal drops it.
    engine()->releaseTask(1);
    QCOMPARE(model()->getTaskMetadata(1).name, QStringLiteral("cache.bin"));
    // The signal drops the cached record. The owner's handler finds no live task and saves
    // nothing, so the next lookup reads the row that was stored second.
    emit engine()->taskStateChanged(1);
    const TaskMetadata stored = model()->getTaskMetadata(1);
    QCOMPARE(stored.name, QStringLiteral("db-changed.bin"));
    // Figures that mean something only for a running task come back neutral from a stored row:
    // speed 0, and -1 for both the time left and the merge percentage.
    QCOMPARE(stored.speed, 0.0);
    QCOMPARE(stored.etaSeconds, qint64(-1));
    QCOMPARE(stored.mergePercent, -1);
    QCOMPARE(stored.createdAt, makeTask(1, DownloadTask::Paused)->createdAt);

    // No source: the record with id 0, nothing cached.
    QCOMPARE(model()->getTaskMetadata(77).id, 0);
    storeTask(77, DownloadTask::Queued);
    // The miss just above was not remembered, otherwise this lookup would still answer with id 0.
    QCOMPARE(model()->getTaskMetadata(77).id, 77);

    // Without an owner the database is not asked.
    TaskListModel orphan(engine());
    QCOMPARE(orphan.getTaskMetadata(77).id, 0);
    // The tester from init() watches only the owner's model, so this one needs its own.
    QAbstractItemModelTester orphanTester(&orphan, QAbstractItemModelTester::FailureReportingMode::QtTest);
    orphan.setInitialIds({77});
    // A row without any record is still a row: it reads as Queued, with an empty name and no
    // progress.
    QCOMPARE(orphan.data(orphan.index(0), TaskListModel::StatusRole).toString(), QStringLiteral("Queued"));
    QCOMPARE(orphan.data(orphan.index(0), TaskListModel::NameRole).toString(), QString());
    QCOMPARE(orphan.data(orphan.index(0), TaskListModel::ProgressRole).toDouble(), 0.0);

    // Without an owner a completed torrent does not seed and shows its upload speed.
    TaskMetadata torrent = record(78, DisplayStatus::Completed);
    torrent.isTorrent = true;
    torrent.uploadSpeed = 2048;
    orphan.cacheMetadata(78, torrent);
    // Set to show that the orphan does not ask this owner. If it did, the upload text would be "NO
    // SEEDING", as statusWords() expects; here it stays 2048 / 1024 = 2.0 KB/s.
    owner->seedingDisabled = true;
    orphan.setInitialIds({78});
    QCOMPARE(orphan.data(orphan.index(0), TaskListModel::StatusRole).toString(), QStringLiteral("COMPLETED"));
    QCOMPARE(orphan.data(orphan.index(0), TaskListModel::UploadSpeedRole).toString(), QStringLiteral("2.0 KB/s"));
}

void TestListModel::statusWords_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("status"); // DownloadTask::Status, or the DisplayStatus of a cached record
    QTest::addColumn<bool>("torrent");
    QTest::addColumn<qint64>("downloaded");
    QTest::addColumn<QString>("expected");

    // Both lists are indexed by DownloadTask::Status, 0 to 9. Torrents fold several states into
    // one word: 7 is Completed here and SEEDING there, while 8 and 9 both read PAUSED.
    const QStringList ordinary{QStringLiteral("Queued"),      QStringLiteral("Preparing"),
                               QStringLiteral("Downloading"), QStringLiteral("Paused"),
                               QStringLiteral("Reconnecting"), QStringLiteral("Resuming"),
                               QStringLiteral("Merging"),     QStringLiteral("Completed"),
                               QStringLiteral("Failed"),      QStringLiteral("Cancelled")};
    const QStringList torrent{QStringLiteral("READY"),  QStringLiteral("READY"),  QStringLiteral("DOWNLOADING"),
                              QStringLiteral("PAUSED"), QStringLiteral("READY"),  QStringLiteral("READY"),
                              QStringLiteral("READY"),  QStringLiteral("SEEDING"), QStringLiteral("PAUSED"),
                              QStringLiteral("PAUSED")};
    // The same rows run for a live task and for a stored one, so the two ways to a record cannot
    // drift apart in their words.
    for (const char *source : {"live", "database"}) {
        for (int s = 0; s <= 9; ++s) {
            QTest::addRow("%s %d", source, s) << QString::fromLatin1(source) << s << false << qint64(10) << ordinary[s];
            QTest::addRow("%s torrent %d", source, s)
                << QString::fromLatin1(source) << s << true << qint64(10) << torrent[s];
        }
        // Numbers outside the enum must read as paused, and for a torrent without data as
        // imported, instead of indexing past a table.
        for (int s : {42, -1}) {
            QTest::addRow("%s %d", source, s) << QString::fromLatin1(source) << s << false << qint64(10)
                                              << QStringLiteral("Paused");
            QTest::addRow("%s torrent %d", source, s)
                << QString::fromLatin1(source) << s << true << qint64(10) << QStringLiteral("PAUSED");
            QTest::addRow("%s torrent %d nothing downloaded", source, s)
                << QString::fromLatin1(source) << s << true << qint64(0) << QStringLiteral("IMPORTED");
        }
        for (int s : {DownloadTask::Paused, DownloadTask::Failed, DownloadTask::Cancelled})
            QTest::addRow("%s torrent %d nothing downloaded", source, s)
                << QString::fromLatin1(source) << s << true << qint64(0) << QStringLiteral("IMPORTED");
    }
    // A cached record holds the list's own numbers: 7 is Resuming there.
    QTest::newRow("cache 7") << QStringLiteral("cache") << 7 << false << qint64(10) << QStringLiteral("Resuming");
    // The same number means different things by source: 3 is Completed in a cached record but
    // Paused in a task.
    QTest::newRow("cache 3") << QStringLiteral("cache") << 3 << false << qint64(10) << QStringLiteral("Completed");
    QTest::newRow("cache 42") << QStringLiteral("cache") << 42 << false << qint64(10) << QStringLiteral("Paused");
    // Differs from the live and stored rows with 42 and nothing downloaded, which read IMPORTED.
    QTest::newRow("cache torrent 42") << QStringLiteral("cache") << 42 << true << qint64(0)
                                      << QStringLiteral("PAUSED");
    QTest::newRow("cache torrent 3") << QStringLiteral("cache") << 3 << true << qint64(10)
                                     << QStringLiteral("SEEDING");
}

void TestListModel::statusWords()
{
    QFETCH(QString, source);
    QFETCH(int, status);
    QFETCH(bool, torrent);
    QFETCH(qint64, downloaded);
    QFETCH(QString, expected);

    if (source == QLatin1String("cache")) {
        TaskMetadata r = record(5, DisplayStatus(status));
        r.isTorrent = torrent;
        r.downloadedBytes = downloaded;
        model()->cacheMetadata(5, r);
    } else {
        // A live case is stored as paused and gets the status under test only after adoption,
        // directly on the task. A database case is stored with it.
        auto task = makeTask(5, source == QLatin1String("live") ? int(DownloadTask::Paused) : status);
        task->isTorrent = torrent;
        task->downloadedBytes = downloaded;
        task->uploadSpeedBps = 3072;
        owner->store(*task);
        if (source == QLatin1String("live")) {
            DownloadTask *live = adopt(5);
            QVERIFY(live);
            live->status = status;
            live->uploadSpeedBps = 3072;
        }
    }
    // Listed after the record is in place, so the row is first built from the source under test.
    model()->setInitialIds({5});
    const QModelIndex at = model()->index(0);
    QCOMPARE(model()->data(at, TaskListModel::StatusRole).toString(), expected);

    // A completed torrent while seeding is disabled: "COMPLETED" and no upload speed.
    const bool completedTorrent = torrent && expected == QLatin1String("SEEDING");
    // Changed without any signal: data() has to ask the owner at the time of the call, so the same
    // index answers differently right away.
    owner->seedingDisabled = true;
    QCOMPARE(model()->data(at, TaskListModel::StatusRole).toString(),
             completedTorrent ? QStringLiteral("COMPLETED") : expected);
    if (completedTorrent)
        QCOMPARE(model()->data(at, TaskListModel::UploadSpeedRole).toString(), QStringLiteral("NO SEEDING"));
    // Put back before the last check, since a completed torrent shows its speed only while seeding
    // is allowed. 3072 / 1024 gives 3.0 KB/s.
    owner->seedingDisabled = false;
    if (source == QLatin1String("live"))
        QCOMPARE(model()->data(at, TaskListModel::UploadSpeedRole).toString(), QStringLiteral("3.0 KB/s"));
}

// A live torrent: "IMPORTED" only while it surely holds no data, and peers only while it is
// connected. After "Deselect All" the wanted figures are 0 whatever the torrent holds.
void TestListModel::stoppedTorrentSaysWhatIsTrue_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QList<int>>("priorities");
    QTest::addColumn<qint64>("downloaded");
    QTest::addColumn<qint64>("uploaded");
    QTest::addColumn<QString>("word");
    QTest::addColumn<int>("peers"); // seeders and leechers shown, of 3 and 5 last reported

    const int paused = DownloadTask::Paused;
    QTest::newRow("fresh, no choice") << paused << QList<int>{} << qint64(0) << qint64(0) << "IMPORTED" << 0;
    QTest::newRow("fresh, all wanted") << paused << QList<int>{4, 4} << qint64(0) << qint64(0) << "IMPORTED" << 0;
    QTest::newRow("fresh, some wanted") << paused << QList<int>{4, 0} << qint64(0) << qint64(0) << "IMPORTED" << 0;
    QTest::newRow("every file skipped") << paused << QList<int>{0, 0} << qint64(0) << qint64(0) << "PAUSED" << 0;
    // Seven bytes uploaded prove that the torrent once held data, even though its downloaded
    // figure is 0.
    QTest::newRow("has uploaded") << paused << QList<int>{4, 4} << qint64(0) << qint64(7) << "PAUSED" << 0;
    QTest::newRow("has data") << paused << QList<int>{4, 4} << qint64(10) << qint64(0) << "PAUSED" << 0;
    QTest::newRow("failed, every file skipped")
        << int(DownloadTask::Failed) << QList<int>{0} << qint64(0) << qint64(0) << "PAUSED" << 0;
    QTest::newRow("queued") << int(DownloadTask::Queued) << QList<int>{} << qint64(10) << qint64(0) << "READY" << 0;
    QTest::newRow("downloading") << int(DownloadTask::Downloading) << QList<int>{0, 4} << qint64(0) << qint64(0)
                                 << "DOWNLOADING" << 1;
    QTest::newRow("seeding") << int(DownloadTask::Completed) << QList<int>{} << qint64(10) << qint64(0) << "SEEDING"
                             << 1;
}

// The peers column is a factor. The live task reports 3 seeders and 5 leechers, so 1 expects both
// figures and 0 expects none.
void TestListModel::stoppedTorrentSaysWhatIsTrue()
{
    QFETCH(int, status);
    QFETCH(QList<int>, priorities);
    QFETCH(qint64, downloaded);
    QFETCH(qint64, uploaded);
    QFETCH(QString, word);
    QFETCH(int, peers);

    auto task = makeTask(6, DownloadTask::Paused);
    task->isTorrent = true;
    owner->store(*task);
    DownloadTask *live = adopt(6);
    QVERIFY(live);
    // The fields are set after adoption, on the task itself, since the list reads a live task
    // afresh and needs no signal for them.
    live->status = status;
    live->filePriorities = priorities;
    live->downloadedBytes = downloaded;
    live->uploadedBytes = uploaded;
    live->seeders = 3;
    live->leechers = 5;
    model()->setInitialIds({6});
    const QModelIndex at = model()->index(0);
    QCOMPARE(model()->data(at, TaskListModel::StatusRole).toString(), word);
    QCOMPARE(model()->data(at, TaskListModel::SeedersRole).toInt(), 3 * peers);
    QCOMPARE(model()->data(at, TaskListModel::LeechersRole).toInt(), 5 * peers);
    // The details are a second way to the same figures and must hide the peers in the same cases
    // as the roles.
    const QVariantMap details = model()->taskDetails(6);
    QCOMPARE(details.value(QStringLiteral("seeders")).toInt(), 3 * peers);
    QCOMPARE(details.value(QStringLiteral("leechers")).toInt(), 5 * peers);
}

void TestListModel::roles_data()
{
    QTest::addColumn<int>("status"); // DownloadTask::Status of a live task
    QTest::addColumn<qint64>("downloaded");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<int>("mergePercent");
    QTest::addColumn<qint64>("eta");
    QTest::addColumn<double>("progress");
    QTest::addColumn<QString>("timeLeft");

    // 250 of 1000 bytes is 0.25, and 75 seconds reads as one minute and 15 seconds.
    QTest::newRow("downloading") << int(DownloadTask::Downloading) << qint64(250) << qint64(1000) << -1
                                 << qint64(75) << 0.25 << QStringLiteral("1m 15s");
    QTest::newRow("downloading, time unknown") << int(DownloadTask::Downloading) << qint64(250) << qint64(1000)
                                               << -1 << qint64(-1) << 0.25 << QString();
    QTest::newRow("paused keeps no time") << int(DownloadTask::Paused) << qint64(500) << qint64(1000) << -1
                                          << qint64(75) << 0.5 << QString();
    // While merging, the progress comes from the merge percentage and not from 900 of 1000 bytes,
    // and the time column shows that percentage in place of the 5 seconds.
    QTest::newRow("merging 42") << int(DownloadTask::Merging) << qint64(900) << qint64(1000) << 42 << qint64(5)
                                << 0.42 << QStringLiteral("42%");
    // -1 stands for no percentage: the progress falls back to 900 / 1000 and the time column stays
    // empty, although a time is set.
    QTest::newRow("merging unknown") << int(DownloadTask::Merging) << qint64(900) << qint64(1000) << -1
                                     << qint64(5) << 0.9 << QString();
    // A finished task is at 1.0 whatever its byte counts, here 0 of 0.
    QTest::newRow("completed") << int(DownloadTask::Completed) << qint64(0) << qint64(0) << -1 << qint64(-1)
                               << 1.0 << QString();
    // With a size of 0 or -1 there is nothing to divide by, so the progress stays 0 however much
    // has arrived.
    QTest::newRow("size 0") << int(DownloadTask::Downloading) << qint64(300) << qint64(0) << -1 << qint64(-1)
                            << 0.0 << QString();
    QTest::newRow("size unknown") << int(DownloadTask::Downloading) << qint64(300) << qint64(-1) << -1
                                  << qint64(-1) << 0.0 << QString();
    QTest::newRow("more than the size, not clamped") << int(DownloadTask::Downloading) << qint64(1500)
                                                     << qint64(1000) << -1 << qint64(-1) << 1.5 << QString();
}

void TestListModel::roles()
{
    QFETCH(int, status);
    QFETCH(qint64, downloaded);
    QFETCH(qint64, total);
    QFETCH(int, mergePercent);
    QFETCH(qint64, eta);
    QFETCH(double, progress);
    QFETCH(QString, timeLeft);

    // The queue, the peers and the uploaded bytes are set before storing and have to survive the
    // round trip through the database and the adoption; the fields that vary by row are set on the
    // live task.
    auto stored = makeTask(8, DownloadTask::Paused, QStringLiteral("movie.mkv"));
    stored->queueId = 2;
    stored->isTorrent = false;
    stored->seeders = 4;
    stored->leechers = 6;
    stored->uploadedBytes = 2048;
    owner->store(*stored);
    DownloadTask *task = adopt(8);
    QVERIFY(task);
    task->status = status;
    task->downloadedBytes = downloaded;
    task->totalBytes = total;
    task->mergePercent = mergePercent;
    task->etaSeconds = eta;
    task->speedBps = 1536;
    task->errorMessage = QStringLiteral("Not enough disk space");
    model()->setInitialIds({8});

    const QModelIndex at = model()->index(0);
    auto role = [&](int r) { return model()->data(at, r); };
    QCOMPARE(role(TaskListModel::ProgressRole).toDouble(), progress);
    QCOMPARE(role(TaskListModel::TimeLeftRole).toString(), timeLeft);
    QCOMPARE(role(TaskListModel::TaskIdRole).toLongLong(), 8);
    QCOMPARE(role(TaskListModel::NameRole).toString(), QStringLiteral("movie.mkv"));
    QCOMPARE(role(TaskListModel::SizeRole).toString(), DownloadTask::humanSize(total));
    // 1536 / 1024 = 1.5. The speed is shown in every row of the table, also for a paused or
    // completed task.
    QCOMPARE(role(TaskListModel::SpeedRole).toString(), QStringLiteral("1.5 KB/s"));
    QCOMPARE(role(TaskListModel::UrlRole).toString(), stored->url);
    QCOMPARE(role(TaskListModel::SavePathRole).toString(), stored->savePath);
    QCOMPARE(role(TaskListModel::DownloadedRole).toLongLong(), downloaded);
    QCOMPARE(role(TaskListModel::TotalRole).toLongLong(), total);
    QCOMPARE(role(TaskListModel::IsTorrentRole).toBool(), false);
    // The peers are hidden only for a torrent that is not connected. This task is no torrent, so
    // the stored 4 and 6 appear for every status.
    QCOMPARE(role(TaskListModel::SeedersRole).toInt(), 4);
    QCOMPARE(role(TaskListModel::LeechersRole).toInt(), 6);
    QCOMPARE(role(TaskListModel::UploadedRole).toLongLong(), 2048);
    QCOMPARE(role(TaskListModel::QueueIdRole).toLongLong(), 2);
    QCOMPARE(role(TaskListModel::StatusCodeRole).toInt(), status);
    // Why it stopped: told while it is paused (or failed), not while it runs or is done.
    QCOMPARE(role(TaskListModel::ReasonRole).toString(),
             status == DownloadTask::Paused ? QStringLiteral("Not enough disk space") : QString());
    // Outside its own roles the model answers nothing: not the standard display role, not the
    // number after its last role, and not a row past the end.
    QVERIFY(!role(Qt::DisplayRole).isValid());
    QVERIFY(!role(TaskListModel::ReasonRole + 1).isValid());
    QVERIFY(!model()->data(model()->index(1), TaskListModel::NameRole).isValid());

    const QHash<int, QByteArray> names = model()->roleNames();
    const QList<QByteArray> expected{"taskId",   "name",     "size",     "progress",   "speed",      "status",
                                     "timeLeft", "url",      "savePath", "downloaded", "total",      "speedLimit",
                                     "isTorrent", "seeders", "leechers", "uploadSpeed", "uploaded", "queueId",
                                     "statusCode", "reason"};
    QCOMPARE(names.size(), 20);
    // Names are checked against consecutive numbers from Qt::UserRole + 1, so a role put in the
    // middle would shift all that follow and fail here. New roles belong at the end.
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(names.value(Qt::UserRole + 1 + i), expected[i]);
}

void TestListModel::sorts_data()
{
    // The default order of the records below: 4 and 2 are queued or running, with the undated one
    // second; then the paused 3, the unknown status 42, the failed 5 and the completed 1.
    QTest::addColumn<QStringList>("steps"); // "key asc" / "key desc", applied in order
    QTest::addColumn<QList<qint64>>("expected");

    // Records (see sorts()): id, status, name, size, creation day
    //   1 Completed  beta.zip   300  day 1
    //   2 Downloading Alpha.iso 100  none
    //   3 Paused     gamma.pdf  200  day 3
    //   4 Queued     alpha.iso  100  day 2
    //   5 Failed     delta.mp4  500  none
    //   6 42         epsilon    50   day 5
    QTest::newRow("default") << QStringList() << QList<qint64>{4, 2, 3, 6, 5, 1};
    QTest::newRow("default ignores the direction") << QStringList{QStringLiteral("default desc")}
                                                    << QList<qint64>{4, 2, 3, 6, 5, 1};
    // The second step is a space and "asc", so the part before the space is an empty key. The name
    // sort before it shows that the default order really comes back.
    QTest::newRow("empty key is the default") << QStringList{QStringLiteral("name asc"), QStringLiteral(" asc")}
                                              << QList<qint64>{4, 2, 3, 6, 5, 1};
    // Letter case is ignored, so 4 and 2 tie and keep the places they had in the default order, 4
    // first.
    QTest::newRow("name") << QStringList{QStringLiteral("name asc")} << QList<qint64>{4, 2, 1, 5, 6, 3};
    // The tie stays 4 before 2. Descending is thus not the ascending list read backwards, which
    // would put 2 first.
    QTest::newRow("name descending") << QStringList{QStringLiteral("name desc")} << QList<qint64>{3, 6, 5, 1, 4, 2};
    QTest::newRow("size") << QStringList{QStringLiteral("size asc")} << QList<qint64>{6, 4, 2, 3, 1, 5};
    QTest::newRow("size descending") << QStringList{QStringLiteral("size desc")} << QList<qint64>{5, 1, 3, 4, 2, 6};
    // Sorted by the number of the list's status, where Completed is 3 and 42 comes last.
    QTest::newRow("status") << QStringList{QStringLiteral("status asc")} << QList<qint64>{4, 2, 3, 1, 5, 6};
    QTest::newRow("status descending") << QStringList{QStringLiteral("status desc")}
                                       << QList<qint64>{6, 5, 1, 3, 2, 4};
    // Undated records count as oldest: 2 and 5 lead here and end the descending list, each time in
    // the order they had before.
    QTest::newRow("date") << QStringList{QStringLiteral("date asc")} << QList<qint64>{2, 5, 1, 4, 3, 6};
    QTest::newRow("date descending, undated last") << QStringList{QStringLiteral("date desc")}
                                                   << QList<qint64>{6, 3, 4, 1, 2, 5};
    QTest::newRow("other key sorts by date") << QStringList{QStringLiteral("added desc")}
                                             << QList<qint64>{6, 3, 4, 1, 2, 5};
    // Equal keys keep the order the rows had: 2 before 4 after "status desc".
    QTest::newRow("stable") << QStringList{QStringLiteral("status desc"), QStringLiteral("size asc")}
                            << QList<qint64>{6, 2, 4, 3, 1, 5};
}

void TestListModel::sorts()
{
    QFETCH(QStringList, steps);
    QFETCH(QList<qint64>, expected);

    auto day = [](int n) { return kDay.addDays(n); };
    // The records go straight into the cache, so no rows need to be stored, and a status such as
    // 42 or a missing date can be set freely.
    model()->cacheMetadata(1, record(1, DisplayStatus::Completed, QStringLiteral("beta.zip"), 300, day(1)));
    model()->cacheMetadata(2, record(2, DisplayStatus::Downloading, QStringLiteral("Alpha.iso"), 100));
    model()->cacheMetadata(3, record(3, DisplayStatus::Paused, QStringLiteral("gamma.pdf"), 200, day(3)));
    model()->cacheMetadata(4, record(4, DisplayStatus::Queued, QStringLiteral("alpha.iso"), 100, day(2)));
    model()->cacheMetadata(5, record(5, DisplayStatus::Failed, QStringLiteral("delta.mp4"), 500));
    model()->cacheMetadata(6, record(6, DisplayStatus(42), QStringLiteral("epsilon"), 50, day(5)));
    model()->setInitialIds({1, 2, 3, 4, 5, 6});

    QSignalSpy reset(model(), &QAbstractItemModel::modelReset);
    for (const QString &step : std::as_const(steps)) {
        const QString key = step.section(QLatin1Char(' '), 0, 0);
        // A key without "desc" at the end of its step sorts ascending.
        model()->sortBy(key, step.endsWith(QLatin1String("desc")));
    }
    // Every call to sortBy() gives exactly one reset, also when it asks for the order already
    // shown. The spy was made after setInitialIds(), so the listing does not count.
    QCOMPARE(reset.count(), steps.size());
    QCOMPARE(rowIds(), expected);
}

void TestListModel::sortsAddedAndLiveRows()
{
    // A row taken in at the reset sorts with the rest; a live task sorts by its live state.
    storeTask(1, DownloadTask::Completed);
    storeTask(2, DownloadTask::Paused);
    storeTask(3, DownloadTask::Paused);
    model()->setInitialIds({1, 2, 3});
    // Paused before completed, and the newer task 3 before task 2.
    QCOMPARE(rowIds(), (QList<qint64>{3, 2, 1}));

    DownloadTask *task = adopt(2);
    QVERIFY(task);
    task->status = DownloadTask::Downloading;
    // The status was changed on the task itself, so the signal is what tells the list to sort
    // again. The owner also saves the task on it.
    emit engine()->taskStateChanged(2);
    storeTask(4, DownloadTask::Completed);
    model()->onTaskAdded(4);
    QSignalSpy reset(model(), &QAbstractItemModel::modelReset);
    QSignalSpy changed(model(), &QAbstractItemModel::dataChanged);
    QTRY_VERIFY_WITH_TIMEOUT(timersIdle(), testutil::kEventTimeoutMs);
    // Task 2 is now running and leads, 3 is paused, and the new task 4 takes its place among the
    // completed ones before the older 1.
    QCOMPARE(rowIds(), (QList<qint64>{2, 3, 4, 1}));
    // The row whose state changed is told so, once.
    QCOMPARE(changed.count(), 1);

    task->status = DownloadTask::Paused;
    emit engine()->taskStateChanged(2);
    // The timer is running after the signal, which shows that the row moves later and not inside
    // the call.
    QVERIFY(!timersIdle());
    QTRY_VERIFY_WITH_TIMEOUT(timersIdle(), testutil::kEventTimeoutMs);
    QCOMPARE(rowIds(), (QList<qint64>{3, 2, 4, 1}));
    // Counted since before the first re-sort: both changes of order and the insertion came without
    // a reset, so a view can keep its selection and scroll position.
    QCOMPARE(reset.count(), 0);
}

// There are 120 finished tasks in pages of fifty. The first page, 120 down to 71, is listed by
// hand together with five paused tasks, which makes 55 rows.
void TestListModel::pagingOverFinishedTasks()
{
    Database *db = owner->database();
    db->beginTransaction();
    for (qint64 id = 1; id <= 120; ++id)
        storeTask(id, DownloadTask::Completed);
    for (qint64 id = 121; id <= 125; ++id)
        storeTask(id, DownloadTask::Paused);
    QVERIFY(db->commitTransaction());
    // Held until the owner lists the first rows: no page before that.
    model()->holdPagesUntilListed();
    // Refused although finished tasks are stored: a page taken now would come before the rows that
    // the owner is about to list.
    QVERIFY(!model()->loadMoreCompleted());
    QCOMPARE(model()->rowCount(), 0);
    model()->setInitialIds(db->loadActiveIds(1000) + db->loadCompletedIds(50, 0));
    QCOMPARE(model()->rowCount(), 55);

    QSignalSpy reset(model(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(model(), &QAbstractItemModel::rowsInserted);
    QVERIFY(model()->loadMoreCompleted());
    QCOMPARE(inserted.count(), 1);
    // The second page brings 70 down to 21, which gives 55 + 50 rows and puts the border between
    // 21 and 20.
    QCOMPARE(model()->rowCount(), 105);
    QVERIFY(rowIds().contains(21));
    QVERIFY(!rowIds().contains(20));
    QVERIFY(model()->loadMoreCompleted());
    // The last page is short, 20 tasks. A short page still returns true, and only the next call,
    // which adds nothing, returns false.
    QCOMPARE(model()->rowCount(), 125);
    // At the end: nothing added, no notification.
    QVERIFY(!model()->loadMoreCompleted());
    QCOMPARE(inserted.count(), 2);
    QCOMPARE(reset.count(), 0);

    QList<qint64> ids = rowIds();
    std::sort(ids.begin(), ids.end());
    QList<qint64> all;
    for (qint64 id = 1; id <= 125; ++id)
        all << id;
    QCOMPARE(ids, all);
    // Finished rows come after the paused ones, newest first.
    QCOMPARE(rowIds().mid(0, 6), (QList<qint64>{125, 124, 123, 122, 121, 120}));
}

void TestListModel::pagingSkipsNoStoredTask()
{
    // Task 10 is listed as unfinished and finishes while the first page is shown: the next
    // pages must still bring every stored task, each once.
    Database *db = owner->database();
    db->beginTransaction();
    for (qint64 id = 1; id <= 120; ++id)
        storeTask(id, id == 10 ? DownloadTask::Paused : DownloadTask::Completed);
    QVERIFY(db->commitTransaction());
    // Task 10 is the only unfinished one, so there is one active row and the fifty newest finished
    // ones, 120 down to 71.
    model()->setInitialIds(db->loadActiveIds(1000) + db->loadCompletedIds(50, 0));
    QCOMPARE(model()->rowCount(), 51);

    storeTask(10, DownloadTask::Completed);
    emit engine()->taskStateChanged(10);
    QTRY_VERIFY_WITH_TIMEOUT(timersIdle(), testutil::kEventTimeoutMs);
    // Fifty from the page and task 10. An offset taken from this count would start the next page
    // at 51 and pass over task 70, which is at place 50.
    QCOMPARE(model()->completedCount(), 51);

    // A page that repeats listed tasks adds only the others.
    int pages = 0;
    while (model()->loadMoreCompleted())
        ++pages;
    // 69 tasks are missing: the first call adds the fifty from 70 to 21, the second the 19 that
    // are left beside the listed task 10.
    QCOMPARE(pages, 2);
    QList<qint64> ids = rowIds();
    std::sort(ids.begin(), ids.end());
    QList<qint64> all;
    for (qint64 id = 1; id <= 120; ++id)
        all << id;
    QCOMPARE(ids, all);
}

void TestListModel::pagingPastAListedPage()
{
    // Nothing was finished at start; sixty listed tasks finished since. The first page holds
    // only listed tasks, so the call goes on to the next one instead of stopping there.
    Database *db = owner->database();
    db->beginTransaction();
    for (qint64 id = 1; id <= 60; ++id)
        storeTask(id, DownloadTask::Paused);
    QVERIFY(db->commitTransaction());
    // The limit of 50 leaves out the ten oldest, so ids 11 to 60 are listed and 1 to 10 are only
    // stored.
    model()->setInitialIds(db->loadActiveIds(50));
    QCOMPARE(model()->rowCount(), 50);
    QCOMPARE(model()->completedCount(), 0);

    db->beginTransaction();
    for (qint64 id = 1; id <= 60; ++id)
        storeTask(id, DownloadTask::Completed);
    QVERIFY(db->commitTransaction());
    // Signals go out only for the listed ids. The other ten changed in the database without the
    // list hearing of it.
    for (qint64 id = 11; id <= 60; ++id)
        emit engine()->taskStateChanged(id);
    QTRY_VERIFY_WITH_TIMEOUT(timersIdle(), testutil::kEventTimeoutMs);

    QSignalSpy inserted(model(), &QAbstractItemModel::rowsInserted);
    QVERIFY(model()->loadMoreCompleted());
    // The first page is 60 down to 11, all listed already; the same call reads the next one and
    // inserts 10 down to 1 in one go.
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(model()->rowCount(), 60);
    QVERIFY(!model()->loadMoreCompleted());
    QCOMPARE(inserted.count(), 1);
}

void TestListModel::pagingWithoutDatabase()
{
    storeTask(1, DownloadTask::Completed);
    TaskListModel orphan(engine());
    QAbstractItemModelTester orphanTester(&orphan, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy reset(&orphan, &QAbstractItemModel::modelReset);
    // A finished task is stored, but a model without an owner has no database to ask, so it
    // reports that there is nothing more.
    QVERIFY(!orphan.loadMoreCompleted());
    QCOMPARE(reset.count(), 0);
    QCOMPARE(orphan.rowCount(), 0);
}

// The history behind the search cases: direct downloads of every kind, a torrent and a queue
// task that a HOME search leaves out, and a task listed because it is unfinished.
void TestListModel::storeSearchHistory()
{
    Database *db = owner->database();
    db->beginTransaction();
    storeTask(1, DownloadTask::Completed, QStringLiteral("Alpha.bin"));
    // A capital letter outside ASCII, for the searches that have to ignore case there as well.
    storeTask(2, DownloadTask::Completed, QStringLiteral("ÉCLAIR.mp4"));
    storeTask(3, DownloadTask::Failed, QStringLiteral("alpha-failed.bin"));
    storeTask(4, DownloadTask::Cancelled, QStringLiteral("alpha-cancelled.bin"));
    auto torrent = makeTask(5, DownloadTask::Completed, QStringLiteral("alpha-torrent"));
    torrent->isTorrent = true;
    owner->store(*torrent);
    auto queued = makeTask(6, DownloadTask::Completed, QStringLiteral("alpha-queued.bin"));
    queued->queueId = 1;
    owner->store(*queued);
    storeTask(7, DownloadTask::Paused, QStringLiteral("alpha-paused.bin"));
    // Sixty tasks, more than one search page of fifty, under a name that no other task shares.
    for (qint64 id = 100; id < 160; ++id)
        storeTask(id, DownloadTask::Completed, QStringLiteral("zeta-%1.bin").arg(id));
    QVERIFY(db->commitTransaction());
    // Listed as at start-up with no finished page: the unfinished task alone.
    model()->setInitialIds(db->loadActiveIds(1000));
    // A failed check here ends only this helper, so the callers look at currentTestFailed() before
    // they go on.
    QCOMPARE(rowIds(), (QList<qint64>{7}));
}

// Waits for the answer of search `serial`; the rows it added and whether it is complete.
std::pair<int, bool> TestListModel::historyAnswer(QSignalSpy &spy, int serial)
{
    // The counts -1 for no answer in time and -2 for the answer of another search cannot be real,
    // so a comparison with an expected pair fails and shows which of the two happened. The answer
    // is taken out of the spy, which leaves it empty for the next wait.
    if (!QTest::qWaitFor([&] { return !spy.isEmpty(); }, testutil::kEventTimeoutMs))
        return {-1, false};
    const QList<QVariant> answer = spy.takeFirst();
    if (answer.at(0).toInt() != serial)
        return {-2, false};
    return {answer.at(1).toInt(), answer.at(2).toBool()};
}

void TestListModel::historySearch_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("filter");
    QTest::addColumn<QList<qint64>>("joined");
    // The filter numbers are 0 for any status, 1 for all but Completed and 2 for Completed. The
    // torrent 5 and the queue task 6 match by name but do not belong to HOME, and 7 is listed
    // already.
    QTest::newRow("name, any status") << QStringLiteral("alpha") << 0 << QList<qint64>{1, 3, 4};
    // The full stop matters: "alpha-failed.bin" does not contain "alpha.b".
    QTest::newRow("letter case ignored") << QStringLiteral("ALPHA.B") << 0 << QList<qint64>{1};
    QTest::newRow("letter case beyond ASCII") << QStringLiteral("éclair") << 0 << QList<qint64>{2};
    QTest::newRow("all but Completed") << QStringLiteral("alpha") << 1 << QList<qint64>{3, 4};
    QTest::newRow("Completed") << QStringLiteral("alpha") << 2 << QList<qint64>{1};
    // An empty text matches every name. Task 7 passes the filter too, but it is a row already and
    // does not count as joined.
    QTest::newRow("filter alone") << QString() << 1 << QList<qint64>{3, 4};
    QTest::newRow("stored nowhere") << QStringLiteral("omega") << 0 << QList<qint64>{};
    QTest::newRow("an unfinished match is listed already") << QStringLiteral("paused") << 0 << QList<qint64>{};
}

void TestListModel::historySearch()
{
    QFETCH(QString, text);
    QFETCH(int, filter);
    QFETCH(QList<qint64>, joined);
    storeSearchHistory();
    if (QTest::currentTestFailed())
        return;
    QSignalSpy answers(model(), &TaskListModel::historySearchFinished);
    QSignalSpy reset(model(), &QAbstractItemModel::modelReset);
    const int serial = model()->searchHistory(text, filter);
    // The answer comes from the event loop, never inside the call.
    QVERIFY(answers.isEmpty());
    const auto [added, complete] = historyAnswer(answers, serial);
    QCOMPARE(added, int(joined.size()));
    QVERIFY(complete);
    QList<qint64> ids = rowIds();
    // Task 7 was listed before the search, so it is taken out to leave only what the search
    // brought.
    ids.removeOne(7);
    std::sort(ids.begin(), ids.end());
    QCOMPARE(ids, joined);
    // The matches join by insertion, so the rows that were shown stay as they are.
    QCOMPARE(reset.count(), 0);
    // Asking on past the last page reads nothing more.
    const int next = model()->searchHistory(text, filter, true);
    QCOMPARE(historyAnswer(answers, next), std::make_pair(0, true));
}

void TestListModel::historySearchPages()
{
    storeSearchHistory();
    if (QTest::currentTestFailed())
        return;
    QSignalSpy answers(model(), &TaskListModel::historySearchFinished);
    // Sixty matches: a page of fifty, newest first, then the rest.
    int serial = model()->searchHistory(QStringLiteral("zeta"), 0);
    // The first answer holds ids 159 down to 110, and false says that more matches are stored.
    QCOMPARE(historyAnswer(answers, serial), std::make_pair(50, false));
    // The fifty matches and task 7, which was listed from the start.
    QCOMPARE(model()->rowCount(), 51);
    QVERIFY(rowIds().contains(110));
    QVERIFY(!rowIds().contains(109));
    serial = model()->searchHistory(QStringLiteral("zeta"), 0, true);
    // Passing true goes on from where the last answer ended, with ids 109 down to 100.
    QCOMPARE(historyAnswer(answers, serial), std::make_pair(10, true));
    QCOMPARE(model()->rowCount(), 61);

    // Another text starts over from the newest task; "more" of a search not asked before too.
    serial = model()->searchHistory(QStringLiteral("alpha"), 0, true);
    QCOMPARE(historyAnswer(answers, serial), std::make_pair(3, true));

    // A search replaced before its answer: only the newer one answers.
    const int replaced = model()->searchHistory(QStringLiteral("zeta-1"), 2);
    serial = model()->searchHistory(QStringLiteral("clair"), 0);
    // Each call gets a number of its own, which lets a caller tell the answers apart.
    QVERIFY(replaced != serial);
    // If the replaced search still answered, its number would come first and historyAnswer() would
    // return -2.
    QCOMPARE(historyAnswer(answers, serial), std::make_pair(1, true));

    // The paged history is unaffected: the pages bring exactly the tasks not listed yet.
    while (model()->loadMoreCompleted()) {
    }
    // All 67 stored tasks: 7 under single ids and the sixty. The searches had brought 65 rows, so
    // the pages add the torrent 5 and the queue task 6.
    QCOMPARE(model()->rowCount(), 67);
}

// One search answers alike for a task that is listed (the HOME page's filter over the list's
// rows) and for one that is only stored (the history search, nothing listed): the same tasks,
// whatever their status.
void TestListModel::searchAnswersAlikeListedOrStored_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("filter");
    QTest::addColumn<int>("count");
    // Eleven statuses under two names make 22 tasks. One status in eleven is Completed, which
    // leaves 20 for the filter "all but Completed" and 2 for "Completed", and half of each with a
    // name.
    QTest::newRow("every direct download") << QString() << 0 << 22;
    QTest::newRow("name") << QStringLiteral("report") << 0 << 11;
    QTest::newRow("name, letter case") << QStringLiteral("ÉTÉ") << 0 << 11;
    QTest::newRow("all but Completed") << QString() << 1 << 20;
    QTest::newRow("name, all but Completed") << QStringLiteral("report") << 1 << 10;
    QTest::newRow("Completed") << QString() << 2 << 2;
    QTest::newRow("name, Completed") << QStringLiteral("report") << 2 << 1;
    QTest::newRow("nothing") << QStringLiteral("no such name") << 0 << 0;
}

void TestListModel::searchAnswersAlikeListedOrStored()
{
    QFETCH(QString, text);
    QFETCH(int, filter);
    QFETCH(int, count);
    // Every status the store knows and one it does not, under two names; a torrent and a
    // queue task of each name, which the HOME page never shows.
    Database *db = owner->database();
    QVERIFY(db->beginTransaction());
    QList<qint64> all;
    qint64 id = 0;
    // 0 to 9 are the known statuses; 12 is the one that the store does not know.
    for (const int status : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12}) {
        for (const QString &name : {QStringLiteral("report-%1.pdf"), QStringLiteral("été-%1.mp4")}) {
            ++id;
            storeTask(id, status, name.arg(id));
            all << id;
        }
    }
    auto torrent = makeTask(++id, DownloadTask::Completed, QStringLiteral("report-torrent"));
    torrent->isTorrent = true;
    owner->store(*torrent);
    all << id;
    auto queued = makeTask(++id, DownloadTask::Paused, QStringLiteral("report-queued.pdf"));
    queued->queueId = 1;
    owner->store(*queued);
    all << id;
    QVERIFY(db->commitTransaction());

    // Listed: every stored task is a row; the page's filter keeps its rows.
    model()->setInitialIds(all);
    // This is the filter that works on listed rows. Its ids are collected now, because the list is
    // emptied for the second half.
    TaskFilterModel page;
    page.setSource(model());
    page.setKind(TaskFilterModel::HomeTasks);
    page.setFilterMode(filter);
    page.setSearchText(text);
    QList<qint64> listed;
    for (int row = 0; row < page.rowCount(); ++row)
        listed << page.data(page.index(row), TaskListModel::TaskIdRole).toLongLong();

    // Stored: nothing listed; the history search's pages bring the matches.
    model()->setInitialIds({});
    QSignalSpy answers(model(), &TaskListModel::historySearchFinished);
    bool complete = false;
    // The first round asks anew and each later one for more, until an answer says that it is
    // complete.
    for (bool more = false; !complete; more = true) {
        const auto [added, done] = historyAnswer(answers, model()->searchHistory(text, filter, more));
        // Also ends the loop: a missing or foreign answer comes back as not complete and would
        // otherwise be asked for again and again.
        QVERIFY(added >= 0);
        complete = done;
    }
    QList<qint64> found = rowIds();

    std::sort(listed.begin(), listed.end());
    std::sort(found.begin(), found.end());
    QCOMPARE(listed.size(), count);
    // The count was checked on the listed side, so equal ids settle it for the search as well.
    QCOMPARE(found, listed);
}

namespace {
// The handler is installed for the whole process and can be called from several threads at once,
// so the list of messages is kept under a lock.
QMutex g_messagesMutex;
QStringList g_messages;
void keepMessage(QtMsgType, const QMessageLogContext &, const QString &text)
{
    const QMutexLocker lock(&g_messagesMutex);
    g_messages << text;
}
} // namespace

// As at quit, when the engine's last cancellations reach the list after the event loop has
// gone (a thread that QThread did not start has none either): the list starts no timer, which
// Qt would only warn of.
void TestListModel::noTimerWithoutAnEventLoop()
{
    g_messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepMessage);
    // The model is built inside the thread, so its timers belong to that thread, where no event
    // dispatcher exists. The calls are ones that start a timer elsewhere.
    std::thread noLoop([] {
        TaskListModel list(nullptr);
        list.setInitialIds({2});
        list.onTaskAdded(1);
        list.onTaskStateChanged(2);
    });
    // Joined before the handler is put back, so that a warning from the thread cannot miss it.
    noLoop.join();
    qInstallMessageHandler(previous);
    const QMutexLocker lock(&g_messagesMutex);
    // Qt names startTimer in its warning about a thread without an event dispatcher. Other
    // messages are let through, and all of them are printed on failure.
    QVERIFY2(g_messages.filter(QStringLiteral("startTimer")).isEmpty(), qPrintable(g_messages.join(u'\n')));
}

void TestListModel::cacheClearedAbove10000()
{
    for (qint64 id = 1; id <= 10001; ++id)
        model()->cacheMetadata(id, record(id, DisplayStatus::Completed));
    // 10001 records are still all there: the cache is emptied when a record arrives and it already
    // holds more than 10000, not when it reaches that number.
    QCOMPARE(model()->getTaskMetadata(1).id, 1);
    QCOMPARE(model()->getTaskMetadata(10001).id, 10001);
    // Replacing a record counts as an insert as well.
    model()->cacheMetadata(10002, record(10002, DisplayStatus::Failed));
    QCOMPARE(model()->getTaskMetadata(10002).id, 10002);
    // None of these ids is stored, so a record that left the cache cannot come back from the
    // database, and id 0 proves that it is gone.
    QCOMPARE(model()->getTaskMetadata(1).id, 0);
    QCOMPARE(model()->getTaskMetadata(10001).id, 0);
}

void TestListModel::countersSurviveTheCacheClear()
{
    // The listed rows keep their answers when the cache is emptied; the lookup then reads the
    // stored rows again.
    Database *db = owner->database();
    db->beginTransaction();
    for (qint64 id = 1; id <= 30; ++id) {
        // Every third id is paused, which gives 10 paused and 20 completed tasks.
        auto task = makeTask(id, id % 3 == 0 ? DownloadTask::Paused : DownloadTask::Completed);
        task->downloadedBytes = id % 3 == 0 ? 400 : 1000;
        // Odd ids go to queue 1 and even ones to 0, so the paused tasks in 0 are 6, 12, 18, 24 and
        // 30.
        task->queueId = id % 2;
        owner->store(*task);
    }
    QVERIFY(db->commitTransaction());
    QList<qint64> ids;
    for (qint64 id = 30; id >= 1; --id)
        ids << id;
    model()->setInitialIds(ids);
    const int completed = model()->completedCount();
    const int paused = model()->pausedCount();
    const int homePaused = model()->categoryPausedCount(0);
    const QString title = model()->getDynamicTitle();
    QCOMPARE(completed, 20);
    QCOMPARE(paused, 10);
    QCOMPARE(homePaused, 5);
    // 40% is the 400 of 1000 bytes of the paused tasks. With the completed tasks of queue 0
    // counted in, it would be 80%.
    QCOMPARE(title, QStringLiteral("Tovaro — HOME • 40%"));

    // 10002 records with ids that are not listed, enough to push the listed ones out of the cache.
    for (qint64 id = 1000; id <= 11001; ++id)
        model()->cacheMetadata(id, record(id, DisplayStatus::Completed));
    QCOMPARE(model()->getTaskMetadata(5).id, 5); // from the stored row again
    QCOMPARE(model()->completedCount(), completed);
    QCOMPARE(model()->pausedCount(), paused);
    QCOMPARE(model()->categoryPausedCount(0), homePaused);
    QCOMPARE(model()->getDynamicTitle(), title);
    QCOMPARE(model()->data(model()->index(0), TaskListModel::TaskIdRole).toLongLong(), 30);
}

void TestListModel::countersFollowLiveTasks()
{
    // A listed task that becomes live is read from the engine by every walk, without a
    // signal for each change; once it leaves the engine its stored record answers again.
    auto stored = makeTask(1, DownloadTask::Paused, QStringLiteral("movie.mkv"));
    stored->downloadedBytes = 400;
    owner->store(*stored);
    storeTask(2, DownloadTask::Completed);
    model()->setInitialIds({1, 2});
    QCOMPARE(model()->pausedCount(), 1);
    QCOMPARE(model()->getDynamicTitle(), QStringLiteral("Tovaro — HOME • 40%"));

    DownloadTask *task = adopt(1);
    QVERIFY(task);
    // Set without a signal, so the counters below are right only if they read the engine on each
    // call.
    task->status = DownloadTask::Downloading;
    QCOMPARE(model()->activeCount(), 1);
    QCOMPARE(model()->pausedCount(), 0);
    // While something downloads, the title names that task in place of the page; the percentage is
    // the stored 400 of 1000.
    QCOMPARE(model()->getDynamicTitle(), QStringLiteral("Downloading movie.mkv • 40%"));
    task->downloadedBytes = 800;
    QCOMPARE(model()->getDynamicTitle(), QStringLiteral("Downloading movie.mkv • 80%"));
    QCOMPARE(model()->activeDownloadingTaskId(), 1);
    QCOMPARE(model()->categoryActiveProgress(0), 0.8);

    engine()->releaseTask(1);
    // Releasing does not save the task, so the row still says paused with 400 bytes and the title
    // returns to 40%, not 80%.
    QCOMPARE(model()->activeCount(), 0);
    QCOMPARE(model()->pausedCount(), 1);
    QCOMPARE(model()->getDynamicTitle(), QStringLiteral("Tovaro — HOME • 40%"));
    // -1 means that no task is downloading.
    QCOMPARE(model()->activeDownloadingTaskId(), -1);
}

// Supplies main() with the application object that the timers and queued answers need. The class
// has Q_OBJECT in a .cpp file, so its moc output is included after it.
QTEST_MAIN(TestListModel)
#include "tst_listmodel.moc"
