/*
 * Follows a session registration from its text to a key, an entry in the session table, parsed
 * values, a route request and finally a stream speed. Most tests build the profile as an array of
 * name and value pairs and register a session from it; the parser then reads the same array. The
 * session table is shared by the whole process and outlives a single test, so the tests use their
 * own keys or register the same key anew. The speed test also needs the manager, whose upload
 * speed it sets first and which it destroys at the end.
 */
#include "kiv/streamerproxy/MediaTypes.h"
#include "kiv/streamerproxy/ProfileInfo.h"
#include "kiv/streamerproxy/StreamProxyManager.h"
#include "kiv/streamerproxy/StreamRegistration.h"

#include "TempRoot.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

using namespace kiv::streamerproxy;

namespace {

// An empty list still gives a valid array with no elements, which is how the defaults are tested.
void profileOf(VARIANT& out, const std::vector<std::pair<std::wstring, std::wstring>>& pairs)
{
    VUtil::CreateArray(out, VT_VARIANT, static_cast<LONG>(pairs.size()));
    for (std::size_t i = 0; i < pairs.size(); ++i)
        VUtil::PutPair(out, static_cast<LONG>(i), pairs[i].first, pairs[i].second);
}

// The registration holds only a pointer to the profile, so the caller's value has to stay alive
// during the call. Tests that don't look the session up share the default key.
std::shared_ptr<ProfileInfo> sessionWith(const VARIANT& profile, const std::wstring& key = L"K")
{
    SessionRegistration registration;
    registration.sessionKey = key;
    registration.user = L"ann";
    registration.profile = &profile;
    return ProfileInfo::registerProfileInfo(registration);
}

} // namespace

// Both kinds of key end up with at most 16 characters. Ordinary texts become the first half of
// their MD5 in upper case, while texts starting with UPNPAV are only cut.
TEST(SessionKey, AccountTextsHashAndUpnpTextsKeepTheirFirstSixteenCharacters)
{
    std::wstring expected;
    for (char c : md5Hex(L"ann@example.org").substr(0, 16))
        expected += static_cast<wchar_t>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(sessionKeyFor(L"ann@example.org"), expected);
    EXPECT_EQ(sessionKeyFor(L"ann@example.org").size(), 16u);
    // 19 characters are cut to 16; the next one has 8 and stays whole.
    EXPECT_EQ(sessionKeyFor(L"UPNPAV1234567890123"), L"UPNPAV1234567890");
    EXPECT_EQ(sessionKeyFor(L"UPNPAV%x"), L"UPNPAV%x");
    EXPECT_NE(sessionKeyFor(L"upnpav1234567890123"), L"upnpav1234567890"); // the prefix is exact
}

// 16 threads register 25 times each, but with only 5 keys per thread, so sessions are both added
// and replaced while others register.
TEST(ProfileInfoTable, ConcurrentRegistrationsLoseNoSessionAndShareNoId)
{
    HeldVariant profile;
    profileOf(profile.v, {{L"bitrate", L"1000"}});
    constexpr int kThreads = 16, kEach = 25;
    std::vector<std::thread> threads;
    // Each thread writes only to its own list, so the lists need no lock.
    std::vector<std::vector<int32_t>> ids(kThreads);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::wstring key = L"T" + std::to_wstring(t) + L"-" + std::to_wstring(i % 5);
                ids[t].push_back(sessionWith(profile.v, key)->profileId());
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    std::set<int32_t> unique;
    for (const auto& list : ids)
        unique.insert(list.begin(), list.end());
    // Registering a known key again also gives a new id, so 400 registrations give 400 ids for
    // only 80 keys.
    EXPECT_EQ(unique.size(), static_cast<std::size_t>(kThreads * kEach));
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < 5; ++i) {
            const std::wstring key = L"T" + std::to_wstring(t) + L"-" + std::to_wstring(i);
            const auto found = ProfileInfo::findProfileInfo(key);
            ASSERT_TRUE(found) << "lost session";
            EXPECT_EQ(found->sessionKey(), key);
            // The key and the id have to lead to the same object.
            EXPECT_EQ(ProfileInfo::findProfileInfoById(found->profileId()), found);
        }
    EXPECT_FALSE(ProfileInfo::findProfileInfo(L"never registered"));
}

TEST(RegistrationValues, DefaultsTransportsAndBadLists)
{
    HeldVariant none, rtsp, bad;
    profileOf(none.v, {});
    const RegistrationValues defaults = RegistrationValues::read(none.v);
    EXPECT_EQ(defaults.bitrateKbps, 0);
    EXPECT_EQ(defaults.marginPercent, 15);
    EXPECT_EQ(defaults.startStream, 1);
    EXPECT_FALSE(defaults.hasServerSidePlaylist);

    // Names and values are matched without regard to case, and a negative margin is read as 0.
    profileOf(rtsp.v, {{L"AudioTransport", L"RTSP"}, {L"videoTransport", L"rtsp"}, {L"bitrateMargin", L"-10"},
                       {L"disableDirectStream", L"2"}});
    const RegistrationValues values = RegistrationValues::read(rtsp.v);
    EXPECT_EQ(values.marginPercent, 0);
    const auto session = sessionWith(rtsp.v);
    StreamRouteRequest request;
    fillRouteRequest(request, values, *session);
    // Both transports are RTSP, so no HTTP route is asked for. The value 2 turns off the direct
    // route only and leaves the LAN route open.
    EXPECT_FALSE(request.needsHttp);
    EXPECT_TRUE(request.needsRtsp);
    EXPECT_TRUE(request.directDisabled);
    EXPECT_FALSE(request.lanDisabled);
    EXPECT_EQ(request.result, 21);

    // A value that is not an array is refused with an exception, unlike an empty array, which
    // gives the defaults.
    bad.v.vt = VT_I4;
    EXPECT_THROW(RegistrationValues::read(bad.v), VekException);
}

// The base rate is first capped by the route and then reduced by the margin: 1500 less 15 percent
// is 1275. The forced rate is given in bit/s, so 500000 counts as 500 and leaves 375 after 25
// percent.
TEST(StreamSpeed, MarginForcedRateAndRouteCaps)
{
    TempRoot root;
    StreamProxyManager* manager = StreamProxyManager::getInstance(nullptr);
    manager->setUploadSpeed(1000, true);
    struct Case {
        const wchar_t* bitrate;
        const wchar_t* margin;
        const wchar_t* forced; // session property, or null
        bool lan, direct;
        int32_t reserve;
        int32_t speed;
    } cases[] = {
        {L"800", L"25", nullptr, false, true, 0, 600},     // base 800 kbit/s of 1000 available
        {L"800", L"25", L"500000", false, true, 0, 375},   // the forced rate (bit/s) replaces the base
        {L"800", L"-10", nullptr, false, true, 0, 800},    // a negative margin counts as 0
        {L"2000", L"0", nullptr, false, true, 40, 960},    // the upload speed less the reserve
        {L"2000", L"0", nullptr, true, true, 0, 2000},     // LAN streams are not capped by the upload
        {L"2000", L"0", nullptr, false, false, 0, 0},      // no server maximum announced yet
        {L"1500", L"15", nullptr, true, true, 0, 1275},    // the media server's local network speed
    };
    for (const Case& c : cases) {
        HeldVariant profile;
        profileOf(profile.v, {{L"bitrate", c.bitrate}, {L"bitrateMargin", c.margin}});
        const auto session = sessionWith(profile.v);
        // Set only where the case has one; each round registers a new session, so a forced rate
        // does not reach the next case.
        if (c.forced)
            session->setProperty(L"forcebitrate", c.forced);
        const int32_t speed = registerStreamSpeed(*manager, *session, RegistrationValues::read(profile.v), c.lan,
                                                  c.direct, c.reserve);
        EXPECT_EQ(speed, c.speed) << c.bitrate << " " << c.margin;
        // The speed is returned in kbit/s but stored in bit/s, so 600 becomes 600000.
        EXPECT_EQ(session->property(L"bitrate"), std::to_wstring(c.speed * 1000));
    }
    // Written after the loop, because this limit also applies to LAN streams and the case above
    // expects its full 2000.
    writeRegistryString(L"SOFTWARE\\Dorvane\\Kiv\\Config", L"kiv.streaming.localnetworkspeed", L"1500");
    EXPECT_EQ(manager->GetAllowedBitrate(2000, true, true, L"ann", 0), 1500);
    StreamProxyManager::destroyInstance();
}
