// The INI-style list: [playlist] with File1=, Title1=, Length1= ... keys.
#include "kiv/indexing/PlaylistParsers.h"
#include "kiv/foundation/StringCompareNoCase.h"

#include <cwchar>
#include <map>

namespace {

/// The number after key at the start of name ("File12" → 12); -1 when name is not key+digits.
long keyNumber(const std::wstring& name, const wchar_t* key)
{
    std::size_t i = std::wcslen(key);
    if (name.size() <= i || !equalsNoCaseInLocale(std::wstring_view(name).substr(0, i), key)) return -1;
    long n = 0;
    for (; i < name.size(); ++i) {
        if (name[i] < L'0' || name[i] > L'9' || n > 100000000) return -1;
        n = n * 10 + (name[i] - L'0');
    }
    return n;
}

} // namespace

void parsePLS(const std::wstring& text, PlaylistEntries& entries)
{
    std::map<long, PlaylistEntry> numbered;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) end = text.size();
        std::wstring line = text.substr(start, end - start);
        start = end + 1;
        // Only the carriage return of a CRLF line goes, never a character of the value.
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        const std::size_t equals = line.find(L'=');
        if (equals == std::wstring::npos) continue;
        const std::wstring name = trimPlaylistText(line.substr(0, equals));
        const std::wstring value = line.substr(equals + 1);
        const long file = keyNumber(name, L"file");
        const long title = keyNumber(name, L"title");
        const long length = keyNumber(name, L"length");
        if (file >= 0) {
            numbered[file].path = trimPlaylistText(value);
        } else if (title >= 0) {
            const std::size_t dash = value.find(L" - ");
            if (dash != std::wstring::npos) {
                numbered[title].artist = trimPlaylistText(value.substr(0, dash));
                numbered[title].title = trimPlaylistText(value.substr(dash + 3));
            } else {
                numbered[title].title = trimPlaylistText(value);
            }
        } else if (length >= 0) {
            const long long seconds = leadingInteger(trimPlaylistText(value));
            // -1 marks a stream of unknown length.
            numbered[length].duration = seconds < 0 ? std::wstring() : std::to_wstring(seconds * 100);
        }
    }
    for (const auto& [n, entry] : numbered)
        if (!entry.path.empty()) entries.push_back(entry);
}
