#pragma once
// The relay of a player that reached us through the service's stream server:
// what the player sends arrives as link packets for its connection id, and
// what goes to the player leaves as link packets with that id, framed
// (type, id, length, data; little-endian u32s) and sent under the link's
// send lock. Player packets are queued and handled one at a time in arrival
// order, each by a short thread of its own, so that a packet that comes
// while the first one still starts the stream waits for it. Parsing,
// starting, the relay loop and the statistics are the base's.

#include "kiv/streamerproxy/StreamProxy.h"

#include "kiv/foundation/PMutex.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kiv::streamerproxy {

class ServerStreamProxy : public StreamProxy {
public:
    /// Link packet types of a player connection.
    enum PacketType : uint32_t {
        kAnswer = 4,
        kClosed = 5,
        kHttpData = 6,
        kRtspData = 9,
        kUdp1 = 10,
        kUdp2 = 42,
        kUdp3 = 43,
        kUdp4 = 44
    };
    static constexpr int kHeaderBytes = 12;
    /// What HandleClientData gives: handled, failed (closed), unusable first request.
    enum Result { kHandled = 0, kFailed = 1, kUnusable = 2 };

    /// Makes the relay of a new connection id.
    using Maker = std::function<std::shared_ptr<ServerStreamProxy>(uint32_t, StreamProxyManager*)>;

    /// Installs the player-packet handlers on the manager's link; make
    /// replaces the plain constructor.
    static void attach(StreamProxyManager& manager, Maker make = Maker());
    /// One player packet from the link: data of an unknown id makes its relay;
    /// datagrams for an unknown id are dropped with a log line.
    static void onPlayerPacket(StreamProxyManager& manager, const Maker& make, uint32_t type, uint32_t id,
                               const std::string& data);
    /// The server closed a player connection.
    static void onPlayerClosed(StreamProxyManager& manager, uint32_t id);

    ServerStreamProxy(uint32_t connectionId, StreamProxyManager* manager);
    ~ServerStreamProxy() override;

    bool IsLanStream() override { return false; }
    bool isDirectStream() const override { return false; }
    void SetLanStream(bool) override {}
    bool OpenClientUdp(int) override { return true; }
    /// Once: the base's close, then the closed packet to the server.
    void Close() override;
    /// Type 5 sends the closed packet; any other the answer framed with that type.
    bool SendToClient(int type) override;
    /// A datagram of the encoder's channel 1..4 to the player.
    bool ForwardUdp(int channel, int socket, const char* data, int length) override;
    // The player's data comes as packets anyway.
    bool ReceiveFromClient() override { return true; }
    bool ReceiveRequest() override { return true; }
    int ClientUdpSocket(int) override { return -1; }

    /// Queues one player data packet (at most 16,300 bytes) and starts its
    /// handling thread; false when the thread cannot be had.
    bool OnClientData(const char* data, int length);
    /// A player datagram (code 10, 42, 43, 44) to the encoder's channel 1..4.
    bool DeliverFromServer(uint32_t code, const char* data, int length);
    /// Handles the oldest queued packet, under the data lock.
    Result HandleClientData();

private:
    void ClientDataThread();
    bool sendToLink(const char* bytes, std::size_t length);

    std::weak_ptr<ServerStreamProxy> m_self;
    PMutex m_dataLock;
    std::mutex m_sendAreaLock;
    std::vector<char> m_sendArea;
    std::mutex m_queueLock;
    std::deque<std::string> m_pending;
    PMutex m_serverLock; ///< makes Close effective once
    bool m_serverClosed{false};
};

} // namespace kiv::streamerproxy
