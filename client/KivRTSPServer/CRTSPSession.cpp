/*
 * Serves one client connection, from its first request to the close of its socket. Run polls the
 * socket, and the second socket of an HTTP tunnel once there is one; ReadFromNet fills a request
 * buffer, takeRequests cuts whole requests out of it, and HandleRTSPReq answers them under the
 * session lock. DESCRIBE or SETUP binds the session to a receiver, SETUP fixes the transport, and
 * PLAY and PAUSE then drive the RTP or RDT session and the stream control. A connection that turns
 * out to be a tunnel's POST gives its socket to the session of the matching GET and ends. Data
 * senders take the session lock too, so they are stopped while it is not held.
 */
#include "kiv/rtsp/CRTSPSession.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/PeerRequestLimit.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/Tick.h"
#include "kiv/rtsp/CEncRecManager.h"
#include "kiv/rtsp/CEncReceiver.h"
#include "kiv/rtsp/CRTSPReq.h"
#include "kiv/rtsp/CSessionNotifier.h"
#include "kiv/rtsp/CStreamControl.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <netinet/tcp.h>
#include <poll.h>
#include <thread>

namespace {
// Shared by all sessions and null while no streaming service is set. Users load it once into a
// local and test that, so one request works with one value throughout.
std::atomic<CStreamControl*> g_control{nullptr};
std::atomic<long> g_idCounter{0};

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

/// Milliseconds of a position in seconds, kept inside what a 64-bit count holds.
int64_t toMilliseconds(double seconds)
{
    // The negated test also catches NaN, which compares false with everything, as well as zero and
    // negative positions.
    if (!(seconds > 0))
        return 0;
    // 12.5 seconds give 12500. Anything above 9.0e12 seconds becomes 9.0e15, because converting a
    // double that does not fit the integer type is undefined.
    return seconds > 9.0e12 ? static_cast<int64_t>(9.0e15) : static_cast<int64_t>(seconds * 1000.0);
}

/// The connections, per peer address, whose first request is still arriving.
kiv::foundation::PeerRequestLimit& firstRequests()
{
    // Never destroyed: a session's thread may still end at the process's exit.
    static auto* const limit =
        new kiv::foundation::PeerRequestLimit(kiv::foundation::PeerRequestLimit::kMostPendingPerPeer, L"RTSP server");
    return *limit;
}
} // namespace

std::atomic<int> CRTSPSession::headerTimeoutMs{kiv::foundation::PeerRequestLimit::kHeaderTimeoutMs};
std::atomic<int> CRTSPSession::handOffWaitMs{CRTSPSession::kHandOffWaitMs};

void CRTSPSession::setStreamControl(CStreamControl* control) { g_control = control; }
CStreamControl* CRTSPSession::streamControl() { return g_control; }

// The lock must be re-entrant: Run holds it while it calls takeRequests for a partner's text, and
// HandleRTSPReq takes it again on the same thread.
CRTSPSession::CRTSPSession() : m_lock(std::make_shared<PMutex>(true)) {}

CRTSPSession::~CRTSPSession()
{
    // The thread goes first, since Run works on the members taken down below.
    CThread::Stop();
    m_rtp.Stop();
    // The RDT senders may wait for the session lock; nothing holds it now.
    m_rdt.reset();
    m_previousRdt.reset();
    m_retired.clear();
    // Close sets the socket to invalid, so this catches a session that never got through Close. A
    // socket handed over belongs to the tunnel's GET session and must stay open.
    if (!m_handedOver && m_socket != INVALID_SOCKET)
        closesocket(m_socket);
    closePartner();
}

// Prepares the session before its thread runs. The id is kept twice: m_sessionId may later change
// through DESCRIBE or OPTIONS, while m_serverKeyId stays as given and is what SessionEnded
// reports. The socket is stored before its options are set, so after a return of -1 the destructor
// still closes it.
int CRTSPSession::Init(CSessionNotifier* notifier, CEncRecManager* receivers, const char* sessionId, SOCKET socket,
                       const sockaddr_in& peer)
{
    m_notifier = notifier;
    m_receivers = receivers;
    std::snprintf(m_sessionId, sizeof m_sessionId, "%.50s", sessionId);
    std::snprintf(m_serverKeyId, sizeof m_serverKeyId, "%.50s", sessionId);
    m_socket = socket;
    inet_ntop(AF_INET, &peer.sin_addr, m_peerAddress, sizeof m_peerAddress);
    // An empty cookie marks a session that is no tunnel GET, and attachTunnelPartner refuses such
    // a session.
    m_tunnelCookie[0] = 0;
    const int size = kSocketBuffer;
    const int on = 1;
    // The socket must not block, because the loop in Run also has to notice stop requests and the
    // second socket. TCP_NODELAY lets small answers out without waiting for earlier data to be
    // acknowledged.
    if (kiv::platform::setSocketNonBlocking(socket, true) != 0 ||
        setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0 ||
        setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0 ||
        setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
        return -1;
    return 0;
}

// Joins the POST socket of a tunnel to this GET session. It is refused without a cookie, with a
// partner already present or when the session is ending; on false the socket is not stored and
// stays with the caller.
bool CRTSPSession::attachTunnelPartner(SOCKET socket)
{
    PScopedLock hold(*m_lock);
    if (!m_tunnelCookie[0] || m_tunnelPartner != INVALID_SOCKET || m_quit)
        return false;
    m_tunnelPartner = socket;
    m_partnerPending = true;
    return true;
}

void CRTSPSession::closeGracefully(SOCKET socket)
{
    // The end of the stream goes out before the close: a socket closed with
    // the player's unread bytes (its reports, a TEARDOWN) in it is reset,
    // and a reset throws away what the player (or the relay in between) had
    // not yet read, the stream's last seconds. So the sending side ends
    // first, then what still comes is read away, for a short while.
    ::shutdown(socket, SHUT_WR);
    char sink[4096];
    // Each pass counts 50 whether poll waited its full 50 ms or data came at once, so a player
    // that keeps sending cannot hold the close up for longer than about kLingerMs.
    for (int waited = 0; waited < kLingerMs; waited += 50) {
        pollfd entry{socket, POLLIN, 0};
        if (::poll(&entry, 1, 50) <= 0)
            continue;
        // Zero means the player has closed its side as well, so nothing more can come; an error
        // ends the wait too.
        if (::recv(socket, sink, sizeof sink, 0) <= 0)
            break;
    }
    closesocket(socket);
}

void CRTSPSession::closePartner()
{
    // Taking the socket and marking it invalid is one atomic step, so two callers can never close
    // the same descriptor.
    const SOCKET partner = m_tunnelPartner.exchange(INVALID_SOCKET);
    if (partner != INVALID_SOCKET)
        closeGracefully(partner);
}

// The body of the session's thread. It ends on a stop request, on m_quit, on a socket error or
// when no whole request came in time, and it passes through Close on each of these ways out.
int CRTSPSession::Run()
{
    using kiv::foundation::PeerRequestLimit;
    PeerRequestLimit::Ticket first = firstRequests().admit(m_socket, PeerRequestLimit::kGraceMs);
    if (!first.admitted()) {
        kiv::foundation::PeerRequestLimit::answerBusy(m_socket);
        Close(false);
        return 0;
    }
    const int budgetMs = headerTimeoutMs.load();
    // The steady clock keeps the deadline right when the system time is changed.
    const auto firstDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(budgetMs);
    while (!stopRequested() && !m_quit) {
        // A connection that plays is quiet between its requests for as long
        // as the stream lasts: the deadline is not its.
        if (first.admitted() && !m_playing && std::chrono::steady_clock::now() >= firstDeadline) {
            logWarn(L"CRTSPSession %hs: no whole request within %d ms, closed", m_sessionId, budgetMs);
            break;
        }
        closeRetired();
        // The text was read off the partner's socket by another session, so poll would not report
        // it; the flag does. It is cleared before the buffer is looked at, so text that comes in
        // later raises it again for the next round.
        if (m_partnerTextWaiting.exchange(false)) {
            PScopedLock hold(*m_lock);
            int handled = 0;
            takeRequests(m_partnerText, m_tunnelPartner, m_socket, &handled);
        }
        pollfd fds[2]{};
        fds[0].fd = m_socket;
        fds[0].events = POLLIN;
        const SOCKET partner = m_tunnelPartner;
        nfds_t count = 1;
        // Until the forwarded first body is in, the partner is not polled. Bytes read from its
        // socket earlier would reach the Base64 decoder ahead of the text that came before them.
        if (partner != INVALID_SOCKET && !m_partnerPending) {
            fds[1].fd = partner;
            fds[1].events = POLLIN;
            count = 2;
        }
        // The timeout bounds how long a stop request, the first deadline, forwarded tunnel text or
        // a retired data session can go unnoticed on a quiet connection.
        const int ready = ::poll(fds, count, kPollMs);
        if (stopRequested() || m_quit)
            break;
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (ready == 0)
            continue;
        // Any event counts, not just POLLIN: a hang-up or error is then reported by the recv in
        // ReadFromNet.
        if (fds[0].revents) {
            const int handled = ReadFromNet(m_socket, m_socket, false);
            if (handled < 0)
                break;
            // One whole request is enough to give back the place among the peer's pending
            // connections.
            if (handled > 0)
                first.release();
        }
        if (count == 2 && fds[1].revents && !m_quit && ReadFromNet(partner, m_socket, true) < 0) {
            // The POST side of a tunnel may close and come back; the GET side goes on.
            PScopedLock hold(*m_lock);
            closePartner();
            // A later POST starts a new Base64 text, so the decoder state and the partial request
            // left by the old one must not run into it.
            m_tunnelDecoder.reset();
            m_partnerText.clear();
        }
    }
    Close(m_handedOver);
    return 0;
}

// Makes one recv and handles each request that is then complete. Returns how many were handled, 0
// when none is complete yet, and -1 when this socket is to be given up: at its end, on an error,
// on text that does not decode or when takeRequests asks for it. Having no room left to read gives
// n = 0 and so also ends in -1.
int CRTSPSession::ReadFromNet(SOCKET readSocket, SOCKET answerSocket, bool fromPartner)
{
    CRequestBuffer& buffer = fromPartner ? m_partnerText : m_main;
    // The partner's text is also taken by a forwarded tunnel POST: under the lock.
    std::unique_ptr<PScopedLock> hold;
    // Held until the function returns, so the requests in the text are handled under it as well.
    if (fromPartner)
        hold = std::make_unique<PScopedLock>(*m_lock);
    ssize_t n;
    if (fromPartner) {
        // Four characters of Base64 text give at most three bytes.
        char text[CRequestBuffer::kBytes];
        // Limits the read so that the decoded bytes fit. With 1000 bytes free, 1000 / 3 * 4 allows
        // 1332 characters, which give at most 999 bytes.
        const std::size_t room = std::min(sizeof text, buffer.freeBytes() / 3 * 4);
        n = room ? ::recv(readSocket, text, room, 0) : 0;
        if (n > 0) {
            const long decoded =
                m_tunnelDecoder.Decode(text, static_cast<std::size_t>(n), buffer.freeSpace(), buffer.freeBytes());
            if (decoded < 0)
                return -1;
            buffer.commit(static_cast<std::size_t>(decoded));
        }
    } else {
        n = buffer.freeBytes() ? ::recv(readSocket, buffer.freeSpace(), buffer.freeBytes(), 0) : 0;
        if (n > 0)
            buffer.commit(static_cast<std::size_t>(n));
    }
    if (n < 0) {
        const int error = kiv::platform::socketLastError();
        // An interrupted call or an empty non-blocking socket is no failure; the buffer is simply
        // looked at again without new bytes.
        if (error != EINTR && !kiv::platform::isWouldBlock(error)) {
            logDebug(L"CRTSPSession::ReadFromNet () Error: %d", error);
            logDebug(L"CRTSPSession::ReadFromNet() return %d", -1);
            return -1;
        }
    } else if (n == 0) {
        logDebug(L"CRTSPSession::ReadFromNet () ret: %d", 0);
        logDebug(L"CRTSPSession::ReadFromNet() return %d", -1);
        return -1;
    }
    int handled = 0;
    if (takeRequests(buffer, readSocket, answerSocket, &handled) < 0)
        return -1;
    return handled;
}

// Handles the whole requests in the buffer one after another, since a single read may bring
// several. Returns 0 when the rest is incomplete or the session is ending, and -1 when the
// connection must not be read further, which includes a successful handover of a tunnel POST.
int CRTSPSession::takeRequests(CRequestBuffer& buffer, SOCKET readSocket, SOCKET answerSocket, int* handled)
{
    bool first = true;
    while (!m_quit) {
        // Interleaved data a player sends between requests is skipped.
        buffer.DropInterleavedData();
        const int cut = buffer.CutRequest();
        if (cut < 0) {
            logWarn(L"CRTSPSession %hs: request of more than %d bytes without its end, closing", m_sessionId,
                    static_cast<int>(kReceiveBytes));
            return -1;
        }
        // The request has not fully arrived; its bytes stay in the buffer for the next read.
        if (cut == 0)
            return 0;
        if (!first)
            sleepMs(2);
        first = false;
        if (isDebugLogEnabled())
            logDebug(L"sock=%d, \nC-> %hs", readSocket, buffer.requestText());
        std::unique_ptr<CRTSPReq> request(MakeRequest(buffer));
        ++*handled;
        if (request->kind() == kReqTunnelGet && request->tunnelGet()) {
            {
                // The cookie is set before the GET is answered, because the player may send its
                // POST as soon as it has the answer. The lock is needed because
                // attachTunnelPartner looks at the cookie too.
                PScopedLock hold(*m_lock);
                std::snprintf(m_tunnelCookie, sizeof m_tunnelCookie, "%.1024s", request->sessionCookie());
            }
            request->setTunnelled(1);
            HandleRTSPReq(readSocket, answerSocket, request.get());
        } else if (request->kind() == kReqTunnelPost && request->tunnelPost()) {
            request->setTunnelled(1);
            // Pairs only with a tunnel GET that has no partner yet; a POST
            // for an unknown or taken cookie is closed.
            const int key = m_notifier ? m_notifier->findSession(request->sessionCookie()) : -1;
            // A missing notifier gives key -1, so the second half of the test never runs on a null
            // pointer.
            if (key < 0 || m_notifier->SetTunnelPeer(readSocket, key) != 0) {
                logWarn(L"CRTSPSession %hs: tunnel POST without its GET session, closing", m_sessionId);
                m_quit = true;
                return -1;
            }
            // Makes Run call Close with true, which leaves the descriptor open for the GET session
            // that now owns it.
            m_handedOver = true;
            m_quit = true;
            // The bytes that came in behind the POST's header are the start of the tunnel's text.
            // They are forwarded only after the socket is paired, as the GET session must exist as
            // its owner first.
            if (m_notifier->ForwardTunnelBody(buffer.body(), buffer.bodyLength(), key) != 0)
                logWarn(L"CRTSPSession %hs: tunnel GET session went away", m_sessionId);
            return -1;
        } else {
            // The requests a tunnel's POST carries are answered on its GET.
            if (&buffer == &m_partnerText)
                request->setTunnelled(1);
            HandleRTSPReq(readSocket, answerSocket, request.get());
        }
    }
    return 0;
}

// Builds the request from the cut text; the caller owns the result.
CRTSPReq* CRTSPSession::MakeRequest(const CRequestBuffer& buffer)
{
    auto* request = new CRTSPReq(0, INVALID_SOCKET);
    if (buffer.bodyLength() > 0)
        request->SetBody(buffer.body(), static_cast<int>(buffer.bodyLength()));
    request->Parse(buffer.requestText(), static_cast<int>(buffer.requestLength()));
    if (request->kind() == kReqHttpGet && std::strstr(buffer.requestText(), "x-rtsp-tunnelled")) {
        // A player that opens its tunnel without a QuickTime agent name.
        const char* at = strcasestr(buffer.requestText(), "\nx-sessioncookie:");
        char cookie[kCookieChars + 1] = {};
        // Reading starts after the newline, skips the header name up to its colon and takes the
        // value up to the next blank. A line "x-sessioncookie: abc" gives "abc"; without a value
        // the request stays a plain HTTP GET.
        if (at && std::sscanf(at + 1, "%*[^:]: %1024s", cookie) == 1)
            request->MarkTunnelGet(cookie);
    }
    return request;
}

// Takes over the text that came with a tunnel's POST. It only decodes and stores it; Run handles
// the requests in it on this session's own thread. An empty body still clears the pending mark, as
// otherwise the partner's socket would never be polled.
void CRTSPSession::TakeTunnelBody(const char* body, std::size_t length)
{
    PScopedLock hold(*m_lock);
    if (body && length > 0) {
        const long decoded = m_tunnelDecoder.Decode(body, length, m_partnerText.freeSpace(), m_partnerText.freeBytes());
        if (decoded > 0)
            m_partnerText.commit(static_cast<std::size_t>(decoded));
    }
    m_partnerTextWaiting = true;
    // The partner socket is read only once this first body is in.
    m_partnerPending = false;
}

// Looks the stream up once and binds the session to its receiver and packets. When it returns -1,
// an earlier binding is left as it was.
int CRTSPSession::RegisterStream(const char* name)
{
    if (!m_receivers)
        return -1;
    std::string path = name ? name : "";
    CEncReceiver* receiver = nullptr;
    const int found = m_receivers->GetEncReceiver(path, &receiver, 1);
    if (found > 0 && receiver) {
        logDebug(L"CRTSPSession::RegisterStream()->GetEncReceiver() found");
        m_receiver = receiver;
        m_packets = receiver->packetStream();
        return 0;
    }
    if (found == 0)
        logWarn(L"CRTSPSession::RegisterStream()->GetEncReceiver() No Receiver found");
    return -1;
}

// Tells handleDescribe whether waiting for a stream that has no receiver yet makes sense.
bool CRTSPSession::mayBeStarting(const char* path)
{
    CStreamControl* control = g_control;
    // Without the streaming service nobody can say which streams will come.
    if (!control)
        return true;
    // Every feed of the streaming service is named by its stream id.
    const std::string stem = CEncRecManager::streamStem(path ? path : "");
    // The length is tested before the conversion, so the number always fits a long long.
    // 2147483647 passes; 2147483648 also has ten digits but exceeds INT32_MAX and is refused.
    if (stem.empty() || stem.size() > 10 || stem.find_first_not_of("0123456789") != std::string::npos ||
        std::strtoll(stem.c_str(), nullptr, 10) > INT32_MAX)
        return false;
    return control->RequestStreamRuns(stem);
}

bool CRTSPSession::rdtTransport() const
{
    return m_transportKind == kTransportRdtUdp || m_transportKind == kTransportRdtTcp;
}

// Closes the data sessions that request handlers have set aside. The list is swapped out under the
// lock and closed after its release, because a sender may be waiting for that same lock and
// closing it while holding the lock could hang both.
void CRTSPSession::closeRetired()
{
    std::vector<std::unique_ptr<CRDTSession>> retired;
    {
        PScopedLock hold(*m_lock);
        if (m_retired.empty())
            return;
        retired.swap(m_retired);
    }
    for (std::unique_ptr<CRDTSession>& session : retired)
        session->Close(false);
}

std::string CRTSPSession::streamId() { return m_receiver ? m_receiver->GetStreamID() : std::string(); }

// Writes a new id, or with increment the next one of the same series. The buffer must hold
// kIdChars + 1 characters. An id without a digit in second place, or without a dash and a tail,
// gets a wholly new value instead.
void CRTSPSession::MakeSessionId(char* id, bool increment)
{
    if (increment && id[0] && std::isdigit(static_cast<unsigned char>(id[1]))) {
        char head[kIdChars + 1] = {};
        char tail[kIdChars + 1] = {};
        if (std::sscanf(id, "%50[^-]-%50s", head, tail) == 2) {
            // Room for the longest head, the dash and any int; the id keeps
            // its first kIdChars characters, as it always has.
            char out[kIdChars + 16];
            // "123456-7" becomes "123456-8": the head stays and the number behind the first dash
            // goes up by one.
            std::snprintf(out, sizeof out, "%.50s-%d", head, std::atoi(tail) + 1);
            std::memcpy(id, out, kIdChars);
            id[kIdChars] = '\0';
            return;
        }
    }
    // The counter is shared by all sessions, so two ids made within the same tick still differ.
    std::snprintf(id, kIdChars + 1, "%u-%ld", kiv::platform::GetTickCount(), g_idCounter++);
}

// Answers one request on answerSocket, which for a tunnel is the GET side. It returns -1 only for
// a null request; refused requests return 0 too, and a session is ended through m_quit instead.
int CRTSPSession::HandleRTSPReq(SOCKET socket, SOCKET answerSocket, CRTSPReq* request)
{
    (void)socket;
    if (!request)
        return -1;
    // A new download replaces the last one; its sender takes the session
    // lock to send, so it is stopped before the lock is held here.
    if (request->kind() == kReqHttpGet || request->kind() == kReqHttpHead)
        m_http.Stop();
    PScopedLock hold(*m_lock);
    logDebug(L"HandleRTSPReq %d %hs", request->kind(), request->bodyLength() > 0 ? request->body() : "");
    // Cleared so that the log line at the end cannot show the answer to an earlier request.
    m_send[0] = 0;
    const CRTSPReq& r = *request;
    // The HTTP kinds carry no CSeq or RTSP session, so the two checks below must leave them alone.
    const bool rtsp = r.kind() != kReqTunnelGet && r.kind() != kReqTunnelPost && r.kind() != kReqHttpGet &&
                      r.kind() != kReqHttpHead;
    // Other answers and their data go out on paths that are not counted:
    // from now on this connection's file parts are sent here.
    if (r.kind() != kReqHttpGet && r.kind() != kReqHttpHead)
        m_wireCounted = false;
    // A request that cannot be told apart from another, or that names no
    // usable session, is refused before it changes anything.
    if (rtsp && !r.hasCseq()) {
        SendBadRequest(answerSocket);
        return 0;
    }
    if (rtsp && r.sessionMalformed()) {
        SendSessionNotFound(answerSocket, r);
        return 0;
    }
    switch (r.kind()) {
    case kReqOptions:
        handleOptions(answerSocket, r);
        break;
    case kReqDescribe:
        handleDescribe(answerSocket, r);
        break;
    case kReqSetup:
        handleSetup(answerSocket, r);
        break;
    case kReqPlay:
        handlePlay(answerSocket, r);
        break;
    case kReqPause:
        handlePause(answerSocket, r);
        break;
    case kReqGetParameter:
        SendShortOk(answerSocket, r);
        break;
    case kReqSetParameter:
        SendOkWithTimeout(answerSocket, r);
        if (r.bandwidth() > 0 && (m_transportKind == kTransportRtpAvp || m_transportKind == kTransportRtpAvpUdp ||
                                  m_transportKind == kTransportRtpAvpTcp))
            m_rtp.AddBandwidthSample(r.bandwidth());
        if (r.bandwidth() > 0 && rdtTransport() && m_rdt)
            m_rdt->AddBandwidthSample(r.bandwidth());
        break;
    case kReqTeardown:
        // While an earlier presentation is still kept, TEARDOWN ends that one and the connection
        // goes on. Otherwise the session ends, but m_quit is looked at only after this call, so
        // the answer is still sent.
        if (!m_hasPrevious) {
            m_quit = true;
        } else {
            m_previousPackets.reset();
            // Set aside and not closed here, since the session lock is held; closeRetired does it
            // later from Run or Close.
            if (m_previousRdt)
                m_retired.push_back(std::move(m_previousRdt));
            m_previousReceiver = nullptr;
            m_hasPrevious = false;
        }
        SendOkWithTimeout(answerSocket, r);
        break;
    case kReqTunnelGet:
        if (r.clientKind() == 1)
            SendHttpNotImplemented(answerSocket, r);
        else
            SendTunnelGetResp(answerSocket);
        break;
    case kReqTunnelPost:
        // A POST that opens no tunnel: nothing here takes uploads.
        SendHttpNotFound(answerSocket);
        m_quit = true;
        break;
    case kReqHttpGet:
    case kReqHttpHead:
        handleHttp(answerSocket, r, r.kind() == kReqHttpHead);
        break;
    default:
        SendNotImplemented(answerSocket, r);
        break;
    }
    if (isDebugLogEnabled())
        logDebug(L"\nS-> %hs\n", m_send);
    return 0;
}

// An OPTIONS that initiates a session moves the current presentation to the previous place and
// starts an empty one, so the old one can go on until a TEARDOWN. At most one is kept: on a third
// initiation the second becomes the previous and the first is retired.
void CRTSPSession::handleOptions(SOCKET answer, const CRTSPReq& r)
{
    m_setupCount = 0;
    if (r.initiateSession()) {
        m_previousReceiver = m_receiver;
        m_previousPackets = m_packets;
        // Must come before the move below, which would otherwise destroy the older session right
        // here, under the lock its sender may be waiting for.
        if (m_previousRdt)
            m_retired.push_back(std::move(m_previousRdt));
        m_previousRdt = std::move(m_rdt);
        m_rdt = std::make_unique<CRDTSession>();
        m_hasPrevious = true;
        MakeSessionId(m_sessionId, true);
        m_presentation = true;
        m_receiver = nullptr;
        m_packets.reset();
    }
    SendOptionsResp(answer, r);
}

// Binds the session to the named stream and answers with its description. A stream that may still
// be starting is looked up as many as kDescribeLookups times with a pause after each miss, and the
// session lock is held for all of that time.
void CRTSPSession::handleDescribe(SOCKET answer, const CRTSPReq& r)
{
    m_presentation = true;
    if (!m_rdt)
        m_rdt = std::make_unique<CRDTSession>();
    // The id the player names replaces the session's own; the notifier still knows the session by
    // m_serverKeyId.
    if (r.sessionId()[0])
        std::snprintf(m_sessionId, sizeof m_sessionId, "%.50s", r.sessionId());
    const char* path = r.urlPath()[0] == '/' ? r.urlPath() + 1 : r.urlPath();
    bool bound = false;
    for (int attempt = 0; attempt < kDescribeLookups && !m_quit && !stopRequested(); ++attempt) {
        if (RegisterStream(path) == 0) {
            bound = true;
            break;
        }
        // Asked after the first miss only. A name that cannot become a stream is refused at once,
        // without the pauses.
        if (attempt == 0 && !mayBeStarting(path))
            break;
        sleepMs(kLookupPauseMs);
    }
    if (!bound) {
        SendStreamNotFound(answer, r);
        return;
    }
    if (r.fileKind() == 1) {
        m_streamKind = kStream3gp;
        SendDescribeResp_3gp(answer, r);
    } else if (r.fileKind() == 2) {
        m_streamKind = kStreamMp4;
        SendDescribeResp_Mp4(answer, r);
    } else {
        m_streamKind = kStreamLive;
        SendDescribeResp_Live(answer, r);
    }
}

// Also works for a player that sends SETUP without DESCRIBE: the stream is then bound here, with a
// single lookup and no waiting.
void CRTSPSession::handleSetup(SOCKET answer, const CRTSPReq& r)
{
    if (!m_presentation && m_streamKind == kStreamLive)
        m_streamKind = kStream3gp;
    if (!m_receiver) {
        const char* path = r.urlPath()[0] == '/' ? r.urlPath() + 1 : r.urlPath();
        if (RegisterStream(path) != 0) {
            SendStreamNotFound(answer, r);
            return;
        }
        const int kind = r.fileKind();
        // File kinds 1 to 3 serve directly as stream kinds; anything else is treated as live. This
        // replaces the kind chosen above when no receiver was bound yet.
        m_streamKind = kind >= 1 && kind <= 3 ? kind : kStreamLive;
    }
    // PLAY, PAUSE and bandwidth reports go by this value, so the latest SETUP decides which data
    // session they reach.
    m_transportKind = r.transportKind();
    SendSetupResp(answer, r);
    // Counted after the answer, so while the first SETUP since an OPTIONS is being answered the
    // count is still 0.
    ++m_setupCount;
}

// Seeks and resumes the stream where needed, answers, and only then starts the data session. The
// first branch seeks for a start above 0 even while playing; the other one looks at the start only
// after a pause.
void CRTSPSession::handlePlay(SOCKET answer, const CRTSPReq& r)
{
    CStreamControl* control = g_control;
    const std::string id = streamId();
    if (m_streamKind == kStream3gp || m_streamKind == kStreamMpeg) {
        if (m_paused || r.rangeStart() > 0) {
            double start = r.rangeStart();
            // A negative start means the request gave no position, so the stream goes on from
            // where the control says it is. A position of 12500 ms becomes 12.5 seconds here and
            // 12500 again when it is set.
            if (start < 0 && control)
                start = static_cast<double>(control->RequestGetPosition(id)) / 1000.0;
            if (start >= 0 && control)
                control->RequestSetPosition(id, toMilliseconds(start));
            // A stream that was not paused is already running and needs only its new position.
            if (m_paused && control)
                control->RequestRun(id, r.scale());
            m_paused = false;
        }
        if (m_streamKind == kStream3gp)
            SendPlayResp_3gp(answer, r);
        else
            SendPlayResp_Mpeg(answer, r);
    } else {
        if (m_paused) {
            double start = r.rangeStart();
            if (start < 0 && control)
                start = static_cast<double>(control->RequestGetPosition(id)) / 1000.0;
            if (start >= 0 && control)
                control->RequestSetPosition(id, toMilliseconds(start));
            if (control)
                control->RequestRun(id, 1.0);
            m_paused = false;
        }
        SendPlayResp_Rdt(answer, r);
    }
    m_paused = false;
    // Takes the connection out of the first-request deadline in Run. PAUSE does not clear it, so a
    // paused player is not timed out either.
    m_playing = true;
    if (rdtTransport()) {
        if (m_rdt && m_rdt->Start() != 0)
            logWarn(L"CRTSPSession %hs: the data session did not start", m_sessionId);
    } else if (m_rtp.initialised()) {
        if (m_rtp.Start() != 0)
            logWarn(L"CRTSPSession %hs: the data session did not start", m_sessionId);
        if (m_streamKind == kStream3gp || m_streamKind == kStreamMpeg)
            m_rtp.channel().setDiscard(false);
    }
}

// Pauses the stream at the control as well as this session's own sending. The m_paused mark is
// what makes the next PLAY ask the control to run again.
void CRTSPSession::handlePause(SOCKET answer, const CRTSPReq& r)
{
    if (CStreamControl* control = g_control)
        control->RequestPause(streamId());
    if (rdtTransport()) {
        if (m_rdt) {
            m_rdt->channel().setSeek(true);
            m_rdt->Pause();
        }
    } else if (m_rtp.initialised()) {
        m_rtp.channel().Drain();
        m_rtp.Pause();
    }
    m_paused = true;
    SendShortOk(answer, r);
}

// Ends the session once; later calls return at once. The senders are stopped before the lock is
// taken, because they need it to send. With handedOver the sockets are not closed, and this
// session merely forgets its own.
void CRTSPSession::Close(bool handedOver)
{
    if (m_closed)
        return;
    m_closed = true;
    logDebug(L"CRTSPSession::Close() closing session");
    // The closed mark is already set, so nothing is tried again after an exception; a socket still
    // open then is left to the destructor.
    try {
        if (m_rdt)
            m_rdt->Close(false);
        if (m_previousRdt)
            m_previousRdt->Close(false);
        closeRetired();
        m_rtp.Stop();
        m_http.Stop();
        if (!handedOver) {
            PScopedLock hold(*m_lock);
            if (m_socket != INVALID_SOCKET) {
                closeGracefully(m_socket);
            }
            closePartner();
        }
        m_socket = INVALID_SOCKET;
        m_packets.reset();
        m_previousPackets.reset();
        // Uses the id given to Init, because m_sessionId may have been changed by the player's
        // requests.
        if (m_notifier)
            m_notifier->SessionEnded(m_serverKeyId);
        logDebug(L"CRTSPSession::Close() session closed");
    } catch (const std::exception&) {
        logError(L"CRTSPSession::Close() threw and Exception");
    }
}
