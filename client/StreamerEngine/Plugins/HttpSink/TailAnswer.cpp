/*
 * Makes up a body of a fixed length without storing it: zeros, or null packets for a transport
 * stream, optionally led by one packet that carries a time stamp. byteAt computes a byte from its
 * offset alone, so read only has to advance m_at, and rewind can replay the same bytes.
 */
#include "httpsink/TailAnswer.h"

#include <algorithm>

namespace kiv::httpsink {

namespace {

constexpr uint64_t kPacket = 188;
const uint8_t kNullHead[4] = {0x47, 0x1F, 0xFF, 0x10};

} // namespace

TailAnswer::TailAnswer(uint64_t length, bool transportStream, uint16_t pid, uint8_t streamId, int64_t endPts)
    : m_length(length), m_transportStream(transportStream)
{
    // With a negative endPts m_first stays empty, and byteAt gives a null packet from offset 0 on.
    if (transportStream && endPts >= 0)
        m_first = stampedPacket(pid, streamId, static_cast<uint64_t>(endPts));
}

std::vector<uint8_t> TailAnswer::stampedPacket(uint16_t pid, uint8_t streamId, uint64_t pts)
{
    // A stamp has 33 bits; a larger value wraps as the stream's own clock does.
    pts &= (uint64_t{1} << 33) - 1;
    std::vector<uint8_t> packet(kPacket, 0);
    packet[0] = 0x47;
    packet[1] = static_cast<uint8_t>(0x40 | ((pid >> 8) & 0x1F)); // the start of a unit
    packet[2] = static_cast<uint8_t>(pid & 0xFF);
    packet[3] = 0x10; // payload only
    // The PES head fills the packet: its length covers the three flag
    // bytes, the stamp and the rest of the packet, so a demuxer has the
    // whole unit at once.
    const size_t payload = kPacket - 4 - 14;
    // Counts what follows the length field: 3 + 5 + 170 = 178, which is the 184 bytes after the
    // packet head less the first 6.
    const size_t pesLength = 3 + 5 + payload;
    uint8_t* pes = packet.data() + 4;
    pes[0] = 0;
    pes[1] = 0;
    pes[2] = 1;
    pes[3] = streamId;
    pes[4] = static_cast<uint8_t>(pesLength >> 8);
    pes[5] = static_cast<uint8_t>(pesLength & 0xFF);
    pes[6] = 0x80;
    pes[7] = 0x80; // a presentation stamp only
    pes[8] = 5;
    // The stamp is split into 3, 8, 7, 8 and 7 bits, with a marker bit after the first, third and
    // last group. 90000 becomes 21 00 05 BF 21 in hexadecimal.
    pes[9] = static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E));
    pes[10] = static_cast<uint8_t>((pts >> 22) & 0xFF);
    pes[11] = static_cast<uint8_t>(((pts >> 14) & 0xFE) | 1);
    pes[12] = static_cast<uint8_t>((pts >> 7) & 0xFF);
    pes[13] = static_cast<uint8_t>(((pts << 1) & 0xFE) | 1);
    return packet;
}

uint8_t TailAnswer::byteAt(uint64_t offset) const
{
    if (!m_transportStream)
        return 0;
    if (offset < m_first.size())
        return m_first[offset];
    // m_first is exactly one packet long, so the null packets after it stay aligned: offset 188
    // has phase 0 and gives 0x47.
    const uint64_t phase = offset % kPacket;
    return phase < 4 ? kNullHead[phase] : 0xFF;
}

int64_t TailAnswer::read(void* target, uint64_t* count, uint64_t, uint64_t maximum, bool)
{
    const uint64_t most = maximum != 0 ? maximum : (count ? *count : 0);
    // m_at grows only by n, so the difference cannot wrap; at the end n is 0.
    const uint64_t n = std::min(most, m_length - m_at);
    auto* out = static_cast<uint8_t*>(target);
    for (uint64_t i = 0; i < n; ++i)
        out[i] = byteAt(m_at + i);
    m_at += n;
    if (count)
        *count = n;
    return static_cast<int64_t>(n);
}

bool TailAnswer::rewind()
{
    m_at = 0;
    return true;
}

} // namespace kiv::httpsink
