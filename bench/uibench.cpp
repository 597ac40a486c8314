// tovaro-uibench: the main window's cost. Loads Main.qml with the real controller, theme and
// clipboard watcher as the program does, prints the milliseconds from the start of the process
// to the window's first frame, then the CPU the process uses at rest (cores: CPU seconds over
// wall seconds) while the window is shown, or minimised with --minimised.
//
//   tovaro-uibench [--minimised] [--settle SECONDS] [--seconds SECONDS]
//
// Prints "first frame ms = N" and "cpu cores = X". The settings (look, pledge) come from the
// settings store of the environment's HOME; bench/ui.sh writes them.

#include "appcontroller.h"
#include "apppaths.h"
#include "clipboardmonitor.h"
#include "processes.h"
#include "tasklistmodel.h"
#include "thememanager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    bool minimised = false;
    int settleSeconds = 3;
    int seconds = 30;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--minimised") == 0)
            minimised = true;
        else if (std::strcmp(argv[i], "--settle") == 0 && i + 1 < argc)
            settleSeconds = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: tovaro-uibench [--minimised] [--settle SECONDS] [--seconds SECONDS]\n");
            return 2;
        }
    }

    QApplication app(argc, argv);
    tovaro::setApplicationNames();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    QQmlApplicationEngine qml;
    auto *theme = new ThemeManager(&app);
    auto *controller = new AppController(&app);
    QGuiApplication::setLayoutDirection(controller->language() == QLatin1String("ar") ? Qt::RightToLeft
                                                                                       : Qt::LeftToRight);
    qml.rootContext()->setContextProperty(QStringLiteral("Theme"), theme);
    qml.rootContext()->setContextProperty(QStringLiteral("App"), controller);
    qml.rootContext()->setContextProperty(QStringLiteral("TaskModel"), controller->taskModel());
    qml.rootContext()->setContextProperty(QStringLiteral("Clipboard"), controller->clipboardMonitor());
    controller->performStartupCleanup();
    qml.load(QUrl(QStringLiteral("qrc:/qml/Main.qml")));
    if (qml.rootObjects().isEmpty())
        return 1;
    controller->afterQmlLoaded();
    auto *window = qobject_cast<QQuickWindow *>(qml.rootObjects().constFirst());
    if (!window)
        return 1;

    double cpuStart = 0;
    QElapsedTimer wall;
    auto measure = [&] {
        cpuStart = cpuSeconds();
        wall.start();
        QTimer::singleShot(seconds * 1000, &app, [&] {
            const double cores = (cpuSeconds() - cpuStart) / (double(wall.nsecsElapsed()) / 1e9);
            std::printf("cpu cores = %.3f\n", cores);
            std::fflush(stdout);
            QCoreApplication::quit();
        });
    };

    QMetaObject::Connection firstFrame;
    firstFrame = QObject::connect(window, &QQuickWindow::frameSwapped, &app, [&] {
        QObject::disconnect(firstFrame);
        std::printf("first frame ms = %lld\n", static_cast<long long>(platform::processUptimeMs()));
        std::fflush(stdout);
        if (minimised)
            window->showMinimized();
        QTimer::singleShot(settleSeconds * 1000, &app, measure);
    });

    return QApplication::exec();
}
