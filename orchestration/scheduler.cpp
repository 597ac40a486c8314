/*
 * Decides when a daily time fires and runs the wait before a power action. scheduleDue can be
 * asked repeatedly: it compares the clock, then the day list, then a stamp kept in QSettings, and
 * writes the stamp only when every test has passed. PostActionCountdown holds at most one
 * single-shot timer; start announces and arms it, and cancel or the timeout clears it.
 */
#include "scheduler.h"

#include <QSettings>
#include <QStringList>
#include <QTime>
#include <QTimer>

namespace orchestration {

QString dayName(int isoWeekday)
{
    static const char *const names[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    // QDate::dayOfWeek gives 0 for an invalid date, which must not become index -1.
    if (isoWeekday < 1 || isoWeekday > 7)
        return QString();
    return QLatin1String(names[isoWeekday - 1]);
}

bool scheduleDue(const QString &timeText, const QString &stampKey, const QDateTime &now)
{
    // "H:mm" takes "7:05" and "07:05"; "HH:mm" would refuse the one-digit hour.
    const QTime time = QTime::fromString(timeText, QStringLiteral("H:mm"));
    if (!time.isValid())
        return false;
    if (now.time().hour() != time.hour() || now.time().minute() != time.minute())
        return false;
    QSettings settings;
    const QString days = settings.value(QStringLiteral("schedule/days"), QString()).toString().trimmed();
    if (!days.isEmpty()) {
        const QStringList parts = days.split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (!parts.contains(dayName(now.date().dayOfWeek())))
            return false;
    }
    const QString stamp = now.toString(QStringLiteral("yyyy-MM-dd hh:mm"));
    if (settings.value(stampKey).toString() == stamp)
        return false;
    // Calls at 07:05:10 and 07:05:40 share one stamp, so the first returns true and the second
    // false; the date in it lets the same time fire again the next day.
    settings.setValue(stampKey, stamp);
    return true;
}

QString powerActionWord(PowerAction action)
{
    switch (action) {
    case PowerAction::Shutdown:
        return QStringLiteral("shutdown");
    case PowerAction::Sleep:
        return QStringLiteral("sleep");
    case PowerAction::Hibernate:
        return QStringLiteral("hibernate");
    case PowerAction::None:
        break;
    }
    return QString();
}

PostActionCountdown::PostActionCountdown(QObject *parent) : QObject(parent) {}

void PostActionCountdown::start(PowerAction action, qint64 queueId)
{
    if (action == PowerAction::None)
        return;
    cancel();
    emit pending(powerActionWord(action), AnnouncedSeconds);
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    m_timer->setInterval(m_intervalMs);
    QTimer *timer = m_timer;
    connect(timer, &QTimer::timeout, this, [this, timer, action, queueId] {
        // A timer that was cancelled or replaced no longer matches and must not run its old
        // action.
        if (m_timer != timer)
            return;
        // Cleared before due is emitted, so a receiver sees nothing pending and can start another
        // countdown.
        m_timer = nullptr;
        timer->deleteLater();
        emit due(action, queueId);
    });
    m_timer->start();
}

void PostActionCountdown::cancel()
{
    if (!m_timer)
        return;
    m_timer->stop();
    m_timer->deleteLater();
    m_timer = nullptr;
    emit cancelled();
}

} // namespace orchestration
