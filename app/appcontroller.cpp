// AppController: construction, destruction, timers, deferred start-up, what's-new badges,
// reset and restart.

#include "appcontroller.h"
#include "childprocess.h"

#include "apppaths.h"
#include "torrentfiletree.h"
#include "clipboardmonitor.h"
#include "database.h"
#include "downloadengine.h"
#include "dynamictranslator.h"
#include "extractorrunner.h"
#include "nativehost.h"
#include "registryintegration.h"
#include "queuerunner.h"
#include "settingswatch.h"
#include "singleinstance.h"
#include "taskfiltermodel.h"
#include "tasklistmodel.h"
#include "trayicon.h"
#include "windowsight.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJSEngine>
#include <QProcess>
#include <QQmlEngine>
#include <QtQml/qqml.h>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QGuiApplication>
#include <QQuickWindow>

#include <algorithm>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

constexpr int kBackupIntervalMs = 300000;
constexpr int kTrimIntervalMs = 300000;
// From a window's close to giving its memory back.
constexpr int kReleaseSoonMs = 1000;
// After start-up, the extractor is brought up to date when its last update is a week old.
constexpr int kExtractorAutoUpdateDelayMs = 8000;
// The unfinished tasks the list starts with (newest first).
constexpr int kInitialUnfinishedRows = 1000;
// The longest the GUI thread spends taking seeding torrents into the engine in one turn; short,
// as the task list's coalesced re-sort of the rows that joined may run in the same turn.
constexpr int kAdoptionSliceMs = 10;
// Seeding torrents looked up at a time.
constexpr int kAdoptionPageSize = 256;
// The longest wait for a shown window's first frame before the seeding torrents join.
constexpr int kAdoptionFrameWaitMs = 1000;

const QString &pledgeKey()
{
    static const QString key = QStringLiteral("app/pledgeAccepted");
    return key;
}

// The what's-new badges: a feature key and the build that brought it.
struct WhatsNewEntry {
    QString key;
    quint64 build;
};

const QList<WhatsNewEntry> &whatsNewTable()
{
    static const QList<WhatsNewEntry> table{
        {QStringLiteral("clip"), 2026070310ULL},
        {QStringLiteral("torrent-queue"), 2026070310ULL},
        {QStringLiteral("stop-schedule"), 2026070310ULL},
    };
    return table;
}

bool defaultLaunch(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessEnvironment(environment);
    return platform::startDetachedChild(&process);
}

// Deletes one data folder of a factory reset: only an absolute path that ends in the
// organisation and application names (an empty path would name the working folder).
void removeDataFolder(const QString &path, const char *failureText)
{
    const QString suffix = QLatin1Char('/') + QLatin1String(tovaro::OrganisationName) + QLatin1Char('/')
        + QLatin1String(tovaro::ApplicationName);
    const QString clean = QDir::cleanPath(path);
    if (path.isEmpty() || QDir::isRelativePath(path) || !clean.endsWith(suffix)) {
        qWarning().noquote() << "[AppController] Not deleting an unexpected data folder:" << path;
        return;
    }
    QDir dir(clean);
    if (!dir.exists())
        return;
    if (!dir.removeRecursively())
        qWarning().noquote() << failureText << clean;
}

} // namespace

AppController::AppController(QObject *parent)
    : QObject(parent)
    , m_processLauncher(defaultLaunch)
    , m_quit([] { QCoreApplication::quit(); })
{
    // The stored database is checked while the rest is built (main may have started it).
    Database::checkStoredFileAhead();
    // First, so every text made from here on is translated.
    m_translator = new DynamicTranslator(this);
    QCoreApplication::installTranslator(m_translator);

    m_headless = qEnvironmentVariableIsSet("DM_HEADLESS_TEST");
    if (SettingsWatch *watch = SettingsWatch::instance())
        connect(watch, &SettingsWatch::changed, this, &AppController::followDisableSeeding);

    m_pledgeAccepted = QSettings().value(pledgeKey(), false).toBool();
    restoreUpdateRestartFlag();
    // Nothing later in the construction reads the update record.
    clearUpdatePendingIfUpToDate();

    if (!m_headless)
        initWhatsNew();

    m_engine = new DownloadEngine(this);
    // Right after the engine, before any handler of the controller is connected to it: the list
    // drops a task's stale record before the controller reads it.
    m_taskModel = new TaskListModel(m_engine, this);
    // The pages' views of the list (one registration per process).
    static const int filterType = qmlRegisterType<TaskFilterModel>("Tovaro.Tasks", 1, 0, "TaskFilterModel");
    Q_UNUSED(filterType);
    // What the windows learn of being covered (the progress windows' motion stops then).
    WindowSight::registerQmlType();
    m_nativeHost = new NativeHost(this);
    m_database = new Database(this);
    // Rows that cannot be written now are written later; the window keeps one notice with the
    // cause up for as long as they wait.
    connect(m_database, &Database::rowsWaiting, this, &AppController::setListNotSavedCause);
    connect(m_database, &Database::waitingRowsWritten, this, [this] { setListNotSavedCause(QString()); });
    m_clipboardMonitor = new ClipboardMonitor(this);
    m_clipboardMonitor->setEnabled(autoDetectPlaylist());
    m_trayIcon = new TrayIcon(this);
    updateTrayIconFiles();
    m_registry = new RegistryIntegration(this);

    m_engine->defaultConnections = std::clamp(segmentCount(), 1, 16);
    applySpeedLimit();
    openDownloadList();
    // With the pledge accepted the deferred start-up lists the first rows right after the main
    // window is made; the HOME list, laid out before that, would page in rows only to lose them.
    if (m_pledgeAccepted)
        m_taskModel->holdPagesUntilListed();

    if (!m_headless)
        armTelemetry();

    auto *backupTimer = new QTimer(this);
    backupTimer->setInterval(kBackupIntervalMs);
    connect(backupTimer, &QTimer::timeout, this, [this] {
        if (m_database)
            m_database->backUpInBackground();
    });
    backupTimer->start();

    m_trimTimer = new QTimer(this);
    m_trimTimer->setInterval(kTrimIntervalMs);
    connect(m_trimTimer, &QTimer::timeout, this, &AppController::onGcTick);
    m_trimTimer->start();

    m_extractorRunner = new ExtractorRunner(this);
    if (!m_headless)
        QTimer::singleShot(kExtractorAutoUpdateDelayMs, Qt::CoarseTimer, this, [this] { autoUpdateYtDlpIfDue(); });

    connectEngine();
    connectTorrentFront();
    connectDesktop();
    connectBrowserIntegration();
    if (m_pledgeAccepted)
        setUpUserFolders();

    createQueueRunner();
}

void AppController::openDownloadList()
{
    m_databaseOpened = m_database->open();
    QVariantMap problem;
    if (!m_databaseOpened) {
        problem.insert(QStringLiteral("file"), QDir::toNativeSeparators(Database::databasePath()));
        problem.insert(QStringLiteral("cause"), m_database->openError());
        problem.insert(QStringLiteral("newerVersion"),
                       m_database->lastOpenOutcome() == Database::OpenOutcome::NewerVersion);
    }
    if (problem != m_downloadListProblem) {
        m_downloadListProblem = problem;
        emit downloadListProblemChanged();
    }
}

bool AppController::startNewDownloadList()
{
    if (m_databaseOpened || !m_downloadListProblem.value(QStringLiteral("newerVersion")).toBool())
        return m_databaseOpened;
    if (!m_database->setAsideNewerFile()) {
        m_downloadListProblem.insert(QStringLiteral("newerVersion"), false);
        m_downloadListProblem.insert(QStringLiteral("cause"),
                                     tr("It was written by a newer version of Tovaro and cannot be set aside."));
        emit downloadListProblemChanged();
        return false;
    }
    openDownloadList();
    if (m_queueRunner)
        m_queueRunner->setDatabase(m_databaseOpened ? m_database : nullptr);
    return m_databaseOpened;
}

void AppController::setListNotSavedCause(const QString &cause)
{
    if (cause == m_listNotSavedCause)
        return;
    m_listNotSavedCause = cause;
    emit listNotSavedCauseChanged();
}

bool AppController::mayLeave(WayOut way)
{
    // Links of a batch still being added become rows first, so that the question counts them.
    addWaitingLinksNow();
    // One more try first: the store may take the rows again since the last one.
    if (m_leavingConfirmed || !m_databaseOpened || !m_database || m_database->writePendingRows()) {
        m_askingWayOut = WayOut::Quit;
        return true;
    }
    m_askingWayOut = way;
    emit showRequested();
    emit quitNeedsConfirmation(m_database->pendingRowCount(), m_database->pendingRowsCause());
    return false;
}

void AppController::leave(WayOut way)
{
    switch (way) {
    case WayOut::Quit:
        requestQuit();
        break;
    case WayOut::Restart:
        restartApp();
        break;
    case WayOut::InstallUpdate:
        installAndRestart();
        break;
    }
}

void AppController::requestQuit()
{
    if (mayLeave(WayOut::Quit))
        m_quit();
}

void AppController::quitNow()
{
    const WayOut way = std::exchange(m_askingWayOut, WayOut::Quit);
    m_leavingConfirmed = true;
    leave(way);
    // A way out that failed (an update that could not start) leaves the program running.
    m_leavingConfirmed = false;
}

void AppController::tryLeavingAgain()
{
    leave(m_askingWayOut);
}

AppController::~AppController()
{
    // Out of the application's translators before anything of the controller goes: the
    // removal waits for translations running on other threads.
    delete m_translator;
    m_translator = nullptr;
    delete std::exchange(m_queueRunner, nullptr);
    // The moves between running states that wait for their quarter second are written before the
    // engine goes: a download whose file got its final name just before the end is found again,
    // at the next start, by the size its row holds.
    saveRunningStates();
    writeDownloadCounts();

    endSession();
    joinAutoImports();
}

void AppController::createCategoryFolders()
{
    const QString root = tovaro::downloadsRoot();
    if (root.isEmpty())
        return;
    const QDir dir(root);
    for (const QString &name : tovaro::categoryFolderNames())
        dir.mkpath(name);
}

void AppController::connectEngine()
{
    connect(m_engine, &DownloadEngine::taskFinished, this, &AppController::onTaskFinished);
    connect(m_engine, &DownloadEngine::requestResolveYoutubeTask, this, &AppController::resolveYoutubeTask);
    connect(m_engine, &DownloadEngine::downloadWarning, this, &AppController::onDownloadWarning);
    connect(m_engine, &DownloadEngine::taskRemoved, this, &AppController::onEngineTaskRemoved);
    connect(m_engine, &DownloadEngine::taskStateChanged, this, &AppController::onEngineTaskStateChanged);
    connect(m_engine, &DownloadEngine::taskUpdated, this, &AppController::onEngineTaskUpdated);
    connect(m_engine, &DownloadEngine::taskFinished, this, &AppController::flushWalAfterFinish);
    connect(m_engine, &DownloadEngine::torrentFilesPrepared, this, &AppController::onTorrentFilesPrepared);
}

QString AppController::appVersion() const
{
    return QCoreApplication::applicationVersion();
}

QString AppController::appBuild() const
{
    return QLatin1String(tovaro::BuildNumber);
}

quint64 AppController::currentBuild()
{
    return QByteArray(tovaro::BuildNumber).toULongLong();
}

QQmlEngine *AppController::qmlEngine() const
{
    return static_cast<QQmlEngine *>(m_qmlEngine.data());
}

void AppController::setQmlEngine(QQmlEngine *engine)
{
    m_qmlEngine = engine;
}

void AppController::setPledgeAccepted(bool accepted)
{
    if (accepted == m_pledgeAccepted)
        return;
    m_pledgeAccepted = accepted;
    QSettings().setValue(pledgeKey(), accepted);
    if (accepted)
        setUpUserFolders();
    emit pledgeAcceptedChanged();
    if (accepted && m_qmlLoaded) {
        runDeferredStartup();
        offerHeldLinksSoon();
    }
}

void AppController::afterQmlLoaded()
{
    m_qmlLoaded = true;
    if (m_pledgeAccepted) {
        runDeferredStartup();
        offerHeldLinksSoon();
    } else if (m_clipboardMonitor)
        m_clipboardMonitor->setEnabled(false); // no copied link is offered before the pledge
}

void AppController::runDeferredStartup()
{
    if (!m_headless)
        armUpdateChecks();

    triggerFirstLaunchPermissions();

    // Start at log-in: on by default at the first deferred start-up, afterwards the existing
    // entry is rewritten so it starts the current executable.
    {
        static const QString appliedKey = QStringLiteral("startup/defaultApplied");
        QSettings settings;
        if (settings.value(appliedKey, false).toBool()) {
            if (runAtStartup())
                setRunAtStartup(true);
        } else {
            settings.setValue(appliedKey, true);
            if (!runAtStartup())
                setRunAtStartup(true);
        }
    }

    if (!m_database)
        return;
    applySpeedLimit();
    fillTaskList();
    // Interrupted downloads continue before any queue pass, so that the torrents among them
    // count against the torrent limit (the main window restores them first; when it has not
    // yet, it is done here).
    if (!m_previousUnfinishedIds.isEmpty())
        restorePreviousDownloads();
    adoptStoredTasks();
    adoptQueuedTorrents();
    processQueue();

    // The desktop opens magnet links, .torrent files and the program's own links with it: every
    // type the first time (remembered once it worked), afterwards only the types no program
    // handles, so a choice the user made later stands. xdg-mime runs on a thread of its own.
    // Not in headless test mode, which leaves the desktop's registrations alone.
    if (!m_headless && torrentSupportEnabled() && m_registry)
        claimDesktopHandlers();

    if (m_clipboardMonitor)
        m_clipboardMonitor->setEnabled(autoDetectPlaylist());
}

void AppController::fillTaskList()
{
    if (!m_taskModel)
        return;
    // The newest unfinished tasks, then the first page of finished ones; a task that finished
    // between the two queries is listed once.
    QList<qint64> ids = m_database->loadActiveIds(kInitialUnfinishedRows);
    ids += m_database->loadCompletedIds(TaskListModel::CompletedPageSize, 0);
    QSet<qint64> seen;
    QList<qint64> rows;
    rows.reserve(ids.size());
    for (const qint64 id : std::as_const(ids)) {
        if (!seen.contains(id)) {
            seen.insert(id);
            rows.append(id);
        }
    }
    m_taskModel->setInitialIds(rows);
}

void AppController::adoptStoredTasks()
{
    if (!m_engine)
        return;
    // The seeding torrents (a long history holds thousands) a slice per event-loop turn, so
    // the window stays responsive while they join. The interrupted downloads are restored
    // before this.
    // They are looked up a page at a time by the slices, not here: the window's first frame
    // does not wait for the query. A call while they join looks them up again from the start
    // (the ones already live are passed over).
    const bool scheduled = m_seedingLookupPending || !m_seedingToAdopt.isEmpty();
    m_seedingLookupPending = true;
    m_seedingLookupAfter = 0;
    if (scheduled)
        return;
    // A shown window draws its first frame before the torrents join (the torrent session's
    // work would compete with it); a window out of sight draws none, so they join at once.
    QQuickWindow *shown = nullptr;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (auto *quick = qobject_cast<QQuickWindow *>(window); quick && quick->isVisible())
            shown = quick;
    }
    if (!shown) {
        QTimer::singleShot(0, this, &AppController::adoptSeedingSlice);
        return;
    }
    auto started = std::make_shared<bool>(false);
    auto start = [this, started] {
        if (!std::exchange(*started, true))
            adoptSeedingSlice();
    };
    auto frame = std::make_shared<QMetaObject::Connection>();
    *frame = connect(shown, &QQuickWindow::frameSwapped, this, [start, frame] {
        QObject::disconnect(*frame);
        start();
    }, Qt::QueuedConnection);
    // A shown window that draws nothing (minimised meanwhile) does not hold them back for long.
    QTimer::singleShot(kAdoptionFrameWaitMs, this, start);
}

void AppController::adoptSeedingSlice()
{
    if (!m_engine || !m_database) {
        m_seedingLookupPending = false;
        m_seedingToAdopt.clear();
        return;
    }
    QElapsedTimer slice;
    slice.start();
    // A page of ids when the last is used up: the whole query over a long history would hold
    // the window longer than a slice.
    if (m_seedingToAdopt.isEmpty() && m_seedingLookupPending) {
        const QList<qint64> page = m_database->loadSeedingTorrentIds(m_seedingLookupAfter, kAdoptionPageSize);
        m_seedingToAdopt = page;
        if (page.size() < kAdoptionPageSize)
            m_seedingLookupPending = false;
        else
            m_seedingLookupAfter = page.last();
    }
    while (!m_seedingToAdopt.isEmpty() && slice.elapsed() < kAdoptionSliceMs) {
        const qint64 id = m_seedingToAdopt.takeFirst();
        if (m_engine->taskById(id))
            continue;
        if (DownloadTask *task = m_database->loadTask(id))
            m_engine->adoptTask(task);
    }
    if (!m_seedingToAdopt.isEmpty() || m_seedingLookupPending)
        QTimer::singleShot(0, this, &AppController::adoptSeedingSlice);
}

void AppController::triggerFirstLaunchPermissions()
{
    static const QString key = QStringLiteral("app/firstLaunchPermissionsTriggered");
    QSettings settings;
    if (settings.value(key, false).toBool())
        return;
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty()) {
        const QDir dir(downloads);
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        QFile probe(dir.filePath(QStringLiteral(".dm_permission_test")));
        if (probe.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            probe.write("1");
            probe.close();
            probe.remove();
        }
    }
    settings.setValue(key, true);
}

void AppController::initWhatsNew()
{
    static const QString lastRunKey = QStringLiteral("meta/lastRunBuild");
    m_newFeatures.clear();
    QSettings settings;
    const quint64 lastRun = settings.value(lastRunKey, 0).toULongLong();
    const quint64 current = currentBuild();
    for (const WhatsNewEntry &entry : whatsNewTable()) {
        const bool seen = settings.value(QStringLiteral("whatsnew/seen/") + entry.key, false).toBool();
        if (lastRun < entry.build && current >= entry.build && !seen)
            m_newFeatures.append(entry.key);
    }
    if (current != 0)
        settings.setValue(lastRunKey, current);
    emit newFeaturesChanged();
}

void AppController::markFeatureSeen(const QString &key)
{
    QSettings().setValue(QStringLiteral("whatsnew/seen/") + key, true);
    if (m_newFeatures.removeAll(key) > 0)
        emit newFeaturesChanged();
}

void AppController::logError(const QString &err)
{
    qWarning() << "[QML Error]" << err;
}

void AppController::onGcTick()
{
    if (QQmlEngine *qml = qmlEngine()) {
        qml->trimComponentCache();
        qml->collectGarbage();
    }
    if (m_engine) {
        for (const DownloadTask *task : m_engine->liveTasks()) {
            if (task->status == DownloadTask::Queued || task->status == DownloadTask::Downloading)
                return;
        }
    }
    if (m_database)
        m_database->shrinkMemory();
}

void AppController::onWindowHidden()
{
    if (QQmlEngine *qml = qmlEngine()) {
        qml->trimComponentCache();
        qml->collectGarbage();
        qml->collectGarbage();
    }
    if (m_database)
        m_database->shrinkMemory();
}

void AppController::resetApp()
{
    qDebug().noquote() << "[AppController] Resetting application to factory state...";
    stopAll();
    if (m_database)
        m_database->close();

    removeDataFolder(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
                     "[AppController] Failed to delete AppData directory:");
    removeDataFolder(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation),
                     "[AppController] Failed to delete Local AppData directory:");

    if (m_taskModel)
        m_taskModel->setInitialIds({});

    QSettings().clear();
    {
        // The store is empty, not older: the legacy migration must not run into it again.
        QSettings settings;
        settings.setValue(tovaro::legacyMigrationMarkerKey(), true);
        settings.sync();
    }
    // The list is gone on purpose: nothing waits to be asked about.
    m_leavingConfirmed = true;
    restartApp();
    m_leavingConfirmed = false;
}

QStringList AppController::restartArguments(const QStringList &applicationArguments)
{
    Q_UNUSED(applicationArguments);
    return {};
}

void AppController::setProcessLauncher(ProcessLauncher launcher)
{
    m_processLauncher = launcher ? std::move(launcher) : ProcessLauncher(defaultLaunch);
}

void AppController::restartApp()
{
    if (!mayLeave(WayOut::Restart))
        return;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(tovaro::RestartPidVariable), QString::number(QCoreApplication::applicationPid()));
    const QString program = QCoreApplication::applicationFilePath();
    // The new process listens on the same port.
    if (m_nativeHost)
        m_nativeHost->stop();
    if (!m_processLauncher(program, restartArguments(QCoreApplication::arguments()), environment))
        qWarning().noquote() << "[AppController] Could not start" << program << "again";
    m_quit();
}

// ---- the torrent page's file choices ----

QVariantList AppController::getTorrentFiles(qlonglong taskId) const
{
    return m_engine ? m_engine->getTorrentFiles(taskId) : QVariantList();
}

void AppController::setTorrentFilePriority(qlonglong taskId, int fileIndex, int priority)
{
    if (m_engine)
        m_engine->setTorrentFilePriority(taskId, fileIndex, priority);
}

void AppController::releaseUnusedMemory() const
{
#if defined(__GLIBC__)
    // Freed blocks between live ones stay in the process until the allocator is asked.
    malloc_trim(0);
#endif
}

void AppController::releaseMemorySoon()
{
    if (!m_releaseSoonTimer) {
        m_releaseSoonTimer = new QTimer(this);
        m_releaseSoonTimer->setSingleShot(true);
        m_releaseSoonTimer->setInterval(kReleaseSoonMs);
        connect(m_releaseSoonTimer, &QTimer::timeout, this, [this] {
            if (QQmlEngine *qml = qmlEngine())
                qml->collectGarbage();
            releaseDrawingCaches();
        });
    }
    if (!m_releaseSoonTimer->isActive())
        m_releaseSoonTimer->start();
}

void AppController::releaseDrawingCaches()
{
    // The windows share one scene-graph context, whose cache of drawing states keeps a state for
    // every offscreen target a window ever drew into (each layer and effect of a window) long
    // after that window went: a closed glass progress window left megabytes of them behind.
    // Emptying the cache drops those; the windows still shown build the few they use again at
    // their next frame, which is also when the dropped states are really deleted.
    QQuickWindow *shown = nullptr;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        auto *quick = qobject_cast<QQuickWindow *>(window);
        if (!quick || !quick->isExposed())
            continue;
        quick->releaseResources();
        quick->update();
        if (!shown)
            shown = quick;
    }
    if (!shown) {
        releaseUnusedMemory();
        return;
    }
    connect(shown, &QQuickWindow::frameSwapped, this, &AppController::releaseUnusedMemory,
            static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
}

QVariant AppController::torrentFileTree(qlonglong taskId)
{
    if (m_builtTreeTask == taskId) {
        const QVariantMap tree = std::exchange(m_builtTree, QVariantMap());
        m_builtTreeTask = -1;
        return tree;
    }
    if (m_treesUnderWay.contains(taskId))
        return {};
    if (m_engine && !m_engine->prepareTorrentFiles(taskId)) {
        m_treesUnderWay.insert(taskId);
        return {};
    }
    return treeNowOrElsewhere(taskId);
}

QVariant AppController::treeNowOrElsewhere(qlonglong taskId)
{
    // A tree of this many files is built at once: a few milliseconds.
    constexpr qsizetype kTreeBuiltAtOnce = 2000;
    auto table = std::make_shared<TorrentFileTable>(m_engine ? m_engine->torrentFileTable(taskId) : TorrentFileTable());
    if (table->path.size() <= kTreeBuiltAtOnce)
        return torrentFileTreeMap(buildTorrentFileTree(*table));
    m_treesUnderWay.insert(taskId);
    auto tree = std::make_shared<QVariantMap>();
    runOnHelperThread([table, tree] { *tree = torrentFileTreeMap(buildTorrentFileTree(*table)); },
                      [this, taskId, tree] {
                          if (m_treesUnderWay.remove(taskId))
                              offerTree(taskId, std::move(*tree));
                      });
    return {};
}

void AppController::onTorrentFilesPrepared(qlonglong taskId)
{
    // The engine has listed the task's files (or dropped a listing that changed meanwhile).
    if (!m_treesUnderWay.remove(taskId))
        return;
    const QVariant tree = torrentFileTree(taskId);
    if (tree.isValid())
        offerTree(taskId, tree.toMap());
}

void AppController::offerTree(qlonglong taskId, QVariantMap tree)
{
    m_builtTreeTask = taskId;
    m_builtTree = std::move(tree);
    emit torrentFileTreeReady(taskId);
}

qlonglong AppController::torrentSizeIfNothingSelected(qlonglong taskId) const
{
    return m_engine ? m_engine->torrentSizeIfNothingSelected(taskId) : -1;
}

QList<qreal> AppController::torrentFileProgress(qlonglong taskId, const QList<int> &fileIndexes) const
{
    return m_engine ? m_engine->torrentFileProgress(taskId, fileIndexes) : QList<qreal>();
}

void AppController::setTorrentFilePriorities(qlonglong taskId, const QList<int> &fileIndexes, int priority)
{
    if (m_engine)
        m_engine->setTorrentFilePriorities(taskId, fileIndexes, priority);
}
