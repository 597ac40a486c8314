// What the windows ask the list and tell it to do: task details, segments, the map form of
// the cache insert, pause / resume / remove / speed limit / open, pausing the torrents, the
// clears, the counters and the window title. A real engine and database; the test server for
// tasks that really download.

#include "listowner.h"

#include "database.h"
#include "downloadengine.h"
#include "downloadtask.h"
#include "tasklistmodel.h"
#include "testhttpserver.h"
#include "testutil.h"

#include <QAbstractItemModelTester>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <memory>

namespace {

// Runs before and after each test, so no test sees rows left by another one or by an earlier run
// that was cut short. The pattern also catches files that sit beside the database and share its
// name as a prefix.
void removeDatabaseFiles()
{
    // A folder that does not exist yet gives an empty list, so the first run on a machine simply
    // deletes nothing. The list holds bare names, which is why each one is joined to the folder
    // again before it is removed.
    const QDir folder(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    for (const QString &name : folder.entryList({QStringLiteral("downloads.db*")}, QDir::Files))
        QFile::remove(folder.filePath(name));
}

// A fixed moment in place of the current time, so that the rows and the window bounds of clears()
// come out the same in each run.
const QDateTime kNow = QDateTime(QDate(2024, 6, 15), QTime(12, 0));
// Milliseconds of the moment n days from kNow; dayMs(-3) is noon on 12 June 2024. The rows of
// clears() get their dates from the same addDays() call, so a row of day -3 lies exactly on a
// bound of day -3, which is what the check of included bounds needs.
qint64 dayMs(int n)
{
    return kNow.addDays(n).toMSecsSinceEpoch();
}

// A row of a counter scenario: "<Status> <downloaded>/<total> [torrent] [queue] [name=<text>]
// [eta=<seconds>]", or "unknown" for an id that no source knows.
TaskMetadata parseRow(qint64 id, const QString &text)
{
    // Builds a record from the short text of one row. The first word is the status, and the words
    // after it may come in any order. The special row "unknown" must not get here: counters()
    // skips it, because it has to stay without a record.
    TaskMetadata r;
    r.id = id;
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The position in this list is the number cast to DisplayStatus, so the order has to follow
    // that enum: Queued is 0, Completed is 3, Merging is 9. A status added in the middle of the
    // enum would shift the ones behind it. A misspelt word gives -1, which is no status at all.
    static const QStringList statuses{QStringLiteral("Queued"),      QStringLiteral("Downloading"),
                                      QStringLiteral("Paused"),      QStringLiteral("Completed"),
                                      QStringLiteral("Failed"),      QStringLiteral("Cancelled"),
                                      QStringLiteral("Preparing"),   QStringLiteral("Resuming"),
                                      QStringLiteral("Reconnecting"), QStringLiteral("Merging")};
    r.status = DisplayStatus(int(statuses.indexOf(parts.value(0))));
    // Default name, built from the id; a "name=" word further on replaces it.
    r.name = QStringLiteral("task-%1.bin").arg(id);
    // The test for '/' comes last, so a slash inside a name is not taken for a pair of sizes. Rows
    // are split at spaces, so a name writes its spaces as underscores: "name=%2_%1.bin" becomes
    // "%2 %1.bin".
    for (const QString &part : parts.mid(1)) {
        if (part == QLatin1String("torrent"))
            r.isTorrent = true;
        else if (part == QLatin1String("queue"))
            r.queueId = 1;
        else if (part.startsWith(QLatin1String("name=")))
            r.name = part.mid(5).replace(QLatin1Char('_'), QLatin1Char(' '));
        else if (part.startsWith(QLatin1String("eta=")))
            r.etaSeconds = part.mid(4).toLongLong();
        else if (part.contains(QLatin1Char('/'))) {
            // Both numbers are read with their sign: "500/-1" gives 500 bytes downloaded and a
            // total of -1, the mark for a size that is not known.
            r.downloadedBytes = part.section(QLatin1Char('/'), 0, 0).toLongLong();
            r.totalBytes = part.section(QLatin1Char('/'), 1, 1).toLongLong();
        }
    }
    return r;
}

// Receives what QDesktopServices would hand to the desktop.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // The caught addresses in the order of the calls, so a test can check the order as well as the
    // targets.
    QList<QUrl> urls;
public slots:
    // QDesktopServices finds this method by its name as text, so it has to remain a slot called
    // "open" that takes one QUrl; a rename would still compile and then catch nothing.
    void open(const QUrl &url) { urls << url; }
};

} // namespace

// Qt Test runs the private slots as tests, in the order of their declaration. A slot with the
// suffix _data fills the table for the test of the same name, and init() and cleanup() run around
// each row of such a table, so each row starts with a new owner, engine, model and database.
class TestListQueries : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void details_data();
    void details();
    void detailsOfLiveAndMissingTasks();
    void segments();
    void cacheFromMap_data();
    void cacheFromMap();
    void detailsRoundTripLosesDates();
    void pauseAndResumeThroughTheEngine();
    void removeGoesThroughTheOwner();
    void openFileAndFolder();
    void openWithoutOwner();
    void pauseAllTorrents();
    void clears_data();
    void clears();
    void clearErrorReachesPagesNotLoaded_data();
    void clearErrorReachesPagesNotLoaded();
    void counters_data();
    void counters();
    void finishedTaskKeepsItsDates();

private:
    // Both shortcuts ask the owner on each call and keep no pointer, so they follow the new owner
    // that init() makes. They may be used only between init() and the reset in cleanup().
    TaskListModel *model() const { return owner->model(); }
    DownloadEngine *engine() const { return owner->engine(); }
    // Turns a prepared task into a live one of the engine and returns the engine's object, or null
    // when loading or adopting failed.
    DownloadTask *adopt(std::unique_ptr<DownloadTask> task);
    // Ids of the rows from top to bottom, as a view would read them.
    QList<qint64> rowIds() const;

    // Declared before the tester, which watches the model this object made: members are destroyed
    // in reverse order, so the tester goes first even without cleanup().
    std::unique_ptr<ListOwner> owner;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

// Builds the whole setting for one test row. The files go first, then the database is opened, and
// the engine and the model come last. A failed QVERIFY leaves init() early, so the test does not
// go on to use a model that was not made.
void TestListQueries::init()
{
    removeDatabaseFiles();
    owner = std::make_unique<ListOwner>();
    QVERIFY(owner->databaseOpen());
    owner->createEngineAndModel();
    // Checks the model's signals and indexes after each change and reports a breach as a failure
    // of the running test. It is attached while the list is still empty, so it sees every later
    // insert, move and removal.
    tester = std::make_unique<QAbstractItemModelTester>(model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
}

// Takes down in the reverse order of init(): the tester before the model it watches, and the files
// last, once the owner that opened the database is gone.
void TestListQueries::cleanup()
{
    tester.reset();
    owner.reset();
    removeDatabaseFiles();
}

// Stores the task, loads it back and hands the loaded object to the engine, so the live task has a
// stored row behind it as in real use. The object passed in is destroyed on return; tests must
// work with the returned pointer.
DownloadTask *TestListQueries::adopt(std::unique_ptr<DownloadTask> task)
{
    // Both values are taken now because the status is needed again at the end, when the live
    // object is a different one from the task passed in.
    const qint64 id = task->id;
    const int status = task->status;
    owner->store(*task);
    DownloadTask *loaded = owner->database()->loadTask(id);
    if (!loaded || !engine()->adoptTask(loaded))
        return nullptr;
    // The status is set again by hand, so the test gets exactly the one it asked for, whatever
    // storing, loading and adopting made of it. A task can thus be "Downloading" here without a
    // transfer behind it.
    DownloadTask *live = engine()->taskById(id);
    live->status = status;
    return live;
}

// Goes through data() and TaskIdRole, not through some inner list, so a comparison with it checks
// both which rows the model shows and their order.
QList<qint64> TestListQueries::rowIds() const
{
    QList<qint64> ids;
    for (int row = 0; row < model()->rowCount(); ++row)
        ids << model()->data(model()->index(row), TaskListModel::TaskIdRole).toLongLong();
    return ids;
}

// Each row describes one cached record and the texts the details must show for it. The statuses
// are written as bare numbers so that a number outside the enum can be tested too.
void TestListQueries::details_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("status"); // DisplayStatus of a cached record
    QTest::addColumn<bool>("torrent");
    QTest::addColumn<qint64>("downloaded");
    QTest::addColumn<qint64>("total");
    // -1 means that the percent of the merge is not known.
    QTest::addColumn<int>("mergePercent");
    QTest::addColumn<QString>("word");
    QTest::addColumn<double>("progress");
    QTest::addColumn<QString>("remaining");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("quality");

    // 512 of 2048 bytes is 0.25, and the 1536 bytes left read as 1.5 KB. The quality comes from
    // "2160p" in the name, not from the suffix.
    QTest::newRow("4K video") << QStringLiteral("Movie.2160p.mkv") << 1 << false << qint64(512) << qint64(2048) << -1
                              << QStringLiteral("Downloading") << 0.25 << QStringLiteral("1.5 KB")
                              << QStringLiteral("MKV") << QStringLiteral("4K Ultra HD");
    QTest::newRow("program") << QStringLiteral("setup.exe") << 3 << false << qint64(100) << qint64(100) << -1
                             << QStringLiteral("Completed") << 1.0 << QStringLiteral("0 B") << QStringLiteral("EXE")
                             << QStringLiteral("Executable Program");
    // Without a dot in the name there is no suffix to judge by: the format falls back to UNKNOWN
    // and the quality to N/A.
    QTest::newRow("no suffix") << QStringLiteral("README") << 2 << false << qint64(0) << qint64(10) << -1
                               << QStringLiteral("Paused") << 0.0 << QStringLiteral("10 B")
                               << QStringLiteral("UNKNOWN") << QStringLiteral("N/A");
    // Only the part after the last dot counts, so "archive.tar.gz" has the format GZ and not
    // TAR.GZ.
    QTest::newRow("tarball") << QStringLiteral("archive.tar.gz") << 4 << false << qint64(5) << qint64(10) << -1
                             << QStringLiteral("Failed") << 0.5 << QStringLiteral("5 B") << QStringLiteral("GZ")
                             << QStringLiteral("Compressed Archive");
    // The name offers both "1080p" and the suffix "webm", and the resolution wins. The total of 0
    // also checks that the progress is 0.0 and not the result of a division by zero.
    QTest::newRow("resolution before suffix") << QStringLiteral("clip.1080p.webm") << 0 << false << qint64(0)
                                              << qint64(0) << -1 << QStringLiteral("Queued") << 0.0
                                              << QStringLiteral("0 B") << QStringLiteral("WEBM")
                                              << QStringLiteral("1080p Full HD");
    // The resolution is looked for anywhere in the name, so the "2k" in "my2kfile" makes even a
    // text file "2K Quad HD". The row pins down this side effect of the plain search.
    QTest::newRow("2k inside a word") << QStringLiteral("my2kfile.txt") << 5 << false << qint64(0) << qint64(0) << -1
                                      << QStringLiteral("Cancelled") << 0.0 << QStringLiteral("0 B")
                                      << QStringLiteral("TXT") << QStringLiteral("2K Quad HD");
    // While the percent of the merge is unknown, the progress comes from the bytes: 900 of 1000 is
    // 0.9.
    QTest::newRow("merging, percent unknown") << QStringLiteral("song.mp3") << 9 << false << qint64(900)
                                              << qint64(1000) << -1 << QStringLiteral("Merging") << 0.9
                                              << QStringLiteral("100 B") << QStringLiteral("MP3")
                                              << QStringLiteral("Audio File");
    // A known percent takes over the progress, so 42 gives 0.42 although 900 of 1000 bytes are
    // there. The remaining size still comes from the bytes: 100 B.
    QTest::newRow("merging 42") << QStringLiteral("song.m4a") << 9 << false << qint64(900) << qint64(1000) << 42
                                << QStringLiteral("Merging") << 0.42 << QStringLiteral("100 B")
                                << QStringLiteral("M4A") << QStringLiteral("Audio File");
    // The progress is not capped: 1500 of 1000 bytes gives 1.5. The remaining size is, and reads 0
    // B instead of a negative number. The capital letters of the suffix do not stop it from being
    // recognised as an image.
    QTest::newRow("more than the size") << QStringLiteral("photo.JPEG") << 7 << false << qint64(1500)
                                        << qint64(1000) << -1 << QStringLiteral("Resuming") << 1.5
                                        << QStringLiteral("0 B") << QStringLiteral("JPEG")
                                        << QStringLiteral("Image File");
    // A total of -1 must not enter the arithmetic: the progress is 0.0 and the remaining size 0 B.
    QTest::newRow("size unknown") << QStringLiteral("disk.img") << 8 << false << qint64(0) << qint64(-1) << -1
                                  << QStringLiteral("Reconnecting") << 0.0 << QStringLiteral("0 B")
                                  << QStringLiteral("IMG") << QStringLiteral("Disk Image");
    QTest::newRow("720p") << QStringLiteral("show.720p.avi") << 6 << false << qint64(0) << qint64(10) << -1
                          << QStringLiteral("Preparing") << 0.0 << QStringLiteral("10 B") << QStringLiteral("AVI")
                          << QStringLiteral("720p HD");
    // Torrents have their own words, written in capitals: the same status 3 reads "Completed" for
    // the program above and "COMPLETED" here.
    QTest::newRow("completed torrent") << QStringLiteral("linux.iso") << 3 << true << qint64(10) << qint64(10) << -1
                                       << QStringLiteral("COMPLETED") << 1.0 << QStringLiteral("0 B")
                                       << QStringLiteral("ISO") << QStringLiteral("Disk Image");
    // A paused torrent that holds nothing yet reads IMPORTED instead of Paused. This also depends
    // on the uploaded bytes being 0, which details() arranges for this word.
    QTest::newRow("imported torrent") << QStringLiteral("data.7z") << 2 << true << qint64(0) << qint64(10) << -1
                                      << QStringLiteral("IMPORTED") << 0.0 << QStringLiteral("10 B")
                                      << QStringLiteral("7Z") << QStringLiteral("Compressed Archive");
    QTest::newRow("queued torrent") << QStringLiteral("album.flac") << 0 << true << qint64(0) << qint64(10) << -1
                                    << QStringLiteral("READY") << 0.0 << QStringLiteral("10 B")
                                    << QStringLiteral("FLAC") << QStringLiteral("Audio File");
    // A number that is no DisplayStatus reads as Paused, so a damaged value shows a task at rest,
    // not a running one.
    QTest::newRow("other number") << QStringLiteral("notes.docx") << 42 << false << qint64(0) << qint64(10) << -1
                                  << QStringLiteral("Paused") << 0.0 << QStringLiteral("10 B")
                                  << QStringLiteral("DOCX") << QStringLiteral("Document");
}

// Caches one full record and compares each key of the details map with it. Task 12 is neither
// stored nor known to the engine, so the answer can only come from the cached record.
void TestListQueries::details()
{
    QFETCH(QString, name);
    QFETCH(int, status);
    QFETCH(bool, torrent);
    QFETCH(qint64, downloaded);
    QFETCH(qint64, total);
    QFETCH(int, mergePercent);
    QFETCH(QString, word);
    QFETCH(double, progress);
    QFETCH(QString, remaining);
    QFETCH(QString, format);
    QFETCH(QString, quality);

    TaskMetadata r;
    r.id = 12;
    r.name = name;
    r.status = DisplayStatus(status);
    r.isTorrent = torrent;
    r.downloadedBytes = downloaded;
    r.totalBytes = total;
    r.mergePercent = mergePercent;
    // The fields from here on are the same for each row and mostly differ from each other and from
    // zero, so a key filled from the wrong field shows up as a wrong value.
    r.url = QStringLiteral("https://files.example.net/x");
    r.savePath = QStringLiteral("/srv/downloads");
    r.queueId = 2;
    r.queueOrder = 7;
    r.playlistId = QStringLiteral("PL1");
    r.playlistName = QStringLiteral("Trip");
    r.errorMessage = QStringLiteral("boom");
    r.seeders = 3;
    r.leechers = 4;
    // An imported torrent holds nothing yet, uploaded bytes included.
    r.uploadedBytes = word == QLatin1String("IMPORTED") ? 0 : 2048;
    r.uploadSpeed = 1024;
    r.speed = 512;
    model()->cacheMetadata(12, r);

    const QVariantMap d = model()->taskDetails(12);
    // There are 27 keys and each one is checked below. A key added to the map makes this line fail
    // until it gets its own check here.
    QCOMPARE(d.size(), 27);
    QCOMPARE(d.value(QStringLiteral("id")).toLongLong(), 12);
    QCOMPARE(d.value(QStringLiteral("name")).toString(), name);
    QCOMPARE(d.value(QStringLiteral("size")).toString(), DownloadTask::humanSize(total));
    QCOMPARE(d.value(QStringLiteral("progress")).toDouble(), progress);
    QCOMPARE(d.value(QStringLiteral("speed")).toString(), QStringLiteral("512 B/s"));
    QCOMPARE(d.value(QStringLiteral("status")).toString(), word);
    // The time left shows the percent for a merging task whose percent is known; "42%" can be
    // written out because a single row of the table has one. The other rows get an empty text,
    // since the record has no remaining time, even though it has a speed.
    QCOMPARE(d.value(QStringLiteral("timeLeft")).toString(),
             mergePercent >= 0 && status == 9 ? QStringLiteral("42%") : QString());
    QCOMPARE(d.value(QStringLiteral("url")).toString(), r.url);
    QCOMPARE(d.value(QStringLiteral("savePath")).toString(), r.savePath);
    QCOMPARE(d.value(QStringLiteral("downloaded")).toString(), DownloadTask::humanSize(downloaded));
    QCOMPARE(d.value(QStringLiteral("totalBytes")).toLongLong(), total);
    QCOMPARE(d.value(QStringLiteral("downloadedBytes")).toLongLong(), downloaded);
    QCOMPARE(d.value(QStringLiteral("errorMessage")).toString(), QStringLiteral("boom"));
    // The reason a failed or paused task stopped.
    QCOMPARE(d.value(QStringLiteral("reason")).toString(),
             status == int(DisplayStatus::Failed) || status == int(DisplayStatus::Paused) ? QStringLiteral("boom")
                                                                                          : QString());
    QCOMPARE(d.value(QStringLiteral("playlistName")).toString(), QStringLiteral("Trip"));
    QCOMPARE(d.value(QStringLiteral("playlistId")).toString(), QStringLiteral("PL1"));
    QCOMPARE(d.value(QStringLiteral("queueId")).toLongLong(), 2);
    QCOMPARE(d.value(QStringLiteral("queueOrder")).toInt(), 7);
    QCOMPARE(d.value(QStringLiteral("remaining")).toString(), remaining);
    QCOMPARE(d.value(QStringLiteral("isQueueBackground")).toBool(), false);
    QCOMPARE(d.value(QStringLiteral("isTorrent")).toBool(), torrent);
    QCOMPARE(d.value(QStringLiteral("seeders")).toInt(), 3);
    QCOMPARE(d.value(QStringLiteral("leechers")).toInt(), 4);
    // The upload speed of 1024 shows one decimal, while the 512 above reads "512 B/s": whole bytes
    // are written without decimals.
    QCOMPARE(d.value(QStringLiteral("uploadSpeed")).toString(), QStringLiteral("1.0 KB/s"));
    QCOMPARE(d.value(QStringLiteral("uploaded")).toString(), DownloadTask::humanSize(r.uploadedBytes));
    QCOMPARE(d.value(QStringLiteral("format")).toString(), format);
    QCOMPARE(d.value(QStringLiteral("quality")).toString(), quality);

    // A completed torrent stays "COMPLETED" with seeding off, and uploads nothing.
    owner->seedingDisabled = true;
    // The record is not cached again, so this shows that the seeding switch is read at the time of
    // the question and is not frozen into the record.
    const QVariantMap off = model()->taskDetails(12);
    QCOMPARE(off.value(QStringLiteral("status")).toString(), word);
    QCOMPARE(off.value(QStringLiteral("uploadSpeed")).toString(),
             torrent && status == 3 ? QStringLiteral("NO SEEDING") : QStringLiteral("1.0 KB/s"));
}

// The other two sources of an answer: an id that nobody knows, and a task that lives in the
// engine. For the live task the fields are changed directly on the object and the map must follow.
void TestListQueries::detailsOfLiveAndMissingTasks()
{
    // An unknown id gives an empty map, not one filled with default values, so a caller can tell a
    // missing task by isEmpty(). The id 0 is treated in the same way.
    QVERIFY(model()->taskDetails(404).isEmpty());
    QVERIFY(model()->taskDetails(0).isEmpty());

    auto stored = makeTask(3, DownloadTask::Paused, QStringLiteral("talk.mp4"));
    DownloadTask *task = adopt(std::move(stored));
    QVERIFY(task);
    // Set on the live object without any signal or call to the model. The details below still show
    // the new values, so they are read from the engine's task when asked for.
    task->status = DownloadTask::Downloading;
    task->isQueueBackground = true;
    task->isVideoDownload = true;
    task->errorMessage = QStringLiteral("Downloading Audio...");
    // 3700 seconds are 1 h 1 min 40 s; from one hour upwards the text drops the seconds and reads
    // "1h 1m".
    task->etaSeconds = 3700;
    QVariantMap d = model()->taskDetails(3);
    QCOMPARE(d.value(QStringLiteral("isQueueBackground")).toBool(), true);
    // The row shows a downloading video's text; the details keep the word.
    QCOMPARE(d.value(QStringLiteral("status")).toString(), QStringLiteral("Downloading"));
    QCOMPARE(d.value(QStringLiteral("timeLeft")).toString(), QStringLiteral("1h 1m"));
    // The row is added only now because the details do not need it: taskDetails() above answered
    // for a task that was not in the list.
    model()->setInitialIds({3});
    QCOMPARE(model()->data(model()->index(0), TaskListModel::StatusRole).toString(),
             QStringLiteral("Downloading Audio..."));
}

// Checks how the parts of a live task are reported: a good range, an empty entry, a range that
// runs backwards and a finished one.
void TestListQueries::segments()
{
    QCOMPARE(model()->taskSegments(3), QVariantList());
    DownloadTask *task = adopt(makeTask(3, DownloadTask::Paused));
    QVERIFY(task);
    auto segment = [](qint64 start, qint64 end, qint64 downloaded) {
        auto *s = new Segment;
        s->start = start;
        s->end = end;
        s->downloaded = downloaded;
        return s;
    };
    // Both ends of a range belong to it, so 0 to 99 is 100 bytes and 50 downloaded make 0.5. The
    // third entry starts at 100 and ends at 50; it has no valid length, and its progress must be
    // 0.0 and not a negative ratio.
    task->segments << segment(0, 99, 50) << nullptr << segment(100, 50, 10) << segment(100, 199, 100);
    const QVariantList list = model()->taskSegments(3);
    // The null entry is taken out as soon as the model has answered, and before the first
    // comparison, because a failed comparison leaves the test at once. Nothing that later walks
    // the segments of this task then meets the null.
    task->segments.removeAll(nullptr);
    // Three of the four entries are reported; the null one is left out.
    QCOMPARE(list.size(), 3);
    const QVariantMap first = list[0].toMap();
    QCOMPARE(first.value(QStringLiteral("index")).toInt(), 0);
    QCOMPARE(first.value(QStringLiteral("start")).toLongLong(), 0);
    QCOMPARE(first.value(QStringLiteral("end")).toLongLong(), 99);
    QCOMPARE(first.value(QStringLiteral("downloaded")).toLongLong(), 50);
    QCOMPARE(first.value(QStringLiteral("total")).toLongLong(), 100);
    QCOMPARE(first.value(QStringLiteral("progress")).toDouble(), 0.5);
    // An empty entry keeps its position.
    QCOMPARE(list[1].toMap().value(QStringLiteral("index")).toInt(), 2);
    QCOMPARE(list[1].toMap().value(QStringLiteral("progress")).toDouble(), 0.0);
    QCOMPARE(list[2].toMap().value(QStringLiteral("index")).toInt(), 3);
    QCOMPARE(list[2].toMap().value(QStringLiteral("progress")).toDouble(), 1.0);

    // Only live tasks have segments here.
    engine()->releaseTask(3);
    // adopt() also stored this task, but a stored task gives the same empty list as an id that
    // nobody knows.
    QCOMPARE(model()->taskSegments(3), QVariantList());
}

// Each row gives a map and the record it must turn into. The maps are kept small, so a row also
// shows the defaults for the keys it leaves out: status 0, empty texts and invalid dates.
void TestListQueries::cacheFromMap_data()
{
    QTest::addColumn<QVariantMap>("map");
    QTest::addColumn<qint64>("id");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("savePath");
    QTest::addColumn<QDateTime>("created");
    QTest::addColumn<QDateTime>("completed");

    // Whole seconds, because the ISO text made from it has no milliseconds; a finer time would not
    // compare equal after the way through the text.
    const QDateTime when(QDate(2024, 3, 5), QTime(9, 30));
    const QString whenText = when.toString(Qt::ISODate);
    // Lets a row write its map as a list of pairs with plain literals as keys.
    auto m = [](std::initializer_list<std::pair<const char *, QVariant>> pairs) {
        QVariantMap map;
        for (const auto &p : pairs)
            map.insert(QString::fromLatin1(p.first), p.second);
        return map;
    };
    QTest::newRow("SEEDING is completed") << m({{"status", QStringLiteral("SEEDING")}}) << qint64(5) << 3 << QString()
                                          << QString() << QDateTime() << QDateTime();
    // A word that is not known gives Paused (2), whereas a map without any status gives Queued
    // (0), as a later row shows. The two defaults differ, so they must not be merged into one.
    QTest::newRow("an unknown word is paused") << m({{"status", QStringLiteral("Unknown")}}) << qint64(5) << 2
                                               << QString() << QString() << QDateTime() << QDateTime();
    // The comparison respects case: "completed" in small letters is an unknown word and ends as
    // Paused.
    QTest::newRow("words match exactly") << m({{"status", QStringLiteral("completed")}}) << qint64(5) << 2
                                         << QString() << QString() << QDateTime() << QDateTime();
    QTest::newRow("READY is queued") << m({{"status", QStringLiteral("READY")}}) << qint64(5) << 0 << QString()
                                     << QString() << QDateTime() << QDateTime();
    QTest::newRow("IMPORTED is paused") << m({{"status", QStringLiteral("IMPORTED")}}) << qint64(5) << 2
                                        << QString() << QString() << QDateTime() << QDateTime();
    // A status given as a number skips the table of words and is used as it stands.
    QTest::newRow("a number is kept") << m({{"status", 7}}) << qint64(5) << 7 << QString() << QString()
                                      << QDateTime() << QDateTime();
    QTest::newRow("no status is queued") << m({}) << qint64(5) << 0 << QString() << QString() << QDateTime()
                                         << QDateTime();
    // Maps come with two spellings of some keys. When both are present, "filename" wins over
    // "name"; the next row shows that "name" is still used when it stands alone.
    QTest::newRow("filename over name")
        << m({{"filename", QStringLiteral("a.bin")}, {"name", QStringLiteral("b.bin")}}) << qint64(5) << 0
        << QStringLiteral("a.bin") << QString() << QDateTime() << QDateTime();
    QTest::newRow("name alone") << m({{"name", QStringLiteral("b.bin")}}) << qint64(5) << 0
                                << QStringLiteral("b.bin") << QString() << QDateTime() << QDateTime();
    QTest::newRow("savePath over save_path")
        << m({{"savePath", QStringLiteral("/a")}, {"save_path", QStringLiteral("/b")}}) << qint64(5) << 0
        << QString() << QStringLiteral("/a") << QDateTime() << QDateTime();
    QTest::newRow("save_path alone") << m({{"save_path", QStringLiteral("/b")}}) << qint64(5) << 0 << QString()
                                     << QStringLiteral("/b") << QDateTime() << QDateTime();
    QTest::newRow("dates as date-times") << m({{"createdAt", when}, {"completedAt", when.addSecs(60)}}) << qint64(5)
                                         << 0 << QString() << QString() << when << when.addSecs(60);
    // One key in camel case and one with an underscore, so the row checks both spellings and the
    // reading of ISO text at the same time.
    QTest::newRow("dates as text") << m({{"createdAt", whenText}, {"completed_at", whenText}}) << qint64(5) << 0
                                   << QString() << QString() << when << when;
    // The two dates differ, so the result shows which key was used: createdAt gives 2024,
    // created_at would give 2020.
    QTest::newRow("camel case first")
        << m({{"createdAt", whenText}, {"created_at", QStringLiteral("2020-01-01T00:00:00")}}) << qint64(5) << 0
        << QString() << QString() << when << QDateTime();
    // Text that is no date leaves the field invalid; it is not replaced by the current time.
    QTest::newRow("unparsable date") << m({{"created_at", QStringLiteral("yesterday")}}) << qint64(5) << 0
                                     << QString() << QString() << QDateTime() << QDateTime();
    // The map's own id goes into the record, although the record is still filed under the id of
    // the call: the test caches under 5, reads back 5 and finds a record that says 9.
    QTest::newRow("the map's id") << m({{"id", 9}}) << qint64(9) << 0 << QString() << QString() << QDateTime()
                                  << QDateTime();
}

// Caches the map under id 5 and reads the record back under the same id. Task 5 is not stored and
// not live, so the record must be the one made from the map.
void TestListQueries::cacheFromMap()
{
    QFETCH(QVariantMap, map);
    QFETCH(qint64, id);
    QFETCH(int, status);
    QFETCH(QString, name);
    QFETCH(QString, savePath);
    QFETCH(QDateTime, created);
    QFETCH(QDateTime, completed);

    model()->cacheMetadata(5, map);
    const TaskMetadata r = model()->getTaskMetadata(5);
    QCOMPARE(r.id, id);
    QCOMPARE(int(r.status), status);
    QCOMPARE(r.name, name);
    QCOMPARE(r.savePath, savePath);
    // Rows without a date expect an invalid QDateTime; two invalid ones compare equal, so no
    // separate check is needed for them.
    QCOMPARE(r.createdAt, created);
    QCOMPARE(r.completedAt, completed);
    // No map of the table holds these two values, so they must be -1, "not known". A 0 would be a
    // real value: a remaining time of 0 is shown as "0s", as a tooltip row of counters_data()
    // expects.
    QCOMPARE(r.etaSeconds, qint64(-1));
    QCOMPARE(r.mergePercent, -1);
}

void TestListQueries::detailsRoundTripLosesDates()
{
    // The map carries no dates: a record cached from the details has none. (A finished task is
    // therefore cached from its record, not from its details: see finishedTaskKeepsItsDates.)
    auto stored = makeTask(6, DownloadTask::Completed, QStringLiteral("pics.zip"));
    // The fields set here differ from their defaults, so the checks below can tell a value that
    // was carried over from one that was reset.
    stored->uploadedBytes = 4096;
    stored->queueId = 1;
    stored->playlistName = QStringLiteral("Holiday");
    owner->store(*stored);
    // The task is stored but not live, so these details come from the database.
    const QVariantMap details = model()->taskDetails(6);
    // Proof that the stored row does have a creation date; without it the check for a lost date
    // below would show nothing.
    QVERIFY(model()->getTaskMetadata(6).createdAt.isValid());
    // The record made from the details replaces what was known about task 6 until now.
    model()->cacheMetadata(6, details);
    const TaskMetadata r = model()->getTaskMetadata(6);
    QCOMPARE(r.id, 6);
    QCOMPARE(r.name, QStringLiteral("pics.zip"));
    QCOMPARE(r.status, DisplayStatus::Completed);
    QCOMPARE(r.queueId, 1);
    QCOMPARE(r.playlistName, QStringLiteral("Holiday"));
    // The total survives because the map carries it as a plain number beside the readable size
    // text.
    QCOMPARE(r.totalBytes, stored->totalBytes);
    QVERIFY(!r.createdAt.isValid());
    QVERIFY(!r.completedAt.isValid());
    // The map holds the uploaded amount only as readable text under "uploaded", which is not
    // turned back into bytes, so the 4096 become 0.
    QCOMPARE(r.uploadedBytes, 0);
}

// Follows one task through resume, pause, release by the engine and a second resume from its
// stored row, with a real transfer from the local server.
void TestListQueries::pauseAndResumeThroughTheEngine()
{
    TestHttpServer server;
    QVERIFY(server.start());
    // 4 MiB with a limit on the rate keep the transfer going long enough for the pause to meet a
    // running task. Without the limit the file could be complete before pauseTask() is called.
    TestHttpServer::Resource slow;
    slow.generatedSize = 4 * 1024 * 1024;
    slow.rateLimit = 128 * 1024;
    server.setResource("/slow.bin", slow);
    QTemporaryDir dir;

    auto stored = makeTask(4, DownloadTask::Paused, QStringLiteral("slow.bin"));
    stored->url = server.url("/slow.bin").toString();
    stored->savePath = dir.path();
    // Size not known, as for a task that has not yet reached its server.
    stored->totalBytes = -1;
    // A QPointer, because the engine later destroys the paused task by itself; the pointer then
    // turns null instead of dangling.
    QPointer<DownloadTask> task = adopt(std::move(stored));
    QVERIFY(task);
    // Set so that the check after resumeTask() proves something: a resume asked for through the
    // list clears the mark of a task run in the background by its queue.
    task->isQueueBackground = true;
    model()->setInitialIds({4});

    model()->resumeTask(4);
    QVERIFY(task);
    QCOMPARE(task->isQueueBackground, false);
    // The start needs the event loop, hence the wait. The pause below is checked without one,
    // since the status must change within the call itself.
    QTRY_COMPARE_WITH_TIMEOUT(model()->taskDetails(4).value(QStringLiteral("status")).toString(), QStringLiteral("Downloading"), testutil::kEventTimeoutMs);
    model()->pauseTask(4);
    QCOMPARE(model()->taskDetails(4).value(QStringLiteral("status")).toString(), QStringLiteral("Paused"));
    // The engine lets the paused task go once its transfers ended; the row stays, read back from
    // the stored row.
    QTRY_VERIFY_WITH_TIMEOUT(!engine()->taskById(4), testutil::kEventTimeoutMs);
    QCOMPARE(model()->data(model()->index(0), TaskListModel::StatusRole).toString(), QStringLiteral("Paused"));

    // A task that is only stored is loaded and resumed by the engine.
    model()->resumeTask(4);
    // Checked without waiting: loading the task from its stored row must happen inside
    // resumeTask().
    QVERIFY(engine()->taskById(4));
    QTRY_COMPARE_WITH_TIMEOUT(model()->taskDetails(4).value(QStringLiteral("status")).toString(), QStringLiteral("Downloading"), testutil::kEventTimeoutMs);
    model()->pauseTask(4);
    // Waits until the task has left the engine, so no transfer is running when the server and the
    // folder are destroyed at the end of the test. The last check of this test also relies on the
    // task being gone.
    QTRY_VERIFY_WITH_TIMEOUT(!engine()->taskById(4), testutil::kEventTimeoutMs);

    // Without an engine both do nothing.
    TaskListModel orphan(nullptr);
    QAbstractItemModelTester orphanTester(&orphan, QAbstractItemModelTester::FailureReportingMode::QtTest);
    orphan.pauseTask(4);
    orphan.resumeTask(4);
    QVERIFY(!engine()->taskById(4));
}

// Removal has two ways: through the owner when the model has one, and straight through the engine
// when it has none. Both must take the task out of the list.
void TestListQueries::removeGoesThroughTheOwner()
{
    owner->store(*makeTask(1, DownloadTask::Completed));
    owner->store(*makeTask(2, DownloadTask::Completed));
    model()->setInitialIds({1, 2});
    model()->removeTask(2);
    // The owner notes a deletion as the id and a flag; false means that the file on disk is kept.
    QCOMPARE(owner->deletions, QStringList{QStringLiteral("2 false")});
    QCOMPARE(rowIds(), QList<qint64>{1});
    QVERIFY(owner->database()->loadTaskMetadata(2).isEmpty());

    // Without the owner the engine removes it; the row goes on its signal.
    TaskListModel orphan(engine());
    QAbstractItemModelTester orphanTester(&orphan, QAbstractItemModelTester::FailureReportingMode::QtTest);
    orphan.setInitialIds({1});
    orphan.removeTask(1);
    QCOMPARE(orphan.rowCount(), 0);
    // The first model hears the same signal from the engine, so its row goes too, although the
    // removal was asked for through the other model.
    QCOMPARE(rowIds(), QList<qint64>{});
    // Still the one deletion from before: the second removal did not pass through the owner.
    QCOMPARE(owner->deletions.size(), 1);
}

// With an owner the model opens nothing itself; it works out the path and hands it over. The owner
// of the tests only notes it, so no program starts.
void TestListQueries::openFileAndFolder()
{
    QTemporaryDir dir;
    auto stored = makeTask(3, DownloadTask::Completed, QStringLiteral("report.pdf"));
    stored->savePath = dir.path();
    owner->store(*stored);
    const QString path = QDir(dir.path()).filePath(QStringLiteral("report.pdf"));

    // The expected message has to be announced before the call that prints it, and the test fails
    // if it does not come. The file does not exist yet, and the path is handed to the owner all
    // the same.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^\\[TaskListModel::openFile\\] id: 3 filename: "
                                                           "\"report.pdf\" savePath: .* path: .* exists: false$")));
    model()->openFile(3);
    QCOMPARE(owner->openedFiles, QStringList{path});

    // Creates an empty file; the temporary QFile closes it again at the end of the statement. The
    // next message must now say "exists: true".
    QVERIFY(QFile(path).open(QIODevice::WriteOnly));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^\\[TaskListModel::openFolder\\] id: 3 .* exists: true$")));
    model()->openFolder(3);
    // The owner gets the path of the file and not of its folder, so that it can point out the file
    // inside the folder.
    QCOMPARE(owner->shownInFolder, QStringList{path});

    QTest::ignoreMessage(QtWarningMsg, "[TaskListModel::openFile] Task not found for id: 99");
    model()->openFile(99);
    QTest::ignoreMessage(QtWarningMsg, "[TaskListModel::openFolder] Task not found for id: 99");
    model()->openFolder(99);
    // Both counts are still 1: for an unknown id the model prints its warning and does not call
    // the owner.
    QCOMPARE(owner->openedFiles.size(), 1);
    QCOMPARE(owner->shownInFolder.size(), 1);
}

// Without an owner the model goes through QDesktopServices. The handler for "file" addresses
// catches the calls, so nothing is really opened on the machine that runs the test.
void TestListQueries::openWithoutOwner()
{
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    TaskListModel orphan(engine());
    QAbstractItemModelTester orphanTester(&orphan, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // A cached record is enough for opening: the task is not stored, and the path is passed on
    // without the file having to exist.
    TaskMetadata r;
    r.id = 3;
    r.name = QStringLiteral("report.pdf");
    r.savePath = QStringLiteral("/srv/files");
    orphan.cacheMetadata(3, r);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[TaskListModel::openFile\\] id: 3 ")));
    orphan.openFile(3);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[TaskListModel::openFolder\\] id: 3 ")));
    orphan.openFolder(3);
    // The handler is taken off before the comparison, because a failed comparison returns at once
    // and would leave QDesktopServices with a pointer to the destroyed catcher.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    // The second address is the folder itself, unlike the call through the owner, which gets the
    // path of the file.
    QCOMPARE(catcher.urls, (QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/srv/files/report.pdf")),
                                        QUrl::fromLocalFile(QStringLiteral("/srv/files"))}));
}

// One live torrent in each of seven states, and an ordinary task that must be left alone.
void TestListQueries::pauseAllTorrents()
{
    const QList<int> states{DownloadTask::Queued,    DownloadTask::Downloading, DownloadTask::Completed,
                            DownloadTask::Merging,   DownloadTask::Paused,      DownloadTask::Failed,
                            DownloadTask::Cancelled};
    // The torrent with the state at position i gets the id i + 1; the loop at the end uses the
    // same rule to find it again.
    for (qsizetype i = 0; i < states.size(); ++i) {
        auto task = makeTask(i + 1, states[i]);
        task->isTorrent = true;
        QVERIFY(adopt(std::move(task)));
    }
    auto plain = makeTask(20, DownloadTask::Paused);
    DownloadTask *ordinary = adopt(std::move(plain));
    QVERIFY(ordinary);
    ordinary->status = DownloadTask::Queued;

    model()->pauseAllTorrents();
    // Same order as the states above. A completed torrent is paused too, since it may still be
    // uploading; a failed or cancelled one keeps its state, which would otherwise be lost.
    const QList<int> after{DownloadTask::Paused, DownloadTask::Paused, DownloadTask::Paused, DownloadTask::Paused,
                           DownloadTask::Paused, DownloadTask::Failed, DownloadTask::Cancelled};
    for (qsizetype i = 0; i < states.size(); ++i)
        QCOMPARE(engine()->taskById(i + 1)->status, after[i]);
    // This task was queued, a state that the call does change for a torrent, so only the missing
    // torrent mark can have protected it.
    QCOMPARE(ordinary->status, int(DownloadTask::Queued));
}

void TestListQueries::clears_data()
{
    // The call as text: the method, then for "categories" the flags home, queue, torrents and
    // completed only, followed by the first and last day of the window. "errors" takes just the
    // first three flags. A day of 0 or "x" leaves that side of the window open.
    QTest::addColumn<QString>("call");
    QTest::addColumn<QList<qint64>>("removed");

    // Rows (see clears()): 1 home Completed day -10; 2 home Failed day -1; 3 queue Completed
    // day -5; 4 queue Failed, only completed day -2; 5 torrent Completed day -3; 6 torrent
    // Failed day -20; 7 home Completed without dates; 8 home Paused day -1; 9 queue id -1
    // Completed day -4 (a home task for the clears).
    QTest::newRow("completed") << QStringLiteral("completed") << QList<qint64>{1, 3, 5, 7, 9};
    QTest::newRow("error") << QStringLiteral("error") << QList<qint64>{2, 4, 6};
    // With all three category flags off, the call means every category, not none.
    QTest::newRow("no category is all, completed") << QStringLiteral("categories 0 0 0 1 0 0")
                                                   << QList<qint64>{1, 3, 5, 7, 9};
    // Row 9 is included: its queue id of -1 names no queue, so it counts as a home task.
    QTest::newRow("home completed") << QStringLiteral("categories 1 0 0 1 0 0") << QList<qint64>{1, 7, 9};
    // Row 6 has queue id 1 but is missing here: a torrent counts as a torrent even when it belongs
    // to a queue.
    QTest::newRow("queue, everything") << QStringLiteral("categories 0 1 0 0 0 0") << QList<qint64>{3, 4};
    QTest::newRow("torrents, everything") << QStringLiteral("categories 0 0 1 0 0 0") << QList<qint64>{5, 6};
    QTest::newRow("home and torrents") << QStringLiteral("categories 1 0 1 0 0 0")
                                       << QList<qint64>{1, 2, 5, 6, 7, 8, 9};
    QTest::newRow("all, everything") << QStringLiteral("categories 0 0 0 0 0 0")
                                     << QList<qint64>{1, 2, 3, 4, 5, 6, 7, 8, 9};
    // From day -2 onwards: rows 2 and 8 are of day -1. Row 7 has no date at all and is kept as
    // soon as a bound is set, although it is a home task.
    QTest::newRow("home inside a window, undated kept") << QStringLiteral("categories 1 0 0 0 -2 0")
                                                        << QList<qint64>{2, 8};
    // Row 4 has no creation date, so its completion on day -2 counts and lies inside. Row 3,
    // created on day -5, lies before the start.
    QTest::newRow("completion time when no creation time") << QStringLiteral("categories 0 1 0 0 -3 0")
                                                           << QList<qint64>{4};
    QTest::newRow("open start") << QStringLiteral("categories 0 0 0 0 x -4") << QList<qint64>{1, 3, 6, 9};
    // Rows 3 and 5 lie exactly on the bounds of day -5 and day -3 and are removed, so both ends
    // belong to the window.
    QTest::newRow("closed window, bounds included") << QStringLiteral("categories 0 0 0 0 -5 -3")
                                                    << QList<qint64>{3, 5, 9};
    // Row 3 of day -5 is too old, row 7 has no date, and rows 2, 4 and 8 are inside the window but
    // not completed.
    QTest::newRow("completed inside a window") << QStringLiteral("categories 0 0 0 1 -4 0") << QList<qint64>{5, 9};
    QTest::newRow("errors of the queue") << QStringLiteral("errors 0 1 0") << QList<qint64>{4};
    QTest::newRow("errors of all") << QStringLiteral("errors 0 0 0") << QList<qint64>{2, 4, 6};
    QTest::newRow("errors of home and torrents") << QStringLiteral("errors 1 0 1") << QList<qint64>{2, 6};
}

// Fills the list with the nine rows described in clears_data(), makes the call named in the table
// row, and compares what the owner was told to delete with the expected ids.
void TestListQueries::clears()
{
    QFETCH(QString, call);
    QFETCH(QList<qint64>, removed);

    // One line of the scenario; days count from kNow, and 99 leaves the date invalid.
    struct Row {
        qint64 id;
        DisplayStatus status;
        bool torrent;
        qint64 queueId;
        int createdDay; // 99: none
        int completedDay;
    };
    const QList<Row> rows{
        {1, DisplayStatus::Completed, false, 0, -10, 99}, {2, DisplayStatus::Failed, false, 0, -1, 99},
        {3, DisplayStatus::Completed, false, 1, -5, 99},  {4, DisplayStatus::Failed, false, 2, 99, -2},
        {5, DisplayStatus::Completed, true, 0, -3, 99},   {6, DisplayStatus::Failed, true, 1, -20, 99},
        {7, DisplayStatus::Completed, false, 0, 99, 99},  {8, DisplayStatus::Paused, false, 0, -1, 99},
        {9, DisplayStatus::Completed, false, -1, -4, 99},
    };
    QList<qint64> ids;
    for (const Row &row : rows) {
        TaskMetadata r;
        r.id = row.id;
        r.status = row.status;
        r.isTorrent = row.torrent;
        r.queueId = row.queueId;
        if (row.createdDay != 99)
            r.createdAt = kNow.addDays(row.createdDay);
        if (row.completedDay != 99)
            r.completedAt = kNow.addDays(row.completedDay);
        // The rows exist only as cached records and are not stored, so the clear has to decide
        // from the records the list already has.
        model()->cacheMetadata(row.id, r);
        ids << row.id;
    }
    // A row nobody knows is never removed.
    ids << 50;
    model()->setInitialIds(ids);

    // value() gives an empty text for a position beyond the end, so a flag that a row leaves out
    // counts as off.
    const QStringList a = call.split(QLatin1Char(' '));
    auto flag = [&](int i) { return a.value(i) == QLatin1String("1"); };
    // A bound of 0 is passed on as 0, which the model reads as "no bound". A window that ends
    // exactly at kNow can therefore not be written in the table; "-2 0" means from day -2 with an
    // open end.
    auto bound = [&](int i) { return a.value(i) == QLatin1String("x") || a.value(i) == QLatin1String("0") ? 0 : dayMs(a.value(i).toInt()); };
    if (a[0] == QLatin1String("completed"))
        model()->clearCompleted();
    else if (a[0] == QLatin1String("error"))
        model()->clearError();
    else if (a[0] == QLatin1String("categories"))
        model()->clearCategories(flag(1), flag(2), flag(3), flag(4), bound(5), bound(6));
    else
        model()->clearErrorCategories(flag(1), flag(2), flag(3));

    QList<qint64> removedIds;
    for (const QString &deletion : std::as_const(owner->deletions)) {
        QVERIFY(deletion.endsWith(QLatin1String(" false"))); // files are kept
        removedIds << deletion.section(QLatin1Char(' '), 0, 0).toLongLong();
    }
    // Deletions arrive in the order of the rows in the list, while the table names ids in
    // ascending order.
    std::sort(removedIds.begin(), removedIds.end());
    // Ids have to match exactly, so a task removed by mistake fails the row just as a missed one
    // does.
    QCOMPARE(removedIds, removed);
    // The unknown row stays (its record, id 0, names no task).
    QCOMPARE(model()->rowCount(), ids.size() - removed.size());
    for (qint64 id : std::as_const(ids)) {
        if (id != 50)
            QCOMPARE(rowIds().contains(id), !removed.contains(id));
    }
}

void TestListQueries::clearErrorReachesPagesNotLoaded_data()
{
    QTest::addColumn<QString>("call");
    // There are 50 failed tasks: 16 of home, 17 of the queue and 17 torrents (see kindOf below).
    // Clearing home thus leaves 0, 17 and 17.
    QTest::addColumn<QList<int>>("failedLeft"); // failed tasks left of home, queue, torrent
    QTest::newRow("Clear Error") << QStringLiteral("error") << QList<int>{0, 0, 0};
    QTest::newRow("Clear Error of home") << QStringLiteral("errors 1 0 0") << QList<int>{0, 17, 17};
    QTest::newRow("Clear Error of the queue and torrents") << QStringLiteral("errors 0 1 1") << QList<int>{16, 0, 0};
}

// 150 finished tasks, one in three failed (home, queue and torrent ones alike): the list shows the
// first page of 50, and the clear still removes every failed task of the chosen categories, with
// the announcement that closes its window; nothing else goes.
void TestListQueries::clearErrorReachesPagesNotLoaded()
{
    QFETCH(QString, call);
    QFETCH(QList<int>, failedLeft);
    Database *db = owner->database();
    // One transaction for all 150 rows, so they are written with a single commit.
    db->beginTransaction();
    // The failed ids are 3, 6, ... 150, so id / 3 runs from 1 to 50. Of these numbers 16 are
    // divisible by 3 (home), 17 leave 1 (queue) and 17 leave 2 (torrent). Taking id % 3 alone
    // would put every failed task into the same category.
    auto kindOf = [](qint64 id) { return int(id / 3 % 3); }; // 0 home, 1 queue, 2 torrent
    for (qint64 id = 1; id <= 150; ++id) {
        auto task = makeTask(id, id % 3 == 0 ? DownloadTask::Failed : DownloadTask::Completed);
        const int kind = kindOf(id);
        task->queueId = kind == 1 ? 1 : 0;
        task->isTorrent = kind == 2;
        owner->store(*task);
    }
    QVERIFY(db->commitTransaction());
    // Every task is finished, so the active part adds nothing and the list holds just the first
    // page of 50.
    model()->setInitialIds(db->loadActiveIds(1000) + db->loadCompletedIds(50, 0));
    QCOMPARE(model()->rowCount(), 50);
    // Failed tasks over the whole database. The page shows the ids 101 to 150 and so holds only 17
    // of them; the other 33 can be reached only through the stored rows.
    QCOMPARE(db->loadFailedIds().size(), 50);

    // Has to exist before the clear, since a spy records only what is sent after its creation.
    QSignalSpy removed(engine(), &DownloadEngine::taskRemoved);
    const QStringList a = call.split(QLatin1Char(' '));
    if (a[0] == QLatin1String("error"))
        model()->clearError();
    else
        model()->clearErrorCategories(a[1] == QLatin1String("1"), a[2] == QLatin1String("1"), a[3] == QLatin1String("1"));

    // Counted in the database and not in the list, because the list could not show a failed task
    // left behind on a later page.
    QList<int> left{0, 0, 0};
    for (qint64 id : db->loadFailedIds())
        ++left[kindOf(id)];
    QCOMPARE(left, failedLeft);
    // For home this is 50 - (0 + 17 + 17) = 16.
    const int cleared = 50 - (failedLeft[0] + failedLeft[1] + failedLeft[2]);
    QCOMPARE(owner->deletions.size(), cleared);
    // One signal for each cleared task, also for those that never had a row in the list.
    QCOMPARE(removed.count(), cleared);
    // A limit of -1 reads all finished tasks, completed and failed. The number may drop only by
    // the cleared ones, for example to 134 after clearing home.
    QCOMPARE(db->loadCompletedIds(-1, 0).size(), 150 - cleared);
    // The pages not loaded stay so: the list holds what it held, less the failed rows cleared.
    for (qint64 id : rowIds())
        QVERIFY(id > 100);
}

// Each row gives the list, one call and its answer as text. Calls are written as "<method>
// [argument]"; counters() decides how the argument is read and how the answer is compared.
void TestListQueries::counters_data()
{
    QTest::addColumn<QStringList>("rows"); // see parseRow; the first row is the first in the list
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("expected");

    const QStringList none;
    // An empty list must give plain zeros. The averages in the next loop matter most here, since
    // they would otherwise divide by a count of zero.
    for (const char *call : {"completedCount", "activeCount", "pausedCount", "torrentCount", "torrentActiveCount",
                             "torrentPausedCount", "categoryActiveCount 0", "categoryPausedCount 1"})
        QTest::addRow("empty %s", call) << none << QString::fromLatin1(call) << QStringLiteral("0");
    for (const char *call : {"activeAverageProgress", "pausedAverageProgress", "categoryActiveProgress 2",
                             "categoryPausedProgress 0"})
        QTest::addRow("empty %s", call) << none << QString::fromLatin1(call) << QStringLiteral("0");
    QTest::newRow("empty title") << none << QStringLiteral("getDynamicTitle") << QStringLiteral("Tovaro — HOME");
    QTest::newRow("empty tooltip") << none << QStringLiteral("activeTorrentTooltip")
                                   << QStringLiteral("Downloading Torrent...");
    QTest::newRow("empty task id") << none << QStringLiteral("activeDownloadingTaskId") << QStringLiteral("-1");
    QTest::newRow("empty torrent id") << none << QStringLiteral("activeDownloadingTorrentId") << QStringLiteral("-1");

    // The two ends of a paused download separate two ways of counting: the category count takes
    // each paused task, while pausedCount takes those that are partly downloaded, and neither 0
    // nor 100 of 100 is.
    const QStringList pausedEnds{QStringLiteral("Paused 0/100"), QStringLiteral("Paused 100/100")};
    QTest::newRow("paused at 0 and 100: category") << pausedEnds << QStringLiteral("categoryPausedCount 0")
                                                   << QStringLiteral("2");
    QTest::newRow("paused at 0 and 100: partial only") << pausedEnds << QStringLiteral("pausedCount")
                                                       << QStringLiteral("0");
    // The mean of 0.0 and 1.0.
    QTest::newRow("paused at 0 and 100: category average") << pausedEnds << QStringLiteral("categoryPausedProgress 0")
                                                           << QStringLiteral("0.5");

    // A queued task counts as waiting in its category, together with the paused ones. The general
    // counters leave it out, even though it holds 10 of 100 bytes.
    const QStringList queued{QStringLiteral("Queued 10/100")};
    QTest::newRow("queued: category") << queued << QStringLiteral("categoryPausedCount 0") << QStringLiteral("1");
    for (const char *call : {"pausedCount", "activeCount", "completedCount", "categoryActiveCount 0"})
        QTest::addRow("queued: %s", call) << queued << QString::fromLatin1(call) << QStringLiteral("0");
    QTest::newRow("queued: title") << queued << QStringLiteral("getDynamicTitle") << QStringLiteral("Tovaro — HOME");

    // 495 of 1000 is 49.5 percent, which is rounded to 50 and not cut to 49. With a single active
    // task the title also gives its name.
    QTest::newRow("one downloading") << QStringList{QStringLiteral("Downloading 495/1000 name=a.zip")}
                                     << QStringLiteral("getDynamicTitle") << QStringLiteral("Downloading a.zip • 50%");
    // Merging counts as active. The ratios 0.10 and 0.20 average to 0.15, and with more than one
    // active task the title drops the names.
    const QStringList two{QStringLiteral("Downloading 10/100"), QStringLiteral("Merging 20/100 name=b.mkv")};
    QTest::newRow("two active") << two << QStringLiteral("getDynamicTitle") << QStringLiteral("Downloading • 15%");
    QTest::newRow("two active: average") << two << QStringLiteral("activeAverageProgress") << QStringLiteral("0.15");
    QTest::newRow("two active: count") << two << QStringLiteral("activeCount") << QStringLiteral("2");

    const QStringList pausedTorrent{QStringLiteral("Paused 40/100 torrent"), QStringLiteral("Completed 100/100")};
    QTest::newRow("paused title") << pausedTorrent << QStringLiteral("getDynamicTitle")
                                  << QStringLiteral("Tovaro — HOME • 40%");
    // The argument 1 leaves torrents out. The paused task is a torrent, so nothing remains for the
    // title to show.
    QTest::newRow("paused title without torrents") << pausedTorrent << QStringLiteral("getDynamicTitle 1")
                                                   << QStringLiteral("Tovaro — HOME");
    QTest::newRow("paused torrents") << pausedTorrent << QStringLiteral("torrentPausedCount") << QStringLiteral("1");
    QTest::newRow("paused without torrents") << pausedTorrent << QStringLiteral("pausedCount 1")
                                             << QStringLiteral("0");
    QTest::newRow("completed") << pausedTorrent << QStringLiteral("completedCount") << QStringLiteral("1");
    QTest::newRow("torrents") << pausedTorrent << QStringLiteral("torrentCount") << QStringLiteral("1");

    // A total of -1 does not hide the task from the count, but its ratio is taken as 0 instead of
    // 500 / -1.
    const QStringList unknownSize{QStringLiteral("Downloading 500/-1")};
    QTest::newRow("unknown size is active") << unknownSize << QStringLiteral("activeCount") << QStringLiteral("1");
    QTest::newRow("unknown size has ratio 0") << unknownSize << QStringLiteral("activeAverageProgress")
                                              << QStringLiteral("0");
    // Categories are 0 for home, 1 for the queue and 2 for torrents. Other numbers give 0 even
    // though the list holds a task that would count, and they do not fall back to home.
    QTest::newRow("category 3 is nothing") << unknownSize << QStringLiteral("categoryActiveCount 3")
                                           << QStringLiteral("0");
    QTest::newRow("category -1 is nothing") << pausedEnds << QStringLiteral("categoryPausedCount -1")
                                            << QStringLiteral("0");

    // One list for all three categories. In the queue, Resuming and Reconnecting are active with
    // (0.1 + 0.3) / 2 = 0.2, and Paused and Queued are waiting with (0.2 + 0) / 2 = 0.1.
    const QStringList categories{QStringLiteral("Downloading 50/100"), QStringLiteral("Resuming 10/100 queue"),
                                 QStringLiteral("Reconnecting 30/100 queue"), QStringLiteral("Preparing 0/100 torrent"),
                                 QStringLiteral("Paused 20/100 queue"), QStringLiteral("Queued 0/100 queue")};
    QTest::newRow("queue active") << categories << QStringLiteral("categoryActiveCount 1") << QStringLiteral("2");
    QTest::newRow("queue active progress") << categories << QStringLiteral("categoryActiveProgress 1")
                                           << QStringLiteral("0.2");
    QTest::newRow("queue paused") << categories << QStringLiteral("categoryPausedCount 1") << QStringLiteral("2");
    QTest::newRow("queue paused progress") << categories << QStringLiteral("categoryPausedProgress 1")
                                           << QStringLiteral("0.1");
    QTest::newRow("home active") << categories << QStringLiteral("categoryActiveCount 0") << QStringLiteral("1");
    QTest::newRow("torrent active") << categories << QStringLiteral("categoryActiveCount 2") << QStringLiteral("1");
    // Downloading, Resuming and Reconnecting; the preparing torrent is left out.
    QTest::newRow("active without torrents") << categories << QStringLiteral("activeCount 1") << QStringLiteral("3");
    QTest::newRow("active torrents") << categories << QStringLiteral("torrentActiveCount") << QStringLiteral("1");

    // Rows are listed newest first within a group, so the first row text is the first row.
    const QStringList torrents{QStringLiteral("Preparing 0/100 torrent name=first"),
                               QStringLiteral("Downloading 50/200 torrent eta=75 name=abcdefghijklmnopqrstuvwxyz0123"),
                               QStringLiteral("Downloading 1/3 torrent")};
    // Ids are given as positions in the list of rows (1 = the first row).
    QTest::newRow("first active task") << torrents << QStringLiteral("activeDownloadingTaskId")
                                       << QStringLiteral("1");
    // The torrent call is stricter and wants the status Downloading: it passes over the preparing
    // first row and answers with the second.
    QTest::newRow("first downloading torrent") << torrents << QStringLiteral("activeDownloadingTorrentId")
                                               << QStringLiteral("2");
    QTest::newRow("tooltip of the first active torrent") << torrents << QStringLiteral("activeTorrentTooltip")
                                                         << QStringLiteral("first\nProgress: 0%\nETA: Unknown");
    // The name has 30 characters; it is cut to 22 and gets three dots, which makes 25 in all. The
    // 75 seconds read as 1m 15s.
    QTest::newRow("tooltip with a long name")
        << QStringList{QStringLiteral("Downloading 50/200 torrent eta=75 name=abcdefghijklmnopqrstuvwxyz0123")}
        << QStringLiteral("activeTorrentTooltip")
        << QStringLiteral("abcdefghijklmnopqrstuv...\nProgress: 25%\nETA: 1m 15s");
    // The longest name that is shown in full. The progress of 0.5 percent is rounded up to 1.
    QTest::newRow("tooltip with a name of 25")
        << QStringList{QStringLiteral("Merging 5/1000 torrent name=abcdefghijklmnopqrstuvwxy")}
        << QStringLiteral("activeTorrentTooltip")
        << QStringLiteral("abcdefghijklmnopqrstuvwxy\nProgress: 1%\nETA: Unknown");
    // 1 of 8 is 12.5 percent and becomes 13. A remaining time of 0 is a known time and reads "0s",
    // not "Unknown".
    QTest::newRow("tooltip rounds half away from zero")
        << QStringList{QStringLiteral("Downloading 1/8 torrent eta=0 name=t")} << QStringLiteral("activeTorrentTooltip")
        << QStringLiteral("t\nProgress: 13%\nETA: 0s");
    // The name holds the marks that QString::arg() replaces. They must come through unchanged, so
    // the title may not fill in the percent with a second arg() call after the name is already in
    // the text.
    QTest::newRow("a name with a place marker")
        << QStringList{QStringLiteral("Downloading 1/2 name=%2_%1.bin")} << QStringLiteral("getDynamicTitle")
        << QStringLiteral("Downloading %2 %1.bin • 50%");

    // An id that no source knows: a queued home task for the counters, nothing for the title.
    const QStringList unknown{QStringLiteral("unknown")};
    QTest::newRow("unknown id: title") << unknown << QStringLiteral("getDynamicTitle") << QStringLiteral("Tovaro — HOME");
    QTest::newRow("unknown id: queued home task") << unknown << QStringLiteral("categoryPausedCount 0")
                                                  << QStringLiteral("1");
}

// Puts the described rows into the list, makes the call named in the table and compares the answer
// as a number, an id or a text, depending on its kind.
void TestListQueries::counters()
{
    QFETCH(QStringList, rows);
    QFETCH(QString, call);
    QFETCH(QString, expected);

    QList<qint64> ids;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // Ids count down from 100, so the first text gets the highest id and, with the newest on
        // top, the first place in its group.
        const qint64 id = 100 - i;
        // An "unknown" row is not cached, yet its id still goes into the list, which is exactly
        // the case to be tested.
        if (rows[i] != QLatin1String("unknown"))
            model()->cacheMetadata(id, parseRow(id, rows[i]));
        ids << id;
    }
    model()->setInitialIds(ids);

    const QString method = call.section(QLatin1Char(' '), 0, 0);
    const QString arg = call.section(QLatin1Char(' '), 1, 1);
    // The one argument is read both as a flag and as a category number, and each call below uses
    // the reading it needs. A missing argument gives false and 0.
    const bool flag = arg == QLatin1String("1");
    const int category = arg.toInt();
    TaskListModel *m = model();
    // Holds a count, an id, an average or a text, so that one comparison at the end serves all
    // calls.
    QVariant result;
    if (method == QLatin1String("completedCount"))
        result = m->completedCount(flag);
    else if (method == QLatin1String("activeCount"))
        result = m->activeCount(flag);
    else if (method == QLatin1String("activeAverageProgress"))
        result = m->activeAverageProgress(flag);
    else if (method == QLatin1String("pausedCount"))
        result = m->pausedCount(flag);
    else if (method == QLatin1String("pausedAverageProgress"))
        result = m->pausedAverageProgress(flag);
    else if (method == QLatin1String("torrentCount"))
        result = m->torrentCount();
    else if (method == QLatin1String("torrentActiveCount"))
        result = m->torrentActiveCount();
    else if (method == QLatin1String("torrentPausedCount"))
        result = m->torrentPausedCount();
    else if (method == QLatin1String("categoryActiveCount"))
        result = m->categoryActiveCount(category);
    else if (method == QLatin1String("categoryActiveProgress"))
        result = m->categoryActiveProgress(category);
    else if (method == QLatin1String("categoryPausedCount"))
        result = m->categoryPausedCount(category);
    else if (method == QLatin1String("categoryPausedProgress"))
        result = m->categoryPausedProgress(category);
    else if (method == QLatin1String("getDynamicTitle"))
        result = m->getDynamicTitle(flag);
    else if (method == QLatin1String("activeTorrentTooltip"))
        result = m->activeTorrentTooltip();
    else if (method == QLatin1String("activeDownloadingTorrentId"))
        result = m->activeDownloadingTorrentId();
    else if (method == QLatin1String("activeDownloadingTaskId"))
        result = m->activeDownloadingTaskId();
    else
        QFAIL("unknown call");

    // Averages such as 0.15 have no exact binary form, so they are compared with a small
    // tolerance. An expected id is a place in the list and is turned back into the real one: place
    // 2 is 100 - 2 + 1 = 99. The answer -1 stands for "none" and is compared as text with the
    // rest.
    if (result.typeId() == QMetaType::Double)
        QVERIFY2(qAbs(result.toDouble() - expected.toDouble()) < 1e-9, qPrintable(result.toString()));
    else if (method.endsWith(QLatin1String("Id")) && expected != QLatin1String("-1"))
        QCOMPARE(result.toLongLong(), 100 - expected.toLongLong() + 1);
    else
        QCOMPARE(result.toString(), expected);
}

void TestListQueries::finishedTaskKeepsItsDates()
{
    // A task downloaded from the test server finishes and leaves the engine; its row keeps its
    // creation date, so it sorts by date and a clear of the last 24 hours removes it.
    TestHttpServer server;
    QVERIFY(server.start());
    TestHttpServer::Resource file;
    // Small and without a rate limit, so the download ends quickly.
    file.generatedSize = 256 * 1024;
    server.setResource("/done.bin", file);
    QTemporaryDir dir;

    // Three stored tasks around the one to be downloaded: one older than the window of the clear,
    // one inside it and one without a creation date.
    auto old = makeTask(1, DownloadTask::Completed, QStringLiteral("old.zip"));
    old->createdAt = QDateTime::currentDateTime().addDays(-3);
    owner->store(*old);
    auto recent = makeTask(2, DownloadTask::Completed, QStringLiteral("recent.zip"));
    recent->createdAt = QDateTime::currentDateTime().addSecs(-3600);
    owner->store(*recent);
    auto undated = makeTask(3, DownloadTask::Failed, QStringLiteral("undated.zip"));
    undated->createdAt = QDateTime();
    owner->store(*undated);
    model()->setInitialIds({3, 2, 1});

    QSignalSpy finished(engine(), &DownloadEngine::taskFinished);
    const qint64 id = engine()->addTask(server.url("/done.bin").toString(), QStringLiteral("done.bin"), dir.path());
    // The signal may have been sent before wait() began to listen; wait() would then run into its
    // timeout, and the count tells that the signal did come.
    QVERIFY(finished.wait(testutil::kEventTimeoutMs) || finished.count() == 1);
    QCOMPARE(finished[0][1].toBool(), true);
    // The dates are read only after the live task has gone, because they have to survive in what
    // the list keeps about it.
    QTRY_VERIFY_WITH_TIMEOUT(!engine()->taskById(id), testutil::kEventTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(rowIds().contains(id), testutil::kEventTimeoutMs);

    const TaskMetadata r = model()->getTaskMetadata(id);
    QCOMPARE(r.status, DisplayStatus::Completed);
    QVERIFY(r.createdAt.isValid());
    QVERIFY(r.completedAt.isValid());
    QCOMPARE(model()->data(model()->index(int(rowIds().indexOf(id))), TaskListModel::StatusRole).toString(),
             QStringLiteral("Completed"));

    // Newest first: the new task, then the one from an hour ago, then the one from three days ago.
    // The task without a date goes to the end.
    model()->sortBy(QStringLiteral("date"), true);
    QCOMPARE(rowIds(), (QList<qint64>{id, 2, 1, 3}));

    // Taken after the download has finished, so the new task cannot lie behind the upper bound of
    // the window.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    model()->clearCategories(false, false, false, false, now - 24 * 3600 * 1000, now);
    // Removed in the order of the sorted list. Task 1 is three days old and task 3 has no date, so
    // both stay.
    QCOMPARE(owner->deletions, (QStringList{QStringLiteral("%1 false").arg(id), QStringLiteral("2 false")}));
    QCOMPARE(rowIds(), (QList<qint64>{1, 3}));
    // Files are kept.
    QVERIFY(QFile::exists(QDir(dir.path()).filePath(QStringLiteral("done.bin"))));
}

// Supplies main() and the application object. The classes with Q_OBJECT are defined in this source
// file and not in a header, so the generated moc code has to be included at its end.
QTEST_MAIN(TestListQueries)
#include "tst_listqueries.moc"
