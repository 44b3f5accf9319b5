#include "kiv/platform/AddressChange.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <thread>

namespace kiv::platform {

namespace {

using Clock = std::chrono::steady_clock;

/// Whether the datagram holds an IPv4 address added or removed; a message
/// cut short or malformed counts, so that a change is never missed.
bool holdsAddressChange(const char* data, ssize_t length)
{
    int left = static_cast<int>(length);
    for (auto* header = reinterpret_cast<const nlmsghdr*>(data); NLMSG_OK(header, left);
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
    int wake{-1};
    std::thread thread;

    void run()
    {
        bool pending = false; // changes seen and not reported yet
        Clock::time_point first, last;
        alignas(nlmsghdr) char buffer[16384];
        for (;;) {
            int timeout = -1;
            if (pending) {
                const auto due = std::min(last + settle, first + longest);
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
                timeout = left > 0 ? static_cast<int>(left) + 1 : 0;
            }
            pollfd fds[2] = {{wake, POLLIN, 0}, {socket, POLLIN, 0}};
            const int ready = ::poll(fds, 2, timeout);
            if (ready < 0 && errno != EINTR)
                return;
            if (fds[0].revents)
                return;
            if (ready > 0 && fds[1].revents) {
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
                if (change) {
                    last = Clock::now();
                    if (!pending)
                        first = last;
                    pending = true;
                }
            }
            if (pending && Clock::now() >= std::min(last + settle, first + longest)) {
                pending = false;
                changed();
            }
        }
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
    state.wake = ::eventfd(0, EFD_CLOEXEC);
    if (state.wake < 0 || ::bind(state.socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(state.socket);
        state.socket = -1;
        return;
    }
    state.thread = std::thread([&state] { state.run(); });
}

AddressChangeWatch::~AddressChangeWatch()
{
    if (m_state->thread.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_state->wake, &one, sizeof one);
        m_state->thread.join();
    }
    if (m_state->socket >= 0)
        ::close(m_state->socket);
    if (m_state->wake >= 0)
        ::close(m_state->wake);
}

bool AddressChangeWatch::watching() const { return m_state->thread.joinable(); }

} // namespace kiv::platform
