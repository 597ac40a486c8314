// The HOME list's search over the whole history: a read-only connection of its own on the
// calling thread (the list asks from a helper thread, so the GUI thread never waits for it),
// walking the finished direct downloads from the newest and testing each file name as the list
// tests it.

#include "database.h"
#include "downloadtask.h"

#include <QAtomicInteger>
#include <QDebug>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

namespace {

QString nextConnectionName()
{
    static QAtomicInteger<quint64> serial;
    return QStringLiteral("tovaro-history-search-%1").arg(serial.fetchAndAddRelaxed(1));
}

bool statusKept(int status, int filter)
{
    // A direct download's status 7 is the word "Completed"; the filter keeps or drops it.
    if (filter == 1)
        return status != DownloadTask::Completed;
    if (filter == 2)
        return status == DownloadTask::Completed;
    return true;
}

} // namespace

QString Database::fileName() const
{
    return ownsConnection() && m_db.isOpen() ? m_db.databaseName() : QString();
}

Database::HistoryMatches Database::searchHistory(const QString &file, const HistorySearch &search)
{
    HistoryMatches matches;
    if (file.isEmpty())
        return matches;
    const QString name = nextConnectionName();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        if (db.open()) {
            QSqlQuery query(db);
            query.setForwardOnly(true);
            const bool bounded = search.belowId > 0;
            query.prepare(QStringLiteral("SELECT id, filename, status FROM tasks WHERE status >= 7 "
                                         "AND COALESCE(is_torrent, 0) = 0 AND COALESCE(queue_id, 0) <= 0%1 "
                                         "ORDER BY id DESC")
                              .arg(bounded ? QStringLiteral(" AND id < ?") : QString()));
            if (bounded)
                query.addBindValue(search.belowId);
            if (query.exec()) {
                matches.ok = true;
                matches.complete = true;
                while (query.next()) {
                    if (!statusKept(query.value(2).toInt(), search.statusFilter))
                        continue;
                    if (!search.text.isEmpty()
                        && !query.value(1).toString().contains(search.text, Qt::CaseInsensitive))
                        continue;
                    if (search.limit > 0 && matches.ids.size() >= search.limit) {
                        matches.complete = false;
                        break;
                    }
                    matches.ids.append(query.value(0).toLongLong());
                }
            } else {
                qWarning().noquote() << "[Database] history search failed:" << query.lastError().text();
            }
            query.finish();
        } else {
            qWarning().noquote() << "[Database] history search cannot open the database:" << db.lastError().text();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return matches;
}
