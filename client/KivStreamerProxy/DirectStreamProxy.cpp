#include "kiv/streamerproxy/DirectStreamProxy.h"

#include "kiv/streamerproxy/CVekCtl.h"
#include "kiv/streamerproxy/RelayBuffer.h"
#include "kiv/streamerproxy/SocketErrorText.h"
#include "kiv/streamerproxy/StreamProxyManager.h"
#include "kiv/streamerproxy/StreamServerLink.h"
#include "kiv/vek/NetAddress.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/PeerRequestLimit.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kiv::streamerproxy {

namespace {

/// Connection ids of direct relays: a counter of the process (two relays
/// made in the same millisecond must not share one).
std::atomic<uint32_t> g_nextConnectionId{1};

constexpr int kPollMs = 250;
constexpr int kDrainTimeoutMs = 3000;

void closeIfOpen(int& socket)
{
    if (socket >= 0)
        ::close(socket);
    socket = -1;
}

/// The connections, per peer address, whose first request is still arriving.
kiv::foundation::PeerRequestLimit& firstRequests()
{
    // Never destroyed: a connection thread may still end at the process's exit.
    static auto* const limit =
        new kiv::foundation::PeerRequestLimit(DirectStreamProxy::kMaxPendingPerPeer, L"Direct stream port");
    return *limit;
}

void putLittleEndian(char* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<char>(value >> (8 * i));
}

} // namespace

std::atomic<int> DirectStreamProxy::headerTimeoutMs{DirectStreamProxy::kHeaderTimeoutMs};

kiv::foundation::RequestWorkers& DirectStreamProxy::connectionThreads()
{
    // A player that fetches a file in short byte ranges makes a connection
    // per range: a few threads are kept for the next one. Never destroyed:
    // the listener ends the waiting threads when it closes the ports, and a
    // thread still serving ends after its connection.
    static auto* const threads = [] {
        kiv::foundation::RequestWorkers::Limits limits;
        limits.mostIdle = kMostWaitingThreads;
        limits.stopWaits = kiv::foundation::RequestWorkers::StopWaits::kIdleThreads;
        return new kiv::foundation::RequestWorkers(limits);
    }();
    return *threads;
}

std::shared_ptr<DirectStreamProxy> DirectStreamProxy::accept(int socket, StreamProxyManager* manager)
{
    auto proxy = std::make_shared<DirectStreamProxy>(-1, manager);
    proxy->m_clientSocket = socket;
    proxy->m_lan = proxy->PeerIsLocal();
    if (manager != nullptr)
        manager->addProxy(proxy->m_connectionId, proxy);
    // Without a thread the relay stays as it is; the manager disposes of it.
    connectionThreads().run([proxy]() mutable {
        serve(proxy);
        proxy.reset();
    });
    return proxy;
}

void DirectStreamProxy::serve(const std::shared_ptr<DirectStreamProxy>& proxy)
{
    if (proxy->RunConnection() == kRefused)
        logDebug(L"DirectStreamProxy deleted in advance to avoid memleaks");
    // An ended relay holds its descriptors (the player's and the engine's
    // sockets, the splice pipe) until it goes. Left on the manager's lists
    // until the direct ports close, the relays of a player that keeps
    // reconnecting piled up until the process ran out of low descriptors,
    // and the UPnP stack aborts on one above 1023.
    if (proxy->m_manager != nullptr)
        proxy->m_manager->removeServerProxy(proxy);
}

DirectStreamProxy::DirectStreamProxy(int socket, StreamProxyManager* manager) : StreamProxy(manager, true)
{
    m_connectionId = g_nextConnectionId++;
    m_clientSocket = socket;
    if (socket >= 0)
        m_lan = PeerIsLocal();
}

DirectStreamProxy::~DirectStreamProxy()
{
    m_clientEnded = true;
    DirectStreamProxy::Close();
    for (std::thread& thread : m_deviceUdpThreads)
        if (thread.joinable())
            thread.join();
    JoinThreads();
    for (int i = 0; i < 4; ++i) {
        closeIfOpen(m_deviceUdpSockets[i]);
        closeIfOpen(m_savedDeviceUdpSockets[i]);
    }
    closeIfOpen(m_clientSocket);
}

void DirectStreamProxy::Close()
{
    {
        PScopedLock lock(m_deviceLock);
        if (m_deviceClosed)
            return;
        m_deviceClosed = true;
    }
    StreamProxy::Close();
    // The numbers stay allocated until the threads that wait on them are
    // joined: shutting down wakes them, the destructor closes.
    for (int i = 0; i < 4; ++i) {
        if (m_deviceUdpSockets[i] >= 0)
            ::shutdown(m_deviceUdpSockets[i], SHUT_RDWR);
        if (m_savedDeviceUdpSockets[i] >= 0)
            ::shutdown(m_savedDeviceUdpSockets[i], SHUT_RDWR);
    }
    if (m_clientSocket >= 0) {
        setReceiveTimeoutMs(m_clientSocket, kDrainTimeoutMs);
        ::shutdown(m_clientSocket, SHUT_WR);
        char discard[256];
        pollfd entry{m_clientSocket, POLLIN, 0};
        while (::poll(&entry, 1, kDrainTimeoutMs) > 0 && ::recv(m_clientSocket, discard, sizeof discard, 0) > 0) {
        }
        ::shutdown(m_clientSocket, SHUT_RDWR);
    }
}

bool DirectStreamProxy::SendToClient(int)
{
    if (m_clientSocket < 0 ||
        kiv::platform::sendNoSignal(m_clientSocket, m_answerBuffer.data(), static_cast<std::size_t>(m_answerLength)) !=
            m_answerLength) {
        logDebug(L"%d: failed to send data to device %d", m_clientSocket, errno);
        Close();
        return false;
    }
    return true;
}

bool DirectStreamProxy::ForwardUdp(int channel, int socket, const char* data, int length)
{
    if (socket < 0 || kiv::platform::sendNoSignal(socket, data, static_cast<std::size_t>(length)) != length) {
        logWarn(L"UDP packet not sent for Id: %u, port %d", m_connectionId, channel);
        return false;
    }
    return true;
}

bool DirectStreamProxy::ReceiveFromClient()
{
    if (m_clientSocket < 0)
        return false;
    const long got =
        ::recv(m_clientSocket, m_requestBuffer.data(), static_cast<std::size_t>(m_requestCapacity - 1), 0);
    if (got <= 0) {
        m_requestLength = 0;
        if (got == 0)
            logDebug(L"%d: device socket closed", m_clientSocket);
        else
            logDebug(L"%d: failed to recv data from device: %d", m_clientSocket, errno);
        Close();
        return false;
    }
    m_requestLength = static_cast<int>(got);
    m_requestBuffer[static_cast<std::size_t>(got)] = '\0';
    return true;
}

void DirectStreamProxy::SendPortOk()
{
    const std::string user = m_manager != nullptr ? m_manager->accountUser() : std::string();
    logDebug(L"Send Port OK to server for user %.256s", user.c_str());
    std::string answer(8, '\0');
    putLittleEndian(&answer[0], kPortOk);
    putLittleEndian(&answer[4], static_cast<uint32_t>(user.size()));
    answer += user;
    kiv::platform::sendNoSignal(m_clientSocket, answer.data(), answer.size());
}

bool DirectStreamProxy::ReceiveRequest()
{
    using kiv::foundation::PeerRequestLimit;
    const PeerRequestLimit::Ticket pending = firstRequests().admit(m_clientSocket, PeerRequestLimit::kGraceMs);
    if (!pending.admitted()) {
        kiv::foundation::PeerRequestLimit::answerBusy(m_clientSocket);
        Close();
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(headerTimeoutMs.load());
    // recv once the socket is readable before the deadline; -2 when it is not.
    // A request that has arrived already (as the admission's look at it
    // mostly finds) is taken at once, without asking poll first.
    auto receive = [this, deadline](char* into, std::size_t most) -> long {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return -2;
        const long ready = ::recv(m_clientSocket, into, most, MSG_DONTWAIT);
        if (ready >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return ready;
        pollfd readable{m_clientSocket, POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(left)) <= 0)
            return -2;
        return ::recv(m_clientSocket, into, most, 0);
    };
    auto timedOut = [this]() {
        logWarn(L"%d: no whole request within %d ms, closed", m_clientSocket, headerTimeoutMs.load());
        Close();
        return false;
    };
    char* buffer = m_requestBuffer.data();
    const int most = m_requestCapacity - 1;
    long got = m_clientSocket < 0 ? -1 : receive(buffer, static_cast<std::size_t>(most));
    if (got == -2)
        return timedOut();
    if (got <= 0) {
        logDebug(L"Connection closed on first direct recv from device");
        Close();
        return false;
    }
    int length = static_cast<int>(got);
    if (length == 4) {
        // The stream server's probe of a port check that we asked for; any
        // other four bytes, or a probe nobody asked for, get no answer.
        const uint32_t word = static_cast<uint32_t>(static_cast<unsigned char>(buffer[0])) |
                              static_cast<uint32_t>(static_cast<unsigned char>(buffer[1])) << 8 |
                              static_cast<uint32_t>(static_cast<unsigned char>(buffer[2])) << 16 |
                              static_cast<uint32_t>(static_cast<unsigned char>(buffer[3])) << 24;
        if (word == kPortProbe && m_manager != nullptr && m_manager->link().portCheckPending)
            SendPortOk();
        Close();
        return false;
    }
    if (length > 4 && RelayBuffer::find(buffer, length, "\r\n\r\n") < 0) {
        while (length < 4 || std::memcmp(buffer + length - 4, "\r\n\r\n", 4) != 0) {
            if (length >= most) {
                Close();
                return false;
            }
            // One byte at a time: what follows the empty line stays in the socket.
            got = receive(buffer + length, 1);
            if (got == -2)
                return timedOut();
            if (got != 1) {
                logDebug(L"Connection closed on first direct recv from device");
                Close();
                return false;
            }
            ++length;
        }
    }
    buffer[length] = '\0';
    m_requestLength = length;
    return true;
}

int DirectStreamProxy::ClientUdpSocket(int index)
{
    return index >= 0 && index < 4 ? m_deviceUdpSockets[index] : -1;
}

void DirectStreamProxy::CloseEncoderUdp()
{
    for (int socket : m_deviceUdpSockets)
        if (socket >= 0)
            ::shutdown(socket, SHUT_RDWR);
    StreamProxy::CloseEncoderUdp();
}

void DirectStreamProxy::ClosePreviousEncoderUdp()
{
    for (int socket : m_savedDeviceUdpSockets)
        if (socket >= 0)
            ::shutdown(socket, SHUT_RDWR);
    StreamProxy::ClosePreviousEncoderUdp();
}

void DirectStreamProxy::KeepEncoderUdpAsPrevious()
{
    for (int i = 0; i < 4; ++i) {
        if (m_savedDeviceUdpSockets[i] >= 0)
            ::shutdown(m_savedDeviceUdpSockets[i], SHUT_RDWR);
        // Still waited on by a finished item's thread at worst: closed at the end.
        if (m_savedDeviceUdpSockets[i] >= 0 && !m_deviceUdpThreads[i].joinable())
            closeIfOpen(m_savedDeviceUdpSockets[i]);
        m_savedDeviceUdpSockets[i] = m_deviceUdpSockets[i];
        m_deviceUdpSockets[i] = -1;
    }
    StreamProxy::KeepEncoderUdpAsPrevious();
}

bool DirectStreamProxy::OpenRelay(int relay)
{
    const int index = relay - 1;
    const uint16_t base = m_manager != nullptr ? m_manager->udpPort.load() : 0;
    const uint16_t port = static_cast<uint16_t>(base + index);
    const int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (socket < 0)
        return false;
    const int on = 1;
    if (::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        logWarn(L"Could not set SO_REUSEADDR: %ls", GetSocketErrorText(errno).c_str());
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port);
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        logWarn(L"Could not bind to udp port %d: %d, %ls", relay, static_cast<int>(port),
                GetSocketErrorText(errno).c_str());
        ::close(socket);
        return false;
    }
    sockaddr_in device{};
    socklen_t size = sizeof device;
    ::getpeername(m_clientSocket, reinterpret_cast<sockaddr*>(&device), &size);
    device.sin_family = AF_INET;
    device.sin_port = htons(m_clientUdpPorts[index]);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&device), sizeof device) != 0) {
        logWarn(L"Failed to connect to udp %d: %s:%d, %ls", relay, inet_ntoa(device.sin_addr),
                static_cast<int>(m_clientUdpPorts[index]), GetSocketErrorText(errno).c_str());
        ::close(socket);
        return false;
    }
    closeIfOpen(m_deviceUdpSockets[index]);
    m_deviceUdpSockets[index] = socket;
    logDebug(L"udp dev socket %d: %d", relay, socket);
    return true;
}

bool DirectStreamProxy::OpenClientUdp(int firstPair)
{
    const int first = firstPair ? 1 : 3;
    for (int relay = first; relay < first + 2; ++relay) {
        if (relay == 2 && m_clientUdpPorts[1] == 0)
            break;
        if (!OpenRelay(relay))
            return false;
        if (m_deviceUdpThreads[relay - 1].joinable())
            continue;
        try {
            m_deviceUdpThreads[relay - 1] = std::thread(&DirectStreamProxy::DeviceUdpThread, this, relay);
        } catch (const std::system_error&) {
            logError(L"%d: connection closed: couldn't create thread", m_encoderSocket.load());
            return false;
        }
    }
    return true;
}

void DirectStreamProxy::DeviceUdpThread(int relay)
{
    const int index = relay - 1;
    const int socket = m_deviceUdpSockets[index];
    if (m_connectionId == 0 || socket < 0)
        return;
    logInfo(L"%d: incoming udp on port %d", socket, relay == 1 ? static_cast<int>(m_clientUdpPorts[0]) : 0);
    std::vector<char> datagram(static_cast<std::size_t>(kDeviceDatagram));
    auto running = [this] { return !m_closed && (m_manager == nullptr || !m_manager->stopDirect); };
    while (running()) {
        pollfd entry{socket, POLLIN, 0};
        const int ready = ::poll(&entry, 1, kPollMs);
        if (ready == 0)
            continue;
        if (ready < 0 && errno == EINTR)
            continue;
        const long got = ready < 0 ? -1 : ::recv(socket, datagram.data(), datagram.size(), 0);
        if (got < 0 && (errno == ECONNREFUSED || errno == ECONNRESET))
            continue; // the player's port answered with ICMP: it may open later
        if (got <= 0)
            break;
        logInfo(L"%d: %d bytes read on port %d", socket, static_cast<int>(got), relay);
        const int encoder = m_encoderUdpSockets[index];
        if (encoder < 0 || kiv::platform::sendNoSignal(encoder, datagram.data(), static_cast<std::size_t>(got)) != got) {
            logWarn(L"%d: UDP packet not sent for Id: %d", encoder, static_cast<int>(m_connectionId));
            break;
        }
    }
}

DirectStreamProxy::Result DirectStreamProxy::RunConnection()
{
    if (!ReceiveRequest())
        return kRefused;
    if (m_manager != nullptr && m_manager->satellite() != nullptr)
        m_manager->satellite()->notifyStreamActivity(true);
    if (!AnswerMPlayerAsf())
        return kRefused;
    if (!HandleFirstRequest())
        return kRefused;
    if (!m_profile) {
        Close();
        return kRefused;
    }
    if (!ReuseOrStartStream()) {
        Close();
        return kRelayed;
    }
    auto rewrite = [this] {
        switch (m_protocol) {
        case kHttp:
            return ParseHttpRequest(m_requestBuffer.data(), m_requestLength, true);
        case kTunnelledRtsp:
            return ParseHttpRequest(m_requestBuffer.data(), m_requestLength, true) && RewriteTunnelledRtsp();
        case kRtsp:
            return RewriteRtspMessages(m_requestBuffer.data(), m_requestLength, m_requestCapacity, true);
        default:
            return true;
        }
    };
    if (!rewrite()) {
        Close();
        return kRelayed;
    }
    if (answersHere()) {
        if (AnswerFileRequests() == FileAnswers::kEnded)
            return kRelayed;
        // Not a request the file server answers here: the loopback road.
        if (!ConnectToEncoder(true)) {
            Close();
            return kRelayed;
        }
    }
    // The request goes first: the server works on it while the answer's
    // reader is made, which would otherwise delay every short range.
    if (!SendToEncoder() || !StartOutgoingThread()) {
        Close();
        return kRelayed;
    }
    RefillServerSpare();
    while (m_manager == nullptr || !m_manager->stopDirect) {
        if (!ReceiveFromClient())
            return kRelayed;
        // RTSP data without a whole message yet is passed on as it came.
        // A tunnel's later POST data is Base64 of further requests, which
        // are pointed at the RTSP server like the first ones.
        const bool whole = m_protocol == kTunnelledRtsp ? RewriteTunnelledRtsp()
                           : m_protocol != kRtsp ||
                               RelayBuffer::find(m_requestBuffer.data(), m_requestLength, "\r\n\r\n") < 0 || rewrite();
        if (!whole || !SendToEncoder()) {
            Close();
            return kRelayed;
        }
    }
    Close();
    return kStopped;
}

} // namespace kiv::streamerproxy
