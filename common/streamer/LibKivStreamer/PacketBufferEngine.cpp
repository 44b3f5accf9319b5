#include "kiv/streamer/PacketBufferEngine.h"

#include <cstdint>

namespace kiv::streamer {

PacketBufferEngine::PacketBufferEngine(std::wstring name, uint32_t maxBufferBytes, uint32_t lowWaterBytes)
    // The largest limit keeps its value: one more would wrap to 0, which
    // would make the queue count packets against a limit of none.
    : m_name(std::move(name)), m_queue(0, maxBufferBytes == UINT32_MAX ? maxBufferBytes : maxBufferBytes + 1),
      m_lowWaterBytes(lowWaterBytes),
      m_maxBufferBytes(maxBufferBytes)
{
}

} // namespace kiv::streamer
