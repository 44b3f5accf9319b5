/*
 * Turns a chosen input, features and outputs into a running filter graph for analog or digital TV.
 * The choices can be changed only while the state is kUnbuilt; Build() then connects tuner,
 * encoder where needed, demultiplexer and sink, and moves the state to kStopped. Run() builds on
 * demand, while Pause() needs a built graph. Decompose() drops the graph and returns to kUnbuilt
 * but keeps the choices, so the same set can be built again.
 */
#include "kiv/platform/capture/VideoControl.h"
#include "kiv/platform/capture/SimulatedAnalogTuner.h"
#include "kiv/platform/capture/SimulatedBdaTuner.h"
#include "kiv/platform/capture/SectionsFilter.h"
#include "kiv/platform/capture/StreamDemultiplexer.h"
#include "kiv/platform/capture/TransportInformationFilter.h"

#include <algorithm>
#include <atomic>
#include <cwctype>

namespace kiv {
namespace capture {

namespace {

/// The part of a device path that names the card: up to its last '#'.
std::wstring cardKey(const std::wstring& path)
{
    // "PCI#Card1#Video" and "pci#card1#Audio" both give "pci#card1", so two devices of one card
    // compare equal. A path without '#' is kept whole.
    std::wstring key = path.substr(0, path.rfind(L'#'));
    std::transform(key.begin(), key.end(), key.begin(), [](wchar_t c) { return std::towlower(c); });
    return key;
}

MediaType typeOf(const Guid& major, const Guid& subtype)
{
    MediaType type;
    type.majorType = major;
    type.subtype = subtype;
    return type;
}

// An empty name takes the first output; null when nothing matches.
Pin* outputNamed(BaseFilter* filter, const std::wstring& name)
{
    for (Pin* pin : filter->pins())
        if (pin->direction() == PinDirection::Output && (name.empty() || pin->name() == name))
            return pin;
    return nullptr;
}

// Unlike outputNamed, an empty name is no wildcard here.
Pin* inputNamed(BaseFilter* filter, const std::wstring& name)
{
    for (Pin* pin : filter->pins())
        if (pin->direction() == PinDirection::Input && pin->name() == name)
            return pin;
    return nullptr;
}

// Shared by the whole process: once set, create() fails until it is cleared again.
std::atomic<bool> g_creationFails{false};

} // namespace

HRESULT VideoControl::create(std::unique_ptr<VideoControl>& out)
{
    // Emptied first, so a caller never keeps an old object after a failure.
    out.reset();
    if (g_creationFails)
        return static_cast<HRESULT>(0x80040154u); // class not registered
    out = std::make_unique<VideoControl>();
    return S_OK;
}

void VideoControl::setCreationFails(bool fails) { g_creationFails = fails; }

// The sink is made once and outlives each graph; Build() adds this same object every time.
VideoControl::VideoControl() : m_sink(std::make_shared<StreamBufferSink>()) {}

VideoControl::~VideoControl() { Decompose(); }

HRESULT VideoControl::get_State(int32_t& state) const
{
    state = m_state;
    return S_OK;
}

bool VideoControl::analogInput() const { return m_input.classId == guids::kCategoryTvTuner; }

// The list is emptied even when the category is refused.
HRESULT VideoControl::get_InputsAvailable(const Guid& category, std::vector<VideoControlItem>& out) const
{
    out.clear();
    if (category != guids::kCategoryTvTuner && category != guids::kCategoryBdaNetworkProvider)
        return E_INVALIDARG;
    for (const DeviceMoniker& device : DeviceCatalogue::devices(category))
        out.push_back({category, device.friendlyName, device});
    return S_OK;
}

HRESULT VideoControl::put_InputActive(const VideoControlItem& input)
{
    // The filter may already be part of a built graph, so it can be exchanged only after
    // Decompose().
    if (m_state != kUnbuilt)
        return E_UNEXPECTED;
    FilterRef filter;
    if (input.classId == guids::kCategoryTvTuner) {
        filter = input.device.bind();
    } else if (input.classId == guids::kCategoryBdaNetworkProvider) {
        // The network provider drives the catalogue's digital tuner.
        const auto tuners = DeviceCatalogue::devices(guids::kCategoryBdaNetworkTuner);
        // The first tuner of the catalogue is bound, not the device in the item. With no tuner the
        // filter stays null and the call fails below.
        if (!tuners.empty())
            filter = tuners.front().bind();
    } else {
        return E_INVALIDARG;
    }
    if (!filter)
        return E_FAIL;
    // Written only after the filter is there, so a failed call leaves the earlier input in force.
    m_input = input;
    m_inputFilter = filter;
    m_haveInput = true;
    return S_OK;
}

HRESULT VideoControl::get_InputActive(VideoControlItem& out) const
{
    if (!m_haveInput)
        return E_FAIL;
    out = m_input;
    return S_OK;
}

// Works from the moment an input is active, built or not, because put_InputActive already made the
// tuner filter.
HRESULT VideoControl::View(const VARIANT& tuneRequest)
{
    if (!m_haveInput)
        return E_FAIL;
    // The request is passed by reference. The cast below is unchecked, so byref must point to a
    // TuneRequest.
    if (!(tuneRequest.vt & VT_BYREF) || !tuneRequest.byref)
        return E_INVALIDARG;
    const auto& request = *static_cast<const TuneRequest*>(tuneRequest.byref);
    // The filter's own type decides: an analog tuner needs just the channel number, a digital one
    // the whole request.
    if (auto* analog = dynamic_cast<AnalogTunerControl*>(m_inputFilter.get()))
        return analog->putChannel(request.channel);
    if (auto* digital = dynamic_cast<SimulatedBdaTuner*>(m_inputFilter.get()))
        return digital->putTuneRequest(request);
    return E_FAIL;
}

HRESULT VideoControl::get_FeaturesAvailable(std::vector<VideoControlItem>& out) const
{
    out.clear();
    const auto encoders = DeviceCatalogue::devices(guids::kCategoryEncoder);
    for (const DeviceMoniker& device : encoders)
        out.push_back({guids::kClassEncoderFeature, device.friendlyName, device});
    for (const DeviceMoniker& device : DeviceCatalogue::devices(guids::kCategoryMultiplexer)) {
        // A card that has both an encoder and a multiplexer is offered once, through its encoder.
        // A multiplexer is listed only when no encoder shares its card key.
        const bool alsoEncoder = std::any_of(encoders.begin(), encoders.end(), [&](const DeviceMoniker& e) {
            return cardKey(e.devicePath) == cardKey(device.devicePath);
        });
        if (!alsoEncoder)
            out.push_back({guids::kClassEncoderFeature, device.friendlyName, device});
    }
    return S_OK;
}

HRESULT VideoControl::put_FeaturesActive(const std::vector<VideoControlItem>& features)
{
    if (m_state != kUnbuilt)
        return E_UNEXPECTED;
    m_features = features;
    return S_OK;
}

HRESULT VideoControl::get_FeaturesActive(std::vector<VideoControlItem>& out) const
{
    out = m_features;
    return S_OK;
}

HRESULT VideoControl::get_OutputsAvailable(std::vector<VideoControlItem>& out) const
{
    // There is a single output to offer, and it has no device behind it.
    out = {{guids::kClassStreamBufferSink, L"Stream Buffer Sink", DeviceMoniker{}}};
    return S_OK;
}

HRESULT VideoControl::put_OutputsActive(const std::vector<VideoControlItem>& outputs)
{
    if (m_state != kUnbuilt)
        return E_UNEXPECTED;
    m_outputs = outputs;
    return S_OK;
}

HRESULT VideoControl::get_OutputsActive(std::vector<VideoControlItem>& out) const
{
    out = m_outputs;
    return S_OK;
}

// The state changes only at the very end. A build that fails midway leaves a partial graph with
// the state still kUnbuilt, and the next Build() or Decompose() removes it.
HRESULT VideoControl::Build()
{
    // A stopped, paused or playing graph is kept as it is, which lets Run() call this every time.
    if (m_state != kUnbuilt)
        return S_OK;
    if (!m_haveInput)
        return E_FAIL;
    // A new graph: what a failed build left is dropped now.
    if (m_graph)
        m_graph->stop();
    m_graph = std::make_unique<FilterGraph>();
    HRESULT hr = m_graph->addFilter(m_inputFilter, m_input.name);
    if (FAILED(hr))
        return hr;
    if (m_input.device.failBuild)
        return E_FAIL;
    Pin* stream = nullptr;
    if (analogInput()) {
        // Analog TV goes through the card's encoder: its program stream output.
        const VideoControlItem* encoder = nullptr;
        // A feature fits when it sits on the tuner's card or is standalone, which goes with any
        // tuner. The loop does not end at a match, so of several fitting features the last one
        // wins.
        for (const auto& feature : m_features)
            if (feature.classId == guids::kClassEncoderFeature &&
                (feature.device.standalone || cardKey(feature.device.devicePath) == cardKey(m_input.device.devicePath)))
                encoder = &feature;
        if (!encoder)
            return E_FAIL;
        // An encoder or a multiplexer: either is the card's program stream output.
        DeviceMoniker output = encoder->device;
        // The category is changed on a copy, so a multiplexer item is bound as an encoder while
        // the stored feature keeps its own.
        output.category = guids::kCategoryEncoder;
        FilterRef card = output.bind();
        hr = m_graph->addFilter(card, encoder->name);
        if (FAILED(hr))
            return hr;
        if (encoder->device.failBuild)
            return E_FAIL;
        // Without this picture connection the build fails.
        hr = m_graph->connect(outputNamed(m_inputFilter.get(), L"Analog Video"), inputNamed(card.get(), L"Analog Video In"));
        if (FAILED(hr))
            return hr;
        // The result is not looked at, so a build goes on when the sound cannot be connected.
        m_graph->connect(outputNamed(m_inputFilter.get(), L"Analog Audio"), inputNamed(card.get(), L"Analog Audio In"));
        stream = outputNamed(card.get(), L"MPEG-2 Program");
    } else {
        // The empty name asks for the tuner's first output, whatever it is called.
        stream = outputNamed(m_inputFilter.get(), std::wstring());
        // The tables of the tuned multiplex, for channel scans on this graph.
        if (auto tuner = std::dynamic_pointer_cast<SimulatedBdaTuner>(m_inputFilter)) {
            auto information = std::make_shared<TransportInformationFilter>();
            information->attach(*tuner);
            hr = m_graph->addFilter(std::make_shared<SectionsFilter>(tuner), SectionsFilter::kName);
            if (SUCCEEDED(hr))
                hr = m_graph->addFilter(information, TransportInformationFilter::kName);
            if (FAILED(hr))
                return hr;
        }
    }
    // Reached when the chosen filter has no output of the wanted name, or none at all.
    if (!stream)
        return E_FAIL;
    auto demux = std::make_shared<StreamDemultiplexer>();
    hr = m_graph->addFilter(demux, L"MPEG-2 Demultiplexer");
    if (FAILED(hr))
        return hr;
    Pin* video = nullptr;
    Pin* audio = nullptr;
    // Both pins exist and have their stream numbers before the demultiplexer is connected. In an
    // MPEG program stream 0xE0 is the first video stream and 0xC0 the first audio stream.
    demux->createOutputPin(L"Video", typeOf(guids::kMediaVideo, guids::kSubMpeg2Video), &video);
    demux->createOutputPin(L"Audio", typeOf(guids::kMediaAudio, guids::kSubMpeg1Payload), &audio);
    demux->mapStreamId(L"Video", 0xE0);
    demux->mapStreamId(L"Audio", 0xC0);
    hr = m_graph->connect(stream, demux->inputPin());
    if (FAILED(hr))
        return hr;
    // The sink is optional: without it in the active outputs the build still succeeds, with the
    // two demultiplexer outputs left unconnected.
    const bool sinkActive = std::any_of(m_outputs.begin(), m_outputs.end(), [](const VideoControlItem& o) {
        return o.classId == guids::kClassStreamBufferSink;
    });
    if (sinkActive) {
        hr = m_graph->addFilter(m_sink, L"Stream Buffer Sink");
        if (FAILED(hr))
            return hr;
        hr = m_graph->connect(video, m_sink->videoPin());
        if (FAILED(hr))
            return hr;
        // As at the encoder, sound may fail to connect without failing the build; the picture may
        // not.
        m_graph->connect(audio, m_sink->audioPin());
    }
    m_state = kStopped;
    return S_OK;
}

HRESULT VideoControl::Run()
{
    if (m_state == kPlaying)
        return S_OK;
    // Does nothing when a graph is built already, so running after a pause or stop uses the same
    // graph.
    HRESULT hr = Build();
    if (FAILED(hr))
        return hr;
    // A refusal from here on leaves the graph built and the state as it was, kStopped after a
    // fresh build.
    if (m_input.device.failRun)
        return E_FAIL;
    // Feature failures count for analog input alone, since a digital build uses no encoder.
    for (const auto& feature : m_features)
        if (analogInput() && feature.device.failRun)
            return E_FAIL;
    hr = m_graph->run();
    if (FAILED(hr))
        return hr;
    m_state = kPlaying;
    return S_OK;
}

HRESULT VideoControl::Pause()
{
    // Does not build by itself as Run() does. A graph that was never run can be paused.
    if (m_state == kUnbuilt)
        return E_UNEXPECTED;
    HRESULT hr = m_graph->pause();
    if (SUCCEEDED(hr))
        m_state = kPaused;
    return hr;
}

HRESULT VideoControl::Stop()
{
    // The graph is tested and not the state, because a failed build leaves a graph while the state
    // is kUnbuilt. That state is then kept, so Stop() never makes a partial graph look built.
    if (m_graph)
        m_graph->stop();
    if (m_state != kUnbuilt)
        m_state = kStopped;
    return S_OK;
}

HRESULT VideoControl::Decompose()
{
    // Streaming ends before the sink's buffer is dropped, and the graph is released last.
    if (m_graph)
        m_graph->stop();
    // The buffer goes with the graph; recordings stay.
    m_sink->decompose();
    m_graph.reset();
    m_state = kUnbuilt;
    return S_OK;
}

HRESULT VideoControl::DisableAudio()
{
    m_audioDisabled = true;
    return S_OK;
}

HRESULT VideoControl::DisableVideo()
{
    m_videoDisabled = true;
    return S_OK;
}

HRESULT VideoControl::put_Enabled(bool enabled)
{
    m_enabled = enabled;
    return S_OK;
}

// The control keeps ownership. The pointer holds until Decompose() or until a Build() that makes a
// new graph. Without a graph the caller gets null along with E_FAIL.
HRESULT VideoControl::get_Graph(FilterGraph** graph)
{
    if (!graph)
        return E_POINTER;
    *graph = m_graph.get();
    return m_graph ? S_OK : E_FAIL;
}

} // namespace capture
} // namespace kiv
