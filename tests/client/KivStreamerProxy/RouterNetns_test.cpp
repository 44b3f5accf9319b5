// Against miniupnpd as the home router (router_netns.sh makes it); upnpc
// reads the router's forwardings back.
#include "kiv/streamerproxy/DirectStreamListener.h"
#include "kiv/streamerproxy/RouterPortMapping.h"
#include "kiv/streamerproxy/StreamProxyManager.h"
#include "kiv/streamerproxy/UpnpThreads.h"

#include "TempRoot.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Text.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace kiv::streamerproxy;

namespace {

const char kRouter[] = "http://192.168.77.1:5555/rootDesc.xml";

// Runs a shell command and returns everything it printed, with stderr folded into stdout by the
// appended 2>&1. The exit status is dropped, so a command that fails shows only in its text or in
// a later check. If popen itself fails, the result is an empty string.
std::string run(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        ::pclose(pipe);
    }
    return out;
}

std::string forwardings() { return run(std::string("upnpc -u ") + kRouter + " -l"); }

// upnpc -l's line for a forwarding to this side: "TCP  8080->192.168.77.2:8080  'desc'".
std::string entry(const char* protocol, uint16_t port, const std::string& description)
{
    char line[256];
    std::snprintf(line, sizeof line, "%s %5u->192.168.77.2:%-5u '%s'", protocol, static_cast<unsigned>(port),
                  static_cast<unsigned>(port), description.c_str());
    return line;
}

// Binds to port 0 so that the kernel picks an unused port, reads the choice back with getsockname
// and closes the socket. The port is free at that moment but not reserved. The type matters
// because TCP and UDP have separate port spaces.
uint16_t freePort(int type)
{
    const int s = ::socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    socklen_t length = sizeof address;
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
}

// Polls every 20 ms until the condition holds or ms have passed. The condition is tested before
// the clock, so it runs at least once, and one that comes true during the last pause still counts.
template <typename Condition> bool eventually(Condition condition, int ms = 15000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class RouterNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here leaves the search thread unstarted, and TearDown still runs afterwards,
        // which is why it asks joinable() before joining.
        if (!std::getenv("KIV_GW_PID"))
            GTEST_SKIP() << "runs inside router_netns.sh";
        writeRegistryDWORD(kVekClientKey, L"UPnP", 1);
        resetControlPoints();
        search = std::thread([] { upnpGatewayMain(0); });
        // The gateway is found on the search thread, so every test body has to wait for it. A
        // failed assertion here keeps the body from running.
        ASSERT_TRUE(eventually([] { return RouterPortMapping::instance().hasGateway(); })) << "no gateway found";
    }
    void TearDown() override
    {
        // The stop has to come before the join, which waits for upnpGatewayMain to return. Leaving
        // the thread unjoined would end the process when its std::thread is destroyed.
        stopGatewayControlPoint();
        if (search.joinable())
            search.join();
    }
    TempRoot root;
    std::thread search;
    // Forwarding descriptions begin with this name. The suffix tells them apart: kiv1 goes with
    // mmsPort, kiv2 with rtspPort, kiv3 with udpPort and kiv4 with the wake-on-LAN port.
    const std::string host = RouterPortMapping::hostName();
};

} // namespace

TEST_F(RouterNetns, TheDefaultGatewayIsTheRouterAndItsHardwareAddressIsKept)
{
    EXPECT_EQ(defaultGatewayAddress(), "192.168.77.1");
    const GatewayService gateway = RouterPortMapping::instance().gateway();
    EXPECT_EQ(gateway.host, "192.168.77.1");
    EXPECT_EQ(gateway.serviceType, "urn:schemas-upnp-org:service:WANIPConnection:1");
    EXPECT_EQ(macForAddress("192.168.77.1"), std::getenv("KIV_GW_MAC")) << "learnt by the control traffic";

    // The copy differs from the accepted gateway only in its address and control URL, so the
    // refusal rests on the address alone. Offering the unchanged gateway again is still accepted.
    GatewayService elsewhere = gateway;
    elsewhere.host = "192.168.77.9";
    elsewhere.controlUrl = "http://192.168.77.9:5555/ctl/IPConn";
    EXPECT_FALSE(RouterPortMapping::instance().offerGateway(elsewhere)) << "not the default gateway";
    EXPECT_EQ(RouterPortMapping::instance().gateway().host, "192.168.77.1");
    EXPECT_TRUE(RouterPortMapping::instance().offerGateway(gateway));

    StreamProxyManager* manager = StreamProxyManager::getInstance(nullptr);
    manager->setPublicAddress(L"11.22.33.44");
    // Setting a second address moves the first one to net.PublicIP2, and isOwnAddress goes on
    // recognising it.
    manager->setPublicAddress(L"11.22.33.45");
    std::wstring value;
    ASSERT_TRUE(registryGetString(L"SOFTWARE\\Dorvane\\Kiv\\Config", L"net.GatewayMac", value));
    EXPECT_EQ(kiv::platform::wideToUtf8(value), std::getenv("KIV_GW_MAC"));
    ASSERT_TRUE(registryGetString(L"SOFTWARE\\Dorvane\\Kiv\\Config", L"net.PublicIP2", value));
    EXPECT_EQ(value, L"11.22.33.44");
    EXPECT_TRUE(manager->isOwnAddress(L"11.22.33.44"));
    EXPECT_FALSE(manager->isOwnAddress(L"11.22.33.46"));
    StreamProxyManager::destroyInstance();
}

TEST_F(RouterNetns, TheDirectPortsAreForwardedWhileTheyListen)
{
    writeRegistryDWORD(kVekClientKey, L"mmsport", freePort(SOCK_STREAM));
    writeRegistryDWORD(kVekClientKey, L"rtspport", freePort(SOCK_STREAM));
    writeRegistryDWORD(kVekClientKey, L"udpport", freePort(SOCK_DGRAM));
    StreamProxyManager* manager = StreamProxyManager::getInstance(nullptr);
    // Declared outside the listener's scope because the same lines are looked for again once the
    // listener is gone.
    std::vector<std::string> made;
    {
        DirectStreamListener listener(*manager);
        listener.start();
        ASSERT_TRUE(manager->waitDirectReady(20000));
        // The ports are taken from the manager, not from the values written above, because the
        // listener may settle on others when a port is taken.
        made = {entry("TCP", manager->mmsPort, host + "kiv1"), entry("TCP", manager->rtspPort, host + "kiv2"),
                entry("UDP", manager->udpPort, host + "kiv3")};
        const std::string listed = forwardings();
        for (const auto& line : made)
            EXPECT_NE(listed.find(line), std::string::npos) << line << "\n" << listed;
    }
    // Listed straight after the listener's destructor, with no polling, so the forwardings must be
    // gone by the time the destructor returns.
    const std::string after = forwardings();
    for (const auto& line : made)
        EXPECT_EQ(after.find(line), std::string::npos) << line << "\n" << after;
    StreamProxyManager::destroyInstance();
}

TEST_F(RouterNetns, APortForwardedToAnotherComputerMovesTheListenerUp)
{
    const uint16_t taken = freePort(SOCK_STREAM);
    const std::string port = std::to_string(taken);
    run("upnpc -u " + std::string(kRouter) + " -e OTHERPCkiv1 -a 192.168.77.9 " + port + " " + port + " TCP 0");
    ASSERT_EQ(RouterPortMapping::instance().queryPortMapping(taken, "TCP"), kOtherComputer);
    writeRegistryDWORD(kVekClientKey, L"mmsport", taken);
    // Both TCP settings name the taken port, so the two have to move together. They end on one
    // shared higher port with a single kiv1 forwarding, and no kiv2 entry appears.
    writeRegistryDWORD(kVekClientKey, L"rtspport", taken);
    writeRegistryDWORD(kVekClientKey, L"udpport", freePort(SOCK_DGRAM));
    StreamProxyManager* manager = StreamProxyManager::getInstance(nullptr);
    {
        DirectStreamListener listener(*manager);
        listener.start();
        ASSERT_TRUE(manager->waitDirectReady(20000));
        EXPECT_GT(manager->mmsPort.load(), taken);
        EXPECT_EQ(manager->rtspPort.load(), manager->mmsPort.load());
        const std::string listed = forwardings();
        EXPECT_NE(listed.find(entry("TCP", manager->mmsPort, host + "kiv1")), std::string::npos) << listed;
        EXPECT_EQ(listed.find(host + "kiv2"), std::string::npos) << "one port serves both";
    }
    StreamProxyManager::destroyInstance();
    // This forwarding was made by hand and not by the listener, so nothing else removes it, and it
    // would stay in the router for the tests that follow.
    run("upnpc -u " + std::string(kRouter) + " -d " + port + " TCP");
}

TEST_F(RouterNetns, SdkLeftoversAreDeletedUpToTheFirstGap)
{
    const std::string add = "upnpc -u " + std::string(kRouter) + " -e 'Windows Media Format SDK (PC)' -a 192.168.77.2 ";
    // Leaves 4098 without a forwarding. The clearing walks up from 4096, deletes 4096 and 4097 and
    // stops at 4098, so 4099 survives although the range given reaches 4196.
    for (const char* port : {"4096", "4097", "4099"})
        run(add + port + " " + port + " TCP 0");
    RouterPortMapping::instance().clearWmfMappings(4096, 4196, "TCP");
    const std::string listed = forwardings();
    EXPECT_EQ(listed.find("4096->"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("4097->"), std::string::npos) << listed;
    EXPECT_NE(listed.find("4099->"), std::string::npos) << "beyond the gap at 4098" << listed;
    run("upnpc -u " + std::string(kRouter) + " -d 4099 TCP");
}

TEST_F(RouterNetns, TheWakeOnLanPortIsForwardedForStandbyOnly)
{
    ASSERT_TRUE(RouterPortMapping::instance().mapWakeOnLan());
    std::string listed = forwardings();
    const std::size_t at = listed.find(host + "kiv4");
    ASSERT_NE(at, std::string::npos) << listed;
    // On a listing line the port stands before the description, so the search runs backwards from
    // the description. Port 7 is padded to five places.
    EXPECT_NE(listed.rfind("UDP     7->", at), std::string::npos) << listed;
    EXPECT_TRUE(RouterPortMapping::instance().unmapWakeOnLan());
    listed = forwardings();
    EXPECT_EQ(listed.find(host + "kiv4"), std::string::npos) << listed;
}

TEST_F(RouterNetns, ARouterThatDoesNotAnswerGivesATimeOutAndNoMappedPort)
{
    const pid_t router = static_cast<pid_t>(std::atoi(std::getenv("KIV_GW_PID")));
    RouterPortMapping& mapping = RouterPortMapping::instance();
    const uint16_t port = freePort(SOCK_STREAM);
    // SIGSTOP freezes the router's process without closing its sockets. Requests then go
    // unanswered instead of being refused, which is what leads to the time-out.
    ASSERT_EQ(::kill(router, SIGSTOP), 0);
    const auto started = std::chrono::steady_clock::now();
    const int added = mapping.addRouterPortMapping(port, port, "192.168.77.2", "TCP", 1);
    const bool mapped = mapping.mapDirectPorts(port, port, port);
    const int state = mapping.queryPortMapping(port, "TCP");
    // One clock covers all three calls. It is read before the router resumes, and the checks come
    // only after SIGCONT, so a failing check cannot leave the router frozen for later tests.
    const auto waited = std::chrono::steady_clock::now() - started;
    ::kill(router, SIGCONT);
    EXPECT_EQ(added, RouterPortMapping::kTimedOut);
    EXPECT_FALSE(mapped);
    EXPECT_EQ(state, kNoMapping);
    EXPECT_LT(waited, std::chrono::seconds(20));
    // The late answers arrive now; nothing was counted as mapped, so nothing is deleted.
    EXPECT_TRUE(mapping.unmapDirectPorts(port, port, port));
    // Requests that queued up while the router was frozen may still be carried out once it
    // resumes. The pause gives them time, and the deletion then removes a TCP forwarding they may
    // have made.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    run("upnpc -u " + std::string(kRouter) + " -d " + std::to_string(port) + " TCP");
}

TEST_F(RouterNetns, ConcurrentQuestionsEachGetTheirOwnAnswer)
{
    // The two ports have different right answers: one is forwarded to another machine, the other
    // to this one under the SDK's description. An answer handed to the wrong thread therefore
    // shows up as a wrong value.
    const uint16_t other = freePort(SOCK_STREAM), sdk = freePort(SOCK_STREAM);
    const std::string add = "upnpc -u " + std::string(kRouter);
    run(add + " -e OTHERPCkiv1 -a 192.168.77.9 " + std::to_string(other) + " " + std::to_string(other) + " TCP 0");
    run(add + " -e 'Windows Media Format SDK' -a 192.168.77.2 " + std::to_string(sdk) + " " + std::to_string(sdk) +
        " TCP 0");
    RouterPortMapping& mapping = RouterPortMapping::instance();
    mapping.queryWaitMs = 5000; // room for a loaded machine: only the answers are compared
    // Atomic because both threads count their mismatches in it.
    std::atomic<int> wrong{0};
    auto ask = [&](uint16_t port, int expected) {
        for (int i = 0; i < 10; ++i)
            if (mapping.queryPortMapping(port, "TCP") != expected)
                ++wrong;
    };
    std::thread first(ask, other, kOtherComputer), second(ask, sdk, kWmfMapping);
    first.join();
    second.join();
    // Puts the wait back, because the mapping instance is shared with the other tests.
    mapping.queryWaitMs = 500;
    EXPECT_EQ(wrong.load(), 0);
    run(add + " -d " + std::to_string(other) + " TCP");
    run(add + " -d " + std::to_string(sdk) + " TCP");
}
