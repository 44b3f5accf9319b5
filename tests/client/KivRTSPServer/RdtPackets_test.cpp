// RDT control packets: acknowledgements into the retransmission tables
// (honest and lying ones), the packets the server writes, the port counter
// and the pacing wait.

#include "kiv/rtsp/CPacketStream.h"
#include "kiv/rtsp/RdtPackets.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace kiv::rtsp::rdt;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes entry(uint16_t stream, uint16_t last, uint16_t bits, const Bytes& bitmap, int byteCount = -1)
{
    Bytes b{uint8_t(stream >> 8), uint8_t(stream), uint8_t(last >> 8), uint8_t(last), uint8_t(bits >> 8), uint8_t(bits),
            uint8_t(byteCount < 0 ? bitmap.size() : byteCount)};
    b.insert(b.end(), bitmap.begin(), bitmap.end());
    return b;
}

Bytes ack(const std::vector<Bytes>& entries, bool withLength = false)
{
    Bytes b{uint8_t(withLength ? 0x80 : 0), 0xFF, 0x02};
    if (withLength)
        b.insert(b.end(), {0x00, 0x00});
    for (const Bytes& e : entries)
        b.insert(b.end(), e.begin(), e.end());
    return b;
}

MediaPacketPtr kept(CPacketStream& packets, int stream, uint16_t sequence, uint8_t marker = 1)
{
    auto p = std::make_shared<MediaPacket>();
    p->marker = marker;
    packets.AddSentPacket(stream, sequence, sequence, p);
    return p;
}

bool stillKept(CPacketStream& packets, int stream, uint16_t sequence)
{
    MediaPacketPtr p;
    const bool found = packets.TakeSentPacket(stream, sequence, &p) == 1 && p;
    if (found)
        packets.AddSentPacket(stream, sequence, sequence, p);
    return found;
}

TEST(RdtPackets, AcknowledgementBitsFreeOrResendAcrossTheSequenceWrap)
{
    // Last 2 with 5 bits covers 1, 0, 65279, 65278, 65277.
    EXPECT_EQ(sequenceBefore(2, 0), 1);
    EXPECT_EQ(sequenceBefore(2, 2), 65279);
    EXPECT_EQ(sequenceBefore(2, 4), 65277);
    CPacketStream packets;
    for (uint16_t s : {1, 0, 65279, 65278, 65277, 3})
        kept(packets, 0, s, s == 65278 ? 2 : 1);
    // Bits 0 and 2 set (the bitmap's words are little-endian): 1 and 65279
    // arrived; 0, 65278 and 65277 are lost.
    const Bytes packet = ack({entry(0, 2, 5, {0x05, 0, 0, 0})});
    const auto entries = readAcknowledgement(packet.data(), packet.size());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(applyAcknowledgement(entries[0], packets), 3);
    for (uint16_t s : {1, 0, 65279, 65278, 65277})
        EXPECT_FALSE(stillKept(packets, 0, s)) << s;
    EXPECT_TRUE(stillKept(packets, 0, 3));
    // The lost packet with marker 2 goes first (priority table), then the others.
    MediaPacketPtr next;
    uint32_t length = 0;
    int delay = 0;
    ASSERT_EQ(packets.GetPriorityPacket(&next, &length, false, &delay, 0), 1);
    EXPECT_EQ(next->marker, 2);
}

TEST(RdtPackets, LyingOrCutAcknowledgementsKeepTheirHonestEntries)
{
    const struct {
        const char* name;
        Bytes packet;
        std::size_t entries;
    } rows[] = {
        {"two honest entries, with a length field", ack({entry(0, 9, 8, {0xFF}), entry(1, 4, 3, {})}, true), 2},
        {"a byte count beyond the packet drops that entry", ack({entry(0, 9, 8, {0xFF}), entry(1, 4, 8, {1, 2}, 200)}), 1},
        {"a remainder shorter than an entry", [] {
             Bytes b = ack({entry(0, 9, 8, {0xFF})});
             b.insert(b.end(), {0, 1, 0, 2});
             return b;
         }(), 1},
        {"data shorter than 6 bytes", Bytes{0, 0xFF, 0x02, 0, 1, 0, 2}, 0},
        {"only a header", Bytes{0x80, 0xFF, 0x02, 0}, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(readAcknowledgement(row.packet.data(), row.packet.size()).size(), row.entries);
    }
    // A bit count beyond the bitmap reads only the bitmap's bits.
    CPacketStream packets;
    kept(packets, 0, 100);
    kept(packets, 0, 10);
    const Bytes wide = ack({entry(0, 200, 1000, {0xFF})});
    const auto entries = readAcknowledgement(wide.data(), wide.size());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(applyAcknowledgement(entries[0], packets), 0);
    EXPECT_TRUE(stillKept(packets, 0, 100));
    EXPECT_TRUE(stillKept(packets, 0, 10));
}

TEST(RdtPackets, ServerPacketsHaveTheirLayouts)
{
    uint8_t rtt[kControlBytes];
    writeRttResponse(rtt, 0x01020304, 0x0A0B0C0D);
    EXPECT_EQ(Bytes(rtt, rtt + 11), (Bytes{0, 0xFF, 0x04, 1, 2, 3, 4, 0x0A, 0x0B, 0x0C, 0x0D}));
    EXPECT_EQ(packetType(rtt, sizeof rtt), kRttResponse);
    uint8_t end[kControlBytes];
    writeStreamEnd(end, 1, 0x1234, 0xA1B2C3D4);
    EXPECT_EQ(Bytes(end, end + 11), (Bytes{0x84, 0xFF, 0x06, 0x12, 0x34, 0xA1, 0xB2, 0xC3, 0xD4, 0, 0}));
    uint8_t latency[kLatencyBytes];
    writeLatencyReport(latency, 1010);
    EXPECT_EQ(Bytes(latency, latency + 9), (Bytes{0x80, 0xFF, 0x08, 0, 9, 0, 0, 0x03, 0xF2}));
    EXPECT_EQ(packetType(latency, 2), 0);
}

TEST(RdtPackets, PortCounterWrapsAndPacingNeedsABitRate)
{
    PortCounter ports;
    EXPECT_EQ(ports.next(), 20000);
    EXPECT_EQ(ports.next(), 20001);
    ports.reset(64999);
    EXPECT_EQ(ports.next(), 64999);
    EXPECT_EQ(ports.next(), 65000);
    EXPECT_EQ(ports.next(), 20000);
    EXPECT_DOUBLE_EQ(transmissionWaitMs(1000, 10000, false), 80.0);
    EXPECT_DOUBLE_EQ(transmissionWaitMs(1000, 10000, true), 40.0);
    EXPECT_DOUBLE_EQ(transmissionWaitMs(1000, 0, false), 0.0);
}

} // namespace
