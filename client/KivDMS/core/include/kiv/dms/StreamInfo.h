#pragma once

#include <string>

/// Where a player fetches an item's stream, and at what bitrate (kbit/s).
struct StreamInfo {
    std::wstring url;
    int bitrate{0};
};
