#pragma once
// One client connection of the RTSP server: reads the socket, cuts complete
// request texts out of its 32768-byte receive buffer, parses each and hands
// it to HandleRTSPReq. A request that fills the buffer without its blank line
// ends the session; so does the peer's close. At its end the session closes
// its socket and tells its server.

#include "kiv/platform/Socket.h"
#include "kiv/rtsp/CThread.h"

#include <atomic>
#include <cstddef>
#include <netinet/in.h>

class CRTSPReq;
class CSessionNotifier;

class CRTSPSession : public CThread {
public:
    static constexpr std::size_t kReceiveBytes = 32768;
    static constexpr int kIdChars = 50;
    static constexpr int kCookieChars = 1024;

    CRTSPSession() = default;
    ~CRTSPSession() override;

    /// Binds the session to its server, id ("%u-%u"), socket and peer; the
    /// session owns the socket from now on.
    void Init(CSessionNotifier* notifier, const char* sessionId, SOCKET socket, const sockaddr_in& peer);
    int Run() override;

    /// Handles one request on the sockets given (the main one, and where the
    /// answer goes); 0. Answers belong to the RTSP state machine.
    int HandleRTSPReq(SOCKET socket, SOCKET answerSocket, CRTSPReq* request);

    const char* sessionId() const { return m_sessionId; }
    /// The tunnel cookie of an HTTP tunnel GET (empty otherwise).
    const char* tunnelCookie() const { return m_tunnelCookie; }
    SOCKET socket() const { return m_socket; }
    void setTunnelPartner(SOCKET socket) { m_tunnelPartner = socket; }
    SOCKET tunnelPartner() const { return m_tunnelPartner; }

private:
    /// Parses and handles every complete request in the buffer; false when
    /// the buffer is full without one.
    bool takeRequests();
    /// Closes the socket and reports the end, once.
    void Close();

    CSessionNotifier* m_notifier{nullptr};
    char m_sessionId[kIdChars + 1]{};
    /// The id the server knows the session by; never changed.
    char m_serverKeyId[kIdChars + 1]{};
    char m_tunnelCookie[kCookieChars + 1]{};
    SOCKET m_socket{INVALID_SOCKET};
    std::atomic<SOCKET> m_tunnelPartner{INVALID_SOCKET};
    sockaddr_in m_peer{};
    char m_receive[kReceiveBytes]{};
    std::size_t m_used{0};
    bool m_closed{false};
};
