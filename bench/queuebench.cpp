// tovaro-queue-bench: the download queue through the real application controller over a large
// store.
//
//   tovaro-queue-bench [--unfinished N] [--completed M] [--passes P] [--finishes F]
//
// Runs in a private temporary home of its own (never the user's data). Writes N unfinished
// queued tasks (default 10000) in five groups and M completed queue tasks (default 10000),
// builds the controller headless, switches the queue on with a limit of two and waits until
// two tasks of the first group download (from a loopback test server, held mid-body). Then it
// prints one "name value" line per figure:
//   - a pass of the queue runner that starts nothing (P passes, default 200): median and worst,
//     and the median CPU time of the thread;
//   - getQueuedDownloads(50) (20 calls): median and worst, and the median CPU time;
//   - from a finish to the next start call (F finishes, default 40, of small downloads that
//     follow each other): median and worst, measured from the moment the engine sets the
//     finished task Completed to the first signal of the next task the runner starts;
//   - clearQueue over everything: one call, wall and CPU time.

#include "appcontroller.h"
#include "apppaths.h"
#include "benchstats.h"
#include "database.h"
#include "downloadengine.h"
#include "downloadtask.h"
#include "testhttpserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>
#include <deque>
#include <functional>

namespace {

using bench::msSince;
using bench::print;
using bench::Stats;
using bench::threadCpuMs;

constexpr int kGroups = 5;

// One clock for the whole run: the message handler and the signal receivers stamp on it.
QElapsedTimer clock_;
// Stamps of tasks set Completed by the engine, not yet followed by a start.
std::deque<qint64> finishedAt;

// The engine logs every status change just before it announces it: a task set Completed is
// stamped there, ahead of every receiver of the announcement (the controller among them).
void messageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (message.startsWith(QLatin1String("[DownloadEngine] task")) && message.endsWith(QLatin1String("-> Completed")))
        finishedAt.push_back(clock_.nsecsElapsed());
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

bool spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

int runningCount(const DownloadEngine &engine)
{
    int n = 0;
    for (const DownloadTask *task : engine.liveTasks())
        n += DownloadTask::isRunningStatus(task->status) ? 1 : 0;
    return n;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    if (!bench::usePrivateHome(home))
        return 1;
    QCoreApplication app(argc, argv);
    tovaro::setApplicationNames();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The download queue through the controller over a large store."));
    const QCommandLineOption unfinishedOption(QStringLiteral("unfinished"), QStringLiteral("Unfinished queued tasks."),
                                              QStringLiteral("N"), QStringLiteral("10000"));
    const QCommandLineOption completedOption(QStringLiteral("completed"), QStringLiteral("Completed queue tasks."),
                                             QStringLiteral("M"), QStringLiteral("10000"));
    const QCommandLineOption passesOption(QStringLiteral("passes"), QStringLiteral("Passes that start nothing."),
                                          QStringLiteral("P"), QStringLiteral("200"));
    const QCommandLineOption finishesOption(QStringLiteral("finishes"), QStringLiteral("Finishes followed by a start."),
                                            QStringLiteral("F"), QStringLiteral("40"));
    parser.addOptions({unfinishedOption, completedOption, passesOption, finishesOption});
    parser.addHelpOption();
    parser.process(app);
    const int unfinished = std::max(parser.value(unfinishedOption).toInt(), kGroups);
    const int completed = std::max(parser.value(completedOption).toInt(), 0);
    const int passes = std::max(parser.value(passesOption).toInt(), 1);
    const int finishes = std::max(parser.value(finishesOption).toInt(), 1);

    // Every download is small; the first ones are held mid-body until the finish phase.
    TestHttpServer server;
    if (!server.start()) {
        std::fprintf(stderr, "tovaro-queue-bench: no test server\n");
        return 1;
    }
    TestHttpServer::Resource resource;
    resource.generatedSize = 128 * 1024;
    resource.seed = 7;
    resource.stallAfterBytes = 16 * 1024;
    resource.stallTimes = -1;
    server.setResource(QByteArrayLiteral("/q.bin"), resource);
    const QString url = server.url(QByteArrayLiteral("/q.bin")).toString();

    QSettings().setValue(QStringLiteral("app/pledgeAccepted"), true);
    QSettings().setValue(QStringLiteral("queue/queueActive"), false);
    QSettings().setValue(QStringLiteral("queue/maxSimultaneousDownloads"), 2);
    AppController controller;
    if (!controller.databaseOpened()) {
        std::fprintf(stderr, "tovaro-queue-bench: no database\n");
        return 1;
    }
    Database *db = controller.database();
    DownloadEngine *engine = controller.engine();
    const QString folder = QDir(home.path()).filePath(QStringLiteral("queued"));
    QDir().mkpath(folder);

    QElapsedTimer timer;
    timer.start();
    const QDateTime now = QDateTime::currentDateTime();
    const int perGroup = (unfinished + kGroups - 1) / kGroups;
    db->beginTransaction();
    for (int i = 1; i <= unfinished + completed; ++i) {
        DownloadTask task;
        task.id = i;
        task.url = url;
        task.originalUrl = url;
        task.savePath = folder;
        task.queueId = 1;
        task.createdAt = now;
        if (i <= unfinished) {
            const int group = (i - 1) / perGroup + 1;
            task.filename = QStringLiteral("group %1 item %2.bin").arg(group).arg(i);
            task.playlistName = QStringLiteral("Group %1").arg(group);
            task.queueOrder = i;
            task.status = DownloadTask::Queued;
        } else {
            task.filename = QStringLiteral("done %1.bin").arg(i);
            task.playlistName = QStringLiteral("Group %1").arg(i % kGroups + 1);
            task.queueOrder = i;
            task.status = DownloadTask::Completed;
            task.totalBytes = 1024 * 1024;
            task.downloadedBytes = task.totalBytes;
            task.completedAt = now.addSecs(-i);
        }
        db->saveTask(&task);
    }
    db->commitTransaction();
    print("store written ms", msSince(timer));
    controller.afterQmlLoaded();

    clock_.start();
    qInstallMessageHandler(messageHandler);

    // The queue starts the first group's first two tasks; they hold mid-body.
    controller.setQueueActive(true);
    if (!spinUntil([&] { return runningCount(*engine) == 2 && server.stalledResponses() >= 2; }, 60000)) {
        std::fprintf(stderr, "tovaro-queue-bench: the queue did not start two tasks\n");
        return 1;
    }
    QCoreApplication::processEvents();

    Stats pass;
    Stats passCpu;
    for (int i = 0; i < passes; ++i) {
        const double cpu = threadCpuMs();
        timer.restart();
        controller.processQueue();
        pass.add(msSince(timer));
        passCpu.add(threadCpuMs() - cpu);
        QCoreApplication::processEvents();
    }
    if (runningCount(*engine) != 2 || engine->liveTasks().size() != 2) {
        std::fprintf(stderr, "tovaro-queue-bench: a pass started something\n");
        return 1;
    }
    print("pass starting nothing median ms", pass.median());
    print("pass starting nothing worst ms", pass.worst());
    print("pass starting nothing median cpu ms", passCpu.median());

    Stats listing;
    Stats listingCpu;
    qsizetype rows = 0;
    for (int i = 0; i < 20; ++i) {
        const double cpu = threadCpuMs();
        timer.restart();
        rows = controller.getQueuedDownloads(50).size();
        listing.add(msSince(timer));
        listingCpu.add(threadCpuMs() - cpu);
        QCoreApplication::processEvents();
    }
    print("getQueuedDownloads(50) median ms", listing.median());
    print("getQueuedDownloads(50) worst ms", listing.worst());
    print("getQueuedDownloads(50) median cpu ms", listingCpu.median());
    print("getQueuedDownloads(50) rows", double(rows));

    // The finish phase: every answer flows from now on; each finish lets the runner start the
    // next task, whose first engine signal ends the measurement.
    QSet<qint64> seen;
    for (const DownloadTask *task : engine->liveTasks())
        seen.insert(task->id);
    Stats finishToStart;
    const auto noteStart = [&](qlonglong id) {
        if (seen.contains(id))
            return;
        seen.insert(id);
        if (finishedAt.empty())
            return;
        finishToStart.add(double(clock_.nsecsElapsed() - finishedAt.front()) / 1e6);
        finishedAt.pop_front();
    };
    QObject::connect(engine, &DownloadEngine::taskAdded, &app, noteStart);
    QObject::connect(engine, &DownloadEngine::taskStateChanged, &app, noteStart);
    finishedAt.clear();
    server.updateResource(QByteArrayLiteral("/q.bin"), [](TestHttpServer::Resource &r) { r.stallAfterBytes = -1; });
    server.releaseStalls();
    if (!spinUntil([&] { return int(finishToStart.values.size()) >= finishes; }, 300000)) {
        std::fprintf(stderr, "tovaro-queue-bench: only %d finishes were followed by a start\n",
                     int(finishToStart.values.size()));
        return 1;
    }
    controller.setQueueActive(false);
    spinUntil([&] { return runningCount(*engine) == 0; }, 60000);
    print("finish to next start median ms", finishToStart.median());
    print("finish to next start worst ms", finishToStart.worst());

    QCoreApplication::processEvents();
    const double clearCpu = threadCpuMs();
    timer.restart();
    controller.clearQueue();
    print("clearQueue ms", msSince(timer));
    print("clearQueue cpu ms", threadCpuMs() - clearCpu);
    print("queued rows left", double(db->loadActiveQueue(-1).size()));
    qInstallMessageHandler(nullptr);
    return 0;
}
