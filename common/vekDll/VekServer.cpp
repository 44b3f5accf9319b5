// The server half of a satellite's bus connection object: creation and
// destruction, the listening socket, the event thread and one thread per
// accepted connection.

#include "kiv/vek/VekBus.h"

#include "kiv/vek/BusWire.h"
#include "kiv/vek/CBusSocket.h"
#include "kiv/vek/NetAddress.h"
#include "kiv/vek/VekDirectoryContract.h"
#include "kiv/vek/VekDiscoverClient.h"
#include "kiv/vek/VekException.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/LogThrottle.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/PLocker.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/Socket.h"
#include "kiv/platform/TcpPeer.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/Tick.h"
#include "kiv/foundation/StringCompareNoCase.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <set>
#include <stdexcept>

using kiv::platform::GetTickCount;

namespace {

/// The live objects of the process; directory status reports walk it.
PLocker<std::set<VEK*>>& liveObjects()
{
    static PLocker<std::set<VEK*>> objects;
    return objects;
}

void setNoDelay(SOCKET s)
{
    int on = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

/// Discovery reports reach every live object through this one receiver.
void installBusNotifier()
{
    static std::once_flag once;
    std::call_once(once, [] { VekDiscoverClient::setBusNotifier(&VekOnDirectoryStatus); });
}

void tellHeardFrom(VEK* vek)
{
    // Every request counts, but the discovery client's shared lock is taken
    // at most every half second: its silence limits are seconds long, and a
    // busy satellite's connection threads would queue on that lock.
    const uint32_t now = GetTickCount();
    uint32_t told = vek->lastToldDiscovery.load(std::memory_order_relaxed);
    if (now - told < kVekToldDiscoveryEveryMs || !vek->lastToldDiscovery.compare_exchange_strong(told, now)) return;
    std::string key;
    {
        PScopedLock lock(vek->stateLock);
        key = vek->directoryKey;
    }
    if (vek->discovery) vek->discovery->heardFrom(key);
}

bool sendErrorAndFlush(CBusSocket& s, HRESULT code)
{
    writeBusErrorReply(s, code);
    s.flush();
    return false;
}

bool ServeRequest(VEK* vek, CBusSocket& s)
{
    std::wstring source, service;
    VARIANT parameters;
    VariantInit(&parameters);
    BusReadLimits limits;
    if (!readBusRequestBody(s, source, service, parameters, limits)) {
        VariantClear(&parameters);
        return sendErrorAndFlush(s, VEK_E_BADMESSAGE);
    }
    VekNoteIncoming(vek, service, parameters);

    BSTR sourceText = SysAllocStringLen(source.data(), static_cast<UINT>(source.size()));
    BSTR serviceText = SysAllocStringLen(service.data(), static_cast<UINT>(service.size()));
    VARIANT result;
    VariantInit(&result);
    int returnCode = 0;
    HRESULT hr = S_OK;
    try {
        if (vek->requestHandler)
            hr = vek->requestHandler(vek, vek->userData, s.getSocket(), sourceText, serviceText, parameters, &result,
                                     &returnCode);
    } catch (...) {
        // The connection ends on it (ServeMessage), but nothing of the request stays behind.
        VariantClear(&result);
        SysFreeString(sourceText);
        SysFreeString(serviceText);
        VariantClear(&parameters);
        throw;
    }
    bool ok = writeBusInt32(s, hr);
    if (hr >= 0) ok = writeBusInt32(s, returnCode) && writeBusVariant(s, result) && ok;
    VariantClear(&result);
    SysFreeString(sourceText);
    SysFreeString(serviceText);
    VariantClear(&parameters);
    if (!ok) return false;
    return s.flush() >= 0;
}

bool ServePing(VEK* vek, CBusSocket& s)
{
    int32_t id = 0;
    if (!readBusInt32(s, id) || !writeBusInt32(s, 0)) return sendErrorAndFlush(s, VEK_E_BADMESSAGE);
    const int mine = vek->satelliteId;
    const bool match = id == mine;
    if (!match) logWarn(L"VEK: ping request with satId mismatch. Received %d, mine %d.", id, mine);
    const int status = match ? VEK_ALIVE : VEK_DEAD;
    const bool written = writeBusInt32(s, status);
    if (!written) logWarn(L"VEK: ping request failed to marshal status %d", status);
    if (match) {
        vek->lastHeard = GetTickCount();
        tellHeardFrom(vek);
    }
    return s.flush() >= 0 && written;
}

bool ServeMessage(VEK* vek, CBusSocket& s)
{
    try {
        uint16_t type = 0;
        if (!readBusUInt16(s, type)) return sendErrorAndFlush(s, VEK_E_BADMESSAGE);
        if (type == kBusRequest) return ServeRequest(vek, s);
        if (type == kBusPing) return ServePing(vek, s);
        return sendErrorAndFlush(s, VEK_E_MESSAGETYPE);
    } catch (...) {
        // Anything else would reach std::terminate and end every module of the process.
        VekLogServeException();
    }
    return false;
}

int ConnectionLoop(PThreadArg arg)
{
    std::unique_ptr<std::shared_ptr<ThreadInfo>> held(reinterpret_cast<std::shared_ptr<ThreadInfo>*>(arg));
    std::shared_ptr<ThreadInfo> info = *held;
    VEK* vek = info->vek;
    CBusSocket& s = *info->connection;
    for (;;) {
        if (!ServeMessage(vek, s)) break;
        if (s.flush() < 0) break;
        if (s.receiveWaiting(0) != 1) break;
        uint8_t byte = 0;
        const int n = s.recvSome(&byte, 1);
        if (n == 0) break;
        if (n < 0) {
            logDebug(L"Incoming socket read error: %d", kiv::platform::socketLastError());
            break;
        }
        if (byte != kBusKeepAliveProbe) {
            logDebug(L"Invalid socket ping: %x", byte);
            break;
        }
        // A client sends its request right behind the probe: when it is here
        // already, the answer waits in the kernel for the reply (the kernel
        // sends it alone after about 200 ms, well within the client's wait,
        // when the handler takes longer).
        if (s.write(&kBusKeepAliveAnswer, 1) != 1 || (s.hasBufferedInput() ? s.flushHeld() : s.flush()) < 0) {
            logDebug(L"Incoming socket write error: %d", kiv::platform::socketLastError());
            break;
        }
    }
    // Shutting down at once tells the client; the event thread closes the socket when it reaps the record.
    s.shutdownSocket(SHUT_RDWR);
    return 0;
}

void purgeCache(VEK* vek, uint32_t now)
{
    PScopedLock lock(vek->cacheLock);
    for (auto it = vek->connectionCache.begin(); it != vek->connectionCache.end();) {
        auto& idle = it->second;
        idle.erase(std::remove_if(idle.begin(), idle.end(),
                                  [now](const VekCacheEntry& e) { return now - e.lastUse >= kVekIdleLimitMs; }),
                   idle.end());
        if (idle.empty())
            it = vek->connectionCache.erase(it);
        else
            ++it;
    }
}

void reapConnections(VEK* vek)
{
    for (auto it = vek->connections.begin(); it != vek->connections.end();) {
        if (it->use_count() == 1) {
            (*it)->thread->join();
            (*it)->connection->close();
            it = vek->connections.erase(it);
        } else {
            ++it;
        }
    }
}

void refuseConnection(SOCKET s)
{
    CBusSocket busy(s, CBusSocket::kBufferSize);
    if (busy.waitReady(CBusSocket::Direction::Read, CBusSocket::kWaitMs) == 1) {
        std::vector<unsigned char> discard(65536);
        busy.recvSome(discard.data(), static_cast<int>(discard.size()));
    }
    writeBusErrorReply(busy, VEK_E_TOOMANYCONNECTIONS);
    busy.flush();
    busy.close();
}

// The bus carries accounts, passwords and file access, and its wire has no
// credential: only this user's own processes (and root's) may speak on it.
// A peer on another machine is one that found this directory by discovery
// (the directory may listen on the network); another local user is refused.
// Kept connections are not checked again.
bool peerAllowed(SOCKET s)
{
    const kiv::platform::TcpPeer peer = kiv::platform::tcpPeerOf(s);
    if (peer.kind == kiv::platform::TcpPeerKind::SameUser || peer.kind == kiv::platform::TcpPeerKind::Remote) return true;
    static LogThrottle throttle(60000);
    if (throttle.due()) {
        if (peer.kind == kiv::platform::TcpPeerKind::OtherUser)
            logWarn(L"Vek connection from %s refused: it belongs to uid %u, not to this user",
                    peer.address.c_str(), peer.uid);
        else
            logWarn(L"Vek connection from %s refused: its owner cannot be found", peer.address.c_str());
    }
    return false;
}

// Takes one pending connection; false once none is left. The listener does
// not block; the accepted socket does.
bool acceptOne(VEK* vek, SOCKET listener)
{
    const SOCKET s = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (s == INVALID_SOCKET) return errno == EINTR || errno == ECONNABORTED || errno == EPROTO;
    if (!peerAllowed(s)) {
        ::closesocket(s);
        return true;
    }
    setNoDelay(s);
    // Threads that ended since the last round no longer count.
    if (vek->connections.size() >= static_cast<std::size_t>(kVekMaxConnections)) reapConnections(vek);
    if (vek->connections.size() >= static_cast<std::size_t>(kVekMaxConnections)) {
        refuseConnection(s);
        return true;
    }
    auto info = std::make_shared<ThreadInfo>();
    info->vek = vek;
    info->connection = std::make_shared<CBusSocket>(s, CBusSocket::kBufferSize);
    auto* arg = new std::shared_ptr<ThreadInfo>(info);
    try {
        // No start handshake: a burst of connections would pay one scheduling
        // round per thread on this loop.
        info->thread = std::make_unique<PThread>(&ConnectionLoop, reinterpret_cast<PThreadArg>(arg), PThread::NoStartWait{});
    } catch (const std::exception&) {
        delete arg;
        info->connection->close();
        return true;
    }
    vek->connections.push_back(std::move(info));
    return true;
}

int EventLoop(PThreadArg arg)
{
    VEK* vek = reinterpret_cast<VEK*>(arg);
    const SOCKET listener = vek->listenSocket;
    setNoDelay(listener);
    uint32_t lastPurge = GetTickCount();
    while (!vek->stopFlag) {
        const uint32_t now = GetTickCount();
        if (now - lastPurge >= kVekPurgeEveryMs) {
            purgeCache(vek, now);
            lastPurge = now;
        }
        reapConnections(vek);
        int error = 0;
        const int r = kiv::platform::waitSocket(listener, kiv::platform::SocketWait::Read, kVekEventWaitMs, &error);
        if (vek->stopFlag) break;
        if (r < 0) {
            logError(L"Error on eventThread select: %d", error);
            break;
        }
        if (r == 0) continue;
        const int pending = kiv::platform::socketPendingError(listener);
        if (pending < 0)
            logDebug(L"EventThread socket error: failed to get reason: %d", kiv::platform::socketLastError());
        else if (pending > 0)
            logDebug(L"EventThread socket error: reason %d", pending);
        // Every connection of a burst on this wake, not one per wait.
        while (!vek->stopFlag && acceptOne(vek, listener)) {
        }
    }
    // Waking each connection thread out of its wait, then joining it.
    for (auto& info : vek->connections)
        if (info.use_count() > 1) info->connection->shutdownSocket(SHUT_RDWR);
    for (auto& info : vek->connections) {
        info->thread->join();
        info->connection->close();
    }
    vek->connections.clear();
    return 0;
}

bool bindTo(SOCKET s, const std::string& address, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) return false;
    return ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

HRESULT failServer(SOCKET s)
{
    closesocket(s);
    return VEK_R_NOSERVER;
}

} // namespace

void VekNoteIncoming(VEK* vek, const std::wstring& service, const VARIANT& parameters)
{
    vek->lastHeard = GetTickCount();
    tellHeardFrom(vek);
    // A service that came or went: earlier look-up answers for it are stale.
    if (service == kVekServiceAvailabilityChanged) vek->lookups.noteAvailability(parameters);
}

void VekLogServeException()
{
    try {
        throw;
    } catch (const VekException& e) {
        std::fprintf(stderr, "Exception in while processing event: %s\n", kiv::platform::wideToUtf8(e.getMessage()).c_str());
    } catch (const std::logic_error& e) {
        std::fprintf(stderr, "Exception in while processing event: %s\n", e.what());
    } catch (const std::string& e) {
        std::fprintf(stderr, "Exception in while processing event: %s\n", e.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Exception in while processing event: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Exception in while processing event: unknown\n");
    }
}

bool VekIsDirectoryName(const std::wstring& name) { return equalsNoCaseInLocale(name, kVekDirectoryName); }

std::string VekListenAddress()
{
    std::wstring value;
    auto registry = CRegistry::getInstance();
    if (!registry || !registry->getString(kVekConfigKey, kVekListenAddressValue, value) || value.empty())
        return kVekDefaultListenAddress;
    const std::string text = kiv::platform::wideToUtf8(value);
    in_addr a{};
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1) {
        logWarn(L"vek.listenAddress \"%s\" is not an IPv4 address: using %s", text.c_str(), kVekDefaultListenAddress);
        return kVekDefaultListenAddress;
    }
    return text;
}

std::wstring VekOwnAddress(const std::string& listenAddress)
{
    in_addr a{};
    if (::inet_pton(AF_INET, listenAddress.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127) return L"127.0.0.1";
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return std::wstring();
    return kiv::platform::utf8ToWide(name);
}

void VekSetLive(VEK* vek, bool live)
{
    auto& objects = liveObjects();
    PScopedLock lock(objects);
    if (live)
        objects.get().insert(vek);
    else
        objects.get().erase(vek);
}

void VekForEachLive(const std::function<void(VEK*)>& fn)
{
    auto& live = liveObjects();
    PScopedLock lock(live);
    for (VEK* vek : live.get()) fn(vek);
}

HRESULT VekCreate(VEK** out, VekRequestHandler handler, VekStatusCallback callback, void* userData)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    installBusNotifier();
    VEK* vek = new (std::nothrow) VEK();
    if (!vek) return E_OUTOFMEMORY;
    vek->requestHandler = handler;
    vek->statusCallback = callback;
    vek->userData = userData;
    VariantInit(&vek->services);
    // Discovery starts with the first object and stays while any lives.
    vek->discovery = VekDiscoverClient::instance();
    startSocketsOnce();
    VekSetLive(vek, true);
    *out = vek;
    return S_OK;
}

void VekDestroy(VEK* vek)
{
    if (!vek) return;
    VekSetLive(vek, false);
    StopServer(vek);
    AbortPendingRequests(vek);
    {
        // Detached request threads use the object until they return.
        std::unique_lock<std::mutex> lock(vek->detachedLock);
        vek->detachedDone.wait(lock, [vek] { return vek->detachedThreads == 0; });
    }
    ClearConnectionCache(vek);
    VariantClear(&vek->services);
    delete vek;
}

HRESULT StartServer(VEK* vek)
{
    if (vek->eventThread) return S_OK;
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return VEK_R_NOSERVER;
    setNoDelay(s);
    const std::string address = VekListenAddress();
    std::wstring name;
    {
        PScopedLock lock(vek->stateLock);
        name = vek->satelliteName;
    }
    if (VekIsDirectoryName(name)) {
        int on = 1;
        // A directory restarted at once must get its port back from TIME_WAIT connections.
        ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (!bindTo(s, address, kVekDirectoryPort)) {
            const int err = kiv::platform::socketLastError();
            logInfo(L"Failed to create Vek server socket on port %hu: %d (0x%x)", kVekDirectoryPort, err, err);
            if (!bindTo(s, address, 0)) {
                const int err2 = kiv::platform::socketLastError();
                logInfo(L"Failed to create Vek server socket on dynamic port: %d (0x%x)", err2, err2);
                return failServer(s);
            }
        }
        const uint16_t port = getLocalPort(s);
        if (port == 0) return failServer(s);
        vek->directoryPort = port;
        vek->ownPort = port;
        auto registry = CRegistry::getInstance();
        if (!registry || !registry->setDWORD(kVekConfigKey, kVekDirectoryPortValue, port)) return failServer(s);
    } else {
        if (!bindTo(s, address, 0)) {
            const int err = kiv::platform::socketLastError();
            logInfo(L"Failed to create Vek satellite socket : %d (0x%x)", err, err);
            return failServer(s);
        }
        const uint16_t port = getLocalPort(s);
        if (port == 0) return failServer(s);
        vek->ownPort = port;
    }
    if (::listen(s, kVekListenBacklog) != 0) return failServer(s);
    const int flags = ::fcntl(s, F_GETFL);
    if (flags < 0 || ::fcntl(s, F_SETFL, flags | O_NONBLOCK) != 0) return failServer(s);
    vek->listenSocket = s;
    vek->stopFlag = false;
    try {
        vek->eventThread = std::make_unique<PThread>(&EventLoop, nullptr, reinterpret_cast<PThreadArg>(vek));
    } catch (const std::exception&) {
        vek->listenSocket = INVALID_SOCKET;
        return failServer(s);
    }
    if (!VekIsDirectoryName(name)) vek->direct = VekDirectServer::open(vek);
    return S_OK;
}

void StopServer(VEK* vek)
{
    if (!vek->eventThread) return;
    if (vek->direct) {
        vek->direct->close();
        vek->direct.reset();
    }
    {
        PScopedLock lock(vek->stopSignal);
        vek->stopFlag = true;
        vek->stopSignal.broadcast();
    }
    const SOCKET s = vek->listenSocket;
    // Shutting the listener down wakes the event thread's wait; the socket is
    // closed only once that thread no longer polls it.
    ::shutdown(s, SHUT_RDWR);
    vek->eventThread->join();
    vek->eventThread.reset();
    closesocket(s);
    vek->listenSocket = INVALID_SOCKET;
}
