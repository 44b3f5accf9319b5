/*
 * Links a pin to its peer and pushes samples and end of stream straight into the filter that owns
 * the peer, on the caller's thread.
 */
#include "kiv/platform/capture/Pin.h"
#include "kiv/platform/capture/BaseFilter.h"
#include "kiv/platform/capture/CaptureResults.h"

namespace kiv {
namespace capture {

Pin::Pin(BaseFilter& owner, std::wstring name, PinDirection direction)
    : m_owner(owner), m_name(std::move(name)), m_direction(direction)
{
}

HRESULT Pin::connectionMediaType(MediaType& out) const
{
    if (!m_peer.load())
        return kNotConnected;
    out = m_type;
    return S_OK;
}

std::vector<MediaType> Pin::preferredTypes() const { return m_owner.mediaTypes(*this); }

HRESULT Pin::deliver(MediaSample& sample)
{
    // Loaded once, so the test and the call use the same pointer.
    Pin* peer = m_peer.load();
    if (!peer)
        return S_FALSE;
    return peer->filter().receive(*peer, sample);
}

void Pin::deliverEndOfStream()
{
    if (Pin* peer = m_peer.load())
        peer->filter().endOfStream(*peer);
}

void Pin::attach(Pin* peer, const MediaType& type)
{
    // Stored before the peer, so whoever sees the new peer finds its type set.
    m_type = type;
    m_peer.store(peer);
}

void Pin::detach()
{
    m_peer.store(nullptr);
    m_type.clear();
}

} // namespace capture
} // namespace kiv
