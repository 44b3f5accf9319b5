#include "StreamerTestSupport.h"

#include "TempRoot.h"

#include "kiv/streamer/PluginRegistry.h"
#include "kiv/streamer/StreamAdaptorInternal.h"
#include "kiv/streamer/StreamDescriptionInternal.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <map>
#include <string>
#include <vector>

using namespace kiv::streamer;
using namespace kiv::streamer::test;

namespace {

/// The settings the adaptor reads, held as plain fields.
class TestProfile : public StreamAdaptorProfile, public MapGeneric {
public:
    const char* getValue(const char*) override { return nullptr; }
    MapGeneric* options() override { return this; }
    int32_t getCropTop() override { return top; }
    int32_t getCropBottom() override { return bottom; }
    int32_t getCropLeft() override { return left; }
    int32_t getCropRight() override { return right; }
    int32_t exactResolution() override { return exact; }
    int32_t cropMode() override { return mode; }
    void setReadaptModes() override
    {
        exact = 1;
        mode = 2;
    }
    /// Borders that fit the new input: what the test sets in readaptCrop.
    bool computeCrop(OutputStreamDescription*, InputStreamDescription*) override
    {
        ++cropComputed;
        top = bottom = readaptCrop;
        return true;
    }
    int32_t top{0}, bottom{0}, left{0}, right{0}, exact{0}, mode{0};
    int32_t readaptCrop{0};
    int cropComputed{0};
};

/// Keeps the type and the stage trail (the bytes the fake stages append)
/// of every packet it receives.
class Collector : public OutputStream {
public:
    void write(SamplePacket* packet) override
    {
        types.push_back(packet->getType());
        trails.emplace_back(reinterpret_cast<const char*>(packet->getData()), packet->getSize());
        packet->release();
    }
    void resetPosition(uint64_t) override {}
    std::vector<int> types;
    std::vector<std::string> trails;
};

/// One transcoder per role, each of the fake module.
void installRoles(const std::string& root, const std::map<std::string, std::string>& roles)
{
    std::string xml = "<plugins>";
    for (const auto& [role, name] : roles) {
        xml += "<plugin type=\"Transcoder\" name=\"" + name + "\" file=\"fakeadaptation\"><inputCapabilities>"
               "<audioCodecs><e>*</e></audioCodecs><videoCodecs><e>*</e></videoCodecs>"
               "<rawAudioFormats><e>*</e></rawAudioFormats><rawVideoFormats><e>*</e></rawVideoFormats>"
               "</inputCapabilities><outputCapabilities/><extraCapabilities><e>" +
               role + "</e></extraCapabilities></plugin>";
    }
    makePluginFolder(root + "/Plugins/Fake", xml + "</plugins>", "fakeadaptation", "fakeadaptation");
    setPluginsFolder((root + "/Plugins").c_str());
}

const std::map<std::string, std::string> kAllRoles = {{"rescale", "FakeRescale"},
                                                      {"crop", "FakeCrop"},
                                                      {"overlay", "FakeOverlay"},
                                                      {"audioResampler", "FakeResampler"}};

void setVideo(StreamDescriptionInternal& store, int width, int height, int pixelFormat)
{
    store.video->setCodec("raw");
    store.video->setWidth(width);
    store.video->setHeight(height);
    store.video->setPixelFormat(pixelFormat);
    store.video->setFrameRate(25);
}

void setAudio(StreamDescriptionInternal& store, int rate, int channels)
{
    store.audio->setCodec("raw");
    store.audio->setCompression(0);
    store.audio->setSampleRate(rate);
    store.audio->setChannels(channels);
    store.audio->setBitsPerSample(16);
}

void noAudio(StreamDescriptionInternal& store) { store.audio->setCodec("none"); }
void noVideo(StreamDescriptionInternal& store) { store.video->setCodec("none"); }

SamplePacket* packetOf(PACKETTYPE type) { return CountingProducer::packet(std::make_shared<CountingProducer>(), type, 0, 0); }

} // namespace

TEST(StreamAdaptor, ChainChoiceTable)
{
    struct Case {
        const char* what;
        int wi, hi, pi;
        int w, h, p;
        int cropLeft, cropTop;
        int exact, mode;
        bool convertRaw;
        std::wstring chain;
        int outW, outH;
        const char* codec = "raw"; // of the requested video
    };
    const Case cases[] = {
        {"same size and format", 640, 480, 4, 640, 480, 4, 0, 0, 0, 0, false, L"", 640, 480},
        {"aspect kept, no crop", 1280, 720, 4, 320, 240, 4, 0, 0, 0, 0, false, L"->[FakeRescale]", 320, 180},
        {"aspect kept, then exact size", 1280, 720, 4, 320, 240, 4, 0, 0, 1, 0, false,
         L"->[FakeRescale]->[FakeCrop]", 320, 240},
        // The size asked, to the pixel: no two pixels let go, none added.
        {"two more pixels of 4:2:0 width: repacked, then padded", 320, 240, 4, 322, 240, 4, 0, 0, 1, 0, false,
         L"->[FakeRescale]->[FakeCrop]", 322, 240},
        {"two more pixels of 4:2:2 width: padded", 320, 240, 5, 322, 240, 5, 0, 0, 1, 0, false, L"->[FakeCrop]", 322,
         240},
        {"a 4:3 picture in 4:2:0 padded to 854, not 856", 640, 480, 4, 854, 480, 4, 0, 0, 1, 0, false,
         L"->[FakeRescale]->[FakeCrop]", 854, 480},
        {"scaled to 318 for the aspect, padded to 320", 352, 288, 5, 320, 260, 5, 0, 0, 1, 0, false,
         L"->[FakeRescale]->[FakeCrop]", 320, 260},
        {"an 854-wide page goes out 854 wide", 854, 480, 2, 854, 480, 2, 0, 0, 1, 0, false, L"", 854, 480, "mpeg4"},
        {"720p to 854 wide: scaled to 852 for the aspect, padded to 854", 1280, 720, 5, 854, 480, 5, 0, 0, 1, 0, false,
         L"->[FakeRescale]->[FakeCrop]", 854, 480, "mpeg4"},
        {"an odd RGB size made even for an encoder", 853, 481, 2, 853, 481, 2, 0, 0, 0, 0, false, L"->[FakeRescale]",
         852, 480, "mpeg4"},
        {"an odd RGB size kept for raw output", 853, 481, 2, 853, 481, 2, 0, 0, 0, 0, false, L"", 853, 481},
        {"an odd size made even for 4:2:2", 853, 481, 2, 853, 481, 5, 0, 0, 0, 0, true, L"->[FakeRescale]", 852, 480},
        {"crop mode alone asks for the crop", 352, 288, 4, 320, 240, 4, 0, 0, 0, 2, false,
         L"->[FakeRescale]->[FakeCrop]", 320, 240},
        {"borders shrink the scaled picture", 640, 480, 4, 640, 480, 4, 0, 40, 1, 2, false,
         L"->[FakeRescale]->[FakeCrop]", 640, 480},
        {"pixel format kept without raw conversion", 640, 480, 4, 640, 480, 0, 0, 0, 0, 0, false, L"", 640, 480},
        {"pixel format converted on request", 640, 480, 4, 640, 480, 0, 0, 0, 0, 0, true, L"->[FakeRescale]", 640,
         480},
        {"zero input height passes unscaled", 640, 0, 4, 320, 240, 4, 0, 0, 1, 2, false, L"", 640, 0},
        {"zero input width passes unscaled", 0, 480, 4, 320, 240, 4, 0, 0, 1, 2, false, L"", 0, 480},
    };
    for (const Case& c : cases) {
        TempRoot root; // a log file of its own for each case
        installRoles(root.path(), kAllRoles);
        LibraryLog log;
        TestProfile profile;
        profile.left = profile.right = c.cropLeft;
        profile.top = profile.bottom = c.cropTop;
        profile.exact = c.exact;
        profile.mode = c.mode;
        InputStreamDescriptionInternal input;
        setVideo(input.store(), c.wi, c.hi, c.pi);
        noAudio(input.store());
        RequestedStreamDescriptionInternal requested;
        setVideo(requested.store(), c.w, c.h, c.p);
        requested.store().video->setCodec(c.codec);
        noAudio(requested.store());
        Collector sink;
        StreamAdaptorInternal adaptor(&sink);
        adaptor.init(&input, &requested, &profile, c.convertRaw);
        EXPECT_EQ(adaptor.getChainDescription(), c.chain) << c.what;
        OutputStreamDescriptionInternal out;
        adaptor.getOutputStreamDescription(&out);
        EXPECT_EQ(out.getVideoDescription()->getWidth(), c.outW) << c.what;
        EXPECT_EQ(out.getVideoDescription()->getHeight(), c.outH) << c.what;
        const std::string text = log.text();
        if (c.wi == 0 || c.hi == 0) {
            EXPECT_NE(text.find("no rescale and no crop"), std::string::npos) << c.what << text;
        }
    }
}

TEST(StreamAdaptor, AudioResamplerOnlyWhenTheFiguresDiffer)
{
    struct Case {
        const char* what;
        int rate, channels;
        bool convertRaw;
        std::wstring chain;
        bool noNeedLogged;
    };
    const Case cases[] = {
        {"zero figures mean keep", 0, 0, true, L"", true},
        {"same figures", 44100, 2, true, L"", true},
        {"another rate", 48000, 2, true, L"->[FakeResampler]", false},
        {"another rate without raw conversion", 48000, 1, false, L"", true},
    };
    for (const Case& c : cases) {
        TempRoot root; // a log file of its own for each case
        installRoles(root.path(), kAllRoles);
        LibraryLog log;
        TestProfile profile;
        InputStreamDescriptionInternal input;
        setAudio(input.store(), 44100, 2);
        noVideo(input.store());
        RequestedStreamDescriptionInternal requested;
        setAudio(requested.store(), c.rate, c.channels);
        noVideo(requested.store());
        Collector sink;
        StreamAdaptorInternal adaptor(&sink);
        adaptor.init(&input, &requested, &profile, c.convertRaw);
        adaptor.start();
        EXPECT_EQ(adaptor.getChainDescription(), c.chain) << c.what;
        adaptor.write(packetOf(AUDIO));
        ASSERT_EQ(sink.trails.size(), 1u) << c.what;
        EXPECT_EQ(sink.trails[0], c.chain.empty() ? "" : "A") << c.what;
        EXPECT_EQ(log.text().find("no need to convert audio") != std::string::npos, c.noNeedLogged) << c.what;
    }
}

TEST(StreamAdaptor, RefusedRoleLeavesTheStageOutWithTheErrorLine)
{
    TempRoot root;
    installRoles(root.path(), {{"rescale", "FakeRefusing"}, {"crop", "FakeCrop"}});
    LibraryLog log;
    TestProfile profile;
    InputStreamDescriptionInternal input;
    setVideo(input.store(), 1280, 720, 4);
    noAudio(input.store());
    RequestedStreamDescriptionInternal requested;
    setVideo(requested.store(), 320, 240, 4);
    noAudio(requested.store());
    Collector sink;
    StreamAdaptorInternal adaptor(&sink);
    EXPECT_EQ(adaptor.init(&input, &requested, &profile, false) & 2, 2);
    EXPECT_EQ(adaptor.getChainDescription(), L"");
    adaptor.start();
    adaptor.write(packetOf(VIDEO));
    ASSERT_EQ(sink.trails.size(), 1u);
    EXPECT_EQ(sink.trails[0], "");
    const std::string text = log.text();
    EXPECT_NE(text.find("StreamAdaptorInternal::addRescaleTranscoder : couldn't find any rescale transcoder 2"),
              std::string::npos)
        << text;
}

TEST(StreamAdaptor, HeldBackFramesDoNotEndTheStream)
{
    TempRoot root;
    installRoles(root.path(), {{"rescale", "FakeBuffering"}});
    TestProfile profile;
    InputStreamDescriptionInternal input;
    setVideo(input.store(), 1280, 720, 4);
    noAudio(input.store());
    RequestedStreamDescriptionInternal requested;
    setVideo(requested.store(), 320, 240, 4);
    noAudio(requested.store());
    Collector sink;
    StreamAdaptorInternal adaptor(&sink);
    adaptor.init(&input, &requested, &profile, false);
    adaptor.start();
    for (int i = 0; i < 3; ++i)
        adaptor.write(packetOf(VIDEO));
    adaptor.write(packetOf(END));
    // The first frame is held until the second comes: two frames, then the
    // real end, and no end in between.
    EXPECT_EQ(sink.types, (std::vector<int>{VIDEO, VIDEO, END}));
    EXPECT_EQ(sink.trails[0], "B");
}

TEST(StreamAdaptor, ResumingOverlayForEightSecondsOfTheInjectedClock)
{
    TempRoot root;
    installRoles(root.path(), kAllRoles);
    TestProfile profile;
    InputStreamDescriptionInternal input;
    setVideo(input.store(), 640, 480, 4);
    noAudio(input.store());
    RequestedStreamDescriptionInternal requested;
    setVideo(requested.store(), 640, 480, 4);
    noAudio(requested.store());
    Collector sink;
    StreamAdaptorInternal adaptor(&sink);
    uint32_t now = 0xFFFFF000u; // the overlay spans the 32-bit wrap
    adaptor.setClock([&now] { return now; });
    adaptor.init(&input, &requested, &profile, false);
    adaptor.start();
    adaptor.resetPosition(3725000);
    ASSERT_TRUE(adaptor.isOverlayActive());
    void* module = dlopen((root.path() + "/Plugins/Fake/fakeadaptation.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    auto title = reinterpret_cast<const char* (*)()>(dlsym(module, "FakeAdaptationLastTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_STREQ(title(), "Resuming at 1:02:05");
    dlclose(module);

    const struct {
        uint32_t after;
        const char* trail;
    } steps[] = {{0, "O"}, {4000, "O"}, {8000, "O"}, {8001, ""}, {9000, ""}};
    for (const auto& step : steps) {
        now = 0xFFFFF000u + step.after;
        adaptor.write(packetOf(VIDEO));
        EXPECT_EQ(sink.trails.back(), step.trail) << step.after;
    }
    EXPECT_FALSE(adaptor.isOverlayActive());
    // Audio never passes the overlay.
    adaptor.resetPosition(0);
    adaptor.write(packetOf(AUDIO));
    EXPECT_EQ(sink.trails.back(), "");
    EXPECT_STREQ(reinterpret_cast<const char* (*)()>(
                     dlsym(dlopen((root.path() + "/Plugins/Fake/fakeadaptation.so").c_str(), RTLD_NOW | RTLD_NOLOAD),
                           "FakeAdaptationLastTitle"))(),
                 "Resuming at 0:00:00");
}

TEST(StreamAdaptor, ReadaptationKeepsTheOutputExactly)
{
    TempRoot root;
    installRoles(root.path(), kAllRoles);
    TestProfile profile;
    profile.readaptCrop = 60;
    InputStreamDescriptionInternal first;
    setVideo(first.store(), 640, 480, 4);
    noAudio(first.store());
    RequestedStreamDescriptionInternal requested;
    setVideo(requested.store(), 640, 480, 4);
    noAudio(requested.store());
    Collector sink;
    StreamAdaptorInternal adaptor(&sink);
    adaptor.init(&first, &requested, &profile, false);
    adaptor.start();
    EXPECT_EQ(adaptor.getChainDescription(), L"");

    InputStreamDescriptionInternal wide;
    setVideo(wide.store(), 1280, 720, 4);
    noAudio(wide.store());
    EXPECT_EQ(adaptor.adapt(&wide), 0);
    EXPECT_EQ(profile.cropComputed, 1);
    EXPECT_EQ(profile.exact, 1);
    EXPECT_EQ(profile.mode, 2);
    // 1280x720 inside 640x480 less 2 x 60 rows of border: 640x360, then the
    // borders bring it back to 640x480.
    EXPECT_EQ(adaptor.getChainDescription(), L"->[FakeRescale]->[FakeCrop]");
    OutputStreamDescriptionInternal out;
    adaptor.getOutputStreamDescription(&out);
    EXPECT_EQ(out.getVideoDescription()->getWidth(), 640);
    EXPECT_EQ(out.getVideoDescription()->getHeight(), 480);
    adaptor.write(packetOf(VIDEO));
    EXPECT_EQ(sink.trails.back(), "RC");
}

TEST(StreamAdaptor, StreamChangedNeverReachesTheOutput)
{
    TempRoot root;
    installRoles(root.path(), kAllRoles);
    TestProfile profile;
    InputStreamDescriptionInternal input;
    setVideo(input.store(), 640, 480, 4);
    noAudio(input.store());
    RequestedStreamDescriptionInternal requested;
    setVideo(requested.store(), 640, 480, 4);
    noAudio(requested.store());
    Collector sink;
    auto producer = std::make_shared<CountingProducer>();
    {
        StreamAdaptorInternal adaptor(&sink);
        adaptor.init(&input, &requested, &profile, false);
        adaptor.start();
        adaptor.write(CountingProducer::packet(producer, STREAM_CHANGED, 4, 0));
        adaptor.write(CountingProducer::packet(producer, VIDEO, 4, 0));
    }
    EXPECT_EQ(sink.types, (std::vector<int>{VIDEO}));
    EXPECT_EQ(producer->freed, 2);
}
