#include "kiv/foundation/SimpleSamplePacket.h"

namespace kiv::streamer {

int SimpleSamplePacket::release()
{
    const int left = m_references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        delete[] m_data;
        m_data = nullptr;
        delete this;
    }
    return left;
}

void SimpleSamplePacket::addRef() { m_references.fetch_add(1, std::memory_order_relaxed); }

void SimpleSamplePacket::set(PACKETTYPE type, unsigned char* data, uint32_t size, uint64_t time, uint64_t duration,
                             bool flag)
{
    if (m_data != data)
        delete[] m_data;
    m_type = type;
    m_data = data;
    m_size = size;
    m_time = time;
    m_duration = duration;
    m_flag = flag;
}

} // namespace kiv::streamer
