#pragma once
// The byte stream of one RTSP connection cut into requests: a fixed buffer
// that reads append to, the request text and body taken from its front, and
// the binary frames (interleaved '$' data, bare RTCP) a player may send
// between requests skipped. An ordinary request takes exactly its
// Content-Length bytes of body (waiting for them, so a pipelined request
// after it stays whole); only a tunnel POST, whose declared length stands for
// an endless body, takes the body bytes that are there.

#include <cstddef>

class CRequestBuffer {
public:
    static constexpr std::size_t kBytes = 32768;

    /// The free part for a read (zeroed) and its size.
    char* freeSpace();
    std::size_t freeBytes() const { return kBytes - m_used; }
    /// Counts n bytes read into the free part.
    void commit(std::size_t n);
    /// Appends bytes; false (nothing kept) when they do not fit.
    bool append(const char* bytes, std::size_t n);

    /// Takes the first complete request: > 0 the bytes taken (text and body),
    /// 0 when none is complete yet, -1 when the one begun can never fit.
    int CutRequest();
    /// Removes the whole binary frames at the front; the bytes removed.
    std::size_t DropInterleavedData();
    void clear();

    const char* data() const { return m_bytes; }
    std::size_t used() const { return m_used; }
    bool full() const { return m_used >= kBytes; }
    /// The request text cut last (zero-terminated) and its length.
    const char* requestText() const { return m_request; }
    std::size_t requestLength() const { return m_requestLength; }
    /// The body cut with it.
    const char* body() const { return m_body; }
    std::size_t bodyLength() const { return m_bodyLength; }

private:
    void take(std::size_t n);

    char m_bytes[kBytes]{};
    std::size_t m_used{0};
    char m_request[kBytes + 1]{};
    std::size_t m_requestLength{0};
    char m_body[kBytes]{};
    std::size_t m_bodyLength{0};
};
