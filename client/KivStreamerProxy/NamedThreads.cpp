#include "kiv/streamerproxy/NamedThreads.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/PMutex.h"
#include "kiv/foundation/PThread.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/Text.h"

#include <map>
#include <memory>
#include <vector>

namespace kiv::streamerproxy {

namespace {

struct ThreadRecord {
    std::string name;
    int32_t value;
};

/// What the new thread takes over: its function and its reference to the record.
struct ThreadStart {
    NamedThreadFunction function;
    std::shared_ptr<ThreadRecord> record;
};

// The map holds one reference to each record and the running worker
// another: a record held only by the map belongs to a finished worker.
PMutex g_workerLock;
std::map<PThread*, std::shared_ptr<ThreadRecord>> g_workers;
bool g_joining = false;

int runWorker(PThreadArg arg)
{
    std::shared_ptr<ThreadRecord> record;
    NamedThreadFunction function;
    {
        std::unique_ptr<ThreadStart> start(reinterpret_cast<ThreadStart*>(arg));
        record = std::move(start->record);
        function = start->function;
    }
    return function(record->value);
}

void joinAndDelete(PThread* thread, const std::string& name, bool logFailure)
{
    const int result = thread->join();
    if (result != 0 && logFailure)
        logInfo(L"Error waiting for \"%ls\": %d", kiv::platform::utf8ToWide(name).c_str(), result);
    delete thread;
}

} // namespace

bool startNamedThread(NamedThreadFunction function, int32_t value, const std::string& name)
{
    if (!function)
        return false;
    try {
        auto record = std::make_shared<ThreadRecord>(ThreadRecord{name, value});
        // Under the lock from the check to the entry: no worker starts once
        // the module stops, or it would outlive the join. The new thread
        // needs no lock to start, so holding it here cannot block.
        PScopedLock lock(g_workerLock);
        if (g_joining)
            return false;
        auto start = std::make_unique<ThreadStart>(ThreadStart{function, record});
        auto thread = std::make_unique<PThread>(&runWorker, nullptr, reinterpret_cast<PThreadArg>(start.get()));
        start.release(); // the thread owns it now
        g_workers.emplace(thread.release(), std::move(record));
        return true;
    } catch (...) {
        return false;
    }
}

void reapFinishedThreads()
{
    std::vector<std::pair<PThread*, std::string>> finished;
    {
        PScopedLock lock(g_workerLock);
        for (auto it = g_workers.begin(); it != g_workers.end();) {
            if (it->second.use_count() == 1) {
                finished.emplace_back(it->first, it->second->name);
                it = g_workers.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Joined without the lock: a worker about to end may still start another.
    for (auto& entry : finished)
        joinAndDelete(entry.first, entry.second, false);
}

void joinRegisteredThreads()
{
    {
        PScopedLock lock(g_workerLock);
        g_joining = true;
    }
    for (;;) {
        PThread* thread = nullptr;
        std::string name;
        {
            PScopedLock lock(g_workerLock);
            if (g_workers.empty())
                break;
            thread = g_workers.begin()->first;
            name = g_workers.begin()->second->name;
            g_workers.erase(g_workers.begin());
        }
        // Joined without the lock, so a worker that calls in here as it ends
        // cannot hold the stop up.
        joinAndDelete(thread, name, true);
    }
    PScopedLock lock(g_workerLock);
    g_joining = false;
}

std::size_t registeredThreadCount()
{
    PScopedLock lock(g_workerLock);
    return g_workers.size();
}

} // namespace kiv::streamerproxy
