// A subscriber names the URLs its events go to, and the server then sends
// HTTP there by itself: without a check, a host on the network could have
// the server post to services that listen only on this machine's loopback
// or to any other host. Events go only back to the subscriber's own
// address, on any port.
//
// libupnp 1.8.4 takes a URL from every '<' of the value, whatever follows,
// skips what it cannot parse and resolves host names. So every '<' here
// starts a URL that must pass, and only a strict form does: "http://", an
// address literal (dotted IPv4, or IPv6 in brackets without a zone), an
// optional port, then '/' or the URL's end. A name, user information or
// anything else libupnp might read otherwise is refused, not guessed at.

#include "UpnpEventCallbacks.h"
#include "kiv/foundation/StringCompareNoCase.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

bool isPort(const std::string& text)
{
    return !text.empty() && text.size() <= 5
        && std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

/// The address of host[:port] as PeerRequestLimit::peerKey gives a peer's;
/// empty when authority is not that strict form.
std::string literalAddress(const std::string& authority)
{
    // inet_pton reads to a NUL: one inside must not hide what follows it.
    if (!std::all_of(authority.begin(), authority.end(), [](char c) { return std::isgraph(static_cast<unsigned char>(c)); }))
        return {};
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos)
            return {};
        const std::string host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':')
                return {};
            if (!isPort(authority.substr(close + 2)))
                return {};
        }
        in6_addr v6{};
        if (inet_pton(AF_INET6, host.c_str(), &v6) != 1)
            return {};
        if (IN6_IS_ADDR_V4MAPPED(&v6))
            return std::string(reinterpret_cast<const char*>(&v6) + 12, 4);
        return std::string(reinterpret_cast<const char*>(&v6), 16);
    }
    const std::size_t colon = authority.find(':');
    const std::string host = authority.substr(0, colon);
    if (colon != std::string::npos && !isPort(authority.substr(colon + 1)))
        return {};
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) != 1)
        return {};
    return std::string(reinterpret_cast<const char*>(&v4), 4);
}

bool reachesOnly(const std::string& url, const std::string& peer)
{
    static const char kScheme[] = "http://";
    if (!startsWithNoCase(url, kScheme))
        return false;
    const std::size_t start = sizeof kScheme - 1;
    const std::size_t end = std::min(url.find('/', start), url.size());
    const std::string address = literalAddress(url.substr(start, end - start));
    return !address.empty() && address == peer;
}

} // namespace

bool UpnpCallbacksReachOnly(const char* value, std::size_t size, const std::string& peer)
{
    if (!value)
        return true;
    const std::string text(value, size);
    for (std::size_t open = text.find('<'); open != std::string::npos; open = text.find('<', open + 1)) {
        const std::size_t close = text.find('>', open + 1);
        const std::string url = text.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
        if (!reachesOnly(url, peer))
            return false;
    }
    return true;
}
