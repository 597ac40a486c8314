// The download queue through the controller: the runner's passes over live and stored tasks,
// its switches and the limit, and the queue page's listing and edits. A real engine and
// database; the test server's rate cap keeps the downloads running while a case looks at them.

#include "appcontroller.h"
#include "apptestutil.h"
#include "database.h"
#include "downloadengine.h"
#include "downloadtask.h"
#include "nativehost.h"
#include "tasklistmodel.h"
#include "tasktestutil.h"
#include "testhttpserver.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Waits for `condition`. The downloads these cases start all work: one that fails (or waits
// for a fresh link) ends the wait at once with its reason, so that a broken road shows in
// seconds, not at the time-out.
#define QUEUE_TRY(condition)                                                                         \
    do {                                                                                             \
        const bool reached = QTest::qWaitFor([&] { return bool(condition) || !m_failures.isEmpty(); }, \
                                             testutil::kEventTimeoutMs)                              \
            && bool(condition);                                                                      \
        QVERIFY2(reached, qPrintable(m_failures.isEmpty() ? QStringLiteral("timed out: %1").arg(QLatin1String(#condition)) \
                                                          : m_failures.join(QStringLiteral("; "))));  \
    } while (false)

class QueueTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void offPassChangesNothing();
    void twoGroupsTakeTurns();
    void startFolderRunsTheNamedGroup();
    void userPausedTaskWaitsForStartQueue();
    void groupPausedByHandGivesUpItsTurn_data();
    void groupPausedByHandGivesUpItsTurn();
    void limits_data();
    void limits();
    void nestedPassesAreDropped();
    void offAndOnResumesWhatRanAndWhatWaited();
    void liveFinishedTaskWithStaleRowDoesNotBlock();
    void stopCategoriesSwitchesTheQueueOff();
    void requeueWhileTheStopEnds_data();
    void requeueWhileTheStopEnds();

    void queuedDownloadsListsUnfinishedThenCompleted();
    void moves_data();
    void moves();
    void newQueueTaskJoinsTheEnd();
    void removeFromQueueShowsTheTaskOnHome();
    void clearQueueKeepsRowsAndFiles();
    void clearQueueStartsNothing();
    void switchOnLeavesFinishedTasks_data();
    void switchOnLeavesFinishedTasks();
    void listingGroupsASeriesThatThenWaitsItsTurn();
    void folderPauseHoldsForAWaitingTaskInMemory();
    void folderPauseStartsNothing_data();
    void folderPauseStartsNothing();
    void folderRemovals();
    void waitingRowsRunWithTheQueue();
    void storedTasksTakeTheConnectionSetting_data();
    void storedTasksTakeTheConnectionSetting();

private:
    QString slowUrl() const { return m_server.url(QByteArrayLiteral("/slow.bin")).toString(); }
    // A queued task on the slow resource, and the same stored.
    tasktest::NewTask queued(qint64 id, int order, const QString &group, int status = DownloadTask::Queued) const;
    void storeQueued(qint64 id, int order, const QString &group, int status = DownloadTask::Queued);
    int status(qint64 id) const;
    bool running(qint64 id) const { return DownloadTask::isRunningStatus(status(id)); }
    void setLimit(int limit) { QSettings().setValue(QStringLiteral("queue/maxSimultaneousDownloads"), limit); }
    static TestHttpServer::Resource gated();

    // Records the downloads of the current controller that end failed or wait for a new link.
    void watchFailures();

    std::unique_ptr<AppController> m_controller;
    std::unique_ptr<QTemporaryDir> m_dir;
    TestHttpServer m_server;
    QStringList m_failures;
};

void QueueTest::initTestCase()
{
    apptest::prepareProcess();
    QVERIFY(m_server.start());
    TestHttpServer::Resource slow;
    slow.generatedSize = 8 * 1024 * 1024;
    slow.seed = 3;
    slow.rateLimit = 16 * 1024; // minutes: running for as long as a case looks
    m_server.setResource(QByteArrayLiteral("/slow.bin"), slow);
    TestHttpServer::Resource fast;
    fast.generatedSize = 32 * 1024;
    fast.seed = 4;
    m_server.setResource(QByteArrayLiteral("/fast.bin"), fast);
    m_server.setResource(QByteArrayLiteral("/gate.bin"), gated());
}

TestHttpServer::Resource QueueTest::gated()
{
    // Slow until the case lifts the cap: the transfers after that end at once.
    TestHttpServer::Resource gate;
    gate.generatedSize = 1024 * 1024;
    gate.seed = 7;
    gate.rateLimit = 16 * 1024;
    return gate;
}

void QueueTest::init()
{
    apptest::clearState();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_controller = apptest::makeController();
    m_controller->setPledgeAccepted(true);
    m_failures.clear();
    watchFailures();
}

void QueueTest::watchFailures()
{
    DownloadEngine *engine = m_controller->engine();
    connect(engine, &DownloadEngine::taskFinished, m_controller.get(), [this, engine](qlonglong id, bool ok) {
        if (ok)
            return;
        const DownloadTask *task = engine->taskById(id);
        m_failures << QStringLiteral("task %1 failed: %2").arg(id).arg(task ? task->errorMessage : QString());
    });
    // A download whose link stopped working waits for a fresh one instead of failing.
    connect(m_controller.get(), &AppController::requestUrlRefresh, m_controller.get(),
            [this](qlonglong id, const QString &, const QString &error) {
                m_failures << QStringLiteral("task %1 asks for a fresh link: %2").arg(id).arg(error);
            });
}

void QueueTest::cleanup()
{
    if (m_controller) {
        QSettings().setValue(QStringLiteral("queue/queueActive"), false);
        m_controller->stopAll();
    }
    m_controller.reset();
    m_dir.reset();
}

tasktest::NewTask QueueTest::queued(qint64 id, int order, const QString &group, int status) const
{
    tasktest::NewTask fields;
    fields.id = id;
    fields.status = status;
    fields.queueId = 1;
    fields.queueOrder = order;
    fields.group = group;
    fields.url = slowUrl();
    fields.folder = m_dir->path();
    return fields;
}

void QueueTest::storeQueued(qint64 id, int order, const QString &group, int status)
{
    tasktest::store(m_controller.get(), queued(id, order, group, status));
}

int QueueTest::status(qint64 id) const
{
    if (const DownloadTask *task = m_controller->engine()->taskById(id))
        return task->status;
    const auto row = tasktest::stored(m_controller.get(), id);
    return row ? row->status : -1;
}

void QueueTest::offPassChangesNothing()
{
    storeQueued(1, 0, QStringLiteral("A"));
    storeQueued(2, 1, QStringLiteral("B"));
    QVERIFY(!m_controller->queueActive());
    m_controller->processQueue();
    QVERIFY(m_controller->engine()->liveTasks().isEmpty());
    QCOMPARE(status(1), int(DownloadTask::Queued));
}

void QueueTest::twoGroupsTakeTurns()
{
    // A: 1 (a small file, finishes at once) and 3; B: 2. Group A runs first, B takes over
    // when A's first entry is done, and A's 3 waits remembered until B's entry leaves.
    tasktest::NewTask first;
    first.id = 1;
    first.status = DownloadTask::Queued;
    first.queueId = 1;
    first.group = QStringLiteral("A");
    first.url = m_server.url(QByteArrayLiteral("/fast.bin")).toString();
    first.folder = m_dir->path();
    tasktest::store(m_controller.get(), first);
    storeQueued(2, 1, QStringLiteral("B"));
    storeQueued(3, 2, QStringLiteral("A"));
    setLimit(2);

    QSignalSpy finished(m_controller->engine(), &DownloadEngine::taskFinished);
    m_controller->startQueue(0);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, testutil::kEventTimeoutMs);
    QVERIFY(finished.at(0).at(1).toBool());
    // After the finish the pass makes B current: 3 is paused into the set, 2 runs.
    QUEUE_TRY(running(2));
    QCOMPARE(status(3), int(DownloadTask::Paused));
    QVERIFY(m_controller->pausedByQueue().contains(3));

    // B's only entry leaves the queue: A is current again and 3 is resumed.
    m_controller->removeFromQueue(2);
    QUEUE_TRY(running(3));
    QVERIFY(!m_controller->pausedByQueue().contains(3));
    QCOMPARE(status(2), int(DownloadTask::Paused));
}

void QueueTest::startFolderRunsTheNamedGroup()
{
    storeQueued(1, 0, QStringLiteral("A"));
    storeQueued(2, 1, QStringLiteral("B"));
    storeQueued(3, 2, QStringLiteral("B"), DownloadTask::Paused);
    setLimit(5);
    QSignalSpy active(m_controller.get(), &AppController::queueActiveChanged);
    m_controller->startFolder(QString()); // nothing
    QCOMPARE(active.count(), 0);

    m_controller->startFolder(QStringLiteral("B"));
    QVERIFY(m_controller->queueActive());
    QCOMPARE(m_controller->activeQueueFolder(), QStringLiteral("B"));
    QUEUE_TRY(running(2) && running(3));
    QCOMPARE(status(1), int(DownloadTask::Queued));

    // B gone from the queue: the chosen group is forgotten and the first entry's group runs.
    m_controller->removeFolderFromQueue(QStringLiteral("B"));
    QUEUE_TRY(running(1));
    QVERIFY(m_controller->activeQueueFolder().isEmpty());
    QVERIFY(!tasktest::stored(m_controller.get(), 2));
    QVERIFY(!tasktest::stored(m_controller.get(), 3));
}

void QueueTest::userPausedTaskWaitsForStartQueue()
{
    storeQueued(1, 0, QString(), DownloadTask::Paused);
    tasktest::NewTask fields;
    fields.id = 2;
    fields.status = DownloadTask::Paused;
    fields.queueId = 1;
    fields.queueOrder = 1;
    fields.url = slowUrl();
    fields.folder = m_dir->path();
    QVERIFY(tasktest::live(m_controller.get(), fields));
    m_controller->setQueueActive(true);
    for (int i = 0; i < 3; ++i)
        m_controller->processQueue();
    QCOMPARE(status(1), int(DownloadTask::Paused));
    QCOMPARE(status(2), int(DownloadTask::Paused));

    // Starting the queue requeues both: the stored one is started, the live one resumed.
    m_controller->startQueue(0);
    QUEUE_TRY(running(1) && running(2));
}

void QueueTest::groupPausedByHandGivesUpItsTurn_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("pausedByHand");
    // How a single joins the queue while the folder runs in the turn of the paused singles.
    QTest::addColumn<QString>("newSingle");
    for (const int limit : {1, 2}) {
        for (const bool paused : {true, false}) {
            const QByteArray name = "limit " + QByteArray::number(limit) + (paused ? ", singles paused by hand" : ", singles waiting");
            QTest::newRow(name.constData()) << limit << paused << QString();
        }
        const QByteArray prefix = "limit " + QByteArray::number(limit) + ", singles paused by hand, then ";
        QTest::newRow(prefix + "Download Later") << limit << true << QStringLiteral("Download Later");
        QTest::newRow(prefix + "a link through the bridge") << limit << true << QStringLiteral("bridge");
    }
}

void QueueTest::groupPausedByHandGivesUpItsTurn()
{
    // A single, a folder of two and a single: the singles share the group without a name, which
    // comes first. When the user paused both, the folder runs instead of nothing.
    QFETCH(int, limit);
    QFETCH(bool, pausedByHand);
    QFETCH(QString, newSingle);
    const int single = pausedByHand ? DownloadTask::Paused : DownloadTask::Queued;
    m_server.setResource(QByteArrayLiteral("/gate.bin"), gated());
    storeQueued(1, 0, QString(), single);
    for (const qint64 id : {2, 3}) {
        tasktest::NewTask lesson = queued(id, int(id) - 1, QStringLiteral("Course"));
        lesson.url = m_server.url(QByteArrayLiteral("/gate.bin")).toString();
        tasktest::store(m_controller.get(), lesson);
    }
    storeQueued(4, 3, QString(), single);
    setLimit(limit);
    // The order in which the tasks first ran.
    QList<qint64> started;
    const QObject watch;
    connect(m_controller->engine(), &DownloadEngine::taskStateChanged, &watch, [this, &started](qint64 id) {
        if (running(id) && !started.contains(id))
            started << id;
    });
    m_controller->setQueueActive(true);

    const QList<qint64> runs = pausedByHand ? QList<qint64>{2, 3} : QList<qint64>{1, 4};
    const QList<qint64> waits = pausedByHand ? QList<qint64>{1, 4} : QList<qint64>{2, 3};
    QUEUE_TRY(running(runs.at(0)));
    if (limit > 1)
        QUEUE_TRY(running(runs.at(1)));
    else
        QCOMPARE(status(runs.at(1)), int(DownloadTask::Queued));
    for (int i = 0; i < 3; ++i)
        m_controller->processQueue();
    for (const qint64 id : waits)
        QCOMPARE(status(id), single);
    QVERIFY(m_controller->pausedByQueue().isEmpty());

    if (!newSingle.isEmpty()) {
        // A new single waits at the end, in the group ahead: the folder keeps its turn.
        qlonglong added = -1;
        if (newSingle == QLatin1String("bridge")) {
            QVERIFY(m_controller->startNativeHost(0));
            QSignalSpy offered(m_controller.get(), &AppController::showAddDialog);
            const QByteArray message = R"({"url":")" + slowUrl().toUtf8() + R"(","filename":"q2.bin"})";
            QVERIFY(!apptest::relayThroughBridge(QStringLiteral(TOVARO_PROGRAM), m_controller->nativeHost()->port(),
                                                 message)
                         .isEmpty());
            QTRY_COMPARE_WITH_TIMEOUT(offered.count(), 1, testutil::kEventTimeoutMs);
            // What the add-download window does with "Download Later".
            const QList<QVariant> &window = offered.at(0);
            added = m_controller->addDownload(window.at(0).toString(), window.at(1).toString(), m_dir->path(), false,
                                              window.at(3).toString(), window.at(4).toString(), window.at(5).toString());
        } else {
            added = m_controller->addDownload(slowUrl(), QStringLiteral("q2.bin"), m_dir->path(), false);
        }
        QVERIFY(added > 4);
        m_controller->setTaskQueue(added, 1);
        for (int i = 0; i < 3; ++i)
            m_controller->processQueue();
        QVERIFY(running(2));
        QCOMPARE(status(added), int(DownloadTask::Queued));
        QCOMPARE(status(1), int(DownloadTask::Paused));

        // It runs once the folder is done, after both lessons.
        m_server.updateResource(QByteArrayLiteral("/gate.bin"),
                                [](TestHttpServer::Resource &resource) { resource.rateLimit = 0; });
        QUEUE_TRY(running(added));
        QCOMPARE(started, (QList<qint64>{2, 3, added}));
        QCOMPARE(status(2), int(DownloadTask::Completed));
        QCOMPARE(status(3), int(DownloadTask::Completed));
        QCOMPARE(status(1), int(DownloadTask::Paused));
        QCOMPARE(status(4), int(DownloadTask::Paused));
        return;
    }

    if (pausedByHand) {
        // The user resumes a single: its group comes first again and the folder waits its turn.
        m_controller->engine()->resumeTask(1);
        QUEUE_TRY(running(1));
        m_controller->processQueue();
        QUEUE_TRY(!running(2) && !running(3));
        QVERIFY(m_controller->pausedByQueue().contains(2));
        QCOMPARE(status(4), int(DownloadTask::Paused));
    }
}

void QueueTest::limits_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("expectedRunning");
    QTest::newRow("1") << 1 << 1;
    QTest::newRow("2") << 2 << 2;
    QTest::newRow("0 means 9999") << 0 << 4;
    QTest::newRow("negative means 9999") << -3 << 4;
}

void QueueTest::limits()
{
    QFETCH(int, limit);
    QFETCH(int, expectedRunning);
    for (int id = 1; id <= 4; ++id)
        storeQueued(id, id, QString());
    // A running direct download neither counts against the limit nor is paused.
    const qint64 direct = m_controller->addDownload(slowUrl(), QStringLiteral("direct.bin"), m_dir->path());
    QVERIFY(direct >= 1);
    QUEUE_TRY(running(direct));

    setLimit(limit);
    m_controller->setQueueActive(true);
    QTRY_COMPARE_WITH_TIMEOUT(int(running(1)) + running(2) + running(3) + running(4), expectedRunning, testutil::kEventTimeoutMs);
    for (int id = expectedRunning + 1; id <= 4; ++id)
        QCOMPARE(status(id), int(DownloadTask::Queued));
    QVERIFY(running(direct));

    // Lowering the limit pauses nothing, and nothing more starts.
    if (expectedRunning > 1) {
        QSignalSpy changed(m_controller.get(), &AppController::maxSimultaneousDownloadsChanged);
        m_controller->setMaxSimultaneousDownloads(1);
        QCOMPARE(changed.count(), 1);
        m_controller->setMaxSimultaneousDownloads(1);
        QCOMPARE(changed.count(), 1);
        m_controller->processQueue();
        int count = 0;
        for (int id = 1; id <= 4; ++id)
            count += running(id);
        QCOMPARE(count, expectedRunning);
    }
}

void QueueTest::nestedPassesAreDropped()
{
    for (int id = 1; id <= 3; ++id)
        storeQueued(id, id, QString());
    setLimit(1);
    int nested = 0;
    int busyInside = 0;
    QObject watch; // the connection ends with the case
    connect(m_controller->engine(), &DownloadEngine::taskStateChanged, &watch, [&] {
        ++nested;
        busyInside += m_controller->queueRunnerBusy();
        m_controller->processQueue();
    });
    m_controller->setQueueActive(true);
    QVERIFY(nested >= 1);
    QCOMPARE(busyInside, nested);
    QUEUE_TRY(running(1));
    QCOMPARE(status(2), int(DownloadTask::Queued));
    QCOMPARE(status(3), int(DownloadTask::Queued));
    QVERIFY(!m_controller->queueRunnerBusy());
}

void QueueTest::offAndOnResumesWhatRanAndWhatWaited()
{
    // A (first) runs 1 and 2; B's 3 was running and is paused by the first pass.
    storeQueued(1, 0, QStringLiteral("A"));
    storeQueued(2, 1, QStringLiteral("A"));
    QVERIFY(tasktest::live(m_controller.get(), queued(3, 2, QStringLiteral("B"), DownloadTask::Paused)));
    m_controller->engine()->resumeTask(3);
    QUEUE_TRY(running(3));
    setLimit(2);
    m_controller->setQueueActive(true);
    QUEUE_TRY(running(1) && running(2));
    QCOMPARE(status(3), int(DownloadTask::Paused));
    QVERIFY(m_controller->pausedByQueue().contains(3));

    m_controller->setQueueActive(false);
    QCOMPARE(status(1), int(DownloadTask::Paused));
    QCOMPARE(status(2), int(DownloadTask::Paused));
    QCOMPARE(m_controller->pausedByQueue(), (QSet<qint64>{1, 2, 3}));
    QCOMPARE(tasktest::stored(m_controller.get(), 1)->status, int(DownloadTask::Paused));

    m_controller->setQueueActive(true);
    QVERIFY(m_controller->pausedByQueue().isEmpty());
    QUEUE_TRY(running(1) && running(2));
    // 3 is waiting again: Queued, not paused by the user.
    QCOMPARE(status(3), int(DownloadTask::Queued));
}

void QueueTest::liveFinishedTaskWithStaleRowDoesNotBlock()
{
    tasktest::NewTask fields;
    fields.id = 1;
    fields.status = DownloadTask::Failed;
    fields.queueId = 1;
    fields.folder = m_dir->path();
    QVERIFY(tasktest::live(m_controller.get(), fields));
    fields.status = DownloadTask::Preparing; // the row still says it runs
    tasktest::store(m_controller.get(), fields);
    storeQueued(2, 1, QString());
    setLimit(1);
    m_controller->setQueueActive(true);
    QUEUE_TRY(running(2));
    QCOMPARE(m_controller->engine()->taskById(1)->status, int(DownloadTask::Failed));
}

void QueueTest::stopCategoriesSwitchesTheQueueOff()
{
    storeQueued(1, 0, QString());
    m_controller->setQueueActive(true);
    QUEUE_TRY(running(1));
    m_controller->stopCategories(false, true, false);
    QVERIFY(!m_controller->queueActive());
    QCOMPARE(status(1), int(DownloadTask::Paused));
    m_controller->processQueue();
    QCOMPARE(status(1), int(DownloadTask::Paused));
}

void QueueTest::requeueWhileTheStopEnds_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("pause, then queueTask") << QStringLiteral("queueTask");
    QTest::newRow("stopQueue, then startQueue") << QStringLiteral("startQueue");
    QTest::newRow("switched off, then on") << QStringLiteral("switch");
}

void QueueTest::requeueWhileTheStopEnds()
{
    // The requeue comes in the same turn as the stop, before the stopped transfers have
    // reported: their late end must not leave the task paused.
    QFETCH(QString, how);
    storeQueued(1, 0, QString());
    m_controller->setQueueActive(true);
    QUEUE_TRY(status(1) == int(DownloadTask::Downloading));
    DownloadEngine *engine = m_controller->engine();
    const DownloadTask *task = engine->taskById(1);
    QVERIFY(task);

    if (how == QLatin1String("queueTask")) {
        engine->pauseTask(1);
        QCOMPARE(task->status, int(DownloadTask::Paused));
        m_controller->queueTask(1);
    } else if (how == QLatin1String("startQueue")) {
        m_controller->stopQueue(0);
        QCOMPARE(task->status, int(DownloadTask::Paused));
        m_controller->startQueue(0);
    } else {
        m_controller->setQueueActive(false);
        QCOMPARE(task->status, int(DownloadTask::Paused));
        m_controller->setQueueActive(true);
    }
    // The resume waits for the stopped run and runs when it has ended.
    QCOMPARE(task->status, int(DownloadTask::Preparing));
    QUEUE_TRY(status(1) == int(DownloadTask::Downloading));
    QCOMPARE(engine->taskById(1), task);
    QTRY_COMPARE_WITH_TIMEOUT(tasktest::stored(m_controller.get(), 1)->status, int(DownloadTask::Downloading),
                              testutil::kEventTimeoutMs);
}

void QueueTest::queuedDownloadsListsUnfinishedThenCompleted()
{
    for (int id = 1; id <= 120; ++id) {
        tasktest::NewTask fields;
        fields.id = id;
        fields.status = DownloadTask::Completed;
        fields.queueId = 1;
        fields.folder = m_dir->path();
        tasktest::store(m_controller.get(), fields);
    }
    storeQueued(200, 1, QStringLiteral("S"));
    tasktest::NewTask fields;
    fields.id = 201;
    fields.status = DownloadTask::Downloading;
    fields.queueId = 1;
    fields.queueOrder = 0;
    fields.folder = m_dir->path();
    DownloadTask *live = tasktest::live(m_controller.get(), fields);
    QVERIFY(live);
    live->totalBytes = 1000;
    live->downloadedBytes = 250;
    live->speedBps = 2048;
    live->etaSeconds = 90;

    const QVariantList rows = m_controller->getQueuedDownloads(50);
    QCOMPARE(rows.size(), 52);
    const QVariantMap running = rows.at(0).toMap();
    QCOMPARE(running.value(QStringLiteral("id")).toLongLong(), 201);
    QCOMPARE(running.value(QStringLiteral("status")).toString(), QStringLiteral("Downloading"));
    QCOMPARE(running.value(QStringLiteral("progress")).toDouble(), 0.25);
    QCOMPARE(running.value(QStringLiteral("eta")).toString(), QStringLiteral("1m 30s"));
    QCOMPARE(running.value(QStringLiteral("filePath")).toString(), QDir(m_dir->path()).filePath(QStringLiteral("file-201.bin")));
    const QVariantMap waiting = rows.at(1).toMap();
    QCOMPARE(waiting.value(QStringLiteral("id")).toLongLong(), 200);
    QVERIFY(waiting.value(QStringLiteral("isQueued")).toBool());
    QCOMPARE(waiting.value(QStringLiteral("progress")).toDouble(), 0.0);
    QCOMPARE(waiting.value(QStringLiteral("eta")).toString(), QString());
    QCOMPARE(waiting.value(QStringLiteral("playlistName")).toString(), QStringLiteral("S"));
    QCOMPARE(rows.at(2).toMap().value(QStringLiteral("status")).toString(), QStringLiteral("Completed"));
    QCOMPARE(m_controller->getQueuedDownloads().size(), 122);
    QCOMPARE(m_controller->getQueueTasks(1).size(), 1);
}

void QueueTest::moves_data()
{
    QTest::addColumn<qint64>("task");
    QTest::addColumn<int>("direction");
    QTest::addColumn<QList<qint64>>("order");
    // Stored order 1 (A), 2, 3 (A), 4: the page lists folder A (1, 3), then 2, then 4.
    QTest::newRow("first up") << qint64(1) << -1 << QList<qint64>{1, 2, 3, 4};
    QTest::newRow("last down") << qint64(4) << 1 << QList<qint64>{1, 2, 3, 4};
    QTest::newRow("a file down in its folder") << qint64(1) << 1 << QList<qint64>{3, 1, 2, 4};
    QTest::newRow("a folder's last file stays in it") << qint64(3) << 1 << QList<qint64>{1, 2, 3, 4};
    QTest::newRow("up past a folder") << qint64(2) << -1 << QList<qint64>{2, 1, 3, 4};
    QTest::newRow("down past a single row") << qint64(2) << 1 << QList<qint64>{1, 3, 4, 2};
    QTest::newRow("by two past the last entry") << qint64(2) << 2 << QList<qint64>{1, 2, 3, 4};
    QTest::newRow("unknown") << qint64(99) << 1 << QList<qint64>{1, 2, 3, 4};
}

void QueueTest::moves()
{
    QFETCH(qint64, task);
    QFETCH(int, direction);
    QFETCH(QList<qint64>, order);
    storeQueued(1, 0, QStringLiteral("A"));
    storeQueued(2, 1, QString());
    storeQueued(3, 2, QStringLiteral("A"));
    tasktest::NewTask fields;
    fields.id = 4;
    fields.status = DownloadTask::Queued;
    fields.queueId = 1;
    fields.queueOrder = 3;
    fields.folder = m_dir->path();
    DownloadTask *live = tasktest::live(m_controller.get(), fields);
    QVERIFY(live);
    m_controller->moveTaskInQueue(task, direction);
    QList<qint64> stored;
    for (const QVariant &row : m_controller->database()->loadActiveQueue(-1))
        stored << row.toMap().value(QStringLiteral("id")).toLongLong();
    QCOMPARE(stored, order);
    QCOMPARE(live->queueOrder, int(order.indexOf(4) >= 0 ? order.indexOf(4) : 3));
}

void QueueTest::newQueueTaskJoinsTheEnd()
{
    // "Download Later" and a direct task put into the queue both wait behind the tasks already
    // there, also after a move has numbered the queue afresh.
    storeQueued(1, 0, QString());
    storeQueued(2, 1, QString());
    storeQueued(3, 5, QString());
    tasktest::NewTask direct;
    direct.id = 4;
    direct.folder = m_dir->path();
    tasktest::store(m_controller.get(), direct);

    const auto order = [this] {
        QList<qint64> ids;
        for (const QVariant &row : m_controller->database()->loadActiveQueue(-1))
            ids << row.toMap().value(QStringLiteral("id")).toLongLong();
        return ids;
    };
    const qint64 later = m_controller->addDownload(slowUrl(), QStringLiteral("later.bin"), m_dir->path(), false);
    QVERIFY(later > 4);
    QCOMPARE(order(), (QList<qint64>{1, 2, 3, later}));
    m_controller->setTaskQueue(4, 1);
    QCOMPARE(order(), (QList<qint64>{1, 2, 3, later, 4}));
    // Putting it into the queue it is in changes nothing.
    m_controller->setTaskQueue(4, 1);
    QCOMPARE(order(), (QList<qint64>{1, 2, 3, later, 4}));

    m_controller->moveTaskInQueue(1, 1);
    QCOMPARE(order(), (QList<qint64>{2, 1, 3, later, 4}));
    // A live task's order counts as well as the rows'.
    tasktest::NewTask fields = queued(5, 0, QString());
    DownloadTask *live = tasktest::live(m_controller.get(), fields);
    QVERIFY(live);
    live->queueOrder = 40;
    m_controller->setTaskQueue(direct.id, 0);
    m_controller->setTaskQueue(direct.id, 1);
    QCOMPARE(tasktest::stored(m_controller.get(), direct.id)->queueOrder, 41);
}

void QueueTest::removeFromQueueShowsTheTaskOnHome()
{
    tasktest::NewTask fields;
    fields.id = 5;
    fields.status = DownloadTask::Queued;
    fields.queueId = 1;
    fields.folder = m_dir->path();
    QVERIFY(tasktest::live(m_controller.get(), fields));
    storeQueued(6, 1, QString());
    QSignalSpy changed(m_controller.get(), &AppController::tasksChanged);
    m_controller->removeFromQueue(5);
    m_controller->removeFromQueue(6);
    m_controller->removeFromQueue(77); // unknown: still announced
    QVERIFY(changed.count() >= 3);
    const DownloadTask *task = m_controller->engine()->taskById(5);
    QCOMPARE(task->status, int(DownloadTask::Paused));
    QCOMPARE(task->queueId, 0);
    QCOMPARE(tasktest::stored(m_controller.get(), 5)->queueId, 0);
    QCOMPARE(tasktest::stored(m_controller.get(), 6)->queueId, 0);
    QCOMPARE(tasktest::stored(m_controller.get(), 6)->status, int(DownloadTask::Paused));
    QTRY_VERIFY_WITH_TIMEOUT(tasktest::rows(m_controller->taskModel()).contains(5), testutil::kEventTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(tasktest::rows(m_controller->taskModel()).contains(6), testutil::kEventTimeoutMs);
    QVERIFY(!tasktest::rows(m_controller->taskModel()).contains(77));
}

void QueueTest::clearQueueKeepsRowsAndFiles()
{
    QFile file(QDir(m_dir->path()).filePath(QStringLiteral("file-1.bin")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("done");
    file.close();
    tasktest::NewTask done;
    done.id = 1;
    done.status = DownloadTask::Completed;
    done.queueId = 1;
    done.folder = m_dir->path();
    tasktest::store(m_controller.get(), done);
    storeQueued(2, 0, QString());
    storeQueued(3, 1, QString());
    m_controller->setQueueActive(true);
    QUEUE_TRY(running(2));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QDir(m_dir->path()).filePath(QStringLiteral("file-2.bin.part")))
                                 || !QDir(m_dir->path()).entryList({QStringLiteral("file-2.bin*")}).isEmpty(),
                             testutil::kEventTimeoutMs);
    const QStringList partFiles = QDir(m_dir->path()).entryList({QStringLiteral("file-2.bin*")}, QDir::Files);

    m_controller->clearQueue();
    QCOMPARE(status(2), int(DownloadTask::Paused));
    QCOMPARE(status(3), int(DownloadTask::Paused));
    QCOMPARE(status(1), int(DownloadTask::Completed));
    for (qint64 id : {1, 2, 3}) {
        const auto row = tasktest::stored(m_controller.get(), id);
        QVERIFY(row);
        QCOMPARE(row->queueId, 0);
    }
    QVERIFY(m_controller->getQueuedDownloads().isEmpty());
    QVERIFY(m_controller->pausedByQueue().isEmpty());
    QVERIFY(file.exists());
    for (const QString &name : partFiles)
        QVERIFY2(QFile::exists(QDir(m_dir->path()).filePath(name)), qPrintable(name));
    QTRY_VERIFY_WITH_TIMEOUT(tasktest::rows(m_controller->taskModel()).contains(3), testutil::kEventTimeoutMs);
}

void QueueTest::clearQueueStartsNothing()
{
    // More waiting tasks than the limit: the pauses of the clear must not let a pass start
    // the next ones, which would run on as direct downloads.
    for (int id = 1; id <= 5; ++id)
        storeQueued(id, id, QString());
    setLimit(2);
    QSignalSpy started(m_controller.get(), &AppController::taskStarted);
    m_controller->startQueue(0);
    QUEUE_TRY(status(1) == DownloadTask::Downloading && status(2) == DownloadTask::Downloading);
    for (int id = 3; id <= 5; ++id)
        QCOMPARE(status(id), int(DownloadTask::Queued));

    QSignalSpy states(m_controller->engine(), &DownloadEngine::taskStateChanged);
    m_controller->clearQueue();
    // What the confirmation promises: nothing of the queue runs, the unfinished tasks are
    // Paused, and every row stays (out of the queue).
    for (qint64 id = 1; id <= 5; ++id) {
        QCOMPARE(status(id), int(DownloadTask::Paused));
        const auto row = tasktest::stored(m_controller.get(), id);
        QVERIFY(row);
        QCOMPARE(row->queueId, 0);
        QCOMPARE(row->status, int(DownloadTask::Paused));
    }
    for (qint64 id = 3; id <= 5; ++id)
        QVERIFY(!m_controller->engine()->taskById(id));
    QVERIFY(m_controller->getQueuedDownloads().isEmpty());

    // The stopped transfers report their end later; passes then find nothing to start.
    const auto reportsOf = [&states](qint64 id) {
        int count = 0;
        for (const QList<QVariant> &report : std::as_const(states))
            count += report.at(0).toLongLong() == id;
        return count;
    };
    QTRY_VERIFY_WITH_TIMEOUT(reportsOf(1) >= 2 && reportsOf(2) >= 2, testutil::kEventTimeoutMs);
    m_controller->processQueue();
    for (qint64 id = 1; id <= 5; ++id)
        QCOMPARE(status(id), int(DownloadTask::Paused));
    for (const QList<QVariant> &announced : std::as_const(started))
        QVERIFY2(announced.at(0).toLongLong() <= 2, "a cleared task started downloading");
}

void QueueTest::switchOnLeavesFinishedTasks_data()
{
    // What becomes of the task the queue's switch-off remembered before it is switched on.
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<int>("expected"); // its stored status then; -1: no row
    QTest::newRow("completed, file there") << QStringLiteral("complete") << int(DownloadTask::Completed);
    QTest::newRow("completed, file moved away") << QStringLiteral("complete, move") << int(DownloadTask::Completed);
    QTest::newRow("failed") << QStringLiteral("fail") << int(DownloadTask::Failed);
    QTest::newRow("cancelled") << QStringLiteral("cancel") << int(DownloadTask::Cancelled);
    QTest::newRow("row deleted") << QStringLiteral("delete") << -1;
    QTest::newRow("still paused: requeued") << QStringLiteral("nothing") << int(DownloadTask::Queued);
}

void QueueTest::switchOnLeavesFinishedTasks()
{
    QFETCH(QString, meanwhile);
    QFETCH(int, expected);
    m_server.setResource(QByteArrayLiteral("/gate.bin"), gated());
    tasktest::NewTask fields = queued(1, 0, QString());
    fields.url = m_server.url(QByteArrayLiteral("/gate.bin")).toString();
    tasktest::store(m_controller.get(), fields);
    setLimit(1);
    DownloadEngine *engine = m_controller->engine();
    m_controller->startQueue(0);
    QUEUE_TRY(status(1) == int(DownloadTask::Downloading));
    m_controller->setQueueActive(false); // "Pause Queue": the task is remembered
    QCOMPARE(status(1), int(DownloadTask::Paused));
    QVERIFY(m_controller->pausedByQueue().contains(1));

    const QString path = QDir(m_dir->path()).filePath(QStringLiteral("file-1.bin"));
    QSignalSpy finished(engine, &DownloadEngine::taskFinished);
    if (meanwhile.startsWith(QLatin1String("complete")) || meanwhile == QLatin1String("fail")) {
        // Resumed by hand, it ends and leaves memory.
        m_server.updateResource(QByteArrayLiteral("/gate.bin"), [&meanwhile](TestHttpServer::Resource &resource) {
            resource.rateLimit = 0;
            if (meanwhile == QLatin1String("fail"))
                resource.fixedStatus = 404;
        });
        m_controller->taskModel()->resumeTask(1);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, testutil::kEventTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!engine->taskById(1), testutil::kEventTimeoutMs);
        QCOMPARE(QFile::exists(path), meanwhile != QLatin1String("fail"));
    } else if (meanwhile == QLatin1String("cancel")) {
        engine->cancelTask(1);
        QTRY_VERIFY_WITH_TIMEOUT(!engine->taskById(1), testutil::kEventTimeoutMs);
    } else if (meanwhile == QLatin1String("delete")) {
        engine->removeTask(1, false);
    }
    if (expected != DownloadTask::Queued)
        QCOMPARE(status(1), expected);
    if (meanwhile == QLatin1String("complete, move"))
        QVERIFY(QFile::rename(path, path + QStringLiteral(".moved")));
    const bool fileThere = QFile::exists(path);
    const int requests = m_server.requestCount("/gate.bin");

    // "Download Now" of the playlist window switches the queue on the same way.
    QSignalSpy states(engine, &DownloadEngine::taskStateChanged);
    m_controller->setQueueActive(true);
    QVERIFY(m_controller->pausedByQueue().isEmpty());
    if (expected == DownloadTask::Queued) {
        QUEUE_TRY(running(1));
        return;
    }
    QCOMPARE(status(1), expected);
    QVERIFY(!engine->taskById(1));
    QVERIFY(states.isEmpty());
    m_controller->processQueue();
    QVERIFY(!engine->taskById(1));
    QCOMPARE(finished.count(), meanwhile.startsWith(QLatin1String("complete")) || meanwhile == QLatin1String("fail") ? 1 : 0);
    QCOMPARE(m_server.requestCount("/gate.bin"), requests);
    QCOMPARE(QFile::exists(path), fileThere);
}

void QueueTest::listingGroupsASeriesThatThenWaitsItsTurn()
{
    // Listing the queue gives two running lessons a series group of their own; the first
    // entry's group stays current, so the next pass pauses them, remembered, and they run again
    // on their group's turn.
    const QStringList names = {QStringLiteral("Other.bin"), QStringLiteral("Course Lesson 1.mp4"),
                               QStringLiteral("Course Lesson 2.mp4")};
    for (int i = 0; i < names.size(); ++i) {
        tasktest::NewTask fields = queued(i + 1, i, QString());
        fields.name = names.at(i);
        tasktest::store(m_controller.get(), fields);
    }
    setLimit(3);
    m_controller->setQueueActive(true);
    QUEUE_TRY(running(1) && running(2) && running(3));

    // The grouping runs at most once in 5 s (an earlier case may just have listed).
    QTRY_VERIFY_WITH_TIMEOUT(
        (m_controller->getQueuedDownloads(), tasktest::stored(m_controller.get(), 3)->playlistName == QLatin1String("Course")),
        testutil::kEventTimeoutMs);
    QCOMPARE(m_controller->engine()->taskById(2)->playlistName, QStringLiteral("Course"));
    m_controller->processQueue();
    QVERIFY(running(1));
    QCOMPARE(status(2), int(DownloadTask::Paused));
    QCOMPARE(status(3), int(DownloadTask::Paused));
    QCOMPARE(m_controller->pausedByQueue(), (QSet<qint64>{2, 3}));

    m_controller->removeFromQueue(1);
    QUEUE_TRY(running(2) && running(3));
    QVERIFY(m_controller->pausedByQueue().isEmpty());
}

void QueueTest::folderPauseHoldsForAWaitingTaskInMemory()
{
    // A folder of two: 2 runs (first in order, limit 1), 1 waits as a Queued task that is in
    // memory. The folder's pause button pauses every file that runs or waits, in id order.
    QVERIFY(tasktest::live(m_controller.get(), queued(1, 1, QStringLiteral("F"))));
    storeQueued(2, 0, QStringLiteral("F"));
    setLimit(1);
    m_controller->setQueueActive(true);
    QUEUE_TRY(running(2));
    QCOMPARE(status(1), int(DownloadTask::Queued));

    TaskListModel *list = m_controller->taskModel();
    for (qint64 id : {1, 2}) {
        if (status(id) == DownloadTask::Queued || running(id))
            list->pauseTask(id);
    }
    QCOMPARE(status(1), int(DownloadTask::Paused));
    QCOMPARE(status(2), int(DownloadTask::Paused));
    QCOMPARE(tasktest::stored(m_controller.get(), 1)->status, int(DownloadTask::Paused));
    // Passes leave a folder the user paused alone.
    m_controller->processQueue();
    m_controller->onSchedulerTick();
    QCOMPARE(status(1), int(DownloadTask::Paused));
    QCOMPARE(status(2), int(DownloadTask::Paused));
}

void QueueTest::folderPauseStartsNothing_data()
{
    QTest::addColumn<bool>("remembered");
    // Other, then Lesson 1 and Lesson 2 of "Course", limit 1; Lesson 2 was started by hand and
    // sent back to wait for its group's turn; Other leaves the queue: Lesson 1 runs, Lesson 2
    // waits as a remembered Paused task.
    QTest::newRow("a file runs, a remembered one waits") << true;
    // Five files of "Course", limit 2: two run, three wait as Queued rows.
    QTest::newRow("two run, three wait") << false;
}

void QueueTest::folderPauseStartsNothing()
{
    QFETCH(bool, remembered);
    const QString course = QStringLiteral("Course");
    // Each task on a path of its own, so the server tells which of them asked for bytes.
    const auto pathOf = [](qint64 id) { return QByteArrayLiteral("/course-") + QByteArray::number(id) + ".bin"; };
    const auto storeOn = [&](qint64 id, int order, const QString &group) {
        TestHttpServer::Resource slow;
        slow.generatedSize = 8 * 1024 * 1024;
        slow.seed = 3;
        slow.rateLimit = 16 * 1024;
        m_server.setResource(pathOf(id), slow);
        tasktest::NewTask fields = queued(id, order, group);
        fields.url = m_server.url(pathOf(id)).toString();
        tasktest::store(m_controller.get(), fields);
    };
    DownloadEngine *engine = m_controller->engine();
    QList<qint64> files;
    if (remembered) {
        storeOn(1, 0, QString());
        storeOn(2, 1, course);
        storeOn(3, 2, course);
        setLimit(1);
        m_controller->setQueueActive(true);
        QUEUE_TRY(running(1));
        engine->startTask(3);
        // Sent back while it probed: the pause ends its probe at once, whose one request may or
        // may not have reached the server by then.
        QTRY_VERIFY_WITH_TIMEOUT(m_controller->pausedByQueue().contains(3) && status(3) == DownloadTask::Paused,
                                 testutil::kEventTimeoutMs);
        m_controller->removeFromQueue(1);
        QUEUE_TRY(status(2) == int(DownloadTask::Downloading));
        QCOMPARE(status(3), int(DownloadTask::Paused));
        QVERIFY(m_controller->pausedByQueue().contains(3));
        files = {2, 3};
    } else {
        for (qint64 id = 1; id <= 5; ++id)
            storeOn(id, int(id), course);
        setLimit(2);
        m_controller->setQueueActive(true);
        QTRY_VERIFY_WITH_TIMEOUT(status(1) == DownloadTask::Downloading && status(2) == DownloadTask::Downloading,
                                 testutil::kEventTimeoutMs);
        for (qint64 id = 3; id <= 5; ++id)
            QCOMPARE(status(id), int(DownloadTask::Queued));
        files = {1, 2, 3, 4, 5};
    }
    QList<qint64> runningAtPause;
    QHash<qint64, int> requestsAtPause;
    for (const qint64 id : std::as_const(files)) {
        if (running(id))
            runningAtPause << id;
        requestsAtPause.insert(id, m_server.requestCount(pathOf(id)));
    }

    // From the Pause on, no file of the folder may report a start.
    QList<std::pair<qint64, int>> reports;
    const QObject listening;
    connect(engine, &DownloadEngine::taskStateChanged, &listening,
            [&](qint64 id) { reports.append({id, status(id)}); });
    m_controller->pauseFolder(course);
    for (const qint64 id : std::as_const(files)) {
        QCOMPARE(status(id), int(DownloadTask::Paused));
        QCOMPARE(tasktest::stored(m_controller.get(), id)->status, int(DownloadTask::Paused));
        QVERIFY(!m_controller->pausedByQueue().contains(id));
    }
    // The stopped transfers end and their tasks leave memory; the passes after that start nothing.
    for (const qint64 id : std::as_const(runningAtPause))
        QTRY_VERIFY_WITH_TIMEOUT(!engine->taskById(id), testutil::kEventTimeoutMs);
    m_controller->processQueue();
    m_controller->onSchedulerTick();
    for (const qint64 id : std::as_const(files)) {
        QCOMPARE(status(id), int(DownloadTask::Paused));
        if (!runningAtPause.contains(id))
            QCOMPARE(m_server.requestCount(pathOf(id)), requestsAtPause.value(id));
    }
    for (const auto &[id, reported] : std::as_const(reports))
        QVERIFY2(!DownloadTask::isRunningStatus(reported), qPrintable(QStringLiteral("task %1 started").arg(id)));
}

void QueueTest::folderRemovals()
{
    storeQueued(1, 0, QStringLiteral("G"));
    storeQueued(2, 1, QStringLiteral("H"));
    tasktest::NewTask done;
    done.id = 3;
    done.status = DownloadTask::Completed;
    done.queueId = 1;
    done.group = QStringLiteral("G");
    done.folder = m_dir->path();
    tasktest::store(m_controller.get(), done);

    m_controller->removeFolderFromQueue(QStringLiteral("G"));
    QVERIFY(!tasktest::stored(m_controller.get(), 1));
    QVERIFY(tasktest::stored(m_controller.get(), 2));
    QVERIFY(tasktest::stored(m_controller.get(), 3));
    m_controller->removeFolderHistory(QStringLiteral("G"));
    QVERIFY(!tasktest::stored(m_controller.get(), 3));
    QVERIFY(tasktest::stored(m_controller.get(), 2));
}

// "Download Later" while the data disk is full: the rows wait in memory, and the queue page and
// the runner take them like stored ones.
void QueueTest::waitingRowsRunWithTheQueue()
{
    TOVARO_RUN_AS_OWN_ENTRY();
    testutil::ScopedTmpfs disk(4 * 1024 * 1024);
    if (!disk.isMounted())
        QSKIP(qPrintable(disk.errorString()));
    m_controller.reset();
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(disk.path() + QStringLiteral("/data")));
    const auto restoreDataHome = qScopeGuard([&dataHome] { qputenv("XDG_DATA_HOME", dataHome); });
    m_controller = apptest::makeController();
    m_controller->setPledgeAccepted(true);
    watchFailures();
    QVERIFY(m_controller->databaseOpened());
    m_controller->database()->shrinkMemory();
    QVERIFY(testutil::fillFreeSpace(disk.path() + QStringLiteral("/filler"), 0));

    const QString url = m_server.url(QByteArrayLiteral("/fast.bin")).toString();
    const qint64 first = m_controller->addDownload(url, QStringLiteral("first.bin"), m_dir->path(), false);
    const qint64 second = m_controller->addDownload(url, QStringLiteral("second.bin"), m_dir->path(), false);
    QVERIFY(first > 0 && second > first);
    QCOMPARE(m_controller->database()->pendingRowCount(), 2);

    QList<qint64> listed;
    for (const QVariant &row : m_controller->getQueuedDownloads(50)) {
        QCOMPARE(row.toMap().value(QStringLiteral("status")).toString(), QStringLiteral("Queued"));
        listed << row.toMap().value(QStringLiteral("id")).toLongLong();
    }
    QCOMPARE(listed, (QList<qint64>{first, second}));

    QSignalSpy completed(m_controller.get(), &AppController::downloadCompleted);
    m_controller->startQueue(0);
    QUEUE_TRY(completed.count() == 2);
    for (const QString &name : {QStringLiteral("first.bin"), QStringLiteral("second.bin")})
        QCOMPARE(testutil::fileSha256(QDir(m_dir->path()).filePath(name)), testutil::generatedSha256(32 * 1024, 4));
    // The finished rows show on the page's downloaded tab while they still wait.
    QCOMPARE(m_controller->getQueuedDownloads(50).size(), 2);
    QCOMPARE(m_controller->getQueuedDownloads(50).constFirst().toMap().value(QStringLiteral("status")).toString(),
             QStringLiteral("Completed"));
    m_controller->stopAll();
    m_controller.reset();
}

void QueueTest::storedTasksTakeTheConnectionSetting_data()
{
    QTest::addColumn<bool>("restart");
    QTest::newRow("Download Later, then the queue") << false;
    QTest::newRow("restored after a restart") << true;
}

// A task that waits in the database is split by the connection setting of the run that starts
// it, like one started at once: a 12 MiB file (eight ranges by its size) with the setting at 2.
void QueueTest::storedTasksTakeTheConnectionSetting()
{
    QFETCH(bool, restart);
    constexpr qint64 size = 12 * 1024 * 1024;
    const QByteArray path = restart ? QByteArrayLiteral("/split-restored.bin") : QByteArrayLiteral("/split-later.bin");
    m_server.setGenerated(path, size, 11);
    const QString url = m_server.url(path).toString();
    const QString name = QStringLiteral("split.bin");
    m_controller->setSegmentCount(2);

    qint64 id = 0;
    if (restart) {
        // The last run quit while the download was being probed: no ranges were made yet.
        id = 1;
        tasktest::NewTask interrupted;
        interrupted.id = id;
        interrupted.status = DownloadTask::Downloading;
        interrupted.url = url;
        interrupted.name = name;
        interrupted.folder = m_dir->path();
        tasktest::store(m_controller.get(), interrupted);
        m_controller.reset();
        m_controller = apptest::makeController();
        watchFailures();
        m_controller->performStartupCleanup();
        QCOMPARE(m_controller->previousUnfinishedIds(), QSet<qint64>{id});
        QVERIFY(!m_controller->engine()->taskById(id));
        m_controller->restorePreviousDownloads();
    } else {
        id = m_controller->addDownload(url, name, m_dir->path(), false);
        QVERIFY(id > 0);
        QVERIFY(!m_controller->engine()->taskById(id));
        m_controller->startQueue(0);
    }
    QUEUE_TRY(tasktest::stored(m_controller.get(), id)
              && tasktest::stored(m_controller.get(), id)->status == DownloadTask::Completed);
    QCOMPARE(testutil::fileSha256(QDir(m_dir->path()).filePath(name)), testutil::generatedSha256(size, 11));

    QSet<int> connections;
    int ranged = 0;
    for (const TestHttpServer::RequestRecord &record : m_server.requests(path)) {
        if (record.method != "GET")
            continue;
        connections.insert(record.connectionId);
        ranged += record.hasHeader("Range") ? 1 : 0;
    }
    QVERIFY2(connections.size() <= 2, qPrintable(QStringLiteral("%1 connections").arg(connections.size())));
    QCOMPARE(ranged, 2);
    QVERIFY(m_server.peakConcurrentResponses(path) <= 2);
}

QTEST_MAIN(QueueTest)
#include "tst_queue.moc"
