// The file places of stored tasks, read without unsealing their secrets: what the download
// engine needs to delete a stored task's files, and to tell whether another task saves under
// a name.

#include "database.h"

#include <QDir>
#include <QSqlQuery>
#include <QVariant>

QVariantMap Database::loadTaskFiles(qint64 id)
{
    QVariantMap row;
    QSqlQuery query(m_db);
    if (!query.prepare(QStringLiteral("SELECT filename, save_path, status, is_torrent, is_video_download, "
                                      "temp_video_path, temp_audio_path FROM tasks WHERE id = ?")))
        return row;
    query.addBindValue(id);
    if (!query.exec() || !query.next())
        return row;
    row.insert(QStringLiteral("filename"), query.value(0).toString());
    row.insert(QStringLiteral("save_path"), query.value(1).toString());
    row.insert(QStringLiteral("status"), query.value(2).toInt());
    row.insert(QStringLiteral("is_torrent"), query.value(3).toLongLong() != 0);
    row.insert(QStringLiteral("is_video_download"), query.value(4).toLongLong() != 0);
    row.insert(QStringLiteral("temp_video_path"), query.value(5).toString());
    row.insert(QStringLiteral("temp_audio_path"), query.value(6).toString());
    return row;
}

QList<qint64> Database::taskIdsSavingTo(const QString &folder, const QString &fileName)
{
    QList<qint64> ids;
    QSqlQuery query(m_db);
    // The folder may be stored with or without a trailing separator.
    const QString clean = QDir::cleanPath(folder);
    if (!query.prepare(QStringLiteral("SELECT id, save_path FROM tasks WHERE filename = ?")))
        return ids;
    query.addBindValue(fileName);
    if (!query.exec())
        return ids;
    while (query.next()) {
        if (QDir::cleanPath(query.value(1).toString()) == clean)
            ids.append(query.value(0).toLongLong());
    }
    return ids;
}
