// The real main window over time: list resets give back what they made (counted by the QObject
// hooks and the QML engine's own heap statistics, not by resident memory), and a run of
// downloads with their progress windows, after add-download windows opened and closed, logs no
// QML warning.

#include "appcontroller.h"
#include "apptestutil.h"
#include "database.h"
#include "downloadengine.h"
#include "downloadtask.h"
#include "enginecounts.h"
#include "tasklistmodel.h"
#include "testhttpserver.h"
#include "testutil.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMutex>
#include <QQmlError>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

class WindowLifeTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        apptest::prepareProcess();
        enginecounts::install();
        QQuickStyle::setStyle(QStringLiteral("Basic"));
    }
    void init()
    {
        apptest::clearState();
        QSettings().setValue(QStringLiteral("app/pledgeAccepted"), true);
    }

    void resetsGiveBackWhatTheyMade();
    void downloadsWithProgressWindowsLogNoQmlWarning();
};

namespace {

// Main.qml as the program loads it, with the deferred start-up run.
QQuickWindow *loadMainWindow(QQmlApplicationEngine &engine, AppController *controller)
{
    QQuickWindow *window = apptest::loadMainWindow(engine, controller);
    if (window)
        controller->afterQmlLoaded();
    return window;
}

// Lets the views finish what they are making (delegates made for the cache buffer, icons drawn
// at their first frame): events are processed until the live QObjects stay the same for half
// a second, at most a minute.
void settle()
{
    QElapsedTimer total;
    total.start();
    qint64 last = -1;
    int steady = 0;
    while (steady < 5 && total.elapsed() < 60000) {
        QElapsedTimer step;
        step.start();
        while (step.elapsed() < 100)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const qint64 now = enginecounts::liveObjects();
        steady = now == last ? steady + 1 : 0;
        last = now;
    }
}

// The delegates a list view shows: the children of its content item, less the cards a list that
// reuses its delegates keeps aside (hidden from drawing, with no row: index -1).
int delegatesOf(QQuickWindow *window, const char *name)
{
    auto *view = window->findChild<QQuickItem *>(QLatin1String(name));
    auto *content = view ? view->property("contentItem").value<QQuickItem *>() : nullptr;
    if (!content)
        return -1;
    const QList<QQuickItem *> items = content->childItems();
    return int(std::count_if(items.cbegin(), items.cend(), [](const QQuickItem *item) {
        const QVariant index = item->property("index");
        return !index.isValid() || index.toInt() >= 0;
    }));
}

// The QML warnings of the process while it exists: those the engine reports, and those the QML
// and Quick modules log themselves past the engine (the QML and JavaScript categories, Qt's own
// "qt.qml"/"qt.quick" ones, and plain messages of the QML classes, such as a component's
// object that was not placed in a scene). Every message still reaches the previous handler.
class QmlWarnings
{
public:
    explicit QmlWarnings(QQmlEngine &engine)
    {
        s_current = this;
        m_previous = qInstallMessageHandler(handler);
        QObject::connect(&engine, &QQmlEngine::warnings, &m_context, [this](const QList<QQmlError> &errors) {
            for (const QQmlError &error : errors)
                m_texts << error.toString();
        });
    }
    ~QmlWarnings()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    QStringList texts() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_texts;
    }

private:
    static bool fromQml(const QMessageLogContext &context, const QString &text)
    {
        const QLatin1String category(context.category ? context.category : "");
        if (category == QLatin1String("qml") || category == QLatin1String("js")
            || category.startsWith(QLatin1String("qt.qml")) || category.startsWith(QLatin1String("qt.quick")))
            return true;
        return category == QLatin1String("default")
               && (text.startsWith(QLatin1String("QQml")) || text.startsWith(QLatin1String("QQuick")));
    }
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        QmlWarnings *self = s_current;
        if (self && type != QtDebugMsg && type != QtInfoMsg && fromQml(context, text)) {
            const QMutexLocker lock(&self->m_mutex);
            self->m_texts << text;
        }
        if (self && self->m_previous)
            self->m_previous(type, context, text);
    }

    static inline QmlWarnings *s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    QObject m_context;
    mutable QMutex m_mutex;
    QStringList m_texts;
};

bool withinOnePercent(qint64 value, qint64 reference)
{
    return qAbs(value - reference) * 100 <= reference;
}

} // namespace

// 200 resets of a 50-row list under the real main window (the HOME page and the torrent page
// both show it) leave the live QObjects and the JavaScript heap where they were after the first
// ten, and each page holds delegates only for the rows it shows. Between resets the views are given a moment, as they are between a user's sorts, so that
// resets also arrive while delegates for the cache buffer are still being made.
void WindowLifeTest::resetsGiveBackWhatTheyMade()
{
    auto controller = apptest::makeController();
    QVERIFY(controller->database());
    QTemporaryDir folder;
    for (qint64 id = 1; id <= 50; ++id) {
        DownloadTask task;
        task.id = id;
        task.status = id % 7 == 0 ? DownloadTask::Paused : DownloadTask::Completed;
        task.filename = QStringLiteral("file-%1.bin").arg(id);
        task.url = QStringLiteral("https://files.example.net/") + task.filename;
        task.savePath = folder.path();
        task.isTorrent = id % 5 == 0;
        task.queueId = id % 10 == 3 ? 1 : 0;
        task.totalBytes = 1000 * id;
        task.downloadedBytes = task.status == DownloadTask::Completed ? task.totalBytes : task.totalBytes / 2;
        task.createdAt = QDateTime(QDate(2025, 1, 1), QTime(12, 0)).addSecs(id * 60);
        if (task.status == DownloadTask::Completed)
            task.completedAt = task.createdAt.addSecs(30);
        controller->database()->saveTask(&task);
    }

    QQmlApplicationEngine engine;
    QQuickWindow *window = loadMainWindow(engine, controller.get());
    QVERIFY(window);
    TaskListModel *list = controller->taskModel();
    QTRY_COMPARE_WITH_TIMEOUT(list->count(), 50, testutil::kEventTimeoutMs);
    // The torrent page is loaded in the background while torrent support is on.
    QTRY_VERIFY_WITH_TIMEOUT(window->findChild<QQuickItem *>(QStringLiteral("torrentList")), testutil::kEventTimeoutMs);

    auto reset = [&](int i) {
        list->sortBy(i % 2 ? QStringLiteral("name") : QStringLiteral("default"), false);
        QElapsedTimer moment;
        moment.start();
        while (moment.elapsed() < 5)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    for (int i = 1; i <= 10; ++i)
        reset(i);
    settle();
    const qint64 heapAfter10 = enginecounts::jsHeapAfterGc(&engine);
    settle();
    const qint64 objectsAfter10 = enginecounts::liveObjects();
    QVERIFY(heapAfter10 > 0);

    for (int i = 11; i <= 200; ++i)
        reset(i);
    settle();
    const qint64 heapAfter200 = enginecounts::jsHeapAfterGc(&engine);
    settle();
    const qint64 objectsAfter200 = enginecounts::liveObjects();

    // Each page shows delegates only for its rows: 35 direct downloads on HOME, the 10 torrents
    // on the torrent page. The cards HOME keeps hidden for reuse are counted in the live objects,
    // which do not grow with the resets.
    const int homeDelegates = delegatesOf(window, "taskList");
    const int torrentDelegates = delegatesOf(window, "torrentList");
    QVERIFY2(homeDelegates > 0 && homeDelegates <= 35, qPrintable(QString::number(homeDelegates)));
    QVERIFY2(torrentDelegates > 0 && torrentDelegates <= 10, qPrintable(QString::number(torrentDelegates)));
    QVERIFY2(withinOnePercent(objectsAfter200, objectsAfter10),
             qPrintable(QStringLiteral("live objects %1 after 10 resets, %2 after 200").arg(objectsAfter10).arg(objectsAfter200)));
    QVERIFY2(withinOnePercent(heapAfter200, heapAfter10),
             qPrintable(QStringLiteral("JavaScript heap %1 after 10 resets, %2 after 200").arg(heapAfter10).arg(heapAfter200)));
}

// Downloads started at once open their progress windows; finished ones are closed by the next
// completion or by hand, and the JavaScript engine collects what it may while windows fade.
// Not one QML warning may be logged.
void WindowLifeTest::downloadsWithProgressWindowsLogNoQmlWarning()
{
    auto controller = apptest::makeController();
    QQmlApplicationEngine engine;
    const QmlWarnings warnings(engine);
    QQuickWindow *window = loadMainWindow(engine, controller.get());
    QVERIFY(window);
    QVERIFY2(warnings.texts().isEmpty(), qPrintable(warnings.texts().join(QLatin1Char('\n'))));

    // Add-download windows opened and closed again, as a user does before the downloads.
    const auto anotherWindowShown = [window] {
        const QWindowList windows = QGuiApplication::topLevelWindows();
        return std::any_of(windows.cbegin(), windows.cend(),
                           [window](const QWindow *w) { return w != window && w->isVisible(); });
    };
    for (int i = 0; i < 2; ++i) {
        QVERIFY(QMetaObject::invokeMethod(window, "openAddDialog"));
        QTRY_VERIFY_WITH_TIMEOUT(anotherWindowShown(), testutil::kEventTimeoutMs);
        QVERIFY(QMetaObject::invokeMethod(window, "closeDownloadWindows"));
    }
    QVERIFY2(warnings.texts().isEmpty(), qPrintable(warnings.texts().join(QLatin1Char('\n'))));

    TestHttpServer server;
    QVERIFY(server.start());
    TestHttpServer::Resource resource;
    resource.content = testutil::generatedBytes(0, 64 * 1024, 5);
    resource.contentType = "application/octet-stream";
    QTemporaryDir folder;
    DownloadEngine *downloads = controller->engine();
    QSignalSpy finished(downloads, &DownloadEngine::taskFinished);

    for (int i = 1; i <= 12; ++i) {
        const QByteArray path = "/run/" + QByteArray::number(i) + ".bin";
        server.setResource(path, resource);
        const qint64 id = controller->addDownload(server.url(path).toString(), QString(), folder.path(), true);
        QVERIFY(id > 0);
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(finished.cbegin(), finished.cend(),
                                             [id](const QList<QVariant> &args) { return args.at(0).toLongLong() == id; }),
                                 testutil::kEventTimeoutMs);
        // Every third run closes all windows at once, as a stop of all downloads does.
        if (i % 3 == 0)
            QMetaObject::invokeMethod(window, "closeDownloadWindows");
        for (int round = 0; round < 5; ++round) {
            engine.collectGarbage();
            QTest::qWait(60);
        }
    }
    // The last round closed every progress window: once they are gone, what is left is collected,
    // and a short pause gives a late warning the time to show (none may).
    const auto othersShown = [window] {
        const QWindowList windows = QGuiApplication::topLevelWindows();
        return std::any_of(windows.cbegin(), windows.cend(),
                           [window](const QWindow *w) { return w != window && w->isVisible(); });
    };
    QTRY_VERIFY_WITH_TIMEOUT(!othersShown(), testutil::kEventTimeoutMs);
    engine.collectGarbage();
    QTest::qWait(200);
    QVERIFY2(warnings.texts().isEmpty(), qPrintable(warnings.texts().join(QLatin1Char('\n'))));
}

QTEST_MAIN(WindowLifeTest)
#include "tst_windowlife.moc"
