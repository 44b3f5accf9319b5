#pragma once
// What an analog TV tuner filter offers besides its pins: tuning by channel
// number on the country's channel plan, and whether the tuned channel has a
// signal. The simulated tuner and the V4L2 one both answer it, so that the
// tune requests, the scan and the video control drive either.

#include "kiv/platform/OleAuto.h"

#include <cstdint>

namespace kiv {
namespace capture {

class AnalogTunerControl {
public:
    virtual ~AnalogTunerControl() = default;
    /// Tunes to a channel (> 0); a failure past the tuner's last channel.
    virtual HRESULT putChannel(int32_t channel) = 0;
    virtual int32_t channel() const = 0;
    /// True when the tuned channel has a picture.
    virtual bool signalPresent() const = 0;
    /// The country (telephone code) and input (0 cable, 1 antenna), which
    /// choose the channel plan.
    virtual void setCountryCode(int32_t code) = 0;
    virtual int32_t countryCode() const = 0;
    virtual void setInputType(int32_t type) = 0;
    virtual int32_t inputType() const = 0;
};

} // namespace capture
} // namespace kiv
