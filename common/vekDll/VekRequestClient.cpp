// The client half of a satellite's bus connection object: requests and pings
// to other satellites over kept connections.

#include "kiv/vek/VekBus.h"

#include "kiv/vek/BusWire.h"
#include "kiv/vek/CBusSocket.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekDirectoryContract.h"
#include "kiv/vek/VekException.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/LogThrottle.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Socket.h"
#include "kiv/platform/TcpPeer.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/Tick.h"
#include "kiv/foundation/StringCompareNoCase.h"

#include <netinet/tcp.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <stdexcept>
#include <thread>

using kiv::platform::GetTickCount;

namespace {

/// The connection this thread's last request went over; compared, never
/// dereferenced (it may be gone).
thread_local const CBusSocket* t_lastConnection = nullptr;

int connectLimitFor(const std::string& host, const std::wstring& service)
{
    return host == "127.0.0.1" || equalsNoCaseInLocale(service, kVekServiceRemoveSatellite) ? 1000 : 3000;
}

/// Waits for the keep-alive answer and reads it.
bool readProbeAnswer(CBusSocket& s, int limitMs)
{
    if (s.receiveWaiting(limitMs) != 1) return false;
    uint8_t byte = 0;
    return s.recvSome(&byte, 1) == 1 && byte == kBusKeepAliveAnswer;
}

/// Makes the record's connection visible to AbortPendingRequests; false when
/// the request was aborted before (the connection is then not used).
bool attach(RequestData& request, const std::shared_ptr<CBusSocket>& connection)
{
    PScopedLock lock(request.done);
    if (request.aborted) return false;
    request.connection = connection;
    return true;
}

void detach(RequestData& request)
{
    PScopedLock lock(request.done);
    request.connection.reset();
}

/// One attempt on one connection: 0 or above is the reply's result; -1
/// asks the caller to try again on another connection.
constexpr HRESULT kRetry = -1;

HRESULT attemptRequest(const std::shared_ptr<RequestData>& request)
{
    RequestData& r = *request;
    VEK* vek = r.vek;
    const VekCacheKey key(kiv::platform::wideToUtf8(r.host), r.port);
    const int limit = connectLimitFor(key.first, r.service);
    bool reused = false;
    std::shared_ptr<CBusSocket> connection;
    const HRESULT got = GetConnection(key, vek, connection, reused, limit);
    if (got != 0) return got | VEK_FAILURE_BITS;
    if (vek->aborting || !attach(r, connection)) return VEK_E_SOCKET;
    std::wstring source;
    {
        PScopedLock lock(vek->stateLock);
        source = vek->satelliteName;
    }
    CBusSocket& s = *connection;
    bool ok = true;
    if (reused) ok = s.write(&kBusKeepAliveProbe, 1) == 1;
    ok = ok && writeBusRequest(s, source, r.service, *r.parameters) && s.flush() >= 0;
    if (ok && reused) ok = readProbeAnswer(s, limit);
    if (!ok) {
        detach(r);
        return reused ? kRetry : VEK_E_BADMESSAGE;
    }
    const int replyLimit = (r.flags & VEK_REPLYLIMIT) ? kVekDirectoryReplyMs : 0;
    const int w = s.receiveWaiting(replyLimit);
    if (w != 1) {
        detach(r);
        return w == 0 ? VEK_E_REPLYTIMEOUT : VEK_E_SOCKET;
    }
    HRESULT result = 0;
    int32_t returnCode = 0;
    VariantClear(&r.result);
    if (!readBusReply(s, result, returnCode, r.result)) {
        detach(r);
        return VEK_E_BADMESSAGE;
    }
    if (result >= 0) r.returnCode = returnCode;
    detach(r);
    t_lastConnection = connection.get();
    CachePut(key, vek, connection);
    return result;
}

struct AsyncArg {
    std::shared_ptr<RequestData> request;
};

void runRecord(const std::shared_ptr<RequestData>& request)
{
    const auto direct = VekDirectServer::find(request->satellite, request->host, request->port);
    const HRESULT hr = direct ? RequestDirect(request, *direct) : RequestOverTcp(request);
    if (hr != 0) request->returnCode = hr;
    request->done.signal();
}

int AsyncRequestThread(PThreadArg arg)
{
    std::unique_ptr<AsyncArg> held(reinterpret_cast<AsyncArg*>(arg));
    VEK* vek = held->request->vek;
    runRecord(held->request);
    held.reset();
    std::lock_guard<std::mutex> lock(vek->detachedLock);
    if (--vek->detachedThreads == 0) vek->detachedDone.notify_all();
    return 0;
}

bool startDetached(const std::shared_ptr<RequestData>& request)
{
    VEK* vek = request->vek;
    {
        std::lock_guard<std::mutex> lock(vek->detachedLock);
        ++vek->detachedThreads;
    }
    auto* arg = new AsyncArg{request};
    try {
        PThread thread(&AsyncRequestThread, nullptr, reinterpret_cast<PThreadArg>(arg));
        thread.detach();
        return true;
    } catch (const std::exception&) {
        delete arg;
        std::lock_guard<std::mutex> lock(vek->detachedLock);
        if (--vek->detachedThreads == 0) vek->detachedDone.notify_all();
        return false;
    }
}

void putCodes(VARIANT* returnCodes, const std::vector<int>& codes)
{
    VUtil::CreateArray(*returnCodes, VT_I4, static_cast<LONG>(codes.size()));
    for (std::size_t i = 0; i < codes.size(); ++i) VUtil::PutElement_long(*returnCodes, static_cast<LONG>(i), codes[i]);
}

/// The satellite's answer to a service it does not offer.
constexpr int kUnknownService = -2;

/// Failures that happen before anything is sent: the request did not run.
bool notDelivered(int code) { return code == VEK_E_RESOLVE || code == VEK_E_CONNECT; }

/// Failures of the way to the destination (not answers of a live service).
bool transportFailure(int code)
{
    return notDelivered(code) || code == VEK_E_BADMESSAGE || code == VEK_E_SOCKET || code == VEK_E_REPLYTIMEOUT ||
           code == VEK_E_TOOMANYCONNECTIONS || code == VEK_E_MESSAGETYPE;
}

std::shared_ptr<VARIANT> sharedCopy(const VARIANT& parameters)
{
    auto shared = std::shared_ptr<VARIANT>(new VARIANT, [](VARIANT* v) {
        VariantClear(v);
        delete v;
    });
    VariantInit(shared.get());
    VariantCopy(shared.get(), &parameters);
    return shared;
}

void registerPending(VEK* vek, const std::shared_ptr<RequestData>& record)
{
    auto& shard = vek->pending[std::hash<std::thread::id>()(std::this_thread::get_id()) % VEK::kPendingShards];
    PScopedLock lock(shard.lock);
    auto& list = shard.requests;
    // Finished requests leave their place to the new one (order does not count).
    for (std::size_t i = 0; i < list.size();) {
        if (list[i].expired()) {
            list[i] = std::move(list.back());
            list.pop_back();
        } else {
            ++i;
        }
    }
    list.push_back(record);
}

/// What a look-up of a named destination gave.
enum class LookUp { Found, Failed, NoService, Unusable };

/// Asks the directory and takes its last registration (the one a named
/// destination uses). A reply that is not an array throws, as it always did.
LookUp lookUpLast(VEK* vek, const std::wstring& destination, const std::wstring& service, int flags,
                  VekServiceRegistration& reg, HRESULT& failure)
{
    HeldVariant registrations;
    failure = VekGetServiceReg(vek, destination, service, flags, &registrations.v);
    if (failure != 0) return LookUp::Failed;
    const LONG count = VUtil::GetArrayLength(registrations.v);
    if (count <= 0) return LookUp::NoService;
    HeldVariant element;
    try {
        VUtil::GetElement_VARIANT(registrations.v, count - 1, element.v);
        return ParseServiceRegistration(element.v, reg) ? LookUp::Found : LookUp::Unusable;
    } catch (const VekException&) {
        return LookUp::Unusable;
    }
}

bool directoryLive(VEK* vek) { return vek->registered && vek->directoryStatus == VEK_ALIVE; }

/// Moves value into the one-element VARIANT array (the record it comes from
/// ends here: its reply is not copied).
void moveInto(VARIANT& array, VARIANT& value)
{
    VARIANT* slots = nullptr;
    if (SafeArrayAccessData(array.parray, reinterpret_cast<void**>(&slots)) < 0 || !slots) {
        VUtil::PutElement_VARIANT(array, 0, value);
        return;
    }
    VariantClear(&slots[0]);
    slots[0] = value;
    VariantInit(&value);
    SafeArrayUnaccessData(array.parray);
}

/// A synchronous request to one named destination, through the look-up
/// cache. At most two passes: a cached answer that led nowhere is replaced
/// by a fresh look-up once.
HRESULT requestOne(VEK* vek, const std::wstring& destination, const std::wstring& service, const VARIANT& parameters,
                   VARIANT* result, int flags, VARIANT* returnCodes)
{
    VekServiceRegistration reg;
    bool cached = vek->lookups.get(destination, service, reg);
    std::shared_ptr<VARIANT> shared;
    std::shared_ptr<RequestData> record;
    for (;;) {
        if (!cached) {
            const uint64_t generation = vek->lookups.generation();
            HRESULT failure = 0;
            const LookUp found = lookUpLast(vek, destination, service, flags, reg, failure);
            if (found == LookUp::Failed || found == LookUp::NoService) {
                if (returnCodes) VUtil::PutSingleRetcode(*returnCodes, found == LookUp::Failed ? failure : VEK_R_NOSERVICE);
                return S_OK;
            }
            if (found == LookUp::Unusable) {
                record.reset();
                break;
            }
            if (directoryLive(vek)) vek->lookups.put(destination, service, reg, generation);
        }
        // The request runs on this thread and ends before the caller's
        // parameters can: the record reads them where they are.
        if (!shared) shared = std::shared_ptr<VARIANT>(const_cast<VARIANT*>(&parameters), [](VARIANT*) {});
        record = std::make_shared<RequestData>();
        record->vek = vek;
        record->service = service;
        record->flags = flags;
        record->satellite = reg.satelliteName;
        record->host = reg.host;
        record->port = reg.port;
        record->parameters = shared;
        registerPending(vek, record);
        runRecord(record);
        const int code = record->returnCode;
        if (code == kUnknownService || transportFailure(code)) vek->lookups.forget(destination, service);
        if (cached && (code == kUnknownService || notDelivered(code))) {
            cached = false;
            continue;
        }
        break;
    }
    VARIANT results;
    VariantInit(&results);
    VUtil::CreateVariantArray(results, 1);
    if (record) moveInto(results, record->result);
    if (result)
        *result = results;
    else
        VariantClear(&results);
    if (returnCodes) putCodes(returnCodes, {record ? record->returnCode : -1});
    return S_OK;
}

} // namespace

std::size_t VekCachedConnections(VEK* vek, const VekCacheKey& key)
{
    PScopedLock lock(vek->cacheLock);
    const auto it = vek->connectionCache.find(key);
    return it == vek->connectionCache.end() ? 0 : it->second.size();
}

HRESULT VekRequest(VEK* vek, BSTR destination, BSTR service, VARIANT parameters, VARIANT* result, int flags, VARIANT* returnCodes)
{
    if (result) VariantClear(result);
    if (returnCodes) VariantClear(returnCodes);
    if (!vek) {
        if (returnCodes) VUtil::PutSingleRetcode(*returnCodes, VEK_R_NOSERVICE);
        return S_OK;
    }
    const std::wstring destinationText = destination ? std::wstring(destination, SysStringLen(destination)) : std::wstring();
    const std::wstring serviceText = service ? std::wstring(service, SysStringLen(service)) : std::wstring();
    const bool all = equalsNoCaseInLocale(destinationText, kVekDestinationAll);
    const bool async = (flags & VEK_ASYNCHRONOUS) != 0;
    if (!all && !async) return requestOne(vek, destinationText, serviceText, parameters, result, flags, returnCodes);

    VARIANT registrations;
    VariantInit(&registrations);
    const HRESULT lookup = VekGetServiceReg(vek, destinationText, serviceText, flags, &registrations);
    if (lookup != 0) {
        VariantClear(&registrations);
        if (returnCodes) VUtil::PutSingleRetcode(*returnCodes, lookup);
        return S_OK;
    }
    LONG count = 0;
    try {
        count = VUtil::GetArrayLength(registrations);
    } catch (...) {
        VariantClear(&registrations);
        throw;
    }
    if (count <= 0) {
        VariantClear(&registrations);
        if (returnCodes) VUtil::PutSingleRetcode(*returnCodes, VEK_R_NOSERVICE);
        return S_OK;
    }
    const LONG first = all ? 0 : count - 1;
    const std::size_t chosen = static_cast<std::size_t>(count - first);

    const std::shared_ptr<VARIANT> shared = sharedCopy(parameters);
    const bool threaded = async || chosen > 1;
    std::vector<std::shared_ptr<RequestData>> records(chosen);
    for (LONG i = first; i < count; ++i) {
        VARIANT element;
        VariantInit(&element);
        VekServiceRegistration reg;
        bool usable = false;
        try {
            VUtil::GetElement_VARIANT(registrations, i, element);
            usable = ParseServiceRegistration(element, reg);
        } catch (const VekException&) {
        }
        VariantClear(&element);
        if (!usable) continue;
        auto record = std::make_shared<RequestData>();
        record->vek = vek;
        record->service = serviceText;
        record->flags = flags;
        record->satellite = reg.satelliteName;
        record->host = reg.host;
        record->port = reg.port;
        record->parameters = shared;
        records[static_cast<std::size_t>(i - first)] = record;
        registerPending(vek, record);
        if (threaded && !startDetached(record)) {
            record->returnCode = VEK_E_SOCKET;
            record->done.signal();
        }
    }
    VariantClear(&registrations);

    if (async) {
        if (returnCodes) putCodes(returnCodes, std::vector<int>(chosen, 0));
        return S_OK;
    }
    if (!threaded && records[0]) runRecord(records[0]);
    std::vector<int> codes(chosen, -1);
    VARIANT results;
    VariantInit(&results);
    VUtil::CreateVariantArray(results, static_cast<LONG>(chosen));
    for (std::size_t i = 0; i < chosen; ++i) {
        if (!records[i]) continue;
        records[i]->done.wait();
        codes[i] = records[i]->returnCode;
        VUtil::PutElement_VARIANT(results, static_cast<LONG>(i), records[i]->result);
    }
    if (result)
        *result = results;
    else
        VariantClear(&results);
    if (returnCodes) putCodes(returnCodes, codes);
    return S_OK;
}

HRESULT RequestOverTcp(const std::shared_ptr<RequestData>& request)
{
    if (!request->vek) {
        request->returnCode = VEK_R_NOSERVICE;
        return S_OK;
    }
    // A kept connection may have died while idle; each dead one costs a new
    // try, but no more tries than there were connections to find dead.
    // The count is taken after the first failure: the usual request needs
    // no second visit to the cache.
    HRESULT hr = attemptRequest(request);
    if (hr != kRetry) return hr;
    const VekCacheKey key(kiv::platform::wideToUtf8(request->host), request->port);
    const std::size_t tries = VekCachedConnections(request->vek, key) + 1;
    for (std::size_t attempt = 0; attempt < tries && hr == kRetry; ++attempt) hr = attemptRequest(request);
    return hr == kRetry ? VEK_E_BADMESSAGE : hr;
}

HRESULT RequestDirect(const std::shared_ptr<RequestData>& request, VekDirectServer& server)
{
    RequestData& r = *request;
    VEK* vek = r.vek;
    auto call = std::make_shared<VekDirectCall>();
    // Parameters the wire cannot carry fail as their writing would, before anything runs.
    if (!copyThroughBus(*r.parameters, call->parameters)) return VEK_E_BADMESSAGE;
    {
        PScopedLock lock(vek->stateLock);
        call->source = vek->satelliteName;
    }
    call->service = r.service;
    {
        PScopedLock lock(r.done);
        if (r.aborted || vek->aborting) return VEK_E_SOCKET;
        r.directCall = call;
    }
    const auto detachCall = [&r] {
        PScopedLock lock(r.done);
        r.directCall.reset();
    };
    const HRESULT submitted = server.submit(call);
    if (submitted != 0) {
        detachCall();
        return submitted;
    }
    const int replyLimit = (r.flags & VEK_REPLYLIMIT) ? kVekDirectoryReplyMs : 0;
    const bool answered = call->wait(replyLimit);
    detachCall();
    if (!answered) return call->abandoned() ? VEK_E_SOCKET : VEK_E_REPLYTIMEOUT;
    if (call->broken) return VEK_E_BADMESSAGE;
    if (call->hr >= 0) {
        VariantClear(&r.result);
        r.result = call->result;
        VariantInit(&call->result);
        r.returnCode = call->returnCode;
    }
    return call->hr;
}

HRESULT GetConnection(const VekCacheKey& key, VEK* vek, std::shared_ptr<CBusSocket>& out, bool& reused, int connectLimitMs)
{
    out.reset();
    {
        // Every request takes it twice, for a few hundred nanoseconds.
        SpinThenLock lock(vek->cacheLock);
        const auto it = vek->connectionCache.find(key);
        if (it != vek->connectionCache.end() && !it->second.empty()) {
            // The thread's own last connection when it is idle: a caller that
            // keeps its partner connection thread keeps the peer's thread
            // warm on its processor, where any other one would wake a thread
            // elsewhere. Otherwise the most recently used, the likeliest to
            // be alive.
            auto& idle = it->second;
            auto chosen = idle.end() - 1;
            for (auto e = idle.begin(); e != idle.end(); ++e)
                if (e->connection.get() == t_lastConnection) {
                    chosen = e;
                    break;
                }
            out = std::move(chosen->connection);
            idle.erase(chosen);
        }
    }
    if (out && !reused) {
        reused = true;
        return S_OK;
    }
    if (out) {
        if (out->write(&kBusKeepAliveProbe, 1) == 1 && out->flush() >= 0 && readProbeAnswer(*out, connectLimitMs)) return S_OK;
        out.reset();
    }
    HRESULT hr = OpenConnection(key, out, connectLimitMs);
    if (hr == VEK_R_CONNECT) hr = OpenConnection(key, out, connectLimitMs * 3);
    return hr;
}

namespace {

// A port of this machine may be held by another local user's process: a
// look-up answer that names it, forged or stale (its satellite gone and the
// port taken since), would hand that user the request and its parameters.
// Nothing is sent before the listener is known to be this user's or root's;
// a satellite on another machine is reached as before.
bool listenerAllowed(SOCKET s, const char* host, int port)
{
    kiv::platform::TcpPeer peer = kiv::platform::tcpPeerOf(s);
    // The listener's end shows once it has taken the handshake's last step,
    // which on loopback may come a moment after connect returns.
    for (int look = 0; look < 5 && peer.kind == kiv::platform::TcpPeerKind::Unknown; ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        peer = kiv::platform::tcpPeerOf(s);
    }
    if (peer.kind == kiv::platform::TcpPeerKind::SameUser || peer.kind == kiv::platform::TcpPeerKind::Remote) return true;
    static LogThrottle throttle(60000);
    if (throttle.due()) {
        if (peer.kind == kiv::platform::TcpPeerKind::OtherUser)
            logWarn(L"Vek connection to %s:%d refused: its listener belongs to uid %u, not to this user", host, port,
                    peer.uid);
        else
            logWarn(L"Vek connection to %s:%d refused: its listener's owner cannot be found", host, port);
    }
    return false;
}

} // namespace

HRESULT OpenConnection(const VekCacheKey& key, std::shared_ptr<CBusSocket>& out, int connectLimitMs)
{
    out.reset();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    char port[8];
    std::snprintf(port, sizeof port, "%hu", key.second);
    addrinfo* found = nullptr;
    if (::getaddrinfo(key.first.c_str(), port, &hints, &found) != 0 || !found) return VEK_R_RESOLVE;
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> held(found, freeaddrinfo);
    const SOCKET s = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    if (s == INVALID_SOCKET) return VEK_R_SOCKET;
    auto connection = std::make_shared<CBusSocket>(s, CBusSocket::kBufferSize);
    int on = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (kiv::platform::setSocketNonBlocking(s, true) != 0) return VEK_R_SOCKET;
    const char* host = key.first.c_str();
    const int portNumber = key.second;
    if (::connect(s, found->ai_addr, found->ai_addrlen) != 0) {
        const int err = kiv::platform::socketLastError();
        if (!kiv::platform::isConnectPending(err) && !kiv::platform::isWouldBlock(err)) {
            logDebug(L"Failed to create socket to %s:%d: error %d", host, portNumber, err);
            return VEK_R_CONNECT;
        }
        const uint64_t start = kiv::platform::monotonicMilliseconds();
        int waitError = 0;
        const int r = kiv::platform::waitSocket(s, kiv::platform::SocketWait::Write, connectLimitMs, &waitError);
        const int elapsed = static_cast<int>(kiv::platform::monotonicMilliseconds() - start);
        if (r < 0) {
            logDebug(L"Failed to create socket to %s:%d (after pending): error %d (%dms)", host, portNumber, waitError, elapsed);
            return VEK_R_CONNECT;
        }
        if (r == 0) {
            logDebug(L"Failed to create socket to %s:%d (after pending): timeout (%dms)", host, portNumber, elapsed);
            return VEK_R_CONNECT;
        }
        // A refused connect is writable here too: only SO_ERROR tells.
        const int pending = kiv::platform::socketPendingError(s);
        if (pending < 0) {
            logDebug(L"Socket to %s:%d error (after pending): (failed to get reason: %d) (%dms)", host, portNumber,
                     kiv::platform::socketLastError(), elapsed);
            return VEK_R_CONNECT;
        }
        if (pending > 0) {
            logDebug(L"Socket to %s:%d error (after pending): reason %d (%dms)", host, portNumber, pending, elapsed);
            return VEK_R_CONNECT;
        }
    }
    if (!listenerAllowed(s, host, portNumber)) return VEK_R_CONNECT;
    out = connection;
    return S_OK;
}

void CachePut(const VekCacheKey& key, VEK* vek, const std::shared_ptr<CBusSocket>& connection, bool ownServer)
{
    SpinThenLock lock(vek->cacheLock);
    if (vek->aborting) return;
    // A kept connection to this object's own server would hold one of that
    // server's connection threads for nothing (the directory registers with
    // itself), unless it is used again every few seconds.
    if (!ownServer && vek->ownPort != 0 && key.second == vek->ownPort &&
        (key.first.rfind("127.", 0) == 0 || key.first == VekListenAddress()))
        return;
    auto& idle = vek->connectionCache[key];
    if (idle.size() >= kVekCachedPerKey) return;
    if (idle.capacity() < kVekCachedPerKey) idle.reserve(kVekCachedPerKey);
    idle.push_back(VekCacheEntry{connection, GetTickCount()});
}

HRESULT VekPing(VEK* vek, const std::string& host, uint16_t port, int satelliteId, VEKSTATUS* status)
{
    if (!vek) return VEK_E_NOVEK;
    const VekCacheKey key(host, port);
    const int limit = host == "127.0.0.1" ? 1000 : 3000;
    bool reused = true;
    std::shared_ptr<CBusSocket> connection;
    const HRESULT got = GetConnection(key, vek, connection, reused, limit);
    if (got != 0) return got;
    CBusSocket& s = *connection;
    if (!writeBusPing(s, satelliteId) || s.flush() < 0) return VEK_E_BADMESSAGE;
    const int w = s.receiveWaiting(limit);
    if (w != 1) return w == 0 ? VEK_E_REPLYTIMEOUT : VEK_E_SOCKET;
    HRESULT result = 0;
    int32_t answer = VEK_UNKNOWN;
    if (!readBusPingReply(s, result, answer)) return VEK_E_BADMESSAGE;
    if (result >= 0 && status) *status = static_cast<VEKSTATUS>(answer);
    if (result >= 0 && answer != VEK_ALIVE)
        logInfo(L"VEK: Ping succeeded but received dead ping status from satId %d (status %d)", satelliteId, answer);
    CachePut(key, vek, connection, true);
    return result;
}

HRESULT VekDirectoryPingSatellite(VEK* vek, const std::wstring& host, uint16_t port, int satelliteId, VEKSTATUS* status)
{
    if (!vek) return VEK_E_NOVEK;
    const std::string narrow = kiv::platform::wideToUtf8(host);
    const HRESULT hr = VekPing(vek, narrow, port, satelliteId, status);
    if (hr != 0) {
        logDebug(L"Failed to ping satellite %s:%hu: %d (0x%x)", narrow.c_str(), port, hr, hr);
        if (status) *status = VEK_DEAD;
    }
    return S_OK;
}

void AbortPendingRequests(VEK* vek)
{
    vek->aborting = true;
    for (auto& shard : vek->pending) {
        PScopedLock lock(shard.lock);
        for (auto& weak : shard.requests) {
            auto record = weak.lock();
            if (!record) continue;
            PScopedLock recordLock(record->done);
            record->aborted = true;
            // Shutting down wakes the request's wait; its own thread closes the socket.
            if (record->connection) record->connection->shutdownSocket(SHUT_RDWR);
            if (record->directCall) record->directCall->abandon();
        }
        shard.requests.clear();
    }
}

void ClearConnectionCache(VEK* vek)
{
    PScopedLock lock(vek->cacheLock);
    vek->connectionCache.clear();
}
