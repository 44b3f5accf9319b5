#pragma once

#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/PThread.h"
#include "kiv/streamer/PacketBufferEngine.h"
#include "kiv/streamer/SamplePacketInternal.h"

#include <atomic>
#include <functional>
#include <memory>

namespace kiv::streamer {

/// The buffer engine of a source: a reader thread fills new packets through
/// the read callback and queues them in time order; a processing thread
/// hands them to the write callback, which takes over their reference. The
/// end of the source becomes an END packet, after which both threads rest
/// until resume, run or stop. Without buffering the reader hands packets to
/// the write callback itself and no processing thread runs.
class KIV_STREAMER_API InputPacketBufferEngine : public PacketBufferEngine {
public:
    /// Fills a packet; false at the end of the source.
    using ReadCallback = std::function<bool(SamplePacketInternal*)>;
    /// Takes a packet over.
    using WriteCallback = std::function<void(SamplePacketInternal*)>;

    InputPacketBufferEngine(std::wstring name, uint32_t maxBufferBytes, uint32_t lowWaterBytes,
                            ReadCallback readCallback, WriteCallback writeCallback);

    /// Starts the threads (joining those a stop without join left), after
    /// releasing what an earlier run left queued.
    void run() override;
    /// Ends both threads; queued packets are released.
    void stop(bool join) override;
    /// Stops without join, then joins.
    ~InputPacketBufferEngine() override;
    /// Both threads rest at their next wait; a packet in hand is finished first.
    virtual void pause();
    virtual void resume();
    /// Whether the next run buffers.
    void useBuffer(bool on);

private:
    int readPackets(PThreadArg);
    int processPackets(PThreadArg);
    void joinThreads();
    /// Waits while the queue holds more than the low-water mark; false when
    /// the stop event came first.
    bool drainToLowWater();

    std::unique_ptr<PThread> m_readerThread;
    std::unique_ptr<PThread> m_processorThread;
    std::atomic<bool> m_stopRequested{false};
    /// Set by useBuffer; taken over by run into m_buffering, which the
    /// threads read.
    std::atomic<bool> m_bufferingOn{true};
    std::atomic<bool> m_buffering{true};
    PCondMutex m_stopEvent{false};
    /// Closed while paused.
    PCondMutex m_runGate{true};
    /// Closed while the reader rests after the end of the source.
    PCondMutex m_resumeGate{false};
    ReadCallback m_readCallback;
    WriteCallback m_writeCallback;
};

} // namespace kiv::streamer
