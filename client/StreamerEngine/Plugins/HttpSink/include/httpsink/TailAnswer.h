#pragma once

#include "kiv/foundation/BufferReaderInterface.h"

#include <cstdint>
#include <vector>

namespace kiv::httpsink {

/// The body of a range near the announced end that the engine has not
/// written yet, made at once: a player asks there only to learn the
/// stream's length (from the last time stamp it finds), and waiting for the
/// engine to get there kept it from starting for nearly the whole stream.
/// For MPEG-TS it is one packet stamped with the stream's end, then null
/// packets, all in step from the range's first byte; zeros otherwise. The
/// reader owns itself: close deletes it.
class TailAnswer : public BufferReaderInterface {
public:
    /// A body of length bytes; the stamp is written when endPts is at least 0.
    TailAnswer(uint64_t length, bool transportStream, uint16_t pid, uint8_t streamId, int64_t endPts);
    TailAnswer(const TailAnswer&) = delete;
    TailAnswer& operator=(const TailAnswer&) = delete;

    int64_t read(void* target, uint64_t* count, uint64_t minimum, uint64_t maximum, bool block) override;
    bool canSeek(uint64_t) override { return true; }
    /// The body is the range's own: any offset the connection starts at is its first byte.
    bool seek(uint64_t) override { return true; }
    bool isEndOfData() override { return m_at >= m_length; }
    void close() override { delete this; }
    bool rewind() override;
    uint64_t getAvailableBytes() override { return m_length - m_at; }

    /// The one PES packet with a stamp: PID, stream id, 33-bit stamp in
    /// 90 kHz ticks.
    static std::vector<uint8_t> stampedPacket(uint16_t pid, uint8_t streamId, uint64_t pts);

private:
    ~TailAnswer() override = default;
    uint8_t byteAt(uint64_t offset) const;

    uint64_t m_length{0};
    uint64_t m_at{0};
    bool m_transportStream{false};
    std::vector<uint8_t> m_first;
};

} // namespace kiv::httpsink
