#include "kiv/rtspsink/RTPPacket.h"

namespace kiv::rtspsink {

using kiv::streamer::PACKETTYPE;

RTPPacket::RTPPacket(kiv::streamer::SamplePacket* sample, int audioSampleRate)
    : m_sample(sample), m_type(sample->getType()), m_data(sample->getData()), m_size(sample->getSize()),
      m_time(sample->getTime()), m_duration(sample->getDuration()), m_keyFrame(sample->getFlag()),
      // An audio sample is a frame of its own; video frames end where the
      // timestamp changes, which only the next sample tells.
      m_marker(m_type == kiv::streamer::AUDIO && m_duration != 0),
      m_rtpTimestamp(rtpTimestampOf(m_type, m_time, audioSampleRate))
{
}

RTPPacket::~RTPPacket() { m_sample->release(); }

uint64_t RTPPacket::rtpTimestampOf(PACKETTYPE type, uint64_t timeUs, int audioSampleRate)
{
    const double seconds = static_cast<double>(timeUs) / 1000000.0;
    if (type == kiv::streamer::VIDEO)
        return static_cast<uint64_t>(seconds * 90000.0);
    return static_cast<uint64_t>(static_cast<double>(audioSampleRate) * seconds);
}

} // namespace kiv::rtspsink
