#pragma once
// Walking the messages of one netlink datagram, for the address queries and
// the address watch of this folder.

#include <linux/netlink.h>

#include <cstddef>

namespace kiv::platform {

/// Whether a whole message starts at message with left bytes of the datagram
/// from there: the kernel's own test, with the lengths compared as sizes
/// (the kernel's macro compares its unsigned length with a signed count).
inline bool netlinkMessageFits(const nlmsghdr* message, int left)
{
    if (left < 0 || static_cast<std::size_t>(left) < sizeof(nlmsghdr))
        return false;
    return message->nlmsg_len >= sizeof(nlmsghdr) && message->nlmsg_len <= static_cast<std::size_t>(left);
}

} // namespace kiv::platform
