#include "kiv/streamer/PacketBufferEngine.h"

namespace kiv::streamer {

PacketBufferEngine::PacketBufferEngine(std::wstring name, uint32_t maxBufferBytes, uint32_t lowWaterBytes)
    : m_name(std::move(name)), m_queue(0, maxBufferBytes + 1), m_lowWaterBytes(lowWaterBytes),
      m_maxBufferBytes(maxBufferBytes)
{
}

} // namespace kiv::streamer
