// The helpers that the embedded web server and the UPnP device read with:
// the bounded registry string, the C-string decoder and the file times.
#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/Utf8.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <utime.h>

TEST(ReadRegistryString, ReadsUpTo2048BytesAndOtherwiseLeavesTheText)
{
    TempRoot root;
    const std::wstring key = L"SOFTWARE\\Dorvane\\Kiv\\DMS";
    ASSERT_TRUE(CRegistry::getInstance()->setString(key, L"UDN", L"0123"));
    ASSERT_TRUE(CRegistry::getInstance()->setString(key, L"Long", std::wstring(1100, L'x')));
    struct Case {
        const wchar_t* key;
        const wchar_t* name;
        bool read;
        std::wstring value;
    } cases[] = {
        {key.c_str(), L"UDN", true, L"0123"},
        {key.c_str(), L"Missing", false, L"preset"},
        {L"SOFTWARE\\Dorvane\\Kiv\\Nowhere", L"UDN", false, L"preset"},
        {key.c_str(), L"Long", false, L"preset"}, // 2202 bytes as UTF-16
    };
    for (const Case& c : cases) {
        std::wstring value = L"preset";
        EXPECT_EQ(readRegistryString(c.key, c.name, value), c.read) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    }
}

TEST(AssignWideFromUtf8CString, DecodesUpToTheZeroAndTakesNullAsEmpty)
{
    std::wstring out = L"old";
    assignWideFromUtf8CString(out, "caf\xc3\xa9\0ignored");
    EXPECT_EQ(out, L"caf\u00e9");
    assignWideFromUtf8CString(out, nullptr);
    EXPECT_EQ(out, L"");
    assignWideFromUtf8CString(out, "\xff");
    EXPECT_EQ(out, L"\ufffd");
}

TEST(CFileToolsModificationTime, IsTheLastWriteTimeOrNowWhenUnreadable)
{
    TempRoot root;
    const std::string path = root.path() + "/icon.png";
    std::ofstream(path) << "x";
    utimbuf times{1000000000, 1234567890};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
    CFileTools file(utf8ToWide(path));
    EXPECT_EQ(file.getModificationTime(), 1234567890);
    EXPECT_FALSE(file.isFolder());
    EXPECT_TRUE(CFileTools(utf8ToWide(root.path())).isFolder());
    const int64_t before = static_cast<int64_t>(::time(nullptr));
    EXPECT_GE(CFileTools(utf8ToWide(root.path() + "/missing")).getModificationTime(), before);
}
