#pragma once
// The logged-in link to the service's stream server: which server (asked of
// the stream-proxy hosts), the login inside TLS on the link's own socket,
// the sessions registered there, port checks, the server's speed limit, and
// the keep-alive and back-off that keep the link up while streams may need
// it. One link thread at a time; every write on the socket is made under
// the send lock, only the link thread reads.

#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/PMutex.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>

namespace kiv::streamerproxy {

class StreamProxyManager;

class StreamServerLink {
public:
    static constexpr uint16_t kDefaultProxyPort = 86;
    static constexpr int32_t kMaxPacketLength = 16300;
    static constexpr int kMaxRetrySeconds = 120;
    static constexpr int kMaxJitterSeconds = 10;

    explicit StreamServerLink(StreamProxyManager& manager);
    /// Stops the link and joins its thread.
    ~StreamServerLink();
    StreamServerLink(const StreamServerLink&) = delete;
    StreamServerLink& operator=(const StreamServerLink&) = delete;

    /// Starts the link thread when none runs (or the running one was asked to
    /// stop) and waits for the server's speed limit: 0 when it came, else 21.
    int start();
    /// The same without the wait.
    void launch();
    /// Asks the link thread to end and joins it.
    void stop();
    /// Closes the link socket once per link.
    void closeLink();

    /// Sends a session to the server: true without sending while no link is
    /// up or for a "UPNPAV" id (those never go to the server); false when
    /// its packet could not be sent.
    bool registerSession(const std::wstring& sessionId);
    void unregisterSession(const std::wstring& sessionId);
    /// Records a session of user (not a "UPNPAV" one) for this and every
    /// later link. The user's other sessions are unregistered and forgotten
    /// unless one of them or the new one is protected (a label, keep, a
    /// "UPNPAV" id). True when sessionId was recorded already.
    bool registerSessionUser(const std::wstring& user, const std::wstring& sessionId, const std::wstring& label,
                             bool keep);
    /// A "UPNPAV" session, or one recorded by registerSessionUser.
    bool isValidSession(const std::wstring& sessionId);
    /// Sends every recorded session again (a new link); false at the first failure.
    bool reRegisterSessions();
    std::size_t sessionCount();
    /// Asks the server whether port is reachable from outside; the answer
    /// (or a failed send) signals portCheckAnswer.
    void sendPortCheck(uint16_t port);

    /// Finds the stream server: "noproxy" 1 takes "streamServer"; otherwise
    /// the first then the second stream-proxy host are asked, then the stored
    /// "streamServer" is kept.
    void resolveStreamServer(const std::string& user);
    /// The stream-proxy query for user's server: "host:port", or empty (no
    /// answer within the time-out, an answer of another type, a name of 512
    /// bytes or more).
    std::string askProxyForServer(const std::wstring& hostPort, const std::string& user);

    /// The back-off's next delay in seconds (0 before the first failure).
    int retryDelay() const { return m_retryDelay; }
    /// The back-off: waits retryDelay plus jitter seconds, then doubles the
    /// delay (1 after 0, at most 120).
    void waitBeforeRetry();
    /// Writes one whole packet under the send lock; false when no link is up
    /// or the send fell short.
    bool sendPacket(const void* bytes, std::size_t length) { return sendLocked(bytes, length); }

    // Tuning (the defaults are the protocol's; tests shorten them).
    std::atomic<int> keepAliveMs{60000};
    std::atomic<int> silenceLimitMs{90000};
    std::atomic<int> secondMs{1000};
    std::atomic<int> readyWaitMs{15000};
    std::atomic<int> connectTimeoutMs{3000};
    /// Whole seconds of jitter, uniform 0..10 unless replaced.
    std::function<int()> jitterSeconds;
    /// The account for the login; false when there is none. The media
    /// library's first account by login unless replaced.
    std::function<bool(std::string& login, std::string& password)> account;
    /// Player traffic for the relays through the server (type, connection
    /// id, payload); unset until those relays exist, so the data is dropped.
    std::function<void(uint32_t, uint32_t, const std::string&)> playerPacket;
    /// The server closes a player connection.
    std::function<void(uint32_t)> playerClosed;

    PCondMutex portCheckAnswer{false};
    /// A port check was sent and its answer has not come: the only time a
    /// direct port answers the server's probe.
    std::atomic<bool> portCheckPending{false};
    std::atomic<bool> httpReachable{false};
    std::atomic<bool> rtspReachable{false};
    std::atomic<bool> httpChecked{false};
    std::atomic<bool> rtspChecked{false};

private:
    void run();
    void releaseLink();
    bool receivePackets(int socket);
    bool login(int socket, const std::string& user, const std::string& password);
    bool sendLocked(const void* bytes, std::size_t length);
    bool sendSessionPacket(uint32_t type, const std::string& id);

    StreamProxyManager& m_manager;
    PMutex m_threadLock;
    std::thread m_thread;
    PMutex m_sendLock;
    int m_socket{-1};
    bool m_closed{true};
    std::atomic<int> m_retryDelay{0};
    struct SessionRecord {
        std::wstring user;
        std::wstring label;
        bool keep{false};
    };
    PMutex m_sessionsLock;
    std::map<std::wstring, SessionRecord> m_sessions;
};

/// The UTF-8 text of a session id as the server takes it.
std::string sessionIdBytes(const std::wstring& sessionId);

} // namespace kiv::streamerproxy
