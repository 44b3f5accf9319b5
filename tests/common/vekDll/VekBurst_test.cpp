// Bursts of clients connecting at once, against the directory and against an
// ordinary satellite: every connection up to the limit is answered within a
// second, the ones beyond it get the refusal, and a new client is served
// afterwards.
#include "InProcessDirectory.h"
#include "TempRoot.h"

#include "kiv/vek/VekSatellite.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

enum class Answer { None, Status, Refused, Closed };

struct Client {
    int fd = -1;
    std::string received;
    bool sent = false;
    Answer answer = Answer::None;
};

struct BurstResult {
    int answered = 0, refused = 0, closed = 0, silent = 0;
    std::chrono::milliseconds lastAnswer{0};
};

// A ping of an id the server does not know: type 1, then the id.
const unsigned char kPing[] = {0x00, 0x01, 0x7f, 0x00, 0x00, 0x01};

Answer judge(const std::string& bytes)
{
    static const std::string refused("\x80\x06\x80\x01", 4);
    if (bytes.size() >= 4 && bytes.compare(0, 4, refused) == 0) return Answer::Refused;
    if (bytes.size() >= 8) return Answer::Status;
    return Answer::None;
}

// Opens n connections at once (non-blocking connects), pings on each as soon
// as it is writable and collects the answers within the limit. The sockets
// stay open in clients.
BurstResult burst(uint16_t port, int n, std::vector<Client>& clients, std::chrono::milliseconds limit)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto started = Clock::now();
    std::vector<Client> mine(static_cast<std::size_t>(n));
    for (Client& c : mine) {
        c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(c.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    BurstResult result;
    int open = n;
    while (open > 0 && Clock::now() - started < limit) {
        std::vector<pollfd> fds;
        std::vector<Client*> owners;
        for (Client& c : mine) {
            if (c.answer != Answer::None) continue;
            fds.push_back({c.fd, static_cast<short>(c.sent ? POLLIN : POLLOUT), 0});
            owners.push_back(&c);
        }
        if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            Client& c = *owners[i];
            if (!fds[i].revents) continue;
            if (!c.sent) {
                if (fds[i].revents & (POLLERR | POLLHUP)) {
                    c.answer = Answer::Closed;
                    --open;
                    continue;
                }
                c.sent = ::send(c.fd, kPing, sizeof kPing, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kPing);
                continue;
            }
            char buffer[64];
            const ssize_t got = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (got > 0) c.received.append(buffer, static_cast<std::size_t>(got));
            c.answer = judge(c.received);
            if (c.answer == Answer::None && got <= 0 && errno != EAGAIN) c.answer = Answer::Closed;
            if (c.answer != Answer::None) {
                --open;
                result.lastAnswer = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
            }
        }
    }
    for (const Client& c : mine) {
        if (c.answer == Answer::Status) ++result.answered;
        else if (c.answer == Answer::Refused) ++result.refused;
        else if (c.answer == Answer::Closed) ++result.closed;
        else ++result.silent;
    }
    clients.insert(clients.end(), mine.begin(), mine.end());
    return result;
}

void closeAll(std::vector<Client>& clients)
{
    for (Client& c : clients)
        if (c.fd >= 0) ::close(c.fd);
    clients.clear();
}

// After the burst's clients have gone, a new one is served again (the
// server reaps the ended connections first).
bool servedAgain(uint16_t port)
{
    const auto started = Clock::now();
    while (Clock::now() - started < std::chrono::seconds(5)) {
        std::vector<Client> one;
        const BurstResult r = burst(port, 1, one, std::chrono::milliseconds(1000));
        closeAll(one);
        if (r.answered == 1) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Connections the server at port holds (established, local port the
// server's), from /proc/net/tcp and tcp6.
int heldConnections(uint16_t port)
{
    int held = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const std::size_t colon = local.rfind(':');
            if (state == "01" && colon != std::string::npos &&
                std::stoul(local.substr(colon + 1), nullptr, 16) == port)
                ++held;
        }
    }
    return held;
}

class EchoSatellite : public VekSatellite {
protected:
    void DeclareServices() override {}
};

class VekBurstNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("KIV_IN_NETNS")) GTEST_SKIP() << "runs in its own network namespace (ctest vek_netns_tests)";
        const char* bin = std::getenv("KIV_BIN_DIR");
        ASSERT_NE(bin, nullptr);
        m_library = std::string(bin) + "/VekDirectory.so";
        InProcessDirectory& directory = InProcessDirectory::get(m_library);
        ASSERT_TRUE(directory.error.empty()) << directory.error;
        ASSERT_EQ(directory.initialize(0), 0);
        m_started = true;
    }
    void TearDown() override
    {
        if (m_started) InProcessDirectory::get(m_library).close(0);
    }

    // 200 at once all answered (within seconds on a quiet machine; the
    // waits below end as soon as every client has its answer, and are long
    // because a machine three times over its processors took more than 8 s),
    // the next refused, then a new client served; and 250 at once: 200
    // answered and 50 refused. What the server holds besides the burst (a
    // satellite's directory may open its health-ping connection at any time)
    // counts against the same limit: it is read after each burst, with the
    // answered clients still connected. Such a connection may also have come
    // after the burst was served, so it lowers the least number answered,
    // never the most.
    static constexpr std::chrono::milliseconds kBurstWait{20000};

    void checkBursts(uint16_t port)
    {
        std::vector<Client> clients;
        const BurstResult full = burst(port, 200, clients, kBurstWait);
        const int others = heldConnections(port) - full.answered;
        EXPECT_LE(others, 1);
        EXPECT_GE(full.answered, 200 - others) << "refused " << full.refused << ", closed " << full.closed;
        EXPECT_LE(full.answered, 200) << "refused " << full.refused << ", closed " << full.closed;
        EXPECT_LT(full.lastAnswer, kBurstWait);
        const BurstResult extra = burst(port, 1, clients, kBurstWait);
        EXPECT_EQ(extra.refused, 1);
        closeAll(clients);
        EXPECT_TRUE(servedAgain(port));

        const BurstResult over = burst(port, 250, clients, kBurstWait);
        const int besides = heldConnections(port) - over.answered;
        EXPECT_LE(besides, 1);
        EXPECT_GE(over.answered, 200 - besides);
        EXPECT_LE(over.answered, 200);
        EXPECT_EQ(over.answered + over.refused, 250);
        EXPECT_EQ(over.silent, 0);
        closeAll(clients);
        EXPECT_TRUE(servedAgain(port));
    }

    TempRoot m_root;

private:
    std::string m_library;
    bool m_started{false};
};

TEST_F(VekBurstNetns, TheDirectoryServesTwoHundredAtOnceAndRefusesTheRest)
{
    checkBursts(29831);
}

TEST_F(VekBurstNetns, ASatelliteServesTwoHundredAtOnceAndRefusesTheRest)
{
    EchoSatellite satellite;
    ASSERT_EQ(satellite.Connect(L"127.0.0.1", L"BurstSat"), 0);
    const uint16_t port = static_cast<uint16_t>(satellite.getSatellitePort());
    ASSERT_GT(port, 0);
    checkBursts(port);
    satellite.Disconnect();
}

} // namespace
