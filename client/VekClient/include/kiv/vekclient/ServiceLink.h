#pragma once
// The links of the PC's accounts to the maker's service: one thread per
// account ("listeningThread") that finds the server (dispatch proxies or the
// setting), connects in SSL with session reuse and a certificate check,
// authenticates, reads the server's packets until the link ends, tells the
// tray how it stands and waits before it connects again. Packets from the
// server are read and dispatched here (onDataReady); relayed requests and
// server-asked upload tests run on threads of their own.
//
// Secrets: passwords and their digests are never logged and are wiped from
// memory when dropped.

#include "kiv/module/CMySocket.h"
#include "kiv/module/CSSLSocket.h"
#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/PMutex.h"
#include "kiv/foundation/ProductVersionSetting.h"
#include "kiv/vekclient/RelayAllowList.h"
#include "kiv/foundation/RequestWorkers.h"

#include "kiv/platform/OleAuto.h"
#include "kiv/platform/RegistryChange.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

class VekSatellite;
typedef struct ssl_session_st SSL_SESSION;

namespace kiv::vekclient {

class IServerRequest;

/// The module's settings that the links read (loaded by the module).
struct LinkSettings {
    /// Never ask the dispatch proxies.
    bool noProxy{false};
    /// "host[:port]" of the two dispatch proxies; empty: that proxy is not asked.
    std::wstring proxyAddress;
    std::wstring proxy2Address;
    std::wstring installName{L"1.00.0600"};
    std::wstring version{kDefaultProductVersion};
    /// One link attempt for one account, then the module finishes.
    bool passwordCheckMode{false};
    /// A link silent this long is pinged, and ended when still silent after
    /// the time-out (multiples of the 50 ms receive step); a test of the
    /// silence gives shorter ones.
    static constexpr int kPingAfterMs = 20000;
    static constexpr int kPingTimeoutMs = 30000;
    int pingAfterMs{kPingAfterMs};
    int pingTimeoutMs{kPingTimeoutMs};

    /// "noproxy", "proxy" and "proxy2" under Software\Dorvane\Kiv\VekClient
    /// (no built-in host: empty until set), "Version" and "InstallName"
    /// under Software\Dorvane\Kiv.
    static LinkSettings fromRegistry();
};

/// State of one link as the receive loop sees it.
struct LinkContext {
    std::wstring login;
    /// The machine may sleep (after an idle ping).
    bool idleReleased{false};
    /// The server accepted the account on this link (status 0 or 3).
    bool authenticated{false};
    /// A relayed request was refused in plain mode (logged once).
    bool plainRefusalLogged{false};
};

class ServiceLink {
public:
    /// Registry key of the module's settings.
    static constexpr const wchar_t* kKey = L"Software\\Dorvane\\Kiv\\VekClient";
    static constexpr int kMaxSpeedTestBytes = 0x400000;

    /// satellite may be null (relayed requests then answer 3, tray calls are skipped).
    ServiceLink(VekSatellite* satellite, LinkSettings settings);
    /// Ends every link and joins the module's worker threads.
    ~ServiceLink();
    ServiceLink(const ServiceLink&) = delete;
    ServiceLink& operator=(const ServiceLink&) = delete;

    // --- accounts ------------------------------------------------------------
    /// Starts the account's link thread; false when exiting or no thread.
    bool startUserLink(const std::wstring& login, const std::wstring& password);
    /// Makes the account's link end (the RemoveUser service and standby).
    void stopUserLink(const std::wstring& login);
    /// Every link ends (module stop, or the server refused this version);
    /// false lets links start again. Links waiting to reconnect wake at once.
    void setExiting(bool value = true);
    bool isExiting() const { return exiting; }
    /// Packet 26 on every live link.
    void sendStandby();
    /// Asks the server whether login/password is valid: 0 accepted, 1
    /// refused, 2 unknown, 3 accepted while connected elsewhere, 5 DB down.
    int checkLoginPassword(const std::wstring& login, const std::wstring& password);

    // --- the link's steps ----------------------------------------------------
    /// Runs the link loop of one account (the body of "listeningThread").
    void listeningThread(std::wstring login, std::wstring password);
    /// The server address from the first, then the second dispatch proxy.
    std::wstring queryProxies(const std::wstring& login);
    std::wstring queryProxy(const std::wstring& setting, const std::wstring& login);
    /// A connected, SSL-started and certified link, or null.
    std::unique_ptr<CSSLSocket> connectToServer(const std::wstring& host, const std::wstring& login, int port);
    /// 0 when the authentication packet was sent, else 1.
    int authenticate(CMySocket& socket, const std::wstring& login, const std::wstring& password, bool full,
                     int reconnecting);
    /// The receive loop until the link ends.
    void runLink(CMySocket& socket, const std::wstring& login);
    /// Reads one packet and does what it asks; false ends the link.
    bool onDataReady(CMySocket& socket, LinkContext& link);
    /// Internet check and back-off.
    void waitBeforeReconnect(const std::wstring& login);
    /// The writes to the settings store seen so far: taken before a link
    /// reads the server setting, so that a write after the read ends the
    /// wait that follows. The first call starts watching the store.
    uint64_t settingsWritesSeen();
    /// The quiet pause of a link without a server before it reads the
    /// setting again: until the store is written after writesSeen, or,
    /// where dispatch proxies are asked (their answer is no write) or the
    /// store cannot be watched, 2 s.
    void waitForServerSetting(const std::wstring& login, uint64_t writesSeen);
    /// Steps of the back-off after the Internet check: the wait in ms for a
    /// draw r in [0, 1], with retrySeconds doubled up to the row's cap.
    int64_t nextReconnectWaitMs(const std::wstring& login, double r);

    // --- packets -------------------------------------------------------------
    bool sendPong(CMySocket& socket);
    bool sendPing(CMySocket& socket);
    bool sendErrorAnswer(CMySocket& socket, int32_t requestId, int32_t result);
    /// Packet 34 on every live link.
    void sendUploadSpeed(int32_t kbps);

    // --- requests and upload tests -------------------------------------------
    /// 0 started, -1 not created, 1 no thread (the last two answer 20).
    int startRelayedRequest(const std::wstring& login, CMySocket& socket, int32_t id, const std::wstring& destination,
                            const std::wstring& service, int32_t flags, VARIANT& inParameters, uint32_t arrivalTick);
    int startSpeedTestRequest(const std::wstring& login, CMySocket& socket, int32_t id, int32_t byteCount,
                              uint32_t arrivalTick);
    /// The client upload test (packet 45); false without live link or on a
    /// failed write; kbps the server's figure when it came within 5 s.
    bool runUploadSpeedTest(int32_t byteCount, int32_t& kbps);
    /// Packet 24 on the link of login.
    void onServerSpeed(const std::wstring& login, int32_t kbps);
    /// One 32-bit output of the module's generator.
    uint32_t draw();

    VekSatellite* satellite() const { return m_satellite; }
    /// A bus request of VekClient's satellite, asynchronous; skipped without satellite.
    void notify(const wchar_t* destination, const wchar_t* service, const VARIANT& parameters);
    /// The tray's connection status (SetKivStatus on "Any").
    void setTrayStatus(int code, const std::wstring& account);

    // --- shared state (atomic single words, last writer wins) ----------------
    std::atomic<int> loginResult{2};
    std::atomic<int> trayStatus{0};
    std::atomic<bool> reconnectNow{false};
    /// Seconds since 1970 of the last user request.
    std::atomic<int64_t> lastRequestTime{0};
    std::atomic<int32_t> speedResult{0};
    PCondMutex speedAnswered{false};

    /// Seams to the module: the versions of packet 22 (latest, minimum), those
    /// of the dispatch answers 17/18 (minimum empty for 17), and the end of a
    /// password check.
    std::function<void(const std::string& latest, const std::string& minimum)> versionsReceived;
    std::function<void(const std::string& latest, const std::string& minimum)> outdatedReceived;
    std::function<void()> passwordCheckFinished;

    // --- tables ----------------------------------------------------------------
    bool isStopped(const std::wstring& login);
    int retrySeconds(const std::wstring& login);
    void setRetrySeconds(const std::wstring& login, int seconds);
    std::size_t liveLinkCount();
    bool isDenied(const std::wstring& login);
    void setPendingPassword(const std::wstring& login, const std::wstring& password);
    /// Whether the account has a live link.
    bool hasAccountLink(const std::wstring& login);
    /// The RemoveUser service: the account is no longer denied (tray status 0
    /// when no denied account remains) and its link ends.
    void removeUser(const std::wstring& login);
    /// Replaces the allow-list of relayed requests (read from the registry at start).
    void setAllowList(const RelayAllowList& list);

private:
    struct PasswordCheck;
    /// The status of packet 7: its effects on the tables, the tray and the link.
    bool handleStatus(CMySocket& socket, LinkContext& link, int32_t status);
    bool handleRelayedRequest(CMySocket& socket, LinkContext& link, uint32_t arrival);
    bool reopenSSL(CMySocket& socket, const std::wstring& login);
    void linkAccepted(CMySocket& socket, const std::wstring& login);
    void linkEnded(CMySocket* socket, const std::wstring& login);
    /// A status settles the checks waiting on this socket or this login's own link.
    void settleChecks(CMySocket* socket, const std::wstring& login, int result);
    int pollCheck(const std::shared_ptr<PasswordCheck>& check);
    SSL_SESSION* takeSavedSession(const std::wstring& login);
    void storeSession(const std::wstring& login, SSL_SESSION* session);
    /// Runs the request on a request thread; a request that cannot start is answered as not started.
    int startRequest(CMySocket& socket, std::unique_ptr<IServerRequest> request);
    /// Sleeps up to ms, ending early when the module exits or the account's
    /// link is stopped; whether one of them happened.
    bool waitUnlessEnded(const std::wstring& login, int64_t ms);
    /// Wakes the links in waitUnlessEnded after exiting or a stop flag changed.
    void wakeWaitingLinks();

    VekSatellite* m_satellite;
    LinkSettings m_settings;

    PMutex m_accountLinksLock;
    std::map<std::wstring, CMySocket*> m_accountLinks;
    PMutex m_liveLinksLock;
    std::list<CMySocket*> m_liveLinks;
    PMutex m_deniedLock;
    std::set<std::wstring> m_deniedAccounts;
    PMutex m_sessionsLock;
    std::map<std::wstring, SSL_SESSION*> m_savedSessions;
    PMutex m_retryLock;
    std::map<std::wstring, int> m_retrySeconds;
    /// Written through setExiting only, so that waiting links are woken.
    std::atomic<bool> exiting{false};
    PMutex m_stopLock;
    std::map<std::wstring, bool> m_stopFlags;
    // Links waiting between attempts sleep on this until their time is up or
    // they must end, instead of looking at the flags every few milliseconds.
    std::mutex m_waitLock;
    std::condition_variable m_waitWake;
    /// Writes to the settings store told by m_settingsWatch; under m_waitLock.
    uint64_t m_settingsWrites{0};
    // After the wait's lock and condition, which its notices take: it ends first.
    std::once_flag m_settingsWatchStarted;
    std::unique_ptr<kiv::platform::RegistryChangeWatch> m_settingsWatch;
    PMutex m_pendingLock;
    std::map<std::wstring, std::wstring> m_pendingPasswords;
    PMutex m_checksLock;
    std::vector<std::shared_ptr<PasswordCheck>> m_checks;
    PMutex m_allowLock;
    RelayAllowList m_allowList;
    PMutex m_generatorLock;
    std::mt19937 m_generator;
    kiv::foundation::RequestWorkers m_requestWorkers;
};

} // namespace kiv::vekclient
