/*
 * Checks the launcher's random source against independent references: std::mt19937 for the numbers
 * and a Python script for the texts. Both sides get the same seed and are drawn from in step, so a
 * method that consumes one output too many or too few shifts all later values and fails. The
 * comparisons are exact, also for the reals.
 */
#include "kiv/launcher/MTRandom.h"

#include "kiv/platform/Text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

TEST(MTRandom, TheDefaultSeedGivesTheStandardsTenThousandthOutput)
{
    MTRandom unseeded;
    MTRandom seeded(5489);
    for (int i = 1; i < 10000; ++i)
        ASSERT_EQ(unseeded.mtRandomInt32(), seeded.mtRandomInt32()) << i;
    // The loop has drawn 9999 values, so this is the 10000th, whose value the C++ standard fixes
    // for a default-constructed mt19937.
    EXPECT_EQ(unseeded.mtRandomInt32(), 4123659995u);
}

TEST(MTRandom, IntegersAndRealsAreTheirFormsOfTheOutputs)
{
    struct Case {
        const char* label;
        // A double holds every 32-bit integer exactly, so the integer case can share this
        // signature without rounding.
        std::function<double(MTRandom&)> draw;
        std::function<double(std::mt19937&)> expected;
        double low, high;
        bool lowIncluded, highIncluded;
    } const cases[] = {
        {"31-bit", [](MTRandom& r) { return r.mtRandomInt31(); }, [](std::mt19937& g) { return static_cast<double>(g() >> 1); },
         0, 2147483647.0, true, true},
        {"[0, 1]", [](MTRandom& r) { return r.mtRandomReal(); }, [](std::mt19937& g) { return g() / 4294967295.0; }, 0, 1, true, true},
        {"[0, 1)", [](MTRandom& r) { return r.mtRandomRealHalfOpen(); }, [](std::mt19937& g) { return g() / 4294967296.0; },
         0, 1, true, false},
        {"(0, 1)", [](MTRandom& r) { return r.mtRandomRealOpen(); },
         [](std::mt19937& g) { return (g() + 0.5) / 4294967296.0; }, 0, 1, false, false},
        {"53-bit", [](MTRandom& r) { return r.mtRandomRes53(); },
         [](std::mt19937& g) {
             // Two statements fix which output becomes a and which b; inside one expression the
             // order of the two calls would be unspecified. The upper 27 bits of the first and the
             // upper 26 of the second make a 53-bit number: a * 2^26 + b, divided by 2^53.
             const double a = g() >> 5;
             const double b = g() >> 6;
             return (a * 67108864.0 + b) / 9007199254740992.0;
         },
         0, 1, true, false},
    };
    for (const Case& c : cases) {
        // A fresh pair for each case keeps the cases independent, since the 53-bit form takes two
        // outputs per value and the others one.
        MTRandom source(20261215);
        std::mt19937 reference(20261215);
        for (int i = 0; i < 2000; ++i) {
            const double value = c.draw(source);
            ASSERT_EQ(value, c.expected(reference)) << c.label << " draw " << i;
            ASSERT_TRUE(c.lowIncluded ? value >= c.low : value > c.low) << c.label << " " << value;
            ASSERT_TRUE(c.highIncluded ? value <= c.high : value < c.high) << c.label << " " << value;
        }
    }
}

TEST(MTRandom, TextKindsFollowAReferenceOfTheirAlphabets)
{
    const uint32_t seed = 4711;
    const int lengths[] = {1, 37, 200};
    std::mt19937 recorder(seed);
    const std::string outputs = (std::filesystem::temp_directory_path() / ("mtrandom-" + std::to_string(::getpid()) + ".txt")).string();
    {
        // The inner block closes the file, so that everything is written out before the script
        // reads it.
        std::ofstream out(outputs);
        // One output per character for three kinds at each length: 3 * (1 + 37 + 200) = 714 lines.
        for (int length : lengths)
            for (int i = 0; i < 3 * length; ++i)
                out << recorder() << '\n';
    }
    std::string command = "python3 " KIV_RANDOM_TEXT_REFERENCE;
    for (int length : lengths)
        command += " " + std::to_string(length);
    command += " < " + outputs;
    std::string reference;
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        reference += buffer;
    // A script that fails or cannot be run shows here as a non-zero status.
    EXPECT_EQ(::pclose(pipe), 0);
    std::filesystem::remove(outputs);

    MTRandom source(seed);
    std::string ours;
    // One generator runs through all nine texts, so the order, lengths outside and kinds inside,
    // has to be the script's own.
    for (int length : lengths)
        for (int kind = 0; kind < 3; ++kind)
            ours += kiv::platform::wideToUtf8(source.mtRandomString(length, kind)) + "\n";
    EXPECT_EQ(ours, reference);
}

TEST(MTRandom, OtherKindsAndEmptyLengthsGiveEmptyText)
{
    MTRandom source;
    EXPECT_EQ(source.mtRandomString(8, 3), L"");
    EXPECT_EQ(source.mtRandomString(8, -1), L"");
    EXPECT_EQ(source.mtRandomString(0, 0), L"");
    EXPECT_EQ(source.mtRandomString(-4, 2), L"");
    // Kind 2 does give text for a positive length, so the empty result above comes from the length
    // -4.
    EXPECT_EQ(source.mtRandomString(5, 2).size(), 5u);
}

} // namespace
