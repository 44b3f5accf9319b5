#include "kiv/launcher/Version.h"

#include "kiv/foundation/CRegistry.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <stdexcept>
#include <string>

namespace {

std::string text(const Version& v) { return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build); }

TEST(Version, ParsesLeadingDigitsOfUpToThreePieces)
{
    struct Case {
        const wchar_t* text;
        Version expected;
    } const cases[] = {
        {L"", {0, 0, 0}},
        {L"2.57", {2, 57, 0}},
        {L"3.1.4.1", {3, 1, 4}},
        {L"x.y", {0, 0, 0}},
        {L"1.00.0600", {1, 0, 600}},
        {L"2b.7rc.9 ", {2, 7, 9}},
        {L"2..5", {2, 0, 5}},
        {L" 4.-1.+2", {0, 0, 0}},
        // Above the 16-bit range: held at the largest number, never wrapped.
        {L"32767.32768.99999999999999999999", {32767, 32767, 32767}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text(Version::parse(c.text)), text(c.expected)) << std::string(c.text, c.text + std::wcslen(c.text));
}

TEST(Version, ComparesMajorThenMinorThenBuild)
{
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        int compared;
    } const cases[] = {
        {L"2.57.10", L"2.57.9", 1}, {L"2.57", L"2.57.0", 0}, {L"2.57.9", L"2.57.10", -1},
        {L"3.0.0", L"2.99.99", 1},  {L"1.0.600", L"1.1", -1}, {L"99999", L"32767", 0},
    };
    for (const Case& c : cases) {
        const Version a = Version::parse(c.a);
        const Version b = Version::parse(c.b);
        EXPECT_EQ(compareVersions(c.a, c.b), c.compared) << text(a) << " vs " << text(b);
        EXPECT_EQ(compareVersions(a, b), c.compared);
        EXPECT_EQ(isVersionEqual(a, b), c.compared == 0);
        EXPECT_EQ(isVersionGreater(a, b), c.compared == 1);
        EXPECT_EQ(isVersionAtLeast(a, b), c.compared >= 0);
    }
}

TEST(Version, FormatsThreeNumbers)
{
    EXPECT_EQ(Version::parse(L"2.57").format(), L"2.57.0");
    EXPECT_EQ((Version{-1, 32767, 7}).format(), L"-1.32767.7");
}

// A fresh store holds no version: the build's own stands in, as it does for
// a value of the wrong kind; a stored text wins.
TEST(Version, InstalledVersionComesFromTheProductKeyOrTheBuild)
{
    TempRoot root;
    const auto registry = CRegistry::getInstance();
    EXPECT_EQ(Version::installed().format(), L"1.0.600");
    ASSERT_TRUE(registry->setDWORD(L"Software\\Dorvane\\Kiv", L"Version", 2));
    EXPECT_EQ(Version::installed().format(), L"1.0.600");
    ASSERT_TRUE(registry->setString(L"Software\\Dorvane\\Kiv", L"Version", L""));
    EXPECT_EQ(Version::installed().format(), L"1.0.600");
    ASSERT_TRUE(registry->setString(L"Software\\Dorvane\\Kiv", L"Version", L"2.05.0100"));
    EXPECT_EQ(Version::installed().format(), L"2.5.100");
}

} // namespace
