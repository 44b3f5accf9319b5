#pragma once
// Where the segments of an HTTP Live Stream begin and end, in the medium's
// milliseconds: the one rule that the segmenting muxer cuts by, the encoder
// places its key pictures by, and the HTTP output predicts names, lists
// lengths and seeks by. Segment numbers start at 1.
//
// A player waits for a whole first segment before its first picture, and
// the engine writes in real time: the stream therefore starts with short
// segments (1, 1, 2, 2 and 4 s) that fill the first ten seconds, and goes
// on in segments of ten seconds, which keep the playlists and the number
// of files small.

#include <cstdint>

namespace kiv::streamer {

class SegmentGrid {
public:
    /// The longest segment: the playlists' target duration.
    static constexpr uint64_t kLongestMs = 10000;
    static constexpr uint32_t kLeadInCount = 5;

    /// Where segment n (from 1) begins.
    static constexpr uint64_t startMs(uint32_t n)
    {
        if (n <= 1)
            return 0;
        if (n <= kLeadInCount + 1)
            return leadInStart(n);
        return static_cast<uint64_t>(n - kLeadInCount) * kLongestMs;
    }

    /// How long segment n lasts when the medium goes on past its end.
    static constexpr uint64_t lengthMs(uint32_t n) { return startMs(n + 1) - startMs(n); }

    /// The segment that holds the time ms.
    static constexpr uint32_t numberAt(uint64_t ms)
    {
        if (ms >= kLongestMs)
            return static_cast<uint32_t>(ms / kLongestMs) + kLeadInCount;
        uint32_t n = 1;
        while (startMs(n + 1) <= ms)
            ++n;
        return n;
    }

    /// How many segments a medium of durationMs fills (its last may be
    /// shorter than lengthMs); 0 for none.
    static constexpr uint32_t countFor(uint64_t durationMs) { return durationMs == 0 ? 0 : numberAt(durationMs - 1); }

private:
    static constexpr uint64_t leadInStart(uint32_t n)
    {
        constexpr uint64_t lengths[kLeadInCount] = {1000, 1000, 2000, 2000, 4000};
        uint64_t start = 0;
        for (uint32_t i = 1; i < n; ++i)
            start += lengths[i - 1];
        return start;
    }
};

static_assert(SegmentGrid::startMs(SegmentGrid::kLeadInCount + 1) == SegmentGrid::kLongestMs,
              "the short segments fill the first long one's time");

} // namespace kiv::streamer
