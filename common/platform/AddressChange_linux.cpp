#include "kiv/platform/AddressChange.h"

#include "DescriptorWatch.h"
#include "NetlinkMessages.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace kiv::platform {

namespace {

using Clock = std::chrono::steady_clock;

/// Whether the datagram holds an IPv4 address added or removed; a message
/// cut short or malformed counts, so that a change is never missed.
bool holdsAddressChange(const char* data, ssize_t length)
{
    int left = static_cast<int>(length);
    for (auto* header = reinterpret_cast<const nlmsghdr*>(data); kiv::platform::netlinkMessageFits(header, left);
         header = NLMSG_NEXT(header, left)) {
        if (header->nlmsg_type != RTM_NEWADDR && header->nlmsg_type != RTM_DELADDR)
            continue;
        if (header->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg)))
            return true;
        if (static_cast<const ifaddrmsg*>(NLMSG_DATA(header))->ifa_family == AF_INET)
            return true;
    }
    return false;
}

} // namespace

struct AddressChangeWatch::State {
    State(std::function<void()> report, std::chrono::milliseconds quiet, std::chrono::milliseconds most)
        : changed(std::move(report)), settle(quiet), longest(most)
    {
    }

    std::function<void()> changed;
    std::chrono::milliseconds settle;
    std::chrono::milliseconds longest;
    int socket{-1};
    bool pending{false}; // changes seen and not reported yet
    Clock::time_point first, last;
    DescriptorWatch watch; // last: its thread ends before the rest goes

    Clock::time_point due() const { return std::min(last + settle, first + longest); }

    int round(bool readable)
    {
        if (readable && readChanges()) {
            last = Clock::now();
            if (!pending)
                first = last;
            pending = true;
        }
        if (pending && Clock::now() >= due()) {
            pending = false;
            changed();
        }
        if (!pending)
            return -1;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due() - Clock::now()).count();
        return left > 0 ? static_cast<int>(left) + 1 : 0;
    }

    /// Reads every message waiting: whether one was an address change.
    bool readChanges()
    {
        alignas(nlmsghdr) char buffer[16384];
        bool change = false;
        for (;;) {
            const ssize_t n = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                change = change || holdsAddressChange(buffer, n);
                continue;
            }
            if (n < 0 && errno == ENOBUFS) { // messages were lost: assume one was ours
                change = true;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
        return change;
    }
};

AddressChangeWatch::AddressChangeWatch(std::function<void()> changed, std::chrono::milliseconds settle,
                                       std::chrono::milliseconds longest)
    : m_state(new State(std::move(changed), settle, longest))
{
    State& state = *m_state;
    state.socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (state.socket < 0)
        return;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_IPV4_IFADDR;
    if (::bind(state.socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(state.socket);
        state.socket = -1;
        return;
    }
    state.watch.start(state.socket, [&state](bool readable) { return state.round(readable); });
}

AddressChangeWatch::~AddressChangeWatch() = default;

bool AddressChangeWatch::watching() const { return m_state->watch.running(); }

} // namespace kiv::platform
