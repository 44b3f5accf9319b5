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

namespace {

constexpr const wchar_t* kSeparator = L"/#/";

unsigned hex(HRESULT hr) { return static_cast<unsigned>(hr); }

/// One budget of lines for every queue-overflow message of the process.
std::atomic<int> g_overflowLines{0};
bool overflowLineLeft() { return g_overflowLines.fetch_add(1) < 100; }

std::string narrow(const std::wstring& text) { return kiv::platform::wideToUtf8(text); }

} // namespace

TvControlSourcePlugin::TvControlSourcePlugin()
{
    m_logger = std::make_shared<CBBLog>(L"TvControlSource.log", false, 0x80000);
    setModuleLogger(m_logger);
    DWORD raw = 1;
    if (readRegistryDWORD(L"Software\\Dorvane\\Kiv\\KivTV", L"OutputRaw", raw))
        m_outputRaw = raw;
}

TvControlSourcePlugin::~TvControlSourcePlugin()
{
    logInfo(L"TvControlSourcePlugin::~TvControlSourcePlugin");
    closeDevice();
    std::lock_guard<PMutex> hold(m_sampleQueue);
    clearQueueLocked();
}

std::wstring TvControlSourcePlugin::recordingFilePath(const std::wstring& path)
{
    // Only the last component's extension: a dot in a folder name is no
    // extension, and a name may end in the same text as a folder.
    const std::size_t slash = path.find_last_of(L"/\\");
    const std::size_t nameStart = slash == std::wstring::npos ? 0 : slash + 1;
    const std::size_t dot = path.rfind(L'.');
    if (dot == std::wstring::npos || dot < nameStart)
        return path + L".dvr-ms";
    return path.substr(0, dot) + L".dvr-ms";
}

std::size_t TvControlSourcePlugin::queuedPackets()
{
    std::lock_guard<PMutex> hold(m_sampleQueue);
    return m_sampleQueue.size();
}

std::size_t TvControlSourcePlugin::queuedBytes()
{
    std::lock_guard<PMutex> hold(m_sampleQueue);
    return m_queuedBytes;
}

// ---- open and channel change ----------------------------------------------

bool TvControlSourcePlugin::open(const MediumDescription* medium, Error* error)
{
    auto* description = const_cast<MediumDescription*>(medium);
    m_recordingPath.clear();
    const char* url8 = description ? description->getUrl() : nullptr;
    const std::wstring url = kiv::platform::utf8ToWide(url8 ? url8 : "");
    const bool hadDevice = m_tvControl != nullptr;
    HRESULT tune = 0;
    HRESULT hr;
    if (url.find(L"tuner://") != std::wstring::npos) {
        m_tunerUrl = url;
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
        m_tvControl.reset(new (std::nothrow) CTVCtl(m_mediumType, m_tunerUrl, this));
        if (!m_tvControl) {
            logInfo(L"TvControlSourcePlugin::openDevice  can't create TVCtl");
            return E_FAIL;
        }
        const HRESULT hr = m_tvControl->startTimeShift(channel, &m_bufferFileName, tuneResult);
        if (hr < 0) {
            logError(L"TvControlSourcePlugin::openDevice startTimeShift return's for channel %ls is %X",
                     channel.c_str(), hex(hr));
            return hr;
        }
        if (!recordingPath.empty())
            return m_tvControl->CreateRecording(recordingPath);
    } else {
        const HRESULT tuned = m_tvControl->setTVChannel(channel);
        if (tuneResult)
            *tuneResult = tuned;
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
    if (!m_sourceGraph)
        hr = createFileGraph();
    logInfo(L"openDevice ret is %X", hex(hr));
    return hr < 0 ? hr : 0;
}

bool TvControlSourcePlugin::updateMedium(const MediumDescription* medium, Error* error)
{
    logWarn(L"TvControlSourcePlugin::updateMedium");
    if (!m_analog || m_outputRaw == 0) {
        if (m_sourceGraph)
            stopGraph(m_sourceGraph.get());
        if (m_tvControl)
            m_tvControl->stopTVControl();
    }
    emptyDataQueue();
    tearDownSourceGraph();
    return open(medium, error);
}

// ---- the playback graph ----------------------------------------------------

HRESULT TvControlSourcePlugin::createFileGraph()
{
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
    m_captureBuilder.reset(new (std::nothrow) CaptureGraphBuilder(m_sourceGraph.get()));
    if (!m_captureBuilder) {
        logError(L"CoCreateInstance(CLSID_CaptureGraphBuilder2) failed %X", hex(E_OUTOFMEMORY));
        return E_OUTOFMEMORY;
    }
    if (!m_bufferSource) {
        m_bufferSource = std::make_shared<StreamBufferSource>();
        logDebug(L"CoCreateInstance CLSID_StreamBufferSource success %X", 0u);
        HRESULT hr = setupTVBuffer(m_bufferSource.get());
        if (hr < 0)
            logError(L"TvControlSourcePlugin setupTVBuffer Load %X", hex(hr));
        hr = m_bufferSource->Load(m_bufferFileName);
        if (FAILED(hr)) {
            logError(L"TvControlSourcePlugin pFileSource Load for %ls failed %X", m_bufferFileName.c_str(), hex(hr));
            return hr;
        }
        waitForBufferedStreams();
    }
    HRESULT hr = m_sourceGraph->addFilter(m_bufferSource, L"SBESource");
    if (FAILED(hr)) {
        logError(L"TvControlSourcePlugin AddSourceFilter failed %X", hex(hr));
        return hr;
    }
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
    seekToLatestAvailable();
    return hr;
}

void TvControlSourcePlugin::waitForBufferedStreams()
{
    // The source offers a stream once the buffer has seen its first samples;
    // a freshly tuned channel takes a moment.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBufferWaitMs);
    auto offered = [this](Pin* pin) { return pin && !m_bufferSource->mediaTypes(*pin).empty(); };
    while (!(offered(m_bufferSource->videoPin()) && offered(m_bufferSource->audioPin()))) {
        if (std::chrono::steady_clock::now() > until) {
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
    if (!m_bufferSource)
        return S_OK;
    int64_t earliest = 0, latest = 0;
    HRESULT hr = m_bufferSource->GetAvailable(earliest, latest);
    logInfo(L"GetAvailable position hr %X start %lld end %lld", hex(hr), static_cast<long long>(earliest),
            static_cast<long long>(latest));
    if (SUCCEEDED(hr) && latest > 0) {
        hr = m_bufferSource->SetPositions(latest);
        logInfo(L"SetPositions returned %X position %lld", hex(hr), static_cast<long long>(latest));
    }
    return hr;
}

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
    tearDownSourceGraph();
    if (m_tvControl) {
        m_tvControl->stopRecording();
        m_tvControl->stopTimeShift();
        m_tvControl.reset();
    }
}

int TvControlSourcePlugin::closeDevice()
{
    TvControlSourcePlugin::stop();
    releaseDevice();
    logInfo(L"closeDevice returned  %X", 0u);
    return 0;
}

int TvControlSourcePlugin::stopSourceGraph()
{
    if (m_sourceGraph)
        stopGraph(m_sourceGraph.get());
    if (m_tvControl)
        m_tvControl->stopTVControl();
    emptyDataQueue();
    tearDownSourceGraph();
    return 0;
}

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
    std::lock_guard<PMutex> hold(m_sampleQueue);
    m_sampleQueue.broadcast();
    return started ? 1 : 0;
}

// ---- running ---------------------------------------------------------------

bool TvControlSourcePlugin::startDevice()
{
    if (!m_tvControl)
        return false;
    const HRESULT hr = m_tvControl->runTVControl();
    if (!m_recordingPath.empty())
        return hr >= 0;
    if (hr < 0)
        return false;
    return runFilterGraph(m_sourceGraph.get()) >= 0;
}

bool TvControlSourcePlugin::start()
{
    logInfo(L"TvControlSourcePlugin::start() called");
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
    m_started = false;
    logDebug(L"TvControlSourcePlugin::stop() called");
    if (m_sourceGraph)
        stopGraph(m_sourceGraph.get());
    {
        std::lock_guard<PMutex> hold(m_sampleQueue);
        m_sampleQueue.broadcast();
    }
    logDebug(L"TvControlSourcePlugin::stop() returned");
    return true;
}

bool TvControlSourcePlugin::close()
{
    logInfo(L"TvControlSourcePlugin::close() called");
    closeDevice();
    std::lock_guard<PMutex> hold(m_sampleQueue);
    m_sampleQueue.broadcast();
    return true;
}

bool TvControlSourcePlugin::pause()
{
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
    if (!m_sourceGraph)
        return PLUGIN_OK;
    // The playback graph seeks through its buffer source: its position is
    // the source's buffer time.
    int64_t current = 0;
    const HRESULT hr = m_bufferSource ? m_bufferSource->GetCurrentPosition(current)
                                      : getGraphCurrentPosition(m_sourceGraph.get(), current);
    if (FAILED(hr))
        return PLUGIN_NOT_AVAILABLE;
    position = static_cast<uint64_t>(static_cast<double>(current) / 10000.0);
    return PLUGIN_OK;
}

PluginErrorCodes TvControlSourcePlugin::setTimePosition(uint64_t time)
{
    if (!m_sourceGraph)
        return PLUGIN_NOT_AVAILABLE;
    logInfo(L"setPosition with position %lld", static_cast<long long>(time));
    flushDataQueue();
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
    runFilterGraph(m_sourceGraph.get());
    return FAILED(hr) ? PLUGIN_NOT_AVAILABLE : PLUGIN_OK;
}

bool TvControlSourcePlugin::isSeekable() { return m_bufferSource && m_bufferSource->canSeekAbsolute(); }

void TvControlSourcePlugin::getMediumDescription(MediumDescription* description)
{
    if (!description)
        return;
    if (!m_recordingPath.empty())
        description->setMetadata("recording", narrow(m_recordingPath).c_str());
    description->setLive(true);
    description->setSeekable(true);
}

void TvControlSourcePlugin::getOutputStreamDescription(OutputStreamDescription* description)
{
    logDebug(L"TvControlSourcePlugin::getOutputStreamDescription() called");
    if (!m_recordingPath.empty() || !m_grabberSink)
        return;
    MediaType video, audio;
    m_grabberSink->getAudioMediaType(audio);
    m_grabberSink->getVideoMediaType(video);
    describeTvStreams(video, audio, description);
    logDebug(L"TvControlSourcePlugin::getOutputStreamDescription() returned");
}

// ---- packets ---------------------------------------------------------------

void TvControlSourcePlugin::enqueueLocked(SimpleSamplePacket* packet)
{
    const bool wasEmpty = m_sampleQueue.empty();
    m_sampleQueue.push_back(packet);
    m_queuedBytes += packet->getSize();
    if (wasEmpty)
        m_sampleQueue.broadcast();
}

void TvControlSourcePlugin::dropOldestLocked()
{
    bool first = true;
    while (!m_sampleQueue.empty() && (first || !m_sampleQueue.front()->getFlag())) {
        SimpleSamplePacket* packet = m_sampleQueue.front();
        m_sampleQueue.pop_front();
        m_queuedBytes -= packet->getSize();
        packet->release();
        first = false;
    }
}

void TvControlSourcePlugin::clearQueueLocked()
{
    for (SimpleSamplePacket* packet : m_sampleQueue)
        if (packet)
            packet->release();
    m_sampleQueue.clear();
    m_queuedBytes = 0;
}

void TvControlSourcePlugin::sampleCallBack(std::vector<uint8_t> data, int64_t length, int64_t* start, int64_t* end,
                                           bool, bool syncPoint, int32_t streamId)
{
    // A scan retunes a digital tuner from multiplex to multiplex.
    if (m_scanInProgress && !m_analog)
        return;
    std::lock_guard<PMutex> hold(m_sampleQueue);
    if (m_sampleQueue.size() > kRawQueueLimit) {
        if (m_outputRaw != 0) {
            if (overflowLineLeft())
                logInfo(L"packet list full dropping packets");
            return;
        }
        if (overflowLineLeft())
            logInfo(L"big packet list size %d", static_cast<int>(m_sampleQueue.size()));
    }
    const int64_t startTime = start ? *start : 0;
    const int64_t endTime = end ? *end : startTime;
    if (streamId != AUDIO && streamId != VIDEO) {
        logDebug(L"unexpected sample type ");
        return;
    }
    const std::size_t size = std::min<std::size_t>(data.size(), length > 0 ? static_cast<std::size_t>(length) : 0);
    if (size == 0)
        return;
    if (m_outputRaw == 0) {
        // A reader slower than live must not take all memory: the oldest
        // packets go, up to a sync point so that it resumes on a whole picture.
        bool logged = false;
        while (!m_sampleQueue.empty() && m_queuedBytes + size > kCompressedQueueBytes) {
            if (!logged && overflowLineLeft())
                logInfo(L"packet list over %u bytes dropping oldest packets",
                        static_cast<unsigned>(kCompressedQueueBytes));
            logged = true;
            dropOldestLocked();
        }
    }
    unsigned char* bytes = new (std::nothrow) unsigned char[size];
    SimpleSamplePacket* packet = bytes ? new (std::nothrow) SimpleSamplePacket() : nullptr;
    if (!packet) {
        logWarn(L"TvControlSourcePlugin::sampleCallBack can't create SamplePacket()");
        delete[] bytes;
        return;
    }
    std::memcpy(bytes, data.data(), size);
    packet->set(static_cast<PACKETTYPE>(streamId), bytes, static_cast<uint32_t>(size),
                static_cast<uint64_t>(startTime / 10), static_cast<uint64_t>((endTime - startTime) / 10), syncPoint);
    enqueueLocked(packet);
}

bool TvControlSourcePlugin::readFrame(PACKETTYPE& type, unsigned char*& data, unsigned int& size, uint64_t& time,
                                      uint64_t& duration, void*& context, bool& flag)
{
    std::lock_guard<PMutex> hold(m_sampleQueue);
    // Spurious wake-ups and the restart's signal find the queue empty: wait
    // on until a packet comes or the reader is stopped.
    while (m_sampleQueue.empty() && m_started)
        m_sampleQueue.waitCondition();
    if (!m_started) {
        logDebug(L"read frame waked up");
        type = static_cast<PACKETTYPE>(-1);
        data = nullptr;
        size = 0;
        time = duration = 0;
        context = nullptr;
        flag = false;
        return true;
    }
    SimpleSamplePacket* packet = m_sampleQueue.front();
    m_sampleQueue.pop_front();
    m_queuedBytes -= packet->getSize();
    type = packet->getType();
    data = packet->getData();
    size = packet->getSize();
    time = packet->getTime();
    duration = packet->getDuration();
    flag = packet->getFlag();
    context = packet;
    return true;
}

void TvControlSourcePlugin::freeFrame(unsigned char*, void* context)
{
    if (context)
        static_cast<SimpleSamplePacket*>(context)->release();
}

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
    std::lock_guard<PMutex> hold(m_sampleQueue);
    logDebug(L"TvControlSourcePlugin::emptyDataQueue queue size %d", static_cast<int>(m_sampleQueue.size()));
    clearQueueLocked();
    return 0;
}

int TvControlSourcePlugin::emptyDataQueue()
{
    flushDataQueue();
    SimpleSamplePacket* changed = new (std::nothrow) SimpleSamplePacket();
    if (!changed) {
        logWarn(L"TvControlSourcePlugin::emptyDataQueue can't create SamplePacket()");
        return -1;
    }
    changed->set(STREAM_CHANGED, nullptr, 0, 0, 0, false);
    std::lock_guard<PMutex> hold(m_sampleQueue);
    // Signalled, so that a reader waiting on the empty queue sees the change.
    enqueueLocked(changed);
    logDebug(L"TvControlSourcePlugin::emptyDataQueue queue size at exit %d", static_cast<int>(m_sampleQueue.size()));
    return 0;
}
