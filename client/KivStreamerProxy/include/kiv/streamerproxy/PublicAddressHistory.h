#pragma once
// The PC's public address and the last four seen behind the same router (by
// the router's hardware address), so that a player coming from one of them
// is known to be on the home network. Kept in the registry under
// Software\Dorvane\Kiv\Config as "net.GatewayMac" and "net.PublicIP1".."4",
// newest first, and read back when made.

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kiv::streamerproxy {

class PublicAddressHistory {
public:
    static constexpr std::size_t kMaxEntries = 4;

    /// Reads the stored history and gateway address.
    PublicAddressHistory();

    /// The public address now is ip. True when it differs from a known one
    /// (the direct ports must be mapped again).
    bool record(const std::string& ip);
    /// 127.0.0.1, the public address or one of the history.
    bool isOwnAddress(const std::string& ip);

    std::vector<std::string> history();
    std::string gatewayMac();

    /// The default gateway's address and hardware address
    /// ("aa-bb-cc-dd-ee-ff"); false when either is unknown. The routing and
    /// neighbour tables' unless replaced.
    std::function<bool(std::string& gateway, std::string& mac)> currentGateway;

private:
    std::mutex m_lock;
    std::string m_publicIp;
    std::string m_gatewayMac;
    std::vector<std::string> m_history;
};

/// The process's one.
PublicAddressHistory& publicAddressHistory();

} // namespace kiv::streamerproxy
