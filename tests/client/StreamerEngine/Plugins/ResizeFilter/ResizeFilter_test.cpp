// The resize transcoder fed raw frames: centre crops and black pads per
// pixel format, what passes unchanged, refused sizes, short samples, the
// writer's throttle and stop, and a byte comparison with the ffmpeg program's
// crop and pad filters.
#include "kiv/resizefilter/ResizeFilter.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/streamer/PluginLibrary.h"
#include "kiv/streamer/PluginRegistry.h"

#include "CiSkip.h"
#include "RawFrameHarness.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <future>
#include <list>
#include <string>
#include <thread>

using kiv::streamer::AUDIO;
using kiv::streamer::ResizeFilter;
using kiv::streamer::VIDEO;
using rawframes::Bytes;
using rawframes::Frame;
using rawframes::pattern;

namespace {

using ResizeRig = rawframes::Rig<ResizeFilter>;

// Size of one plane in pixels and its bytes per pixel. Rows are taken as tightly packed, so the
// stride is width * bpp.
struct PlaneSpec {
    uint32_t width, height, bpp;
};

/// Checks that every byte of an output plane is either the source byte at
/// (x + offX, y + offY) or, outside the source, the fill of its byte position.
::testing::AssertionResult planeMatches(const unsigned char* out, PlaneSpec dst, const unsigned char* src,
                                        PlaneSpec srcSpec, int offX, int offY, const Bytes& fill)
{
    for (uint32_t y = 0; y < dst.height; ++y)
        for (uint32_t x = 0; x < dst.width; ++x)
            for (uint32_t b = 0; b < dst.bpp; ++b) {
                // Signed arithmetic is needed because a pad has a negative offset: with offX -3,
                // output column 0 maps to source column -3, which is outside and expects the fill.
                const long sx = static_cast<long>(x) + offX;
                const long sy = static_cast<long>(y) + offY;
                const bool inside = sx >= 0 && sy >= 0 && sx < static_cast<long>(srcSpec.width) &&
                                    sy < static_cast<long>(srcSpec.height);
                // The fill repeats along the row by byte position. With the two-byte fill {0x00,
                // 0x80} and bpp 2, byte 0 of each pixel expects 0x00 and byte 1 expects 0x80; a
                // one-byte fill applies everywhere.
                const unsigned char want =
                    inside ? src[(sy * srcSpec.width + sx) * srcSpec.bpp + b] : fill[(x * dst.bpp + b) % fill.size()];
                const unsigned char got = out[(y * dst.width + x) * dst.bpp + b];
                // The first wrong byte ends the check, so a shifted picture gives one message and
                // not thousands.
                if (got != want)
                    return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") byte " << b << ": got "
                                                         << int(got) << ", want " << int(want);
            }
    return ::testing::AssertionSuccess();
}

// One conversion with its expected placement written out by hand, so the test does not repeat the
// filter's own arithmetic. A positive offset means that axis is cropped, a negative one that it is
// padded.
struct ResizeCase {
    const char* name;
    int format;
    uint32_t sw, sh, dw, dh;
    /// Source column and row minus output column and row of the luma plane.
    int offX, offY;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const ResizeCase& c, std::ostream* os) { *os << c.name; }

class ResizeFormats : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(ResizeFormats, CentresThePictureAndFillsTheRestWithBlack)
{
    const ResizeCase& c = GetParam();
    ResizeRig rig(c.format, static_cast<int>(c.sw), static_cast<int>(c.sh), static_cast<int>(c.dw),
                  static_cast<int>(c.dh));
    ASSERT_EQ(rig.init(), 0);
    const bool yuv420 = c.format == 4;
    // Formats 0 and 1 take three bytes per pixel, 2 and 3 take four, and 5 takes two. Format 4
    // counts one here because this is its luma plane only; its chroma is added separately.
    const uint32_t bpp = c.format <= 1 ? 3 : c.format <= 3 ? 4 : c.format == 5 ? 2 : 1;
    const size_t srcLuma = size_t{c.sw} * c.sh * bpp;
    // Each chroma plane is halved on both axes: 352x288 has 101376 luma bytes and two planes of
    // 176 * 144 = 25344, so 152064 bytes in all.
    const size_t srcChroma = yuv420 ? size_t{c.sw / 2} * (c.sh / 2) : 0;
    const Bytes source = pattern(srcLuma + 2 * srcChroma);
    rig.write(VIDEO, source, 1234);
    const Frame frame = rig.readOne();
    EXPECT_EQ(frame.type, VIDEO);
    EXPECT_EQ(frame.time, 1234u);
    // A converted picture has to be a new frame; Rig reports a passed sample when readFrame hands
    // back a context.
    EXPECT_FALSE(frame.passedAsSample);
    const size_t dstLuma = size_t{c.dw} * c.dh * bpp;
    const size_t dstChroma = yuv420 ? size_t{c.dw / 2} * (c.dh / 2) : 0;
    ASSERT_EQ(frame.bytes.size(), dstLuma + 2 * dstChroma);
    const Bytes fill = c.format == 5 ? Bytes{0x00, 0x80} : Bytes{0};
    EXPECT_TRUE(planeMatches(frame.bytes.data(), {c.dw, c.dh, bpp}, source.data(), {c.sw, c.sh, bpp}, c.offX,
                             c.offY, fill));
    // For the other formats the condition is false at once and no chroma is checked. The offsets
    // are halved with the planes, 16 and 24 becoming 8 and 12, which is exact because the offsets
    // of all format 4 cases are even.
    for (int p = 0; yuv420 && p < 2; ++p)
        EXPECT_TRUE(planeMatches(frame.bytes.data() + dstLuma + p * dstChroma, {c.dw / 2, c.dh / 2, 1},
                                 source.data() + srcLuma + p * srcChroma, {c.sw / 2, c.sh / 2, 1}, c.offX / 2,
                                 c.offY / 2, Bytes{128}))
            << "chroma plane " << p;
    // The black background is kept between frames: a second frame is as right.
    const Bytes second = pattern(source.size(), 99);
    // Seed 99 in place of 7 shifts every byte by 92, so any picture byte left over from the first
    // frame shows up as a mismatch.
    rig.write(VIDEO, second);
    const Frame next = rig.readOne();
    EXPECT_TRUE(planeMatches(next.bytes.data(), {c.dw, c.dh, bpp}, second.data(), {c.sw, c.sh, bpp}, c.offX,
                             c.offY, fill));
}

// Half of an odd difference is rounded towards zero: 5 rows into 8 gives -1, so one black row
// above and two below. Format 5 also keeps its column offset even, because two neighbouring pixels
// share their chroma: 640 to 634 would be 3 and becomes 2, and 634 to 640 becomes -2. Its rows
// have no such limit, hence -1 for 480 to 483. The lambda's names become part of the test names,
// so they must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ResizeFormats,
    ::testing::Values(ResizeCase{"Rgb24CropRows", 0, 320, 240, 320, 180, 0, 30},
                      ResizeCase{"Rgb24PadRows", 0, 320, 180, 320, 240, 0, -30},
                      ResizeCase{"Bgr24CropOneAxisPadOther", 1, 40, 20, 30, 27, 5, -3},
                      ResizeCase{"Rgb32OddPadBothAxes", 2, 7, 5, 10, 8, -1, -1},
                      ResizeCase{"Bgr32CropWidthPadOddHeight", 3, 9, 5, 4, 10, 2, -2},
                      ResizeCase{"Rgb24OnePixelTarget", 0, 5, 5, 1, 1, 2, 2},
                      ResizeCase{"Yuv420pCentreCrop", 4, 352, 288, 320, 240, 16, 24},
                      ResizeCase{"Yuv420pPillarbox", 4, 320, 240, 352, 240, -16, 0},
                      ResizeCase{"Yuv420pCropWidthPadHeight", 4, 352, 200, 320, 240, 16, -20},
                      ResizeCase{"Yuv422OddCropKeepsPairs", 5, 640, 480, 634, 480, 2, 0},
                      ResizeCase{"Yuv422PadOddHeight", 5, 634, 480, 640, 483, -2, -1}),
    [](const ::testing::TestParamInfo<ResizeCase>& info) { return std::string(info.param.name); });

TEST(ResizeFilter, PassesWhatItDoesNotConvertAsTheSampleItself)
{
    // Three separate reasons to pass a sample on: a pixel format that is not converted, a packet
    // that is not video, and a target equal to the 16x16 source.
    struct {
        int format;
        kiv::streamer::PACKETTYPE type;
        int target;
    } cases[] = {{6, VIDEO, 8}, {0, AUDIO, 8}, {0, VIDEO, 16}};
    for (const auto& c : cases) {
        ResizeRig rig(c.format, 16, 16, c.target, c.target);
        ASSERT_EQ(rig.init(), 0);
        // 100 bytes is far less than the 16 * 16 * 3 = 768 of a format 0 picture, so this also
        // shows that a passed sample is not held to the picture's length.
        const Bytes bytes = pattern(100);
        rig.write(c.type, bytes);
        const Frame frame = rig.readOne();
        EXPECT_TRUE(frame.passedAsSample) << c.format;
        EXPECT_EQ(frame.bytes, bytes);
        EXPECT_EQ(frame.type, c.type);
    }
}

// Width and height have to come from the request and the pixel format from the input, since Rig
// sets no format on the requested side.
TEST(ResizeFilter, DescribesTheTargetSize)
{
    ResizeRig rig(4, 352, 288, 320, 240);
    ASSERT_EQ(rig.init(), 0);
    kiv::streamer::OutputStreamDescriptionInternal out;
    rig.plugin().getOutputStreamDescription(&out);
    EXPECT_EQ(out.getVideoDescription()->getWidth(), 320);
    EXPECT_EQ(out.getVideoDescription()->getHeight(), 240);
    EXPECT_EQ(out.getVideoDescription()->getPixelFormat(), 4);
}

TEST(ResizeFilter, RefusesSizesItCannotMake)
{
    // Going from 322 to 320 columns leaves an offset of 1, half a column in the chroma planes of
    // format 4, so it is refused both ways; format 0 has no such planes and accepts it. The
    // 65536x65536 target has 2^32 pixels, a count that no longer fits in 32 bits.
    struct {
        int format;
        int sw, sh, dw, dh;
        int result;
    } cases[] = {
        {0, 320, 240, 0, 240, 2},   {0, 320, 240, 320, 0, 2},   {4, 322, 240, 320, 240, 2},
        {4, 320, 240, 322, 240, 2}, {0, -4, 240, 320, 240, 2}, {0, 70000, 70000, 65536, 65536, 2},
        // Equal sizes pass unchanged, so the YUV 4:2:0 rule does not apply.
        {4, 322, 240, 322, 240, 0}, {0, 322, 240, 320, 240, 0},
    };
    for (const auto& c : cases) {
        ResizeRig rig(c.format, c.sw, c.sh, c.dw, c.dh);
        EXPECT_EQ(rig.init(), c.result) << c.format << " " << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh;
    }
}

TEST(ResizeFilter, DropsASampleShorterThanItsPictureWithAWarning)
{
    TempRoot root;
    // The log is expected below root's path, so root has to exist before the logger is made.
    auto log = std::make_shared<CBBLog>(L"ResizeTest.log", false, 0x100000);
    log->setLogLevel(4);
    setModuleLogger(log);
    {
        // The inner scope destroys the rig while the logger is still installed.
        ResizeRig rig(0, 8, 8, 4, 4);
        ASSERT_EQ(rig.init(), 0);
        // One byte short of the 192 that 8x8 needs. The single read below must skip it and return
        // the sample with time 2, cropped by (8 - 4) / 2 = 2 on each side.
        rig.write(VIDEO, pattern(8 * 8 * 3 - 1), 1);
        const Bytes whole = pattern(8 * 8 * 3);
        rig.write(VIDEO, whole, 2);
        const Frame frame = rig.readOne();
        EXPECT_EQ(frame.time, 2u);
        EXPECT_TRUE(planeMatches(frame.bytes.data(), {4, 4, 3}, whole.data(), {8, 8, 3}, 2, 2, Bytes{0}));
    }
    // The logger is uninstalled and the test's own reference dropped before the file is read, so
    // that the log is finished by then.
    setModuleLogger(nullptr);
    log.reset();
    const std::string text = readFileBytes(root.path() + "/ProgramData/Dorvane/Logs/ResizeTest.log");
    EXPECT_NE(text.find("ResizeFilter::readFrame : sample of 191 bytes is shorter"), std::string::npos) << text;
}

TEST(ResizeFilter, AWriterWaitsAboveTenQueuedUntilFiveAreLeft)
{
    ResizeRig rig(0, 4, 4, 4, 4);
    ASSERT_EQ(rig.init(), 0);
    ASSERT_TRUE(rig.plugin().start());
    // Eleven writes must return without waiting: the limit is tested on entry, and the last of
    // them still finds only ten queued.
    for (int i = 0; i < 11; ++i)
        rig.write(VIDEO, pattern(48), static_cast<uint64_t>(i));
    // The twelfth write finds eleven queued and has to wait, so it runs on its own thread; on this
    // one it would block the reads that release it.
    auto blocked = std::async(std::launch::async, [&] { rig.write(VIDEO, pattern(48), 11); });
    EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    for (int i = 0; i < 5; ++i)
        rig.readOne();
    // Five reads leave six samples, still one too many. The next read, time 5, brings the queue
    // down to five and lets the writer go.
    EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << "6 still queued";
    EXPECT_EQ(rig.readOne().time, 5u);
    EXPECT_EQ(blocked.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    // Six samples remain, the last being the one that waited: it was delayed, not lost, and the
    // order is kept.
    for (uint64_t t = 6; t <= 11; ++t)
        EXPECT_EQ(rig.readOne().time, t);
}

TEST(ResizeFilter, StopReleasesAWaitingWriterAndReader)
{
    ResizeRig rig(0, 4, 4, 4, 4);
    ASSERT_EQ(rig.init(), 0);
    auto reader = std::async(std::launch::async, [&] {
        Frame frame;
        return rig.read(frame);
    });
    // Gives the reader time to enter its wait on the empty queue, so that stop() has something to
    // release. Rig::read itself records a failure after two seconds, so the release has to come
    // sooner than that.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    rig.plugin().stop();
    EXPECT_FALSE(reader.get());
    rig.plugin().start();
    for (int i = 0; i < 11; ++i)
        rig.write(VIDEO, pattern(48), static_cast<uint64_t>(i));
    auto writer = std::async(std::launch::async, [&] { rig.write(VIDEO, pattern(48), 99); });
    EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    // close() has to free the waiting writer as stop() freed the reader. That writer's sample,
    // time 99, is the one that is dropped.
    EXPECT_TRUE(rig.plugin().close());
    EXPECT_EQ(writer.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    // The queued samples are still handed out, the dropped one is not.
    for (uint64_t t = 0; t < 11; ++t)
        EXPECT_EQ(rig.readOne().time, t);
    Frame none;
    // With the queue drained and the plug-in closed, a read has to return false promptly; if it
    // waited for more data, Rig::read would report a failure.
    EXPECT_FALSE(rig.read(none));
}

// --- against the ffmpeg program --------------------------------------------

std::string readAll(const std::string& path)
{
    // A file that cannot be opened gives an empty string; the size comparison in the test then
    // fails.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// True only for exit status 0. The command's own output is discarded, so a failing ffmpeg call
// shows only as a failed assertion.
bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

TEST(ResizeFilterVsFfmpeg, CropIsByteExactAndPadKeepsThePicture)
{
    if (!run("command -v ffmpeg"))
        KIV_SKIP_OR_FAIL("the ffmpeg program is missing");
    TempRoot root;
    const std::string dir = root.path();
    // The exact flag marks the case without bars, where the whole output can be compared. Where
    // bars are added, ffmpeg's black is not taken as the reference, only its picture area.
    struct {
        const char* name;
        uint32_t sw, sh, dw, dh;
        const char* filter;
        bool exact;
    } cases[] = {
        {"crop", 352, 288, 320, 240, "crop=320:240", true},
        {"pad", 320, 240, 352, 288, "pad=352:288:(ow-iw)/2:(oh-ih)/2:black", false},
        {"cropPad", 352, 200, 320, 240, "crop=320:200,pad=320:240:(ow-iw)/2:(oh-ih)/2:black", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir + "/" + c.name + "-in.yuv";
        const std::string ref = dir + "/" + c.name + "-ref.yuv";
        const std::string size = std::to_string(c.sw) + "x" + std::to_string(c.sh);
        // Writes one test picture as raw planes. The same file feeds both ffmpeg's filter and the
        // plug-in, so any difference comes from the crop or pad and not from the source.
        ASSERT_TRUE(run("ffmpeg -nostdin -y -f lavfi -i testsrc2=size=" + size + ":rate=1 -frames:v 1 -pix_fmt yuv420p "
                        "-f rawvideo " + in));
        // Raw video has no header, so size and pixel format have to be stated again for the input.
        ASSERT_TRUE(run("ffmpeg -nostdin -y -f rawvideo -pix_fmt yuv420p -s " + size + " -i " + in + " -vf \"" +
                        c.filter + "\" -f rawvideo " + ref));
        const std::string source = readAll(in);
        const std::string expected = readAll(ref);
        ResizeRig rig(4, static_cast<int>(c.sw), static_cast<int>(c.sh), static_cast<int>(c.dw),
                      static_cast<int>(c.dh));
        ASSERT_EQ(rig.init(), 0);
        rig.write(VIDEO, Bytes(source.begin(), source.end()));
        const Frame frame = rig.readOne();
        ASSERT_EQ(frame.bytes.size(), expected.size());
        if (c.exact) {
            const std::string out = dir + "/" + c.name + "-out.yuv";
            // The stream is a temporary and closes at the end of this statement, so the file is
            // complete before cmp reads it.
            std::ofstream(out, std::ios::binary)
                .write(reinterpret_cast<const char*>(frame.bytes.data()), static_cast<std::streamsize>(frame.bytes.size()));
            EXPECT_TRUE(run("cmp " + ref + " " + out));
            continue;
        }
        // The picture area is ffmpeg's; the bars are luma 0 and chroma 128.
        const uint32_t lumaBytes = c.dw * c.dh;
        // On each axis the visible picture is the smaller of source and target. For cropPad that
        // is 320x200 in 320x240, starting at column 0 and row 20.
        const uint32_t picW = std::min(c.sw, c.dw), picH = std::min(c.sh, c.dh);
        const uint32_t x0 = (c.dw - picW) / 2, y0 = (c.dh - picH) / 2;
        size_t mismatches = 0;
        for (int plane = 0; plane < 3; ++plane) {
            const uint32_t shift = plane == 0 ? 0 : 1;
            const uint32_t w = c.dw >> shift, h = c.dh >> shift;
            // The planes follow each other without gaps: for 352x288 they start at 0, 101376 and
            // 126720.
            const size_t base = plane == 0 ? 0 : lumaBytes + (plane - 1) * size_t{w} * h;
            const unsigned char bar = plane == 0 ? 0 : 128;
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x) {
                    // The picture's edges are halved for chroma. In the pad case the luma picture
                    // starts at (16, 24), so chroma columns 8 to 167 and rows 12 to 131 are
                    // picture and the rest is bar.
                    const bool inPicture = x >= (x0 >> shift) && x < ((x0 + picW) >> shift) && y >= (y0 >> shift) &&
                                           y < ((y0 + picH) >> shift);
                    const unsigned char want =
                        inPicture ? static_cast<unsigned char>(expected[base + y * w + x]) : bar;
                    if (frame.bytes[base + y * w + x] != want)
                        ++mismatches;
                }
        }
        // Counting first gives one message per case instead of one for every wrong byte.
        EXPECT_EQ(mismatches, 0u);
    }
}

// --- the built modules as the plug-in registry finds them -------------------

TEST(FilterModules, DescribeTheirRoleAndMakeTheirTranscoder)
{
    const struct {
        const char* folder;
        const wchar_t* name;
        const wchar_t* role;
    } modules[] = {{KIV_RESIZEFILTER_FOLDER, L"ResizeFilter", L"crop"},
                   {KIV_OVERLAYFILTER_FOLDER, L"OverlayFilter", L"overlay"}};
    for (const auto& m : modules) {
        SCOPED_TRACE(m.folder);
        const std::string folder = m.folder;
        kiv::streamer::PluginLibraryList records =
            kiv::streamer::loadPluginDescription(std::wstring(folder.begin(), folder.end()));
        // This has to stop the test on failure, since front() on an empty list is undefined.
        ASSERT_EQ(records.size(), 1u);
        kiv::streamer::PluginLibrary* record = records.front();
        EXPECT_EQ(record->name, m.name);
        EXPECT_EQ(record->type, kiv::streamer::PLUGIN_TYPE_TRANSCODER);
        EXPECT_EQ(record->extraCapabilities, std::list<std::wstring>{m.role});
        // The caller owns the records of the list, so this one is deleted here.
        delete record;

        const std::string file = folder + "/" + std::string(m.name, m.name + std::wcslen(m.name)) + ".so";
        // Both modules export a factory of the same name. RTLD_LOCAL keeps their symbols apart,
        // and looking the name up through the handle gives the one that belongs to this file.
        void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
        auto factory = reinterpret_cast<kiv::streamer::TranscoderPluginInterface* (*)(const char*)>(
            dlsym(module, "TranscoderPluginFactory"));
        ASSERT_NE(factory, nullptr);
        std::unique_ptr<kiv::streamer::TranscoderPluginInterface> made(factory("any"));
        EXPECT_NE(made, nullptr);
        // The object's code, its destructor included, lives in the module, so it has to be
        // destroyed before dlclose may unload it.
        made.reset();
        dlclose(module);
    }
}

} // namespace
