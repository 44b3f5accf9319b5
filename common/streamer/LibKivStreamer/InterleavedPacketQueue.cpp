/*
 * Hands packets out in order of time rather than arrival. push and pop work on the m_byTime map
 * and then take the m_packets lock for the byte total; any new method must take the two locks in
 * that same order, or it can deadlock.
 */
#include "kiv/streamer/InterleavedPacketQueue.h"

#include "kiv/foundation/ScopedLocks.h"

namespace kiv::streamer {

InterleavedPacketQueue::InterleavedPacketQueue(uint32_t maxPackets, uint32_t maxBytes)
    : PacketQueue(maxPackets, maxBytes)
{
}

InterleavedPacketQueue::~InterleavedPacketQueue()
{
    // The base's destructor only sees its own (empty) deque.
    abort();
    clear();
}

int InterleavedPacketQueue::size()
{
    PScopedLock guard(m_byTime);
    return static_cast<int>(m_byTime.size());
}

void InterleavedPacketQueue::push(SamplePacket* packet)
{
    if (packet->getType() == END)
        packet->setTime(kEndPacketTime);
    uint64_t key = packet->getTime();
    PScopedLock guard(m_byTime);
    // Keys must be unique: a second packet with time 40 is filed under 41, while its own time
    // stays 40.
    while (m_byTime.count(key))
        ++key;
    m_byTime.emplace(key, packet);
    // The byte total stays under the base's lock, where getTotalBytes reads it.
    PScopedLock total(m_packets);
    m_totalBytes += packet->getSize();
}

SamplePacket* InterleavedPacketQueue::pop()
{
    PScopedLock guard(m_byTime);
    if (m_byTime.empty())
        return nullptr;
    auto first = m_byTime.begin();
    SamplePacket* packet = first->second;
    m_byTime.erase(first);
    PScopedLock total(m_packets);
    m_totalBytes -= packet->getSize();
    return packet;
}

} // namespace kiv::streamer
