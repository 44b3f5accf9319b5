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
};

} // namespace capture
} // namespace kiv
