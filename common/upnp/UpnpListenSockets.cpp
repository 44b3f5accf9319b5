// libupnp 1.8.4, built with IPv6, opens its web server's listener twice
// when it starts: on the IPv4 address UpnpInit names, and on the IPv6
// address it found for its interface; UpnpInit finds none, and the second
// listener is then bound to [::], so that the description, the SOAP actions
// and eventing answer over every IPv6 address of the machine, ::1 and the
// link-local ones included, although the setting names one IPv4 address.
// The stack is only ever started on an IPv4 address (UpnpInit takes no
// other), so that listener is never opened: libKivUpnp.so links the static
// archive with StartMiniServer and socket wrapped (-Wl,--wrap), and while
// StartMiniServer runs on a thread, that thread's request for an IPv6
// stream socket fails as on a machine without IPv6, which libupnp takes in
// its stride (it serves on IPv4 alone, and its IPv6 port reads 0). Its SSDP
// sockets need no such care: it opens IPv6 ones only for an IPv6 address of
// its interface, which UpnpInit never sets.
//
// Every other socket the stack opens (its SSDP sockets, its requests and
// event notifications to other hosts) is waited on with select(), which can
// name no descriptor from FD_SETSIZE on (a checked FD_SET aborts the
// process): one that would get such a descriptor, when the process holds
// that many, fails as when no descriptor is left, and libupnp reports that
// request as failed.
//
// Every socket the stack opens is closed on exec.
//
// Relied upon (1.8.4): the argument list of StartMiniServer, and that the
// IPv6 listener is the only IPv6 stream socket it opens.

#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

extern "C" {
int __real_StartMiniServer(uint16_t* port4, uint16_t* port6);
int __real_socket(int domain, int type, int protocol);
}

namespace {

thread_local bool t_startingServer = false;

} // namespace

extern "C" int __wrap_StartMiniServer(uint16_t* port4, uint16_t* port6)
{
    t_startingServer = true;
    const int rc = __real_StartMiniServer(port4, port6);
    t_startingServer = false;
    return rc;
}

extern "C" int __wrap_socket(int domain, int type, int protocol)
{
    constexpr int kTypeBits = 0xf; // without SOCK_NONBLOCK and SOCK_CLOEXEC
    if (t_startingServer && domain == AF_INET6 && (type & kTypeBits) == SOCK_STREAM) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    // No program the process starts keeps one of the stack's sockets: a
    // child holding its listener would keep the web server's port after
    // the process ends, and the next start could not bind it.
    const int fd = __real_socket(domain, type | SOCK_CLOEXEC, protocol);
    if (fd >= FD_SETSIZE) {
        ::close(fd);
        errno = EMFILE;
        return -1;
    }
    return fd;
}
