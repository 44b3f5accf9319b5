#include "kiv/kivstreamer/DateWildcards.h"

#include "kiv/platform/Format.h"

#include <ctime>
#include <cwctype>

namespace kiv::kivstreamer {

namespace {

void replaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to)
{
    for (std::size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

bool isIsoDate(const std::wstring& date)
{
    if (date.size() != 10) return false;
    for (std::size_t i = 0; i < date.size(); ++i) {
        const bool dash = i == 4 || i == 7;
        if (dash ? date[i] != L'-' : !std::iswdigit(date[i])) return false;
    }
    return true;
}

std::wstring expandDateWildcards(const std::wstring& url, const std::wstring& date)
{
    if (url.empty()) return url;
    std::wstring yyyy, yy, mm, dd;
    if (isIsoDate(date)) {
        yyyy = date.substr(0, 4);
        yy = date.substr(2, 2);
        mm = date.substr(5, 2);
        dd = date.substr(8, 2);
    } else {
        // Anything but a full date (empty, short, not digits) means today.
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        yyyy = platform::formatWide(L"%04d", local.tm_year + 1900);
        yy = platform::formatWide(L"%02d", (local.tm_year + 1900) % 100);
        mm = platform::formatWide(L"%02d", local.tm_mon + 1);
        dd = platform::formatWide(L"%02d", local.tm_mday);
    }
    std::wstring result = url;
    // Each round removes one closing brace, so the loop ends.
    for (;;) {
        const std::size_t open = result.find(L'{');
        if (open == std::wstring::npos || open == 0) break;
        const std::size_t close = result.find(L'}', open);
        if (close == std::wstring::npos) break;
        std::wstring inner = result.substr(open + 1, close - open - 1);
        for (wchar_t& c : inner) {
            if (c == L'Y') c = L'y';
            else if (c == L'M') c = L'm';
            else if (c == L'D') c = L'd';
        }
        replaceAll(inner, L"yyyy", yyyy);
        replaceAll(inner, L"yy", yy);
        replaceAll(inner, L"mm", mm);
        replaceAll(inner, L"dd", dd);
        result.replace(open, close - open + 1, inner);
    }
    return result;
}

} // namespace kiv::kivstreamer
