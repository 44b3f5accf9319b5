#pragma once

#include "kiv/contracts/GetStreamUrl.h"

#include <string>

/// Where a player fetches an item's stream, and at what bitrate (kbit/s).
struct StreamInfo {
    std::wstring url;
    int bitrate{0};
};

/// What the library's listing said of a medium, as name/value pairs under
/// the library's own names: the stream proxy makes the medium's URL from
/// them instead of asking the library again. Empty when the item was not
/// made from a listing. The names are fixed texts of static storage: a page
/// of songs makes some two thousand pairs, and only their values differ.
using StreamFacts = kiv::contracts::MediumListEntry::Facts;
