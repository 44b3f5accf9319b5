/*
 * Drives PredefinedGrabberSink behind a demultiplexer and checks the samples, media types, filter
 * counts and log lines that result. An EncoderCardGraph holds one card, demultiplexer and sink; a
 * test attaches grabbers through the sink and, where it needs samples, runs the graph. Samples
 * then arrive on graph threads in two RecordingCallback objects, so a test waits on those before
 * it looks at what was recorded. A card with an empty file name delivers nothing, which serves the
 * timeout and failure cases. The final test calls the graph operations with a null graph and with
 * an empty one.
 */
#include "kiv/tunercapture/GrabberSink.h"
#include "kiv/tunercapture/GraphOperations.h"
#include "kiv/tunercapture/Mpeg2Demux.h"

#include "kiv/platform/capture/CaptureResults.h"
#include "kiv/platform/capture/ChannelSourceFilter.h"

#include "CaptureMedia.h"
#include "CiSkip.h"
#include "GrabberTestSupport.h"
#include "LogCapture.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace kiv::capture;

namespace {

/// An analog card with a hardware encoder: channel source, demultiplexer with
/// the fixed MPEG pins, and the sink behind it.
struct EncoderCardGraph {
    // Declared first and so destroyed last: the builder is given its address, and the card and
    // demultiplexer filters are added to it. Keep this order when adding members.
    FilterGraph graph;
    CaptureGraphBuilder builder{&graph};
    std::shared_ptr<ChannelSourceFilter> card =
        std::make_shared<ChannelSourceFilter>(L"Kiv Capture", ChannelSourceFilter::Kind::ProgramStream);
    Mpeg2Demux demux;
    RecordingCallback audio, video;
    // Takes the plain addresses of both callbacks, so it must not outlive them; declared after
    // them, it is destroyed before them. The unique_ptr also lets a test drop the sink early while
    // the graph still runs.
    std::unique_ptr<PredefinedGrabberSink> sink = std::make_unique<PredefinedGrabberSink>(&audio, &video);

    // With configure false the demultiplexer gets no output pins, so a test can create a single
    // one itself. The checks are EXPECT because the ASSERT macros return from the function and
    // cannot be used in a constructor.
    explicit EncoderCardGraph(const std::string& file, bool configure = true)
    {
        card->setChannelFile(file);
        EXPECT_EQ(graph.addFilter(card, L"capture"), S_OK);
        EXPECT_EQ(demux.create(nullptr, 0), S_OK);
        EXPECT_EQ(graph.addFilter(demux.filterRef(), L"demux"), S_OK);
        if (configure) {
            EXPECT_EQ(demux.ConfigureMPEG2Demux(demux.getFilter()), S_OK);
        }
        EXPECT_EQ(graph.connect(card->outputPin(), static_cast<StreamDemultiplexer*>(demux.getFilter())->inputPin()),
                  S_OK);
    }
    // Also works after a test has reset the sink itself, since resetting an empty unique_ptr does
    // nothing. The graph is stopped here, before the members are destroyed, so the callbacks
    // outlive the delivery.
    ~EncoderCardGraph()
    {
        // The plug-in's order: the sink goes first (callbacks cleared), then the graph.
        sink.reset();
        graph.stop();
    }
};

TEST(GrabberSink, AttachesBehindTheDemultiplexerAndDeliversBothStreams)
{
    const std::string file = capturetest::channelFile(capturetest::Container::ProgramStream, 8);
    // Checked before the graph is built: an empty name would give a card without samples, and the
    // test would fail on timeouts instead of being skipped.
    if (file.empty()) {
        KIV_SKIP_OR_FAIL("ffmpeg cannot make the channel file");
    }
    TempRoot root;
    EncoderCardGraph g(file);
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(g.sink->addBDAGrabber(&g.builder, g.demux.getFilter(), false), S_OK);
    // Samples flowed at once: the run ended well before the 5000 ms limit.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(3000));
    // Starts at a value that is no graph state, so a call that left it untouched would show. In
    // these tests 0 follows a stop, 1 a pause and 2 a run; addBDAGrabber runs the graph itself and
    // must hand it back stopped.
    int32_t state = -1;
    EXPECT_EQ(getGraphState(&g.graph, state), S_OK);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(g.video.count(), 0u); // nothing reached the plug-in while the graph was settling

    MediaType video, audio;
    g.sink->getVideoMediaType(video);
    g.sink->getAudioMediaType(audio);
    EXPECT_EQ(video, Mpeg2Demux::videoType());
    EXPECT_EQ(audio, Mpeg2Demux::audioType());
    EXPECT_EQ(g.graph.filters().size(), 6u); // card, demux, two grabbers, two renderers

    g.sink->resetGrabbers(0);
    ASSERT_EQ(runFilterGraph(&g.graph), S_OK);
    EXPECT_EQ(getGraphState(&g.graph, state), S_OK);
    EXPECT_EQ(state, 2);
    EXPECT_FALSE(isGraphSeekable(&g.graph));
    // Returns as soon as ten samples are there; the 5000 ms are only the upper limit.
    ASSERT_TRUE(g.video.waitFor(10, 5000));
    ASSERT_TRUE(g.audio.waitFor(5, 5000));
    int64_t position = 0;
    EXPECT_EQ(getGraphCurrentPosition(&g.graph, position), S_OK);
    EXPECT_GT(position, 0);
    EXPECT_EQ(stopGraph(&g.graph), S_OK);

    std::lock_guard<std::mutex> hold(g.video.lock);
    EXPECT_TRUE(g.video.samples.front().formatChanged);
    // Starts at 1 because each start time is compared with the one before it, and because sample 0
    // alone may announce a format. Video must arrive as stream 1, audio as stream 0.
    for (size_t i = 1; i < g.video.samples.size(); ++i) {
        EXPECT_FALSE(g.video.samples[i].formatChanged);
        EXPECT_EQ(g.video.samples[i].streamId, 1);
        EXPECT_GT(g.video.samples[i].start, g.video.samples[i - 1].start);
    }
    EXPECT_EQ(g.audio.samples.front().streamId, 0);
}

TEST(GrabberSink, ACardThatNeverDeliversEndsStartNStopAfterItsLimit)
{
    TempRoot root;
    LogCapture log;
    EncoderCardGraph g(""); // nothing tuned: no sample ever comes
    // The product waits 5 s; the path is the same after a fraction of it.
    EXPECT_EQ(g.sink->firstSampleTimeoutMs, 5000);
    g.sink->firstSampleTimeoutMs = 700;
    const auto begin = std::chrono::steady_clock::now();
    // A card without samples is not an error for the caller: after the wait runs out the result is
    // still S_OK.
    ASSERT_EQ(g.sink->addBDAGrabber(&g.builder, g.demux.getFilter(), false), S_OK);
    const auto took = std::chrono::steady_clock::now() - begin;
    // The lower bound is the shortened limit plus the settling time, less 50 ms for timer
    // inaccuracy. The upper bound of 3700 ms lies below the default 5000 ms, so it also shows that
    // the shortened limit was used.
    EXPECT_GE(took, std::chrono::milliseconds(700 + GrabberSink::kSettleMs - 50));
    EXPECT_LT(took, std::chrono::milliseconds(700 + 3000));
    // Rebuilt behind the demultiplexer, with the callbacks set.
    ASSERT_NE(g.sink->videoGrabber(), nullptr);
    EXPECT_NE(g.sink->videoGrabber()->inputPin()->connectedTo(), nullptr);
    EXPECT_NE(g.sink->audioGrabber()->inputPin()->connectedTo(), nullptr);
    // The same six as when samples flow, so the rebuild left no extra grabber or renderer in the
    // graph.
    EXPECT_EQ(g.graph.filters().size(), 6u);
    const std::string text = log.text();
    EXPECT_NE(text.find("timeout waiting for packets"), std::string::npos);
    EXPECT_NE(text.find("stoping the graph"), std::string::npos);
}

TEST(GrabberSink, AttachmentFailures)
{
    TempRoot root;
    {
        // A demultiplexer with only an audio output.
        LogCapture log;
        // Passing false skips the configuration, so the pin created on the next line is the only
        // output the sink can find.
        EncoderCardGraph g("", false);
        ASSERT_EQ(g.demux.CreateAudioPin(static_cast<StreamDemultiplexer*>(g.demux.getFilter())), S_OK);
        EXPECT_EQ(g.sink->addBDAGrabber(&g.builder, g.demux.getFilter(), false), E_FAIL);
        EXPECT_EQ(log.count("Interface audio or video pin missing"), 1);
    }
    {
        // Raw types wanted, MPEG-2 offered and no decoder to put between:
        // the grabber's refusal comes back.
        EncoderCardGraph g("");
        g.graph.setDecoderFactory(nullptr);
        // The sixth argument asks for raw samples. With true the grabbers refuse MPEG-2 input
        // unless a decoder can be put in front of them; with false they take the demultiplexer's
        // own types.
        EXPECT_EQ(g.sink->addGrabber(&g.builder, g.demux.getFilter(), nullptr, L"", L"MpegVideo", true, false),
                  kInvalidMediaType);
    }
}

TEST(GrabberSink, RawGrabbersGetDecodedFramesThroughAnInsertedDecoder)
{
    const std::string file = capturetest::channelFile(capturetest::Container::ProgramStream, 8);
    if (file.empty()) {
        KIV_SKIP_OR_FAIL("ffmpeg cannot make the channel file");
    }
    TempRoot root;
    EncoderCardGraph g(file);
    ASSERT_EQ(g.sink->addGrabber(&g.builder, g.demux.getFilter(), nullptr, L"MpegAudio", L"MpegVideo", true, false),
              S_OK);
    MediaType video, audio;
    g.sink->getVideoMediaType(video);
    g.sink->getAudioMediaType(audio);
    EXPECT_EQ(video.subtype, guids::kSubYuy2);
    EXPECT_EQ(audio.subtype, guids::kSubPcm);
    EXPECT_EQ(g.graph.filters().size(), 8u); // two decoders more
    ASSERT_EQ(runFilterGraph(&g.graph), S_OK);
    ASSERT_TRUE(g.video.waitFor(5, 5000));
    ASSERT_TRUE(g.audio.waitFor(5, 5000));
    stopGraph(&g.graph);
    std::lock_guard<std::mutex> hold(g.video.lock);
    // YUY2 uses two bytes for a pixel, so one 720 x 480 frame is 691200 bytes.
    for (const auto& frame : g.video.samples)
        EXPECT_EQ(frame.data.size(), 720u * 480u * 2u);
    // The test picture is not one flat colour.
    const std::string& first = g.video.samples.front().data;
    // The search gives npos only when every byte of the frame equals the first one.
    EXPECT_NE(first.find_first_not_of(first[0]), std::string::npos);
    for (const auto& chunk : g.audio.samples)
        EXPECT_EQ(chunk.data.size() % 4, 0u); // whole 16-bit stereo frames
}

TEST(GrabberSink, TakesAudioFromTheVideoSourceByPinName)
{
    TempRoot root;
    EncoderCardGraph g("");
    // The null audio source makes the sink look for the audio pin on the video source. The name is
    // lower case on purpose: it must still find the pin called MpegAudio, so the comparison
    // ignores case.
    ASSERT_EQ(g.sink->addGrabber(&g.builder, g.demux.getFilter(), nullptr, L"mpegaudio", L"MpegVideo", false, false),
              S_OK);
    MediaType audio;
    g.sink->getAudioMediaType(audio);
    EXPECT_EQ(audio.subtype, guids::kSubMpeg1Payload);
    // No decoder is inserted when raw is false, so the pin on the other side of the connection is
    // the demultiplexer's own output, and its name tells which one was picked.
    Pin* audioIn = g.sink->audioGrabber()->inputPin()->connectedTo();
    ASSERT_NE(audioIn, nullptr);
    EXPECT_EQ(audioIn->name(), L"MpegAudio");
}

TEST(GrabberSink, TearDownWhileSamplesFlowCallsNoCallbackAfterwards)
{
    const std::string file = capturetest::channelFile(capturetest::Container::ProgramStream, 8);
    if (file.empty()) {
        KIV_SKIP_OR_FAIL("ffmpeg cannot make the channel file");
    }
    TempRoot root;
    // Repeated because a clash between teardown and delivery depends on thread timing and may not
    // show in one round.
    for (int round = 0; round < 3; ++round) {
        auto g = std::make_unique<EncoderCardGraph>(file);
        ASSERT_EQ(g->sink->addGrabber(&g->builder, g->demux.getFilter(), nullptr, L"", L"", false, false), S_OK);
        ASSERT_EQ(runFilterGraph(&g->graph), S_OK);
        // Makes sure that delivery is under way, so the sink is really destroyed under running
        // threads.
        ASSERT_TRUE(g->video.waitFor(3, 5000));
        g->sink.reset(); // callbacks cleared while the threads still run
        // Counted only after the reset has returned: a callback that finishes during the reset is
        // allowed, one that comes later is not.
        const size_t seen = g->video.count();
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        EXPECT_EQ(g->video.count(), seen);
        g.reset(); // the graph stops its threads and frees the grabbers
    }
}

TEST(GraphOperations, WithoutAGraph)
{
    // Both start at 7 to show that the queries write 0 for a null graph instead of leaving the
    // variable alone. Run, pause and stop fail without a graph, while the two queries succeed.
    int32_t state = 7;
    int64_t position = 7;
    EXPECT_EQ(runFilterGraph(nullptr), E_FAIL);
    EXPECT_EQ(pauseGraph(nullptr), E_FAIL);
    EXPECT_EQ(stopGraph(nullptr), E_FAIL);
    EXPECT_EQ(getGraphState(nullptr, state), S_OK);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(getGraphCurrentPosition(nullptr, position), S_OK);
    EXPECT_EQ(position, 0);
    EXPECT_FALSE(isGraphSeekable(nullptr));
    FilterGraph graph;
    // Needs no filters: an empty graph can be paused and then reports state 1.
    EXPECT_EQ(pauseGraph(&graph), S_OK);
    EXPECT_EQ(getGraphState(&graph, state), S_OK);
    EXPECT_EQ(state, 1);
}

} // namespace
