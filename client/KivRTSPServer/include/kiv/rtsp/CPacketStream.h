#pragma once
// The buffer between one encoder feed and the sessions that play it: one
// queue per elementary stream, filled by the feed receiver and taken in time
// order by the RTP and RDT channels (with a pacing delay), read by byte
// offset by HTTP sessions, plus the retransmission tables of RDT. A stream
// can instead serve a file from disk. Every container operation takes the
// stream's own recursive lock; the receiver's lock, when held, comes first.

#include "kiv/foundation/PMutex.h"
#include "kiv/rtsp/MediaPacket.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <string>

class CEncReceiver;

/// An HTTP session's reading state for CPacketStream::GetPacketAtOffset.
struct PacketReadPosition {
    /// The byte offset asked for next.
    uint64_t requested{0};
    /// The offset the last call reached.
    uint64_t reached{0};
    /// The packet found last: its index counted from the first packet ever
    /// queued, and its byte offset.
    int64_t cachedIndex{0};
    uint64_t cachedOffset{0};
};

class CPacketStream : public PMutex {
public:
    static constexpr int kMaxQueue = 15000;
    static constexpr std::size_t kMaxSent = 1000;
    static constexpr std::size_t kMaxResend = 1000;
    static constexpr std::size_t kMaxPriority = 500;
    static constexpr uint16_t kSequenceWrap = 0xFF00;
    /// Time difference under which keep-interleaving stays on one queue.
    static constexpr int64_t kInterleaveWindow = 150;
    static constexpr uint32_t kMaxDelayMs = 100;
    static constexpr std::size_t kContentTypeChars = 1023;

    CPacketStream();
    ~CPacketStream() override;

    // Receiver side.
    /// Appends to queue (stream & 1); a full queue drops its oldest packet
    /// and counts it. 0.
    int AddPacket(int stream, MediaPacketPtr packet);
    void setOwner(CEncReceiver* owner) { m_owner = owner; }
    CEncReceiver* owner() const { return m_owner; }
    void setEndOfStream(bool ended) { m_endOfStream = ended; }
    bool endOfStream() const { return m_endOfStream; }

    /// Forwarders to the owning receiver; 0 (false) without one.
    int GetEOSTimeOut();
    int GetStreamCount();
    int GetAvgBitrate(int stream);
    int GetRtpmapId(int stream);
    /// The owner's stream id text, empty without owner.
    std::string GetStreamID();
    bool IsLive();

    // Data-session side.
    /// Priority table, then resend table, then the queues in time order
    /// (mode 0: time B, 1: time A). 1 and the packet (the caller's now), or
    /// 0 with delay telling how long to wait (ms).
    int GetPriorityPacket(MediaPacketPtr* packet, uint32_t* payloadLength, bool keepInterleaving, int* delay,
                          int mode);
    /// 0, or -1 when the full table's oldest slot is empty (the packet is dropped).
    int AddSentPacket(int stream, uint16_t sequence, uint32_t number, MediaPacketPtr packet);
    /// 1 and the packet (may be null) taken out of the sent table, 0 when that table is empty.
    int TakeSentPacket(int stream, uint16_t sequence, MediaPacketPtr* packet);
    /// Forgets a sent packet; 0.
    int AckPacket(int stream, uint16_t sequence);
    int QueueResend(int stream, uint16_t sequence, MediaPacketPtr packet);
    int QueuePriorityResend(int stream, uint16_t sequence, MediaPacketPtr packet);
    /// Waits up to 3 s for both queues to hold a packet unless the feed has
    /// two streams; 0, or -1 without owner.
    int WaitForStreams();
    int GetQueuedCount();
    int GetMaxQueue() const { return kMaxQueue; }

    // HTTP side.
    /// 1 and the packet holding the requested offset (it stays queued), 0
    /// not yet there, -1 out of reach.
    int GetPacketAtOffset(MediaPacketPtr* packet, uint32_t* skip, uint32_t* length, PacketReadPosition* position);
    /// File mode: seeks to offset (64-bit). Otherwise stores the stream length. 0.
    int SetStreamPointer(uint64_t streamLength, uint64_t offset, uint64_t start, int flag);
    /// Opens the UTF-8 path (lossless wide form) for reading; 0 or -1.
    int OpenFile(const std::wstring& path, const char* contentType);
    /// 1 and up to *length bytes read into the packet, or -2 at the end, on
    /// an error or out of file mode.
    int ReadFileBlock(MediaPacket* packet, uint32_t* length);
    /// File mode: up to most bytes from the read position straight from the
    /// file to the socket (no copy through the process). 1 and *sent bytes
    /// (the position moves on by them), 0 when the socket takes nothing now,
    /// -2 at the end of the file or out of file mode, -1 when the send
    /// failed (errno kept).
    int SendFileBlock(int socket, uint64_t most, long* sent);
    /// The content type, at most 39 characters, into a 40-byte buffer; 0.
    int GetContentType(char* buffer);
    /// The path of the file opened (UTF-8); empty before one is.
    std::string filePath();
    /// A second descriptor of the open direct file (close-on-exec), or -1.
    int duplicateFile();
    /// The open direct file's descriptor itself, which the caller now owns
    /// (the stream holds none after), or -1: an answer that ends with the
    /// stream takes it without a second descriptor.
    int releaseFile();
    uint64_t fileLength() const { return m_fileLength; }
    bool fileMode() const { return m_fileMode; }

    int Clear();
    int LogCounters();

    // Counters, under the lock.
    int droppedCount();
    uint64_t droppedBytes();
    uint64_t totalBytes();
    std::size_t queueSize(int stream);

private:
    int queueResendInto(std::map<uint32_t, MediaPacketPtr>& table, std::size_t limit, int stream, uint16_t sequence,
                        MediaPacketPtr packet);
    int takeFromTable(std::map<uint32_t, MediaPacketPtr>& table, MediaPacketPtr* packet, int* delay);

    std::atomic<CEncReceiver*> m_owner{nullptr};
    std::deque<MediaPacketPtr> m_queues[2];
    std::map<uint16_t, MediaPacketPtr> m_sent[2];
    std::map<uint16_t, uint32_t> m_numbers[2];
    std::map<uint32_t, MediaPacketPtr> m_resend;
    std::map<uint32_t, MediaPacketPtr> m_priority;
    std::atomic<bool> m_endOfStream{false};
    uint16_t m_nextSequence[2]{0, 0};
    uint32_t m_lastTime[2]{0, 0};
    int m_lastQueue{0};
    int m_droppedCount{0};
    uint64_t m_droppedBytes{0};
    uint64_t m_totalBytes{0};
    int m_pending{0};
    uint64_t m_streamLength{0};
    bool m_fileMode{false};
    int m_file{-1};
    /// The next byte of the file to send: reads and sends use it, not a
    /// descriptor position, so both ways agree.
    uint64_t m_fileOffset{0};
    uint64_t m_fileLength{0};
    std::string m_contentType;
    std::string m_filePath;
};
