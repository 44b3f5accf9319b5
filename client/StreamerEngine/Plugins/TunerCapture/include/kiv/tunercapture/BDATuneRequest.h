#pragma once
// The tune request of a digital (BDA) tuner: it finds the tuning space of
// the medium type ("tv.channel.dvbt" DVB-T, "tv.channel.atsc" ATSC,
// "tv.channel.analog" the analog spaces), builds tune requests with their
// locators from channel texts and submits them to the tuner behind the
// network provider; it reads the tuned channel back and polls the signal.
// Built on a video control, it tunes the control's active input and hands
// each request back in the VARIANT (VT_BYREF) for the control's View.

#include "kiv/tunercapture/TuneRequest.h"
#include "kiv/tunercapture/VekHelper.h"

#include "kiv/platform/capture/SimulatedBdaTuner.h"
#include "kiv/platform/capture/TuningSpace.h"
#include "kiv/platform/capture/VideoControl.h"

#include <memory>

class BDATuneRequest : public TuneRequest {
public:
    BDATuneRequest(kiv::capture::FilterRef networkProvider, kiv::capture::FilterRef tunerFilter, VekSatellite* bus);
    /// The video control's form: no provider and no tuner are given; the
    /// control (not owned, it outlives the request) lends its active input.
    BDATuneRequest(kiv::capture::FilterRef networkProvider, kiv::capture::FilterRef tunerFilter, VekSatellite* bus,
                   kiv::capture::VideoControl* control);
    ~BDATuneRequest() override;

    HRESULT init(const std::wstring& mediumType) override;
    HRESULT setChannel(const std::wstring& channel, VARIANT* tuned) override;
    HRESULT getChannel(std::wstring& channel) override;
    /// Locked with a quality above 0 within five polls 500 ms apart (at most
    /// about 3 s); a tuner without statistics counts as receiving.
    bool isSignalPresent(int& strength) override;

    /// The unique name of the tuning space init found.
    const std::wstring& tuningSpaceName() const { return m_spaceName; }

private:
    struct Statistics {
        bool locked{false};
        bool present{false};
        int strength{0};
        int quality{0};
    };
    HRESULT getSignalStatistics(Statistics& statistics);
    /// The tuner that takes the network provider's requests, or null.
    kiv::capture::SimulatedBdaTuner* tuner() const;
    HRESULT submit(const kiv::capture::TuneRequest& request, VARIANT* tuned);
    HRESULT submitToInput(const kiv::capture::TuneRequest& request, VARIANT* tuned);

    std::wstring m_mediumType;
    std::wstring m_spaceName;
    bool m_haveSpace{false};
    std::unique_ptr<kiv::capture::Locator> m_atscLocator;
    std::unique_ptr<kiv::capture::Locator> m_dvbtLocator;
    kiv::capture::FilterRef m_networkProvider;
    kiv::capture::FilterRef m_tunerFilter;
    kiv::capture::VideoControl* m_control{nullptr};
    kiv::capture::VideoControlItem m_input;
    kiv::capture::TuneRequest m_viewRequest; // what the last VARIANT points at
};
