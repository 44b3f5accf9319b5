#include "kiv/tunercapture/AnalogTuneRequest.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/capture/CaptureResults.h"
#include "kiv/platform/capture/CrossbarControl.h"
#include "kiv/platform/capture/Guid.h"

#include <cwchar>
#include <set>

using namespace kiv::capture;

AnalogTuneRequest::AnalogTuneRequest(FilterRef captureFilter, CaptureGraphBuilder* builder, VekHelper* bus)
    : TuneRequest(bus), m_captureFilter(std::move(captureFilter)), m_builder(builder)
{
}

AnalogTuneRequest::~AnalogTuneRequest() = default;

HRESULT AnalogTuneRequest::init(const std::wstring&)
{
    // The first input that takes analog video is where the crossbars end.
    Pin* videoIn = nullptr;
    if (m_captureFilter) {
        MediaType analogVideo;
        analogVideo.majorType = guids::kMediaAnalogVideo;
        for (Pin* pin : m_captureFilter->pins()) {
            if (pin->direction() == PinDirection::Input && m_captureFilter->checkMediaType(*pin, analogVideo) == S_OK) {
                videoIn = pin;
                break;
            }
        }
    }
    HRESULT result = E_FAIL;
    std::unique_ptr<CCrossbar> crossbar;
    if (videoIn)
        crossbar = std::make_unique<CCrossbar>(videoIn, result);
    if (!videoIn || result < 0) {
        logError(L"can't create crossbar class");
        return E_FAIL;
    }
    m_crossbar = std::move(crossbar);
    m_crossbar->getRoutingCount(&m_routingCount);
    logDebug(L"crossbar class created calling setCrossbarSettings");
    setCrossbarSettings();
    return 0;
}

void AnalogTuneRequest::setCrossbarSettings()
{
    for (int i = 0; i < m_routingCount; ++i) {
        int type = 0;
        if (m_crossbar->getInputType(i, &type) == S_OK && type == kPhysicalVideoTuner) {
            m_crossbar->Routing(i);
            return;
        }
    }
    m_crossbar->Routing(0);
}

HRESULT AnalogTuneRequest::selectCrossbarInput(int physicalType)
{
    if (!m_crossbar || m_routingCount == 0)
        return 0;
    int current = 0, currentType = 0;
    if (m_crossbar->getCurrentRouting(&current) != S_OK || m_crossbar->getInputType(current, &currentType) != S_OK ||
        currentType == physicalType)
        return 0;
    for (int i = 0; i < m_routingCount; ++i) {
        int type = 0;
        if (m_crossbar->getInputType(i, &type) == S_OK && type == physicalType) {
            m_crossbar->Routing(i);
            return 0;
        }
    }
    m_crossbar->Routing(0);
    return 0;
}

AnalogTunerControl* AnalogTuneRequest::findInterface() const
{
    if (!m_captureFilter || !m_builder) {
        logError(L"findInterface Error the graph was not built %X", 0u);
        return nullptr;
    }
    // Upstream only, through every input, each filter once.
    std::vector<BaseFilter*> frontier{m_captureFilter.get()};
    std::set<BaseFilter*> seen{m_captureFilter.get()};
    while (!frontier.empty()) {
        BaseFilter* filter = frontier.back();
        frontier.pop_back();
        for (Pin* pin : filter->pins()) {
            Pin* peer = pin->direction() == PinDirection::Input ? pin->connectedTo() : nullptr;
            if (!peer || !seen.insert(&peer->filter()).second)
                continue;
            if (auto* tuner = dynamic_cast<AnalogTunerControl*>(&peer->filter()))
                return tuner;
            frontier.push_back(&peer->filter());
        }
    }
    return nullptr;
}

HRESULT AnalogTuneRequest::setTunerChannel(int channel)
{
    selectCrossbarInput(kPhysicalVideoTuner);
    AnalogTunerControl* tuner = findInterface();
    if (!tuner) {
        logError(L"put_Channel Error can't find the interface %X", 0u);
        return E_FAIL;
    }
    tuner->setCountryCode(m_countryCode);
    logInfo(L"put_CountryCode for %d returned %X", m_countryCode, 0u);
    tuner->setInputType(m_tunerInput);
    const HRESULT result = tuner->putChannel(channel);
    if (result != S_OK) {
        logError(L"put_Channel Error can't set the channel %d error %X", channel, static_cast<unsigned>(result));
        return result;
    }
    return 0;
}

HRESULT AnalogTuneRequest::setChannel(const std::wstring& channel, VARIANT*)
{
    const int n = static_cast<int>(std::wcstol(channel.c_str(), nullptr, 10));
    if (m_tuningSpace == kAuxiliaryInput) {
        selectCrossbarInput(m_tuningChannel == 0 ? 3 : 2); // S-Video, else composite
        m_lastSetTopBoxChannel = n;
        tuneSetTopBox(n);
        return 0;
    }
    if (m_tuningSpace == kTunerInput) {
        const HRESULT result = setTunerChannel(m_tuningChannel);
        if (result < 0)
            return result;
        m_lastSetTopBoxChannel = n;
        tuneSetTopBox(n);
        return result;
    }
    return setTunerChannel(n);
}

HRESULT AnalogTuneRequest::getChannel(std::wstring& channel)
{
    channel = L"-1";
    if (!m_builder)
        return E_FAIL;
    if (m_tuningSpace == kAuxiliaryInput || m_tuningSpace == kTunerInput) {
        channel = std::to_wstring(m_lastSetTopBoxChannel);
        return 0;
    }
    AnalogTunerControl* tuner = findInterface();
    channel = std::to_wstring(tuner ? tuner->channel() : -1);
    return 0;
}

bool AnalogTuneRequest::isSignalPresent(int& strength)
{
    strength = 0;
    AnalogTunerControl* tuner = findInterface();
    if (!tuner)
        return false;
    const bool present = tuner->signalPresent();
    logDebug(L"SignalPresent HR %X signalStrength %X", 0u, present ? 1u : 0u);
    if (!present)
        return false;
    strength = 100;
    return true;
}
