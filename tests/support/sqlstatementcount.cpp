/*
 * Registers itself for the default connection's statement trace and counts matching texts until
 * destruction, which must come before that connection closes.
 */
#include "sqlstatementcount.h"

#include "sqltestutil.h"

#include <sqlite3.h>

SqlStatementCount::SqlStatementCount(const QByteArray &prefix) : m_prefix(prefix)
{
    auto *raw = static_cast<sqlite3 *>(testutil::sqliteHandle());
    if (!raw)
        return;
    m_db = raw;
    sqlite3_trace_v2(raw, SQLITE_TRACE_STMT, &SqlStatementCount::onTrace, this);
}

SqlStatementCount::~SqlStatementCount()
{
    if (m_db)
        sqlite3_trace_v2(static_cast<sqlite3 *>(m_db), 0, nullptr, nullptr);
}

int SqlStatementCount::onTrace(unsigned type, void *self, void *statement, void *text)
{
    Q_UNUSED(statement);
    auto *counter = static_cast<SqlStatementCount *>(self);
    // The text of a statement's first step; "--" and a comment for the steps of a trigger.
    const char *sql = static_cast<const char *>(text);
    // The match is case-sensitive and starts at the first byte: "INSERT" misses "insert into t".
    // An empty prefix counts each traced text, trigger comments included.
    if (type == SQLITE_TRACE_STMT && sql && qstrncmp(sql, counter->m_prefix.constData(), counter->m_prefix.size()) == 0)
        ++counter->m_count;
    return 0;
}
