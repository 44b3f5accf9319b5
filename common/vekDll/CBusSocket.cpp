/*
 * Buffers both directions of one stream socket: small writes gather in memory until a flush, and
 * small reads are served from a block read ahead. Sends and direct receives are tried first
 * without blocking, and waitReady steps in only when the kernel has no data or no room.
 * receiveWaiting instead sleeps in the receive itself and leaves what arrived in the read-ahead
 * block, where recvSome finds it. Nothing here takes a lock, so calls that share a buffer must not
 * overlap. The object owns the descriptor and closes it in close().
 */
#include "kiv/vek/CBusSocket.h"

#include "kiv/vek/NetAddress.h"

#include "kiv/foundation/CBBLog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>

CBusSocket::CBusSocket(SOCKET socket, int capacity, int waitMs) : m_socket{socket}, m_waitMs{waitMs}
{
    // The nothrow form turns a failed allocation into a null pointer, so the object still exists
    // and can read; write() then returns 0 for every call.
    if (capacity > 0) m_buffer.reset(new (std::nothrow) unsigned char[capacity]);
    if (m_buffer) {
        m_capacity = capacity;
    } else {
        logWarn(L"Not enough memory to allocate socket buffer");
        m_capacity = 0;
    }
}

CBusSocket::~CBusSocket() { close(); }

int CBusSocket::write(const void* bytes, int length)
{
    if (!m_buffer) return 0;
    if (length <= 0) return length == 0 ? 0 : -1;
    // Blocks above half the capacity skip the copy. The flush comes first, or these bytes would
    // overtake the ones still buffered. With a capacity of 8192, 4096 bytes are buffered and 4097
    // are sent directly.
    if (length > m_capacity / 2) {
        if (flush() < 0) return -1;
        return sendAll(bytes, length);
    }
    // After this flush the block always fits, as it is at most half the capacity. With capacity
    // 100, 80 used and 30 to add, 110 is too much, so the 30 land at offset 0.
    if (m_used + length > m_capacity && flush() < 0) return -1;
    std::memcpy(m_buffer.get() + m_used, bytes, static_cast<std::size_t>(length));
    m_used += length;
    return length;
}

int CBusSocket::flush()
{
    if (m_used == 0) return 0;
    if (!m_buffer || sendAll(m_buffer.get(), m_used) < 0) return -1;
    const int sent = m_used;
    m_used = 0;
    return sent;
}

// Differs from flush() in the hold flag: MSG_MORE tells the kernel that more data follows, so it
// may keep back a partly filled segment.
int CBusSocket::flushHeld()
{
    if (m_used == 0) return 0;
    if (!m_buffer || sendAll(m_buffer.get(), m_used, true) < 0) return -1;
    const int sent = m_used;
    m_used = 0;
    return sent;
}

int CBusSocket::recvSome(void* buffer, int size)
{
    if (m_socket == INVALID_SOCKET || size <= 0) return -1;
    // Bytes read ahead must go out before any new receive to keep the stream in order. With 10
    // left and 50 wanted, the result is 10, so callers have to loop for a full field.
    if (m_readPos < m_readEnd) {
        const int n = std::min(size, m_readEnd - m_readPos);
        std::memcpy(buffer, m_readBuffer.get() + m_readPos, static_cast<std::size_t>(n));
        m_readPos += n;
        return n;
    }
    // Large fields go straight into the caller's memory; small ones are read
    // ahead, since a message is dozens of small fields.
    const bool direct = size >= kBufferSize / 2;
    // If this allocation fails, target falls back to the caller's memory and reading goes on
    // without read-ahead.
    if (!direct && !m_readBuffer) m_readBuffer.reset(new (std::nothrow) unsigned char[kBufferSize]);
    unsigned char* target = direct || !m_readBuffer ? static_cast<unsigned char*>(buffer) : m_readBuffer.get();
    const int room = target == buffer ? size : kBufferSize;
    for (;;) {
        const long n = ::recv(m_socket, target, static_cast<std::size_t>(room), MSG_DONTWAIT);
        if (n >= 0) {
            // Zero means that the peer closed. It has to return here, since the call below would
            // find an empty buffer and receive again.
            if (target == buffer || n == 0) return static_cast<int>(n);
            m_readPos = 0;
            m_readEnd = static_cast<int>(n);
            // This goes one level deep: n is above 0, so the second call takes the copy branch at
            // its top.
            return recvSome(buffer, size);
        }
        const int err = kiv::platform::socketLastError();
        if (err == EINTR) continue;
        if (!kiv::platform::isWouldBlock(err)) return -1;
        if (waitReady(Direction::Read, m_waitMs) != 1) return -1;
    }
}

int CBusSocket::sendAll(const void* bytes, int length, bool hold)
{
    if (m_socket == INVALID_SOCKET || length < 0) return -1;
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    int left = length;
    while (left > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE.
        // MSG_DONTWAIT is needed because receiveWaiting may have made the descriptor blocking.
        const long n = ::send(m_socket, p, static_cast<std::size_t>(left), MSG_NOSIGNAL | MSG_DONTWAIT | (hold ? MSG_MORE : 0));
        if (n > 0) {
            p += n;
            left -= static_cast<int>(n);
            continue;
        }
        const int err = kiv::platform::socketLastError();
        if (n < 0 && err == EINTR) continue;
        if (n == 0 || !kiv::platform::isWouldBlock(err)) return -1;
        // Every wait gets the full m_waitMs, so the limit applies to one stall and not to the
        // whole block.
        if (waitReady(Direction::Write, m_waitMs) != 1) return -1;
    }
    return length;
}

int CBusSocket::waitReady(Direction direction, int milliseconds)
{
    if (m_socket == INVALID_SOCKET) return -1;
    // Data read ahead is no longer in the kernel, so a wait on the descriptor could time out
    // although bytes are at hand.
    if (direction == Direction::Read && m_readPos < m_readEnd) return 1;
    const wchar_t* what = direction == Direction::Read ? L"read" : L"write";
    int err = 0;
    const int r = kiv::platform::waitSocket(
        m_socket, direction == Direction::Read ? kiv::platform::SocketWait::Read : kiv::platform::SocketWait::Write, milliseconds, &err);
    if (r == 0) {
        logDebug(L"%ls timeout from %s: %dms", what, getPeerAddressAndPort(m_socket).c_str(), milliseconds);
        return 0;
    }
    if (r < 0) {
        logDebug(L"%ls error from %s: %d", what, getPeerAddressAndPort(m_socket).c_str(), err);
        return -1;
    }
    return 1;
}

int CBusSocket::receiveWaiting(int milliseconds)
{
    if (m_socket == INVALID_SOCKET) return -1;
    if (m_readPos < m_readEnd) return 1;
    if (!m_readBuffer) m_readBuffer.reset(new (std::nothrow) unsigned char[kBufferSize]);
    if (!m_readBuffer) return waitReady(Direction::Read, milliseconds);
    // The wait is the receive itself, with the kernel's receive time-out:
    // one system call where a poll and a receive would be two. It needs a
    // blocking descriptor (a connect may have left it non-blocking).
    if (!m_blockingWaits) {
        const int flags = ::fcntl(m_socket, F_GETFL);
        if (flags < 0 || ((flags & O_NONBLOCK) != 0 && ::fcntl(m_socket, F_SETFL, flags & ~O_NONBLOCK) != 0))
            return waitReady(Direction::Read, milliseconds);
        m_blockingWaits = true;
    }
    // The option stays set on the socket, so it is written only when the value changes. 1500 ms
    // becomes 1 second and 500000 microseconds.
    if (milliseconds != m_receiveTimeoutMs) {
        timeval limit{};
        limit.tv_sec = milliseconds / 1000;
        limit.tv_usec = (milliseconds % 1000) * 1000;
        if (::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) return waitReady(Direction::Read, milliseconds);
        m_receiveTimeoutMs = milliseconds;
    }
    for (;;) {
        const long n = ::recv(m_socket, m_readBuffer.get(), kBufferSize, 0);
        if (n > 0) {
            m_readPos = 0;
            m_readEnd = static_cast<int>(n);
            return 1;
        }
        // The peer closed: readable, as a poll would say; the next read sees the end.
        if (n == 0) return 1;
        const int err = kiv::platform::socketLastError();
        if (err == EINTR) continue;
        if (kiv::platform::isWouldBlock(err)) {
            logDebug(L"read timeout from %s: %dms", getPeerAddressAndPort(m_socket).c_str(), milliseconds);
            return 0;
        }
        logDebug(L"read error from %s: %d", getPeerAddressAndPort(m_socket).c_str(), err);
        return -1;
    }
}

void CBusSocket::shutdownSocket(int how)
{
    if (m_socket != INVALID_SOCKET) ::shutdown(m_socket, how);
}

void CBusSocket::closeSocket()
{
    if (m_socket == INVALID_SOCKET) return;
    ::shutdown(m_socket, SHUT_RDWR);
    closesocket(m_socket);
    m_socket = INVALID_SOCKET;
}

void CBusSocket::close()
{
    // The flush needs both the buffer and the socket, so it precedes their release. Its result is
    // dropped: bytes that cannot be sent now are lost.
    if (m_socket != INVALID_SOCKET) flush();
    m_buffer.reset();
    m_capacity = 0;
    m_used = 0;
    m_readBuffer.reset();
    m_readPos = m_readEnd = 0;
    closeSocket();
}
