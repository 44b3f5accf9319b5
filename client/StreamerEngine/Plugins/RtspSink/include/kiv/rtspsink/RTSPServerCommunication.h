#pragma once
// The network side of the feed: a UDP socket connected to the RTSP server's
// receiver port on this machine, the announcement, and the datagrams of each
// sample.

#include "kiv/platform/Socket.h"
#include "kiv/rtspsink/RTPPacket.h"
#include "kiv/rtspsink/RtspAnnouncement.h"
#include "kiv/rtspsink/RtspFeedPackets.h"

#include <mutex>
#include <string>
#include <vector>

namespace kiv::rtspsink {

class RtspSinkSettings;

class RTSPServerCommunication {
public:
    RTSPServerCommunication();
    /// Closes the socket without a further end-of-stream.
    virtual ~RTSPServerCommunication();
    RTSPServerCommunication(const RTSPServerCommunication&) = delete;
    RTSPServerCommunication& operator=(const RTSPServerCommunication&) = delete;

    /// 0, or 2 when the stream name does not fit the setup datagram or the
    /// socket cannot be made or connected.
    int init(const RtspSinkSettings* settings);
    /// Sends the setup datagram and the property lists.
    bool start();
    /// One sample's datagrams; end of stream for an END sample; nothing for
    /// other types.
    void sendRTPPacket(const RTPPacket& packet);
    void sendEOS();
    /// One end of stream, then the socket goes; later sends are skipped.
    void closeNetwork();

    const std::string& serverAddress() const { return m_serverAddress; }
    int serverPort() const { return m_serverPort; }

private:
    bool initNetwork();
    void closeSocket();
    /// Sends the first len bytes of the buffer; false (logged) on failure.
    bool sendBuffer(std::size_t length);
    void sendProperties(const PropertyList& list);
    void sendData(const DataHeader& header, const uint8_t* data, std::size_t size);

    const RtspSinkSettings* m_settings{nullptr};
    SOCKET m_socket{INVALID_SOCKET};
    /// The receiver the datagrams go to.
    sockaddr_in m_server{};
    std::string m_serverAddress;
    int m_serverPort{0};
    std::vector<uint8_t> m_buffer;
    std::mutex m_sendLock;
    std::vector<uint32_t> m_sequence;
    StreamLayout m_layout;
    std::string m_streamName;
};

} // namespace kiv::rtspsink
