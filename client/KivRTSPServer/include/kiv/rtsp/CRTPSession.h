#pragma once
// The RTP data session of one RTSP session: its UDP sockets (an RTP and an
// RTCP socket per stream, bound to 127.0.0.1 on ports from a server-wide
// counter that runs from 7028 to 19000 in steps of 2) or the RTSP connection
// for interleaved transport, and the sender channel. Its thread only waits
// for the stream's end or a stop, then closes.

#include "kiv/foundation/PMutex.h"
#include "kiv/platform/Socket.h"
#include "kiv/rtsp/CPacketStream.h"
#include "kiv/rtsp/CRTPChannel.h"
#include "kiv/rtsp/CThread.h"

#include <atomic>
#include <memory>

class CRTSPSession;

class CRTPSession : public CThread {
public:
    static constexpr int kFirstPort = 7028;
    static constexpr int kLastPort = 19000;

    CRTPSession();
    ~CRTPSession() override;

    /// The server ports (UDP) or interleaved channels (kind 5) of stream 0 or 1; 0, -1 above 1.
    int SetPorts(int stream, int rtp, int rtcp);
    /// Takes two ports, binds the stream's sockets to 127.0.0.1 and connects
    /// them to the client (its RTCP socket not for kind 7); 0 or -1.
    int OpenUdp(int stream, const char* host, int clientRtp, int clientRtcp);
    /// kind 3, 4 or 7; 0.
    int InitUdp(CRTSPSession* parent, std::shared_ptr<CPacketStream> packets, int kind);
    /// Interleaved on the RTSP connection socket under its lock; 0.
    int InitInterleaved(CRTSPSession* parent, SOCKET tcp, std::shared_ptr<PMutex> lock,
                        std::shared_ptr<CPacketStream> packets);
    /// 0, -1 when not initialised. Starts (or resumes) session and channel.
    int Start() override;
    int Stop() override;
    int Pause() override;
    int Run() override;
    int Close();

    int GetNextSeq(int stream) const;
    uint32_t GetLastRtpTime(int stream) const { return m_channel.lastRtpTime(stream); }
    uint32_t GetLastTimeA() const { return m_channel.lastTimeA(); }
    int AddBandwidthSample(int value);

    int serverPort(int stream) const { return m_serverRtp[stream & 1]; }
    int serverRtcpPort(int stream) const { return m_serverRtcp[stream & 1]; }
    uint32_t ssrc(int stream) const { return m_channel.ssrc(stream); }
    int kind() const { return m_kind; }
    bool initialised() const { return m_initialised; }
    bool ended() const { return m_end; }
    void setEnded() { m_end = true; }
    CRTPChannel& channel() { return m_channel; }

    /// The next pair from the server-wide counter (RTP port; RTCP is +1).
    static int TakePortPair();
    /// Sets the counter (for the owner's checks).
    static void ResetPortCounter(int next = kFirstPort);

private:
    void initChannel();
    void closeSockets();

    CRTSPSession* m_parent{nullptr};
    std::shared_ptr<CPacketStream> m_packets;
    std::shared_ptr<PMutex> m_lock;
    std::atomic<bool> m_initialised{false};
    SOCKET m_rtp[2]{INVALID_SOCKET, INVALID_SOCKET};
    SOCKET m_rtcp[2]{INVALID_SOCKET, INVALID_SOCKET};
    SOCKET m_tcp{INVALID_SOCKET};
    int m_serverRtp[2]{};
    int m_serverRtcp[2]{};
    int m_kind{0};
    std::atomic<bool> m_end{false};
    std::atomic<bool> m_started{false};
    CRTPChannel m_channel;
    int m_bandwidth[3]{4194304, 4194304, 4194304};
    int m_bandwidthCount{0};
    uint32_t m_bandwidthTick{0};
};
