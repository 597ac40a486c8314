// The controller's commands on existing tasks: downloading again, stopping categories, queue
// membership, the queue list and the torrent speed totals. A real engine and database; the
// test server for downloads that run.

#include "appcontroller.h"
#include "apptestutil.h"
#include "database.h"
#include "downloadengine.h"
#include "downloadtask.h"
#include "tasklistmodel.h"
#include "tasktestutil.h"
#include "testhttpserver.h"
#include "testutil.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Runs AppController commands against tasks in known states and compares three views of the
// result: the live task in the engine, the row in the database and the entry in the task list
// model. Each test gets a new controller and download folder, while one local HTTP server serves
// the whole class. Tasks are either placed directly, live or stored only, with the tasktest
// helpers, or really downloaded from that server. The tasksChanged signal is spied on to tell a
// command that acted from one that was refused.
class CommandsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void redownloadTakesTheNextFreeNameAndRuns();
    void redownloadOfAnUnknownTaskDoesNothing();
    void stopCategories_data();
    void stopCategories();
    void queueTask_data();
    void queueTask();
    void setTaskQueueMovesLiveAndStoredTasks();
    void queuesAndSpeedTotals();

private:
    std::unique_ptr<AppController> m_controller;
    std::unique_ptr<QTemporaryDir> m_dir;
    TestHttpServer m_server;
};

namespace {

// Used both for the served file and for the expected checksum, so the two cannot drift apart in
// size. The seed 7 is written out in both places and has to be changed together.
constexpr qint64 kReportSize = 2 * 1024 * 1024;

} // namespace

void CommandsTest::initTestCase()
{
    apptest::prepareProcess();
    QVERIFY(m_server.start());
    TestHttpServer::Resource report;
    report.generatedSize = kReportSize;
    report.seed = 7;
    report.rateLimit = 512 * 1024; // a few seconds a run: the release one turn later comes first
    // Resources are registered once and stay for all tests, as the server is not restarted by
    // init().
    m_server.setResource(QByteArrayLiteral("/report.pdf"), report);
}

void CommandsTest::init()
{
    apptest::clearState();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_controller = apptest::makeController();
    // Torrent rows here are records without a torrent behind them: kept out of a session.
    m_controller->setTorrentSupportEnabled(false);
    // Comes after the torrent switch, so that whatever acceptance sets going already finds
    // torrents turned off.
    m_controller->setPledgeAccepted(true);
}

void CommandsTest::cleanup()
{
    // The controller goes first because its engine may still have a download writing into the
    // folder. Destroying the QTemporaryDir then deletes the folder with its contents.
    m_controller.reset();
    m_dir.reset();
}

// Downloads a file for real, downloads it again under the same task id, and follows the second run
// to its end. The second run must get a new file name, remove the old file and survive the
// clean-up left over from the first.
void CommandsTest::redownloadTakesTheNextFreeNameAndRuns()
{
    DownloadEngine *engine = m_controller->engine();
    QSignalSpy finished(engine, &DownloadEngine::taskFinished);
    const qint64 id = m_controller->addDownload(m_server.url(QByteArrayLiteral("/report.pdf")).toString(), QString(),
                                                m_dir->path());
    QVERIFY(id >= 1);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, testutil::kEventTimeoutMs);
    QVERIFY(finished.at(0).at(1).toBool());
    // A finished task leaves the engine, so redownloadTask() has to start from the stored row and
    // make the task live again.
    QVERIFY(!engine->taskById(id));
    const QDir folder(m_dir->path());
    QVERIFY(QFileInfo::exists(folder.filePath(QStringLiteral("report.pdf"))));

    // Created only now, so changes signalled by the first download are not counted.
    QSignalSpy changed(m_controller.get(), &AppController::tasksChanged);
    m_controller->redownloadTask(id);
    QVERIFY(changed.count() >= 1);
    const DownloadTask *task = engine->taskById(id);
    QVERIFY(task);
    // The new name is the numbered one even though report.pdf no longer exists when the call
    // returns. The old name is not taken over by the new run, and the stored row must agree with
    // the live task.
    QCOMPARE(task->filename, QStringLiteral("report (1).pdf"));
    QVERIFY(!QFileInfo::exists(folder.filePath(QStringLiteral("report.pdf"))));
    QCOMPARE(tasktest::stored(m_controller.get(), id)->filename, QStringLiteral("report (1).pdf"));

    // The cancellation's release falls due one turn later and passes over the running task.
    QTest::qWait(50);
    // Looks the task up again instead of using the earlier pointer, which could no longer be
    // trusted if the release had dropped the task.
    QVERIFY(engine->taskById(id));
    QVERIFY(DownloadTask::isRunningStatus(engine->taskById(id)->status));

    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, testutil::kEventTimeoutMs);
    QCOMPARE(finished.at(1).at(0).toLongLong(), id);
    QVERIFY(finished.at(1).at(1).toBool());
    const auto row = tasktest::stored(m_controller.get(), id);
    QCOMPARE(row->status, int(DownloadTask::Completed));
    QCOMPARE(row->filename, QStringLiteral("report (1).pdf"));
    // Comparing checksums proves that the renamed file holds the full content, not only that the
    // second run reported success.
    QCOMPARE(testutil::fileSha256(folder.filePath(QStringLiteral("report (1).pdf"))),
             testutil::generatedSha256(kReportSize, 7));
    // One task id, but two completed runs: the total counts downloads, not rows.
    QCOMPARE(m_controller->totalDownloadedCount(), 2);
}

// State is empty here, so 777 matches neither a live task nor a row. The command must not signal a
// change or create a task.
void CommandsTest::redownloadOfAnUnknownTaskDoesNothing()
{
    QSignalSpy changed(m_controller.get(), &AppController::tasksChanged);
    m_controller->redownloadTask(777);
    QCOMPARE(changed.count(), 0);
    QVERIFY(m_controller->engine()->liveTasks().isEmpty());
}

void CommandsTest::stopCategories_data()
{
    QTest::addColumn<bool>("home");
    QTest::addColumn<bool>("queue");
    QTest::addColumn<bool>("torrent");
    QTest::addColumn<QList<qint64>>("paused"); // of the running tasks below
    QTest::addColumn<QVariantList>("reported");
    // 1 home, 2 queue, 3 torrent, 4 seeding torrent: live; 11 home, 12 queue, 13 torrent: stored.
    const QList<qint64> all{1, 2, 3, 4, 11, 12, 13};
    // Three false flags act as three true ones, and the signal reports the categories really
    // stopped, not the arguments passed.
    QTest::newRow("none chosen means all") << false << false << false << all << QVariantList{true, true, true};
    QTest::newRow("all") << true << true << true << all << QVariantList{true, true, true};
    QTest::newRow("torrents") << false << false << true << QList<qint64>{3, 4, 13} << QVariantList{false, false, true};
    QTest::newRow("home") << true << false << false << QList<qint64>{1, 11} << QVariantList{true, false, false};
    QTest::newRow("queue") << false << true << false << QList<qint64>{2, 12} << QVariantList{false, true, false};
}

// Sets up the same eight tasks for each row, stops the chosen categories, then checks every task,
// including those that had to be left alone.
void CommandsTest::stopCategories()
{
    QFETCH(bool, home);
    QFETCH(bool, queue);
    QFETCH(bool, torrent);
    QFETCH(QList<qint64>, paused);
    QFETCH(QVariantList, reported);

    struct Row {
        qint64 id;
        int status;
        qint64 queueId;
        bool torrent;
        bool live;
    };
    // The category follows from the fields: a torrent flag makes it a torrent, otherwise a
    // non-zero queueId makes it a queue task, and the rest are home. The running statuses vary so
    // that Reconnecting, Merging and Resuming are stopped just like Downloading.
    const QList<Row> setup{
        {1, DownloadTask::Downloading, 0, false, true},  {2, DownloadTask::Reconnecting, 1, false, true},
        {3, DownloadTask::Downloading, 0, true, true},   {4, DownloadTask::Completed, 0, true, true},
        {5, DownloadTask::Completed, 0, false, true},    {11, DownloadTask::Downloading, 0, false, false},
        {12, DownloadTask::Merging, 2, false, false},    {13, DownloadTask::Resuming, 0, true, false},
    };
    for (const Row &row : setup) {
        tasktest::NewTask fields;
        fields.id = row.id;
        fields.status = row.status;
        fields.queueId = row.queueId;
        fields.torrent = row.torrent;
        if (row.live)
            QVERIFY(tasktest::live(m_controller.get(), fields));
        else
            tasktest::store(m_controller.get(), fields);
    }

    QSignalSpy confirmed(m_controller.get(), &AppController::stopAllConfirmed);
    // The row with all three flags goes through stopAll() instead, which has to give the same
    // result and the same report.
    if (home && queue && torrent)
        m_controller->stopAll();
    else
        m_controller->stopCategories(home, queue, torrent);
    QCOMPARE(confirmed.count(), 1);
    QCOMPARE(confirmed.at(0), reported);

    for (const Row &row : setup) {
        const auto stored = tasktest::stored(m_controller.get(), row.id);
        const DownloadTask *live = m_controller->engine()->taskById(row.id);
        // The live task has the current status if the engine holds one; a task that was only
        // stored is judged by its row.
        const int status = live ? live->status : stored->status;
        // Tasks outside the chosen categories must keep their exact status. In the "home" row, for
        // example, 1 and 11 become paused while 2 stays Reconnecting and 13 stays Resuming.
        const int expected = paused.contains(row.id) ? int(DownloadTask::Paused) : row.status;
        QVERIFY2(status == expected, qPrintable(QStringLiteral("task %1: %2").arg(row.id).arg(status)));
        // Every stopped task is stored as paused.
        if (paused.contains(row.id))
            QCOMPARE(stored->status, int(DownloadTask::Paused));
    }
}

// The last column tells whether queueTask() accepts the task. Paused, failed and cancelled tasks
// are taken; one that is downloading, completed or already queued is left as it was.
void CommandsTest::queueTask_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("live");
    QTest::addColumn<bool>("queued");
    QTest::newRow("paused, live") << int(DownloadTask::Paused) << true << true;
    QTest::newRow("failed, stored") << int(DownloadTask::Failed) << false << true;
    QTest::newRow("failed, live") << int(DownloadTask::Failed) << true << true;
    QTest::newRow("cancelled, stored") << int(DownloadTask::Cancelled) << false << true;
    QTest::newRow("downloading, live") << int(DownloadTask::Downloading) << true << false;
    QTest::newRow("completed, stored") << int(DownloadTask::Completed) << false << false;
    QTest::newRow("queued, stored") << int(DownloadTask::Queued) << false << false;
}

void CommandsTest::queueTask()
{
    QFETCH(int, status);
    QFETCH(bool, live);
    QFETCH(bool, queued);
    tasktest::NewTask fields;
    fields.id = 9;
    fields.status = status;
    if (live) {
        DownloadTask *task = tasktest::live(m_controller.get(), fields);
        QVERIFY(task);
        // A recognisable value, checked again at the end: queueing a live task must not overwrite
        // its place in the order.
        task->queueOrder = 7;
    } else {
        tasktest::store(m_controller.get(), fields);
    }
    TaskListModel *list = m_controller->taskModel();
    list->setInitialIds({9});
    // Reads the entry before the command, so the same lookup later shows the list going from queue
    // 0 to queue 1 rather than being right from the start.
    QCOMPARE(list->taskDetails(9).value(QStringLiteral("queueId")).toLongLong(), qint64(0));

    QSignalSpy changed(m_controller.get(), &AppController::tasksChanged);
    m_controller->queueTask(9);
    // Works in both directions: an accepted task needs at least one signal, a refused one must
    // cause none.
    QCOMPARE(changed.count() >= 1, queued);

    const auto row = tasktest::stored(m_controller.get(), 9);
    const DownloadTask *task = m_controller->engine()->taskById(9);
    // Queueing neither loads a stored task into the engine nor drops a live one from it.
    QCOMPARE(task != nullptr, live);
    // Checks the live task where there is one, else the row. The plain pointer is valid only as
    // long as row, which owns the stored copy.
    const DownloadTask *now = task ? task : row.get();
    QCOMPARE(now->status, queued ? int(DownloadTask::Queued) : status);
    // An accepted task goes to queue 1. The refused "queued, stored" row keeps queueId 0, although
    // its status is already Queued.
    QCOMPARE(now->queueId, queued ? qint64(1) : qint64(0));
    if (live)
        QCOMPARE(now->queueOrder, 7);
    if (queued) {
        QCOMPARE(row->status, int(DownloadTask::Queued));
        QCOMPARE(row->queueId, qint64(1));
        // The list follows the change.
        QCOMPARE(list->taskDetails(9).value(QStringLiteral("queueId")).toLongLong(), qint64(1));
        QCOMPARE(list->taskDetails(9).value(QStringLiteral("status")).toString(), QStringLiteral("Queued"));
    }
}

// Moves a stored task out of its queue and a live one into a queue, and follows both through the
// list's category counts. The signal count is cumulative: one for each move that took effect.
void CommandsTest::setTaskQueueMovesLiveAndStoredTasks()
{
    tasktest::NewTask stored;
    stored.id = 3;
    stored.status = DownloadTask::Queued;
    stored.queueId = 1;
    tasktest::store(m_controller.get(), stored);
    tasktest::NewTask live;
    live.id = 4;
    live.status = DownloadTask::Downloading;
    QVERIFY(tasktest::live(m_controller.get(), live));
    TaskListModel *list = m_controller->taskModel();
    list->setInitialIds({3, 4});
    // A task waiting in a queue counts among the paused ones of its category, not among the active
    // ones.
    QCOMPARE(list->categoryPausedCount(TaskListModel::QueueCategory), 1);

    QSignalSpy changed(m_controller.get(), &AppController::tasksChanged);
    m_controller->setTaskQueue(3, 0);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(tasktest::stored(m_controller.get(), 3)->queueId, qint64(0));
    QCOMPARE(list->taskDetails(3).value(QStringLiteral("queueId")).toLongLong(), qint64(0));
    QCOMPARE(list->categoryPausedCount(TaskListModel::QueueCategory), 0);
    // Only task 3 is counted. Task 4 is also in the home category at this point, but it is
    // downloading.
    QCOMPARE(list->categoryPausedCount(TaskListModel::HomeCategory), 1);

    m_controller->setTaskQueue(4, 2);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(m_controller->engine()->taskById(4)->queueId, qint64(2));
    // The move of a live task is written to the database at once, not only kept in the engine.
    QCOMPARE(tasktest::stored(m_controller.get(), 4)->queueId, qint64(2));
    QCOMPARE(list->categoryActiveCount(TaskListModel::QueueCategory), 1);

    m_controller->setTaskQueue(99, 1);
    // No task 99 exists, so the count stays at 2.
    QCOMPARE(changed.count(), 2);
}

void CommandsTest::queuesAndSpeedTotals()
{
    // Nothing has been added since the state was cleared, so these two queues are the ones present
    // from the start.
    const QVariantList queues = m_controller->loadQueues();
    QCOMPARE(queues.size(), 2);
    QCOMPARE(queues.at(0).toMap().value(QStringLiteral("id")).toInt(), 1);
    QCOMPARE(queues.at(0).toMap().value(QStringLiteral("name")).toString(), QStringLiteral("Main download queue"));
    QCOMPARE(queues.at(1).toMap().value(QStringLiteral("id")).toInt(), 2);

    QCOMPARE(m_controller->totalTorrentDownloadSpeed(), qlonglong(0));
    const struct {
        qint64 id;
        bool torrent;
        // The fractions are chosen to show where rounding happens, and the third task, which is no
        // torrent, is fast enough to spoil the total if it were included.
        double down;
        double up;
    } tasks[] = {{1, true, 1500.7, 10.5}, {2, true, 2000.6, 20.6}, {3, false, 99999.0, 0}};
    for (const auto &t : tasks) {
        tasktest::NewTask fields;
        fields.id = t.id;
        fields.torrent = t.torrent;
        DownloadTask *task = tasktest::live(m_controller.get(), fields);
        QVERIFY(task);
        task->speedBps = t.down;
        task->uploadSpeedBps = t.up;
    }
    // 1500.7 + 2000.6 is 3501.3, giving 3501. Cutting each speed to a whole number first would
    // give 3500, and rounding each first 3502, so the sum has to be made before the conversion.
    QCOMPARE(m_controller->totalTorrentDownloadSpeed(), qlonglong(3501));
    // Likewise 10.5 + 20.6 is 31.1 and gives 31, where cutting each value first would give 30.
    QCOMPARE(m_controller->totalTorrentUploadSpeed(), qlonglong(31));
    // 1536 / 1024 is 1.5, so the units step by 1024. A speed of zero is shown as a dash instead of
    // a number.
    QCOMPARE(m_controller->humanSize(1536), QStringLiteral("1.5 KB"));
    QCOMPARE(m_controller->humanSpeed(0), QStringLiteral("—"));
}

QTEST_GUILESS_MAIN(CommandsTest)
#include "tst_commands.moc"
