/*
 * Keeps one connection to the stream server alive from a background thread and passes what arrives
 * on it to callbacks and to the manager. A round of run fetches the login, resolves the server,
 * connects, logs in, sends the recorded sessions again and then reads packets until the link fails
 * or a stop flag is set; a growing delay separates the rounds. Other threads send through
 * sendLocked, so m_sendLock guards the socket and its closed flag, while m_sessionsLock guards the
 * session table and m_threadLock the thread handle. start waits for a speed limit packet, which
 * marks the link as ready.
 */
#include "kiv/streamerproxy/StreamServerLink.h"

#include "kiv/streamerproxy/AccountPasswords.h"
#include "kiv/streamerproxy/CKivMediaInterface.h"
#include "kiv/streamerproxy/SocketErrorText.h"
#include "kiv/streamerproxy/StreamProxyManager.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/SocketErrors.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/NetAddress.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <netdb.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kiv::streamerproxy {

namespace {

// Link packet types.
enum : uint32_t {
    // These numbers go over the wire, so they cannot be renumbered. Ping, register, unregister and
    // port check are sent from here; if one of them arrives, receivePackets treats it as an
    // invalid type.
    kPing = 1,
    kPingAnswer = 2,
    kPlayerData = 4,
    kPlayerClose = 5,
    kPlayerData2 = 6,
    kStatus = 7,
    kPlayerData3 = 9,
    kUdpChannel1 = 10,
    kMediumInfo = 11,
    kMediumInfo2 = 12,
    kServerName = 18,
    kRegister = 26,
    kIgnored = 27,
    kUnregister = 28,
    kUdpChannel2 = 42,
    kUdpChannel3 = 43,
    kUdpChannel4 = 44,
    kPortCheck = 50,
    kPortUnreachable = 51,
    kPortReachable = 52,
    kSpeedLimit = 61,
};

// The proxy lookup has its own small protocol on a separate connection; its integers are
// big-endian, unlike those of the link.
constexpr uint32_t kProxyQuery = 15;
constexpr uint32_t kProxyAnswer = 16;
constexpr std::size_t kNameLimit = 512; // with its zero
constexpr int32_t kMaxStatusText = 1023;
constexpr int32_t kMaxIgnoredLength = 511;

// Returns the full length or -1; a close by the peer, an error and a receive timeout all count as
// failure. Bytes already read are then lost, so the caller cannot resume in the middle of a packet
// and has to drop the connection.
int recvAll(int socket, void* buffer, std::size_t length)
{
    auto* bytes = static_cast<char*>(buffer);
    std::size_t got = 0;
    while (got < length) {
        const ssize_t n = ::recv(socket, bytes + got, length - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<int>(length);
}

bool recvU32(int socket, uint32_t& value) // little-endian on the link, as this machine
{
    return recvAll(socket, &value, 4) == 4;
}

// A short count is a failure as well, because the peer would be left with half a packet.
// MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that would
// end the process.
bool sendAllOn(int socket, const void* bytes, std::size_t length)
{
    return ::send(socket, bytes, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length);
}

// A zero-terminated name of at most kNameLimit - 1 bytes, read byte by byte.
bool recvName(int socket, std::string& name)
{
    name.clear();
    for (;;) {
        // Single-byte reads leave whatever follows the zero, such as the port numbers, in the
        // socket for the next read.
        char c = 0;
        if (recvAll(socket, &c, 1) != 1)
            return false;
        if (c == '\0')
            return true;
        // With 511 bytes stored, another non-zero byte fails the read, so a peer that sends no
        // zero cannot grow the string without end.
        if (name.size() + 1 >= kNameLimit)
            return false;
        name += c;
    }
}

std::wstring stringSetting(const wchar_t* name)
{
    std::wstring value;
    registryGetString(kVekClientKey, name, value);
    return value;
}

int lastError() { return kiv::platform::lastWinsockError(); }

} // namespace

std::string sessionIdBytes(const std::wstring& sessionId) { return kiv::platform::wideToUtf8(sessionId); }

// Installs the default jitter source and login lookup; run and waitBeforeRetry call them through
// these members.
StreamServerLink::StreamServerLink(StreamProxyManager& manager) : m_manager(manager)
{
    jitterSeconds = [] {
        // One generator per thread, seeded on first use, so concurrent callers share no state.
        // Both ends of the range can come up.
        static thread_local std::mt19937 generator{std::random_device{}()};
        return std::uniform_int_distribution<int>(0, kMaxJitterSeconds)(generator);
    };
    account = [](std::string& login, std::string& password) {
        AccountPasswords users;
        if (CKivMediaInterface::ListUsers(users) != 0) {
            logWarn(L"Failed to get user list");
            return false;
        }
        std::wstring user, secret;
        if (!users.first(user, secret)) {
            logWarn(L"Failed to get a user");
            return false;
        }
        login = kiv::platform::wideToUtf8(user);
        password = kiv::platform::wideToUtf8(secret);
        // The wide copy is wiped here; the narrow one goes to run, which zeroes it once the
        // connect has failed or the login is over.
        wipeText(secret);
        return true;
    };
}

// The thread has to be joined before its handle is destroyed, since destroying a joinable
// std::thread terminates the process.
StreamServerLink::~StreamServerLink() { stop(); }

// Returns 0 once the link is ready and 21 if that takes longer than readyWaitMs. After 21 the
// thread goes on trying, so a later call can still succeed.
int StreamServerLink::start()
{
    launch();
    return m_manager.serverConnected.waitFor(readyWaitMs) ? 0 : 21;
}

void StreamServerLink::launch()
{
    m_manager.cancelServerIdle();
    {
        PScopedLock lock(m_threadLock);
        // A running thread that has not been told to stop is left alone, which makes repeated
        // calls harmless.
        if (m_manager.stopLink || !m_thread.joinable()) {
            if (m_thread.joinable())
                m_thread.join();
            // Cleared after the join: done earlier, the old thread could miss its stop request and
            // the join would not return.
            m_manager.stopLink = false;
            m_thread = std::thread([this] { run(); });
        }
    }
}

// Must not be called on the link thread, and so not from its packet callbacks, because a thread
// cannot join itself.
void StreamServerLink::stop()
{
    // Set before the shutdown, so that the link thread, once woken, leaves its loop instead of
    // connecting again.
    m_manager.stopLink = true;
    closeLink();
    PScopedLock lock(m_threadLock);
    if (m_thread.joinable())
        m_thread.join();
}

void StreamServerLink::closeLink()
{
    // Other threads only shut the socket down (the link thread's poll then
    // ends); the link thread itself closes the descriptor, so that no other
    // socket can be given its number while it still polls it.
    PScopedLock lock(m_sendLock);
    if (m_closed)
        return;
    m_closed = true;
    if (m_socket >= 0)
        ::shutdown(m_socket, SHUT_RDWR);
}

// Runs on the link thread. Closing under m_sendLock means that no sender is still using the
// descriptor; a second call finds -1 and does nothing to the socket.
void StreamServerLink::releaseLink()
{
    PScopedLock lock(m_sendLock);
    if (m_socket >= 0) {
        if (!m_closed)
            ::shutdown(m_socket, SHUT_WR);
        ::close(m_socket);
    }
    m_socket = -1;
    m_closed = true;
}

// Holding the lock for the whole packet keeps packets from different threads from mixing on the
// stream. Returns false when the link is down, without touching the socket.
bool StreamServerLink::sendLocked(const void* bytes, std::size_t length)
{
    PScopedLock lock(m_sendLock);
    return m_socket >= 0 && !m_closed && sendAllOn(m_socket, bytes, length);
}

void StreamServerLink::waitBeforeRetry()
{
    if (m_manager.stopLink || m_manager.stopAll)
        return;
    // The random part spreads out clients that lost the same server together. In the first round
    // the delay is 0, so the jitter alone is waited.
    const int wait = m_retryDelay + jitterSeconds();
    if (wait >= 60)
        logInfo(L"Retry to connect in %ds (%dmin %ds)...", wait, wait / 60, wait % 60);
    else
        logInfo(L"Retry to connect in %ds...", wait);
    // Sleeping in slices of secondMs lets a stop end the wait after one slice at the latest.
    for (int i = 0; i < wait && !m_manager.stopLink && !m_manager.stopAll; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(secondMs.load()));
    const int delay = m_retryDelay;
    // Without a reset the delay runs 0, 1, 2, 4, 8 and so on up to kMaxRetrySeconds.
    m_retryDelay = delay == 0 ? 1 : std::min(delay * 2, kMaxRetrySeconds);
}

// The thread's body. Failures in a round lead to waitBeforeRetry and another attempt; a stop flag
// is what ends the loop.
void StreamServerLink::run()
{
    m_retryDelay = 0;
    while (!m_manager.stopAll && !m_manager.stopLink) {
        std::string user, password;
        if (!account(user, password)) {
            waitBeforeRetry();
            continue;
        }
        // Resolved anew in each round, so a changed setting or proxy answer takes effect at the
        // next attempt.
        resolveStreamServer(user);
        const std::wstring host = m_manager.streamServerHost();
        const uint16_t port = m_manager.streamServerPort();
        logInfo(L"Connecting %.256s to %.256ls...", user.c_str(), host.c_str());
        // An empty host is treated like a failed connect and takes the same retry path.
        const int socket = host.empty() ? -1
                                        : static_cast<int>(ConnectWithTimeout(kiv::platform::wideToUtf8(host).c_str(),
                                                                              port, connectTimeoutMs));
        if (socket < 0) {
            std::fill(password.begin(), password.end(), '\0');
            logWarn(L"Failed to connect, disconnecting");
            waitBeforeRetry();
            continue;
        }
        {
            // From here on sendLocked and closeLink see the new socket; m_closed has to be cleared
            // with it, or sends would be refused.
            PScopedLock lock(m_sendLock);
            m_socket = socket;
            m_closed = false;
        }
        logDebug(L"%d: Connected to %.256ls:%d", socket, host.c_str(), static_cast<int>(port));
        // A server that stops half-way through the login or a packet ends the
        // link after the silence limit instead of holding it (and a stop) for ever.
        setReceiveTimeoutMs(socket, silenceLimitMs);
        setSendTimeoutMs(socket, silenceLimitMs);
        bool loggedIn = false;
        {
            // The lock keeps other threads' packets out of the login exchange. closeLink needs it
            // too, so a stop during the login waits until the login returns.
            PScopedLock lock(m_sendLock);
            loggedIn = m_manager.login(socket, user, password);
        }
        std::fill(password.begin(), password.end(), '\0');
        setReceiveTimeoutMs(socket, silenceLimitMs); // again for the packet loop, once the login is over
        setSendTimeoutMs(socket, silenceLimitMs);
        if (!loggedIn) {
            logWarn(L"Authentication failed, disconnecting");
        } else if (!reRegisterSessions()) {
            logWarn(L"Failed to register a session, disconnecting");
        } else {
            receivePackets(socket);
            logDebug(L"Disconnecting...");
        }
        // Reset before the socket goes, so that a new start waits for the next link instead of
        // taking this one for ready.
        m_manager.serverConnected.reset();
        releaseLink();
        waitBeforeRetry();
    }
    m_manager.serverConnected.reset();
    releaseLink();
    // Proxies are cleaned up here when the link alone is stopped; with stopAll set this thread
    // leaves them alone.
    if (!m_manager.stopAll)
        m_manager.cleanUpProxies(true, false);
    logDebug(L"Connect thread shut down");
}

// Reads packets until one fails, the link falls silent or a stop is asked for. A packet is a
// 4-byte type followed by fields that depend on it, so the code has to consume exactly those
// fields or the next type would be read from the wrong place. The result is false on each path and
// run ignores it.
bool StreamServerLink::receivePackets(int socket)
{
    int idleMs = 0;
    auto failed = [socket](const wchar_t* format) {
        logWarn(format, socket, lastError());
        return false;
    };
    while (!m_manager.stopLink && !m_manager.stopAll) {
        pollfd wanted{socket, POLLIN, 0};
        // The 10 ms timeout bounds how late a stop flag is noticed and is also the unit in which
        // idleMs counts.
        const int ready = ::poll(&wanted, 1, 10);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            logError(L"error on select: 0x%lx", static_cast<unsigned long>(ready));
            break;
        }
        if (ready == 0) {
            idleMs += 10;
            if (idleMs >= silenceLimitMs) {
                logWarn(L"%d: ping timeout", socket);
                break;
            }
            // The equality sends one ping per silent stretch. For that, keepAliveMs must be a
            // multiple of 10 and smaller than silenceLimitMs: idleMs would step over 15, for
            // example.
            if (idleMs == keepAliveMs) {
                const uint32_t ping = kPing;
                if (!sendLocked(&ping, 4)) {
                    logWarn(L"%d: sending ping failed", socket);
                    break;
                }
            }
            continue;
        }
        idleMs = 0;
        uint32_t type = 0;
        if (!recvU32(socket, type)) {
            failed(L"%d: packet type receive failed: %d");
            break;
        }
        // A break inside the switch leaves the switch alone, so this flag carries the verdict to
        // the check after it.
        bool ok = true;
        switch (type) {
        case kPingAnswer:
            // Here and on player traffic the backoff returns to 1, as the link has proved to work.
            // A mere connect does not reset it, so a server that accepts and then drops the link
            // still sees growing pauses.
            m_retryDelay = 1;
            break;
        case kPlayerData:
        case kPlayerData2:
        case kPlayerData3:
        case kUdpChannel1:
        case kUdpChannel2:
        case kUdpChannel3:
        case kUdpChannel4: {
            m_retryDelay = 1;
            uint32_t id = 0;
            int32_t length = 0;
            if (!recvU32(socket, id)) {
                ok = failed(L"%d: connectionID receive failed: %d");
                break;
            }
            if (recvAll(socket, &length, 4) != 4) {
                ok = failed(L"%d: dataLength receive failed: %d");
                break;
            }
            // Checked before the buffer is allocated. The length is signed, so 0xFFFFFFFF arrives
            // as -1 and is refused.
            if (length < 0 || length > kMaxPacketLength) {
                logWarn(L"%d: invalid packet size: %u", socket, static_cast<unsigned>(length));
                ok = false;
                break;
            }
            std::string data(static_cast<std::size_t>(length), '\0');
            if (length > 0 && recvAll(socket, data.data(), data.size()) < 0) {
                ok = failed(L"%d: data receive failed: %d");
                break;
            }
            if (type == kPlayerData || type == kPlayerData2 || type == kPlayerData3) {
                if (!playerPacket)
                    logInfo(L"New media player connection through the stream server");
            }
            // Runs on the link thread, so a slow handler holds up reading and the keep-alive.
            // Empty data is passed on too; without a handler the packet is dropped.
            if (playerPacket)
                playerPacket(type, id, data);
            break;
        }
        case kMediumInfo:
        case kMediumInfo2: {
            m_retryDelay = 1;
            uint32_t id = 0;
            if (!recvU32(socket, id)) {
                ok = failed(L"%d: connectionID receive failed: %d");
                break;
            }
            // The three fields are read and discarded to keep the stream aligned; the texts are
            // indexed by field for the log.
            const wchar_t* failures[3] = {L"%d: data receive failed: %d", L"%d: mediumId receive failed:%d",
                                          L"%d: quality receive failed: %d"};
            for (int field = 0; field < 3 && ok; ++field) {
                int32_t length = 0;
                if (recvAll(socket, &length, 4) != 4) {
                    ok = failed(L"%d: dataLength receive failed: %d");
                    break;
                }
                if (length < 0 || length > kMaxPacketLength) {
                    logWarn(L"%d: invalid packet size: %u", socket, static_cast<unsigned>(length));
                    ok = false;
                    break;
                }
                std::string skipped(static_cast<std::size_t>(length), '\0');
                if (length > 0 && recvAll(socket, skipped.data(), skipped.size()) < 0)
                    ok = failed(failures[field]);
            }
            break;
        }
        case kPlayerClose: {
            uint32_t id = 0;
            if (!recvU32(socket, id)) {
                ok = failed(L"%d: close packet connectionId receive failed: %d");
                break;
            }
            if (playerClosed)
                playerClosed(id);
            break;
        }
        case kStatus: {
            int32_t code = 0;
            if (recvAll(socket, &code, 4) != 4) {
                ok = failed(L"%d: retCode of packet type status receive failed: %d");
                break;
            }
            // Code 0 carries no further fields. It does not signal serverConnected; the speed
            // limit packet does that.
            if (code == 0) {
                logInfo(L"Stream Server Connection Established");
                break;
            }
            int32_t length = 0;
            if (recvAll(socket, &length, 4) != 4) {
                ok = failed(L"%d: status msgLen receive failed: %d");
                break;
            }
            // Set before the text is read, so that each way out of this case from here on ends the
            // link.
            ok = false;
            if (length < 0 || length > kMaxStatusText)
                break;
            std::string text(static_cast<std::size_t>(length), '\0');
            if (length > 0 && recvAll(socket, text.data(), text.size()) < 0) {
                failed(L"%d: status msg receive failed: %d");
                break;
            }
            logWarn(L"Connection error: %.1024ls", kiv::platform::utf8ToWide(text).c_str());
            break;
        }
        case kServerName: {
            std::string name;
            uint16_t mms = 0, rtsp = 0;
            if (!recvName(socket, name)) {
                ok = failed(L"%d: serverDNS receive failed: %d");
                break;
            }
            if (recvAll(socket, &mms, 2) != 2) {
                ok = failed(L"%d: serverMMSPort receive failed: %d");
                break;
            }
            if (recvAll(socket, &rtsp, 2) != 2) {
                ok = failed(L"%d: serverRTSPPort receive failed: %d");
                break;
            }
            logDebug(L"Server has DNS: %.512s, MMS Port: %d, RTSP Port: %d", name.c_str(), mms, rtsp);
            // A dotted address is kept as it is. Otherwise the first IPv4 result replaces the
            // name, and a failed lookup leaves the name unresolved.
            in_addr dotted{};
            if (inet_pton(AF_INET, name.c_str(), &dotted) != 1) {
                addrinfo hints{};
                hints.ai_family = AF_INET;
                addrinfo* found = nullptr;
                if (getaddrinfo(name.c_str(), nullptr, &hints, &found) == 0 && found) {
                    char text[INET_ADDRSTRLEN] = {};
                    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
                    name = text;
                    logDebug(L"Server DNS converted to IP: %.512s", name.c_str());
                }
                if (found)
                    freeaddrinfo(found);
            }
            m_manager.setServerAddress(kiv::platform::utf8ToWide(name), mms, rtsp);
            break;
        }
        case kIgnored: {
            int32_t length = 0;
            // The payload is consumed though unused, because the next packet type starts right
            // behind it.
            if (recvAll(socket, &length, 4) != 4) {
                ok = failed(L"%d: packet size receive failed: %d");
                break;
            }
            if (length < 0 || length > kMaxIgnoredLength) {
                logWarn(L"%d: invalid packet size: %d", socket, length);
                ok = false;
                break;
            }
            std::string skipped(static_cast<std::size_t>(length), '\0');
            if (length > 0 && recvAll(socket, skipped.data(), skipped.size()) < 0)
                ok = failed(L"%d: packet read receive failed: %d");
            break;
        }
        case kPortUnreachable:
        case kPortReachable: {
            uint32_t port = 0;
            if (!recvU32(socket, port)) {
                ok = failed(type == kPortUnreachable ? L"%d: Bad port answer receive failed: %d"
                                                     : L"%d: Port receive failed on a port ok packet: %d");
                break;
            }
            const bool reachable = type == kPortReachable;
            // The result is stored before its checked flag, and both before the signal further
            // down, so a woken waiter finds the answer in place.
            if (port == m_manager.mmsPort) {
                httpReachable = reachable;
                httpChecked = true;
                if (reachable)
                    logDebug(L"HTTP port %d is reachable", static_cast<int>(port));
                else
                    logInfo(L"HTTP port %d unreachable", static_cast<int>(port));
            } else if (port == m_manager.rtspPort) {
                rtspReachable = reachable;
                rtspChecked = true;
                if (reachable)
                    logDebug(L"RTSP port %d is reachable", static_cast<int>(port));
                else
                    logInfo(L"RTSP port %d unreachable", static_cast<int>(port));
            } else {
                break; // not one of ours: nobody waits for it
            }
            portCheckPending = false;
            portCheckAnswer.signal();
            break;
        }
        case kSpeedLimit: {
            uint32_t kbps = 0;
            if (!recvU32(socket, kbps)) {
                ok = failed(L"%d: max speed answer receive failed: %d");
                break;
            }
            // Zero, or a value with the top bit set, keeps the former limit, yet the link still
            // counts as ready: the signal is sent either way.
            if (static_cast<int32_t>(kbps) > 0) {
                m_manager.maxServerSpeed = kbps;
                logDebug(L"%d: Max StreamServer speed set to %dkbps", socket, static_cast<int>(kbps));
            }
            m_manager.serverConnected.signal();
            break;
        }
        default:
            // An unknown type has no known length, so it cannot be skipped and the link has to
            // end.
            logWarn(L"%d: invalid packet type: %d", socket, static_cast<int>(type));
            ok = false;
        }
        if (!ok)
            break;
    }
    logInfo(L"Closing StreamServer Connection");
    return false;
}

// Layout: type, id length, id bytes. Registering "abc" gives 26, 3 and three bytes, 11 in all,
// built in one buffer so that a single sendLocked call carries them.
bool StreamServerLink::sendSessionPacket(uint32_t type, const std::string& id)
{
    std::string packet(8, '\0');
    const uint32_t length = static_cast<uint32_t>(id.size());
    std::memcpy(packet.data(), &type, 4);
    std::memcpy(packet.data() + 4, &length, 4);
    packet += id;
    return sendLocked(packet.data(), packet.size());
}

namespace {

// Ids shorter than six characters compare unequal, and the test is case-sensitive.
bool isUpnpSession(const std::wstring& sessionId) { return sessionId.compare(0, 6, L"UPNPAV") == 0; }

} // namespace

// True also means that nothing had to be sent. With the link down, a session recorded by
// registerSessionUser goes out through reRegisterSessions once the next login succeeds.
bool StreamServerLink::registerSession(const std::wstring& sessionId)
{
    bool open = false;
    {
        // Released before sending, as sendLocked takes the same lock; it checks the socket again
        // in case the link closed in between.
        PScopedLock lock(m_sendLock);
        open = m_socket >= 0 && !m_closed;
    }
    // A local network session never goes through the server.
    if (!open || isUpnpSession(sessionId))
        return true;
    logDebug(L"Registering to Stream Server sessionId: %.256ls", sessionId.c_str());
    if (!sendSessionPacket(kRegister, sessionIdBytes(sessionId))) {
        logError(L"Failed to Register new session");
        return false;
    }
    return true;
}

// Tells the server but leaves m_sessions untouched; the caller removes the entry. A failed send is
// logged and otherwise ignored.
void StreamServerLink::unregisterSession(const std::wstring& sessionId)
{
    logDebug(L"UnRegistering sessionId: %.256ls", sessionId.c_str());
    if (isUpnpSession(sessionId))
        return;
    {
        PScopedLock lock(m_sendLock);
        if (m_socket < 0 || m_closed)
            return;
    }
    if (!sendSessionPacket(kUnregister, sessionIdBytes(sessionId)))
        logWarn(L"Failed to Unregister session");
}

// Returns whether the id was already recorded. Normally a user's new session replaces the old one:
// if user u holds A without label or keep and B arrives without keep, A is unregistered and
// erased, B is stored and the result is false. Registering B again returns true and overwrites its
// record.
bool StreamServerLink::registerSessionUser(const std::wstring& user, const std::wstring& sessionId,
                                           const std::wstring& label, bool keep)
{
    // unregisterSession takes m_sendLock while this lock is held, so code that holds m_sendLock
    // must not ask for m_sessionsLock.
    PScopedLock lock(m_sessionsLock);
    bool known = false;
    for (auto session = m_sessions.begin(); session != m_sessions.end();) {
        if (session->first == sessionId) {
            known = true;
            ++session;
            continue;
        }
        const SessionRecord& record = session->second;
        // An old session survives if it belongs to another user, has a label, or if either side
        // asks to keep it. A local network session displaces none.
        if (record.user != user || !record.label.empty() || isUpnpSession(sessionId) || keep || record.keep) {
            ++session;
            continue;
        }
        logDebug(L"session %.256ls unregistered", session->first.c_str());
        unregisterSession(session->first);
        session = m_sessions.erase(session);
    }
    if (!isUpnpSession(sessionId))
        m_sessions[sessionId] = SessionRecord{user, label, keep};
    return known;
}

bool StreamServerLink::isValidSession(const std::wstring& sessionId)
{
    // registerSessionUser does not store these ids, so a lookup would not find them.
    if (isUpnpSession(sessionId))
        return true;
    PScopedLock lock(m_sessionsLock);
    return m_sessions.count(sessionId) != 0;
}

bool StreamServerLink::reRegisterSessions()
{
    // The ids are copied so that m_sessionsLock is not held during the sends. The first failure
    // makes run drop the link.
    std::vector<std::wstring> ids;
    {
        PScopedLock lock(m_sessionsLock);
        for (const auto& session : m_sessions)
            ids.push_back(session.first);
    }
    for (const std::wstring& id : ids)
        if (!registerSession(id))
            return false;
    return true;
}

std::size_t StreamServerLink::sessionCount()
{
    PScopedLock lock(m_sessionsLock);
    return m_sessions.size();
}

void StreamServerLink::sendPortCheck(uint16_t port)
{
    // Both fields are 32 bits wide on the link, so the port is widened here.
    const uint32_t packet[2] = {kPortCheck, port};
    // Set before sending, because the link thread may handle the answer before the send returns
    // and must be the last to clear it.
    portCheckPending = true;
    if (!sendLocked(packet, sizeof packet)) {
        logWarn(L"Failed to send port check packet for port %d", static_cast<int>(port));
        // No answer can be expected now, so the waiter is released at once instead of running into
        // its timeout.
        portCheckPending = false;
        portCheckAnswer.signal();
    }
}

// Returns "name:port" as told by the proxy, or an empty string on failure. It uses a socket of its
// own, so m_sendLock is not involved.
std::string StreamServerLink::askProxyForServer(const std::wstring& hostPort, const std::string& user)
{
    const std::size_t colon = hostPort.find(L':');
    const std::string host = kiv::platform::wideToUtf8(hostPort.substr(0, colon));
    // "host:8080" gives 8080, while "host", "host:abc" and "host:70000" fall back to
    // kDefaultProxyPort.
    long port = colon == std::wstring::npos ? 0 : std::wcstol(hostPort.c_str() + colon + 1, nullptr, 10);
    if (port <= 0 || port > 65535)
        port = kDefaultProxyPort;
    if (host.empty())
        return std::string();
    logInfo(L"Connecting to Proxy %.256s:%d", host.c_str(), static_cast<int>(port));
    const int socket = static_cast<int>(ConnectWithTimeout(host.c_str(), static_cast<uint16_t>(port), connectTimeoutMs));
    if (socket < 0) {
        logWarn(L"Failed to connect to %.256s:%d", host.c_str(), static_cast<int>(port));
        return std::string();
    }
    if (setReceiveTimeoutMs(socket, connectTimeoutMs) != 0)
        logWarn(L"Could not set recv timeout: %ls", GetSocketErrorText(lastError()).c_str());
    if (setSendTimeoutMs(socket, connectTimeoutMs) != 0)
        logWarn(L"Could not set send timeout: %ls", GetSocketErrorText(lastError()).c_str());
    // The query's integers are big-endian.
    const std::string login = user.substr(0, kNameLimit - 1);
    // Layout: query number, login, zero byte; the login "bob" makes 4 + 3 + 1 = 8 bytes.
    std::string request(4, '\0');
    const uint32_t query = htonl(kProxyQuery);
    std::memcpy(request.data(), &query, 4);
    request += login;
    request += '\0';
    std::string result;
    uint32_t answer = 0;
    std::string name;
    uint16_t serverPort = 0;
    // The chain stops at the first failure, so result is filled in only after a complete answer of
    // the right type.
    if (sendAllOn(socket, request.data(), request.size()) && recvAll(socket, &answer, 4) == 4 &&
        ntohl(answer) == kProxyAnswer && recvName(socket, name) && recvAll(socket, &serverPort, 2) == 2) {
        result = name + ":" + std::to_string(ntohs(serverPort));
        logDebug(L"Server address received from proxy: %.256s", result.c_str());
    }
    ::close(socket);
    return result;
}

// With noproxy set to 1 the configured server is used directly. Otherwise the first proxy is
// asked, then the second, and the configured server is the last resort.
void StreamServerLink::resolveStreamServer(const std::string& user)
{
    DWORD noProxy = 0;
    if (readRegistryDWORD(kVekClientKey, L"noproxy", noProxy) && noProxy == 1) {
        m_manager.setStreamServer(stringSetting(L"streamServer"));
        return;
    }
    std::string found = askProxyForServer(m_manager.streamProxy(), user);
    // A second lookup can block for several timeouts, so it is skipped once a stop has been
    // requested.
    if (found.empty() && !m_manager.stopLink && !m_manager.stopAll)
        found = askProxyForServer(m_manager.streamProxy2(), user);
    m_manager.setStreamServer(found.empty() ? stringSetting(L"streamServer") : kiv::platform::utf8ToWide(found));
}

} // namespace kiv::streamerproxy
