/*
 * Queues packets from a producer and passes them to a callback on a writer thread of its own,
 * holding the producer back while the queue is too full. A stop signal and the queue's abort work
 * together: one ends the waiting and the loop, the other wakes a blocked read.
 */
#include "kiv/streamerclient/OutputPacketBufferEngine.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ScopedLocks.h"

namespace kiv::streamerclient {

using kiv::streamer::SamplePacket;

OutputPacketBufferEngine::OutputPacketBufferEngine(std::wstring name, uint32_t maxBufferBytes,
                                                   uint32_t lowWaterBytes, Callback callback)
    : PacketBufferEngine(std::move(name), maxBufferBytes, lowWaterBytes), m_callback(std::move(callback))
{
}

// Joins the writer while m_callback, which it calls, still exists.
OutputPacketBufferEngine::~OutputPacketBufferEngine() { stop(true); }

void OutputPacketBufferEngine::write(SamplePacket* packet)
{
    const uint32_t high = m_maxBufferBytes;
    const uint32_t low = m_lowWaterBytes;
    // With marks of 1000 and 400, a writer finding 1001 bytes waits until 400 or fewer remain. A
    // mark of 0 turns the waiting off.
    if (high != 0 && low != 0 && m_queue.getTotalBytes() > high) {
        while (m_queue.getTotalBytes() > low) {
            if (m_stop.waitFor(5)) {
                packet->release();
                return;
            }
        }
    }
    if (m_stop.isSet()) {
        packet->release();
        return;
    }
    m_queue.addPacket(packet);
}

int OutputPacketBufferEngine::writePackets(PThreadArg)
{
    while (!m_stop.isSet()) {
        SamplePacket* packet = m_queue.getPacket(true);
        if (!packet) {
            logDebug(L"%ls::writePackets(): No more packets!!!!", m_name.c_str());
            break;
        }
        m_callback(packet);
    }
    return 0;
}

void OutputPacketBufferEngine::run()
{
    PScopedLock writer(m_writerLock);
    // Both must be cleared before the thread is made, or it would end at once.
    m_stop.reset();
    m_queue.resetAbort();
    if (!m_writer)
        m_writer = std::make_unique<PThread>(this, &OutputPacketBufferEngine::writePackets);
}

void OutputPacketBufferEngine::interrupt()
{
    m_stop.signal();
    m_queue.abort();
}

// Must not be called from the callback, as the writer would then join itself.
void OutputPacketBufferEngine::stop(bool)
{
    logDebug(L"%ls::stop called ", m_name.c_str());
    // The stop signal is given under the lock too: a run in between would
    // clear it and leave this join waiting for a writer that goes on.
    PScopedLock writer(m_writerLock);
    m_stop.signal();
    m_queue.abort();
    if (m_writer) {
        m_writer->join();
        m_writer.reset();
    }
    m_queue.clear();
    logDebug(L"%ls::stop done --", m_name.c_str());
}

} // namespace kiv::streamerclient
