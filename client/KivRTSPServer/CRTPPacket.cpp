#include "kiv/rtsp/CRTPPacket.h"

#include <cstring>

std::size_t CRTPPacket::Build(uint8_t* out, std::size_t capacity, uint16_t sequence, uint32_t timestamp,
                              uint32_t ssrc, int payloadType, bool marker, const uint8_t* payload,
                              std::size_t payloadLength)
{
    if (capacity < kHeaderBytes || payloadLength > capacity - kHeaderBytes)
        return 0;
    out[0] = 0x80;
    out[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | (payloadType & 0x7F));
    out[2] = static_cast<uint8_t>(sequence >> 8);
    out[3] = static_cast<uint8_t>(sequence);
    for (int i = 0; i < 4; ++i) {
        out[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
        out[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
    }
    if (payloadLength)
        std::memcpy(out + kHeaderBytes, payload, payloadLength);
    return kHeaderBytes + payloadLength;
}
