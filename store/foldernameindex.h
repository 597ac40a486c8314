#pragma once
// The file names tasks take, by save folder: which tasks save under a name in a folder, found
// without going through every task. Folders are compared after QDir::cleanPath, names exactly.

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

class FolderNameIndex
{
public:
    // Task `id` saves as `name` in `folder` (replacing what was noted for it before).
    void set(qint64 id, const QString &folder, const QString &name);
    void remove(qint64 id);
    void clear();
    // The tasks noted under `name` in `folder`.
    QList<qint64> idsNamed(const QString &folder, const QString &name) const;
    // Every name noted in `folder`, but for the tasks in `excludedIds`.
    QStringList namesIn(const QString &folder, const QSet<qint64> &excludedIds = {}) const;
    qsizetype size() const { return m_byId.size(); }

private:
    struct Entry {
        QString given; // the folder as set, to skip cleaning it again when nothing changed
        QString folder;
        QString name;
    };
    QHash<qint64, Entry> m_byId;
    // folder -> name -> ids
    QHash<QString, QHash<QString, QList<qint64>>> m_byFolder;
};
