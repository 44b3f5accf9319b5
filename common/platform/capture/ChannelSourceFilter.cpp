/*
 * Source filter whose single output pin offers one MPEG-2 media type, chosen by the kind given at
 * construction, and which holds a channel file path read and written under a lock.
 */
#include "kiv/platform/capture/ChannelSourceFilter.h"
#include "kiv/platform/capture/CaptureResults.h"

namespace kiv {
namespace capture {

ChannelSourceFilter::ChannelSourceFilter(std::wstring name, Kind kind)
    : BaseFilter(std::move(name)), m_kind(kind), m_output(&addPin(L"MPEG-2 Out", PinDirection::Output))
{
}

void ChannelSourceFilter::setChannelFile(const std::string& path)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_file = path;
}

std::string ChannelSourceFilter::channelFile() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_file;
}

std::vector<MediaType> ChannelSourceFilter::mediaTypes(const Pin& pin) const
{
    MediaType type;
    type.majorType = guids::kMediaStream;
    type.subtype = m_kind == Kind::ProgramStream ? guids::kSubMpeg2Program : guids::kSubMpeg2Transport;
    return {type};
}

HRESULT ChannelSourceFilter::checkMediaType(const Pin& pin, const MediaType& type)
{
    // Major type and subtype alone are compared, so a type that differs in any other field is
    // still accepted.
    const MediaType own = mediaTypes(pin).front();
    return type.majorType == own.majorType && type.subtype == own.subtype ? S_OK : kTypeNotAccepted;
}

} // namespace capture
} // namespace kiv
