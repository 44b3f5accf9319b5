#pragma once
// The sender thread of an RTP data session: takes the stream's packets in
// feed order (time A), sends each when its media time is due with its RTP
// header on UDP, framed with '$' on the RTSP connection (interleaved), or
// bare (RAW), and sends RTCP sender reports (at most one per stream per 6 s)
// and, when the feed ended or went silent for 30 s, BYE twice. Interleaved
// frames are sent under the connection's lock, so they never mix with RTSP
// answers.
#include "kiv/foundation/PMutex.h"
#include "kiv/platform/Socket.h"
#include "kiv/rtsp/CPacketStream.h"
#include "kiv/rtsp/CThread.h"
#include "kiv/rtsp/MediaPacer.h"
#include "kiv/rtsp/ServerClock.h"

#include <atomic>
#include <cstdint>
#include <memory>

class CRTPSession;

class CRTPChannel : public CThread {
public:
    static constexpr uint32_t kReportIntervalMs = 6000;
    static constexpr uint32_t kSilenceMs = 30000;
    static constexpr uint32_t kBitrateWindowMs = 5000;
    static constexpr int kWouldBlockRetries = 51;
    /// Largest datagram or interleaved frame (a 16-bit length).
    static constexpr std::size_t kMaxFrame = 65535;

    CRTPChannel();
    ~CRTPChannel() override;

    /// UDP (kinds 3, 4, 7): the stream's sockets; 0.
    int Initialize(CRTPSession* parent, int kind, int stream, SOCKET rtp, SOCKET rtcp,
                   std::shared_ptr<CPacketStream> packets);
    /// Interleaved (kind 5) on the RTSP connection; 0.
    int InitializeInterleaved(CRTPSession* parent, int kind, int stream, SOCKET tcp,
                              std::shared_ptr<CPacketStream> packets);
    void SetInterleaveLock(std::shared_ptr<PMutex> lock);

    int Start() override;
    int Run() override { return DoStreaming(); }
    int DoStreaming();
    /// Discards what is queued: sets the discard flag and waits (30 ms at a
    /// time, at most 50 times) until queue 0 is empty; 0.
    int Drain();
    void setDiscard(bool on) { m_discard = on; }

    /// 0, or -1 on a send error (a full socket that stays full loses the packet: 0).
    int sendPacket(int stream, int payloadType, const MediaPacket& packet, uint32_t length);
    /// Bytes sent, 0 on would-block, -1 on error.
    int SendRTCP(int stream, uint32_t ntpSeconds, uint32_t ntpFraction, bool bye);

    uint32_t ssrc(int stream) const { return m_ssrc[stream & 1]; }
    /// The last sequence number and RTP time sent on the stream, and the
    /// last time A of stream 0 (read without lock by the PLAY answer).
    uint16_t lastSequence(int stream) const { return m_lastSeqSent[stream & 1]; }
    uint32_t lastRtpTime(int stream) const { return m_lastRtpSent[stream & 1]; }
    uint32_t lastTimeA() const { return m_lastTimeA; }
    /// True once a packet was sent on the stream.
    bool sentAny(int stream) const { return m_sentAny[stream & 1]; }

private:
    /// Sends one datagram or frame; 0 sent or lost to a full socket, -1 error.
    int transmit(int stream, bool rtcp, const uint8_t* bytes, std::size_t length);
    /// Follows the stream's media time (time A, microseconds) of a packet sent.
    void noteMediaTime(int stream, uint32_t timeA);
    /// The NTP time of a sender report of the stream: the wall clock of the
    /// first packet sent plus the media time the stream has reached since.
    kiv::rtsp::NtpTime reportTime(int stream) const;
    void endStream();
    /// Sleeps until the tick due (or a stop); the tick then.
    uint32_t waitUntil(uint32_t due);

    CRTPSession* m_parent{nullptr};
    int m_kind{0};
    SOCKET m_rtp[2]{INVALID_SOCKET, INVALID_SOCKET};
    SOCKET m_rtcp[2]{INVALID_SOCKET, INVALID_SOCKET};
    SOCKET m_tcp{INVALID_SOCKET};
    std::shared_ptr<CPacketStream> m_packets;
    std::atomic<bool> m_discard{false};
    std::shared_ptr<PMutex> m_socketLock;
    int m_payloadType[2]{96, 97};
    uint32_t m_ssrc[2]{};
    uint16_t m_sequence[2]{};
    uint32_t m_rtcpRtpTime[2]{};
    uint32_t m_packetCount[2]{};
    uint32_t m_octetCount[2]{};
    std::atomic<uint16_t> m_lastSeqSent[2]{};
    std::atomic<uint32_t> m_lastRtpSent[2]{};
    std::atomic<uint32_t> m_lastTimeA{0};
    std::atomic<bool> m_sentAny[2]{};
    /// Time B of the stream's first packet: later ones that precede it
    /// (modulo 2^32) are dropped.
    bool m_haveFirst[2]{};
    uint32_t m_firstTimeB[2]{};
    /// The reports' clock. The feed comes in bursts ahead of real time and
    /// is sent on as it comes: a report pairing the wall clock of its
    /// sending with the last RTP time sent would tell the player that
    /// media sent early plays now, and each report would move the player's
    /// time line (timestamps going back). Each report pairs the RTP time
    /// of the stream's last packet with that packet's place on one media
    /// clock common to both streams.
    bool m_clockSet{false};
    uint64_t m_clockNtp{0};   ///< NTP (32.32) of the first packet sent
    uint64_t m_clockMedia{0}; ///< its media time, microseconds
    bool m_haveMedia[2]{};
    uint32_t m_lastMediaA[2]{};
    uint64_t m_media[2]{};    ///< the stream's media time, microseconds, unwrapped
    MediaPacer m_pacer;
    bool m_initialised{false};
    /// A connection that no longer takes data ends the stream.
    bool m_broken{false};
    uint8_t m_frame[kMaxFrame + 4];
};
