#pragma once
// Reading what an RDT session sends: data packets (with the latency report
// that may lead them) and control packets, numbers big-endian.

#include "kiv/rtsp/CPacketStream.h"

#include <cstdint>
#include <memory>
#include <string>

namespace rdttest {

inline uint32_t be(const std::string& b, std::size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | uint8_t(b[at + i]);
    return v;
}

struct DataPacket {
    bool latency{false};
    uint32_t outTime{0};
    int stream{-1};
    bool backToBack{false};
    int rule{-1};
    uint16_t sequence{0};
    uint32_t timestamp{0};
    std::string payload;
};

/// A datagram or frame of a data packet, false when it is none.
inline bool readData(std::string b, DataPacket* out)
{
    *out = DataPacket{};
    if (b.size() >= 9 && uint8_t(b[0]) == 0x80 && be(b, 1, 2) == 0xFF08) {
        out->latency = true;
        out->outTime = be(b, 5, 4);
        b.erase(0, 9);
    }
    // need reliable 1, length included 0, not a control packet
    if (b.size() < 10 || (uint8_t(b[0]) & 0xC1) != 0x40 || be(b, 8, 2) != 0)
        return false;
    out->stream = (uint8_t(b[0]) >> 1) & 0x1F;
    out->sequence = uint16_t(be(b, 1, 2));
    out->backToBack = (uint8_t(b[3]) & 0x80) != 0;
    out->rule = uint8_t(b[3]) & 0x3F;
    out->timestamp = be(b, 4, 4);
    out->payload = b.substr(10);
    return true;
}

inline MediaPacketPtr packet(int stream, uint32_t timeB, uint8_t marker, std::size_t size = 100)
{
    auto m = std::make_shared<MediaPacket>();
    m->stream = uint16_t(stream);
    m->timeB = timeB;
    m->timeA = timeB;
    m->marker = marker;
    m->data.assign(size + MediaPacket::kSpareBytes, uint8_t(timeB));
    m->length = uint32_t(m->data.size());
    return m;
}

} // namespace rdttest
