#include "kiv/indexing/ScanListener.h"

#include "kiv/indexing/DatabaseUpdatePending.h"
#include "kiv/store/PropertyQueue.h"

#include <string>

void ScanListener::notifyDBOutdated(int sourceCount)
{
    // Set before the push, so that a wait for the sink sees the run's maps
    // as pending from the first one on.
    setDatabaseUpdatePending(1);
    pushPropertyQueue({{L"DB_OUTDATED", L"DB_OUTDATED"}, {L"TOTAL_INDEXING_SOURCES", std::to_wstring(sourceCount)}});
}

void ScanListener::notifyDBUpdated()
{
    pushPropertyQueue({{L"DB_UPDATED", L"DB_UPDATED"}});
}
