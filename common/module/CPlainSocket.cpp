/*
 * Carries unencrypted traffic: small writes collect in the inherited buffer until it is full or
 * flush is called, and large ones go straight to the descriptor.
 */
#include "kiv/module/CPlainSocket.h"

#include "kiv/platform/Socket.h"

#include <sys/socket.h>

std::unique_ptr<CPlainSocket> CPlainSocket::create(int descriptor)
{
    std::unique_ptr<CPlainSocket> socket(new CPlainSocket(descriptor));
    if (!socket->hasBuffer())
        return nullptr; // the destructor closes the descriptor
    return socket;
}

CPlainSocket::~CPlainSocket() { closeDescriptor(); }

// From here the caller owns the descriptor; bytes still buffered are not sent.
int CPlainSocket::detach()
{
    const int descriptor = m_socket;
    m_socket = -1;
    return descriptor;
}

int CPlainSocket::read(void* buffer, int length, int flags)
{
    if (m_socket < 0)
        return -1;
    return static_cast<int>(recv(m_socket, buffer, static_cast<std::size_t>(length), flags));
}

int CPlainSocket::write(const void* buffer, int length, int)
{
    if (!hasBuffer() || m_socket < 0 || length < 0)
        return -1;
    // A large block skips the copy, but may go out only once the older bytes have left, or the
    // order would break.
    if (length > m_bufferSize / 2) {
        flush();
        if (m_bufferLength > 0)
            return -1;
        return plainSend(static_cast<const char*>(buffer), length);
    }
    if (m_bufferLength + length > m_bufferSize) {
        flush();
        if (m_bufferLength > 0)
            return -1;
    }
    append(buffer, length);
    return length;
}

int CPlainSocket::flush()
{
    if (!hasBuffer() || m_socket < 0)
        return -1;
    return flushBuffer();
}
