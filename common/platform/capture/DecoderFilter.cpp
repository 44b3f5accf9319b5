/*
 * Transform that turns a compressed stream into raw frames. The input has to be connected first,
 * because its type decides what the output can offer; connecting the output then opens the decoder
 * with both types. Samples enter through receive() and leave through the output pin as zero or
 * more frames.
 */
#include "kiv/platform/capture/DecoderFilter.h"
#include "kiv/platform/capture/CaptureResults.h"

namespace kiv {
namespace capture {

DecoderFilter::DecoderFilter()
    : BaseFilter(L"Decoder"), m_input(&addPin(L"XForm In", PinDirection::Input)),
      m_output(&addPin(L"XForm Out", PinDirection::Output))
{
}

DecoderFilter::~DecoderFilter() = default;

FilterRef DecoderFilter::forType(const MediaType& compressed)
{
    // A null result makes FilterGraph::connect try the next type.
    if (!StreamDecoder::decodes(compressed))
        return nullptr;
    return std::make_shared<DecoderFilter>();
}

HRESULT DecoderFilter::checkMediaType(const Pin& pin, const MediaType& type)
{
    if (&pin == m_input)
        return StreamDecoder::decodes(type) ? S_OK : kTypeNotAccepted;
    for (const auto& raw : mediaTypes(pin))
        if (raw == type)
            return S_OK;
    return kTypeNotAccepted;
}

std::vector<MediaType> DecoderFilter::mediaTypes(const Pin& pin) const
{
    if (&pin == m_input)
        return {};
    // Until the input is connected there is no type to derive raw ones from, so the output offers
    // none.
    MediaType in;
    if (FAILED(m_input->connectionMediaType(in)))
        return {};
    return StreamDecoder::rawTypes(in);
}

void DecoderFilter::connected(Pin& pin, const MediaType& type)
{
    if (&pin != m_output)
        return;
    MediaType in;
    m_input->connectionMediaType(in);
    std::lock_guard<std::mutex> hold(m_lock);
    m_decoder = std::make_unique<StreamDecoder>();
    // After a failed open m_decoder stays null, and receive() answers E_UNEXPECTED.
    if (!m_decoder->open(in, type))
        m_decoder.reset();
}

HRESULT DecoderFilter::receive(Pin& input, MediaSample& sample)
{
    // Frames are gathered under the lock but delivered after its release, so filters further down
    // don't run while m_lock is held.
    std::vector<MediaSample> frames;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_decoder)
            return E_UNEXPECTED;
        m_decoder->decode(sample, frames);
    }
    for (auto& frame : frames)
        m_output->deliver(frame);
    return S_OK;
}

void DecoderFilter::endOfStream(Pin& input) { m_output->deliverEndOfStream(); }

HRESULT DecoderFilter::stop()
{
    // A new run starts with a fresh decoder: no frames of the last run linger.
    MediaType in, out;
    // Both types are needed to open a decoder, so this is skipped while either pin is unconnected.
    if (SUCCEEDED(m_input->connectionMediaType(in)) && SUCCEEDED(m_output->connectionMediaType(out))) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_decoder = std::make_unique<StreamDecoder>();
        if (!m_decoder->open(in, out))
            m_decoder.reset();
    }
    return BaseFilter::stop();
}

} // namespace capture
} // namespace kiv
