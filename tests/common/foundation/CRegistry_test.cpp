/*
 * Checks that registry values written through CRegistryImpl, the free functions or the platform
 * store can be read back, and that unsuitable ones are refused. The tests that store values first
 * set up a TempRoot, which outlives the registry object because locals are destroyed in reverse
 * order. Failed reads must leave the out argument as it was, so callers can preset a default and
 * ignore the result.
 */
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/CRegistryImpl.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {
const std::wstring kKey = L"Software\\Dorvane\\Kiv";
}

TEST(CRegistry, MissingKeysAndValuesLeaveTheOutArgument)
{
    TempRoot root;
    CRegistryImpl reg;
    DWORD d = 77;
    std::wstring s = L"same";
    EXPECT_FALSE(reg.getDWORD(L"Software\\Nothing", L"x", d));
    // Creates the key, so the reads below fail for lack of the value rather than of the whole key.
    ASSERT_TRUE(reg.setDWORD(kKey, L"Other", 1));
    EXPECT_FALSE(reg.getDWORD(kKey, L"Missing", d));
    EXPECT_FALSE(reg.getString(kKey, L"Missing", s));
    EXPECT_EQ(d, 77u);
    EXPECT_EQ(s, L"same");
}

TEST(CRegistry, ValuesRoundTripUnderNewKeys)
{
    TempRoot root;
    CRegistryImpl reg;
    // None of the deeper levels exist yet; setString has to create them on the way.
    const std::wstring deep = L"Software\\Dorvane\\Kiv\\A\\B\\C";
    ASSERT_TRUE(reg.setString(deep, L"Name", L"caf\u00e9 \U0001F600"));
    std::wstring s;
    ASSERT_TRUE(reg.getString(deep, L"Name", s));
    EXPECT_EQ(s, L"caf\u00e9 \U0001F600");
    ASSERT_TRUE(reg.setDWORD(kKey, L"LogLevel", 4));
    DWORD d = 0;
    // Written by the method and read by the free function under another spelling: both see the
    // same data, and value names ignore case.
    ASSERT_TRUE(readRegistryDWORD(kKey, L"loglevel", d));
    EXPECT_EQ(d, 4u);
    // The free writer creates a missing key and replaces an existing value.
    ASSERT_TRUE(writeRegistryDWORD(deep + L"\\D", L"Flag", 1));
    ASSERT_TRUE(writeRegistryDWORD(deep + L"\\D", L"Flag", 0));
    // Preset to 7 so that the expected 0 must come from the store.
    d = 7;
    ASSERT_TRUE(reg.getDWORD(deep + L"\\D", L"Flag", d));
    EXPECT_EQ(d, 0u);
}

TEST(CRegistry, AValueOfTheWrongTypeReadsAsAbsent)
{
    TempRoot root;
    CRegistryImpl reg;
    kiv::platform::Registry store;
    // As a user's typo leaves them: a text for a number, a number for a text, an empty number.
    ASSERT_TRUE(reg.setString(kKey, L"LogLevel", L"4"));
    ASSERT_TRUE(reg.setDWORD(kKey, L"Version", 600));
    // Written directly to the platform store because setDWORD takes a number and so can't produce
    // a DWORD value without data.
    ASSERT_TRUE(store.setValue("Software\\Dorvane\\Kiv", "Empty", kiv::platform::kRegDword, std::string()));
    DWORD d = 77;
    std::wstring s = L"same";
    EXPECT_FALSE(reg.getDWORD(kKey, L"LogLevel", d));
    EXPECT_FALSE(reg.getString(kKey, L"Version", s));
    EXPECT_FALSE(reg.getDWORD(kKey, L"Empty", d));
    EXPECT_EQ(d, 77u);
    EXPECT_EQ(s, L"same");
    // The right types still read.
    ASSERT_TRUE(reg.getDWORD(kKey, L"Version", d));
    EXPECT_EQ(d, 600u);
    ASSERT_TRUE(reg.getString(kKey, L"LogLevel", s));
    EXPECT_EQ(s, L"4");
}

TEST(CRegistry, StringLengthLimit)
{
    TempRoot root;
    CRegistryImpl reg;
    struct Case { std::size_t length; bool readable; };
    // The limit applies to reading only: 1024 characters are stored without complaint, but
    // getString then returns false and leaves the old text alone.
    const Case cases[] = {{1023, true}, {1024, false}, {1500, false}};
    for (const Case& c : cases) {
        const std::wstring text(c.length, L'k');
        ASSERT_TRUE(reg.setString(kKey, L"Long", text));
        std::wstring got = L"before";
        EXPECT_EQ(reg.getString(kKey, L"Long", got), c.readable) << c.length;
        EXPECT_EQ(got, c.readable ? text : L"before");
    }
}

TEST(CRegistry, BinaryValuesAndTheirRefusals)
{
    TempRoot root;
    CRegistryImpl reg;
    const unsigned char bytes[] = {0, 1, 2, 0xFF};
    const unsigned char* data = bytes;
    DWORD count = 0;
    EXPECT_FALSE(reg.setBinary(L"Software\\Empty", L"b", data, count));
    const unsigned char* none = nullptr;
    count = 4;
    EXPECT_FALSE(reg.setBinary(L"Software\\Empty", L"b", none, count));
    // Both refusals, zero count and null data, must come before anything is written, so not even
    // the empty key may appear.
    EXPECT_FALSE(kiv::platform::Registry().keyExists("Software\\Empty"));

    ASSERT_TRUE(reg.setBinary(kKey, L"Blob", data, count));
    unsigned char* out = nullptr;
    DWORD outCount = 0;
    ASSERT_TRUE(reg.getBinary(kKey, L"Blob", out, outCount));
    ASSERT_EQ(outCount, 4u);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 4), std::vector<unsigned char>(bytes, bytes + 4));
    // getBinary hands over an array that the caller must release with delete[].
    delete[] out;
}

TEST(CRegistry, GetValuesListsStringsAndSignedDwords)
{
    TempRoot root;
    CRegistryImpl reg;
    ASSERT_TRUE(reg.setDWORD(kKey, L"AllSet", 0xFFFFFFFF));
    ASSERT_TRUE(reg.setString(kKey, L"Text", L"hello"));
    const unsigned char b[] = {1};
    const unsigned char* data = b;
    DWORD one = 1;
    ASSERT_TRUE(reg.setBinary(kKey, L"Blob", data, one));
    std::map<std::wstring, std::wstring> values{{L"Kept", L"k"}, {L"Text", L"old"}};
    reg.getValues(kKey, values);
    // The listing is merged into the map: "Text" is replaced and "Kept" stays. 0xFFFFFFFF appears
    // as "-1" because numbers are shown signed, and the binary value is left out.
    const std::map<std::wstring, std::wstring> want{{L"AllSet", L"-1"}, {L"Kept", L"k"}, {L"Text", L"hello"}};
    EXPECT_EQ(values, want);
    reg.getValues(L"Software\\Missing", values);
    EXPECT_EQ(values, want);
}

TEST(CRegistry, OneInstancePerModule)
{
    // The vector has its full size before the threads start, so each one writes only its own
    // element and needs no lock. The elements are compared after all threads have been joined.
    std::vector<std::shared_ptr<CRegistry>> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = CRegistry::getInstance(); });
    for (auto& t : threads)
        t.join();
    for (const auto& p : seen)
        EXPECT_EQ(p.get(), seen[0].get());
}
