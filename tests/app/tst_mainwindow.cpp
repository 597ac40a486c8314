// The minimal main window loaded headless with a real controller, the start flags, and the
// order in which opened files and command-line arguments reach the controller.

#include "appcontroller.h"
#include "apptestutil.h"
#include "clipboardmonitor.h"
#include "database.h"
#include "downloadengine.h"
#include "downloadtask.h"
#include "fileopenforwarder.h"
#include "startup.h"
#include "tasklistmodel.h"
#include "testutil.h"
#include "thememanager.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileOpenEvent>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>

#include <memory>

// Stands in for the controller's argument slot.
class ArgumentSink : public QObject
{
    Q_OBJECT
public:
    QList<QStringList> received;
public slots:
    void onArgumentsReceived(const QStringList &arguments) { received.append(arguments); }
};

class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        apptest::prepareProcess();
        QQuickStyle::setStyle(QStringLiteral("Basic"));
    }
    void init() { apptest::clearState(); }

    void completedRootRestoresInterruptedDownloads();
    void startHiddenWithoutTrayShowsTheWindowMinimised();
    void showRequestBringsTheWindowBack();
    void startFlags_data();
    void startFlags();
    void renderLoop_data();
    void renderLoop();
    void openedFilesWaitForTheWindowAndComeFirst();
};

using apptest::loadMainWindow;

void MainWindowTest::completedRootRestoresInterruptedDownloads()
{
    {
        auto first = apptest::makeController();
        DownloadTask task;
        task.id = 21;
        task.url = QStringLiteral("http://127.0.0.1:9/file.bin");
        task.filename = QStringLiteral("file.bin");
        task.savePath = QDir::tempPath();
        task.status = DownloadTask::Downloading;
        task.createdAt = QDateTime::currentDateTime();
        first->database()->saveTask(&task);
    }
    auto controller = apptest::makeController();
    controller->performStartupCleanup();
    QVERIFY(controller->hasPreviousUnfinishedDownloads());

    QQmlApplicationEngine engine;
    QQuickWindow *window = loadMainWindow(engine, controller.get());
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QVERIFY(!controller->hasPreviousUnfinishedDownloads());
    QVERIFY(controller->engine()->taskById(21));
    QCOMPARE(window->title(), QStringLiteral("Tovaro - HOME")); // no task list to ask yet
    controller->stopAll(); // its link leads nowhere
}

// Offscreen there is never a tray: a hidden window could not be brought back, so it starts
// minimised instead.
void MainWindowTest::startHiddenWithoutTrayShowsTheWindowMinimised()
{
    auto controller = apptest::makeController();
    controller->setStartHidden(true);
    QVERIFY(!controller->trayAvailable());
    QQmlApplicationEngine engine;
    QQuickWindow *window = loadMainWindow(engine, controller.get());
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QCOMPARE(window->visibility(), QWindow::Minimized);
}

void MainWindowTest::showRequestBringsTheWindowBack()
{
    auto controller = apptest::makeController();
    controller->setStartHidden(true);
    QQmlApplicationEngine engine;
    QQuickWindow *window = loadMainWindow(engine, controller.get());
    QVERIFY(window);
    QCOMPARE(window->visibility(), QWindow::Minimized);
    emit controller->showRequested();
    QTRY_VERIFY_WITH_TIMEOUT(window->visibility() != QWindow::Minimized, testutil::kEventTimeoutMs);
    QVERIFY(window->isVisible());
}

void MainWindowTest::startFlags_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<QStringList>("forwarded");
    const QString link = QStringLiteral("https://example.invalid/f.zip");
    QTest::newRow("none") << QStringList() << false << QStringList();
    QTest::newRow("minimized and a link") << QStringList{QStringLiteral("--minimized"), link} << true << QStringList{link};
    QTest::newRow("tray") << QStringList{QStringLiteral("--tray")} << true << QStringList();
    QTest::newRow("silent") << QStringList{QStringLiteral("--silent")} << true << QStringList();
    QTest::newRow("post-install only") << QStringList{QStringLiteral("--post-install")} << false << QStringList();
    QTest::newRow("other case is a link")
        << QStringList{QStringLiteral("--Tray"), QStringLiteral("--MINIMIZED")} << false
        << QStringList{QStringLiteral("--Tray"), QStringLiteral("--MINIMIZED")};
}

void MainWindowTest::startFlags()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, hidden);
    QFETCH(QStringList, forwarded);
    const tovaro::StartFlags flags = tovaro::parseStartFlags(arguments);
    QCOMPARE(flags.startHidden, hidden);
    QCOMPARE(flags.forwarded, forwarded);
}

// Every window draws on the GUI thread unless the environment names Qt Quick's render loop:
// a render thread per progress window costs each window several times its own memory.
void MainWindowTest::renderLoop_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QByteArray>("given");
    QTest::addColumn<QByteArray>("chosen");
    QTest::newRow("not set") << false << QByteArray() << QByteArrayLiteral("basic");
    QTest::newRow("threaded") << true << QByteArrayLiteral("threaded") << QByteArrayLiteral("threaded");
    QTest::newRow("basic") << true << QByteArrayLiteral("basic") << QByteArrayLiteral("basic");
    QTest::newRow("set and empty") << true << QByteArray() << QByteArray();
}

void MainWindowTest::renderLoop()
{
    QFETCH(bool, set);
    QFETCH(QByteArray, given);
    QFETCH(QByteArray, chosen);
    const bool wasSet = qEnvironmentVariableIsSet("QSG_RENDER_LOOP");
    const QByteArray was = qgetenv("QSG_RENDER_LOOP");
    if (set)
        qputenv("QSG_RENDER_LOOP", given);
    else
        qunsetenv("QSG_RENDER_LOOP");
    tovaro::chooseRenderLoop();
    const QByteArray now = qgetenv("QSG_RENDER_LOOP");
    if (wasSet)
        qputenv("QSG_RENDER_LOOP", was);
    else
        qunsetenv("QSG_RENDER_LOOP");
    QCOMPARE(now, chosen);
}

void MainWindowTest::openedFilesWaitForTheWindowAndComeFirst()
{
    FileOpenForwarder forwarder;
    QCoreApplication::instance()->installEventFilter(&forwarder);
    ArgumentSink sink;

    QFileOpenEvent file(QStringLiteral("/tmp/a.torrent"));
    QVERIFY(QCoreApplication::sendEvent(QCoreApplication::instance(), &file));
    QFileOpenEvent link(QUrl(QStringLiteral("magnet:?xt=urn:btih:0123")));
    QVERIFY(QCoreApplication::sendEvent(QCoreApplication::instance(), &link));
    QFileOpenEvent empty{QString()};
    QVERIFY(QCoreApplication::sendEvent(QCoreApplication::instance(), &empty)); // consumed all the same
    QCoreApplication::processEvents();
    QVERIFY(sink.received.isEmpty()); // no window yet

    tovaro::handOverArguments(&sink, &forwarder, {QStringLiteral("https://example.invalid/x")});
    QTRY_COMPARE_WITH_TIMEOUT(sink.received.size(), 2, testutil::kEventTimeoutMs);
    QCOMPARE(sink.received.at(0),
             (QStringList{QStringLiteral("/tmp/a.torrent"), QStringLiteral("magnet:?xt=urn:btih:0123")}));
    QCOMPARE(sink.received.at(1), QStringList{QStringLiteral("https://example.invalid/x")});

    // Once the window exists, each opened file goes at once.
    QFileOpenEvent later(QStringLiteral("/tmp/b.torrent"));
    QCoreApplication::sendEvent(QCoreApplication::instance(), &later);
    QTRY_COMPARE_WITH_TIMEOUT(sink.received.size(), 3, testutil::kEventTimeoutMs);
    QCOMPARE(sink.received.at(2), QStringList{QStringLiteral("/tmp/b.torrent")});
    QCoreApplication::instance()->removeEventFilter(&forwarder);
}

QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
