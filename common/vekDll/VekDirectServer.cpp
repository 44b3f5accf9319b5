#include "kiv/vek/VekDirectServer.h"

#include "kiv/vek/BusWire.h"
#include "kiv/vek/VekBus.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/PThread.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/Text.h"
#include "kiv/foundation/StringCompareNoCase.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <shared_mutex>
#include <stdexcept>

namespace {

bool enabledFromEnvironment()
{
    const char* value = std::getenv("KIV_VEK_DIRECT");
    return !(value && std::strcmp(value, "0") == 0);
}

std::atomic<bool>& enabledFlag()
{
    static std::atomic<bool> flag{enabledFromEnvironment()};
    return flag;
}

/// The open servers of the process by port; a port is one listener's, so
/// one server's at a time.
struct Table {
    std::shared_mutex lock;
    std::map<uint16_t, std::weak_ptr<VekDirectServer>> servers;
};

Table& table()
{
    static Table* t = new Table; // never destroyed: servers may close during exit
    return *t;
}

bool isLoopback(const std::wstring& host) { return host.rfind(L"127.", 0) == 0 || host == L"localhost"; }

/// The thread a caller's last direct request ran on; compared, never dereferenced.
thread_local const void* t_lastWorker = nullptr;
/// The worker this thread is, when it is one.
thread_local const void* t_selfWorker = nullptr;

} // namespace

VekDirectCall::~VekDirectCall()
{
    VariantClear(&parameters);
    VariantClear(&result);
}

bool VekDirectCall::wait(int limitMs)
{
    std::unique_lock<std::mutex> lock(m_lock);
    const auto ready = [this] { return m_done || m_abandoned; };
    if (limitMs <= 0)
        m_changed.wait(lock, ready);
    else
        m_changed.wait_for(lock, std::chrono::milliseconds(limitMs), ready);
    return m_done && !m_abandoned;
}

void VekDirectCall::abandon()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_abandoned = true;
    m_changed.notify_all();
}

bool VekDirectCall::abandoned()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_abandoned;
}

void VekDirectCall::finish()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_done = true;
    }
    // Woken after the lock is free, so the caller does not wake only to wait
    // for it; the worker still holds the call.
    m_changed.notify_all();
}

/// One thread of the server. Its hand-over has a lock of its own, so that
/// callers and threads meet on the server's lock only to take or give back
/// an idle thread, never while one waits.
struct VekDirectServer::Worker {
    std::shared_ptr<VekDirectServer> server; ///< held by the thread while it runs
    std::mutex lock;
    std::condition_variable wake;
    std::shared_ptr<VekDirectCall> call; ///< under lock
    bool stop{false};                    ///< under lock
    std::atomic<bool> ended{false};
    std::unique_ptr<PThread> thread;
};

bool VekDirectServer::enabled() { return enabledFlag().load(std::memory_order_relaxed); }

void VekDirectServer::setEnabled(bool on) { enabledFlag() = on; }

std::shared_ptr<VekDirectServer> VekDirectServer::open(VEK* vek)
{
    auto server = std::make_shared<VekDirectServer>(vek);
    server->m_port = vek->ownPort;
    {
        // As the registration will name it (the address is set once the server runs).
        PScopedLock lock(vek->stateLock);
        server->m_satellite = vek->satelliteName;
        server->m_address = vek->ownAddress.empty() ? VekOwnAddress(VekListenAddress()) : vek->ownAddress;
    }
    Table& t = table();
    std::unique_lock<std::shared_mutex> lock(t.lock);
    t.servers[server->m_port] = server;
    return server;
}

std::shared_ptr<VekDirectServer> VekDirectServer::find(const std::wstring& satellite, const std::wstring& host, uint16_t port)
{
    if (!enabled() || port == 0) return nullptr;
    std::shared_ptr<VekDirectServer> server;
    {
        Table& t = table();
        std::shared_lock<std::shared_mutex> lock(t.lock);
        const auto it = t.servers.find(port);
        if (it == t.servers.end()) return nullptr;
        server = it->second.lock();
    }
    if (!server) return nullptr;
    // The port alone could be another machine's: the registration must name
    // this satellite on an address of this machine.
    if (!equalsNoCaseInLocale(server->m_satellite, satellite)) return nullptr;
    if (host != server->m_address && !isLoopback(host) && kiv::platform::wideToUtf8(host) != VekListenAddress())
        return nullptr;
    return server;
}

VekDirectServer::VekDirectServer(VEK* vek) : m_vek(vek) {}

VekDirectServer::~VekDirectServer() { close(); }

void VekDirectServer::close()
{
    std::list<std::unique_ptr<Worker>> workers;
    {
        Table& t = table();
        std::unique_lock<std::shared_mutex> lock(t.lock);
        const auto it = t.servers.find(m_port);
        if (it != t.servers.end() && (it->second.expired() || it->second.lock().get() == this)) t.servers.erase(it);
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_open = false;
        workers.swap(m_workers);
        m_idle.clear();
    }
    for (auto& w : workers) {
        {
            std::lock_guard<std::mutex> lock(w->lock);
            w->stop = true;
        }
        w->wake.notify_one();
    }
    for (auto& w : workers) {
        // A handler that ends its own satellite cannot wait for itself; its
        // record stays with its thread.
        if (w.get() == t_selfWorker) {
            w->thread->detach();
            w.release();
        } else {
            w->thread->join();
        }
    }
}

void VekDirectServer::reapLocked(std::vector<std::unique_ptr<Worker>>& out)
{
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if ((*it)->ended) {
            out.push_back(std::move(*it));
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
}

HRESULT VekDirectServer::submit(const std::shared_ptr<VekDirectCall>& call)
{
    std::vector<std::unique_ptr<Worker>> gone;
    Worker* idle = nullptr;
    HRESULT hr = S_OK;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        reapLocked(gone);
        if (!m_open) {
            hr = VEK_E_CONNECT;
        } else if (!m_idle.empty()) {
            auto chosen = m_idle.end() - 1;
            for (auto it = m_idle.begin(); it != m_idle.end(); ++it)
                if (*it == t_lastWorker) {
                    chosen = it;
                    break;
                }
            idle = *chosen;
            m_idle.erase(chosen);
            ++m_busy;
        } else if (m_busy >= kVekMaxConnections) {
            hr = VEK_E_TOOMANYCONNECTIONS;
        } else {
            auto w = std::make_unique<Worker>();
            w->server = shared_from_this();
            w->call = call;
            try {
                w->thread = std::make_unique<PThread>(&VekDirectServer::workerMain, reinterpret_cast<PThreadArg>(w.get()),
                                                      PThread::NoStartWait{});
                ++m_busy;
                t_lastWorker = w.get();
                m_workers.push_back(std::move(w));
            } catch (const std::exception&) {
                hr = VEK_E_SOCKET;
            }
        }
    }
    if (idle) {
        // Off the idle list, the thread is this call's alone until it goes back.
        {
            std::lock_guard<std::mutex> lock(idle->lock);
            idle->call = call;
        }
        idle->wake.notify_one();
        t_lastWorker = idle;
    }
    // Threads that left are joined outside the lock: they may still be returning.
    for (auto& w : gone) w->thread->join();
    return hr;
}

int VekDirectServer::workerMain(PThreadArg arg)
{
    auto* worker = reinterpret_cast<Worker*>(arg);
    t_selfWorker = worker;
    // The thread keeps its server alive until it returns, even when close
    // detached it; the record itself belongs to the server's list.
    std::shared_ptr<VekDirectServer> server;
    {
        std::lock_guard<std::mutex> lock(worker->lock);
        server = std::move(worker->server);
    }
    server->run(worker);
    return 0;
}

void VekDirectServer::run(Worker* worker)
{
    for (;;) {
        std::shared_ptr<VekDirectCall> call;
        {
            std::unique_lock<std::mutex> lock(worker->lock);
            worker->wake.wait(lock, [worker] { return worker->call || worker->stop; });
            if (!worker->call) break;
            call = std::move(worker->call);
        }
        serve(*call);
        bool keep = false;
        {
            // Idle again before the caller hears the answer: its next request
            // finds this thread waiting instead of starting another one.
            // Kept as many idle as a caller keeps connections; the rest leave.
            std::lock_guard<std::mutex> lock(m_lock);
            --m_busy;
            keep = m_open && m_idle.size() < kVekCachedPerKey;
            if (keep) m_idle.push_back(worker);
        }
        call->finish();
        call.reset();
        if (!keep) break;
    }
    worker->ended = true;
}

void VekDirectServer::serve(VekDirectCall& call)
{
    VEK* vek = m_vek;
    VekNoteIncoming(vek, call.service, call.parameters);
    BSTR source = SysAllocStringLen(call.source.data(), static_cast<UINT>(call.source.size()));
    BSTR service = SysAllocStringLen(call.service.data(), static_cast<UINT>(call.service.size()));
    VARIANT result;
    VariantInit(&result);
    int returnCode = 0;
    HRESULT hr = S_OK;
    try {
        if (vek->requestHandler)
            hr = vek->requestHandler(vek, vek->userData, INVALID_SOCKET, source, service, call.parameters, &result,
                                     &returnCode);
        call.hr = hr;
        if (hr >= 0) {
            call.returnCode = returnCode;
            call.broken = !copyThroughBus(result, call.result);
        }
    } catch (...) {
        // Where a connection thread logs the exception and ends the connection.
        VekLogServeException();
        call.broken = true;
    }
    VariantClear(&result);
    SysFreeString(source);
    SysFreeString(service);
}
