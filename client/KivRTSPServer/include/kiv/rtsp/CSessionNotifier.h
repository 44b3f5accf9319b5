#pragma once
// How a session reaches its server: its end, and the pairing of the two
// connections of an HTTP tunnel.

#include "kiv/platform/Socket.h"

class CRTSPReq;

class CSessionNotifier {
public:
    virtual ~CSessionNotifier() = default;
    /// The session with this id ("tick-key") has ended.
    virtual void SessionEnded(const char* sessionId) = 0;
    /// The key of the active session whose tunnel cookie equals cookie, or -1.
    virtual int findSession(const char* cookie) = 0;
    /// Gives the session of key a second socket (the POST side of a tunnel).
    virtual void SetTunnelPeer(SOCKET socket, int key) = 0;
    /// Lets the session of key handle request.
    virtual void ForwardRequest(CRTSPReq* request, int key) = 0;
};
