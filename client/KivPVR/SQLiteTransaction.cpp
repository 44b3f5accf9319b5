#include "kiv/pvr/SQLiteTransaction.h"

SQLiteTransaction::SQLiteTransaction(SQLite& db, const wchar_t* context)
    : m_db(db), m_context(context), m_exceptions(std::uncaught_exceptions())
{
    m_open = m_db.Begin(m_context);
}

SQLiteTransaction::~SQLiteTransaction()
{
    if (!m_open)
        return;
    if (std::uncaught_exceptions() > m_exceptions)
        m_db.Rollback(m_context);
    else
        m_db.Commit(m_context);
}

bool SQLiteTransaction::commit()
{
    if (!m_open)
        return false;
    m_open = false;
    return m_db.Commit(m_context);
}

bool SQLiteTransaction::rollback()
{
    if (!m_open)
        return false;
    m_open = false;
    return m_db.Rollback(m_context);
}
