#pragma once
// One encoder feed receiver: a UDP socket on one port of the server's block,
// a thread that reads the feed's datagrams (setup, properties, data, end of
// stream; every number big-endian) and the packet stream of the stream it
// currently carries. It answers the sessions' questions about that stream
// and builds its session descriptions. Every datagram is handled under the
// receiver's lock (the CThread lock); a packet stream's lock comes after it.
// Only datagrams from the bind address or loopback, sent by a socket of this
// user, are read: the feed comes from the streamer engines of this host and
// this user (FeedSenderCheck).

#include "kiv/platform/Socket.h"
#include "kiv/rtsp/CPacketStream.h"
#include "kiv/rtsp/CThread.h"
#include "kiv/rtsp/EncoderProperties.h"
#include "kiv/rtsp/FeedSenderCheck.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <netinet/in.h>
#include <set>
#include <string>
#include <vector>

class CRTSPReq;

class CEncReceiver : public CThread {
public:
    static constexpr int kRecords = 6;
    /// Record read as the file-level one; records 3 and 4 are streams 0 and 1.
    static constexpr int kFileRecord = 2;
    static constexpr int kNameChars = 79;
    static constexpr std::size_t kHostChars = 80;
    static constexpr std::size_t kControlChars = 2047;
    /// The receive buffer asked for (the kernel grants at most its limit,
    /// net.core.rmem_max). The engine paces its output in bursts of about
    /// 1.5 s of media, all sent at once; a buffer of 64 KiB lost the most
    /// part of each burst (pictures with holes at the player).
    static constexpr int kReceiveBuffer = 4 * 1024 * 1024;
    static constexpr std::size_t kDatagramBytes = 65536;
    static constexpr std::size_t kSetupHeader = 38;
    static constexpr std::size_t kPropertyHeader = 26;
    static constexpr std::size_t kDataHeader = 40;
    /// Length field of the first datagram of a sample sent in two.
    static constexpr uint32_t kSplitMarker = 0x0000F000;
    static constexpr std::size_t kSplitPayload = 61400;
    static constexpr int kDefaultRtpmapId = 101;

    enum Kind : uint8_t { kSetup = 0, kProperties = 1, kData = 2, kData2 = 3, kEndOfStream = 8 };

    /// bindAddress: the IPv4 address to bind (the bus's listen address);
    /// receiveBuffer: the SO_RCVBUF asked for; senderRecheckMs: how long a
    /// sender's owner, once looked up, stands.
    explicit CEncReceiver(std::string bindAddress = "127.0.0.1", int receiveBuffer = kReceiveBuffer,
                          uint32_t senderRecheckMs = FeedSenderCheck::kRecheckMs);
    ~CEncReceiver() override;

    /// Binds a UDP socket on the port (closing one held before); 0 or -1.
    int Initialize(int port);
    /// Closes the socket (before the thread starts, or after it stopped).
    void Close() { closeSocket(); }
    int Start() override;
    int Run() override { return ReceivePackets(); }
    /// The thread body: reads and handles datagrams until the stop flag. It
    /// sleeps until a datagram or the stop comes: a block of idle receivers
    /// costs nothing while no stream is fed.
    virtual int ReceivePackets();
    /// Bytes read, 0 for nothing, -1 for an error or stop. *source gets the
    /// sender. A negative seconds waits without limit (until a datagram or
    /// the stop).
    virtual int GetNetPacket(SOCKET s, uint8_t* buffer, int* length, int seconds, int microseconds,
                             sockaddr_in* source = nullptr);
    /// Dispatches one datagram by its kind byte; 0.
    virtual int HandlePacket(const uint8_t* datagram, std::size_t length);

    // Accessors.
    /// The stream name; "broadcast/..." names without their first ten characters.
    std::string GetStreamName();
    std::string GetStreamID();
    int GetEOSTimeOut();
    int GetStreamCount();
    int GetAvgBitrate(int stream);
    int GetRtpmapId(int stream);
    /// Seconds.
    double GetDuration();
    uint64_t GetFileLength();
    bool IsLive();

    // Session descriptions.
    /// RTP description with absolute controls; null control or host keeps
    /// the stored one, and the request (when given) names the host while
    /// none is stored. Cut to size - 1 characters; its length.
    int GetSDPFile(const char* control, const char* host, char* buffer, int size, const CRTSPReq* request = nullptr);
    /// RTP description with relative controls; media parts cut to 511 characters.
    int GetRtpSDP(const CRTSPReq* request, char* buffer, int size);
    /// The RTP media part of the stream; 0 when no record matches.
    int GetRtpMediaSection(int stream, char* buffer, int size);
    /// RealMedia session part; 0 (nothing copied) when longer than size.
    int GetRealMediaSDP(const char* host, char* buffer, int size);
    /// RealMedia media part of the stream; 0 when none or longer than size.
    int GetRealMediaSection(int stream, char* buffer, int size);

    // State, for the server and its checks.
    int port() const { return m_port; }
    bool bound() const { return m_socket != INVALID_SOCKET; }
    std::shared_ptr<CPacketStream> packetStream();
    EncoderProperties record(int index);
    int recordCount();
    /// The receive buffer the kernel granted (0 without socket).
    int receiveBufferBytes();

protected:
    /// Ends the thread's wait for a datagram (Stop has set the flag).
    void wake() override;

private:
    struct Item;
    void HandleSetupPacket(const uint8_t* datagram, std::size_t length);
    void HandlePropertyPacket(const uint8_t* datagram, std::size_t length, EncoderProperties& record);
    void ParseProperties(const uint8_t* items, std::size_t length, EncoderProperties& record);
    void StoreProperty(const Item& item, EncoderProperties& record);
    void HandleDataPacket(const uint8_t* datagram, std::size_t length);
    void queuePacket(const uint8_t* header, const uint8_t* payload, std::size_t payloadLength,
                     const uint8_t* tail = nullptr, std::size_t tailLength = 0);
    bool acceptedSource(const sockaddr_in& source) const;
    void closeSocket();
    std::string rtpHeader(const char* host, bool relative);
    std::string rtpMediaSection(int stream);
    /// The stream numbers below the stream count that some record names, in order.
    std::set<int> describedStreams();
    std::string realMediaSection(int stream);

    std::string m_bindAddress;
    in_addr m_bindIn{};
    int m_receiveBuffer;
    int m_port{0};
    SOCKET m_socket{INVALID_SOCKET};
    /// Readable once Stop is asked (an eventfd): ends the thread's wait.
    int m_wake{-1};
    std::shared_ptr<CPacketStream> m_stream;
    /// Every packet stream made, so that those still held by sessions lose
    /// their owner when the receiver goes.
    std::vector<std::weak_ptr<CPacketStream>> m_made;
    EncoderProperties m_records[kRecords];
    int m_recordCount{0};
    int m_streamCount{0};
    std::string m_streamName;
    std::string m_prevStreamName;
    std::string m_host;
    std::string m_control;
    bool m_live{false};
    uint32_t m_lastSetupTick{0};
    /// Whose datagrams the thread reads.
    FeedSenderCheck m_senders;
    /// The first half of a sample sent in two datagrams.
    std::vector<uint8_t> m_firstHalf;
};
