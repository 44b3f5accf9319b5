/*
 * Keeps the output buffer that the socket kinds share: append copies bytes in, and flushBuffer
 * sends them through sendBuffered and keeps what a failed send left. The destructor here frees
 * only the buffer, so the derived destructors call closeDescriptor.
 */
#include "kiv/module/CMySocket.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/Socket.h"

#include <cstdlib>
#include <cstring>

CMySocket::CMySocket(int descriptor) : m_socket(descriptor)
{
    m_buffer = static_cast<char*>(std::malloc(kSegmentSize));
    // A failed allocation is only logged here; the create functions ask hasBuffer and give the
    // object up.
    if (m_buffer)
        m_bufferSize = kSegmentSize;
    else
        logError(L"mem problem");
}

CMySocket::~CMySocket() { std::free(m_buffer); }

void CMySocket::closeDescriptor()
{
    if (m_socket >= 0)
        closesocket(m_socket);
    m_socket = -1;
}

void CMySocket::countSent(int bytes)
{
    PScopedLock lock(m_countLock);
    m_bytesSent += bytes;
}

int CMySocket::plainSend(const char* bytes, int length)
{
    const long sent = kiv::platform::sendNoSignal(m_socket, bytes, static_cast<std::size_t>(length));
    return sent < 0 ? -1 : static_cast<int>(sent);
}

bool CMySocket::resizeBuffer(int capacity)
{
    // Held in a separate pointer, because a failed realloc leaves the old block valid and still
    // owned.
    char* grown = static_cast<char*>(std::realloc(m_buffer, static_cast<std::size_t>(capacity)));
    if (!grown)
        return false;
    m_buffer = grown;
    m_bufferSize = capacity;
    if (m_bufferLength > capacity)
        m_bufferLength = capacity;
    return true;
}

void CMySocket::append(const void* bytes, int length)
{
    // The caller has already made sure that length more bytes fit.
    std::memcpy(m_buffer + m_bufferLength, bytes, static_cast<std::size_t>(length));
    m_bufferLength += length;
}

int CMySocket::flushBuffer()
{
    int sent = 0;
    while (sent < m_bufferLength) {
        const int piece = sendBuffered(m_buffer + sent, m_bufferLength - sent);
        if (piece <= 0) {
            // Every failure is -1 (a closed descriptor too): callers read
            // >= 0 as success. What was not sent stays buffered, in order.
            if (sent > 0) {
                // With 10 bytes buffered and 4 sent, the last 6 move to the front.
                std::memmove(m_buffer, m_buffer + sent, static_cast<std::size_t>(m_bufferLength - sent));
                m_bufferLength -= sent;
            }
            return -1;
        }
        sent += piece;
    }
    m_bufferLength = 0;
    return sent;
}
