#include "kiv/pvr/TimeFormats.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/vek/VekException.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <cwchar>
#include <string>

namespace {

std::tm localFields(int64_t seconds, const wchar_t* what)
{
    std::tm fields{};
    const time_t t = static_cast<time_t>(seconds);
    if (seconds < 0 || !localtime_r(&t, &fields))
        throw VekException((std::wstring(what) + L": Localtime failed").c_str());
    return fields;
}

std::wstring print(const wchar_t* format, int a, int b, int c, int d, int e, int f)
{
    wchar_t buffer[64];
    std::swprintf(buffer, 64, format, a, b, c, d, e, f);
    return buffer;
}

int field(const std::wstring& text, size_t at, size_t length)
{
    return at < text.size() ? pvrWtoi(text.substr(at, length)) : 0;
}

/// The fields as local time; the C library picks daylight-saving time for that date.
int64_t makeLocal(int year, int month, int day, int hour, int minute, int second)
{
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&fields));
}

} // namespace

int pvrWtoi(const std::wstring& text)
{
    errno = 0;
    wchar_t* end = nullptr;
    const long long value = std::wcstoll(text.c_str(), &end, 10);
    if (end == text.c_str())
        return 0;
    if (value > INT_MAX || (errno == ERANGE && value > 0))
        return INT_MAX;
    if (value < INT_MIN || (errno == ERANGE && value < 0))
        return INT_MIN;
    return static_cast<int>(value);
}

std::wstring FormatTime3(int64_t seconds)
{
    const std::tm t = localFields(seconds, L"FormatTime3");
    return print(L"%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

std::wstring FormatTime2(int64_t seconds)
{
    const std::tm t = localFields(seconds, L"FormatTime2");
    return print(L"%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                 t.tm_sec);
}

std::wstring FormatTime4(int64_t seconds)
{
    const std::tm t = localFields(seconds, L"FormatTime4");
    wchar_t buffer[64];
    std::swprintf(buffer, 64, L"%04d-%02d-%02d %02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                  t.tm_min);
    return buffer;
}

void FormatTime(std::wstring& out, int64_t seconds)
{
    const std::tm t = localFields(seconds, L"FormatTime");
    out = print(L"%04d/%02d/%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                t.tm_sec);
}

std::wstring FormatTimeText(int64_t seconds)
{
    std::wstring text;
    FormatTime(text, seconds);
    return text;
}

std::wstring FormatFilenameDate(int64_t seconds)
{
    const std::tm t = localFields(seconds, L"FormatFilenameDate");
    return print(L"%02d-%02d-%02d %02d-%02d-%02d", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900, t.tm_hour, t.tm_min,
                 t.tm_sec);
}

int64_t GetTime3(const std::wstring& text)
{
    if (text.size() != 14)
        logError(L"******* Invalid DB time length: %ls", text.c_str());
    const int64_t result = makeLocal(field(text, 0, 4), field(text, 4, 2), field(text, 6, 2), field(text, 8, 2),
                                     field(text, 10, 2), field(text, 12, 2));
    if (result == -1)
        logError(L"******* Invalid DB time: %ls", text.c_str());
    return result;
}

int64_t GetTime2(const std::wstring& text)
{
    const int64_t result = makeLocal(field(text, 0, 4), field(text, 5, 2), field(text, 8, 2), field(text, 11, 2),
                                     field(text, 14, 2), field(text, 17, 2));
    if (result == -1)
        logError(L"******* Invalid KivMedia time: %ls", text.c_str());
    return result;
}

int64_t GetTime(const std::wstring& text)
{
    return makeLocal(field(text, 6, 4), field(text, 0, 2), field(text, 3, 2), field(text, 11, 2), field(text, 14, 2),
                     field(text, 17, 2));
}

int64_t GetLocalTimeOffset()
{
    const time_t now = std::time(nullptr);
    std::tm fields{};
    if (!localtime_r(&now, &fields))
        return 0;
    return -static_cast<int64_t>(fields.tm_gmtoff);
}

int64_t LocalWallClockToTime(int64_t wallClockSeconds)
{
    const time_t wall = static_cast<time_t>(wallClockSeconds);
    std::tm fields{};
    if (!gmtime_r(&wall, &fields))
        return -1;
    fields.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&fields));
}

int64_t TimeToLocalWallClock(int64_t seconds)
{
    const time_t t = static_cast<time_t>(seconds);
    std::tm fields{};
    if (!localtime_r(&t, &fields))
        return -1;
    return static_cast<int64_t>(timegm(&fields));
}
