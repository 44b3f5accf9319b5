/*
 * Gives the held connection back at scope end, which rolls back an open transaction.
 */
#include "kiv/sqlite/AutoReleaseConnection.h"

#include "kiv/sqlite/DBConnection.h"

AutoReleaseConnection::~AutoReleaseConnection()
{
    if (connection)
        connection->ReleaseToPool();
}
