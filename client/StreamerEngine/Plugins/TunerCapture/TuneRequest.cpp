/*
 * Fills the tuning settings from the registry and sends set-top box channel changes over the bus.
 */
#include "kiv/tunercapture/TuneRequest.h"

#include "kiv/vek/VekSatellite.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/HeldVariant.h"

namespace {

constexpr const wchar_t* kTVKey = L"Software\\Dorvane\\Kiv\\KivTV";

void readInt(const wchar_t* name, int& value)
{
    // A value that can't be read leaves the member at its initial setting.
    DWORD read = 0;
    if (readRegistryDWORD(kTVKey, name, read))
        value = static_cast<int>(read);
}

} // namespace

TuneRequest::TuneRequest(VekSatellite* bus) : m_bus(bus)
{
    readInt(L"CountryCode", m_countryCode);
    readInt(L"TunerInput", m_tunerInput);
    readInt(L"DVBTFrequencyOffset", m_dvbtFrequencyOffset);
    int setTopBox = 0;
    readInt(L"HasSetTopBox", setTopBox);
    // Without a set-top box the tuning space keeps its initial value. With one, a channel of 0 or
    // 1 selects kAuxiliaryInput and a higher one, such as 3, kTunerInput.
    if (setTopBox != 0) {
        m_tuningSpace = kAuxiliaryInput;
        readInt(L"TuningChannel", m_tuningChannel);
        if (m_tuningChannel > 1)
            m_tuningSpace = kTunerInput;
    }
    logDebug(L"TuningSpace %d TunerInput %d ", m_tuningSpace, m_tunerInput);
}

TuneRequest::~TuneRequest() = default;

HRESULT TuneRequest::tuneSetTopBox(int channel)
{
    // A missing bus is the one case reported as a failure.
    if (!m_bus)
        return E_FAIL;
    logDebug(L"Request IR channel");
    HeldVariant input, output, codes;
    input.v.vt = VT_I4;
    input.v.lVal = channel;
    // The infra-red program answers when it runs; its answer is not needed.
    m_bus->Request(L"any", L"STBTuneToChannel", input.v, &output.v, VEK_NOFLAGS, &codes.v);
    return 0;
}
