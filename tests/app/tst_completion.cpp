// What the controller does when a task finishes or is cancelled: the announcements, the
// statistics and the history row, the end of a queue, the record the task list keeps, and the
// task list's removals through the controller. A real engine and database; the test server for
// downloads that run.

#include "appcontroller.h"
#include "apptestutil.h"
#include "database.h"
#include "downloadengine.h"
#include "downloadtask.h"
#include "sqltestutil.h"
#include "tasklistmodel.h"
#include "tasktestutil.h"
#include "testhttpserver.h"
#include "testutil.h"

#include <QDateTime>
#include <QScopeGuard>
#include <QElapsedTimer>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>
#include <memory>

class CompletionTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void finishedTaskIsAnnouncedCountedAndRecorded_data();
    void finishedTaskIsAnnouncedCountedAndRecorded();
    void closeAppWaitsForTheWholeQueue_data();
    void closeAppWaitsForTheWholeQueue();
    void postActionIsArmedUntilNothingRuns();
    void cancelledTaskKeepsItsRecordInTheList();
    void finishedDownloadKeepsItsDatesInTheList();
    void deleteTaskThroughTheController_data();
    void deleteTaskThroughTheController();
    void deferredStartupFillsTheListAndResetEmptiesIt();
    void manySmallDownloadsShareTheirRunningStateCommits();
    void completionsOfOneTurnShareACommitMadeBeforeAnyIsShown();
    void fileInPlaceBeforeItsCompletionIsToldEndsCompleted_data();
    void fileInPlaceBeforeItsCompletionIsToldEndsCompleted();

private:
    // Downloads /day.bin into the temporary folder and waits until it left the engine.
    qint64 downloadOne(const QString &name);

    std::unique_ptr<AppController> m_controller;
    std::unique_ptr<QTemporaryDir> m_dir;
    TestHttpServer m_server;
    int m_quits = 0;
};

void CompletionTest::initTestCase()
{
    apptest::prepareProcess();
    QVERIFY(m_server.start());
    m_server.setGenerated(QByteArrayLiteral("/day.bin"), 300000, 5);
}

void CompletionTest::init()
{
    apptest::clearState();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_controller = apptest::makeController();
    // Torrent rows here are records without a torrent behind them: kept out of a session.
    m_controller->setTorrentSupportEnabled(false);
    m_controller->setPledgeAccepted(true);
    m_quits = 0;
    m_controller->setQuitHandler([this] { ++m_quits; });
}

void CompletionTest::cleanup()
{
    m_controller.reset();
    m_dir.reset();
}

qint64 CompletionTest::downloadOne(const QString &name)
{
    QSignalSpy finished(m_controller->engine(), &DownloadEngine::taskFinished);
    const qint64 id = m_controller->addDownload(m_server.url(QByteArrayLiteral("/day.bin")).toString(), name,
                                                m_dir->path());
    if (id < 1 || !finished.wait(testutil::kEventTimeoutMs) || !finished.at(0).at(1).toBool())
        return -1;
    return m_controller->engine()->taskById(id) ? -1 : id;
}

void CompletionTest::finishedTaskIsAnnouncedCountedAndRecorded_data()
{
    QTest::addColumn<bool>("torrent");
    QTest::addColumn<qint64>("queueId");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("announced");       // downloadCompleted, the notification, a history row
    QTest::addColumn<bool>("queueAnnounced");  // queueTaskCompleted
    QTest::addColumn<bool>("counted");
    QTest::addColumn<QString>("videoId");
    QTest::addColumn<bool>("released");
    QTest::addColumn<QString>("listStatus");
    const QString file = QStringLiteral("https://files.example/a.bin");
    QTest::newRow("direct download") << false << qint64(0) << true << file << true << false << true << "" << true
                                     << "Completed";
    QTest::newRow("queued download") << false << qint64(1) << true << file << true << true << true << "" << true
                                     << "Completed";
    QTest::newRow("watch page") << false << qint64(0) << true << "https://www.youtube.com/watch?v=VID42" << true << false
                                << true << "VID42" << true << "Completed";
    QTest::newRow("short link") << false << qint64(0) << true << "https://youtu.be/SHORT?t=3" << true << false << true
                                << "SHORT" << true << "Completed";
    // A completed torrent stays in memory while it may seed.
    QTest::newRow("torrent in queue 2") << true << qint64(2) << true << "magnet:?xt=urn:btih:abc" << false << true
                                        << true << "" << false << "COMPLETED";
    QTest::newRow("failed queued download") << false << qint64(1) << false << file << false << false << false << ""
                                            << true << "Failed";
}

void CompletionTest::finishedTaskIsAnnouncedCountedAndRecorded()
{
    QFETCH(bool, torrent);
    QFETCH(qint64, queueId);
    QFETCH(bool, success);
    QFETCH(QString, url);
    QFETCH(bool, announced);
    QFETCH(bool, queueAnnounced);
    QFETCH(bool, counted);
    QFETCH(QString, videoId);
    QFETCH(bool, released);
    QFETCH(QString, listStatus);

    tasktest::NewTask fields;
    fields.id = 31;
    fields.status = success ? DownloadTask::Completed : DownloadTask::Failed;
    fields.queueId = queueId;
    fields.torrent = torrent;
    fields.url = url;
    fields.name = QStringLiteral("a.bin");
    fields.folder = m_dir->path();
    DownloadTask *task = tasktest::live(m_controller.get(), fields);
    QVERIFY(task);
    task->totalBytes = 7000;
    task->downloadedBytes = 7000;
    const QString fullPath = task->fullPath();

    QSignalSpy completed(m_controller.get(), &AppController::downloadCompleted);
    QSignalSpy queueCompleted(m_controller.get(), &AppController::queueTaskCompleted);
    QSignalSpy notified(m_controller.get(), &AppController::notificationRequested);
    QSignalSpy stats(m_controller.get(), &AppController::downloadStatsChanged);
    QSignalSpy changed(m_controller.get(), &AppController::tasksChanged);
    emit m_controller->engine()->taskFinished(31, success);

    const QVariantList args{qlonglong(31), QStringLiteral("a.bin"), fullPath};
    QCOMPARE(completed.count(), announced ? 1 : 0);
    if (announced) {
        QCOMPARE(completed.at(0), args);
        QCOMPARE(notified.count(), 1);
        QCOMPARE(notified.at(0), (QVariantList{QStringLiteral("Download Completed"), QStringLiteral("a.bin")}));
    } else {
        QCOMPARE(notified.count(), 0);
    }
    QCOMPARE(queueCompleted.count(), queueAnnounced ? 1 : 0);
    if (queueAnnounced)
        QCOMPARE(queueCompleted.at(0), args);
    QCOMPARE(testutil::scalar(QStringLiteral("SELECT COUNT(*) FROM download_history")).toInt(), announced ? 1 : 0);
    if (announced) {
        QCOMPARE(testutil::scalar(QStringLiteral("SELECT video_id FROM download_history")).toString(), videoId);
        QCOMPARE(testutil::scalar(QStringLiteral("SELECT url FROM download_history")).toString(), url);
    }
    QCOMPARE(stats.count(), counted ? 1 : 0);
    QCOMPARE(m_controller->totalDownloadedCount(), counted ? 1 : 0);
    QCOMPARE(QSettings().value(QStringLiteral("stats/totalBytesDownloaded"), 0).toLongLong(), counted ? 7000 : 0);
    QVERIFY(changed.count() >= 1);

    QCOMPARE(m_controller->engine()->taskById(31) == nullptr, released);
    QCOMPARE(tasktest::stored(m_controller.get(), 31)->status, int(fields.status));
    QCOMPARE(m_controller->taskModel()->taskDetails(31).value(QStringLiteral("status")).toString(), listStatus);
}

void CompletionTest::closeAppWaitsForTheWholeQueue_data()
{
    QTest::addColumn<int>("otherStatus"); // -1: no other task
    QTest::addColumn<qint64>("otherQueue");
    QTest::addColumn<bool>("otherLive");
    QTest::addColumn<bool>("quits");
    QTest::newRow("last task failed") << -1 << qint64(1) << true << true;
    QTest::newRow("another merging") << int(DownloadTask::Merging) << qint64(1) << true << false;
    QTest::newRow("another reconnecting") << int(DownloadTask::Reconnecting) << qint64(1) << true << false;
    QTest::newRow("another resuming") << int(DownloadTask::Resuming) << qint64(1) << true << false;
    QTest::newRow("another preparing") << int(DownloadTask::Preparing) << qint64(1) << true << false;
    QTest::newRow("another queued") << int(DownloadTask::Queued) << qint64(1) << true << false;
    QTest::newRow("another paused") << int(DownloadTask::Paused) << qint64(1) << true << true;
    QTest::newRow("another completed") << int(DownloadTask::Completed) << qint64(1) << true << true;
    QTest::newRow("other queue downloading") << int(DownloadTask::Downloading) << qint64(2) << true << true;
    QTest::newRow("stored queued in another queue") << int(DownloadTask::Queued) << qint64(2) << false << false;
}

void CompletionTest::closeAppWaitsForTheWholeQueue()
{
    QFETCH(int, otherStatus);
    QFETCH(qint64, otherQueue);
    QFETCH(bool, otherLive);
    QFETCH(bool, quits);
    Database *db = m_controller->database();
    QVariantMap settings = db->getQueueSettings(1);
    settings.insert(QStringLiteral("closeApp"), true);
    QVERIFY(db->saveQueue(1, settings));

    tasktest::NewTask last;
    last.id = 20;
    last.status = DownloadTask::Failed;
    last.queueId = 1;
    QVERIFY(tasktest::live(m_controller.get(), last));
    if (otherStatus >= 0) {
        tasktest::NewTask other;
        other.id = 21;
        other.status = otherStatus;
        other.queueId = otherQueue;
        if (otherLive)
            QVERIFY(tasktest::live(m_controller.get(), other));
        else
            tasktest::store(m_controller.get(), other);
    }

    emit m_controller->engine()->taskFinished(20, false);
    QCOMPARE(m_quits, quits ? 1 : 0);
    // Quitting stops the pipeline where it is; otherwise the task leaves the engine.
    QCOMPARE(m_controller->engine()->taskById(20) != nullptr, quits);
    QCOMPARE(tasktest::stored(m_controller.get(), 20)->status, int(DownloadTask::Failed));
}

void CompletionTest::postActionIsArmedUntilNothingRuns()
{
    const qint64 later = m_controller->addDownload(QStringLiteral("https://files.example/later.zip"), QString(), QString(),
                                                   false);
    QVERIFY(later >= 1);
    QVERIFY(m_controller->postActionArmed());

    // Another task still downloads: the action waits.
    tasktest::NewTask running;
    running.id = 40;
    running.status = DownloadTask::Downloading;
    QVERIFY(tasktest::live(m_controller.get(), running));
    tasktest::NewTask done;
    done.id = 41;
    done.status = DownloadTask::Completed;
    QVERIFY(tasktest::live(m_controller.get(), done));
    emit m_controller->engine()->taskFinished(41, true);
    QVERIFY(m_controller->postActionArmed());

    m_controller->engine()->taskById(40)->status = DownloadTask::Completed;
    emit m_controller->engine()->taskFinished(40, true);
    QVERIFY(!m_controller->postActionArmed());
}

void CompletionTest::cancelledTaskKeepsItsRecordInTheList()
{
    tasktest::NewTask fields;
    fields.id = 50;
    fields.status = DownloadTask::Downloading;
    DownloadTask *task = tasktest::live(m_controller.get(), fields);
    QVERIFY(task);
    const QDateTime created = task->createdAt;
    QVERIFY(created.isValid());
    m_controller->taskModel()->setInitialIds({50});

    m_controller->engine()->cancelTask(50);
    QTRY_VERIFY_WITH_TIMEOUT(!m_controller->engine()->taskById(50), testutil::kEventTimeoutMs);
    // The stored row goes behind the list's back: what the list shows now is the record the
    // controller cached, dates included.
    QVERIFY(testutil::exec(QStringLiteral("DELETE FROM tasks WHERE id = 50")));
    const TaskMetadata record = m_controller->taskModel()->getTaskMetadata(50);
    QCOMPARE(record.id, qint64(50));
    QCOMPARE(record.status, DisplayStatus::Cancelled);
    QCOMPARE(record.createdAt, created);
    QCOMPARE(m_controller->taskModel()->taskDetails(50).value(QStringLiteral("status")).toString(),
             QStringLiteral("Cancelled"));
}

void CompletionTest::finishedDownloadKeepsItsDatesInTheList()
{
    // An older finished task for the date order.
    {
        DownloadTask old;
        old.id = 60;
        old.url = QStringLiteral("http://127.0.0.1:9/old.bin");
        old.filename = QStringLiteral("old.bin");
        old.savePath = m_dir->path();
        old.status = DownloadTask::Completed;
        old.createdAt = QDateTime::currentDateTime().addDays(-3);
        old.completedAt = old.createdAt;
        m_controller->database()->saveTask(&old);
    }
    TaskListModel *list = m_controller->taskModel();
    list->setInitialIds({60});

    const qint64 id = downloadOne(QStringLiteral("today.bin"));
    QVERIFY(id > 60);
    QTRY_COMPARE_WITH_TIMEOUT(tasktest::rows(list).size(), 2, testutil::kEventTimeoutMs);
    const TaskMetadata record = list->getTaskMetadata(id);
    QCOMPARE(record.status, DisplayStatus::Completed);
    QVERIFY(record.createdAt.isValid());
    QVERIFY(record.completedAt.isValid());

    list->sortBy(QStringLiteral("date"), true);
    QCOMPARE(tasktest::rows(list), (QList<qint64>{id, 60}));

    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    constexpr qint64 day = 24 * 3600 * 1000;
    // Two days ago: neither; the last 24 hours: the new one only, its file kept.
    list->clearCategories(false, false, false, false, now - 2 * day, now - day - 1);
    QCOMPARE(tasktest::rows(list).size(), 2);
    list->clearCategories(false, false, false, false, now - day, now + 60000);
    QCOMPARE(tasktest::rows(list), QList<qint64>{60});
    QVERIFY(!tasktest::stored(m_controller.get(), id));
    QVERIFY(QFileInfo::exists(QDir(m_dir->path()).filePath(QStringLiteral("today.bin"))));
}

void CompletionTest::deleteTaskThroughTheController_data()
{
    QTest::addColumn<bool>("deleteFiles");
    QTest::newRow("files kept") << false;
    QTest::newRow("files deleted") << true;
}

void CompletionTest::deleteTaskThroughTheController()
{
    QFETCH(bool, deleteFiles);
    const qint64 id = downloadOne(QStringLiteral("gone.bin"));
    QVERIFY(id >= 1);
    const QString file = QDir(m_dir->path()).filePath(QStringLiteral("gone.bin"));
    QVERIFY(QFileInfo::exists(file));
    TaskListModel *list = m_controller->taskModel();
    QTRY_VERIFY_WITH_TIMEOUT(tasktest::rows(list).contains(id), testutil::kEventTimeoutMs);

    QSignalSpy removed(m_controller.get(), &AppController::taskRemoved);
    QSignalSpy changed(m_controller.get(), &AppController::tasksChanged);
    // The task is no longer live: its files go through the stored row.
    QVERIFY(QMetaObject::invokeMethod(m_controller.get(), "deleteTask", Q_ARG(qlonglong, id), Q_ARG(bool, deleteFiles)));
    QCOMPARE(removed.count(), 1);
    QVERIFY(changed.count() >= 1);
    QVERIFY(!tasktest::rows(list).contains(id));
    QVERIFY(!tasktest::stored(m_controller.get(), id));
    QCOMPARE(testutil::scalar(QStringLiteral("SELECT COUNT(*) FROM download_history")).toInt(), 0);
    QCOMPARE(QFileInfo::exists(file), !deleteFiles);

    // The one-argument form keeps the files.
    const qint64 second = downloadOne(QStringLiteral("kept.bin"));
    QVERIFY(second >= 1);
    QVERIFY(QMetaObject::invokeMethod(m_controller.get(), "deleteTask", Q_ARG(qlonglong, second)));
    QVERIFY(!tasktest::stored(m_controller.get(), second));
    QVERIFY(QFileInfo::exists(QDir(m_dir->path()).filePath(QStringLiteral("kept.bin"))));
}

void CompletionTest::deferredStartupFillsTheListAndResetEmptiesIt()
{
    for (qint64 id = 1; id <= 3; ++id) {
        tasktest::NewTask fields;
        fields.id = id;
        fields.status = DownloadTask::Paused;
        tasktest::store(m_controller.get(), fields);
    }
    for (qint64 id = 10; id < 70; ++id) {
        tasktest::NewTask fields;
        fields.id = id;
        fields.status = DownloadTask::Completed;
        tasktest::store(m_controller.get(), fields);
    }
    TaskListModel *list = m_controller->taskModel();
    QCOMPARE(list->rowCount(), 0);
    m_controller->afterQmlLoaded();
    QList<qint64> expected{3, 2, 1};
    for (qint64 id = 69; id >= 20; --id)
        expected << id;
    QCOMPARE(tasktest::rows(list), expected);

    m_controller->setProcessLauncher([](const QString &, const QStringList &, const QProcessEnvironment &) { return true; });
    m_controller->resetApp();
    QCOMPARE(list->rowCount(), 0);
}

// Each small download moves through Preparing and Downloading to Completed within moments: those
// running states are saved together, a quarter second's worth in one unsynced commit, while the
// row of the download added and of the download finished (with its history row) are each synced
// before the list or the user hears of them.
void CompletionTest::manySmallDownloadsShareTheirRunningStateCommits()
{
    constexpr int kDownloads = 40;
    Database *db = m_controller->database();
    QVERIFY(db);
    for (int i = 0; i < kDownloads; ++i)
        m_server.setGenerated("/small-" + QByteArray::number(i) + ".bin", 10240, quint64(i + 1));
    QSignalSpy finished(m_controller->engine(), &DownloadEngine::taskFinished);
    const quint64 syncedBefore = db->syncedCommitCount();
    QList<qint64> ids;
    for (int i = 0; i < kDownloads; ++i) {
        ids << m_controller->addDownload(
            m_server.url("/small-" + QByteArray::number(i) + ".bin").toString(), QString(), m_dir->path());
        QVERIFY(ids.last() >= 1);
    }
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), kDownloads, testutil::kEventTimeoutMs);
    const quint64 synced = db->syncedCommitCount() - syncedBefore;
    // Per download: its row when added, and its finished row with its history row (shared with
    // the other completions of the same turn); nothing for Preparing or Downloading.
    QVERIFY2(synced <= quint64(2 * kDownloads), qPrintable(QString::number(synced)));
    for (const qint64 id : std::as_const(ids)) {
        std::unique_ptr<DownloadTask> row(db->loadTask(id));
        QVERIFY(row);
        QCOMPARE(row->status, DownloadTask::Completed);
        QCOMPARE(QFileInfo(row->fullPath()).size(), 10240);
    }
}

void CompletionTest::completionsOfOneTurnShareACommitMadeBeforeAnyIsShown()
{
    constexpr int kDownloads = 8;
    Database *db = m_controller->database();
    QVERIFY(db);
    DownloadEngine *engine = m_controller->engine();
    const QString dbPath = Database::databasePath();
    // Every body waits after its first byte until all are under way.
    for (int i = 0; i < kDownloads; ++i) {
        TestHttpServer::Resource resource;
        resource.generatedSize = 10240;
        resource.seed = quint64(i + 1);
        resource.stallAfterBytes = 1;
        resource.stallTimes = -1;
        m_server.setResource("/together-" + QByteArray::number(i) + ".bin", resource);
    }
    QList<qint64> ids;
    for (int i = 0; i < kDownloads; ++i) {
        ids << m_controller->addDownload(
            m_server.url("/together-" + QByteArray::number(i) + ".bin").toString(), QString(), m_dir->path());
        QVERIFY(ids.last() >= 1);
    }
    // What is stored, on a connection of its own, whenever a completion is shown: the list's
    // state change and the controller's announcement. A second connection reads a commit that
    // has not reached the disk too: the store's count of synced commits tells that one was made
    // since the transfers ended.
    QStringList unstoredWhenShown;
    int shown = 0;
    quint64 syncedBefore = 0;
    const auto check = [&](qlonglong id, const char *how) {
        ++shown;
        if (db->syncedCommitCount() == syncedBefore)
            unstoredWhenShown << QStringLiteral("%1 at %2: no synced commit yet").arg(id).arg(QLatin1String(how));
        const QVariant status =
            testutil::scalarIn(dbPath, QStringLiteral("SELECT status FROM tasks WHERE id = %1").arg(id));
        const QVariant history = testutil::scalarIn(
            dbPath, QStringLiteral("SELECT COUNT(*) FROM download_history WHERE filename = "
                                   "(SELECT filename FROM tasks WHERE id = %1)")
                        .arg(id));
        if (status.toInt() != DownloadTask::Completed || history.toInt() != 1 || db->inTransaction())
            unstoredWhenShown << QStringLiteral("%1 at %2: status %3, history %4")
                                     .arg(id)
                                     .arg(QLatin1String(how))
                                     .arg(status.toString(), history.toString());
    };
    connect(engine, &DownloadEngine::taskStateChanged, this, [&](qlonglong id) {
        const DownloadTask *task = engine->taskById(id);
        if (task && task->status == DownloadTask::Completed)
            check(id, "state change");
    });
    connect(m_controller.get(), &AppController::downloadCompleted, this,
            [&](qlonglong id, const QString &, const QString &) { check(id, "downloadCompleted"); });

    // A file this small is fetched over one connection.
    QTRY_COMPARE_WITH_TIMEOUT(m_server.stalledResponses(), kDownloads, testutil::kEventTimeoutMs);
    syncedBefore = db->syncedCommitCount();
    // The event loop waits while every transfer ends: their ends are taken in one turn.
    m_server.releaseStalls();
    QElapsedTimer held;
    held.start();
    const auto running = [&] {
        int sum = 0;
        for (const qint64 id : std::as_const(ids)) {
            if (const DownloadTask *task = engine->taskById(id))
                sum += task->activeSegments.load();
        }
        return sum;
    };
    while (running() > 0 && held.elapsed() < testutil::kEventTimeoutMs)
        QThread::msleep(5);
    QCOMPARE(running(), 0);
    QThread::msleep(20); // each worker reports its end right after it counted itself off
    QTRY_COMPARE_WITH_TIMEOUT(shown, 2 * kDownloads, testutil::kEventTimeoutMs);
    QVERIFY2(unstoredWhenShown.isEmpty(), qPrintable(unstoredWhenShown.join(QLatin1String("; "))));
    // One commit for them all (one per download before).
    const quint64 synced = db->syncedCommitCount() - syncedBefore;
    QVERIFY2(synced < quint64(kDownloads), qPrintable(QString::number(synced)));
    for (const qint64 id : std::as_const(ids)) {
        std::unique_ptr<DownloadTask> row(db->loadTask(id));
        QVERIFY(row);
        QCOMPARE(row->status, DownloadTask::Completed);
        QCOMPARE(QFileInfo(row->fullPath()).size(), 10240);
    }
}

// Between the turn in which a download's file gets its final name (synced, its sidecar gone) and
// the announcement of its completion at the end of that turn, the user pauses it, or the program
// ends and starts again. The download is done: it ends Completed, its file whole, and stays so
// after a restart.
void CompletionTest::fileInPlaceBeforeItsCompletionIsToldEndsCompleted_data()
{
    QTest::addColumn<bool>("pause");
    QTest::newRow("paused in that turn") << true;
    QTest::newRow("the program ends in that turn") << false;
}

void CompletionTest::fileInPlaceBeforeItsCompletionIsToldEndsCompleted()
{
    QFETCH(bool, pause);
    constexpr qint64 size = 10240;
    const QByteArray path = QByteArrayLiteral("/gap-") + QByteArray::number(pause) + QByteArrayLiteral(".bin");
    TestHttpServer::Resource resource;
    resource.generatedSize = size;
    resource.seed = 7;
    resource.stallAfterBytes = size - 1; // the last byte waits
    resource.stallTimes = -1;
    m_server.setResource(path, resource);
    const auto releaseStalls = qScopeGuard([this] { m_server.releaseStalls(); });
    const qint64 id = m_controller->addDownload(m_server.url(path).toString(), QStringLiteral("gap.bin"), m_dir->path());
    QVERIFY(id >= 1);
    const QString target = QDir(m_dir->path()).filePath(QStringLiteral("gap.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(m_server.stalledResponses(), 1, testutil::kEventTimeoutMs);
    m_server.updateResource(path, [](TestHttpServer::Resource &held) { held.stallAfterBytes = -1; });

    // Looked at once per event-loop turn: the first look that finds the file under its final
    // name runs in the turn after it got it, before the completion is announced.
    QSignalSpy finished(m_controller->engine(), &DownloadEngine::taskFinished);
    int statusInTheGap = -1;
    std::function<void()> watch = [&] {
        if (!QFileInfo::exists(target) || QFileInfo::exists(target + QStringLiteral(".part"))) {
            QMetaObject::invokeMethod(this, watch, Qt::QueuedConnection);
            return;
        }
        const DownloadTask *task = m_controller->engine()->taskById(id);
        statusInTheGap = task ? task->status : -2;
        if (pause)
            m_controller->taskModel()->pauseTask(id);
        else
            m_controller.reset();
    };
    QMetaObject::invokeMethod(this, watch, Qt::QueuedConnection);
    m_server.releaseStalls();
    QTRY_VERIFY_WITH_TIMEOUT(statusInTheGap != -1, testutil::kEventTimeoutMs);
    QCOMPARE(statusInTheGap, int(DownloadTask::Downloading));

    if (pause) {
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, testutil::kEventTimeoutMs);
        QCOMPARE(finished.at(0).at(1).toBool(), true);
        const auto row = tasktest::stored(m_controller.get(), id);
        QVERIFY(row);
        QCOMPARE(row->status, int(DownloadTask::Completed));
        QCOMPARE(m_controller->taskModel()->getTaskMetadata(id).status, DisplayStatus::Completed);
        m_controller.reset();
    }
    // The program's next start: its clean-up and the restore of what was running.
    m_controller = apptest::makeController();
    m_controller->setTorrentSupportEnabled(false);
    m_controller->setPledgeAccepted(true);
    m_controller->performStartupCleanup();
    m_controller->restorePreviousDownloads();
    QTRY_VERIFY_WITH_TIMEOUT(!m_controller->engine()->taskById(id), testutil::kEventTimeoutMs);
    const auto row = tasktest::stored(m_controller.get(), id);
    QVERIFY(row);
    QCOMPARE(row->status, int(DownloadTask::Completed));
    QCOMPARE(row->filename, QStringLiteral("gap.bin"));
    QCOMPARE(testutil::fileSha256(target), testutil::generatedSha256(size, 7));
    QVERIFY(!QFileInfo::exists(target + QStringLiteral(".part.meta")));
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{QStringLiteral("gap.bin")});
}

QTEST_GUILESS_MAIN(CompletionTest)
#include "tst_completion.moc"
