#pragma once
// A transaction on one connection that is rolled back unless it was committed: every early
// return of a multi-statement operation leaves the database as it was.

#include <QSqlDatabase>

class TransactionGuard
{
public:
    // Begins the transaction; isActive() tells whether that worked.
    explicit TransactionGuard(QSqlDatabase &db)
        : m_db(db)
        , m_active(db.transaction())
    {
    }
    ~TransactionGuard() { rollback(); }
    TransactionGuard(const TransactionGuard &) = delete;
    TransactionGuard &operator=(const TransactionGuard &) = delete;

    // The transaction began and has been neither committed nor rolled back.
    bool isActive() const { return m_active; }

    // True when the commit succeeded. After a failed commit the transaction is still active and
    // is rolled back by rollback() or when the guard ends, so the caller can log the
    // connection's error text first.
    bool commit()
    {
        if (!m_active || !m_db.commit())
            return false;
        m_active = false;
        return true;
    }

    void rollback()
    {
        if (m_active) {
            m_db.rollback();
            m_active = false;
        }
    }

private:
    QSqlDatabase &m_db;
    bool m_active;
};
