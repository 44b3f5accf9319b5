#pragma once
// The packets a capture input's grabbers hand to the engine's reader thread:
// the grabbers' streaming threads add samples, the reader takes them in
// readFrame, and the control thread empties the queue, marks a change of
// stream and wakes the reader. Raw output is bounded by a count of packets
// (a sample that finds the queue full is dropped); compressed output by
// bytes, dropping the oldest packets up to the next sync point so that the
// reader resumes on a whole picture.

#include "kiv/foundation/PQueueCondMutex.h"
#include "kiv/foundation/SimpleSamplePacket.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

class CaptureSampleQueue {
public:
    /// Raw output drops a sample that finds more than this many packets queued.
    static constexpr std::size_t kRawLimit = 30;
    /// Compressed output drops its oldest packets beyond this many bytes.
    static constexpr std::size_t kCompressedBytes = 64u << 20;
    /// Whether a sample stamped before the start of the stream is queued.
    enum class NegativeStarts { Drop, Keep };

    /// owner names the input in the queue's log lines ("owner::sampleCallBack ...").
    CaptureSampleQueue(const wchar_t* owner, NegativeStarts negativeStarts);
    /// Releases what is still queued.
    ~CaptureSampleQueue();
    CaptureSampleQueue(const CaptureSampleQueue&) = delete;
    CaptureSampleQueue& operator=(const CaptureSampleQueue&) = delete;

    /// Copies one grabbed sample into a packet at the end of the queue (times
    /// in 100-ns units become microseconds; stream 0 is audio, 1 video),
    /// waking a reader of the empty queue. raw picks the bound that applies.
    void add(const std::vector<uint8_t>& data, int64_t length, const int64_t* start, const int64_t* end,
             bool syncPoint, int32_t streamId, bool raw);
    /// The next packet, waiting while the queue is empty and running holds;
    /// a spurious or packetless wake-up goes on waiting. Once running is
    /// false, the stop marker: type -1 without data. Always true.
    bool read(const std::atomic<bool>& running, kiv::streamer::PACKETTYPE& type, unsigned char*& data,
              unsigned int& size, uint64_t& time, uint64_t& duration, void*& context, bool& flag);
    /// Releases a packet read gave.
    static void release(void* context);
    /// Releases every queued packet; how many there were.
    std::size_t clear();
    /// Queues the packet that tells the reader a new stream follows; false
    /// when there is no memory for it.
    bool markStreamChanged();
    /// Sets running to false under the queue's lock and wakes the reader.
    void stopReader(std::atomic<bool>& running);
    /// Wakes the reader, which looks again at its running flag.
    void wake();

    std::size_t packets();
    std::size_t bytes();

private:
    /// The caller holds the queue's lock.
    void pushLocked(kiv::streamer::SimpleSamplePacket* packet);
    void dropOldestLocked();
    void clearLocked();

    const wchar_t* const m_owner;
    const NegativeStarts m_negativeStarts;
    PQueueCondMutex<kiv::streamer::SimpleSamplePacket*> m_queue;
    std::size_t m_bytes{0};
};
