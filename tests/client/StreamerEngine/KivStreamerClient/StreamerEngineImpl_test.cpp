#include "EngineTestSupport.h"
#include "ProfileTestSupport.h"

#include "kiv/streamerclient/EncodingProfileAdaptation.h"
#include "kiv/streamerclient/StreamerEngineImpl.h"

#include "kiv/foundation/StreamStartFailure.h"

#include "kiv/streamer/MediumDescriptionInternal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

using namespace kiv::streamer;
using namespace kiv::streamerclient;
using namespace profiletest;

namespace {

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// count pictures of w x h YUYV422, each row a ramp, as a raw file.
std::string writeClip(const std::string& path, int w, int h, int count)
{
    std::ofstream out(path, std::ios::binary);
    std::string picture(static_cast<size_t>(w * h * 2), '\0');
    for (int i = 0; i < count; ++i) {
        for (size_t b = 0; b < picture.size(); ++b)
            picture[b] = static_cast<char>((b + i) & 0xFF);
        out << picture;
    }
    return path;
}

struct Engine {
    explicit Engine(const Pairs& settings, bool audioOnly = false, const std::wstring& destination = L"")
    {
        HeldVariant values;
        putPairs(values.v, settings);
        HeldVariant limits;
        engine.setDeviceProfile(destination, values.v, limits.v, audioOnly);
    }
    void add(const std::string& url) { engine.addMedium(std::make_shared<MediumDescriptionInternal>(url.c_str())); }
    StreamerEngineImpl engine;
};

/// Waits, bounded, until the file holds the letter.
bool waitForType(const std::string& typesPath, char letter, int ms = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (readAll(typesPath).find(letter) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

TEST(StreamerEngine, OpenFailureReason)
{
    struct Case {
        const char* what;
        const char* url;
        int code;
        const char* message;
        const char* expected;
    };
    const Case cases[] = {
        {"404 without a message", "rawvideo:///none.yuv", 404, "",
         "Failed to open rawvideo:///none.yuv: File or URL not found"},
        {"the message as it comes", "rawvideo:///a.yuv", 7, "broken", "Failed to open rawvideo:///a.yuv: broken"},
        {"an unknown code without a message", "rawvideo:///a.yuv", 9, "", "Failed to open rawvideo:///a.yuv: error 9"},
        {"credentials and tokens are not told", "rtsp://user:secret@host/v.mp4?token=abc", 403, "",
         "Failed to open rtsp://host/v.mp4?\xE2\x80\xA6: Access denied"},
        {"nor repeated by the message", "rtsp://user:secret@host/v.mp4", 5, "cannot open rtsp://user:secret@host/v.mp4",
         "Failed to open rtsp://host/v.mp4: cannot open rtsp://host/v.mp4"},
        {"a local file by its name only", "/home/anna/Videos/Cut.mp4", 5, "/home/anna/Videos/Cut.mp4: moov atom not found",
         "Failed to open Cut.mp4: Cut.mp4: moov atom not found"},
    };
    for (const Case& c : cases) {
        MediumDescriptionInternal failed(c.url);
        EXPECT_EQ(StreamerEngineImpl::openFailureReason(&failed, c.code, c.message), c.expected) << c.what;
    }
}

// A medium that does not open fails the start with its reason: no picture
// of the error is streamed in its place.
TEST(StreamerEngine, UnopenableMediumFailsWithItsReason)
{
    struct Case {
        const char* what;
        bool audioOnly;
        std::wstring destination;
        int result;
    };
    const Case cases[] = {
        {"normal profile", false, L"", kiv::foundation::kMediumUnreadable},
        {"audio-only profile", true, L"", kiv::foundation::kMediumUnreadable},
        {"a destination", false, L"/tmp/never-written.ts", 2},
    };
    for (const Case& c : cases) {
        TempRoot root;
        enginetest::installEnginePlugins(root.path());
        const std::string out = root.path() + "/out.raw";
        Engine e(with(videoSettings(), {{"x", "320"}, {"y", "240"}, {"testOutput", out.c_str()}}), c.audioOnly,
                 c.destination);
        e.add("rawvideo:///missing.yuv?fail=404");
        EXPECT_EQ(e.engine.start(), c.result) << c.what;
        EXPECT_EQ(e.engine.getDecoder(), nullptr) << c.what;
        if (c.result == kiv::foundation::kMediumUnreadable) {
            EXPECT_NE(e.engine.startFailure().find("File or URL not found"), std::string::npos) << e.engine.startFailure();
            EXPECT_FALSE(waitForType(out + ".types", 'V', 300)) << "no picture reaches the output";
        }
        e.engine.stop();
        EXPECT_FALSE(e.engine.isRunning());
    }
}

TEST(StreamerEngine, OutputRefusingEveryInitGivesTwoAndLeavesNoThread)
{
    TempRoot root;
    enginetest::installEnginePlugins(root.path());
    const std::string clip = writeClip(root.path() + "/a.yuv", 320, 240, 5);
    Engine e(with(videoSettings(), {{"x", "320"}, {"y", "240"}, {"testRefuse", "1"}}));
    e.add("rawvideo://" + clip + "?w=320&h=240");
    EXPECT_EQ(e.engine.start(), 2);
    ASSERT_NE(e.engine.getOutputManager(), nullptr);
    EXPECT_FALSE(e.engine.getOutputManager()->hasOutputThread());
    EXPECT_EQ(e.engine.getOutputManager()->getOutputDriver()->getPort(), -1);
    e.engine.stop();
    EXPECT_EQ(e.engine.getOutputManager(), nullptr);
}

TEST(StreamerEngine, RunsTheChainAndSeeks)
{
    TempRoot root;
    enginetest::installEnginePlugins(root.path());
    const std::string clip = writeClip(root.path() + "/a.yuv", 352, 288, 10);
    const std::string out = root.path() + "/out.raw";
    int width = 0;
    int height = 0;
    {
        Engine e(with(videoSettings(),
                      {{"x", "320"}, {"y", "240"}, {"resolution", "exact"}, {"testOutput", out.c_str()}}));
        e.add("rawvideo://" + clip + "?w=352&h=288&seekable=0");
        ASSERT_EQ(e.engine.start(), 0);
        EXPECT_TRUE(e.engine.isRunning());
        EXPECT_TRUE(waitForType(out + ".types", 'E'));
        EXPECT_EQ(e.engine.seek(1000), 2) << "not seekable";
        EXPECT_EQ(e.engine.pause(), 0);
        EXPECT_EQ(e.engine.resume(), 0);
        EXPECT_EQ(e.engine.setRate(2.0), 0);
        OutputStreamDescription* described = e.engine.getOutputDescription();
        ASSERT_NE(described, nullptr);
        width = described->getVideoDescription()->getWidth();
        height = described->getVideoDescription()->getHeight();
        e.engine.stop();
    }
    // 352x288 scaled (by the fakes: cut) and brought to the exact output
    // size the profile chose: ten whole pictures of it.
    EXPECT_EQ(width, 320);
    EXPECT_EQ(readAll(out).size(), static_cast<size_t>(10 * width * height * 2));
    const std::string types = readAll(out + ".types");
    EXPECT_EQ(types.substr(0, 10), std::string(10, 'V'));
}

TEST(StreamerEngine, OutputRefusingTheSkippedStreamGetsOneRetryWithDecoding)
{
    TempRoot root;
    enginetest::installEnginePlugins(root.path());
    const std::string clip = writeClip(root.path() + "/a.yuv", 320, 240, 3);
    const std::string url = "rawvideo://" + clip + "?w=320&h=240";
    struct Case {
        const char* what;
        const char* refuse;
        int result;
        bool retried;
    };
    const Case cases[] = {
        {"the direct stream is refused, the decoded one taken", "testRefuseDirect", 0, true},
        {"every init refused: one retry, then the code", "testRefuse", 2, true},
    };
    for (const Case& c : cases) {
        LogCapture log;
        StreamerEngineImpl engine;
        HeldVariant values, limits;
        putPairs(values.v, with(videoSettings(), {{"x", "320"}, {"y", "240"}, {c.refuse, "1"}}));
        // A device that plays the raw container as it is: the decoder serves
        // it directly.
        VUtil::CreateVariantArray(limits.v, 1);
        HeldVariant element, formats;
        VUtil::CreateVariantArray(element.v, 1);
        VUtil::CreateVariantArray(formats.v, 1);
        VUtil::PutElement_wstring(formats.v, 0, L"rawvideo");
        VUtil::PutPair_VARIANT(element.v, 0, L"FORMATS", &formats.v);
        VUtil::PutElement_VARIANT(limits.v, 0, element.v);
        engine.setDeviceProfile(L"", values.v, limits.v, false);
        engine.addMedium(std::make_shared<MediumDescriptionInternal>(url.c_str()));
        EXPECT_EQ(engine.start(), c.result) << c.what;
        if (c.result == 0) {
            EXPECT_FALSE(engine.getDecoder()->isSkippingDecoding()) << c.what;
        }
        engine.stop();
        const std::string text = log.text();
        const std::size_t retry = text.find("output failed to init 2 with skip transcoding enabled, try again");
        EXPECT_EQ(retry != std::string::npos, c.retried) << c.what << text;
        ASSERT_NE(retry, std::string::npos) << c.what;
        EXPECT_EQ(text.find("with skip transcoding enabled", text.find("try again", retry)), std::string::npos)
            << "one retry only: " << c.what;
        if (c.result == 0)
            EXPECT_NE(text.find("Stream plugin chain:", retry), std::string::npos) << c.what;
        else
            EXPECT_NE(text.find("output failed to init 2!"), std::string::npos) << c.what;
    }
}

TEST(StreamerEngine, ControlFromTheOutputsThreadDuringAPlaylistStep)
{
    TempRoot root;
    enginetest::installEnginePlugins(root.path());
    const std::string a = writeClip(root.path() + "/a.yuv", 320, 240, 40);
    const std::string b = writeClip(root.path() + "/b.yuv", 352, 288, 40);
    const std::string out = root.path() + "/out.raw";
    const auto before = std::chrono::steady_clock::now();
    {
        Engine e(with(videoSettings(), {{"x", "320"},
                                        {"y", "240"},
                                        {"resolution", "exact"},
                                        {"testControl", "1"},
                                        {"testOutput", out.c_str()}}));
        e.add("rawvideo://" + a + "?w=320&h=240");
        e.add("rawvideo://" + b + "?w=352&h=288");
        ASSERT_EQ(e.engine.start(), 0);
        // Generous: the same test runs under the thread sanitizer too.
        EXPECT_TRUE(waitForType(out + ".types", 'E', 60000)) << "the stream ends";
        e.engine.stop();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(60)) << "no deadlock";
}

TEST(StreamerEngine, StopWhileAPictureIsInTheAdaptorsChain)
{
    // The decoder's threads are told to stop, not joined, before the chain
    // behind them goes: a picture in a slow stage must not reach a freed
    // output manager. A few stops, each with the stage busy.
    TempRoot root;
    enginetest::installEnginePlugins(root.path(), {{"rescale", "FakeSlowRescale"}});
    const std::string clip = writeClip(root.path() + "/a.yuv", 352, 288, 200);
    for (int i = 0; i < 3; ++i) {
        const std::string out = root.path() + "/out" + std::to_string(i) + ".raw";
        Engine e(with(videoSettings(),
                      {{"x", "320"}, {"y", "240"}, {"resolution", "exact"}, {"testOutput", out.c_str()}}));
        e.add("rawvideo://" + clip + "?w=352&h=288");
        ASSERT_EQ(e.engine.start(), 0);
        ASSERT_TRUE(waitForType(out + ".types", 'V')) << "pictures go through the slow stage";
        const auto before = std::chrono::steady_clock::now();
        e.engine.stop();
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
        EXPECT_EQ(e.engine.getOutputManager(), nullptr);
        const std::size_t written = readAll(out + ".types").size();
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        EXPECT_EQ(readAll(out + ".types").size(), written) << "nothing reaches the output after the stop";
    }
}

TEST(StreamerEngine, ReadaptationWritesTheProfilesBorders)
{
    TempRoot root;
    enginetest::installEnginePlugins(root.path());
    EncodingProfileInternal profile;
    EncodingProfileAdaptation adaptation(profile);
    InputStreamDescriptionInternal first;
    first.store().video->setCodec("raw");
    first.store().video->setPixelFormat(5);
    first.store().video->setWidth(640);
    first.store().video->setHeight(480);
    first.store().audio->setCodec("none");
    RequestedStreamDescriptionInternal requested;
    requested.store().video->setCodec("raw");
    requested.store().video->setWidth(640);
    requested.store().video->setHeight(480);
    requested.store().audio->setCodec("none");
    std::unique_ptr<StreamAdaptor> adaptor(StreamAdaptor::createInstance(nullptr));
    adaptor->init(&first, &requested, &adaptation, false);
    adaptor->start();
    EXPECT_EQ(adaptor->getChainDescription(), L"");

    InputStreamDescriptionInternal wide;
    wide.store().video->setCodec("raw");
    wide.store().video->setPixelFormat(5);
    wide.store().video->setWidth(1280);
    wide.store().video->setHeight(720);
    wide.store().audio->setCodec("none");
    adaptor->adapt(&wide);
    EXPECT_EQ(profile.cropMode(), 2);
    EXPECT_EQ(profile.exactResolution(), 1);
    EXPECT_EQ(profile.scaleMode(), 1);
    EXPECT_EQ(profile.getCropTop(), 60);
    EXPECT_EQ(profile.getCropBottom(), 60);
    EXPECT_EQ(profile.getCropLeft(), 0);
    EXPECT_EQ(profile.getCropRight(), 0);
    EXPECT_EQ(adaptor->getChainDescription(), L"->[FakeRescale]->[FakeCrop]");
    OutputStreamDescriptionInternal out;
    adaptor->getOutputStreamDescription(&out);
    EXPECT_EQ(out.getVideoDescription()->getWidth(), 640);
    EXPECT_EQ(out.getVideoDescription()->getHeight(), 480);
}

TEST(StreamerEngine, DirectRecordingIsTheDecoderAlone)
{
    TempRoot root;
    enginetest::installEnginePlugins(root.path());
    const std::string clip = writeClip(root.path() + "/a.yuv", 320, 240, 3);
    const std::string destination = root.path() + "/recording.ts";
    Engine e(with(videoSettings(), {{"x", "320"}, {"y", "240"}}), false, wide(destination));
    e.add("rawvideo://" + clip + "?w=320&h=240");
    ASSERT_EQ(e.engine.start(), 0);
    EXPECT_EQ(e.engine.getOutputManager(), nullptr);
    ASSERT_NE(e.engine.getDecoder(), nullptr);
    EXPECT_STREQ(e.engine.getDecoder()->getRecording(), destination.c_str());
    OutputStreamDescription* described = e.engine.getOutputDescription();
    ASSERT_NE(described, nullptr);
    EXPECT_STREQ(described->getStreamText(), destination.c_str());
    EXPECT_EQ(described->getProtocol(), 4);
    e.engine.stop();
}

TEST(StreamerEngine, RecordingOfAnInputThatCannotRecordRunsThroughTheChain)
{
    // An input that cannot write the recording itself, and a device limit
    // the input meets: a player would be served the input directly, but the
    // recording's output only writes what the chain hands it.
    TempRoot root;
    const std::string folder = enginetest::installEnginePlugins(root.path());
    std::string xml = readAll(folder + "/plugin.xml");
    const std::string recording = "<extraCapabilities><e>Recording</e></extraCapabilities>";
    ASSERT_NE(xml.find(recording), std::string::npos);
    xml.erase(xml.find(recording), recording.size());
    std::ofstream(folder + "/plugin.xml") << xml;
    const std::string clip = writeClip(root.path() + "/a.yuv", 320, 240, 5);
    const std::string out = root.path() + "/out.raw";
    HeldVariant values, limits, element, formats;
    putPairs(values.v, with(videoSettings(), {{"x", "320"}, {"y", "240"}, {"testOutput", out.c_str()}}));
    VUtil::CreateVariantArray(limits.v, 1);
    VUtil::CreateVariantArray(element.v, 1);
    VUtil::CreateVariantArray(formats.v, 1);
    VUtil::PutElement_wstring(formats.v, 0, L"rawvideo");
    VUtil::PutPair_VARIANT(element.v, 0, L"FORMATS", &formats.v);
    VUtil::PutElement_VARIANT(limits.v, 0, element.v);
    {
        StreamerEngineImpl engine;
        engine.setDeviceProfile(wide(root.path() + "/recording.ts"), values.v, limits.v, false);
        engine.addMedium(std::make_shared<MediumDescriptionInternal>(("rawvideo://" + clip + "?w=320&h=240").c_str()));
        ASSERT_EQ(engine.start(), 0);
        ASSERT_NE(engine.getDecoder(), nullptr);
        EXPECT_FALSE(engine.getDecoder()->isSkippingDecoding());
        EXPECT_TRUE(waitForType(out + ".types", 'E'));
        engine.stop();
    }
    EXPECT_EQ(readAll(out).size(), static_cast<size_t>(5 * 320 * 240 * 2));
}

TEST(StreamerEngine, MediumInfoAndDetection)
{
    TempRoot root;
    enginetest::installEnginePlugins(root.path());
    const std::string clip = writeClip(root.path() + "/a.yuv", 352, 288, 2);
    StreamerEngineImpl engine;
    MediumDescription* medium = nullptr;
    InputStreamDescription* input = nullptr;
    ASSERT_EQ(engine.openMediumForInfo(("rawvideo://" + clip + "?w=352&h=288").c_str(), medium, input), 0);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->getVideoDescription()->getWidth(), 352);
    EXPECT_EQ(input->getVideoDescription()->getHeight(), 288);
    EXPECT_NE(medium, nullptr);
    delete input;
    EXPECT_EQ(engine.openMediumForInfo("rawvideo:///missing.yuv?fail=404", medium, input), 1);
    // The detection media, as the input driver recognises them.
    engine.detectWebcams(L"someone");
    engine.detectTVTuners();
    ASSERT_EQ(engine.getPlaylist().size(), 2u);
    EXPECT_STREQ(engine.getPlaylist()[0]->getTitle(), "WebcamDetection");
    EXPECT_STREQ(engine.getPlaylist()[0]->getMetadata()->getValue("login"), "someone");
    EXPECT_STREQ(engine.getPlaylist()[1]->getTitle(), "TVTunerDetection");
}

TEST(StreamerEngine, PicturesAndSoundReachTheOutput)
{
    TempRoot root;
    enginetest::installEnginePlugins(root.path());
    const std::string clip = writeClip(root.path() + "/a.yuv", 320, 240, 5);
    const std::string pcm = root.path() + "/a.pcm";
    std::ofstream(pcm, std::ios::binary) << std::string(44100 / 25 * 2 * 2 * 5, '\x01');
    const std::string out = root.path() + "/out.raw";
    {
        Engine e(with(videoSettings(), {{"x", "320"}, {"y", "240"}, {"testOutput", out.c_str()}}));
        e.add("rawvideo://" + clip + "?w=320&h=240&pcm=" + pcm);
        ASSERT_EQ(e.engine.start(), 0);
        EXPECT_TRUE(waitForType(out + ".types", 'E'));
        e.engine.stop();
    }
    const std::string types = readAll(out + ".types");
    EXPECT_EQ(std::count(types.begin(), types.end(), 'V'), 5) << types;
    EXPECT_EQ(std::count(types.begin(), types.end(), 'A'), 5) << types;
    EXPECT_EQ(types.back(), 'E') << types;
}
