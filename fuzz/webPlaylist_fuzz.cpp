// libFuzzer target: the web playlist parsers (PLS, M3U, ASX, SMIL, QTL and
// plain lists) over one downloaded document. The first byte picks the
// parser; every entry found must be a non-empty text that occurs once.
#include "kiv/kivstreamer/CPlaylistScraper.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > CPlaylistScraper::kMaxDocument + 1) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    CPlaylistScraper::EntryList list;
    int result = 0;
    switch (data[0] % 7) {
    case 0: result = CPlaylistScraper::parsePlsText(text, list); break;
    case 1: result = CPlaylistScraper::parseBasicText(text, list); break;
    case 2: result = CPlaylistScraper::parseM3uText(text, list); break;
    case 3: result = CPlaylistScraper::parseAsxText(text, list); break;
    case 4: result = CPlaylistScraper::parseSmilText(text, list); break;
    case 5: result = CPlaylistScraper::parseQtlText(text, list); break;
    default: result = CPlaylistScraper::parsePlsOrBasicText(text, list); break;
    }
    if (result != 0 && result != 2 && result != -1) std::abort();
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].empty()) std::abort();
        if (std::find(list.begin() + static_cast<long>(i) + 1, list.end(), list[i]) != list.end()) std::abort();
    }
    return 0;
}
