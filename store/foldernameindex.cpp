/*
 * Keeps two hashes in step: one from task id to its folder and name, the other from cleaned folder
 * to name to the ids that use it. Changes go through both, while the look-ups by folder read only
 * the second.
 */
#include "foldernameindex.h"

#include <QDir>

void FolderNameIndex::set(qint64 id, const QString &folder, const QString &name)
{
    // Called on every progress report of a live task: the unchanged case is a hash look-up.
    if (const auto it = m_byId.constFind(id); it != m_byId.cend()) {
        if (it->given == folder && it->name == name)
            return;
        // The old entry has to go first, or the id would stay listed under its former name too.
        remove(id);
    }
    const QString clean = QDir::cleanPath(folder);
    m_byId.insert(id, {folder, clean, name});
    m_byFolder[clean][name].append(id);
}

void FolderNameIndex::remove(qint64 id)
{
    const auto it = m_byId.constFind(id);
    if (it == m_byId.cend())
        return;
    const auto folder = m_byFolder.find(it->folder);
    if (folder != m_byFolder.end()) {
        const auto names = folder->find(it->name);
        if (names != folder->end()) {
            // Emptied names and folders are erased, so namesIn() never meets a name without ids.
            names->removeOne(id);
            if (names->isEmpty())
                folder->erase(names);
        }
        if (folder->isEmpty())
            m_byFolder.erase(folder);
    }
    m_byId.erase(it);
}

void FolderNameIndex::clear()
{
    m_byId.clear();
    m_byFolder.clear();
}

QList<qint64> FolderNameIndex::idsNamed(const QString &folder, const QString &name) const
{
    const auto it = m_byFolder.constFind(QDir::cleanPath(folder));
    if (it == m_byFolder.cend())
        return {};
    return it->value(name);
}

QStringList FolderNameIndex::namesIn(const QString &folder, const QSet<qint64> &excludedIds) const
{
    QStringList names;
    const auto it = m_byFolder.constFind(QDir::cleanPath(folder));
    if (it == m_byFolder.cend())
        return names;
    for (auto name = it->cbegin(); name != it->cend(); ++name) {
        // A name comes back once for each id left, so two tasks sharing it give it twice.
        for (qint64 id : name.value()) {
            if (!excludedIds.contains(id))
                names.append(name.key());
        }
    }
    return names;
}
