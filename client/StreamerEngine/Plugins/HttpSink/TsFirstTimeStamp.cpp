/*
 * Looks for the first presentation stamp in a transport stream that arrives in pieces of any size.
 * scan gathers bytes into m_partial across calls and gives each full packet to readPacket, which
 * keeps the stamp with its pid and stream id. The search ends at the first stamp or once
 * kMostScanned bytes have gone by, skipped ones included.
 */
#include "httpsink/TsFirstTimeStamp.h"

#include <algorithm>
#include <cstring>

namespace kiv::httpsink {

void TsFirstTimeStamp::scan(const uint8_t* data, size_t size)
{
    while (size > 0 && !m_found && m_scanned < kMostScanned) {
        // The sync byte is tested only where a packet begins; inside a packet 0x47 is ordinary
        // data.
        if (m_partialSize == 0 && data[0] != 0x47) {
            // Out of step: on to the next sync byte.
            const auto* sync = static_cast<const uint8_t*>(std::memchr(data, 0x47, size));
            const size_t skipped = sync ? static_cast<size_t>(sync - data) : size;
            m_scanned += skipped;
            data += skipped;
            size -= skipped;
            continue;
        }
        const size_t n = std::min(size, kPacket - m_partialSize);
        std::memcpy(m_partial + m_partialSize, data, n);
        m_partialSize += n;
        m_scanned += n;
        data += n;
        size -= n;
        if (m_partialSize == kPacket) {
            readPacket(m_partial);
            m_partialSize = 0;
        }
    }
}

void TsFirstTimeStamp::readPacket(const uint8_t* packet)
{
    const bool unitStart = (packet[1] & 0x40) != 0;
    const int control = (packet[3] >> 4) & 3;
    if (!unitStart || !(control & 1))
        return;
    size_t at = 4;
    // An adaptation field takes its length byte plus that many bytes: a length of 7 puts the
    // payload at 12. A length too large for the packet is refused by the bounds test below.
    if (control & 2)
        at += 1 + size_t{packet[4]};
    // A PES head with its stamp: start code, stream id, length, two flag
    // bytes, header length, then the five bytes of the stamp.
    if (at + 14 > kPacket || packet[at] != 0 || packet[at + 1] != 0 || packet[at + 2] != 1)
        return;
    const uint8_t id = packet[at + 3];
    const bool audioOrVideo = id >= 0xC0 && id <= 0xEF;
    if (!audioOrVideo || (packet[at + 7] & 0x80) == 0)
        return;
    const uint8_t* s = packet + at + 9;
    // Drops the marker bits and joins the groups again: 21 00 05 BF 21 in hexadecimal gives 65536
    // + 24448 + 16 = 90000.
    m_pts = (uint64_t{s[0] & 0x0Eu} << 29) | (uint64_t{s[1]} << 22) | (uint64_t{s[2] & 0xFEu} << 14) |
            (uint64_t{s[3]} << 7) | (uint64_t{s[4]} >> 1);
    m_pid = static_cast<uint16_t>(((packet[1] & 0x1F) << 8) | packet[2]);
    m_streamId = id;
    m_found = true;
}

} // namespace kiv::httpsink
