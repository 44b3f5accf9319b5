#include "kiv/store/MediaTextHelpers.h"

#include "kiv/foundation/HttpGet.h"
#include "kiv/platform/Text.h"
#include "kiv/foundation/ResultCodes.h"
#include "kiv/foundation/StringCompareNoCase.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cwchar>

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

namespace {

bool isDateSeparator(wchar_t c) { return c == L':' || c == L'/' || c == L' ' || c == L'-'; }

/// The non-empty pieces of text between date separators.
std::vector<std::wstring> dateFields(const std::wstring& text)
{
    std::vector<std::wstring> fields;
    std::wstring field;
    for (const wchar_t c : text) {
        if (isDateSeparator(c)) {
            if (!field.empty()) fields.push_back(field);
            field.clear();
        } else {
            field.push_back(c);
        }
    }
    if (!field.empty()) fields.push_back(field);
    return fields;
}

void replaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to)
{
    if (from.empty()) return;
    for (std::size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

CStdStr<wchar_t> normalizeDateTimeText(const CStdStr<wchar_t>& text)
{
    std::vector<std::wstring> f = dateFields(text);
    if (f.size() != 6 && f.size() != 7) return CStdStr<wchar_t>();
    if (text.compare(0, 4, L"0000") == 0) return CStdStr<wchar_t>();
    CStdStr<wchar_t> out;
    std::wstring hour = f[3];
    if (f.size() == 7) {
        const bool pm = equalsNoCase(f[6], L"PM");
        if (!pm && !equalsNoCase(f[6], L"AM")) return CStdStr<wchar_t>();
        int h = static_cast<int>(std::wcstol(f[3].c_str(), nullptr, 10));
        if (pm && h != 12) h += 12;
        if (!pm && h == 12) h = 0;
        wchar_t buffer[16];
        std::swprintf(buffer, 16, L"%02d", h);
        hour = buffer;
    }
    // Month-day-year order: the year is the third field.
    if (f[0].size() <= 2 && f[2].size() == 4) {
        std::swap(f[0], f[2]); // year, day, month
        std::swap(f[1], f[2]); // year, month, day
    }
    out.Format(L"%ls-%ls-%ls %ls:%ls:%ls", f[0].c_str(), f[1].c_str(), f[2].c_str(), hour.c_str(), f[4].c_str(),
               f[5].c_str());
    return out;
}

int64_t parseLocalDateTime(const CStdStr<wchar_t>& text)
{
    const std::vector<std::wstring> f = dateFields(text);
    if (f.empty()) return -1;
    int values[6] = {0, 0, 0, 0, 0, 0};
    for (std::size_t i = 0; i < f.size() && i < 6; ++i)
        values[i] = static_cast<int>(static_cast<uint16_t>(std::wcstol(f[i].c_str(), nullptr, 10)));
    // Only pieces that are there are moved to the C library's origins: a
    // missing month stays January and a missing day 0.
    std::tm fields{};
    fields.tm_year = values[0] - 1900;
    fields.tm_mon = f.size() > 1 ? values[1] - 1 : 0;
    fields.tm_mday = values[2];
    fields.tm_hour = values[3];
    fields.tm_min = values[4];
    fields.tm_sec = values[5];
    // The C library decides whether daylight saving was in force then, as
    // localtime_r did when the text was written.
    fields.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&fields));
}

void substituteDateFields(CStdStr<wchar_t>& text, bool yesterday)
{
    if (text.empty()) return;
    std::time_t now = std::time(nullptr);
    if (yesterday) now -= 86400;
    std::tm local{};
    if (!localtime_r(&now, &local)) return;
    wchar_t year[16], shortYear[16], month[16], day[16];
    std::swprintf(year, 16, L"%04d", local.tm_year + 1900);
    std::swprintf(shortYear, 16, L"%02d", (local.tm_year + 1900) % 100);
    std::swprintf(month, 16, L"%02d", local.tm_mon + 1);
    std::swprintf(day, 16, L"%02d", local.tm_mday);
    std::wstring work = text;
    for (;;) {
        const std::size_t open = work.find(L'{');
        if (open == std::wstring::npos || open == 0) break;
        const std::size_t close = work.find(L'}', open);
        if (close == std::wstring::npos) break;
        std::wstring field = work.substr(open + 1, close - open - 1);
        for (wchar_t& c : field)
            if (c == L'Y') c = L'y';
            else if (c == L'M') c = L'm';
            else if (c == L'D') c = L'd';
        replaceAll(field, L"yyyy", year);
        replaceAll(field, L"yy", shortYear);
        replaceAll(field, L"mm", month);
        replaceAll(field, L"dd", day);
        work.replace(open, close - open + 1, field);
    }
    text = CStdStr<wchar_t>(work);
}

CStdStr<wchar_t> escapePercent(const CStdStr<wchar_t>& text)
{
    std::wstring out = text;
    replaceAll(out, L"%", L"%%");
    return CStdStr<wchar_t>(out);
}

CStdStr<wchar_t> unescapeBackslashes(const CStdStr<wchar_t>& text)
{
    std::wstring out = text;
    replaceAll(out, L"\\\"", L"\"");
    replaceAll(out, L"\\\\", L"\\");
    return CStdStr<wchar_t>(out);
}

CStdStr<wchar_t> escapeBackslashes(const CStdStr<wchar_t>& text)
{
    std::wstring out = text;
    replaceAll(out, L"\\", L"\\\\");
    replaceAll(out, L"\"", L"\\\"");
    return CStdStr<wchar_t>(out);
}

CStdStr<wchar_t> textBeforeFirstDot(const CStdStr<wchar_t>& text)
{
    const std::size_t dot = text.find(L'.');
    if (dot == std::wstring::npos || dot == 0) return text;
    return CStdStr<wchar_t>(text.substr(0, dot));
}

int findStringIndex(const std::vector<std::wstring>& list, const std::wstring& text)
{
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i] == text) return static_cast<int>(i);
    return -1;
}

int32_t writeFileBytes(const void* bytes, const std::wstring& path, uint32_t count)
{
    const std::string name = kiv::platform::wideToFileName(path);
    // Not truncated at open: a file that another holds must stay as it is.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return 1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return 1;
    }
    struct stat info {};
    // Only a regular file is cut, and only a regular file is removed after a
    // failure: a device or pipe at path stays where it is.
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    bool written = !regular || ::ftruncate(fd, 0) == 0;
    const auto* data = static_cast<const char*>(bytes);
    std::size_t done = 0;
    while (written && done < count) {
        const ssize_t n = ::write(fd, data + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) written = false;
        else done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) written = false;
    if (!written && regular) ::unlink(name.c_str());
    return written ? 0 : E_FAIL;
}

bool isUrlReachable(const std::wstring& url)
{
    std::string body;
    return httpGetUrl(url, body) == 0;
}

CStdStr<wchar_t> nextPrefixBound(const CStdStr<wchar_t>& text)
{
    CStdStr<wchar_t> out(text);
    // The bound must stay a text that compares above every name with this
    // prefix once stored as UTF-8: skip the surrogate range, and carry past
    // the last code point into the character before.
    while (!out.empty()) {
        const uint32_t last = static_cast<uint32_t>(out.back());
        if (last >= 0x10FFFF) {
            out.pop_back();
            continue;
        }
        out.back() = static_cast<wchar_t>(last == 0xD7FF ? 0xE000 : last + 1);
        return out;
    }
    return text.empty() ? text : out;
}

CStdStr<wchar_t> joinMapValues(const std::map<std::wstring, std::wstring>& map)
{
    CStdStr<wchar_t> out;
    bool first = true;
    for (const auto& entry : map) {
        if (!first) out += L", ";
        out += entry.second;
        first = false;
    }
    return out;
}
