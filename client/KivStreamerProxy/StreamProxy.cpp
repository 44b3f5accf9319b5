#include "kiv/streamerproxy/StreamProxy.h"

#include "kiv/streamerproxy/LocalServerSpare.h"
#include "kiv/streamerproxy/RelayBuffer.h"
#include "kiv/streamerproxy/SocketErrorText.h"
#include "kiv/streamerproxy/StreamProxyManager.h"
#include "kiv/vek/NetAddress.h"

#include "kiv/filehandoff/FileHandOffTable.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/Tick.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <chrono>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kiv::streamerproxy {

namespace {

std::atomic<int> g_liveProxies{0};
std::atomic<int> g_madeProxies{0};

/// How often the blocking loops look at their stop flags.
constexpr int kPollMs = 250;
/// The pipe between the encoder's socket and the player's: large enough
/// that one move takes what a fast encoder has queued.
constexpr int kSplicePipeBytes = 1 << 20;
/// Kept free in the answer's first read when the player asked for the DLNA
/// features: the line goes into that read's head, and an engine that has
/// written a lot already would otherwise fill the buffer up to its end.
constexpr int kFeaturesRoom = 512;
/// One send of a handed-over file part: the stop flags are looked at in between.
constexpr uint64_t kHandedChunk = 4u << 20;

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void closeIfOpen(int& socket)
{
    if (socket >= 0)
        ::close(socket);
    socket = -1;
}

/// Waits until socket is readable while keepWaiting holds: 1 readable, 0 stop, -1 error.
template <typename Keep>
int waitReadable(int socket, Keep keepWaiting)
{
    while (keepWaiting()) {
        pollfd entry{socket, POLLIN, 0};
        const int ready = ::poll(&entry, 1, kPollMs);
        if (ready > 0)
            return 1;
        if (ready < 0 && errno != EINTR)
            return -1;
    }
    return 0;
}

} // namespace

StreamProxy::StreamProxy(const std::wstring& sessionKey, bool direct, StreamProxyManager* manager)
    : m_manager(manager), m_sessionKey(sessionKey), m_direct(direct)
{
    m_creationTick = kiv::platform::GetTickCount();
    m_requestBuffer.assign(static_cast<std::size_t>(m_requestCapacity), '\0');
    m_answerBuffer.assign(static_cast<std::size_t>(m_answerCapacity), '\0');
    const int live = ++g_liveProxies;
    const int made = ++g_madeProxies;
    logDebug(L"+Proxy: count %d / %d", live, made);
}

StreamProxy::StreamProxy(StreamProxyManager* manager, bool direct) : StreamProxy(std::wstring(), direct)
{
    m_manager = manager;
}

StreamProxy::~StreamProxy()
{
    {
        std::lock_guard<std::mutex> lock(m_threadLock);
        if (m_launcher.joinable())
            m_launcher.join();
    }
    m_clientEnded = true;
    StreamProxy::Close();
    JoinThreads();
    CloseHandOff();
    int encoder = m_encoderSocket.exchange(-1);
    closeIfOpen(encoder);
    closeIfOpen(m_splicePipe[0]);
    closeIfOpen(m_splicePipe[1]);
    for (int i = 0; i < 4; ++i) {
        closeIfOpen(m_encoderUdpSockets[i]);
        closeIfOpen(m_previousEncoderUdpSockets[i]);
    }
    const int live = --g_liveProxies;
    logDebug(L"-Proxy: count %d / %d", live, g_madeProxies.load());
}

void StreamProxy::JoinThreads()
{
    m_clientEnded = true;
    StreamProxy::Close();
    const std::thread::id self = std::this_thread::get_id();
    auto finish = [self](std::thread& thread) {
        if (!thread.joinable())
            return;
        if (thread.get_id() == self)
            thread.detach();
        else
            thread.join();
    };
    finish(m_outgoingThread);
    for (std::thread& thread : m_udpThreads)
        finish(thread);
}

int64_t StreamProxy::now() const
{
    return static_cast<int64_t>(std::time(nullptr));
}

uint32_t StreamProxy::speedBps()
{
    PScopedLock lock(m_statsLock);
    return m_speedBps;
}

int64_t StreamProxy::lastDataTime()
{
    PScopedLock lock(m_statsLock);
    return m_lastDataTime;
}

uint64_t StreamProxy::bytesSent()
{
    PScopedLock lock(m_statsLock);
    return m_bytesSent;
}

std::string StreamProxy::player()
{
    PScopedLock lock(m_statsLock);
    return m_player;
}

void StreamProxy::FixPlayer()
{
    PScopedLock lock(m_statsLock);
    m_player = m_clientAddress + '\n' + m_userAgent;
}

void StreamProxy::Close()
{
    // The descriptors stay allocated until the threads that read them are
    // joined (a closed number could be reused by another connection at once):
    // shutting down wakes the encoder reader, the UDP relays see m_closed.
    PScopedLock lock(m_lock);
    if (m_closed)
        return;
    m_closed = true;
    CloseHandOff();
    const int encoder = m_encoderSocket;
    if (encoder >= 0)
        ::shutdown(encoder, SHUT_RDWR);
    logInfo(L"Sockets closed for connectionId %d", static_cast<int>(m_connectionId));
    if (encoder >= 0)
        logInfo(L"Encoder Sockets %d, %d, %d, %d, %d closed for connectionId %d", encoder, m_encoderUdpSockets[0],
                m_encoderUdpSockets[1], m_encoderUdpSockets[2], m_encoderUdpSockets[3],
                static_cast<int>(m_connectionId));
}

void StreamProxy::CloseEncoderUdp()
{
    // A relay thread may still wait on them: only shut down, closed at the end.
    for (int& socket : m_encoderUdpSockets)
        if (socket >= 0)
            ::shutdown(socket, SHUT_RDWR);
}

void StreamProxy::ClosePreviousEncoderUdp()
{
    for (int& socket : m_previousEncoderUdpSockets)
        if (socket >= 0)
            ::shutdown(socket, SHUT_RDWR);
}

void StreamProxy::KeepEncoderUdpAsPrevious()
{
    for (int i = 0; i < 4; ++i) {
        closeIfOpen(m_previousEncoderUdpSockets[i]);
        m_previousEncoderUdpSockets[i] = m_encoderUdpSockets[i];
        m_encoderUdpSockets[i] = -1;
    }
}

bool StreamProxy::OpenLocalUdp()
{
    if (m_manager == nullptr)
        return false;
    uint16_t first = 0;
    int sockets[4] = {-1, -1, -1, -1};
    if (!m_manager->openEncoderUdpSockets(first, sockets))
        return false;
    for (int i = 0; i < 4; ++i) {
        closeIfOpen(m_encoderUdpSockets[i]);
        m_encoderUdpSockets[i] = sockets[i];
        m_localUdpPorts[i] = static_cast<uint16_t>(first + i);
    }
    return true;
}

int StreamProxy::LaunchStream()
{
    if (!m_profile)
        return -1;
    StartedStream launched;
    const int result = StreamConnection::StartProfileStream(
        *m_profile, m_connection ? m_connection->streamKey() : m_profile->sessionKey(),
        kiv::platform::utf8ToWide(m_mediumId), m_resumePositionMs, m_isAudio, false, launched);
    m_startFailure = result != 0 && result != 101 ? kiv::platform::wideToUtf8(launched.text) : std::string();
    if (result != 0 && result != 101)
        return result;
    StreamParams params;
    params.take(launched);
    useEncoder(params);
    m_startTime = now();
    m_started = true;
    return result;
}

bool StreamProxy::HandleFirstRequest()
{
    m_pathRefused = false;
    if (!ParseHttpRequest(m_requestBuffer.data(), m_requestLength, false)) {
        AnswerRefusedPath();
        Close();
        return false;
    }
    if (m_protocol == kHttp || m_protocol == kTunnelledRtsp)
        return true;
    if (!RewriteRtspMessages(m_requestBuffer.data(), m_requestLength, m_requestCapacity, true)) {
        if (!m_pathRefused)
            logError(L"bad packet, closing thread");
        AnswerRefusedPath();
        Close();
        return false;
    }
    if (m_requestKind != kOptions)
        return true;

    const uint16_t port = m_manager != nullptr ? m_manager->localRtspServerPort.load() : 554;
    logInfo(L"%d: Connecting to localhost:%d", m_clientSocket, static_cast<int>(port));
    std::wstring host;
    if (!registryGetString(L"SOFTWARE\\Dorvane\\Kiv\\KivStreamer", L"rtsp.host", host) || host.empty())
        host = L"127.0.0.1";
    const int socket = ConnectWithTimeout(kiv::platform::wideToUtf8(host).c_str(), port, kConnectMs);
    if (socket < 0) {
        logError(L"%d: failed to connect to KivRTSPServer", m_clientSocket);
        Close();
        return false;
    }
    m_encoderSocket = socket;
    logInfo(L"Connected to the encoder on localhost");
    SetSocketSendTimeout(socket, kSendTimeoutS);
    // A player may ask OPTIONS more than once before it names the stream
    // (one that takes the server's answer for a RealMedia one repeats it with
    // its challenge): each is answered by the server, a few at most.
    for (int asked = 0; asked < kMaxLeadingOptions; ++asked) {
        if (!SendToEncoder())
            return false;
        if (!ReceiveFromEncoder()) {
            logError(L"RTSP OK not received");
            return false;
        }
        SendToClient(4);
        m_pathRefused = false;
        if (!ReceiveRequest() ||
            !RewriteRtspMessages(m_requestBuffer.data(), m_requestLength, m_requestCapacity, true)) {
            if (!m_pathRefused)
                logError(L"bad packet, closing thread");
            AnswerRefusedPath();
            Close();
            return false;
        }
        if (m_requestKind != kOptions || m_profile) {
            logInfo(L"First RTSP request parsed successfully");
            return true;
        }
    }
    logError(L"No stream asked after %d OPTIONS, closing", kMaxLeadingOptions);
    Close();
    return false;
}

bool StreamProxy::encoderIsLocal() const
{
    char hostName[256] = {0};
    ::gethostname(hostName, sizeof hostName - 1);
    return m_encoderHost.empty() || strcasecmp(m_encoderHost.c_str(), hostName) == 0 ||
           strcasecmp(m_encoderHost.c_str(), "localhost") == 0;
}

void StreamProxy::NotePlayerAddress()
{
    if (m_clientSocket < 0)
        return;
    m_clientAddress = getPeerAddress(m_clientSocket);
    in_addr address{};
    m_clientIp = inet_pton(AF_INET, m_clientAddress.c_str(), &address) == 1 ? address.s_addr : 0;
}

bool StreamProxy::ConnectToEncoder(bool answer404)
{
    const bool local = encoderIsLocal();
    // The loopback address itself: the name would be looked up in the hosts
    // file on every connection of a player, twice.
    const std::string target = local ? "127.0.0.1" : m_encoderHost;
    if (!local) {
        int old = m_encoderSocket.exchange(-1);
        closeIfOpen(old);
    }
    // A file's download takes the connection made ahead for it, when one waits.
    m_refillSpare = local && fileAnswersUnseen();
    int socket = m_refillSpare ? LocalServerSpare::instance().take(m_encoderPort) : -1;
    if (socket < 0)
        socket = ConnectWithTimeout(target.c_str(), m_encoderPort, kConnectMs);
    if (socket < 0) {
        // A try that may be followed by a new stream is no error yet.
        if (!answer404)
            logWarn(L"%d: cannot connect to %hs:%d", m_clientSocket, target.c_str(), static_cast<int>(m_encoderPort));
        else if (m_protocol == kHttp)
            logError(L"%d: failed to connect to KivStreamerClient", m_clientSocket);
        else
            logError(L"%d: failed to connect to KivRTSPServer", m_clientSocket);
        if (answer404)
            Answer404();
        return false;
    }
    int old = m_encoderSocket.exchange(socket);
    closeIfOpen(old);
    SetSocketSendTimeout(socket, kSendTimeoutS);
    if (local)
        OpenHandOff(socket);
    {
        // The address this socket reached, where the encoder's UDP feeds come from.
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        m_encoderIp = ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &size) == 0 && peer.sin_family == AF_INET
                          ? peer.sin_addr.s_addr
                          : resolveHostIPv4(kiv::platform::utf8ToWide(target));
    }
    logInfo(L"%d: Connected to encoder %.256s:%d after %dms for connectionId %d", socket, m_encoderHost.c_str(),
            static_cast<int>(m_encoderPort), static_cast<int>(kiv::platform::GetTickCount() - m_creationTick),
            static_cast<int>(m_connectionId));
    NotePlayerAddress();
    return true;
}

bool StreamProxy::SendToEncoder()
{
    const int socket = m_encoderSocket;
    if (socket < 0 ||
        kiv::platform::sendNoSignal(socket, m_requestBuffer.data(), static_cast<std::size_t>(m_requestLength)) !=
            m_requestLength) {
        logError(L"%d: failed to send data to encoder", socket);
        Close();
        return false;
    }
    return true;
}

bool StreamProxy::ReceiveFromEncoder()
{
    const int socket = m_encoderSocket;
    long received = -1;
    if (socket >= 0) {
        // Data already waiting is taken at once; otherwise wait, looking at the close flag.
        const std::size_t most = static_cast<std::size_t>(m_answerCapacity - 1 - headRoom());
        received = ::recv(socket, m_answerBuffer.data(), most, MSG_DONTWAIT);
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            received = -1;
            if (waitReadable(socket, [this] { return !m_closed; }) == 1)
                received = ::recv(socket, m_answerBuffer.data(), most, 0);
        }
    }
    if (received <= 0) {
        const int error = errno;
        // A reset is the server's way of closing too (its player went), and
        // a wait ended by our own close is no failure either.
        if (received == 0)
            logInfo(L"%d: encoder socket closed", socket);
        else if (m_closed || error == ECONNRESET || error == EPIPE)
            logInfo(L"%d: encoder connection ended (%d)", socket, error);
        else
            logError(L"%d: failed to recv data from encoder: %d", socket, error);
        m_answerLength = 0;
        m_answerBuffer[0] = '\0';
        Close();
        return false;
    }
    m_encoderReceived += static_cast<uint64_t>(received);
    m_answerLength = static_cast<int>(received);
    m_answerBuffer[static_cast<std::size_t>(m_answerLength)] = '\0';
    return true;
}

int StreamProxy::headRoom() const
{
    return m_asfChunks == 0 && m_featuresAsked && !m_fromDisk ? kFeaturesRoom : 0;
}

void StreamProxy::ReceiveRestOfAnswerHead()
{
    // The head is small and the engine writes it first; a recv that returned
    // only part of it is followed by the rest at once. A closed or failing
    // socket leaves what came, which the relay sends and then ends on.
    const int socket = m_encoderSocket;
    while (socket >= 0 && !m_closed && RelayBuffer::find(m_answerBuffer.data(), m_answerLength, "\r\n\r\n") < 0 &&
           m_answerLength < m_answerCapacity - 1 - kFeaturesRoom) {
        if (waitReadable(socket, [this] { return !m_closed; }) != 1)
            return;
        const std::size_t room = static_cast<std::size_t>(m_answerCapacity - 1 - kFeaturesRoom - m_answerLength);
        const long received = ::recv(socket, m_answerBuffer.data() + m_answerLength, room, 0);
        if (received <= 0)
            return;
        m_encoderReceived += static_cast<uint64_t>(received);
        m_answerLength += static_cast<int>(received);
        m_answerBuffer[static_cast<std::size_t>(m_answerLength)] = '\0';
    }
}

long StreamProxy::SpliceToClient(int client)
{
    const int socket = m_encoderSocket;
    if (m_splicePipe[0] < 0) {
        if (::pipe2(m_splicePipe, O_CLOEXEC) != 0) {
            logError(L"%d: no pipe for the relay: %d", socket, errno);
            m_splicePipe[0] = m_splicePipe[1] = -1;
            Close();
            return -1;
        }
        ::fcntl(m_splicePipe[1], F_SETPIPE_SZ, kSplicePipeBytes);
        // A move's last bytes go out at once instead of waiting for the
        // player's delayed acknowledgement of the ones before; the pipe
        // marks every part but the last as having more to come.
        SetClientNoDelay(client);
    }
    long moved = -1;
    int error = 0;
    if (socket >= 0) {
        // What is queued is taken at once; otherwise wait, looking at the close flag.
        moved = kiv::platform::spliceNoSignal(socket, m_splicePipe[1], kSplicePipeBytes,
                                              SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        error = errno;
        if (moved < 0 && (error == EAGAIN || error == EINTR)) {
            moved = -1;
            error = 0;
            if (waitReadable(socket, [this] { return !m_closed; }) == 1) {
                moved = kiv::platform::spliceNoSignal(socket, m_splicePipe[1], kSplicePipeBytes, SPLICE_F_MOVE);
                error = errno;
            }
        }
    }
    if (moved <= 0) {
        if (moved == 0)
            logInfo(L"%d: encoder socket closed", socket);
        else if (m_closed || error == 0 || error == ECONNRESET || error == EPIPE)
            logInfo(L"%d: encoder connection ended (%d)", socket, error);
        else
            logError(L"%d: failed to recv data from encoder: %d", socket, error);
        Close();
        return -1;
    }
    m_encoderReceived += static_cast<uint64_t>(moved);
    for (long left = moved; left > 0;) {
        const long sent = kiv::platform::spliceNoSignal(m_splicePipe[0], client, static_cast<std::size_t>(left),
                                                        SPLICE_F_MOVE);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0) {
            logDebug(L"%d: failed to send data to device %d", client, errno);
            Close();
            return -1;
        }
        left -= sent;
    }
    return moved;
}

void StreamProxy::OpenHandOff(int socket)
{
    CloseHandOff();
    m_encoderReceived = 0;
    // Only a file's answers that go to the player unseen: the relay never
    // looks into what follows their heads.
    if (!fileAnswersUnseen())
        return;
    kiv::filehandoff::ConnectionKey key;
    if (!kiv::filehandoff::ConnectionKey::ofConnectingSocket(socket, key))
        return;
    m_handOffKey = key;
    m_handOff = kiv::filehandoff::FileHandOffTable::instance().open(key);
}

bool StreamProxy::fileAnswersUnseen()
{
    return m_fromDisk && m_protocol == kHttp && m_requestKind != kHttpPost && PlainClientSocket() >= 0;
}

void StreamProxy::RefillServerSpare()
{
    if (m_refillSpare)
        LocalServerSpare::instance().refill(m_encoderPort);
}

void StreamProxy::CloseHandOff()
{
    if (!m_handOff)
        return;
    m_handOff->close();
    kiv::filehandoff::FileHandOffTable::instance().remove(m_handOffKey, m_handOff);
}

void StreamProxy::SetClientNoDelay(int client)
{
    // Once: each setting pushes out what waits to be sent, and would send a
    // head held back for the data after it on its own.
    if (m_clientNoDelay)
        return;
    const int on = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    m_clientNoDelay = true;
}

bool StreamProxy::SendHandedFilePart(int client, const std::function<void(long)>& counted)
{
    kiv::filehandoff::FilePart part;
    if (!m_handOff || !m_handOff->take(m_encoderReceived, part))
        return true;
    return SendFilePart(client, part, counted);
}

bool StreamProxy::SendFilePart(int client, const kiv::filehandoff::FilePart& part,
                               const std::function<void(long)>& counted)
{
    int64_t offset = static_cast<int64_t>(part.offset);
    uint64_t left = part.count;
    int error = 0;
    bool last = false;
    while (left > 0 && !m_closed && !(m_manager != nullptr && m_manager->stopDirect)) {
        if (!last && left <= kHandedChunk) {
            // The part's last piece goes out at once, not after the player's
            // delayed acknowledgement of what went before; the pieces before
            // it go in full segments.
            SetClientNoDelay(client);
            last = true;
        }
        const long sent = kiv::platform::sendFileNoSignal(client, part.file, &offset, std::min(left, kHandedChunk));
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0) {
            error = sent < 0 ? errno : 0;
            break;
        }
        left -= static_cast<uint64_t>(sent);
        counted(sent);
    }
    ::close(part.file);
    if (left == 0)
        return true;
    // Ended short like the server's own sending: the player must not take
    // what came for the whole.
    if (error != 0)
        logDebug(L"%d: failed to send data to device %d", client, error);
    else
        logWarn(L"%d: the file ended %llu bytes before the announced end", client,
                static_cast<unsigned long long>(left));
    Close();
    return false;
}

bool StreamProxy::StartOutgoingThread()
{
    try {
        m_outgoingThread = std::thread(&StreamProxy::OutgoingLoop, this);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool StreamProxy::stopping() const
{
    if (m_manager == nullptr)
        return false;
    return isDirectStream() ? m_manager->stopDirect.load() : m_manager->stopLink.load();
}

void StreamProxy::BeginOutgoing(bool startStats)
{
    const bool direct = isDirectStream();
    {
        PScopedLock lock(m_statsLock);
        m_lastSpeedTime = now();
        m_bytesInWindow = 0;
    }
    FixPlayer();
    if (!m_fromDisk)
        CKivStreamerInterface::getInstance().NotifyClientConnected(m_streamId);
    if (m_manager != nullptr)
        m_manager->streamStarted(direct);

    StreamStatsSource source;
    source.profile = m_profile;
    source.mediumId = kiv::platform::utf8ToWide(m_mediumId);
    source.token = kiv::platform::utf8ToWide(m_token);
    source.bitrateKbps = m_bitrateKbps;
    source.directStream = direct;
    source.lanStream = IsLanStream();
    source.fromDisk = m_fromDisk;
    source.audio = m_isAudio;
    source.transfer = [this] {
        PScopedLock lock(m_statsLock);
        return StreamTransfer{static_cast<int64_t>(m_bytesSent), m_totalSize};
    };
    source.clientEnded = [this] { return m_clientEnded.load(); };
    source.stopping = [this] { return stopping(); };
    m_stats = std::make_unique<StreamStatsReporter>(std::move(source), StreamStatsBook::shared(), m_statsSink);
    if (startStats)
        m_stats->startStatsThread(m_requestKind == kHttpPost);
}

void StreamProxy::countSent(long chunk)
{
    const bool direct = isDirectStream();
    PScopedLock lock(m_statsLock);
    m_bytesSent += static_cast<uint64_t>(chunk);
    m_bytesInWindow += static_cast<uint32_t>(chunk);
    if (m_requestKind == kHttpPost)
        return;
    const int64_t t = now();
    m_lastDataTime = t;
    if (m_connection)
        m_connection->lastDataTime = t;
    if (!closeSpeedWindow(t))
        return;
    if (direct)
        logInfo(L"%.16s:%d->%.16s (%d->%d): Direct TCP speed: %dbps", m_encoderHost.c_str(),
                static_cast<int>(m_encoderPort), m_clientAddress.c_str(), m_encoderSocket.load(), m_clientSocket,
                static_cast<int>(m_speedBps));
    else
        logInfo(L"%.16s:%d->%.16s (server) (%d->%d): StreamServer TCP speed: %dbps", m_encoderHost.c_str(),
                static_cast<int>(m_encoderPort), m_clientAddress.c_str(), m_encoderSocket.load(), m_clientSocket,
                static_cast<int>(m_speedBps));
}

bool StreamProxy::closeSpeedWindow(int64_t t)
{
    if (t < m_lastSpeedTime + 10)
        return false;
    m_speedBps = m_bytesInWindow * 8u / 10u;
    m_bytesInWindow = 0;
    m_lastSpeedTime = t;
    if (m_connection)
        m_connection->speedBps = m_speedBps;
    return true;
}

void StreamProxy::OutgoingLoop()
{
    BeginOutgoing(true);
    const bool post = m_requestKind == kHttpPost;
    auto counted = [this](long chunk) { countSent(chunk); };
    while (!stopping()) {
        // A file's bytes go to the player unseen once its answer's head was
        // looked at: nothing of them is rewritten.
        const bool plain = m_fromDisk && m_protocol == kHttp && !post && m_asfChunks > 0;
        const int client = plain ? PlainClientSocket() : -1;
        if (client >= 0) {
            const long moved = SpliceToClient(client);
            if (moved <= 0)
                break;
            countSent(moved);
            if (!SendHandedFilePart(client, counted))
                break;
            if (IsCopyOfAnotherConnection()) {
                logError(L"Only one connection per user is allowed!!!");
                break;
            }
            continue;
        }
        if (!ReceiveFromEncoder()) {
            logDebug(L"outgoing loop : recv from encoder failed");
            break;
        }
        if (m_protocol == kRtsp || m_protocol == kTunnelledRtsp) {
            if (RelayBuffer::find(m_answerBuffer.data(), m_answerLength, "\r\n\r\n") >= 0 &&
                !RewriteRtspMessages(m_answerBuffer.data(), m_answerLength, m_answerCapacity, false))
                break;
        } else if (!LookAtAnswerHead()) {
            break;
        }
        const int chunk = m_answerLength;
        if (!SendToClient(m_protocol == kHttp ? 6 : 9))
            break;
        bool copy = false;
        countSent(chunk);
        if (!SendHandedFilePart(PlainClientSocket(), counted))
            break;
        if (m_requestKind != kHttpPost)
            copy = IsCopyOfAnotherConnection();
        if (copy) {
            logError(L"Only one connection per user is allowed!!!");
            break;
        }
        if (chunk == 0)
            break;
    }
    EndOutgoing(true);
}

bool StreamProxy::LookAtAnswerHead()
{
    if (m_asfChunks >= kAsfChunks)
        return true;
    ++m_asfChunks;
    if (RelayBuffer::find(m_answerBuffer.data(), m_answerLength, "HTTP/1.0 400") >= 0)
        return false;
    // The features go into the head, so a head that came in pieces
    // is read whole before anything of it is sent.
    if (m_asfChunks == 1 && m_featuresAsked && !m_fromDisk)
        ReceiveRestOfAnswerHead();
    if (!FixAsfHeader())
        return false;
    if (m_asfChunks == 1)
        AddDlnaFeatures();
    return true;
}

void StreamProxy::EndOutgoing(bool waitForPlayer)
{
    const bool direct = isDirectStream();
    {
        PScopedLock lock(m_statsLock);
        m_speedBps = 0;
    }
    m_endTime = now();
    m_ended = true;
    if (m_connection) {
        m_connection->speedBps = 0;
        m_connection->ended = true;
    }
    bool closed;
    {
        PScopedLock lock(m_lock);
        closed = m_closed;
    }
    if (!closed) {
        if (m_requestLength != 0) {
            logInfo(L"%d: Connection closed by encoder side (recv): %ls", m_encoderSocket.load(),
                    GetSocketErrorText(errno).c_str());
        } else {
            logInfo(L"%d: input gracefully closed by KivStreamerClient", m_encoderSocket.load());
            m_encoderClosed = true;
            if (m_connection)
                m_connection->encoderClosed = true;
        }
    }
    Close();
    if (!m_fromDisk)
        CKivStreamerInterface::getInstance().NotifyClientDisconnected(m_streamId);
    if (m_manager != nullptr)
        m_manager->streamStopped(direct);
    if (m_requestKind != kHttpPost)
        m_stats->logStreamStats(m_startTime, m_endTime, static_cast<int64_t>(bytesSent()));

    for (int waited = 0; waitForPlayer && waited < 15000 && !m_clientEnded; waited += 100) {
        if (m_manager != nullptr && m_manager->stopAll)
            break;
        sleepMs(100);
    }
    m_endSignal.broadcast();
    m_stats->endStats();
}

bool StreamProxy::IsCopyOfAnotherConnection()
{
    // A viewer that joined a live channel's stream was given it on purpose.
    if (m_manager == nullptr || (m_connection && m_connection->joinedLive))
        return false;
    const int64_t mine = lastDataTime();
    const std::string me = player();
    const bool copy = m_manager->anyRelay([this, mine, &me](StreamProxy& other) {
        if (&other == this || other.m_streamId != m_streamId || other.m_connectionId >= m_connectionId)
            return false;
        // A player reconnects to seek or after a cut, asks ranges and opens
        // a second connection beside the first, often before the earlier one
        // has gone: those are its own. A copy is the URL in another player's
        // hands: another address, or another program at the same address.
        // Behind a stream server every player has the server's address, and
        // the program alone tells them apart.
        if (other.m_closed || other.m_ended || other.player() == me)
            return false;
        const uint32_t speed = other.speedBps();
        const int64_t last = other.lastDataTime();
        return speed >= 8000 && last != 0 && last + 12 >= mine;
    });
    if (copy)
        logError(L"%d: Connection unauthorized, copy paste of another one", m_encoderSocket.load());
    return copy;
}

bool StreamProxy::StartUdpRelay(int channel)
{
    if (channel < 1 || channel > 4 || m_udpThreads[channel - 1].joinable())
        return false;
    try {
        m_udpThreads[channel - 1] = std::thread(&StreamProxy::UdpRelayThread, this, channel);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void StreamProxy::UdpRelayThread(int channel)
{
    const int index = channel - 1;
    const int socket = m_encoderUdpSockets[index];
    sockaddr_in encoder{};
    encoder.sin_family = AF_INET;
    encoder.sin_addr.s_addr = m_encoderIp;
    encoder.sin_port = htons(m_encoderUdpPorts[index]);
    if (socket < 0 || ::connect(socket, reinterpret_cast<const sockaddr*>(&encoder), sizeof encoder) != 0) {
        logError(L"failed to connect the UDP socket %d", channel);
        return;
    }
    const int playerSocket = isDirectStream() ? ClientUdpSocket(index) : -1;
    const uint16_t base = m_manager != nullptr ? m_manager->udpPort.load() : 0;
    logInfo(L"%d: UDP socket receiving on port %d->%d forwarding to %d->%d", socket,
            static_cast<int>(m_encoderUdpPorts[index]), static_cast<int>(m_localUdpPorts[index]),
            static_cast<int>(base + index), static_cast<int>(m_clientUdpPorts[index]));
    const bool direct = isDirectStream();
    std::vector<char> datagram(static_cast<std::size_t>(kUdpDatagram));
    auto running = [this, direct] {
        if (m_closed)
            return false;
        if (m_manager == nullptr)
            return true;
        return !(direct ? m_manager->stopDirect.load() : m_manager->stopLink.load());
    };
    while (running()) {
        const int ready = waitReadable(socket, running);
        if (ready != 1)
            break;
        const long received = ::recv(socket, datagram.data(), datagram.size(), 0);
        if (received < 0 && (errno == ECONNREFUSED || errno == ECONNRESET)) {
            // The encoder's port is not (yet) open: Linux reports the ICMP answer here.
            sleepMs(10);
            continue;
        }
        if (received <= 0)
            break;
        if (!ForwardUdp(channel, playerSocket, datagram.data(), static_cast<int>(received)))
            break;
        PScopedLock lock(m_statsLock);
        m_bytesSent += static_cast<uint64_t>(received);
        m_bytesInWindow += static_cast<uint32_t>(received);
        const int64_t t = now();
        if (closeSpeedWindow(t)) {
            if (direct)
                logInfo(L"%d: Direct UDP speed: %dbps", socket, static_cast<int>(m_speedBps));
            else
                logInfo(L"%d: Server UDP speed: %dbps", socket, static_cast<int>(m_speedBps));
        }
    }
    logInfo(L"%d: UDP socket thread closed", socket);
}

// The relay registered ahead of its player.

bool StreamProxy::launchStream(const std::shared_ptr<ProfileInfo>& session, int32_t profileId, bool audio,
                               const ProxyMediumInfo& medium, const std::wstring& component)
{
    std::lock_guard<std::mutex> lock(m_threadLock);
    if (m_launcher.joinable() && !m_launched.isSet()) {
        logError(L"Don't do StartStream, another identical one is starting");
        return true;
    }
    if (m_launcher.joinable())
        m_launcher.join();
    m_launched.reset();
    m_started = false;
    m_playedKey = session->sessionKey();
    m_playedMedium = medium.mediumId();
    logDebug(L"launch start stream (profile %d)", static_cast<int>(profileId));
    try {
        m_launcher = std::thread(&StreamProxy::launch, this, session, audio, medium, component);
    } catch (const std::system_error& e) {
        logError(L"The stream launch thread could not be made: %s", e.what());
        return false;
    }
    return true;
}

bool StreamProxy::playsMediumOf(const std::wstring& sessionKey, const std::wstring& mediumId)
{
    if (!m_started || m_closed)
        return false;
    std::lock_guard<std::mutex> lock(m_threadLock);
    return !m_playedKey.empty() && m_playedKey == sessionKey && m_playedMedium == mediumId;
}

void StreamProxy::notePlayedMedium(const std::wstring& sessionKey, const std::wstring& mediumId)
{
    std::lock_guard<std::mutex> lock(m_threadLock);
    m_playedKey = sessionKey;
    m_playedMedium = mediumId;
}

bool StreamProxy::waitLaunched(int ms)
{
    if (!m_launched.waitFor(ms))
        return false;
    std::lock_guard<std::mutex> lock(m_threadLock);
    if (m_launcher.joinable())
        m_launcher.join();
    return m_started;
}

void StreamProxy::reapLauncher()
{
    std::lock_guard<std::mutex> lock(m_threadLock);
    if (m_launcher.joinable() && m_launched.isSet())
        m_launcher.join();
}

void StreamProxy::launch(std::shared_ptr<ProfileInfo> session, bool audio, ProxyMediumInfo medium,
                         std::wstring component)
{
    if (m_manager != nullptr) {
        // Started by a listed connection (joined here), which the player's
        // connection or another registration of the same stream takes over.
        auto early = std::make_shared<StreamConnection>(*m_manager, nullptr, std::wstring(), component);
        early->setDirectStream(isDirectStream());
        if (early->PreStartStream(medium.mediumId(), session, IsLanStream(), audio, 1, true)) {
            const StreamParams params = early->params();
            if (!params.encoderHost.empty()) {
                m_streamId = params.streamId;
                m_speedKbps = params.bitrateKbps;
                m_started = true;
            }
        }
        m_launched.signal();
        return;
    }
    StartedStream started;
    const int result = StreamConnection::StartProfileStream(*session, session->sessionKey(), medium.mediumId(), 0,
                                                            audio, false, started);
    if (result == 0) {
        m_streamId = started.streamId;
        m_speedKbps = started.speedKbps;
        m_started = true;
    }
    m_launched.signal();
}

} // namespace kiv::streamerproxy
