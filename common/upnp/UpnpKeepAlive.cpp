// libupnp 1.8.4's miniserver answers one request per connection and closes
// it. A player that browses a folder page by page then pays, for every page,
// a new TCP connection, the wake-up of the stack's listener and its hand-off
// to a worker, and a fresh congestion window for an answer of a few hundred
// KB. A connection is therefore kept after the answer to a SOAP control
// request that an HTTP/1.1 player sent alone and whole without asking to
// close: the answer says nothing of the connection (HTTP/1.1 keeps it by
// default), and where libupnp would close it the same worker waits for the
// next request and hands it on as the miniserver does: a request with a
// SOAPACTION header, and M-POST, to the SOAP handler; NOTIFY, SUBSCRIBE and
// UNSUBSCRIBE to eventing; GET, HEAD and POST to the web server; anything
// else gets 500. Every other answer (the web server's, eventing's, errors)
// still closes its connection.
//
// A kept connection holds a worker while it waits, so that few are kept:
// at most half of the workers at once, two per peer address, each for 5 s
// of silence; beyond those the answer says it closes, as before. A stop of
// the stack ends every wait at once.
//
// Relied upon (1.8.4): the argument lists of http_RecvMessage,
// http_SendStatusResponse, httpmsg_destroy and the three handlers; that the
// parser starts with its message (the miniserver passes one pointer as
// both); that a parser fits in kParserRoom (the miniserver's whole frame,
// which holds one beside the socket's record, is 672 bytes); and the value
// of HTTPMETHOD_UNKNOWN and of the miniserver's read time-out.

#include "UpnpKeepAlive.h"

#include "UpnpAnswerLength.h"
#include "UpnpHeadText.h"
#include "UpnpLastRequest.h"
#include "UpnpSocketIo.h"

#include "kiv/foundation/PeerRequestLimit.h"
#include "kiv/upnp/UpnpStack.h"

#include <upnp/upnp.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

extern "C" {
int http_RecvMessage(void* info, void* parser, int method, int* timeoutSecs, int* httpErrorCode);
int http_SendStatusResponse(void* info, int code, int major, int minor);
void httpmsg_destroy(void* message);
void soap_device_callback(void* parser, void* message, void* info);
void web_server_callback(void* parser, void* message, void* info);
void genaCallback(void* parser, void* message, void* info);
}

namespace {

/// Kept connections at once: half of the stack's dozen workers...
constexpr int kMostKept = 6;
/// ...and of one peer address (a player browsing asks on one).
constexpr int kMostKeptPerPeer = 2;
/// How long a kept connection may stay silent before it is closed.
constexpr int kIdleMs = 5000;

constexpr std::size_t kParserRoom = 4096;
constexpr int kMethodUnknown = 10;     // HTTPMETHOD_UNKNOWN: read a request
constexpr int kReadTimeoutSecs = 30;   // HTTP_DEFAULT_TIMEOUT, the miniserver's
constexpr int kInternalServerError = 500;

using Handler = void (*)(void*, void*, void*);

/// The connection this thread keeps: its socket, the bytes of its answer
/// still to go out (-1 once a write failed), its peer as counted.
struct Kept {
    int socket{-1};
    long long left{-1};
    std::string peer;
};
thread_local Kept t_kept;

std::mutex g_lock;
int g_kept = 0;
std::map<std::string, int> g_keptPerPeer;
bool g_stopping = false;

/// Readable while the stack stops: every waiting worker watches it.
int stopSignal()
{
    static const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd;
}

bool reserve(const std::string& peer)
{
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_stopping || g_kept >= kMostKept || g_keptPerPeer[peer] >= kMostKeptPerPeer)
        return false;
    ++g_kept;
    ++g_keptPerPeer[peer];
    return true;
}

void releaseKept()
{
    if (t_kept.socket < 0)
        return;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        --g_kept;
        if (--g_keptPerPeer[t_kept.peer] <= 0)
            g_keptPerPeer.erase(t_kept.peer);
    }
    t_kept = Kept{};
}

std::string lowered(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

/// Whether the Connection header's value names the token "close".
bool asksToClose(const std::string& value)
{
    const std::string tokens = lowered(value);
    std::size_t start = 0;
    while (start <= tokens.size()) {
        std::size_t end = tokens.find(',', start);
        if (end == std::string::npos)
            end = tokens.size();
        std::size_t first = start, last = end;
        while (first < last && (tokens[first] == ' ' || tokens[first] == '\t'))
            ++first;
        while (last > first && (tokens[last - 1] == ' ' || tokens[last - 1] == '\t'))
            --last;
        if (tokens.compare(first, last - first, "close") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

/// A SOAP control request of HTTP/1.1 that does not ask to close, with a
/// body of the length it gives, and nothing read beyond it: a request the
/// player sent behind it is not lost in libupnp's buffer.
bool requestMayKeep(const std::string& head, long long bytesRead)
{
    const std::size_t lineEnd = head.find("\r\n");
    const std::size_t headEnd = head.find("\r\n\r\n");
    static const std::string kVersion = " HTTP/1.1";
    if (lineEnd == std::string::npos || headEnd == std::string::npos || lineEnd < kVersion.size()
        || head.compare(lineEnd - kVersion.size(), kVersion.size(), kVersion) != 0)
        return false;
    std::string value;
    if (!UpnpGetHeader("SOAPACTION", value) || UpnpGetHeader("Transfer-Encoding", value))
        return false;
    if (UpnpGetHeader("Connection", value) && asksToClose(value))
        return false;
    if (!UpnpGetHeader("Content-Length", value) || value.empty() || value.size() > 12
        || !std::all_of(value.begin(), value.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return false;
    return bytesRead == static_cast<long long>(headEnd + 4) + std::stoll(value);
}

/// Waits for the next request on socket: true once its first byte is there,
/// false when the peer closes, stays silent too long, or the stack stops.
bool nextRequestComes(int socket)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kIdleMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        pollfd waits[2] = {{socket, POLLIN, 0}, {stopSignal(), POLLIN, 0}};
        const int ready = ::poll(waits, stopSignal() >= 0 ? 2 : 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || (waits[1].revents & POLLIN) || !(waits[0].revents & POLLIN))
            return false;
        char first;
        return ::recv(socket, &first, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
    }
}

/// Where the miniserver sends a request of this head.
Handler handlerFor(const std::string& head)
{
    std::string value;
    if (UpnpGetHeader("SOAPACTION", value))
        return soap_device_callback;
    const std::string method = head.substr(0, head.find(' '));
    if (method == "M-POST")
        return soap_device_callback;
    if (method == "NOTIFY" || method == "SUBSCRIBE" || method == "UNSUBSCRIBE")
        return genaCallback;
    if ((method == "GET" || method == "HEAD" || method == "POST") && UpnpIsWebserverEnabled())
        return web_server_callback;
    return nullptr;
}

/// Reads one request from info's connection and answers it.
void serveOne(void* info)
{
    alignas(std::max_align_t) unsigned char parser[kParserRoom];
    std::memset(parser, 0, sizeof parser);
    int timeoutSecs = kReadTimeoutSecs;
    int code = 0;
    if (http_RecvMessage(info, parser, kMethodUnknown, &timeoutSecs, &code) == 0) {
        code = 0;
        const UpnpLastRequest last = UpnpLastRequestOfThisThread();
        if (const Handler handler = last.head ? handlerFor(*last.head) : nullptr)
            handler(parser, parser, info);
        else
            code = kInternalServerError;
    }
    if (code > 0)
        http_SendStatusResponse(info, code, 1, 1);
    httpmsg_destroy(parser);
}

} // namespace

bool UpnpKeepAliveGrant(int socket, const char* head, std::size_t size)
{
    releaseKept(); // an earlier answer of this thread that never reached its close
    const UpnpLastRequest last = UpnpLastRequestOfThisThread();
    if (socket < 0 || last.socket != socket || !last.whole || !last.head || !head)
        return false;
    if (!UpnpHeadStartsWith(head, head + size, "http/1.1 ") || !requestMayKeep(*last.head, last.bytesRead))
        return false;
    const long long length = UpnpAnswerLength(head, size);
    if (length < 0)
        return false;
    std::string peer = kiv::foundation::PeerRequestLimit::peerKey(socket);
    if (peer.empty() || !reserve(peer))
        return false;
    t_kept.socket = socket;
    t_kept.left = length;
    t_kept.peer = std::move(peer);
    return true;
}

void UpnpKeepAliveWritten(int socket, long long written)
{
    if (socket < 0 || socket != t_kept.socket || t_kept.left < 0)
        return;
    t_kept.left = written < 0 ? -1 : t_kept.left - written;
}

void UpnpKeepAliveServe(void* info)
{
    const int socket = UpnpSocketDescriptor(info);
    if (socket < 0 || socket != t_kept.socket)
        return;
    while (t_kept.socket == socket) {
        // Only an answer that went out whole, to the byte, leaves the
        // connection where the next request starts.
        const bool next = t_kept.left == 0 && nextRequestComes(socket);
        releaseKept();
        if (!next)
            return;
        serveOne(info); // its answer may keep the connection again
    }
}

void UpnpKeepAliveStop()
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_stopping = true;
    if (stopSignal() >= 0) {
        const uint64_t one = 1;
        (void)!::write(stopSignal(), &one, sizeof one);
    }
}

void UpnpKeepAliveResume()
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_stopping = false;
    uint64_t count = 0;
    if (stopSignal() >= 0)
        (void)!::read(stopSignal(), &count, sizeof count);
}
