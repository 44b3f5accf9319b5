/*
 * Links a source to a sink, optionally through an intermediate filter, by connecting free pins in
 * the graph. The overload taking a filter picks an output pin and hands over to the one taking a
 * pin, which makes the connections in stream order.
 */
#include "kiv/platform/capture/CaptureGraphBuilder.h"

namespace kiv {
namespace capture {

namespace {

bool offersMajor(const Pin* pin, const Guid* majorType)
{
    // A null majorType means the caller accepts any kind of stream.
    if (!majorType)
        return true;
    for (const auto& type : pin->preferredTypes())
        if (type.majorType == *majorType)
            return true;
    return false;
}

} // namespace

Pin* CaptureGraphBuilder::firstFreePin(BaseFilter* filter, PinDirection direction)
{
    if (!filter)
        return nullptr;
    for (Pin* pin : filter->pins())
        if (pin->direction() == direction && !pin->connectedTo())
            return pin;
    return nullptr;
}

HRESULT CaptureGraphBuilder::renderStream(const Guid* majorType, BaseFilter* source, BaseFilter* intermediate,
                                          BaseFilter* sink)
{
    if (!source)
        return E_POINTER;
    // Only the first matching pin is tried; its result is returned even if another pin would also
    // match.
    for (Pin* pin : source->pins())
        if (pin->direction() == PinDirection::Output && !pin->connectedTo() && offersMajor(pin, majorType))
            return renderStream(majorType, pin, intermediate, sink);
    return E_FAIL;
}

HRESULT CaptureGraphBuilder::renderStream(const Guid* majorType, Pin* source, BaseFilter* intermediate,
                                          BaseFilter* sink)
{
    if (!m_graph)
        return E_UNEXPECTED;
    if (!source || (!intermediate && !sink))
        return E_POINTER;
    Pin* next = source;
    if (intermediate) {
        HRESULT hr = m_graph->connect(next, firstFreePin(intermediate, PinDirection::Input));
        if (FAILED(hr))
            return hr;
        // Without a sink the chain ends at the intermediate filter, whose output stays
        // unconnected.
        if (!sink)
            return S_OK;
        next = firstFreePin(intermediate, PinDirection::Output);
    }
    return m_graph->connect(next, firstFreePin(sink, PinDirection::Input));
}

} // namespace capture
} // namespace kiv
