/*
 * Converts between seconds and the stored text without a time zone, so that both directions agree;
 * 0 is "1970/01/01 00:00:00".
 */
#include "kiv/stats/StatTimeText.h"

#include <cstdio>
#include <ctime>
#include <cwchar>

std::wstring statTimeText(int64_t seconds)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm f{};
    if (!gmtime_r(&t, &f))
        return L"";
    wchar_t text[64];
    std::swprintf(text, 64, L"%04d/%02d/%02d %02d:%02d:%02d", f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_hour,
                  f.tm_min, f.tm_sec);
    return text;
}

std::optional<int64_t> statTimeFromText(const std::wstring& text)
{
    std::tm f{};
    if (std::swscanf(text.c_str(), L"%4d/%2d/%2d %2d:%2d:%2d", &f.tm_year, &f.tm_mon, &f.tm_mday, &f.tm_hour,
                     &f.tm_min, &f.tm_sec) != 6)
        return std::nullopt;
    // A tm counts years from 1900 and months from 0: 2024/03 becomes 124 and 2.
    f.tm_year -= 1900;
    f.tm_mon -= 1;
    return static_cast<int64_t>(timegm(&f));
}
