#pragma once
// The discovery client: the one object per process that finds the bus
// directories on the network by UDP multicast (group 239.255.255.251 or the
// setting "vek.multicastGroup", port 1901), keeps a table of them and of the
// users they serve, tells the bus core of each directory's presence and every
// registered listener of every change.
//
// With "vek.listenAddress" at a loopback address (the default) discovery stays
// on this machine: it joins the group, sends SEARCH on 127.0.0.1 only and
// accepts announcements only from 127.0.0.0/8 and the local addresses.
// Whatever the setting, an announcement from this machine counts only when
// its sending socket is this user's (or root's): another local user could
// otherwise stand in for the directory.

#include "kiv/vek/IVekDiscoverListener.h"
#include "kiv/vek/VekTypes.h"

#include "kiv/foundation/PLocker.h"
#include "kiv/platform/AddressChange.h"
#include "kiv/foundation/PMutex.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CBBLog;
class PThread;
struct sockaddr_in;

class VekDiscoverClient {
public:
    /// Receives each directory status (VEK_ALIVE, VEK_DEAD, VEK_SHUTDOWN) on
    /// the discovery thread, with no lock of the client held.
    using BusNotifier = std::function<void(const std::string& serverId, VEKSTATUS status)>;
    /// A 32-bit millisecond tick that wraps.
    using TickSource = uint32_t (*)();

    /// The live client of the process; creates one (socket and thread) when none lives.
    static boost::shared_ptr<VekDiscoverClient> instance();
    /// Sets the process-wide receiver of directory statuses (empty = none);
    /// returns the one it replaces.
    static BusNotifier setBusNotifier(BusNotifier notifier);
    /// Sets the tick that lastSeen, expiry, the address re-read and
    /// waitForUser use; null = the monotonic GetTickCount. For tests.
    static void setTickSource(TickSource source);
    /// A client without socket or thread whose tables change only through
    /// handleDatagram and the expiry call (tests, fuzzing).
    static boost::shared_ptr<VekDiscoverClient> createOffline();

    ~VekDiscoverClient();
    VekDiscoverClient(const VekDiscoverClient&) = delete;
    VekDiscoverClient& operator=(const VekDiscoverClient&) = delete;

    /// 0 with the stored host ("address:port") of the directory serving user
    /// (compared without ASCII case); 404 when none announced it within timeoutMs.
    int waitForUser(const std::wstring& user, uint32_t timeoutMs, std::wstring& host);
    /// The directory's "address:port", the address replaced by "127.0.0.1"
    /// when it is one of this machine's; empty when the directory is unknown.
    std::string getHostname(const std::string& serverId);
    /// Marks a known directory as heard from now (keeps it from expiring).
    void heardFrom(const std::string& serverId);
    /// heardFrom, after a satellite registered at host ("address:port")
    /// under serverId: when that is the directory's announced host, the host
    /// has answered, and registering there again is never held back.
    void answeredAt(const std::string& serverId, const std::string& host);
    /// Whether a satellite may try to register at the directory's announced
    /// host now. Announcements cost their sender nothing and each one that
    /// moves a directory sends every satellite to the host it names, so a
    /// host that has not answered is tried at most once per kReconnectPaceMs
    /// for a server id, by all the satellites of the process together, and
    /// the pace holds across moves. A host that answered is tried at once.
    bool mayReconnect(const std::string& serverId);
    /// Sends SEARCH twice on every sending address; nothing without a socket. Returns 0.
    int sendSearch();
    /// Registers a listener (a pointer added twice is kept once). From inside
    /// a hook it hears from the next event on.
    void addListener(IVekDiscoverListener* listener);
    /// Unregisters a listener; an absent one is ignored. From inside a hook
    /// it hears nothing more of the event under way either.
    void removeListener(IVekDiscoverListener* listener);
    /// Whether the calling thread is inside one of this client's hooks.
    bool isNotifyingOnThisThread() const;

    /// Parses one received datagram from sender (network order) and applies
    /// it, as the discovery thread does for each one whose sending socket
    /// passed the owner check.
    void handleDatagram(const char* data, size_t size, uint32_t sender);
    /// Drops every directory silent for more than 50000 ms, as the discovery
    /// thread does every 4000 ms.
    void expireDirectories();
    /// The group in use (network order).
    uint32_t group() const { return m_group; }
    /// Whether the socket is bound (false: an inert client).
    bool hasSocket() const { return m_socket >= 0; }

    /// The discovery port.
    static constexpr uint16_t kPort = 1901;
    /// Largest datagram taken.
    static constexpr size_t kMaxDatagram = 8192;
    /// Silence after which a directory is dropped.
    static constexpr uint32_t kExpiryMs = 50000;
    /// Interval of the address re-read where no notice of address changes
    /// can be had; with one, the list is read again on each notice, and the
    /// thread sleeps until a datagram, a notice, the stop or the next expiry.
    static constexpr uint32_t kRefreshMs = 4000;
    /// Least time between two tries of a host that has not answered.
    static constexpr uint32_t kReconnectPaceMs = 1000;

private:
    struct VekLocation {
        std::string serverId;
        std::string host;
        std::set<std::string> users;
        uint32_t lastSeen{0};
        /// A satellite registered at host (see answeredAt).
        bool answered{false};
    };
    using LocationPtr = std::shared_ptr<VekLocation>;
    /// Orders user names by stringCompareNoCase.
    struct NoCaseLess {
        bool operator()(const std::string& a, const std::string& b) const;
    };

    explicit VekDiscoverClient(bool withNetwork);

    static uint32_t now();
    void readSettings();
    void openSocket();
    void startThread();
    int run(intptr_t);
    bool ProcessPacket();
    void processNotify(const char* text, uint32_t sender);
    void processByebye(const char* text);
    bool senderAllowed(uint32_t sender);
    bool senderIsOwn(const sockaddr_in& from);
    void countRefused(const char* why);
    void updateDirectory(const std::string& serverId, const std::string& host,
                         const std::set<std::string>& aliases, const std::set<std::string>& users);
    bool removeDirectory(const std::string& serverId, std::set<std::string>& names);
    void dropIndexEntry(const std::string& name, const LocationPtr& record);
    void directoryDown(const std::string& serverId, bool goodbye);
    void notifyListeners(const std::string& serverId, const std::set<std::string>& names, VEKSTATUS event);
    void notifyBus(const std::string& serverId, VEKSTATUS status);
    void rebuildAddressTexts();
    /// host with a local address (or the wildcard) as "127.0.0.1", under stateLock.
    std::string localForm(const std::string& host) const;
    void updateMemberships(const std::vector<uint32_t>& addresses);
    std::vector<uint32_t> sendingAddresses();
    /// Milliseconds until the next known directory falls silent (-1: none).
    int untilNextExpiry();
    /// Makes the thread's wait return.
    void wakeThread();

    std::shared_ptr<CBBLog> m_logger;
    int m_socket{-1};
    uint16_t m_port{kPort};
    uint32_t m_group{0};
    bool m_loopbackOnly{true};
    std::vector<uint32_t> m_localAddresses;
    std::set<std::string> m_localAddressTexts;
    std::atomic<bool> m_stop{false};
    std::atomic<unsigned> m_refused{0}; ///< datagrams refused, for the log
    PMutex m_stateLock{true};
    std::map<std::string, LocationPtr> m_directories;
    std::map<std::string, LocationPtr, NoCaseLess> m_users;
    /// When a host that had not answered was last tried, per server id. Only
    /// ids that satellites of the process registered under come here.
    std::map<std::string, uint32_t> m_lastUnansweredTry;
    PLocker<std::set<IVekDiscoverListener*>> m_listeners;
    std::set<unsigned> m_joined; ///< interfaces on which the group is joined (discovery thread only)
    std::unique_ptr<PThread> m_thread;
    /// Readable while the thread has a stop or an address notice to see.
    int m_wake{-1};
    std::atomic<bool> m_addressesChanged{false};
    std::unique_ptr<kiv::platform::AddressChangeWatch> m_addressWatch;
};
