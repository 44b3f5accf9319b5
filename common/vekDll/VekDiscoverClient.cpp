/*
 * Keeps a table of the directories announced by multicast datagrams and of the users they serve.
 * The discovery thread in run() receives a datagram, ProcessPacket checks its sender,
 * handleDatagram sorts it, and updateDirectory or directoryDown changes the table and then tells
 * the listeners and the bus notifier. m_directories and m_users point to the same records and
 * change together under m_stateLock, which is released before a hook runs. The socket is opened
 * before the thread starts and closed after it is joined. Directories silent for longer than
 * kExpiryMs are dropped.
 */
#include "kiv/vek/VekDiscoverClient.h"

#include "kiv/vek/NetAddress.h"
#include "kiv/vek/VekDirectoryContract.h"
#include "kiv/vek/VekDiscoverDatagram.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/LogThrottle.h"
#include "kiv/foundation/PThread.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/foundation/StringCompareNoCase.h"
#include "kiv/platform/IpHelper.h"
#include "kiv/platform/Socket.h"
#include "kiv/platform/TcpPeer.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/Tick.h"

#include <boost/weak_ptr.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr uint32_t kDefaultGroup = 0xEFFFFFFBu; // 239.255.255.251, host order
constexpr uint32_t kPassWaitMs = 2000;
// A flood of datagrams must not keep the expiry test and the stop flag from
// being looked at.
constexpr int kMaxDatagramsPerPass = 1000;

// The one live client of the process: a weak reference so that the client
// goes with the last user's reference.
std::mutex& liveLock()
{
    static std::mutex lock;
    return lock;
}
boost::weak_ptr<VekDiscoverClient>& liveClient()
{
    static boost::weak_ptr<VekDiscoverClient> client;
    return client;
}

std::mutex& notifierLock()
{
    static std::mutex lock;
    return lock;
}
VekDiscoverClient::BusNotifier& busNotifier()
{
    static VekDiscoverClient::BusNotifier notifier;
    return notifier;
}

std::atomic<VekDiscoverClient::TickSource>& tickSource()
{
    static std::atomic<VekDiscoverClient::TickSource> source{nullptr};
    return source;
}

// The client whose hooks the thread is calling, and the listeners removed
// during that event, so that a hook may open and close listeners without
// taking the listener lock a second time.
thread_local const VekDiscoverClient* t_notifying = nullptr;
// Points at a local set of the running notifyListeners, so it is valid only while t_notifying is
// set.
thread_local std::set<IVekDiscoverListener*>* t_removedDuringEvent = nullptr;

std::string dotted(uint32_t address)
{
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = address;
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

bool isLoopback(uint32_t address)
{
    return (ntohl(address) >> 24) == 127;
}

std::wstring wide(const std::string& text)
{
    return kiv::platform::utf8ToWide(text);
}

// Interface index of each local address, so that memberships are kept per
// interface: two addresses of one interface share one membership.
unsigned interfaceOf(uint32_t address, const std::vector<kiv::platform::Ipv4Interface>& interfaces)
{
    for (const kiv::platform::Ipv4Interface& i : interfaces)
        if (i.address == address || (isLoopback(address) && i.loopback))
            return i.index;
    // Interface indexes start at 1, so 0 can stand for not found.
    return 0;
}

} // namespace

bool VekDiscoverClient::NoCaseLess::operator()(const std::string& a, const std::string& b) const
{
    // For "Bob" and "BOB" the answer is false both ways, which makes them one key in a container
    // ordered by this.
    return stringCompareNoCase(a.c_str(), b.c_str()) < 0;
}

boost::shared_ptr<VekDiscoverClient> VekDiscoverClient::instance()
{
    // Held over the look-up and the creation, so two threads that both find no client cannot build
    // two.
    std::lock_guard<std::mutex> lock(liveLock());
    boost::shared_ptr<VekDiscoverClient> client = liveClient().lock();
    if (!client) {
        client.reset(new VekDiscoverClient(true));
        liveClient() = client;
    }
    return client;
}

// Has neither socket nor thread and does not become the client that instance() hands out. Nothing
// arrives by itself; the table changes through direct calls such as handleDatagram.
boost::shared_ptr<VekDiscoverClient> VekDiscoverClient::createOffline()
{
    return boost::shared_ptr<VekDiscoverClient>(new VekDiscoverClient(false));
}

// Gives back the previous notifier, so that the caller can restore it later. notifyBus calls a
// copy outside the lock, so the previous one may still be running on another thread when this
// returns.
VekDiscoverClient::BusNotifier VekDiscoverClient::setBusNotifier(BusNotifier notifier)
{
    std::lock_guard<std::mutex> lock(notifierLock());
    std::swap(busNotifier(), notifier);
    return notifier;
}

void VekDiscoverClient::setTickSource(TickSource source)
{
    tickSource().store(source);
}

// The 32-bit tick wraps, which is why ages are taken as unsigned differences: seen at 0xFFFFFF00
// and looked at again at 0x100, the age is 0x200, or 512 ms.
uint32_t VekDiscoverClient::now()
{
    const TickSource source = tickSource().load();
    return source ? source() : kiv::platform::GetTickCount();
}

VekDiscoverClient::VekDiscoverClient(bool withNetwork) : m_logger{getModuleLogger()}
{
    readSettings();
    if (withNetwork) {
        openSocket();
        startThread();
    } else {
        // rebuildAddressTexts takes m_stateLock again while it is held here, as removeDirectory
        // does inside updateDirectory: the lock has to be recursive.
        PScopedLock lock(m_stateLock);
        getLocalAddresses(m_localAddresses);
        rebuildAddressTexts();
    }
}

VekDiscoverClient::~VekDiscoverClient()
{
    // Set before the wake-ups: a thread woken earlier could still read false and go back to
    // waiting.
    m_stop = true;
    wakeThread();
    if (m_socket >= 0)
        shutdown(m_socket, SHUT_RDWR); // wakes the thread's poll
    if (m_thread) {
        m_thread->join();
        m_thread.reset();
    }
    // The thread reads the watch; its notices write the wake event: gone
    // after the one, before the other is closed.
    m_addressWatch.reset();
    if (m_wake >= 0) {
        ::close(m_wake);
        m_wake = -1;
    }
    // Closed only after the join, so that the thread never polls a number
    // that another thread may already have reused.
    if (m_socket >= 0) {
        closesocket(m_socket);
        m_socket = -1;
    }
}

void VekDiscoverClient::readSettings()
{
    m_group = htonl(kDefaultGroup);
    const std::shared_ptr<CRegistry> registry = CRegistry::getInstance();
    std::wstring value;
    if (registry && registry->getString(kVekConfigKey, L"vek.multicastGroup", value) && !value.empty()) {
        in_addr a{};
        if (inet_pton(AF_INET, kiv::platform::wideToUtf8(value).c_str(), &a) == 1 && a.s_addr != INADDR_NONE)
            m_group = a.s_addr;
    }
    // Discovery stays on this machine unless the bus is opened to other hosts.
    m_loopbackOnly = true;
    value.clear();
    if (registry && registry->getString(kVekConfigKey, L"vek.listenAddress", value) && !value.empty()) {
        in_addr a{};
        if (inet_pton(AF_INET, kiv::platform::wideToUtf8(value).c_str(), &a) == 1 && !isLoopback(a.s_addr))
            m_loopbackOnly = false;
    }
}

// A failure to create or bind leaves m_socket at -1. The client then still works as a table, since
// startThread, updateMemberships and sendSearch return at once without a socket.
void VekDiscoverClient::openSocket()
{
    m_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0) {
        logWarn(L"Failed to bind discovery socket: %d", kiv::platform::socketLastError());
        return;
    }
    fcntl(m_socket, F_SETFD, FD_CLOEXEC);
    const unsigned char ttl = 4;
    if (setsockopt(m_socket, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0 && isDebugLogEnabled())
        logDebug(L"Failed to set multicast TTL: %d", kiv::platform::socketLastError());
    // Has to be set before bind, so that several processes of one machine can listen on the same
    // port.
    const int on = 1;
    setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Multicast datagrams are addressed to the group, so a bind to one interface's address would
    // miss them. In loopback-only mode the memberships and senderAllowed do the narrowing instead.
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(m_port);
    if (bind(m_socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        logWarn(L"Failed to bind discovery socket: %d", kiv::platform::socketLastError());
        closesocket(m_socket);
        m_socket = -1;
        return;
    }
    // Every receive is non-blocking, so a drain ends on EAGAIN and never
    // waits inside recvmsg.
    kiv::platform::setSocketNonBlocking(m_socket, true);
    std::vector<uint32_t> addresses;
    {
        PScopedLock lock(m_stateLock);
        getLocalAddresses(m_localAddresses);
        addresses = m_localAddresses;
    }
    updateMemberships(addresses);
}

// Adds 1 to the event counter, which stays readable until run() reads it, so a wake-up sent before
// the poll is not lost. The result can be ignored: a full counter is readable already.
void VekDiscoverClient::wakeThread()
{
    const uint64_t one = 1;
    if (m_wake >= 0)
        [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
}

// Gives the timeout for poll: -1, which waits without limit, when no directory is known, and 0
// when one is overdue. A directory aged exactly kExpiryMs is not yet expired and gives 1.
int VekDiscoverClient::untilNextExpiry()
{
    const uint32_t at = now();
    PScopedLock lock(m_stateLock);
    int64_t soonest = -1;
    for (const auto& directory : m_directories) {
        const uint32_t age = at - directory.second->lastSeen;
        // One past the expiry, so that the look after the wait finds it due.
        const int64_t left = age > kExpiryMs ? 0 : static_cast<int64_t>(kExpiryMs - age) + 1;
        soonest = soonest < 0 ? left : std::min(soonest, left);
    }
    return static_cast<int>(soonest);
}

// The wake event exists before the watch that writes it, and the watch before the thread, because
// run() asks just once whether it is watching. Without an event there is no watch, and run()
// checks the addresses by time.
void VekDiscoverClient::startThread()
{
    if (m_socket < 0)
        return;
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake >= 0)
        m_addressWatch = std::make_unique<kiv::platform::AddressChangeWatch>([this] {
            // Flag first, wake second: the pass that the wake starts must find the flag set.
            m_addressesChanged = true;
            wakeThread();
        });
    try {
        m_thread.reset(new PThread(this, &VekDiscoverClient::run));
    } catch (...) {
        // No destructor runs for a client whose construction fails.
        closesocket(m_socket);
        m_socket = -1;
        throw;
    }
}

// Brings m_joined in line with the addresses: leaves interfaces no longer wanted, then joins new
// ones. m_joined is used without a lock, since the constructor calls this before the thread exists
// and later calls come from run().
void VekDiscoverClient::updateMemberships(const std::vector<uint32_t>& addresses)
{
    if (m_socket < 0)
        return;
    std::vector<uint32_t> wanted = addresses;
    if (m_loopbackOnly)
        wanted.assign(1, htonl(INADDR_LOOPBACK));
    std::vector<kiv::platform::Ipv4Interface> interfaces;
    kiv::platform::listIPv4Interfaces(interfaces);

    std::map<unsigned, uint32_t> wantedInterfaces; // interface -> first address on it
    for (uint32_t address : wanted) {
        const unsigned index = interfaceOf(address, interfaces);
        if (index != 0)
            wantedInterfaces.emplace(index, address);
    }
    for (auto it = m_joined.begin(); it != m_joined.end();) {
        if (wantedInterfaces.count(*it) == 0) {
            ip_mreqn leave{};
            leave.imr_multiaddr.s_addr = m_group;
            leave.imr_ifindex = static_cast<int>(*it);
            // Fails harmlessly when the interface went and took its membership along.
            setsockopt(m_socket, IPPROTO_IP, IP_DROP_MEMBERSHIP, &leave, sizeof leave);
            it = m_joined.erase(it);
        } else {
            ++it;
        }
    }
    for (uint32_t address : wanted) {
        // With addresses A and B on interface 2, A joins and records 2, and B is skipped. Index 0
        // is not recorded, so such an address is tried again at the next call; EADDRINUSE then
        // just says that the membership exists.
        const unsigned index = interfaceOf(address, interfaces);
        if (index != 0 && m_joined.count(index) != 0)
            continue;
        ip_mreqn join{};
        join.imr_multiaddr.s_addr = m_group;
        join.imr_address.s_addr = address;
        join.imr_ifindex = static_cast<int>(index);
        if (setsockopt(m_socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0 && errno != EADDRINUSE) {
            const int error = kiv::platform::socketLastError();
            logWarn(L"Failed to set multicast membership on %ls: %d", wide(dotted(address)).c_str(), error);
            continue;
        }
        if (index != 0)
            m_joined.insert(index);
    }
}

// Derived from m_localAddresses for localForm. It has to run after a change of the addresses, or
// getHostname goes on translating by the old ones.
void VekDiscoverClient::rebuildAddressTexts()
{
    PScopedLock lock(m_stateLock);
    m_localAddressTexts.clear();
    for (uint32_t address : m_localAddresses)
        m_localAddressTexts.insert(dotted(address));
}

std::vector<uint32_t> VekDiscoverClient::sendingAddresses()
{
    if (m_loopbackOnly)
        return {htonl(INADDR_LOOPBACK)};
    PScopedLock lock(m_stateLock);
    return m_localAddresses;
}

// Sends the search twice for each address, 10 ms apart, because a datagram may be lost. The sleeps
// happen under sendLock: with 3 addresses another searcher waits 30 ms or more. The result is 0
// whether or not anything was sent.
int VekDiscoverClient::sendSearch()
{
    if (m_socket < 0)
        return 0;
    const std::string datagram = VekDiscoverDatagram::searchText();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = m_group;
    to.sin_port = htons(m_port);
    // The interface choice and the send are one step for each address, so
    // that searches from two threads do not send out of each other's interface.
    static std::mutex sendLock;
    std::lock_guard<std::mutex> lock(sendLock);
    for (uint32_t address : sendingAddresses()) {
        in_addr interfaceAddress{};
        interfaceAddress.s_addr = address;
        if (setsockopt(m_socket, IPPROTO_IP, IP_MULTICAST_IF, &interfaceAddress, sizeof interfaceAddress) != 0) {
            const int error = kiv::platform::socketLastError();
            logWarn(L"Failed to set multicast interface on %ls: %d", wide(dotted(address)).c_str(), error);
        }
        kiv::platform::sendToNoSignal(m_socket, datagram.data(), datagram.size(),
                                      reinterpret_cast<const sockaddr*>(&to), sizeof to);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kiv::platform::sendToNoSignal(m_socket, datagram.data(), datagram.size(),
                                      reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    return 0;
}

int VekDiscoverClient::run(intptr_t)
{
    rebuildAddressTexts();
    sendSearch();
    uint32_t last = now();
    // With notices of address changes nothing here needs a look at intervals.
    const bool noticed = m_wake >= 0 && m_addressWatch && m_addressWatch->watching();
    while (!m_stop) {
        // Cleared before the addresses are read: a notice that comes during the reading sets it
        // again and brings another pass.
        const bool reread = m_addressesChanged.exchange(false);
        if (reread || (!noticed && now() - last >= kRefreshMs)) {
            std::vector<uint32_t> addresses;
            bool changed = false;
            {
                PScopedLock lock(m_stateLock);
                changed = refreshLocalAddresses(m_localAddresses);
                addresses = m_localAddresses;
            }
            if (changed) {
                rebuildAddressTexts();
                updateMemberships(addresses);
                sendSearch();
            }
            // Without notices expiry runs here, at the pace of the address refresh, so a silent
            // directory may stay in the table past kExpiryMs until the next refresh.
            if (!noticed)
                expireDirectories();
            last = now();
        }
        int waitMs = static_cast<int>(kPassWaitMs);
        if (noticed) {
            expireDirectories();
            // With notices the wait lasts until the next expiry. heardFrom and answeredAt on other
            // threads move an expiry later, which at worst makes this wait end early and be worked
            // out anew.
            waitMs = untilNextExpiry();
        }

        pollfd waits[2] = {{m_socket, POLLIN, 0}, {m_wake, POLLIN, 0}};
        const int ready = poll(waits, m_wake >= 0 ? 2 : 1, waitMs);
        pollfd& waiter = waits[0];
        if (m_stop)
            break;
        if (ready > 0 && (waits[1].revents & POLLIN) != 0) {
            uint64_t count = 0;
            // Resets the counter to 0; left unread, it would make later polls return at once.
            [[maybe_unused]] const ssize_t drained = ::read(m_wake, &count, sizeof count);
            if (waiter.revents == 0)
                continue;
        }
        if (ready == 0)
            continue;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready > 0 && (waiter.revents & POLLERR) != 0) {
            int error = 0;
            socklen_t length = sizeof error;
            // Reading SO_ERROR also clears it, so that the same error does not end the next poll
            // again.
            if (getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                logDebug(L"Discover socket error: failed to get reason: %d", kiv::platform::socketLastError());
            else if (error != 0)
                logDebug(L"Discover socket error: reason %d", error);
        }
        // Read until the socket has nothing more, look again after 1 ms, and
        // end the pass when that finds nothing either. recvmsg tells a datagram
        // of zero bytes from an empty queue, which FIONREAD cannot.
        int taken = 0;
        for (int round = 0; round < 2 && !m_stop && taken < kMaxDatagramsPerPass; ++round) {
            // taken runs on over the rounds, so a steady stream ends the pass at 1000 datagrams.
            // What is left in the socket's queue makes the next poll return at once.
            while (!m_stop && taken < kMaxDatagramsPerPass && ProcessPacket())
                ++taken;
            if (round == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                pollfd again{m_socket, POLLIN, 0};
                if (poll(&again, 1, 0) <= 0 || (again.revents & POLLIN) == 0)
                    break;
                round = -1; // more came in: drain again
            }
        }
    }
    logDebug(L"DiscoverClient thread done");
    return 0;
}

// Takes one datagram off the socket. False means that nothing more can be read now and ends the
// drain; a refused datagram or another read error gives true, since more may wait behind it.
bool VekDiscoverClient::ProcessPacket()
{
    // One byte more than is received, so that the closing NUL has room after a datagram of full
    // size.
    char buffer[kMaxDatagram + 1];
    sockaddr_in from{};
    iovec part{buffer, kMaxDatagram};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    const ssize_t n = recvmsg(m_socket, &message, MSG_DONTWAIT);
    if (n < 0) {
        const int error = kiv::platform::socketLastError();
        if (kiv::platform::isWouldBlock(error) || error == EINTR)
            return false;
        logDebug(L"ProcessPacket: failed data: %d", error);
        return true;
    }
    // A datagram longer than the buffer arrives cut; it is refused whole.
    if ((message.msg_flags & MSG_TRUNC) != 0) {
        logDebug(L"ProcessPacket: failed data: %d", EMSGSIZE);
        return true;
    }
    // Only announcements and goodbyes change anything, and only they need
    // their sender's owner looked up.
    buffer[n] = '\0';
    if (VekDiscoverDatagram::kindOf(buffer) != VekDiscoverDatagram::Kind::Other && !senderIsOwn(from))
        return true;
    handleDatagram(buffer, static_cast<size_t>(n), from.sin_addr.s_addr);
    return true;
}

// Passes a sender that belongs to this user or sits on another host; whether a remote one is
// acceptable is left to senderAllowed. handleDatagram does not repeat this check, so a caller that
// goes there directly gets the address test alone. m_refused counts each refusal, while the
// throttle thins out the warnings.
bool VekDiscoverClient::senderIsOwn(const sockaddr_in& from)
{
    const kiv::platform::TcpPeer sender = kiv::platform::datagramSenderOf(from);
    if (sender.kind == kiv::platform::TcpPeerKind::SameUser || sender.kind == kiv::platform::TcpPeerKind::Remote)
        return true;
    const unsigned refused = ++m_refused;
    static LogThrottle throttle(60000);
    if (throttle.due()) {
        if (sender.kind == kiv::platform::TcpPeerKind::OtherUser)
            logWarn(L"Discovery datagram from %s refused: its socket belongs to uid %u, not to this user (%u refused)",
                    sender.address.c_str(), sender.uid, refused);
        else
            logWarn(L"Discovery datagram from %s refused: its socket's owner cannot be found (%u refused)",
                    sender.address.c_str(), refused);
    }
    return false;
}

void VekDiscoverClient::countRefused(const char* why)
{
    const unsigned refused = ++m_refused;
    if (isDebugLogEnabled())
        logDebug(L"Discovery datagram refused: %s (%u refused)", why, refused);
}

void VekDiscoverClient::handleDatagram(const char* data, size_t size, uint32_t sender)
{
    if (size > kMaxDatagram) {
        logDebug(L"ProcessPacket: failed data: %d", EMSGSIZE);
        return;
    }
    if (size == 0) {
        logDebug(L"ProcessPacket: no data");
        return;
    }
    std::string text(data, size); // one NUL after the bytes; one inside ends the parse
    switch (VekDiscoverDatagram::kindOf(text.c_str())) {
    case VekDiscoverDatagram::Kind::Notify:
        if (senderAllowed(sender))
            processNotify(text.c_str(), sender);
        else
            countRefused("not a sender of this machine");
        break;
    case VekDiscoverDatagram::Kind::Byebye:
        if (senderAllowed(sender))
            processByebye(text.c_str());
        else
            countRefused("not a sender of this machine");
        break;
    case VekDiscoverDatagram::Kind::Other:
        break;
    }
}

bool VekDiscoverClient::senderAllowed(uint32_t sender)
{
    if (!m_loopbackOnly || isLoopback(sender))
        return true;
    PScopedLock lock(m_stateLock);
    // A multicast from this machine can carry the address of one of its interfaces as its source,
    // so the local addresses pass as well as the 127 block.
    return std::find(m_localAddresses.begin(), m_localAddresses.end(), sender) != m_localAddresses.end();
}

void VekDiscoverClient::processNotify(const char* text, uint32_t sender)
{
    VekAnnouncement announcement;
    if (!VekDiscoverDatagram::parseNotify(text, dotted(sender), announcement)) {
        countRefused("an announcement without its headers, or with a port out of range");
        return;
    }
    updateDirectory(announcement.serverId, announcement.host, announcement.aliases, announcement.users);
    // The bus hears of each valid announcement, repeats included, while the listeners hear of
    // changes.
    notifyBus(announcement.serverId, VEK_ALIVE);
}

void VekDiscoverClient::processByebye(const char* text)
{
    std::string serverId;
    if (!VekDiscoverDatagram::parseByebye(text, serverId)) {
        countRefused("a goodbye without ServerID");
        return;
    }
    directoryDown(serverId, true);
    // Sent even if the directory was not in the table, in which case directoryDown returns without
    // an event.
    notifyBus(serverId, VEK_SHUTDOWN);
}

// Makes the table match one announcement and collects the differences under the lock; the events
// go out after its release, so that hooks can call back in. A repeat with the same users renews
// lastSeen and raises no event for listeners.
void VekDiscoverClient::updateDirectory(const std::string& serverId, const std::string& host,
                                        const std::set<std::string>& aliases, const std::set<std::string>& users)
{
    std::map<std::string, std::set<std::string>> removals;
    std::set<std::string> added;
    bool hostChanged = false;
    VEKSTATUS event = VEK_ADDUSER;
    {
        PScopedLock lock(m_stateLock);
        auto known = m_directories.find(serverId);
        // The recorded host has to be among the announced aliases. If it was a:1 and the aliases
        // are just b:1, the old record goes with its users under VEK_DEAD and a new one starts
        // under VEK_ALIVE. With a:1 still among them, the record and its host stay as they are.
        if (known != m_directories.end() && aliases.count(known->second->host) == 0) {
            logDebug(L"directory %ls (%ls) changed hostname (%ls)", wide(serverId).c_str(), wide(host).c_str(),
                     wide(known->second->host).c_str());
            removeDirectory(serverId, removals[serverId]);
            hostChanged = true;
        }
        LocationPtr record;
        known = m_directories.find(serverId);
        if (known != m_directories.end()) {
            record = known->second;
        } else {
            record = std::make_shared<VekLocation>();
            record->serverId = serverId;
            record->host = host;
            m_directories.emplace(serverId, record);
            event = VEK_ALIVE;
        }
        record->lastSeen = now();

        for (auto it = record->users.begin(); it != record->users.end();) {
            if (users.count(*it) == 0) {
                removals[serverId].insert(*it);
                dropIndexEntry(*it, record);
                it = record->users.erase(it);
            } else {
                ++it;
            }
        }
        for (const std::string& name : users) {
            // The look-up makes an empty entry for a new name, which the second branch fills. A
            // user listed by another directory moves here: announced by S1 and then by S2, the
            // name becomes a removal for S1 and an addition for S2. An entry that is this
            // directory's already is left alone.
            LocationPtr& entry = m_users[name];
            if (entry && entry->serverId != serverId) {
                removals[entry->serverId].insert(name);
                entry->users.erase(name);
                record->users.insert(name);
                entry = record;
                added.insert(name);
            } else if (!entry) {
                record->users.insert(name);
                entry = record;
                added.insert(name);
            }
        }
    }
    // Removals go first, so a listener that tracks where a user is ends with the new place.
    for (const auto& removal : removals)
        notifyListeners(removal.first, removal.second,
                        hostChanged && removal.first == serverId ? VEK_DEAD : VEK_DELUSER);
    if (event == VEK_ALIVE || !added.empty())
        notifyListeners(serverId, added, event);
}

void VekDiscoverClient::dropIndexEntry(const std::string& name, const LocationPtr& record)
{
    // Names that differ only in case share one entry; it may already belong
    // to another directory, whose users must stay findable.
    auto entry = m_users.find(name);
    if (entry != m_users.end() && entry->second == record)
        m_users.erase(entry);
}

// updateDirectory calls this with m_stateLock already held. The users are copied into names before
// the record goes; for an unknown server names is left as it was.
bool VekDiscoverClient::removeDirectory(const std::string& serverId, std::set<std::string>& names)
{
    PScopedLock lock(m_stateLock);
    auto known = m_directories.find(serverId);
    if (known == m_directories.end())
        return false;
    const LocationPtr record = known->second;
    if (&names != &record->users)
        names = record->users;
    for (const std::string& name : record->users)
        dropIndexEntry(name, record);
    m_directories.erase(known);
    return true;
}

void VekDiscoverClient::directoryDown(const std::string& serverId, bool goodbye)
{
    {
        PScopedLock lock(m_stateLock);
        if (m_directories.count(serverId) == 0)
            return;
    }
    std::set<std::string> names;
    // Of two threads that drop the same directory, the one whose removeDirectory succeeds sends
    // the event. A directory without users goes without an event to the listeners.
    if (removeDirectory(serverId, names) && !names.empty())
        notifyListeners(serverId, names, goodbye ? VEK_SHUTDOWN : VEK_DEAD);
}

void VekDiscoverClient::expireDirectories()
{
    const uint32_t at = now();
    // Collected first, because directoryDown erases from the map that the loop walks and calls
    // hooks that must not run under m_stateLock.
    std::vector<std::string> silent;
    {
        PScopedLock lock(m_stateLock);
        for (const auto& directory : m_directories)
            if (at - directory.second->lastSeen > kExpiryMs)
                silent.push_back(directory.first);
    }
    for (const std::string& serverId : silent) {
        directoryDown(serverId, false);
        // Reaches the bus for a directory without users too, for which directoryDown sends
        // nothing.
        notifyBus(serverId, VEK_DEAD);
    }
}

void VekDiscoverClient::notifyListeners(const std::string& serverId, const std::set<std::string>& names,
                                        VEKSTATUS event)
{
    if (event == VEK_ALIVE || event == VEK_DEAD || event == VEK_SHUTDOWN)
        notifyBus(serverId, event);
    std::vector<const char*> array;
    // The pointers lead into names and are good for the length of a hook call; a listener has to
    // copy what it keeps. With no names the list is null and the count 0.
    array.reserve(names.size());
    for (const std::string& name : names)
        array.push_back(name.c_str());
    const char** list = array.empty() ? nullptr : array.data();
    const unsigned count = static_cast<unsigned>(array.size());
    // Held through the hooks, so that removeListener on another thread cannot return while its
    // listener is still being called.
    PScopedLock lock(m_listeners);
    // A hook may change the set; the event goes to the listeners of its start.
    const std::vector<IVekDiscoverListener*> listeners(m_listeners.get().begin(), m_listeners.get().end());
    // The copied list may hold a listener that a hook has since removed and destroyed, so the loop
    // looks here before it calls one.
    std::set<IVekDiscoverListener*> removed;
    const VekDiscoverClient* const outerClient = t_notifying;
    std::set<IVekDiscoverListener*>* const outerRemoved = t_removedDuringEvent;
    t_notifying = this;
    t_removedDuringEvent = &removed;
    // Puts back the outer event's values, also when a hook throws, so that an event raised inside
    // a hook does not wipe out the marks of the outer one.
    struct Restore {
        const VekDiscoverClient* client;
        std::set<IVekDiscoverListener*>* removed;
        ~Restore()
        {
            t_notifying = client;
            t_removedDuringEvent = removed;
        }
    } restore{outerClient, outerRemoved};
    for (IVekDiscoverListener* listener : listeners) {
        if (removed.count(listener) != 0)
            continue;
        switch (event) {
        case VEK_ALIVE: listener->OnVekDirectoryUp(serverId.c_str(), list, count); break;
        case VEK_DEAD: listener->OnVekDirectoryDown(serverId.c_str(), list, count, false); break;
        case VEK_SHUTDOWN: listener->OnVekDirectoryDown(serverId.c_str(), list, count, true); break;
        case VEK_ADDUSER: listener->OnAddUser(serverId.c_str(), list, count); break;
        case VEK_DELUSER: listener->OnRemoveUser(serverId.c_str(), list, count); break;
        default: break;
        }
    }
}

void VekDiscoverClient::notifyBus(const std::string& serverId, VEKSTATUS status)
{
    // Called as a copy outside the lock, so that the notifier may itself call setBusNotifier.
    BusNotifier notifier;
    {
        std::lock_guard<std::mutex> lock(notifierLock());
        notifier = busNotifier();
    }
    if (notifier)
        notifier(serverId, status);
}

// Returns 0 with the host as recorded, not in localForm, or 404 with host unchanged. The discovery
// thread fills m_users, so a hook on that thread must not wait here: it would hold up the very
// thread it waits for.
int VekDiscoverClient::waitForUser(const std::wstring& user, uint32_t timeoutMs, std::wstring& host)
{
    const uint32_t start = now();
    uint32_t t = start;
    uint32_t lastSearch = 0;
    bool searched = false;
    const std::string name = kiv::platform::wideToUtf8(user);
    for (;;) {
        {
            PScopedLock lock(m_stateLock);
            auto entry = m_users.find(name);
            if (entry != m_users.end() && entry->second) {
                host = wide(entry->second->host);
                return 0;
            }
        }
        // t is the tick of the previous pass, so the table is looked at once more before giving
        // up: with timeoutMs 0 there is still a search, a pause of 20 ms and a second look.
        if (t - start > timeoutMs)
            return 404;
        t = now();
        if (!searched || t - lastSearch >= 1000) {
            sendSearch();
            lastSearch = t;
            searched = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string VekDiscoverClient::localForm(const std::string& host) const
{
    const std::string address = host.substr(0, host.find(':'));
    if (m_localAddressTexts.count(address) != 0 || address == "0.0.0.0")
        return "127.0.0.1" + host.substr(address.size());
    return host;
}

std::string VekDiscoverClient::getHostname(const std::string& serverId)
{
    PScopedLock lock(m_stateLock);
    auto known = m_directories.find(serverId);
    if (known == m_directories.end())
        return std::string();
    return localForm(known->second->host);
}

// Puts off the expiry of a known directory without an announcement; an unknown server is not
// added.
void VekDiscoverClient::heardFrom(const std::string& serverId)
{
    PScopedLock lock(m_stateLock);
    auto known = m_directories.find(serverId);
    if (known != m_directories.end())
        known->second->lastSeen = now();
}

void VekDiscoverClient::answeredAt(const std::string& serverId, const std::string& host)
{
    PScopedLock lock(m_stateLock);
    auto known = m_directories.find(serverId);
    if (known == m_directories.end())
        return;
    known->second->lastSeen = now();
    if (localForm(known->second->host) == localForm(host))
        known->second->answered = true;
}

bool VekDiscoverClient::mayReconnect(const std::string& serverId)
{
    PScopedLock lock(m_stateLock);
    auto known = m_directories.find(serverId);
    // Without an announcement the satellite goes to the directory it was
    // given, which no datagram chose.
    if (known == m_directories.end() || known->second->answered)
        return true;
    const uint32_t at = now();
    // The first try passes, later ones at intervals of at least kReconnectPaceMs. A refused try
    // does not store its time, so frequent asking does not push the next one off. The times are
    // kept by serverId, so a change of host does not reset them.
    auto last = m_lastUnansweredTry.find(serverId);
    if (last != m_lastUnansweredTry.end() && at - last->second < kReconnectPaceMs)
        return false;
    m_lastUnansweredTry[serverId] = at;
    return true;
}

bool VekDiscoverClient::isNotifyingOnThisThread() const
{
    return t_notifying == this;
}

// A listener added inside a hook is not called for the running event, even if it was removed and
// added again during it, because that event works from a copied list.
void VekDiscoverClient::addListener(IVekDiscoverListener* listener)
{
    if (isNotifyingOnThisThread()) { // inside a hook: the lock is this thread's already
        m_listeners.get().insert(listener);
        return;
    }
    PScopedLock lock(m_listeners);
    m_listeners.get().insert(listener);
}

// Outside a hook this waits for a running event to finish. Inside one, where the lock is held
// already, the note in t_removedDuringEvent keeps the rest of the event from reaching the
// listener.
void VekDiscoverClient::removeListener(IVekDiscoverListener* listener)
{
    if (isNotifyingOnThisThread()) {
        m_listeners.get().erase(listener);
        t_removedDuringEvent->insert(listener);
        return;
    }
    PScopedLock lock(m_listeners);
    m_listeners.get().erase(listener);
}
