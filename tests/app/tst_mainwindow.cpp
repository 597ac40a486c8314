// The minimal main window loaded headless with a real controller, the start flags, and the
// order in which opened files and command-line arguments reach the controller.

#include "appcontroller.h"
#include "apptestutil.h"
#include "clipboardmonitor.h"
#include "database.h"
#include "downloadengine.h"
#include "downloadtask.h"
#include "fileopenforwarder.h"
#include "nativehost.h"
#include "startup.h"
#include "tasklistmodel.h"
#include "testutil.h"
#include "thememanager.h"
#include "torrenttestutil.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileOpenEvent>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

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
    void largeBlocksGoBackWhenFreed();
    void openedFilesWaitForTheWindowAndComeFirst();
    void torrentLinksOpenTheImportDialogInTurn_data();
    void torrentLinksOpenTheImportDialogInTurn();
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

void MainWindowTest::largeBlocksGoBackWhenFreed()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("a sanitizer's allocator stands in for glibc's");
#elif defined(__GLIBC__)
    tovaro::returnLargeBlocksWhenFreed();
    // A large block freed (a finished download's write buffer) must not send the next large
    // blocks into the heap, where the small blocks that come after them keep their pages in the
    // process for good. Each block here is larger than all the free space the allocator holds,
    // so that it cannot be carved out of a free block: it comes from the heap's growth or from
    // the system.
    static void *volatile kept = nullptr;
    const size_t first = std::max<size_t>(16 << 20, 2 * mallinfo2().fordblks + (2 << 20));
    kept = std::malloc(first);
    QVERIFY(kept);
    std::memset(kept, 1, 4096);
    std::free(kept);
    const size_t size = mallinfo2().fordblks + (1 << 20);
    const size_t before = mallinfo2().hblkhd;
    kept = std::malloc(size);
    QVERIFY(kept);
    std::memset(kept, 1, 4096);
    const size_t during = mallinfo2().hblkhd;
    std::free(kept);
    kept = nullptr;
    QVERIFY2(during >= before + size, qPrintable(QStringLiteral("%1 bytes from the system before, %2 with a block of %3")
                                                      .arg(before)
                                                      .arg(during)
                                                      .arg(size)));
#else
    QSKIP("glibc's allocator only");
#endif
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

void MainWindowTest::torrentLinksOpenTheImportDialogInTurn_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<bool>("beforePledge");
    for (const bool before : {true, false}) {
        const char *when = before ? "before the pledge" : "after it";
        QTest::addRow("two magnets on one command line, %s", when) << "one command line" << before;
        QTest::addRow("a magnet, then a .torrent file, %s", when) << "two starts" << before;
        QTest::addRow("a magnet from the bridge, then the command line, %s", when) << "bridge" << before;
    }
}

void MainWindowTest::torrentLinksOpenTheImportDialogInTurn()
{
    // Two torrents handed over one after the other each get the import dialog, in the order
    // they came: the second waits until the first dialog closes.
    QFETCH(QString, road);
    QFETCH(bool, beforePledge);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString first = QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567");
    QString second = QStringLiteral("magnet:?xt=urn:btih:89abcdef0123456789abcdef0123456789abcdef");
    if (road == QLatin1String("two starts")) {
        second = dir.filePath(QStringLiteral("second.torrent"));
        enginetest::makeTorrent(dir.filePath(QStringLiteral("src")), second, QString(),
                                {{QStringLiteral("second.bin"), 1000}});
    }

    auto controller = apptest::makeController();
    controller->setPledgeAccepted(!beforePledge);
    controller->setTorrentSupportEnabled(true); // an intercepted magnet goes to the torrent front
    QQmlApplicationEngine engine;
    QQuickWindow *window = loadMainWindow(engine, controller.get());
    QVERIFY(window);
    controller->afterQmlLoaded();
    auto *loader = window->findChild<QObject *>(QStringLiteral("torrentImportDialogLoader"));
    QVERIFY(loader);
    const auto dialog = [loader] { return loader->property("item").value<QObject *>(); };
    const auto shown = [&dialog] {
        QObject *item = dialog();
        return item && item->property("visible").toBool() ? item->property("torrentPathOrMagnet").toString()
                                                          : QString();
    };

    if (road == QLatin1String("one command line")) {
        controller->onArgumentsReceived({first, second});
    } else if (road == QLatin1String("two starts")) {
        controller->onArgumentsReceived({first});
        controller->onArgumentsReceived({second});
    } else {
        emit controller->nativeHost()->urlIntercepted(first, QString(), -1, QString(), QString(), QString(),
                                                      QString());
        controller->onArgumentsReceived({second});
    }
    if (beforePledge) {
        QCoreApplication::processEvents();
        QVERIFY(!dialog()); // nothing opens over the pledge
        controller->setPledgeAccepted(true);
    }

    QTRY_VERIFY_WITH_TIMEOUT(!shown().isEmpty(), testutil::kEventTimeoutMs);
    QCoreApplication::processEvents();
    QCOMPARE(shown(), first);
    QVERIFY(QMetaObject::invokeMethod(dialog(), "close"));
    QTRY_VERIFY_WITH_TIMEOUT(!shown().isEmpty(), testutil::kEventTimeoutMs);
    QCOMPARE(shown(), second);
    QVERIFY(QMetaObject::invokeMethod(dialog(), "close"));
    QTRY_VERIFY_WITH_TIMEOUT(!dialog(), testutil::kEventTimeoutMs);
    QCOMPARE(window->property("droppedTorrentQueue").toList().size(), 0);
    QVERIFY(controller->engine()->liveTasks().isEmpty());
}

QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
