#include "kiv/foundation/PacketQueue.h"

#include "kiv/foundation/ScopedLocks.h"

namespace kiv::streamer {

PacketQueue::PacketQueue(uint32_t maxPackets, uint32_t maxBytes) : m_maxPackets(maxPackets), m_maxBytes(maxBytes) {}

PacketQueue::~PacketQueue()
{
    abort();
    clear();
}

int PacketQueue::size()
{
    PScopedLock guard(m_packets);
    return static_cast<int>(m_packets.size());
}

void PacketQueue::push(SamplePacket* packet)
{
    PScopedLock guard(m_packets);
    m_packets.push_back(packet);
    m_totalBytes += packet->getSize();
}

SamplePacket* PacketQueue::pop()
{
    PScopedLock guard(m_packets);
    if (m_packets.empty())
        return nullptr;
    SamplePacket* packet = m_packets.front();
    m_packets.pop_front();
    m_totalBytes -= packet->getSize();
    return packet;
}

bool PacketQueue::isFull()
{
    const uint32_t maxBytes = m_maxBytes.load();
    if (maxBytes != 0)
        return getTotalBytes() >= maxBytes;
    return static_cast<uint32_t>(size()) >= m_maxPackets.load();
}

uint64_t PacketQueue::getTotalBytes()
{
    PScopedLock guard(m_packets);
    return m_totalBytes;
}

bool PacketQueue::addPacket(SamplePacket* packet)
{
    // Consumers do not signal room; the producer looks again every 5 ms.
    while (isFull()) {
        if (m_abort.waitFor(5)) {
            packet->release();
            return false;
        }
    }
    PScopedLock guard(m_queueLock);
    push(packet);
    m_ready.signal();
    return true;
}

SamplePacket* PacketQueue::getPacket(bool wait)
{
    if (m_abort.isSet())
        return nullptr;
    if (wait)
        m_ready.wait();
    PScopedLock guard(m_queueLock);
    if (m_abort.isSet() || !m_ready.isSet())
        return nullptr;
    SamplePacket* packet = pop();
    if (size() == 0)
        m_ready.reset();
    return packet;
}

void PacketQueue::abort()
{
    m_abort.signal();
    PScopedLock guard(m_queueLock);
    m_ready.signal();
    PScopedLock packets(m_packets);
    m_packets.broadcast();
}

void PacketQueue::resetAbort()
{
    PScopedLock guard(m_queueLock);
    m_abort.reset();
    // Ready stays set through an abort (see clear): nothing queued, nothing ready.
    if (size() == 0)
        m_ready.reset();
}

void PacketQueue::clear()
{
    PScopedLock guard(m_queueLock);
    while (size() > 0) {
        if (SamplePacket* packet = pop())
            packet->release();
    }
    // Once aborted, ready stays set: a consumer that the abort woke but that
    // has not run yet would otherwise find it cleared and wait for ever.
    if (!m_abort.isSet())
        m_ready.reset();
    PScopedLock packets(m_packets);
    m_totalBytes = 0;
}

} // namespace kiv::streamer
