#include "kiv/rtsp/CServer.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/Tick.h"
#include "kiv/foundation/Utf8.h"
#include "kiv/platform/Text.h"
#include "kiv/rtsp/CPacketStream.h"
#include "kiv/rtsp/CRTSPSession.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>


CServer::CServer() : PMutex(true), m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    if (m_wake < 0)
        logError(L"CServer::CServer() no wake event (errno %d): the accept loop looks every 50 ms", errno);
}

CServer::~CServer()
{
    Stop();
    StopActiveConnections();
    FreeInactiveConnections();
    m_encoders.reset();
    if (m_wake >= 0)
        ::close(m_wake);
}

void CServer::wakeLoop()
{
    const uint64_t one = 1;
    if (m_wake >= 0)
        [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
}

int CServer::GetSDPFile(const char* control, const char* host, const char* name, char* buffer, int* size)
{
    PScopedLock hold(*this);
    if (!m_encoders)
        return -1;
    return m_encoders->GetSDPFile(control, host, name, buffer, size);
}

int CServer::Initialize(int rtspPort, int encoderPort, int encoderCount, const std::string& address)
{
    PScopedLock hold(*this);
    in_addr host{};
    if (inet_pton(AF_INET, address.c_str(), &host) != 1) {
        logError(L"CServer::Initialize() listen address %hs is not an IPv4 address", address.c_str());
        return -1;
    }
    for (int port = rtspPort; port > 0 && port <= kLastPort; ++port) {
        const SOCKET s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s == INVALID_SOCKET)
            return -1;
        // Connections of a previous run still in TIME_WAIT must not push a
        // restarted server onto the next port (a second listener on the
        // port is still refused on Linux).
        const int on = 1;
        ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_addr = host;
        where.sin_port = htons(static_cast<uint16_t>(port));
        if (::bind(s, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0) {
            logInfo(L"CServer::Initialize() bound to port %d", port);
            // The accept loop polls first; a connection gone before accept
            // must not block it.
            kiv::platform::setSocketNonBlocking(s, true);
            if (::listen(s, kBacklog) != 0) {
                logError(L"CServer::Initialize() listen on port %d failed, error %d", port,
                         kiv::platform::socketLastError());
                closesocket(s);
                return -1;
            }
            m_listener = s;
            m_address = where;
            m_boundPort = port;
            // The feeds come from this host's engines: the receivers bind the
            // same address as the listener.
            if (!m_encoders) {
                m_encoders = std::make_unique<CEncRecManager>(address);
                m_encoders->Initialize(encoderPort, encoderCount);
            }
            return 0;
        }
        const int error = kiv::platform::socketLastError();
        closesocket(s);
        if (error != EADDRINUSE && error != EACCES) {
            logError(L"CServer::Initialize() failed to bind to port %d, error %d", port, error);
            return -1;
        }
        if (port == kLastPort) {
            logError(L"CServer::Initialize() failed to bind to port %d, error %d, no port left", port, error);
            return -1;
        }
        const int unprivileged = static_cast<int>(kiv::platform::unprivilegedPortStart());
        if (error == EACCES && port < unprivileged) {
            // One line instead of one per privileged port.
            logWarn(L"CServer::Initialize() port %d needs the right to bind privileged ports "
                    L"(CAP_NET_BIND_SERVICE); trying from %d",
                    port, unprivileged);
            port = unprivileged - 1;
            continue;
        }
        logWarn(L"CServer::Initialize() failed to bind to port %d, error %d, trying %d", port, error, port + 1);
    }
    return -1;
}

int CServer::Run()
{
    if (!m_stop)
        kiv::filehandoff::FileAnswerDesk::instance().install(&m_fileAnswerer, static_cast<uint16_t>(m_boundPort.load()));
    // A stop asked before the loop runs is kept: the loop then ends at once.
    for (;;) {
        if (m_stop)
            break;
        SOCKET listener;
        {
            PScopedLock hold(*this);
            listener = m_listener;
        }
        if (listener == INVALID_SOCKET)
            break;
        pollfd waits[2] = {{listener, POLLIN, 0}, {m_wake, POLLIN, 0}};
        // Without a wake event the loop falls back to looking every 50 ms.
        const int ready = ::poll(waits, m_wake >= 0 ? 2 : 1, m_wake >= 0 ? -1 : 50);
        const int error = ready < 0 ? errno : 0;
        if (m_stop)
            break;
        if (ready > 0 && (waits[1].revents & POLLIN)) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t drained = ::read(m_wake, &count, sizeof count);
        }
        if (ready > 0 && (waits[0].revents & (POLLIN | POLLERR | POLLHUP))) {
            sockaddr_in peer{};
            socklen_t peerLength = sizeof peer;
            SOCKET client = INVALID_SOCKET;
            int cause = 0;
            {
                // Stop closes the listener under this lock: accept never sees
                // a closed or reused descriptor.
                PScopedLock hold(*this);
                if (m_stop || m_listener == INVALID_SOCKET)
                    break;
                client = ::accept4(m_listener, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
                cause = client == INVALID_SOCKET ? kiv::platform::socketLastError() : 0;
            }
            if (client == INVALID_SOCKET) {
                if (!(kiv::platform::isWouldBlock(cause) || cause == EINTR || cause == ECONNABORTED)) {
                    logError(L"CServer::Run(): accept () failed! ");
                    break;
                }
            } else {
                // The listener is non-blocking; the session waits with poll.
                kiv::platform::setSocketNonBlocking(client, false);
                logDebug(L"New Socket %d accepted from vekclient", client);
                NewConnection(client, peer);
            }
        } else if (ready < 0 && error != EINTR) {
            logError(L"CServer::Run(): accept () failed! ");
            break;
        }
        FreeInactiveConnections();
    }
    kiv::filehandoff::FileAnswerDesk::instance().withdraw(&m_fileAnswerer);
    logDebug(L"Stop Active Connections");
    StopActiveConnections();
    logDebug(L"Free Inactive Connections");
    FreeInactiveConnections();
    return 0;
}

void CServer::Stop()
{
    // Before the server's lock, which an answer under way takes.
    kiv::filehandoff::FileAnswerDesk::instance().withdraw(&m_fileAnswerer);
    PScopedLock hold(*this);
    m_stop = true;
    if (m_listener != INVALID_SOCKET) {
        closesocket(m_listener);
        m_listener = INVALID_SOCKET;
    }
    ClearDirectFileStreams();
    wakeLoop();
}

void CServer::NewConnection(SOCKET socket, const sockaddr_in& peer)
{
    PScopedLock hold(*this);
    const int key = ++m_connections;
    CRTSPSession* session = new CRTSPSession();
    {
        PScopedLock table(m_active);
        m_active[key] = session;
    }
    char id[CRTSPSession::kIdChars + 1];
    std::snprintf(id, sizeof id, "%u-%u", kiv::platform::GetTickCount(), static_cast<unsigned>(key));
    session->Init(this, m_encoders.get(), id, socket, peer);
    if (session->Start() != 0) {
        logError(L"CServer::NewConnection(): no thread for session %hs", id);
        // Without a thread it never reports its end: end it here.
        SessionEnded(id);
    }
}

void CServer::StopActiveConnections()
{
    std::vector<CRTSPSession*> sessions;
    {
        PScopedLock table(m_active);
        for (const auto& entry : m_active)
            sessions.push_back(entry.second);
    }
    // Without a lock: each stopping session reports its end, which takes the tables' locks.
    for (CRTSPSession* session : sessions)
        session->Stop();
    std::vector<std::pair<int, CRTSPSession*>> left;
    {
        PScopedLock table(m_active);
        left.assign(m_active.begin(), m_active.end());
        m_active.clear();
    }
    // A session that ended without reporting is freed with the ended ones.
    if (!left.empty()) {
        PScopedLock table(m_ended);
        for (const auto& entry : left)
            m_ended[entry.first] = entry.second;
    }
}

void CServer::FreeInactiveConnections()
{
    PScopedLock hold(*this);
    std::vector<CRTSPSession*> sessions;
    {
        PScopedLock table(m_ended);
        for (const auto& entry : m_ended)
            sessions.push_back(entry.second);
    }
    for (CRTSPSession* session : sessions) {
        session->Stop();
        delete session;
    }
    PScopedLock table(m_ended);
    m_ended.clear();
}

void CServer::SessionEnded(const char* sessionId)
{
    int tick = 0, key = 0;
    if (!sessionId || std::sscanf(sessionId, "%d-%d", &tick, &key) != 2)
        return;
    CRTSPSession* session = nullptr;
    {
        PScopedLock table(m_active);
        const auto found = m_active.find(key);
        if (found == m_active.end())
            return;
        session = found->second;
    }
    {
        PScopedLock table(m_ended);
        m_ended[key] = session;
    }
    {
        PScopedLock table(m_active);
        m_active.erase(key);
    }
    // The accept loop frees it.
    wakeLoop();
}

int CServer::findSession(const char* cookie)
{
    PScopedLock hold(*this);
    {
        PScopedLock table(m_active);
        for (const auto& entry : m_active) {
            PScopedLock session(*entry.second);
            const char* own = entry.second->tunnelCookie();
            if (cookie && cookie[0] && own[0] && entry.second->tunnelPartner() == INVALID_SOCKET &&
                std::strcmp(own, cookie) == 0)
                return entry.first;
        }
    }
    logWarn(L"CServer::findSession : couldn't find %hs", cookie);
    return -1;
}

int CServer::SetTunnelPeer(SOCKET socket, int key)
{
    PScopedLock hold(*this);
    if (key < 0)
        return -1;
    PScopedLock table(m_active);
    const auto found = m_active.find(key);
    // One partner per tunnel GET: a second POST with the same cookie is refused.
    return found != m_active.end() && found->second->attachTunnelPartner(socket) ? 0 : -1;
}

int CServer::ForwardTunnelBody(const char* body, std::size_t length, int key)
{
    // Only the hand-over happens under the server lock (it keeps the session
    // alive): its requests, a DESCRIBE that waits for a feed among them, run
    // on the session's own thread, so the accept loop is never held up.
    PScopedLock hold(*this);
    if (key < 0)
        return -1;
    PScopedLock table(m_active);
    const auto found = m_active.find(key);
    if (found == m_active.end())
        return -1;
    found->second->TakeTunnelBody(body, length);
    return 0;
}

int CServer::RegisterDirectFileStream(const std::wstring& name, const std::wstring& path,
                                      const std::wstring& contentType)
{
    // Only absolute paths of regular files may be published: a bus caller must
    // not turn the server into a reader of directories, devices or pipes.
    const std::string file = kiv::platform::wideToFileName(path);
    struct stat info {};
    if (file.empty() || file[0] != '/' || ::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        logError(L"CServer::RegisterDirectFileStream(): %ls is no absolute path of a regular file", path.c_str());
        return -1;
    }
    PScopedLock hold(*this);
    PScopedLock table(m_directFiles);
    m_directFiles[name] = CFileStreamInfo{path, contentType};
    return 0;
}

int CServer::GetDirectFileStream(const std::wstring& name, CPacketStream* packets)
{
    CFileStreamInfo info;
    if (!packets || !FindDirectFileStream(name, &info))
        return -1;
    return packets->OpenFile(info.path, wideToUtf8(info.contentType).c_str());
}

bool CServer::FindDirectFileStream(const std::wstring& name, CFileStreamInfo* out)
{
    PScopedLock hold(*this);
    PScopedLock table(m_directFiles);
    const auto found = m_directFiles.find(name);
    if (found == m_directFiles.end())
        return false;
    *out = found->second;
    return true;
}

void CServer::ClearDirectFileStreams()
{
    PScopedLock hold(*this);
    PScopedLock table(m_directFiles);
    m_directFiles.clear();
}

std::size_t CServer::activeSessionCount()
{
    PScopedLock table(m_active);
    return m_active.size();
}

std::size_t CServer::endedSessionCount()
{
    PScopedLock table(m_ended);
    return m_ended.size();
}
