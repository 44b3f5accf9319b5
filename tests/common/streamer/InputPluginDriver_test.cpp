#include "DecoderTestSupport.h"
#include "StreamerTestSupport.h"

#include "TempRoot.h"

#include "kiv/streamer/ErrorInternal.h"
#include "kiv/streamer/InputPluginDriver.h"
#include "kiv/streamer/MediumDescriptionInternal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kiv::streamer;
using namespace kiv::streamer::test;

namespace {

struct Ranked {
    std::string name;
    unsigned rank;
};

} // namespace

// The first refusal's code tells which candidate was tried first.
TEST(InputPluginDriver, CandidateOrderExactThenWildcardThenRank)
{
    struct Case {
        const char* what;
        std::vector<FakePlugin> plugins;
        std::vector<Ranked> ranks;
        const char* url;
        const char* pluginName;
        int code;
        std::string message;
    };
    const Case cases[] = {
        {"an exact format beats the wildcard whatever the ranks",
         {{"Input", "Refuse7", {"refuse://"}, {"*"}, {}}, {"Input", "Refuse9", {"refuse://"}, {"mp4"}, {}}},
         {{"Refuse7", 1}, {"Refuse9", 2}}, "refuse://host/clip.mp4", nullptr, 9, "refused with 9"},
        {"among exact matches the rank decides",
         {{"Input", "Refuse7", {"refuse://"}, {"mp4"}, {}}, {"Input", "Refuse9", {"refuse://"}, {"mp4"}, {}}},
         {{"Refuse9", 1}}, "refuse://host/clip.mp4", nullptr, 9, "refused with 9"},
        {"unranked: folder order",
         {{"Input", "Refuse7", {"refuse://"}, {"mp4"}, {}}, {"Input", "Refuse9", {"refuse://"}, {"mp4"}, {}}},
         {}, "refuse://host/clip.mp4", nullptr, 7, "refused with 7"},
        {"an empty format list scores 0 for a medium with an extension",
         {{"Input", "Refuse7", {"refuse://"}, {}, {}}}, {}, "refuse://host/clip.mp4", nullptr, 2,
         "Could not find any plugin to render this medium."},
        {"another protocol: nothing to try", {{"Input", "Refuse7", {"refuse://"}, {"*"}, {}}}, {},
         "other://host/clip.mp4", nullptr, 2, "Could not find any plugin to render this medium."},
        {"a plug-in name that names no candidate", {{"Input", "Refuse7", {"refuse://"}, {"*"}, {}}}, {},
         "refuse://host/clip.mp4", "Refuse9", 2, "Could not find any plugin to render this medium."},
        {"a plug-in name allows only that one",
         {{"Input", "Refuse7", {"refuse://"}, {"*"}, {}}, {"Input", "Refuse9", {"refuse://"}, {"*"}, {}}}, {},
         "refuse://host/clip.mp4", "Refuse9", 9, "refused with 9"},
        {"a factory that creates nothing counts as not tried", {{"Input", "Unknown", {"refuse://"}, {"*"}, {}}}, {},
         "refuse://host/clip.mp4", nullptr, 2, "Could not find any plugin to render this medium."},
    };
    for (const Case& c : cases) {
        TempRoot root;
        installFakePlugins(root.path(), c.plugins);
        for (const Ranked& r : c.ranks)
            setRank("Input", r.name, r.rank);
        MediumDescriptionInternal medium(c.url);
        ErrorInternal error;
        InputPluginDriver driver;
        EXPECT_FALSE(driver.open(&medium, false, &error, c.pluginName)) << c.what;
        EXPECT_EQ(error.getCode(), c.code) << c.what;
        EXPECT_EQ(std::string(error.getMessage()), c.message) << c.what;
        EXPECT_FALSE(driver.getPlugin()) << c.what;
    }
}

TEST(InputPluginDriver, MissingMediumOrUrlIs404)
{
    TempRoot root;
    installStandardFakePlugins(root.path());
    InputPluginDriver driver;
    ErrorInternal error;
    EXPECT_FALSE(driver.open(nullptr, false, &error, nullptr));
    EXPECT_EQ(error.getCode(), 404);
    MediumDescriptionInternal empty("");
    ErrorInternal second;
    EXPECT_FALSE(driver.open(&empty, false, &second, nullptr));
    EXPECT_EQ(second.getCode(), 404);
    EXPECT_FALSE(driver.open(&empty, false, nullptr, nullptr));
}

TEST(InputPluginDriver, AnswersWithoutPlugin)
{
    InputPluginDriver driver;
    uint64_t position = 7;
    unsigned a = 0, b = 0, c = 0, d = 0;
    EXPECT_FALSE(driver.start());
    EXPECT_TRUE(driver.stop());
    EXPECT_TRUE(driver.pause());
    EXPECT_TRUE(driver.resume());
    EXPECT_TRUE(driver.close());
    EXPECT_EQ(driver.setTimePosition(1), PLUGIN_NOT_AVAILABLE);
    EXPECT_EQ(driver.setBytePosition(1), PLUGIN_NOT_AVAILABLE);
    EXPECT_EQ(driver.resetPosition(1), PLUGIN_NOT_AVAILABLE);
    EXPECT_EQ(driver.getPosition(position), PLUGIN_FAILED);
    EXPECT_FALSE(driver.isSingleInstance());
    EXPECT_FALSE(driver.getInputBufferStatus(a, b, c, d));
    EXPECT_FALSE(driver.setVideoDecodingMode(DecodingMode::DECODE_ALL));
    EXPECT_TRUE(driver.skipAudioDecoding());
    EXPECT_TRUE(driver.skipVideoDecoding());
    auto* packet = new SamplePacketInternal(nullptr);
    EXPECT_FALSE(driver.readPacket(packet));
    EXPECT_EQ(packet->getType(), END);
    packet->release();
}

TEST(InputPluginDriver, ForwardsAndHandsOutOwnedPackets)
{
    TempRoot root;
    installStandardFakePlugins(root.path());
    MediumDescriptionInternal medium("scripted://clip?times=0,40000&seekable=0");
    ErrorInternal error;
    {
        InputPluginDriver driver;
        ASSERT_TRUE(driver.open(&medium, false, &error, nullptr)) << error.getMessage();
        EXPECT_EQ(driver.getPluginName(), L"ScriptedInput");
        EXPECT_EQ(driver.setTimePosition(0), PLUGIN_NOT_AVAILABLE);
        driver.getMediumDescription(&medium);
        EXPECT_FALSE(medium.isSeekable());

        auto* first = new SamplePacketInternal(nullptr);
        auto* second = new SamplePacketInternal(nullptr);
        auto* third = new SamplePacketInternal(nullptr);
        ASSERT_TRUE(driver.readPacket(first));
        ASSERT_TRUE(driver.readPacket(second));
        EXPECT_FALSE(driver.readPacket(third));
        EXPECT_EQ(third->getType(), END);
        EXPECT_EQ(first->getType(), VIDEO);
        EXPECT_EQ(second->getTime(), 40000u);
        EXPECT_EQ(fakeCounter(root.path(), "FakeFramesOut"), 2);
        first->release();
        third->release();
        EXPECT_EQ(fakeCounter(root.path(), "FakeFramesFreed"), 1);
        // A packet outlives the driver and keeps its producer.
        driver.close();
        EXPECT_EQ(fakeCounter(root.path(), "FakeLiveInstances"), 1);
        second->release();
    }
    EXPECT_EQ(fakeCounter(root.path(), "FakeFramesFreed"), 2);
    EXPECT_EQ(fakeCounter(root.path(), "FakeLiveInstances"), 0);
}

TEST(InputPluginDriver, RecordingPrefersPluginsThatRecord)
{
    TempRoot root;
    installFakePlugins(root.path(), {{"Input", "ScriptedPlain", {"scripted://"}, {"*"}, {}},
                                     {"Input", "ScriptedRecorder", {"scripted://"}, {"*"}, {"Recording"}}});
    MediumDescriptionInternal medium("scripted://clip?frames=1");
    InputPluginDriver driver;
    ASSERT_TRUE(driver.open(&medium, false, nullptr, nullptr));
    EXPECT_EQ(driver.getPluginName(), L"ScriptedPlain");
    medium.setMetadata("Recording", "/tmp/rec.ts");
    InputPluginDriver recorder;
    ASSERT_TRUE(recorder.open(&medium, false, nullptr, nullptr));
    EXPECT_EQ(recorder.getPluginName(), L"ScriptedRecorder");
}

TEST(InputPluginDriver, DeviceDetectionOpensEachDeclaringPluginOnceAndKeepsNone)
{
    TempRoot root;
    installFakePlugins(root.path(), {{"Input", "ScriptedWebcam", {"*"}, {"*"}, {"WebcamDetection"}},
                                     {"Input", "ScriptedTuner", {"*"}, {"*"}, {"TVTunerDetection"}},
                                     {"Input", "Refuse3", {"*"}, {"*"}, {"WebcamDetection"}}});
    MediumDescriptionInternal medium("WebcamDetection");
    InputPluginDriver driver;
    driver.performDeviceDetection(&medium);
    EXPECT_EQ(fakeCounter(root.path(), "FakeOpens"), 2);
    EXPECT_EQ(fakeCounter(root.path(), "FakeLiveInstances"), 0);
    EXPECT_FALSE(driver.getPlugin());
}

TEST(InputPluginDriver, LogsAddressesWithoutSecrets)
{
    TempRoot root;
    installStandardFakePlugins(root.path());
    LibraryLog log;
    MediumDescriptionInternal medium("refuse://alice:s3cret@camera.local/live?token=abc123");
    ErrorInternal error;
    InputPluginDriver driver;
    EXPECT_FALSE(driver.open(&medium, false, &error, nullptr));
    const std::string text = log.text();
    EXPECT_NE(text.find("InputPluginDriver::open refuse://camera.local/live?"), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    EXPECT_EQ(text.find("abc123"), std::string::npos) << text;
}
