/*
 * Converts between text and numbers by the rules of the "C" locale, so a decimal comma in the
 * user's locale can't change a result. Integers are parsed by hand and clamp at the ends of their
 * range, while reals use the C library under one shared locale object.
 */
#include "kiv/streamerclient/CLocaleNumbers.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace kiv::streamerclient {

namespace {

locale_t classicLocale()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return c;
}

bool isCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

// Reading stops at the first character that is no digit: "12abc" gives 12, "abc" and null give 0.
// clamped is only ever set to true, so the caller must clear it first.
int64_t CLocaleNumbers::toInt64(const char* text, bool* clamped)
{
    if (!text)
        return 0;
    while (isCSpace(*text))
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    // Accumulated as a negative number, which holds the lowest value too.
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    int64_t value = 0;
    bool over = false;
    for (; *text >= '0' && *text <= '9'; ++text) {
        const int digit = *text - '0';
        // Tested before the multiplication, because signed overflow is undefined. Digits after an
        // overflow are still consumed.
        if (value < (kMin + digit) / 10) {
            over = true;
            value = kMin;
            continue;
        }
        value = value * 10 - digit;
    }
    if (!negative) {
        // The lowest value has no positive counterpart: 9223372036854775808 becomes
        // 9223372036854775807 and counts as clamped.
        if (value == kMin) {
            over = true;
            value = -std::numeric_limits<int64_t>::max();
        }
        value = -value;
    }
    if (over && clamped)
        *clamped = true;
    return value;
}

int32_t CLocaleNumbers::toInt(const char* text, bool* clamped)
{
    bool over = false;
    const int64_t value = toInt64(text, &over);
    int32_t result = static_cast<int32_t>(value);
    if (value > std::numeric_limits<int32_t>::max()) {
        result = std::numeric_limits<int32_t>::max();
        over = true;
    } else if (value < std::numeric_limits<int32_t>::min()) {
        result = std::numeric_limits<int32_t>::min();
        over = true;
    }
    if (over && clamped)
        *clamped = true;
    return result;
}

double CLocaleNumbers::toReal(const char* text)
{
    if (!text)
        return 0.0;
    return strtod_l(text, nullptr, classicLocale());
}

std::string CLocaleNumbers::fixed(double value)
{
    // Affects the calling thread alone and must be undone before returning.
    const locale_t previous = uselocale(classicLocale());
    char small[64];
    const int n = std::snprintf(small, sizeof small, "%f", value);
    std::string out;
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof small) {
        out.assign(small, static_cast<std::size_t>(n));
    } else if (n >= 0) {
        // 1e300 takes 308 characters, so it is printed again with room for the terminator, which
        // is then cut off.
        out.resize(static_cast<std::size_t>(n) + 1);
        std::snprintf(&out[0], out.size(), "%f", value);
        out.resize(static_cast<std::size_t>(n));
    }
    uselocale(previous);
    return out;
}

int32_t CLocaleNumbers::truncToInt(double value)
{
    // Casting NaN or an out-of-range double to int32_t is undefined, hence these tests.
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

} // namespace kiv::streamerclient
