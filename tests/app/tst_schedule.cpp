// Post-queue actions and the daily schedule through the controller: the countdown (a short
// interval), the recording power runner that stands in for the login manager, and the daily
// times on a clock the test sets. A real engine and database; the test server for downloads.

#include "appcontroller.h"
#include "apptestutil.h"
#include "database.h"
#include "downloadengine.h"
#include "downloadtask.h"
#include "tasktestutil.h"
#include "testhttpserver.h"
#include "testutil.h"

#include <QDateTime>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Tests what the controller does when a queue ends and when the daily clock strikes. A trigger
// announces an action and starts a countdown, which ends either in a call to the recording power
// runner or in a cancel, depending on the tasks at that moment. For the daily times a case assigns
// m_now, calls the scheduler's tick by hand and looks at the queue's state. The runner and the
// clock are lambdas over this object's members, installed by makeController on each new
// controller, and init clears the stored state before every case.
class ScheduleTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void noActionStartsNothing();
    void secondTriggerReplacesTheFirst();
    void cancelStopsTheCountdown();
    void unfinishedTaskDropsTheAction_data();
    void unfinishedTaskDropsTheAction();
    void settingsClampAndFold();
    void finishedQueueCountsDown();
    void directDownloadAtTheEndKeepsThePowerOn();

    void dailyStartOncePerMinute();
    void timeTexts_data();
    void timeTexts();
    void days_data();
    void days();
    void restartInTheSameMinute();
    void dailyStopThenStart();
    void schedulesRecords();

private:
    // Also called in the middle of a case to play a restart: the runner, clock and intervals
    // belong to one controller and have to be set again on the next.
    void makeController();
    // A stored task of queue 1 waiting as Queued, on the slow resource or another one.
    void storeQueued(qint64 id, int order, const QByteArray &path = QByteArrayLiteral("/slow.bin"));
    // Gives -1 for a task found neither in the engine nor in the database, so a comparison with a
    // real status fails.
    int status(qint64 id) const;

    std::unique_ptr<AppController> m_controller;
    std::unique_ptr<QTemporaryDir> m_dir;
    TestHttpServer m_server;
    // The action numbers in call order: 1 is shutdown, 2 sleep and 3 hibernate.
    QList<int> m_powerCalls;
    // The clock lambda reads this at each call, so assigning it is enough to move the controller's
    // time.
    QDateTime m_now;
};

void ScheduleTest::initTestCase()
{
    apptest::prepareProcess();
    QVERIFY(m_server.start());
    TestHttpServer::Resource slow;
    // The size is 512 times the rate limit, so a task on this resource is still running when a
    // case looks at it.
    slow.generatedSize = 8 * 1024 * 1024;
    slow.seed = 5;
    slow.rateLimit = 16 * 1024;
    m_server.setResource(QByteArrayLiteral("/slow.bin"), slow);
    TestHttpServer::Resource fast;
    // Small and without a rate limit, for the cases in which a queue has to finish.
    fast.generatedSize = 32 * 1024;
    fast.seed = 6;
    m_server.setResource(QByteArrayLiteral("/fast.bin"), fast);
}

void ScheduleTest::makeController()
{
    m_controller = apptest::makeController();
    m_controller->setPledgeAccepted(true);
    // Takes the place of the real power call, so a case that reaches "Shutdown" adds a number to a
    // list and the computer stays on.
    m_controller->setPowerRunner([this](int action) { m_powerCalls << action; });
    // Shortens the countdown itself; the signal still announces 8, as
    // secondTriggerReplacesTheFirst checks.
    m_controller->setPostActionInterval(100);
    // 24 * 3600 * 1000 is 86,400,000, which still fits an int; a timer tick during a case would
    // break the counts of signals.
    m_controller->setSchedulerInterval(24 * 3600 * 1000); // the cases tick by hand
    m_controller->setScheduleClock([this] { return m_now; });
}

void ScheduleTest::init()
{
    apptest::clearState();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_powerCalls.clear();
    m_now = QDateTime(QDate(2026, 3, 4), QTime(12, 0)); // a Wednesday
    makeController();
}

void ScheduleTest::cleanup()
{
    // There is no controller if init stopped at its check of the folder.
    if (m_controller) {
        // Switched off before the stop, so that the places freed by stopped tasks are not given to
        // waiting ones.
        QSettings().setValue(QStringLiteral("queue/queueActive"), false);
        m_controller->stopAll();
    }
    // The controller goes before the folder, because its downloads write there.
    m_controller.reset();
    m_dir.reset();
}

// Writes a database row without loading the task into the engine; a queue pass has to pick it up.
// Among waiting tasks the lower order is meant to go first.
void ScheduleTest::storeQueued(qint64 id, int order, const QByteArray &path)
{
    tasktest::NewTask fields;
    fields.id = id;
    fields.status = DownloadTask::Queued;
    fields.queueId = 1;
    fields.queueOrder = order;
    fields.url = m_server.url(path).toString();
    fields.folder = m_dir->path();
    tasktest::store(m_controller.get(), fields);
}

int ScheduleTest::status(qint64 id) const
{
    // The live task comes first, since the engine's state is the current one; the stored row
    // answers for tasks that were never loaded.
    if (const DownloadTask *task = m_controller->engine()->taskById(id))
        return task->status;
    const auto row = tasktest::stored(m_controller.get(), id);
    return row ? row->status : -1;
}

void ScheduleTest::noActionStartsNothing()
{
    QSignalSpy pending(m_controller.get(), &AppController::postActionPending);
    m_controller->triggerPostQueueAction(); // "engine/postQueueAction" 0
    m_controller->triggerQueuePostAction(0);
    // The power actions end at 3, so 4 starts no countdown, just like 0.
    m_controller->triggerQueuePostAction(4);
    QCOMPARE(pending.count(), 0);
    QVERIFY(!m_controller->postActionPendingNow());
}

void ScheduleTest::secondTriggerReplacesTheFirst()
{
    m_controller->setPostQueueAction(1);
    QSignalSpy pending(m_controller.get(), &AppController::postActionPending);
    QSignalSpy cancelled(m_controller.get(), &AppController::postActionCancelled);
    m_controller->triggerPostQueueAction();
    // The global action and the queue's share one countdown: this call cancels the pending
    // shutdown and announces hibernate in its place.
    m_controller->triggerQueuePostAction(3);
    // Both signals come during the calls, so they can be counted without waiting.
    QCOMPARE(cancelled.count(), 1);
    QCOMPARE(pending.count(), 2);
    QCOMPARE(pending.at(0), (QVariantList{QStringLiteral("shutdown"), 8}));
    QCOMPARE(pending.at(1), (QVariantList{QStringLiteral("hibernate"), 8}));
    QTRY_COMPARE_WITH_TIMEOUT(m_powerCalls, QList<int>{3}, testutil::kEventTimeoutMs);
    QTest::qWait(300); // the cancelled one never runs
    QCOMPARE(m_powerCalls, QList<int>{3});
    // Still 1: a countdown that runs to its end does not report a cancel.
    QCOMPARE(cancelled.count(), 1);
}

void ScheduleTest::cancelStopsTheCountdown()
{
    QSignalSpy cancelled(m_controller.get(), &AppController::postActionCancelled);
    m_controller->cancelPostQueueAction(); // none pending: nothing
    QCOMPARE(cancelled.count(), 0);
    m_controller->triggerQueuePostAction(2);
    m_controller->cancelPostQueueAction();
    QCOMPARE(cancelled.count(), 1);
    // Three times the interval set in makeController, long enough for a countdown that was still
    // alive to show itself.
    QTest::qWait(300); // the cancelled countdown never ends in a call
    QVERIFY(m_powerCalls.isEmpty());
}

void ScheduleTest::unfinishedTaskDropsTheAction_data()
{
    // A task taken in during the countdown. Running anywhere (a queue, HOME, a torrent) keeps
    // the computer on; Queued only in the switched-on queue.
    QTest::addColumn<int>("liveStatus");
    // QTest checks the type of each value against its column at run time, hence the int() and
    // qint64() around the row values.
    QTest::addColumn<qint64>("queueId");
    QTest::addColumn<bool>("torrent");
    QTest::addColumn<bool>("queueOn");
    // True when the power call still happens, false when the task makes the countdown end in a
    // cancel.
    QTest::addColumn<bool>("runs");
    QTest::newRow("queue task merging") << int(DownloadTask::Merging) << qint64(1) << false << false << false;
    QTest::newRow("queue task preparing") << int(DownloadTask::Preparing) << qint64(1) << false << false << false;
    // This row and the next differ in the switch alone: with the queue on, the waiting task will
    // still run and holds the action back; with it off, nothing will start it.
    QTest::newRow("queue task queued, queue on") << int(DownloadTask::Queued) << qint64(1) << false << true << false;
    QTest::newRow("queue task queued, queue off") << int(DownloadTask::Queued) << qint64(1) << false << false << true;
    // Paused and failed tasks do not hold the action back, even in a switched-on queue, because
    // they are not about to run.
    QTest::newRow("queue task paused") << int(DownloadTask::Paused) << qint64(1) << false << true << true;
    QTest::newRow("queue task failed") << int(DownloadTask::Failed) << qint64(1) << false << true << true;
    QTest::newRow("direct download reconnecting") << int(DownloadTask::Reconnecting) << qint64(0) << false << false << false;
    QTest::newRow("direct download resuming") << int(DownloadTask::Resuming) << qint64(0) << false << true << false;
    // A waiting task outside queue 1 does not count, whatever the switch says.
    QTest::newRow("direct download queued") << int(DownloadTask::Queued) << qint64(0) << false << true << true;
    QTest::newRow("torrent downloading") << int(DownloadTask::Downloading) << qint64(0) << true << false << false;
    QTest::newRow("torrent queued") << int(DownloadTask::Queued) << qint64(0) << true << true << true;
}

void ScheduleTest::unfinishedTaskDropsTheAction()
{
    QFETCH(int, liveStatus);
    QFETCH(qint64, queueId);
    QFETCH(bool, torrent);
    QFETCH(bool, queueOn);
    QFETCH(bool, runs);
    // Switched on without a pass: a pass would only start the waiting task, which then runs.
    QSettings().setValue(QStringLiteral("queue/queueActive"), queueOn);
    m_controller->setPostQueueAction(2);
    QSignalSpy cancelled(m_controller.get(), &AppController::postActionCancelled);
    m_controller->triggerPostQueueAction();
    // The queue's shutdown (1) replaces the global sleep (2); the different numbers show later
    // which of the two ran.
    m_controller->triggerQueuePostAction(1, 1);
    QCOMPARE(cancelled.count(), 1); // the global one, replaced
    tasktest::NewTask fields;
    fields.id = 9;
    fields.status = liveStatus;
    fields.queueId = queueId;
    fields.url = m_server.url(QByteArrayLiteral("/slow.bin")).toString();
    fields.folder = m_dir->path();
    // Added after the countdown has begun, so the tasks have to be checked at its end and not just
    // at the trigger.
    DownloadTask *task = tasktest::live(m_controller.get(), fields);
    QVERIFY(task);
    task->isTorrent = torrent; // its state in memory is all the check reads
    if (runs) {
        QTRY_COMPARE_WITH_TIMEOUT(m_powerCalls, QList<int>{1}, testutil::kEventTimeoutMs);
        QCOMPARE(cancelled.count(), 1);
    } else {
        // The first cancel was the replacement above, the second is the action dropped at the end
        // of its countdown.
        QTRY_COMPARE_WITH_TIMEOUT(cancelled.count(), 2, testutil::kEventTimeoutMs);
        QVERIFY(m_powerCalls.isEmpty());
    }
    // The global action looks at the tasks the same way.
    m_controller->triggerPostQueueAction();
    if (runs) {
        // The earlier shutdown is still in the list, so the global action makes it two entries,
        // with sleep last.
        QTRY_COMPARE_WITH_TIMEOUT(m_powerCalls.size(), 2, testutil::kEventTimeoutMs);
        QCOMPARE(m_powerCalls.last(), 2);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(cancelled.count(), 3, testutil::kEventTimeoutMs);
        QVERIFY(m_powerCalls.isEmpty());
    }
}

void ScheduleTest::settingsClampAndFold()
{
    QSignalSpy changed(m_controller.get(), &AppController::postQueueActionChanged);
    m_controller->setPostQueueAction(1);
    // Values are clamped to 0..2: 7 becomes 2 and -1 becomes 0. The last call sets 0 over 0 and is
    // silent, which leaves three signals for four calls.
    m_controller->setPostQueueAction(7);
    QCOMPARE(m_controller->postQueueAction(), 2);
    m_controller->setPostQueueAction(-1);
    QCOMPARE(m_controller->postQueueAction(), 0);
    m_controller->setPostQueueAction(0);
    QCOMPARE(changed.count(), 3);

    QSignalSpy queueChanged(m_controller.get(), &AppController::queuePostActionChanged);
    m_controller->setQueuePostAction(4);
    QCOMPARE(m_controller->queuePostAction(), 4);
    // The choice 4 is not stored as a power action: "postAction" stays 0 while the getter still
    // answers 4.
    QCOMPARE(m_controller->database()->getQueueSettings(1).value(QStringLiteral("postAction")).toInt(), 0);
    m_controller->setQueuePostAction(3);
    QCOMPARE(m_controller->queuePostAction(), 3);
    // Picking a power action must leave the close flag off, or the two stored values would
    // disagree about the choice.
    QVERIFY(!m_controller->database()->getQueueSettings(1).value(QStringLiteral("closeApp")).toBool());
    QCOMPARE(queueChanged.count(), 2);
}

void ScheduleTest::finishedQueueCountsDown()
{
    // The last task of queue 1 completes: the queue's action is announced and runs.
    m_controller->setQueuePostAction(2);
    storeQueued(1, 0, QByteArrayLiteral("/fast.bin"));
    QSignalSpy pending(m_controller.get(), &AppController::postActionPending);
    m_controller->startQueue(0);
    // The countdown is announced once the download has really finished, so this waits for the
    // engine and the server.
    QTRY_COMPARE_WITH_TIMEOUT(pending.count(), 1, testutil::kEventTimeoutMs);
    QCOMPARE(pending.at(0).at(0).toString(), QStringLiteral("sleep"));
    QTRY_COMPARE_WITH_TIMEOUT(m_powerCalls, QList<int>{2}, testutil::kEventTimeoutMs);
}

void ScheduleTest::directDownloadAtTheEndKeepsThePowerOn()
{
    // The queue's last task finishes and its "Shutdown" counts down; meanwhile the user starts
    // a direct download. At the end of the countdown it runs: the computer stays on.
    m_controller->setQueuePostAction(1);
    // Ten times the usual interval, which leaves the direct download time to be under way when the
    // countdown ends.
    m_controller->setPostActionInterval(1000);
    storeQueued(1, 0, QByteArrayLiteral("/fast.bin"));
    qint64 direct = -1;
    QObject watch; // the connection ends with the case
    // Connected before the spy below. Slots run in the order of connection, so once the spy has
    // counted the signal, the direct download has been added and its id is set.
    connect(m_controller.get(), &AppController::postActionPending, &watch, [&] {
        direct = m_controller->addDownload(m_server.url(QByteArrayLiteral("/slow.bin")).toString(),
                                           QStringLiteral("direct.bin"), m_dir->path());
    });
    QSignalSpy pending(m_controller.get(), &AppController::postActionPending);
    QSignalSpy cancelled(m_controller.get(), &AppController::postActionCancelled);
    m_controller->startQueue(0);
    QTRY_COMPARE_WITH_TIMEOUT(pending.count(), 1, testutil::kEventTimeoutMs);
    QCOMPARE(pending.at(0).at(0).toString(), QStringLiteral("shutdown"));
    QVERIFY(direct >= 1);
    QTRY_COMPARE_WITH_TIMEOUT(cancelled.count(), 1, testutil::kEventTimeoutMs);
    QVERIFY(m_powerCalls.isEmpty());
    // The cancel has to come from a task that is still running, not from one that had already
    // ended.
    QVERIFY(DownloadTask::isRunningStatus(status(direct)));
    QCOMPARE(m_controller->engine()->taskById(direct)->queueId, 0);
}

void ScheduleTest::dailyStartOncePerMinute()
{
    m_controller->setScheduleEnabled(true);
    m_controller->setScheduleTime(QStringLiteral("20:00"));
    QSignalSpy active(m_controller.get(), &AppController::queueActiveChanged);
    // One second early: the start must not fire ahead of its minute.
    m_now = QDateTime(QDate(2026, 3, 4), QTime(19, 59, 59));
    m_controller->onSchedulerTick();
    QCOMPARE(active.count(), 0);
    m_now = QDateTime(QDate(2026, 3, 4), QTime(20, 0, 0));
    m_controller->onSchedulerTick();
    QCOMPARE(active.count(), 1);
    QVERIFY(m_controller->queueActive());
    // Still within 20:00, the minute already recorded as run, so this tick adds nothing.
    m_now = QDateTime(QDate(2026, 3, 4), QTime(20, 0, 30));
    m_controller->onSchedulerTick();
    QCOMPARE(active.count(), 1);
    m_now = QDateTime(QDate(2026, 3, 5), QTime(20, 0, 1));
    m_controller->onSchedulerTick();
    // The queue was not reported off since the first start, so a new day's start is announced even
    // though it is already on.
    QCOMPARE(active.count(), 2);
    // The stamp holds day and minute without seconds: 20:00:01 is stored as 20:00. That is what
    // makes a second tick in the minute a repeat.
    QCOMPARE(QSettings().value(QStringLiteral("schedule/lastRun")).toString(), QStringLiteral("2026-03-05 20:00"));
}

void ScheduleTest::timeTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("fires");
    // The hour may have one digit but the minute needs two, so "7:05" fires and "7:5" does not.
    QTest::newRow("one-digit hour") << QStringLiteral("7:05") << true;
    QTest::newRow("two-digit hour") << QStringLiteral("07:05") << true;
    QTest::newRow("one-digit minute") << QStringLiteral("7:5") << false;
    QTest::newRow("other minute") << QStringLiteral("07:06") << false;
    QTest::newRow("not a time") << QStringLiteral("soon") << false;
}

void ScheduleTest::timeTexts()
{
    QFETCH(QString, text);
    QFETCH(bool, fires);
    m_controller->setScheduleEnabled(true);
    m_controller->setScheduleTime(text);
    QSignalSpy active(m_controller.get(), &AppController::queueActiveChanged);
    // Ten seconds into 7:05, so a match depends on hour and minute and not on the second.
    m_now = QDateTime(QDate(2026, 3, 4), QTime(7, 5, 10));
    m_controller->onSchedulerTick();
    QCOMPARE(active.count(), fires ? 1 : 0);
}

void ScheduleTest::days_data()
{
    QTest::addColumn<QString>("days");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<bool>("fires");
    const QDate monday(2026, 3, 2);
    const QDate wednesday(2026, 3, 4);
    const QDate friday(2026, 3, 6);
    QTest::newRow("bare comma, Wednesday") << QStringLiteral("Mon,Wed") << wednesday << true;
    QTest::newRow("bare comma, Friday") << QStringLiteral("Mon,Wed") << friday << false;
    // The names are taken between the commas as they stand: "Mon, Wed" yields "Mon" and " Wed",
    // and the leading space keeps Wednesday from matching. Monday still does.
    QTest::newRow("space after comma, Wednesday") << QStringLiteral("Mon, Wed") << wednesday << false;
    QTest::newRow("space after comma, Monday") << QStringLiteral("Mon, Wed") << monday << true;
    QTest::newRow("empty: every day") << QString() << friday << true;
    QTest::newRow("blank: every day") << QStringLiteral("  ") << friday << true;
    // Day names are compared with their case.
    QTest::newRow("lower case") << QStringLiteral("wed") << wednesday << false;
}

void ScheduleTest::days()
{
    QFETCH(QString, days);
    QFETCH(QDate, date);
    QFETCH(bool, fires);
    m_controller->setScheduleEnabled(true);
    m_controller->setScheduleDays(days);
    QSignalSpy active(m_controller.get(), &AppController::queueActiveChanged);
    // No start time is set in this case, so the tick relies on 20:00 being the default.
    m_now = QDateTime(date, QTime(20, 0));
    m_controller->onSchedulerTick();
    QCOMPARE(active.count(), fires ? 1 : 0);
}

void ScheduleTest::restartInTheSameMinute()
{
    m_controller->setScheduleEnabled(true);
    m_now = QDateTime(QDate(2026, 3, 4), QTime(20, 0, 2));
    m_controller->onSchedulerTick();
    QVERIFY(m_controller->queueActive());
    // Switched off by hand, so that an active queue at the end could only come from a second
    // start.
    m_controller->setQueueActive(false);
    // Destroyed before the new one is made; assigning straight over it would keep two controllers
    // alive on the same data for a moment.
    m_controller.reset();
    makeController();
    m_now = QDateTime(QDate(2026, 3, 4), QTime(20, 0, 40));
    m_controller->onSchedulerTick();
    // The minute of the last run is kept in the settings, so the new controller knows that 20:00
    // is done although 38 seconds later it is still that minute.
    QVERIFY(!m_controller->queueActive());
}

void ScheduleTest::dailyStopThenStart()
{
    storeQueued(1, 0);
    storeQueued(2, 1);
    // One place at a time: the first task takes it and the second has to stay waiting.
    QSettings().setValue(QStringLiteral("queue/maxSimultaneousDownloads"), 1);
    m_controller->setQueueActive(true);
    QTRY_VERIFY_WITH_TIMEOUT(DownloadTask::isRunningStatus(status(1)), testutil::kEventTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(status(1), int(DownloadTask::Downloading), testutil::kEventTimeoutMs);

    m_controller->setScheduleStopEnabled(true);
    m_controller->setScheduleEnabled(true);
    // Created once the first task is downloading, so its earlier state changes are not in the
    // count.
    QSignalSpy states(m_controller->engine(), &DownloadEngine::taskStateChanged);
    // Neither time is set in this case: the stop relies on a default of 23:00 and the next day's
    // start on 20:00.
    m_now = QDateTime(QDate(2026, 3, 4), QTime(23, 0, 1));
    m_controller->onSchedulerTick();
    QVERIFY(!m_controller->queueActive());
    QCOMPARE(status(1), int(DownloadTask::Paused));
    // The stopped run reports its end (a second state change): a day later it is long over.
    const auto reportsOfFirst = [&states] {
        int count = 0;
        // The first argument is the task id, and each match adds 1. Going through as_const keeps
        // the loop from detaching the spy's list.
        for (const QList<QVariant> &report : std::as_const(states))
            count += report.at(0).toLongLong() == 1;
        return count;
    };
    QTRY_VERIFY_WITH_TIMEOUT(reportsOfFirst() >= 2, testutil::kEventTimeoutMs);
    // The stored waiting task does not start on the next ticks.
    m_now = m_now.addSecs(1);
    m_controller->onSchedulerTick();
    m_controller->onSchedulerTick();
    QCOMPARE(status(2), int(DownloadTask::Queued));
    // Not loaded into the engine at all: its Queued status comes from the stored row.
    QVERIFY(!m_controller->engine()->taskById(2));

    // The next day's start resumes what the stop paused.
    m_now = QDateTime(QDate(2026, 3, 5), QTime(20, 0, 1));
    m_controller->onSchedulerTick();
    QVERIFY(m_controller->queueActive());
    QTRY_VERIFY_WITH_TIMEOUT(DownloadTask::isRunningStatus(status(1)), testutil::kEventTimeoutMs);
    // The resumed first task has the single place again, so the second goes on waiting.
    QCOMPARE(status(2), int(DownloadTask::Queued));
}

void ScheduleTest::schedulesRecords()
{
    QVariantMap record;
    record.insert(QStringLiteral("name"), QStringLiteral("Nightly"));
    record.insert(QStringLiteral("action"), QStringLiteral("Start Downloads"));
    record.insert(QStringLiteral("triggerType"), QStringLiteral("daily"));
    record.insert(QStringLiteral("triggerTime"), QStringLiteral("02:00"));
    record.insert(QStringLiteral("triggerDays"), QStringLiteral("Mon,Tue"));
    // Stored as disabled to show that the copy does not take this over: a duplicate comes out
    // enabled.
    record.insert(QStringLiteral("enabled"), false);
    m_controller->createSchedule(record);
    const QVariantList before = m_controller->loadSchedules();
    QCOMPARE(before.size(), 1);
    const int id = before.at(0).toMap().value(QStringLiteral("id")).toInt();
    QSignalSpy changed(m_controller.get(), &AppController::tasksChanged);
    m_controller->duplicateSchedule(id);
    m_controller->duplicateSchedule(9999); // unknown: nothing
    // One signal for two calls, as the unknown id changes nothing.
    QCOMPARE(changed.count(), 1);
    const QVariantList after = m_controller->loadSchedules();
    QCOMPARE(after.size(), 2);
    const QVariantMap copy = after.at(1).toMap();
    QCOMPARE(copy.value(QStringLiteral("name")).toString(), QStringLiteral("Nightly (Copy)"));
    QVERIFY(copy.value(QStringLiteral("enabled")).toBool());
    m_controller->executeSchedulerAction(QStringLiteral("Shutdown PC"));
    m_controller->executeSchedulerAction(QStringLiteral("Sleep PC"));
    // The action text is matched with its case, so this spelling makes no call.
    m_controller->executeSchedulerAction(QStringLiteral("shutdown pc"));
    // Checked straight after the calls: a scheduled power action goes to the runner at once,
    // without a countdown.
    QCOMPARE(m_powerCalls, (QList<int>{1, 2}));
}

QTEST_MAIN(ScheduleTest)
#include "tst_schedule.moc"
