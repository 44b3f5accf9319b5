#pragma once

#include "kiv/streamer/Descriptions.h"
#include "kiv/streamer/PacketType.h"

#include <cstdint>

namespace kiv::streamer {

/// An abstract packet source.
class InputStream {
public:
    virtual ~InputStream() = default;
    /// Fills description with what this source produces.
    virtual void getOutputStreamDescription(OutputStreamDescription* description) = 0;
    /// Delivers the next frame; context identifies it for freeFrame. False
    /// when none is available.
    virtual bool readFrame(PACKETTYPE& type, unsigned char*& data, unsigned int& size, uint64_t& time,
                           uint64_t& duration, void*& context, bool& flag) = 0;
    /// Releases a frame that readFrame gave.
    virtual void freeFrame(unsigned char* data, void* context) = 0;
};

} // namespace kiv::streamer
