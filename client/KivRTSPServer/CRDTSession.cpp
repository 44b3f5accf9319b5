#include "kiv/rtsp/CRDTSession.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/Tick.h"
#include "kiv/rtsp/CRTSPSession.h"
#include "kiv/rtsp/NetSend.h"
#include "kiv/rtsp/RdtPackets.h"
#include "kiv/rtsp/ServerClock.h"

#include <chrono>
#include <exception>
#include <poll.h>
#include <thread>
#include <vector>

using kiv::platform::GetTickCount;
namespace rdt = kiv::rtsp::rdt;

namespace {
unsigned hexOf(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }
} // namespace

CRDTSession::CRDTSession() : m_socketLock(std::make_shared<PMutex>(true)), m_datagram(kMaxDatagram) {}

CRDTSession::~CRDTSession()
{
    m_channel.Stop();
    CThread::Stop();
    closeSocket();
}

int CRDTSession::InitUdp(CRTSPSession* parent, const char* host, int clientPort, std::shared_ptr<CPacketStream> packets)
{
    closeSocket();
    m_mode = kModeUdp;
    // Every attempt takes a port of its own: a port that is busy is skipped.
    m_serverPort = rdt::serverPorts().next();
    sockaddr_in client{};
    if (clientPort <= 0 || clientPort > 65535 || !kiv::rtsp::clientAddress(host, clientPort, &client))
        return -1;
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s == INVALID_SOCKET)
        return -1;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(m_serverPort));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int size = kSocketBuffer;
    if (::bind(s, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
        ::connect(s, reinterpret_cast<const sockaddr*>(&client), sizeof client) != 0 ||
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0 ||
        setsockopt(s, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0 ||
        kiv::platform::setSocketNonBlocking(s, true) != 0) {
        closesocket(s);
        return -1;
    }
    m_socket = s;
    m_parent = parent;
    m_packets = std::move(packets);
    m_channel.Initialize(this, kModeUdp, 0, m_socket, m_packets);
    m_socketLock = std::make_shared<PMutex>(true);
    m_state = kStateInitialised;
    return 0;
}

int CRDTSession::InitInterleaved(CRTSPSession* parent, SOCKET tcp, std::shared_ptr<PMutex> lock,
                                 std::shared_ptr<CPacketStream> packets)
{
    closeSocket();
    m_mode = kModeTcp;
    m_socket = tcp;
    m_parent = parent;
    if (lock)
        m_socketLock = std::move(lock);
    m_packets = std::move(packets);
    m_channel.Initialize(this, kModeTcp, 0, m_socket, m_packets);
    m_state = kStateInitialised;
    return 0;
}

int CRDTSession::Start()
{
    if (!initialised())
        return -1;
    if (CThread::Start() != 0)
        return -1;
    return m_channel.Start();
}

int CRDTSession::Stop()
{
    CThread::Stop();
    return m_channel.Stop();
}

int CRDTSession::Pause()
{
    CThread::Pause();
    return m_channel.Pause();
}

int CRDTSession::DoCommunication()
{
    logDebug(L"CRDTSession::DoCommunication (%X): Entering", hexOf(this));
    m_channel.Start();
    m_lastAck = GetTickCount();
    while (!stopRequested()) {
        if (m_mode == kModeTcp) {
            m_state = kStateRttAnswered;
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        } else {
            readClientPackets();
        }
    }
    logDebug(L"CRDTSession::DoCommunication (%X): Exiting", hexOf(this));
    return 0;
}

void CRDTSession::readClientPackets()
{
    std::vector<uint8_t>& datagram = m_datagram;
    while (!stopRequested()) {
        pollfd p{m_socket, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0)
            return;
        const ssize_t n = ::recv(m_socket, datagram.data(), datagram.size(), 0);
        if (n < 0)
            return; // would-block is nothing; any other error ends this pass
        HandleControlPacket(datagram.data(), static_cast<std::size_t>(n));
    }
}

void CRDTSession::HandleControlPacket(const uint8_t* data, std::size_t length)
{
    switch (rdt::packetType(data, length)) {
    case rdt::kAsmAction:
        logDebug(L"Got ASM Action packet\n");
        break;
    case rdt::kBandwidthReport:
        logDebug(L"Got Bandwidth Report packet\n");
        break;
    case rdt::kAcknowledgement:
        m_lastAck = GetTickCount();
        if (m_packets)
            for (const rdt::AckEntry& entry : rdt::readAcknowledgement(data, length)) {
                // The feed has streams 0 and 1 only; an entry for another is no packet of ours.
                if (entry.stream > 1)
                    continue;
                rdt::applyAcknowledgement(entry, *m_packets);
            }
        break;
    case rdt::kRttRequest: {
        kiv::rtsp::WallClock now{};
        kiv::rtsp::wallClock(&now);
        uint8_t answer[rdt::kControlBytes];
        rdt::writeRttResponse(answer, static_cast<uint32_t>(now.seconds), now.microseconds);
        sendBuffer(m_socket, answer, sizeof answer);
        m_state = kStateRttAnswered;
        break;
    }
    default:
        break;
    }
}

int CRDTSession::sendBuffer(SOCKET socket, const uint8_t* buffer, std::size_t length)
{
    if (socket == INVALID_SOCKET)
        return -1;
    if (m_mode == kModeUdp) {
        const ssize_t n = ::send(socket, buffer, length, MSG_NOSIGNAL);
        if (n < 0) {
            const int error = kiv::platform::socketLastError();
            logError(L"lastSocketError: err: %d\n", error);
            return kiv::platform::isWouldBlock(error) ? 0 : -1;
        }
        return static_cast<int>(n);
    }
    if (m_mode != kModeTcp || length > 0xFFFF)
        return -1;
    std::vector<uint8_t> frame(length + 4);
    frame[0] = '$';
    frame[1] = 0;
    frame[2] = static_cast<uint8_t>(length >> 8);
    frame[3] = static_cast<uint8_t>(length);
    std::copy(buffer, buffer + length, frame.begin() + 4);
    PScopedLock hold(*m_socketLock);
    if (kiv::rtsp::NetSend(socket, frame.data(), static_cast<long>(frame.size()), 0, false) < 0) {
        const int error = kiv::platform::socketLastError();
        logError(L"%X CRDTSession::sendBuffer(): lastSocketError: err: %d\n", hexOf(this), error);
        // Part of the frame may be out: even a full socket leaves the
        // connection without framing, so it counts as an error.
        return -1;
    }
    return static_cast<int>(length);
}

int CRDTSession::Close(bool tellParent)
{
    logDebug(L"CRDTSession::Close(%X)", hexOf(this));
    try {
        m_channel.Stop();
        CThread::Stop();
        if (tellParent && m_parent)
            m_parent->SetEndOfStream();
        closeSocket();
    } catch (const std::exception&) {
        logError(L"CRDTSession::Close() threw an exception");
    }
    return 0;
}

void CRDTSession::closeSocket()
{
    // On TCP the socket is the RTSP connection: its session closes it.
    if (m_mode != kModeUdp || m_socket == INVALID_SOCKET)
        return;
    logDebug(L"CRDTSession::Close() closesocket (%d)", static_cast<int>(m_socket));
    ::shutdown(m_socket, SHUT_WR);
    closesocket(m_socket);
    m_socket = INVALID_SOCKET;
}

int CRDTSession::GetNextSeq(int stream) const
{
    const uint16_t last = m_channel.lastSequence(stream);
    return last == 0 ? 0 : (last + 1) % rdt::kSequenceWrap;
}

uint32_t CRDTSession::GetLastTime(int stream) const
{
    (void)stream; // one time B for both streams
    return m_channel.lastTimeB();
}

int CRDTSession::AddBandwidthSample(int value)
{
    m_bandwidth[0] = m_bandwidth[1];
    m_bandwidth[1] = m_bandwidth[2];
    m_bandwidth[2] = value;
    ++m_bandwidthCount;
    m_bandwidthTick = GetTickCount();
    return 0;
}

void CRDTSession::SetStart(int positionMs, uint32_t timestamp0, uint32_t timestamp1)
{
    m_startPosition = positionMs;
    m_startTimestamp[0] = timestamp0;
    m_startTimestamp[1] = timestamp1;
}
