// The feed's datagrams and property lists, byte for byte.

#include "kiv/rtspsink/RtspAnnouncement.h"
#include "kiv/rtspsink/RtspFeedPackets.h"

#include "RtspFeedReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kiv::rtspsink;
using kiv::rtspsink::test::Properties;
using kiv::rtspsink::test::readProperties;

namespace {

// Numbers and character literals mix in one list; each is cut to its low eight bits, so one list
// item is one expected byte.
std::vector<uint8_t> bytes(std::initializer_list<int> list)
{
    std::vector<uint8_t> out;
    for (int b : list)
        out.push_back(static_cast<uint8_t>(b));
    return out;
}

} // namespace

TEST(RtspFeedPackets, SetupAndEndOfStreamDatagrams)
{
    // The buffer starts as 0xAA rather than zero, so a byte the writer skips shows as a mismatch
    // where a zero is expected.
    std::vector<uint8_t> out(kMaxDatagram, 0xAA);
    // 44 is 36 zero bytes, a two-byte big-endian name length and the six characters of "17.3gp".
    ASSERT_EQ(writeSetupDatagram("17.3gp", out.data()), 44u);
    std::vector<uint8_t> expected(36, 0);
    for (int b : std::initializer_list<int>{0x00, 0x06, '1', '7', '.', '3', 'g', 'p'})
        expected.push_back(static_cast<uint8_t>(b));
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 44), expected);

    // The receiver ignores names outside 1 to 79 bytes: they are never sent.
    EXPECT_EQ(writeSetupDatagram("", out.data()), 0u);
    // The longest name gives 38 + 79 = 117 bytes; one character more and the writer returns 0,
    // which a caller must take as nothing to send.
    EXPECT_EQ(writeSetupDatagram(std::string(79, 'x'), out.data()), 38u + 79u);
    EXPECT_EQ(writeSetupDatagram(std::string(80, 'x'), out.data()), 0u);

    // An end of stream is six bytes long: the type byte 8 and five zeros.
    ASSERT_EQ(writeEosDatagram(out.data()), 6u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 6), bytes({8, 0, 0, 0, 0, 0}));
}

TEST(RtspFeedPackets, PropertyEncoding)
{
    // A property is a two-byte name length, the name, a kind byte and four big-endian bytes. For
    // kind 0 those four are the value, so -1 goes out as four 0xFF; for kind 2 they are the count
    // of the bytes that follow. The two entries take 19 and 17 bytes.
    PropertyList list;
    list.addInt("StreamNumber", -1);
    list.addBytes("StreamID", "17");
    const std::vector<uint8_t> expected =
        bytes({0, 12, 'S', 't', 'r', 'e', 'a', 'm', 'N', 'u', 'm', 'b', 'e', 'r', 0, 0xFF, 0xFF, 0xFF, 0xFF, //
               0, 8, 'S', 't', 'r', 'e', 'a', 'm', 'I', 'D', 2, 0, 0, 0, 2, '1', '7'});
    EXPECT_EQ(list.bytes(), expected);

    std::vector<uint8_t> out(kMaxDatagram, 0xAA);
    // A fixed header of 26 bytes comes before the list: 26 + 36 = 62 here.
    ASSERT_EQ(writePropertyDatagram(list, out.data()), 26 + expected.size());
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 1, out.begin() + 26), std::vector<uint8_t>(25, 0));
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 26, out.begin() + 26 + expected.size()), expected);
    // An empty list is still a valid datagram of the header alone, unlike the 0 that stands for a
    // list too long.
    EXPECT_EQ(writePropertyDatagram(PropertyList(), out.data()), 26u);

    PropertyList tooLong;
    // The value alone is kMaxPropertyList bytes long, so the 16 bytes for name length, name, kind
    // and count push the list past the limit.
    tooLong.addBytes("Extradata", std::string(kMaxPropertyList, 'x'));
    EXPECT_EQ(writePropertyDatagram(tooLong, out.data()), 0u);
}

TEST(RtspFeedPackets, DataDatagramHeaderAndSplit)
{
    DataHeader header;
    // The bytes within each number differ, so a swapped byte order or a field at the wrong offset
    // cannot pass.
    header.sequence = 0x01020304;
    header.time = 0x1122334455ULL; // only the low 32 bits travel
    header.rtpTimestamp = 0x99AABBCCDDULL;
    header.stream = 1;
    header.sync = true;
    header.marker = true;
    // One byte more than a datagram's payload of 61400, the smallest size that needs a second
    // datagram.
    std::vector<uint8_t> sample(61401);
    // Neighbouring bytes differ by 7 modulo 256, so a copy that starts one byte off is noticed.
    for (std::size_t i = 0; i < sample.size(); ++i)
        sample[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> out(kMaxDatagram, 0xAA);

    // A full datagram is the 40-byte header and 61400 bytes of payload, 61440 in all.
    ASSERT_EQ(writeDataDatagram(header, sample.data(), sample.size(), 0, out.data()), kMaxDatagram);
    // Bytes 2 to 5 hold the length (0xF000 is 61440), 6 to 9 the sequence, 10 to 17 the time
    // twice, 18 to 21 the RTP timestamp and 30 to 31 the stream. Sync at 32 and marker at 34 have
    // their low byte first, unlike the big-endian fields before them.
    const std::vector<uint8_t> first = bytes({2, 0, 0, 0, 0xF0, 0x00, 1, 2, 3, 4, 0x22, 0x33, 0x44, 0x55, 0x22, 0x33,
                                              0x44, 0x55, 0xAA, 0xBB, 0xCC, 0xDD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0,
                                              1, 0, 0, 0, 0, 0});
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 40), first);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 40, out.end()),
              std::vector<uint8_t>(sample.begin(), sample.begin() + 61400));

    // The offset argument selects the part of the sample to send: from 61400 one byte is left,
    // which makes 40 + 1 = 41.
    ASSERT_EQ(writeDataDatagram(header, sample.data(), sample.size(), kMaxPayload, out.data()), 41u);
    std::vector<uint8_t> second = first;
    // The length field is the offset plus this datagram's own length, 61400 + 41, not the 41 bytes
    // sent. The other header fields repeat those of the first part.
    second[2] = 0, second[3] = 0, second[4] = 0xF0, second[5] = 0x01; // 61,441
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 40), second);
    EXPECT_EQ(out[40], sample.back());
    // An offset at the end of the sample yields 0, which can end a sending loop. An empty sample
    // at offset 0 is the exception: it still gets a datagram of the bare header, as the first row
    // below expects.
    EXPECT_EQ(writeDataDatagram(header, sample.data(), sample.size(), sample.size(), out.data()), 0u);

    // Sizes around the one-datagram limit: datagram length, length field.
    struct Row {
        std::size_t size;
        std::size_t datagram;
        uint32_t field;
    };
    for (const Row& row : {Row{0, 40, 40}, Row{1, 41, 41}, Row{61400, 61440, 61440}}) {
        std::vector<uint8_t> s(row.size, 5);
        ASSERT_EQ(writeDataDatagram(header, s.data(), s.size(), 0, out.data()), row.datagram) << row.size;
        // The four bytes are put together by hand to check that the field is big-endian.
        EXPECT_EQ((uint32_t(out[2]) << 24) | (out[3] << 16) | (out[4] << 8) | out[5], row.field) << row.size;
    }
    // With both flags off the four bytes become zero, so the ones seen above do come from the
    // flags.
    header.sync = false;
    header.marker = false;
    writeDataDatagram(header, sample.data(), 10, 0, out.data());
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 32, out.begin() + 36), bytes({0, 0, 0, 0}));
}

TEST(RtspAnnouncement, StreamLayoutAndGeneralList)
{
    // Streams are numbered without gaps: audio takes 0 when present and video the next free
    // number, so video is 1 beside audio and 0 alone. An absent stream has -1.
    struct Row {
        bool audio, video;
        int count, audioStream, videoStream;
    };
    for (const Row& row : {Row{true, true, 2, 0, 1}, Row{false, true, 1, -1, 0}, Row{true, false, 1, 0, -1},
                           Row{false, false, 0, -1, -1}}) {
        const StreamLayout layout = StreamLayout::of(row.audio, row.video);
        EXPECT_EQ(layout.count, row.count);
        EXPECT_EQ(layout.audioStream, row.audioStream);
        EXPECT_EQ(layout.videoStream, row.videoStream);
    }

    Announcement a;
    a.streamId = 17;
    a.durationMs = 0x100000000ULL + 5000; // the low 32 bits travel
    a.layout = StreamLayout::of(true, true);
    const Properties general = readProperties(generalProperties(a).bytes());
    // The comparison below covers the order as well as the names, so a property that is added or
    // moved must be changed here too.
    const std::vector<std::string> names = {"SureStream",    "AvgBitRate",   "AvgPacketSize", "MaxBitRate", "MaxPacketSize",
                                            "StreamNumber", "StreamCount", "Duration",      "StreamID"};
    EXPECT_EQ(general.names(), names);
    EXPECT_EQ(general.integer("SureStream"), 1);
    // The list for the whole presentation carries -1 where the audio and video lists carry their
    // stream's number.
    EXPECT_EQ(general.integer("StreamNumber"), -1);
    EXPECT_EQ(general.integer("StreamCount"), 2);
    EXPECT_EQ(general.integer("Duration"), 5000);
    EXPECT_EQ(general.text("StreamID"), "17");
}

TEST(RtspAnnouncement, StreamMuxConfig)
{
    // 0 1 000000 0000 000 | 0x12 0x13 | 000 11111111 0 0 | 4 padding bits.
    EXPECT_EQ(streamMuxConfigHex(""), "400024263fc0");
    // An AudioSpecificConfig of 0x11 0x90 (AAC LC, 48 kHz, stereo).
    EXPECT_EQ(streamMuxConfigHex("1190"), "400023203fc0");
    // An odd last digit is read alone.
    EXPECT_EQ(streamMuxConfigHex("119"), streamMuxConfigHex("1109"));
}

TEST(RtspAnnouncement, AudioCodecRows)
{
    struct Row {
        std::string codec;
        bool latm;
        std::string config;
        std::string codecText; // empty: no codec properties
        std::string fmtp;
    };
    // Bitrate, sample rate and channels are the same in each row, so the texts differ by codec,
    // LATM flag and configuration alone. The aac row has no configuration and shows the fallback
    // from streamMuxConfigHex; libfaac without LATM becomes mpeg4-generic and carries its
    // configuration unchanged.
    const Row rows[] = {
        {"libamr_nb", true, "", "AMR/8000/1", "97 octet-align"},
        {"aac", true, "", "MP4A-LATM/8000/1", "97 profile-level-id=40; cpresent=0; config=400024263fc0"},
        {"libfaac", false, "1588", "mpeg4-generic/8000/1",
         "97 mode=AAC-hbr; bitrate=24000; config=1588; SizeLength=13; IndexLength=3; IndexDeltaLength=3;"},
        {"libmp3lame", true, "", "MP3/8000/1", "97 octet-align"},
        {"vorbis", true, "", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.codec);
        Announcement a;
        a.streamId = 3;
        a.durationMs = 1234;
        a.useLatm = row.latm;
        a.layout = StreamLayout::of(true, false);
        a.audio = {row.codec, row.config, 24000, 8000, 1};
        const Properties p = readProperties(audioProperties(a).bytes());
        std::vector<std::string> names = {"SureStream",   "AvgBitRate",   "MaxBitRate", "TIASBitRate",
                                          "MaxPacketRate", "StreamNumber", "StreamCount"};
        // The codec properties come as a block between StreamCount and Duration. A codec without a
        // mapping, here vorbis, loses the block but keeps the rest of the list.
        if (!row.codecText.empty())
            names.insert(names.end(), {"Codec", "MimeType", "Rtpmap", "Fmtp"});
        names.insert(names.end(), {"Duration", "StreamID"});
        EXPECT_EQ(p.names(), names);
        EXPECT_EQ(p.integer("AvgBitRate"), 24000);
        EXPECT_EQ(p.integer("TIASBitRate"), 24000);
        EXPECT_EQ(p.integer("MaxPacketRate"), 31);
        EXPECT_EQ(p.integer("StreamNumber"), 0);
        EXPECT_EQ(p.integer("Duration"), 1234);
        // The lookups below throw on a missing name, so a row without codec properties must leave
        // the loop body here.
        if (row.codecText.empty())
            continue;
        EXPECT_EQ(p.text("Codec"), row.codecText);
        EXPECT_EQ(p.text("MimeType"), "audio/3gpp");
        // 97 is the payload type used for audio, repeated at the start of Fmtp; the video rows use
        // 96.
        EXPECT_EQ(p.text("Rtpmap"), "97 " + row.codecText);
        EXPECT_EQ(p.text("Fmtp"), row.fmtp);
    }
    // Above 24 kHz the LATM profile level is 41.
    Announcement a;
    // useLatm keeps its default here, and the LATM text expected below shows that the default is
    // on.
    a.layout = StreamLayout::of(true, false);
    a.audio = {"aac", "1190", 64000, 48000, 2};
    EXPECT_EQ(readProperties(audioProperties(a).bytes()).text("Fmtp"),
              "97 profile-level-id=41; cpresent=0; config=400023203fc0");
}

TEST(RtspAnnouncement, VideoCodecRows)
{
    Announcement a;
    a.streamId = 17;
    a.durationMs = 9000;
    a.layout = StreamLayout::of(true, true);
    a.video = {"h263", "", 128000, 176, 144};
    Properties p = readProperties(videoProperties(a).bytes());
    // For h263 Duration occurs twice, before StreamID and at the end; the mpeg4 and theora lists
    // below have it at the end alone. A lookup by name returns the first, so the second shows up
    // in names() only.
    EXPECT_EQ(p.names(), (std::vector<std::string>{"SureStream", "AvgBitRate", "MaxBitRate", "TIASBitRate",
                                                   "MaxPacketRate", "StreamNumber", "StreamCount", "Codec",
                                                   "MimeType", "Rtpmap", "Duration", "StreamID", "Cliprect",
                                                   "FrameSize", "Duration"}));
    EXPECT_EQ(p.integer("MaxPacketRate"), 16);
    // Audio is part of the layout and holds number 0, so video is 1.
    EXPECT_EQ(p.integer("StreamNumber"), 1);
    EXPECT_EQ(p.text("Codec"), "H263-1998/90000");
    EXPECT_EQ(p.text("Rtpmap"), "96 H263-1998/90000");
    EXPECT_EQ(p.text("Cliprect"), "0,0,144,176"); // height before width
    EXPECT_EQ(p.text("FrameSize"), "96 176-144");

    // MPEG-4 with a long configuration and a known size: Fmtp, Extradata and
    // FileLength.
    const std::string config = "000001b001000001b58913000001000000012000c48d8800cd0a041e1463000001b24c61766335";
    a.video = {"mpeg4", config, 256000, 320, 240};
    // The size does not fit in 32 bits, and integer properties have no more than that, so
    // FileLength travels as decimal text.
    a.sizeBytes = 5000000000ULL;
    p = readProperties(videoProperties(a).bytes());
    EXPECT_EQ(p.names(), (std::vector<std::string>{"SureStream", "AvgBitRate", "MaxBitRate", "TIASBitRate",
                                                   "MaxPacketRate", "StreamNumber", "StreamCount", "Codec",
                                                   "MimeType", "Rtpmap", "Fmtp", "StreamID", "Cliprect",
                                                   "FrameSize", "Extradata", "Duration", "FileLength"}));
    EXPECT_EQ(p.text("Codec"), "MP4V-ES/90000");
    EXPECT_EQ(p.text("Fmtp"), "96 profile-level-id=1; config=" + config);
    // The configuration's characters are themselves written as two hex digits each: 78 characters
    // become 156.
    EXPECT_EQ(p.text("Extradata").size(), 2 * config.size());
    EXPECT_EQ(p.text("Extradata").substr(0, 6), "303030"); // "000" as character codes
    EXPECT_EQ(p.text("FileLength"), "5000000000");

    // A short configuration carries no Extradata; another codec no codec rows.
    a.video = {"theora", "0011", 1, 2, 3};
    // A size of 0 means unknown, and FileLength is then left out instead of being sent as zero.
    a.sizeBytes = 0;
    p = readProperties(videoProperties(a).bytes());
    EXPECT_EQ(p.names(), (std::vector<std::string>{"SureStream", "AvgBitRate", "MaxBitRate", "TIASBitRate",
                                                   "MaxPacketRate", "StreamNumber", "StreamCount", "StreamID",
                                                   "Cliprect", "FrameSize", "Duration"}));
}
