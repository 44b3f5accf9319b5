#pragma once
// The buffer in front of the output side: the adaptor's thread writes into
// it, a writer thread of its own hands each packet to a callback. Above the
// high mark a write waits, in 5 ms steps, until the output has drained the
// buffer to the low mark or the buffer stops.

#include "kiv/streamer/PacketBufferEngine.h"

#include "kiv/foundation/SamplePacket.h"

#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/PMutex.h"
#include "kiv/foundation/PThread.h"

#include <functional>
#include <memory>
#include <string>

namespace kiv::streamerclient {

class OutputPacketBufferEngine : public kiv::streamer::PacketBufferEngine {
public:
    using Callback = std::function<void(kiv::streamer::SamplePacket*)>;

    OutputPacketBufferEngine(std::wstring name, uint32_t maxBufferBytes, uint32_t lowWaterBytes, Callback callback);
    ~OutputPacketBufferEngine() override;

    /// Starts the writer thread (when none runs) and lets writes in again.
    void run() override;
    /// Always joins: stops the writer, then releases every queued packet.
    void stop(bool join = true) override;
    /// Lets a write that waits for room return at once, releasing its
    /// packet, without waiting for the writer thread.
    void interrupt();
    /// Queues the packet; a stop during the wait for room releases it.
    void write(kiv::streamer::SamplePacket* packet);

private:
    int writePackets(PThreadArg);

    /// Serialises run and stop: the engine's control calls and an output
    /// plug-in's own thread (a seek restarts the buffer) may both come at
    /// once, and two writers made at once would leave one running unjoined.
    PMutex m_writerLock{false};
    std::unique_ptr<PThread> m_writer;
    PCondMutex m_stop{false};
    Callback m_callback;
};

} // namespace kiv::streamerclient
