// The capture input plug-in driven in the engine's order on a simulated
// DVB-T tuner: the URL forms and their failures, the packet queue's rules,
// a live stream with a channel change and the reader woken by stop.
#include "kiv/tunercapture/PredefinedTunerPlugin.h"

#include "kiv/tunercapture/CDevicesHandler.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"
#include "kiv/platform/capture/FormatBlocks.h"
#include "kiv/streamer/ErrorInternal.h"
#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/streamer/PacketDescription.h"
#include "kiv/streamer/StreamDescriptionInternal.h"

#include "CiSkip.h"
#include "ScanFixtures.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <dlfcn.h>
#include <fstream>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

using namespace kiv::streamer;

namespace {

class CapturePlugin : public ::testing::Test {
protected:
    void SetUp() override
    {
        tuner = std::make_unique<scantest::DigitalTuner>(root.path());
        // The tuner plays transport streams that ffmpeg makes, so without them an open would have
        // no channel to lock on.
        if (!tuner->made)
            KIV_SKIP_OR_FAIL("ffmpeg cannot make the multiplexes");
        CDevicesHandler::setSelectedDevice(0, scantest::DigitalTuner::kName, scantest::DigitalTuner::kPath);
    }
    // The medium is a local that is gone once this returns, so open must take what it needs from
    // it before then. The error object belongs to the test and can be read afterwards.
    static bool openUrl(PredefinedTunerPlugin& plugin, const char* url, ErrorInternal& error)
    {
        MediumDescriptionInternal medium(url);
        return plugin.open(&medium, &error);
    }
    /// One sample of stream id with its times in 100-ns units.
    static void feed(PredefinedTunerPlugin& plugin, std::size_t bytes, int64_t start, int32_t stream = 1,
                     bool sync = false)
    {
        // 400000 units of 100 ns are 40 ms, one picture at 25 frames a second. Samples fed 400000
        // apart therefore follow on without a gap, while those fed 10000 apart overlap.
        int64_t end = start + 400000;
        // The times go in by address, so both locals have to last through the call. With bytes at
        // 0 the vector is empty and the length is 0, which is how a sample without data is made.
        plugin.sampleCallBack(std::vector<uint8_t>(bytes, 7), static_cast<int64_t>(bytes), &start, &end, false, sync,
                              stream);
    }
    // Declared before the tuner because members are destroyed in reverse order: the tuner object
    // goes first, then the folder it was set up in.
    TempRoot root;
    std::unique_ptr<scantest::DigitalTuner> tuner;
};

TEST_F(CapturePlugin, UrlFormsOpenTheirDevicesOrFailWithCodeAndMessage)
{
    const char* const kInUse = "Kiv CaptureCard error: This device is in use or not installed properly";
    const char* const kUnsupported = "Kiv CaptureCard error: This device is not supported";
    // The graph column tells whether a filter graph must exist after open. Success alone does not
    // imply one: the TVTunerDetection row opens with code 0 and has no graph.
    struct Case {
        const char* url;
        bool opened;
        int code;
        const char* message;
        bool graph;
    } const cases[] = {
        {"TVTunerDetection", true, 0, "", false},
        {"device://tv.channel.dvbt/#/506000/8/-1/-1/-1", true, 0, "", true},
        // The library's form opens the selected tuner on "49000/-1/-1/-1/-1"
        // (a channel the tuner lacks: a failing retune does not fail it).
        {"tuner://tv.channel.dvbt/#/Some Name/#/some path", true, 0, "", true},
        {"tuner://tv.webcam/#/Kiv Webcam/#/@device:sim:#cam", false, -1, kInUse, false},
        {"tuner://tv.radio/#/a/#/b", false, -1, kInUse, false},
        {"tuner://tv.channel.dvbt", false, -1, kInUse, false},
        {"device://tv.channel.dvbt", false, -1, kInUse, false},
        {"device://tv.radio/#/5", false, -1, kInUse, false},
        {"webcam://Nobody Here", false, -1, kInUse, false},
        {"device://tv.channel.analog/#/5", false, -1, kInUse, false}, // no analog tuner selected
    };
    // Plug-in and error are new for each row, so a code or message left by one row cannot satisfy
    // the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        PredefinedTunerPlugin plugin;
        ErrorInternal error;
        EXPECT_EQ(openUrl(plugin, c.url, error), c.opened);
        EXPECT_EQ(error.getCode(), c.code);
        // EXPECT_STREQ treats a null pointer and an empty string as different, so a missing
        // message is turned into "" before it is compared with the rows that expect none.
        EXPECT_STREQ(error.getMessage() ? error.getMessage() : "", c.message);
        EXPECT_EQ(plugin.filterGraph() != nullptr, c.graph);
        // This also runs after the rows whose open failed, so close has to cope with a plug-in
        // that holds no graph.
        plugin.close();
    }

    // A selected tuner without a definition.
    CDevicesHandler::setSelectedDevice(0, L"Other Tuner", L"@device:sim:#vid_0000&pid_0000#1#{00}");
    // The URL is the one that succeeded in the table; only the selected device differs. Its path
    // holds pid_0000, while the installed definitions know pid_0002 alone, so the failure is code
    // 2 with its own message and not the -1 of a URL that cannot be opened.
    PredefinedTunerPlugin plugin;
    ErrorInternal error;
    EXPECT_FALSE(openUrl(plugin, "device://tv.channel.dvbt/#/506000/8/-1/-1/-1", error));
    EXPECT_EQ(error.getCode(), 2);
    EXPECT_STREQ(error.getMessage(), kUnsupported);
    EXPECT_EQ(plugin.filterGraph(), nullptr);
}

TEST_F(CapturePlugin, RawQueueStopsAfterThirtyAndForeignSamplesNeverQueue)
{
    PredefinedTunerPlugin plugin; // OutputRaw missing: raw
    // The limit is tested before a sample is added. The sample with i = 30 finds 30 queued and
    // still goes in, which makes 31; the one fed after the loop finds 31 and is refused.
    for (int i = 0; i < 31; ++i)
        feed(plugin, 100, 10000 * i);
    EXPECT_EQ(plugin.queuedPackets(), 31u) << "with 30 queued the next is still taken";
    feed(plugin, 100, 400000);
    EXPECT_EQ(plugin.queuedPackets(), 31u) << "with 31 queued a raw sample is dropped";

    // A second plug-in starts with an empty queue. The first one is full, so it would refuse these
    // samples whatever their time, stream or size.
    PredefinedTunerPlugin other;
    // These three samples break one rule each and are valid otherwise: a start of -1, stream id 2,
    // and a length of 0. A count of 0 afterwards shows that each rule works by itself.
    feed(other, 100, -1);
    feed(other, 100, 0, 2);
    feed(other, 0, 0);
    EXPECT_EQ(other.queuedPackets(), 0u) << "negative time, foreign stream id, no data";
    // The counter-check: time 0 is a valid time, and stream id 0 is accepted just as the default
    // id 1 is in the first half.
    feed(other, 100, 0, 0);
    EXPECT_EQ(other.queuedPackets(), 1u);
}

TEST_F(CapturePlugin, CompressedQueueIsBoundedByBytesFromTheOldestSyncPoint)
{
    // A missing OutputRaw means raw, so the compressed rules need an explicit 0. It is written
    // before the plug-in is built, so the value is there whenever it gets read.
    CRegistry::getInstance()->setDWORD(L"Software\\Dorvane\\Kiv\\KivTV", L"OutputRaw", 0);
    PredefinedTunerPlugin plugin;
    const std::size_t mib = 1u << 20;
    // 200 MiB go in as 1 MiB samples with a sync point at 0, 10, 20 and so on. Nothing reads the
    // queue meanwhile, so it can stay within its bound only by dropping packets.
    for (int i = 0; i < 200; ++i)
        feed(plugin, mib, 400000LL * i, 1, i % 10 == 0);
    const std::size_t queued = plugin.queuedPackets();
    // A raw queue can itself reach its limit plus one, as the test above shows, so only a larger
    // count proves that the raw rule is not applied here.
    EXPECT_GT(queued, PredefinedTunerPlugin::kRawQueueLimit + 1) << "compressed packets pass the raw limit";
    EXPECT_LE(queued * mib, PredefinedTunerPlugin::kCompressedQueueBytes);
    // Dropping goes on to a sync point, so a whole group of ten packets may leave at once and the
    // queue may end up to 10 MiB under its bound. If the bound were 64 MiB, 54 to 64 queued
    // packets would pass.
    EXPECT_GE(queued * mib, PredefinedTunerPlugin::kCompressedQueueBytes - 10 * mib);
}

TEST(CapturePluginModule, ExportsOnlyTheFactoryBesideItsDescription)
{
    const std::string folder = std::string(KIV_TUNERCAPTURE_BIN_DIR) + "/Plugins/TunerCapture";
    ASSERT_TRUE(std::ifstream(folder + "/plugin.xml").good());
    // RTLD_NOW resolves the module's undefined functions at load, so a missing one fails here with
    // a dlerror text and not at its first call. RTLD_LOCAL keeps the module's symbols out of the
    // lookup for libraries loaded later.
    void* module = dlopen((folder + "/TunerCapture.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    // dlsym gives an untyped pointer, so the compiler cannot check this signature. It has to be
    // kept in step with the exported factory by hand.
    auto factory = reinterpret_cast<InputPluginInterface* (*)(const char*)>(dlsym(module, "InputPluginFactory"));
    ASSERT_NE(factory, nullptr);
    // The string is the mangled name of videoCodecName(int). The lookup goes through the module's
    // handle, so the copy this test program uses itself is not found by mistake.
    EXPECT_EQ(dlsym(module, "_Z14videoCodecNamei"), nullptr) << "the module's own code stays local";
    TempRoot root;
    std::unique_ptr<InputPluginInterface> plugin(factory("TunerCapture"));
    ASSERT_NE(plugin, nullptr);
    MediumDescriptionInternal medium("TVTunerDetection");
    ErrorInternal error;
    EXPECT_TRUE(plugin->open(&medium, &error));
    // The plug-in was declared before the medium and the error it was given, so at the end of the
    // scope it would outlive both. The reset destroys it while they still exist.
    plugin.reset();
    // Left loaded: its log writer may still run.
}

TEST(CapturePluginFormats, FrameRateAndCodecNames)
{
    EXPECT_EQ(PredefinedTunerPlugin::frameRate(0, true), 0.0) << "a zero frame duration leaves the rate unset";
    EXPECT_EQ(PredefinedTunerPlugin::frameRate(0, false), 0.0);
    // 10000000 / 333667 is about 29.97. With true as second argument the fraction is cut off and
    // 29 remains; with false it is kept.
    EXPECT_EQ(PredefinedTunerPlugin::frameRate(333667, true), 29.0) << "integer division";
    EXPECT_NEAR(PredefinedTunerPlugin::frameRate(333667, false), 29.97, 0.01);
    // nullptr means that the code has no name at all, unlike code 0, whose name is "none".
    // EXPECT_STREQ accepts null only against null, so these entries are exact. Codes 13 and 16
    // name a video codec but no audio codec.
    const struct {
        int code;
        const char* video;
        const char* audio;
    } names[] = {{0, "none", "none"}, {1, "raw", "raw"},    {3, "mpeg2", "mp3"}, {5, "flv", "ac3"},
                 {12, "wmv7", "wma8"}, {13, "wmv8", nullptr}, {16, "mjpeg", nullptr}, {17, nullptr, nullptr},
                 {-1, nullptr, nullptr}};
    for (const auto& n : names) {
        SCOPED_TRACE(n.code);
        EXPECT_STREQ(videoCodecName(n.code), n.video);
        EXPECT_STREQ(audioCodecName(n.code), n.audio);
    }
}

// The kinds of capture the grabbers may connect: planar YUV, an MPEG-1 video
// block read as its video info header, and AC-3 sound, beside the kinds the
// simulated devices give.
TEST(CapturePluginFormats, GrabberTypesGiveTheirCodecsAndPictures)
{
    using namespace kiv::capture;
    // The format bytes are those of a video info header whatever format id is passed, so the
    // MPEG-1 rows differ in their ids and not in their layout. cut removes bytes from the end and
    // must not exceed the block's size.
    auto video = [](const Guid& format, const Guid& subtype, int height, uint32_t bitRate, std::size_t cut) {
        MediaType type;
        type.majorType = guids::kMediaVideo;
        type.subtype = subtype;
        type.formatType = format;
        VideoInfoHeader info;
        info.bitRate = bitRate;
        info.avgTimePerFrame = 400000;
        info.bitmap.width = 352;
        info.bitmap.height = height;
        type.format = info.toBytes();
        type.format.resize(type.format.size() - cut);
        return type;
    };
    // A description nobody filled in gives the default values to compare with. It stays in scope
    // for the whole test because untouched is used up to the last loop.
    OutputStreamDescriptionInternal fresh;
    VideoPacketDescription* untouched = fresh.getVideoDescription();
    // No row expects a real bit rate, height or direction of -1, so the marker cannot be mistaken
    // for a value.
    const int keep = -1;
    // With a bit rate of 0 the expected one comes from the picture: 352 * 288 * 12 = 1216512, or
    // 2433024 with 24 bits. A given rate, 1500000, is taken over as it is. A height of -288 is
    // reported as 288 with topDown 1.
    const struct {
        const char* what;
        MediaType type;
        const char* codec;
        int pixelFormat, bitrate, height, topDown;
    } rows[] = {
        {"IYUV counts 12 bits a pixel", video(guids::kFormatVideoInfo, guids::kSubIyuv, 288, 0, 0), "raw", 4,
         352 * 288 * 12, 288, 0},
        {"YUY2", video(guids::kFormatVideoInfo, guids::kSubYuy2, 288, 0, 0), "raw", 5, 352 * 288 * 12, 288, 1},
        {"MPEG-1 video block, bit rate 0", video(guids::kFormatMpegVideo, guids::kSubMpeg1Payload, -288, 0, 0),
         "mpeg2", 4, 352 * 288 * 24, 288, 1},
        {"MPEG-1 video block with its rate", video(guids::kFormatMpegVideo, guids::kSubMpeg1Payload, 288, 1500000, 0),
         "mpeg2", 4, 1500000, 288, 0},
        {"MPEG-1 video block cut to 87 bytes", video(guids::kFormatMpegVideo, guids::kSubMpeg1Payload, 288, 0, 1),
         "mpeg2", 4, keep, keep, keep},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        OutputStreamDescriptionInternal description;
        // The audio type is left empty, so the call has video alone to describe.
        PredefinedTunerPlugin::describeStreams(r.type, MediaType{}, &description);
        VideoPacketDescription* v = description.getVideoDescription();
        EXPECT_STREQ(v->getCodec(), r.codec);
        EXPECT_EQ(v->getPixelFormat(), r.pixelFormat);
        EXPECT_EQ(v->getBitrate(), r.bitrate == keep ? untouched->getBitrate() : r.bitrate);
        EXPECT_EQ(v->getHeight(), r.height == keep ? untouched->getHeight() : r.height);
        // The height's marker also decides for width and frame rate, since a block that is one
        // byte short gives none of the picture fields. In the other rows 10000000 / 400000 gives
        // the 25 frames.
        EXPECT_EQ(v->getWidth(), r.height == keep ? untouched->getWidth() : 352);
        EXPECT_DOUBLE_EQ(v->getFrameRate(), r.height == keep ? untouched->getFrameRate() : 25.0);
        EXPECT_EQ(v->getExtraVideoValue(), r.topDown == keep ? untouched->getExtraVideoValue() : r.topDown);
    }

    auto sound = [](const Guid& subtype) {
        MediaType type;
        type.majorType = guids::kMediaAudio;
        type.subtype = subtype;
        type.formatType = guids::kFormatWaveFormatEx;
        WaveFormatEx wave;
        wave.channels = 6;
        wave.samplesPerSec = 48000;
        wave.avgBytesPerSec = 56000;
        type.format = wave.toBytes();
        return type;
    };
    // The first element spells out its pair type so that the braced list can be deduced; the
    // others convert to it.
    for (const auto& [subtype, codec] : {std::pair<Guid, const char*>{guids::kSubDolbyAc3, "ac3"},
                                         {guids::kSubPcm, "raw"}, {guids::kSubMpeg1Payload, "mp2"}}) {
        SCOPED_TRACE(codec);
        OutputStreamDescriptionInternal description;
        PredefinedTunerPlugin::describeStreams(MediaType{}, sound(subtype), &description);
        AudioPacketDescription* a = description.getAudioDescription();
        EXPECT_STREQ(a->getCodec(), codec);
        EXPECT_EQ(a->getChannels(), 6);
        // The wave format counts bytes and the description counts bits: 56000 * 8 = 448000.
        EXPECT_EQ(a->getBitrate(), 56000 * 8);
        EXPECT_STREQ(description.getVideoDescription()->getCodec(), untouched->getCodec());
    }
}

TEST_F(CapturePlugin, LiveChannelStreamsPacketsChangesChannelAndStopWakesTheReader)
{
    CRegistry::getInstance()->setDWORD(L"Software\\Dorvane\\Kiv\\KivTV", L"OutputRaw", 0);
    PredefinedTunerPlugin plugin;
    ErrorInternal error;
    ASSERT_TRUE(openUrl(plugin, "device://tv.channel.dvbt/#/506000/8/-1/-1/-1", error)) << error.getMessage();
    OutputStreamDescriptionInternal description;
    plugin.getOutputStreamDescription(&description);
    EXPECT_STREQ(description.getVideoDescription()->getCodec(), "mpeg2");
    EXPECT_STREQ(description.getAudioDescription()->getCodec(), "mp2");
    // The URL is a dummy: this medium is there to be filled in by the plug-in, not to be opened.
    MediumDescriptionInternal live("x");
    plugin.getMediumDescription(&live);
    EXPECT_TRUE(live.isLive());
    uint64_t position = 0;
    EXPECT_EQ(plugin.setTimePosition(0), PLUGIN_NOT_AVAILABLE);

    ASSERT_TRUE(plugin.start());
    // Reads until types holds the wanted number of packets or ten seconds have passed. Entries
    // already in types count towards that number, so a caller who wants new packets must clear it
    // first. A packet that was read is handed back through freeFrame.
    auto readSome = [&](int wanted, std::vector<PACKETTYPE>& types, std::vector<uint64_t>& videoTimes) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (static_cast<int>(types.size()) < wanted && std::chrono::steady_clock::now() < deadline) {
            PACKETTYPE type;
            unsigned char* data = nullptr;
            unsigned size = 0;
            uint64_t time = 0, duration = 0;
            void* packet = nullptr;
            bool flag = false;
            if (!plugin.readFrame(type, data, size, time, duration, packet, flag))
                continue;
            types.push_back(type);
            if (type == VIDEO)
                videoTimes.push_back(time);
            plugin.freeFrame(data, packet);
        }
    };
    std::vector<PACKETTYPE> types;
    std::vector<uint64_t> times;
    readSome(60, types, times);
    ASSERT_EQ(types.size(), 60u);
    ASSERT_GE(times.size(), 10u);
    // 25 frames a second in microseconds: 40000 apart in presentation order.
    std::sort(times.begin(), times.end());
    // Ten pictures have nine gaps, 360000 microseconds in all. One lost picture among them would
    // make it 400000 / 9 = 44444, outside the tolerance.
    EXPECT_NEAR(static_cast<double>(times[9] - times[0]) / 9, 40000.0, 2000.0);
    plugin.getPosition(position);

    MediumDescriptionInternal next("device://tv.channel.dvbt/#/514000/8/-1/-1/-1");
    // The channel is changed on the open plug-in, without a close in between, and start is called
    // again before reading goes on.
    ASSERT_TRUE(plugin.updateMedium(&next, &error));
    ASSERT_TRUE(plugin.start());
    types.clear();
    readSome(5, types, times);
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.front(), STREAM_CHANGED) << "the change comes before the new channel's packets";

    // A reader that keeps reading ends with the stopped packet once stop comes.
    std::atomic<bool> stopped{false};
    // The loop has its own deadline, so a stop that goes unnoticed ends as a failed check once ten
    // seconds are over, provided that readFrame keeps returning.
    std::thread reader([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            PACKETTYPE type;
            unsigned char* data = nullptr;
            unsigned size = 0;
            uint64_t time = 0, duration = 0;
            void* packet = nullptr;
            bool flag = false;
            // The stopped packet comes with a true result and type -1, which sets it apart from a
            // read that returns false.
            if (plugin.readFrame(type, data, size, time, duration, packet, flag) && type == static_cast<PACKETTYPE>(-1)) {
                stopped = true;
                return;
            }
            // This is also reached after a read that returned false, so freeFrame has to accept
            // the null pointers set above.
            plugin.freeFrame(data, packet);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto before = std::chrono::steady_clock::now();
    plugin.stop();
    reader.join();
    EXPECT_TRUE(stopped);
    // The time covers stop and join together. Two seconds is far below the reader's own deadline
    // of ten, so passing means that stop ended the read and not the clock.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    EXPECT_TRUE(plugin.close());
    EXPECT_EQ(plugin.filterGraph(), nullptr);
    EXPECT_EQ(plugin.bus(), nullptr);
}

TEST_F(CapturePlugin, ReaderWaitsThroughTheWakeOfAResolutionChangeForTheNextPacket)
{
    // The end of a scan's change of resolution wakes the reader before the
    // restarted graph gives a packet: that wake-up must not read as the end
    // of the stream (false), which would end the engine's stream.
    CRegistry::getInstance()->setDWORD(L"Software\\Dorvane\\Kiv\\KivTV", L"OutputRaw", 0);
    PredefinedTunerPlugin plugin;
    ErrorInternal error;
    ASSERT_TRUE(openUrl(plugin, "device://tv.channel.dvbt/#/506000/8/-1/-1/-1", error)) << error.getMessage();
    ASSERT_TRUE(plugin.start());
    // The defaults are a failed read of type END, so a result that was never filled in cannot pass
    // the checks at the end.
    struct Read {
        bool ok{false};
        PACKETTYPE type{END};
    };
    auto readOne = [&plugin] {
        Read read;
        unsigned char* data = nullptr;
        unsigned size = 0;
        uint64_t time = 0, duration = 0;
        void* packet = nullptr;
        bool flag = false;
        read.ok = plugin.readFrame(read.type, data, size, time, duration, packet, flag);
        plugin.freeFrame(data, packet);
        return read;
    };
    // The change stops the graph and leaves only its marker queued.
    plugin.TVScanResolutionChangeBegin();
    ASSERT_EQ(plugin.queuedPackets(), 1u);
    // The marker has to be taken out first. Otherwise the reader thread below would get it at once
    // and would not wait on an empty queue.
    const Read marker = readOne();
    ASSERT_TRUE(marker.ok);
    ASSERT_EQ(marker.type, STREAM_CHANGED);

    // The reader stores next before it sets done, and next itself is a plain struct that this
    // thread looks at only after the join.
    std::atomic<bool> done{false};
    Read next;
    std::thread reader([&] {
        next = readOne();
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done) << "the stopped graph gives nothing: the reader waits";
    plugin.TVScanResolutionChangeEnd();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // If no packet came in time, stop is there to wake the reader so that join can return and the
    // checks below report the failure.
    if (!done)
        plugin.stop();
    reader.join();
    EXPECT_TRUE(next.ok) << "a wake-up without a packet was answered as the end of the stream";
    EXPECT_TRUE(next.type == VIDEO || next.type == AUDIO) << "type " << static_cast<int>(next.type);
    EXPECT_TRUE(plugin.close());
}

TEST_F(CapturePlugin, ScanServicesRacingCloseDoNotCrash)
{
    PredefinedTunerPlugin plugin;
    ErrorInternal error;
    ASSERT_TRUE(openUrl(plugin, "device://tv.channel.dvbt/#/506000/8/-1/-1/-1", error)) << error.getMessage();
    ASSERT_TRUE(plugin.start());
    HeldVariant input, output;
    VUtil::CreateVariantArray(input.v, 3);
    VUtil::PutElement_wstring(input.v, 0, L"input");
    VUtil::PutElement_int(input.v, 1, 2);
    VUtil::PutElement_int(input.v, 2, 5);
    // The callers spin on this gate, so their calls begin together and are not spread out by the
    // time it takes to create the threads.
    std::atomic<bool> go{false};
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t) {
        // t is captured by value because the loop changes it. The rest is captured by reference,
        // so the threads must be joined before these locals go. Thread 0 starts a scan, thread 1
        // keeps stopping it, and all three switch the input 200 times.
        callers.emplace_back([&, t] {
            while (!go)
                std::this_thread::yield();
            HeldVariant result;
            if (t == 0)
                plugin.StartTVScan(L"wizard", input.v, &result.v);
            for (int i = 0; i < 200; ++i) {
                plugin.SetTunerInputSource(L"wizard", input.v, &result.v);
                if (t == 1)
                    plugin.StopTVScan(L"wizard", input.v, &result.v);
            }
        });
    }
    go = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // close runs while callers may still be inside a service, and they are joined only afterwards,
    // so later calls can meet a closed plug-in. What the racing calls return depends on timing and
    // is not checked; after the join the answer is fixed, E_FAIL.
    EXPECT_TRUE(plugin.close());
    for (std::thread& caller : callers)
        caller.join();
    EXPECT_EQ(plugin.StartTVScan(L"wizard", input.v, &output.v), E_FAIL);
    EXPECT_EQ(plugin.SetTunerInputSource(L"wizard", input.v, &output.v), E_FAIL);
}

} // namespace
