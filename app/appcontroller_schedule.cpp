// AppController: the post-queue power actions (an 8 s countdown the user can cancel, then the
// login manager's power-off or suspend) and the daily schedule (a 1 s tick that keeps the queue
// going and carries out the daily start and stop), plus the stored schedules' records.

#include "appcontroller.h"

#include "database.h"
#include "downloadengine.h"
#include "downloadtask.h"
#include "power.h"
#include "scheduler.h"
#include "taskcommands.h"

#include <QDBusConnection>
#include <QDebug>
#include <QSettings>
#include <QTimer>

namespace {

// A one-second timer and a countdown drive this code. Each tick lets the download and torrent
// queues move on, then compares one clock reading with the daily start and stop times. The
// post-queue triggers only start the countdown; when it falls due, the state of the downloads is
// checked, and only then does the replaceable power runner get the action. Daily times live in the
// settings store, while the queue's post action and the schedule records live in the database.
// createScheduler() has to run first, because the triggers and interval setters use the countdown
// and timer without a null check.
constexpr int kSchedulerIntervalMs = 1000;

// These strings name values already saved on users' machines, so changing one makes its setting
// fall back to the default. The two last-run keys are not read here: scheduleDue() receives them,
// one for the start and one for the stop.
const QString scheduleEnabledKey = QStringLiteral("schedule/enabled");
const QString scheduleTimeKey = QStringLiteral("schedule/time");
const QString scheduleDaysKey = QStringLiteral("schedule/days");
const QString scheduleStopEnabledKey = QStringLiteral("schedule/stopEnabled");
const QString scheduleStopTimeKey = QStringLiteral("schedule/stopTime");
const QString scheduleLastRunKey = QStringLiteral("schedule/lastRun");
const QString scheduleStopLastRunKey = QStringLiteral("schedule/stopLastRun");

// Takes an int because that is what the runner's callers pass, and casts it back to the enum.
// Sleep and Hibernate share the suspend call; None, or a number outside the enum, does nothing.
void runOnSystemBus(int action)
{
    switch (orchestration::PowerAction(action)) {
    case orchestration::PowerAction::Shutdown:
        platform::powerOff(QDBusConnection::systemBus());
        break;
    case orchestration::PowerAction::Sleep:
    case orchestration::PowerAction::Hibernate:
        platform::suspend(QDBusConnection::systemBus());
        break;
    case orchestration::PowerAction::None:
        break;
    }
}

} // namespace

// Installs the real bus runner and the real clock before the timer starts, so a tick or a due
// countdown finds both callable. The countdown and the timer are children of the controller and
// are deleted with it.
void AppController::createScheduler()
{
    m_powerRunner = runOnSystemBus;
    m_scheduleClock = [] { return QDateTime::currentDateTime(); };
    m_postCountdown = new orchestration::PostActionCountdown(this);
    connect(m_postCountdown, &orchestration::PostActionCountdown::pending, this, &AppController::postActionPending);
    connect(m_postCountdown, &orchestration::PostActionCountdown::cancelled, this,
            &AppController::postActionCancelled);
    // Only the due signal needs a lambda, since runPostQueueAction() takes the action as an int.
    // The other two are passed straight on as the controller's own signals.
    connect(m_postCountdown, &orchestration::PostActionCountdown::due, this,
            [this](orchestration::PowerAction action, qint64 queueId) { runPostQueueAction(int(action), queueId); });
    m_schedulerTimer = new QTimer(this);
    m_schedulerTimer->setInterval(kSchedulerIntervalMs);
    connect(m_schedulerTimer, &QTimer::timeout, this, &AppController::onSchedulerTick);
    m_schedulerTimer->start();
}

void AppController::setPowerRunner(PowerRunner runner)
{
    // An empty runner restores the bus version, so m_powerRunner stays callable and its callers
    // need no check.
    m_powerRunner = runner ? std::move(runner) : PowerRunner(runOnSystemBus);
}

void AppController::setScheduleClock(std::function<QDateTime()> clock)
{
    // An empty clock puts the system time back, for the same reason: the tick calls it unchecked.
    m_scheduleClock = clock ? std::move(clock) : std::function<QDateTime()>([] { return QDateTime::currentDateTime(); });
}

void AppController::setPostActionInterval(int ms)
{
    m_postCountdown->setInterval(ms);
}

void AppController::setSchedulerInterval(int ms)
{
    // The timer is already running, and QTimer restarts an active timer with the new interval, so
    // the change applies at once.
    m_schedulerTimer->setInterval(ms);
}

void AppController::triggerPostQueueAction()
{
    const int action = postQueueAction();
    // The global action knows only 1 and 2; 0 or a stray stored number starts nothing. The queue
    // id -1 marks the action as belonging to no single queue, which runPostQueueAction() logs as
    // "(all downloads)".
    if (action == 1 || action == 2)
        m_postCountdown->start(orchestration::PowerAction(action), -1);
}

void AppController::triggerQueuePostAction(int action, qint64 queueId)
{
    // A queue may also ask for 3, which the global action does not offer. The 4 that
    // queuePostAction() returns for closing the application is no power action and starts no
    // countdown here.
    if (action >= 1 && action <= 3)
        m_postCountdown->start(orchestration::PowerAction(action), queueId);
}

void AppController::cancelPostQueueAction()
{
    m_postCountdown->cancel();
}

bool AppController::postActionPendingNow() const
{
    // Answers false while there is no countdown object, so it may be asked before
    // createScheduler().
    return m_postCountdown && m_postCountdown->isPending();
}

// The last gate before the power runner, reached when the countdown runs out, so the downloads'
// state at that moment decides and not the state when the action was announced. Note that `holds`
// being true means the action may run. Without an engine there is nothing to wait for and it goes
// ahead.
void AppController::runPostQueueAction(int action, qint64 queueId)
{
    // Whichever queue's end (or the global action) announced it, a download running anywhere
    // (added during the countdown, a merge still running, a torrent) or a task waiting in the
    // switched-on queue keeps the computer on.
    const bool holds = !m_engine || orchestration::powerActionMayRun(*m_engine, m_database, queueActive());
    const QString word = orchestration::powerActionWord(orchestration::PowerAction(action));
    const QString origin = queueId < 0 ? QStringLiteral("(all downloads)") : QStringLiteral("(queue %1)").arg(queueId);
    if (!holds) {
        qInfo().noquote() << "[AppController] Post-queue action" << word << origin
                          << "dropped: a download runs or the queue still waits";
        // A dropped action sends the same signal as a user's cancel, so whoever shows the pending
        // action learns that it has ended.
        emit postActionCancelled();
        return;
    }
    qInfo().noquote() << "[AppController] Running the post-queue action" << word << origin;
    m_powerRunner(action);
}

// Folds two fields of queue record 1 into one number. closeApp wins: with closeApp true and
// postAction 2 the result is 4. Without a database or a record the result is 0.
int AppController::queuePostAction() const
{
    if (!m_database)
        return 0;
    const QVariantMap record = m_database->getQueueSettings(1);
    if (record.isEmpty())
        return 0;
    if (record.value(QStringLiteral("closeApp")).toBool())
        return 4;
    return record.value(QStringLiteral("postAction")).toInt();
}

void AppController::setQueuePostAction(int value)
{
    if (!m_database)
        return;
    // Starts from the stored record, so the queue's other fields are handed back to saveQueue()
    // along with the two changed here.
    QVariantMap record = m_database->getQueueSettings(1);
    // With no record yet, a complete set of defaults is built, with both daily times switched off,
    // so that choosing a post action alone does not switch on a timed start or stop.
    if (record.isEmpty()) {
        record.insert(QStringLiteral("name"), QStringLiteral("Main download queue"));
        record.insert(QStringLiteral("isSync"), false);
        record.insert(QStringLiteral("startTime"), QStringLiteral("20:00"));
        record.insert(QStringLiteral("startEnabled"), false);
        record.insert(QStringLiteral("stopTime"), QStringLiteral("22:00"));
        record.insert(QStringLiteral("stopEnabled"), false);
        record.insert(QStringLiteral("days"), QStringLiteral("Sun,Mon,Tue,Wed,Thu,Fri,Sat"));
        record.insert(QStringLiteral("retries"), 5);
    }
    // The reverse of queuePostAction(): 4 is stored as closeApp true and postAction 0, while 2
    // becomes closeApp false and postAction 2. Both fields are written each time, so an earlier
    // choice cannot linger in the other one.
    record.insert(QStringLiteral("closeApp"), value == 4);
    record.insert(QStringLiteral("postAction"), value == 4 ? 0 : value);
    m_database->saveQueue(1, record);
    emit queuePostActionChanged();
}

bool AppController::scheduleEnabled() const
{
    return setting(scheduleEnabledKey, false).toBool();
}

void AppController::setScheduleEnabled(bool enabled)
{
    QSettings().setValue(scheduleEnabledKey, enabled);
    emit scheduleChanged();
}

QString AppController::scheduleTime() const
{
    // The fallback is only returned, not stored; the key appears once setScheduleTime() has been
    // called.
    return setting(scheduleTimeKey, QStringLiteral("20:00")).toString();
}

void AppController::setScheduleTime(const QString &time)
{
    QSettings().setValue(scheduleTimeKey, time);
    emit scheduleChanged();
}

QString AppController::scheduleDays() const
{
    return setting(scheduleDaysKey, QString()).toString();
}

void AppController::setScheduleDays(const QString &days)
{
    QSettings().setValue(scheduleDaysKey, days);
    emit scheduleChanged();
}

bool AppController::scheduleStopEnabled() const
{
    return setting(scheduleStopEnabledKey, false).toBool();
}

void AppController::setScheduleStopEnabled(bool enabled)
{
    QSettings().setValue(scheduleStopEnabledKey, enabled);
    emit scheduleChanged();
}

QString AppController::scheduleStopTime() const
{
    return setting(scheduleStopTimeKey, QStringLiteral("23:00")).toString();
}

void AppController::setScheduleStopTime(const QString &time)
{
    QSettings().setValue(scheduleStopTimeKey, time);
    emit scheduleChanged();
}

// The start is handled before the stop, so if both fall due on the same tick the stop has the last
// word. Each enabled flag is tested first, which means scheduleDue() is not even asked about an
// event that is switched off.
void AppController::onSchedulerTick()
{
    processQueue();
    processTorrentQueue();

    // Read once, so that both checks judge the same moment even if the second changes between
    // them.
    const QDateTime now = m_scheduleClock();
    if (scheduleEnabled() && orchestration::scheduleDue(scheduleTime(), scheduleLastRunKey, now)) {
        startQueue(0);
        requeueTorrentsForDailyStart();
    }
    if (scheduleStopEnabled() && orchestration::scheduleDue(scheduleStopTime(), scheduleStopLastRunKey, now)) {
        // The queue goes off first (its running tasks remembered), or the next pass would start
        // its waiting tasks again a second later.
        setQueueActive(false);
        executeSchedulerAction(QStringLiteral("Pause Downloads"));
    }
}

// The action is chosen by its exact English text, so these strings must match what callers pass
// and must not be translated. A text that matches no branch is logged and otherwise ignored.
void AppController::executeSchedulerAction(const QString &action)
{
    qDebug().noquote() << "[Scheduler] Executing Rebuilt Action:" << action;
    if (action == QLatin1String("Start Downloads") || action == QLatin1String("Resume Downloads")) {
        if (!m_engine)
            return;
        // The ids are gathered before anything is resumed, so the loop over the engine's live
        // tasks is finished by the time resumeTask() changes them. Failed tasks are picked up
        // along with paused ones.
        QList<qint64> ids;
        for (const DownloadTask *task : m_engine->liveTasks()) {
            if (task->status == DownloadTask::Failed || task->status == DownloadTask::Paused)
                ids << task->id;
        }
        for (const qint64 id : std::as_const(ids))
            m_engine->resumeTask(id);
        emit tasksChanged();
    } else if (action == QLatin1String("Pause Downloads") || action == QLatin1String("Stop Downloads")) {
        if (!m_engine)
            return;
        // Queued tasks are paused as well as running ones; otherwise a waiting task could take the
        // place of one just paused.
        QList<qint64> ids;
        for (const DownloadTask *task : m_engine->liveTasks()) {
            if (task->status == DownloadTask::Queued || task->status == DownloadTask::Downloading)
                ids << task->id;
        }
        for (const qint64 id : std::as_const(ids))
            m_engine->pauseTask(id);
        emit tasksChanged();
    } else if (action == QLatin1String("Shutdown PC")) {
        // Goes directly to the runner: no countdown and no check for running downloads, unlike
        // runPostQueueAction().
        m_powerRunner(int(orchestration::PowerAction::Shutdown));
    } else if (action == QLatin1String("Sleep PC")) {
        m_powerRunner(int(orchestration::PowerAction::Sleep));
    } else if (action == QLatin1String("Exit Application")) {
        // Asks instead while task rows wait to be written.
        requestQuit();
    }
}

QVariantList AppController::loadSchedules()
{
    return m_database ? m_database->getSchedules() : QVariantList();
}

void AppController::saveSchedule(int id, const QVariantMap &settings)
{
    // Without a database nothing is saved, yet the signal below still goes out; creating, deleting
    // and toggling behave the same way.
    if (m_database)
        m_database->saveSchedule(id, settings);
    emit tasksChanged();
}

void AppController::createSchedule(const QVariantMap &settings)
{
    if (m_database)
        m_database->createSchedule(settings);
    emit tasksChanged();
}

void AppController::deleteSchedule(int id)
{
    if (m_database)
        m_database->deleteSchedule(id);
    emit tasksChanged();
}

void AppController::duplicateSchedule(int id)
{
    if (!m_database)
        return;
    // The copy is made from the stored record, and an empty one means there is nothing to copy, so
    // no signal is sent.
    QVariantMap record = m_database->getSchedule(id);
    if (record.isEmpty())
        return;
    // "Night" becomes "Night (Copy)", and a copy of that becomes "Night (Copy) (Copy)". The copy
    // starts enabled even when its source was switched off.
    record.insert(QStringLiteral("name"), record.value(QStringLiteral("name")).toString() + QStringLiteral(" (Copy)"));
    record.insert(QStringLiteral("enabled"), true);
    m_database->createSchedule(record);
    emit tasksChanged();
}

void AppController::toggleSchedule(int id, bool enabled)
{
    if (m_database)
        m_database->toggleSchedule(id, enabled);
    emit tasksChanged();
}
