#include "kiv/streamer/InputPacketBufferEngine.h"

#include "kiv/foundation/CBBLog.h"

namespace kiv::streamer {

namespace {

/// The reader's throttle looks at the fill level this often.
constexpr int kThrottleStepMs = 5;

} // namespace

InputPacketBufferEngine::InputPacketBufferEngine(std::wstring name, uint32_t maxBufferBytes, uint32_t lowWaterBytes,
                                                 ReadCallback readCallback, WriteCallback writeCallback)
    : PacketBufferEngine(std::move(name), maxBufferBytes, lowWaterBytes), m_readCallback(std::move(readCallback)),
      m_writeCallback(std::move(writeCallback))
{
}

InputPacketBufferEngine::~InputPacketBufferEngine()
{
    stop(false);
    joinThreads();
    m_readCallback = nullptr;
    m_writeCallback = nullptr;
}

void InputPacketBufferEngine::run()
{
    logDebug(L"%ls::run called ", m_name.c_str());
    if (m_stopRequested.exchange(false))
        joinThreads();
    m_stopEvent.reset();
    m_runGate.signal();
    m_resumeGate.signal();
    m_queue.clear();
    m_queue.resetAbort();
    m_buffering = m_bufferingOn.load();
    if (!m_readerThread)
        m_readerThread = std::make_unique<PThread>(this, &InputPacketBufferEngine::readPackets);
    if (!m_processorThread && m_buffering)
        m_processorThread = std::make_unique<PThread>(this, &InputPacketBufferEngine::processPackets);
    logDebug(L"%ls::run done --", m_name.c_str());
}

void InputPacketBufferEngine::stop(bool join)
{
    logDebug(L"%ls::stop called ", m_name.c_str());
    m_stopRequested = true;
    m_stopEvent.signal();
    m_resumeGate.signal();
    m_queue.clear();
    m_queue.abort();
    m_runGate.signal();
    if (join) {
        joinThreads();
        // The reader may have queued one more packet between the clear and
        // the abort.
        m_queue.clear();
    }
    logDebug(L"%ls::stop done --", m_name.c_str());
}

void InputPacketBufferEngine::pause()
{
    logDebug(L"%ls::pause called ", m_name.c_str());
    m_runGate.reset();
    // A stop sets its event before it opens the gate: a pause that closed
    // the gate after that must not leave the threads waiting for good.
    if (m_stopEvent.isSet())
        m_runGate.signal();
}

void InputPacketBufferEngine::resume()
{
    logDebug(L"%ls::resume called ", m_name.c_str());
    m_resumeGate.signal();
    m_runGate.signal();
}

void InputPacketBufferEngine::useBuffer(bool on)
{
    m_bufferingOn = on;
    logDebug(L"InputPacketBufferEngine::useBuffer %d", on ? 1 : 0);
}

void InputPacketBufferEngine::joinThreads()
{
    if (m_readerThread)
        m_readerThread->join();
    if (m_processorThread)
        m_processorThread->join();
    m_readerThread.reset();
    m_processorThread.reset();
}

bool InputPacketBufferEngine::drainToLowWater()
{
    const uint32_t maxBytes = m_maxBufferBytes;
    const uint32_t lowWater = m_lowWaterBytes;
    if (maxBytes == 0 || lowWater == 0 || m_queue.getTotalBytes() <= maxBytes)
        return true;
    while (m_queue.getTotalBytes() > lowWater)
        if (m_stopEvent.waitFor(kThrottleStepMs))
            return false;
    return true;
}

int InputPacketBufferEngine::readPackets(PThreadArg)
{
    for (;;) {
        m_runGate.wait();
        if (m_stopEvent.isSet()) {
            logDebug(L"%ls::readPackets(): stopEvent set, exiting", m_name.c_str());
            return 0;
        }
        auto* packet = new SamplePacketInternal(nullptr);
        const bool ended = !m_readCallback(packet);
        if (ended) {
            logDebug(L"%ls::readPackets(): getPacket returned false, generating EOS", m_name.c_str());
            packet->set(END, nullptr, 0, 0, 0, nullptr, false);
            // Closed before the END packet goes on, so that a resume that
            // follows its processing is not lost; a stop that came first
            // has set its event and opens the gate again.
            m_resumeGate.reset();
            if (m_stopEvent.isSet())
                m_resumeGate.signal();
        }
        if (m_buffering) {
            if (!drainToLowWater()) {
                packet->release();
                logDebug(L"%ls::readPackets(): exiting on stop event", m_name.c_str());
                return 0;
            }
            m_queue.addPacket(packet);
        } else if (m_stopEvent.isSet()) {
            logDebug(L"%ls::readPackets() stop event set, exiting without calling write callback", m_name.c_str());
            packet->release();
            return 0;
        } else {
            m_writeCallback(packet);
        }
        if (ended) {
            logDebug(L"%ls::readPackets(): pausing thread after EOS", m_name.c_str());
            m_resumeGate.wait();
        }
    }
}

int InputPacketBufferEngine::processPackets(PThreadArg)
{
    for (;;) {
        m_runGate.wait();
        if (m_stopEvent.isSet())
            break;
        SamplePacket* packet = m_queue.getPacket(true);
        if (m_stopEvent.isSet()) {
            // The packet is not passed on, but its frame goes back to its
            // producer.
            if (packet)
                packet->release();
            break;
        }
        if (!packet) {
            // Without a stop, an empty answer is a clear (a seek) that came
            // between the wake and the take: wait for the next packet.
            continue;
        }
        const bool end = packet->getType() == END;
        if (!m_writeCallback) {
            logError(L"%ls::ProcessPackets(): no write callback", m_name.c_str());
            packet->release();
            break;
        }
        m_writeCallback(static_cast<SamplePacketInternal*>(packet));
        if (end) {
            logDebug(L"%ls::ProcessPackets() reached END packet, pausing", m_name.c_str());
            pause();
        }
    }
    logDebug(L"%ls::ProcessPackets():exiting thread", m_name.c_str());
    return 0;
}

} // namespace kiv::streamer
