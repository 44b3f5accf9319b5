#include "kiv/streamerproxy/DirectFromDisk.h"

#include "ProfileTestSupport.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

using namespace kiv::streamerproxy;

namespace {

ProxyMediumInfo medium(const std::wstring& path, const std::wstring& type, int32_t kbps, int32_t width = 0,
                       int32_t height = 0, const std::wstring& video = L"", const std::wstring& audio = L"",
                       const std::wstring& container = L"", bool drm = false)
{
    ProxyMediumInfo info(L"7");
    info.setProperties(path, type, L"", kbps, width, height, video, audio, container, drm, 0, L"");
    return info;
}

bool decide(ProxyMediumInfo info, const ProfilePairs& pairs, int available = 300, bool ignoreSpeed = false,
            const std::vector<ProfilePairs>& alternatives = {})
{
    HeldVariant profile, others;
    makeProfile(profile.v, pairs);
    VUtil::CreateArray(others.v, VT_VARIANT, static_cast<LONG>(alternatives.size()));
    for (std::size_t i = 0; i < alternatives.size(); ++i) {
        HeldVariant one;
        makeProfile(one.v, alternatives[i]);
        VUtil::PutElement_VARIANT(others.v, static_cast<LONG>(i), one.v);
    }
    return canSendFromDisk(info, available, profile.v, others.v, ignoreSpeed);
}

} // namespace

TEST(DirectFromDisk, GenericRule)
{
    const auto avi = medium(L"/m/a.avi", L"video", 200);
    struct Case {
        const char* what;
        ProfilePairs profile;
        int available;
        bool ignore;
        bool expected;
    };
    const Case cases[] = {
        {"fits the speed", {{L"extension", L"avi"}}, 300, false, true},
        {"too fast", {{L"extension", L"avi"}}, 100, false, false},
        {"forced", {{L"extension", L"avi"}, {L"forceDirectFromDisk", L"1"}}, 100, false, true},
        {"profile ignores speed", {{L"extension", L"avi"}, {L"IGNORESPEED", L"1"}}, 100, false, true},
        {"caller ignores speed", {{L"extension", L"avi"}}, 100, true, true},
        {"rtsp refused", {{L"extension", L"avi"}, {L"transport", L"rtsp"}, {L"forceDirectFromDisk", L"1"}}, 300,
         false, false},
        {"other extension", {{L"extension", L"mp4"}}, 300, false, false},
        {"no extension", {{L"forceDirectFromDisk", L"1"}}, 300, false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decide(avi, c.profile, c.available, c.ignore), c.expected) << c.what;
    EXPECT_TRUE(decide(avi, {{L"extension", L"mp4"}}, 300, false, {{{L"extension", L"avi"}}})) << "alternative";
}

TEST(DirectFromDisk, MidiAlwaysAndDrmNever)
{
    EXPECT_TRUE(decide(medium(L"/m/song.mid", L"audio", 0), {}));
    EXPECT_TRUE(decide(medium(L"/m/tab.gp5", L"audio", 0), {}));
    EXPECT_FALSE(decide(medium(L"/m/a.avi", L"video", 200, 0, 0, L"", L"", L"", true),
                        {{L"extension", L"avi"}, {L"forceDirectFromDisk", L"1"}}));
}

TEST(DirectFromDisk, AudioRuleTakesUnknownRateAs320)
{
    ProxyMediumInfo song = medium(L"/m/a.mp3", L"audio", 0);
    HeldVariant profile, none;
    makeProfile(profile.v, {{L"audioExtension", L"mp3"}});
    EXPECT_FALSE(canSendFromDisk(song, 300, profile.v, none.v, false));
    EXPECT_EQ(song.bitrate(), 320);
    EXPECT_TRUE(decide(medium(L"/m/a.mp3", L"audio", 0), {{L"audioExtension", L"mp3"}}, 320));
    EXPECT_TRUE(decide(medium(L"/m/a.mp3", L"audio", 0), {{L"audioExtension", L"mp3"}, {L"audioIgnoreSpeed", L"1"}},
                       10));
}

TEST(DirectFromDisk, VideoRuleChecksSizeCodecsAndContainer)
{
    const ProfilePairs base = {{L"videoExtension", L"wmv"}, {L"x", L"480"}, {L"y", L"640"}};
    auto wmv = [](int32_t w, int32_t h, const std::wstring& video, const std::wstring& audio = L"wma",
                  const std::wstring& container = L"asf") {
        return medium(L"/m/v.wmv", L"video", 200, w, h, video, audio, container);
    };
    auto with = [&](ProfilePairs more) {
        ProfilePairs all = base;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    EXPECT_TRUE(decide(wmv(640, 480, L"Windows Media Video 9"), base));
    EXPECT_FALSE(decide(wmv(800, 480, L"Windows Media Video 9"), base));
    EXPECT_TRUE(decide(wmv(640, 480, L"Windows Media Video 9"), with({{L"videoCodec", L"wmv"}})));
    EXPECT_FALSE(decide(wmv(640, 480, L"Windows Media Video 9"), with({{L"videoCodec", L"wmv8"}})));
    EXPECT_TRUE(decide(wmv(640, 480, L"wmv9", L"Windows Media Audio 9"), with({{L"audioCodec", L"wma"}})));
    EXPECT_FALSE(decide(wmv(640, 480, L"wmv9", L"mp3"), with({{L"videoAudioCodec", L"wma"}, {L"audioCodec", L"mp3"}})));
    EXPECT_FALSE(decide(wmv(640, 480, L"wmv9"), with({{L"videoContainer", L"mp4"}})));
    EXPECT_TRUE(decide(wmv(640, 480, L"wmv9"), with({{L"videoContainer", L"asf"}})));
    EXPECT_FALSE(decide(wmv(640, 480, L"wmv9"), with({{L"videoTransport", L"rtsp"}})));
    EXPECT_TRUE(decide(wmv(1920, 1080, L"h264"), with({{L"videoForceDirectFromDisk", L"1"}})));
}

TEST(DirectFromDisk, AnUnreadableAlternativeEndsTheStepWithoutAMatch)
{
    ProxyMediumInfo avi = medium(L"/m/a.avi", L"video", 200);
    HeldVariant profile, broken;
    makeProfile(profile.v, {{L"extension", L"mp4"}});
    VUtil::CreateArray(broken.v, VT_VARIANT, 1);
    HeldVariant number;
    number.v.vt = VT_I4;
    number.v.lVal = 5;
    VUtil::PutElement_VARIANT(broken.v, 0, number.v);
    EXPECT_FALSE(canSendFromDisk(avi, 300, profile.v, broken.v, false));
}
