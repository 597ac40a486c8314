#pragma once
// The task list's owner in tests: a stand-in for the application controller. It opens a real
// database, creates the engine and then the list (given the engine, with the owner as parent),
// and reacts to the engine's signals the way the controller does: it saves the row on every
// state change and at the end, caches the finished or cancelled task's record in the list
// before releasing it, and deletes the row on taskRemoved. Removals and openings are recorded.

#include "database.h"
#include "downloadengine.h"
#include "downloadtask.h"
#include "engineowner.h"
#include "tasklistmodel.h"
#include "tasklistowner.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

class ListOwner : public QObject, public EngineOwner, public TaskListOwner
{
    Q_OBJECT
public:
    explicit ListOwner(QObject *parent = nullptr);
    ~ListOwner() override;

    bool databaseOpen() const { return m_dbOpen; }
    // The engine, then the list, as the controller makes them; then the controller's handlers.
    void createEngineAndModel();
    DownloadEngine *engine() const { return m_engine; }
    TaskListModel *model() const { return m_model; }

    // Saves `task` as a stored row.
    void store(const DownloadTask &task) { m_db->saveTask(&task); }

    // EngineOwner and TaskListOwner
    Database *database() const override { return m_db; }
    bool disableSeeding() const override { return seedingDisabled; }
    bool allowQualityFallback() const override { return true; }
    QString getUniqueFilename(const QString &fileName, const QString &) const override { return fileName; }
    bool verifyTorrentFilesExist(const QString &, const QString &, const QString &, const QList<int> &) const override
    {
        return false;
    }
    void askUrlRefresh(qint64, const QString &, const QString &) override {}
    bool isResolvingStream(qint64) const override { return false; }
    // The controller's deleteTask: the engine removes the task, the list drops the row.
    void deleteTask(qint64 id, bool deleteFiles) override;
    void openFileNative(const QString &path) override { openedFiles << path; }
    void showInFolder(const QString &path) override { shownInFolder << path; }

    bool seedingDisabled = false;
    // "id deleteFiles" per deleteTask call, in order.
    QStringList deletions;
    QStringList openedFiles;
    QStringList shownInFolder;

private:
    void onTaskFinished(qint64 id, bool success);
    void onTaskStateChanged(qint64 id);
    // The controller's step before it releases a finished or cancelled task: the live
    // record with the final status, cached in the list.
    void cacheFinalRecord(qint64 id, DisplayStatus status);

    Database *m_db = nullptr;
    bool m_dbOpen = false;
    QPointer<DownloadEngine> m_engine;
    QPointer<TaskListModel> m_model;
};

// A stored task with the fields the list reads; saved by the caller.
std::unique_ptr<DownloadTask> makeTask(qint64 id, int status, const QString &name = QString());
