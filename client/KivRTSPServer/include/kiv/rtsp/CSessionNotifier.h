#pragma once
// How a session reaches its server: its end, and the pairing of the two
// connections of an HTTP tunnel.

#include "kiv/platform/Socket.h"

#include <cstddef>
#include <string>

class CPacketStream;

class CSessionNotifier {
public:
    virtual ~CSessionNotifier() = default;
    /// The session with this id ("tick-key") has ended.
    virtual void SessionEnded(const char* sessionId) = 0;
    /// The key of the active tunnel GET session whose cookie equals cookie
    /// exactly and that has no partner yet, or -1.
    virtual int findSession(const char* cookie) = 0;
    /// Gives the session of key a second socket (the POST side of a tunnel):
    /// 0, or -1 when it is gone or already has its partner.
    virtual int SetTunnelPeer(SOCKET socket, int key) = 0;
    /// Hands the first body of a tunnel POST to the session of key, which
    /// handles its requests on its own thread: 0, or -1 when it is gone.
    virtual int ForwardTunnelBody(const char* body, std::size_t length, int key) = 0;
    /// Opens the file registered for HTTP under name in packets: 0, or -1
    /// when there is none (or it cannot be opened).
    virtual int GetDirectFileStream(const std::wstring& name, CPacketStream* packets)
    {
        (void)name;
        (void)packets;
        return -1;
    }
};
