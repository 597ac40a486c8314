// The start-up clean-up and the restore of interrupted downloads, across a simulated restart:
// a first controller stores the tasks, a second one (the next run) cleans up, against a real
// database and real partial files.

#include "appcontroller.h"
#include "apppaths.h"
#include "apptestutil.h"
#include "database.h"
#include "downloadengine.h"
#include "downloadtask.h"
#include "startgate.h"
#include "startupsweep.h"
#include "testhttpserver.h"
#include "testutil.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <numeric>
#include <memory>

namespace {

// Plays each restart scenario in two runs over one store: a first controller leaves rows or a
// half-done download behind and is destroyed, then nextRun builds a second controller and performs
// the clean-up. In between, the tests lay sidecars, partial files and links on disk; afterwards
// they check which files survive, what the rows say and which tasks come back to life. The
// process-wide store, emptied by init, carries the state from one run to the next, while m_dir
// holds the download folders. Rows and files must therefore be in place before nextRun is called.
// The recognition test alone needs no controller, as it feeds single files to the sidecar reader.
struct Row {
    qint64 id;
    int status;
    QString folder;
    QString name;
};

// The first run: stores the rows and ends.
void storeRows(const QList<Row> &rows)
{
    // Being local, the controller is destroyed when the function returns, which ends the first run
    // before nextRun opens the same database.
    auto controller = apptest::makeController();
    Database *db = controller->database();
    // One transaction takes all the rows, which matters for the test that stores 1001 of them.
    db->beginTransaction();
    for (const Row &row : rows) {
        DownloadTask task;
        // The id is chosen by the test, so that a sidecar written with the same number belongs to
        // this row and loadTask can find it again.
        task.id = row.id;
        // A loopback address keeps restored tasks on this machine; the restore tests count on the
        // connection failing.
        task.url = QStringLiteral("http://127.0.0.1:9/%1").arg(row.name);
        task.filename = row.name;
        task.savePath = row.folder;
        task.status = row.status;
        task.createdAt = QDateTime::currentDateTime();
        db->saveTask(&task);
    }
    db->commitTransaction();
}

void writeFile(const QString &path, const QByteArray &content = QByteArray("data"))
{
    // Creates missing parent folders, so callers may name a file in a folder that does not exist
    // yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // On failure QVERIFY2 returns from this helper only: the test is marked failed, but the caller
    // goes on with its next line.
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    file.write(content);
}

// Carries the three fields that sidecarRecognition_data shows to be required: id, totalBytes and a
// segments list. The single segment runs from 0 to 999 with both ends counted, which makes up the
// 1000 bytes of the total.
QByteArray sidecarJson(qint64 id)
{
    return QStringLiteral(R"({"id":%1,"totalBytes":1000,"isTorrent":false,"segments":[{"start":0,"end":999,"downloaded":10}]})")
        .arg(id)
        .toUtf8();
}

// A download's sidecar with every file the engine may leave beside it.
QStringList writeDownloadFiles(const QString &folder, const QString &name, qint64 id)
{
    const QString sidecar = QDir(folder).filePath(name + QStringLiteral(".part.meta"));
    writeFile(sidecar, sidecarJson(id));
    // The names beside the sidecar come from the sweep's own code, so the tests create the same
    // set that the clean-up looks for.
    const QStringList files = tovaro::sweep::filesOfSidecar(sidecar);
    // The first entry is the sidecar itself; writing it again here would replace its JSON with
    // plain "data" and the sweep would no longer recognise it.
    for (const QString &file : files.mid(1))
        writeFile(file);
    return files;
}

// True for an empty list. The check follows links, so a link whose target is gone counts as
// missing.
bool allExist(const QStringList &paths)
{
    for (const QString &path : paths) {
        if (!QFileInfo::exists(path))
            return false;
    }
    return true;
}

bool noneExists(const QStringList &paths)
{
    for (const QString &path : paths) {
        // exists() is false for a link with a missing target, so links are asked for separately; a
        // dangling link left behind still counts as a leftover.
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
            return false;
    }
    return true;
}

} // namespace

class StartupCleanupTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { apptest::prepareProcess(); }
    void init()
    {
        // Clears what the previous test stored, since its rows would otherwise be swept and
        // restored along with this test's.
        apptest::clearState();
        m_dir = std::make_unique<QTemporaryDir>();
        // When a check in init fails, Qt Test skips the test function, so no test runs without its
        // folder.
        QVERIFY(m_dir->isValid());
    }
    void cleanup()
    {
        // The controller goes first, so that nothing is still working in the folder when the next
        // line deletes it.
        m_controller.reset();
        m_dir.reset();
    }

    void interruptedTasksAreRecordedAndPaused();
    void restoreResumesExactlyTheRecordedTasks();
    void restoreOfManyResumesAFewAtATime();
    void sweepKeepsKnownDownloadsAndRemovesOrphans();
    void sweepNeverFollowsLinksOrTouchesForeignFiles();
    void sweepSkipsRelativeAndMissingFolders();
    void failedOpenDeletesNothing();
    void recoveredDatabaseDeletesNothing_data();
    void recoveredDatabaseDeletesNothing();
    void oldestOfManyUnfinishedTasksKeepsItsFilesAndIsRestored();
    void sidecarRecognition_data();
    void sidecarRecognition();
    void restoredPartialShowsItsOwnSpeed();

private:
    // Only builds the path below the temporary folder; nothing is created until writeFile or a
    // download needs it.
    QString folder(const QString &name) const { return QDir(m_dir->path()).filePath(name); }
    // Stands for the next program start. The sweep runs inside this call, so whatever it should
    // see must already be on disk. It resumes nothing: tests that want the downloads back call
    // restorePreviousDownloads themselves.
    void nextRun()
    {
        m_controller = apptest::makeController();
        m_controller->performStartupCleanup();
    }

    // Declared before m_controller: members are destroyed in reverse order, so the controller ends
    // before its folder here too.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<AppController> m_controller;
};

void StartupCleanupTest::interruptedTasksAreRecordedAndPaused()
{
    const QString f = folder(QStringLiteral("dl"));
    storeRows({{1, DownloadTask::Downloading, f, QStringLiteral("a")},
               {2, DownloadTask::Resuming, f, QStringLiteral("b")},
               {3, DownloadTask::Merging, f, QStringLiteral("c")},
               {4, DownloadTask::Queued, f, QStringLiteral("d")},
               {5, DownloadTask::Paused, f, QStringLiteral("e")},
               {6, DownloadTask::Completed, f, QStringLiteral("f")},
               {7, DownloadTask::Preparing, f, QStringLiteral("g")},
               {8, DownloadTask::Reconnecting, f, QStringLiteral("h")},
               {9, DownloadTask::Failed, f, QStringLiteral("i")}});
    nextRun();
    QVERIFY(m_controller->hasPreviousUnfinishedDownloads());
    // The five states in which work was under way are recorded. Queued (4) and Paused (5) are
    // unfinished as well but were not running, so they are left out.
    QCOMPARE(m_controller->previousUnfinishedIds(), (QSet<qint64>{1, 2, 3, 7, 8}));
    // The recorded rows 1, 2, 3, 7 and 8 turn to Paused; 4, 5, 6 and 9 keep the status they were
    // stored with.
    const QList<std::pair<qint64, int>> expected{{1, DownloadTask::Paused},   {2, DownloadTask::Paused},
                                                 {3, DownloadTask::Paused},   {4, DownloadTask::Queued},
                                                 {5, DownloadTask::Paused},   {6, DownloadTask::Completed},
                                                 {7, DownloadTask::Paused},   {8, DownloadTask::Paused},
                                                 {9, DownloadTask::Failed}};
    for (const auto &[id, status] : expected) {
        // Reads the row back from the database, which proves that the new status was stored and
        // not just held in memory. The loaded task belongs to the caller, hence the unique_ptr.
        std::unique_ptr<DownloadTask> row(m_controller->database()->loadTask(id));
        QVERIFY(row);
        QCOMPARE(row->status, status);
    }
    // The clean-up records and pauses but starts nothing; the engine stays empty until a restore
    // is asked for.
    QVERIFY(m_controller->engine()->liveTasks().isEmpty());
}

void StartupCleanupTest::restoreResumesExactlyTheRecordedTasks()
{
    const QString f = folder(QStringLiteral("dl"));
    storeRows({{1, DownloadTask::Downloading, f, QStringLiteral("a")},
               {2, DownloadTask::Paused, f, QStringLiteral("b")},
               {3, DownloadTask::Queued, f, QStringLiteral("c")},
               {4, DownloadTask::Resuming, f, QStringLiteral("d")}});
    nextRun();
    DownloadEngine *engine = m_controller->engine();
    QSignalSpy changed(m_controller.get(), &AppController::tasksChanged);
    m_controller->restorePreviousDownloads();
    QSet<qint64> live;
    for (const DownloadTask *task : engine->liveTasks())
        live.insert(task->id);
    // After the clean-up rows 1, 2 and 4 all read Paused, so status alone cannot tell them apart.
    // Only 1 and 4 were running before, and the recorded ids keep task 2, already paused in the
    // first run, from being resumed.
    QCOMPARE(live, (QSet<qint64>{1, 4}));
    QVERIFY(changed.count() >= 1);
    // Restoring uses up the record, which is why the second call below finds nothing to resume.
    QVERIFY(!m_controller->hasPreviousUnfinishedDownloads());

    // The second call resumes nothing but still announces.
    const int before = changed.count();
    // Created after the first restore, so it counts state changes of the second call alone.
    QSignalSpy stateChanges(engine, &DownloadEngine::taskStateChanged);
    m_controller->restorePreviousDownloads();
    QCOMPARE(changed.count(), before + 1);
    QCOMPARE(stateChanges.count(), 0);

    // The links lead nowhere.
    m_controller->stopAll();
}

// Thousands interrupted in the middle of a batch are not all resumed at once (each holds a
// thread, sockets and files): a few run, the others follow, oldest first.
void StartupCleanupTest::restoreOfManyResumesAFewAtATime()
{
    // Has to be larger than the gate's limit, or the check that the last task is not live yet
    // would fail.
    constexpr int n = 40;
    constexpr int atOnce = orchestration::StartGate::kAtOnce;
    const QString f = folder(QStringLiteral("dl"));
    QList<Row> rows;
    for (int i = 1; i <= n; ++i)
        rows.append({i, DownloadTask::Downloading, f, QStringLiteral("many-%1").arg(i)});
    storeRows(rows);
    nextRun();
    DownloadEngine *engine = m_controller->engine();
    // Starts watching before the restore, so that the first tasks to run are counted in the peak.
    const apptest::RunningPeak running(engine);
    m_controller->restorePreviousDownloads();
    // Checked before control returns to the event loop: the oldest task is already in the engine,
    // the fortieth still waits for a place.
    QVERIFY(engine->taskById(1));
    QVERIFY(!engine->taskById(n));
    // The links lead nowhere: every one is tried, and fails.
    const auto tried = [&] {
        int count = 0;
        for (qint64 id = 1; id <= n; ++id) {
            const std::unique_ptr<DownloadTask> task(m_controller->database()->loadTask(id));
            // The condition covers both the null check and the status, so a missing row adds 0 and
            // a failed one adds 1.
            count += task && task->status == DownloadTask::Failed ? 1 : 0;
        }
        return count;
    };
    // The tasks go through in small groups, each waiting for earlier ones to fail, so the wait is
    // four times the usual one.
    QTRY_COMPARE_WITH_TIMEOUT(tried(), n, 4 * testutil::kEventTimeoutMs);
    // Read only after all forty have failed, so the peak covers the whole restore and not just its
    // first group.
    QVERIFY2(running.most() <= atOnce, qPrintable(QStringLiteral("%1 ran at once").arg(running.most())));
}

void StartupCleanupTest::sweepKeepsKnownDownloadsAndRemovesOrphans()
{
    const QString defaultFolder = QDir(tovaro::downloadsRoot()).filePath(QStringLiteral("Downloads"));
    const QString stored = folder(QStringLiteral("stored"));
    storeRows({{6, DownloadTask::Completed, stored, QStringLiteral("known-finished.bin")},
               {7, DownloadTask::Paused, stored, QStringLiteral("known-paused.bin")}});

    const QStringList finishedFiles = writeDownloadFiles(stored, QStringLiteral("known-finished.bin"), 6);
    const QStringList pausedFiles = writeDownloadFiles(stored, QStringLiteral("known-paused.bin"), 7);
    // No row has the id 99, nor 1234 below, and that makes these files orphans; their names play
    // no part in it.
    const QStringList orphanStored = writeDownloadFiles(stored, QStringLiteral("orphan.bin"), 99);
    // The default folder is swept although no task uses it.
    const QStringList orphanDefault = writeDownloadFiles(defaultFolder, QStringLiteral("gone.iso"), 1234);
    const QString staleTranscode = QDir(stored).filePath(QStringLiteral("known-paused.bin.tmp_audio"));
    // Shows that the copy was there before the run. Without this, the later check that it is gone
    // could pass on a file that was never written.
    QVERIFY(QFileInfo::exists(staleTranscode));

    nextRun();
    // Makes sure the database really opened, because after a failed open the clean-up deletes
    // nothing, as failedOpenDeletesNothing shows.
    QVERIFY(m_controller->databaseOpened());

    // Known tasks keep their sidecar and partial files; the transcode copy goes whoever owns it.
    QVERIFY(allExist(QStringList{finishedFiles.at(0), finishedFiles.at(1)}));
    // Index 2 is left out on purpose: the transcode copy is expected to go even for a known task,
    // and the next line checks that.
    QVERIFY(allExist(QStringList{pausedFiles.at(0), pausedFiles.at(1), pausedFiles.at(3)}));
    QVERIFY(!QFileInfo::exists(staleTranscode));
    QVERIFY(noneExists(orphanStored));
    QVERIFY(noneExists(orphanDefault));
}

void StartupCleanupTest::sweepNeverFollowsLinksOrTouchesForeignFiles()
{
    const QString stored = folder(QStringLiteral("stored"));
    const QString outside = folder(QStringLiteral("outside"));
    // The row's save path is what brings this folder into the sweep. The outside folder appears in
    // no row, so it could only be reached through a link.
    storeRows({{1, DownloadTask::Completed, stored, QStringLiteral("x")}});

    // Files that are not the engine's sidecars.
    const QString garbage = QDir(stored).filePath(QStringLiteral("garbage.part.meta"));
    writeFile(garbage, "{not json");
    const QString foreign = QDir(stored).filePath(QStringLiteral("foreign.part.meta"));
    // Valid JSON with an id that no row has, but without totalBytes and segments. Going by the id
    // alone would make it an orphan and delete foreign.part with it.
    writeFile(foreign, R"({"id":55})");
    const QString foreignPart = QDir(stored).filePath(QStringLiteral("foreign.part"));
    writeFile(foreignPart);

    // A link named like a sidecar, pointing at an orphan's sidecar elsewhere.
    const QStringList outsideFiles = writeDownloadFiles(outside, QStringLiteral("target.bin"), 77);
    const QString linkedSidecar = QDir(stored).filePath(QStringLiteral("linked.bin.part.meta"));
    QVERIFY(QFile::link(outsideFiles.at(0), linkedSidecar));

    // An orphan whose partial file is a link to a file elsewhere: the link and its target stay.
    const QString precious = QDir(outside).filePath(QStringLiteral("precious.dat"));
    writeFile(precious, "keep me");
    const QString orphanSidecar = QDir(stored).filePath(QStringLiteral("orphan.bin.part.meta"));
    // A real sidecar of an unknown task, so its partial file would be due for deletion if it were
    // not a link.
    writeFile(orphanSidecar, sidecarJson(88));
    const QString linkedPart = QDir(stored).filePath(QStringLiteral("orphan.bin.part"));
    QVERIFY(QFile::link(precious, linkedPart));
    // The name has the ending of a transcode copy, which is removed whoever owns it; being a link
    // is the one thing that spares it.
    const QString linkedTranscode = QDir(stored).filePath(QStringLiteral("evil.tmp_audio"));
    QVERIFY(QFile::link(precious, linkedTranscode));

    nextRun();
    QVERIFY(QFileInfo::exists(garbage));
    QVERIFY(QFileInfo::exists(foreign));
    QVERIFY(QFileInfo::exists(foreignPart));
    // Asks about the link itself, since exists() would look through it at the target.
    QVERIFY(QFileInfo(linkedSidecar).isSymLink());
    QVERIFY(allExist(outsideFiles));
    // The real orphan sidecar has to go. It proves that the sweep did visit this folder, so the
    // survivors around it were spared and not merely overlooked.
    QVERIFY(!QFileInfo::exists(orphanSidecar));
    QVERIFY(QFileInfo(linkedPart).isSymLink());
    QVERIFY(QFileInfo(linkedTranscode).isSymLink());
    QFile kept(precious);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // Compares the content too, because a file emptied or overwritten through the link would still
    // exist.
    QCOMPARE(kept.readAll(), QByteArray("keep me"));
}

void StartupCleanupTest::sweepSkipsRelativeAndMissingFolders()
{
    // A relative save path would name a folder under whatever the working folder is.
    const QString previous = QDir::currentPath();
    // Makes the relative path in the next row resolve to a real folder with an orphan in it, so
    // that a sweep using such paths would be caught deleting it.
    QVERIFY(QDir::setCurrent(m_dir->path()));
    storeRows({{1, DownloadTask::Completed, QStringLiteral("relative/dir"), QStringLiteral("a")},
               {2, DownloadTask::Completed, folder(QStringLiteral("no/longer/there")), QStringLiteral("b")}});
    const QStringList relativeOrphan = writeDownloadFiles(folder(QStringLiteral("relative/dir")), QStringLiteral("o.bin"), 50);
    nextRun();
    // Put back before the checks: a failing check returns at once and would leave later tests with
    // a working folder that cleanup has removed.
    QDir::setCurrent(previous);
    QVERIFY(allExist(relativeOrphan));
    // A missing folder is passed over and not created again by the sweep.
    QVERIFY(!QFileInfo::exists(folder(QStringLiteral("no/longer/there"))));
    // The default folder comes first, then the tasks' folders. The second "/d" and second "/e" are
    // dropped as duplicates, the empty path and "r/x" because they are not absolute, which leaves
    // "/d" and "/e".
    QCOMPARE(tovaro::sweep::sweepFolders(QStringLiteral("/d"), {QStringLiteral("/d"), QString(), QStringLiteral("r/x"),
                                                               QStringLiteral("/e"), QStringLiteral("/e")}),
             (QStringList{QStringLiteral("/d"), QStringLiteral("/e")}));
}

void StartupCleanupTest::failedOpenDeletesNothing()
{
    const QString stored = folder(QStringLiteral("stored"));
    storeRows({{1, DownloadTask::Downloading, stored, QStringLiteral("a")}});
    const QString defaultFolder = QDir(tovaro::downloadsRoot()).filePath(QStringLiteral("Downloads"));
    // Placed in the default folder because that one is swept even without rows, so it is the
    // folder at risk when no task can be read.
    const QStringList orphan = writeDownloadFiles(defaultFolder, QStringLiteral("partial.bin"), 31);

    // The database file cannot be opened (a folder stands where it should be).
    const QString dbPath = QDir(tovaro::dataFolder()).filePath(QStringLiteral("downloads.db"));
    // The old database file has to go first, since mkpath cannot create a folder where a file of
    // that name stands.
    QDir(tovaro::dataFolder()).removeRecursively();
    QVERIFY(QDir().mkpath(dbPath));

    nextRun();
    QVERIFY(!m_controller->databaseOpened());
    QVERIFY(!m_controller->hasPreviousUnfinishedDownloads());
    QVERIFY(allExist(orphan)); // the transcode copy included
}

void StartupCleanupTest::recoveredDatabaseDeletesNothing_data()
{
    QTest::addColumn<bool>("backupUsable");
    QTest::addColumn<int>("outcome");
    QTest::newRow("restored from its backup") << true << int(Database::OpenOutcome::RestoredBackup);
    QTest::newRow("started fresh") << false << int(Database::OpenOutcome::StartedFresh);
}

void StartupCleanupTest::recoveredDatabaseDeletesNothing()
{
    QFETCH(bool, backupUsable);
    QFETCH(int, outcome);
    const QString stored = folder(QStringLiteral("stored"));
    storeRows({{1, DownloadTask::Completed, stored, QStringLiteral("a")}}); // its close writes the backup
    // A download the backup does not know yet (added after the backup was written).
    const QStringList newer = writeDownloadFiles(stored, QStringLiteral("newer.bin"), 2);

    const QDir data(tovaro::dataFolder());
    const auto damage = [](const QString &path) {
        QFile file(path);
        // ReadWrite does not truncate, so the write replaces the first 4096 bytes and leaves any
        // later ones as they were.
        QVERIFY(file.open(QIODevice::ReadWrite));
        file.write(QByteArray(4096, '\x5a'));
    };
    damage(data.filePath(QStringLiteral("downloads.db")));
    // With the backup damaged as well there is nothing to restore from, which leads to the fresh
    // start.
    if (!backupUsable)
        damage(data.filePath(QStringLiteral("downloads.db.bak")));

    nextRun();
    QVERIFY(m_controller->databaseOpened());
    // databaseOpened is true in both cases, so it cannot tell a recovered database from an intact
    // one; the outcome can.
    QCOMPARE(int(m_controller->database()->lastOpenOutcome()), outcome);
    QVERIFY(allExist(newer));
}

void StartupCleanupTest::oldestOfManyUnfinishedTasksKeepsItsFilesAndIsRestored()
{
    const QString stored = folder(QStringLiteral("stored"));
    QList<Row> rows;
    rows.append({1, DownloadTask::Downloading, stored, QStringLiteral("oldest.bin")});
    // A thousand more unfinished rows, even ids queued and odd ones paused. A lookup that stopped
    // at a thousand rows could miss task 1 and take its files for an orphan's.
    for (qint64 id = 2; id <= 1001; ++id)
        rows.append({id, id % 2 ? DownloadTask::Paused : DownloadTask::Queued, stored, QStringLiteral("t%1").arg(id)});
    storeRows(rows);
    const QString sidecar = QDir(stored).filePath(QStringLiteral("oldest.bin.part.meta"));
    writeFile(sidecar, sidecarJson(1));
    const QString part = QDir(stored).filePath(QStringLiteral("oldest.bin.part"));
    writeFile(part);

    nextRun();
    QVERIFY(QFileInfo::exists(sidecar));
    QVERIFY(QFileInfo::exists(part));
    // Of the 1001 unfinished tasks just the first was running, so it alone is recorded.
    QCOMPARE(m_controller->previousUnfinishedIds(), QSet<qint64>{1});
    m_controller->restorePreviousDownloads();
    QVERIFY(m_controller->engine()->taskById(1));
    m_controller->stopAll(); // its link leads nowhere
}

void StartupCleanupTest::sidecarRecognition_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<qint64>("expected"); // 0: not the engine's
    QTest::newRow("engine sidecar") << sidecarJson(12) << qint64(12);
    // An id stored as text is accepted, with the spaces around it ignored.
    QTest::newRow("id as text") << QByteArray(R"({"id":" 13 ","totalBytes":0,"segments":[]})") << qint64(13);
    QTest::newRow("id zero") << QByteArray(R"({"id":0,"totalBytes":0,"segments":[]})") << qint64(0);
    QTest::newRow("negative id") << QByteArray(R"({"id":-4,"totalBytes":0,"segments":[]})") << qint64(0);
    QTest::newRow("id not a number") << QByteArray(R"({"id":"x","totalBytes":0,"segments":[]})") << qint64(0);
    QTest::newRow("no segments") << QByteArray(R"({"id":12,"totalBytes":0})") << qint64(0);
    // An object in place of the list is refused, so the key being present is not enough.
    QTest::newRow("segments not a list") << QByteArray(R"({"id":12,"totalBytes":0,"segments":{}})") << qint64(0);
    QTest::newRow("no total") << QByteArray(R"({"id":12,"segments":[]})") << qint64(0);
    QTest::newRow("array") << QByteArray("[1,2]") << qint64(0);
    QTest::newRow("empty") << QByteArray() << qint64(0);
}

void StartupCleanupTest::sidecarRecognition()
{
    QFETCH(QByteArray, content);
    QFETCH(qint64, expected);
    const QString path = folder(QStringLiteral("s.part.meta"));
    writeFile(path, content);
    // value_or turns "no id" into 0, which no accepted sidecar has, so one column serves for both
    // kinds of row.
    QCOMPARE(tovaro::sweep::engineSidecarId(path).value_or(0), expected);
}

QTEST_GUILESS_MAIN(StartupCleanupTest)
#include "tst_startupcleanup.moc"

// A download cut off by the end of the program and resumed at the next start shows its own
// speed: the bytes it kept are no speed, and a thread kept busy (a heavy window) delays the
// quarter-second ticks without making them count a longer time's bytes.
void StartupCleanupTest::restoredPartialShowsItsOwnSpeed()
{
    constexpr qint64 kMiB = 1024 * 1024;
    // 512 KB/s is 524288 bytes a second, the figure the shown speed is measured against.
    constexpr int kLimitKBps = 512;
    constexpr double kLimit = kLimitKBps * 1024.0;
    TestHttpServer server;
    QVERIFY(server.start());
    TestHttpServer::Resource resource;
    // At the second run's limit 64 MiB would take 128 seconds, so the download cannot finish while
    // it is being measured.
    resource.generatedSize = 64 * kMiB;
    resource.seed = 29;
    resource.etag = "\"restored-1\"";
    server.setResource(QByteArrayLiteral("/restored.bin"), resource);
    const QString f = folder(QStringLiteral("dl"));
    QVERIFY(QDir().mkpath(f));

    qint64 id = 0;
    {
        // The first run ends in the middle of the download, its row still marked running.
        auto first = apptest::makeController();
        first->setTorrentSupportEnabled(false);
        first->setPledgeAccepted(true);
        // Eight times the later limit, so the first 3 MiB arrive quickly. They are also six
        // seconds' worth at the later limit, so counting them as speed would show clearly.
        first->setSpeedLimitKBps(4096);
        first->setSpeedLimitEnabled(true);
        id = first->addDownload(server.url(QByteArrayLiteral("/restored.bin")).toString(), QString(), f);
        QVERIFY(id >= 1);
        QTRY_VERIFY_WITH_TIMEOUT(first->engine()->taskById(id)
                                     && first->engine()->taskById(id)->downloadedBytes >= 3 * kMiB,
                                 testutil::kEventTimeoutMs);
        // Still running when the block ends, so destroying the controller is what interrupts it.
        QCOMPARE(first->engine()->taskById(id)->status, int(DownloadTask::Downloading));
    }

    nextRun();
    QVERIFY(m_controller->previousUnfinishedIds().contains(id));
    // The second controller gets its settings before the restore, so that the resumed transfer is
    // limited from its start.
    m_controller->setTorrentSupportEnabled(false);
    m_controller->setPledgeAccepted(true);
    m_controller->setSpeedLimitKBps(kLimitKBps);
    m_controller->setSpeedLimitEnabled(true);
    // A busy window: the thread is held 300 ms of every 400 or so, longer than a tick's
    // quarter second, so that the ticks come late.
    QTimer busy;
    busy.setInterval(100);
    QObject::connect(&busy, &QTimer::timeout, [] {
        QElapsedTimer held;
        held.start();
        // Spins without returning to the event loop, so no other timer or slot of this thread can
        // run in the meantime.
        while (held.elapsed() < 300) {
        }
    });
    busy.start();
    m_controller->restorePreviousDownloads();

    DownloadEngine *engine = m_controller->engine();
    // Looks the task up afresh on each use, as the engine may not have it yet; callers check for
    // null while waiting.
    const auto task = [&] { return engine->taskById(id); };
    QTRY_VERIFY_WITH_TIMEOUT(task() && task()->status == DownloadTask::Downloading, testutil::kEventTimeoutMs);
    const qint64 kept = task()->downloadedBytes;
    // Proves that the transfer went on from the partial file; a download begun again from zero
    // would have far less at this point.
    QVERIFY2(kept >= kMiB, qPrintable(QStringLiteral("%1 bytes kept").arg(kept)));
    // Five seconds' bytes at the limit; then what the row shows, at each of its updates over
    // the next two seconds' bytes.
    QTRY_VERIFY_WITH_TIMEOUT(task() && task()->downloadedBytes - kept >= qint64(5 * kLimit),
                             testutil::kEventTimeoutMs);
    QList<double> shownSpeeds;
    QList<double> shownLeft;
    const QMetaObject::Connection watching =
        QObject::connect(engine, &DownloadEngine::taskUpdated, engine, [&](qint64 updated) {
            // The signal comes with the id of whichever task was updated, so other ids, a missing
            // task and states other than downloading are skipped.
            const DownloadTask *t = engine->taskById(updated);
            if (updated != id || !t || t->status != DownloadTask::Downloading)
                return;
            shownSpeeds.append(t->speedBps);
            // The shown time left minus the time the remaining bytes need at the limit. With 60
            // MiB left that need is 120 s, so a shown 125 is stored as 5 and a shown 115 as -5.
            shownLeft.append(double(t->etaSeconds) - double(t->totalBytes - t->downloadedBytes) / kLimit);
        });
    QTRY_VERIFY_WITH_TIMEOUT(task() && task()->downloadedBytes - kept >= qint64(7 * kLimit),
                             testutil::kEventTimeoutMs);
    QObject::disconnect(watching);
    busy.stop();
    // Enough samples for a mean, and it also keeps the divisions below from dividing by zero.
    QVERIFY(shownSpeeds.size() >= 4);
    const double shown = std::accumulate(shownSpeeds.cbegin(), shownSpeeds.cend(), 0.0) / shownSpeeds.size();
    // A tenth of the limit is about 52 KB/s either way.
    QVERIFY2(qAbs(shown - kLimit) <= 0.1 * kLimit,
             qPrintable(QStringLiteral("%1 B/s shown at a limit of %2 B/s").arg(shown).arg(kLimit)));
    // The time left follows: within a tenth of what is left at the limit.
    const double off = std::accumulate(shownLeft.cbegin(), shownLeft.cend(), 0.0) / shownLeft.size();
    const double left = double(task()->totalBytes - task()->downloadedBytes) / kLimit;
    // The extra second keeps the tolerance from shrinking to almost nothing when little is left.
    QVERIFY2(qAbs(off) <= 0.1 * left + 1,
             qPrintable(QStringLiteral("the time left is %1 s off, of %2 s").arg(off).arg(left)));
    m_controller->stopAll();
}
