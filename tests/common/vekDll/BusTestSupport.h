#pragma once
// Connected TCP pairs on 127.0.0.1 and helpers that run an encoder or a
// decoder of the bus over one, so that every test sees the real stream.

#include "kiv/vek/CBusSocket.h"

#include "kiv/platform/OleAuto.h"
#include "kiv/platform/HeldVariant.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

/// Two connected TCP sockets on 127.0.0.1; both closed by the destructor
/// unless taken.
class TcpPair {
public:
    TcpPair();
    ~TcpPair();
    TcpPair(const TcpPair&) = delete;
    TcpPair& operator=(const TcpPair&) = delete;

    /// Gives up ownership of the client end.
    SOCKET takeClient();
    /// Gives up ownership of the server end.
    SOCKET takeServer();
    SOCKET client() const { return m_client; }
    SOCKET server() const { return m_server; }

private:
    SOCKET m_client{INVALID_SOCKET};
    SOCKET m_server{INVALID_SOCKET};
};

/// The bytes an encoder writes (flushed); ok tells its result.
std::string encodeWith(const std::function<bool(CBusSocket&)>& encoder, bool* ok = nullptr);
/// Feeds bytes to a decoder; the peer closes after them unless keepOpen.
bool decodeWith(const std::string& bytes, const std::function<bool(CBusSocket&)>& decoder, bool keepOpen = false,
                int waitMs = CBusSocket::kWaitMs);

/// Hex bytes separated by blanks, for readable failures.
std::string hexOf(const std::string& bytes);

/// Deep equality of two VARIANTs: type, bounds of every dimension and every
/// element (strings by text, VARIANT elements recursively, others by bytes).
bool sameValue(const VARIANT& a, const VARIANT& b);

/// Sends the bytes as one datagram to port 1901 of `to` (the discovery group
/// by default) from a socket of this process bound to the address from, as a
/// directory of this user would (a network namespace's test only). The socket
/// stays open, so that the receiver finds its owner; a failed send is a test
/// failure.
void sendDiscoveryDatagram(const std::string& bytes, const char* from, const char* to = "239.255.255.251");
