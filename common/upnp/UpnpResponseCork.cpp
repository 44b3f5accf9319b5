// libupnp writes an HTTP message in pieces, each with its own send: the
// status line and headers, the start of the envelope, the body and the end
// of the envelope. Sent as they come, the small pieces travel as packets of
// their own and wake the peer for each. libKivUpnp.so links the archive
// with sock_write and sock_destroy wrapped (-Wl,--wrap): the first write of
// a thread on a socket corks it (TCP_CORK), so the pieces leave as full
// segments. An answer whose head gives its length is let out as soon as its
// last byte is written; any other message when the shutdown that ends it
// comes. Every read from a corked socket uncorks it first, so that a request
// libupnp sends is complete before it waits for the answer. Which sockets
// are corked is kept for the process, so that a read of one that is not
// (every request a server reads) costs no call. Relied upon: the argument
// lists, and that SOCKINFO starts with the socket's descriptor (1.8.4).

#include "UpnpResponseCork.h"

#include "UpnpAnswerLength.h"
#include "UpnpConnectionClose.h"
#include "UpnpKeepAlive.h"
#include "UpnpSocketIo.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <sched.h>

#include <atomic>
#include <cstddef>
#include <string>

namespace {

thread_local int t_corked = -1;        // the socket this thread corked, if any
thread_local long long t_answerLeft = -1; // bytes of its answer still to come; -1 unknown

// Sockets corked and not yet let out, by descriptor; one above the table
// counts as corked.
constexpr int kTrackedSockets = 4096;
std::atomic<bool> g_corked[kTrackedSockets];

bool mayBeCorked(int fd)
{
    return fd >= kTrackedSockets || g_corked[fd].load(std::memory_order_acquire);
}

void markCorked(int fd, bool corked)
{
    if (fd < kTrackedSockets)
        g_corked[fd].store(corked, std::memory_order_release);
}

void setCork(int fd, int on)
{
    // A socket that is no TCP one refuses; it is then written as it is.
    setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
}

/// This thread's record of fd, if it corked it, is done with.
void forgetOwnCork(int fd)
{
    if (fd == t_corked) {
        t_corked = -1;
        t_answerLeft = -1;
    }
}

/// Lets out what the cork of fd holds.
void uncork(int fd)
{
    markCorked(fd, false);
    setCork(fd, 0);
    forgetOwnCork(fd);
}

} // namespace

void UpnpUncorkBeforeRead(void* info)
{
    // Whichever thread corked it: a message written on one thread and its
    // answer awaited on another must not wait for the cork's own time-out.
    const int fd = UpnpSocketDescriptor(info);
    if (fd < 0 || !mayBeCorked(fd))
        return;
    uncork(fd);
}

extern "C" {

int __real_sock_destroy(void* info, int shutdownMethod);

int __wrap_sock_write(void* info, const char* buffer, std::size_t size, int* timeoutSecs)
{
    // libupnp counts the bytes of its own piece: a head that grew by the
    // Connection header is reported written at its first size.
    const std::size_t given = size;
    const int fd = UpnpSocketDescriptor(info);
    std::string closing;
    if (UpnpAddConnectionClose(buffer, size, closing) && !UpnpKeepAliveGrant(fd, buffer, size)) {
        buffer = closing.data();
        size = closing.size();
    }
    if (fd >= 0 && fd != t_corked) {
        markCorked(fd, true);
        setCork(fd, 1);
        t_corked = fd;
        t_answerLeft = UpnpAnswerLength(buffer, size);
    }
    const int written = UpnpSocketWrite(info, buffer, size, timeoutSecs);
    UpnpKeepAliveWritten(fd, written);
    if (fd >= 0 && fd == t_corked && t_answerLeft >= 0 && written > 0) {
        t_answerLeft -= written;
        if (t_answerLeft <= 0) {
            // All of it is written: it leaves now, not once the stack has
            // cleaned up after it, and the reader it woke (usually queued on
            // this processor) gets it first.
            uncork(fd);
            sched_yield();
        }
    }
    return written >= 0 && static_cast<std::size_t>(written) == size ? static_cast<int>(given) : written;
}

int __wrap_sock_destroy(void* info, int shutdownMethod)
{
    // A kept connection serves its next requests here first; then the
    // shutdown sends what the cork holds, and the end of the stream.
    UpnpKeepAliveServe(info);
    const int fd = UpnpSocketDescriptor(info);
    forgetOwnCork(fd);
    if (fd >= 0)
        markCorked(fd, false);
    return __real_sock_destroy(info, shutdownMethod);
}

} // extern "C"
