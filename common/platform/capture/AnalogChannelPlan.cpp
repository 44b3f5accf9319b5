#include "kiv/platform/capture/AnalogChannelPlan.h"

namespace kiv {
namespace capture {

namespace {

bool americas(int32_t countryCode) { return countryCode == 1; }

/// The Americas' antenna plan, channels 2-69, in kHz.
uint32_t ntscAntenna(int32_t n)
{
    if (n >= 2 && n <= 4)
        return 55250 + 6000 * static_cast<uint32_t>(n - 2);
    if (n >= 5 && n <= 6)
        return 77250 + 6000 * static_cast<uint32_t>(n - 5);
    if (n >= 7 && n <= 13)
        return 175250 + 6000 * static_cast<uint32_t>(n - 7);
    if (n >= 14 && n <= 69)
        return 471250 + 6000 * static_cast<uint32_t>(n - 14);
    return 0;
}

/// The standard cable plan, channels 2-125: 2-13 as on the antenna, then the
/// mid band (14-22), the super and hyper bands (23-94), the channels below
/// (95-99) and the upper ones (100-125).
uint32_t ntscCable(int32_t n)
{
    if (n >= 2 && n <= 13)
        return ntscAntenna(n);
    if (n >= 14 && n <= 22)
        return 121250 + 6000 * static_cast<uint32_t>(n - 14);
    if (n >= 23 && n <= 94)
        return 217250 + 6000 * static_cast<uint32_t>(n - 23);
    if (n >= 95 && n <= 99)
        return 91250 + 6000 * static_cast<uint32_t>(n - 95);
    if (n >= 100 && n <= 125)
        return 649250 + 6000 * static_cast<uint32_t>(n - 100);
    return 0;
}

/// The CCIR plan: E2-E4 (band I, 7 MHz apart), E5-E12 (band III), 21-69 (UHF, 8 MHz).
uint32_t ccir(int32_t n)
{
    if (n >= 2 && n <= 4)
        return 48250 + 7000 * static_cast<uint32_t>(n - 2);
    if (n >= 5 && n <= 12)
        return 175250 + 7000 * static_cast<uint32_t>(n - 5);
    if (n >= 21 && n <= 69)
        return 471250 + 8000 * static_cast<uint32_t>(n - 21);
    return 0;
}

} // namespace

uint32_t AnalogChannelPlan::frequencyKHz(int32_t countryCode, int32_t inputType, int32_t channel)
{
    if (americas(countryCode))
        return inputType == kCable ? ntscCable(channel) : ntscAntenna(channel);
    return ccir(channel);
}

int32_t AnalogChannelPlan::lastChannel(int32_t countryCode, int32_t inputType)
{
    if (americas(countryCode))
        return inputType == kCable ? 125 : 69;
    return 69;
}

} // namespace capture
} // namespace kiv
