// The recorder's time texts, in a zone with daylight-saving time.

#include "kiv/pvr/TimeFormats.h"

#include "kiv/platform/Text.h"
#include "kiv/vek/VekException.h"

#include "LogCapture.h"
#include "PVRTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <ctime>

namespace {

// Expected times are built here with timegm, which ignores the process's time zone, and are then
// compared with conversions that run under a zone set by each test. An error in the local
// conversion therefore cannot cancel itself out in the expected value. Most cases come in a winter
// and a summer pair, so that a conversion using the present offset for any date fails in one of
// them.
int64_t utc(int year, int month, int day, int hour, int minute, int second = 0)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<int64_t>(timegm(&t));
}

// A second opinion from the system's date command, which inherits this process's environment. If
// the pipe cannot be opened the result is empty, and the comparison fails.
std::string dateCommand(int64_t seconds)
{
    const std::string command = "date -d @" + std::to_string(seconds) + " +%Y%m%d%H%M%S";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[64];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        ::pclose(pipe);
    }
    // date ends its line with a newline that the formatted text lacks.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

} // namespace

TEST(PVRTime, DatabaseFormRoundTripsInWinterAndSummerAsTheSystemClockShowsThem)
{
    TempRoot root;
    ScopedTimeZone zone("Europe/Berlin");
    struct Case {
        int64_t seconds;
        const wchar_t* text;
    };
    // 12:00 local: 11:00 UTC in winter, 10:00 UTC in summer.
    const Case cases[] = {{utc(2026, 1, 15, 11, 0), L"20260115120000"}, {utc(2026, 7, 15, 10, 0), L"20260715120000"}};
    for (const Case& c : cases) {
        const std::wstring text = FormatTime3(c.seconds);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(kiv::platform::wideToUtf8(text), dateCommand(c.seconds));
        // Whatever half of the year it is now, each text reads back as itself.
        EXPECT_EQ(GetTime3(c.text), c.seconds) << kiv::platform::wideToUtf8(c.text);
    }
}

TEST(PVRTime, TheOtherFormsAndTheirParsers)
{
    TempRoot root;
    ScopedTimeZone zone("Europe/Berlin");
    // Both instants read 14:07:09 in Berlin, from 12:07:09 UTC in July and 13:07:09 UTC in March.
    const int64_t summer = utc(2010, 7, 5, 12, 7, 9); // 14:07:09 local
    const int64_t winter = utc(2010, 3, 5, 13, 7, 9); // 14:07:09 local
    EXPECT_EQ(FormatFilenameDate(winter), L"03-05-2010 14-07-09");
    EXPECT_EQ(FormatTime2(summer), L"2010-07-05 14:07:09");
    EXPECT_EQ(FormatTime4(summer), L"2010-07-05 14:07");
    EXPECT_EQ(FormatTimeText(summer), L"2010/07/05 14:07:09");
    EXPECT_EQ(GetTime2(L"2010-07-05 14:07:09"), summer);
    EXPECT_EQ(GetTime2(L"2010-03-05 14:07:09"), winter);
    // This parser takes the month first, so 07/05 is 5 July; GetTime2 takes the year first.
    EXPECT_EQ(GetTime(L"07/05/2010 14:07:09"), summer);
    EXPECT_EQ(GetTime(L"03/05/2010 14:07:09"), winter);
}

TEST(PVRTime, ShortDatabaseTextIsReportedAndNormalised)
{
    TempRoot root;
    ScopedTimeZone zone("Europe/Berlin");
    LogCapture log;
    // Month 0 and day 0 fall back into the previous year: 30 November 2025.
    EXPECT_EQ(GetTime3(L"2026"), utc(2025, 11, 29, 23, 0));
    EXPECT_EQ(log.count("******* Invalid DB time length: 2026"), 1);
}

TEST(PVRTime, TimeThatCannotBeLocalTimeThrows)
{
    // Caught by hand because the message matters: it has to name the formatter that failed.
    try {
        FormatTime3(-1);
        FAIL() << "no exception";
    } catch (const VekException& e) {
        EXPECT_STREQ(e.getMessage(), L"FormatTime3: Localtime failed");
    }
    EXPECT_THROW(FormatFilenameDate(-5), VekException);
}

TEST(PVRTime, BusDatesAreLocalWallClockWithTheirOwnDaylightSavingTime)
{
    ScopedTimeZone zone("Europe/Berlin");
    // A wall value is the local clock reading counted as if it were UTC. 12:00 in Berlin thus
    // stands one hour ahead of the real time in January and two in July.
    struct Case {
        int64_t wall;
        int64_t real;
    };
    const Case cases[] = {{utc(2026, 1, 15, 12, 0), utc(2026, 1, 15, 11, 0)},
                          {utc(2026, 7, 15, 12, 0), utc(2026, 7, 15, 10, 0)}};
    for (const Case& c : cases) {
        EXPECT_EQ(LocalWallClockToTime(c.wall), c.real);
        EXPECT_EQ(TimeToLocalWallClock(c.real), c.wall);
    }
}

TEST(PVRTime, LocalTimeOffsetIsUtcMinusLocal)
{
    {
        // The sign in such zone texts is reversed against everyday use: UTC+5 lies west, and UTC
        // minus local is 5 * 3600 = 18000.
        ScopedTimeZone zone("UTC+5"); // five hours west, no daylight-saving time
        EXPECT_EQ(GetLocalTimeOffset(), 18000);
    }
    ScopedTimeZone zone("UTC-2");
    EXPECT_EQ(GetLocalTimeOffset(), -7200);
}

TEST(PVRTime, TextToIntegerFollowsTheCRules)
{
    // Leading blanks are skipped, reading stops at the first character that is no digit, text
    // without a number gives 0, and values out of range stop at the limits of int.
    struct Case {
        const wchar_t* text;
        int value;
    };
    const Case cases[] = {{L"200", 200}, {L"", 0},         {L"abc", 0},          {L" 42x", 42},
                          {L"-7", -7},   {L"+8", 8},       {L"99999999999", INT_MAX}, {L"-99999999999", INT_MIN}};
    for (const Case& c : cases)
        EXPECT_EQ(pvrWtoi(c.text), c.value) << kiv::platform::wideToUtf8(c.text);
}
