#pragma once
// The text of a socket error code (the Winsock numbers, see
// kiv/platform/SocketErrors.h) for log lines.

#include <cstdint>
#include <string>

namespace kiv::streamerproxy {

/// The text for code; "Unknown Error" for a code without one.
std::wstring GetSocketErrorText(int32_t code);

} // namespace kiv::streamerproxy
