/*
 * Base for filters that change a sample in its own buffer and pass it on, so input and output
 * share one media type.
 */
#include "kiv/platform/capture/TransInPlaceFilter.h"

namespace kiv {
namespace capture {

TransInPlaceFilter::TransInPlaceFilter(std::wstring name)
    : BaseFilter(std::move(name)), m_input(&addPin(L"Input", PinDirection::Input)),
      m_output(&addPin(L"Output", PinDirection::Output))
{
}

HRESULT TransInPlaceFilter::checkMediaType(const Pin& pin, const MediaType& type)
{
    if (&pin == m_input)
        return checkInputType(type);
    MediaType in;
    // The output has no type of its own: until the input is connected it refuses every type and
    // offers none.
    if (FAILED(m_input->connectionMediaType(in)))
        return E_UNEXPECTED;
    return in == type ? S_OK : E_FAIL;
}

std::vector<MediaType> TransInPlaceFilter::mediaTypes(const Pin& pin) const
{
    if (&pin == m_input) {
        // Once the output is connected, what lies downstream decides.
        if (Pin* down = m_output->connectedTo())
            return down->preferredTypes();
        return inputTypes();
    }
    MediaType in;
    if (FAILED(m_input->connectionMediaType(in)))
        return {};
    return {in};
}

HRESULT TransInPlaceFilter::receive(Pin& input, MediaSample& sample)
{
    const HRESULT hr = transform(sample);
    // A sample whose transform failed isn't delivered; the error goes back to the sender.
    if (FAILED(hr))
        return hr;
    return m_output->deliver(sample);
}

} // namespace capture
} // namespace kiv
