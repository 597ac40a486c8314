// tovaro-uitasklistbench: the HOME page over a large task database. Loads Main.qml with the real
// controller and its task list as the program does (the database comes from the environment's
// application data folder; bench/ui.sh writes it with tovaro-tasklist-state) and prints:
//   "first rows frame ms"      process start to the first frame with HOME rows
//   "rss start mib"            resident memory then
//   "tick start ms"            one status tick of the main window (its statistics and tray
//                              polls, seventeen calls of the list) - median and worst
//   "page ms" at 10000/100000  the list paged in by scrolling: each page asked at the end of
//                              the list as the page does, median and worst of the calls, RSS
//   "tick ms" at each size
//   "flick frame ms"           frame times while the list scrolls at 3,000 px/s through 2,000
//                              rows (median and 99th percentile)
//
//   tovaro-uitasklistbench [--rows N] [--ticks N] [--flick-rows N] [--bare]
//
// --bare: the yardstick, a bare ListView over the same list (the same controller, rows and
// paging) with a one-Text delegate of the HOME row's height, in a window of the same size.

#include "appcontroller.h"
#include "apppaths.h"
#include "benchstats.h"
#include "clipboardmonitor.h"
#include "clipcontroller.h"
#include "startup.h"
#include "registryintegration.h"
#include "processes.h"
#include "tasklistmodel.h"
#include "thememanager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using bench::rssMiB;

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

void print(const char *name, double value)
{
    std::printf("%s = %.2f\n", name, value);
    std::fflush(stdout);
}

void printSpread(const char *name, const std::vector<double> &values)
{
    std::printf("%s median = %.2f\n%s worst = %.2f\n", name, percentile(values, 0.5), name,
                values.empty() ? 0.0 : *std::max_element(values.begin(), values.end()));
    std::fflush(stdout);
}

// Waits that run the event loop (see bench::spin): released delegates are deleted as in the
// program.
using bench::spin;

// The yardstick list: a bare ListView over the same model with a one-Text delegate.
const char BareListQml[] = R"(
    ListView {
        objectName: "taskList"
        anchors.fill: parent
        anchors.topMargin: 240
        model: TaskModel
        clip: true
        onAtYEndChanged: if (atYEnd && count > 0) TaskModel.loadMoreCompleted()
        delegate: Text {
            required property string name
            width: ListView.view.width
            height: 66
            text: name
            color: "white"
        }
    }
)";

} // namespace

int main(int argc, char **argv)
{
    int targetRows = 100000;
    int ticks = 21;
    int flickRows = 2000;
    bool bare = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc)
            targetRows = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--ticks") == 0 && i + 1 < argc)
            ticks = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--flick-rows") == 0 && i + 1 < argc)
            flickRows = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--bare") == 0)
            bare = true;
        else {
            std::fprintf(stderr, "usage: tovaro-uitasklistbench [--rows N] [--ticks N] [--flick-rows N] [--bare]\n");
            return 2;
        }
    }

    tovaro::chooseRenderLoop();
    QApplication app(argc, argv);
    tovaro::setApplicationNames();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    QQmlApplicationEngine qml;
    auto *theme = new ThemeManager(&app);
    auto *controller = new AppController(&app);
    TaskListModel *list = controller->taskModel();
    tovaro::publishToQml(&qml, theme, controller, new ClipController(&app));
    controller->performStartupCleanup();
    if (bare)
        qml.loadData(bench::bareWindowQml(BareListQml));
    else
        qml.load(QUrl(QStringLiteral("qrc:/qml/Main.qml")));
    if (qml.rootObjects().isEmpty())
        return 1;
    controller->afterQmlLoaded();
    auto *window = qobject_cast<QQuickWindow *>(qml.rootObjects().constFirst());
    auto *view = window ? window->findChild<QQuickItem *>(QStringLiteral("taskList")) : nullptr;
    if (!view)
        return 1;

    // The first frame, and the first that shows rows of the list.
    bool shown = false;
    bool first = false;
    QMetaObject::Connection frames = QObject::connect(window, &QQuickWindow::frameSwapped, &app, [&] {
        if (!first) {
            first = true;
            print("first frame ms", double(platform::processUptimeMs()));
        }
        if (!shown && view->property("count").toInt() > 0) {
            shown = true;
            print("first rows frame ms", double(platform::processUptimeMs()));
        }
    });
    QElapsedTimer waitTimer;
    waitTimer.start();
    while (!shown && waitTimer.elapsed() < 60000)
        spin(10);
    QObject::disconnect(frames);
    if (!shown)
        return 1;
    spin(1000);
    print("rss start mib", rssMiB());
    print("rows at start", list->count());

    // One status tick: the statistics poll and the tray poll of the main window.
    auto tick = [&](const char *name) {
        if (bare)
            return;
        std::vector<double> times;
        for (int i = 0; i < ticks; ++i) {
            QElapsedTimer timer;
            timer.start();
            QMetaObject::invokeMethod(window, "refreshStatistics");
            QMetaObject::invokeMethod(window, "refreshTray");
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        printSpread(name, times);
    };
    tick("tick start ms");

    // Paging by scrolling: the list is moved to its end, where the page asks for the next
    // page; each call is timed around the model (the page's own call, through the model's
    // reset that the view answers), and the view lays itself out before the next scroll.
    std::vector<double> pages;
    QElapsedTimer pageTimer;
    bool inPage = false;
    QObject::connect(list, &QAbstractItemModel::modelAboutToBeReset, &app, [&] {
        if (!inPage) {
            inPage = true;
            pageTimer.start();
        }
    });
    QObject::connect(list, &QAbstractItemModel::modelReset, &app, [&] {
        if (inPage) {
            inPage = false;
            pages.push_back(double(pageTimer.nsecsElapsed()) / 1e6);
        }
    });
    int reported = 0;
    const int sizes[] = {10000, 100000};
    int stalls = 0;
    while (list->count() < targetRows && stalls < 50) {
        const int before = list->count();
        QElapsedTimer call;
        call.start();
        QMetaObject::invokeMethod(view, "positionViewAtEnd");
        // The page asks at the end; when the end did not change (the view was there
        // already), it is asked as the page asks on reaching the end.
        spin(0);
        if (list->count() == before) {
            QElapsedTimer direct;
            direct.start();
            const bool added = list->loadMoreCompleted();
            if (!inPage && added)
                pages.push_back(double(direct.nsecsElapsed()) / 1e6);
            if (!added) {
                ++stalls;
                continue;
            }
        }
        stalls = 0;
        for (int size : sizes) {
            if (reported < size && list->count() >= size && size <= targetRows) {
                reported = size;
                spin(0);
                const QByteArray label = "page ms at " + QByteArray::number(size);
                printSpread(label.constData(), pages);
                print(("rss mib at " + QByteArray::number(size)).constData(), rssMiB());
                tick(("tick ms at " + QByteArray::number(size)).constData());
                pages.clear();
            }
        }
    }
    print("rows at end", list->count());
    spin(0);
    print("rss paged mib", rssMiB());

    // Flicking: the view moves at 3,000 px/s from its top through `flickRows` rows.
    QMetaObject::invokeMethod(view, "positionViewAtBeginning");
    spin(500);
    std::vector<double> frameTimes;
    QElapsedTimer frameTimer;
    bool flicking = true;
    frames = QObject::connect(window, &QQuickWindow::frameSwapped, &app, [&] {
        if (!flicking)
            return;
        if (frameTimer.isValid())
            frameTimes.push_back(double(frameTimer.nsecsElapsed()) / 1e6);
        frameTimer.start();
    });
    const double rowHeight = 66;
    const double distance = rowHeight * flickRows;
    const double startY = view->property("contentY").toDouble();
    QElapsedTimer flickClock;
    flickClock.start();
    QTimer mover;
    mover.setInterval(4);
    QObject::connect(&mover, &QTimer::timeout, &app, [&] {
        const double travelled = 3.0 * double(flickClock.elapsed());
        const double maxY = view->property("contentHeight").toDouble() - view->height();
        view->setProperty("contentY", std::min(startY + travelled, std::max(startY, maxY)));
        if (travelled >= distance || startY + travelled >= maxY)
            flicking = false;
    });
    mover.start();
    while (flicking && flickClock.elapsed() < 120000)
        spin(2);
    mover.stop();
    QObject::disconnect(frames);
    print("flick frames", double(frameTimes.size()));
    print("flick frame ms median", percentile(frameTimes, 0.5));
    print("flick frame ms p99", percentile(frameTimes, 0.99));
    print("rss end mib", rssMiB());
    return 0;
}
