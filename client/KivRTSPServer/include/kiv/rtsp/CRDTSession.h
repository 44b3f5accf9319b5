#pragma once
// The RDT data session of one RTSP session (RealMedia players): its socket
// (a UDP socket of its own, bound to 127.0.0.1 on a port from the server-wide
// counter and connected to the client, or the RTSP connection with '$'
// frames under the connection's lock) and the sender channel. On UDP its
// thread reads the client's control packets: acknowledgements feed the
// retransmission tables, RTT requests are answered at once, bandwidth
// reports and ASM actions are logged. Packets that lie about their lengths
// are dropped and the session goes on.

#include "kiv/foundation/PMutex.h"
#include "kiv/platform/Socket.h"
#include "kiv/rtsp/CPacketStream.h"
#include "kiv/rtsp/CRDTChannel.h"
#include "kiv/rtsp/CThread.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class CRTSPSession;

class CRDTSession : public CThread {
public:
    enum Mode { kModeNone = 0, kModeUdp = 1, kModeTcp = 2 };
    enum State { kStateNew = 0, kStateInitialised = 1, kStateRttAnswered = 2 };
    static constexpr int kSocketBuffer = 0x10000;
    static constexpr int kPollMs = 50;
    static constexpr std::size_t kMaxDatagram = 65536;

    CRDTSession();
    ~CRDTSession() override;

    /// Takes the next server port, opens the UDP socket and connects it to
    /// the client (a name beginning with a letter is looked up); 0 or -1.
    int InitUdp(CRTSPSession* parent, const char* host, int clientPort, std::shared_ptr<CPacketStream> packets);
    /// On the RTSP connection, sending under its lock; 0.
    int InitInterleaved(CRTSPSession* parent, SOCKET tcp, std::shared_ptr<PMutex> lock,
                        std::shared_ptr<CPacketStream> packets);
    /// -1 when not initialised; otherwise starts (or resumes) session and channel, 0.
    int Start() override;
    int Stop() override;
    int Pause() override;
    int Run() override { return DoCommunication(); }
    int DoCommunication();
    /// Stops both threads, tells the parent when asked, closes a UDP socket; 0.
    int Close(bool tellParent);

    /// The channel's last sequence number of the stream plus 1 (0 while it is 0).
    int GetNextSeq(int stream) const;
    /// The unshifted time B of the last fresh packet sent.
    uint32_t GetLastTime(int stream) const;
    int AddBandwidthSample(int value);
    /// Bytes sent; on UDP 0 on would-block, -1 on error; on the connection
    /// -1 for any frame not sent whole.
    int sendBuffer(SOCKET socket, const uint8_t* buffer, std::size_t length);
    /// Handles one datagram from the client (UDP).
    void HandleControlPacket(const uint8_t* data, std::size_t length);

    /// The PLAY answer's start: position in ms and each stream's start timestamp.
    void SetStart(int positionMs, uint32_t timestamp0, uint32_t timestamp1);
    int startPosition() const { return m_startPosition; }
    uint32_t startTimestamp(int stream) const { return m_startTimestamp[stream & 1]; }

    int serverPort() const { return m_serverPort; }
    int mode() const { return m_mode; }
    int state() const { return m_state; }
    bool initialised() const { return m_state >= kStateInitialised; }
    CRDTChannel& channel() { return m_channel; }

private:
    void readClientPackets();
    void closeSocket();

    CRTSPSession* m_parent{nullptr};
    SOCKET m_socket{INVALID_SOCKET};
    std::atomic<int> m_mode{kModeNone};
    int m_serverPort{0};
    std::atomic<int> m_state{kStateNew};
    std::shared_ptr<PMutex> m_socketLock;
    std::shared_ptr<CPacketStream> m_packets;
    CRDTChannel m_channel;
    std::atomic<int> m_startPosition{0};
    std::atomic<uint32_t> m_startTimestamp[2]{};
    std::atomic<uint32_t> m_lastAck{0};
    /// The session thread's receive buffer.
    std::vector<uint8_t> m_datagram;
    int m_bandwidth[3]{4194304, 4194304, 4194304};
    int m_bandwidthCount{0};
    uint32_t m_bandwidthTick{0};
};
