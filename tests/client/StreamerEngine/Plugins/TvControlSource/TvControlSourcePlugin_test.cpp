// The TV input plug-in without a tuner: recording paths, the URL forms that
// must fail with nothing left open, positions before open, the queue's
// bounds, the reader's wake-ups and the module's exports.
#include "kiv/tvcontrolsource/TvControlSourcePlugin.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Text.h"
#include "kiv/streamer/ErrorInternal.h"
#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/streamer/PluginLibrary.h"
#include "kiv/streamer/PluginRegistry.h"

#include "LogCapture.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <dlfcn.h>
#include <fstream>
#include <thread>

using namespace kiv::streamer;

namespace {

/// One sample of a stream with its times in 100-ns units.
void feed(TvControlSourcePlugin& plugin, std::size_t bytes, int64_t start, int32_t stream = 1, bool sync = false)
{
    int64_t end = start + 400000;
    plugin.sampleCallBack(std::vector<uint8_t>(bytes, 7), static_cast<int64_t>(bytes), &start, &end, false, sync,
                          stream);
}

struct Frame {
    PACKETTYPE type{END};
    uint64_t time{0}, duration{0};
    unsigned size{0};
};

/// readFrame on a thread of its own, so that a test can see whether it waits.
class Reader {
public:
    explicit Reader(TvControlSourcePlugin& plugin)
        : m_thread([this, &plugin] {
              PACKETTYPE type;
              unsigned char* data = nullptr;
              unsigned size = 0;
              uint64_t time = 0, duration = 0;
              void* packet = nullptr;
              bool flag = false;
              plugin.readFrame(type, data, size, time, duration, packet, flag);
              frame.type = type;
              frame.time = time;
              frame.duration = duration;
              frame.size = size;
              plugin.freeFrame(data, packet);
              done = true;
          })
    {
    }
    ~Reader() { m_thread.join(); }
    bool waitDone(int seconds)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done;
    }
    Frame frame;
    std::atomic<bool> done{false};

private:
    std::thread m_thread;
};

} // namespace

TEST(TvControlSourcePlugin, RecordingPathReplacesOnlyTheLastComponentsExtension)
{
    const struct {
        const wchar_t* given;
        const wchar_t* file;
    } paths[] = {
        {L"C:\\rec\\show.ts", L"C:\\rec\\show.dvr-ms"},
        {L"C:\\rec\\show", L"C:\\rec\\show.dvr-ms"},
        {L"/media/rec.d/show", L"/media/rec.d/show.dvr-ms"},
        {L"/a.b/show", L"/a.b/show.dvr-ms"},
        {L"show", L"show.dvr-ms"},
        {L"a.ts.ts", L"a.ts.dvr-ms"},
        {L"/tv/x.ts/a.ts", L"/tv/x.ts/a.dvr-ms"},
        {L"/tv/show.dvr-ms", L"/tv/show.dvr-ms"},
    };
    for (const auto& p : paths)
        EXPECT_EQ(TvControlSourcePlugin::recordingFilePath(p.given), p.file) << std::string(p.given, p.given + wcslen(p.given));
}

TEST(TvControlSourcePlugin, BadUrlsFailWithTheMessageAndLeaveNothingOpen)
{
    TempRoot root;
    const char* const urls[] = {
        "tuner://tv.channel.dvbt",       // one field
        "tuner://tv.webcam/#/x",         // no scan for webcams
        "tuner://tv.radio/#/x",          // unknown medium type
        "device://tv.channel.dvbt",      // one field
        "device://tv.webcam/#/x",        // webcams are refused
        "device://tv.channel.dvbt/#/506000/8/-1/-1/-1", // no tuner in the catalogue
    };
    for (const char* url : urls) {
        SCOPED_TRACE(url);
        TvControlSourcePlugin plugin;
        MediumDescriptionInternal medium(url);
        ErrorInternal error;
        EXPECT_FALSE(plugin.open(&medium, &error));
        EXPECT_EQ(error.getCode(), -1);
        EXPECT_STREQ(error.getMessage(), "TV Control input: This device is in use or not supported");
        EXPECT_EQ(plugin.tvControl(), nullptr);
        EXPECT_EQ(plugin.sourceGraph(), nullptr);
        EXPECT_TRUE(plugin.close());
    }

    // The tuner form opens the type's default channel (here on no tuner).
    TvControlSourcePlugin plugin;
    LogCapture log;
    MediumDescriptionInternal medium("tuner://tv.channel.dvbt/#/Kiv DVB-T Tuner/#/path");
    ErrorInternal error;
    EXPECT_FALSE(plugin.open(&medium, &error));
    EXPECT_EQ(log.count("TvControlSourcePlugin::openDevice  device://tv.channel.dvbt/#/49000/-1/-1/-1/-1"), 1);
}

TEST(TvControlSourcePlugin, PositionsAndDescriptionsBeforeOpen)
{
    TempRoot root;
    TvControlSourcePlugin plugin;
    EXPECT_EQ(plugin.setTimePosition(1000), PLUGIN_NOT_AVAILABLE);
    uint64_t position = 7;
    EXPECT_EQ(plugin.getPosition(position), PLUGIN_OK);
    EXPECT_EQ(position, 0u);
    EXPECT_FALSE(plugin.isSeekable());
    EXPECT_EQ(plugin.setBytePosition(0), PLUGIN_NOT_AVAILABLE);
    EXPECT_EQ(plugin.unsupportedSeek(0), PLUGIN_NOT_AVAILABLE);
    EXPECT_TRUE(plugin.isSingleInstance());
    MediumDescriptionInternal medium("x");
    plugin.getMediumDescription(&medium);
    EXPECT_TRUE(medium.isLive());
    EXPECT_TRUE(medium.isSeekable());
    EXPECT_EQ(medium.getValue("recording"), nullptr);
    EXPECT_EQ(plugin.outputRaw(), 1u) << "OutputRaw missing: raw";
}

TEST(TvControlSourcePlugin, RawQueueStopsAfterThirtyAndCompressedIsBoundedByBytes)
{
    TempRoot root;
    {
        TvControlSourcePlugin plugin;
        for (int i = 0; i < 40; ++i)
            feed(plugin, 100, 10000 * i);
        EXPECT_EQ(plugin.queuedPackets(), TvControlSourcePlugin::kRawQueueLimit + 1);
        feed(plugin, 100, 0, 2);
        feed(plugin, 0, 0);
        EXPECT_EQ(plugin.queuedPackets(), TvControlSourcePlugin::kRawQueueLimit + 1)
            << "foreign stream ids and empty samples never queue";
    }
    CRegistry::getInstance()->setDWORD(L"Software\\Dorvane\\Kiv\\KivTV", L"OutputRaw", 0);
    TvControlSourcePlugin plugin;
    LogCapture log;
    const std::size_t mib = 1u << 20;
    for (int i = 0; i < 300; ++i)
        feed(plugin, mib, 400000LL * i, 1, i % 10 == 0);
    const std::size_t queued = plugin.queuedPackets();
    EXPECT_GT(queued, TvControlSourcePlugin::kRawQueueLimit + 1) << "compressed packets pass the raw limit";
    EXPECT_LE(plugin.queuedBytes(), TvControlSourcePlugin::kCompressedQueueBytes);
    EXPECT_GE(plugin.queuedBytes(), TvControlSourcePlugin::kCompressedQueueBytes - 10 * mib);
    EXPECT_EQ(plugin.queuedBytes(), queued * mib);
    EXPECT_LE(log.count("big packet list size ") + log.count("dropping"), 100) << "one budget of 100 lines";
}

TEST(TvControlSourcePlugin, WaitingReaderTakesTheFirstSampleTheChangeAndTheStop)
{
    TempRoot root;
    TvControlSourcePlugin plugin;
    EXPECT_FALSE(plugin.start()) << "nothing is open";
    EXPECT_TRUE(plugin.started());
    {
        Reader reader(plugin);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(reader.done) << "an empty queue makes the reader wait";
        feed(plugin, 10, 123450, 0, true);
        ASSERT_TRUE(reader.waitDone(10));
        EXPECT_EQ(reader.frame.type, AUDIO);
        EXPECT_EQ(reader.frame.time, 12345u);
        EXPECT_EQ(reader.frame.duration, 40000u);
        EXPECT_EQ(reader.frame.size, 10u);
    }
    {
        // The channel change's packet wakes a reader of the empty queue, even
        // though the new medium then fails to open.
        Reader reader(plugin);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        MediumDescriptionInternal medium("device://tv.webcam/#/x");
        ErrorInternal error;
        EXPECT_FALSE(plugin.updateMedium(&medium, &error));
        ASSERT_TRUE(reader.waitDone(10));
        EXPECT_EQ(reader.frame.type, STREAM_CHANGED);
    }
    for (const bool viaClose : {false, true}) {
        SCOPED_TRACE(viaClose ? "close" : "stop");
        plugin.start();
        Reader reader(plugin);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(reader.done);
        viaClose ? plugin.close() : plugin.stop();
        ASSERT_TRUE(reader.waitDone(10));
        EXPECT_EQ(reader.frame.type, static_cast<PACKETTYPE>(-1));
        EXPECT_EQ(reader.frame.size, 0u);
    }
}

TEST(TvControlSourcePlugin, ScanDropsOnlyDigitalSamples)
{
    TempRoot root;
    for (const char* url : {"device://tv.channel.dvbt/#/1", "device://tv.channel.analog/#/1"}) {
        SCOPED_TRACE(url);
        TvControlSourcePlugin plugin;
        MediumDescriptionInternal medium(url);
        ErrorInternal error;
        plugin.open(&medium, &error); // no tuner: it fails, the medium type stays
        plugin.beginFormatChange();
        EXPECT_TRUE(plugin.scanInProgress());
        feed(plugin, 10, 0);
        EXPECT_EQ(plugin.queuedPackets(), plugin.mediumType() == L"tv.channel.analog" ? 1u : 0u);
        plugin.endFormatChange();
        feed(plugin, 10, 400000);
        EXPECT_GE(plugin.queuedPackets(), 1u);
    }
}

TEST(TvControlSourcePluginModule, ExportsOnlyTheFactoryBesideItsFiles)
{
    const std::string folder = std::string(KIV_TVCONTROLSOURCE_BIN_DIR) + "/Plugins/TvControlSource";
    EXPECT_TRUE(std::ifstream(folder + "/plugin.xml").good());
    EXPECT_TRUE(std::ifstream(folder + "/deviceExceptions.xml").good());
    void* module = dlopen((folder + "/TvControlSource.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto factory = reinterpret_cast<InputPluginInterface* (*)(const char*)>(dlsym(module, "InputPluginFactory"));
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(dlsym(module, "_Z17describeTvStreamsRKN3kiv7capture9MediaTypeES3_PNS_8streamer23OutputStreamDescriptionE"),
              nullptr)
        << "the module's own code stays local";
    TempRoot root;
    std::unique_ptr<InputPluginInterface> plugin(factory("TvControlSource"));
    ASSERT_NE(plugin, nullptr);
    uint64_t position = 1;
    EXPECT_EQ(plugin->getPosition(position), PLUGIN_OK);
    plugin.reset();
    // Left loaded: its log writer may still run.
}

TEST(TvControlSourcePluginModule, RankedFirstItServesTheTvUrlsBeforeTheCapturePlugin)
{
    TempRoot root;
    const std::wstring plugins = kiv::platform::utf8ToWide(std::string(KIV_TVCONTROLSOURCE_BIN_DIR) + "/Plugins/");
    auto names = [&] {
        PluginLibraryList list = loadPluginDescription(plugins + L"TunerCapture");
        list.splice(list.end(), loadPluginDescription(plugins + L"TvControlSource"));
        std::vector<std::wstring> out;
        for (PluginLibrary* record : rankPluginLibraries(list))
            out.push_back(record->name);
        for (PluginLibrary* record : list)
            delete record;
        return out;
    };
    EXPECT_EQ(names(), (std::vector<std::wstring>{L"TunerCapture", L"TvControlSource"})) << "unranked: folder order";
    CRegistry::getInstance()->setDWORD(L"Software\\Dorvane\\Kiv\\KivStreamer\\Input", L"TvControlSource", 1);
    EXPECT_EQ(names(), (std::vector<std::wstring>{L"TvControlSource", L"TunerCapture"}));
}
