// The directory's announcer on the discovery group of lo (the program runs in
// its own network namespace): a NOTIFY at the start, on a SEARCH and at its
// interval, each after the owner's step before it, BYEBYE at the stop;
// between them its thread sleeps, and the stop wakes it at once.
#include "DirectoryAnnouncer.h"

#include "TempRoot.h"
#include "Waits.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace {

/// A member of the group on lo that reads what the announcer sends.
class GroupListener {
public:
    GroupListener()
    {
        m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
        int on = 1;
        ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(DirectoryAnnouncer::kPort);
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        m_bound = ::bind(m_socket, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
        ip_mreq membership{};
        ::inet_pton(AF_INET, "239.255.255.251", &membership.imr_multiaddr);
        membership.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
        m_bound = m_bound && ::setsockopt(m_socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0;
        in_addr via{};
        via.s_addr = htonl(INADDR_LOOPBACK);
        ::setsockopt(m_socket, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via);
    }
    ~GroupListener() { ::close(m_socket); }

    bool bound() const { return m_bound; }

    /// The first datagram that starts with prefix within ms; empty when none.
    std::string next(const std::string& prefix, int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        char buffer[8192];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd wait{m_socket, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0) return {};
            socklen_t length = sizeof m_from;
            const long n = ::recvfrom(m_socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&m_from), &length);
            if (n > 0 && std::string(buffer, n).compare(0, prefix.size(), prefix) == 0) return std::string(buffer, n);
        }
    }

    void search()
    {
        const std::string datagram = "SEARCH 1.0\r\nServer: Kiv Vek Directory\r\n\r\n";
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(DirectoryAnnouncer::kPort);
        ::inet_pton(AF_INET, "239.255.255.251", &to.sin_addr);
        ::sendto(m_socket, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

    /// The port that the last datagram read came from.
    uint16_t lastSenderPort() const { return ntohs(m_from.sin_port); }

private:
    int m_socket{-1};
    bool m_bound{false};
    sockaddr_in m_from{};
};

/// How many UDP sockets of this network namespace are bound to port.
int udpSocketsOn(uint16_t port)
{
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);
    char hex[8];
    std::snprintf(hex, sizeof hex, ":%04X", port);
    int count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local;
        fields >> slot >> local;
        if (local.size() > 5 && local.compare(local.size() - 5, 5, hex) == 0) ++count;
    }
    return count;
}

} // namespace

TEST(DirectoryAnnouncer, AnnouncesAtStartOnSearchAndPeriodicallySleepingBetweenAndSaysGoodbyeAtOnce)
{
    TempRoot root;
    GroupListener group;
    ASSERT_TRUE(group.bound()) << "no membership of the group on lo";
    // The step before a NOTIFY (the directory's pings) is done by the time it goes out.
    std::atomic<int> steps{0};
    const int everyMs = 3000;
    DirectoryAnnouncer announcer("test-directory", 29999, "127.0.0.1", [&steps] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ++steps;
    }, everyMs);
    const std::set<pid_t> before = kiv::test::threadsOfThisProcess();
    ASSERT_TRUE(announcer.start());
    const std::string first = group.next("NOTIFY 1.0", 2000);
    EXPECT_NE(first.find("ServerID: test-directory\r\n"), std::string::npos) << first;
    EXPECT_NE(first.find("Port: 29999\r\n"), std::string::npos) << first;
    // Not out of port 1901, which every process shares: out of one that the
    // announcer alone holds, so that a receiver can tell whose it is.
    EXPECT_NE(group.lastSenderPort(), DirectoryAnnouncer::kPort);
    EXPECT_EQ(udpSocketsOn(group.lastSenderPort()), 1);
    const std::set<pid_t> started = kiv::test::threadsStartedSince(before);
    ASSERT_FALSE(started.empty());

    EXPECT_EQ(steps, 0) << "nothing to do before the first NOTIFY";
    const auto searched = std::chrono::steady_clock::now();
    group.search();
    EXPECT_FALSE(group.next("NOTIFY 1.0", 1000).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - searched, std::chrono::milliseconds(500));
    EXPECT_EQ(steps, 1);

    // A look at the stop flag every 200 ms is some 7 wake-ups in 1.5 s.
    const long wakeups =
        kiv::test::wakeupsDuring(started, [] { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); });
    EXPECT_LT(wakeups, 3) << "the announcer keeps waking between its announcements";

    // The periodic one: its interval after the answer to the search.
    const std::string periodic = group.next("NOTIFY 1.0", everyMs);
    EXPECT_FALSE(periodic.empty());
    EXPECT_GT(std::chrono::steady_clock::now() - searched, std::chrono::milliseconds(everyMs - 500));
    EXPECT_EQ(steps, 2);

    const auto stopping = std::chrono::steady_clock::now();
    announcer.stop();
    // The sending port stays held a moment after the goodbye, for its receivers.
    EXPECT_LT(std::chrono::steady_clock::now() - stopping,
              std::chrono::milliseconds(DirectoryAnnouncer::kGoodbyeHoldMs + 100));
    const std::string bye = group.next("BYEBYE 1.0", 2000);
    EXPECT_NE(bye.find("ServerID: test-directory\r\n"), std::string::npos) << bye;
}
