/*
 * Ends a capture graph in a video and an audio sample grabber, each followed by a null renderer,
 * and passes the samples to two callbacks. The addGrabber overloads and addBDAGrabber wire the
 * source differently, but all add the filters with callbacks off, connect them, run the graph
 * briefly if needed and turn the callbacks on last. That brief run, startNStop, waits for a video
 * sample and then replaces grabbers and renderers with new ones, so pointers to the old ones must
 * not be kept across it. The last known media types are kept in members, and the callbacks must
 * stay valid while they are set.
 */
#include "kiv/tunercapture/GrabberSink.h"
#include "kiv/tunercapture/DeviceDecodeUtils.h"
#include "kiv/tunercapture/GraphOperations.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/capture/CaptureResults.h"
#include "kiv/platform/capture/FilterClasses.h"
#include "kiv/platform/capture/NullRenderer.h"

#include <cerrno>
#include <chrono>
#include <thread>

using namespace kiv::capture;

GrabberSink::GrabberSink(SampleGrabberCallBack* audioCallback, SampleGrabberCallBack* videoCallback)
    : m_audioCallback(audioCallback), m_videoCallback(videoCallback)
{
}

GrabberSink::~GrabberSink()
{
    // No sample may reach a callback once the sink is gone.
    clearCallbacks();
}

void GrabberSink::clearCallbacks()
{
    // The grabbers exist only between addGrabberFilters and removeGrabbers, so this may be called
    // with none in place.
    if (m_audioGrabber)
        m_audioGrabber->SetCallback(nullptr, 0, nullptr);
    if (m_videoGrabber)
        m_videoGrabber->SetCallback(nullptr, 1, nullptr);
}

HRESULT GrabberSink::setCallbacks()
{
    if (m_audioGrabber)
        m_audioGrabber->SetCallback(m_audioCallback, 0, nullptr);
    // The result speaks for video alone: a missing audio grabber is passed over, a missing video
    // grabber gives E_FAIL.
    const HRESULT hr = m_videoGrabber ? m_videoGrabber->SetCallback(m_videoCallback, 1, nullptr) : E_FAIL;
    // Done here because setCallbacks is the last step of wiring, when the connections that decide
    // the types have been made.
    refreshMediaTypes();
    return hr;
}

void GrabberSink::refreshMediaTypes()
{
    // The getters update these members themselves; passing the member as out only makes them do
    // so.
    getAudioMediaType(m_audioType);
    getVideoMediaType(m_videoType);
}

void GrabberSink::getAudioMediaType(MediaType& out)
{
    if (m_audioGrabber) {
        MediaType connected;
        // If the grabber has no connected type, the last known one is kept and returned, so a
        // caller can still get the format after the grabbers are removed.
        if (SUCCEEDED(m_audioGrabber->GetConnectedMediaType(connected)))
            m_audioType = connected;
    }
    out = m_audioType;
}

void GrabberSink::getVideoMediaType(MediaType& out)
{
    if (m_videoGrabber) {
        MediaType connected;
        // Same rule as for audio: a failed query leaves the last known type in place.
        if (SUCCEEDED(m_videoGrabber->GetConnectedMediaType(connected)))
            m_videoType = connected;
    }
    out = m_videoType;
}

void GrabberSink::resetGrabbers(int64_t startTime)
{
    if (m_audioGrabber)
        m_audioGrabber->FlushBuffers(startTime);
    if (m_videoGrabber)
        m_videoGrabber->FlushBuffers(startTime);
}

// Needs the grabber from addGrabberFilters, as it is used without a test. Two types are accepted,
// YUY2 in slot 0 and RGB24 in slot 1; only the subtype changes between the calls.
void GrabberSink::setRawVideoMediaType()
{
    logInfo(L"GrabberSink::setRawVideoMediaType ");
    MediaType type;
    type.majorType = guids::kMediaVideo;
    type.subtype = guids::kSubYuy2;
    m_videoGrabber->SetAcceptedMediaType(0, &type);
    type.subtype = guids::kSubRgb24;
    m_videoGrabber->SetAcceptedMediaType(1, &type);
}

// Accepts PCM alone, in slot 0, and like the video case needs the grabber to exist.
void GrabberSink::setRawAudioMediaType()
{
    logInfo(L"GrabberSink::setRawAudioMediaType ");
    MediaType type;
    type.majorType = guids::kMediaAudio;
    type.subtype = guids::kSubPcm;
    m_audioGrabber->SetAcceptedMediaType(0, &type);
}

// Makes new grabbers on each call. Earlier ones must be taken out with removeGrabbers first, or
// they would stay in the graph with no member leading to them.
HRESULT GrabberSink::addGrabberFilters(FilterGraph* graph)
{
    m_videoGrabber = std::make_shared<CSampleGrabber>();
    m_audioGrabber = std::make_shared<CSampleGrabber>();
    HRESULT hr = graph->addFilter(m_videoGrabber, L"video grabber");
    if (FAILED(hr)) {
        logError(L"AddFilter video grabber failed %X", hr);
        return hr;
    }
    hr = graph->addFilter(m_audioGrabber, L"audio grabber");
    if (FAILED(hr))
        logError(L"AddFilter audio grabber failed %X", hr);
    return hr;
}

// The null renderers give each grabber's output an end and discard what arrives, so the samples
// are of use only through the callbacks.
HRESULT GrabberSink::addRendererFilters(FilterGraph* graph)
{
    m_nullVideoRenderer = std::make_shared<NullRenderer>();
    HRESULT hr = graph->addFilter(m_nullVideoRenderer, L"null video renderer");
    if (FAILED(hr)) {
        logError(L"AddFilter null video renderer failed %X", hr);
        return hr;
    }
    m_nullAudioRenderer = std::make_shared<NullRenderer>();
    hr = graph->addFilter(m_nullAudioRenderer, L"null audio renderer");
    if (FAILED(hr))
        logError(L"AddFilter audio grabber failed %X", hr);
    return hr;
}

HRESULT GrabberSink::addFilters(FilterGraph* graph, bool raw)
{
    HRESULT hr = addGrabberFilters(graph);
    if (FAILED(hr)) {
        logError(L"GrabberSink::addGrabber addGrabberFilters failed %X", hr);
        return hr;
    }
    // The accepted types are set before anything is connected, because they decide which
    // connections a grabber takes. Raw mode allows only the uncompressed types above; otherwise
    // just the major type is fixed, so compressed streams pass too.
    if (raw) {
        setRawVideoMediaType();
        setRawAudioMediaType();
    } else {
        MediaType type;
        type.majorType = guids::kMediaVideo;
        m_videoGrabber->SetAcceptedMediaType(0, &type);
        type.majorType = guids::kMediaAudio;
        m_audioGrabber->SetAcceptedMediaType(0, &type);
    }
    hr = addRendererFilters(graph);
    if (FAILED(hr)) {
        logError(L"GrabberSink::addGrabber addRendererFilters failed %X", hr);
        return hr;
    }
    // Both new grabbers start without a callback; setCallbacks turns them on once the wiring is
    // done.
    m_audioGrabber->SetCallback(nullptr, 0, nullptr);
    return m_videoGrabber->SetCallback(nullptr, 1, nullptr);
}

HRESULT GrabberSink::renderGrabbers(CaptureGraphBuilder* builder, BaseFilter* videoSource, BaseFilter* audioSource,
                                    const std::wstring& audioPin, const std::wstring& videoPin)
{
    FilterGraph* graph = builder ? builder->filterGraph() : nullptr;
    if (!graph) {
        logError(L"GrabberSink::addGrabber GetFiltergraph failed %X", E_UNEXPECTED);
        return E_UNEXPECTED;
    }
    HRESULT first = S_OK;
    // Keeps the first failure while the remaining steps still run, so one broken stream does not
    // keep the other from being wired. If only audio fails, video is connected and the audio error
    // is returned.
    auto note = [&first](HRESULT hr) {
        if (FAILED(hr) && SUCCEEDED(first))
            first = hr;
    };
    // A named pin is connected step by step, to the grabber and from there to the renderer.
    // Without a name the builder picks a video pin and wires the whole chain. The pin text "0" is
    // read as an index and means the first pin of the needed direction.
    if (!videoPin.empty()) {
        HRESULT hr = DeviceDecodeUtils::connectFilters(graph, videoSource, videoPin, m_videoGrabber.get(), L"0");
        if (FAILED(hr))
            logWarn(L"can't connect video pins between interface and grabber %X", hr);
        note(hr);
        hr = DeviceDecodeUtils::connectFilters(graph, m_videoGrabber.get(), L"0", m_nullVideoRenderer.get(), L"0");
        if (FAILED(hr))
            logWarn(L"can't connect video pins between rederer and grabber %X", hr);
        note(hr);
    } else {
        const HRESULT hr = builder->renderStream(&guids::kMediaVideo, videoSource, m_videoGrabber.get(),
                                                 m_nullVideoRenderer.get());
        if (FAILED(hr))
            logWarn(L"can't connect video pins between interface and Renderer %X", hr);
        note(hr);
    }
    // Without a separate audio source, sound is taken from the video source.
    BaseFilter* audioFrom = audioSource ? audioSource : videoSource;
    if (!audioPin.empty()) {
        HRESULT hr = DeviceDecodeUtils::connectFilters(graph, audioFrom, audioPin, m_audioGrabber.get(), L"0");
        if (FAILED(hr))
            logWarn(L"can't connect audio pins between interface and grabber %X", hr);
        note(hr);
        hr = DeviceDecodeUtils::connectFilters(graph, m_audioGrabber.get(), L"0", m_nullAudioRenderer.get(), L"0");
        if (FAILED(hr))
            logWarn(L"can't connect audio pins between grabber and rederer %X", hr);
        note(hr);
    } else {
        const HRESULT hr = builder->renderStream(&guids::kMediaAudio, audioFrom, m_audioGrabber.get(),
                                                 m_nullAudioRenderer.get());
        if (FAILED(hr))
            logWarn(L"can't connect audio pins between interface and grabber %X", hr);
        note(hr);
    }
    return first;
}

// With a null graph the filters are only released, not removed. The members end up null in either
// case, which makes room for the next addFilters.
void GrabberSink::removeGrabbers(FilterGraph* graph)
{
    for (FilterRef* filter : {&m_nullVideoRenderer, &m_nullAudioRenderer}) {
        if (*filter && graph)
            graph->removeFilter(*filter);
        filter->reset();
    }
    if (m_videoGrabber && graph)
        graph->removeFilter(m_videoGrabber.get());
    if (m_audioGrabber && graph)
        graph->removeFilter(m_audioGrabber.get());
    m_videoGrabber.reset();
    m_audioGrabber.reset();
}

// On failure the filters added so far stay in the graph; removeGrabbers takes them out. With
// runUntilFirstSample the graph is also started and stopped once before this returns.
HRESULT GrabberSink::addGrabber(CaptureGraphBuilder* builder, BaseFilter* videoSource, BaseFilter* audioSource,
                                const std::wstring& audioPin, const std::wstring& videoPin, bool raw,
                                bool runUntilFirstSample)
{
    FilterGraph* graph = builder ? builder->filterGraph() : nullptr;
    if (!graph) {
        logError(L"GrabberSink::addGrabber GetFiltergraph failed %X", E_UNEXPECTED);
        return E_UNEXPECTED;
    }
    HRESULT hr = addFilters(graph, raw);
    if (FAILED(hr)) {
        logError(L"GrabberSink::addGrabber addFilters failed %X", hr);
        return hr;
    }
    // No sample may reach the callbacks while the graph is still being wired.
    clearCallbacks();
    hr = renderGrabbers(builder, videoSource, audioSource, audioPin, videoPin);
    if (FAILED(hr)) {
        logError(L"GrabberSink::addGrabber renderGrabbers failed %X", hr);
        return hr;
    }
    if (runUntilFirstSample) {
        hr = startNStop(builder, raw);
        if (FAILED(hr)) {
            logError(L"GrabberSink::addGrabber startNStop failed %X", hr);
            return hr;
        }
    }
    // After startNStop this only repeats what was done there; without the trial run it is the step
    // that turns the callbacks on.
    return setCallbacks();
}

// Wires the outputs of a demultiplexer and, unlike the addGrabber overloads, always makes the
// trial run.
HRESULT GrabberSink::addBDAGrabber(CaptureGraphBuilder* builder, BaseFilter* demux, bool raw)
{
    FilterGraph* graph = builder ? builder->filterGraph() : nullptr;
    if (!graph) {
        logError(L"GrabberSink::addGrabber GetFiltergraph failed %X", E_UNEXPECTED);
        return E_UNEXPECTED;
    }
    HRESULT hr = addFilters(graph, raw);
    if (FAILED(hr)) {
        logError(L"GrabberSink::addBDAGrabber addFilters failed %X", hr);
        return hr;
    }
    Pin* audioPin = nullptr;
    Pin* videoPin = nullptr;
    Pin* pin = nullptr;
    // getPin fails past the last output, which ends the loop. If several outputs offer the same
    // major type, the last one is kept.
    for (int i = 0; SUCCEEDED(DeviceDecodeUtils::getPin(demux, 1, i, &pin)) && pin; ++i) {
        if (DeviceDecodeUtils::pinHasMajorType(pin, guids::kMediaAudio))
            audioPin = pin;
        else if (DeviceDecodeUtils::pinHasMajorType(pin, guids::kMediaVideo))
            videoPin = pin;
    }
    // Both streams are required here, so a multiplex with sound alone is refused before anything
    // is connected.
    if (!audioPin || !videoPin) {
        logInfo(L"Interface audio or video pin missing");
        return E_FAIL;
    }
    // First the builder wires the whole chain from the demultiplexer. If that fails, the video pin
    // found above is rendered to the grabber alone, and grabber and renderer are joined by hand.
    hr = builder->renderStream(&guids::kMediaVideo, demux, m_videoGrabber.get(), m_nullVideoRenderer.get());
    if (FAILED(hr)) {
        logInfo(L"RenderStream video from demux to null rederer failed trying manually %X", hr);
        hr = builder->renderStream(&guids::kMediaVideo, videoPin, m_videoGrabber.get(), nullptr);
        if (FAILED(hr)) {
            logWarn(L"can't RenderStream video pin from interface to grabber %X", hr);
            return hr;
        }
        hr = DeviceDecodeUtils::connectFilters(graph, m_videoGrabber.get(), L"0", m_nullVideoRenderer.get(), L"0");
        if (FAILED(hr)) {
            logWarn(L"can't connect pin between rederer and grabber %X", hr);
            return hr;
        }
    }
    // Audio follows the same two steps as video; only a failure of the second attempt ends the
    // call.
    hr = builder->renderStream(&guids::kMediaAudio, demux, m_audioGrabber.get(), m_nullAudioRenderer.get());
    if (FAILED(hr)) {
        logError(L"RenderStream audio grabber failed %X", hr);
        hr = builder->renderStream(&guids::kMediaAudio, audioPin, m_audioGrabber.get(), nullptr);
        if (FAILED(hr)) {
            logWarn(L"can't RenderStream audio pin from interface to grabber %X", hr);
            return hr;
        }
        hr = DeviceDecodeUtils::connectFilters(graph, m_audioGrabber.get(), L"0", m_nullAudioRenderer.get(), L"0");
        if (FAILED(hr)) {
            logWarn(L"can't connect pin between rederer and grabber %X", hr);
            return hr;
        }
    }
    // No output of the demultiplexer is left dangling.
    for (int i = 0; SUCCEEDED(DeviceDecodeUtils::getPin(demux, 1, i, &pin)) && pin; ++i) {
        MediaType unused;
        // Only unconnected outputs are rendered. The result is ignored, so an output that cannot
        // be rendered does not stop the setup.
        if (pin->connectionMediaType(unused) == kNotConnected)
            graph->render(pin);
    }
    hr = startNStop(builder, raw);
    if (FAILED(hr)) {
        logError(L"GrabberSink::addGrabber startNStop failed %X", hr);
        return hr;
    }
    return setCallbacks();
}

// Runs the graph until a video sample arrives or the wait times out, stops it, and then puts new
// grabbers and renderers behind the filters that fed the old ones. It leaves the callbacks set.
HRESULT GrabberSink::startNStop(CaptureGraphBuilder* builder, bool raw)
{
    if (m_audioGrabber)
        m_audioGrabber->SetCallback(nullptr, 0, nullptr);
    // For the trial run the video grabber reports to m_firstSample instead of the user's callback,
    // so no trial sample gets out.
    if (m_videoGrabber)
        m_videoGrabber->SetCallback(nullptr, 1, &m_firstSample);
    FilterGraph* graph = builder ? builder->filterGraph() : nullptr;
    if (!graph) {
        logError(L"GrabberSink::addGrabber GetFiltergraph failed %X", E_UNEXPECTED);
        return E_UNEXPECTED;
    }
    logInfo(L"starting the graph");
    runFilterGraph(graph);
    m_firstSample.lock();
    // The wait is bounded by firstSampleTimeoutMs. A timeout is only logged, and the rebuild below
    // happens all the same.
    if (m_firstSample.timedWait(firstSampleTimeoutMs) == ETIMEDOUT)
        logInfo(L"timeout waiting for packets");
    m_firstSample.unlock();
    // The graph runs on for kSettleMs after the sample or the timeout, so a call can block for
    // about both times together.
    std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
    logInfo(L"stoping the graph");
    // The graph must be stopped before its filters are taken out and replaced.
    stopGraph(graph);
    // The grabber no longer points at our signal once it is rebuilt.
    if (m_videoGrabber)
        m_videoGrabber->SetCallback(nullptr, 1, nullptr);

    // The feeders have to be looked up before removeGrabbers, since the way to them leads through
    // the grabbers' input connections. Each is the filter directly upstream, which may be one the
    // builder put in, not the original source. The references keep them usable during the rebuild.
    FilterRef videoFeeder, audioFeeder;
    if (m_videoGrabber)
        DeviceDecodeUtils::getNextFilter(m_videoGrabber.get(), 0, &videoFeeder);
    if (m_audioGrabber)
        DeviceDecodeUtils::getNextFilter(m_audioGrabber.get(), 0, &audioFeeder);
    removeGrabbers(graph);
    HRESULT hr = addFilters(graph, raw);
    if (FAILED(hr)) {
        logError(L"GrabberSink::addGrabber addFilters failed %X", hr);
        return hr;
    }
    // No feeder means the old video grabber was not connected; the new one is then left
    // unconnected too, without an error.
    if (videoFeeder) {
        hr = builder->renderStream(&guids::kMediaVideo, videoFeeder.get(), m_videoGrabber.get(),
                                   m_nullVideoRenderer.get());
        if (FAILED(hr)) {
            logWarn(L"can't connect video pins between interface and grabber %X", hr);
            return hr;
        }
    }
    if (audioFeeder) {
        hr = builder->renderStream(&guids::kMediaAudio, audioFeeder.get(), m_audioGrabber.get(),
                                   m_nullAudioRenderer.get());
        if (FAILED(hr)) {
            logWarn(L"can't connect audio pins between interface and grabber %X", hr);
            return hr;
        }
    }
    // Refreshes the cached media types as well, now from the new connections.
    return setCallbacks();
}

namespace {

/// The first output of filter that is free and offers the major type.
Pin* freeOutputOfMajor(BaseFilter* filter, const Guid& major)
{
    for (Pin* pin : filter->pins())
        if (pin->direction() == PinDirection::Output && !pin->connectedTo() &&
            DeviceDecodeUtils::pinHasMajorType(pin, major))
            return pin;
    return nullptr;
}

} // namespace

// Chooses the way by what the source's free outputs offer: a stream output is rendered as a
// stream, a plain video output as video, and a tagged video output goes through a decrypter
// filter. Only the stream and video cases set major; audio is rendered separately for both.
HRESULT GrabberSink::addGrabber(CaptureGraphBuilder* builder, BaseFilter* source, bool raw)
{
    FilterGraph* graph = builder ? builder->filterGraph() : nullptr;
    if (!graph) {
        logError(L"GrabberSink::addGrabber GetFiltergraph failed %X", E_UNEXPECTED);
        return E_UNEXPECTED;
    }
    if (!source)
        return E_POINTER;
    HRESULT hr = addFilters(graph, raw);
    if (FAILED(hr)) {
        logError(L"GrabberSink::addGrabber addFilters failed %X", hr);
        return hr;
    }
    clearCallbacks();
    const Guid* major = &guids::kMediaStream;
    bool decrypted = false;
    // A free stream output takes precedence, and the video outputs are then not looked at.
    if (!freeOutputOfMajor(source, guids::kMediaStream)) {
        Pin* video = freeOutputOfMajor(source, guids::kMediaVideo);
        if (!video) {
            logWarn(L"source filter does not have video pin %X", E_FAIL);
            return E_FAIL;
        }
        if (DeviceDecodeUtils::pinHasMediaSubtype(video, guids::kSubEtdtTagged)) {
            logInfo(L"Encrypted pins detected");
            connectThroughDecrypter(graph, source);
            // connectThroughDecrypter wires picture and sound itself, so the rendering below must
            // be skipped.
            decrypted = true;
        } else {
            major = &guids::kMediaVideo;
        }
    }
    if (!decrypted) {
        // Connection failures are only logged in this overload. S_OK therefore means that the sink
        // is in place, not that both streams are connected.
        hr = builder->renderStream(major, source, m_videoGrabber.get(), m_nullVideoRenderer.get());
        if (FAILED(hr))
            logWarn(L"can't connect video pins between interface and grabber %X", hr);
        hr = builder->renderStream(&guids::kMediaAudio, source, m_audioGrabber.get(), m_nullAudioRenderer.get());
        if (FAILED(hr))
            logWarn(L"can't connect audio pins between interface and grabber %X", hr);
    }
    // Only raw mode makes the trial run; otherwise the grabbers added above stay in use.
    if (raw) {
        hr = startNStop(builder, raw);
        if (FAILED(hr)) {
            logError(L"GrabberSink::addGrabber startNStop failed %X", hr);
            return hr;
        }
    }
    setCallbacks();
    return S_OK;
}

// Gives each free tagged output a decrypter of its own, then joins that to the grabber and
// renderer of its media type. An error returns at once and leaves the connections made before it
// in place.
HRESULT GrabberSink::connectThroughDecrypter(FilterGraph* graph, BaseFilter* source)
{
    if (!graph || !source)
        return E_POINTER;
    Pin* pin = nullptr;
    for (int i = 0; SUCCEEDED(DeviceDecodeUtils::getPin(source, 1, i, &pin)) && pin; ++i) {
        // Outputs already in use and those without the tagged subtype are passed over.
        if (pin->connectedTo() || !DeviceDecodeUtils::pinHasMediaSubtype(pin, guids::kSubEtdtTagged))
            continue;
        FilterRef decrypter;
        HRESULT hr = FilterClasses::create(guids::kClassDtFilter, decrypter);
        if (FAILED(hr)) {
            logError(L"create CLSID_DTFilter  failed %X", hr);
            return hr;
        }
        hr = graph->addFilter(decrypter, std::wstring());
        if (FAILED(hr)) {
            logError(L"AddFilter DTFilter failed %X", hr);
            return hr;
        }
        Pin* input = nullptr;
        if (FAILED(DeviceDecodeUtils::getPin(decrypter.get(), 0, 0, &input)) || !input)
            continue;
        // The connection is made inside the log call's arguments, so this line has to stay even if
        // the logging is dropped.
        logInfo(L"Connect endec/filter returned %X", graph->connect(pin, input));
        // The kind is read from the source's pin, not from the decrypter. An output that is
        // neither video nor audio keeps its decrypter but gets no grabber.
        const bool video = DeviceDecodeUtils::pinHasMajorType(pin, guids::kMediaVideo);
        if (!video && !DeviceDecodeUtils::pinHasMajorType(pin, guids::kMediaAudio))
            continue;
        BaseFilter* grabber = video ? static_cast<BaseFilter*>(m_videoGrabber.get()) : m_audioGrabber.get();
        BaseFilter* renderer = video ? m_nullVideoRenderer.get() : m_nullAudioRenderer.get();
        hr = DeviceDecodeUtils::connectFilters(graph, decrypter.get(), L"0", grabber, L"0");
        if (FAILED(hr)) {
            logWarn(video ? L"can't connect video pins between pEncdec and pVideoGrabberF %X"
                          : L"can't connect audio pins between pEncdec and pVideoGrabberF %X",
                    hr);
            return hr;
        }
        hr = DeviceDecodeUtils::connectFilters(graph, grabber, L"0", renderer, L"0");
        if (FAILED(hr)) {
            logWarn(video ? L"can't connect video pins between pVideoGrabberF and pnVideoRenderer %X"
                          : L"can't connect audio pins between pVideoGrabberF and pnVideoRenderer %X",
                    hr);
            return hr;
        }
    }
    return S_OK;
}
