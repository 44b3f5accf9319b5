#include "kiv/foundation/StringCompareNoCase.h"

namespace {

// The classic locale lowers A-Z only; the process locale plays no part.
wchar_t foldAscii(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

} // namespace

int compareNoCaseW(const wchar_t* a, const wchar_t* b)
{
    wchar_t x = 0;
    wchar_t y = 0;
    do {
        x = foldAscii(*a++);
        y = foldAscii(*b++);
    } while (x == y && x != 0);
    return static_cast<int>(x) - static_cast<int>(y);
}
