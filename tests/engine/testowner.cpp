#include "testowner.h"

#include "downloadtask.h"

#include <QDir>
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
    connect(engine, &DownloadEngine::requestResolveYoutubeTask, this,
            [this](qlonglong id) { events << QStringLiteral("resolve %1").arg(id); });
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

bool TestOwner::verifyTorrentFilesExist(const QString &source, const QString &saveFolder,
                                        const QString &fileName) const
{
    if (source.isEmpty() || !QFileInfo(saveFolder).isDir())
        return false;
    return DownloadEngine::torrentFilesExist(source, saveFolder, fileName);
}

void TestOwner::askUrlRefresh(qint64 taskId, const QString &currentUrl, const QString &errorMessage)
{
    urlRefreshRequests.append({taskId, currentUrl, errorMessage});
}

void TestOwner::onTaskFinished(qint64 id, bool success)
{
    Q_UNUSED(success);
    if (!m_engine)
        return;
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
        QPointer<DownloadEngine> engine = m_engine;
        QTimer::singleShot(0, this, [engine, id] {
            // A task started again meanwhile (a download done again) is no longer cancelled.
            const DownloadTask *t = engine ? engine->taskById(id) : nullptr;
            if (t && t->status == DownloadTask::Cancelled)
                engine->releaseTask(id);
        });
    }
}
