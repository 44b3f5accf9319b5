#pragma once
// The 12-byte RTP header (version 2, no padding, extension or CSRC) in front
// of a payload, every number big-endian.

#include <cstddef>
#include <cstdint>

class CRTPPacket {
public:
    static constexpr std::size_t kHeaderBytes = 12;

    virtual ~CRTPPacket() = default;

    /// Writes header and payload into out (capacity bytes); the datagram's
    /// length, or 0 when it does not fit.
    static std::size_t Build(uint8_t* out, std::size_t capacity, uint16_t sequence, uint32_t timestamp, uint32_t ssrc,
                             int payloadType, bool marker, const uint8_t* payload, std::size_t payloadLength);
};
