/*
 * Plays live TV out of a time-shift buffer: m_tvControl tunes and writes the buffer, while a
 * playback graph built here reads it through m_bufferSource. The grabbers pass samples to
 * sampleCallBack, which queues them in m_sampleQueue for readFrame. The first open creates the
 * control; a later one retunes it and rebuilds the playback graph if that was torn down. Seeks and
 * channel changes stop the playback graph before emptying the queue, and teardown drops that graph
 * before the control. A first open that records builds no playback graph, and several methods
 * branch on m_recordingPath for that reason.
 */
#include "kiv/tvcontrolsource/TvControlSourcePlugin.h"

#include "kiv/tunercapture/DeviceDecodeUtils.h"
#include "kiv/tunercapture/GraphOperations.h"
#include "kiv/tunercapture/ScanEntry.h"
#include "kiv/tvcontrolsource/TvStreamDescription.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/capture/RegistryKey.h"
#include "kiv/streamer/MapGeneric.h"
#include "kiv/streamer/MediumDescription.h"
#include "kiv/foundation/ResultCodes.h"

#include <chrono>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

using namespace kiv::capture;
using namespace kiv::streamer;

// The log lines of this plug-in are what its module's log has always said,
// wording included; whoever follows a TV stream in the log reads them, so
// they stay as they are.

namespace {

// Stands between the parts of a device URL; openDevice takes the first part as the medium type and
// the second as the channel.
constexpr const wchar_t* kSeparator = L"/#/";

unsigned hex(HRESULT hr) { return static_cast<unsigned>(hr); }

std::string narrow(const std::wstring& text) { return kiv::platform::wideToUtf8(text); }

} // namespace

TvControlSourcePlugin::TvControlSourcePlugin()
{
    m_logger = std::make_shared<CBBLog>(L"TvControlSource.log", false, 0x80000);
    setModuleLogger(m_logger);
    DWORD raw = 1;
    // When the value can't be read, m_outputRaw stays as it was.
    if (readRegistryDWORD(L"Software\\Dorvane\\Kiv\\KivTV", L"OutputRaw", raw))
        m_outputRaw = raw;
}

TvControlSourcePlugin::~TvControlSourcePlugin()
{
    logInfo(L"TvControlSourcePlugin::~TvControlSourcePlugin");
    // The device goes first, so that the playback graph is stopped before the last clear of the
    // queue.
    closeDevice();
    m_sampleQueue.clear();
}

std::wstring TvControlSourcePlugin::recordingFilePath(const std::wstring& path)
{
    // Only the last component's extension: a dot in a folder name is no
    // extension, and a name may end in the same text as a folder.
    const std::size_t slash = path.find_last_of(L"/\\");
    // In "/tv.d/show" the last dot is at 3 and the name starts at 6, so the suffix is appended:
    // "/tv.d/show.dvr-ms". In "/tv/show.ts" the dot lies within the name, and the result is
    // "/tv/show.dvr-ms".
    const std::size_t nameStart = slash == std::wstring::npos ? 0 : slash + 1;
    const std::size_t dot = path.rfind(L'.');
    if (dot == std::wstring::npos || dot < nameStart)
        return path + L".dvr-ms";
    return path.substr(0, dot) + L".dvr-ms";
}

std::size_t TvControlSourcePlugin::queuedPackets() { return m_sampleQueue.packets(); }

std::size_t TvControlSourcePlugin::queuedBytes() { return m_sampleQueue.bytes(); }

// ---- open and channel change ----------------------------------------------

bool TvControlSourcePlugin::open(const MediumDescription* medium, Error* error)
{
    auto* description = const_cast<MediumDescription*>(medium);
    // Cleared on each open, because startDevice and getOutputStreamDescription take a non-empty
    // path to mean that nothing is played back.
    m_recordingPath.clear();
    const char* url8 = description ? description->getUrl() : nullptr;
    const std::wstring url = kiv::platform::utf8ToWide(url8 ? url8 : "");
    // Noted before anything is opened: afterwards m_tvControl may be set even though the open
    // failed, and a failed channel change must not release a device that was already there.
    const bool hadDevice = m_tvControl != nullptr;
    HRESULT tune = 0;
    HRESULT hr;
    if (url.find(L"tuner://") != std::wstring::npos) {
        m_tunerUrl = url;
        // The scan opens a candidate through openDevice like any other URL, but with an empty
        // recording path, so a tuner URL leads to playback and never to a recording.
        hr = startScanForDevice(url, [this, &tune](const std::wstring& device) {
            return openDevice(device, std::wstring(), &tune);
        });
    } else {
        MapGeneric* metadata = description ? description->getMetadata() : nullptr;
        const char* recording = metadata ? metadata->getValue("recording") : nullptr;
        if (recording) {
            logInfo(L"we are in recording mode");
            m_recordingPath = recordingFilePath(kiv::platform::utf8ToWide(recording));
        }
        hr = openDevice(url, m_recordingPath, &tune);
        // Only a channel that opened for playback is remembered; recordings and failed opens leave
        // the remembered one alone.
        if (hr == 0 && m_recordingPath.empty())
            rememberTunerChannel(url);
    }
    if (hr == 0)
        return true;
    // A first open that failed leaves nothing behind.
    if (!hadDevice)
        releaseDevice();
    if (error) {
        error->setCode(kOpenFailedCode);
        error->setMessage(kOpenFailedMessage);
    }
    return false;
}

HRESULT TvControlSourcePlugin::openDevice(const std::wstring& url, const std::wstring& recordingPath,
                                          HRESULT* tuneResult)
{
    logInfo(L"TvControlSourcePlugin::openDevice  %ls", url.c_str());
    std::wstring rest = url;
    // Removes the prefix wherever it occurs, not just at the front; 9 is its length.
    for (auto at = rest.find(L"device://"); at != std::wstring::npos; at = rest.find(L"device://"))
        rest.erase(at, 9);
    std::vector<std::wstring> parts;
    splitString(rest, kSeparator, parts);
    if (parts.size() < 2)
        return E_FAIL;
    m_mediumType = parts[0];
    m_analog = m_mediumType == L"tv.channel.analog";
    const std::wstring& channel = parts[1];
    if (m_mediumType == L"tv.webcam") {
        logError(L"Webcams are not supported by TvControlSource");
        return -1;
    }
    if (!m_tvControl) {
        // The nothrow form yields null when memory runs out, which the check below turns into an
        // error code. The control also gets this object, as its format change handler.
        m_tvControl.reset(new (std::nothrow) CTVCtl(m_mediumType, m_tunerUrl, this));
        if (!m_tvControl) {
            logInfo(L"TvControlSourcePlugin::openDevice  can't create TVCtl");
            return E_FAIL;
        }
        // Besides tuning, this fills m_bufferFileName, which createFileGraph needs later to load
        // the buffer.
        const HRESULT hr = m_tvControl->startTimeShift(channel, &m_bufferFileName, tuneResult);
        if (hr < 0) {
            logError(L"TvControlSourcePlugin::openDevice startTimeShift return's for channel %ls is %X",
                     channel.c_str(), hex(hr));
            return hr;
        }
        // Recording ends the call here, without a playback graph. CreateRecording answers 1 when
        // the recorder is busy, and open counts that as a failure because it accepts only 0.
        if (!recordingPath.empty())
            return m_tvControl->CreateRecording(recordingPath);
    } else {
        const HRESULT tuned = m_tvControl->setTVChannel(channel);
        if (tuneResult)
            *tuneResult = tuned;
        // A failed tune is logged and handed out through tuneResult, but the call goes on:
        // runTVControl's result decides whether it ends early.
        if (tuned < 0)
            logWarn(L"setTVChannel for channel %ls failed ret is %X", channel.c_str(), hex(tuned));
        const HRESULT hr = m_tvControl->runTVControl();
        if (hr < 0) {
            logError(L"TvControlSourcePlugin::openDevice startTimeShift return's for channel %ls is %X",
                     channel.c_str(), hex(hr));
            return hr;
        }
    }
    HRESULT hr = 0;
    // After updateMedium the graph is gone and is built anew; a graph still standing is left as it
    // is.
    if (!m_sourceGraph)
        hr = createFileGraph();
    logInfo(L"openDevice ret is %X", hex(hr));
    // Success codes above 0 are folded into 0, since open compares with exactly 0.
    return hr < 0 ? hr : 0;
}

bool TvControlSourcePlugin::updateMedium(const MediumDescription* medium, Error* error)
{
    logWarn(L"TvControlSourcePlugin::updateMedium");
    // m_analog still describes the old medium here, as openDevice sets it later. With an analog
    // medium and raw output the control keeps running through the change; otherwise it is stopped
    // first.
    if (!m_analog || m_outputRaw == 0) {
        if (m_sourceGraph)
            stopGraph(m_sourceGraph.get());
        if (m_tvControl)
            m_tvControl->stopTVControl();
    }
    // The reader gets the stream-change marker before the old graph goes. open then finds
    // m_sourceGraph null and builds a new one for the new channel.
    emptyDataQueue();
    tearDownSourceGraph();
    return open(medium, error);
}

// ---- the playback graph ----------------------------------------------------

HRESULT TvControlSourcePlugin::createFileGraph()
{
    // With a graph in place, the call only jumps to the newest position in the buffer.
    if (m_sourceGraph) {
        seekToLatestAvailable();
        return S_OK;
    }
    logDebug(L"TvControlSourcePlugin::createFileGraph");
    m_sourceGraph.reset(new (std::nothrow) FilterGraph());
    if (!m_sourceGraph) {
        logError(L"TvControlSourcePlugin::createFileGraph CoCreateInstance(CLSID_FilterGraph) failed %X", hex(E_OUTOFMEMORY));
        return E_OUTOFMEMORY;
    }
    // The builder works on the graph through a plain pointer, so it must not outlive
    // m_sourceGraph; tearDownSourceGraph resets them in that order.
    m_captureBuilder.reset(new (std::nothrow) CaptureGraphBuilder(m_sourceGraph.get()));
    if (!m_captureBuilder) {
        logError(L"CoCreateInstance(CLSID_CaptureGraphBuilder2) failed %X", hex(E_OUTOFMEMORY));
        return E_OUTOFMEMORY;
    }
    if (!m_bufferSource) {
        m_bufferSource = std::make_shared<StreamBufferSource>();
        logDebug(L"CoCreateInstance CLSID_StreamBufferSource success %X", 0u);
        // The settings key is handed over before Load. A failure here is only logged, and loading
        // goes on without the key.
        HRESULT hr = setupTVBuffer(m_bufferSource.get());
        if (hr < 0)
            logError(L"TvControlSourcePlugin setupTVBuffer Load %X", hex(hr));
        hr = m_bufferSource->Load(m_bufferFileName);
        if (FAILED(hr)) {
            logError(L"TvControlSourcePlugin pFileSource Load for %ls failed %X", m_bufferFileName.c_str(), hex(hr));
            return hr;
        }
        // Done before the grabbers are added, so that both pins have media types to offer by then,
        // unless the wait runs out.
        waitForBufferedStreams();
    }
    HRESULT hr = m_sourceGraph->addFilter(m_bufferSource, L"SBESource");
    if (FAILED(hr)) {
        logError(L"TvControlSourcePlugin AddSourceFilter failed %X", hex(hr));
        return hr;
    }
    // This object is given as both the audio and the video callback, so both streams arrive in
    // sampleCallBack.
    m_grabberSink.reset(new (std::nothrow) TVCtlGrabberSink(this, this));
    if (!m_grabberSink) {
        logError(L"can't create GrabberSink object");
        return E_FAIL;
    }
    hr = m_grabberSink->addGrabber(m_captureBuilder.get(), m_bufferSource.get(), m_outputRaw != 0);
    if (FAILED(hr)) {
        logError(L"TvControlSourcePlugin::createFileGraph addGrabber failed %X", hex(hr));
        return hr;
    }
    // Playback starts at the live end, not at the oldest programme still held in the buffer.
    seekToLatestAvailable();
    return hr;
}

void TvControlSourcePlugin::waitForBufferedStreams()
{
    // The source offers a stream once the buffer has seen its first samples;
    // a freshly tuned channel takes a moment.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBufferWaitMs);
    auto offered = [this](Pin* pin) { return pin && !m_bufferSource->mediaTypes(*pin).empty(); };
    // Both streams must be offered, and a missing pin counts as not offered. Checked every 20 ms
    // for up to kBufferWaitMs.
    while (!(offered(m_bufferSource->videoPin()) && offered(m_bufferSource->audioPin()))) {
        if (std::chrono::steady_clock::now() > until) {
            // Names video when video or both are missing, audio when only audio is. Running out of
            // time is no error: createFileGraph goes on with what is there.
            logWarn(L"TvControlSourcePlugin the buffer offers no %ls stream yet",
                    offered(m_bufferSource->videoPin()) ? L"audio" : L"video");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

HRESULT TvControlSourcePlugin::setupTVBuffer(StreamBufferSource* source)
{
    // Opened, never created: the sink's side makes the key, and source and
    // sink then share the buffer's settings.
    RegistryKey key;
    if (!RegistryKey::open(kiv::platform::Hive::CurrentUser, kStreamBufferKey, key))
        return HRESULT_ERROR_FILE_NOT_FOUND;
    logDebug(L"QueryInterface IStreamBufferInitialize returned %X", 0u);
    const HRESULT hr = source->SetHKEY(key);
    logDebug(L" pInit->SetHKEY  returned %X", hex(hr));
    return hr;
}

HRESULT TvControlSourcePlugin::seekToLatestAvailable()
{
    // Without a source there is nothing to seek, which counts as success.
    if (!m_bufferSource)
        return S_OK;
    int64_t earliest = 0, latest = 0;
    HRESULT hr = m_bufferSource->GetAvailable(earliest, latest);
    logInfo(L"GetAvailable position hr %X start %lld end %lld", hex(hr), static_cast<long long>(earliest),
            static_cast<long long>(latest));
    // A latest position of 0 means nothing has been buffered yet, so the position is left alone
    // and GetAvailable's result is returned.
    if (SUCCEEDED(hr) && latest > 0) {
        hr = m_bufferSource->SetPositions(latest);
        logInfo(L"SetPositions returned %X position %lld", hex(hr), static_cast<long long>(latest));
    }
    return hr;
}

// Takes the playback side apart and ends a running recording, but keeps the control and its time
// shift. The graph stops before its grabbers and source are dropped, and the builder goes before
// the graph it points to. The null checks let it run on a partly built graph or twice in a row, as
// happens when updateMedium is followed by a failed open or a close.
void TvControlSourcePlugin::tearDownSourceGraph()
{
    logInfo(L"tearing down source graph");
    if (m_sourceGraph)
        stopGraph(m_sourceGraph.get());
    if (m_tvControl)
        m_tvControl->stopRecording();
    m_grabberSink.reset();
    m_bufferSource.reset();
    if (m_sourceGraph)
        DeviceDecodeUtils::removeAllFilters(m_sourceGraph.get());
    m_captureBuilder.reset();
    m_sourceGraph.reset();
}

void TvControlSourcePlugin::releaseDevice()
{
    // The reading side goes before the control, so nothing is still playing the buffer when its
    // time shift stops.
    tearDownSourceGraph();
    if (m_tvControl) {
        m_tvControl->stopRecording();
        m_tvControl->stopTimeShift();
        // With m_tvControl null, the next open takes the path that creates a control and a new
        // buffer.
        m_tvControl.reset();
    }
}

int TvControlSourcePlugin::closeDevice()
{
    // The qualified name runs this class's own stop, also when the destructor is the caller. It
    // ends the reader's wait before the device is released.
    TvControlSourcePlugin::stop();
    releaseDevice();
    logInfo(L"closeDevice returned  %X", 0u);
    return 0;
}

int TvControlSourcePlugin::stopSourceGraph()
{
    if (m_sourceGraph)
        stopGraph(m_sourceGraph.get());
    // The control is stopped but kept, which restartSourceGraph relies on: it fails when there is
    // none.
    if (m_tvControl)
        m_tvControl->stopTVControl();
    emptyDataQueue();
    tearDownSourceGraph();
    return 0;
}

// Runs the control, rebuilds the playback graph and starts it. Returns 1 when started, 0 when the
// start failed and a negative code when an earlier step did.
int TvControlSourcePlugin::restartSourceGraph()
{
    if (!m_tvControl)
        return E_FAIL;
    HRESULT hr = m_tvControl->runTVControl();
    if (hr < 0) {
        logError(L"TvControlSourcePlugin:: runTVControl error is %X", hex(hr));
        return hr;
    }
    hr = createFileGraph();
    if (hr < 0) {
        logError(L"TvControlSourcePlugin:: buildSourceGraph error is %X", hex(hr));
        return hr;
    }
    const bool started = startDevice();
    m_sampleQueue.wake();
    return started ? 1 : 0;
}

// ---- running ---------------------------------------------------------------

bool TvControlSourcePlugin::startDevice()
{
    if (!m_tvControl)
        return false;
    const HRESULT hr = m_tvControl->runTVControl();
    // A recording has no playback graph to run, so the control's result alone decides.
    if (!m_recordingPath.empty())
        return hr >= 0;
    if (hr < 0)
        return false;
    return runFilterGraph(m_sourceGraph.get()) >= 0;
}

bool TvControlSourcePlugin::start()
{
    logInfo(L"TvControlSourcePlugin::start() called");
    // Set before the device starts, because readFrame hands this flag to the queue and a reader
    // may already be waiting for the first packet.
    m_started = true;
    if (startDevice()) {
        logInfo(L"TvControlSourcePlugin::startDevice() returned");
        logInfo(L"TvControlSourcePlugin::start() returned");
        return true;
    }
    logInfo(L"TvControlSourcePlugin::start() returned");
    return false;
}

bool TvControlSourcePlugin::stop()
{
    // Cleared before the wake below, so that a reader woken from an empty queue finds the flag
    // false and gives up instead of waiting again.
    m_started = false;
    logDebug(L"TvControlSourcePlugin::stop() called");
    if (m_sourceGraph)
        stopGraph(m_sourceGraph.get());
    m_sampleQueue.wake();
    logDebug(L"TvControlSourcePlugin::stop() returned");
    return true;
}

bool TvControlSourcePlugin::close()
{
    logInfo(L"TvControlSourcePlugin::close() called");
    closeDevice();
    m_sampleQueue.wake();
    return true;
}

bool TvControlSourcePlugin::pause()
{
    // The outcome goes to the log only; the caller gets true even when pausing failed or there is
    // no graph.
    if (m_sourceGraph)
        logDebug(L"TvControlSourcePlugin::pause pauseGraph returned  %X", hex(pauseGraph(m_sourceGraph.get())));
    return true;
}

bool TvControlSourcePlugin::resume()
{
    if (m_sourceGraph)
        logDebug(L"TvControlSourcePlugin::resume runGraph returned  %X", hex(runFilterGraph(m_sourceGraph.get())));
    return true;
}

PluginErrorCodes TvControlSourcePlugin::getPosition(uint64_t& position)
{
    position = 0;
    // Before a graph exists the position is 0 and counts as valid, not as an error.
    if (!m_sourceGraph)
        return PLUGIN_OK;
    // The playback graph seeks through its buffer source: its position is
    // the source's buffer time.
    int64_t current = 0;
    const HRESULT hr = m_bufferSource ? m_bufferSource->GetCurrentPosition(current)
                                      : getGraphCurrentPosition(m_sourceGraph.get(), current);
    if (FAILED(hr))
        return PLUGIN_NOT_AVAILABLE;
    // From 100-ns units to milliseconds, cutting off the fraction: 400000000 gives 40000, which is
    // 40 s.
    position = static_cast<uint64_t>(static_cast<double>(current) / 10000.0);
    return PLUGIN_OK;
}

PluginErrorCodes TvControlSourcePlugin::setTimePosition(uint64_t time)
{
    if (!m_sourceGraph)
        return PLUGIN_NOT_AVAILABLE;
    logInfo(L"setPosition with position %lld", static_cast<long long>(time));
    // Stops the graph and drops the packets from the old place, so the reader gets none of them
    // after the seek. Unlike emptyDataQueue it queues no stream-change marker, as the streams stay
    // the same.
    flushDataQueue();
    // Milliseconds to 100-ns units: 40000 becomes 400000000.
    const int64_t position = static_cast<int64_t>(time) * 10000;
    // The buffer's samples carry the buffer's own times, the place asked
    // included, so the grabbers add nothing to them: with the position added
    // a seek to 40 s gave pictures stamped 80 s.
    if (m_grabberSink)
        m_grabberSink->resetGrabbers(m_bufferSource ? 0 : position);
    HRESULT hr = S_OK;
    if (m_bufferSource) {
        hr = m_bufferSource->SetPositions(position);
        logInfo(L"SetPositions returned %X position %lld", hex(hr), static_cast<long long>(position));
    }
    // flushDataQueue stopped the graph, so it runs again even when SetPositions failed; that
    // failure still reaches the caller. A seek while paused therefore also resumes playback.
    runFilterGraph(m_sourceGraph.get());
    return FAILED(hr) ? PLUGIN_NOT_AVAILABLE : PLUGIN_OK;
}

bool TvControlSourcePlugin::isSeekable() { return m_bufferSource && m_bufferSource->canSeekAbsolute(); }

void TvControlSourcePlugin::getMediumDescription(MediumDescription* description)
{
    if (!description)
        return;
    // Reports the path actually recorded to, with the .dvr-ms extension, which may differ from the
    // one asked for.
    if (!m_recordingPath.empty())
        description->setMetadata("recording", narrow(m_recordingPath).c_str());
    description->setLive(true);
    description->setSeekable(true);
}

void TvControlSourcePlugin::getOutputStreamDescription(OutputStreamDescription* description)
{
    logDebug(L"TvControlSourcePlugin::getOutputStreamDescription() called");
    // The description is left untouched while recording or before the grabbers exist, as there are
    // no media types to read then.
    if (!m_recordingPath.empty() || !m_grabberSink)
        return;
    MediaType video, audio;
    m_grabberSink->getAudioMediaType(audio);
    m_grabberSink->getVideoMediaType(video);
    describeTvStreams(video, audio, description);
    logDebug(L"TvControlSourcePlugin::getOutputStreamDescription() returned");
}

// ---- packets ---------------------------------------------------------------

void TvControlSourcePlugin::sampleCallBack(std::vector<uint8_t> data, int64_t length, int64_t* start, int64_t* end,
                                           bool, bool syncPoint, int32_t streamId)
{
    // A scan retunes a digital tuner from multiplex to multiplex.
    if (m_scanInProgress && !m_analog)
        return;
    // Audio and video share this one queue; streamId tells them apart.
    m_sampleQueue.add(data, length, start, end, syncPoint, streamId, m_outputRaw != 0);
}

bool TvControlSourcePlugin::readFrame(PACKETTYPE& type, unsigned char*& data, unsigned int& size, uint64_t& time,
                                      uint64_t& duration, void*& context, bool& flag)
{
    // The restart's signal finds the queue empty: the queue waits on until a
    // packet comes or the reader is stopped.
    return m_sampleQueue.read(m_started, type, data, size, time, duration, context, flag);
}

// The packet is released through the context that readFrame handed out; the data pointer isn't
// needed.
void TvControlSourcePlugin::freeFrame(unsigned char*, void* context) { CaptureSampleQueue::release(context); }

// Stops the graph, waits until it reports state 0 and then clears the queue. A sample delivered
// after the clear would otherwise turn up among the new ones. The wait is at most 1000 polls of 10
// ms, about 10 s, after which the queue is cleared anyway. Without a graph it clears at once.
int TvControlSourcePlugin::flushDataQueue()
{
    if (m_sourceGraph) {
        stopGraph(m_sourceGraph.get());
        logDebug(L"TvControlSourcePlugin::emptyDataQueue");
        // The grabbers' threads end before the queue is emptied.
        for (int polls = 0; polls < 1000; ++polls) {
            int32_t state = 0;
            getGraphState(m_sourceGraph.get(), state);
            if (state == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    const std::size_t dropped = m_sampleQueue.clear();
    logDebug(L"TvControlSourcePlugin::emptyDataQueue queue size %d", static_cast<int>(dropped));
    return 0;
}

int TvControlSourcePlugin::emptyDataQueue()
{
    // The flush comes first, so that the marker added next isn't thrown away with the old packets.
    flushDataQueue();
    // Signalled, so that a reader waiting on the empty queue sees the change.
    if (!m_sampleQueue.markStreamChanged()) {
        logWarn(L"TvControlSourcePlugin::emptyDataQueue can't create SamplePacket()");
        return -1;
    }
    // The marker itself is in the queue by now, so an emptied queue need not show 0 here.
    logDebug(L"TvControlSourcePlugin::emptyDataQueue queue size at exit %d",
             static_cast<int>(m_sampleQueue.packets()));
    return 0;
}
