// The preview library on real media through the streamer library and the
// codec plug-ins of the build.
#include "kiv/previewkit/PreviewKit.h"

#include "kiv/streamer/PluginRegistry.h"

#include "CiSkip.h"
#include "PreviewTestMedia.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 240;
constexpr int kHeight = 180;

/// What the callback saw.
struct Seen {
    std::mutex lock;
    std::vector<Clock::time_point> videoAt;
    int wrongSize{0};
    int audio{0};

    PreviewKit::Callback callback()
    {
        return [this](const char*, uint64_t& size, PacketType& type, uint64_t&, uint64_t&) {
            std::lock_guard<std::mutex> held(lock);
            if (type == PACKET_AUDIO) {
                ++audio;
                return true;
            }
            if (size != static_cast<uint64_t>(kWidth * kHeight * 3))
                ++wrongSize;
            videoAt.push_back(Clock::now());
            return true;
        };
    }
    std::size_t videoCount()
    {
        std::lock_guard<std::mutex> held(lock);
        return videoAt.size();
    }
};

StreamFormat rgb24(int audioMode = 0)
{
    StreamFormat format;
    format.width = kWidth;
    format.height = kHeight;
    format.audioMode = audioMode;
    format.pixelFormat = 1;
    return format;
}

/// Waits until no picture has come for 3 s (the end of a file: the decoder
/// reads ahead of the clock in bursts about 1.5 s apart), at most limit.
// Waits until the expected pictures came and then no more for half a
// second, or until nothing came for ten seconds (a loaded machine can hold
// the decoder up for seconds), or the limit.
void waitForTheEnd(Seen& seen, std::chrono::seconds limit, std::size_t expected)
{
    const auto end = Clock::now() + limit;
    std::size_t last = 0;
    auto lastChange = Clock::now();
    while (Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::size_t now = seen.videoCount();
        const auto quiet = Clock::now() - lastChange;
        if (now != last) {
            last = now;
            lastChange = Clock::now();
        } else if (now > 0 && ((now >= expected && quiet > std::chrono::milliseconds(500)) ||
                               quiet > std::chrono::seconds(10))) {
            return;
        }
    }
}

class PreviewKitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!previewtest::haveTool("ffmpeg") || !previewtest::haveTool("ffprobe"))
            KIV_SKIP_OR_FAIL("ffmpeg and ffprobe are needed");
        kiv::streamer::setPluginsFolder(KIV_PREVIEW_BIN_DIR "/Plugins");
    }
    std::string media(const char* name) const { return m_root.path() + "/" + name; }

    TempRoot m_root;
};

TEST_F(PreviewKitTest, TenSecondsGiveEveryPictureAt240x180Rgb24)
{
    const std::string path = media("ten.ts");
    ASSERT_TRUE(previewtest::makeStream(path, 10));
    const long expected = previewtest::countFrames(path);
    ASSERT_GT(expected, 200);

    Seen seen;
    std::unique_ptr<PreviewKit> preview(PreviewKit::getInstance(seen.callback()));
    const StreamFormat format = rgb24();
    ASSERT_EQ(preview->open(path.c_str(), &format), 0);
    FullStreamFormat full;
    preview->getFullStreamFormat(&full);
    EXPECT_TRUE(full.hasVideo);
    EXPECT_EQ(full.width, kWidth);
    EXPECT_EQ(full.height, kHeight);
    EXPECT_EQ(full.pixelFormat, 1);
    EXPECT_EQ(full.frameRate, 25);
    EXPECT_FALSE(full.hasAudio);

    ASSERT_TRUE(preview->start());
    waitForTheEnd(seen, std::chrono::seconds(60), static_cast<std::size_t>(expected));
    EXPECT_TRUE(preview->stop());
    preview->close();

    std::lock_guard<std::mutex> held(seen.lock);
    const long got = static_cast<long>(seen.videoAt.size());
    EXPECT_EQ(seen.wrongSize, 0);
    EXPECT_LE(std::labs(got - expected), std::lround(expected * 0.02)) << got << " pictures, ffprobe " << expected;
    // Not faster than the clock: the decoder paces the medium, the preview
    // widget smooths its bursts.
    ASSERT_GT(got, 100);
    const double seconds = std::chrono::duration<double>(seen.videoAt.back() - seen.videoAt.front()).count();
    EXPECT_GT(seconds, 7.0);
}

// The caller frees what its callback touches once stop returns: a callback
// still running then would use freed memory.
TEST_F(PreviewKitTest, StopReturnsOnlyAfterTheLastCallbackHasReturned)
{
    const std::string path = media("stop.ts");
    ASSERT_TRUE(previewtest::makeStream(path, 4));
    std::atomic<bool> inside{false};
    std::atomic<int> calls{0};
    std::unique_ptr<PreviewKit> preview(
        PreviewKit::getInstance([&](const char*, uint64_t&, PacketType&, uint64_t&, uint64_t&) {
            inside = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            ++calls;
            inside = false;
            return true;
        }));
    const StreamFormat format = rgb24();
    ASSERT_EQ(preview->open(path.c_str(), &format), 0);
    ASSERT_TRUE(preview->start());
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end && !(calls >= 2 && inside))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(inside) << "no callback under way to stop in";
    EXPECT_TRUE(preview->stop());
    EXPECT_FALSE(inside) << "stop returned while the callback ran";
    const int atStop = calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(calls, atStop) << "callbacks after stop";
    preview->close();
}

// A medium that will not open gives a code and leaves the previewer usable;
// sound reaches the callback only when asked for.
TEST_F(PreviewKitTest, FailedOpenGivesACodeAndSoundComesOnlyWhenAsked)
{
    Seen seen;
    std::unique_ptr<PreviewKit> preview(PreviewKit::getInstance(seen.callback()));
    const StreamFormat format = rgb24(2);
    for (const char* bad : {"/nonexistent/missing.ts", "nosuchscheme://nowhere"}) {
        const int code = preview->open(bad, &format);
        EXPECT_NE(code, 0) << bad;
    }

    const std::string path = media("sound.ts");
    ASSERT_TRUE(previewtest::makeStream(path, 2, true));
    const long expected = previewtest::countFrames(path);
    ASSERT_GT(expected, 40);
    struct Case {
        int audioMode;
        bool soundExpected;
    };
    for (const Case c : {Case{0, false}, Case{2, true}}) {
        SCOPED_TRACE(c.audioMode);
        {
            std::lock_guard<std::mutex> held(seen.lock);
            seen.videoAt.clear();
            seen.audio = 0;
        }
        StreamFormat asked = rgb24(c.audioMode);
        asked.audioChannels = 7;
        ASSERT_EQ(preview->open(path.c_str(), &asked), 0);
        FullStreamFormat full;
        preview->getFullStreamFormat(&full);
        EXPECT_EQ(full.hasAudio, c.soundExpected);
        if (c.soundExpected) {
            EXPECT_GT(full.sampleRate, 0);
            EXPECT_GT(full.audioChannels, 0);
        }
        ASSERT_TRUE(preview->start());
        waitForTheEnd(seen, std::chrono::seconds(30), static_cast<std::size_t>(expected));
        EXPECT_TRUE(preview->stop());
        std::lock_guard<std::mutex> held(seen.lock);
        EXPECT_GT(seen.videoAt.size(), 40u);
        EXPECT_EQ(seen.audio > 0, c.soundExpected) << seen.audio << " sound packets";
    }
    preview->close();
}

} // namespace
