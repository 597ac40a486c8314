#pragma once

// Counts the commits of the process's default database connection (the one the store works
// on) while it lives, through SQLite's commit hook. One at a time; the hook goes with it.

class SqlCommitCount
{
public:
    SqlCommitCount();
    ~SqlCommitCount();
    SqlCommitCount(const SqlCommitCount &) = delete;
    SqlCommitCount &operator=(const SqlCommitCount &) = delete;

    // False when the default connection is not an open SQLite connection.
    bool isWatching() const { return m_db != nullptr; }
    int commits() const { return m_commits; }

private:
    static int onCommit(void *self);
    void *m_db = nullptr;
    int m_commits = 0;
};
