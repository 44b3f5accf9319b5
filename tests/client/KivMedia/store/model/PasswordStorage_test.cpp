#include "kiv/store/PasswordStorage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct DigestCase {
    const wchar_t* password;
    const wchar_t* digest;
};

// Published SHA-1 vectors, and texts outside ASCII hashed one UTF-16 unit at
// a time (U+1F600 as the six bytes of its two surrogates).
const DigestCase kDigests[] = {
    {L"abc", L"a9993e364706816aba3e25717850c26c9cd0d89d"},
    {L"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", L"84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {L"", L"da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {L"p@ss w\u00f6rd", L"8855ebcddcd6e92910e25e541e21bf847e956cc1"},
    {L"\U0001F600", L"b22cae712bf8217cfb84bf740a6f96faecff509f"},
    {L"a\U0001F600", L"c4e73dc29918238440325ea4a37a9b66f9bd14b5"},
};

TEST(PasswordStorageTest, DigestFormUnscramblesToTheHexDigest)
{
    for (const DigestCase& c : kDigests) {
        SCOPED_TRACE(testing::Message() << "digest " << std::wstring(c.digest).substr(0, 8).c_str());
        const std::wstring stored = hashAndScramblePassword(c.password);
        EXPECT_EQ(stored.size(), 89u);
        EXPECT_EQ(stored.find(c.digest), std::wstring::npos);
        EXPECT_EQ(unscramblePassword(stored), c.digest);
    }
}

TEST(PasswordStorageTest, BytesAreEncodedUnitByUnit)
{
    EXPECT_EQ(passwordBytes(L"w\u00f6"), "w\xc3\xb6");
    EXPECT_EQ(passwordBytes(L"\u20ac"), "\xe2\x82\xac");
    EXPECT_EQ(passwordBytes(L"\U0001F600"), "\xed\xa0\xbd\xed\xb8\x80");
}

TEST(PasswordStorageTest, ScramblingVariesAndRoundTrips)
{
    const std::wstring digest = L"8855ebcddcd6e92910e25e541e21bf847e956cc1";
    bool differed = false;
    for (int i = 0; i < 20 && !differed; ++i) {
        const std::wstring a = scramblePassword(digest);
        const std::wstring b = scramblePassword(digest);
        EXPECT_EQ(unscramblePassword(a), digest);
        EXPECT_EQ(unscramblePassword(b), digest);
        differed = a != b;
    }
    EXPECT_TRUE(differed);

    // 1 + 2n + ceil(n/5) characters for n bytes; texts of any length and
    // outside ASCII come back unchanged.
    for (std::size_t n : {1u, 4u, 5u, 6u, 10u, 11u, 3722u, 3723u, 20000u}) {
        const std::wstring text(n, L'x');
        const std::wstring stored = scramblePassword(text);
        EXPECT_EQ(stored.size(), 1 + 2 * n + (n + 4) / 5) << n;
        EXPECT_EQ(unscramblePassword(stored), text) << n;
    }
    const std::wstring foreign = L"p\u00e4ss \U0001F600 \u20ac";
    EXPECT_EQ(unscramblePassword(scramblePassword(foreign)), foreign);
}

TEST(PasswordStorageTest, EmptyForeignAndDamagedTextsGiveEmpty)
{
    EXPECT_EQ(scramblePassword(L""), L"");
    EXPECT_EQ(unscramblePassword(L""), L"");
    const std::wstring stored = hashAndScramblePassword(L"secret");
    // A first character that no start character is.
    for (const wchar_t* first : {L"a", L"0", L"#", L"\u00e9", L"\U0001F600"})
        EXPECT_EQ(unscramblePassword(first + stored.substr(1)), L"") << static_cast<int>(first[0]);
    // Every truncation is refused or read without a crash, never the digest.
    for (std::size_t cut = 1; cut < stored.size(); ++cut)
        EXPECT_NE(unscramblePassword(stored.substr(0, cut)).size(), 40u) << cut;
    EXPECT_EQ(unscramblePassword(stored.substr(0, 2)), L"");
    std::wstring bad = stored;
    bad[5] = L'\u00e9';
    EXPECT_EQ(unscramblePassword(bad), L"");
}

} // namespace
