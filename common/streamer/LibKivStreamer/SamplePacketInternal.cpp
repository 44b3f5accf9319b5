/*
 * Carries one frame under an atomic reference count; the last release() gives the frame back to
 * m_owner, if there is one, and deletes the packet.
 */
#include "kiv/streamer/SamplePacketInternal.h"

namespace kiv::streamer {

SamplePacketInternal::SamplePacketInternal(InputStream* /*owner*/) {}

int SamplePacketInternal::release()
{
    // fetch_sub() returns the count before the subtraction. The acquire-release order lets the
    // deleting thread see what the others wrote before they let go.
    const int left = m_references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left > 0)
        return left;
    if (m_owner)
        m_owner->freeFrame(m_data, m_context);
    delete this;
    return 0;
}

// Relaxed order is enough, because the caller already holds a reference.
void SamplePacketInternal::addRef() { m_references.fetch_add(1, std::memory_order_relaxed); }

void SamplePacketInternal::set(PACKETTYPE type, unsigned char* data, uint32_t size, uint64_t time, uint64_t duration,
                               void* context, bool flag)
{
    // The old frame must go back before m_data and m_context are overwritten.
    if (m_data && m_owner)
        m_owner->freeFrame(m_data, m_context);
    m_type = type;
    m_data = data;
    m_size = size;
    m_time = time;
    m_duration = duration;
    m_context = context;
    m_flag = flag;
}

} // namespace kiv::streamer
