/*
 * Registers itself as the default connection's commit hook and counts the calls; the raw handle is
 * kept, so that connection must stay open until destruction.
 */
#include "sqlcommitcount.h"

#include "sqltestutil.h"

#include <sqlite3.h>

SqlCommitCount::SqlCommitCount()
{
    auto *raw = static_cast<sqlite3 *>(testutil::sqliteHandle());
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
