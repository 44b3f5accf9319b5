#pragma once
// Notice of a change of the machine's network addresses, where Windows
// offers NotifyAddrChange.
//
// On Linux this is rtnetlink: one NETLINK_ROUTE socket joined to the IPv4
// address group, whose RTM_NEWADDR and RTM_DELADDR messages (an address
// added to or removed from any interface) are read on a thread of the
// watcher's own. Changes come in bursts (a DHCP renewal, a cable plugged
// back, a tool that rewrites every address): the watcher reports a burst
// once, when it has settled, rather than each message. A lost message
// (the socket's buffer overran) counts as a change. The thread polls an
// eventfd beside the socket, so that the destructor wakes it at once.

#include <chrono>
#include <functional>
#include <memory>

namespace kiv::platform {

class AddressChangeWatch {
public:
    /// When the changes seen settle: settle after the last one, or at most
    /// longest after the first one of a burst that goes on.
    static constexpr std::chrono::milliseconds kSettle{1000};
    static constexpr std::chrono::milliseconds kLongest{3000};

    /// Starts watching; changed runs on the watcher's thread, once per
    /// settled burst. Without a socket (watching() false) it never runs.
    explicit AddressChangeWatch(std::function<void()> changed, std::chrono::milliseconds settle = kSettle,
                                std::chrono::milliseconds longest = kLongest);
    /// Stops the thread and waits for a report under way.
    ~AddressChangeWatch();
    AddressChangeWatch(const AddressChangeWatch&) = delete;
    AddressChangeWatch& operator=(const AddressChangeWatch&) = delete;

    /// Whether the rtnetlink socket is open and its thread runs.
    bool watching() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace kiv::platform
