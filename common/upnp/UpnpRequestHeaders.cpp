// libupnp 1.8.4 gives its SOAP and web-server callbacks no access to the
// HTTP request. Its miniserver reads each request with http_RecvMessage on
// the worker thread that then dispatches it, and every read goes through
// sock_read. libKivUpnp.so links the static archive with both wrapped
// (-Wl,--wrap), so the bytes read on the thread while a message is received
// are kept for that thread until it receives the next one. Only the two
// functions' argument lists are relied upon, not libupnp's structures;
// the build pins the version for that reason.
//
// The same two wrappers bound the time a request's header may take to
// arrive: libupnp restarts its read time-out with every byte, so a peer that
// sends a byte now and then would hold a worker thread for ever, and a few
// such peers would hold them all.

#include "kiv/upnp/UpnpStack.h"

#include "UpnpResponseCork.h"
#include "UpnpSocketIo.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>

namespace {

/// The most of a request's header block that is kept.
constexpr std::size_t kMaxHeaderBytes = 16384;

thread_local std::string t_request; // header bytes of the thread's last request
thread_local bool t_receiving = false;
thread_local std::chrono::steady_clock::time_point t_headerDeadline;
std::atomic<int> g_headerTimeoutMs{5000};

bool headersComplete(const std::string& bytes)
{
    return bytes.find("\r\n\r\n") != std::string::npos;
}

} // namespace

extern "C" {

int __real_http_RecvMessage(void* info, void* parser, int method, int* timeoutSecs, int* httpErrorCode);

int __wrap_sock_read(void* info, char* buffer, std::size_t size, int* timeoutSecs)
{
    UpnpUncorkBeforeRead(info);
    int limited = timeoutSecs ? *timeoutSecs : -1;
    if (t_receiving && timeoutSecs && !headersComplete(t_request) && t_request.size() < kMaxHeaderBytes) {
        // The caller's own time-out stays as it is for its later reads and writes.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t_headerDeadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return UPNP_E_TIMEDOUT;
        const int seconds = static_cast<int>((left.count() + 999) / 1000);
        limited = limited < 0 ? seconds : std::min(limited, seconds);
    }
    const int n = UpnpSocketRead(info, buffer, size, timeoutSecs ? &limited : nullptr);
    if (t_receiving && n > 0 && !headersComplete(t_request) && t_request.size() < kMaxHeaderBytes)
        t_request.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), kMaxHeaderBytes - t_request.size()));
    return n;
}

int __wrap_http_RecvMessage(void* info, void* parser, int method, int* timeoutSecs, int* httpErrorCode)
{
    t_request.clear();
    t_receiving = true;
    t_headerDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(UpnpHeaderTimeoutMs());
    const int rc = __real_http_RecvMessage(info, parser, method, timeoutSecs, httpErrorCode);
    t_receiving = false;
    return rc;
}

} // extern "C"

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
