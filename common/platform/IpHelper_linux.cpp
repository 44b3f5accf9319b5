/*
 * Answers questions about IPv4 interfaces, routes and neighbours by asking the kernel through
 * getifaddrs, netlink, socket calls and the tables in /proc/net. The functions that return int
 * give 0 or an errno value, and write their result argument only on success. IPv4 addresses and
 * masks stay in network byte order throughout, so they can be compared without conversion. No
 * state is kept between calls: each one opens what it needs and closes it before returning.
 */
#include "kiv/platform/IpHelper.h"

#include "NetlinkMessages.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kiv::platform {

int listIPv4Interfaces(std::vector<Ipv4Interface>& out)
{
    ifaddrs* list = nullptr;
    // EIO stands in when errno is 0, so that a failure cannot be taken for success.
    if (::getifaddrs(&list) != 0) return errno ? errno : EIO;
    std::vector<Ipv4Interface> result;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // An entry may have no address at all, so the pointer is tested before its family. The
        // list has one entry per address, so an interface with two IPv4 addresses appears twice in
        // the result.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        Ipv4Interface e;
        e.name = i->ifa_name ? i->ifa_name : "";
        e.index = ::if_nametoindex(e.name.c_str());
        e.address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
        if (i->ifa_netmask) e.mask = reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr;
        e.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
        result.push_back(std::move(e));
    }
    ::freeifaddrs(list);
    // Replaces whatever out held; with no IPv4 address the call succeeds with an empty list.
    out.swap(result);
    return 0;
}

namespace {

/// Whether the interface of that name has IFF_LOOPBACK; false when unknown.
bool isLoopbackInterface(const std::string& name)
{
    // The name and its terminator must fit the fixed field of the request. The zeroed ifreq
    // supplies that terminator after the copy.
    if (name.empty() || name.size() >= IFNAMSIZ) return false;
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    ifreq req{};
    std::memcpy(req.ifr_name, name.c_str(), name.size());
    const bool loopback = ::ioctl(s, SIOCGIFFLAGS, &req) == 0 && (req.ifr_flags & IFF_LOOPBACK) != 0;
    ::close(s);
    return loopback;
}

} // namespace

// Finds the interface that owns address by reading a netlink dump until its end. Returns ENOENT
// when no interface has it.
int interfaceOfAddress(uint32_t address, Ipv4Interface& out)
{
    // One dump of the IPv4 addresses: getifaddrs would also dump every link
    // with its statistics, several times the cost, on every player's connection.
    const int s = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (s < 0) return errno;
    struct {
        nlmsghdr header;
        ifaddrmsg body;
    } request{};
    // The length covers the header as well as the body, and is also the number of bytes sent.
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
    request.header.nlmsg_type = RTM_GETADDR;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body.ifa_family = AF_INET;
    // The port id stays 0, which addresses the message to the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(s, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        const int err = errno;
        ::close(s);
        return err;
    }
    // This stays the answer if the dump ends without a match or an error.
    int err = ENOENT;
    bool done = false, found = false;
    Ipv4Interface match;
    // The buffer is read through nlmsghdr pointers, hence the alignment. One receive can bring
    // several messages, and a dump can take several receives.
    alignas(nlmsghdr) char buffer[16384];
    while (!done) {
        const ssize_t got = ::recv(s, buffer, sizeof buffer, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        if (got == 0) break;
        int left = static_cast<int>(got);
        // NLMSG_NEXT also lowers left by the size of the message passed, so the fit test judges
        // each message against the bytes that remain.
        for (auto* m = reinterpret_cast<nlmsghdr*>(buffer); kiv::platform::netlinkMessageFits(m, left); m = NLMSG_NEXT(m, left)) {
            if (m->nlmsg_type == NLMSG_DONE) {
                done = true;
                break;
            }
            if (m->nlmsg_type == NLMSG_ERROR) {
                const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(m));
                // The kernel reports errors as negative errno values, so -EPERM becomes EPERM. A
                // zero here would be an acknowledgement, which was not requested, and is turned
                // into EIO.
                err = e->error ? -e->error : EIO;
                done = true;
                break;
            }
            // The first match is kept, but the loop goes on to the end of the dump; later
            // addresses are skipped.
            if (m->nlmsg_type != RTM_NEWADDR || found) continue;
            const auto* a = static_cast<const ifaddrmsg*>(NLMSG_DATA(m));
            if (a->ifa_family != AF_INET) continue;
            uint32_t local = 0, other = 0;
            bool hasLocal = false, hasOther = false;
            std::string label;
            int length = static_cast<int>(IFA_PAYLOAD(m));
            for (auto* r = IFA_RTA(a); RTA_OK(r, length); r = RTA_NEXT(r, length)) {
                const auto* data = static_cast<const char*>(RTA_DATA(r));
                // IFA_LOCAL is the interface's own address; IFA_ADDRESS is the
                // far end's on a point-to-point link, so it counts only alone.
                if (r->rta_type == IFA_LOCAL && RTA_PAYLOAD(r) >= sizeof local) {
                    std::memcpy(&local, data, sizeof local);
                    hasLocal = true;
                } else if (r->rta_type == IFA_ADDRESS && RTA_PAYLOAD(r) >= sizeof other) {
                    std::memcpy(&other, data, sizeof other);
                    hasOther = true;
                } else if (r->rta_type == IFA_LABEL) {
                    // The label may carry its terminator inside the payload, so the length is the
                    // shorter of the text and the payload.
                    label.assign(data, ::strnlen(data, RTA_PAYLOAD(r)));
                }
            }
            if (!hasLocal && !hasOther) continue;
            // With no address of its own listed, IFA_ADDRESS is the interface's address.
            if (!hasLocal) local = other;
            if (local != address) continue;
            match.name = label;
            match.index = a->ifa_index;
            match.address = local;
            match.mask = a->ifa_prefixlen == 0 ? 0 : htonl(~0u << (32 - a->ifa_prefixlen));
            found = true;
        }
    }
    ::close(s);
    // A match that was found wins over an error met later in the dump.
    if (!found) return err == 0 ? ENOENT : err;
    // Where the address came without a label, the name is looked up by index, as the loopback test
    // below needs one.
    if (match.name.empty()) {
        char name[IF_NAMESIZE] = {0};
        if (::if_indextoname(match.index, name)) match.name = name;
    }
    match.loopback = isLoopbackInterface(match.name);
    out = std::move(match);
    return 0;
}

// Connecting a UDP socket sends no packet; it makes the kernel choose a route and a source
// address, which getsockname then reads. The destination is in network byte order.
int localAddressTowards(uint32_t destination, uint32_t& local)
{
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (s < 0) return errno;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9); // any port: a UDP connect only picks the route
    to.sin_addr.s_addr = destination;
    int err = 0;
    if (::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 0) {
        err = errno;
    } else {
        sockaddr_in me{};
        socklen_t len = sizeof(me);
        if (::getsockname(s, reinterpret_cast<sockaddr*>(&me), &len) != 0) err = errno;
        else if (me.sin_addr.s_addr == 0) err = ENETUNREACH;
        else local = me.sin_addr.s_addr;
    }
    ::close(s);
    return err;
}

// Picks the default route with the lowest metric from the kernel's table. A route without a
// gateway counts too, unlike in defaultGateway, so the two may settle on different routes.
int defaultRouteInterface(std::string& name)
{
    FILE* f = std::fopen("/proc/net/route", "re");
    if (!f) return errno ? errno : ENOENT;
    char line[512];
    int err = ENOENT;
    // The first line holds the column titles.
    if (std::fgets(line, sizeof(line), f)) {
        unsigned best = ~0u;
        while (std::fgets(line, sizeof(line), f)) {
            char iface[64] = {0};
            unsigned long dest = 0, gateway = 0, flags = 0, refcnt = 0, use = 0, metric = 0, mask = 0;
            // Lines that do not yield all eight fields are passed over. Destination, gateway,
            // flags and mask are hexadecimal, the counters and the metric decimal.
            if (std::sscanf(line, "%63s %lx %lx %lx %lu %lu %lu %lx", iface, &dest, &gateway, &flags, &refcnt, &use, &metric, &mask) != 8)
                continue;
            const unsigned long kRouteUp = 0x1;
            // A default route is one whose destination and mask are both zero.
            if (dest != 0 || mask != 0 || !(flags & kRouteUp)) continue;
            // Metrics 600 and 100 select 100; on equal metrics the earlier line stays.
            if (metric < best) {
                best = static_cast<unsigned>(metric);
                name = iface;
                err = 0;
            }
        }
    }
    std::fclose(f);
    return err;
}

int interfaceHardwareAddress(const std::string& name, std::vector<unsigned char>& address)
{
    if (name.empty() || name.size() >= IFNAMSIZ) return EINVAL;
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return errno;
    ifreq req{};
    std::memcpy(req.ifr_name, name.c_str(), name.size());
    int err = 0;
    if (::ioctl(s, SIOCGIFHWADDR, &req) != 0) {
        err = errno;
    } else {
        const auto family = req.ifr_hwaddr.sa_family;
        std::vector<unsigned char> hw;
        // Only these link types are read as having a six-byte address. For others, such as
        // loopback, the call still returns 0 but leaves address empty.
        if (family == ARPHRD_ETHER || family == ARPHRD_IEEE802 || family == ARPHRD_IEEE80211)
            hw.assign(req.ifr_hwaddr.sa_data, req.ifr_hwaddr.sa_data + 6);
        address.swap(hw);
    }
    ::close(s);
    return err;
}

// Returns 0 when no interface has that name, since real indexes start at 1.
unsigned interfaceIndex(const std::string& name) { return ::if_nametoindex(name.c_str()); }

int defaultGateway(uint32_t& gateway)
{
    FILE* f = std::fopen("/proc/net/route", "re");
    if (!f) return errno ? errno : ENOENT;
    char line[512];
    int err = ENOENT;
    if (std::fgets(line, sizeof(line), f)) {
        unsigned long best = ~0ul;
        while (std::fgets(line, sizeof(line), f)) {
            char iface[64] = {0};
            unsigned long dest = 0, via = 0, flags = 0, refcnt = 0, use = 0, metric = 0, mask = 0;
            if (std::sscanf(line, "%63s %lx %lx %lx %lu %lu %lu %lx", iface, &dest, &via, &flags, &refcnt, &use, &metric, &mask) != 8)
                continue;
            const unsigned long kRouteUpViaGateway = 0x3; // RTF_UP | RTF_GATEWAY
            // Both flag bits must be set, so a route that is up but leads straight onto a link is
            // passed over.
            if (dest != 0 || mask != 0 || (flags & kRouteUpViaGateway) != kRouteUpViaGateway || via == 0) continue;
            if (metric < best) {
                best = metric;
                // The file prints the address as the host-order number of its network-order bytes.
                gateway = static_cast<uint32_t>(via);
                err = 0;
            }
        }
    }
    std::fclose(f);
    return err;
}

// Only consults the existing neighbour table and sends no request, so a host the kernel has not
// resolved gives ENOENT.
int arpHardwareAddress(uint32_t address, std::vector<unsigned char>& hardware)
{
    FILE* f = std::fopen("/proc/net/arp", "re");
    if (!f) return errno ? errno : ENOENT;
    char line[512];
    int err = ENOENT;
    if (std::fgets(line, sizeof(line), f)) {
        // Clearing err ends the loop at the first usable entry.
        while (err != 0 && std::fgets(line, sizeof(line), f)) {
            char ip[64] = {0}, mac[64] = {0};
            unsigned type = 0, flags = 0;
            if (std::sscanf(line, "%63s 0x%x 0x%x %63s", ip, &type, &flags, mac) != 4) continue;
            in_addr parsed{};
            const unsigned kComplete = 0x2; // ATF_COM
            // An entry without the complete flag has no resolved hardware address yet, so its
            // address column cannot be used.
            if (::inet_pton(AF_INET, ip, &parsed) != 1 || parsed.s_addr != address || !(flags & kComplete)) continue;
            // The %2x conversions store into unsigned int. Two hex digits give at most 255, so
            // narrowing each value to a byte below loses nothing.
            unsigned b[6];
            if (std::sscanf(mac, "%2x:%2x:%2x:%2x:%2x:%2x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6) continue;
            hardware.assign(b, b + 6);
            err = 0;
        }
    }
    std::fclose(f);
    return err;
}

} // namespace kiv::platform
