#include "kiv/rtsp/CRTSPSession.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/rtsp/CRTSPReq.h"
#include "kiv/rtsp/CSessionNotifier.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

using kiv::platform::SocketWait;

namespace {
constexpr int kPollMs = 50;
constexpr char kEndMark[] = "\r\n\r\n";
} // namespace

CRTSPSession::~CRTSPSession()
{
    CThread::Stop();
    if (m_socket != INVALID_SOCKET)
        closesocket(m_socket);
}

void CRTSPSession::Init(CSessionNotifier* notifier, const char* sessionId, SOCKET socket, const sockaddr_in& peer)
{
    m_notifier = notifier;
    std::snprintf(m_sessionId, sizeof m_sessionId, "%s", sessionId);
    std::snprintf(m_serverKeyId, sizeof m_serverKeyId, "%s", sessionId);
    m_socket = socket;
    m_peer = peer;
}

int CRTSPSession::Run()
{
    while (!stopRequested()) {
        int error = 0;
        const int ready = kiv::platform::waitSocket(m_socket, SocketWait::Read, kPollMs, &error);
        if (ready == 0)
            continue;
        if (ready < 0) {
            if (error == EINTR)
                continue;
            break;
        }
        const ssize_t n = recv(m_socket, m_receive + m_used, kReceiveBytes - m_used, 0);
        if (n == 0)
            break;
        if (n < 0) {
            const int cause = kiv::platform::socketLastError();
            if (cause == EINTR || kiv::platform::isWouldBlock(cause))
                continue;
            break;
        }
        m_used += static_cast<std::size_t>(n);
        if (!takeRequests()) {
            logWarn(L"CRTSPSession %hs: request of more than %d bytes without its end, closing", m_sessionId,
                    static_cast<int>(kReceiveBytes));
            break;
        }
    }
    Close();
    return 0;
}

bool CRTSPSession::takeRequests()
{
    for (;;) {
        const char* end = static_cast<const char*>(memmem(m_receive, m_used, kEndMark, sizeof kEndMark - 1));
        if (!end)
            return m_used < kReceiveBytes;
        const std::size_t length = static_cast<std::size_t>(end - m_receive) + sizeof kEndMark - 1;
        CRTSPReq request(0, INVALID_SOCKET);
        request.Parse(m_receive, static_cast<int>(length));
        if (isDebugLogEnabled())
            logDebug(L"sock=%d, \nC-> %hs", m_socket, std::string(m_receive, length).c_str());
        HandleRTSPReq(m_socket, m_socket, &request);
        std::memmove(m_receive, m_receive + length, m_used - length);
        m_used -= length;
    }
}

int CRTSPSession::HandleRTSPReq(SOCKET, SOCKET, CRTSPReq* request)
{
    PScopedLock hold(*this);
    if (request->kind() == kReqTunnelGet && request->sessionCookie()[0])
        std::snprintf(m_tunnelCookie, sizeof m_tunnelCookie, "%s", request->sessionCookie());
    return 0;
}

void CRTSPSession::Close()
{
    if (m_closed)
        return;
    m_closed = true;
    if (m_socket != INVALID_SOCKET) {
        closesocket(m_socket);
        m_socket = INVALID_SOCKET;
    }
    if (m_notifier)
        m_notifier->SessionEnded(m_serverKeyId);
}
