/*
 * Runs the thread that binds the ports for direct streams, accepts players and hands their sockets
 * to the manager's directConnection callback. The manager starts it through the callback set in
 * the constructor, and its stopDirect and stopAll flags end it. The thread publishes the ports it
 * obtained in the manager and then signals directReady, which is also signalled on failure, with
 * directFailed set. Start and stop are serialised by a lock that the thread function does not take
 * itself.
 */
#include "kiv/streamerproxy/DirectStreamListener.h"

#include "kiv/streamerproxy/DirectStreamProxy.h"
#include "kiv/streamerproxy/RouterPortMapping.h"
#include "kiv/streamerproxy/SocketErrorText.h"
#include "kiv/streamerproxy/StreamProxyManager.h"
#include "kiv/streamerproxy/StreamServerLink.h"
#include "kiv/streamerproxy/UpnpThreads.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/vek/NetAddress.h"
#include "kiv/platform/Socket.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kiv::streamerproxy {

namespace {

bool bindAny(int socket, uint32_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

void closeSocket(int& socket)
{
    if (socket >= 0)
        ::close(socket);
    socket = -1;
}

} // namespace

DirectStreamListener::DirectStreamListener(StreamProxyManager& manager) : m_manager(manager)
{
    m_manager.setDirectSetup([this] { start(); });
    m_manager.portReachable = [this](uint16_t port) { return checkPortReachable(port); };
}

DirectStreamListener::~DirectStreamListener()
{
    // The start callback goes first, so that the manager cannot start a new thread after stop has
    // joined the old one.
    m_manager.setDirectSetup(nullptr);
    stop();
    m_manager.portReachable = nullptr;
}

void DirectStreamListener::start()
{
    std::lock_guard<std::mutex> hold(m_threadLock);
    if (m_thread.joinable()) {
        // The old thread must be joined before stopDirect is lowered below. Otherwise it could
        // miss the request and keep its ports while the new thread looks for some.
        m_manager.stopDirect = true;
        m_thread.join();
    }
    m_manager.stopDirect = false;
    // Reset before the thread exists, so that a signal from the previous run is not taken for this
    // one and an early signal from the new run is not lost.
    m_manager.directReady.reset();
    m_manager.directFailed = false;
    m_running = true;
    m_thread = std::thread([this] { run(); });
}

void DirectStreamListener::stop()
{
    std::lock_guard<std::mutex> hold(m_threadLock);
    if (!m_thread.joinable())
        return;
    m_manager.stopDirect = true;
    m_thread.join();
}

bool DirectStreamListener::running() { return m_running; }

bool DirectStreamListener::checkPortReachable(uint16_t port)
{
    StreamServerLink& link = m_manager.link();
    // Reset before the request is sent: an answer that came quickly would otherwise be wiped out
    // and the wait would run to its end.
    link.portCheckAnswer.reset();
    link.sendPortCheck(port);
    if (!link.portCheckAnswer.waitFor(portCheckWaitMs))
        logWarn(L"Answer to the check for port %d never received", static_cast<int>(port));
    // After a timeout this is whatever value the link held before. Any port other than mmsPort is
    // answered with the RTSP flag, and when both share one number the HTTP flag answers.
    return port == m_manager.mmsPort ? link.httpReachable.load() : link.rtspReachable.load();
}

// Tries port and then each higher number, returning the bound socket, not yet listening, and
// storing the number found in port. It returns -1, with port unchanged, if no socket can be made
// or no number is left.
int DirectStreamListener::bindListeningPort(uint16_t& port)
{
    const uint32_t unprivileged = kiv::platform::unprivilegedPortStart();
    // The counter is 32 bits wide, as a uint16_t would wrap from 65535 to 0 instead of passing the
    // end.
    for (uint32_t p = port; p <= kLastTcpPort; ++p) {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        if (s < 0) {
            logError(L"Invalid listening socket");
            return -1;
        }
        // A stream port is the same after a restart: the connections the
        // previous process closed (TIME-WAIT) must not push it to the next one.
        const int reuse = 1;
        if (::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0)
            logWarn(L"SO_REUSEADDR refused on TCP port %d", static_cast<int>(p));
        if (bindAny(s, p)) {
            logDebug(L"Binded to TCP port %d", static_cast<int>(p));
            port = static_cast<uint16_t>(p);
            return s;
        }
        // Saved before close, which may overwrite errno.
        const int error = errno;
        ::close(s);
        if (error == EACCES && p < unprivileged) {
            // One line instead of one per privileged port.
            logWarn(L"TCP port %d needs the right to bind privileged ports (CAP_NET_BIND_SERVICE); trying from %d",
                    static_cast<int>(p), static_cast<int>(unprivileged));
            // The loop's increment lands on the first unprivileged port: with a start of 1024, a
            // refusal on port 80 sets 1023 and the next attempt is 1024.
            p = unprivileged - 1;
            continue;
        }
        logWarn(L"Unable to bind to TCP port %d", static_cast<int>(p));
    }
    return -1;
}

// Looks for four consecutive free UDP ports and leaves the first in base. The sockets only probe:
// they are closed again before the answer, so success means the block was free at that moment, not
// that it is held.
bool DirectStreamListener::findUdpBlock(uint16_t& base, bool askRouter)
{
    for (int round = 1; round <= kUdpRounds && base <= kLastUdpBase; ++round) {
        int sockets[4] = {-1, -1, -1, -1};
        for (int& s : sockets) {
            s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
            if (s < 0) {
                logError(L"Invalid listening socket");
                for (int& made : sockets)
                    closeSocket(made);
                return false;
            }
        }
        int bound = 0;
        // Stops at the first port that fails, so bound is also its offset. If base is 5000 and
        // 5002 is taken, bound is 2, the log names 5002 and the next block begins at 5004.
        while (bound < 4 && bindAny(sockets[bound], base + bound))
            ++bound;
        for (int& s : sockets)
            closeSocket(s);
        if (bound < 4) {
            // A block that is partly taken cannot serve a stream: the next one.
            logWarn(L"Unable to bind to UDP port %d", base + bound);
            base = static_cast<uint16_t>(base + 4);
            continue;
        }
        logDebug(L"Binded to UDP ports %d, %d, %d, %d", base, base + 1, base + 2, base + 3);
        // The last round accepts a free block without asking the router, so a router that reports
        // every block as another computer's does not make the search fail.
        if (round == kUdpRounds || !askRouter ||
            RouterPortMapping::instance().queryPortMapping(base, "UDP") != kOtherComputer)
            return true;
        base = static_cast<uint16_t>(base + 4);
    }
    logError(L"No free block of four UDP ports");
    return false;
}

// Binds a port and, with askRouter, moves up while the router forwards that number to another
// computer. If 8000 is forwarded elsewhere, it tries from 8001 and asks again about the port it
// really got. After kForwardedTries moves the bound port is kept without another query.
int DirectStreamListener::bindCheckedPort(uint16_t& port, bool askRouter, const char* label)
{
    int s = bindListeningPort(port);
    for (int tries = 0; s >= 0 && askRouter && tries < kForwardedTries &&
                        RouterPortMapping::instance().queryPortMapping(port, "TCP") == kOtherComputer;
         ++tries) {
        logInfo(L"%s TCP Port %d is already forwarded to another computer on the LAN, trying above", label,
                static_cast<int>(port));
        if (port >= kLastTcpPort) {
            ::close(s);
            return -1;
        }
        port = static_cast<uint16_t>(port + 1);
        ::close(s);
        s = bindListeningPort(port);
    }
    return s;
}

void DirectStreamListener::fail()
{
    // Set before the signal, so that a thread woken by directReady already sees the failure.
    m_manager.directFailed = true;
    m_manager.directReady.signal();
    m_running = false;
}

void DirectStreamListener::closeDirect(int httpSocket, int rtspSocket, uint16_t http, uint16_t rtsp, uint16_t udp)
{
    // Compared before httpSocket is closed, because closeSocket sets it to -1. A shared socket
    // would then look like a separate one and be closed twice.
    if (rtspSocket != httpSocket)
        closeSocket(rtspSocket);
    closeSocket(httpSocket);
    RouterPortMapping::instance().unmapDirectPorts(http, rtsp, udp);
}

void DirectStreamListener::run()
{
    m_manager.directFailed = false;
    uint16_t http = static_cast<uint16_t>(readDwordSetting(L"mmsport", StreamProxyManager::kDefaultMmsPort, 65535));
    uint16_t rtsp = static_cast<uint16_t>(readDwordSetting(L"rtspport", StreamProxyManager::kDefaultRtspPort, 65535));
    uint16_t udp = static_cast<uint16_t>(readDwordSetting(L"udpport", StreamProxyManager::kDefaultUdpPort, 65535));
    // Decided by the configured numbers, before binding can move them. Equal numbers mean that one
    // socket serves both protocols.
    const bool separate = http != rtsp;
    RouterPortMapping& router = RouterPortMapping::instance();
    // The router is asked about ports below, so the gateway search is waited for first.
    router.waitGatewaySearch();
    const bool upnp = isUPnPEnabled();

    int httpSocket = bindCheckedPort(http, upnp, "MMS");
    if (httpSocket < 0)
        return fail();
    int rtspSocket = httpSocket;
    if (separate) {
        rtspSocket = bindCheckedPort(rtsp, upnp, "RTSP");
        if (rtspSocket < 0) {
            closeSocket(httpSocket);
            return fail();
        }
    } else {
        // Binding may have moved http, for example from 80 to 1024, and the shared port must
        // follow it.
        rtsp = http;
    }
    if (!findUdpBlock(udp, upnp)) {
        closeDirect(httpSocket, rtspSocket, http, rtsp, udp);
        return fail();
    }
    if (upnp) {
        logDebug(L"Add Port Mappings through UPnP");
        if (!router.mapDirectPorts(http, rtsp, udp))
            logError(L"Adding port map through UPnP failed");
    }
    // Listening begins only once every port is found, so no player can connect to a set-up that
    // may still be given up.
    if (::listen(httpSocket, SOMAXCONN) != 0) {
        logError(L"%d: Listening failed on port %d...", httpSocket, static_cast<int>(http));
        closeDirect(httpSocket, rtspSocket, http, rtsp, udp);
        return fail();
    }
    if (separate && ::listen(rtspSocket, SOMAXCONN) != 0) {
        logError(L"Listening failed on port %d...", static_cast<int>(rtsp));
        closeDirect(httpSocket, rtspSocket, http, rtsp, udp);
        return fail();
    }
    // Routing and the port checks name the ports in use.
    m_manager.mmsPort = http;
    m_manager.rtspPort = rtsp;
    m_manager.udpPort = udp;
    logInfo(L"Direct connection threads listening on TCP ports %d and %d...", static_cast<int>(http),
            static_cast<int>(rtsp));
    logInfo(L"Direct connection threads listening on UDP ports %d,%d,%d and %d...", udp, udp + 1, udp + 2, udp + 3);
    // Signalled after the three ports are stored, because CheckDirectStreaming reads them as soon
    // as its wait ends.
    m_manager.directReady.signal();

    bool proxyFailed = false;
    // The thread sleeps until a player connects or a stop is asked: the stop
    // flags' events are watched beside the ports. Without the events (none
    // could be made) it looks at the flags every 20 ms.
    const int stopDirectEvent = m_manager.stopDirect.waitHandle();
    const int stopAllEvent = m_manager.stopAll.waitHandle();
    const int timeout = stopDirectEvent >= 0 && stopAllEvent >= 0 ? -1 : 20;
    while (!m_manager.stopDirect && !m_manager.stopAll) {
        pollfd ready[4] = {{httpSocket, POLLIN, 0}, {rtspSocket, POLLIN, 0}, {stopDirectEvent, POLLIN, 0},
                           {stopAllEvent, POLLIN, 0}};
        // poll ignores a negative descriptor and reports no events for it, so a shared socket is
        // not reported twice. The same holds for a stop event that could not be made.
        if (!separate)
            ready[1].fd = -1;
        const int count = ::poll(ready, 4, timeout);
        if (count < 0) {
            if (errno != EINTR)
                logError(L"Select in directConnectionThread returned -1");
            continue;
        }
        if ((ready[2].revents | ready[3].revents) != 0) {
            // A stop that was lowered again must not keep waking the thread.
            m_manager.stopDirect.settle();
            m_manager.stopAll.settle();
        }
        // Only a stop event or the timeout woke the thread; the loop condition decides whether to
        // go on.
        if ((ready[0].revents | ready[1].revents) == 0)
            continue;
        // When both ports are ready, HTTP is served first. The RTSP connection stays pending, and
        // the next poll reports it at once.
        const bool onHttp = (ready[0].revents & POLLIN) != 0;
        const int listening = onHttp ? httpSocket : rtspSocket;
        if (!onHttp && !(separate && (ready[1].revents & POLLIN))) {
            logError(L"connection refused in accept : %d", 0);
            continue;
        }
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int player = ::accept4(listening, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (player < 0) {
            logError(L"connection refused in accept : %d", errno);
            continue;
        }
        logInfo(L"%d: New Direct Connection accepted", player);
        if (setSocketKeepAlive(player) != 0)
            logWarn(L"%d: Failed to activate keepalive", player);
        const uint16_t localPort = onHttp ? http : rtsp;
        // Without a relay nobody would take the socket over, so it is closed here and the thread
        // keeps listening.
        if (!m_manager.directConnection) {
            logDebug(L"%d: no direct stream relay yet, connection to port %d closed", player,
                     static_cast<int>(localPort));
            ::close(player);
            continue;
        }
        if (!m_manager.directConnection(player, peer, localPort)) {
            logError(L"failed to create the DirectStreamProxy object");
            proxyFailed = true;
            break;
        }
    }

    // No connection comes any more: the threads that wait for one end.
    DirectStreamProxy::connectionThreads().stop();
    if (proxyFailed) {
        closeDirect(httpSocket, rtspSocket, http, rtsp, udp);
        return fail();
    }
    // The ports are about to close, so a later wait must last until the next start signals again.
    m_manager.directReady.reset();
    if (rtspSocket != httpSocket)
        closeSocket(rtspSocket);
    closeSocket(httpSocket);
    logInfo(L"Closing Direct Stream ports");
    router.unmapDirectPorts(http, rtsp, udp);
    logInfo(L"Direct Stream Ports closed.");
    // The earlier check results belong to the ports just closed.
    m_manager.link().httpChecked = false;
    m_manager.link().rtspChecked = false;
    if (!m_manager.stopAll)
        m_manager.cleanUpProxies(false, true);
    // An end by request is not a failure, unlike the paths through fail, so waiters are not
    // signalled here.
    m_manager.directFailed = false;
    m_running = false;
}

} // namespace kiv::streamerproxy
