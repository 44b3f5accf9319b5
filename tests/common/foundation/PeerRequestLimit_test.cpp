// The per-peer count of connections still sending their request, on real
// loopback connections from two peer addresses and over IPv4 and IPv6.
#include "kiv/foundation/PeerRequestLimit.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using kiv::foundation::PeerRequestLimit;

namespace {

/// Accepted ends of loopback connections from source to a listener of the test.
class Connections {
public:
    Connections()
    {
        m_listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int off = 0;
        ::setsockopt(m_listener, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off); // IPv4 peers as ::ffff:a.b.c.d
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_addr = in6addr_any;
        socklen_t size = sizeof any;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 && ::listen(m_listener, 64) == 0)
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&any), &size);
        m_port = ntohs(any.sin6_port);
    }
    ~Connections()
    {
        for (int fd : m_open)
            ::close(fd);
        ::close(m_listener);
    }
    /// The server's end of a new connection from source (IPv4 or IPv6 text), or -1.
    int from(const char* source)
    {
        const bool v6 = std::string(source).find(':') != std::string::npos;
        const int client = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        m_open.push_back(client);
        sockaddr_storage at{};
        socklen_t size = 0;
        if (v6) {
            auto& to = reinterpret_cast<sockaddr_in6&>(at);
            to.sin6_family = AF_INET6;
            to.sin6_port = htons(m_port);
            ::inet_pton(AF_INET6, source, &to.sin6_addr);
            size = sizeof to;
        } else {
            sockaddr_in here{};
            here.sin_family = AF_INET;
            ::inet_pton(AF_INET, source, &here.sin_addr);
            if (::bind(client, reinterpret_cast<sockaddr*>(&here), sizeof here) != 0)
                return -1;
            auto& to = reinterpret_cast<sockaddr_in&>(at);
            to.sin_family = AF_INET;
            to.sin_port = htons(m_port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            size = sizeof to;
        }
        if (::connect(client, reinterpret_cast<sockaddr*>(&at), size) != 0)
            return -1;
        const int accepted = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        m_open.push_back(accepted);
        m_lastClient = client;
        return accepted;
    }
    /// The client's end of the connection made last.
    int lastClient() const { return m_lastClient; }

private:
    int m_listener{-1};
    uint16_t m_port{0};
    std::vector<int> m_open;
    int m_lastClient{-1};
};

/// What the client end has been sent, waiting up to 2 s for the first bytes.
std::string answerTo(int client)
{
    timeval wait{2, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char bytes[512];
    const long got = ::recv(client, bytes, sizeof bytes, 0);
    return got > 0 ? std::string(bytes, static_cast<std::size_t>(got)) : std::string();
}

} // namespace

TEST(PeerRequestLimit, EachPeerAddressHasItsOwnCountUpToTheMost)
{
    Connections connections;
    PeerRequestLimit limit(3, L"test server");
    std::vector<PeerRequestLimit::Ticket> held;
    const int first = connections.from("127.0.0.2");
    ASSERT_GE(first, 0);
    for (int i = 0; i < 3; ++i) {
        held.push_back(limit.admit(connections.from("127.0.0.2")));
        EXPECT_TRUE(held.back().admitted()) << i;
    }
    EXPECT_EQ(limit.pending(first), 3);
    EXPECT_FALSE(limit.admit(first).admitted()) << "the fourth of one peer";
    EXPECT_EQ(limit.pending(first), 3) << "a refusal is not counted";
    // Another address is another peer; an IPv4 peer on an IPv6 listener is the same peer.
    const int other = connections.from("127.0.0.3");
    EXPECT_TRUE(limit.admit(other).admitted());
    const int mapped = connections.from("127.0.0.2");
    EXPECT_EQ(PeerRequestLimit::peerKey(mapped), std::string("\x7f\x00\x00\x02", 4));
    EXPECT_FALSE(limit.admit(mapped).admitted());
    const int v6 = connections.from("::1");
    EXPECT_EQ(PeerRequestLimit::peerKey(v6).size(), 16u);
    EXPECT_TRUE(limit.admit(v6).admitted());
    // A request that has arrived, or a connection that ended, makes room; once only.
    held[0].release();
    held[0].release();
    EXPECT_EQ(limit.pending(first), 2);
    PeerRequestLimit::Ticket moved = std::move(held[1]);
    EXPECT_EQ(limit.pending(first), 2) << "a moved ticket still counts once";
    held.clear();
    EXPECT_EQ(limit.pending(first), 1);
    {
        const PeerRequestLimit::Ticket gone = std::move(moved);
    }
    EXPECT_EQ(limit.pending(first), 0);
    EXPECT_TRUE(limit.admit(first).admitted());
    // A descriptor without an IP peer counts under one empty key.
    EXPECT_EQ(PeerRequestLimit::peerKey(-1), "");
}

TEST(PeerRequestLimit, AWholeRequestIsNeverRefusedAndARefusalIsAnswered)
{
    Connections connections;
    PeerRequestLimit limit(1, L"test server");
    const PeerRequestLimit::Ticket slow = limit.admit(connections.from("127.0.0.2"));
    ASSERT_TRUE(slow.admitted());
    // Parallel ranges of one player: each request is whole when its turn comes.
    std::vector<PeerRequestLimit::Ticket> ranges;
    for (int i = 0; i < 5; ++i) {
        const int server = connections.from("127.0.0.2");
        const std::string request = "GET /song HTTP/1.1\r\nRange: bytes=" + std::to_string(i) + "-\r\n\r\n";
        ASSERT_EQ(::send(connections.lastClient(), request.data(), request.size(), 0), static_cast<long>(request.size()));
        ranges.push_back(limit.admit(server));
        EXPECT_TRUE(ranges.back().admitted()) << i;
    }
    EXPECT_EQ(limit.pending(connections.from("127.0.0.2")), 1) << "whole requests are not counted";
    // Beyond the most, a head still coming is refused, and told so in its protocol.
    struct Case {
        const char* sent;
        const char* answerStart;
        const char* mustHold;
    } cases[] = {
        {"", "HTTP/1.1 503 Service Unavailable\r\n", "Retry-After: 1\r\n"},
        {"GET /song HTTP/1.1\r\nHost: x", "HTTP/1.1 503 Service Unavailable\r\n", "Connection: close\r\n"},
        {"DESCRIBE rtsp://h/1.3gp RTSP/1.0\r\nCSeq: 7\r\nAcc", "RTSP/1.0 503 Service Unavailable\r\n", "CSeq: 7\r\n"},
    };
    for (const Case& c : cases) {
        const int server = connections.from("127.0.0.2");
        const std::string sent = c.sent;
        if (!sent.empty()) {
            ASSERT_EQ(::send(connections.lastClient(), sent.data(), sent.size(), 0), static_cast<long>(sent.size()));
        }
        EXPECT_FALSE(limit.admit(server).admitted()) << c.sent;
        PeerRequestLimit::answerBusy(server);
        const std::string answer = answerTo(connections.lastClient());
        EXPECT_EQ(answer.rfind(c.answerStart, 0), 0u) << c.sent << " -> " << answer;
        EXPECT_NE(answer.find(c.mustHold), std::string::npos) << c.sent << " -> " << answer;
        EXPECT_NE(answer.find("Retry-After: 1\r\n"), std::string::npos) << answer;
    }
}

TEST(PeerRequestLimit, BeyondTheMostAGraceWaitsForTheHeadOrAPlace)
{
    Connections connections;
    PeerRequestLimit limit(1, L"test server");
    PeerRequestLimit::Ticket slow = limit.admit(connections.from("127.0.0.2"));
    ASSERT_TRUE(slow.admitted());
    // A client held between its connect and its send: its head comes late, within the grace.
    {
        const int server = connections.from("127.0.0.2");
        const int client = connections.lastClient();
        std::thread late([client] {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            const std::string head = "GET /song HTTP/1.1\r\n\r\n";
            (void)::send(client, head.data(), head.size(), 0);
        });
        EXPECT_TRUE(limit.admit(server, 2000).admitted());
        late.join();
        EXPECT_EQ(limit.pending(server), 1) << "a whole head is not counted";
    }
    // A head that never comes is refused once the grace is over, not before.
    {
        const int server = connections.from("127.0.0.2");
        const auto began = std::chrono::steady_clock::now();
        EXPECT_FALSE(limit.admit(server, 300).admitted());
        EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(300));
    }
    // A place that frees meanwhile is taken, and counted.
    {
        const int server = connections.from("127.0.0.2");
        std::thread leaves([&slow] {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            slow.release();
        });
        const PeerRequestLimit::Ticket taken = limit.admit(server, 2000);
        leaves.join();
        EXPECT_TRUE(taken.admitted());
        EXPECT_EQ(limit.pending(server), 1);
    }
}
