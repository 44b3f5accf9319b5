/*
 * Tests the capture layer from its format records up to whole running graphs. Most graphs have the
 * same shape: a source feeds a demultiplexer, which splits the stream into a video and an audio
 * sink that record what reaches them. Filters are added, output pins are created and mapped to
 * stream ids, and pins are connected, all before run(). In the graphs that play a file, samples
 * arrive on other threads, so the tests wait for the end or stop the graph before they judge the
 * recordings. The device catalogue is tested on its own, with a file written by the test.
 */
#include "kiv/platform/capture/CaptureGraphBuilder.h"
#include "kiv/platform/capture/CaptureResults.h"
#include "kiv/platform/capture/ChannelSourceFilter.h"
#include "kiv/platform/capture/DeviceCatalogue.h"
#include "kiv/platform/capture/FilterGraph.h"
#include "kiv/platform/capture/FormatBlocks.h"
#include "kiv/platform/capture/NullRenderer.h"
#include "kiv/platform/capture/StreamDemultiplexer.h"

#include "kiv/platform/Places.h"

#include "CaptureMedia.h"
#include "CiSkip.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

using namespace kiv::capture;

namespace {

/// A sink that keeps what it receives: times, sizes and the threads that delivered.
class RecordingSink : public BaseFilter {
public:
    explicit RecordingSink(Guid major) : BaseFilter(L"Recorder"), m_major(major) { addPin(L"In", PinDirection::Input); }
    // Only the major type is compared, so one sink takes any video subtype or any audio subtype.
    HRESULT checkMediaType(const Pin&, const MediaType& type) override
    {
        return type.majorType == m_major ? S_OK : kTypeNotAccepted;
    }
    HRESULT receive(Pin&, MediaSample& sample) override
    {
        std::lock_guard<std::mutex> hold(lock);
        // A sample without a time is recorded as -1, which keeps one entry per sample, so the
        // length of starts is also the sample count.
        starts.push_back(sample.hasTime ? sample.start : -1);
        bytes += sample.data.size();
        // The set keeps each thread once, so its size tells how many different threads delivered
        // to this sink.
        threads.insert(std::this_thread::get_id());
        return S_OK;
    }
    void endOfStream(Pin&) override
    {
        std::lock_guard<std::mutex> hold(lock);
        ended = true;
        done.notify_all();
    }
    // Returns true at once if the end came before the call, because the predicate is checked
    // before sleeping. False means that ms passed without an end.
    bool waitEnd(int ms)
    {
        std::unique_lock<std::mutex> hold(lock);
        return done.wait_for(hold, std::chrono::milliseconds(ms), [this] { return ended; });
    }
    // Guards the recorded fields below. It is public so that a test can hold it while reading
    // them.
    std::mutex lock;
    std::condition_variable done;
    std::vector<int64_t> starts;
    size_t bytes{0};
    std::set<std::thread::id> threads;
    bool ended{false};

private:
    Guid m_major;
};

MediaType typeOf(Guid major, Guid sub)
{
    MediaType type;
    type.majorType = major;
    type.subtype = sub;
    return type;
}

// The graph shared by the file playing tests: source to demultiplexer, then one output each for
// video and audio. After construction it is connected but not running, and the caller calls run()
// and stop().
struct DemuxGraph {
    FilterGraph graph;
    std::shared_ptr<ChannelSourceFilter> source;
    std::shared_ptr<StreamDemultiplexer> demux = std::make_shared<StreamDemultiplexer>();
    std::shared_ptr<RecordingSink> video = std::make_shared<RecordingSink>(guids::kMediaVideo);
    std::shared_ptr<RecordingSink> audio = std::make_shared<RecordingSink>(guids::kMediaAudio);

    DemuxGraph(ChannelSourceFilter::Kind kind, const std::string& file)
        : source(std::make_shared<ChannelSourceFilter>(L"card", kind))
    {
        source->setChannelFile(file);
        graph.addFilter(source, L"");
        graph.addFilter(demux, L"");
        graph.addFilter(video, L"");
        graph.addFilter(audio, L"");
        Pin* v = nullptr;
        Pin* a = nullptr;
        demux->createOutputPin(L"v", typeOf(guids::kMediaVideo, guids::kSubMpeg2Video), &v);
        demux->createOutputPin(L"a", typeOf(guids::kMediaAudio, guids::kSubMpeg1Payload), &a);
        // In MPEG streams 0xE0 is the first video stream id and 0xC0 the first audio stream id.
        // The mapping is what ties a stream to its named output pin.
        demux->mapStreamId(L"v", 0xE0);
        demux->mapStreamId(L"a", 0xC0);
        // The checks are EXPECT because a fatal ASSERT contains a return statement, which a
        // constructor cannot compile.
        EXPECT_EQ(graph.connect(source->outputPin(), demux->inputPin()), S_OK);
        EXPECT_EQ(graph.connect(v, video->pins()[0]), S_OK);
        EXPECT_EQ(graph.connect(a, audio->pins()[0]), S_OK);
    }
};

TEST(CaptureFormatBlocks, RecordsHaveTheirByteSizesAndRoundTrip)
{
    VideoInfoHeader vih;
    vih.bitmap.width = 720;
    vih.avgTimePerFrame = 400000;
    // The sizes follow the packed Windows records: 48 bytes of fields and a 40 byte bitmap header
    // make 88. The second version has 72 bytes before the same header, which makes 112.
    EXPECT_EQ(vih.toBytes().size(), 88u);
    VideoInfoHeader back;
    ASSERT_TRUE(VideoInfoHeader::fromBytes(vih.toBytes(), back));
    EXPECT_EQ(back.bitmap.width, 720);
    EXPECT_EQ(back.avgTimePerFrame, 400000);

    VideoInfoHeader2 vih2;
    EXPECT_EQ(vih2.toBytes().size(), 112u);
    Mpeg2VideoInfo m2;
    m2.sequenceHeader.assign(86, 0xAB);
    // The record is 132 fixed bytes followed by the sequence header, so 132 + 86 = 218.
    EXPECT_EQ(m2.toBytes().size(), 218u);
    Mpeg2VideoInfo m2back;
    ASSERT_TRUE(Mpeg2VideoInfo::fromBytes(m2.toBytes(), m2back));
    EXPECT_EQ(m2back.sequenceHeader, m2.sequenceHeader);

    Mpeg1WaveFormat mp1;
    mp1.wave.formatTag = kWaveFormatMpeg;
    mp1.headLayer = 2;
    mp1.headFlags = 0x1C;
    const auto bytes = mp1.toBytes();
    EXPECT_EQ(bytes.size(), 40u);
    // Byte 16 is the low byte of the extra size field, which counts what follows the 18 byte wave
    // format: 40 - 18 = 22.
    EXPECT_EQ(bytes[16], 22); // the extra size
    Mpeg1WaveFormat mp1back;
    ASSERT_TRUE(Mpeg1WaveFormat::fromBytes(bytes, mp1back));
    EXPECT_EQ(mp1back.headLayer, 2);
    EXPECT_EQ(mp1back.headFlags, 0x1C);

    // Short blocks are refused, never read past.
    for (size_t cut : {size_t(0), size_t(17), size_t(39)}) {
        // The cuts are an empty block, one that ends a byte before the 18 byte wave format is
        // complete, and one a single byte short of the full 40.
        std::vector<uint8_t> shortBlock(bytes.begin(), bytes.begin() + cut);
        EXPECT_FALSE(Mpeg1WaveFormat::fromBytes(shortBlock, mp1back)) << cut;
    }
    // At 200 bytes the 132 fixed bytes are whole, but only 68 of the 86 sequence header bytes that
    // they announce are left. The length has to be checked against that count and not just against
    // the fixed part.
    const auto videoBytes = m2.toBytes();
    std::vector<uint8_t> shortVideo(videoBytes.begin(), videoBytes.begin() + 200);
    EXPECT_FALSE(Mpeg2VideoInfo::fromBytes(shortVideo, m2back));
}

TEST(CaptureFilterGraph, ConnectsOnlyWithACommonTypeAndOnlyWhileStopped)
{
    FilterGraph graph;
    auto source = std::make_shared<ChannelSourceFilter>(L"card", ChannelSourceFilter::Kind::ProgramStream);
    auto demux = std::make_shared<StreamDemultiplexer>();
    auto wrong = std::make_shared<RecordingSink>(guids::kMediaVideo);
    ASSERT_EQ(graph.addFilter(source, L"card"), S_OK);
    ASSERT_EQ(graph.addFilter(demux, L""), S_OK);
    ASSERT_EQ(graph.addFilter(wrong, L""), S_OK);
    // The same filter cannot be in a graph twice.
    EXPECT_EQ(graph.addFilter(demux, L""), E_INVALIDARG);

    // The refused attempt must leave the source's pin free, or the connection on the next line
    // would fail with kAlreadyConnected.
    EXPECT_EQ(graph.connect(source->outputPin(), wrong->pins()[0]), kTypeNotAccepted);
    EXPECT_EQ(graph.connect(source->outputPin(), demux->inputPin()), S_OK);
    EXPECT_EQ(graph.connect(source->outputPin(), demux->inputPin()), kAlreadyConnected);
    MediaType type;
    // Both ends agreed on the program stream type, while the pin that was refused earlier still
    // reports no connection.
    EXPECT_EQ(demux->inputPin()->connectionMediaType(type), S_OK);
    EXPECT_EQ(type.subtype, guids::kSubMpeg2Program);
    EXPECT_EQ(wrong->pins()[0]->connectionMediaType(type), kNotConnected);

    ASSERT_EQ(graph.run(), S_OK);
    EXPECT_EQ(graph.state(), FilterState::Running);
    // Filters and connections are fixed while the graph runs. The same removal succeeds below once
    // the graph is stopped.
    EXPECT_EQ(graph.removeFilter(demux), kNotStopped);
    EXPECT_EQ(graph.disconnect(source->outputPin()), kNotStopped);
    ASSERT_EQ(graph.stop(), S_OK);
    EXPECT_EQ(graph.currentPosition(), 0);
    EXPECT_FALSE(graph.canSeekAbsolute());

    EXPECT_EQ(graph.removeFilter(demux), S_OK);
    // Removing a filter also breaks its connections, so the source's pin is free again although
    // nobody disconnected it.
    EXPECT_EQ(source->outputPin()->connectedTo(), nullptr);
    EXPECT_EQ(graph.filters().size(), 2u);
    // The remaining filters keep their order, so the source, added first with the name card, is
    // still at the front.
    EXPECT_EQ(graph.filters().front()->name(), L"card");
}

TEST(CaptureDemultiplexer, PlaysEachStreamOfAChannelOnItsOwnThreadAtItsPace)
{
    struct Case {
        ChannelSourceFilter::Kind kind;
        capturetest::Container container;
    } cases[] = {{ChannelSourceFilter::Kind::ProgramStream, capturetest::Container::ProgramStream},
                 {ChannelSourceFilter::Kind::TransportStream, capturetest::Container::TransportStream}};
    for (const auto& c : cases) {
        const std::string file = capturetest::channelFile(c.container, 1);
        if (file.empty()) {
            KIV_SKIP_OR_FAIL("ffmpeg cannot make the channel file");
        }
        DemuxGraph g(c.kind, file);
        const auto begin = std::chrono::steady_clock::now();
        ASSERT_EQ(g.graph.run(), S_OK);
        ASSERT_TRUE(g.video->waitEnd(10000));
        ASSERT_TRUE(g.audio->waitEnd(10000));
        const auto took = std::chrono::steady_clock::now() - begin;
        // Stopping comes before the checks because they read the sinks' lists without taking the
        // lock.
        g.graph.stop();
        // Played at the pace of the stream: a second of media takes most of a second.
        EXPECT_GT(took, std::chrono::milliseconds(800));
        EXPECT_LT(took, std::chrono::milliseconds(5000));
        // One second at 25 pictures a second gives 25 samples, and 23 to 27 are accepted to allow
        // for losses at the edges of the stream.
        EXPECT_NEAR(static_cast<double>(g.video->starts.size()), 25.0, 2.0);
        EXPECT_GT(g.audio->starts.size(), 10u);
        EXPECT_GT(g.video->bytes, 10000u);
        // One thread per sink, and not the same one for both, shows that each stream is delivered
        // on its own thread.
        ASSERT_EQ(g.video->threads.size(), 1u);
        ASSERT_EQ(g.audio->threads.size(), 1u);
        EXPECT_NE(*g.video->threads.begin(), *g.audio->threads.begin());
        for (size_t i = 1; i < g.audio->starts.size(); ++i)
            EXPECT_GT(g.audio->starts[i], g.audio->starts[i - 1]);
    }
}

TEST(CaptureDemultiplexer, BadChannelFilesEndTheStreamWithoutSamples)
{
    TempRoot root;
    const std::string garbage = root.path() + "/garbage.ts";
    {
        std::ofstream out(garbage, std::ios::binary);
        // Fills fifty transport packets' worth of bytes that never look like a stream. Bytes 188
        // apart differ by 188 * 131 mod 256 = 52, and that step repeats a value only after 64
        // packets, so the sync byte 0x47 cannot turn up twice at packet distance. The enclosing
        // block closes the file before it is played.
        for (int i = 0; i < 188 * 50; ++i)
            out.put(static_cast<char>((i * 131) & 0xFF));
    }
    std::string truncated;
    const std::string good = capturetest::channelFile(capturetest::Container::TransportStream, 1);
    if (!good.empty()) {
        truncated = root.path() + "/truncated.ts";
        std::ifstream in(good, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream out(truncated, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 3 + 77)); // cut inside a packet
    }
    // An empty path, a path with no file behind it, and a file that holds no stream.
    std::vector<std::string> files{std::string(), root.path() + "/missing.ts", garbage};
    if (!truncated.empty())
        files.push_back(truncated);
    for (const std::string& file : files) {
        DemuxGraph g(ChannelSourceFilter::Kind::TransportStream, file);
        ASSERT_EQ(g.graph.run(), S_OK);
        // The end has to reach both sinks even if nothing could be played, or whoever waits for
        // the end of the stream would hang until a timeout.
        EXPECT_TRUE(g.video->waitEnd(5000)) << file;
        EXPECT_TRUE(g.audio->waitEnd(5000)) << file;
        g.graph.stop();
        if (file == truncated) {
            EXPECT_GT(g.video->starts.size(), 0u); // what was there was played
            EXPECT_LT(g.video->starts.size(), 25u);
        } else {
            EXPECT_TRUE(g.video->starts.empty()) << file;
        }
    }
}

TEST(CaptureDemultiplexer, StopEndsPlayAtOnceAndDeliversNothingAfter)
{
    const std::string file = capturetest::channelFile(capturetest::Container::TransportStream, 3);
    if (file.empty()) {
        KIV_SKIP_OR_FAIL("ffmpeg cannot make the channel file");
    }
    // The file lasts 3 s and the stop comes after about 300 ms, so most of it is still unplayed at
    // that moment.
    DemuxGraph g(ChannelSourceFilter::Kind::TransportStream, file);
    ASSERT_EQ(g.graph.run(), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto begin = std::chrono::steady_clock::now();
    g.graph.stop();
    // A stop that waited for the rest of the file would take well over two seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(500));
    size_t seen = 0;
    {
        std::lock_guard<std::mutex> hold(g.video->lock);
        seen = g.video->starts.size();
        // Being stopped is not the end of the stream, so the sink must not have been told of one.
        EXPECT_FALSE(g.video->ended);
    }
    // Without at least one sample, the later check that the count stays the same would prove
    // nothing.
    EXPECT_GT(seen, 0u);
    // At 25 pictures a second, 200 ms is time for five more, so a delivery thread that was still
    // alive would change the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::lock_guard<std::mutex> hold(g.video->lock);
    EXPECT_EQ(g.video->starts.size(), seen);
}

/// A program stream's packets pushed by the test, as a card's software
/// encoder pushes them.
class PacketPusher : public BaseFilter {
public:
    // The pin is kept in out so that the test can deliver through it directly. This filter has no
    // thread of its own.
    PacketPusher() : BaseFilter(L"pusher") { out = &addPin(L"MPEG-2 Program", PinDirection::Output); }
    std::vector<MediaType> mediaTypes(const Pin&) const override
    {
        return {typeOf(guids::kMediaStream, guids::kSubMpeg2Program)};
    }
    bool isSource() const override { return true; }
    Pin* out;
};

TEST(CaptureDemultiplexer, PushedPacketsGoToTheOutputOfTheirStreamIdAndTheirEndToAll)
{
    FilterGraph graph;
    auto pusher = std::make_shared<PacketPusher>();
    auto demux = std::make_shared<StreamDemultiplexer>();
    auto video = std::make_shared<RecordingSink>(guids::kMediaVideo);
    auto audio = std::make_shared<RecordingSink>(guids::kMediaAudio);
    // The explicit vector type turns the four different shared pointers into FilterRef, since a
    // plain braced list of mixed types could not be looped over.
    for (const FilterRef& filter : std::vector<FilterRef>{pusher, demux, video, audio})
        graph.addFilter(filter, L"");
    Pin* v = nullptr;
    Pin* a = nullptr;
    demux->createOutputPin(L"v", typeOf(guids::kMediaVideo, guids::kSubMpeg2Video), &v);
    demux->createOutputPin(L"a", typeOf(guids::kMediaAudio, guids::kSubMpeg1Payload), &a);
    demux->mapStreamId(L"v", 0xE0);
    demux->mapStreamId(L"a", 0xC0);
    ASSERT_EQ(graph.connect(pusher->out, demux->inputPin()), S_OK);
    ASSERT_EQ(graph.connect(v, video->pins()[0]), S_OK);
    ASSERT_EQ(graph.connect(a, audio->pins()[0]), S_OK);
    ASSERT_EQ(graph.run(), S_OK);
    // Video, audio, an unmapped stream, then video again.
    const struct {
        int streamId;
        int64_t start;
    } pushed[] = {{0xE0, 0}, {0xC0, 100}, {0xE1, 200}, {0xE0, 400000}};
    // Delivery runs on the test's own thread. The lists are read right after the pushes without a
    // wait or a lock, so the test relies on each sample having passed through the demultiplexer
    // before deliver() returns.
    for (const auto& p : pushed) {
        MediaSample sample;
        sample.data.assign(10, 1);
        sample.hasTime = true;
        sample.start = p.start;
        sample.streamId = p.streamId;
        pusher->out->deliver(sample);
    }
    pusher->out->deliverEndOfStream();
    // The sample with id 0xE1 and time 200 is in neither list: an unmapped stream is dropped, not
    // sent to a default output.
    EXPECT_EQ(video->starts, (std::vector<int64_t>{0, 400000}));
    EXPECT_EQ(audio->starts, (std::vector<int64_t>{100}));
    EXPECT_TRUE(video->ended);
    EXPECT_TRUE(audio->ended);
    graph.stop();
}

TEST(CaptureDeviceCatalogue, ReadsTheDevicesOfACategoryWithLowerCasePaths)
{
    TempRoot root;
    const std::string folder = kiv::platform::dataFolder() + "/SimulatedDevices";
    ASSERT_TRUE(kiv::platform::makeFolders(folder));
    EXPECT_TRUE(DeviceCatalogue::devices(guids::kCategoryCapture).empty()); // no file yet
    {
        // The stream is closed at the end of this block, so the whole text is on disk before the
        // catalogue reads it.
        std::ofstream out(DeviceCatalogue::cataloguePath());
        out << "<devices>\n"
               "<device category=\"capture\" name=\"Kiv Capture\" "
               "path=\"@device:sim:#VID_K1V&amp;PID_0001#1#{ABC}\" folder=\"analog\"/>\n"
               "<device category=\"bdatuner\" name=\"Kiv DVB-T\" path=\"@device:sim:#vid_k1v&amp;pid_0002#1#{x}\" "
               "folder=\"/srv/ts\"/>\n"
               "<device category=\"capture\" name=\"Second\" path=\"p2\"/>\n"
               "<device category=\"nonsense\" name=\"Ignored\"/>\n"
               "</devices>\n";
    }
    const auto capture = DeviceCatalogue::devices(guids::kCategoryCapture);
    // Only entries of the category asked for are returned, in file order. The entry with an
    // unknown category is passed over without spoiling the others.
    ASSERT_EQ(capture.size(), 2u);
    EXPECT_EQ(capture[0].friendlyName, L"Kiv Capture");
    // The entity &amp; has become a plain & and the capitals are lowered, while the friendly name
    // keeps its case.
    EXPECT_EQ(capture[0].devicePath, L"@device:sim:#vid_k1v&pid_0001#1#{abc}");
    // A relative folder is taken from the SimulatedDevices folder. The absolute /srv/ts of the
    // tuner below stays as written.
    EXPECT_EQ(capture[0].folder, folder + "/analog");
    EXPECT_EQ(capture[1].friendlyName, L"Second");
    const auto tuners = DeviceCatalogue::devices(guids::kCategoryBdaNetworkTuner);
    ASSERT_EQ(tuners.size(), 1u);
    EXPECT_EQ(tuners[0].folder, "/srv/ts");
    // The category decides what kind of filter bind() makes: a network tuner entry becomes a
    // transport stream source.
    auto filter = std::dynamic_pointer_cast<ChannelSourceFilter>(tuners[0].bind());
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->kind(), ChannelSourceFilter::Kind::TransportStream);

    // The temporary stream replaces the file's content and closes at the end of the statement, so
    // the next call reads the broken text. An empty answer also shows that the devices read
    // earlier are not kept.
    std::ofstream(DeviceCatalogue::cataloguePath()) << "<devices><device category=";
    EXPECT_TRUE(DeviceCatalogue::devices(guids::kCategoryCapture).empty()); // broken file: no devices
}

} // namespace
