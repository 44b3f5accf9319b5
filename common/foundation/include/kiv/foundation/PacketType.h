#pragma once

#include <cstdint>

namespace kiv::streamer {

/// The kind of a packet passed between the stages of the engine.
enum PACKETTYPE : int32_t {
    AUDIO = 0,
    VIDEO = 1,
    /// End of a stream; stages that order packets by time give it
    /// kEndPacketTime so that it comes after all others.
    END = 2,
    /// Bytes of a multiplexed container (an encoder's header, data, trailer).
    MUXED = 3,
    /// The input stream description has changed; out of a segmenting encoder,
    /// a finished segment.
    STREAM_CHANGED = 4,
};

/// The time that time-ordering stages give END packets.
constexpr uint64_t kEndPacketTime = 0x8000000000000000ULL;

} // namespace kiv::streamer
