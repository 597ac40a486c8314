// The controller's construction, lifecycle and its answers to the engine, against a real
// engine, a real database and the loopback test server.

#include "appcontroller.h"
#include "apppaths.h"
#include "apptestutil.h"
#include "database.h"
#include "downloadengine.h"
#include "downloadtask.h"
#include "singleinstance.h"
#include "testhttpserver.h"
#include "testutil.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// A row of the controller's database, as a new object (owned here).
std::unique_ptr<DownloadTask> storedTask(AppController *controller, qint64 id)
{
    // The database hands back a bare pointer, which is wrapped at once so that a failing check
    // cannot leak it. Callers read null as "no such row", and removedTaskLosesItsRow depends on
    // that.
    return std::unique_ptr<DownloadTask>(controller->database()->loadTask(id));
}

// Writes a row straight into the database and leaves the engine unaware of it, as a row left by an
// earlier run would be. A test that needs the task live as well loads it and passes it to
// adoptTask. The link names a fixed loopback port rather than m_server.
void saveRow(AppController *controller, qint64 id, int status, const QString &folder, bool torrent = false)
{
    // The task lives on the stack and is gone when this function returns; what the tests read
    // later comes from the database.
    DownloadTask task;
    task.id = id;
    task.url = QStringLiteral("http://127.0.0.1:9/file-%1.bin").arg(id);
    task.filename = QStringLiteral("file-%1.bin").arg(id);
    task.savePath = folder;
    task.status = status;
    task.isTorrent = torrent;
    task.createdAt = QDateTime::currentDateTime();
    controller->database()->saveTask(&task);
}

} // namespace

// Qt Test runs init() and cleanup() around every test function and around every data row, so each
// row meets a new controller, an emptied state and a new folder. Only the server and its resource
// last for the whole run.
class ControllerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void constructionOpensDatabaseAndCategoryFoldersAwaitThePledge();
    void restartFlagNeedsItsArchive_data();
    void restartFlagNeedsItsArchive();
    void whatsNewOffersBadgesOnceForThisBuild();
    void pledgeGatesTheDeferredStartup();
    void deferredStartupRestoresInterruptedTasks();
    void finishedDownloadIsSavedCountedAndReleased();
    void failedDownloadIsSavedButNotCounted();
    void statisticsUseReceivedBytesWhenSizeUnknown();
    void cancelledTaskIsReleasedOneTurnLater();
    void cancelledTaskStartedAgainIsNotReleased();
    void removedTaskLosesItsRow();
    void warningsAndLinkRefreshAreRelayed();
    void uniqueFilename_data();
    void uniqueFilename();
    void torrentFilesCheck_data();
    void torrentFilesCheck();
    void stopAllPausesLiveAndStoredTasks();
    void gcTickShrinksOnlyWhileNothingQueuedOrDownloading_data();
    void gcTickShrinksOnlyWhileNothingQueuedOrDownloading();
    void crashGuard();
    void torrentFoldersAndPreviewCacheSweep();
    void restartStartsTheProgramWithoutArguments_data();
    void restartStartsTheProgramWithoutArguments();
    void resetDeletesDataAndRestartsWithoutRerunningMigration();

private:
    // Tests that need a second program start reset this and make a new controller in its place;
    // cleanup() copes with either one, or with none.
    std::unique_ptr<AppController> m_controller;
    std::unique_ptr<QTemporaryDir> m_dir;
    // Started once in initTestCase(). Tests ask it for a link at run time with url() instead of
    // writing an address down.
    TestHttpServer m_server;
};

void ControllerTest::initTestCase()
{
    // Runs before the first init(), and so before any controller of this process exists.
    apptest::prepareProcess();
    QVERIFY(m_server.start());
    TestHttpServer::Resource small;
    // The size matters: finishedDownloadIsSavedCountedAndReleased expects exactly these 300000
    // bytes in the stored total.
    small.content = QByteArray(300000, 'x');
    m_server.setResource(QByteArrayLiteral("/small.bin"), small);
}

void ControllerTest::init()
{
    // The state has to be cleared before the controller is made, because the constructor already
    // reads settings such as an accepted pledge or a pending restart.
    apptest::clearState();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_controller = apptest::makeController();
}

void ControllerTest::cleanup()
{
    // The controller goes first: its engine may still hold tasks whose save folder is m_dir.
    m_controller.reset();
    m_dir.reset();
}

void ControllerTest::constructionOpensDatabaseAndCategoryFoldersAwaitThePledge()
{
    QVERIFY(m_controller->isHeadless());
    QVERIFY(m_controller->databaseOpened());
    QVERIFY(m_controller->database());
    // Being children of the controller, both objects are deleted with it, so the bare pointers the
    // tests take from it are good only until the next m_controller.reset().
    QCOMPARE(m_controller->engine()->parent(), m_controller.get());
    QCOMPARE(m_controller->database()->parent(), m_controller.get());
    // The engine finds its owner through its parent.
    QCOMPARE(dynamic_cast<EngineOwner *>(m_controller->engine()->parent()), static_cast<EngineOwner *>(m_controller.get()));
    // A fresh profile: nothing is made in the user's Downloads folder before the usage pledge
    // is accepted; the category folders come with the acceptance, or with a start that finds
    // it accepted.
    const QString root = tovaro::downloadsRoot();
    QVERIFY(!root.isEmpty());
    // This has to be checked before the pledge is accepted below, otherwise the later check could
    // be met by folders that construction had made.
    QVERIFY(!QFileInfo::exists(root));
    // Stops at the first name that is missing or is not a folder. An empty list of names would
    // count as made.
    const auto categoriesMade = [&root] {
        for (const QString &name : tovaro::categoryFolderNames()) {
            if (!QFileInfo(QDir(root).filePath(name)).isDir())
                return false;
        }
        return true;
    };
    // First way to the folders: accepting the pledge makes them at once, with no restart and no
    // window loaded.
    m_controller->setPledgeAccepted(true);
    QVERIFY(categoriesMade());
    // Second way: the folders are deleted while no controller exists, and the next constructor
    // makes them again. The state is not cleared in between, so the accepted pledge is still
    // stored when that constructor reads it.
    m_controller.reset();
    QVERIFY(QDir(root).removeRecursively());
    m_controller = apptest::makeController();
    QVERIFY(categoriesMade());
    // Headless: no what's-new badges are computed.
    QVERIFY(m_controller->newFeatures().isEmpty());
    // initWhatsNew() is what writes this key, as whatsNewOffersBadgesOnceForThisBuild shows, so
    // its absence tells that construction alone did not go through that step.
    QVERIFY(!QSettings().contains(QStringLiteral("meta/lastRunBuild")));
}

void ControllerTest::restartFlagNeedsItsArchive_data()
{
    QTest::addColumn<bool>("archiveExists");
    QTest::addColumn<QString>("digest");
    QTest::addColumn<bool>("kept");
    // A SHA-256 digest in hex has 64 characters, so a run of 64 times "a" has the right form,
    // while "abc" in the last row does not.
    const QString digest(64, QLatin1Char('a'));
    QTest::newRow("archive and digest") << true << digest << true;
    QTest::newRow("archive missing") << false << digest << false;
    QTest::newRow("no digest stored") << true << QString() << false;
    QTest::newRow("malformed digest") << true << QStringLiteral("abc") << false;
}

// Each row lays out what an earlier run left behind and then starts a controller on it. The
// pending restart survives when both the archive and a well-formed digest are there; in the other
// rows the flag and the digest are both dropped.
void ControllerTest::restartFlagNeedsItsArchive()
{
    QFETCH(bool, archiveExists);
    QFETCH(QString, digest);
    QFETCH(bool, kept);
    // The controller from init() has already looked at the settings, so it is replaced by one that
    // is made after they are written.
    m_controller.reset();
    QSettings().setValue(QStringLiteral("update/restartPending"), true);
    // With an empty digest the key stays absent, which is the case the row "no digest stored" is
    // about.
    if (!digest.isEmpty())
        QSettings().setValue(QStringLiteral("update/archiveSha256"), digest);
    if (archiveExists) {
        // The folder is prepared before the archive is opened, since opening a file for writing
        // does not create missing folders.
        QVERIFY(tovaro::preparePrivateFolder());
        QFile archive(tovaro::updateArchivePath());
        QVERIFY(archive.open(QIODevice::WriteOnly));
        // The file object ends with this block, which flushes and closes the archive before the
        // controller looks for it.
        archive.write("PK");
    }
    m_controller = apptest::makeController();
    QCOMPARE(m_controller->updateRestartPending(), kept);
    QCOMPARE(m_controller->isUpdateRestartPending(), kept);
    // The stored settings are checked as well as the getters: a flag that was refused only in
    // memory would come back at the next start.
    QCOMPARE(QSettings().value(QStringLiteral("update/restartPending")).toBool(), kept);
    QCOMPARE(QSettings().contains(QStringLiteral("update/archiveSha256")), kept);
    // The path is given out for the one row that is kept; for the others it is empty, so a caller
    // has nothing to install.
    QCOMPARE(m_controller->verifiedUpdateArchive(), kept ? tovaro::updateArchivePath() : QString());

    // The flag goes with the archive: the file deleted later reads as no restart pending.
    if (kept) {
        // No new controller is made here, so isUpdateRestartPending() has to look at the file
        // again instead of repeating what the constructor found.
        QVERIFY(QFile::remove(tovaro::updateArchivePath()));
        QVERIFY(!m_controller->isUpdateRestartPending());
    }
}

void ControllerTest::whatsNewOffersBadgesOnceForThisBuild()
{
    // One feature is marked as seen beforehand, so it has to be missing from the list below.
    QSettings().setValue(QStringLiteral("whatsnew/seen/torrent-queue"), true);
    QSignalSpy changed(m_controller.get(), &AppController::newFeaturesChanged);
    m_controller->initWhatsNew();
    // The comparison covers the order too. With "torrent-queue" already seen, "clip" and
    // "stop-schedule" are left, announced by a single signal for the whole list.
    QCOMPARE(m_controller->newFeatures(), (QStringList{QStringLiteral("clip"), QStringLiteral("stop-schedule")}));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(QSettings().value(QStringLiteral("meta/lastRunBuild")).toULongLong(), AppController::currentBuild());

    // A name that is not on the list is still stored as seen, but the list does not change, so the
    // signal count stays at 1. Marking "clip" then shortens the list and brings it to 2.
    m_controller->markFeatureSeen(QStringLiteral("no-such-feature"));
    QCOMPARE(changed.count(), 1);
    QVERIFY(QSettings().value(QStringLiteral("whatsnew/seen/no-such-feature")).toBool());
    m_controller->markFeatureSeen(QStringLiteral("clip"));
    QCOMPARE(changed.count(), 2);
    QCOMPARE(m_controller->newFeatures(), QStringList{QStringLiteral("stop-schedule")});

    // The next start of the same build offers nothing.
    m_controller->initWhatsNew();
    // "stop-schedule" was never marked as seen, yet it is gone too: the stored build number equals
    // the current one, and that alone empties the list.
    QVERIFY(m_controller->newFeatures().isEmpty());
}

// Deferred start-up needs two things, the accepted pledge and the loaded window, and may get them
// in either order. Both orders are tried, each from a cleared state.
void ControllerTest::pledgeGatesTheDeferredStartup()
{
    // The first deferred start-up marks the Downloads folder as touched: that is what we watch.
    const QString touched = QStringLiteral("app/firstLaunchPermissionsTriggered");
    QSignalSpy pledge(m_controller.get(), &AppController::pledgeAcceptedChanged);

    // A fresh profile already has the pledge unaccepted, so setting false changes nothing and
    // sends no signal.
    m_controller->setPledgeAccepted(false);
    QCOMPARE(pledge.count(), 0);
    m_controller->setPledgeAccepted(true);
    QCOMPARE(pledge.count(), 1);
    QVERIFY(!QSettings().value(touched).toBool()); // no main window yet

    // The second condition arrives. The setting is read on the next line without a turn of the
    // event loop, so start-up has to do this part within the call.
    m_controller->afterQmlLoaded();
    QVERIFY(QSettings().value(touched).toBool());

    // Not accepted: the window alone starts nothing; accepting later does.
    m_controller.reset();
    // Cleared while no controller exists, so nothing can write old values back and the new one
    // starts without an accepted pledge.
    apptest::clearState();
    m_controller = apptest::makeController();
    m_controller->afterQmlLoaded();
    QVERIFY(!QSettings().value(touched).toBool());
    m_controller->setPledgeAccepted(true);
    QVERIFY(QSettings().value(touched).toBool());
    // Whatever start-up does in the user's Downloads folder, no file of this name may be left
    // there.
    QVERIFY(!QFileInfo::exists(QDir(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation))
                                   .filePath(QStringLiteral(".dm_permission_test"))));
}

void ControllerTest::deferredStartupRestoresInterruptedTasks()
{
    // Row 3 looks like a download cut off by the end of the program, while row 4 was stopped on
    // purpose. Both are stored only; the engine holds neither yet.
    saveRow(m_controller.get(), 3, DownloadTask::Downloading, m_dir->path());
    saveRow(m_controller.get(), 4, DownloadTask::Paused, m_dir->path());
    // The clean-up collects the ids of interrupted rows without loading them into the engine, so
    // the set holds 3 and not 4.
    m_controller->performStartupCleanup();
    QCOMPARE(m_controller->previousUnfinishedIds(), QSet<qint64>{3});

    // The restore did not run: the deferred start-up restores the interrupted task before any
    // queue pass.
    m_controller->setPledgeAccepted(true);
    m_controller->afterQmlLoaded();
    // The restored task is now live. Its exact status is left open, since the restore may queue it
    // or start it; it just must not stay paused.
    QVERIFY(m_controller->engine()->taskById(3));
    QVERIFY(m_controller->engine()->taskById(3)->status != DownloadTask::Paused);
    QVERIFY(!m_controller->engine()->taskById(4));
    // Restoring uses the set up. An id left in it would keep telling the window that there are
    // unfinished downloads to offer.
    QVERIFY(m_controller->previousUnfinishedIds().isEmpty());
    QVERIFY(!m_controller->hasPreviousUnfinishedDownloads());
}

// Follows one download from the engine to the controller: the engine fetches the file and reports
// the end, and the controller saves the row, adds to the statistics and lets the task go.
void ControllerTest::finishedDownloadIsSavedCountedAndReleased()
{
    DownloadEngine *engine = m_controller->engine();
    QSignalSpy stats(m_controller.get(), &AppController::downloadStatsChanged);
    QSignalSpy started(m_controller.get(), &AppController::taskStarted);
    QSignalSpy changed(m_controller.get(), &AppController::tasksChanged);
    // This spy listens to the engine and the three above to the controller, so the wait depends on
    // the source of the news and the checks on what the controller made of it.
    QSignalSpy finished(engine, &DownloadEngine::taskFinished);

    // The last argument is left at its default here and the download starts by itself. Tests that
    // pass false get a task that waits for startTask().
    const qint64 id = engine->addTask(m_server.url(QByteArrayLiteral("/small.bin")).toString(), QStringLiteral("small.bin"),
                                      m_dir->path());
    QVERIFY(id > 0);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, testutil::kEventTimeoutMs);
    // The signal carries the task id first and the success flag second.
    QCOMPARE(finished.at(0).at(1).toBool(), true);

    // There is no second wait: once the finish has been seen, the release, the row and the totals
    // are expected to be in place. From here on engine->taskById(id) is null, so the result is
    // read from the database.
    QVERIFY(!engine->taskById(id)); // released
    auto row = storedTask(m_controller.get(), id);
    QVERIFY(row);
    QCOMPARE(row->status, int(DownloadTask::Completed));
    QVERIFY(row->completedAt.isValid());
    QCOMPARE(stats.count(), 1);
    QCOMPARE(m_controller->totalDownloadedCount(), 1);
    // Equals the length of the content given to the server in initTestCase().
    QCOMPARE(QSettings().value(QStringLiteral("stats/totalBytesDownloaded")).toLongLong(), qint64(300000));
    QCOMPARE(started.count(), 1);
    QCOMPARE(started.at(0).at(0).toLongLong(), id);
    // A lower bound, because the number of changes announced during a transfer is not fixed.
    QVERIFY(changed.count() >= 3);
}

void ControllerTest::failedDownloadIsSavedButNotCounted()
{
    DownloadEngine *engine = m_controller->engine();
    QSignalSpy stats(m_controller.get(), &AppController::downloadStatsChanged);
    QSignalSpy finished(engine, &DownloadEngine::taskFinished);
    // No resource was set for this path, so the server has nothing to give and the task ends in
    // failure.
    const qint64 id = engine->addTask(m_server.url(QByteArrayLiteral("/missing.bin")).toString(),
                                      QStringLiteral("missing.bin"), m_dir->path());
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, testutil::kEventTimeoutMs);
    QCOMPARE(finished.at(0).at(1).toBool(), false);
    // A failed task leaves the engine just as a finished one does; the row keeps its status and
    // the error text for the list.
    QVERIFY(!engine->taskById(id));
    auto row = storedTask(m_controller.get(), id);
    QVERIFY(row);
    QCOMPARE(row->status, int(DownloadTask::Failed));
    QVERIFY(!row->errorMessage.isEmpty());
    QCOMPARE(stats.count(), 0);
    // The key must be absent, not merely zero: a failure does not touch the stored statistics at
    // all.
    QVERIFY(!QSettings().contains(QStringLiteral("stats/totalDownloadsCount")));
}

void ControllerTest::statisticsUseReceivedBytesWhenSizeUnknown()
{
    // A finished task is taken from the engine's table; one made by hand stands in for it.
    DownloadEngine *engine = m_controller->engine();
    // Allocated on the heap and kept as a bare pointer because adoptTask() takes it over. It is
    // released when the finish is handled, so it may not be used after the emit below.
    auto *task = new DownloadTask;
    task->id = 77;
    task->url = QStringLiteral("http://127.0.0.1:9/a");
    task->filename = QStringLiteral("a");
    task->savePath = m_dir->path();
    task->status = DownloadTask::Completed;
    // A size of -1 means unknown. The statistics then have to take downloadedBytes, giving 5000;
    // adding totalBytes would put -1 into the total.
    task->totalBytes = -1;
    task->downloadedBytes = 5000;
    QVERIFY(engine->adoptTask(task));
    // Emitted by hand, with no transfer behind it. The handler runs inside the emit, which is why
    // the totals can be read on the next line without waiting.
    emit engine->taskFinished(77, true);
    QCOMPARE(QSettings().value(QStringLiteral("stats/totalBytesDownloaded")).toLongLong(), qint64(5000));
    QCOMPARE(m_controller->totalDownloadedCount(), 1);
    QVERIFY(!engine->taskById(77));

    // Not live: ignored.
    emit engine->taskFinished(78, true);
    // Id 78 is not in the engine's table, so there are no bytes to add and the count stays at 1
    // from task 77.
    QCOMPARE(m_controller->totalDownloadedCount(), 1);
}

// A cancel has two steps: the row is written at once, while the task object goes away in a later
// turn of the event loop.
void ControllerTest::cancelledTaskIsReleasedOneTurnLater()
{
    DownloadEngine *engine = m_controller->engine();
    saveRow(m_controller.get(), 5, DownloadTask::Paused, m_dir->path());
    std::unique_ptr<DownloadTask> loaded(m_controller->database()->loadTask(5));
    // release() gives the object to the engine. Keeping it in the unique_ptr would delete it
    // twice.
    QVERIFY(engine->adoptTask(loaded.release()));
    // The status is set by hand to make the task look active; no transfer is running behind it.
    engine->taskById(5)->status = DownloadTask::Downloading;

    engine->cancelTask(5);
    // Code that cancels a task and goes on using its pointer in the same turn relies on this
    // delay; an immediate release would leave that pointer dangling.
    QVERIFY(engine->taskById(5)); // still there in this turn
    QCOMPARE(storedTask(m_controller.get(), 5)->status, int(DownloadTask::Cancelled));
    // Waiting runs the event loop, which gives the postponed release its turn.
    QTRY_VERIFY_WITH_TIMEOUT(!engine->taskById(5), testutil::kEventTimeoutMs);
    QVERIFY(storedTask(m_controller.get(), 5)); // the row stays
}

void ControllerTest::cancelledTaskStartedAgainIsNotReleased()
{
    DownloadEngine *engine = m_controller->engine();
    // Created without starting, so that the cancel below meets a task with no transfer under way.
    const qint64 id = engine->addTask(m_server.url(QByteArrayLiteral("/small.bin")).toString(), QStringLiteral("again.bin"),
                                      m_dir->path(), false);
    engine->taskById(id)->status = DownloadTask::Downloading;
    // This schedules the release. No event loop may run between here and startTask(), or the task
    // would be released first and taskById(id) would return null.
    engine->cancelTask(id);
    QCOMPARE(engine->taskById(id)->status, int(DownloadTask::Cancelled));
    // Downloaded again before the release fires (as a fresh download of the same task does).
    engine->taskById(id)->status = DownloadTask::Queued;
    QSignalSpy finished(engine, &DownloadEngine::taskFinished);
    engine->startTask(id);
    // The postponed release comes due during this wait. It has to look at the status again and
    // leave the task alone, since it is no longer cancelled; otherwise the download would lose its
    // task midway.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, testutil::kEventTimeoutMs);
    QCOMPARE(finished.at(0).at(1).toBool(), true);
    // Read from the database because the finished task has by now left the engine in the ordinary
    // way.
    QCOMPARE(storedTask(m_controller.get(), id)->status, int(DownloadTask::Completed));
}

// The task exists as a row alone and was never given to the engine. Removing it through the engine
// still has to reach the controller, which deletes the row and announces the id.
void ControllerTest::removedTaskLosesItsRow()
{
    saveRow(m_controller.get(), 9, DownloadTask::Paused, m_dir->path());
    QSignalSpy changed(m_controller.get(), &AppController::tasksChanged);
    QSignalSpy removed(m_controller.get(), &AppController::taskRemoved);
    m_controller->engine()->removeTask(9, false);
    QVERIFY(!storedTask(m_controller.get(), 9));
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.at(0).at(0).toLongLong(), qint64(9));
    QVERIFY(changed.count() >= 1);
}

void ControllerTest::warningsAndLinkRefreshAreRelayed()
{
    QSignalSpy notified(m_controller.get(), &AppController::notificationRequested);
    // The signal is sent for id 4 although no such task exists: passing on a warning does not need
    // a live task. The controller supplies the title and the engine's text becomes the message.
    emit m_controller->engine()->downloadWarning(4, QStringLiteral("Disk almost full"));
    QCOMPARE(notified.count(), 1);
    QCOMPARE(notified.at(0).at(0).toString(), QStringLiteral("Heads up"));
    QCOMPARE(notified.at(0).at(1).toString(), QStringLiteral("Disk almost full"));
    // Task rows that wait to be written are a state the window shows, with its cause, for as
    // long as it lasts, not a passing notification.
    QSignalSpy waiting(m_controller.get(), &AppController::listNotSavedCauseChanged);
    // Sent by hand to play the database's part; no write fails here.
    emit m_controller->database()->rowsWaiting(QStringLiteral("The disk is full; free some space."));
    // Still the one notification from the warning above, so the waiting rows did not raise a
    // second.
    QCOMPARE(notified.count(), 1);
    QCOMPARE(m_controller->listNotSavedCause(), QStringLiteral("The disk is full; free some space."));
    emit m_controller->database()->waitingRowsWritten();
    QVERIFY(m_controller->listNotSavedCause().isEmpty());
    // One change when the cause appears and one when it is cleared.
    QCOMPARE(waiting.count(), 2);

    QSignalSpy refresh(m_controller.get(), &AppController::requestUrlRefresh);
    // Called through the EngineOwner interface, the one the engine finds by way of its parent. The
    // three arguments have to arrive in the signal unchanged and in the same order.
    static_cast<EngineOwner *>(m_controller.get())->askUrlRefresh(6, QStringLiteral("https://e.x/f"), QStringLiteral("expired"));
    QCOMPARE(refresh.count(), 1);
    QCOMPARE(refresh.at(0).at(0).toLongLong(), qint64(6));
    QCOMPARE(refresh.at(0).at(1).toString(), QStringLiteral("https://e.x/f"));
    QCOMPARE(refresh.at(0).at(2).toString(), QStringLiteral("expired"));
    // Asking the user for a new link does not mark the task as having its stream resolved.
    QVERIFY(!m_controller->isResolvingStream(6));
}

// A name can be taken by a file on disk or by a task in the engine. The number goes in front of
// the last suffix, and the lowest free one is used.
void ControllerTest::uniqueFilename_data()
{
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("liveName");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("free") << QStringList() << QString() << "a.zip" << "a.zip";
    QTest::newRow("file there") << QStringList{QStringLiteral("a.zip")} << QString() << "a.zip" << "a (1).zip";
    // Both "a.zip" and "a (1).zip" exist, so counting goes on to 2.
    QTest::newRow("two taken") << QStringList{QStringLiteral("a.zip"), QStringLiteral("a (1).zip")} << QString() << "a.zip" << "a (2).zip";
    // No file exists in this row. The name is held by a task alone, which would otherwise write to
    // the same file later.
    QTest::newRow("live task") << QStringList() << "a.zip" << "a.zip" << "a (1).zip";
    QTest::newRow("no suffix") << QStringList{QStringLiteral("README")} << QString() << "README" << "README (1)";
    // Only the last suffix counts as one: "x.tar.gz" splits into "x.tar" and "gz", which puts the
    // number before ".gz".
    QTest::newRow("two suffixes") << QStringList{QStringLiteral("x.tar.gz")} << QString() << "x.tar.gz" << "x.tar (1).gz";
    // Percent signs and digits of the name are kept as they are, never filled in.
    QTest::newRow("%0 in the name") << QStringList{QStringLiteral("a%0Db.txt")} << QString() << "a%0Db.txt" << "a%0Db (1).txt";
    // QString::arg() fills the lowest-numbered marker it finds. If the name were put into a
    // pattern first and the number in a second call, the "%1" of the name itself would be replaced
    // by the number.
    QTest::newRow("%1 and %9 in the name") << QStringList() << "%1 (%9)%2.txt" << "%1 (%9)%2.txt" << "%1 (%9)%2 (1).txt";
    QTest::newRow("%9 in the suffix") << QStringList{QStringLiteral("x.%9")} << QString() << "x.%9" << "x (1).%9";
}

void ControllerTest::uniqueFilename()
{
    QFETCH(QStringList, existing);
    QFETCH(QString, liveName);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    // Empty files are enough, since only their names matter. Each is closed when its turn of the
    // loop ends.
    for (const QString &file : existing) {
        QFile f(QDir(m_dir->path()).filePath(file));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // The task's folder ends in a slash while the query below leaves it out, so the two have to be
    // recognised as the same folder. The task is not started, so no file appears and the name is
    // held by the task alone.
    if (!liveName.isEmpty())
        m_controller->engine()->addTask(QStringLiteral("http://127.0.0.1:9/x"), liveName, m_dir->path() + QLatin1Char('/'),
                                        false);
    QCOMPARE(m_controller->getUniqueFilename(name, m_dir->path()), expected);
}

void ControllerTest::torrentFilesCheck_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("folderExists");
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<bool>("expected");
    QTest::newRow("magnet with data") << "magnet:?xt=urn:btih:abc" << true << true << true;
    QTest::newRow("magnet without data") << "magnet:?xt=urn:btih:abc" << true << false << false;
    // The data is there, yet without a source the answer is no.
    QTest::newRow("empty source") << "" << true << true << false;
    // No file can be made in a missing folder, so fileExists has to be false in this row.
    QTest::newRow("missing folder") << "magnet:?xt=urn:btih:abc" << false << false << false;
    // When the torrent file cannot be read, its own file list is out of reach and the presence of
    // the named data decides.
    QTest::newRow("unreadable torrent, data there") << "/no/such.torrent" << true << true << true;
}

void ControllerTest::torrentFilesCheck()
{
    QFETCH(QString, source);
    QFETCH(bool, folderExists);
    QFETCH(bool, fileExists);
    QFETCH(bool, expected);
    // "gone" is a path inside the temporary folder that is never created.
    const QString folder = folderExists ? m_dir->path() : m_dir->filePath(QStringLiteral("gone"));
    if (fileExists) {
        QFile f(QDir(folder).filePath(QStringLiteral("data.iso")));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QCOMPARE(m_controller->verifyTorrentFilesExist(source, folder, QStringLiteral("data.iso"), {}), expected);
}

// Covers two kinds of task at once: row 11 is known to the database alone, and task 12 is also
// live in the engine.
void ControllerTest::stopAllPausesLiveAndStoredTasks()
{
    DownloadEngine *engine = m_controller->engine();
    saveRow(m_controller.get(), 11, DownloadTask::Downloading, m_dir->path()); // stored only
    saveRow(m_controller.get(), 12, DownloadTask::Paused, m_dir->path());
    std::unique_ptr<DownloadTask> live(m_controller->database()->loadTask(12));
    QVERIFY(engine->adoptTask(live.release()));
    // The live object and its row now differ: the row still says Paused, while the engine sees a
    // task that is resuming.
    engine->taskById(12)->status = DownloadTask::Resuming;

    QSignalSpy confirmed(m_controller.get(), &AppController::stopAllConfirmed);
    QSignalSpy changed(m_controller.get(), &AppController::tasksChanged);
    m_controller->stopAll();
    QCOMPARE(confirmed.count(), 1);
    // The confirmation carries three flags, all of them true when everything could be stopped and
    // saved.
    QCOMPARE(confirmed.at(0), (QVariantList{true, true, true}));
    QVERIFY(changed.count() >= 1);
    QCOMPARE(storedTask(m_controller.get(), 11)->status, int(DownloadTask::Paused));
    QCOMPARE(storedTask(m_controller.get(), 12)->status, int(DownloadTask::Paused));
}

// Queued and downloading tasks hold the shrinking back. A task that is still preparing, or is
// paused, does not.
void ControllerTest::gcTickShrinksOnlyWhileNothingQueuedOrDownloading_data()
{
    QTest::addColumn<int>("liveStatus"); // -1: no live task
    QTest::addColumn<bool>("shrinks");
    QTest::newRow("no live task") << -1 << true;
    QTest::newRow("preparing") << int(DownloadTask::Preparing) << true;
    QTest::newRow("paused") << int(DownloadTask::Paused) << true;
    QTest::newRow("queued") << int(DownloadTask::Queued) << false;
    QTest::newRow("downloading") << int(DownloadTask::Downloading) << false;
}

// Fills the database and empties it again so that the file holds mostly free pages, then runs one
// tick and compares the file's size before and after.
void ControllerTest::gcTickShrinksOnlyWhileNothingQueuedOrDownloading()
{
    QFETCH(int, liveStatus);
    QFETCH(bool, shrinks);
    Database *db = m_controller->database();
    // Rows that leave free pages behind once deleted.
    const QString padding(16 * 1024, QLatin1Char('p'));
    // One transaction for all 200 rows, so that they are committed together and not one by one.
    db->beginTransaction();
    for (qint64 id = 100; id < 300; ++id) {
        DownloadTask task;
        task.id = id;
        task.url = QStringLiteral("http://127.0.0.1:9/") + padding;
        task.filename = QStringLiteral("f%1").arg(id);
        task.savePath = m_dir->path();
        task.status = DownloadTask::Completed;
        db->saveTask(&task);
    }
    QVERIFY(db->commitTransaction());
    for (qint64 id = 100; id < 300; ++id)
        db->deleteTask(id);
    // Brings the contents of the write-ahead log into the main file. Without this the size read
    // below would not show what was written.
    db->flushWal();
    const QString file = QDir(tovaro::dataFolder()).filePath(QStringLiteral("downloads.db"));
    const qint64 before = QFileInfo(file).size();
    // Checks the premise: 200 rows of 16384 characters make 3276800 bytes, just above the 3145728
    // asked for here. Deleting rows frees pages inside the file but does not shorten it.
    QVERIFY(before > 3 * 1024 * 1024);

    if (liveStatus >= 0) {
        // Stored as paused and given its real status after adoption, so that the status of the row
        // itself plays no part in the outcome.
        saveRow(m_controller.get(), 1, DownloadTask::Paused, m_dir->path());
        QVERIFY(m_controller->engine()->adoptTask(m_controller->database()->loadTask(1)));
        m_controller->engine()->taskById(1)->status = liveStatus;
    }
    // Called by name through the meta-object, which finds a slot whatever its access. Both sides
    // are on the same thread, so it runs before the call returns; false would mean that no such
    // slot exists.
    QVERIFY(QMetaObject::invokeMethod(m_controller.get(), "onGcTick"));
    const qint64 after = QFileInfo(file).size();
    // Half is a wide margin: after a shrink at most the one small row is left, and without one the
    // file keeps its size.
    QCOMPARE(after < before / 2, shrinks);
}

// The lock file exists while a run lasts. A clean end removes it, so one found at the next start
// means that the previous run did not end cleanly.
void ControllerTest::crashGuard()
{
    const QString lock = tovaro::sessionLockPath();
    // Construction alone does not write the lock; initCrashGuard() does.
    QVERIFY(!QFileInfo::exists(lock));
    m_controller->initCrashGuard(AppController::readCrashLogTail());
    QVERIFY(!m_controller->pendingCrash());
    QFile written(lock);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(written.readAll());
    // Version and build are written out here and have to be changed together with the program's
    // own.
    QVERIFY2(text.startsWith(QStringLiteral("TVQ 1.3.4 (build 2026103101) started ")), qPrintable(text));
    QVERIFY(text.endsWith(QLatin1Char('\n')));
    // Closed so that the same QFile object can be opened for writing further down.
    written.close();

    // The controller going away cleanly removes the lock.
    m_controller.reset();
    QVERIFY(!QFileInfo::exists(lock));

    // A lock left behind: the previous run crashed; the end of its log is kept.
    QVERIFY(written.open(QIODevice::WriteOnly));
    // The file stays empty: its presence is the sign of a crash, and its text is not needed.
    written.close();
    QFile log(tovaro::logFilePath());
    // Drops whatever this process has logged so far, so the file holds exactly the bytes written
    // below.
    QVERIFY(log.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const QByteArray head(4000, 'h');
    // The last 5998 + 2 = 6000 bytes are expected back out of 10000. The final character takes two
    // bytes, so counting 6000 characters instead would let one "h" of the head slip in.
    const QByteArray tail = QByteArray(5998, 't') + "\xc3\xa9"; // ends in a two-byte character
    log.write(head + tail);
    log.close();
    m_controller = apptest::makeController();
    // The tail is read as an argument, before the guard itself runs, so it is the log as the
    // previous run left it.
    m_controller->initCrashGuard(AppController::readCrashLogTail());
    QVERIFY(m_controller->pendingCrash());
    QCOMPARE(m_controller->lastLogTail(), QString::fromUtf8(tail));
    // The lock now stands for the present run.
    QVERIFY(QFileInfo::exists(lock));
}

void ControllerTest::torrentFoldersAndPreviewCacheSweep()
{
    const QString cache = tovaro::torrentPreviewCacheFolder();
    QCOMPARE(m_controller->torrentFolders(),
             (QStringList{QDir(tovaro::downloadsRoot()).filePath(QStringLiteral("Torrents")), cache}));

    // Makes the cache folder and a folder inside it in one step.
    QVERIFY(QDir().mkpath(cache + QStringLiteral("/sub")));
    // One moment is used for all the files, so their ages differ by exactly the seconds given.
    const QDateTime now = QDateTime::currentDateTime();
    // A failing check inside the lambda records the failure but leaves just the lambda. The file
    // has to be open while its time is set.
    const auto makeFile = [&](const QString &name, qint64 ageSeconds) {
        QFile file(QDir(cache).filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.setFileTime(now.addSecs(-ageSeconds), QFileDevice::FileModificationTime));
    };
    // One minute against three hours: the age limit lies somewhere between, and the test does not
    // pin it down.
    makeFile(QStringLiteral("fresh.torrent"), 60);
    makeFile(QStringLiteral("old.torrent"), 3 * 3600);
    makeFile(QStringLiteral(".hidden-old"), 3 * 3600);
    makeFile(QStringLiteral("sub/old-inside.torrent"), 3 * 3600);
    // Only the old, visible file directly in the cache folder goes. Hidden files and the contents
    // of subfolders stay, whatever their age.
    m_controller->sweepTorrentPreviewCache();
    QVERIFY(QFileInfo::exists(QDir(cache).filePath(QStringLiteral("fresh.torrent"))));
    QVERIFY(!QFileInfo::exists(QDir(cache).filePath(QStringLiteral("old.torrent"))));
    QVERIFY(QFileInfo::exists(QDir(cache).filePath(QStringLiteral(".hidden-old"))));
    QVERIFY(QFileInfo::exists(QDir(cache).filePath(QStringLiteral("sub/old-inside.torrent"))));
}

void ControllerTest::restartStartsTheProgramWithoutArguments_data()
{
    // A restart shows the window: no start flag goes over, nor a link handled at this start.
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("program only") << QStringList();
    QTest::newRow("autostart entry") << QStringList{QStringLiteral("--tray")};
    QTest::newRow("every start flag") << QStringList{QStringLiteral("--silent"), QStringLiteral("--minimized"),
                                                      QStringLiteral("--post-install")};
    // Flags and links are mixed because neither kind may be passed on: a link handed over again
    // would be handled twice.
    QTest::newRow("flag and links") << QStringList{QStringLiteral("--tray"), QStringLiteral("magnet:?xt=1"),
                                                    QStringLiteral("/srv/a.torrent"),
                                                    QStringLiteral("vodaridedovurir://extensions/chrome")};
}

// A program started with these arguments restarts through its controller (the real launcher);
// the new process is given no argument and its predecessor's process id.
void ControllerTest::restartStartsTheProgramWithoutArguments()
{
    // Two processes are involved. The first gets the arguments and restarts itself; the second
    // writes what it was given into a record file, and the file is all this test sees of it.
    QFETCH(QStringList, arguments);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString record = home.filePath(QStringLiteral("restarted"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The probe gets a home of its own, and the variables removed below would take precedence over
    // HOME and lead it back to the real folders.
    environment.insert(QStringLiteral("HOME"), home.path());
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        environment.remove(QLatin1String(name));
    // Removed so that the first process does not inherit a predecessor's id; the record can then
    // hold only the one it passes on itself.
    environment.remove(QLatin1String(tovaro::RestartPidVariable));
    // Both processes need this path. The second one gets it by inheriting the environment of the
    // first.
    environment.insert(QStringLiteral("TOVARO_RESTART_RECORD"), record);

    QProcess first;
    first.setProcessEnvironment(environment);
    first.start(QStringLiteral(TOVARO_RESTART_PROBE), arguments);
    QVERIFY2(first.waitForStarted(testutil::kEventTimeoutMs), qPrintable(first.errorString()));
    // Read while the process is still running, since QProcess reports 0 once it has finished.
    const qint64 firstPid = first.processId();
    QVERIFY(first.waitForFinished(testutil::kEventTimeoutMs));
    QVERIFY2(first.exitStatus() == QProcess::NormalExit && first.exitCode() == 0, first.readAllStandardError().constData());

    // The second process is no child of this QProcess, so there is nothing to wait on but the
    // appearance of its file.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(record), testutil::kEventTimeoutMs);
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // A record of "pid=123" and a line end splits into "pid=123" and an empty string. Taking the
    // last and the first away leaves the arguments, of which there must be none.
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    QCOMPARE(lines.takeLast(), QString()); // the text ends with a line end
    QCOMPARE(lines.takeFirst(), QStringLiteral("pid=%1").arg(firstPid));
    QCOMPARE(lines, QStringList());
}

// A reset empties data and settings, which would make the next start look like a first one. The
// mark that the older store was already copied has to outlive it, or the deleted settings would
// return.
void ControllerTest::resetDeletesDataAndRestartsWithoutRerunningMigration()
{
    // An older store whose keys the first start copies over.
    m_controller.reset();
    apptest::clearState();
    // The application name differs from the current one, so this writes to a separate store. The
    // temporary object writes its value out when it is destroyed at the end of the statement.
    QSettings(QLatin1String(tovaro::OrganisationDomain), QStringLiteral("Download Manager"))
        .setValue(QStringLiteral("ui/mp4BadgeSeen"), true);
    // Returns true when it has copied keys and false when that was done before, as the second call
    // shows.
    QVERIFY(tovaro::migrateLegacySettings());
    QVERIFY(QSettings().value(QStringLiteral("ui/mp4BadgeSeen")).toBool());
    QVERIFY(!tovaro::migrateLegacySettings()); // once

    m_controller = apptest::makeController();
    // A row marked as downloading gives the reset something to stop before it deletes the data.
    saveRow(m_controller.get(), 1, DownloadTask::Downloading, m_dir->path());
    QSettings().setValue(QStringLiteral("engine/segmentCount"), 3);
    QVERIFY(QFileInfo::exists(QDir(tovaro::dataFolder()).filePath(QStringLiteral("downloads.db"))));

    QString launchedProgram;
    QStringList launchedArguments;
    QString launchedPid;
    // Takes the place of the real launcher, so no second process starts. It holds references to
    // locals of this function, while the controller lives on until cleanup(); no restart may be
    // asked for after the function returns.
    m_controller->setProcessLauncher([&](const QString &program, const QStringList &arguments,
                                         const QProcessEnvironment &environment) {
        launchedProgram = program;
        launchedArguments = arguments;
        launchedPid = environment.value(QStringLiteral("TOVARO_RESTART_PID"));
        return true;
    });
    QSignalSpy confirmed(m_controller.get(), &AppController::stopAllConfirmed);
    m_controller->resetApp();

    // The reset goes through the same stop as stopAll() and confirms it once.
    QCOMPARE(confirmed.count(), 1);
    // The whole folder is gone although the controller is still alive, so the database file may
    // not be written again after the reset.
    QVERIFY(!QFileInfo::exists(tovaro::dataFolder()));
    QCOMPARE(launchedProgram, QCoreApplication::applicationFilePath());
    QCOMPARE(launchedArguments, QStringList());
    // The new process learns from this variable which process it follows.
    QCOMPARE(launchedPid, QString::number(QCoreApplication::applicationPid()));
    QVERIFY(!QSettings().contains(QStringLiteral("engine/segmentCount")));
    QVERIFY(!QSettings().contains(QStringLiteral("ui/mp4BadgeSeen")));

    // The next start does not bring the older store's keys back.
    QVERIFY(!tovaro::migrateLegacySettings());
    QVERIFY(!QSettings().contains(QStringLiteral("ui/mp4BadgeSeen")));
}

// Makes a QCoreApplication, so these tests run without a display. The moc file is included because
// the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(ControllerTest)
#include "tst_controller.moc"
