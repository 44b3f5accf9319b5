#include "kiv/foundation/HTTPClient.h"
#include "kiv/foundation/Error.h"

#include "LogCapture.h"
#include "TempRoot.h"
#include "TestServers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using kiv::HTTPClient;
using namespace std::chrono_literals;
namespace ConnectionEvent = kiv::ConnectionEvent;

namespace {

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point t)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// The stand-in's body: byte i of every resource.
uint8_t bodyByte(uint64_t i) { return static_cast<uint8_t>((i * 7 + i / 251) % 256); }

class TestError : public kiv::streamer::Error {
public:
    int setCode(int code) override { return m_code = code; }
    void setMessage(const char* text) override { m_message = text; }
    int getCode() override { return m_code; }
    const char* getMessage() override { return m_message.c_str(); }

private:
    int m_code{0};
    std::string m_message;
};

std::atomic<int> g_events{0};
void countEvent(ConnectionEvent::ConnectionEvent event, void* context)
{
    if (event == ConnectionEvent::END_OF_FILE_RECEIVED && context == &g_events)
        ++g_events;
}

class ClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.ok()) << "the python stand-in did not start";
        g_events = 0;
    }
    /// Reads n bytes and checks them against the body at the read position.
    int readChecked(HTTPClient& c, uint64_t n)
    {
        std::vector<uint8_t> out(n);
        const uint64_t at = c.getReadPosition();
        const int got = c.read(out.data(), n);
        for (int i = 0; i < got; ++i)
            if (out[i] != bodyByte(at + i)) {
                ADD_FAILURE() << "wrong byte at " << at + i;
                break;
            }
        return got;
    }
    size_t gets()
    {
        size_t n = 0;
        for (const auto& r : server.requests())
            n += r.method == "GET";
        return n;
    }

    TempRoot root;
    StandInServer server{root.path()};
    HTTPClient client{1000000, 200000};
};

TEST_F(ClientTest, StreamHeadersDescribeTheMedium)
{
    struct Case {
        const char* query;
        bool transcoded;
        int duration;
        const char* extension;
    };
    const Case cases[] = {
        {"", false, 0, ""},
        {"&header=Kiv-Streaming:DIRECT", false, 0, ""},
        {"&header=Kiv-Streaming:transcoding&header=Kiv-Stream-Duration:5400", true, 5400, ""},
        {"&header=Kiv-Stream-Duration:soon&header=Kiv-Force-Extension:flv", false, 0, "flv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        HTTPClient one(100000, 10000);
        ASSERT_TRUE(one.open(server.wurl(std::string("/data?size=1000") + c.query), nullptr));
        EXPECT_EQ(one.isTranscodedStream(), c.transcoded);
        EXPECT_EQ(one.getStreamDuration(), c.duration);
        EXPECT_EQ(one.getForcedExtension(), c.extension);
        EXPECT_EQ(one.getContentType(), "video/x-flv");
        EXPECT_EQ(one.getContentLength(), 1000u);
    }
}

TEST_F(ClientTest, ReadsTheWholeStreamAndRaisesOneEndOfFile)
{
    // Sent in pieces, so that the GET is still running when the callback is set.
    ASSERT_TRUE(client.open(server.wurl("/data?size=300000&trickle=3"), nullptr));
    client.setConnectionEventCallback(countEvent, &g_events);
    // 300000 = 73 * 4096 + 992: the last read returns 992 and leaves the rest zero.
    uint64_t total = 0;
    std::vector<uint8_t> out(4096);
    for (int i = 0; i < 100; ++i) {
        std::fill(out.begin(), out.end(), 0xAB);
        const int got = client.read(out.data(), out.size());
        ASSERT_GE(got, 0);
        for (int k = 0; k < got; ++k)
            ASSERT_EQ(out[k], bodyByte(total + k)) << total + k;
        total += static_cast<uint64_t>(got);
        if (got < 4096) {
            EXPECT_EQ(got, 992);
            for (size_t k = static_cast<size_t>(got); k < out.size(); ++k)
                ASSERT_EQ(out[k], 0) << k;
            break;
        }
    }
    EXPECT_EQ(total, 300000u);
    EXPECT_EQ(client.read(out.data(), 4096), 0);
    // The event follows the end of data on the network thread.
    const auto t0 = Clock::now();
    while (g_events.load() == 0 && msSince(t0) < 2000)
        std::this_thread::sleep_for(2ms);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(g_events.load(), 1);
}

TEST_F(ClientTest, SizeQueryAndEndRelativeSeeks)
{
    ASSERT_TRUE(client.open(server.wurl("/data?size=5000&ranges=1"), nullptr));
    const size_t before = server.requests().size();
    EXPECT_EQ(client.seek(0, 0x10000, -1), 5000);
    EXPECT_EQ(client.seek(-10, 2, -1), -1);
    EXPECT_EQ(client.seek(-1, 0, -1), -1);
    EXPECT_EQ(server.requests().size(), before);

    HTTPClient noLength(100000, 1000);
    ASSERT_TRUE(noLength.open(server.wurl("/data?size=5000&nolength=1"), nullptr));
    EXPECT_EQ(noLength.seek(0, 0x10000, -1), 0);
}

TEST_F(ClientTest, SeeksInTheBufferMakeNoRequest)
{
    ASSERT_TRUE(client.open(server.wurl("/data?size=3000000&ranges=1"), nullptr));
    ASSERT_EQ(readChecked(client, 500000), 500000);
    EXPECT_EQ(client.seek(500000, 0, -1), 500000) << "the current position";
    EXPECT_EQ(client.seek(-150000, 1, -1), 350000) << "back into the history";
    EXPECT_EQ(readChecked(client, 1000), 1000);
    EXPECT_EQ(client.seek(700000, 0, -1), 700000) << "forward into buffered data";
    EXPECT_EQ(readChecked(client, 1000), 1000);
    EXPECT_EQ(gets(), 1u);

    // Back beyond the history: a new request from there, or without Range for 0.
    EXPECT_EQ(client.seek(100000, 0, -1), 100000);
    EXPECT_EQ(server.requests().back().header("Range"), "bytes=100000-2999999");
    EXPECT_EQ(readChecked(client, 300000), 300000);
    EXPECT_EQ(client.seek(0, 0, -1), 0);
    EXPECT_FALSE(server.requests().back().has("Range"));
    EXPECT_EQ(readChecked(client, 1000), 1000);
    EXPECT_EQ(gets(), 3u);
}

TEST_F(ClientTest, ForwardSeekWaitsForTheDownloadWithinTheWindow)
{
    // 16 kB every 5 ms: about 3 MB/s.
    ASSERT_TRUE(client.open(server.wurl("/data?size=3000000&ranges=1&trickle=5"), nullptr));
    ASSERT_EQ(readChecked(client, 1000), 1000);
    const uint64_t end = client.getReadPosition() + client.getAvailableBytes();
    EXPECT_EQ(client.seek(static_cast<int64_t>(end + 500000), 0, -1), static_cast<int64_t>(end + 500000));
    EXPECT_EQ(readChecked(client, 1000), 1000);
    EXPECT_EQ(gets(), 1u) << "no request for a target the download reaches soon";
    const uint64_t now = client.getReadPosition() + client.getAvailableBytes();
    EXPECT_EQ(client.seek(static_cast<int64_t>(now + 2000000), 0, -1) >= 0, true);
    EXPECT_EQ(gets(), 2u);
    EXPECT_EQ(readChecked(client, 1000), 1000);
}

TEST_F(ClientTest, ServerWithoutSeeksLeavesTheDownloadAlone)
{
    LogCapture log;
    ASSERT_TRUE(client.open(server.wurl("/data?size=3000000&ranges=none"), nullptr));
    EXPECT_FALSE(client.isSeekable());
    ASSERT_EQ(readChecked(client, 1000), 1000);
    EXPECT_EQ(client.seek(2900000, 0, -1), -1);
    EXPECT_EQ(gets(), 1u);
    EXPECT_EQ(readChecked(client, 100000), 100000) << "the download goes on from where it was";
    client.close();
    EXPECT_EQ(log.count("HTTPClient::seek : seek failed"), 1);
}

TEST_F(ClientTest, DisabledSeekingRefusesNetworkSeeks)
{
    ASSERT_TRUE(client.open(server.wurl("/data?size=3000000&ranges=1"), nullptr));
    EXPECT_TRUE(client.isSeekable());
    client.disableSeeking();
    EXPECT_FALSE(client.isSeekable());
    EXPECT_EQ(client.seek(2900000, 0, -1), -1);
    EXPECT_EQ(gets(), 1u);
}

TEST_F(ClientTest, FailedNetworkSeekEndsTheData)
{
    ASSERT_TRUE(client.open(server.wurl("/data?size=3000000&ranges=1&shift=7"), nullptr));
    ASSERT_EQ(readChecked(client, 1000), 1000);
    EXPECT_EQ(client.seek(2500000, 0, -1), -1) << "the answer starts elsewhere";
    uint8_t out[100];
    const auto t0 = Clock::now();
    EXPECT_EQ(client.read(out, sizeof out), 0);
    EXPECT_LT(msSince(t0), 1500) << "nothing more comes: no waiting";
}

TEST_F(ClientTest, TimeSeekAsksForSecondsWithoutRange)
{
    ASSERT_TRUE(client.open(server.wurl("/data?size=3000000&kivseek=1&ranges=none"), nullptr));
    ASSERT_EQ(readChecked(client, 600000), 600000);
    EXPECT_EQ(client.seek(0, 0, 60000), 0);
    const RecordedRequest r = server.requests().back();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("Kiv-seek"), "seconds=60");
    EXPECT_FALSE(r.has("Range"));
    EXPECT_EQ(r.header("User-Agent"), "Mozilla/4.0 (LibKivStreamer)");
    EXPECT_EQ(r.header("x-flash-version"), "9,0,47,0");
    EXPECT_EQ(readChecked(client, 1000), 1000);
}

TEST_F(ClientTest, FailedOpenFillsTheError)
{
    TestError error;
    EXPECT_FALSE(client.open(server.wurl("/status/404"), &error));
    EXPECT_EQ(error.getCode(), 2);
    EXPECT_STREQ(error.getMessage(), "HTTP: Server error 203");
}

TEST_F(ClientTest, CloseEndsEveryWaitingCall)
{
    struct Case {
        const char* what;
        const char* path;
        std::function<void(HTTPClient&)> setUp;
        std::function<int64_t(HTTPClient&)> waiting;
    };
    const Case cases[] = {
        {"a read waiting for data", "/data?size=50000000&ranges=1&trickle=1000",
         [](HTTPClient& c) {
             std::vector<uint8_t> out(16384);
             c.read(out.data(), out.size());
         },
         [](HTTPClient& c) {
             std::vector<uint8_t> out(900000);
             return static_cast<int64_t>(c.read(out.data(), out.size()));
         }},
        {"a seek waiting in the buffer", "/data?size=50000000&ranges=1&trickle=1000", [](HTTPClient&) {},
         [](HTTPClient& c) { return c.seek(500000, 0, -1); }},
        {"a seek waiting for the server", "/data?size=50000000&ranges=1&silentrange=1", [](HTTPClient&) {},
         [](HTTPClient& c) { return c.seek(40000000, 0, -1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HTTPClient one(1000000, 200000);
        ASSERT_TRUE(one.open(server.wurl(c.path), nullptr));
        one.setConnectionEventCallback(countEvent, &g_events);
        c.setUp(one);
        std::atomic<int64_t> result{-5};
        std::thread waiter([&] { result = c.waiting(one); });
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(result.load(), -5) << "the call should still wait";
        const auto t0 = Clock::now();
        one.close();
        waiter.join();
        EXPECT_LT(msSince(t0), 1500);
        EXPECT_LE(result.load(), 0);
        std::vector<uint8_t> out(10);
        EXPECT_EQ(one.read(out.data(), out.size()), -1);
        EXPECT_EQ(one.seek(0, 0, -1), -1);
    }
    EXPECT_EQ(g_events.load(), 0);
}

TEST_F(ClientTest, CloseFreesANetworkWriteWaitingForRoom)
{
    HTTPClient small(100000, 10000);
    ASSERT_TRUE(small.open(server.wurl("/data?size=5000000&ranges=1"), nullptr));
    small.setConnectionEventCallback(countEvent, &g_events);
    // Nobody reads: the network thread waits for room in the buffer.
    const auto deadline = Clock::now() + 2s;
    while (small.getAvailableBytes() < 80000 && Clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_GE(small.getAvailableBytes(), 80000u);
    const auto t0 = Clock::now();
    small.close();
    EXPECT_LT(msSince(t0), 1500);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(g_events.load(), 0);
}

TEST_F(ClientTest, BufferStatusIsInStreamOffsets)
{
    ASSERT_TRUE(client.open(server.wurl("/data?size=3000000&ranges=1"), nullptr));
    ASSERT_EQ(readChecked(client, 600000), 600000);
    ASSERT_GE(client.seek(2000000, 0, -1), 0);
    ASSERT_EQ(readChecked(client, 300000), 300000);
    uint64_t position = 0, history = 0, end = 0, length = 0;
    ASSERT_TRUE(client.getBufferStatus(&position, &history, &end, &length));
    EXPECT_EQ(position, 2300000u);
    EXPECT_EQ(history, 2100000u);
    EXPECT_GE(end, position);
    EXPECT_EQ(length, 3000000u);
    EXPECT_EQ(client.getReadPosition(), 2300000u);
    client.close();
    EXPECT_FALSE(client.getBufferStatus(&position, &history, &end, &length));
    EXPECT_EQ(client.getBufferedBytes(), 0u);
}

TEST_F(ClientTest, ResourcesBeyondFourGigabytes)
{
    ASSERT_TRUE(client.open(server.wurl("/data?size=5000000000&ranges=1"), nullptr));
    EXPECT_EQ(client.getContentLength(), 5000000000u);
    EXPECT_EQ(client.seek(0, 0x10000, -1), 5000000000);
    ASSERT_EQ(client.seek(4500000000, 0, -1), 4500000000);
    EXPECT_EQ(server.requests().back().header("Range"), "bytes=4500000000-4999999999");
    EXPECT_EQ(readChecked(client, 100000), 100000);
}

TEST_F(ClientTest, SecondOpenReplacesARunningDownload)
{
    HTTPClient small(100000, 10000);
    ASSERT_TRUE(small.open(server.wurl("/data?size=5000000&ranges=1"), nullptr));
    const auto deadline = Clock::now() + 2s;
    while (small.getAvailableBytes() < 80000 && Clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    // The network thread waits for room; a new open must not wait for it.
    const auto t0 = Clock::now();
    ASSERT_TRUE(small.open(server.wurl("/data?size=5000"), nullptr));
    EXPECT_LT(msSince(t0), 1000);
    std::vector<uint8_t> out(5000);
    EXPECT_EQ(small.read(out.data(), out.size()), 5000);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], bodyByte(i)) << i;
}

TEST_F(ClientTest, DataCallbackTakesTheData)
{
    std::atomic<uint64_t> taken{0};
    client.setDataCallback([&](uint8_t*, uint64_t n) {
        taken += n;
        return static_cast<int64_t>(n);
    });
    ASSERT_TRUE(client.open(server.wurl("/data?size=50000"), nullptr));
    const auto deadline = Clock::now() + 2s;
    while (taken < 50000 && Clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(taken.load(), 50000u);
    EXPECT_EQ(client.getAvailableBytes(), 0u);
}

} // namespace
