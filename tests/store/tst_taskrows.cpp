// Task rows on a real database file: the full round trip of every stored field, sealed
// columns, stored values out of range, re-homing a row its queue refuses, the id lists and
// their paging, the bulk pause, deletion with history, and the row updates.

#include "database.h"
#include "downloadtask.h"
#include "secretsealer.h"
#include "sqltestutil.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <climits>
#include <limits>
#include <memory>

namespace {

using TaskPtr = std::unique_ptr<DownloadTask>;

// Builds an unsaved task whose link and file name come from its id: id 7 gives ".../7.bin" and
// "file7.bin". Different ids thus have different links, which lookups by link rely on. Queue 0 is
// the direct queue.
TaskPtr makeTask(qint64 id, int status = DownloadTask::Queued, qint64 queueId = 0)
{
    auto task = std::make_unique<DownloadTask>();
    task->id = id;
    task->url = QStringLiteral("https://files.example/%1.bin").arg(id);
    task->originalUrl = task->url;
    task->filename = QStringLiteral("file%1.bin").arg(id);
    task->savePath = QStringLiteral("/downloads");
    task->status = status;
    task->queueId = queueId;
    return task;
}



// Dates are stored in whole seconds. The fraction is cut and not rounded: 06:07:08.900 becomes
// 06:07:08.
QDateTime toSecond(const QDateTime &dateTime)
{
    return QDateTime::fromSecsSinceEpoch(dateTime.toSecsSinceEpoch());
}

} // namespace

using testutil::exec;
using testutil::scalar;

// Each case works on a new database file. Tasks are written and read through m_db, while exec(),
// scalar() and plain queries go to the tables directly, so a mistake made alike in saving and
// loading still shows.
class TaskRowsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void roundTripOfEveryStoredField();
    void nullAndTransientTasksAreNotSaved();
    void taskWithoutTextsAndDatesSaves();
    void storedSecretForms_data();
    void storedSecretForms();
    void outOfRangeStatus_data();
    void outOfRangeStatus();
    void taskRowMapTypes();
    void rejectedSaveIsRehomedToDirectQueue();
    void unreadableSecretsSurviveSaves();
    void settersDropUnreadableSecrets();
    void clearSecretsOfAnOlderVersionAreSealed();

    void nextTaskId();
    void idListsAndPaging();
    void listsTellFailureFromEmpty();
    void listRowsAreTheStoredRows();
    void unfinishedFileNamesInFolder();
    void storedNamesAreTheNamesOnDisk_data();
    void storedNamesAreTheNamesOnDisk();
    void findTaskIdByUrl_data();
    void findTaskIdByUrl();
    void pauseActiveTasks_data();
    void pauseActiveTasks();

    void deleteTaskRemovesItsHistory();
    void deleteTaskRefusedInsideTransaction();
    void addHistoryWithEmptyTexts();
    void rowsAreWrittenAndReadAcrossReopens();
    void savesRewriteOnlyTheIndexesThatChange_data();
    void savesRewriteOnlyTheIndexesThatChange();
    void rowUpdates();
    void rowUpdatesAreAllOrNothing();
    void aSaveFailingMidwayLeavesTheRowWhole();

private:
    // Holds the database and the key file. init() and cleanup() remove it with all its content, so
    // the tests need a data location of their own.
    QString folder() const { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }
    void saveAll(const std::vector<TaskPtr> &tasks);

    // When a case assigns a new Database, the new object is built before the old one is destroyed;
    // open() is called in the statement after that, when the old one is gone.
    std::unique_ptr<Database> m_db;
};

// The key is reset together with the folder because its file lies there: a key left over from the
// case before would no longer match any file.
void TaskRowsTest::init()
{
    resetDbKeyForTests();
    QDir(folder()).removeRecursively();
    m_db = std::make_unique<Database>();
    QVERIFY(m_db->open());
}

void TaskRowsTest::cleanup()
{
    // The store goes first, so its database is closed before the files are removed.
    m_db.reset();
    QDir(folder()).removeRecursively();
}

// One transaction for all rows makes large sets cheap, as it takes a single commit. A failing
// QVERIFY here returns from this helper only; the calling case is marked as failed but runs on.
void TaskRowsTest::saveAll(const std::vector<TaskPtr> &tasks)
{
    QVERIFY(m_db->beginTransaction());
    for (const TaskPtr &task : tasks)
        m_db->saveTask(task.get());
    QVERIFY(m_db->commitTransaction());
}

// Saves a task with its stored fields filled, loads it into a second object and compares field by
// field, then looks at the raw columns. A new stored field needs a line in both halves.
void TaskRowsTest::roundTripOfEveryStoredField()
{
    DownloadTask task;
    task.id = 7;
    task.url = QStringLiteral("https://cdn.example/v.mp4?sig=abc");
    task.originalUrl = QStringLiteral("https://video.example/watch?v=1");
    task.filename = QStringLiteral("Clip (1080p).mp4");
    task.savePath = QStringLiteral("/home/u/Downloads/Tovaro/Videos");
    task.cookies = QStringLiteral("sid=s3cr3t; pref=\u00e9t\u00e9");
    task.headersJson = QStringLiteral("{\"Referer\":\"https://video.example/\",\"__dm_quality\":\"1080p\"}");
    task.audioUrl = QStringLiteral("https://cdn.example/a.m4a");
    task.audioCodec = QStringLiteral("opus");
    task.isVideoDownload = true;
    task.tempVideoPath = QStringLiteral("/tmp/v.video");
    task.tempAudioPath = QStringLiteral("/tmp/v.audio");
    task.queueId = 2;
    task.queueOrder = 5;
    task.videoFormatId = QStringLiteral("1080p");
    task.audioFormatId = QStringLiteral("251");
    task.playlistId = QStringLiteral("PL42");
    task.playlistName = QStringLiteral("Series");
    // Both sizes need more than 32 bits. The second is 2^32 + 1, so a value cut to 32 bits on the
    // way would come back as 1.
    task.totalBytes = 5000000000LL;
    task.downloadedBytes = 4294967297LL;
    task.status = DownloadTask::Paused;
    task.errorMessage = QStringLiteral("Connection reset");
    task.isTorrent = true;
    task.seeders = 11;
    task.leechers = 3;
    task.uploadedBytes = 987654321012LL;
    task.resumeData = QStringLiteral("ZDQ6aW5mb2Vl");
    task.speedLimitBps = 262144;
    task.filePriorities = {4, 0, 7, 1};
    task.checkPending = true;
    // With 900 ms, rounding to the nearest second would give 06:07:09; the stored text checked
    // below ends in 08.
    task.createdAt = QDateTime(QDate(2024, 3, 5), QTime(6, 7, 8, 900));
    task.completedAt = QDateTime(QDate(2024, 3, 6), QTime(23, 59, 1, 5));
    // Fields kept in memory only.
    task.segmentCount = 3;
    // If such a field did reach the row, it would come back with the value set here and differ
    // from a fresh DownloadTask wherever that value is not the default.
    task.supportsRanges = false;
    task.httpValidator = QStringLiteral("\"etag\"");
    task.speedBps = 5.5;
    task.etaSeconds = 10;
    task.mergePercent = 50;
    task.audioPhase = true;
    task.uploadSpeedBps = 2;
    task.isQueueBackground = true;
    task.sequential = true;

    m_db->saveTask(&task);
    m_db->saveTask(&task); // replaces the row
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM tasks")).toInt(), 1);

    // loadTask() hands over a plain pointer that the caller has to delete, so it goes straight
    // into a TaskPtr. The missing parent checked below means that no other QObject deletes it as
    // well.
    const TaskPtr loaded(m_db->loadTask(7));
    QVERIFY(loaded);
    QCOMPARE(loaded->parent(), nullptr);
    QCOMPARE(loaded->id, task.id);
    QCOMPARE(loaded->url, task.url);
    QCOMPARE(loaded->originalUrl, task.originalUrl);
    QCOMPARE(loaded->filename, task.filename);
    QCOMPARE(loaded->savePath, task.savePath);
    QCOMPARE(loaded->cookies, task.cookies);
    QCOMPARE(loaded->headersJson, task.headersJson);
    QCOMPARE(loaded->audioUrl, task.audioUrl);
    QCOMPARE(loaded->audioCodec, task.audioCodec);
    QCOMPARE(loaded->isVideoDownload, true);
    QCOMPARE(loaded->tempVideoPath, task.tempVideoPath);
    QCOMPARE(loaded->tempAudioPath, task.tempAudioPath);
    QCOMPARE(loaded->queueId, task.queueId);
    QCOMPARE(loaded->queueOrder, task.queueOrder);
    QCOMPARE(loaded->videoFormatId, task.videoFormatId);
    QCOMPARE(loaded->audioFormatId, task.audioFormatId);
    QCOMPARE(loaded->playlistId, task.playlistId);
    QCOMPARE(loaded->playlistName, task.playlistName);
    QCOMPARE(loaded->totalBytes, task.totalBytes);
    QCOMPARE(loaded->downloadedBytes, task.downloadedBytes);
    QCOMPARE(loaded->status, task.status);
    QCOMPARE(loaded->errorMessage, task.errorMessage);
    QCOMPARE(loaded->isTorrent, true);
    QCOMPARE(loaded->seeders, task.seeders);
    QCOMPARE(loaded->leechers, task.leechers);
    QCOMPARE(loaded->uploadedBytes, task.uploadedBytes);
    QCOMPARE(loaded->resumeData, task.resumeData);
    QCOMPARE(loaded->speedLimitBps.load(), task.speedLimitBps.load());
    QCOMPARE(loaded->filePriorities, task.filePriorities);
    QCOMPARE(loaded->checkPending, true);
    QCOMPARE(loaded->createdAt, toSecond(task.createdAt));
    QCOMPARE(loaded->completedAt, toSecond(task.completedAt));
    // The fallbacks are filled when a sealed column could not be read; after a good read they stay
    // empty.
    QVERIFY(loaded->sealedCookiesFallback.isEmpty());
    QVERIFY(loaded->sealedHeadersFallback.isEmpty());
    // Memory-only fields come back with the record's defaults.
    const DownloadTask defaults;
    QCOMPARE(loaded->segmentCount, defaults.segmentCount);
    QCOMPARE(loaded->supportsRanges, defaults.supportsRanges);
    QCOMPARE(loaded->httpValidator, defaults.httpValidator);
    QCOMPARE(loaded->speedBps, defaults.speedBps);
    QCOMPARE(loaded->etaSeconds, defaults.etaSeconds);
    QCOMPARE(loaded->mergePercent, defaults.mergePercent);
    QCOMPARE(loaded->audioPhase, defaults.audioPhase);
    QCOMPARE(loaded->isQueueBackground, defaults.isQueueBackground);
    QCOMPARE(loaded->sequential, defaults.sequential);
    QVERIFY(loaded->segments.isEmpty());

    // The stored form: local ISO 8601 dates without zone, 0/1 booleans, sealed secrets.
    QSqlQuery row(testutil::connection());
    QVERIFY(row.exec(QStringLiteral(
        "SELECT created_at, completed_at, is_torrent, is_video_download, cookies, headers_json FROM tasks")));
    QVERIFY(row.next());
    QCOMPARE(row.value(0).toString(), QStringLiteral("2024-03-05T06:07:08"));
    QCOMPARE(row.value(1).toString(), QStringLiteral("2024-03-06T23:59:01"));
    QCOMPARE(row.value(2).toInt(), 1);
    QCOMPARE(row.value(3).toInt(), 1);
    // The loaded task shows plain cookies either way, so sealing can be seen only in the raw
    // column.
    QVERIFY(row.value(4).toString().startsWith(QStringLiteral("MACKEY2:")));
    QVERIFY(row.value(5).toString().startsWith(QStringLiteral("MACKEY2:")));
    // Guards against a text that carries the marker but still holds the clear value behind it.
    QVERIFY(!row.value(4).toString().contains(QStringLiteral("s3cr3t")));

    // Two saves of the same cookies store different texts.
    const QString first = row.value(4).toString();
    m_db->saveTask(&task);
    // Sealing takes a fresh IV each time. The stored texts can therefore not be compared to find
    // out whether the cookies changed.
    QVERIFY(scalar(QStringLiteral("SELECT cookies FROM tasks")).toString() != first);

    // A date held in UTC is stored as local text and loads as the same instant.
    task.createdAt = QDateTime::currentDateTimeUtc();
    m_db->saveTask(&task);
    const QString storedUtc = scalar(QStringLiteral("SELECT created_at FROM tasks")).toString();
    // A "Z" or a "+" offset would mean that the zone had been stored with the text.
    QVERIFY2(!storedUtc.endsWith(QLatin1Char('Z')) && !storedUtc.contains(QLatin1Char('+')), qPrintable(storedUtc));
    const TaskPtr again(m_db->loadTask(7));
    QVERIFY(again);
    // Seconds since the epoch do not depend on the time zone a QDateTime is held in, so the UTC
    // and the local form can be compared.
    QCOMPARE(again->createdAt.toSecsSinceEpoch(), task.createdAt.toSecsSinceEpoch());
}

// Neither a null pointer nor a task marked transientFetch leaves a row. For an id without a row,
// loadTask() returns null and loadTaskMetadata() an empty map.
void TaskRowsTest::nullAndTransientTasksAreNotSaved()
{
    m_db->saveTask(nullptr);
    TaskPtr task = makeTask(1);
    task->transientFetch = true;
    m_db->saveTask(task.get());
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM tasks")).toInt(), 0);
    QVERIFY(!m_db->loadTask(1));
    QVERIFY(m_db->loadTaskMetadata(1).isEmpty());
}

void TaskRowsTest::taskWithoutTextsAndDatesSaves()
{
    // Null texts in the NOT NULL columns and invalid dates: stored as empty texts.
    DownloadTask task;
    task.id = 3;
    task.createdAt = QDateTime();
    m_db->saveTask(&task);
    QSqlQuery row(testutil::connection());
    QVERIFY(row.exec(QStringLiteral("SELECT url, filename, save_path, created_at, completed_at, cookies FROM tasks")));
    QVERIFY(row.next());
    // The first five columns must hold an empty text and not NULL. Cookies, the sixth, may be
    // either, so it is just checked for being empty.
    for (int column = 0; column < 5; ++column) {
        QVERIFY2(!row.value(column).isNull(), qPrintable(QString::number(column)));
        QCOMPARE(row.value(column).toString(), QString());
    }
    QVERIFY(row.value(5).toString().isEmpty());

    const TaskPtr loaded(m_db->loadTask(3));
    QVERIFY(loaded);
    QVERIFY(loaded->url.isEmpty());
    QVERIFY(loaded->savePath.isEmpty());
    // Loading cleans the file name, so the empty stored name comes back as whatever
    // sanitizeFilename() makes of an empty text.
    QCOMPARE(loaded->filename, DownloadTask::sanitizeFilename(QString()));
    QVERIFY(!loaded->createdAt.isValid());
    QVERIFY(!loaded->completedAt.isValid());
    QVERIFY(loaded->cookies.isEmpty());
}

void TaskRowsTest::storedSecretForms_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("loaded");
    QTest::newRow("unsealed older text") << QStringLiteral("sid=plain; a=b") << QStringLiteral("sid=plain; a=b");
    QTest::newRow("retired MACKEY1") << QStringLiteral("MACKEY1:AAECAwQFBgcICQoLDA0ODw==") << QString();
    // The 16 bytes are used up by the IV, which leaves no ciphertext.
    QTest::newRow("MACKEY2 too short")
        << (QStringLiteral("MACKEY2:") + QString::fromLatin1(QByteArray(16, 'x').toBase64())) << QString();
}

// The row is saved first and its columns then overwritten by SQL, because saveTask() would seal
// the text. The task object and the metadata map are two ways to read a row, and both have to give
// the same result.
void TaskRowsTest::storedSecretForms()
{
    QFETCH(QString, stored);
    QFETCH(QString, loaded);
    TaskPtr task = makeTask(1);
    m_db->saveTask(task.get());
    QSqlQuery update(testutil::connection());
    QVERIFY(update.prepare(QStringLiteral("UPDATE tasks SET cookies = ?, headers_json = ? WHERE id = 1")));
    update.addBindValue(stored);
    update.addBindValue(stored);
    QVERIFY(update.exec());

    const TaskPtr fromRow(m_db->loadTask(1));
    QVERIFY(fromRow);
    QCOMPARE(fromRow->cookies, loaded);
    QCOMPARE(fromRow->headersJson, loaded);
    const QVariantMap map = m_db->loadTaskMetadata(1);
    QCOMPARE(map.value(QStringLiteral("cookies")).toString(), loaded);
    QCOMPARE(map.value(QStringLiteral("headers_json")).toString(), loaded);
}

// Valid states run from 0, Queued, to 9, Cancelled. The values -1 and 10 lie just outside, and an
// unknown number is loaded as Failed.
void TaskRowsTest::outOfRangeStatus_data()
{
    QTest::addColumn<qlonglong>("stored");
    QTest::addColumn<int>("loaded");
    QTest::newRow("42") << 42LL << int(DownloadTask::Failed);
    QTest::newRow("-1") << -1LL << int(DownloadTask::Failed);
    QTest::newRow("10") << 10LL << int(DownloadTask::Failed);
    // 2^32 cut to 32 bits would be 0 and pass for Queued, so the range has to be judged on the
    // full 64-bit value.
    QTest::newRow("beyond 32 bits") << (1LL << 32) << int(DownloadTask::Failed);
    QTest::newRow("0") << 0LL << int(DownloadTask::Queued);
    QTest::newRow("9") << 9LL << int(DownloadTask::Cancelled);
}

void TaskRowsTest::outOfRangeStatus()
{
    QFETCH(qlonglong, stored);
    QFETCH(int, loaded);
    TaskPtr task = makeTask(1);
    m_db->saveTask(task.get());
    QVERIFY(exec(QStringLiteral("UPDATE tasks SET status = %1 WHERE id = 1").arg(stored)));
    const TaskPtr fromRow(m_db->loadTask(1));
    QVERIFY(fromRow);
    QCOMPARE(fromRow->status, loaded);
    // The metadata map gives the stored number without turning it into Failed. Its status is an
    // int, so the comparison is made only for values that fit into one.
    if (stored >= INT_MIN && stored <= INT_MAX)
        QCOMPARE(m_db->loadTaskMetadata(1).value(QStringLiteral("status")).toLongLong(), stored);
}

// Readers of the map depend on its keys and on the type behind each key, so a renamed column or a
// changed type is caught here.
void TaskRowsTest::taskRowMapTypes()
{
    DownloadTask task;
    task.id = 12;
    task.url = QStringLiteral("https://a.example/f.zip");
    task.filename = QStringLiteral("f.zip");
    task.savePath = QStringLiteral("/d");
    task.cookies = QStringLiteral("c=1");
    task.isTorrent = true;
    task.isVideoDownload = true;
    task.status = DownloadTask::Completed;
    task.totalBytes = 1LL << 40;
    // The queue has to exist, since the table refuses an unknown queue id; queue 1 is there in a
    // new database.
    task.queueId = 1;
    task.completedAt = QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5));
    m_db->saveTask(&task);

    const QVariantMap map = m_db->loadTaskMetadata(12);
    const QStringList columns{
        QStringLiteral("id"), QStringLiteral("url"), QStringLiteral("filename"), QStringLiteral("save_path"),
        QStringLiteral("total_bytes"), QStringLiteral("downloaded"), QStringLiteral("status"),
        QStringLiteral("created_at"), QStringLiteral("completed_at"), QStringLiteral("error"),
        QStringLiteral("video_format_id"), QStringLiteral("audio_format_id"), QStringLiteral("queue_id"),
        QStringLiteral("queue_order"), QStringLiteral("playlist_id"), QStringLiteral("playlist_name"),
        QStringLiteral("audio_url"), QStringLiteral("is_video_download"), QStringLiteral("temp_audio_path"),
        QStringLiteral("temp_video_path"), QStringLiteral("audio_codec"), QStringLiteral("original_url"),
        QStringLiteral("cookies"), QStringLiteral("headers_json"), QStringLiteral("is_torrent"),
        QStringLiteral("seeders"), QStringLiteral("leechers"), QStringLiteral("uploaded_bytes"),
        QStringLiteral("resume_data"), QStringLiteral("speed_limit_bps"), QStringLiteral("file_priorities"),
        QStringLiteral("check_pending")};
    // Both lists are sorted before they are compared, so a missing key fails as well as one too
    // many, while the order of the columns does not matter.
    QStringList keys = map.keys();
    QStringList expectedKeys = columns;
    keys.sort();
    expectedKeys.sort();
    QCOMPARE(keys, expectedKeys);

    // A key that is absent gives an invalid QVariant, whose type matches none of those asked for
    // below.
    const auto typeOf = [&](const char *key) { return map.value(QLatin1String(key)).metaType().id(); };
    for (const char *key : {"id", "total_bytes", "downloaded", "queue_id", "uploaded_bytes", "speed_limit_bps"})
        QVERIFY2(typeOf(key) == QMetaType::LongLong, key);
    // The video flag stays a number here, while the two flags below are real booleans.
    for (const char *key : {"status", "queue_order", "seeders", "leechers", "is_video_download"})
        QVERIFY2(typeOf(key) == QMetaType::Int, key);
    QCOMPARE(typeOf("is_torrent"), int(QMetaType::Bool));
    QCOMPARE(typeOf("check_pending"), int(QMetaType::Bool));
    for (const char *key : {"url", "filename", "created_at", "completed_at", "error", "cookies", "playlist_id"})
        QVERIFY2(typeOf(key) == QMetaType::QString, key);

    // What the task list reads of such a row.
    QCOMPARE(map.value(QStringLiteral("id")).toLongLong(), 12);
    QCOMPARE(map.value(QStringLiteral("total_bytes")).toLongLong(), 1LL << 40);
    QCOMPARE(map.value(QStringLiteral("status")).toInt(), int(DownloadTask::Completed));
    QCOMPARE(map.value(QStringLiteral("is_torrent")).toBool(), true);
    QCOMPARE(map.value(QStringLiteral("is_video_download")).toInt(), 1);
    // The date was set without milliseconds, so the text in whole seconds gives back exactly the
    // same value.
    QCOMPARE(QDateTime::fromString(map.value(QStringLiteral("completed_at")).toString(), Qt::ISODate),
             task.completedAt);
    QCOMPARE(map.value(QStringLiteral("cookies")).toString(), QStringLiteral("c=1"));
    QCOMPARE(map.value(QStringLiteral("error")).toString(), QString());
}

// A task in memory may name a queue that has been deleted meanwhile. The foreign key then refuses
// the row, and the store saves it again under queue 0 so that the task is not lost.
void TaskRowsTest::rejectedSaveIsRehomedToDirectQueue()
{
    QVERIFY(m_db->createQueue(QStringLiteral("Night")));
    // The queue just created is the last in the list. Its id is above 2 because a new database
    // already has queues, which other cases use as 1 and 2.
    const int queueId = m_db->getQueues().last().toMap().value(QStringLiteral("id")).toInt();
    QVERIFY(queueId > 2);
    TaskPtr task = makeTask(5, DownloadTask::Queued, queueId);
    m_db->saveTask(task.get());
    QCOMPARE(scalar(QStringLiteral("SELECT queue_id FROM tasks WHERE id = 5")).toInt(), queueId);

    QVERIFY(m_db->deleteQueue(queueId));
    // A second change, to show that the repeated save writes the whole task and not just another
    // queue id.
    task->status = DownloadTask::Paused;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Database\\] save failed: .*FOREIGN KEY")));
    QTest::ignoreMessage(QtWarningMsg,
                         QStringLiteral("[Database] re-homed task 5 to direct queue (0) after save rejection").toUtf8().constData());
    m_db->saveTask(task.get());
    QCOMPARE(scalar(QStringLiteral("SELECT queue_id FROM tasks WHERE id = 5")).toInt(), 0);
    QCOMPARE(scalar(QStringLiteral("SELECT status FROM tasks WHERE id = 5")).toInt(), int(DownloadTask::Paused));
    // Just the row moves to queue 0; the task object keeps the id it had.
    QCOMPARE(task->queueId, qint64(queueId));
}

// A session that cannot read a sealed column must not destroy it by saving the task. The sealed
// text is carried in the fallback field and written back as it was, unless the field has received
// a new value.
void TaskRowsTest::unreadableSecretsSurviveSaves()
{
    DownloadTask task;
    task.id = 9;
    task.filename = QStringLiteral("a.bin");
    task.cookies = QStringLiteral("sid=keep-me");
    task.headersJson = QStringLiteral("{\"X-Token\":\"t\"}");
    m_db->saveTask(&task);
    const QString sealedCookies = scalar(QStringLiteral("SELECT cookies FROM tasks")).toString();
    const QString sealedHeaders = scalar(QStringLiteral("SELECT headers_json FROM tasks")).toString();

    // The key file becomes unreadable for one session: the session works with a key of its own.
    const QString keyFile = dbKeyFilePath();
    const QString keptKey = keyFile + QStringLiteral(".kept");
    QVERIFY(QFile::rename(keyFile, keptKey));
    // A folder in place of the key file makes the key unreadable. With no file at all, a new key
    // would be stored there, and the old one could not simply be put back later.
    QVERIFY(QDir().mkpath(keyFile));
    resetDbKeyForTests();
    {
        const TaskPtr loaded(m_db->loadTask(9));
        QVERIFY(loaded);
        QVERIFY(loaded->cookies.isEmpty());
        QVERIFY(loaded->headersJson.isEmpty());
        // The fallback is the exact column text. It cannot be made again in this session, which
        // does not have the key.
        QCOMPARE(loaded->sealedCookiesFallback, sealedCookies);
        QCOMPARE(loaded->sealedHeadersFallback, sealedHeaders);
        loaded->status = DownloadTask::Paused;
        loaded->headersJson = QStringLiteral("{\"X-New\":\"n\"}"); // a real value replaces the old one
        m_db->saveTask(loaded.get());
    }
    // Identical to the old text, although the row was saved with a new status: sealing it again
    // would have changed it.
    QCOMPARE(scalar(QStringLiteral("SELECT cookies FROM tasks")).toString(), sealedCookies);
    QVERIFY(scalar(QStringLiteral("SELECT headers_json FROM tasks")).toString() != sealedHeaders);
    // Still read with the key of this session, so this check has to come before the reset below.
    QCOMPARE(unsealSecret(scalar(QStringLiteral("SELECT headers_json FROM tasks")).toString()),
             QStringLiteral("{\"X-New\":\"n\"}"));

    // With the real key back, the cookies are there again.
    QVERIFY(QDir(keyFile).removeRecursively());
    QVERIFY(QFile::rename(keptKey, keyFile));
    resetDbKeyForTests();
    const TaskPtr restored(m_db->loadTask(9));
    QVERIFY(restored);
    // The headers are not compared here: they were sealed with the key of the session that has
    // just ended.
    QCOMPARE(restored->cookies, QStringLiteral("sid=keep-me"));
    QCOMPARE(restored->status, int(DownloadTask::Paused));
    QVERIFY(restored->sealedCookiesFallback.isEmpty());
}

// Empty cookies can mean "could not be read" or "removed on purpose". The fallback tells them
// apart: while it is set, a save keeps the old sealed text, and the setters clear it so that an
// empty value is really stored.
void TaskRowsTest::settersDropUnreadableSecrets()
{
    DownloadTask task;
    task.id = 9;
    task.filename = QStringLiteral("a.bin");
    task.setCookies(QStringLiteral("sid=old"));
    task.setHeadersJson(QStringLiteral("{\"X-Token\":\"old\"}"));
    m_db->saveTask(&task);
    const QString sealedCookies = scalar(QStringLiteral("SELECT cookies FROM tasks")).toString();

    // Another session's key: the stored texts cannot be read, and are kept while untouched...
    qputenv("DM_CREDENTIAL_TEST_MODE", "");
    setCredentialTestKey(QByteArray(32, 'o'));
    resetDbKeyForTests();
    // QVERIFY and QCOMPARE return early on failure, so a destructor leaves test mode. init() of
    // this class does not do that, and the next case would otherwise run with this key.
    struct Restore {
        ~Restore()
        {
            qunsetenv("DM_CREDENTIAL_TEST_MODE");
            setCredentialTestKey({});
            resetDbKeyForTests();
        }
    } restore;
    // Two messages are announced because the cookies and the headers each fail to decrypt.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Database\\] decryption failed:")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Database\\] decryption failed:")));
    const TaskPtr loaded(m_db->loadTask(9));
    QVERIFY(loaded);
    loaded->status = DownloadTask::Paused;
    m_db->saveTask(loaded.get());
    QCOMPARE(scalar(QStringLiteral("SELECT cookies FROM tasks")).toString(), sealedCookies);

    // ...but a field cleared on purpose (a refreshed link drops its cookies) is stored empty.
    loaded->setCookies(QString());
    loaded->setHeadersJson(QString());
    // An empty field alone would not be enough: with the fallback still set, the next save would
    // write the old sealed text back.
    QVERIFY(loaded->sealedCookiesFallback.isEmpty());
    m_db->saveTask(loaded.get());
    QCOMPARE(scalar(QStringLiteral("SELECT cookies FROM tasks")).toString(), QString());
    QCOMPARE(scalar(QStringLiteral("SELECT headers_json FROM tasks")).toString(), QString());
}

// Cookies and header texts an older version stored in the clear are sealed by the upgrade,
// and no clear copy is left in the database file, its log or the backup copy.
void TaskRowsTest::clearSecretsOfAnOlderVersionAreSealed()
{
    const QByteArray cookie = "sid=CLEAR-COOKIE-7f3a";
    const QByteArray token = "Bearer CLEAR-TOKEN-91bc";
    const QString headers = QStringLiteral("{\"Authorization\":\"%1\"}").arg(QLatin1String(token));
    // Sealed with the key in the key file. The folder stays as it is during this case, so the same
    // key is in use after the reopen.
    const QString alreadySealed = sealSecret(QStringLiteral("sid=sealed"));
    const QString retired = QStringLiteral("MACKEY1:b2xkIGZvcm0=");
    QSqlQuery insert(testutil::connection());
    // Inserted by SQL because saveTask() would seal the clear texts before they reach the table.
    QVERIFY(insert.prepare(QStringLiteral("INSERT INTO tasks (id, url, filename, save_path, status, cookies, headers_json) "
                                          "VALUES (?, 'https://example.test/f', 'f', '/d', 7, ?, ?)")));
    // Row 1 is in the clear, row 2 already sealed, and row 3 in the retired form. The upgrade must
    // change row 1 and leave the other two.
    const QList<QStringList> rows{{QLatin1String(cookie), headers}, {alreadySealed, QString()}, {retired, QStringLiteral("")}};
    for (qsizetype i = 0; i < rows.size(); ++i) {
        insert.addBindValue(i + 1);
        insert.addBindValue(rows.at(i).at(0));
        insert.addBindValue(rows.at(i).at(1));
        QVERIFY2(insert.exec(), qPrintable(insert.lastError().text()));
    }
    // Ends the statement so that it does not hold on to the connection when the store closes.
    insert.finish();
    // Puts the recorded version back, so the next open() takes the file for an older one and runs
    // the upgrade steps after version 10.
    QVERIFY(exec(QStringLiteral("UPDATE schema_version SET version = 10")));
    m_db->close();
    const QString path = folder() + QStringLiteral("/downloads.db");
    // Shows that the backup did hold the clear cookie. Without this, finding none at the end would
    // prove nothing about the backup.
    QVERIFY(testutil::readFile(path + QStringLiteral(".bak")).contains(cookie));

    m_db = std::make_unique<Database>();
    QVERIFY(m_db->open());
    QCOMPARE(scalar(QStringLiteral("SELECT version FROM schema_version")).toInt(), Database::latestSchemaVersion());
    const std::unique_ptr<DownloadTask> first(m_db->loadTask(1));
    QVERIFY(first);
    QCOMPARE(first->cookies, QString::fromLatin1(cookie));
    QCOMPARE(first->headersJson, headers);
    // Loading passes unsealed text through, so the values read above would be right even without
    // an upgrade; the raw columns show that the texts were sealed.
    QVERIFY(scalar(QStringLiteral("SELECT cookies FROM tasks WHERE id = 1")).toString().startsWith(QLatin1String(kSealedPrefix)));
    QVERIFY(scalar(QStringLiteral("SELECT headers_json FROM tasks WHERE id = 1")).toString().startsWith(QLatin1String(kSealedPrefix)));
    // Sealed texts, old and new, are left as they were.
    QCOMPARE(scalar(QStringLiteral("SELECT cookies FROM tasks WHERE id = 2")).toString(), alreadySealed);
    QCOMPARE(scalar(QStringLiteral("SELECT cookies FROM tasks WHERE id = 3")).toString(), retired);

    // Searches the raw bytes of the files and not the rows, since SQLite can leave old content in
    // free pages and in the log after a row was changed.
    for (const char *suffix : {"", "-wal", ".bak"}) {
        const QByteArray bytes = testutil::readFile(path + QLatin1String(suffix));
        QVERIFY2(!bytes.contains(cookie) && !bytes.contains(token), suffix);
    }
}

// The next id is one above the largest stored id, and at least 1.
void TaskRowsTest::nextTaskId()
{
    QCOMPARE(m_db->getNextTaskId(), 1);
    TaskPtr negative = makeTask(-5);
    m_db->saveTask(negative.get());
    // With -5 as the only id, adding one would give -4; negative ids do not count.
    QCOMPARE(m_db->getNextTaskId(), 1);
    TaskPtr task = makeTask(41);
    m_db->saveTask(task.get());
    QCOMPARE(m_db->getNextTaskId(), 42);

    // One below the largest id still has a successor; the largest has none (one more would wrap
    // to a negative id, and falling back to 1 would replace task 1's row).
    TaskPtr high = makeTask(std::numeric_limits<qint64>::max() - 1);
    m_db->saveTask(high.get());
    QCOMPARE(m_db->getNextTaskId(), std::numeric_limits<qint64>::max());
    TaskPtr last = makeTask(std::numeric_limits<qint64>::max());
    m_db->saveTask(last.get());
    QTest::ignoreMessage(QtWarningMsg, "[Database] no task id is left: the largest stored id is 9223372036854775807");
    // -1 tells the caller that no id can be given; it is not an id to save a task under.
    QCOMPARE(m_db->getNextTaskId(), -1);
}

// Builds 90 tasks and, beside them, the lists the store should return. The states and kinds follow
// from the id, so each expected list is worked out here without asking the database.
void TaskRowsTest::idListsAndPaging()
{
    // Odd ids finished (Completed, Failed, Cancelled in turn), even ids unfinished.
    std::vector<TaskPtr> tasks;
    // Ids are put in front of the lists whose order is checked, giving the newest first. The
    // queued and seeding lists grow at the end, and the store's result is sorted before it is
    // compared with them.
    QList<qint64> finished;
    QList<qint64> unfinished;
    QList<qint64> queued;
    QList<qint64> seeding;
    QList<qint64> running;
    QList<qint64> waitingInQueue;
    for (qint64 id = 1; id <= 90; ++id) {
        const bool done = id % 2 == 1;
        // For odd ids, 9 gives 9 / 3 % 3 = 0, Completed; 13 gives 1, Failed; 15 gives 2,
        // Cancelled. Even ids take the states 0 to 6, which lie below Completed: 10 gives 3.
        const int status = done ? DownloadTask::Completed + int((id / 3) % 3) : int(id % 7);
        TaskPtr task = makeTask(id, status, id % 5 == 0 ? 1 : 0);
        task->isTorrent = id % 3 == 0;
        (done ? finished : unfinished).prepend(id);
        if (DownloadTask::isRunningStatus(status))
            running.prepend(id);
        if (task->queueId > 0)
            queued.append(id);
        // Id 70 is the one that fits: it is even, so not finished, 70 % 5 = 0 puts it into queue
        // 1, and 70 % 7 = 0 makes it Queued.
        if (task->queueId > 0 && status == DownloadTask::Queued)
            waitingInQueue.prepend(id);
        // Torrents are the multiples of 3, and of the odd ones 9, 27, 45, 63 and 81 are Completed.
        if (task->isTorrent && status == DownloadTask::Completed)
            seeding.append(id);
        tasks.push_back(std::move(task));
    }
    saveAll(tasks);
    QVERIFY(!seeding.isEmpty());

    // A limit of -1 returns all of them.
    QCOMPARE(m_db->loadCompletedIds(-1, 0), finished);
    QCOMPARE(m_db->loadCompletedIds(20, 0), finished.mid(0, 20));
    QCOMPARE(m_db->loadCompletedIds(20, 20), finished.mid(20, 20));
    // There are 45 finished tasks, so the third page of 20 holds the 5 that are left, and the page
    // after it is empty.
    QCOMPARE(m_db->loadCompletedIds(20, 40), finished.mid(40));
    QCOMPARE(m_db->loadCompletedIds(20, 60), QList<qint64>());
    QCOMPARE(m_db->loadActiveIds(0), unfinished);
    // For unfinished tasks, 0 and negative limits both mean no limit.
    QCOMPARE(m_db->loadActiveIds(-3), unfinished);
    QCOMPARE(m_db->loadActiveIds(3), unfinished.mid(0, 3));
    QVERIFY(!running.isEmpty());
    QCOMPARE(m_db->loadRunningIds(), running);
    QVERIFY(!waitingInQueue.isEmpty());
    QCOMPARE(m_db->loadWaitingQueueIds(), waitingInQueue);

    QList<qint64> allQueued = m_db->loadAllQueueTaskIds();
    std::sort(allQueued.begin(), allQueued.end());
    // Includes finished tasks: id 5 is in queue 1 and Failed, and it is still listed.
    QCOMPARE(allQueued, queued);
    QList<qint64> allSeeding = m_db->loadSeedingTorrentIds();
    std::sort(allSeeding.begin(), allSeeding.end());
    QCOMPARE(allSeeding, seeding);
}

void TaskRowsTest::listRowsAreTheStoredRows()
{
    // More ids than one query takes, some without a row: each stored one comes back once, with
    // the values of its full row and nothing sealed.
    std::vector<TaskPtr> tasks;
    // The remainders spread the values over the rows, so that the ten states, both queues,
    // torrents, errors and playlists all occur in different mixes.
    for (qint64 id = 1; id <= 1200; ++id) {
        TaskPtr task = makeTask(id, int(id % 10), id % 4 == 0 ? 1 : 0);
        task->isTorrent = id % 3 == 0;
        task->totalBytes = id * 1000;
        task->downloadedBytes = id * 10;
        task->errorMessage = id % 7 == 0 ? QStringLiteral("boom %1").arg(id) : QString();
        task->playlistName = id % 5 == 0 ? QStringLiteral("list") : QString();
        task->cookies = QStringLiteral("a=%1").arg(id);
        tasks.push_back(std::move(task));
    }
    saveAll(tasks);
    // Asks for 1300 ids, of which 1201 to 1300 have no row. They are left out of the result and
    // are no failure, so 1200 rows come back.
    QList<qint64> asked;
    for (qint64 id = 1300; id >= 1; id -= 1)
        asked.append(id);
    bool ok = false;
    const QList<QVariantMap> rows = m_db->loadListRows(asked, &ok);
    QVERIFY(ok);
    QCOMPARE(rows.size(), 1200);
    QSet<qint64> seen;
    for (const QVariantMap &row : rows) {
        const qint64 id = row.value(QStringLiteral("id")).toLongLong();
        // An id returned twice, for instance by two of the partial queries, would fail here.
        QVERIFY(!seen.contains(id));
        seen.insert(id);
        // The list has no use for secrets, and leaving them out spares the decryption of two
        // columns for each row.
        QVERIFY(!row.contains(QStringLiteral("cookies")));
        const QVariantMap full = m_db->loadTaskMetadata(id);
        // A list row carries 18 of the columns of the full map; the loop below compares just
        // these.
        QCOMPARE(row.size(), 18);
        for (auto it = row.cbegin(); it != row.cend(); ++it) {
            // The raw value: a flag is the stored number.
            const QVariant stored = full.value(it.key());
            // The full map holds a flag as a boolean, whose text is "true", while the list row
            // holds 1. Turning the list value into a boolean first makes the two texts comparable.
            const QVariant raw = stored.typeId() == QMetaType::Bool ? QVariant(it.value().toBool()) : it.value();
            QCOMPARE(raw.toString(), stored.toString());
        }
    }
    // Asking for no ids gives an empty list and counts as success.
    QVERIFY(m_db->loadListRows({}, &ok).isEmpty());
    QVERIFY(ok);
}

void TaskRowsTest::listsTellFailureFromEmpty()
{
    // On an empty table every list is empty and ok; once the table is gone, every list is
    // empty and says so.
    const auto lists = [&](bool expectedOk) {
        // Set to the opposite before each call, so a list function that forgets to write the flag
        // fails. A failing check returns from the lambda only; the case itself runs on.
        bool ok = !expectedOk;
        QVERIFY(m_db->loadCompletedIds(10, 0, &ok).isEmpty());
        QCOMPARE(ok, expectedOk);
        ok = !expectedOk;
        QVERIFY(m_db->loadActiveIds(0, &ok).isEmpty());
        QCOMPARE(ok, expectedOk);
        ok = !expectedOk;
        QVERIFY(m_db->loadRunningIds(&ok).isEmpty());
        QCOMPARE(ok, expectedOk);
        ok = !expectedOk;
        QVERIFY(m_db->loadAllQueueTaskIds(&ok).isEmpty());
        QCOMPARE(ok, expectedOk);
        ok = !expectedOk;
        QVERIFY(m_db->loadWaitingQueueIds(&ok).isEmpty());
        QCOMPARE(ok, expectedOk);
        ok = !expectedOk;
        QVERIFY(m_db->loadSeedingTorrentIds(&ok).isEmpty());
        QCOMPARE(ok, expectedOk);
        ok = !expectedOk;
        QVERIFY(m_db->getUniqueSavePaths(&ok).isEmpty());
        QCOMPARE(ok, expectedOk);
        ok = !expectedOk;
        QVERIFY(m_db->loadListRows({1, 2}, &ok).isEmpty());
        QCOMPARE(ok, expectedOk);
    };
    lists(true);
    // With the table renamed, each query on it fails, while the rows and the connection stay
    // intact for the second half of the case.
    QVERIFY(exec(QStringLiteral("ALTER TABLE tasks RENAME TO tasks_elsewhere")));
    lists(false);
    // The unfinished names are read once and then kept: a failed first read says so.
    bool namesOk = true;
    // This has to be the first request for names in this case: names read earlier would be
    // answered from memory and would not touch the missing table.
    QVERIFY(m_db->unfinishedFileNamesInFolder(QStringLiteral("/downloads"), {}, &namesOk).isEmpty());
    QVERIFY(!namesOk);
    QVERIFY(exec(QStringLiteral("ALTER TABLE tasks_elsewhere RENAME TO tasks")));

    TaskPtr task = makeTask(1);
    m_db->saveTask(task.get());
    bool ok = false;
    // After the table is back, the lists work again, so the failures left nothing behind that
    // blocks later reads.
    QCOMPARE(m_db->loadActiveIds(0, &ok), QList<qint64>{1});
    QVERIFY(ok);
}

// A name stored by an earlier version that kept characters which show nothing is the name its
// files bear on disk: read back, it stays that name (cleaned as a new name is, it would point at
// another file, which opening, resuming or deleting the task would then touch). A stored name
// that is no safe file name is still made one.
void TaskRowsTest::storedNamesAreTheNamesOnDisk_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("read");
    // Characters that are invisible or look like an ordinary space. A new name would be cleaned of
    // them, but in a stored name they belong to the file that exists.
    for (const char16_t kept : {u'\u200B', u'\uFEFF', u'\u00AD', u'\u2028', u'\u00A0', u'\u202F'}) {
        const QString name = QStringLiteral("a") + QChar(kept) + QStringLiteral("b.bin");
        QTest::addRow("U+%04X kept", unsigned(kept)) << name << name;
    }
    // The path in front of the name is dropped, since it would lead out of the download folder,
    // while the zero-width space in the name is kept.
    QTest::newRow("folders dropped") << QStringLiteral("../../a\u200Bb.bin") << QStringLiteral("a\u200Bb.bin");
    // This character reverses how the text after it is shown and can disguise a file's extension,
    // so it is removed even from a stored name.
    QTest::newRow("bidirectional control dropped") << QStringLiteral("a\u202Eb.bin") << QStringLiteral("ab.bin");
}

void TaskRowsTest::storedNamesAreTheNamesOnDisk()
{
    QFETCH(QString, stored);
    QFETCH(QString, read);
    TaskPtr task = makeTask(1, DownloadTask::Paused);
    m_db->saveTask(task.get());
    // Written by SQL, because saving the task would not bring such a name into the row unchecked.
    // The store does not notice the change, so this must happen before it first reads the names.
    QVERIFY(exec(QStringLiteral("UPDATE tasks SET filename = '%1' WHERE id = 1").arg(stored)));
    const std::unique_ptr<DownloadTask> loaded(m_db->loadTask(1));
    QVERIFY(loaded);
    QCOMPARE(loaded->filename, read);
    // The list of names and the loaded task have to agree; otherwise a new download could be given
    // a name that an unfinished one already uses.
    QCOMPARE(m_db->unfinishedFileNamesInFolder(task->savePath), QStringList{read});
}

// First the names are read from rows with differently spelled folders, then tasks are changed
// through the store and the kept names have to follow, and at last a reopened store has to read
// the same from the file.
void TaskRowsTest::unfinishedFileNamesInFolder()
{
    std::vector<TaskPtr> tasks;
    const auto add = [&](qint64 id, int status, const QString &folder, const QString &name) {
        TaskPtr task = makeTask(id, status);
        task->savePath = folder;
        task->filename = name;
        // Sealed under a key no session has: reading it would log a decryption warning.
        task->sealedCookiesFallback = QStringLiteral("MACKEY2:") + QString::fromLatin1(QByteArray(48, 'k').toBase64());
        tasks.push_back(std::move(task));
    };
    add(1, DownloadTask::Queued, QStringLiteral("/home/u/Downloads"), QStringLiteral("a.zip"));
    // A slash at the end, a "." in the middle of the path and one at the end of the question below
    // all mean the same folder.
    add(2, DownloadTask::Paused, QStringLiteral("/home/u/Downloads/"), QStringLiteral("b.zip"));
    add(3, DownloadTask::Merging, QStringLiteral("/home/u/./Downloads"), QStringLiteral("c.zip"));
    add(4, DownloadTask::Completed, QStringLiteral("/home/u/Downloads"), QStringLiteral("done.zip"));
    add(5, DownloadTask::Failed, QStringLiteral("/home/u/Downloads"), QStringLiteral("failed.zip"));
    add(6, DownloadTask::Queued, QStringLiteral("/home/u/Videos"), QStringLiteral("v.mp4"));
    add(7, DownloadTask::Downloading, QStringLiteral("/home/u/Downloads"), QStringLiteral("live.zip"));
    saveAll(tasks);
    // A name stored by an older version before cleaning: listed as the task will use it.
    QVERIFY(exec(QStringLiteral("UPDATE tasks SET filename = 'old. .\u00a0.' WHERE id = 3")));

    // Turns a decryption warning into a failure, which proves that listing the names does not
    // unseal any cookies.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("decryption")));
    bool ok = false;
    // Task 7 is passed as one to leave out, so its "live.zip" is missing from the result although
    // the task is running.
    QStringList names = m_db->unfinishedFileNamesInFolder(QStringLiteral("/home/u/Downloads/."), {7}, &ok);
    QVERIFY(ok);
    names.sort();
    QCOMPARE(names, (QStringList{QStringLiteral("a.zip"), QStringLiteral("b.zip"), QStringLiteral("old")}));
    QCOMPARE(m_db->unfinishedFileNamesInFolder(QStringLiteral("/home/u/Videos")), QStringList{QStringLiteral("v.mp4")});
    // Only the folder itself counts: tasks in its subfolders are not listed.
    QVERIFY(m_db->unfinishedFileNamesInFolder(QStringLiteral("/home/u")).isEmpty());

    // Read once, the names follow every later save and delete: a new unfinished task, one that
    // finished, one deleted, one moved to another folder, one renamed.
    add(8, DownloadTask::Queued, QStringLiteral("/home/u/Downloads"), QStringLiteral("new.zip"));
    m_db->saveTask(tasks.back().get());
    // The index is the id less one: tasks[0] is task 1, tasks[5] the video and tasks[6] the
    // running download.
    tasks[0]->status = DownloadTask::Completed;
    m_db->saveTask(tasks[0].get());
    m_db->deleteTask(2);
    tasks[5]->savePath = QStringLiteral("/home/u/Downloads");
    m_db->saveTask(tasks[5].get());
    tasks[6]->filename = QStringLiteral("live (1).zip");
    m_db->saveTask(tasks[6].get());
    // Task 1 has finished and task 2 is deleted, so their names are gone. Task 7 is not left out
    // this time and shows its new name.
    const QStringList expected{QStringLiteral("live (1).zip"), QStringLiteral("new.zip"), QStringLiteral("old"),
                               QStringLiteral("v.mp4")};
    names = m_db->unfinishedFileNamesInFolder(QStringLiteral("/home/u/Downloads"), {}, &ok);
    QVERIFY(ok);
    names.sort();
    QCOMPARE(names, expected);
    // Moving its single task away has to remove the name here, not just add it to the other
    // folder.
    QVERIFY(m_db->unfinishedFileNamesInFolder(QStringLiteral("/home/u/Videos")).isEmpty());
    // The same as the rows say, read afresh after a reopen.
    m_db->close();
    QVERIFY(m_db->open());
    names = m_db->unfinishedFileNamesInFolder(QStringLiteral("/home/u/Downloads"));
    names.sort();
    QCOMPARE(names, expected);
}

void TaskRowsTest::findTaskIdByUrl_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<qint64>("id");
    // Blanks and line ends around a pasted link are ignored, and both the current and the original
    // link are searched.
    QTest::newRow("url with blanks") << QStringLiteral("  https://t.example/a.torrent \n") << qint64(3);
    QTest::newRow("original url") << QStringLiteral("\tmagnet:?xt=urn:btih:abc") << qint64(3);
    QTest::newRow("unknown") << QStringLiteral("https://t.example/b.torrent") << qint64(-1);
    // Nothing remains of this text after trimming. It must not find task 2, which is stored with
    // empty links.
    QTest::newRow("blank") << QStringLiteral("   ") << qint64(-1);
}

// Task 2 has no link at all and is there as a trap for the blank query; task 3 can be found
// through either of its two links.
void TaskRowsTest::findTaskIdByUrl()
{
    QFETCH(QString, query);
    QFETCH(qint64, id);
    TaskPtr withoutLink = makeTask(2);
    withoutLink->url.clear();
    withoutLink->originalUrl = QStringLiteral("");
    TaskPtr torrent = makeTask(3);
    torrent->url = QStringLiteral("https://t.example/a.torrent");
    torrent->originalUrl = QStringLiteral("magnet:?xt=urn:btih:abc");
    m_db->saveTask(withoutLink.get());
    m_db->saveTask(torrent.get());
    QCOMPARE(m_db->findTaskIdByUrl(query), id);
}

// The three switches choose which groups are paused, and pausedKinds names the kinds of task that
// have to change.
void TaskRowsTest::pauseActiveTasks_data()
{
    QTest::addColumn<bool>("direct");
    QTest::addColumn<bool>("queued");
    QTest::addColumn<bool>("torrents");
    QTest::addColumn<QStringList>("pausedKinds");
    const QString direct = QStringLiteral("direct");
    const QString directNullQueue = QStringLiteral("directNullQueue");
    const QString queued = QStringLiteral("queued");
    const QString torrent = QStringLiteral("torrent");
    const QString queuedTorrent = QStringLiteral("queuedTorrent");
    QTest::newRow("none") << false << false << false << QStringList();
    // The direct group takes in rows whose queue is NULL, but not the torrents outside a queue.
    QTest::newRow("direct") << true << false << false << QStringList{direct, directNullQueue};
    // A torrent in a queue belongs to two groups: it is paused with the queued tasks as well as
    // with the torrents.
    QTest::newRow("queued") << false << true << false << QStringList{queued, queuedTorrent};
    QTest::newRow("torrents") << false << false << true << QStringList{torrent, queuedTorrent};
    QTest::newRow("direct and torrents") << true << false << true
                                         << QStringList{direct, directNullQueue, torrent, queuedTorrent};
    QTest::newRow("all") << true << true << true << QStringList{direct, directNullQueue, queued, torrent, queuedTorrent};
}

// Stores each kind of task in each state, pauses by the switches, and checks every row, so a task
// paused by mistake is found as surely as one that was missed.
void TaskRowsTest::pauseActiveTasks()
{
    QFETCH(bool, direct);
    QFETCH(bool, queued);
    QFETCH(bool, torrents);
    QFETCH(QStringList, pausedKinds);

    struct Kind {
        QString name;
        bool torrent;
        qint64 queueId; // -1: stored as NULL
    };
    const QList<Kind> kinds{{QStringLiteral("direct"), false, 0},
                            {QStringLiteral("directNullQueue"), false, -1},
                            {QStringLiteral("queued"), false, 1},
                            {QStringLiteral("torrent"), true, 0},
                            {QStringLiteral("queuedTorrent"), true, 2}};
    std::vector<TaskPtr> tasks;
    for (qsizetype k = 0; k < kinds.size(); ++k) {
        for (int status = DownloadTask::Queued; status <= DownloadTask::Cancelled; ++status) {
            // Ids are k * 100 + status + 1: the second kind has 101 to 110, and the last one ends
            // at 410. The queue id -1 is saved as 0 and becomes NULL in the update below.
            TaskPtr task = makeTask(k * 100 + status + 1, status, qMax<qint64>(kinds[k].queueId, 0));
            task->isTorrent = kinds[k].torrent;
            tasks.push_back(std::move(task));
        }
    }
    saveAll(tasks);
    // The range covers the ids of the second kind, directNullQueue, and no others.
    QVERIFY(exec(QStringLiteral("UPDATE tasks SET queue_id = NULL WHERE id BETWEEN 101 AND 199")));

    QList<qint64> paused = m_db->pauseActiveTasks(direct, queued, torrents);
    std::sort(paused.begin(), paused.end());

    QList<qint64> changed;
    // Just these five states are paused. Waiting, already paused and finished tasks keep their
    // state even when their group is chosen.
    const QList<int> running{DownloadTask::Preparing, DownloadTask::Downloading, DownloadTask::Reconnecting,
                             DownloadTask::Resuming, DownloadTask::Merging};
    for (qsizetype k = 0; k < kinds.size(); ++k) {
        for (int status = DownloadTask::Queued; status <= DownloadTask::Cancelled; ++status) {
            const qint64 id = k * 100 + status + 1;
            const int expected =
                pausedKinds.contains(kinds[k].name) && running.contains(status) ? int(DownloadTask::Paused) : status;
            const int stored = scalar(QStringLiteral("SELECT status FROM tasks WHERE id = %1").arg(id)).toInt();
            QVERIFY2(stored == expected,
                     qPrintable(QStringLiteral("%1 status %2 became %3").arg(kinds[k].name).arg(status).arg(stored)));
            // The loops visit the ids in rising order, so this list matches the sorted result of
            // pauseActiveTasks().
            if (stored != status)
                changed << id;
        }
    }
    // The ids it tells are the rows it changed.
    QCOMPARE(paused, changed);
}

// History rows have no task id. They are matched by the link, or by file name and folder together,
// so the rows below differ in just one of these at a time.
void TaskRowsTest::deleteTaskRemovesItsHistory()
{
    TaskPtr first = makeTask(1, DownloadTask::Completed);
    first->url = QStringLiteral("https://a.example/f.bin");
    first->filename = QStringLiteral("f.bin");
    first->savePath = QStringLiteral("/d");
    TaskPtr second = makeTask(2, DownloadTask::Completed);
    second->url = QStringLiteral("https://mirror.example/f.bin");
    second->filename = QStringLiteral("f.bin");
    second->savePath = QStringLiteral("/d");
    TaskPtr noLink = makeTask(3, DownloadTask::Completed);
    noLink->url.clear();
    noLink->filename = QStringLiteral("h.bin");
    noLink->savePath = QStringLiteral("/d");
    m_db->saveTask(first.get());
    m_db->saveTask(second.get());
    m_db->saveTask(noLink.get());

    m_db->addHistory(first->url, QString(), QStringLiteral("f.bin"), QStringLiteral("/d"));
    m_db->addHistory(second->url, QString(), QStringLiteral("f.bin"), QStringLiteral("/d")); // same file and folder
    m_db->addHistory(first->url, QStringLiteral("vid"), QStringLiteral("old.bin"), QStringLiteral("/e")); // same url
    // The same file name in another folder and, in the next row, the same folder with another
    // file: one half of the match must not be enough.
    m_db->addHistory(QStringLiteral("https://b.example/f.bin"), QString(), QStringLiteral("f.bin"), QStringLiteral("/other"));
    m_db->addHistory(QStringLiteral("https://c.example/g.bin"), QString(), QStringLiteral("g.bin"), QStringLiteral("/d"));
    // An empty link must not match another empty link, or deleting task 3 would take this row with
    // it.
    m_db->addHistory(QString(), QString(), QStringLiteral("z.bin"), QStringLiteral("/z")); // another row without url
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM download_history")).toInt(), 6);

    m_db->deleteTask(1);
    QVERIFY(!m_db->loadTask(1));
    // The second task stays, although its history row goes: that row names the same file in the
    // same folder as the deleted task.
    QVERIFY(TaskPtr(m_db->loadTask(2)));
    QSqlQuery rows(testutil::connection());
    QVERIFY(rows.exec(QStringLiteral("SELECT url, save_path FROM download_history ORDER BY id")));
    QStringList left;
    while (rows.next())
        left << rows.value(0).toString() + QLatin1Char('|') + rows.value(1).toString();
    // Of the six rows the first three are gone: by link and file, by file and folder, and by link
    // alone.
    QCOMPARE(left, (QStringList{QStringLiteral("https://b.example/f.bin|/other"),
                                QStringLiteral("https://c.example/g.bin|/d"), QStringLiteral("|/z")}));

    // A task without a link takes only the history of its own file with it.
    m_db->deleteTask(3);
    // The task itself is deleted, but no history row names "h.bin", so the three rows stay.
    QVERIFY(m_db->loadTaskMetadata(3).isEmpty());
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM download_history")).toInt(), 3);

    // An unknown id changes nothing.
    m_db->deleteTask(77);
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM download_history")).toInt(), 3);
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM tasks")).toInt(), 1);
}

// deleteTask() needs a transaction of its own, and SQLite does not nest them. Called inside an
// open one, it deletes nothing and logs a warning, and the outer transaction can still be
// committed.
void TaskRowsTest::deleteTaskRefusedInsideTransaction()
{
    TaskPtr task = makeTask(1);
    m_db->saveTask(task.get());
    QVERIFY(m_db->beginTransaction());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Database\\] deleteTask: could not begin transaction:")));
    m_db->deleteTask(1);
    QVERIFY(m_db->commitTransaction());
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM tasks")).toInt(), 1);
}

void TaskRowsTest::addHistoryWithEmptyTexts()
{
    // The stored time has no fraction and can thus be earlier than the moment of the call:
    // 10:00:05.7 is stored as 10:00:05. The spare second keeps the lower bound from failing on
    // that.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    m_db->addHistory(QString(), QString(), QString(), QString());
    QSqlQuery row(testutil::connection());
    QVERIFY(row.exec(QStringLiteral("SELECT url, video_id, filename, save_path, completed_at FROM download_history")));
    QVERIFY(row.next());
    // The video id, column 1, is left out of these checks; the other texts must be empty and not
    // NULL.
    QVERIFY(!row.value(0).isNull());
    QVERIFY(!row.value(2).isNull());
    QVERIFY(!row.value(3).isNull());
    const QDateTime stamp = QDateTime::fromString(row.value(4).toString(), Qt::ISODate);
    QVERIFY(stamp.isValid());
    QVERIFY(stamp >= toSecond(before) && stamp <= QDateTime::currentDateTime());
}

// The store prepares the statements of each download once per connection: they must follow the
// connection through a close and open, an open over an open one and a new store object, and
// hold no read of the file between uses.
void TaskRowsTest::rowsAreWrittenAndReadAcrossReopens()
{
    // Goes through saving, history, loading and the next id. The last comparison needs ids that
    // rise from call to call: after id 2 the next one must be 3.
    const auto roundTrip = [this](qint64 id) {
        const TaskPtr task = makeTask(id);
        m_db->saveTask(task.get());
        m_db->addHistory(task->url, QString(), task->filename, task->savePath);
        const TaskPtr loaded(m_db->loadTask(id));
        return loaded && loaded->url == task->url && m_db->getNextTaskId() == id + 1;
    };
    const auto historyRows = [] {
        QSqlQuery count(testutil::connection());
        return count.exec(QStringLiteral("SELECT COUNT(*) FROM download_history")) && count.next()
            ? count.value(0).toInt() : -1;
    };
    QVERIFY(roundTrip(1));
    m_db->close();
    QVERIFY(m_db->open());
    QVERIFY(roundTrip(2));
    // Opens again without a close in between, so the statements of the connection being replaced
    // must not be used any more.
    QVERIFY(m_db->open());
    QVERIFY(roundTrip(3));
    // Another store object of the process takes the connection over once this one is gone.
    m_db = std::make_unique<Database>();
    QVERIFY(m_db->open());
    QVERIFY(roundTrip(4));
    // One history row for each of the four rounds: none was lost or written twice, and all went
    // into the same file.
    QCOMPARE(historyRows(), 4);
    // No statement keeps a read open: the log can be emptied into the file at once.
    QSqlQuery checkpoint(testutil::connection());
    QVERIFY(checkpoint.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")) && checkpoint.next());
    // The first column of the result is SQLite's busy flag. It would be 1 if an unfinished
    // statement still held a read of the log.
    QCOMPARE(checkpoint.value(0).toInt(), 0);
}

// A save of a stored row writes the row's page and the pages of the indexes whose columns
// changed, not every index of the table: each is a page of the database's log per commit, and a
// download is saved several times on its way. Each case saves ten rows one by one (a commit each).
void TaskRowsTest::savesRewriteOnlyTheIndexesThatChange_data()
{
    QTest::addColumn<QString>("change");
    // The row's own page counts as one. A change of an indexed column adds one page for its index,
    // which makes two.
    QTest::addColumn<int>("pagesPerSave");
    QTest::newRow("progress only") << QStringLiteral("progress") << 1;
    QTest::newRow("status") << QStringLiteral("status") << 2;
    QTest::newRow("link") << QStringLiteral("url") << 2;
    QTest::newRow("file name") << QStringLiteral("filename") << 2;
    QTest::newRow("folder") << QStringLiteral("folder") << 2;
}

void TaskRowsTest::savesRewriteOnlyTheIndexesThatChange()
{
    QFETCH(QString, change);
    QFETCH(int, pagesPerSave);
    std::vector<TaskPtr> tasks;
    for (qint64 id = 1; id <= 10; ++id)
        tasks.push_back(makeTask(id));
    saveAll(tasks);
    // The second column of the checkpoint result is the number of frames in the log, where each
    // frame is one written page. A failing query gives -1, which neither check below accepts.
    const auto logFrames = [](const QString &mode) {
        QSqlQuery checkpoint(testutil::connection());
        return checkpoint.exec(QStringLiteral("PRAGMA wal_checkpoint(%1)").arg(mode)) && checkpoint.next()
            ? checkpoint.value(1).toInt() : -1;
    };
    // Empties the log, so that the later count covers the saves of this case and not the inserts
    // before them.
    QCOMPARE(logFrames(QStringLiteral("TRUNCATE")), 0);

    for (const TaskPtr &task : tasks) {
        // Changes in each of the cases, so the row itself is written every time and "progress" is
        // the case with nothing else to write.
        task->downloadedBytes = 4096;
        if (change == QLatin1String("status"))
            task->status = DownloadTask::Downloading;
        else if (change == QLatin1String("url"))
            task->url = task->url + QStringLiteral("?mirror=2");
        else if (change == QLatin1String("filename"))
            task->filename = QStringLiteral("renamed-") + task->filename;
        else if (change == QLatin1String("folder"))
            task->savePath = QStringLiteral("/downloads/elsewhere");
        m_db->saveTask(task.get());
    }
    // A passive checkpoint reports the frames without waiting for anyone.
    const int frames = logFrames(QStringLiteral("PASSIVE"));
    // Ten saves may write up to 10 pages for progress alone and up to 20 in the other cases. The
    // lower bound catches saves that wrote nothing at all.
    QVERIFY2(frames > 0 && frames <= pagesPerSave * int(tasks.size()),
             qPrintable(QStringLiteral("%1 pages of log for %2 saves").arg(frames).arg(tasks.size())));

    // What was saved is what is read, through the indexes too.
    for (const TaskPtr &task : tasks) {
        const TaskPtr loaded(m_db->loadTask(task->id));
        QVERIFY(loaded);
        QCOMPARE(loaded->downloadedBytes, qint64(4096));
        QCOMPARE(loaded->status, task->status);
        QCOMPARE(loaded->url, task->url);
        QCOMPARE(loaded->filename, task->filename);
        QCOMPARE(loaded->savePath, task->savePath);
        // Searches by link, which fails if the link was changed in the row but not in the index
        // used to find it.
        QCOMPARE(m_db->findTaskIdByUrl(task->url), task->id);
    }
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM tasks WHERE status = %1").arg(tasks.front()->status)).toInt(),
             int(tasks.size()));
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM tasks WHERE save_path = '%1'").arg(tasks.front()->savePath))
                 .toInt(), int(tasks.size()));
    // SQLite compares each index with its table here and answers "ok" when no entry is missing or
    // left over.
    QCOMPARE(scalar(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
}

void TaskRowsTest::rowUpdates()
{
    std::vector<TaskPtr> tasks;
    for (qint64 id = 1; id <= 4; ++id)
        tasks.push_back(makeTask(id, DownloadTask::Queued, 1));
    saveAll(tasks);

    // The place in the list becomes the order, counted from 0: task 3 gets 0, task 1 gets 1, task
    // 4 gets 2 and task 2 gets 3.
    m_db->reorderQueueTasks({3, 1, 4, 2});
    QCOMPARE(m_db->loadTaskMetadata(3).value(QStringLiteral("queue_order")).toInt(), 0);
    QCOMPARE(m_db->loadTaskMetadata(1).value(QStringLiteral("queue_order")).toInt(), 1);
    QCOMPARE(m_db->loadTaskMetadata(4).value(QStringLiteral("queue_order")).toInt(), 2);
    QCOMPARE(m_db->loadTaskMetadata(2).value(QStringLiteral("queue_order")).toInt(), 3);
    // An empty list must be accepted without harm.
    m_db->reorderQueueTasks({});

    m_db->updateTaskPlaylistGroup({1, 2}, QStringLiteral("series-x"), QStringLiteral("Show X"));
    m_db->updateTaskPlaylist(4, QStringLiteral("pl-4"), QStringLiteral("Four"));
    const TaskPtr one(m_db->loadTask(1));
    const TaskPtr two(m_db->loadTask(2));
    const TaskPtr three(m_db->loadTask(3));
    const TaskPtr four(m_db->loadTask(4));
    QVERIFY(one && two && three && four);
    QCOMPARE(one->playlistId, QStringLiteral("series-x"));
    QCOMPARE(two->playlistName, QStringLiteral("Show X"));
    // Task 3 was not named in either call and must stay without a playlist.
    QVERIFY(three->playlistId.isEmpty());
    QCOMPARE(four->playlistId, QStringLiteral("pl-4"));
    QCOMPARE(four->playlistName, QStringLiteral("Four"));
}

void TaskRowsTest::rowUpdatesAreAllOrNothing()
{
    std::vector<TaskPtr> tasks;
    for (qint64 id = 1; id <= 3; ++id)
        tasks.push_back(makeTask(id, DownloadTask::Queued, 1));
    saveAll(tasks);
    // Any update of task 2 fails.
    QVERIFY(exec(QStringLiteral("CREATE TRIGGER refuse_two BEFORE UPDATE ON tasks WHEN NEW.id = 2 "
                                "BEGIN SELECT RAISE(ABORT, 'refused'); END")));

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Database\\] reorderQueueTasks failed: .*refused")));
    // ABORT undoes just the statement that failed, not the transaction around it, so the store
    // itself has to roll back the rows it had already changed. Task 1 would have received 2 and
    // keeps 0.
    m_db->reorderQueueTasks({3, 2, 1});
    QCOMPARE(m_db->loadTaskMetadata(3).value(QStringLiteral("queue_order")).toInt(), 0);
    QCOMPARE(m_db->loadTaskMetadata(1).value(QStringLiteral("queue_order")).toInt(), 0);

    // Without task 2 the same call succeeds, which shows that the trigger was the reason for the
    // failure above.
    m_db->reorderQueueTasks({3, 1});
    QCOMPARE(m_db->loadTaskMetadata(1).value(QStringLiteral("queue_order")).toInt(), 1);

    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^\\[Database\\] updateTaskPlaylistGroup failed: .*refused")));
    // Task 1 comes before the refused task 2, so its update had already run and has to be taken
    // back; task 3 is not reached.
    m_db->updateTaskPlaylistGroup({1, 2, 3}, QStringLiteral("g"), QStringLiteral("G"));
    for (qint64 id = 1; id <= 3; ++id)
        QVERIFY(m_db->loadTaskMetadata(id).value(QStringLiteral("playlist_id")).toString().isEmpty());

    // No transaction is left open: an ordinary save still works.
    QVERIFY(m_db->beginTransaction());
    // SQLite refuses to begin a transaction inside another, so the begin above would fail if a
    // rollback had been left out.
    QVERIFY(m_db->commitTransaction());
}

// A save whose statements fail after the first ones ran (here the link's own update, after the
// progress and the status were written) leaves the stored row whole, the old one: never the new
// progress beside the old link. The row waits in memory and is written whole once it can be.
void TaskRowsTest::aSaveFailingMidwayLeavesTheRowWhole()
{
    const TaskPtr task = makeTask(1);
    task->downloadedBytes = 100;
    m_db->saveTask(task.get());
    // Joins the four columns into one text, so that a mixture of old and new values shows in a
    // single comparison.
    const QString stored = QStringLiteral("SELECT downloaded || ' ' || status || ' ' || url || ' ' || filename "
                                          "FROM tasks WHERE id = 1");
    QCOMPARE(scalar(stored).toString(), QStringLiteral("100 0 https://files.example/1.bin file1.bin"));
    // Fires just for updates that set the link to one containing "mirror", so the statements for
    // the other columns get through before it.
    QVERIFY(exec(QStringLiteral("CREATE TRIGGER refuse_mirror BEFORE UPDATE OF url ON tasks "
                                "WHEN NEW.url LIKE '%mirror%' BEGIN SELECT RAISE(ABORT, 'refused'); END")));

    task->downloadedBytes = 4096;
    task->status = DownloadTask::Downloading;
    task->url += QStringLiteral("?mirror=2");
    task->filename = QStringLiteral("renamed.bin");
    m_db->saveTask(task.get());
    // The failed save is not dropped: the new values wait in the store as one pending row.
    QCOMPARE(m_db->pendingRowCount(), 1);
    QCOMPARE(scalar(stored).toString(), QStringLiteral("100 0 https://files.example/1.bin file1.bin"));

    QVERIFY(exec(QStringLiteral("DROP TRIGGER refuse_mirror")));
    // Writes the waiting row without another saveTask() call, so the values below come from what
    // the store had kept.
    QVERIFY(m_db->writePendingRows());
    QCOMPARE(scalar(stored).toString(),
             QStringLiteral("4096 2 https://files.example/1.bin?mirror=2 renamed.bin"));
}

QTEST_GUILESS_MAIN(TaskRowsTest)
#include "tst_taskrows.moc"
