/*
 * Reads one audio or video stream of a media file through libavformat and hands out its compressed
 * packets as timed samples. A successful open must come first: it picks the stream and the time
 * origin that next subtracts from each timestamp. Sample times are in 100 ns units, which dueTime
 * turns into a point on the steady clock, while compressedType describes the chosen stream from
 * its codec parameters.
 */
#include "kiv/platform/capture/ChannelReader.h"
#include "kiv/platform/capture/FormatBlocks.h"
#include "kiv/platform/capture/Guid.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

namespace kiv {
namespace capture {

ChannelReader::ChannelReader() = default;

ChannelReader::~ChannelReader()
{
    av_packet_free(&m_packet);
    avformat_close_input(&m_format);
}

bool ChannelReader::open(const std::string& path, int streamId, Select kind)
{
    // Allows the reader to be opened again: the old input is closed and the selection and origin
    // are cleared before anything can fail.
    avformat_close_input(&m_format);
    m_stream = -1;
    m_haveOrigin = false;
    if (path.empty() || avformat_open_input(&m_format, path.c_str(), nullptr, nullptr) < 0)
        return false;
    if (avformat_find_stream_info(m_format, nullptr) < 0)
        return false;
    const AVMediaType wanted = kind == Select::Video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
    for (unsigned i = 0; i < m_format->nb_streams; ++i) {
        const AVStream* st = m_format->streams[i];
        if (st->codecpar->codec_type != wanted)
            continue;
        // A matching id wins wherever it stands in the list; otherwise the first stream of the
        // wanted kind is kept as a fallback.
        if (st->id == streamId) {
            m_stream = static_cast<int>(i);
            break;
        }
        if (m_stream < 0)
            m_stream = static_cast<int>(i);
    }
    if (m_stream < 0)
        return false;
    if (!m_packet)
        m_packet = av_packet_alloc();
    const AVStream* st = m_format->streams[m_stream];
    if (m_format->start_time != AV_NOPTS_VALUE) {
        // The container's start time is in microseconds and next works in stream units, so 1.4 s
        // becomes 126000 in a 1/90000 time base.
        m_origin = av_rescale_q(m_format->start_time, AVRational{1, AV_TIME_BASE}, st->time_base);
        m_haveOrigin = true;
    }
    return m_packet != nullptr;
}

bool ChannelReader::next(MediaSample& sample)
{
    if (!m_format || !m_packet)
        return false;
    while (av_read_frame(m_format, m_packet) >= 0) {
        // Packets of other streams and empty ones are released and skipped, so one call may read
        // many packets.
        if (m_packet->stream_index != m_stream || m_packet->size <= 0) {
            av_packet_unref(m_packet);
            continue;
        }
        const AVStream* st = m_format->streams[m_stream];
        sample.data.assign(m_packet->data, m_packet->data + m_packet->size);
        sample.syncPoint = (m_packet->flags & AV_PKT_FLAG_KEY) != 0;
        const int64_t pts = m_packet->pts != AV_NOPTS_VALUE ? m_packet->pts : m_packet->dts;
        sample.hasTime = pts != AV_NOPTS_VALUE;
        if (sample.hasTime) {
            // If the container gave no start time, the first timed packet becomes time zero.
            if (!m_haveOrigin) {
                m_origin = pts;
                m_haveOrigin = true;
            }
            const AVRational hundredNs{1, 10000000};
            // With an origin of 126000 and a 1/90000 time base, a pts of 216000 gives 90000 ticks,
            // or 10000000 units: one second.
            sample.start = av_rescale_q(pts - m_origin, st->time_base, hundredNs);
            const int64_t duration = m_packet->duration > 0 ? m_packet->duration : 0;
            sample.end = sample.start + av_rescale_q(duration, st->time_base, hundredNs);
        } else {
            sample.start = sample.end = 0;
        }
        // The bytes were copied into sample.data above, so the packet can be released and used
        // again by the next call.
        av_packet_unref(m_packet);
        return true;
    }
    return false;
}

// Without an open stream, or for a codec not handled below, the returned type is left as
// default-constructed.
MediaType ChannelReader::compressedType() const
{
    MediaType type;
    if (!m_format || m_stream < 0)
        return type;
    const AVCodecParameters* par = m_format->streams[m_stream]->codecpar;
    if (par->codec_id == AV_CODEC_ID_MPEG2VIDEO || par->codec_id == AV_CODEC_ID_MPEG1VIDEO) {
        Mpeg2VideoInfo info;
        info.header.source = Rect{0, 0, par->width, par->height};
        info.header.bitmap.width = par->width;
        info.header.bitmap.height = par->height;
        type.majorType = guids::kMediaVideo;
        type.subtype = guids::kSubMpeg2Video;
        type.formatType = guids::kFormatMpeg2Video;
        type.format = info.toBytes();
    } else if (par->codec_id == AV_CODEC_ID_MP2 || par->codec_id == AV_CODEC_ID_MP1) {
        Mpeg1WaveFormat info;
        info.wave.formatTag = kWaveFormatMpeg;
        info.wave.channels = static_cast<uint16_t>(par->ch_layout.nb_channels);
        info.wave.samplesPerSec = static_cast<uint32_t>(par->sample_rate);
        info.headLayer = 2;
        type.majorType = guids::kMediaAudio;
        type.subtype = guids::kSubMpeg1Payload;
        type.formatType = guids::kFormatWaveFormatEx;
        type.format = info.toBytes();
    }
    return type;
}

std::chrono::steady_clock::time_point ChannelReader::dueTime(std::chrono::steady_clock::time_point start,
                                                              const MediaSample& sample)
{
    // Samples without a time, or at or before the origin, are due at once.
    if (!sample.hasTime || sample.start <= 0)
        return start;
    // One unit is 100 ns, so a start of 400000 is due 40 ms after start.
    return start + std::chrono::nanoseconds(sample.start * 100);
}

} // namespace capture
} // namespace kiv
