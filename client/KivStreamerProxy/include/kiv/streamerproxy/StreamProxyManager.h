#pragma once
// The process-wide stream proxy manager: the configuration that start-up
// hands it from the registry (stream server, stream proxies, upload speed,
// direct-stream ports), the wait for the RTSP server, the event the services
// wait on, and the opening exchange of the stream-server link. The relays,
// link thread and direct set-up build on this.

#include "kiv/streamerproxy/StopFlag.h"
#include "kiv/streamerproxy/Timer.h"

#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/PMutex.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

struct sockaddr_in;

namespace kiv::power {
class PowerManagement;
}

namespace kiv::streamerproxy {

class CVekCtl;
class StreamServerLink;
class StreamProxy;
class StreamConnection;
struct StreamRouteRequest;

class StreamProxyManager {
public:
    static constexpr uint16_t kDefaultServerPort = 82;
    static constexpr uint16_t kDefaultProxyPort = 86;
    static constexpr uint16_t kDefaultMmsPort = 80;
    static constexpr uint16_t kDefaultRtspPort = 554;
    static constexpr uint16_t kDefaultUdpPort = 13398;
    static constexpr int32_t kDefaultSpeedKbps = 128;
    /// The longest wait for the RTSP server, and the step between questions.
    static constexpr int kRtspWaitMs = 10000;
    static constexpr int kRtspPollMs = 250;
    std::atomic<int> rtspWaitMs{kRtspWaitMs};
    /// The longest wait of a route check for the link or the direct set-up.
    static constexpr int kRouteWaitMs = 15000;
    std::atomic<int> routeWaitMs{kRouteWaitMs};
    /// How long a started stream is reused by a new fetch of the same
    /// player, in seconds, for the players without a window of their own; a
    /// test of the reuse in real time sets a shorter one.
    static constexpr int kReuseSeconds = 45;
    std::atomic<int> reuseSeconds{kReuseSeconds};

    /// The process's manager, made on first use with satellite (later calls
    /// keep the first one's); made exactly once under concurrent calls.
    static StreamProxyManager* getInstance(CVekCtl* satellite = nullptr);
    /// Stops, deletes and forgets the process's manager; nothing when none.
    static void destroyInstance();

    /// Reads the settings into the manager after the RTSP server is ready
    /// (or rtspWaitMs has passed) and signals initialised. Returns early, leaving
    /// the manager unconfigured, once shuttingDown is set.
    void Init(const std::atomic<bool>& shuttingDown);

    /// "host:port" to "streamServer"; port 82 when missing or 0.
    void setStreamServer(const std::wstring& address);
    void setStreamProxy(const std::wstring& address);
    void setStreamProxy2(const std::wstring& address);
    /// Absolute: kbps; relative: kbps plus the running relays' bit rates.
    /// Stored and written to "MeasuredSpeed".
    void setUploadSpeed(int32_t kbps, bool absolute);

    /// The opening exchange of the stream-server link on the connected
    /// descriptor (not taken): byte 255, an SSL handshake checked against
    /// the CA and the stream server's name, login and password inside SSL,
    /// SSL closed, then u32 60 in plain text. False, with nothing secret
    /// sent, when the certificate is not the stream server's.
    bool login(int descriptor, const std::string& user, const std::string& password);

    /// Runs RouteStream on request on a thread of its own; the caller joins
    /// it before it reads the request.
    std::thread StartRouteStream(StreamRouteRequest& request);
    /// Starts the stream-server link when none runs (through startServerLink)
    /// and waits up to 15 s for it; 0 when connected, else 21.
    int ensureServerConnection();
    /// Redoes the direct set-up when it is marked changed or none ran (through
    /// startDirectSetup, which the direct-stream listener installs); nothing,
    /// and nothing counted as run, while no listener is installed.
    void restartDirectSetup();
    /// Unless serverOnly, restarts the direct set-up (0 at once when
    /// stopAfterDirect); then ensureServerConnection's code.
    int checkConnections(bool stopAfterDirect, bool serverOnly);
    /// Whether players outside reach the direct ports; asked once per port
    /// (through portReachable) and then cached. The RTSP answer is the HTTP
    /// one when both ports are equal.
    bool isHttpPortReachable();
    bool isRtspPortReachable();
    /// Forgets the cached reachability answers (the ports or address changed).
    void forgetReachability();

    /// Installs (or, empty, removes) what redoes the direct set-up, under
    /// the lock that restartDirectSetup reads it with.
    void setDirectSetup(std::function<void()> start);
    /// What redoes the direct set-up and what asks whether a port is
    /// reachable from outside; unset until they exist, so that the direct
    /// set-up never counts as done and no port as reachable.
    std::function<void()> startDirectSetup;
    std::function<bool(uint16_t)> portReachable;
    /// Takes a player's connection accepted on a direct port (socket, peer,
    /// local port); false when no relay could be made for it. The start-up
    /// sets it to the direct relay; while unset the listener closes the
    /// connection.
    std::function<bool(int, const sockaddr_in&, uint16_t)> directConnection;

    /// True when the direct set-up finished within ms and did not fail.
    bool waitDirectReady(int ms);
    /// Stores the public address; a change of a known one redoes the direct set-up.
    void setPublicAddress(const std::wstring& address);
    std::wstring publicAddress() const;
    /// 127.0.0.1, the public address, or one seen before behind this router.
    bool isOwnAddress(const std::wstring& address);
    /// Where players reach the stream server, as its link announced it.
    void setServerAddress(const std::wstring& address, uint16_t mmsPort, uint16_t rtspPort);
    std::wstring serverAddress() const;

    /// What starts the stream-server link; unset until the link exists, so
    /// that server routes fail with 21 at once.
    std::function<void()> startServerLink;
    /// Signalled by the link once logged in, and by the direct set-up when done.
    PCondMutex serverConnected{false};
    PCondMutex directReady{false};
    std::atomic<bool> directFailed{false};
    std::atomic<uint16_t> serverMmsPort{0};
    std::atomic<uint16_t> serverRtspPort{0};

    // What start-up and the services read.
    PCondMutex initialised{false};
    std::atomic<uint16_t> mmsPort{kDefaultMmsPort};
    std::atomic<uint16_t> rtspPort{kDefaultRtspPort};
    std::atomic<uint16_t> udpPort{kDefaultUdpPort};
    std::atomic<uint16_t> localRtspServerPort{kDefaultRtspPort};
    std::atomic<bool> stop{false};
    std::atomic<bool> directSetupChanged{false};
    std::atomic<bool> serverConnectionChanged{false};
    CVekCtl* satellite() const { return m_satellite; }

    std::wstring streamServerHost() const;
    uint16_t streamServerPort() const;
    std::wstring streamProxy() const;
    std::wstring streamProxy2() const;
    int32_t uploadSpeed() const { return m_uploadSpeed; }
    std::string accountUser() const;

    // Admission and routing (StreamAdmission.cpp).
    /// The bit rate a new stream may have: unless it stays on the local
    /// network, at most the upload speed left for user minus usedKbps and,
    /// through the stream server, at most its announced maximum; then at
    /// most "kiv.streaming.localnetworkspeed" when that is set.
    int32_t GetAllowedBitrate(int32_t requestedKbps, bool lan, bool direct, const std::wstring& user,
                              int32_t usedKbps);
    /// Upload speed in kbps left for a stream of user (empty: of nobody in
    /// particular) beside the connections that send outside now; at least 10.
    int32_t GetAvailableSpeed(const std::wstring& user);
    /// Admission of a guest's stream while others run: 0, 503 (bandwidth)
    /// or 504 (idle processor time). An empty sharingUser is the owner: 0.
    /// A guest with another live connection of the session streams already;
    /// asking, the connection that asks (listed already), does not count.
    int CheckStreaming(const std::wstring& sessionKey, const std::wstring& sharingUser, bool audio,
                       int32_t bitrateKbps, const StreamConnection* asking = nullptr);
    /// The session table of the stream-server link: true when sessionId was
    /// registered already; older unprotected sessions of user go.
    bool RegisterSessionUser(const std::wstring& user, const std::wstring& sessionId, const std::wstring& label,
                             bool keep);
    bool IsValidSession(const std::wstring& sessionId);
    /// The connections that start or relay a stream now, oldest first.
    /// Registering removes the entries of the same session, medium and an
    /// equal profile first, so that the list keeps the newest of each.
    void RegisterConnection(const std::shared_ptr<StreamConnection>& connection);
    void UnregisterConnection(const StreamConnection& connection);
    bool isConnectionListed(const StreamConnection& connection);
    std::vector<std::shared_ptr<StreamConnection>> connections();
    /// The list and its lock for scans that must hold it (the caller locks).
    PMutex& connectionsLock() { return m_connectionsLock; }
    const std::vector<std::shared_ptr<StreamConnection>>& connectionsLocked() const { return m_connections; }
    void registerConnectionLocked(const std::shared_ptr<StreamConnection>& connection);
    /// Lists a relay (kept until the manager goes).
    void addStreamProxy(const std::shared_ptr<StreamProxy>& relay);
    /// The newest relay of a session; null when none.
    std::shared_ptr<StreamProxy> findStreamProxy(const std::wstring& sessionKey);
    /// The stream id of a stream URL ("scheme://host/KEY/PROFILE/COMPONENT/..."):
    /// 0 with the highest id among the running relays of that session and
    /// component, else 404.
    int FindStreamId(const std::wstring& url, int32_t& streamId);
    /// The first and the last-but-one port of the encoder UDP ranges.
    static constexpr uint16_t kFirstUdpPort = 10000;
    static constexpr uint16_t kUdpPortWrap = 65530;
    /// Four UDP sockets bound to four consecutive ports from a rotating
    /// counter (back to 10000 once a range reaches 65530), for one RTSP
    /// relay; a range with a port in use (or not allowed) is skipped. False,
    /// with no socket left open, on another bind error or when no range of
    /// one whole turn can be bound.
    bool openEncoderUdpSockets(uint16_t& firstPort, int sockets[4]);
    /// Where the next range starts (for tests).
    void setNextUdpPort(uint16_t port);
    /// Relays whose stream runs.
    int runningStreams();
    /// The kbps limit the stream server announced; 0 until it announces one.
    std::atomic<uint32_t> maxServerSpeed{0};
    /// The machine's CPU load in per cent; the process-wide counters unless replaced.
    std::function<int()> cpuLoad;

    /// How Init asks the RTSP server; the bus clients unless replaced.
    std::function<bool()> rtspReady;
    std::function<int(uint16_t&)> rtspPortQuery;

    // Stream accounting: streams running per road, the idle timer that
    // closes the link 30 minutes after the last server stream, and standby
    // held off while any runs. The direct ports have no idle end: a
    // renderer plays the URL it saved long after, straight on the port,
    // and nothing could open a closed port for that connection.
    static constexpr int kIdleMs = 1800000;
    /// The link's idle time (shorter only in tests).
    std::atomic<int> idleMs{kIdleMs};
    void streamStarted(bool direct);
    void streamStopped(bool direct);
    int directStreams();
    int serverStreams();
    bool serverIdleArmed() { return m_serverIdleTimer.armed(); }
    void cancelServerIdle() { m_serverIdleTimer.cancel(); }
    /// The idle timer's end: stop the link and close it.
    void onServerIdle();
    /// The power callbacks: a suspend stops everything (once until the next
    /// resume); a resume lets the next request open the link and ports again.
    void onSuspend();
    void onResume();
    /// Replaces the power object (the machine's one unless replaced).
    void setPower(std::shared_ptr<kiv::power::PowerManagement> power);
    /// What a suspend and a resume do to the router's wake-up mapping; unset
    /// until the router mapping exists.
    std::function<void()> mapWakeOnLan;
    std::function<void()> unmapWakeOnLan;
    /// Requests to end the link thread, the direct thread, everything.
    std::atomic<bool> stopLink{false};
    /// The direct thread sleeps on these two (waitHandle) beside its ports.
    StopFlag stopDirect;
    StopFlag stopAll;
    /// How long a suspend waits for the relays to notice (ms).
    std::atomic<int> suspendPauseMs{1000};

    // Relays by connection id: the ids the stream server's packets carry and
    // the direct relays' own ids are counted apart, so each road has its own
    // key space (the relay's isDirectStream tells which). A relay acquired
    // here stays alive while its holder keeps the pointer, even once it is
    // taken out of the registry.
    void addProxy(uint32_t connectionId, const std::shared_ptr<StreamProxy>& relay);
    std::shared_ptr<StreamProxy> acquireProxy(uint32_t connectionId, bool direct);
    /// Whether match holds for one of the relays of the registry (the live
    /// connections), each looked at under the registry's lock without a
    /// reference of its own: a relay that asks about the others from its
    /// own thread must never hold the last reference to itself, whose
    /// release there would end it under its own feet.
    bool anyRelay(const std::function<bool(StreamProxy&)>& match);
    /// Takes a relay out of the registry; false when it was not there.
    bool removeServerProxy(const std::shared_ptr<StreamProxy>& relay);
    /// Takes out the relays of the stream server (serverProxies) and/or the
    /// direct ones; with everything stopping, the statistics are forgotten too.
    void cleanUpProxies(bool serverProxies, bool directProxies);
    /// Relays in the registry.
    std::size_t proxyCount();
    /// Emptied by cleanUpProxies once everything stops (the statistics owner installs it).
    std::function<void()> clearStatistics;

    /// The stream-server link (made with the manager).
    StreamServerLink& link() { return *m_link; }

private:
    explicit StreamProxyManager(CVekCtl* satellite);
    ~StreamProxyManager();

    // First, so that it goes last.
    Timer<StreamProxyManager> m_serverIdleTimer;

    CVekCtl* m_satellite;
    mutable PMutex m_lock;
    std::wstring m_serverHost;
    uint16_t m_serverPort{kDefaultServerPort};
    std::wstring m_streamProxy;
    std::wstring m_streamProxy2;
    std::atomic<int32_t> m_uploadSpeed{0};
    std::string m_accountUser;
    std::wstring m_publicAddress;
    std::wstring m_serverAddress;
    std::atomic<bool> m_directSetupRan{false};
    int m_httpReachable{-1}; ///< -1 not tested yet
    int m_rtspReachable{-1};
    PMutex m_udpLock;
    uint16_t m_nextUdpPort{kFirstUdpPort};
    PMutex m_relayLock;
    std::vector<std::shared_ptr<StreamProxy>> m_relays;
    PMutex m_idLock;
    std::map<uint64_t, std::shared_ptr<StreamProxy>> m_proxiesById;
    PMutex m_countLock;
    int m_directStreams{0};
    int m_serverStreams{0};
    std::shared_ptr<kiv::power::PowerManagement> m_power;
    std::atomic<bool> m_suspended{false};
    std::unique_ptr<StreamServerLink> m_link;
    PMutex m_connectionsLock;
    std::vector<std::shared_ptr<StreamConnection>> m_connections;
};

/// The key of the stream proxy's settings.
extern const wchar_t* const kVekClientKey;
/// "host:port" of a built-in address; empty while the deployment sets no
/// host, so that no reader of the value takes ":port" for an address.
std::wstring defaultAddress(const std::wstring& host, uint16_t port);
/// A DWORD setting, or fallback when it is missing, 0, of another type or
/// above maximum (the last two with a WARN).
uint32_t readDwordSetting(const wchar_t* name, uint32_t fallback, uint32_t maximum);

} // namespace kiv::streamerproxy
