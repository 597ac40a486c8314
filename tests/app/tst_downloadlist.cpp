// The main window with a real controller tells the user when the download list cannot be kept:
// a list that cannot be opened, written or that a newer version wrote, rows that wait to be
// written with their cause, and every way out of the program that would lose them.

#include "appcontroller.h"
#include "apppaths.h"
#include "apptestutil.h"
#include "arabictable.h"
#include "database.h"
#include "downloadengine.h"
#include "downloadtask.h"
#include "installroots.h"
#include "sqltestutil.h"
#include "tasktestutil.h"
#include "testhttpserver.h"
#include "trayicon.h"
#include "unwritabledisk.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWindow>
#include <QTest>

class DownloadListTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        apptest::prepareProcess();
        QQuickStyle::setStyle(QStringLiteral("Basic"));
    }
    void init()
    {
        apptest::clearState();
        QSettings().setValue(QStringLiteral("app/pledgeAccepted"), true);
    }

    void listThatCannotBeOpenedIsTold_data();
    void listThatCannotBeOpenedIsTold();
    void unwritableListIsToldInTheWindow_data();
    void unwritableListIsToldInTheWindow();
    void newListReplacesANewerVersionsList();
    void quitAsksWhileRowsWait();
    void questionFollowsALanguageSwitch();
    void everyWayOutAsksWhileRowsWait_data();
    void everyWayOutAsksWhileRowsWait();
};

namespace {

QQuickItem *shownConfirm(QQuickWindow *window)
{
    auto *dialog = window->findChild<QQuickItem *>(QStringLiteral("glassConfirm"));
    return dialog && dialog->isVisible() ? dialog : nullptr;
}

// The in-app notice window while it shows `title`, or null.
QWindow *shownToast(const QString &title)
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible() && window->property("titleText").toString() == title)
            return window;
    }
    return nullptr;
}

// Saves a finished download's row while the store refuses every row: it waits in memory.
void makeRowWait(AppController *controller)
{
    QVERIFY(testutil::exec(QStringLiteral("CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.tasks "
                                          "BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    DownloadTask task;
    task.id = 5;
    task.url = QStringLiteral("http://127.0.0.1:9/f.bin");
    task.filename = QStringLiteral("f.bin");
    task.savePath = QDir::tempPath();
    task.status = DownloadTask::Completed;
    controller->database()->saveTask(&task);
    QCOMPARE(controller->database()->pendingRowCount(), 1);
}

// The main window of `controller`, with a row that waits to be written; null on a failure.
QQuickWindow *windowWithWaitingRow(QQmlApplicationEngine &engine, AppController *controller)
{
    QQuickWindow *window = apptest::loadMainWindow(engine, controller);
    if (!window)
        return nullptr;
    // The store refuses the row for now: it waits in memory.
    makeRowWait(controller);
    return QTest::currentTestFailed() ? nullptr : window;
}

} // namespace

void DownloadListTest::listThatCannotBeOpenedIsTold_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("stayLabel"); // the choice that does not quit
    QTest::newRow("folder at the path") << "folder" << "Download List Cannot Be Opened"
                                        << "A folder is in its place, not a database file." << "Continue Anyway";
    QTest::newRow("newer version") << "newer" << "Download List From a Newer Version" << "newer version"
                                   << "Start a New List";
}

void DownloadListTest::listThatCannotBeOpenedIsTold()
{
    QFETCH(QString, setup);
    QFETCH(QString, title);
    QFETCH(QString, cause);
    QFETCH(QString, stayLabel);
    if (setup == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(Database::databasePath()));
    } else {
        { auto first = apptest::makeController(); }
        QVERIFY(testutil::runSql(Database::databasePath(),
                                 {QStringLiteral("UPDATE schema_version SET version = %1").arg(Database::latestSchemaVersion() + 1)}));
    }
    auto controller = apptest::makeController();
    QVERIFY(!controller->databaseOpened());
    const QVariantMap problem = controller->downloadListProblem();
    QCOMPARE(problem.value(QStringLiteral("file")).toString(), Database::databasePath());
    QVERIFY2(problem.value(QStringLiteral("cause")).toString().contains(cause),
             qPrintable(problem.value(QStringLiteral("cause")).toString()));

    QQmlApplicationEngine engine;
    QQuickWindow *window = apptest::loadMainWindow(engine, controller.get());
    QVERIFY(window);
    QTRY_VERIFY_WITH_TIMEOUT(shownConfirm(window), testutil::kEventTimeoutMs);
    QQuickItem *dialog = shownConfirm(window);
    QCOMPARE(dialog->property("title").toString(), title);
    QVERIFY(dialog->property("message").toString().contains(Database::databasePath()));
    const QStringList choices{dialog->property("confirmLabel").toString(), dialog->property("cancelLabel").toString()};
    QVERIFY(choices.contains(QStringLiteral("Quit")));
    QVERIFY(choices.contains(stayLabel));
}

void DownloadListTest::unwritableListIsToldInTheWindow_data()
{
    testutil::addUnwritableListRows();
}

// A list that cannot be written is told at start with its cause; a download that finishes then
// keeps a notice naming the cause, and so does the question of a quit that would lose its row.
void DownloadListTest::unwritableListIsToldInTheWindow()
{
    TOVARO_RUN_AS_OWN_ENTRY();
    QFETCH(QString, setup);
    QFETCH(QString, cause);
    testutil::UnwritableListDisk disk(setup);
    if (!disk.isMounted())
        QSKIP(qPrintable(disk.errorString()));
    const bool running = disk.turnsReadOnlyWhileRunning();
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(disk.path() + QStringLiteral("/data")));
    const auto restoreDataHome = qScopeGuard([&dataHome] { qputenv("XDG_DATA_HOME", dataHome); });
    if (!running) {
        { auto first = apptest::makeController(); }
        QVERIFY2(disk.makeUnwritable(Database::databasePath()), qPrintable(disk.errorString()));
    }

    TestHttpServer server;
    QVERIFY(server.start());
    TestHttpServer::Resource file;
    file.generatedSize = 64 * 1024;
    server.setResource(QByteArrayLiteral("/f.bin"), file);
    QTemporaryDir downloads;
    QVERIFY(downloads.isValid());

    auto controller = apptest::makeController();
    int quits = 0;
    controller->setQuitHandler([&quits] { ++quits; });
    QQmlApplicationEngine engine;
    QQuickWindow *window = apptest::loadMainWindow(engine, controller.get());
    QVERIFY(window);

    // At start.
    QCOMPARE(controller->databaseOpened(), running);
    if (running) {
        QVERIFY2(disk.failAsReadOnly(), qPrintable(disk.errorString()));
    } else {
        QVERIFY2(controller->downloadListProblem().value(QStringLiteral("cause")).toString().contains(cause),
                 qPrintable(controller->downloadListProblem().value(QStringLiteral("cause")).toString()));
        QTRY_VERIFY_WITH_TIMEOUT(shownConfirm(window), testutil::kEventTimeoutMs);
        QQuickItem *dialog = shownConfirm(window);
        QCOMPARE(dialog->property("title").toString(), QStringLiteral("Download List Cannot Be Opened"));
        QVERIFY2(dialog->property("message").toString().contains(cause), qPrintable(dialog->property("message").toString()));
        QMetaObject::invokeMethod(dialog, "cancel"); // "Continue Anyway"
    }

    // After a download.
    QSignalSpy completed(controller.get(), &AppController::downloadCompleted);
    const qint64 id = controller->addDownload(server.url(QByteArrayLiteral("/f.bin")).toString(), QStringLiteral("f.bin"),
                                              downloads.path());
    QVERIFY(id > 0);
    QVERIFY(completed.wait(testutil::kEventTimeoutMs));
    QCOMPARE(testutil::fileSha256(downloads.filePath(QStringLiteral("f.bin"))), testutil::generatedSha256(64 * 1024));
    const QString notSaved = controller->listNotSavedCause();
    QVERIFY2(notSaved.contains(cause), qPrintable(notSaved));
    QTRY_VERIFY_WITH_TIMEOUT(shownToast(QStringLiteral("Download list not saved")), testutil::kEventTimeoutMs);
    QVERIFY(shownToast(QStringLiteral("Download list not saved"))->property("messageText").toString().contains(notSaved));

    QSignalSpy asked(controller.get(), &AppController::quitNeedsConfirmation);
    controller->requestQuit();
    if (running) {
        // The list was open: the quit asks, naming the cause.
        QCOMPARE(quits, 0);
        QCOMPARE(asked.count(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(shownConfirm(window), testutil::kEventTimeoutMs);
        QCOMPARE(shownConfirm(window)->property("title").toString(), QStringLiteral("Download List Not Saved"));
        QVERIFY2(shownConfirm(window)->property("message").toString().contains(notSaved),
                 qPrintable(shownConfirm(window)->property("message").toString()));
    } else {
        // Told at start that this run's downloads are not kept: the quit does not ask again.
        QCOMPARE(quits, 1);
        QCOMPARE(asked.count(), 0);
    }
    controller.reset();
}

// "Start a New List" keeps the newer file aside, whole, and the program goes on with a new list.
void DownloadListTest::newListReplacesANewerVersionsList()
{
    { auto first = apptest::makeController(); }
    QVERIFY(testutil::runSql(Database::databasePath(),
                             {QStringLiteral("UPDATE schema_version SET version = %1").arg(Database::latestSchemaVersion() + 1)}));
    auto controller = apptest::makeController();
    QQmlApplicationEngine engine;
    QQuickWindow *window = apptest::loadMainWindow(engine, controller.get());
    QVERIFY(window);
    QTRY_VERIFY_WITH_TIMEOUT(shownConfirm(window), testutil::kEventTimeoutMs);
    QMetaObject::invokeMethod(shownConfirm(window), "confirm");
    QTRY_VERIFY_WITH_TIMEOUT(controller->databaseOpened(), testutil::kEventTimeoutMs);
    QVERIFY(controller->downloadListProblem().isEmpty());
    const QString folder = QFileInfo(Database::databasePath()).absolutePath();
    const QStringList aside = QDir(folder).entryList({QStringLiteral("downloads.db.newer-*")}, QDir::Files)
                                .filter(QRegularExpression(QStringLiteral("^downloads\\.db\\.newer-[0-9-]+$")));
    QCOMPARE(aside.size(), 1);
    QCOMPARE(testutil::scalarIn(QDir(folder).filePath(aside.constFirst()), QStringLiteral("SELECT MAX(version) FROM schema_version")).toInt(),
             Database::latestSchemaVersion() + 1);
}

// Rows that wait to be written are not dropped by a quit without the user's word.
void DownloadListTest::quitAsksWhileRowsWait()
{
    auto controller = apptest::makeController();
    int quits = 0;
    controller->setQuitHandler([&quits] { ++quits; });
    QVERIFY(controller->databaseOpened());
    QQmlApplicationEngine engine;
    QQuickWindow *window = windowWithWaitingRow(engine, controller.get());
    QVERIFY(window);

    QSignalSpy asked(controller.get(), &AppController::quitNeedsConfirmation);
    controller->requestQuit();
    QCOMPARE(quits, 0);
    QVERIFY(asked.count() >= 1);
    QCOMPARE(asked.last().at(0).toInt(), 1);
    QCOMPARE(asked.last().at(1).toString(), controller->database()->pendingRowsCause());
    QTRY_VERIFY_WITH_TIMEOUT(shownConfirm(window), testutil::kEventTimeoutMs);
    QQuickItem *dialog = shownConfirm(window);
    QCOMPARE(dialog->property("title").toString(), QStringLiteral("Download List Not Saved"));
    // The question names the cause, not a full disk, and counts one entry as one.
    QVERIFY2(dialog->property("message").toString().startsWith(controller->database()->pendingRowsCause()),
             qPrintable(dialog->property("message").toString()));
    QVERIFY2(dialog->property("message").toString().contains(QStringLiteral(" One entry of the download list is not")),
             qPrintable(dialog->property("message").toString()));
    QVERIFY(!dialog->property("message").toString().contains(QStringLiteral("disk is full")));

    // Still refused: "Try Again" asks again.
    QMetaObject::invokeMethod(dialog, "cancel");
    QCOMPARE(quits, 0);
    QTRY_VERIFY_WITH_TIMEOUT(shownConfirm(window), testutil::kEventTimeoutMs);
    dialog = shownConfirm(window);

    // Room again: "Try Again" writes the row and quits.
    QVERIFY(testutil::exec(QStringLiteral("DROP TRIGGER refuse")));
    QMetaObject::invokeMethod(dialog, "cancel");
    QCOMPARE(quits, 1);
    QCOMPARE(controller->database()->pendingRowCount(), 0);
    QCOMPARE(testutil::scalar(QStringLiteral("SELECT COUNT(*) FROM tasks WHERE id = 5")).toInt(), 1);
}

// After a switch to Arabic while a row waits, the question and the notice tell the cause in
// Arabic too, not in the words it was first told in.
void DownloadListTest::questionFollowsALanguageSwitch()
{
    auto controller = apptest::makeController();
    controller->setQuitHandler([] {});
    QQmlApplicationEngine engine;
    QQuickWindow *window = windowWithWaitingRow(engine, controller.get());
    QVERIFY(window);
    const QString english = controller->listNotSavedCause();
    QVERIFY2(english.startsWith(QStringLiteral("It cannot be written: ")), qPrintable(english));

    controller->setLanguage(QStringLiteral("ar"));
    const auto back = qScopeGuard([&controller] { controller->setLanguage(QStringLiteral("en")); });
    const QString arabicStart = arabicTranslationTable().value(QStringLiteral("It cannot be written: %1")).section(
        QStringLiteral("%1"), 0, 0);
    QVERIFY(!arabicStart.isEmpty());
    QVERIFY2(controller->listNotSavedCause().startsWith(arabicStart), qPrintable(controller->listNotSavedCause()));
    QTRY_VERIFY_WITH_TIMEOUT(shownToast(arabicTranslationTable().value(QStringLiteral("Download list not saved"))),
                             testutil::kEventTimeoutMs);

    controller->requestQuit();
    QTRY_VERIFY_WITH_TIMEOUT(shownConfirm(window), testutil::kEventTimeoutMs);
    const QString message = shownConfirm(window)->property("message").toString();
    QVERIFY2(message.startsWith(arabicStart), qPrintable(message));
    QVERIFY2(!message.contains(english), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("عنصر واحد")), qPrintable(message));
    QMetaObject::invokeMethod(shownConfirm(window), "confirm");
}

void DownloadListTest::everyWayOutAsksWhileRowsWait_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("window close") << "window";
    QTest::newRow("tray Quit") << "tray";
    QTest::newRow("queue closes the program when done") << "queue";
    QTest::newRow("schedule's Exit Application") << "schedule";
    QTest::newRow("restart") << "restart";
    QTest::newRow("update install") << "update";
}

// Every way out that starts inside the program asks while a row waits, with the window up, and
// goes only on "Quit Anyway"; the way it takes then is the one that asked.
void DownloadListTest::everyWayOutAsksWhileRowsWait()
{
    QFETCH(QString, way);
    QTemporaryDir installs;
    QVERIFY(installs.isValid());
    const QString root = installs.filePath(QStringLiteral("Tovaro"));
    if (way == QLatin1String("update")) {
        // A verified archive waits to be installed into a root that can take it.
        QVERIFY(installroots::makeRoot(root, "old", installs.filePath(QStringLiteral("record"))));
        const QByteArray archive("release");
        QVERIFY(QDir().mkpath(QFileInfo(tovaro::updateArchivePath()).absolutePath()));
        QVERIFY(testutil::writeFile(tovaro::updateArchivePath(), archive));
        QSettings settings;
        settings.setValue(QStringLiteral("update/restartPending"), true);
        settings.setValue(QStringLiteral("update/archiveSha256"), QString::fromLatin1(testutil::sha256(archive)));
    }
    auto controller = apptest::makeController();
    controller->setExecutableFolder(root + QStringLiteral("/bin"));
    int quits = 0;
    controller->setQuitHandler([&quits] { ++quits; });
    QStringList launched;
    controller->setProcessLauncher([&launched](const QString &program, const QStringList &, const QProcessEnvironment &) {
        launched << program;
        return true;
    });
    QQmlApplicationEngine engine;
    QQuickWindow *window = apptest::loadMainWindow(engine, controller.get());
    QVERIFY(window);
    QTRY_VERIFY_WITH_TIMEOUT(window->isExposed(), testutil::kEventTimeoutMs);
    if (way == QLatin1String("queue")) {
        // The last task of a queue that closes the program when it is done.
        QVariantMap settings = controller->database()->getQueueSettings(1);
        settings.insert(QStringLiteral("closeApp"), true);
        QVERIFY(controller->database()->saveQueue(1, settings));
        tasktest::NewTask last;
        last.id = 20;
        last.status = DownloadTask::Failed;
        last.queueId = 1;
        QVERIFY(tasktest::live(controller.get(), last));
    }
    makeRowWait(controller.get());
    if (QTest::currentTestFailed())
        return;

    QSignalSpy asked(controller.get(), &AppController::quitNeedsConfirmation);
    if (way == QLatin1String("window"))
        window->close();
    else if (way == QLatin1String("tray"))
        QVERIFY(QMetaObject::invokeMethod(controller->trayIcon(), "requestQuit"));
    else if (way == QLatin1String("queue"))
        emit controller->engine()->taskFinished(20, false);
    else if (way == QLatin1String("schedule"))
        controller->executeSchedulerAction(QStringLiteral("Exit Application"));
    else if (way == QLatin1String("restart"))
        controller->restartApp();
    else
        controller->installAndRestart();

    QCOMPARE(quits, 0);
    QCOMPARE(launched, QStringList());
    QCOMPARE(asked.count(), 1);
    QVERIFY(window->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(shownConfirm(window), testutil::kEventTimeoutMs);
    QQuickItem *dialog = shownConfirm(window);
    QCOMPARE(dialog->property("title").toString(), QStringLiteral("Download List Not Saved"));
    QVERIFY(controller->database()->pendingRowCount() >= 1);

    // "Quit Anyway".
    QMetaObject::invokeMethod(dialog, "confirm");
    QTRY_COMPARE_WITH_TIMEOUT(quits, 1, testutil::kEventTimeoutMs);
    if (way == QLatin1String("restart"))
        QCOMPARE(launched, QStringList{QCoreApplication::applicationFilePath()});
    else if (way == QLatin1String("update"))
        QCOMPARE(launched, QStringList{QStringLiteral("/bin/bash")});
    else
        QCOMPARE(launched, QStringList());
}

QTEST_MAIN(DownloadListTest)
#include "tst_downloadlist.moc"
