#pragma once

#include <string>
#include <utility>
#include <vector>

/// Where a player fetches an item's stream, and at what bitrate (kbit/s).
struct StreamInfo {
    std::wstring url;
    int bitrate{0};
};

/// What the library's listing said of a medium, as name/value pairs under
/// the library's own names: the stream proxy makes the medium's URL from
/// them instead of asking the library again. Empty when the item was not
/// made from a listing.
using StreamFacts = std::vector<std::pair<std::wstring, std::wstring>>;
