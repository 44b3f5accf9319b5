#pragma once
// When an RTP channel sends each packet: at the media's own clock. The feed
// comes from the encoder in bursts ahead of real time; sent on as it came,
// a player's buffer overflows (UDP loses the rest of the stream) and a
// 20 s clip arrives in 10. The pacer ties the media time of the packets
// (time A, microseconds, both streams on one time line) to the monotonic
// clock at the first packet and gives each later packet its due tick.

#include <cstdint>

class MediaPacer {
public:
    /// A packet due more than this before or after the clock (a seek, a
    /// feed slower than real time, a gap) starts the clock again at itself.
    static constexpr uint32_t kMaxDriftMs = 1000;

    /// The tick (milliseconds, the wrapping monotonic clock) at which the
    /// packet of media time timeA (low 32 bits of microseconds) is due;
    /// nowMs when it is due already. Call once per packet, in sending order.
    uint32_t dueAt(uint32_t timeA, uint32_t nowMs);
    /// Forgets the clock: the next packet is due at once (after a pause or
    /// a flush, whose gap is no lateness).
    void restart() { m_started = false; }

private:
    bool m_started{false};
    uint32_t m_lastA{0};
    int64_t m_media{0};   ///< the media time reached, microseconds, unwrapped
    int64_t m_anchorMedia{0};
    uint32_t m_anchorTick{0};
};
