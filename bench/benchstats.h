#pragma once
// Small helpers the benchmark drivers share: a private home, a list of timings with its median
// and worst, the "name value" output line, milliseconds from a timer, the thread's CPU time, the
// process's resident memory, waits that run the event loop, the yardstick window and the GUI thread's longest block.

#include <QByteArray>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <QtGlobal>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace bench {

// Points HOME at `home` and drops the XDG overrides, before the application object exists, so
// a driver never reads or writes the user's own settings and downloads; runs as a headless test.
inline bool usePrivateHome(const QTemporaryDir &home)
{
    if (!home.isValid())
        return false;
    qputenv("HOME", home.path().toUtf8());
    for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        qunsetenv(name);
    qputenv("DM_HEADLESS_TEST", "1");
    return true;
}

struct Stats {
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    double median() const
    {
        if (values.empty())
            return 0;
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    double worst() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
};

inline void print(const char *name, double value)
{
    std::printf("%-40s %.3f\n", name, value);
    std::fflush(stdout);
}

inline double msSince(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// CPU time of the calling thread in milliseconds: on a busy machine it shows what a step
// costs apart from the time it waited for a core.
inline double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Resident memory of this process in MiB (0 when /proc cannot be read).
inline double rssMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // A /proc file has no size: read it whole.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// Runs the event loop until `done` (tested every 5 ms) or `timeoutMs`; false on time-out. A
// running event loop, not processEvents() from main(): objects released with deleteLater() (a
// list's delegates at every reset) are deleted only while one runs, as in the program.
inline bool spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start();
    deadline.start(timeoutMs);
    loop.exec();
    return done();
}

// Runs the event loop for `ms` milliseconds without polling (0: the events already pending).
inline void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The yardstick window's document: the main window's size, frameless, one dark Rectangle, and
// `inside` (more QML) after it.
inline QByteArray bareWindowQml(const QByteArray &inside = {})
{
    return QByteArrayLiteral("import QtQuick\n"
                             "Window {\n"
                             "    width: 1200\n"
                             "    height: 720\n"
                             "    flags: Qt.Window | Qt.FramelessWindowHint\n"
                             "    visible: true\n"
                             "    Rectangle { anchors.fill: parent; color: \"#16181d\" }\n")
        + inside + "}\n";
}

// The largest gap between two ticks of a 5 ms timer: how long the GUI thread was blocked.
class BlockWatch : public QObject
{
public:
    BlockWatch()
    {
        m_clock.start();
        auto *timer = new QTimer(this);
        timer->setInterval(5);
        timer->setTimerType(Qt::PreciseTimer);
        connect(timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last > 0)
                m_worst = std::max(m_worst, double(now - m_last) / 1e6);
            m_last = now;
        });
        timer->start();
    }
    double worst() const { return m_worst; }

private:
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    double m_worst = 0;
};

} // namespace bench
