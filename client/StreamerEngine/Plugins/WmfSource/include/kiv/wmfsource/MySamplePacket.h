#pragma once
// A decoded picture or run of samples of the Windows Media reader. It points
// into the FFmpeg frame it holds a reference on, so nothing is copied; the
// one release deletes it and gives the frame back. An end packet holds none.

#include "kiv/foundation/SamplePacket.h"

#include <cstdint>

struct AVFrame;

namespace kiv::wmfsource {

class MySamplePacket : public streamer::SamplePacket {
public:
    /// Takes a new reference on frame (when given); data and size lie in it.
    MySamplePacket(streamer::PACKETTYPE type, AVFrame* frame, unsigned char* data, uint32_t size, uint64_t time,
                   uint64_t duration, bool flag, uint64_t generation = 0);
    ~MySamplePacket() override;
    MySamplePacket(const MySamplePacket&) = delete;
    MySamplePacket& operator=(const MySamplePacket&) = delete;

    /// Deletes the packet at once (no counting); 0.
    int release() override;
    /// Nothing: each packet has one owner.
    void addRef() override {}
    uint64_t getTime() override { return m_time; }
    void setTime(const uint64_t& time) override { m_time = time; }
    uint64_t getDuration() override { return m_duration; }
    void setDuration(const uint64_t& duration) override { m_duration = duration; }
    streamer::PACKETTYPE getType() override { return m_type; }
    unsigned char* getData() override { return m_data; }
    uint32_t getSize() override { return m_size; }
    bool getFlag() override { return m_flag; }
    /// The reader's run that made it: packets of an earlier run (before a
    /// stop or seek) are dropped instead of handed out.
    uint64_t generation() const { return m_generation; }

private:
    streamer::PACKETTYPE m_type;
    AVFrame* m_frame{nullptr};
    unsigned char* m_data;
    uint32_t m_size;
    uint64_t m_time;
    uint64_t m_duration;
    bool m_flag;
    uint64_t m_generation;
};

} // namespace kiv::wmfsource
