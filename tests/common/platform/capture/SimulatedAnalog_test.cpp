/*
 * Tests the simulated analog capture chain: a tuner picks a channel file, two crossbars route the
 * signal, and a card or webcam plays it. The fixture makes one short program stream and copies it
 * as channel 4 and as the webcam's file, so other channels have no signal. Collector sinks count
 * the samples that arrive from the playing threads, and the tests wait on those counts and not on
 * fixed delays where they can. Routing and tuning are changed both on a stopped graph and on a
 * running one.
 */
#include "kiv/platform/capture/CaptureResults.h"
#include "kiv/platform/capture/FilterGraph.h"
#include "kiv/platform/capture/SimulatedAnalogTuner.h"
#include "kiv/platform/capture/SimulatedCaptureFilter.h"
#include "kiv/platform/capture/SimulatedCrossbar.h"
#include "kiv/platform/capture/StreamDemultiplexer.h"

#include "CaptureMedia.h"
#include "CiSkip.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

using namespace kiv::capture;

namespace {

// A sink that records the size and start time of each sample and counts the ends of stream. With
// the default null subtype it accepts any type, so the source's first offer wins; with a subtype
// it forces the source to offer that one.
class Collector : public BaseFilter {
public:
    explicit Collector(Guid subtype = Guid{}) : BaseFilter(L"collector"), m_subtype(subtype)
    {
        addPin(L"In", PinDirection::Input);
    }
    HRESULT checkMediaType(const Pin&, const MediaType& type) override
    {
        return m_subtype.isNull() || type.subtype == m_subtype ? S_OK : kTypeNotAccepted;
    }
    // Runs on the delivering thread. It wakes waiters for every sample, since waitFor may be
    // waiting for any count.
    HRESULT receive(Pin&, MediaSample& sample) override
    {
        std::lock_guard<std::mutex> hold(lock);
        sizes.push_back(sample.data.size());
        starts.push_back(sample.start);
        arrived.notify_all();
        return S_OK;
    }
    void endOfStream(Pin&) override
    {
        std::lock_guard<std::mutex> hold(lock);
        ++ends;
    }
    // Takes the lock because it is called while the graph is still delivering.
    size_t count()
    {
        std::lock_guard<std::mutex> hold(lock);
        return sizes.size();
    }
    // Waits for a total of n samples since the sink was made, not for n new ones. A caller that
    // wants ten more passes count() + 10.
    bool waitFor(size_t n, int ms)
    {
        std::unique_lock<std::mutex> hold(lock);
        return arrived.wait_for(hold, std::chrono::milliseconds(ms), [&] { return sizes.size() >= n; });
    }
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<size_t> sizes;
    std::vector<int64_t> starts;
    int ends{0};

private:
    Guid m_subtype;
};

// Returns null if no pin has the name, and the first match if several do.
Pin* pinNamed(BaseFilter& filter, const std::wstring& name)
{
    for (Pin* pin : filter.pins())
        if (pin->name() == name)
            return pin;
    return nullptr;
}

class AnalogCard : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string source = capturetest::channelFile(capturetest::Container::ProgramStream, 2);
        if (source.empty()) {
            KIV_SKIP_OR_FAIL("ffmpeg cannot make the channel file");
        }
        folder = root.path() + "/analog";
        std::filesystem::create_directories(folder);
        // The tuner finds a channel by file name, so channel 4 has a signal and channel 9, used by
        // the tests below, has none.
        std::filesystem::copy_file(source, folder + "/ch4.mpg");
        std::filesystem::copy_file(source, folder + "/webcam.mpg");
    }
    /// tuner -> crossbar -> crossbar -> card: two crossbars in a chain.
    void build(SimulatedCaptureFilter::Output output)
    {
        tuner = std::make_shared<SimulatedAnalogTuner>(L"tuner", folder);
        first = std::make_shared<SimulatedCrossbar>(L"crossbar 1");
        second = std::make_shared<SimulatedCrossbar>(L"crossbar 2");
        card = std::make_shared<SimulatedCaptureFilter>(L"card", output);
        for (const FilterRef& f : std::vector<FilterRef>{tuner, first, second, card})
            ASSERT_EQ(graph.addFilter(f, L""), S_OK);
        ASSERT_EQ(graph.connect(pinNamed(*tuner, L"Analog Video"), pinNamed(*first, L"Video Tuner In")), S_OK);
        ASSERT_EQ(graph.connect(pinNamed(*tuner, L"Analog Audio"), pinNamed(*first, L"Audio Tuner In")), S_OK);
        ASSERT_EQ(graph.connect(pinNamed(*first, L"Video Decoder Out"), pinNamed(*second, L"Video Tuner In")), S_OK);
        ASSERT_EQ(graph.connect(pinNamed(*first, L"Audio Decoder Out"), pinNamed(*second, L"Audio Tuner In")), S_OK);
        ASSERT_EQ(graph.connect(pinNamed(*second, L"Video Decoder Out"), pinNamed(*card, L"Analog Video In")), S_OK);
        ASSERT_EQ(graph.connect(pinNamed(*second, L"Audio Decoder Out"), pinNamed(*card, L"Analog Audio In")), S_OK);
    }
    // Declared first and so destroyed last, after the graph and the filters that play files under
    // it.
    TempRoot root;
    std::string folder;
    FilterGraph graph;
    std::shared_ptr<SimulatedAnalogTuner> tuner;
    std::shared_ptr<SimulatedCrossbar> first, second;
    std::shared_ptr<SimulatedCaptureFilter> card;
};

TEST_F(AnalogCard, RawPinsPlayTheTunedChannelThroughChainedCrossbars)
{
    build(SimulatedCaptureFilter::Output::Raw);
    EXPECT_EQ(tuner->putChannel(0), E_INVALIDARG);
    ASSERT_EQ(tuner->putChannel(4), S_OK);
    EXPECT_TRUE(tuner->signalPresent());
    // The card finds its file by walking back from its input through both crossbars to the tuner,
    // so this checks the routes and the tuning without running anything.
    EXPECT_EQ(card->channelFileFor(*pinNamed(*card, L"Video Capture")), folder + "/ch4.mpg");

    auto video = std::make_shared<Collector>();
    auto audio = std::make_shared<Collector>();
    graph.addFilter(video, L"");
    graph.addFilter(audio, L"");
    ASSERT_EQ(graph.connect(pinNamed(*card, L"Video Capture"), video->pins()[0]), S_OK);
    ASSERT_EQ(graph.connect(pinNamed(*card, L"Audio Capture"), audio->pins()[0]), S_OK);
    MediaType type;
    video->pins()[0]->connectionMediaType(type);
    EXPECT_EQ(type.subtype, guids::kSubYuy2); // the first raw type offered
    ASSERT_EQ(graph.run(), S_OK);
    ASSERT_TRUE(video->waitFor(5, 5000));
    ASSERT_TRUE(audio->waitFor(5, 5000));
    graph.stop();
    // YUY2 takes 2 bytes per pixel, so each 720 by 480 picture is 691200 bytes. The list is read
    // without the lock because the graph has been stopped.
    for (size_t size : video->sizes)
        EXPECT_EQ(size, 720u * 480u * 2u);

    // Routed away from the tuner, the card has nothing to play.
    ASSERT_EQ(second->route(0, 1), S_OK);
    // The arguments are output and input. Video can only be routed to video, and an output number
    // that does not exist is refused too.
    EXPECT_EQ(second->route(0, 3), E_INVALIDARG); // video output, audio input
    EXPECT_EQ(second->route(5, 0), E_INVALIDARG);
    EXPECT_EQ(card->channelFileFor(*pinNamed(*card, L"Video Capture")), "");
    ASSERT_EQ(second->route(0, 0), S_OK);
    // The second crossbar is back on its tuner input and only the first one is turned away, so a
    // lookup that stopped at the nearest crossbar would still find a file.
    ASSERT_EQ(first->route(0, 2), S_OK); // the chain is followed to its start
    EXPECT_EQ(card->channelFileFor(*pinNamed(*card, L"Video Capture")), "");
    ASSERT_EQ(tuner->putChannel(9), S_OK);
    EXPECT_FALSE(tuner->signalPresent());
}

// The TV set-up tries feeds one after another on the running card, starting
// on an input where nothing is plugged in.
TEST_F(AnalogCard, ARunningCardFollowsRoutingAndTuningAndRunsOnWithoutASignal)
{
    build(SimulatedCaptureFilter::Output::Raw);
    ASSERT_EQ(tuner->putChannel(4), S_OK);
    ASSERT_EQ(second->route(0, 2), S_OK); // S-Video: nothing there
    auto video = std::make_shared<Collector>();
    graph.addFilter(video, L"");
    ASSERT_EQ(graph.connect(pinNamed(*card, L"Video Capture"), video->pins()[0]), S_OK);
    ASSERT_EQ(graph.run(), S_OK);
    // True if no picture arrived during ms. At 25 pictures a second, 400 ms would bring about ten
    // from a playing card.
    auto quietFor = [&](int ms) {
        const size_t before = video->count();
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return video->count() == before;
    };
    EXPECT_TRUE(quietFor(400));

    ASSERT_EQ(second->route(0, 0), S_OK);
    ASSERT_TRUE(video->waitFor(10, 3000)) << "the tuner's channel once routed to the running card";
    ASSERT_EQ(tuner->putChannel(9), S_OK); // no channel there
    // Gives a picture already on its way, and the card's notice of the new channel, time to pass
    // before the quiet period is measured.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(quietFor(400));
    ASSERT_EQ(tuner->putChannel(4), S_OK);
    // The count is taken after tuning back, so the ten pictures waited for are new ones and the
    // earlier ones cannot satisfy the wait.
    const size_t back = video->count();
    EXPECT_TRUE(video->waitFor(back + 10, 3000)) << "the channel again once tuned back";
    graph.stop();

    std::lock_guard<std::mutex> hold(video->lock);
    EXPECT_EQ(video->ends, 0) << "no signal is not the end of the card's stream";
    // Times must keep rising across the silent gap and the return to the channel, even though the
    // file may start again from its beginning.
    for (size_t i = 1; i < video->starts.size(); ++i)
        EXPECT_GT(video->starts[i], video->starts[i - 1]) << i;
}

TEST_F(AnalogCard, AHardwareEncoderCardFeedsADemultiplexer)
{
    build(SimulatedCaptureFilter::Output::ProgramStream);
    ASSERT_EQ(tuner->putChannel(4), S_OK);
    auto demux = std::make_shared<StreamDemultiplexer>();
    auto video = std::make_shared<Collector>();
    graph.addFilter(demux, L"");
    graph.addFilter(video, L"");
    MediaType mpeg;
    // The output takes MPEG-2 video as it is in the stream, since an encoder card delivers one
    // multiplexed program stream and no raw pictures.
    mpeg.majorType = guids::kMediaVideo;
    mpeg.subtype = guids::kSubMpeg2Video;
    Pin* out = nullptr;
    ASSERT_EQ(demux->createOutputPin(L"video", mpeg, &out), S_OK);
    ASSERT_EQ(demux->mapStreamId(L"video", 0xE0), S_OK);
    ASSERT_EQ(graph.connect(pinNamed(*card, L"MPEG-2 Program"), demux->inputPin()), S_OK);
    ASSERT_EQ(graph.connect(out, video->pins()[0]), S_OK);
    ASSERT_EQ(graph.run(), S_OK);
    // Five samples show that the card's stream reaches the video output. Their sizes are not
    // checked because compressed pictures vary.
    EXPECT_TRUE(video->waitFor(5, 5000));
    graph.stop();
}

TEST_F(AnalogCard, AWebcamLoopsItsFileWithRisingTimes)
{
    auto webcam = SimulatedCaptureFilter::webcam(L"Kiv Webcam", folder + "/webcam.mpg");
    auto video = std::make_shared<Collector>();
    ASSERT_EQ(graph.addFilter(webcam, L""), S_OK);
    ASSERT_EQ(graph.addFilter(video, L""), S_OK);
    ASSERT_EQ(webcam->pins().size(), 1u);
    ASSERT_EQ(graph.connect(webcam->pins()[0], video->pins()[0]), S_OK);
    ASSERT_EQ(graph.run(), S_OK);
    // Past the end of the 2 s file: 2.4 s of pictures, with room for a
    // sanitized build on a busy machine.
    ASSERT_TRUE(video->waitFor(60, 20000));
    graph.stop();
    std::lock_guard<std::mutex> hold(video->lock);
    // The file holds about 50 pictures (2 s at 25 a second), so 60 include some from a second
    // pass. If times restarted with the file, picture 51 would start before picture 50 and fail
    // here.
    for (size_t i = 1; i < video->starts.size(); ++i)
        EXPECT_GT(video->starts[i], video->starts[i - 1]) << i;
}

TEST_F(AnalogCard, RawVideoIsOfferedAsYuy2AndRgb24)
{
    struct Case {
        Guid subtype;
        // Bytes per pixel tell the two apart: 345600 pixels make 691200 bytes in YUY2 and 1036800
        // in RGB24.
        size_t frameBytes;
    } cases[] = {{guids::kSubYuy2, 720u * 480u * 2u}, {guids::kSubRgb24, 720u * 480u * 3u}};
    for (const auto& c : cases) {
        FilterGraph local;
        auto webcam = SimulatedCaptureFilter::webcam(L"Kiv Webcam", folder + "/webcam.mpg");
        // The sink accepts only the subtype of this case, so the connection succeeds only if the
        // webcam offers it, whatever it offers first.
        auto sink = std::make_shared<Collector>(c.subtype);
        local.addFilter(webcam, L"");
        local.addFilter(sink, L"");
        ASSERT_EQ(local.connect(webcam->pins()[0], sink->pins()[0]), S_OK);
        ASSERT_EQ(local.run(), S_OK);
        ASSERT_TRUE(sink->waitFor(3, 5000));
        local.stop();
        std::lock_guard<std::mutex> hold(sink->lock);
        for (size_t size : sink->sizes)
            EXPECT_EQ(size, c.frameBytes);
    }
    FilterGraph local;
    auto webcam = SimulatedCaptureFilter::webcam(L"Kiv Webcam", folder + "/webcam.mpg");
    // PCM is an audio subtype, so the webcam's video pin has nothing in common with this sink and
    // the connection is refused.
    auto pcmOnly = std::make_shared<Collector>(guids::kSubPcm);
    local.addFilter(webcam, L"");
    local.addFilter(pcmOnly, L"");
    EXPECT_EQ(local.connect(webcam->pins()[0], pcmOnly->pins()[0]), kTypeNotAccepted);
}

} // namespace
