// The stream-server link against the stand-ins on 127.0.0.1. The TLS tests
// need the test CA and the stand-in's certificate: stream_server_link.sh
// makes them and runs the StreamServerLinkTls tests.

#include "kiv/streamerproxy/AccountPasswords.h"
#include "kiv/streamerproxy/ProfileInfo.h"
#include "kiv/streamerproxy/ServerStreamProxy.h"
#include "kiv/streamerproxy/StreamProxyManager.h"
#include "kiv/streamerproxy/StreamProxyStartup.h"
#include "kiv/streamerproxy/StreamServerLink.h"

#include "LogCapture.h"
#include "StreamServerStandIn.h"
#include "TempRoot.h"

#include "kiv/foundation/CRegistry.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

using namespace kiv::streamerproxy;
using standin::Clock;
using standin::ProxyHost;
using standin::StreamServer;

namespace {

constexpr char kSecret[] = "pa55-Secret-word";

// Cuts to whole milliseconds, so 399.9 ms counts as 399 and would fail a check for at least 400.
// The result is negative when to lies before from.
long long msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

template <typename Predicate>
bool waitUntil(Predicate done, int ms = 10000)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Asked once more after the deadline, so a condition that came true during the last sleep
    // still counts.
    return done();
}

// Joins the values as four bytes each in the host's byte order, with nothing between them:
// u32s({61, 900}) is 8 bytes, a packet type followed by its one field.
std::string u32s(std::initializer_list<uint32_t> values)
{
    std::string out;
    for (uint32_t value : values)
        standin::putU32(out, value);
    return out;
}

/// A relay through the link whose stream start is the engine's port on
/// 127.0.0.1, after a pause in which later packets of the player arrive.
class LinkRelay : public ServerStreamProxy {
public:
    LinkRelay(uint32_t id, StreamProxyManager* manager, uint16_t port) : ServerStreamProxy(id, manager), m_port(port)
    {
        m_statsSink = nullptr;
    }
    // Joins while the object is still a LinkRelay. Once this destructor has ended, virtual calls
    // no longer reach the LaunchStream override and m_port is gone.
    ~LinkRelay() override { JoinThreads(); }
    /// Encoder channel index's UDP socket (the relay's end, connected to the encoder).
    void setEncoderUdp(int index, int socket) { m_encoderUdpSockets[index] = socket; }
    // Launches nothing: it only points the relay at m_port on the loopback address, where the test
    // has its own listener.
    int LaunchStream() override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        m_encoderHost = "127.0.0.1";
        m_encoderPort = m_port;
        m_streamId = 7;
        m_fromDisk = true; // no streaming service to tell
        m_started = true;
        return 0;
    }

private:
    uint16_t m_port;
};

/// An engine on 127.0.0.1 that takes one connection, reads until it has two
/// request heads (or 10 s pass), answers and closes.
class TwoRequestEngine {
public:
    explicit TwoRequestEngine(std::string answer) : m_answer(std::move(answer))
    {
        // port is 0 here, so the kernel picks a free one and listenLoopback writes it back. The
        // listener is open before the thread starts, so a relay may connect as soon as the
        // constructor returns.
        m_listener = standin::listenLoopback(port);
        // Started in the constructor's body, when every member exists, including m_lock and
        // m_received, which are declared after m_thread.
        m_thread = std::thread([this] {
            // When no relay connects, the thread ends after 20 s and received() stays empty, so a
            // failed test still gets through the join in the destructor.
            const int s = standin::acceptWithin(m_listener, 20000);
            if (s < 0)
                return;
            std::string got;
            char chunk[4096];
            const auto end = Clock::now() + std::chrono::seconds(10);
            // The second search starts behind the first blank line, so one head isn't counted
            // twice: in "A\r\n\r\nB\r\n\r\n" the first match is at 1, the search goes on from 5
            // and finds the second at 6.
            auto heads = [&got] {
                const std::size_t first = got.find("\r\n\r\n");
                return first != std::string::npos && got.find("\r\n\r\n", first + 4) != std::string::npos;
            };
            while (!heads() && Clock::now() < end) {
                // Waits in steps of 50 ms so that the 10 s limit is checked even when nothing
                // arrives.
                pollfd wanted{s, POLLIN, 0};
                if (::poll(&wanted, 1, 50) != 1)
                    continue;
                const ssize_t n = ::recv(s, chunk, sizeof chunk, 0);
                if (n <= 0)
                    break;
                got.append(chunk, static_cast<std::size_t>(n));
            }
            {
                // Stored before the answer goes out: a test that has seen the answer come through
                // the relay can then read the requests without waiting.
                std::lock_guard<std::mutex> lock(m_lock);
                m_received = got;
            }
            standin::sendBytes(s, m_answer);
            ::close(s);
        });
    }
    // There is no stop flag, so the join waits for the thread's own limits: 20 s for a connection,
    // then 10 s for the requests.
    ~TwoRequestEngine()
    {
        m_thread.join();
        ::close(m_listener);
    }
    std::string received()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_received;
    }

    uint16_t port{0};

private:
    std::string m_answer;
    int m_listener{-1};
    std::thread m_thread;
    std::mutex m_lock;
    std::string m_received;
};

// Gives each test the manager singleton and its link with a fixed account. The link belongs to the
// manager, so neither pointer may be used after TearDown. TearDown also runs when a derived SetUp
// skipped before it created the manager, so destroyInstance has to cope with that.
class LinkFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager = StreamProxyManager::getInstance(nullptr);
        link = &manager->link();
        link->account = [](std::string& login, std::string& password) {
            login = "ann";
            password = kSecret;
            return true;
        };
        link->connectTimeoutMs = 1000;
    }
    void TearDown() override { StreamProxyManager::destroyInstance(); }

    StreamProxyManager* manager{nullptr};
    StreamServerLink* link{nullptr};
};

class StreamServerLinkTls : public LinkFixture {
protected:
    void SetUp() override
    {
        const char* ca = std::getenv("KIV_LINK_CA");
        // getenv gives null for an unset variable, and a std::string must not be built from null,
        // hence the empty string in its place.
        certificate = std::getenv("KIV_LINK_CERT") ? std::getenv("KIV_LINK_CERT") : "";
        key = std::getenv("KIV_LINK_KEY") ? std::getenv("KIV_LINK_KEY") : "";
        // The skip returns from SetUp at once, so neither the registry nor the TLS setup below is
        // touched, and the test's body does not run.
        if (!ca || certificate.empty() || key.empty())
            GTEST_SKIP() << "run by stream_server_link.sh";
        // The install directory and the CA file under its bin have to be in place before
        // initializeStreamProxySSL runs. The path is widened char by char, which is right for
        // ASCII paths only.
        writeRegistryString(L"Software\\Dorvane\\Kiv", L"InstallDir", std::wstring(root.path().begin(), root.path().end()));
        std::filesystem::create_directories(root.path() + "/bin");
        std::filesystem::copy_file(ca, root.path() + "/bin/kivcacert.pem",
                                   std::filesystem::copy_options::overwrite_existing);
        // A failed ASSERT in SetUp leaves it and keeps the test's body from running, so no test
        // goes on without the TLS setup.
        ASSERT_EQ(initializeStreamProxySSL(), 0);
        LinkFixture::SetUp();
        writeRegistryDWORD(kVekClientKey, L"noproxy", 1);
    }
    // Writes the address to the streamServer value, the same one the proxy query test reads back.
    // It has to be there before start() or launch().
    void serveAt(uint16_t port)
    {
        const std::string address = "127.0.0.1:" + std::to_string(port);
        writeRegistryString(kVekClientKey, L"streamServer", std::wstring(address.begin(), address.end()));
    }

    TempRoot root;
    std::string certificate, key;
};

} // namespace

TEST(StreamServerBackOff, DelaysDoubleFromOneUpToTwoMinutesAndJitterStaysInItsRange)
{
    StreamProxyManager* manager = StreamProxyManager::getInstance(nullptr);
    StreamServerLink& link = manager->link();
    // secondMs is the length of one back-off second. With 0 the ten waits take no time, while
    // retryDelay() still tells the delay in seconds.
    link.secondMs = 0;
    link.jitterSeconds = [] { return 0; };
    std::vector<int> delays;
    for (int i = 0; i < 10; ++i) {
        link.waitBeforeRetry();
        delays.push_back(link.retryDelay());
    }
    // After 64 the doubling would give 128, which the limit cuts to 120, and there it stays.
    EXPECT_EQ(delays, (std::vector<int>{1, 2, 4, 8, 16, 32, 64, 120, 120, 120}));
    // The jitter draws whole seconds 0..10 (no overflow of a scaled rand()).
    StreamServerLink fresh(*manager);
    // Both start outside 0..10, so the first draw replaces them and a generator stuck on one value
    // can't pass.
    int low = 99, high = -1;
    // With 11 equally likely values, the chance that 2000 draws miss 0 or 10 is vanishingly small,
    // so the exact bounds below can be demanded.
    for (int i = 0; i < 2000; ++i) {
        const int jitter = fresh.jitterSeconds();
        low = std::min(low, jitter);
        high = std::max(high, jitter);
    }
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 10);
    StreamProxyManager::destroyInstance();
}

// The accounts come in the order of their logins, not in the order of the set calls: bob is
// returned although zoe was set first. The empty login is passed over, and with no account at all
// first() returns false.
TEST(StreamServerAccounts, TheFirstNonEmptyLoginIsTaken)
{
    AccountPasswords accounts;
    std::wstring login, password;
    EXPECT_FALSE(accounts.first(login, password));
    accounts.set(L"", L"x");
    accounts.set(L"zoe", L"z");
    accounts.set(L"bob", L"b");
    ASSERT_TRUE(accounts.first(login, password));
    EXPECT_EQ(login, L"bob");
    EXPECT_EQ(password, L"b");
}

TEST_F(LinkFixture, AUsersNewSessionReplacesItsUnprotectedOnesOnly)
{
    // The result tells whether the id was known before, so false is the normal answer for a new
    // session and not a failure.
    EXPECT_FALSE(link->registerSessionUser(L"ann", L"A2", L"label", false)); // protected by its label
    EXPECT_FALSE(link->registerSessionUser(L"ann", L"A3", L"", true));       // protected by its keep flag
    EXPECT_FALSE(link->registerSessionUser(L"ann", L"A1", L"", false));
    EXPECT_FALSE(link->registerSessionUser(L"bob", L"B1", L"", false));
    EXPECT_TRUE(link->isValidSession(L"A2") && link->isValidSession(L"A3"));
    EXPECT_FALSE(link->registerSessionUser(L"ann", L"UPNPAVX", L"", false)); // replaces nothing, not kept
    EXPECT_TRUE(link->isValidSession(L"A1"));
    // This id counts as valid although it was not kept. The four sessions counted next are A2, A3,
    // A1 and B1.
    EXPECT_TRUE(link->isValidSession(L"UPNPAVX"));
    EXPECT_EQ(link->sessionCount(), 4u);
    // Of ann's sessions only A1 has neither a label nor the keep flag, so it alone makes way for
    // A4. B1 is as unprotected but belongs to another user.
    EXPECT_FALSE(link->registerSessionUser(L"ann", L"A4", L"", false));
    EXPECT_FALSE(link->isValidSession(L"A1"));
    EXPECT_TRUE(link->isValidSession(L"A2") && link->isValidSession(L"A3") && link->isValidSession(L"B1"));
    EXPECT_TRUE(link->registerSessionUser(L"ann", L"A4", L"", false)); // known already, kept
    EXPECT_TRUE(link->isValidSession(L"A4"));
    EXPECT_FALSE(link->isValidSession(L"nobody"));
    EXPECT_TRUE(link->registerSession(L"A4")); // no link up: nothing to send
}

TEST_F(LinkFixture, ProxyQueryAnswersOnlyType16AndTheSecondHostIsAskedNext)
{
    // The four hosts cover the accepted answer, an answer of the wrong type, no answer at all and
    // a name of 600 characters, which is refused even though its type is 16.
    ProxyHost good(ProxyHost::answerOf(16, "127.0.0.9", 83));
    ProxyHost other(ProxyHost::answerOf(17, "127.0.0.8", 84));
    ProxyHost silent("");
    ProxyHost longName(ProxyHost::answerOf(16, std::string(600, 'a'), 85));
    auto at = [](const ProxyHost& host) { return L"127.0.0.1:" + std::to_wstring(host.port); };

    EXPECT_EQ(link->askProxyForServer(at(good), "ann"), "127.0.0.9:83");
    EXPECT_EQ(good.queries(), std::vector<std::string>{"15:ann"});
    EXPECT_EQ(link->askProxyForServer(at(other), "ann"), "");
    EXPECT_EQ(link->askProxyForServer(at(longName), "ann"), "");
    const auto before = Clock::now();
    EXPECT_EQ(link->askProxyForServer(at(silent), "ann"), "");
    // The silent host keeps the connection for up to 5 s, so a return within 4 s shows that the
    // client gave up by itself and was not freed by the host's close.
    EXPECT_LT(msBetween(before, Clock::now()), 4000); // its time-out, not a hang
    EXPECT_EQ(link->askProxyForServer(L"", "ann"), ""); // no host set: nothing leaves the machine

    // The first host answers with type 17, which doesn't count, so the result has to come from the
    // second. It is split into host and port for the manager and stored whole in the registry.
    manager->setStreamProxy(at(other));
    manager->setStreamProxy2(at(good));
    link->resolveStreamServer("ann");
    EXPECT_EQ(manager->streamServerHost(), L"127.0.0.9");
    EXPECT_EQ(manager->streamServerPort(), 83);
    std::wstring stored;
    ASSERT_TRUE(registryGetString(kVekClientKey, L"streamServer", stored));
    EXPECT_EQ(stored, L"127.0.0.9:83");

    // Neither host answers: the stored server stays.
    manager->setStreamProxy(at(silent));
    manager->setStreamProxy2(at(other));
    link->resolveStreamServer("ann");
    EXPECT_EQ(manager->streamServerHost(), L"127.0.0.9");
}

TEST_F(StreamServerLinkTls, LogsInRegistersSessionsAndTakesTheServersAnswers)
{
    StreamServer server(certificate, key, [](StreamServer& self, int s, int) {
        std::string login, password;
        if (!self.readLogin(s, login, password))
            return;
        // Noted before any packet is sent, so once start() has seen the link ready the login can
        // be checked without waiting.
        self.addLogin(login + "/" + password);
        std::string packets = u32s({18}) + "127.0.0.1" + std::string(1, '\0');
        const uint16_t ports[2] = {8080, 8554};
        // The two ports go out as raw 16-bit values in the host's byte order, unlike the
        // big-endian port in a proxy host's answer.
        packets.append(reinterpret_cast<const char*>(ports), 4);
        // The packets run on without separators: 7 with code 0 and no text, 27 with a length and 3
        // bytes, 61 with 900, 52 with port 80, 51 with 9999, 51 with 554, and 2 alone. Port 80 is
        // thereby reported reachable and 554 not; 9999 changes neither flag.
        packets += u32s({7, 0, 27, 3}) + "abc" + u32s({61, 900, 52, 80, 51, 9999, 51, 554, 2});
        standin::sendBytes(s, packets);
        self.record(s, 8000);
    });
    serveAt(server.port);
    link->registerSessionUser(L"ann", L"EARLY", L"", false); // kept for the link to come
    LogCapture log;
    ASSERT_EQ(link->start(), 0);
    EXPECT_EQ(manager->maxServerSpeed, 900u);
    // The port results follow the 61 that makes the link ready, so they may still be on their way
    // when start() returns.
    ASSERT_TRUE(waitUntil([&] { return link->rtspChecked && link->httpChecked; }));
    EXPECT_TRUE(link->httpReachable);
    EXPECT_FALSE(link->rtspReachable);
    EXPECT_EQ(manager->serverAddress(), L"127.0.0.1");
    EXPECT_EQ(manager->serverMmsPort, 8080);
    EXPECT_EQ(manager->serverRtspPort, 8554);
    EXPECT_EQ(server.logins(), std::vector<std::string>{std::string("ann/") + kSecret});

    EXPECT_TRUE(link->registerSession(L"SESSION\u00c4"));
    // An id that begins like this is accepted, but neither its registration nor its end reaches
    // the server: the expected list has no packet for it.
    EXPECT_TRUE(link->registerSession(L"UPNPAV1234"));
    link->unregisterSession(L"UPNPAV1234");
    link->unregisterSession(L"SESSION\u00c4");
    // This call and the next together give one 28 for EARLY and one 26 for NEWER, in that order.
    EXPECT_FALSE(link->registerSessionUser(L"ann", L"NEWER", L"", false)); // replaces EARLY
    EXPECT_TRUE(link->registerSession(L"NEWER"));
    link->sendPortCheck(554);
    ASSERT_TRUE(waitUntil([&] { return server.packets().size() >= 6; }));
    const std::vector<standin::Packet> packets = server.packets();
    // EARLY comes first because it was registered before the link was up and is sent once it is.
    // The letter U+00C4 becomes the two bytes C3 84.
    const std::vector<std::pair<uint32_t, std::string>> expected = {
        {26, "EARLY"}, {26, "SESSION\xc3\x84"}, {28, "SESSION\xc3\x84"}, {28, "EARLY"}, {26, "NEWER"}, {50, u32s({554})}};
    // The wait above ends at six or more packets, so the exact count is checked here. It also
    // keeps the index in the loop within range.
    ASSERT_EQ(packets.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(packets[i].type, expected[i].first) << i;
        EXPECT_EQ(packets[i].body, expected[i].second) << i; // ids in UTF-8
    }
    EXPECT_EQ(log.text().find(kSecret), std::string::npos);
    // Stopped while server and log still exist: both are destroyed at the end of the body, before
    // TearDown destroys the manager.
    link->stop();
}

TEST_F(StreamServerLinkTls, SilenceBringsOneKeepAliveThenTheEndOfTheLink)
{
    link->keepAliveMs = 400;
    link->silenceLimitMs = 1200;
    link->jitterSeconds = [] { return 0; };
    link->secondMs = 50; // later links are refused by the stand-in
    std::atomic<Clock::time_point> sent{Clock::time_point{}}, closed{Clock::time_point{}};
    StreamServer server(certificate, key, [&](StreamServer& self, int s, int number) {
        std::string login, password;
        if (number > 0 || !self.readLogin(s, login, password))
            return;
        standin::sendBytes(s, u32s({61, 0}));
        sent = Clock::now();
        // Returns when the client closes the link, so the time taken next is that of the close.
        self.record(s, 6000);
        closed = Clock::now();
    });
    serveAt(server.port);
    LogCapture log;
    ASSERT_EQ(link->start(), 0);
    EXPECT_EQ(manager->maxServerSpeed, 0u); // 0 keeps the limit, still ready
    ASSERT_TRUE(waitUntil([&] { return closed.load() != Clock::time_point{}; }));
    const std::vector<standin::Packet> packets = server.packets();
    // Only one keep-alive may go out during the whole silence, not one every 400 ms. It consists
    // of its type alone.
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].type, 1u);
    EXPECT_GE(msBetween(sent.load(), packets[0].at), 400);
    EXPECT_GE(msBetween(sent.load(), closed.load()), 1200);
    EXPECT_LT(msBetween(sent.load(), closed.load()), 8000);
    // The log line and the close of the socket have no fixed order for the test, so the text is
    // waited for as well.
    EXPECT_TRUE(waitUntil([&] { return log.text().find("ping timeout") != std::string::npos; }));
    link->stop();
}

TEST_F(StreamServerLinkTls, BadPacketsEndTheLinkAndTheLinkComesBack)
{
    std::string longName = u32s({18}) + std::string(600, 'n') + std::string(1, '\0') + u32s({0});
    // Row n is played to connection n. The text beside it must turn up in the log; null means that
    // only the end of the link is checked. Rows with 4, 9 and 11 carry an id before the length, 27
    // has the length at once, and 7 has a code before it.
    const std::vector<std::pair<std::string, const char*>> bad = {
        {u32s({4, 1, 16301}), "invalid packet size"},
        {u32s({9, 1, 0xFFFFFFFFu}), "invalid packet size"},
        {u32s({11, 1, 2}) + "ab" + u32s({16301}), "invalid packet size"},
        {u32s({27, 512}), "invalid packet size"},
        {u32s({7, 3, 1024}) + std::string(1024, 'x'), nullptr},
        {u32s({7, 3, 5}) + "sorry", "Connection error: sorry"},
        {u32s({99}), "invalid packet type: 99"},
        {longName, "serverDNS receive failed"},
        {u32s({4, 1}), "dataLength receive failed"}, // half a packet, then silence
    };
    // One entry per row: 0 while it has not been played to its end, 1 when the client closed the
    // link, -1 when it did not within 5 s.
    std::vector<std::atomic<int>> ended(bad.size());
    std::atomic<bool> started{false};
    link->jitterSeconds = [] { return 0; };
    link->secondMs = 10;
    // The last row breaks off in the middle of a packet, so only this limit ends its link. It has
    // to stay below the 5 s that closedByPeer waits.
    link->silenceLimitMs = 1500;
    StreamServer server(certificate, key, [&](StreamServer& self, int s, int number) {
        std::string login, password;
        // The client goes on connecting after the last row. The check of the number keeps bad and
        // ended from being indexed past their end.
        if (number >= static_cast<int>(bad.size()) || !self.readLogin(s, login, password))
            return;
        // The bad packet only once the client saw the link ready: a link
        // that ended at once would take its readiness back before the wait saw it.
        standin::sendBytes(s, u32s({61, 100}));
        waitUntil([&] { return started.load(); });
        standin::sendBytes(s, bad[number].first);
        ended[number] = standin::closedByPeer(s, 5000) ? 1 : -1;
    });
    serveAt(server.port);
    LogCapture log;
    ASSERT_EQ(link->start(), 0) << log.text();
    // Stays true from here on, so later connections get their bad packet right after the 61.
    started = true;
    ASSERT_TRUE(waitUntil([&] { return ended.back() != 0; }, 30000));
    for (std::size_t i = 0; i < bad.size(); ++i) {
        EXPECT_EQ(ended[i], 1) << "packet " << i;
        if (bad[i].second) {
            EXPECT_NE(log.text().find(bad[i].second), std::string::npos) << bad[i].second;
        }
    }
    link->stop();
}

// Checks the real waits between connections, where the first test of the back-off checks only the
// computed delays.
TEST_F(StreamServerLinkTls, RefusedLoginsBackOffOneTwoFourUnitsPlusJitter)
{
    constexpr int kUnitMs = 50;
    link->secondMs = kUnitMs; // the real jitter, on a shorter second
    StreamServer server(certificate, key, [](StreamServer&, int, int) {});
    serveAt(server.port);
    // Uses launch() instead of start() because no link becomes ready in this test.
    link->launch();
    // Five connections give four gaps. The first is not checked; the next three must show 1, 2 and
    // 4 units.
    ASSERT_TRUE(waitUntil([&] { return server.connections().size() >= 5; }, 30000));
    link->stop();
    const std::vector<Clock::time_point> at = server.connections();
    const int expected[] = {1, 2, 4};
    for (int i = 0; i < 3; ++i) {
        const long long gap = msBetween(at[i + 1], at[i + 2]);
        EXPECT_GE(gap, expected[i] * kUnitMs) << i;
        // The jitter adds at most 10 units and 2 s are left for a slow machine: the first checked
        // gap must lie between 50 and (1 + 10) * 50 + 2000 = 2550 ms.
        EXPECT_LE(gap, (expected[i] + 10) * kUnitMs + 2000) << i;
    }
}

TEST_F(StreamServerLinkTls, PlayerPacketsAreRelayedInOrderAndAnsweredAsFramedPackets)
{
    std::string body(40000, 'x');
    // The running alphabet lets the comparison at the end notice pieces that were swapped, which a
    // body of a single letter would hide.
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>('a' + i % 26);
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 40000\r\n\r\n" + body;
    TwoRequestEngine engine(answer);
    link->registerSessionUser(L"ann", L"RELAYKEY", L"", false);
    // The session key, the profile's id and the entry's C1 together form the path the player asks
    // for, so all three have to be registered before the link starts.
    SessionRegistration registration;
    registration.sessionKey = L"RELAYKEY";
    registration.user = L"ann";
    std::shared_ptr<ProfileInfo> profile = ProfileInfo::registerProfileInfo(registration);
    profile->setEntries({{L"m1", L"C1", true, L"one", 128, 60000}});
    const std::string path = "/RELAYKEY/" + std::to_string(profile->profileId()) + "/C1/x.mp3";
    // Two requests of one player right behind each other (the second comes
    // while the first still starts the stream), then packets for ids nobody
    // knows, and a connection whose first data is no request.
    const std::string first = "GET " + path + " HTTP/1.1\r\nX-Order: 1\r\n\r\n";
    const std::string second = "GET " + path + " HTTP/1.1\r\nX-Order: 2\r\n\r\n";
    StreamServer server(certificate, key, [&](StreamServer& self, int s, int number) {
        std::string login, password;
        if (number != 0 || !self.readLogin(s, login, password))
            return;
        // All of this goes out in one send, so the player's packets are right behind the 61 and
        // the client has no pause in which to prepare for them.
        standin::sendBytes(s, u32s({7, 0, 61, 900}) + standin::playerPacket(6, 77, first) +
                                  standin::playerPacket(6, 77, second) + standin::playerPacket(10, 999, "rtp") +
                                  u32s({5, 998}) + standin::playerPacket(6, 55, "NOT A REQUEST\r\n\r\n"));
        self.record(s, 20000);
    });
    serveAt(server.port);
    // Set before start() because requests come as soon as the link is ready. The factory holds a
    // reference to engine, so it must not run after the test's body has ended.
    ServerStreamProxy::attach(*manager, [&engine](uint32_t id, StreamProxyManager* owner) {
        return std::make_shared<LinkRelay>(id, owner, engine.port);
    });
    // Media sent from disk ("C" tokens) come from the RTSP server's port: the engine here.
    manager->localRtspServerPort = engine.port;
    LogCapture log;
    ASSERT_EQ(link->start(), 0);

    // A type 5 from the client tells that it has ended the connection with this id, so whatever it
    // relayed for that id is already in the list.
    auto closedPacket = [&](uint32_t id) {
        for (const standin::Packet& packet : server.packets())
            if (packet.type == 5 && packet.id == id)
                return true;
        return false;
    };
    ASSERT_TRUE(waitUntil([&] { return closedPacket(77) && closedPacket(55); }, 20000));
    const std::string received = engine.received();
    const std::size_t one = received.find("X-Order: 1");
    const std::size_t two = received.find("X-Order: 2");
    // Both positions are checked first: npos is the largest value, so a missing second request
    // would otherwise pass as coming later.
    ASSERT_NE(one, std::string::npos) << received;
    ASSERT_NE(two, std::string::npos) << received;
    EXPECT_LT(one, two);
    // How the answer is cut into packets is left open; only the joined bodies have to equal it.
    // Data for 77 after its close, or a packet of another type, is a failure.
    std::string relayed;
    bool afterClose = false;
    for (const standin::Packet& packet : server.packets()) {
        if (packet.id != 77)
            continue;
        if (packet.type == 5)
            afterClose = true;
        else if (packet.type == 6 && !afterClose)
            relayed += packet.body;
        else
            ADD_FAILURE() << "packet " << packet.type << " for 77";
    }
    EXPECT_EQ(relayed, answer);
    // The relay may leave the manager only after its type 5 was sent, so its absence is waited
    // for.
    EXPECT_TRUE(waitUntil([&] { return manager->acquireProxy(55, false) == nullptr; }));
    const std::string text = log.text();
    EXPECT_NE(text.find("Packet 10 for unknown connection 999 dropped"), std::string::npos);
    EXPECT_NE(text.find("Close of unknown connection 998 dropped"), std::string::npos);
    link->stop();
}

TEST_F(StreamServerLinkTls, DatagramsCrossTheLinkWithTheirChannelCodes)
{
    StreamServer server(certificate, key, [](StreamServer& self, int s, int number) {
        std::string login, password;
        if (number != 0 || !self.readLogin(s, login, password))
            return;
        standin::sendBytes(s, u32s({7, 0, 61, 900}));
        self.record(s, 20000);
    });
    serveAt(server.port);
    ASSERT_EQ(link->start(), 0);
    // Channel 2's encoder side: a UDP pair on 127.0.0.1.
    int encoder = ::socket(AF_INET, SOCK_DGRAM, 0);
    int relayEnd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Bound with port 0, so the kernel picks one. getsockname then puts it into address, which the
    // relay's end connects to.
    ASSERT_EQ(::bind(encoder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t size = sizeof address;
    ::getsockname(encoder, reinterpret_cast<sockaddr*>(&address), &size);
    ASSERT_EQ(::connect(relayEnd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    {
        // Made directly and not by the manager, since no player request is involved. Port 0 will
        // do because there is no engine to reach.
        auto relay = std::make_shared<LinkRelay>(31, manager, 0);
        // The index counts from 0, so 1 is channel 2, the one kUdp2 delivers to.
        relay->setEncoderUdp(1, relayEnd);
        EXPECT_TRUE(relay->DeliverFromServer(ServerStreamProxy::kUdp2, "rtp-in", 6));
        char got[16] = {0};
        pollfd wanted{encoder, POLLIN, 0};
        ASSERT_EQ(::poll(&wanted, 1, 10000), 1);
        EXPECT_EQ(::recv(encoder, got, sizeof got, 0), 6);
        EXPECT_EQ(std::string(got, 6), "rtp-in");
        EXPECT_FALSE(relay->DeliverFromServer(11, "x", 1)); // not a channel code
        EXPECT_FALSE(relay->DeliverFromServer(ServerStreamProxy::kUdp4, "x", 1)); // no socket on channel 4
        // Channel 3 goes out as type 43 with the relay's id. The call for channel 5 is refused and
        // sends nothing, so just one datagram is expected at the server.
        EXPECT_TRUE(relay->ForwardUdp(3, -1, "rtcp-out", 8));
        EXPECT_FALSE(relay->ForwardUdp(5, -1, "x", 1));
        // Taken back before the relay ends, because the test closes this socket itself.
        relay->setEncoderUdp(1, -1);
    }
    ::close(relayEnd);
    ::close(encoder);
    // The relay goes at the end of the block above, and its end has to reach the server as a type
    // 5 with the id 31.
    ASSERT_TRUE(waitUntil([&] {
        for (const standin::Packet& packet : server.packets())
            if (packet.type == 5 && packet.id == 31)
                return true;
        return false;
    }));
    std::vector<std::pair<uint32_t, std::string>> relayed;
    for (const standin::Packet& packet : server.packets())
        if (packet.id == 31)
            relayed.emplace_back(packet.type, packet.body);
    const std::vector<std::pair<uint32_t, std::string>> expected = {{43, "rtcp-out"}, {5, ""}};
    EXPECT_EQ(relayed, expected);
    link->stop();
}
