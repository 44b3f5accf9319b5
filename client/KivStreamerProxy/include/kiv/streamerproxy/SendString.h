#pragma once
// Sends a zero-terminated string, terminator included, on a link socket.

class CSSLSocket;

namespace kiv::streamerproxy {

/// Writes text and its zero (a single zero for null) with the socket's
/// write; true when every byte was taken.
bool sendStringWithTerminator(CSSLSocket& socket, const char* text);

} // namespace kiv::streamerproxy
