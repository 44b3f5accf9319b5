#pragma once

#include "kiv/foundation/SamplePacket.h"
#include "kiv/streamer/Export.h"
#include "kiv/streamer/InputStream.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace kiv::streamer {

/// The library's packet: it wraps a frame that a producer handed out through
/// readFrame and gives it back through the producer's freeFrame on its last
/// release. The frame's bytes are never copied. While the packet holds its
/// owner, the producer object stays alive.
class KIV_STREAMER_API SamplePacketInternal : public SamplePacket {
public:
    /// owner is accepted for the contract's sake; the library passes null and
    /// sets the owner with setOwner.
    explicit SamplePacketInternal(InputStream* owner = nullptr);
    ~SamplePacketInternal() override = default;
    SamplePacketInternal(const SamplePacketInternal&) = delete;
    SamplePacketInternal& operator=(const SamplePacketInternal&) = delete;

    /// Drops one reference; the last one gives the frame back to the owner
    /// (also when it holds no data) and deletes the packet.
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

    /// Gives the frame held back to the owner first, then holds the new one.
    virtual void set(PACKETTYPE type, unsigned char* data, uint32_t size, uint64_t time, uint64_t duration,
                     void* context, bool flag);
    /// Replaces the producer that receives the frame back.
    void setOwner(const std::shared_ptr<InputStream>& owner) { m_owner = owner; }

private:
    unsigned char* m_data{nullptr};
    uint32_t m_size{0};
    uint64_t m_time{0};
    uint64_t m_duration{0};
    bool m_flag{false};
    PACKETTYPE m_type{END};
    void* m_context{nullptr};
    std::shared_ptr<InputStream> m_owner;
    /// Atomic: a packet handed on through a queue may be released on another
    /// thread than the one that still holds a reference, and exactly one
    /// release may give the frame back.
    std::atomic<int> m_references{1};
};

} // namespace kiv::streamer
