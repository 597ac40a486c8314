/*
 * Creates an engine over a real database and acts as its owner, so a test can drive downloads and
 * read afterwards what happened. A signal first becomes a line in events, then its handler, where
 * it has one, saves, releases or deletes the task. A resolution request takes a longer path: a
 * format is picked from the table and copied into the live task, the row is saved and the engine
 * resumes it. Tasks are looked up again by id, since task or engine may be gone by then.
 */
#include "testowner.h"

#include "downloadtask.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QTimer>

namespace {

QString statusWord(int status)
{
    const QMetaEnum e = QMetaEnum::fromType<DownloadTask::Status>();
    const char *key = e.valueToKey(status);
    return key ? QString::fromLatin1(key) : QString::number(status);
}

} // namespace

TestOwner::TestOwner(QObject *parent)
    : QObject(parent)
    , m_db(new Database(this))
{
    m_dbOpen = m_db->open();
}

// The remaining children, the database among them, are deleted by ~QObject after this body, so the
// engine's destructor can still reach both this owner and the database.
TestOwner::~TestOwner()
{
    // The engine goes first, as it does under the application controller.
    destroyEngine();
}

DownloadEngine *TestOwner::createEngine()
{
    Q_ASSERT(!m_engine);
    auto *engine = new DownloadEngine(this);
    m_engine = engine;
    connect(engine, &DownloadEngine::taskFinished, this, [this](qlonglong id, bool ok) {
        events << QStringLiteral("finished %1 %2").arg(id).arg(ok ? QStringLiteral("true") : QStringLiteral("false"));
        onTaskFinished(id, ok);
    });
    connect(engine, &DownloadEngine::requestResolveYoutubeTask, this, [this](qlonglong id) {
        events << QStringLiteral("resolve %1").arg(id);
        onResolveRequested(id);
    });
    connect(engine, &DownloadEngine::downloadWarning, this, [this](qlonglong id, const QString &message) {
        events << QStringLiteral("warning %1 %2").arg(id).arg(message);
    });
    connect(engine, &DownloadEngine::taskRemoved, this, [this](qlonglong id) {
        events << QStringLiteral("removed %1").arg(id);
        onTaskRemoved(id);
    });
    connect(engine, &DownloadEngine::taskStateChanged, this, [this](qlonglong id) {
        const DownloadTask *task = m_engine ? m_engine->taskById(id) : nullptr;
        events << QStringLiteral("state %1 %2").arg(id).arg(task ? statusWord(task->status) : QStringLiteral("-"));
        onTaskStateChanged(id);
    });
    connect(engine, &DownloadEngine::taskUpdated, this,
            [this](qlonglong id) { events << QStringLiteral("updated %1").arg(id); });
    connect(engine, &DownloadEngine::taskAdded, this,
            [this](qlonglong id) { events << QStringLiteral("added %1").arg(id); });
    return engine;
}

// A second call does nothing: the QPointer m_engine is null by then, and deleting null is allowed.
// The destructor relies on this when a test has already removed the engine.
void TestOwner::destroyEngine()
{
    // Like the controller, whose connections are gone before its children are deleted.
    if (m_engine)
        disconnect(m_engine, nullptr, this, nullptr);
    delete m_engine.data();
}

void TestOwner::store(const DownloadTask &task)
{
    m_db->saveTask(&task);
}

DownloadTask *TestOwner::stored(qint64 id)
{
    return m_db->loadTask(id);
}

QStringList TestOwner::eventsOf(qint64 id) const
{
    QStringList result;
    const QString idText = QString::number(id);
    for (const QString &event : events) {
        // Only the whole second word counts: for id 5, "state 5 Paused" matches, while "state 55
        // Paused" and a 5 inside a warning's text do not.
        if (event.section(QLatin1Char(' '), 1, 1) == idText)
            result << event;
    }
    return result;
}

QString TestOwner::getUniqueFilename(const QString &fileName, const QString &folder) const
{
    auto taken = [&](const QString &name) {
        if (QFileInfo::exists(QDir(folder).filePath(name)))
            return true;
        // A live task may hold a name before a file of that name exists, so looking at the disk is
        // not enough. Folders are compared as QDir, which ignores a trailing slash.
        if (m_engine) {
            for (const DownloadTask *task : m_engine->liveTasks()) {
                if (task->filename == name && QDir(task->savePath) == QDir(folder))
                    return true;
            }
        }
        return false;
    };
    if (!taken(fileName))
        return fileName;
    // Only the last suffix is split off: a taken "a.tar.gz" is tried as "a.tar (1).gz", then
    // "a.tar (2).gz".
    const QFileInfo info(fileName);
    const QString base = info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    for (int n = 1; n <= 9999; ++n) {
        const QString candidate = QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(suffix);
        if (!taken(candidate))
            return candidate;
    }
    return fileName;
}

bool TestOwner::verifyTorrentFilesExist(const QString &source, const QString &saveFolder, const QString &fileName,
                                        const QList<int> &filePriorities) const
{
    if (source.isEmpty() || !QFileInfo(saveFolder).isDir())
        return false;
    return DownloadEngine::torrentFilesExist(source, saveFolder, fileName, filePriorities);
}

void TestOwner::askUrlRefresh(qint64 taskId, const QString &currentUrl, const QString &errorMessage)
{
    urlRefreshRequests.append({taskId, currentUrl, errorMessage});
}

void TestOwner::onResolveRequested(qint64 id)
{
    switch (resolver) {
    case Resolver::Off:
        return;
    case Resolver::InsideSignal:
        // The engine is still emitting its signal here, so the resumeTask() at the end re-enters
        // it.
        applyResolution(id);
        return;
    case Resolver::NextTurn:
        pendingResolutions.insert(id);
        QTimer::singleShot(0, this, [this, id] {
            // The id leaves the set first, so the pending answer no longer makes
            // isResolvingStream() true when applyResolution() resumes the task.
            pendingResolutions.remove(id);
            applyResolution(id);
        });
        return;
    }
}

void TestOwner::applyResolution(qint64 id)
{
    DownloadTask *task = m_engine ? m_engine->taskById(id) : nullptr;
    if (!task || task->status == DownloadTask::Paused)
        return;

    // Formats of qualities that already failed are never chosen again.
    const QStringList failed = task->property("failed_formats").toStringList();
    QList<StreamFormat> offered;
    for (const StreamFormat &format : std::as_const(formats)) {
        if (!failed.contains(format.quality))
            offered.append(format);
    }
    if (offered.isEmpty()) {
        // Only the live task is marked: this path saves no row, resumes nothing and leaves
        // resolutionsApplied as it was.
        task->status = DownloadTask::Failed;
        task->errorMessage = QStringLiteral("No suitable formats found.");
        return;
    }
    // This will point into offered, so that list must not change from here on. The wanted quality
    // is tried first, then the first one ending in "p", then the first of all: with "Audio only"
    // and "720p" offered, a wish for "1080p" gives "720p".
    const StreamFormat *chosen = nullptr;
    const QString wanted = task->videoFormatId;
    if (!wanted.isEmpty() && wanted != QLatin1String("Best Available")) {
        for (const StreamFormat &format : std::as_const(offered)) {
            if (format.quality == wanted) {
                chosen = &format;
                break;
            }
        }
    }
    if (!chosen) {
        for (const StreamFormat &format : std::as_const(offered)) {
            if (format.quality.endsWith(QLatin1Char('p'))) {
                chosen = &format;
                break;
            }
        }
    }
    if (!chosen)
        chosen = &offered.first();

    // Data of earlier streams is kept only for the same format after a link refresh.
    if (task->property("dm_reextract_count").toInt() >= 1 && !task->segments.isEmpty()) {
        // Old bytes are kept only when a quality was asked for by name and found again. "Best
        // Available" names none, so the old data goes even if the same format comes back.
        if (!wanted.isEmpty() && wanted != QLatin1String("Best Available") && wanted == chosen->quality) {
            task->setProperty("dm_reprobe_on_resume", true);
        } else {
            task->clearSegments();
            const QString fullPath = task->fullPath();
            QFile::remove(fullPath + QStringLiteral(".part"));
            QFile::remove(fullPath + QStringLiteral(".part.meta"));
            if (!task->tempVideoPath.isEmpty())
                QFile::remove(task->tempVideoPath);
            if (!task->tempAudioPath.isEmpty())
                QFile::remove(task->tempAudioPath);
            task->totalBytes = 0;
            task->downloadedBytes = 0;
        }
    }

    task->url = chosen->videoUrl;
    task->audioUrl = chosen->audioUrl;
    task->audioCodec = chosen->audioCodec;
    task->setProperty("videoCodec", chosen->videoCodec);
    if (duration > 0)
        task->setProperty("duration", duration);
    task->isVideoDownload = !task->audioUrl.isEmpty();
    task->audioPhase = false;
    task->tempVideoPath = task->fullPath() + QStringLiteral(".video");
    task->tempAudioPath = task->fullPath() + QStringLiteral(".audio");
    // A "Best Available" task now carries a real quality such as "1080p", so a later link refresh
    // can match it and keep its segments.
    if (task->isVideoDownload && !chosen->quality.isEmpty())
        task->videoFormatId = chosen->quality;
    task->status = DownloadTask::Queued;
    task->setProperty("dm_resolved", true);
    // Saving and counting come before resumeTask(), because the engine may emit signals inside
    // that call and their handlers then find both done.
    m_db->saveTask(task);
    ++resolutionsApplied;
    m_engine->resumeTask(id);
}

void TestOwner::onTaskFinished(qint64 id, bool success)
{
    Q_UNUSED(success);
    if (!m_engine)
        return;
    // Saved before the release, while taskById() still finds the task.
    if (DownloadTask *task = m_engine->taskById(id))
        m_db->saveTask(task);
    m_engine->releaseTask(id);
}

void TestOwner::onTaskRemoved(qint64 id)
{
    m_db->deleteTask(id);
}

void TestOwner::onTaskStateChanged(qint64 id)
{
    if (!m_engine)
        return;
    DownloadTask *task = m_engine->taskById(id);
    if (!task)
        return;
    m_db->saveTask(task);
    if (task->status == DownloadTask::Cancelled) {
        // The engine is still inside its own signal here, so the release is left to the next turn.
        // The copied QPointer turns null if the engine is deleted before the timer fires.
        QPointer<DownloadEngine> engine = m_engine;
        QTimer::singleShot(0, this, [engine, id] {
            // A task started again meanwhile (a download done again) is no longer cancelled.
            const DownloadTask *t = engine ? engine->taskById(id) : nullptr;
            if (t && t->status == DownloadTask::Cancelled)
                engine->releaseTask(id);
        });
    }
}
