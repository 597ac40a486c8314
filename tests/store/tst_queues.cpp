// Queues, stored schedules and the list views of the queue page, on a real database file.

#include "database.h"
#include "downloadtask.h"
#include "secretsealer.h"
#include "sqltestutil.h"

#include <QDir>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTest>

#include <memory>
#include <vector>

namespace {

using TaskPtr = std::unique_ptr<DownloadTask>;

TaskPtr makeTask(qint64 id, int status, qint64 queueId, const QString &savePath = QStringLiteral("/downloads"))
{
    auto task = std::make_unique<DownloadTask>();
    task->id = id;
    task->url = QStringLiteral("https://files.example/%1.bin").arg(id);
    task->filename = QStringLiteral("file%1.bin").arg(id);
    task->savePath = savePath;
    task->status = status;
    task->queueId = queueId;
    return task;
}



// Keeps the order of the rows, so one comparison of the result checks which rows a view returns
// and how it sorts them. A row without an id would show up as 0.
QList<qint64> idsOf(const QVariantList &rows)
{
    QList<qint64> ids;
    for (const QVariant &row : rows)
        ids.append(row.toMap().value(QStringLiteral("id")).toLongLong());
    return ids;
}

// QVariant equality converts between numeric types, so an int 1 equals true. A check of the type
// itself is needed wherever int and bool must not be mixed up. A missing key gives an invalid
// variant, whose type id matches none of the expected ones.
int typeOf(const QVariantMap &map, const char *key)
{
    return map.value(QLatin1String(key)).metaType().id();
}

} // namespace

using testutil::exec;
using testutil::scalar;

// Each test starts from a database file that init() has just created, and cleanup() removes it
// again, so tests share no rows and can run alone. Most tests save tasks through saveAll(), call
// one group of Database methods and compare the maps these return, with direct SQL for states that
// the API is not used to produce.
class QueuesTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void freshDatabaseQueues();
    void createQueue();
    void saveQueue();
    void deleteQueueMovesTasksToMainQueue();
    void deleteQueueRefusals();
    void deleteQueueWithoutForeignKey();
    void schedules();

    void completedQueuePaging();
    void completedQueueRowShape();
    void activeQueueOrdering();
    void folderStatistics();
    void uniqueSavePaths();

private:
    // Worked out anew at each call from the application's names and environment. init() and
    // cleanup() delete this folder with all its content, so it must never point at data that
    // somebody wants to keep.
    QString folder() const { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }
    // Takes the list by reference and leaves the tasks with the caller.
    void saveAll(const std::vector<TaskPtr> &tasks);

    // Owned by the fixture and replaced for each test. deleteQueueWithoutForeignKey() also
    // replaces it midway, to open a file it has written itself.
    std::unique_ptr<Database> m_db;
};

// The folder goes before the new Database opens, so open() finds no file and has to build the
// schema with its default queues. If the check of open() fails, Qt Test skips the test function.
void QueuesTest::init()
{
    resetDbKeyForTests();
    QDir(folder()).removeRecursively();
    m_db = std::make_unique<Database>();
    QVERIFY(m_db->open());
}

// The Database object is destroyed first, so that none is alive when its files are removed.
void QueuesTest::cleanup()
{
    m_db.reset();
    QDir(folder()).removeRecursively();
}

// Writes all tasks in one transaction. A failed check here marks the test as failed but returns
// only from this helper, so the calling test function still runs on.
void QueuesTest::saveAll(const std::vector<TaskPtr> &tasks)
{
    QVERIFY(m_db->beginTransaction());
    for (const TaskPtr &task : tasks)
        m_db->saveTask(task.get());
    QVERIFY(m_db->commitTransaction());
}

void QueuesTest::freshDatabaseQueues()
{
    // A new file lists exactly two queues, the main one with id 1 first, then the synchronization
    // one with id 2. Other tests depend on these ids and on this count.
    const QVariantList queues = m_db->getQueues();
    QCOMPARE(queues.size(), 2);
    const QVariantMap main = queues.at(0).toMap();
    const QVariantMap sync = queues.at(1).toMap();
    QCOMPARE(main.value(QStringLiteral("id")).toInt(), 1);
    QCOMPARE(main.value(QStringLiteral("name")).toString(), QStringLiteral("Main download queue"));
    QCOMPARE(main.value(QStringLiteral("isSync")).toBool(), false);
    QCOMPARE(sync.value(QStringLiteral("id")).toInt(), 2);
    QCOMPARE(sync.value(QStringLiteral("name")).toString(), QStringLiteral("Synchronization queue"));
    QCOMPARE(sync.value(QStringLiteral("isSync")).toBool(), true);

    // The same values stand as column defaults in the queues table that
    // deleteQueueWithoutForeignKey() creates by hand. A changed default has to be changed here
    // too.
    const QVariantMap expectedDefaults{
        {QStringLiteral("startTime"), QStringLiteral("08:30 AM")},
        {QStringLiteral("startEnabled"), false},
        {QStringLiteral("stopTime"), QStringLiteral("11:00 AM")},
        {QStringLiteral("stopEnabled"), false},
        {QStringLiteral("days"), QStringLiteral("Sun,Mon,Tue,Wed,Thu,Fri,Sat")},
        {QStringLiteral("retries"), 5},
        {QStringLiteral("postAction"), 0},
        {QStringLiteral("closeApp"), false},
    };
    for (auto it = expectedDefaults.cbegin(); it != expectedDefaults.cend(); ++it)
        QCOMPARE(main.value(it.key()), it.value());

    // The eight defaults above plus id, name and isSync make 11. The loop cannot notice a key that
    // was added to the map, but this count can.
    QCOMPARE(main.keys().size(), 11);
    QCOMPARE(typeOf(main, "id"), int(QMetaType::Int));
    QCOMPARE(typeOf(main, "isSync"), int(QMetaType::Bool));
    QCOMPARE(typeOf(main, "retries"), int(QMetaType::Int));
    QCOMPARE(typeOf(main, "days"), int(QMetaType::QString));

    // Queue 0 is not listed but can be read on its own; an unknown id gives an empty map.
    QCOMPARE(m_db->getQueueSettings(0).value(QStringLiteral("name")).toString(), QStringLiteral("(direct)"));
    // The single lookup and the list must build the same map for a queue, key by key.
    QCOMPARE(m_db->getQueueSettings(2), sync);
    QVERIFY(m_db->getQueueSettings(99).isEmpty());
}

void QueuesTest::createQueue()
{
    QVERIFY(m_db->createQueue(QStringLiteral("Night")));
    // Relies on getQueues() putting the newest queue last, after the two that a new file already
    // has.
    const QVariantMap night = m_db->getQueues().last().toMap();
    QCOMPARE(night.value(QStringLiteral("name")).toString(), QStringLiteral("Night"));
    QCOMPARE(night.value(QStringLiteral("isSync")).toBool(), false);
    QCOMPARE(night.value(QStringLiteral("retries")).toInt(), 5);

    // The expected warning has to be announced before the call that logs it, and the test fails if
    // it never comes. The pattern asks for UNIQUE, so a refusal for some other cause does not
    // pass.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Database\\] createQueue failed: .*UNIQUE")));
    QVERIFY(!m_db->createQueue(QStringLiteral("Night")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Database\\] createQueue failed:")));
    QVERIFY(!m_db->createQueue(QStringLiteral("Main download queue")));
    // Two default queues plus Night: neither refused call left a row behind.
    QCOMPARE(m_db->getQueues().size(), 3);
}

void QueuesTest::saveQueue()
{
    // Each value differs from what queue 1 holds in a new file, for example 9 retries instead of
    // 5. A column that saveQueue() forgot to write would therefore keep its default and fail the
    // comparison.
    const QVariantMap settings{
        {QStringLiteral("name"), QStringLiteral("Renamed")},
        {QStringLiteral("isSync"), true},
        {QStringLiteral("startTime"), QStringLiteral("01:15 AM")},
        {QStringLiteral("startEnabled"), true},
        {QStringLiteral("stopTime"), QStringLiteral("06:45 AM")},
        {QStringLiteral("stopEnabled"), true},
        {QStringLiteral("days"), QStringLiteral("Mon,Fri")},
        {QStringLiteral("retries"), 9},
        {QStringLiteral("postAction"), 2},
        {QStringLiteral("closeApp"), true},
    };
    QVERIFY(m_db->saveQueue(1, settings));
    // Saved and loaded maps use the same keys, so the whole result must equal the input plus the
    // id.
    QVariantMap expected = settings;
    expected.insert(QStringLiteral("id"), 1);
    QCOMPARE(m_db->getQueueSettings(1), expected);

    // A key missing from the map overwrites its column.
    QVariantMap withoutDays = settings;
    // The first save stored Mon,Fri, and the second one leaves an empty text in its place. A
    // caller that wants to change one setting must therefore pass the complete map, not just the
    // changed key.
    withoutDays.remove(QStringLiteral("days"));
    QVERIFY(m_db->saveQueue(1, withoutDays));
    QCOMPARE(m_db->getQueueSettings(1).value(QStringLiteral("days")).toString(), QString());

    // A map without a name fails (the name column is NOT NULL).
    QVariantMap withoutName = settings;
    withoutName.remove(QStringLiteral("name"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Database\\] saveQueue failed:")));
    QVERIFY(!m_db->saveQueue(1, withoutName));
    // The failed save left the row as it was, with the name from the first save.
    QCOMPARE(m_db->getQueueSettings(1).value(QStringLiteral("name")).toString(), QStringLiteral("Renamed"));

    // An unknown id changes nothing and is not an error.
    QVERIFY(m_db->saveQueue(99, settings));
    // Still the two default queues: saving under id 99 updates no row and does not insert one
    // either.
    QCOMPARE(m_db->getQueues().size(), 2);
}

void QueuesTest::deleteQueueMovesTasksToMainQueue()
{
    QVERIFY(m_db->createQueue(QStringLiteral("Temp")));
    // The id is read back from the list, where the new queue comes last.
    const int temp = m_db->getQueues().last().toMap().value(QStringLiteral("id")).toInt();
    std::vector<TaskPtr> tasks;
    for (qint64 id = 1; id <= 3; ++id)
        tasks.push_back(makeTask(id, DownloadTask::Queued, temp));
    // Tasks 4 and 5 sit in other queues and must stay there. They would reveal an update that
    // moves more than the tasks of the deleted queue.
    tasks.push_back(makeTask(4, DownloadTask::Queued, 2));
    tasks.push_back(makeTask(5, DownloadTask::Completed, 0));
    saveAll(tasks);

    QVERIFY(m_db->deleteQueue(temp));
    QVERIFY(m_db->getQueueSettings(temp).isEmpty());
    // Task metadata is keyed by column name, queue_id, while the queue maps use names such as
    // isSync.
    for (qint64 id = 1; id <= 3; ++id)
        QCOMPARE(m_db->loadTaskMetadata(id).value(QStringLiteral("queue_id")).toLongLong(), 1);
    QCOMPARE(m_db->loadTaskMetadata(4).value(QStringLiteral("queue_id")).toLongLong(), 2);
    QCOMPARE(m_db->loadTaskMetadata(5).value(QStringLiteral("queue_id")).toLongLong(), 0);

    // An id without a row: true, nothing changes.
    QVERIFY(m_db->deleteQueue(77));
    QCOMPARE(m_db->getQueues().size(), 2);
    // Exactly tasks 1 to 3 are in the main queue now, so deleting the absent id 77 moved nothing.
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM tasks WHERE queue_id = 1")).toInt(), 3);
}

void QueuesTest::deleteQueueRefusals()
{
    std::vector<TaskPtr> tasks;
    tasks.push_back(makeTask(1, DownloadTask::Queued, 0));
    tasks.push_back(makeTask(2, DownloadTask::Queued, 1));
    saveAll(tasks);

    // Queue 1 takes over the tasks of deleted queues, and queue 0 holds the direct downloads. Both
    // must survive a delete request, and each has one task here, so that a half-done delete would
    // show as a changed queue_id.
    for (int fixed : {0, 1}) {
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^\\[Database\\] deleteQueue: the fixed queue %1").arg(fixed)));
        QVERIFY(!m_db->deleteQueue(fixed));
        QVERIFY(!m_db->getQueueSettings(fixed).isEmpty());
    }
    QCOMPARE(m_db->loadTaskMetadata(1).value(QStringLiteral("queue_id")).toLongLong(), 0);
    QCOMPARE(m_db->loadTaskMetadata(2).value(QStringLiteral("queue_id")).toLongLong(), 1);

    // Inside another transaction the delete cannot begin its own and changes nothing.
    QVERIFY(m_db->beginTransaction());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Database\\] deleteQueue: could not begin transaction:")));
    QVERIFY(!m_db->deleteQueue(2));
    // The outer transaction must still be open and able to commit: the refused delete may not end
    // it or roll it back.
    QVERIFY(m_db->commitTransaction());
    // Looked up after the commit, so a delete that had slipped into the outer transaction would be
    // seen here.
    QVERIFY(!m_db->getQueueSettings(2).isEmpty());
}

void QueuesTest::deleteQueueWithoutForeignKey()
{
    // A database whose foreign-key rebuild was rolled back long ago: nothing moves the tasks of
    // a deleted queue but the delete's own update.
    m_db.reset();
    // The file that init() made already has the current schema, so it has to go before the
    // hand-written tables can be created.
    QDir(folder()).removeRecursively();
    // queue_id has no REFERENCES clause here, which is the point of this file. Tasks 1 and 2
    // belong to queue 5, the one to be deleted, and task 3 to queue 2 as a control.
    QVERIFY(testutil::runSql(
        QDir(folder()).filePath(QStringLiteral("downloads.db")),
        {QStringLiteral("CREATE TABLE tasks (id INTEGER PRIMARY KEY, url TEXT NOT NULL, filename TEXT NOT NULL, "
                        "save_path TEXT NOT NULL, status INTEGER NOT NULL DEFAULT 0, queue_id INTEGER DEFAULT 1)"),
         QStringLiteral("CREATE TABLE queues (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT UNIQUE NOT NULL, "
                        "is_sync INTEGER NOT NULL DEFAULT 0, start_time TEXT DEFAULT '08:30 AM', "
                        "start_enabled INTEGER NOT NULL DEFAULT 0, stop_time TEXT DEFAULT '11:00 AM', "
                        "stop_enabled INTEGER NOT NULL DEFAULT 0, days TEXT DEFAULT 'Sun,Mon,Tue,Wed,Thu,Fri,Sat', "
                        "retries INTEGER NOT NULL DEFAULT 5, post_action INTEGER NOT NULL DEFAULT 0, "
                        "close_app INTEGER NOT NULL DEFAULT 0)"),
         QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL DEFAULT 0)"),
         QStringLiteral("INSERT INTO schema_version VALUES (9)"),
         QStringLiteral("INSERT INTO queues (id, name) VALUES (5, 'Night')"),
         QStringLiteral("INSERT INTO tasks (id, url, filename, save_path, queue_id) VALUES "
                        "(1, 'u', 'a', '/d', 5), (2, 'u', 'b', '/d', 5), (3, 'u', 'c', '/d', 2)")}));
    m_db = std::make_unique<Database>();
    QVERIFY(m_db->open());
    // Checks the premise after open(), which may alter an older file. If a foreign key had been
    // added, the key could move the tasks and the test would prove nothing about the update in
    // deleteQueue().
    QVERIFY(scalar(QStringLiteral("SELECT COUNT(*) FROM pragma_foreign_key_list('tasks')")).toInt() == 0);

    QVERIFY(m_db->deleteQueue(5));
    QVERIFY(m_db->getQueueSettings(5).isEmpty());
    // Tasks 1 and 2 moved from queue 5 to 1, task 3 stayed in 2. The extra parentheses keep the
    // macro from splitting the braced list at its commas.
    QCOMPARE(testutil::column(QStringLiteral("SELECT queue_id FROM tasks ORDER BY id")), (QVariantList{1, 1, 2}));
}

void QueuesTest::schedules()
{
    QVERIFY(m_db->getSchedules().isEmpty());
    const QVariantMap morning{
        {QStringLiteral("name"), QStringLiteral("Morning")},
        {QStringLiteral("action"), QStringLiteral("start")},
        {QStringLiteral("triggerType"), QStringLiteral("daily")},
        {QStringLiteral("triggerTime"), QStringLiteral("07:00")},
        {QStringLiteral("triggerDays"), QStringLiteral("Mon,Tue")},
        {QStringLiteral("enabled"), true},
    };
    m_db->createSchedule(morning);
    QVariantMap evening = morning;
    evening.insert(QStringLiteral("name"), QStringLiteral("Evening"));
    evening.insert(QStringLiteral("action"), QStringLiteral("stop"));
    evening.insert(QStringLiteral("enabled"), false);
    m_db->createSchedule(evening);

    const QVariantList all = m_db->getSchedules();
    QCOMPARE(all.size(), 2);
    QVariantMap first = all.at(0).toMap();
    const int firstId = first.value(QStringLiteral("id")).toInt();
    const int secondId = all.at(1).toMap().value(QStringLiteral("id")).toInt();
    QVERIFY(firstId < secondId);
    QVariantMap expected = morning;
    expected.insert(QStringLiteral("id"), firstId);
    // lastRun is not part of the input; a schedule that has not run yet reports it as an empty
    // text.
    expected.insert(QStringLiteral("lastRun"), QString());
    QCOMPARE(first, expected);
    QCOMPARE(typeOf(first, "enabled"), int(QMetaType::Bool));
    QCOMPARE(m_db->getSchedule(secondId).value(QStringLiteral("enabled")).toBool(), false);

    // Set before the save below, whose map has no lastRun. The time must still be there
    // afterwards: unlike saveQueue(), saveSchedule() does not clear this value when its key is
    // missing.
    m_db->updateScheduleLastRun(firstId, QStringLiteral("2025-05-01T07:00:00"));
    QVariantMap changed = morning;
    changed.insert(QStringLiteral("triggerTime"), QStringLiteral("08:15"));
    changed.insert(QStringLiteral("enabled"), false);
    m_db->saveSchedule(firstId, changed);
    first = m_db->getSchedule(firstId);
    QCOMPARE(first.value(QStringLiteral("triggerTime")).toString(), QStringLiteral("08:15"));
    QCOMPARE(first.value(QStringLiteral("enabled")).toBool(), false);
    QCOMPARE(first.value(QStringLiteral("lastRun")).toString(), QStringLiteral("2025-05-01T07:00:00"));

    // The save above switched the schedule off, so reading true afterwards proves that the toggle
    // was stored.
    m_db->toggleSchedule(firstId, true);
    QCOMPARE(m_db->getSchedule(firstId).value(QStringLiteral("enabled")).toBool(), true);

    m_db->deleteSchedule(firstId);
    QVERIFY(m_db->getSchedule(firstId).isEmpty());
    QCOMPARE(idsOf(m_db->getSchedules()), QList<qint64>{secondId});

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Database\\] createSchedule failed:")));
    // An empty map is refused. Nothing is checked on the call itself, so the warning and the
    // unchanged count of one schedule are what show it.
    m_db->createSchedule({});
    QCOMPARE(m_db->getSchedules().size(), 1);
}

void QueuesTest::completedQueuePaging()
{
    // 25 completed queued tasks, completed one minute apart (id 1 oldest), plus rows that the
    // view must leave out or put last.
    std::vector<TaskPtr> tasks;
    const QDateTime base(QDate(2025, 2, 1), QTime(10, 0));
    for (qint64 id = 1; id <= 25; ++id) {
        // Odd ids go to queue 1 and even ids to queue 2, so the expected list is complete only if
        // the view covers both queues.
        TaskPtr task = makeTask(id, DownloadTask::Completed, id % 2 ? 1 : 2);
        task->completedAt = base.addSecs(60 * id);
        tasks.push_back(std::move(task));
    }
    TaskPtr emptyDate = makeTask(26, DownloadTask::Completed, 1); // completed_at ''
    emptyDate->completedAt = QDateTime();
    tasks.push_back(std::move(emptyDate));
    tasks.push_back(makeTask(27, DownloadTask::Completed, 1)); // completed_at set to NULL below
    TaskPtr direct = makeTask(28, DownloadTask::Completed, 0);
    // Newer than all others, so this direct download would come first if the view did not leave
    // out queue 0.
    direct->completedAt = base.addDays(1);
    tasks.push_back(std::move(direct));
    tasks.push_back(makeTask(29, DownloadTask::Failed, 1));
    tasks.push_back(makeTask(30, DownloadTask::Downloading, 1));
    saveAll(tasks);
    // Written by SQL so that the column holds a real NULL next to the empty text of task 26; the
    // view must cope with both.
    QVERIFY(exec(QStringLiteral("UPDATE tasks SET completed_at = NULL WHERE id = 27")));

    QList<qint64> newestFirst;
    for (qint64 id = 25; id >= 1; --id)
        newestFirst.append(id);
    newestFirst << 26 << 27;

    QCOMPARE(idsOf(m_db->loadCompletedQueue(0, 50)), newestFirst);
    // A limit of zero or less means no limit, and the offset is then ignored: with offset 5 the
    // list still starts at id 25.
    QCOMPARE(idsOf(m_db->loadCompletedQueue(-1, 5)), newestFirst);
    QCOMPARE(idsOf(m_db->loadCompletedQueue(10, 0)), newestFirst.mid(0, 10));
    QCOMPARE(idsOf(m_db->loadCompletedQueue(10, 10)), newestFirst.mid(10, 10));
    // 27 rows match, so the third page holds the last seven: ids 5 to 1, then 26 and 27.
    QCOMPARE(idsOf(m_db->loadCompletedQueue(10, 20)), newestFirst.mid(20));

    const QVariantList rows = m_db->loadCompletedQueue(0, 0);
    // Task 25 was completed 25 minutes after 10:00. The rows at index 25 and 26 are the two
    // without a date and show an empty text.
    QCOMPARE(rows.at(0).toMap().value(QStringLiteral("completedAt")).toString(), QStringLiteral("2025-02-01 10:25"));
    QCOMPARE(rows.at(25).toMap().value(QStringLiteral("completedAt")).toString(), QString());
    QCOMPARE(rows.at(26).toMap().value(QStringLiteral("completedAt")).toString(), QString());
}

void QueuesTest::completedQueueRowShape()
{
    TaskPtr task = makeTask(4, DownloadTask::Completed, 1, QStringLiteral("/home/u/Music"));
    task->filename = QStringLiteral("song.mp3");
    task->totalBytes = 1536;
    // Deliberately below the total: a completed row must report the full 1536 bytes as downloaded,
    // not this stored 12.
    task->downloadedBytes = 12;
    task->playlistId = QStringLiteral("pl");
    task->playlistName = QStringLiteral("Playlist");
    // The 59 seconds are cut off, not rounded up, so the row shows 23:05.
    task->completedAt = QDateTime(QDate(2025, 12, 31), QTime(23, 5, 59));
    TaskPtr unknownSize = makeTask(5, DownloadTask::Completed, 1, QString());
    unknownSize->totalBytes = -1;
    // The vector is filled by moves because a braced list would have to copy the unique_ptr
    // elements, which cannot be copied.
    saveAll([&] {
        std::vector<TaskPtr> list;
        list.push_back(std::move(task));
        list.push_back(std::move(unknownSize));
        return list;
    }());
    QVERIFY(exec(QStringLiteral("UPDATE tasks SET completed_at = 'not a date' WHERE id = 5")));

    const QVariantList rows = m_db->loadCompletedQueue(-1, 0);
    QCOMPARE(rows.size(), 2);
    QVariantMap row;
    QVariantMap odd;
    // Sorts the two rows by id rather than by position, so this test does not depend on where an
    // unreadable date is placed.
    for (const QVariant &value : rows)
        (value.toMap().value(QStringLiteral("id")).toLongLong() == 4 ? row : odd) = value.toMap();

    const QVariantMap expected{
        {QStringLiteral("id"), QVariant::fromValue<qint64>(4)},
        {QStringLiteral("name"), QStringLiteral("song.mp3")},
        {QStringLiteral("size"), DownloadTask::humanSize(1536)},
        {QStringLiteral("status"), QStringLiteral("Completed")},
        {QStringLiteral("progress"), 1.0},
        {QStringLiteral("isQueued"), false},
        {QStringLiteral("speed"), QString()},
        {QStringLiteral("eta"), QString()},
        {QStringLiteral("completedAt"), QStringLiteral("2025-12-31 23:05")},
        {QStringLiteral("filePath"), QStringLiteral("/home/u/Music/song.mp3")},
        {QStringLiteral("totalBytes"), QVariant::fromValue<qint64>(1536)},
        {QStringLiteral("downloadedBytes"), QVariant::fromValue<qint64>(1536)},
        {QStringLiteral("speedBps"), 0},
        {QStringLiteral("statusCode"), 7},
        {QStringLiteral("playlistId"), QStringLiteral("pl")},
        {QStringLiteral("playlistName"), QStringLiteral("Playlist")},
        {QStringLiteral("url"), QStringLiteral("https://files.example/4.bin")},
    };
    // Map keys come out sorted, so this catches missing and extra keys alike before the values are
    // compared.
    QCOMPARE(row.keys(), expected.keys());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        QVERIFY2(row.value(it.key()) == it.value(), qPrintable(it.key()));
        // Checked apart from the value, since equality alone would accept an int where a qint64 is
        // expected.
        QVERIFY2(row.value(it.key()).metaType() == it.value().metaType(), qPrintable(it.key()));
    }

    QCOMPARE(odd.value(QStringLiteral("size")).toString(), QStringLiteral("\u2014"));
    QCOMPARE(odd.value(QStringLiteral("totalBytes")).toLongLong(), -1);
    QCOMPARE(odd.value(QStringLiteral("completedAt")).toString(), QString());
    // With an empty save path the file name stands alone, without a leading slash.
    QCOMPARE(odd.value(QStringLiteral("filePath")).toString(), QStringLiteral("file5.bin"));
}

void QueuesTest::activeQueueOrdering()
{
    std::vector<TaskPtr> tasks;
    // Ties downloadedBytes to the id, so task 2 has 20 bytes and a row with another task's numbers
    // would be noticed.
    const auto add = [&](qint64 id, int status, qint64 queueId, int order) {
        TaskPtr task = makeTask(id, status, queueId);
        task->queueOrder = order;
        task->downloadedBytes = id * 10;
        task->totalBytes = 1000;
        tasks.push_back(std::move(task));
    };
    add(1, DownloadTask::Queued, 1, 2);
    add(2, DownloadTask::Paused, 2, 0);
    add(3, DownloadTask::Downloading, 1, 1);
    add(4, DownloadTask::Merging, 1, 1);  // same order as 3: by id
    add(5, DownloadTask::Queued, 1, 0);   // same order as 2
    add(6, DownloadTask::Failed, 1, 0);   // finished: left out
    add(7, DownloadTask::Cancelled, 1, 0);
    add(8, DownloadTask::Completed, 1, 0);
    add(9, DownloadTask::Queued, 0, 0);   // direct: left out
    saveAll(tasks);

    // Sorted by queue order across both queues, then by id: 2 and 5 have order 0, 3 and 4 have
    // order 1, and 1 has order 2.
    const QList<qint64> expected{2, 5, 3, 4, 1};
    QCOMPARE(idsOf(m_db->loadActiveQueue(-1)), expected);
    // As in the completed view, zero and negative limits both return all rows.
    QCOMPARE(idsOf(m_db->loadActiveQueue(0)), expected);
    QCOMPARE(idsOf(m_db->loadActiveQueue(2)), expected.mid(0, 2));

    const QVariantMap row = m_db->loadActiveQueue(1).first().toMap();
    const QVariantMap expectedRow{
        {QStringLiteral("id"), QVariant::fromValue<qint64>(2)},
        {QStringLiteral("name"), QStringLiteral("file2.bin")},
        {QStringLiteral("totalBytes"), QVariant::fromValue<qint64>(1000)},
        {QStringLiteral("downloadedBytes"), QVariant::fromValue<qint64>(20)},
        {QStringLiteral("statusCode"), int(DownloadTask::Paused)},
        {QStringLiteral("savePath"), QStringLiteral("/downloads")},
        {QStringLiteral("queueOrder"), 0},
        {QStringLiteral("playlistId"), QString()},
        {QStringLiteral("playlistName"), QString()},
        {QStringLiteral("url"), QStringLiteral("https://files.example/2.bin")},
    };
    QCOMPARE(row.keys(), expectedRow.keys());
    for (auto it = expectedRow.cbegin(); it != expectedRow.cend(); ++it) {
        QVERIFY2(row.value(it.key()) == it.value(), qPrintable(it.key()));
        QVERIFY2(row.value(it.key()).metaType() == it.value().metaType(), qPrintable(it.key()));
    }

    // The same rows without a playlist group, as id and name: a grouped task drops out, an
    // empty group name (stored as NULL or as '') does not.
    m_db->updateTaskPlaylistGroup({3}, QStringLiteral("series_course"), QStringLiteral("Course"));
    // QStringLiteral("") is empty but not null, while the QString() in the next call is null. The
    // two calls thus cover both kinds of empty group name.
    m_db->updateTaskPlaylist(4, QStringLiteral(""), QStringLiteral(""));
    m_db->updateTaskPlaylist(1, QString(), QString());
    // The order of the active view without task 3, the only one that is now in a group.
    const QList<QPair<qint64, QString>> ungrouped{
        {2, QStringLiteral("file2.bin")}, {5, QStringLiteral("file5.bin")}, {4, QStringLiteral("file4.bin")},
        {1, QStringLiteral("file1.bin")}};
    QCOMPARE(m_db->loadUngroupedActiveQueueNames(), ungrouped);
}

void QueuesTest::folderStatistics()
{
    std::vector<TaskPtr> tasks;
    // Folders are grouped by the last part of their path, so the three Videos tasks under two
    // parents share one row. Its numbers are 2 of 3, because the failed task counts only in the
    // total.
    tasks.push_back(makeTask(1, DownloadTask::Completed, 0, QStringLiteral("/home/a/Videos")));
    tasks.push_back(makeTask(2, DownloadTask::Failed, 0, QStringLiteral("/home/a/Videos")));
    tasks.push_back(makeTask(3, DownloadTask::Completed, 0, QStringLiteral("/mnt/b/Videos")));
    // Nothing follows the final slash, so the whole path serves as the name. The empty path of the
    // next task is listed as Default.
    tasks.push_back(makeTask(4, DownloadTask::Completed, 0, QStringLiteral("/srv/share/")));
    tasks.push_back(makeTask(5, DownloadTask::Queued, 0, QString()));
    tasks.push_back(makeTask(6, DownloadTask::Completed, 0, QStringLiteral("/x/alpha")));
    tasks.push_back(makeTask(7, DownloadTask::Completed, 0, QStringLiteral("/x/Zeta")));
    saveAll(tasks);

    QVariantList expected;
    const auto row = [&](const QString &name, int completed, int total) {
        expected.append(QVariantMap{{QStringLiteral("name"), name},
                                    {QStringLiteral("completed"), completed},
                                    {QStringLiteral("total"), total}});
    };
    // Ordered by name, case-sensitively: "/srv/share/" < "Default" < "Videos" < "Zeta" < "alpha".
    row(QStringLiteral("/srv/share/"), 1, 1);
    row(QStringLiteral("Default"), 0, 1);
    row(QStringLiteral("Videos"), 2, 3);
    row(QStringLiteral("Zeta"), 1, 1);
    row(QStringLiteral("alpha"), 1, 1);
    // Compares the lists as a whole, so the order of the rows counts as well as their numbers.
    QCOMPARE(m_db->getFolderStatistics(), expected);
}

void QueuesTest::uniqueSavePaths()
{
    QVERIFY(m_db->getUniqueSavePaths().isEmpty());
    std::vector<TaskPtr> tasks;
    tasks.push_back(makeTask(1, DownloadTask::Completed, 0, QStringLiteral("/a")));
    tasks.push_back(makeTask(2, DownloadTask::Queued, 1, QStringLiteral("/a")));
    tasks.push_back(makeTask(3, DownloadTask::Queued, 0, QStringLiteral("/b")));
    tasks.push_back(makeTask(4, DownloadTask::Queued, 0, QString()));
    saveAll(tasks);
    QStringList paths = m_db->getUniqueSavePaths();
    // Sorted here so that the test does not demand an order from getUniqueSavePaths(). The shared
    // /a appears once, and the empty path is kept as an entry of its own, sorting first.
    paths.sort();
    QCOMPARE(paths, (QStringList{QString(), QStringLiteral("/a"), QStringLiteral("/b")}));
}

// Runs the tests with a core application only, so no display is needed.
QTEST_GUILESS_MAIN(QueuesTest)
#include "tst_queues.moc"
