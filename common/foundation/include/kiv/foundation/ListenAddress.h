#pragma once
// The address this machine's bus and local servers bind ("vek.listenAddress"
// under "Software\Dorvane\Kiv\Config"). Every party of a local hand-over
// reads it here, so that a sender and its receiver always meet: the RTSP
// server binds its feed receivers to it and the feed output sends to it.

#include <string>

namespace kiv::foundation {

/// The setting when it holds an IPv4 address, else "127.0.0.1". A setting
/// that is present but no IPv4 address is copied to refused (when given).
std::string listenAddress(std::wstring* refused = nullptr);

/// Where a local sender reaches a server bound to listenAddress(): that
/// address, or loopback when it is the wildcard 0.0.0.0.
std::string localServerAddress();

/// Where every satellite of this machine finds the bus directory:
/// "vekDirectory.host" when set, else where the directory binds
/// (localServerAddress()). One rule for all, so that changing
/// "vek.listenAddress" alone moves every module along.
std::wstring directoryHost();

} // namespace kiv::foundation
