/*
 * Limits how many connections one peer address may hold open without having sent a whole request
 * head. Admission peeks at the socket and either lets a complete request through uncounted or
 * counts the peer and returns a ticket that gives the place back when released or destroyed. The
 * counts are shared between threads under one mutex. A refused connection can be sent a short busy
 * answer in the protocol it seems to speak.
 */
#include "kiv/foundation/PeerRequestLimit.h"

#include "kiv/foundation/CBBLog.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

namespace kiv::foundation {

namespace {

constexpr int64_t kWarningEverySeconds = 60;
constexpr int kGracePollMs = 10;

int64_t secondsNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/// What the peer has sent so far, without taking it from the socket.
std::string peeked(int socket)
{
    char bytes[8192];
    // Peeking leaves the bytes for the later reader of the request. Only the first 8192 are seen,
    // so a head that ends beyond them counts as incomplete.
    const long got = ::recv(socket, bytes, sizeof bytes, MSG_PEEK | MSG_DONTWAIT);
    return got > 0 ? std::string(bytes, static_cast<std::size_t>(got)) : std::string();
}

bool wholeHead(const std::string& bytes)
{
    return bytes.find("\r\n\r\n") != std::string::npos;
}

} // namespace

PeerRequestLimit::Ticket::Ticket(Ticket&& other) noexcept
    : m_owner(std::exchange(other.m_owner, nullptr)), m_peer(std::move(other.m_peer)),
      m_admitted(std::exchange(other.m_admitted, false))
{
}

PeerRequestLimit::Ticket& PeerRequestLimit::Ticket::operator=(Ticket&& other) noexcept
{
    if (this != &other) {
        // Gives back the place already held before taking over the other one, or its count would
        // never drop.
        release();
        m_owner = std::exchange(other.m_owner, nullptr);
        m_peer = std::move(other.m_peer);
        m_admitted = std::exchange(other.m_admitted, false);
    }
    return *this;
}

PeerRequestLimit::Ticket::~Ticket() { release(); }

void PeerRequestLimit::Ticket::release()
{
    // Clearing the owner first makes a repeated release count once. The ticket keeps a plain
    // pointer, so the limiter must outlive it.
    if (PeerRequestLimit* owner = std::exchange(m_owner, nullptr))
        owner->releasePeer(m_peer);
}

PeerRequestLimit::PeerRequestLimit(int mostPerPeer, std::wstring server)
    : m_most(std::max(1, mostPerPeer)), m_server(std::move(server))
{
}

std::string PeerRequestLimit::peerText(const std::string& key)
{
    char text[INET6_ADDRSTRLEN] = "?";
    // The key is the raw address in network order, 4 bytes or 16; any other length, such as an
    // empty key, prints as "?".
    if (key.size() == 4 || key.size() == 16)
        inet_ntop(key.size() == 4 ? AF_INET : AF_INET6, key.data(), text, sizeof text);
    return text;
}

std::string PeerRequestLimit::peerKey(int socket)
{
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    // Sockets whose peer cannot be read get the empty key and so share one count.
    if (socket < 0 || ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &size) != 0)
        return {};
    if (peer.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
        return std::string(reinterpret_cast<const char*>(&v4.sin_addr), 4);
    }
    if (peer.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
        // A listener on [::] sees an IPv4 peer as ::ffff:a.b.c.d: one peer either way.
        if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr))
            return std::string(reinterpret_cast<const char*>(&v6.sin6_addr) + 12, 4);
        return std::string(reinterpret_cast<const char*>(&v6.sin6_addr), 16);
    }
    return {};
}

PeerRequestLimit::Ticket PeerRequestLimit::admit(int socket, int graceMs)
{
    std::string peer = peerKey(socket);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, graceMs));
    for (;;) {
        // This ticket has no owner: it is admitted, but releasing it changes no count.
        if (wholeHead(peeked(socket)))
            return Ticket(true);
        // Taken before the attempt, so one try always follows the deadline. A grace of 0 tries
        // once; 25 ms tries at about 0, 10, 20 and 30 ms.
        const bool last = std::chrono::steady_clock::now() >= deadline;
        if (tryCount(peer, last))
            return Ticket(this, std::move(peer));
        if (last)
            return Ticket();
        // Polled, not waited on: bytes of a head still coming keep the socket readable.
        std::this_thread::sleep_for(std::chrono::milliseconds(kGracePollMs));
    }
}

bool PeerRequestLimit::tryCount(const std::string& peer, bool warn)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // A new entry starts at 0 and m_most is at least 1, so it is raised at once and no zero
        // entry stays behind.
        int& count = m_pending[peer];
        if (count < m_most) {
            ++count;
            return true;
        }
        const int64_t now = secondsNow();
        // Only the last attempt may warn, and the interval is shared by all peers of this limiter.
        if (!warn || now - m_lastWarning < kWarningEverySeconds)
            return false;
        m_lastWarning = now;
    }
    // Logged after the mutex is let go, so a slow log does not hold up other connections.
    logWarn(L"%ls: peer %hs has %d connections without a whole request; more are refused (said once a minute)",
            m_server.c_str(), peerText(peer).c_str(), m_most);
    return false;
}

void PeerRequestLimit::answerBusy(int socket)
{
    const std::string sent = peeked(socket);
    // With no line end yet, find gives npos and everything received is taken as the first line.
    const std::string firstLine = sent.substr(0, sent.find("\r\n"));
    std::string answer;
    if (firstLine.find(" RTSP/") != std::string::npos) {
        answer = "RTSP/1.0 503 Service Unavailable\r\n";
        // CSeq is the one header an RTSP client needs to match the answer.
        const std::size_t at = sent.find("\r\nCSeq:");
        if (at != std::string::npos) {
            const std::size_t end = sent.find("\r\n", at + 2);
            // Copies the line without its leading break: "\r\nCSeq: 3\r\n" gives "CSeq: 3". A line
            // still cut off is left out.
            if (end != std::string::npos)
                answer += sent.substr(at + 2, end - at - 2) + "\r\n";
        }
        answer += "Retry-After: 1\r\n\r\n";
    } else {
        answer = "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }
    (void)::send(socket, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

int PeerRequestLimit::pending(int socket)
{
    const std::string peer = peerKey(socket);
    std::lock_guard<std::mutex> hold(m_lock);
    const auto found = m_pending.find(peer);
    return found == m_pending.end() ? 0 : found->second;
}

void PeerRequestLimit::releasePeer(const std::string& peer)
{
    std::lock_guard<std::mutex> hold(m_lock);
    const auto found = m_pending.find(peer);
    // Dropping an entry at zero keeps the map to peers that still hold places.
    if (found != m_pending.end() && --found->second <= 0)
        m_pending.erase(found);
}

} // namespace kiv::foundation
