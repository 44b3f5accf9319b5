#pragma once
// Interface queries where IP Helper stood (GetBestInterface, GetAdaptersInfo,
// SIO_ADDRESS_LIST_QUERY). IPv4 only; addresses in network byte order.
//
// How this differs from Windows:
// - The interface list is getifaddrs; it has no size limit. The interface
//   of one address is read from a netlink dump of the IPv4 addresses alone.
// - The interface toward a destination is the local address of a UDP socket
//   connected to it (getsockname); nothing is sent.
// - The default interface is the one of the default route in
//   /proc/net/route; its hardware address comes from SIOCGIFHWADDR.
// Every function returns 0 or an errno value and changes its outputs only on
// success.

#include <cstdint>
#include <string>
#include <vector>

namespace kiv::platform {

/// One IPv4 address of an interface.
struct Ipv4Interface {
    std::string name;      ///< interface name ("lo", "eth0")
    unsigned index{0};     ///< interface index
    uint32_t address{0};   ///< network order
    uint32_t mask{0};      ///< network order
    bool loopback{false};  ///< the interface is a loopback interface
};

/// Every IPv4 address of every interface, in the system's order.
int listIPv4Interfaces(std::vector<Ipv4Interface>& out);

/// The interface address equal to address (its name, index, mask and
/// loopback flag), from the kernel's IPv4 address list alone; ENOENT when no
/// interface holds it.
int interfaceOfAddress(uint32_t address, Ipv4Interface& out);

/// The local address the system would send from toward destination.
int localAddressTowards(uint32_t destination, uint32_t& local);

/// The name of the interface of the default route; ENOENT without one.
int defaultRouteInterface(std::string& name);

/// The hardware address of an interface: 6 bytes for Ethernet-like
/// interfaces, empty for others (loopback, tunnels).
int interfaceHardwareAddress(const std::string& name, std::vector<unsigned char>& address);

/// The interface index of a name; 0 when unknown.
unsigned interfaceIndex(const std::string& name);

/// The gateway of the default route (the one of lowest metric) in
/// /proc/net/route, network order; ENOENT without one.
int defaultGateway(uint32_t& gateway);

/// The hardware address that the neighbour table (/proc/net/arp) holds for
/// address; ENOENT when it holds no complete 6-byte entry for it.
int arpHardwareAddress(uint32_t address, std::vector<unsigned char>& hardware);

} // namespace kiv::platform
