/*
 * Muxes a video and an audio stream into one MPEG transport stream and sends the bytes to a ring
 * of files and to the attached recorders. open() builds a libavformat muxer whose output callback
 * is writePacket(); write() then turns samples into packets and lets files and recordings begin
 * only at key samples. The callback runs inside those libavformat calls, with m_lock already held
 * by the caller. After a failure m_failed makes write() refuse samples until the next open().
 */
#include "kiv/platform/capture/StreamBufferWriter.h"
#include "kiv/platform/capture/FormatBlocks.h"
#include "kiv/platform/capture/Guid.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <algorithm>

namespace kiv {
namespace capture {

namespace {

constexpr int kIoBufferSize = static_cast<int>(StreamBufferRing::kPacketSize) * 64;
// Sample times count units of 100 ns.
const AVRational kHundredNs{1, 10000000};

// Returns false for a major type that is neither video nor audio. A video format block that can't
// be parsed still gives true and just leaves the size unset.
bool fillParameters(const MediaType& type, AVCodecParameters* par)
{
    if (type.majorType == guids::kMediaVideo) {
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->codec_id = AV_CODEC_ID_MPEG2VIDEO;
        Mpeg2VideoInfo info;
        if (Mpeg2VideoInfo::fromBytes(type.format, info)) {
            par->width = info.header.bitmap.width;
            par->height = info.header.bitmap.height;
        }
        return true;
    }
    if (type.majorType == guids::kMediaAudio) {
        par->codec_type = AVMEDIA_TYPE_AUDIO;
        // Audio of another subtype than AC-3 is declared as MP2.
        par->codec_id = type.subtype == guids::kSubDolbyAc3 ? AV_CODEC_ID_AC3 : AV_CODEC_ID_MP2;
        WaveFormatEx wave;
        if (WaveFormatEx::fromBytes(type.format, wave)) {
            par->sample_rate = static_cast<int>(wave.samplesPerSec);
            av_channel_layout_default(&par->ch_layout, wave.channels ? wave.channels : 2);
        } else {
            par->sample_rate = 48000;
            av_channel_layout_default(&par->ch_layout, 2);
        }
        return true;
    }
    return false;
}

/// The sequence header (with its extension) at the start of an MPEG-2 frame.
std::vector<uint8_t> findSequenceHeader(const std::vector<uint8_t>& data)
{
    for (size_t i = 0; i + 3 < data.size(); ++i) {
        // Looks for the start code 00 00 01 B3. The header then runs to the next start code other
        // than B5, which marks the extension: with B3 at byte 0, B5 at 12 and another code at 22,
        // bytes 0 to 21 are returned.
        if (data[i] || data[i + 1] || data[i + 2] != 1 || data[i + 3] != 0xB3)
            continue;
        size_t end = i + 4;
        for (; end + 3 < data.size(); ++end)
            if (!data[end] && !data[end + 1] && data[end + 2] == 1 && data[end + 3] != 0xB5)
                break;
        return std::vector<uint8_t>(data.begin() + i, data.begin() + std::min(end, data.size()));
    }
    return {};
}

} // namespace

StreamBufferWriter::StreamBufferWriter() = default;

StreamBufferWriter::~StreamBufferWriter() { close(); }

// Ends an earlier session first, so a writer can be opened again. A null major type means that the
// stream is absent.
bool StreamBufferWriter::open(std::shared_ptr<StreamBufferRing> ring, const MediaType& video, const MediaType& audio)
{
    std::lock_guard<std::mutex> hold(m_lock);
    closeLocked();
    m_ring = std::move(ring);
    m_failed = m_haveOrigin = m_headerWritten = false;
    // With -1 the first sample may keep time 0, since write() demands at least last + 1.
    m_last[0] = m_last[1] = -1;
    // An index of -1 marks a stream that isn't muxed; write() skips its samples.
    m_streams[0] = m_streams[1] = -1;
    if (avformat_alloc_output_context2(&m_format, nullptr, "mpegts", nullptr) < 0 || !m_format)
        return false;
    const MediaType* types[2] = {&video, &audio};
    for (int s = 0; s < 2; ++s) {
        if (types[s]->majorType.isNull())
            continue;
        AVStream* st = avformat_new_stream(m_format, nullptr);
        if (!st || !fillParameters(*types[s], st->codecpar))
            continue;
        st->time_base = AVRational{1, 90000};
        m_streams[s] = st->index;
    }
    // Must come from av_malloc, because libavformat may replace the buffer. That is also why
    // closeLocked() frees m_io->buffer and not this pointer.
    uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    m_io = buffer ? avio_alloc_context(buffer, kIoBufferSize, 1, this, nullptr, &writePacket, nullptr) : nullptr;
    if (!m_io) {
        av_free(buffer);
        closeLocked();
        return false;
    }
    m_format->pb = m_io;
    m_format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The header goes out with the first file, at the first key frame.
    m_open = m_format->nb_streams > 0;
    return m_open;
}

// Must not take m_lock, which the thread calling into libavformat already holds. Recorders get the
// bytes before the ring does, and a refusal by the ring is also kept in m_failed, as avio_flush()
// returns no result.
int StreamBufferWriter::writePacket(void* opaque, uint8_t* data, int size)
{
    auto* self = static_cast<StreamBufferWriter*>(opaque);
    for (const auto& recorder : self->m_recorders)
        recorder->write(data, static_cast<size_t>(size));
    if (!self->m_ring || !self->m_ring->write(data, static_cast<size_t>(size))) {
        self->m_failed = true;
        return AVERROR(EIO);
    }
    return size;
}

// True also covers samples that are skipped; false means that the writer is closed or has failed.
bool StreamBufferWriter::write(Stream stream, const MediaSample& sample)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_open || m_failed)
        return false;
    const int index = m_streams[stream];
    if (index < 0 || sample.data.empty() || !sample.hasTime)
        return true;
    const bool hasVideo = m_streams[kVideo] >= 0;
    // Without a video stream each audio sample counts as a key, otherwise a sound-only buffer
    // would never start.
    const bool key = stream == kVideo ? sample.syncPoint : !hasVideo;
    if (!m_haveOrigin) {
        // The buffer starts at a key frame, so its first file plays on its own.
        if (!key)
            return true;
        m_origin = sample.start;
        m_haveOrigin = true;
        if (stream == kVideo)
            m_sequenceHeader = findSequenceHeader(sample.data);
    }
    int64_t time = sample.start - m_origin;
    // Samples from before the first key sample are dropped, such as audio that starts slightly
    // earlier than the picture.
    if (time < 0)
        return true;
    // Keeps times rising within a stream: after 400000, another sample at 400000 becomes 400001.
    time = std::max(time, m_last[stream] + 1);
    m_last[stream] = time;

    if (key) {
        // Pushes out the bytes still buffered from earlier samples, so that they land before a new
        // file or recording begins.
        avio_flush(m_io);
        bool resend = false;
        if (!m_headerWritten || m_ring->wantsNewFile(time)) {
            // The file has to begin before the header is written, because the header's bytes go
            // straight to the ring.
            if (!m_ring->beginFile(time) || (!m_headerWritten && avformat_write_header(m_format, nullptr) < 0)) {
                m_failed = true;
                m_ring->end();
                return false;
            }
            // Reads the flag before it is set: the first file comes with the fresh header, later
            // ones need the tables repeated.
            resend = m_headerWritten;
            m_headerWritten = true;
        }
        for (const auto& recorder : m_recorders) {
            if (recorder->waitsForKeyFrame()) {
                recorder->begin();
                resend = true;
            }
        }
        // Makes the muxer emit its program tables again before the next packet, so that the new
        // file or recording can be read from its start. It must be set ahead of av_write_frame().
        if (resend)
            av_opt_set(m_format->priv_data, "mpegts_flags", "+resend_headers", 0);
        m_ring->keyFrame(time);
    }
    AVPacket* packet = av_packet_alloc();
    if (!packet || av_new_packet(packet, static_cast<int>(sample.data.size())) < 0) {
        // Lack of memory costs this one sample, not the whole buffer.
        av_packet_free(&packet);
        return true;
    }
    std::copy(sample.data.begin(), sample.data.end(), packet->data);
    AVStream* st = m_format->streams[index];
    packet->stream_index = index;
    // Uses the stream's own time base, which the muxer may set when it writes the header. At 90
    // kHz a time of 400000 (40 ms) becomes 3600.
    packet->pts = packet->dts = av_rescale_q(time, kHundredNs, st->time_base);
    if (key)
        packet->flags |= AV_PKT_FLAG_KEY;
    const int result = av_write_frame(m_format, packet);
    av_packet_free(&packet);
    // The callback can fail without the error showing in result, hence the second test. The
    // recorders stay listed, so closeLocked() calls finish() on them once more.
    if (result < 0 || m_failed) {
        m_failed = true;
        for (const auto& recorder : m_recorders)
            recorder->finish();
        m_ring->end();
        return false;
    }
    m_ring->reached(time);
    return true;
}

// The recorder only joins the list here; write() begins it at the next key sample. If the writer
// is closed or has failed, it is finished at once instead of waiting for a key sample that won't
// come.
void StreamBufferWriter::addRecorder(const std::shared_ptr<ContentRecorder>& recorder)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_open || m_failed) {
        recorder->finish();
        return;
    }
    m_recorders.push_back(recorder);
}

std::vector<uint8_t> StreamBufferWriter::sequenceHeader() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_sequenceHeader;
}

void StreamBufferWriter::close()
{
    std::lock_guard<std::mutex> hold(m_lock);
    closeLocked();
}

// Needs m_lock held and may be called repeatedly. The trailer and the flush come first, since
// their bytes still go to the recorders and the ring, which are ended afterwards.
void StreamBufferWriter::closeLocked()
{
    if (m_format) {
        // libavformat allows a trailer only after a written header.
        if (m_open && m_headerWritten && !m_failed)
            av_write_trailer(m_format);
        if (m_io)
            avio_flush(m_io);
    }
    for (const auto& recorder : m_recorders)
        recorder->finish();
    m_recorders.clear();
    if (m_ring)
        m_ring->end();
    if (m_io) {
        // With custom I/O, avformat_free_context() releases neither the buffer nor the I/O
        // context, so both are freed here.
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
    if (m_format) {
        avformat_free_context(m_format);
        m_format = nullptr;
    }
    m_open = false;
}

} // namespace capture
} // namespace kiv
