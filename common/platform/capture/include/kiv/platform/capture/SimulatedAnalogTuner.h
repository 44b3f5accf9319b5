#pragma once
// A simulated analog TV tuner: channel N plays "ch<N>.mpg" of its folder.
// Its outputs "Analog Video" and "Analog Audio" feed a crossbar's tuner
// inputs; the signal is present when the channel's file exists.

#include "kiv/platform/capture/AnalogTunerControl.h"
#include "kiv/platform/capture/BaseFilter.h"
#include "kiv/platform/capture/ChannelProvider.h"

#include <atomic>
#include <mutex>

namespace kiv {
namespace capture {

class SimulatedAnalogTuner : public BaseFilter, public ChannelProvider, public AnalogTunerControl {
public:
    SimulatedAnalogTuner(std::wstring name, std::string folder);

    /// Tunes to a channel (> 0); E_INVALIDARG otherwise.
    HRESULT putChannel(int32_t channel) override;
    int32_t channel() const override;
    /// True when the tuned channel has a file.
    bool signalPresent() const override;
    /// The country (telephone code) and input (0 cable, 1 antenna) it is
    /// told; they do not change what it plays.
    void setCountryCode(int32_t code) override { m_countryCode.store(code); }
    int32_t countryCode() const override { return m_countryCode.load(); }
    void setInputType(int32_t type) override { m_inputType.store(type); }
    int32_t inputType() const override { return m_inputType.load(); }

    std::vector<MediaType> mediaTypes(const Pin& pin) const override;
    HRESULT checkMediaType(const Pin& pin, const MediaType& type) override;
    std::string channelFileFor(const Pin& output) const override;

private:
    const std::string m_folder;
    mutable std::mutex m_lock;
    int32_t m_channel{0};
    std::atomic<int32_t> m_countryCode{1};
    std::atomic<int32_t> m_inputType{0};
};

} // namespace capture
} // namespace kiv
