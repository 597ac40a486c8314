#include "startup.h"

#include "appcontroller.h"
#include "tasklistmodel.h"
#include "apppaths.h"
#include "clipboardmonitor.h"
#include "clipcontroller.h"
#include "database.h"
#include "desktopactions.h"
#include "fileopenforwarder.h"
#include "interfaceimages.h"
#include "logfile.h"
#include "nativehostbridge.h"
#include "registryintegration.h"
#include "processes.h"
#include "shellintegration.h"
#include "singleinstance.h"
#include "terminationsignals.h"
#include "thememanager.h"

#include <QApplication>
#include <QDebug>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QMetaObject>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QUrl>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdio>
#include <cstring>
#include <memory>

namespace tovaro {

const char StartupTimeVariable[] = "TOVARO_PRINT_STARTUP_MS";

StartFlags parseStartFlags(const QStringList &argumentsAfterProgram)
{
    static const QStringList hiddenFlags{QStringLiteral("--tray"), QStringLiteral("--silent"),
                                         QStringLiteral("--minimized")};
    static const QString ignoredFlag = QStringLiteral("--post-install");
    StartFlags flags;
    for (const QString &argument : argumentsAfterProgram) {
        if (hiddenFlags.contains(argument))
            flags.startHidden = true;
        else if (argument != ignoredFlag)
            flags.forwarded << argument;
    }
    return flags;
}

void handOverArguments(QObject *controller, FileOpenForwarder *forwarder, const QStringList &forwarded)
{
    forwarder->setTarget(controller);
    forwarder->flush();
    if (!forwarded.isEmpty()
        && !QMetaObject::invokeMethod(controller, "onArgumentsReceived", Qt::QueuedConnection,
                                      Q_ARG(QStringList, forwarded)))
        qWarning().noquote() << "[Startup] Command-line arguments could not be handed over:" << forwarded.size();
}

namespace {

// The clipper reveals and opens its clips through the program's desktop layer. Its folder
// picker stays its own: the same Qt folder dialog, but one that keeps symbolic links as chosen.
ClipDesktop clipDesktopActions()
{
    ClipDesktop actions = ClipDesktop::systemDefault();
    actions.revealFile = [](const QString &path) { desktop::revealFile(path); };
    actions.openFile = [](const QString &path) { desktop::openLocalPath(path); };
    return actions;
}

void onMainWindowCreated(AppController *controller, QQmlApplicationEngine *qml, FileOpenForwarder *forwarder,
                         const QStringList &forwarded, InstanceChannel *channel)
{
    controller->afterQmlLoaded();
    controller->setQmlEngine(qml);
    handOverArguments(controller, forwarder, forwarded);
    // Later starts' command lines follow this start's own.
    channel->serve();
    qInfo().noquote() << "[Startup] Main window created";

    if (qEnvironmentVariableIsSet(StartupTimeVariable)) {
        std::printf("%lld\n", static_cast<long long>(platform::processUptimeMs()));
        std::fflush(stdout);
        QCoreApplication::quit();
    }
}

} // namespace

void publishToQml(QQmlEngine *engine, ThemeManager *theme, AppController *controller, QObject *clipper)
{
    addInterfaceImages(engine);
    QQmlContext *context = engine->rootContext();
    context->setContextProperty(QStringLiteral("Theme"), theme);
    context->setContextProperty(QStringLiteral("App"), controller);
    context->setContextProperty(QStringLiteral("TaskModel"), controller->taskModel());
    context->setContextProperty(QStringLiteral("Clipboard"), controller->clipboardMonitor());
    context->setContextProperty(QStringLiteral("Registry"), controller->registryIntegration());
    context->setContextProperty(QStringLiteral("Clip"), clipper);
}

void chooseRenderLoop()
{
    if (!qEnvironmentVariableIsSet("QSG_RENDER_LOOP"))
        qputenv("QSG_RENDER_LOOP", QByteArrayLiteral("basic"));
}

void returnLargeBlocksWhenFreed()
{
#if defined(__GLIBC__)
    // Setting the threshold also stops the allocator from raising it after each large block
    // freed, which otherwise sends every later block of that size into the heap.
    mallopt(M_MMAP_THRESHOLD, int(LargeBlockBytes));
#endif
}

bool isVersionQuery(int argc, char **argv)
{
    return argc == 2 && argv[1] && std::strcmp(argv[1], "--version") == 0;
}

int printVersion()
{
    std::printf("Tovaro %s (build %s)\n", ApplicationVersion, BuildNumber);
    std::fflush(stdout);
    return 0;
}

bool isBridgeLaunch(int argc, char **argv)
{
    return argc > 1 && argv[1] && std::strncmp(argv[1], "chrome-extension://", 19) == 0;
}

int runApplication(int argc, char **argv)
{
    // Nothing else first: no application object, display, log line, settings or lock.
    if (isVersionQuery(argc, argv))
        return printVersion();
    // The bridge needs no display and writes no log: it relays one message and ends with 0.
    if (isBridgeLaunch(argc, argv)) {
        QCoreApplication bridgeApp(argc, argv);
        runNativeHostBridge(argc, argv);
        return 0;
    }
    // The previous run's last log lines, before this run logs anything (or rotates the log).
    const QString previousLogTail = AppController::readCrashLogTail();

    chooseRenderLoop();
    returnLargeBlocksWhenFreed();
    QApplication app(argc, argv);
    logfile::install();
    tvqInstallAppKitGuards();

    setApplicationNames();
    QGuiApplication::setWindowIcon(desktop::windowIcon(QImage(QStringLiteral(":/resources/appicon.png"))));
    migrateLegacySettings();
    QGuiApplication::setQuitOnLastWindowClosed(false);

    auto *forwarder = new FileOpenForwarder(&app);
    app.installEventFilter(forwarder);

    const QStringList argumentsAfterProgram = QCoreApplication::arguments().mid(1);
    InstanceOptions instance;
    instance.argumentsAfterProgram = argumentsAfterProgram;
    instance.restartPid = takeRestartPid();
    switch (claimInstance(instance)) {
    case InstanceRole::HandedOff:
        return 0;
    case InstanceRole::Refused:
        return 1;
    case InstanceRole::Primary:
        break;
    }
    // Open at once, so a second start finds it; served once the main window exists.
    auto *channel = new InstanceChannel(&app);
    channel->listen(instanceChannelPath());
    // The stored database's health check runs while the windows' machinery is built.
    Database::checkStoredFileAhead();
    qInfo().noquote() << "[Startup] Tovaro" << QCoreApplication::applicationVersion() << "(build"
                      << QLatin1String(BuildNumber) + QLatin1Char(')') << "starting";

    const StartFlags flags = parseStartFlags(argumentsAfterProgram);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    auto qml = std::make_unique<QQmlApplicationEngine>();

    auto *theme = new ThemeManager(&app);
    auto *controller = new AppController(&app);
    // Created after the controller, so deleted after it.
    auto *clipper = new ClipController(&app);
    clipper->setDesktop(clipDesktopActions());
    // The tray image files follow every change of look.
    QObject::connect(theme, &ThemeManager::themeChanged, controller, &AppController::updateTrayIconFiles);
    QObject::connect(theme, &ThemeManager::appearanceChanged, controller, &AppController::updateTrayIconFiles);
    QObject::connect(channel, &InstanceChannel::argumentsReceived, controller, &AppController::onArgumentsReceived);
    QObject::connect(channel, &InstanceChannel::showRequested, controller, &AppController::showRequested);
    controller->setStartHidden(flags.startHidden);
    controller->initCrashGuard(previousLogTail);

    termination::setSessionLockPath(sessionLockPath());
    termination::install(&app, [] {
        qInfo().noquote() << "[Startup] Termination signal received; quitting";
        QCoreApplication::quit();
    });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [controller] {
        // Links handed over in a batch that is still being added go in before the list closes.
        controller->addWaitingLinksNow();
        AppController::endSession();
    });

    // Taken once per start: a language change mirrors the layout after a restart.
    QGuiApplication::setLayoutDirection(controller->language() == QLatin1String("ar") ? Qt::RightToLeft
                                                                                       : Qt::LeftToRight);

    publishToQml(qml.get(), theme, controller, clipper);

    QQmlApplicationEngine *engine = qml.get();
    QObject::connect(
        engine, &QQmlApplicationEngine::objectCreated, &app,
        [=, forwarded = flags.forwarded](QObject *object, const QUrl &url) {
            if (!object) {
                QCoreApplication::exit(-1);
                return;
            }
            if (url.toString().endsWith(QLatin1String("/Main.qml")))
                onMainWindowCreated(controller, engine, forwarder, forwarded, channel);
        },
        Qt::QueuedConnection);

    controller->performStartupCleanup();
    qml->load(QUrl(QStringLiteral("qrc:/qml/Main.qml")));

    const int code = QApplication::exec();
    qml.reset();
    return code;
}

} // namespace tovaro
