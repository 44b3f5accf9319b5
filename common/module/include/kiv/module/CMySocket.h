#pragma once
// A connected TCP socket of a service link, plain or SSL: a write buffer so
// that a packet of many small fields leaves in few segments, and a count of
// the bytes handed to the network (for upload-speed figures).
//
// The class never locks its buffer: every user takes writeLock around a
// whole packet (reading one, or writing one and flushing), so the reads and
// writes of one connection never interleave between threads.

#include "kiv/foundation/PMutex.h"

#include <cstddef>
#include <cstdint>

typedef struct ssl_session_st SSL_SESSION;

class CMySocket {
public:
    /// The write buffer's first capacity: one Ethernet TCP segment.
    static constexpr int kSegmentSize = 1460;

    virtual ~CMySocket();
    CMySocket(const CMySocket&) = delete;
    CMySocket& operator=(const CMySocket&) = delete;

    /// Gives up the descriptor (the caller owns it) and returns it.
    virtual int detach() = 0;
    /// Reads up to length bytes; the count, 0 at an orderly close, -1 on error.
    virtual int read(void* buffer, int length, int flags) = 0;
    /// Buffers or sends length bytes; length when taken, -1 on error.
    virtual int write(const void* buffer, int length, int flags) = 0;
    virtual bool isSSL() const = 0;
    virtual bool getUserFlag1() const = 0;
    virtual void setUserFlag1(bool value) = 0;
    virtual void raiseUserFlag2() = 0;
    virtual bool getUserFlag2() const = 0;
    /// The bytes sent since the last call, and resets the count.
    virtual int takeByteCount() = 0;
    /// Bytes ready to be read without waiting (the SSL layer's), or 1/0.
    virtual int pendingInput() = 0;
    /// A new reference to the SSL session (the caller frees it), or null.
    virtual SSL_SESSION* getSession() = 0;
    /// Sends what is buffered; the bytes sent, -1 on error (the unsent rest
    /// stays buffered).
    virtual int flush() = 0;
    /// Leaves SSL; the connection goes on in plain TCP.
    virtual bool stopSSL() = 0;
    /// Makes a new SSL object on the connection; the next write handshakes.
    virtual bool prepareSSL(bool serverSide, SSL_SESSION* savedSession) = 0;
    /// Whether the handshake resumed savedSession; frees it when not.
    virtual bool sessionReused(SSL_SESSION* savedSession) = 0;

    /// The descriptor, -1 when none.
    int descriptor() const { return m_socket; }
    /// Bytes buffered now, and the buffer's capacity.
    int bufferedBytes() const { return m_bufferLength; }
    int bufferCapacity() const { return m_bufferSize; }

    /// Taken by the users around a whole packet; never by the class.
    PMutex writeLock;

protected:
    /// Takes the descriptor; the buffer is made here (hasBuffer() tells).
    explicit CMySocket(int descriptor);
    bool hasBuffer() const { return m_buffer != nullptr; }
    /// Closes the descriptor when open.
    void closeDescriptor();
    /// Adds sent bytes to the count.
    void countSent(int bytes);
    /// Sends the whole buffer with sendBuffered; the bytes sent, or -1 with
    /// the unsent rest moved to the front of the buffer.
    int flushBuffer();
    /// Sends one piece of the buffer; the bytes sent, -1 on error.
    virtual int sendBuffered(const char* bytes, int length) { return plainSend(bytes, length); }
    /// One plain send with MSG_NOSIGNAL; -1 on error.
    int plainSend(const char* bytes, int length);
    /// Changes the capacity (keeps the content that fits); false when it fails.
    bool resizeBuffer(int capacity);
    void append(const void* bytes, int length);

    int m_socket{-1};
    PMutex m_countLock;
    int32_t m_bytesSent{0};
    char* m_buffer{nullptr};
    int m_bufferSize{0};
    int m_bufferLength{0};
};
