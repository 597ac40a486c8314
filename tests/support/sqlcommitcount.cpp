#include "sqlcommitcount.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>

#include <sqlite3.h>

SqlCommitCount::SqlCommitCount()
{
    const QSqlDatabase db = QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false);
    const QVariant handle = db.isOpen() && db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return;
    sqlite3 *raw = *static_cast<sqlite3 *const *>(handle.constData());
    if (!raw)
        return;
    m_db = raw;
    sqlite3_commit_hook(raw, &SqlCommitCount::onCommit, this);
}

SqlCommitCount::~SqlCommitCount()
{
    if (m_db)
        sqlite3_commit_hook(static_cast<sqlite3 *>(m_db), nullptr, nullptr);
}

int SqlCommitCount::onCommit(void *self)
{
    ++static_cast<SqlCommitCount *>(self)->m_commits;
    return 0; // the commit goes ahead
}
