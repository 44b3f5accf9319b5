// Folder identifiers: the plain replacement for ordinary paths, exact round
// trips and distinct identifiers for every Linux name, and refusal of
// identifiers that do not come from a listing.

#include "kiv/foundation/FolderId.h"

#include "kiv/platform/Text.h"

#include <gtest/gtest.h>

#include <set>

TEST(FolderId, ReplacesSeparatorsBlanksDotsAndPlusSigns)
{
    EXPECT_EQ(pathToMediumId(L"/home/me/My Music/a.b+c.mp3"), L"F*|home|me|My*Music|a>b<c>mp3");
    EXPECT_EQ(pathToMediumId(L""), L"F*");
    CStdStr<wchar_t> path;
    ASSERT_TRUE(mediumIdToPath(L"F*|home|me|My*Music|a>b<c>mp3", path));
    EXPECT_EQ(path, L"/home/me/My Music/a.b+c.mp3");
}

TEST(FolderId, EveryNameRoundTripsAndStaysDistinct)
{
    // Names that hold the replacement characters, the escape itself, or bytes
    // that are not UTF-8 (through the file-name codec).
    const std::wstring nonUtf8 = kiv::platform::fileNameToWide(std::string("/m/\xff\xfe name.mp3"));
    const std::wstring paths[] = {
        L"/m/a b", L"/m/a*b", L"/m/a.b", L"/m/a>b", L"/m/a+b", L"/m/a<b", L"/m/a|b", L"/m/a/b",
        L"/m/a%b", L"/m/a%7Cb", L"/m/a%2A", L"/m/\u00e9t\u00e9 \u266b.flac", L"/", L"", L"relative",
        L"/m/.hidden", L"/m/...", L"/m/a..b", nonUtf8,
    };
    std::set<std::wstring> ids;
    for (const std::wstring& p : paths) {
        const CStdStr<wchar_t> id = pathToMediumId(p);
        EXPECT_EQ(id.find_first_of(L"/ .+"), std::wstring::npos) << testing::PrintToString(std::wstring(id));
        CStdStr<wchar_t> back;
        ASSERT_TRUE(mediumIdToPath(id, back)) << testing::PrintToString(std::wstring(id));
        EXPECT_EQ(back, p);
        EXPECT_TRUE(ids.insert(id).second) << "two paths share " << testing::PrintToString(std::wstring(id));
    }
    // The non-UTF-8 bytes travel as plain escapes, so the identifier survives UTF-8 transport.
    const CStdStr<wchar_t> id = pathToMediumId(nonUtf8);
    EXPECT_EQ(kiv::platform::utf8ToWide(kiv::platform::wideToUtf8(id)), id);
    EXPECT_NE(id.find(L"%FF%FE"), std::wstring::npos);
}

TEST(FolderId, RefusesIdentifiersThatNoListingMakes)
{
    const wchar_t* refused[] = {
        L"", L"F", L"G*|etc", L"f*|etc", L"|etc|passwd",  // no "F*"
        L"F*|m|..|..|etc", L"F*>>", L"F*|m|>>",             // a ".." component
        L"F*|m|a%", L"F*|m|a%7", L"F*|m|a%7c", L"F*|m|a%GG", // broken escapes
        L"F*|m|a%41",                                        // an escape never written ('A')
        L"F*|m|a%00",                                        // NUL
    };
    for (const wchar_t* id : refused) {
        CStdStr<wchar_t> path(L"untouched");
        EXPECT_FALSE(mediumIdToPath(id, path)) << testing::PrintToString(std::wstring(id));
        EXPECT_EQ(path, L"untouched");
    }
    const std::wstring withNul(L"F*|m|a\0b", 8);
    CStdStr<wchar_t> path;
    EXPECT_FALSE(mediumIdToPath(withNul, path));
    // A name that merely holds two dots is kept.
    ASSERT_TRUE(mediumIdToPath(L"F*|m|a>>b", path));
    EXPECT_EQ(path, L"/m/a..b");
}
