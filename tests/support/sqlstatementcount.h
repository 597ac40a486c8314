#pragma once

// Counts the statements the process's default database connection (the one the store works on)
// runs whose text begins with a given prefix, while it lives, through SQLite's statement trace.
// One at a time; the trace goes with it.

#include <QByteArray>

#include <atomic>

class SqlStatementCount
{
public:
    explicit SqlStatementCount(const QByteArray &prefix);
    ~SqlStatementCount();
    SqlStatementCount(const SqlStatementCount &) = delete;
    SqlStatementCount &operator=(const SqlStatementCount &) = delete;

    // False when the default connection is not an open SQLite connection.
    bool isWatching() const { return m_db != nullptr; }
    int count() const { return m_count.load(); }

private:
    static int onTrace(unsigned type, void *self, void *statement, void *text);
    void *m_db = nullptr;
    QByteArray m_prefix;
    std::atomic<int> m_count{0};
};
