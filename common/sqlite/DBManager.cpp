#include "kiv/sqlite/DBManager.h"

#include "DBPoolState.h"
#include "kiv/sqlite/DBConnection.h"

DBManager::DBManager(const std::wstring& path) : DBManager(path, Waits{}) {}

DBManager::DBManager(const std::wstring& path, Waits waits)
    : m_state(std::make_shared<DBPoolState>()), m_dbPath(path), m_waits(waits)
{
}

DBManager::~DBManager()
{
    m_state->beginShutdown();
    m_state->waitForBusy(m_waits.shutdownMs);
    // Connections still held stay with their holders; the shared state lets
    // them come back, and they are closed then rather than freed under use.
    for (DBConnection* connection : m_state->close())
        delete connection;
}

DBConnection* DBManager::createConnection() { return new DBConnection(this); }

DBConnection* DBManager::acquireConnection()
{
    if (m_state->isShuttingDown())
        return nullptr;
    if (DBConnection* connection = m_state->takeFree())
        return connection;
    // Opened outside the pool lock: opening a file may take a while.
    DBConnection* connection = createConnection();
    m_state->addBusy(connection);
    return connection;
}

void DBManager::releaseConnection(DBConnection* connection)
{
    if (connection && m_state->giveBack(connection))
        delete connection;
}

bool DBManager::isShuttingDown() const { return m_state->isShuttingDown(); }
