#pragma once
// A transaction for one scope: begun on construction, committed when the
// scope ends normally, rolled back when it is left by an exception (or when
// the begin or the commit failed), so no transaction stays open on the one
// shared connection.

#include "kiv/pvr/SQLite.h"

#include <exception>

class SQLiteTransaction {
public:
    SQLiteTransaction(SQLite& db, const wchar_t* context);
    ~SQLiteTransaction();
    SQLiteTransaction(const SQLiteTransaction&) = delete;
    SQLiteTransaction& operator=(const SQLiteTransaction&) = delete;

    /// The begin succeeded.
    bool isOpen() const { return m_open; }
    /// Commits now; false (and rolled back) when the commit failed.
    bool commit();
    /// Rolls back now (a refused step); the scope's end then does nothing.
    bool rollback();

private:
    SQLite& m_db;
    const wchar_t* m_context;
    int m_exceptions;
    bool m_open{false};
};
