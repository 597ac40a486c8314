#pragma once
// SQL helpers shared by the tests. They read the database through the named connection as it
// is (QSqlDatabase::database(name, false)): a connection that the code under test closed is
// never opened again behind its back, so a read after a close fails as it should.

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

namespace testutil {

// The connection `name` (the default connection when empty), without opening it.
QSqlDatabase connection(const QString &name = QString());
// The SQLite handle (a sqlite3 *) behind the connection `name` (the default connection when
// empty); null when that is not an open SQLite connection.
void *sqliteHandle(const QString &name = QString());
// The first column of the first row of `sql`, or an invalid value when the statement fails or
// yields no row.
QVariant scalar(const QString &sql, const QString &connectionName = QString());
// The first column of every row of `sql`.
QVariantList column(const QString &sql, const QString &connectionName = QString());
// Runs one statement; a failure is logged with the statement and gives false.
bool exec(const QString &sql, const QString &connectionName = QString());
// Runs statements in order on a connection of its own to the file at `path` (created with its
// folder when missing), stopping at the first failure; the connection is closed and removed afterwards.
bool runSql(const QString &path, const QStringList &statements);
// The first column of the first row of `sql` in the file at `path`, read on a connection of
// its own.
QVariant scalarIn(const QString &path, const QString &sql);
// Reads the database at `path` (in write-ahead-log mode) on a connection of its own and closes it
// without the checkpoint of a last close: its log and shared-memory files stay beside it, as a run
// leaves them whose last connection closed while another one still held the file. False when the
// files are not there afterwards.
bool leaveLogFilesBehind(const QString &path);

} // namespace testutil
