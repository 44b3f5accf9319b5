/*
 * Reads and writes RDT packets, whose 16 and 32-bit fields go high byte first. An acknowledgement
 * is split into entries by readAcknowledgement(); applyAcknowledgement() then settles each
 * sequence number with CPacketStream, as arrived or to be sent again. The writers check no size,
 * so the caller's buffer must hold the whole packet. Port numbering and the pacing of sends are
 * here too.
 */
#include "kiv/rtsp/RdtPackets.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/rtsp/BitArray.h"
#include "kiv/rtsp/CPacketStream.h"

#include <algorithm>

namespace kiv::rtsp::rdt {

namespace {
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
void put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void put32(uint8_t* p, uint32_t v)
{
    put16(p, static_cast<uint16_t>(v >> 16));
    put16(p + 2, static_cast<uint16_t>(v));
}
// Shared by every stream, so the warning appears once per process.
std::atomic<bool> g_unpacedWarned{false};
} // namespace

// The type follows the first flag byte; a datagram too short to hold it gives 0.
uint16_t packetType(const uint8_t* data, std::size_t length) { return length >= 3 ? get16(data + 1) : 0; }

std::vector<AckEntry> readAcknowledgement(const uint8_t* data, std::size_t length)
{
    std::vector<AckEntry> entries;
    if (!data || length < 3)
        return entries;
    std::size_t at = 3;
    if ((data[0] & 0x80) != 0)
        at += 2; // the 16-bit length; the datagram's own end is what counts
    // The first test must stay first: with the flag set, a 4-byte datagram has at = 5, and the
    // unsigned difference would wrap to a huge number.
    if (at > length || length - at < 6)
        return entries;
    while (at < length) {
        // An entry is 7 fixed bytes, three 16-bit fields and a byte count, then its bitmap: with 5
        // bitmap bytes the next entry starts 12 further on. A broken entry ends the reading, but
        // those before it are kept.
        if (length - at < 7) {
            logWarn(L"RDT acknowledgement: %d bytes at its end are no entry, dropped", static_cast<int>(length - at));
            break;
        }
        AckEntry e;
        e.stream = get16(data + at);
        e.last = get16(data + at + 2);
        e.bits = get16(data + at + 4);
        const std::size_t bytes = data[at + 6];
        at += 7;
        if (bytes > length - at) {
            logWarn(L"RDT acknowledgement: an entry claims %d bitmap bytes, %d are left; dropped",
                    static_cast<int>(bytes), static_cast<int>(length - at));
            break;
        }
        e.bitmap.assign(data + at, data + at + bytes);
        at += bytes;
        entries.push_back(std::move(e));
    }
    return entries;
}

// Counts backwards from the number just before last: last 5 and i 2 give 5 - 1 - 2 = 2. With last
// 0 and i 0 the result is -1, which becomes kSequenceWrap - 1. Both operands are reduced first, so
// adding the wrap once is enough.
uint16_t sequenceBefore(uint16_t last, unsigned i)
{
    const long s = static_cast<long>(last % kSequenceWrap) - 1 - static_cast<long>(i % kSequenceWrap);
    return static_cast<uint16_t>(s < 0 ? s + kSequenceWrap : s);
}

int applyAcknowledgement(const AckEntry& entry, CPacketStream& packets)
{
    BitArray bits;
    bits.fromBytes(entry.bitmap.data(), static_cast<long>(entry.bitmap.size()));
    const std::size_t known = entry.bitmap.empty() ? 0 : 32 * bits.wordCount();
    // Bits beyond the bitmap carry nothing: they are not read.
    const unsigned count = static_cast<unsigned>(std::min<std::size_t>(entry.bits, known));
    int queued = 0;
    for (unsigned i = 0; i < count; ++i) {
        const uint16_t s = sequenceBefore(entry.last, i);
        // A set bit means the packet arrived. A clear one means it is missing, and it is queued
        // and counted only if the stream still hands over its stored packet.
        if (bits.test(i)) {
            packets.AckPacket(entry.stream, s);
            continue;
        }
        MediaPacketPtr packet;
        if (packets.TakeSentPacket(entry.stream, s, &packet) == 1 && packet) {
            if (packet->marker == 2 || packet->marker == 3)
                packets.QueuePriorityResend(entry.stream, s, packet);
            else
                packets.QueueResend(entry.stream, s, packet);
            ++queued;
        }
    }
    return queued;
}

// Fills 11 bytes.
void writeRttResponse(uint8_t* out, uint32_t seconds, uint32_t microseconds)
{
    out[0] = 0;
    put16(out + 1, kRttResponse);
    put32(out + 3, seconds);
    put32(out + 7, microseconds);
}

// Fills 11 bytes. The stream number sits in bits 2 to 6 of the first byte: stream 3 gives 0x80 |
// 0x0C = 0x8C.
void writeStreamEnd(uint8_t* out, int stream, uint16_t sequence, uint32_t timestamp)
{
    out[0] = static_cast<uint8_t>(0x80 | ((stream & 0x1F) << 2));
    put16(out + 1, kStreamEnd);
    put16(out + 3, sequence);
    put32(out + 5, timestamp);
    put16(out + 9, 0);
}

// Fills 9 bytes.
void writeLatencyReport(uint8_t* out, uint32_t outTime)
{
    out[0] = 0x80;
    put16(out + 1, kLatencyReport);
    put16(out + 3, static_cast<uint16_t>(kLatencyBytes));
    put32(out + 5, outTime);
}

// Returns the header's size, 10 to 14 bytes, where the payload starts. Stream 2 with rule 5 fits
// the short fields: first byte 0x44, size 10. Stream 40 with rule 70 puts the marks 31 and 63
// there and adds both numbers as 16-bit fields: first byte 0x7E, size 14.
std::size_t writeDataHeader(uint8_t* out, int stream, uint16_t sequence, int rule, uint32_t timestamp)
{
    const bool streamExpanded = stream >= 31;
    const bool ruleExpanded = rule >= 63;
    out[0] = static_cast<uint8_t>(0x40 | ((streamExpanded ? 31 : stream & 0x1F) << 1));
    put16(out + 1, sequence);
    // Only stream 1 sets this bit, on sequence numbers divisible by ten.
    const bool backToBack = stream == 1 && sequence % 10 == 0;
    out[3] = static_cast<uint8_t>((backToBack ? 0x80 : 0) | (ruleExpanded ? 63 : rule & 0x3F));
    put32(out + 4, timestamp);
    std::size_t at = 8;
    if (streamExpanded) {
        put16(out + at, static_cast<uint16_t>(stream));
        at += 2;
    }
    put16(out + at, 0); // total reliable
    at += 2;
    // The rule's long form comes after the total reliable field, the stream's before it; a reader
    // finds them by this order alone.
    if (ruleExpanded) {
        put16(out + at, static_cast<uint16_t>(rule));
        at += 2;
    }
    return at;
}

int PortCounter::next()
{
    int current = m_next.load();
    int following;
    do {
        // The value before the step is handed out, and kLast is followed by kFirst. If another
        // thread moves the counter first, the failed exchange reloads current and the step is
        // worked out anew, so two callers do not share one step.
        following = current >= kLast ? kFirst : current + 1;
        if (current > kLast || current < kFirst)
            current = kFirst;
    } while (!m_next.compare_exchange_weak(current, following));
    return current;
}

PortCounter& serverPorts()
{
    static PortCounter counter;
    return counter;
}

double transmissionWaitMs(uint32_t payload, int bytesPerSecond, bool resent)
{
    // Also keeps a rate of 0 out of the division below.
    if (bytesPerSecond <= 0) {
        if (!g_unpacedWarned.exchange(true))
            logWarn(L"RDT: the stream announces no bit rate; its packets are sent unpaced");
        return 0.0;
    }
    // 800 instead of 1000 makes the wait four fifths of the playing time: 1000 bytes at 10000
    // bytes per second last 100 ms but wait 80, or 40 when resent.
    const double wait = static_cast<double>(payload) / bytesPerSecond * 800.0;
    return resent ? wait / 2 : wait;
}

} // namespace kiv::rtsp::rdt
