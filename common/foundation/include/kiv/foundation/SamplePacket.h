#pragma once

#include "kiv/foundation/PacketType.h"

#include <cstdint>

namespace kiv::streamer {

/// A reference-counted buffer of audio or video data passed between the
/// stages of a plug-in. The last release destroys it.
class SamplePacket {
public:
    virtual ~SamplePacket() = default;
    /// Drops one reference; the references left (meaningless after the last).
    virtual int release() = 0;
    /// Adds one reference.
    virtual void addRef() = 0;
    virtual uint64_t getTime() = 0;
    virtual void setTime(const uint64_t& time) = 0;
    virtual uint64_t getDuration() = 0;
    virtual void setDuration(const uint64_t& duration) = 0;
    virtual PACKETTYPE getType() = 0;
    virtual unsigned char* getData() = 0;
    /// The byte count at getData().
    virtual uint32_t getSize() = 0;
    /// A flag carried unchanged from producer to consumer.
    virtual bool getFlag() = 0;
};

} // namespace kiv::streamer
