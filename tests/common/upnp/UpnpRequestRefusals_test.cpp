// Requests the stack's server refuses as they are read, on the real stack:
// each is answered at once and its connection closed, its body is not read
// on, and one peer's many of them leave the server to the others. Runs in
// the test's own network namespace (run_in_netns.sh).
#include "kiv/upnp/UpnpStack.h"

#include "CiSkip.h"
#include "LoopbackConnect.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using kiv::test::connectFrom;
using Clock = std::chrono::steady_clock;

int notFound(const char*, UpnpFileInfo*, const void*)
{
    return -1; // 404
}

/// This process's resident memory, in KiB.
long residentKib()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

/// A body that a peer makes as it goes: the next piece, empty once it is done.
using Pieces = std::function<std::string()>;

Pieces none()
{
    return [] { return std::string(); };
}

/// text, once.
Pieces once(std::string text)
{
    return [text]() mutable { return std::exchange(text, std::string()); };
}

std::string repeated(const std::string& unit, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += unit;
    return text;
}

/// count chunks of size bytes each, made of unit repeated, then the last chunk.
Pieces chunks(int count, std::size_t size, const std::string& unit)
{
    std::string chunk;
    while (chunk.size() < size)
        chunk += unit;
    chunk.resize(size);
    char line[32];
    std::snprintf(line, sizeof line, "%zx\r\n", size);
    chunk = line + chunk + "\r\n";
    return [count, chunk]() mutable { return count-- > 0 ? chunk : count == -1 ? std::string("0\r\n\r\n") : std::string(); };
}

struct Outcome {
    std::string answer; ///< the answer's first bytes; empty when none came
    long long sent{0};  ///< bytes that went out, head included
    Clock::duration took{};
};

/// Sends head and then the pieces, as fast as the server takes them, until
/// it answers or closes, the pieces run out, or limit passes; then waits for
/// the answer within what is left of limit.
Outcome sendUntilAnswered(uint16_t port, const char* source, const std::string& head, Pieces more,
                          std::chrono::milliseconds limit)
{
    Outcome outcome;
    const auto began = Clock::now();
    const int fd = connectFrom(port, source);
    if (fd < 0)
        return outcome;
    std::string pending = head;
    bool sending = true;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(began + limit - Clock::now()).count();
        if (left <= 0)
            break;
        if (sending && pending.empty())
            pending = more();
        sending = sending && !pending.empty();
        pollfd p{fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[64] = {};
            const ssize_t n = ::recv(fd, buffer, sizeof buffer - 1, MSG_DONTWAIT);
            if (n > 0)
                outcome.answer.assign(buffer, static_cast<std::size_t>(n));
            if (n > 0 || n == 0 || (errno != EAGAIN && errno != EINTR))
                break;
        }
        if (sending && (p.revents & POLLOUT)) {
            const ssize_t n = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                outcome.sent += n;
                pending.erase(0, static_cast<std::size_t>(n));
            } else if (errno != EAGAIN && errno != EINTR) {
                sending = false; // refused: what it answered is still to be read
            }
        }
    }
    outcome.took = Clock::now() - began;
    ::close(fd);
    return outcome;
}

std::string soapHead(const std::string& framing)
{
    return "POST /ContentDirectory/control HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
           "SOAPACTION: \"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"\r\n"
        + framing + "\r\n";
}

class UpnpRefusalsNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("KIV_IN_NETNS"))
            KIV_SKIP_OR_FAIL("runs only inside its own network namespace (run_in_netns.sh)");
        ASSERT_EQ(UpnpStack::acquire("127.0.0.1", 0), UPNP_E_SUCCESS);
        ASSERT_EQ(UpnpEnableWebserver(1), UPNP_E_SUCCESS);
        ASSERT_EQ(UpnpVirtualDir_set_GetInfoCallback(notFound), UPNP_E_SUCCESS);
        ASSERT_EQ(UpnpAddVirtualDir("/probe/", nullptr, nullptr), UPNP_E_SUCCESS);
        m_port = UpnpGetServerPort();
    }
    void TearDown() override
    {
        UpnpRemoveAllVirtualDirs();
        UpnpEnableWebserver(0);
        EXPECT_EQ(UpnpStack::release(), UPNP_E_SUCCESS);
    }

    TempRoot m_root;
    uint16_t m_port{0};
};

} // namespace

TEST_F(UpnpRefusalsNetns, ARefusedRequestIsAnsweredAtOnceAndItsBodyIsNotReadOn)
{
    const long before = residentKib();
    struct Case {
        const char* what;
        std::string head;
        Pieces body;
        std::string answer;
    };
    const Case cases[] = {
        // 200 MB made as it goes, in chunks of 64 KiB.
        {"a chunked body past the most", soapHead("Transfer-Encoding: chunked\r\n"), chunks(3200, 65536, "x"),
         "HTTP/1.1 413"},
        // 100,000 levels in 700 KB: minutes of ixml's time.
        {"chunked XML nested deep", soapHead("Transfer-Encoding: chunked\r\n"), chunks(100, 3000, "<e>"), "HTTP/1.1 400"},
        {"nested XML by Content-Length", soapHead("Content-Length: 12000\r\n"), once(repeated("<e>", 4000)),
         "HTTP/1.1 400"},
        {"a malformed chunk size", soapHead("Transfer-Encoding: chunked\r\n"), once("zz\r\n"), "HTTP/1.1 400"},
        // Refused before its body, which never comes.
        {"a Content-Length past the most", soapHead("Content-Length: 100000000\r\n"), none(), "HTTP/1.1 413"},
        {"a target naming a host", "GET //etc/passwd HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", none(), "HTTP/1.1 400"},
        {"an absolute target naming a host", "GET http://etc/passwd HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", none(),
         "HTTP/1.1 400"},
    };
    for (const Case& c : cases) {
        const Outcome got = sendUntilAnswered(m_port, "127.0.0.2", c.head, c.body, std::chrono::milliseconds(5000));
        EXPECT_EQ(got.answer.substr(0, 12), c.answer) << c.what << ": " << got.answer;
        EXPECT_LT(got.took, std::chrono::seconds(2)) << c.what;
        EXPECT_LT(got.sent, 16LL << 20) << c.what << ": the server read on";
    }
    EXPECT_LT(residentKib() - before, 64L * 1024) << "KiB grown";
    // A request of either framing within the most, nested as a control
    // point nests, passes on to libupnp, which answers it as it answers any
    // control request while no device is registered.
    const std::string body = "<s:Envelope><s:Body><u:Browse>" + repeated("<a></a>", 300) + "</u:Browse></s:Body></s:Envelope>";
    const Outcome clen = sendUntilAnswered(m_port, "127.0.0.2", soapHead("Content-Length: " + std::to_string(body.size()) + "\r\n"),
                                           once(body), std::chrono::milliseconds(5000));
    const Outcome chunked = sendUntilAnswered(m_port, "127.0.0.2", soapHead("Transfer-Encoding: chunked\r\n"),
                                              chunks(1, body.size(), body), std::chrono::milliseconds(5000));
    EXPECT_EQ(clen.answer.substr(0, 12), "HTTP/1.1 404") << clen.answer;
    EXPECT_EQ(chunked.answer.substr(0, 12), "HTTP/1.1 404") << chunked.answer;
}

// Sixteen connections of one peer that keep sending such bodies, each opened
// again once refused: the server's memory stays where it was, and another
// peer's requests are answered as promptly as ever.
TEST_F(UpnpRefusalsNetns, OnePeersRudeBodiesLeaveTheServerToOtherPeers)
{
    const long before = residentKib();
    std::atomic<bool> stop{false};
    std::atomic<int> refused{0};
    std::vector<std::thread> rude;
    for (int i = 0; i < 16; ++i) {
        rude.emplace_back([&, i] {
            for (int round = 0; round < 200 && !stop; ++round) {
                const bool deep = (i + round) % 2 == 0;
                const Outcome got = sendUntilAnswered(
                    m_port, "127.0.0.2", soapHead("Transfer-Encoding: chunked\r\n"),
                    deep ? chunks(100, 3000, "<e>") : chunks(3200, 65536, "x"), std::chrono::milliseconds(5000));
                refused += got.answer.compare(0, 12, deep ? "HTTP/1.1 400" : "HTTP/1.1 413") == 0 ? 1 : 0;
            }
        });
    }
    long peak = before;
    int answered = 0;
    Clock::duration slowest{};
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const Outcome got = sendUntilAnswered(m_port, "127.0.0.3", "GET /probe/x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", none(),
                                              std::chrono::milliseconds(5000));
        answered += got.answer.compare(0, 12, "HTTP/1.1 404") == 0 ? 1 : 0;
        slowest = std::max(slowest, got.took);
        peak = std::max(peak, residentKib());
    }
    stop = true;
    for (std::thread& t : rude)
        t.join();
    EXPECT_EQ(answered, 20);
    EXPECT_LT(slowest, std::chrono::seconds(1));
    EXPECT_GE(refused, 16) << "the rude peer's requests were refused";
    EXPECT_LT(peak - before, 64L * 1024) << "KiB grown";
}
