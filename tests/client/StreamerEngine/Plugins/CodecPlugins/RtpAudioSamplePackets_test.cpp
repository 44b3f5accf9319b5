/*
 * Checks how encoded audio frames are wrapped into RTP payloads by packet classes for AMR, LATM
 * and generic MPEG-4 audio, next to a plain class that adds no header. Frames go in through set
 * and the result is read back through the getters and compared byte by byte, at the sizes where
 * the length fields change or overflow. The last test builds a streaming profile for an output
 * codec and checks which of the classes the factory function picks from it.
 */
#include "kiv/codecplugins/FFMpegStreamingProfile.h"
#include "kiv/codecplugins/RtpAudioSamplePackets.h"

#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/streamer/StreamDescriptionInternal.h"

#include "CodecTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kiv::codecplugins;

namespace {

using Bytes = std::vector<unsigned char>;

/// n bytes counting up from first.
Bytes counting(size_t n, unsigned char first)
{
    // The values wrap after 255, so counting(255, 0) ends in 254 and counting(600, 3) passes
    // through the whole range more than twice. Neighbouring bytes always differ, which makes a
    // payload shifted by one byte visible.
    Bytes out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(first + i);
    return out;
}

Bytes concat(Bytes head, const Bytes& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Null data becomes an empty vector, the same value a table row uses for a refused frame.
Bytes payloadOf(const InternalSamplePacket& packet)
{
    return packet.getData() ? Bytes(packet.getData(), packet.getData() + packet.getSize()) : Bytes();
}

} // namespace

// Runs one table of frames through set, including the largest that fit and the first that do not.
// A refused frame loses its payload only: type, time, duration and flag are checked for those rows
// too.
TEST(RtpAudioSamplePackets, PayloadsOfTheThreeFormats)
{
    struct Row {
        const char* what;
        std::unique_ptr<InternalSamplePacket> packet;
        Bytes frame;
        Bytes expected; // empty: a packet without data
    };
    const Bytes amr = concat({0x3C}, counting(31, 1));
    const Bytes au254 = counting(254, 0);
    const Bytes au255 = counting(255, 0);
    const Bytes au371 = counting(371, 7);
    const Bytes au600 = counting(600, 3);
    const Bytes au8191 = counting(8191, 0);
    // AMR puts 0xF0 in front and clears the top bit of the frame's first byte: 0xBC becomes 0x3C.
    // LATM writes the length as bytes of 255 plus a rest, so 600 is 255 + 255 + 90 and 255 needs a
    // closing 0. Its 10199 bytes take 40 length bytes, 10239 together. The generic form stores the
    // size shifted left by three in 16 bits: 371 * 8 = 0x0B98, and 8191 is the last that fits.
    Row rows[] = {
        {"AMR 0x3C, 32 bytes", std::make_unique<AMRSamplePacket>(), amr, concat({0xF0, 0x3C}, counting(31, 1))},
        {"AMR F bit set", std::make_unique<AMRSamplePacket>(), concat({0xBC}, counting(31, 1)),
         concat({0xF0, 0x3C}, counting(31, 1))},
        {"AMR header only", std::make_unique<AMRSamplePacket>(), {0x44}, {0xF0, 0x44}},
        {"AMR frame type 15", std::make_unique<AMRSamplePacket>(), {0xFC, 0x01}, {0xF0, 0x7C, 0x01}},
        {"LATM 254", std::make_unique<MP4ALATMSamplePacket>(), au254, concat({0xFE}, au254)},
        {"LATM 255", std::make_unique<MP4ALATMSamplePacket>(), au255, concat({0xFF, 0x00}, au255)},
        {"LATM 600", std::make_unique<MP4ALATMSamplePacket>(), au600, concat({0xFF, 0xFF, 0x5A}, au600)},
        {"LATM largest that fits", std::make_unique<MP4ALATMSamplePacket>(), Bytes(10199, 0x11),
         concat(Bytes(39, 0xFF), concat({10199 % 255}, Bytes(10199, 0x11)))},
        {"LATM one byte too large", std::make_unique<MP4ALATMSamplePacket>(), Bytes(10200, 0x11), {}},
        {"generic 371", std::make_unique<MP4AGENSamplePacket>(), au371, concat({0x00, 0x10, 0x0B, 0x98}, au371)},
        {"generic 8191", std::make_unique<MP4AGENSamplePacket>(), au8191, concat({0x00, 0x10, 0xFF, 0xF8}, au8191)},
        {"generic 8192", std::make_unique<MP4AGENSamplePacket>(), Bytes(8192, 1), {}},
        {"generic 1", std::make_unique<MP4AGENSamplePacket>(), {0x42}, {0x00, 0x10, 0x00, 0x08, 0x42}},
    };
    // Capturing has to begin before the first set call, as the warnings are counted after the
    // loop.
    codectest::LogCapture log;
    for (Row& row : rows) {
        SCOPED_TRACE(row.what);
        // An exact-size copy of the frame: a read past it is a read past the heap block.
        std::unique_ptr<unsigned char[]> frame(new unsigned char[row.frame.size()]);
        std::copy(row.frame.begin(), row.frame.end(), frame.get());
        row.packet->set(0, frame.get(), static_cast<uint32_t>(row.frame.size()), 9000, 20, true);
        EXPECT_EQ(payloadOf(*row.packet), row.expected);
        EXPECT_EQ(row.packet->getSize(), row.expected.size());
        EXPECT_EQ(row.packet->getType(), 0);
        EXPECT_EQ(row.packet->getTime(), 9000u);
        EXPECT_EQ(row.packet->getDuration(), 20u);
        EXPECT_TRUE(row.packet->getFlag());
    }
    const std::string text = log.text();
    EXPECT_NE(text.find("[WARN ] - MP4ALATMSamplePacket::set : access unit of 10200 bytes"), std::string::npos)
        << text;
    // Two rows are refused, LATM with 10200 bytes and generic with 8192, but only the first may
    // log a warning.
    size_t warnings = 0;
    for (size_t at = text.find("[WARN ]"); at != std::string::npos; at = text.find("[WARN ]", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 1u) << "mpeg4-generic refuses silently: " << text;
}

// Covers the state before any set, the plain class's copy, and a null frame given to each of the
// four classes.
TEST(RtpAudioSamplePackets, PlainPacketAndEmptyForms)
{
    InternalSamplePacket fresh;
    EXPECT_EQ(fresh.getType(), 2);
    EXPECT_EQ(fresh.getData(), nullptr);
    EXPECT_EQ(fresh.getSize(), 0u);
    EXPECT_FALSE(fresh.getFlag());

    InternalSamplePacket plain;
    const unsigned char five[] = {1, 2, 3, 4, 5};
    plain.set(3, five, 5, 1, 2, false);
    ASSERT_NE(plain.getData(), nullptr);
    EXPECT_EQ(plain.getSize(), 5u);
    EXPECT_EQ(Bytes(plain.getData(), plain.getData() + 5), Bytes(five, five + 5));
    // The padding lies beyond getSize(), which stays 5, so a consumer that goes by the size never
    // sees it.
    EXPECT_EQ(Bytes(plain.getData() + 5, plain.getData() + 15), Bytes(10, 0)) << "ten zero bytes behind";

    // Null data: no payload, the rest carried; a set replaces what was there.
    std::unique_ptr<InternalSamplePacket> kinds[] = {std::make_unique<InternalSamplePacket>(),
                                                     std::make_unique<AMRSamplePacket>(),
                                                     std::make_unique<MP4ALATMSamplePacket>(),
                                                     std::make_unique<MP4AGENSamplePacket>()};
    for (auto& packet : kinds) {
        // Fills the packet first, so that the null call after it shows the old payload is gone.
        // The size of 100 given with the null pointer must be ignored.
        packet->set(0, five, 5, 1, 1, true);
        packet->set(1, nullptr, 100, 77, 8, true);
        EXPECT_EQ(packet->getData(), nullptr);
        EXPECT_EQ(packet->getSize(), 0u);
        EXPECT_EQ(packet->getType(), 1);
        EXPECT_EQ(packet->getTime(), 77u);
        EXPECT_EQ(packet->getDuration(), 8u);
        EXPECT_TRUE(packet->getFlag());
    }
}

// The codec picks the class, audioUseLATM decides between the two AAC forms, with LATM as the
// default, and the plain argument overrides both.
TEST(RtpAudioSamplePackets, ClassFollowsTheOutputCodec)
{
    enum Kind { Plain, Amr, Latm, Generic };
    struct Row {
        const char* codec;
        const char* useLatm; // null: the default
        bool plain;
        Kind expected;
    };
    const Row rows[] = {
        {"amr", nullptr, false, Amr},      {"amr_nb", nullptr, false, Amr}, {"aac", nullptr, false, Latm},
        {"aac", "0", false, Generic},      {"aac", "1", false, Latm},       {"mp3", nullptr, false, Plain},
        {"amr", nullptr, true, Plain},     {"aac", nullptr, true, Plain},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.codec) + (row.plain ? " plain" : ""));
        // The parameter is set only when the row has a value, and before the profile is created,
        // so a null row tests the real default.
        codectest::Params params;
        if (row.useLatm)
            params.set("audioUseLATM", row.useLatm);
        kiv::streamer::MediumDescriptionInternal medium;
        kiv::streamer::InputStreamDescriptionInternal input;
        input.store().video->setCodec("none");
        input.store().audio->setCodec("raw");
        kiv::streamer::RequestedStreamDescriptionInternal requested;
        requested.store().rtp = true;
        requested.store().video->setCodec("none");
        requested.store().audio->setCodec(row.codec);
        auto profile = FFMpegStreamingProfile::create(&params, &medium, &input, &requested);
        ASSERT_NE(profile, nullptr);
        auto packet = createAudioSamplePacket(*profile, row.plain);
        ASSERT_NE(packet, nullptr);
        // Kind stays Plain when no cast matches, so a packet of some further class would be
        // counted as plain too.
        Kind kind = Plain;
        if (dynamic_cast<AMRSamplePacket*>(packet.get()))
            kind = Amr;
        else if (dynamic_cast<MP4ALATMSamplePacket*>(packet.get()))
            kind = Latm;
        else if (dynamic_cast<MP4AGENSamplePacket*>(packet.get()))
            kind = Generic;
        EXPECT_EQ(kind, row.expected);
    }
}
