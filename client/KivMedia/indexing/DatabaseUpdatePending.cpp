#include "kiv/indexing/DatabaseUpdatePending.h"

#include <mutex>

namespace {

std::mutex g_pendingLock;
int g_databaseUpdatePending{0};

} // namespace

void setDatabaseUpdatePending(int value)
{
    std::lock_guard<std::mutex> lock(g_pendingLock);
    g_databaseUpdatePending = value;
}

int getDatabaseUpdatePending()
{
    std::lock_guard<std::mutex> lock(g_pendingLock);
    return g_databaseUpdatePending;
}
