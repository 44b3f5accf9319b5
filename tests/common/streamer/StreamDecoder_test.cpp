/*
 * Runs the stream decoder on scripted fake plug-ins and checks what arrives at an output: packet
 * types, times, sizes and arrival moments. The URL's query acts as the script, naming frame times,
 * delays, codec, refusals and whether the input allows a single instance. Most of the tests open a
 * medium or playlist, start, wait for the END packet and compare a snapshot of what the output
 * recorded, while the pacing table calls static functions directly. Plug-in opens, live instances
 * and frames are counted under the test's temporary folder, so leaks show up as unequal counters.
 * Those counters and the log are mostly read after the decoder has been destroyed, because a
 * living one may still hold packets or write lines.
 */
#include "DecoderTestSupport.h"
#include "StreamerTestSupport.h"

#include "TempRoot.h"

#include "kiv/streamer/AdditionalDeviceInfo.h"
#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/streamer/StreamDecoderInternal.h"

#include "kiv/foundation/SamplePacket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace kiv::streamer;
using namespace kiv::streamer::test;
using Clock = std::chrono::steady_clock;

namespace {

// Uses the steady clock, so a change of the system time cannot distort a measured limit.
long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The sign follows the order of the arguments: the result is negative if b lies before a.
// Fractions of a millisecond are cut off.
long long msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

// Members are destroyed in reverse order of declaration, so the log goes first and the temporary
// folder last. Decoders are locals of the test bodies and are gone before the output they write
// to.
class StreamDecoderTest : public ::testing::Test {
protected:
    // Tests that need a different set of plug-ins install it over this one before they make their
    // decoder.
    void SetUp() override { installStandardFakePlugins(root.path()); }
    /// A new decoder on the recording output; the test's log is installed after it.
    std::unique_ptr<StreamDecoder> makeDecoder(OutputStream* output = nullptr)
    {
        std::unique_ptr<StreamDecoder> decoder(StreamDecoder::createInstance(output ? output : &out));
        // In a test that loops over cases this replaces the previous log. The new object is built
        // before the old one is destroyed, so both exist for a moment.
        log = std::make_unique<LibraryLog>();
        return decoder;
    }
    /// Every frame the fake input handed out went back to it.
    void expectAllReleased()
    {
        // Call this after the decoder is destroyed: packets still waiting in its queues would
        // count as handed out but not freed.
        EXPECT_EQ(fakeCounter(root.path(), "FakeFramesOut"), fakeCounter(root.path(), "FakeFramesFreed"));
    }
    TempRoot root;
    RecordingOutput out;
    std::unique_ptr<LibraryLog> log;
};

/// A device that takes every mpegts stream as it is.
AdditionalDeviceInfo mpegtsDevice()
{
    AdditionalDeviceInfo device;
    device.setFormats({"mpegts"});
    return device;
}

} // namespace

TEST_F(StreamDecoderTest, InsertsWhatTheInputNeedsOrServesDirectly)
{
    struct Case {
        const char* what;
        const char* url;
        bool device;
        std::wstring chain;
        // Expected for both isServingDirectly and isSkippingDecoding, and selects the extra checks
        // below.
        bool direct;
    };
    const Case cases[] = {
        {"raw elementary streams: no transcoder", "scripted://a?codec=raw", false, L"[ScriptedInput]", false},
        {"compressed: a decoder", "scripted://a?codec=fake", false, L"[ScriptedInput]->[FakeDecoder]", false},
        {"a container: a demuxer", "scripted://a?container=1&codec=fake", false, L"[ScriptedInput]->[FakeDemuxer]",
         false},
        {"a device that takes it: served directly", "scripted://a?codec=fake", true, L"{scripted://a?\u2026}", true},
        {"a device that wants another format", "scripted://a?codec=fake&format=avi", true,
         L"[ScriptedInput]->[FakeDecoder]", false},
    };
    for (const Case& c : cases) {
        auto decoder = makeDecoder();
        AdditionalDeviceInfo device = mpegtsDevice();
        MediumDescriptionInternal medium(c.url);
        std::list<AdditionalDeviceInfo*> devices;
        // With an empty list no device can take the stream as it is, so the same URL with
        // codec=fake gets a decoder in the second row and is served directly in the fourth.
        if (c.device)
            devices.push_back(&device);
        ASSERT_TRUE(decoder->openPlaylist({&medium}, false, devices)) << c.what << ": " << decoder->getError()->getMessage();
        EXPECT_EQ(decoder->getPluginChain(), c.chain) << c.what;
        EXPECT_EQ(decoder->isServingDirectly(), c.direct) << c.what;
        EXPECT_EQ(decoder->isSkippingDecoding(), c.direct) << c.what;
        // Serving directly, the decoder still accepts a start, but it has no position to report or
        // move, so the three position calls answer PLUGIN_NOT_AVAILABLE.
        if (c.direct) {
            uint64_t position = 0;
            EXPECT_TRUE(decoder->start(1.0, 0, 0));
            EXPECT_EQ(decoder->setTimePosition(0), PLUGIN_NOT_AVAILABLE);
            EXPECT_EQ(decoder->setBytePosition(0), PLUGIN_NOT_AVAILABLE);
            EXPECT_EQ(decoder->getPosition(position), PLUGIN_NOT_AVAILABLE);
            // That nothing arrives can only be checked after giving a packet some time to arrive.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // The output is shared by the cases, so this also shows that the decoders opened
            // before, which were never started, wrote nothing to it.
            EXPECT_TRUE(out.seen().empty()) << "no packet flows while serving directly";
        }
    }
}

TEST_F(StreamDecoderTest, DecodedPacketsReachTheOutputThroughTheTranscoder)
{
    auto decoder = makeDecoder();
    // Static because the callback captures nothing and gets a null user pointer, so it can reach
    // the counter only through static storage. It is atomic since the event may come from another
    // thread, and set to 0 again in case the test is repeated in one process.
    static std::atomic<int> endEvents{0};
    endEvents = 0;
    decoder->setInputEventCallback(
        [](InputEvent::InputEvent event, int, int, void*) {
            if (event == InputEvent::END_OF_FILE_RECEIVED)
                ++endEvents;
        },
        nullptr);
    ASSERT_TRUE(decoder->open("scripted://a?container=1&codec=fake&times=0,40000,80000", false, nullptr));
    // A demuxer makes the open run the input already; let it reach the end
    // before start, which must not wake it into a second END.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_NE(decoder->getOutputStreamDescription(), nullptr);
    EXPECT_STREQ(decoder->getOutputStreamDescription()->getVideoDescription()->getCodec(), "raw");
    ASSERT_TRUE(decoder->start(1.0, 0, 0));
    ASSERT_TRUE(out.waitFor(END, 3000));
    // Waits a little beyond the first END, so that a second one would be in the snapshot and break
    // the count of three frames plus one END.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto seen = out.seen();
    ASSERT_EQ(seen.size(), 4u) << "one END";
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(seen[i].type, VIDEO) << "the demuxer's muxed packets come out as video";
        EXPECT_EQ(seen[i].time, 40000u * i);
    }
    EXPECT_TRUE(decoder->isInputComplete());
    EXPECT_EQ(endEvents, 1) << "the input's events reach the engine's callback";
    decoder.reset();
    expectAllReleased();
}

TEST_F(StreamDecoderTest, OpenFailuresReportTheirCode)
{
    struct Case {
        const char* what;
        const char* url;
        int code;
        std::string message;
    };
    const Case cases[] = {
        {"empty URL", "", 404, ""},
        {"no plug-in for it", "nothing://a", 2, "Could not find any plugin to render this medium."},
        {"every candidate refuses: the first refusal", "refuse://a", 7, "refused with 7"},
    };
    for (const Case& c : cases) {
        auto decoder = makeDecoder();
        EXPECT_FALSE(decoder->open(c.url, false, nullptr)) << c.what;
        EXPECT_EQ(decoder->getError()->getCode(), c.code) << c.what;
        EXPECT_EQ(std::string(decoder->getError()->getMessage()), c.message) << c.what;
        // A failed open leaves nothing to start, so start must refuse too and not run on a
        // half-built chain.
        EXPECT_FALSE(decoder->start(1.0, 0, 0)) << c.what;
    }
}

TEST_F(StreamDecoderTest, MissingDecoderFailsTheOpen)
{
    // Replaces the standard set by an input alone. The input itself opens, but its fake codec then
    // finds no decoder, and the open as a whole must fail with code 2, the same code as for a URL
    // without any plug-in.
    installFakePlugins(root.path(), {{"Input", "ScriptedInput", {"scripted://"}, {"*"}, {}}});
    auto decoder = makeDecoder();
    EXPECT_FALSE(decoder->open("scripted://a?codec=fake", false, nullptr));
    EXPECT_EQ(decoder->getError()->getCode(), 2);
    // The log is checked for two messages, one from the search for a transcoder and one from the
    // open that gave up because of it.
    const std::string text = log->text();
    EXPECT_NE(text.find("StreamerEngineImpl::addRawTranscoder : couldn't find any rescale transcoder 2"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("StreamDecoderInternal::open : failed to find decoder transcoder 2"), std::string::npos);
}

TEST_F(StreamDecoderTest, DetectionRunsWithoutKeepingAPlugin)
{
    installFakePlugins(root.path(), {{"Input", "ScriptedCam", {"*"}, {"*"}, {"WebcamDetection"}}});
    auto decoder = makeDecoder();
    MediumDescriptionInternal medium("WebcamDetection");
    EXPECT_TRUE(decoder->openPlaylist({&medium}, false, {}));
    // One open and no living instance together mean that the plug-in was really run for the
    // detection and then let go, although openPlaylist returned true. There is accordingly no
    // medium to describe.
    EXPECT_EQ(fakeCounter(root.path(), "FakeOpens"), 1);
    EXPECT_EQ(fakeCounter(root.path(), "FakeLiveInstances"), 0);
    EXPECT_EQ(decoder->getMediumDescription(), nullptr);
}

TEST_F(StreamDecoderTest, PlaylistSkipsFailingEntriesAndContinuesTheTimes)
{
    struct Case {
        const char* what;
        std::vector<const char*> urls;
        // Times are in microseconds. The 0 given for END is a filler: the loop below skips the
        // time of that packet.
        std::vector<std::pair<PACKETTYPE, uint64_t>> expected;
    };
    const Case cases[] = {
        // The marker carries the continuation time, so that the buffer, which
        // orders by time, keeps it behind the first entry's packets.
        {"the middle entry fails: the third follows the first's last time",
         {"scripted://1?times=0,40000,80000", "scripted://2?fail=7", "scripted://3?times=0,40000"},
         {{VIDEO, 0},
          {VIDEO, 40000},
          {VIDEO, 80000},
          {STREAM_CHANGED, 80000},
          {VIDEO, 80000},
          {VIDEO, 120000},
          {END, 0}}},
        {"the last entry fails: the end", {"scripted://1?times=0,40000", "scripted://2?fail=7"},
         {{VIDEO, 0}, {VIDEO, 40000}, {END, 0}}},
    };
    for (const Case& c : cases) {
        // A fresh output for each case, declared before the decoder so that it outlives it.
        RecordingOutput output;
        auto decoder = makeDecoder(&output);
        // Owns the media, while the list passed to the decoder holds bare pointers. Holding them
        // through unique_ptr keeps those pointers valid when the vector grows.
        std::vector<std::unique_ptr<MediumDescriptionInternal>> media;
        std::list<MediumDescription*> list;
        for (const char* url : c.urls) {
            media.push_back(std::make_unique<MediumDescriptionInternal>(url));
            list.push_back(media.back().get());
        }
        ASSERT_TRUE(decoder->openPlaylist(list, false, {})) << c.what;
        ASSERT_TRUE(decoder->start(1.0, 0, 0)) << c.what;
        ASSERT_TRUE(output.waitFor(END, 5000)) << c.what;
        const auto seen = output.seen();
        // Stops the test on a different count, since the loop indexes the expected packets by the
        // position of the seen ones.
        ASSERT_EQ(seen.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].type, c.expected[i].first) << c.what << " #" << i;
            if (seen[i].type != END) {
                EXPECT_EQ(seen[i].time, c.expected[i].second) << c.what << " #" << i;
            }
        }
        decoder.reset();
        const std::string text = log->text();
        EXPECT_NE(text.find("Failed to open scripted://2?"), std::string::npos) << c.what;
    }
    expectAllReleased();
}

// A cut replaces the running input, a single instance too (which a playlist
// step would update, and which would then play on): the new medium's frames
// follow on the same output, their times going on from the last frame handed
// on; a decoder that does not run has nothing to cut.
TEST_F(StreamDecoderTest, ACutReplacesTheInputAndTheTimesGoOn)
{
    // Runs with an input that may have several instances and with one that may not. The sizes tell
    // the media apart: 100 for the running input, 7 for the cut's. At 100000 frames of 40 ms the
    // first lasts over an hour, so it cannot end by itself and pass for a successful cut.
    for (const char* single : {"0", "1"}) {
        RecordingOutput output;
        auto decoder = makeDecoder(&output);
        MediumDescriptionInternal medium(
            (std::string("scripted://live?frames=100000&step=40&size=100&codec=fake&single=") + single).c_str());
        ASSERT_TRUE(decoder->openPlaylist({&medium}, false, {})) << single;
        EXPECT_FALSE(decoder->cutTo("scripted://card?frames=50&step=100&size=7")) << single;
        ASSERT_NE(decoder->getOutputStreamDescription(), nullptr);
        ASSERT_TRUE(decoder->start(1.0, 0, 0)) << single;
        // Lets some frames through first, so that there is a last time for the cut to continue
        // from.
        ASSERT_TRUE(output.waitForCount(5, 5000)) << single;
        ASSERT_TRUE(decoder->cutTo("scripted://card?frames=50&step=100&size=7")) << single;
        const auto cardFrames = [&output] {
            std::size_t n = 0;
            for (const auto& s : output.seen())
                n += s.type == VIDEO && s.size == 7;
            return n;
        };
        // The wait gives up after 5 s without failing here; the search for the first frame of size
        // 7 reports it if none came.
        const auto until = Clock::now() + std::chrono::seconds(5);
        while (cardFrames() < 3 && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Stops before taking the snapshot, so that it covers the whole run, including anything
        // the old input might have sent late.
        decoder->stop();
        const auto seen = output.seen();
        std::size_t first = 0;
        while (first < seen.size() && !(seen[first].type == VIDEO && seen[first].size == 7))
            ++first;
        ASSERT_LT(first, seen.size()) << single << ": no frame of the cut's medium";
        ASSERT_GT(first, 0u);
        uint64_t last = 0;
        for (std::size_t i = 0; i < first; ++i)
            if (seen[i].type == VIDEO)
                last = std::max(last, seen[i].time);
        EXPECT_GE(seen[first].time, last) << single;
        // The first frame may follow the last by less than 100 ms: after a last time of 160000 the
        // accepted range is 160000 to 259999. A larger gap would mean that the times were
        // continued from frames read ahead but never handed on.
        EXPECT_LT(seen[first].time, last + 100000) << single;
        for (std::size_t i = first; i < seen.size(); ++i)
            if (seen[i].type == VIDEO) {
                EXPECT_EQ(seen[i].size, 7u) << single << ": the old input plays on at #" << i;
            }
        decoder.reset();
        // The replaced input must be gone as well as the new one, also where it was a single
        // instance.
        EXPECT_EQ(fakeCounter(root.path(), "FakeLiveInstances"), 0) << single;
    }
    expectAllReleased();
}

TEST_F(StreamDecoderTest, StopPositionStopsOnlyTheLastEntry)
{
    auto decoder = makeDecoder();
    MediumDescriptionInternal first("scripted://1?times=0,100000,200000");
    MediumDescriptionInternal second("scripted://2?times=0,100000,200000");
    ASSERT_TRUE(decoder->openPlaylist({&first, &second}, false, {}));
    // The stop position is in milliseconds, the packet times in microseconds. The first entry's
    // frame at 200000 passes although it lies beyond 150 ms; the second entry's own 200000 does
    // not.
    ASSERT_TRUE(decoder->start(1.0, 0, 150));
    ASSERT_TRUE(out.waitFor(END, 5000));
    std::vector<uint64_t> times;
    for (const auto& s : out.seen())
        if (s.type == VIDEO)
            times.push_back(s.time);
    // All of the first, then the second's times (offset by 200000) below 150 ms.
    EXPECT_EQ(times, (std::vector<uint64_t>{0, 100000, 200000, 200000, 300000}));
}

// The rows fit one rule: a lead (media time minus wall time) above the ahead buffer is slept down
// to half that buffer, divided by the speed. For 4000 ms ahead with a buffer of 3000 that is 4000
// - 1500 = 2500, and 1250 at double speed. A lead equal to the buffer gives 0, and with a buffer
// of 0 the whole lead of 100 is slept.
TEST(StreamDecoderPacing, WaitAndSpeedTable)
{
    struct Case {
        const char* what;
        // Both are unsigned, so for 1000 against 900000 a plain subtraction would wrap round to a
        // gigantic lead where the expected wait is 0.
        uint64_t mediaMs, wallMs;
        int aheadMs;
        double speed;
        int64_t wait;
    };
    const Case cases[] = {
        {"4000 ahead at 1.0 sleeps down to half the buffer", 4000, 0, 3000, 1.0, 2500},
        {"the same at 2.0 sleeps half as long", 4000, 0, 3000, 2.0, 1250},
        {"exactly at the buffer: no sleep", 3000, 0, 3000, 1.0, 0},
        {"an input behind real time never sleeps", 1000, 900000, 3000, 1.0, 0},
        {"an ahead buffer of 0 sleeps the whole lead", 100, 0, 0, 1.0, 100},
        {"a speed of 0 counts as 1", 4000, 0, 3000, 0.0, 2500},
        {"a negative speed counts as 1", 4000, 0, 3000, -2.0, 2500},
        {"NaN counts as 1", 4000, 0, 3000, std::nan(""), 2500},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StreamDecoderInternal::pacingWait(c.mediaMs, c.wallMs, c.aheadMs, c.speed), c.wait) << c.what;
    // HUGE_VAL stands for infinity, by which a wait would be divided down to nothing.
    for (double bad : {0.0, -1.0, std::nan(""), HUGE_VAL})
        EXPECT_EQ(StreamDecoderInternal::sanitizeSpeed(bad), 1.0) << bad;
    EXPECT_EQ(StreamDecoderInternal::sanitizeSpeed(2.0), 2.0);
}

// Real time: 4000 ms ahead with a 3000 ms buffer sleeps 2500 ms / speed.
TEST_F(StreamDecoderTest, PacingSleepsAgainstTheClock)
{
    // A speed of 0 (what a text that is no number gives) paces as 1.0.
    for (double speed : {1.0, 2.0, 0.0}) {
        RecordingOutput output;
        auto decoder = makeDecoder(&output);
        // No ahead buffer time is set here, so the expected 2500 ms also pins the decoder's
        // default to 3000 ms.
        ASSERT_TRUE(decoder->open("scripted://a?times=0,4000000", false, nullptr));
        ASSERT_TRUE(decoder->start(speed, 0, 0));
        ASSERT_TRUE(output.waitFor(END, 5000));
        const auto seen = output.seen();
        ASSERT_GE(seen.size(), 2u);
        // Gives 2500, 1250 and 2500 ms for the three speeds, each with a tolerance of a tenth.
        const double expected = 2500.0 / (speed > 0 ? speed : 1.0);
        EXPECT_NEAR(static_cast<double>(msBetween(seen[0].at, seen[1].at)), expected, expected * 0.1) << speed;
        if (speed == 0.0) {
            decoder.reset();
            EXPECT_NE(log->text().find("invalid playback speed 0.000000, using 1.0"), std::string::npos);
        }
    }
}

// A seek while the input waits for the clock (4 s of media ahead with a
// lead of 3 s: a wait of 2.5 s) ends the wait: the packets of the new
// position come at once, not after the old position's lead.
TEST_F(StreamDecoderTest, ASeekEndsThePacingWait)
{
    RecordingOutput output;
    auto decoder = makeDecoder(&output);
    ASSERT_TRUE(decoder->open("scripted://a?times=0,4000000,4040000", false, nullptr));
    ASSERT_TRUE(decoder->start(1.0, 0, 0));
    // After 300 ms the first frame has gone out and the reader is in its wait of 2500 ms, with
    // about 2200 ms left. That remainder is well above the 700 ms allowed below, so a seek that
    // does not end the wait is noticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Taken before the seek, so that a packet arriving while the call still runs counts as coming
    // after it.
    const auto sought = Clock::now();
    ASSERT_EQ(decoder->setTimePosition(0), PLUGIN_OK);
    ASSERT_TRUE(output.waitFor(END, 8000));
    long long first = -1;
    for (const auto& packet : output.seen())
        if (packet.at > sought) {
            first = msBetween(sought, packet.at);
            break;
        }
    EXPECT_GE(first, 0) << "nothing came after the seek";
    EXPECT_LT(first, 700) << "the seek waited out the old lead";
}

TEST_F(StreamDecoderTest, IrregularTimestampsNeverSleepLong)
{
    struct Case {
        const char* what;
        const char* url;
        int aheadMs;
        // Bounds for the time from start to END. With an ahead buffer of 100 a lead is slept down
        // to 50 ms, so four frames 500 ms apart take 450 + 500 + 500 = 1450 ms. The row with four
        // frames on either side of its jump thus needs about 2900 ms, inside 2400 to 3600. Without
        // a reset, the 6 s jump in the first row would sleep about 4.5 s instead of staying below
        // 500 ms.
        long long minMs, maxMs;
        // Text the log must contain, or null where the timing alone decides.
        const char* logged;
    };
    const Case cases[] = {
        {"a jump of 6 s resets the origin", "scripted://a?times=0,40000,6040000,6080000", 3000, 0, 500,
         "Jump in input timestamp from 40000 to 6040000 (+6s). Resetting rate control"},
        {"decreasing times reset the origin", "scripted://a?times=4000000,0,40000", 3000, 0, 500,
         "Input sent wrong first packet timestamp 0 < 4000000"},
        // Paced at each frame: 1.5 s of media before the jump, and 1.5 s after
        // it once the clock starts again there; a clock kept from the start
        // sends the frames after the jump at once.
        {"after a jump the pacing starts again there",
         "scripted://a?times=0,500000,1000000,1500000,20000000,20500000,21000000,21500000", 100, 2400, 3600, nullptr},
        {"after a time below the first the pacing starts again there",
         "scripted://a?times=4000000,4500000,5000000,0,500000,1000000", 100, 1500, 2600,
         "Input sent wrong first packet timestamp 0 < 4000000"},
        {"a lagging input is behind, not hugely ahead", "scripted://a?times=0,40000,80000,120000&delay=300", 3000,
         900, 2500, nullptr},
        {"an ahead buffer of 0 paces every frame without spinning", "scripted://a?frames=11&step=40", 0, 350, 1500,
         "waiting"},
    };
    // The log holds every case so far: each case counts in its own part.
    std::size_t logFrom = 0;
    for (const Case& c : cases) {
        RecordingOutput output;
        auto decoder = makeDecoder(&output);
        decoder->setAheadBufferTime(c.aheadMs);
        MediumDescriptionInternal medium(c.url);
        ASSERT_TRUE(decoder->openPlaylist({&medium}, false, {})) << c.what;
        const auto started = Clock::now();
        ASSERT_TRUE(decoder->start(1.0, 0, 0)) << c.what;
        ASSERT_TRUE(output.waitFor(END, 5000)) << c.what;
        const long long took = msSince(started);
        EXPECT_GE(took, c.minMs) << c.what;
        EXPECT_LE(took, c.maxMs) << c.what;
        decoder.reset();
        const std::string text = log->text();
        if (c.logged) {
            EXPECT_NE(text.find(c.logged), std::string::npos) << c.what << "\n" << text;
        }
        if (c.aheadMs == 0) {
            std::size_t waits = 0;
            // Starts at this case's part of the log, as earlier cases may have logged waits of
            // their own. Eleven frames allow eleven sleeps; a loop that kept waking with a
            // remainder would log far more.
            for (std::size_t at = text.find("waiting", logFrom); at != std::string::npos; at = text.find("waiting", at + 1))
                ++waits;
            EXPECT_LE(waits, 11u) << "at most one sleep a frame";
        }
        logFrom = text.size();
    }
}

namespace {

/// An output that takes its time over every packet, so that the queues fill.
class SlowOutput : public OutputStream {
public:
    void write(SamplePacket* packet) override
    {
        ++count;
        // Takes at most 50 packets a second, far fewer than an input with frames 1 ms apart
        // delivers.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The output owns the packet it is given and must release it, or the freed counter falls
        // behind.
        packet->release();
    }
    void resetPosition(uint64_t) override {}
    std::atomic<int> count{0};
};

} // namespace

TEST_F(StreamDecoderTest, StopReturnsAtOnceAndEveryPacketGoesBack)
{
    struct Case {
        const char* what;
        const char* url;
        bool openOnAnotherThread;
        bool slowOutput;
    };
    const Case cases[] = {
        {"during a pacing sleep", "scripted://a?times=0,4000000,4040000", false, false},
        {"during an open", "scripted://a?openDelay=5000", true, false},
        {"with full queues", "scripted://a?frames=100000&size=65536&step=1", false, true},
    };
    for (const Case& c : cases) {
        // Declared before the decoder, whose destruction may still have a write in progress on it.
        SlowOutput slow;
        auto decoder = makeDecoder(c.slowOutput ? static_cast<OutputStream*>(&slow) : &out);
        decoder->setMaxBufferSize(1000000);
        std::thread opener;
        std::atomic<bool> opened{false};
        if (c.openOnAnotherThread) {
            // The thread uses the decoder and the flag by reference, so it has to be joined before
            // either goes out of scope. The 150 ms that follow let it get well into the open's
            // delay of 5 s.
            opener = std::thread([&] { opened = decoder->open(c.url, false, nullptr); });
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        } else {
            ASSERT_TRUE(decoder->open(c.url, false, nullptr)) << c.what;
            ASSERT_TRUE(decoder->start(1.0, 0, 0)) << c.what;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        const auto stopping = Clock::now();
        EXPECT_TRUE(decoder->stop());
        // Stop has its own tight limit because it must only signal the end, not wait for the
        // sleep, the open or the queues it interrupts.
        EXPECT_LT(msSince(stopping), 200) << c.what;
        if (opener.joinable()) {
            opener.join();
            EXPECT_LT(msSince(stopping), 1000) << c.what << ": the open ends with the stop";
            // Read after the join, so false means that the interrupted open really returned
            // failure and not that it was still running.
            EXPECT_FALSE(opened) << c.what;
        }
        const auto closing = Clock::now();
        decoder.reset();
        EXPECT_LT(msSince(closing), 1000) << c.what;
        expectAllReleased();
    }
}

TEST_F(StreamDecoderTest, SeeksAnswerTheInputsCodeAndSurvivePlaylistSteps)
{
    {
        auto decoder = makeDecoder();
        ASSERT_TRUE(decoder->open("scripted://a?seekable=0&frames=3", false, nullptr));
        EXPECT_FALSE(decoder->isSeekable());
        EXPECT_EQ(decoder->setTimePosition(1000), PLUGIN_NOT_AVAILABLE);
        // Opens a second medium on the same decoder, so the answer about seeking must come from
        // the new input and not be kept from the old one.
        ASSERT_TRUE(decoder->open("scripted://a?frames=3", false, nullptr));
        EXPECT_TRUE(decoder->isSeekable());
        EXPECT_EQ(decoder->setTimePosition(1000), PLUGIN_OK);
    }
    // Seeks from another thread while the reader steps through a playlist.
    auto decoder = makeDecoder();
    std::vector<std::unique_ptr<MediumDescriptionInternal>> media;
    std::list<MediumDescription*> list;
    // Entries 1, 4, 7 and so on up to 19 fail, seven of the twenty. The last one is among them, so
    // the END has to come after a failed step.
    for (int i = 0; i < 20; ++i) {
        media.push_back(std::make_unique<MediumDescriptionInternal>(
            i % 3 == 1 ? "scripted://x?fail=7" : "scripted://x?frames=5&step=1&codec=fake"));
        list.push_back(media.back().get());
    }
    ASSERT_TRUE(decoder->openPlaylist(list, false, {}));
    ASSERT_TRUE(decoder->start(1.0, 0, 0));
    std::atomic<bool> done{false};
    std::thread seeker([&] {
        // Bounded by a count as well as by the flag, so the seeks back to 0 cannot go on for ever.
        // The answers are ignored, as a call may fall between two entries; what matters is that
        // the calls neither crash nor block the reader.
        for (int i = 0; i < 2000 && !done; ++i) {
            decoder->setTimePosition(0);
            uint64_t position = 0;
            decoder->getPosition(position);
            decoder->getPluginChain();
        }
    });
    // Must not be an ASSERT: leaving the test here would destroy a thread that is still joinable,
    // which ends the whole process.
    EXPECT_TRUE(out.waitFor(END, 10000));
    done = true;
    seeker.join();
    decoder.reset();
    expectAllReleased();
}

TEST_F(StreamDecoderTest, ASingleInstanceInputIsUpdatedNotReopened)
{
    auto decoder = makeDecoder();
    ASSERT_TRUE(decoder->open("scripted://tuner?single=1&frames=2", false, nullptr));
    ASSERT_TRUE(decoder->isSingleInstance());
    MediumDescriptionInternal next("scripted://tuner?single=1&frames=3");
    ASSERT_TRUE(decoder->openPlaylist({&next}, false, {}));
    // Still one open after two media: the second reached the living instance as an update.
    EXPECT_EQ(fakeCounter(root.path(), "FakeOpens"), 1);
    EXPECT_EQ(fakeCounter(root.path(), "FakeLiveInstances"), 1);
    EXPECT_EQ(decoder->getPluginChain(), L"[ScriptedInput]");
}

// Ranking another input first (the time-shift input, for a pause) takes
// effect on the next medium of a running stream: the device's input lets go
// of the device and the new first choice opens it.
TEST_F(StreamDecoderTest, ASingleInstanceInputMakesWayForANewFirstChoice)
{
    // Two inputs claim the same URLs, so rank alone decides between them. At first the one listed
    // first is chosen.
    installFakePlugins(root.path(), {
                                        {"Input", "ScriptedCapture", {"scripted://"}, {"*"}, {}},
                                        {"Input", "ScriptedTimeShift", {"scripted://"}, {"*"}, {}},
                                        {"Transcoder", "FakeDemuxer", {}, {}, {"demuxer"}, {"*"}, {"raw"}},
                                        {"Transcoder", "FakeDecoder", {}, {}, {"decoder"}, {"fake"}, {"raw"}},
                                    });
    auto decoder = makeDecoder();
    ASSERT_TRUE(decoder->open("scripted://tuner?single=1&frames=2", false, nullptr));
    EXPECT_EQ(decoder->getPluginChain(), L"[ScriptedCapture]");
    setRank("Input", "ScriptedTimeShift", 1);
    MediumDescriptionInternal next("scripted://tuner?single=1&frames=3");
    ASSERT_TRUE(decoder->openPlaylist({&next}, false, {}));
    EXPECT_EQ(decoder->getPluginChain(), L"[ScriptedTimeShift]");
    // Two opens but one living instance: the old input was closed, not left beside the new one.
    EXPECT_EQ(fakeCounter(root.path(), "FakeOpens"), 2);
    EXPECT_EQ(fakeCounter(root.path(), "FakeLiveInstances"), 1);
    // Still the first choice: the next medium is an update again.
    MediumDescriptionInternal third("scripted://tuner?single=1&frames=4");
    ASSERT_TRUE(decoder->openPlaylist({&third}, false, {}));
    EXPECT_EQ(decoder->getPluginChain(), L"[ScriptedTimeShift]");
    // The count stays at 2, so the changed ranking causes one replacement and not a reopening with
    // every following medium.
    EXPECT_EQ(fakeCounter(root.path(), "FakeOpens"), 2);
}
