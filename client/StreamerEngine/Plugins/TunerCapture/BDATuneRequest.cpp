#include "kiv/tunercapture/BDATuneRequest.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/capture/Pin.h"
#include "kiv/platform/capture/AnalogTunerControl.h"
#include "kiv/foundation/ResultCodes.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace kiv::capture;

namespace {

/// The runs of characters other than '/' (separators in a row count as one).
std::vector<std::wstring> tokens(const std::wstring& text)
{
    std::vector<std::wstring> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = text.find_first_not_of(L'/', at);
        if (start == std::wstring::npos)
            break;
        const std::size_t end = std::min(text.find(L'/', start), text.size());
        out.push_back(text.substr(start, end - start));
        at = end;
    }
    return out;
}

/// The first count tokens as whole decimal numbers; false when one is
/// missing or is not a number.
bool numbers(const std::wstring& text, std::size_t count, std::vector<int>& out)
{
    const std::vector<std::wstring> parts = tokens(text);
    if (parts.size() < count)
        return false;
    out.clear();
    for (std::size_t i = 0; i < count; ++i) {
        const wchar_t* begin = parts[i].c_str();
        wchar_t* end = nullptr;
        errno = 0;
        const long value = std::wcstol(begin, &end, 10);
        if (end == begin || *end != 0 || errno == ERANGE || value < INT_MIN || value > INT_MAX)
            return false;
        out.push_back(static_cast<int>(value));
    }
    return true;
}

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

BDATuneRequest::BDATuneRequest(FilterRef networkProvider, FilterRef tunerFilter, VekSatellite* bus)
    : TuneRequest(bus), m_networkProvider(std::move(networkProvider)), m_tunerFilter(std::move(tunerFilter))
{
}

BDATuneRequest::BDATuneRequest(FilterRef networkProvider, FilterRef tunerFilter, VekSatellite* bus,
                               VideoControl* control)
    : TuneRequest(bus), m_networkProvider(std::move(networkProvider)), m_tunerFilter(std::move(tunerFilter)),
      m_control(control)
{
    if (m_control && SUCCEEDED(m_control->get_InputActive(m_input)) && !m_tunerFilter)
        m_tunerFilter = m_control->inputFilter();
}

BDATuneRequest::~BDATuneRequest() = default;

HRESULT BDATuneRequest::init(const std::wstring& mediumType)
{
    m_mediumType = mediumType;
    std::wstring wanted = L"Cable";
    if (mediumType == L"tv.channel.atsc")
        wanted = L"ATSC";
    else if (mediumType == L"tv.channel.dvbt")
        wanted = L"DVB-T";
    else if (mediumType == L"tv.channel.analog")
        wanted = m_tuningSpace == kAuxiliaryInput && m_tuningChannel < 2 ? L"AuxIn1"
                 : m_tunerInput == 1                                    ? L"Antenna"
                                                                        : L"Cable";
    const TuningSpace* found = nullptr;
    for (const TuningSpace& space : TuningSpace::all()) {
        logDebug(L"uniquename is %ls", space.uniqueName.c_str());
        if (space.uniqueName == wanted) {
            found = &space;
            break;
        }
    }
    if (!found) {
        logError(L"Desired pTuningSpace not found ");
        return E_FAIL;
    }
    m_spaceName = found->uniqueName;
    m_haveSpace = true;
    if (mediumType == L"tv.channel.analog") {
        logInfo(L" QueryInterface is %X", 0u);
        if (m_tuningSpace != kAuxiliaryInput) {
            logInfo(L"put_InputType returned  %X", 0u);
            logInfo(L"put_CountryCode for %d  returned  %X", m_countryCode, 0u);
        }
        logInfo(L" put__NetworkType returned  %X", 0u);
    }
    return 0;
}

SimulatedBdaTuner* BDATuneRequest::tuner() const
{
    if (auto* direct = dynamic_cast<SimulatedBdaTuner*>(m_networkProvider.get()))
        return direct;
    // The provider hands its requests to the tuner it feeds.
    if (m_networkProvider) {
        for (Pin* pin : m_networkProvider->pins())
            if (pin->direction() == PinDirection::Output && pin->connectedTo())
                if (auto* fed = dynamic_cast<SimulatedBdaTuner*>(&pin->connectedTo()->filter()))
                    return fed;
    }
    return dynamic_cast<SimulatedBdaTuner*>(m_tunerFilter.get());
}

HRESULT BDATuneRequest::submit(const kiv::capture::TuneRequest& request, VARIANT* tuned)
{
    if (tuned)
        VariantClear(tuned);
    if (m_control)
        return submitToInput(request, tuned);
    HRESULT result = 0;
    if (m_networkProvider) {
        SimulatedBdaTuner* target = tuner();
        if (!target) {
            logError(L"Failed while interfacing Tuner with Network Provider");
            return E_FAIL;
        }
        result = target->putTuneRequest(request);
        if (result < 0) {
            logError(L"Failed to submit the Tune Tequest to the Network Provider %X", static_cast<unsigned>(result));
            return result;
        }
    }
    logInfo(L"Tune Tequest to the Network Provider returned %X", static_cast<unsigned>(result));
    return result;
}

HRESULT BDATuneRequest::submitToInput(const kiv::capture::TuneRequest& request, VARIANT* tuned)
{
    HRESULT result = E_FAIL;
    if (auto* analog = dynamic_cast<AnalogTunerControl*>(m_tunerFilter.get()))
        result = analog->putChannel(request.channel);
    else if (SimulatedBdaTuner* digital = tuner())
        result = digital->putTuneRequest(request);
    else
        logError(L"Failed while interfacing Tuner with Network Provider");
    if (result < 0) {
        logError(L"Failed to submit the Tune Tequest to the Network Provider %X", static_cast<unsigned>(result));
        return result;
    }
    // The control's View takes the request by reference.
    m_viewRequest = request;
    if (tuned) {
        tuned->vt = VT_BYREF | VT_UNKNOWN;
        tuned->byref = &m_viewRequest;
    }
    logInfo(L"Tune Tequest to the Network Provider returned %X", static_cast<unsigned>(result));
    return result;
}

HRESULT BDATuneRequest::setChannel(const std::wstring& channel, VARIANT* tuned)
{
    if (!m_haveSpace)
        return E_FAIL;
    kiv::capture::TuneRequest request;
    request.space = m_spaceName;
    std::vector<int> v;
    if (m_mediumType == L"tv.channel.atsc") {
        if (!numbers(channel, 3, v)) {
            logError(L"Bad ATSC medium format %ls", channel.c_str());
            return E_FAIL;
        }
        request.locator.physicalChannel = v[0];
        request.channel = v[1];
        request.minorChannel = v[2];
        logDebug(L"After calling put_Locator %X", 0u);
        logInfo(L"BDA Tuning Phys %d  Major %d Minor %d", v[0], v[1], v[2]);
        const HRESULT result = submit(request, tuned);
        if (result >= 0)
            m_atscLocator = std::make_unique<Locator>(request.locator);
        return result;
    }
    if (m_mediumType == L"tv.channel.dvbt") {
        if (!numbers(channel, 5, v)) {
            logError(L"Bad DVBT medium format %ls", channel.c_str());
            return E_FAIL;
        }
        request.locator.carrierFrequency = v[0];
        request.locator.bandwidth = v[1];
        // The ids are given all together or not at all.
        if (v[2] != -1 && v[3] != -1 && v[4] != -1) {
            request.onid = v[2];
            request.tsid = v[3];
            request.sid = v[4];
            request.channel = v[4];
        }
        logInfo(L"BDA Tuning freq %d band %d onid %d sid %d tsid %d", v[0], v[1], v[2], v[4], v[3]);
        const HRESULT result = submit(request, tuned);
        if (result >= 0)
            m_dvbtLocator = std::make_unique<Locator>(request.locator);
        return result;
    }
    // Analog spaces: a number; with a set-top box the tuner stays on the
    // tuning channel and the box takes the number.
    const int n = static_cast<int>(std::wcstol(channel.c_str(), nullptr, 10));
    int wanted = n;
    logInfo(L" CreateTuneRequest is %X", 0u);
    if (m_tuningSpace == kAuxiliaryInput || m_tuningSpace == kTunerInput) {
        tuneSetTopBox(n);
        m_lastSetTopBoxChannel = n;
        wanted = m_tuningChannel;
    }
    request.channel = wanted;
    const HRESULT result = submit(request, tuned);
    if (result < 0)
        return result;
    // The tuner must hold the channel it was given.
    SimulatedBdaTuner* target = m_networkProvider || m_control ? tuner() : nullptr;
    if (target && target->tuneRequest().channel != wanted) {
        logError(L"set channel failed got %d while setting %d", target->tuneRequest().channel, wanted);
        return E_FAIL;
    }
    return result;
}

HRESULT BDATuneRequest::getChannel(std::wstring& channel)
{
    channel = L"-1";
    const bool atsc = m_mediumType == L"tv.channel.atsc", dvbt = m_mediumType == L"tv.channel.dvbt";
    if (!atsc && !dvbt)
        return 0;
    SimulatedBdaTuner* target = m_networkProvider || m_control ? tuner() : nullptr;
    if (!target) {
        logError(L"Failed while interfacing Tuner with Network Provider");
        return E_FAIL;
    }
    const kiv::capture::TuneRequest current = target->tuneRequest();
    if (atsc) {
        const int physical = m_atscLocator ? m_atscLocator->physicalChannel : -1;
        channel = std::to_wstring(physical) + L"/" + std::to_wstring(current.channel) + L"/" +
                  std::to_wstring(current.minorChannel);
        return 0;
    }
    const int frequency = m_dvbtLocator ? m_dvbtLocator->carrierFrequency : -1;
    const int bandwidth = m_dvbtLocator ? m_dvbtLocator->bandwidth : -1;
    channel = std::to_wstring(frequency) + L"/" + std::to_wstring(bandwidth) + L"/" + std::to_wstring(current.onid) +
              L"/" + std::to_wstring(current.tsid) + L"/" + std::to_wstring(current.sid);
    return 0;
}

HRESULT BDATuneRequest::getSignalStatistics(Statistics& statistics)
{
    logDebug(L"getSignalStatistics");
    if (!m_tunerFilter)
        return E_FAIL;
    auto* target = dynamic_cast<SimulatedBdaTuner*>(m_tunerFilter.get());
    if (!target) {
        logError(L"Cannot Find IID_IBDA_Topology %X", static_cast<unsigned>(E_NOINTERFACE));
        return E_NOINTERFACE;
    }
    const SignalStatistics s = target->signalStatistics();
    statistics.locked = s.locked;
    statistics.present = s.present;
    statistics.strength = s.strength;
    statistics.quality = std::min(s.quality, 100);
    return 0;
}

bool BDATuneRequest::isSignalPresent(int& strength)
{
    strength = 0;
    if (m_mediumType == L"tv.channel.analog")
        return false; // only the video control's analog tuner could tell
    const int64_t start = nowMs();
    for (int attempt = 0; attempt < 5; ++attempt) {
        Statistics s;
        if (getSignalStatistics(s) < 0) {
            logDebug(L"Can't get signal statistics");
            return true;
        }
        logInfo(L"locked, present, strength, quality %d %d %d %d", s.locked ? 1 : 0, s.present ? 1 : 0, s.strength,
                s.quality);
        if (s.locked && s.quality > 0) {
            strength = s.quality;
            return true;
        }
        if (nowMs() - start > 3000)
            return false;
        if (attempt < 4)
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return false;
}
