/*
 * Simulates a switch that connects each output to one input of the same kind, audio or video.
 * Connectors and pins are set up in the constructor and share indexes, while m_routes holds the
 * chosen input for each output and is guarded by m_lock. A request for the channel file of an
 * output goes through its route to the matching input pin and on upstream, so changing a route
 * changes the file found there.
 */
#include "kiv/platform/capture/SimulatedCrossbar.h"
#include "kiv/platform/capture/CaptureResults.h"

namespace kiv {
namespace capture {

// With this set, video output 0 starts on input 0 and audio output 1 on input 3, the first audio
// input.
SimulatedCrossbar::SimulatedCrossbar(std::wstring name)
    : SimulatedCrossbar(std::move(name),
                        {{L"Video Tuner In", kPhysicalVideoTuner},
                         {L"Video Composite In", kPhysicalVideoComposite},
                         {L"Video SVideo In", kPhysicalVideoSVideo},
                         {L"Audio Tuner In", kPhysicalAudioTuner},
                         {L"Audio Line In", kPhysicalAudioLine}},
                        {{L"Video Decoder Out", kPhysicalVideoDecoder}, {L"Audio Decoder Out", kPhysicalAudioDecoder}})
{
}

SimulatedCrossbar::SimulatedCrossbar(std::wstring name, std::vector<Connector> inputs, std::vector<Connector> outputs)
    : BaseFilter(std::move(name)), m_inputs(std::move(inputs)), m_outputs(std::move(outputs))
{
    // Inputs first, in order, so an input's crossbar index is its input pin index.
    for (const auto& c : m_inputs)
        m_inputPins.push_back(&addPin(c.name, PinDirection::Input));
    for (const auto& c : m_outputs)
        m_outputPins.push_back(&addPin(c.name, PinDirection::Output));
    // Each output starts on the first input of its kind.
    for (const auto& out : m_outputs) {
        // Stays -1 when no input is of the output's kind; the push below still happens, so
        // m_routes keeps one entry per output.
        long first = -1;
        for (size_t i = 0; i < m_inputs.size() && first < 0; ++i)
            if (isAudio(m_inputs[i].physicalType) == isAudio(out.physicalType))
                first = static_cast<long>(i);
        m_routes.push_back(first);
    }
}

HRESULT SimulatedCrossbar::route(long output, long input)
{
    if (output < 0 || output >= static_cast<long>(m_outputs.size()) || input < 0 ||
        input >= static_cast<long>(m_inputs.size()))
        return E_INVALIDARG;
    // Sound cannot be routed to a picture output or the reverse. The connector lists need no lock
    // here, as they do not change after construction.
    if (isAudio(m_outputs[static_cast<size_t>(output)].physicalType) !=
        isAudio(m_inputs[static_cast<size_t>(input)].physicalType))
        return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(m_lock);
    m_routes[static_cast<size_t>(output)] = input;
    return S_OK;
}

HRESULT SimulatedCrossbar::canRoute(long output, long input)
{
    if (output < 0 || output >= static_cast<long>(m_outputs.size()) || input < 0 ||
        input >= static_cast<long>(m_inputs.size()))
        return E_INVALIDARG;
    // A mismatch of kinds gives S_FALSE, which SUCCEEDED accepts, so callers must compare with
    // S_OK. route answers the same pair with E_INVALIDARG.
    return isAudio(m_outputs[static_cast<size_t>(output)].physicalType) ==
                   isAudio(m_inputs[static_cast<size_t>(input)].physicalType)
               ? S_OK
               : S_FALSE;
}

HRESULT SimulatedCrossbar::relatedPin(bool isInput, long index, long& related)
{
    // A valid connector without a partner leaves -1 here and still returns S_OK, so callers must
    // check the value as well as the result.
    related = -1;
    const std::vector<Connector>& list = isInput ? m_inputs : m_outputs;
    if (index < 0 || index >= static_cast<long>(list.size()))
        return E_INVALIDARG;
    const long type = list[static_cast<size_t>(index)].physicalType;
    auto first = [&](auto wanted) {
        for (size_t i = 0; i < list.size(); ++i)
            if (wanted(list[i].physicalType))
                return static_cast<long>(i);
        return -1L;
    };
    // An output pairs with the first output of the other kind. Among the default inputs, 0 and 3
    // pair with each other, while 1 and 2 both give 4. The relation is not symmetric: 4 gives back
    // 1, the first video input that is not a tuner.
    if (!isInput)
        related = first([&](long t) { return isAudio(t) != isAudio(type); });
    else if (type == kPhysicalVideoTuner)
        related = first([](long t) { return t == kPhysicalAudioTuner; });
    else if (type == kPhysicalAudioTuner)
        related = first([](long t) { return t == kPhysicalVideoTuner; });
    else if (!isAudio(type))
        related = first([](long t) { return t == kPhysicalAudioLine; });
    else if (type == kPhysicalAudioLine)
        related = first([](long t) { return !isAudio(t) && t != kPhysicalVideoTuner; });
    return S_OK;
}

long SimulatedCrossbar::routedTo(long output) const
{
    std::lock_guard<std::mutex> hold(m_lock);
    // An index out of range gives -1, the same answer as an output without a route.
    if (output < 0 || output >= static_cast<long>(m_routes.size()))
        return -1;
    return m_routes[static_cast<size_t>(output)];
}

HRESULT SimulatedCrossbar::pinCounts(long& outputs, long& inputs)
{
    outputs = static_cast<long>(m_outputs.size());
    inputs = static_cast<long>(m_inputs.size());
    return S_OK;
}

HRESULT SimulatedCrossbar::pinPhysicalType(bool isInput, long index, long& physicalType)
{
    const auto& list = isInput ? m_inputs : m_outputs;
    if (index < 0 || index >= static_cast<long>(list.size()))
        return E_INVALIDARG;
    physicalType = list[static_cast<size_t>(index)].physicalType;
    return S_OK;
}

std::vector<MediaType> SimulatedCrossbar::mediaTypes(const Pin& pin) const
{
    // The position in m_outputPins is also the position in m_outputs, which tells the kind. Inputs
    // are not searched and offer no types.
    for (size_t i = 0; i < m_outputPins.size(); ++i) {
        if (m_outputPins[i] == &pin) {
            MediaType type;
            type.majorType = isAudio(m_outputs[i].physicalType) ? guids::kMediaAnalogAudio : guids::kMediaAnalogVideo;
            return {type};
        }
    }
    return {};
}

HRESULT SimulatedCrossbar::checkMediaType(const Pin& pin, const MediaType& type)
{
    // Both lists are picked by direction, so that index i means the same connector in each. The
    // major type alone decides, and a pin that belongs to another filter gives E_UNEXPECTED.
    const std::vector<Connector>& list = pin.direction() == PinDirection::Input ? m_inputs : m_outputs;
    const std::vector<Pin*>& pins = pin.direction() == PinDirection::Input ? m_inputPins : m_outputPins;
    for (size_t i = 0; i < pins.size(); ++i)
        if (pins[i] == &pin)
            return type.majorType == (isAudio(list[i].physicalType) ? guids::kMediaAnalogAudio
                                                                     : guids::kMediaAnalogVideo)
                       ? S_OK
                       : kTypeNotAccepted;
    return E_UNEXPECTED;
}

std::string SimulatedCrossbar::channelFileFor(const Pin& output) const
{
    for (size_t i = 0; i < m_outputPins.size(); ++i) {
        if (m_outputPins[i] != &output)
            continue;
        // routedTo releases the lock before the search goes upstream, so no other filter is called
        // while it is held. With the default routes, output 1 leads to input pin 3.
        const long input = routedTo(static_cast<long>(i));
        return input < 0 ? std::string() : upstreamChannelFile(*m_inputPins[static_cast<size_t>(input)]);
    }
    return std::string();
}

} // namespace capture
} // namespace kiv
