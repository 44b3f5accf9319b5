#pragma once
// One media packet of an encoder feed or a direct file: the payload with 12
// spare bytes behind it and the times and flags the data sessions need.
// Packets are shared: a reader by byte offset keeps its packet alive while
// the receiver drops it from a full queue.

#include <cstdint>
#include <memory>
#include <vector>

struct MediaPacket {
    /// Spare bytes kept behind the payload in the data block.
    static constexpr uint32_t kSpareBytes = 12;

    /// Size of the data block: payload length + kSpareBytes. 32 bits, since a
    /// joined two-part sample is larger than 16 bits can count.
    uint32_t length{kSpareBytes};
    /// Elementary stream index, 0 or 1.
    uint16_t stream{0};
    /// The payload's RTP/RDT timestamp.
    uint32_t timeB{0};
    uint8_t marker{0};
    /// The data block, length bytes, the payload at its start.
    std::vector<uint8_t> data;
    /// Assigned when the packet leaves its queue.
    uint16_t sequence{0};
    /// 1 when the packet comes from a resend or priority table.
    uint16_t resent{0};
    uint16_t flags{0};
    /// The feed's time in microseconds (low 32 bits).
    uint32_t timeA{0};

    uint32_t payloadLength() const { return length >= kSpareBytes ? length - kSpareBytes : 0; }
};

using MediaPacketPtr = std::shared_ptr<MediaPacket>;
