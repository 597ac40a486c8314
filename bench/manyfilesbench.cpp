// tovaro-manyfiles-bench: many small downloads through the real program. Builds the program as
// main() does (controller, Main.qml, the browser port), hands it the links of a list file as
// the add-download window's Multiple Links hands a user's batch over (the controller's
// addDownloads, started at once), and waits until every task is Completed. Meanwhile a second
// thread asks the program's browser port for "/ping" every 20 ms: the longest answer is the
// longest block of the GUI thread as a browser sees it. bench/manyfiles.sh runs it beside aria2c; see README.md.
//
//   tovaro-manyfiles-bench --list FILE --folder DIR --port PORT [--batch N] [--gap MS] [--single]
//                          [--kill-after K --shown FILE] [--timeout S] [--no-window]
//   tovaro-manyfiles-bench --resume --shown FILE --port PORT [--timeout S] [--no-window]
//
// --batch N hands the links N at a time, one batch per event-loop turn --gap ms apart (default
// 0: all links in one batch). --single hands each link alone through addDownload, as single
// adds come in, instead of addDownloads. --kill-after K ends the process with SIGKILL as soon as K
// completions were shown (the controller's downloadCompleted), after writing "id<TAB>path" of
// each one shown to FILE. --resume starts the program again over the same state: it checks
// that every task of FILE is still Completed, then waits until every stored task is.
// --no-window leaves Main.qml out: what the controller, the engine and the store cost alone.
// Prints "name = value" lines: handed ms, added ms, done s, cpu s, write bytes, commits, synced
// commits, peak rss mib, start waited ms, window up ms and start worst gap ms (the window's
// start, waited out before the batch is handed over), ping worst ms, pings over 100 ms, pings over 200 ms, ping failures,
// event loop worst gap ms (and when it began), not completed; each ping over 200 ms and each gap
// of the event loop over 100 ms is told on standard error.

#include "appcontroller.h"
#include "apppaths.h"
#include "clipcontroller.h"
#include "database.h"
#include "downloadengine.h"
#include "downloadtask.h"
#include "startup.h"
#include "thememanager.h"

#include <QApplication>
#include <QStringList>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQmlIncubationController>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTextStream>
#include <QTimer>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A field of a /proc/self file ("write_bytes:", "VmHWM:").
qint64 procField(const char *file, const QByteArray &key)
{
    QFile f(QString::fromLatin1(file));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

void out(const char *name, double value)
{
    std::printf("%s = %.3f\n", name, value);
    std::fflush(stdout);
}

// Asks 127.0.0.1:port for "/ping" every 20 ms on a thread of its own and keeps the longest
// answer. A refused or failed request counts as an answer of its own duration.
class PortPinger
{
public:
    explicit PortPinger(quint16 port) : m_port(port)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~PortPinger() { stop(); }
    // Asks no more; the request under way still waits for its answer.
    void requestStop() { m_stop = true; }
    bool running() const { return !m_done; }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    double worstMs() const { return double(m_worstUs.load()) / 1000.0; }
    // Each answer over 200 ms: when it was asked (ms after the start), how long it took and
    // where it waited.
    QStringList slowPings() const
    {
        std::lock_guard lock(m_slowMutex);
        return m_slow;
    }
    int over100() const { return m_over100; }
    int over200() const { return m_over200; }
    int failures() const { return m_failures; }

private:
    void run()
    {
        QElapsedTimer since;
        since.start();
        while (!m_stop) {
            QElapsedTimer timer;
            timer.start();
            const qint64 askedMs = since.elapsed();
            const char *where = "answer";
            if (!ping(&where))
                ++m_failures;
            const qint64 us = timer.nsecsElapsed() / 1000;
            if (us > m_worstUs)
                m_worstUs = us;
            if (us > 100000)
                ++m_over100;
            if (us > 200000) {
                ++m_over200;
                std::lock_guard lock(m_slowMutex);
                m_slow << QStringLiteral("at %1 ms: %2 ms, %3").arg(askedMs).arg(double(us) / 1000.0).arg(QLatin1String(where));
            }
            ::usleep(20000);
        }
        m_done = true;
    }
    // `where` names the step that failed or, for an answer, "answer".
    bool ping(const char **where) const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(m_port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A port that never answers ends the request after 10 s (counted as a failure).
        const timeval limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        if (!ok)
            *where = "connect failed";
        static const char request[] = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: moz-extension://bench\r\nConnection: close\r\n\r\n";
        ok = ok && ::send(fd, request, sizeof request - 1, MSG_NOSIGNAL) == ssize_t(sizeof request - 1);
        if (!ok && std::strcmp(*where, "answer") == 0)
            *where = "send failed";
        char buffer[512];
        ssize_t got = 0;
        qint64 received = 0;
        while (ok && (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            received += got;
        if (ok && got < 0)
            *where = errno == EAGAIN || errno == EWOULDBLOCK ? (received > 0 ? "no end of the answer" : "no answer")
                                                             : "connection reset";
        else if (ok && received == 0)
            *where = "closed without an answer";
        ::close(fd);
        return ok && got == 0 && received > 0;
    }

    quint16 m_port;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_done{false};
    std::atomic<qint64> m_worstUs{0};
    std::atomic<int> m_over100{0};
    std::atomic<int> m_over200{0};
    std::atomic<int> m_failures{0};
    mutable std::mutex m_slowMutex;
    QStringList m_slow;
};

int usage()
{
    std::fprintf(stderr, "usage: tovaro-manyfiles-bench --list FILE --folder DIR --port PORT [--batch N] [--gap MS] [--single]\n"
                         "         [--kill-after K --shown FILE] [--timeout S]\n"
                         "       tovaro-manyfiles-bench --resume --shown FILE --port PORT [--timeout S]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QString listPath, folder, shownPath;
    int batch = 0, gapMs = 0, killAfter = 0, timeoutS = 3600;
    quint16 port = 0;
    bool resume = false, noWindow = false, single = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a = argv[i];
        auto next = [&]() -> QByteArray { return i + 1 < argc ? QByteArray(argv[++i]) : QByteArray(); };
        if (a == "--list")
            listPath = QString::fromLocal8Bit(next());
        else if (a == "--folder")
            folder = QString::fromLocal8Bit(next());
        else if (a == "--shown")
            shownPath = QString::fromLocal8Bit(next());
        else if (a == "--batch")
            batch = next().toInt();
        else if (a == "--gap")
            gapMs = next().toInt();
        else if (a == "--kill-after")
            killAfter = next().toInt();
        else if (a == "--timeout")
            timeoutS = next().toInt();
        else if (a == "--port")
            port = quint16(next().toUInt());
        else if (a == "--resume")
            resume = true;
        else if (a == "--no-window")
            noWindow = true;
        else if (a == "--single")
            single = true;
        else
            return usage();
    }
    if (port == 0 || (!resume && (listPath.isEmpty() || folder.isEmpty())) || (resume && shownPath.isEmpty())
        || (killAfter > 0 && shownPath.isEmpty()))
        return usage();
    qputenv("TOVARO_INTERCEPT_PORT", QByteArray::number(port));

    QStringList links;
    if (!resume) {
        QFile list(listPath);
        if (!list.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "tovaro-manyfiles-bench: cannot read %s\n", qPrintable(listPath));
            return 2;
        }
        for (const QByteArray &line : list.readAll().split('\n')) {
            if (!line.trimmed().isEmpty())
                links.append(QString::fromUtf8(line.trimmed()));
        }
    }

    tovaro::chooseRenderLoop();
    tovaro::returnLargeBlocksWhenFreed();
    QApplication app(argc, argv);
    tovaro::setApplicationNames();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    QQmlApplicationEngine qml;
    auto *theme = new ThemeManager(&app);
    auto *controller = new AppController(&app);
    auto *clipper = new ClipController(&app);
    tovaro::publishToQml(&qml, theme, controller, clipper);
    controller->performStartupCleanup();
    if (!controller->databaseOpened()) {
        std::fprintf(stderr, "tovaro-manyfiles-bench: no database\n");
        return 1;
    }
    if (noWindow) {
        // What the window would start: the downloads a restart interrupted.
        if (resume)
            QTimer::singleShot(0, controller, [controller] { controller->restorePreviousDownloads(); });
    } else {
        QObject::connect(
            &qml, &QQmlApplicationEngine::objectCreated, controller,
            [controller](QObject *object, const QUrl &) {
                if (object)
                    controller->afterQmlLoaded();
            },
            Qt::QueuedConnection);
        qml.load(QUrl(QStringLiteral("qrc:/qml/Main.qml")));
        if (qml.rootObjects().isEmpty())
            return 1;
    }
    // A user hands a batch to a window that is up. The start (the window's first frame, the pages
    // made after it) is waited out and told apart: the batch starts once the window has drawn,
    // nothing is being made in the background, and the event loop has turned at least every 50 ms
    // for 300 ms.
    double windowUpMs = 0, startWorstGapMs = 0, startWaitedMs = 0;
    if (auto *window = noWindow ? nullptr : qobject_cast<QQuickWindow *>(qml.rootObjects().constFirst())) {
        QElapsedTimer start;
        start.start();
        bool drawn = false;
        QObject::connect(window, &QQuickWindow::frameSwapped, &app, [&drawn] { drawn = true; });
        qint64 last = 0, calmSince = -1;
        while (start.elapsed() < 20000) {
            app.processEvents(QEventLoop::AllEvents, 10);
            const qint64 t = start.elapsed();
            startWorstGapMs = std::max(startWorstGapMs, double(t - last));
            const QQmlIncubationController *making = qml.incubationController();
            if (!drawn || t - last > 50 || (making && making->incubatingObjectCount() > 0))
                calmSince = -1;
            else if (calmSince < 0)
                calmSince = t;
            last = t;
            if (calmSince >= 0 && t - calmSince >= 300)
                break;
            if (drawn && windowUpMs == 0)
                windowUpMs = double(t);
        }
        startWaitedMs = double(start.elapsed());
    }

    Database *db = controller->database();
    DownloadEngine *engine = controller->engine();
    const double cpu0 = cpuSeconds();
    const qint64 written0 = procField("/proc/self/io", "write_bytes:");
    const quint64 commits0 = db->commitCount();
    const quint64 syncedCommits0 = db->syncedCommitCount();
    QElapsedTimer wall;
    wall.start();

    // Completions shown to the user, with their ids, as they happen.
    QFile shown(shownPath);
    int shownCount = 0;
    if (resume) {
        if (!shown.open(QIODevice::ReadOnly))
            return usage();
        int lost = 0, checked = 0;
        for (const QByteArray &line : shown.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split('\t');
            if (fields.size() < 2)
                continue;
            ++checked;
            std::unique_ptr<DownloadTask> task(db->loadTask(fields.at(0).toLongLong()));
            if (!task || task->status != DownloadTask::Completed) {
                ++lost;
                std::fprintf(stderr, "tovaro-manyfiles-bench: task %s was shown finished but is %s\n",
                             fields.at(0).constData(), task ? qPrintable(task->statusString()) : "gone");
            }
        }
        out("shown finished before the kill", checked);
        out("shown finished not completed after restart", lost);
    } else if (killAfter > 0) {
        if (!shown.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            return usage();
        QObject::connect(controller, &AppController::downloadCompleted, &app,
                         [&](qlonglong id, const QString &, const QString &fullPath) {
                             shown.write(QByteArray::number(id) + '\t' + fullPath.toUtf8() + '\n');
                             if (++shownCount >= killAfter)
                                 ::raise(SIGKILL);
                         });
    }

    PortPinger pinger(port);
    // The GUI thread's own view: the longest gap between two turns of a 10 ms timer, and when
    // it began (ms after the start).
    qint64 worstGapMs = 0, worstGapAtMs = 0, lastBeatMs = wall.elapsed();
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(10);
    QObject::connect(&heartbeat, &QTimer::timeout, &app, [&] {
        const qint64 t = wall.elapsed();
        if (t - lastBeatMs > 100)
            std::fprintf(stderr, "tovaro-manyfiles-bench: event loop gap at %lld ms: %lld ms\n", lastBeatMs,
                         t - lastBeatMs);
        if (t - lastBeatMs > worstGapMs) {
            worstGapMs = t - lastBeatMs;
            worstGapAtMs = lastBeatMs;
        }
        lastBeatMs = t;
    });
    heartbeat.start();
    QDir().mkpath(folder);
    int handed = 0;
    double handedMs = 0, addedMs = 0;
    int linksIn = 0;
    QObject::connect(controller, &AppController::linksAdded, &app, [&](int count, qlonglong, bool) {
        linksIn += count;
        if (linksIn >= links.size())
            addedMs = double(wall.nsecsElapsed()) / 1e6;
    });
    QTimer feeder;
    feeder.setInterval(gapMs);
    QObject::connect(&feeder, &QTimer::timeout, &app, [&] {
        // As Multiple Links hands a user's batch over: the links of a batch in one call, added by
        // the controller a slice at a time, straight into the direct list.
        const int end = batch > 0 ? std::min<int>(handed + batch, links.size()) : links.size();
        if (single) {
            // One by one, as single adds come in (the add window's Single Link, one each).
            for (; handed < end; ++handed)
                controller->addDownload(links.at(handed), QString(), folder, true);
            linksIn = int(handed);
            if (handed >= links.size())
                addedMs = double(wall.nsecsElapsed()) / 1e6;
        } else {
            controller->addDownloads(links.mid(handed, end - handed), folder, true, QString(), QString(), 0);
            handed = end;
        }
        if (handed >= links.size()) {
            feeder.stop();
            handedMs = double(wall.nsecsElapsed()) / 1e6;
        }
    });
    if (!links.isEmpty())
        feeder.start();

    // Done when every stored task is finished and the engine holds none.
    bool timedOut = false;
    QTimer poll;
    poll.setInterval(200);
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (handed < links.size() || controller->linksWaitingToBeAdded() > 0)
            return;
        if (wall.elapsed() > qint64(timeoutS) * 1000) {
            timedOut = true;
            app.quit();
            return;
        }
        const QList<qint64> active = db->loadActiveIds(0);
        if (active.isEmpty() && engine->liveTasks().isEmpty())
            app.quit();
        static qint64 lastReport = 0;
        if (wall.elapsed() - lastReport > 10000) {
            lastReport = wall.elapsed();
            std::fprintf(stderr, "tovaro-manyfiles-bench: %lld s, %lld unfinished, %lld live\n",
                         wall.elapsed() / 1000, qint64(active.size()), qint64(engine->liveTasks().size()));
            if (!active.isEmpty()) {
                std::unique_ptr<DownloadTask> task(db->loadTask(active.first()));
                if (task)
                    std::fprintf(stderr, "  e.g. task %lld: %s\n", active.first(), qPrintable(task->statusString()));
            }
        }
    });
    poll.start();
    app.exec();
    const double doneS = double(wall.nsecsElapsed()) / 1e9;
    // The request under way is answered by the program before it stops: one asked just as the
    // batch ended would otherwise wait for its 10 s limit.
    poll.stop();
    pinger.requestStop();
    while (pinger.running())
        app.processEvents(QEventLoop::AllEvents, 20);
    pinger.stop();

    int notCompleted = 0;
    const QList<qint64> unfinished = db->loadActiveIds(0);
    notCompleted += int(unfinished.size());
    for (qint64 id : db->loadCompletedIds(-1, 0)) {
        std::unique_ptr<DownloadTask> task(db->loadTask(id));
        if (!task || task->status != DownloadTask::Completed)
            ++notCompleted;
    }
    out("links handed", links.size());
    out("handed ms", handedMs);
    out("added ms", addedMs);
    out("done s", doneS);
    out("cpu s", cpuSeconds() - cpu0);
    out("write bytes", double(procField("/proc/self/io", "write_bytes:") - written0));
    out("commits", double(db->commitCount() - commits0));
    out("synced commits", double(db->syncedCommitCount() - syncedCommits0));
    out("peak rss mib", double(procField("/proc/self/status", "VmHWM:")) / 1024.0);
    out("start waited ms", startWaitedMs);
    out("window up ms", windowUpMs);
    out("start worst gap ms", startWorstGapMs);
    out("ping worst ms", pinger.worstMs());
    out("pings over 100 ms", pinger.over100());
    out("pings over 200 ms", pinger.over200());
    out("ping failures", pinger.failures());
    out("event loop worst gap ms", double(worstGapMs));
    out("event loop worst gap at ms", double(worstGapAtMs));
    for (const QString &slow : pinger.slowPings())
        std::fprintf(stderr, "tovaro-manyfiles-bench: slow ping %s\n", qPrintable(slow));
    out("not completed", notCompleted);
    if (timedOut)
        std::fprintf(stderr, "tovaro-manyfiles-bench: timed out after %d s\n", timeoutS);
    std::fflush(stdout);
    // The program's own shutdown is not measured.
    ::_exit(notCompleted == 0 && !timedOut ? 0 : 1);
}
