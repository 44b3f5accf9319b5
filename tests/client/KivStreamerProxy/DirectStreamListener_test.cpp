#include "kiv/streamerproxy/DirectStreamListener.h"
#include "kiv/streamerproxy/StreamProxyManager.h"
#include "kiv/streamerproxy/UpnpThreads.h"

#include "LogCapture.h"
#include "TempRoot.h"
#include "Waits.h"

#include "kiv/foundation/CRegistry.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace kiv::streamerproxy;

namespace {

// A port that was free a moment ago (the kernel's choice).
uint16_t freePort(int type)
{
    const int s = ::socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
}

// A socket bound to 0.0.0.0:port, or -1.
int holdPort(int type, uint16_t port)
{
    const int s = ::socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

int connectLocal(uint16_t port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

template <typename Condition> bool eventually(Condition condition, int ms = 15000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class DirectListenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        markGatewaySearchDone(); // no router search runs here
        manager = StreamProxyManager::getInstance(nullptr);
    }
    void TearDown() override
    {
        listener.reset();
        for (int s : handed)
            ::close(s);
        StreamProxyManager::destroyInstance();
    }
    void ports(uint16_t http, uint16_t rtsp)
    {
        writeRegistryDWORD(kVekClientKey, L"mmsport", http);
        writeRegistryDWORD(kVekClientKey, L"rtspport", rtsp);
        writeRegistryDWORD(kVekClientKey, L"udpport", freePort(SOCK_DGRAM));
    }
    void collect()
    {
        manager->directConnection = [this](int socket, const sockaddr_in&, uint16_t port) {
            std::lock_guard<std::mutex> hold(lock);
            handed.push_back(socket);
            handedPorts.push_back(port);
            return true;
        };
    }
    std::size_t handedCount()
    {
        std::lock_guard<std::mutex> hold(lock);
        return handed.size();
    }

    TempRoot root;
    StreamProxyManager* manager{nullptr};
    std::unique_ptr<DirectStreamListener> listener;
    std::mutex lock;
    std::vector<int> handed;
    std::vector<uint16_t> handedPorts;
};

} // namespace

TEST_F(DirectListenerTest, ListensOnBothPortsHandsConnectionsOnAndRestartsAfterAStop)
{
    LogCapture log;
    ports(freePort(SOCK_STREAM), freePort(SOCK_STREAM));
    collect();
    listener = std::make_unique<DirectStreamListener>(*manager);
    manager->restartDirectSetup();
    ASSERT_TRUE(manager->waitDirectReady(15000));
    const uint16_t http = manager->mmsPort, rtsp = manager->rtspPort;
    ASSERT_NE(http, rtsp);
    const int a = connectLocal(http), b = connectLocal(rtsp);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_TRUE(eventually([&] { return handedCount() == 2; }));
    {
        std::lock_guard<std::mutex> hold(lock);
        EXPECT_EQ(handedPorts, (std::vector<uint16_t>{http, rtsp}));
    }
    ::close(a);
    ::close(b);

    manager->stopDirect = true; // as a new public address asks
    ASSERT_TRUE(eventually([&] { return !listener->running(); }));
    EXPECT_FALSE(manager->directReady.isSet());
    EXPECT_LT(connectLocal(http), 0) << "the port closed with the thread";
    manager->restartDirectSetup();
    ASSERT_TRUE(manager->waitDirectReady(15000));
    EXPECT_TRUE(listener->running());
    listener.reset();
    const std::string text = log.text();
    EXPECT_NE(text.find("Direct connection threads listening on TCP ports " + std::to_string(http) + " and " +
                        std::to_string(rtsp) + "..."),
              std::string::npos);
    EXPECT_NE(text.find("Direct connection threads listening on UDP ports"), std::string::npos);
    EXPECT_NE(text.find("Direct Stream Ports closed."), std::string::npos);
}

TEST_F(DirectListenerTest, WithNoPlayerTheThreadSleepsAndAConnectionOrTheStopWakesIt)
{
    ports(freePort(SOCK_STREAM), freePort(SOCK_STREAM));
    collect();
    const std::set<pid_t> before = kiv::test::threadsOfThisProcess();
    listener = std::make_unique<DirectStreamListener>(*manager);
    listener->start();
    ASSERT_TRUE(manager->waitDirectReady(15000));
    const std::set<pid_t> started = kiv::test::threadsStartedSince(before);
    ASSERT_FALSE(started.empty());
    // A look at the stop flags every 20 ms is 40 wake-ups in 800 ms.
    const long wakeups =
        kiv::test::wakeupsDuring(started, [] { std::this_thread::sleep_for(std::chrono::milliseconds(800)); });
    EXPECT_LT(wakeups, 8) << "the idle direct thread keeps waking";

    const auto connecting = std::chrono::steady_clock::now();
    const int player = connectLocal(manager->mmsPort);
    ASSERT_GE(player, 0);
    ASSERT_TRUE(eventually([&] { return handedCount() == 1; }));
    EXPECT_LT(std::chrono::steady_clock::now() - connecting, std::chrono::milliseconds(500));
    ::close(player);

    // Each way of asking the thread to end wakes it.
    manager->stopDirect = true;
    ASSERT_TRUE(eventually([&] { return !listener->running(); }, 2000));
    manager->restartDirectSetup();
    ASSERT_TRUE(manager->waitDirectReady(15000));
    manager->stopAll = true;
    ASSERT_TRUE(eventually([&] { return !listener->running(); }, 2000));
    manager->stopAll = false;
}

// A renderer plays the URL it saved straight on the port, however long
// after the last stream: the ports outlive the idle time.
TEST_F(DirectListenerTest, ThePortsStayOpenPastTheIdleTimeAfterTheLastStream)
{
    ports(freePort(SOCK_STREAM), freePort(SOCK_STREAM));
    collect();
    manager->idleMs = 50;
    listener = std::make_unique<DirectStreamListener>(*manager);
    listener->start();
    ASSERT_TRUE(manager->waitDirectReady(15000));
    const uint16_t http = manager->mmsPort;
    manager->streamStarted(true);
    manager->streamStopped(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_TRUE(listener->running());
    EXPECT_TRUE(manager->directReady.isSet());
    const int player = connectLocal(http);
    ASSERT_GE(player, 0) << "the port closed while idle";
    EXPECT_TRUE(eventually([&] { return handedCount() == 1; }));
    ::close(player);
}

TEST_F(DirectListenerTest, OnePortServesBothAndWithoutARelayTheConnectionIsClosed)
{
    const uint16_t port = freePort(SOCK_STREAM);
    ports(port, port);
    listener = std::make_unique<DirectStreamListener>(*manager);
    listener->start();
    ASSERT_TRUE(manager->waitDirectReady(15000));
    EXPECT_EQ(manager->rtspPort.load(), manager->mmsPort.load());
    const int player = connectLocal(manager->mmsPort);
    ASSERT_GE(player, 0);
    timeval wait{15, 0};
    ::setsockopt(player, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char byte;
    EXPECT_EQ(::recv(player, &byte, 1, 0), 0) << "closed by the listener";
    ::close(player);
}

TEST_F(DirectListenerTest, ARelayThatCannotBeMadeFailsTheDirectSetup)
{
    ports(freePort(SOCK_STREAM), freePort(SOCK_STREAM));
    manager->directConnection = [](int socket, const sockaddr_in&, uint16_t) {
        ::close(socket);
        return false;
    };
    listener = std::make_unique<DirectStreamListener>(*manager);
    listener->start();
    ASSERT_TRUE(manager->waitDirectReady(15000));
    const int player = connectLocal(manager->mmsPort);
    ASSERT_GE(player, 0);
    ::close(player);
    ASSERT_TRUE(eventually([&] { return manager->directFailed.load() && !listener->running(); }));
    EXPECT_FALSE(manager->waitDirectReady(0));
    EXPECT_LT(connectLocal(manager->mmsPort), 0);
}

TEST_F(DirectListenerTest, WithoutTheStreamServerNoPortIsReachable)
{
    listener = std::make_unique<DirectStreamListener>(*manager);
    listener->portCheckWaitMs = 200;
    EXPECT_FALSE(manager->isHttpPortReachable());
}

TEST(DirectPorts, TakenTcpPortsAreSkipped)
{
    const uint16_t taken = freePort(SOCK_STREAM);
    const int holder = holdPort(SOCK_STREAM, taken);
    ASSERT_GE(holder, 0);
    uint16_t port = taken;
    const int s = DirectStreamListener::bindListeningPort(port);
    ASSERT_GE(s, 0);
    EXPECT_GT(port, taken);
    ::close(s);
    ::close(holder);
}

TEST(DirectPorts, AStreamPortIsBoundAgainWhileThePreviousListenersConnectionsAreInTimeWait)
{
    uint16_t port = freePort(SOCK_STREAM);
    const int first = DirectStreamListener::bindListeningPort(port);
    ASSERT_GE(first, 0);
    const uint16_t bound = port;
    ASSERT_EQ(::listen(first, 4), 0);
    // The server side closes first, as a relay does at a stream's end: its
    // end of each connection stays in TIME-WAIT on the stream port.
    for (int i = 0; i < 3; ++i) {
        const int player = connectLocal(bound);
        ASSERT_GE(player, 0);
        const int accepted = ::accept(first, nullptr, nullptr);
        ASSERT_GE(accepted, 0);
        ::close(accepted);
        char byte = 0;
        EXPECT_EQ(::recv(player, &byte, 1, 0), 0);
        ::close(player);
    }
    ::close(first);

    uint16_t again = bound;
    const int second = DirectStreamListener::bindListeningPort(again);
    ASSERT_GE(second, 0);
    EXPECT_EQ(again, bound) << "a restart keeps its stream port";
    EXPECT_EQ(::listen(second, 4), 0);
    ::close(second);
}

TEST(DirectPorts, PrivilegedPortsWithoutTheRightMoveToTheFirstUnprivilegedOne)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Give up the right to bind ports below the limit, as an ordinary service has.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        ::syscall(SYS_capget, &header, data);
        data[0].effective &= ~(1u << CAP_NET_BIND_SERVICE);
        data[0].permitted &= ~(1u << CAP_NET_BIND_SERVICE);
        data[0].inheritable &= ~(1u << CAP_NET_BIND_SERVICE);
        if (::syscall(SYS_capset, &header, data) != 0)
            ::_exit(3);
        unsigned limit = 1024;
        if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_unprivileged_port_start", "r")) {
            if (std::fscanf(f, "%u", &limit) != 1)
                limit = 1024;
            std::fclose(f);
        }
        uint16_t port = 80;
        const int s = DirectStreamListener::bindListeningPort(port);
        ::_exit(s >= 0 && (limit <= 80 || port >= limit) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(DirectPorts, AUdpBlockWithATakenPortIsSkippedAndNoFreeBlockFails)
{
    // Find a base whose third port can be held, with room for six blocks above.
    for (int attempt = 0; attempt < 50; ++attempt) {
        const uint16_t held = freePort(SOCK_DGRAM);
        if (held < 1026 || held > 65000)
            continue;
        const int holder = holdPort(SOCK_DGRAM, held);
        if (holder < 0)
            continue;
        uint16_t base = static_cast<uint16_t>(held - 2);
        const bool found = DirectStreamListener::findUdpBlock(base, false);
        if (found) {
            EXPECT_TRUE(base > held || base + 3 < held - 2) << "the block holds no taken port";
            EXPECT_GE(base, held - 2 + 4);
        }
        // Then every block of the six rounds taken: none is found.
        std::vector<int> holders{holder};
        const uint16_t start = static_cast<uint16_t>(held - 2);
        for (int round = 1; round < DirectStreamListener::kUdpRounds; ++round) {
            const int h = holdPort(SOCK_DGRAM, static_cast<uint16_t>(held + 4 * round));
            if (h >= 0)
                holders.push_back(h);
        }
        uint16_t none = start;
        const bool allTaken = holders.size() == static_cast<std::size_t>(DirectStreamListener::kUdpRounds);
        const bool foundAny = DirectStreamListener::findUdpBlock(none, false);
        for (int h : holders)
            ::close(h);
        if (!found || !allTaken)
            continue; // another test took a port in between: try elsewhere
        EXPECT_FALSE(foundAny);
        return;
    }
    FAIL() << "no UDP ports to try with";
}
