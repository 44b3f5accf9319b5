#include "kiv/streamerproxy/ServerStreamProxy.h"

#include "kiv/streamerproxy/StreamProxyManager.h"
#include "kiv/streamerproxy/StreamServerLink.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/Socket.h"

#include <cstring>
#include <system_error>
#include <thread>

namespace kiv::streamerproxy {

namespace {

void putU32(char* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<char>(value >> (8 * i));
}

/// The encoder channel (0..3) of a datagram code; -1 for another code.
int channelOfCode(uint32_t code)
{
    switch (code) {
    case ServerStreamProxy::kUdp1:
        return 0;
    case ServerStreamProxy::kUdp2:
        return 1;
    case ServerStreamProxy::kUdp3:
        return 2;
    case ServerStreamProxy::kUdp4:
        return 3;
    default:
        return -1;
    }
}

} // namespace

void ServerStreamProxy::attach(StreamProxyManager& manager, Maker make)
{
    if (!make)
        make = [](uint32_t id, StreamProxyManager* owner) { return std::make_shared<ServerStreamProxy>(id, owner); };
    StreamServerLink& link = manager.link();
    link.playerPacket = [&manager, make](uint32_t type, uint32_t id, const std::string& data) {
        onPlayerPacket(manager, make, type, id, data);
    };
    link.playerClosed = [&manager](uint32_t id) { onPlayerClosed(manager, id); };
}

void ServerStreamProxy::onPlayerPacket(StreamProxyManager& manager, const Maker& make, uint32_t type, uint32_t id,
                                       const std::string& data)
{
    std::shared_ptr<StreamProxy> found = manager.acquireProxy(id, false);
    auto* proxy = dynamic_cast<ServerStreamProxy*>(found.get());
    if (found && proxy == nullptr) {
        logWarn(L"Packet %u for connection %u dropped: not a stream-server connection", type, id);
        return;
    }
    const int length = static_cast<int>(data.size());
    if (type == kAnswer || type == kHttpData || type == kRtspData) {
        if (proxy == nullptr) {
            logInfo(L"New media player connection through the stream server");
            std::shared_ptr<ServerStreamProxy> made = make(id, &manager);
            if (!made)
                return;
            made->m_self = made;
            manager.addProxy(id, made);
            found = made;
            proxy = made.get();
        }
        if (!proxy->OnClientData(data.data(), length))
            logError(L"Player data of connection %u not handled", id);
        return;
    }
    if (proxy == nullptr) {
        logInfo(L"Packet %u for unknown connection %u dropped", type, id);
        return;
    }
    proxy->DeliverFromServer(type, data.data(), length);
}

void ServerStreamProxy::onPlayerClosed(StreamProxyManager& manager, uint32_t id)
{
    std::shared_ptr<StreamProxy> found = manager.acquireProxy(id, false);
    if (!found) {
        logInfo(L"Close of unknown connection %u dropped", id);
        return;
    }
    if (found->started())
        found->Close();
}

ServerStreamProxy::ServerStreamProxy(uint32_t connectionId, StreamProxyManager* manager)
    : StreamProxy(manager, false)
{
    m_connectionId = connectionId;
    // Room for a whole player packet and its terminating NUL; the answer is
    // read behind the header's space in the send area.
    m_requestBuffer.assign(static_cast<std::size_t>(StreamServerLink::kMaxPacketLength) + 1, '\0');
    m_sendArea.assign(static_cast<std::size_t>(kHeaderBytes + m_answerCapacity) + 1, '\0');
}

ServerStreamProxy::~ServerStreamProxy()
{
    m_clientEnded = true;
    ServerStreamProxy::Close();
    JoinThreads();
}

void ServerStreamProxy::Close()
{
    {
        PScopedLock lock(m_serverLock);
        if (m_serverClosed)
            return;
        m_serverClosed = true;
    }
    StreamProxy::Close();
    SendToClient(kClosed);
}

bool ServerStreamProxy::sendToLink(const char* bytes, std::size_t length)
{
    if (m_manager == nullptr)
        return false;
    if (m_manager->link().sendPacket(bytes, length))
        return true;
    m_manager->link().closeLink();
    return false;
}

bool ServerStreamProxy::SendToClient(int type)
{
    if (type == kClosed) {
        char packet[8];
        putU32(packet, kClosed);
        putU32(packet + 4, m_connectionId);
        return sendToLink(packet, sizeof packet);
    }
    const int length = m_answerLength;
    if (length < 0 || length > m_answerCapacity)
        return false;
    // Header and answer in one send, so that packets never interleave.
    std::lock_guard<std::mutex> lock(m_sendAreaLock);
    char* area = m_sendArea.data();
    putU32(area, static_cast<uint32_t>(type));
    putU32(area + 4, m_connectionId);
    putU32(area + 8, static_cast<uint32_t>(length));
    std::memcpy(area + kHeaderBytes, m_answerBuffer.data(), static_cast<std::size_t>(length));
    return sendToLink(area, static_cast<std::size_t>(kHeaderBytes + length));
}

bool ServerStreamProxy::ForwardUdp(int channel, int, const char* data, int length)
{
    static const uint32_t codes[4] = {kUdp1, kUdp2, kUdp3, kUdp4};
    if (channel < 1 || channel > 4 || length < 0)
        return false;
    std::vector<char> packet(static_cast<std::size_t>(kHeaderBytes + length));
    putU32(packet.data(), codes[channel - 1]);
    putU32(packet.data() + 4, m_connectionId);
    putU32(packet.data() + 8, static_cast<uint32_t>(length));
    if (length > 0)
        std::memcpy(packet.data() + kHeaderBytes, data, static_cast<std::size_t>(length));
    if (m_manager != nullptr && m_manager->link().sendPacket(packet.data(), packet.size()))
        return true;
    logError(L"Failed to send UDP packet to server, closing connection");
    Close();
    if (m_manager != nullptr)
        m_manager->link().closeLink();
    return false;
}

bool ServerStreamProxy::OnClientData(const char* data, int length)
{
    if (length < 0 || length > StreamServerLink::kMaxPacketLength)
        return false;
    std::shared_ptr<ServerStreamProxy> self = m_self.lock();
    if (!self)
        return false;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_pending.emplace_back(data, static_cast<std::size_t>(length));
    }
    try {
        std::thread([self]() mutable {
            self->ClientDataThread();
            self.reset();
        }).detach();
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_pending.pop_back();
        return false;
    }
    return true;
}

bool ServerStreamProxy::DeliverFromServer(uint32_t code, const char* data, int length)
{
    const int channel = channelOfCode(code);
    if (channel < 0) {
        logInfo(L"Datagram of unknown channel %u for Id: %d dropped", code, static_cast<int>(m_connectionId));
        return false;
    }
    const int socket = m_encoderUdpSockets[channel];
    if (socket < 0 || kiv::platform::sendNoSignal(socket, data, static_cast<std::size_t>(length)) != length) {
        logError(L"UDP packet not sent for Id: %d", static_cast<int>(m_connectionId));
        return false;
    }
    return true;
}

void ServerStreamProxy::ClientDataThread()
{
    if (HandleClientData() != kUnusable)
        return;
    logInfo(L"delete the ServerStreamProxy  in advance to avoid memleaks");
    std::shared_ptr<ServerStreamProxy> self = m_self.lock();
    if (m_manager != nullptr && self)
        m_manager->removeServerProxy(self);
}

ServerStreamProxy::Result ServerStreamProxy::HandleClientData()
{
    PScopedLock hold(m_dataLock);
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        if (m_pending.empty())
            return kFailed;
        const std::string& oldest = m_pending.front();
        std::memcpy(m_requestBuffer.data(), oldest.data(), oldest.size());
        m_requestLength = static_cast<int>(oldest.size());
        m_requestBuffer[oldest.size()] = '\0';
        m_pending.pop_front();
    }
    if (m_closed)
        return kFailed;
    if (!m_started) {
        if (!AnswerMPlayerAsf() || !HandleFirstRequest() || !m_profile) {
            Close();
            return kUnusable;
        }
        // Started, or handed the running stream of a recent connection, as
        // a direct player's is.
        if (!ReuseOrStartStream()) {
            m_encoderHost.clear();
            m_encoderPort = 0;
            Close();
            return kFailed;
        }
        m_started = true;
        if (!StartOutgoingThread()) {
            Close();
            return kFailed;
        }
    }
    bool rewritten = true;
    switch (m_protocol) {
    case kHttp:
        rewritten = ParseHttpRequest(m_requestBuffer.data(), m_requestLength, true);
        break;
    case kTunnelledRtsp:
        rewritten = ParseHttpRequest(m_requestBuffer.data(), m_requestLength, true) && RewriteTunnelledRtsp();
        break;
    case kRtsp:
        rewritten = RewriteRtspMessages(m_requestBuffer.data(), m_requestLength, m_requestCapacity, true);
        break;
    default:
        break;
    }
    if (!rewritten || !SendToEncoder()) {
        Close();
        return kFailed;
    }
    return kHandled;
}

} // namespace kiv::streamerproxy
