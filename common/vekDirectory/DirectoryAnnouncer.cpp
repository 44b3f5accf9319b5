/*
 * Announces a directory on a UDP multicast group and answers searches for it there. start() opens
 * a shared listening socket and a separate sending one, sends the first NOTIFY on the caller's
 * thread, then hands both sockets to the thread in run(), which sleeps in poll() until a datagram,
 * the next due NOTIFY or the stop. stop() sets the flag, wakes and joins that thread, and only
 * then says BYEBYE and closes the sockets. The sending socket is thus used by one thread at a time
 * without a lock.
 */
#include "DirectoryAnnouncer.h"

#include "kiv/vek/NetAddress.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Socket.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/Tick.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr const char* kDefaultGroup = "239.255.255.251";
/// The look at the stop flag of a thread without a wake event.
constexpr int kStopLookMs = 200;

// Returns the group in network byte order. The default stays in place when the setting is missing,
// empty, not a dotted IPv4 address or 255.255.255.255.
uint32_t readGroup()
{
    in_addr a{};
    ::inet_pton(AF_INET, kDefaultGroup, &a);
    std::wstring value;
    auto registry = CRegistry::getInstance();
    if (registry && registry->getString(L"Software\\Dorvane\\Kiv\\Config", L"vek.multicastGroup", value) && !value.empty()) {
        in_addr other{};
        const std::string text = kiv::platform::wideToUtf8(value);
        if (::inet_pton(AF_INET, text.c_str(), &other) == 1 && other.s_addr != INADDR_BROADCAST) a = other;
    }
    return a.s_addr;
}

bool isLoopback(const std::string& address)
{
    in_addr a{};
    return ::inet_pton(AF_INET, address.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

} // namespace

DirectoryAnnouncer::DirectoryAnnouncer(std::string serverId, uint16_t busPort, std::string listenAddress,
                                       std::function<void()> beforeNotify, int notifyEveryMs)
    : m_serverId(std::move(serverId)), m_busPort(busPort), m_listenAddress(std::move(listenAddress)),
      m_beforeNotify(std::move(beforeNotify)), m_notifyEveryMs(notifyEveryMs)
{
}

DirectoryAnnouncer::~DirectoryAnnouncer()
{
    stop();
}

std::string DirectoryAnnouncer::notifyText() const
{
    return "NOTIFY 1.0\r\nServer: Kiv Vek Directory\r\nVersion: 2.0\r\nServerID: " + m_serverId +
           "\r\nPort: " + std::to_string(m_busPort) + "\r\nAliases: \r\nUsers: \r\n\r\n";
}

std::string DirectoryAnnouncer::byebyeText() const
{
    return "BYEBYE 1.0\r\nServer: Kiv Vek Directory\r\nServerID: " + m_serverId + "\r\n\r\n";
}

bool DirectoryAnnouncer::start()
{
    // An open m_socket marks the announcer as running, so a second start changes nothing.
    if (m_socket >= 0) return true;
    m_group = readGroup();
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (s < 0) return false;
    // Has to be set before bind(), or the port could not be shared with the other listeners.
    int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(kPort);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        logWarn(L"VekDirectory: cannot bind the discovery port %d: %d", kPort, kiv::platform::socketLastError());
        closesocket(s);
        return false;
    }
    const unsigned char ttl = 4;
    ::setsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    // SEARCH arrives through the group on the interfaces the bus serves.
    std::vector<uint32_t> interfaces;
    if (isLoopback(m_listenAddress)) {
        interfaces.push_back(htonl(INADDR_LOOPBACK));
    } else {
        getLocalAddresses(interfaces);
    }
    for (uint32_t address : interfaces) {
        ip_mreq m{};
        m.imr_multiaddr.s_addr = m_group;
        m.imr_interface.s_addr = address;
        ::setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m);
    }
    // run() reads until recv() has nothing left; on a blocking socket that last read would hang
    // and stop() would wait in join().
    kiv::platform::setSocketNonBlocking(s, true);
    // Every process of the machine listens on port 1901, another user's too,
    // so a datagram from it could be anyone's: the announcements go out of a
    // port of their own, bound without address reuse so that no other socket
    // can share it, and a receiver can tell from the port's owner that they
    // are this user's.
    const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    // The port stays 0, so the kernel picks a free one.
    sockaddr_in any{};
    any.sin_family = AF_INET;
    if (sender < 0 || ::bind(sender, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        logWarn(L"VekDirectory: cannot bind the announcements' socket: %d", kiv::platform::socketLastError());
        if (sender >= 0) closesocket(sender);
        closesocket(s);
        return false;
    }
    ::setsockopt(sender, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    // Stored only once both sockets are bound: a failed start leaves m_socket at -1, so stop()
    // does nothing and start() may be tried again.
    m_sendSocket = sender;
    m_socket = s;
    // Cleared before the thread exists, since a stop() before this start leaves it set.
    m_stop = false;
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    sendToGroup(notifyText());
    m_thread = std::make_unique<PThread>(this, &DirectoryAnnouncer::run);
    return true;
}

void DirectoryAnnouncer::stop()
{
    if (m_socket < 0) return;
    // Set before the wake is written, so that the woken thread finds it.
    m_stop = true;
    if (m_wake >= 0) {
        const uint64_t one = 1;
        (void)::write(m_wake, &one, sizeof one);
    }
    // The join comes before any descriptor is closed, as the thread still polls them, and before
    // BYEBYE, so that no NOTIFY can follow the goodbye.
    if (m_thread) {
        m_thread->join();
        m_thread.reset();
    }
    if (m_wake >= 0) {
        ::close(m_wake);
        m_wake = -1;
    }
    sendToGroup(byebyeText());
    // A receiver asks who owns the sending port when it reads the goodbye:
    // the port stays held a moment, so that it still finds this user's.
    std::this_thread::sleep_for(std::chrono::milliseconds(kGoodbyeHoldMs));
    closesocket(m_sendSocket);
    m_sendSocket = -1;
    closesocket(m_socket);
    m_socket = -1;
}

// Sends one copy per interface, choosing the outgoing one before each send. The addresses are read
// anew on each call; one that cannot be selected is skipped, as the datagram would otherwise leave
// by the interface chosen before.
void DirectoryAnnouncer::sendToGroup(const std::string& datagram)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kPort);
    to.sin_addr.s_addr = m_group;
    std::vector<uint32_t> interfaces;
    if (isLoopback(m_listenAddress))
        interfaces.push_back(htonl(INADDR_LOOPBACK));
    else
        getLocalAddresses(interfaces);
    for (uint32_t address : interfaces) {
        in_addr via{};
        via.s_addr = address;
        if (::setsockopt(m_sendSocket, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via) != 0) continue;
        kiv::platform::sendToNoSignal(m_sendSocket, datagram.data(), datagram.size(), reinterpret_cast<sockaddr*>(&to),
                                      sizeof to);
    }
}

void DirectoryAnnouncer::announce()
{
    // Runs to its end before the datagram goes out, so a slow callback delays the NOTIFY and also
    // a stop() waiting for the thread.
    if (m_beforeNotify) m_beforeNotify();
    sendToGroup(notifyText());
}

int DirectoryAnnouncer::run(PThreadArg)
{
    uint32_t lastNotify = kiv::platform::GetTickCount();
    std::vector<char> buffer(8192);
    while (!m_stop) {
        // Unsigned subtraction stays right when the tick count wraps: from 4294967290 to 10 gives
        // 16 ms.
        const uint32_t since = kiv::platform::GetTickCount() - lastNotify;
        // With an interval of 20000 ms, 19500 ms elapsed leaves a wait of 500; 20300 gives 0, so
        // poll() returns at once.
        int waitMs = since >= static_cast<uint32_t>(m_notifyEveryMs) ? 0 : m_notifyEveryMs - static_cast<int>(since);
        pollfd waits[2] = {{m_socket, POLLIN, 0}, {m_wake, POLLIN, 0}};
        const nfds_t count = m_wake >= 0 ? 2 : 1;
        if (m_wake < 0) waitMs = std::min(waitMs, kStopLookMs);
        if (::poll(waits, count, waitMs) > 0 && (waits[0].revents & POLLIN)) {
            for (;;) {
                const long n = ::recv(m_socket, buffer.data(), buffer.size(), 0);
                if (n <= 0) break;
                // The length is tested first because the buffer may still hold bytes of an
                // earlier, longer datagram. Anything else on the group, NOTIFY included, is read
                // and dropped.
                if (n >= 10 && std::memcmp(buffer.data(), "SEARCH 1.0", 10) == 0) {
                    announce();
                    // An answer to a search counts as the periodic NOTIFY too: the next one is due
                    // a full interval from here.
                    lastNotify = kiv::platform::GetTickCount();
                }
            }
        }
        // The flag is looked at again because the stop itself may have ended the wait.
        if (!m_stop && kiv::platform::GetTickCount() - lastNotify >= static_cast<uint32_t>(m_notifyEveryMs)) {
            announce();
            lastNotify = kiv::platform::GetTickCount();
        }
    }
    return 0;
}
