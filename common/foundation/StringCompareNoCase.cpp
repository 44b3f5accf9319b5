#include "kiv/foundation/StringCompareNoCase.h"

namespace {

// The classic "C" locale's tolower, without its undefined behaviour for
// negative char values.
signed char foldAscii(char c)
{
    const signed char s = static_cast<signed char>(c);
    return (s >= 'A' && s <= 'Z') ? static_cast<signed char>(s - 'A' + 'a') : s;
}

} // namespace

int stringCompareNoCase(const char* a, const char* b)
{
    signed char x = 0;
    signed char y = 0;
    do {
        x = foldAscii(*a++);
        y = foldAscii(*b++);
    } while (x == y && x != 0);
    return static_cast<int>(x) - static_cast<int>(y);
}
