#pragma once

#include "kiv/streamer/Descriptions.h"

#include <cstdint>

namespace kiv::streamer {

/// An abstract packet sink.
class OutputStream {
public:
    virtual ~OutputStream() = default;
    /// Takes one packet.
    virtual void write(SamplePacket* packet) = 0;
    /// Restarts the sink at a position.
    virtual void resetPosition(uint64_t position) = 0;
};

} // namespace kiv::streamer
