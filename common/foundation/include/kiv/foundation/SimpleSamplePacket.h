#pragma once

#include "kiv/foundation/SamplePacket.h"

#include <atomic>
#include <cstdint>

namespace kiv::streamer {

/// The plain packet of the plug-in side: it owns a byte array (new[]) and
/// frees it on its last release. A new packet is an END packet without data
/// holding one reference, its creator's.
class SimpleSamplePacket : public SamplePacket {
public:
    SimpleSamplePacket() = default;
    /// Frees nothing: only release and set free the data.
    ~SimpleSamplePacket() override = default;
    SimpleSamplePacket(const SimpleSamplePacket&) = delete;
    SimpleSamplePacket& operator=(const SimpleSamplePacket&) = delete;

    int release() override;
    void addRef() override;
    uint64_t getTime() override { return m_time; }
    void setTime(const uint64_t& time) override { m_time = time; }
    uint64_t getDuration() override { return m_duration; }
    void setDuration(const uint64_t& duration) override { m_duration = duration; }
    PACKETTYPE getType() override { return m_type; }
    unsigned char* getData() override { return m_data; }
    uint32_t getSize() override { return m_size; }
    bool getFlag() override { return m_flag; }

    /// Frees the data held, then takes over data (allocated with new[]).
    virtual void set(PACKETTYPE type, unsigned char* data, uint32_t size, uint64_t time, uint64_t duration, bool flag);

private:
    PACKETTYPE m_type{END};
    unsigned char* m_data{nullptr};
    uint32_t m_size{0};
    uint64_t m_time{0};
    uint64_t m_duration{0};
    bool m_flag{false};
    /// Atomic: a packet handed on through a queue may be released on another
    /// thread than the one that still holds a reference.
    std::atomic<int> m_references{1};
};

} // namespace kiv::streamer
