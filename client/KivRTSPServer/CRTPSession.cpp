#include "kiv/rtsp/CRTPSession.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Tick.h"
#include "kiv/rtsp/CRTSPReq.h"
#include "kiv/rtsp/CRTSPSession.h"
#include "kiv/rtsp/NetSend.h"

#include <cctype>
#include <chrono>
#include <cstring>
#include <exception>
#include <netdb.h>
#include <thread>

namespace {
std::atomic<int> g_nextPort{CRTPSession::kFirstPort};
constexpr int kSendBuffer = 0x10000;

/// A UDP socket bound to 127.0.0.1:local and connected to the client; INVALID_SOCKET on any failure.
SOCKET openConnected(int local, const sockaddr_in& client)
{
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s == INVALID_SOCKET)
        return INVALID_SOCKET;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(local));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int size = kSendBuffer;
    if (setsockopt(s, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0 ||
        ::bind(s, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
        ::connect(s, reinterpret_cast<const sockaddr*>(&client), sizeof client) != 0 ||
        kiv::platform::setSocketNonBlocking(s, true) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}
} // namespace

int CRTPSession::TakePortPair()
{
    int current = g_nextPort.load();
    int next;
    do {
        next = current + 2 > kLastPort ? kFirstPort : current + 2;
    } while (!g_nextPort.compare_exchange_weak(current, next));
    return current;
}

void CRTPSession::ResetPortCounter(int next) { g_nextPort = next; }

CRTPSession::CRTPSession() = default;

CRTPSession::~CRTPSession()
{
    CThread::Stop();
    m_channel.Stop();
    closeSockets();
}

int CRTPSession::SetPorts(int stream, int rtp, int rtcp)
{
    if (stream < 0 || stream > 1)
        return -1;
    m_serverRtp[stream] = rtp;
    m_serverRtcp[stream] = rtcp;
    return 0;
}

int CRTPSession::OpenUdp(int stream, const char* host, int clientRtp, int clientRtcp)
{
    if (stream < 0 || stream > 1)
        return -1;
    const int port = TakePortPair();
    SetPorts(stream, port, port + 1);
    sockaddr_in client{};
    if (clientRtp <= 0 || clientRtp > 65535 || !kiv::rtsp::clientAddress(host, clientRtp, &client))
        return -1;
    if (m_rtp[stream] != INVALID_SOCKET)
        closesocket(m_rtp[stream]);
    m_rtp[stream] = openConnected(port, client);
    if (m_rtp[stream] == INVALID_SOCKET)
        return -1;
    // RAW names one client port and takes no RTCP socket.
    if (clientRtcp <= 0)
        return 0;
    if (clientRtcp > 65535)
        return -1;
    client.sin_port = htons(static_cast<uint16_t>(clientRtcp));
    if (m_rtcp[stream] != INVALID_SOCKET)
        closesocket(m_rtcp[stream]);
    m_rtcp[stream] = openConnected(port + 1, client);
    return m_rtcp[stream] == INVALID_SOCKET ? -1 : 0;
}

void CRTPSession::initChannel()
{
    if (m_kind == kTransportRtpAvpTcp) {
        for (int s = 0; s < 2; ++s)
            m_channel.InitializeInterleaved(this, m_kind, s, m_tcp, m_packets);
        m_channel.SetInterleaveLock(m_lock);
    } else if (m_kind == kTransportRawUdp) {
        m_channel.Initialize(this, m_kind, 0, m_rtp[0], INVALID_SOCKET, m_packets);
    } else {
        for (int s = 0; s < 2; ++s)
            m_channel.Initialize(this, m_kind, s, m_rtp[s], m_rtcp[s], m_packets);
    }
}

int CRTPSession::InitUdp(CRTSPSession* parent, std::shared_ptr<CPacketStream> packets, int kind)
{
    m_parent = parent;
    m_packets = std::move(packets);
    m_kind = kind;
    initChannel();
    m_initialised = true;
    return 0;
}

int CRTPSession::InitInterleaved(CRTSPSession* parent, SOCKET tcp, std::shared_ptr<PMutex> lock,
                                 std::shared_ptr<CPacketStream> packets)
{
    m_parent = parent;
    m_tcp = tcp;
    m_lock = std::move(lock);
    m_packets = std::move(packets);
    m_kind = kTransportRtpAvpTcp;
    initChannel();
    m_initialised = true;
    return 0;
}

int CRTPSession::Start()
{
    if (!m_initialised)
        return -1;
    m_channel.setDiscard(false);
    // The first start takes the sockets of every SETUP made since InitUdp.
    if (!m_started.exchange(true))
        initChannel();
    if (CThread::Start() != 0)
        return -1;
    return m_channel.Start();
}

int CRTPSession::Stop()
{
    CThread::Stop();
    m_channel.Stop();
    return 0;
}

int CRTPSession::Pause()
{
    CThread::Pause();
    m_channel.Pause();
    return 0;
}

int CRTPSession::Run()
{
    m_end = false;
    while (!stopRequested() && !m_end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return Close();
}

int CRTPSession::Close()
{
    m_channel.Stop();
    if (m_parent) {
        try {
            m_parent->SetEndOfStream();
        } catch (const std::exception&) {
            logError(L"CRTPSession::Close() _pParent->cbRDTSessionEOS() threw an Exception");
        }
    }
    closeSockets();
    return 0;
}

void CRTPSession::closeSockets()
{
    // The interleaved socket is the RTSP connection: its session closes it.
    for (int s = 0; s < 2; ++s) {
        if (m_rtp[s] != INVALID_SOCKET) {
            closesocket(m_rtp[s]);
            m_rtp[s] = INVALID_SOCKET;
        }
        if (m_rtcp[s] != INVALID_SOCKET) {
            closesocket(m_rtcp[s]);
            m_rtcp[s] = INVALID_SOCKET;
        }
    }
}

int CRTPSession::GetNextSeq(int stream) const
{
    if (!m_channel.sentAny(stream))
        return 0;
    return static_cast<uint16_t>(m_channel.lastSequence(stream) + 1);
}

int CRTPSession::AddBandwidthSample(int value)
{
    m_bandwidth[0] = m_bandwidth[1];
    m_bandwidth[1] = m_bandwidth[2];
    m_bandwidth[2] = value;
    ++m_bandwidthCount;
    m_bandwidthTick = kiv::platform::GetTickCount();
    return 0;
}
