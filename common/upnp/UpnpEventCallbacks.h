#pragma once
// Where a GENA subscription may have its events sent (see
// UpnpEventCallbacks.cpp); internal to libKivUpnp.so.

#include <cstddef>
#include <string>

/// True when every URL of a CALLBACK header's value (each one that starts
/// at a '<') is an http URL whose host is the literal address peer: 4 bytes
/// of IPv4 or 16 of IPv6, as PeerRequestLimit::peerKey gives it; an
/// IPv4-mapped IPv6 literal counts as its IPv4 address. A value with no URL
/// at all passes: libupnp refuses it itself.
bool UpnpCallbacksReachOnly(const char* value, std::size_t size, const std::string& peer);
