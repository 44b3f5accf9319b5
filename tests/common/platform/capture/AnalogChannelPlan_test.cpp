/*
 * Checks the table of analog picture carriers by asking for single channels at the edges of each
 * band, per country and input. Within a band the carriers are evenly spaced, so a right first and
 * last channel also pin the spacing. For country 1 on the antenna, channel 69 lies 55 steps of
 * 6000 kHz above channel 14: 471250 + 330000 = 801250.
 */
#include "kiv/platform/capture/AnalogChannelPlan.h"

#include <gtest/gtest.h>

using kiv::capture::AnalogChannelPlan;

namespace {

TEST(AnalogChannelPlan, PictureCarriersOfKnownChannels)
{
    constexpr int32_t cable = AnalogChannelPlan::kCable, antenna = AnalogChannelPlan::kAntenna;
    struct Case {
        int32_t country, input, channel;
        // Zero is the expected answer for a channel the plan does not have, such as 13 on German
        // cable.
        uint32_t kHz;
    } cases[] = {
        // The Americas, antenna: the edges of each band.
        {1, antenna, 2, 55250}, {1, antenna, 4, 67250}, {1, antenna, 5, 77250}, {1, antenna, 6, 83250},
        {1, antenna, 7, 175250}, {1, antenna, 13, 211250}, {1, antenna, 14, 471250}, {1, antenna, 69, 801250},
        {1, antenna, 70, 0}, {1, antenna, 1, 0},
        // The Americas, cable: mid band, super/hyper band, the channels below and above.
        {1, cable, 13, 211250}, {1, cable, 14, 121250}, {1, cable, 22, 169250}, {1, cable, 23, 217250},
        {1, cable, 94, 643250}, {1, cable, 95, 91250}, {1, cable, 99, 115250}, {1, cable, 100, 649250},
        {1, cable, 125, 799250}, {1, cable, 126, 0},
        // CCIR (Germany), the same on cable: E2-E12, no 13-20, UHF 21-69.
        {49, antenna, 2, 48250}, {49, antenna, 4, 62250}, {49, antenna, 5, 175250}, {49, antenna, 12, 224250},
        {49, cable, 13, 0}, {49, antenna, 20, 0}, {49, antenna, 21, 471250}, {49, cable, 69, 855250},
        {49, antenna, 70, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AnalogChannelPlan::frequencyKHz(c.country, c.input, c.channel), c.kHz)
            << "country " << c.country << " input " << c.input << " channel " << c.channel;
    // These limits agree with the table, where the next channel up gives 0.
    EXPECT_EQ(AnalogChannelPlan::lastChannel(1, cable), 125);
    EXPECT_EQ(AnalogChannelPlan::lastChannel(1, antenna), 69);
    EXPECT_EQ(AnalogChannelPlan::lastChannel(49, cable), 69);
}

} // namespace
