#include "kiv/upnp/UpnpStack.h"

#include "UpnpFrontDoor.h"
#include "UpnpKeepAlive.h"

#include "kiv/foundation/CBBLog.h"

#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

// libupnp's thread pools and the calls on them; the pools' type is opaque here.
extern "C" {
extern unsigned char gRecvThreadPool[];
extern unsigned char gMiniServerThreadPool[];
int ThreadPoolGetAttr(void* pool, void* attributes);
int ThreadPoolSetAttr(void* pool, void* attributes);
int TPAttrSetMinThreads(void* attributes, int count);
int TPAttrSetMaxThreads(void* attributes, int count);
int TPAttrSetMaxJobsTotal(void* attributes, int count);
int TPAttrSetIdleTime(void* attributes, int idleTime);
}

namespace {

/// The workers of libupnp's request pool: its own most.
constexpr int kRequestWorkers = 12;
/// How long an idle worker of those pools waits before it looks again. The
/// look is there to let a worker above the pool's least go; with the least
/// at the most, none ever goes, and a short wait only wakes the idle ones.
constexpr int kIdleWorkerWaitMs = 3600 * 1000;

// Whether the stack runs, and where: held exclusively to start, move and
// stop it, shared by the calls that must not meet those (searches). Taken
// before g_lock when both are held.
std::shared_mutex g_runLock;
int g_references = 0;
std::string g_address;
uint16_t g_port = 0;

// The client handle and its listeners. Never held across a call that waits
// for libupnp's workers, since their event deliveries take it.
std::mutex g_lock;
UpnpClient_Handle g_client = -1;
std::vector<std::pair<Upnp_FunPtr, const void*>> g_listeners;

int dispatchClientEvent(Upnp_EventType type, const void* event, void*)
{
    std::vector<std::pair<Upnp_FunPtr, const void*>> listeners;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        listeners = g_listeners;
    }
    for (const auto& listener : listeners)
        listener.first(type, event, const_cast<void*>(listener.second));
    return 0;
}

/// libupnp's workers build every SOAP answer in a few large blocks (the
/// argument texts copied into the document, the printed answer), a few
/// hundred KB for a page of a large folder, and free them once it is sent.
/// With glibc's default thresholds those blocks are mapped afresh, or the
/// freed top of the heap handed back, for every request, and each answer
/// then pays a page fault for every 4 KB it writes. Blocks up to 1 MiB come
/// from the heap, and up to 4 MiB of free memory stays there for reuse.
void keepAnswerMemory()
{
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, 1 << 20);
        mallopt(M_TRIM_THRESHOLD, 4 << 20);
    });
}

/// libupnp starts its request pool with two workers and adds one only while
/// ten jobs per worker are waiting, so under a burst it may settle on four:
/// as many as one peer may keep waiting for a header, and every other
/// peer's request then waits out that peer's header budget. Its workers are
/// all started at once instead (its pools' attributes are set through its
/// own functions; their layout is not relied upon).
void startEveryWorker()
{
    alignas(std::max_align_t) unsigned char attributes[512];
    for (void* pool : {static_cast<void*>(&gRecvThreadPool), static_cast<void*>(&gMiniServerThreadPool)}) {
        if (ThreadPoolGetAttr(pool, attributes) != 0)
            continue;
        TPAttrSetMinThreads(attributes, kRequestWorkers);
        TPAttrSetMaxThreads(attributes, kRequestWorkers);
        TPAttrSetIdleTime(attributes, kIdleWorkerWaitMs);
        // Its queue of a hundred would close a burst's further connections unanswered.
        if (pool == static_cast<void*>(&gMiniServerThreadPool))
            TPAttrSetMaxJobsTotal(attributes, kUpnpMostQueuedConnections);
        ThreadPoolSetAttr(pool, attributes);
    }
}

} // namespace

int UpnpStack::acquire(const std::string& address, uint16_t port)
{
    std::unique_lock<std::shared_mutex> running(g_runLock);
    if (g_references == 0) {
        keepAnswerMemory();
        const int rc = UpnpInit(address.empty() ? nullptr : address.c_str(), port);
        if (rc != UPNP_E_SUCCESS)
            return rc;
        UpnpKeepAliveResume();
        startEveryWorker();
        g_address = address;
        g_port = port;
    }
    ++g_references;
    return UPNP_E_SUCCESS;
}

int UpnpStack::release()
{
    std::unique_lock<std::shared_mutex> running(g_runLock);
    if (g_references == 0 || --g_references > 0)
        return UPNP_E_SUCCESS;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_client = -1;
        g_listeners.clear();
    }
    g_address.clear();
    UpnpKeepAliveStop(); // the workers waiting on kept connections let go first
    const int rc = UpnpFinish();
    UpnpFrontDoorClear();
    return rc;
}

int UpnpStack::references()
{
    std::shared_lock<std::shared_mutex> running(g_runLock);
    return g_references;
}

std::string UpnpStack::address()
{
    std::shared_lock<std::shared_mutex> running(g_runLock);
    return g_address;
}

int UpnpStack::moveTo(const std::string& address)
{
    std::unique_lock<std::shared_mutex> running(g_runLock);
    if (g_references == 0 || address == g_address)
        return UPNP_E_SUCCESS;
    bool listened = false;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        listened = g_client != -1;
        g_client = -1;
    }
    UpnpKeepAliveStop();
    UpnpFinish();
    UpnpFrontDoorClear();
    int rc = UpnpInit(address.empty() ? nullptr : address.c_str(), g_port);
    if (rc == UPNP_E_SUCCESS) {
        UpnpKeepAliveResume();
        startEveryWorker();
        g_address = address;
        std::lock_guard<std::mutex> hold(g_lock);
        if (listened && (rc = UpnpRegisterClient(dispatchClientEvent, nullptr, &g_client)) != UPNP_E_SUCCESS)
            g_client = -1;
        return rc;
    }
    // Down for good: the holders' references are void, the next acquire starts it.
    g_references = 0;
    g_address.clear();
    std::lock_guard<std::mutex> hold(g_lock);
    g_listeners.clear();
    return rc;
}

int UpnpStack::registerRootDevice(const std::string& url, Upnp_FunPtr callback, const void* cookie,
                                  UpnpDevice_Handle* handle)
{
    return UpnpRegisterRootDevice2(UPNPREG_URL_DESC, url.c_str(), 0, 0, callback, cookie, handle);
}

int UpnpStack::unregisterRootDevice(UpnpDevice_Handle handle)
{
    return UpnpUnRegisterRootDevice(handle);
}

int UpnpStack::addClientListener(Upnp_FunPtr callback, const void* cookie, UpnpClient_Handle* handle)
{
    std::shared_lock<std::shared_mutex> running(g_runLock);
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_client == -1) {
        const int rc = UpnpRegisterClient(dispatchClientEvent, nullptr, &g_client);
        if (rc != UPNP_E_SUCCESS)
            return rc;
    }
    g_listeners.emplace_back(callback, cookie);
    *handle = g_client;
    return UPNP_E_SUCCESS;
}

void UpnpStack::removeClientListener(Upnp_FunPtr callback, const void* cookie)
{
    std::shared_lock<std::shared_mutex> running(g_runLock);
    std::lock_guard<std::mutex> hold(g_lock);
    const auto before = g_listeners.size();
    g_listeners.erase(std::remove(g_listeners.begin(), g_listeners.end(), std::make_pair(callback, cookie)),
                      g_listeners.end());
    if (before > 0 && g_listeners.empty() && g_client != -1) {
        UpnpUnRegisterClient(g_client);
        g_client = -1;
    }
}

UpnpClient_Handle UpnpStack::clientHandle()
{
    std::lock_guard<std::mutex> hold(g_lock);
    return g_client;
}

int UpnpStack::search(UpnpClient_Handle handle, int mx, const char* target, const void* cookie)
{
    std::shared_lock<std::shared_mutex> running(g_runLock);
    if (g_references == 0)
        return UPNP_E_FINISH;
    return UpnpSearchAsync(handle, mx, target, cookie);
}

void UpnpStack::setLogger(const std::shared_ptr<CBBLog>& logger)
{
    setModuleLogger(logger);
}

std::string UpnpStack::describe(int code)
{
    const char* text = UpnpGetErrorMessage(code);
    return std::to_string(code) + " - " + (text ? text : "");
}
