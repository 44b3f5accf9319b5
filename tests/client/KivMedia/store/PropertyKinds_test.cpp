// Which properties the search treats as dates and which it compares as numbers.

#include "kiv/store/PropertyKinds.h"

#include <gtest/gtest.h>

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
    for (const Case& c : cases)
        EXPECT_EQ(isNumericCompareProperty(c.name), c.numeric) << testing::PrintToString(std::wstring(c.name));
}

TEST(PropertyKinds, ClassifiesNamesForTheSqlBuilders)
{
    struct Case {
        const wchar_t* name;
        int levelIn;
        const wchar_t* nameOut;
        const wchar_t* subOut;
        int levelOut;
    };
    // The three fixed kinds end the classification and leave the sub-property alone.
    const Case cases[] = {
        {L"creationDate.year", 0, L"creationDate", L"year", 4},
        {L"album.sub.more", 0, L"album", L"sub.more", 4},
        {L"creationDate.year", 6, L"creationDate", L"year", 6},
        {L"shareEmails", 0, L"shareEmails", L"old", 3},
        {L"shareDates", 5, L"shareDates", L"old", 3},
        {L"kivMediumId", 0, L"kivMediumId", L"old", 1},
        {L"playlist", 4, L"playlist", L"old", 2},
        {L"Playlist", 0, L"Playlist", L"", 0},
        {L".year", 2, L".year", L"", 2},
        {L"virtualPath", 0, L"virtualPath", L"", 5},
        {L"path", 0, L"path", L"", 5},
        {L"mediaType", 0, L"mediaType", L"", 5},
        {L"playtime", 0, L"playtime", L"", 5},
        {L"lastModified", 6, L"lastModified", L"", 6},
        {L"artist", 0, L"artist", L"", 0},
        {L"", 3, L"", L"old", 3},
    };
    for (const Case& c : cases) {
        std::wstring name = c.name, sub = L"old";
        int level = c.levelIn;
        classifyProperty(name, sub, level);
        EXPECT_EQ(name, c.nameOut) << testing::PrintToString(std::wstring(c.name));
        EXPECT_EQ(sub, c.subOut) << testing::PrintToString(std::wstring(c.name));
        EXPECT_EQ(level, c.levelOut) << testing::PrintToString(std::wstring(c.name));
    }
}

TEST(PropertyKinds, ShareFieldsNumbersAndHierarchies)
{
    EXPECT_EQ(getShareColumn(L"shareDates"), L"ShareDate");
    EXPECT_EQ(getShareQualifiedColumn(L"shareEmails"), L"su.ContactEmail");
    EXPECT_EQ(getShareQualifiedColumn(L"shareLastAccessTimes"), L"sm.LastAccessTime");
    EXPECT_EQ(getShareColumn(L"shareAccessCounts"), L"AccessCount");
    EXPECT_EQ(getShareQualifiedColumn(L"sharePersonKeys"), L"su.PersonPublicKey");
    EXPECT_EQ(getShareColumn(L"ShareDates"), L"");
    EXPECT_TRUE(isShareProperty(L"sharePersonKeys"));
    EXPECT_FALSE(isShareProperty(L"shareemails"));
    EXPECT_TRUE(isKivMediumIdProperty(L"kivMediumId"));
    EXPECT_FALSE(isKivMediumIdProperty(L"kivmediumid"));
    EXPECT_TRUE(isPlaylistProperty(L"playlist"));
    for (const wchar_t* name : {L"playlist", L"year", L"rating", L"shareAccessCounts", L"shareLastAccessTimes", L"tvCount"})
        EXPECT_TRUE(isNumericProperty(name)) << name;
    for (const wchar_t* name : {L"", L"title", L"Year", L"shareDates"}) EXPECT_FALSE(isNumericProperty(name)) << name;
    for (const wchar_t* name : {L"virtualPath", L"path", L"mediaType", L"shareDates", L"endTime", L"birthdate"})
        EXPECT_TRUE(isHierarchicalProperty(name)) << name;
    for (const wchar_t* name : {L"title", L"MediaType", L"timeline"}) EXPECT_FALSE(isHierarchicalProperty(name)) << name;
}

TEST(PropertyKinds, ShareUserCondition)
{
    EXPECT_EQ(buildShareUserCondition({}, L"su."), L"");
    EXPECT_EQ(buildShareUserCondition({7}, L""), L" ShareUserID=7 ");
    EXPECT_EQ(buildShareUserCondition({7, -2, 9000000000LL}, L"su."),
              L" su.ShareUserID=7 OR  su.ShareUserID=-2 OR  su.ShareUserID=9000000000 ");
}
