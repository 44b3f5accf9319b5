#pragma once

#include "kiv/streamer/Export.h"
#include "kiv/streamer/InterleavedPacketQueue.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace kiv::streamer {

/// A buffer of packets between a thread that reads them from a source and a
/// thread that passes them on, bounded by the bytes it holds: above
/// maxBufferBytes reading stops until the buffer has drained to lowWaterBytes.
class KIV_STREAMER_API PacketBufferEngine {
public:
    /// name starts every log line of the engine.
    PacketBufferEngine(std::wstring name, uint32_t maxBufferBytes, uint32_t lowWaterBytes);
    PacketBufferEngine(const PacketBufferEngine&) = delete;
    PacketBufferEngine& operator=(const PacketBufferEngine&) = delete;

    virtual void run() = 0;
    /// With join set, returns once the engine's threads have ended.
    virtual void stop(bool join) = 0;
    virtual ~PacketBufferEngine() = default;

    std::wstring getName() const { return m_name; }
    /// The owner changes the limits directly; 0 in either turns the
    /// reader's throttle off.
    void setMaxBufferBytes(uint32_t bytes) { m_maxBufferBytes = bytes; }
    void setLowWaterBytes(uint32_t bytes) { m_lowWaterBytes = bytes; }
    InterleavedPacketQueue& queue() { return m_queue; }

protected:
    const std::wstring m_name;
    /// Bounded at maxBufferBytes + 1 bytes.
    InterleavedPacketQueue m_queue;
    std::atomic<uint32_t> m_lowWaterBytes;
    std::atomic<uint32_t> m_maxBufferBytes;
};

} // namespace kiv::streamer
