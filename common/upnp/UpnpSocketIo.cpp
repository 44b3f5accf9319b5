// libupnp waits in select() before every read and every write of an HTTP
// socket, even when the request is already there or the socket has room:
// five system calls an answer that change nothing. Each read or write is
// tried without waiting first; only when it would block does libupnp's own
// wait, with its time-out, take over. The rest is
// libupnp's: a write sends all of its bytes, a failed read is a socket
// error and a failed write -1. Relied upon: the argument lists, and
// that SOCKINFO starts with the socket's descriptor (1.8.4, built without
// OpenSSL).

#include "UpnpSocketIo.h"

#include <upnp/upnp.h>

#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>

extern "C" {
int __real_sock_read(void* info, char* buffer, std::size_t size, int* timeoutSecs);
int __real_sock_write(void* info, const char* buffer, std::size_t size, int* timeoutSecs);
}

namespace {

bool wouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

} // namespace

int UpnpSocketRead(void* info, char* buffer, std::size_t size, int* timeoutSecs)
{
    const int fd = UpnpSocketDescriptor(info);
    if (fd < 0 || !timeoutSecs)
        return __real_sock_read(info, buffer, size, timeoutSecs);
    const ssize_t n = ::recv(fd, buffer, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0)
        return static_cast<int>(n);
    if (wouldBlock(errno))
        return __real_sock_read(info, buffer, size, timeoutSecs);
    return UPNP_E_SOCKET_ERROR;
}

int UpnpSocketWrite(void* info, const char* buffer, std::size_t size, int* timeoutSecs)
{
    const int fd = UpnpSocketDescriptor(info);
    if (fd < 0 || !timeoutSecs || size == 0)
        return __real_sock_write(info, buffer, size, timeoutSecs);
    const int flags = MSG_DONTROUTE | MSG_NOSIGNAL; // as libupnp sends
    ssize_t n = ::send(fd, buffer, size, flags | MSG_DONTWAIT);
    if (n < 0)
        return wouldBlock(errno) ? __real_sock_write(info, buffer, size, timeoutSecs) : -1;
    // The socket had room: the rest is sent as libupnp sends it once its
    // wait is over, blocking until all of it is out.
    std::size_t sent = static_cast<std::size_t>(n);
    while (sent < size) {
        n = ::send(fd, buffer + sent, size - sent, flags);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        sent += static_cast<std::size_t>(n);
    }
    return static_cast<int>(sent);
}
