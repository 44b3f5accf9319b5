#include "kiv/platform/capture/V4l2AnalogTuner.h"
#include "kiv/platform/capture/AnalogChannelPlan.h"
#include "kiv/platform/capture/CaptureResults.h"
#include "kiv/platform/capture/V4l2Node.h"

#include <cerrno>

namespace kiv {
namespace capture {

V4l2AnalogTuner::V4l2AnalogTuner(std::wstring name, std::string node, int input, int tuner)
    : BaseFilter(std::move(name)), m_node(std::move(node)), m_input(input), m_tuner(tuner)
{
    addPin(L"Analog Video", PinDirection::Output);
    addPin(L"Analog Audio", PinDirection::Output);
}

HRESULT V4l2AnalogTuner::putChannel(int32_t channel)
{
    const int32_t country = m_countryCode.load(), input = m_inputType.load();
    if (channel <= 0 || channel > AnalogChannelPlan::lastChannel(country, input))
        return E_INVALIDARG;
    const uint32_t kHz = AnalogChannelPlan::frequencyKHz(country, input, channel);
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_channel = channel;
    }
    // A number of the plan that names no channel is tuned to nothing: it has
    // no signal, and the scan goes on past it.
    if (kHz == 0)
        return S_OK;
    V4l2Node node(m_node);
    if (!node.isOpen())
        return node.error() == EBUSY ? kDeviceInUse : kDeviceGone;
    // The tuner belongs to the card's tuner input: while the card captures
    // from another input, that input is the one switched to.
    if (!node.selectInput(m_input) && node.error() != EBUSY)
        return E_FAIL;
    if (!node.setFrequency(m_tuner, kHz))
        return node.error() == EBUSY ? kDeviceInUse : E_FAIL;
    return S_OK;
}

int32_t V4l2AnalogTuner::channel() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_channel;
}

int V4l2AnalogTuner::signalStrength() const
{
    const int32_t tuned = channel();
    if (tuned <= 0 || AnalogChannelPlan::frequencyKHz(m_countryCode.load(), m_inputType.load(), tuned) == 0)
        return 0;
    V4l2Node node(m_node);
    return node.signal(m_tuner);
}

bool V4l2AnalogTuner::signalPresent() const { return signalStrength() > 0x8000; }

std::vector<MediaType> V4l2AnalogTuner::mediaTypes(const Pin& pin) const
{
    MediaType type;
    type.majorType = &pin == pins()[0] ? guids::kMediaAnalogVideo : guids::kMediaAnalogAudio;
    return {type};
}

HRESULT V4l2AnalogTuner::checkMediaType(const Pin& pin, const MediaType& type)
{
    return type.majorType == mediaTypes(pin).front().majorType ? S_OK : kTypeNotAccepted;
}

} // namespace capture
} // namespace kiv
