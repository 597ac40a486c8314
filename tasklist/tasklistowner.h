#pragma once
// What the task list asks of the object that owns it. The list keeps no pointer to its owner:
// it casts its QObject parent to this interface whenever it needs one of these, and takes the
// fallback the caller documents when the cast gives nothing (no owner, or an owner that is
// being destroyed). The application controller implements it; tests bring their own.

#include <QString>
#include <QtGlobal>

class Database;

class TaskListOwner
{
public:
    virtual ~TaskListOwner() = default;

    // The task database, or null while there is none.
    virtual Database *database() const = 0;

    // Completed torrents stop seeding.
    virtual bool disableSeeding() const = 0;

    // Removes a task from the engine, the list and the database; its finished file (a
    // torrent's data) is deleted only with `deleteFiles`.
    virtual void deleteTask(qint64 id, bool deleteFiles) = 0;

    // Opens a file with its default application / shows it in the file manager. Both return
    // at once.
    virtual void openFileNative(const QString &path) = 0;
    virtual void showInFolder(const QString &path) = 0;
};
