// Runs inside the small virtual machine, with Linux's vivid driver loaded
// (n_devs=1: /dev/video0 captures from a webcam, a TV tuner, S-Video and
// HDMI input). The tests run in order: the last one unloads the driver.

#include "kiv/platform/capture/CaptureResults.h"
#include "kiv/platform/capture/DeviceCatalogue.h"
#include "kiv/platform/capture/FilterGraph.h"
#include "kiv/platform/capture/V4l2CaptureFilter.h"
#include "kiv/platform/Places.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/capture/V4l2Node.h"
#include "kiv/platform/capture/V4l2AnalogTuner.h"
#include "kiv/tunercapture/AnalogTuneRequest.h"
#include "kiv/tunercapture/CDeviceManager.h"
#include "kiv/tunercapture/ChannelScan.h"
#include "kiv/tunercapture/PredefinedTuner.h"
#include "kiv/tunercapture/ScanResultsHandler.h"
#include "kiv/tvcontrolsource/TvControlSourcePlugin.h"
#include "kiv/streamer/ErrorInternal.h"
#include "kiv/streamer/MediumDescriptionInternal.h"

#include "kiv/foundation/CRegistry.h"

#include "CaptureMedia.h"
#include "GrabberTestSupport.h"
#include "TempRoot.h"
#include "TimeShiftGraph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

using namespace kiv::capture;

namespace {

// A sink that keeps a copy of the bytes and the start time of each sample it receives. The graph
// delivers samples while the test thread waits, so both vectors are touched under the lock, which
// is public for tests that read them directly.
class Frames : public BaseFilter {
public:
    explicit Frames(Guid subtype = Guid{}) : BaseFilter(L"frames"), m_subtype(subtype)
    {
        addPin(L"In", PinDirection::Input);
    }
    HRESULT checkMediaType(const Pin&, const MediaType& type) override
    {
        // A null subtype takes any type. Otherwise a refusal makes the connection settle on the
        // wanted format or fail, which is how a test picks YUY2 or RGB24.
        return m_subtype.isNull() || type.subtype == m_subtype ? S_OK : kTypeNotAccepted;
    }
    HRESULT receive(Pin&, MediaSample& sample) override
    {
        std::lock_guard<std::mutex> hold(lock);
        // Both vectors grow under one lock, so frames[i] and starts[i] belong to the same sample.
        frames.push_back(sample.data);
        starts.push_back(sample.start);
        arrived.notify_all();
        return S_OK;
    }
    // Counts the samples since the sink was made, not since the call: if n are already there it
    // returns true at once. False means the time ran out.
    bool waitFor(size_t n, int ms)
    {
        std::unique_lock<std::mutex> hold(lock);
        return arrived.wait_for(hold, std::chrono::milliseconds(ms), [&] { return frames.size() >= n; });
    }
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<int64_t> starts;

private:
    Guid m_subtype;
};

// The result points into the caller's list and is valid only as long as that list. A temporary
// list will do only where the result is merely compared with nullptr.
const DeviceMoniker* findPath(const std::vector<DeviceMoniker>& devices, const std::wstring& path)
{
    for (const auto& device : devices)
        if (device.devicePath == path)
            return &device;
    return nullptr;
}

// A device path is the node, then # and the input's number: #0 is the webcam, #1 the TV tuner, #2
// the S-Video socket. One node thus gives several devices, sorted into categories by the kind of
// input.
TEST(V4l2Vivid, TheWebcamIsAVideoInputAndTheTunerACaptureCard)
{
    const auto cameras = DeviceCatalogue::devices(guids::kCategoryVideoInput);
    const auto cards = DeviceCatalogue::devices(guids::kCategoryCapture);
    const DeviceMoniker* webcam = findPath(cameras, L"@device:v4l2:/dev/video0#0");
    ASSERT_NE(webcam, nullptr);
    EXPECT_EQ(webcam->friendlyName, L"vivid Webcam 0");
    const DeviceMoniker* tuner = findPath(cards, L"@device:v4l2:/dev/video0#1");
    ASSERT_NE(tuner, nullptr);
    EXPECT_TRUE(tuner->v4l2Tuner);
    EXPECT_EQ(tuner->friendlyName, L"vivid TV 0");
    // The tuner input's tuner and crossbar, for its graph.
    for (const auto& [category, name] : {std::pair<Guid, std::wstring>{guids::kCategoryTvTuner, L"vivid TV 0 Tuner"},
                                         std::pair<Guid, std::wstring>{guids::kCategoryCrossbar, L"vivid TV 0 Crossbar"}}) {
        const auto found = DeviceCatalogue::devices(category);
        // Stops the test before found[0] is read from an empty list. The tuner and the crossbar
        // carry the same path as the capture card, which ties the three together.
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].friendlyName, name);
        EXPECT_EQ(found[0].devicePath, L"@device:v4l2:/dev/video0#1");
    }
    // The S-Video and HDMI sockets are neither; nor is the output node.
    EXPECT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cards.size(), 1u);
    EXPECT_EQ(findPath(cameras, L"@device:v4l2:/dev/video0#2"), nullptr);
}

// Runs once per pixel format, with a new graph and a newly bound filter each time, so the second
// format also shows that the first run gave the device back.
TEST(V4l2Vivid, TheWebcamGivesChangingPicturesAndIsBusyForASecondReader)
{
    const auto cameras = DeviceCatalogue::devices(guids::kCategoryVideoInput);
    const DeviceMoniker* webcam = findPath(cameras, L"@device:v4l2:/dev/video0#0");
    ASSERT_NE(webcam, nullptr);
    struct Case {
        Guid subtype;
        // Uncompressed 720 by 480 pictures: 2 bytes a pixel make 691200 bytes in YUY2, 3 bytes a
        // pixel make 1036800 in RGB24.
        size_t frameBytes;
    } cases[] = {{guids::kSubYuy2, 720u * 480u * 2u}, {guids::kSubRgb24, 720u * 480u * 3u}};
    for (const auto& c : cases) {
        FilterGraph graph;
        FilterRef camera = webcam->bind();
        ASSERT_NE(dynamic_cast<V4l2CaptureFilter*>(camera.get()), nullptr);
        auto sink = std::make_shared<Frames>(c.subtype);
        ASSERT_EQ(graph.addFilter(camera, L"Video capture"), S_OK);
        ASSERT_EQ(graph.addFilter(sink, L""), S_OK);
        ASSERT_EQ(graph.connect(camera->pins()[0], sink->pins()[0]), S_OK);
        ASSERT_EQ(graph.run(), S_OK);
        // Software emulation is slow: 10 pictures of a 30 fps camera within 30 s.
        ASSERT_TRUE(sink->waitFor(10, 30000));

        // While it streams, another reader of the node is told it is busy.
        FilterGraph second;
        FilterRef other = webcam->bind();
        auto otherSink = std::make_shared<Frames>(c.subtype);
        second.addFilter(other, L"");
        second.addFilter(otherSink, L"");
        // Binding and connecting succeed while the device is in use; only run() reports it. The
        // first graph has to be streaming by then, which the wait above ensures.
        ASSERT_EQ(second.connect(other->pins()[0], otherSink->pins()[0]), S_OK);
        EXPECT_EQ(second.run(), kDeviceInUse);
        second.stop();

        graph.stop();
        std::lock_guard<std::mutex> hold(sink->lock);
        for (const auto& frame : sink->frames)
            EXPECT_EQ(frame.size(), c.frameBytes);
        // The wait for ten pictures guarantees that front and back are different entries.
        EXPECT_NE(sink->frames.front(), sink->frames.back()) << "the test pattern moves with each frame";
        // Start times must rise strictly; two equal ones fail as well.
        for (size_t i = 1; i < sink->starts.size(); ++i)
            EXPECT_GT(sink->starts[i], sink->starts[i - 1]) << i;
    }
}

TEST(V4l2Vivid, TheTunerReadsAFullSignalOnAChannelAndNoneBetween)
{
    V4l2Node node("/dev/video0");
    ASSERT_TRUE(node.isOpen()) << node.error();
    // Input 1 is the tuner. It is selected before the frequencies are set and the signal is read.
    ASSERT_TRUE(node.selectInput(1));
    // vivid's channels lie every 6 MHz from 49.25 MHz; a megahertz off, the
    // picture is weak; further off, there is none.
    enum class Signal { None, Weak, Full };
    // 175250 is 49250 + 21 x 6000, so it lies on a channel, and 50250 lies 1 MHz above one. 46250
    // is 3 MHz below the first channel, and 471250 is 2 MHz above 469250 (49250 + 70 x 6000), so
    // both read as no signal.
    struct Case {
        uint32_t kHz;
        Signal signal;
    } cases[] = {{49250, Signal::Full}, {175250, Signal::Full}, {50250, Signal::Weak},
                 {46250, Signal::None}, {471250, Signal::None}};
    for (const auto& c : cases) {
        ASSERT_TRUE(node.setFrequency(0, c.kHz)) << c.kHz;
        const int signal = node.signal(0);
        // 65535 is the top of the strength scale: that value counts as full, 1 to 65534 as weak,
        // and zero or less as none.
        const Signal read = signal >= 65535 ? Signal::Full : signal > 0 ? Signal::Weak : Signal::None;
        EXPECT_EQ(read, c.signal) << c.kHz << " kHz: " << signal;
    }
    // An input number the node does not have is refused.
    EXPECT_FALSE(node.selectInput(7));
}

TEST(V4l2Vivid, DetectionFindsTheWebcamAndAnAnalogTuner)
{
    TempRoot root;
    std::unique_ptr<CDeviceManager> manager(CDeviceManager::create(nullptr));
    ASSERT_EQ(manager->findAllDevices(0), 0);
    // A named copy or reference is needed here, because webcam and tuner below refer to entries
    // inside it. The count checks come first, as at() throws on a missing key.
    const auto devices = manager->devices();
    ASSERT_EQ(devices.count(L"@device:v4l2:/dev/video0#0"), 1u);
    ASSERT_EQ(devices.count(L"@device:v4l2:/dev/video0#1"), 1u);
    const CDevice& webcam = devices.at(L"@device:v4l2:/dev/video0#0");
    const CDevice& tuner = devices.at(L"@device:v4l2:/dev/video0#1");
    EXPECT_EQ(webcam.kind, 1);
    // The address is made of the medium type, the friendly name and the device path, with /#/
    // between them. Webcams get the device scheme, tuners the tuner scheme.
    EXPECT_EQ(webcam.getWebcamUrl(), L"device://tv.webcam/#/vivid Webcam 0/#/@device:v4l2:/dev/video0#0");
    EXPECT_TRUE(webcam.visible);
    EXPECT_EQ(tuner.kind, 2);
    EXPECT_EQ(tuner.getTunerUrl(), L"tuner://tv.channel.analog/#/vivid TV 0/#/@device:v4l2:/dev/video0#1");
    // Starts at 0, so a count that detection did not store fails the check below.
    DWORD analog = 0;
    readRegistryDWORD(L"Software\\Dorvane\\Kiv\\Devices", L"AnalogTuners", analog);
    EXPECT_EQ(analog, 1u);
}

TEST(V4l2Vivid, TheWebcamPlaysThroughTheCaptureInputsGraphWithTheSoundCard)
{
    // A camera's graph takes the first sound card: here a simulated one.
    TempRoot root;
    const std::string devices = kiv::platform::dataFolder() + "/SimulatedDevices";
    std::filesystem::create_directories(devices + "/cam");
    const std::string sound = capturetest::channelFile(capturetest::Container::ProgramStream, 2);
    ASSERT_FALSE(sound.empty()) << "ffmpeg made no sound file";
    std::filesystem::copy_file(sound, devices + "/cam/sound.mpg");
    // The catalogue has to be on disk before the graph is built, since building is when the sound
    // card is looked up. The raw string saves escaping the quotes, and the unnamed stream closes
    // the file at the end of the statement.
    std::ofstream(DeviceCatalogue::cataloguePath())
        << R"(<devices><device category="audioinput" name="Kiv Sound Card" path="@device:sim:#usb_audio#1#{ab}" folder="cam"/></devices>)";
    // Declared before the device, so it is destroyed after it and the pointer the device was given
    // stays valid.
    RecordingCallback samples;
    PredefinedTuner device(nullptr, &samples);
    device.setMediumType(L"tv.webcam");
    ASSERT_EQ(device.buildTunerStreamGraph(L"vivid Webcam 0", L"@device:v4l2:/dev/video0#0", L""), 0);
    ASSERT_NE(dynamic_cast<V4l2CaptureFilter*>(device.captureFilter().get()), nullptr);
    ASSERT_NE(device.audioCaptureFilter(), nullptr);
    ASSERT_EQ(device.filterGraph()->run(), S_OK);
    // Thirty samples from both streams together; the set below then checks that neither stream was
    // silent.
    ASSERT_TRUE(samples.waitFor(30, 30000));
    std::set<int32_t> streams;
    {
        std::lock_guard<std::mutex> hold(samples.lock);
        for (const auto& sample : samples.samples)
            streams.insert(sample.streamId);
    }
    EXPECT_EQ(streams.size(), 2u) << "the camera's pictures and the sound card's audio";
    EXPECT_EQ(device.closeDevice(), 0);
}

// Turns the scan's callbacks into something a test can wait for. Success and failure both set done
// under the lock and wake the waiter; progress is ignored.
class Scanned : public ScanResultsHandler {
public:
    void scanProgress(int, int, std::wstring, std::wstring, int) override {}
    void scanResult(std::wstring, std::vector<ScanChannelEntry> found) override
    {
        std::lock_guard<std::mutex> hold(lock);
        channels = found;
        done = true;
        changed.notify_all();
    }
    void scanFailed(std::wstring, std::wstring reason) override
    {
        std::lock_guard<std::mutex> hold(lock);
        failure = reason;
        done = true;
        changed.notify_all();
    }
    // True means that the scan ended, not that it succeeded: after a failure channels is empty and
    // failure holds the reason.
    bool wait(int ms)
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::milliseconds(ms), [&] { return done; });
    }
    std::mutex lock;
    std::condition_variable changed;
    bool done{false};
    std::vector<ScanChannelEntry> channels;
    std::wstring failure;
};

TEST(V4l2Vivid, TheTunerScansTheCountrysPlanAndPlaysAChannelLive)
{
    TempRoot root;
    // The Americas' antenna plan: vivid's raster (49.25 MHz + 6 MHz steps)
    // meets channels 2-4 and 7-13; 5 and 6 (77.25, 83.25 MHz) and UHF
    // (471.25 MHz + 6 MHz steps) fall between its channels.
    CRegistry::getInstance()->setDWORD(L"Software\\Dorvane\\Kiv\\KivTV", L"CountryCode", 1);
    CRegistry::getInstance()->setDWORD(L"Software\\Dorvane\\Kiv\\KivTV", L"TunerInput", 1);
    RecordingCallback samples;
    PredefinedTuner device(nullptr, &samples);
    device.setMediumType(L"tv.channel.analog");
    // Built on channel 3, so a signal can be checked before the scan starts to retune the same
    // tuner.
    ASSERT_EQ(device.buildTunerStreamGraph(L"vivid TV 0", L"@device:v4l2:/dev/video0#1", L"3"), 0);
    ASSERT_NE(dynamic_cast<AnalogTuneRequest*>(device.tuneRequest()), nullptr);
    ASSERT_NE(dynamic_cast<V4l2AnalogTuner*>(device.tunerFilter().get()), nullptr);
    int strength = 0;
    EXPECT_TRUE(device.tuneRequest()->isSignalPresent(strength)) << "channel 3 is tuned: 61.25 MHz";

    Scanned handler;
    ChannelScan scan;
    scan.setScanRequest(L"tuner://tv.channel.analog/#/vivid TV 0/#/@device:v4l2:/dev/video0#1", &handler);
    // The scan works on the device's own graph and tune request, so the device is not opened a
    // second time.
    ASSERT_EQ(scan.startScanChannels(L"tv.channel.analog", device.filterGraph(), device.tuneRequest()), 0);
    ASSERT_TRUE(handler.wait(60000));
    // Once the scan thread has ended, no callback can change the handler, and its channels are
    // read below without the lock.
    scan.join();
    std::vector<std::wstring> found;
    for (const auto& channel : handler.channels)
        found.push_back(channel.path);
    std::vector<std::wstring> expected;
    // Channel 2 at 55.25 MHz is 49.25 + 6 and channel 7 at 175.25 is 49.25 + 21 x 6, so both are
    // found. Channel 5 at 77.25 lies 2 MHz below the nearest step, 79.25, too far off even for a
    // weak picture.
    for (int n : {2, 3, 4, 7, 8, 9, 10, 11, 12, 13})
        expected.push_back(L"device://tv.channel.analog/#/" + std::to_wstring(n));
    EXPECT_EQ(found, expected) << kiv::platform::wideToUtf8(handler.failure);

    // Live: the channel's pictures and the card's (silent) sound through the
    // grabbers, still flowing after a change of channel.
    ASSERT_EQ(device.setTVChannel(L"7"), 0);
    ASSERT_EQ(device.filterGraph()->run(), S_OK);
    ASSERT_TRUE(samples.waitFor(20, 30000));
    ASSERT_EQ(device.setTVChannel(L"9"), 0);
    // Samples from channel 7 are already counted, so the target is this count plus ten: only
    // samples that come after it was taken can meet it.
    const size_t before = samples.count();
    EXPECT_TRUE(samples.waitFor(before + 10, 30000));
    EXPECT_TRUE(device.tuneRequest()->isSignalPresent(strength));
    std::set<int32_t> streams;
    {
        std::lock_guard<std::mutex> hold(samples.lock);
        for (const auto& sample : samples.samples)
            streams.insert(sample.streamId);
    }
    EXPECT_EQ(streams.size(), 2u) << "video and audio";
    EXPECT_EQ(device.closeDevice(), 0);
}

// Asks done() first and looks at the clock only after a no, so a condition that already holds
// succeeds whatever the time limit. It polls every 20 ms, and the steady clock keeps changes of
// the system time from moving the deadline.
bool waitUntil(const std::function<bool()>& done, int seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Collects what the command prints on its standard output. The exit status is dropped and a pipe
// that does not open gives an empty string, so callers judge by the text alone.
std::string output(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

/// The TV input plug-in on vivid's tuner: the Americas' plan, channel 7 on
/// a live, a short time-shift ring.
class VividTv {
public:
    // The root member is set up before this body runs, so the settings and the ring folder are
    // written after the TempRoot exists. Thirty files of 2 s give a ring of about a minute.
    VividTv()
    {
        CRegistry::getInstance()->setDWORD(L"Software\\Dorvane\\Kiv\\KivTV", L"CountryCode", 1);
        CRegistry::getInstance()->setDWORD(L"Software\\Dorvane\\Kiv\\KivTV", L"TunerInput", 1);
        CRegistry::getInstance()->setDWORD(L"Software\\Dorvane\\Kiv\\KivTV", L"OutputRaw", 0);
        timeshift::setDword("BackingFileCount", 30);
        timeshift::setDword("BackingFileSeconds", 2);
        timeshift::setString("Directory", root.path() + "/ring");
        std::filesystem::create_directories(root.path() + "/ring");
    }
    /// The next video packet's time in microseconds, or -1.
    int64_t nextVideo(TvControlSourcePlugin& plugin)
    {
        // Skips up to 200 packets that are not video. An empty queue is given 10 s to fill at each
        // step before the search gives up.
        for (int i = 0; i < 200; ++i) {
            if (!waitUntil([&] { return plugin.queuedPackets() > 0; }, 10))
                return -1;
            kiv::streamer::PACKETTYPE type{};
            unsigned char* data = nullptr;
            unsigned size = 0;
            uint64_t time = 0, duration = 0;
            void* packet = nullptr;
            bool flag = false;
            plugin.readFrame(type, data, size, time, duration, packet, flag);
            // Freed before the type is looked at, so skipped packets are released too; the time
            // was already copied out by value.
            plugin.freeFrame(data, packet);
            if (type == kiv::streamer::VIDEO)
                return static_cast<int64_t>(time);
        }
        return -1;
    }
    static int64_t latest(TvControlSourcePlugin& plugin)
    {
        int64_t first = 0, last = 0;
        plugin.bufferSource()->GetAvailable(first, last);
        // From units of 100 ns to microseconds, the unit of the packet times: 12000000 becomes
        // 1200000, or 1.2 s.
        return last / 10;
    }
    // Reads and frees packets until the queue is empty. After a pause this removes pictures queued
    // earlier, so the next one read belongs to the time after resuming.
    static void drain(TvControlSourcePlugin& plugin)
    {
        while (plugin.queuedPackets() > 0) {
            kiv::streamer::PACKETTYPE type{};
            unsigned char* data = nullptr;
            unsigned size = 0;
            uint64_t time = 0, duration = 0;
            void* packet = nullptr;
            bool flag = false;
            plugin.readFrame(type, data, size, time, duration, packet, flag);
            plugin.freeFrame(data, packet);
        }
    }

    // Tests declare the VividTv before the plug-in, so this folder outlives the plug-in that
    // writes into it.
    TempRoot root;
    static constexpr const char* kChannel = "device://tv.channel.analog/#/7";
};

TEST(V4l2Vivid, TheTunerCardHasItsOwnEncoderForTimeShiftAndRecording)
{
    TempRoot root;
    const auto encoders = DeviceCatalogue::devices(guids::kCategoryEncoder);
    // The encoder is found under the same path as the tuner card, which is what marks it as that
    // card's own.
    const DeviceMoniker* encoder = findPath(encoders, L"@device:v4l2:/dev/video0#1");
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(kiv::platform::wideToUtf8(encoder->friendlyName), "vivid TV 0 Encoder");
    EXPECT_EQ(findPath(encoders, L"@device:v4l2:/dev/video0#0"), nullptr) << "a camera has no encoder";
}

/// The first picture after a seek to targetMs is the key picture at or
/// before it (one every 12 pictures), stamped with its time in the buffer.
void expectPictureNear(int64_t pictureUs, int64_t targetMs)
{
    // nextVideo returns -1 when no picture came, which is caught here before the range checks.
    ASSERT_GE(pictureUs, 0) << "no picture after the seek to " << targetMs << " ms";
    EXPECT_LE(pictureUs / 1000, targetMs + 100) << "seek to " << targetMs << " ms";
    // The picture may lie up to 1200 ms before the target, more than a key interval at usual rates
    // (12 pictures at 25 a second last 480 ms). A seek to 5000 ms thus accepts 3800 to 5100.
    EXPECT_GE(pictureUs / 1000, targetMs - 1200) << "seek to " << targetMs << " ms";
}

TEST(V4l2Vivid, TheTimeShiftInputPlaysPausesAndSeeksAVividChannel)
{
    VividTv tv;
    TvControlSourcePlugin plugin;
    kiv::streamer::MediumDescriptionInternal medium(VividTv::kChannel);
    kiv::streamer::ErrorInternal error;
    ASSERT_TRUE(plugin.open(&medium, &error)) << error.getMessage();
    ASSERT_NE(plugin.bufferSource(), nullptr);
    EXPECT_TRUE(plugin.isSeekable());

    // Read before start(): opening has already set the buffer going, and playback should begin
    // within 1.5 s of this live point, not at the buffer's beginning.
    const int64_t liveAtStart = VividTv::latest(plugin);
    ASSERT_TRUE(plugin.start());
    const int64_t first = tv.nextVideo(plugin);
    ASSERT_GE(first, 0);
    EXPECT_NEAR(static_cast<double>(first), static_cast<double>(liveAtStart), 1.5e6);

    // A pause holds the position while the buffer goes on.
    ASSERT_TRUE(plugin.pause());
    VividTv::drain(plugin);
    uint64_t paused = 0;
    ASSERT_EQ(plugin.getPosition(paused), kiv::streamer::PLUGIN_OK);
    const int64_t liveAtPause = VividTv::latest(plugin);
    std::this_thread::sleep_for(std::chrono::seconds(4));
    // Four seconds of sleep must add more than three seconds, in microseconds, to the buffer.
    EXPECT_GT(VividTv::latest(plugin) - liveAtPause, 3000000) << "the buffer goes on while paused";
    ASSERT_TRUE(plugin.resume());
    const int64_t resumed = tv.nextVideo(plugin);
    ASSERT_GE(resumed, 0);
    // getPosition counts milliseconds and packet times microseconds, hence the division. The first
    // picture after resuming may differ from the paused position by a second.
    EXPECT_NEAR(static_cast<double>(resumed) / 1000, static_cast<double>(paused), 1000.0);
    EXPECT_GT(VividTv::latest(plugin) - resumed, 2500000) << "resumed behind live";

    // Seeks move within the buffer, to the key picture before the place
    // asked: near live, then back to a second and a half after its start;
    // pictures flow on after each.
    int64_t from = 0, to = 0;
    ASSERT_EQ(plugin.bufferSource()->GetAvailable(from, to), S_OK);
    EXPECT_GT(to - from, 37000000) << "the second seek goes two seconds back or more";
    // 10000 units of 100 ns make a millisecond: with to at 120000000 (12 s) the target is 12000 -
    // 700 = 11300 ms.
    const int64_t nearLive = to / 10000 - 700;
    ASSERT_EQ(plugin.setTimePosition(static_cast<uint64_t>(nearLive)), kiv::streamer::PLUGIN_OK);
    uint64_t position = 0;
    ASSERT_EQ(plugin.getPosition(position), kiv::streamer::PLUGIN_OK);
    EXPECT_NEAR(static_cast<double>(position), static_cast<double>(nearLive), 1000.0);
    // Nothing is drained between the seek and this read, so the first video packet handed out must
    // already come from the new place.
    expectPictureNear(tv.nextVideo(plugin), nearLive);
    const int64_t back = from / 10000 + 1500;
    ASSERT_EQ(plugin.setTimePosition(static_cast<uint64_t>(back)), kiv::streamer::PLUGIN_OK);
    ASSERT_EQ(plugin.getPosition(position), kiv::streamer::PLUGIN_OK);
    EXPECT_NEAR(static_cast<double>(position), static_cast<double>(back), 1000.0);
    expectPictureNear(tv.nextVideo(plugin), back);
    EXPECT_TRUE(plugin.close());
}

TEST(V4l2Vivid, ARecordingOfAVividChannelPlaysItsLengthWithChangingPictures)
{
    VividTv tv;
    TvControlSourcePlugin plugin;
    kiv::streamer::MediumDescriptionInternal medium(VividTv::kChannel);
    const std::string given = tv.root.path() + "/show.ts";
    // The recording is requested through the medium's metadata, which therefore has to be set
    // before open(). The name given ends in .ts, but the file is expected as show.dvr-ms in the
    // same folder.
    medium.setMetadata("recording", given.c_str());
    kiv::streamer::ErrorInternal error;
    ASSERT_TRUE(plugin.open(&medium, &error)) << error.getMessage();
    const std::string file = tv.root.path() + "/show.dvr-ms";
    ASSERT_TRUE(plugin.start());
    // The clock starts once the file has content, so the time taken to open and tune does not
    // count towards the expected length.
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(file) && std::filesystem::file_size(file) > 0; }, 20));
    const auto began = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    EXPECT_TRUE(plugin.close());
    // Taken after close(), so what is still written while closing counts as recorded time.
    const double recorded = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const std::string duration =
        output("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file + "' 2>/dev/null");
    // std::stod throws on an empty string, so a probe that printed nothing has to end the test
    // here.
    ASSERT_FALSE(duration.empty());
    EXPECT_NEAR(std::stod(duration), recorded, 1.0) << duration;
    // vivid's test pattern moves from picture to picture.
    const std::string hashes =
        output("ffmpeg -nostdin -v error -i '" + file + "' -map 0:v -f framemd5 - 2>/dev/null");
    // In framemd5 output, lines starting with # are the header and the hash follows the last comma
    // of the others. Equal pictures share a hash, so the size of the set counts the different
    // ones.
    std::set<std::string> distinct;
    std::istringstream lines(hashes);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != '#')
            distinct.insert(line.substr(line.rfind(',') + 1));
    EXPECT_GT(distinct.size(), 10u);
}

// Has to stay last: once the driver is unloaded, no other test finds its device.
TEST(V4l2Vivid, UnpluggedDevicesLeaveTheCatalogueAndFailToRun)
{
    const auto cameras = DeviceCatalogue::devices(guids::kCategoryVideoInput);
    const DeviceMoniker* webcam = findPath(cameras, L"@device:v4l2:/dev/video0#0");
    ASSERT_NE(webcam, nullptr);
    // Bound while the device still exists, to get a filter whose device then disappears. The
    // cameras list also has to stay alive, as webcam points into it and is used after the
    // unloading.
    FilterRef camera = webcam->bind();
    // Linux refuses to unload a module in use, so this also fails if an earlier test, or the
    // filter just bound, holds the node open.
    ASSERT_EQ(std::system("rmmod vivid"), 0);
    EXPECT_EQ(findPath(DeviceCatalogue::devices(guids::kCategoryVideoInput), webcam->devicePath), nullptr);
    EXPECT_TRUE(DeviceCatalogue::devices(guids::kCategoryCapture).empty());
    FilterGraph graph;
    auto sink = std::make_shared<Frames>();
    graph.addFilter(camera, L"");
    graph.addFilter(sink, L"");
    ASSERT_EQ(graph.connect(camera->pins()[0], sink->pins()[0]), S_OK);
    // Connecting still works without the device; run() is where its loss shows, with a code of its
    // own, distinct from the busy one.
    EXPECT_EQ(graph.run(), kDeviceGone);
    EXPECT_TRUE(V4l2Node::inputs().empty());
}

} // namespace
