/*
 * Feeds an RTSP server with media samples as UDP datagrams over IPv4. init checks the settings and
 * opens the socket, start announces the stream and sets up one sequence counter per stream, and
 * only then does sendRTPPacket get samples through. Every datagram is built in the one shared
 * buffer and leaves through sendBuffer, so building and sending happen together under m_sendLock.
 * closeNetwork announces the end of the stream before it closes the socket.
 */
#include "kiv/rtspsink/RTSPServerCommunication.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ListenAddress.h"
#include "kiv/platform/IpHelper.h"
#include "kiv/rtspsink/RtspSinkSettings.h"

#include <cerrno>
#include <cstring>

namespace kiv::rtspsink {

using kiv::streamer::PACKETTYPE;

namespace {

constexpr int kSocketBufferBytes = 65536;

} // namespace

RTSPServerCommunication::RTSPServerCommunication() : m_buffer(kMaxDatagram, 0) {}

RTSPServerCommunication::~RTSPServerCommunication() { closeSocket(); }

// Returns 0 when ready and 2 on failure. It can be called again, as it first closes the earlier
// socket and forgets the counters, so samples are dropped until the next start. The settings are
// kept as a pointer and read again by start, so they must outlive this use.
int RTSPServerCommunication::init(const RtspSinkSettings* settings)
{
    closeSocket();
    m_settings = settings;
    m_sequence.clear();
    m_layout = StreamLayout();
    m_streamName.clear();
    // Null settings count as a name of length 0 and are refused by the same check, which is why
    // initNetwork can use m_settings unchecked.
    const std::size_t nameLength = settings ? settings->streamName().size() : 0;
    if (nameLength < kMinStreamName || nameLength > kMaxStreamName) {
        logError(L"RTSPServerCommunication::init: stream name of %d bytes does not fit 1 to 79",
                 static_cast<int>(nameLength));
        return 2;
    }
    if (!initNetwork())
        return 2;
    logDebug(L"RTSPServerCommunication::init done");
    return 0;
}

bool RTSPServerCommunication::initNetwork()
{
    // The RTSP server's receivers bind the bus's listen address: the feed
    // goes there, read from the same setting, so that both always meet.
    m_serverAddress = kiv::foundation::localServerAddress();
    m_serverPort = m_settings->serverPort();
    if (isDebugLogEnabled())
        logDebug(L"RTSPServerCommunication::initNetwork: local=%hs:%d, server=%hs:%d", "0.0.0.0", 0,
                 m_serverAddress.c_str(), m_serverPort);
    if (m_serverPort <= 0 || m_serverPort > 65535) {
        logInfo(L"RTSPServerCommunication::initNetwork: no receiver port: %d", m_serverPort);
        return false;
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(m_serverPort));
    // inet_pton takes only a numeric IPv4 address; a host name is not resolved and ends here.
    if (inet_pton(AF_INET, m_serverAddress.c_str(), &server.sin_addr) != 1) {
        logInfo(L"RTSPServerCommunication::initNetwork: no address for host: %hs", m_serverAddress.c_str());
        return false;
    }
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s == INVALID_SOCKET) {
        logInfo(L"RTSPServerCommunication::initNetwork: unable to create socket");
        return false;
    }
    // The receiver reads only what a socket of this user sent, judged by the
    // owner of the source port: bound to every address without address
    // reuse, the port is this socket's alone. A connect would narrow it to
    // one address and leave the port free on the others for anyone's socket,
    // which could then send as this one.
    sockaddr_in any{};
    // The port stays 0 from the initialisation, so the system picks a free one.
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
        logInfo(L"RTSPServerCommunication::initNetwork: unable to bind to port, error = %d",
                kiv::platform::socketLastError());
        closesocket(s);
        return false;
    }
    logDebug(L"RTSPServerCommunication::initNetwork: bound socket %d", s);
    // The members are set only after the bind has succeeded. On each failure above m_socket stays
    // invalid, and the send methods then do nothing.
    m_server = server;
    m_socket = s;
    // The buffer sizes are a wish: a refusal is logged and the socket is used with what it has.
    const int size = kSocketBufferBytes;
    if (setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0)
        logInfo(L"RTSPServerCommunication::initNetwork: unable to set socket options (1), error = %d", -1);
    else if (setsockopt(s, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0)
        logInfo(L"RTSPServerCommunication::initNetwork: unable to set socket options (2), error = %d", -1);
    return true;
}

bool RTSPServerCommunication::start()
{
    if (!m_settings)
        return false;
    const Announcement announcement = m_settings->announcement();
    // Held for the whole announcement, so no sample can slip in between its datagrams or overwrite
    // the shared buffer. The helpers called below therefore must not lock: a std::mutex cannot be
    // taken twice by one thread.
    std::lock_guard<std::mutex> guard(m_sendLock);
    m_layout = announcement.layout;
    // One counter per stream, starting at 0. Until this line sendData finds no counter for any
    // stream and drops its samples.
    m_sequence.assign(static_cast<std::size_t>(m_layout.count), 0);
    m_streamName = m_settings->streamName();
    const std::size_t setup = writeSetupDatagram(m_streamName, m_buffer.data());
    if (setup > 0)
        sendBuffer(setup);
    const PropertyList general = generalProperties(announcement);
    // UDP may lose a datagram without notice; the general properties go out three times, the audio
    // and video ones once.
    for (int i = 0; i < 3; ++i)
        sendProperties(general);
    // A negative index marks a kind of stream that the layout does not have.
    if (m_layout.audioStream >= 0)
        sendProperties(audioProperties(announcement));
    if (m_layout.videoStream >= 0)
        sendProperties(videoProperties(announcement));
    // True says that the announcement was attempted; failed sends are only logged.
    return true;
}

// The caller must hold m_sendLock, as the list is written into the shared buffer.
void RTSPServerCommunication::sendProperties(const PropertyList& list)
{
    const std::size_t length = writePropertyDatagram(list, m_buffer.data());
    if (length == 0) {
        logWarn(L"RTSPServerCommunication::sendPacket: property list of %d bytes does not fit a datagram",
                static_cast<int>(list.bytes().size()));
        return;
    }
    sendBuffer(length);
}

void RTSPServerCommunication::sendRTPPacket(const RTPPacket& packet)
{
    DataHeader header;
    int stream = 0;
    switch (packet.getType()) {
    case kiv::streamer::AUDIO:
        stream = m_layout.audioStream;
        // Each audio sample counts as a point where a receiver can start; for video only key
        // frames do.
        header.sync = true;
        break;
    case kiv::streamer::VIDEO:
        stream = m_layout.videoStream;
        header.sync = packet.isKeyFrame();
        break;
    case kiv::streamer::END:
        // The end marker carries no sample data and belongs to no single stream, so it skips the
        // header below.
        sendEOS();
        return;
    default:
        return;
    }
    header.stream = static_cast<uint16_t>(stream < 0 ? 0 : stream);
    header.time = packet.getTime();
    header.rtpTimestamp = packet.getRtpTimestamp();
    header.marker = packet.getMarker();
    sendData(header, packet.getData(), packet.getSize());
}

void RTSPServerCommunication::sendData(const DataHeader& given, const uint8_t* data, std::size_t size)
{
    std::lock_guard<std::mutex> guard(m_sendLock);
    if (m_socket == INVALID_SOCKET || given.stream >= m_sequence.size())
        return; // closed, or not started: no counters yet
    // The receiver reads at most two datagrams per sample: a cut sample would
    // reach the players as a broken frame, so a larger one goes whole.
    if (size > kMaxSample) {
        logWarn(L"RTSPServerCommunication::sendPacket: sample of %u bytes exceeds %u bytes, dropped",
                static_cast<unsigned>(size), static_cast<unsigned>(kMaxSample));
        return;
    }
    // The number is taken once per sample, so all datagrams of one sample carry the same sequence
    // and differ by their offset. A sample dropped above uses no number, whereas one whose sending
    // fails below has used its own and leaves a gap.
    DataHeader header = given;
    header.sequence = m_sequence[header.stream]++;
    std::size_t offset = 0;
    do {
        const std::size_t length = writeDataDatagram(header, data, size, offset, m_buffer.data());
        // After a failure the rest of the sample is given up, since later parts are of no use
        // without the missing one.
        if (length == 0 || !sendBuffer(length))
            return;
        // length includes the header, so only the payload moves the offset: a datagram of
        // kDataHeader + 1000 bytes advances it by 1000.
        offset += length - kDataHeader;
    } while (offset < size);
}

void RTSPServerCommunication::sendEOS()
{
    logDebug(L"RTSPServerCommunication::sendEOS(): sending EOS");
    // Takes the lock itself, so it must not be called with m_sendLock held. It needs an open
    // socket but no start.
    std::lock_guard<std::mutex> guard(m_sendLock);
    if (m_socket == INVALID_SOCKET)
        return;
    sendBuffer(writeEosDatagram(m_buffer.data()));
}

// Sends the first length bytes of the shared buffer; the caller holds m_sendLock. Anything but the
// full length counts as a failure, including the -1 of a failed call.
bool RTSPServerCommunication::sendBuffer(std::size_t length)
{
    if (m_socket == INVALID_SOCKET)
        return false;
    if (kiv::platform::sendToNoSignal(m_socket, m_buffer.data(), length, reinterpret_cast<const sockaddr*>(&m_server),
                                      sizeof m_server) == static_cast<long>(length))
        return true;
    logError(L"RTSPServerCommunication::sendPacket: send() failed %d", kiv::platform::socketLastError());
    return false;
}

void RTSPServerCommunication::closeNetwork()
{
    // The end marker needs the open socket, so it goes first. Each of the two calls locks for
    // itself.
    sendEOS();
    closeSocket();
}

void RTSPServerCommunication::closeSocket()
{
    // The lock keeps a sender on another thread from using the descriptor while it is closed, when
    // the system may already give its number to something else. Marking it invalid makes repeated
    // calls harmless.
    std::lock_guard<std::mutex> guard(m_sendLock);
    if (m_socket != INVALID_SOCKET) {
        closesocket(m_socket);
        m_socket = INVALID_SOCKET;
    }
}

} // namespace kiv::rtspsink
