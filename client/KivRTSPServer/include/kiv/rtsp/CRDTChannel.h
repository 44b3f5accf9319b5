#pragma once
// The sender thread of an RDT data session: takes the stream's packets
// (resent and priority ones first) in time B order, numbers the fresh ones
// in RDT's sequence space (0 to 65279), sends each as a data packet through
// its session (a latency report in front at most once a second), keeps UDP
// packets for retransmission, and ends the stream with stream-end packets
// sent twice when the feed ended or went silent.

#include "kiv/platform/Socket.h"
#include "kiv/rtsp/CPacketStream.h"
#include "kiv/rtsp/CThread.h"

#include <atomic>
#include <cstdint>
#include <memory>

class CRDTSession;

class CRDTChannel : public CThread {
public:
    static constexpr uint32_t kSilenceMs = 30000;
    static constexpr uint32_t kLatencyIntervalMs = 1000;
    static constexpr int kPausedSleepMs = 50;

    CRDTChannel();
    ~CRDTChannel() override;

    /// Resets the counters and binds the channel to its session; 0.
    int Initialize(CRDTSession* session, int mode, int stream, SOCKET socket, std::shared_ptr<CPacketStream> packets);
    int Start() override;
    int Run() override { return DoStreaming(); }
    int DoStreaming();
    /// Sends one packet (a latency report in front when due); its sequence number.
    int SendDataPacket(const MediaPacket& packet, uint32_t length);

    /// Set when the client seeks: the channel keeps sending while paused.
    void setSeek(bool on) { m_seek = on; }
    bool seek() const { return m_seek; }
    uint16_t lastSequence(int stream) const { return m_lastSeq[stream & 1]; }
    /// The unshifted time B of the last fresh packet.
    uint32_t lastTimeB() const { return m_lastTimeB; }
    /// True once the channel ended the stream itself.
    bool ended() const { return m_ended; }
    bool initialised() const { return m_initialised; }

private:
    /// Writes a latency report into out when one is due; its length (0 or 9).
    std::size_t latencyReport(uint8_t* out);
    void endStream(bool eos, uint32_t idle);

    CRDTSession* m_session{nullptr};
    int m_mode{0};
    SOCKET m_socket{INVALID_SOCKET};
    std::shared_ptr<CPacketStream> m_packets;
    std::atomic<bool> m_seek{false};
    std::atomic<bool> m_initialised{false};
    std::atomic<bool> m_ended{false};
    uint16_t m_nextSeq[2]{};
    std::atomic<uint16_t> m_lastSeq[2]{};
    std::atomic<uint32_t> m_lastTimestamp[2]{};
    std::atomic<uint32_t> m_lastTimeB{0};
    uint32_t m_handled{0};
    bool m_reportSent{false};
    uint64_t m_lastReportMs{0};
    uint64_t m_firstReportMs{0};
};
