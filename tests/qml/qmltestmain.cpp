// The runner of the QML tests. Its setup gives every test file a fresh headless controller on a
// cleared settings store, the real theme and clipboard watcher, the stand-in of the clipper and
// the stand-in task list; built with TOVARO_QML_REAL_TASK_LIST, the controller's own task list
// over its database instead, with helpers that store fixture tasks.

#include "appcontroller.h"
#include "apppaths.h"
#include "extractorrunner.h"
#include "clipboardmonitor.h"
#include "apptestutil.h"
#include "interfaceimages.h"
#include "thememanager.h"
#include "torrentfiletree.h"
#include "torrenttestutil.h"

#ifdef TOVARO_QML_REAL_TASK_LIST
#include "database.h"
#include "downloadtask.h"
#include "tasklistmodel.h"
#include "testutil.h"

#include <QDateTime>
#endif

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <QtQuickTest/quicktest.h>

#include <memory>

// "TestSupport": the settings store and the controller's start-up steps, for the tests.
class TestSupport : public QObject
{
    Q_OBJECT
    // How long tryCompare and tryVerify wait for their event (testutil::kEventTimeoutMs).
    Q_PROPERTY(int eventTimeoutMs READ eventTimeoutMs CONSTANT)
public:
    explicit TestSupport(QObject *parent = nullptr)
        : QObject(parent)
    {
    }
    AppController *controller = nullptr;

    int eventTimeoutMs() const { return testutil::kEventTimeoutMs; }

    // The torrent page's tree of a file table given as lists, built as the controller builds it.
    Q_INVOKABLE QVariantMap torrentFileTree(const QVariantMap &table) const
    {
        return torrentFileTreeMap(buildTorrentFileTree(torrentFileTableFromMap(table)));
    }
    // The import window's tree of files given as lists ("index", "path", "size"), built as the
    // controller builds it.
    Q_INVOKABLE QVariantMap importTree(const QVariantMap &table) const
    {
        return torrentFileTreeMap(buildTorrentFileTree(torrentFileTableFromMap(table), TorrentTreeOrder::ByName));
    }
    Q_INVOKABLE QVariant setting(const QString &key) const { return QSettings().value(key); }
    Q_INVOKABLE bool hasSetting(const QString &key) const { return QSettings().contains(key); }
    Q_INVOKABLE void setSetting(const QString &key, const QVariant &value) { QSettings().setValue(key, value); }
    Q_INVOKABLE void removeSetting(const QString &key) { QSettings().remove(key); }
    // What the start-up does once the main window exists.
    Q_INVOKABLE void windowCreated() { controller->afterQmlLoaded(); }
    Q_INVOKABLE void setStartHidden(bool hidden) { controller->setStartHidden(hidden); }
    // The what's-new badges of a start that is not headless.
    Q_INVOKABLE void initWhatsNew() { controller->initWhatsNew(); }
    // The crash guard of a start after a run that ended without removing its session lock.
    Q_INVOKABLE void startAfterACrash()
    {
        QFile lock(tovaro::sessionLockPath());
        if (QDir().mkpath(QFileInfo(lock.fileName()).absolutePath()) && lock.open(QIODevice::WriteOnly))
            lock.close();
        controller->initCrashGuard(QStringLiteral("the previous run's last line"));
    }

#ifdef TOVARO_QML_REAL_TASK_LIST
    TaskListModel *taskModel = nullptr;

    // Stores a task row: "id" (required), "name", "status" (a stored status number, default
    // Completed), "queueId", "queueOrder", "playlistName", "error", "isTorrent", "totalBytes",
    // "downloadedBytes", "url", "savePath", "createdAt" (ms). Returns the id.
    Q_INVOKABLE qlonglong storeTask(const QVariantMap &fields)
    {
        DownloadTask task;
        task.id = fields.value(QStringLiteral("id")).toLongLong();
        task.status = fields.value(QStringLiteral("status"), int(DownloadTask::Completed)).toInt();
        task.filename = fields.value(QStringLiteral("name"), QStringLiteral("file-%1.bin").arg(task.id)).toString();
        task.url = fields.value(QStringLiteral("url"), QStringLiteral("https://files.example.net/") + task.filename).toString();
        task.savePath = fields.value(QStringLiteral("savePath"), QStringLiteral("/srv/downloads")).toString();
        task.queueId = fields.value(QStringLiteral("queueId"), 0).toLongLong();
        task.queueOrder = fields.value(QStringLiteral("queueOrder"), 0).toInt();
        task.playlistName = fields.value(QStringLiteral("playlistName")).toString();
        task.errorMessage = fields.value(QStringLiteral("error")).toString();
        task.isTorrent = fields.value(QStringLiteral("isTorrent"), false).toBool();
        task.totalBytes = fields.value(QStringLiteral("totalBytes"), 1000).toLongLong();
        task.downloadedBytes = fields.value(QStringLiteral("downloadedBytes"),
                                            task.status == DownloadTask::Completed ? task.totalBytes : 0).toLongLong();
        task.createdAt = fields.contains(QStringLiteral("createdAt"))
                             ? QDateTime::fromMSecsSinceEpoch(fields.value(QStringLiteral("createdAt")).toLongLong())
                             : QDateTime(QDate(2024, 1, 1), QTime(12, 0)).addSecs(task.id * 60);
        if (task.status == DownloadTask::Completed)
            task.completedAt = task.createdAt.addSecs(30);
        controller->database()->saveTask(&task);
        return task.id;
    }
    // The list's rows become exactly these ids.
    Q_INVOKABLE void listTasks(const QVariantList &ids)
    {
        QList<qint64> list;
        for (const QVariant &id : ids)
            list.append(id.toLongLong());
        taskModel->setInitialIds(list);
    }
#endif
    // A request of a browser extension with this id reached the local port.
    Q_INVOKABLE void extensionDetected(const QString &id)
    {
        QMetaObject::invokeMethod(controller, "onExtensionDetected", Q_ARG(QString, id));
    }
    // The web links the program asked the browser to open (none reaches a real browser).
    Q_INVOKABLE QStringList openedLinks() const { return m_openedLinks; }
    Q_INVOKABLE void clearOpenedLinks() { m_openedLinks.clear(); }

    // Torrent files for the torrent screens, in a scratch folder of this test file: the files
    // ([path, size] pairs) are made under "<scratch>/<torrent name>-files" and seeded nowhere;
    // several files sit under `rootName`. Returns the .torrent path.
    Q_INVOKABLE QString scratchFolder() const { return m_scratch.path(); }
    Q_INVOKABLE QString makeTorrent(const QString &fileName, const QString &rootName, const QVariantList &files,
                                    const QStringList &trackers = {})
    {
        QList<std::pair<QString, qint64>> list;
        for (const QVariant &file : files) {
            const QVariantList pair = file.toList();
            list.append({pair.value(0).toString(), pair.value(1).toLongLong()});
        }
        const QString torrentPath = QDir(m_scratch.path()).filePath(fileName);
        enginetest::makeTorrent(torrentPath + QStringLiteral("-files"), torrentPath, rootName, list, 16384, trackers);
        return torrentPath;
    }
    // Writes `text` (UTF-8) to `path`, replacing it; an empty text leaves an empty file.
    Q_INVOKABLE bool writeFile(const QString &path, const QString &text)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) == text.toUtf8().size();
    }
    Q_INVOKABLE QString environment(const QString &name) const { return qEnvironmentVariable(qPrintable(name)); }
    Q_INVOKABLE bool fileExists(const QString &path) const { return QFile::exists(path); }
    Q_INVOKABLE bool copyFile(const QString &from, const QString &to)
    {
        QFile::remove(to);
        return QFile::copy(from, to);
    }

public slots:
    void openLink(const QUrl &url) { m_openedLinks.append(url.toString()); }

private:
    QStringList m_openedLinks;
    QTemporaryDir m_scratch;
};

class Setup : public QObject
{
    Q_OBJECT
public slots:
    void applicationAvailable()
    {
        apptest::prepareProcess();
        QQuickStyle::setStyle(QStringLiteral("Basic"));
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        unsetLinkHandlers();
        m_controller.reset();
        apptest::clearState();
        // The extension prompt would cover every window 1200 ms after it loads; the tests of
        // the prompt clear this again.
        QSettings().setValue(QStringLiteral("extension/storeInstalledPromptDismissed"), true);
        m_controller = apptest::makeController();
        // The windows' tests never start the real extractor (it would go to the video sites):
        // it is looked for in a folder that does not exist, so a job ends "not found" at once.
        m_controller->extractorRunner()->setApplicationFolder(
            QStandardPaths::writableLocation(QStandardPaths::TempLocation) + QStringLiteral("/no-extractor"));

        // Kept past the engine, so its link handlers are unset before it goes.
        m_support = std::make_unique<TestSupport>();
        TestSupport *support = m_support.get();
        support->controller = m_controller.get();
        tovaro::addInterfaceImages(engine);
        // As the start-up does once the main window exists: a language change retranslates.
        m_controller->setQmlEngine(engine);
        QQmlContext *context = engine->rootContext();
        context->setContextProperty(QStringLiteral("Theme"), new ThemeManager(engine));
        context->setContextProperty(QStringLiteral("App"), m_controller.get());
        context->setContextProperty(QStringLiteral("Clipboard"), m_controller->clipboardMonitor());
        context->setContextProperty(QStringLiteral("TestSupport"), support);
        for (const char *scheme : {"http", "https"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), support, "openLink");
        m_linkHandlersSet = true;

#ifdef TOVARO_QML_REAL_TASK_LIST
        support->taskModel = m_controller->taskModel();
        context->setContextProperty(QStringLiteral("TaskModel"), support->taskModel);
#else
        QQmlComponent standIn(engine, QUrl::fromLocalFile(QStringLiteral(QUICK_TEST_SOURCE_DIR "/TaskModelStandIn.qml")));
        QObject *taskModel = standIn.create();
        if (!taskModel)
            qFatal("The task list stand-in could not be created: %s", qPrintable(standIn.errorString()));
        taskModel->setParent(engine);
        context->setContextProperty(QStringLiteral("TaskModel"), taskModel);
#endif

        QQmlComponent clipStandIn(engine, QUrl::fromLocalFile(QStringLiteral(QUICK_TEST_SOURCE_DIR "/ClipStandIn.qml")));
        QObject *clip = clipStandIn.create();
        if (!clip)
            qFatal("The clipper stand-in could not be created: %s", qPrintable(clipStandIn.errorString()));
        clip->setParent(engine);
        context->setContextProperty(QStringLiteral("Clip"), clip);
    }

    void cleanupTestCase()
    {
        unsetLinkHandlers();
        m_controller.reset();
    }

private:
    void unsetLinkHandlers()
    {
        if (!m_linkHandlersSet)
            return;
        for (const char *scheme : {"http", "https"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
        m_linkHandlersSet = false;
    }

    bool m_linkHandlersSet = false;
    std::unique_ptr<TestSupport> m_support;
    std::unique_ptr<AppController> m_controller;
};

QUICK_TEST_MAIN_WITH_SETUP(tovaro_shell, Setup)

#include "qmltestmain.moc"
