#pragma once
// One sample travelling down a graph: its bytes and, when it has them, its
// start and end times in 100-nanosecond units.

#include <cstdint>
#include <vector>

namespace kiv {
namespace capture {

struct MediaSample {
    std::vector<uint8_t> data; ///< empty: the sample has no buffer
    bool hasTime{false};
    int64_t start{0};
    int64_t end{0};
    bool syncPoint{false};
    /// The elementary stream a sample of a multiplexed stream belongs to
    /// (0xE0.. video, 0xC0.. audio), -1 for a sample of a single stream.
    int streamId{-1};
};

} // namespace capture
} // namespace kiv
