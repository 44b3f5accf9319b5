#pragma once
// A media type: what a pin connection carries, with its format block as the
// little-endian bytes the format kind defines (FormatBlocks.h).

#include "kiv/platform/capture/Guid.h"

#include <cstdint>
#include <vector>

namespace kiv {
namespace capture {

struct MediaType {
    Guid majorType;
    Guid subtype;
    bool fixedSizeSamples{false};
    bool temporalCompression{false};
    uint32_t sampleSize{0};
    Guid formatType;
    std::vector<uint8_t> format;

    /// Major type, subtype and format kind all unset, no format block.
    void clear() { *this = MediaType{}; }
    bool operator==(const MediaType& other) const;
    bool operator!=(const MediaType& other) const { return !(*this == other); }
};

} // namespace capture
} // namespace kiv
