// Random identifiers: the alphabets of the three kinds, the empty results,
// and draws from many threads at once on the shared generator.

#include "kiv/foundation/RandomText.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

TEST(RandomText, KindsDrawFromTheirAlphabets)
{
    struct Case {
        int kind;
        const wchar_t* alphabet;
    };
    const Case cases[] = {
        {0, L"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"},
        {1, L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"},
        {2, L"0123456789"},
    };
    for (const Case& c : cases) {
        const std::wstring alphabet(c.alphabet);
        std::set<wchar_t> seen;
        for (int i = 0; i < 200; ++i) {
            // 200 texts of 7 characters make 1400 draws. Even with 62 characters to choose from,
            // an even draw misses one of them far less than once in a million runs, so a gap
            // points to the alphabet and not to chance.
            const CStdStr<wchar_t> text = randomString(7, c.kind);
            ASSERT_EQ(text.size(), 7u);
            for (wchar_t ch : text) {
                ASSERT_NE(alphabet.find(ch), std::wstring::npos) << c.kind;
                seen.insert(ch);
            }
        }
        EXPECT_EQ(seen.size(), alphabet.size()) << "kind " << c.kind << " misses characters";
    }
}

TEST(RandomText, EmptyForShortLengthsAndUnknownKinds)
{
    EXPECT_EQ(randomString(0, 0), L"");
    EXPECT_EQ(randomString(-3, 0), L"");
    EXPECT_EQ(randomString(7, 3), L"");
    EXPECT_EQ(randomString(7, -1), L"");
}

TEST(RandomText, FollowsTheGeneratorsOutput)
{
    std::mt19937 a(42), b(42);
    EXPECT_EQ(randomString(a, 16, 0), randomString(b, 16, 0));
    std::mt19937 c(42);
    // Reads the first output from a separate generator with the same seed, so that d is still at
    // its start when randomString draws from it.
    const uint32_t first = c();
    std::mt19937 d(42);
    const uint32_t m = first % 62;
    // The remainder runs through digits, capitals, then small letters: 5 gives '5', 10 gives 'A',
    // 36 gives 'a' and 61 gives 'z'.
    const wchar_t expected = static_cast<wchar_t>(m < 10 ? L'0' + m : (m < 36 ? L'A' + (m - 10) : L'a' + (m - 36)));
    EXPECT_EQ(randomString(d, 1, 0), std::wstring(1, expected));
}

TEST(RandomText, SharedGeneratorServesManyThreads)
{
    constexpr int kThreads = 8, kDraws = 2000;
    // Sized before the threads start, and each thread appends to its own inner vector, so the test
    // needs no lock and the generator is the state they share.
    std::vector<std::vector<std::wstring>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &drawn] {
            for (int i = 0; i < kDraws; ++i) drawn[t].push_back(randomString(7, 0));
        });
    for (auto& th : threads) th.join();
    // A set drops duplicates, so its size reaches 16000 only if all the draws differ.
    std::set<std::wstring> all;
    for (const auto& list : drawn)
        for (const auto& s : list) {
            ASSERT_EQ(s.size(), 7u);
            all.insert(s);
        }
    // 62^7 possibilities: a repeat among 16000 draws means a torn generator state.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kDraws));
}
