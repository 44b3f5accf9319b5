#include "kiv/platform/Socket.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int closesocket(SOCKET s) { return ::close(s); }

namespace kiv::platform {

int socketLastError() { return errno; }

bool isWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

bool isConnectPending(int error) { return error == EINPROGRESS || error == EAGAIN || error == EWOULDBLOCK; }

int setSocketNonBlocking(SOCKET s, bool on)
{
    int flags = ::fcntl(s, F_GETFL, 0);
    if (flags < 0) return -1;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(s, F_SETFL, flags) < 0 ? -1 : 0;
}

int waitSocket(SOCKET s, SocketWait direction, int milliseconds, int* error)
{
    if (s < 0) {
        if (error) *error = EBADF;
        return -1;
    }
    pollfd p{};
    p.fd = s;
    p.events = direction == SocketWait::Read ? POLLIN : POLLOUT;
    const int timeout = milliseconds == 0 ? -1 : milliseconds;
    for (;;) {
        int r = ::poll(&p, 1, timeout);
        if (r > 0) {
            if (p.revents & POLLNVAL) {
                if (error) *error = EBADF;
                return -1;
            }
            return 1;
        }
        if (r == 0) return 0;
        if (errno == EINTR) continue; // a signal is not the peer's doing
        if (error) *error = errno;
        return -1;
    }
}

long sendNoSignal(SOCKET s, const void* bytes, std::size_t length) { return ::send(s, bytes, length, MSG_NOSIGNAL); }

void ignoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

namespace {

// Runs call with SIGPIPE blocked in this thread; a SIGPIPE that the call
// raised is taken away before the mask is restored, one that was already
// pending stays. The call may raise it and still succeed: a sendfile that
// sent part of its chunk before the peer went returns the count sent, with
// the signal of its failed rest pending.
template <typename Call>
long withoutSigpipe(Call call)
{
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipe, &previous);
    long result = call();
    const int error = errno;
    sigemptyset(&pending);
    sigpending(&pending);
    if (!wasPending && sigismember(&pending, SIGPIPE) == 1) {
        const timespec none{0, 0};
        while (sigtimedwait(&pipe, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return result;
}

} // namespace

long sendFileNoSignal(SOCKET s, int file, int64_t* offset, std::size_t count)
{
    return withoutSigpipe([&] {
        off_t at = static_cast<off_t>(*offset);
        const ssize_t sent = ::sendfile(s, file, &at, count);
        *offset = static_cast<int64_t>(at);
        return static_cast<long>(sent);
    });
}

long spliceNoSignal(int from, int to, std::size_t count, unsigned flags)
{
    return withoutSigpipe([&] { return static_cast<long>(::splice(from, nullptr, to, nullptr, count, flags)); });
}

long sendToNoSignal(SOCKET s, const void* bytes, std::size_t length, const sockaddr* to, socklen_t toLength)
{
    return ::sendto(s, bytes, length, MSG_NOSIGNAL, to, toLength);
}

int socketPendingError(SOCKET s)
{
    int value = 0;
    socklen_t len = sizeof(value);
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &value, &len) != 0) return -1;
    return value;
}

int setSocketTimeoutMs(SOCKET s, bool receive, int milliseconds)
{
    if (milliseconds < 0) milliseconds = 0;
    timeval tv{};
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = (milliseconds % 1000) * 1000;
    return ::setsockopt(s, SOL_SOCKET, receive ? SO_RCVTIMEO : SO_SNDTIMEO, &tv, sizeof(tv));
}

int getSocketTimeoutMs(SOCKET s, bool receive)
{
    timeval tv{};
    socklen_t len = sizeof(tv);
    if (::getsockopt(s, SOL_SOCKET, receive ? SO_RCVTIMEO : SO_SNDTIMEO, &tv, &len) != 0) return -1;
    return static_cast<int>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
}

int setKeepAliveTiming(SOCKET s, int idleMs, int intervalMs)
{
    int idle = idleMs / 1000 > 0 ? idleMs / 1000 : 1;
    int interval = intervalMs / 1000 > 0 ? intervalMs / 1000 : 1;
    if (::setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle)) != 0) return -1;
    if (::setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval)) != 0) return -1;
    return 0;
}

unsigned unprivilegedPortStart()
{
    unsigned value = 1024;
    if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_unprivileged_port_start", "re")) {
        if (std::fscanf(f, "%u", &value) != 1)
            value = 1024;
        std::fclose(f);
    }
    return value;
}

} // namespace kiv::platform
