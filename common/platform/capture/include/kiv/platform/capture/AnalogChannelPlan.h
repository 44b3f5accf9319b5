#pragma once
// The analog TV channel plans a tuner tunes channel numbers on: the picture
// carrier of each channel, by country (telephone code) and input. Country 1
// (the Americas' NTSC plan): antenna channels 2-69, cable channels 2-125 of
// the standard cable plan. Other countries: the CCIR plan, channels 2-12 in
// VHF bands I and III (E2-E12) and 21-69 in UHF, antenna and cable alike.

#include <cstdint>

namespace kiv {
namespace capture {

class AnalogChannelPlan {
public:
    static constexpr int32_t kCable = 0, kAntenna = 1;
    /// The picture carrier of channel in kHz; 0 for a number inside the plan
    /// that names no channel (13-20 of the CCIR plan), and for one outside it.
    static uint32_t frequencyKHz(int32_t countryCode, int32_t inputType, int32_t channel);
    /// The highest channel number of the plan.
    static int32_t lastChannel(int32_t countryCode, int32_t inputType);
};

} // namespace capture
} // namespace kiv
