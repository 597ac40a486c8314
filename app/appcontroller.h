#pragma once
// The application controller: the one object behind the QML context property "App". It owns
// the download engine and the database, wires their signals, runs the periodic timers, starts
// the deferred work once the main window exists and the usage pledge is accepted, and offers
// the preferences, reset and restart. It is a facade: each side of it lives in a source of its
// own (appcontroller_*.cpp) and delegates to the component that owns the state.
//
// Tests construct it headless: set the names with tovaro::setApplicationNames(), set the
// environment variable "DM_HEADLESS_TEST" (any value), run under a private HOME, and replace
// the process launcher before calling resetApp() or restartApp().

#include "engineowner.h"
#include "intake.h"
#include "interceptprotocol.h"
#include "batchtelling.h"
#include "startgate.h"
#include "tasklistowner.h"
#include "updatedownload.h"
#include "updatekey.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

class ClipboardMonitor;
class Database;
class DownloadEngine;
class DownloadTask;
class DynamicTranslator;
class ExtractorRunner;
struct ExtractorResult;
struct ParsedTorrent;
class NativeHost;
class QProcess;
class QQmlEngine;
class QSettings;
class QThread;
class QTimer;
class RegistryIntegration;
class TaskListModel;
class TorrentTrayIcon;
class TrayIcon;

namespace orchestration {
class QueueRunner;
class PostActionCountdown;
} // namespace orchestration

namespace services {
class TelemetryClient;
struct InstallRoot;
} // namespace services

class QNetworkAccessManager;
class QNetworkReply;

class AppController : public QObject, public EngineOwner, public TaskListOwner
{
    Q_OBJECT
    Q_PROPERTY(bool startHidden READ startHidden CONSTANT)
    Q_PROPERTY(QString appVersion READ appVersion CONSTANT)
    Q_PROPERTY(QString appBuild READ appBuild CONSTANT)
    Q_PROPERTY(QStringList newFeatures READ newFeatures NOTIFY newFeaturesChanged)
    Q_PROPERTY(bool pledgeAccepted READ pledgeAccepted WRITE setPledgeAccepted NOTIFY pledgeAcceptedChanged)

    // Update and reporting services (appcontroller_update.cpp, appcontroller_services.cpp).
    Q_PROPERTY(bool updatePending READ updatePending NOTIFY updatePendingChanged)
    Q_PROPERTY(bool isUpdateRestartPending READ isUpdateRestartPending WRITE setUpdateRestartPending
                   NOTIFY isUpdateRestartPendingChanged)
    Q_PROPERTY(bool updatePaused READ updatePaused NOTIFY updatePausedChanged)
    Q_PROPERTY(bool hasPendingCrash READ pendingCrash CONSTANT)
    Q_PROPERTY(QVariantMap aboutLinks READ aboutLinks CONSTANT)

    // Preferences (appcontroller_settings.cpp). Every getter reads the settings store.
    Q_PROPERTY(QString defaultSaveDir READ defaultSaveDir WRITE setDefaultSaveDir NOTIFY defaultSaveDirChanged)
    Q_PROPERTY(int segmentCount READ segmentCount WRITE setSegmentCount NOTIFY segmentCountChanged)
    Q_PROPERTY(bool speedLimitEnabled READ speedLimitEnabled WRITE setSpeedLimitEnabled NOTIFY speedLimitEnabledChanged)
    Q_PROPERTY(int speedLimitKBps READ speedLimitKBps WRITE setSpeedLimitKBps NOTIFY speedLimitKBpsChanged)
    Q_PROPERTY(bool torrentUploadLimitEnabled READ torrentUploadLimitEnabled WRITE setTorrentUploadLimitEnabled
                   NOTIFY torrentUploadLimitEnabledChanged)
    Q_PROPERTY(int torrentUploadLimitKBps READ torrentUploadLimitKBps WRITE setTorrentUploadLimitKBps
                   NOTIFY torrentUploadLimitKBpsChanged)
    Q_PROPERTY(bool torrentUploadBoostSeeding READ torrentUploadBoostSeeding WRITE setTorrentUploadBoostSeeding
                   NOTIFY torrentUploadBoostSeedingChanged)
    Q_PROPERTY(bool closeToTray READ closeToTray WRITE setCloseToTray NOTIFY closeToTrayChanged)
    Q_PROPERTY(bool torrentSupportEnabled READ torrentSupportEnabled WRITE setTorrentSupportEnabled
                   NOTIFY torrentSupportEnabledChanged)
    Q_PROPERTY(bool disableSeeding READ disableSeeding WRITE setDisableSeeding NOTIFY disableSeedingChanged)
    Q_PROPERTY(bool allowQualityFallback READ allowQualityFallback WRITE setAllowQualityFallback
                   NOTIFY allowQualityFallbackChanged)
    Q_PROPERTY(bool downloadSubtitles READ downloadSubtitles WRITE setDownloadSubtitles NOTIFY downloadSubtitlesChanged)
    Q_PROPERTY(bool youtubeForceMp4 READ youtubeForceMp4 WRITE setYoutubeForceMp4 NOTIFY youtubeForceMp4Changed)
    Q_PROPERTY(QString subtitleLanguage READ subtitleLanguage WRITE setSubtitleLanguage NOTIFY subtitleLanguageChanged)
    Q_PROPERTY(bool autoDetectPlaylist READ autoDetectPlaylist WRITE setAutoDetectPlaylist NOTIFY autoDetectPlaylistChanged)
    Q_PROPERTY(QString lastPlaylistSaveDir READ lastPlaylistSaveDir WRITE setLastPlaylistSaveDir
                   NOTIFY lastPlaylistSaveDirChanged)
    Q_PROPERTY(bool playlistDisableConfirmed READ playlistDisableConfirmed WRITE setPlaylistDisableConfirmed
                   NOTIFY playlistDisableConfirmedChanged)
    Q_PROPERTY(bool mp4BadgeSeen READ mp4BadgeSeen WRITE setMp4BadgeSeen NOTIFY mp4BadgeSeenChanged)
    Q_PROPERTY(bool tutorialShown READ tutorialShown NOTIFY tutorialShownChanged)
    Q_PROPERTY(int postQueueAction READ postQueueAction WRITE setPostQueueAction NOTIFY postQueueActionChanged)
    Q_PROPERTY(int maxActiveTorrents READ maxActiveTorrents WRITE setMaxActiveTorrents NOTIFY maxActiveTorrentsChanged)
    Q_PROPERTY(QString totalDownloadedText READ totalDownloadedText NOTIFY downloadStatsChanged)
    Q_PROPERTY(int totalDownloadedCount READ totalDownloadedCount NOTIFY downloadStatsChanged)

    // Desktop (appcontroller_desktop.cpp, appcontroller_integration.cpp).
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)
    Q_PROPERTY(bool trayAvailable READ trayAvailable CONSTANT)
    Q_PROPERTY(QString appIconMode READ appIconMode WRITE setAppIconMode NOTIFY appIconModeChanged)
    Q_PROPERTY(bool runAtStartup READ runAtStartup WRITE setRunAtStartup NOTIFY runAtStartupChanged)

    // Intake (appcontroller_intake.cpp): the task that waits for a fresh link; 0 = none.
    Q_PROPERTY(qlonglong refreshWaitingTaskId READ refreshWaitingTaskId WRITE setRefreshWaitingTaskId
                   NOTIFY refreshWaitingTaskIdChanged)

    // Browser integration (appcontroller_browser.cpp).
    Q_PROPERTY(bool storeExtensionInstalled READ storeExtensionInstalled NOTIFY storeExtensionInstalledChanged)
    Q_PROPERTY(bool unpackedExtensionInstalled READ unpackedExtensionInstalled NOTIFY unpackedExtensionInstalledChanged)
    Q_PROPERTY(bool storeInstalledPromptDismissed READ storeInstalledPromptDismissed
                   WRITE setStoreInstalledPromptDismissed NOTIFY storeInstalledPromptDismissedChanged)
    Q_PROPERTY(bool isExtensionInstalledOnDisk READ isExtensionInstalledOnDisk NOTIFY isExtensionInstalledOnDiskChanged)
    Q_PROPERTY(bool safariExtensionEnabled READ safariExtensionEnabled NOTIFY safariExtensionEnabledChanged)
    Q_PROPERTY(bool isLegacyExtensionInstalledOnDisk READ isLegacyExtensionInstalledOnDisk
                   NOTIFY isLegacyExtensionInstalledOnDiskChanged)
    Q_PROPERTY(bool ipcBindFailed READ ipcBindFailed CONSTANT)
    // Why the download list could not be opened at start ("file", "cause", and "newerVersion"
    // when a newer Tovaro wrote it); empty while the list is open.
    Q_PROPERTY(QVariantMap downloadListProblem READ downloadListProblem NOTIFY downloadListProblemChanged)
    // Why task rows wait in memory, unwritten (a full disk, a disk that cannot be written);
    // empty while none waits.
    Q_PROPERTY(QString listNotSavedCause READ listNotSavedCause NOTIFY listNotSavedCauseChanged)
    // Download queue (appcontroller_queue.cpp).
    Q_PROPERTY(bool queueActive READ queueActive WRITE setQueueActive NOTIFY queueActiveChanged)
    Q_PROPERTY(int maxSimultaneousDownloads READ maxSimultaneousDownloads WRITE setMaxSimultaneousDownloads
                   NOTIFY maxSimultaneousDownloadsChanged)

    // Post-queue actions and the daily schedule (appcontroller_schedule.cpp).
    Q_PROPERTY(int queuePostAction READ queuePostAction WRITE setQueuePostAction NOTIFY queuePostActionChanged)
    Q_PROPERTY(bool scheduleEnabled READ scheduleEnabled WRITE setScheduleEnabled NOTIFY scheduleChanged)
    Q_PROPERTY(QString scheduleTime READ scheduleTime WRITE setScheduleTime NOTIFY scheduleChanged)
    Q_PROPERTY(QString scheduleDays READ scheduleDays WRITE setScheduleDays NOTIFY scheduleChanged)
    Q_PROPERTY(bool scheduleStopEnabled READ scheduleStopEnabled WRITE setScheduleStopEnabled NOTIFY scheduleChanged)
    Q_PROPERTY(QString scheduleStopTime READ scheduleStopTime WRITE setScheduleStopTime NOTIFY scheduleChanged)

public:
    explicit AppController(QObject *parent = nullptr);
    ~AppController() override;

    // ---- construction and lifecycle (appcontroller.cpp) ----

    bool startHidden() const { return m_startHidden; }
    void setStartHidden(bool hidden) { m_startHidden = hidden; }
    QString appVersion() const;
    QString appBuild() const;
    // The build text read as a number.
    static quint64 currentBuild();
    QStringList newFeatures() const { return m_newFeatures; }
    bool pledgeAccepted() const { return m_pledgeAccepted; }
    void setPledgeAccepted(bool accepted);
    bool isHeadless() const { return m_headless; }

    // The QML engine of the main window; set by the start-up once Main.qml exists.
    QQmlEngine *qmlEngine() const;
    void setQmlEngine(QQmlEngine *engine);
    bool qmlLoaded() const { return m_qmlLoaded; }

    DownloadEngine *engine() const { return m_engine; }
    // The list behind the HOME page (the QML's "TaskModel"), made right after the engine.
    TaskListModel *taskModel() const { return m_taskModel; }
    // What Database::open returned in the constructor (its outcome: Database::lastOpenOutcome).
    bool databaseOpened() const { return m_databaseOpened; }
    QVariantMap downloadListProblem() const { return m_downloadListProblem; }
    QString listNotSavedCause() const { return m_listNotSavedCause; }
    // Sets the list a newer version wrote aside and opens a new one in its place.
    Q_INVOKABLE bool startNewDownloadList();
    // The one quit of the program: every way out that starts inside it (the window's close, the
    // tray's Quit, a queue that closes the program when done, the schedule's "Exit Application",
    // a restart and an update's install) goes through mayLeave, so that while task rows still
    // wait to be written the window comes to the front and asks first (quitNeedsConfirmation)
    // and the program goes on until the user answers.
    Q_INVOKABLE void requestQuit();
    // The answer "Quit Anyway": the way out that asked is taken without asking again (a plain
    // quit when none asked).
    Q_INVOKABLE void quitNow();
    // The answer "Try Again": the way out that asked is tried again.
    Q_INVOKABLE void tryLeavingAgain();

    // Main.qml exists: starts the deferred work when the pledge is accepted.
    void afterQmlLoaded();
    // The work that waits for the main window and the pledge; may run more than once.
    void runDeferredStartup();
    // Once per settings store: touches the Downloads folder so the system asks for access.
    void triggerFirstLaunchPermissions();
    // Fills newFeatures with the badges of features new in this build.
    void initWhatsNew();

    Q_INVOKABLE void markFeatureSeen(const QString &key);
    Q_INVOKABLE void logError(const QString &err);

    // How restartApp starts the new process; tests replace it. Returns whether it started.
    using ProcessLauncher = std::function<bool(const QString &program, const QStringList &arguments,
                                               const QProcessEnvironment &environment)>;
    void setProcessLauncher(ProcessLauncher launcher);
    // The arguments a restarted process gets, given this run's (the program path first): none.
    // The start flags would hide the window the user asked to see again, and every other
    // argument (links, magnet links, files) was handed over when this run started.
    static QStringList restartArguments(const QStringList &applicationArguments);

    // ---- crash guard, crash report and feedback, telemetry (appcontroller_services.cpp) ----

    // The last 6000 bytes of the log when the previous run ended unexpectedly, else nothing.
    // The start-up reads it before the log handler is installed, so the tail is the previous
    // run's.
    static QString readCrashLogTail();
    // Notes whether the previous run ended unexpectedly (keeping the log tail read at start for
    // the report), then writes "session.lock" for this run.
    void initCrashGuard(const QString &previousLogTail);
    // A clean exit: removes "session.lock". A lock that cannot be removed (a read-only data
    // folder) is noted in the settings with its text, so the next start does not take this
    // exit for a crash.
    static void endSession();
    bool pendingCrash() const { return m_pendingCrash; }
    QString lastLogTail() const { return m_lastLogTail; }
    // Declining the crash prompt or cancelling the crash form.
    Q_INVOKABLE void dismissCrashReport();
    // Posts one report to the feedback relay (else opens the new-issue page); the outcome
    // arrives once through feedbackResult.
    Q_INVOKABLE void submitFeedback(const QString &description, bool isCrash);
    // The install ping and the heartbeat (armed 5 s and 12 s after construction, not headless).
    void sendTelemetryPing();
    void sendHeartbeatPing();
    services::TelemetryClient *telemetry();
    // The About card's links: "website", "releases", "chromeExtension", "firefoxAddon",
    // "privacyPolicy" (empty texts when the build has none).
    QVariantMap aboutLinks() const;

    // ---- update check, download and install (appcontroller_update.cpp) ----

    // One check of the signed manifest; the form without argument is silent.
    Q_INVOKABLE void checkForUpdates(bool silent = true);
    Q_INVOKABLE void deferUpdate(const QString &version, int buildNum = 0);
    Q_INVOKABLE void clearUpdatePending();
    // At construction: drops the pending record, the restart flag and the archive once the
    // running build (or version) is not older than the pending one.
    void clearUpdatePendingIfUpToDate();
    bool updatePending() const;
    // A verified archive exists and waits for the restart that installs it.
    bool isUpdateRestartPending() const;
    void setUpdateRestartPending(bool pending);
    bool updatePaused() const;
    // Downloads the archive (pause, resume, cancel) and verifies it against the digest of the
    // last verified manifest; installing is installAndRestart().
    Q_INVOKABLE void downloadAndInstallUpdate(const QString &url);
    Q_INVOKABLE void pauseUpdateDownload();
    Q_INVOKABLE void resumeUpdateDownload();
    Q_INVOKABLE void cancelUpdateDownload();
    // Installs the verified archive by replacing the install root after this process quits,
    // then starts the new program.
    Q_INVOKABLE void installAndRestart();

    QString verifiedUpdateArchive() const { return m_verifiedUpdateArchive; }
    bool updateRestartPending() const { return m_updateRestartPending; }
    QString expectedUpdateSha256() const { return m_expectedUpdateSha256; }
    // Seams for tests (never reachable from QML, settings or the environment): the key that
    // verifies manifests (the pinned one by default) and the program's folder whose parent is
    // the install root (the application's folder by default).
    void setUpdateVerificationKey(const services::UpdateKey &key) { m_updateKey = key; }
    void setExecutableFolder(const QString &folder) { m_executableFolder = folder; }
    QString executableFolder() const;

    // ---- start-up clean-up and restore (appcontroller_startup.cpp) ----

    // Before Main.qml loads: records the interrupted tasks, pauses them in the database and
    // removes the files no task will use again.
    Q_INVOKABLE void performStartupCleanup();
    Q_INVOKABLE bool hasPreviousUnfinishedDownloads() const;
    // Resumes every task the clean-up recorded, once.
    Q_INVOKABLE void restorePreviousDownloads();
    QSet<qint64> previousUnfinishedIds() const { return m_previousUnfinishedIds; }

    // ---- tasks: engine answers and handlers, stop (appcontroller_tasks.cpp) ----

    // EngineOwner and TaskListOwner (the list's removal is deleteTask below)
    Database *database() const override { return m_database; }
    bool disableSeeding() const override;
    bool allowQualityFallback() const override;
    Q_INVOKABLE QString getUniqueFilename(const QString &fileName, const QString &folder) const override;
    bool verifyTorrentFilesExist(const QString &source, const QString &saveFolder, const QString &fileName,
                                 const QList<int> &filePriorities) const override;
    bool holdTorrentOverLimit(qint64 taskId) override;
    void askUrlRefresh(qint64 taskId, const QString &currentUrl, const QString &errorMessage) override;
    bool isResolvingStream(qint64 taskId) const override;
    QStringList torrentFileFolders() const override { return torrentFolders(); }
    void storeCompletions(const QList<qint64> &taskIds) override;

    // The program's own folders of .torrent files: the "Torrents" category folder and the
    // torrent preview cache.
    QStringList torrentFolders() const;
    // Deletes the preview-cache files older than two hours.
    void sweepTorrentPreviewCache();
    // The in-app notification, and a tray balloon where there is a tray.
    Q_INVOKABLE void showNotification(const QString &title, const QString &message);
    // How the program ends once a way out may go (requestQuit); tests replace it (an empty
    // function restores QCoreApplication::quit).
    void setQuitHandler(std::function<void()> quit);

    // ---- intake of new downloads and link refresh (appcontroller_intake.cpp) ----

    // A new download (a video page, a task kept for later, or one the engine starts at once),
    // or, while a task waits for a fresh link, that link for the task. The new task's id, the
    // waiting task's id, or -1 (usage pledge not accepted). Every form from the link alone to
    // all seven arguments is callable from QML.
    Q_INVOKABLE qlonglong addDownload(const QString &url, const QString &filename = QString(),
                                      const QString &savePath = QString(), bool autoStart = true,
                                      const QString &cookies = QString(), const QString &headersJson = QString(),
                                      const QString &audioUrl = QString());
    // Several links at once, as the add window's Multiple Links hands them over: each, in order,
    // under the name suggested for it (free in `savePath`), added as addDownload adds it and put
    // into `queueId` (0: the direct list). The links are worked through a slice at a time, one
    // event-loop turn apart, so that the window keeps answering; each slice's rows are written in
    // one transaction, and only the batch's last commit waits for the disk (the log keeps the
    // order of commits, so it makes the earlier slices durable too). linksAdded tells when the
    // last link is in. Batches handed over meanwhile follow in order.
    Q_INVOKABLE void addDownloads(const QStringList &links, const QString &savePath, bool autoStart,
                                  const QString &cookies, const QString &headersJson, int queueId);
    // Links handed to addDownloads that are not added yet.
    int linksWaitingToBeAdded() const;
    // Adds every waiting link now, without returning to the event loop (at quit).
    void addWaitingLinksNow();
    // A task of a batch of addDownloads other than its last link: its start opens no progress
    // window, its completion none either, and the completions of such tasks are told together.
    Q_INVOKABLE bool isQuietBatchTask(qlonglong taskId) const { return m_batchTelling.isQuiet(taskId); }
    // How long completions of batch tasks are gathered into one notification: 2 s. Tests change
    // it; a gathering under way then ends the new time after its start.
    static constexpr int kBatchCompletionsMs = 2000;
    void setBatchCompletionsWindow(int ms);
    // The task waits for a fresh link: paused while it runs, and its download page opened in
    // the browser (http and https only).
    Q_INVOKABLE void startUrlRefreshWaiting(qlonglong taskId);
    Q_INVOKABLE void cancelUrlRefreshWaiting();
    qlonglong refreshWaitingTaskId() const { return m_refreshWaitingTaskId; }
    // Stores the id; announces only a change.
    void setRefreshWaitingTaskId(qlonglong taskId);
    // An addDownload made a task since the global post-queue action last fired.
    bool postActionArmed() const { return m_postActionArmed; }
    // The repeat filter's clock (milliseconds since the epoch); tests replace it.
    void setInterceptClock(std::function<qint64()> clock);

    // ---- names and folders (appcontroller_intake.cpp) ----

    Q_INVOKABLE QString suggestFilename(const QString &url) const;
    QString normalizeAndSuggestFilename(const QString &url, const QString &filename, const QString &headersJson) const;
    QString getFilenameFromContentDisposition(const QString &headersJson) const;
    // The folder of a new file: a custom folder outside the product folder as given, else the
    // category folder of its type in the product folder.
    Q_INVOKABLE QString resolveSavePath(const QString &filename, const QString &customSavePath, bool isTorrent) const;
    Q_INVOKABLE bool validateSavePath(const QString &path) const;

    // ---- task commands (appcontroller_commands.cpp) ----

    // Removes a task from the engine, the list and the database. Its finished file (a
    // torrent's data) goes only with `deleteFiles`, also for a task that is not live.
    Q_INVOKABLE void deleteTask(qlonglong id, bool deleteFiles = false) override;
    // Downloads the task again from scratch under a new free name.
    Q_INVOKABLE void redownloadTask(qlonglong id);
    Q_INVOKABLE QString humanSize(qlonglong bytes) const;
    Q_INVOKABLE QString humanSpeed(qlonglong bps) const;
    Q_INVOKABLE qlonglong totalTorrentDownloadSpeed() const;
    Q_INVOKABLE qlonglong totalTorrentUploadSpeed() const;
    // Pauses every running task (and every seeding torrent), live and stored.
    Q_INVOKABLE void stopAll();
    // The same for the chosen categories; none chosen means all three.
    Q_INVOKABLE void stopCategories(bool stopHome, bool stopQueue, bool stopTorrent);
    // Puts a task into a queue (0: the direct list).
    Q_INVOKABLE void setTaskQueue(qlonglong taskId, int queueId);
    // A Paused, Failed or Cancelled task becomes Queued in queue 1.
    Q_INVOKABLE void queueTask(qlonglong id);
    // The queues (QueueSettings maps) with an id above 0.
    Q_INVOKABLE QVariantList loadQueues() const;

    // ---- download queue (appcontroller_queue.cpp) ----

    // One pass of the queue runner (nothing while the queue is off or a pass runs).
    void processQueue();
    // "queue/queueActive", default false.
    bool queueActive() const;
    // "queue/maxSimultaneousDownloads" as stored (default 2; below 1 means 9999).
    int maxSimultaneousDownloads() const;
    // The runner's in-memory state.
    bool queueRunnerBusy() const;
    QString activeQueueFolder() const;
    QSet<qint64> pausedByQueue() const;
    // The queue page's rows: the unfinished queued tasks, then at most `limit` completed ones
    // (all when `limit` is 0 or less).
    Q_INVOKABLE QVariantList getQueuedDownloads(int limit = -1);
    // The live tasks of one queue.
    Q_INVOKABLE QVariantList getQueueTasks(int queueId);
    Q_INVOKABLE void moveTaskInQueue(qlonglong taskId, int direction);
    // Takes a task out of the queue, Paused, and shows it on HOME.
    Q_INVOKABLE void removeFromQueue(qlonglong id);
    // Takes every task out of the queue; rows, history and files stay.
    Q_INVOKABLE void clearQueue();
    Q_INVOKABLE void removeFolderFromQueue(const QString &folderName);
    // Pauses every unfinished file of a queue group, running or waiting; none starts meanwhile,
    // and none is left waiting for the group's turn.
    Q_INVOKABLE void pauseFolder(const QString &folderName);
    Q_INVOKABLE void removeFolderHistory(const QString &folderName);
    Q_INVOKABLE bool saveQueue(int id, const QVariantMap &settings);
    Q_INVOKABLE bool createQueue(const QString &name);
    Q_INVOKABLE bool deleteQueue(int id);
    Q_INVOKABLE QVariantList getFolderStatistics();

    // ---- post-queue actions and the daily schedule (appcontroller_schedule.cpp) ----

    // Counts down the global action ("engine/postQueueAction" 1 shut down, 2 sleep).
    void triggerPostQueueAction();
    // Counts down a queue's action (1 shut down, 2 sleep, 3 hibernate) for the queue `queueId`.
    void triggerQueuePostAction(int action, qint64 queueId = 1);
    Q_INVOKABLE void cancelPostQueueAction();
    bool postActionPendingNow() const;
    // Queue 1's action: 0 none, 1 shut down, 2 sleep, 3 hibernate, 4 quit the application.
    int queuePostAction() const;
    void setQueuePostAction(int value);
    bool scheduleEnabled() const;
    void setScheduleEnabled(bool enabled);
    QString scheduleTime() const;
    void setScheduleTime(const QString &time);
    QString scheduleDays() const;
    void setScheduleDays(const QString &days);
    bool scheduleStopEnabled() const;
    void setScheduleStopEnabled(bool enabled);
    QString scheduleStopTime() const;
    void setScheduleStopTime(const QString &time);
    // "Start Downloads", "Resume Downloads", "Pause Downloads", "Stop Downloads", "Shutdown PC",
    // "Sleep PC", "Exit Application"; any other text does nothing.
    void executeSchedulerAction(const QString &action);

    // Seams for tests: the power actions (the login manager on the system bus by default), the
    // wall clock, the countdown and the scheduler tick's intervals.
    using PowerRunner = std::function<void(int action)>; // orchestration::PowerAction
    void setPowerRunner(PowerRunner runner);
    void setScheduleClock(std::function<QDateTime()> clock);
    void setPostActionInterval(int ms);
    void setSchedulerInterval(int ms);

    // ---- torrent front: routing, details, preview cache (appcontroller_torrent.cpp) ----

    // Whether an item belongs to the torrent engine (any argument may be empty): a magnet
    // link; else not when a blocked ending ends the path or link (or precedes "?" or "#"); else
    // a ".torrent" ending, ".torrent?"/".torrent#" in the link, or the bittorrent content type.
    Q_INVOKABLE bool isTorrentRoute(const QString &filePath, const QString &url, const QString &contentType) const;
    // A magnet link unchanged; anything else as a local path (a "file:" URL's path,
    // percent-decoded, native separators).
    QString cleanTorrentPathOrMagnet(const QString &text) const;
    // The preview cache folder, created if missing.
    QString torrentPreviewCacheDir() const;
    // Opens the import dialog for a torrent item; a web link becomes an ordinary download
    // instead; a non-torrent item is dropped.
    Q_INVOKABLE void safeEmitShowTorrentImportDialog(const QString &torrentPathOrMagnet);
    // "name", "totalSize", "files" (the real files as columns in the torrent's order: "index",
    // "path", "size" in bytes) and "trackers"; a marker map while the torrent is not known or
    // not parsable.
    Q_INVOKABLE QVariantMap getTorrentDetails(const QString &torrentPathOrMagnet);
    // The announce addresses of a local .torrent file, read as it is now: nothing is fetched,
    // watched or opened (empty for a link, a magnet or a file that does not parse). A large file
    // not read yet is read on a helper thread: empty until torrentFileTrackersRead(path).
    Q_INVOKABLE QStringList torrentFileTrackers(const QString &torrentPath);
    // The deferred parsing's watch (paths and checks made) and its interval (1000 ms; tests
    // shorten it).
    QHash<QString, int> deferredParseAttempts() const { return m_deferredParseAttempts; }
    void setDeferredParseInterval(int ms);
    // .torrent files at least this large are read off the GUI thread (256 KiB; tests lower it).
    void setBackgroundParseBytes(qint64 bytes) { m_backgroundParseBytes = bytes; }

    // ---- torrent start, torrent queue, recheck (appcontroller_torrentqueue.cpp) ----

    // A confirmed torrent becomes a task: -1 without the usage pledge, 0 while torrent support
    // is off, else the task's id (an existing task of the same torrent is returned unchanged).
    // Queued when asked, or when it would start while the active limit is reached.
    Q_INVOKABLE qlonglong startTorrentDownload(const QString &torrentPathOrMagnet, const QString &savePath,
                                               const QVariantList &selectedFileIndices, bool sequential,
                                               bool forceFresh = false, bool autoStart = true, bool queueIt = false);
    // The same with the choice as one byte per file index, non-zero for a wanted file (what the
    // import window keeps; a torrent may have 100,000 files).
    Q_INVOKABLE qlonglong startChosenTorrentDownload(const QString &torrentPathOrMagnet, const QString &savePath,
                                                     const QByteArray &chosenFiles, bool sequential,
                                                     bool forceFresh = false, bool autoStart = true,
                                                     bool queueIt = false);
    // Live torrent tasks that are Preparing, Downloading, Reconnecting, Resuming or Merging.
    int activeTorrentCount() const;
    // Starts waiting torrents (lowest id first) as the limit allows; all of them without a limit.
    void processTorrentQueue();
    // A full check of a live torrent task's data.
    Q_INVOKABLE void forceRecheck(qlonglong id);
    QSet<qint64> queuedTorrents() const { return m_queuedTorrents; }

    // ---- the torrent page's file choices (appcontroller.cpp) ----
    // The files of a torrent task ("index", "path", "name", "size", "priority", "selected",
    // "progress"); empty without an engine.
    Q_INVOKABLE QVariantList getTorrentFiles(qlonglong taskId) const;
    // The torrent page's file tree of a torrent task (see torrentfiletree.h), when it can be
    // given at once; a torrent of many files is listed and its tree built on helper threads,
    // and this is null until torrentFileTreeReady(taskId) tells that the next call has it. A
    // tree of no rows for an unknown task or a magnet without its metadata.
    Q_INVOKABLE QVariant torrentFileTree(qlonglong taskId);
    // Gives the memory freed since (a page's large data dropped and collected) back to the
    // system where the allocator keeps it otherwise.
    Q_INVOKABLE void releaseUnusedMemory() const;
    // The same a second from now, after the script engine collected what it no longer needs
    // and the windows' drawing caches were dropped (releaseDrawingCaches): for a window that is
    // closing (its memory is freed only once it is gone). Calls within that second are served
    // by the one release.
    Q_INVOKABLE void releaseMemorySoon();
    // Drops what the windows' drawing keeps cached (kept for windows long gone as well) and,
    // once a window shown has drawn again without it, gives the memory back to the system.
    void releaseDrawingCaches();
    // The progress (0..1) of the given files of a running torrent task in one reading, in the
    // order asked; empty when nothing moves (no handle) or without an engine.
    Q_INVOKABLE QList<qreal> torrentFileProgress(qlonglong taskId, const QList<int> &fileIndexes) const;
    // The whole torrent's size when the task's choice skips every file, else -1.
    Q_INVOKABLE qlonglong torrentSizeIfNothingSelected(qlonglong taskId) const;
    // One file's priority (4 download, 0 skip); nothing without an engine.
    Q_INVOKABLE void setTorrentFilePriority(qlonglong taskId, int fileIndex, int priority);
    // The same for many files at once.
    Q_INVOKABLE void setTorrentFilePriorities(qlonglong taskId, const QList<int> &fileIndexes, int priority);

    // ---- preferences (appcontroller_settings.cpp) ----

    QString defaultSaveDir() const;
    void setDefaultSaveDir(const QString &dir);
    int segmentCount() const;
    void setSegmentCount(int count);
    bool speedLimitEnabled() const;
    void setSpeedLimitEnabled(bool enabled);
    int speedLimitKBps() const;
    void setSpeedLimitKBps(int kbps);
    bool torrentUploadLimitEnabled() const;
    void setTorrentUploadLimitEnabled(bool enabled);
    int torrentUploadLimitKBps() const;
    void setTorrentUploadLimitKBps(int kbps);
    bool torrentUploadBoostSeeding() const;
    void setTorrentUploadBoostSeeding(bool boost);
    bool closeToTray() const;
    void setCloseToTray(bool enabled);
    bool torrentSupportEnabled() const;
    void setTorrentSupportEnabled(bool enabled);
    void setDisableSeeding(bool disabled);
    void setAllowQualityFallback(bool allowed);
    bool downloadSubtitles() const;
    void setDownloadSubtitles(bool enabled);
    bool youtubeForceMp4() const;
    void setYoutubeForceMp4(bool enabled);
    QString subtitleLanguage() const;
    void setSubtitleLanguage(const QString &language);
    bool autoDetectPlaylist() const;
    void setAutoDetectPlaylist(bool enabled);
    QString lastPlaylistSaveDir() const;
    void setLastPlaylistSaveDir(const QString &dir);
    bool playlistDisableConfirmed() const;
    void setPlaylistDisableConfirmed(bool confirmed);
    bool mp4BadgeSeen() const;
    void setMp4BadgeSeen(bool seen);
    bool tutorialShown() const;
    // What to do once the whole queue is done: 0 nothing, 1 shut down, 2 sleep.
    int postQueueAction() const;
    void setPostQueueAction(int action);
    // How many torrents download at once; 0 means no limit.
    int maxActiveTorrents() const;
    void setMaxActiveTorrents(int count);
    QString totalDownloadedText() const;
    int totalDownloadedCount() const;

    // Pushes the stored download speed limit into the engine.
    void applySpeedLimit();

    // ---- translation, tray, notifications, clipboard (appcontroller_desktop.cpp) ----

    // The Arabic text of `key` unless the language is exactly "en"; the key itself when the
    // table lacks it. Safe from any thread (the translator calls it for Qt's own texts too).
    Q_INVOKABLE QString trans(const QString &key) const;
    // "app/language", default "en". Any other value than "en" selects the Arabic texts; only
    // "ar" mirrors the layout (taken at start-up).
    QString language() const;
    // The same, read from a settings store of its own (before any controller exists, or on
    // another thread).
    static QString storedLanguage();
    // Stores the value as given; a change is announced and retranslates the loaded QML.
    void setLanguage(const QString &language);
    // Whether the desktop has a tray for the tray icon; fixed for the run.
    bool trayAvailable() const;
    ClipboardMonitor *clipboardMonitor() const { return m_clipboardMonitor; }
    TrayIcon *trayIcon() const { return m_trayIcon; }
    // The tray icon of active torrents, made on first use.
    TorrentTrayIcon *torrentTrayIcon();

    // ---- desktop integration (appcontroller_integration.cpp) ----

    // A folder picker titled "Choose folder", at `startDir` or else the default save folder, in
    // front of `window` (the window that asks) when given.
    Q_INVOKABLE QString browseForFolder(const QString &startDir, QObject *window = nullptr) const;
    // An open-file picker at the default save folder.
    Q_INVOKABLE QString browseForFile(const QString &title, const QString &filter) const;
    // Opens the file with its default application; returns at once.
    Q_INVOKABLE void openFileNative(const QString &filePath) override;
    // Shows the file in the file manager (or opens its folder); returns at once.
    Q_INVOKABLE void showInFolder(const QString &filePath) override;
    // Opens http and https links in the browser; refuses every other scheme with a warning.
    Q_INVOKABLE void openExternalUrl(const QString &url);
    // "ui/appIconMode": "dark", "light" or "auto" (light or dark by the desktop's palette).
    QString appIconMode() const;
    void setAppIconMode(const QString &mode);
    // Sets the window icon (and the dock icon where there is one) for the mode.
    void applyAppIcon();
    // Start at log-in: whether the autostart entry exists; enabling (re)writes it.
    bool runAtStartup() const;
    void setRunAtStartup(bool enable);
    // Window decorations asked for by the QML: the window manager draws them here.
    Q_INVOKABLE void applyProgressWindowDecorations(QObject *window);
    Q_INVOKABLE void applyWindowDecorations(QObject *window, bool enableShadow);
    Q_INVOKABLE void applyWindowDecorations(QObject *window);
    Q_INVOKABLE void setWindowAcrylic(QObject *window, bool enable);

    // ---- browser integration (appcontroller_browser.cpp) ----

    NativeHost *nativeHost() const { return m_nativeHost; }
    RegistryIntegration *registryIntegration() const { return m_registry; }
    // Listens on the local port; ipcBindFailed is the negation of the outcome. The constructor
    // calls it (unless headless) with the port the program uses; tests with one of their own.
    bool startNativeHost(quint16 port);
    bool ipcBindFailed() const { return m_ipcBindFailed; }
    bool storeExtensionInstalled() const { return m_storeExtensionInstalled; }
    bool unpackedExtensionInstalled() const { return m_unpackedExtensionInstalled; }
    // "extension/storeInstalledPromptDismissed", read afresh every time; a change is announced.
    bool storeInstalledPromptDismissed() const;
    void setStoreInstalledPromptDismissed(bool dismissed);
    // The seen flag, else the disk scan of the browsers' profiles for the extension's id.
    bool isExtensionInstalledOnDisk() const;
    bool isLegacyExtensionInstalledOnDisk() const;
    bool safariExtensionEnabled() const { return m_safariExtensionEnabled; }
    // Forgets the seen flags so the disk properties scan again.
    Q_INVOKABLE void refreshExtensionStatus();
    // Asks for the Safari extension's state; the answer arrives later from the event loop.
    Q_INVOKABLE void refreshSafariExtensionState();
    Q_INVOKABLE void openSafariExtensionSettings();
    // The playlist import window is open: the local port answers playlist links accordingly.
    Q_INVOKABLE void setPlaylistWizardOpen(bool open);
    // How openExtensionFolder shows a folder; tests replace it (an empty function restores
    // the desktop's file manager).
    void setFolderOpener(std::function<void(const QString &)> opener);

public slots:
    void onWindowHidden();
    // Factory reset: stops everything, deletes the data folders and the settings, restarts.
    void resetApp();
    // Starts the program again (skipping the hand-off, after this process has ended) and quits.
    void restartApp();

    // Tray and notifications (appcontroller_desktop.cpp).
    void setTrayToolTip(const QString &tip);
    void setTrayIcon(const QString &iconName);
    QString getTrayIconUrl(bool active) const;
    QString getTorrentTrayIconUrl() const;
    // The second tray icon, for active torrents (its picture is "getTorrentTrayIconUrl").
    void setTorrentTrayShown(bool shown);
    void setTorrentTrayToolTip(const QString &tip);
    // Renders "tray_idle_N.png", "tray_active_N.png" and "tray_torrent_N.png" (22 x 22) for
    // the next generation N in the cache folder, deleting the earlier generations.
    void updateTrayIconFiles();
    // The one balloon per run saying the program keeps running in the background.
    void notifyMinimizedToTray();

    // Intake (appcontroller_intake.cpp).
    // A link a browser extension intercepted: a repeat within 1999 ms is dropped; before the
    // usage pledge is accepted it is held and offered once it is; a task waiting for a fresh
    // link takes it; a playlist goes to the playlist import; anything else asks for the
    // add-download window.
    void onUrlIntercepted(const QString &url, const QString &filename, qlonglong sizeHint, const QString &cookies,
                          const QString &headersJson, const QString &mediaType, const QString &audioUrl = QString());
    // Arguments of a second instance or files the system opens with the program.
    void onArgumentsReceived(const QStringList &args);
    // A browser asks for a clip of `url`: before the usage pledge is accepted it is held like a
    // link (nothing is fetched for it) and offered once it is; then it is announced by
    // clipRequested.
    void onClipRequested(const QString &url);
    // A link the user pasted for the task (its cookies and headers kept for the same origin).
    void refreshTaskUrl(qlonglong taskId, const QString &newUrl);

    // Download queue (appcontroller_queue.cpp).
    void startQueue(int queueId);
    void startFolder(const QString &folderName);
    void stopQueue(int queueId);
    void setQueueActive(bool active);
    void setMaxSimultaneousDownloads(int limit);

    // The daily schedule (appcontroller_schedule.cpp).
    void onSchedulerTick();
    QVariantList loadSchedules();
    void saveSchedule(int id, const QVariantMap &settings);
    void createSchedule(const QVariantMap &settings);
    void deleteSchedule(int id);
    void duplicateSchedule(int id);
    void toggleSchedule(int id, bool enabled);

    // Browser integration (appcontroller_browser.cpp).
    // The unpacked Chromium extension shipped with the program.
    QString extensionFolderPath() const;
    // Copies the unpacked extension to Downloads/Tovaro/extension and shows the copy (the
    // shipped folder when the copy fails).
    void openExtensionFolder();
    // A "vodaridedovurir://extensions/<browser>" link: opens that browser's extensions page.
    void handleCustomUrl(const QString &urlStr);

    // ---- video pages: the extractor's jobs (appcontroller_video.cpp) ----

    // A page's metadata (a playlist above all): videoExtractionStarted at once, then
    // videoExtractionCompleted or videoExtractionFailed.
    void startVideoExtraction(const QString &url, const QString &cookies = QString());
    // The extractor's self-update; ytDlpUpdateCompleted when it ends or cannot start.
    void updateYtDlp();
    // Subtitles of a finished video next to `outBase`; subtitlesDownloaded when done.
    void fetchSubtitles(const QString &pageUrl, const QString &langs, const QString &outBase,
                        const QString &cookies = QString());
    // A download from stream links already resolved (a separate audio link may carry
    // "|codec=NAME"). Nothing before the usage pledge is accepted.
    void startVideoDownload(const QString &rawTitle, const QString &videoUrl, const QString &audioUrl,
                            const QString &ext, const QString &savePath, const QString &cookies);

public:
    // ---- playlists (appcontroller_playlists.cpp) ----

    // The selected entries of a playlist become Queued tasks of the main queue, in a folder
    // named after the playlist, grouped under its id and name. Entries whose link is not a
    // video page are skipped. Nothing before the usage pledge is accepted.
    Q_INVOKABLE void addPlaylistDownloads(const QString &playlistId, const QString &playlistName,
                                          const QVariantList &videos, const QString &videoQuality,
                                          const QString &audioFormat, bool autoStart,
                                          const QString &customSaveDir = QString());
    // Per playlist group of live tasks: "id", "name", "total", "completed", "remaining",
    // "failed", "minTaskId", "progress"; in the order the playlists were added.
    Q_INVOKABLE QVariantList getPlaylistsProgress() const;
    // Queued tasks whose names number them as parts of one series get a common playlist group.
    // At most once in 5 seconds; the queue lists call it before they read the queue.
    void detectAndApplySeriesGrouping();
    // The grouping's clock (milliseconds since the epoch); tests replace it.
    void setSeriesGroupingClock(std::function<qint64()> clock) { m_seriesClock = std::move(clock); }

    // ---- playlist import window (appcontroller_playlists.cpp) ----
    // The medium thumbnail of a video id under "ui/videoThumbnailBase" (the video service's
    // thumbnail host by default); empty unless the id is 11 letters, digits, "-" or "_".
    Q_INVOKABLE QString videoThumbnailUrl(const QString &videoId) const;

    // The update when the last automatic one is 7 days old or more (never: due).
    void autoUpdateYtDlpIfDue();
    // Runs the extractor's processes; tests point its folders, time limit and clock elsewhere.
    ExtractorRunner *extractorRunner() const { return m_extractorRunner; }

signals:
    void torrentFileTreeReady(qlonglong taskId);
    void torrentFileTrackersRead(const QString &torrentPath);
    void videoExtractionStarted();
    void videoExtractionCompleted(const QVariantMap &metadata);
    void videoExtractionFailed(const QString &error);
    void ytDlpUpdateCompleted(bool success, const QString &message);
    void subtitlesDownloaded(bool success, const QStringList &files, const QString &error);

signals:
    void newFeaturesChanged();
    void pledgeAcceptedChanged();
    void showRequested();
    void downloadListProblemChanged();
    void listNotSavedCauseChanged();
    // A quit would lose `rows` task rows that wait to be written, for `cause`.
    void quitNeedsConfirmation(int rows, const QString &cause);
    // A browser asks for a clip of `url`: the main window comes to the front on its Clip page.
    void clipRequested(const QString &url);

    void tasksChanged();
    // A batch of addDownloads is in: `count` links handed over, `lastId` the last link's task
    // (or -1 when it made none), `autoStart` as the batch was asked.
    void linksAdded(int count, qlonglong lastId, bool autoStart);
    void taskStarted(qlonglong taskId);
    void taskRemoved(qlonglong taskId);
    void downloadStatsChanged();
    void requestUrlRefresh(qlonglong taskId, const QString &currentUrl, const QString &errorMessage);
    void notificationRequested(const QString &title, const QString &message);
    void stopAllConfirmed(bool stopHome, bool stopQueue, bool stopTorrent);
    void downloadCompleted(qlonglong taskId, const QString &filename, const QString &fullPath);
    void queueTaskCompleted(qlonglong taskId, const QString &filename, const QString &filePath);
    void showAddDialog(const QString &url, const QString &suggestedFilename, qlonglong sizeHint, const QString &cookies,
                       const QString &headersJson, const QString &audioUrl = QString());
    void playlistIntercepted(const QString &url, const QString &cookies);
    void refreshWaitingTaskIdChanged(qlonglong id);

    void updateAvailable(const QString &version, int build, const QString &downloadUrl, const QString &notes);
    void updateCheckFinished(bool updateFound);
    // A non-silent check that could not be completed (no address, a network error, an
    // unreadable or unsigned manifest).
    void updateCheckFailed();
    void updatePendingChanged();
    void isUpdateRestartPendingChanged();
    void updatePausedChanged();
    void updateDownloadProgress(int percent);
    void updateDownloadFinished(bool ok, const QString &error);
    void feedbackResult(bool success, const QString &message);

    void defaultSaveDirChanged();
    void segmentCountChanged();
    void speedLimitEnabledChanged();
    void speedLimitKBpsChanged();
    void torrentUploadLimitEnabledChanged();
    void torrentUploadLimitKBpsChanged();
    void torrentUploadBoostSeedingChanged();
    void closeToTrayChanged();
    void torrentSupportEnabledChanged();
    void disableSeedingChanged();
    void allowQualityFallbackChanged();
    void downloadSubtitlesChanged();
    void youtubeForceMp4Changed();
    void subtitleLanguageChanged();
    void autoDetectPlaylistChanged();
    void lastPlaylistSaveDirChanged();
    void playlistDisableConfirmedChanged();
    void mp4BadgeSeenChanged();
    void tutorialShownChanged();
    void postQueueActionChanged();
    void maxActiveTorrentsChanged();

    // The import dialog should open for this path or magnet link.
    void showTorrentImportDialog(const QString &torrentPathOrMagnet);

    void languageChanged();
    void appIconModeChanged();
    void runAtStartupChanged();

    void storeExtensionInstalledChanged();
    void unpackedExtensionInstalledChanged();
    void storeInstalledPromptDismissedChanged();
    void isExtensionInstalledOnDiskChanged();
    void safariExtensionEnabledChanged();
    void isLegacyExtensionInstalledOnDiskChanged();
    void queueActiveChanged();
    void maxSimultaneousDownloadsChanged();
    void postActionPending(const QString &action, int countdownSeconds);
    void postActionCancelled();
    void queuePostActionChanged();
    void scheduleChanged();

private slots:
    void onGcTick();
    // A request of one of the application's extensions (browser integration).
    void onExtensionDetected(const QString &id);

private:
    // startTorrentDownload's work: `choose` marks the wanted files (4) in priorities of 0, one
    // per file of a local .torrent.
    qlonglong startConfirmedTorrent(const QString &torrentPathOrMagnet, const QString &savePath,
                                    const std::function<void(QList<int> &)> &choose, bool sequential, bool forceFresh,
                                    bool autoStart, bool queueIt);
    // ---- stream resolution of video tasks (appcontroller_video.cpp) ----
    // The engine asks for fresh stream links of a Preparing video task.
    void resolveYoutubeTask(qlonglong taskId);
    void applyResolvedYoutubeFormats(qint64 taskId, quint64 jobId, const ExtractorResult &result);
    // The extractor outlived its time limit and was killed.
    void handleResolveBackstop(qint64 taskId);
    // A resolution failed: the task, while still Preparing, ends Failed with `text` like any
    // failed download (saved, the engine's signals emitted).
    void failResolution(qint64 taskId, const QString &text);

    // ---- engine handlers (appcontroller_tasks.cpp) ----
    void onTaskFinished(qlonglong taskId, bool success);
    void onEngineTaskStateChanged(qlonglong taskId);
    // Writes the rows of the live tasks whose move between running states waits to be saved,
    // in one transaction.
    void saveRunningStates();
    void onEngineTaskRemoved(qlonglong taskId);
    void onEngineTaskUpdated(qlonglong taskId);
    void onDownloadWarning(qlonglong taskId, const QString &message);
    void flushWalAfterFinish(qlonglong taskId, bool success);
    // Adds a successful download to "stats/totalBytesDownloaded" and "stats/totalDownloadsCount";
    // one of a batch is written with the batch's gathered completions.
    void countFinishedDownload(qint64 bytes, bool withBatch = false);
    // Writes the counts not yet in the settings.
    void writeDownloadCounts();

    // ---- update and reporting helpers (appcontroller_update.cpp, appcontroller_services.cpp) ----
    QNetworkAccessManager *networkManager();
    services::UpdateDownload *updateDownload();
    void handleUpdateManifestReply(QNetworkReply *reply, bool silent);
    void handleReleaseAssetsReply(QNetworkReply *reply, bool silent, const QString &version,
                                  const QString &downloadUrl, const QString &notes, qint64 build);
    void onUpdateDownloadFinished(services::UpdateDownload::Outcome outcome, const QString &sha256);
    // Constructor: the restart flag counts only with its archive and the stored digest.
    void restoreUpdateRestartFlag();
    // Forgets the verified archive and its stored digest (the file itself is left alone).
    void forgetVerifiedArchive();
    services::InstallRoot installRoot() const;
    // Deferred start-up (not headless): the silent check after 7 s and every six hours.
    void armUpdateChecks();
    // Construction (not headless): the install ping after 5 s and the heartbeat after 12 s.
    void armTelemetry();

    // ---- intake helpers (appcontroller_intake.cpp) ----
    enum class FreshLink { Applied, TaskMissing, Unavailable };
    // Applies a fresh link to the task, announces it and resumes the task; with `notify` the
    // toast says so. TaskMissing: neither live nor stored, nothing changed.
    FreshLink applyFreshLink(qint64 taskId, const QString &link, const QString &cookies, const QString &headersJson,
                             bool notify);
    // Ends the link-refresh wait and gives the id that waited.
    qint64 takeRefreshWait();
    // Saves a task the intake built and shows it in the list.
    void storeNewTask(const DownloadTask &task);
    // Where the tasks of a slice of addDownloads go: their queue (set on a stored task before its
    // row is first written, `placed` then set) and the next free place in the queues.
    struct BatchPlace
    {
        qint64 queueId = 0;
        int nextOrder = -1; // not read yet
        bool placed = false;
        // A direct download of the slice starts through the start gate.
        bool gated = false;
    };
    // addDownload without announcing tasksChanged; `made` tells whether a task was made here.
    // With `place`, a task stored here goes straight to its queue.
    qint64 makeDownload(const QString &url, const QString &filename, const QString &savePath, bool autoStart,
                        const QString &cookies, const QString &headersJson, const QString &audioUrl, bool &made,
                        BatchPlace *place = nullptr);
    // The queue order a task put into a queue now takes (behind every waiting one).
    int takeQueueOrder(BatchPlace *place);
    void placeInBatchQueue(DownloadTask &task, BatchPlace *place);
    // Links of addDownloads not added yet, by batch in the order they were handed over.
    struct LinkBatch
    {
        QStringList links;
        qsizetype next = 0;
        QString savePath;
        QString cookies;
        QString headersJson;
        int queueId = 0;
        bool autoStart = false;
        qint64 lastId = -1;
    };
    // Adds the waiting links for about `budgetMs` (all of them for a negative budget), in one
    // transaction, and arms the next slice while links are left.
    void addLinkSlice(int budgetMs);
    // Starts the gathering of batch completions unless one is under way.
    void gatherBatchCompletions();
    void tellBatchCompletions();
    // The start gate: a download it started that no longer runs frees its place, one it holds
    // waiting that someone else acted on leaves it; the next waiting ones start a turn later. A
    // quiet download paused, cancelled or taken in hand so leaves its batch (m_batchTelling).
    void noteGatedState(qint64 taskId);
    void startWaitingDownloadsSoon();
    void startWaitingDownloads();
    // An accepted intercept once the pledge is accepted: to the waiting task, the torrent
    // front, the playlist import or the add-download window.
    void takeIntercept(const QString &url, const QString &filename, qlonglong sizeHint, const QString &cookies,
                       const QString &headersJson, const QString &mediaType, const QString &audioUrl);
    // A link that arrived before the usage pledge was accepted: an intercept, a clip request, or
    // a magnet link or .torrent file handed over as an argument. Kept in memory only, so
    // quitting before the pledge is accepted drops it.
    struct HeldLink
    {
        QString argument; // set for an argument
        QString clip;     // set for a clip request
        intercept::InterceptValues values; // otherwise the intercept's values
    };
    void holdLink(HeldLink link);
    // Once the pledge is accepted and the main window exists, the held links are offered, in
    // the order they came, one event-loop turn later.
    void offerHeldLinksSoon();
    void offerHeldLinks();

    // ---- queue helpers (appcontroller_queue.cpp) ----
    // The runner and its 20 s timer, made in the constructor once the engine and the database exist.
    void createQueueRunner();
    // A task left or re-entered the queue: its list row is dropped and announced again.
    void reannounceRow(qint64 id, bool exists);
    // The countdown, the scheduler's timer and the power runner (appcontroller_schedule.cpp).
    void createScheduler();
    // A countdown ended: the action runs when its trigger still holds.
    void runPostQueueAction(int action, qint64 queueId);

    // ---- command helpers (appcontroller_commands.cpp) ----
    void stopTasks(bool home, bool queue, bool torrent);

    // ---- torrent front helpers (appcontroller_torrent.cpp) ----
    // `afterFailedParse`: the file is there but did not parse (it may still be being written).
    void startDeferredParsing(const QString &path, bool afterFailedParse = false);
    void checkDeferredParsing(const QString &path);
    void endDeferredParsing(const QString &path);
    // A live task that is not Completed has this full path.
    bool isBeingWrittenByLiveTask(const QString &path) const;

    // The engine's torrent side follows the torrent settings; the queue follows the limit and
    // finished tasks.
    void connectTorrentFront();
    void applyTorrentSettings();

    // ---- lifecycle helpers (appcontroller.cpp) ----
    void createCategoryFolders();
    // What the program keeps in the user's folders beyond its own settings, data, cache and
    // runtime folders: the category folders and the browsers' manifests. Only once the usage
    // pledge is accepted (at construction, or when it is accepted).
    void setUpUserFolders();
    // The desktop's handlers of magnet links, .torrent files and the program's links: all of
    // them the first time, later only those no program has (appcontroller_browser.cpp).
    void claimDesktopHandlers();
    void connectEngine();
    // The seeding torrents, taken into the engine a slice per event-loop turn (interrupted
    // tasks are restored before).
    void adoptStoredTasks();
    void adoptSeedingSlice();
    // The list's first rows: the unfinished tasks and the first page of finished ones.
    void fillTaskList();
    // The tray's requests, the app icon and the palette hook that keeps "auto" following.
    void connectDesktop();
    // The palette (or the desktop theme) changed: the "auto" icon follows it.
    void onColorSchemeChanged();

    // ---- browser integration helpers (appcontroller_browser.cpp) ----
    // Constructor: the local port's connections, the extractor access, the manifests and the
    // Safari state hook.
    void connectBrowserIntegration();

    QStringList m_newFeatures;
    QNetworkAccessManager *m_networkManager = nullptr;
    QTimer *m_updateCheckTimer = nullptr;
    bool m_pendingCrash = false;
    QString m_lastLogTail;
    QString m_verifiedUpdateArchive;
    QString m_verifiedUpdateSha256; // the digest the verified archive had ("update/archiveSha256")
    QString m_expectedUpdateSha256;
    QString m_updateDownloadUrl;
    services::UpdateDownload *m_updateDownload = nullptr;
    services::TelemetryClient *m_telemetry = nullptr;
    services::UpdateKey m_updateKey = services::pinnedUpdateKey();
    QString m_executableFolder;
    bool m_updateRestartPending = false;
    bool m_updateInstallStarted = false;

    DownloadEngine *m_engine = nullptr;
    TaskListModel *m_taskModel = nullptr;
    Database *m_database = nullptr;
    bool m_databaseOpened = false;
    QVariantMap m_downloadListProblem;
    QString m_listNotSavedCause;
    // Opens the download list and keeps what went wrong for the window.
    void openDownloadList();
    void setListNotSavedCause(const QString &cause);
    // The settings store the controller's getters read on its thread: the interface asks for
    // the language with every text and each download asks several settings, and a store opened
    // once sees each write of this process at once, as a fresh one does, without reading the
    // files' state again; a change of the file on disk makes it read the file again
    // (followDisableSeeding). Other threads open their own (setting()).
    mutable QSettings *m_settingsReader = nullptr;
    QVariant setting(const QString &key, const QVariant &fallback = QVariant()) const;
    // "engine/disableSeeding" as last read (-1 not yet): the task list asks it for every
    // seeding row's upload figure and the engine at every tick, so it is read once and then
    // followed on each change of the settings file (followDisableSeeding).
    mutable std::atomic<int> m_disableSeeding{-1};
    void followDisableSeeding();
    QTimer *m_trimTimer = nullptr;
    QTimer *m_releaseSoonTimer = nullptr;
    // Guarded: the start-up destroys the QML engine before the controller.
    QPointer<QObject> m_qmlEngine;

    bool m_headless = false;
    bool m_startHidden = false;
    bool m_pledgeAccepted = false;
    bool m_qmlLoaded = false;

    // The extractor's jobs; the running stream resolution of each video task (its job id).
    ExtractorRunner *m_extractorRunner = nullptr;
    QHash<qint64, quint64> m_resolveProcesses;
    // Live direct downloads whose row waits for saveRunningStates(): a move from one running state
    // to another (Preparing, Downloading, Reconnecting, Resuming) is saved with the others of the
    // same quarter second, not with a synced commit of its own. A restart treats every running
    // state alike, so a row one such move behind resumes the same way.
    QSet<qint64> m_unsavedRunningStates;
    // Live direct downloads whose row holds a running state (or will, from the rows above).
    QSet<qint64> m_storedRunning;
    QTimer *m_runningStateTimer = nullptr;
    // Finished downloads whose row and history row storeCompletions() has committed: their
    // state change and their taskFinished store nothing again.
    QSet<qint64> m_storedCompletions;
    // The log is copied into the database at most once per this many ms while downloads finish.
    QTimer *m_walFlushTimer = nullptr;
    // Set while resolveYoutubeTask runs inside the engine's signal.
    bool m_startingResolution = false;
    // The series grouping's last run (-1: never) and its clock.
    qint64 m_lastSeriesGroupingMs = -1;
    std::function<qint64()> m_seriesClock;
    // Tasks the previous run left running; filled by the clean-up, emptied by the restore.
    QSet<qint64> m_previousUnfinishedIds;
    // Of those, the direct downloads: resumed through the start gate.
    QSet<qint64> m_previousDirectIds;
    // Of those, the torrents a quit interrupted while their data was being checked: the check
    // runs again when they are restored.
    QSet<qint64> m_interruptedChecks;
    // Seeding torrents still to be taken into the engine after the deferred start-up.
    QList<qint64> m_seedingToAdopt;
    // The seeding torrents are still to be looked up (a page per adoption slice), from the one
    // after this id on.
    bool m_seedingLookupPending = false;
    qint64 m_seedingLookupAfter = 0;

    ProcessLauncher m_processLauncher;
    std::function<void()> m_quit;
    // The ways out of the program that start inside it.
    enum class WayOut { Quit, Restart, InstallUpdate };
    // True when the program may go now: no task row waits to be written (after one more try),
    // the list was never opened (the user was told at start), or the user answered "Quit
    // Anyway". Otherwise the window asks and `way` waits for the answer.
    bool mayLeave(WayOut way);
    void leave(WayOut way);
    // The way out the question waits for, and whether the user has just let it go.
    WayOut m_askingWayOut = WayOut::Quit;
    bool m_leavingConfirmed = false;

    // The download queue's runner and its 20 s pass timer.
    orchestration::QueueRunner *m_queueRunner = nullptr;
    QTimer *m_queueTimer = nullptr;
    // Post-queue actions and the 1 s scheduler tick.
    orchestration::PostActionCountdown *m_postCountdown = nullptr;
    QTimer *m_schedulerTimer = nullptr;
    PowerRunner m_powerRunner;
    std::function<QDateTime()> m_scheduleClock;

    // Intake: the repeat filter, the link-refresh wait and the post-queue action's arming.
    orchestration::InterceptRepeatFilter m_interceptFilter;
    QList<HeldLink> m_heldLinks;
    QList<LinkBatch> m_linkBatches;
    bool m_linkSliceArmed = false;
    bool m_inLinkSlice = false;
    // Direct downloads started in bulk: those running and those waiting for their turn.
    orchestration::StartGate m_startGate;
    bool m_startGateArmed = false;
    // The quiet downloads of batches and the gathering of their finishes (its lifecycle is
    // described with the class); the gathering ends when this timer fires.
    orchestration::BatchTelling m_batchTelling;
    QTimer *m_batchCompletionsTimer = nullptr;
    // Successful downloads counted and not yet written to the settings.
    qint64 m_uncountedBytes = 0;
    int m_uncountedDownloads = 0;
    int m_batchCompletionsMs = kBatchCompletionsMs;
    qint64 m_refreshWaitingTaskId = 0;
    bool m_postActionArmed = false;

    // Torrent front: .torrent files watched until they can be parsed, with checks made.
    QHash<QString, int> m_deferredParseAttempts;
    // What each watched file looked like at the last check (size and modification time): a file
    // counts as ready only once it stopped changing.
    struct FileStamp
    {
        qint64 size = -1;
        qint64 modifiedMs = -1;
        friend bool operator==(const FileStamp &, const FileStamp &) = default;
    };
    QHash<QString, FileStamp> m_deferredParseStamps;
    // Watches started by a failed parse: one ends without a word when the file has not changed
    // since (the answer stands); a file that changed is offered again once it stops.
    QHash<QString, bool> m_deferredParseAfterFailure; // path -> the file changed since
    // What the start and the torrent page need of a .torrent file that parsed (its file count,
    // pads included, and its trackers), by path: a file is read whole once per version in a run
    // (a change of size or time reads it again).
    struct TorrentSummary
    {
        FileStamp stamp;
        int fileCount = 0;
        QStringList trackers;
    };
    mutable QHash<QString, TorrentSummary> m_torrentSummaries;
    // Large .torrent files are read on a helper thread (joined with the auto-imports): the files
    // being read, and what was read for the import dialog's next look, with the file's version.
    struct ReadTorrent
    {
        FileStamp stamp;
        std::shared_ptr<const ParsedTorrent> parsed;
        // Its files' tree for the import window, built there too.
        QVariantMap tree;
    };
    QSet<QString> m_readingTorrents;
    // Large files whose trackers are being read on a helper thread, and those whose reading
    // failed, with the version of the file it failed on (not read again while it is unchanged).
    QSet<QString> m_readingSummaries;
    QHash<QString, FileStamp> m_unreadableSummaries;
    QHash<QString, ReadTorrent> m_readTorrents;
    qint64 m_backgroundParseBytes = 256 * 1024;
    void readTorrentInBackground(const QString &path);
    // Parses `path` with `parse` on a helper thread; `done` gets the reading here, unless the
    // controller has gone first.
    void parseOnHelperThread(const QString &path, ParsedTorrent (*parse)(const QString &),
                             std::function<void(std::shared_ptr<const ParsedTorrent>)> done);
    // Runs `work` on a helper thread (joined with the auto-imports) and then `done` here, unless
    // the controller has gone first.
    void runOnHelperThread(std::function<void()> work, std::function<void()> done);
    // The torrent page's trees: those being listed or built, and the last one built, kept until
    // torrentFileTree hands it out.
    QSet<qlonglong> m_treesUnderWay;
    qlonglong m_builtTreeTask = -1;
    QVariantMap m_builtTree;
    QVariant treeNowOrElsewhere(qlonglong taskId);
    void onTorrentFilesPrepared(qlonglong taskId);
    // Keeps `tree` for the next torrentFileTree(taskId) and tells the page.
    void offerTree(qlonglong taskId, QVariantMap tree);
    // The summary of the .torrent file at `path` as it is now, read when not known; null when it
    // does not parse.
    const TorrentSummary *torrentSummary(const QString &path) const;
    void rememberTorrentSummary(const QString &path, const ParsedTorrent &parsed) const;
    int m_deferredParseIntervalMs = 1000;
    // Files whose watch ended without them becoming ready: the dialog that opens for one is told
    // it is not a torrent at once, instead of waiting again.
    QSet<QString> m_deferredParseEnded;
    // Torrent tasks waiting for a slot (in memory).
    QSet<qint64> m_queuedTorrents;

    DynamicTranslator *m_translator = nullptr;
    ClipboardMonitor *m_clipboardMonitor = nullptr;
    TrayIcon *m_trayIcon = nullptr;
    TorrentTrayIcon *m_torrentTrayIcon = nullptr;
    bool m_minimizedNoticeShown = false;
    int m_trayIconGeneration = 0;
    // The palette's darkness when the "auto" icon was last chosen (-1: not yet).
    int m_iconSchemeDark = -1;

    // Browser integration: the local port, the manifests, and what this run has seen.
    NativeHost *m_nativeHost = nullptr;
    RegistryIntegration *m_registry = nullptr;
    bool m_ipcBindFailed = false;
    bool m_storeExtensionInstalled = false;
    bool m_unpackedExtensionInstalled = false;
    bool m_safariExtensionEnabled = false;
    std::function<void(const QString &)> m_openFolder;

    // ---- torrent auto-import; the torrent steps of completion, intake, start-up and schedule
    //      (appcontroller_torrentimport.cpp) ----
public:
    // Validates a downloaded .torrent file on a thread of its own; the result arrives later on
    // this thread: the import dialog (a file in the temporary folders moved to the torrent
    // folder first), or the notification "Torrent Import Failed".
    void autoImportTorrent(const QString &filePath, const QString &originalUrl, const QString &finalUrl);
    int runningAutoImports() const { return int(m_autoImportThreads.size()); }

private:
    void reportAutoImportSuccess(const QString &path, const QString &originalUrl, const QString &finalUrl,
                                 const QString &name, int fileCount);
    void reportAutoImportFailure(const QString &path, const QString &originalUrl, const QString &finalUrl,
                                 const QString &error);
    // The completion pipeline's torrent steps: a fetched .torrent file, or a finished download
    // that is really a torrent. True when the task was taken (and removed).
    bool finishTorrentFile(qint64 taskId, bool success);
    // A finished download that was to be a torrent (a ".torrent" fetched while torrent support
    // is on) and is not one: the auto-import's checks tell the user why, in place of the
    // completion announcement. False for any other task.
    bool reportFalseTorrentFile(const DownloadTask &task);
    // A link or file the torrent front takes (the import dialog, or a background fetch).
    bool checkAndHandleTorrent(const QString &url, const QString &filename, const QString &cookies,
                               const QString &headersJson, const QString &mediaType);
    // Start-up: stored torrent tasks that were waiting in the torrent queue wait again.
    void adoptQueuedTorrents();
    // Gives a live torrent task a status the controller decides: stored and announced.
    void setTorrentStatus(DownloadTask *task, int status);
    // The daily start: paused and queued live torrents join the torrent queue.
    void requeueTorrentsForDailyStart();
    // Destruction: asks every running auto-import to stop and waits up to 3000 ms for each.
    void joinAutoImports();
    // The running auto-import threads, each with the flag that asks it to stop early.
    QHash<QThread *, std::shared_ptr<std::atomic_bool>> m_autoImportThreads;
};
