#pragma once
// What the encoder queues and hands out through readFrame: one frame of
// encoded audio or video, or a block of container bytes, owned by whoever
// holds the packet (not reference counted). Subclasses turn one encoded
// audio frame into a ready RTP payload in set.

#include <cstdint>

namespace kiv::codecplugins {

class InternalSamplePacket {
public:
    /// type 0 audio, 1 video, 2 end of stream, 3 container bytes.
    enum Type : int32_t { Audio = 0, Video = 1, End = 2, Container = 3 };

    /// A new packet: end of stream, no data, times 0, flag false.
    InternalSamplePacket() = default;
    virtual ~InternalSamplePacket();
    InternalSamplePacket(const InternalSamplePacket&) = delete;
    InternalSamplePacket& operator=(const InternalSamplePacket&) = delete;

    /// Replaces the content. Null data gives a packet without data that still
    /// carries type, times and flag. The plain packet copies the bytes into a
    /// buffer of size + 10 bytes whose last ten stay zero.
    virtual void set(int32_t type, const unsigned char* data, uint32_t size, uint64_t time, uint64_t duration,
                     bool flag);

    uint64_t getTime() const { return m_time; }
    uint64_t getDuration() const { return m_duration; }
    int32_t getType() const { return m_type; }
    /// Null when the packet has no data.
    unsigned char* getData() const { return m_data; }
    uint32_t getSize() const { return m_size; }
    /// True for every audio frame and for intra pictures.
    bool getFlag() const { return m_flag; }

protected:
    /// Frees the data and stores the other fields: the common start of set.
    void reset(int32_t type, uint64_t time, uint64_t duration, bool flag);
    /// Takes over a new[] buffer holding size payload bytes.
    void adopt(unsigned char* data, uint32_t size);

private:
    unsigned char* m_data{nullptr};
    uint32_t m_size{0};
    uint64_t m_time{0};
    uint64_t m_duration{0};
    bool m_flag{false};
    int32_t m_type{End};
};

} // namespace kiv::codecplugins
