#pragma once
// The capture input plug-in that the streamer engine loads: it opens an
// analog card, a digital tuner or a webcam by its medium URL, queues the
// grabbers' samples as packets for the engine's reader thread, changes
// channel, runs device detection ("TVTunerDetection", "WebcamDetection")
// and hosts the channel scans its satellite is asked for.
//
// URLs ("/#/" joins the parts):
//   device://<medium type>/#/<channel>          the selected tuner of the type
//   device://tv.webcam/#/<name>/#/<path>         a webcam (path empty: the name)
//   webcam://<name>                              a webcam by its friendly name
//   tuner://<medium type>/#/<name>/#/<path>      the selected tuner, default channel

#include "kiv/tunercapture/CDeviceManager.h"
#include "kiv/tunercapture/CaptureSampleQueue.h"
#include "kiv/tunercapture/ChannelScan.h"
#include "kiv/tunercapture/PredefinedTuner.h"
#include "kiv/tunercapture/SampleGrabberCallBack.h"
#include "kiv/tunercapture/ScanResultsHandler.h"
#include "kiv/tunercapture/VekScanHandler.h"

#include "kiv/streamer/InputPluginBase.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

class CBBLog;

/// The names of the stream model's codec codes; null for an unknown code.
const char* videoCodecName(int code);
const char* audioCodecName(int code);

class PredefinedTunerPlugin : public PredefinedTuner,
                              public kiv::streamer::InputPluginBase,
                              public SampleGrabberCallBack,
                              public VekScanHandler,
                              public ScanResultsHandler {
public:
    /// Raw output drops samples beyond this many queued packets.
    static constexpr std::size_t kRawQueueLimit = CaptureSampleQueue::kRawLimit;
    /// Compressed output drops its oldest packets beyond this many bytes.
    static constexpr std::size_t kCompressedQueueBytes = CaptureSampleQueue::kCompressedBytes;
    /// open's error codes.
    static constexpr int kNotSupported = 2;
    static constexpr int kInUse = -1;

    PredefinedTunerPlugin();
    ~PredefinedTunerPlugin() override;

    // InputStream
    void getOutputStreamDescription(kiv::streamer::OutputStreamDescription* description) override;
    /// Fills the description's video and audio parts from the grabbers'
    /// connected media types (an empty type leaves its part untouched).
    static void describeStreams(const kiv::capture::MediaType& video, const kiv::capture::MediaType& audio,
                                kiv::streamer::OutputStreamDescription* description);
    bool readFrame(kiv::streamer::PACKETTYPE& type, unsigned char*& data, unsigned int& size, uint64_t& time,
                   uint64_t& duration, void*& context, bool& flag) override;
    void freeFrame(unsigned char* data, void* context) override;
    // InputPluginBase
    bool open(const kiv::streamer::MediumDescription* medium, kiv::streamer::Error* error) override;
    bool updateMedium(const kiv::streamer::MediumDescription* medium, kiv::streamer::Error* error) override;
    bool close() override;
    bool start() override;
    bool stop() override;
    bool pause() override;
    bool resume() override;
    kiv::streamer::PluginErrorCodes getPosition(uint64_t& position) override;
    bool isSingleInstance() override { return true; }
    void getMediumDescription(kiv::streamer::MediumDescription* description) override;

    // SampleGrabberCallBack
    void sampleCallBack(std::vector<uint8_t> data, int64_t length, int64_t* start, int64_t* end, bool formatChanged,
                        bool syncPoint, int32_t streamId) override;
    void endOfStream(int32_t) override {}
    // VekScanHandler
    int StartTVScan(const wchar_t* source, const VARIANT& parameters, VARIANT* result) override;
    int StopTVScan(const wchar_t* source, const VARIANT& parameters, VARIANT* result) override;
    int SetTunerInputSource(const wchar_t* source, const VARIANT& parameters, VARIANT* result) override;
    // ScanResultsHandler
    void scanProgress(int index, int total, std::wstring name, std::wstring path, int signalQuality) override;
    void scanResult(std::wstring deviceUrl, std::vector<ScanChannelEntry> channels) override;
    void scanFailed(std::wstring deviceUrl, std::wstring reason) override;
    void TVScanResolutionChangeBegin() override;
    void TVScanResolutionChangeEnd() override;

    HRESULT openDevice(const std::wstring& url);
    HRESULT startScanForDevice(const std::wstring& url);
    std::wstring lookupWebcamPath(const std::wstring& name);
    void doDeviceDetection(const std::wstring& login, bool webcamMode);
    int emptyDataQueue();
    /// Graph, filters, grabbers, tune request, device manager and satellite.
    HRESULT closeDevice();

    /// 10^7 / the frame duration (an integer division when integral); a
    /// zero duration leaves the rate unset (0).
    static double frameRate(int64_t avgTimePerFrame, bool integral);

    bool isRunning() const { return m_running; }
    bool isScanning() const { return m_scanning; }
    std::size_t queuedPackets();
    VekHelper* bus() const { return m_bus.get(); }

private:
    bool rawOutput() const { return m_outputRaw != 0 || namedPinOutput(); }

    std::unique_ptr<VekHelper> m_bus;
    ChannelScan m_scanner;
    std::unique_ptr<CDeviceManager> m_deviceManager;
    std::shared_ptr<CBBLog> m_log;
    std::atomic<bool> m_scanning{false};
    std::atomic<bool> m_running{false};
    int m_outputRaw{1};
    /// Guards the graph and the tune request between the control thread
    /// (open, close) and the satellite's threads; never on the packet path.
    std::recursive_mutex m_deviceLock;
    /// Its log lines name the input "PredefinedTuner", as they always have.
    CaptureSampleQueue m_queue{L"PredefinedTuner", CaptureSampleQueue::NegativeStarts::Drop};
};
