#include "kiv/wmfsource/MySamplePacket.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace kiv::wmfsource {

MySamplePacket::MySamplePacket(streamer::PACKETTYPE type, AVFrame* frame, unsigned char* data, uint32_t size,
                               uint64_t time, uint64_t duration, bool flag, uint64_t generation)
    : m_type(type), m_data(data), m_size(size), m_time(time), m_duration(duration), m_flag(flag),
      m_generation(generation)
{
    if (frame) {
        m_frame = av_frame_alloc();
        if (m_frame && av_frame_ref(m_frame, frame) < 0)
            av_frame_free(&m_frame);
        if (!m_frame) {
            // Without its reference the data would not outlive the caller's frame.
            m_data = nullptr;
            m_size = 0;
        }
    }
}

MySamplePacket::~MySamplePacket()
{
    av_frame_free(&m_frame);
}

int MySamplePacket::release()
{
    delete this;
    return 0;
}

} // namespace kiv::wmfsource
