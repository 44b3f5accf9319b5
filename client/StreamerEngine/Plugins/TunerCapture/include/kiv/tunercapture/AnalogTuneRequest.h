#pragma once
// The tune request of an analog capture card: its crossbars pick the input
// (the tuner for TV, S-Video or composite for a set-top box) and the analog
// tuner upstream of the capture filter takes the channel.

#include "kiv/tunercapture/CCrossbar.h"
#include "kiv/tunercapture/TuneRequest.h"
#include "kiv/tunercapture/VekHelper.h"

#include "kiv/platform/capture/CaptureGraphBuilder.h"
#include "kiv/platform/capture/AnalogTunerControl.h"

#include <memory>

class AnalogTuneRequest : public TuneRequest {
public:
    AnalogTuneRequest(kiv::capture::FilterRef captureFilter, kiv::capture::CaptureGraphBuilder* builder,
                      VekHelper* bus);
    ~AnalogTuneRequest() override;

    /// Builds the crossbar routings from the capture filter's analog video
    /// input and routes the tuner (else the first routing); E_FAIL without
    /// a crossbar. The medium type is not used.
    HRESULT init(const std::wstring& mediumType) override;
    HRESULT setChannel(const std::wstring& channel, VARIANT* tuned) override;
    HRESULT getChannel(std::wstring& channel) override;
    bool isSignalPresent(int& strength) override;

    /// Routes the first routing of that physical type (else routing 0)
    /// unless the current one has it already; always 0.
    HRESULT selectCrossbarInput(int physicalType);
    HRESULT setTunerChannel(int channel);
    /// The routings found by init.
    int routingCount() const { return m_routingCount; }
    CCrossbar* crossbar() const { return m_crossbar.get(); }

private:
    /// The analog tuner upstream of the capture filter, or null.
    kiv::capture::AnalogTunerControl* findInterface() const;
    void setCrossbarSettings();

    int m_routingCount{0};
    std::unique_ptr<CCrossbar> m_crossbar;
    kiv::capture::FilterRef m_captureFilter;
    kiv::capture::CaptureGraphBuilder* m_builder{nullptr};
};
