#pragma once

#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/PMutex.h"
#include "kiv/foundation/PQueueCondMutex.h"
#include "kiv/foundation/SamplePacket.h"

#include <atomic>
#include <cstdint>

namespace kiv::streamer {

/// A bounded queue of packets between one producing and one consuming
/// thread. The producer waits while it is full; abort releases both sides.
/// A subclass may change the order in which packets leave by replacing
/// size, push and pop (its destructor then empties the queue itself).
class PacketQueue {
public:
    /// maxBytes 0: the packet count limits the queue.
    PacketQueue(uint32_t maxPackets, uint32_t maxBytes);
    /// Aborts, then releases every queued packet.
    virtual ~PacketQueue();
    PacketQueue(const PacketQueue&) = delete;
    PacketQueue& operator=(const PacketQueue&) = delete;

    /// The number of queued packets.
    virtual int size();
    /// Appends a packet and counts its bytes; tests no limit, wakes nobody.
    virtual void push(SamplePacket* packet);
    /// Removes the oldest packet (the caller takes its reference); null when empty.
    virtual SamplePacket* pop();

    /// Queues packet (the queue takes its reference), waiting while the queue
    /// is full. False when the queue was aborted meanwhile: the packet was
    /// released.
    bool addPacket(SamplePacket* packet);
    /// The oldest packet, or null (aborted, or nothing ready); with wait set
    /// it first waits until a packet is ready or the queue is aborted.
    SamplePacket* getPacket(bool wait);
    /// Wakes and releases every waiting producer and consumer.
    void abort();
    /// Leaves the aborted state.
    void resetAbort();
    /// Releases every queued packet.
    void clear();

    bool isFull();
    uint64_t getTotalBytes();
    uint32_t getMaxPackets() const { return m_maxPackets.load(); }
    uint32_t getMaxBytes() const { return m_maxBytes.load(); }
    void setMaxBytes(uint32_t maxBytes) { m_maxBytes = maxBytes; }

protected:
    /// Its flag is the aborted state.
    PCondMutex m_abort{false};
    std::atomic<uint32_t> m_maxPackets;
    std::atomic<uint32_t> m_maxBytes;
    /// The sizes of the queued packets; under the packets mutex.
    uint64_t m_totalBytes{0};
    PQueueCondMutex<SamplePacket*> m_packets;
    /// Makes taking and adding a packet atomic with the ready flag.
    PMutex m_queueLock{false};
    /// Its flag: a packet is waiting.
    PCondMutex m_ready{false};
};

} // namespace kiv::streamer
