#pragma once

#include <cstddef>
#include <cstdint>

namespace kiv::httpsink {

/// The first presentation time stamp of an MPEG-TS stream, found in the
/// muxer's first bytes: the elementary stream that carries it (its PID and
/// PES stream id) and the stamp in 90 kHz ticks. Bytes may come in pieces of
/// any size; a TS packet cut between two pieces is read whole.
class TsFirstTimeStamp {
public:
    /// Reads the next bytes of the stream until a stamp is found; after that,
    /// and after the first few megabytes without one, it reads no more.
    void scan(const uint8_t* data, size_t size);
    bool found() const { return m_found; }
    uint16_t pid() const { return m_pid; }
    uint8_t streamId() const { return m_streamId; }
    uint64_t pts() const { return m_pts; }

private:
    void readPacket(const uint8_t* packet);

    static constexpr size_t kPacket = 188;
    static constexpr uint64_t kMostScanned = 4 << 20;
    uint8_t m_partial[kPacket]{};
    size_t m_partialSize{0};
    uint64_t m_scanned{0};
    bool m_found{false};
    uint16_t m_pid{0};
    uint8_t m_streamId{0};
    uint64_t m_pts{0};
};

} // namespace kiv::httpsink
