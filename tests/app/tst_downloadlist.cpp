// The main window with a real controller tells the user when the download list cannot be kept:
// a list that cannot be opened or that a newer version wrote, and a quit that would lose rows.

#include "appcontroller.h"
#include "apptestutil.h"
#include "database.h"
#include "downloadtask.h"
#include "sqltestutil.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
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
    void newListReplacesANewerVersionsList();
    void quitAsksWhileRowsWait();
};

namespace {

QQuickItem *shownConfirm(QQuickWindow *window)
{
    auto *dialog = window->findChild<QQuickItem *>(QStringLiteral("glassConfirm"));
    return dialog && dialog->isVisible() ? dialog : nullptr;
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
    QQuickWindow *window = apptest::loadMainWindow(engine, controller.get());
    QVERIFY(window);

    // The store refuses the row for now: it waits in memory.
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

    QSignalSpy asked(controller.get(), &AppController::quitNeedsConfirmation);
    controller->requestQuit();
    QCOMPARE(quits, 0);
    QVERIFY(asked.count() >= 1);
    QCOMPARE(asked.last().at(0).toInt(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(shownConfirm(window), testutil::kEventTimeoutMs);
    QQuickItem *dialog = shownConfirm(window);
    QCOMPARE(dialog->property("title").toString(), QStringLiteral("Download List Not Saved"));

    // Room again: "Try Again" writes the row and quits.
    QVERIFY(testutil::exec(QStringLiteral("DROP TRIGGER refuse")));
    QMetaObject::invokeMethod(dialog, "cancel");
    QCOMPARE(quits, 1);
    QCOMPARE(controller->database()->pendingRowCount(), 0);
    QCOMPARE(testutil::scalar(QStringLiteral("SELECT COUNT(*) FROM tasks WHERE id = 5")).toInt(), 1);
}

QTEST_MAIN(DownloadListTest)
#include "tst_downloadlist.moc"
