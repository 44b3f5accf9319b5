// The guide files: escaping, time texts, XMLTV channel and programme
// elements, the channel configuration and the assembly of "listing.xml".
#include "kiv/guide/GuideFiles.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

using namespace kiv::guide;

namespace {

// The temporary stream is closed at the end of the statement, so the file is complete when the
// next line reads it.
void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

/// A day file holding one programme element with the title.
std::string dayFile(const std::string& title)
{
    StationRecord s{"1", "K", "4", "", "", ""};
    // The schedule refers to its programme by the key "P", which must also be in the map below;
    // guideText skips a schedule without a match.
    std::vector<ScheduleRecord> schedules{{"P", "1", "20260101000000", "20260101010000"}};
    std::map<std::string, ProgramRecord> programs{{"P", ProgramRecord{"P", title, "", "", "", ""}}};
    return guideText({s}, &schedules, &programs);
}

/// Sets TZ for one test and puts it back.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone)
    {
        // The text from getenv may not survive setenv, so it is copied first. m_had tells an unset
        // TZ from an empty one, since the destructor has to remove the first and restore the
        // second.
        if (const char* old = std::getenv("TZ")) {
            m_had = true;
            m_old = old;
        }
        setenv("TZ", zone, 1);
        // tzset makes the C library take up the new zone; the destructor needs it again after
        // putting the old value back.
        tzset();
    }
    ~ZoneScope()
    {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_had{false};
    std::string m_old;
};

} // namespace

TEST(GuideFilesTest, EscapingReplacesTheFiveCharactersAndReverses)
{
    const struct {
        std::string raw, escaped;
    } cases[] = {
        {"A&B", "A&amp;B"},
        {"<b>\"x\" 'y'</b>", "&lt;b&gt;&quot;x&quot; &apos;y&apos;&lt;/b&gt;"},
        {"&amp;", "&amp;amp;"},
        {"bell\x07here", "bellhere"}, // XML cannot carry it
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(xmlEscape(c.raw), c.escaped) << c.raw;
        // The bell character is lost in escaping, so that row cannot be turned back. The others
        // must go both ways, and text that already looks escaped is escaped again: &amp; becomes
        // &amp;amp; and returns as &amp;.
        if (c.raw.find('\x07') == std::string::npos) {
            EXPECT_EQ(xmlUnescape(c.escaped), c.raw) << c.escaped;
        }
    }
}

TEST(GuideFilesTest, ScheduleTimesAreLocalTimesOfBasePlusMinutes)
{
    ZoneScope zone("XXX-1"); // one hour east of UTC, no daylight saving
    std::time_t base = 0;
    ASSERT_TRUE(parseBaseTime("2026-03-04T00:00:00", base));
    // The base is read as UTC and the result is local time: midnight plus 30 minutes is 00:30 UTC,
    // or 01:30 in this zone. 1440 minutes are a full day and move the date to the 5th.
    EXPECT_EQ(timeText(base, "30"), "20260304013000");
    EXPECT_EQ(timeText(base, "90"), "20260304023000");
    EXPECT_EQ(timeText(base, "1440"), "20260305010000");
    // An empty, negative, partly numeric or far too large offset gives an empty text instead of a
    // wrong time.
    for (const char* bad : {"", "-5", "12x", "9999999999"})
        EXPECT_EQ(timeText(base, bad), "") << bad;
    for (const char* bad : {"", "2026-03-04", "2026-0a-04T00:00:00"})
        EXPECT_FALSE(parseBaseTime(bad, base)) << bad;
}

TEST(GuideFilesTest, ChannelElementsAndConfigurationLines)
{
    // With the last two fields set, the station goes by 7.1, and its third field, 41, follows as
    // an extra display name. With them empty, as in the analog record, the third field is the
    // number itself.
    const StationRecord digital{"5555", "WXYZ", "41", "", "7", "1"};
    const StationRecord analog{"6", xmlEscape("A&B"), "4", "", "", ""};
    const std::string guide = guideText({digital, analog}, nullptr, nullptr);
    EXPECT_NE(guide.find("  <channel id=\"5555\">\r\n    <display-name>7.1 WXYZ</display-name>\r\n"
                         "    <display-name>7.1</display-name>\r\n    <display-name>41</display-name>\r\n  </channel>"),
              std::string::npos)
        << guide;
    EXPECT_NE(guide.find("<display-name>4 A&amp;B</display-name>\r\n    <display-name>4</display-name>"),
              std::string::npos);
    EXPECT_EQ(guide.find("<programme"), std::string::npos);
    // The end tag and its line end are 7 characters, so nothing may follow them.
    EXPECT_EQ(guide.rfind("</tv>\r\n"), guide.size() - 7);

    // The analog record holds an escaped ampersand, but its configuration line carries the plain
    // one.
    EXPECT_EQ(channelConfigText({digital, analog}), "7.1 WXYZ 5555\r\n4 A&B 6\r\n");
    // A digital line carries the escaped call sign; a line with a line break is left out.
    EXPECT_EQ(channelConfigText({{"9", xmlEscape("K&Z"), "", "", "3", "2"}, {"8", "BAD\nLINE", "5", "", "", ""}}),
              "3.2 K&amp;Z 9\r\n");
    EXPECT_EQ(channelKey(digital), "7.1 WXYZ");
    EXPECT_EQ(channelKey(analog), "4 A&B") << "the key matches the configuration line";
}

TEST(GuideFilesTest, ConfigurationSplitsAtTheLastBlank)
{
    // Only the last blank separates name from id, so "2.1 KABC DE 77" gives the name "2.1 KABC DE"
    // and the id 77. Blanks around a line are dropped first, a line without a blank inside is
    // skipped, and when a name comes twice the later id wins, here 13 over 12.
    const auto config = parseChannelConfig(L"2.1 KABC DE 77\r\n  4 WXYZ 12  \r\nnoblank\r\n\r\n4 WXYZ 13\n7.1 X 5");
    const std::map<std::wstring, std::wstring> expected{{L"2.1 KABC DE", L"77"}, {L"4 WXYZ", L"13"}, {L"7.1 X", L"5"}};
    EXPECT_EQ(config, expected);
}

TEST(GuideFilesTest, ProgrammeBlockNeedsBothEnds)
{
    // The block runs from the first opening tag to the last closing tag and is empty when either
    // is missing. An opening tag at position 0 counts as missing; in a guide file the declaration
    // comes before it.
    const struct {
        std::string text, block;
    } cases[] = {
        {"<tv><programme a>x</programme><programme b>y</programme></tv>",
         "<programme a>x</programme><programme b>y</programme>"},
        {"<programme a>x</programme>", ""}, // at the very start
        {"<tv><programme a>x</tv>", ""},
        {"<tv></tv>", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(programmeBlock(c.text), c.block) << c.text;
    std::vector<ScheduleRecord> schedules{{"missing", "1", "a", "b"}};
    std::map<std::string, ProgramRecord> programs;
    EXPECT_EQ(programmeBlock(guideText({}, &schedules, &programs)), "") << "a schedule without its programme is skipped";
}

TEST(GuideFilesTest, AssemblyJoinsTheDaysAfterTheLastProgramme)
{
    TempRoot root;
    const std::string folder = root.path();
    // With no day files there is nothing to join, and a failed assembly must not leave a listing
    // behind.
    EXPECT_FALSE(assembleListing(folder, 3));
    EXPECT_FALSE(std::filesystem::exists(folder + "/listing.xml"));

    writeText(dayFilePath(folder, dayKey(0)), dayFile("Day0"));
    writeText(dayFilePath(folder, dayKey(1)), dayFile("Day1"));
    writeText(dayFilePath(folder, dayKey(2)), dayFile("Day2"));
    writeText(dayFilePath(folder, dayKey(3)), dayFile("Day3")); // beyond the day count
    ASSERT_TRUE(assembleListing(folder, 3));
    const std::string listing = readBytes(folder + "/listing.xml");
    const std::size_t d0 = listing.find("Day0"), d1 = listing.find("Day1"), d2 = listing.find("Day2");
    ASSERT_NE(d2, std::string::npos);
    EXPECT_TRUE(d0 < d1 && d1 < d2);
    EXPECT_EQ(listing.find("Day3"), std::string::npos);
    EXPECT_EQ(listing.find("<?xml"), 0u);
    // Both searches meeting at one place proves a single end tag: only the programmes of later
    // days are joined in, not their own file ends.
    EXPECT_EQ(listing.find("</tv>"), listing.rfind("</tv>"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/intermediatelisting.xml"));
    EXPECT_TRUE(dayFileHasProgrammes(dayKey(0), folder));
    EXPECT_FALSE(dayFileHasProgrammes(dayKey(5), folder));
}

TEST(GuideFilesTest, AssemblyIntoAFirstDayWithoutProgrammesGoesBeforeTheEnd)
{
    TempRoot root;
    const std::string folder = root.path();
    // The null schedules give a first day with a channel but no programme, so there is no last
    // programme to insert after. Day1 has to go between the channel's end and the closing tv tag.
    writeText(dayFilePath(folder, dayKey(0)), guideText({{"1", "K", "4", "", "", ""}}, nullptr, nullptr));
    writeText(dayFilePath(folder, dayKey(1)), dayFile("Day1"));
    ASSERT_TRUE(assembleListing(folder, 2));
    const std::string listing = readBytes(folder + "/listing.xml");
    EXPECT_EQ(listing.find("<?xml"), 0u) << "the declaration stays first";
    EXPECT_LT(listing.find("Day1"), listing.find("</tv>"));
    EXPECT_GT(listing.find("Day1"), listing.find("</channel>"));
}
