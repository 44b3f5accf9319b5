/*
 * Holds the state that the module shares, as function-local statics: each is built at its first
 * use, so the order of static initialization across files does not matter. The ready names are
 * read and changed under the table's own lock, and each change wakes waiters.
 */
#include "kiv/kivstreamer/StreamerState.h"

#include "kiv/foundation/ScopedLocks.h"

namespace kiv::kivstreamer {

PCondMutex& stopSignal()
{
    static PCondMutex signal(false);
    return signal;
}

bool isStopping() { return stopSignal().isSet(); }

bool& firstTimeConfiguration()
{
    static bool flag = false;
    return flag;
}

PSetCondMutex<std::wstring>& readyClients()
{
    static PSetCondMutex<std::wstring> table;
    return table;
}

void setClientReady(const std::wstring& name, int status)
{
    PSetCondMutex<std::wstring>& table = readyClients();
    PScopedLock lock(table);
    if (status == 1)
        table.insert(name);
    else
        table.erase(name);
    table.broadcast();
}

bool isClientReady(const std::wstring& name)
{
    PSetCondMutex<std::wstring>& table = readyClients();
    PScopedLock lock(table);
    return table.count(name) != 0;
}

} // namespace kiv::kivstreamer
