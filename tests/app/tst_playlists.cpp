// Playlists through the controller: the chosen entries of a playlist as queued tasks (folder,
// suffix, names, order, refused links), the progress of playlist groups, and series recognised
// in the names of queued tasks. A real database in the private home.

#include "appcontroller.h"
#include "apptestutil.h"
#include "database.h"
#include "downloadengine.h"
#include "downloadtask.h"
#include "tasktestutil.h"
#include "testutil.h"

#include <QDir>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Builds one playlist entry in the map form that addPlaylistDownloads takes. It writes the
// selected flag in every map, so an entry without the flag has to be built by hand, as
// namesOrderAndRefusedLinks does.
QVariantMap entry(const QString &url, const QString &title, bool selected = true)
{
    return {{QStringLiteral("url"), url}, {QStringLiteral("title"), title}, {QStringLiteral("selected"), selected}};
}

// Appends the id as it stands, without encoding. The cases compare stored links with this exact
// string, so use ids of plain letters and digits.
QString page(const QString &id)
{
    return QStringLiteral("https://www.youtube.com/watch?v=") + id;
}

} // namespace

// Qt Test runs init and cleanup around each case, and around each row of a case with a _data slot.
// A case therefore finds only its own tasks in the queue and may count rows and compare queue
// orders from zero.
class PlaylistsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void folderAndSuffix_data();
    void folderAndSuffix();
    void namesOrderAndRefusedLinks();
    void theSameListTwiceNeverSharesAFile_data();
    void theSameListTwiceNeverSharesAFile();
    void nothingSelectedOrNoPledge();
    void progressOfLiveGroups();
    void seriesAreGroupedByTheirNames();
    void seriesGroupingRunsAtMostEveryFiveSeconds();

private:
    // The stored unfinished queue rows, in queue order.
    QVariantList rows() const { return m_controller->database()->loadActiveQueue(-1); }

    // Made anew for each case. Members are destroyed in reverse order, which would delete the
    // folder before the controller; cleanup resets both by hand to get the opposite order.
    std::unique_ptr<AppController> m_controller;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void PlaylistsTest::initTestCase()
{
    apptest::prepareProcess();
}

void PlaylistsTest::init()
{
    // The old state goes before the controller is made, so that the controller starts without
    // tasks of an earlier case.
    apptest::clearState();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_controller = apptest::makeController();
    // Without the accepted pledge addPlaylistDownloads adds nothing, as nothingSelectedOrNoPledge
    // checks, and the other playlist cases would find no rows.
    m_controller->setPledgeAccepted(true);
}

void PlaylistsTest::cleanup()
{
    // The controller goes first, while the folder that its tasks point to still exists.
    m_controller.reset();
    m_dir.reset();
}

// A quality makes the entry a video, whatever the audio column says: "1080p" with "MP3" gives
// One.mp4. With an empty quality the audio choice sets the suffix, .mp3 or .m4a.
void PlaylistsTest::folderAndSuffix_data()
{
    QTest::addColumn<QString>("playlistName");
    QTest::addColumn<QString>("quality");
    QTest::addColumn<QString>("audio");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("fileName");

    QTest::newRow("video") << "Road Trip" << "1080p" << "MP3" << "Road Trip" << "One.mp4";
    QTest::newRow("mp3") << "Road Trip" << "" << "MP3" << "Road Trip" << "One.mp3";
    QTest::newRow("best audio") << "Road Trip" << "" << "Highest Quality Audio" << "Road Trip" << "One.m4a";
    QTest::newRow("no name") << "" << "720p" << "" << "Playlist" << "One.mp4";
    // A name of nothing but spaces and dots counts as no name and gets the same fallback folder as
    // the empty one.
    QTest::newRow("spaces and dots") << " . . " << "720p" << "" << "Playlist" << "One.mp4";
    QTest::newRow("name with a slash") << "a/../b" << "720p" << "" << "a_.._b" << "One.mp4";
}

void PlaylistsTest::folderAndSuffix()
{
    QFETCH(QString, playlistName);
    QFETCH(QString, quality);
    QFETCH(QString, audio);
    QFETCH(QString, folder);
    QFETCH(QString, fileName);

    m_controller->addPlaylistDownloads(QStringLiteral("PL1"), playlistName, {entry(page(QStringLiteral("one")), QStringLiteral("One"))},
                                       quality, audio, false, m_dir->path());
    const QVariantList stored = rows();
    QCOMPARE(stored.size(), 1);
    // The row listing serves only to find the new task's id; the fields are then checked on the
    // task read back from the database.
    const auto task = tasktest::stored(m_controller.get(), stored.first().toMap().value(QStringLiteral("id")).toLongLong());
    QVERIFY(task);
    const QString expectedFolder = QDir(m_dir->path()).filePath(folder);
    // This folder value also works as a switch. For that row only the parent folder is compared,
    // so the expected name in the table is not itself checked.
    if (folder == QStringLiteral("a_.._b")) {
        // Whatever the sanitiser makes of it, the folder stays inside the chosen one.
        QCOMPARE(QFileInfo(task->savePath).absolutePath(), QFileInfo(m_dir->path()).absoluteFilePath());
    } else {
        QCOMPARE(task->savePath, expectedFolder);
    }
    QVERIFY(QFileInfo(task->savePath).isDir());
    QCOMPARE(task->filename, fileName);
    QCOMPARE(task->url, page(QStringLiteral("one")));
    QCOMPARE(task->originalUrl, page(QStringLiteral("one")));
    QCOMPARE(task->playlistId, QStringLiteral("PL1"));
    // The playlist's name is stored as given, even where the folder differs: an empty name stays
    // empty here while the folder is called Playlist.
    QCOMPARE(task->playlistName, playlistName);
    // Both choices are kept as passed in, including an audio choice that had no effect on the
    // suffix of a video.
    QCOMPARE(task->videoFormatId, quality);
    QCOMPARE(task->audioFormatId, audio);
    QCOMPARE(task->queueId, qint64(1));
    QCOMPARE(task->status, int(DownloadTask::Queued));
    QVERIFY(task->createdAt.isValid());
    // Database-only until the queue runner starts it.
    QVERIFY(!m_controller->engine()->taskById(task->id));
}

// Of the eight entries three are queued: a1, a2 and d. One is deselected and one has no flag,
// which counts as not selected. The local file, the other host and the text that looks like an
// option are refused. The link of d is accepted after the spaces around it are removed.
void PlaylistsTest::namesOrderAndRefusedLinks()
{
    const QVariantList videos{
        entry(page(QStringLiteral("a1")), QStringLiteral("Same")),
        entry(page(QStringLiteral("b")), QStringLiteral("Skipped"), false),
        entry(page(QStringLiteral("a2")), QStringLiteral("Same")),
        QVariantMap{{QStringLiteral("url"), page(QStringLiteral("c"))}, {QStringLiteral("title"), QStringLiteral("No flag")}},
        entry(QStringLiteral("file:///etc/passwd"), QStringLiteral("Local")),
        entry(QStringLiteral("https://example.com/watch?v=x"), QStringLiteral("Other host")),
        entry(QStringLiteral("-x"), QStringLiteral("Option")),
        entry(QStringLiteral("  ") + page(QStringLiteral("d")) + QStringLiteral(" "), QStringLiteral("Last")),
    };
    QSignalSpy changed(m_controller.get(), &AppController::tasksChanged);
    m_controller->addPlaylistDownloads(QStringLiteral("PL"), QStringLiteral("List"), videos, QStringLiteral("720p"),
                                       QString(), false, m_dir->path());
    // One signal for the whole call, not one for each queued entry.
    QCOMPARE(changed.count(), 1);

    const QVariantList stored = rows();
    QCOMPARE(stored.size(), 3);
    QStringList names;
    QStringList urls;
    QList<int> orders;
    for (const QVariant &row : stored) {
        names << row.toMap().value(QStringLiteral("name")).toString();
        urls << row.toMap().value(QStringLiteral("url")).toString();
        orders << row.toMap().value(QStringLiteral("queueOrder")).toInt();
    }
    // The second "Same" gets a number, since both files go to the same folder.
    QCOMPARE(names, (QStringList{QStringLiteral("Same.mp4"), QStringLiteral("Same (1).mp4"), QStringLiteral("Last.mp4")}));
    QCOMPARE(urls, (QStringList{page(QStringLiteral("a1")), page(QStringLiteral("a2")), page(QStringLiteral("d"))}));
    // Skipped and refused entries use up no place: d is the last of eight entries but gets order
    // 2.
    QCOMPARE(orders, (QList<int>{0, 1, 2}));
    // Each shown in the list at once.
    QTRY_COMPARE_WITH_TIMEOUT(tasktest::rows(m_controller->taskModel()).size(), 3, testutil::kEventTimeoutMs);
}

void PlaylistsTest::theSameListTwiceNeverSharesAFile_data()
{
    QTest::addColumn<QString>("title");
    QTest::newRow("plain title") << QStringLiteral("Clip");
    // Percent signs and digits of a title are kept as they are, never filled in.
    QTest::newRow("%0 in the title") << QStringLiteral("a%0Db");
    // If the numbered name were built by filling placeholders, the counter could land in the
    // title's own %1. The expected second name is "%1 (%9)%2 (1).mp4".
    QTest::newRow("%1 and %9 in the title") << QStringLiteral("%1 (%9)%2");
}

// The numbering goes on across calls. For "Clip" two calls with two entries each must give
// Clip.mp4 and Clip (1).mp4 to Clip (3).mp4.
void PlaylistsTest::theSameListTwiceNeverSharesAFile()
{
    QFETCH(QString, title);
    const QVariantList videos{entry(page(QStringLiteral("a")), title), entry(page(QStringLiteral("b")), title)};
    m_controller->addPlaylistDownloads(QStringLiteral("PL"), QStringLiteral("List"), videos, QStringLiteral("720p"),
                                       QString(), false, m_dir->path());
    m_controller->addPlaylistDownloads(QStringLiteral("PL"), QStringLiteral("List"), videos, QStringLiteral("720p"),
                                       QString(), false, m_dir->path());
    // A set drops duplicates, so two tasks sharing a name would leave fewer than the four expected
    // names. The order of the rows plays no part here.
    QSet<QString> names;
    for (const QVariant &row : rows())
        names.insert(row.toMap().value(QStringLiteral("name")).toString());
    QCOMPARE(names, (QSet<QString>{title + QStringLiteral(".mp4"), title + QStringLiteral(" (1).mp4"),
                                   title + QStringLiteral(" (2).mp4"), title + QStringLiteral(" (3).mp4")}));
}

void PlaylistsTest::nothingSelectedOrNoPledge()
{
    QSignalSpy changed(m_controller.get(), &AppController::tasksChanged);
    m_controller->addPlaylistDownloads(QStringLiteral("PL"), QStringLiteral("List"),
                                       {entry(page(QStringLiteral("a")), QStringLiteral("A"), false)},
                                       QStringLiteral("720p"), QString(), true, m_dir->path());
    // A call with nothing selected still announces a change, although it stores no row. The
    // refusal for the missing pledge below announces nothing.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(rows().size(), 0);

    m_controller->setPledgeAccepted(false);
    // Cleared after the pledge is withdrawn, so that only signals of the next call are counted.
    changed.clear();
    m_controller->addPlaylistDownloads(QStringLiteral("PL"), QStringLiteral("List"),
                                       {entry(page(QStringLiteral("a")), QStringLiteral("A"))}, QStringLiteral("720p"),
                                       QString(), true, m_dir->path());
    QCOMPARE(changed.count(), 0);
    QCOMPARE(rows().size(), 0);
}

void PlaylistsTest::progressOfLiveGroups()
{
    QCOMPARE(m_controller->getPlaylistsProgress(), QVariantList());

    // Puts a task into the engine's memory and sets its group afterwards. The lambda returns
    // nothing because a failing QVERIFY leaves it with a plain return.
    const auto liveIn = [this](qint64 id, int status, const QString &group, const QString &name) {
        tasktest::NewTask fields;
        fields.id = id;
        fields.status = status;
        fields.folder = m_dir->path();
        DownloadTask *task = tasktest::live(m_controller.get(), fields);
        QVERIFY(task);
        task->playlistId = group;
        task->playlistName = name;
    };
    liveIn(7, DownloadTask::Completed, QStringLiteral("P1"), QStringLiteral("First"));
    liveIn(8, DownloadTask::Failed, QStringLiteral("P1"), QStringLiteral("First"));
    liveIn(9, DownloadTask::Cancelled, QStringLiteral("P1"), QStringLiteral("First"));
    liveIn(6, DownloadTask::Queued, QStringLiteral("P2"), QString());
    // A task without a group id belongs to no group: five tasks give two groups.
    liveIn(5, DownloadTask::Downloading, QString(), QString());

    const QVariantList groups = m_controller->getPlaylistsProgress();
    QCOMPARE(groups.size(), 2);
    const QVariantMap second = groups.at(0).toMap();
    // P2 comes first although its task was added after those of P1: its smallest task id is 6,
    // that of P1 is 7.
    QCOMPARE(second.value(QStringLiteral("id")).toString(), QStringLiteral("P2"));
    // A group without a name is shown under its id.
    QCOMPARE(second.value(QStringLiteral("name")).toString(), QStringLiteral("P2"));
    QCOMPARE(second.value(QStringLiteral("progress")).toInt(), 0);
    const QVariantMap first = groups.at(1).toMap();
    QCOMPARE(first.value(QStringLiteral("name")).toString(), QStringLiteral("First"));
    QCOMPARE(first.value(QStringLiteral("total")).toInt(), 3);
    QCOMPARE(first.value(QStringLiteral("completed")).toInt(), 1);
    QCOMPARE(first.value(QStringLiteral("failed")).toInt(), 1);
    // The cancelled task counts as remaining: 3 in total less 1 completed and 1 failed.
    QCOMPARE(first.value(QStringLiteral("remaining")).toInt(), 1);
    QCOMPARE(first.value(QStringLiteral("minTaskId")).toLongLong(), qint64(7));
    // Only completed tasks count as progress: 1 of 3 is 33 percent, in whole numbers.
    QCOMPARE(first.value(QStringLiteral("progress")).toInt(), 33);
}

// Only the first three names may form a series. "Show #1" has no second part, "Deep 5" and "Deep
// 6" have a bare number, and the "A Part" pair and the last name, with its small c and other
// suffix, must stay ungrouped too.
void PlaylistsTest::seriesAreGroupedByTheirNames()
{
    const QStringList names{QStringLiteral("Course Lesson 1.mp4"), QStringLiteral("Course Lesson 2.mp4"),
                            QStringLiteral("Course - Part 3.mp4"), QStringLiteral("Other.mp4"),
                            QStringLiteral("Show #1.mp4"), QStringLiteral("A Part 1.mp4"),
                            QStringLiteral("A Part 2.mp4"), QStringLiteral("Deep 5.mp4"),
                            QStringLiteral("Deep 6.mp4"), QStringLiteral("course Episode 4.mkv")};
    for (int i = 0; i < names.size(); ++i) {
        tasktest::NewTask fields;
        fields.id = 20 + i;
        fields.status = DownloadTask::Queued;
        fields.queueId = 1;
        fields.name = names.at(i);
        fields.folder = m_dir->path();
        tasktest::store(m_controller.get(), fields);
    }
    // One of them is live: it follows the stored rows.
    tasktest::NewTask liveTask;
    // The same id as the stored row of names.at(1), so this task exists in the database and in
    // memory, and the grouping has to reach both.
    liveTask.id = 21;
    liveTask.status = DownloadTask::Queued;
    liveTask.queueId = 1;
    liveTask.name = names.at(1);
    liveTask.folder = m_dir->path();
    QVERIFY(tasktest::live(m_controller.get(), liveTask));

    m_controller->detectAndApplySeriesGrouping();

    for (int i = 0; i < names.size(); ++i) {
        const auto task = tasktest::stored(m_controller.get(), 20 + i);
        QVERIFY(task);
        const bool course = i <= 2;
        // The id carries the series name in lower case, while the shown name keeps its capital.
        QCOMPARE(task->playlistId, course ? QStringLiteral("series_course") : QString());
        QCOMPARE(task->playlistName, course ? QStringLiteral("Course") : QString());
    }
    const DownloadTask *live = m_controller->engine()->taskById(21);
    QCOMPARE(live->playlistId, QStringLiteral("series_course"));
    QCOMPARE(live->playlistName, QStringLiteral("Course"));
}

void PlaylistsTest::seriesGroupingRunsAtMostEveryFiveSeconds()
{
    qint64 now = 1800000000000;
    // The clock reads the local variable, so the case moves the controller's time in milliseconds
    // without waiting.
    m_controller->setSeriesGroupingClock([&now] { return now; });
    // This pass finds no tasks but still starts the five seconds. The rows are stored after it, so
    // only a later pass can group them.
    m_controller->detectAndApplySeriesGrouping();

    for (int i = 0; i < 2; ++i) {
        tasktest::NewTask fields;
        fields.id = 40 + i;
        fields.status = DownloadTask::Queued;
        fields.queueId = 1;
        fields.name = QStringLiteral("Talk #%1.mp4").arg(i + 1);
        fields.folder = m_dir->path();
        tasktest::store(m_controller.get(), fields);
    }
    // One millisecond short of five seconds: the call is dropped and the row stays without a
    // group.
    now += 4999;
    m_controller->detectAndApplySeriesGrouping();
    QCOMPARE(tasktest::stored(m_controller.get(), 40)->playlistId, QString());
    // Now exactly 5000 ms have passed since the first pass, and that is enough for the next one to
    // run.
    now += 1;
    m_controller->detectAndApplySeriesGrouping();
    QCOMPARE(tasktest::stored(m_controller.get(), 40)->playlistId, QStringLiteral("series_talk"));
    QCOMPARE(tasktest::stored(m_controller.get(), 41)->playlistName, QStringLiteral("Talk"));
}

QTEST_MAIN(PlaylistsTest)
#include "tst_playlists.moc"
