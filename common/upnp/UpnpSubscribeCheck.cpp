// libupnp 1.8.4 accepts a new event subscription (SUBSCRIBE without a SID)
// with whatever CALLBACK URLs it names, and later sends every event there:
// a host on the network could point them at this machine's loopback
// services or at a third host. libKivUpnp.so links the static archive with
// gena_process_subscription_request wrapped (-Wl,--wrap), which genaCallback
// calls for exactly those requests, from the miniserver's workers and from
// the kept connections alike. A subscription whose callbacks do not all
// lead back to the subscriber's own address (the peer of its connection)
// is answered 412 Precondition Failed, as libupnp itself answers a missing
// or unusable CALLBACK, and never reaches libupnp; renewals, which carry a
// SID and no CALLBACK, go their own way untouched.
//
// The value checked is the one libupnp's parser made of the request, so a
// header given twice (which it joins) or folded is seen as libupnp sees it.
// Relied upon (1.8.4): the argument lists of the handler, httpmsg_find_hdr
// and error_respond; that a memptr is a pointer and a length; and that
// HDR_CALLBACK is 2.

#include "UpnpEventCallbacks.h"
#include "UpnpSocketIo.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/LogThrottle.h"
#include "kiv/foundation/PeerRequestLimit.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <string>

extern "C" {
struct UpnpHeaderValue {
    char* buf;
    std::size_t length;
};
char* httpmsg_find_hdr(void* message, int header, UpnpHeaderValue* value);
void error_respond(void* info, int code, void* message);
void __real_gena_process_subscription_request(void* info, void* request);
}

namespace {

constexpr int kHeaderCallback = 2; // HDR_CALLBACK
constexpr int kPreconditionFailed = 412;
/// The most of a refused value that the warning quotes.
constexpr std::size_t kQuoted = 200;

std::atomic<int> g_refusedSinceWarning{0};

/// The value as a log line may show it: printable, and not too long.
std::string quoted(const UpnpHeaderValue& value)
{
    std::string text(value.buf, std::min(value.length, kQuoted));
    std::replace_if(text.begin(), text.end(), [](char c) { return c < 0x20 || c == 0x7f; }, '?');
    return value.length > kQuoted ? text + "..." : text;
}

void warnRefused(const std::string& peer, const UpnpHeaderValue& value)
{
    const int refused = ++g_refusedSinceWarning;
    // A host that keeps trying must not fill the log.
    static LogThrottle throttle(60000);
    if (!throttle.due())
        return;
    g_refusedSinceWarning -= refused;
    logWarn(L"UPnP eventing: refused a subscription from %hs whose callbacks lead elsewhere: %hs "
            L"(%d refused since the last such warning; said once a minute)",
            kiv::foundation::PeerRequestLimit::peerText(peer).c_str(), quoted(value).c_str(), refused);
}

} // namespace

extern "C" void __wrap_gena_process_subscription_request(void* info, void* request)
{
    UpnpHeaderValue value{nullptr, 0};
    if (info && request && httpmsg_find_hdr(request, kHeaderCallback, &value) && value.buf) {
        const std::string peer = kiv::foundation::PeerRequestLimit::peerKey(UpnpSocketDescriptor(info));
        if (peer.empty() || !UpnpCallbacksReachOnly(value.buf, value.length, peer)) {
            warnRefused(peer, value);
            error_respond(info, kPreconditionFailed, request);
            return;
        }
    }
    __real_gena_process_subscription_request(info, request);
}
