#include "kiv/streamerproxy/StreamProxyManager.h"

#include "kiv/streamerproxy/CKivRTSPServerInterface.h"
#include "kiv/streamerproxy/ProfileInfo.h"
#include "kiv/streamerproxy/PublicAddressHistory.h"
#include "kiv/streamerproxy/SendString.h"
#include "kiv/streamerproxy/SocketErrorText.h"
#include "kiv/streamerproxy/StreamProxy.h"
#include "kiv/streamerproxy/StreamRouteRequest.h"
#include "kiv/streamerproxy/StreamServerLink.h"
#include "kiv/streamerproxy/StreamStatsBook.h"
#include "kiv/power/PowerManagement.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/module/CSSLSocket.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/Registry.h"
#include "kiv/platform/SocketErrors.h"
#include "kiv/platform/Text.h"
#include "kiv/system/CCPUManagementImpl.h"
#include "kiv/system/CPerformancesImpl.h"

#include <openssl/x509_vfy.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kiv::streamerproxy {

const wchar_t* const kVekClientKey = L"Software\\Dorvane\\Kiv\\VekClient";

namespace {

std::mutex g_instanceLock;
StreamProxyManager* g_instance = nullptr;

// The built-in hosts are deployment settings: empty here, so nothing leaves
// the machine until they are set.
const wchar_t kBuiltInServerHost[] = L"";
const wchar_t kBuiltInProxyHost[] = L"";
const wchar_t kBuiltInProxy2Host[] = L"";

} // namespace

std::wstring defaultAddress(const std::wstring& host, uint16_t port)
{
    return host.empty() ? std::wstring() : host + L":" + std::to_wstring(port);
}

namespace {

// A string setting, or the default (written back by the setter).
std::wstring stringSetting(const wchar_t* name, const std::wstring& fallback)
{
    std::wstring value;
    if (registryGetString(kVekClientKey, name, value))
        return value;
    return fallback;
}

bool sendAll(int descriptor, const void* bytes, std::size_t length)
{
    return send(descriptor, bytes, length, MSG_NOSIGNAL) == static_cast<long>(length);
}

} // namespace

uint32_t readDwordSetting(const wchar_t* name, uint32_t fallback, uint32_t maximum)
{
    const kiv::platform::Registry registry;
    uint32_t type = 0;
    std::string data;
    if (!registry.getValue(kiv::platform::wideToUtf8(kVekClientKey), kiv::platform::wideToUtf8(name), type, data))
        return fallback;
    if (type != kiv::platform::kRegDword || data.size() != 4) {
        logWarn(L"Setting %ls is not a DWORD, using %u", name, fallback);
        return fallback;
    }
    uint32_t value = 0;
    std::memcpy(&value, data.data(), 4); // the store keeps DWORDs little-endian, as this machine
    if (value == 0)
        return fallback;
    if (value > maximum) {
        logWarn(L"Setting %ls is out of range (%u), using %u", name, value, fallback);
        return fallback;
    }
    return value;
}

StreamProxyManager::StreamProxyManager(CVekCtl* satellite) : m_satellite(satellite)
{
    rtspReady = [] { return CKivRTSPServerInterface::IsReady(); };
    rtspPortQuery = [](uint16_t& port) { return CKivRTSPServerInterface::GetPortFromRTSPServer(port); };
    cpuLoad = [] { return static_cast<int>(kiv::system::CPerformances::getInstance()->getCPUManagementImpl()->getCpuUsage()); };
    m_link = std::make_unique<StreamServerLink>(*this);
    startServerLink = [this] { m_link->launch(); };
    m_power = kiv::power::PowerManagement::create([this] { onSuspend(); }, [this] { onResume(); });
    clearStatistics = [] { StreamStatsBook::shared().clearViewing(); };
}

StreamProxyManager::~StreamProxyManager()
{
    setPower(nullptr);
    stopAll = stopDirect = stopLink = true;
    logInfo(L"Delete Stream Proxies...");
    cleanUpProxies(true, true);
    logInfo(L"Stream Proxies deleted.");
    logInfo(L"Waiting for Server Thread to finish...");
    m_link.reset();
    logInfo(L"Server Thread exited.");
}

StreamProxyManager* StreamProxyManager::getInstance(CVekCtl* satellite)
{
    std::lock_guard<std::mutex> lock(g_instanceLock);
    if (!g_instance)
        g_instance = new StreamProxyManager(satellite);
    return g_instance;
}

void StreamProxyManager::destroyInstance()
{
    std::lock_guard<std::mutex> lock(g_instanceLock);
    if (!g_instance)
        return;
    g_instance->stop = true;
    delete g_instance;
    g_instance = nullptr;
}

void StreamProxyManager::Init(const std::atomic<bool>& shuttingDown)
{
    logDebug(L"Initializing Stream Client");
    if (shuttingDown)
        return;
    int waited = 0;
    const int limitMs = rtspWaitMs;
    while (!rtspReady()) {
        if (waited > limitMs) {
            logWarn(L"[StreamProxyManager::Init] RTSPServer may not be ready.");
            break;
        }
        logDebug(L"[StreamProxyManager::Init] Waiting for RTSPServer to be ready...");
        std::this_thread::sleep_for(std::chrono::milliseconds(kRtspPollMs));
        waited += kRtspPollMs;
        if (shuttingDown)
            return;
    }
    if (shuttingDown)
        return;

    uint16_t port = 0;
    if (rtspPortQuery(port) != 0)
        logError(L"StreamProxyManager::Init() GetPortFromRTSPServer failed!");
    else if (port != 0)
        localRtspServerPort = port;

    setStreamServer(stringSetting(L"streamServer", defaultAddress(kBuiltInServerHost, kDefaultServerPort)));
    setStreamProxy(stringSetting(L"streamProxy", defaultAddress(kBuiltInProxyHost, kDefaultProxyPort)));
    setStreamProxy2(stringSetting(L"streamProxy2", defaultAddress(kBuiltInProxy2Host, kDefaultProxyPort)));

    int32_t speed = static_cast<int32_t>(readDwordSetting(L"Speed", 0, INT32_MAX));
    if (speed <= 0)
        speed = static_cast<int32_t>(readDwordSetting(L"MeasuredSpeed", 0, INT32_MAX));
    if (speed < 1)
        speed = kDefaultSpeedKbps;
    setUploadSpeed(speed, true);

    mmsPort = static_cast<uint16_t>(readDwordSetting(L"mmsport", kDefaultMmsPort, 65535));
    rtspPort = static_cast<uint16_t>(readDwordSetting(L"rtspport", kDefaultRtspPort, 65535));
    udpPort = static_cast<uint16_t>(readDwordSetting(L"udpport", kDefaultUdpPort, 65535));
    initialised.signal();
}

void StreamProxyManager::setStreamServer(const std::wstring& address)
{
    writeRegistryString(kVekClientKey, L"streamServer", address);
    const std::size_t colon = address.find(L':');
    std::wstring host = address.substr(0, colon);
    long port = 0;
    if (colon != std::wstring::npos)
        port = std::wcstol(address.c_str() + colon + 1, nullptr, 10);
    PScopedLock lock(m_lock);
    m_serverHost = host;
    m_serverPort = port > 0 && port <= 65535 ? static_cast<uint16_t>(port) : kDefaultServerPort;
}

void StreamProxyManager::setStreamProxy(const std::wstring& address)
{
    writeRegistryString(kVekClientKey, L"streamProxy", address);
    PScopedLock lock(m_lock);
    m_streamProxy = address;
}

void StreamProxyManager::setStreamProxy2(const std::wstring& address)
{
    writeRegistryString(kVekClientKey, L"streamProxy2", address);
    PScopedLock lock(m_lock);
    m_streamProxy2 = address;
}

void StreamProxyManager::setUploadSpeed(int32_t kbps, bool absolute)
{
    // A relative speed is measured beside the streams now running.
    int64_t relaysKbps = 0;
    if (!absolute) {
        PScopedLock lock(m_relayLock);
        for (const std::shared_ptr<StreamProxy>& relay : m_relays)
            if (relay->started())
                relaysKbps += relay->speedKbps();
    }
    m_uploadSpeed = absolute ? kbps : static_cast<int32_t>(std::clamp<int64_t>(kbps + relaysKbps, INT32_MIN, INT32_MAX));
    writeRegistryDWORD(kVekClientKey, L"MeasuredSpeed", static_cast<DWORD>(m_uploadSpeed.load()));
}

std::wstring StreamProxyManager::streamServerHost() const
{
    PScopedLock lock(m_lock);
    return m_serverHost;
}

uint16_t StreamProxyManager::streamServerPort() const
{
    PScopedLock lock(m_lock);
    return m_serverPort;
}

std::wstring StreamProxyManager::streamProxy() const
{
    PScopedLock lock(m_lock);
    return m_streamProxy;
}

std::wstring StreamProxyManager::streamProxy2() const
{
    PScopedLock lock(m_lock);
    return m_streamProxy2;
}

std::string StreamProxyManager::accountUser() const
{
    PScopedLock lock(m_lock);
    return m_accountUser;
}

std::thread StreamProxyManager::StartRouteStream(StreamRouteRequest& request)
{
    return std::thread([this, &request] { RouteStream(*this, request); });
}

int StreamProxyManager::ensureServerConnection()
{
    if (!startServerLink) {
        logWarn(L"No stream-server link: the server route is not available");
        return 21;
    }
    if (serverConnectionChanged.exchange(false) || !serverConnected.isSet())
        startServerLink();
    return serverConnected.waitFor(routeWaitMs) ? 0 : 21;
}

bool StreamProxyManager::waitDirectReady(int ms) { return directReady.waitFor(ms) && !directFailed; }

void StreamProxyManager::setPublicAddress(const std::wstring& address)
{
    publicAddressHistory().record(kiv::platform::wideToUtf8(address));
    PScopedLock lock(m_lock);
    if (!m_publicAddress.empty() && address != m_publicAddress)
        directSetupChanged = true;
    m_publicAddress = address;
}

bool StreamProxyManager::isOwnAddress(const std::wstring& address)
{
    return address == L"127.0.0.1" || publicAddressHistory().isOwnAddress(kiv::platform::wideToUtf8(address));
}

std::wstring StreamProxyManager::publicAddress() const
{
    PScopedLock lock(m_lock);
    return m_publicAddress;
}

void StreamProxyManager::setServerAddress(const std::wstring& address, uint16_t mmsPort, uint16_t rtspPort)
{
    PScopedLock lock(m_lock);
    m_serverAddress = address;
    serverMmsPort = mmsPort;
    serverRtspPort = rtspPort;
}

std::wstring StreamProxyManager::serverAddress() const
{
    PScopedLock lock(m_lock);
    return m_serverAddress;
}

bool StreamProxyManager::login(int descriptor, const std::string& user, const std::string& password)
{
    {
        PScopedLock lock(m_lock);
        m_accountUser = user;
    }
    const unsigned char opening = 255;
    if (!sendAll(descriptor, &opening, 1))
        return false;
    // The SSL layer sits on a copy of the descriptor: the link keeps its own.
    const int copy = ::dup(descriptor);
    std::unique_ptr<CSSLSocket> ssl = copy < 0 ? nullptr : CSSLSocket::create(copy, 0);
    if (!ssl) {
        logWarn(L"Failed to connect in SSL");
        return false;
    }
    // The server must prove it is the stream server before the password goes.
    const std::string host = kiv::platform::wideToUtf8(streamServerHost());
    bool done = false;
    if (!ssl->setVerifyHost(host) || !ssl->startSSL(nullptr)) {
        const long verify = ssl->lastVerifyResult();
        if (verify != X509_V_OK && verify != -1)
            logWarn(L"Server Certificate verification failed %d", static_cast<int>(verify));
        else
            logWarn(L"Failed to connect in SSL");
    } else if (const int verify = ssl->verifyServerCertificate(); verify != 0) {
        logWarn(L"Server Certificate verification failed %d", verify);
    } else if (!sendStringWithTerminator(*ssl, user.c_str())) {
        logInfo(L"failed to marshal encrypted login");
    } else if (!sendStringWithTerminator(*ssl, password.c_str())) {
        logInfo(L"failed to marshal encrypted password");
    } else if (ssl->flush() < 0) {
        logInfo(L"failed to flush encrypted packet");
    } else {
        ssl->stopSSL();
        done = true;
    }
    const int detached = ssl->detach();
    ssl.reset();
    ::close(detached);
    if (!done)
        return false;
    const uint32_t sixty = 60; // little-endian on the wire, as this machine
    return sendAll(descriptor, &sixty, sizeof sixty);
}

void StreamProxyManager::addStreamProxy(const std::shared_ptr<StreamProxy>& relay)
{
    PScopedLock lock(m_relayLock);
    // Finished launches give their threads back here, so that they do not
    // pile up until the manager goes.
    for (const std::shared_ptr<StreamProxy>& listed : m_relays)
        listed->reapLauncher();
    m_relays.push_back(relay);
}

std::shared_ptr<StreamProxy> StreamProxyManager::findStreamProxy(const std::wstring& sessionKey)
{
    PScopedLock lock(m_relayLock);
    for (auto relay = m_relays.rbegin(); relay != m_relays.rend(); ++relay)
        if ((*relay)->sessionKey() == sessionKey)
            return *relay;
    return nullptr;
}

int StreamProxyManager::runningStreams()
{
    PScopedLock lock(m_relayLock);
    int running = 0;
    for (const std::shared_ptr<StreamProxy>& relay : m_relays)
        running += relay->started() ? 1 : 0;
    return running;
}

void StreamProxyManager::setDirectSetup(std::function<void()> start)
{
    PScopedLock lock(m_lock);
    startDirectSetup = std::move(start);
}

void StreamProxyManager::restartDirectSetup()
{
    PScopedLock lock(m_lock);
    // Before the listener exists nothing can open the ports: a request that
    // early must not count as the set-up, or none would ever run. The
    // start-up runs it once the listener is there, and the route check waits.
    if (!startDirectSetup)
        return;
    // A direct thread ended by a stop (a suspend, a new public address) is started again too.
    if (!directSetupChanged.exchange(false) && m_directSetupRan && !stopDirect)
        return;
    m_directSetupRan = true;
    m_httpReachable = m_rtspReachable = -1;
    startDirectSetup();
}

int StreamProxyManager::checkConnections(bool stopAfterDirect, bool serverOnly)
{
    if (!serverOnly) {
        restartDirectSetup();
        if (stopAfterDirect)
            return 0;
    }
    return ensureServerConnection();
}

bool StreamProxyManager::isHttpPortReachable()
{
    const uint16_t port = mmsPort;
    {
        PScopedLock lock(m_lock);
        if (m_httpReachable >= 0)
            return m_httpReachable == 1;
    }
    logInfo(L"Check HTTP Port %d Reachability", static_cast<int>(port));
    const bool reachable = portReachable && portReachable(port);
    PScopedLock lock(m_lock);
    m_httpReachable = reachable ? 1 : 0;
    return reachable;
}

bool StreamProxyManager::isRtspPortReachable()
{
    const uint16_t port = rtspPort;
    if (port == mmsPort)
        return isHttpPortReachable();
    {
        PScopedLock lock(m_lock);
        if (m_rtspReachable >= 0)
            return m_rtspReachable == 1;
    }
    logInfo(L"Check RTSP Port %d Reachability", static_cast<int>(port));
    const bool reachable = portReachable && portReachable(port);
    PScopedLock lock(m_lock);
    m_rtspReachable = reachable ? 1 : 0;
    return reachable;
}

void StreamProxyManager::forgetReachability()
{
    PScopedLock lock(m_lock);
    m_httpReachable = m_rtspReachable = -1;
}

int StreamProxyManager::FindStreamId(const std::wstring& url, int32_t& streamId)
{
    streamId = 0;
    const std::size_t scheme = url.find(L"://");
    std::wstring rest = scheme == std::wstring::npos ? url : url.substr(scheme + 3);
    // Host, then the session key: the profile id follows.
    std::size_t slash = rest.find(L'/');
    if (slash != std::wstring::npos)
        slash = rest.find(L'/', slash + 1);
    const std::size_t idEnd = slash == std::wstring::npos ? slash : rest.find(L'/', slash + 1);
    const std::wstring idText =
        slash == std::wstring::npos || idEnd == std::wstring::npos ? std::wstring() : rest.substr(slash + 1, idEnd - slash - 1);
    wchar_t* end = nullptr;
    const long profileId = idText.empty() ? 0 : std::wcstol(idText.c_str(), &end, 10);
    if (idText.empty() || *end != L'\0' || profileId <= 0 || profileId > INT32_MAX) {
        logWarn(L"Invalid URL %.1024ls, no profileInfo found", url.c_str());
        return 404;
    }
    const std::shared_ptr<ProfileInfo> session = ProfileInfo::findProfileInfoById(static_cast<int32_t>(profileId));
    if (!session) {
        logError(L"Invalid profile ID %d", static_cast<int>(profileId));
        return 404;
    }
    const std::size_t componentEnd = rest.find(L'/', idEnd + 1);
    const std::wstring component = rest.substr(idEnd + 1, componentEnd == std::wstring::npos ? std::wstring::npos
                                                                                             : componentEnd - idEnd - 1);
    // A player's own connection and a relay launched ahead of its player
    // both count: each knows the session and medium of its stream.
    const std::wstring medium = session->mediumOfToken(component);
    PScopedLock lock(m_relayLock);
    for (const std::shared_ptr<StreamProxy>& relay : m_relays)
        if (!medium.empty() && relay->playsMediumOf(session->sessionKey(), medium) && relay->streamId() > streamId)
            streamId = relay->streamId();
    return streamId != 0 ? 0 : 404;
}

void StreamProxyManager::setNextUdpPort(uint16_t port)
{
    PScopedLock lock(m_udpLock);
    m_nextUdpPort = port;
}

bool StreamProxyManager::openEncoderUdpSockets(uint16_t& firstPort, int sockets[4])
{
    PScopedLock lock(m_udpLock);
    // One whole turn of the counter at most: with every port taken the
    // search ends instead of going round for ever.
    const int ranges = (kUdpPortWrap - kFirstUdpPort) / 4 + 1;
    for (int range = 0; range < ranges; ++range) {
        const uint16_t start = m_nextUdpPort;
        int opened[4] = {-1, -1, -1, -1};
        int error = 0;
        uint16_t failedPort = 0;
        for (int i = 0; i < 4 && error == 0; ++i) {
            const uint16_t port = m_nextUdpPort++;
            opened[i] = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
            if (opened[i] < 0) {
                logError(L"\n Socket for data msgs cannot be created\n");
                error = kiv::platform::lastWinsockError();
                failedPort = port;
                break;
            }
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_ANY);
            address.sin_port = htons(port);
            if (::bind(opened[i], reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                error = kiv::platform::lastWinsockError();
                failedPort = port;
            } else {
                logDebug(L"Bind data msg socket %d:%d", opened[i], static_cast<int>(port));
            }
        }
        if (m_nextUdpPort >= kUdpPortWrap || m_nextUdpPort < kFirstUdpPort)
            m_nextUdpPort = kFirstUdpPort;
        if (error == 0) {
            firstPort = start;
            for (int i = 0; i < 4; ++i)
                sockets[i] = opened[i];
            return true;
        }
        for (int descriptor : opened)
            if (descriptor >= 0)
                ::close(descriptor);
        logDebug(L"UDP port %d bind error, trying the next range: %ls", static_cast<int>(failedPort),
                 GetSocketErrorText(error).c_str());
        if (error != kiv::platform::kWsaEADDRINUSE && error != kiv::platform::kWsaEACCES) {
            logError(L"Unrecoverable bind error %d:%ls, exit thread", error, GetSocketErrorText(error).c_str());
            return false;
        }
    }
    return false;
}

} // namespace kiv::streamerproxy
