/*
 * Prefixes one access unit with its length in the LATM way, and leaves the packet empty when the
 * two do not fit.
 */
#include "kiv/codecplugins/RtpAudioSamplePackets.h"

#include "kiv/foundation/BitWriter.h"
#include "kiv/foundation/CBBLog.h"

#include <cstring>

namespace kiv::codecplugins {

void MP4ALATMSamplePacket::set(int32_t type, const unsigned char* data, uint32_t size, uint64_t time,
                               uint64_t duration, bool flag)
{
    reset(type, time, duration, flag);
    if (!data)
        return;
    // The bytes sum to the size and end below 255: 100 takes one byte, 510 takes three (FF FF 00).
    const uint32_t lengthBytes = size / 255 + 1;
    // Testing size alone first keeps a huge value from wrapping the 32-bit sum.
    if (size > kMaxPayload || lengthBytes + size > kMaxPayload) {
        logWarn(L"MP4ALATMSamplePacket::set : access unit of %u bytes does not fit the payload of %u bytes", size,
                kMaxPayload);
        return;
    }
    auto* payload = new unsigned char[lengthBytes + size]();
    // PayloadLengthInfo: 0xFF per whole 255, then the rest (0x00 when none).
    for (uint32_t i = 0; i + 1 < lengthBytes; ++i)
        writeBits(payload, 0xFF, 8, i * 8);
    writeBits(payload, size % 255, 8, (lengthBytes - 1) * 8);
    std::memcpy(payload + lengthBytes, data, size);
    adopt(payload, lengthBytes + size);
}

} // namespace kiv::codecplugins
