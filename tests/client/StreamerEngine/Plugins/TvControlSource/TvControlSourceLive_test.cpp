// The TV input plug-in on a simulated DVB-T tuner: live playback from the
// time-shift buffer with pause, seeks, a scan and a channel change, and a
// recording.
#include "kiv/tvcontrolsource/TvControlSourcePlugin.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/capture/DeviceCatalogue.h"
#include "kiv/streamer/ErrorInternal.h"
#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/streamer/PacketDescription.h"
#include "kiv/streamer/StreamDescriptionInternal.h"

#include "CiSkip.h"
#include "TempRoot.h"
#include "TimeShiftGraph.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

using namespace kiv::streamer;

namespace {

constexpr const char* kChannel = "device://tv.channel.dvbt/#/506000/8/-1/-1/-1";

bool waitFor(const std::function<bool()>& done, int seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

struct Frame {
    PACKETTYPE type{END};
    uint64_t time{0};
};

/// 40 s of a 720x576 channel (the simulated tuner plays its file once), with
/// a key frame every 200 ms so that seeks land close to their target.
std::string channelFile()
{
    static const std::string path = [] {
        char pattern[] = "/tmp/kiv-tvsource-media-XXXXXX";
        const char* dir = mkdtemp(pattern);
        if (!dir)
            return std::string();
        const std::string file = std::string(dir) + "/channel.ts";
        const std::string command =
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i "
            "sine=frequency=1000:sample_rate=48000 -t 40 -c:v mpeg2video -b:v 2M -g 5 -c:a mp2 -ar 48000 -ac 2 "
            "-f mpegts '" + file + "' >/dev/null 2>&1";
        return std::system(command.c_str()) == 0 ? file : std::string();
    }();
    return path;
}

class TvControlSourceLive : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string ts = channelFile();
        if (ts.empty())
            KIV_SKIP_OR_FAIL("ffmpeg cannot make the channel file");
        const std::string file = kiv::capture::DeviceCatalogue::cataloguePath();
        const std::string folder = file.substr(0, file.rfind('/'));
        std::filesystem::create_directories(folder + "/dvbt");
        std::filesystem::copy_file(ts, folder + "/dvbt/506000.ts", std::filesystem::copy_options::overwrite_existing);
        std::ofstream(file) << "<devices><device category=\"networkprovider\" name=\"Kiv Network Provider\"/>"
                               "<device category=\"bdatuner\" name=\"Kiv DVB-T Tuner\" folder=\"dvbt\"/></devices>";
        timeshift::setDword("BackingFileCount", 30);
        timeshift::setDword("BackingFileSeconds", 2);
        timeshift::setString("Directory", m_root.path() + "/ring");
        std::filesystem::create_directories(m_root.path() + "/ring");
    }
    static void setOutputRaw(DWORD raw)
    {
        CRegistry::getInstance()->setDWORD(L"Software\\Dorvane\\Kiv\\KivTV", L"OutputRaw", raw);
    }
    /// The next packet, waiting for one up to 10 s (false without).
    static bool next(TvControlSourcePlugin& plugin, Frame& frame)
    {
        if (!waitFor([&] { return plugin.queuedPackets() > 0; }, 10))
            return false;
        unsigned char* data = nullptr;
        unsigned size = 0;
        uint64_t duration = 0;
        void* packet = nullptr;
        bool flag = false;
        plugin.readFrame(frame.type, data, size, frame.time, duration, packet, flag);
        plugin.freeFrame(data, packet);
        return true;
    }
    /// The next video packet's time in microseconds, or -1.
    static int64_t nextVideo(TvControlSourcePlugin& plugin)
    {
        Frame frame;
        for (int i = 0; i < 200 && next(plugin, frame);)
            if (frame.type == VIDEO)
                return static_cast<int64_t>(frame.time);
            else
                ++i;
        return -1;
    }
    /// The buffer's latest time in microseconds.
    static int64_t latest(TvControlSourcePlugin& plugin)
    {
        int64_t first = 0, last = 0;
        plugin.bufferSource()->GetAvailable(first, last);
        return last / 10;
    }
    static void drain(TvControlSourcePlugin& plugin)
    {
        Frame frame;
        while (plugin.queuedPackets() > 0)
            next(plugin, frame);
    }

    TempRoot m_root;
};

} // namespace

TEST_F(TvControlSourceLive, PlaysBehindLivePausesSeeksScansAndChangesChannel)
{
    setOutputRaw(0);
    TvControlSourcePlugin plugin;
    MediumDescriptionInternal medium(kChannel);
    ErrorInternal error;
    ASSERT_TRUE(plugin.open(&medium, &error)) << error.getMessage();
    ASSERT_NE(plugin.tvControl(), nullptr);
    ASSERT_NE(plugin.sourceGraph(), nullptr);
    EXPECT_TRUE(plugin.isSeekable());
    OutputStreamDescriptionInternal description;
    plugin.getOutputStreamDescription(&description);
    EXPECT_STREQ(description.getVideoDescription()->getCodec(), "mpeg2");
    EXPECT_EQ(description.getVideoDescription()->getWidth(), 720);
    EXPECT_EQ(description.getVideoDescription()->getHeight(), 576);
    EXPECT_STREQ(description.getAudioDescription()->getCodec(), "mp2");

    // Playback starts at the live end.
    const int64_t liveAtStart = latest(plugin);
    ASSERT_TRUE(plugin.start());
    const int64_t first = nextVideo(plugin);
    ASSERT_GE(first, 0);
    EXPECT_NEAR(static_cast<double>(first), static_cast<double>(liveAtStart), 1e6);

    // A pause holds playback while the buffer goes on.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(plugin.pause());
    drain(plugin);
    uint64_t paused = 0;
    ASSERT_EQ(plugin.getPosition(paused), PLUGIN_OK);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    ASSERT_TRUE(plugin.resume());
    const int64_t resumed = nextVideo(plugin);
    ASSERT_GE(resumed, 0);
    EXPECT_NEAR(static_cast<double>(resumed) / 1000, static_cast<double>(paused), 1000.0);
    EXPECT_GT(latest(plugin) - resumed, 3000000) << "resumed behind live";

    // Seeks move within the buffer: 10 s back, and far outside it.
    ASSERT_TRUE(waitFor([&] {
        int64_t a = 0, b = 0;
        return SUCCEEDED(plugin.bufferSource()->GetAvailable(a, b)) && b - a > 120000000;
    }, 30));
    const uint64_t target = static_cast<uint64_t>(latest(plugin) / 1000 - 10000);
    ASSERT_EQ(plugin.setTimePosition(target), PLUGIN_OK);
    uint64_t position = 0;
    ASSERT_EQ(plugin.getPosition(position), PLUGIN_OK);
    EXPECT_NEAR(static_cast<double>(position), static_cast<double>(target), 500.0);
    Frame frame;
    ASSERT_TRUE(next(plugin, frame));
    EXPECT_NE(frame.type, STREAM_CHANGED) << "a seek queues no change";
    // The pictures after it carry their times in the buffer, from the key
    // picture at or before the place asked.
    const int64_t sought = nextVideo(plugin);
    EXPECT_LE(sought / 1000, static_cast<int64_t>(target) + 500);
    EXPECT_GE(sought / 1000, static_cast<int64_t>(target) - 1200);
    for (const uint64_t far : {uint64_t{0}, uint64_t{1} << 40}) {
        ASSERT_EQ(plugin.setTimePosition(far), PLUGIN_OK);
        int64_t a = 0, b = 0;
        plugin.bufferSource()->GetAvailable(a, b);
        ASSERT_EQ(plugin.getPosition(position), PLUGIN_OK);
        EXPECT_GE(static_cast<int64_t>(position), a / 10000 - 1000) << far;
        EXPECT_LE(static_cast<int64_t>(position), b / 10000 + 1000) << far;
    }

    // A scan of a digital tuner queues nothing; packets flow again after it.
    plugin.beginFormatChange();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::size_t during = plugin.queuedPackets();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(plugin.queuedPackets(), during);
    plugin.endFormatChange();
    EXPECT_TRUE(waitFor([&] { return plugin.queuedPackets() > during; }, 10));

    // A channel change, while a scan runs, catches up to live.
    plugin.beginFormatChange();
    MediumDescriptionInternal again(kChannel);
    ASSERT_TRUE(plugin.updateMedium(&again, &error)) << error.getMessage();
    plugin.endFormatChange();
    const int64_t liveAtChange = latest(plugin);
    ASSERT_TRUE(plugin.start());
    ASSERT_TRUE(next(plugin, frame));
    EXPECT_EQ(frame.type, STREAM_CHANGED);
    const int64_t live = nextVideo(plugin);
    ASSERT_GE(live, 0);
    EXPECT_NEAR(static_cast<double>(live), static_cast<double>(liveAtChange), 1e6);

    EXPECT_TRUE(plugin.close());
    EXPECT_EQ(plugin.tvControl(), nullptr);
    EXPECT_EQ(plugin.sourceGraph(), nullptr);
}

TEST_F(TvControlSourceLive, RawOutputQueuesDecodedFramesAndPcm)
{
    TvControlSourcePlugin plugin; // OutputRaw missing: raw
    MediumDescriptionInternal medium(kChannel);
    ErrorInternal error;
    ASSERT_TRUE(plugin.open(&medium, &error)) << error.getMessage();
    OutputStreamDescriptionInternal description;
    plugin.getOutputStreamDescription(&description);
    EXPECT_STREQ(description.getVideoDescription()->getCodec(), "raw");
    EXPECT_STREQ(description.getAudioDescription()->getCodec(), "raw");
    ASSERT_TRUE(plugin.start());
    EXPECT_GE(nextVideo(plugin), 0);
    // Nobody reads: the queue stops at its limit.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_LE(plugin.queuedPackets(), TvControlSourcePlugin::kRawQueueLimit + 1);
    EXPECT_GT(plugin.queuedPackets(), 0u);
    plugin.close();
}

TEST_F(TvControlSourceLive, RecordingModeRecordsIntoADvrMsFileWithoutPlayback)
{
    setOutputRaw(0);
    TvControlSourcePlugin plugin;
    MediumDescriptionInternal medium(kChannel);
    const std::string given = m_root.path() + "/rec.d/show.ts";
    std::filesystem::create_directories(m_root.path() + "/rec.d");
    medium.setMetadata("recording", given.c_str());
    ErrorInternal error;
    ASSERT_TRUE(plugin.open(&medium, &error)) << error.getMessage();
    const std::string file = m_root.path() + "/rec.d/show.dvr-ms";
    EXPECT_EQ(plugin.recordingPath(), std::wstring(file.begin(), file.end()));
    EXPECT_EQ(plugin.sourceGraph(), nullptr);
    MediumDescriptionInternal reported("x");
    plugin.getMediumDescription(&reported);
    ASSERT_NE(reported.getValue("recording"), nullptr);
    EXPECT_EQ(std::string(reported.getValue("recording")), file);
    OutputStreamDescriptionInternal description, fresh;
    plugin.getOutputStreamDescription(&description);
    EXPECT_STREQ(description.getVideoDescription()->getCodec(), fresh.getVideoDescription()->getCodec());
    ASSERT_TRUE(plugin.start());
    EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(file) && std::filesystem::file_size(file) > 50000; }, 20));
    EXPECT_TRUE(plugin.close());
    EXPECT_TRUE(std::filesystem::exists(file));
}
