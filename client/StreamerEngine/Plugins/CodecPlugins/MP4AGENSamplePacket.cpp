/*
 * Builds an RTP payload of one audio access unit behind a four-byte AU header section.
 */
#include "kiv/codecplugins/RtpAudioSamplePackets.h"

#include "kiv/foundation/BitWriter.h"

#include <cstring>

namespace kiv::codecplugins {

void MP4AGENSamplePacket::set(int32_t type, const unsigned char* data, uint32_t size, uint64_t time,
                              uint64_t duration, bool flag)
{
    // Runs before the checks, so a refused unit leaves an empty packet that still carries the new
    // type and times.
    reset(type, time, duration, flag);
    // AU-size is 13 bits wide.
    if (!data || size == 0 || size > kMaxAccessUnit)
        return;
    auto* payload = new unsigned char[static_cast<size_t>(size) + 4]();
    writeBits(payload, 16, 16, 0);  // AU-headers-length, in bits
    writeBits(payload, size, 13, 16); // AU-size
    writeBits(payload, 0, 3, 29);     // AU-Index
    std::memcpy(payload + 4, data, size);
    adopt(payload, size + 4);
}

} // namespace kiv::codecplugins
