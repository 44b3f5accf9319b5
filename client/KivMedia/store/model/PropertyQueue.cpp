#include "kiv/store/PropertyQueue.h"

#include <cerrno>
#include <ctime>

PListCondMutex<VectorInfo_s> g_propertyQueue;

const wchar_t* const kPropertyCommandKeys[kPropertyCommandCount] = {
    L"PAUSE_REQUEST",       L"COMMIT;",          L"ANALYZE;",         L"DELETE_WEBCHANNEL",
    L"DELETE_FILE",         L"UPDATE_FILE",      L"SET_THUMBNAIL",    L"SET_THUMBNAIL_GENERATED",
    L"SET_THUMBNAIL_DATA",  L"LINK_USER_MEDIUM", L"ADD_WEBCHANNEL",   L"ADD_FILE",
    L"ADD_PLAYLIST_TRACK",  L"ADD_PLAYLIST",     L"CHANGE_MEDIUMPATH", L"UPDATE_VIRTUALPATH",
    L"SET_USER_SETTING",    L"DELETE_USER_SETTING", L"RESET_THUMBNAIL", L"UPDATE_COUNTS",
    L"UPDATE_NODE",         L"UPDATE_SHARE_COUNTS", L"DB_UPDATED",     L"DB_OUTDATED"};

namespace {

/// Read and written under the queue's mutex.
bool g_propertyQueueAbort{false};
/// A wake without a map (wakePropertyQueue), taken by the next waiting
/// taker; under the queue's mutex.
bool g_propertyQueueWake{false};
/// Maps taken so far, under the queue's mutex: a producer waiting for room
/// sees whether the taker moves.
uint64_t g_propertyQueueTaken{0};
/// The length at which a producer waiting for room is woken; 0 while none
/// waits. Under the queue's mutex. Half the limit: the taker wakes a waiting
/// producer once per many maps, not on each.
std::size_t g_propertyQueueWakeAt{0};

timespec deadlineIn(unsigned ms)
{
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

/// Takes the head map; the caller holds the mutex and the queue is not empty.
bool takeHead(VectorInfo_s& out, std::atomic<bool>* taken)
{
    out = std::move(g_propertyQueue.front());
    g_propertyQueue.pop_front();
    ++g_propertyQueueTaken;
    // A producer waits for room on the same condition as the taker.
    if (g_propertyQueueWakeAt && g_propertyQueue.size() <= g_propertyQueueWakeAt) {
        g_propertyQueueWakeAt = 0;
        g_propertyQueue.broadcast();
    }
    // Set under the queue's lock, so that no observer sees the queue empty
    // while the map is neither queued nor marked as being applied.
    if (taken) *taken = true;
    g_propertyQueue.unlock();
    return true;
}

} // namespace

void pushPropertyQueue(VectorInfo_s map)
{
    g_propertyQueue.lock();
    if (g_propertyQueue.empty()) g_propertyQueue.broadcast();
    g_propertyQueue.push_back(std::move(map));
    g_propertyQueue.unlock();
}

void pushPropertyQueueIfChanged(VectorInfo_s map, const wchar_t* name, const wchar_t* value)
{
    g_propertyQueue.lock();
    if (g_propertyQueue.empty()) {
        g_propertyQueue.broadcast();
        g_propertyQueue.push_back(std::move(map));
    } else if (!name || !value) {
        g_propertyQueue.push_front(std::move(map));
    } else {
        const VectorInfo_s& head = g_propertyQueue.front();
        const auto found = head.find(name);
        if (found == head.end() || found->second != value) g_propertyQueue.push_front(std::move(map));
    }
    g_propertyQueue.unlock();
}

bool takePropertyQueue(VectorInfo_s& out, unsigned timeoutMs, std::atomic<bool>* taken)
{
    g_propertyQueue.lock();
    if (timeoutMs == 0) {
        for (;;) {
            if (g_propertyQueueAbort) break;
            if (!g_propertyQueue.empty()) return takeHead(out, taken);
            if (g_propertyQueueWake) break;
            g_propertyQueue.waitCondition();
        }
        g_propertyQueueWake = false;
        g_propertyQueue.unlock();
        return false;
    }
    if (g_propertyQueue.empty() && !g_propertyQueueAbort && !g_propertyQueueWake)
        g_propertyQueue.timedWaitCondition(deadlineIn(timeoutMs));
    if (!g_propertyQueue.empty() && !g_propertyQueueAbort) return takeHead(out, taken);
    g_propertyQueueWake = false;
    g_propertyQueue.unlock();
    return false;
}

void wakePropertyQueue()
{
    g_propertyQueue.lock();
    g_propertyQueueWake = true;
    g_propertyQueue.broadcast();
    g_propertyQueue.unlock();
}

bool waitPropertyQueueRoom(std::size_t limit, unsigned stepMs, unsigned stallMs, bool (*stopped)(void*), void* context)
{
    unsigned waited = 0;
    g_propertyQueue.lock();
    uint64_t taken = g_propertyQueueTaken;
    while (g_propertyQueue.size() >= limit && !g_propertyQueueAbort && waited < stallMs) {
        g_propertyQueueWakeAt = limit / 2;
        g_propertyQueue.timedWaitCondition(deadlineIn(stepMs));
        if (g_propertyQueueTaken != taken) {
            taken = g_propertyQueueTaken;
            waited = 0;
        } else {
            waited += stepMs;
        }
        if (g_propertyQueue.size() < limit) break;
        g_propertyQueue.unlock();
        const bool stop = stopped && stopped(context);
        g_propertyQueue.lock();
        if (stop) break;
    }
    const bool room = g_propertyQueue.size() < limit;
    g_propertyQueueWakeAt = 0;
    g_propertyQueue.unlock();
    return room;
}

void clearPropertyQueue()
{
    g_propertyQueue.lock();
    g_propertyQueue.clear();
    g_propertyQueue.unlock();
}

void abortPropertyQueue()
{
    g_propertyQueue.lock();
    g_propertyQueue.clear();
    g_propertyQueueAbort = true;
    g_propertyQueue.broadcast();
    g_propertyQueue.unlock();
}

void stopPropertyQueue()
{
    g_propertyQueue.lock();
    g_propertyQueueAbort = true;
    g_propertyQueue.broadcast();
    g_propertyQueue.unlock();
}

void resetPropertyQueueAbort()
{
    // Under the mutex as well: the flag is read by takers on other threads.
    g_propertyQueue.lock();
    g_propertyQueueAbort = false;
    g_propertyQueueWake = false;
    g_propertyQueue.unlock();
}

bool isPropertyCommandKey(const std::wstring& name)
{
    // Every key begins with a capital; property names never do, and the
    // sink asks for each name of each medium.
    if (name.empty() || name[0] < L'A' || name[0] > L'Z') return false;
    for (const wchar_t* key : kPropertyCommandKeys)
        if (name == key) return true;
    return false;
}
