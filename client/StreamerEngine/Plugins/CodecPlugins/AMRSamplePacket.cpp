#include "kiv/codecplugins/RtpAudioSamplePackets.h"

#include <cstring>

namespace kiv::codecplugins {

void AMRSamplePacket::set(int32_t type, const unsigned char* data, uint32_t size, uint64_t time, uint64_t duration,
                          bool flag)
{
    reset(type, time, duration, flag);
    if (!data || size == 0)
        return;
    // The frame type is carried as the encoder gave it; only F is cleared, so
    // a header-only frame or an unknown type reads nothing beyond size.
    auto* payload = new unsigned char[static_cast<size_t>(size) + 1];
    payload[0] = 0xF0;
    payload[1] = static_cast<unsigned char>(data[0] & 0x7F);
    std::memcpy(payload + 2, data + 1, size - 1);
    adopt(payload, size + 1);
}

} // namespace kiv::codecplugins
