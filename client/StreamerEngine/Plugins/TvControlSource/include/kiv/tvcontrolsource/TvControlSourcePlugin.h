#pragma once
// The TV input plug-in that the streamer engine loads: the TV control object
// writes the tuned channel into the time-shift buffer, and a playback graph
// of our own reads the buffer through a stream buffer source into the
// grabber sink, whose samples become the packets the engine reads. Playback
// starts at the live end; pause, resume and seeks act on the playback graph
// only, so the buffer keeps filling behind them. In recording mode the TV
// control object records the channel into a ".dvr-ms" file instead.
//
// URLs ("/#/" joins the parts):
//   device://<medium type>/#/<channel>     the type's tuner on that channel
//   tuner://<medium type>/#/...            the type's tuner, default channel
// The medium's metadata "recording" names the file of recording mode.
//
// Threads: the grabbers' streaming threads queue packets, the engine's
// reader thread takes them in readFrame, everything else runs on the
// engine's control thread. The queue's mutex guards the queue; the playback
// graph is stopped (its threads ended) before the queue is emptied.

#include "kiv/tunercapture/CaptureSampleQueue.h"
#include "kiv/tunercapture/SampleGrabberCallBack.h"
#include "kiv/tvcontrolsource/CTVCtl.h"
#include "kiv/tvcontrolsource/FormatChangeHandler.h"
#include "kiv/tvcontrolsource/TVCtlGrabberSink.h"

#include "kiv/platform/capture/CaptureGraphBuilder.h"
#include "kiv/platform/capture/FilterGraph.h"
#include "kiv/platform/capture/StreamBufferSource.h"
#include "kiv/streamer/InputPluginBase.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class CBBLog;

class TvControlSourcePlugin : public kiv::streamer::InputPluginBase,
                              public SampleGrabberCallBack,
                              public FormatChangeHandler {
public:
    /// Raw output drops a sample that finds more than this many packets queued.
    static constexpr std::size_t kRawQueueLimit = CaptureSampleQueue::kRawLimit;
    /// Compressed output drops its oldest packets beyond this many bytes.
    static constexpr std::size_t kCompressedQueueBytes = CaptureSampleQueue::kCompressedBytes;
    /// open's failure.
    static constexpr int kOpenFailedCode = -1;
    static constexpr const char* kOpenFailedMessage = "TV Control input: This device is in use or not supported";
    /// Where the playback graph's source finds the buffer's settings (HKCU).
    /// How long a new playback graph waits for the buffer's first streams.
    static constexpr int kBufferWaitMs = 5000;
    static constexpr const char* kStreamBufferKey = "Software\\Dorvane\\Kiv\\TvControlSource\\StreamBuffer";

    TvControlSourcePlugin();
    ~TvControlSourcePlugin() override;

    /// The file of a recording: path with the extension of its last
    /// component replaced by ".dvr-ms", or ".dvr-ms" appended without one.
    static std::wstring recordingFilePath(const std::wstring& path);

    // InputStream
    void getOutputStreamDescription(kiv::streamer::OutputStreamDescription* description) override;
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
    kiv::streamer::PluginErrorCodes setTimePosition(uint64_t time) override;
    bool isSingleInstance() override { return true; }
    void getMediumDescription(kiv::streamer::MediumDescription* description) override;
    virtual kiv::streamer::PluginErrorCodes unsupportedSeek(uint64_t) { return kiv::streamer::PLUGIN_NOT_AVAILABLE; }
    virtual bool isSeekable();

    // SampleGrabberCallBack
    void sampleCallBack(std::vector<uint8_t> data, int64_t length, int64_t* start, int64_t* end, bool formatChanged,
                        bool syncPoint, int32_t streamId) override;
    void endOfStream(int32_t) override {}
    // FormatChangeHandler
    void beginFormatChange() override { m_scanInProgress = true; }
    void endFormatChange() override { m_scanInProgress = false; }
    int stopSourceGraph() override;
    int restartSourceGraph() override;

    /// Whether a scan is bracketed by the format change calls.
    bool scanInProgress() const { return m_scanInProgress; }
    bool started() const { return m_started; }
    std::size_t queuedPackets();
    std::size_t queuedBytes();
    CTVCtl* tvControl() const { return m_tvControl.get(); }
    kiv::capture::FilterGraph* sourceGraph() const { return m_sourceGraph.get(); }
    kiv::capture::StreamBufferSource* bufferSource() const { return m_bufferSource.get(); }
    TVCtlGrabberSink* grabberSink() const { return m_grabberSink.get(); }
    const std::wstring& recordingPath() const { return m_recordingPath; }
    const std::wstring& mediumType() const { return m_mediumType; }
    uint32_t outputRaw() const { return m_outputRaw; }

private:
    HRESULT openDevice(const std::wstring& url, const std::wstring& recordingPath, HRESULT* tuneResult);
    bool startDevice();
    HRESULT createFileGraph();
    HRESULT setupTVBuffer(kiv::capture::StreamBufferSource* source);
    /// Until the buffer's source offers video and audio, kBufferWaitMs at most.
    void waitForBufferedStreams();
    HRESULT seekToLatestAvailable();
    void tearDownSourceGraph();
    int closeDevice();
    /// The playback graph and the TV control object, without stopping the reader.
    void releaseDevice();
    int emptyDataQueue();
    int flushDataQueue();

    std::unique_ptr<kiv::capture::FilterGraph> m_sourceGraph;
    std::shared_ptr<kiv::capture::StreamBufferSource> m_bufferSource;
    std::unique_ptr<kiv::capture::CaptureGraphBuilder> m_captureBuilder;
    /// Its log lines name the input "TvControlSourcePlugin", as they always
    /// have, and it queues a sample of any start time.
    CaptureSampleQueue m_sampleQueue{L"TvControlSourcePlugin", CaptureSampleQueue::NegativeStarts::Keep};
    std::unique_ptr<TVCtlGrabberSink> m_grabberSink;
    std::unique_ptr<CTVCtl> m_tvControl;
    std::wstring m_bufferFileName;
    std::wstring m_mediumType;
    /// mediumType is "tv.channel.analog"; read by the streaming threads.
    std::atomic<bool> m_analog{false};
    std::wstring m_tunerUrl;
    std::wstring m_recordingPath;
    std::atomic<bool> m_scanInProgress{false};
    std::atomic<bool> m_started{false};
    uint32_t m_outputRaw{1};
    std::shared_ptr<CBBLog> m_logger;
};
