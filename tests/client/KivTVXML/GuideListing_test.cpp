// The guide files as the TV-guide module reads them: exact titles within a
// wall-clock window, skipped programmes, channel names and media ids from the
// three files, the item limit, broken files, the bus listing's layout, and
// counts checked against xmllint on a generated guide.
#include "kiv/tvxml/GuideListing.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"

#include "CiSkip.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

using kiv::tvxml::GuideChannel;
using kiv::tvxml::GuideListing;

namespace {

/// TZ for one test, restored afterwards.
class ZoneScope {
public:
    // The old value is copied into a string because the pointer from getenv may no longer be valid
    // after setenv. tzset makes the C library take up the new zone, since localtime_r need not
    // look at TZ by itself.
    explicit ZoneScope(const char* zone)
    {
        if (const char* old = std::getenv("TZ")) {
            m_had = true;
            m_old = old;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneScope()
    {
        if (m_had)
            ::setenv("TZ", m_old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Tells a TZ that was unset from one set to an empty text: the first is unset again, the
    // second is put back as empty.
    bool m_had{false};
    std::string m_old;
};

/// Wall-clock seconds of "YYYYMMDDhhmmss" (no zone involved).
int64_t wall(const char* text)
{
    // Needed by the call but dropped: the true instant depends on TZ, while seconds takes the
    // clock fields as if they were UTC. So 01:30 and 03:30 on 14 March 2027 lie 7200 apart here,
    // though only 3600 seconds pass between them in New York.
    std::time_t instant = 0;
    int64_t seconds = 0;
    // An ASSERT cannot stand in a function that returns a value, so a bad text is reported and the
    // test goes on.
    EXPECT_TRUE(GuideListing::parseTime(text, instant, seconds)) << text;
    return seconds;
}

// Turns wall-clock seconds back into 14 digits, the reverse of wall(). It has to use gmtime_r:
// localtime_r would shift the fields by the zone's offset.
std::string wallText(int64_t seconds)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm fields{};
    gmtime_r(&t, &fields);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &fields);
    return text;
}

class GuideListingTest : public ::testing::Test {
protected:
    // Each test gets its own copy of the fixture files, so it may delete or overwrite them without
    // touching the next test.
    void SetUp() override
    {
        m_guide = m_root.path() + "/KivTV";
        m_atsc = m_guide + "/Data/ATSC";
        std::filesystem::create_directories(m_atsc);
        for (const char* name : {"listing.xml", "channellisting.xml", "channelmap.txt"})
            std::filesystem::copy_file(std::string(KIV_TVXML_FIXTURES) + "/" + name, m_atsc + "/" + name);
    }

    TempRoot m_root;
    // Fixes the zone for the whole test, body and SetUp included. Expected durations across the
    // March change depend on it.
    ZoneScope m_zone{"America/New_York"};
    std::string m_guide, m_atsc;
};

} // namespace

TEST(GuideListingTimes, TextsParseThroughCalendarFieldsOrAreRefused)
{
    ZoneScope zone("America/New_York");
    // The refused texts have 13 or 15 digits, separators, month 13, day 0, hour 25, or nothing at
    // all.
    const struct {
        const char* text;
        bool ok;
        int64_t trueSecondsSince; // instant minus the instant of the first case
    } cases[] = {
        {"20270314013000", true, 0},
        {"20270314033000", true, 3600}, // 02:00 EST became 03:00 EDT
        {"20270314033000 -0400", true, 3600},
        {"2027031401300", false, 0},
        {"202703140130001", false, 0},
        {"2027-03-14 0130", false, 0},
        {"20271314013000", false, 0},
        {"20270300013000", false, 0},
        {"20270314250000", false, 0},
        {"", false, 0},
    };
    // The other instants are measured from this one, so the test stops here if the first text does
    // not parse.
    std::time_t base = 0;
    int64_t wallBase = 0;
    ASSERT_TRUE(GuideListing::parseTime(cases[0].text, base, wallBase));
    for (const auto& c : cases) {
        std::time_t instant = 0;
        int64_t seconds = 0;
        EXPECT_EQ(GuideListing::parseTime(c.text, instant, seconds), c.ok) << c.text;
        if (c.ok) {
            // 01:30 EST is 06:30 UTC and 03:30 EDT is 07:30 UTC, hence 3600 and not the 7200 that
            // the digits suggest.
            EXPECT_EQ(instant - base, c.trueSecondsSince) << c.text;
            // Cutting to 14 characters drops the " -0400" suffix, as the wall-clock value must
            // keep the digits as written.
            EXPECT_EQ(wallText(seconds), std::string(c.text).substr(0, 14)) << c.text;
        }
    }
    std::time_t instant = 0;
    int64_t seconds = 0;
    // A null text, as from an absent attribute, is refused like a malformed one.
    EXPECT_FALSE(GuideListing::parseTime(nullptr, instant, seconds));
}

TEST_F(GuideListingTest, ExactTitlesInTheWindowWithTheirChannelsAndMedia)
{
    const auto channels =
        GuideListing::search(m_guide, L"Night Watch", wall("20270301000000"), wall("20270501000000"), 1000);
    ASSERT_EQ(channels.size(), 3u);
    // Channels in the order of their first airing; each airing round-trips to its start text.
    EXPECT_EQ(channels[0].name, L"7.1 WXYZ");
    EXPECT_EQ(channels[0].id, L"5555");
    EXPECT_EQ(channels[0].mimeType, L"video/x-tv-atsc");
    EXPECT_EQ(channels[0].mediumId, L"/tv/channel/7.1");
    // The size is asserted, not just expected, because the lines below index the list and would
    // read past its end.
    ASSERT_EQ(channels[0].programmes.size(), 3u);
    const auto& first = channels[0].programmes[0];
    EXPECT_EQ(wallText(first.start), "20270306200000");
    EXPECT_EQ(first.duration, 3600);
    EXPECT_EQ(first.subtitle, L"Before the Change");
    EXPECT_EQ(first.category, L"Series");
    EXPECT_EQ(first.description, L"Saturday evening.");
    EXPECT_TRUE(first.isNew);
    const auto& across = channels[0].programmes[1];
    EXPECT_EQ(wallText(across.start), "20270314013000");
    EXPECT_EQ(across.duration, 3600) << "01:30 EST to 03:30 EDT is one hour";
    EXPECT_FALSE(across.isNew);
    EXPECT_EQ(wallText(channels[0].programmes[2].start), "20270401120000");

    // The call sign is decoded in the guide and escaped in the channel map.
    EXPECT_EQ(channels[1].name, L"9.2 K&B");
    EXPECT_EQ(channels[1].mediumId, L"/tv/channel/9.2");
    ASSERT_EQ(channels[1].programmes.size(), 1u);
    EXPECT_EQ(wallText(channels[1].programmes[0].start), "20270314033000");

    // Named only by the whole lineup's file, and mapped to no medium.
    EXPECT_EQ(channels[2].name, L"11.1 KLMN");
    EXPECT_EQ(channels[2].mediumId, L"");
}

TEST_F(GuideListingTest, WindowLimitAndTitleDecideWhatIsListed)
{
    const int64_t from = wall("20270301000000"), to = wall("20270501000000");
    // Adds up programmes over all channels, because the limit counts programmes and not channels.
    auto count = [this](const wchar_t* title, int64_t a, int64_t b, int limit) {
        std::size_t n = 0;
        for (const GuideChannel& c : GuideListing::search(m_guide, title, a, b, limit))
            n += c.programmes.size();
        return n;
    };
    const struct {
        const char* label;
        const wchar_t* title;
        int64_t from, to;
        int limit;
        // The whole guide gives 5 airings: three on 7.1 and one on each of the other two channels.
        // From 6 March 20:00 to 14 March 03:30 gives 2, since the airing at the start counts and
        // the 03:30 one on 9.2 does not.
        std::size_t expected;
    } cases[] = {
        {"whole guide", L"Night Watch", from, to, 1000, 5},
        {"limit", L"Night Watch", from, to, 2, 2},
        {"limit 0", L"Night Watch", from, to, 0, 0},
        {"negative limit", L"Night Watch", from, to, -5, 0},
        {"end before start", L"Night Watch", to, from, 1000, 0},
        {"start inclusive, end exclusive", L"Night Watch", wall("20270306200000"), wall("20270314033000"), 1000, 2},
        {"other title", L"Night Watch Live", from, to, 1000, 1},
        {"case differs", L"NIGHT WATCH", from, to, 1000, 0},
        {"empty title", L"", from, to, 1000, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(count(c.title, c.from, c.to, c.limit), c.expected) << c.label;
}

TEST_F(GuideListingTest, MissingEmptyOrMalformedListingGivesNoChannel)
{
    const int64_t from = wall("20270301000000"), to = wall("20270501000000");
    // The null entry stands for a listing file that does not exist; the others are empty, cut off,
    // not XML, or XML with another root.
    const char* bodies[] = {nullptr, "", "<tv><programme start=", "not xml at all", "<other/>"};
    for (const char* body : bodies) {
        std::filesystem::remove(m_atsc + "/listing.xml");
        // The temporary stream is flushed and closed at the end of this statement, so the search
        // below reads the complete file.
        if (body)
            std::ofstream(m_atsc + "/listing.xml") << body;
        EXPECT_TRUE(GuideListing::search(m_guide, L"Night Watch", from, to, 1000).empty())
            << (body ? body : "(missing)");
    }
    // The analog lineup is read as well, with its own mime type.
    const std::string analog = m_guide + "/Data/Analog";
    std::filesystem::create_directories(analog);
    std::filesystem::copy_file(std::string(KIV_TVXML_FIXTURES) + "/listing.xml", analog + "/listing.xml");
    // The ATSC listing still holds "<other/>" from the last round, so whatever is found here comes
    // from the analog folder.
    const auto channels = GuideListing::search(m_guide, L"Night Watch", from, to, 1000);
    ASSERT_FALSE(channels.empty());
    EXPECT_EQ(channels[0].mimeType, L"video/x-tv");
    // The ATSC channel map is still on disk; an empty id shows that it is not applied to another
    // lineup.
    EXPECT_EQ(channels[0].mediumId, L"") << "no channel map in that lineup";
}

TEST_F(GuideListingTest, TheBusListingHasItsElementsWhereTheRecorderReadsThem)
{
    // One day that holds a single airing, so every list below has exactly one element to check.
    const auto channels =
        GuideListing::search(m_guide, L"Night Watch", wall("20270306000000"), wall("20270307000000"), 1000);
    HeldVariant listing;
    GuideListing::toVariant(channels, listing.v);
    ASSERT_EQ(VUtil::GetArrayLength(listing.v), 2);
    HeldVariant list, channel, programmes, programme;
    // Element 1 of the listing is the channel list. Readers find values by position alone, so
    // moving an element breaks them without any error.
    VUtil::GetElement_VARIANT(listing.v, 1, list.v);
    ASSERT_EQ(VUtil::GetArrayLength(list.v), 1);
    VUtil::GetElement_VARIANT(list.v, 0, channel.v);
    EXPECT_EQ(VUtil::GetElementWString(channel.v, 0), L"7.1 WXYZ");
    EXPECT_EQ(VUtil::GetElementWString(channel.v, 3), L"video/x-tv-atsc");
    EXPECT_EQ(VUtil::GetElementWString(channel.v, 7), L"/tv/channel/7.1");
    // Element 2 of a channel is its programme list, next to the name at 0, the mime type at 3 and
    // the medium id at 7.
    VUtil::GetElement_VARIANT(channel.v, 2, programmes.v);
    ASSERT_EQ(VUtil::GetArrayLength(programmes.v), 1);
    VUtil::GetElement_VARIANT(programmes.v, 0, programme.v);
    ASSERT_EQ(VUtil::GetArrayLength(programme.v), 15);
    EXPECT_EQ(VUtil::GetElementWString(programme.v, 0), L"Night Watch");
    EXPECT_EQ(VUtil::GetElement_long(programme.v, 4), 3600);
    // The date carries wall-clock seconds, so it reads back as the guide's own digits without a
    // zone conversion.
    EXPECT_EQ(wallText(VUtil::GetDateElement(programme.v, 5)), "20270306200000");
    EXPECT_EQ(VUtil::GetElementWString(programme.v, 6), L"Series");
    EXPECT_EQ(VUtil::GetElementWString(programme.v, 7), L"Saturday evening.");
    EXPECT_EQ(VUtil::GetElementWString(programme.v, 10), L"Before the Change");
    // Bit 0 is set for this airing, which the search marks as new; the mask leaves other bits out
    // of the check.
    EXPECT_EQ(VUtil::GetElement_long(programme.v, 14) & 1, 1);

    // With no channels, element 1 must still read as a list of length 0, so that a reader's loop
    // simply does not run.
    HeldVariant empty;
    GuideListing::toVariant({}, empty.v);
    HeldVariant none;
    VUtil::GetElement_VARIANT(empty.v, 1, none.v);
    EXPECT_EQ(VUtil::GetArrayLength(none.v), 0);
}

// xmllint counts the same window in the same file independently of the guide parser, so the
// expected numbers need not be written by hand.
TEST(GuideListingXmllint, CountsMatchXmllintOverAGeneratedGuide)
{
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0)
        KIV_SKIP_OR_FAIL("xmllint is not installed");
    ZoneScope zone("America/New_York");
    TempRoot root;
    const std::string folder = root.path() + "/KivTV/Data/Analog";
    std::filesystem::create_directories(folder);
    // Three titles every 90 minutes over twelve days around the March change.
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<tv>\n<channel id=\"1\"><display-name>4 "
                       "WABC</display-name></channel>\n";
    const char* titles[] = {"Alpha", "Beta", "Gamma"};
    std::tm day{};
    day.tm_year = 127;
    day.tm_mon = 2;
    day.tm_mday = 8;
    // Lets mktime work out whether daylight time applies on 8 March 2027.
    day.tm_isdst = -1;
    std::time_t at = std::mktime(&day);
    // Sixteen slots of 90 minutes fill a day. The step is in true seconds, so the slot that starts
    // at 01:30 on 14 March gets the stop text 04:00, yet still lasts 5400 seconds.
    for (int i = 0; i < 12 * 16; ++i, at += 5400) {
        std::tm start{}, stop{};
        const std::time_t end = at + 5400;
        localtime_r(&at, &start);
        localtime_r(&end, &stop);
        char a[32], b[32];
        std::strftime(a, sizeof a, "%Y%m%d%H%M%S", &start);
        std::strftime(b, sizeof b, "%Y%m%d%H%M%S", &stop);
        text += std::string("<programme start=\"") + a + "\" stop=\"" + b + "\" channel=\"1\"><title>" +
                titles[i % 3] + "</title></programme>\n";
    }
    text += "</tv>\n";
    std::ofstream(folder + "/listing.xml") << text;

    // The last window is narrow: on 14 March the slots start at 00:00, 01:30, 04:00 and 05:30
    // before six, and only the 04:00 one is Gamma.
    const struct {
        const char* title;
        const char* from;
        const char* to;
    } windows[] = {{"Alpha", "20270308000000", "20270320000000"},
                   {"Beta", "20270313120000", "20270315120000"},
                   {"Gamma", "20270314000000", "20270314060000"}};
    for (const auto& w : windows) {
        // Comparing the texts as numbers follows wall-clock order, and 14 digits fit a double
        // exactly. The bounds are start inclusive and end exclusive, as in the search.
        const std::string xpath = std::string("count(//programme[title=\"") + w.title + "\" and number(@start) >= " +
                                  w.from + " and number(@start) < " + w.to + "])";
        // The XPath uses double quotes only, so single quotes can carry it through the shell
        // unchanged.
        const std::string command = "xmllint --xpath '" + xpath + "' '" + folder + "/listing.xml'";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char line[64] = {};
        // No output at all means xmllint failed, which must not pass for a count of 0.
        ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
        ::pclose(pipe);
        // The limit of 1000 is above the 192 generated programmes, so it never cuts the count.
        const auto channels =
            GuideListing::search(root.path() + "/KivTV", kiv::platform::utf8ToWide(w.title), wall(w.from), wall(w.to), 1000);
        std::size_t n = 0;
        for (const GuideChannel& c : channels) {
            n += c.programmes.size();
            for (const auto& p : c.programmes) {
                // Every DATE turns back into a start text of the file.
                EXPECT_NE(text.find("start=\"" + wallText(p.start) + "\""), std::string::npos);
                // Holds for the slot across the change too, where subtracting the wall-clock texts
                // would give 9000.
                EXPECT_EQ(p.duration, 5400);
            }
        }
        EXPECT_EQ(n, static_cast<std::size_t>(std::atoi(line))) << w.title;
        // Without this, a search and an XPath that both found nothing would agree.
        EXPECT_GT(n, 0u) << w.title;
    }
}
