#pragma once
// The relay of a player that reached this machine on a direct port (its
// router forwards them, or it is on the local network): the player's side
// is the accepted socket and four UDP sockets of its own on the direct UDP
// ports. Its connection thread reads the first request, answers the stream
// server's port probe, starts the stream through the base and forwards the
// player's requests to the encoder; the base relays the encoder's answers.

#include "kiv/streamerproxy/StreamProxy.h"

#include "kiv/foundation/PeerRequestLimit.h"
#include "kiv/foundation/RequestWorkers.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

namespace kiv::streamerproxy {

class DirectStreamProxy : public StreamProxy {
public:
    /// The probe a stream server sends, and the first word of the answer.
    static constexpr uint32_t kPortProbe = 29;
    static constexpr uint32_t kPortOk = 52;
    static constexpr int kDeviceDatagram = 16384;
    /// A first request must arrive whole within this time...
    static constexpr int kHeaderTimeoutMs = kiv::foundation::PeerRequestLimit::kHeaderTimeoutMs;
    /// ...and one peer address may have at most this many connections whose
    /// first request is still arriving: a few slow peers cannot hold every
    /// connection thread.
    static constexpr int kMaxPendingPerPeer = kiv::foundation::PeerRequestLimit::kMostPendingPerPeer;
    /// The time-out in force (tests shorten it).
    static std::atomic<int> headerTimeoutMs;
    /// How the connection procedure ended: the manager was stopping, the
    /// relay ran (or failed after the stream started), or it was refused.
    enum Result { kStopped = 0, kRelayed = 1, kRefused = 2 };

    /// Threads kept waiting for the next connection at most.
    static constexpr std::size_t kMostWaitingThreads = 4;

    /// The relay of an accepted socket (taken), registered with the manager
    /// under its connection id, served on one of the connection threads.
    static std::shared_ptr<DirectStreamProxy> accept(int socket, StreamProxyManager* manager);
    /// The threads that serve the accepted relays; the listener ends the
    /// waiting ones when the direct ports close.
    static kiv::foundation::RequestWorkers& connectionThreads();
    /// The body of a relay's connection thread: runs the connection, then
    /// takes the ended relay off the manager's lists.
    static void serve(const std::shared_ptr<DirectStreamProxy>& proxy);

    /// A relay without a thread: socket -1 for a stream launched ahead of its
    /// player (accept makes the relays of accepted sockets).
    DirectStreamProxy(int socket, StreamProxyManager* manager);
    ~DirectStreamProxy() override;

    bool IsLanStream() override { return m_lan; }
    bool isDirectStream() const override { return true; }
    void SetLanStream(bool lan) override { m_lan = lan; }
    /// Opens relays 1 and 2 (firstPair) or 3 and 4 towards the player's ports.
    bool OpenClientUdp(int firstPair) override;
    void Close() override;
    bool SendToClient(int) override;
    bool ForwardUdp(int channel, int socket, const char* data, int length) override;
    bool ReceiveFromClient() override;
    int PlainClientSocket() override { return m_clientSocket; }
    /// Reads the first request up to its empty line (at most 16,299 bytes)
    /// within the header time-out; a 4-byte probe is answered while a port
    /// check waits, then closed.
    bool ReceiveRequest() override;
    int ClientUdpSocket(int index) override;
    void CloseEncoderUdp() override;
    void ClosePreviousEncoderUdp() override;
    void KeepEncoderUdpAsPrevious() override;

    /// The connection procedure, run by the connection thread.
    Result RunConnection();

private:
    void DeviceUdpThread(int relay);
    bool OpenRelay(int relay);
    void SendPortOk();

    PMutex m_deviceLock; ///< makes Close effective once
    bool m_deviceClosed{false};
    std::atomic<bool> m_lan{false};
    int m_deviceUdpSockets[4]{-1, -1, -1, -1};
    int m_savedDeviceUdpSockets[4]{-1, -1, -1, -1};
    std::thread m_deviceUdpThreads[4];
};

} // namespace kiv::streamerproxy
