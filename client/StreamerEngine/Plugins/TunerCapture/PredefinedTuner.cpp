#include "kiv/tunercapture/PredefinedTuner.h"

#include "kiv/tunercapture/AnalogTuneRequest.h"
#include "kiv/tunercapture/BDATuneRequest.h"
#include "kiv/tunercapture/CDevicesHandler.h"
#include "kiv/tunercapture/DeviceDecodeUtils.h"
#include "kiv/tunercapture/GraphOperations.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/capture/DeviceCatalogue.h"
#include "kiv/platform/capture/SectionsFilter.h"
#include "kiv/platform/capture/SimulatedBdaTuner.h"
#include "kiv/platform/capture/TransportInformationFilter.h"

#include <algorithm>
#include <cwctype>

using namespace kiv::capture;

namespace {

std::wstring lower(std::wstring text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
    return text;
}

bool sameText(const std::wstring& a, const std::wstring& b) { return lower(a) == lower(b); }

unsigned hex(HRESULT hr) { return static_cast<unsigned>(hr); }

const wchar_t* const kVideoEncoders[] = {L"InterVideo Video Encoder",          L"Ulead MPEG Encoder",
                                         L"MainConcept MPEG Video Encoder",    L"MainConcept Demo MPEG Video Encoder",
                                         L"CyberLink MPEG Video Encoder",      L"CyberLink MPEG Video Encoder(Twinhan)"};
const wchar_t* const kAudioEncoders[] = {L"InterVideo Audio Encoder",          L"Ulead MPEG Audio Encoder",
                                         L"MainConcept MPEG Audio Encoder",    L"MainConcept Demo MPEG Audio Encoder",
                                         L"CyberLink Audio Encoder",           L"CyberLink Audio Encoder(Twinhan)"};
const wchar_t* const kMuxes[] = {L"InterVideo Multiplexer", L"Ulead MPEG Muxer", L"Mainconcept MPEG Multiplexer",
                                 L"Mainconcept Demo MPEG Multiplexer", L"CyberLink MPEG Muxer"};

} // namespace

PredefinedTuner::PredefinedTuner(VekHelper* bus, SampleGrabberCallBack* callback) : m_bus(bus), m_callback(callback)
{
}

PredefinedTuner::~PredefinedTuner() { closeDevice(); }

std::vector<DeviceFilterDefinition>& PredefinedTuner::activeFilters()
{
    return m_namedPinOutput ? m_definition.rawFilters : m_definition.filters;
}

std::vector<DeviceConnectionDefinition>& PredefinedTuner::activeConnections()
{
    return m_namedPinOutput ? m_definition.rawConnections : m_definition.connections;
}

const std::wstring& PredefinedTuner::activeInterfaceRole() const
{
    return m_namedPinOutput ? m_definition.rawInterface.role : m_definition.interface.role;
}

HRESULT PredefinedTuner::buildTunerStreamGraph(const std::wstring& name, const std::wstring& path,
                                               const std::wstring& channel)
{
    logInfo(L"buildTunerStreamGraph() with %ls", path.c_str());
    m_devicePath = lower(path);
    const auto hash = m_devicePath.rfind(L'#');
    m_trimmedDevicePath = hash != std::wstring::npos && hash != 0 ? m_devicePath.substr(0, hash) : m_devicePath;

    m_filterGraph = std::make_unique<FilterGraph>();
    m_captureGraphBuilder = std::make_unique<CaptureGraphBuilder>(m_filterGraph.get());

    if (m_parser.definitions().empty())
        m_parser.parseDeviceDefinitions();
    HRESULT hr = m_parser.getDeviceDefinition(name, m_devicePath, m_definition);
    if (FAILED(hr) && m_mediumType == L"tv.webcam")
        hr = DeviceDefinitionParser::getWebcamDefinition(m_devicePath, m_definition);
    if (FAILED(hr) && m_mediumType == L"tv.channel.analog")
        hr = DeviceDefinitionParser::getV4l2TunerDefinition(name, m_devicePath, m_definition);
    if (FAILED(hr)) {
        logError(L"getDeviceDefinition failed %X", hex(hr));
        return kNoDefinition;
    }
    hr = loadFilters(true);
    if (FAILED(hr)) {
        logError(L"loadFilters with capture only failed %X", hex(hr));
        return hr;
    }
    hr = loadFilters(false);
    if (FAILED(hr)) {
        logError(L"loadFilters failed %X", hex(hr));
        return hr;
    }
    hr = connectFilters();
    DumpFilterGraph(m_filterGraph.get());
    if (FAILED(hr)) {
        logError(L"connectFilters failed %X", hex(hr));
        return hr;
    }
    if (m_mediumType != L"tv.webcam") {
        if (m_definition.analog)
            m_tuneRequest = std::make_unique<AnalogTuneRequest>(m_captureFilter, m_captureGraphBuilder.get(), m_bus);
        else
            m_tuneRequest = std::make_unique<BDATuneRequest>(m_networkProvider, m_tunerFilter, m_bus);
        hr = m_tuneRequest->init(m_mediumType);
        if (FAILED(hr)) {
            logError(L"TunerRequest::init failed %X", hex(hr));
            return hr;
        }
        hr = setTVChannel(channel);
        if (FAILED(hr))
            logError(L"setTVChannel for channel %ls failed ret is %X", channel.c_str(), hex(hr));
    }
    BaseFilter* source = nullptr;
    BaseFilter* second = nullptr;
    std::wstring audioPin, videoPin;
    if (m_namedPinOutput) {
        source = m_outputFilter.get();
        second = m_audioCaptureFilter.get();
        videoPin = m_definition.rawInterface.videoPin;
        audioPin = m_definition.rawInterface.audioPin;
    } else {
        hr = addMpeg2Demux();
        if (FAILED(hr)) {
            logError(L"addMpeg2Demux failed %X", hex(hr));
            return hr;
        }
        source = m_demux->getFilter();
        videoPin = L"MpegVideo";
        audioPin = L"MpegAudio";
    }
    hr = outputToGrabberSink(source, second, audioPin, videoPin);
    if (FAILED(hr)) {
        logError(L"outputToGrabberSink failed %X", hex(hr));
        return hr;
    }
    return 0;
}

HRESULT PredefinedTuner::getFilterCategory(const DeviceFilterDefinition& entry, Guid& category) const
{
    static const struct {
        const wchar_t* role;
        const Guid* category;
    } kRoles[] = {
        {L"tvtuner", &guids::kCategoryTvTuner},
        {L"tvaudio", &guids::kCategoryTvAudio},
        {L"crossbar", &guids::kCategoryCrossbar},
        {L"encoder", &guids::kCategoryEncoder},
        {L"mux", &guids::kCategoryMultiplexer},
        {L"networkprovider", &guids::kCategoryBdaNetworkProvider},
        {L"tunerdevice", &guids::kCategoryBdaNetworkTuner},
        {L"audcapture", &guids::kCategoryCapture},
    };
    const std::wstring role = lower(entry.role);
    if (role == L"capture") {
        // The device layer lists webcams as video inputs only.
        if (m_mediumType == L"tv.webcam")
            category = guids::kCategoryVideoInput;
        else
            category = m_mediumType == L"tv.channel.analog" ? guids::kCategoryCapture : guids::kCategoryBdaReceiver;
        return 0;
    }
    for (const auto& r : kRoles)
        if (role == r.role) {
            category = *r.category;
            return 0;
        }
    return -1;
}

HRESULT PredefinedTuner::getFilterbyDeviceClass(const std::wstring& name, const std::wstring& pathPart,
                                                const Guid& category, int& index, FilterRef& filter)
{
    const std::vector<DeviceMoniker> devices = DeviceCatalogue::devices(category);
    int count = -1;
    for (const DeviceMoniker& device : devices) {
        if (!name.empty() && !sameText(device.friendlyName, name))
            continue;
        ++count;
        if (!pathPart.empty() && device.devicePath.find(pathPart) == std::wstring::npos)
            continue;
        if (index < 0 || index == count) {
            filter = device.bind();
            const HRESULT hr = filter ? S_OK : E_FAIL;
            logInfo(L"found filter %ls BindToObject returned %X", name.c_str(), hex(hr));
            index = count;
            return hr;
        }
    }
    return E_FAIL;
}

HRESULT PredefinedTuner::findNamedFilter(const std::wstring& name, const Guid& category, FilterRef& out)
{
    int index = -1;
    return getFilterbyDeviceClass(name, L"", category, index, out);
}

HRESULT PredefinedTuner::getPredefinedFilter(const std::wstring& name, FilterRef& filter)
{
    const std::wstring wanted = lower(name);
    HRESULT hr = E_FAIL;
    auto tryCandidates = [&](const auto& candidates, const Guid* first, const wchar_t* category) {
        for (const wchar_t* candidate : candidates) {
            if (first) {
                hr = findNamedFilter(candidate, *first, filter);
                if (SUCCEEDED(hr))
                    return;
                logInfo(L"getFilterbyDeviceClass %ls returned %X", category, hex(hr));
            }
            hr = findNamedFilter(candidate, guids::kCategoryLegacyFilter, filter);
            if (SUCCEEDED(hr))
                return;
        }
    };
    if (wanted == L"%soundcard%") {
        hr = findNamedFilter(L"", guids::kCategoryAudioInput, filter);
    } else if (wanted == L"%videoencoder%") {
        tryCandidates(kVideoEncoders, &guids::kCategoryVideoCompressor, L"CLSID_VideoCompressorCategory");
    } else if (wanted == L"%audioencoder%") {
        tryCandidates(kAudioEncoders, &guids::kCategoryAudioCompressor, L"CLSID_AudioCompressorCategory");
    } else if (wanted == L"%mpegmux%") {
        tryCandidates(kMuxes, nullptr, L"");
    } else {
        hr = -1;
        logInfo(L"could not get the filter hr is %X", hex(hr));
    }
    if (FAILED(hr))
        filter.reset();
    return hr;
}

void PredefinedTuner::storeFilter(const DeviceFilterDefinition& entry, const FilterRef& filter, int index)
{
    const std::wstring role = lower(entry.role);
    if (role == L"tvtuner" || role == L"tunerdevice")
        m_tunerFilter = filter;
    else if (role == L"tvaudio")
        m_tvAudioFilter = filter;
    else if (role == L"capture") {
        m_captureFilter = filter;
        m_captureFilterIndex = index;
    } else if (role == L"networkprovider")
        m_networkProvider = filter;
    else if (role == L"audcapture")
        m_audioCaptureFilter = filter;
    if (sameText(entry.role, activeInterfaceRole()))
        m_outputFilter = filter;
}

HRESULT PredefinedTuner::loadFilters(bool captureOnly)
{
    if (!m_definition.rawFilters.empty())
        m_namedPinOutput = true;
    int index = -1;
    for (DeviceFilterDefinition& entry : activeFilters()) {
        if (captureOnly) {
            if (!sameText(entry.role, L"capture"))
                continue;
            m_captureFilterIndex = -1;
        } else if (entry.filter) {
            continue;
        }
        FilterRef filter;
        HRESULT hr = getPredefinedFilter(entry.name, filter);
        if (!filter) {
            logDebug(L"filter %ls don't seem to be a predefined hr is %X", entry.name.c_str(), hex(hr));
            std::wstring pathPart;
            if (entry.belongsToDevice) {
                pathPart = captureOnly ? m_devicePath : m_trimmedDevicePath;
                index = m_captureFilterIndex;
            }
            Guid category;
            bool found = false;
            if (getFilterCategory(entry, category) == 0) {
                logDebug(L"loading filter %ls trying with same path and same idx ", entry.name.c_str());
                hr = getFilterbyDeviceClass(entry.name, pathPart, category, index, filter);
                if (FAILED(hr) && captureOnly) {
                    logError(L"could not find capture filter %ls hr is %X", entry.name.c_str(), hex(hr));
                    return hr;
                }
                if (FAILED(hr)) {
                    logDebug(L"loading filter %ls trying with any path but same idx ", entry.name.c_str());
                    hr = getFilterbyDeviceClass(entry.name, L"", category, index, filter);
                }
                if (FAILED(hr)) {
                    logDebug(L"loading filter %ls trying with any path and any idx ", entry.name.c_str());
                    index = -1;
                    hr = getFilterbyDeviceClass(entry.name, L"", category, index, filter);
                }
                found = SUCCEEDED(hr);
            }
            if (!found) {
                int wanted = m_captureFilterIndex;
                hr = getFilterbyDeviceClass(entry.name, pathPart, guids::kCategoryLegacyFilter, wanted, filter);
                if (FAILED(hr) && entry.belongsToDevice) {
                    logDebug(L"loading filter %ls trying with any path but same idx ", entry.name.c_str());
                    wanted = m_captureFilterIndex;
                    hr = getFilterbyDeviceClass(entry.name, L"", guids::kCategoryLegacyFilter, wanted, filter);
                    if (FAILED(hr)) {
                        logDebug(L"loading filter %ls trying with any path and any idx ", entry.name.c_str());
                        wanted = -1;
                        hr = getFilterbyDeviceClass(entry.name, L"", guids::kCategoryLegacyFilter, wanted, filter);
                    }
                }
                if (FAILED(hr)) {
                    logError(L"could not find filter %ls hr is %X", entry.name.c_str(), hex(hr));
                    return hr;
                }
            }
        }
        hr = m_filterGraph->addFilter(filter, entry.role);
        if (FAILED(hr)) {
            logWarn(L"could not add filter %ls to graph hr is %X", entry.name.c_str(), hex(hr));
            return hr;
        }
        entry.filter = filter;
        storeFilter(entry, filter, index);
    }
    return 0;
}

DeviceFilterDefinition* PredefinedTuner::findFilterEntry(const std::wstring& role)
{
    for (DeviceFilterDefinition& entry : activeFilters())
        if (sameText(entry.role, role))
            return &entry;
    return nullptr;
}

HRESULT PredefinedTuner::connectFilters()
{
    for (const DeviceConnectionDefinition& connection : activeConnections()) {
        DeviceFilterDefinition* source = findFilterEntry(connection.sourceFilter);
        DeviceFilterDefinition* sink = findFilterEntry(connection.sinkFilter);
        if (!sink || !sink->filter) {
            logWarn(L"connectFilters: sink %ls could not be found", connection.sinkFilter.c_str());
            return E_FAIL;
        }
        if (!source || !source->filter) {
            logWarn(L"connectFilters: source %ls could not be found", connection.sourceFilter.c_str());
            return E_FAIL;
        }
        const HRESULT hr = DeviceDecodeUtils::connectFilters(m_filterGraph.get(), source->filter.get(),
                                                             connection.sourcePin, sink->filter.get(),
                                                             connection.sinkPin);
        if (FAILED(hr)) {
            logWarn(L"can't connect pins %X", hex(hr));
            return hr;
        }
    }
    return 0;
}

HRESULT PredefinedTuner::addMpeg2Demux()
{
    m_demux = std::make_unique<Mpeg2Demux>();
    HRESULT hr = m_demux->create(nullptr, 0);
    if (FAILED(hr)) {
        logError(L"createMPEG2Demux failed %X", hex(hr));
        return hr;
    }
    BaseFilter* demux = m_demux->getFilter();
    // The layer's demultiplexer has no pins of its own: a digital tuner's
    // gets the same two outputs, mapped to its first video and audio stream.
    hr = m_demux->ConfigureMPEG2Demux(demux);
    if (FAILED(hr)) {
        logError(L"configureMPEG2Demux error %X", hex(hr));
        return hr;
    }
    hr = m_filterGraph->addFilter(m_demux->filterRef(), L"Mpeg2Demux");
    if (FAILED(hr)) {
        logWarn(L"could not add Mpeg2 Demux filter to graph hr is %X", hex(hr));
        return hr;
    }
    if (!m_definition.analog) {
        hr = addTableFilters();
        if (FAILED(hr))
            return hr;
    }
    hr = m_captureGraphBuilder->renderStream(nullptr, m_outputFilter.get(), nullptr, demux);
    if (SUCCEEDED(hr))
        return 0;
    logInfo(L"rendering graph to mpeg2 demux failed, let's try manually %X", hex(hr));
    hr = DeviceDecodeUtils::connectFilters(m_filterGraph.get(), m_outputFilter.get(), m_definition.interface.mpeg2Pin,
                                           demux, L"0");
    if (FAILED(hr))
        logError(L"connectNamedPins for demux failed %X", hex(hr));
    return hr;
}

HRESULT PredefinedTuner::addTableFilters()
{
    auto tuner = std::dynamic_pointer_cast<SimulatedBdaTuner>(m_tunerFilter);
    if (!tuner)
        tuner = std::dynamic_pointer_cast<SimulatedBdaTuner>(m_outputFilter);
    if (!tuner)
        return 0; // nothing to read tables from: a scan reports it
    auto sections = std::make_shared<SectionsFilter>(tuner);
    auto information = std::make_shared<TransportInformationFilter>();
    information->attach(*tuner);
    HRESULT hr = m_filterGraph->addFilter(sections, SectionsFilter::kName);
    if (SUCCEEDED(hr))
        hr = m_filterGraph->addFilter(information, TransportInformationFilter::kName);
    if (FAILED(hr))
        logWarn(L"could not add the table filters to graph hr is %X", hex(hr));
    return hr;
}

HRESULT PredefinedTuner::outputToGrabberSink(BaseFilter* source, BaseFilter* second, const std::wstring& audioPin,
                                             const std::wstring& videoPin)
{
    m_grabberSink = std::make_unique<PredefinedGrabberSink>(m_callback, m_callback);
    const bool raw = m_outputRaw != 0 || m_namedPinOutput;
    HRESULT hr;
    if (m_definition.analog)
        hr = m_grabberSink->addGrabber(m_captureGraphBuilder.get(), source, second, audioPin, videoPin, raw,
                                       !m_namedPinOutput);
    else
        hr = m_grabberSink->addBDAGrabber(m_captureGraphBuilder.get(), source, raw);
    if (FAILED(hr)) {
        logError(L"addGrabber failed %X", hex(hr));
        return hr;
    }
    return 0;
}

HRESULT PredefinedTuner::setTVChannel(const std::wstring& channel)
{
    if (!m_tuneRequest) {
        logWarn(L"setTVChannel pTuneRequest not created ");
        return E_FAIL;
    }
    HeldVariant tuned;
    return m_tuneRequest->setChannel(channel, &tuned.v);
}

void PredefinedTuner::getTunerDevice(const std::wstring& mediumType, std::wstring& name, std::wstring& path) const
{
    CDevicesHandler::getSelectedDevice(mediumType == L"tv.channel.analog" ? 1 : 0, name, path);
}

HRESULT PredefinedTuner::closeDevice()
{
    if (m_filterGraph)
        m_filterGraph->stop();
    m_definition.filters.clear();
    m_definition.rawFilters.clear();
    m_tunerFilter.reset();
    m_tvAudioFilter.reset();
    m_captureFilter.reset();
    m_outputFilter.reset();
    m_audioCaptureFilter.reset();
    m_networkProvider.reset();
    // The tune request holds filters of the graph: it goes before them.
    releaseHelpers();
    if (m_filterGraph) {
        logDebug(L"removing filters from graph");
        DeviceDecodeUtils::removeAllFilters(m_filterGraph.get());
    }
    m_grabberSink.reset();
    m_captureGraphBuilder.reset();
    m_filterGraph.reset();
    logInfo(L"closeDevice returned  %X", 0u);
    return 0;
}

void PredefinedTuner::releaseHelpers()
{
    m_demux.reset();
    m_tuneRequest.reset();
}
