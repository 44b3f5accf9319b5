#pragma once
// A TCP connection to a server on 127.0.0.1 from a chosen loopback source
// address: servers that count their peers by address see another loopback
// address as another peer.

#include <cstdint>

namespace kiv {
namespace test {

/// A connected socket to 127.0.0.1:port from source; -1 on failure.
int connectFrom(uint16_t port, const char* source = "127.0.0.1");

} // namespace test
} // namespace kiv
