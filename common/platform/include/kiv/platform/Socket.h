#pragma once
// Sockets where Winsock stood: BSD sockets under the Winsock names the callers
// use (SOCKET, INVALID_SOCKET, closesocket), and the calls whose Linux form
// differs.
//
// How this differs from Windows:
// - Waiting uses poll, never select (select breaks above descriptor 1024).
// - Every send passes MSG_NOSIGNAL: a peer that closed makes the send fail
//   instead of killing the process with SIGPIPE. sendfile and splice have no
//   such flag: their NoSignal forms hold SIGPIPE back for the call. And every
//   program ignores SIGPIPE from its start (ignoreBrokenPipes), so that a
//   write path that forgot the flag (a library's, a pipe's) fails instead.
// - A non-blocking connect that is refused shows as writable; socketPendingError
//   (SO_ERROR) tells the outcome.
// - SO_RCVTIMEO/SO_SNDTIMEO take a timeval; the millisecond forms convert.
// - Keep-alive timing (SIO_KEEPALIVE_VALS) is TCP_KEEPIDLE/TCP_KEEPINTVL, in
//   whole seconds (at least 1).
// - There is no library to start (WSAStartup); WSAAsyncSelect has no
//   counterpart.

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

/// Closes the socket; 0 or -1.
int closesocket(SOCKET s);

namespace kiv::platform {

/// The error of the last failed socket call of this thread (errno).
int socketLastError();
/// True for the errors that mean "try again later" (EAGAIN, EWOULDBLOCK).
bool isWouldBlock(int error);
/// True for the error of a connect that goes on in the background.
bool isConnectPending(int error);

/// Switches non-blocking mode on or off (ioctlsocket FIONBIO); 0 or -1.
int setSocketNonBlocking(SOCKET s, bool on);

enum class SocketWait { Read, Write };
/// Waits until the socket is readable or writable; milliseconds 0 waits
/// without limit. 1 when ready (also on a hang-up or an error condition, so
/// that the next call reports it), 0 on time-out, -1 when the wait failed
/// (error then holds the errno).
int waitSocket(SOCKET s, SocketWait direction, int milliseconds, int* error = nullptr);

/// Makes a write to a socket or pipe whose reader has gone fail with EPIPE
/// instead of ending the process; every program calls it at start.
void ignoreBrokenPipes();

/// send with MSG_NOSIGNAL.
long sendNoSignal(SOCKET s, const void* bytes, std::size_t length);
/// sendto with MSG_NOSIGNAL.
long sendToNoSignal(SOCKET s, const void* bytes, std::size_t length, const sockaddr* to, socklen_t toLength);

/// sendfile of up to count bytes of file from *offset (advanced by what
/// went out) to the socket, without SIGPIPE: the bytes sent, or -1 with errno
/// (EPIPE when the peer is gone).
long sendFileNoSignal(SOCKET s, int file, int64_t* offset, std::size_t count);
/// splice of up to count bytes between a socket and a pipe (flags as
/// splice's), without SIGPIPE: the bytes moved, 0 at the end of the input,
/// or -1 with errno.
long spliceNoSignal(int from, int to, std::size_t count, unsigned flags);

/// The socket's pending error (SO_ERROR): 0 after a connect that succeeded;
/// -1 when it cannot be read.
int socketPendingError(SOCKET s);

/// Sets SO_RCVTIMEO (receive) or SO_SNDTIMEO to milliseconds (0: none).
int setSocketTimeoutMs(SOCKET s, bool receive, int milliseconds);
/// Reads SO_RCVTIMEO (receive) or SO_SNDTIMEO in milliseconds; -1 when it
/// cannot be read.
int getSocketTimeoutMs(SOCKET s, bool receive);

/// Keep-alive probing: the first probe after idleMs without traffic, then
/// one every intervalMs. 0 or -1.
int setKeepAliveTiming(SOCKET s, int idleMs, int intervalMs);

/// The first port that a process without the right to bind privileged
/// ports may bind (the kernel's ip_unprivileged_port_start; 1024 when unread).
unsigned unprivilegedPortStart();

} // namespace kiv::platform
