/*
 * Brings texts into the forms that SQL statements, file paths and displays need: doubled quotes,
 * an expanded home folder, dates of one shape, an upper bound for a prefix range and a joined list
 * of values. The functions share no state and can be called in any order. The path expansion
 * changes its argument in place, while the others return a new text.
 */
#include "kiv/service/MediaTextHelpers.h"

#include "kiv/platform/Text.h"

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

CStdStr<wchar_t> escapeSqlQuotes(const CStdStr<wchar_t>& text)
{
    CStdStr<wchar_t> out;
    out.reserve(text.size());
    for (const wchar_t c : text) {
        out.push_back(c);
        // Doubling the quote keeps it inside an SQL literal: it's becomes it''s. The enclosing
        // quotes are left to the caller.
        if (c == L'\'') out.push_back(L'\'');
    }
    return out;
}

void expandTildePath(CStdStr<wchar_t>& path)
{
    if (path.empty() || path[0] != L'~') return;
    const char* home = std::getenv("HOME");
    const std::wstring base = home ? kiv::platform::fileNameToWide(home) : std::wstring();
    path = CStdStr<wchar_t>(base + path.substr(1));
}

CStdStr<wchar_t> formatLocalDateTime(int64_t t)
{
    const std::time_t time = static_cast<std::time_t>(t);
    std::tm local{};
    if (!localtime_r(&time, &local)) return CStdStr<wchar_t>();
    CStdStr<wchar_t> out;
    out.Format(L"%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
               local.tm_hour, local.tm_min, local.tm_sec);
    return out;
}

CStdStr<wchar_t> normalizeDateTimeText(const CStdStr<wchar_t>& text)
{
    std::vector<std::wstring> fields;
    std::wstring field;
    for (const wchar_t c : text) {
        if (c == L':' || c == L'/' || c == L' ' || c == L'-') {
            if (!field.empty()) fields.push_back(field);
            field.clear();
        } else {
            field.push_back(c);
        }
    }
    if (!field.empty()) fields.push_back(field);
    // Runs of separators count as one, and only six fields are rebuilt: 2024/1/5 10:20:30 becomes
    // 2024-1-5 10:20:30, without padding, while a date alone comes back unchanged.
    if (fields.size() != 6) return text;
    CStdStr<wchar_t> out;
    out.Format(L"%ls-%ls-%ls %ls:%ls:%ls", fields[0].c_str(), fields[1].c_str(), fields[2].c_str(),
               fields[3].c_str(), fields[4].c_str(), fields[5].c_str());
    return out;
}

CStdStr<wchar_t> nextPrefixBound(const CStdStr<wchar_t>& text)
{
    CStdStr<wchar_t> out(text);
    // The bound must stay a text that compares above every name with this
    // prefix once stored as UTF-8: skip the surrogate range, and carry past
    // the last code point into the character before.
    while (!out.empty()) {
        const uint32_t last = static_cast<uint32_t>(out.back());
        // Nothing sorts after U+10FFFF, so it is dropped and the character before it is raised:
        // "a" followed by U+10FFFF gives "b", as plain "ab" gives "ac".
        if (last >= 0x10FFFF) {
            out.pop_back();
            continue;
        }
        out.back() = static_cast<wchar_t>(last == 0xD7FF ? 0xE000 : last + 1);
        return out;
    }
    // Reached when no character could be raised; the returned text is then empty and gives no
    // upper bound.
    return text.empty() ? text : out;
}

CStdStr<wchar_t> joinMapValues(const std::map<std::wstring, std::wstring>& map)
{
    CStdStr<wchar_t> out;
    bool first = true;
    // A std::map is walked in key order, so the values are joined in the order of their keys, not
    // sorted by value.
    for (const auto& entry : map) {
        if (!first) out += L", ";
        out += entry.second;
        first = false;
    }
    return out;
}
