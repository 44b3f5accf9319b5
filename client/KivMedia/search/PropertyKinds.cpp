/*
 * Classifies property names by spelling alone: whether one denotes a date, and whether its values
 * are to be compared as numbers. The date test ignores ASCII case for its fixed names, while every
 * other comparison is exact.
 */
#include "kiv/search/PropertyKinds.h"

#include <cwchar>

namespace {

bool equalsNoCase(const std::wstring& a, const wchar_t* b)
{
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        wchar_t x = a[i], y = b[i];
        if (x >= L'A' && x <= L'Z') x = static_cast<wchar_t>(x + 32);
        if (y >= L'A' && y <= L'Z') y = static_cast<wchar_t>(y + 32);
        if (x != y) return false;
    }
    return i == a.size() && !b[i];
}

// The 4 is the length of both words passed in, and name needs at least 4 characters or the
// subtraction wraps. Only the first hit counts: "datetime" has "time" at 4 = 8 - 4 and passes,
// "timetime" has it at 0 and fails.
bool firstOccurrenceEnds(const std::wstring& name, const wchar_t* word)
{
    const std::size_t at = name.find(word);
    return at != std::wstring::npos && at == name.size() - 4;
}

constexpr const wchar_t* kDateNames[] = {L"creationDate", L"importedDate", L"lastAccessTime", L"lastModified",
                                         L"startTime",    L"endTime",      L"shareDates",     L"shareLastAccessTimes"};

} // namespace

bool isDateProperty(const std::wstring& name)
{
    for (const wchar_t* date : kDateNames)
        if (equalsNoCase(name, date)) return true;
    if (name.size() < 4) return false;
    return firstOccurrenceEnds(name, L"time") || firstOccurrenceEnds(name, L"date");
}

bool isNumericCompareProperty(const std::wstring& name)
{
    static const wchar_t* const kPlainNumbers[] = {L"channelNumber", L"duration", L"width", L"height", L"bitrate"};
    for (const wchar_t* plain : kPlainNumbers)
        if (name == plain) return true;
    static const wchar_t* const kDatePrefixes[] = {L"creationDate", L"importedDate", L"lastAccessTime",
                                                   L"lastModified", L"startTime",    L"endTime"};
    static const wchar_t* const kSubFields[] = {L".year", L".month", L".day", L".hour", L".minute", L".second"};
    for (const wchar_t* prefix : kDatePrefixes) {
        if (name.compare(0, std::wcslen(prefix), prefix) != 0) continue;
        // A date counts as numeric only through a sub-field: "creationDate.year" gives true, plain
        // "creationDate" false.
        for (const wchar_t* field : kSubFields)
            if (name.find(field, 1) != std::wstring::npos) return true;
    }
    return false;
}
