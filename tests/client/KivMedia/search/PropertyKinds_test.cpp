// Which properties the search treats as dates and which it compares as numbers.

#include "kiv/search/PropertyKinds.h"

#include <gtest/gtest.h>

// Each name goes through isDateProperty, whose match ignores case and takes the whole name:
// "lastmodified" and "datetime" are dates, while "timeline", "updatedate" and the cut-off "tim"
// are not. A part such as "creationDate.year" is no date either.
TEST(PropertyKinds, DateProperties)
{
    struct Case {
        const wchar_t* name;
        bool date;
    };
    const Case cases[] = {
        {L"creationDate", true}, {L"CREATIONDATE", true}, {L"importedDate", true}, {L"lastAccessTime", true},
        {L"lastModified", true}, {L"lastmodified", true}, {L"startTime", true},    {L"endTime", true},
        {L"shareDates", true},   {L"shareLastAccessTimes", true},
        {L"playtime", true},     {L"birthdate", true},  {L"time", true},          {L"date", true},
        {L"timeline", false},    {L"recordTime", false}, {L"datetime", true},      {L"timedate", true},
        {L"updatedate", false}, {L"tim", false},         {L"", false},           {L"title", false},        {L"creationDate.year", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isDateProperty(c.name), c.date) << testing::PrintToString(std::wstring(c.name));
}

// Unlike the date check this one respects case, so "Duration" fails where "duration" passes. A
// dotted part counts only behind a date property: "creationDate.year" is numeric, "album.year" is
// not.
TEST(PropertyKinds, NumericallyComparedProperties)
{
    struct Case {
        const wchar_t* name;
        bool numeric;
    };
    const Case cases[] = {
        {L"duration", true},          {L"bitrate", true},           {L"width", true},
        {L"height", true},            {L"channelNumber", true},     {L"creationDate.year", true},
        {L"lastModified.month", true}, {L"startTime.minute", true}, {L"importedDate.day", true},
        {L"creationDate", false},     {L"title", false},            {L"album.year", false},
        {L"Duration", false},         {L"", false},
    };
    // PrintToString puts quotes round the name, so a failure on the empty string still shows which
    // case it was.
    for (const Case& c : cases)
        EXPECT_EQ(isNumericCompareProperty(c.name), c.numeric) << testing::PrintToString(std::wstring(c.name));
}
