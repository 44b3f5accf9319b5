#pragma once
// The buffered connection stream of the bus: every encoder
// writes through write(), every decoder reads through recvSome(). Small
// fields gather in the buffer and leave together at flush(); a field longer
// than half the buffer bypasses it. Reads are buffered too: a message of many
// small fields costs one receive, not one per field. Waits for the peer last
// at most kWaitMs unless the owner gives another limit. It is one of the
// streams of the VARIANT codec.

#include "kiv/vek/IVariantStream.h"

#include "kiv/platform/Socket.h"

#include <memory>

class CBusSocket : public IVariantStream {
public:
    /// Buffer size of every bus connection.
    static constexpr int kBufferSize = 16384;
    /// Longest wait for the peer, in milliseconds.
    static constexpr int kWaitMs = 5000;

    enum class Direction { Read, Write };

    /// Takes over the connected socket. Its sends and receives never block
    /// (each passes MSG_DONTWAIT, whatever the descriptor's mode) and wait
    /// up to waitMs for the peer instead; only receiveWaiting blocks in the
    /// kernel. A test of a silent peer gives a short waitMs.
    CBusSocket(SOCKET socket, int capacity, int waitMs = kWaitMs);
    /// As close().
    ~CBusSocket() override;
    CBusSocket(const CBusSocket&) = delete;
    CBusSocket& operator=(const CBusSocket&) = delete;

    /// Queues or sends length bytes; length, 0 without a buffer, -1 when a send failed.
    int write(const void* bytes, int length);
    /// The codec's write: as write(bytes, length).
    int32_t write(const void* buffer, int32_t length, int flags) override { return write(buffer, static_cast<int>(length)); }
    /// The codec's read: as recvSome(buffer, length).
    int32_t read(void* buffer, int32_t length, int flags) override { return recvSome(buffer, static_cast<int>(length)); }
    /// Sends the buffered bytes; their number, or -1 when not all went out.
    int flush();
    /// As flush(), but lets the kernel hold the bytes for the next send (at
    /// most about 200 ms), so that a short answer and the reply that soon
    /// follows it leave in one segment and wake the peer once.
    int flushHeld();
    /// True when received bytes wait in the read-ahead buffer.
    bool hasBufferedInput() const { return m_readPos < m_readEnd; }
    /// One receive of up to size bytes, waiting when none are there; the
    /// count, 0 when the peer closed, -1 on error or time-out.
    int recvSome(void* buffer, int size);
    /// Sends every byte; length, or -1 on error or time-out.
    int sendAll(const void* bytes, int length, bool hold = false);
    /// 1 when ready, 0 on time-out, -1 on error or a closed socket;
    /// milliseconds 0 waits without limit.
    int waitReady(Direction direction, int milliseconds);
    /// Waits until bytes are buffered for reading or the peer closed (then
    /// the next read returns 0): 1, 0 on time-out, -1 on error; milliseconds
    /// 0 waits without limit. A shutdown from another thread ends the wait.
    int receiveWaiting(int milliseconds);
    /// Shuts one direction down (SHUT_RD, SHUT_WR, SHUT_RDWR) while open.
    void shutdownSocket(int how);
    /// Shuts down and closes the socket; the buffer stays.
    void closeSocket();
    /// Flushes (ignoring failure), frees the buffer, closes the socket.
    void close();

    /// The socket, INVALID_SOCKET once closed.
    SOCKET getSocket() const { return m_socket; }
    /// Buffer size, 0 when it could not be allocated or after close().
    int getCapacity() const { return m_capacity; }
    /// The longest wait for the peer of a send or a receive, in milliseconds.
    int waitMs() const { return m_waitMs; }
    /// Bytes waiting in the buffer.
    int getUsed() const { return m_used; }

private:
    SOCKET m_socket{INVALID_SOCKET};
    std::unique_ptr<unsigned char[]> m_buffer;
    int m_capacity{0};
    int m_waitMs{kWaitMs};
    int m_used{0};
    // Bytes received but not yet handed to a decoder: [m_readPos, m_readEnd).
    std::unique_ptr<unsigned char[]> m_readBuffer;
    int m_readPos{0};
    int m_readEnd{0};
    // receiveWaiting() blocks in the receive: the descriptor is made blocking
    // at its first call, the time-out set when it changes (a new socket has
    // none: 0).
    bool m_blockingWaits{false};
    int m_receiveTimeoutMs{0};
};
