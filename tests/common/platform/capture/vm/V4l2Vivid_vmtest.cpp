// Runs inside the small virtual machine, with Linux's vivid driver loaded
// (n_devs=1: /dev/video0 captures from a webcam, a TV tuner, S-Video and
// HDMI input). The tests run in order: the last one unloads the driver.

#include "kiv/platform/capture/CaptureResults.h"
#include "kiv/platform/capture/DeviceCatalogue.h"
#include "kiv/platform/capture/FilterGraph.h"
#include "kiv/platform/capture/V4l2CaptureFilter.h"
#include "kiv/platform/capture/V4l2Node.h"
#include "kiv/tunercapture/CDeviceManager.h"

#include "kiv/foundation/CRegistry.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

using namespace kiv::capture;

namespace {

class Frames : public BaseFilter {
public:
    explicit Frames(Guid subtype = Guid{}) : BaseFilter(L"frames"), m_subtype(subtype)
    {
        addPin(L"In", PinDirection::Input);
    }
    HRESULT checkMediaType(const Pin&, const MediaType& type) override
    {
        return m_subtype.isNull() || type.subtype == m_subtype ? S_OK : kTypeNotAccepted;
    }
    HRESULT receive(Pin&, MediaSample& sample) override
    {
        std::lock_guard<std::mutex> hold(lock);
        frames.push_back(sample.data);
        starts.push_back(sample.start);
        arrived.notify_all();
        return S_OK;
    }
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

const DeviceMoniker* findPath(const std::vector<DeviceMoniker>& devices, const std::wstring& path)
{
    for (const auto& device : devices)
        if (device.devicePath == path)
            return &device;
    return nullptr;
}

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
    // The S-Video and HDMI sockets are neither; nor is the output node.
    EXPECT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cards.size(), 1u);
    EXPECT_EQ(findPath(cameras, L"@device:v4l2:/dev/video0#2"), nullptr);
}

TEST(V4l2Vivid, TheWebcamGivesChangingPicturesAndIsBusyForASecondReader)
{
    const auto cameras = DeviceCatalogue::devices(guids::kCategoryVideoInput);
    const DeviceMoniker* webcam = findPath(cameras, L"@device:v4l2:/dev/video0#0");
    ASSERT_NE(webcam, nullptr);
    struct Case {
        Guid subtype;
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
        ASSERT_EQ(second.connect(other->pins()[0], otherSink->pins()[0]), S_OK);
        EXPECT_EQ(second.run(), kDeviceInUse);
        second.stop();

        graph.stop();
        std::lock_guard<std::mutex> hold(sink->lock);
        for (const auto& frame : sink->frames)
            EXPECT_EQ(frame.size(), c.frameBytes);
        EXPECT_NE(sink->frames.front(), sink->frames.back()) << "the test pattern moves with each frame";
        for (size_t i = 1; i < sink->starts.size(); ++i)
            EXPECT_GT(sink->starts[i], sink->starts[i - 1]) << i;
    }
}

TEST(V4l2Vivid, TheTunerReadsAFullSignalOnAChannelAndNoneBetween)
{
    V4l2Node node("/dev/video0");
    ASSERT_TRUE(node.isOpen()) << node.error();
    ASSERT_TRUE(node.selectInput(1));
    // vivid's channels lie every 6 MHz from 49.25 MHz; a megahertz off, the
    // picture is weak; further off, there is none.
    enum class Signal { None, Weak, Full };
    struct Case {
        uint32_t kHz;
        Signal signal;
    } cases[] = {{49250, Signal::Full}, {175250, Signal::Full}, {50250, Signal::Weak},
                 {46250, Signal::None}, {471250, Signal::None}};
    for (const auto& c : cases) {
        ASSERT_TRUE(node.setFrequency(0, c.kHz)) << c.kHz;
        const int signal = node.signal(0);
        const Signal read = signal >= 65535 ? Signal::Full : signal > 0 ? Signal::Weak : Signal::None;
        EXPECT_EQ(read, c.signal) << c.kHz << " kHz: " << signal;
    }
    EXPECT_FALSE(node.selectInput(7));
}

TEST(V4l2Vivid, DetectionFindsTheWebcamAndAnAnalogTuner)
{
    TempRoot root;
    std::unique_ptr<CDeviceManager> manager(CDeviceManager::create(nullptr));
    ASSERT_EQ(manager->findAllDevices(0), 0);
    const auto devices = manager->devices();
    ASSERT_EQ(devices.count(L"@device:v4l2:/dev/video0#0"), 1u);
    ASSERT_EQ(devices.count(L"@device:v4l2:/dev/video0#1"), 1u);
    const CDevice& webcam = devices.at(L"@device:v4l2:/dev/video0#0");
    const CDevice& tuner = devices.at(L"@device:v4l2:/dev/video0#1");
    EXPECT_EQ(webcam.kind, 1);
    EXPECT_EQ(webcam.getWebcamUrl(), L"device://tv.webcam/#/vivid Webcam 0/#/@device:v4l2:/dev/video0#0");
    EXPECT_TRUE(webcam.visible);
    EXPECT_EQ(tuner.kind, 2);
    EXPECT_EQ(tuner.getTunerUrl(), L"tuner://tv.channel.analog/#/vivid TV 0/#/@device:v4l2:/dev/video0#1");
    DWORD analog = 0;
    readRegistryDWORD(L"Software\\Dorvane\\Kiv\\Devices", L"AnalogTuners", analog);
    EXPECT_EQ(analog, 1u);
}

TEST(V4l2Vivid, UnpluggedDevicesLeaveTheCatalogueAndFailToRun)
{
    const auto cameras = DeviceCatalogue::devices(guids::kCategoryVideoInput);
    const DeviceMoniker* webcam = findPath(cameras, L"@device:v4l2:/dev/video0#0");
    ASSERT_NE(webcam, nullptr);
    FilterRef camera = webcam->bind();
    ASSERT_EQ(std::system("rmmod vivid"), 0);
    EXPECT_EQ(findPath(DeviceCatalogue::devices(guids::kCategoryVideoInput), webcam->devicePath), nullptr);
    EXPECT_TRUE(DeviceCatalogue::devices(guids::kCategoryCapture).empty());
    FilterGraph graph;
    auto sink = std::make_shared<Frames>();
    graph.addFilter(camera, L"");
    graph.addFilter(sink, L"");
    ASSERT_EQ(graph.connect(camera->pins()[0], sink->pins()[0]), S_OK);
    EXPECT_EQ(graph.run(), kDeviceGone);
    EXPECT_TRUE(V4l2Node::inputs().empty());
}

} // namespace
