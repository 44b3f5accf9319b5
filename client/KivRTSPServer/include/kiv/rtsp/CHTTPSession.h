#pragma once
// The sender of one HTTP download: a thread that sends a fed stream's packets
// from a byte offset, or a registered file's blocks, on the connection of its
// RTSP session, under that session's lock (so an answer's header always goes
// out before its data). It reports a live stream's buffer level, waits idle
// once a requested range is complete, ends a stream that delivered nothing
// for 60 s, and pads a stream asked beyond its end with zeros up to the
// announced length.

#include "kiv/foundation/PMutex.h"
#include "kiv/platform/Socket.h"
#include "kiv/players/PlayerQuirks.h"
#include "kiv/rtsp/CPacketStream.h"
#include "kiv/rtsp/CThread.h"

#include <atomic>
#include <cstdint>
#include <memory>

class CRTSPSession;

class CHTTPSession : public CThread {
public:
    static constexpr int kIdleMs = 60000;
    static constexpr int kReportMs = 5001;
    // A file goes from the page cache to the socket without passing through
    // the process; one call sends at most this much under the session lock,
    // so that a slow player holds the lock no longer than before.
    static constexpr uint64_t kFileChunk = 262144;
    static constexpr long kZeroBlock = 4096;
    static constexpr int kLevelEvent = 9;
    static constexpr int kSocketBuffer = 65536;
    static constexpr int kFileSocketBuffer = 1 << 20;

    CHTTPSession() = default;
    ~CHTTPSession() override;

    /// Stores what one answer sends: start and end of the range (-1: none),
    /// the announced length and whether the client asked "Connection: close".
    /// 0.
    int Initialize(CRTSPSession* parent, SOCKET socket, std::shared_ptr<PMutex> lock,
                   std::shared_ptr<CPacketStream> packets, const kiv::players::PlayerQuirks& player, const char* url,
                   int64_t start,
                   int64_t end, uint64_t length, bool close);
    /// The sending loop.
    int Run() override;

    /// Sends count bytes under the session lock: count, 0 when the peer does
    /// not take data in time, -1 on failure or for a count below 1.
    int NetSend(SOCKET socket, const char* bytes, long count);
    /// Sends count zero bytes (4096 when count is below 1) in blocks of 4096;
    /// the bytes sent, up to the first failed block.
    int64_t SendZeros(SOCKET socket, int64_t count);
    /// Sends up to most bytes of the direct file under the session lock,
    /// waiting for the socket as NetSend does. *sent: the bytes that went
    /// out. 1 all of them, -2 the file ended before, 0 the peer took nothing
    /// in time, -1 the send failed.
    int SendFileChunk(SOCKET socket, uint64_t most, uint64_t* sent);
    /// Sends, before the loop starts, as much of a direct file's answer as
    /// the socket takes at once, at most most bytes, without waiting: the
    /// caller holds the session lock and has just sent the answer's head.
    /// The loop goes on from there. The bytes that went out.
    uint64_t SendFileAhead(uint64_t most);
    /// Ends the connection and tells the parent the stream ended.
    void Close();

    uint64_t bytesSent() const { return m_bytesSent; }
    /// The stream proxy's relay took bytes of the answer's file and sends
    /// them to the player itself: they count as sent.
    void SentByRelay(uint64_t bytes) { m_bytesSent += bytes; }

private:
    /// Tells the parent what went out on its connection.
    void countWire(uint64_t bytes);
    /// The bytes still to send for the announced length or range.
    uint64_t bytesLeft() const;
    /// After a complete range: idle until the stream ends or a stop.
    void waitAfterRange();

    CRTSPSession* m_parent{nullptr};
    std::shared_ptr<CPacketStream> m_packets;
    SOCKET m_socket{INVALID_SOCKET};
    std::shared_ptr<PMutex> m_lock;
    std::atomic<uint64_t> m_bytesSent{0};
    uint64_t m_length{0};
    int64_t m_rangeStart{-1};
    int64_t m_rangeEnd{-1};
    bool m_close{false};
    bool m_fakeTail{false};
    bool m_initialised{false};
    /// Set by the loop itself when the download is over.
    std::atomic<bool> m_done{false};
    PacketReadPosition m_position;
};
