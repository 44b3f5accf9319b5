/*
 * Encodes raw pictures to MPEG-2 video and 16-bit PCM to MPEG layer II audio with libavcodec.
 * open() builds both codecs and must return true before anything is encoded. encodePicture() and
 * encodeSound() each have their own lock, codec context, frame and packet, so pictures and sound
 * can arrive on different threads. Both end in drain(), which turns finished packets into
 * MediaSamples timed in 100-ns units and appends them to the caller's list.
 */
#include "kiv/platform/capture/SoftwareMpegEncoder.h"
#include "kiv/platform/capture/SimulatedCaptureFilter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cstring>

namespace kiv {
namespace capture {

namespace {

/// One picture time of the card's 25 pictures a second, in 100-ns units.
constexpr int64_t kPictureTime = 400000;
constexpr int64_t kUnitsPerSecond = 10000000;
// Two bytes for each 16-bit sample, times the channels, which are interleaved.
constexpr int kBytesPerSampleFrame = 2 * SimulatedCaptureFilter::kChannels;

} // namespace

SoftwareMpegEncoder::SoftwareMpegEncoder() = default;

// The libav free functions accept null, so this also cleans up after an open() that failed
// halfway.
SoftwareMpegEncoder::~SoftwareMpegEncoder()
{
    sws_freeContext(m_scale);
    av_frame_free(&m_picture);
    av_frame_free(&m_sound);
    av_packet_free(&m_packet);
    av_packet_free(&m_audioPacket);
    avcodec_free_context(&m_video);
    avcodec_free_context(&m_audio);
}

// A failure returns at once and leaves what was allocated to the destructor. The encode methods
// test just for a codec context, so callers must not encode after a false return.
bool SoftwareMpegEncoder::open()
{
    const AVCodec* video = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
    const AVCodec* audio = avcodec_find_encoder(AV_CODEC_ID_MP2);
    if (!video || !audio)
        return false;
    m_video = avcodec_alloc_context3(video);
    m_audio = avcodec_alloc_context3(audio);
    m_picture = av_frame_alloc();
    m_sound = av_frame_alloc();
    m_packet = av_packet_alloc();
    m_audioPacket = av_packet_alloc();
    if (!m_video || !m_audio || !m_picture || !m_sound || !m_packet || !m_audioPacket)
        return false;
    m_video->width = SimulatedCaptureFilter::kWidth;
    m_video->height = SimulatedCaptureFilter::kHeight;
    m_video->pix_fmt = AV_PIX_FMT_YUV420P;
    // Video times count pictures: one tick is 400000 units of 100 ns.
    m_video->time_base = AVRational{1, 25};
    m_video->framerate = AVRational{25, 1};
    m_video->bit_rate = 4000000;
    // The average is 4 Mbit/s; the rate may peak at 8 Mbit/s within what the rate buffer, counted
    // in bits, allows.
    m_video->rc_max_rate = 8000000;
    m_video->rc_buffer_size = 1835008;
    // Half a second between key pictures, so that a seek in the buffer lands
    // near where it was asked; no B pictures, so that each packet leaves with
    // its picture's time.
    m_video->gop_size = 12;
    m_video->max_b_frames = 0;
    m_audio->sample_rate = SimulatedCaptureFilter::kRate;
    m_audio->sample_fmt = AV_SAMPLE_FMT_S16;
    m_audio->bit_rate = 192000;
    av_channel_layout_default(&m_audio->ch_layout, SimulatedCaptureFilter::kChannels);
    m_audio->time_base = AVRational{1, SimulatedCaptureFilter::kRate};
    if (avcodec_open2(m_video, video, nullptr) < 0 || avcodec_open2(m_audio, audio, nullptr) < 0)
        return false;
    // The frames get their shape here but no memory yet; the first encode call allocates it.
    m_picture->format = AV_PIX_FMT_YUV420P;
    m_picture->width = m_video->width;
    m_picture->height = m_video->height;
    m_sound->format = AV_SAMPLE_FMT_S16;
    // The codec sets frame_size when it opens, 1152 samples for layer II, so this has to come
    // after avcodec_open2.
    m_sound->nb_samples = m_audio->frame_size;
    m_sound->sample_rate = m_audio->sample_rate;
    if (av_channel_layout_copy(&m_sound->ch_layout, &m_audio->ch_layout) < 0)
        return false;
    // Input and output have the same size: the scaler only turns packed 4:2:2 into planar 4:2:0.
    m_scale = sws_getContext(m_video->width, m_video->height, AV_PIX_FMT_YUYV422, m_video->width, m_video->height,
                             AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    return m_scale != nullptr;
}

// Takes packets until the codec wants more input or fails. The caller must hold the lock that
// belongs to the codec, because the packet is reused from call to call.
void SoftwareMpegEncoder::drain(AVCodecContext* codec, int streamId, std::vector<MediaSample>& out)
{
    AVPacket* packet = codec == m_video ? m_packet : m_audioPacket;
    while (avcodec_receive_packet(codec, packet) >= 0) {
        MediaSample sample;
        sample.data.assign(packet->data, packet->data + packet->size);
        sample.streamId = streamId;
        sample.hasTime = packet->pts != AV_NOPTS_VALUE;
        // From codec ticks to 100-ns units: video tick 3 becomes 1200000. The value means
        // something only when hasTime is set.
        sample.start = av_rescale_q(packet->pts, codec->time_base, AVRational{1, static_cast<int>(kUnitsPerSecond)});
        // A packet without a duration counts as one tick of its codec, so end lies after start.
        sample.end = sample.start +
                     av_rescale_q(packet->duration > 0 ? packet->duration : 1, codec->time_base,
                                  AVRational{1, static_cast<int>(kUnitsPerSecond)});
        sample.syncPoint = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        out.push_back(std::move(sample));
        av_packet_unref(packet);
    }
}

// Expects packed YUYV rows of two bytes a pixel without padding; a picture with too little data is
// ignored.
void SoftwareMpegEncoder::encodePicture(const MediaSample& picture, std::vector<MediaSample>& out)
{
    std::lock_guard<std::mutex> hold(m_videoLock);
    const int stride = SimulatedCaptureFilter::kWidth * 2;
    if (!m_video || picture.data.size() < static_cast<size_t>(stride) * SimulatedCaptureFilter::kHeight)
        return;
    // The encoder may still hold a reference to the last picture's buffer, and writing into it
    // would change a picture not yet encoded. Where no writable copy can be made, as for a frame
    // that has no buffer yet, a new one is allocated.
    if (av_frame_make_writable(m_picture) < 0 && av_frame_get_buffer(m_picture, 0) < 0)
        return;
    // A picture's slot on the 25 Hz grid. A second picture in the same slot
    // (a card giving 30 a second) is dropped: the encoder needs rising times,
    // and moving it to a later slot would take the pictures ahead of the sound.
    const int64_t pts = (picture.start + kPictureTime / 2) / kPictureTime;
    // The division rounds to the nearest slot. At 30 pictures a second, starts 1000000 and 1333333
    // both give slot 3, so the second is dropped.
    if (pts <= m_lastPts)
        return;
    m_lastPts = pts;
    const uint8_t* planes[4] = {picture.data.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {stride, 0, 0, 0};
    sws_scale(m_scale, planes, strides, 0, SimulatedCaptureFilter::kHeight, m_picture->data, m_picture->linesize);
    m_picture->pts = pts;
    if (avcodec_send_frame(m_video, m_picture) >= 0)
        drain(m_video, kVideoStreamId, out);
}

// Collects PCM until it fills whole encoder frames and keeps the rest for the next call, so blocks
// of any length may come in.
void SoftwareMpegEncoder::encodeSound(const MediaSample& pcm, std::vector<MediaSample>& out)
{
    std::lock_guard<std::mutex> hold(m_audioLock);
    if (!m_audio)
        return;
    // A negative value means that no sound has been timed yet. Just the first block's start is
    // used; later times follow from the number of samples encoded, so they rise without gaps even
    // if the input times jitter.
    if (m_soundPts < 0)
        m_soundPts = pcm.start * SimulatedCaptureFilter::kRate / kUnitsPerSecond;
    m_pending.insert(m_pending.end(), pcm.data.begin(), pcm.data.end());
    // With two channels a frame of 1152 samples takes 4608 bytes.
    const size_t frameBytes = static_cast<size_t>(m_audio->frame_size) * kBytesPerSampleFrame;
    size_t used = 0;
    // used marks how far the pending bytes are consumed, so the vector is shifted once at the end
    // and not for each frame.
    while (m_pending.size() - used >= frameBytes) {
        if (av_frame_make_writable(m_sound) < 0 && av_frame_get_buffer(m_sound, 0) < 0)
            break;
        std::memcpy(m_sound->data[0], m_pending.data() + used, frameBytes);
        used += frameBytes;
        m_sound->pts = m_soundPts;
        // Moves on even if the codec refuses the frame, which keeps later sound at its right time.
        m_soundPts += m_audio->frame_size;
        if (avcodec_send_frame(m_audio, m_sound) >= 0)
            drain(m_audio, kAudioStreamId, out);
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<long>(used));
}

} // namespace capture
} // namespace kiv
