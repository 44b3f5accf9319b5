// The RealMedia list: one address or path per line.
#include "kiv/indexing/PlaylistParsers.h"

void parseRAM(const std::wstring& text, PlaylistEntries& entries)
{
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) end = text.size();
        const std::wstring line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line[0] == L'#') continue;
        PlaylistEntry entry;
        entry.path = trimPlaylistText(line);
        if (!entry.path.empty()) entries.push_back(entry);
    }
}
