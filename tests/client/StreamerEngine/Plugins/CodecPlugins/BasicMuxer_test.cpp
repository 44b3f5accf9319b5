/*
 * Feeds x264 packets through BasicMuxer and judges the bytes that reach a stub owner, which keeps
 * header and packet bytes apart. The shared path is encodeAndMux, which adds the stream, writes
 * the header and hands over the packets; the caller must have had a successful init() first.
 * probeErrors then lets ffprobe read header and packets as one file, after close() has ended the
 * output. Tests about settings, failure or an early close need no packets and look at the format
 * context, the log or the empty output instead.
 */
#include "kiv/codecplugins/BasicMuxer.h"

#include "EncoderTestSupport.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <fstream>
#include <string>

using codectest::EncodeRequest;
using codectest::ProfileFixture;
using codectest::StubOwner;
using kiv::codecplugins::BasicMuxer;

namespace {

// The encoder's part: its video stream in the muxer, and its packets in the
// stream's time base.
struct Muxed {
    bool headerOk{false};
    int packetsWritten{0};
    int packetsRefused{0};
};

// Calls between, if given, with the zero-based packet index after the header is out and before
// that packet is written. Refused packets are counted rather than ending the run, so a test can
// assert on both totals.
Muxed encodeAndMux(BasicMuxer& muxer, kiv::codecplugins::FFMpegStreamingProfile& profile, int frames,
                   const std::function<void(int packet)>& between = {})
{
    Muxed result;
    int count = 0;
    bool added = false;
    codectest::encodeX264(profile, frames, [&](AVCodecContext* codec, AVPacket* packet) {
        // The stream is added in the first callback, where the encoder's context is at hand. The
        // header has to follow at once, before a packet is written.
        if (!added) {
            muxer.setVideoStreamIndex(muxer.addStream(nullptr, codec));
            result.headerOk = muxer.writeHeader();
            added = true;
        }
        if (between)
            between(count);
        ++count;
        // Looked up after the header, which may change the stream's time base. With a codec base
        // of 1/25 and the 1/90000 of MPEG-TS, a pts of 1 becomes 3600.
        const AVRational tb = muxer.getFormatContext()->streams[muxer.getVideoStreamIndex()]->time_base;
        const int64_t pts = av_rescale_q(packet->pts, codec->time_base, tb);
        const int64_t dts = av_rescale_q(packet->dts, codec->time_base, tb);
        if (muxer.writeVideoPacket(packet->data, static_cast<unsigned>(packet->size), static_cast<uint64_t>(pts),
                                   static_cast<uint64_t>(dts), packet->flags & AV_PKT_FLAG_KEY, 0))
            ++result.packetsWritten;
        else
            ++result.packetsRefused;
    });
    return result;
}

// ffprobe's error lines and the codec of the first stream, as one text.
std::string probeErrors(const std::string& bytes, const std::string& name)
{
    const std::string path = ::testing::TempDir() + name;
    std::ofstream(path, std::ios::binary) << bytes;
    int status = 0;
    // The order of the redirections matters: stderr goes to the captured output first, then stdout
    // is dropped. The other way round, the errors would be lost too.
    const std::string errors = codectest::runCommand("ffprobe -v error '" + path + "' 2>&1 >/dev/null", &status);
    const std::string codec = codectest::runCommand(
        "ffprobe -v error -select_streams 0 -show_entries stream=codec_name -of default=nw=1:nk=1 '" + path + "'");
    // A good file gives just its codec line, such as "h264\n". Further lines are cut off; with no
    // line break at all, npos + 1 wraps to 0 and the codec part is empty.
    return errors + (status == 0 ? "" : "exit " + std::to_string(status) + "\n") + codec.substr(0, codec.find('\n') + 1);
}

} // namespace

// Fifty frames must give fifty accepted packets, and close() must release the format context.
TEST(BasicMuxer, MpegTsFromHeaderAndPacketBytesProbesClean)
{
    ProfileFixture fixture;
    auto& profile = fixture.make(EncodeRequest{});
    StubOwner owner;
    BasicMuxer muxer(&owner, &profile);
    ASSERT_EQ(muxer.init(), 0);
    const Muxed muxed = encodeAndMux(muxer, profile, 50);
    ASSERT_TRUE(muxed.headerOk);
    EXPECT_EQ(muxed.packetsRefused, 0);
    EXPECT_EQ(muxed.packetsWritten, 50);
    muxer.close();
    EXPECT_EQ(muxer.getFormatContext(), nullptr);
    // A transport stream consists of 188-byte packets that each start with the sync byte 0x47; ten
    // of them are a low bar for 50 frames.
    ASSERT_GT(owner.packets.size(), 188u * 10);
    EXPECT_EQ(owner.packets[0], '\x47');
    EXPECT_EQ(probeErrors(owner.header + owner.packets, "basic.ts"), "h264\n");
}

TEST(BasicMuxer, HeaderBytesComeFirstThroughTheirOwnCallback)
{
    struct Case {
        const char* format;
        const char* headerStart;
    };
    // rfind with position 0 tests whether the header begins with these bytes. The FLV and Matroska
    // starts must arrive through the header callback, ahead of the packet bytes.
    for (const Case& c : {Case{"flv", "FLV"}, Case{"matroska", "\x1a\x45\xdf\xa3"}}) {
        ProfileFixture fixture;
        EncodeRequest request;
        request.format = c.format;
        auto& profile = fixture.make(request);
        StubOwner owner;
        BasicMuxer muxer(&owner, &profile);
        ASSERT_EQ(muxer.init(), 0) << c.format;
        const Muxed muxed = encodeAndMux(muxer, profile, 30);
        ASSERT_TRUE(muxed.headerOk) << c.format;
        muxer.close();
        EXPECT_EQ(owner.header.rfind(c.headerStart, 0), 0u) << c.format;
        EXPECT_FALSE(owner.headerAfterPackets) << c.format;
        EXPECT_FALSE(owner.packets.empty()) << c.format;
        EXPECT_EQ(probeErrors(owner.header + owner.packets, std::string("basic.") + c.format), "h264\n") << c.format;
    }
}

TEST(BasicMuxer, UnknownFormatFailsInitWithItsName)
{
    // Capturing starts before init(), which is the call that logs the format name.
    codectest::LogCapture log;
    ProfileFixture fixture;
    EncodeRequest request;
    request.format = "nosuchformat";
    auto& profile = fixture.make(request);
    StubOwner owner;
    BasicMuxer muxer(&owner, &profile);
    EXPECT_EQ(muxer.init(), -1);
    EXPECT_EQ(muxer.getFormatContext(), nullptr);
    // close() must also be harmless after an init() that failed and left no context.
    muxer.close();
    EXPECT_NE(log.text().find("FFMpegEncoder::initFFMpegContext() could not find output format nosuchformat"),
              std::string::npos);
}

TEST(BasicMuxer, TimingSettingsAndTags)
{
    struct Case {
        const char* format;
        const char* preload;
        const char* maxDelay;
        int expectedMaxDelay;
        int64_t expectedPreload; ///< -1: the format has no such option
    };
    // The settings are seconds as text, the results microseconds: "0.25" becomes 250000 and "1.5"
    // becomes 1500000. With "0" a value for the format applies, such as a delay of 700000 for flv
    // but 1000000 for mpegts.
    const Case cases[] = {
        {"flv", "0", "0", 700000, -1},
        {"mpegts", "0", "0", 1000000, -1},
        {"mpeg", "0", "0.25", 250000, 500000},
        {"mpeg", "1.5", "0", 1000000, 1500000},
    };
    for (const Case& c : cases) {
        ProfileFixture fixture;
        // Parameters and medium are filled in before the profile is made and init() reads it. No
        // header is written here, so the checks see what init() alone has set.
        fixture.params.set("encoderPreload", c.preload);
        fixture.params.set("encoderMaxDelay", c.maxDelay);
        fixture.medium.setAlbum("Album");
        fixture.medium.setTitle("Title");
        fixture.medium.setAuthor("Author");
        fixture.medium.setExtraText2("A genre text that is longer than thirty-one bytes");
        fixture.medium.setExtraNumber1(7);
        EncodeRequest request;
        request.format = c.format;
        StubOwner owner;
        BasicMuxer muxer(&owner, &fixture.make(request));
        ASSERT_EQ(muxer.init(), 0) << c.format;
        AVFormatContext* context = muxer.getFormatContext();
        EXPECT_EQ(context->max_delay, c.expectedMaxDelay) << c.format;
        // The option belongs to the muxer's private data, hence the search through children. If
        // the format lacks it, the call fails and leaves the -1 in place.
        int64_t preload = -1;
        av_opt_get_int(context, "preload", AV_OPT_SEARCH_CHILDREN, &preload);
        EXPECT_EQ(preload, c.expectedPreload) << c.format;
        auto tag = [&](const char* key) {
            const AVDictionaryEntry* e = av_dict_get(context->metadata, key, nullptr, 0);
            return std::string(e ? e->value : "(none)");
        };
        EXPECT_EQ(tag("album"), "Album");
        EXPECT_EQ(tag("title"), "Title");
        EXPECT_EQ(tag("artist"), "Author");
        EXPECT_EQ(tag("genre"), "A genre text that is longer than thirty-one bytes");
        EXPECT_EQ(tag("track"), "7");
        EXPECT_EQ(tag("date"), "(none)") << "a year of 0 is no tag";
        muxer.close();
    }
}

// Without a header there must be no trailer either, and a second close() must do nothing more.
TEST(BasicMuxer, CloseWithoutHeaderWritesNothing)
{
    ProfileFixture fixture;
    EncodeRequest request;
    request.format = "flv";
    StubOwner owner;
    BasicMuxer muxer(&owner, &fixture.make(request));
    ASSERT_EQ(muxer.init(), 0);
    muxer.close();
    muxer.close();
    EXPECT_TRUE(owner.header.empty());
    EXPECT_TRUE(owner.packets.empty());
}

// After a seek the same output goes on: no trailer for the old part, no second header, and no
// packet refused.
TEST(BasicMuxer, SeeksDropTrailerAndHeaderAndGoOnThroughPacketBytes)
{
    struct Case {
        const char* name;
        int seekAt; ///< packet before which the seek happens; -1 before any output
        int seeks;  ///< in a row
    };
    // A seekAt of -1 matches no packet index, so that row seeks once before encoding starts and
    // the callback does nothing.
    const Case cases[] = {{"one seek", 20, 1}, {"two in a row", 20, 2}, {"before any output", -1, 2}};
    for (const Case& c : cases) {
        ProfileFixture fixture;
        EncodeRequest request;
        request.format = "flv";
        auto& profile = fixture.make(request);
        StubOwner owner;
        BasicMuxer muxer(&owner, &profile);
        ASSERT_EQ(muxer.init(), 0);
        // One seek is this pair of calls, suspending first and then resetting the position.
        // Repeating it checks that an already suspended muxer accepts another seek.
        auto seek = [&] {
            for (int i = 0; i < c.seeks; ++i) {
                muxer.suspendOutput();
                muxer.resetPosition(5000);
            }
        };
        if (c.seekAt < 0)
            seek();
        size_t headerBefore = 0, packetsBefore = 0;
        const Muxed muxed = encodeAndMux(muxer, profile, 40, [&](int packet) {
            if (packet != c.seekAt)
                return;
            // Pushes out what is still buffered, so that the sizes noted next cover everything
            // from before the seek. Growth during seek() could then come from the seek alone.
            muxer.flush();
            headerBefore = owner.header.size();
            packetsBefore = owner.packets.size();
            seek();
            EXPECT_EQ(owner.packets.size(), packetsBefore) << c.name << ": no trailer bytes";
        });
        ASSERT_TRUE(muxed.headerOk) << c.name;
        EXPECT_EQ(muxed.packetsRefused, 0) << c.name;
        if (c.seekAt >= 0) {
            EXPECT_EQ(owner.header.size(), headerBefore) << c.name << ": the header is not sent again";
            EXPECT_GT(owner.packets.size(), packetsBefore) << c.name;
        }
        // Holds for the early seek as well: the header is still written later, with the first
        // packet.
        EXPECT_TRUE(muxer.isHeaderWritten()) << c.name;
        muxer.close();
        EXPECT_EQ(owner.header.rfind("FLV", 0), 0u) << c.name;
        EXPECT_FALSE(owner.headerAfterPackets) << c.name;
    }
}
