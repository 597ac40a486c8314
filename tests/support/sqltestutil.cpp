/*
 * Offers SQL helpers for tests, working on a named connection or on a database file given by path.
 * The path-based ones open a short-lived connection and run the name-based ones on it, while
 * leaveLogFilesBehind() uses the SQLite library directly.
 */
#include "sqltestutil.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <sqlite3.h>

namespace testutil {

namespace {

// Runs `work` on a connection of its own to the file at `path`, removed afterwards.
template<typename Work>
void withFile(const QString &path, Work work)
{
    // The name is shared by all calls, so they must not nest or overlap: adding a connection under
    // a name in use replaces the earlier one.
    static const QString name = QStringLiteral("testutil-file");
    {
        // This scope destroys `db` before removeDatabase(), which otherwise warns that the
        // connection is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (db.open())
            work(name);
        else
            qWarning().noquote() << "cannot open" << path << db.lastError().text();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

} // namespace

QSqlDatabase connection(const QString &name)
{
    // Passing false keeps the lookup from opening a closed connection, so callers see its real
    // state.
    return QSqlDatabase::database(name.isEmpty() ? QLatin1String(QSqlDatabase::defaultConnection) : name, false);
}

void *sqliteHandle(const QString &name)
{
    const QSqlDatabase db = connection(name);
    const QVariant handle = db.isOpen() && db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    // The variant holds the pointer itself, so its data is a pointer to that pointer; the type
    // name check above makes the cast valid.
    return *static_cast<sqlite3 *const *>(handle.constData());
}

QVariant scalar(const QString &sql, const QString &connectionName)
{
    QSqlQuery query(connection(connectionName));
    // A failed statement and an empty result both give an invalid QVariant, without a warning.
    if (!query.exec(sql) || !query.next())
        return {};
    return query.value(0);
}

QVariantList column(const QString &sql, const QString &connectionName)
{
    QVariantList values;
    QSqlQuery query(connection(connectionName));
    if (!query.exec(sql))
        return values;
    while (query.next())
        values.append(query.value(0));
    return values;
}

bool exec(const QString &sql, const QString &connectionName)
{
    QSqlQuery query(connection(connectionName));
    if (query.exec(sql))
        return true;
    qWarning().noquote() << sql << query.lastError().text();
    return false;
}

bool runSql(const QString &path, const QStringList &statements)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    // Stays false when the file can't be opened, as the lambda then never runs. No transaction is
    // added, so statements before a failing one keep their effect.
    bool ok = false;
    withFile(path, [&](const QString &name) {
        ok = true;
        for (const QString &statement : statements) {
            if (!exec(statement, name)) {
                ok = false;
                break;
            }
        }
    });
    return ok;
}

QVariant scalarIn(const QString &path, const QString &sql)
{
    QVariant value;
    withFile(path, [&](const QString &name) { value = scalar(sql, name); });
    return value;
}

bool leaveLogFilesBehind(const QString &path)
{
    // Needs an existing database in WAL mode. The read makes SQLite open the log files, and the
    // no-checkpoint setting stops the last close from deleting them.
    sqlite3 *db = nullptr;
    const bool read = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK
        && sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr) == SQLITE_OK
        && sqlite3_exec(db, "SELECT COUNT(*) FROM sqlite_master", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return read && QFileInfo::exists(path + QStringLiteral("-wal")) && QFileInfo::exists(path + QStringLiteral("-shm"));
}

} // namespace testutil
