#include "kiv/webpagesource/WebPageSourcePlugin.h"

#include "PageServer.h"
#include "TempRoot.h"

#include "kiv/streamer/ErrorInternal.h"
#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/streamer/StreamDescriptionInternal.h"

#include <gtest/gtest.h>

#include <QImage>

#include <iostream>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace kiv::streamer;
using kiv::test::PageServer;
using kiv::test::SilentListener;
using kiv::webpagesource::WebPageSourcePlugin;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kWhite = 0xFFFFFFFF;

struct Frame {
    PACKETTYPE type{END};
    std::vector<unsigned char> bytes;
    uint64_t time{0};
    uint64_t duration{0};
};

/// One opened plug-in.
struct Stream {
    WebPageSourcePlugin plugin;
    int width{0};
    int height{0};
    OutputStreamDescriptionInternal description;

    bool open(const std::string& url)
    {
        MediumDescriptionInternal medium;
        medium.setUrl(url.c_str());
        ErrorInternal error;
        if (!plugin.open(&medium, &error))
            return false;
        plugin.getOutputStreamDescription(&description);
        width = description.getVideoDescription()->getWidth();
        height = description.getVideoDescription()->getHeight();
        return true;
    }

    bool read(Frame& frame)
    {
        PACKETTYPE type;
        unsigned char* data = nullptr;
        unsigned int size = 0;
        void* context = nullptr;
        bool flag = false;
        if (!plugin.readFrame(type, data, size, frame.time, frame.duration, context, flag))
            return false;
        frame.type = type;
        frame.bytes.assign(data, data + size);
        plugin.freeFrame(data, context);
        return true;
    }

    uint32_t pixel(const Frame& frame, int x, int y) const
    {
        uint32_t value;
        std::memcpy(&value, frame.bytes.data() + (static_cast<size_t>(y) * width + x) * 4, 4);
        return value;
    }
};

struct Pixel {
    int x, y;
    uint32_t value;
};

/// Reads until a video frame shows every pixel, for at most seconds.
bool waitForPicture(Stream& stream, const std::vector<Pixel>& pixels, int seconds, Frame& frame)
{
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline && stream.read(frame)) {
        if (frame.type != VIDEO)
            continue;
        bool all = true;
        for (const Pixel& p : pixels)
            all = all && stream.pixel(frame, p.x, p.y) == p.value;
        if (all)
            return true;
    }
    // The last frame, for whoever reads the failure.
    if (frame.type == VIDEO && stream.width > 0) {
        const std::string path = std::string(std::getenv("KIV_ROOT")) + "/last-frame.png";
        QImage(frame.bytes.data(), stream.width, stream.height, QImage::Format_RGB32).save(QString::fromStdString(path));
        std::cerr << "last frame: " << path << std::endl;
    }
    return false;
}

std::string logText()
{
    const char* root = std::getenv("KIV_ROOT");
    return readFileBytes(std::string(root ? root : "") + "/ProgramData/Dorvane/Logs/WebPageSourcePlugin.log");
}

} // namespace

TEST(WebPageSourcePlugin, RefusesWhatItCannotRenderAndKeepsNothingRunning)
{
    const struct {
        const char* url;
        const char* warning;
    } cases[] = {
        {"WEB://http://127.0.0.1/", "Unsupported uri WEB://http://127.0.0.1/"},
        {"webx://127.0.0.1/", "Unsupported uri webx://127.0.0.1/"},
        {"web2://w=640&h=360", "Unknown format web2://w=640&h=360"},
        {"web://file:///etc/passwd", "Unsupported uri web://file:///etc/passwd"},
        {"web2://x=1/qrc:/resources/loading.gif", "Unsupported uri web2://x=1/qrc:/resources/loading.gif"},
        {"web://javascript:alert(1)", "Unsupported uri web://javascript:alert(1)"},
        {"html://data:text/html,x", "Unsupported uri html://data:text/html,x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        {
            Stream stream;
            EXPECT_FALSE(stream.open(c.url));
            EXPECT_FALSE(stream.plugin.hasAudio());
            EXPECT_TRUE(stream.plugin.start());
            EXPECT_TRUE(stream.plugin.close());
            Frame frame;
            EXPECT_FALSE(stream.read(frame));
        }
        EXPECT_NE(logText().find(c.warning), std::string::npos);
    }
}

TEST(WebPageSourcePlugin, IsALiveMediumWithoutPosition)
{
    WebPageSourcePlugin plugin;
    uint64_t position = 0;
    EXPECT_EQ(plugin.getPosition(position), PLUGIN_NOT_AVAILABLE);
    EXPECT_EQ(plugin.setTimePosition(1000), PLUGIN_NOT_AVAILABLE);
    EXPECT_EQ(plugin.setBytePosition(1000), PLUGIN_NOT_AVAILABLE);
    EXPECT_EQ(plugin.resetPosition(0), PLUGIN_NOT_AVAILABLE);
    EXPECT_FALSE(plugin.isSingleInstance());
    ErrorInternal error;
    MediumDescriptionInternal medium;
    EXPECT_FALSE(plugin.updateMedium(&medium, &error));
    EXPECT_EQ(error.getCode(), 2);
    medium.setTitle("old");
    medium.setDuration(5000);
    medium.setSeekable(true);
    plugin.getMediumDescription(&medium);
    EXPECT_STREQ(medium.getTitle(), "");
    EXPECT_EQ(medium.getDuration(), 0U);
    EXPECT_FALSE(medium.isSeekable());
    EXPECT_TRUE(medium.isLive());
}

TEST(WebPageSourcePlugin, StreamsTheLoadingAnimationThenThePageWithItsSoundTrack)
{
    PageServer server;
    ASSERT_NE(server.port(), 0) << "the fixture server did not start";
    Stream stream;
    // The square appears a second after the page: an idle machine loads the
    // page itself within the first pictures, and the first pictures must
    // come at once all the same, before the page has drawn.
    ASSERT_TRUE(stream.open("web://" + server.url("late_square.html")));
    ASSERT_TRUE(stream.plugin.hasAudio());
    VideoPacketDescription* video = stream.description.getVideoDescription();
    EXPECT_STREQ(video->getCodec(), "raw");
    EXPECT_EQ(video->getPixelFormat(), 2);
    EXPECT_EQ(video->getNumber(), 854 * 480 * 4);
    EXPECT_EQ(stream.width, 854);
    EXPECT_EQ(stream.height, 480);
    EXPECT_DOUBLE_EQ(video->getFrameRate(), 24.0);
    EXPECT_EQ(video->getExtraVideoValue(), 1);
    AudioPacketDescription* audio = stream.description.getAudioDescription();
    EXPECT_STREQ(audio->getCodec(), "raw");
    EXPECT_EQ(audio->getSampleRate(), 44100);
    EXPECT_EQ(audio->getChannels(), 2);

    ASSERT_TRUE(stream.plugin.start());
    std::vector<Frame> first;
    size_t videos = 0;
    size_t audios = 0;
    Frame frame;
    while (videos < 4 && stream.read(frame)) {
        if (frame.type == AUDIO) {
            EXPECT_EQ(frame.bytes.size(), 8192U);
            EXPECT_EQ(frame.time, audios * 8192 * 1000000 / 176400);
            ++audios;
            continue;
        }
        ASSERT_EQ(frame.type, VIDEO);
        EXPECT_EQ(frame.bytes.size(), 854U * 480 * 4);
        EXPECT_EQ(frame.time, videos * 1000000 / 24);
        EXPECT_EQ(frame.duration, 41666U);
        EXPECT_NE(stream.pixel(frame, 60, 70), kRed) << "the page before the loading animation";
        ++videos;
    }
    EXPECT_GE(audios, 2U);
    EXPECT_TRUE(waitForPicture(stream, {{60, 70, kRed}, {5, 5, kWhite}, {110, 120, kWhite}}, 60, frame))
        << "the page never replaced the loading animation";

    // After a pause the frames count from 0 again.
    ASSERT_TRUE(stream.plugin.pause());
    ASSERT_TRUE(stream.plugin.resume());
    bool restarted = false;
    for (int i = 0; i < 200 && !restarted && stream.read(frame); ++i)
        restarted = frame.type == VIDEO && frame.time == 0;
    EXPECT_TRUE(restarted);

    const auto closing = Clock::now();
    ASSERT_TRUE(stream.plugin.close());
    EXPECT_FALSE(stream.read(frame)) << "readFrame after stop";
    EXPECT_LT(Clock::now() - closing, std::chrono::seconds(5));
}

TEST(WebPageSourcePlugin, RendersEachPageAsItsParametersAsk)
{
    PageServer server;
    ASSERT_NE(server.port(), 0) << "the fixture server did not start";
    const struct {
        const char* name;
        std::string url;
        int width, height;
        std::vector<Pixel> pixels;
    } cases[] = {
        {"offset crop", "web2://x=10&y=20&w=320&h=240/" + server.url("square.html"), 320, 240,
         {{0, 0, kRed}, {99, 99, kRed}, {100, 100, kWhite}, {319, 239, kWhite}}},
        {"html form", "html://" + server.url("square.html").substr(7), 854, 480, {{60, 70, kRed}, {5, 5, kWhite}}},
        {"dialogs, pop-ups and navigation", "web2://w=640&h=360/" + server.url("hostile.html"), 640, 360,
         {{60, 70, kRed}, {5, 5, kWhite}, {600, 300, kWhite}}},
        {"focus on the large embed", "web2://r=e&w=320&h=240/" + server.url("focus.html"), 320, 240,
         {{160, 120, kRed}, {5, 5, kRed}, {315, 235, kRed}}},
        {"no embed qualifies", "web2://r=e&w=320&h=240/" + server.url("small.html"), 320, 240,
         {{150, 150, 0xFF0000FF}}},
        {"cookies set before the page loads", "web2://w=320&h=240&c=a%3D1%3Bb%3D2/" + server.url("cookies.html"), 320,
         240, {{160, 120, kRed}}},
        {"flash shows nothing", "web2://w=320&h=240/" + server.url("clip.swf?autoplay=1"), 320, 240,
         {{5, 5, kWhite}, {160, 120, kWhite}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stream stream;
        ASSERT_TRUE(stream.open(c.url));
        EXPECT_EQ(stream.width, c.width);
        EXPECT_EQ(stream.height, c.height);
        ASSERT_TRUE(stream.plugin.start());
        Frame frame;
        EXPECT_TRUE(waitForPicture(stream, c.pixels, 60, frame));
        EXPECT_EQ(frame.bytes.size(), static_cast<size_t>(c.width) * c.height * 4);
        stream.plugin.close();
    }
}

TEST(WebPageSourcePlugin, APageThatNeverShowsKeepsTheLoadingAnimation)
{
    SilentListener silent;
    PageServer server;
    ASSERT_NE(silent.port(), 0);
    ASSERT_NE(server.port(), 0) << "the fixture server did not start";
    const std::string pages[] = {"web://127.0.0.1:" + std::to_string(silent.port()) + "/never",
                                 "web://" + server.url("refresh.html")};
    for (const std::string& url : pages) {
        SCOPED_TRACE(url);
        Stream stream;
        ASSERT_TRUE(stream.open(url));
        ASSERT_TRUE(stream.plugin.start());
        Frame frame;
        // The page is never shown, while the frames go on.
        EXPECT_FALSE(waitForPicture(stream, {{5, 5, kWhite}}, 4, frame));
        EXPECT_EQ(frame.type == VIDEO ? frame.bytes.size() : 854U * 480 * 4, 854U * 480 * 4);
        const auto closing = Clock::now();
        stream.plugin.close();
        EXPECT_FALSE(stream.read(frame));
        EXPECT_LT(Clock::now() - closing, std::chrono::seconds(5));
    }
}

TEST(WebPageSourcePlugin, ASecondStreamInTheProcessHasNoSound)
{
    PageServer server;
    ASSERT_NE(server.port(), 0) << "the fixture server did not start";
    Stream first;
    Stream second;
    ASSERT_TRUE(first.open("web://" + server.url("square.html")));
    ASSERT_TRUE(second.open("web://" + server.url("square.html")));
    EXPECT_TRUE(first.plugin.hasAudio());
    EXPECT_FALSE(second.plugin.hasAudio());
    EXPECT_NE(std::string(second.description.getAudioDescription()->getCodec()), "raw");
    ASSERT_TRUE(second.plugin.start());
    Frame frame;
    for (int i = 0; i < 24; ++i) {
        ASSERT_TRUE(second.read(frame));
        EXPECT_EQ(frame.type, VIDEO);
    }
    second.plugin.close();
    EXPECT_NE(logText().find("WebAudioCaptureWin instance already created"), std::string::npos);
}

TEST(WebPageSourcePlugin, YieldsTwentyFourFramesAndTheSoundTrackInRealTimeForAMinute)
{
    PageServer server;
    ASSERT_NE(server.port(), 0) << "the fixture server did not start";
    Stream stream;
    ASSERT_TRUE(stream.open("web://" + server.url("square.html")));
    ASSERT_TRUE(stream.plugin.start());
    const auto began = Clock::now();
    uint64_t videos = 0;
    uint64_t audios = 0;
    Frame frame;
    while (Clock::now() - began < std::chrono::seconds(60) && stream.read(frame)) {
        if (frame.type == VIDEO) {
            EXPECT_EQ(frame.time, videos * 1000000 / 24);
            ++videos;
        } else {
            EXPECT_EQ(frame.time, audios * 8192 * 1000000 / 176400);
            ++audios;
        }
    }
    stream.plugin.close();
    EXPECT_NEAR(static_cast<double>(videos), 1440, 3);
    EXPECT_NEAR(static_cast<double>(audios), 1292, 3);
}

// Picture and sound count their times on one clock from the start, and each
// packet leaves when its time has come: none reaches the reader ahead of the
// time since the start by more than the grab's 16 ms step (a frame or a
// sound packet sent one packet early is 42 or 46 ms ahead).
TEST(WebPageSourcePlugin, PictureAndSoundLeaveAtTheirTimesOnOneClock)
{
    PageServer server;
    ASSERT_NE(server.port(), 0) << "the fixture server did not start";
    Stream stream;
    ASSERT_TRUE(stream.open("web://" + server.url("square.html")));
    const auto began = Clock::now();
    ASSERT_TRUE(stream.plugin.start());
    int64_t ahead[2] = {INT64_MIN, INT64_MIN};
    int counts[2] = {0, 0};
    Frame frame;
    while (Clock::now() - began < std::chrono::seconds(3) && stream.read(frame)) {
        const int64_t since = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began).count();
        const int kind = frame.type == VIDEO ? 0 : 1;
        ahead[kind] = std::max(ahead[kind], static_cast<int64_t>(frame.time) - since);
        ++counts[kind];
    }
    stream.plugin.close();
    ASSERT_GT(counts[0], 24);
    ASSERT_GT(counts[1], 24);
    EXPECT_LE(ahead[0], 20000) << "a frame left " << ahead[0] << " us before its time";
    EXPECT_LE(ahead[1], 20000) << "a sound packet left " << ahead[1] << " us before its time";
}
