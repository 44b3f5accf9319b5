#include "kiv/vekclient/ServiceLink.h"

#include "kiv/vekclient/CHPTimer.h"
#include "kiv/vekclient/CSpeedTestServerRequest.h"
#include "kiv/vekclient/CVekServerRequest.h"
#include "kiv/vekclient/LinkPackets.h"
#include "kiv/vekclient/Sha1Hex.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/module/CPlainSocket.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/IpHelper.h"
#include "kiv/platform/Power.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/Tick.h"
#include "kiv/streamerproxy/NamedThreads.h"
#include "kiv/system/SystemInfo.h"
#include "kiv/vek/NetAddress.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekSatellite.h"

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

using kiv::platform::utf8ToWide;
using kiv::platform::wideToUtf8;

namespace kiv::vekclient {

namespace {

const wchar_t* kConfigKey = L"Software\\Dorvane\\Kiv\\Config";
constexpr int kDefaultServerPort = 85;
constexpr int kDefaultProxyPort = 86;
/// How often a link without a server looks at the setting again where no
/// write to the settings store can tell it (its proxies are asked, or the
/// store cannot be watched).
constexpr int kServerRecheckMs = 2000;
/// How often a PC without a route to the Internet looks for one again.
constexpr int kRouteRecheckMs = 1000;

int64_t nowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

/// Whether the PC has a route to the Internet: an interface for "0.0.0.0".
/// On Linux a route look-up for 0.0.0.0 always finds the loopback
/// interface, so the default route stands for it.
bool hasInternetRoute()
{
    std::string name;
    return kiv::platform::defaultRouteInterface(name) == 0 && !name.empty();
}

/// What the link thread takes over: the account's UTF-8 login and password.
struct LinkRecord {
    ServiceLink* link;
    std::string login;
    std::string password;
};

PMutex g_recordsLock;
std::map<int32_t, std::unique_ptr<LinkRecord>> g_records;
int32_t g_nextRecord = 1;

int listeningThreadEntry(int32_t value)
{
    std::unique_ptr<LinkRecord> record;
    {
        PScopedLock guard(g_recordsLock);
        auto found = g_records.find(value);
        if (found == g_records.end())
            return 1;
        record = std::move(found->second);
        g_records.erase(found);
    }
    std::wstring login = utf8ToWide(record->login);
    std::wstring password = utf8ToWide(record->password);
    wipeSecret(record->password);
    record->link->listeningThread(std::move(login), std::move(password));
    return 0;
}

/// "host:port" into its parts; without a colon the default port.
void splitAddress(const std::wstring& address, std::string& host, int& port, int defaultPort)
{
    const auto colon = address.find(L':');
    host = wideToUtf8(address.substr(0, colon));
    port = defaultPort;
    if (colon != std::wstring::npos)
        port = static_cast<int>(std::wcstol(address.c_str() + colon + 1, nullptr, 10));
}

/// The first IPv4 address of host:port, or false.
bool resolve(const std::string& host, int port, sockaddr_in& address)
{
    if (host.empty())
        return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    char service[8];
    std::snprintf(service, sizeof service, "%hu", static_cast<unsigned short>(port));
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), service, &hints, &found) != 0 || !found)
        return false;
    std::memcpy(&address, found->ai_addr, sizeof address);
    freeaddrinfo(found);
    return true;
}

std::wstring dotted(const sockaddr_in& address)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return utf8ToWide(text);
}

void setTimeoutsMs(int fd, int ms)
{
    setSendTimeoutMs(fd, ms);
    setReceiveTimeoutMs(fd, ms);
}

enum class ConnectFailure { None, Socket, Select, Timeout, Error };

/// A TCP connection within waitMs, blocking again afterwards; -1 with why.
int connectAddress(const sockaddr_in& address, int timeoutsMs, int waitMs, ConnectFailure& failure)
{
    failure = ConnectFailure::None;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        failure = ConnectFailure::Socket;
        return -1;
    }
    setTimeoutsMs(fd, timeoutsMs);
    const int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        rc = ::poll(&p, 1, waitMs);
        if (rc < 0) {
            failure = ConnectFailure::Select;
        } else if (rc == 0) {
            failure = ConnectFailure::Timeout;
        } else {
            int error = 0;
            socklen_t length = sizeof error;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error != 0)
                failure = ConnectFailure::Error;
        }
    } else if (rc != 0) {
        failure = ConnectFailure::Error;
    }
    if (failure != ConnectFailure::None) {
        ::close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

/// Waits up to ms for input on the socket (or input its SSL layer holds):
/// 1 readable, 0 nothing, -1 error.
int waitReadable(CMySocket& socket, int ms)
{
    if (socket.isSSL() && socket.pendingInput() > 0)
        return 1;
    pollfd p{socket.descriptor(), POLLIN, 0};
    const int rc = ::poll(&p, 1, ms);
    if (rc < 0)
        return errno == EINTR ? 0 : -1;
    return rc > 0 ? 1 : 0;
}

} // namespace

LinkSettings LinkSettings::fromRegistry()
{
    auto registry = CRegistry::getInstance();
    LinkSettings settings;
    DWORD noProxy = 0;
    settings.noProxy = registry->getDWORD(ServiceLink::kKey, L"noproxy", noProxy) && noProxy == 1;
    registry->getString(ServiceLink::kKey, L"proxy", settings.proxyAddress);
    registry->getString(ServiceLink::kKey, L"proxy2", settings.proxy2Address);
    registry->getString(L"Software\\Dorvane\\Kiv", L"Version", settings.version);
    registry->getString(L"Software\\Dorvane\\Kiv", L"InstallName", settings.installName);
    return settings;
}

struct ServiceLink::PasswordCheck {
    std::wstring login;
    /// The link the check's authentication went out on; null: the check's own link of login.
    CMySocket* socket{nullptr};
    std::atomic<int> result{2};
};

ServiceLink::ServiceLink(VekSatellite* satellite, LinkSettings settings)
    : m_satellite(satellite), m_settings(std::move(settings)), m_allowList(RelayAllowList::fromRegistry()),
      m_generator(static_cast<uint32_t>(std::time(nullptr)))
{
    DWORD last = 0;
    if (CRegistry::getInstance()->getDWORD(kKey, L"LastRequestTime", last))
        lastRequestTime = static_cast<int32_t>(last);
    else
        lastRequestTime = nowSeconds();
}

ServiceLink::~ServiceLink()
{
    setExiting(true);
    kiv::streamerproxy::joinRegisteredThreads();
    // After the link threads: none of them can start a request any more.
    m_requestWorkers.stop();
    PScopedLock guard(m_sessionsLock);
    for (auto& entry : m_savedSessions)
        if (entry.second)
            SSL_SESSION_free(entry.second);
    m_savedSessions.clear();
}

// --- tables ------------------------------------------------------------------

bool ServiceLink::isStopped(const std::wstring& login)
{
    PScopedLock guard(m_stopLock);
    auto found = m_stopFlags.find(login);
    return found != m_stopFlags.end() && found->second;
}

void ServiceLink::stopUserLink(const std::wstring& login)
{
    {
        PScopedLock guard(m_stopLock);
        m_stopFlags[login] = true;
    }
    wakeWaitingLinks();
}

void ServiceLink::setExiting(bool value)
{
    exiting = value;
    wakeWaitingLinks();
}

void ServiceLink::wakeWaitingLinks()
{
    // Taken after the flag changed: a link that has just found the flags
    // clear is then inside its wait and gets the notification.
    { std::lock_guard<std::mutex> lock(m_waitLock); }
    m_waitWake.notify_all();
}

bool ServiceLink::waitUnlessEnded(const std::wstring& login, int64_t ms)
{
    std::unique_lock<std::mutex> lock(m_waitLock);
    return m_waitWake.wait_for(lock, std::chrono::milliseconds(std::max<int64_t>(0, ms)),
                               [&] { return exiting || isStopped(login); });
}

int ServiceLink::retrySeconds(const std::wstring& login)
{
    PScopedLock guard(m_retryLock);
    auto found = m_retrySeconds.find(login);
    return found == m_retrySeconds.end() ? 0 : found->second;
}

void ServiceLink::setRetrySeconds(const std::wstring& login, int seconds)
{
    PScopedLock guard(m_retryLock);
    m_retrySeconds[login] = seconds;
}

std::size_t ServiceLink::liveLinkCount()
{
    PScopedLock guard(m_liveLinksLock);
    return m_liveLinks.size();
}

bool ServiceLink::isDenied(const std::wstring& login)
{
    PScopedLock guard(m_deniedLock);
    return m_deniedAccounts.count(login) > 0;
}

void ServiceLink::setPendingPassword(const std::wstring& login, const std::wstring& password)
{
    PScopedLock guard(m_pendingLock);
    wipeSecret(m_pendingPasswords[login]);
    m_pendingPasswords[login] = password;
}

bool ServiceLink::hasAccountLink(const std::wstring& login)
{
    PScopedLock guard(m_accountLinksLock);
    return m_accountLinks.count(login) > 0;
}

void ServiceLink::removeUser(const std::wstring& login)
{
    {
        PScopedLock guard(m_accountLinksLock);
        for (const auto& entry : m_accountLinks)
            if (entry.first != login && entry.second) {
                logInfo(L"Setting stream user to %.256ls", entry.first.c_str());
                break;
            }
    }
    bool noneDenied;
    {
        PScopedLock guard(m_deniedLock);
        m_deniedAccounts.erase(login);
        noneDenied = m_deniedAccounts.empty();
    }
    if (noneDenied)
        setTrayStatus(0, login);
    stopUserLink(login);
}

void ServiceLink::setAllowList(const RelayAllowList& list)
{
    PScopedLock guard(m_allowLock);
    m_allowList = list;
}

SSL_SESSION* ServiceLink::takeSavedSession(const std::wstring& login)
{
    PScopedLock guard(m_sessionsLock);
    auto found = m_savedSessions.find(login);
    return found == m_savedSessions.end() ? nullptr : found->second;
}

void ServiceLink::storeSession(const std::wstring& login, SSL_SESSION* session)
{
    PScopedLock guard(m_sessionsLock);
    SSL_SESSION*& slot = m_savedSessions[login];
    if (slot && slot != session)
        SSL_SESSION_free(slot);
    slot = session;
}

uint32_t ServiceLink::draw()
{
    PScopedLock guard(m_generatorLock);
    return m_generator();
}

// --- bus calls ---------------------------------------------------------------

void ServiceLink::notify(const wchar_t* destination, const wchar_t* service, const VARIANT& parameters)
{
    if (!m_satellite)
        return;
    HeldVariant out;
    HeldVariant codes;
    m_satellite->Request(destination, service, parameters, &out.v, VEK_ASYNCHRONOUS, &codes.v);
}

void ServiceLink::setTrayStatus(int code, const std::wstring& account)
{
    HeldVariant parameters;
    VUtil::CreateArray(parameters.v, VT_VARIANT, 2);
    VUtil::PutElement_long(parameters.v, 0, code);
    VUtil::PutElement_wstring(parameters.v, 1, account);
    notify(L"Any", L"SetKivStatus", parameters.v);
}

// --- starting links ------------------------------------------------------------

bool ServiceLink::startUserLink(const std::wstring& login, const std::wstring& password)
{
    {
        PScopedLock guard(m_stopLock);
        m_stopFlags[login] = false;
    }
    if (exiting)
        return false;
    auto record = std::make_unique<LinkRecord>();
    record->link = this;
    record->login = wideToUtf8(login);
    record->password = wideToUtf8(password);
    int32_t id;
    {
        PScopedLock guard(g_recordsLock);
        id = g_nextRecord++;
        g_records[id] = std::move(record);
    }
    kiv::streamerproxy::reapFinishedThreads();
    if (kiv::streamerproxy::startNamedThread(&listeningThreadEntry, id, "listeningThread"))
        return true;
    PScopedLock guard(g_recordsLock);
    auto found = g_records.find(id);
    if (found != g_records.end()) {
        wipeSecret(found->second->password);
        g_records.erase(found);
    }
    return false;
}

void ServiceLink::sendStandby()
{
    PScopedLock guard(m_liveLinksLock);
    int index = 0;
    for (CMySocket* socket : m_liveLinks) {
        PScopedLock writeGuard(socket->writeLock);
        if (writeBarePacket(*socket, kPacketStandby))
            socket->flush();
        logInfo(L"Standby packet sent for user %d", index++);
    }
}

// --- the link thread -----------------------------------------------------------

void ServiceLink::listeningThread(std::wstring login, std::wstring password)
{
    auto registry = CRegistry::getInstance();
    bool first = true;
    bool saidNoServer = false;
    while (!isStopped(login)) {
        {
            PScopedLock guard(m_pendingLock);
            auto found = m_pendingPasswords.find(login);
            if (found != m_pendingPasswords.end()) {
                if (!found->second.empty()) {
                    wipeSecret(password);
                    password = found->second;
                }
                wipeSecret(found->second);
                m_pendingPasswords.erase(found);
            }
        }
        const int reconnecting = (first || reconnectNow) ? 0 : 1;
        first = false;
        const uint64_t writesSeen = settingsWritesSeen();
        std::wstring address;
        if (m_settings.noProxy || reconnectNow)
            reconnectNow = false;
        else
            address = queryProxies(login);
        if (address.empty())
            registry->getString(kKey, L"server", address);
        else
            registry->setString(kKey, L"server", address);
        if (exiting)
            break;
        if (address.empty()) {
            // No server is set (a first start): nothing to connect to, so no
            // attempt and no retry is logged; the link waits for the setting.
            if (m_settings.passwordCheckMode) {
                if (!saidNoServer)
                    logInfo(L"%.256ls - no service server is set: the link waits until one is", login.c_str());
                loginResult = 2;
                stopUserLink(login);
                break;
            }
            if (!saidNoServer) {
                logInfo(L"%.256ls - no service server is set: the link waits until one is", login.c_str());
                // The system runs with no link to make: nothing for the tray
                // to warn about, and the setup wizard, which waits for the
                // started status, goes on.
                setTrayStatus(0, login);
                saidNoServer = true;
            }
            waitForServerSetting(login, writesSeen);
            continue;
        }
        saidNoServer = false;
        std::string host;
        int port;
        splitAddress(address, host, port, kDefaultServerPort);
        logInfo(L"%.256ls - connecting to the service at %.256ls", login.c_str(), address.c_str());
        std::unique_ptr<CSSLSocket> socket = connectToServer(utf8ToWide(host), login, port);
        loginResult = 2;
        if (socket && socket->descriptor() >= 0) {
            if (authenticate(*socket, login, password, true, reconnecting) != 0)
                logWarn(L"Authentication failed");
            else
                runLink(*socket, login);
        }
        if (!exiting && !isStopped(login)) {
            if (trayStatus != 0)
                setTrayStatus(trayStatus, login);
            else if (m_satellite && retrySeconds(login) > 30)
                setTrayStatus(4, login);
        }
        waitBeforeReconnect(login);
        if (m_settings.passwordCheckMode)
            stopUserLink(login);
        if (socket) {
            linkEnded(socket.get(), login);
            socket.reset();
        }
        if (exiting)
            break;
    }
    wipeSecret(password);
    registry->setDWORD(kKey, L"LastRequestTime", static_cast<DWORD>(lastRequestTime.load() & 0xFFFFFFFF));
    logDebug(L"%.256ls - listeningThread shut down", login.c_str());
    if (m_settings.passwordCheckMode) {
        logInfo(L"Login checked: %d", loginResult.load());
        registry->setDWORD(kKey, L"ValidLogin", static_cast<DWORD>(loginResult.load()));
        if (passwordCheckFinished)
            passwordCheckFinished();
    }
}

void ServiceLink::linkEnded(CMySocket* socket, const std::wstring& login)
{
    {
        PScopedLock guard(m_accountLinksLock);
        auto found = m_accountLinks.find(login);
        if (found != m_accountLinks.end() && found->second == socket)
            m_accountLinks.erase(found);
    }
    {
        PScopedLock guard(m_liveLinksLock);
        m_liveLinks.remove(socket);
    }
    IServerRequest::detachSocket(socket);
}

std::wstring ServiceLink::queryProxies(const std::wstring& login)
{
    std::wstring address = queryProxy(m_settings.proxyAddress, login);
    if (address.empty() && !exiting)
        address = queryProxy(m_settings.proxy2Address, login);
    return address;
}

std::wstring ServiceLink::queryProxy(const std::wstring& setting, const std::wstring& login)
{
    // No built-in dispatch host: nothing leaves the machine until one is set.
    if (setting.empty())
        return L"";
    std::string host;
    int port;
    splitAddress(setting, host, port, kDefaultProxyPort);
    sockaddr_in address{};
    if (!resolve(host, port, address)) {
        logWarn(L"%.256ls - Failed to resolve hostname %.256ls:%d", login.c_str(), utf8ToWide(host).c_str(), port);
        return L"";
    }
    ConnectFailure failure;
    const int fd = connectAddress(address, 3000, 4000, failure);
    if (fd < 0) {
        const wchar_t* why = failure == ConnectFailure::Select    ? L"select error"
                             : failure == ConnectFailure::Timeout ? L"timeout"
                                                                  : L"error";
        logWarn(L"%.256ls - Failed to connect to %.256ls:%d (%ls)", login.c_str(), utf8ToWide(host).c_str(), port,
                why);
        return L"";
    }
    logInfo(L"%.256ls - connected to Proxy %.256ls:%d", login.c_str(), dotted(address).c_str(), port);
    auto socket = CPlainSocket::create(fd);
    if (!socket)
        return L"";
    if (!writeDispatchRequest(*socket, wideToUtf8(login), wideToUtf8(m_settings.version),
                              wideToUtf8(m_settings.installName)) ||
        socket->flush() < 0)
        return L"";
    DispatchAnswer answer;
    if (!readDispatchAnswer(*socket, answer)) {
        logWarn(L"could not unmarshal packetType");
        return L"";
    }
    switch (answer.type) {
    case kDispatchUpdate:
        if (outdatedReceived)
            outdatedReceived(answer.latestVersion, "");
        [[fallthrough]];
    case kDispatchServer:
    case kDispatchServerShort: {
        wchar_t text[300];
        std::swprintf(text, 300, L"%.256ls:%d", utf8ToWide(answer.host).c_str(), answer.port);
        return text;
    }
    case kDispatchTooOld:
        if (outdatedReceived)
            outdatedReceived(answer.latestVersion, answer.minimumVersion);
        setExiting(true);
        return L"";
    default:
        return L"";
    }
}

std::unique_ptr<CSSLSocket> ServiceLink::connectToServer(const std::wstring& host, const std::wstring& login,
                                                         int port)
{
    const std::string name = wideToUtf8(host);
    sockaddr_in address{};
    if (!resolve(name, port, address)) {
        logWarn(L"%.256ls - failed to resolve hostname %.256ls:%d, could not resolve hostname", login.c_str(),
                host.c_str(), port);
        return nullptr;
    }
    ConnectFailure failure;
    const int fd = connectAddress(address, 10000, 10000 / 1000 * 1000 + 1000, failure);
    if (fd < 0) {
        logWarn(L"%.256ls - timeout on connect to %.256ls:%d", login.c_str(), dotted(address).c_str(), port);
        return nullptr;
    }
    SetSocketSendTimeout(fd, 20);
    SetSocketReceiveTimeout(fd, 20);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    logInfo(L"%.256ls - connected to %.256ls:%d", login.c_str(), dotted(address).c_str(), port);
    std::unique_ptr<CSSLSocket> socket = CSSLSocket::create(fd, 0);
    if (!socket) {
        logError(L"%.256ls - Failed to create SSL socket object", login.c_str());
        return nullptr;
    }
    socket->setVerifyHost(name);
    SSL_SESSION* saved = takeSavedSession(login);
    if (!socket->startSSL(saved)) {
        // A certificate refused in the handshake shows in the tray as at the check.
        const long verify = socket->lastVerifyResult();
        if (verify == X509_V_ERR_CERT_NOT_YET_VALID || verify == X509_V_ERR_CERT_HAS_EXPIRED)
            setTrayStatus(static_cast<int>(verify), login);
        logWarn(L"%.256ls - Failed to connect in SSL to %.256ls:%d", login.c_str(), host.c_str(), port);
        return nullptr;
    }
    if (saved && socket->sessionReused(saved)) {
        logDebug(L"%.256ls - Previous SSL session reused", login.c_str());
    } else {
        if (saved) { // sessionReused freed it
            PScopedLock guard(m_sessionsLock);
            m_savedSessions[login] = nullptr;
        }
        logDebug(L"%.256ls - New SSL session established", login.c_str());
        storeSession(login, socket->getSession());
    }
    const int certificate = socket->verifyServerCertificate();
    if (certificate != 0) {
        if (certificate == 9 || certificate == 10)
            setTrayStatus(certificate, login);
        logDebug(L"%.256ls - Failed to certify server SSL certificate (error %d)", login.c_str(), certificate);
        return nullptr;
    }
    return socket;
}

int ServiceLink::authenticate(CMySocket& socket, const std::wstring& login, const std::wstring& password, bool full,
                              int reconnecting)
{
    logDebug(L"%.256ls - Authenticate user", login.c_str());
    if (login.empty() || password.empty())
        return 1;
    std::string secret = wideToUtf8(password);
    bool written;
    {
        PScopedLock guard(socket.writeLock);
        if (full) {
            FullAuthentication packet;
            packet.login = wideToUtf8(login);
            packet.password = secret;
            packet.reconnecting = reconnecting;
            packet.installName = wideToUtf8(m_settings.installName);
            packet.version = wideToUtf8(m_settings.version);
            packet.systemSummary = wideToUtf8(kiv::system::buildSystemSummary());
            std::wstring mac = GetLocalMacAddress();
            mac.erase(std::remove(mac.begin(), mac.end(), L':'), mac.end());
            packet.hardwareAddress = mac.empty() ? "000000000000" : wideToUtf8(mac);
            DWORD speed = 0;
            CRegistry::getInstance()->getDWORD(kKey, L"Speed", speed);
            packet.uploadSpeed = static_cast<int32_t>(speed);
            written = writeFullAuthentication(socket, packet);
            wipeSecret(packet.password);
        } else {
            written = writeShortAuthentication(socket, wideToUtf8(login), secret);
        }
        written = socket.flush() >= 0 && written;
    }
    wipeSecret(secret);
    return written ? 0 : 1;
}

void ServiceLink::runLink(CMySocket& socket, const std::wstring& login)
{
    kiv::platform::blockStandby();
    LinkContext link;
    link.login = login;
    int idleMs = 0;
    auto lastFigure = std::chrono::steady_clock::now();
    while (!exiting) {
        if (isStopped(login))
            break;
        const auto now = std::chrono::steady_clock::now();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - lastFigure).count();
        if (seconds >= 10) {
            const int64_t bps = static_cast<int64_t>(socket.takeByteCount()) * 8 / seconds;
            if (bps > 4)
                logInfo(L"%ls: Average VekRequest upload speed: %dbps", login.c_str(), static_cast<int>(bps));
            lastFigure = now;
        }
        const int ready = waitReadable(socket, 50);
        if (ready < 0) {
            logError(L"error on select: 0x%lx", -1L);
            break;
        }
        if (ready > 0) {
            if (!onDataReady(socket, link)) {
                logInfo(L"%.256ls - closing connection", login.c_str());
                break;
            }
            idleMs = 0;
            continue;
        }
        idleMs += 50;
        if (idleMs >= m_settings.pingTimeoutMs) {
            logWarn(L"%.256ls - ping timeout", login.c_str());
            break;
        }
        if (idleMs == m_settings.pingAfterMs) {
            if (!sendPing(socket)) {
                logWarn(L"%.256ls - sending ping failed", login.c_str());
                break;
            }
            if (!link.idleReleased) {
                kiv::platform::allowStandby();
                link.idleReleased = true;
            }
        }
    }
    if (!link.idleReleased)
        kiv::platform::allowStandby();
}

// --- back-off ------------------------------------------------------------------

int64_t ServiceLink::nextReconnectWaitMs(const std::wstring& login, double r)
{
    PScopedLock guard(m_retryLock);
    int& stored = m_retrySeconds[login];
    const int64_t base = stored < 1 ? 1 : stored;
    stored = static_cast<int>(base);
    const int64_t inactivity = nowSeconds() - lastRequestTime;
    int64_t wait;
    int64_t cap;
    if (inactivity <= 10800) {
        logInfo(L"%.256ls - Kiv has been active within the last 3 hours", login.c_str());
        wait = base > 1 ? base * 1000 + static_cast<int64_t>(r * 30000) : static_cast<int64_t>(r * 1000);
        cap = 300;
    } else if (inactivity <= 129600) {
        logInfo(L"%.256ls - Kiv has been inactive for more than 3 hours", login.c_str());
        wait = base * 1000 + static_cast<int64_t>(r * 60000) + 20000;
        cap = 600;
    } else if (inactivity <= 691200) {
        logInfo(L"%.256ls - Kiv has been inactive for more than a day and a half", login.c_str());
        wait = base * 1000 + static_cast<int64_t>(r * 80000) + 40000;
        cap = 1200;
    } else {
        logInfo(L"%.256ls - Kiv has been inactive for more than 8 days", login.c_str());
        wait = base * 1000 + static_cast<int64_t>(r * 120000) + 60000;
        cap = 1200;
    }
    stored = static_cast<int>(std::min(2 * base, cap));
    return wait;
}

uint64_t ServiceLink::settingsWritesSeen()
{
    std::call_once(m_settingsWatchStarted, [this] {
        m_settingsWatch = std::make_unique<kiv::platform::RegistryChangeWatch>([this] {
            {
                std::lock_guard<std::mutex> lock(m_waitLock);
                ++m_settingsWrites;
            }
            m_waitWake.notify_all();
        });
    });
    std::lock_guard<std::mutex> lock(m_waitLock);
    return m_settingsWrites;
}

void ServiceLink::waitForServerSetting(const std::wstring& login, uint64_t writesSeen)
{
    const bool asksProxies =
        !m_settings.noProxy && (!m_settings.proxyAddress.empty() || !m_settings.proxy2Address.empty());
    if (asksProxies || !m_settingsWatch || !m_settingsWatch->watching()) {
        waitUnlessEnded(login, kServerRecheckMs);
        return;
    }
    std::unique_lock<std::mutex> lock(m_waitLock);
    m_waitWake.wait(lock, [&] { return exiting || isStopped(login) || m_settingsWrites != writesSeen; });
}

void ServiceLink::waitBeforeReconnect(const std::wstring& login)
{
    if (reconnectNow || m_settings.passwordCheckMode || exiting || isStopped(login))
        return;
    if (!hasInternetRoute()) {
        logInfo(L"%ls - lost Internet connectivity", login.c_str());
        setTrayStatus(6, login);
        while (!hasInternetRoute()) {
            if (waitUnlessEnded(login, kRouteRecheckMs))
                return;
        }
        logInfo(L"%ls - Internet is back up", login.c_str());
        setTrayStatus(0, login);
        return;
    }
    const double r = static_cast<double>(draw()) / 4294967295.0;
    const int64_t wait = nextReconnectWaitMs(login, r);
    if (wait < 60000)
        logInfo(L"%.256ls - retrying to connect in %.3fs...", login.c_str(), wait / 1000.0);
    else
        logInfo(L"%.256ls - retrying to connect in %.3fs (%dmin %ds)...", login.c_str(), wait / 1000.0,
                static_cast<int>(wait / 60000), static_cast<int>(wait / 1000 % 60));
    waitUnlessEnded(login, wait);
}

// --- account check -------------------------------------------------------------

void ServiceLink::settleChecks(CMySocket* socket, const std::wstring& login, int result)
{
    PScopedLock guard(m_checksLock);
    for (auto& check : m_checks)
        if (check->socket ? check->socket == socket : check->login == login)
            check->result = result;
}

int ServiceLink::pollCheck(const std::shared_ptr<PasswordCheck>& check)
{
    for (int i = 0; i < 1001 && check->result == 2; ++i)
        sleepMs(10);
    return check->result;
}

int ServiceLink::checkLoginPassword(const std::wstring& login, const std::wstring& password)
{
    std::wstring digest = sha1Hex(password);
    std::size_t live = liveLinkCount();
    if (live == 0 || (loginResult == 1 && isDenied(login))) {
        stopUserLink(login);
        sleepMs(1000);
    }
    loginResult = 2;
    auto check = std::make_shared<PasswordCheck>();
    check->login = login;
    auto forget = [this, &check]() {
        PScopedLock guard(m_checksLock);
        m_checks.erase(std::remove(m_checks.begin(), m_checks.end(), check), m_checks.end());
    };
    int result;
    CMySocket* first = nullptr;
    if (live > 0) {
        PScopedLock guard(m_liveLinksLock);
        if (!m_liveLinks.empty())
            first = m_liveLinks.front();
    }
    if (first) {
        {
            PScopedLock guard(m_checksLock);
            check->socket = first;
            m_checks.push_back(check);
        }
        bool sent;
        {
            // The first live link stays open while the lock of the list is held.
            PScopedLock guard(m_liveLinksLock);
            const bool stillLive = std::find(m_liveLinks.begin(), m_liveLinks.end(), first) != m_liveLinks.end();
            sent = stillLive && authenticate(*first, login, digest, false, 0) == 0;
        }
        if (!sent) {
            forget();
            wipeSecret(digest);
            logWarn(L"authentication failed (could not send auth info)");
            return 2;
        }
        logDebug(L"Check new login/password");
        result = pollCheck(check);
        if (result == 5)
            result = 2;
        if (result == 0 && liveLinkCount() < 3) {
            {
                PScopedLock guard(m_checksLock);
                check->socket = nullptr;
                check->result = 2;
            }
            startUserLink(login, digest);
            loginResult = 2;
            result = pollCheck(check);
        }
    } else {
        logDebug(L"No sockets usable for authentication, opening a new one");
        {
            PScopedLock guard(m_checksLock);
            m_checks.push_back(check);
        }
        startUserLink(login, digest);
        result = pollCheck(check);
    }
    forget();
    wipeSecret(digest);
    return result;
}

// --- packets -------------------------------------------------------------------

bool ServiceLink::sendPong(CMySocket& socket)
{
    PScopedLock guard(socket.writeLock);
    return writeBarePacket(socket, kPacketPong) && socket.flush() >= 0;
}

bool ServiceLink::sendPing(CMySocket& socket)
{
    PScopedLock guard(socket.writeLock);
    return writeBarePacket(socket, kPacketPing) && socket.flush() >= 0;
}

bool ServiceLink::sendErrorAnswer(CMySocket& socket, int32_t requestId, int32_t result)
{
    PScopedLock guard(socket.writeLock);
    return writeAnswer(socket, requestId, result, nullptr) && socket.flush() >= 0;
}

void ServiceLink::sendUploadSpeed(int32_t kbps)
{
    PScopedLock guard(m_liveLinksLock);
    for (CMySocket* socket : m_liveLinks) {
        PScopedLock writeGuard(socket->writeLock);
        if (writeUploadSpeed(*socket, kbps))
            socket->flush();
    }
}

void ServiceLink::linkAccepted(CMySocket& socket, const std::wstring& login)
{
    trayStatus = 0;
    // Under TLS 1.3 the session that can be resumed arrives after the
    // handshake, before the first packet read: keep that one.
    if (socket.isSSL())
        if (SSL_SESSION* session = socket.getSession())
            storeSession(login, session);
    {
        PScopedLock guard(m_accountLinksLock);
        m_accountLinks[login] = &socket;
    }
    {
        PScopedLock guard(m_deniedLock);
        m_deniedAccounts.erase(login);
    }
    {
        PScopedLock guard(m_liveLinksLock);
        if (std::find(m_liveLinks.begin(), m_liveLinks.end(), &socket) == m_liveLinks.end())
            m_liveLinks.push_back(&socket);
    }
    setRetrySeconds(login, 1);
}

bool ServiceLink::handleStatus(CMySocket& socket, LinkContext& link, int32_t status)
{
    const std::wstring& login = link.login;
    BusReadLimits limits;
    limits.budget = 0x100000;
    bool keep = true;
    int settled = -1;
    int tray = -1;
    bool accepted = false;
    switch (status) {
    case 0:
        logDebug(L"%.256ls - Status OK", login.c_str());
        accepted = true;
        loginResult = 0;
        settled = 0;
        tray = 0;
        link.authenticated = true;
        break;
    case 3:
        logInfo(L"%.256ls - user was already connected, Status OK", login.c_str());
        loginResult = 3;
        accepted = true;
        settled = 3;
        tray = 0;
        link.authenticated = true;
        break;
    case 6:
        logInfo(L"%.256ls - user already connected, we are being kicked", login.c_str());
        loginResult = 3;
        trayStatus = 3;
        settled = 3;
        tray = 3;
        break;
    case 1: {
        std::string message;
        if (!readCString(socket, message, limits)) {
            logWarn(L"%.256ls - onDataReady - unmarshal error of status bad password: invalid socket %d",
                    login.c_str(), socket.descriptor());
            return false;
        }
        logWarn(L"%.256ls - status error from server: %.1024ls", login.c_str(), utf8ToWide(message).c_str());
        loginResult = 1;
        settled = 1;
        break;
    }
    case 2: {
        std::string message;
        if (!m_settings.passwordCheckMode) {
            if (!readCString(socket, message, limits)) {
                logWarn(L"%.256ls - onDataReady - unmarshal error of status denied: invalid socket %d",
                        login.c_str(), socket.descriptor());
                return false;
            }
            logWarn(L"%.256ls - status error from server: %.1024ls", login.c_str(), utf8ToWide(message).c_str());
        }
        loginResult = 1;
        trayStatus = 1;
        {
            PScopedLock guard(m_deniedLock);
            m_deniedAccounts.insert(login);
        }
        settled = 1;
        tray = 1;
        keep = false;
        break;
    }
    case 4:
        logWarn(L"%.256ls - server error (DB down)", login.c_str());
        loginResult = 5;
        settled = 5;
        break;
    case 12: {
        int32_t wait = 14400;
        if (!readInt32(socket, wait))
            wait = 14400;
        logInfo(L"%.256ls - user account is deactivated due to inactivity, disconnect and wait %d seconds",
                login.c_str(), wait);
        setRetrySeconds(login, wait);
        tray = 12;
        keep = false;
        break;
    }
    default:
        logWarn(L"%.256ls - unknown status error from server", login.c_str());
        return false;
    }
    {
        // The tables and the tray are reached without the socket's lock (the
        // list of live links is taken before a socket's lock elsewhere).
        PScopedUnlock unlocked(socket.writeLock);
        if (accepted)
            linkAccepted(socket, login);
        if (settled >= 0)
            settleChecks(&socket, login, settled);
        if (tray >= 0)
            setTrayStatus(tray, login);
    }
    if (keep && m_settings.passwordCheckMode) {
        stopUserLink(login);
        return false;
    }
    return keep;
}

bool ServiceLink::handleRelayedRequest(CMySocket& socket, LinkContext& link, uint32_t arrival)
{
    const std::wstring& login = link.login;
    RelayedRequestPacket packet;
    BusReadLimits limits;
    const RelayedField failed = readRelayedRequest(socket, packet, limits);
    if (failed != RelayedField::None) {
        const wchar_t* format = L"";
        switch (failed) {
        case RelayedField::RequestId:
            format = L"%.256ls - onDataReady - unmarshal requestId of Vek request : invalid socket %d";
            break;
        case RelayedField::Satellite:
            format = L"%.256ls - onDataReady - unmarshal satname of Vek Request: invalid socket %d";
            break;
        case RelayedField::Service:
            format = L"%.256ls - onDataReady - unmarshal service of Vek Request: invalid socket %d";
            break;
        case RelayedField::Flags:
            format = L"%.256ls - onDataReady - unmarshal flags of Vek Request: invalid socket %d";
            break;
        default:
            format = L"%.256ls - onDataReady - unmarshal InParams of Vek request: invalid socket %d";
            break;
        }
        logWarn(format, login.c_str(), socket.descriptor());
        return false;
    }
    HeldVariant in;
    in.v = packet.inParameters;
    logInfo(L"%.256ls - Vek request %d. Sat=%.1024ls Service=%.1024ls", login.c_str(), packet.requestId,
            packet.destination.c_str(), packet.service.c_str());
    // Relayed requests run only on an accepted link inside SSL, and only for
    // the allowed services.
    const char* refusal = nullptr;
    bool allowed;
    {
        PScopedLock guard(m_allowLock);
        allowed = m_allowList.allows(packet.destination, packet.service);
    }
    if (!socket.isSSL())
        refusal = "plain";
    else if (!link.authenticated)
        refusal = "unauthenticated";
    else if (!allowed)
        refusal = "service";
    if (refusal) {
        if (std::strcmp(refusal, "plain") != 0 || !link.plainRefusalLogged) {
            logWarn(L"%.256ls - Vek request %d to %.1024ls/%.1024ls refused (%ls)", login.c_str(), packet.requestId,
                    packet.destination.c_str(), packet.service.c_str(),
                    std::strcmp(refusal, "plain") == 0         ? L"link not in SSL"
                    : std::strcmp(refusal, "unauthenticated") == 0 ? L"link not authenticated"
                                                                    : L"service not allowed");
            if (std::strcmp(refusal, "plain") == 0)
                link.plainRefusalLogged = true;
        }
        return writeAnswer(socket, packet.requestId, kAnswerNotStarted, nullptr) && socket.flush() >= 0;
    }
    if ((packet.flags & 0x10000) == 0)
        lastRequestTime = nowSeconds();
    PScopedUnlock unlocked(socket.writeLock);
    startRelayedRequest(login, socket, packet.requestId, packet.destination, packet.service, packet.flags, in.v,
                        arrival);
    return true;
}

bool ServiceLink::reopenSSL(CMySocket& socket, const std::wstring& login)
{
    logDebug(L"%.256ls - Reopening SSL session", login.c_str());
    setTimeoutsMs(socket.descriptor(), 8000);
    SSL_SESSION* saved = takeSavedSession(login);
    bool ok = socket.prepareSSL(false, saved) && writeBarePacket(socket, kPacketSslResumed) && socket.flush() >= 0;
    setTimeoutsMs(socket.descriptor(), 20000);
    if (!ok) {
        logWarn(L"Failed to reopen SSL session, reconnect instantly");
        reconnectNow = true;
        return false;
    }
    if (saved && socket.sessionReused(saved)) {
        logDebug(L"%.256ls - Previous SSL session reused", login.c_str());
        return true;
    }
    if (saved) {
        PScopedLock guard(m_sessionsLock);
        m_savedSessions[login] = nullptr;
    }
    storeSession(login, socket.getSession());
    logDebug(L"%.256ls - New SSL session established", login.c_str());
    auto* ssl = dynamic_cast<CSSLSocket*>(&socket);
    if (ssl && ssl->verifyServerCertificate() != 0) {
        logWarn(L"Failed to reopen SSL session, reconnect instantly");
        reconnectNow = true;
        return false;
    }
    return true;
}

bool ServiceLink::onDataReady(CMySocket& socket, LinkContext& link)
{
    const uint32_t arrival = kiv::platform::GetTickCount();
    const std::wstring& login = link.login;
    PScopedLock guard(socket.writeLock);
    int32_t type = 0;
    if (!readInt32(socket, type)) {
        logWarn(L"%.256ls - onDataReady - unmarshal packetType: invalid socket %d", login.c_str(),
                socket.descriptor());
        return false;
    }
    if (link.idleReleased && type != 1 && type != 2 && type != 21 && type != 22) {
        kiv::platform::blockStandby();
        link.idleReleased = false;
    }
    BusReadLimits limits;
    limits.budget = 0x100000;
    switch (type) {
    case kServerPing: {
        logDebug(L"received a ping because another user tried to connect with same login/password");
        PScopedUnlock unlocked(socket.writeLock); // sendPong takes it
        return sendPong(socket);
    }
    case kServerPong:
        return true;
    case kServerRelayedRequest:
        return handleRelayedRequest(socket, link, arrival);
    case kServerStatus: {
        int32_t status = 0;
        if (!readInt32(socket, status)) {
            logWarn(L"%.256ls - onDataReady - unmarshal status: invalid socket %d", login.c_str(), socket.descriptor());
            return false;
        }
        return handleStatus(socket, link, status);
    }
    case kServerSpeedTestRequest: {
        const uint32_t noted = kiv::platform::GetTickCount();
        logDebug(L"%.256ls - received Speed test request", login.c_str());
        int32_t id = 0;
        int32_t bytes = 0;
        if (!readInt32(socket, id)) {
            logWarn(L"%.256ls - onDataReady - unmarshal test speed: invalid socket %d", login.c_str(),
                    socket.descriptor());
            return false;
        }
        if (!readInt32(socket, bytes)) {
            logWarn(L"%.256ls - onDataReady - unmarshal num bytes to send: invalid socket %d", login.c_str(),
                    socket.descriptor());
            return false;
        }
        logDebug(L"%.256ls - Speed test request %d. nbBytes=%d", login.c_str(), id, bytes);
        if (!socket.isSSL()) {
            logWarn(L"%.256ls - Speed test request %d ignored: link not in SSL", login.c_str(), id);
            return true;
        }
        PScopedUnlock unlocked(socket.writeLock);
        startSpeedTestRequest(login, socket, id, bytes, noted);
        return true;
    }
    case kServerVersions: {
        std::string latest;
        std::string minimum;
        if (!readCString(socket, latest, limits)) {
            logWarn(L"%.256ls - onDataReady - unmarshal pong v2: invalid socket %d", login.c_str(), socket.descriptor());
            return false;
        }
        if (!readCString(socket, minimum, limits)) {
            logWarn(L"%.256ls - onDataReady- unmarshal pong v2: invalid socket %d", login.c_str(), socket.descriptor());
            return false;
        }
        if (versionsReceived) {
            PScopedUnlock unlocked(socket.writeLock);
            versionsReceived(latest, minimum);
        }
        return true;
    }
    case kServerSpeed: {
        int32_t kbps = 0;
        if (!readInt32(socket, kbps)) {
            logWarn(L"%.256ls - onDataReady - unmarshal speed value: invalid socket %d", login.c_str(),
                    socket.descriptor());
            return false;
        }
        PScopedUnlock unlocked(socket.writeLock);
        onServerSpeed(login, kbps);
        return true;
    }
    case kServerPublicAddress: {
        std::string address;
        if (!readReversedIPv4(socket, address)) {
            logWarn(L"%.256ls - onDataReady - unmarshal ip: invalid socket %d", login.c_str(), socket.descriptor());
            return false;
        }
        const std::wstring text = utf8ToWide(address);
        logInfo(L"%.256ls - Status OK, current Public IP: %.16ls", login.c_str(), text.c_str());
        CRegistry::getInstance()->setString(kConfigKey, L"net.PublicIP", text);
        HeldVariant parameter;
        parameter.v.vt = VT_BSTR;
        parameter.v.bstrVal = SysAllocString(text.c_str());
        PScopedUnlock unlocked(socket.writeLock);
        notify(L"KivStreamProxy", L"PublicIPChanged", parameter.v);
        return true;
    }
    case kServerLeaveSsl: {
        setTimeoutsMs(socket.descriptor(), 8000);
        const bool ok = socket.stopSSL() && writeBarePacket(socket, kPacketSslLeft) && socket.flush() >= 0;
        setTimeoutsMs(socket.descriptor(), 20000);
        logInfo(L"%.256ls - SSL session closed", login.c_str());
        return ok;
    }
    case kServerResumeSsl:
        return reopenSSL(socket, login);
    default:
        logWarn(L"%.256ls - onDataReady: invalid paket type %d", login.c_str(), type);
        return false;
    }
}

// --- requests and upload tests -------------------------------------------------

int ServiceLink::startRequest(CMySocket& socket, std::unique_ptr<IServerRequest> request)
{
    const int32_t requestId = request->requestId;
    std::shared_ptr<IServerRequest> owned(std::move(request));
    const bool started = m_requestWorkers.run([owned] {
        const int result = owned->run();
        const int total = static_cast<int>(kiv::platform::GetTickCount() - owned->arrivalTick);
        logInfo(L"%ls - Vek request %d returned %d in %dms (%d, %d, %d)", owned->login.c_str(), owned->requestId,
                result, total, owned->queueDelay, owned->runTime, total - owned->queueDelay - owned->runTime);
    });
    if (started)
        return 0;
    logError(L"Could not startThread");
    sendErrorAnswer(socket, requestId, kAnswerNotStarted);
    return 1;
}

int ServiceLink::startRelayedRequest(const std::wstring& login, CMySocket& socket, int32_t id,
                                     const std::wstring& destination, const std::wstring& service, int32_t flags,
                                     VARIANT& inParameters, uint32_t arrivalTick)
{
    std::unique_ptr<IServerRequest> request;
    try {
        request = std::make_unique<CVekServerRequest>(*this, login, &socket, id, destination, service, flags,
                                                      inParameters, arrivalTick);
    } catch (const std::bad_alloc&) {
        sendErrorAnswer(socket, id, kAnswerNotStarted);
        return -1;
    }
    return startRequest(socket, std::move(request));
}

int ServiceLink::startSpeedTestRequest(const std::wstring& login, CMySocket& socket, int32_t id, int32_t byteCount,
                                       uint32_t arrivalTick)
{
    std::unique_ptr<IServerRequest> request;
    try {
        request = std::make_unique<CSpeedTestServerRequest>(*this, login, &socket, id, byteCount, arrivalTick);
    } catch (const std::bad_alloc&) {
        sendErrorAnswer(socket, id, kAnswerNotStarted);
        return -1;
    }
    return startRequest(socket, std::move(request));
}

bool ServiceLink::runUploadSpeedTest(int32_t byteCount, int32_t& kbps)
{
    const int size = CSpeedTestServerRequest::testSize(byteCount);
    {
        // The list's lock keeps the link from being deleted during the test.
        PScopedLock listGuard(m_liveLinksLock);
        if (m_liveLinks.empty())
            return false;
        CMySocket& socket = *m_liveLinks.front();
        std::vector<uint32_t> data(static_cast<std::size_t>(size / 4));
        for (auto& word : data)
            word = draw();
        PScopedLock guard(socket.writeLock);
        speedAnswered.reset();
        if (!writeInt32(socket, kPacketClientSpeedTest) || !writeInt32(socket, size) || socket.flush() < 0)
            return false;
        CHPTimer timer;
        timer.start();
        if (!CSpeedTestServerRequest::writeAll(socket, data, L"") || socket.flush() < 0)
            return false;
        const int ms = timer.elapsedMilliseconds();
        const int32_t own = ms < 1 ? 100000000 : static_cast<int32_t>(static_cast<int64_t>(size) * 8 / ms);
        speedResult = own;
        if (!writeInt32(socket, own) || socket.flush() < 0)
            return false;
        logDebug(L"TestUpload client side result: sent %d bytes in %ldms i.e at %dkbps", size, static_cast<long>(ms),
                 own);
    }
    speedAnswered.waitFor(5000);
    kbps = speedResult;
    logDebug(L"TestUpload server result: %dkbps", kbps);
    return true;
}

void ServiceLink::onServerSpeed(const std::wstring& login, int32_t kbps)
{
    speedResult = kbps;
    HeldVariant parameters;
    VUtil::CreateArray(parameters.v, VT_VARIANT, 2);
    VUtil::PutElement_long(parameters.v, 0, kbps);
    VUtil::PutElement_bool(parameters.v, 1, false);
    notify(L"KivStreamProxy", L"UploadSpeedChanged", parameters.v);
    logDebug(L"%.256ls - Speed calculated by the server: %dkbps", login.c_str(), kbps);
    speedAnswered.signal();
}

} // namespace kiv::vekclient
