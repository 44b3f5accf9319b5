#include "kiv/streamerproxy/PublicAddressHistory.h"

#include "kiv/streamerproxy/RouterPortMapping.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Text.h"

#include <algorithm>

namespace kiv::streamerproxy {

namespace {

const wchar_t kConfigKey[] = L"SOFTWARE\\Dorvane\\Kiv\\Config";

std::wstring historyName(std::size_t index) { return L"net.PublicIP" + std::to_wstring(index + 1); }

} // namespace

PublicAddressHistory::PublicAddressHistory()
{
    currentGateway = [](std::string& gateway, std::string& mac) {
        gateway = defaultGatewayAddress();
        mac = gateway.empty() ? std::string() : macForAddress(gateway);
        return !mac.empty();
    };
    std::wstring value;
    if (registryGetString(kConfigKey, L"net.GatewayMac", value))
        m_gatewayMac = kiv::platform::wideToUtf8(value);
    for (std::size_t i = 0; i < kMaxEntries; ++i) {
        value.clear();
        if (registryGetString(kConfigKey, historyName(i), value) && !value.empty())
            m_history.push_back(kiv::platform::wideToUtf8(value));
    }
}

bool PublicAddressHistory::record(const std::string& ip)
{
    std::lock_guard<std::mutex> hold(m_lock);
    const bool changed = !m_publicIp.empty() && ip != m_publicIp;
    m_publicIp = ip;
    std::string gateway, mac;
    if (!currentGateway || !currentGateway(gateway, mac) || mac.empty())
        return changed;
    if (mac == m_gatewayMac) {
        logDebug(L"Gateway IP: %s, same MAC Address: %s", gateway.c_str(), mac.c_str());
    } else {
        // Another router: the addresses seen behind the old one are not ours.
        logDebug(L"Gateway IP: %s, new MAC Address: %s", gateway.c_str(), mac.c_str());
        m_history.clear();
    }
    m_gatewayMac = mac;
    m_history.erase(std::remove(m_history.begin(), m_history.end(), ip), m_history.end());
    m_history.insert(m_history.begin(), ip);
    if (m_history.size() > kMaxEntries)
        m_history.resize(kMaxEntries);
    writeRegistryString(kConfigKey, L"net.GatewayMac", kiv::platform::utf8ToWide(m_gatewayMac));
    // Slots past the history are emptied, so that a restart does not bring
    // back addresses of the router before.
    for (std::size_t i = 0; i < kMaxEntries; ++i)
        writeRegistryString(kConfigKey, historyName(i),
                            i < m_history.size() ? kiv::platform::utf8ToWide(m_history[i]) : std::wstring());
    return changed;
}

bool PublicAddressHistory::isOwnAddress(const std::string& ip)
{
    std::lock_guard<std::mutex> hold(m_lock);
    return ip == "127.0.0.1" || (!m_publicIp.empty() && ip == m_publicIp) ||
           std::find(m_history.begin(), m_history.end(), ip) != m_history.end();
}

std::vector<std::string> PublicAddressHistory::history()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_history;
}

std::string PublicAddressHistory::gatewayMac()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_gatewayMac;
}

PublicAddressHistory& publicAddressHistory()
{
    static PublicAddressHistory history;
    return history;
}

} // namespace kiv::streamerproxy
