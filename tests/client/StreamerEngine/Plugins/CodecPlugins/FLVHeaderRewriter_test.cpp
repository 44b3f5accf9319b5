/*
 * Checks the rewriting of the header block that starts an FLV stream: the stream flags and the
 * onMetaData script tag are rebuilt from a streaming profile. Settings builds that profile,
 * muxerHeader() builds the input block, and entriesOf() with bigEndian() decodes the rewritten
 * bytes. The tests cover the new tag's layout and values, the replacement of an existing tag with
 * the following bytes kept, and blocks that must come back unchanged. rewrite() has to run before
 * the block and its size are read.
 */
#include "kiv/codecplugins/FFMpegStreamingProfile.h"
#include "kiv/codecplugins/FLVHeaderRewriter.h"

#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/streamer/StreamDescriptionInternal.h"

#include "CodecTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace kiv::codecplugins;

namespace {

using Bytes = std::vector<unsigned char>;

// A zero duration leaves the duration and totalduration entries out. A zero size does not remove
// bytelength, which is then written as 0.
struct Stream {
    const char* audioCodec = "none";
    const char* videoCodec = "none";
    uint64_t durationMs = 0;
    uint64_t size = 0;
};

/// The settings of an FLV stream from raw input.
class Settings {
public:
    explicit Settings(const Stream& s)
    {
        m_medium.setDuration(s.durationMs);
        m_medium.setSize(s.size);
        m_input.store().video->setCodec("raw");
        // The input is 640x480 and the request below 320x240, so the width and height checks prove
        // that the metadata describes the output.
        m_input.store().video->setWidth(640);
        m_input.store().video->setHeight(480);
        m_input.store().audio->setCodec("raw");
        auto& req = m_requested.store();
        req.format = "flv";
        req.audio->setCodec(s.audioCodec);
        req.audio->setBitrate(128000);
        req.video->setCodec(s.videoCodec);
        req.video->setWidth(320);
        req.video->setHeight(240);
        req.video->setBitrate(500000);
        req.video->setFrameRate(25.0);
        m_profile = FFMpegStreamingProfile::create(&m_params, &m_medium, &m_input, &m_requested);
    }
    const FFMpegStreamingProfile& profile() const { return *m_profile; }

private:
    codectest::Params m_params;
    kiv::streamer::MediumDescriptionInternal m_medium;
    kiv::streamer::InputStreamDescriptionInternal m_input;
    kiv::streamer::RequestedStreamDescriptionInternal m_requested;
    // Declared last and therefore destroyed first, while the members whose addresses went to
    // create() still exist.
    std::unique_ptr<FFMpegStreamingProfile> m_profile;
};

uint32_t bigEndian(const unsigned char* p, int bytes)
{
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | p[i];
    return value;
}

/// The muxer's header: FLV header, PreviousTagSize0, optionally a script
/// tag of metaSize data bytes with its PreviousTagSize, then tail.
Bytes muxerHeader(int metaSize, const Bytes& tail)
{
    // Nine header bytes and a four-byte zero make 13. Byte 4 holds the stream flags, 0x04 for
    // audio and 0x01 for video. It claims both here, so a test with one stream sees whether the
    // flags are corrected.
    Bytes out = {'F', 'L', 'V', 1, 0x05, 0, 0, 0, 9, 0, 0, 0, 0};
    if (metaSize >= 0) {
        // The data size is a 24-bit big-endian number: 300 is written as 00 01 2C. A negative
        // metaSize skips the tag, whereas 0 writes one with no data.
        const Bytes tag = {0x12, static_cast<unsigned char>(metaSize >> 16), static_cast<unsigned char>(metaSize >> 8),
                           static_cast<unsigned char>(metaSize), 0, 0, 0, 0, 0, 0, 0};
        out.insert(out.end(), tag.begin(), tag.end());
        out.insert(out.end(), static_cast<size_t>(metaSize), 0xEE);
        // PreviousTagSize counts the 11-byte tag header as well, so 300 data bytes give 311.
        const uint32_t previous = static_cast<uint32_t>(metaSize) + 11;
        for (int i = 3; i >= 0; --i)
            out.push_back(static_cast<unsigned char>(previous >> (8 * i)));
    }
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

/// The ECMA array's entries, in order, with their values.
std::vector<std::pair<std::string, double>> entriesOf(const unsigned char* tag, uint32_t count)
{
    std::vector<std::pair<std::string, double>> out;
    // The first entry follows 11 bytes of tag header, 13 of the onMetaData string and 5 of array
    // marker and count.
    const unsigned char* p = tag + 29;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t length = bigEndian(p, 2);
        std::string name(reinterpret_cast<const char*>(p + 2), length);
        p += 2 + length;
        // Type 0x00 marks a number, stored as a big-endian double in the next eight bytes. The
        // bits are gathered in an integer first, so the result does not depend on the host's byte
        // order.
        EXPECT_EQ(*p, 0x00) << name;
        uint64_t bits = 0;
        for (int b = 1; b <= 8; ++b)
            bits = (bits << 8) | p[b];
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        out.emplace_back(name, value);
        p += 9;
    }
    return out;
}

} // namespace

TEST(FLVHeaderRewriter, FlagsEntriesAndSizes)
{
    struct Row {
        const char* what;
        Stream stream;
        unsigned char flags;
        uint32_t entries;
        uint32_t dataSize;
        double videoCodecId; // -1: no such entry
    };
    // The data size is 18 bytes up to the entries, 11 plus the name length for each entry, and 3
    // for the end marker. The first row has 7 entries whose names total 80 characters: 18 + 77 +
    // 80 + 3 = 178. Duration and totalduration add 19 and 24 bytes, which is part of the step to
    // 297.
    const Row rows[] = {
        {"audio only, libmp3lame, no duration", {"mp3", "none", 0, 3000000}, 0x04, 7, 178, -1},
        {"video only, flv", {"none", "svq", 0, 0}, 0x01, 10, 231, 2},
        {"audio, video and duration", {"mp3", "h264", 61500, 0}, 0x05, 13, 297, 0},
        {"vp6 with duration", {"aac", "vp6", 1000, 0}, 0x05, 13, 297, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Settings settings(row.stream);
        // The bare 13-byte header: the block is header, tag and its size field.
        const Bytes header = muxerHeader(-1, {});
        FLVHeaderRewriter rewriter(header.data(), static_cast<uint32_t>(header.size()), settings.profile());
        ASSERT_TRUE(rewriter.rewrite());
        const unsigned char* block = rewriter.getBlock();
        EXPECT_EQ(rewriter.getBlockSize(), 13 + 11 + row.dataSize + 4);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(block), 3), "FLV");
        EXPECT_EQ(block[4], row.flags);
        const unsigned char* tag = block + 13;
        EXPECT_EQ(tag[0], 0x12);
        EXPECT_EQ(bigEndian(tag + 1, 3), row.dataSize);
        EXPECT_EQ(bigEndian(tag + 4, 7), 0u) << "timestamp and stream id";
        // The explicit length 13 is needed because the literal contains a zero byte. 0x02 marks a
        // string and 00 0a is its length, 10.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(tag + 11), 13), std::string("\x02\x00\x0aonMetaData", 13));
        EXPECT_EQ(tag[24], 0x08);
        EXPECT_EQ(bigEndian(tag + 25, 4), row.entries);
        EXPECT_EQ(bigEndian(tag + 11 + row.dataSize, 4), row.dataSize + 11);
        EXPECT_EQ(bigEndian(tag + 11 + row.dataSize - 3, 3), 9u) << "the array's end marker";

        const auto entries = entriesOf(tag, row.entries);
        std::map<std::string, double> byName(entries.begin(), entries.end());
        EXPECT_EQ(entries.front().first, row.stream.durationMs ? "duration" : "starttime");
        EXPECT_EQ(entries.back().first, "bytelength");
        EXPECT_DOUBLE_EQ(byName["bytelength"], static_cast<double>(row.stream.size));
        EXPECT_DOUBLE_EQ(byName["starttime"], 0.0001);
        if (row.stream.durationMs) {
            EXPECT_DOUBLE_EQ(byName["duration"], row.stream.durationMs / 1000.0);
            EXPECT_DOUBLE_EQ(byName["totalduration"], row.stream.durationMs / 1000.0);
        }
        // This count must come before the lookup with [], which would insert the missing key. The
        // value alone cannot show absence, because h264 has the valid id 0.
        EXPECT_EQ(byName.count("videocodecid"), row.videoCodecId >= 0 ? 1u : 0u);
        if (row.videoCodecId >= 0) {
            EXPECT_DOUBLE_EQ(byName["videocodecid"], row.videoCodecId);
            EXPECT_DOUBLE_EQ(byName["width"], 320);
            EXPECT_DOUBLE_EQ(byName["height"], 240);
            EXPECT_DOUBLE_EQ(byName["framerate"], 25);
            // Data rates are in kilobits: the requested 500000 becomes 500. Without video the
            // entry stays, with value 0.
            EXPECT_DOUBLE_EQ(byName["videodatarate"], 500);
        } else {
            EXPECT_DOUBLE_EQ(byName["videodatarate"], 0);
        }
        if (row.flags & 0x04) {
            EXPECT_DOUBLE_EQ(byName["audiocodecid"], std::strcmp(row.stream.audioCodec, "mp3") == 0 ? 2 : 0);
        }
    }
}

TEST(FLVHeaderRewriter, ReplacesTheMuxerTagAndKeepsWhatFollows)
{
    Settings settings({"mp3", "none", 0, 0});
    // Behind the muxer's metadata: an audio sequence-header tag.
    const Bytes tail = {0x08, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0x2F, 0x00, 0, 0, 0, 13};
    const Bytes header = muxerHeader(300, tail);
    FLVHeaderRewriter rewriter(header.data(), static_cast<uint32_t>(header.size()), settings.profile());
    ASSERT_TRUE(rewriter.rewrite());
    // The new part is 13 + 11 + 178 + 4 = 206 bytes, however long the muxer's own tag was. The
    // check is fatal because the comparison below uses the block size as the end of its range.
    ASSERT_EQ(rewriter.getBlockSize(), 206 + tail.size());
    EXPECT_EQ(rewriter.getBlock()[4], 0x04);
    EXPECT_EQ(bigEndian(rewriter.getBlock() + 14, 3), 178u);
    EXPECT_EQ(Bytes(rewriter.getBlock() + 206, rewriter.getBlock() + rewriter.getBlockSize()), tail);
}

TEST(FLVHeaderRewriter, BlocksThatCannotBeRebuiltPassUnchangedWithAWarning)
{
    Settings settings({"mp3", "none", 0, 0});
    const Bytes bare = muxerHeader(-1, {});
    Bytes shortTag = muxerHeader(-1, {0x12, 0, 0});
    Bytes oversized = muxerHeader(40, {});
    oversized[15] = 41; // declares one byte more than the block holds
    struct Row {
        const char* what;
        Bytes header;
    };
    // The 12-byte row is one short of the smallest usable header. The cut tag has 3 of its 11
    // header bytes.
    const Row rows[] = {
        {"empty", {}},
        {"two bytes", {'F', 'L'}},
        {"not FLV", Bytes(64, 'x')},
        {"12 bytes", Bytes(bare.begin(), bare.begin() + 12)},
        {"metadata tag header cut", shortTag},
        {"metadata larger than the block", oversized},
    };
    codectest::LogCapture log;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FLVHeaderRewriter rewriter(row.header.empty() ? nullptr : row.header.data(),
                                   static_cast<uint32_t>(row.header.size()), settings.profile());
        EXPECT_FALSE(rewriter.rewrite());
        // After a failed rewrite the getters still deliver the input bytes, so a caller can send
        // the block either way.
        EXPECT_EQ(Bytes(rewriter.getBlock(), rewriter.getBlock() + rewriter.getBlockSize()), row.header);
    }
    const std::string text = log.text();
    size_t warnings = 0;
    // Counts the warnings over the whole loop. The total must equal the number of rows, so an
    // extra warning fails the test too.
    for (size_t at = text.find("[WARN ] - FLVHeaderRewriter"); at != std::string::npos;
         at = text.find("[WARN ] - FLVHeaderRewriter", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, std::size(rows)) << text;
}
