/*
 * Gives the held connection, if any, back to its pool on destruction.
 */
#include "kiv/store/AutoReleaseConnection.h"

#include "kiv/store/DBConnection.h"

AutoReleaseConnection::~AutoReleaseConnection()
{
    if (connection)
        connection->ReleaseToPool();
}
