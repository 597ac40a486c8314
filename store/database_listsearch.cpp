// The HOME list's search over the whole history: a read-only connection of its own on the
// calling thread (the list asks from a helper thread, so the GUI thread never waits for it),
// walking the stored tasks from the newest and testing each by the description the list's rows
// are tested with (ListSearch), so that a task is found whether it is listed or only stored.

#include "database.h"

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
            query.prepare(QStringLiteral("SELECT id, filename, status, is_torrent, queue_id FROM tasks%1 "
                                         "ORDER BY id DESC")
                              .arg(bounded ? QStringLiteral(" WHERE id < ?") : QString()));
            if (bounded)
                query.addBindValue(search.belowId);
            if (query.exec()) {
                matches.ok = true;
                matches.complete = true;
                ListSearch::Row row;
                while (query.next()) {
                    row.name = query.value(1).toString();
                    row.status = query.value(2).toInt();
                    row.isTorrent = query.value(3).toLongLong() != 0;
                    row.queueId = query.value(4).toLongLong();
                    if (!search.search.keeps(row))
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
