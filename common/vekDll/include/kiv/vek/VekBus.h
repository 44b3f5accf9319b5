#pragma once
// The bus connection object of one satellite and the operations on it: the
// server half (listening socket, event thread, one thread per accepted
// connection), the request client with its connection cache, and the
// registration with the directory. These are the library's own: nothing here
// is exported from libVek.so; VekSatellite is the way in for everyone else.
//
// How this differs from the Windows form:
// - The server binds the address of the setting vek.listenAddress (default
//   127.0.0.1), never every interface; a satellite on loopback registers
//   "127.0.0.1" as its address, otherwise the full host name.
// - Every wait is a poll; a pending connect is judged by SO_ERROR.
// - Detached request threads are counted; VekDestroy waits for them.
// - A request whose kept connections keep failing is repeated at most once
//   more than the connections that were cached for its destination.
// - A synchronous request to a named destination takes the directory's
//   answer from the look-up cache (VekLookupCache) when it can. When that
//   answer leads to a connect failure or to "unknown service" (-2), neither
//   of which ran the request, the entry goes, the directory is asked afresh
//   and the request is sent once more; any other transport failure drops
//   the entry without sending again, since the request may have run.
// - The listen backlog is the kernel's largest (SOMAXCONN), and the event
//   thread accepts every pending connection on each wake.

#include "kiv/vek/CBusSocket.h"
#include "kiv/vek/VekDirectServer.h"
#include "kiv/vek/VekDiscoverClient.h"
#include "kiv/vek/VekLookupCache.h"
#include "kiv/vek/VekTypes.h"

#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/PMutex.h"
#include "kiv/foundation/PThread.h"
#include "kiv/platform/OleAuto.h"

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <sys/socket.h>

#include <cstdint>
#include <list>
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct VEK;
struct RequestData;

/// Called for every incoming request on a connection thread.
using VekRequestHandler = HRESULT (*)(VEK* vek, void* userData, SOCKET connection, BSTR source, BSTR service,
                                      VARIANT parameters, VARIANT* result, int* returnCode);
/// Told of directory status changes; the result is ignored.
using VekStatusCallback = HRESULT (*)(VEK* vek, void* userData, int satelliteId, VEKSTATUS status);

/// One accepted connection: its stream and the thread that serves it.
struct ThreadInfo {
    VEK* vek{nullptr};
    std::shared_ptr<CBusSocket> connection;
    std::unique_ptr<PThread> thread;
};

/// One idle kept connection of the client side.
struct VekCacheEntry {
    std::shared_ptr<CBusSocket> connection;
    uint32_t lastUse{0};
};

/// Key of the connection cache: host (narrow) and port.
using VekCacheKey = std::pair<std::string, uint16_t>;

/// The bus connection object of one satellite.
struct VEK {
    VEK() = default;
    VEK(const VEK&) = delete;
    VEK& operator=(const VEK&) = delete;

    /// The process's discovery client, held while the object lives.
    boost::shared_ptr<VekDiscoverClient> discovery;
    /// Guards the texts below that several threads read (directoryKey,
    /// directoryHost*, satelliteName, ownAddress) and services.
    PMutex stateLock{true};
    std::atomic<bool> registered{false};
    std::atomic<uint16_t> ownPort{0};
    std::string directoryKey;
    std::string directoryHostGiven;
    std::string directoryHost;
    std::atomic<uint16_t> directoryPort{0};
    std::atomic<int> satelliteId{0};
    std::wstring satelliteName;
    std::wstring ownAddress;
    std::atomic<int> directoryStatus{VEK_UNKNOWN};
    std::atomic<uint32_t> lastHeard{0};
    /// When the discovery client last heard of this object's traffic.
    std::atomic<uint32_t> lastToldDiscovery{0};
    VARIANT services{};

    std::unique_ptr<PThread> eventThread;
    std::atomic<SOCKET> listenSocket{INVALID_SOCKET};
    /// The event thread's connection records (touched by the event thread alone).
    std::list<std::shared_ptr<ThreadInfo>> connections;

    PMutex cacheLock{true};
    /// Idle connections per destination, the most recently used last: taking
    /// and putting back touch only the end, with no allocation under the lock.
    std::map<VekCacheKey, std::vector<VekCacheEntry>> connectionCache;

    /// The directory's answers to look-ups (see VekLookupCache.h).
    VekLookupCache lookups;

    /// Requests in flight, for AbortPendingRequests; spread over shards by
    /// thread, so that callers on many threads do not queue on one lock.
    struct PendingShard {
        PMutex lock{false};
        std::vector<std::weak_ptr<RequestData>> requests;
    };
    static constexpr std::size_t kPendingShards = 16;
    std::array<PendingShard, kPendingShards> pending;

    PCondMutex stopSignal{false};
    std::atomic<bool> stopFlag{false};

    /// Detached request threads still running; VekDestroy waits for 0.
    std::mutex detachedLock;
    std::condition_variable detachedDone;
    int detachedThreads{0};
    /// Set by AbortPendingRequests: requests that start afterwards fail at once.
    std::atomic<bool> aborting{false};

    /// Takes requests of satellites of this process while the server runs
    /// (not for the directory, whose handlers read the connection).
    std::shared_ptr<VekDirectServer> direct;

    VekRequestHandler requestHandler{nullptr};
    VekStatusCallback statusCallback{nullptr};
    void* userData{nullptr};
};

/// One outgoing request to one destination.
struct RequestData {
    RequestData() = default;
    RequestData(const RequestData&) = delete;
    RequestData& operator=(const RequestData&) = delete;
    ~RequestData() { VariantClear(&result); }

    VEK* vek{nullptr};
    std::wstring service;
    int flags{VEK_NOFLAGS};
    /// The destination as the directory named it.
    std::wstring satellite;
    std::wstring host;
    uint16_t port{0};
    std::shared_ptr<VARIANT> parameters;
    VARIANT result{};
    int returnCode{0};
    /// Set and read under done's mutex: the connection in use, and whether
    /// the request was aborted (then no connection is taken any more).
    std::shared_ptr<CBusSocket> connection;
    /// The call handed to a server of this process instead of a connection.
    std::shared_ptr<VekDirectCall> directCall;
    bool aborted{false};
    PCondMutex done{false};
};

// --- limits ------------------------------------------------------------------
constexpr int kVekMaxConnections = 200;
// The kernel's largest accept queue: with a short one a burst of clients
// loses its handshakes and waits for retransmissions.
constexpr int kVekListenBacklog = SOMAXCONN;
constexpr int kVekEventWaitMs = 10000;
constexpr uint32_t kVekPurgeEveryMs = 60000;
constexpr uint32_t kVekIdleLimitMs = 300000;
constexpr uint32_t kVekSilenceLimitMs = 12500;
constexpr uint32_t kVekToldDiscoveryEveryMs = 500;
constexpr int kVekDirectoryReplyMs = 30000;
/// Idle connections kept per destination; more are closed when put back.
constexpr std::size_t kVekCachedPerKey = 16;
/// Default of the setting vek.listenAddress.
constexpr const char* kVekDefaultListenAddress = "127.0.0.1";
constexpr const wchar_t* kVekListenAddressValue = L"vek.listenAddress";

// --- server ----------------------------------------------------------------
/// A new object in out, added to the process's set of live objects: 0, or E_OUTOFMEMORY.
HRESULT VekCreate(VEK** out, VekRequestHandler handler, VekStatusCallback callback, void* userData);
/// Aborts what is in flight, waits for detached request threads, removes and frees the object.
void VekDestroy(VEK* vek);
/// Listening socket and event thread, unless an event thread runs: 0 or 0x20003.
HRESULT StartServer(VEK* vek);
/// Ends the event thread and every connection thread.
void StopServer(VEK* vek);
/// What the server does for every request it takes, by connection or
/// direct: the directory's traffic counts as heard from, and an
/// availability notice makes the look-ups of its service stale.
void VekNoteIncoming(VEK* vek, const std::wstring& service, const VARIANT& parameters);
/// Logs the exception being handled as a connection thread does when a
/// request ends in one.
void VekLogServeException();
/// The address of vek.listenAddress as dotted text (a value that is not one gives the default).
std::string VekListenAddress();
/// The address a satellite bound to listenAddress registers.
std::wstring VekOwnAddress(const std::string& listenAddress);
/// Adds the object to the set of live objects or takes it out; taking it
/// out waits for a directory status report that is handling it.
void VekSetLive(VEK* vek, bool live);
/// Calls fn under the mutex of the set of live objects for each of them.
void VekForEachLive(const std::function<void(VEK*)>& fn);

// --- request client ----------------------------------------------------------
HRESULT VekRequest(VEK* vek, BSTR destination, BSTR service, VARIANT parameters, VARIANT* result, int flags,
                   VARIANT* returnCodes);
HRESULT RequestOverTcp(const std::shared_ptr<RequestData>& request);
/// The request handed to server, a satellite's server of this process.
HRESULT RequestDirect(const std::shared_ptr<RequestData>& request, VekDirectServer& server);
HRESULT GetConnection(const VekCacheKey& key, VEK* vek, std::shared_ptr<CBusSocket>& out, bool& reused, int connectLimitMs);
HRESULT OpenConnection(const VekCacheKey& key, std::shared_ptr<CBusSocket>& out, int connectLimitMs);
/// ownServer: a connection to this object's own server is kept too (the
/// directory's pings of itself, which would otherwise connect and be
/// accepted, with a look at the peer's owner each, every round).
void CachePut(const VekCacheKey& key, VEK* vek, const std::shared_ptr<CBusSocket>& connection,
              bool ownServer = false);
HRESULT VekPing(VEK* vek, const std::string& host, uint16_t port, int satelliteId, VEKSTATUS* status);
HRESULT VekDirectoryPingSatellite(VEK* vek, const std::wstring& host, uint16_t port, int satelliteId, VEKSTATUS* status);
void AbortPendingRequests(VEK* vek);
void ClearConnectionCache(VEK* vek);
/// Idle connections cached for the key.
std::size_t VekCachedConnections(VEK* vek, const VekCacheKey& key);

// --- registration --------------------------------------------------------------
HRESULT VekConnect(VEK* vek, const char* directoryHost, uint16_t directoryPort, const std::wstring& satelliteName,
                   const VARIANT& services, VARIANT* returnCode);
HRESULT VekUnRegister(VEK* vek, const VARIANT& services, VARIANT* returnCode);
HRESULT VekDisconnect(VEK* vek);
HRESULT VekGetServiceReg(VEK* vek, const std::wstring& destination, const std::wstring& service, int flags, VARIANT* result);
HRESULT VekGetSatelliteId(VEK* vek, int* satelliteId);
/// Discovery's report of a directory's status (server id, VEKSTATUS).
void VekOnDirectoryStatus(const std::string& serverId, VEKSTATUS status);

/// True for a satellite name that is the directory's, compared without case.
bool VekIsDirectoryName(const std::wstring& name);
