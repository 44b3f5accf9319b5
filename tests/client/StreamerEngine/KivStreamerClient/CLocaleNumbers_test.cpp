// Setting numbers as atoi and atof read them, saturated instead of
// overflowing, and "%f" with a point.

#include "kiv/streamerclient/CLocaleNumbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using kiv::streamerclient::CLocaleNumbers;

TEST(CLocaleNumbers, IntegersRealsAndFixedText)
{
    struct IntCase {
        const char* text;
        int32_t value;
        bool clamped;
    };
    // The flag marks a changed value, not an extreme one: 2147483648 is one too many and is
    // clamped, while -2147483648 fits exactly. It is written as -2147483647 - 1 because 2147483648
    // alone does not fit an int.
    const IntCase ints[] = {
        {"42", 42, false},          {"  \t-12abc", -12, false}, {"+7", 7, false},       {"abc", 0, false},
        {"", 0, false},             {"- 5", 0, false},          {"29.97", 29, false},   {"2147483647", 2147483647, false},
        {"2147483648", 2147483647, true}, {"4294967295", 2147483647, true}, {"-2147483648", -2147483647 - 1, false},
        {"-99999999999999999999999", -2147483647 - 1, true},
    };
    for (const IntCase& c : ints) {
        bool clamped = false;
        EXPECT_EQ(CLocaleNumbers::toInt(c.text, &clamped), c.value) << c.text;
        EXPECT_EQ(clamped, c.clamped) << c.text;
    }
    EXPECT_EQ(CLocaleNumbers::toInt(nullptr), 0);
    EXPECT_EQ(CLocaleNumbers::toInt64("5000000000"), 5000000000LL);
    EXPECT_EQ(CLocaleNumbers::toInt64("99999999999999999999"), std::numeric_limits<int64_t>::max());

    EXPECT_DOUBLE_EQ(CLocaleNumbers::toReal("29.97fps"), 29.97);
    // The comma ends the number, as the letters do in "29.97fps", so the result is 12 and not
    // 12.5.
    EXPECT_DOUBLE_EQ(CLocaleNumbers::toReal("12,5"), 12.0);
    EXPECT_DOUBLE_EQ(CLocaleNumbers::toReal(" 1e3"), 1000.0);
    EXPECT_DOUBLE_EQ(CLocaleNumbers::toReal("x1"), 0.0);
    EXPECT_TRUE(std::isnan(CLocaleNumbers::toReal("nan")));

    EXPECT_EQ(CLocaleNumbers::fixed(1000.0), "1000.000000");
    EXPECT_EQ(CLocaleNumbers::fixed(0.5), "0.500000");
    // The text is 28 characters long, 21 digits and seven more for the fraction, so a buffer sized
    // for ordinary settings would not hold it.
    EXPECT_EQ(CLocaleNumbers::fixed(1e20), "100000000000000000000.000000");

    // Converting NaN or an out-of-range double to an integer is undefined in C++, so these values
    // need an answer before any cast.
    EXPECT_EQ(CLocaleNumbers::truncToInt(std::nan("")), 0);
    EXPECT_EQ(CLocaleNumbers::truncToInt(1e300), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(CLocaleNumbers::truncToInt(-1e300), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(CLocaleNumbers::truncToInt(-2.9), -2);
}
