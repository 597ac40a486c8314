#pragma once
// The daily schedule's clock test and the countdown of a post-queue power action. GUI thread.

#include <QDateTime>
#include <QObject>
#include <QString>

class QTimer;

namespace orchestration {

// "Mon" ... "Sun" for ISO weekdays 1 ... 7; empty otherwise.
QString dayName(int isoWeekday);

// A daily time is due: `timeText` ("H:mm", one or two hour digits) names the hour and minute
// of `now`, today is one of the days of "schedule/days" (comma-separated, parts not trimmed,
// empty means every day), and the minute stamp of `now` is not yet stored under `stampKey`;
// when due the stamp is stored, so each time fires once per minute.
bool scheduleDue(const QString &timeText, const QString &stampKey, const QDateTime &now);

// What a post-queue action does to the computer.
enum class PowerAction { None = 0, Shutdown = 1, Sleep = 2, Hibernate = 3 };

// The word the overlay shows: "shutdown", "sleep", "hibernate"; empty for None.
QString powerActionWord(PowerAction action);

// One pending post-queue action at a time: announced, then due after the interval unless
// cancelled or replaced (a newer one cancels the pending one first).
class PostActionCountdown : public QObject
{
    Q_OBJECT
public:
    static constexpr int DefaultIntervalMs = 8000;
    static constexpr int AnnouncedSeconds = 8;

    explicit PostActionCountdown(QObject *parent = nullptr);

    void setInterval(int ms) { m_intervalMs = ms; }
    // `queueId` is the queue whose end triggered it, or -1 for the global action.
    void start(PowerAction action, qint64 queueId);
    // Stops a pending countdown (announcing it); nothing when none is pending.
    void cancel();
    bool isPending() const { return m_timer != nullptr; }

signals:
    void pending(const QString &word, int countdownSeconds);
    void cancelled();
    void due(orchestration::PowerAction action, qint64 queueId);

private:
    QTimer *m_timer = nullptr;
    int m_intervalMs = DefaultIntervalMs;
};

} // namespace orchestration
