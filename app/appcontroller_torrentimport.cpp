// AppController: .torrent files that arrive as downloads. The auto-import checks such a file on a
// thread of its own and then offers it for import; the completion pipeline hands it fetched and
// disguised torrents; the intake sends torrent links to the torrent front; the torrent queue
// survives a restart and the daily start requeues paused torrents.

#include "appcontroller.h"

#include "apppaths.h"
#include "database.h"
#include "downloadengine.h"
#include "downloadtask.h"
#include "intake.h"
#include "tasklistmodel.h"
#include "torrentparse.h"

#include <QDebug>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <chrono>
#include <thread>

namespace {

// What one check of a downloaded .torrent file found.
struct ImportCheck {
    // Stays false until checkImportOnce has passed its last test, so a result that was never
    // filled in counts as a failure.
    bool ok = false;
    // Filled only when a check fails; reportAutoImportFailure logs it as it stands and passes it
    // through trans() for the notification.
    QString error;
    QString name;
    int fileCount = 0;
};

// Three tries with a pause before the second and the third add at most 200 ms of sleep to one
// import.
constexpr int kImportAttempts = 3;
constexpr auto kImportRetryPause = std::chrono::milliseconds(100);
// Applies to each thread in turn in joinAutoImports, so two threads that do not end can hold the
// caller for 6 seconds.
constexpr int kImportThreadWaitMs = 3000;

// Searches the first 512 bytes for a marker at any position, not just at the start, so a leading
// comment does not hide a page. A torrent could carry such text in a name, which is why callers
// ask only after another test has failed.
bool looksLikeHtml(const QByteArray &bytes)
{
    const QString head = QString::fromUtf8(bytes.left(512)).trimmed();
    static const char *const markers[] = {"<!DOCTYPE", "<html", "<body", "<div", "<script"};
    for (const char *marker : markers) {
        if (head.contains(QLatin1String(marker), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

const QString kHtmlPageText =
    QStringLiteral("The downloaded file appears to be an HTML webpage, not a torrent file. Check if the download "
                   "link requires login or has expired.");

// Makes a single pass without retrying. The tests run from cheap to costly, file facts before
// reading and reading before parsing, and the first one that fails decides the error text.
ImportCheck checkImportOnce(const QString &path)
{
    ImportCheck check;
    const QFileInfo info(path);
    if (!info.exists()) {
        check.error = QStringLiteral("File does not exist on disk.");
        return check;
    }
    if (info.size() == 0) {
        check.error = QStringLiteral("File is empty (0 bytes).");
        return check;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        check.error = QStringLiteral("File is locked or cannot be opened for reading.");
        return check;
    }
    // Over the parser's buffer limit the file is not read at all.
    if (file.size() > 10000000) {
        check.error = QStringLiteral("Failed to parse torrent metadata (file too large). The file may be corrupt.");
        return check;
    }
    const QByteArray bytes = file.readAll();
    // A torrent is a bencoded dictionary, and those begin with 'd'. The empty test comes first
    // because at(0) needs at least one byte, and readAll can return nothing even though the size
    // was not zero.
    if (bytes.isEmpty() || bytes.at(0) != 'd') {
        // A login or error page saved under the torrent's name is said to be one.
        check.error = !bytes.isEmpty() && looksLikeHtml(bytes)
                          ? kHtmlPageText
                          : QStringLiteral("Invalid torrent bencode structure (does not start with 'd').");
        return check;
    }
    const ParsedTorrent parsed = parseTorrentBytes(bytes);
    if (!parsed.ok()) {
        // Reached when the first byte is 'd' but parsing fails; page text that happens to begin
        // with that letter still gets the web page message.
        check.error = looksLikeHtml(bytes) ? kHtmlPageText
                                           : QStringLiteral("Failed to parse torrent metadata (%1). The file may be "
                                                            "corrupt.")
                                                 .arg(parsed.error);
        return check;
    }
    // The info hash is what identifies a torrent, so a file that parses but has none is refused.
    if (parsed.infoHashMissing()) {
        check.error = QStringLiteral("Missing or invalid info dictionary hash.");
        return check;
    }
    check.ok = true;
    check.name = parsed.name;
    check.fileCount = parsed.fileCount();
    return check;
}

// The worker thread's body: touches only the file and the parser.
ImportCheck validateImportedTorrent(const QString &path, const std::atomic_bool &stop)
{
    // Decided before the loop, since waiting and trying again cannot change the file's name.
    if (!path.endsWith(QLatin1String(".torrent"), Qt::CaseInsensitive)) {
        ImportCheck check;
        check.error = QStringLiteral("File does not have .torrent extension.");
        return check;
    }
    ImportCheck check;
    // Any failed check is repeated, whatever its reason, so a file that is briefly locked or still
    // empty gets another chance. The error of the last attempt is the one reported.
    for (int attempt = 1; attempt <= kImportAttempts; ++attempt) {
        if (attempt > 1) {
            // The stop flag is read only between attempts: the first check runs even when stop is
            // already set, and a stopped run returns the error of the attempt before.
            if (stop.load())
                break;
            qDebug() << "[Auto Import] File access blocked or locked. Retrying validation after 100ms... Attempt"
                     << attempt;
            std::this_thread::sleep_for(kImportRetryPause);
        }
        check = checkImportOnce(path);
        if (check.ok)
            break;
    }
    return check;
}

// "canonical(folder)/" starts the canonical path: the file lies inside the folder.
bool liesInside(const QString &canonicalFile, const QString &folder)
{
    if (folder.isEmpty())
        return false;
    // The canonical path is empty for a folder that does not exist, and nothing can lie inside
    // that. Resolving links on both sides keeps a symlinked temp folder from defeating the
    // comparison.
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    if (canonicalFolder.isEmpty())
        return false;
    // The closing slash keeps sibling folders apart: "/tmp/a" becomes "/tmp/a/", which
    // "/tmp/ab/x.torrent" does not start with. A root folder already ends in one and must not get
    // a second.
    const QString prefix = canonicalFolder.endsWith(QLatin1Char('/')) ? canonicalFolder : canonicalFolder + QLatin1Char('/');
    return canonicalFile.startsWith(prefix);
}

QString reportLine(const char *label, const QString &value)
{
    // The longest label, "Final URL (after redirect):", has exactly 27 characters, so the values
    // line up in one column. A longer label would push its own value out of line.
    return QString::fromLatin1(label).leftJustified(27) + QLatin1Char(' ') + value + QLatin1Char('\n');
}

QString reportRule()
{
    return QString(40, QLatin1Char('-')) + QLatin1Char('\n');
}

} // namespace

// ---- auto-import ----

void AppController::autoImportTorrent(const QString &filePath, const QString &originalUrl, const QString &finalUrl)
{
    const QString path = cleanTorrentPathOrMagnet(filePath);
    qDebug() << "[Auto Import] Starting background metadata validation & parsing for:" << path;

    // Both are shared with the thread because it may outlive this controller, as joinAutoImports
    // stops waiting after a while.
    auto stop = std::make_shared<std::atomic_bool>(false);
    auto result = std::make_shared<ImportCheck>();
    // The lambda captures no controller pointer. The result needs no lock: it is written before
    // the thread emits finished and read only after that.
    QThread *thread = QThread::create([path, stop, result] { *result = validateImportedTorrent(path, *stop); });
    // Registered before the start, so that joinAutoImports can find the thread from its first
    // moment.
    m_autoImportThreads.insert(thread, stop);
    // The result comes back through the thread's own end, received here on the controller's
    // thread; a controller already gone receives nothing.
    connect(thread, &QThread::finished, this, [this, thread, result, path, originalUrl, finalUrl] {
        m_autoImportThreads.remove(thread);
        if (result->ok)
            reportAutoImportSuccess(path, originalUrl, finalUrl, result->name, result->fileCount);
        else
            reportAutoImportFailure(path, originalUrl, finalUrl, result->error);
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::InheritPriority);
}

void AppController::joinAutoImports()
{
    // All flags are raised before the first wait, so the threads wind down side by side instead of
    // one after another.
    for (const auto &stop : std::as_const(m_autoImportThreads))
        stop->store(true);
    const QList<QThread *> threads = m_autoImportThreads.keys();
    m_autoImportThreads.clear();
    for (QThread *thread : threads) {
        // Nothing reaches this controller any more; a thread that ends in time goes now, a
        // later one deletes itself when it ends.
        disconnect(thread, nullptr, this, nullptr);
        if (thread->wait(QDeadlineTimer(kImportThreadWaitMs)))
            delete thread;
    }
}

void AppController::reportAutoImportSuccess(const QString &path, const QString &originalUrl, const QString &finalUrl,
                                            const QString &name, int fileCount)
{
    qDebug().noquote() << QStringLiteral("\n[TORRENT AUTO-IMPORT LOG]\n") + reportRule()
                              + reportLine("Original URL:", originalUrl)
                              + reportLine("Final URL (after redirect):", finalUrl)
                              + reportLine("Saved File Path:", path)
                              + reportLine("Saved File Size:", QString::number(QFileInfo(path).size()) + QStringLiteral(" bytes"))
                              + reportLine("Validation Result:", QStringLiteral("SUCCESS"))
                              + reportLine("Torrent Name:", name)
                              + reportLine("Files Count:", QString::number(fileCount)) + reportRule();

    QString importPath = path;
    // Empty when the file no longer exists; then no move is tried and the dialog gets the path as
    // it came.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QString dest = resolveSavePath(QString(), QString(), true);
    // A file already in the torrent folder is in its place, wherever that folder lies.
    if (!canonical.isEmpty() && !liesInside(canonical, dest)
        && (liesInside(canonical, QDir::tempPath()) || liesInside(canonical, tovaro::torrentPreviewCacheFolder()))) {
        // QFile::copy does not create missing folders, so the target folder has to exist first.
        QDir().mkpath(dest);
        const QString moved = QDir(dest).filePath(getUniqueFilename(QFileInfo(path).fileName(), dest));
        // The original is removed only after a complete copy. If the copy fails, importPath still
        // names the temporary file and the dialog opens with that one.
        if (QFile::copy(path, moved)) {
            QFile::remove(path);
            importPath = moved;
            qDebug() << "[Auto Import] Moved temp torrent file to permanent location:" << moved;
        }
    }
    safeEmitShowTorrentImportDialog(importPath);
}

void AppController::reportAutoImportFailure(const QString &path, const QString &originalUrl, const QString &finalUrl,
                                            const QString &error)
{
    // Links without query, fragment or user info: private trackers put passkeys there.
    qWarning().noquote() << QStringLiteral("\n[TORRENT AUTO-IMPORT FAILURE LOG]\n") + reportRule()
                                + reportLine("Original URL:", orchestration::loggableUrl(originalUrl))
                                + reportLine("Final URL (after redirect):", orchestration::loggableUrl(finalUrl))
                                + reportLine("Saved File Path:", path)
                                + reportLine("Saved File Size:", QString::number(QFileInfo(path).size()) + QStringLiteral(" bytes"))
                                + reportLine("Validation Result:", QStringLiteral("FAILED (%1)").arg(error))
                                + reportRule();
    showNotification(tr("Torrent Import Failed"), tr("Failed to validate downloaded torrent file:") + QLatin1Char('\n')
                                                            + trans(error));
}

// ---- the completion pipeline's torrent steps ----

bool AppController::finishTorrentFile(qint64 taskId, bool success)
{
    // Returning true means the task has been taken out of the engine and the caller must not use
    // it again; false leaves it to the caller.
    DownloadTask *task = m_engine ? m_engine->taskById(taskId) : nullptr;
    if (!task)
        return false;
    // The path and both links are copied here because they must not depend on the task, which is
    // removed further down.
    const QString fullPath = task->fullPath();
    const QString source = task->originalUrl.isEmpty() ? task->url : task->originalUrl;
    const QString link = task->url;

    if (task->transientFetch) {
        // A .torrent file the torrent front fetched for a preview: never saved, never listed.
        if (success && isTorrentFileOnDisk(fullPath)) {
            QString importPath = fullPath;
            if (!fullPath.endsWith(QLatin1String(".torrent"), Qt::CaseInsensitive)) {
                const QString renamed = fullPath + QStringLiteral(".torrent");
                // QFile::rename refuses to overwrite, so a leftover from an earlier fetch of the
                // same name has to go first.
                QFile::remove(renamed);
                // If the rename fails, the old name goes on to the import, where
                // validateImportedTorrent turns it down for its extension.
                if (QFile::rename(fullPath, renamed))
                    importPath = renamed;
            }
            m_deferredParseAttempts.remove(fullPath);
            m_deferredParseAttempts.remove(importPath);
            autoImportTorrent(importPath, source, link);
        } else {
            m_deferredParseAttempts.remove(fullPath);
            m_deferredParseAttempts.remove(fullPath + QStringLiteral(".torrent"));
            // The dialog is opened after a failed fetch as well, with the path that was expected.
            safeEmitShowTorrentImportDialog(fullPath);
        }
        m_engine->removeTask(taskId, false);
        emit tasksChanged();
        processQueue();
        return true;
    }

    if (!success || task->isTorrent || !torrentSupportEnabled() || !isTorrentFileOnDisk(fullPath))
        return false;

    // A download that proves to be a torrent: named ".torrent" in its own folder, imported, and
    // taken off the list (the torrent import takes over).
    QString importPath = fullPath;
    // Tests the task's filename and renames the file on disk together with it, so the two stay in
    // step.
    if (!task->filename.endsWith(QLatin1String(".torrent"), Qt::CaseInsensitive)) {
        QString base = task->filename;
        // Server scripts often serve torrents: "get.php" loses its four last characters and
        // becomes "get.torrent", not "get.php.torrent".
        if (base.endsWith(QLatin1String(".php"), Qt::CaseInsensitive))
            base.chop(4);
        const QString name = getUniqueFilename(base + QStringLiteral(".torrent"), task->savePath);
        const QString target = QDir(task->savePath).filePath(name);
        if (QFile::rename(fullPath, target)) {
            task->filename = name;
            importPath = target;
        }
    }
    autoImportTorrent(importPath, source, link);
    m_engine->removeTask(taskId, false);
    if (m_database)
        m_database->deleteTask(taskId);
    if (m_taskModel)
        m_taskModel->onTaskRemoved(taskId);
    emit tasksChanged();
    processQueue();
    return true;
}

// Runs the import check on a file that only carries the name, so that the user gets the reason as
// a notification. Unlike finishTorrentFile it leaves the task in the list.
bool AppController::reportFalseTorrentFile(const DownloadTask &task)
{
    if (task.isTorrent || task.transientFetch || !torrentSupportEnabled()
        || !task.filename.endsWith(QLatin1String(".torrent"), Qt::CaseInsensitive))
        return false;
    // A real torrent was taken by finishTorrentFile; this one is a web page or broken.
    autoImportTorrent(task.fullPath(), task.originalUrl.isEmpty() ? task.url : task.originalUrl, task.url);
    return true;
}

// ---- the intake's torrent route ----

bool AppController::checkAndHandleTorrent(const QString &url, const QString &filename, const QString &cookies,
                                          const QString &headersJson, const QString &mediaType)
{
    if (!torrentSupportEnabled() || !m_engine)
        return false;
    const QString suggested = normalizeAndSuggestFilename(url, filename, headersJson);
    if (!isTorrentRoute(suggested, url, mediaType))
        return false;
    const QString cleaned = cleanTorrentPathOrMagnet(url);
    // An absolute path counts even when nothing exists there, so a missing local file goes to the
    // dialog instead of being fetched as a link.
    if (cleaned.startsWith(QLatin1String("magnet:"), Qt::CaseInsensitive) || QFile::exists(cleaned)
        || QDir::isAbsolutePath(cleaned)) {
        safeEmitShowTorrentImportDialog(cleaned);
        return true;
    }
    // A remote .torrent: fetched as an ordinary download; the completion pipeline imports it.
    const QString folder = resolveSavePath(QString(), QString(), true);
    const QString name = getUniqueFilename(suggested, folder);
    const qint64 id = m_engine->addTask(url, name, folder, true, cookies, headersJson, false);
    if (id >= 1) {
        if (DownloadTask *task = m_engine->taskById(id); task && m_database)
            m_database->saveTask(task);
        showNotification(tr("Torrent Intercepted"), tr("Downloading torrent file in the background..."));
        qDebug().noquote() << "[AppController] Remote torrent download started automatically in Home tab for"
                           << orchestration::loggableUrl(url) << "with task ID" << id;
    }
    // When the engine did not add the task, false tells the caller that the link was not handled
    // here.
    return id > 0;
}

// ---- start-up and the daily start ----

void AppController::adoptQueuedTorrents()
{
    if (!m_engine || !m_database)
        return;
    for (const qint64 id : m_database->loadQueuedTorrentIds()) {
        DownloadTask *task = m_engine->taskById(id);
        if (!task) {
            // A stored task that is not live yet is handed to the engine and then looked up again
            // by id, so the code below works only with the engine's own entry.
            if (DownloadTask *loaded = m_database->loadTask(id); loaded && m_engine->adoptTask(loaded))
                task = m_engine->taskById(id);
        }
        // The stored id list is not taken at its word: only a torrent whose status is still Queued
        // joins the waiting set.
        if (task && task->isTorrent && task->status == DownloadTask::Queued)
            m_queuedTorrents.insert(id);
    }
    processTorrentQueue();
}

void AppController::requeueTorrentsForDailyStart()
{
    if (!m_engine)
        return;
    // Ids are collected first and each task is looked up again below, because receivers of the
    // signals may change the engine's list.
    QList<qint64> ids;
    for (const DownloadTask *task : m_engine->liveTasks()) {
        if (task->isTorrent && (task->status == DownloadTask::Paused || task->status == DownloadTask::Queued))
            ids << task->id;
    }
    if (ids.isEmpty())
        return;
    for (const qint64 id : std::as_const(ids)) {
        DownloadTask *task = m_engine->taskById(id);
        if (!task)
            continue;
        m_queuedTorrents.insert(id);
        // A torrent that was already Queued only joins the waiting set; with no change of status
        // there is nothing to signal.
        if (task->status != DownloadTask::Queued) {
            task->status = DownloadTask::Queued;
            emit m_engine->taskStateChanged(id);
            emit m_engine->taskUpdated(id);
        }
    }
    emit tasksChanged();
    // Nothing is started directly here, so the limit on active torrents holds for the daily start
    // too.
    processTorrentQueue();
}
