#pragma once
// One sample on its way to the feed: the engine's packet (one reference,
// owned) with its RTP timestamp and marker.

#include "kiv/foundation/SamplePacket.h"

#include <cstdint>

namespace kiv::rtspsink {

class RTPPacket {
public:
    /// Takes over the caller's reference to sample.
    RTPPacket(kiv::streamer::SamplePacket* sample, int audioSampleRate);
    /// Releases the sample.
    virtual ~RTPPacket();
    RTPPacket(const RTPPacket&) = delete;
    RTPPacket& operator=(const RTPPacket&) = delete;

    uint64_t getTime() const { return m_time; }
    uint64_t getDuration() const { return m_duration; }
    kiv::streamer::PACKETTYPE getType() const { return m_type; }
    const uint8_t* getData() const { return m_data; }
    uint32_t getSize() const { return m_size; }
    bool isKeyFrame() const { return m_keyFrame; }
    bool getMarker() const { return m_marker; }
    void setMarker(bool marker) { m_marker = marker; }
    uint64_t getRtpTimestamp() const { return m_rtpTimestamp; }

    /// Video runs on the 90 kHz clock, audio on its sample rate.
    static uint64_t rtpTimestampOf(kiv::streamer::PACKETTYPE type, uint64_t timeUs, int audioSampleRate);

private:
    kiv::streamer::SamplePacket* m_sample;
    kiv::streamer::PACKETTYPE m_type;
    const uint8_t* m_data;
    uint32_t m_size;
    uint64_t m_time;
    uint64_t m_duration;
    bool m_keyFrame;
    bool m_marker;
    uint64_t m_rtpTimestamp;
};

} // namespace kiv::rtspsink
