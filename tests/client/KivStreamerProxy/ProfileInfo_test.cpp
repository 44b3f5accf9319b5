#include "kiv/streamerproxy/ProfileInfo.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kiv::streamerproxy;

namespace {

using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;

void pairsOf(VARIANT& out, const Pairs& pairs)
{
    VUtil::CreateArray(out, VT_VARIANT, static_cast<LONG>(pairs.size()));
    for (std::size_t i = 0; i < pairs.size(); ++i)
        VUtil::PutPair(out, static_cast<LONG>(i), pairs[i].first, pairs[i].second);
}

std::shared_ptr<ProfileInfo> make(const std::wstring& key, const Pairs& device, const std::vector<Pairs>& more = {})
{
    HeldVariant profile, alternatives;
    pairsOf(profile.v, device);
    VUtil::CreateArray(alternatives.v, VT_VARIANT, static_cast<LONG>(more.size()));
    for (std::size_t i = 0; i < more.size(); ++i) {
        HeldVariant record;
        pairsOf(record.v, more[i]);
        VUtil::PutElement_VARIANT(alternatives.v, static_cast<LONG>(i), record.v);
    }
    SessionRegistration registration;
    registration.sessionKey = key;
    registration.user = L"ann";
    registration.profile = &profile.v;
    registration.alternatives = &alternatives.v;
    return ProfileInfo::registerProfileInfo(registration);
}

} // namespace

TEST(ProfileInfoDevice, DeviceValuesKeepTheLastDuplicateAndAnswerInKeyOrder)
{
    const auto info = make(L"DEV1", {{L"videocodec", L"wmv8"}, {L"bitrate", L"900000"}, {L"videocodec", L"wmv9"}},
                           {{{L"videocontainer", L"mpegts"}}, {{L"audioTransport", L"mms"}}});
    EXPECT_EQ(info->deviceValue(L"videocodec"), L"wmv9");
    EXPECT_EQ(info->deviceValueInt(L"bitrate"), 900000);
    EXPECT_EQ(info->deviceValue(L"VideoCodec"), L""); // exact keys
    EXPECT_EQ(info->deviceValueInt(L"forceBitrate"), 0);
    info->setDeviceValue(L"bitrate", L"12");
    EXPECT_EQ(info->deviceValueInt(L"bitrate"), 12);

    HeldVariant out, pair, name, extra;
    info->deviceInfo(out.v);
    ASSERT_EQ(VUtil::GetArrayLength(out.v), 2);
    VUtil::GetElement_VARIANT(out.v, 0, pair.v);
    VUtil::GetElement_VARIANT(pair.v, 0, name.v);
    EXPECT_EQ(std::wstring(name.v.bstrVal), L"bitrate");
    info->additionalDeviceInfo(extra.v);
    EXPECT_EQ(VUtil::GetArrayLength(extra.v), 2);
    EXPECT_EQ(info->additionalInfoCount(), 2u);
}

TEST(ProfileInfoDevice, MalformedPairsAreLoggedAndTheRecordStillMade)
{
    HeldVariant bad;
    VUtil::CreateArray(bad.v, VT_VARIANT, 1);
    VUtil::PutElement_wstring(bad.v, 0, L"not a pair");
    SessionRegistration registration;
    registration.sessionKey = L"DEVBAD";
    registration.profile = &bad.v;
    const int live = ProfileInfo::liveCount();
    auto info = ProfileInfo::registerProfileInfo(registration);
    EXPECT_EQ(info->deviceValue(L"x"), L"");
    EXPECT_EQ(ProfileInfo::liveCount(), live + 1);
    SessionRegistration empty;
    empty.sessionKey = L"DEVEMPTY";
    EXPECT_EQ(ProfileInfo::registerProfileInfo(empty)->additionalInfoCount(), 0u);
}

TEST(ProfileInfoTokens, RawAndEntryTokensResolveAndUnknownOnesGiveNothing)
{
    const auto info = make(L"TOK1", {{L"bitrate", L"1"}});
    info->setEntries({{L"m1", L"C0", false, L"one", 700, 60000}, {L"m2", L"C1", true, L"two", 128, 1000},
                      {L"m1", L"C2", false, L"again", 300, 5}});
    ASSERT_TRUE(info->setEntryToken(1, L"E1"));
    EXPECT_FALSE(info->setEntryToken(3, L"E3"));
    struct Case {
        const wchar_t* token;
        const wchar_t* medium;
        int32_t duration;
    } cases[] = {{L"C0", L"m1", 60000}, {L"E1", L"m2", 1000}, {L"C1", L"", 0}, {L"M77", L"77", 0},
                 {L"Nabc", L"abc", 0},  {L"", L"", 0},         {L"Z9", L"", 0}, {L"M", L"", 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(info->mediumOfToken(c.token), c.medium) << c.token;
        EXPECT_EQ(info->entryValueOfToken(c.token), c.duration) << c.token;
    }
    EXPECT_EQ(info->rateOfMedium(L"m1"), 700); // the first entry of the medium
    EXPECT_EQ(info->rateOfMedium(L"none"), 0);
}

TEST(ProfileInfoRegistry, ANewRecordOfAKeyReplacesItByKeyButNotById)
{
    const auto first = make(L"SAMEKEY", {{L"a", L"1"}});
    const auto second = make(L"SAMEKEY", {{L"a", L"1"}});
    EXPECT_EQ(ProfileInfo::findProfileInfo(L"SAMEKEY"), second);
    EXPECT_EQ(ProfileInfo::findProfileInfoById(first->profileId()), first);
    EXPECT_EQ(second->profileId(), first->profileId() + 1);
    EXPECT_GE(ProfileInfo::madeCount(), ProfileInfo::liveCount());
}

TEST(ProfileInfoRegistry, SameProfileComparesEntriesAndDeviceValues)
{
    const std::vector<StreamEntry> entries{{L"m1", L"C0", false, L"one", 1, 1}};
    const auto a = make(L"CMP_A", {{L"videocodec", L"wmv"}});
    const auto b = make(L"CMP_B", {{L"videocodec", L"wmv"}});
    a->setEntries(entries);
    b->setEntries(entries);
    EXPECT_TRUE(a->isSameProfile(*a, true));
    EXPECT_TRUE(a->isSameProfile(*b, false));
    EXPECT_FALSE(a->isSameProfile(*b, true)); // different ids
    b->setDeviceValue(L"videocodec", L"wmv9");
    EXPECT_FALSE(a->isSameProfile(*b, false));
    b->setDeviceValue(L"videocodec", L"wmv");
    b->setEntries({{L"m1", L"C9", true, L"one", 5, 5}}); // token, flag and rates do not count
    EXPECT_TRUE(a->isSameProfile(*b, false));
    b->setEntries({{L"m1", L"C0", false, L"other", 1, 1}});
    EXPECT_FALSE(a->isSameProfile(*b, false));
    b->setEntries({});
    EXPECT_FALSE(a->isSameProfile(*b, false));
}
