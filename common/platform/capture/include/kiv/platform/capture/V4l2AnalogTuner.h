#pragma once
// The tuner of a V4L2 card's tuner input, as a filter of the card's graph:
// its outputs "Analog Video" and "Analog Audio" feed the card's capture
// filter (V4l2CaptureFilter), and a channel number is tuned on the node with
// VIDIOC_S_FREQUENCY at the channel plan's frequency for the country and
// input it is told. The signal is read with VIDIOC_G_TUNER: present above half
// strength (a picture a megahertz off the channel reads half, and is grey).

#include "kiv/platform/capture/AnalogTunerControl.h"
#include "kiv/platform/capture/BaseFilter.h"

#include <atomic>
#include <mutex>

namespace kiv {
namespace capture {

class V4l2AnalogTuner : public BaseFilter, public AnalogTunerControl {
public:
    V4l2AnalogTuner(std::wstring name, std::string node, int input, int tuner);

    /// E_INVALIDARG for a channel outside the plan; kDeviceInUse or
    /// kDeviceGone when the node cannot be tuned.
    HRESULT putChannel(int32_t channel) override;
    int32_t channel() const override;
    bool signalPresent() const override;
    /// The signal strength where it is tuned, 0-65535; -1 when unreadable.
    int signalStrength() const;
    void setCountryCode(int32_t code) override { m_countryCode.store(code); }
    int32_t countryCode() const override { return m_countryCode.load(); }
    void setInputType(int32_t type) override { m_inputType.store(type); }
    int32_t inputType() const override { return m_inputType.load(); }

    std::vector<MediaType> mediaTypes(const Pin& pin) const override;
    HRESULT checkMediaType(const Pin& pin, const MediaType& type) override;

private:
    const std::string m_node;
    const int m_input;
    const int m_tuner;
    mutable std::mutex m_lock;
    int32_t m_channel{0};
    std::atomic<int32_t> m_countryCode{1};
    std::atomic<int32_t> m_inputType{1};
};

} // namespace capture
} // namespace kiv
