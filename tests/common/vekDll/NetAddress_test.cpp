#include "kiv/vek/NetAddress.h"

#include "TempRoot.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/IpHelper.h"
#include "kiv/platform/Text.h"

#include "CiSkip.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Runs only inside the private network namespace that vek_netns_tests makes.
bool inOwnNetwork() { return std::getenv("KIV_IN_NETNS") != nullptr; }

#define REQUIRE_NETNS()                                                                                \
    do {                                                                                               \
        if (!inOwnNetwork()) GTEST_SKIP() << "runs in its own network namespace (vek_netns_tests)"; \
    } while (0)

double secondsSince(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// A listening TCP socket on 127.0.0.1 and a free port on which nothing listens.
struct Listener {
    SOCKET s{INVALID_SOCKET};
    uint16_t port{0};
    Listener()
    {
        s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        listen(s, 4);
        port = getLocalPort(s);
    }
    ~Listener() { closesocket(s); }
};

uint16_t unusedPort()
{
    Listener l;
    return l.port; // closed again when l goes: nothing listens there now
}

// Captures what the module logger writes while it lives.
class LogCapture {
public:
    LogCapture() : m_logger{std::make_shared<CBBLog>(L"Kiv.log", false, 0x80000)}
    {
        m_logger->setLogLevel(LOG_DEBUG);
        setModuleLogger(m_logger);
    }
    std::string text()
    {
        const std::string path = m_root.path() + "/ProgramData/Dorvane/Logs/Kiv.log";
        setModuleLogger(nullptr);
        m_logger.reset();
        return readFileBytes(path);
    }
    ~LogCapture() { setModuleLogger(nullptr); }

private:
    TempRoot m_root;
    std::shared_ptr<CBBLog> m_logger;
};

} // namespace

TEST(NetAddressLocal, LoopbackComesFirstAndIsNotRepeated)
{
    std::vector<uint32_t> list{1, 2, 3};
    getLocalAddresses(list);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0], htonl(INADDR_LOOPBACK));
    EXPECT_EQ(std::count(list.begin(), list.end(), htonl(INADDR_LOOPBACK)), 1);

    std::vector<uint32_t> same = list;
    EXPECT_FALSE(refreshLocalAddresses(same));
    EXPECT_EQ(same, list);
    std::vector<uint32_t> changed = list;
    changed.push_back(htonl(0x0A000001));
    EXPECT_TRUE(refreshLocalAddresses(changed));
    EXPECT_EQ(changed, list);
    if (list.size() >= 2) {
        std::vector<uint32_t> reordered(list.rbegin(), list.rend());
        EXPECT_TRUE(refreshLocalAddresses(reordered)) << "another order counts as a change";
    }
}

TEST(NetAddressLocal, BestInterfaceMacAndHostAddress)
{
    EXPECT_EQ(GetBestInterfaceAddress("127.0.0.1"), std::make_pair(std::string("127.0.0.1"), std::string("255.255.255.0")));
    std::string a = "x", m = "y";
    GetBestInterfaceAddress("not an address", a, m);
    EXPECT_EQ(a + m, "");

    const std::wstring mac = GetLocalMacAddress();
    // Cross-check with the kernel's own text of the default interface's address.
    std::istringstream routes(readFileBytes("/proc/net/route"));
    std::string line, iface, dest;
    std::getline(routes, line);
    while (std::getline(routes, line)) {
        std::istringstream fields(line);
        fields >> iface >> dest;
        if (dest == "00000000") break;
        iface.clear();
    }
    if (!iface.empty()) {
        std::string sys = readFileBytes("/sys/class/net/" + iface + "/address");
        sys.erase(std::remove(sys.begin(), sys.end(), ':'), sys.end());
        sys.erase(std::remove(sys.begin(), sys.end(), '\n'), sys.end());
        if (sys.size() == 12 && sys != "000000000000") {
            EXPECT_EQ(kiv::platform::wideToUtf8(mac), sys);
        }
    }
    const bool twelveHexDigits = mac.size() == 12 && mac.find_first_not_of(L"0123456789abcdef") == std::wstring::npos;
    EXPECT_TRUE(mac.empty() || twelveHexDigits) << kiv::platform::wideToUtf8(mac);

    // The host name resolves through the hosts file here.
    char host[80] = {0};
    gethostname(host, sizeof(host) - 1);
    const std::string address = GetLocalHostAddress();
    if (!address.empty()) {
        EXPECT_NE(inet_addr(address.c_str()), INADDR_NONE);
    }
    EXPECT_EQ(resolveHostIPv4(L"localhost"), htonl(INADDR_LOOPBACK));
    EXPECT_EQ(resolveHostIPv4(L"127.0.0.1"), htonl(INADDR_LOOPBACK));
}

TEST(NetAddressSocket, TimeoutsKeepAliveAndPeerTexts)
{
    Listener l;
    SOCKET c = ConnectWithTimeout("127.0.0.1", l.port, 2500);
    ASSERT_NE(c, -1);
    SOCKET server = accept(l.s, nullptr, nullptr);
    EXPECT_EQ(getPeerAddress(c), "127.0.0.1");
    EXPECT_EQ(getPeerAddressAndPort(c), "127.0.0.1:" + std::to_string(l.port));
    EXPECT_EQ(getLocalPort(server), l.port);
    EXPECT_EQ(getPeerAddress(-1), "");
    EXPECT_EQ(getLocalPort(-1), 0);

    EXPECT_EQ(setSendTimeoutMs(c, 1500), 0);
    EXPECT_EQ(getSendTimeoutMs(c), 1500);
    EXPECT_EQ(SetSocketReceiveTimeout(c, 2), 0);
    EXPECT_EQ(getReceiveTimeoutMs(c), 2000);
    EXPECT_EQ(setSocketTimeout(c, 500, true), 0);
    EXPECT_EQ(getSocketTimeout(c, true), 500);
    EXPECT_EQ(getSocketTimeout(-1, true), -1);
    EXPECT_EQ(setSocketKeepAlive(c), 0);
    int on = 0;
    socklen_t len = sizeof(on);
    getsockopt(c, SOL_SOCKET, SO_KEEPALIVE, &on, &len);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(setSocketKeepAlive(-1), -1);
    closesocket(server);
    closesocket(c);
    EXPECT_EQ(startSocketsOnce(), 0);
    EXPECT_EQ(startSocketsOnce(), 0);
    EXPECT_EQ(stopSocketsOnce(), 0);
}

TEST(NetAddressConnect, ConnectedSocketIsBlockingWithItsFormerTimeouts)
{
    Listener l;
    SOCKET c = ConnectWithTimeout("localhost", l.port, 2500);
    ASSERT_NE(c, -1);
    EXPECT_EQ(fcntl(c, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(getSendTimeoutMs(c), 0);
    EXPECT_EQ(getReceiveTimeoutMs(c), 0);
    closesocket(c);
}

TEST(NetAddressConnect, RefusedConnectReturnsAtOnce)
{
    const uint16_t port = unusedPort();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ConnectWithTimeout("127.0.0.1", port, 3000), -1);
    EXPECT_LT(secondsSince(start), 1.0) << "a refused connect shows as writable and is read from SO_ERROR";
}

TEST(NetAddressUdp, RandomPortsAreDrawnAndANonLocalAddressEndsTheDraws)
{
    SOCKET a = INVALID_SOCKET, b = INVALID_SOCKET;
    const uint16_t pa = bindRandomUdpPort(htonl(INADDR_LOOPBACK), a);
    const uint16_t pb = bindRandomUdpPort(htonl(INADDR_LOOPBACK), b);
    EXPECT_GE(pa, 50000);
    EXPECT_LE(pa, 64999);
    EXPECT_EQ(getLocalPort(a), pa);
    EXPECT_NE(pa, pb);
    closesocket(a);
    closesocket(b);

    SOCKET bad = 12345;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(bindRandomUdpPort(inet_addr("192.0.2.1"), bad), 0);
    EXPECT_EQ(bad, INVALID_SOCKET);
    EXPECT_LT(secondsSince(start), 1.0);
}

// Helper run by TwoProcessesDrawDifferentPorts in a fresh process.
TEST(NetAddressUdp, DrawOnePortIntoAFile)
{
    const char* out = std::getenv("KIV_PORT_FILE");
    if (!out) GTEST_SKIP() << "helper of TwoProcessesDrawDifferentPorts";
    SOCKET s = INVALID_SOCKET;
    const uint16_t port = bindRandomUdpPort(htonl(INADDR_LOOPBACK), s);
    closesocket(s);
    std::ofstream(out) << port;
}

TEST(NetAddressUdp, TwoProcessesDrawDifferentPorts)
{
    // An unseeded generator gives every new process the same first port.
    TempRoot root;
    std::vector<std::string> ports;
    for (int i = 0; i < 2; ++i) {
        const std::string file = root.path() + "/port" + std::to_string(i);
        const std::string cmd = "KIV_PORT_FILE=" + file + " /proc/" + std::to_string(getpid()) +
                                "/exe --gtest_filter=NetAddressUdp.DrawOnePortIntoAFile > /dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        ports.push_back(readFileBytes(file));
        ASSERT_FALSE(ports.back().empty());
    }
    // One chance in 15000 of a false alarm.
    EXPECT_NE(ports[0], ports[1]);
}

TEST(NetAddressWakeUp, UnusableMacSendsNothing)
{
    LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SendWakeUp(L"00:1a:2b:3c:4d", L"127.0.0.1"));
    EXPECT_FALSE(SendWakeUp(L"zz", L"127.0.0.1"));
    EXPECT_LT(secondsSince(start), 0.5);
    EXPECT_NE(log.text().find("ERROR: SendWakeUp: invalid MAC address: 00:1a:2b:3c:4d"), std::string::npos);
}

TEST(NetAddressNetns, UnresolvableNamesFailWithTheirLogLines)
{
    REQUIRE_NETNS();
    LogCapture log;
    EXPECT_EQ(ConnectWithTimeout("no-such-host.invalid", 4242, 500), -1);
    EXPECT_EQ(resolveHostIPv4(L"no-such-host.invalid"), 0xFFFFFFFFu);
    EXPECT_FALSE(SendWakeUp(L"001a2b3c4d5e", L"no-such-host.invalid"));
    EXPECT_EQ(GetLocalMacAddress(), L"") << "the namespace has no default route";
    const std::string text = log.text();
    EXPECT_NE(text.find("ERROR:Could not get best interface for 0.0.0.0"), std::string::npos) << text;
    EXPECT_NE(text.find("Failed to connect to no-such-host.invalid:4242 , could not resolve hostname"), std::string::npos) << text;
    EXPECT_NE(text.find("ERROR: SendWakeUp: invalid destination: no-such-host.invalid"), std::string::npos) << text;
}

TEST(NetAddressNetns, BestInterfaceIsTheAddressAndMaskThatLeadThere)
{
    REQUIRE_NETNS();
    // Two subnets on one link, the first with a second address, the other
    // under a label of its own.
    ASSERT_EQ(std::system("ip link add kivt0 type veth peer name kivt1 && ip link set kivt0 up && ip link set kivt1 up && "
                          "ip addr add 10.61.0.1/16 dev kivt0 && ip addr add 10.61.0.2/16 dev kivt0 && "
                          "ip addr add 10.62.5.1/24 dev kivt0 label kivt0:1"),
              0);
    const struct {
        const char* destination;
        const char* address;
        const char* mask;
    } routes[] = {{"10.61.7.7", "10.61.0.1", "255.255.0.0"},
                  {"10.62.5.9", "10.62.5.1", "255.255.255.0"},
                  {"127.0.0.1", "127.0.0.1", "255.255.255.0"},
                  {"10.63.0.1", "", ""}}; // no route there
    for (const auto& r : routes)
        EXPECT_EQ(GetBestInterfaceAddress(r.destination), std::make_pair(std::string(r.address), std::string(r.mask)))
            << r.destination;
    const struct {
        const char* address;
        int result;
        const char* name;
        uint32_t mask;
        bool loopback;
    } owners[] = {{"10.61.0.2", 0, "kivt0", 0xFFFF0000u, false},
                  {"10.62.5.1", 0, "kivt0:1", 0xFFFFFF00u, false},
                  {"127.0.0.1", 0, "lo", 0xFF000000u, true},
                  {"10.61.0.3", ENOENT, "", 0, false}};
    for (const auto& o : owners) {
        kiv::platform::Ipv4Interface found;
        ASSERT_EQ(kiv::platform::interfaceOfAddress(inet_addr(o.address), found), o.result) << o.address;
        if (o.result != 0) continue;
        EXPECT_EQ(found.name, o.name) << o.address;
        EXPECT_EQ(found.index, kiv::platform::interfaceIndex(o.name[0] == 'l' ? "lo" : "kivt0")) << o.address;
        EXPECT_EQ(found.address, inet_addr(o.address));
        EXPECT_EQ(found.mask, htonl(o.mask)) << o.address;
        EXPECT_EQ(found.loopback, o.loopback) << o.address;
    }
    std::system("ip link del kivt0");
}

TEST(NetAddressNetns, WakeUpSendsSixMagicPacketsToEachPort)
{
    REQUIRE_NETNS();
    for (const wchar_t* mac : {L"00:1a:2b:3c:4d:5e", L"001a2b3c4d5e", L"0:1a:2b:3c:4d:5e"}) {
        SCOPED_TRACE(kiv::platform::wideToUtf8(mac));
        TempRoot root;
        const std::string result = root.path() + "/counts.txt";
        const std::string ready = root.path() + "/ready";
        // The listener counts well-formed packets per port and writes them when it stops.
        const std::string cmd = std::string("python3 ") + KIV_VEK_WOL_LISTENER + " 001a2b3c4d5e " + result + " " + ready + " 2.5 &";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        // A loaded machine can take seconds to start python3.
        for (int i = 0; i < 600 && readFileBytes(ready).empty(); ++i) usleep(50000);
        ASSERT_FALSE(readFileBytes(ready).empty()) << "listener did not start";
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(SendWakeUp(mac, L"127.0.0.1"));
        const double took = secondsSince(start);
        EXPECT_GT(took, 0.9);
        EXPECT_LT(took, 3.0);
        std::string counts;
        for (int i = 0; i < 200 && (counts = readFileBytes(result)).empty(); ++i) usleep(50000);
        EXPECT_EQ(counts, "7:6 9:6 2304:6 5555:6 12287:6 32767:6 65535:6 bad:0\n");
    }
}

TEST(NetAddressConnect, APendingConnectWaitsWholeSecondsAboveTheLimit)
{
    // A listener whose queue is full drops further connection requests, so
    // the next connect stays pending.
    SOCKET l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_EQ(listen(l, 0), 0);
    const uint16_t port = getLocalPort(l);
    std::vector<SOCKET> fillers;
    for (int i = 0; i < 3; ++i) {
        SOCKET f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        a.sin_port = htons(port);
        connect(f, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        fillers.push_back(f);
    }
    usleep(100000);
    const auto start = std::chrono::steady_clock::now();
    SOCKET c = ConnectWithTimeout("127.0.0.1", port, 500);
    const double took = secondsSince(start);
    if (c != -1) {
        closesocket(c);
        KIV_SKIP_OR_FAIL("the kernel accepted the connection despite the full queue");
    }
    EXPECT_GT(took, 0.9) << "500 ms wait up to 1 s";
    EXPECT_LT(took, 2.0);
    for (SOCKET f : fillers) closesocket(f);
    closesocket(l);
}
