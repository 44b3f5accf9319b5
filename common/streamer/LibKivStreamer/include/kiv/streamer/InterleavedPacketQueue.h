#pragma once

#include "kiv/foundation/CondMutexContainers.h"
#include "kiv/foundation/PacketQueue.h"
#include "kiv/streamer/Export.h"

#include <cstdint>

namespace kiv::streamer {

/// A packet queue that hands packets out in increasing time across audio
/// and video: packets of equal time leave in arrival order, and an END
/// packet (its time set to kEndPacketTime) leaves after every other.
class KIV_STREAMER_API InterleavedPacketQueue : public PacketQueue {
public:
    InterleavedPacketQueue(uint32_t maxPackets, uint32_t maxBytes);
    /// Releases every queued packet.
    ~InterleavedPacketQueue() override;

    int size() override;
    void push(SamplePacket* packet) override;
    /// The packet with the smallest time, or null when empty.
    SamplePacket* pop() override;

private:
    /// Keyed by time, a taken key moved on by one; its own lock guards it.
    PMapCondMutex<uint64_t, SamplePacket*> m_byTime;
};

} // namespace kiv::streamer
