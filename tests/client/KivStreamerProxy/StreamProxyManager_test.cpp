/*
 * Takes a StreamProxyManager through its two main steps: Init, which waits for the RTSP server and
 * reads ports, speed and server address from the registry, and StartRouteStream, which picks the
 * local network, the direct ports or the stream server for a player. The manager reaches the
 * outside through replaceable hooks such as rtspReady, portReachable and startServerLink, so the
 * tests choose the answers and count the calls. Events such as directReady and serverConnected
 * carry state into a route and are set or reset before it is asked for. A route's outcome is
 * written into the request and may be read once the returned thread is joined.
 */
#include "kiv/streamerproxy/StreamProxyManager.h"
#include "kiv/streamerproxy/StreamRouteRequest.h"

#include "LogCapture.h"
#include "TempRoot.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/IpHelper.h"
#include "kiv/platform/Registry.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/NetAddress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace kiv::streamerproxy;

namespace {

// The hooks are replaced before any test body runs, so Init gets a ready RTSP server at once.
// Tests that need another answer replace them again before they call Init.
class StreamProxyManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager = StreamProxyManager::getInstance(nullptr);
        manager->rtspReady = [this] {
            ++readyQuestions;
            return true;
        };
        // Returns 0 for success and gives the port through the reference. Any test that wants a
        // failed query returns 1 instead.
        manager->rtspPortQuery = [](uint16_t& port) {
            port = 8554;
            return 0;
        };
    }
    void TearDown() override { StreamProxyManager::destroyInstance(); }

    static std::wstring text(const wchar_t* name)
    {
        std::wstring value;
        // The marker separates a value that was never written from one written as an empty string,
        // a difference that the default settings and the shutdown test depend on.
        return registryGetString(kVekClientKey, name, value) ? value : L"<missing>";
    }
    static DWORD dword(const wchar_t* name)
    {
        DWORD value = 0;
        // Stands for a missing or unreadable value, so that it cannot be mistaken for a stored 0.
        return readRegistryDWORD(kVekClientKey, name, value) ? value : 0xdeadbeef;
    }
    void init()
    {
        // Stays false, so Init runs to its end. The shutdown test passes a flag of its own.
        std::atomic<bool> stopping{false};
        manager->Init(stopping);
    }

    TempRoot root;
    StreamProxyManager* manager{nullptr};
    int readyQuestions{0};
};

} // namespace

TEST_F(StreamProxyManagerTest, EmptySettingsGiveTheDefaultsAndAreWrittenBack)
{
    init();
    EXPECT_TRUE(manager->initialised.isSet());
    EXPECT_EQ(manager->streamServerHost(), L"");
    EXPECT_EQ(manager->streamServerPort(), 82);
    EXPECT_EQ(manager->streamProxy(), L"");
    EXPECT_EQ(manager->streamProxy2(), L"");
    EXPECT_EQ(manager->uploadSpeed(), 128);
    EXPECT_EQ(manager->mmsPort, 80);
    EXPECT_EQ(manager->rtspPort, 554);
    EXPECT_EQ(manager->udpPort, 13398);
    // Comes from the port query, not from a setting. It is separate from rtspPort, which keeps its
    // default of 554 here.
    EXPECT_EQ(manager->localRtspServerPort, 8554);
    // An empty string and not "<missing>": Init has written the defaults back.
    EXPECT_EQ(text(L"streamServer"), L"");
    EXPECT_EQ(text(L"streamProxy"), L"");
    EXPECT_EQ(text(L"streamProxy2"), L"");
    EXPECT_EQ(dword(L"MeasuredSpeed"), 128u);
    // The first answer was yes, so there was no second question.
    EXPECT_EQ(readyQuestions, 1);
}

TEST_F(StreamProxyManagerTest, StoredSettingsAreRead)
{
    // store writes the settings before Init, and check reads the manager after it. They are
    // functions because the cases write different kinds of values and look at different fields.
    struct Case {
        const char* what;
        std::function<void()> store;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"speed 0 takes the measured one",
         [] { writeRegistryDWORD(kVekClientKey, L"Speed", 0); writeRegistryDWORD(kVekClientKey, L"MeasuredSpeed", 300); },
         [this] { EXPECT_EQ(manager->uploadSpeed(), 300); }},
        {"speed wins", [] { writeRegistryDWORD(kVekClientKey, L"Speed", 900); },
         [this] { EXPECT_EQ(manager->uploadSpeed(), 900); EXPECT_EQ(dword(L"MeasuredSpeed"), 900u); }},
        {"server without port", [] { writeRegistryString(kVekClientKey, L"streamServer", L"srv.example"); },
         [this] { EXPECT_EQ(manager->streamServerHost(), L"srv.example"); EXPECT_EQ(manager->streamServerPort(), 82); }},
        {"server port 0", [] { writeRegistryString(kVekClientKey, L"streamServer", L"srv:0"); },
         [this] { EXPECT_EQ(manager->streamServerPort(), 82); }},
        {"server with port", [] { writeRegistryString(kVekClientKey, L"streamServer", L"srv:8282"); },
         [this] { EXPECT_EQ(manager->streamServerHost(), L"srv"); EXPECT_EQ(manager->streamServerPort(), 8282); }},
        {"ports", [] {
             // Three ways to be unusable: 0, a number above 65535, and a string where a DWORD
             // belongs. Each port falls back to its own default independently of the others.
             writeRegistryDWORD(kVekClientKey, L"mmsport", 0);
             writeRegistryDWORD(kVekClientKey, L"rtspport", 70000);
             writeRegistryString(kVekClientKey, L"udpport", L"2000");
         },
         [this] { EXPECT_EQ(manager->mmsPort, 80); EXPECT_EQ(manager->rtspPort, 554); EXPECT_EQ(manager->udpPort, 13398); }},
        {"ports above 1024", [] {
             writeRegistryDWORD(kVekClientKey, L"mmsport", 8080);
             writeRegistryDWORD(kVekClientKey, L"rtspport", 8554);
             writeRegistryDWORD(kVekClientKey, L"udpport", 20000);
         },
         [this] { EXPECT_EQ(manager->mmsPort, 8080); EXPECT_EQ(manager->rtspPort, 8554); EXPECT_EQ(manager->udpPort, 20000); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Init writes values back as well as reading them, so without this a case would start with
        // the settings of the one before. A stored Speed of 900, for example, would hide the
        // missing speed in the next.
        kiv::platform::Registry().deleteKey(kiv::platform::wideToUtf8(kVekClientKey));
        c.store();
        init();
        c.check();
    }
}

TEST_F(StreamProxyManagerTest, SettingsOfTheWrongKindWarn)
{
    writeRegistryString(kVekClientKey, L"rtspport", L"8554");
    // One more than the largest port. The string above is refused for its kind even though its
    // digits would make a valid port.
    writeRegistryDWORD(kVekClientKey, L"mmsport", 65536);
    LogCapture log;
    init();
    EXPECT_EQ(manager->rtspPort, 554);
    EXPECT_EQ(manager->mmsPort, 80);
    EXPECT_EQ(log.count("Setting rtspport is not a DWORD"), 1);
    EXPECT_EQ(log.count("Setting mmsport is out of range (65536)"), 1);
}

TEST_F(StreamProxyManagerTest, WaitsItsLimitForTheRtspServerThenGoesOn)
{
    // The product waits 10 s; the path is the same after one.
    EXPECT_EQ(manager->rtspWaitMs, 10000);
    manager->rtspWaitMs = 1000;
    manager->rtspReady = [this] {
        ++readyQuestions;
        return false;
    };
    LogCapture log;
    const auto begin = std::chrono::steady_clock::now();
    init();
    const auto spent = std::chrono::steady_clock::now() - begin;
    // Asked at once, after each 250 ms pause up to the limit, and once past it.
    EXPECT_EQ(readyQuestions, 6);
    // Six questions have five pauses of 250 ms between them, so at least 1250 ms pass although the
    // limit is 1000.
    EXPECT_GE(spent, std::chrono::milliseconds(5 * 250));
    EXPECT_LT(spent, std::chrono::milliseconds(5 * 250 + 3000)); // slack for a busy machine
    // Running out of time is no failure: Init warns and still completes.
    EXPECT_TRUE(manager->initialised.isSet());
    const std::string text = log.text();
    EXPECT_NE(text.find("RTSPServer may not be ready."), std::string::npos);
}

TEST_F(StreamProxyManagerTest, ShutdownDuringTheWaitReturnsUnconfigured)
{
    std::atomic<bool> stopping{false};
    // Never ready, and the limit is still 10 s, so only the stop flag can end the wait early
    // enough for the check below.
    manager->rtspReady = [] { return false; };
    // Reaching the port query would mean that Init went on after the stop, so the hook itself
    // fails the test.
    manager->rtspPortQuery = [](uint16_t&) {
        ADD_FAILURE() << "asked for the port";
        return 1;
    };
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        stopping = true;
    });
    const auto begin = std::chrono::steady_clock::now();
    manager->Init(stopping);
    const auto spent = std::chrono::steady_clock::now() - begin;
    stopper.join();
    // The flag is set after 600 ms and may be noticed only after the current 250 ms pause. The
    // remaining 150 ms are slack.
    EXPECT_LT(spent, std::chrono::milliseconds(600 + 400));
    EXPECT_FALSE(manager->initialised.isSet());
    // Init left before its settings step, so not even the defaults were written.
    EXPECT_EQ(text(L"streamServer"), L"<missing>");
}

TEST_F(StreamProxyManagerTest, AFailedPortQueryKeepsTheDefault)
{
    manager->rtspPortQuery = [](uint16_t&) { return 1; };
    LogCapture log;
    init();
    // The failed query leaves 554 in place, not the 8554 that the fixture's hook would have given.
    EXPECT_EQ(manager->localRtspServerPort, 554);
    EXPECT_EQ(log.count("GetPortFromRTSPServer failed!"), 1);
}

TEST(StreamProxyDefaults, ABuiltInHostGetsItsPortAndNoHostNoAddress)
{
    EXPECT_EQ(defaultAddress(L"srv.example", 82), L"srv.example:82");
    // An empty host gives an empty string and not ":86", which would look like a configured
    // address.
    EXPECT_EQ(defaultAddress(L"", 86), L"");
}

TEST_F(StreamProxyManagerTest, RoutingChoosesLanDirectOrServer)
{
    init();
    manager->setPublicAddress(L"203.0.113.9");
    manager->setServerAddress(L"198.51.100.4", 8081, 8554);
    manager->routeWaitMs = 300; // the waits that run out
    const std::wstring outside = L"198.18.77.7";
    // A result of 0 means that a road was found, 29 that the direct ports were not ready, and 21
    // that the stream server's link did not come up. The expected lan, direct and host values
    // count only with a result of 0.
    struct Case {
        const char* what;
        std::wstring device;
        bool lanOff, directOff, serverOff, registryLanOff;
        bool portsReady, reachable, link;
        int result;
        bool lan, direct;
        std::wstring host;
        bool directStarted;
    };
    const Case cases[] = {
        {"loopback is this PC", L"127.0.0.1", false, false, false, false, true, false, false, 0, true, true,
         LocalAddress(), true},
        {"the PC's own public address, direct off", L"203.0.113.9", false, true, false, false, true, false, false,
         0, true, true, LocalAddress(), true},
        {"LAN waits for the direct ports", L"127.0.0.1", false, false, false, false, false, false, false, 29, false,
         false, L"", true},
        {"LAN off in the settings: reachable ports go direct", L"127.0.0.1", false, false, false, true, true, true,
         true, 0, false, true, L"203.0.113.9", true},
        {"outside player, ports unreachable: server", outside, false, false, false, false, true, false, true, 0,
         false, false, L"198.51.100.4", true},
        {"direct off: forced server", outside, false, true, false, false, false, false, true, 0, false, false,
         L"198.51.100.4", true},
        {"server off: direct even when unreachable", outside, false, false, true, false, true, false, true, 0,
         false, true, L"203.0.113.9", true},
        {"every road off: no direct start, the link still asked", outside, true, true, true, false, true, false,
         false, 21, false, false, L"", false},
        {"every road off, link up: the direct ports of an earlier run", outside, true, true, true, false, true,
         false, true, 0, false, true, L"203.0.113.9", false},
        {"every road off, link up, no ports", outside, true, true, true, false, false, false, true, 29, false, false,
         L"", false},
        {"only the local network left", outside, false, true, true, false, true, false, false, 0, true, true,
         LocalAddress(), true},
    };
    LogCapture log;
    int forced = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeRegistryDWORD(kVekClientKey, L"disableLan", c.registryLanOff ? 1 : 0);
        // The events and hooks are set afresh for each case, because one left signalled by an
        // earlier case would let this route through without its wait.
        manager->directReady.reset();
        if (c.portsReady)
            manager->directReady.signal();
        manager->directFailed = false;
        int directStarts = 0;
        manager->directSetupChanged = true; // every run redoes the set-up, so that it can be counted
        manager->startDirectSetup = [&directStarts] { ++directStarts; };
        // Drops the answer remembered from the case before, so that the hook set next decides.
        manager->forgetReachability();
        manager->portReachable = [&c](uint16_t) { return c.reachable; };
        manager->serverConnected.reset();
        int linkStarts = 0;
        // Signals the connection from within the start when the case has a link. Otherwise nothing
        // signals it, and the route's wait runs out after routeWaitMs.
        manager->startServerLink = [this, &c, &linkStarts] {
            ++linkStarts;
            if (c.link)
                manager->serverConnected.signal();
        };
        StreamRouteRequest request;
        request.deviceAddress = c.device;
        request.lanDisabled = c.lanOff;
        request.directDisabled = c.directOff;
        request.serverDisabled = c.serverOff;
        // The join has to come before the results are read. It also keeps the request and the
        // counters captured by the hooks alive while the route thread uses them.
        manager->StartRouteStream(request).join();
        EXPECT_EQ(request.result, c.result);
        EXPECT_EQ(directStarts > 0, c.directStarted);
        // With 29 the expected lan is false even for the loopback player, who was on the way to
        // the local network, so it says nothing about whether a link was needed.
        if (c.result != 29) {
            EXPECT_EQ(linkStarts > 0, !c.lan) << "the link is started unless the road is the local network";
        }
        if (c.result != 0)
            continue;
        EXPECT_EQ(request.lan, c.lan);
        EXPECT_EQ(request.direct, c.direct);
        EXPECT_EQ(request.urlHost, c.host);
        // The local network and the direct road use the manager's own ports, 80 and 554. The
        // server road uses those given to setServerAddress, 8081 and 8554.
        EXPECT_EQ(request.httpPort, c.lan || c.direct ? 80 : 8081);
        EXPECT_EQ(request.rtspPort, c.lan || c.direct ? 554 : 8554);
        // Counts the routes that went to the server because direct was switched off. Going there
        // because the ports were unreachable is not forced and must not be logged as such.
        forced += !c.lan && c.directOff && !c.serverOff ? 1 : 0;
    }
    EXPECT_EQ(log.count("Forced server stream by web or registry dword"), forced);
}

TEST(StreamRoute, LocalAddressIsNoLoopbackAddressUnlessThereIsNoOther)
{
    const std::wstring address = LocalAddress();
    std::vector<kiv::platform::Ipv4Interface> interfaces;
    ASSERT_EQ(kiv::platform::listIPv4Interfaces(interfaces), 0);
    std::string route;
    // With a default route there has to be a real interface address, so 127.x is wrong. Without
    // one, loopback is accepted, as is an address of another interface.
    if (kiv::platform::defaultRouteInterface(route) == 0) {
        EXPECT_NE(address.compare(0, 4, L"127."), 0) << kiv::platform::wideToUtf8(address);
    } else {
        EXPECT_TRUE(address == L"127.0.0.1" || address.compare(0, 4, L"127.") != 0);
    }
}

TEST(StreamRoute, SameNetworkByMask)
{
    EXPECT_TRUE(onSameNetwork("192.168.1.20", "192.168.1.2", "255.255.255.0"));
    EXPECT_FALSE(onSameNetwork("192.168.2.20", "192.168.1.2", "255.255.255.0"));
    EXPECT_TRUE(onSameNetwork("10.1.2.3", "10.9.9.9", "255.0.0.0"));
    EXPECT_FALSE(onSameNetwork("not an address", "10.9.9.9", "255.0.0.0"));
    EXPECT_FALSE(onSameNetwork("10.1.2.3", "", ""));
}

// A player on one of the PC's networks is on the local network although its
// address is none of the PC's own: its route is the LAN at once, with no
// stream-server link (none is configured), and its URL names the PC by its
// address on the player's network. Runs in a private network namespace
// (streamerproxy_route_netns) that the test gives two networks of its own.
TEST_F(StreamProxyManagerTest, RouteNetnsPlayersOnThePcsNetworksGoByLan)
{
    if (!std::getenv("KIV_IN_NETNS"))
        GTEST_SKIP() << "needs the private network namespace of streamerproxy_route_netns";
    ASSERT_EQ(std::system("ip link add kiv0 type veth peer name play0 && ip addr add 10.77.0.1/24 dev kiv0 && "
                          "ip link set kiv0 up && ip link set play0 up && "
                          "ip link add kiv1 type veth peer name play1 && ip addr add 10.88.0.1/24 dev kiv1 && "
                          "ip link set kiv1 up && ip link set play1 up && "
                          "ip route add default via 10.77.0.2 dev kiv0"),
              0);
    init();
    // The direct ports count as ready and their set-up does nothing, so a delay can come only from
    // the wait for the server link.
    manager->directReady.signal();
    manager->directFailed = false;
    manager->startDirectSetup = [] {};
    struct Case {
        const char* what;
        std::wstring device;
        bool lan;
        std::wstring host;
    };
    const Case cases[] = {
        {"a player on the default route's network", L"10.77.0.2", true, L"10.77.0.1"},
        {"a player on the PC's other network", L"10.88.0.200", true, L"10.88.0.1"},
        {"a player just outside the prefix", L"10.77.1.2", false, L""},
        {"no address", L"", false, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A LAN road that waited for the link would show in the time taken.
        manager->routeWaitMs = c.lan ? 15000 : 300;
        manager->serverConnected.reset();
        int linkStarts = 0;
        // Counts the start but never signals serverConnected, so the link stays down in every case
        // and a route that needs it ends with 21.
        manager->startServerLink = [&linkStarts] { ++linkStarts; };
        StreamRouteRequest request;
        request.deviceAddress = c.device;
        const auto start = std::chrono::steady_clock::now();
        manager->StartRouteStream(request).join();
        const auto took = std::chrono::steady_clock::now() - start;
        if (!c.lan) {
            EXPECT_EQ(request.result, 21) << "the road goes through the stream server, which is not up";
            EXPECT_GT(linkStarts, 0);
            continue;
        }
        EXPECT_EQ(request.result, 0);
        EXPECT_TRUE(request.lan);
        EXPECT_TRUE(request.direct);
        EXPECT_EQ(request.urlHost, c.host);
        EXPECT_EQ(linkStarts, 0) << "the local network needs no stream-server link";
        EXPECT_LT(took, std::chrono::seconds(2)) << "no wait for a link";
    }
}
