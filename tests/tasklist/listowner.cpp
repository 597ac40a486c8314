/*
 * Ties a real database, engine and list together for tests. The constructor opens the database;
 * the engine and model pointers stay null until createEngineAndModel. After that the engine's
 * signals drive the work: a finished or cancelled task is saved, its last record is cached in the
 * model, and only then is it released.
 */
#include "listowner.h"

#include <QTimer>

ListOwner::ListOwner(QObject *parent)
    : QObject(parent)
    , m_db(new Database(this))
{
    m_dbOpen = m_db->open();
}

ListOwner::~ListOwner()
{
    // As under the controller: its connections go first, then the children in creation order.
    if (m_engine)
        disconnect(m_engine, nullptr, this, nullptr);
    // The engine goes before the model, and the database last, as a child left to the QObject
    // destructor.
    delete m_engine.data();
    delete m_model.data();
}

void ListOwner::createEngineAndModel()
{
    Q_ASSERT(!m_engine);
    m_engine = new DownloadEngine(this);
    m_model = new TaskListModel(m_engine, this);
    connect(m_engine, &DownloadEngine::taskFinished, this, &ListOwner::onTaskFinished);
    connect(m_engine, &DownloadEngine::taskRemoved, this, [this](qlonglong id) { m_db->deleteTask(id); });
    connect(m_engine, &DownloadEngine::taskStateChanged, this, &ListOwner::onTaskStateChanged);
}

void ListOwner::deleteTask(qint64 id, bool deleteFiles)
{
    // Recorded first, so a call counts even when there is no engine or model.
    deletions << QStringLiteral("%1 %2").arg(id).arg(deleteFiles ? QStringLiteral("true") : QStringLiteral("false"));
    if (m_engine)
        m_engine->removeTask(id, deleteFiles);
    if (m_model)
        m_model->onTaskRemoved(id);
}

void ListOwner::cacheFinalRecord(qint64 id, DisplayStatus status)
{
    if (!m_model)
        return;
    // Must run while the engine still holds the task, so that the record carries the live figures.
    TaskMetadata record = m_model->getTaskMetadata(id);
    record.status = status;
    m_model->cacheMetadata(id, record);
}

void ListOwner::onTaskFinished(qint64 id, bool success)
{
    Q_UNUSED(success);
    DownloadTask *task = m_engine ? m_engine->taskById(id) : nullptr;
    if (!task)
        return;
    m_db->saveTask(task);
    // Converted by word because the two enums number their states differently: 7 is Completed for
    // a task but Resuming for the list.
    cacheFinalRecord(id, displayStatusFromWord(task->statusString()));
    m_engine->releaseTask(id);
}

void ListOwner::onTaskStateChanged(qint64 id)
{
    DownloadTask *task = m_engine ? m_engine->taskById(id) : nullptr;
    if (!task)
        return;
    m_db->saveTask(task);
    if (task->status == DownloadTask::Cancelled) {
        cacheFinalRecord(id, DisplayStatus::Cancelled);
        // The release waits for the event loop, so the task is not freed inside the engine's own
        // signal. The QPointer covers an engine deleted before then.
        QPointer<DownloadEngine> engine = m_engine;
        QTimer::singleShot(0, this, [engine, id] {
            if (engine)
                engine->releaseTask(id);
        });
    }
}

std::unique_ptr<DownloadTask> makeTask(qint64 id, int status, const QString &name)
{
    auto task = std::make_unique<DownloadTask>();
    task->id = id;
    task->status = status;
    task->filename = name.isEmpty() ? QStringLiteral("file-%1.bin").arg(id) : name;
    task->url = QStringLiteral("https://files.example.net/%1").arg(task->filename);
    task->savePath = QStringLiteral("/srv/downloads");
    task->totalBytes = 1000;
    task->downloadedBytes = status == DownloadTask::Completed ? 1000 : 0;
    // Creation times follow the ids, one minute apart: id 3 gives 12:03. Tests rely on a higher id
    // being newer.
    task->createdAt = QDateTime(QDate(2024, 1, 1), QTime(12, 0)).addSecs(id * 60);
    if (status == DownloadTask::Completed)
        task->completedAt = task->createdAt.addSecs(30);
    return task;
}
