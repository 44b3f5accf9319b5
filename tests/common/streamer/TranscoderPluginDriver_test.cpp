/*
 * Tests how the transcoder driver picks a plug-in and passes packets through it. The tests that
 * call init first install fake plug-ins under a TempRoot and describe the input and the wanted
 * output with video(); init then returns 0 on success. In the packet test the freed counter of
 * CountingProducer shows at which step a frame is given back.
 */
#include "DecoderTestSupport.h"
#include "StreamerTestSupport.h"

#include "TempRoot.h"

#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/streamer/StreamDescriptionInternal.h"
#include "kiv/streamer/TranscoderPluginDriver.h"

#include <gtest/gtest.h>

#include <string>

using namespace kiv::streamer;
using namespace kiv::streamer::test;

namespace {

/// An input description with one video part.
void video(StreamDescriptionInternal& store, const char* codec, int pixelFormat)
{
    store.video->setCodec(codec);
    store.video->setPixelFormat(pixelFormat);
    // "none" marks the audio as absent, so the video part alone has to be matched.
    store.audio->setCodec("none");
}

} // namespace

// Every match in the table scores 2 and every mismatch 0. One refused part is enough for 0: with
// codec "fake" against a list of "other", the absent audio does not rescue the result.
TEST(TranscoderPluginDriver, MatchPluginTable)
{
    struct Case {
        const char* what;
        const char* audioCodec;
        int compression;
        const char* videoCodec;
        int pixelFormat;
        // Judging by the rows, the third list holds audio codecs, the fourth video codecs, the
        // fifth pixel format names and the sixth sample format names. The first two stay empty
        // here.
        CapabilitySet lists;
        int expected;
    };
    // For "raw" the codec alone does not decide; the format must have a listed name too. Format 4
    // is YUV420P and matches "yuv420p" without regard to case, while 9 has no name, so not even
    // "*" accepts it. Audio compression 3 fails in the same way.
    const Case cases[] = {
        {"no parts", "none", 0, "none", 0, {}, 2},
        {"codec listed without regard to case", "none", 0, "fake", 0, {{}, {}, {}, {L"FAKE"}, {}, {}}, 2},
        {"codec not listed", "none", 0, "fake", 0, {{}, {}, {}, {L"other"}, {}, {}}, 0},
        {"raw YUV420P needs its name", "none", 0, "raw", 4, {{}, {}, {}, {L"raw"}, {L"yuv420p"}, {}}, 2},
        {"raw YUV420P through the wildcard", "none", 0, "raw", 4, {{}, {}, {}, {L"*"}, {L"*"}, {}}, 2},
        {"raw YUV420P against RGB24 only", "none", 0, "raw", 4, {{}, {}, {}, {L"raw"}, {L"RGB24"}, {}}, 0},
        {"an unknown pixel format", "none", 0, "raw", 9, {{}, {}, {}, {L"*"}, {L"*"}, {}}, 0},
        {"raw audio compression 3 matches nothing", "raw", 3, "none", 0, {{}, {}, {L"*"}, {}, {}, {L"*"}}, 0},
        {"raw PCM", "raw", 0, "none", 0, {{}, {}, {L"raw"}, {}, {}, {L"PCM"}}, 2},
    };
    for (const Case& c : cases) {
        StreamDescriptionInternal store;
        store.audio->setCodec(c.audioCodec);
        store.audio->setCompression(c.compression);
        store.video->setCodec(c.videoCodec);
        store.video->setPixelFormat(c.pixelFormat);
        EXPECT_EQ(TranscoderPluginDriver::matchPlugin(store.audio.get(), store.video.get(), c.lists), c.expected)
            << c.what;
    }
}

// With a role, that role narrows the choice; without one, the requested output does. When nothing
// fits, init returns 2 and the plug-in name stays empty.
TEST(TranscoderPluginDriver, ChoosesByRoleOrByOutputCapabilities)
{
    struct Case {
        const char* what;
        std::wstring role;
        const char* inputCodec;
        const char* requestedCodec;
        int result;
        std::wstring chosen;
    };
    const Case cases[] = {
        {"decoder role", L"decoder", "fake", "raw", 0, L"FakeDecoder"},
        {"demuxer role accepts any codec", L"demuxer", "other", "raw", 0, L"FakeDemuxer"},
        {"a role nobody offers", L"rescale", "fake", "raw", 2, L""},
        {"no role: the output capabilities decide", L"", "fake", "raw", 0, L"FakeDemuxer"},
        {"no role and an output nobody gives", L"", "fake", "h264", 2, L""},
    };
    for (const Case& c : cases) {
        // Created anew for each case, so every driver meets a freshly installed set of plug-ins.
        TempRoot root;
        installStandardFakePlugins(root.path());
        MediumDescriptionInternal medium("scripted://clip");
        InputStreamDescriptionInternal input;
        video(input.store(), c.inputCodec, 0);
        RequestedStreamDescriptionInternal requested;
        video(requested.store(), c.requestedCodec, 4);
        TranscoderPluginDriver driver;
        EXPECT_EQ(driver.init(c.role, nullptr, &medium, &input, &requested), c.result) << c.what;
        EXPECT_EQ(driver.getDriverPluginName(), c.chosen) << c.what;
    }
}

TEST(TranscoderPluginDriver, FailedInitFallsToTheNextRankedPlugin)
{
    TempRoot root;
    installFakePlugins(root.path(), {{"Transcoder", "FakeDecoder", {}, {}, {"decoder"}, {"fake"}, {"raw"}},
                                     {"Transcoder", "FakeRefusing", {}, {}, {"decoder"}, {"fake"}, {"raw"}}});
    // Rank 1 is tried before rank 2. With the ranks swapped, FakeDecoder would succeed at once and
    // the failure message expected below would not be logged.
    setRank("Transcoder", "FakeRefusing", 1);
    setRank("Transcoder", "FakeDecoder", 2);
    // Has to be installed before init, whose messages are what the test reads.
    LibraryLog log;
    MediumDescriptionInternal medium("scripted://clip");
    InputStreamDescriptionInternal input;
    video(input.store(), "fake", 0);
    RequestedStreamDescriptionInternal requested;
    video(requested.store(), "raw", 4);
    TranscoderPluginDriver driver;
    ASSERT_EQ(driver.init(L"decoder", nullptr, &medium, &input, &requested), 0);
    EXPECT_EQ(driver.getDriverPluginName(), L"FakeDecoder");
    const std::string text = log.text();
    EXPECT_NE(text.find("plugin FakeRefusing is listed as available but failed to initialize : -1"), std::string::npos)
        << text;
    EXPECT_NE(text.find("TranscoderPluginDriver::init succeeded with FakeDecoder"), std::string::npos) << text;
}

TEST(TranscoderPluginDriver, PassesPacketsOnlyWhileRunning)
{
    TempRoot root;
    installStandardFakePlugins(root.path());
    auto producer = std::make_shared<CountingProducer>();
    MediumDescriptionInternal medium("scripted://clip");
    InputStreamDescriptionInternal input;
    video(input.store(), "fake", 0);
    RequestedStreamDescriptionInternal requested;
    video(requested.store(), "raw", 4);
    {
        TranscoderPluginDriver empty;
        // write takes over the packet even when no plug-in was chosen. The test keeps no pointer
        // to it, so the driver must release it, and the count goes to 1.
        empty.write(CountingProducer::packet(producer, VIDEO, 8, 0));
        EXPECT_EQ(producer->freed, 1);
        EXPECT_FALSE(empty.start());
        EXPECT_TRUE(empty.stop());
        EXPECT_TRUE(empty.close());
    }
    TranscoderPluginDriver driver;
    ASSERT_EQ(driver.init(L"decoder", nullptr, &medium, &input, &requested), 0);
    auto* out = new SamplePacketInternal(nullptr);
    EXPECT_FALSE(driver.readFrame(out)) << "before start";
    driver.write(CountingProducer::packet(producer, VIDEO, 8, 1));
    EXPECT_EQ(producer->freed, 2) << "written before start: released";
    ASSERT_TRUE(driver.start());
    // The packet goes in as MUXED and comes out as VIDEO with its time of 40000 unchanged.
    driver.write(CountingProducer::packet(producer, MUXED, 8, 40000));
    ASSERT_TRUE(driver.readFrame(out));
    EXPECT_EQ(out->getType(), VIDEO);
    EXPECT_EQ(out->getTime(), 40000u);
    // Still 2: reading hands the frame on to out without giving it back.
    EXPECT_EQ(producer->freed, 2);
    out->release();
    EXPECT_EQ(producer->freed, 3) << "the last release gives the frame back to its first producer";
    // This packet is not read, so it is still held when stop is called, and stop raises the count
    // from 3 to 4.
    driver.write(CountingProducer::packet(producer, VIDEO, 8, 80000));
    EXPECT_TRUE(driver.stop());
    EXPECT_EQ(producer->freed, 4) << "a stop releases what the plug-in held";
}
