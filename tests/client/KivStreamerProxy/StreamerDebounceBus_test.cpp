// Players joining and leaving streams, as the stream proxy reports them to a
// stand-in streaming service: a join at once, a departure after 5 s of quiet,
// and nothing for a player that leaves and rejoins within them.

#include "kiv/streamerproxy/CKivStreamerInterface.h"

#include "kiv/vek/VUtil.h"

#include "ProxyBusFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

using namespace kiv::streamerproxy;

namespace {

class StreamerDebounceNetns : public ProxyBusFixture {
protected:
    void TearDown() override
    {
        CKivStreamerInterface::getInstance().stop();
        ProxyBusFixture::TearDown();
    }

    /// The stream ids of every request of service, in order.
    std::vector<int> idsOf(const wchar_t* service)
    {
        std::vector<int> ids;
        for (int i = 0; i < streamer.calls(service); ++i) {
            HeldVariant sent;
            streamer.input(service, sent.v, i);
            ids.push_back(VUtil::GetElement_long(sent.v, 0));
        }
        return ids;
    }
};

double secondsBetween(StubServices::Clock::time_point from, StubServices::Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

} // namespace

TEST_F(StreamerDebounceNetns, DeparturesAreReportedAfterTheQuietTimeOnly)
{
    CKivStreamerInterface& viewers = CKivStreamerInterface::getInstance();
    viewers.start();
    const auto began = StubServices::Clock::now();
    viewers.NotifyClientDisconnected(100); // never seen: count -1
    viewers.NotifyClientConnected(200);    // leaves and rejoins at once
    viewers.NotifyClientDisconnected(200);
    viewers.NotifyClientConnected(200);
    viewers.NotifyClientConnected(300);    // leaves for good
    viewers.NotifyClientDisconnected(300);
    EXPECT_EQ(viewers.viewerEntries(), 3u);
    EXPECT_EQ(idsOf(L"NotifyClientConnected"), (std::vector<int>{200, 300}));
    EXPECT_EQ(streamer.calls(L"NotifyClientDisconnected"), 0);

    ASSERT_TRUE(streamer.waitCalls(L"NotifyClientDisconnected", 2, 7000));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const std::vector<int> gone = idsOf(L"NotifyClientDisconnected");
    EXPECT_EQ(std::set<int>(gone.begin(), gone.end()), (std::set<int>{100, 300}));
    EXPECT_EQ(gone.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const double after = secondsBetween(began, streamer.arrival(L"NotifyClientDisconnected", i));
        EXPECT_GT(after, 4.5);
        EXPECT_LT(after, 5.5);
    }
    EXPECT_EQ(idsOf(L"NotifyClientConnected"), (std::vector<int>{200, 300}));
}

TEST_F(StreamerDebounceNetns, ALoneDepartureIsReportedFiveSecondsLater)
{
    CKivStreamerInterface& viewers = CKivStreamerInterface::getInstance();
    viewers.start();
    // A failing service is not asked again for the same state.
    streamer.reply(L"NotifyClientConnected", 5);
    viewers.NotifyClientConnected(400);
    viewers.NotifyClientConnected(400);
    EXPECT_EQ(streamer.calls(L"NotifyClientConnected"), 1);
    viewers.NotifyClientDisconnected(400);
    viewers.NotifyClientDisconnected(400);
    const auto left = StubServices::Clock::now();
    ASSERT_TRUE(streamer.waitCalls(L"NotifyClientDisconnected", 1, 7000));
    const double after = secondsBetween(left, streamer.arrival(L"NotifyClientDisconnected", 0));
    EXPECT_NEAR(after, 5.0, 0.5);
    EXPECT_EQ(idsOf(L"NotifyClientDisconnected"), std::vector<int>{400});
    // The worker ends promptly.
    const auto stopping = StubServices::Clock::now();
    viewers.stop();
    EXPECT_LT(secondsBetween(stopping, StubServices::Clock::now()), 1.0);
}

TEST_F(StreamerDebounceNetns, AReuseOfAStreamNobodyReadsAsksTheServiceFirst)
{
    CKivStreamerInterface& viewers = CKivStreamerInterface::getInstance();
    viewers.start();
    // Read by a player of this process: there is no stop to race, nothing to ask.
    viewers.NotifyClientConnected(500);
    EXPECT_TRUE(viewers.ClaimStream(500));
    EXPECT_EQ(streamer.calls(L"NotifyClientConnected"), 1);
    // A stream none of whose players has come yet is claimed, and a claim
    // whose relay never comes is a departure like any other.
    EXPECT_TRUE(viewers.ClaimStream(600));
    EXPECT_EQ(idsOf(L"NotifyClientConnected"), (std::vector<int>{500, 600}));
    viewers.NotifyClientDisconnected(500);
    ASSERT_TRUE(streamer.waitCalls(L"NotifyClientDisconnected", 2, 7000));
    const std::vector<int> gone = idsOf(L"NotifyClientDisconnected");
    EXPECT_EQ(std::set<int>(gone.begin(), gone.end()), (std::set<int>{500, 600}));
    // Left and reported, so stopping there: the service's answer decides.
    streamer.reply(L"NotifyClientConnected", static_cast<int>(VEK_R_NOTFOUND));
    EXPECT_FALSE(viewers.ClaimStream(500)) << "a stream the service no longer keeps";
    streamer.reply(L"NotifyClientConnected", 0);
    EXPECT_TRUE(viewers.ClaimStream(500));
    EXPECT_EQ(streamer.calls(L"NotifyClientConnected"), 4);
    // The relay that follows the claim is no news.
    viewers.NotifyClientConnected(500);
    EXPECT_EQ(streamer.calls(L"NotifyClientConnected"), 4);
}
