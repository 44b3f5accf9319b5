/*
 * Reads the configured IPv4 listening address and directory host from the registry, and falls back
 * to loopback or to the local server's address when a setting gives nothing usable.
 */
#include "kiv/foundation/ListenAddress.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/Utf8.h"

#include <arpa/inet.h>

namespace kiv::foundation {

namespace {

constexpr const char* kLoopback = "127.0.0.1";

} // namespace

std::string listenAddress(std::wstring* refused)
{
    std::wstring value;
    if (!readRegistryString(L"Software\\Dorvane\\Kiv\\Config", L"vek.listenAddress", value) || value.empty())
        return kLoopback;
    const std::string text = wideToUtf8(value);
    in_addr parsed{};
    if (inet_pton(AF_INET, text.c_str(), &parsed) == 1)
        return text;
    // Reached only with a value that is no dotted IPv4 address; a missing or empty one leaves
    // refused untouched.
    if (refused)
        *refused = value;
    return kLoopback;
}

std::string localServerAddress()
{
    const std::string address = listenAddress();
    return address == "0.0.0.0" ? kLoopback : address;
}

std::wstring directoryHost()
{
    std::wstring host;
    if (readRegistryString(L"Software\\Dorvane\\Kiv\\Config", L"vekDirectory.host", host) && !host.empty())
        return host;
    return utf8ToWide(localServerAddress());
}

} // namespace kiv::foundation
