#include "kiv/foundation/QTHTTPRequestHandler.h"

#include "LogCapture.h"
#include "TempRoot.h"
#include "TestServers.h"

#include <gtest/gtest.h>

#include <QUrl>

#include <atomic>
#include <chrono>
#include <thread>

using kiv::QTHTTPRequestHandler;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point t)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

class HandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.ok()) << "the python stand-in did not start";
        handler.setTimeout(3000);
        handler.setDataCallback([this](uint8_t*, uint64_t size) {
            received += size;
            ++blocks;
            return static_cast<int64_t>(size);
        });
        handler.setEventCallback([this] { ++events; });
    }
    /// The methods of the recorded requests, e.g. "HEAD GET".
    std::string methods()
    {
        std::string out;
        for (const auto& r : server.requests())
            out += (out.empty() ? "" : " ") + r.method;
        return out;
    }
    RecordedRequest last()
    {
        const auto all = server.requests();
        return all.empty() ? RecordedRequest{} : all.back();
    }
    void waitForEvents(int n)
    {
        const auto t0 = Clock::now();
        while (events < n && msSince(t0) < 5000)
            std::this_thread::sleep_for(5ms);
    }

    TempRoot root;
    StandInServer server{root.path()};
    QTHTTPRequestHandler handler;
    std::atomic<uint64_t> received{0};
    std::atomic<int> blocks{0};
    std::atomic<int> events{0};
};

TEST_F(HandlerTest, PlainServerSeesOneHeadAndOneGet)
{
    ASSERT_TRUE(handler.open(server.wurl("/data?size=5000&ranges=1")));
    waitForEvents(1);
    EXPECT_EQ(methods(), "HEAD GET");
    EXPECT_EQ(received.load(), 5000u);
    EXPECT_EQ(events.load(), 1);
    EXPECT_EQ(handler.getContentLength(), 5000u);
    EXPECT_EQ(handler.getContentType(), "video/x-flv");
    EXPECT_TRUE(handler.isSeekable());
    const RecordedRequest get = last();
    EXPECT_EQ(get.header("User-Agent"), "Mozilla/4.0 (LibKivStreamer)");
    EXPECT_EQ(get.header("x-flash-version"), "9,0,47,0");
    EXPECT_FALSE(get.has("Range"));
    EXPECT_FALSE(get.has("Kiv-seek"));
}

TEST_F(HandlerTest, RefusedHeadIsReplacedByAGet)
{
    ASSERT_TRUE(handler.open(server.wurl("/data?size=5000&head405=1")));
    waitForEvents(1);
    EXPECT_EQ(methods(), "HEAD GET GET");
    EXPECT_EQ(received.load(), 5000u) << "the probing GET delivers nothing";
    EXPECT_EQ(events.load(), 1) << "only the stream's GET ends with an event";
}

TEST_F(HandlerTest, RedirectsAreFollowedWithOneHeadEach)
{
    LogCapture log;
    ASSERT_TRUE(handler.open(server.wurl("/redirect/2?size=100")));
    EXPECT_EQ(methods(), "HEAD HEAD HEAD GET");
    const auto all = server.requests();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[1].path, "/redirect/1?size=100") << "the relative target was resolved";
    EXPECT_EQ(all[3].path, "/data?size=100");
    handler.close();
    EXPECT_EQ(log.count("QTHTTPClient::open : redirected to"), 2);
    EXPECT_EQ(log.count("/data?\xE2\x80\xA6"), 1) << "the query is not logged";
}

TEST_F(HandlerTest, RedirectsThatMustNotBeFollowed)
{
    struct Case {
        const char* what;
        std::string path;
        size_t requests;
    };
    const Case cases[] = {
        {"a loop ends after ten hops", "/loop", 11},
        {"a local file", "/to?url=file:///etc/passwd", 1},
        {"another scheme", "/to?url=ftp://127.0.0.1/x", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempRoot caseRoot;
        StandInServer own(caseRoot.path());
        QTHTTPRequestHandler h;
        h.setTimeout(3000);
        EXPECT_FALSE(h.open(own.wurl(c.path)));
        EXPECT_EQ(own.requests().size(), c.requests);
    }
}

TEST_F(HandlerTest, ErrorAnswersFailTheOpen)
{
    struct Case {
        const char* path;
        int error;
        const char* methods;
    };
    const Case cases[] = {
        {"/status/404", QNetworkReply::ContentNotFoundError, "HEAD"},
        {"/status/500", QNetworkReply::InternalServerError, "HEAD"},
        {"/status/403", QNetworkReply::ContentAccessDenied, "HEAD"},
        // HEAD is fine, the GET is an error page: not the medium.
        {"/data?getstatus=503", QNetworkReply::ServiceUnavailableError, "HEAD GET"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        TempRoot caseRoot;
        StandInServer own(caseRoot.path());
        QTHTTPRequestHandler h;
        uint64_t delivered = 0;
        h.setDataCallback([&](uint8_t*, uint64_t n) {
            delivered += n;
            return static_cast<int64_t>(n);
        });
        EXPECT_FALSE(h.open(own.wurl(c.path)));
        EXPECT_EQ(h.getError(), c.error);
        std::string seen;
        for (const auto& r : own.requests())
            seen += (seen.empty() ? "" : " ") + r.method;
        EXPECT_EQ(seen, c.methods);
        EXPECT_EQ(delivered, 0u);
    }
}

TEST_F(HandlerTest, SilentServerFailsAfterTheTimeout)
{
    handler.setTimeout(300);
    const auto t0 = Clock::now();
    EXPECT_FALSE(handler.open(server.wurl("/silent")));
    EXPECT_GE(msSince(t0), 280);
    EXPECT_LT(msSince(t0), 2000);
}

TEST_F(HandlerTest, AServerThatFallsSilentInTheBodyEndsTheStreamAsFailed)
{
    handler.setTimeout(800);
    ASSERT_TRUE(handler.open(server.wurl("/data?size=300000&stall=65536")));
    const auto t0 = Clock::now();
    waitForEvents(1);
    EXPECT_EQ(events.load(), 1) << "the stream never ended";
    EXPECT_LT(msSince(t0), 4000);
    EXPECT_EQ(received.load(), 65536u);
    EXPECT_NE(handler.getError(), 0) << "a cut stream is no success";
}

TEST_F(HandlerTest, ExtraHeadersAreJoinedAndUnsafeOnesRefused)
{
    LogCapture log;
    handler.addRequestHeader("X-Extra", "a");
    handler.addRequestHeader("X-Extra", "b");
    handler.addRequestHeader("Bad Name", "x");
    handler.addRequestHeader("X-Split", "a\r\nInjected: yes");
    handler.setUserAgent("Agent\nInjected: yes");
    ASSERT_TRUE(handler.open(server.wurl("/data?size=10")));
    const RecordedRequest get = last();
    EXPECT_EQ(get.header("X-Extra"), "a,b");
    EXPECT_FALSE(get.has("Bad Name"));
    EXPECT_FALSE(get.has("X-Split"));
    EXPECT_FALSE(get.has("Injected"));
    EXPECT_EQ(get.header("User-Agent").find("Agent"), std::string::npos) << "the refused agent did not go out";
    handler.close();
    EXPECT_GE(log.count("request header"), 3);
}

TEST_F(HandlerTest, SeekRequestsCarryRangeAndTime)
{
    struct Step {
        uint64_t offset;
        int64_t timeMs;
        const char* range;  // "" for none
        const char* kivSeek; // "" for none
    };
    struct Case {
        const char* what;
        const char* path;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"ranges keep the resource's length", "/data?size=1000000&ranges=1",
         {{600000, -1, "bytes=600000-999999", ""}, {100000, -1, "bytes=100000-999999", ""}}},
        {"no length: an open end", "/data?size=5000&ranges=1&nolength=1", {{10, -1, "bytes=10-", ""}}},
        {"a time seek alone", "/data?size=5000&ranges=none&kivseek=1", {{0, 60000, "", "seconds=60"}}},
        {"time and bytes", "/data?size=5000&kivseek=1&ranges=1",
         {{1000, 500, "bytes=1000-4999", ""}, {0, 60000, "", "seconds=60"}, {2000, -1, "bytes=2000-4999", "seconds=60"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempRoot caseRoot;
        StandInServer own(caseRoot.path());
        QTHTTPRequestHandler h;
        h.setTimeout(3000);
        h.setDataCallback([](uint8_t*, uint64_t n) { return static_cast<int64_t>(n); });
        ASSERT_TRUE(h.open(own.wurl(c.path)));
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.offset);
            EXPECT_TRUE(h.seek(s.offset, s.timeMs));
            const auto all = own.requests();
            ASSERT_FALSE(all.empty());
            const RecordedRequest& r = all.back();
            EXPECT_EQ(r.method, "GET");
            EXPECT_EQ(r.header("Range"), s.range);
            EXPECT_EQ(r.has("Range"), *s.range != 0);
            EXPECT_EQ(r.header("Kiv-seek"), s.kivSeek);
            EXPECT_EQ(r.has("Kiv-seek"), *s.kivSeek != 0);
        }
    }
}

TEST_F(HandlerTest, SeekAcceptsOnlyTheRangeItAskedFor)
{
    struct Case {
        const char* what;
        const char* path;
        int64_t timeMs;
        bool ok;
    };
    const Case cases[] = {
        {"206 from the target", "/data?size=5000&ranges=1", -1, true},
        {"200 with the whole body", "/data?size=5000&ranges=1&full=1", -1, false},
        {"206 from elsewhere", "/data?size=5000&ranges=1&shift=5", -1, false},
        {"a time seek takes a new stream with 200", "/data?size=5000&ranges=1&full=1&kivseek=1", 30000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempRoot caseRoot;
        StandInServer own(caseRoot.path());
        QTHTTPRequestHandler h;
        h.setTimeout(3000);
        std::atomic<uint64_t> delivered{0};
        ASSERT_TRUE(h.open(own.wurl(c.path)));
        h.setDataCallback([&](uint8_t*, uint64_t n) {
            delivered += n;
            return static_cast<int64_t>(n);
        });
        std::this_thread::sleep_for(50ms);
        delivered = 0;
        EXPECT_EQ(h.seek(1000, c.timeMs), c.ok);
        std::this_thread::sleep_for(50ms);
        if (!c.ok) {
            EXPECT_EQ(delivered.load(), 0u) << "a refused answer is not delivered";
        }
    }
}

TEST_F(HandlerTest, NotSeekableServerGetsNoRequest)
{
    ASSERT_TRUE(handler.open(server.wurl("/data?size=5000&ranges=none")));
    EXPECT_FALSE(handler.isSeekable());
    const size_t before = server.requests().size();
    EXPECT_FALSE(handler.seek(100, -1));
    EXPECT_EQ(server.requests().size(), before);
    handler.setRangesAccepted(true);
    EXPECT_TRUE(handler.isSeekable());
}

TEST_F(HandlerTest, CloseEndsAWaitingSeek)
{
    ASSERT_TRUE(handler.open(server.wurl("/data?size=5000&ranges=1&silentrange=1")));
    std::atomic<int> result{-1};
    std::thread seeker([&] { result = handler.seek(100, -1) ? 1 : 0; });
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(result.load(), -1);
    const auto t0 = Clock::now();
    handler.close();
    seeker.join();
    EXPECT_LT(msSince(t0), 150);
    EXPECT_EQ(result.load(), 0);
}

TEST_F(HandlerTest, NothingIsDeliveredAfterClose)
{
    ASSERT_TRUE(handler.open(server.wurl("/data?size=2000000&trickle=5")));
    std::this_thread::sleep_for(60ms);
    EXPECT_GT(blocks.load(), 0);
    handler.close();
    const int afterClose = blocks.load();
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(blocks.load(), afterClose);
    EXPECT_EQ(events.load(), 0) << "a torn-down GET has not finished";
}

TEST_F(HandlerTest, TwoHandlersRunIndependently)
{
    QTHTTPRequestHandler other;
    std::atomic<uint64_t> otherReceived{0};
    other.setDataCallback([&](uint8_t*, uint64_t n) {
        otherReceived += n;
        return static_cast<int64_t>(n);
    });
    ASSERT_TRUE(handler.open(server.wurl("/data?size=3000000&ranges=1&trickle=5")));
    ASSERT_TRUE(other.open(server.wurl("/data?size=3000000&ranges=1&trickle=5")));
    ASSERT_TRUE(handler.seek(1000000, -1));
    const uint64_t before = otherReceived.load();
    std::this_thread::sleep_for(80ms);
    EXPECT_GT(otherReceived.load(), before) << "the other handler's download went on";
}

TEST_F(HandlerTest, DataCallbackFailureClosesTheRequest)
{
    handler.setDataCallback([this](uint8_t*, uint64_t) {
        ++blocks;
        return int64_t{-1};
    });
    ASSERT_TRUE(handler.open(server.wurl("/data?size=2000000&trickle=5")));
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(blocks.load(), 1);
}

TEST(QTHTTPRequestHandlerRules, AddressesForTheLog)
{
    struct Case {
        const char* url;
        const char* logged;
    };
    const Case cases[] = {
        {"http://user:secret@example.org/a/b?token=123", "http://example.org/a/b?\xE2\x80\xA6"},
        {"https://example.org:8443/x", "https://example.org:8443/x"},
        {"http://example.org/x?", "http://example.org/x?\xE2\x80\xA6"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QTHTTPRequestHandler::addressForLog(QUrl(c.url)), c.logged) << c.url;
}

TEST(QTHTTPRequestHandlerRules, SafeHeaders)
{
    struct Case {
        std::string name, value;
        bool ok;
    };
    const Case cases[] = {
        {"X-Token", "abc def", true},
        {"x!#$%&'*+-.^_`|~9", "v", true},
        {"", "v", false},
        {"Bad Name", "v", false},
        {"Bad:Name", "v", false},
        {"X", "a\rb", false},
        {"X", "a\nb", false},
        {"X", std::string("a\0b", 3), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QTHTTPRequestHandler::isSafeHeader(c.name, c.value), c.ok) << c.name;
}

} // namespace
