// The plain list with extended information lines.
#include "kiv/indexing/PlaylistParsers.h"

namespace {

/// The duration text of n seconds in milliseconds; empty for an unknown (negative) length.
std::wstring milliseconds(long long seconds)
{
    return seconds < 0 ? std::wstring() : std::to_wstring(seconds * 1000);
}

} // namespace

void parseM3U(const std::wstring& text, PlaylistEntries& entries)
{
    PlaylistEntry entry;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) end = text.size();
        const std::wstring line = text.substr(start, end - start);
        start = end + 1;

        const std::size_t info = line.find(L"#EXTINF:");
        if (info != std::wstring::npos) {
            const std::wstring rest = line.substr(info + 8);
            const std::size_t comma = rest.find(L',');
            entry.duration = milliseconds(leadingInteger(trimPlaylistText(rest.substr(0, comma))));
            // Without a comma the whole rest also names the entry.
            const std::wstring name = comma == std::wstring::npos ? rest : rest.substr(comma + 1);
            const std::size_t dash = name.find(L'-');
            if (dash != std::wstring::npos) {
                entry.artist = trimPlaylistText(name.substr(0, dash));
                entry.title = trimPlaylistText(name.substr(dash + 1));
            } else {
                entry.artist.clear();
                entry.title = trimPlaylistText(name);
            }
            continue;
        }
        if (line.find(L"#EXT") != std::wstring::npos) continue;
        entry.path = trimPlaylistText(line);
        if (entry.path.empty()) continue;
        entries.push_back(entry);
        entry = PlaylistEntry();
    }
}
