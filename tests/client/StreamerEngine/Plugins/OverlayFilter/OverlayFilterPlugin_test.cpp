// The overlay transcoder fed raw frames, with a stand-in image service on the
// real bus (the directory loaded in process, in a private network namespace)
// that answers with chosen pictures: the logo's place and blend, the text
// banner, answers that do not fit or fail, and distinct bus names.
#include "kiv/overlayfilter/OverlayFilterPlugin.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekSatellite.h"

#include "InProcessDirectory.h"
#include "RawFrameHarness.h"
#include "TempRoot.h"
#include "kiv/foundation/ResultCodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>

using kiv::streamer::AUDIO;
using kiv::streamer::MediumDescriptionInternal;
using kiv::streamer::OverlayFilterPlugin;
using kiv::streamer::VIDEO;
using rawframes::Bytes;
using rawframes::Frame;

namespace {

using OverlayRig = rawframes::Rig<OverlayFilterPlugin>;

const std::string kBin = KIV_OVERLAY_BIN_DIR;

/// What the stand-in answers: a picture of width × height whose pixels are
/// all `colour`, with `missing` bytes cut off its end, or the code `fail`.
struct Reply {
    using Special = std::vector<std::pair<size_t, Bytes>>;
    // The defaults let a case name only what matters to it: Reply{72, 72} is a complete white
    // picture with no error, and Reply{} is a picture without size.
    Reply(LONG w = 0, LONG h = 0, Bytes rgb = {255, 255, 255}, size_t cut = 0, LONG code = 0, Special set = {})
        : width(w), height(h), colour(std::move(rgb)), missing(cut), fail(code), special(std::move(set))
    {
    }
    LONG width, height;
    Bytes colour;
    size_t missing;
    LONG fail;
    /// Pixels set apart: index → RGB.
    Special special;
};

/// The in-parameters of one "Generate Text Image" request, as received.
struct Asked {
    // The starting values are ones that a proper request does not send as sizes or colours, so a
    // field that was left out can be told from one sent as 0.
    LONG length{0};
    VARTYPE pathType{VT_EMPTY};
    std::wstring path, text;
    LONG width{-1}, height{-1};
    VARTYPE backType{VT_EMPTY}, foreType{VT_EMPTY};
    LONG back{-1}, fore{-1};
};

// Plays the image service on the bus: it records the last request in asked and answers from reply.
// There is no lock, so tests set reply before the filter's init(), during which the request is
// made, and look at asked after it returns.
class StandInImageService : public VekSatellite {
public:
    Reply reply;
    Asked asked;
    int requests{0};

protected:
    void DeclareServices() override
    {
        AddService(L"Generate Text Image", L"stand-in",
                   new VekSatelliteDelegateMember<StandInImageService>(this, &StandInImageService::generate));
    }

private:
    // The request is an array of path, text, width and height, with two optional colours. The
    // answer is an array of pixel bytes, width and height; a result other than 0 reports an error
    // and leaves out untouched.
    int generate(const wchar_t*, const VARIANT& in, VARIANT* out)
    {
        ++requests;
        HeldVariant element;
        VUtil::GetElement_VARIANT(in, 0, element.v);
        asked.pathType = element.v.vt;
        // The type is recorded apart from the path, so a test can tell an absent path from an
        // empty string; both leave asked.path empty on the first request.
        if (element.v.vt == VT_BSTR)
            asked.path = element.v.bstrVal ? element.v.bstrVal : L"";
        asked.text = VUtil::GetElementWString(in, 1);
        asked.width = VUtil::GetElement_long(in, 2);
        asked.height = VUtil::GetElement_long(in, 3);
        asked.length = VUtil::GetArrayLength(in);
        HeldVariant back, fore;
        // Colours are read only when both were sent, so with four elements their types stay
        // VT_EMPTY.
        if (asked.length >= 6) {
            VUtil::GetElement_VARIANT(in, 4, back.v);
            VUtil::GetElement_VARIANT(in, 5, fore.v);
        }
        asked.backType = back.v.vt;
        asked.foreType = fore.v.vt;
        if (back.v.vt == VT_I4)
            asked.back = back.v.lVal;
        if (fore.v.vt == VT_I4)
            asked.fore = fore.v.lVal;
        // The failure comes after recording, so even a refused request can be inspected.
        if (reply.fail != 0)
            return reply.fail;
        Bytes pixels;
        for (LONG i = 0; i < reply.width * reply.height; ++i)
            pixels.insert(pixels.end(), reply.colour.begin(), reply.colour.end());
        // An index counts pixels of three bytes each, so index 2 overwrites bytes 6 to 8. It must
        // lie inside the picture.
        for (const auto& p : reply.special)
            std::copy(p.second.begin(), p.second.end(), pixels.begin() + static_cast<long>(p.first * 3));
        // The min keeps the unsigned subtraction from wrapping when more bytes are to be cut than
        // exist. A 72 × 72 picture has 15552 bytes, and cutting one leaves 15551 while the answer
        // still claims the full size.
        pixels.resize(pixels.size() - std::min(reply.missing, pixels.size()));
        HeldVariant data, answer;
        PutBinaryIntoVariant(data.v, reinterpret_cast<const char*>(pixels.data()), static_cast<int>(pixels.size()));
        VUtil::CreateVariantArray(answer.v, 3);
        VUtil::PutElement_VARIANT(answer.v, 0, data.v);
        VUtil::PutElement_long(answer.v, 1, reply.width);
        VUtil::PutElement_long(answer.v, 2, reply.height);
        VariantClear(out);
        *out = answer.v;
        // The array now belongs to out. VariantInit empties the local variant without freeing
        // anything, so the array is not released twice.
        VariantInit(&answer.v);
        return 0;
    }
};

Bytes uniformFrame(uint32_t width, uint32_t height, unsigned char value)
{
    // Starting with size_t makes the whole product be computed in that type; a 640 × 480 frame
    // comes to 921600 bytes.
    return Bytes(size_t{width} * height * 3, value);
}

/// The bounding box of the bytes that differ, as {minX, minY, maxX, maxY};
/// {-1,...} when none does.
std::array<long, 4> changedBox(const Bytes& before, const Bytes& after, uint32_t width)
{
    // Both frames must have the same size, because the loop runs over the first and indexes the
    // second with the same offset.
    std::array<long, 4> box{-1, -1, -1, -1};
    for (size_t i = 0; i < before.size(); ++i)
        if (before[i] != after[i]) {
            // Three bytes make a pixel: at a width of 640, byte 1923 belongs to pixel 641, which
            // is x = 1, y = 1.
            const long pixel = static_cast<long>(i / 3);
            const long x = pixel % width, y = pixel / width;
            if (box[0] < 0) {
                box = {x, y, x, y};
                continue;
            }
            box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x), std::max(box[3], y)};
        }
    return box;
}

TEST(OverlayFilter, RefusesFramesBelow64Pixels)
{
    // One side below 64 is enough for a refusal, so two of the cases keep the other side large.
    for (auto size : {std::pair<int, int>{48, 48}, {63, 480}, {640, 63}}) {
        OverlayRig rig(0, size.first, size.second, size.first, size.second);
        EXPECT_EQ(rig.init(), 2) << size.first << "x" << size.second;
    }
}

TEST(OverlayNoBusNetns, WithoutADirectoryFramesPassUnchanged)
{
    // The variable marks a run inside the private network namespace; elsewhere a directory on the
    // host could answer and change the result.
    if (!std::getenv("KIV_IN_NETNS"))
        GTEST_SKIP() << "runs in its own network namespace (ctest overlayfilter_netns)";
    TempRoot root;
    OverlayRig rig(0, 640, 480, 640, 480);
    ASSERT_EQ(rig.init(), 0);
    // A missing bus is not an error for init(): it still returns 0, and the filter then works as a
    // plain pass-through.
    EXPECT_FALSE(rig.plugin().isConnected());
    const Bytes before = uniformFrame(640, 480, 100);
    rig.write(VIDEO, before);
    EXPECT_EQ(rig.readOne().bytes, before);
}

// Gives each test its own install folder and a freshly started bus directory, but no image
// service; tests that want one call startService() before they initialise a filter, since the
// picture is requested at that point.
class OverlayNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("KIV_IN_NETNS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest overlayfilter_netns)";
        m_install = m_root.path() + "/install";
        CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"InstallDir",
                                            kiv::platform::utf8ToWide(m_install));
        InProcessDirectory& directory = InProcessDirectory::get(kBin + "/VekDirectory.so");
        ASSERT_TRUE(directory.error.empty()) << directory.error;
        ASSERT_EQ(directory.initialize(0), 0);
        // Set only once the directory runs. TearDown() is called even when SetUp() skipped or
        // failed, and must not close what was never started.
        m_directory = true;
    }
    void TearDown() override
    {
        // The service leaves the bus while the directory is still there.
        m_service.Disconnect();
        if (m_directory)
            InProcessDirectory::get(kBin + "/VekDirectory.so").close(0);
    }
    void startService() { ASSERT_EQ(m_service.Connect(L"127.0.0.1", L"TzImageProcessor"), 0); }

    /// One frame through a plug-in set up on a frame of the given size.
    static Frame through(OverlayRig& rig, const Bytes& frame)
    {
        // The timestamp 7 is arbitrary but not 0, so a test can see that it is carried through to
        // the output.
        rig.write(VIDEO, frame, 7);
        return rig.readOne();
    }

    // Declared first and so destroyed last: the folder outlives the service.
    TempRoot m_root;
    std::string m_install;
    bool m_directory{false};
    StandInImageService m_service;
};

TEST_F(OverlayNetns, LogoIsBlendedIntoTheBottomRightCornerOnly)
{
    startService();
    // Pixels 0 and 2 are transparent (a first or second byte of 0 or 1), pixel 1 dark but drawn.
    m_service.reply = Reply{72, 72, {255, 255, 255}, 0, 0, {{0, {200, 1, 200}}, {1, {2, 2, 2}}, {2, {1, 200, 200}}}};
    OverlayRig rig(0, 640, 480, 640, 480);
    ASSERT_EQ(rig.init(), 0);
    EXPECT_EQ(m_service.requests, 1);
    EXPECT_EQ(m_service.asked.pathType, VT_BSTR);
    EXPECT_EQ(m_service.asked.path, kiv::platform::utf8ToWide(m_install) + L"/bin/KivLogoOverlay.png");
    EXPECT_EQ(m_service.asked.text, L"");
    EXPECT_EQ(m_service.asked.width, 72);
    EXPECT_EQ(m_service.asked.height, 72);
    EXPECT_EQ(m_service.asked.length, 4) << "no colours";
    EXPECT_TRUE(rig.plugin().hasImage());

    const Bytes before = uniformFrame(640, 480, 100);
    const Frame after = through(rig, before);
    ASSERT_EQ(after.bytes.size(), before.size());
    EXPECT_TRUE(after.passedAsSample);
    EXPECT_EQ(after.time, 7u);
    // The logo keeps 9 pixels of margin: 640 - 72 - 9 = 559 and 480 - 72 - 9 = 399, and the far
    // edges are 71 pixels further on. The transparent corner pixel does not shrink the box,
    // because other pixels in its row and column do change.
    EXPECT_EQ(changedBox(before, after.bytes, 640), (std::array<long, 4>{559, 399, 630, 470}));
    auto at = [&](long x, long y, int c) { return int(after.bytes[(y * 640 + x) * 3 + c]); };
    EXPECT_EQ(at(559, 399, 0), 100) << "transparent logo pixel";
    EXPECT_EQ(at(561, 399, 1), 100) << "transparent logo pixel";
    // The frame weighs 175 and the logo 80, out of 255. For the dark pixel this gives (17500 +
    // 160) / 255 = 69.
    EXPECT_EQ(at(560, 399, 0), (175 * 100 + 80 * 2) / 255);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(at(600, 450, c), 148);
    // Audio passes untouched.
    const Bytes sound(4000, 100);
    rig.write(AUDIO, sound);
    EXPECT_EQ(rig.readOne().bytes, sound);
}

TEST_F(OverlayNetns, TextMediaGetAnOpaqueBannerAlongTheBottom)
{
    startService();
    m_service.reply = Reply{320, 40, {176, 176, 0}};
    MediumDescriptionInternal medium;
    medium.setUrl("text://Resuming");
    medium.setTitle("Resuming at 0:01:02");
    OverlayRig rig(0, 320, 240, 320, 240);
    ASSERT_EQ(rig.init(&medium), 0);
    EXPECT_EQ(m_service.asked.length, 6);
    EXPECT_EQ(m_service.asked.pathType, VT_EMPTY);
    EXPECT_EQ(m_service.asked.backType, VT_I4);
    EXPECT_EQ(m_service.asked.foreType, VT_I4);
    EXPECT_EQ(m_service.asked.text, L"Resuming at 0:01:02");
    EXPECT_EQ(m_service.asked.width, 320);
    EXPECT_EQ(m_service.asked.height, 40);
    EXPECT_EQ(m_service.asked.back, 0);
    EXPECT_EQ(m_service.asked.fore, 45232);
    const Bytes before = uniformFrame(320, 240, 30);
    const Frame after = through(rig, before);
    // A banner 40 rows high in a frame of 240 covers rows 200 to 239.
    EXPECT_EQ(changedBox(before, after.bytes, 320), (std::array<long, 4>{0, 200, 319, 239}));
    // Row 200 starts at byte 200 × 320 × 3 = 192000.
    const size_t firstBannerByte = size_t{200} * 320 * 3;
    EXPECT_EQ(Bytes(after.bytes.begin() + firstBannerByte, after.bytes.begin() + firstBannerByte + 3),
              (Bytes{176, 176, 0}));
}

TEST_F(OverlayNetns, AnswersThatDoNotFitOrFailLeaveFramesUnchanged)
{
    startService();
    // 475 rows would fit into 480 by themselves, but not with the margin of 9, as 484 is too many.
    // The third case lacks a single byte of its stated size, which must be noticed before any
    // pixel is read.
    const struct {
        const char* name;
        Reply reply;
    } cases[] = {
        {"wider than the frame", Reply{700, 72}},
        {"taller than the frame with its margin", Reply{72, 475}},
        {"short of bytes", Reply{72, 72, {255, 255, 255}, 1}},
        {"no size", Reply{0, 72}},
        {"service error", Reply{72, 72, {255, 255, 255}, 0, E_FAIL}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to precede init(), which fetches the picture; a new filter is made for each case so
        // that no earlier picture is kept.
        m_service.reply = c.reply;
        OverlayRig rig(0, 640, 480, 640, 480);
        ASSERT_EQ(rig.init(), 0);
        EXPECT_FALSE(rig.plugin().hasImage());
        const Bytes before = uniformFrame(640, 480, 100);
        EXPECT_EQ(through(rig, before).bytes, before);
    }
}

// The bus is running here but nobody offers the image service, which differs from the test without
// a directory: the request fails rather than the connection.
TEST_F(OverlayNetns, WithoutTheImageServiceFramesPassUnchanged)
{
    OverlayRig rig(0, 640, 480, 640, 480);
    ASSERT_EQ(rig.init(), 0);
    EXPECT_FALSE(rig.plugin().hasImage());
    const Bytes before = uniformFrame(640, 480, 100);
    EXPECT_EQ(through(rig, before).bytes, before);
}

TEST_F(OverlayNetns, OnlyWholeRgb24FramesAreDrawnOn)
{
    startService();
    m_service.reply = Reply{72, 72};
    // YUV 4:2:0 passes unchanged although a picture came.
    OverlayRig yuv(4, 640, 480, 640, 480);
    ASSERT_EQ(yuv.init(), 0);
    EXPECT_TRUE(yuv.plugin().hasImage());
    // This format takes one and a half bytes per pixel, 460800 in all, so offsets computed for
    // three bytes per pixel would point to wrong places or past the end.
    const Bytes planes(640 * 480 * 3 / 2, 100);
    EXPECT_EQ(through(yuv, planes).bytes, planes);
    // A sample shorter than its frame is passed on, never written past its end.
    OverlayRig rgb(0, 640, 480, 640, 480);
    ASSERT_EQ(rgb.init(), 0);
    // Only 400 of the 480 rows are present. The logo would begin at row 399 and run far beyond the
    // sample's last byte.
    const Bytes cut(640 * 400 * 3, 100);
    EXPECT_EQ(through(rgb, cut).bytes, cut);
}

TEST_F(OverlayNetns, EachFilterJoinsTheBusUnderItsOwnName)
{
    startService();
    m_service.reply = Reply{72, 72};
    // Both filters are alive at the same time in one process, so the process id alone cannot keep
    // their names apart.
    OverlayRig first(0, 640, 480, 640, 480);
    OverlayRig second(0, 640, 480, 640, 480);
    ASSERT_EQ(first.init(), 0);
    ASSERT_EQ(second.init(), 0);
    EXPECT_TRUE(first.plugin().isConnected());
    EXPECT_TRUE(second.plugin().isConnected());
    const std::wstring a = first.plugin().getSatelliteName();
    const std::wstring b = second.plugin().getSatelliteName();
    EXPECT_NE(a, b);
    // rfind with position 0 looks only at the start, so a result of 0 means that the name begins
    // with this prefix; what sets the two names apart comes after it.
    EXPECT_EQ(a.rfind(L"KivStreamerClient_Overlay" + std::to_wstring(::getpid()), 0), 0u) << a;
    EXPECT_TRUE(first.plugin().hasImage());
    EXPECT_TRUE(second.plugin().hasImage());
}

TEST_F(OverlayNetns, StopReleasesTheReaderAndDropsLaterSamples)
{
    OverlayRig rig(0, 640, 480, 640, 480);
    ASSERT_EQ(rig.init(), 0);
    // The read waits on another thread because no frame has been written; a plain call here would
    // block the test.
    auto reader = std::async(std::launch::async, [&] {
        Frame frame;
        return rig.read(frame);
    });
    // Gives the reader time to reach its wait, so that close() is tried against a blocked read.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(rig.plugin().close());
    // get() returns only when the read does, so a close() that failed to wake the reader would
    // show as a hang here.
    EXPECT_FALSE(reader.get());
    // A sample written after close() must not be queued, otherwise the read below would deliver
    // it.
    rig.write(VIDEO, Bytes(16, 1));
    Frame none;
    EXPECT_FALSE(rig.read(none));
}

} // namespace
