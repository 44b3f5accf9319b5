/*
 * Checks how a player's list of name and value pairs is normalised and then completed from an XML
 * file in the StreamProfiles folder. The fixture writes such files, packs the pairs into a
 * VARIANT, lets DiskStreamProfile::resolve rewrite it in place and reads it back for comparison.
 * Profiles that the file lists as supported come out separately, through the additional VARIANT. A
 * file that is missing, malformed or named by a path outside the folder adds nothing, and the
 * player's own pairs still come back.
 */
#include "kiv/streamerproxy/DiskStreamProfile.h"

#include "ProfileTestSupport.h"

#include "LogCapture.h"
#include "TempRoot.h"

#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/Text.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace kiv::streamerproxy;

namespace {

class DiskStreamProfileTest : public ::testing::Test {
protected:
    void writeProfile(const std::string& name, const std::string& xml)
    {
        const std::string folder = kiv::platform::wideToUtf8(CFileTools::getDataSubFolder(L"StreamProfiles"));
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement and is complete before resolve reads it.
        std::ofstream(folder + "/" + name + ".xml") << xml;
    }
    ProfilePairs resolve(const ProfilePairs& pairs, VARIANT& additional)
    {
        HeldVariant profile;
        makeProfile(profile.v, pairs);
        DiskStreamProfile::resolve(profile.v, additional);
        return readProfile(profile.v);
    }
    ProfilePairs resolve(const ProfilePairs& pairs)
    {
        HeldVariant additional;
        return resolve(pairs, additional.v);
    }

    TempRoot root;
};

// Holds the awkward cases on purpose: two codec elements whose names differ only in case, an empty
// element in the base profile, an empty item inside a list and an element with no content at all.
const char kPhone[] = R"(<?xml version="1.0"?>
<Profiles>
  <StreamProfile>
    <BitRate>300</BitRate>
    <videoCodec>H264</videoCodec>
    <empty></empty>
    <VideoCodec>MPEG4</VideoCodec>
  </StreamProfile>
  <SupportedProfiles>
    <mobile>
      <Codec>aac</Codec>
      <Sizes><s>320x240</s><s></s><s>176x144</s></Sizes>
      <Nothing/>
    </mobile>
  </SupportedProfiles>
</Profiles>)";

} // namespace

TEST_F(DiskStreamProfileTest, PairsAreLoweredSortedAndScaled)
{
    // A rate is read up to its first non-digit and multiplied by 1000: "12abc" gives 12 and so
    // 12000, "x" gives 0. Names are lowered but other values keep their case, as "A" does.
    const ProfilePairs out = resolve({{L"Zeta", L"z"}, {L"BitRate", L"500"}, {L"videoBitrateTolerance", L"12abc"},
                                      {L"AudioBitrateTolerance", L"x"}, {L"Alpha", L"A"}});
    const ProfilePairs expected = {{L"alpha", L"A"},
                                   {L"audiobitratetolerance", L"0"},
                                   {L"bitrate", L"500000"},
                                   {L"videobitratetolerance", L"12000"},
                                   {L"zeta", L"z"}};
    EXPECT_EQ(out, expected);
}

TEST_F(DiskStreamProfileTest, LargeRatesAreClampedNotWrapped)
{
    // The product must fit 32 unsigned bits. 4294968 * 1000 = 4294968000 lies above 4294967295 and
    // is held there, where wrapping would leave 704; 4294967 is the largest rate that still scales
    // exactly. A negative rate becomes 0.
    for (const wchar_t* rate : {L"4294968", L"99999999999", L"5000000"})
        EXPECT_EQ(resolve({{L"bitrate", rate}}), (ProfilePairs{{L"bitrate", L"4294967295"}})) << rate;
    EXPECT_EQ(resolve({{L"bitrate", L"4294967"}}), (ProfilePairs{{L"bitrate", L"4294967000"}}));
    EXPECT_EQ(resolve({{L"bitrate", L"-5"}}), (ProfilePairs{{L"bitrate", L"0"}}));
}

TEST_F(DiskStreamProfileTest, FileCompletesThePlayersPairs)
{
    writeProfile("phone", kPhone);
    HeldVariant additional;
    const ProfilePairs out = resolve({{L"ProfileName", L"phone"}, {L"videocodec", L"vp8"}}, additional.v);
    // The player's value wins; the file's are lower-cased and not scaled; a
    // later element replaces an earlier one; an empty element gives nothing.
    const ProfilePairs expected = {{L"bitrate", L"300"}, {L"profilename", L"phone"}, {L"videocodec", L"vp8"}};
    EXPECT_EQ(out, expected);
    // Without a value from the player the file's counts. The pairs are sorted, so index 2 is
    // videocodec, after bitrate and profilename.
    EXPECT_EQ(resolve({{L"profilename", L"phone"}})[2], (std::pair<std::wstring, std::wstring>{L"videocodec", L"mpeg4"}));

    ASSERT_EQ(VUtil::GetArrayLength(additional.v), 1);
    HeldVariant mobile, sizes, nothing;
    VUtil::GetElement_VARIANT(additional.v, 0, mobile.v);
    std::wstring codec;
    ASSERT_TRUE(VUtil::FindPair_string(mobile.v, L"Codec", codec));
    EXPECT_EQ(codec, L"aac");
    ASSERT_TRUE(VUtil::FindPair_VARIANT(mobile.v, L"Sizes", &sizes.v));
    // The empty item is dropped, not kept as an empty string, so three elements give two entries.
    // An empty element with a name of its own, such as Nothing below, does stay, with an empty
    // value.
    ASSERT_EQ(VUtil::GetArrayLength(sizes.v), 2);
    std::wstring first, second;
    VUtil::GetElement_BSTR(sizes.v, 0, first);
    VUtil::GetElement_BSTR(sizes.v, 1, second);
    EXPECT_EQ(first, L"320x240");
    EXPECT_EQ(second, L"176x144");
    ASSERT_TRUE(VUtil::FindPair_VARIANT(mobile.v, L"Nothing", &nothing.v));
    EXPECT_EQ(nothing.v.vt, VT_EMPTY);
}

TEST_F(DiskStreamProfileTest, FilesWithoutABaseProfileGiveNothing)
{
    writeProfile("notfirst", "<r><other/><streamProfile><a>1</a></streamProfile>"
                             "<supportedProfiles><p><c>x</c></p></supportedProfiles></r>");
    writeProfile("noroot", "<?xml version=\"1.0\"?>");
    writeProfile("broken", "<r><streamProfile><a>1</a></r>");
    writeProfile("gap", "<r><streamProfile><a>1</a></streamProfile><x/><supportedProfiles><p><c>x</c></p>"
                        "</supportedProfiles></r>");
    // In turn: the base profile is not the root's first child, there is no root, the tags do not
    // nest, and the file was never written. The player's rate is scaled all the same, 2 to 2000.
    for (const char* name : {"notfirst", "noroot", "broken", "missing"}) {
        LogCapture log;
        HeldVariant additional;
        const std::wstring wide = kiv::platform::utf8ToWide(name);
        EXPECT_EQ(resolve({{L"profilename", wide}, {L"bitrate", L"2"}}, additional.v),
                  (ProfilePairs{{L"bitrate", L"2000"}, {L"profilename", wide}}))
            << name;
        EXPECT_EQ(additional.v.vt, VT_EMPTY) << name;
        EXPECT_EQ(log.count("Failed to resolve profile " + std::string(name)), 1) << name;
    }
    // A supported list that does not follow the base profile directly is ignored.
    HeldVariant additional;
    EXPECT_EQ(resolve({{L"profilename", L"gap"}}, additional.v).size(), 2u);
    EXPECT_EQ(additional.v.vt, VT_EMPTY);
}

TEST_F(DiskStreamProfileTest, NamesThatLeaveTheFolderReadNothing)
{
    // A profile outside the folder that a joined path would reach.
    writeProfile("inside", "<r><streamProfile><secret>1</secret></streamProfile></r>");
    const std::string data = kiv::platform::wideToUtf8(CFileTools::getDataFolder());
    // This file lies one level above StreamProfiles, exactly where "../x" would lead, so a name
    // that got through would bring in a second pair.
    std::ofstream(data + "/x.xml") << "<r><streamProfile><secret>1</secret></streamProfile></r>";
    const char* names[] = {"../x", "..", "a/b", "a\\b", "/etc/passwd", "c:x", ""};
    LogCapture log;
    for (const char* name : names) {
        const ProfilePairs out = resolve({{L"profilename", kiv::platform::utf8ToWide(name)}});
        EXPECT_EQ(out.size(), 1u) << name;
    }
    const std::string lines = log.text();
    EXPECT_EQ(lines.find("Trying to open"), std::string::npos) << "a file was tried";
    int failures = 0;
    for (std::size_t at = lines.find("Failed to resolve profile"); at != std::string::npos;
         at = lines.find("Failed to resolve profile", at + 1))
        ++failures;
    EXPECT_EQ(failures, 7);
    // The explicit length keeps the zero byte in the name; without it the string would end at
    // "in".
    std::string withNul("in\0side", 7);
    std::map<std::string, std::string> base;
    HeldVariant additional;
    EXPECT_FALSE(DiskStreamProfile::resolveStreamProfile(withNul, base, additional.v));
    // The counterpart to the refusals: a plain name in the same folder resolves, so they were not
    // caused by an unreadable folder.
    EXPECT_TRUE(DiskStreamProfile::resolveStreamProfile("inside", base, additional.v));
}

TEST_F(DiskStreamProfileTest, ANonListProfileThrows)
{
    HeldVariant profile, additional;
    profile.v.vt = VT_I4;
    EXPECT_THROW(DiskStreamProfile::resolve(profile.v, additional.v), VekException);
}
