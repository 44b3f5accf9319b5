// The frame grabber on hand-made packets, and the frame grab of the engine on
// raw clips through the test plug-ins: conversions to bottom-up BGR24, the
// picture header, which picture is kept, and the grab's failures.
#include "EngineTestSupport.h"

#include "kiv/streamerclient/StreamerEngineImpl.h"
#include "kiv/streamerclient/ThumbnailProcessor.h"

#include "kiv/streamer/SampleFormats.h"
#include "kiv/streamer/StreamDescriptionInternal.h"

#include "kiv/foundation/SimpleSamplePacket.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <string>
#include <vector>

using namespace kiv::streamer;
using namespace kiv::streamerclient;

namespace {

using Bytes = std::vector<uint8_t>;

/// A grabber opened on a w x h video of format.
void openGrabber(ThumbnailProcessor& grabber, int format, int w, int h, int flip = 0, int expect = 0)
{
    // The description is local and gone when this helper returns, so the grabber has to take what
    // it needs from it during open().
    InputStreamDescriptionInternal description;
    VideoPacketDescription* video = description.getVideoDescription();
    video->setCodec("raw");
    video->setPixelFormat(format);
    video->setWidth(w);
    video->setHeight(h);
    video->setExtraVideoValue(flip);
    // A failed ASSERT leaves this helper only; the calling test carries on with a grabber that did
    // not open as expected.
    ASSERT_EQ(grabber.open(&description), expect);
}

// Builds a packet with its own heap copy of the bytes, so the caller's vector may be a temporary.
// Neither the packet nor the buffer is freed here. Empty bytes give a null pointer with size 0, as
// used for END packets.
SamplePacket* packet(PACKETTYPE type, const Bytes& bytes, uint64_t timeUs)
{
    auto* p = new SimpleSamplePacket();
    unsigned char* data = nullptr;
    if (!bytes.empty()) {
        data = new unsigned char[bytes.size()];
        std::memcpy(data, bytes.data(), bytes.size());
    }
    p->set(type, data, static_cast<uint32_t>(bytes.size()), timeUs, 40000, true);
    return p;
}

uint32_t le32(const std::array<uint8_t, ThumbnailProcessor::kHeaderSize>& h, std::size_t at)
{
    // The top byte is cast before the shift because a uint8_t is promoted to int, and shifting a
    // value of 128 or more by 24 would overflow it.
    return h[at] | h[at + 1] << 8 | h[at + 2] << 16 | static_cast<uint32_t>(h[at + 3]) << 24;
}

/// count pictures of w x h YUYV422, picture i of luma 16 + i with neutral chroma.
std::string writeGreyClip(const std::string& path, int w, int h, int count)
{
    std::ofstream out(path, std::ios::binary);
    // Two pixels share one group of four bytes, so w * h has to be even: 8x4 gives 16 groups, or
    // 64 bytes per picture. A count of 0 leaves an empty file behind.
    for (int i = 0; i < count; ++i)
        for (int p = 0; p < w * h / 2; ++p) {
            const char group[4] = {static_cast<char>(16 + i), static_cast<char>(128), static_cast<char>(16 + i),
                                   static_cast<char>(128)};
            out.write(group, 4);
        }
    return path;
}

/// The grey that picture i of such a clip becomes (studio range to full range).
uint8_t greyOf(int i) { return static_cast<uint8_t>((128 + 298 * i) >> 8); }

} // namespace

// Checks the converted bytes and the header together, using pictures small enough to work out by
// hand.
TEST(ThumbnailProcessor, ConvertsEveryFormatToBottomUpBgr24)
{
    struct Case {
        const char* what;
        int format;
        int w, h, flip;
        Bytes in;
        Bytes out;
    };
    // With flip 0 the rows come out in the order they went in. For YUV, studio range is stretched
    // to full range, so luma 16 becomes 0 and 235 becomes 255. A 2x2 YUV420P picture takes 4 luma
    // bytes plus one byte for each chroma plane.
    const Case cases[] = {
        {"RGB32 2x1 drops the fourth byte and swaps to BGR", PIXEL_RGB32, 2, 1, 0, {1, 2, 3, 9, 4, 5, 6, 9},
         {3, 2, 1, 6, 5, 4}},
        {"BGR32 keeps its order", PIXEL_BGR32, 1, 1, 0, {1, 2, 3, 9}, {1, 2, 3}},
        {"RGB24 swaps to BGR", PIXEL_RGB24, 1, 1, 0, {10, 20, 30}, {30, 20, 10}},
        {"BGR24 is copied", PIXEL_BGR24, 1, 1, 0, {10, 20, 30}, {10, 20, 30}},
        {"YUV422 white and black", PIXEL_YUV422, 2, 1, 0, {235, 128, 16, 128}, {255, 255, 255, 0, 0, 0}},
        {"YUV420P 2x2 shares one chroma sample", PIXEL_YUV420P, 2, 2, 0, {235, 16, 16, 235, 128, 128},
         {255, 255, 255, 0, 0, 0, 0, 0, 0, 255, 255, 255}},
        {"flip 1 reverses the rows", PIXEL_BGR24, 1, 2, 1, {1, 2, 3, 4, 5, 6}, {4, 5, 6, 1, 2, 3}},
        {"a longer packet keeps one picture", PIXEL_BGR24, 1, 1, 0, {1, 2, 3, 4}, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        // A wanted time of 0 is met by the first picture at time 0, so waitFor(0) can succeed
        // without any waiting.
        ThumbnailProcessor grabber(0);
        openGrabber(grabber, c.format, c.w, c.h, c.flip);
        grabber.write(packet(VIDEO, c.in, 0));
        EXPECT_TRUE(grabber.waitFor(0)) << c.what;
        EXPECT_EQ(grabber.picture(), c.out) << c.what;
        const auto header = grabber.header(c.w, c.h);
        EXPECT_EQ(le32(header, 0), 0u) << c.what;
        EXPECT_EQ(le32(header, 4), static_cast<uint32_t>(c.w)) << c.what;
        EXPECT_EQ(le32(header, 8), static_cast<uint32_t>(c.h)) << c.what;
        EXPECT_EQ(header[12] | header[13] << 8, 1) << c.what;
        EXPECT_EQ(header[14] | header[15] << 8, 24) << c.what;
        EXPECT_EQ(le32(header, 16), 0u) << c.what;
        // The size field equals width * height * 3 without row padding: the 2x1 picture has 6
        // bytes, not 8.
        EXPECT_EQ(le32(header, 20), c.out.size()) << c.what;
        for (std::size_t b = 24; b < header.size(); ++b)
            EXPECT_EQ(header[b], 0) << c.what;
    }
}

TEST(ThumbnailProcessor, PacketTooSmallForThePictureIsDropped)
{
    struct Case {
        const char* what;
        int format;
        int w, h;
        std::size_t size;
    };
    // The 3x1 YUV422 row has the full 3 * 2 = 6 bytes and is still refused, because its pixels
    // come in pairs. In the 4x4 BGR24 row, 12 bytes are one whole row of the 48 needed, so
    // checking a single row would not be enough.
    const Case cases[] = {
        {"RGB24 2x2 needs 12 bytes", PIXEL_RGB24, 2, 2, 11},
        {"BGR24 with flip needs whole rows", PIXEL_BGR24, 4, 4, 12},
        {"RGB32 2x2 needs 16 bytes", PIXEL_RGB32, 2, 2, 12},
        {"YUV422 4x2 needs 16 bytes", PIXEL_YUV422, 4, 2, 8},
        {"YUV422 of an odd pixel count", PIXEL_YUV422, 3, 1, 6},
        {"YUV420P 2x2 needs its two chroma planes", PIXEL_YUV420P, 2, 2, 5},
    };
    for (const Case& c : cases) {
        ThumbnailProcessor grabber(0);
        openGrabber(grabber, c.format, c.w, c.h, 1);
        grabber.write(packet(VIDEO, Bytes(c.size, 7), 0));
        EXPECT_TRUE(grabber.picture().empty()) << c.what;
    }
    // A good picture stays when a short one follows (a grabber waiting for a later time).
    ThumbnailProcessor grabber(1000);
    openGrabber(grabber, PIXEL_BGR24, 1, 1);
    grabber.write(packet(VIDEO, {1, 2, 3}, 0));
    // At 500 ms this packet is still before the wanted 1000 ms and would replace the first picture
    // if it were complete, but it has 2 of the 3 bytes needed.
    grabber.write(packet(VIDEO, {4, 5}, 500000));
    EXPECT_EQ(grabber.picture(), (Bytes{1, 2, 3}));
}

TEST(ThumbnailProcessor, RefusesFormatsItCannotConvert)
{
    for (int format : {6, -1}) {
        ThumbnailProcessor grabber(0);
        // The last argument is the result expected from open(): 2 means that the pixel format was
        // refused.
        openGrabber(grabber, format, 2, 2, 0, 2);
    }
}

TEST(ThumbnailProcessor, KeepsTheFirstPictureAtTheWantedTimeOrTheLastBeforeTheEnd)
{
    // The wanted time is in milliseconds and packet times are in microseconds, so 2000 is met from
    // 2000000 on. The packet at 1999999 misses it by the smallest step, and the audio packet at
    // 2500000 must not count although it is late enough.
    ThumbnailProcessor grabber(2000);
    openGrabber(grabber, PIXEL_BGR24, 1, 1);
    grabber.write(packet(AUDIO, {9, 9, 9}, 2500000));
    grabber.write(packet(VIDEO, {1, 1, 1}, 1999999));
    EXPECT_FALSE(grabber.waitFor(0));
    EXPECT_EQ(grabber.picture(), (Bytes{1, 1, 1})) << "pictures before the wanted one are converted too";
    grabber.write(packet(VIDEO, {2, 2, 2}, 2000000));
    EXPECT_TRUE(grabber.waitFor(0));
    grabber.write(packet(VIDEO, {3, 3, 3}, 2040000));
    EXPECT_EQ(grabber.picture(), (Bytes{2, 2, 2})) << "nothing replaces the wanted picture";
    // Without rearm() the grabber would ignore this next packet just as it ignored the one at
    // 2040000.
    grabber.rearm();
    grabber.write(packet(VIDEO, {4, 4, 4}, 2080000));
    EXPECT_EQ(grabber.picture(), (Bytes{4, 4, 4})) << "a rearmed grabber takes the next one";

    ThumbnailProcessor ending(60000);
    openGrabber(ending, PIXEL_BGR24, 1, 1);
    ending.write(packet(VIDEO, {5, 5, 5}, 1000));
    // The end arrives long before the wanted 60 s. It completes the wait with the last picture
    // kept, and endSeen() tells this apart from reaching the wanted time.
    ending.write(packet(END, {}, 0));
    EXPECT_TRUE(ending.waitFor(0));
    EXPECT_TRUE(ending.endSeen());
    EXPECT_EQ(ending.picture(), (Bytes{5, 5, 5}));
}

class FrameGrab : public ::testing::Test {
protected:
    void SetUp() override
    {
        enginetest::installEnginePlugins(m_root.path());
        // 100 pictures at 25 fps last 4 seconds, with picture i at i * 40 ms; the positions used
        // in the tests count on this.
        m_clip = writeGreyClip(m_root.path() + "/grey.yuv", 8, 4, 100);
    }
    struct Grab {
        int result;
        std::vector<uint8_t> picture;
        std::array<uint8_t, ThumbnailProcessor::kHeaderSize> header{};
        int mediumWidth{0};
    };
    Grab grab(const std::string& url, uint32_t position, bool given,
              int timeoutMs = StreamerEngineImpl::kThumbnailTimeoutMs)
    {
        // A new engine per grab keeps one case from affecting the next. The medium's width is
        // copied out while this local engine still exists, so the result does not depend on the
        // engine's lifetime.
        StreamerEngineImpl engine(timeoutMs);
        Grab g;
        MediumDescription* medium = nullptr;
        std::unique_ptr<InputStreamDescription> input;
        g.result = engine.extractVideoThumbnailAndDescription(url.c_str(), position, given, g.picture, g.header,
                                                              medium, input);
        if (medium)
            g.mediumWidth = medium->getWidth();
        return g;
    }
    // The query already has its first parameters, so extra text must begin with "&".
    std::string url(const std::string& extra = "") const { return "rawvideo://" + m_clip + "?w=8&h=4&fps=25" + extra; }

    TempRoot m_root;
    std::string m_clip;
};

TEST_F(FrameGrab, TakesThePictureAtThePositionOrTheFirstOne)
{
    struct Case {
        const char* what;
        std::string extra;
        uint32_t position;
        bool given;
        int frame;
    };
    // Picture number is position * 25 / 1000, so 3000 ms is picture 75. In the row without a
    // position, 10000 lies past the 4 s clip: if it were used by mistake, the result would be
    // picture 99 instead of 0.
    const Case cases[] = {
        {"position 3000: the picture of 3 000 000 us", "", 3000, true, 75},
        {"position 1000 (start 0)", "", 1000, true, 25},
        {"no position: the first picture decoded", "", 10000, false, 0},
        {"past the end: the last picture before the end", "", 62000, true, 99},
        {"a medium that cannot seek starts at 0", "&seekable=0", 3000, true, 75},
    };
    for (const Case& c : cases) {
        const Grab g = grab(url(c.extra), c.position, c.given);
        ASSERT_EQ(g.result, 0) << c.what;
        // An ASSERT is needed here, because the checks below read the first and last byte and
        // would run out of bounds on an empty picture.
        ASSERT_EQ(g.picture.size(), 8u * 4u * 3u) << c.what;
        // Neighbouring pictures differ by 298 / 256 in grey, which is more than one step, so the
        // value identifies the picture: number 75 gives (128 + 22350) >> 8 = 87.
        EXPECT_EQ(g.picture[0], greyOf(c.frame)) << c.what;
        EXPECT_EQ(g.picture.back(), greyOf(c.frame)) << c.what;
        EXPECT_EQ(le32(g.header, 4), 8u) << c.what;
        EXPECT_EQ(le32(g.header, 8), 4u) << c.what;
        EXPECT_EQ(le32(g.header, 20), 96u) << c.what;
        EXPECT_EQ(g.mediumWidth, 8) << c.what;
    }
}

// Result 1 stands for an input that could not be opened, and 2 for one that opened but gave no
// usable picture. Reading the last clip as 3x1 makes an odd pixel count, so its packets are
// dropped.
TEST_F(FrameGrab, FailsWithoutAPicture)
{
    const std::string empty = writeGreyClip(m_root.path() + "/empty.yuv", 8, 4, 0);
    EXPECT_EQ(grab("rawvideo://" + empty + "?w=8&h=4", 0, true).result, 2) << "ended before any picture";
    EXPECT_EQ(grab(url("&fail=404"), 0, true).result, 1) << "cannot be opened";
    const std::string odd = writeGreyClip(m_root.path() + "/odd.yuv", 8, 4, 3);
    EXPECT_EQ(grab("rawvideo://" + odd + "?w=3&h=1", 0, true).result, 2) << "pictures it cannot convert";
}

TEST_F(FrameGrab, AMediumThatNeverGivesAPictureFailsAfterTheTimeout)
{
    // A pipe that a writer holds open without writing: the input waits for
    // its first picture until the writer goes, after the grab gave up.
    // The product waits 10 s; the path is the same after one.
    EXPECT_EQ(StreamerEngineImpl().thumbnailTimeoutMs(), 10000);
    const int timeoutMs = 1000;
    const std::string pipe = m_root.path() + "/silent.yuv";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // On Linux, opening a FIFO for both reading and writing does not block, whereas opening it for
    // writing alone would wait here for a reader.
    const int writer = ::open(pipe.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    // Released well after the grab's wait began, even on a busy machine.
    std::thread release([writer] {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs + 1500));
        ::close(writer);
    });
    const auto begin = std::chrono::steady_clock::now();
    const Grab g = grab("rawvideo://" + pipe + "?w=8&h=4", 0, true, timeoutMs);
    const auto waited = std::chrono::steady_clock::now() - begin;
    // Joined before the checks, since destroying a thread that can still be joined ends the
    // program.
    release.join();
    EXPECT_EQ(g.result, 2);
    // An input that merely ended would also give 2, so the time waited is what shows that the
    // timeout was the cause.
    EXPECT_GE(waited, std::chrono::milliseconds(timeoutMs));
}
