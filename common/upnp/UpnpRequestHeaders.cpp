// libupnp 1.8.4 gives its SOAP and web-server callbacks no access to the
// HTTP request. Its miniserver reads each request with http_RecvMessage on
// the worker thread that then dispatches it, and every read goes through
// sock_read. libKivUpnp.so links the static archive with both wrapped
// (-Wl,--wrap), so the bytes read on the thread while a message is received
// are kept for that thread until it receives the next one. Only the two
// functions' argument lists are relied upon, not libupnp's structures;
// the build pins the version for that reason. What was read for the
// request, and on which connection, is kept beside its header, so that its
// answer can tell whether the connection may serve another request.
//
// The same two wrappers bound the time a request's header may take to
// arrive: libupnp restarts its read time-out with every byte, so a peer that
// sends a byte now and then would hold a worker thread for ever, and a few
// such peers would hold them all. One peer address may also keep only a
// few workers waiting for a header at a time: a request beyond those gets a
// short budget and, when its header is not there by then, a 503, so that
// a peer's slow connections leave the workers to other peers; a connection
// that the door (UpnpFrontDoor.cpp) took in while its peer already had the
// most heads still to come gets no wait at all. Requests whose header is
// there at once (any player under load) never notice it.
// Only requests to the stack's own server are counted, not the answers its
// client side waits for.
//
// The same bytes pass UpnpRequestCheck before libupnp sees them. A request
// it refuses is answered here (libupnp's own answer would carry the version
// of a request line it may never have read) and its read fails, so that
// libupnp closes the connection without reading on.

#include "kiv/upnp/UpnpStack.h"

#include "UpnpFrontDoor.h"
#include "UpnpLastRequest.h"
#include "UpnpRequestCheck.h"
#include "UpnpResponseCork.h"
#include "UpnpSocketIo.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/LogThrottle.h"
#include "kiv/foundation/PeerRequestLimit.h"
#include "kiv/players/StatusLine.h"

#include <upnp/upnp.h>

#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>

extern "C" {
/// libupnp's most content length (UpnpSetMaxContentLength; 0: none).
extern size_t g_maxContentLength;
}

namespace {

/// The most of a request's header block that is kept.
constexpr std::size_t kMaxHeaderBytes = 16384;

thread_local std::string t_request; // header bytes of the thread's last request
thread_local bool t_receiving = false;
thread_local int t_requestSocket = -1;    // the server connection it came on; -1: none
thread_local long long t_requestBytes = 0; // every byte read for it, body included
thread_local bool t_requestWhole = false;
thread_local std::chrono::steady_clock::time_point t_headerDeadline;
std::atomic<int> g_headerTimeoutMs{5000};

/// Workers one peer address may keep waiting for a header (libupnp has a dozen)...
constexpr int kMostWaitingPerPeer = 4;
/// ...and the budget of its requests beyond those.
constexpr int kExcessHeaderMs = 250;

thread_local kiv::foundation::PeerRequestLimit::Ticket t_waiting;
thread_local kiv::foundation::PeerRequestLimit::Ticket t_door; // the door's count of the connection
thread_local bool t_excess = false;

thread_local UpnpRequestCheck t_check{0, UpnpRequestCheck::kMostDepth};
thread_local bool t_checking = false; // a request of the stack's server is being read
thread_local bool t_refused = false;  // ...and was refused, and answered

kiv::foundation::PeerRequestLimit& waitingPeers()
{
    // Never destroyed: libupnp's workers may still read at the process's exit.
    static auto* const limit = new kiv::foundation::PeerRequestLimit(kMostWaitingPerPeer, L"UPnP web server");
    return *limit;
}

/// Whether fd is a connection accepted by the stack's own server.
bool servedByTheStack(int fd)
{
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0)
        return false;
    if (local.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port) == UpnpGetServerPort();
    if (local.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(local).sin6_port) == UpnpGetServerPort6();
    return false;
}

/// A header read: what is there at once, else a wait until deadline (and
/// within the caller's own time-out, in seconds; negative: none), to the
/// millisecond, which libupnp's whole-second waits cannot give.
int readHeaderBytes(int fd, char* buffer, std::size_t size, int callerSecs,
                    std::chrono::steady_clock::time_point deadline)
{
    const auto callerEnd = std::chrono::steady_clock::now() + std::chrono::seconds(callerSecs < 0 ? 0 : callerSecs);
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0)
            return static_cast<int>(n);
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return UPNP_E_SOCKET_ERROR;
        const auto end = callerSecs < 0 ? deadline : std::min(deadline, callerEnd);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return UPNP_E_TIMEDOUT;
        pollfd readable{fd, POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(std::min<long long>(left, 60000)));
        if (ready < 0 && errno != EINTR)
            return UPNP_E_SOCKET_ERROR;
    }
}

bool headersComplete(const std::string& bytes)
{
    return bytes.find("\r\n\r\n") != std::string::npos;
}

/// Answers a request that UpnpRequestCheck refused with status.
void answerRefused(int fd, int status, const std::string& why)
{
    const std::string answer =
        kiv::players::statusLine(kiv::players::Protocol::kHttp11, status == UpnpRequestCheck::kTooLarge ? 413 : 400)
        + "Content-Length: 0\r\nConnection: close\r\n\r\n";
    (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    static LogThrottle throttle(60000);
    if (throttle.due()) {
        const std::string peer =
            kiv::foundation::PeerRequestLimit::peerText(kiv::foundation::PeerRequestLimit::peerKey(fd));
        logWarn(L"UPnP web server: a request from %hs answered %d: %hs (said once a minute)", peer.c_str(), status,
                why.c_str());
    }
}

} // namespace

extern "C" {

int __real_http_RecvMessage(void* info, void* parser, int method, int* timeoutSecs, int* httpErrorCode);

int __wrap_sock_read(void* info, char* buffer, std::size_t size, int* timeoutSecs)
{
    UpnpUncorkBeforeRead(info);
    const int fd = UpnpSocketDescriptor(info);
    const bool header = t_receiving && !headersComplete(t_request) && t_request.size() < kMaxHeaderBytes;
    // The caller's own time-out stays as it is for its later reads and writes.
    const int n = header && timeoutSecs && fd >= 0 ? readHeaderBytes(fd, buffer, size, *timeoutSecs, t_headerDeadline)
                                                   : UpnpSocketRead(info, buffer, size, timeoutSecs);
    if (t_receiving && t_checking && n > 0) {
        if (const int refusal = t_check.feed(buffer, static_cast<std::size_t>(n))) {
            if (!t_refused)
                answerRefused(fd, refusal, t_check.reason());
            t_refused = true;
            return UPNP_E_SOCKET_ERROR; // libupnp never sees the bytes
        }
    }
    if (t_receiving && n > 0)
        t_requestBytes += n;
    if (header && n > 0) {
        t_request.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), kMaxHeaderBytes - t_request.size()));
        if (headersComplete(t_request) || t_request.size() >= kMaxHeaderBytes) {
            t_waiting.release(); // no longer waiting: the next request of its peer may wait
            t_door.release();
        }
    }
    return n;
}

int __wrap_http_RecvMessage(void* info, void* parser, int method, int* timeoutSecs, int* httpErrorCode)
{
    t_request.clear();
    t_receiving = true;
    t_requestBytes = 0;
    t_requestWhole = false;
    int budgetMs = UpnpHeaderTimeoutMs();
    t_excess = false;
    const int fd = UpnpSocketDescriptor(info);
    t_requestSocket = -1;
    t_checking = false;
    t_refused = false;
    if (servedByTheStack(fd)) {
        t_requestSocket = fd;
        t_check = UpnpRequestCheck(g_maxContentLength, UpnpRequestCheck::kMostDepth);
        t_checking = true;
        const bool takenIn = UpnpFrontDoorTake(fd, t_door);
        t_waiting = waitingPeers().admit(fd);
        t_excess = !t_waiting.admitted() || (takenIn && !t_door.admitted());
        if (takenIn && !t_door.admitted())
            budgetMs = 0; // its peer had the most still sending when it came: only what is there
        else if (t_excess)
            budgetMs = std::min(budgetMs, kExcessHeaderMs);
    }
    t_headerDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(budgetMs);
    const int rc = __real_http_RecvMessage(info, parser, method, timeoutSecs, httpErrorCode);
    if (t_refused) {
        if (httpErrorCode)
            *httpErrorCode = 0; // answered already
    } else if (rc != 0 && t_excess && !headersComplete(t_request) && httpErrorCode) {
        // Said without waiting for room, with a Retry-After; libupnp then closes
        // without an answer of its own, which would carry the version of a
        // request line it never read (0.0).
        kiv::foundation::PeerRequestLimit::answerBusy(fd);
        *httpErrorCode = 0;
    }
    t_waiting.release();
    t_door.release();
    t_receiving = false;
    t_checking = false;
    t_requestWhole = rc == 0;
    return rc;
}

} // extern "C"

UpnpLastRequest UpnpLastRequestOfThisThread()
{
    UpnpLastRequest last;
    last.socket = t_requestSocket;
    last.head = &t_request;
    last.bytesRead = t_requestBytes;
    last.whole = t_requestWhole;
    return last;
}

int UpnpHeaderTimeoutMs() { return g_headerTimeoutMs.load(); }

void UpnpSetHeaderTimeoutMs(int milliseconds) { g_headerTimeoutMs = milliseconds; }

bool UpnpGetHeader(const std::string& name, std::string& value)
{
    const std::size_t end = t_request.find("\r\n\r\n");
    if (name.empty() || end == std::string::npos)
        return false;
    // Line 0 is the request line; header lines follow, "Name: value".
    std::size_t line = t_request.find("\r\n");
    while (line < end) {
        const std::size_t start = line + 2;
        const std::size_t next = t_request.find("\r\n", start);
        const std::size_t colon = t_request.find(':', start);
        if (colon < next && colon - start == name.size()
            && strncasecmp(t_request.data() + start, name.data(), name.size()) == 0) {
            std::size_t first = colon + 1;
            while (first < next && (t_request[first] == ' ' || t_request[first] == '\t'))
                ++first;
            std::size_t last = next;
            while (last > first && (t_request[last - 1] == ' ' || t_request[last - 1] == '\t'))
                --last;
            value = t_request.substr(first, last - first);
            return true;
        }
        line = next;
    }
    return false;
}

bool UpnpGetUserAgent(std::string& value)
{
    return UpnpGetHeader("User-Agent", value);
}
