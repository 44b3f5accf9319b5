#pragma once
// Numbers in setting texts, read and written as the classic "C" locale
// does whatever locale the process runs in (Qt sets the user's), so a
// decimal comma there changes nothing.

#include <cstdint>
#include <string>

namespace kiv::streamerclient {

class CLocaleNumbers {
public:
    /// atoi: leading white space, a sign, decimal digits up to the first other
    /// character, 0 when there are none; saturated to 32 bits (then *clamped
    /// is set when given).
    static int32_t toInt(const char* text, bool* clamped = nullptr);
    /// The same saturated to 64 bits.
    static int64_t toInt64(const char* text, bool* clamped = nullptr);
    /// atof: the longest leading real number, 0.0 when there is none.
    static double toReal(const char* text);
    /// printf's "%f": six decimals, a point.
    static std::string fixed(double value);
    /// A double truncated to 32 bits, saturated; 0 for NaN.
    static int32_t truncToInt(double value);
};

} // namespace kiv::streamerclient
