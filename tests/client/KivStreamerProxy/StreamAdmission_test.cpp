// Admission, allowed bit rates, the connection list and the reuse decision,
// without the bus: the connections to take over carry their parameters.
#include "kiv/streamerproxy/ProfileInfo.h"
#include "kiv/streamerproxy/StreamConnection.h"
#include "kiv/streamerproxy/StreamProxyManager.h"

#include "LogCapture.h"
#include "ProfileTestSupport.h"
#include "TempRoot.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Text.h"

#include <gtest/gtest.h>

#include <memory>

using namespace kiv::streamerproxy;

namespace {

// Each test gets a fresh manager with an upload speed of 1000 and a processor load it can set, and
// TearDown destroys it again, so that listed connections and stream counts do not carry over.
class StreamAdmission : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager = StreamProxyManager::getInstance(nullptr);
        manager->setUploadSpeed(1000, true);
        // The hook reads the member at each call, so a test can change the load midway by
        // assigning to it.
        manager->cpuLoad = [this] { return load; };
    }
    void TearDown() override { StreamProxyManager::destroyInstance(); }

    // Registers a session that belongs to the user ann, whatever the guest name. This is why a
    // stream watched by the guest bob still counts as ann's own in the speed test.
    std::shared_ptr<ProfileInfo> profile(const std::wstring& key, const std::wstring& guest = L"",
                                         const ProfilePairs& pairs = {{L"bitrate", L"800000"}})
    {
        HeldVariant list;
        makeProfile(list.v, pairs);
        SessionRegistration registration;
        registration.sessionKey = key;
        registration.user = L"ann";
        registration.guest = guest;
        registration.profile = &list.v;
        return ProfileInfo::registerProfileInfo(registration);
    }
    // Only builds the connection. It is not in the manager's list until RegisterConnection is
    // called, so it can act as the newcomer that looks for a listed one.
    std::shared_ptr<StreamConnection> connection(const std::shared_ptr<ProfileInfo>& session,
                                                 const std::wstring& medium = L"1")
    {
        return std::make_shared<StreamConnection>(*manager, session, medium, L"E0");
    }
    /// A listed connection whose stream runs on port, started ageSeconds ago.
    std::shared_ptr<StreamConnection> running(const std::shared_ptr<ProfileInfo>& session, uint16_t port,
                                              int64_t ageSeconds, const std::wstring& medium = L"1")
    {
        auto c = connection(session, medium);
        StreamParams params;
        params.encoderHost = L"127.0.0.1";
        // The port doubles as a marker. After FindRecentConnection, a newcomer whose encoderPort
        // equals it has taken this stream over, while 0 means that nothing was taken over.
        params.encoderPort = port;
        params.streamId = port;
        c->setParams(params);
        c->startTime = std::time(nullptr) - ageSeconds;
        // Both times go back by the same age. A test that needs recent data on an old stream
        // overwrites this one afterwards.
        c->lastDataTime = std::time(nullptr) - ageSeconds;
        c->RegisterConnection();
        return c;
    }

    TempRoot root;
    StreamProxyManager* manager{nullptr};
    // In percent: the manager's idle time is 100 minus this.
    int load{0};
};

} // namespace

TEST_F(StreamAdmission, AvailableSpeedLeavesOutLanStreamsAndTheAskingUsersOwn)
{
    auto guest = connection(profile(L"G", L"bob"));
    guest->speedBps = 50000;
    guest->RegisterConnection();
    auto lan = connection(profile(L"L"), L"2");
    lan->setLanStream(true);
    lan->speedBps = 400000;
    lan->RegisterConnection();
    // The guest's 50000 bit/s take 50 from the 1000, which leaves 950. The 400000 of the LAN
    // stream are not counted.
    EXPECT_EQ(manager->GetAvailableSpeed(L""), 950);
    EXPECT_EQ(manager->GetAvailableSpeed(L"ann"), 1000) << "every connection here is ann's";
    EXPECT_EQ(manager->GetAvailableSpeed(L"carl"), 950);
    manager->setUploadSpeed(100, true);
    // 100 less 200 would be negative, so the lower limit of 10 applies.
    guest->speedBps = 200000;
    EXPECT_EQ(manager->GetAvailableSpeed(L""), 10) << "never below 10";
}

TEST_F(StreamAdmission, GuestsAreAdmittedByIdleTimeThenBandwidth)
{
    EXPECT_EQ(manager->CheckStreaming(L"G", L"bob", false, 5000), 0) << "no stream runs";
    // From here on one stream counts as running, so the limits below apply. The log line checked
    // in the loop reports this same count.
    manager->streamStarted(true);
    // Idle time is judged first: audio needs 5 percent and video 50, else 504, even with bandwidth
    // to spare. Then comes bandwidth, else 503. Video passes with 80 available whatever its rate,
    // or with less if the rate fits, as 60 does in 60. Audio passes at 45 for a rate of 320, but
    // at 30 a rate of 25 passes and 32 does not.
    struct Case {
        bool audio;
        int idle;
        int32_t available, bitrate;
        int result;
    } cases[] = {
        {true, 90, 30, 32, 503}, {true, 90, 30, 25, 0},  {true, 90, 45, 320, 0}, {true, 4, 500, 10, 504},
        {true, 5, 30, 30, 0},    {false, 49, 5000, 10, 504}, {false, 50, 79, 100, 503}, {false, 50, 80, 5000, 0},
        {false, 90, 60, 60, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.audio ? "audio" : "video") << " idle " << c.idle << " available "
                                        << c.available << " rate " << c.bitrate);
        // An idle time of 49, for example, is set as a load of 51.
        load = 100 - c.idle;
        manager->setUploadSpeed(c.available, true);
        // Created anew in each round, so the count covers this one case and not the refusals
        // before it.
        LogCapture log;
        EXPECT_EQ(manager->CheckStreaming(L"G", L"bob", c.audio, c.bitrate), c.result);
        if (c.result == 503 && !c.audio) {
            EXPECT_EQ(log.count("Stream refused, not enough bandwidth (< 80kbps), 1 streams running"), 1);
        }
    }
    // With no idle time left, a new guest would get 504. The admissions that follow therefore come
    // from the exceptions: a client without a guest name, and a guest who already has a running
    // connection. Once that connection has ended, the exception is gone and 504 returns.
    load = 100;
    EXPECT_EQ(manager->CheckStreaming(L"O", L"", false, 5000), 0) << "the owner's own client";
    auto already = connection(profile(L"G", L"bob"));
    already->RegisterConnection();
    EXPECT_EQ(manager->CheckStreaming(L"G", L"bob", false, 5000), 0) << "the guest streams already";
    already->ended = true;
    EXPECT_EQ(manager->CheckStreaming(L"G", L"bob", false, 5000), 504);
    manager->streamStopped(true);
}

TEST_F(StreamAdmission, AllowedBitrateIsCappedByTheRoadAndTheLocalNetworkSetting)
{
    // A server maximum of 0 means it is not known yet, and a stream through the server is then
    // allowed nothing.
    manager->maxServerSpeed = 0;
    EXPECT_EQ(manager->GetAllowedBitrate(2000, false, false, L"ann", 0), 0) << "no server maximum yet";
    manager->maxServerSpeed = 300;
    EXPECT_EQ(manager->GetAllowedBitrate(2000, false, false, L"ann", 0), 300);
    // A direct stream is bound by the upload speed and not by the server maximum, and the last
    // argument is taken off it: 1000 - 100 = 900.
    EXPECT_EQ(manager->GetAllowedBitrate(2000, false, true, L"ann", 100), 900);
    EXPECT_EQ(manager->GetAllowedBitrate(2000, true, true, L"ann", 0), 2000);
    // The setting caps only LAN streams. The same request for 2000 drops to 1500 on the LAN, while
    // the direct one stays at the upload speed of 1000.
    writeRegistryString(L"SOFTWARE\\Dorvane\\Kiv\\Config", L"kiv.streaming.localnetworkspeed", L"1500");
    EXPECT_EQ(manager->GetAllowedBitrate(2000, true, true, L"ann", 0), 1500);
    EXPECT_EQ(manager->GetAllowedBitrate(2000, false, true, L"ann", 0), 1000);
}

TEST_F(StreamAdmission, TheListKeepsTheNewestConnectionOfEachSessionMediumAndProfile)
{
    const auto session = profile(L"K");
    auto first = running(session, 100, 0);
    auto other = running(session, 101, 0, L"2");
    // Same session, medium and profile as the first, so registering it pushes the first out of the
    // list. The one on medium 2 differs and stays. The test still holds the first, so it can ask
    // about it afterwards.
    auto second = running(session, 102, 0);
    ASSERT_EQ(manager->connections().size(), 2u);
    EXPECT_FALSE(manager->isConnectionListed(*first));
    EXPECT_TRUE(manager->isConnectionListed(*second) && manager->isConnectionListed(*other));
    second->UnregisterConnection();
    EXPECT_EQ(manager->connections().size(), 1u);
}

TEST_F(StreamAdmission, ReuseWindowsByTransport)
{
    // Seconds during which a stream can be taken over. A window of 0, as for segmented HLS, means
    // no age limit rather than no reuse: the next test takes over such a stream after an hour. The
    // spelling of keys and values varies between the cases on purpose, since upper and lower case
    // make no difference.
    struct Case {
        const char* what;
        ProfilePairs pairs;
        int window;
    } cases[] = {
        {"default", {{L"videoTransport", L"http"}}, 45},
        {"mmsh video", {{L"videoTransport", L"MMSH"}}, 12},
        {"mmsh audio", {{L"audioTransport", L"mmsh"}}, 12},
        {"segmented HLS",
         {{L"videotransport", L"http"}, {L"videocontainer", L"MPEGTS"}, {L"mpegtsmethod", L"segmented"}},
         0},
        {"one-piece mpegts", {{L"videotransport", L"http"}, {L"videocontainer", L"mpegts"}}, 45},
    };
    for (const Case& c : cases)
        EXPECT_EQ(connection(profile(L"W", L"", c.pairs))->ReuseWindowSeconds(), c.window) << c.what;
}

TEST_F(StreamAdmission, ARecentConnectionIsTakenOverWithinItsWindow)
{
    const ProfilePairs mmsh{{L"videoTransport", L"mmsh"}};
    const ProfilePairs hls{{L"videotransport", L"http"}, {L"videocontainer", L"mpegts"}, {L"mpegtsmethod", L"segmented"}};
    // The running stream is on medium 1, and ages sit on both sides of each limit: 30 and 50
    // around 45 s, 10 and 13 around 12 s. NSPlayer/8.91 may also take over a stream of another
    // medium, but only within 5 s, hence 4 and 6. NSPlayer/9.0 may not, even after 1 s.
    struct Case {
        const char* what;
        ProfilePairs pairs;
        int64_t age;
        bool range;
        std::wstring agent;
        std::wstring medium;
        bool reused;
    } cases[] = {
        {"30 s", {}, 30, false, L"", L"1", true},
        {"50 s", {}, 50, false, L"", L"1", false},
        {"mmsh 10 s", mmsh, 10, false, L"", L"1", true},
        {"mmsh 13 s", mmsh, 13, false, L"", L"1", false},
        {"HLS an hour", hls, 3600, false, L"", L"1", true},
        {"NSPlayer/8.91 on another medium within 5 s", {}, 4, false, L"NSPlayer/8.91.0.3000", L"2", true},
        {"NSPlayer/8.91 after 6 s", {}, 6, false, L"NSPlayer/8.91.0.3000", L"2", false},
        {"another medium", {}, 1, false, L"NSPlayer/9.0", L"2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto session = profile(L"R", L"", c.pairs);
        auto old = running(session, 7000, c.age);
        auto fresh = connection(session, c.medium);
        PlayerRequest request;
        request.quirks = kiv::players::PlayerQuirks::of(kiv::platform::wideToUtf8(c.agent));
        fresh->setRequest(request);
        // The running stream's times lie c.age before now, so a start of now puts that age between
        // the two connections.
        fresh->startTime = std::time(nullptr);
        EXPECT_EQ(fresh->FindRecentConnection(), c.reused);
        EXPECT_EQ(fresh->params().encoderPort, c.reused ? 7000 : 0);
        // All cases use the same session key, so a stream left in the list could be found by the
        // next case.
        old->UnregisterConnection();
    }
    // A byte range follows the last data, not the start.
    const auto session = profile(L"R");
    auto old = running(session, 7001, 60);
    // The stream started 60 s ago, outside the 45 s window, but its last data is 20 s old. Only a
    // measure from the last data lets the byte range take it over.
    old->lastDataTime = std::time(nullptr) - 20;
    auto ranged = connection(session);
    PlayerRequest request;
    request.rangeRequest = true;
    request.rangeStart = 1000;
    ranged->setRequest(request);
    ranged->startTime = std::time(nullptr);
    EXPECT_TRUE(ranged->FindRecentConnection());
}

TEST_F(StreamAdmission, ASeekAfterTheEncoderClosedStartsAnew)
{
    const auto session = profile(L"S");
    auto old = running(session, 7100, 1);
    // The stream is only 1 s old and would otherwise be within its window, so the refusal below
    // comes from the closed encoder.
    old->encoderClosed = true;
    auto seek = connection(session);
    PlayerRequest request;
    request.seeking = true;
    seek->setRequest(request);
    seek->startTime = std::time(nullptr);
    EXPECT_FALSE(seek->FindRecentConnection());
    // The refusal also clears the seeking flag, so the connection goes on as an ordinary new
    // start.
    EXPECT_FALSE(seek->request().seeking);
    EXPECT_EQ(seek->params().encoderPort, 0);
    old->encoderClosed = false;
    // The request has to be set again, because the refused attempt cleared its seeking flag.
    seek->setRequest(request);
    EXPECT_TRUE(seek->FindRecentConnection()) << "a seek takes over whatever the age";
    EXPECT_EQ(seek->params().encoderPort, 7100);
}

TEST_F(StreamAdmission, ViewersOfALiveChannelJoinItsRunningStreamWhateverTheirSession)
{
    const auto first = profile(L"README");
    // Differs from the first session in key, bit rate and container. The live medium 7 is all the
    // two have in common.
    const auto second = profile(L"UPNPAVOTHER", L"", {{L"bitrate", L"400000"}, {L"videoContainer", L"mpegts"}});
    first->markLiveMedium(L"7");
    second->markLiveMedium(L"7");
    // Started an hour ago, far outside any reuse window, and still relaying.
    auto watching = running(first, 7200, 3600, L"7");
    auto joining = connection(second, L"7");
    joining->setPlayerAddress(L"10.77.0.2");
    joining->startTime = std::time(nullptr);
    EXPECT_TRUE(joining->FindRecentConnection());
    EXPECT_EQ(joining->params().encoderPort, 7200);
    EXPECT_TRUE(joining->joinedLive);

    // Each case takes away one condition for joining: the same medium, a stream that still relays,
    // or the mark that the medium is live.
    struct Case {
        const char* what;
        std::wstring medium;
        bool live;
        bool ended;
    } cases[] = {
        {"another channel", L"8", true, false},
        {"the channel's stream has ended", L"7", true, true},
        {"a medium that is not live", L"7", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto session = profile(L"OTHER");
        if (c.live)
            session->markLiveMedium(c.medium);
        // Set in every round, so the last case has a relaying stream again and fails only because
        // its session never marked the medium as live.
        watching->ended = c.ended;
        auto fresh = connection(session, c.medium);
        fresh->startTime = std::time(nullptr);
        EXPECT_FALSE(fresh->FindRecentConnection());
        EXPECT_EQ(fresh->params().encoderPort, 0);
    }
}

TEST_F(StreamAdmission, AnRtspConnectionTakesOverOnlyAStreamThatStillRelays)
{
    const auto session = profile(L"P");
    // Both RTSP forms refuse a stream whose relay has ended, while HTTP still takes it over.
    struct Case {
        int protocol;
        bool ended;
        bool reused;
    } cases[] = {
        {PlayerRequest::kRtsp, false, true},
        {PlayerRequest::kRtsp, true, false},
        {PlayerRequest::kRtspOverHttp, true, false},
        // An HTTP player's engine says itself whether it still runs: the
        // relay connects and starts anew when it does not.
        {PlayerRequest::kHttp, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.protocol) + (c.ended ? " ended" : " relaying"));
        // At 10 s the stream is well within the default window of 45 s, so only the protocol and
        // the ended flag decide.
        auto played = running(session, 7300, 10);
        played->ended = c.ended;
        auto again = connection(session);
        PlayerRequest request;
        request.protocol = c.protocol;
        again->setRequest(request);
        again->startTime = std::time(nullptr);
        EXPECT_EQ(again->FindRecentConnection(), c.reused);
        EXPECT_EQ(again->params().encoderPort, c.reused ? 7300 : 0);
        played->UnregisterConnection();
    }
}
