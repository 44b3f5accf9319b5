#include "kiv/codecplugins/InternalSamplePacket.h"

#include <cstring>

namespace kiv::codecplugins {

InternalSamplePacket::~InternalSamplePacket() { delete[] m_data; }

void InternalSamplePacket::reset(int32_t type, uint64_t time, uint64_t duration, bool flag)
{
    delete[] m_data;
    m_data = nullptr;
    m_size = 0;
    m_type = type;
    m_time = time;
    m_duration = duration;
    m_flag = flag;
}

void InternalSamplePacket::adopt(unsigned char* data, uint32_t size)
{
    delete[] m_data;
    m_data = data;
    m_size = size;
}

void InternalSamplePacket::set(int32_t type, const unsigned char* data, uint32_t size, uint64_t time,
                               uint64_t duration, bool flag)
{
    reset(type, time, duration, flag);
    if (!data)
        return;
    // Ten zero bytes behind the payload: FFmpeg's parsers may read a little
    // past the end of what they are given.
    auto* copy = new unsigned char[static_cast<size_t>(size) + 10]();
    std::memcpy(copy, data, size);
    adopt(copy, size);
}

} // namespace kiv::codecplugins
